/*
 * Parses the header of a classic-format netCDF file from a byte span into a ClassicHeader, for the
 * Classic, 64-bit-offset and Data64 variants given by NcFormat. HeaderCursor walks the bytes
 * big-endian from offset 4, picking 4- or 8-byte widths for counts and offsets by format. Every
 * read is bounds-checked, so short input yields an invalid_data error naming the offset. The
 * parser reads numrecs, then the dimension list, the global attributes and the variable list; each
 * list opens with its tag or an absent marker, then a count. Variables copy their dimensions under
 * a byte budget, and unlimited dimensions get numrecs as their length at the end.
 */
#include "netcdf/classic/header.hpp"

#include <cstring>
#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace netcdf {

// Invalid bytes are handled by base::utf8_lossy, and only trailing NULs are stripped; for example,
// "ab\0c\0\0" becomes "ab\0c".
std::string decode_char_string(std::span<const std::uint8_t> bytes) {
  std::string out = base::utf8_lossy(bytes);
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

namespace {

// An absent tag is followed by a count that is read and ignored.
constexpr std::uint32_t kAbsent = 0, kDimensionTag = 10, kVariableTag = 11, kAttributeTag = 12;

class HeaderCursor {
 public:
  // Counts are 8 bytes only for Data64, while offsets are 8 bytes for every format except Classic.
  HeaderCursor(std::span<const std::uint8_t> bytes, NcFormat format)
      : bytes_(bytes), wide_counts_(format == NcFormat::Data64), wide_offsets_(format != NcFormat::Classic) {}

  std::uint64_t position() const { return pos_; }
  // Returns 0 at or past the end, so the subtraction never wraps.
  std::uint64_t left_at(std::uint64_t at) const { return at >= bytes_.size() ? 0 : bytes_.size() - at; }

  // On failure pos_ is unchanged. For example, at position 10 of 12 bytes, take(4) reports "need 4
  // bytes, have 2".
  [[nodiscard]] NcResult<std::span<const std::uint8_t>> take(std::uint64_t n) {
    std::uint64_t have = left_at(pos_);
    if (n > have)
      return std::unexpected(NcError::invalid_data(
          fmt::format("unexpected end of header at offset {}: need {} bytes, have {}", pos_, n, have)));
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

  // Big-endian assembly; for example, bytes 00 00 01 02 give 258. Widths are at most 8, so no bits
  // are lost.
  [[nodiscard]] NcResult<std::uint64_t> read_be(unsigned width) {
    TRY(s, take(width));
    std::uint64_t v = 0;
    for (auto b : s) v = (v << 8) | b;
    return v;
  }
  [[nodiscard]] NcResult<std::uint64_t> read_header_u16() { return read_be(2); }
  [[nodiscard]] NcResult<std::uint64_t> read_header_u32() { return read_be(4); }
  [[nodiscard]] NcResult<std::uint64_t> read_header_u64() { return read_be(8); }
  [[nodiscard]] NcResult<std::uint64_t> read_header_count() { return read_be(wide_counts_ ? 8 : 4); }
  [[nodiscard]] NcResult<std::uint64_t> read_header_offset() { return read_be(wide_offsets_ ? 8 : 4); }

  [[nodiscard]] NcResult<void> skip_header_bytes(std::uint64_t n) {
    TRY(s, take(n));
    (void)s;
    return {};
  }

  // A name is a count, the bytes, then padding to a multiple of 4; a 5-byte name skips 3. The
  // padding is consumed before the UTF-8 check, so a rejected name leaves the cursor past it.
  [[nodiscard]] NcResult<std::string> read_header_name() {
    TRY(n, read_header_count());
    TRY(s, take(n));
    if (n % 4 != 0) TRY_VOID(skip_header_bytes(4 - n % 4));
    if (auto fault = base::utf8_error(s)) return std::unexpected(NcError::invalid_data("invalid UTF-8 name: " + *fault));
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
  }

  // m elements of `width` bytes, each checked on its own: the failure names
  // the first element that runs short, found without walking the count.
  [[nodiscard]] NcResult<std::span<const std::uint8_t>> take_elements(std::uint64_t m, unsigned width) {
    // For example, with 10 bytes left, width 4 and m 5, fit is 2, and the error points at pos + 8,
    // needing 4 with 2 left. Because m ≤ fit, m·width cannot overflow.
    std::uint64_t have = left_at(pos_);
    std::uint64_t fit = have / width;
    if (m > fit) {
      std::uint64_t at = pos_ + fit * width;
      return std::unexpected(NcError::invalid_data(fmt::format(
          "unexpected end of header at offset {}: need {} bytes, have {}", at, width, left_at(at))));
    }
    return take(m * width);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  // Reading begins at offset 4; the first four bytes are not read by this cursor.
  std::uint64_t pos_ = 4;
  bool wide_counts_;
  bool wide_offsets_;
};

std::string tag_message(const char* name, std::uint32_t want, std::uint64_t got) {
  return fmt::format("expected {} tag (0x{:08X}), got 0x{:08X}", name, want, got);
}

// Codes 1 to 11 map in order onto the Tag enumerators starting from 0, so this depends on the
// enumerator order of NcType::Tag.
[[nodiscard]] NcResult<NcType::Tag> type_of_code(std::uint64_t code) {
  if (code < 1 || code > 11) return std::unexpected(NcError::invalid_data(fmt::format("unknown NC type code {}", code)));
  return static_cast<NcType::Tag>(code - 1);
}

// Assembles each element big-endian into U, then copies the bits into a floating type or converts
// to an integer. s must hold whole elements, as take_elements guarantees.
template <class T, class U>
std::vector<T> decode_wide(std::span<const std::uint8_t> s, unsigned width) {
  std::vector<T> out;
  out.reserve(s.size() / width);
  for (std::size_t i = 0; i < s.size(); i += width) {
    U v = 0;
    for (unsigned k = 0; k < width; ++k) v = static_cast<U>((v << 8) | s[i + k]);
    if constexpr (std::is_floating_point_v<T>) {
      T f;
      std::memcpy(&f, &v, sizeof f);
      out.push_back(f);
    } else {
      out.push_back(static_cast<T>(v));
    }
  }
  return out;
}

// One-byte types pad to 4 with (4 − m%4)%4 bytes, so m 5 skips 3. Two-byte types pad 2 bytes when
// m is odd. Four- and eight-byte types need no padding.
[[nodiscard]] NcResult<NcAttributeValue> parse_values(HeaderCursor& c, NcType::Tag tag, std::uint64_t m) {
  using T = NcType::Tag;
  switch (tag) {
    case T::Byte:
    case T::UByte:
    case T::Char: {
      TRY(s, c.take(m));
      TRY_VOID(c.skip_header_bytes((4 - m % 4) % 4));
      if (tag == T::Char) return NcAttributeValue(std::in_place_index<1>, decode_char_string(s));
      if (tag == T::Byte)
        return NcAttributeValue(std::in_place_index<0>, std::vector<std::int8_t>(s.begin(), s.end()));
      return NcAttributeValue(std::in_place_index<6>, std::vector<std::uint8_t>(s.begin(), s.end()));
    }
    case T::Short:
    case T::UShort: {
      TRY(s, c.take_elements(m, 2));
      TRY_VOID(c.skip_header_bytes(m % 2 == 0 ? 0 : 2));
      if (tag == T::Short) return NcAttributeValue(decode_wide<std::int16_t, std::uint16_t>(s, 2));
      return NcAttributeValue(decode_wide<std::uint16_t, std::uint16_t>(s, 2));
    }
    case T::Int: { TRY(s, c.take_elements(m, 4)); return NcAttributeValue(decode_wide<std::int32_t, std::uint32_t>(s, 4)); }
    case T::UInt: { TRY(s, c.take_elements(m, 4)); return NcAttributeValue(decode_wide<std::uint32_t, std::uint32_t>(s, 4)); }
    case T::Float: { TRY(s, c.take_elements(m, 4)); return NcAttributeValue(decode_wide<float, std::uint32_t>(s, 4)); }
    case T::Double: { TRY(s, c.take_elements(m, 8)); return NcAttributeValue(decode_wide<double, std::uint64_t>(s, 8)); }
    case T::Int64: { TRY(s, c.take_elements(m, 8)); return NcAttributeValue(decode_wide<std::int64_t, std::uint64_t>(s, 8)); }
    // Every tag not listed above is read as 8-byte unsigned values.
    default: { TRY(s, c.take_elements(m, 8)); return NcAttributeValue(decode_wide<std::uint64_t, std::uint64_t>(s, 8)); }
  }
}

// An absent tag is followed by a count that is read and ignored, giving an empty list.
[[nodiscard]] NcResult<std::vector<NcAttribute>> parse_attribute_list(HeaderCursor& c) {
  TRY(tag, c.read_header_u32());
  std::vector<NcAttribute> out;
  if (tag == kAbsent) {
    TRY(ignored, c.read_header_count());
    (void)ignored;
    return out;
  }
  if (tag != kAttributeTag) return std::unexpected(NcError::invalid_data(tag_message("NC_ATTRIBUTE", kAttributeTag, tag)));
  TRY(count, c.read_header_count());
  // Never reserved from the count: each entry must first be found in the bytes.
  for (std::uint64_t i = 0; i < count; ++i) {
    // Fields come in the order name, type code, count, values. The code is validated only after
    // the count has been read.
    TRY(name, c.read_header_name());
    TRY(code, c.read_header_u32());
    TRY(m, c.read_header_count());
    TRY(type, type_of_code(code));
    TRY(value, parse_values(c, type, m));
    out.push_back(NcAttribute{std::move(name), std::move(value)});
  }
  return out;
}

}  // namespace

// The first four bytes must exist even though the cursor never reads them.
NcResult<ClassicHeader> parse_classic_netcdf_header(std::span<const std::uint8_t> bytes, NcFormat format) {
  if (bytes.size() < 4)
    return std::unexpected(NcError::invalid_data(
        fmt::format("unexpected end of header at offset 0: need 4 bytes, have {}", bytes.size())));
  HeaderCursor c(bytes, format);
  ClassicHeader h;
  TRY(numrecs, c.read_header_count());
  // In the non-Data64 formats a count of 0xFFFFFFFF is stored as 0.
  h.numrecs = (format != NcFormat::Data64 && numrecs == 0xFFFFFFFFu) ? 0 : numrecs;

  TRY(dim_tag, c.read_header_u32());
  if (dim_tag == kDimensionTag) {
    TRY(count, c.read_header_count());
    for (std::uint64_t i = 0; i < count; ++i) {
      TRY(name, c.read_header_name());
      TRY(length, c.read_header_count());
      // A zero length marks the unlimited dimension; its real length is set from numrecs at the
      // end.
      h.dimensions.push_back(NcDimension{std::move(name), length, length == 0});
    }
  } else if (dim_tag == kAbsent) {
    TRY(ignored, c.read_header_count());
    (void)ignored;
  } else {
    return std::unexpected(NcError::invalid_data(tag_message("NC_DIMENSION", kDimensionTag, dim_tag)));
  }

  TRY(globals, parse_attribute_list(c));
  h.attributes = std::move(globals);

  TRY(var_tag, c.read_header_u32());
  if (var_tag == kVariableTag) {
    // Each dimension reference copies the dimension's name into the
    // variable, so a header can name one long dimension again and again.
    // A reference costs at least 4 header bytes and netCDF-C names hold at
    // most 256, so 64 bytes of copies a file byte (and a MiB besides)
    // admits every file it writes; beyond that the header is refused.
    const auto scaled = base::checked_mul(std::uint64_t{bytes.size()}, std::uint64_t{64});
    // For a 1000-byte file the budget is 64000 + 1048576 = 1112576 bytes. If the product
    // overflows, no budget is applied.
    const std::uint64_t name_budget = scaled ? *scaled + (std::uint64_t{1} << 20) : ~std::uint64_t{0};
    std::uint64_t name_copies = 0;
    TRY(count, c.read_header_count());
    for (std::uint64_t i = 0; i < count; ++i) {
      NcVariable v;
      TRY(name, c.read_header_name());
      v.name = std::move(name);
      TRY(rank, c.read_header_count());
      for (std::uint64_t k = 0; k < rank; ++k) {
        TRY(id, c.read_header_count());
        if (id >= h.dimensions.size())
          return std::unexpected(NcError::invalid_data(
              fmt::format("variable '{}' references dimension index {} but only {} dimensions exist", v.name, id,
                          h.dimensions.size())));
        name_copies += h.dimensions[id].name.size();  // each under the file size: cannot wrap
        if (name_copies > name_budget)
          return std::unexpected(NcError::invalid_data(fmt::format(
              "variable '{}' brings the dimension names copied into variables past {} bytes, the most a file of {} "
              "bytes may need",
              v.name, name_budget, bytes.size())));
        // Each dimension is copied here, so its unlimited length is still unset in the copy.
        v.dimensions.push_back(h.dimensions[id]);
        // Any unlimited dimension makes the variable a record variable, which decides whether
        // vsize becomes record_size or data_size.
        if (h.dimensions[id].is_unlimited) v.is_record = true;
      }
      TRY(attributes, parse_attribute_list(c));
      v.attributes = std::move(attributes);
      TRY(code, c.read_header_u32());
      TRY(type, type_of_code(code));
      v.dtype = type;
      TRY(vsize, c.read_header_count());
      TRY(begin, c.read_header_offset());
      v.begin = begin;
      if (v.is_record) v.record_size = vsize; else v.data_size = vsize;
      h.variables.push_back(std::move(v));
    }
  } else if (var_tag == kAbsent) {
    TRY(ignored, c.read_header_count());
    (void)ignored;
  } else {
    return std::unexpected(NcError::invalid_data(tag_message("NC_VARIABLE", kVariableTag, var_tag)));
  }

  // The variables hold copies of the dimensions, so both the dimension list and every copy must be
  // updated.
  for (auto& d : h.dimensions)
    if (d.is_unlimited) d.length = h.numrecs;
  for (auto& v : h.variables)
    for (auto& d : v.dimensions)
      if (d.is_unlimited) d.length = h.numrecs;
  return h;
}

}  // namespace netcdf
