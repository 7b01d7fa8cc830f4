/*
 * Computes the neighbourhood sums of the fractions skill score over a latitude/longitude lattice.
 * Per-row pixel widths and one shared row height turn a scale in kilometres into box half-widths
 * in pixels, and integer summed-area tables of valid cells and of threshold exceedances give every
 * box count in four lookups. FractionsCohort picks 32- or 64-bit tables from the cell count and
 * forwards each call to a TypedCohort. set_threshold must run before sums_at_scale, because it
 * builds the event tables that every scale then reads. fss_neighbourhood_sums builds a new cohort
 * for a single threshold and scale.
 */
#include "marlinth/lib/fractions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace marlinth {

std::uint64_t fss_half_width(double pixel_m, double scale_km) {
  // Worked numbers: 1000 m pixels at 5 km give (5 - 1) * 0.5 = 2, a box of 5 pixels. At 2 km, 0.5
  // rounds away from zero to 1. A scale below the pixel size goes negative and is caught on the
  // next line.
  const double h = std::round((1000.0 * scale_km / pixel_m - 1.0) * 0.5);
  if (!(h >= 0.0)) return 0;  // negative, -0 and NaN alike
  // 2^64 is exact as a double, and converting any value at or above it to uint64_t would be
  // undefined, so such values saturate. A zero pixel_m gives infinity and ends here too.
  if (h >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(h);
}

// fabs keeps the height positive when dlat runs southward.
double lattice_row_height_m(const GridSpec& spec) { return std::fabs(spec.dlat * kDegreesToRadians) * kEarthRadiusM; }

std::vector<double> lattice_row_pixel_widths(const GridSpec& spec, std::uint64_t row_begin,
                                             std::uint64_t row_end) {
  std::vector<double> widths;
  // An empty or reversed range gives an empty vector rather than a huge reserve.
  if (row_end <= row_begin) return widths;
  widths.reserve(row_end - row_begin);
  const double equatorial = std::fabs(spec.dlon * kDegreesToRadians) * kEarthRadiusM;
  for (std::uint64_t r = row_begin; r < row_end; ++r) {
    // Row 0 sits at spec.south and each further row steps by dlat.
    const double latitude = static_cast<double>(r) * spec.dlat + spec.south;
    // The width shrinks with cos(latitude), so rows near the poles get very narrow pixels and very
    // large half-widths, which sums_at_scale caps at nx.
    widths.push_back(equatorial * std::fabs(std::cos(latitude * kDegreesToRadians)));
  }
  return widths;
}

std::vector<double> lattice_row_pixel_widths(const Grid& grid, std::uint64_t row_begin, std::uint64_t row_end) {
  return lattice_row_pixel_widths(grid.spec, row_begin, row_end);
}

// Entry [i+1][j+1] holds the sum of field rows 0..i and columns 0..j. For example, [1 2; 3 4]
// gives rows 0 0 0, 0 1 3 and 0 4 10. field must hold rows * cols values.
std::vector<double> summed_area_table(std::span<const double> field, std::uint64_t rows, std::uint64_t cols) {
  const std::size_t stride = cols + 1;
  std::vector<double> table((rows + 1) * stride, 0.0);
  // With no rows or no columns, the all-zero border table is returned as it is.
  if (rows == 0 || cols == 0) return table;
  for (std::size_t i = 0; i < rows; ++i) {
    double running = 0.0;
    const double* row = field.data() + i * cols;
    const double* above = table.data() + i * stride;
    double* out = table.data() + (i + 1) * stride;
    for (std::size_t j = 0; j < cols; ++j) {
      running += row[j];
      out[j + 1] = above[j + 1] + running;
    }
  }
  return table;
}

std::optional<double> fss_from_stats(const Stats& stats) {
  const double reference = stats.fractionsReference.value_or(0.0);
  // An absent reference counts as 0 and gives no score. An absent squared error counts as 0, so
  // the score is then 1.
  if (reference == 0.0) return std::nullopt;
  return 1.0 - stats.fractionsSquaredError.value_or(0.0) / reference;
}

namespace {

// Summed-area table of 0/1 flags. Unsigned arithmetic wraps in the middle of
// a box sum but the box sum itself is exact.
template <class T>
void build_count_table(std::vector<T>& table, std::size_t rows, std::size_t cols,
                       const auto& flag_at) {
  const std::size_t stride = cols + 1;
  // Row 0 and column 0 stay zero and nothing else survives a rebuild, so a
  // table of the same shape is reused as it is.
  if (table.size() != (rows + 1) * stride) table.assign((rows + 1) * stride, T{0});
  for (std::size_t i = 0; i < rows; ++i) {
    T running = 0;
    const T* above = table.data() + i * stride;
    T* out = table.data() + (i + 1) * stride;
    const std::size_t base = i * cols;
    for (std::size_t j = 0; j < cols; ++j) {
      // Each flag is added as its numeric value, so the box sums count flagged cells.
      running += static_cast<T>(flag_at(base + j));
      out[j + 1] = above[j + 1] + running;
    }
  }
}

// One scale over one row: the cells' box sums of every table, then the
// double sums in cell order.
struct Accumulator {
  // squared sums (f - o)^2 and reference sums f^2 + o^2. For example, f = 0.5 and o = 0.25 add
  // 0.0625 and 0.3125.
  double squared = 0.0;
  double reference = 0.0;
  void add(double f, double o) {
    const double d = f - o;
    squared += d * d;
    reference += o * o + f * f;
  }
};

}  // namespace

// An abstract interface, so that one pointer can hold tables of either integer width.
struct FractionsCohort::Impl {
  virtual ~Impl() = default;
  virtual void set_threshold(std::span<const double> forecast, std::span<const double> observed,
                             std::span<const double> baseline, double threshold) = 0;
  virtual Sums sums_at_scale(double scale_km) const = 0;
};

namespace {

template <class T>
struct TypedCohort final : FractionsCohort::Impl {
  GridSpec spec;
  std::span<const std::uint8_t> mask;
  std::size_t nx, ny;
  // Each table is (ny + 1) x (nx + 1). forecast, observed and baseline are rebuilt on each
  // set_threshold call; valid is built once.
  std::vector<T> valid, forecast, observed, baseline;
  bool has_baseline = false;
  std::vector<double> row_widths;
  double row_height;

  TypedCohort(const GridSpec& s, std::span<const std::uint8_t> m)
      : spec(s), mask(m), nx(static_cast<std::size_t>(s.nx)), ny(static_cast<std::size_t>(s.ny)) {
    // The valid-cell table and the row geometry depend only on the grid and mask, so they are
    // computed once per cohort.
    build_count_table(valid, ny, nx, [&](std::size_t i) { return mask[i]; });
    row_widths = lattice_row_pixel_widths(spec, 0, spec.ny);
    row_height = lattice_row_height_m(spec);
  }

  void set_threshold(std::span<const double> f, std::span<const double> o, std::span<const double> b,
                     double t) override {
    // An exceedance is f >= t, and it counts only at masked cells, so no box ever holds more
    // events than valid cells.
    build_count_table(forecast, ny, nx, [&](std::size_t i) { return mask[i] && f[i] >= t; });
    build_count_table(observed, ny, nx, [&](std::size_t i) { return mask[i] && o[i] >= t; });
    // An empty span switches the baseline off. A baseline table from an earlier threshold is kept
    // but is not read.
    has_baseline = !b.empty();
    if (has_baseline) build_count_table(baseline, ny, nx, [&](std::size_t i) { return mask[i] && b[i] >= t; });
  }

  template <bool kBaseline>
  void scan(std::uint64_t ry, const std::vector<std::uint64_t>& rxs, std::uint64_t& count, Accumulator& fa,
            Accumulator& ba) const {
    const std::size_t stride = nx + 1;
    for (std::size_t r = 0; r < ny; ++r) {
      // The box covers rows [a, b), clipped to the grid. For example, r = 1 and ry = 3 give a = 0
      // and b = min(ny, 5).
      const std::size_t a = r > ry ? r - static_cast<std::size_t>(ry) : 0;
      const std::size_t b = static_cast<std::size_t>(std::min<std::uint64_t>(ny, r + ry + 1));
      // The column half-width varies by row, because pixel width depends on latitude while row
      // height does not.
      const std::size_t rx = static_cast<std::size_t>(rxs[r]);
      const T* va = valid.data() + a * stride;
      const T* vb = valid.data() + b * stride;
      const T* fa_row = forecast.data() + a * stride;
      const T* fb_row = forecast.data() + b * stride;
      const T* oa = observed.data() + a * stride;
      const T* ob = observed.data() + b * stride;
      const T* ba_row = kBaseline ? baseline.data() + a * stride : nullptr;
      const T* bb_row = kBaseline ? baseline.data() + b * stride : nullptr;
      const std::uint8_t* m = mask.data() + r * nx;
      for (std::size_t c = 0; c < nx; ++c) {
        if (!m[c]) continue;
        const std::size_t l = c > rx ? c - rx : 0;
        const std::size_t e = std::min(nx, c + rx + 1);
        // Box sum from four corner lookups: [b][e] - [a][e] - [b][l] + [a][l].
        const T vs = vb[e] - va[e] - vb[l] + va[l];
        if (vs == 0) continue;
        // count is one per masked cell scored, and both Stats share it.
        ++count;
        const T os = ob[e] - oa[e] - ob[l] + oa[l];
        const T fs = fb_row[e] - fa_row[e] - fb_row[l] + fa_row[l];
        // Fractions are event counts over the number of valid cells in the box, so invalid cells
        // neither add events nor dilute the fraction.
        const double v = static_cast<double>(vs);
        // Adding an exact zero leaves a non-negative sum unchanged, so boxes
        // without events skip the divisions.
        const double o = os ? static_cast<double>(os) / v : 0.0;
        if (fs | os) fa.add(fs ? static_cast<double>(fs) / v : 0.0, o);
        if constexpr (kBaseline) {
          const T bs = bb_row[e] - ba_row[e] - bb_row[l] + ba_row[l];
          // The baseline is compared against the same observed fraction o as the forecast.
          if (bs | os) ba.add(bs ? static_cast<double>(bs) / v : 0.0, o);
        }
      }
    }
  }

  FractionsCohort::Sums sums_at_scale(double scale_km) const override {
    // Capping at ny and nx clips nothing, because the box is clipped to the grid anyway. It also
    // keeps r + ry + 1 and c + rx + 1 from wrapping when fss_half_width saturates.
    const std::uint64_t ry = std::min<std::uint64_t>(spec.ny, fss_half_width(row_height, scale_km));
    std::vector<std::uint64_t> rxs(ny);
    for (std::size_t r = 0; r < ny; ++r) rxs[r] = std::min<std::uint64_t>(spec.nx, fss_half_width(row_widths[r], scale_km));
    std::uint64_t count = 0;
    Accumulator fa, ba;
    if (has_baseline)
      scan<true>(ry, rxs, count, fa, ba);
    else
      scan<false>(ry, rxs, count, fa, ba);
    // Only count and the two fractions members are set; the error sums keep their zero defaults.
    auto make = [&](const Accumulator& acc) {
      Stats s;
      s.count = count;
      s.fractionsSquaredError = acc.squared;
      s.fractionsReference = acc.reference;
      return s;
    };
    // baseline stays nullopt unless the last set_threshold call had a baseline.
    FractionsCohort::Sums sums{make(fa), std::nullopt};
    if (has_baseline) sums.baseline = make(ba);
    return sums;
  }
};

}  // namespace

FractionsCohort::FractionsCohort(const GridSpec& spec, std::span<const std::uint8_t> mask) {
  const std::uint64_t cells = spec.nx * spec.ny;  // the caller has checked the product
  // 32-bit tables are used when the cell count fits in them, which halves the tables' memory.
  if (cells <= std::numeric_limits<std::uint32_t>::max())
    impl_ = std::make_unique<TypedCohort<std::uint32_t>>(spec, mask);
  else
    impl_ = std::make_unique<TypedCohort<std::uint64_t>>(spec, mask);
}

FractionsCohort::~FractionsCohort() = default;

void FractionsCohort::set_threshold(std::span<const double> forecast, std::span<const double> observed,
                                    std::span<const double> baseline, double threshold) {
  impl_->set_threshold(forecast, observed, baseline, threshold);
}

FractionsCohort::Sums FractionsCohort::sums_at_scale(double scale_km) const { return impl_->sums_at_scale(scale_km); }

Stats fss_neighbourhood_sums(std::span<const double> forecast, std::span<const double> observed,
                             std::span<const std::uint8_t> mask, const GridSpec& spec, double threshold,
                             double scale_km) {
  // A new cohort is built per call, valid table included. Reusing a FractionsCohort avoids that
  // work across thresholds and scales.
  FractionsCohort cohort(spec, mask);
  cohort.set_threshold(forecast, observed, {}, threshold);
  return cohort.sums_at_scale(scale_km).forecast;
}

Stats baseline_fss_neighbourhood_sums(std::span<const double> baseline, std::span<const double> observed,
                                      std::span<const std::uint8_t> mask, const GridSpec& spec,
                                      double threshold, double scale_km) {
  // The baseline is scored through the forecast path against the observations, so its result comes
  // back in the forecast slot.
  return fss_neighbourhood_sums(baseline, observed, mask, spec, threshold, scale_km);
}

}  // namespace marlinth
