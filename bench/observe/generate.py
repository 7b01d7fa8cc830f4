"""Inputs of the observe benchmark: a support of N stations and an IEM-style
METAR CSV of M rows around 2024-01-01T12:00Z.

A quarter of the stations are "K" and three letters, reported under the
three letters (the identity test's alias); the rest report their own id.
"""
import json
import random
import string
import sys

out_dir, n_stations, n_rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(11)
letters = [a + b + c for a in string.ascii_uppercase for b in string.ascii_uppercase for c in string.ascii_uppercase]
alias = min(len(letters), n_stations // 4)
support, reported = [], []
for i in range(n_stations):
    lat, lon = rng.uniform(25, 49), rng.uniform(-125, -67)
    elev = round(rng.uniform(0, 3000), 1)
    sid = "K" + letters[i] if i < alias else "X%06d" % i
    support.append({"station_id": sid, "lat": round(lat, 4), "lon": round(lon, 4), "elevation_m": elev})
    reported.append((letters[i] if i < alias else sid, lat, lon, elev))
with open(f"{out_dir}/stations.json", "w") as f:
    json.dump(support, f)

with open(f"{out_dir}/obs.csv", "w") as f:
    f.write("station,valid,lon,lat,elevation,tmpf,dwpf,drct,sknt,alti,mslp\n")
    for r in range(n_rows):
        sid, lat, lon, elev = reported[r % n_stations]
        minute = rng.randrange(-40, 41)
        h, m = divmod(12 * 60 + minute, 60)
        t = rng.uniform(-10, 100)
        d = t - rng.uniform(0, 20)
        drct = "M" if rng.random() < 0.05 else str(rng.randrange(0, 361, 10))
        mslp = "" if rng.random() < 0.3 else "%.1f" % rng.uniform(980, 1040)
        f.write(f"{sid},2024-01-01 {h:02d}:{m:02d},{lon:.4f},{lat:.4f},{elev},{t:.1f},{d:.1f},"
                f"{drct},{rng.randrange(0, 40)},{rng.uniform(28.5, 31):.2f},{mslp}\n")
