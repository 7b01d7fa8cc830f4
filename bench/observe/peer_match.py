"""The station match both pandas peers share: a dictionary lookup of the ids
against the support (the "K" alias included), kept within 5 km."""
import json

import numpy as np


def load_support(path):
    support = json.load(open(path))
    index = {s["station_id"]: i for i, s in enumerate(support)}
    columns = [np.array([s[k] for s in support]) for k in ("lat", "lon", "elevation_m")]
    return support, index, *columns


def unit(lat, lon):
    la, lo = np.radians(lat), np.radians(lon)
    return np.stack([np.cos(la) * np.cos(lo), np.cos(la) * np.sin(lo), np.sin(la)])


def match(df, index, s_lat, s_lon):
    """The rows whose station is in the support within 5 km, and their support rows."""
    ids = df["station"].astype(str)
    pos = ids.map(index)
    alias = ids.where(ids.str.len() == 3).radd("K").map(index)
    pos = pos.fillna(alias)
    df = df[pos.notna()]
    pos = pos[pos.notna()].astype(np.int64).to_numpy()
    chord = np.linalg.norm(unit(df["lat"].to_numpy(), df["lon"].to_numpy()) - unit(s_lat[pos], s_lon[pos]), axis=0)
    keep = 2 * np.arcsin(np.minimum(1, chord / 2)) * 6371008.8 <= 5000
    return df[keep], pos[keep]
