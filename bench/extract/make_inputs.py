#!/usr/bin/python3
"""Inputs of the extract benchmark: a 1799 x 1059 Lambert file on the HRRR
CONUS grid (complex packing with second-order spatial differencing, grid-relative winds,
the eight scoring fields among FIELDS in all), STATIONS stations spread over
the grid and a lattice of CELLS cells inside it.
    make_inputs.py DIR FIELDS STATIONS CELLS
Writes DIR/hrrr.grib2, DIR/stations.json and DIR/grid.json."""
import json
import math
import sys

import eccodes as ec
import numpy as np

import order2

out, count, n_stations, n_cells = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
nx, ny = 1799, 1059
h = ec.codes_grib_new_from_samples('GRIB2')
ec.codes_set(h, 'gridDefinitionTemplateNumber', 30)
for k, v in [('shapeOfTheEarth', 6), ('Nx', nx), ('Ny', ny), ('numberOfDataPoints', nx * ny),
             ('latitudeOfFirstGridPointInDegrees', 21.138123),
             ('longitudeOfFirstGridPointInDegrees', 237.280472), ('LaDInDegrees', 38.5),
             ('LoVInDegrees', 262.5), ('DxInMetres', 3000.0), ('DyInMetres', 3000.0),
             ('Latin1InDegrees', 38.5), ('Latin2InDegrees', 38.5), ('scanningMode', 64),
             ('resolutionAndComponentFlags', 0x08), ('dataDate', 20240501), ('dataTime', 0),
             ('indicatorOfUnitOfTimeRange', 1), ('forecastTime', 6)]:
    ec.codes_set(h, k, v)
ec.codes_set_values(h, np.zeros(nx * ny))
lats = ec.codes_get_array(h, 'latitudes')
lons = ec.codes_get_array(h, 'longitudes')
lons = np.where(lons > 180, lons - 360, lons)
rlat, rlon = np.radians(lats), np.radians(lons)
rng = np.random.default_rng(7)
noise = lambda s: rng.normal(0, s, size=lats.shape)

terrain = 200 + 1500 * np.clip(np.sin(rlon * 6) * np.cos(rlat * 5), 0, None) + noise(5)
scoring = [
    # (category, number, surface type, level, values, bits per value)
    (0, 0, 103, 2, 285 + 10 * np.sin(rlat * 4) + 3 * np.cos(rlon * 5) + noise(0.3), 16),
    (0, 6, 103, 2, 275 + 5 * np.cos(rlat * 4) + noise(0.3), 16),
    (2, 2, 103, 10, 5 + 4 * np.sin(rlat * 7) + noise(0.5), 16),
    (2, 3, 103, 10, -3 + 4 * np.cos(rlon * 7) + noise(0.5), 16),
    (3, 0, 1, 0, 101325 - 11 * terrain + noise(20), 18),
    (3, 5, 1, 0, terrain, 16),
    (16, 196, 10, 0, np.clip(-10 + 50 * np.sin(rlat * 30) * np.cos(rlon * 20) + noise(3), -10, 70), 12),
]
fields = [(c, n, s, l, v, d, 0) for c, n, s, l, v, d in scoring]
# Precipitation accumulated over the six hours of the cycle.
fields.append((1, 8, 1, 0, np.clip(3 * np.sin(rlat * 11) * np.cos(rlon * 9) + noise(0.2), 0, None), 14, 8))
# The rest: isobaric temperatures, heights, humidities and winds.
levels = [1000, 925, 850, 700, 500, 300, 250, 200, 150, 100, 975, 950, 900, 800, 750, 650]
k = 0
while len(fields) < count:
    level = levels[k % len(levels)]
    cat, num = [(0, 0), (3, 5), (1, 1)][k // len(levels) % 3]
    values = 250 + 30 * np.sin(rlat * (3 + k % 5)) * np.cos(rlon * (2 + k % 7)) + noise(0.5)
    fields.append((cat, num, 100, level * 100, values, 16, 0))
    k += 1

with open(out + '/hrrr.grib2', 'wb') as f:
    for cat, num, surface, level, values, bits, template in fields:
        g = ec.codes_clone(h)
        ec.codes_set(g, 'productDefinitionTemplateNumber', template)
        ec.codes_set(g, 'parameterCategory', cat)
        ec.codes_set(g, 'parameterNumber', num)
        ec.codes_set(g, 'typeOfFirstFixedSurface', surface)
        ec.codes_set(g, 'scaleFactorOfFirstFixedSurface', 0)
        ec.codes_set(g, 'scaledValueOfFirstFixedSurface', level)
        if template == 8:
            ec.codes_set(g, 'typeOfStatisticalProcessing', 1)
            ec.codes_set(g, 'forecastTime', 0)
            ec.codes_set(g, 'indicatorOfUnitForTimeRange', 1)
            ec.codes_set(g, 'lengthOfTimeRange', 6)
        ec.codes_set(g, 'bitsPerValue', bits)
        ec.codes_set_values(g, values)
        message = order2.replace_data(ec.codes_get_message(g), values, bits)
        check = ec.codes_new_from_message(message)
        assert ec.codes_get(check, 'orderOfSpatialDifferencing') == 2
        step = 2.0 ** ec.codes_get(check, 'binaryScaleFactor')
        assert np.abs(ec.codes_get_values(check) - values).max() <= step, 'order-2 packing disagrees with ecCodes'
        ec.codes_release(check)
        f.write(message)
        ec.codes_release(g)

# Stations over the interior of the grid, heights near the model terrain so
# most keep their adjusted values.
pick = rng.choice(nx * ny, size=n_stations, replace=False)
jitter = rng.uniform(-0.01, 0.01, size=(n_stations, 2))
stations = [{'station_id': 'S%06d' % i, 'lat': round(float(lats[p] + jitter[i, 0]), 5),
             'lon': round(float(lons[p] + jitter[i, 1]), 5),
             'elevation_m': round(float(terrain[p] + rng.normal(0, 100)), 1)}
            for i, p in enumerate(pick)]
with open(out + '/stations.json', 'w') as f:
    json.dump(stations, f)

# A regular lattice over the middle of the domain.
side = int(math.isqrt(n_cells))
grid = {'south': 28.0, 'west': -118.0, 'dlat': 18.0 / side, 'dlon': 40.0 / side, 'nx': side, 'ny': n_cells // side,
        'dx_m': 1000.0}
with open(out + '/grid.json', 'w') as f:
    json.dump(grid, f)
