#include "io/forecast_model.hpp"

#include <string>

#include "base/try.hpp"

namespace marlinth {
namespace {

struct ModelNames {
  std::string_view variant;
  std::string_view identifier;
};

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

std::expected<ForecastModel, JsonError> model_by_variant(std::string_view name) {
  for (std::size_t i = 0; i < kForecastModelCount; ++i)
    if (kModels[i].variant == name) return static_cast<ForecastModel>(i);
  return std::unexpected(unknown_model_name_error(name));
}

}  // namespace

std::string_view forecast_model_identifier(ForecastModel model) {
  return kModels[static_cast<std::size_t>(model)].identifier;
}

std::string_view forecast_model_variant_name(ForecastModel model) {
  return kModels[static_cast<std::size_t>(model)].variant;
}

JsonError unknown_model_name_error(std::string_view name) {
  std::string expected = "one of ";
  for (std::size_t i = 0; i < kForecastModelCount; ++i) {
    if (i) expected += ", ";
    expected += '`';
    expected += kModels[i].variant;
    expected += '`';
  }
  return JsonError{"unknown variant `" + std::string(name) + "`, expected " + expected};
}

std::expected<ForecastModel, JsonError> parse_model_registry_name(const JsonValue& value) {
  if (const std::string* name = value.if_string()) return model_by_variant(*name);
  if (const JsonObject* object = value.if_object(); object && object->size() == 1) {
    const JsonMember& member = *object->begin();
    TRY(model, model_by_variant(member.name));
    if (!member.value.is_null())
      return std::unexpected(json_invalid_type(describe_json_value(member.value), "unit variant"));
    return model;
  }
  return std::unexpected(json_invalid_type(describe_json_value(value), "enum ForecastModel"));
}

}  // namespace marlinth
