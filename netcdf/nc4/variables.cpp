#include "netcdf/nc4/variables.hpp"

#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "netcdf/classic/header.hpp"

namespace netcdf {

namespace {

NcError invalid(std::string m) { return NcError::invalid_data(std::move(m)); }

NcResult<std::vector<std::uint8_t>> gather_classic_char_bytes(const ClassicBody& body, const NcVariable& v) {
  std::span<const std::uint8_t> file = body.bytes();
  std::vector<std::uint8_t> bytes;
  if (!v.is_record) {
    std::uint64_t size = 1;
    for (const auto& d : v.dimensions) {
      auto s = base::checked_mul(size, d.length);
      if (!s) return std::unexpected(overflow_error("variable element count"));
      size = *s;
    }
    auto end = base::checked_add(v.begin, size);
    if (!end) return std::unexpected(invalid(fmt::format("variable '{}' byte range exceeds platform usize", v.name)));
    if (*end > file.size())
      return std::unexpected(invalid(fmt::format("variable '{}' data extends beyond file: offset={}, size={}, file_len={}",
                                                 v.name, v.begin, size, file.size())));
    bytes.assign(file.begin() + v.begin, file.begin() + *end);
    return bytes;
  }
  TRY(stride, classic_record_stride(body.root.variables));
  std::uint64_t n = 1;
  for (std::size_t i = 1; i < v.dimensions.size(); ++i) {
    auto s = base::checked_mul(n, v.dimensions[i].length);
    if (!s) return std::unexpected(invalid(fmt::format("record variable '{}' element count exceeds platform usize", v.name)));
    n = *s;
  }
  auto total = base::checked_mul(body.numrecs, n);
  if (!total) return std::unexpected(invalid(fmt::format("record variable '{}' element count exceeds platform usize", v.name)));
  // Records without bytes add nothing; walking a header's record count for
  // them would only spin.
  if (n == 0) return bytes;
  for (std::uint64_t r = 0; r < body.numrecs; ++r) {
    auto offset = base::checked_mul(r, stride);
    if (offset) offset = base::checked_add(*offset, v.begin);
    if (!offset)
      return std::unexpected(invalid(fmt::format("record variable '{}' byte offset exceeds platform usize", v.name)));
    auto end = base::checked_add(*offset, n);
    if (!end)
      return std::unexpected(invalid(fmt::format("record variable '{}' record range exceeds platform usize", v.name)));
    if (*end > file.size())
      return std::unexpected(invalid(fmt::format("record {} for variable '{}' extends beyond file", r, v.name)));
    bytes.insert(bytes.end(), file.begin() + *offset, file.begin() + *end);
  }
  return bytes;
}

}  // namespace

// Texts of a char array, by the rank and dimension lengths of the variable.
NcResult<std::vector<std::string>> split_char_texts(std::string_view name, std::span<const std::uint64_t> lengths,
                                                    std::span<const std::uint8_t> bytes, std::uint64_t file_length) {
  std::vector<std::string> texts;
  if (lengths.size() < 2) {
    texts.push_back(decode_char_string(bytes));
    return texts;
  }
  std::uint64_t L = lengths.back();
  std::uint64_t count = 1;
  for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
    auto c = base::checked_mul(count, lengths[i]);
    if (!c) return std::unexpected(overflow_error("char string count"));
    count = *c;
  }
  auto need = base::checked_mul(count, L);
  if (!need) return std::unexpected(invalid("char string byte count exceeds platform usize"));
  if (bytes.size() < *need)
    return std::unexpected(invalid(
        fmt::format("char variable '{}' data too short: need {} bytes, have {}", name, *need, bytes.size())));
  if (L == 0) {
    // Empty texts cost memory but no bytes: their count answers to the file.
    if (count > file_length)
      return std::unexpected(invalid(fmt::format(
          "char variable '{}' has {} empty strings, more than a file of {} bytes can describe", name, count, file_length)));
    texts.assign(count, std::string());
    return texts;
  }
  texts.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) texts.push_back(decode_char_string(bytes.subspan(i * L, L)));
  return texts;
}

NcResult<TypedArray<double>> read_netcdf_variable_slice_f64(const NcFile& file, std::string_view name,
                                                            std::span<const AxisSelection> selection) {
  if (file.classic() == nullptr) return std::unexpected(NcError::plain(NcError::Kind::Nc4NotEnabled));
  return read_classic_variable_slice_f64(file, name, selection);
}

NcResult<TypedArray<double>> read_netcdf_variable_slice_f64_parallel(const NcFile& file, std::string_view name,
                                                                     std::span<const AxisSelection> selection) {
  if (file.classic() == nullptr) return std::unexpected(NcError::plain(NcError::Kind::Nc4NotEnabled));
  return read_classic_variable_slice_f64(file, name, selection);
}

NcResult<std::vector<std::string>> read_netcdf_variable_strings(const NcFile& file, std::string_view name) {
  const ClassicBody* body = file.classic();
  if (body == nullptr) return std::unexpected(NcError::plain(NcError::Kind::Nc4NotEnabled));
  const NcVariable* v = nullptr;
  for (const auto& candidate : body->root.variables) {
    if (candidate.name == name) {
      v = &candidate;
      break;
    }
  }
  if (v == nullptr) return std::unexpected(NcError::variable_not_found(std::string(name)));
  if (!netcdf_types_equal(v->dtype, NcType::Tag::Char))
    return std::unexpected(NcError::type_mismatch("Char", debug_netcdf_type(v->dtype)));
  TRY(bytes, gather_classic_char_bytes(*body, *v));
  std::vector<std::uint64_t> lengths;
  for (const auto& d : v->dimensions) lengths.push_back(d.length);
  if (v->is_record && !lengths.empty()) lengths[0] = body->numrecs;
  return split_char_texts(v->name, lengths, bytes, body->bytes().size());
}

}  // namespace netcdf
