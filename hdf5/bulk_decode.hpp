#pragma once
// Whole runs of stored numbers into vectors in one pass: a block copy for
// little-endian data, one byte reversal an element for big-endian data.
// Nothing when the datatype is not the plain number of that width or the
// bytes are too few; the caller then decodes element by element.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hdf5/messages/datatype.hpp"

namespace hdf5 {

// T: one of the ten element types; the class and width of T decide which
// stored datatypes apply (the signed flag is not compared).
template <class T>
std::optional<std::vector<T>> try_decode_bulk(std::span<const std::uint8_t> bytes, const Datatype& type, std::uint64_t n);
// The same in two steps, for a caller that owns the destination: whether
// the bulk decode applies, then the n elements written to out.
template <class T>
bool bulk_applies(std::span<const std::uint8_t> bytes, const Datatype& type, std::uint64_t n);
template <class T>
void decode_bulk_into(std::span<const std::uint8_t> bytes, const Datatype& type, std::uint64_t n, T* out);

std::optional<std::vector<float>> try_decode_f32_array(std::span<const std::uint8_t> bytes, const Datatype& type, std::uint64_t n);
std::optional<std::vector<double>> try_decode_f64_array(std::span<const std::uint8_t> bytes, const Datatype& type, std::uint64_t n);
std::optional<std::vector<std::uint16_t>> try_decode_fixed16_array(std::span<const std::uint8_t> bytes, const Datatype& type, std::uint64_t n);
std::optional<std::vector<std::uint32_t>> try_decode_fixed32_array(std::span<const std::uint8_t> bytes, const Datatype& type, std::uint64_t n);
std::optional<std::vector<std::uint64_t>> try_decode_fixed64_array(std::span<const std::uint8_t> bytes, const Datatype& type, std::uint64_t n);

// Reverses the bytes of every whole element of `width` in place.
void swap_bytes_in_place(std::uint8_t* data, std::uint64_t n, std::size_t width);

}  // namespace hdf5
