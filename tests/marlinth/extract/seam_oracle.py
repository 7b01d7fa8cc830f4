"""Expected station and lattice values of an extract run on a global regular
latitude/longitude file, by numpy bilinear weights on the periodic grid.

usage: seam_oracle.py GRIB REQUEST.json OUT.json

The grid is closed across its seam (the column after the last is the first,
360 degrees on), so every target on the earth lies in a cell. Values are
ecCodes' decode rounded to single precision, as the artifact holds them.
Writes {station_id: {name: value}} to OUT.json as extract_oracle.py does,
and the lattice's reflectivity (row-major, null where missing) to
OUT.lattice.json.
"""
import json
import sys

import eccodes as ec
import numpy as np

NAMES = {(0, 0, 103): "temperature_2m_raw", (0, 6, 103): "dewpoint_2m", (3, 0, 1): "pressure_surface_raw",
         (3, 5, 1): "terrain_m", (16, 196, 10): "reflectivity", (2, 2, 103): "u_wind_10m", (2, 3, 103): "v_wind_10m"}
REFLECTIVITY = "reflectivity"


def fields(path):
    out = {}
    with open(path, "rb") as f:
        while True:
            h = ec.codes_grib_new_from_file(f)
            if h is None:
                break
            key = tuple(ec.codes_get(h, k, ktype=int)
                        for k in ("parameterCategory", "parameterNumber", "typeOfFirstFixedSurface"))
            nx, ny = ec.codes_get(h, "Ni"), ec.codes_get(h, "Nj")
            assert ec.codes_get(h, "scanningMode") == 0
            grid = dict(lat1=ec.codes_get(h, "latitudeOfFirstGridPointInDegrees"),
                        lat2=ec.codes_get(h, "latitudeOfLastGridPointInDegrees"),
                        lon1=ec.codes_get(h, "longitudeOfFirstGridPointInDegrees"),
                        dx=ec.codes_get(h, "iDirectionIncrementInDegrees"), nx=nx, ny=ny)
            values = ec.codes_get_values(h).astype(np.float32).astype(float).reshape(ny, nx)
            if key in NAMES:
                out[NAMES[key]] = (grid, values)
            ec.codes_release(h)
    return out


def sample(grid, values, lat, lon, reflectivity):
    nx, ny = grid["nx"], grid["ny"]
    assert abs(nx * grid["dx"] - 360) < 1e-9
    # Rows south to north, one more column closing the circle.
    v = np.concatenate([values, values[:, :1]], axis=1)[::-1]
    south, dlat = grid["lat2"], (grid["lat1"] - grid["lat2"]) / (ny - 1)
    x = ((lon - grid["lon1"]) % 360) / grid["dx"]
    y = (lat - south) / dlat
    if not 0 <= y <= ny - 1:
        return None
    i, j = min(int(x), nx - 1), min(int(y), ny - 2)
    s, t = x - i, y - j
    corners = [v[j, i], v[j, i + 1], v[j + 1, i], v[j + 1, i + 1]]
    weights = [(1 - s) * (1 - t), s * (1 - t), (1 - s) * t, s * t]
    if reflectivity:
        return 10 * np.log10(sum(w * 10 ** (c / 10) for w, c in zip(weights, corners)))
    return float(sum(w * c for w, c in zip(weights, corners)))


def main():
    path, request_path, out_path = sys.argv[1:4]
    request = json.load(open(request_path))
    decoded = fields(path)
    result = {}
    for st in request["stations"]:
        result[st["station_id"]] = {name: sample(g, v, st["lat"], st["lon"], name == REFLECTIVITY)
                                    for name, (g, v) in decoded.items()}
    json.dump(result, open(out_path, "w"))
    spec = request.get("grid")
    if spec:
        g, v = decoded[REFLECTIVITY]
        lattice = [sample(g, v, spec["south"] + j * spec["dlat"], spec["west"] + i * spec["dlon"], True)
                   for j in range(spec["ny"]) for i in range(spec["nx"])]
        json.dump(lattice, open(out_path[:-len(".json")] + ".lattice.json", "w"))


if __name__ == "__main__":
    main()
