#pragma once
// Leaf decoders: one stored element as a native number, fixed-size and
// attribute strings as text. None of them reads the file.
#include <cstdint>
#include <string>

#include "hdf5/error.hpp"
#include "hdf5/io.hpp"
#include "hdf5/messages/datatype.hpp"

namespace hdf5 {

// The ten element types; FixedPoint signedness is never compared, so a
// signed and an unsigned type of one width read each other's bits.
template <class T>
[[nodiscard]] Result<T> decode_scalar(Bytes bytes, const Datatype& t);

[[nodiscard]] inline Result<std::int8_t> decode_scalar_i8(Bytes b, const Datatype& t) { return decode_scalar<std::int8_t>(b, t); }
[[nodiscard]] inline Result<std::uint8_t> decode_scalar_u8(Bytes b, const Datatype& t) { return decode_scalar<std::uint8_t>(b, t); }
[[nodiscard]] inline Result<std::int16_t> decode_scalar_i16(Bytes b, const Datatype& t) { return decode_scalar<std::int16_t>(b, t); }
[[nodiscard]] inline Result<std::uint16_t> decode_scalar_u16(Bytes b, const Datatype& t) { return decode_scalar<std::uint16_t>(b, t); }
[[nodiscard]] inline Result<std::int32_t> decode_scalar_i32(Bytes b, const Datatype& t) { return decode_scalar<std::int32_t>(b, t); }
[[nodiscard]] inline Result<std::uint32_t> decode_scalar_u32(Bytes b, const Datatype& t) { return decode_scalar<std::uint32_t>(b, t); }
[[nodiscard]] inline Result<std::int64_t> decode_scalar_i64(Bytes b, const Datatype& t) { return decode_scalar<std::int64_t>(b, t); }
[[nodiscard]] inline Result<std::uint64_t> decode_scalar_u64(Bytes b, const Datatype& t) { return decode_scalar<std::uint64_t>(b, t); }
[[nodiscard]] inline Result<float> decode_scalar_f32(Bytes b, const Datatype& t) { return decode_scalar<float>(b, t); }
[[nodiscard]] inline Result<double> decode_scalar_f64(Bytes b, const Datatype& t) { return decode_scalar<double>(b, t); }

// A fixed-size string under its padding, as UTF-8.
[[nodiscard]] Result<std::string> decode_padded_string(Bytes bytes, StringPadding padding);
// Up to the first NUL (all bytes without one), as UTF-8.
[[nodiscard]] Result<std::string> decode_nul_terminated_string(Bytes bytes);
// An attribute's value bytes as text under its datatype: fixed and
// variable strings and byte sequences; anything else is TypeMismatch.
[[nodiscard]] Result<std::string> attribute_value_as_string(Bytes data, const Datatype& t);

}  // namespace hdf5
