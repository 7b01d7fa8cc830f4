#pragma once
// Header messages: the table from message type to decoder, and the records
// of every message kind the reader understands. Kinds it does not decode are
// kept as raw bytes with their type. Messages with more than a field or two
// have files of their own beside this one.
#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"
#include "hdf5/messages/attribute.hpp"
#include "hdf5/messages/attribute_info.hpp"
#include "hdf5/messages/dataspace.hpp"
#include "hdf5/messages/datatype.hpp"
#include "hdf5/messages/external_files.hpp"
#include "hdf5/messages/fill_value.hpp"
#include "hdf5/messages/filter_pipeline.hpp"
#include "hdf5/messages/group_info.hpp"
#include "hdf5/messages/layout.hpp"
#include "hdf5/messages/link.hpp"
#include "hdf5/messages/link_info.hpp"

namespace hdf5 {

struct SymbolTableMessage {
  std::uint64_t btree_address = 0;
  std::uint64_t local_heap_address = 0;
  friend bool operator==(const SymbolTableMessage&, const SymbolTableMessage&) = default;
};

struct ContinuationMessage {
  std::uint64_t address = 0;
  std::uint64_t length = 0;
  friend bool operator==(const ContinuationMessage&, const ContinuationMessage&) = default;
};

struct ModificationTime {
  std::uint32_t seconds = 0;
  friend bool operator==(const ModificationTime&, const ModificationTime&) = default;
};

struct BTreeK {
  std::uint16_t k = 0;  // the first stored K value
  friend bool operator==(const BTreeK&, const BTreeK&) = default;
};

// The stored reference of a shared message.
struct SharedMessageRef {
  enum class Kind : std::uint8_t { HeapId, HeaderAddress } kind = Kind::HeaderAddress;
  std::array<std::uint8_t, 8> heap_id{};
  std::uint64_t address = 0;
  friend bool operator==(const SharedMessageRef&, const SharedMessageRef&) = default;
};

struct Comment {
  std::string text;
  friend bool operator==(const Comment&, const Comment&) = default;
};
struct RefCount {
  std::uint32_t count = 0;
  friend bool operator==(const RefCount&, const RefCount&) = default;
};
struct NilMessage {
  friend bool operator==(const NilMessage&, const NilMessage&) = default;
};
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
