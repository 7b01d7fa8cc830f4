"""Writes the small observation files of the demo: an AWC METAR JSON and an
IEM METAR CSV for the five Front Range stations of samples/score, around
2024-05-01T06:00Z. Run once; the outputs are committed.

    /usr/bin/python3 samples/observe/make_samples.py samples/observe
"""
import json
import random
import sys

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
