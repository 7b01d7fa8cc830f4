#pragma once
// Reading request keys one by one. A key with a default counts as present
// only when it has the kind the accessor asks for; any other value, null
// included, selects the default. Integer keys fall back to their default when
// absent, fractional (or written with an exponent), negative where unsigned,
// or too large for the target type.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "marlinth/json/json.hpp"
#include "marlinth/main/error.hpp"

namespace marlinth {

// The member's text, borrowed from the value, or "{key} is required" when
// the value is not an object, the member is absent or not a JSON string.
[[nodiscard]] std::expected<std::string_view, ScoreboardError> require_string_member(const JsonValue& value,
                                                                       std::string_view key);

// The member itself when the value is an object holding it; otherwise null.
const JsonValue* request_member(const JsonValue& value, std::string_view key);

// Text members: present only when a JSON string.
std::optional<std::string_view> request_string(const JsonValue& value, std::string_view key);
std::string request_string_or(const JsonValue& value, std::string_view key, std::string_view fallback);

// Integer members: present only when a JSON integer (no fraction, no
// exponent) that fits the target type.
std::optional<std::uint64_t> request_u64(const JsonValue& value, std::string_view key);
std::optional<std::uint32_t> request_u32(const JsonValue& value, std::string_view key);
std::optional<std::int64_t> request_i64(const JsonValue& value, std::string_view key);
std::uint64_t request_u64_or(const JsonValue& value, std::string_view key, std::uint64_t fallback);
std::uint32_t request_u32_or(const JsonValue& value, std::string_view key, std::uint32_t fallback);
std::int64_t request_i64_or(const JsonValue& value, std::string_view key, std::int64_t fallback);

// Number members: any JSON number, as the nearest double.
std::optional<double> request_f64(const JsonValue& value, std::string_view key);
double request_f64_or(const JsonValue& value, std::string_view key, double fallback);

// Boolean members: present only when true or false.
std::optional<bool> request_bool(const JsonValue& value, std::string_view key);
bool request_bool_or(const JsonValue& value, std::string_view key, bool fallback);

// Array and object members: present only with that JSON type.
const JsonValue* request_array(const JsonValue& value, std::string_view key);
const JsonValue* request_object(const JsonValue& value, std::string_view key);

}  // namespace marlinth
