#pragma once
// Object headers, versions 1 and 2: the prefix, the message chunks, the
// continuation blocks (followed depth-first, each at most once) and the
// resolution of messages shared through another object's header.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "hdf5/error.hpp"
#include "hdf5/messages/header_message.hpp"
#include "hdf5/storage.hpp"

namespace hdf5 {

struct ObjectHeader {
  std::uint8_t version = 0;
  std::vector<HeaderMessage> messages;
  std::optional<std::uint32_t> modification_time;  // version 2 with stored times
  std::uint32_t reference_count = 0;                // version 1 only
};

using ContinuationStack = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // (address, length)

// Shared messages stay as SharedMessageRef entries.
[[nodiscard]] Result<ObjectHeader> read_object_header(const Storage& storage, std::uint64_t address, std::uint8_t size_of_offsets,
                                        std::uint8_t size_of_lengths);

// Replaces each shared reference by the first real message of the header it
// names; an unreadable target leaves the reference in place.
[[nodiscard]] Result<ObjectHeader> resolve_shared_messages(ObjectHeader header, const Storage& storage,
                                             std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);

// One chunk of messages; continuation messages are also pushed on `stack`.
[[nodiscard]] Result<void> parse_v1_header_messages(Bytes chunk, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                                      std::vector<HeaderMessage>& out, ContinuationStack& stack);
[[nodiscard]] Result<void> parse_v2_header_messages(Bytes chunk, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                                      bool creation_order, std::vector<HeaderMessage>& out,
                                      ContinuationStack& stack);

}  // namespace hdf5
