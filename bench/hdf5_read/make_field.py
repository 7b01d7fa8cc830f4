"""20 levels of a smooth 1059 x 1799 field with noise, written by netCDF4
with deflate 4 and shuffle, one chunk a level. Prints the variable's object
header address. usage: make_field.py FILE"""
import sys

import h5py
import netCDF4
import numpy as np

path = sys.argv[1]
nz, ny, nx = 20, 1059, 1799
with netCDF4.Dataset(path, "w") as f:
    f.createDimension("z", nz)
    f.createDimension("y", ny)
    f.createDimension("x", nx)
    v = f.createVariable("t", "f4", ("z", "y", "x"), zlib=True, complevel=4, shuffle=True, chunksizes=(1, ny, nx))
    y = np.linspace(0, 6, ny)[:, None]
    x = np.linspace(0, 9, nx)[None, :]
    rng = np.random.default_rng(3)
    for k in range(nz):
        field = 250 + 30 * np.sin(x + k * 0.1) * np.cos(y) + rng.normal(scale=0.5, size=(ny, nx))
        v[k] = np.round(field, 2).astype("f4")
with h5py.File(path, "r") as f:
    print(h5py.h5o.get_info(f["t"].id).addr)
