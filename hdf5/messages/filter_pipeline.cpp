/*
 * Decodes the filter pipeline message into filters in stored order, each an id, an optional name
 * and 32-bit client data values. Version 1 pads names to eight bytes and an odd count of client
 * values by four bytes; version 2 has neither padding.
 */
#include "hdf5/messages/filter_pipeline.hpp"

#include "base/try.hpp"
#include "hdf5/messages/detail.hpp"

namespace hdf5 {

namespace {

using K = Hdf5Error::Kind;

}  // namespace

Result<FilterPipeline> decode_filter_pipeline(ByteCursor& c) {
  TRY(version, c.read_le_u8());
  TRY(count, c.read_le_u8());
  if (version != 1 && version != 2)
    return std::unexpected(Hdf5Error::byte(K::UnsupportedFilterPipelineVersion, version));
  if (version == 1) TRY_VOID(c.skip_bytes(6));
  FilterPipeline out;
  for (std::uint8_t i = 0; i < count; ++i) {
    FilterDescription f;
    TRY(id, c.read_le_u16());
    f.id = id;
    std::uint16_t name_length = 0;
    // Version 2 stores a name length only for ids of 256 and above; lower ids have no name.
    if (version == 1 || id >= 256) {
      TRY(n, c.read_le_u16());
      name_length = n;
    }
    TRY_VOID(c.skip_bytes(2));  // flags
    TRY(values, c.read_le_u16());
    if (name_length > 0) {
      TRY(name, read_padded_text(c, name_length));
      f.name = std::move(name);
    }
    if (version == 1) TRY_VOID(c.skip_bytes(pad8(name_length)));
    // Checking values*4 bytes first makes a bogus count fail before reserve allocates.
    TRY_VOID(c.require(std::uint64_t{values} * 4));
    f.client_data.reserve(values);
    for (std::uint16_t k = 0; k < values; ++k) {
      TRY(v, c.read_le_u32());
      f.client_data.push_back(v);
    }
    if (version == 1 && values % 2 == 1) TRY_VOID(c.skip_bytes(4));
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace hdf5
