/* A host written in C: the header compiles as C and a tiny nearest plan
 * round-trips through the library. */
#include <stdio.h>
#include <string.h>

#include "grelder.h"

int main(void) {
  const double src_lat[4] = {10.0, 10.0, 11.0, 11.0};
  const double src_lon[4] = {20.0, 21.0, 20.0, 21.0};
  /* Destination 0 lies within about 16 km of source cell 2 (latitude 11, longitude 20);
     destination 1, at latitude 30, is far beyond the 50 km bound and so must be unreachable. */
  const double dst_lat[2] = {10.9, 30.0};
  const double dst_lon[2] = {20.1, 20.0};
  const double values[4] = {1.0, 2.0, 3.0, 4.0};
  const uint8_t valid[4] = {1, 1, 1, 1};
  int64_t plan[2];
  uint8_t reach[2];
  double used = -1.0;
  double out[2];
  uint8_t out_valid[2];
  uint8_t text[64];

  if (qarlo_grelder_abi_version() != 1) return 1;
  /* Only the fixed 24-character prefix of the revision string is compared. */
  if (strncmp(qarlo_grelder_source_rev(), "QARLO_BRIDGE_SOURCE_REV=", 24) != 0) return 2;
  if (qarlo_grelder_build_plan(QARLO_GRELDER_NEAREST, src_lat, src_lon, 2, 2, dst_lat, dst_lon, 1, 2, 50000.0,
                               plan, reach, &used) != 0)
    return 3;
  /* plan[1] is not checked because reach[1] being 0 marks that destination as having no source. */
  if (plan[0] != 2 || reach[0] != 1 || reach[1] != 0 || !(used > 0.0)) return 4;
  if (qarlo_grelder_apply_plan(QARLO_GRELDER_NEAREST, plan, reach, 2, 2, 1, 2, values, valid, out, out_valid) != 0)
    return 5;
  /* out[1] is left unchecked since its validity byte is 0. */
  if (out[0] != 3.0 || out_valid[0] != 1 || out_valid[1] != 0) return 6;
  /* Passing NULL for out must fail with -1 and leave its reason in the error text read next. */
  if (qarlo_grelder_apply_plan(QARLO_GRELDER_NEAREST, plan, reach, 2, 2, 1, 2, values, valid, NULL, out_valid) != -1)
    return 7;
  /* The returned 19 is the length of "null output pointer" without a terminator, and the text fits
     the 64-byte buffer. */
  if (qarlo_grelder_last_error(text, sizeof text) != 19 || memcmp(text, "null output pointer", 19) != 0) return 8;
  puts("grelder C host: ok");
  return 0;
}
