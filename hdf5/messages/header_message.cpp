#include "hdf5/messages/header_message.hpp"

#include "base/try.hpp"

namespace hdf5 {

namespace {

using K = Hdf5Error::Kind;

std::uint64_t pad8(std::uint64_t n) { return (8 - n % 8) % 8; }

// Moves the cursor to `end` when a decoder stopped short of it.
Result<void> skip_to(ByteCursor& c, std::uint64_t end) {
  if (c.position() >= end) return {};
  return c.skip_bytes(end - c.position());
}

HeaderMessage msg(auto v) {
  HeaderMessage m;
  m.value = std::move(v);
  return m;
}

Result<std::vector<std::uint64_t>> lengths_list(ByteCursor& c, std::uint64_t n, std::uint8_t size_of_lengths) {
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

Result<FillValue> decode_old_fill_value(ByteCursor& c, std::uint64_t s) {
  FillValue f;
  if (s == 0) return f;
  if (s < 4) return std::unexpected(Hdf5Error::invalid_data("old fill value message is missing its 32-bit size"));
  TRY(n, c.read_le_u32());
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
    f.write_time = (write_time == 1 || write_time == 2) ? write_time : 0;
    if (defined != 0) TRY_VOID(value());
    f.defined = defined != 0;
    return f;
  }
  if (version == 3) {
    TRY(flags, c.read_le_u8());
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

template <class Info, class MaxIndex>
Result<Info> decode_info(ByteCursor& c, std::uint8_t offsets, const char* what) {
  TRY(version, c.read_le_u8());
  if (version != 0)
    return std::unexpected(Hdf5Error::invalid_data(std::string("unsupported ") + what + " version: " +
                                                   std::to_string(version)));
  TRY(flags, c.read_le_u8());
  Info info;
  info.creation_order_tracked = (flags & 0x01) != 0;
  info.creation_order_indexed = (flags & 0x02) != 0;
  if (flags & 0x01) {
    if constexpr (sizeof(MaxIndex) == 8) {
      TRY(v, c.read_le_u64());
      info.max_creation_index = v;
    } else {
      TRY(v, c.read_le_u16());
      info.max_creation_index = v;
    }
  }
  TRY(heap, c.read_sized_offset(offsets));
  TRY(names, c.read_sized_offset(offsets));
  info.fractal_heap_address = heap;
  info.name_index_address = names;
  if (flags & 0x02) {
    TRY(order, c.read_sized_offset(offsets));
    info.creation_order_index_address = order;
  }
  return info;
}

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

Result<ExternalFiles> decode_external_files(ByteCursor& c, std::uint8_t offsets, std::uint8_t lengths) {
  TRY_VOID(c.skip_bytes(1));  // version
  TRY_VOID(c.skip_bytes(3));
  TRY_VOID(c.skip_bytes(2));  // allocated slots
  TRY(used, c.read_le_u16());
  TRY(heap, c.read_sized_offset(offsets));
  ExternalFiles x;
  x.heap_address = heap;
  if (lengths == 2 || lengths == 4 || lengths == 8) TRY_VOID(c.require(std::uint64_t{used} * 3 * lengths));
  x.entries.reserve(used);
  for (std::uint16_t i = 0; i < used; ++i) {
    ExternalFileEntry e;
    TRY(name, c.read_sized_length(lengths));
    TRY(offset, c.read_sized_length(lengths));
    TRY(size, c.read_sized_length(lengths));
    e.name_offset = name;
    e.file_offset = offset;
    e.size = size;
    x.entries.push_back(e);
  }
  return x;
}

}  // namespace

Result<std::uint64_t> dataspace_element_count(const Dataspace& d, std::string_view quantity) {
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
  if (version == 1 && (flags & 0x02) && d.rank > 0) TRY_VOID(lengths_list(c, d.rank, lengths));
  TRY_VOID(skip_to(c, start + message_size));
  return d;
}

Result<DecodedDatatype> read_datatype_message(ByteCursor& c, std::uint64_t message_size) {
  const std::uint64_t start = c.position();
  TRY(t, decode_datatype_message(c));
  TRY_VOID(skip_to(c, start + message_size));
  return std::move(t);
}

Result<AttributeMessage> decode_attribute_message(ByteCursor& c, std::uint8_t lengths, std::uint64_t message_size) {
  const std::uint64_t start = c.position();
  TRY(version, c.read_le_u8());
  if (version < 1 || version > 3) return std::unexpected(Hdf5Error::byte(K::UnsupportedAttributeVersion, version));
  TRY(flags, c.read_le_u8());
  TRY(name_size, c.read_le_u16());
  TRY(type_size, c.read_le_u16());
  TRY(space_size, c.read_le_u16());
  if (version == 3) {
    TRY_VOID(c.skip_bytes(1));  // name character set
    if (flags & 0x03)
      return std::unexpected(Hdf5Error::invalid_data("shared datatype/dataspace in attribute v3 is not supported"));
  }
  const bool padded = version == 1;
  AttributeMessage a;
  TRY(name, read_padded_text(c, name_size));
  a.name = std::move(name);
  if (padded) TRY_VOID(c.skip_bytes(pad8(name_size)));
  TRY(type, read_datatype_message(c, type_size));
  if (padded) TRY_VOID(c.skip_bytes(pad8(type_size)));
  TRY(space, decode_dataspace_message(c, lengths, space_size));
  if (padded) TRY_VOID(c.skip_bytes(pad8(space_size)));
  a.datatype = std::move(type.datatype);
  a.dataspace = std::move(space);
  TRY(count, dataspace_element_count(a.dataspace, "attribute data size"));
  TRY(bytes, checked_mul_quantity(count, type.stored_size, "attribute data size"));
  if (bytes > 0) {
    TRY(data, c.read_byte_slice(bytes));
    a.data.assign(data.begin(), data.end());
  }
  TRY_VOID(skip_to(c, start + message_size));
  return a;
}

Result<LinkMessage> decode_link_message(ByteCursor& c, std::uint8_t offsets, std::uint64_t message_size) {
  const std::uint64_t start = c.position();
  TRY(version, c.read_le_u8());
  if (version != 1) return std::unexpected(Hdf5Error::byte(K::UnsupportedLinkVersion, version));
  TRY(flags, c.read_le_u8());
  std::uint8_t type = 0;
  if (flags & 0x08) {
    TRY(t, c.read_le_u8());
    type = t;
  }
  LinkMessage l;
  if (flags & 0x04) {
    TRY(order, c.read_le_u64());
    l.creation_order = order;
  }
  if (flags & 0x10) TRY_VOID(c.skip_bytes(1));
  TRY(name_length, c.read_variable_uint(std::uint64_t{1} << (flags & 0x03)));
  TRY(name, read_padded_text(c, name_length));
  l.name = std::move(name);
  switch (type) {
    case 0: {
      TRY(address, c.read_sized_offset(offsets));
      l.target = HardLink{address};
      break;
    }
    case 1: {
      TRY(n, c.read_le_u16());
      TRY(path, read_padded_text(c, n));
      l.target = SoftLink{std::move(path)};
      break;
    }
    case 64: {
      TRY(n, c.read_le_u16());
      TRY(body, c.read_byte_slice(n));
      ByteCursor inner(body);
      TRY_VOID(inner.skip_bytes(1));
      TRY(file_name, read_nul_terminated_text(inner));
      TRY(object_path, read_nul_terminated_text(inner));
      l.target = ExternalLink{std::move(file_name), std::move(object_path)};
      break;
    }
    default:
      return std::unexpected(Hdf5Error::byte(K::UnsupportedLinkType, type));
  }
  TRY_VOID(skip_to(c, start + message_size));
  return l;
}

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
      TRY(info, (decode_info<LinkInfo, std::uint64_t>(c, offsets, "link info")));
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
      TRY(info, (decode_info<AttributeInfo, std::uint16_t>(c, offsets, "attribute info")));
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
