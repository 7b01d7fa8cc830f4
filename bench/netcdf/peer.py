"""netCDF-C through python3-netcdf4: every variable of FILE read whole and
made doubles, best of REPS (a fresh open each); prints seconds, MB/s of
doubles, peak memory and a checksum.
usage: peer.py FILE LABEL [reps]"""
import resource
import sys
import time

import netCDF4
import numpy as np

path, label = sys.argv[1], sys.argv[2]
reps = int(sys.argv[3]) if len(sys.argv) > 3 else 3
best = best_native = 1e30
for _ in range(reps):
    f = netCDF4.Dataset(path)
    f.set_auto_maskandscale(False)
    t0 = time.perf_counter()
    native = 0.0
    total = 0
    check = 0.0
    for v in f.variables.values():
        s = time.perf_counter()
        a = v[...]
        native += time.perf_counter() - s
        d = a.astype(np.float64)
        total += d.nbytes
        check += float(d.ravel()[::997].sum())
        del a, d
    t1 = time.perf_counter()
    f.close()
    best = min(best, t1 - t0)
    best_native = min(best_native, native)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
print("netCDF-C %-9s %-10s %8.3f s %9.1f MB/s  cores  1  peak %7.1f MB  (native dtype read %.3f s; check %.9g)"
      % (label, "serial", best, total / best / 1e6, peak, best_native, check))
