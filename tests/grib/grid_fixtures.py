#!/usr/bin/python3
"""Grid fixtures made by ecCodes: grid_fixtures.py OUTDIR

For every case writes
  NAME.grib2   one message, simple-packed in 16 bits, values 0..N-1 (so the
               stored order can be read back from Section 7 without an
               unpacker)
  NAME.expect  little-endian u64 N, then N latitudes and N longitudes
               (float64) in stored order; NaN where ecCodes' geometry is
               not the one compared (Gaussian latitudes, reduced rows)
  NAME.keys    "field value" lines of GridDefinition fields from ecCodes

ecCodes' Lambert, polar stereographic and Mercator iterators take the first
grid point as the south-west corner whatever the scanning mode. For the
other modes the file is given the corner that such a scan starts from, taken
from ecCodes' own +i +j lattice, and the expected points are that lattice
read in the scan's order.
"""
import math
import os
import struct
import sys

import eccodes as ec
import numpy as np

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)


def new(sample, template=None, keys=(), scan=None):
    h = ec.codes_grib_new_from_samples(sample)
    if template is not None:
        ec.codes_set(h, 'gridDefinitionTemplateNumber', template)
    for k, v in keys:
        ec.codes_set(h, k, v)
    if scan is not None:
        ec.codes_set(h, 'scanningMode', scan)
    dims = dict(keys)
    if 'Ni' in dims or 'Nx' in dims:
        n = dims.get('Ni', dims.get('Nx')) * dims.get('Nj', dims.get('Ny'))
        if ec.codes_get(h, 'numberOfDataPoints') != n:
            ec.codes_set(h, 'numberOfDataPoints', n)
    n = ec.codes_get(h, 'numberOfDataPoints')
    ec.codes_set(h, 'packingType', 'grid_simple')
    ec.codes_set(h, 'bitsPerValue', 16)
    ec.codes_set_values(h, np.arange(n, dtype=float))
    return h


def stored_ids(h):
    n = ec.codes_get(h, 'numberOfDataPoints')
    m = ec.codes_get_message(h)
    assert m[-4:] == b'7777'
    packed = np.frombuffer(m[-4 - 2 * n:-4], dtype='>u2').astype(float)
    r = ec.codes_get(h, 'referenceValue')
    e = ec.codes_get(h, 'binaryScaleFactor')
    d = ec.codes_get(h, 'decimalScaleFactor')
    return np.rint((packed * 2.0 ** e + r) / 10.0 ** d).astype(np.int64)


def ec_pairs(h):
    """ecCodes' coordinates by value id, from its geoiterator as grib_get_data
    prints them (the iterator, not the values array, follows boustrophedon
    rows)."""
    points = ec.codes_grib_get_data(h)
    lat = np.full(len(points), np.nan)
    lon = np.full(len(points), np.nan)
    for p in points:
        i = int(round(p['value']))
        lat[i], lon[i] = p['lat'], p['lon']
    return lat, lon


GRID_KEYS = [
    ('template_number', 'gridDefinitionTemplateNumber'), ('points', 'numberOfDataPoints'),
    ('earth_shape', 'shapeOfTheEarth'), ('scanning_mode', 'scanningMode'),
]
PER_TEMPLATE = {
    0: [('nx', 'Ni'), ('ny', 'Nj'), ('first_latitude', 'latitudeOfFirstGridPointInDegrees'),
        ('first_longitude', 'longitudeOfFirstGridPointInDegrees'),
        ('last_latitude', 'latitudeOfLastGridPointInDegrees'),
        ('last_longitude', 'longitudeOfLastGridPointInDegrees'),
        ('dx', 'iDirectionIncrementInDegrees'), ('dy', 'jDirectionIncrementInDegrees'),
        ('resolution_flags', 'resolutionAndComponentFlags')],
    10: [('nx', 'Ni'), ('ny', 'Nj'), ('first_latitude', 'latitudeOfFirstGridPointInDegrees'),
         ('first_longitude', 'longitudeOfFirstGridPointInDegrees'),
         ('last_latitude', 'latitudeOfLastGridPointInDegrees'),
         ('last_longitude', 'longitudeOfLastGridPointInDegrees'), ('lad', 'LaDInDegrees'),
         ('dx', 'DiInMetres'), ('dy', 'DjInMetres')],
    20: [('nx', 'Nx'), ('ny', 'Ny'), ('first_latitude', 'latitudeOfFirstGridPointInDegrees'),
         ('first_longitude', 'longitudeOfFirstGridPointInDegrees'), ('lad', 'LaDInDegrees'),
         ('orientation_longitude', 'orientationOfTheGridInDegrees'), ('dx', 'DxInMetres'),
         ('dy', 'DyInMetres'), ('projection_centre', 'projectionCentreFlag')],
    30: [('nx', 'Nx'), ('ny', 'Ny'), ('first_latitude', 'latitudeOfFirstGridPointInDegrees'),
         ('first_longitude', 'longitudeOfFirstGridPointInDegrees'), ('lad', 'LaDInDegrees'),
         ('orientation_longitude', 'LoVInDegrees'), ('dx', 'DxInMetres'), ('dy', 'DyInMetres'),
         ('latin1', 'Latin1InDegrees'), ('latin2', 'Latin2InDegrees'),
         ('south_pole_latitude', 'latitudeOfSouthernPoleInDegrees'),
         ('south_pole_longitude', 'longitudeOfSouthernPoleInDegrees'),
         ('projection_centre', 'projectionCentreFlag'),
         ('resolution_flags', 'resolutionAndComponentFlags')],
    40: [('first_latitude', 'latitudeOfFirstGridPointInDegrees'),
         ('first_longitude', 'longitudeOfFirstGridPointInDegrees'),
         ('last_latitude', 'latitudeOfLastGridPointInDegrees'),
         ('last_longitude', 'longitudeOfLastGridPointInDegrees'), ('ny', 'Nj'),
         ('parallels', 'N')],
    90: [('nx', 'Nx'), ('ny', 'Ny'),
         ('sub_satellite_latitude', 'latitudeOfSubSatellitePointInDegrees'),
         ('sub_satellite_longitude', 'longitudeOfSubSatellitePointInDegrees'),
         ('dx', 'dx'), ('dy', 'dy'), ('xp', 'XpInGridLengths'), ('yp', 'YpInGridLengths')],
}
PER_TEMPLATE[1] = PER_TEMPLATE[0] + [
    ('south_pole_latitude', 'latitudeOfSouthernPoleInDegrees'),
    ('south_pole_longitude', 'longitudeOfSouthernPoleInDegrees'),
    ('rotation_angle', 'angleOfRotationInDegrees')]


def write(name, h, lat, lon):
    with open(os.path.join(OUT, name + '.grib2'), 'wb') as f:
        f.write(ec.codes_get_message(h))
    with open(os.path.join(OUT, name + '.expect'), 'wb') as f:
        f.write(struct.pack('<Q', len(lat)))
        f.write(np.asarray(lat, dtype='<f8').tobytes())
        f.write(np.asarray(lon, dtype='<f8').tobytes())
    t = ec.codes_get(h, 'gridDefinitionTemplateNumber')
    with open(os.path.join(OUT, name + '.keys'), 'w') as f:
        for field, key in GRID_KEYS + PER_TEMPLATE[t]:
            f.write('%s %r\n' % (field, ec.codes_get(h, key)))


def direct(name, h, mask_lat=None):
    """ecCodes pairs every value with its point: compare all of them."""
    ids = stored_ids(h)
    lat, lon = ec_pairs(h)
    lat, lon = lat[ids], lon[ids]
    if mask_lat is not None:
        lat = np.where(mask_lat, lat, np.nan)
    write(name, h, lat, lon)


def from_corner(name, sample, template, keys, nx, ny, scan, first_keys):
    """A scan other than +i +j, against ecCodes' +i +j lattice."""
    base = new(sample, template, keys, 64)
    lat = ec.codes_get_array(base, 'latitudes').reshape(ny, nx)
    lon = ec.codes_get_array(base, 'longitudes').reshape(ny, nx)
    rows = range(ny) if scan & 0x40 else range(ny - 1, -1, -1)
    cols = list(range(nx - 1, -1, -1)) if scan & 0x80 else list(range(nx))
    r0, c0 = rows[0], cols[0]
    moved = [(k, v) for k, v in keys if k not in first_keys]
    moved += [(first_keys[0], float(lat[r0, c0])), (first_keys[1], float(lon[r0, c0]))]
    h = new(sample, template, moved, scan)
    exp_lat, exp_lon = [], []
    for r in rows:
        for c in cols:
            exp_lat.append(lat[r, c])
            exp_lon.append(lon[r, c])
    ids = stored_ids(h)
    assert list(ids) == list(range(nx * ny))
    write(name, h, exp_lat, exp_lon)


FIRST = ('latitudeOfFirstGridPointInDegrees', 'longitudeOfFirstGridPointInDegrees')

# Regular latitude/longitude in the scans ecCodes pairs itself.
ll = [('Ni', 7), ('Nj', 5), ('latitudeOfFirstGridPointInDegrees', 52.0),
      ('longitudeOfFirstGridPointInDegrees', 350.0), ('latitudeOfLastGridPointInDegrees', 48.0),
      ('longitudeOfLastGridPointInDegrees', 2.0), ('iDirectionIncrementInDegrees', 2.0),
      ('jDirectionIncrementInDegrees', 1.0)]
direct('ll_scan00', new('regular_ll_sfc_grib2', None, ll, 0))
direct('ll_scan20', new('regular_ll_sfc_grib2', None, ll, 0x20))
ll_up = [(k, 48.0 if k.startswith('latitudeOfFirst') else 52.0 if k.startswith('latitudeOfLast') else v)
         for k, v in ll]
direct('ll_scan40', new('regular_ll_sfc_grib2', None, ll_up, 0x40))
ll_west = [(k, 2.0 if k.startswith('longitudeOfFirst') else 350.0 if k.startswith('longitudeOfLast') else v)
           for k, v in ll]
direct('ll_scan80', new('regular_ll_sfc_grib2', None, ll_west, 0x80))

# Rotated latitude/longitude.
rot = [('Ni', 6), ('Nj', 4), ('latitudeOfFirstGridPointInDegrees', 10.0),
       ('longitudeOfFirstGridPointInDegrees', 340.0), ('latitudeOfLastGridPointInDegrees', -5.0),
       ('longitudeOfLastGridPointInDegrees', 5.0), ('iDirectionIncrementInDegrees', 5.0),
       ('jDirectionIncrementInDegrees', 5.0), ('latitudeOfSouthernPoleInDegrees', -40.0),
       ('longitudeOfSouthernPoleInDegrees', 10.0), ('angleOfRotationInDegrees', 0.0)]
direct('rotated', new('rotated_ll_sfc_grib2', None, rot, 0))

# Mercator. ecCodes steps both axes by Di, so the fixture keeps Dj = Di.
merc = [('shapeOfTheEarth', 6), ('Ni', 6), ('Nj', 5), ('LaDInDegrees', 20.0),
        ('latitudeOfFirstGridPointInDegrees', 10.0), ('longitudeOfFirstGridPointInDegrees', 250.0),
        ('latitudeOfLastGridPointInDegrees', 21.0), ('longitudeOfLastGridPointInDegrees', 263.0),
        ('DiInMetres', 250000.0), ('DjInMetres', 250000.0)]
direct('mercator_scan40', new('GRIB2', 10, merc, 0x40))
from_corner('mercator_scan00', 'GRIB2', 10, merc, 6, 5, 0x00, FIRST)

# Polar stereographic, north over the pole and south.
ps = [('shapeOfTheEarth', 6), ('Nx', 9), ('Ny', 7), ('latitudeOfFirstGridPointInDegrees', 55.0),
      ('longitudeOfFirstGridPointInDegrees', 200.0), ('LaDInDegrees', 60.0),
      ('orientationOfTheGridInDegrees', 249.0), ('DxInMetres', 900000.0),
      ('DyInMetres', 900000.0)]
direct('polar_scan40', new('polar_stereographic_sfc_grib2', None, ps, 0x40))
from_corner('polar_scan00', 'polar_stereographic_sfc_grib2', None, ps, 9, 7, 0x00, FIRST)
from_corner('polar_scan80', 'polar_stereographic_sfc_grib2', None, ps, 9, 7, 0x80, FIRST)
south = [(k, -55.0 if k == FIRST[0] else -60.0 if k == 'LaDInDegrees' else v) for k, v in ps]
direct('polar_south', new('polar_stereographic_sfc_grib2', None,
                          south + [('projectionCentreFlag', 128)], 0x40))

# Lambert conformal: tangent and secant cones, a grid across 180 degrees.
lam = [('shapeOfTheEarth', 6), ('Nx', 8), ('Ny', 6), ('latitudeOfFirstGridPointInDegrees', 21.138123),
       ('longitudeOfFirstGridPointInDegrees', 237.280472), ('LaDInDegrees', 38.5),
       ('LoVInDegrees', 262.5), ('DxInMetres', 400000.0), ('DyInMetres', 350000.0),
       ('Latin1InDegrees', 38.5), ('Latin2InDegrees', 38.5)]
direct('lambert_scan40', new('GRIB2', 30, lam, 0x40))
direct('lambert_scan50', new('GRIB2', 30, lam, 0x50))
from_corner('lambert_scan00', 'GRIB2', 30, lam, 8, 6, 0x00, FIRST)
from_corner('lambert_scanC0', 'GRIB2', 30, lam, 8, 6, 0xC0, FIRST)
secant = [(k, 25.0 if k == 'Latin1InDegrees' else 45.0 if k == 'Latin2InDegrees' else v)
          for k, v in lam]
direct('lambert_secant', new('GRIB2', 30, secant, 0x40))
dateline = [(k, 40.0 if k == FIRST[0] else 160.0 if k == FIRST[1] else 180.0 if k == 'LoVInDegrees'
             else v) for k, v in lam]
direct('lambert_dateline', new('GRIB2', 30, dateline, 0x40))
# Grids large enough to be placed on worker threads, boustrophedon and
# column by column.
big = [(k, 160 if k == 'Nx' else 120 if k == 'Ny' else 30000.0 if k in ('DxInMetres', 'DyInMetres') else v)
       for k, v in lam]
direct('lambert_big_scan50', new('GRIB2', 30, big, 0x50))
ll_big = [('Ni', 130), ('Nj', 140), ('latitudeOfFirstGridPointInDegrees', 52.0),
          ('longitudeOfFirstGridPointInDegrees', 350.0), ('latitudeOfLastGridPointInDegrees', 17.25),
          ('longitudeOfLastGridPointInDegrees', 22.25), ('iDirectionIncrementInDegrees', 0.25),
          ('jDirectionIncrementInDegrees', 0.25)]
direct('ll_big_scan20', new('regular_ll_sfc_grib2', None, ll_big, 0x20))

# Gaussian: rows are spaced evenly here, so only longitudes and the first
# and last rows' latitudes are compared.
h = new('regular_gg_sfc_grib2')
ny, nx = ec.codes_get(h, 'Nj'), ec.codes_get(h, 'Ni')
row = np.repeat(np.arange(ny), nx)
direct('gaussian', h, mask_lat=(row == 0) | (row == ny - 1))

# Space view: ecCodes scales the view angles by the earth's apparent
# diameter, this decoder by one radian per dx grid lengths, so only the
# Section 3 fields are compared; the placement has its own tests.
sv = [('shapeOfTheEarth', 6), ('Nx', 11), ('Ny', 9), ('longitudeOfSubSatellitePointInDegrees', 0.0),
      ('dx', 3600), ('dy', 3600), ('XpInGridLengths', 5.5), ('YpInGridLengths', 4.0),
      ('Nr', 6610700)]
h = new('GRIB2', 90, sv, 0)
n = ec.codes_get(h, 'numberOfDataPoints')
write('space_view', h, np.full(n, np.nan), np.full(n, np.nan))
