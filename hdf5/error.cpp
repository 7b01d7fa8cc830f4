/*
 * Builds, names and renders the reader's error values. Each Kind indexes kNames by its enum
 * number. display() yields the user text, and debug() yields a structured form through debug_at
 * and FieldWriter, recursing into a Context's inner error one indentation level deeper. Groups of
 * variants are recognised by contiguous ranges of the enum (is_byte_variant, is_signature_variant,
 * is_text_variant), so reordering Kind changes which message and form each variant gets. Builders
 * fill only the fields of their variant's shape and leave the rest at their defaults.
 */
#include "hdf5/error.hpp"

#include "base/quote.hpp"

#include <array>
#include <cstdio>
#include <cstring>

#include "base/checked.hpp"


namespace hdf5 {

namespace {

using K = Hdf5Error::Kind;

// Indexed by the numeric value of Kind, so the names must follow the enum's declaration order. The
// array's fixed size makes a surplus initializer fail to compile; a missing one would leave an
// empty name at the end.
constexpr std::array<std::string_view, Hdf5Error::kVariantCount> kNames = {
    "Io",
    "InvalidMagic",
    "UnsupportedSuperblockVersion",
    "UnsupportedObjectHeaderVersion",
    "UnsupportedBTreeVersion",
    "UnsupportedSymbolTableNodeVersion",
    "UnsupportedLocalHeapVersion",
    "UnsupportedGlobalHeapVersion",
    "UnsupportedFractalHeapVersion",
    "UnsupportedDataspaceVersion",
    "UnsupportedDatatypeClass",
    "UnsupportedLayoutClass",
    "UnsupportedLayoutVersion",
    "UnsupportedFilterPipelineVersion",
    "UnsupportedFillValueVersion",
    "UnsupportedLinkVersion",
    "UnsupportedLinkType",
    "UnsupportedAttributeVersion",
    "UnsupportedBTreeV2RecordType",
    "UnsupportedChunkIndexType",
    "UnsupportedOffsetSize",
    "UnsupportedLengthSize",
    "InvalidBTreeSignature",
    "InvalidSymbolTableNodeSignature",
    "InvalidLocalHeapSignature",
    "InvalidGlobalHeapSignature",
    "InvalidFractalHeapSignature",
    "InvalidObjectHeaderSignature",
    "InvalidBTreeV2Signature",
    "InvalidFixedArraySignature",
    "InvalidExtensibleArraySignature",
    "ChecksumMismatch",
    "UnexpectedEof",
    "OffsetOutOfBounds",
    "GroupNotFound",
    "DatasetNotFound",
    "AttributeNotFound",
    "TypeMismatch",
    "UnsupportedFilter",
    "DecompressionError",
    "FilterError",
    "InvalidData",
    "SliceOutOfBounds",
    "UndefinedAddress",
    "Other",
    "Context",
    "Truncated",
};

// The prefix of the variants whose message is a prefix and one value.
std::string_view one_value_prefix(K k) {
  // Kinds whose text is built elsewhere get the empty prefix from the default branch.
  switch (k) {
    case K::UnsupportedSuperblockVersion: return "unsupported superblock version ";
    case K::UnsupportedObjectHeaderVersion: return "unsupported object header version ";
    case K::UnsupportedBTreeVersion: return "unsupported B-tree version ";
    case K::UnsupportedSymbolTableNodeVersion: return "unsupported symbol table node version ";
    case K::UnsupportedLocalHeapVersion: return "unsupported local heap version ";
    case K::UnsupportedGlobalHeapVersion: return "unsupported global heap version ";
    case K::UnsupportedFractalHeapVersion: return "unsupported fractal heap version ";
    case K::UnsupportedDataspaceVersion: return "unsupported dataspace version ";
    case K::UnsupportedDatatypeClass: return "unsupported datatype class ";
    case K::UnsupportedLayoutClass: return "unsupported layout class ";
    case K::UnsupportedLayoutVersion: return "unsupported layout version ";
    case K::UnsupportedFilterPipelineVersion: return "unsupported filter pipeline version ";
    case K::UnsupportedFillValueVersion: return "unsupported fill value version ";
    case K::UnsupportedLinkVersion: return "unsupported link message version ";
    case K::UnsupportedLinkType: return "unsupported link type ";
    case K::UnsupportedAttributeVersion: return "unsupported attribute message version ";
    case K::UnsupportedBTreeV2RecordType: return "unsupported B-tree v2 record type ";
    case K::UnsupportedChunkIndexType: return "unsupported chunk indexing type ";
    case K::UnsupportedOffsetSize: return "unsupported size of offsets: ";
    case K::UnsupportedLengthSize: return "unsupported size of lengths: ";
    case K::InvalidBTreeV2Signature: return "invalid B-tree v2 signature: ";
    case K::InvalidFixedArraySignature: return "invalid fixed array signature: ";
    case K::InvalidExtensibleArraySignature: return "invalid extensible array signature: ";
    case K::GroupNotFound: return "group not found: ";
    case K::DatasetNotFound: return "dataset not found: ";
    case K::AttributeNotFound: return "attribute not found: ";
    case K::UnsupportedFilter: return "unsupported filter: ";
    case K::DecompressionError: return "decompression error: ";
    case K::FilterError: return "filter pipeline error: ";
    case K::InvalidData: return "invalid data: ";
    default: return {};
  }
}

// Covers the 20 kinds from UnsupportedSuperblockVersion through UnsupportedLengthSize, all
// carrying one byte in n0.
bool is_byte_variant(K k) { return k >= K::UnsupportedSuperblockVersion && k <= K::UnsupportedLengthSize; }
// Only these three signature kinds carry a context text; the six earlier signature kinds have
// fixed messages.
bool is_signature_variant(K k) { return k >= K::InvalidBTreeV2Signature && k <= K::InvalidExtensibleArraySignature; }
// TypeMismatch sits between the two ranges and is excluded, since it carries two texts.
bool is_text_variant(K k) {
  return (k >= K::GroupNotFound && k <= K::AttributeNotFound) ||
         (k >= K::UnsupportedFilter && k <= K::InvalidData) || k == K::Other;
}

// Always prints eight zero-padded hex digits. For example, 255 gives "0x000000ff", which fits the
// 16-byte buffer.
std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

std::string io_text(const Hdf5Error& e) {
  // An n0 of 0 marks a short read built by io_short_read. Otherwise, for example, errno 2 gives
  // the system text followed by " (os error 2)".
  if (e.n0 == 0) return "failed to fill whole buffer";
  return e.text + " (os error " + std::to_string(e.n0) + ")";
}

std::string io_debug(const Hdf5Error& e) {
  if (e.n0 == 0) return "Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" }";
  return "Os { code: " + std::to_string(e.n0) + ", message: " + base::quote(e.text) + " }";
}

// Rust-like structured form: Name { a: 1, b: 2 } or, alternate, one field a line.
struct FieldWriter {
  // When set, each field goes on its own line, indented 4*(depth+1) spaces.
  bool alternate;
  int depth;
  std::string out;
  // The first field writes the opening brace; later ones write a separator.
  bool first = true;

  // The compact form gives "Name { a: 1, b: 2 }". The alternate form at depth 0 gives "Name {",
  // then one line per field, each indented four spaces and ending with a comma, then "}".
  void field(std::string_view name, const std::string& value) {
    if (alternate) {
      out += first ? " {\n" : "";
      out.append(static_cast<std::size_t>(depth + 1) * 4, ' ');
      out.append(name).append(": ").append(value).append(",\n");
    } else {
      out += first ? " { " : ", ";
      out.append(name).append(": ").append(value);
    }
    first = false;
  }
  // Call only after at least one field(), since the opening brace is written by the first field.
  std::string finish() {
    if (alternate) {
      out.append(static_cast<std::size_t>(depth) * 4, ' ');
      out += "}";
    } else {
      out += " }";
    }
    // The buffer is moved out, so finish is meant to be called once.
    return std::move(out);
  }
};

// The checks run in order: Io, then the single-number variants, then the single-text variants,
// then the structured ones. Each kind falls into the first group that matches.
std::string debug_at(const Hdf5Error& e, bool alternate, int depth) {
  std::string name(kind_name(e.kind));
  // For example, UnsupportedSuperblockVersion with n0 = 3 gives "UnsupportedSuperblockVersion(3)".
  // In alternate form at depth 0 the 3 goes on its own line, indented four spaces and followed by
  // a comma, then ")" closes on the next line.
  auto positional = [&](const std::string& v) {
    if (!alternate) return name + "(" + v + ")";
    std::string pad(static_cast<std::size_t>(depth + 1) * 4, ' ');
    return name + "(\n" + pad + v + ",\n" + std::string(static_cast<std::size_t>(depth) * 4, ' ') + ")";
  };
  if (e.kind == K::Io) return positional(io_debug(e));
  // OffsetOutOfBounds shows its offset in decimal here, whereas display() shows it in hex.
  if (is_byte_variant(e.kind) || e.kind == K::OffsetOutOfBounds) return positional(std::to_string(e.n0));
  if (is_text_variant(e.kind)) return positional(base::quote(e.text));
  // The writer is seeded with the variant name, so the fields are appended right after it.
  FieldWriter w{alternate, depth, name};
  switch (e.kind) {
    case K::InvalidBTreeV2Signature:
    case K::InvalidFixedArraySignature:
    case K::InvalidExtensibleArraySignature:
      // A null context is rendered as an empty quoted text.
      w.field("context", base::quote(e.context ? e.context : ""));
      return w.finish();
    case K::ChecksumMismatch:
      w.field("expected", std::to_string(e.expected()));
      w.field("actual", std::to_string(e.actual()));
      return w.finish();
    case K::UnexpectedEof:
      w.field("offset", std::to_string(e.offset()));
      w.field("needed", std::to_string(e.needed()));
      w.field("available", std::to_string(e.available()));
      return w.finish();
    case K::SliceOutOfBounds:
      w.field("dim", std::to_string(e.dim()));
      w.field("index", std::to_string(e.index()));
      w.field("size", std::to_string(e.size()));
      return w.finish();
    case K::Truncated:
      w.field("file_size", std::to_string(e.file_size()));
      w.field("end_of_file", std::to_string(e.end_of_file()));
      return w.finish();
    case K::TypeMismatch:
      w.field("expected", base::quote(e.text));
      w.field("actual", base::quote(e.actual_text));
      return w.finish();
    case K::Context:
      w.field("path", base::quote(e.text));
      // Recursing with depth + 1 indents nested alternate lines four more spaces. A Context
      // without an inner error prints None.
      w.field("source", e.inner ? debug_at(*e.inner, alternate, depth + 1) : std::string("None"));
      return w.finish();
    // The remaining field-less kinds, such as InvalidMagic or UndefinedAddress, print their bare
    // name.
    default:
      return name;
  }
}

}  // namespace

// The array is indexed without a bounds check; values from the 47 enumerators stay within 0..46.
std::string_view kind_name(Hdf5Error::Kind k) { return kNames[static_cast<std::size_t>(k)]; }

// Kinds with a message of their own are handled in the switch; the rest fall through to a prefix
// plus one value.
std::string Hdf5Error::display() const {
  switch (kind) {
    case K::Io: return "I/O error: " + io_text(*this);
    case K::InvalidMagic: return "invalid HDF5 magic bytes";
    case K::InvalidBTreeSignature: return "invalid B-tree signature";
    case K::InvalidSymbolTableNodeSignature: return "invalid symbol table node signature";
    case K::InvalidLocalHeapSignature: return "invalid local heap signature";
    case K::InvalidGlobalHeapSignature: return "invalid global heap signature";
    case K::InvalidFractalHeapSignature: return "invalid fractal heap signature";
    case K::InvalidObjectHeaderSignature: return "invalid object header signature";
    case K::ChecksumMismatch:
      return "checksum mismatch: expected " + hex32(expected()) + ", got " + hex32(actual());
    case K::UnexpectedEof:
      return "unexpected end of data at offset " + std::to_string(offset()) + " (need " + std::to_string(needed()) +
             " bytes, have " + std::to_string(available()) + ")";
    case K::OffsetOutOfBounds: {
      char buf[32];
      // For example, n0 = 4096 gives "offset 0x1000 is out of bounds".
      std::snprintf(buf, sizeof buf, "offset 0x%llx is out of bounds", static_cast<unsigned long long>(n0));
      return buf;
    }
    case K::TypeMismatch: return "type mismatch: expected " + text + ", got " + actual_text;
    case K::SliceOutOfBounds:
      return "slice out of bounds: dimension " + std::to_string(dim()) + ", index " + std::to_string(index()) +
             ", size " + std::to_string(size());
    case K::UndefinedAddress: return "undefined address (0xFFFFFFFFFFFFFFFF)";
    case K::Other: return text;
    // Nests recursively, giving "path: inner text". Chained contexts read like "/a: /a/b: dataset
    // not found: x".
    case K::Context: return text + ": " + (inner ? inner->display() : std::string());
    case K::Truncated:
      return "truncated file: " + std::to_string(file_size()) + " bytes of the " + std::to_string(end_of_file()) +
             " its superblock states";
    default: break;
  }
  // Byte variants append n0 in decimal, signature variants append their context, and all others
  // append text. For example, byte(UnsupportedDatatypeClass, 11) gives "unsupported datatype class
  // 11".
  std::string out(one_value_prefix(kind));
  if (is_byte_variant(kind)) return out + std::to_string(n0);
  if (is_signature_variant(kind)) return out + (context ? context : "");
  return out + text;
}

// Rendering starts at depth 0.
std::string Hdf5Error::debug(bool alternate) const { return debug_at(*this, alternate, 0); }

Hdf5Error Hdf5Error::io(int os_errno) {
  Hdf5Error e;
  e.kind = K::Io;
  // Passing errno 0 would look exactly like io_short_read, since both kinds are told apart only by
  // n0.
  e.n0 = static_cast<std::uint64_t>(os_errno);
  // The system message is captured when the error is built.
  e.text = std::strerror(os_errno);
  return e;
}

Hdf5Error Hdf5Error::io_short_read() {
  Hdf5Error e;
  e.kind = K::Io;
  // n0 stays 0 and text stays empty; io_text and io_debug test n0 == 0 to choose the short-read
  // wording.
  return e;
}

// The kind is not checked. A kind that has fields renders them with zero or empty values.
Hdf5Error Hdf5Error::plain(Kind k) {
  Hdf5Error e;
  e.kind = k;
  return e;
}

namespace {

// The variants made of numbers alone, in their field order.
Hdf5Error numbered(K k, std::uint64_t n0, std::uint64_t n1 = 0, std::uint64_t n2 = 0) {
  // Unused trailing numbers stay 0, which is what the variants with fewer fields expect.
  Hdf5Error e;
  e.kind = k;
  e.n0 = n0;
  e.n1 = n1;
  e.n2 = n2;
  return e;
}

}  // namespace

// The byte is widened into n0 and rendered in decimal by both display and debug.
Hdf5Error Hdf5Error::byte(Kind k, std::uint8_t v) { return numbered(k, v); }

Hdf5Error Hdf5Error::with_text(Kind k, std::string t) {
  Hdf5Error e;
  e.kind = k;
  e.text = std::move(t);
  return e;
}

Hdf5Error Hdf5Error::signature(Kind k, const char* constant_context) {
  Hdf5Error e;
  e.kind = k;
  // Only the pointer is stored, so the text must outlive every copy of the error.
  e.context = constant_context;
  return e;
}

Hdf5Error Hdf5Error::checksum_mismatch(std::uint32_t expected_stored, std::uint32_t actual_computed) {
  // The stored checksum goes to n0 and the computed one to n1. expected() and actual() narrow them
  // back to 32 bits without loss.
  return numbered(K::ChecksumMismatch, expected_stored, actual_computed);
}

Hdf5Error Hdf5Error::unexpected_eof(std::uint64_t offset, std::uint64_t needed, std::uint64_t available) {
  return numbered(K::UnexpectedEof, offset, needed, available);
}

Hdf5Error Hdf5Error::offset_out_of_bounds(std::uint64_t offset) { return numbered(K::OffsetOutOfBounds, offset); }

Hdf5Error Hdf5Error::type_mismatch(std::string expected, std::string actual) {
  Hdf5Error e;
  e.kind = K::TypeMismatch;
  e.text = std::move(expected);
  e.actual_text = std::move(actual);
  return e;
}

Hdf5Error Hdf5Error::slice_out_of_bounds(std::uint64_t dim, std::uint64_t index, std::uint64_t size) {
  return numbered(K::SliceOutOfBounds, dim, index, size);
}

Hdf5Error Hdf5Error::truncated(std::uint64_t file_size, std::uint64_t end_of_file) {
  return numbered(K::Truncated, file_size, end_of_file);
}

// The source is moved into an immutable shared inner error, so copies of the result share it.
// Wrapping a Context again nests it one level deeper.
Hdf5Error with_path_context(Hdf5Error source, std::string_view path) {
  Hdf5Error e;
  e.kind = K::Context;
  e.text = std::string(path);
  e.inner = std::make_shared<const Hdf5Error>(std::move(source));
  return e;
}

Hdf5Error overflow_error(std::string_view quantity) {
  // For example, "chunk size" gives InvalidData, which display renders as "invalid data: chunk
  // size exceeds platform usize capacity".
  return Hdf5Error::invalid_data(std::string(quantity) + " exceeds platform usize capacity");
}

Result<std::uint64_t> checked_mul_quantity(std::uint64_t a, std::uint64_t b, std::string_view quantity) {
  // An empty result means the 64-bit product overflowed. For example, 2^32 times 2^32 becomes an
  // InvalidData error.
  const auto r = base::checked_mul(a, b);
  if (!r) return std::unexpected(overflow_error(quantity));
  return *r;
}

Result<std::uint64_t> checked_add_quantity(std::uint64_t a, std::uint64_t b, std::string_view quantity) {
  // An empty result means the 64-bit sum overflowed, which is reported the same way.
  const auto r = base::checked_add(a, b);
  if (!r) return std::unexpected(overflow_error(quantity));
  return *r;
}

}  // namespace hdf5
