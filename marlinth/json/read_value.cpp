// Messages, the field-name matcher and the reader over generic values.
#include <fmt/format.h>

#include <limits>

#include "base/quote.hpp"
#include "base/try.hpp"
#include "marlinth/json/detail.hpp"
#include "marlinth/json/json.hpp"

namespace marlinth {

std::string JsonError::display() const {
  if (!has_position) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace json_detail {

std::string what_string(std::string_view s) { return "string " + base::quote(s); }

std::string what_u64(std::uint64_t n) { return fmt::format("integer `{}`", n); }
std::string what_i64(std::int64_t n) { return fmt::format("integer `{}`", n); }
// Uses the writer's own float text, so 1e20 is described as "floating point `1e+20`", the same
// digits the document would show.
std::string what_f64(double x) { return "floating point `" + format_json_f64(x) + "`"; }

// The expected part reads "struct " plus the record name, e.g. "invalid type: map, expected struct
// Point".
JsonError record_invalid_type(std::string_view what_rendered, std::string_view record_name) {
  std::string expecting = "struct ";
  expecting += record_name;
  return json_invalid_type(what_rendered, expecting);
}

// Checks fields in spec order and reports only the first Required field whose seen flag is false;
// absent fields of any other presence pass. seen must be indexed in step with spec.fields.
std::expected<void, JsonError> RecordState::settle_missing() const {
  for (std::size_t i = 0; i < spec.fields.size(); ++i)
    if (!seen[i] && spec.fields[i].presence == JsonFieldPresence::Required)
      return std::unexpected(json_missing_field(spec.fields[i].name));
  return {};
}

// Called with i equal to the number of array elements read; every field from i on must be
// Defaulted. The length in the message is the index of the first field that is not Defaulted, e.g.
// 3 fields, 1 element, field 1 Required gives "invalid length 1, expected struct P with 3
// elements".
std::expected<void, JsonError> RecordState::settle_short_array(std::size_t i) const {
  for (; i < spec.fields.size(); ++i)
    if (spec.fields[i].presence != JsonFieldPresence::Defaulted)
      return std::unexpected(json_invalid_length(
          i, fmt::format("struct {} with {} elements", spec.name, spec.fields.size())));
  return {};
}

}  // namespace json_detail

// Renders a value for error messages: scalars show their content, while arrays and objects show
// only "sequence" or "map".
std::string describe_json_value(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::U64: return json_detail::what_u64(value.as_u64());
    case JsonValue::Kind::I64: return json_detail::what_i64(value.as_i64());
    case JsonValue::Kind::F64: return json_detail::what_f64(value.as_f64());
    case JsonValue::Kind::String: return json_detail::what_string(value.as_string());
    case JsonValue::Kind::Array: return "sequence";
    case JsonValue::Kind::Object: return "map";
  }
  // Reached only if kind() returns a value outside the listed enumerators.
  return "null";
}

// These builders fill only the message text, in fixed English forms that callers' errors share.
JsonError json_invalid_type(std::string_view what, std::string_view expecting) {
  return JsonError{fmt::format("invalid type: {}, expected {}", what, expecting)};
}

JsonError json_invalid_value(std::string_view what, std::string_view expecting) {
  return JsonError{fmt::format("invalid value: {}, expected {}", what, expecting)};
}

JsonError json_invalid_length(std::size_t n, std::string_view expecting) {
  return JsonError{fmt::format("invalid length {}, expected {}", n, expecting)};
}

JsonError json_missing_field(std::string_view field) {
  return JsonError{fmt::format("missing field `{}`", field)};
}

JsonError json_duplicate_field(std::string_view field) {
  return JsonError{fmt::format("duplicate field `{}`", field)};
}

JsonError json_custom_error(std::string message) { return JsonError{std::move(message)}; }

// Linear scan returning the first field whose name, or any non-empty alias, equals name, so an
// earlier field wins when names or aliases clash. Empty aliases are skipped, so an empty key
// matches only a field whose own name is empty. nullopt leaves the unknown-key decision to the
// caller.
std::optional<std::size_t> match_json_field_name(const JsonRecordSpec& spec, std::string_view name) {
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const JsonFieldSpec& f = spec.fields[i];
    if (f.name == name) return i;
    for (std::string_view alias : f.aliases)
      if (!alias.empty() && alias == name) return i;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Reader over a generic value

namespace {

JsonError type_error(const JsonValue& v, std::string_view expecting) {
  return json_invalid_type(describe_json_value(v), expecting);
}

// Integers of any kind checked against [lo, hi]; floats and other kinds are
// type errors, out-of-range integers value errors.
template <class T>
[[nodiscard]] std::expected<T, JsonError> value_integer(const JsonValue& v, std::string_view expecting) {
  if (const auto* u = v.if_u64()) {
    // T's maximum is widened to u64 before comparing, e.g. for u32 the integer 4294967296 fails
    // with "invalid value: integer `4294967296`, expected u32".
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(json_invalid_value(json_detail::what_u64(*u), expecting));
    return static_cast<T>(*u);
  }
  if (const auto* i = v.if_i64()) {
    // JsonValue::i64 stores non-negative numbers as U64, so values built through it reach this
    // branch only when negative; for unsigned targets any such value, e.g. -1, is a value error.
    if constexpr (std::is_signed_v<T>) return static_cast<T>(*i);
    return std::unexpected(json_invalid_value(json_detail::what_i64(*i), expecting));
  }
  // Floats are type errors even when integral, so 3.0 is not accepted as an integer.
  return std::unexpected(type_error(v, expecting));
}

}  // namespace

std::expected<std::string, JsonError> JsonValueReader::read_text() {
  // Moves the text out of value_, so the held string is left moved-from and should not be read
  // again.
  if (std::string* s = value_.if_string()) return std::move(*s);
  return std::unexpected(type_error(value_, "a string"));
}

std::expected<std::optional<std::string>, JsonError> JsonValueReader::read_optional_text() {
  // Null becomes an empty optional; any other kind goes through read_text and gets its "a string"
  // type error.
  if (value_.is_null()) return std::optional<std::string>();
  TRY(s, read_text());
  return std::optional<std::string>(std::move(s));
}

std::expected<std::uint32_t, JsonError> JsonValueReader::read_u32() {
  return value_integer<std::uint32_t>(value_, "u32");
}

std::expected<std::uint64_t, JsonError> JsonValueReader::read_u64() {
  return value_integer<std::uint64_t>(value_, "u64");
}

std::expected<std::uint64_t, JsonError> JsonValueReader::read_usize() {
  // Same range as u64; only the label in messages differs.
  return value_integer<std::uint64_t>(value_, "usize");
}

std::expected<std::int64_t, JsonError> JsonValueReader::read_i64() {
  return value_integer<std::int64_t>(value_, "i64");
}

std::expected<double, JsonError> JsonValueReader::read_f64() {
  // Integers are accepted and converted, and large ones round, e.g. 9007199254740993 reads as
  // 9007199254740992.
  if (auto x = value_.number_as_f64()) return *x;
  return std::unexpected(type_error(value_, "f64"));
}

std::expected<std::optional<double>, JsonError> JsonValueReader::read_optional_f64() {
  if (value_.is_null()) return std::optional<double>();
  TRY(x, read_f64());
  return std::optional<double>(x);
}

// Moves the whole held value out, leaving value_ moved-from.
std::expected<JsonValue, JsonError> JsonValueReader::read_value() { return std::move(value_); }

std::expected<bool, JsonError> JsonValueReader::read_bool() {
  if (const bool* b = value_.if_bool()) return *b;
  return std::unexpected(type_error(value_, "a boolean"));
}

std::expected<std::vector<std::string>, JsonError> JsonValueReader::read_text_list() {
  return read_list([](JsonValueReader& r) { return r.read_text(); });
}

std::expected<std::set<std::string>, JsonError> JsonValueReader::read_text_set() {
  // Conversion to a set sorts and silently merges duplicates, e.g. ["b","a","b"] becomes
  // {"a","b"}.
  TRY(list, read_text_list());
  return std::set<std::string>(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
}

std::expected<std::map<std::string, std::string>, JsonError> JsonValueReader::read_text_map() {
  return read_map([](JsonValueReader& r) { return r.read_text(); });
}

std::expected<std::map<std::string, double>, JsonError> JsonValueReader::read_f64_map() {
  return read_map([](JsonValueReader& r) { return r.read_f64(); });
}

std::expected<std::vector<std::optional<double>>, JsonError> JsonValueReader::read_optional_f64_list() {
  return read_list([](JsonValueReader& r) { return r.read_optional_f64(); });
}

}  // namespace marlinth
