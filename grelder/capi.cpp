// The C boundary of the regridding library: argument checks in a fixed
// order, one core call, results copied into the host's buffers.
#include <algorithm>
#include <optional>
#include <string>

#include "base/checked.hpp"
#include "build_marker.h"
#include "grelder/detail/seam.hpp"
#include "grelder/include/grelder.h"
#include "grelder/plan.hpp"

namespace {

using grelder::RemapMethod;
using grelder::seam::bool_mask_from_bytes;
using grelder::seam::bytes_from_bool_mask;
using grelder::seam::fail;

// The exported revision string is a 24-character prefix plus a 40-character build marker, and the
// terminating nul makes 65 bytes.
constexpr char kSourceRev[] = "QARLO_BRIDGE_SOURCE_REV=" MARLINTH_BUILD_MARKER;
static_assert(sizeof(kSourceRev) == 65, "the build marker is 24 + 40 characters");

// Non-zero and within 64 bits, or nothing.
std::optional<std::uint64_t> grid_cells(std::uint64_t ny, std::uint64_t nx) {
  // Example: (3,4) gives 12, while (0,5) and any product past 2^64 give nothing, so zero-sized and
  // overflowing grids are refused alike.
  auto cells = base::checked_mul(ny, nx);
  if (!cells || *cells == 0) return std::nullopt;
  return cells;
}

// Left to right, each step checked.
std::optional<std::uint64_t> sub_point_entries(std::uint64_t cells, std::uint64_t n) {
  // Computes cells*n*n, e.g. 6 cells with n=3 give 54 sub-point entries; an overflow at either
  // product gives nothing.
  auto once = base::checked_mul(cells, n);
  if (!once) return std::nullopt;
  return base::checked_mul(*once, n);
}

// Message for method codes outside 0 to 2, used by the plan-building and index-applying exports.
std::string unknown_method(std::uint32_t method) {
  return "unknown remap method code " + std::to_string(method) +
         "; expected 0 (nearest) or 1 (cell_average) or 2 (cell_sum)";
}

// Groups the build arguments so that both build exports share run_build; the pointers stay owned
// by the host.
struct BuildArgs {
  const double* src_lat;
  const double* src_lon;
  std::uint64_t src_ny, src_nx;
  const double* dst_lat;
  const double* dst_lon;
  std::uint64_t dst_ny, dst_nx;
  double max_distance_m;
  std::int64_t* plan_indices;
  std::uint8_t* reach_mask;
  double* max_used_distance_m;
};

std::int32_t run_build(RemapMethod method, std::uint64_t n, const BuildArgs& a, std::uint64_t src_cells,
                       std::uint64_t dst_cells) {
  // The coordinate spans take their lengths from cell counts that the caller has already
  // validated.
  auto plan = grelder::build_remap_plan(method, n, {a.src_lat, src_cells}, {a.src_lon, src_cells}, a.src_ny,
                                        a.src_nx, {a.dst_lat, dst_cells}, {a.dst_lon, dst_cells}, a.dst_ny,
                                        a.dst_nx, a.max_distance_m);
  // On failure the core's message goes to the last-error slot and none of the host's output
  // buffers is written.
  if (!plan) return fail(plan.error().display());
  // Copies as many entries as the core plan and reach mask hold, so the host buffers must be at
  // least that long; reach booleans land as bytes 0 or 1.
  std::copy(plan->plan.begin(), plan->plan.end(), a.plan_indices);
  std::copy(plan->reach.begin(), plan->reach.end(), a.reach_mask);
  *a.max_used_distance_m = plan->max_used_m;
  return 0;
}

template <bool Touch>
std::int32_t run_sum(std::uint64_t n, const std::int64_t* plan_indices, std::uint64_t src_cells,
                     std::uint64_t dst_cells, const double* src_values, const std::uint8_t* src_valid,
                     double* out_values, std::uint8_t* out_valid, double* receipt) {
  // A zero n is refused before the product is formed, so zero never reaches the core as a split
  // count.
  const auto entries = n >= 1 ? sub_point_entries(src_cells, n) : std::nullopt;
  if (!entries) return fail("cell-sum split size is zero or overflows; sub-point buffer cannot be read");
  // receipt is always required. The other buffers may be null only when their count is zero, e.g.
  // a plan pointer when there are no entries.
  if (receipt == nullptr || (dst_cells > 0 && (out_valid == nullptr || out_values == nullptr)) ||
      (src_cells > 0 && (src_valid == nullptr || src_values == nullptr)) ||
      (*entries > 0 && plan_indices == nullptr))
    return fail("null cell-sum buffer; refusing to read or write through null");

  const auto valid = bool_mask_from_bytes(src_valid, src_cells);
  grelder::seam::BoolArray out_ok(dst_cells, true);
  // The spans borrow the host arrays; only the two masks live in private storage.
  const std::span<const std::int64_t> plan{plan_indices, *entries};
  const std::span<const double> values{src_values, src_cells};
  const std::span<const bool> valid_view = valid.span();
  const std::span<double> out{out_values, dst_cells};
  const std::span<bool> out_valid_view = out_ok.span();
  // Both paths run as the split method with the host's n; only the assignment rule differs.
  auto r = Touch ? grelder::apply_touch_sum(RemapMethod::CellSumSplit, n, plan, values, valid_view, out,
                                            out_valid_view)
                 : grelder::apply_sum(RemapMethod::CellSumSplit, n, plan, values, valid_view, out,
                                      out_valid_view);
  if (!r) return fail(r.error().display());
  // Receipt layout for the host: input, assigned, unreachable, masked.
  receipt[0] = r->input;
  receipt[1] = r->assigned;
  receipt[2] = r->unreachable;
  receipt[3] = r->masked;
  // The byte mask is written back only after success. out_values is the host's own memory, which
  // the core writes to directly.
  bytes_from_bool_mask(out_ok.span(), out_valid);
  return 0;
}

}  // namespace

extern "C" {

// Constant interface version that the host can check before calling anything else.
std::uint64_t qarlo_grelder_abi_version(void) { return 1; }

const char* qarlo_grelder_source_rev(void) { return kSourceRev; }

std::uint64_t qarlo_grelder_last_error(std::uint8_t* buf, std::uint64_t cap) {
  // Copies the message stored for this library's Tag into buf, as bridge::last_error reports it.
  return bridge::last_error<grelder::seam::Tag>(buf, cap);
}

std::int32_t qarlo_grelder_build_plan(std::uint32_t method, const double* src_lat, const double* src_lon,
                                      std::uint64_t src_ny, std::uint64_t src_nx, const double* dst_lat,
                                      const double* dst_lon, std::uint64_t dst_ny, std::uint64_t dst_nx,
                                      double max_distance_m, std::int64_t* plan_indices, std::uint8_t* reach_mask,
                                      double* max_used_distance_m) {
  // The checks run in a fixed order, method, then shapes, then pointers, so the first failing
  // check sets the message.
  return grelder::seam::guarded([&]() -> std::int32_t {
    if (method > 2) return fail(unknown_method(method));
    const auto src_cells = grid_cells(src_ny, src_nx);
    if (!src_cells) return fail("the source grid must be a non-empty 2-D shape");
    const auto dst_cells = grid_cells(dst_ny, dst_nx);
    if (!dst_cells) return fail("the destination grid must be a non-empty 2-D shape");
    if (src_lat == nullptr || src_lon == nullptr) return fail("null source latitude/longitude pointer");
    if (dst_lat == nullptr || dst_lon == nullptr) return fail("null destination latitude/longitude pointer");
    if (plan_indices == nullptr || reach_mask == nullptr) return fail("null plan output pointer");
    if (max_used_distance_m == nullptr) return fail("null max-used-distance pointer");
    const BuildArgs a{src_lat, src_lon,        src_ny,       src_nx,     dst_lat,           dst_lon,
                      dst_ny,  dst_nx,         max_distance_m, plan_indices, reach_mask, max_used_distance_m};
    // Nearest, cell-average and plain cell-sum plans are all built with split count 1.
    return run_build(static_cast<RemapMethod>(method), 1, a, *src_cells, *dst_cells);
  });
}

std::int32_t qarlo_grelder_build_sum_plan(std::uint32_t method, std::uint64_t n, const double* src_lat,
                                          const double* src_lon, std::uint64_t src_ny, std::uint64_t src_nx,
                                          const double* dst_lat, const double* dst_lon, std::uint64_t dst_ny,
                                          std::uint64_t dst_nx, double max_distance_m, std::int64_t* plan_indices,
                                          std::uint8_t* reach_mask, double* max_used_distance_m) {
  return grelder::seam::guarded([&]() -> std::int32_t {
    // Method 3 takes a partition count of at most 2^32-1, so n*n stays within 64 bits. Method 2 is
    // allowed only as the single-sub-point case n=1.
    if (method == 3) {
      if (n < 1 || n > 4294967295u)
        return fail(
            "cell-sum split n must be positive and its square fit usize; otherwise sub-point weights are "
            "undefined");
    } else if (method != 2 || n != 1) {
      return fail(
          "sum builder requires method 2 with n=1 or method 3 with a positive partition count; other method "
          "layouts would overwrite the index buffer");
    }
    const auto src_cells = grid_cells(src_ny, src_nx);
    if (!src_cells)
      return fail("the source grid must be a non-empty 2-D shape; otherwise mass assignment would read an invalid buffer");
    const auto dst_cells = grid_cells(dst_ny, dst_nx);
    if (!dst_cells)
      return fail(
          "the destination grid must be a non-empty 2-D shape; otherwise mass assignment would write an invalid "
          "buffer");
    // The index buffer needs cells*n*n entries, e.g. 100 cells with n=4 need 1600. The count is
    // capped at kMaxCellSumEntries before any coordinate is read.
    const auto entries = sub_point_entries(*src_cells, n);
    if (!entries) return fail("cell-sum plan size overflows; destination index buffer cannot be sized");
    if (*entries > grelder::kMaxCellSumEntries)
      return fail(
          "cell-sum destination indices exceed 4 GiB per buffer; caller and library copies would exhaust the "
          "supported host-memory budget");
    // Pointers are checked only after the sizes, so a size error takes precedence over a null
    // pointer.
    if (src_lat == nullptr || src_lon == nullptr)
      return fail("null source latitude/longitude pointer; refusing null coordinate reads");
    if (dst_lat == nullptr || dst_lon == nullptr)
      return fail("null destination latitude/longitude pointer; refusing null coordinate reads");
    if (plan_indices == nullptr || reach_mask == nullptr)
      return fail("null plan output pointer; refusing null index writes");
    if (max_used_distance_m == nullptr) return fail("null max-used-distance pointer; refusing null receipt writes");
    const BuildArgs a{src_lat, src_lon,        src_ny,       src_nx,     dst_lat,           dst_lon,
                      dst_ny,  dst_nx,         max_distance_m, plan_indices, reach_mask, max_used_distance_m};
    // Only codes 2 and 3 reach this point, since the checks above reject every other code.
    return run_build(static_cast<RemapMethod>(method), n, a, *src_cells, *dst_cells);
  });
}

std::int32_t qarlo_grelder_apply_plan(std::uint32_t method, const std::int64_t* plan_indices,
                                      const std::uint8_t* reach_mask, std::uint64_t src_ny, std::uint64_t src_nx,
                                      std::uint64_t dst_ny, std::uint64_t dst_nx, const double* src_values,
                                      const std::uint8_t* src_valid, double* out_values, std::uint8_t* out_valid) {
  return grelder::seam::guarded([&]() -> std::int32_t {
    // Codes 0 to 2 pass here; apply_plan itself refuses the cell-sum methods and sends them to the
    // sum exports.
    if (method > 2) return fail(unknown_method(method));
    const auto src_cells = grid_cells(src_ny, src_nx);
    if (!src_cells) return fail("the source grid must be a non-empty 2-D shape");
    const auto dst_cells = grid_cells(dst_ny, dst_nx);
    if (!dst_cells) return fail("the destination grid must be a non-empty 2-D shape");
    if (src_valid == nullptr || src_values == nullptr || reach_mask == nullptr || plan_indices == nullptr)
      return fail("null plan or field pointer");
    if (out_values == nullptr || out_valid == nullptr) return fail("null output pointer");

    const auto m = static_cast<RemapMethod>(method);
    const auto reach = bool_mask_from_bytes(reach_mask, *dst_cells);
    const auto valid = bool_mask_from_bytes(src_valid, *src_cells);
    grelder::seam::BoolArray out_ok(*dst_cells);
    // The plan length follows the method's direction, one entry per destination for nearest and
    // one per source for cell average, matching apply_plan's own checks.
    const std::uint64_t plan_len = m == RemapMethod::Nearest ? *dst_cells : *src_cells;
    auto r = grelder::apply_plan(m, {plan_indices, plan_len}, reach.span(), src_ny, src_nx, dst_ny, dst_nx,
                                 {src_values, *src_cells}, valid.span(), {out_values, *dst_cells},
                                 out_ok.span());
    if (!r) return fail(r.error().display());
    // The mask bytes are written only after the core call succeeds.
    bytes_from_bool_mask(out_ok.span(), out_valid);
    return 0;
  });
}

std::int32_t qarlo_grelder_apply_sum_plan(std::uint64_t n, const std::int64_t* plan_indices,
                                          std::uint64_t src_cells, std::uint64_t dst_cells,
                                          const double* src_values, const std::uint8_t* src_valid,
                                          double* out_values, std::uint8_t* out_valid, double* receipt) {
  return grelder::seam::guarded([&]() -> std::int32_t {
    // Cell counts arrive here already multiplied, and zero counts are not refused up front;
    // run_sum performs every check.
    return run_sum<false>(n, plan_indices, src_cells, dst_cells, src_values, src_valid, out_values, out_valid,
                          receipt);
  });
}

std::int32_t qarlo_grelder_apply_touch_plan(std::uint64_t n, const std::int64_t* plan_indices,
                                            std::uint64_t src_cells, std::uint64_t dst_cells,
                                            const double* src_values, const std::uint8_t* src_valid,
                                            double* out_values, std::uint8_t* out_valid, double* receipt) {
  return grelder::seam::guarded([&]() -> std::int32_t {
    // Same checks as the sum export; only the distinct-destination rule of the core differs.
    return run_sum<true>(n, plan_indices, src_cells, dst_cells, src_values, src_valid, out_values, out_valid,
                         receipt);
  });
}

}  // extern "C"
