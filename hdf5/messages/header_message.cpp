#include "hdf5/messages/header_message.hpp"

#include <algorithm>

#include "base/try.hpp"

namespace hdf5 {

namespace {

HeaderMessage msg(auto v) {
  HeaderMessage m;
  m.value = std::move(v);
  return m;
}

}  // namespace

Result<HeaderMessage> decode_header_message(std::uint16_t type, std::uint16_t data_size, ByteCursor& c,
                                            std::uint8_t offsets, std::uint8_t lengths) {
  switch (type) {
    case 0:
      return msg(NilMessage{});
    case 1: {
      TRY(d, decode_dataspace_message(c, lengths, data_size));
      return msg(std::move(d));
    }
    case 2: {
      TRY(info, decode_link_info(c, offsets));
      return msg(std::move(info));
    }
    case 3: {
      TRY(t, read_datatype_message(c, data_size));
      return msg(std::move(t.datatype));
    }
    case 4: {
      TRY(f, decode_old_fill_value(c, data_size));
      return msg(std::move(f));
    }
    case 5: {
      TRY(f, decode_fill_value(c));
      return msg(std::move(f));
    }
    case 6: {
      TRY(l, decode_link_message(c, offsets, data_size));
      return msg(std::move(l));
    }
    case 7: {
      TRY(x, decode_external_files(c, offsets, lengths));
      return msg(std::move(x));
    }
    case 8: {
      TRY(layout, decode_data_layout(c, offsets, lengths));
      return msg(std::move(layout));
    }
    case 10: {
      TRY(g, decode_group_info(c));
      return msg(std::move(g));
    }
    case 11: {
      TRY(p, decode_filter_pipeline(c));
      return msg(std::move(p));
    }
    case 12: {
      TRY(a, decode_attribute_message(c, lengths, data_size));
      return msg(std::move(a));
    }
    case 13: {
      TRY(text, read_padded_text(c, data_size));
      return msg(Comment{std::move(text)});
    }
    case 14:
      return msg(ModificationTime{0});
    case 16: {
      TRY(address, c.read_sized_offset(offsets));
      TRY(length, c.read_sized_length(lengths));
      return msg(ContinuationMessage{address, length});
    }
    case 17: {
      TRY(btree, c.read_sized_offset(offsets));
      TRY(heap, c.read_sized_offset(offsets));
      return msg(SymbolTableMessage{btree, heap});
    }
    case 18: {
      TRY(version, c.read_le_u8());
      if (version != 1)
        return std::unexpected(
            Hdf5Error::invalid_data("unsupported modification time version: " + std::to_string(version)));
      TRY_VOID(c.skip_bytes(3));
      TRY(seconds, c.read_le_u32());
      return msg(ModificationTime{seconds});
    }
    case 19: {
      TRY_VOID(c.skip_bytes(1));
      TRY(k, c.read_le_u16());
      return msg(BTreeK{k});
    }
    case 21: {
      TRY(info, decode_attribute_info(c, offsets));
      return msg(std::move(info));
    }
    case 22: {
      TRY_VOID(c.skip_bytes(1));
      TRY(count, c.read_le_u32());
      return msg(RefCount{count});
    }
    default: {
      TRY(raw, c.read_byte_slice(std::min<std::uint64_t>(data_size, c.remaining())));
      return msg(UnknownMessage{type, std::vector<std::uint8_t>(raw.begin(), raw.end())});
    }
  }
}

}  // namespace hdf5
