#pragma once
// The forecast systems the field catalogue knows. Requests name a model by
// its variant name (read from the request by the program); messages print
// its identifier.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace marlinth {

enum class ForecastModel : std::uint8_t {
  Hrrr,
  HrrrAk,
  Gfs,
  Gdas,
  Gefs,
  Aigfs,
  Aigefs,
  Hgefs,
  EcmwfOpenData,
  Aifs,
  Rap,
  Nam,
  Hiresw,
  Href,
  Sref,
  Rtma,
  Urma,
  Nbm,
  Rrfs,
  RrfsA,
  RrfsPublic,
  Refs,
  RrfsFireWx,
  WrfGdex,
};

inline constexpr std::size_t kForecastModelCount = 24;

std::string_view forecast_model_identifier(ForecastModel model);
std::string_view forecast_model_variant_name(ForecastModel model);
// The model whose variant name is exactly `name`.
std::optional<ForecastModel> forecast_model_by_variant(std::string_view name);

}  // namespace marlinth
