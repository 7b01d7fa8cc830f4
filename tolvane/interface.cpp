/*
 * Turns per-column pressures on terrain-following mass levels into interface log-pressures,
 * mass-level heights and the heights of given pressure levels. A caller first builds an
 * InterfaceTable, either from both coordinates or from interfaces alone by taking midpoints. Each
 * column operation then checks the table and the shapes, interpolates every interface pressure
 * linearly between two neighbouring mass levels, and interpolates heights linearly in
 * log-pressure. Logarithms come from a port of fdlibm's log, and the block form gives the same
 * bits for many inputs at once. Shape and argument problems return an Error, while a column with
 * an unusable pressure yields NaN.
 */
#include "tolvane/interface.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/checked.hpp"
#include "base/try.hpp"

namespace tolvane {

namespace {

// Marks every output a column or level cannot produce.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string dec(std::uint64_t v) { return std::to_string(v); }

// An overflowing product counts as a mismatch, so a wrapped length can never compare equal.
bool length_is(std::uint64_t length, std::uint64_t a, std::uint64_t b) {
  auto product = base::checked_mul<std::uint64_t>(a, b);
  return product && *product == length;
}

// Comparisons with NaN are false, so NaN is refused along with zero, negatives and +infinity.
bool usable_pressure(double p) { return p > 0.0 && p <= std::numeric_limits<double>::max(); }

// The two builders never make a table this small; one made by hand is
// refused.
[[nodiscard]] std::expected<std::uint64_t, Error> mass_levels_of(const InterfaceTable& table) {
  // Three interfaces mean at least two mass levels, the minimum build_interface_table accepts. The
  // result is the mass-level count nz.
  if (table.interface_count() < 3 || table.weight.size() != table.interface_count())
    return std::unexpected(Error("interface table holds fewer than three interfaces"));
  return table.interface_count() - 1;
}

// The log-pressures of one column's interfaces into log_pressure; false when
// any interface pressure is unusable.
bool column_log_pressure(std::span<const double> pressure, const InterfaceTable& table,
                         std::uint64_t ncol, std::uint64_t c, std::span<double> log_pressure) {
  const std::uint64_t n = table.interface_count();
  for (std::uint64_t k = 0; k < n; ++k) {
    // lower[k] is the lower level of the mass-level pair used for interface k. Its weight may lie
    // outside [0, 1] at the ends, where the interface is extrapolated.
    const std::uint64_t j = table.lower[k];
    const double lo = pressure[j * ncol + c];
    const double hi = pressure[(j + 1) * ncol + c];
    // lo + weight * (hi - lo), written with the difference first. The block form repeats that
    // order so both give the same bits.
    const double p = (hi - lo) * table.weight[k] + lo;
    // One bad interface abandons the whole column, and the callers then fill that column with NaN.
    if (!usable_pressure(p)) return false;
    log_pressure[k] = natural_log(p);
  }
  return true;
}

// i is a flat level-major index (k * ncol + c). The addend is summed before the division by units
// per metre.
double interface_height(const InterfaceHeights& heights, std::uint64_t i) {
  if (heights.interface_addend)
    return (heights.interface_values[i] + (*heights.interface_addend)[i]) / heights.interface_units_per_metre;
  return heights.interface_values[i] / heights.interface_units_per_metre;
}

}  // namespace

namespace {

// The body of natural_log, inlined where a block of columns takes many.
[[gnu::always_inline]] inline double fdlibm_log(double x) {
  // two54 is 2^54. It lifts a subnormal into the normal range before the exponent is read.
  static constexpr double ln2_hi = 6.93147180369123816490e-01;
  static constexpr double ln2_lo = 1.90821492927058770002e-10;
  static constexpr double two54 = 1.80143985094819840000e+16;
  static constexpr double Lg1 = 6.666666666666735130e-01;
  static constexpr double Lg2 = 3.999999999940941908e-01;
  static constexpr double Lg3 = 2.857142874366239149e-01;
  static constexpr double Lg4 = 2.222219843214978396e-01;
  static constexpr double Lg5 = 1.818357216161805012e-01;
  static constexpr double Lg6 = 1.531383769920937332e-01;
  static constexpr double Lg7 = 1.479819860511658591e-01;

  std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  // The high word is signed, so any input with the sign bit set also falls below the first
  // threshold.
  std::int32_t hx = static_cast<std::int32_t>(bits >> 32);
  const std::uint32_t lx = static_cast<std::uint32_t>(bits);

  std::int32_t k = 0;
  // Per off_common_road's own list, this branch takes zero, negative and subnormal inputs.
  if (hx < 0x00100000) {
    // The sign bit is masked out, so +0 and -0 both give -infinity.
    if (((hx & 0x7fffffff) | static_cast<std::int32_t>(lx)) == 0) return -std::numeric_limits<double>::infinity();
    if (hx < 0) return kNaN;
    k -= 54;
    // After scaling by 2^54, k carries -54, so the final k * ln2 term undoes the scaling.
    x *= two54;
    bits = std::bit_cast<std::uint64_t>(x);
    hx = static_cast<std::int32_t>(bits >> 32);
  }
  // For +infinity, x + x is +infinity; for a NaN it gives a quiet NaN. -infinity was already
  // turned into NaN above.
  if (hx >= 0x7ff00000) return x + x;
  k += (hx >> 20) - 1023;
  hx &= 0x000fffff;
  // i comes out as either 0 or 0x100000. When set, the rebuilt value holds x/2 and k gains one, so
  // x = 2^k * (1 + f) still holds.
  std::int32_t i = (hx + 0x95f64) & 0x100000;
  // Normalise x or x/2 into [sqrt(2)/2, sqrt(2)).
  bits = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(hx | (i ^ 0x3ff00000))) << 32) |
         (bits & 0xffffffffu);
  x = std::bit_cast<double>(bits);
  k += (i >> 20);
  // ln x = k * ln2 + ln(1 + f), with ln2 split into hi and lo parts to keep the product exact.
  const double f = x - 1.0;
  const double dk = static_cast<double>(k);
  if ((0x000fffff & (2 + hx)) < 3) {  // |f| < 2^-20
    if (f == 0.0) {
      // k and f both zero means x was exactly 1, which returns +0.
      if (k == 0) return 0.0;
      // An exact power of two: ln x is k * ln2 alone.
      return dk * ln2_hi + dk * ln2_lo;
    }
    // A short series is enough when |f| < 2^-20.
    const double R = f * f * (0.5 - 0.33333333333333333 * f);
    if (k == 0) return f - R;
    return dk * ln2_hi - ((R - dk * ln2_lo) - f);
  }
  // With s = f / (2 + f), ln(1 + f) is found from a polynomial in z = s^2, evaluated as two
  // interleaved halves t1 and t2.
  const double s = f / (2.0 + f);
  const double z = s * s;
  i = hx - 0x6147a;
  const double w = z * z;
  const std::int32_t j = 0x6b851 - hx;
  const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
  const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
  i |= j;
  const double R = t2 + t1;
  // i > 0 picks the form that subtracts half of f squared. The same test selects lanes in
  // log_common_road.
  if (i > 0) {
    const double hfsq = 0.5 * f * f;
    if (k == 0) return f - (hfsq - s * (hfsq + R));
    return dk * ln2_hi - ((hfsq - (s * (hfsq + R) + dk * ln2_lo)) - f);
  }
  if (k == 0) return f - s * (f - R);
  return dk * ln2_hi - ((s * (f - R) - dk * ln2_lo) - f);
}

// fdlibm's road for a positive normal x with |f| >= 2^-20, lane by lane:
// the same operations in the same order as fdlibm_log, both of its last
// branches computed and one kept by mask so the loop vectorises. Other
// inputs give garbage here and are redone by the caller.
[[gnu::target_clones("avx2", "default")]] void log_common_road(const double* __restrict in,
                                                               double* __restrict out, std::size_t n) {
  constexpr double ln2_hi = 6.93147180369123816490e-01;
  constexpr double ln2_lo = 1.90821492927058770002e-10;
  constexpr double Lg1 = 6.666666666666735130e-01;
  constexpr double Lg2 = 3.999999999940941908e-01;
  constexpr double Lg3 = 2.857142874366239149e-01;
  constexpr double Lg4 = 2.222219843214978396e-01;
  constexpr double Lg5 = 1.818357216161805012e-01;
  constexpr double Lg6 = 1.531383769920937332e-01;
  constexpr double Lg7 = 1.479819860511658591e-01;
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(in[j]);
    const std::int32_t high = static_cast<std::int32_t>(bits >> 32);
    // No zero, sign, subnormal, infinity or small-f checks are made, so those lanes hold garbage
    // until natural_log_block redoes them.
    std::int32_t k = (high >> 20) - 1023;
    const std::int32_t hx = high & 0x000fffff;
    const std::int32_t half = (hx + 0x95f64) & 0x100000;
    const double x = std::bit_cast<double>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(hx | (half ^ 0x3ff00000))) << 32) |
        (bits & 0xffffffffu));
    k += half >> 20;
    const double f = x - 1.0;
    const double dk = static_cast<double>(k);
    const double s = f / (2.0 + f);
    const double z = s * s;
    const std::int32_t i = (hx - 0x6147a) | (0x6b851 - hx);
    const double w = z * z;
    const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
    const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
    const double R = t2 + t1;
    const double hfsq = 0.5 * f * f;
    // a0 and a1 are fdlibm_log's i > 0 results for k == 0 and k != 0; b0 and b1 are its other two.
    const double a0 = f - (hfsq - s * (hfsq + R));
    const double a1 = dk * ln2_hi - ((hfsq - (s * (hfsq + R) + dk * ln2_lo)) - f);
    const double b0 = f - s * (f - R);
    const double b1 = dk * ln2_hi - ((s * (f - R) - dk * ln2_lo) - f);
    // Negating 0 or 1 as unsigned gives a mask of all zeros or all ones.
    const std::uint64_t k_zero = -static_cast<std::uint64_t>(k == 0);
    const std::uint64_t i_positive = -static_cast<std::uint64_t>(i > 0);
    const std::uint64_t a = (std::bit_cast<std::uint64_t>(a0) & k_zero) | (std::bit_cast<std::uint64_t>(a1) & ~k_zero);
    const std::uint64_t b = (std::bit_cast<std::uint64_t>(b0) & k_zero) | (std::bit_cast<std::uint64_t>(b1) & ~k_zero);
    // The i > 0 mask chooses between the two k-selected results, the same choice fdlibm_log makes
    // by branching.
    out[j] = std::bit_cast<double>((a & i_positive) | (b & ~i_positive));
  }
}

// Inputs the common road does not cover: zero, negative, subnormal, infinite
// or NaN, and |f| < 2^-20.
bool off_common_road(double x) {
  const std::int32_t high = static_cast<std::int32_t>(std::bit_cast<std::uint64_t>(x) >> 32);
  // These tests mirror fdlibm_log's first checks and its small-f test, so every input they flag is
  // redone by the scalar path.
  return high < 0x00100000 || high >= 0x7ff00000 || (0x000fffff & (2 + (high & 0x000fffff))) < 3;
}

}  // namespace

double natural_log(double x) { return fdlibm_log(x); }

// out must hold at least in.size() values. Every lane is computed on the fast road first; then
// only the flagged inputs are overwritten with fdlibm_log, so each result equals natural_log.
void natural_log_block(std::span<const double> in, std::span<double> out) {
  log_common_road(in.data(), out.data(), in.size());
  for (std::size_t j = 0; j < in.size(); ++j)
    if (off_common_road(in[j])) out[j] = fdlibm_log(in[j]);
}

std::string format_double(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Fixed notation of the largest double has 309 integer digits, and the smallest subnormal needs
  // about 326 characters, so 400 holds either.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::expected<InterfaceTable, Error> build_interface_table(std::span<const double> eta_mass,
                                                           std::span<const double> eta_interface) {
  const std::uint64_t m = eta_mass.size();
  const std::uint64_t len = eta_interface.size();
  // len == 0 is tested before len - 1 so that the subtraction cannot wrap.
  if (m < 2 || len == 0 || len - 1 != m)
    return std::unexpected(dec(m) + " mass level(s) and " + dec(len) +
                           " interface(s) are not one more interface than levels");
  for (double v : eta_mass)
    if (!std::isfinite(v)) return std::unexpected("the vertical coordinate holds a value that is not a number");
  for (double v : eta_interface)
    if (!std::isfinite(v)) return std::unexpected("the vertical coordinate holds a value that is not a number");
  InterfaceTable table;
  table.lower.resize(len);
  table.weight.resize(len);
  for (std::uint64_t k = 0; k < len; ++k) {
    // Interface 0 uses pair (0, 1); interface k uses pair (k - 1, k), capped at the top pair. For
    // m = 3 and len = 4, k = 0..3 gives j = 0, 0, 1, 1.
    const std::uint64_t j = k == 0 ? 0 : std::min<std::uint64_t>(k - 1, m - 2);
    const double d = eta_mass[j + 1] - eta_mass[j];
    // d can be infinite when two finite levels lie far apart in opposite directions.
    if (d == 0.0 || !std::isfinite(d)) return std::unexpected("two mass levels share one vertical coordinate");
    table.lower[k] = j;
    // Example: mass levels 0.9, 0.7, 0.5 and interfaces 1.0, 0.8, 0.6, 0.4 give weights -0.5, 0.5,
    // 0.5 and 1.5. The first and last lie outside [0, 1], so those interfaces are extrapolated.
    table.weight[k] = (eta_interface[k] - eta_mass[j]) / d;
  }
  return table;
}

std::expected<InterfaceTable, Error> mass_coordinate_midpoints(std::span<const double> eta_interface) {
  // An empty coordinate has no midpoints; len - 1 must not wrap.
  const std::uint64_t count = eta_interface.empty() ? 0 : eta_interface.size() - 1;
  std::vector<double> eta_mass(count);
  for (std::uint64_t k = 0; k < count; ++k) eta_mass[k] = (eta_interface[k] + eta_interface[k + 1]) * 0.5;
  return build_interface_table(eta_mass, eta_interface);
}

std::expected<std::uint64_t, Error> check_column_shapes(const InterfaceHeights& heights,
                                                        std::uint64_t pressure_length,
                                                        std::uint64_t interface_count, std::uint64_t ncol) {
  const std::uint64_t n = interface_count;
  // nz is derived from the table's interface count and then checked against the pressure length.
  const std::uint64_t nz = n == 0 ? 0 : n - 1;
  const std::uint64_t values = heights.interface_values.size();
  if (ncol == 0 || n == 0 || !length_is(pressure_length, nz, ncol))
    return std::unexpected("isobaric height needs " + dec(nz) + " x " + dec(ncol) + " pressures and " + dec(n) +
                           " x " + dec(ncol) + " interface heights; got " + dec(pressure_length) + " and " +
                           dec(values));
  // The addend is optional, but when present it must have the same length as the values.
  const bool addend_ok = !heights.interface_addend || length_is(heights.interface_addend->size(), n, ncol);
  if (!length_is(values, n, ncol) || !addend_ok) {
    std::string message =
        "isobaric height needs " + dec(n) + " x " + dec(ncol) + " interface values; got " + dec(values);
    if (heights.interface_addend) message += " and " + dec(heights.interface_addend->size());
    return std::unexpected(std::move(message));
  }
  const double scale = heights.interface_units_per_metre;
  // Zero, negative, infinite and NaN scales are all refused before any division by the scale.
  if (!std::isfinite(scale) || !(scale > 0.0))
    return std::unexpected(format_double(scale) + " interface units per metre is not a scale");
  return nz;
}

std::expected<void, Error> column_interface_log_pressure(std::span<const double> pressure,
                                                         const InterfaceTable& table, std::uint64_t ncol,
                                                         std::span<double> out_values) {
  // nz comes from the table. For an undersized table its error is returned unchanged.
  TRY(nz, mass_levels_of(table));
  const std::uint64_t n = nz + 1;
  if (ncol == 0 || !length_is(out_values.size(), n, ncol) || !length_is(pressure.size(), nz, ncol))
    return std::unexpected("interface log-pressure needs " + dec(nz) + " x " + dec(ncol) + " pressures and room for " +
                           dec(n) + " x " + dec(ncol) + "; got " + dec(pressure.size()) + " and " +
                           dec(out_values.size()));
  // One scratch buffer is reused for every column.
  std::vector<double> log_pressure(n);
  for (std::uint64_t c = 0; c < ncol; ++c) {
    const bool good = column_log_pressure(pressure, table, ncol, c, log_pressure);
    for (std::uint64_t k = 0; k < n; ++k) out_values[k * ncol + c] = good ? log_pressure[k] : kNaN;
  }
  return {};
}

std::expected<void, Error> column_mass_level_heights(const InterfaceHeights& heights,
                                                     std::span<const double> pressure,
                                                     const InterfaceTable& table, std::uint64_t ncol,
                                                     std::span<double> out_values) {
  // The table is checked before check_column_shapes uses its interface count.
  TRY_VOID(mass_levels_of(table));
  auto shapes = check_column_shapes(heights, pressure.size(), table.interface_count(), ncol);
  if (!shapes) return std::unexpected(std::move(shapes.error()));
  const std::uint64_t nz = *shapes;
  if (!length_is(out_values.size(), nz, ncol))
    return std::unexpected("mass-level heights write " + dec(nz) + " x " + dec(ncol) + " values; was given room for " +
                           dec(out_values.size()));
  std::vector<double> log_pressure(nz + 1);
  for (std::uint64_t c = 0; c < ncol; ++c) {
    if (!column_log_pressure(pressure, table, ncol, c, log_pressure)) {
      for (std::uint64_t k = 0; k < nz; ++k) out_values[k * ncol + c] = kNaN;
      continue;
    }
    // Interface 0 of column c sits at flat index c.
    double z_below = interface_height(heights, c);
    for (std::uint64_t k = 0; k < nz; ++k) {
      const double z_above = interface_height(heights, (k + 1) * ncol + c);
      // t places the mass level between its two bounding interfaces in log-pressure. With
      // interface log-pressures 11.5 and 11.3 and a mass level at 11.4, t = 0.5, and the height
      // lands midway between z_below and z_above.
      const double t = (natural_log(pressure[k * ncol + c]) - log_pressure[k]) / (log_pressure[k + 1] - log_pressure[k]);
      out_values[k * ncol + c] = (z_above - z_below) * t + z_below;
      z_below = z_above;
    }
  }
  return {};
}

std::optional<double> bracket_log_pressure(std::span<const double> log_pressure, double x,
                                           const InterfaceHeights& heights, std::uint64_t ncol,
                                           std::uint64_t c) {
  // The layer count is one less than the number of log-pressures given.
  const std::uint64_t nz = log_pressure.size() - 1;
  for (std::uint64_t i = 0; i < nz; ++i) {
    const double lo = log_pressure[i];
    const double hi = log_pressure[i + 1];
    // A layer matches when its lower interface is at or above x and its upper interface is
    // strictly below x. The first match in index order wins.
    if (!(lo >= x && x > hi)) continue;
    const double z0 = interface_height(heights, i * ncol + c);
    const double z1 = interface_height(heights, (i + 1) * ncol + c);
    if (!std::isfinite(z0) || !std::isfinite(z1)) return std::nullopt;
    return (z1 - z0) * ((x - lo) / (hi - lo)) + z0;
  }
  return std::nullopt;
}

namespace {

// Columns are taken a block at a time so that every level of the block is
// one contiguous run; each column's results are those of the column alone.
constexpr std::uint64_t kBlock = 32;

// Interface log-pressures of columns c0 .. c0 + width - 1, interface k of
// block column b at log_pressure[k * kBlock + b].
void block_log_pressure(std::span<const double> pressure, const InterfaceTable& table, std::uint64_t ncol,
                        std::uint64_t c0, std::uint64_t width, double* log_pressure, bool* good) {
  const std::uint64_t n = table.interface_count();
  double p[kBlock];
  for (std::uint64_t b = 0; b < width; ++b) good[b] = true;
  for (std::uint64_t k = 0; k < n; ++k) {
    // Rows are level-major, so lo and hi each point at width contiguous values, one level apart.
    const double* lo = pressure.data() + table.lower[k] * ncol + c0;
    const double* hi = lo + ncol;
    const double w = table.weight[k];
    for (std::uint64_t b = 0; b < width; ++b) {
      p[b] = (hi[b] - lo[b]) * w + lo[b];
      good[b] = good[b] && usable_pressure(p[b]);
    }
    double* row = log_pressure + k * kBlock;
    // The logarithms are computed for all lanes, bad ones included. Those lanes are then replaced
    // with NaN.
    natural_log_block(std::span<const double>(p, width), std::span<double>(row, width));
    for (std::uint64_t b = 0; b < width; ++b) row[b] = good[b] ? row[b] : kNaN;
  }
}

// The first layer i with L_i >= x > L_(i+1), as bracket_log_pressure finds
// it. In a column whose log-pressure never rises the first such layer sits
// just below the first interface with L < x, so a bisection finds it.
std::optional<std::uint64_t> find_layer(const double* log_pressure, std::uint64_t nz, bool falling, double x) {
  if (falling) {
    // Branch-free bisection for the first index with L < x among nz + 1.
    std::uint64_t lo = 0, len = nz + 1;
    while (len > 0) {
      const std::uint64_t half = len / 2;
      const bool at_or_above = log_pressure[(lo + half) * kBlock] >= x;
      lo = at_or_above ? lo + half + 1 : lo;
      len = at_or_above ? len - half - 1 : half;
    }
    // lo == 0 means x lies above the first interface's log-pressure. lo > nz means no interface
    // falls below x. Either way no layer brackets x. Example: L = 11.5, 11.4, 11.2, 11.0 and x =
    // 11.3 give lo = 2, so the layer is 1.
    if (lo == 0 || lo > nz) return std::nullopt;
    return lo - 1;
  }
  // A column that rises anywhere falls back to the linear scan that bracket_log_pressure uses.
  for (std::uint64_t i = 0; i < nz; ++i)
    if (log_pressure[i * kBlock] >= x && x > log_pressure[(i + 1) * kBlock]) return i;
  return std::nullopt;
}

}  // namespace

std::expected<void, Error> column_isobaric_heights(const InterfaceHeights& heights,
                                                   std::span<const double> pressure,
                                                   const InterfaceTable& table, std::uint64_t ncol,
                                                   std::span<const double> pressure_levels,
                                                   std::span<double> out_values) {
  // The checks run in a fixed order, table, output size, shapes, then levels, so the first failing
  // one supplies the message.
  TRY_VOID(mass_levels_of(table));
  const std::uint64_t level_count = pressure_levels.size();
  if (!length_is(out_values.size(), level_count, ncol))
    return std::unexpected("isobaric height writes " + dec(level_count) + " x " + dec(ncol) +
                           " values; was given room for " + dec(out_values.size()));
  auto shapes = check_column_shapes(heights, pressure.size(), table.interface_count(), ncol);
  if (!shapes) return std::unexpected(std::move(shapes.error()));
  for (double level : pressure_levels)
    if (!usable_pressure(level)) return std::unexpected(format_double(level) + " is not a pressure level");
  // An empty level list still has to pass every check above before the early return.
  if (level_count == 0) return {};

  const std::uint64_t nz = *shapes;
  std::vector<double> level_log(level_count);
  // Each level's logarithm is computed once and shared by every column.
  for (std::uint64_t l = 0; l < level_count; ++l) level_log[l] = natural_log(pressure_levels[l]);
  std::vector<double> log_pressure((nz + 1) * kBlock);
  bool good[kBlock], falling[kBlock];
  for (std::uint64_t c0 = 0; c0 < ncol; c0 += kBlock) {
    // The last block covers whatever columns remain and may be narrower than kBlock.
    const std::uint64_t width = std::min(kBlock, ncol - c0);
    block_log_pressure(pressure, table, ncol, c0, width, log_pressure.data(), good);
    for (std::uint64_t b = 0; b < width; ++b) {
      // A bad column is never marked falling. A good one is falling only if no interface has a
      // higher log-pressure than the one below it.
      falling[b] = good[b];
      for (std::uint64_t k = 0; falling[b] && k < nz; ++k)
        falling[b] = log_pressure[k * kBlock + b] >= log_pressure[(k + 1) * kBlock + b];
    }
    for (std::uint64_t l = 0; l < level_count; ++l) {
      const double x = level_log[l];
      double* out = out_values.data() + l * ncol + c0;
      for (std::uint64_t b = 0; b < width; ++b) {
        const std::optional<std::uint64_t> layer =
            good[b] ? find_layer(log_pressure.data() + b, nz, falling[b], x) : std::nullopt;
        if (!layer) {
          out[b] = kNaN;
          continue;
        }
        const std::uint64_t c = c0 + b;
        const std::uint64_t i = *layer;
        const double lo = log_pressure[i * kBlock + b];
        const double hi = log_pressure[(i + 1) * kBlock + b];
        const double z0 = interface_height(heights, i * ncol + c);
        const double z1 = interface_height(heights, (i + 1) * ncol + c);
        // A non-finite interface height gives NaN, as bracket_log_pressure does by returning no
        // value.
        out[b] = std::isfinite(z0) && std::isfinite(z1) ? (z1 - z0) * ((x - lo) / (hi - lo)) + z0 : kNaN;
      }
    }
  }
  return {};
}

std::vector<double> interfaces_from_thickness(std::span<const double> layer_thickness) {
  // An empty input gives the single value 1. Thicknesses -0.1 and -0.2 give about 1, 0.9 and 0.7.
  std::vector<double> out(layer_thickness.size() + 1);
  out[0] = 1.0;
  for (std::size_t i = 1; i < out.size(); ++i) out[i] = out[i - 1] + layer_thickness[i - 1];
  return out;
}

}  // namespace tolvane
