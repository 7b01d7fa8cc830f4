#pragma once
// The program's own JSON component: the generic value, the positioned pull
// reader shared by every typed text reader, the typed-record framework for
// text and for values, and the compact and indented writers.
//
// Messages, positions and number kinds follow serde_json's conventions, since
// those texts reach the user and written bytes are hashed and compared.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/huge_pages.hpp"

namespace marlinth {

// ---------------------------------------------------------------------------
// Errors

struct JsonError {
  std::string message;
  bool has_position = false;
  std::uint64_t line = 0, column = 0;
  std::string display() const;  // message, or "{message} at line {l} column {c}"
};

// ---------------------------------------------------------------------------
// Generic value

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;

// Members held once each, in ascending byte order of their names.
class JsonObject {
 public:
  using iterator = std::vector<JsonMember>::iterator;
  using const_iterator = std::vector<JsonMember>::const_iterator;

  JsonObject() = default;

  std::size_t size() const;
  bool empty() const;
  // Iteration is in ascending name order. Names must not be changed through
  // a mutable iterator; values may be (the value readers take them over).
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  JsonValue* find(std::string_view name);
  const JsonValue* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Inserts, or replaces the value of an existing member of that name.
  JsonValue& insert_or_assign(std::string name, JsonValue value);
  bool erase(std::string_view name);
  void clear();
  void reserve(std::size_t n);

  bool operator==(const JsonObject&) const;

  // Builds an object from members in any order; of repeated names the later
  // one stays.
  static JsonObject from_members(std::vector<JsonMember> members);
  // The same for members already in strictly ascending order of their names.
  static JsonObject from_ascending_members(std::vector<JsonMember> members);

 private:
  std::vector<JsonMember> members_;
};

class JsonValue {
 public:
  // Integers: U64 holds 0..2^64-1, I64 holds only negatives; F64 is finite.
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(JsonArray a) : v_(std::move(a)) {}
  JsonValue(JsonObject o) : v_(std::move(o)) {}

  static JsonValue null() { return {}; }
  static JsonValue boolean(bool b);
  static JsonValue u64(std::uint64_t n);
  // A non-negative n becomes the unsigned kind, so equal integers compare and
  // write alike whatever way they were built.
  static JsonValue i64(std::int64_t n);
  // A value the generic model cannot hold (NaN, infinities) becomes null.
  static JsonValue f64(double x);
  static JsonValue string(std::string_view s) { return JsonValue(std::string(s)); }
  static JsonValue array(JsonArray a = {}) { return JsonValue(std::move(a)); }
  static JsonValue object(JsonObject o = {}) { return JsonValue(std::move(o)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_u64() const { return kind() == Kind::U64; }
  bool is_i64() const { return kind() == Kind::I64; }
  bool is_f64() const { return kind() == Kind::F64; }
  bool is_number() const { return is_u64() || is_i64() || is_f64(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Checked access: nullptr when the kind differs.
  const bool* if_bool() const { return std::get_if<bool>(&v_); }
  const std::uint64_t* if_u64() const { return std::get_if<std::uint64_t>(&v_); }
  const std::int64_t* if_i64() const { return std::get_if<std::int64_t>(&v_); }
  const double* if_f64() const { return std::get_if<double>(&v_); }
  const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  std::string* if_string() { return std::get_if<std::string>(&v_); }
  const JsonArray* if_array() const { return std::get_if<JsonArray>(&v_); }
  JsonArray* if_array() { return std::get_if<JsonArray>(&v_); }
  const JsonObject* if_object() const { return std::get_if<JsonObject>(&v_); }
  JsonObject* if_object() { return std::get_if<JsonObject>(&v_); }

  // Unchecked access: the kind must match.
  bool as_bool() const { return *std::get_if<bool>(&v_); }
  std::uint64_t as_u64() const { return *std::get_if<std::uint64_t>(&v_); }
  std::int64_t as_i64() const { return *std::get_if<std::int64_t>(&v_); }
  double as_f64() const { return *std::get_if<double>(&v_); }
  const std::string& as_string() const { return *std::get_if<std::string>(&v_); }
  std::string& as_string() { return *std::get_if<std::string>(&v_); }
  const JsonArray& as_array() const { return *std::get_if<JsonArray>(&v_); }
  JsonArray& as_array() { return *std::get_if<JsonArray>(&v_); }
  const JsonObject& as_object() const { return *std::get_if<JsonObject>(&v_); }
  JsonObject& as_object() { return *std::get_if<JsonObject>(&v_); }

  // Any number as the nearest double; nullopt for other kinds.
  std::optional<double> number_as_f64() const;

  // Object member lookup; nullptr when this is not an object or has no such member.
  const JsonValue* find(std::string_view name) const;
  JsonValue* find(std::string_view name);

  bool operator==(const JsonValue&) const;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray,
               JsonObject>
      v_;
};

struct JsonMember {
  std::string name;
  JsonValue value;
  bool operator==(const JsonMember&) const = default;
};

inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline JsonObject::iterator JsonObject::begin() { return members_.begin(); }
inline JsonObject::iterator JsonObject::end() { return members_.end(); }
inline JsonObject::const_iterator JsonObject::begin() const { return members_.begin(); }
inline JsonObject::const_iterator JsonObject::end() const { return members_.end(); }
inline void JsonObject::clear() { members_.clear(); }
inline void JsonObject::reserve(std::size_t n) { members_.reserve(n); }

// The object-member writers used to build generic objects; a second insert of
// one name replaces the value.
void json_object_insert_string(JsonObject& object, std::string_view name, std::string_view value);
void json_object_insert_optional_string(JsonObject& object, std::string_view name,
                                        const std::optional<std::string>& value);  // null when absent
void json_object_insert_string_map(JsonObject& object, std::string_view name,
                                   const std::map<std::string, std::string>& value);
void json_object_insert_u32(JsonObject& object, std::string_view name, std::uint32_t value);
void json_object_insert_u64(JsonObject& object, std::string_view name, std::uint64_t value);
void json_object_insert_f64(JsonObject& object, std::string_view name, double value);  // null when not finite
void json_object_insert_optional_f64(JsonObject& object, std::string_view name,
                                     std::optional<double> value);  // null when absent or not finite
void json_object_insert_value_clone(JsonObject& object, std::string_view name, const JsonValue& value);

// ---------------------------------------------------------------------------
// Writers (never fail; they append to one growing buffer)

// Float format: shortest round-trip digits, plain for exponents -5..15, else
// scientific ("1e+16", "1.5e-7"); zero as "0.0"/"-0.0". Non-finite x is null.
void write_json_f64(std::string& out, double x);
std::string format_json_f64(double x);  // as above; "null" when not finite
void write_json_u64(std::string& out, std::uint64_t n);
void write_json_i64(std::string& out, std::int64_t n);
// A quoted string, escaping '"', '\\' and bytes below 0x20 only.
void write_json_string(std::string& out, std::string_view s);
void write_json_optional_string(std::string& out, const std::optional<std::string>& s);  // null when absent
void write_json_optional_f64(std::string& out, std::optional<double> x);  // null when absent or not finite
void write_json_string_list(std::string& out, std::span<const std::string> list);
void write_json_string_set(std::string& out, const std::set<std::string>& set);
void write_json_string_map(std::string& out, const std::map<std::string, std::string>& map);
void write_json_f64_map(std::string& out, const std::map<std::string, double>& map);  // non-finite as null
// Appends "name": (with a leading ',' unless first) for hand-written compact records.
void write_json_key(std::string& out, std::string_view name, bool first = false);

// Compact JSON: no whitespace, object members in the value's (ascending) order.
void write_json_compact(std::string& out, const JsonValue& value);
std::string to_json_compact(const JsonValue& value);
// Two-space indented JSON: one member or element a line, "key": value,
// empty containers as [] and {}, no newline after the last bracket.
void write_json_indented(std::string& out, const JsonValue& value);
std::string to_json_indented(const JsonValue& value);

// ---------------------------------------------------------------------------
// Messages of the typed readers, rendered in one place

// {what} of an offending value: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe_json_value(const JsonValue& value);
JsonError json_invalid_type(std::string_view what, std::string_view expecting);
JsonError json_invalid_value(std::string_view what, std::string_view expecting);
JsonError json_invalid_length(std::size_t n, std::string_view expecting);
JsonError json_missing_field(std::string_view field);
JsonError json_duplicate_field(std::string_view field);
JsonError json_custom_error(std::string message);  // no position yet

// ---------------------------------------------------------------------------
// Typed records: a table of fields in declared order

enum class JsonFieldPresence : std::uint8_t {
  Required,   // absence fails "missing field"
  Optional,   // absence leaves the field absent
  Defaulted,  // absence leaves the record's default in place
};

struct JsonFieldSpec {
  std::string_view name;
  JsonFieldPresence presence = JsonFieldPresence::Required;
  std::array<std::string_view, 3> aliases{};  // empty entries unused
};

struct JsonRecordSpec {
  std::string_view name;  // "Artifact": messages say "struct Artifact"
  std::span<const JsonFieldSpec> fields;
};

// The field-name matcher: whole name, byte for byte, names and aliases; nullopt
// means the member is ignored.
std::optional<std::size_t> match_json_field_name(const JsonRecordSpec& spec, std::string_view name);

// ---------------------------------------------------------------------------
// Positioned pull reader over JSON text
//
// One reader holds the input, the position and the remaining nesting depth
// (127 levels) for a whole document; nested records are read on the same
// reader. Every read_* reads exactly one value (leading whitespace skipped)
// and leaves the reader just after it; every failure carries a position.

class JsonTextReader {
 public:
  explicit JsonTextReader(std::string_view text) : text_(text) {}

  // After the document's value: only whitespace may follow, else
  // "trailing characters".
  [[nodiscard]] std::expected<void, JsonError> finish();

  // Field readers by kind (expecting texts in parentheses).
  [[nodiscard]] std::expected<std::string, JsonError> read_text();                          // a string
  [[nodiscard]] std::expected<std::optional<std::string>, JsonError> read_optional_text();  // a string, or null
  [[nodiscard]] std::expected<std::uint32_t, JsonError> read_u32();
  [[nodiscard]] std::expected<std::uint64_t, JsonError> read_u64();
  [[nodiscard]] std::expected<std::uint64_t, JsonError> read_usize();
  [[nodiscard]] std::expected<std::int64_t, JsonError> read_i64();
  [[nodiscard]] std::expected<double, JsonError> read_f64();                         // any number
  [[nodiscard]] std::expected<std::optional<double>, JsonError> read_optional_f64();  // any number, or null
  [[nodiscard]] std::expected<JsonValue, JsonError> read_value();                    // anything, unchanged
  [[nodiscard]] std::expected<bool, JsonError> read_bool();                          // a boolean
  [[nodiscard]] std::expected<void, JsonError> skip_value();  // must be well-formed; not kept

  [[nodiscard]] std::expected<std::vector<std::string>, JsonError> read_text_list();
  [[nodiscard]] std::expected<std::set<std::string>, JsonError> read_text_set();  // repeats collapse
  [[nodiscard]] std::expected<std::map<std::string, std::string>, JsonError> read_text_map();
  [[nodiscard]] std::expected<std::map<std::string, double>, JsonError> read_f64_map();
  // Array of numbers or nulls; null gives nullopt.
  [[nodiscard]] std::expected<std::vector<std::optional<double>>, JsonError> read_optional_f64_list();

  // list of K: elem(JsonTextReader&) -> std::expected<T, JsonError>.
  template <class F>
  auto read_list(F&& elem)
      -> std::expected<std::vector<typename std::invoke_result_t<F&, JsonTextReader&>::value_type>,
                       JsonError>;
  // map from text to K: a repeated key keeps its later value.
  template <class F>
  auto read_map(F&& elem) -> std::expected<
      std::map<std::string, typename std::invoke_result_t<F&, JsonTextReader&>::value_type>,
      JsonError>;

  // A record in object or array form. field(index, JsonTextReader&) reads the
  // value of the field with that declared index and stores it, returning
  // std::expected<void, JsonError>. Defaulted and optional fields keep what
  // the caller put there when they are not met.
  template <class F>
  [[nodiscard]] std::expected<void, JsonError> read_record(const JsonRecordSpec& spec, F&& field);

  // ----- building blocks (used by the templates above) -----
  enum class Next : std::uint8_t { Value, End };
  // '[' of a list; anything else fails "invalid type: {what}, expected {expecting}".
  [[nodiscard]] std::expected<void, JsonError> begin_seq(std::string_view expecting);
  // Before each element: Value when one follows, End at ']' (not consumed).
  [[nodiscard]] std::expected<Next, JsonError> seq_next();
  [[nodiscard]] std::expected<void, JsonError> end_seq();
  [[nodiscard]] std::expected<void, JsonError> begin_map(std::string_view expecting);
  // Before each member: the name (valid until the next read), or nullopt at '}'
  // (not consumed). The ':' is consumed by map_colon().
  [[nodiscard]] std::expected<std::optional<std::string_view>, JsonError> map_next_key();
  [[nodiscard]] std::expected<void, JsonError> map_colon();
  [[nodiscard]] std::expected<void, JsonError> end_map();
  // First non-whitespace byte, or -1 at end of input; consumes nothing else.
  int peek_byte();
  // Gives an unpositioned error the current position; a positioned one is kept.
  JsonError position_error(JsonError e) const;
  // After an unpositioned failure inside a list or object: consume what
  // serde_json's reader would (blanks and the closing bracket), then position.
  JsonError settle_seq_error(JsonError e);
  JsonError settle_map_error(JsonError e);
  // Position (line, column) of the last consumed byte.
  std::pair<std::uint64_t, std::uint64_t> position() const;
  std::size_t offset() const { return pos_; }

 private:
  friend struct JsonTextReaderAccess;
  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = 128;
  std::array<bool, 130> first_{};  // per open level: no element met yet
  std::string scratch_;            // key text
};

// Parses a whole document into a generic value; only whitespace may follow.
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json_text(std::string_view text);
// The same, and when the document is an object with a member `name`, the
// member's compact text (as write_json_compact gives it) in compact, taken
// during the one pass over the text; compact is empty without such a member.
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json_text_with_compact_member(std::string_view text,
                                                                        std::string_view name,
                                                                        std::string& compact);

// What of a document to build as values; everything else is only checked.
// A null shape builds the whole value. A shape with an element shape builds
// an array element by element; with keep, each element is first built by
// the probe shape and built again by the element shape only when keep()
// accepts the probe, so the elements left out cost no more than their
// probe. Any other shape builds an object with only the members it names.
// A value of another kind than its shape expects is built whole.
struct JsonShape;
struct JsonShapeMember {
  std::string_view name;
  const JsonShape* shape = nullptr;
};
struct JsonShape {
  std::span<const JsonShapeMember> members;
  const JsonShape* element = nullptr;
  const JsonShape* probe = nullptr;
  bool (*keep)(const JsonValue&) = nullptr;
};
// Checks the whole document as parse_json_text does (the same failures) and
// gives the compact text of member `name` as parse_json_text_with_compact_member
// does, but builds only what the shape names. When an object inside that
// member has its names out of order or repeated (the writer would reorder
// them), the document is parsed again whole, so the value holds at least
// what the shape names.
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json_text_shaped(std::string_view text,
                                                                         const JsonShape& shape,
                                                                         std::string_view name,
                                                                         std::string& compact);

// Reads a whole document with a typed text reader f(JsonTextReader&), then
// requires only whitespace after the value.
template <class F>
auto read_json_document(std::string_view text, F&& f) -> std::invoke_result_t<F&, JsonTextReader&> {
  JsonTextReader reader(text);
  auto result = f(reader);
  if (!result) return result;
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return result;
}

// ---------------------------------------------------------------------------
// Reader over a generic value (errors without position). It may take the
// value's contents over: read each value at most once.

class JsonValueReader {
 public:
  explicit JsonValueReader(JsonValue& value) : value_(value) {}

  [[nodiscard]] std::expected<std::string, JsonError> read_text();
  [[nodiscard]] std::expected<std::optional<std::string>, JsonError> read_optional_text();
  [[nodiscard]] std::expected<std::uint32_t, JsonError> read_u32();
  [[nodiscard]] std::expected<std::uint64_t, JsonError> read_u64();
  [[nodiscard]] std::expected<std::uint64_t, JsonError> read_usize();
  [[nodiscard]] std::expected<std::int64_t, JsonError> read_i64();
  [[nodiscard]] std::expected<double, JsonError> read_f64();
  [[nodiscard]] std::expected<std::optional<double>, JsonError> read_optional_f64();
  [[nodiscard]] std::expected<JsonValue, JsonError> read_value();
  [[nodiscard]] std::expected<bool, JsonError> read_bool();
  [[nodiscard]] std::expected<void, JsonError> skip_value() { return {}; }

  [[nodiscard]] std::expected<std::vector<std::string>, JsonError> read_text_list();
  [[nodiscard]] std::expected<std::set<std::string>, JsonError> read_text_set();
  [[nodiscard]] std::expected<std::map<std::string, std::string>, JsonError> read_text_map();
  [[nodiscard]] std::expected<std::map<std::string, double>, JsonError> read_f64_map();
  [[nodiscard]] std::expected<std::vector<std::optional<double>>, JsonError> read_optional_f64_list();

  template <class F>
  auto read_list(F&& elem)
      -> std::expected<std::vector<typename std::invoke_result_t<F&, JsonValueReader&>::value_type>,
                       JsonError>;
  template <class F>
  auto read_map(F&& elem) -> std::expected<
      std::map<std::string, typename std::invoke_result_t<F&, JsonValueReader&>::value_type>,
      JsonError>;
  // Object members are met in ascending name order; an array longer than
  // the record fails "invalid length {n}, expected fewer elements in array".
  template <class F>
  [[nodiscard]] std::expected<void, JsonError> read_record(const JsonRecordSpec& spec, F&& field);

  JsonValue& value() { return value_; }

 private:
  JsonValue& value_;
};

// ---------------------------------------------------------------------------
// Template definitions

namespace json_detail {
// Which fields a record met. Records are read by the hundred thousand and
// have a handful of fields, so the flags live in place, not on the heap.
class SeenFields {
 public:
  explicit SeenFields(std::size_t n) : more_(n > kInline ? std::make_unique<bool[]>(n) : nullptr) {}
  bool& operator[](std::size_t i) { return more_ ? more_[i] : inline_[i]; }
  bool operator[](std::size_t i) const { return more_ ? more_[i] : inline_[i]; }

 private:
  static constexpr std::size_t kInline = 32;
  std::array<bool, kInline> inline_{};
  std::unique_ptr<bool[]> more_;
};
struct RecordState {
  const JsonRecordSpec& spec;
  SeenFields seen;
  explicit RecordState(const JsonRecordSpec& s) : spec(s), seen(s.fields.size()) {}
  // First required field not met, in declared order.
  [[nodiscard]] std::expected<void, JsonError> settle_missing() const;
  // Array form ended before field i: the first non-defaulted field from i on
  // fails "invalid length"; all defaulted gives success.
  [[nodiscard]] std::expected<void, JsonError> settle_short_array(std::size_t i) const;
};
JsonError record_invalid_type(std::string_view what_rendered, std::string_view record_name);
}  // namespace json_detail

template <class F>
auto JsonTextReader::read_list(F&& elem)
    -> std::expected<std::vector<typename std::invoke_result_t<F&, JsonTextReader&>::value_type>,
                     JsonError> {
  using T = typename std::invoke_result_t<F&, JsonTextReader&>::value_type;
  std::vector<T> out;
  if (auto b = begin_seq("a sequence"); !b) return std::unexpected(std::move(b.error()));
  for (;;) {
    auto next = seq_next();
    if (!next) return std::unexpected(std::move(next.error()));
    if (*next == Next::End) break;
    auto v = elem(*this);
    if (!v) return std::unexpected(settle_seq_error(std::move(v.error())));
    // The count is only known at the end, so the list grows by doubling;
    // each new block of a long list is fresh memory worth huge pages.
    if (out.size() == out.capacity()) {
      base::reserve_huge_pages(out, out.empty() ? 4 : out.size() * 2);
    }
    out.push_back(std::move(*v));
  }
  if (auto e = end_seq(); !e) return std::unexpected(std::move(e.error()));
  return out;
}

template <class F>
auto JsonTextReader::read_map(F&& elem) -> std::expected<
    std::map<std::string, typename std::invoke_result_t<F&, JsonTextReader&>::value_type>, JsonError> {
  using T = typename std::invoke_result_t<F&, JsonTextReader&>::value_type;
  std::map<std::string, T> out;
  if (auto b = begin_map("a map"); !b) return std::unexpected(std::move(b.error()));
  for (;;) {
    auto key = map_next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    std::string name(**key);
    if (auto c = map_colon(); !c) return std::unexpected(std::move(c.error()));
    auto v = elem(*this);
    if (!v) return std::unexpected(settle_map_error(std::move(v.error())));
    out.insert_or_assign(std::move(name), std::move(*v));
  }
  if (auto e = end_map(); !e) return std::unexpected(std::move(e.error()));
  return out;
}

template <class F>
[[nodiscard]] std::expected<void, JsonError> JsonTextReader::read_record(const JsonRecordSpec& spec, F&& field) {
  json_detail::RecordState state(spec);
  const int c = peek_byte();
  if (c == '[') {
    if (auto b = begin_seq(""); !b) return std::unexpected(std::move(b.error()));
    std::size_t i = 0;
    for (; i < spec.fields.size(); ++i) {
      auto next = seq_next();
      if (!next) return std::unexpected(std::move(next.error()));
      if (*next == Next::End) break;
      auto r = field(i, *this);
      if (!r) return std::unexpected(settle_seq_error(std::move(r.error())));
    }
    if (i < spec.fields.size()) {
      if (auto s = state.settle_short_array(i); !s)
        return std::unexpected(settle_seq_error(std::move(s.error())));
    }
    if (auto e = end_seq(); !e) return std::unexpected(std::move(e.error()));
    return {};
  }
  if (c == '{') {
    if (auto b = begin_map(""); !b) return std::unexpected(std::move(b.error()));
    for (;;) {
      auto key = map_next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      const auto index = match_json_field_name(spec, **key);
      if (index && state.seen[*index])
        return std::unexpected(settle_map_error(json_duplicate_field(spec.fields[*index].name)));
      if (auto colon = map_colon(); !colon) return std::unexpected(std::move(colon.error()));
      if (!index) {
        if (auto s = skip_value(); !s) return std::unexpected(std::move(s.error()));
        continue;
      }
      state.seen[*index] = true;
      auto r = field(*index, *this);
      if (!r) return std::unexpected(settle_map_error(std::move(r.error())));
    }
    if (auto s = state.settle_missing(); !s)
      return std::unexpected(settle_map_error(std::move(s.error())));
    if (auto e = end_map(); !e) return std::unexpected(std::move(e.error()));
    return {};
  }
  std::string expecting = "struct ";
  expecting += spec.name;
  if (auto b = begin_map(expecting); !b) return std::unexpected(std::move(b.error()));
  return std::unexpected(position_error(json_custom_error("unreachable")));
}

template <class F>
auto JsonValueReader::read_list(F&& elem)
    -> std::expected<std::vector<typename std::invoke_result_t<F&, JsonValueReader&>::value_type>,
                     JsonError> {
  using T = typename std::invoke_result_t<F&, JsonValueReader&>::value_type;
  JsonArray* array = value_.if_array();
  if (!array) return std::unexpected(json_invalid_type(describe_json_value(value_), "a sequence"));
  std::vector<T> out;
  out.reserve(array->size());
  for (JsonValue& element : *array) {
    JsonValueReader sub(element);
    auto v = elem(sub);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

template <class F>
auto JsonValueReader::read_map(F&& elem) -> std::expected<
    std::map<std::string, typename std::invoke_result_t<F&, JsonValueReader&>::value_type>,
    JsonError> {
  using T = typename std::invoke_result_t<F&, JsonValueReader&>::value_type;
  JsonObject* object = value_.if_object();
  if (!object) return std::unexpected(json_invalid_type(describe_json_value(value_), "a map"));
  std::map<std::string, T> out;
  for (JsonMember& member : *object) {
    JsonValueReader sub(member.value);
    auto v = elem(sub);
    if (!v) return std::unexpected(std::move(v.error()));
    out.emplace_hint(out.end(), member.name, std::move(*v));
  }
  return out;
}

template <class F>
[[nodiscard]] std::expected<void, JsonError> JsonValueReader::read_record(const JsonRecordSpec& spec, F&& field) {
  json_detail::RecordState state(spec);
  if (JsonArray* array = value_.if_array()) {
    const std::size_t len = array->size();
    std::size_t i = 0;
    for (; i < spec.fields.size() && i < len; ++i) {
      JsonValueReader sub((*array)[i]);
      if (auto r = field(i, sub); !r) return std::unexpected(std::move(r.error()));
    }
    if (i < spec.fields.size()) {
      if (auto s = state.settle_short_array(i); !s) return std::unexpected(std::move(s.error()));
    }
    if (len > spec.fields.size())
      return std::unexpected(json_invalid_length(len, "fewer elements in array"));
    return {};
  }
  if (JsonObject* object = value_.if_object()) {
    for (JsonMember& member : *object) {
      const auto index = match_json_field_name(spec, member.name);
      if (!index) continue;
      if (state.seen[*index]) return std::unexpected(json_duplicate_field(spec.fields[*index].name));
      state.seen[*index] = true;
      JsonValueReader sub(member.value);
      if (auto r = field(*index, sub); !r) return std::unexpected(std::move(r.error()));
    }
    return state.settle_missing();
  }
  return std::unexpected(json_detail::record_invalid_type(describe_json_value(value_), spec.name));
}

}  // namespace marlinth
