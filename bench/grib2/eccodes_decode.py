#!/usr/bin/python3
"""ecCodes' decode of every field of one file: eccodes_decode.py FILE
Prints the same figures as bench_grib2."""
import math
import resource
import sys
import time

import eccodes as ec
import numpy as np

start = time.perf_counter()
count = 0
checksum = 0.0
with open(sys.argv[1], 'rb') as f:
    while True:
        h = ec.codes_grib_new_from_file(f)
        if h is None:
            break
        v = ec.codes_get_values(h)
        if ec.codes_get_long(h, 'bitmapPresent'):
            v = np.where(v == ec.codes_get_double(h, 'missingValue'), np.nan, v)
        checksum += float(np.nansum(v))
        ec.codes_release(h)
        count += 1
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
print('fields=%d seconds=%.3f ms_per_field=%.2f peak_mb=%.1f checksum=%.6e'
      % (count, seconds, 1000 * seconds / count, peak, checksum))
