/* A weather-model host in miniature: identify both libraries, remap a field
 * with a nearest plan, compute a few isobaric heights and read back the
 * message of a call that fails on purpose. */
#include <stdio.h>

#include "grelder.h"
#include "tolvane.h"

/* Reads the library's last error message into a local buffer and prints it; 255 is passed as the
   room, so byte 255 is always left for the terminator. */
static void print_error(const char* who, uint64_t (*last_error)(uint8_t*, uint64_t)) {
  uint8_t text[256];
  uint64_t len = last_error(text, sizeof text - 1);
  /* A reported length larger than the room is cut to 255, so the terminator below stays inside the
     buffer. */
  if (len > sizeof text - 1) len = sizeof text - 1;
  text[len] = 0;
  printf("  %s last_error: \"%s\"\n", who, (const char*)text);
}

/* Builds a nearest plan from the 2 x 3 source to the 2 x 2 destination, then applies it to the
   field; either failure prints the library's message and returns 1. */
static int remap_demo(void) {
  /* A 2 x 3 source grid at one degree and a 2 x 2 destination between it. */
  const double src_lat[6] = {40, 40, 40, 41, 41, 41};
  const double src_lon[6] = {-105, -104, -103, -105, -104, -103};
  const double dst_lat[4] = {40.2, 40.2, 40.9, 40.9};
  const double dst_lon[4] = {-104.9, -103.2, -104.1, -102.0};
  const double field[6] = {1, 2, 3, 4, 5, 6};
  /* Every source value is marked usable, so a missing output can only come from the plan. */
  const uint8_t valid[6] = {1, 1, 1, 1, 1, 1};
  int64_t plan[4];
  uint8_t reach[4], out_valid[4];
  double out[4], used = 0;
  int i;
  /* The bound is in metres (50000 is the 50 km the report prints); plan and reach get one entry
     per destination point, and used receives the largest match distance. */
  if (qarlo_grelder_build_plan(QARLO_GRELDER_NEAREST, src_lat, src_lon, 2, 3, dst_lat, dst_lon, 2, 2, 50000.0, plan,
                               reach, &used) != 0) {
    print_error("grelder", qarlo_grelder_last_error);
    return 1;
  }
  if (qarlo_grelder_apply_plan(QARLO_GRELDER_NEAREST, plan, reach, 2, 3, 2, 2, field, valid, out, out_valid) != 0) {
    print_error("grelder", qarlo_grelder_last_error);
    return 1;
  }
  printf("nearest plan (bound 50 km, largest match %.1f m):\n", used);
  for (i = 0; i < 4; ++i) {
    printf("  dst %d at (%.1f, %.1f): source %lld reach %d -> ", i, dst_lat[i], dst_lon[i], (long long)plan[i],
           reach[i]);
    /* A zero in out_valid means the destination point got no value, and out[i] is not printed. */
    if (out_valid[i]) printf("%g\n", out[i]);
    else printf("no value\n");
  }
  return 0;
}

/* Two columns, three mass levels and four interfaces, laid out level by level with the two columns
   side by side, matching the out[l * 2 + column] reads below. */
static int heights_demo(void) {
  /* Three mass levels in two columns; interface heights in metres. */
  const double eta_interface[4] = {1.0, 0.7, 0.4, 0.0};
  const double pressure[6] = {100000, 95000, 70000, 68000, 30000, 29000};
  const double interface_m[8] = {0, 100, 1000, 1100, 2000, 2100, 3000, 3100};
  const double levels[3] = {85000, 70000, 50000};
  double out[6];
  int l;
  if (qarlo_isobaric_heights(interface_m, NULL, 1.0, pressure, 3, 2, NULL, eta_interface, levels, 3, out) != 0) {
    print_error("tolvane", qarlo_isobaric_last_error);
    return 1;
  }
  printf("isobaric heights (2 columns):\n");
  /* For level l, out[l * 2] is the first column's height and out[l * 2 + 1] the second's. */
  for (l = 0; l < 3; ++l) printf("  %6.0f Pa: %8.2f m %8.2f m\n", levels[l], out[l * 2], out[l * 2 + 1]);
  return 0;
}

int main(void) {
  double out[4];
  printf("grelder abi_version %llu, source_rev %s\n", (unsigned long long)qarlo_grelder_abi_version(),
         qarlo_grelder_source_rev());
  printf("tolvane abi_version %llu, source_rev %s\n", (unsigned long long)qarlo_isobaric_abi_version(),
         qarlo_isobaric_source_rev());
  /* The || stops at the first failure: heights_demo runs only if remap_demo returned 0. */
  if (remap_demo() != 0 || heights_demo() != 0) return 1;

  printf("a deliberate bad call (zero columns):\n");
  /* The status is printed first, then the message the failing call left behind. */
  printf("  status %d\n", qarlo_isobaric_interface_log_pressure(NULL, 3, 0, NULL, NULL, out));
  print_error("tolvane", qarlo_isobaric_last_error);
  /* A second failing call, this time to the other library, reported the same way. */
  printf("  status %d\n", qarlo_grelder_emission_sentinel(NULL, 4, -9999.0));
  print_error("grelder", qarlo_grelder_last_error);
  return 0;
}
