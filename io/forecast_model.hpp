#pragma once
// The forecast systems the field catalogue knows. Requests name a model by
// its variant name; messages print its identifier.
#include <cstdint>
#include <expected>
#include <string_view>

#include "marlinth/json/json.hpp"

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

// A JSON string naming a variant exactly, or an object whose one key is the
// variant name and whose value is null.
std::expected<ForecastModel, JsonError> parse_model_registry_name(const JsonValue& value);

// "unknown variant `{name}`, expected one of `Hrrr`, `HrrrAk`, ..."
JsonError unknown_model_name_error(std::string_view name);

}  // namespace marlinth
