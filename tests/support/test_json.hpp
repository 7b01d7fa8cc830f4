#pragma once
// Parses a JSON text that a test wrote itself; a failure fails the test.
#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "marlinth/json/json.hpp"

namespace test_support {

inline marlinth::JsonValue parse_json(std::string_view text) {
  auto v = marlinth::parse_json_text(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : marlinth::JsonValue();
}

}  // namespace test_support
