/*
 * Reads a local heap header to find its data segment, then reads NUL-terminated UTF-8 strings from
 * that segment. The strings can be read either from the file at an offset or from segment bytes
 * already in memory.
 */
#include "hdf5/local_heap.hpp"

#include <cstring>

#include "base/checked.hpp"
#include "base/try.hpp"

namespace hdf5 {

// The header read is 8 + 2l + o bytes: signature, version, three skipped bytes, segment size, free
// list head and segment address. With o = l = 8, that is 32 bytes.
Result<LocalHeap> read_local_heap(const Storage& storage, std::uint64_t address, std::uint8_t o, std::uint8_t l) {
  if (o != 2 && o != 4 && o != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedOffsetSize, o));
  if (l != 2 && l != 4 && l != 8) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedLengthSize, l));
  TRY(bytes, storage.read_at(address, 8u + 2u * l + o));
  if (std::memcmp(bytes.bytes().data(), "HEAP", 4) != 0)
    return std::unexpected(Hdf5Error::plain(Hdf5Error::Kind::InvalidLocalHeapSignature));
  ByteCursor c(bytes.bytes(), 4);
  TRY(version, c.read_le_u8());
  if (version != 0) return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedLocalHeapVersion, version));
  TRY_VOID(c.skip_bytes(3));
  LocalHeap h;
  TRY(size, c.read_sized_length(l));
  h.data_segment_size = size;
  TRY_VOID(c.skip_bytes(l));  // free list head
  TRY(at, c.read_sized_offset(o));
  h.data_segment_address = at;
  return h;
}

// The offset must fall inside the segment, and a NUL must follow before the segment ends; the text
// is everything up to that NUL.
Result<std::string> local_heap_string_at(Bytes segment, std::uint64_t x) {
  if (x >= segment.size()) return std::unexpected(Hdf5Error::offset_out_of_bounds(x));
  const Bytes b = segment.subspan(x);
  const void* nul = std::memchr(b.data(), 0, b.size());
  if (!nul) return std::unexpected(Hdf5Error::invalid_data("local heap string missing null terminator"));
  const Bytes text = b.first(static_cast<const std::uint8_t*>(nul) - b.data());
  if (auto bad = utf8_error(text))
    return std::unexpected(Hdf5Error::invalid_data("invalid UTF-8 in local heap string: " + *bad));
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}


Result<std::string> read_local_heap_string(const Storage& storage, const LocalHeap& heap, std::uint64_t x) {
  // A checked add rejects a segment address plus offset that would overflow 64 bits.
  const auto at = base::checked_add<std::uint64_t>(heap.data_segment_address, x);
  if (x >= heap.data_segment_size || !at) return std::unexpected(Hdf5Error::offset_out_of_bounds(x));
  // Reads from the offset to the end of the segment, so the terminator must lie within the
  // segment.
  TRY(bytes, storage.read_at(*at, heap.data_segment_size - x));
  return local_heap_string_at(bytes.bytes(), 0);
}

}  // namespace hdf5
