"""The peer: the same weighting as the interpolate run on arrays already in
memory (linear in time, reflectivity in linear Z, wind speed from the
interpolated components), the result written out, then zstd -3 and
sha256sum over it. Prints the seconds of each part."""
import os
import subprocess
import sys
import time

import numpy as np

GRIDS = ["temperature_2m", "reflectivity", "precipitation_total"]
POINTS = ["dewpoint_2m", "precipitation_total", "pressure_surface", "reflectivity",
          "temperature_2m", "u_wind_10m", "v_wind_10m"]
W = 0.5


def weigh(name, a, b):
    if name == "reflectivity":
        with np.errstate(divide="ignore"):
            v = 10.0 * np.log10((1.0 - W) * np.power(10.0, a / 10.0) + W * np.power(10.0, b / 10.0))
    else:
        v = a + (b - a) * W
    v[~np.isfinite(v)] = np.nan
    return v


def main(d):
    load = lambda who, kind, var: np.fromfile(f"{d}/{who}.{kind}.{var}.f64", dtype="<f8")
    grids = {v: (load("lower", "grid", v), load("upper", "grid", v)) for v in GRIDS}
    points = {v: (load("lower", "point", v), load("upper", "point", v)) for v in POINTS}

    start = time.perf_counter()
    out = [weigh(v, a, b) for v, (a, b) in points.items()]
    u, v = out[POINTS.index("u_wind_10m")], out[POINTS.index("v_wind_10m")]
    out.append(np.hypot(u, v))
    out += [weigh(v, a, b) for v, (a, b) in grids.items()]
    path = f"{d}/peer.f64"
    with open(path, "wb") as f:
        for a in out:
            f.write(a.tobytes())
    numpy_s = time.perf_counter() - start

    start = time.perf_counter()
    subprocess.run(["zstd", "-3", "-q", "-f", path, "-o", path + ".zst"], check=True)
    zstd_s = time.perf_counter() - start
    start = time.perf_counter()
    subprocess.run(["sha256sum", path, path + ".zst"], check=True, stdout=subprocess.DEVNULL)
    sha_s = time.perf_counter() - start
    print(f"{numpy_s:.3f} {zstd_s:.3f} {sha_s:.3f} {os.path.getsize(path)}")


if __name__ == "__main__":
    main(sys.argv[1])
