"""Writes a small HRRR-like GRIB2 forecast file with ecCodes.

usage: make_forecast_grib.py OUT GRID PACKING CYCLE FORECAST_HOUR [--gzip] [--scan=MODE]

GRID is "lambert" (grid-relative winds), "latlon", "latlon_cross" (a regional
grid across 180 degrees), "global" (0.25 degrees, coarse in latitude),
"global1" and "global025" (the whole earth at 1 and 0.25 degrees),
"polar" (polar stereographic over the North Pole) or "mercator". CYCLE is
YYYYMMDDHH. --scan=MODE stores the same physical field in scanning mode MODE
(0x00, 0x40, 0x80, 0xC0): values and first (and last) point rewritten for
that scan, winds earth-relative on every grid.
Fields are analytic in latitude and longitude, so a test can rebuild them;
the 10 m winds of the Lambert grid are the earth-relative field
u = 5 + lat / 10, v = -3 + lon / 50 turned into the grid's own axes.
Precipitation comes twice: accumulated from the cycle start and over the
last hour.
"""
import gzip
import math
import sys

import eccodes as ec
import numpy as np


def grid_handle(kind):
    h = ec.codes_grib_new_from_samples("GRIB2")
    if kind == "lambert":
        settings = [("gridDefinitionTemplateNumber", 30), ("Nx", 40), ("Ny", 30),
                    ("latitudeOfFirstGridPointInDegrees", 32.0), ("longitudeOfFirstGridPointInDegrees", 255.0),
                    ("LaDInDegrees", 38.5), ("LoVInDegrees", 262.5), ("Latin1InDegrees", 38.5),
                    ("Latin2InDegrees", 38.5), ("DxInMetres", 30000), ("DyInMetres", 30000),
                    ("shapeOfTheEarth", 6), ("scanningMode", 0x40), ("resolutionAndComponentFlags", 0x08)]
    elif kind == "polar":
        settings = [("gridDefinitionTemplateNumber", 20), ("Nx", 31), ("Ny", 31),
                    ("latitudeOfFirstGridPointInDegrees", 79.8), ("longitudeOfFirstGridPointInDegrees", 135.0),
                    ("LaDInDegrees", 60.0), ("orientationOfTheGridInDegrees", 180.0), ("DxInMetres", 50000),
                    ("DyInMetres", 50000), ("shapeOfTheEarth", 6), ("scanningMode", 0x40),
                    ("resolutionAndComponentFlags", 0)]
    elif kind == "mercator":
        # ecCodes steps both axes by Di: Dj = Di.
        settings = [("gridDefinitionTemplateNumber", 10), ("Ni", 30), ("Nj", 20),
                    ("LaDInDegrees", 20.0), ("latitudeOfFirstGridPointInDegrees", 10.0),
                    ("longitudeOfFirstGridPointInDegrees", 250.0), ("latitudeOfLastGridPointInDegrees", 18.3),
                    ("longitudeOfLastGridPointInDegrees", 263.0), ("DiInMetres", 50000), ("DjInMetres", 50000),
                    ("shapeOfTheEarth", 6), ("scanningMode", 0x40), ("resolutionAndComponentFlags", 0)]
    else:
        if kind == "latlon":
            nx, ny, lat1, lat2, lon1, lon2, d = 41, 21, 30.0, 40.0, 250.0, 270.0, 0.5
        elif kind == "latlon_cross":
            nx, ny, lat1, lat2, lon1, lon2, d = 41, 21, 50.0, 60.0, 170.0, 190.0, 0.5
        elif kind == "global1":
            nx, ny, lat1, lat2, lon1, lon2, d = 360, 181, 90.0, -90.0, 0.0, 359.0, 1.0
        elif kind == "global025":
            nx, ny, lat1, lat2, lon1, lon2, d = 1440, 721, 90.0, -90.0, 0.0, 359.75, 0.25
        else:
            nx, ny, lat1, lat2, lon1, lon2, d = 1440, 5, 2.0, -2.0, 0.0, 359.75, 0.25
        settings = [("gridDefinitionTemplateNumber", 0), ("Ni", nx), ("Nj", ny),
                    ("latitudeOfFirstGridPointInDegrees", max(lat1, lat2)),
                    ("latitudeOfLastGridPointInDegrees", min(lat1, lat2)),
                    ("longitudeOfFirstGridPointInDegrees", lon1), ("longitudeOfLastGridPointInDegrees", lon2),
                    ("iDirectionIncrementInDegrees", d), ("jDirectionIncrementInDegrees", abs(lat1 - lat2) / (ny - 1)),
                    ("shapeOfTheEarth", 6), ("scanningMode", 0), ("resolutionAndComponentFlags", 0x30)]
    for key, value in settings:
        ec.codes_set(h, key, value)
    nx = dict(settings).get("Nx", dict(settings).get("Ni"))
    ny = dict(settings).get("Ny", dict(settings).get("Nj"))
    ec.codes_set_values(h, np.zeros(nx * ny))
    return h


def coordinates(h):
    lats = ec.codes_get_array(h, "latitudes")
    lons = ec.codes_get_array(h, "longitudes")
    return lats, lons


FIRST = ("latitudeOfFirstGridPointInDegrees", "longitudeOfFirstGridPointInDegrees")
LAST = ("latitudeOfLastGridPointInDegrees", "longitudeOfLastGridPointInDegrees")


def rescan(h, lats, lons, scan):
    """Stores the lattice of h in scanning mode `scan`: the point order of the
    new file as indices into h's own, after moving its first (and, where the
    template has one, last) point to the corner that scan starts from. The
    corners come from ecCodes' coordinates of h, whose scan it reads right."""
    nx = ec.codes_get(h, "Nx") if ec.codes_is_defined(h, "Nx") else ec.codes_get(h, "Ni")
    ny = ec.codes_get(h, "Ny") if ec.codes_is_defined(h, "Ny") else ec.codes_get(h, "Nj")
    index = np.arange(nx * ny).reshape(ny, nx)
    if not ec.codes_get(h, "scanningMode") & 0x40:
        index = index[::-1]
    if not scan & 0x40:
        index = index[::-1]
    if scan & 0x80:
        index = index[:, ::-1]
    order = index.flatten()
    template = ec.codes_get(h, "gridDefinitionTemplateNumber")
    ec.codes_set(h, "scanningMode", scan)
    corners = [(FIRST, order[0])] + ([(LAST, order[-1])] if template in (0, 10) else [])
    for keys, k in corners:
        ec.codes_set(h, keys[0], float(lats[k]))
        ec.codes_set(h, keys[1], float(lons[k]) % 360)
    return order


def main():
    out, kind, packing, cycle, fh = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
    compress = "--gzip" in sys.argv[6:]
    scan = next((int(a[7:], 16) for a in sys.argv[6:] if a.startswith("--scan=")), None)
    date, hour = int(cycle[:8]), int(cycle[8:10])
    base = grid_handle(kind)
    lats, lons = coordinates(base)
    order = None
    if scan is not None:
        ec.codes_set(base, "resolutionAndComponentFlags", ec.codes_get(base, "resolutionAndComponentFlags") & ~0x08)
        order = rescan(base, lats, lons, scan)
    rlat, rlon = np.radians(lats), np.radians(lons)
    ue = 5 + lats / 10
    ve = -3 + np.where(lons > 180, lons - 360, lons) / 50
    if kind == "lambert" and scan is None:
        n = math.sin(math.radians(38.5))
        a = n * np.radians(np.where(lons > 180, lons - 360, lons) - (262.5 - 360))
        u = np.cos(a) * ue - np.sin(a) * ve
        v = np.sin(a) * ue + np.cos(a) * ve
    else:
        u, v = ue, ve
    total = 2 + np.sin(rlat * 3) + np.cos(rlon * 2)
    fields = [
        # (category, number, surface type, level, values, template, start, length)
        (0, 0, 103, 2, 280 + 10 * np.sin(rlat * 4) + 3 * np.cos(rlon * 5), 0, None, None),
        (0, 6, 103, 2, 270 + 5 * np.cos(rlat * 4), 0, None, None),
        (2, 2, 103, 10, u, 0, None, None),
        (2, 3, 103, 10, v, 0, None, None),
        (3, 0, 1, 0, 95000 + 3000 * np.sin(rlon * 3), 0, None, None),
        (3, 5, 1, 0, 400 + 300 * np.sin(rlat * 7) * np.cos(rlon * 3), 0, None, None),
        (1, 8, 1, 0, total, 8, 0, fh),
        (1, 8, 1, 0, total * 0.25, 8, max(fh - 1, 0), min(fh, 1)),
        (16, 196, 10, 0, 30 + 20 * np.sin(rlat * 9), 0, None, None),
    ]
    buffers = []
    for cat, num, surface, level, values, template, start, length in fields:
        h = ec.codes_clone(base)
        ec.codes_set(h, "productDefinitionTemplateNumber", template)
        ec.codes_set(h, "discipline", 0)
        ec.codes_set(h, "parameterCategory", cat)
        ec.codes_set(h, "parameterNumber", num)
        ec.codes_set(h, "typeOfFirstFixedSurface", surface)
        ec.codes_set(h, "scaleFactorOfFirstFixedSurface", 0)
        ec.codes_set(h, "scaledValueOfFirstFixedSurface", level)
        ec.codes_set(h, "dataDate", date)
        ec.codes_set(h, "dataTime", hour * 100)
        ec.codes_set(h, "indicatorOfUnitOfTimeRange", 1)
        if template == 8:
            ec.codes_set(h, "typeOfStatisticalProcessing", 1)
            ec.codes_set(h, "forecastTime", start)
            ec.codes_set(h, "indicatorOfUnitForTimeRange", 1)
            ec.codes_set(h, "lengthOfTimeRange", length)
        else:
            ec.codes_set(h, "forecastTime", fh)
        # Values set again after the packing changes: a repack of packed
        # values loses bits.
        values = np.asarray(values, dtype=float)
        if order is not None:
            values = values[order]
        ec.codes_set(h, "bitsPerValue", 24)
        ec.codes_set_values(h, values)
        if packing != "grid_simple":
            ec.codes_set(h, "packingType", packing)
            if packing == "grid_ieee":
                ec.codes_set(h, "precision", 2)
            ec.codes_set_values(h, values)
        buffers.append(ec.codes_get_message(h))
        ec.codes_release(h)
    data = b"".join(buffers)
    if compress:
        data = gzip.compress(data)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
