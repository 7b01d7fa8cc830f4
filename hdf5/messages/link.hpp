#pragma once
// The link message; dense groups keep the same record in their heap objects.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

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

// Leaves the cursor at the message's end.
[[nodiscard]] Result<LinkMessage> decode_link_message(ByteCursor& c, std::uint8_t size_of_offsets, std::uint64_t message_size);

}  // namespace hdf5
