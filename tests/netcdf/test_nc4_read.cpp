// NetCDF-4 files written by ncgen and python3-netcdf4, read back and compared
// with what netCDF-C gives for the same files, group tree included.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "netcdf/lib/open.hpp"
#include "netcdf/nc4/mod.hpp"
#include "netcdf/nc4/variables.hpp"
#include "netcdf4_fixtures.hpp"

namespace netcdf {
namespace {

// Every netCDF-4 atomic type, an enumeration, strings and a nested group. The root time dimension
// gets 2 records from f's 12 values over y * x = 6, while "empty" is never written. grp declares
// its own x = 2 next to the root x = 3, and grp/sub uses root time with grp's z.
const char* kFullCdl = R"(netcdf full {
types:
  ubyte enum cloud_t { clear = 0, cumulus = 1, stratus = 2 } ;
dimensions:
  time = UNLIMITED ;
  empty = UNLIMITED ;
  y = 2 ;
  x = 3 ;
  len = 4 ;
variables:
  byte b(y, x) ; b:_FillValue = -127b ;
  ubyte ub(x) ;
  short s(time, x) ; s:valid = 1s, 9s ;
  ushort us(x) ;
  int i(y) ;
  uint ui(x) ;
  int64 i64(x) ;
  uint64 u64(x) ;
  float f(time, y, x) ; f:units = "K" ; f:_FillValue = -999.f ;
  double d(y, x) ;
  char c(time, len) ;
  char name(len) ;
  char letter ;
  string str(y) ; string str:labels = "p", "qr" ; string str:one = "solo" ;
  float nothing(empty, x) ;
  cloud_t cloud(x) ;
  double scalar ;
  :title = "full" ;
  :count = 3s, 4s, 5s ;
  :big = 9007199254740993LL, -1LL ;
  :ubig = 18446744073709551615ULL ;
  :ratio = 0.25f, 0.5f ;
data:
  b = -128, -1, 0, 1, 2, 127 ;
  ub = 0, 1, 255 ;
  s = -32768, 2, 32767, 4, 5, 6 ;
  us = 0, 1, 65535 ;
  i = -2147483648, 2147483647 ;
  ui = 0, 1, 4294967295 ;
  i64 = -9223372036854775808, 9007199254740993, 9223372036854775807 ;
  u64 = 0, 9007199254740993, 18446744073709551615 ;
  f = NaNf, -0.f, 1.5f, 1e38f, -Infinityf, 5, 6, 7, 8, 9, 10, 11 ;
  d = 0.1, -0.2, 1e300, 4, 5, 6 ;
  c = "ab", "cdef" ;
  name = "xyz" ;
  letter = "q" ;
  str = "hello", "" ;
  cloud = clear, stratus, cumulus ;
  scalar = 2.5 ;

group: grp {
  dimensions:
    x = 2 ;
    z = 5 ;
  variables:
    int v(y, x) ;
      v:note = "inner" ;
    float w(z) ;
    short T2 ;
  data:
    v = 1, 2, 3, 4 ;
    w = 1, 2, 3, 4, 5 ;
    T2 = 7 ;
  group: sub {
    variables:
      double v(time, z) ;
    data:
      v = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 ;
  }
}
}
)";

std::vector<AxisSelection> whole_of_rank(std::size_t rank) { return std::vector<AxisSelection>(rank, AxisSelection::all()); }

// The value as oracle4.py prints it: its kind, then its values.
std::pair<std::string, std::vector<std::string>> render(const NcAttributeValue& value) {
  // Indexed by the variant's alternative index, so this order must follow NcAttributeValue's
  // alternatives: adding or moving one shifts every kind after it.
  static const char* kinds[] = {"i1", "text", "i2", "i4", "f4", "f8", "u1", "u2", "u4", "i8", "u8", "strings"};
  std::vector<std::string> out;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          // Strings are compared as hex_of renders them, so NULs and bytes that are not UTF-8
          // still compare exactly.
          out.push_back(test::hex_of(v));
        } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
          for (const auto& s : v) out.push_back(test::hex_of(s));
        } else {
          // Numbers are printed as hex floats, which parse back with strtod to the same bits;
          // integers are widened to double first.
          for (auto x : v) out.push_back(fmt::format("{:a}", static_cast<double>(x)));
        }
      },
      value);
  return {kinds[value.index()], out};
}

// Each wanted entry is a name and a line of the form "kind v1 v2 ...", split on whitespace. Text
// kinds are compared as strings, and numeric kinds are parsed back and compared as doubles.
void expect_attributes(const std::vector<NcAttribute>& got, const std::vector<std::pair<std::string, std::string>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(got[i].name, want[i].first);
    std::stringstream ls(want[i].second);
    std::string kind, x;
    ls >> kind;
    std::vector<std::string> values;
    while (ls >> x) values.push_back(x);
    auto [got_kind, got_values] = render(got[i].value);
    EXPECT_EQ(got_kind, kind);
    ASSERT_EQ(got_values.size(), values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (kind == "text" || kind == "strings")
        EXPECT_EQ(got_values[k], values[k]);
      else
        EXPECT_TRUE(test::same_double(std::strtod(got_values[k].c_str(), nullptr), std::strtod(values[k].c_str(), nullptr)))
            << got_values[k] << " vs " << values[k];
    }
  }
}

// Maps a variable's type to the dtype code the oracle prints; types without a code fall back to
// their debug text and cannot match a numeric kind.
std::string numpy_kind(const NcType& t) {
  switch (t.tag) {
    case NcType::Tag::Byte: return "i1";
    case NcType::Tag::UByte: return "u1";
    case NcType::Tag::Short: return "i2";
    case NcType::Tag::UShort: return "u2";
    case NcType::Tag::Int: return "i4";
    case NcType::Tag::UInt: return "u4";
    case NcType::Tag::Int64: return "i8";
    case NcType::Tag::UInt64: return "u8";
    case NcType::Tag::Float: return "f4";
    case NcType::Tag::Double: return "f8";
    case NcType::Tag::String: return "string";
    default: return debug_netcdf_type(t);
  }
}

// Turns an oracle group path and a name into a lookup path, for example join("/grp/sub", "v") =
// "grp/sub/v", and join("/", "f") = "f".
std::string join(const std::string& group, const std::string& name) {
  return group == "/" ? name : group.substr(1) + "/" + name;
}

// The group's dimensions, variables, attributes and every value, then its
// children, against netCDF-C.
void expect_group(const NcFile& file, const NcGroup& g, const std::string& path, const test::Oracle4& o,
                  const std::vector<NcDimension>& parent_visible) {
  SCOPED_TRACE("group " + path);
  const test::Oracle4Group& want = o.at(path);
  std::vector<NcDimension> own;
  for (const auto& [name, len, unlimited] : want.dims) own.push_back({name, len, unlimited});
  // A group's dimensions are what it can see: its own merged with those visible in its parent, so
  // grp/sub lists time and z though it declares neither.
  std::vector<NcDimension> visible = merge_visible_dimensions(own, parent_visible);
  ASSERT_EQ(g.dimensions.size(), visible.size());
  for (std::size_t i = 0; i < visible.size(); ++i) {
    EXPECT_EQ(g.dimensions[i].name, visible[i].name);
    // An unlimited scale never written keeps length 0, where netCDF-C takes
    // the longest variable; the access layer resolves those.
    if (!(visible[i].is_unlimited && g.dimensions[i].length == 0)) {
      EXPECT_EQ(g.dimensions[i].length, visible[i].length) << visible[i].name;
    }
    EXPECT_EQ(g.dimensions[i].is_unlimited, visible[i].is_unlimited) << visible[i].name;
  }
  expect_attributes(g.attributes, want.attributes);
  // Variables come in HDF5 listing order, which for dense link storage is
  // not netCDF-C's order of creation: compared by name.
  ASSERT_EQ(g.variables.size(), want.order.size());
  for (const NcVariable& v : g.variables) {
    SCOPED_TRACE(v.name);
    ASSERT_TRUE(want.vars.contains(v.name));
    const test::Oracle4Variable& w = want.vars.at(v.name);
    // Char and string variables both count as text, and both must come out with the String tag,
    // since numpy_kind gives "string" for no other tag.
    const bool text = w.dtype == "S1" || w.dtype == "str";
    EXPECT_EQ(numpy_kind(v.dtype), text ? "string" : w.dtype);
    ASSERT_EQ(v.dimensions.size(), w.dims.size());
    for (std::size_t i = 0; i < w.dims.size(); ++i) EXPECT_EQ(v.dimensions[i].name, w.dims[i]);
    EXPECT_EQ(v.is_record, !v.dimensions.empty() && v.dimensions[0].is_unlimited);
    expect_attributes(v.attributes, w.attributes);
    const std::string full = join(path, v.name);
    auto found = find_netcdf_variable(file, full);
    ASSERT_TRUE(found) << found.error().display();
    // The lookup must return the very object in this tree, not a copy of it.
    EXPECT_EQ(*found, &v);
    if (text) {
      auto texts = read_netcdf_variable_strings(file, full);
      ASSERT_TRUE(texts) << texts.error().display();
      EXPECT_EQ(*texts, w.texts);
      auto refused = read_netcdf_variable_slice_f64(file, full, whole_of_rank(v.dimensions.size()));
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().display(), "type mismatch: expected numeric type, got String");
      continue;
    }
    auto serial = read_netcdf_variable_slice_f64(file, full, whole_of_rank(v.dimensions.size()));
    auto parallel = read_netcdf_variable_slice_f64_parallel(file, full, whole_of_rank(v.dimensions.size()));
    if (v.name == "cloud") {
      // An enumeration is not a number, whatever its base type.
      for (const auto* r : {&serial, &parallel}) {
        ASSERT_FALSE(*r);
        // The refusal comes from the HDF5 layer as a type mismatch, not as a netCDF type error.
        EXPECT_EQ(r->error().kind, NcError::Kind::Hdf5);
        EXPECT_EQ(r->error().hdf5.kind, hdf5::Hdf5Error::Kind::TypeMismatch);
      }
      continue;
    }
    ASSERT_TRUE(serial) << serial.error().display();
    ASSERT_TRUE(parallel) << parallel.error().display();
    EXPECT_EQ(serial->shape, w.shape);
    EXPECT_EQ(parallel->shape, w.shape);
    ASSERT_EQ(serial->values.size(), w.values.size());
    ASSERT_EQ(parallel->values.size(), w.values.size());
    for (std::size_t i = 0; i < w.values.size(); ++i) {
      EXPECT_TRUE(test::same_double(serial->values[i], w.values[i])) << i << ": " << serial->values[i];
      EXPECT_TRUE(test::same_double(parallel->values[i], w.values[i])) << i << ": " << parallel->values[i];
    }
  }
  ASSERT_EQ(g.groups.size(), want.children.size());
  for (std::size_t i = 0; i < g.groups.size(); ++i) {
    const std::string& child = want.children[i];
    // Children come in the oracle's order; their name is the last part of the full path, "sub" for
    // "/grp/sub".
    EXPECT_EQ(g.groups[i].name, child.substr(child.rfind('/') + 1));
    // Passing the visible set, not only the parent's own dimensions, lets each level see
    // everything above it.
    expect_group(file, g.groups[i], child, o, g.dimensions);
  }
}

void expect_nc4_matches_oracle(const std::filesystem::path& path, NcFormat format) {
  SCOPED_TRACE(path.string());
  auto opened = open_netcdf_file(path.string());
  ASSERT_TRUE(opened) << opened.error().display();
  const NcFile& file = **opened;
  EXPECT_EQ(file.format, format);
  ASSERT_NE(file.netcdf4(), nullptr);
  // The tree is built on demand from the file's netCDF-4 state, not by the open.
  auto tree = ensure_netcdf4_metadata_tree(*file.netcdf4());
  ASSERT_TRUE(tree) << tree.error().display();
  EXPECT_EQ((*tree)->name, "/");
  // The root has no parent, so nothing is inherited.
  expect_group(file, **tree, "/", test::oracle4(path), {});
}

TEST(Nc4Read, TreeTypesAttributesAndValuesEqualNetcdfC) {
  expect_nc4_matches_oracle(test::ncgen(kFullCdl, "nc4", "full"), NcFormat::Netcdf4);
  expect_nc4_matches_oracle(test::python_fixture("make_nc4.py", "made_nc4.nc"), NcFormat::Netcdf4);
}

TEST(Nc4Read, BytesOpenLikeThePathAndTheClassicModelIsTold) {
  auto path = test::ncgen(kFullCdl, "nc4", "full");
  std::string raw = test_support::read_file(path);
  auto owned = open_netcdf_bytes({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
  ASSERT_TRUE(owned) << owned.error().display();
  EXPECT_EQ((*owned)->format, NcFormat::Netcdf4);
  raw.assign(raw.size(), '\0');  // the file keeps a copy of its own
  // The file is read after the caller's buffer was zeroed; the last of grp/sub/v's ten values must
  // still be 10.
  auto f = read_netcdf_variable_slice_f64(**owned, "grp/sub/v", whole_of_rank(2));
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_EQ(f->values.back(), 10.0);

  const char* cdl = "netcdf m { dimensions: x = 2 ; variables: int v(x) ; data: v = 1, 2 ; }";
  auto strict = open_netcdf_file(test::ncgen(cdl, "nc7", "model").string());
  ASSERT_TRUE(strict);
  // nc7 yields the classic-model netCDF-4 format, told apart by the root's strict flag, which the
  // plain nc4 file lacks.
  EXPECT_EQ((*strict)->format, NcFormat::Netcdf4Classic);
  EXPECT_EQ(root_has_nc3_strict((*strict)->netcdf4()->hdf5), true);
  auto plain = open_netcdf_file(test::ncgen(cdl, "nc4", "model").string());
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)->format, NcFormat::Netcdf4);
  EXPECT_EQ(root_has_nc3_strict((*plain)->netcdf4()->hdf5), false);
}

// Issue 19: char variables read the same texts in every format, and the
// numbers are bit-identical.
TEST(Nc4Read, TheSameCdlReadsTheSameInEveryFormat) {
  // Times fills its 19-character dimension with no terminator, providerId holds a byte that is not
  // UTF-8, dataProvider holds an empty text, title is shorter than its dimension, and cube has a
  // length-1 middle axis.
  const char* cdl = R"(netcdf same {
dimensions:
  Time = UNLIMITED ; DateStrLen = 19 ; south_north = 2 ; west_east = 3 ; recNum = 3 ; nameLen = 6 ; one = 1 ;
variables:
  char Times(Time, DateStrLen) ;
  float T2(Time, south_north, west_east) ; T2:units = "K" ;
  char providerId(recNum, nameLen) ;
  char dataProvider(recNum, nameLen) ;
  char title(nameLen) ;
  char letter ;
  char cube(recNum, one, nameLen) ;
  double lat(recNum) ;
  short q(recNum) ;
  byte flag(Time) ;
data:
  Times = "2024-05-01_12:00:00", "2024-05-01_13:00:00" ;
  T2 = 280.5, 281, -0.f, NaNf, 1e-30, 3.4e38, 1, 2, 3, 4, 5, 6 ;
  providerId = "KDEN", "a b ", "\377bad" ;
  dataProvider = "", "MesoWx", "x" ;
  title = "short" ;
  letter = "z" ;
  cube = "one", "two", "three" ;
  lat = 39.75, -0.0, 1e300 ;
  q = -32768, 0, 32767 ;
  flag = -1, 1 ;
}
)";
  struct Read {
    std::map<std::string, std::vector<std::string>> texts;
    std::map<std::string, hdf5::ArrayValues<double>> values;
  };
  // Reads every named variable of the file written in one format; a failed open or read leaves its
  // entry out, so the comparison below fails instead of stopping.
  auto read_all = [&](const std::string& kind) {
    Read r;
    auto file = open_netcdf_file(test::ncgen(cdl, kind, "same").string());
    EXPECT_TRUE(file) << kind;
    if (!file) return r;
    for (const char* name : {"Times", "providerId", "dataProvider", "title", "letter", "cube"}) {
      auto t = read_netcdf_variable_strings(**file, name);
      EXPECT_TRUE(t) << kind << " " << name << ": " << t.error().display();
      if (t) r.texts[name] = *t;
    }
    // Ranks are given by hand to match the CDL above.
    for (auto [name, rank] : {std::pair{"T2", 3}, {"lat", 1}, {"q", 1}, {"flag", 1}}) {
      auto v = read_netcdf_variable_slice_f64(**file, name, whole_of_rank(rank));
      EXPECT_TRUE(v) << kind << " " << name << ": " << v.error().display();
      if (v) r.values[name] = v->values;
    }
    return r;
  };
  // The classic file is the reference that each other format must equal: texts exactly, numbers by
  // same_double.
  Read classic = read_all("nc3");
  EXPECT_EQ(classic.texts["Times"], (std::vector<std::string>{"2024-05-01_12:00:00", "2024-05-01_13:00:00"}));
  // The 0xFF byte becomes U+FFFD, and the trailing space of "a b " is kept.
  EXPECT_EQ(classic.texts["providerId"], (std::vector<std::string>{"KDEN", "a b ", "\xEF\xBF\xBD" "bad"}));
  EXPECT_EQ(classic.texts["title"], std::vector<std::string>{"short"});
  EXPECT_EQ(classic.texts["letter"], std::vector<std::string>{"z"});
  EXPECT_EQ(classic.texts["cube"], (std::vector<std::string>{"one", "two", "three"}));
  for (const char* kind : {"nc6", "nc5", "nc4", "nc7"}) {
    SCOPED_TRACE(kind);
    Read other = read_all(kind);
    EXPECT_EQ(other.texts, classic.texts);
    ASSERT_EQ(other.values.size(), classic.values.size());
    for (const auto& [name, values] : classic.values) {
      ASSERT_EQ(other.values[name].size(), values.size()) << name;
      for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_TRUE(test::same_double(other.values[name][i], values[i])) << name << " " << i;
    }
  }
}

TEST(Nc4Read, PathLookupAndReadErrors) {
  auto opened = open_netcdf_file(test::ncgen(kFullCdl, "nc4", "full").string());
  ASSERT_TRUE(opened);
  const NcFile& file = **opened;
  struct Case {
    const char* path;
    const char* variable;  // the name found, or null
  };
  // Leading, trailing and doubled slashes are ignored, but names are case-sensitive. An empty path
  // and "/" name nothing, T2 exists only inside grp, and grp/sub is a group, not a variable.
  for (const Case& c : std::vector<Case>{{"/scalar", "scalar"}, {"scalar/", "scalar"}, {"//scalar", "scalar"},
                                         {"Scalar", nullptr}, {"", nullptr}, {"/", nullptr}, {"grp//sub/v", "v"},
                                         {"grp/T2", "T2"}, {"/grp/T2/", "T2"}, {"T2", nullptr}, {"grp/nope/v", nullptr},
                                         {"grp/sub", nullptr}}) {
    SCOPED_TRACE(c.path);
    auto found = find_netcdf_variable(file, c.path);
    if (c.variable == nullptr) {
      ASSERT_FALSE(found);
      // The error repeats the path exactly as given.
      EXPECT_EQ(found.error().display(), std::string("variable not found: ") + c.path);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ((*found)->name, c.variable);
    }
  }
  auto sub = find_netcdf_variable(file, "grp//sub/v");
  ASSERT_TRUE(sub);
  EXPECT_EQ((*sub)->dimensions[1].length, 5u);  // z of grp, seen from below

  struct ReadCase {
    const char* name;
    bool strings;
    const char* message;
  };
  for (const ReadCase& c : std::vector<ReadCase>{
           {"", false, "variable not found: "},
           {"/", false, "variable not found: /"},
           {"//", true, "variable not found: //"},
           {"str", false, "type mismatch: expected numeric type, got String"},
           {"c", false, "type mismatch: expected numeric type, got String"},
           {"f", true, "type mismatch: expected String, got Float"},
           {"grp/missing", false, "HDF5 error: "},
       }) {
    SCOPED_TRACE(c.name);
    // Every case is a failure, so only the error is taken; the message is checked by prefix, since
    // the HDF5 text after it is not fixed.
    std::string got = c.strings ? read_netcdf_variable_strings(file, c.name).error().display()
                                : read_netcdf_variable_slice_f64(file, c.name, whole_of_rank(1)).error().display();
    EXPECT_EQ(got.substr(0, std::string(c.message).size()), c.message);
  }
  // A name with no dataset fails in the HDF5 layer with "dataset not found" in its text.
  auto missing = read_netcdf_variable_slice_f64_parallel(file, "grp/missing", whole_of_rank(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, NcError::Kind::Hdf5);
  EXPECT_NE(missing.error().display().find("dataset not found"), std::string::npos);
  // The selection is checked by the typed read.
  auto bad = read_netcdf_variable_slice_f64(file, "f", whole_of_rank(2));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, NcError::Kind::Hdf5);
  // Dimension scales are datasets too, though not variables.
  EXPECT_FALSE(find_netcdf_variable(file, "x"));
  // x cannot be found as a variable, yet the read goes by dataset path and succeeds.
  EXPECT_TRUE(read_netcdf_variable_slice_f64(file, "x", whole_of_rank(1)));
}

TEST(Nc4Read, ParallelReadEqualsSerialOnRandomSelections) {
  auto path = test::python_fixture("make_nc4.py", "made_nc4.nc");
  auto file = open_netcdf_file(path.string());
  ASSERT_TRUE(file);
  // A fixed seed makes every failing selection repeat on the next run.
  std::mt19937_64 rng(11);
  struct Var {
    const char* name;
    std::vector<std::uint64_t> shape;
  };
  // Shapes are written by hand from the fixture; every extent is positive, so the index draw needs
  // no zero check.
  for (const Var& v : std::vector<Var>{{"packed", {3, 7, 19, 23}}, {"partial", {19, 23}}, {"big", {19, 23}},
                                       {"inner/gv", {2, 4, 7}}}) {
    for (int round = 0; round < 30; ++round) {
      std::vector<AxisSelection> sel;
      for (auto extent : v.shape) {
        if (rng() % 4 == 0) {
          sel.push_back(AxisSelection::index(rng() % extent));
        } else {
          std::uint64_t start = rng() % (extent + 1);
          std::uint64_t stop = rng() % 3 == 0 ? AxisSelection::kToEnd : rng() % (extent + 2);
          sel.push_back(AxisSelection::range(start, stop, 1 + rng() % 3));
        }
      }
      auto serial = read_netcdf_variable_slice_f64(**file, v.name, sel);
      auto parallel = read_netcdf_variable_slice_f64_parallel(**file, v.name, sel);
      ASSERT_TRUE(serial && parallel) << v.name;
      EXPECT_EQ(serial->shape, parallel->shape);
      ASSERT_EQ(serial->values.size(), parallel->values.size());
      for (std::size_t i = 0; i < serial->values.size(); ++i)
        EXPECT_TRUE(test::same_double(serial->values[i], parallel->values[i])) << v.name << " " << i;
    }
  }
  // Unwritten chunks read as the fill value.
  auto partial = read_netcdf_variable_slice_f64_parallel(**file, "partial", whole_of_rank(2));
  ASSERT_TRUE(partial);
  // Offset 0 * 23 + 8 lies in written data, while the last element, 18 * 23 + 22 = 436, is in an
  // unwritten chunk and reads as the fill value.
  EXPECT_EQ(partial->values[0 * 23 + 8], 8.0);
  EXPECT_EQ(partial->values[18 * 23 + 22], -77.0);
}

TEST(Nc4Read, RootOnlyAndWholeTreeAreBuiltOnceEach) {
  auto opened = open_netcdf_file(test::ncgen(kFullCdl, "nc4", "full").string());
  ASSERT_TRUE(opened);
  const Nc4FileState& state = *(*opened)->netcdf4();
  // The open builds no metadata: both caches start empty, and the state is not lenient.
  EXPECT_EQ(state.root_metadata.get(), nullptr);
  EXPECT_EQ(state.metadata_tree.get(), nullptr);
  EXPECT_FALSE(state.lenient);
  auto root = ensure_netcdf4_root_metadata(state);
  ASSERT_TRUE(root);
  EXPECT_TRUE((*root)->groups.empty());
  // Building the root alone does not fill the tree cache.
  EXPECT_EQ(state.metadata_tree.get(), nullptr);
  auto tree = ensure_netcdf4_metadata_tree(state);
  ASSERT_TRUE(tree);
  // The tree is a separate object, built on its own, and it holds the one child group grp.
  EXPECT_NE(*tree, *root);
  EXPECT_EQ((*tree)->groups.size(), 1u);
  EXPECT_EQ((*tree)->variables.size(), (*root)->variables.size());
  // Later calls return the cached objects, so each build runs once.
  EXPECT_EQ(*ensure_netcdf4_metadata_tree(state), *tree);
  EXPECT_EQ(*ensure_netcdf4_root_metadata(state), *root);
  const NcVariable* f = find_group_variable_by_path(**tree, "f");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->is_record);
  // f covers 2 records * 2 * 3 floats * 4 bytes = 48 bytes, and one record is 2 * 3 * 4 = 24.
  EXPECT_EQ(f->data_size, 2u * 2 * 3 * 4);
  EXPECT_EQ(f->record_size, 2u * 3 * 4);
  const NcVariable* d = find_group_variable_by_path(**tree, "d");
  EXPECT_FALSE(d->is_record);
  // For the non-record d, record_size is expected as 8, the size of one double, not the 48 bytes
  // of the whole array.
  EXPECT_EQ(d->record_size, 8u);
}

}  // namespace
}  // namespace netcdf
