/*
 * Dispatches one header message by its type number to the matching decoder and wraps the result in
 * a HeaderMessage. The sizes of offsets and lengths pass through to decoders that read addresses
 * or lengths. The data size goes to decoders whose content does not carry its own length. Types
 * without a case keep their raw bytes.
 */
#include "hdf5/messages/header_message.hpp"

#include <algorithm>

#include "base/try.hpp"

namespace hdf5 {

namespace {

// The variant selects its alternative from the argument's type, so one helper wraps every decoded
// message.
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
      // Only the datatype is kept; the stored size decoded with it is dropped.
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
      TRY(comment, decode_comment(c, data_size));
      return msg(std::move(comment));
    }
    case 14:
      // Type 14 reads nothing from the cursor here.
      return msg(decode_old_modification_time());
    case 16: {
      TRY(next, decode_continuation(c, offsets, lengths));
      return msg(next);
    }
    case 17: {
      TRY(table, decode_symbol_table_message(c, offsets));
      return msg(table);
    }
    case 18: {
      TRY(time, decode_modification_time(c));
      return msg(time);
    }
    case 19: {
      TRY(k, decode_btree_k(c));
      return msg(k);
    }
    case 21: {
      TRY(info, decode_attribute_info(c, offsets));
      return msg(std::move(info));
    }
    case 22: {
      TRY(count, decode_ref_count(c));
      return msg(count);
    }
    default: {
      // Reads at most what remains, so a data size past the cursor's end yields a shorter raw copy
      // rather than an error.
      TRY(raw, c.read_byte_slice(std::min<std::uint64_t>(data_size, c.remaining())));
      return msg(UnknownMessage{type, std::vector<std::uint8_t>(raw.begin(), raw.end())});
    }
  }
}

}  // namespace hdf5
