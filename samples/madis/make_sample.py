"""Writes the small MADIS-like mesonet file of the demo: records at the five
Front Range stations of samples/score around 2024-05-01T06:00Z, laid out as
MADIS writes its mesonet files (record dimension recNum, one flag character
per record), plus records that the provider distribution rule excludes. Run
once; the output is committed.

    /usr/bin/python3 samples/madis/make_sample.py samples/madis/madis_sample.nc
"""
import random
import sys

import netCDF4
import numpy as np

out = sys.argv[1]
rng = random.Random(16)
stations = [("KAPA", 39.57, -104.85, 1793), ("KBJC", 39.91, -105.12, 1724), ("KDEN", 39.85, -104.66, 1656),
            ("KEIK", 39.78, -105.05, 1573), ("KFNL", 40.45, -105.01, 1529)]
base = 1714543200  # 2024-05-01T06:00:00Z
fill = np.float32(3.4028235e38)

records = []
for sid, lat, lon, elev in stations:
    for minutes in (-15, -5):
        t = rng.uniform(284, 290)
        records.append({
            "provider": "MesoWest", "id": sid, "lat": lat, "lon": lon, "elev": elev,
            "time": base + minutes * 60, "level": fill if sid == "KBJC" else 0.0,
            "temperature": t, "dewpoint": t - rng.uniform(8, 14), "stationPressure": rng.uniform(82500, 84000),
            "windSpeed10": rng.uniform(1, 8), "windDir10": rng.randrange(0, 360, 10),
            "temperatureDD": "V", "dewpointDD": "S" if minutes == -5 else "V",
            "stationPressureDD": "C", "windSpeedDD": "V", "windDirDD": "V"})
# A refused flag: the value turns into a retraction.
records[-1]["windDirDD"] = "B"
# Excluded by the distribution rule: a restricted record of a listed
# provider, and an unlisted provider without a restriction level.
records.append(dict(records[0], provider="RAWS", id="CAPA1", level=2.0))
records.append(dict(records[2], provider="Acme-Net", id="BJC22", level=-9999.0))

nc = netCDF4.Dataset(out, "w", format="NETCDF3_CLASSIC")
nc.set_auto_mask(False)
nc.title = "MADIS-like mesonet sample for the marlinth demo"
nc.createDimension("recNum", None)
nc.createDimension("maxStaIdLen", 6)
nc.createDimension("maxProviderLen", 11)
n = len(records)


def numbers(name, kind, key, units, fill_value=None):
    v = nc.createVariable(name, kind, ("recNum",), fill_value=fill_value)
    v.units = units
    v[0:n] = np.array([r[key] for r in records], dtype=kind)


def texts(name, width, key):
    v = nc.createVariable(name, "S1", ("recNum", width))
    v.set_auto_chartostring(False)
    raw = np.array([r[key].encode() for r in records], dtype="S%d" % len(nc.dimensions[width]))
    v[0:n, :] = netCDF4.stringtochar(raw)


def flags(name):
    v = nc.createVariable(name, "S1", ("recNum",))
    v.set_auto_chartostring(False)
    v[0:n] = np.array([r[name].encode() for r in records], dtype="S1")


numbers("latitude", "f4", "lat", "degree_north")
numbers("longitude", "f4", "lon", "degree_east")
numbers("elevation", "f4", "elev", "meter")
numbers("observationTime", "f8", "time", "seconds since 1970-1-1 00:00:00.0")
numbers("restrictedDataLevel", "f4", "level", "", fill_value=fill)
texts("providerId", "maxStaIdLen", "id")
texts("dataProvider", "maxProviderLen", "provider")
for name, units in (("temperature", "kelvin"), ("dewpoint", "kelvin"), ("stationPressure", "pascal"),
                    ("windSpeed10", "meter/sec"), ("windDir10", "degree")):
    numbers(name, "f4", name, units, fill_value=fill)
    flags(name[:-2] + "DD" if name.endswith("10") else name + "DD")
nc.close()
