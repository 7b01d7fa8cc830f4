/*
 * Turns the stored bytes of one element into native values and text, without reading the file.
 * decode_scalar checks the datatype's class and size against the requested C++ type, copies the
 * first sizeof(T) bytes and reverses them when the datatype is big-endian. The string decoders
 * trim padding or cut at a NUL, then pass the bytes through utf8_string, which rejects invalid
 * UTF-8. attribute_value_as_string chooses among fixed-size strings, variable-size strings and
 * variable-length sequences of 1-byte integers, and reports TypeMismatch for anything else.
 */
#include "hdf5/element.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "base/try.hpp"

namespace hdf5 {

namespace {

// Supplies the short name used as the expected side of a TypeMismatch. Any T not matched above
// falls through to "f64", so only the ten instantiated types get distinct names.
template <class T>
constexpr const char* type_name() {
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, float>) return "f32";
  else return "f64";
}

// Invalid UTF-8 becomes InvalidData carrying utf8_error's message. Valid input is copied byte for
// byte, with any embedded NULs kept.
[[nodiscard]] Result<std::string> utf8_string(Bytes b) {
  if (auto err = utf8_error(b)) return std::unexpected(Hdf5Error::invalid_data("invalid string data: " + *err));
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

Bytes before_nul(Bytes b) {
  // Returning an empty span here means memchr is never handed the data pointer of an empty span.
  if (b.empty()) return b;
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(b.data(), 0, b.size()));
  // Without a NUL the whole input is kept. For example, "ab\0cd" gives "ab".
  return nul == nullptr ? b : b.first(static_cast<std::size_t>(nul - b.data()));
}

// Valid UTF-8 without control characters other than tab, line feed and
// carriage return (C0 below 32, DEL and C1).
bool plain_text(Bytes b) {
  // The UTF-8 check runs first, so the byte loop below sees only well-formed sequences, and a 0xC2
  // lead byte always has its continuation byte.
  if (utf8_error(b)) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const std::uint8_t c = b[i];
    if (c < 32 && c != 9 && c != 10 && c != 13) return false;
    if (c == 127) return false;
    // C1 controls U+0080..U+009F are encoded as C2 80..C2 9F. Since the input is already valid
    // UTF-8, bytes 0x80..0x9F after any other lead byte are ordinary continuation bytes.
    if (c == 0xC2 && i + 1 < b.size() && b[i + 1] >= 0x80 && b[i + 1] <= 0x9F) return false;
  }
  return true;
}

}  // namespace

// Floating types require a FloatingPoint datatype and integers a FixedPoint one. The stored size
// must equal sizeof(T) exactly, so a 4-byte integer is never widened to i64.
template <class T>
Result<T> decode_scalar(Bytes bytes, const Datatype& t) {
  constexpr std::size_t width = sizeof(T);
  ByteOrder order;
  std::uint8_t size;
  if constexpr (std::is_floating_point_v<T>) {
    const auto* f = t.as<FloatingPoint>();
    if (f == nullptr) return std::unexpected(Hdf5Error::type_mismatch(type_name<T>(), fmt_debug_datatype(t)));
    order = f->byte_order;
    size = f->size;
    if (size != width)
      return std::unexpected(
          Hdf5Error::type_mismatch(type_name<T>(), "FloatingPoint(size=" + std::to_string(size) + ")"));
  } else {
    const auto* f = t.as<FixedPoint>();
    if (f == nullptr) return std::unexpected(Hdf5Error::type_mismatch(type_name<T>(), fmt_debug_datatype(t)));
    order = f->byte_order;
    size = f->size;
    if (size != width)
      return std::unexpected(Hdf5Error::type_mismatch(type_name<T>(), "FixedPoint(size=" + std::to_string(size) + ")"));
  }
  // Only the first width bytes are used; longer input is not an error.
  if (bytes.size() < width)
    return std::unexpected(Hdf5Error::invalid_data("expected " + std::to_string(width) + " bytes, got " +
                                                   std::to_string(bytes.size())));
  std::uint8_t raw[width];
  std::memcpy(raw, bytes.data(), width);
  // Example: a u16 stored big-endian as 01 02 is reversed to 02 01, and on a little-endian host
  // memcpy then yields 0x0102.
  if (order == ByteOrder::BigEndian) std::reverse(raw, raw + width);
  T v;
  // memcpy into a local avoids the alignment and aliasing problems a pointer cast would raise.
  std::memcpy(&v, raw, width);
  return v;
}

// The header only declares the template, so these ten types are the only T that link.
template Result<std::int8_t> decode_scalar<std::int8_t>(Bytes, const Datatype&);
template Result<std::uint8_t> decode_scalar<std::uint8_t>(Bytes, const Datatype&);
template Result<std::int16_t> decode_scalar<std::int16_t>(Bytes, const Datatype&);
template Result<std::uint16_t> decode_scalar<std::uint16_t>(Bytes, const Datatype&);
template Result<std::int32_t> decode_scalar<std::int32_t>(Bytes, const Datatype&);
template Result<std::uint32_t> decode_scalar<std::uint32_t>(Bytes, const Datatype&);
template Result<std::int64_t> decode_scalar<std::int64_t>(Bytes, const Datatype&);
template Result<std::uint64_t> decode_scalar<std::uint64_t>(Bytes, const Datatype&);
template Result<float> decode_scalar<float>(Bytes, const Datatype&);
template Result<double> decode_scalar<double>(Bytes, const Datatype&);

Result<std::string> decode_padded_string(Bytes b, StringPadding padding) {
  switch (padding) {
    case StringPadding::NullTerminate: return utf8_string(before_nul(b));
    case StringPadding::NullPad: {
      // NullPad strips trailing NULs only. For example, "ab\0\0" gives "ab", while interior NULs
      // are kept and still pass the UTF-8 check.
      std::size_t n = b.size();
      while (n > 0 && b[n - 1] == 0) --n;
      return utf8_string(b.first(n));
    }
    case StringPadding::SpacePad: {
      // SpacePad strips trailing spaces only. For example, "ab  " gives "ab", but a trailing NUL
      // stays.
      std::size_t n = b.size();
      while (n > 0 && b[n - 1] == ' ') --n;
      return utf8_string(b.first(n));
    }
  }
  // Reached only by a padding value outside the three enumerators; such a value decodes the bytes
  // untrimmed.
  return utf8_string(b);
}

Result<std::string> decode_nul_terminated_string(Bytes b) { return utf8_string(before_nul(b)); }

Result<std::string> attribute_value_as_string(Bytes data, const Datatype& t) {
  if (const auto* s = t.as<StringType>()) {
    // A fixed-size string is clipped to its declared size, or to the data when the data is
    // shorter.
    if (!s->size.is_variable())
      return decode_padded_string(data.first(std::min<std::size_t>(s->size.bytes, data.size())), s->padding);
    // Variable-size data under 12 bytes goes straight to padded decoding.
    if (data.size() < 12) return decode_padded_string(data, s->padding);
    // Plain text is returned untrimmed. A NullPad value with trailing NULs fails plain_text (NUL
    // is below 32), so it falls back to decode_padded_string, which strips them.
    const Bytes candidate = s->padding == StringPadding::NullTerminate ? before_nul(data) : data;
    // Under NullTerminate, data that starts with a NUL yields an empty string.
    if (candidate.empty()) return std::string();
    if (plain_text(candidate)) return std::string(reinterpret_cast<const char*>(candidate.data()), candidate.size());
    return decode_padded_string(data, s->padding);
  }
  if (const auto* v = t.as<VarLen>()) {
    if (v->base) {
      // A variable-length sequence of 1-byte integers is read as text cut at the first NUL. Its
      // signedness is not examined.
      if (const auto* base = v->base->as<FixedPoint>(); base && base->size == 1) return decode_nul_terminated_string(data);
    }
  }
  return std::unexpected(Hdf5Error::type_mismatch("String", fmt_debug_datatype(t)));
}

}  // namespace hdf5
