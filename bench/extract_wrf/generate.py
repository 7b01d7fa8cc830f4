"""Writes the inputs of the WRF extract benchmark: a 1799 x 1059 WRF-like
NetCDF-4 file (deflate 4 + shuffle) with a 50-level REFL_10CM and the 2-D
fields of the frame, 100,000 stations inside its domain and the request of
a 2000 x 2000 lattice.

usage: generate.py WORK_DIR [FORMAT]   (FORMAT: NETCDF4 or NETCDF3_64BIT_DATA)
"""
import json
import sys

import netCDF4
import numpy as np

work = sys.argv[1]
fmt = sys.argv[2] if len(sys.argv) > 2 else "NETCDF4"
nx, ny, nz = 1799, 1059, 50
rng = np.random.default_rng(20240501)

# A Lambert conformal grid of 3 km cells over the contiguous United States.
r_earth, dx = 6370000.0, 3000.0
lat1, lat2, lat0, lon0 = np.radians(30.0), np.radians(60.0), np.radians(38.5), -97.5
n = np.log(np.cos(lat1) / np.cos(lat2)) / np.log(np.tan(np.pi / 4 + lat2 / 2) / np.tan(np.pi / 4 + lat1 / 2))
f = np.cos(lat1) * np.tan(np.pi / 4 + lat1 / 2) ** n / n
rho0 = r_earth * f / np.tan(np.pi / 4 + lat0 / 2) ** n
x = (np.arange(nx) - (nx - 1) / 2) * dx
y = (np.arange(ny) - (ny - 1) / 2) * dx
X, Y = np.meshgrid(x, y)
rho = np.sign(n) * np.hypot(X, rho0 - Y)
theta = np.arctan2(X, rho0 - Y)
lat = np.degrees(2 * np.arctan((r_earth * f / rho) ** (1 / n)) - np.pi / 2)
lon = lon0 + np.degrees(theta / n)
alpha = np.radians(n * (lon - lon0))
j, i = np.mgrid[0:ny, 0:nx].astype(np.float32)


def smooth(scale, amplitude):
    return amplitude * (np.sin(i / scale + 0.3 * np.cos(j / (1.7 * scale))) * np.cos(j / (1.3 * scale)))


hgt = (1200 + smooth(80, 900) + smooth(11, 150)).clip(0).astype(np.float32)
t2 = (295 - 0.0065 * hgt + smooth(60, 6) + rng.normal(0, 0.3, (ny, nx))).astype(np.float32)
q2 = (0.008 + smooth(45, 0.004) + rng.normal(0, 0.0002, (ny, nx))).clip(1e-5).astype(np.float32)
psfc = (101325 * np.exp(-hgt / 8400) + rng.normal(0, 20, (ny, nx))).astype(np.float32)
u_earth = 5 + smooth(30, 6) + rng.normal(0, 0.5, (ny, nx))
v_earth = -2 + smooth(25, 5) + rng.normal(0, 0.5, (ny, nx))
u10 = (u_earth * np.cos(alpha) + v_earth * np.sin(alpha)).astype(np.float32)
v10 = (-u_earth * np.sin(alpha) + v_earth * np.cos(alpha)).astype(np.float32)
storms = np.maximum(0, smooth(20, 1.0) * smooth(7, 1.0))
rainnc = (40 * storms + rng.exponential(0.2, (ny, nx))).astype(np.float32)
rainc = (10 * storms).astype(np.float32)

ds = netCDF4.Dataset(f"{work}/wrfout.nc", "w", format=fmt)
ds.createDimension("Time", None)
ds.createDimension("DateStrLen", 19)
ds.createDimension("west_east", nx)
ds.createDimension("south_north", ny)
ds.createDimension("bottom_top", nz)
ds.SIMULATION_START_DATE = "2024-05-01_00:00:00"
ds.START_DATE = "2024-05-01_00:00:00"
ds.MAP_PROJ = np.int32(1)
ds.BUCKET_MM = np.float32(100.0)
kw = {"zlib": True, "complevel": 4, "shuffle": True} if fmt.startswith("NETCDF4") else {}
times = ds.createVariable("Times", "S1", ("Time", "DateStrLen"))
times[0, :] = netCDF4.stringtochar(np.array(["2024-05-01_06:00:00"], dtype="S19"))[0]
xtime = ds.createVariable("XTIME", "f4", ("Time",))
xtime.units = "minutes since 2024-05-01 00:00:00"
xtime[0] = 360.0
fields = {"XLAT": lat, "XLONG": lon, "HGT": hgt, "T2": t2, "Q2": q2, "PSFC": psfc, "U10": u10, "V10": v10,
          "COSALPHA": np.cos(alpha), "SINALPHA": np.sin(alpha), "RAINNC": rainnc, "RAINC": rainc,
          "I_RAINNC": (rainnc > 45).astype(np.float32), "I_RAINC": np.zeros((ny, nx), np.float32)}
for name, values in fields.items():
    v = ds.createVariable(name, "f4", ("Time", "south_north", "west_east"), **kw)
    v[0] = values.astype(np.float32)
refl = ds.createVariable("REFL_10CM", "f4", ("Time", "bottom_top", "south_north", "west_east"), fill_value=np.float32(-999.0), **kw)
base = 55 * storms - 10
for k in range(nz):
    level = base * np.exp(-((k - 12) / 14.0) ** 2) + rng.normal(0, 1.5, (ny, nx)) - 0.6 * k
    refl[0, k] = np.where(level < -30, -999.0, level).astype(np.float32)
ds.close()

# Stations and the lattice inside the domain, away from its edges.
inner = (slice(20, ny - 20), slice(20, nx - 20))
south, north = float(lat[inner][0].max()), float(lat[inner][-1].min())
west, east = float(lon[inner][:, 0].max()), float(lon[inner][:, -1].min())
count = 100_000
stations = [{"station_id": "S%06d" % k, "lat": round(float(a), 5), "lon": round(float(o), 5),
             "elevation_m": round(float(e), 1)}
            for k, (a, o, e) in enumerate(zip(rng.uniform(south, north, count), rng.uniform(west, east, count),
                                               rng.uniform(200, 2500, count)))]
json.dump(stations, open(f"{work}/stations.json", "w"))
grid = {"south": south, "west": west, "dlat": (north - south) / 2000, "dlon": (east - west) / 2000,
        "nx": 2000, "ny": 2000, "dx_m": 3000.0}
request = {"method_id": "scoreboard-v1", "action": "extract", "format": "wrf", "input": f"{work}/wrfout.nc",
           "valid_time": "2024-05-01T06:00:00Z", "stations": f"{work}/stations.json", "grid": grid,
           "output": f"{work}/forecast.json"}
json.dump(request, open(f"{work}/request.json", "w"))
