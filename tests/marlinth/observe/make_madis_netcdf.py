"""Writes small MADIS-like NetCDF files with netCDF-C (through netCDF4).

usage: make_madis_netcdf.py FILES_JSON

FILES_JSON is a list of objects:
  path       the file to write
  format     NETCDF3_CLASSIC (default), NETCDF3_64BIT_OFFSET, NETCDF3_64BIT_DATA,
             NETCDF4 or NETCDF4_CLASSIC
  n          the record count (length of dimension recNum)
  unlimited  true (default): recNum is the unlimited dimension, as in MADIS files
  deflate    NetCDF-4 only: deflate level with shuffle and chunks of 2 records
  gzip       true: the file is gzip-compressed in place afterwards
  variables  list of {name, type, values, fill?}; type is a numpy type (f4, f8,
             i4, ...) with one number per entry of values, "chars" for a 2-D
             character variable of one text per entry, or "char" for a 1-D
             character variable whose values is one text. A variable of k
             entries other than n gets a fixed dimension of its own. Texts are
             written as UTF-8 bytes.
"""
import gzip
import json
import os
import sys

import netCDF4
import numpy as np


def dimension(nc, n, k):
    name = "recNum" if k == n else "len%d" % k
    if name not in nc.dimensions:
        nc.createDimension(name, k)
    return name


def write(spec):
    fmt = spec.get("format", "NETCDF3_CLASSIC")
    n = spec["n"]
    nc = netCDF4.Dataset(spec["path"], "w", format=fmt)
    nc.set_auto_mask(False)
    nc.createDimension("recNum", None if spec.get("unlimited", True) else n)
    extra = {}
    if spec.get("deflate") and fmt.startswith("NETCDF4"):
        extra = {"zlib": True, "complevel": spec["deflate"], "shuffle": True}
    for v in spec["variables"]:
        kind, values = v["type"], v["values"]
        chunk = dict(extra)
        if kind == "char":
            data = np.frombuffer(values.encode("utf-8"), dtype="S1")
            dims = (dimension(nc, n, len(data)),)
            if chunk:
                chunk["chunksizes"] = (max(1, min(2, len(data))),)
            var = nc.createVariable(v["name"], "S1", dims, **chunk)
            var.set_auto_chartostring(False)
            if len(data):
                var[0:len(data)] = data
        elif kind == "chars":
            raw = [s.encode("utf-8") for s in values]
            width = max([1] + [len(b) for b in raw])
            length = "maxLen%d" % width
            if length not in nc.dimensions:
                nc.createDimension(length, width)
            dims = (dimension(nc, n, len(raw)), length)
            if chunk:
                chunk["chunksizes"] = (max(1, min(2, len(raw))), width)
            var = nc.createVariable(v["name"], "S1", dims, **chunk)
            var.set_auto_chartostring(False)
            if raw:
                padded = b"".join(b.ljust(width, b"\0") for b in raw)
                var[0:len(raw), :] = np.frombuffer(padded, dtype="S1").reshape(len(raw), width)
        else:
            data = np.array([float(x) for x in values], dtype=kind)
            dims = (dimension(nc, n, len(data)),)
            if chunk:
                chunk["chunksizes"] = (max(1, min(2, len(data))),)
            fill = v.get("fill")
            var = nc.createVariable(v["name"], kind, dims,
                                    fill_value=(np.array(fill, dtype=kind) if fill is not None else None), **chunk)
            if len(data):
                var[0:len(data)] = data
    nc.close()
    if spec.get("gzip"):
        with open(spec["path"], "rb") as f:
            raw = f.read()
        with open(spec["path"], "wb") as f:
            f.write(gzip.compress(raw, mtime=0))


def main():
    with open(sys.argv[1]) as f:
        files = json.load(f)
    for spec in files:
        write(spec)


if __name__ == "__main__":
    main()
