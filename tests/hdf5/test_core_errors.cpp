// The error set: every display text, the diagnostic form, Context nesting
// and its source chain, and the checked quantity arithmetic.
#include <gtest/gtest.h>

#include <cerrno>

#include "hdf5/error.hpp"

namespace hdf5 {
namespace {

using K = Hdf5Error::Kind;

// Each case pairs an error with its exact display text. seen[] marks every kind covered, and the
// loop below requires a case for each of the kVariantCount kinds.
TEST(Hdf5ErrorTest, EveryVariantDisplaysItsFixedText) {
  struct Case {
    Hdf5Error error;
    const char* text;
  };
  // Checksums print as 8 lowercase hex digits. Out-of-bounds offsets print in unpadded lowercase
  // hex, so 256 is 0x100. A Context prefixes its path and ": ".
  const Case cases[] = {
      {Hdf5Error::io_short_read(), "I/O error: failed to fill whole buffer"},
      {Hdf5Error::plain(K::InvalidMagic), "invalid HDF5 magic bytes"},
      {Hdf5Error::byte(K::UnsupportedSuperblockVersion, 255), "unsupported superblock version 255"},
      {Hdf5Error::byte(K::UnsupportedObjectHeaderVersion, 3), "unsupported object header version 3"},
      {Hdf5Error::byte(K::UnsupportedBTreeVersion, 1), "unsupported B-tree version 1"},
      {Hdf5Error::byte(K::UnsupportedSymbolTableNodeVersion, 2), "unsupported symbol table node version 2"},
      {Hdf5Error::byte(K::UnsupportedLocalHeapVersion, 4), "unsupported local heap version 4"},
      {Hdf5Error::byte(K::UnsupportedGlobalHeapVersion, 5), "unsupported global heap version 5"},
      {Hdf5Error::byte(K::UnsupportedFractalHeapVersion, 6), "unsupported fractal heap version 6"},
      {Hdf5Error::byte(K::UnsupportedDataspaceVersion, 7), "unsupported dataspace version 7"},
      {Hdf5Error::byte(K::UnsupportedDatatypeClass, 11), "unsupported datatype class 11"},
      {Hdf5Error::byte(K::UnsupportedLayoutClass, 9), "unsupported layout class 9"},
      {Hdf5Error::byte(K::UnsupportedLayoutVersion, 6), "unsupported layout version 6"},
      {Hdf5Error::byte(K::UnsupportedFilterPipelineVersion, 3), "unsupported filter pipeline version 3"},
      {Hdf5Error::byte(K::UnsupportedFillValueVersion, 4), "unsupported fill value version 4"},
      {Hdf5Error::byte(K::UnsupportedLinkVersion, 2), "unsupported link message version 2"},
      {Hdf5Error::byte(K::UnsupportedLinkType, 65), "unsupported link type 65"},
      {Hdf5Error::byte(K::UnsupportedAttributeVersion, 4), "unsupported attribute message version 4"},
      {Hdf5Error::byte(K::UnsupportedBTreeV2RecordType, 12), "unsupported B-tree v2 record type 12"},
      {Hdf5Error::byte(K::UnsupportedChunkIndexType, 6), "unsupported chunk indexing type 6"},
      {Hdf5Error::byte(K::UnsupportedOffsetSize, 3), "unsupported size of offsets: 3"},
      {Hdf5Error::byte(K::UnsupportedLengthSize, 16), "unsupported size of lengths: 16"},
      {Hdf5Error::plain(K::InvalidBTreeSignature), "invalid B-tree signature"},
      {Hdf5Error::plain(K::InvalidSymbolTableNodeSignature), "invalid symbol table node signature"},
      {Hdf5Error::plain(K::InvalidLocalHeapSignature), "invalid local heap signature"},
      {Hdf5Error::plain(K::InvalidGlobalHeapSignature), "invalid global heap signature"},
      {Hdf5Error::plain(K::InvalidFractalHeapSignature), "invalid fractal heap signature"},
      {Hdf5Error::plain(K::InvalidObjectHeaderSignature), "invalid object header signature"},
      {Hdf5Error::signature(K::InvalidBTreeV2Signature, "leaf node"), "invalid B-tree v2 signature: leaf node"},
      {Hdf5Error::signature(K::InvalidFixedArraySignature, "data block signature mismatch"),
       "invalid fixed array signature: data block signature mismatch"},
      {Hdf5Error::signature(K::InvalidExtensibleArraySignature, "index block signature mismatch"),
       "invalid extensible array signature: index block signature mismatch"},
      {Hdf5Error::checksum_mismatch(171, 0), "checksum mismatch: expected 0x000000ab, got 0x00000000"},
      {Hdf5Error::checksum_mismatch(0x1A2B, 0xFFFFFFFF), "checksum mismatch: expected 0x00001a2b, got 0xffffffff"},
      {Hdf5Error::unexpected_eof(100, 8, 3), "unexpected end of data at offset 100 (need 8 bytes, have 3)"},
      {Hdf5Error::offset_out_of_bounds(256), "offset 0x100 is out of bounds"},
      {Hdf5Error::offset_out_of_bounds(0), "offset 0x0 is out of bounds"},
      {Hdf5Error::offset_out_of_bounds(255), "offset 0xff is out of bounds"},
      {Hdf5Error::with_text(K::GroupNotFound, "b"), "group not found: b"},
      {Hdf5Error::with_text(K::DatasetNotFound, "temp"), "dataset not found: temp"},
      {Hdf5Error::with_text(K::AttributeNotFound, "units"), "attribute not found: units"},
      {Hdf5Error::type_mismatch("f64", "FloatingPoint(size=4)"),
       "type mismatch: expected f64, got FloatingPoint(size=4)"},
      {Hdf5Error::with_text(K::UnsupportedFilter, "filter id 307"), "unsupported filter: filter id 307"},
      {Hdf5Error::with_text(K::DecompressionError, "stream ended"), "decompression error: stream ended"},
      {Hdf5Error::with_text(K::FilterError, "bad"), "filter pipeline error: bad"},
      {Hdf5Error::invalid_data("x"), "invalid data: x"},
      {Hdf5Error::slice_out_of_bounds(1, 7, 5), "slice out of bounds: dimension 1, index 7, size 5"},
      {Hdf5Error::plain(K::UndefinedAddress), "undefined address (0xFFFFFFFFFFFFFFFF)"},
      {Hdf5Error::other("x"), "x"},
      {Hdf5Error::other(""), ""},
      {with_path_context(Hdf5Error::with_text(K::DatasetNotFound, "temp"), "/grp/temp"),
       "/grp/temp: dataset not found: temp"},
      {Hdf5Error::truncated(5000, 101886), "truncated file: 5000 bytes of the 101886 its superblock states"},
  };
  bool seen[Hdf5Error::kVariantCount] = {};
  seen[static_cast<int>(K::Io)] = true;  // the OS form is checked below
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text) << kind_name(c.error.kind);
    seen[static_cast<int>(c.error.kind)] = true;
  }
  for (int i = 0; i < Hdf5Error::kVariantCount; ++i) EXPECT_TRUE(seen[i]) << kind_name(static_cast<K>(i));
  EXPECT_EQ(kind_name(K::Context), "Context");
  // seen[] is indexed by the kind's number, so kinds run from 0 up to kVariantCount - 1, and
  // Context and Truncated are 45 and 46.
  EXPECT_EQ(static_cast<int>(K::Context), 45);
  EXPECT_EQ(static_cast<int>(K::Truncated), 46);
}

// The display shows the system message and the errno, the debug form nests both, and an Io error
// has no source.
TEST(Hdf5ErrorTest, IoCarriesTheSystemMessageAndCode) {
  const Hdf5Error e = Hdf5Error::io(ENOENT);
  EXPECT_EQ(e.display(), "I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(e.debug(), "Io(Os { code: 2, message: \"No such file or directory\" })");
  EXPECT_EQ(e.source(), nullptr);
}

// Bare kinds print their name alone and single values print in parentheses. Multi-field kinds
// print as named fields with decimal numbers, so checksum 171 is not shown in hex. Texts are
// quoted and escaped, and a Context embeds its source's debug form.
TEST(Hdf5ErrorTest, DiagnosticForms) {
  struct Case {
    Hdf5Error error;
    const char* debug;
  };
  const Case cases[] = {
      {Hdf5Error::byte(K::UnsupportedSuperblockVersion, 4), "UnsupportedSuperblockVersion(4)"},
      {Hdf5Error::plain(K::InvalidMagic), "InvalidMagic"},
      {Hdf5Error::checksum_mismatch(171, 2), "ChecksumMismatch { expected: 171, actual: 2 }"},
      {Hdf5Error::unexpected_eof(1, 2, 3), "UnexpectedEof { offset: 1, needed: 2, available: 3 }"},
      {Hdf5Error::slice_out_of_bounds(0, 9, 4), "SliceOutOfBounds { dim: 0, index: 9, size: 4 }"},
      {Hdf5Error::signature(K::InvalidBTreeV2Signature, "header"), "InvalidBTreeV2Signature { context: \"header\" }"},
      {Hdf5Error::invalid_data("say \"hi\"\n"), "InvalidData(\"say \\\"hi\\\"\\n\")"},
      {Hdf5Error::offset_out_of_bounds(255), "OffsetOutOfBounds(255)"},
      {Hdf5Error::type_mismatch("u8", "x"), "TypeMismatch { expected: \"u8\", actual: \"x\" }"},
      {with_path_context(Hdf5Error::plain(K::InvalidMagic), "/a"), "Context { path: \"/a\", source: InvalidMagic }"},
      {Hdf5Error::truncated(7, 9), "Truncated { file_size: 7, end_of_file: 9 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.debug(), c.debug);
  // The multiline form puts one field per line, indented four spaces, each ending in a comma.
  EXPECT_EQ(Hdf5Error::unexpected_eof(1, 2, 3).debug(true),
            "UnexpectedEof {\n    offset: 1,\n    needed: 2,\n    available: 3,\n}");
}

TEST(Hdf5ErrorTest, ContextNestsAndChainsToTheInnermost) {
  // The display joins paths from outermost to innermost. Each source() step peels one Context
  // until the innermost error, whose source is null.
  const Hdf5Error e = with_path_context(with_path_context(Hdf5Error::invalid_data("x"), "/a/b"), "/a");
  EXPECT_EQ(e.display(), "/a: /a/b: invalid data: x");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->path(), "/a/b");
  ASSERT_NE(e.source()->source(), nullptr);
  EXPECT_EQ(e.source()->source()->kind, K::InvalidData);
  EXPECT_EQ(e.source()->source()->source(), nullptr);
  EXPECT_EQ(with_path_context(with_path_context(Hdf5Error::plain(K::InvalidMagic), "b"), "a").display(),
            "a: b: invalid HDF5 magic bytes");
  // Copies share the immutable inner error and display the same.
  const Hdf5Error copy = e;
  EXPECT_EQ(copy.display(), e.display());
  // An error that is not a Context has no source.
  EXPECT_EQ(Hdf5Error::with_text(K::DatasetNotFound, "t").source(), nullptr);
}

TEST(Hdf5ErrorTest, CheckedQuantitiesNameTheQuantity) {
  EXPECT_EQ(*checked_mul_quantity(3, 4, "q"), 12u);
  EXPECT_EQ(*checked_add_quantity(3, 4, "q"), 7u);
  // 2^33 · 2^31 = 2^64, one past the u64 range, and the error names the given quantity.
  auto m = checked_mul_quantity(1ull << 33, 1ull << 31, "attribute byte size");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().display(), "invalid data: attribute byte size exceeds platform usize capacity");
  // ~0 + 1 wraps, so the add is refused.
  EXPECT_FALSE(checked_add_quantity(~0ull, 1, "q"));
}

}  // namespace
}  // namespace hdf5
