// Dataset open: h5py datasets open with libhdf5's description; the rules
// for repeated and missing messages, chunk extents and the fill value.
#include <gtest/gtest.h>

#include "core_bytes.hpp"
#include "core_fixtures.hpp"
#include "hdf5/dataset_open.hpp"
#include "hdf5/group.hpp"

namespace hdf5 {
namespace {

using test::ByteBuilder;
using test::core_fixtures;

// Renders bytes as two lowercase hex digits each, to compare with the fixture's fill text.
std::string hex(const std::vector<std::uint8_t>& b) {
  std::string out;
  for (std::uint8_t x : b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", x);
    out += buf;
  }
  return out;
}

// Every object listed for each fixture file is opened by path and header address. Only those the
// fixture marks as datasets succeed. Shape, datatype debug text, chunk shape, element size, fill
// bytes and attribute names must then match the fixture's description.
TEST(DatasetOpenTest, FixtureDatasetsOpenAsLibhdf5DescribesThem) {
  const auto& fx = core_fixtures();
  for (const char* name : {"early.h5", "late.h5", "jam.h5", "nc4.nc"}) {
    auto file = open_hdf5_file(fx.path(name), default_open_options());
    ASSERT_TRUE(file);
    for (const auto* o : fx.objects(name)) {
      SCOPED_TRACE(std::string(name) + " " + o->path);
      auto d = open_dataset_object(*file, o->path, o->num("addr"));
      ASSERT_EQ(d.has_value(), o->at("kind") == "dataset");
      if (!d) continue;
      EXPECT_EQ(d->path, o->path);
      EXPECT_EQ(d->header_address, o->num("addr"));
      EXPECT_EQ(d->dataspace.dims, o->list("shape"));
      EXPECT_EQ(fmt_debug_datatype(d->datatype), o->text("dtype"));
      // A dataset keeps the same file handle and shares the file's chunk cache and filter
      // registry.
      EXPECT_EQ(d->file, *file);
      EXPECT_EQ(d->chunk_cache, (*file)->chunk_cache());
      EXPECT_EQ(d->filter_registry, (*file)->filter_registry());
      if (const auto* c = d->layout.as<ChunkedLayout>()) {
        EXPECT_EQ(std::vector<std::uint64_t>(c->chunk_dims.begin(), c->chunk_dims.end()), o->list("chunks"));
        EXPECT_EQ(c->element_size, o->num("elemsize"));
        // A chunked dataset either has a filter pipeline or the fixture lists its filters as "-".
        ASSERT_TRUE(d->filter_pipeline.has_value() || o->at("filters") == "-");
      }
      if (o->has("fill")) {
        ASSERT_TRUE(d->fill_value);
        EXPECT_EQ(hex(*d->fill_value->value), o->at("fill"));
      }
      std::vector<std::string> names;
      for (const auto& a : d->attribute_messages) names.push_back(a.name);
      // Names are sorted before comparing with the fixture's list.
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, o->names("attrs"));
    }
    // The fill-attribute and cache checks below run only for the three files other than nc4.nc.
    if (std::string(name) == "nc4.nc") continue;
    // A one-element "_FillValue" attribute serves when the fill message holds no value.
    auto fa = open_dataset_object(*file, "fill_attr", fx.object(name, "/fill_attr")->num("addr"));
    ASSERT_TRUE(fa && fa->fill_value);
    EXPECT_EQ(hex(*fa->fill_value->value), "00001841");
    // Two opens share the file's caches but not their own.
    auto a = open_dataset_object(*file, "x", fx.object(name, "/chunk_gz")->num("addr"));
    auto b = open_dataset_object(*file, "x", fx.object(name, "/chunk_gz")->num("addr"));
    // Each open gets its own query cache and chunk-list and raw-bytes cells, but the chunk cache
    // comes from the file.
    EXPECT_NE(a->query_cache, b->query_cache);
    EXPECT_NE(a->chunk_list_cell, b->chunk_list_cell);
    EXPECT_NE(a->raw_bytes_cell, b->raw_bytes_cell);
    EXPECT_EQ(a->chunk_cache, b->chunk_cache);
    // Copying a Dataset shares its query cache rather than creating a new one.
    const Dataset copy = *a;
    EXPECT_EQ(copy.query_cache, a->query_cache);
  }
}

// Builds an attribute of 4-byte little-endian floats with the given name, dims, dataspace kind and
// raw data.
AttributeMessage attr(std::string name, std::vector<std::uint64_t> dims, DataspaceKind kind, std::vector<std::uint8_t> data) {
  AttributeMessage a;
  a.name = std::move(name);
  a.dataspace.dims = std::move(dims);
  a.dataspace.kind = kind;
  a.datatype = Datatype{FloatingPoint{4, ByteOrder::LittleEndian}};
  a.data = std::move(data);
  return a;
}

TEST(DatasetOpenTest, FillValueChoice) {
  using DK = DataspaceKind;
  const std::vector<std::uint8_t> v = {1, 2, 3, 4};
  const FillValue with{std::vector<std::uint8_t>{9, 9, 9, 9}, true, 2};
  const FillValue without{std::nullopt, true, 2};
  // A fill message that carries a value is returned as is, and the attribute is ignored.
  EXPECT_EQ(choose_fill_value(with, {attr("_FillValue", {1}, DK::Simple, v)}), with);
  struct Case {
    AttributeMessage a;
    bool used;
  };
  // The attribute serves only under the exact, case-sensitive name "_FillValue" with exactly one
  // element: dims {1}, {1,1} or scalar. Two elements, a null dataspace or another spelling are
  // ignored.
  const Case cases[] = {
      {attr("_FillValue", {1}, DK::Simple, v), true},
      {attr("_FillValue", {1, 1}, DK::Simple, v), true},
      {attr("_FillValue", {}, DK::Scalar, v), true},
      {attr("_FillValue", {2}, DK::Simple, v), false},
      {attr("_FillValue", {}, DK::Null, {}), false},
      {attr("_fillvalue", {1}, DK::Simple, v), false},
      {attr("_FillValue_", {1}, DK::Simple, v), false},
  };
  for (const auto& c : cases) {
    auto f = choose_fill_value(without, {c.a});
    ASSERT_EQ(f.has_value(), c.used) << c.a.name;
    if (f) {
      // The result takes the attribute's bytes and the message's flag, and its last field becomes
      // 0.
      EXPECT_EQ(*f, (FillValue{v, true, 0}));
    }
  }
  // With no fill message at all the flag is false. An empty scalar attribute still yields an empty
  // value.
  auto empty = choose_fill_value(std::nullopt, {attr("_FillValue", {}, DK::Scalar, {})});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (FillValue{std::vector<std::uint8_t>{}, false, 0}));
  // No message and no attribute give no fill value.
  EXPECT_FALSE(choose_fill_value(std::nullopt, {}));
}

// A v2 superblock at 0 and v1 headers behind it, one per message list.
struct HandFile {
  // b holds the whole file image, and headers records the start offset of each object header
  // added.
  ByteBuilder b;
  std::vector<std::uint64_t> headers;

  HandFile() {
    // The v2 superblock has the signature, version 2, 8-byte offsets and lengths, and flags 0.
    // Four addresses follow: base 0, an undefined extension address, end of file at 1 MiB, and the
    // root header at 64. Then come the checksum and padding to 64.
    b.u8(0x89).text("HDF").u8(0x0D).u8(0x0A).u8(0x1A).u8(0x0A).u8(2).u8(8).u8(8).u8(0);
    for (std::uint64_t a : {std::uint64_t{0}, ~std::uint64_t{0}, std::uint64_t{1} << 20, std::uint64_t{64}}) b.u64(a);
    b.checksum().pad_to(64);
  }
  void header(const std::vector<std::pair<std::uint16_t, ByteBuilder>>& messages) {
    ByteBuilder m;
    // Each message is a type, a size, a flags byte of 0 and 3 reserved bytes, followed by its
    // data.
    for (const auto& [type, data] : messages) m.u16(type).u16(data.size()).u8(0).zeros(3).append(data.v);
    headers.push_back(b.size());
    // The v1 header is version 1, a reserved byte, the message count, reference count 1, the
    // message bytes' size and 4 padding bytes. Then come the messages, and the file is padded to
    // an 8-byte boundary.
    b.u8(1).u8(0).u16(messages.size()).u32(1).u32(m.size()).u32(0).append(m.v).pad_to((b.size() + 7) / 8 * 8);
  }
};

ByteBuilder space(std::vector<std::uint64_t> dims) {
  ByteBuilder s;
  // Dataspace version 1, rank, flags 0 (no maximum dims), 5 reserved bytes, then each dim as a
  // u64.
  s.u8(1).u8(dims.size()).u8(0).zeros(5);
  for (auto d : dims) s.u64(d);
  return s;
}
// A version-1 fixed-point datatype with the signed flag set: 4 bytes, bit offset 0, 32-bit
// precision.
ByteBuilder i4() { return ByteBuilder().u32(0x10 | 0x0800).u32(4).u16(0).u16(32); }
ByteBuilder chunked_v4(std::vector<std::uint8_t> dims) {
  ByteBuilder l;
  // Layout version 4, chunked class, flags 0 and the rank, with each dim stored in 1 byte. The
  // byte before the address selects the chunk index type.
  l.u8(4).u8(2).u8(0).u8(dims.size()).u8(1);
  for (auto d : dims) l.u8(d);
  return l.u8(2).u64(0x1000);
}
ByteBuilder chunked_v3(std::vector<std::uint32_t> dims) {
  ByteBuilder l;
  // Layout version 3, chunked class, the dim count and the index address, then each dim as a u32.
  l.u8(3).u8(2).u8(dims.size()).u64(0x1000);
  for (auto d : dims) l.u32(d);
  return l;
}

TEST(DatasetOpenTest, MessagesRepeatedMissingAndChunkExtents) {
  HandFile f;
  // The second dataspace message in this header replaces the first.
  f.header({{1, space({3})}, {3, i4()}, {8, chunked_v3({3, 4})}, {1, space({5, 6})}});  // later dataspace wins
  f.header({{3, i4()}, {8, chunked_v3({3, 4})}});                                     // no dataspace
  f.header({{1, space({3})}, {8, chunked_v3({3, 4})}});                               // no datatype
  f.header({{1, space({3})}, {3, i4()}});                                             // no layout
  f.header({{1, space({10, 20})}, {3, i4()}, {8, chunked_v4({10, 20, 4})}});
  f.header({{1, space({10, 20})}, {3, i4()}, {8, chunked_v3({10, 20, 8})}});
  f.header({{1, space({10, 20})}, {3, i4()}, {8, chunked_v4({10, 20})}});
  // Padding to 1 MiB makes the file as long as the end-of-file address the superblock states.
  f.b.pad_to(1 << 20);
  auto file = open_hdf5_bytes(f.b.v, {});
  ASSERT_TRUE(file) << file.error().display();
  auto later = open_dataset_object(*file, "d", f.headers[0]);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->dataspace.dims, (std::vector<std::uint64_t>{5, 6}));
  // Headers 1–3 each lack a dataspace, datatype or layout and must fail. Address 999999 points
  // into zero padding.
  for (int i : {1, 2, 3}) EXPECT_FALSE(open_dataset_object(*file, "d", f.headers[i])) << i;
  EXPECT_FALSE(open_dataset_object(*file, "d", 999999));

  struct Case {
    int header;
    std::vector<std::uint32_t> dims;
    std::uint32_t element_size;
  };
  // A trailing layout dim beyond the dataspace rank becomes the element size: 4 for v4, 8 for v3.
  // With no such dim, as in header 6, the element size is 0.
  for (const Case& c : {Case{4, {10, 20}, 4}, Case{5, {10, 20}, 8}, Case{6, {10, 20}, 0}}) {
    auto d = open_dataset_object(*file, "d", f.headers[c.header]);
    ASSERT_TRUE(d) << c.header;
    EXPECT_EQ(d->layout.as<ChunkedLayout>()->chunk_dims, c.dims) << c.header;
    EXPECT_EQ(d->layout.as<ChunkedLayout>()->element_size, c.element_size) << c.header;
  }
}

}  // namespace
}  // namespace hdf5
