"""Writes wrfout_sample.nc: a small NetCDF-4 WRF output file (deflate +
shuffle) on a 4 km Lambert conformal grid over the Front Range, valid
2024-05-01T06:00:00Z from the 00 UTC run, covering the stations and the
lattice of samples/score. Made once; the file is committed.

usage: /usr/bin/python3 samples/wrf/make_sample.py [OUT]
"""
import os
import sys

import netCDF4
import numpy as np

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "wrfout_sample.nc")
nx, ny, nz = 30, 40, 8

# Lambert conformal, true at 30 and 60 degrees north, centred on 39.95 N 105.05 W.
r_earth, dx = 6370000.0, 4000.0
lat1, lat2, lon0 = np.radians(30.0), np.radians(60.0), -105.05
n = np.log(np.cos(lat1) / np.cos(lat2)) / np.log(np.tan(np.pi / 4 + lat2 / 2) / np.tan(np.pi / 4 + lat1 / 2))
f = np.cos(lat1) * np.tan(np.pi / 4 + lat1 / 2) ** n / n
rho0 = r_earth * f / np.tan(np.pi / 4 + np.radians(39.95) / 2) ** n
x = (np.arange(nx) - (nx - 1) / 2) * dx
y = (np.arange(ny) - (ny - 1) / 2) * dx
X, Y = np.meshgrid(x, y)
rho = np.hypot(X, rho0 - Y)
lat = np.degrees(2 * np.arctan((r_earth * f / rho) ** (1 / n)) - np.pi / 2)
lon = lon0 + np.degrees(np.arctan2(X, rho0 - Y) / n)
alpha = np.radians(n * (lon - lon0))

# Plains in the east, the foothills rising west of 105 W.
hgt = 1550 + 450 * np.clip(-(lon + 104.95) / 0.6, 0, None) ** 1.4 + 40 * np.sin(lat * 9) - 60 * (lat - 39.9)
t2 = 289.5 - 0.0065 * (hgt - 1600) + 0.8 * np.cos((lon + 105.0) * 4) - 0.7 * (lat - 39.9)
td = 275.0 - 1.5 * (lat - 39.9) + 0.6 * np.sin(lon * 5)
psfc = 101325 * np.exp(-hgt / 8420)
es = 611.2 * np.exp(17.67 * (td - 273.15) / (td - 29.65))
q2 = 0.622 * es / (psfc - es)
u_earth = 2.2 - 1.5 * (lon + 104.9) + 0.5 * np.sin(lat * 7)
v_earth = -0.8 + 2.0 * (lat - 39.9) + 0.3 * np.cos(lon * 6)
storm = np.exp(-(((lat - 39.75) / 0.12) ** 2 + ((lon + 104.8) / 0.18) ** 2))
rainnc = 28.0 * storm + 0.4 * np.clip(np.sin(lon * 11) * np.cos(lat * 13), 0, None)
rainc = 6.0 * storm

ds = netCDF4.Dataset(out, "w", format="NETCDF4")
ds.createDimension("Time", None)
ds.createDimension("DateStrLen", 19)
ds.createDimension("west_east", nx)
ds.createDimension("south_north", ny)
ds.createDimension("bottom_top", nz)
ds.TITLE = " OUTPUT FROM WRF V4.5.2 MODEL"
ds.SIMULATION_START_DATE = "2024-05-01_00:00:00"
ds.START_DATE = "2024-05-01_00:00:00"
ds.MAP_PROJ = np.int32(1)
ds.TRUELAT1 = np.float32(30.0)
ds.TRUELAT2 = np.float32(60.0)
ds.STAND_LON = np.float32(lon0)
ds.DX = np.float32(dx)
ds.DY = np.float32(dx)
ds.BUCKET_MM = np.float32(100.0)
kw = {"zlib": True, "complevel": 4, "shuffle": True}
times = ds.createVariable("Times", "S1", ("Time", "DateStrLen"), **kw)
times[0, :] = netCDF4.stringtochar(np.array(["2024-05-01_06:00:00"], dtype="S19"))[0]
xtime = ds.createVariable("XTIME", "f4", ("Time",), **kw)
xtime.units = "minutes since 2024-05-01 00:00:00"
xtime[0] = 360.0
# Name, values, units and the decimal digits kept (so the file stays small).
fields = [("XLAT", lat, "degree_north", 5), ("XLONG", lon, "degree_east", 5), ("HGT", hgt, "m", 1),
          ("T2", t2, "K", 2), ("Q2", q2, "kg kg-1", 6), ("PSFC", psfc, "Pa", 0),
          # stored grid-relative, as WRF writes them
          ("U10", u_earth * np.cos(alpha) + v_earth * np.sin(alpha), "m s-1", 2),
          ("V10", -u_earth * np.sin(alpha) + v_earth * np.cos(alpha), "m s-1", 2),
          ("COSALPHA", np.cos(alpha), "", 6), ("SINALPHA", np.sin(alpha), "", 6),
          ("RAINNC", rainnc, "mm", 2), ("RAINC", rainc, "mm", 2),
          ("I_RAINNC", np.zeros((ny, nx)), "", 0), ("I_RAINC", np.zeros((ny, nx)), "", 0)]
for name, values, units, digits in fields:
    v = ds.createVariable(name, "f4", ("Time", "south_north", "west_east"), **kw)
    if units:
        v.units = units
    v[0] = np.round(values, digits).astype(np.float32)
refl = ds.createVariable("REFL_10CM", "f4", ("Time", "bottom_top", "south_north", "west_east"),
                         fill_value=np.float32(-999.0), **kw)
refl.units = "dBZ"
for k in range(nz):
    level = 52.0 * storm * np.exp(-((k - 3) / 3.0) ** 2) - 8.0 - 1.5 * k
    refl[0, k] = np.where(level < -20, -999.0, np.round(level, 1)).astype(np.float32)
ds.close()
