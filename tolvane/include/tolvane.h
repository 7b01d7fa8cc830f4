#ifndef TOLVANE_H
#define TOLVANE_H
/* tolvane: heights and log-pressures on a terrain-following vertical
 * coordinate, column by column. Fields are level-major: level k of column c
 * is at index k * ncol + c. Status exports return 0 on success and -1 on
 * failure; the failure's message is then read on the same thread with
 * qarlo_isobaric_last_error. Every buffer belongs to the caller. */
#include <stdint.h>

#if defined(_WIN32) && defined(QARLO_ISOBARIC_BUILDING)
#define QARLO_ISOBARIC_API __declspec(dllexport)
#elif defined(_WIN32)
#define QARLO_ISOBARIC_API __declspec(dllimport)
#elif defined(__GNUC__)
#define QARLO_ISOBARIC_API __attribute__((visibility("default")))
#else
#define QARLO_ISOBARIC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version: 1, 64 bits wide so that it reads as 1 whether the host
 * declares the result 32 or 64 bits wide. */
QARLO_ISOBARIC_API uint64_t qarlo_isobaric_abi_version(void);

/* "QARLO_BRIDGE_SOURCE_REV=" and 40 hex digits; static, do not free. */
QARLO_ISOBARIC_API const char* qarlo_isobaric_source_rev(void);

/* Copies up to cap bytes of this thread's last message (no terminator) and
 * returns its full length. */
QARLO_ISOBARIC_API uint64_t qarlo_isobaric_last_error(uint8_t* buf, uint64_t cap);

/* Heights in metres of level_count pressure levels, level_count x ncol. */
QARLO_ISOBARIC_API int32_t qarlo_isobaric_heights(
    const double* interface_values, const double* interface_addend, double interface_units_per_metre,
    const double* pressure, uint64_t nz, uint64_t ncol, const double* eta_mass, const double* eta_interface,
    const double* pressure_levels, uint64_t level_count, double* out_values);

/* Heights in metres of the nz mass levels, nz x ncol. */
QARLO_ISOBARIC_API int32_t qarlo_isobaric_mass_level_heights(
    const double* interface_values, const double* interface_addend, double interface_units_per_metre,
    const double* pressure, uint64_t nz, uint64_t ncol, const double* eta_mass, const double* eta_interface,
    double* out_values);

/* Natural logarithm of pressure at the nz + 1 interfaces, (nz + 1) x ncol. */
QARLO_ISOBARIC_API int32_t qarlo_isobaric_interface_log_pressure(const double* pressure, uint64_t nz, uint64_t ncol,
                                                                 const double* eta_mass, const double* eta_interface,
                                                                 double* out_values);

/* Interface coordinate from layer thicknesses: 1, then 1 plus the running
 * sum; layer_count + 1 values. */
QARLO_ISOBARIC_API int32_t qarlo_isobaric_interfaces_from_layer_thickness(const double* layer_thickness,
                                                                          uint64_t layer_count, double* out_values);

#ifdef __cplusplus
}
#endif
#endif
