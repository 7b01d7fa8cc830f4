/*
 * Turns a request's model value into a registry ForecastModel. A string must name a variant
 * exactly; a one-member object names it by its key and needs a null value. Unknown names produce
 * an error that lists every variant.
 */
#include "marlinth/extract/model_name.hpp"

#include <string>

#include "base/try.hpp"

namespace marlinth {

namespace {

[[nodiscard]] std::expected<ForecastModel, JsonError> model_by_variant(std::string_view name) {
  if (const auto model = forecast_model_by_variant(name)) return *model;
  return std::unexpected(unknown_model_name_error(name));
}

}  // namespace

JsonError unknown_model_name_error(std::string_view name) {
  std::string expected = "one of ";
  // Each index below kForecastModelCount is cast to ForecastModel, so the message names every
  // registry model in index order.
  for (std::size_t i = 0; i < kForecastModelCount; ++i) {
    if (i) expected += ", ";
    expected += '`';
    expected += forecast_model_variant_name(static_cast<ForecastModel>(i));
    expected += '`';
  }
  return JsonError{"unknown variant `" + std::string(name) + "`, expected " + expected};
}

std::expected<ForecastModel, JsonError> parse_model_registry_name(const JsonValue& value) {
  if (const std::string* name = value.if_string()) return model_by_variant(*name);
  if (const JsonObject* object = value.if_object(); object && object->size() == 1) {
    const JsonMember& member = *object->begin();
    // The key is looked up before the value is checked, so an unknown key is reported ahead of a
    // non-null value.
    TRY(model, model_by_variant(member.name));
    if (!member.value.is_null())
      return std::unexpected(json_invalid_type(describe_json_value(member.value), "unit variant"));
    return model;
  }
  return std::unexpected(json_invalid_type(describe_json_value(value), "enum ForecastModel"));
}

}  // namespace marlinth
