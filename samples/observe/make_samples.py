"""Writes the small observation files of the demo: an AWC METAR JSON and an
IEM METAR CSV for the five Front Range stations of samples/score, around
2024-05-01T06:00Z, and a one-hour MRMS-style precipitation product (GRIB2,
made with ecCodes) over the Denver lattice of samples/score. Run once; the
outputs are committed.

    /usr/bin/python3 samples/observe/make_samples.py samples/observe
"""
import json
import math
import random
import sys

import eccodes as ec
import numpy as np

out = sys.argv[1]
rng = random.Random(5)
stations = [("KAPA", 39.57, -104.85, 1793), ("KBJC", 39.91, -105.12, 1724), ("KDEN", 39.85, -104.66, 1656),
            ("KEIK", 39.78, -105.05, 1573), ("KFNL", 40.45, -105.01, 1529)]
base = 1714543200  # 2024-05-01T06:00:00Z

metars = []
for sid, lat, lon, elev in stations:
    for minutes in (-67, -7, 53):
        obj = {"icaoId": sid[1:] if sid == "KDEN" else sid, "lat": lat, "lon": lon, "elev": elev,
               "obsTime": base + minutes * 60, "temp": round(rng.uniform(12, 17), 1),
               "dewp": round(rng.uniform(0, 5), 1), "wspd": rng.randrange(2, 15), "wdir": rng.randrange(0, 360, 10),
               "altim": round(rng.uniform(1010, 1020), 1), "rawOb": "%s 010%02dZ AUTO" % (sid, (6 * 60 + minutes) // 60)}
        if sid == "KEIK" and minutes == -7:
            del obj["wdir"]  # variable wind: components rejected
        metars.append(obj)
with open(f"{out}/metar.json", "w") as f:
    json.dump(metars, f, indent=1)
    f.write("\n")

with open(f"{out}/iem.csv", "w") as f:
    f.write("#DEBUG: Format Typ    -> comma\n#DEBUG: Time Period   -> 2024-05-01 05:00 to 07:00 UTC\n")
    f.write("station,valid,lon,lat,elevation,tmpf,dwpf,drct,sknt,alti,mslp\n")
    for sid, lat, lon, elev in stations:
        for minutes in (-55, -5, 5):
            h, m = divmod(6 * 60 + minutes, 60)
            f.write("%s,2024-05-01 %02d:%02d,%.2f,%.2f,%d,%.1f,%.1f,%s,%d,%.2f,%s\n" % (
                sid[1:], h, m, lon, lat, elev, rng.uniform(54, 62), rng.uniform(32, 40),
                "M" if minutes == 5 and sid == "KBJC" else rng.randrange(0, 360, 10), rng.randrange(2, 15),
                rng.uniform(29.8, 30.2), "M" if sid == "KFNL" else "%.1f" % rng.uniform(1010, 1025)))

# A 0.02 degree grid a little wider than the lattice (39.5..39.95 N,
# 105.5..104.95 W), rows north first as MRMS writes them: a shower over the
# foothills, and in the south-west corner cells without radar coverage
# (MRMS writes -3 there).
nx, ny, step = 35, 30, 0.02
north, west = 40.02, -105.58
h = ec.codes_grib_new_from_samples("regular_ll_sfc_grib2")
for key, value in [("Ni", nx), ("Nj", ny), ("scanningMode", 0),
                   ("latitudeOfFirstGridPointInDegrees", north),
                   ("latitudeOfLastGridPointInDegrees", round(north - step * (ny - 1), 2)),
                   ("longitudeOfFirstGridPointInDegrees", west % 360),
                   ("longitudeOfLastGridPointInDegrees", round(west + step * (nx - 1), 2) % 360),
                   ("iDirectionIncrementInDegrees", step), ("jDirectionIncrementInDegrees", step),
                   ("dataDate", 20240501), ("dataTime", 600),
                   ("productDefinitionTemplateNumber", 8), ("typeOfStatisticalProcessing", 1),
                   ("indicatorOfUnitOfTimeRange", 1), ("forecastTime", 0),
                   ("indicatorOfUnitForTimeRange", 1), ("lengthOfTimeRange", 1)]:
    ec.codes_set(h, key, value)
ec.codes_set_values(h, np.zeros(nx * ny))
lats = ec.codes_get_array(h, "latitudes")
lons = ec.codes_get_array(h, "longitudes") - 360
rain = 14 * np.exp(-(((lats - 39.78) / 0.12) ** 2 + ((lons + 105.22) / 0.16) ** 2))
rain = np.where(rain < 0.1, 0.0, np.round(rain, 1))
rain[(lats < 39.56) & (lons < -105.42)] = -3
ec.codes_set(h, "packingType", "grid_simple")
ec.codes_set(h, "decimalScaleFactor", 1)
ec.codes_set(h, "bitsPerValue", 8)
ec.codes_set_values(h, rain)
with open(f"{out}/mrms_qpe_01h.grib2", "wb") as f:
    f.write(ec.codes_get_message(h))
