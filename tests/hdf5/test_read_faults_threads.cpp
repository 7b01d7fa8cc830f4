// Damaged storage is refused on every read path instead of becoming fill
// values or zeros; chunk failures surface through the parallel read.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "fixtures/opened_dataset.hpp"
#include "fixtures/python_fixture.hpp"
#include "fixtures/tbb_tsan.hpp"
#include "hdf5/parallel_read.hpp"

namespace hdf5 {
namespace {

using hdf5_test::OpenedDataset;

struct Fixture {
  std::filesystem::path dir;
  std::map<std::string, std::uint64_t> address;  // "file/name" -> header address

  Fixture() {
    dir = hdf5_test::generate_fixture("read_table.py", "read_faults");
    std::ifstream in(dir / "manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string file, type, sel, expected;
      std::uint64_t addr = 0;
      ls >> file >> addr >> type >> sel >> expected;
      // expected is <file stem>_<name>_<k>.bin
      const std::string stem = file.substr(0, file.size() - 3);
      const std::string rest = expected.substr(stem.size() + 1);
      address[file + "/" + rest.substr(0, rest.rfind('_'))] = addr;
    }
  }
  OpenedDataset open(const std::string& file, const std::string& name) {
    auto f = open_hdf5_file((dir / file).string(), default_open_options());
    EXPECT_TRUE(f);
    auto d = hdf5_test::open_at(*f, address.at(file + "/" + name));
    EXPECT_TRUE(d) << d.error().display();
    return std::move(*d);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

const std::vector<AxisSelection> kWhole2{AxisSelection::all(), AxisSelection::all()};
const std::vector<AxisSelection> kStepped2{AxisSelection::range(0, AxisSelection::kToEnd, 2), AxisSelection::all()};

TEST(ReadFaults, ShortCompactAndContiguousStorage) {
  {
    OpenedDataset d = fixture().open("plain.h5", "c");  // compact u2 (5, 7)
    std::get<CompactLayout>(d.layout.value).data.resize(68);
    auto r = read_slice<std::uint16_t>(d.view(), kWhole2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid data: compact payload holds 68 bytes, the dataset needs 70");
    auto b = read_dataset_bytes(d.view());
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().kind, Hdf5Error::Kind::InvalidData);
  }
  OpenedDataset d = fixture().open("plain.h5", "a");  // contiguous i4 (11, 13)
  std::get<ContiguousLayout>(d.layout.value).size -= 4;
  for (const auto* sel : {&kWhole2, &kStepped2}) {
    auto r = read_slice<std::int32_t>(d.view(), *sel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid data: contiguous storage holds 568 bytes, the dataset needs 572");
  }
  auto b = read_dataset_bytes(d.view());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(), "/dataset: invalid data: contiguous storage holds 568 bytes, the dataset needs 572");
  // Storage whose size field points past the end of the file.
  std::get<ContiguousLayout>(d.layout.value).address = d.file->storage().len() - 100;
  std::get<ContiguousLayout>(d.layout.value).size = 572;
  auto past = read_slice<std::int32_t>(d.view(), kWhole2);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, Hdf5Error::Kind::UnexpectedEof);
}

TEST(ReadFaults, FailingChunksFailTheRead) {
  OpenedDataset d = fixture().open("farray.h5", "b");  // f4 BE, gzip + shuffle, 4 x 6 chunks
  d.filters[1].id = 4;  // deflate replaced by a filter nobody registered
  for (auto read : {&read_slice<float>, &read_slice_parallel<float>}) {
    for (const auto* sel : {&kWhole2, &kStepped2}) {
      auto r = read(d.view(), *sel);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "unsupported filter: filter id 4");
    }
  }
  auto b = read_dataset_bytes(d.view());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(), "/dataset: unsupported filter: filter id 4");
  // Stored in the element type's own form, read as doubles: the widening
  // on the way into the result fails alike.
  OpenedDataset native = fixture().open("farray.h5", "c");  // f4 LE, gzip, 4 x 4 chunks
  native.filters[0].id = 4;
  for (const auto* sel : {&kWhole2, &kStepped2}) {
    auto r = read_slice_f64_parallel<float>(native.view(), *sel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "unsupported filter: filter id 4");
  }
}

TEST(ReadFaults, TypesAndShapes) {
  OpenedDataset d = fixture().open("v1.h5", "b");  // i2 BE, half written, fill -7
  auto mismatch = read_slice<std::int32_t>(d.view(), kWhole2);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(), "type mismatch: expected i32, got FixedPoint(size=2)");
  // Signedness is not compared: the bits come through.
  auto as_unsigned = read_slice_parallel<std::uint16_t>(d.view(), kWhole2);
  ASSERT_TRUE(as_unsigned);
  EXPECT_EQ(as_unsigned->values.back(), static_cast<std::uint16_t>(-7));
  auto empty = read_slice<std::int16_t>(d.view(), std::vector{AxisSelection::range(5, 5), AxisSelection::all()});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->shape, (std::vector<std::uint64_t>{0, 23}));
  auto bad = read_slice<std::int16_t>(d.view(), std::vector{AxisSelection::index(37), AxisSelection::all()});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "slice out of bounds: dimension 0, index 37, size 37");
  // Never written: the whole result is the fill value.
  std::get<ChunkedLayout>(d.layout.value).index_address = ~std::uint64_t{0};
  auto fill = read_slice_parallel<std::int16_t>(d.view(), kStepped2);
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->values, std::vector<std::int16_t>(19 * 23, -7));
}

TEST(ReadFaults, WholeBytesKeptOnlyWhenComplete) {
  OpenedDataset full = fixture().open("farray.h5", "c");     // every chunk written
  OpenedDataset partial = fixture().open("farray.h5", "a");  // some chunks never written
  auto a = read_dataset_bytes(full.view());
  ASSERT_TRUE(a);
  ASSERT_TRUE(full.raw_cell->get());
  EXPECT_EQ(**full.raw_cell->get(), *a);
  auto again = read_dataset_bytes(full.view());
  EXPECT_EQ(*again, *a);
  auto p = read_dataset_bytes(partial.view());
  ASSERT_TRUE(p);
  EXPECT_FALSE(partial.raw_cell->get());
  // Fill value 3 (u4) where nothing was written: the last element.
  EXPECT_EQ(std::vector<std::uint8_t>(p->end() - 4, p->end()), (std::vector<std::uint8_t>{3, 0, 0, 0}));
}

}  // namespace
}  // namespace hdf5
