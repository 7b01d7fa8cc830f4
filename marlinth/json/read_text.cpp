// The positioned pull reader over JSON text and the generic parse.
//
// Positions are computed only when a failure is reported: the hot paths
// move a byte index and nothing else.
#include <charconv>
#include <cstring>
#include <limits>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "marlinth/json/detail.hpp"
#include "marlinth/json/json.hpp"

namespace marlinth {

namespace {

// Reads JSON text by moving one byte index through it, with line and column worked out only when
// an error is built. JsonTextReaderAccess holds the static helpers that work on the reader's
// private state: the text, the index, a remaining-depth count and a per-level "first entry" flag.
// The reader's public methods pair up as begin_seq/seq_next/end_seq and
// begin_map/map_next_key/map_colon/end_map, and must be called in that order. On top of them,
// value() builds a whole JsonValue, check() validates without building, and shaped() builds only
// what a JsonShape names. Each of these can also write the compact text of one top-level member as
// it reads.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControl = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end the plain run of a string: '"', '\\' and controls.
constexpr std::array<bool, 256> make_string_stop() {
  // Every byte from 0x00 to 0x1F, plus '"' and '\\', is marked. All other bytes, including every
  // byte of 0x80 and above, stay false, so UTF-8 sequences pass through the plain-run scans
  // untouched.
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr auto kStringStop = make_string_stop();

// Returns -1 for anything that is not a hex digit, and hex_escape tests for that.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as 1 to 4 bytes. For example, 0xE9 gives 0xC0|(0xE9>>6)=0xC3, then
// 0x80|(0xE9&0x3F)=0xA9. escape() passes only non-surrogate BMP values or combined pairs, so no
// surrogate value is ever encoded here.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether a number literal (already well-formed) is exactly the text the
// float writer gives for its value: plain digits with a fraction, no
// trailing zero but in ".0", a decimal exponent from -5 to 15, and at most
// 15 significant digits, which every double keeps on the way back.
bool is_written_fraction(std::string_view literal) {
  // A leading '-' is skipped. After that, any non-digit after the dot can only be an exponent, and
  // a literal without a dot is never accepted.
  std::size_t i = literal.front() == '-' ? 1 : 0;
  const std::size_t dot = literal.find('.', i);
  if (dot == std::string_view::npos) return false;
  for (std::size_t k = dot + 1; k < literal.size(); ++k)
    if (!is_digit(literal[k])) return false;  // an exponent
  const std::string_view whole = literal.substr(i, dot - i);
  const std::string_view fraction = literal.substr(dot + 1);
  // A fraction of exactly "0" is the only fraction allowed to end in zero. For example, "100.0"
  // has 3 whole digits and 1 significant digit, so it is accepted. "1.50" is refused at the next
  // test.
  if (fraction == "0") {
    if (whole == "0") return true;  // zero keeps its sign: "0.0", "-0.0"
    std::size_t significant = whole.size();
    while (significant > 1 && whole[significant - 1] == '0') --significant;
    // Up to 16 whole digits reach exponent 15: "1000000000000000.0" has 16 digits, only 1 of them
    // significant.
    return whole.size() <= 16 && significant <= 15;
  }
  if (fraction.back() == '0') return false;
  // The grammar forbids leading zeros, so every digit of a non-"0" whole part is significant. For
  // example, "12.345" has 5 digits and is accepted.
  if (whole != "0") return whole.size() + fraction.size() <= 15;
  // The fraction does not end in '0' here, so zeros is never npos. For example, "0.000012" has 4
  // leading zeros (exponent -5) and 2 significant digits, so it is accepted. "0.0000012" has 5 and
  // is refused.
  const std::size_t zeros = fraction.find_first_not_of('0');
  return zeros <= 4 && fraction.size() - zeros <= 15;
}

// Only the field that kind selects holds the value. The default, U64 with 0, is what number()
// returns when it only checks the grammar.
struct Number {
  JsonValue::Kind kind = JsonValue::Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

Number float_number(double x) {
  Number n;
  n.kind = JsonValue::Kind::F64;
  n.f = x;
  return n;
}

// Renders the number for invalid-type messages, following its kind.
std::string what_number(const Number& n) {
  switch (n.kind) {
    case JsonValue::Kind::U64: return json_detail::what_u64(n.u);
    case JsonValue::Kind::I64: return json_detail::what_i64(n.i);
    default: return json_detail::what_f64(n.f);
  }
}

// read_f64 uses this, so integer literals are accepted as doubles. A u64 above 2^53 is rounded by
// the conversion.
double number_to_f64(const Number& n) {
  switch (n.kind) {
    case JsonValue::Kind::U64: return static_cast<double>(n.u);
    case JsonValue::Kind::I64: return static_cast<double>(n.i);
    default: return n.f;
  }
}

}  // namespace

// A friend-style helper struct: every member is static, takes the reader explicitly and works
// directly on its text_, pos_, remaining_depth_, first_ and scratch_.
struct JsonTextReaderAccess {
  using R = JsonTextReader;

  static std::pair<std::uint64_t, std::uint64_t> position_of(const R& r, std::size_t i) {
    const std::string_view before = r.text_.substr(0, i);
    const std::size_t nl = before.rfind('\n');
    const std::size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
    std::uint64_t line = 1;
    for (std::size_t k = 0; k < start_of_line; ++k) line += before[k] == '\n';
    return {line, i - start_of_line};
  }

  static JsonError at(const R& r, std::size_t i, std::string_view message) {
    auto [line, column] = position_of(r, i);
    return JsonError{std::string(message), true, line, column};
  }
  // The failure at the last consumed byte.
  static JsonError error(const R& r, std::string_view message) { return at(r, r.pos_, message); }
  // The failure at the byte about to be consumed (or the last one at the end).
  static JsonError peek_error(const R& r, std::string_view message) {
    // Adding one makes the column name the byte at pos_, the next one to read. At the end the
    // index is clamped to the text's size, so the last byte is named.
    return at(r, std::min(r.pos_ + 1, r.text_.size()), message);
  }

  // Returns the next non-blank byte as 0 to 255, or -1 at the end. pos_ is left on that byte
  // without consuming it. Callers consume it with ++pos_ themselves.
  static int peek(R& r) {
    // Compact text has no blanks between tokens: one test, kept inline.
    if (r.pos_ < r.text_.size()) {
      const char c = r.text_[r.pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    }
    return peek_after_blanks(r);
  }

  // Skips spaces, tabs, carriage returns and line feeds, then stores the index of the first other
  // byte (or the end) back into pos_.
  [[gnu::noinline]] static int peek_after_blanks(R& r) {
    const char* t = r.text_.data();
    const std::size_t len = r.text_.size();
    std::size_t p = r.pos_;
    while (p < len) {
      const char c = t[p];
      if (c == '\n') {
        // Indented text: a line break and then a run of spaces, eight at a time.
        ++p;
        std::uint64_t word;
        while (p + 8 <= len && (std::memcpy(&word, t + p, 8), word == 0x2020202020202020u)) p += 8;
        continue;
      }
      if (c != ' ' && c != '\t' && c != '\r') {
        r.pos_ = p;
        return static_cast<unsigned char>(c);
      }
      ++p;
    }
    r.pos_ = p;
    return -1;
  }

  // Matches the rest of a keyword whose first letter the caller has already consumed. A mismatch
  // is reported at the wrong byte, now consumed, and running out of text counts as EOF in a value.
  [[nodiscard]] static std::expected<void, JsonError> ident(R& r, std::string_view rest) {
    for (const char expected : rest) {
      if (r.pos_ == r.text_.size()) return std::unexpected(error(r, kEofValue));
      const char c = r.text_[r.pos_++];
      if (c != expected) return std::unexpected(error(r, kExpectedIdent));
    }
    return {};
  }

  // A number literal at '-' or a digit. Without compute only the grammar is
  // checked, as for skipped values.
  [[nodiscard]] static std::expected<Number, JsonError> number(R& r, bool compute) {
    const char* t = r.text_.data();
    const std::size_t len = r.text_.size();
    const std::size_t start = r.pos_;
    bool neg = false;
    if (t[r.pos_] == '-') {
      neg = true;
      ++r.pos_;
    }
    // A lone "-" at the end of the text is EOF, not an invalid number.
    if (r.pos_ == len) return std::unexpected(error(r, kEofValue));
    const std::size_t int_start = r.pos_;
    const char first = t[r.pos_++];
    std::uint64_t u = 0;
    bool int_overflow = false;
    if (first == '0') {
      // A leading zero followed by a digit is refused at that digit. For example, "01" is reported
      // at the '1'.
      if (r.pos_ < len && is_digit(t[r.pos_])) return std::unexpected(peek_error(r, kInvalidNumber));
    } else if (first >= '1' && first <= '9') {
      u = static_cast<std::uint64_t>(first - '0');
      while (r.pos_ < len && is_digit(t[r.pos_])) {
        const auto d = static_cast<std::uint64_t>(t[r.pos_] - '0');
        if (!int_overflow) {
          // u*10+d fits in 64 bits exactly when u <= (max-d)/10. Once an integer overflows, its
          // digits are still consumed but no longer added, and the literal goes on as a float. For
          // example, "18446744073709551616" (2^64) becomes a double.
          if (u > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            int_overflow = true;
          else
            u = u * 10 + d;
        }
        ++r.pos_;
      }
    } else {
      // Reached for '-' followed by a non-digit, such as "-a". The error names the consumed 'a'.
      return std::unexpected(error(r, kInvalidNumber));
    }
    const std::size_t int_end = r.pos_;
    bool is_float = int_overflow;
    std::size_t frac_start = int_end, frac_end = int_end;
    if (r.pos_ < len && t[r.pos_] == '.') {
      ++r.pos_;
      is_float = true;
      // At least one digit must follow the dot. The error is EOF when the text ends right after
      // "1.".
      if (!(r.pos_ < len && is_digit(t[r.pos_])))
        return std::unexpected(peek_error(r, r.pos_ < len ? kInvalidNumber : kEofValue));
      frac_start = r.pos_;
      while (r.pos_ < len && is_digit(t[r.pos_])) ++r.pos_;
      frac_end = r.pos_;
    }
    std::int64_t exponent = 0;
    if (r.pos_ < len && (t[r.pos_] == 'e' || t[r.pos_] == 'E')) {
      ++r.pos_;
      is_float = true;
      bool positive_exp = true;
      // The exponent sign is optional, and only a leading '-' makes it negative.
      if (r.pos_ < len && (t[r.pos_] == '+' || t[r.pos_] == '-')) positive_exp = t[r.pos_++] == '+';
      if (r.pos_ == len) return std::unexpected(error(r, kEofValue));
      const char e0 = t[r.pos_++];
      if (!is_digit(e0)) return std::unexpected(error(r, kInvalidNumber));
      std::int32_t e = e0 - '0';
      constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
      while (r.pos_ < len && is_digit(t[r.pos_])) {
        const std::int32_t d = t[r.pos_++] - '0';
        // A grammar-only read skips the digits, so no exponent is too large for it.
        if (!compute) continue;
        // Checks whether e*10+d would pass INT32_MAX, that is, e above 214748364, or equal to it
        // with a digit above 7.
        if (e >= kMax / 10 && (e > kMax / 10 || d > kMax % 10)) {
          // An exponent beyond 32 bits: infinite unless the significand is zero
          // or the exponent negative, where the value is zero.
          bool zero = true;
          // The significand is zero only if every integer and fraction byte is '0' or '.'.
          for (std::size_t k = int_start; k < frac_end && zero; ++k) zero = t[k] == '0' || t[k] == '.';
          // A nonzero significand with a huge positive exponent is refused. A huge negative
          // exponent, or a zero significand, reads as a signed zero after the rest of the exponent
          // is skipped.
          if (!zero && positive_exp) return std::unexpected(error(r, kOutOfRange));
          while (r.pos_ < len && is_digit(t[r.pos_])) ++r.pos_;
          return float_number(neg ? -0.0 : 0.0);
        }
        e = e * 10 + d;
      }
      exponent = positive_exp ? e : -static_cast<std::int64_t>(e);
    }
    // The grammar has been checked, so the default Number is returned and the caller ignores it.
    if (!compute) return Number{};
    if (!is_float) {
      Number n;
      if (!neg) {
        n.u = u;
        return n;
      }
      // "-0" has no int64 form that keeps its sign, so it becomes the float -0.0.
      if (u == 0) return float_number(-0.0);
      if (u <= (std::uint64_t{1} << 63)) {
        n.kind = JsonValue::Kind::I64;
        // Two's-complement negation in 64 bits. For example, u=5 gives 2^64-5, which converts to
        // -5. u=2^63 gives the int64 minimum.
        n.i = static_cast<std::int64_t>(~u + 1);
        return n;
      }
      // A magnitude beyond 2^63 stays negative only as a double.
      return float_number(-static_cast<double>(u));
    }
    double x = 0;
    // The literal is parsed whole, sign and exponent included, from its first byte to pos_.
    auto res = std::from_chars(t + start, t + r.pos_, x, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
      // Decimal magnitude of the first significant digit decides between
      // overflow (refused) and underflow (zero).
      std::int64_t magnitude = 0;
      bool found = false;
      for (std::size_t k = int_start; k < int_end && !found; ++k)
        if (t[k] != '0') {
          // The position of the first nonzero digit gives a power of ten. For example, "123.4e400"
          // has magnitude 2, and 2+400>0, so it is refused. "0.00123e-400" has magnitude -3 from
          // the fraction, and -403 reads as zero.
          magnitude = static_cast<std::int64_t>(int_end - k) - 1;
          found = true;
        }
      for (std::size_t k = frac_start; k < frac_end && !found; ++k)
        if (t[k] != '0') {
          magnitude = -static_cast<std::int64_t>(k - frac_start) - 1;
          found = true;
        }
      if (found && magnitude + exponent > 0) return std::unexpected(error(r, kOutOfRange));
      return float_number(neg ? -0.0 : 0.0);
    }
    return float_number(x);
  }

  [[nodiscard]] static std::expected<std::uint16_t, JsonError> hex_escape(R& r) {
    // Exactly four hex digits are read. With fewer bytes left, pos_ moves to the end and the error
    // is EOF in a string.
    if (r.pos_ + 4 > r.text_.size()) {
      r.pos_ = r.text_.size();
      return std::unexpected(error(r, kEofString));
    }
    unsigned n = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = hex_value(r.text_[r.pos_++]);
      // A non-hex byte is reported where it stands. For example, "00e9" gives 0xE9, while "00g9"
      // fails at 'g'.
      if (v < 0) return std::unexpected(error(r, kInvalidEscape));
      n = (n << 4) | static_cast<unsigned>(v);
    }
    return static_cast<std::uint16_t>(n);
  }

  // Called just after the backslash. It appends the decoded character to out, so out keeps growing
  // as the string is read.
  [[nodiscard]] static std::expected<void, JsonError> escape(R& r, std::string& out) {
    if (r.pos_ == r.text_.size()) return std::unexpected(error(r, kEofString));
    const char c = r.text_[r.pos_++];
    switch (c) {
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case '/': out += '/'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': break;
      default: return std::unexpected(error(r, kInvalidEscape));
    }
    TRY(n1, hex_escape(r));
    // A value in the trailing-surrogate range cannot come first.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(error(r, kLoneSurrogate));
    if (n1 < 0xD800 || n1 > 0xDBFF) {
      push_utf8(out, n1);
      return {};
    }
    for (const char expected : {'\\', 'u'}) {
      if (r.pos_ == r.text_.size()) return std::unexpected(error(r, kEofString));
      if (r.text_[r.pos_++] != expected) return std::unexpected(error(r, kUnexpectedEndOfHex));
    }
    TRY(n2, hex_escape(r));
    if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error(r, kLoneSurrogate));
    push_utf8(out, ((static_cast<std::uint32_t>(n1) - 0xD800) << 10 | (n2 - 0xDC00u)) + 0x10000);
    return {};
  }

  // After the opening quote; the text lands in out (cleared first).
  [[nodiscard]] static std::expected<void, JsonError> string(R& r, std::string& out) {
    out.clear();
    const char* t = r.text_.data();
    const std::size_t len = r.text_.size();
    bool high = false;
    for (;;) {
      std::size_t p = r.pos_;
      unsigned char acc = 0;
      while (p < len && !kStringStop[static_cast<unsigned char>(t[p])]) acc |= static_cast<unsigned char>(t[p++]);
      high |= (acc & 0x80) != 0;
      // The text ended with no closing quote.
      if (p == len) {
        r.pos_ = len;
        return std::unexpected(error(r, kEofString));
      }
      out.append(t + r.pos_, p - r.pos_);
      const char c = t[p];
      r.pos_ = p + 1;
      if (c == '"') {
        // Escapes only ever add whole characters, so checking the result
        // checks the raw bytes.
        if (high && !base::valid_utf8(out)) return std::unexpected(error(r, kInvalidCodePoint));
        return {};
      }
      // The stop byte was a control byte below 0x20. pos_ is already past it, so the error names
      // that byte.
      if (c != '\\') return std::unexpected(error(r, kControl));
      TRY_VOID(escape(r, out));
    }
  }

  // After the opening quote: the string's text, as it stands in the input
  // when it is ASCII without escapes, else decoded into buffer (escaped set).
  // The failures are string()'s.
  [[nodiscard]] static std::expected<std::string_view, JsonError> string_view_of(R& r, std::string& buffer,
                                                                                bool& escaped) {
    // pos_ is not moved by the scan, so the slow path can read the string again from its start.
    const char* t = r.text_.data();
    const std::size_t len = r.text_.size();
    const std::size_t start = r.pos_;
    std::size_t p = start;
    unsigned char acc = 0;
    while (p < len && !kStringStop[static_cast<unsigned char>(t[p])]) acc |= static_cast<unsigned char>(t[p++]);
    // A view into the input lives as long as the text. Only a run that is ASCII, has no escape and
    // ends in a quote qualifies, so it needs neither decoding nor a UTF-8 check.
    if (p < len && t[p] == '"' && (acc & 0x80) == 0) {
      r.pos_ = p + 1;
      escaped = false;
      return std::string_view(t + start, p - start);
    }
    escaped = true;
    // Every other case, including controls and EOF, is read by string(), which reports the
    // failure. It also overwrites buffer, so the returned view lasts only until buffer is next
    // written.
    TRY_VOID(string(r, buffer));
    return std::string_view(buffer);
  }

  // Before each member, as next_key(), with the name as string_view_of()
  // gives it.
  [[nodiscard]] static std::expected<std::optional<std::string_view>, JsonError> next_key_view(
      R& r, std::string& buffer, bool& escaped) {
    // first_ at this level is true until the container's first entry. A comma is accepted only
    // after an entry.
    bool& first = r.first_[level(r)];
    int c = peek(r);
    if (c == '}') return std::optional<std::string_view>();
    // A ',' before the first member falls through as the key byte. For example, "{,}" is reported
    // as "key must be a string".
    if (c == ',' && !first) {
      ++r.pos_;
      c = peek(r);
    } else if (c == -1) {
      return std::unexpected(peek_error(r, kEofObject));
    } else if (!first) {
      return std::unexpected(peek_error(r, kExpectedObjectCommaOrEnd));
    }
    first = false;
    if (c == '"') {
      ++r.pos_;
      TRY(name, string_view_of(r, buffer, escaped));
      return std::optional<std::string_view>(name);
    }
    // A '}' right after a comma is a trailing comma.
    if (c == '}') return std::unexpected(peek_error(r, kTrailingComma));
    if (c == -1) return std::unexpected(peek_error(r, kEofValue));
    return std::unexpected(peek_error(r, kKeyMustBeString));
  }

  // A skipped string: escapes must be well-formed, the text is not checked.
  [[nodiscard]] static std::expected<void, JsonError> ignore_string(R& r) {
    const char* t = r.text_.data();
    const std::size_t len = r.text_.size();
    for (;;) {
      std::size_t p = r.pos_;
      while (p < len && !kStringStop[static_cast<unsigned char>(t[p])]) ++p;
      if (p == len) {
        r.pos_ = len;
        return std::unexpected(error(r, kEofString));
      }
      const char c = t[p];
      r.pos_ = p + 1;
      if (c == '"') return {};
      if (c != '\\') return std::unexpected(error(r, kControl));
      if (r.pos_ == len) return std::unexpected(error(r, kEofString));
      switch (r.text_[r.pos_++]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          TRY(n, hex_escape(r));
          (void)n;
          break;
        }
        default: return std::unexpected(error(r, kInvalidEscape));
      }
    }
  }

  // "invalid type" for the value at the current byte; the value is consumed
  // as far as its rendering needs (not an opening bracket or brace).
  static JsonError invalid_type(R& r, std::string_view expecting) {
    std::string what;
    switch (peek(r)) {
      case -1: return peek_error(r, kEofValue);
      case 'n': {
        ++r.pos_;
        if (auto e = ident(r, "ull"); !e) return e.error();
        what = "null";
        break;
      }
      case 't': {
        ++r.pos_;
        if (auto e = ident(r, "rue"); !e) return e.error();
        what = "boolean `true`";
        break;
      }
      case 'f': {
        ++r.pos_;
        if (auto e = ident(r, "alse"); !e) return e.error();
        what = "boolean `false`";
        break;
      }
      case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
      case '9': {
        auto n = number(r, true);
        if (!n) return n.error();
        what = what_number(*n);
        break;
      }
      case '"': {
        ++r.pos_;
        // Decodes into scratch_, which replaces any key view that map_next_key() returned earlier.
        if (auto e = string(r, r.scratch_); !e) return e.error();
        what = json_detail::what_string(r.scratch_);
        break;
      }
      case '[': what = "sequence"; break;
      case '{': what = "map"; break;
      default: return peek_error(r, kExpectedValue);
    }
    return r.position_error(json_invalid_type(what, expecting));
  }

  // Only '-' or a digit is read as a number. Any other value becomes an invalid-type error naming
  // expecting.
  [[nodiscard]] static std::expected<Number, JsonError> number_field(R& r, std::string_view expecting) {
    const int c = peek(r);
    if (c == -1) return std::unexpected(peek_error(r, kEofValue));
    if (c == '-' || is_digit(static_cast<char>(c))) return number(r, true);
    return std::unexpected(invalid_type(r, expecting));
  }

  // A U64 above T's maximum, or any I64 when T is unsigned, is an invalid value. Every F64 is an
  // invalid type, including "-0", "1.0", "1e2" and integers beyond 64 bits. For example, read_u32
  // on 4294967296 fails as an invalid value.
  template <class T>
  [[nodiscard]] static std::expected<T, JsonError> integer_field(R& r, std::string_view expecting) {
    TRY(n, number_field(r, expecting));
    if (n.kind == JsonValue::Kind::U64) {
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(r.position_error(json_invalid_value(json_detail::what_u64(n.u), expecting)));
      return static_cast<T>(n.u);
    }
    if (n.kind == JsonValue::Kind::I64) {
      if constexpr (std::is_signed_v<T>) return static_cast<T>(n.i);
      return std::unexpected(r.position_error(json_invalid_value(json_detail::what_i64(n.i), expecting)));
    }
    return std::unexpected(r.position_error(json_invalid_type(json_detail::what_f64(n.f), expecting)));
  }

  // Elements and members of the containers being read, one list per nesting
  // level, reused by every container of the document: each finished
  // container then takes one allocation of exactly its size. A level's list
  // is looked up again after each nested read, since going deeper may move
  // the lists (never their elements).
  struct Pending {
    std::vector<std::vector<JsonValue>> elements;
    std::vector<std::vector<JsonMember>> members;
    // The compact text of one top-level member, written while it is read:
    // strings without escapes and integers are copied as they stand, which
    // is what the writer would give. An object inside whose names are out
    // of order makes the echo unusable (the writer reorders them).
    std::string_view echo_name;
    // Set by the parse entry points that echo a member: the echo starts only for a member of the
    // top-level object named echo_name.
    bool echo_wanted = false;
    // The caller's string. echo points to it only while the wanted member's value is being read.
    std::string* echo_target = nullptr;
    std::string* echo = nullptr;  // set while the member's value is read
    // Set when an echoed object had names out of strict order. The caller then builds the compact
    // text again from the parsed value.
    bool echo_broken = false;
    // Texts of values checked but not built: a string, a member name, and
    // per nesting level the previous member name (for the order test).
    // One entry per possible level, made at the first object checked and
    // never moved after, since a view may point into names.
    std::string text, name;
    std::vector<std::string> names;
    std::vector<std::string_view> previous;
    // Sized once to 130 entries. That covers every index level() can give inside a container, at
    // most 127 because enter() refuses a remaining depth of 0.
    void make_levels() {
      if (!names.empty()) return;
      names.resize(130);
      previous.resize(130);
    }
  };

  // The nesting level of the innermost open container. Readers treat level 1 as the members of the
  // document's top-level object.
  static std::size_t level(const R& r) { return static_cast<std::size_t>(128 - r.remaining_depth_); }

  // A generic value built in place.
  [[nodiscard]] static std::expected<void, JsonError> value(R& r, JsonValue& out, Pending& pending) {
    // For null, out is left as it stands and nothing is assigned.
    const int c = peek(r);
    switch (c) {
      case -1: return std::unexpected(peek_error(r, kEofValue));
      case 'n':
        ++r.pos_;
        TRY_VOID(ident(r, "ull"));
        if (pending.echo) pending.echo->append("null");
        return {};
      case 't':
        ++r.pos_;
        TRY_VOID(ident(r, "rue"));
        if (pending.echo) pending.echo->append("true");
        out = JsonValue::boolean(true);
        return {};
      case 'f':
        ++r.pos_;
        TRY_VOID(ident(r, "alse"));
        if (pending.echo) pending.echo->append("false");
        out = JsonValue::boolean(false);
        return {};
      case '"': {
        ++r.pos_;
        const std::size_t start = r.pos_;
        std::string s;
        TRY_VOID(string(r, s));
        // r.pos_-1-start is the raw byte count between the quotes. Every escape decodes to fewer
        // bytes, so that count equals s.size() only when the string had no escape.
        if (pending.echo) echo_string(*pending.echo, s, r.pos_ - 1 - start);
        out = JsonValue(std::move(s));
        return {};
      }
      case '[': {
        TRY_VOID(r.begin_seq(""));
        // Taken after begin_seq has entered, so at is the array's own level. Nested arrays use
        // higher indices.
        const std::size_t at = level(r);
        if (pending.elements.size() <= at) pending.elements.resize(at + 1);
        pending.elements[at].clear();
        if (pending.echo) *pending.echo += '[';
        for (;;) {
          TRY(next, r.seq_next());
          if (next == R::Next::End) break;
          if (pending.echo && !pending.elements[at].empty()) *pending.echo += ',';
          // The nested read may resize the outer list of lists. Moving an inner vector keeps its
          // buffer, so the reference to the new element stays valid.
          TRY_VOID(value(r, pending.elements[at].emplace_back(), pending));
        }
        TRY_VOID(r.end_seq());
        if (pending.echo) *pending.echo += ']';
        std::vector<JsonValue>& elements = pending.elements[at];
        out = JsonValue(JsonArray(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end())));
        // Clearing keeps the capacity for the next array at this level.
        elements.clear();
        return {};
      }
      case '{': {
        TRY_VOID(r.begin_map(""));
        const std::size_t at = level(r);
        if (pending.members.size() <= at) pending.members.resize(at + 1);
        pending.members[at].clear();
        bool ascending = true;
        if (pending.echo) *pending.echo += '{';
        for (;;) {
          std::vector<JsonMember>& members = pending.members[at];
          // The member is added before its key is read, so next_key decodes straight into m.name.
          // It is removed again at '}'.
          JsonMember& m = members.emplace_back();
          const std::size_t start = r.pos_;
          TRY(more, next_key(r, m.name));
          if (!more) {
            members.pop_back();
            break;
          }
          // The test is strict, so a repeated name also clears ascending.
          if (members.size() > 1 && ascending) ascending = members[members.size() - 2].name < m.name;
          TRY_VOID(r.map_colon());
          if (pending.echo) {
            if (members.size() > 1) *pending.echo += ',';
            // The key's raw length: from its opening quote to its closing one.
            const std::size_t open = r.text_.find('"', start);
            const std::size_t close = r.text_.rfind('"', r.pos_);
            echo_string(*pending.echo, m.name, close - open - 1);
            *pending.echo += ':';
            TRY_VOID(value(r, m.value, pending));
          } else if (at == 1 && pending.echo_wanted && m.name == pending.echo_name) {
            // Of a repeated member the later one stays, so its text does too.
            pending.echo = pending.echo_target;
            pending.echo->clear();
            pending.echo_broken = false;
            TRY_VOID(value(r, m.value, pending));
            pending.echo = nullptr;
          } else {
            TRY_VOID(value(r, m.value, pending));
          }
        }
        TRY_VOID(r.end_map());
        if (pending.echo) {
          *pending.echo += '}';
          // An object echoed with names out of order marks the whole echo unusable.
          if (!ascending) pending.echo_broken = true;
        }
        std::vector<JsonMember>& members = pending.members[at];
        std::vector<JsonMember> taken(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
        members.clear();
        // Names in strictly ascending order go to from_ascending_members. Any other order,
        // including repeated names, goes to from_members.
        out = JsonValue(ascending ? JsonObject::from_ascending_members(std::move(taken))
                                  : JsonObject::from_members(std::move(taken)));
        return {};
      }
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) {
          const std::size_t start = r.pos_;
          TRY(n, number(r, true));
          switch (n.kind) {
            case JsonValue::Kind::U64:
            case JsonValue::Kind::I64:
              // The grammar allows no leading zeros, and "-0" reads as a float.
              if (pending.echo) pending.echo->append(r.text_.substr(start, r.pos_ - start));
              out = n.kind == JsonValue::Kind::U64 ? JsonValue::u64(n.u) : JsonValue::i64(n.i);
              return {};
            default:
              // A float is written through write_json_f64, not copied, so its echo follows the
              // writer's form.
              if (pending.echo) write_json_f64(*pending.echo, n.f);
              out = JsonValue::f64(n.f);
              return {};
          }
        }
        return std::unexpected(peek_error(r, kExpectedValue));
    }
  }

  // A value checked as value() reads it (the same failures) and echoed when
  // an echo is on, without building anything.
  [[nodiscard]] static std::expected<void, JsonError> check(R& r, Pending& pending) {
    const int c = peek(r);
    switch (c) {
      case -1: return std::unexpected(peek_error(r, kEofValue));
      case 'n':
        ++r.pos_;
        TRY_VOID(ident(r, "ull"));
        if (pending.echo) pending.echo->append("null");
        return {};
      case 't':
        ++r.pos_;
        TRY_VOID(ident(r, "rue"));
        if (pending.echo) pending.echo->append("true");
        return {};
      case 'f':
        ++r.pos_;
        TRY_VOID(ident(r, "alse"));
        if (pending.echo) pending.echo->append("false");
        return {};
      case '"': {
        ++r.pos_;
        bool escaped = false;
        // Decodes into pending.text only when the string is escaped or non-ASCII. Otherwise the
        // view points into the input.
        TRY(text, string_view_of(r, pending.text, escaped));
        if (pending.echo) echo_text(*pending.echo, text, escaped);
        return {};
      }
      case '[': {
        TRY_VOID(r.begin_seq(""));
        if (pending.echo) *pending.echo += '[';
        for (bool first = true;; first = false) {
          TRY(next, r.seq_next());
          if (next == R::Next::End) break;
          if (pending.echo && !first) *pending.echo += ',';
          TRY_VOID(check(r, pending));
        }
        TRY_VOID(r.end_seq());
        if (pending.echo) *pending.echo += ']';
        return {};
      }
      case '{': {
        TRY_VOID(r.begin_map(""));
        const std::size_t at = level(r);
        // Must come before echo_key, which indexes previous and names by level.
        pending.make_levels();
            bool ascending = true;
        if (pending.echo) *pending.echo += '{';
        for (bool first = true;; first = false) {
          bool escaped = false;
          TRY(name, next_key_view(r, pending.name, escaped));
          if (!name) break;
          TRY_VOID(r.map_colon());
          // The name is echoed and its order tested only while an echo is on.
          if (pending.echo) echo_key(pending, at, first, *name, escaped, ascending);
          TRY_VOID(check(r, pending));
        }
        TRY_VOID(r.end_map());
        if (pending.echo) {
          *pending.echo += '}';
          if (!ascending) pending.echo_broken = true;
        }
        return {};
      }
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) {
          const std::size_t start = r.pos_;
          // With an echo on, a grammar-only pass decides whether the literal can be copied as it
          // stands. Otherwise pos_ is rewound and the number is converted.
          if (pending.echo) {
            // Most fractions in written documents stand as the writer put
            // them; those need neither the conversion nor the rewrite.
            TRY(grammar, number(r, false));
            (void)grammar;
            const std::string_view literal = r.text_.substr(start, r.pos_ - start);
            if (is_written_fraction(literal)) {
              pending.echo->append(literal);
              return {};
            }
            r.pos_ = start;
          }
          // The conversion runs even without an echo, because only a computing read refuses an
          // out-of-range exponent. That keeps check() failing where value() would.
          TRY(n, number(r, true));
          if (!pending.echo) return {};
          if (n.kind == JsonValue::Kind::F64)
            write_json_f64(*pending.echo, n.f);
          else
            pending.echo->append(r.text_.substr(start, r.pos_ - start));
          return {};
        }
        return std::unexpected(peek_error(r, kExpectedValue));
    }
  }

  // Escaped text arrives decoded and is written through write_json_string. An unescaped view is
  // pure ASCII with no quote, backslash or control byte, so it is copied between quotes.
  static void echo_text(std::string& echo, std::string_view text, bool escaped) {
    if (escaped) {
      write_json_string(echo, text);
      return;
    }
    echo += '"';
    echo += text;
    echo += '"';
  }

  // The echo of a member name (as next_key_view() gives it, decoded into
  // pending.name when escaped) and the order test against the level's
  // previous name, which stays valid until the next name of that level.
  static void echo_key(Pending& pending, std::size_t at, bool first, std::string_view name, bool escaped,
                       bool& ascending) {
    // A reference into the per-level list, which make_levels has already sized, so the slot stays
    // in place while deeper levels are read.
    std::string_view& previous = pending.previous[at];
    if (!first) {
      *pending.echo += ',';
      if (ascending) ascending = previous < name;
    }
    echo_text(*pending.echo, name, escaped);
    *pending.echo += ':';
    // A decoded name lives in pending.name, which the next name read overwrites. Swapping it into
    // this level's own string keeps the view in previous valid until the next name at this level.
    if (escaped) {
      pending.names[at].swap(pending.name);
      previous = pending.names[at];
    } else {
      previous = name;
    }
  }

  // A value built as far as its shape names, checked (and echoed) in full.
  [[nodiscard]] static std::expected<void, JsonError> shaped(R& r, JsonValue& out, Pending& pending,
                                                             const JsonShape* shape) {
    // A null shape, or a value whose opening byte does not match the shape's kind, is built in
    // full by value().
    if (!shape) return value(r, out, pending);
    const int c = peek(r);
    if (shape->element) {
      if (c != '[') return value(r, out, pending);
      TRY_VOID(r.begin_seq(""));
      if (pending.echo) *pending.echo += '[';
      JsonArray kept;
      for (bool first = true;; first = false) {
        TRY(next, r.seq_next());
        if (next == R::Next::End) break;
        if (pending.echo && !first) *pending.echo += ',';
        JsonValue element;
        // With no keep filter, every element is built to the element shape.
        if (!shape->keep) {
          TRY_VOID(shaped(r, element, pending, shape->element));
          kept.push_back(std::move(element));
          continue;
        }
        const std::size_t start = r.pos_;
        JsonValue probe;
        // The probe read checks and echoes the element whole, so a dropped element has still been
        // validated and written to the echo.
        TRY_VOID(shaped(r, probe, pending, shape->probe));
        if (!shape->keep(probe)) continue;
        // Read once already, so the second read neither fails nor echoes.
        const std::size_t end = r.pos_;
        // The echo is switched off for the second read, which would otherwise write the element
        // twice. It is turned back on before any return.
        std::string* const echo = std::exchange(pending.echo, nullptr);
        r.pos_ = start;
        auto again = shaped(r, element, pending, shape->element);
        pending.echo = echo;
        if (!again) return again;
        // Restores the end reached by the first read.
        r.pos_ = end;
        kept.push_back(std::move(element));
      }
      TRY_VOID(r.end_seq());
      if (pending.echo) *pending.echo += ']';
      out = JsonValue(std::move(kept));
      return {};
    }
    if (c != '{') return value(r, out, pending);
    TRY_VOID(r.begin_map(""));
    const std::size_t at = level(r);
    pending.make_levels();
    std::vector<JsonMember> kept;
    bool ascending = true;
    if (pending.echo) *pending.echo += '{';
    for (bool first = true;; first = false) {
      bool escaped = false;
      TRY(name, next_key_view(r, pending.name, escaped));
      if (!name) break;
      TRY_VOID(r.map_colon());
      const JsonShapeMember* wanted = nullptr;
      // The loop does not stop at a match, so if the shape lists a name twice, the last entry
      // wins.
      for (const JsonShapeMember& m : shape->members)
        if (m.name == *name) wanted = &m;
      JsonValue* target = nullptr;
      // Wanted members are kept in text order with their names copied. A name repeated in the text
      // gives repeated entries, which from_members receives.
      if (wanted) target = &kept.emplace_back(JsonMember{std::string(*name), {}}).value;
      // True only for the wanted member at level 1 when no outer echo is running. The echo is then
      // on for just this member's value.
      const bool echoed_here = !pending.echo && at == 1 && pending.echo_wanted && *name == pending.echo_name;
      if (pending.echo) {
        echo_key(pending, at, first, *name, escaped, ascending);
      } else if (echoed_here) {
        // Of a repeated member the later one stays, so its text does too.
        pending.echo = pending.echo_target;
        pending.echo->clear();
        pending.echo_broken = false;
      }
      if (target) {
        TRY_VOID(shaped(r, *target, pending, wanted->shape));
      } else {
        // A member the shape does not name is validated, and echoed if an echo is on, but not
        // built.
        TRY_VOID(check(r, pending));
      }
      if (echoed_here) pending.echo = nullptr;
    }
    TRY_VOID(r.end_map());
    if (pending.echo) {
      *pending.echo += '}';
      if (!ascending) pending.echo_broken = true;
    }
    // kept holds only the wanted members. Their order is not tracked here, so from_members always
    // takes them.
    out = JsonValue(JsonObject::from_members(std::move(kept)));
    return {};
  }

  // A string read from raw_length bytes between its quotes: without escapes
  // (same length) it holds nothing the writer would escape.
  static void echo_string(std::string& echo, std::string_view s, std::size_t raw_length) {
    // A raw length that differs means the string had escapes, so it is written through
    // write_json_string. Otherwise it has no control byte, quote or backslash and is copied
    // between quotes.
    if (raw_length != s.size()) {
      write_json_string(echo, s);
      return;
    }
    echo += '"';
    echo += s;
    echo += '"';
  }

  [[nodiscard]] static std::expected<JsonValue, JsonError> value(R& r) {
    // A fresh Pending has no echo, so this builds the value only.
    Pending pending;
    JsonValue out;
    TRY_VOID(value(r, out, pending));
    return out;
  }

  // Before each member: true with the name in out, false at '}' (not consumed).
  [[nodiscard]] static std::expected<bool, JsonError> next_key(R& r, std::string& out) {
    // Follows the same comma and first-entry rules as next_key_view, but always decodes the name
    // into out.
    bool& first = r.first_[level(r)];
    int c = peek(r);
    if (c == '}') return false;
    if (c == ',' && !first) {
      ++r.pos_;
      c = peek(r);
    } else if (c == -1) {
      return std::unexpected(peek_error(r, kEofObject));
    } else if (!first) {
      return std::unexpected(peek_error(r, kExpectedObjectCommaOrEnd));
    }
    first = false;
    if (c == '"') {
      ++r.pos_;
      TRY_VOID(string(r, out));
      return true;
    }
    if (c == '}') return std::unexpected(peek_error(r, kTrailingComma));
    if (c == -1) return std::unexpected(peek_error(r, kEofValue));
    return std::unexpected(peek_error(r, kKeyMustBeString));
  }

  [[nodiscard]] static std::expected<void, JsonError> enter(R& r) {
    // The depth is checked before the bracket is consumed, so the error names the bracket itself.
    if (--r.remaining_depth_ == 0) return std::unexpected(peek_error(r, kRecursionLimit));
    ++r.pos_;
    return {};
  }

  [[nodiscard]] static std::expected<void, JsonError> skip(R& r) {
    const int c = peek(r);
    switch (c) {
      case -1: return std::unexpected(peek_error(r, kEofValue));
      // Each keyword's first letter is consumed before ident() matches the rest.
      case 'n': ++r.pos_; return ident(r, "ull");
      case 't': ++r.pos_; return ident(r, "rue");
      case 'f': ++r.pos_; return ident(r, "alse");
      case '"': ++r.pos_; return ignore_string(r);
      case '[': {
        // Skipping keeps its own comma loop and leaves first_ alone. For example, "[1,]" continues
        // after the comma, and the next skip() finds ']' and reports "expected value".
        TRY_VOID(enter(r));
        int d = peek(r);
        if (d == -1) return std::unexpected(peek_error(r, kEofList));
        if (d != ']') {
          for (;;) {
            TRY_VOID(skip(r));
            d = peek(r);
            if (d == ',') {
              ++r.pos_;
              continue;
            }
            if (d == ']') break;
            return std::unexpected(peek_error(r, d == -1 ? kEofList : kExpectedListCommaOrEnd));
          }
        }
        ++r.pos_;
        // Gives back the level taken by enter(). Failures return early without giving it back.
        ++r.remaining_depth_;
        return {};
      }
      case '{': {
        TRY_VOID(enter(r));
        int d = peek(r);
        if (d == -1) return std::unexpected(peek_error(r, kEofObject));
        if (d != '}') {
          for (;;) {
            d = peek(r);
            // Every member must start with a quoted name. EOF and any other byte are reported
            // separately.
            if (d != '"') return std::unexpected(peek_error(r, d == -1 ? kEofObject : kKeyMustBeString));
            ++r.pos_;
            TRY_VOID(ignore_string(r));
            d = peek(r);
            if (d != ':') return std::unexpected(peek_error(r, d == -1 ? kEofObject : kExpectedColon));
            ++r.pos_;
            TRY_VOID(skip(r));
            d = peek(r);
            if (d == ',') {
              ++r.pos_;
              continue;
            }
            if (d == '}') break;
            return std::unexpected(peek_error(r, d == -1 ? kEofObject : kExpectedObjectCommaOrEnd));
          }
        }
        ++r.pos_;
        ++r.remaining_depth_;
        return {};
      }
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) {
          TRY(n, number(r, false));
          (void)n;
          return {};
        }
        return std::unexpected(peek_error(r, kExpectedValue));
    }
  }
};

using A = JsonTextReaderAccess;

std::expected<void, JsonError> JsonTextReader::finish() {
  // Only blanks may follow the document.
  if (A::peek(*this) != -1) return std::unexpected(A::peek_error(*this, kTrailingCharacters));
  return {};
}

int JsonTextReader::peek_byte() { return A::peek(*this); }

std::pair<std::uint64_t, std::uint64_t> JsonTextReader::position() const { return A::position_of(*this, pos_); }

// An error that already has a position keeps it. Any other error gets the line and column of pos_,
// the byte last consumed.
JsonError JsonTextReader::position_error(JsonError e) const {
  if (!e.has_position) {
    auto [line, column] = position();
    e.has_position = true;
    e.line = line;
    e.column = column;
  }
  return e;
}

// For an error without a position, steps over a ']' that comes next, or over a ',' and the blanks
// after it, before working out the position at the new pos_.
JsonError JsonTextReader::settle_seq_error(JsonError e) {
  if (e.has_position) return e;
  const int c = A::peek(*this);
  if (c == ']') {
    ++pos_;
  } else if (c == ',') {
    ++pos_;
    A::peek(*this);
  }
  return position_error(std::move(e));
}

JsonError JsonTextReader::settle_map_error(JsonError e) {
  if (e.has_position) return e;
  // Steps over a closing '}' that comes next before the position is filled in.
  if (A::peek(*this) == '}') ++pos_;
  return position_error(std::move(e));
}

std::expected<void, JsonError> JsonTextReader::begin_seq(std::string_view expecting) {
  const int c = A::peek(*this);
  if (c == -1) return std::unexpected(A::peek_error(*this, kEofValue));
  if (c != '[') return std::unexpected(A::invalid_type(*this, expecting));
  TRY_VOID(A::enter(*this));
  // Marks the new level's first entry as not yet seen, so seq_next refuses a leading comma.
  first_[static_cast<std::size_t>(128 - remaining_depth_)] = true;
  return {};
}

std::expected<JsonTextReader::Next, JsonError> JsonTextReader::seq_next() {
  bool& first = first_[static_cast<std::size_t>(128 - remaining_depth_)];
  int c = A::peek(*this);
  // ']' ends the list and is left for end_seq() to consume.
  if (c == ']') return Next::End;
  if (c == ',' && !first) {
    ++pos_;
    c = A::peek(*this);
  } else if (c == -1) {
    return std::unexpected(A::peek_error(*this, kEofList));
  } else if (!first) {
    return std::unexpected(A::peek_error(*this, kExpectedListCommaOrEnd));
  }
  first = false;
  // For example, "[1,]" is reported here as a trailing comma. "[,1]" passes as a value, and the
  // element's own reader then meets the ','.
  if (c == ']') return std::unexpected(A::peek_error(*this, kTrailingComma));
  if (c == -1) return std::unexpected(A::peek_error(*this, kEofValue));
  return Next::Value;
}

// After seq_next() has returned End, pos_ is on ']'. That byte is consumed and the level is given
// back.
std::expected<void, JsonError> JsonTextReader::end_seq() {
  const int c = A::peek(*this);
  if (c == ']') {
    ++pos_;
    ++remaining_depth_;
    return {};
  }
  if (c == ',') {
    ++pos_;
    const int d = A::peek(*this);
    // A comma left at this point is a trailing comma if ']' follows it. Anything else after the
    // comma counts as trailing characters.
    return std::unexpected(A::peek_error(*this, d == ']' ? kTrailingComma : kTrailingCharacters));
  }
  return std::unexpected(A::peek_error(*this, c == -1 ? kEofList : kTrailingCharacters));
}

std::expected<void, JsonError> JsonTextReader::begin_map(std::string_view expecting) {
  const int c = A::peek(*this);
  if (c == -1) return std::unexpected(A::peek_error(*this, kEofValue));
  if (c != '{') return std::unexpected(A::invalid_type(*this, expecting));
  TRY_VOID(A::enter(*this));
  first_[static_cast<std::size_t>(128 - remaining_depth_)] = true;
  return {};
}

// The name is decoded into scratch_, so the view is valid only until scratch_ is next written: the
// next key, or an invalid-type message about a string.
std::expected<std::optional<std::string_view>, JsonError> JsonTextReader::map_next_key() {
  TRY(more, A::next_key(*this, scratch_));
  if (!more) return std::optional<std::string_view>();
  return std::optional<std::string_view>(scratch_);
}

std::expected<void, JsonError> JsonTextReader::map_colon() {
  const int c = A::peek(*this);
  if (c == ':') {
    ++pos_;
    return {};
  }
  // Anything other than ':' is "expected `:`", or EOF in an object when the text has ended.
  return std::unexpected(A::peek_error(*this, c == -1 ? kEofObject : kExpectedColon));
}

std::expected<void, JsonError> JsonTextReader::end_map() {
  const int c = A::peek(*this);
  if (c == '}') {
    ++pos_;
    ++remaining_depth_;
    return {};
  }
  // A ',' still in place is a trailing comma.
  if (c == ',') return std::unexpected(A::peek_error(*this, kTrailingComma));
  return std::unexpected(A::peek_error(*this, c == -1 ? kEofObject : kTrailingCharacters));
}

std::expected<std::string, JsonError> JsonTextReader::read_text() {
  const int c = A::peek(*this);
  if (c == -1) return std::unexpected(A::peek_error(*this, kEofValue));
  // A non-string value is consumed as far as its message needs and reported as an invalid type.
  // The result is decoded and UTF-8 checked.
  if (c != '"') return std::unexpected(A::invalid_type(*this, "a string"));
  ++pos_;
  std::string s;
  TRY_VOID(A::string(*this, s));
  return s;
}

std::expected<std::optional<std::string>, JsonError> JsonTextReader::read_optional_text() {
  // A byte 'n' must begin null. Any other value goes through read_text, which reports its type.
  if (A::peek(*this) == 'n') {
    ++pos_;
    TRY_VOID(A::ident(*this, "ull"));
    return std::optional<std::string>();
  }
  TRY(s, read_text());
  return std::optional<std::string>(std::move(s));
}

std::expected<std::uint32_t, JsonError> JsonTextReader::read_u32() {
  return A::integer_field<std::uint32_t>(*this, "u32");
}

std::expected<std::uint64_t, JsonError> JsonTextReader::read_u64() {
  return A::integer_field<std::uint64_t>(*this, "u64");
}

// Reads the same range as read_u64, and differs only in the label used in messages.
std::expected<std::uint64_t, JsonError> JsonTextReader::read_usize() {
  return A::integer_field<std::uint64_t>(*this, "usize");
}

std::expected<std::int64_t, JsonError> JsonTextReader::read_i64() {
  return A::integer_field<std::int64_t>(*this, "i64");
}

std::expected<double, JsonError> JsonTextReader::read_f64() {
  // Integer literals are accepted and converted to double.
  TRY(n, A::number_field(*this, "f64"));
  return number_to_f64(n);
}

std::expected<std::optional<double>, JsonError> JsonTextReader::read_optional_f64() {
  // Only a literal null gives an empty result. Anything else must read as a number.
  if (A::peek(*this) == 'n') {
    ++pos_;
    TRY_VOID(A::ident(*this, "ull"));
    return std::optional<double>();
  }
  TRY(x, read_f64());
  return std::optional<double>(x);
}

std::expected<JsonValue, JsonError> JsonTextReader::read_value() { return A::value(*this); }

std::expected<bool, JsonError> JsonTextReader::read_bool() {
  const int c = A::peek(*this);
  if (c == -1) return std::unexpected(A::peek_error(*this, kEofValue));
  if (c == 't') {
    ++pos_;
    TRY_VOID(A::ident(*this, "rue"));
    return true;
  }
  if (c == 'f') {
    ++pos_;
    TRY_VOID(A::ident(*this, "alse"));
    return false;
  }
  return std::unexpected(A::invalid_type(*this, "a boolean"));
}

std::expected<void, JsonError> JsonTextReader::skip_value() { return A::skip(*this); }

std::expected<std::vector<std::string>, JsonError> JsonTextReader::read_text_list() {
  return read_list([](JsonTextReader& r) { return r.read_text(); });
}

// Strings are inserted one by one, so duplicates collapse into one entry.
std::expected<std::set<std::string>, JsonError> JsonTextReader::read_text_set() {
  std::set<std::string> out;
  TRY_VOID(begin_seq("a sequence"));
  for (;;) {
    TRY(next, seq_next());
    if (next == Next::End) break;
    TRY(s, read_text());
    out.insert(std::move(s));
  }
  TRY_VOID(end_seq());
  return out;
}

std::expected<std::map<std::string, std::string>, JsonError> JsonTextReader::read_text_map() {
  return read_map([](JsonTextReader& r) { return r.read_text(); });
}

std::expected<std::map<std::string, double>, JsonError> JsonTextReader::read_f64_map() {
  return read_map([](JsonTextReader& r) { return r.read_f64(); });
}

std::expected<std::vector<std::optional<double>>, JsonError> JsonTextReader::read_optional_f64_list() {
  return read_list([](JsonTextReader& r) { return r.read_optional_f64(); });
}

std::expected<JsonValue, JsonError> parse_json_text(std::string_view text) {
  return read_json_document(text, [](JsonTextReader& r) { return r.read_value(); });
}

std::expected<JsonValue, JsonError> parse_json_text_with_compact_member(std::string_view text,
                                                                        std::string_view name,
                                                                        std::string& compact) {
  // compact stays empty unless the top-level value is an object with a member named name. If that
  // name is repeated, the text of the last one stays.
  compact.clear();
  JsonTextReader reader(text);
  A::Pending pending;
  pending.echo_name = name;
  pending.echo_wanted = true;
  pending.echo_target = &compact;
  JsonValue out;
  // The value is built in full while the wanted member's value is echoed into compact.
  if (auto v = A::value(reader, out, pending); !v) return std::unexpected(std::move(v.error()));
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  // Names out of order somewhere inside the member make the copied text unusable, so compact is
  // written again from the parsed member.
  if (pending.echo_broken) {
    compact.clear();
    if (const JsonValue* member = out.find(name)) write_json_compact(compact, *member);
  }
  return out;
}

std::expected<JsonValue, JsonError> parse_json_text_shaped(std::string_view text, const JsonShape& shape,
                                                           std::string_view name, std::string& compact) {
  // Follows the same echo rules as parse_json_text_with_compact_member, but builds only what the
  // shape names.
  compact.clear();
  JsonTextReader reader(text);
  A::Pending pending;
  pending.echo_name = name;
  pending.echo_wanted = true;
  pending.echo_target = &compact;
  JsonValue out;
  // The whole document is still checked, and the wanted member is echoed whatever the shape keeps.
  if (auto v = A::shaped(reader, out, pending, &shape); !v) return std::unexpected(std::move(v.error()));
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  // The writer's text needs the member whole.
  if (pending.echo_broken) return parse_json_text_with_compact_member(text, name, compact);
  return out;
}

}  // namespace marlinth
