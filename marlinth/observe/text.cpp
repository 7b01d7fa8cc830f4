/*
 * Implements the shared text helpers: trimming Unicode white space, reading decimal fields as
 * finite doubles, inflating gzip input, a text-to-number open-addressed table, and page hints for
 * read-only file mappings. trim_unicode_space asks white_space_length for one character at a time
 * from either end. TextTable's try_emplace and find walk the same linear probe run from the hash
 * and stop at the first empty slot; doubling before the table is half full keeps such a slot
 * there. The page helpers only advise the kernel and ignore its result.
 */
#include "marlinth/observe/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>

#include <sys/mman.h>
#include <unistd.h>

namespace marlinth::observe_detail {

namespace {

// Length of the Unicode White_Space character at the start (or end) of s, 0
// when there is none.
std::size_t white_space_length(std::string_view s, bool at_end) {
  static constexpr std::uint32_t kSpaces[] = {0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                                              0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                              0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  if (s.empty()) return 0;
  std::size_t start = 0;
  // From the end, steps back over up to three continuation bytes to a lead byte; for a three-byte
  // character ending s, start goes from size-1 to size-3.
  if (at_end) {
    start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + start);
  const std::size_t left = s.size() - start;
  std::uint32_t cp;
  std::size_t len;
  // Only one- to three-byte forms are decoded, since no White_Space character needs four; any
  // other lead byte, or too few bytes left, means no space here.
  if (p[0] < 0x80) {
    cp = p[0], len = 1;
  } else if ((p[0] & 0xE0) == 0xC0 && left >= 2) {
    cp = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu), len = 2;
  } else if ((p[0] & 0xF0) == 0xE0 && left >= 3) {
    cp = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu), len = 3;
  } else {
    return 0;
  }
  // A tail that is not exactly one whole character is left untrimmed.
  if (at_end && start + len != s.size()) return 0;
  const bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 ||
                     std::find(std::begin(kSpaces), std::end(kSpaces), cp) != std::end(kSpaces);
  return space ? len : 0;
}

}  // namespace

// An all-space string ends empty, because white_space_length returns 0 on empty input.
std::string_view trim_unicode_space(std::string_view s) {
  while (std::size_t n = white_space_length(s, false)) s.remove_prefix(n);
  while (std::size_t n = white_space_length(s, true)) s.remove_suffix(n);
  return s;
}

std::optional<double> finite_number(std::string_view f) {
  if (f.empty()) return std::nullopt;
  std::string_view body = f;
  // from_chars takes no '+', the usual text form does (once, before digits).
  if (body[0] == '+') {
    body.remove_prefix(1);
    // Only one sign is taken: "+-5" would otherwise read as -5.
    if (body.empty() || body[0] == '-' || body[0] == '+') return std::nullopt;
  }
  // Hexadecimal and "nan(...)" forms are not part of the decimal text form.
  for (char c : body) {
    if (c == '(' || c == 'x' || c == 'X' || c == 'p' || c == 'P') return std::nullopt;
  }
  double v = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // A field read only in part, such as "1.5abc", is refused.
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero, overflow as infinity; strtod says which.
    const std::string copy(body);
    v = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // Infinity words and overflow such as "1e400" end here as nullopt; underflow such as "1e-400"
  // passes as a tiny or zero value.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::expected<MaybeInflated, ScoreboardError> gunzip_if_compressed(std::string_view bytes, std::uint64_t limit,
                                                                   std::string_view too_large) {
  MaybeInflated out;
  // The text then views the caller's bytes, which must outlive it.
  if (!base::is_gzip(bytes)) {
    out.text = bytes;
    return out;
  }
  auto inflated = base::gzip_inflate(bytes, limit);
  if (!inflated) {
    // Only expansion past the limit gets the caller's message; other gzip errors pass through.
    if (inflated.error().kind == base::GzipError::Kind::TooLarge) {
      return std::unexpected(scoreboard_error_from_str(too_large));
    }
    return std::unexpected(std::move(inflated.error()));
  }
  out.inflated = std::move(*inflated);
  out.text = out.inflated.view();
  return out;
}

TextTable::TextTable(std::size_t expected) {
  // The smallest power of two, at least 16, that is at least twice expected: expected 20 gives 64.
  // A power of two lets a mask pick the slot.
  std::size_t slots = 16;
  while (slots / 2 < expected) slots *= 2;
  slots_.resize(slots);
}

std::uint64_t TextTable::hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::uint64_t TextTable::head(std::string_view text) {
  std::uint64_t h = 0;
  // Up to eight bytes, the rest zero: "KSEA" leaves four zero bytes. Only equality is used, so
  // byte order does not matter.
  if (!text.empty()) std::memcpy(&h, text.data(), std::min<std::size_t>(text.size(), sizeof h));
  return h;
}

bool TextTable::Slot::holds(std::uint64_t text_head, std::string_view text) const {
  if (head != text_head || size != text.size()) return false;
  constexpr std::size_t kHead = sizeof head;
  // Equal heads and sizes settle the first eight bytes, so only the bytes past them are read from
  // where the text lies.
  return text.size() <= kHead || std::memcmp(data + kHead, text.data() + kHead, text.size() - kHead) == 0;
}

void TextTable::rehash(std::size_t slot_count) {
  // The old slots hold distinct texts, so they go back by probing alone, with no comparison.
  std::vector<Slot> old(slot_count);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.value == kEmpty) continue;
    std::size_t at = hash(std::string_view(s.data, s.size)) & mask;
    while (slots_[at].value != kEmpty) at = (at + 1) & mask;
    slots_[at] = s;
  }
}

std::pair<std::uint32_t, bool> TextTable::try_emplace(std::string_view text, std::uint32_t value) {
  // At most half full, so every probe run is short and ends at an empty slot.
  if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
  const std::uint64_t h = head(text);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash(text) & mask;
  for (; slots_[at].value != kEmpty; at = (at + 1) & mask) {
    const Slot& s = slots_[at];
    if (s.holds(h, text)) return {s.value, false};
  }
  // Only the pointer is kept, which is why the texts must outlive the table.
  slots_[at] = Slot{h, text.data(), static_cast<std::uint32_t>(text.size()), value};
  ++count_;
  return {value, true};
}

std::optional<std::uint32_t> TextTable::find(std::string_view text) const {
  const std::uint64_t h = head(text);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash(text) & mask; slots_[at].value != kEmpty; at = (at + 1) & mask) {
    const Slot& s = slots_[at];
    if (s.holds(h, text)) return s.value;
  }
  return std::nullopt;
}

void release_mapped_pages(std::string_view mapped) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(mapped.data());
  // Begin rounds up and end down: with 4096-byte pages, begin 5000 and size 10000 give 8192 to
  // 12288, one page.
  const std::uintptr_t first = (begin + page - 1) / page * page, last = (begin + mapped.size()) / page * page;
  // Only a hint: pages kept stay readable all the same.
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void populate_mapped_pages(std::string_view mapped) {
#ifdef MADV_POPULATE_READ
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(mapped.data());
  // Rounded outward, so each touched page is covered: begin 5000 and size 10000 give 4096 to
  // 16384.
  const std::uintptr_t first = begin / page * page, last = (begin + mapped.size() + page - 1) / page * page;
  // Only a hint: a page it leaves out is faulted in when read.
  if (mapped.size() != 0) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_READ);
#else
  (void)mapped;
#endif
}

}  // namespace marlinth::observe_detail
