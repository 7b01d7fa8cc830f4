"""The pandas peer of the observe run without an archive, doing exactly the
reading work: read_csv of the needed columns, a dictionary station match
(the "K" alias included) with the 5 km test, the time parse and the unit
conversions; no selection and no writing."""
import sys

import numpy as np
import pandas as pd
from peer_match import load_support, match

csv, stations_path = sys.argv[1:3]
_, index, s_lat, s_lon, s_elev = load_support(stations_path)

df = pd.read_csv(csv, na_values=["M"], keep_default_na=True,
                 usecols=["station", "valid", "lon", "lat", "tmpf", "dwpf", "drct", "sknt", "alti", "mslp"])
df, pos = match(df, index, s_lat, s_lon)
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
