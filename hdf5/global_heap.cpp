/*
 * Reads global heap collections into their objects and resolves variable-length references against
 * them. read_global_heap_collection reads only the collection header to learn its size. It then
 * reads that many bytes from the same address and parses them from the signature with
 * parse_global_heap_objects. read_vlen_heap_bytes decodes a reference, loads its collection and
 * picks the object whose index matches.
 */
#include "hdf5/global_heap.hpp"

#include <algorithm>
#include <cstring>

#include "base/checked.hpp"
#include "base/try.hpp"

namespace hdf5 {

namespace {

// Signature, version, reserved bytes and the collection size S.
[[nodiscard]] Result<std::uint64_t> read_collection_header(ByteCursor& c, std::uint8_t size_of_lengths) {
  // Consumes 4 + 1 + 3 bytes plus one size-of-lengths field.
  TRY(sig, c.read_byte_slice(4));
  if (std::memcmp(sig.data(), "GCOL", 4) != 0)
    return std::unexpected(Hdf5Error::plain(Hdf5Error::Kind::InvalidGlobalHeapSignature));
  TRY(version, c.read_le_u8());
  if (version != 1) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedGlobalHeapVersion, version));
  TRY_VOID(c.skip_bytes(3));
  return c.read_sized_length(size_of_lengths);
}

}  // namespace

Result<std::vector<GlobalHeapObject>> read_global_heap_collection(const Storage& storage, std::uint64_t address,
                                                                  std::uint8_t size_of_lengths) {
  if (size_of_lengths != 2 && size_of_lengths != 4 && size_of_lengths != 8)
    return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedLengthSize, size_of_lengths));
  TRY(head, storage.read_at(address, 8u + size_of_lengths));
  ByteCursor hc(head.bytes());
  TRY(size, read_collection_header(hc, size_of_lengths));
  // The collection size counts from the signature, so the header is parsed again as part of the
  // whole.
  TRY(whole, storage.read_at(address, size));
  ByteCursor c(whole.bytes());
  return parse_global_heap_objects(c, size_of_lengths);
}

Result<std::vector<GlobalHeapObject>> parse_global_heap_objects(ByteCursor& c, std::uint8_t size_of_lengths) {
  const std::uint64_t start = c.position();
  TRY(size, read_collection_header(c, size_of_lengths));
  // A collection claiming more than the bytes at hand ends where they end.
  std::uint64_t end = base::checked_add<std::uint64_t>(start, size).value_or(c.length());
  if (end > c.length()) end = c.length();
  const std::uint64_t object_header = 8u + size_of_lengths;
  std::vector<GlobalHeapObject> objects;
  // Each object header is index (2), reference count (2), reserved (4) and size (size of lengths),
  // so parsing stops once fewer than 8 + size-of-lengths bytes are left.
  while (c.position() <= end && end - c.position() >= object_header) {
    GlobalHeapObject o;
    TRY(index, c.read_le_u16());
    if (index == 0) break;  // free space ends the collection
    o.index = index;
    TRY(refs, c.read_le_u16());
    o.reference_count = refs;
    TRY_VOID(c.skip_bytes(4));
    TRY(length, c.read_sized_length(size_of_lengths));
    const std::uint64_t at = c.position();
    const std::uint64_t left = at < end ? end - at : 0;
    if (length > left) return std::unexpected(Hdf5Error::unexpected_eof(at, length, left));
    TRY(data, c.read_byte_slice(length));
    o.data.assign(data.begin(), data.end());
    // Data is padded to a multiple of 8, so a 13-byte object is followed by 3 pad bytes. Padding
    // that would run past the end is not skipped, and the loop test then ends parsing.
    const std::uint64_t padded = (length + 7) & ~std::uint64_t{7};
    if (padded > length && padded <= left) TRY_VOID(c.skip_bytes(padded - length));
    objects.push_back(std::move(o));
  }
  return objects;
}

std::optional<std::vector<std::uint8_t>> read_vlen_heap_bytes(Bytes reference, const Storage& storage,
                                                              std::uint8_t size_of_offsets,
                                                              std::uint8_t size_of_lengths) {
  // A reference is a 4-byte length, a collection address and a 2-byte object index.
  if (reference.size() < 8u + size_of_offsets) return std::nullopt;
  ByteCursor c(reference);
  auto length = c.read_le_u32();
  auto address = c.read_sized_offset(size_of_offsets);
  if (!length || !address) return std::nullopt;
  auto index = c.read_le_u16();
  if (!index) return std::nullopt;
  // An index of 0 or an undefined address is a null reference.
  if (*index == 0 || *address == undefined_address(size_of_offsets)) return std::vector<std::uint8_t>{};
  auto objects = read_global_heap_collection(storage, *address, size_of_lengths);
  if (!objects) return std::nullopt;
  for (auto& o : *objects) {
    if (o.index != *index) continue;
    // The stored length truncates the object's data but never extends it.
    o.data.resize(std::min<std::uint64_t>(*length, o.data.size()));
    return std::move(o.data);
  }
  return std::nullopt;
}

}  // namespace hdf5
