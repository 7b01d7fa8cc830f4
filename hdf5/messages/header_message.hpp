#pragma once
// Header messages: the table from message type to decoder, and the records
// of every message kind the reader understands. Kinds it does not decode are
// kept as raw bytes with their type.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"
#include "hdf5/messages/datatype.hpp"
#include "hdf5/messages/layout.hpp"

namespace hdf5 {

enum class DataspaceKind : std::uint8_t { Null, Scalar, Simple };

struct Dataspace {
  std::vector<std::uint64_t> dims;
  std::optional<std::vector<std::uint64_t>> max_dims;
  DataspaceKind kind = DataspaceKind::Scalar;
  std::uint8_t rank = 0;  // the stored dimensionality
  friend bool operator==(const Dataspace&, const Dataspace&) = default;
};

struct FillValue {
  std::optional<std::vector<std::uint8_t>> value;  // absent when none is stored or its size is 0
  bool defined = false;
  std::uint8_t write_time = 0;  // 0 on allocation, 1 never, 2 if set
  friend bool operator==(const FillValue&, const FillValue&) = default;
};

struct FilterDescription {
  std::uint16_t id = 0;
  std::optional<std::string> name;
  std::vector<std::uint32_t> client_data;
  friend bool operator==(const FilterDescription&, const FilterDescription&) = default;
};

struct AttributeMessage {
  std::string name;
  Dataspace dataspace;
  Datatype datatype;
  std::vector<std::uint8_t> data;  // the raw value as stored
  friend bool operator==(const AttributeMessage&, const AttributeMessage&) = default;
};

struct HardLink {
  std::uint64_t address = 0;
  friend bool operator==(const HardLink&, const HardLink&) = default;
};
struct SoftLink {
  std::string path;
  friend bool operator==(const SoftLink&, const SoftLink&) = default;
};
struct ExternalLink {
  std::string file_name;
  std::string object_path;
  friend bool operator==(const ExternalLink&, const ExternalLink&) = default;
};
using LinkTarget = std::variant<HardLink, SoftLink, ExternalLink>;

struct LinkMessage {
  std::string name;
  LinkTarget target;
  std::optional<std::uint64_t> creation_order;
  friend bool operator==(const LinkMessage&, const LinkMessage&) = default;
};

struct LinkInfo {
  bool creation_order_tracked = false;
  bool creation_order_indexed = false;
  std::optional<std::uint64_t> max_creation_index;
  std::uint64_t fractal_heap_address = 0;
  std::uint64_t name_index_address = 0;
  std::optional<std::uint64_t> creation_order_index_address;
  friend bool operator==(const LinkInfo&, const LinkInfo&) = default;
};

struct AttributeInfo {
  bool creation_order_tracked = false;
  bool creation_order_indexed = false;
  std::optional<std::uint16_t> max_creation_index;
  std::uint64_t fractal_heap_address = 0;
  std::uint64_t name_index_address = 0;
  std::optional<std::uint64_t> creation_order_index_address;
  friend bool operator==(const AttributeInfo&, const AttributeInfo&) = default;
};

struct GroupInfo {
  std::optional<std::uint16_t> max_compact, min_dense;
  std::optional<std::uint16_t> estimated_entries, estimated_name_length;
  friend bool operator==(const GroupInfo&, const GroupInfo&) = default;
};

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

struct ExternalFileEntry {
  std::uint64_t name_offset = 0, file_offset = 0, size = 0;
  friend bool operator==(const ExternalFileEntry&, const ExternalFileEntry&) = default;
};
// Decoded only: the reader never opens a file named by a file.
struct ExternalFiles {
  std::uint64_t heap_address = 0;
  std::vector<ExternalFileEntry> entries;
  friend bool operator==(const ExternalFiles&, const ExternalFiles&) = default;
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

using FilterPipeline = std::vector<FilterDescription>;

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
Result<HeaderMessage> decode_header_message(std::uint16_t type, std::uint16_t data_size, ByteCursor& c,
                                            std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);

// These decoders leave the cursor at the message's end (message_size bytes
// after where they started). The attribute and link decoders also serve the
// heap objects of dense storage.
Result<Dataspace> decode_dataspace_message(ByteCursor& c, std::uint8_t size_of_lengths, std::uint64_t message_size);
Result<DecodedDatatype> read_datatype_message(ByteCursor& c, std::uint64_t message_size);
Result<AttributeMessage> decode_attribute_message(ByteCursor& c, std::uint8_t size_of_lengths,
                                                  std::uint64_t message_size);
Result<LinkMessage> decode_link_message(ByteCursor& c, std::uint8_t size_of_offsets, std::uint64_t message_size);

// The element count of a dataspace: the product of dims, or for no dims 1
// (Scalar) or 0 (Null); InvalidData naming `quantity` on overflow.
Result<std::uint64_t> dataspace_element_count(const Dataspace& d, std::string_view quantity);

}  // namespace hdf5
