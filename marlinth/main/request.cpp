/*
 * Provides typed readers for request members, each built on JsonValue::find. The optional readers
 * return nullopt when the member is absent or of another JSON kind, and the _or forms replace that
 * with a fallback through value_or. require_string_member turns absence into an error. The
 * narrower integer readers check the range before casting.
 */
#include "marlinth/main/request.hpp"

#include <fmt/format.h>

#include <limits>

namespace marlinth {

const JsonValue* request_member(const JsonValue& value, std::string_view key) { return value.find(key); }

std::expected<std::string_view, ScoreboardError> require_string_member(const JsonValue& value,
                                                                       std::string_view key) {
  const JsonValue* member = value.find(key);
  if (!member || !member->is_string()) {
    return std::unexpected(scoreboard_error_from_string(fmt::format("{} is required", key)));
  }
  // The view points into the request's own storage and is valid only while the request lives
  // unchanged.
  return std::string_view(member->as_string());
}

std::optional<std::string_view> request_string(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  if (!member || !member->is_string()) return std::nullopt;
  return std::string_view(member->as_string());
}

std::string request_string_or(const JsonValue& value, std::string_view key, std::string_view fallback) {
  // The result is copied into an owned string because the optional may hold a view of the caller's
  // fallback.
  return std::string(request_string(value, key).value_or(fallback));
}

std::optional<std::uint64_t> request_u64(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  if (!member || !member->is_u64()) return std::nullopt;
  return member->as_u64();
}

std::optional<std::uint32_t> request_u32(const JsonValue& value, std::string_view key) {
  auto n = request_u64(value, key);
  // For example, 4294967296 exceeds the uint32 maximum and yields nullopt instead of wrapping to
  // 0.
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<std::int64_t> request_i64(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  if (!member) return std::nullopt;
  if (member->is_i64()) return member->as_i64();
  // An integer stored as unsigned is accepted if it fits int64. For example, 9223372036854775807
  // passes, while 9223372036854775808 yields nullopt.
  if (member->is_u64() && member->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(member->as_u64());
  return std::nullopt;
}

std::uint64_t request_u64_or(const JsonValue& value, std::string_view key, std::uint64_t fallback) {
  return request_u64(value, key).value_or(fallback);
}

std::uint32_t request_u32_or(const JsonValue& value, std::string_view key, std::uint32_t fallback) {
  return request_u32(value, key).value_or(fallback);
}

std::int64_t request_i64_or(const JsonValue& value, std::string_view key, std::int64_t fallback) {
  return request_i64(value, key).value_or(fallback);
}

std::optional<double> request_f64(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  if (!member) return std::nullopt;
  // number_as_f64 converts any numeric kind and yields nullopt for a member that is not a number.
  return member->number_as_f64();
}

double request_f64_or(const JsonValue& value, std::string_view key, double fallback) {
  return request_f64(value, key).value_or(fallback);
}

std::optional<bool> request_bool(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  if (!member || !member->is_bool()) return std::nullopt;
  return member->as_bool();
}

bool request_bool_or(const JsonValue& value, std::string_view key, bool fallback) {
  return request_bool(value, key).value_or(fallback);
}

const JsonValue* request_array(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  // A member of another kind counts as absent, exactly like a missing one.
  return member && member->is_array() ? member : nullptr;
}

const JsonValue* request_object(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  return member && member->is_object() ? member : nullptr;
}

}  // namespace marlinth
