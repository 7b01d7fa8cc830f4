// UTF-8 validation and message quoting shared by every reader.
#include <gtest/gtest.h>

#include <string>

#include "base/quote.hpp"
#include "base/utf8.hpp"

namespace {

// Each case pairs raw bytes with the exact text utf8_error must return, or nullptr when the bytes
// must be accepted; overlong forms, surrogates, values past the top code point and stray
// continuation bytes all count as invalid.
TEST(Utf8, AcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    const char* error;  // nullptr: valid
  };
  // The reported length is the well-formed prefix before the byte that breaks the sequence, so
  // "\xE2\x82x" reports 2 and "\xE2x" reports 1; only a prefix cut off by the end of input is
  // called incomplete, and that message gives just its start index.
  const Case cases[] = {
      {"", nullptr},
      {"plain ascii text, longer than eight bytes", nullptr},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", nullptr},
      {"\xED\x9F\xBF", nullptr},      // U+D7FF, last before the surrogates
      {"\xF4\x8F\xBF\xBF", nullptr},  // U+10FFFF
      {"ab\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},      // overlong NUL
      {"\xC1\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},        // overlong
      {"\xE0\x9F\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},    // overlong 3-byte
      {"\xF0\x8F\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong 4-byte
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},    // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"0123456789\xE2\x82", "incomplete utf-8 byte sequence from index 10"},
      {"\xE2x", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    const auto error = base::utf8_error(c.bytes);
    // valid_utf8 must agree with utf8_error on every case, so both are checked.
    EXPECT_EQ(base::valid_utf8(c.bytes), c.error == nullptr) << c.bytes;
    if (c.error == nullptr)
      EXPECT_FALSE(error) << c.bytes;
    else
      EXPECT_EQ(error.value_or(""), c.error);
  }
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSubsequence) {
  // The literal is split after "\xFF" so the following b is not read as part of the hex escape.
  // The input holds three invalid runs: a lone byte, a truncated three-byte lead and a truncated
  // four-byte lead at the end. Each collapses to a single three-byte replacement, and the x after
  // the middle run survives.
  const std::string bytes = "a\xFF" "b\xE2\x82x\xF0\x9F\x98";
  EXPECT_EQ(base::utf8_lossy(base::utf8_bytes(bytes)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(Quote, EachFormEscapesItsOwnSet) {
  const std::string text = std::string("a\"b\\c\n\r\t") + '\0' + "\x01\x1f\x7f\xC3\xA9";
  EXPECT_EQ(base::quote(text), "\"a\\\"b\\\\c\\n\\r\\t\\0\\u{1}\\u{1f}\\u{7f}\xC3\xA9\"");
  EXPECT_EQ(base::quote(text, base::QuoteForm::ControlsOnly),
            "\"a\\\"b\\\\c\\n\\r\\t\\u{0}\\u{1}\\u{1f}\x7f\xC3\xA9\"");
}

}  // namespace
