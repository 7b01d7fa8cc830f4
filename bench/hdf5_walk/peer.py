"""h5py's visititems over the same file, reading every attribute and each
dataset's layout: best of REPS (a fresh open each), peak memory.
usage: peer.py FILE [reps]"""
import resource
import sys
import time

import h5py

path = sys.argv[1]
reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
best = 1e30
for _ in range(reps):
    t0 = time.perf_counter()
    counts = [0, 0, 0]
    with h5py.File(path, "r") as f:
        def visit(name, obj):
            counts[0] += 1
            for key in obj.attrs:
                obj.attrs[key]
                counts[1] += 1
            if isinstance(obj, h5py.Dataset):
                obj.id.get_create_plist().get_layout()
                obj.chunks
                counts[2] += 1
        for key in f.attrs:
            f.attrs[key]
            counts[1] += 1
        f.visititems(visit)
    best = min(best, time.perf_counter() - t0)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
print("h5py     %8.2f ms  objects %d  attributes %d  datasets %d  peak %7.1f MB"
      % (best * 1e3, counts[0], counts[1], counts[2], peak))
