"""Writes a small MRMS-like GRIB2 product with ecCodes.

usage: make_mrms_grib.py OUT SETTINGS_JSON [OUT SETTINGS_JSON ...]

SETTINGS_JSON members (all optional): nx, ny, south, west (degrees, west
may be negative), step (degrees), scan (0 north-first rows, 64 south-first),
date (YYYYMMDD), time (HHMM), template (0 analysis, 8 accumulation),
unit (octet 18), range_unit, range_length (template 8), values (one per
point in the order ecCodes lists them) or field ("linear" for
1 + (lat - south) + 2 (lon - west), "constant" with "constant": v),
missing (point indices cleared by the bitmap), count (messages, default 1),
gzip (true to compress).
"""
import gzip
import json
import sys

import eccodes as ec
import numpy as np


def write(out, s):
    nx, ny = s.get("nx", 6), s.get("ny", 5)
    south, west, step = s.get("south", 30.0), s.get("west", -100.0), s.get("step", 1.0)
    north, east = south + step * (ny - 1), west + step * (nx - 1)
    scan = s.get("scan", 0)
    h = ec.codes_grib_new_from_samples("regular_ll_sfc_grib2")
    for key, value in [("Ni", nx), ("Nj", ny), ("scanningMode", scan),
                       ("latitudeOfFirstGridPointInDegrees", south if scan & 64 else north),
                       ("latitudeOfLastGridPointInDegrees", north if scan & 64 else south),
                       ("longitudeOfFirstGridPointInDegrees", west % 360),
                       ("longitudeOfLastGridPointInDegrees", east % 360),
                       ("iDirectionIncrementInDegrees", step), ("jDirectionIncrementInDegrees", step),
                       ("dataDate", s.get("date", 20240601)), ("dataTime", s.get("time", 1200))]:
        ec.codes_set(h, key, value)
    if s.get("template", 0) == 8:
        ec.codes_set(h, "productDefinitionTemplateNumber", 8)
        ec.codes_set(h, "typeOfStatisticalProcessing", 1)
        ec.codes_set(h, "indicatorOfUnitOfTimeRange", s.get("unit", 1))
        ec.codes_set(h, "forecastTime", 0)
        ec.codes_set(h, "indicatorOfUnitForTimeRange", s.get("range_unit", 1))
        ec.codes_set(h, "lengthOfTimeRange", s.get("range_length", 1))
    else:
        ec.codes_set(h, "indicatorOfUnitOfTimeRange", s.get("unit", 0))
    ec.codes_set_values(h, np.zeros(nx * ny))  # the point count follows the new grid
    lats = ec.codes_get_array(h, "latitudes")
    lons = ec.codes_get_array(h, "longitudes")
    ec.codes_set(h, "packingType", "grid_ieee")
    ec.codes_set(h, "precision", 2)
    lons = np.where(lons > 180, lons - 360, lons)
    if "values" in s:
        values = np.array(s["values"], dtype=float)
    elif s.get("field") == "constant":
        values = np.full(nx * ny, float(s["constant"]))
    else:
        values = 1 + (lats - south) + 2 * (lons - west)
    if s.get("missing"):
        ec.codes_set(h, "bitmapPresent", 1)
        ec.codes_set(h, "missingValue", 9999)
        values[s["missing"]] = 9999
    ec.codes_set_values(h, values)
    data = ec.codes_get_message(h) * s.get("count", 1)
    if s.get("gzip"):
        data = gzip.compress(data)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    for k in range(1, len(sys.argv) - 1, 2):
        write(sys.argv[k], json.loads(sys.argv[k + 1]))
