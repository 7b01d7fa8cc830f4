"""The python peer of the WRF extract benchmark: python3-netcdf4 reads the
same variables, numpy makes the same derivations (winds turned to earth,
dewpoint, precipitation with buckets, column maximum of the reflectivity),
scipy's cKDTree finds the nearest node of every station and lattice cell
and numpy solves the bilinear cell around it; stations get the terrain
adjustment, the lattice the reflectivity. Results go to one .npz file.

usage: peer.py REQUEST.json OUT.npz
"""
import json
import sys

import netCDF4
import numpy as np
from scipy.spatial import cKDTree

request = json.load(open(sys.argv[1]))
ds = netCDF4.Dataset(request["input"])
ds.set_auto_mask(False)


def first(name):
    v = ds.variables[name]
    a = v[0].astype(np.float64)
    if "_FillValue" in v.ncattrs():
        a[a == v.getncattr("_FillValue")] = np.nan
    return a


lat, lon = first("XLAT"), first("XLONG")
ny, nx = lat.shape
f = {"temperature_2m_raw": first("T2"), "mixing_ratio_2m": first("Q2"), "pressure_surface_raw": first("PSFC"),
     "terrain_m": first("HGT")}
u, v, cos, sin = first("U10"), first("V10"), first("COSALPHA"), first("SINALPHA")
f["u_wind_10m"], f["v_wind_10m"] = u * cos - v * sin, u * sin + v * cos
q, p = f["mixing_ratio_2m"], f["pressure_surface_raw"]
with np.errstate(all="ignore"):
    e = p * q / (q + 0.622)
    lg = np.log(e / 611.2)
    f["dewpoint_2m"] = np.where((q >= 0) & (p > 0) & (e > 0), 243.5 * lg / (17.67 - lg) + 273.15, np.nan)
bucket = float(ds.getncattr("BUCKET_MM"))
f["precipitation_total"] = first("RAINNC") + first("RAINC") + first("I_RAINNC") * bucket + first("I_RAINC") * bucket
refl = ds.variables["REFL_10CM"]
volume = refl[0]
volume = np.where((volume == refl.getncattr("_FillValue")) | ~np.isfinite(volume), -np.inf, volume)
f["reflectivity"] = volume.max(axis=0).astype(np.float64)
del volume
ds.close()


def unit(la, lo):
    la, lo = np.radians(la), np.radians(lo)
    return np.stack([np.cos(la) * np.cos(lo), np.cos(la) * np.sin(lo), np.sin(la)], axis=-1)


tree = cKDTree(unit(lat.ravel(), lon.ravel()))


def cells(tlat, tlon):
    """Lower-left node, weights of the four corners and a found flag."""
    _, node = tree.query(unit(tlat, tlon))
    jn, i_n = np.divmod(node, nx)
    found = np.zeros(tlat.shape, bool)
    base = np.zeros(tlat.shape, np.int64)
    s_out = np.zeros(tlat.shape)
    t_out = np.zeros(tlat.shape)
    for dj in (0, -1):
        for di in (0, -1):
            j0, i0 = jn + dj, i_n + di
            ok = (j0 >= 0) & (i0 >= 0) & (j0 < ny - 1) & (i0 < nx - 1) & ~found
            j0, i0 = np.clip(j0, 0, ny - 2), np.clip(i0, 0, nx - 2)
            k = j0 * nx + i0
            xs = [lon.ravel()[k + o] for o in (0, 1, nx, nx + 1)]
            ys = [lat.ravel()[k + o] for o in (0, 1, nx, nx + 1)]
            s = np.full(tlat.shape, 0.5)
            t = np.full(tlat.shape, 0.5)
            for _ in range(6):
                fx = (1 - s) * (1 - t) * xs[0] + s * (1 - t) * xs[1] + (1 - s) * t * xs[2] + s * t * xs[3] - tlon
                fy = (1 - s) * (1 - t) * ys[0] + s * (1 - t) * ys[1] + (1 - s) * t * ys[2] + s * t * ys[3] - tlat
                a = (1 - t) * (xs[1] - xs[0]) + t * (xs[3] - xs[2])
                b = (1 - s) * (xs[2] - xs[0]) + s * (xs[3] - xs[1])
                c = (1 - t) * (ys[1] - ys[0]) + t * (ys[3] - ys[2])
                d = (1 - s) * (ys[2] - ys[0]) + s * (ys[3] - ys[1])
                det = a * d - b * c
                s, t = s - (d * fx - b * fy) / det, t - (a * fy - c * fx) / det
            inside = ok & (s >= -1e-9) & (s <= 1 + 1e-9) & (t >= -1e-9) & (t <= 1 + 1e-9)
            base[inside], s_out[inside], t_out[inside] = k[inside], s[inside], t[inside]
            found |= inside
    w = np.stack([(1 - s_out) * (1 - t_out), s_out * (1 - t_out), (1 - s_out) * t_out, s_out * t_out])
    return base, w, found


def sample(values, base, w, found, linear=False):
    flat = values.ravel()
    if linear:
        flat = 10.0 ** (flat / 10.0)
    out = sum(flat[base + o] * w[c] for c, o in enumerate((0, 1, nx, nx + 1)))
    if linear:
        with np.errstate(divide="ignore"):
            out = 10 * np.log10(out)
    return np.where(found, out, np.nan)


stations = json.load(open(request["stations"]))
s_lat = np.array([s["lat"] for s in stations])
s_lon = np.array([s["lon"] for s in stations])
s_elev = np.array([s["elevation_m"] for s in stations])
base, w, found = cells(s_lat, s_lon)
out = {name: sample(values, base, w, found, name == "reflectivity") for name, values in f.items()
       if name != "mixing_ratio_2m"}
dz = s_elev - out["terrain_m"]
adjust = np.abs(dz) <= 500
t_raw = out["temperature_2m_raw"]
out["temperature_2m"] = np.where(adjust, t_raw - 0.0065 * dz, np.nan)
out["pressure_surface"] = np.where(adjust, out["pressure_surface_raw"] *
                                   np.exp(dz * -9.80665 / ((t_raw + dz * -0.00325) * 287.05)), np.nan)
out["wind_speed_10m"] = np.hypot(out["u_wind_10m"], out["v_wind_10m"])

g = request["grid"]
jj, ii = np.mgrid[0:g["ny"], 0:g["nx"]]
base, w, found = cells((g["south"] + jj * g["dlat"]).ravel(), (g["west"] + ii * g["dlon"]).ravel())
out["lattice_reflectivity"] = sample(f["reflectivity"], base, w, found, True)
np.savez(sys.argv[2], **out)
