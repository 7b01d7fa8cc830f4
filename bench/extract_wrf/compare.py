"""Agreement of the benchmark's two results: station values and lattice
cells of marlinth's artifact against the peer's."""
import json
import sys

import numpy as np

artifact = json.load(open(sys.argv[1]))
peer = dict(np.load(sys.argv[2]))
stations = json.load(open(sys.argv[3]))
index = {s["station_id"]: k for k, s in enumerate(stations)}
worst = {}
for point in artifact["points"]:
    k = index[point["station_id"]]
    for name, value in point["values"].items():
        if name in peer:
            d = abs(value - peer[name][k])
            worst[name] = max(worst.get(name, 0.0), d if np.isfinite(d) else np.inf)
grid = next(g for g in artifact["grids"] if g["variable"] == "reflectivity")
ours = np.array([np.nan if v is None else v for v in grid["values"]])
theirs = peer["lattice_reflectivity"]
both = np.isfinite(ours) & np.isfinite(theirs)
print("agreement: %d points; largest station differences %s" %
      (len(artifact["points"]), ", ".join("%s %.2g" % kv for kv in sorted(worst.items()))))
print("           lattice reflectivity: %d cells in both, %d only ours, %d only peer, largest difference %.2g dBZ" %
      (both.sum(), (np.isfinite(ours) & ~np.isfinite(theirs)).sum(), (~np.isfinite(ours) & np.isfinite(theirs)).sum(),
       np.abs(ours[both] - theirs[both]).max() if both.any() else 0.0))
