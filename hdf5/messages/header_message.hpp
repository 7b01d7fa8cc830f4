#pragma once
// Header messages: the table from message type to decoder, one alternative
// for every message kind the reader understands. Kinds it does not decode
// are kept as raw bytes with their type. Each message has its own file
// beside this one.
#include <cstdint>
#include <variant>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"
#include "hdf5/messages/attribute.hpp"
#include "hdf5/messages/attribute_info.hpp"
#include "hdf5/messages/btree_k.hpp"
#include "hdf5/messages/comment.hpp"
#include "hdf5/messages/continuation.hpp"
#include "hdf5/messages/dataspace.hpp"
#include "hdf5/messages/datatype.hpp"
#include "hdf5/messages/external_files.hpp"
#include "hdf5/messages/fill_value.hpp"
#include "hdf5/messages/filter_pipeline.hpp"
#include "hdf5/messages/group_info.hpp"
#include "hdf5/messages/layout.hpp"
#include "hdf5/messages/link.hpp"
#include "hdf5/messages/link_info.hpp"
#include "hdf5/messages/modification_time.hpp"
#include "hdf5/messages/nil.hpp"
#include "hdf5/messages/ref_count.hpp"
#include "hdf5/messages/shared_message.hpp"
#include "hdf5/messages/symbol_table.hpp"

namespace hdf5 {

struct UnknownMessage {
  std::uint16_t message_type = 0;
  std::vector<std::uint8_t> raw;
  friend bool operator==(const UnknownMessage&, const UnknownMessage&) = default;
};

enum class HeaderMessageKind : std::uint8_t {
  Nil, Dataspace, Datatype, FillValue, DataLayout, FilterPipeline, Attribute, AttributeInfo, Link, LinkInfo,
  GroupInfo, SymbolTable, Continuation, ModificationTime, BTreeK, ExternalFiles, Shared, Comment, RefCount, Unknown
};

// Alternatives in the order of HeaderMessageKind.
struct HeaderMessage {
  std::variant<NilMessage, Dataspace, Datatype, FillValue, DataLayout, FilterPipeline, AttributeMessage,
               AttributeInfo, LinkMessage, LinkInfo, GroupInfo, SymbolTableMessage, ContinuationMessage,
               ModificationTime, BTreeK, ExternalFiles, SharedMessageRef, Comment, RefCount, UnknownMessage>
      value;

  HeaderMessageKind kind() const { return static_cast<HeaderMessageKind>(value.index()); }
  template <class T>
  const T* as() const { return std::get_if<T>(&value); }
  friend bool operator==(const HeaderMessage&, const HeaderMessage&) = default;
};

// The cursor covers exactly the message data; errors count offsets from its
// start. Type 16 is decoded too, though the chunk parsers handle it first.
[[nodiscard]] Result<HeaderMessage> decode_header_message(std::uint16_t type, std::uint16_t data_size, ByteCursor& c,
                                            std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);

}  // namespace hdf5
