// The typed-record framework on a small record: object and array forms,
// aliases, defaults, field kinds and their messages, text and value readers.
#include <gtest/gtest.h>

#include "marlinth/json/json.hpp"

namespace marlinth {
namespace {

// The member order follows kProbeFields. The defaults 7 and 0 are what the Defaulted and missing
// cases leave in place.
struct Probe {
  std::string name;
  std::uint32_t count = 7;
  std::optional<std::string> note;
  double weight = 0;
  std::set<std::string> tags;
};

using P = JsonFieldPresence;
// A field's position in this array is the index handed to the read callback. The aliases "id" for
// name and "w"/"wt" for weight match like the canonical names, and errors report the canonical
// name.
constexpr JsonFieldSpec kProbeFields[] = {
    {"name", P::Required, {"id"}},
    {"count", P::Defaulted},
    {"note", P::Optional},
    {"weight", P::Required, {"w", "wt"}},
    {"tags", P::Defaulted},
};
// The record name "Probe" appears in messages such as "expected struct Probe with 5 elements".
constexpr JsonRecordSpec kProbe{"Probe", kProbeFields};

template <class In>
[[nodiscard]] std::expected<Probe, JsonError> read_probe(In& in) {
  Probe p;
  // The callback is called once per matched field with a reader positioned at its value. Each case
  // reads one kind and stores it, and any error is passed back unchanged. The default case serves
  // index 4, tags.
  auto ok = in.read_record(kProbe, [&](std::size_t field, In& f) -> std::expected<void, JsonError> {
    switch (field) {
      case 0: {
        auto v = f.read_text();
        if (!v) return std::unexpected(v.error());
        p.name = std::move(*v);
        return {};
      }
      case 1: {
        auto v = f.read_u32();
        if (!v) return std::unexpected(v.error());
        p.count = *v;
        return {};
      }
      case 2: {
        auto v = f.read_optional_text();
        if (!v) return std::unexpected(v.error());
        p.note = std::move(*v);
        return {};
      }
      case 3: {
        auto v = f.read_f64();
        if (!v) return std::unexpected(v.error());
        p.weight = *v;
        return {};
      }
      default: {
        auto v = f.read_text_set();
        if (!v) return std::unexpected(v.error());
        p.tags = std::move(*v);
        return {};
      }
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return p;
}

// The text reader covers the whole document, so trailing characters and malformed skipped members
// fail here with a line and column.
[[nodiscard]] std::expected<Probe, JsonError> probe_from_text(std::string_view text) {
  return read_json_document(text, [](JsonTextReader& r) { return read_probe(r); });
}

// The text is parsed to a tree first, so the dereference needs valid JSON; cases marked "-" never
// reach this.
[[nodiscard]] std::expected<Probe, JsonError> probe_from_value(std::string_view text) {
  JsonValue v = *parse_json_text(text);
  JsonValueReader r(v);
  return read_probe(r);
}

struct FailCase {
  std::string text;
  std::string from_text;   // display text of the text reader's failure
  // A "-" here skips the value reader entirely.
  std::string from_value;  // the value reader's; "" when the same message without position
};

TEST(JsonRecords, Messages) {
  const FailCase cases[] = {
      {"5", "invalid type: integer `5`, expected struct Probe at line 1 column 1", ""},
      {"\"s\\t\"", "invalid type: string \"s\\t\", expected struct Probe at line 1 column 5", ""},
      {"null", "invalid type: null, expected struct Probe at line 1 column 4", ""},
      {"  true", "invalid type: boolean `true`, expected struct Probe at line 1 column 6", ""},
      {"{}", "missing field `name` at line 1 column 2", ""},
      {"{\"id\":\"a\"}", "missing field `weight` at line 1 column 10", ""},
      {"{\"name\":\"a\",\"name\":\"a\",\"weight\":1}", "duplicate field `name` at line 1 column 18",
       "-"},
      {"{\"name\":\"a\",\"id\"  :\"b\",\"weight\":1}", "duplicate field `name` at line 1 column 18",
       "duplicate field `name`"},
      {"{\"w\":1,\"wt\":2,\"name\":\"a\"}", "duplicate field `weight` at line 1 column 11",
       "duplicate field `weight`"},
      {"{\"name\":\"a\",\"weight\":null}", "invalid type: null, expected f64 at line 1 column 25", ""},
      {"{\"name\":\"a\",\"weight\":1,\"count\":null}",
       "invalid type: null, expected u32 at line 1 column 35", ""},
      {"{\"name\":\"a\",\"weight\":1,\"count\":-1}",
       "invalid value: integer `-1`, expected u32 at line 1 column 33", ""},
      {"{\"name\":\"a\",\"weight\":1,\"count\":4294967296}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 41", ""},
      {"{\"name\":\"a\",\"weight\":1,\"count\":5.0}",
       "invalid type: floating point `5.0`, expected u32 at line 1 column 34", ""},
      {"{\"name\":\"a\",\"weight\":1,\"count\":-0}",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 33", ""},
      {"{\"name\":5,\"weight\":1}", "invalid type: integer `5`, expected a string at line 1 column 9", ""},
      {"{\"name\":\"a\",\"weight\":\"x\"}",
       "invalid type: string \"x\", expected f64 at line 1 column 24", ""},
      {"{\"name\":\"a\",\"weight\":1,\"tags\":{}}",
       "invalid type: map, expected a sequence at line 1 column 30", ""},
      {"{\"name\":\"a\",\"weight\":1,\"tags\":[1]}",
       "invalid type: integer `1`, expected a string at line 1 column 32", ""},
      {"{\"name\":\"a\",\"weight\":1,\"note\":[]}",
       "invalid type: sequence, expected a string at line 1 column 30", ""},
      {"[]", "invalid length 0, expected struct Probe with 5 elements at line 1 column 2", ""},
      // The defaulted count is skipped; the optional note still needs its element.
      {"[\"a\"]", "invalid length 2, expected struct Probe with 5 elements at line 1 column 5", ""},
      {"[\"a\",1,null]", "invalid length 3, expected struct Probe with 5 elements at line 1 column 12",
       ""},
      {"[\"a\",1,null,2,[],9]", "trailing characters at line 1 column 18",
       "invalid length 6, expected fewer elements in array"},
      {"[\"a\",1,null,2,[],]", "trailing comma at line 1 column 18", "-"},
      {"[\"a\",null,null,2]", "invalid type: null, expected u32 at line 1 column 9", ""},
      // Unknown members are skipped but must be well-formed.
      {"{\"x\":[1,{\"y\":tru}],\"name\":\"a\",\"weight\":1}", "expected ident at line 1 column 17", "-"},
      {"{\"name\":\"a\",\"weight\":1,\"x\":[1,]}", "expected value at line 1 column 31", "-"},
      {"{\"name\":\"a\",\"weight\":1", "EOF while parsing an object at line 1 column 22", "-"},
      {"{\"name\":\"a\",\"weight\":1} x", "trailing characters at line 1 column 25", "-"},
      // The text reader meets members in document order, the value reader in name order.
      {"{\"weight\":\"x\",\"name\":5}", "invalid type: string \"x\", expected f64 at line 1 column 13",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto t = probe_from_text(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().display(), c.from_text) << c.text;
    // Duplicate literal keys are merged by the parse before the value reader sees them, so no
    // duplicate error can come from it.
    if (c.from_value == "-") continue;  // not valid JSON, or the parse already merged names
    auto v = probe_from_value(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    std::string expected = c.from_value;
    if (expected.empty()) expected = c.from_text.substr(0, c.from_text.rfind(" at line "));
    EXPECT_EQ(v.error().display(), expected) << c.text;
    // Errors from the value reader never carry a position.
    EXPECT_FALSE(v.error().has_position) << c.text;
  }
}

TEST(JsonRecords, AcceptedForms) {
  struct Case {
    std::string text;
    std::string name;
    std::uint32_t count;
    std::optional<std::string> note;
    double weight;
    std::set<std::string> tags;
  };
  // Duplicate tags collapse into the set. The unknown "junk" member, holding an out-of-range
  // number and a raw 0xFF byte, is skipped. The count reaches the u32 maximum. Array forms with
  // four elements leave tags at their default.
  const Case cases[] = {
      {"{\"name\":\"a\",\"weight\":3}", "a", 7, std::nullopt, 3.0, {}},
      {"{\"id\":\"a\",\"wt\":2.5,\"note\":null}", "a", 7, std::nullopt, 2.5, {}},
      {" {\"note\":\"n\",\"junk\":{\"deep\":[[1e999,\"\xff\"],{}]},\"w\":-1,\"name\":\"b\","
       "\"count\":4294967295,\"tags\":[\"z\",\"a\",\"z\"]} ",
       "b", 4294967295u, "n", -1.0, {"a", "z"}},
      {"[\"a\",1,null,2]", "a", 1, std::nullopt, 2.0, {}},
      {"[\"a\",1,\"n\",2,[\"t\"]]", "a", 1, "n", 2.0, {"t"}},
  };
  for (const auto& c : cases) {
    auto t = probe_from_text(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().display();
    EXPECT_EQ(t->name, c.name);
    EXPECT_EQ(t->count, c.count);
    EXPECT_EQ(t->note, c.note);
    EXPECT_EQ(t->weight, c.weight);
    EXPECT_EQ(t->tags, c.tags);
  }
  // The value reader skips unknown members whatever they hold.
  auto v = probe_from_value("{\"w\":1,\"name\":\"a\",\"zz\":[1,2]}");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->weight, 1.0);
}

TEST(JsonRecords, NestedRecordsShareTheReader) {
  // A list of records read on one reader: a failure deep inside is positioned
  // in the whole document.
  const std::string text = "[{\"name\":\"a\",\"weight\":1},\n {\"name\":\"b\"}]";
  auto r = read_json_document(text, [](JsonTextReader& rd) {
    return rd.read_list([](JsonTextReader& e) { return read_probe(e); });
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "missing field `weight` at line 2 column 13");
  // The array form of a record also works as a list element.
  auto ok = read_json_document("[[\"a\",1,null,2]]", [](JsonTextReader& rd) {
    return rd.read_list([](JsonTextReader& e) { return read_probe(e); });
  });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->at(0).name, "a");
}

TEST(JsonRecords, FieldKindsFromTextAndValue) {
  struct Case {
    std::string text;
    std::string expected;  // "" when accepted
  };
  // i64 and usize readers, maps and lists through the generic helpers.
  auto read = [](auto& in, int which) -> std::expected<std::string, JsonError> {
    switch (which) {
      case 0: {
        auto v = in.read_i64();
        if (!v) return std::unexpected(v.error());
        return std::to_string(*v);
      }
      case 1: {
        auto v = in.read_usize();
        if (!v) return std::unexpected(v.error());
        return std::to_string(*v);
      }
      case 2: {
        auto v = in.read_f64_map();
        if (!v) return std::unexpected(v.error());
        std::string s;
        for (auto& [k, x] : *v) s += k + "=" + format_json_f64(x) + ";";
        return s;
      }
      default: {
        auto v = in.read_optional_f64_list();
        if (!v) return std::unexpected(v.error());
        std::string s;
        for (auto& x : *v) s += x ? format_json_f64(*x) + ";" : "-;";
        return s;
      }
    }
  };
  struct KindCase {
    int which;
    std::string text, result;
  };
  // The i64 limits are exact: -2^63 is accepted and 2^63 is rejected. In maps, a repeated key
  // keeps its last value (b = 3), and whole floats are written with ".0".
  const KindCase cases[] = {
      {0, "-9223372036854775808", "-9223372036854775808"},
      {0, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {0, "1.5", "invalid type: floating point `1.5`, expected i64"},
      {1, "-1", "invalid value: integer `-1`, expected usize"},
      {1, "\"1\"", "invalid type: string \"1\", expected usize"},
      {2, "{\"b\":1,\"a\":2.5,\"b\":3}", "a=2.5;b=3.0;"},
      {2, "{\"a\":null}", "invalid type: null, expected f64"},
      {2, "[]", "invalid type: sequence, expected a map"},
      {3, "[1,null,-2.5e-7]", "1.0;-;-2.5e-7;"},
      {3, "[true]", "invalid type: boolean `true`, expected f64"},
      {3, "{}", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    JsonTextReader tr(c.text);
    auto t = read(tr, c.which);
    JsonValue v = *parse_json_text(c.text);
    JsonValueReader vr(v);
    auto w = read(vr, c.which);
    // Only the message is compared, not the display text, so the text reader's position does not
    // affect the check.
    if (t) {
      EXPECT_EQ(*t, c.result) << c.text;
    } else {
      auto msg = t.error().message;
      EXPECT_EQ(msg, c.result) << c.text;
    }
    // The value reader must give the same result or message as the text reader for every case.
    EXPECT_EQ(w ? *w : w.error().message, c.result) << c.text;
  }
}

// Matching is exact and case-sensitive with no trimming, and an alias maps to its canonical
// field's index.
TEST(JsonRecords, FieldNameMatcher) {
  EXPECT_EQ(match_json_field_name(kProbe, "name"), 0u);
  EXPECT_EQ(match_json_field_name(kProbe, "id"), 0u);
  EXPECT_EQ(match_json_field_name(kProbe, "wt"), 3u);
  EXPECT_EQ(match_json_field_name(kProbe, "Name"), std::nullopt);
  EXPECT_EQ(match_json_field_name(kProbe, "name "), std::nullopt);
  EXPECT_EQ(match_json_field_name(kProbe, ""), std::nullopt);
}

}  // namespace
}  // namespace marlinth
