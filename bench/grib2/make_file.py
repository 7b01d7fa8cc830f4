#!/usr/bin/python3
"""A 1799 x 1059 Lambert file (the HRRR CONUS grid) of COUNT fields in one
packing: make_file.py OUT PACKING COUNT"""
import sys

import eccodes as ec
import numpy as np

out, packing, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
nx, ny = 1799, 1059
h = ec.codes_grib_new_from_samples('GRIB2')
ec.codes_set(h, 'gridDefinitionTemplateNumber', 30)
for k, v in [('shapeOfTheEarth', 6), ('Nx', nx), ('Ny', ny), ('numberOfDataPoints', nx * ny),
             ('latitudeOfFirstGridPointInDegrees', 21.138123),
             ('longitudeOfFirstGridPointInDegrees', 237.280472), ('LaDInDegrees', 38.5),
             ('LoVInDegrees', 262.5), ('DxInMetres', 3000.0), ('DyInMetres', 3000.0),
             ('Latin1InDegrees', 38.5), ('Latin2InDegrees', 38.5), ('scanningMode', 64),
             ('bitsPerValue', 16), ('decimalScaleFactor', 1)]:
    ec.codes_set(h, k, v)
y, x = np.mgrid[0:ny, 0:nx].astype(float)
rng = np.random.default_rng(1)
with open(out, 'wb') as f:
    for i in range(count):
        field = (250 + 30 * np.sin(x / (90 + i)) * np.cos(y / (70 + 2 * i))
                 + rng.normal(0, 0.5, size=x.shape)).ravel()
        g = ec.codes_clone(h)
        ec.codes_set(g, 'parameterNumber', i % 200)
        ec.codes_set_values(g, field)
        ec.codes_set(g, 'packingType', packing)
        f.write(ec.codes_get_message(g))
        ec.codes_release(g)
