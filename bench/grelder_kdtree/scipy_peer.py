"""The peer: scipy's cKDTree on the same unit vectors, single-threaded."""
import sys
import time

import numpy as np
from scipy.spatial import cKDTree

points_path, queries_path, bound, out_path = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
points = np.fromfile(points_path, dtype=np.float64).reshape(-1, 3)
queries = np.fromfile(queries_path, dtype=np.float64).reshape(-1, 3)

t0 = time.perf_counter()
tree = cKDTree(points)
t1 = time.perf_counter()
_, idx = tree.query(queries, k=1, distance_upper_bound=bound, workers=1)
t2 = time.perf_counter()

idx.astype(np.int64).tofile(out_path)
print(f"{t1 - t0:.6f} {t2 - t1:.6f}")
