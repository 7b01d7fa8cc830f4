"""The column formulas in numpy: an oracle for the tests and the peer of the
benchmark.

  heights_numpy.py oracle IN OUT   read a column set, write the three results
  heights_numpy.py bench NZ NCOL   time isobaric heights on generated columns
"""
import sys
import time

import numpy as np


def table(eta_mass, eta_interface):
    m = len(eta_mass)
    j = np.clip(np.arange(m + 1) - 1, 0, m - 2)
    weight = (eta_interface - eta_mass[j]) / (eta_mass[j + 1] - eta_mass[j])
    return j, weight


def interface_log_pressure(pressure, j, weight):
    lo = pressure[j]
    p = (pressure[j + 1] - lo) * weight[:, None] + lo
    bad = ~np.all((p > 0) & np.isfinite(p), axis=0)
    with np.errstate(invalid="ignore", divide="ignore"):
        logp = np.log(p)
    logp[:, bad] = np.nan
    return logp


def isobaric_heights(z, logp, levels):
    nz = logp.shape[0] - 1
    out = np.full((len(levels), logp.shape[1]), np.nan)
    finite = np.isfinite(z)
    with np.errstate(invalid="ignore", divide="ignore"):
        for l, x in enumerate(np.log(levels)):
            found = np.zeros(logp.shape[1], dtype=bool)
            for i in range(nz):
                hit = (logp[i] >= x) & (x > logp[i + 1]) & ~found
                if not hit.any():
                    continue
                z0, z1 = z[i, hit], z[i + 1, hit]
                lo, hi = logp[i, hit], logp[i + 1, hit]
                v = (z1 - z0) * ((x - lo) / (hi - lo)) + z0
                v[~(finite[i, hit] & finite[i + 1, hit])] = np.nan
                out[l, hit] = v
                found |= hit
    return out


def mass_level_heights(z, logp, pressure):
    with np.errstate(invalid="ignore", divide="ignore"):
        t = (np.log(pressure) - logp[:-1]) / (logp[1:] - logp[:-1])
        return (z[1:] - z[:-1]) * t + z[:-1]


def oracle(path_in, path_out):
    raw = open(path_in, "rb").read()
    nz, ncol, nlev, has_addend = np.frombuffer(raw, dtype="<u8", count=4)
    nz, ncol, nlev = int(nz), int(ncol), int(nlev)
    data = np.frombuffer(raw, dtype="<f8", offset=32)
    pos = 0

    def take(n, shape=None):
        nonlocal pos
        a = data[pos:pos + n]
        pos += n
        return a.reshape(shape) if shape else a

    units = take(1)[0]
    eta_mass = take(nz)
    eta_interface = take(nz + 1)
    pressure = take(nz * ncol, (nz, ncol))
    values = take((nz + 1) * ncol, (nz + 1, ncol))
    addend = take((nz + 1) * ncol, (nz + 1, ncol)) if has_addend else 0.0
    levels = take(nlev)
    j, weight = table(eta_mass, eta_interface)
    logp = interface_log_pressure(pressure, j, weight)
    z = (values + addend) / units
    result = np.concatenate([isobaric_heights(z, logp, levels).ravel(),
                             mass_level_heights(z, logp, pressure).ravel(), logp.ravel()])
    open(path_out, "wb").write(result.astype("<f8").tobytes())


def generated_columns(nz, ncol):
    """The benchmark's columns; the C++ side builds the same ones."""
    eta_interface = 1.0 - np.arange(nz + 1) / nz
    eta_mass = (eta_interface[:-1] + eta_interface[1:]) * 0.5
    c = np.arange(ncol, dtype=np.float64)
    surface = 95000.0 + 8000.0 * np.sin(c * 0.001)
    top = 5000.0
    pressure = eta_mass[:, None] * (surface - top)[None, :] + top
    terrain = 1500.0 + 1500.0 * np.cos(c * 0.0007)
    values = terrain[None, :] + 18000.0 * (1.0 - eta_interface)[:, None] ** 1.3
    return eta_mass, eta_interface, pressure, values


def bench(nz, ncol):
    levels = np.array([100000.0, 92500.0, 85000.0, 70000.0, 50000.0, 40000.0, 30000.0, 25000.0, 20000.0, 10000.0])
    eta_mass, eta_interface, pressure, values = generated_columns(nz, ncol)
    best = None
    for _ in range(2):
        start = time.perf_counter()
        j, weight = table(eta_mass, eta_interface)
        logp = interface_log_pressure(pressure, j, weight)
        out = isobaric_heights(values / 1.0, logp, levels)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print(f"numpy_seconds {best:.6f}")
    print(f"numpy_checksum {np.nansum(out):.6e}")


if __name__ == "__main__":
    if sys.argv[1] == "oracle":
        oracle(sys.argv[2], sys.argv[3])
    else:
        bench(int(sys.argv[2]), int(sys.argv[3]))
