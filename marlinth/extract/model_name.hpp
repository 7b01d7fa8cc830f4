#pragma once
// The "model" of a request: a registry model by its variant name.
#include <expected>
#include <string_view>

#include "io/forecast_model.hpp"
#include "marlinth/json/json.hpp"

namespace marlinth {

// A JSON string naming a variant exactly, or an object whose one key is the
// variant name and whose value is null.
[[nodiscard]] std::expected<ForecastModel, JsonError> parse_model_registry_name(const JsonValue& value);

// "unknown variant `{name}`, expected one of `Hrrr`, `HrrrAk`, ..."
JsonError unknown_model_name_error(std::string_view name);

}  // namespace marlinth
