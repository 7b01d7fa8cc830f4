// The gridded kernels against an independent numpy computation on random
// lattices: boxes cut at the edges, a scale wider than the lattice, rows at a
// pole, negative spacings and sparse masks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "marlinth/lib/fractions.hpp"
#include "marlinth/score/kernels.hpp"
#include "support/run_command.hpp"

namespace marlinth {
namespace {

// One oracle case: a lattice, the chance that a cell is NaN, and the thresholds and scales. Every
// pair of threshold and scale is checked.
struct Lattice {
  std::string name;
  GridSpec spec;
  double missing_fraction;
  std::vector<double> thresholds;
  std::vector<double> scales;
};

struct Fields {
  std::vector<double> forecast, observed;
};

// A seeded mt19937_64 makes the fields the same on every run. The forecast is filled completely
// before the observations, and both draw from one stream. Each cell is NaN with probability
// missing, otherwise an exponential amount with mean 4.
Fields random_fields(const GridSpec& spec, double missing, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::exponential_distribution<double> amount(0.25);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Fields out;
  const std::size_t n = spec.nx * spec.ny;
  for (auto* field : {&out.forecast, &out.observed}) {
    field->resize(n);
    for (double& v : *field) {
      v = unit(rng) < missing ? std::nan("") : amount(rng);
      // This draw comes after the NaN draw, so it can also turn a missing cell into 1.0. Four of
      // the five lattices list 1 as a threshold, which exercises the rule that a value equal to
      // the threshold is an event.
      if (unit(rng) < 0.05) v = 1.0;  // values exactly at a threshold
    }
  }
  return out;
}

// Writes the doubles as raw native-order bytes, 8 per value, with no header. The oracle learns the
// length only from the spec in the cases file.
void write_raw(const std::string& path, const std::vector<double>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 8));
}

std::string json_numbers(const std::vector<double>& xs) {
  std::string out = "[";
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) out += ',';
    write_json_f64(out, xs[i]);
  }
  return out + "]";
}

// MARLINTH_PYTHON and MARLINTH_SOURCE_DIR must be defined at compile time. The oracle's output is
// parsed as JSON by the caller, one result per case.
std::string run_oracle(const std::string& cases_path) {
  const std::string command = std::string(MARLINTH_PYTHON) + " " + MARLINTH_SOURCE_DIR +
                              "/tests/marlinth/score/fss_oracle.py " + cases_path;
  return test_support::run_command(command);
}

double number(const JsonValue& object, std::string_view key) { return *object.find(key)->number_as_f64(); }
std::uint64_t count(const JsonValue& object, std::string_view key) { return object.find(key)->as_u64(); }

TEST(GriddedKernels, AgreeWithNumpy) {
  const std::vector<double> precip{0.1, 1, 5, 10, 25};
  const std::vector<double> scales{1, 3, 10, 25, 50};
  const std::vector<Lattice> lattices{
      {"edges", {45.0, -100.0, 0.01, 0.01, 31, 17, 1000.0}, 0.1, precip, scales},
      {"pole", {87.0, 0.0, 0.75, 1.0, 12, 5, 1000.0}, 0.05, {1, 5}, {50}},
      {"negative spacing", {10.0, 20.0, -0.02, -0.03, 20, 15, 1000.0}, 0.0, {0.1, 5}, {3, 10}},
      {"sparse", {0.0, 0.0, 0.005, 0.007, 40, 33, 1000.0}, 0.85, {1, 10}, {1, 3, 10}},
      {"one row", {30.0, 0.0, 0.01, 0.01, 57, 1, 1000.0}, 0.2, {1}, {3, 50}},
  };

  const std::string dir = ::testing::TempDir();
  std::vector<Fields> fields;
  std::string cases = "[";
  for (std::size_t i = 0; i < lattices.size(); ++i) {
    const Lattice& l = lattices[i];
    // Seed 1000 + i gives each lattice its own reproducible fields. The fields are kept so the C++
    // kernels can score the same values the oracle read from disk.
    fields.push_back(random_fields(l.spec, l.missing_fraction, 1000 + i));
    const std::string f_path = dir + "/kernels_f" + std::to_string(i) + ".bin";
    const std::string o_path = dir + "/kernels_o" + std::to_string(i) + ".bin";
    write_raw(f_path, fields.back().forecast);
    write_raw(o_path, fields.back().observed);
    std::string spec_json;
    write_grid_spec_json(l.spec, spec_json);
    if (i) cases += ',';
    cases += "{\"spec\":" + spec_json + ",\"forecast\":\"" + f_path + "\",\"observed\":\"" + o_path +
             "\",\"thresholds\":" + json_numbers(l.thresholds) + ",\"scales\":" + json_numbers(l.scales) + "}";
  }
  cases += "]";
  const std::string cases_path = dir + "/kernels_cases.json";
  // The temporary stream is flushed and closed at the end of this statement, before the oracle
  // runs.
  std::ofstream(cases_path) << cases;

  auto parsed = parse_json_text(run_oracle(cases_path));
  ASSERT_TRUE(parsed) << parsed.error().display();
  const JsonArray& results = parsed->as_array();
  // Each result holds one contingency record per threshold and one fractions record per threshold
  // and scale pair, in threshold-major order. k walks the fractions records in that order.
  ASSERT_EQ(results.size(), lattices.size());

  for (std::size_t i = 0; i < lattices.size(); ++i) {
    const Lattice& l = lattices[i];
    SCOPED_TRACE(l.name);
    Grid f{l.spec, "precipitation", 60, fields[i].forecast};
    Grid o{l.spec, "precipitation", 60, fields[i].observed};
    // With no baseline and the range of all cells, a cell is valid only where both forecast and
    // observation are finite.
    const ValidityMask mask = gridded_validity_mask(f, o, nullptr, 0, l.spec.nx * l.spec.ny);
    FractionsCohort cohort(l.spec, mask);
    const JsonArray& contingency = results[i].find("contingency")->as_array();
    const JsonArray& fractions = results[i].find("fractions")->as_array();
    std::size_t k = 0;
    for (std::size_t ti = 0; ti < l.thresholds.size(); ++ti) {
      const double t = l.thresholds[ti];
      // The sums are compared with exact equality, so the kernel and numpy must agree bit for bit.
      // Only ETS, which is derived from the counts, uses EXPECT_DOUBLE_EQ.
      const Stats c = accumulate_gridded_contingency(f.values, o.values, mask, t);
      const JsonValue& want = contingency[ti];
      EXPECT_EQ(c.count, count(want, "count"));
      EXPECT_EQ(c.sumError, number(want, "sumError"));
      EXPECT_EQ(c.sumAbsoluteError, number(want, "sumAbsoluteError"));
      EXPECT_EQ(c.sumSquaredError, number(want, "sumSquaredError"));
      EXPECT_EQ(c.hits, count(want, "hits"));
      EXPECT_EQ(c.misses, count(want, "misses"));
      EXPECT_EQ(c.falseAlarms, count(want, "falseAlarms"));
      EXPECT_EQ(c.correctNegatives, count(want, "correctNegatives"));
      const JsonValue* ets = want.find("ets");
      const auto got_ets = stats_metric_value(c, "ets");
      // The oracle writes null exactly when the C++ metric has no value, so presence is checked
      // before the number.
      ASSERT_EQ(got_ets.has_value(), !ets->is_null());
      if (got_ets) {
        EXPECT_DOUBLE_EQ(*got_ets, *ets->number_as_f64());
      }

      // The empty span means no baseline. One set_threshold call builds the tables that every
      // scale below reuses.
      cohort.set_threshold(f.values, o.values, {}, t);
      for (const double s : l.scales) {
        SCOPED_TRACE("threshold " + std::to_string(t) + " scale " + std::to_string(s));
        const JsonValue& want_f = fractions[k++];
        const Stats got = cohort.sums_at_scale(s).forecast;
        EXPECT_EQ(got.count, count(want_f, "count"));
        EXPECT_EQ(*got.fractionsSquaredError, number(want_f, "sq"));
        EXPECT_EQ(*got.fractionsReference, number(want_f, "ref"));
        // A fractions record carries the count and the two FSS sums, but no error sums or
        // contingency counts.
        EXPECT_EQ(got.sumError, 0.0);
        EXPECT_FALSE(got.hits);
        // The one-shot kernel gives the same record as the shared tables.
        EXPECT_EQ(fss_neighbourhood_sums(f.values, o.values, mask, l.spec, t, s), got);
      }
    }
  }
}

TEST(GriddedKernels, BaselineSharesTablesWithoutChangingResults) {
  const GridSpec spec{45.0, -100.0, 0.01, 0.01, 23, 19, 1000.0};
  Fields a = random_fields(spec, 0.1, 7);
  // The baseline comes from a different seed, and the mask includes its NaNs. Both sides are
  // therefore scored on the same reduced set of cells.
  Fields b = random_fields(spec, 0.1, 8);
  Grid f{spec, "reflectivity", 0, a.forecast};
  Grid o{spec, "reflectivity", 0, a.observed};
  Grid base{spec, "reflectivity", 0, b.forecast};
  const ValidityMask mask = gridded_validity_mask(f, o, &base, 0, spec.nx * spec.ny);
  FractionsCohort cohort(spec, mask);
  cohort.set_threshold(f.values, o.values, base.values, 1.0);
  for (const double s : {3.0, 10.0}) {
    const auto sums = cohort.sums_at_scale(s);
    ASSERT_TRUE(sums.baseline);
    // The cohort's shared tables must give exactly what the one-shot forecast and baseline kernels
    // give.
    EXPECT_EQ(sums.forecast, fss_neighbourhood_sums(f.values, o.values, mask, spec, 1.0, s));
    EXPECT_EQ(*sums.baseline, baseline_fss_neighbourhood_sums(base.values, o.values, mask, spec, 1.0, s));
  }
}

TEST(GriddedKernels, HalfWidthRounding) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double pixel_m, scale_km;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {250.0, 1.0, 2},     // (4 - 1) / 2 = 1.5 goes up
      {1000.0 / 6, 1.0, 3},  // 2.5 goes up
      {1000.0, 1.0, 0},    // exactly 0
      {1250.0, 1.0, 0},    // -0.1 rounds to -0, taken as 0
      {1000.0 / 1.2, 1.0, 0},  // 0.1
      {1111.9492664455872, 10.0, 4},  // 3.997
      {std::nan(""), 10.0, 0},
      {0.0, 1.0, std::numeric_limits<std::uint64_t>::max()},
      {1e-300, inf, std::numeric_limits<std::uint64_t>::max()},
  };
  // The cases follow half-width = round((scale_km*1000/pixel_m - 1)/2), with halves rounded up. A
  // negative result or NaN gives 0, and a zero pixel or an infinite scale saturates at the uint64
  // maximum. For example, 10 km over 1111.95 m is 8.993 pixels, and (8.993 - 1)/2 = 3.997 gives 4.
  for (const Case& c : cases) EXPECT_EQ(fss_half_width(c.pixel_m, c.scale_km), c.expected) << c.pixel_m;
}

TEST(GriddedKernels, WorkedFractionsCell) {
  // One row of three valid cells at a scale that spans it: every cell sees
  // 1 forecast event and 2 observed events among 3.
  const GridSpec spec{0.0, 0.0, 0.01, 0.01, 3, 1, 1000.0};
  const std::vector<double> f{1, 0, 0}, o{1, 1, 0};
  const ValidityMask mask(3, 1);
  // At 50 km the box over these roughly 1.1 km cells covers the whole row. So every cell has
  // forecast fraction 1/3 and observed fraction 2/3.
  const Stats s = fss_neighbourhood_sums(f, o, mask, spec, 1.0, 50.0);
  const double d = 1.0 / 3 - 2.0 / 3;
  // Each cell adds (1/3 - 2/3)^2 = 1/9 to the squared error and (2/3)^2 + (1/3)^2 = 5/9 to the
  // reference. Over three cells that is 3/9 and 15/9.
  const double each_sq = d * d, each_ref = (2.0 / 3) * (2.0 / 3) + (1.0 / 3) * (1.0 / 3);
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(*s.fractionsSquaredError, each_sq + each_sq + each_sq);
  EXPECT_EQ(*s.fractionsReference, each_ref + each_ref + each_ref);

  // Identical fields: FSS 1 with events, undefined without.
  EXPECT_EQ(fss_from_stats(fss_neighbourhood_sums(o, o, mask, spec, 1.0, 3.0)), 1.0);
  // At threshold 5 neither field has an event, so the reference sum is 0 and fss_from_stats
  // returns no value.
  EXPECT_FALSE(fss_from_stats(fss_neighbourhood_sums(o, o, mask, spec, 5.0, 3.0)));
  // No valid cell, or an empty lattice: count 0 with both sums present.
  for (const auto& [m, sp] : {std::pair{ValidityMask(3, 0), spec}, std::pair{ValidityMask{}, GridSpec{}}}) {
    const Stats empty = fss_neighbourhood_sums(sp.nx ? f : std::vector<double>{},
                                               sp.nx ? o : std::vector<double>{}, m, sp, 1.0, 3.0);
    EXPECT_EQ(empty.count, 0u);
    EXPECT_EQ(empty.fractionsSquaredError, 0.0);
    EXPECT_EQ(empty.fractionsReference, 0.0);
  }
}

TEST(GriddedKernels, SummedAreaTable) {
  const std::vector<double> field{1, 2, 3, 4, 5, 6};  // 2 rows x 3 cols
  // The table has (rows+1) by (cols+1) entries, with a zero first row and first column. Entry (r,
  // c) is the sum of the field above and left of it. For example, 12 = 1+2+4+5 and the last entry
  // is 21, the total. With 0 rows and 4 columns, only the single zero row of 5 remains.
  EXPECT_EQ(summed_area_table(field, 2, 3), (std::vector<double>{0, 0, 0, 0, 0, 1, 3, 6, 0, 5, 12, 21}));
  EXPECT_EQ(summed_area_table({}, 0, 4), std::vector<double>(5, 0.0));
}

TEST(GriddedKernels, BoxWidthsAndRowWidths) {
  const GridSpec spec{0.0, 0.0, 0.01, 0.01, 7, 2, 1000.0};
  const Grid g{spec, "precipitation", 0, {}};
  const std::vector<double> wx = lattice_row_pixel_widths(g, 0, 2);
  ASSERT_EQ(wx.size(), 2u);
  // At latitude 0 the cosine factor is 1, so the east-west width is simply the longitude spacing
  // in radians times the Earth radius.
  EXPECT_EQ(wx[0], std::fabs(0.01 * kDegreesToRadians) * kEarthRadiusM);
  // 10 km over 1112 m pixels: half-width 4; 1000 km caps at nx = 7.
  EXPECT_EQ(fss_box_widths(wx, 10.0, g)[0], 9 * wx[0]);
  // 1000 km would need a half-width far beyond the row. It is capped at nx = 7, giving a box of
  // 2*7+1 = 15 pixel widths, while 10 km gives 2*4+1 = 9.
  EXPECT_EQ(fss_box_widths(wx, 1000.0, g)[1], 15 * wx[1]);
  // At the pole the width is tiny and the box spans the whole row.
  const GridSpec polar{90.0, 0.0, 1.0, 1.0, 5, 1, 1000.0};
  const std::vector<double> pw = lattice_row_pixel_widths(polar, 0, 1);
  // With the cap at nx = 5, the box at the pole is 2*5+1 = 11 pixel widths.
  EXPECT_EQ(fss_box_widths(pw, 1.0, Grid{polar, "x", 0, {}})[0], 11 * pw[0]);
}

TEST(GriddedKernels, LatticeComparisonAndMask) {
  const GridSpec spec{1.0, 2.0, 0.1, 0.1, 2, 2, 1000.0};
  GridSpec other_dx = spec;
  other_dx.dx_m = 3000.0;
  GridSpec nan_spec = spec;
  nan_spec.dlat = std::nan("");
  const Grid a{spec, "v", 0, {}}, b{other_dx, "v", 0, {}}, n{nan_spec, "v", 0, {}};
  EXPECT_FALSE(grid_spec_differs(a, a));
  EXPECT_TRUE(grid_spec_differs(a, b));
  // NaN never compares equal, so a spec holding NaN differs even from itself.
  EXPECT_TRUE(grid_spec_differs(n, n));

  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const Grid f{spec, "v", 0, {1, nan, 3, 4}}, o{spec, "v", 0, {1, 2, inf, 4}}, base{spec, "v", 0, {1, 2, 3, nan}};
  EXPECT_EQ(gridded_validity_mask(f, o, nullptr, 0, 4), (ValidityMask{1, 0, 0, 1}));
  // A cell is valid only if every given grid is finite there. The infinity in o removes cell 2
  // just as NaN does, and the baseline's NaN also removes cell 3.
  EXPECT_EQ(gridded_validity_mask(f, o, &base, 0, 4), (ValidityMask{1, 0, 0, 0}));
  // A value equal to the threshold is an event.
  const Stats c = accumulate_gridded_contingency(f.values, o.values, ValidityMask{1, 0, 0, 1}, 1.0);
  EXPECT_EQ(c.hits, 2u);
  EXPECT_EQ(c.count, 2u);
}

}  // namespace
}  // namespace marlinth
