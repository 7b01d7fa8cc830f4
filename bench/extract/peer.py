#!/usr/bin/python3
"""The pipeline a user would write today: python3-eccodes decodes the
scoring fields, scipy's cKDTree finds the nearest node of every station and
lattice cell, numpy solves the bilinear weights in the cells around it,
then the stations go to JSON and the lattice fields to .npy files.
    peer.py GRIB STATIONS GRID OUTDIR"""
import json
import math
import sys
import time

import eccodes as ec
import numpy as np
from scipy.spatial import cKDTree

grib, stations_path, grid_path, out = sys.argv[1:5]
clock = {'start': time.perf_counter()}

WANTED = {  # (discipline, category, number, surface type, level) -> name
    (0, 0, 0, 103, 2): 'temperature_2m_raw', (0, 0, 6, 103, 2): 'dewpoint_2m',
    (0, 2, 2, 103, 10): 'u_wind_10m', (0, 2, 3, 103, 10): 'v_wind_10m',
    (0, 3, 0, 1, 0): 'pressure_surface_raw', (0, 3, 5, 1, 0): 'terrain_m',
    (0, 1, 8, 1, 0): 'precipitation', (0, 16, 196, 10, 0): 'reflectivity',
}
fields, lats, lons, grid = {}, None, None, {}
with open(grib, 'rb') as f:
    while True:
        h = ec.codes_grib_new_from_file(f)
        if h is None:
            break
        key = tuple(ec.codes_get_long(h, k) for k in (
            'discipline', 'parameterCategory', 'parameterNumber', 'typeOfFirstFixedSurface', 'level'))
        if key in WANTED and WANTED[key] not in fields:
            v = ec.codes_get_values(h)
            if ec.codes_get_long(h, 'bitmapPresent'):
                v = np.where(v == ec.codes_get_double(h, 'missingValue'), np.nan, v)
            fields[WANTED[key]] = v
            if lats is None:
                lats = ec.codes_get_array(h, 'latitudes')
                lons = ec.codes_get_array(h, 'longitudes')
                lons = np.where(lons > 180, lons - 360, lons)
                grid = {k: ec.codes_get_double(h, k) for k in ('LoVInDegrees', 'Latin1InDegrees')}
                grid.update(nx=ec.codes_get_long(h, 'Nx'), ny=ec.codes_get_long(h, 'Ny'))
        ec.codes_release(h)
clock['decode'] = time.perf_counter()

# Grid-relative winds turned to earth directions on the Lambert cone.
n = math.sin(math.radians(grid['Latin1InDegrees']))
lov = grid['LoVInDegrees'] - 360 if grid['LoVInDegrees'] > 180 else grid['LoVInDegrees']
a = n * np.radians(lons - lov)
u, v = fields['u_wind_10m'], fields['v_wind_10m']
fields['u_wind_10m'], fields['v_wind_10m'] = np.cos(a) * u + np.sin(a) * v, -np.sin(a) * u + np.cos(a) * v
fields['reflectivity'] = 10.0 ** (fields['reflectivity'] / 10.0)


def unit(lat, lon):
    rlat, rlon = np.radians(lat), np.radians(lon)
    return np.column_stack([np.cos(rlat) * np.cos(rlon), np.cos(rlat) * np.sin(rlon), np.sin(rlat)])


tree = cKDTree(unit(lats, lons))
clock['tree'] = time.perf_counter()

stations = json.load(open(stations_path))
spec = json.load(open(grid_path))
s_lat = np.array([s['lat'] for s in stations])
s_lon = np.array([s['lon'] for s in stations])
j, i = np.mgrid[0:spec['ny'], 0:spec['nx']]
g_lat = (spec['south'] + j * spec['dlat']).ravel()
g_lon = (spec['west'] + i * spec['dlon']).ravel()
nx, ny = grid['nx'], grid['ny']


def locate(lat, lon):
    """Lower-left corner and (s, t) of the cell holding each point; -1 when none."""
    _, nearest = tree.query(unit(lat, lon), k=1, workers=1)
    row, col = nearest // nx, nearest % nx
    corner = np.full(lat.size, -1, dtype=np.int64)
    s_out, t_out = np.zeros(lat.size), np.zeros(lat.size)
    for dr in (-1, 0):
        for dc in (-1, 0):
            r = np.clip(row + dr, 0, ny - 2)
            c = np.clip(col + dc, 0, nx - 2)
            k = r * nx + c
            ks = (k, k + 1, k + nx, k + nx + 1)
            x = [lons[q] - lon for q in ks]
            y = [lats[q] - lat for q in ks]
            s = np.full(lat.size, 0.5)
            t = np.full(lat.size, 0.5)
            for _ in range(8):
                xs = (1 - t) * (x[1] - x[0]) + t * (x[3] - x[2])
                xt = (1 - s) * (x[2] - x[0]) + s * (x[3] - x[1])
                ys = (1 - t) * (y[1] - y[0]) + t * (y[3] - y[2])
                yt = (1 - s) * (y[2] - y[0]) + s * (y[3] - y[1])
                det = xs * yt - ys * xt
                X = (1 - s) * (1 - t) * x[0] + s * (1 - t) * x[1] + (1 - s) * t * x[2] + s * t * x[3]
                Y = (1 - s) * (1 - t) * y[0] + s * (1 - t) * y[1] + (1 - s) * t * y[2] + s * t * y[3]
                s = s - (yt * X - xt * Y) / det
                t = t - (xs * Y - ys * X) / det
            tol = 1e-7
            inside = (s >= -tol) & (s <= 1 + tol) & (t >= -tol) & (t <= 1 + tol) & (corner < 0)
            corner[inside] = k[inside]
            s_out[inside], t_out[inside] = np.clip(s[inside], 0, 1), np.clip(t[inside], 0, 1)
    return corner, s_out, t_out


def sample(values, corner, s, t):
    k = np.where(corner < 0, 0, corner)
    out = ((1 - s) * (1 - t) * values[k] + s * (1 - t) * values[k + 1] + (1 - s) * t * values[k + nx]
           + s * t * values[k + nx + 1])
    return np.where(corner < 0, np.nan, out)


sc, ss, st = locate(s_lat, s_lon)
gc, gs, gt = locate(g_lat, g_lon)
clock['locate'] = time.perf_counter()

at = {name: sample(values, sc, ss, st) for name, values in fields.items()}
at['reflectivity'] = 10 * np.log10(at['reflectivity'])
elevation = np.array([s['elevation_m'] for s in stations])
dz = elevation - at['terrain_m']
ok = np.abs(dz) <= 500
t_raw = at['temperature_2m_raw']
at['temperature_2m'] = np.where(ok, t_raw - 0.0065 * dz, np.nan)
at['pressure_surface'] = np.where(ok, at['pressure_surface_raw'] * np.exp(dz * -9.80665 / ((t_raw - 0.00325 * dz) * 287.05)),
                                  np.nan)
at['wind_speed_10m'] = np.hypot(at['u_wind_10m'], at['v_wind_10m'])
points = []
for q, s in enumerate(stations):
    if sc[q] < 0:
        continue
    values = {name: float(col[q]) for name, col in at.items() if name != 'terrain_m' and np.isfinite(col[q])}
    points.append({'station_id': s['station_id'], 'values': values, 'terrain_m': float(at['terrain_m'][q])})
with open(out + '/points.json', 'w') as f:
    json.dump(points, f)
for name in ('precipitation', 'reflectivity'):
    lattice = sample(fields[name], gc, gs, gt)
    if name == 'reflectivity':
        lattice = 10 * np.log10(lattice)
    np.save(out + '/' + name + '.npy', lattice)
clock['write'] = time.perf_counter()
steps = list(clock)
print(' '.join('%s=%.2f' % (b, clock[b] - clock[a]) for a, b in zip(steps, steps[1:])), file=sys.stderr)
