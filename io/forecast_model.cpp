/*
 * Maps each ForecastModel to its two names through one table indexed by the enum's numeric value.
 * The table's rows must therefore follow the enum's order and number exactly kForecastModelCount.
 * Lookup by name scans the rows in order and casts the matching index back to the enum.
 */
#include "io/forecast_model.hpp"

namespace marlinth {
namespace {

struct ModelNames {
  std::string_view variant;
  std::string_view identifier;
};

// Row i belongs to the enumerator whose value is i, so a reordered or dropped row pairs a model
// with another model's names.
constexpr ModelNames kModels[kForecastModelCount] = {
    {"Hrrr", "hrrr"},
    {"HrrrAk", "hrrr-ak"},
    {"Gfs", "gfs"},
    {"Gdas", "gdas"},
    {"Gefs", "gefs"},
    {"Aigfs", "aigfs"},
    {"Aigefs", "aigefs"},
    {"Hgefs", "hgefs"},
    {"EcmwfOpenData", "ecmwf-open-data"},
    {"Aifs", "aifs"},
    {"Rap", "rap"},
    {"Nam", "nam"},
    {"Hiresw", "hiresw"},
    {"Href", "href"},
    {"Sref", "sref"},
    {"Rtma", "rtma"},
    {"Urma", "urma"},
    {"Nbm", "nbm"},
    {"Rrfs", "rrfs"},
    {"RrfsA", "rrfs-a"},
    {"RrfsPublic", "rrfs-public"},
    {"Refs", "refs"},
    {"RrfsFireWx", "rrfs-firewx"},
    {"WrfGdex", "wrf"},
};

}  // namespace

std::optional<ForecastModel> forecast_model_by_variant(std::string_view name) {
  for (std::size_t i = 0; i < kForecastModelCount; ++i)
    if (kModels[i].variant == name) return static_cast<ForecastModel>(i);
  return std::nullopt;
}

std::string_view forecast_model_identifier(ForecastModel model) {
  return kModels[static_cast<std::size_t>(model)].identifier;
}

std::string_view forecast_model_variant_name(ForecastModel model) {
  return kModels[static_cast<std::size_t>(model)].variant;
}

}  // namespace marlinth
