#pragma once
// Neighbourhood fractions of the fractions skill score over a regular
// latitude/longitude lattice, with summed-area tables so that every box sum
// is four lookups whatever the box size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "marlinth/lib/stats.hpp"
#include "marlinth/records/records.hpp"

namespace marlinth {

inline constexpr double kEarthRadiusM = 6371008.8;
inline constexpr double kDegreesToRadians = 0.017453292519943295;

// One flag per lattice cell: 1 where every grid of a cohort is usable.
using ValidityMask = std::vector<std::uint8_t>;

// Half-width in pixels of a neighbourhood of `scale_km` over pixels of
// `pixel_m`: (1000 s / p - 1) / 2 rounded half away from zero, negative or
// NaN as 0, saturating at 2^64 - 1.
std::uint64_t fss_half_width(double pixel_m, double scale_km);

// Row pixel height |dlat k| R in metres, the same for every row.
double lattice_row_height_m(const GridSpec& spec);
// |dlon k| R |cos(latitude k)| for each row of [row_begin, row_end).
std::vector<double> lattice_row_pixel_widths(const GridSpec& spec, std::uint64_t row_begin,
                                             std::uint64_t row_end);
std::vector<double> lattice_row_pixel_widths(const Grid& grid, std::uint64_t row_begin, std::uint64_t row_end);

// (rows + 1) x (cols + 1) doubles, row 0 and column 0 zero.
std::vector<double> summed_area_table(std::span<const double> field, std::uint64_t rows, std::uint64_t cols);

// Fractions Stats of model against observation at one threshold and scale;
// the values, the mask and nx * ny must agree in length.
Stats fss_neighbourhood_sums(std::span<const double> forecast, std::span<const double> observed,
                             std::span<const std::uint8_t> mask, const GridSpec& spec, double threshold,
                             double scale_km);
Stats baseline_fss_neighbourhood_sums(std::span<const double> baseline, std::span<const double> observed,
                                      std::span<const std::uint8_t> mask, const GridSpec& spec,
                                      double threshold, double scale_km);

// 1 - S / R; none when R is exactly 0.
std::optional<double> fss_from_stats(const Stats& stats);

// The work of one cohort, shared across thresholds and scales: the table of
// valid cells is built once per grid, the event tables once per threshold,
// and every scale reuses them. Counts are integers, so the tables are too;
// the sums they give are exactly those of double tables.
class FractionsCohort {
 public:
  // The mask must hold nx * ny flags; it is borrowed and must outlive this.
  FractionsCohort(const GridSpec& spec, std::span<const std::uint8_t> mask);
  ~FractionsCohort();
  FractionsCohort(const FractionsCohort&) = delete;
  FractionsCohort& operator=(const FractionsCohort&) = delete;

  // Builds the event tables of one threshold; the baseline is optional
  // (empty span). The spans must hold nx * ny values and outlive the call.
  void set_threshold(std::span<const double> forecast, std::span<const double> observed,
                     std::span<const double> baseline, double threshold);

  struct Sums {
    Stats forecast;
    std::optional<Stats> baseline;
  };
  // Fractions Stats of the current threshold at one scale.
  Sums sums_at_scale(double scale_km) const;

  struct Impl;  // one per table width

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace marlinth
