#pragma once
// Text helpers the observation readers share: number fields, UTF-8 checks,
// gzip input with each reader's own expansion message.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/gzip.hpp"
#include "base/utf8.hpp"
#include "marlinth/main/error.hpp"

namespace marlinth::observe_detail {

// A field in the decimal floating-point text form (optional sign, digits,
// fraction, exponent; infinity and NaN words too), read whole; nullopt when
// it does not read or is not finite.
std::optional<double> finite_number(std::string_view field);

// s without the Unicode White_Space at both ends.
std::string_view trim_unicode_space(std::string_view s);

using base::utf8_error;

// Input starting with the gzip magic is inflated (at most `limit` bytes,
// beyond which `too_large` is the error); other input is used as it is.
struct MaybeInflated {
  base::GzipBytes inflated;
  std::string_view text;
};
std::expected<MaybeInflated, ScoreboardError> gunzip_if_compressed(std::string_view bytes, std::uint64_t limit,
                                                                   std::string_view too_large);

}  // namespace marlinth::observe_detail
