/*
 * Reads NetCDF variables, as doubles for numeric types and as texts for string and char types,
 * from either a NetCDF-4 (HDF5) file or a classic file. Each public entry checks file.netcdf4():
 * with NetCDF-4 state it opens the dataset by path through open_nc4_dataset, without touching the
 * metadata tree, and switches on the mapped NetCDF type; otherwise the classic body is used.
 * Numeric reads choose the element type from the tag and widen to double, serially or in parallel
 * by a template flag. Text reads decode global-heap references, fixed-size padded strings, or
 * one-byte char arrays; split_char_texts cuts both NetCDF-4 and classic char arrays into texts.
 */
#include "netcdf/nc4/variables.hpp"

#include <fmt/format.h>
#include <type_traits>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "hdf5/dataset_lookup.hpp"
#include "hdf5/element.hpp"
#include "hdf5/global_heap.hpp"
#include "hdf5/parallel_read.hpp"
#include "netcdf/classic/header.hpp"
#include "netcdf/nc4/mod.hpp"

namespace netcdf {

namespace {

using detail::invalid;

// Copies a classic char variable's bytes out of the file image, one byte per char. A non-record
// variable is one run of the product of its dimension lengths starting at v.begin. A record
// variable has one slice per record at v.begin + r * stride, each n bytes long. Example: dims
// [rec, 3], stride 10, begin 100, two records gives bytes 100..102 and 110..112, six in all.
[[nodiscard]] NcResult<std::vector<std::uint8_t>> gather_classic_char_bytes(const ClassicBody& body, const NcVariable& v) {
  std::span<const std::uint8_t> file = body.bytes();
  std::vector<std::uint8_t> bytes;
  if (!v.is_record) {
    // Starts at 1, so a variable with no dimensions takes one byte.
    std::uint64_t size = 1;
    for (const auto& d : v.dimensions) {
      auto s = base::checked_mul(size, d.length);
      if (!s) return std::unexpected(overflow_error("variable element count"));
      size = *s;
    }
    auto end = base::checked_add(v.begin, size);
    if (!end) return std::unexpected(invalid(fmt::format("variable '{}' byte range exceeds platform usize", v.name)));
    // The range [begin, end) must lie inside the file image.
    if (*end > file.size())
      return std::unexpected(invalid(fmt::format("variable '{}' data extends beyond file: offset={}, size={}, file_len={}",
                                                 v.name, v.begin, size, file.size())));
    bytes.assign(file.begin() + v.begin, file.begin() + *end);
    return bytes;
  }
  // The stride covers every record variable of the root, because their record slices interleave
  // within each record.
  TRY(stride, classic_record_stride(body.root.variables));
  std::uint64_t n = 1;
  // Starts at index 1 to skip the record dimension, whose count comes from numrecs instead.
  for (std::size_t i = 1; i < v.dimensions.size(); ++i) {
    auto s = base::checked_mul(n, v.dimensions[i].length);
    if (!s) return std::unexpected(invalid(fmt::format("record variable '{}' element count exceeds platform usize", v.name)));
    n = *s;
  }
  // Fails on a numrecs times n product that overflows, before any bytes are copied.
  auto total = base::checked_mul(body.numrecs, n);
  if (!total) return std::unexpected(invalid(fmt::format("record variable '{}' element count exceeds platform usize", v.name)));
  // Records without bytes add nothing; walking a header's record count for
  // them would only spin.
  if (n == 0) return bytes;
  for (std::uint64_t r = 0; r < body.numrecs; ++r) {
    // Either the multiply or the add failing leaves offset empty and ends the read.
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
  // Rank 0 or 1 gives the whole span as one text. Otherwise the last length is the text width and
  // the others multiply to the text count. Example: lengths [2, 3, 4] gives 6 texts of 4 bytes,
  // needing 24 bytes, with text i taken from bytes [4i, 4i+4).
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
  // Checked here so that i * L in the loop below cannot overflow.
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
  // Extra bytes past count * L are ignored.
  for (std::uint64_t i = 0; i < count; ++i) texts.push_back(decode_char_string(bytes.subspan(i * L, L)));
  return texts;
}

namespace {

using detail::from_hdf5;

// Keeps the opened dataset together with its mapped type, so readers switch on the type without
// mapping it again.
struct Nc4Dataset {
  hdf5::Dataset dataset;
  NcType type;
};

// The dataset at the trimmed path and its NetCDF type; the metadata tree is
// neither built nor consulted.
[[nodiscard]] NcResult<Nc4Dataset> open_nc4_dataset(const Nc4FileState& state, std::string_view name) {
  // A name that trims to empty is reported as not found, under the name as given.
  std::string_view path = trim_path_slashes(name);
  if (path.empty()) return std::unexpected(NcError::variable_not_found(std::string(name)));
  auto dataset = hdf5::open_dataset_by_path(state.hdf5, path);
  if (!dataset) return std::unexpected(from_hdf5(std::move(dataset.error())));
  auto type = netcdf4_type_of_datatype(dataset->datatype);
  if (!type) {
    // Only the last component of the recorded path goes into the message, so "grp/temp" is
    // reported as "temp".
    std::string_view recorded = dataset->path;
    if (auto slash = recorded.rfind('/'); slash != std::string_view::npos) recorded.remove_prefix(slash + 1);
    return std::unexpected(NcError::invalid_data_while(
        fmt::format("dataset '{}' cannot be mapped to a NetCDF-4 type", recorded), std::move(type.error())));
  }
  return Nc4Dataset{std::move(*dataset), std::move(*type)};
}

// The parallel path reads straight into doubles; the serial path reads native T values and then
// widens them.
template <class T, bool Parallel>
[[nodiscard]] NcResult<TypedArray<double>> read_as_f64(const hdf5::Dataset& d, std::span<const AxisSelection> selection) {
  const hdf5::DatasetView view = d.view();
  if constexpr (Parallel) {
    auto doubles = hdf5::read_slice_f64_parallel<T>(view, selection);
    if (!doubles) return std::unexpected(from_hdf5(std::move(doubles.error())));
    return std::move(*doubles);
  }
  auto typed = hdf5::read_slice<T>(view, selection);
  if (!typed) return std::unexpected(from_hdf5(std::move(typed.error())));
  return hdf5::widen_to_f64(std::move(*typed));
}

// Files without NetCDF-4 state go to the classic reader; for NetCDF-4 the type tag picks T.
template <bool Parallel>
[[nodiscard]] NcResult<TypedArray<double>> read_slice_f64(const NcFile& file, std::string_view name,
                                            std::span<const AxisSelection> selection) {
  const Nc4FileState* state = file.netcdf4();
  if (state == nullptr) return read_classic_variable_slice_f64(file, name, selection);
  TRY(opened, open_nc4_dataset(*state, name));
  const hdf5::Dataset& d = opened.dataset;
  using Tag = NcType::Tag;
  switch (opened.type.tag) {
    case Tag::Byte: return read_as_f64<std::int8_t, Parallel>(d, selection);
    case Tag::Short: return read_as_f64<std::int16_t, Parallel>(d, selection);
    case Tag::Int: return read_as_f64<std::int32_t, Parallel>(d, selection);
    case Tag::Float: return read_as_f64<float, Parallel>(d, selection);
    case Tag::Double: return read_as_f64<double, Parallel>(d, selection);
    case Tag::UByte: return read_as_f64<std::uint8_t, Parallel>(d, selection);
    case Tag::UShort: return read_as_f64<std::uint16_t, Parallel>(d, selection);
    case Tag::UInt: return read_as_f64<std::uint32_t, Parallel>(d, selection);
    case Tag::Int64: return read_as_f64<std::int64_t, Parallel>(d, selection);
    case Tag::UInt64: return read_as_f64<std::uint64_t, Parallel>(d, selection);
    // Char, String and any other non-numeric tag cannot become doubles and fail as a type
    // mismatch.
    default: return std::unexpected(NcError::type_mismatch("numeric type", debug_netcdf_type(opened.type)));
  }
}

// One text per element from references into the global heap.
[[nodiscard]] hdf5::Result<std::vector<std::string>> read_vlen_texts(const hdf5::Dataset& d, std::span<const std::uint8_t> bytes,
                                                      std::uint64_t n, const char* what) {
  // Each element is one heap reference read from bytes; texts keep element order.
  const hdf5::Hdf5File& file = *d.file;
  const std::uint8_t o = file.size_of_offsets();
  // A reference is 4 leading bytes (skipped by the cursor below), an o-byte collection address and
  // a 4-byte object index; with 8-byte offsets that is 16 bytes.
  const std::uint64_t r = std::uint64_t{o} + 8;
  TRY(need, hdf5::checked_mul_quantity(n, r, "dataset string reference byte size"));
  if (bytes.size() < need)
    return std::unexpected(hdf5::Hdf5Error::invalid_data(
        fmt::format("dataset '{}' {} data too short: need {} bytes, have {}", d.path, what, need, bytes.size())));
  std::vector<std::string> texts;
  texts.reserve(n);
  const auto* s = d.datatype.as<hdf5::StringType>();
  for (std::uint64_t i = 0; i < n; ++i) {
    hdf5::Bytes reference = bytes.subspan(i * r, r);
    // A datatype that is not a string type is a variable-length byte sequence. A failed heap read
    // becomes an empty buffer, so that element decodes from no bytes instead of ending the read.
    if (s == nullptr) {
      auto heap = hdf5::read_vlen_heap_bytes(reference, file.storage(), o, file.size_of_lengths());
      if (!heap) heap.emplace();
      TRY(t, hdf5::decode_nul_terminated_string(*heap));
      texts.push_back(std::move(t));
      continue;
    }
    hdf5::ByteCursor c(reference, 4);
    TRY(address, c.read_sized_offset(o));
    TRY(index, c.read_le_u32());
    // A zero index or the undefined address marks a null reference, which reads as an empty text.
    if (index == 0 || address == hdf5::undefined_address(o)) {
      texts.emplace_back();
      continue;
    }
    // The whole collection is read again for every element; nothing is cached between them.
    TRY(objects, hdf5::read_global_heap_collection(file.storage(), address, file.size_of_lengths()));
    std::string text;
    for (const auto& obj : objects) {
      // Only the low 16 bits of the index are compared. When no object matches, the text stays
      // empty.
      if (obj.index == static_cast<std::uint16_t>(index & 0xFFFF)) {
        TRY(t, hdf5::decode_padded_string(obj.data, s->padding));
        text = std::move(t);
        break;
      }
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// Rejects every NetCDF type other than String before reading any bytes.
[[nodiscard]] NcResult<std::vector<std::string>> read_nc4_strings(const Nc4FileState& state, std::string_view name) {
  TRY(opened, open_nc4_dataset(state, name));
  if (opened.type.tag != NcType::Tag::String)
    return std::unexpected(NcError::type_mismatch("String", debug_netcdf_type(opened.type)));
  const hdf5::Dataset& d = opened.dataset;
  auto bytes = hdf5::read_dataset_bytes(d.view());
  if (!bytes) return std::unexpected(from_hdf5(std::move(bytes.error())));
  auto n = hdf5::dataspace_element_count(d.dataspace, "dataset element count");
  if (!n) return std::unexpected(from_hdf5(hdf5::Hdf5Error::invalid_data("dataset element count exceeds u64 capacity")));
  const auto* s = d.datatype.as<hdf5::StringType>();
  // Variable-length data, either byte sequences or strings, is stored as heap references and not
  // as inline text.
  if (s == nullptr || s->size.is_variable()) {
    auto texts = read_vlen_texts(d, *bytes, *n, s == nullptr ? "vlen byte string" : "vlen string");
    if (!texts) return std::unexpected(from_hdf5(std::move(texts.error())));
    return std::move(*texts);
  }
  const std::uint64_t size = s->size.bytes;
  // A zero string size counts as one byte per element in this length check.
  auto need = hdf5::checked_mul_quantity(*n, std::max<std::uint64_t>(size, 1), "dataset string byte size");
  if (!need) return std::unexpected(from_hdf5(std::move(need.error())));
  if (bytes->size() < *need)
    return std::unexpected(from_hdf5(hdf5::Hdf5Error::invalid_data(fmt::format(
        "dataset '{}' string data too short: need {} bytes, have {}", d.path, *need, bytes->size()))));
  // first(*n) trims to one byte per element. Example: dims [2, 5] gives 2 texts of 5 chars.
  if (size == 1) {
    // The NetCDF char type: texts along the last dimension, decoded as the
    // classic formats decode them.
    std::vector<std::uint64_t> lengths = d.dataspace.dims;
    return split_char_texts(d.path, lengths, std::span<const std::uint8_t>(*bytes).first(*n),
                            d.file->storage().len());
  }
  std::vector<std::string> texts;
  texts.reserve(*n);
  for (std::uint64_t i = 0; i < *n; ++i) {
    // Element i is the size bytes at i * size, decoded by the datatype's padding rule.
    auto t = hdf5::decode_padded_string(hdf5::Bytes(*bytes).subspan(i * size, size), s->padding);
    if (!t) return std::unexpected(from_hdf5(std::move(t.error())));
    texts.push_back(std::move(*t));
  }
  return texts;
}

}  // namespace

// Serial numeric read; the parallel entry below differs only in the template flag.
NcResult<TypedArray<double>> read_netcdf_variable_slice_f64(const NcFile& file, std::string_view name,
                                                            std::span<const AxisSelection> selection) {
  return read_slice_f64<false>(file, name, selection);
}

NcResult<TypedArray<double>> read_netcdf_variable_slice_f64_parallel(const NcFile& file, std::string_view name,
                                                                     std::span<const AxisSelection> selection) {
  return read_slice_f64<true>(file, name, selection);
}

// Any file without NetCDF-4 state is read through its classic body.
NcResult<std::vector<std::string>> read_netcdf_variable_strings(const NcFile& file, std::string_view name) {
  if (const Nc4FileState* state = file.netcdf4()) return read_nc4_strings(*state, name);
  const ClassicBody* body = file.classic();
  const NcVariable* v = nullptr;
  // Only root variables are searched, and the first exact name match wins.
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
  // The record dimension takes the record count, so dims [time, 8] with 3 records gives lengths
  // [3, 8] and 3 texts.
  if (v->is_record && !lengths.empty()) lengths[0] = body->numrecs;
  // The file size bounds how many empty texts a zero-width char dimension may produce.
  return split_char_texts(v->name, lengths, bytes, body->bytes().size());
}

}  // namespace netcdf
