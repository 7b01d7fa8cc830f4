/*
 * Decodes dataspace messages of versions 1 and 2 into a kind, rank, dimensions and optional
 * maximum dimensions, and counts their elements. Version 1 stores rank and flags, skips five
 * bytes, and infers Scalar from rank 0 and Simple otherwise. Version 2 stores the kind explicitly
 * as 0, 1 or 2. Both then read rank dimension lengths, and a second list of maximum dimensions
 * when flag bit 0 is set. Each message ends by moving the cursor to its declared end.
 */
#include "hdf5/messages/dataspace.hpp"

#include "base/try.hpp"
#include "hdf5/messages/detail.hpp"

namespace hdf5 {

namespace {

using K = Hdf5Error::Kind;

// For the widths 2, 4 and 8, checks up front that all n values are present, so a short buffer
// fails before any reserve.
[[nodiscard]] Result<std::vector<std::uint64_t>> lengths_list(ByteCursor& c, std::uint64_t n, std::uint8_t size_of_lengths) {
  std::vector<std::uint64_t> out;
  if (size_of_lengths == 2 || size_of_lengths == 4 || size_of_lengths == 8)
    TRY_VOID(c.require(n * size_of_lengths));  // n is at most 255
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    TRY(v, c.read_sized_length(size_of_lengths));
    out.push_back(v);
  }
  return out;
}

}  // namespace

Result<std::uint64_t> dataspace_element_count(const Dataspace& d, std::string_view quantity) {
  // With no dims, Scalar counts 1 element and every other kind counts 0; otherwise the count is
  // the product of dims, failing on overflow.
  if (d.dims.empty()) return d.kind == DataspaceKind::Scalar ? 1 : 0;
  std::uint64_t n = 1;
  for (std::uint64_t x : d.dims) {
    TRY(next, checked_mul_quantity(n, x, quantity));
    n = next;
  }
  return n;
}

Result<Dataspace> decode_dataspace_message(ByteCursor& c, std::uint8_t lengths, std::uint64_t message_size) {
  const std::uint64_t start = c.position();
  TRY(version, c.read_le_u8());
  Dataspace d;
  std::uint8_t flags = 0;
  if (version == 1) {
    TRY(rank, c.read_le_u8());
    TRY(f, c.read_le_u8());
    TRY_VOID(c.skip_bytes(5));
    d.rank = rank;
    flags = f;
    d.kind = rank == 0 ? DataspaceKind::Scalar : DataspaceKind::Simple;
  } else if (version == 2) {
    TRY(rank, c.read_le_u8());
    TRY(f, c.read_le_u8());
    TRY(type, c.read_le_u8());
    d.rank = rank;
    flags = f;
    if (type > 2) return std::unexpected(Hdf5Error::invalid_data("unknown dataspace type: " + std::to_string(type)));
    d.kind = type == 0 ? DataspaceKind::Scalar : type == 1 ? DataspaceKind::Simple : DataspaceKind::Null;
  } else {
    return std::unexpected(Hdf5Error::byte(K::UnsupportedDataspaceVersion, version));
  }
  TRY(dims, lengths_list(c, d.rank, lengths));
  d.dims = std::move(dims);
  if (flags & 0x01) {
    TRY(max_dims, lengths_list(c, d.rank, lengths));
    d.max_dims = std::move(max_dims);
  }
  // Version 1 with flag bit 1 carries another rank-long list here, which is read and discarded.
  if (version == 1 && (flags & 0x02) && d.rank > 0) TRY_VOID(lengths_list(c, d.rank, lengths));
  TRY_VOID(skip_to(c, start + message_size));
  return d;
}

}  // namespace hdf5
