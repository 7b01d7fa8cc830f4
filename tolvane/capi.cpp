// The host's door into tolvane: argument checks in their fixed order, then
// one core operation. Nothing here keeps state beyond the thread's slot.
#include <cstdint>
#include <span>

#include "base/checked.hpp"
#include "bridge/last_error.hpp"
#include "build_marker.h"
#include "tolvane/include/tolvane.h"
#include "tolvane/interface.hpp"

// Gives every definition below C linkage so that it matches its declaration in tolvane.h.
#define TOLVANE_EXPORT extern "C"

namespace tolvane {
namespace {

// Tag type that selects this library's instances of the bridge templates; its one member is the
// text that prefixes a panic message.
struct Seam {
  static constexpr const char* kPanicPrefix = "panic in the isobaric-height seam: ";
};

// The marker is pasted after the prefix at compile time. The prefix has 24 characters, so 24 plus
// 40 digits plus the terminator gives the 65 the assertion demands.
constexpr char kSourceRev[] = "QARLO_BRIDGE_SOURCE_REV=" MARLINTH_BUILD_MARKER;
static_assert(sizeof kSourceRev == 65, "the build marker must be 40 hex digits");

// Stores the message in this thread's slot through the Seam instance of the bridge. The exports
// return its result as their status.
std::int32_t fail(std::string_view message) { return bridge::fail<Seam>(message); }

// Steps shared by the three column exports: shapes, then the coordinate.
// On failure the message is already stored.
std::optional<InterfaceTable> column_table(std::uint64_t nz, std::uint64_t ncol, const double* eta_mass,
                                           const double* eta_interface) {
  // checked_mul comes back empty when nz * ncol overflows. An empty result and a zero product are
  // refused alike.
  const auto cells = base::checked_mul<std::uint64_t>(nz, ncol);
  // The comma operator stores the message first and then yields nullopt.
  if (!cells || *cells == 0) return fail("the columns must be a non-empty shape"), std::nullopt;
  // nz + 1 itself can wrap (nz = 2^64 - 1, ncol = 1).
  if (nz == UINT64_MAX || !base::checked_mul<std::uint64_t>(nz + 1, ncol))
    return fail("the interface count overflows"), std::nullopt;
  // eta_mass may be null, in which case mass levels are derived as midpoints, but the interfaces
  // are always required.
  if (eta_interface == nullptr) return fail("null eta-interface pointer"), std::nullopt;
  // The span takes the caller's word that the buffer holds nz + 1 values; nothing here can check
  // its length.
  const std::span<const double> interfaces(eta_interface, nz + 1);
  // With mass levels given, the table is built from both coordinates. Otherwise each mass level is
  // the midpoint of its two interfaces.
  auto table = eta_mass != nullptr ? build_interface_table(std::span(eta_mass, nz), interfaces)
                                   : mass_coordinate_midpoints(interfaces);
  if (!table) return fail(table.error()), std::nullopt;
  return std::move(*table);
}

// Wraps the caller's buffers as spans of interface_cells values each. A null addend leaves
// interface_addend empty, so heights are values alone.
InterfaceHeights heights_of(const double* values, const double* addend, double units_per_metre,
                            std::uint64_t interface_cells) {
  InterfaceHeights h;
  h.interface_values = std::span(values, interface_cells);
  if (addend != nullptr) h.interface_addend = std::span(addend, interface_cells);
  h.interface_units_per_metre = units_per_metre;
  return h;
}

}  // namespace
}  // namespace tolvane

using namespace tolvane;

TOLVANE_EXPORT uint64_t qarlo_isobaric_abi_version(void) { return 1; }

// The string has static storage, so the pointer stays valid for the life of the program.
TOLVANE_EXPORT const char* qarlo_isobaric_source_rev(void) { return kSourceRev; }

// Reads the slot that fail filled on this thread, so it must be called on the thread whose export
// failed.
TOLVANE_EXPORT uint64_t qarlo_isobaric_last_error(uint8_t* buf, uint64_t cap) {
  return bridge::last_error<Seam>(buf, cap);
}

TOLVANE_EXPORT int32_t qarlo_isobaric_heights(const double* interface_values, const double* interface_addend,
                                              double interface_units_per_metre, const double* pressure,
                                              uint64_t nz, uint64_t ncol, const double* eta_mass,
                                              const double* eta_interface, const double* pressure_levels,
                                              uint64_t level_count, double* out_values) {
  // The body runs inside run_guarded for this seam. The int32 it returns is the export's status.
  return bridge::run_guarded<Seam>([&]() -> std::int32_t {
    auto table = column_table(nz, ncol, eta_mass, eta_interface);
    // column_table has already stored its message, so only the status is returned here.
    if (!table) return -1;
    // pressure_levels may be null only when no levels are asked for. pressure and interface_values
    // are needed in every case.
    if ((level_count > 0 && pressure_levels == nullptr) || pressure == nullptr || interface_values == nullptr)
      return fail("null interface, pressure or level pointer");
    const auto out_cells = base::checked_mul<std::uint64_t>(level_count, ncol);
    // The output pointer is needed only when there is something to write. Its size product is
    // checked on its own because ncol alone passed column_table.
    if (!out_cells || (level_count > 0 && out_values == nullptr)) return fail("null or oversized output pointer");
    // (nz + 1) * ncol cannot wrap here because column_table already checked that product.
    const auto heights = heights_of(interface_values, interface_addend, interface_units_per_metre, (nz + 1) * ncol);
    // Empty spans for an empty level list: those pointers may be null.
    const std::span<const double> levels =
        level_count > 0 ? std::span(pressure_levels, level_count) : std::span<const double>();
    const std::span<double> out = level_count > 0 ? std::span(out_values, *out_cells) : std::span<double>();
    // nz * ncol is also known not to wrap, and the core re-checks every length against the table.
    auto done = column_isobaric_heights(heights, std::span(pressure, nz * ncol), *table, ncol, levels, out);
    // The core's errors cover table, shape, scale and pressure-level problems. A bad column is not
    // an error: it comes back as NaN in the output.
    if (!done) return fail(done.error());
    return 0;
  });
}

TOLVANE_EXPORT int32_t qarlo_isobaric_mass_level_heights(const double* interface_values,
                                                         const double* interface_addend,
                                                         double interface_units_per_metre, const double* pressure,
                                                         uint64_t nz, uint64_t ncol, const double* eta_mass,
                                                         const double* eta_interface, double* out_values) {
  return bridge::run_guarded<Seam>([&]() -> std::int32_t {
    auto table = column_table(nz, ncol, eta_mass, eta_interface);
    if (!table) return -1;
    // Unlike the isobaric export, the output is always required here, because column_table
    // guarantees nz * ncol is at least one.
    if (out_values == nullptr || pressure == nullptr || interface_values == nullptr)
      return fail("null interface, pressure or output pointer");
    const auto heights = heights_of(interface_values, interface_addend, interface_units_per_metre, (nz + 1) * ncol);
    auto done = column_mass_level_heights(heights, std::span(pressure, nz * ncol), *table, ncol,
                                          std::span(out_values, nz * ncol));
    if (!done) return fail(done.error());
    return 0;
  });
}

TOLVANE_EXPORT int32_t qarlo_isobaric_interface_log_pressure(const double* pressure, uint64_t nz, uint64_t ncol,
                                                             const double* eta_mass, const double* eta_interface,
                                                             double* out_values) {
  return bridge::run_guarded<Seam>([&]() -> std::int32_t {
    auto table = column_table(nz, ncol, eta_mass, eta_interface);
    if (!table) return -1;
    // No interface heights take part here, so only the pressure and output pointers are checked.
    if (out_values == nullptr || pressure == nullptr) return fail("null pressure or output pointer");
    // The output holds nz + 1 rows, one per interface, and so is larger than the pressure field.
    auto done = column_interface_log_pressure(std::span(pressure, nz * ncol), *table, ncol,
                                              std::span(out_values, (nz + 1) * ncol));
    if (!done) return fail(done.error());
    return 0;
  });
}

TOLVANE_EXPORT int32_t qarlo_isobaric_interfaces_from_layer_thickness(const double* layer_thickness,
                                                                      uint64_t layer_count, double* out_values) {
  return bridge::run_guarded<Seam>([&]() -> std::int32_t {
    // The null check comes first, so a null output pointer with a zero count reports the pointer
    // and not the count.
    if (out_values == nullptr || (layer_count > 0 && layer_thickness == nullptr))
      return fail("null layer-thickness or output pointer");
    if (layer_count < 1) return fail("a coordinate needs at least one layer");
    // layer_count + 1 outputs: the count must leave room for the extra one.
    if (layer_count == UINT64_MAX) return fail("the layer count overflows the interface count");
    const auto interfaces = interfaces_from_thickness(std::span(layer_thickness, layer_count));
    // Writes layer_count + 1 values, so the caller's buffer must hold that many.
    std::copy(interfaces.begin(), interfaces.end(), out_values);
    return 0;
  });
}
