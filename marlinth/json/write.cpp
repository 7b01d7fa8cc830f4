// Writers: float format, string escapes, compact and indented layouts.
#include <charconv>
#include <cmath>
#include <cstring>

#include "marlinth/json/json.hpp"

namespace marlinth {

namespace {

// 0: written unchanged; otherwise the escape's second character ('u' for \u00XX).
constexpr std::array<char, 256> make_escape_table() {
  // Bytes 0x00 to 0x1F first get 'u', then the five with short escapes are overwritten. Bytes 0x7F
  // and above stay 0, so UTF-8 text passes through unchanged.
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr auto kEscape = make_escape_table();

// The text is laid out in a local buffer and appended once: documents hold
// millions of numbers, and each append to the string checks its room.
void append_f64_finite(std::string& out, double x) {
  // Zero keeps its sign, and the ".0" suffix keeps it written as a float.
  if (x == 0) {
    out += std::signbit(x) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits, nearest when several are shortest.
  char sci[32];
  // Scientific format without a precision gives the shortest round-trip digits, e.g. 1234.5
  // becomes "1.2345e+03".
  const char* const sci_end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  const char* p = sci;
  char text[48];
  char* t = text;
  if (*p == '-') *t++ = *p++;
  // The significant digits are gathered without the point: "1.2345e+03" gives digits "12345", n =
  // 5.
  char digits[20];
  int n = 0;
  digits[n++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') digits[n++] = *p++;
  }
  // to_chars always writes a sign after 'e', so it is skipped after recording whether it is '-'.
  ++p;  // 'e'
  const bool neg_exp = *p == '-';
  ++p;  // sign
  int e = 0;
  for (; p < sci_end; ++p) e = e * 10 + (*p - '0');
  if (neg_exp) e = -e;
  auto put = [&t](const char* from, int count) {
    std::memcpy(t, from, static_cast<std::size_t>(count));
    t += count;
  };
  auto put_zeros = [&t](int count) {
    std::memset(t, '0', static_cast<std::size_t>(count));
    t += count;
  };
  // Exponents from -5 to 15 are written in plain decimal. With e >= n-1 the number is whole, so
  // 1200 (digits "12", e = 3) becomes "1200.0". 1234.5 (e = 3) splits its digits around the point
  // as "1234.5". 0.00123 (digits "123", e = -3) becomes "0.00123".
  if (e >= -5 && e <= 15) {
    if (e >= n - 1) {
      put(digits, n);
      put_zeros(e - n + 1);
      put(".0", 2);
    } else if (e >= 0) {
      put(digits, e + 1);
      *t++ = '.';
      put(digits + e + 1, n - e - 1);
    } else {
      put("0.", 2);
      put_zeros(-e - 1);
      put(digits, n);
    }
  } else {
    *t++ = digits[0];
    if (n > 1) {
      *t++ = '.';
      put(digits + 1, n - 1);
    }
    *t++ = 'e';
    *t++ = neg_exp ? '-' : '+';
    t = std::to_chars(t, text + sizeof text, neg_exp ? -e : e).ptr;
  }
  out.append(text, t);
}

// Writes with no whitespace; object members come out in their stored order, sorted by name.
void write_compact(std::string& out, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: out += "null"; return;
    case JsonValue::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case JsonValue::Kind::U64: write_json_u64(out, v.as_u64()); return;
    case JsonValue::Kind::I64: write_json_i64(out, v.as_i64()); return;
    case JsonValue::Kind::F64: write_json_f64(out, v.as_f64()); return;
    case JsonValue::Kind::String: write_json_string(out, v.as_string()); return;
    case JsonValue::Kind::Array: {
      out += '[';
      bool first = true;
      for (const JsonValue& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_compact(out, e);
      }
      out += ']';
      return;
    }
    case JsonValue::Kind::Object: {
      out += '{';
      bool first = true;
      for (const JsonMember& m : v.as_object()) {
        if (!first) out += ',';
        first = false;
        write_json_string(out, m.name);
        out += ':';
        write_compact(out, m.value);
      }
      out += '}';
      return;
    }
  }
}

// The caller writes the indentation before the value, so a nested value starts on the current line
// and only its children and closing bracket are indented. Each level adds two spaces, empty
// containers stay "[]" and "{}", and no newline follows the last bracket.
void write_indented(std::string& out, const JsonValue& v, std::size_t indent) {
  switch (v.kind()) {
    case JsonValue::Kind::Array: {
      const JsonArray& a = v.as_array();
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < a.size(); ++i) {
        out.append(indent + 2, ' ');
        write_indented(out, a[i], indent + 2);
        out += i + 1 < a.size() ? ",\n" : "\n";
      }
      out.append(indent, ' ');
      out += ']';
      return;
    }
    case JsonValue::Kind::Object: {
      const JsonObject& o = v.as_object();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      std::size_t i = 0;
      for (const JsonMember& m : o) {
        out.append(indent + 2, ' ');
        write_json_string(out, m.name);
        out += ": ";
        write_indented(out, m.value, indent + 2);
        out += ++i < o.size() ? ",\n" : "\n";
      }
      out.append(indent, ' ');
      out += '}';
      return;
    }
    // Scalars have no layout of their own, so they share the compact form.
    default: write_compact(out, v); return;
  }
}

}  // namespace

void write_json_f64(std::string& out, double x) {
  // NaN and infinities are written as null.
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  append_f64_finite(out, x);
}

std::string format_json_f64(double x) {
  std::string s;
  write_json_f64(s, x);
  return s;
}

void write_json_u64(std::string& out, std::uint64_t n) {
  // Twenty-four bytes hold any 64-bit integer with its sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void write_json_i64(std::string& out, std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void write_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p < end; ++p) {
    const char esc = kEscape[static_cast<unsigned char>(*p)];
    if (esc == 0) continue;
    out.append(run, p);
    if (esc == 'u') {
      const auto c = static_cast<unsigned char>(*p);
      // The high and low nibbles select lowercase hex digits after a fixed "00".
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, 6);
    } else {
      out += '\\';
      out += esc;
    }
    run = p + 1;
  }
  out.append(run, end);
  out += '"';
}

void write_json_optional_string(std::string& out, const std::optional<std::string>& s) {
  if (s)
    write_json_string(out, *s);
  else
    out += "null";
}

void write_json_optional_f64(std::string& out, std::optional<double> x) {
  if (x)
    write_json_f64(out, *x);
  else
    out += "null";
}

void write_json_string_list(std::string& out, std::span<const std::string> list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_json_string(out, list[i]);
  }
  out += ']';
}

// Elements come out in the set's ascending order.
void write_json_string_set(std::string& out, const std::set<std::string>& set) {
  out += '[';
  bool first = true;
  for (const std::string& s : set) {
    if (!first) out += ',';
    first = false;
    write_json_string(out, s);
  }
  out += ']';
}

void write_json_string_map(std::string& out, const std::map<std::string, std::string>& map) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    // write_json_key writes the comma before every key except the first.
    write_json_key(out, k, first);
    first = false;
    write_json_string(out, v);
  }
  out += '}';
}

void write_json_f64_map(std::string& out, const std::map<std::string, double>& map) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    write_json_key(out, k, first);
    first = false;
    write_json_f64(out, v);
  }
  out += '}';
}

void write_json_key(std::string& out, std::string_view name, bool first) {
  if (!first) out += ',';
  write_json_string(out, name);
  out += ':';
}

// Appends to out, while to_json_compact returns a new string.
void write_json_compact(std::string& out, const JsonValue& value) { write_compact(out, value); }

std::string to_json_compact(const JsonValue& value) {
  std::string s;
  write_compact(s, value);
  return s;
}

void write_json_indented(std::string& out, const JsonValue& value) { write_indented(out, value, 0); }

std::string to_json_indented(const JsonValue& value) {
  std::string s;
  write_indented(s, value, 0);
  return s;
}

}  // namespace marlinth
