#pragma once
// The in-memory input stream handed to the JPEG 2000 decoder: it reads the
// payload in place through these callbacks.
#include <cstdint>

namespace grib::detail {

struct MemoryStreamState {
  std::uint64_t position = 0;  // bytes delivered so far
  std::uint64_t length = 0;    // payload length
  const std::uint8_t* data = nullptr;
};

// -1 for no buffer, no room or nothing left; else the bytes copied.
std::int64_t j2k_stream_read(void* buffer, std::uint64_t size, MemoryStreamState& state);
// Moves by `offset`, clamped to the payload; answers the offset asked for.
std::int64_t j2k_stream_skip(std::int64_t offset, MemoryStreamState& state);
// False, and no move, for a target past the end.
bool j2k_stream_seek(std::uint64_t target, MemoryStreamState& state);

}  // namespace grib::detail
