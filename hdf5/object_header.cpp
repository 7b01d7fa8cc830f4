/*
 * Reads an object header of version 1 or 2 into one flat list of decoded messages.
 * read_object_header picks the version by the OHDR signature, and the version reader then parses
 * the first chunk. Each message passes through dispatch, which pushes continuation targets on a
 * ContinuationStack. follow_continuations pops that stack until it is empty, parsing each block
 * and any blocks it names. resolve_shared_messages is a separate pass over a header already read.
 */
#include "hdf5/object_header.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "hdf5/checksum.hpp"

namespace hdf5 {

namespace {

using K = Hdf5Error::Kind;

// 64 bytes cover the 16-byte version 1 prefix and the longest version 2 prefix: 4+1+1 bytes, 16
// bytes of times, 4 more and an 8-byte chunk size, 34 in all.
constexpr std::uint64_t kFirstRead = 64;

HeaderMessage wrap(auto v) {
  HeaderMessage m;
  m.value = std::move(v);
  return m;
}

// One message of either version, once its header is read and its data
// known to fit.
[[nodiscard]] Result<void> dispatch(std::uint16_t type, std::uint8_t flags, Bytes data, std::uint8_t offsets,
                      std::uint8_t lengths, std::vector<HeaderMessage>& out, ContinuationStack& stack) {
  // The checks run in order: type 0 is nil whatever its flags, and the shared flag 0x02 is tested
  // before type 16, so a flagged continuation stays a reference and is not followed.
  ByteCursor c(data);
  if (type == 0) {
    out.push_back(wrap(NilMessage{}));
    return {};
  }
  if (flags & 0x02) {
    TRY(ref, decode_shared_message_ref(c, offsets, data.size()));
    out.push_back(wrap(ref));
    return {};
  }
  if (type == 16) {
    TRY(next, decode_continuation(c, offsets, lengths));
    stack.emplace_back(next.address, next.length);
    out.push_back(wrap(next));
    return {};
  }
  // The cast keeps the size, because each caller reads data with a 16-bit length.
  TRY(m, decode_header_message(type, static_cast<std::uint16_t>(data.size()), c, offsets, lengths));
  out.push_back(std::move(m));
  return {};
}

bool all_zero(Bytes b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

// Follows the continuation stack, most recent first. Each block is read at
// most once (a chain that comes back to a block would never end), and the
// blocks together can be no larger than the file.
template <class ReadBlock>
[[nodiscard]] Result<void> follow_continuations(const Storage& storage, ContinuationStack& stack, ReadBlock&& read_block) {
  // Keyed by address only: two entries with the same address and different lengths also count as
  // listed twice.
  std::unordered_set<std::uint64_t> seen;
  std::uint64_t total = 0;
  while (!stack.empty()) {
    const auto [address, length] = stack.back();
    stack.pop_back();
    if (!seen.insert(address).second)
      return std::unexpected(Hdf5Error::invalid_data("object header continuation block at " +
                                                     std::to_string(address) + " is listed twice"));
    // checked_add catches wraparound, and the running sum is compared with the storage length
    // after each block: blocks of 100 and 200 bytes in a 250-byte file fail at the second.
    const auto grown = base::checked_add<std::uint64_t>(total, length);
    if (!grown || (total = *grown) > storage.len())
      return std::unexpected(Hdf5Error::invalid_data("object header continuation blocks exceed the file size"));
    TRY_VOID(read_block(address, length));
  }
  return {};
}

// At most 64 bytes at the address, fewer near the end of the storage: a
// small header there is valid.
[[nodiscard]] Result<StorageSlice> first_read(const Storage& storage, std::uint64_t address) {
  // Near the end fewer bytes are read: with len 1000 and address 980, only 20.
  const std::uint64_t len = storage.len();
  if (address >= len) return storage.read_at(address, 16);
  return storage.read_at(address, std::min(kFirstRead, len - address));
}

[[nodiscard]] Result<ObjectHeader> read_v1(const Storage& storage, std::uint64_t address, Bytes prefix_bytes, std::uint8_t offsets,
                             std::uint8_t lengths) {
  // The 16-byte prefix: version, a skipped byte, 16-bit message count, 32-bit reference count,
  // 32-bit header size and four skipped bytes.
  ByteCursor p(prefix_bytes);
  TRY(version, p.read_le_u8());
  if (version != 1) return std::unexpected(Hdf5Error::byte(K::UnsupportedObjectHeaderVersion, version));
  TRY_VOID(p.skip_bytes(1));
  TRY(count, p.read_le_u16());
  TRY(refs, p.read_le_u32());
  TRY(size, p.read_le_u32());
  TRY_VOID(p.skip_bytes(4));
  // size counts only the message bytes after the prefix, so messages begin at offset 16; widening
  // before the add keeps size + 16 from wrapping.
  TRY(whole, storage.read_at(address, std::uint64_t{size} + 16));
  ObjectHeader h;
  h.version = 1;
  h.reference_count = refs;
  // The stored count is a hint; each message takes at least 8 bytes.
  h.messages.reserve(std::min<std::uint64_t>(count, size / 8));
  ContinuationStack stack;
  TRY_VOID(parse_v1_header_messages(whole.bytes().subspan(16), offsets, lengths, h.messages, stack));
  TRY_VOID(follow_continuations(storage, stack, [&](std::uint64_t at, std::uint64_t length) -> Result<void> {
    TRY(block, storage.read_at(at, length));
    return parse_v1_header_messages(block.bytes(), offsets, lengths, h.messages, stack);
  }));
  return h;
}

[[nodiscard]] Result<void> read_continuation_block_v2(const Storage& storage, std::uint64_t address, std::uint64_t length,
                                        std::uint8_t offsets, std::uint8_t lengths, bool creation_order,
                                        std::vector<HeaderMessage>& out, ContinuationStack& stack) {
  TRY(block, storage.read_at(address, length));
  const Bytes b = block.bytes();
  // A block is the OCHK signature, then the messages, then a 4-byte checksum; 8 bytes is the least
  // that holds signature and checksum, and the messages lie between them.
  if (b.size() < 8 || std::memcmp(b.data(), "OCHK", 4) != 0)
    return std::unexpected(Hdf5Error::plain(K::InvalidObjectHeaderSignature));
  TRY_VOID(verify_trailing_checksum(b));
  return parse_v2_header_messages(b.subspan(4, b.size() - 8), offsets, lengths, creation_order, out, stack);
}

[[nodiscard]] Result<ObjectHeader> read_v2(const Storage& storage, std::uint64_t address, Bytes first, std::uint8_t offsets,
                             std::uint8_t lengths) {
  ByteCursor p(first);
  TRY(signature, p.read_byte_slice(4));
  if (std::memcmp(signature.data(), "OHDR", 4) != 0)
    return std::unexpected(Hdf5Error::plain(K::InvalidObjectHeaderSignature));
  TRY(version, p.read_le_u8());
  if (version != 2) return std::unexpected(Hdf5Error::byte(K::UnsupportedObjectHeaderVersion, version));
  TRY(flags, p.read_le_u8());
  ObjectHeader h;
  h.version = 2;
  // Flag 0x20 means four 32-bit times follow, and only the second is kept.
  if (flags & 0x20) {
    TRY_VOID(p.skip_bytes(4));
    TRY(mtime, p.read_le_u32());
    TRY_VOID(p.skip_bytes(8));
    h.modification_time = mtime;
  }
  if (flags & 0x10) TRY_VOID(p.skip_bytes(4));
  TRY(chunk_size, p.read_variable_uint(std::uint64_t{1} << (flags & 0x03)));
  // Example: no optional fields and a 1-byte size put prefix at 7; with chunk_size 100, body_end
  // is 107 and total is 111, the last 4 bytes being the checksum.
  const std::uint64_t prefix = p.position();
  TRY(body_end, checked_add_quantity(prefix, chunk_size, "object header size"));
  TRY(total, checked_add_quantity(body_end, 4, "object header size"));
  TRY(whole, storage.read_at(address, total));
  TRY_VOID(verify_trailing_checksum(whole.bytes()));
  // Flag 0x04 adds 2 creation order bytes to every message header, here and in each continuation
  // block.
  const bool creation_order = (flags & 0x04) != 0;
  ContinuationStack stack;
  TRY_VOID(parse_v2_header_messages(whole.bytes().subspan(prefix, chunk_size), offsets, lengths, creation_order,
                                    h.messages, stack));
  TRY_VOID(follow_continuations(storage, stack, [&](std::uint64_t at, std::uint64_t length) {
    return read_continuation_block_v2(storage, at, length, offsets, lengths, creation_order, h.messages, stack);
  }));
  return h;
}

}  // namespace

Result<void> parse_v1_header_messages(Bytes chunk, std::uint8_t offsets, std::uint8_t lengths,
                                      std::vector<HeaderMessage>& out, ContinuationStack& stack) {
  ByteCursor c(chunk);
  // Each message header is 8 bytes: 16-bit type, 16-bit size, flags and three skipped bytes. Fewer
  // than 8 bytes left ends the chunk, so a 20-byte chunk holding one 8-byte message stops with 4
  // bytes unread.
  while (c.remaining() >= 8) {
    TRY(type, c.read_le_u16());
    TRY(size, c.read_le_u16());
    TRY(flags, c.read_le_u8());
    TRY_VOID(c.skip_bytes(3));
    if (c.remaining() < size)
      return std::unexpected(Hdf5Error::invalid_data("v1 message data (" + std::to_string(size) +
                                                     " bytes) extends past header chunk end"));
    TRY(data, c.read_byte_slice(size));
    TRY_VOID(dispatch(type, flags, data, offsets, lengths, out, stack));
  }
  return {};
}

Result<void> parse_v2_header_messages(Bytes chunk, std::uint8_t offsets, std::uint8_t lengths, bool creation_order,
                                      std::vector<HeaderMessage>& out, ContinuationStack& stack) {
  const std::uint64_t h = creation_order ? 6 : 4;
  ByteCursor c(chunk);
  while (c.remaining() >= h) {
    const std::uint64_t at = c.position();
    TRY(type, c.read_le_u8());
    TRY(size, c.read_le_u16());
    TRY(flags, c.read_le_u8());
    if (creation_order) TRY_VOID(c.skip_bytes(2));
    if (type == 0) {
      // Size 0 with zeros from this entry's own header to the end means padding and ends the
      // chunk; any other nil entry has its data skipped and is kept as nil.
      if (size == 0 && all_zero(chunk.subspan(at))) break;
      TRY(data, c.read_byte_slice(size));
      (void)data;
      out.push_back(wrap(NilMessage{}));
      continue;
    }
    if (c.remaining() < size)
      return std::unexpected(
          Hdf5Error::invalid_data("v2 message data (" + std::to_string(size) + " bytes) extends past chunk end"));
    TRY(data, c.read_byte_slice(size));
    TRY_VOID(dispatch(type, flags, data, offsets, lengths, out, stack));
  }
  return {};
}

Result<ObjectHeader> read_object_header(const Storage& storage, std::uint64_t address, std::uint8_t offsets,
                                        std::uint8_t lengths) {
  TRY(first, first_read(storage, address));
  const Bytes b = first.bytes();
  // Anything without OHDR is read as version 1, and read_v1 checks its version byte.
  if (b.size() >= 4 && std::memcmp(b.data(), "OHDR", 4) == 0) return read_v2(storage, address, b, offsets, lengths);
  return read_v1(storage, address, b, offsets, lengths);
}

Result<ObjectHeader> resolve_shared_messages(ObjectHeader header, const Storage& storage, std::uint8_t offsets,
                                             std::uint8_t lengths) {
  std::vector<HeaderMessage> resolved;
  resolved.reserve(header.messages.size());
  for (auto& m : header.messages) {
    const auto* ref = m.as<SharedMessageRef>();
    if (ref == nullptr) {
      resolved.push_back(std::move(m));
      continue;
    }
    // Heap IDs are not looked up: one such reference fails the whole call.
    if (ref->kind == SharedMessageRef::Kind::HeapId)
      return std::unexpected(
          Hdf5Error::other("SOHM table lookup not yet supported \xE2\x80\x94 file uses shared object header messages"));
    // Only one level is followed: the target's own references, which read_object_header keeps, are
    // passed over by the kind filter below.
    auto target = read_object_header(storage, ref->address, offsets, lengths);
    if (!target) {
      resolved.push_back(std::move(m));
      continue;
    }
    // If every target message is nil, a reference or a continuation, nothing is appended and the
    // reference leaves the list.
    for (auto& t : target->messages) {
      const auto k = t.kind();
      if (k != HeaderMessageKind::Nil && k != HeaderMessageKind::Shared && k != HeaderMessageKind::Continuation) {
        resolved.push_back(std::move(t));
        break;
      }
    }
  }
  header.messages = std::move(resolved);
  return header;
}

}  // namespace hdf5
