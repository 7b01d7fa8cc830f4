/* A host written in C: the header must compile as C and the library must
 * answer through it. */
#include <stdio.h>
#include <string.h>

#include "tolvane.h"

int main(void) {
  const double thickness[2] = {-0.5, -0.5};
  double out[3] = {0, 0, 0};
  uint8_t buf[64];
  uint64_t len;
  if (qarlo_isobaric_abi_version() != 1) return 1;
  if (strncmp(qarlo_isobaric_source_rev(), "QARLO_BRIDGE_SOURCE_REV=", 24) != 0) return 2;
  if (qarlo_isobaric_interfaces_from_layer_thickness(thickness, 2, out) != 0) return 3;
  if (out[0] != 1.0 || out[1] != 0.5 || out[2] != 0.0) return 4;
  if (qarlo_isobaric_interfaces_from_layer_thickness(thickness, 0, out) != -1) return 5;
  len = qarlo_isobaric_last_error(buf, sizeof buf);
  if (len != strlen("a coordinate needs at least one layer") || memcmp(buf, "a coordinate", 12) != 0) return 6;
  puts("ok");
  return 0;
}
