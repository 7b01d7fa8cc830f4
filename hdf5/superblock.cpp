/*
 * Locates and decodes the superblock. find_superblock probes for the signature at 0 and at
 * doubling offsets from 512. read_superblock decodes at most 256 bytes there, choosing the layout
 * by version byte; only versions 2 and 3 carry a checksum, which must match before a result is
 * returned. check_stated_end_of_file takes the superblock's offset and compares the end-of-file
 * address it records with the file's real size.
 */
#include "hdf5/superblock.hpp"

#include <cstring>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "hdf5/checksum.hpp"

namespace hdf5 {

namespace {

// Caps the bytes read at the superblock offset; a shorter file supplies only what is left.
constexpr std::uint64_t kMaxSuperblockBytes = 256;

[[nodiscard]] Result<bool> signature_at(const Storage& storage, std::uint64_t offset) {
  TRY(probe, storage.read_at(offset, 8));
  // read_at returns exactly 8 bytes or fails, so a probe past the end is an error, not false.
  return probe.size() == 8 && std::memcmp(probe.bytes().data(), kHdf5Signature, 8) == 0;
}

[[nodiscard]] Result<Superblock> parse_v0_v1(ByteCursor& c, std::uint8_t version) {
  Superblock sb;
  sb.version = version;
  TRY_VOID(c.skip_bytes(1));  // free-space storage version
  TRY_VOID(c.skip_bytes(1));  // root group symbol table entry version
  TRY_VOID(c.skip_bytes(1));  // reserved
  TRY_VOID(c.skip_bytes(1));  // shared header message format version
  TRY(offsets, c.read_le_u8());
  TRY(lengths, c.read_le_u8());
  // The reserved byte after the two sizes.
  TRY_VOID(c.skip_bytes(1));
  sb.size_of_offsets = offsets;
  sb.size_of_lengths = lengths;
  TRY(leaf_k, c.read_le_u16());
  TRY(internal_k, c.read_le_u16());
  TRY(flags, c.read_le_u32());
  sb.group_leaf_node_k = leaf_k;
  sb.group_internal_node_k = internal_k;
  sb.file_consistency_flags = flags;
  // Version 1 adds the indexed-storage k and two reserved bytes before the addresses; version 0
  // goes straight to them.
  if (version == 1) {
    TRY(storage_k, c.read_le_u16());
    TRY_VOID(c.skip_bytes(2));
    sb.indexed_storage_internal_node_k = storage_k;
  }
  // Each address is size_of_offsets bytes wide, a width read from this same superblock.
  TRY(base, c.read_sized_offset(offsets));
  TRY(free_space, c.read_sized_offset(offsets));
  TRY(eof, c.read_sized_offset(offsets));
  TRY(driver, c.read_sized_offset(offsets));
  TRY(root, read_symbol_table_entry(c, offsets));
  sb.base_address = base;
  sb.free_space_info_address = free_space;
  sb.end_of_file_address = eof;
  sb.driver_info_address = driver;
  sb.root_symbol_table_entry = root;
  return sb;
}

[[nodiscard]] Result<Superblock> parse_v2_v3(ByteCursor& c, std::uint8_t version) {
  Superblock sb;
  sb.version = version;
  TRY(offsets, c.read_le_u8());
  TRY(lengths, c.read_le_u8());
  TRY(flags, c.read_le_u8());
  sb.size_of_offsets = offsets;
  sb.size_of_lengths = lengths;
  sb.file_consistency_flags = flags;
  TRY(base, c.read_sized_offset(offsets));
  TRY(extension, c.read_sized_offset(offsets));
  TRY(eof, c.read_sized_offset(offsets));
  TRY(root, c.read_sized_offset(offsets));
  // The checksum covers every byte from the signature up to this position.
  const std::uint64_t body = c.position();
  TRY(stored, c.read_le_u32());
  // After the addresses, so a bad size of offsets is reported as such.
  const std::uint32_t computed = jenkins_lookup3_checksum(c.bytes().first(static_cast<std::size_t>(body)));
  if (stored != computed) return std::unexpected(Hdf5Error::checksum_mismatch(stored, computed));
  sb.base_address = base;
  // An all-ones address means no extension, so the optional stays empty.
  if (extension != undefined_address(offsets)) sb.superblock_extension_address = extension;
  sb.end_of_file_address = eof;
  sb.root_object_header_address = root;
  return sb;
}

}  // namespace

Result<std::uint64_t> find_superblock(const Storage& storage) {
  const std::uint64_t len = storage.len();
  if (len < 8) return std::unexpected(Hdf5Error::plain(Hdf5Error::Kind::InvalidMagic));
  TRY(at_zero, signature_at(storage, 0));
  if (at_zero) return std::uint64_t{0};
  // Probes 512, 1024, 2048 and so on while 8 bytes still fit. Example: a 3000-byte file is probed
  // at 0, 512, 1024 and 2048; 4096 is past 2992, so the search ends.
  for (std::uint64_t offset = 512; offset <= len - 8; offset *= 2) {
    TRY(found, signature_at(storage, offset));
    if (found) return offset;
    // Stops before a doubling would wrap an offset above 2^63 - 1 to a small value and keep
    // looping.
    if (offset > (~std::uint64_t{0} >> 1)) break;
  }
  return std::unexpected(Hdf5Error::plain(Hdf5Error::Kind::InvalidMagic));
}

Result<Superblock> read_superblock(const Storage& storage, std::uint64_t at) {
  const std::uint64_t len = storage.len();
  // n is 0 when at is at or past the end; the read or the version byte then fails.
  const std::uint64_t n = at < len ? std::min(len - at, kMaxSuperblockBytes) : 0;
  TRY(bytes, storage.read_at(at, n));
  // The cursor starts past the 8-byte signature, but its positions count from the superblock's
  // first byte.
  ByteCursor c(bytes.bytes(), 8);
  TRY(version, c.read_le_u8());
  if (version <= 1) return parse_v0_v1(c, version);
  if (version <= 3) return parse_v2_v3(c, version);
  return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedSuperblockVersion, version));
}

Result<void> check_stated_end_of_file(const Superblock& sb, std::uint64_t at, std::uint64_t file_size) {
  if (sb.end_of_file_address == undefined_address(sb.size_of_offsets)) return {};
  // An address below the base states nothing a file could be cut from.
  const auto moved = base::checked_add(sb.end_of_file_address, at);
  if (!moved || *moved < sb.base_address) return {};
  // Example: a superblock at 512 with base address 512 and end-of-file address 4000 states 4000,
  // so a 3500-byte file fails as truncated.
  const std::uint64_t stated = *moved - sb.base_address;
  if (file_size < stated) return std::unexpected(Hdf5Error::truncated(file_size, stated));
  return {};
}

}  // namespace hdf5
