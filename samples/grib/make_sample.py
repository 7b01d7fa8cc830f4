#!/usr/bin/python3
"""Writes the demo's two HRRR-like GRIB2 files with ecCodes: a small Lambert
grid (3 km) over Denver, the scoring fields valid 2024-05-01T06:00:00Z.
    make_sample.py DIR
DIR/forecast.grib2 is the 2024-05-01T00Z cycle at +6 h (precipitation over
0-6 h); DIR/baseline.grib2 the older 2024-04-30T18Z cycle at +12 h
(precipitation over 6-12 h). Winds are grid-relative, as HRRR writes them.
Complex packing with second-order spatial differencing (template 5.3), as
in the NCEP files, written by the benchmark's encoder and checked against
ecCodes' decode."""
import math
import os
import sys

import eccodes as ec
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'bench', 'extract'))
import order2  # noqa: E402

NX, NY = 44, 56


def base_handle():
    h = ec.codes_grib_new_from_samples('GRIB2')
    for key, value in [('centre', 7), ('gridDefinitionTemplateNumber', 30), ('Nx', NX), ('Ny', NY),
                       ('latitudeOfFirstGridPointInDegrees', 39.25),
                       ('longitudeOfFirstGridPointInDegrees', 360 - 105.75),
                       ('LaDInDegrees', 38.5), ('LoVInDegrees', 262.5), ('Latin1InDegrees', 38.5),
                       ('Latin2InDegrees', 38.5), ('DxInMetres', 3000), ('DyInMetres', 3000),
                       ('shapeOfTheEarth', 6), ('scanningMode', 0x40), ('resolutionAndComponentFlags', 0x08)]:
        ec.codes_set(h, key, value)
    ec.codes_set_values(h, np.zeros(NX * NY))
    return h


def write(path, h, cycle_date, cycle_hour, hour, precipitation_start, scale):
    lats = ec.codes_get_array(h, 'latitudes')
    lons = ec.codes_get_array(h, 'longitudes') - 360
    # Foothills to the west, plains to the east; a cool night under light
    # south-easterly drainage winds.
    terrain = 1600 + 350 * np.clip(-(lons + 105.05), 0, None) ** 1.2 * 2.4 - 60 * (lons + 104.6)
    t2 = 288.6 - 0.0062 * (terrain - 1650) + scale * np.sin(3 * lats) + 0.4 * np.cos(5 * lons)
    td = 275.4 + scale * 0.5 * np.cos(4 * lats) - 0.002 * (terrain - 1650)
    ue, ve = 2.3 + scale * 0.3 * np.sin(6 * lons), -1.2 + 0.4 * np.cos(5 * lats)
    n = math.sin(math.radians(38.5))
    a = n * np.radians(lons - (262.5 - 360))
    u, v = np.cos(a) * ue - np.sin(a) * ve, np.sin(a) * ue + np.cos(a) * ve
    ps = 83300 - 9.5 * (terrain - 1650) + 40 * scale * np.sin(2 * lons)
    storm = np.exp(-(((lats - 39.72) / 0.12) ** 2 + ((lons + 105.02) / 0.18) ** 2))
    precipitation = np.round(np.clip(4.5 * storm * scale - 0.2, 0, None), 2)
    reflectivity = np.clip(-5 + 48 * storm * scale, -10, 60)
    fields = [  # category, number, surface type, level, values, template
        (0, 0, 103, 2, t2, 0), (0, 6, 103, 2, td, 0), (2, 2, 103, 10, u, 0), (2, 3, 103, 10, v, 0),
        (3, 0, 1, 0, ps, 0), (3, 5, 1, 0, terrain, 0), (1, 8, 1, 0, precipitation, 8),
        (16, 196, 10, 0, reflectivity, 0)]
    with open(path, 'wb') as f:
        for cat, num, surface, level, values, template in fields:
            g = ec.codes_clone(h)
            ec.codes_set(g, 'productDefinitionTemplateNumber', template)
            ec.codes_set(g, 'parameterCategory', cat)
            ec.codes_set(g, 'parameterNumber', num)
            ec.codes_set(g, 'typeOfFirstFixedSurface', surface)
            ec.codes_set(g, 'scaleFactorOfFirstFixedSurface', 0)
            ec.codes_set(g, 'scaledValueOfFirstFixedSurface', level)
            ec.codes_set(g, 'dataDate', cycle_date)
            ec.codes_set(g, 'dataTime', cycle_hour * 100)
            ec.codes_set(g, 'indicatorOfUnitOfTimeRange', 1)
            if template == 8:
                ec.codes_set(g, 'typeOfStatisticalProcessing', 1)
                ec.codes_set(g, 'forecastTime', precipitation_start)
                ec.codes_set(g, 'indicatorOfUnitForTimeRange', 1)
                ec.codes_set(g, 'lengthOfTimeRange', hour - precipitation_start)
            else:
                ec.codes_set(g, 'forecastTime', hour)
            ec.codes_set(g, 'bitsPerValue', 16)
            ec.codes_set_values(g, values)
            message = order2.replace_data(ec.codes_get_message(g), values, 16)
            check = ec.codes_new_from_message(message)
            step = 2.0 ** ec.codes_get(check, 'binaryScaleFactor')
            assert np.abs(ec.codes_get_values(check) - values).max() <= step, 'packing disagrees with ecCodes'
            ec.codes_release(check)
            f.write(message)
            ec.codes_release(g)


out = sys.argv[1]
h = base_handle()
write(out + '/forecast.grib2', h, 20240501, 0, 6, 0, 1.0)
write(out + '/baseline.grib2', h, 20240430, 18, 12, 6, 0.7)
