"""A WRF-like NetCDF-4 file: 200 variables over Time, bottom_top,
south_north and west_east (deflate, chunked like WRF output), each with the
WRF attributes, and the usual hundred global attributes.
usage: make_wrf.py OUT.nc"""
import sys

import netCDF4
import numpy as np

nc = netCDF4.Dataset(sys.argv[1], "w", format="NETCDF4")
dims = {"Time": None, "DateStrLen": 19, "bottom_top": 10, "bottom_top_stag": 11, "south_north": 40,
        "south_north_stag": 41, "west_east": 50, "west_east_stag": 51, "soil_layers_stag": 4}
for name, n in dims.items():
    nc.createDimension(name, n)
for i in range(100):
    nc.setncattr("GLOBAL_ATTR_%03d" % i, np.float32(i) if i % 3 else "value %d" % i)
nc.setncattr("TITLE", " OUTPUT FROM WRF V4.4 MODEL")
times = nc.createVariable("Times", "S1", ("Time", "DateStrLen"))
times[0] = netCDF4.stringtochar(np.array(["2026-12-15_00:00:00"], dtype="S19"))
shapes = [("Time", "bottom_top", "south_north", "west_east"), ("Time", "south_north", "west_east"),
          ("Time", "bottom_top_stag", "south_north", "west_east"), ("Time", "south_north", "west_east_stag"),
          ("Time", "soil_layers_stag", "south_north", "west_east")]
rng = np.random.default_rng(1)
for i in range(199):
    d = shapes[i % len(shapes)]
    v = nc.createVariable("VAR_%03d" % i, "f4", d, zlib=True, complevel=1)
    v.FieldType = np.int32(104)
    v.MemoryOrder = "XYZ" if len(d) == 4 else "XY "
    v.description = "variable number %d of the forecast" % i
    v.units = "K"
    v.stagger = "" if "stag" not in "".join(d) else "Z"
    v.coordinates = "XLONG XLAT XTIME"
    shape = [1] + [dims[x] for x in d[1:]]
    v[:] = rng.random(shape, dtype=np.float32)
nc.close()
