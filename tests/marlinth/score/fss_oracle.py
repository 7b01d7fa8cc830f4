"""Neighbourhood fractions and contingency counts computed with numpy, as an
independent reference for the C++ kernels.

Input (argv[1]): a JSON list of cases, each with the lattice, the paths of
raw little-endian float64 fields (forecast, observed), thresholds and scales.
Missing cells are NaN. Output: one JSON object per case on stdout.

Sums are accumulated with cumsum, which adds strictly left to right in cell
order, so the results must agree with the kernels bit for bit.
"""
import json
import sys

import numpy as np

R = 6371008.8
K = 0.017453292519943295


def round_half_away(x):
    a = np.abs(x)
    fl = np.floor(a)
    r = np.where(a - fl >= 0.5, fl + 1.0, fl)
    return np.copysign(r, x)


def half_width(pixel, scale):
    with np.errstate(divide="ignore", invalid="ignore"):
        h = round_half_away((1000.0 * scale / pixel - 1.0) * 0.5)
    h = np.where(np.isnan(h) | (h < 0), 0.0, h)
    h = np.minimum(h, 2.0**64 - 1)  # only the caps below matter here
    return h


def sat(field):
    t = np.zeros((field.shape[0] + 1, field.shape[1] + 1))
    t[1:, 1:] = np.cumsum(np.cumsum(field, axis=1), axis=0)
    return t


def seq_sum(x):
    return float(np.cumsum(x)[-1]) if x.size else 0.0


def fractions(f, o, mask, spec, t, s):
    ny, nx = mask.shape
    hy = abs(spec["dlat"] * K) * R
    rows = np.arange(ny, dtype=np.float64)
    wx = (abs(spec["dlon"] * K) * R) * np.abs(np.cos((rows * spec["dlat"] + spec["south"]) * K))
    ry = int(min(ny, half_width(np.float64(hy), s)))
    rx = np.minimum(nx, half_width(wx, s)).astype(np.int64)
    valid = mask.astype(np.float64)
    fe = (mask & (f >= t)).astype(np.float64)
    oe = (mask & (o >= t)).astype(np.float64)
    tv, tf, to = sat(valid), sat(fe), sat(oe)
    r = np.arange(ny)[:, None]
    c = np.arange(nx)[None, :]
    a = np.maximum(0, r - ry)
    b = np.minimum(ny, r + ry + 1)
    lo = np.maximum(0, c - rx[:, None])
    hi = np.minimum(nx, c + rx[:, None] + 1)

    def box(tab):
        return tab[b, hi] - tab[a, hi] - tab[b, lo] + tab[a, lo]

    v = box(tv)
    keep = mask & (v > 0)
    F = box(tf)[keep] / v[keep]
    O = box(to)[keep] / v[keep]
    d = F - O
    return {"count": int(keep.sum()), "sq": seq_sum(d * d), "ref": seq_sum(O * O + F * F)}


def contingency(f, o, mask, t):
    fm, om = f[mask], o[mask]
    d = fm - om
    fe, oe = fm >= t, om >= t
    h = int((fe & oe).sum())
    m = int((~fe & oe).sum())
    fa = int((fe & ~oe).sum())
    cn = int((~fe & ~oe).sum())
    total = h + m + fa + cn
    hr = (h + m) * (h + fa) / total if total else float("nan")
    den = h + m + fa - hr
    ets = (h - hr) / den if den != 0 else None
    return {"count": int(mask.sum()), "sumError": seq_sum(d), "sumAbsoluteError": seq_sum(np.abs(d)),
            "sumSquaredError": seq_sum(d * d), "hits": h, "misses": m, "falseAlarms": fa,
            "correctNegatives": cn, "ets": ets}


def main():
    cases = json.load(open(sys.argv[1]))
    out = []
    for case in cases:
        spec = case["spec"]
        shape = (spec["ny"], spec["nx"])
        f = np.fromfile(case["forecast"], dtype="<f8").reshape(shape)
        o = np.fromfile(case["observed"], dtype="<f8").reshape(shape)
        mask = np.isfinite(f) & np.isfinite(o)
        result = {"contingency": [], "fractions": []}
        for t in case["thresholds"]:
            result["contingency"].append(contingency(f, o, mask, t))
            for s in case["scales"]:
                result["fractions"].append(fractions(f, o, mask, spec, t, s))
        out.append(result)
    json.dump(out, sys.stdout)


main()
