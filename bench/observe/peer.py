"""The pandas peer of the observe benchmark: read_csv, a dictionary match of
the station ids against the support (the "K" alias included, within 5 km),
the same unit conversions and screening, one nearest report per station and
variable, written as JSON."""
import json
import sys

import numpy as np
import pandas as pd
from peer_match import load_support, match

csv, stations_path, out = sys.argv[1:4]
valid = pd.Timestamp("2024-01-01T12:00:00")
support, index, s_lat, s_lon, s_elev = load_support(stations_path)

df = pd.read_csv(csv, na_values=["M"], keep_default_na=True)
df, pos = match(df, index, s_lat, s_lon)
df = df.copy()
df["sid"] = pos
elev = s_elev[pos]

t = pd.to_datetime(df["valid"], format="%Y-%m-%d %H:%M")
df["offset"] = (t - valid).dt.total_seconds().abs()
df = df[df["offset"] <= 600]
elev = s_elev[df["sid"].to_numpy()]
speed = df["sknt"] * 0.5144444444444445
r = np.radians(df["drct"])
vals = pd.DataFrame({
    "sid": df["sid"], "offset": df["offset"], "t": df["valid"],
    "temperature_2m": (df["tmpf"] - 32) * 5 / 9 + 273.15,
    "dewpoint_2m": (df["dwpf"] - 32) * 5 / 9 + 273.15,
    "wind_speed_10m": speed,
    "u_wind_10m": np.sin(r) * -speed,
    "v_wind_10m": -speed * np.cos(r),
    "pressure_surface": df["alti"] * 3386.389 * (1 + elev * -0.0065 / 288.15) ** 5.255877,
    "pressure_msl": df["mslp"] * 100,
})
for name, lo, hi in [("temperature_2m", 233.15, 328.15), ("dewpoint_2m", 233.15, 328.15),
                     ("wind_speed_10m", 0, 75), ("pressure_surface", 30000, 110000)]:
    vals.loc[~vals[name].between(lo, hi), name] = np.nan
vals.loc[vals["dewpoint_2m"] > vals["temperature_2m"], "dewpoint_2m"] = np.nan

chosen = {}
for name in ["temperature_2m", "dewpoint_2m", "wind_speed_10m", "u_wind_10m", "v_wind_10m",
             "pressure_surface", "pressure_msl"]:
    v = vals[vals[name].notna()].sort_values(["sid", "offset", "t", name], kind="stable")
    v = v.drop_duplicates("sid")
    chosen[name] = v[["sid", "t", name]]
points = {}
for name, v in chosen.items():
    for sid, tt, x in zip(v["sid"].to_numpy(), v["t"].to_numpy(), v[name].to_numpy()):
        points.setdefault(support[sid]["station_id"], {})[name] = [float(x), tt]
with open(out, "w") as f:
    json.dump(points, f)
print(len(points))
