"""The pandas peer of the observe run without an archive, doing exactly the
reading work: read_csv of the needed columns, a dictionary station match
(the "K" alias included) with the 5 km test, the time parse and the unit
conversions; no selection and no writing."""
import json
import sys

import numpy as np
import pandas as pd

csv, stations_path = sys.argv[1:3]
support = json.load(open(stations_path))
index = {s["station_id"]: i for i, s in enumerate(support)}
s_lat = np.array([s["lat"] for s in support])
s_lon = np.array([s["lon"] for s in support])
s_elev = np.array([s["elevation_m"] for s in support])

df = pd.read_csv(csv, na_values=["M"], keep_default_na=True,
                 usecols=["station", "valid", "lon", "lat", "tmpf", "dwpf", "drct", "sknt", "alti", "mslp"])
ids = df["station"].astype(str)
pos = ids.map(index)
alias = ids.where(ids.str.len() == 3).radd("K").map(index)
pos = pos.fillna(alias)
df = df[pos.notna()]
pos = pos[pos.notna()].astype(np.int64).to_numpy()


def unit(lat, lon):
    la, lo = np.radians(lat), np.radians(lon)
    return np.stack([np.cos(la) * np.cos(lo), np.cos(la) * np.sin(lo), np.sin(la)])


chord = np.linalg.norm(unit(df["lat"].to_numpy(), df["lon"].to_numpy()) - unit(s_lat[pos], s_lon[pos]), axis=0)
keep = 2 * np.arcsin(np.minimum(1, chord / 2)) * 6371008.8 <= 5000
df, pos = df[keep], pos[keep]
t = pd.to_datetime(df["valid"], format="%Y-%m-%d %H:%M")
elev = s_elev[pos]
speed = df["sknt"].to_numpy() * 0.5144444444444445
r = np.radians(df["drct"].to_numpy())
values = {
    "temperature_2m": (df["tmpf"].to_numpy() - 32) * 5 / 9 + 273.15,
    "dewpoint_2m": (df["dwpf"].to_numpy() - 32) * 5 / 9 + 273.15,
    "wind_speed_10m": speed,
    "u_wind_10m": np.sin(r) * -speed,
    "v_wind_10m": -speed * np.cos(r),
    "pressure_surface": df["alti"].to_numpy() * 3386.389 * (1 + elev * -0.0065 / 288.15) ** 5.255877,
    "pressure_msl": df["mslp"].to_numpy() * 100,
}
print(len(t), sum(int(np.isfinite(v).sum()) for v in values.values()))
