/*
 * Builds message strings by appending each piece with the overload that fits its type, through a
 * fold expression in text.
 */
#pragma once
// Message texts built from pieces: integers in decimal, text as is.
#include <string>
#include <string_view>
#include <type_traits>

namespace grib::detail {

inline void append_piece(std::string& out, std::string_view s) { out += s; }
inline void append_piece(std::string& out, const char* s) { out += s; }
inline void append_piece(std::string& out, const std::string& s) { out += s; }
// Bools print as words and are not promoted to the integer template.
inline void append_piece(std::string& out, bool b) { out += b ? "true" : "false"; }
template <class T>
  requires std::is_integral_v<T>
void append_piece(std::string& out, T v) {
  // One-byte integers would print as characters, so they are widened to a number first. An int8_t
  // of -1 goes through unsigned char and prints "255".
  if constexpr (sizeof(T) == 1) {
    out += std::to_string(static_cast<unsigned>(static_cast<std::make_unsigned_t<T>>(v)));
  } else {
    out += std::to_string(v);
  }
}

template <class... Pieces>
std::string text(const Pieces&... pieces) {
  std::string out;
  (append_piece(out, pieces), ...);
  return out;
}

}  // namespace grib::detail
