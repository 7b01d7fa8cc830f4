"""Expected station values of an extract run, from ecCodes' own decode.

usage: extract_oracle.py GRIB REQUEST.json OUT.json [PREVIOUS_GRIB]

Decodes every message with grib_get_data, finds each station's cell by an
independent inverse bilinear solve over all cells, and writes the values the
artifact should hold (raw fields, linear-averaged reflectivity, window
precipitation when a previous file is given).
"""
import gzip
import json
import math
import subprocess
import sys

import numpy as np

NAMES = {(0, 0, 103): "temperature_2m_raw", (0, 6, 103): "dewpoint_2m", (3, 0, 1): "pressure_surface_raw",
         (3, 5, 1): "terrain_m", (16, 196, 10): "reflectivity", (2, 2, 103): "u_wind_10m", (2, 3, 103): "v_wind_10m"}


def messages(path):
    with open(path, "rb") as f:
        head = f.read(2)
    if head == b"\x1f\x8b":
        plain = path + ".plain"
        with gzip.open(path) as f, open(plain, "wb") as g:
            g.write(f.read())
        path = plain
    keys = "parameterCategory,parameterNumber,typeOfFirstFixedSurface:i,forecastTime,lengthOfTimeRange,Nx,Ny,Ni,Nj"
    meta = subprocess.run(["grib_get", "-f", "-p", keys, path], capture_output=True, text=True, check=True).stdout.split("\n")
    out = []
    for n, line in enumerate(l for l in meta if l.strip()):
        f = line.split()
        nx = int(f[5]) if f[5] != "not_found" else int(f[7])
        ny = int(f[6]) if f[6] != "not_found" else int(f[8])
        text = subprocess.run(["grib_get_data", "-w", "count=%d" % (n + 1), "-F", "%.10e", path],
                              capture_output=True, text=True, check=True).stdout.split("\n")[1:]
        data = np.array([[float(x) for x in l.split()] for l in text if l.strip()])
        out.append(dict(path=path, cat=int(f[0]), num=int(f[1]), surface=int(f[2]), start=int(f[3]),
                        length=(int(f[4]) if f[4] != "not_found" else None), nx=nx, ny=ny,
                        lat=data[:, 0].reshape(ny, nx), lon=data[:, 1].reshape(ny, nx), value=data[:, 2].reshape(ny, nx)))
    return out


def wrap(d):
    return (d + 180) % 360 - 180


def locate(lat, lon, glat, glon):
    ny, nx = glat.shape
    for r in range(ny - 1):
        for c in range(nx - 1):
            ys = [glat[r, c] - lat, glat[r, c + 1] - lat, glat[r + 1, c] - lat, glat[r + 1, c + 1] - lat]
            xs = [wrap(glon[r, c] - lon), wrap(glon[r, c + 1] - lon), wrap(glon[r + 1, c] - lon), wrap(glon[r + 1, c + 1] - lon)]
            if max(xs) - min(xs) > 90 or min(xs) > 0 or max(xs) < 0 or min(ys) > 0 or max(ys) < 0:
                continue
            s = t = 0.5
            for _ in range(30):
                X = (1 - s) * (1 - t) * xs[0] + s * (1 - t) * xs[1] + (1 - s) * t * xs[2] + s * t * xs[3]
                Y = (1 - s) * (1 - t) * ys[0] + s * (1 - t) * ys[1] + (1 - s) * t * ys[2] + s * t * ys[3]
                a = np.array([[(1 - t) * (xs[1] - xs[0]) + t * (xs[3] - xs[2]), (1 - s) * (xs[2] - xs[0]) + s * (xs[3] - xs[1])],
                              [(1 - t) * (ys[1] - ys[0]) + t * (ys[3] - ys[2]), (1 - s) * (ys[2] - ys[0]) + s * (ys[3] - ys[1])]])
                ds, dt = np.linalg.solve(a, [X, Y])
                s, t = s - ds, t - dt
            if -1e-9 <= s <= 1 + 1e-9 and -1e-9 <= t <= 1 + 1e-9:
                return [(r, c), (r, c + 1), (r + 1, c), (r + 1, c + 1)], [(1 - s) * (1 - t), s * (1 - t), (1 - s) * t, s * t]
    return None


def sample(cell, grid, reflectivity=False):
    nodes, w = cell
    vals = [grid[n] for n in nodes]
    if reflectivity:
        return 10 * math.log10(sum(wi * 10 ** (v / 10) for wi, v in zip(w, vals)))
    return sum(wi * v for wi, v in zip(w, vals))


def main():
    path, request_path, out_path = sys.argv[1:4]
    previous = sys.argv[4] if len(sys.argv) > 4 else None
    request = json.load(open(request_path))
    msgs = messages(path)
    prev_msgs = messages(previous) if previous else None
    glat, glon = msgs[0]["lat"], msgs[0]["lon"]
    window = request.get("window_minutes")
    lambert = subprocess.run(["grib_get", "-w", "count=1", "-p", "gridType", msgs[0]["path"]], capture_output=True,
                             text=True, check=True).stdout.strip() == "lambert"
    result = {}
    for st in request["stations"]:
        cell = locate(st["lat"], st["lon"], glat, glon)
        if cell is None:
            result[st["station_id"]] = None
            continue
        values = {}
        for m in msgs:
            key = (m["cat"], m["num"], m["surface"])
            if key in NAMES:
                values[NAMES[key]] = sample(cell, m["value"], key == (16, 196, 10))
        if lambert:
            # Winds come back earth-relative: the decoded grid-relative
            # components turned by the projection's own angle at each node.
            ug = [m for m in msgs if (m["cat"], m["num"]) == (2, 2)][0]["value"]
            vg = [m for m in msgs if (m["cat"], m["num"]) == (2, 3)][0]["value"]
            a = math.sin(math.radians(38.5)) * np.radians(wrap(glon - 262.5))
            values["u_wind_10m"] = sample(cell, np.cos(a) * ug + np.sin(a) * vg)
            values["v_wind_10m"] = sample(cell, -np.sin(a) * ug + np.cos(a) * vg)
        totals = [m for m in msgs if (m["cat"], m["num"], m["surface"]) == (1, 8, 1)]
        if previous:
            prev_total = [m for m in prev_msgs if (m["cat"], m["num"], m["surface"]) == (1, 8, 1) and m["start"] == 0][0]
            cur_total = [m for m in totals if m["start"] == 0][0]
            pcell = locate(st["lat"], st["lon"], prev_total["lat"], prev_total["lon"])
            d = sample(cell, cur_total["value"]) - sample(pcell, prev_total["value"])
            if d >= -1e-4:
                values["precipitation"] = max(d, 0.0)
        elif window and not request.get("include_cumulative"):
            hit = [m for m in totals if m["length"] is not None and m["length"] * 60 == window]
            if hit:
                values["precipitation"] = sample(cell, hit[0]["value"])
        if request.get("include_cumulative"):
            values["precipitation_total"] = sample(cell, [m for m in totals if m["start"] == 0][0]["value"])
        result[st["station_id"]] = values
    json.dump(result, open(out_path, "w"))


if __name__ == "__main__":
    main()
