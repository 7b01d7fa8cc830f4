#pragma once
// UTF-8 validation for every reader of text from files, requests and the
// command line: well-formed sequences only (no overlongs, no surrogates,
// nothing above U+10FFFF).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

using Utf8Bytes = std::span<const std::uint8_t>;

inline Utf8Bytes utf8_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Why the bytes are not UTF-8, in the words of the messages that show it
// ("invalid utf-8 sequence of 2 bytes from index 7"), or none when they are.
[[nodiscard]] std::optional<std::string> utf8_error(Utf8Bytes b);
[[nodiscard]] inline std::optional<std::string> utf8_error(std::string_view s) { return utf8_error(utf8_bytes(s)); }

[[nodiscard]] bool valid_utf8(Utf8Bytes b);
[[nodiscard]] inline bool valid_utf8(std::string_view s) { return valid_utf8(utf8_bytes(s)); }

// The bytes with each maximal invalid subsequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(Utf8Bytes b);

}  // namespace base
