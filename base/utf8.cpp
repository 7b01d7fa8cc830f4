#include "base/utf8.hpp"

#include <cstring>

namespace base {

namespace {

// One step at i: the sequence length when valid, else the length of the
// invalid prefix (0: the input ends inside the sequence).
struct Step {
  bool ok;
  std::size_t len;
};

Step step(Utf8Bytes b, std::size_t i) {
  const std::uint8_t first = b[i];
  if (first < 0x80) return {true, 1};
  std::size_t width = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    if (first == 0xE0) lo = 0xA0;
    if (first == 0xED) hi = 0x9F;  // no UTF-16 surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    if (first == 0xF0) lo = 0x90;
    if (first == 0xF4) hi = 0x8F;
  } else {
    return {false, 1};
  }
  for (std::size_t k = 1; k < width; ++k) {
    if (i + k >= b.size()) return {false, 0};
    const std::uint8_t c = b[i + k];
    const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) return {false, k};
  }
  return {true, width};
}

// Texts are mostly ASCII: skip eight such bytes at a time.
std::size_t skip_ascii(Utf8Bytes b, std::size_t i) {
  while (i + 8 <= b.size()) {
    std::uint64_t w;
    std::memcpy(&w, b.data() + i, 8);
    if ((w & 0x8080808080808080ull) != 0) break;
    i += 8;
  }
  return i;
}

}  // namespace

std::optional<std::string> utf8_error(Utf8Bytes b) {
  std::size_t i = 0;
  while ((i = skip_ascii(b, i)) < b.size()) {
    const Step s = step(b, i);
    if (!s.ok) {
      if (s.len == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(s.len) + " bytes from index " + std::to_string(i);
    }
    i += s.len;
  }
  return std::nullopt;
}

bool valid_utf8(Utf8Bytes b) {
  std::size_t i = 0;
  while ((i = skip_ascii(b, i)) < b.size()) {
    const Step s = step(b, i);
    if (!s.ok) return false;
    i += s.len;
  }
  return true;
}

std::string utf8_lossy(Utf8Bytes b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    const Step s = step(b, i);
    if (s.ok) {
      out.append(reinterpret_cast<const char*>(b.data() + i), s.len);
      i += s.len;
    } else {
      out += "\xEF\xBF\xBD";
      i += s.len == 0 ? b.size() - i : s.len;
    }
  }
  return out;
}

}  // namespace base
