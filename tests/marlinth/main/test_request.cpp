/*
 * Checks the typed accessors for request members. It covers which JSON spellings of one member "k"
 * count as present for u64, u32, i64 and f64 reads, what the `_or` variants fall back to, and when
 * require_string_member succeeds. `request_with` wraps each member text as {"k":...}, so every
 * case differs only in that one value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "marlinth/json/json.hpp"
#include "marlinth/main/request.hpp"

namespace marlinth {
namespace {

JsonValue request_with(const std::string& member) {
  // A parse failure is recorded as a test failure, and a default JsonValue is returned so the loop
  // still runs.
  auto v = parse_json_text("{\"k\":" + member + "}");
  EXPECT_TRUE(v.has_value()) << member;
  return v ? std::move(*v) : JsonValue();
}

// Which JSON spellings count as present for each kind of key; every other
// one selects the default.
TEST(RequestMembers, PresentOnlyWithTheirKind) {
  struct Case {
    std::string member;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
    std::optional<std::int64_t> i64;
    std::optional<double> f64;
  };
  // Integer reads accept only integer spellings that fit the type: 60.0 and 1e2 are rejected
  // though integral, 4294967296 is one past the u32 maximum, and 2^63 fits u64 but not i64. 2^64
  // fails every integer kind, yet f64 still reads it. Strings, null, booleans and arrays are
  // absent for every kind.
  const Case cases[] = {
      {"0", 0, 0, 0, 0.0},
      {"60", 60, 60, 60, 60.0},
      {"4294967295", 4294967295u, 4294967295u, 4294967295, 4294967295.0},
      {"4294967296", 4294967296u, std::nullopt, 4294967296, 4294967296.0},
      {"18446744073709551615", UINT64_MAX, std::nullopt, std::nullopt, 18446744073709551615.0},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt, 18446744073709551616.0},
      {"9223372036854775808", 9223372036854775808u, std::nullopt, std::nullopt, 9223372036854775808.0},
      {"-5", std::nullopt, std::nullopt, -5, -5.0},
      {"60.0", std::nullopt, std::nullopt, std::nullopt, 60.0},
      {"1e2", std::nullopt, std::nullopt, std::nullopt, 100.0},
      {"1.5", std::nullopt, std::nullopt, std::nullopt, 1.5},
      {"\"60\"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const JsonValue r = request_with(c.member);
    EXPECT_EQ(request_u64(r, "k"), c.u64) << c.member;
    EXPECT_EQ(request_u32(r, "k"), c.u32) << c.member;
    EXPECT_EQ(request_i64(r, "k"), c.i64) << c.member;
    EXPECT_EQ(request_f64(r, "k"), c.f64) << c.member;
    // Each `_or` variant returns its default exactly where the strict read gives nullopt.
    EXPECT_EQ(request_u32_or(r, "k", 7), c.u32.value_or(7)) << c.member;
    EXPECT_EQ(request_u64_or(r, "k", 7), c.u64.value_or(7)) << c.member;
    EXPECT_EQ(request_i64_or(r, "k", -7), c.i64.value_or(-7)) << c.member;
  }
  // A key that is not in the object also takes the default.
  EXPECT_EQ(request_u32_or(request_with("1"), "other", 9), 9u);
  EXPECT_EQ(request_bool_or(request_with("false"), "k", true), false);
  // Only JSON booleans count for request_bool_or: 0 is not false, so the default true is returned.
  EXPECT_EQ(request_bool_or(request_with("0"), "k", true), true);
  EXPECT_EQ(request_string_or(request_with("\"d02\""), "k", "d01"), "d02");
  EXPECT_EQ(request_string_or(request_with("null"), "k", "d01"), "d01");
  // The array and object accessors return a pointer, which is nullptr when the member has another
  // kind.
  EXPECT_NE(request_array(request_with("[]"), "k"), nullptr);
  EXPECT_EQ(request_array(request_with("{}"), "k"), nullptr);
  EXPECT_NE(request_object(request_with("{}"), "k"), nullptr);
}

// An empty string is accepted. Key matching is case-sensitive, and non-object requests fail with
// the same message, which names the key.
TEST(RequireStringMember, OnlyAStringMemberOfAnObject) {
  struct Case {
    std::string request;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"output":""})", ""},
      {R"({"output":"a.json","x":1})", "a.json"},
      {R"({"output":null})", std::nullopt},
      {R"({"output":5})", std::nullopt},
      {R"({"output":["a"]})", std::nullopt},
      {R"({"Output":"a"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["output"])", std::nullopt},
      {R"("output")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto request = parse_json_text(c.request);
    ASSERT_TRUE(request.has_value());
    auto got = require_string_member(*request, "output");
    if (c.text) {
      ASSERT_TRUE(got.has_value()) << c.request;
      EXPECT_EQ(*got, *c.text);
    } else {
      ASSERT_FALSE(got.has_value()) << c.request;
      EXPECT_EQ(got.error().display(), "output is required");
    }
  }
}

}  // namespace
}  // namespace marlinth
