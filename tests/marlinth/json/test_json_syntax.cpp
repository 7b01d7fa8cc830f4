// Reading JSON text into generic values: syntax messages with positions,
// nesting depth, number kinds, escapes and UTF-8.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "marlinth/json/json.hpp"

namespace marlinth {
namespace {

// One malformed input with the exact message and the 1-based line and column its failure must
// carry. Column counts bytes on the current line up to the failing one, so "x" gives column 1, and
// end of input gives the line's length, as "   " gives column 3.
struct SyntaxCase {
  std::string text;
  std::string message;
  std::uint64_t line, column;
};

TEST(JsonSyntax, FailuresCarryMessageAndPosition) {
  // Columns point at the byte where reading stopped. In "{\"a\" 1}" the bytes run { 1, " 2, a 3, "
  // 4, space 5, so the 1 standing where a colon belongs is column 6. A newline inside a string
  // moves to the next line at column 0, as "[\"a\nb\"]" shows. For the invalid code point cases
  // the column lands on the byte after the bad sequence, so "\"\xff\"" gives column 3.
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value", 1, 0},
      {"   ", "EOF while parsing a value", 1, 3},
      {"\xEF\xBB\xBF{}", "expected value", 1, 1},
      {"x", "expected value", 1, 1},
      {"[1,2", "EOF while parsing a list", 1, 4},
      {"[1,2,", "EOF while parsing a value", 1, 5},
      {"[", "EOF while parsing a list", 1, 1},
      {"{", "EOF while parsing an object", 1, 1},
      {"{\"a\"", "EOF while parsing an object", 1, 4},
      {"{\"a\":", "EOF while parsing a value", 1, 5},
      {"{\"a\" 1}", "expected `:`", 1, 6},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
      {"tru", "EOF while parsing a value", 1, 3},
      {"trux", "expected ident", 1, 4},
      {"nulL", "expected ident", 1, 4},
      {"[1,]", "trailing comma", 1, 4},
      {"[\n1,\n]", "trailing comma", 3, 1},
      {"{\"a\":1,}", "trailing comma", 1, 8},
      {"{1:2}", "key must be a string", 1, 2},
      {"{\"a\":1,2}", "key must be a string", 1, 8},
      {"\"abc", "EOF while parsing a string", 1, 4},
      {"\"\\x\"", "invalid escape", 1, 3},
      {"\"\\", "EOF while parsing a string", 1, 2},
      {"\"\\u12\"", "EOF while parsing a string", 1, 6},
      {"\"\\u12G4\"", "invalid escape", 1, 6},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape", 1, 7},
      {"\"\\uD800\"", "unexpected end of hex escape", 1, 8},
      {"\"\\uD800\\n\"", "unexpected end of hex escape", 1, 9},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
      {"\"\\uD800", "EOF while parsing a string", 1, 7},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
      {"\"\xff\"", "invalid unicode code point", 1, 3},
      {"[\"ok\", \"\xC3\"]", "invalid unicode code point", 1, 10},
      {"\"\xED\xA0\x80\"", "invalid unicode code point", 1, 5},  // encoded surrogate
      {"\"\xC0\xAF\"", "invalid unicode code point", 1, 4},      // overlong
      {"01", "invalid number", 1, 2},
      {"-", "EOF while parsing a value", 1, 1},
      {"-a", "invalid number", 1, 2},
      {"1.", "EOF while parsing a value", 1, 2},
      {"1.e3", "invalid number", 1, 3},
      {"1e", "EOF while parsing a value", 1, 2},
      {"1e+", "EOF while parsing a value", 1, 3},
      {"1ea", "invalid number", 1, 3},
      {"1e400", "number out of range", 1, 5},
      {"[-1.5e309]", "number out of range", 1, 9},
      {"[1] x", "trailing characters", 1, 5},
      {"{\"a\":1}}", "trailing characters", 1, 8},
      {"1 2", "trailing characters", 1, 3},
      {"\n\n  ]", "expected value", 3, 3},
  };
  for (const auto& c : cases) {
    auto r = parse_json_text(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    // Each case must report a position as well as a message.
    EXPECT_TRUE(r.error().has_position) << c.text;
    EXPECT_EQ(r.error().line, c.line) << c.text;
    EXPECT_EQ(r.error().column, c.column) << c.text;
    // A reading that builds only part of the document fails alike, in the
    // built, the echoed and the only checked parts.
    static constexpr JsonShapeMember kKept[] = {{"b"}};
    static constexpr JsonShape kTop{kKept};
    for (const char* name : {"a", "b", "c"}) {
      // Wrapping shifts positions by the five bytes of the prefix and can change the message
      // itself. For example, "1 2" becomes {"a":1 2} and fails with "expected `,` or `}`" rather
      // than trailing characters. So the shaped result is compared with a whole parse of the same
      // wrapped text, not with the case's own expectations.
      const std::string wrapped = std::string("{\"") + name + "\":" + c.text + "}";
      auto whole = parse_json_text(wrapped);
      std::string compact;
      // The last argument receives the compact text of member "a"; on failure only the returned
      // error is checked here.
      auto part = parse_json_text_shaped(wrapped, kTop, "a", compact);
      ASSERT_FALSE(part.has_value()) << wrapped;
      // display joins message and position, so equal display strings mean the same message at the
      // same line and column.
      EXPECT_EQ(part.error().display(), whole.error().display()) << wrapped;
    }
  }
  // display is the message followed by " at line L column C"; an empty input fails at column 0.
  EXPECT_EQ(parse_json_text("").error().display(), "EOF while parsing a value at line 1 column 0");
}

// Only what the shape names is built; a probe decides which elements are.
TEST(JsonSyntax, ShapedReadingBuildsWhatTheShapeNames) {
  static constexpr JsonShapeMember kRowMembers[] = {{"k"}, {"v"}};
  static constexpr JsonShape kRow{kRowMembers};
  static constexpr JsonShapeMember kProbeMembers[] = {{"k"}};
  static constexpr JsonShape kProbe{kProbeMembers};
  // keep receives the value built for an element under kProbe. An element passes only when "k"
  // exists and is the string "yes", so {"v":4} and the bare 5 in the first case are dropped.
  auto keep = [](const JsonValue& probe) {
    const JsonValue* k = probe.find("k");
    return k && k->is_string() && k->as_string() == "yes";
  };
  // An empty member list with an element shape means every array element is read through kRow. So
  // in the second case {"k":"no","w":1} loses "w", while the non-object element [2] is kept whole.
  static constexpr JsonShape kRowsPlain{{}, &kRow};
  // Unary plus turns the capture-less lambda into a plain function pointer. This shape also takes
  // the probe, so only elements that keep accepts appear in the built array.
  static const JsonShape rows{{}, &kRow, &kProbe, +keep};
  // Top-level members outside this list, such as "y", are left out of the built value. "x" has no
  // sub-shape and is built whole; when it repeats, the later value wins, giving 0.5 in the second
  // case.
  static const JsonShapeMember top_members[] = {{"plain", &kRowsPlain}, {"rows", &rows}, {"x"}};
  static const JsonShape top{top_members};
  struct Case {
    const char* text;
    const char* built;  // compact text of the value built
  };
  // The third case shows that a shaped member of another kind (an object for "rows", a string for
  // "plain") is built whole. The fourth shows that a top-level array is built whole too.
  const Case cases[] = {
      {R"({"rows":[{"k":"yes","v":1,"w":2},{"k":"no","v":3},{"v":4},5,{"k":"yes","v":[6]}],"y":{"z":1}})",
       R"({"rows":[{"k":"yes","v":1},{"k":"yes","v":[6]}]})"},
      {R"({"plain":[{"k":"no","w":1},[2]],"x":{"deep":[1]},"x":0.5})", R"({"plain":[{"k":"no"},[2]],"x":0.5})"},
      {R"({"rows":{"k":"yes"},"plain":"text"})", R"({"plain":"text","rows":{"k":"yes"}})"},  // other kinds whole
      {R"([{"rows":[]}])", R"([{"rows":[]}])"},
      // Out of order inside the echoed member: read again whole.
      {R"({"rows":[{"k":"no"}],"a":{"b":0,"a":0}})", R"({"a":{"a":0,"b":0},"rows":[{"k":"no"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string compact;
    auto shaped = parse_json_text_shaped(c.text, top, "a", compact);
    ASSERT_TRUE(shaped.has_value());
    EXPECT_EQ(to_json_compact(*shaped), c.built);
    const auto whole = parse_json_text(c.text);
    const JsonValue* a = whole->find("a");
    // The echoed text must equal the writer's compact text of "a" from a whole parse, or be empty
    // when there is no top-level "a". In the last case {"b":0,"a":0} comes back as {"a":0,"b":0}.
    EXPECT_EQ(compact, a ? to_json_compact(*a) : std::string());
  }
}

TEST(JsonSyntax, NestingStopsAt128Levels) {
  for (const char* pair : {"[]", "{}"}) {
    // Builds depth openers around a 1, each either "[" or the five bytes {"k":, followed by as
    // many closers.
    auto nest = [&](int depth) {
      std::string s;
      for (int i = 0; i < depth; ++i) s += pair[0] == '[' ? "[" : "{\"k\":";
      s += "1";
      for (int i = 0; i < depth; ++i) s += pair[1];
      return s;
    };
    // 127 levels read; 128 is the first depth refused.
    EXPECT_TRUE(parse_json_text(nest(127)).has_value()) << pair;
    auto deep = parse_json_text(nest(128));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
    // The error falls on the 128th opener. That is column 128 for brackets, and 127 × 5 + 1 = 636
    // for objects, where 127 five-byte openers come first.
    EXPECT_EQ(deep.error().column, pair[0] == '[' ? 128u : 127u * 5 + 1);
  }
  // Skipped values obey the same limit.
  std::string skipped(128, '[');
  // Completes 128 nested empty arrays, one level past the limit, for a reader that skips rather
  // than builds.
  skipped += std::string(128, ']');
  JsonTextReader reader(skipped);
  // skip_value walks one value without building it; its error has the same message and position
  // form as a parse error.
  auto skip = reader.skip_value();
  ASSERT_FALSE(skip.has_value());
  EXPECT_EQ(skip.error().display(), "recursion limit exceeded at line 1 column 128");
  // Dropping the outer pair leaves 127 levels in 254 bytes, which must skip without error.
  const std::string limit = skipped.substr(1, 254);
  JsonTextReader shallow(limit);
  EXPECT_TRUE(shallow.skip_value().has_value());
  // Siblings do not accumulate depth.
  std::string wide = "[";
  // Each sibling closes back to depth one before the next opens, so the deepest point stays at
  // three levels although 300 two-level values are read.
  for (int i = 0; i < 300; ++i) wide += i ? ",[[]]" : "[[]]";
  EXPECT_TRUE(parse_json_text(wide + "]").has_value());
}

TEST(JsonSyntax, NumberKinds) {
  using K = JsonValue::Kind;
  struct Case {
    std::string text;
    K kind;
    double f;  // expected value as a double (compared by bits for floats)
  };
  // Non-negative integers that fit become U64 and negative ones that fit become I64. "-0", any
  // fraction or exponent, and integers past either limit become F64: 18446744073709551616 is one
  // past the u64 maximum and -9223372036854775809 one below the i64 minimum. Underflow such as
  // 1e-400 rounds to a signed zero rather than failing. 9007199254740993 stays U64 although no
  // double holds that odd value above 2^53.
  const Case cases[] = {
      {"0", K::U64, 0},
      {"-0", K::F64, -0.0},
      {"-0.0", K::F64, -0.0},
      {"18446744073709551615", K::U64, 18446744073709551615.0},
      {"18446744073709551616", K::F64, 18446744073709551616.0},
      {"-9223372036854775808", K::I64, -9223372036854775808.0},
      {"-9223372036854775809", K::F64, -9223372036854775808.0},
      {"-1", K::I64, -1},
      {"1.0", K::F64, 1.0},
      {"1E2", K::F64, 100.0},
      {"1e-400", K::F64, 0.0},
      {"-1e-400", K::F64, -0.0},
      {"0e99999999999", K::F64, 0.0},
      {"1e-99999999999", K::F64, 0.0},
      {"4.9406564584124654e-324", K::F64, 4.9406564584124654e-324},
      {"2.2250738585072011e-308", K::F64, 2.2250738585072011e-308},
      {"1.7976931348623157e308", K::F64, 1.7976931348623157e308},
      {"0.1", K::F64, 0.1},
      {"9007199254740993", K::U64, 9007199254740993.0},
  };
  for (const auto& c : cases) {
    auto v = parse_json_text(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().display();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    // Floats are compared by bit pattern, so -0.0 and 0.0 differ; integer kinds are compared
    // through number_as_f64 against the table's double.
    if (c.kind == K::F64)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(v->as_f64()), std::bit_cast<std::uint64_t>(c.f)) << c.text;
    else
      EXPECT_EQ(*v->number_as_f64(), c.f) << c.text;
  }
  EXPECT_EQ(parse_json_text("18446744073709551615")->as_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_json_text("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
  // as_u64 keeps every digit of the value that the table's double could only approximate.
  EXPECT_EQ(parse_json_text("9007199254740993")->as_u64(), 9007199254740993u);
  // Overflow fails with "number out of range" instead of giving infinity, both for huge exponents
  // and for a plain integer literal with no exponent at all.
  for (const char* huge : {"1e400", "1e99999999999", "-1e99999999999", "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792"}) {
    auto v = parse_json_text(huge);
    ASSERT_FALSE(v.has_value()) << huge;
    EXPECT_EQ(v.error().message, "number out of range") << huge;
  }
  // Kinds survive a write: "1" and "1.0" stay distinct.
  EXPECT_EQ(to_json_compact(*parse_json_text("[1,1.0,-0,-3,1e2]")), "[1,1.0,-0.0,-3,100.0]");
}

TEST(JsonSyntax, StringsAndEscapes) {
  struct Case {
    std::string text, value;
  };
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\x7f\"", "caf\xC3\xA9 \xF0\x9F\x98\x80\x7f"},
      {R"("")", ""},
  };
  for (const auto& c : cases) {
    auto v = parse_json_text(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().display();
    EXPECT_EQ(v->as_string(), c.value) << c.text;
  }
}

TEST(JsonSyntax, ObjectsKeepOneMemberInByteOrder) {
  // "b" appears twice and the later 3 wins. Members are kept sorted by bytes, so "Z" precedes "a"
  // and the escaped two-byte name comes last.
  auto v = parse_json_text(R"({"b":1,"a":2,"b":3,"\u00e9":4,"z":5,"Z":6})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_json_compact(*v), "{\"Z\":6,\"a\":2,\"b\":3,\"z\":5,\"\xC3\xA9\":4}");
  EXPECT_EQ(v->find("b")->as_u64(), 3u);
  EXPECT_EQ(v->find("q"), nullptr);
}

// The compact text taken while parsing must be the writer's text of the
// parsed member, whatever the input's spelling of it.
TEST(JsonSyntax, CompactMemberTextEqualsTheWriters) {
  // Each text spells "s" differently from the writer's output: padded fractions, -0, exponents,
  // escapes, unsorted or repeated names. Some hold "s" only below the top level, where the
  // expected compact text is empty.
  const char* cases[] = {
      R"({"s":{"a":1,"b":[true,false,null],"c":"x"}})",
      "{\n  \"s\": {\n    \"a\": 1.50,\n    \"b\": -0,\n    \"c\": 1E2, \"d\": -12, \"e\": 18446744073709551615\n  }\n}",
      R"({"s":["\u00e9\n\"\\\/", "\ud83d\ude00", "plain", "t\u0009b", "\u001f"]})",
      R"({"s":{"b":1,"a":2}})",                     // reordered by the writer
      R"({"s":[{"k":{"z":0,"y":0}}],"t":0})",        // deep out of order
      R"({"s":{"a":1,"a":2}})",                     // repeated name inside
      R"({"s":1,"s":{"b":"later"}})",               // repeated member: the later one
      R"({"s":{"b":0,"a":0},"s":[1]})",             // an earlier fallback does not stick
      R"({"t":{"s":5},"u":[1e-7,123456789012345678901234567890]})",  // no top-level member
      R"({"\u0073":"escaped name","a":0})",
      R"({"s":0.1,"r":{"b":1,"a":1}})",             // other members out of order
      R"({"s":{"\u0062":1,"a\"":2}})",
      R"("s")",
      R"([{"s":1}])",
      R"({"s":{}, "x": []})",
      R"({"s":[[],{},[[]]]})",
      // Fractions copied as they stand, and the spellings the writer changes.
      R"({"s":[0.1,100.0,-0.5,0.0,-0.0,0.00001,123456789012345.0,1234567890123450.0,12.345678901234]})",
      R"({"s":[1.50,0.000001,0.10,1234567890123456.0,12345678901234567.0,0.30000000000000004]})",
      R"({"s":[1.0000000000000001,9007199254740993.0,0.5e0,0.0e0,1.5E+2,99999999999999999999.0]})",
  };
  // Everything but the member is only checked: the shaped reading must give
  // the same text.
  static constexpr JsonShapeMember kNothing[] = {{"none"}};
  // Naming only "none" means the shaped reading builds nothing of "s", so the compact text comes
  // from the echo alone.
  static constexpr JsonShape kTop{kNothing};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto plain = parse_json_text(text);
    ASSERT_TRUE(plain.has_value());
    const JsonValue* member = plain->find("s");
    const std::string expected = member ? to_json_compact(*member) : std::string();
    // Seeded with junk so the test proves the out parameter is overwritten, and cleared to empty
    // where there is no top-level "s".
    std::string compact = "stale";
    // This reading returns the full value, which must equal the plain parse, and fills compact
    // alongside it.
    auto parsed = parse_json_text_with_compact_member(text, "s", compact);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, *plain);
    EXPECT_EQ(compact, expected);
    compact = "stale";
    auto shaped = parse_json_text_shaped(text, kTop, "s", compact);
    ASSERT_TRUE(shaped.has_value());
    EXPECT_EQ(compact, expected);
  }
  std::string compact;
  auto bad = parse_json_text_with_compact_member(R"({"s":[1,2}})", "s", compact);
  ASSERT_FALSE(bad.has_value());
  // A malformed member yields exactly the error of a plain parse, position included.
  EXPECT_EQ(bad.error().display(), parse_json_text(R"({"s":[1,2}})").error().display());
}

TEST(JsonValueModel, KindsAndMembers) {
  // A non-negative value compares equal whichever integer constructor made it, while an integer
  // and a float of the same magnitude stay unequal. NaN and infinities become null on
  // construction.
  EXPECT_EQ(JsonValue::i64(5), JsonValue::u64(5));  // a non-negative integer has one kind
  EXPECT_TRUE(JsonValue::i64(-5).is_i64());
  EXPECT_TRUE(JsonValue::f64(std::nan("")).is_null());
  EXPECT_TRUE(JsonValue::f64(-std::numeric_limits<double>::infinity()).is_null());
  EXPECT_FALSE(JsonValue::u64(1) == JsonValue::f64(1.0));

  JsonObject o;
  // "b" is inserted twice, so four names remain; erase then reports whether a member was removed.
  for (const char* k : {"m", "b", "z", "a", "b"}) o.insert_or_assign(k, JsonValue::string(k));
  EXPECT_EQ(o.size(), 4u);
  EXPECT_TRUE(o.erase("m"));
  EXPECT_FALSE(o.erase("m"));
  EXPECT_EQ(to_json_compact(JsonValue(o)), R"({"a":"a","b":"b","z":"z"})");
  // from_members keeps the later of duplicate names and sorts them, giving {"j":null,"k":2}.
  std::vector<JsonMember> members{{"k", JsonValue::u64(1)}, {"j", JsonValue()}, {"k", JsonValue::u64(2)}};
  EXPECT_EQ(to_json_compact(JsonValue(JsonObject::from_members(std::move(members)))), R"({"j":null,"k":2})");
  EXPECT_EQ(JsonValue::u64(3).find("a"), nullptr);
  EXPECT_EQ(describe_json_value(*parse_json_text(R"("a\"b\\c\u0001")")), R"(string "a\"b\\c\u{1}")");
}

}  // namespace
}  // namespace marlinth
