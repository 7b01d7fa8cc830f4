// Writers: the float format, string escapes, compact and indented layouts,
// and the object-member writers.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "marlinth/json/json.hpp"

namespace marlinth {
namespace {

// Fixed notation covers values from 0.00001 up to those below 1e16, with ".0" added to integral
// values. Outside that range the exponent form is used, with a signed positive exponent such as
// "1e+16" and a bare negative one such as "1e-6". Non-finite values become "null".
TEST(JsonWrite, FloatFormat) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {1000, "1000.0"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {-2.5e-7, "-2.5e-7"},
      {123456789.125, "123456789.125"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {12.5, "12.5"},
      {0.25, "0.25"},
      {1.5e-7, "1.5e-7"},
      {1.23e17, "1.23e+17"},
      {1234567890123456.0, "1234567890123456.0"},
      {0.000012345, "0.000012345"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-3.0, "-3.0"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_f64(c.x), c.text) << c.text;
}

// The shortest decimal of x has n digits; no string of n-1 digits reads
// back as x, so both neighbours of x at n-1 digits must miss it.
bool shorter_text_reads_back(double x, const std::string& text) {
  char buf[64];
  // Scientific to_chars with no precision yields the shortest digits that read back, for example
  // "1.2345e+02".
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  const auto e_at = sci.find('e');
  // For "1.2345e+02" this gives digits "12345" and exp10 2.
  std::string digits = sci.substr(0, 1) + (e_at > 1 ? sci.substr(2, e_at - 2) : "");
  const int exp10 = std::stoi(sci.substr(e_at + 1));
  // A single digit cannot be shortened.
  if (digits.size() < 2) return false;
  (void)text;
  // lower drops the last digit. upper is lower plus one in its last place, with carry, so digits
  // "1999" give "199" and "200", and "999" gives "99" and "100".
  std::string lower = digits.substr(0, digits.size() - 1);
  std::string upper = lower;
  for (int i = static_cast<int>(upper.size()) - 1; i >= 0; --i) {
    if (upper[i] != '9') {
      ++upper[i];
      break;
    }
    upper[i] = '0';
    if (i == 0) upper.insert(upper.begin(), '1');
  }
  for (const std::string& cand : {lower, upper}) {
    // cand holds digits of d1.d2... x 10^exp10 (one more digit when carried).
    const int e = exp10 + static_cast<int>(cand.size()) - static_cast<int>(lower.size());
    // A carry adds a digit, so the exponent rises by one: "999" at exp10 2 tries 9.9e2 and 1.00e3.
    std::string s = cand.substr(0, 1) + "." + cand.substr(1) + "e" + std::to_string(e);
    double y = 0;
    std::from_chars(s.data(), s.data() + s.size(), y);
    // Either neighbour reading back exactly means a shorter text existed.
    if (y == std::fabs(x)) return true;
  }
  return false;
}

TEST(JsonWrite, FloatsReadBackExactlyAndShortest) {
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < 20000; ++i) {
    // Raw 64-bit patterns cover every exponent, subnormals and both zeros; non-finite draws are
    // skipped.
    double x = std::bit_cast<double>(rng());
    if (!std::isfinite(x)) continue;
    // Every fourth draw is replaced by a multiple of 1/64 between -15625 and 15625. These values
    // have short exact decimals in the fixed range.
    if (i % 4 == 0) x = static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) / 64.0;
    const std::string text = format_json_f64(x);
    auto v = parse_json_text(text);
    ASSERT_TRUE(v.has_value()) << text;
    ASSERT_TRUE(v->is_f64()) << text;
    // Compared by bits, so the sign of zero must survive as well.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(v->as_f64()), std::bit_cast<std::uint64_t>(x)) << text;
    ASSERT_FALSE(shorter_text_reads_back(x, text)) << text;
  }
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\tb", "\"a\\tb\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"\x1f", "\"\\u001f\""},
      {std::string(1, '\0'), "\"\\u0000\""},
      {"\x01\x7f/", "\"\\u0001\x7f/\""},
      {"\"\\\b\f\n\r", "\"\\\"\\\\\\b\\f\\n\\r\""},
      {"plain", "\"plain\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
    // Each escaped form must read back to the input bytes.
    EXPECT_EQ(parse_json_text(out)->as_string(), c.in);
  }
}

// Members go in out of key order, and both a NaN and an absent optional string end up as null.
JsonValue sample_document() {
  JsonObject inner;
  json_object_insert_u64(inner, "n", 3);
  json_object_insert_optional_string(inner, "missing", std::nullopt);
  JsonArray list{JsonValue::u64(1), JsonValue::f64(2.5), JsonValue::object(), JsonValue::array(),
                 JsonValue::i64(-4)};
  JsonObject doc;
  json_object_insert_string(doc, "zeta", "z");
  doc.insert_or_assign("list", JsonValue(std::move(list)));
  doc.insert_or_assign("inner", JsonValue(std::move(inner)));
  json_object_insert_f64(doc, "alpha", std::nan(""));
  return JsonValue(std::move(doc));
}

TEST(JsonWrite, CompactAndIndentedLayouts) {
  const JsonValue doc = sample_document();
  EXPECT_EQ(to_json_compact(doc),
            R"({"alpha":null,"inner":{"missing":null,"n":3},"list":[1,2.5,{},[],-4],"zeta":"z"})");
  // Indentation is two spaces per level, with ": " after each key; empty containers stay on one
  // line as {} and [].
  EXPECT_EQ(to_json_indented(doc),
            "{\n"
            "  \"alpha\": null,\n"
            "  \"inner\": {\n"
            "    \"missing\": null,\n"
            "    \"n\": 3\n"
            "  },\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    {},\n"
            "    [],\n"
            "    -4\n"
            "  ],\n"
            "  \"zeta\": \"z\"\n"
            "}");
  // An empty container or a scalar alone writes the same text as the compact layout.
  EXPECT_EQ(to_json_indented(JsonValue::array()), "[]");
  EXPECT_EQ(to_json_indented(JsonValue::f64(1e16)), "1e+16");
  // Both layouts read back to the same value.
  EXPECT_EQ(*parse_json_text(to_json_indented(doc)), doc);
}

// Each json_object_insert_* helper replaces an existing name. The optional f64 writer inserts the
// member as null for both NaN and nullopt, and the string map is written sorted.
TEST(JsonWrite, ObjectMemberWriters) {
  JsonObject o;
  json_object_insert_string(o, "s", "first");
  json_object_insert_string(o, "s", "second");  // replaces
  json_object_insert_optional_string(o, "os", std::string("x"));
  json_object_insert_string_map(o, "m", {{"b", "2"}, {"a", "1"}});
  json_object_insert_u32(o, "u32", 4294967295u);
  json_object_insert_u64(o, "u64", 18446744073709551615ull);
  json_object_insert_f64(o, "inf", std::numeric_limits<double>::infinity());
  json_object_insert_optional_f64(o, "of", 0.5);
  json_object_insert_optional_f64(o, "onan", std::nan(""));
  json_object_insert_optional_f64(o, "onone", std::nullopt);
  JsonValue source = *parse_json_text(R"({"k":[1,{"x":null}]})");
  json_object_insert_value_clone(o, "clone", source);
  // Clearing the source after cloning leaves "clone" intact in the output.
  source.as_object().clear();  // the clone is independent
  EXPECT_EQ(to_json_compact(JsonValue(o)),
            R"({"clone":{"k":[1,{"x":null}]},"inf":null,"m":{"a":"1","b":"2"},"of":0.5,"onan":null,)"
            R"("onone":null,"os":"x","s":"second","u32":4294967295,"u64":18446744073709551615})");
}

TEST(JsonWrite, RecordHelpers) {
  std::string out;
  // The third argument marks the first key, written with no leading comma; later keys are preceded
  // by one.
  write_json_key(out, "a", true);
  // The map is written sorted by key, with the NaN value as null.
  write_json_f64_map(out, {{"t", 1.0}, {"bad", std::nan("")}});
  write_json_key(out, "b");
  // The set is written sorted by bytes, so "K10" precedes "K9" and the two-byte name comes last.
  write_json_string_set(out, {"K9", "K10", "\xC3\xA9", "z"});
  write_json_key(out, "c");
  write_json_optional_f64(out, std::nullopt);
  EXPECT_EQ(out, "\"a\":{\"bad\":null,\"t\":1.0},\"b\":[\"K10\",\"K9\",\"z\",\"\xC3\xA9\"],\"c\":null");
}

}  // namespace
}  // namespace marlinth
