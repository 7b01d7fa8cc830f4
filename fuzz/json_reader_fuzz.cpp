// Fuzz target for the JSON text reader: generic parse, re-write, re-parse,
// and a typed record read with skipping, all on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "marlinth/json/json.hpp"

using namespace marlinth;

namespace {

using P = JsonFieldPresence;
// Field "a" is required and also accepted under "alias"; "c" may be absent; the rest take defaults
// when missing.
constexpr JsonFieldSpec kFields[] = {
    {"a", P::Required, {"alias"}}, {"b", P::Defaulted}, {"c", P::Optional}, {"d", P::Defaulted},
    {"e", P::Defaulted},           {"f", P::Defaulted},
};
constexpr JsonRecordSpec kRecord{"Fuzz", kFields};

// Templated so both the value reader and the text reader run it; the reader passes each field
// index, and index 4 reads a list of nested records recursively, so the input decides the nesting
// depth.
template <class In>
[[nodiscard]] std::expected<void, JsonError> read_fuzz_record(In& in) {
  return in.read_record(kRecord, [](std::size_t i, In& f) -> std::expected<void, JsonError> {
    switch (i) {
      case 0: { auto v = f.read_text(); if (!v) return std::unexpected(v.error()); return {}; }
      case 1: { auto v = f.read_u32(); if (!v) return std::unexpected(v.error()); return {}; }
      case 2: { auto v = f.read_optional_f64(); if (!v) return std::unexpected(v.error()); return {}; }
      case 3: { auto v = f.read_f64_map(); if (!v) return std::unexpected(v.error()); return {}; }
      case 4: {
        auto v = f.read_list([](In& e) -> std::expected<int, JsonError> {
          if (auto r = read_fuzz_record(e); !r) return std::unexpected(r.error());
          return 0;
        });
        if (!v) return std::unexpected(v.error());
        return {};
      }
      // Index 5, field "f", accepts any JSON value.
      default: { auto v = f.read_value(); if (!v) return std::unexpected(v.error()); return {}; }
    }
  });
}

constexpr JsonShapeMember kRowMembers[] = {{"k"}, {"v"}};
constexpr JsonShape kRow{kRowMembers};
constexpr JsonShapeMember kProbeMembers[] = {{"k"}};
constexpr JsonShape kProbe{kProbeMembers};
// An array element is kept only when its probe holds a string "k".
bool keep_row(const JsonValue& probe) {
  const JsonValue* k = probe.find("k");
  return k && k->is_string();
}
// An array shape: each element is probed with kProbe, filtered by keep_row, then cut down to "k"
// and "v".
constexpr JsonShape kRows{{}, &kRow, &kProbe, keep_row};
constexpr JsonShapeMember kDMembers[] = {{"t"}};
constexpr JsonShape kD{kDMembers};
// At the top, "a" stays whole, "d" keeps only "t", and "e" is a filtered array of rows.
constexpr JsonShapeMember kTopMembers[] = {{"a"}, {"d", &kD}, {"e", &kRows}};
constexpr JsonShape kTop{kTopMembers};

// The value a shaped reading must give, taken from the whole one.
JsonValue pruned(const JsonValue& v, const JsonShape* shape) {
  // No shape keeps the value whole.
  if (!shape) return v;
  // For example e = [{"k":1,"v":2},{"k":"s","v":2,"x":3}] yields [{"k":"s","v":2}].
  if (shape->element) {
    if (!v.is_array()) return v;
    JsonArray out;
    for (const JsonValue& e : v.as_array())
      if (!shape->keep || shape->keep(pruned(e, shape->probe))) out.push_back(pruned(e, shape->element));
    return JsonValue(std::move(out));
  }
  // A non-object stays unchanged; an object keeps only the listed members it has.
  if (!v.is_object()) return v;
  JsonObject out;
  for (const JsonShapeMember& m : shape->members)
    if (const JsonValue* member = v.find(m.name)) out.insert_or_assign(std::string(m.name), pruned(*member, m.shape));
  return JsonValue(std::move(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_json_text(text);
  if (value) {
    // Written text must read back to the same value, in both layouts.
    const std::string compact = to_json_compact(*value);
    auto again = parse_json_text(compact);
    // Compact output must be a fixed point: written again, it gives identical text.
    if (!again || !(*again == *value) || to_json_compact(*again) != compact) std::abort();
    auto indented = parse_json_text(to_json_indented(*value));
    if (!indented || !(*indented == *value)) std::abort();
    // The member text taken during the parse is the writer's text.
    std::string member_text;
    // With no member "a", the captured text must stay empty.
    auto echoed = parse_json_text_with_compact_member(text, "a", member_text);
    const JsonValue* member = value->find("a");
    if (!echoed || !(*echoed == *value) || member_text != (member ? to_json_compact(*member) : std::string()))
      std::abort();
    // A shaped reading: the writer's member text, and the pruned value (or
    // the whole one, when the member's text needed it).
    std::string shaped_text;
    // The shaped result may equal either the pruned value or the whole one; its captured "e" text
    // must match the writer's.
    auto shaped = parse_json_text_shaped(text, kTop, "e", shaped_text);
    const JsonValue* e = value->find("e");
    if (!shaped || shaped_text != (e ? to_json_compact(*e) : std::string()) ||
        !(*shaped == pruned(*value, &kTop) || *shaped == *value))
      std::abort();
    JsonValue copy = *value;
    JsonValueReader vr(copy);
    (void)read_fuzz_record(vr);
  } else {
    const JsonError& e = value.error();
    // A failed parse must report a position with line at least 1 and column no greater than the
    // input size.
    if (!e.has_position || e.line == 0 || e.column > size) std::abort();
    std::string shaped_text;
    auto shaped = parse_json_text_shaped(text, kTop, "e", shaped_text);
    // The shaped parse must fail too, with the same message.
    if (shaped || shaped.error().display() != e.display()) std::abort();
  }
  // A typed read of the text runs on every input, and any failure must carry a position.
  auto typed = read_json_document(text, [](JsonTextReader& r) { return read_fuzz_record(r); });
  if (!typed && !typed.error().has_position) std::abort();
  return 0;
}
