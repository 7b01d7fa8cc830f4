/*
 * Decodes the version 0 group info message. Flag bit 0 gates the compact/dense thresholds and bit
 * 1 the estimated entry count and name length; each pair stays absent when its bit is clear.
 */
#include "hdf5/messages/group_info.hpp"

#include "base/try.hpp"

namespace hdf5 {

Result<GroupInfo> decode_group_info(ByteCursor& c) {
  TRY(version, c.read_le_u8());
  if (version != 0)
    return std::unexpected(Hdf5Error::invalid_data("unsupported group info version: " + std::to_string(version)));
  TRY(flags, c.read_le_u8());
  GroupInfo g;
  if (flags & 0x01) {
    TRY(max_compact, c.read_le_u16());
    TRY(min_dense, c.read_le_u16());
    g.max_compact = max_compact;
    g.min_dense = min_dense;
  }
  if (flags & 0x02) {
    TRY(entries, c.read_le_u16());
    TRY(name_length, c.read_le_u16());
    g.estimated_entries = entries;
    g.estimated_name_length = name_length;
  }
  return g;
}

}  // namespace hdf5
