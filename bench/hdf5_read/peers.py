"""The same reads through h5py and netCDF4: best of REPS, MB/s, peak memory.
usage: peers.py FILE h5py|netcdf4 whole|level [reps]"""
import resource
import sys
import time

path, lib, what = sys.argv[1], sys.argv[2], sys.argv[3]
reps = int(sys.argv[4]) if len(sys.argv) > 4 else 3
best = 1e30
for _ in range(reps):
    if lib == "h5py":
        import h5py
        f = h5py.File(path, "r")
        v = f["t"]
    else:
        import netCDF4
        f = netCDF4.Dataset(path)
        v = f.variables["t"]
        v.set_auto_maskandscale(False)
    t0 = time.perf_counter()
    a = v[...] if what == "whole" else v[7]
    t1 = time.perf_counter()
    f.close()
    best = min(best, t1 - t0)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
print("%-8s %-6s %-8s %8.3f s %9.1f MB/s  cores  1  peak %7.1f MB  (check %.6g)"
      % (lib, what, "serial", best, a.nbytes / best / 1e6, peak, float(a.ravel()[::997].astype("f8").sum())))
