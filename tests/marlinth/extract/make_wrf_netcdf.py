"""Writes a small WRF-like output file with netCDF-C (python3-netcdf4, or
ncgen from the classic file's CDL) and, optionally, the frame an
independent numpy reading of that same file expects.

usage: make_wrf_netcdf.py SPECS.json

SPECS.json is a list of specs, each naming its "out" file and, optionally,
an "oracle" file for the expected frame.

The grid is curvilinear (rows and columns bend in latitude and longitude)
and every field is analytic in the column i, row j and level k, so a
variant only names what it changes. SPEC members, all optional:
  format      NETCDF3_CLASSIC (default), NETCDF3_64BIT_OFFSET,
              NETCDF3_64BIT_DATA, NETCDF4, NETCDF4_CLASSIC
  ncgen       "nc3" "nc6" "nc5" "nc4" "nc7": write the classic file, then
              rebuild it with `ncdump | ncgen -k KIND`
  deflate     zlib level for every NetCDF-4 variable; shuffle: true/false
  chunks      {"NAME": [chunk sizes]} for NetCDF-4 variables
  nx ny nz    grid size (default 8 x 6, 4 levels)
  times       the Times texts, one per record (default one record)
  attrs       global attributes to add or replace; null removes one
  xtime       first XTIME value (null: no XTIME); xtime_units (null: none)
  omit        variable names left out
  values      {"NAME": number or nested list} replacing record 0 (broadcast)
  column      REFL_10CM levels given for every node of record 0
  dims        {"NAME": [dimension names]} replacing a variable's dimensions
  extra_dims  {"name": length} for those
  var_attrs   {"NAME": {"attr": value}} added to a variable
  types       {"NAME": "f4" | "f8" | "i2" | ...}
"""
import json
import math
import os
import subprocess
import sys
import tempfile

import netCDF4
import numpy as np


def grid_fields(nx, ny, nz, record):
    j, i = np.mgrid[0:ny, 0:nx].astype(np.float64)
    t = float(record)
    alpha = 0.07 * (i - nx / 2.0) + 0.01 * j
    fields = {
        "XLAT": 39.2 + 0.1 * j + 0.02 * i + 0.001 * i * j + 0.05 * t,
        "XLONG": -105.9 + 0.12 * i - 0.015 * j - 0.0005 * j * j,
        "T2": 280.0 + 0.5 * i + 0.3 * j + 10.0 * t,
        "Q2": 0.004 + 0.0005 * i + 0.0003 * j + 0.001 * t,
        "U10": 3.0 + 0.2 * i - 0.1 * j + t,
        "V10": -2.0 + 0.1 * i + 0.3 * j - t,
        "PSFC": 85000.0 + 150.0 * i - 80.0 * j + 100.0 * t,
        "HGT": 1500.0 + 20.0 * i + 35.0 * j,
        "COSALPHA": np.cos(alpha),
        "SINALPHA": np.sin(alpha),
        "RAINNC": 0.5 * i + 0.25 * j + 3.0 * t,
        "RAINC": 0.1 * (i + j) + t,
        "I_RAINNC": np.mod(i + j, 3.0),
        "I_RAINC": np.mod(i * j, 2.0),
    }
    k = np.arange(nz, dtype=np.float64)[:, None, None]
    fields["REFL_10CM"] = 12.0 * np.sin(0.35 * (i + 1) * (k + 1)) + 2.0 * j - 8.0 + 5.0 * t
    return fields


DIMS = {
    "XLAT": ("Time", "south_north", "west_east"),
    "XLONG": ("Time", "south_north", "west_east"),
    "REFL_10CM": ("Time", "bottom_top", "south_north", "west_east"),
}
ORDER = ["XLAT", "XLONG", "T2", "Q2", "U10", "V10", "PSFC", "HGT", "COSALPHA", "SINALPHA", "RAINNC", "RAINC",
         "I_RAINNC", "I_RAINC", "REFL_10CM"]
UNITS = {"T2": "K", "Q2": "kg kg-1", "U10": "m s-1", "V10": "m s-1", "PSFC": "Pa", "HGT": "m", "RAINNC": "mm",
         "RAINC": "mm", "REFL_10CM": "dBZ", "XLAT": "degree_north", "XLONG": "degree_east"}


def attr_value(v):
    if isinstance(v, bool):
        return np.int32(v)
    if isinstance(v, int):
        return np.int32(v)
    if isinstance(v, float):
        return np.float32(v)
    if isinstance(v, list):
        return np.array(v, dtype=np.float32 if any(isinstance(x, float) for x in v) else np.int32)
    return v


def write(spec, path, fmt):
    nx, ny, nz = spec.get("nx", 8), spec.get("ny", 6), spec.get("nz", 4)
    times = spec.get("times", ["2024-06-01_06:00:00"])
    omit = set(spec.get("omit", []))
    types = spec.get("types", {})
    ds = netCDF4.Dataset(path, "w", format=fmt)
    ds.set_fill_off()
    ds.createDimension("Time", None)
    ds.createDimension("DateStrLen", 19)
    ds.createDimension("west_east", nx)
    ds.createDimension("south_north", ny)
    ds.createDimension("bottom_top", nz)
    for name, length in spec.get("extra_dims", {}).items():
        ds.createDimension(name, length)
    attrs = {"TITLE": " OUTPUT FROM WRF V4.5 MODEL", "SIMULATION_START_DATE": "2024-06-01_00:00:00",
             "START_DATE": "2024-06-01_00:00:00", "MAP_PROJ": 1, "BUCKET_MM": 100.0, "DX": 3000.0}
    for k, v in spec.get("attrs", {}).items():
        if v is None:
            attrs.pop(k, None)
        else:
            attrs[k] = v
    for k, v in attrs.items():
        ds.setncattr(k, attr_value(v))
    nc4 = fmt.startswith("NETCDF4")

    def create(name, dtype, dims, fill=None):
        kw = {}
        if nc4:
            if spec.get("deflate"):
                kw["zlib"] = True
                kw["complevel"] = spec["deflate"]
            if spec.get("shuffle"):
                kw["shuffle"] = True
            if name in spec.get("chunks", {}):
                kw["chunksizes"] = spec["chunks"][name]
        if fill is not None:
            kw["fill_value"] = fill
        return ds.createVariable(name, dtype, dims, **kw)

    if "Times" not in omit:
        tv = create("Times", "S1", ("Time", "DateStrLen"))
        for r, text in enumerate(times):
            tv[r, :] = netCDF4.stringtochar(np.array([text.ljust(19)[:19]], dtype="S19"))[0]
    nrec = len(times)
    if "XTIME" not in omit and spec.get("xtime", 360.0) is not None:
        xv = create("XTIME", types.get("XTIME", "f4"), ("Time",))
        units = spec.get("xtime_units", "minutes since 2024-06-01 00:00:00")
        if units is not None:
            xv.units = units
        first = spec.get("xtime", 360.0)
        for r in range(nrec):
            xv[r] = first + 60.0 * r
    var_attrs = spec.get("var_attrs", {})
    values = spec.get("values", {})
    for name in ORDER:
        if name in omit:
            continue
        dims = tuple(spec.get("dims", {}).get(name, DIMS.get(name, ("Time", "south_north", "west_east"))))
        attrs_here = dict(var_attrs.get(name, {}))
        fill = attrs_here.pop("_FillValue", None)
        dtype = types.get(name, "f4")
        v = create(name, dtype, dims, None if fill is None else np.array(fill, dtype=dtype))
        if name in UNITS:
            v.units = UNITS[name]
        for k, val in attrs_here.items():
            v.setncattr(k, np.array(val, dtype=dtype) if isinstance(val, (int, float)) else val)
        shape = tuple(ds.dimensions[d].size if d != "Time" else nrec for d in dims)
        rec = "Time" in dims and dims[0] == "Time"
        for r in range(nrec if rec else 1):
            f = grid_fields(nx, ny, nz, r)[name]
            target = shape[1:] if rec else shape
            if r == 0 and name in values:
                f = np.array(values[name], dtype=np.float64)
            if r == 0 and name == "REFL_10CM" and "column" in spec:
                f = np.array(spec["column"], dtype=np.float64).reshape(-1, 1, 1) * np.ones((1, ny, nx))
            count = int(np.prod(target)) if target else 1
            if f.size != count:
                f = np.resize(np.broadcast_to(f, f.shape).ravel(), count)
            f = f.reshape(target)
            if rec:
                v[r] = f
            else:
                v[:] = f
    ds.close()


def build(spec, out):
    kind = spec.get("ncgen")
    if kind:
        with tempfile.TemporaryDirectory() as tmp:
            classic = os.path.join(tmp, "base.nc")
            write(spec, classic, "NETCDF3_CLASSIC")
            cdl = subprocess.run(["ncdump", "-p", "9,17", classic], check=True, capture_output=True).stdout
            subprocess.run(["ncgen", "-k", kind, "-o", out], input=cdl, check=True)
    else:
        write(spec, out, spec.get("format", "NETCDF3_CLASSIC"))


def masked(var, values):
    out = values.astype(np.float64)
    for attr in ("_FillValue", "missing_value"):
        if attr in var.ncattrs():
            fv = np.asarray(var.getncattr(attr)).ravel()
            if fv.size and np.issubdtype(fv.dtype, np.number):
                out[out == float(fv[0])] = np.nan
    return out


def oracle(path):
    ds = netCDF4.Dataset(path)
    ds.set_auto_maskandscale(False)

    def first(name):
        if name not in ds.variables:
            return None
        v = ds.variables[name]
        a = v[:]
        if a.ndim >= 3:
            a = a[0]
        return masked(v, np.asarray(a))

    frame = {}
    names = {"T2": "temperature_2m_raw", "Q2": "mixing_ratio_2m", "U10": "u_wind_10m", "V10": "v_wind_10m",
             "PSFC": "pressure_surface_raw", "HGT": "terrain_m"}
    for wrf, name in names.items():
        a = first(wrf)
        if a is not None:
            frame[name] = a.ravel()
    if "u_wind_10m" in frame and "v_wind_10m" in frame:
        u, v = frame.pop("u_wind_10m"), frame.pop("v_wind_10m")
        cos, sin = first("COSALPHA"), first("SINALPHA")
        proj = ds.getncattr("MAP_PROJ") if "MAP_PROJ" in ds.ncattrs() else None
        if cos is not None and sin is not None:
            cos, sin = cos.ravel(), sin.ravel()
            frame["u_wind_10m"] = u * cos - v * sin
            frame["v_wind_10m"] = u * sin + v * cos
        elif proj is not None and float(np.asarray(proj).ravel()[0]) in (0.0, 6.0):
            frame["u_wind_10m"], frame["v_wind_10m"] = u, v
    if "mixing_ratio_2m" in frame and "pressure_surface_raw" in frame:
        q, p = frame["mixing_ratio_2m"], frame["pressure_surface_raw"]
        with np.errstate(all="ignore"):
            e = p * q / (q + 0.622)
            lg = np.log(e / 611.2)
            td = 243.5 * lg / (17.67 - lg) + 273.15
        td[~(np.isfinite(q) & (q >= 0) & (p > 0) & (e > 0))] = np.nan
        frame["dewpoint_2m"] = td
    rain = first("RAINNC")
    if rain is not None:
        total = rain.ravel().copy()
        if first("RAINC") is not None:
            total = total + first("RAINC").ravel()
        b = ds.getncattr("BUCKET_MM") if "BUCKET_MM" in ds.ncattrs() else None
        b = None if b is None else float(np.asarray(b).ravel()[0])
        if b is not None and b > 0:
            for name in ("I_RAINNC", "I_RAINC"):
                if first(name) is not None:
                    total = total + first(name).ravel() * b
        frame["precipitation_total"] = total
    refl = first("REFL_10CM")
    if refl is not None:
        cells = frame_cells(ds)
        levels = refl.reshape(-1, cells)
        finite = np.where(np.isfinite(levels), levels, -np.inf)
        frame["reflectivity"] = finite.max(axis=0)
    grid = {"lat": first("XLAT").ravel().tolist(), "lon": first("XLONG").ravel().tolist()}
    ds.close()
    grid["variables"] = {k: [None if math.isnan(x) else ("-inf" if x == -math.inf else x) for x in v.tolist()]
                         for k, v in frame.items()}
    return grid


def frame_cells(ds):
    lat = ds.variables["XLAT"]
    return lat.shape[-1] * lat.shape[-2]


def main():
    for spec in json.load(open(sys.argv[1])):
        build(spec, spec["out"])
        if "oracle" in spec:
            with open(spec["oracle"], "w") as f:
                json.dump(oracle(spec["out"]), f)


if __name__ == "__main__":
    main()
