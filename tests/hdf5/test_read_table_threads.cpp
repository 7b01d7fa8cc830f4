// Every chunk index kind, layout, element type and byte order against
// numpy's answer for the same selections, serially and in parallel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fixtures/opened_dataset.hpp"
#include "fixtures/python_fixture.hpp"
#include "fixtures/tbb_tsan.hpp"
#include "hdf5/parallel_read.hpp"

namespace hdf5 {
namespace {

using hdf5_test::OpenedDataset;

// One manifest row: file name, dataset header address, type code, selection text, expected-bytes
// file name, and shape. The shape stays empty when the manifest gives "-".
struct Line {
  std::string file, type, selection, expected;
  std::uint64_t address = 0;
  std::vector<std::uint64_t> shape;
};

// getline-based split. An empty string gives no items, a trailing separator adds no empty item,
// and adjacent separators give an empty one.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, sep)) out.push_back(item);
  return out;
}

// Axes are separated by ';' and fields by ':'. "i:N" selects one index; anything else is read as
// start:stop:step with "-" as stop meaning to the end. For example "r:0:-:2;i:3" is every other
// row of column 3.
std::vector<AxisSelection> parse_selection(const std::string& text) {
  std::vector<AxisSelection> sel;
  for (const auto& axis : split(text, ';')) {
    const auto f = split(axis, ':');
    if (f[0] == "i") {
      sel.push_back(AxisSelection::index(std::stoull(f[1])));
    } else {
      sel.push_back(AxisSelection::range(std::stoull(f[1]), f[2] == "-" ? AxisSelection::kToEnd : std::stoull(f[2]),
                                         std::stoull(f[3])));
    }
  }
  return sel;
}

// Checks one selection four ways: the serial read against numpy's bytes and shape, the parallel
// read against the serial one, the parallel f64 read against the serial values widened, and a
// repeated serial read.
template <class T>
void check(const OpenedDataset& d, const Line& l, const std::vector<std::uint8_t>& want) {
  const auto sel = parse_selection(l.selection);
  const DatasetView v = d.view();
  auto serial = read_slice<T>(v, sel);
  ASSERT_TRUE(serial) << serial.error().display();
  EXPECT_EQ(serial->shape, l.shape);
  // The size is asserted before the memcmp calls, so neither compares past either buffer; after
  // it, want.size() is also the serial byte count used at the parallel check.
  ASSERT_EQ(serial->values.size() * sizeof(T), want.size());
  EXPECT_EQ(std::memcmp(serial->values.data(), want.data(), want.size()), 0);
  auto parallel = read_slice_parallel<T>(v, sel);
  ASSERT_TRUE(parallel) << parallel.error().display();
  EXPECT_EQ(parallel->shape, serial->shape);
  EXPECT_TRUE(std::memcmp(parallel->values.data(), serial->values.data(), want.size()) == 0) << "serial equals parallel";
  // As doubles, with the widening on the way into the result where it
  // applies: the serial read's values widened, bit for bit.
  auto doubles = read_slice_f64_parallel<T>(v, sel);
  ASSERT_TRUE(doubles) << doubles.error().display();
  // A copy, because widen_to_f64 consumes its argument and serial is compared again at the end.
  TypedArray<T> copy = *serial;
  const TypedArray<double> widened = widen_to_f64(std::move(copy));
  EXPECT_EQ(doubles->shape, widened.shape);
  ASSERT_EQ(doubles->values.size(), widened.values.size());
  // memcmp rather than ==, so NaNs and signed zeros must match bit for bit.
  EXPECT_TRUE(std::memcmp(doubles->values.data(), widened.values.data(), widened.values.size() * sizeof(double)) == 0)
      << "doubles equal the widened serial read";
  // The same again comes from the caches.
  auto again = read_slice<T>(v, sel);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->values, serial->values);
}

// Reads every manifest row through check and, for whole-dataset rows, the raw file-layout bytes.
// It then reads each dataset whole once more.
TEST(ReadTable, EveryIndexLayoutTypeAndSelection) {
  const auto dir = hdf5_test::generate_fixture("read_table.py", "read_table");
  std::ifstream in(dir / "manifest.txt");
  std::vector<Line> lines;
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream ls(text);
    Line l;
    std::string shape;
    // Manifest fields are whitespace-separated in this fixed order.
    ls >> l.file >> l.address >> l.type >> l.selection >> l.expected >> shape;
    if (shape != "-")
      for (const auto& s : split(shape, ',')) l.shape.push_back(std::stoull(s));
    lines.push_back(l);
  }
  // Guards against an empty or truncated manifest passing vacuously.
  ASSERT_GT(lines.size(), 100u);
  // Files and datasets are opened once and kept, so later rows for the same dataset reuse the same
  // OpenedDataset and its caches.
  std::map<std::string, Hdf5FilePtr> files;
  int whole_reads = 0;
  std::map<std::pair<std::string, std::uint64_t>, OpenedDataset> datasets;
  for (const Line& l : lines) {
    SCOPED_TRACE(l.file + " @" + std::to_string(l.address) + " " + l.type + " [" + l.selection + "]");
    if (!files.count(l.file)) {
      auto f = open_hdf5_file((dir / l.file).string(), default_open_options());
      ASSERT_TRUE(f) << f.error().display();
      files[l.file] = *f;
    }
    const auto key = std::pair{l.file, l.address};
    if (!datasets.count(key)) {
      auto d = hdf5_test::open_at(files[l.file], l.address);
      ASSERT_TRUE(d) << d.error().display();
      datasets.emplace(key, std::move(*d));
    }
    const OpenedDataset& d = datasets.at(key);
    const auto want = hdf5_test::read_bytes(dir / l.expected);
    // The slices before the whole bytes, which leave the chunks cached: a
    // whole read then decodes its chunks straight into the result.
    if (l.type == "i1") check<std::int8_t>(d, l, want);
    if (l.type == "u1") check<std::uint8_t>(d, l, want);
    if (l.type == "i2") check<std::int16_t>(d, l, want);
    if (l.type == "u2") check<std::uint16_t>(d, l, want);
    if (l.type == "i4") check<std::int32_t>(d, l, want);
    if (l.type == "u4") check<std::uint32_t>(d, l, want);
    if (l.type == "i8") check<std::int64_t>(d, l, want);
    if (l.type == "u8") check<std::uint64_t>(d, l, want);
    if (l.type == "f4") check<float>(d, l, want);
    if (l.type == "f8") check<double>(d, l, want);
    const auto axes = split(l.selection, ';');
    // A whole-dataset row has every axis as range 0 to end with step 1.
    if (std::all_of(axes.begin(), axes.end(), [](const std::string& a) { return a == "r:0:-:1"; })) {
      // The whole dataset: its bytes in file layout are numpy's, in the stored byte order.
      auto raw = read_dataset_bytes(d.view());
      ASSERT_TRUE(raw) << raw.error().display();
      auto file_order = want;
      const std::size_t w = datatype_element_size(d.type);
      const auto* fx = d.type.as<FixedPoint>();
      const auto* fl = d.type.as<FloatingPoint>();
      // Reversing each element's w bytes turns want into the big-endian stored order; a 4-byte 01
      // 02 03 04 becomes 04 03 02 01.
      if ((fx && fx->byte_order == ByteOrder::BigEndian) || (fl && fl->byte_order == ByteOrder::BigEndian))
        for (std::size_t i = 0; i + w <= file_order.size(); i += w) std::reverse(file_order.begin() + i, file_order.begin() + i + w);
      EXPECT_EQ(*raw, file_order);
      ++whole_reads;
    }
  }
  // Every dataset's whole bytes, through the whole-dataset read.
  std::set<int> kinds;
  // Every opened dataset, including those only sliced above, is read whole; the chunk index kinds
  // seen are collected along the way.
  for (const auto& [key, d] : datasets) {
    if (const auto* c = d.layout.as<ChunkedLayout>()) kinds.insert(static_cast<int>(c->index.kind));
    auto bytes = read_dataset_bytes(d.view());
    ASSERT_TRUE(bytes) << key.first << " " << bytes.error().display();
    // Expected size is element size times the product of dims; no dims gives a product of 1.
    EXPECT_EQ(bytes->size(), datatype_element_size(d.type) * [&] {
      std::uint64_t n = 1;
      for (auto v : d.space.dims) n *= v;
      return n;
    }());
  }
  // Six distinct chunk index kinds must appear among the chunked datasets.
  EXPECT_EQ(kinds.size(), 6u) << "every chunk index kind is read";
  EXPECT_GE(whole_reads, 20);
}

}  // namespace
}  // namespace hdf5
