/* The host's view of the regridding library: remap plans between
 * latitude/longitude grids and the emission helpers that feed them.
 *
 * Every status export returns 0 on success and -1 on failure; the failure's
 * text is then kept for the calling thread and read with
 * qarlo_grelder_last_error. Grids are row-major (cell = row * nx + column)
 * and always passed as ny, then nx. Every array belongs to the caller; masks
 * are read as "non-zero is true" and written as exactly 0 or 1. */
#ifndef QARLO_GRELDER_H
#define QARLO_GRELDER_H

#include <stdint.h>

#if defined(_WIN32) && defined(QARLO_GRELDER_BUILDING)
#define QARLO_GRELDER_API __declspec(dllexport)
#elif defined(_WIN32)
#define QARLO_GRELDER_API __declspec(dllimport)
#elif defined(__GNUC__)
#define QARLO_GRELDER_API __attribute__((visibility("default")))
#else
#define QARLO_GRELDER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Method codes of a remap plan. */
#define QARLO_GRELDER_NEAREST 0u
#define QARLO_GRELDER_CELL_AVERAGE 1u
#define QARLO_GRELDER_CELL_SUM 2u
#define QARLO_GRELDER_CELL_SUM_SPLIT 3u

/* Interface version: 1. Returned 64 bits wide so that it reads as 1 whether
 * the host declares the result 32 or 64 bits wide. */
QARLO_GRELDER_API uint64_t qarlo_grelder_abi_version(void);

/* Static NUL-terminated build marker, "QARLO_BRIDGE_SOURCE_REV=" and 40 hex
 * digits; never write through it or free it. */
QARLO_GRELDER_API const char* qarlo_grelder_source_rev(void);

/* Copies up to cap bytes of this thread's last failure text into buf (no
 * terminator) and returns the full length; buf may be null. */
QARLO_GRELDER_API uint64_t qarlo_grelder_last_error(uint8_t* buf, uint64_t cap);

/* method 0, 1 or 2. plan_indices: dst cells (nearest) or src cells entries;
 * reach_mask: dst cells bytes. */
QARLO_GRELDER_API int32_t qarlo_grelder_build_plan(
    uint32_t method, const double* src_lat, const double* src_lon, uint64_t src_ny, uint64_t src_nx,
    const double* dst_lat, const double* dst_lon, uint64_t dst_ny, uint64_t dst_nx,
    double max_distance_m, int64_t* plan_indices, uint8_t* reach_mask, double* max_used_distance_m);

/* method 2 with n = 1, or 3 with n >= 1; plan_indices: src cells * n * n. */
QARLO_GRELDER_API int32_t qarlo_grelder_build_sum_plan(
    uint32_t method, uint64_t n, const double* src_lat, const double* src_lon, uint64_t src_ny,
    uint64_t src_nx, const double* dst_lat, const double* dst_lon, uint64_t dst_ny, uint64_t dst_nx,
    double max_distance_m, int64_t* plan_indices, uint8_t* reach_mask, double* max_used_distance_m);

/* Applies a nearest or cell_average plan to a masked field. */
QARLO_GRELDER_API int32_t qarlo_grelder_apply_plan(
    uint32_t method, const int64_t* plan_indices, const uint8_t* reach_mask, uint64_t src_ny,
    uint64_t src_nx, uint64_t dst_ny, uint64_t dst_nx, const double* src_values,
    const uint8_t* src_valid, double* out_values, uint8_t* out_valid);

/* Cell-sum applications; receipt gets input, assigned, unreachable, masked. */
QARLO_GRELDER_API int32_t qarlo_grelder_apply_sum_plan(
    uint64_t n, const int64_t* plan_indices, uint64_t src_cells, uint64_t dst_cells,
    const double* src_values, const uint8_t* src_valid, double* out_values, uint8_t* out_valid,
    double* receipt);
QARLO_GRELDER_API int32_t qarlo_grelder_apply_touch_plan(
    uint64_t n, const int64_t* plan_indices, uint64_t src_cells, uint64_t dst_cells,
    const double* src_values, const uint8_t* src_valid, double* out_values, uint8_t* out_valid,
    double* receipt);

/* Emission helpers. */
QARLO_GRELDER_API int32_t qarlo_grelder_emission_sentinel(double* emission_values, uint64_t count,
                                                          double sentinel);
QARLO_GRELDER_API int32_t qarlo_grelder_mask_range(const double* emission_values, uint64_t count,
                                                   double lower, double upper,
                                                   uint8_t* emission_mask,
                                                   const double* gate_values, uint8_t use_gate);
QARLO_GRELDER_API int32_t qarlo_grelder_emission_split(const double* src_lat, const double* src_lon,
                                                       uint64_t src_ny, uint64_t src_nx,
                                                       double fine_spacing_m,
                                                       const double* map_factors,
                                                       uint64_t factor_count,
                                                       uint64_t* split_count);

#ifdef __cplusplus
}
#endif

#endif
