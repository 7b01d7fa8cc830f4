// The generic value, its object type and the object-member writers.
#include <algorithm>
#include <cmath>
#include <limits>

#include "marlinth/json/json.hpp"

namespace marlinth {

namespace {

// Names compare as unsigned bytes; std::string_view's compare does.
struct NameLess {
  // find, erase and insert_or_assign binary-search with this comparator, so they rely on members_
  // staying sorted by name with no repeated name.
  bool operator()(const JsonMember& m, std::string_view name) const { return m.name < name; }
};

}  // namespace

// Binary search over the sorted members; the returned pointer points into members_ and becomes
// invalid after any later insert or erase.
JsonValue* JsonObject::find(std::string_view name) {
  auto it = std::lower_bound(members_.begin(), members_.end(), name, NameLess{});
  return it != members_.end() && it->name == name ? &it->value : nullptr;
}

const JsonValue* JsonObject::find(std::string_view name) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), name, NameLess{});
  return it != members_.end() && it->name == name ? &it->value : nullptr;
}

// Returns a reference to the stored value. E.g. inserting "a", "b", "c" takes the append path each
// time, then "b" again replaces its value in place, and "ab" is inserted between "a" and "b".
JsonValue& JsonObject::insert_or_assign(std::string name, JsonValue value) {
  // Members built in ascending order append without a search.
  if (members_.empty() || members_.back().name < name) {
    members_.push_back(JsonMember{std::move(name), std::move(value)});
    return members_.back().value;
  }
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(name), NameLess{});
  if (it != members_.end() && it->name == name) {
    it->value = std::move(value);
    return it->value;
  }
  it = members_.insert(it, JsonMember{std::move(name), std::move(value)});
  return it->value;
}

bool JsonObject::erase(std::string_view name) {
  auto it = std::lower_bound(members_.begin(), members_.end(), name, NameLess{});
  // An absent name leaves the object unchanged and returns false.
  if (it == members_.end() || it->name != name) return false;
  members_.erase(it);
  return true;
}

// Because members are kept sorted with unique names, two objects built with the same members in
// different insertion orders compare equal.
bool JsonObject::operator==(const JsonObject& other) const { return members_ == other.members_; }

// Accepts members in any order. Input that is already strictly ascending is kept as is; otherwise
// it is stable-sorted and duplicates collapse, e.g. [b:1, a:2, b:3] sorts to [a:2, b:1, b:3] and
// keeps [a:2, b:3].
JsonObject JsonObject::from_members(std::vector<JsonMember> members) {
  JsonObject object;
  bool sorted = true;
  for (std::size_t i = 1; i < members.size() && sorted; ++i)
    sorted = members[i - 1].name < members[i].name;
  if (!sorted) {
    std::stable_sort(members.begin(), members.end(),
                     [](const JsonMember& a, const JsonMember& b) { return a.name < b.name; });
    // Of a run of equal names the last one (the later in the input) stays.
    std::size_t out = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Skipping every member whose next neighbour has the same name leaves only the last of each
      // run, which the stable sort makes the last one given.
      if (i + 1 < members.size() && members[i + 1].name == members[i].name) continue;
      if (out != i) members[out] = std::move(members[i]);
      ++out;
    }
    members.resize(out);
  }
  object.members_ = std::move(members);
  return object;
}

// Nothing is checked here: names must already be strictly ascending and unique, or the binary
// searches in find and erase give wrong answers.
JsonObject JsonObject::from_ascending_members(std::vector<JsonMember> members) {
  JsonObject object;
  object.members_ = std::move(members);
  return object;
}

JsonValue JsonValue::boolean(bool b) {
  JsonValue v;
  v.v_ = b;
  return v;
}

JsonValue JsonValue::u64(std::uint64_t n) {
  JsonValue v;
  v.v_ = n;
  return v;
}

// Non-negative numbers are stored as U64, so i64(5) and u64(5) have the same kind and compare
// equal.
JsonValue JsonValue::i64(std::int64_t n) {
  JsonValue v;
  if (n >= 0)
    v.v_ = static_cast<std::uint64_t>(n);
  else
    v.v_ = n;
  return v;
}

JsonValue JsonValue::f64(double x) {
  JsonValue v;
  // NaN and infinities leave v default-constructed, the same value the optional writers use for
  // absence.
  if (std::isfinite(x)) v.v_ = x;
  return v;
}

std::optional<double> JsonValue::number_as_f64() const {
  switch (kind()) {
    case Kind::U64: return static_cast<double>(as_u64());
    case Kind::I64: return static_cast<double>(as_i64());
    case Kind::F64: return as_f64();
    default: return std::nullopt;
  }
}

const JsonValue* JsonValue::find(std::string_view name) const {
  const JsonObject* o = if_object();
  return o ? o->find(name) : nullptr;
}

JsonValue* JsonValue::find(std::string_view name) {
  JsonObject* o = if_object();
  return o ? o->find(name) : nullptr;
}

// Compares kinds as well as content, so U64 5 and F64 5.0 are unequal.
bool JsonValue::operator==(const JsonValue& other) const { return v_ == other.v_; }

// Each insert helper replaces any existing member with the same name.
void json_object_insert_string(JsonObject& object, std::string_view name, std::string_view value) {
  object.insert_or_assign(std::string(name), JsonValue::string(value));
}

void json_object_insert_optional_string(JsonObject& object, std::string_view name,
                                        const std::optional<std::string>& value) {
  object.insert_or_assign(std::string(name), value ? JsonValue::string(*value) : JsonValue());
}

void json_object_insert_string_map(JsonObject& object, std::string_view name,
                                   const std::map<std::string, std::string>& value) {
  JsonObject inner;
  // std::map yields keys in ascending byte order, which matches the member order, so each insert
  // takes the append path.
  inner.reserve(value.size());
  for (const auto& [k, v] : value) inner.insert_or_assign(k, JsonValue::string(v));
  object.insert_or_assign(std::string(name), JsonValue(std::move(inner)));
}

void json_object_insert_u32(JsonObject& object, std::string_view name, std::uint32_t value) {
  object.insert_or_assign(std::string(name), JsonValue::u64(value));
}

void json_object_insert_u64(JsonObject& object, std::string_view name, std::uint64_t value) {
  object.insert_or_assign(std::string(name), JsonValue::u64(value));
}

void json_object_insert_f64(JsonObject& object, std::string_view name, double value) {
  // Non-finite values are stored as the default value, as JsonValue::f64 does.
  object.insert_or_assign(std::string(name), JsonValue::f64(value));
}

void json_object_insert_optional_f64(JsonObject& object, std::string_view name,
                                     std::optional<double> value) {
  object.insert_or_assign(std::string(name), value ? JsonValue::f64(*value) : JsonValue());
}

void json_object_insert_value_clone(JsonObject& object, std::string_view name, const JsonValue& value) {
  object.insert_or_assign(std::string(name), JsonValue(value));
}

}  // namespace marlinth
