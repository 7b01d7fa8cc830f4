/*
 * Decodes both fill value messages into one FillValue. The old message is a size-prefixed byte run
 * bounded by the message size. The current message is read by version, and its write time and
 * defined flag come from version-specific fields.
 */
#include "hdf5/messages/fill_value.hpp"

#include "base/try.hpp"

namespace hdf5 {

namespace {

using K = Hdf5Error::Kind;

}  // namespace

Result<FillValue> decode_old_fill_value(ByteCursor& c, std::uint64_t s) {
  FillValue f;
  if (s == 0) return f;
  if (s < 4) return std::unexpected(Hdf5Error::invalid_data("old fill value message is missing its 32-bit size"));
  TRY(n, c.read_le_u32());
  // The value must fit in the bytes after the size field; e.g. s=6 allows at most n=2, and n=3
  // fails here before anything is read.
  if (n > s - 4)
    return std::unexpected(Hdf5Error::invalid_data("old fill value needs " + std::to_string(n) +
                                                   " value bytes but message has " + std::to_string(s - 4)));
  if (n > 0) {
    TRY(v, c.read_byte_slice(n));
    f.value.emplace(v.begin(), v.end());
    f.defined = true;
  }
  return f;
}

Result<FillValue> decode_fill_value(ByteCursor& c) {
  FillValue f;
  TRY(version, c.read_le_u8());
  auto value = [&]() -> Result<void> {
    TRY(n, c.read_le_u32());
    TRY(v, c.read_byte_slice(n));
    if (n > 0) f.value.emplace(v.begin(), v.end());
    return {};
  };
  if (version == 1 || version == 2) {
    TRY_VOID(c.skip_bytes(1));  // space allocation time
    TRY(write_time, c.read_le_u8());
    TRY(defined, c.read_le_u8());
    // Write times other than 1 or 2 collapse to 0.
    f.write_time = (write_time == 1 || write_time == 2) ? write_time : 0;
    if (defined != 0) TRY_VOID(value());
    f.defined = defined != 0;
    return f;
  }
  if (version == 3) {
    TRY(flags, c.read_le_u8());
    // Bits 2-3 of the flags hold the write time, with 3 becoming 0, and bit 5 says a value
    // follows; e.g. flags 0x24 gives write time 1 and a value.
    const std::uint8_t wt = (flags >> 2) & 0x03;
    f.write_time = wt == 3 ? 0 : wt;
    if (flags & 0x20) {
      TRY_VOID(value());
      f.defined = true;
    }
    return f;
  }
  return std::unexpected(Hdf5Error::byte(K::UnsupportedFillValueVersion, version));
}

}  // namespace hdf5
