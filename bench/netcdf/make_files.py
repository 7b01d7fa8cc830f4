"""A WRF-like forecast written twice by netCDF-C through python3-netcdf4:
64-bit-offset and NetCDF-4 (deflate 4 + shuffle, netCDF-C's default
chunking). Time is unlimited with one record; T is 20 x 1059 x 1799 f4
and a dozen 2-D surface fields share the horizontal grid. Prints the
variable names.
usage: make_files.py CLASSIC.nc NETCDF4.nc"""
import sys

import netCDF4
import numpy as np

classic, nc4 = sys.argv[1], sys.argv[2]
nz, ny, nx = 20, 1059, 1799
surface = ["T2", "Q2", "PSFC", "U10", "V10", "HGT", "TSK", "RAINC", "RAINNC", "SWDOWN", "GLW", "XLAT"]
rng = np.random.default_rng(7)
y = np.linspace(0, 6, ny)[:, None]
x = np.linspace(0, 9, nx)[None, :]


def field(k, scale):
    f = 250 + 30 * np.sin(x + k * 0.1) * np.cos(y) + rng.normal(scale=scale, size=(ny, nx))
    return np.round(f, 2).astype("f4")


levels = np.stack([field(k, 0.5) for k in range(nz)])[None]
planes = {name: field(40 + i, 0.2)[None] for i, name in enumerate(surface)}
for path, fmt in ((classic, "NETCDF3_64BIT_OFFSET"), (nc4, "NETCDF4")):
    packed = fmt == "NETCDF4"
    with netCDF4.Dataset(path, "w", format=fmt) as f:
        f.createDimension("Time", None)
        f.createDimension("bottom_top", nz)
        f.createDimension("south_north", ny)
        f.createDimension("west_east", nx)
        f.TITLE = " OUTPUT FROM WRF V4.4 MODEL"
        v = f.createVariable("T", "f4", ("Time", "bottom_top", "south_north", "west_east"),
                             zlib=packed, complevel=4, shuffle=packed)
        v.units = "K"
        v[:] = levels
        for name, values in planes.items():
            w = f.createVariable(name, "f4", ("Time", "south_north", "west_east"),
                                 zlib=packed, complevel=4, shuffle=packed)
            w.units = "1"
            w[:] = values
print(" ".join(["T"] + surface))
