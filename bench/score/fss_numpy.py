"""The peer: the same fractions skill sums as the score run (forecast and
baseline against observations, every frozen threshold, every scale above the
lattice resolution), with numpy cumsum summed-area tables. Prints seconds."""
import sys
import time

import numpy as np

R = 6371008.8
K = 0.017453292519943295
NX, NY = 1799, 1059
SOUTH, DLAT, DLON = 21.0, 0.025, 0.025
THRESHOLDS = {"precipitation": [0.1, 1, 5, 10, 25], "reflectivity": [20, 30, 40]}
SCALES = [1, 3, 10, 25, 50]


def half_width(pixel, scale):
    x = (1000.0 * scale / pixel - 1.0) * 0.5
    a = np.abs(x)
    r = np.where(a - np.floor(a) >= 0.5, np.floor(a) + 1, np.floor(a)) * np.sign(x)
    return np.where(np.isnan(r) | (r < 0), 0, r)


def sat(field):
    t = np.zeros((field.shape[0] + 1, field.shape[1] + 1))
    t[1:, 1:] = field.cumsum(axis=1).cumsum(axis=0)
    return t


def main(d):
    load = lambda who, var: np.fromfile(f"{d}/{who}.{var}.f64", dtype="<f8").reshape(NY, NX)
    fields = {var: [load(w, var) for w in ("forecast", "baseline", "observations")] for var in THRESHOLDS}
    start = time.perf_counter()
    hy = abs(DLAT * K) * R
    wx = (abs(DLON * K) * R) * np.abs(np.cos((np.arange(NY) * DLAT + SOUTH) * K))
    largest = max(hy, wx.max())
    results = []
    r = np.arange(NY)[:, None]
    c = np.arange(NX)[None, :]
    for var, (f, b, o) in fields.items():
        mask = np.isfinite(f) & np.isfinite(b) & np.isfinite(o)
        tv = sat(mask.astype(np.float64))
        for t in THRESHOLDS[var]:
            to = sat((mask & (o >= t)).astype(np.float64))
            tables = [sat((mask & (m >= t)).astype(np.float64)) for m in (f, b)]
            for s in SCALES:
                if largest > 1000.0 * s:
                    continue
                ry = int(min(NY, half_width(hy, s)))
                rx = np.minimum(NX, half_width(wx, s)).astype(np.int64)[:, None]
                a_, b_ = np.maximum(0, r - ry), np.minimum(NY, r + ry + 1)
                lo, hi = np.maximum(0, c - rx), np.minimum(NX, c + rx + 1)
                box = lambda tab: tab[b_, hi] - tab[a_, hi] - tab[b_, lo] + tab[a_, lo]
                v = box(tv)
                keep = mask & (v > 0)
                vk = v[keep]
                O = box(to)[keep] / vk
                for tab in tables:
                    F = box(tab)[keep] / vk
                    results.append((np.sum((F - O) ** 2), np.sum(O * O + F * F)))
    elapsed = time.perf_counter() - start
    print(f"{elapsed:.3f} {len(results)}")


main(sys.argv[1])
