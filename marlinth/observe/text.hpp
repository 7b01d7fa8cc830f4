#pragma once
// Text helpers the observation readers share: number fields, UTF-8 checks,
// gzip input with each reader's own expansion message.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
[[nodiscard]] std::expected<MaybeInflated, ScoreboardError> gunzip_if_compressed(std::string_view bytes, std::uint64_t limit,
                                                                   std::string_view too_large);

// Lets the pages wholly inside `mapped`, a read-only file mapping, go from
// the process: they are read again from the file when touched. Read once,
// a large input then never needs to be resident whole.
void release_mapped_pages(std::string_view mapped);
// Maps the pages of `mapped`, a read-only file mapping, in one call ahead of
// a pass over them, instead of a fault every few pages.
void populate_mapped_pages(std::string_view mapped);

// Texts to small numbers in one open-addressed table: a lookup probes packed
// slots instead of walking nodes. A slot holds the first eight bytes of its
// text, so that a short text (a station id) is compared without reading it
// where it lies. The texts must outlive the table; numbers stay below
// UINT32_MAX.
class TextTable {
 public:
  explicit TextTable(std::size_t expected = 0);
  // The number held for `text`, or `value` newly held for it (then true).
  std::pair<std::uint32_t, bool> try_emplace(std::string_view text, std::uint32_t value);
  std::optional<std::uint32_t> find(std::string_view text) const;
  std::size_t size() const { return count_; }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::uint64_t head = 0;  // the text's first bytes, zero after its end
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t value = kEmpty;
    bool holds(std::uint64_t text_head, std::string_view text) const;
  };
  static std::uint64_t hash(std::string_view text);
  static std::uint64_t head(std::string_view text);
  void rehash(std::size_t slot_count);
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace marlinth::observe_detail
