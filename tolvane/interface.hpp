#pragma once
// Column computations on a terrain-following vertical coordinate. Fields are
// level-major: level k of column c sits at k * ncol + c. A column that cannot
// be computed yields NaN; errors are kept for unusable shapes, coordinates
// and scales, and are plain message texts.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane {

using Error = std::string;

// Interface k is interpolated from mass levels lower[k] and lower[k] + 1.
struct InterfaceTable {
  std::vector<std::uint64_t> lower;
  std::vector<double> weight;
  std::uint64_t interface_count() const { return lower.size(); }
};

struct InterfaceHeights {
  std::span<const double> interface_values;
  std::optional<std::span<const double>> interface_addend;
  double interface_units_per_metre = 1.0;
};

// fdlibm's logarithm, bit for bit; the platform's libm is not trusted to
// agree across machines.
double natural_log(double x);

// natural_log of every element of in into out (same length), bit for bit:
// the common road runs lane-parallel, special inputs take the scalar one.
void natural_log_block(std::span<const double> in, std::span<double> out);

// Shortest decimal that reads back exactly, never with an exponent.
std::string format_double(double v);

[[nodiscard]] std::expected<InterfaceTable, Error> build_interface_table(std::span<const double> eta_mass,
                                                           std::span<const double> eta_interface);
[[nodiscard]] std::expected<InterfaceTable, Error> mass_coordinate_midpoints(std::span<const double> eta_interface);

[[nodiscard]] std::expected<std::uint64_t, Error> check_column_shapes(const InterfaceHeights& heights,
                                                        std::uint64_t pressure_length,
                                                        std::uint64_t interface_count, std::uint64_t ncol);

[[nodiscard]] std::expected<void, Error> column_interface_log_pressure(std::span<const double> pressure,
                                                         const InterfaceTable& table, std::uint64_t ncol,
                                                         std::span<double> out_values);
[[nodiscard]] std::expected<void, Error> column_mass_level_heights(const InterfaceHeights& heights,
                                                     std::span<const double> pressure,
                                                     const InterfaceTable& table, std::uint64_t ncol,
                                                     std::span<double> out_values);
[[nodiscard]] std::expected<void, Error> column_isobaric_heights(const InterfaceHeights& heights,
                                                   std::span<const double> pressure,
                                                   const InterfaceTable& table, std::uint64_t ncol,
                                                   std::span<const double> pressure_levels,
                                                   std::span<double> out_values);

// Height of log-pressure x in column c, given that column's interface
// log-pressures; nothing when no layer brackets x.
std::optional<double> bracket_log_pressure(std::span<const double> log_pressure, double x,
                                           const InterfaceHeights& heights, std::uint64_t ncol,
                                           std::uint64_t c);

std::vector<double> interfaces_from_thickness(std::span<const double> layer_thickness);

}  // namespace tolvane
