#pragma once
// The filters that undo an HDF5 filter pipeline on one chunk's stored bytes.
// Each reads its input without changing it and returns new bytes; none of
// them produces more than `max_output` bytes, the most the caller's chunk may
// legitimately take at that stage.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/try.hpp"
#include "hdf5/error.hpp"

namespace hdf5 {

using ByteVec = std::vector<std::uint8_t>;

// zlib stream (id 1). `expected_output` is the decoded size the caller
// expects (the fast path decodes straight into a buffer of that size); a
// stream that decodes to more than `max_output` fails.
[[nodiscard]] Result<ByteVec> inflate_zlib(std::span<const std::uint8_t> in, std::uint64_t expected_output,
                           std::uint64_t max_output);

// Shuffle (id 2): planes of byte j of every element back to elements.
ByteVec unshuffle(std::span<const std::uint8_t> in, std::uint64_t element_size);
// The same into out[0, in.size()), which must not overlap the input.
void unshuffle_into(std::span<const std::uint8_t> in, std::uint64_t element_size, std::uint8_t* out);
// The same in parts that threads may write at once: units [first, last)
// of the unshuffle_units(in.size()) the input holds (elements, or bytes
// when it holds less than one element), and the bytes past the last whole
// element with the last unit.
std::size_t unshuffle_units(std::size_t bytes, std::uint64_t element_size);
void unshuffle_part_into(std::span<const std::uint8_t> in, std::uint64_t element_size, std::uint8_t* out,
                         std::size_t first, std::size_t last);
// Units [first, last) alone, unit `first` at out: for a caller that takes
// the elements a tile at a time. The bytes past the last whole element are
// not written.
void unshuffle_units_to(std::span<const std::uint8_t> in, std::uint64_t element_size, std::uint8_t* out,
                        std::size_t first, std::size_t last);

// A zlib stream that decodes to exactly out.size() bytes, decoded into out;
// false for any other stream (inflate_zlib then tells what it is).
bool inflate_zlib_exact(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
// The same answer and bytes, the stream decoded in up to `pieces` pieces at
// once on the pool; for one long stream that would keep a single thread busy.
bool inflate_zlib_exact_split(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t pieces);
// The pieces alone: true when they joined into the stream's bytes in out;
// false when they did not (out then holds anything), which says nothing of
// the stream. A piece no thread has started by the time the decode before
// it gets there is decoded on by that one; tests ask for every piece to be
// started at its own block instead, so that the joins are always made.
enum class PieceStarts { TakenOverWhenLate, EachAtItsBlock };
bool inflate_zlib_pieces(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t pieces,
                         PieceStarts starts);
// The pieces worth cutting a stream of `stored` bytes that inflates to
// `inflated` into on this pool.
std::size_t inflate_pieces_for(std::size_t stored, std::size_t inflated);

// Fletcher-32 (id 3): the data without its 4 trailing checksum bytes.
[[nodiscard]] Result<ByteVec> verify_fletcher32(std::span<const std::uint8_t> in);
std::uint32_t fletcher32(std::span<const std::uint8_t> data);

// LZ4 (id 32004).
[[nodiscard]] Result<ByteVec> decode_lz4(std::span<const std::uint8_t> in, std::uint64_t max_output);
// One LZ4 block into out[0, capacity): the bytes produced, or the decoder's text.
[[nodiscard]] std::expected<std::size_t, std::string> lz4_decode_block(std::span<const std::uint8_t> in, std::uint8_t* out,
                                                         std::size_t capacity);

// N-bit (id 5) and scale-offset (id 6): the layout comes from the client data.
[[nodiscard]] Result<ByteVec> decode_nbit(std::span<const std::uint32_t> client_data, std::span<const std::uint8_t> in,
                          std::uint64_t max_output);
[[nodiscard]] Result<ByteVec> decode_scaleoffset(std::span<const std::uint32_t> client_data, std::span<const std::uint8_t> in,
                                 std::uint64_t max_output);

}  // namespace hdf5
