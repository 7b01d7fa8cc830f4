#include "marlinth/observe/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace marlinth::observe_detail {

std::optional<double> finite_number(std::string_view f) {
  if (f.empty()) return std::nullopt;
  std::string_view body = f;
  // from_chars takes no '+', the usual text form does (once, before digits).
  if (body[0] == '+') {
    body.remove_prefix(1);
    if (body.empty() || body[0] == '-' || body[0] == '+') return std::nullopt;
  }
  // Hexadecimal and "nan(...)" forms are not part of the decimal text form.
  for (char c : body) {
    if (c == '(' || c == 'x' || c == 'X' || c == 'p' || c == 'P') return std::nullopt;
  }
  double v = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero, overflow as infinity; strtod says which.
    const std::string copy(body);
    v = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::string> utf8_error(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    std::size_t k = 1;
    for (; k < len; ++k) {
      if (i + k >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const unsigned char t = p[i + k];
      const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (t < min || t > max) {
        return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
      }
    }
    i += len;
  }
  return std::nullopt;
}

std::expected<MaybeInflated, ScoreboardError> gunzip_if_compressed(std::string_view bytes, std::uint64_t limit,
                                                                   std::string_view too_large) {
  MaybeInflated out;
  if (!base::is_gzip(bytes)) {
    out.text = bytes;
    return out;
  }
  auto inflated = base::gzip_inflate(bytes, limit);
  if (!inflated) {
    if (inflated.error().kind == base::GzipError::Kind::TooLarge) {
      return std::unexpected(scoreboard_error_from_str(too_large));
    }
    return std::unexpected(scoreboard_error_from_string(inflated.error().display()));
  }
  out.inflated = std::move(*inflated);
  out.text = out.inflated.view();
  return out;
}

}  // namespace marlinth::observe_detail
