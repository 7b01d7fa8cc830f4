// The inflation caps: exactly at the cap passes, one byte more fails, and an
// oversized region is refused without being inflated whole.
#include <gtest/gtest.h>

#include "store_test_support.hpp"

namespace marlinth {
namespace {

using namespace store_test;

const std::string kExpansion = "columnar expansion exceeds bounded metadata/payload capacity";

// A frame of n bytes of `fill`, fed in pieces so the input never sits in
// memory whole.
std::string frame_of(std::uint64_t n, char fill) {
  std::string out;
  auto writer = ZstdFrameWriter::begin(out);
  EXPECT_TRUE(writer);
  const std::string chunk(1 << 20, fill);
  while (n > 0) {
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(n, chunk.size()));
    EXPECT_TRUE(writer->feed(std::string_view(chunk).substr(0, len)));
    n -= len;
  }
  EXPECT_TRUE(writer->finish());
  return out;
}

TEST(StoreCaps, BoundedDecoderStopsAtTheCap) {
  struct Case {
    std::uint64_t inflated;
    std::uint64_t cap;
    bool ok;
  };
  const std::vector<Case> cases = {
      {0, 0, true},  {1, 0, false},   {100, 100, true}, {101, 100, false},
      // A region that inflates to 4 GiB is refused after cap + 1 bytes.
      {std::uint64_t{4} << 30, 1000, false},
  };
  for (const Case& c : cases) {
    const std::string region = frame_of(c.inflated, 'x');
    auto r = zstd_decompress_bounded(region, c.cap);
    EXPECT_EQ(r.has_value(), c.ok) << c.inflated << " over cap " << c.cap;
    if (r) {
      EXPECT_EQ(r->size(), c.inflated);
    } else {
      EXPECT_EQ(r.error().display(), kExpansion);
    }
  }
}

TEST(StoreCaps, MetadataCapIsSixtyFourMebibytes) {
  Artifact a = sample_artifact();
  a.points.clear();
  a.grids.clear();
  const std::string metadata = columnar_metadata_json(a, {});
  ScratchDir dir;
  for (std::uint64_t size : {kColumnarMetadataCap, kColumnarMetadataCap + 1}) {
    // Blanks after the metadata value are allowed, so they pad it to size.
    std::string padded = metadata;
    padded.resize(size, ' ');
    spit(dir.file("m"), sidecar_from(padded, ""));
    auto r = read_artifact_file(dir.file("m"));
    if (size == kColumnarMetadataCap) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), kExpansion);
    }
  }
}

TEST(StoreCaps, PayloadCapIsFiveHundredTwelveMebibytes) {
  Artifact a = sample_artifact();
  a.points.clear();
  a.grids.clear();
  const std::string metadata_region = frame(columnar_metadata_json(a, {}));
  ScratchDir dir;
  // With nothing to read, a payload at the cap gets past inflation and is
  // then refused as trailing bytes; one byte more never gets that far.
  for (std::uint64_t size : {kColumnarPayloadCap, kColumnarPayloadCap + 1}) {
    spit(dir.file("p"), sidecar_from_regions(metadata_region, frame_of(size, '\0')));
    auto r = read_artifact_file(dir.file("p"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), size == kColumnarPayloadCap
                                       ? "columnar payload has unexplained trailing bytes"
                                       : kExpansion);
  }
}

}  // namespace
}  // namespace marlinth
