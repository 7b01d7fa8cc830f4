// NetCDF-4 metadata and reads over HDF5 files shaped by h5py: attribute
// conversion, dimension scale order, strict and lenient builds, group
// loops, a failed build that is retried, and the string reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hdf5/group.hpp"
#include "netcdf/lib/open.hpp"
#include "netcdf/nc4/mod.hpp"
#include "netcdf/nc4/variables.hpp"
#include "netcdf4_fixtures.hpp"

namespace netcdf {
namespace {

// ASSERT macros can only be used in functions returning void, so failure is recorded with EXPECT
// and a null pointer is returned for the caller to assert on.
NcFilePtr open_path(const std::filesystem::path& p) {
  auto f = open_netcdf_file(p.string());
  EXPECT_TRUE(f) << (f ? "" : f.error().display());
  return f ? *f : nullptr;
}

TEST(Nc4Attributes, EachStoredFormHasOneValueOrOneMessage) {
  // Root attributes in the stored forms h5py writes: odd float sizes, small and 64-bit integers, a
  // 2-D array, big-endian data, fixed and variable strings, empty dataspaces and a compound.
  auto path = test::python_inline(R"(import sys, h5py, numpy as np
f = h5py.File(sys.argv[1], "w")
a = f.attrs
a.create("NAME", data=np.float16(1))
a.create("name", data=np.int8(-3))
a.create("NAMEx", data=np.uint8(200))
a["grid"] = np.arange(6, dtype=np.int32).reshape(2, 3)
a.create("be", data=np.frombuffer(b"\x01\x02", dtype=">u2"))
a.create("fixed", data=np.bytes_("abc"), dtype="S8")
a.create("one", data=np.array([b"xy"], dtype="S4"))
a.create("three", data=np.array([b"ab", b"cdef", b"g"], dtype="S4"))
a.create("empty", data=h5py.Empty("i4"))
a.create("emptystr", data=h5py.Empty("S4"))
a["vstrings"] = np.array(["p", "qr", ""], dtype=h5py.string_dtype())
a["vstring"] = "solo"
a.create("i64", data=np.array([-(2**63), 2**53 + 1], dtype=np.int64))
a.create("u64", data=np.array([2**64 - 1], dtype=np.uint64))
a.create("d", data=np.array([0.1, -0.0]))
a.create("_Netcdf4Coordinates", data=np.zeros(1, dtype=[("a", "i4"), ("b", "f4")]))
)", "attrs.h5");
  auto file = open_path(path);
  ASSERT_TRUE(file);
  auto root = hdf5::root_group(file->netcdf4()->hdf5);
  ASSERT_TRUE(root);
  // Even with false here, the float16 NAME and the compound _Netcdf4Coordinates do not fail the
  // read; they are left out, as the checks below expect.
  auto attrs = read_object_attributes_as_netcdf(*root, false);
  ASSERT_TRUE(attrs) << attrs.error().display();
  std::map<std::string, NcAttributeValue> got;
  std::vector<std::string> names;
  for (const auto& a : *attrs) {
    names.push_back(a.name);
    got[a.name] = a.value;
  }
  // Only the exact names are dropped: lowercase "name" and "NAMEx" stay, so the match is
  // case-sensitive and not a prefix match.
  EXPECT_FALSE(got.contains("NAME"));
  EXPECT_FALSE(got.contains("_Netcdf4Coordinates"));
  using S = std::vector<std::string>;
  EXPECT_EQ(std::get<std::vector<std::int8_t>>(got["name"]), std::vector<std::int8_t>{-3});
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(got["NAMEx"]), std::vector<std::uint8_t>{200});
  // The 2 x 3 array comes back flattened in row-major order.
  EXPECT_EQ(std::get<std::vector<std::int32_t>>(got["grid"]), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
  // The big-endian bytes 01 02 must read as 0x0102 = 258, not 513.
  EXPECT_EQ(std::get<std::vector<std::uint16_t>>(got["be"]), std::vector<std::uint16_t>{258});
  // A fixed 8-byte string holding "abc" comes back without its padding.
  EXPECT_EQ(std::get<std::string>(got["fixed"]), "abc");
  // A one-element string array becomes a single string, while three elements stay a vector.
  EXPECT_EQ(std::get<std::string>(got["one"]), "xy");
  EXPECT_EQ(std::get<S>(got["three"]), (S{"ab", "cdef", "g"}));
  // Empty dataspaces keep their element type but have no values.
  EXPECT_TRUE(std::get<std::vector<std::int32_t>>(got["empty"]).empty());
  EXPECT_TRUE(std::get<S>(got["emptystr"]).empty());
  EXPECT_EQ(std::get<S>(got["vstrings"]), (S{"p", "qr", ""}));
  EXPECT_EQ(std::get<std::string>(got["vstring"]), "solo");
  // 2^53 + 1 is kept exactly, so 64-bit integers are never passed through a double.
  EXPECT_EQ(std::get<std::vector<std::int64_t>>(got["i64"]), (std::vector<std::int64_t>{INT64_MIN, (1LL << 53) + 1}));
  EXPECT_EQ(std::get<std::vector<std::uint64_t>>(got["u64"]), std::vector<std::uint64_t>{UINT64_MAX});
  EXPECT_EQ(std::get<std::vector<double>>(got["d"]).size(), 2u);

  // Raw bytes are what the attribute holds: a short value is refused
  // before anything is reserved for its count.
  hdf5::Attribute shortv{"n", {3}, std::vector<std::uint8_t>(10, 0), {}};
  // Three 4-byte integers need 12 bytes, but only 10 are given.
  shortv.datatype.value = hdf5::FixedPoint{4, true, hdf5::ByteOrder::LittleEndian};
  // Two axes of 2^40 make 2^80 elements, past any 64-bit count; the error must still come from the
  // short data, with only 16 bytes present.
  hdf5::Attribute huge{"h", {1ull << 40, 1ull << 40}, std::vector<std::uint8_t>(16, 0), shortv.datatype};
  hdf5::Attribute half{"f2", {}, std::vector<std::uint8_t>(2, 0), {}};
  // A 2-byte float and a 3-byte integer have no netCDF-4 type and are refused by datatype rather
  // than by length.
  half.datatype.value = hdf5::FloatingPoint{2, hdf5::ByteOrder::LittleEndian};
  hdf5::Attribute odd{"i3", {}, std::vector<std::uint8_t>(3, 0), {}};
  odd.datatype.value = hdf5::FixedPoint{3, true, hdf5::ByteOrder::LittleEndian};
  struct Case {
    hdf5::Attribute attribute;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {shortv, "invalid data: attribute 'n' could not be decoded: invalid data: attribute data too short: need 12 "
                    "bytes, have 10"},
           {huge, "invalid data: attribute 'h' could not be decoded: invalid data: attribute data too short: need 20 "
                  "bytes, have 16"},
           {half, "invalid data: attribute 'f2' uses unsupported NetCDF-4 datatype FloatingPoint { size: 2, "
                  "byte_order: LittleEndian }"},
           {odd, "invalid data: attribute 'i3' uses unsupported NetCDF-4 datatype FixedPoint { size: 3, signed: true, "
                 "byte_order: LittleEndian }"},
       }) {
    SCOPED_TRACE(c.attribute.name);
    std::vector<hdf5::Attribute> list{c.attribute};
    // Strict decoding (false) fails with the nested message; lenient decoding (true) drops the bad
    // attribute and returns an empty list.
    auto strict = decode_netcdf4_attributes(list, false, nullptr);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().display(), c.message);
    auto lenient = decode_netcdf4_attributes(list, true, nullptr);
    ASSERT_TRUE(lenient);
    EXPECT_TRUE(lenient->empty());
  }
}

// Six scales of length 3 + len(name) = 4: four with _Netcdf4Dimid ids, two without. Only D can
// grow. NAME is set on A, B and C. "lower" carries a lowercase CLASS value.
TEST(Nc4Dimensions, ScalesOrderByIdAndNameByTheirAttributes) {
  auto path = test::python_inline(R"(import sys, h5py, numpy as np
f = h5py.File(sys.argv[1], "w")
ids = {"A": 2, "B": 0, "C": None, "D": 1, "E": None, "F": 0}
for n, i in ids.items():
    d = f.create_dataset(n, data=np.zeros(3 + len(n)), maxshape=(None,) if n == "D" else None)
    d.attrs["CLASS"] = np.bytes_("DIMENSION_SCALE")
    if i is not None:
        d.attrs["_Netcdf4Dimid"] = np.int32(i)
f["A"].attrs["NAME"] = np.bytes_("alpha")
f["B"].attrs["NAME"] = np.bytes_("This is a netCDF dimension but not a netCDF variable.   42")
f["C"].attrs["NAME"] = np.bytes_("This is a netCDF dimension")
g = f.create_dataset("lower", data=np.zeros(2))
g.attrs["CLASS"] = np.bytes_("dimension_scale")
)", "scales.h5");
  auto file = open_path(path);
  ASSERT_TRUE(file);
  // The strict root build fails on "lower": its lowercase CLASS does not make it a scale, so it is
  // a variable and needs DIMENSION_LIST.
  auto root = ensure_netcdf4_root_metadata(*file->netcdf4());
  // "lower" is a candidate variable without DIMENSION_LIST.
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().display(), "invalid data: dataset 'lower' is missing required DIMENSION_LIST metadata");
  auto lenient = build_netcdf4_group_metadata(file->netcdf4()->hdf5, true, false);
  ASSERT_TRUE(lenient) << lenient.error().display();
  std::vector<std::string> names;
  for (const auto& d : lenient->dimensions) names.push_back(d.name);
  // Scales with ids come first by id, B before F at the shared id 0, then those without ids. A
  // takes its NAME "alpha" and C takes its NAME, while B keeps its dataset name.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "F", "D", "alpha", "This is a netCDF dimension", "E"}));
  // Index 2 is D, the one with maxshape None, so it is unlimited with its written length of 4.
  EXPECT_TRUE(lenient->dimensions[2].is_unlimited);
  EXPECT_EQ(lenient->dimensions[2].length, 4u);
  ASSERT_EQ(lenient->variables.size(), 1u);
  EXPECT_EQ(lenient->variables[0].name, "lower");
  ASSERT_EQ(lenient->variables[0].dimensions.size(), 1u);
  EXPECT_EQ(lenient->variables[0].dimensions[0].name, "dim_2");  // no visible dimension of length 2
}

// A hard link under a/b points back at a, so walking the tree would return to an ancestor.
TEST(Nc4Tree, GroupsThatContainAnAncestorAreRefused) {
  auto path = test::python_inline(R"(import sys, h5py
f = h5py.File(sys.argv[1], "w")
g = f.create_group("a").create_group("b")
g["up"] = f["a"]
f.create_group("fine")
)", "loop.h5");
  auto file = open_path(path);
  ASSERT_TRUE(file);
  auto tree = ensure_netcdf4_metadata_tree(*file->netcdf4());
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().display(), "invalid data: group 'up' contains one of its own ancestors");
  // The root alone has no children to walk.
  EXPECT_TRUE(ensure_netcdf4_root_metadata(*file->netcdf4()));
}

// Seventy groups nested one inside another, g0 directly under the root.
TEST(Nc4Tree, NestingIsCappedBelowTheStack) {
  auto path = test::python_inline(R"(import sys, h5py
f = h5py.File(sys.argv[1], "w")
f.create_group("/".join("g%d" % i for i in range(70)))
)", "deep.h5");
  auto file = open_path(path);
  ASSERT_TRUE(file);
  auto tree = ensure_netcdf4_metadata_tree(*file->netcdf4());
  ASSERT_FALSE(tree);
  // g64 is the sixty-fifth level below the root, the first past the cap.
  EXPECT_EQ(tree.error().display(), "invalid data: group 'g64' is nested deeper than 64 levels");
}

TEST(Nc4Types, EveryStoredDatatypeMapsOrSaysWhyNot) {
  using namespace hdf5;
  // Wraps any datatype alternative in a Datatype so each case can be written on one line.
  auto make = [](auto v) {
    Datatype t;
    t.value = v;
    return t;
  };
  // Nested types hold their base through shared pointers to const, so bases are built this way.
  auto ptr = [](Datatype t) { return std::make_shared<const Datatype>(std::move(t)); };
  const Datatype u8 = make(FixedPoint{1, false, ByteOrder::LittleEndian});
  const Datatype i8 = make(FixedPoint{1, true, ByteOrder::LittleEndian});
  const Datatype i16 = make(FixedPoint{2, true, ByteOrder::BigEndian});
  const Datatype bits = make(Bitfield{1, ByteOrder::LittleEndian});
  struct Case {
    Datatype type;
    std::string want;  // debug text of the NcType, or the error's display
  };
  // The byte order does not change the mapped type, an enumeration maps to its base type through
  // any nesting, and a variable-length type maps to String only when its base is unsigned bytes. A
  // compound fails with the error of the member that has no equivalent.
  const std::vector<Case> cases = {
      {make(FixedPoint{8, false, ByteOrder::BigEndian}), "UInt64"},
      {make(FixedPoint{16, true, ByteOrder::LittleEndian}), "invalid data: unsupported HDF5 integer size 16 for NetCDF-4"},
      {make(FloatingPoint{2, ByteOrder::LittleEndian}), "invalid data: unsupported HDF5 float size 2 for NetCDF-4"},
      {make(EnumType{ptr(u8), {}}), "UByte"},
      {make(EnumType{ptr(make(EnumType{ptr(i16), {}})), {}}), "Short"},
      {make(StringType{StringSize::fixed(1), CharacterEncoding::Ascii, StringPadding::NullTerminate}), "String"},
      {make(VarLen{ptr(u8)}), "String"},
      {make(VarLen{ptr(i8)}), "VLen { base: Byte }"},
      {make(VarLen{ptr(make(EnumType{ptr(u8), {}}))}), "VLen { base: UByte }"},
      {make(ArrayType{ptr(i16), {3, 4}}), "Array { base: Short, dims: [3, 4] }"},
      {make(Opaque{8, "HDF5_TIME"}), "Opaque { size: 8, tag: \"HDF5_TIME\" }"},
      {make(Reference{ReferenceType::Object, 8}),
       "invalid data: HDF5 datatype Reference { ref_type: Object, size: 8 } has no NetCDF-4 equivalent"},
      {bits, "invalid data: HDF5 datatype Bitfield { size: 1, byte_order: LittleEndian } has no NetCDF-4 equivalent"},
      {make(Compound{2, {{"a", 0, u8}, {"b", 1, bits}}}),
       "invalid data: HDF5 datatype Bitfield { size: 1, byte_order: LittleEndian } has no NetCDF-4 equivalent"},
  };
  for (const auto& c : cases) {
    auto t = netcdf4_type_of_datatype(c.type);
    // Each case yields one string, the type's debug text on success or the error display on
    // failure, so a single comparison covers both outcomes.
    EXPECT_EQ(t ? debug_netcdf_type(*t) : t.error().display(), c.want);
  }
}

TEST(Nc4Types, AnUnmappedDatasetStopsTheTreeWithItsReason) {
  auto path = test::python_inline(R"(import sys, h5py, numpy as np
h5py.File(sys.argv[1], "w").create_dataset("half", data=np.zeros(2, dtype=np.float16))
)", "half.h5");
  auto file = open_path(path);
  ASSERT_TRUE(file);
  auto tree = ensure_netcdf4_metadata_tree(*file->netcdf4());
  ASSERT_FALSE(tree);
  // Building the tree stops at the first dataset whose type cannot be mapped and wraps the mapping
  // error in its own.
  EXPECT_EQ(tree.error().display(),
            "invalid data: dataset 'half' uses unsupported NetCDF-4 type: invalid data: unsupported HDF5 float size 2 "
            "for NetCDF-4");
  // netcdf_cause exposes the inner error with its kind and its bare message, without the outer
  // prefixes.
  const NcError* cause = tree.error().netcdf_cause();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->kind, NcError::Kind::InvalidData);
  EXPECT_EQ(cause->message(), "unsupported HDF5 float size 2 for NetCDF-4");
}

TEST(Nc4Tree, AFailedBuildIsNotKeptAndTheNextCallBuildsAgain) {
  auto source = test::ncgen("netcdf r { dimensions: x = 2 ; variables: int v(x) ; data: v = 1, 2 ; }", "nc4", "retry");
  // A copy of the fixture is changed rather than the ncgen output itself.
  auto path = test_support::scratch_dir("netcdf") / "retry_copy.nc";
  std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
  // The good bytes are kept so the file can be put back after spoiling it.
  const std::string good = test_support::read_file(path);
  auto file = open_path(path);
  ASSERT_TRUE(file);
  const Nc4FileState& state = *file->netcdf4();
  auto write = [&](const std::string& bytes) {
    // Opening with in | out does not truncate, so the write overwrites from offset 0 and leaves
    // the length unchanged.
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  // Everything after the superblock spoiled, read by position.
  std::string spoiled = good;
  for (std::size_t i = 96; i < spoiled.size(); ++i) spoiled[i] = '\xA5';
  write(spoiled);
  // The two failed builds must give the same message, and the cache must stay empty, so no
  // half-built tree is kept.
  auto first = ensure_netcdf4_metadata_tree(state);
  auto second = ensure_netcdf4_metadata_tree(state);
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(first.error().display(), second.error().display());
  EXPECT_EQ(state.metadata_tree.get(), nullptr);
  write(good);
  // With the bytes restored, the same state now builds, and the tree it returns is the one it
  // caches.
  auto third = ensure_netcdf4_metadata_tree(state);
  ASSERT_TRUE(third) << third.error().display();
  EXPECT_EQ(state.metadata_tree.get(), *third);
  auto v = find_netcdf_variable(*file, "v");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)->dimensions[0].name, "x");
}

TEST(Nc4Strings, FixedVariableAndCharDatasetsReadAsTexts) {
  auto path = test::python_inline(R"(import sys, h5py, numpy as np
f = h5py.File(sys.argv[1], "w")
f.create_dataset("fixed4", data=np.array([b"ab", b"cdef", b""], dtype="S4"))
f.create_dataset("vlen", data=np.array(["one", "", "three"], dtype=h5py.string_dtype()))
f.create_dataset("vscalar", data="alone", dtype=h5py.string_dtype())
f.create_dataset("bad", data=np.array([b"\xff"], dtype="S1").reshape(1, 1))
f.create_dataset("chars", data=np.frombuffer(b"ab\0\0cd\xff\0", dtype="S1").reshape(2, 4))
f.create_dataset("nothing", data=h5py.Empty("S4"))
f.create_dataset("ints", data=np.array([2**53 + 1, -1], dtype=np.int64))
f.create_dataset("uints", data=np.array([2**64 - 1], dtype=np.uint64))
f.create_group("g").create_dataset("half", data=np.zeros(2, dtype=np.float16))
)", "strings.h5");
  auto file = open_path(path);
  ASSERT_TRUE(file);
  using S = std::vector<std::string>;
  struct Case {
    const char* name;
    S texts;
  };
  // Paths with extra slashes name the same dataset. The byte 0xFF is replaced by U+FFFD, encoded
  // as EF BF BD. Each row of the 2 x 4 char array becomes one text with its trailing NULs dropped,
  // and an empty dataspace gives no texts.
  for (const auto& c : std::vector<Case>{{"fixed4", {"ab", "cdef", ""}},
                                         {"vlen", {"one", "", "three"}},
                                         {"/vscalar/", {"alone"}},
                                         {"bad", {"\xEF\xBF\xBD"}},
                                         {"chars", {"ab", "cd\xEF\xBF\xBD"}},
                                         {"nothing", {}}}) {
    SCOPED_TRACE(c.name);
    auto t = read_netcdf_variable_strings(*file, c.name);
    ASSERT_TRUE(t) << t.error().display();
    EXPECT_EQ(*t, c.texts);
  }
  auto ints = read_netcdf_variable_slice_f64(*file, "ints", std::vector<AxisSelection>{AxisSelection::all()});
  ASSERT_TRUE(ints);
  // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53 = 9007199254740992.
  EXPECT_EQ(ints->values, (std::vector<double>{9007199254740992.0, -1.0}));
  auto uints = read_netcdf_variable_slice_f64_parallel(*file, "uints", std::vector<AxisSelection>{AxisSelection::all()});
  ASSERT_TRUE(uints);
  // 2^64 - 1 rounds up to 2^64 as a double, and the parallel read must give the same.
  EXPECT_EQ(uints->values, std::vector<double>{18446744073709551616.0});
  // The doubled slash is accepted, and the read path reports the float16 dataset with its own
  // wording around the same cause.
  auto half = read_netcdf_variable_slice_f64(*file, "g//half", std::vector<AxisSelection>{AxisSelection::all()});
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().display(),
            "invalid data: dataset 'half' cannot be mapped to a NetCDF-4 type: invalid data: unsupported HDF5 float "
            "size 2 for NetCDF-4");
  ASSERT_NE(half.error().netcdf_cause(), nullptr);
  EXPECT_EQ(half.error().netcdf_cause()->message(), "unsupported HDF5 float size 2 for NetCDF-4");
  // The string read refuses numeric variables, naming the found type.
  auto refused = read_netcdf_variable_strings(*file, "ints");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "type mismatch: expected String, got Int64");
}

}  // namespace
}  // namespace netcdf
