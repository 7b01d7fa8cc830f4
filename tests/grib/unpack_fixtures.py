"""Writes GRIB2 fields packed by ecCodes in every packing it offers, and the
values ecCodes itself decodes from them, for the unpacking tests.

    unpack_fixtures.py OUTDIR

For each case NAME it writes NAME.grib2 (one message) and NAME.f64 (the
decoded values in storage order as little-endian doubles, NaN where the
bitmap marks a point missing), and lists NAME in OUTDIR/cases.txt.
"""
import os
import sys

import eccodes as ec
import numpy as np

MISSING = 9999.0


def field(points, kind, seed):
    """An analytic field with a constant patch, smooth parts and noise, so
    that every coding option of the packers gets used."""
    x = np.linspace(0.0, 1.0, points)
    rng = np.random.default_rng(seed)
    v = 250.0 + 40.0 * np.sin(7.0 * x) + 3.0 * np.cos(31.0 * x)
    if kind == "noisy":
        # Noise whose size changes along the field: groups of many widths.
        v += rng.normal(0.0, 1.0, points) * (0.1 + 8.0 * np.abs(np.sin(13.0 * x)) ** 3)
    v[points // 3: points // 3 + points // 5] = 263.25  # a flat stretch
    return v


def make(out, name, sample, packing, bits=None, bitmap=False, kind="smooth", keys=None, grid=None,
         constant=False, decimal=None):
    h = ec.codes_grib_new_from_samples(sample)
    try:
        for key, value in (grid or {}).items():
            ec.codes_set(h, key, value)
        points = ec.codes_get(h, "numberOfDataPoints")
        values = np.full(points, 271.5) if constant else field(points, kind, len(name))
        if bitmap:
            ec.codes_set(h, "bitmapPresent", 1)
            ec.codes_set(h, "missingValue", MISSING)
            values[::7] = MISSING
            values[points // 2: points // 2 + 40] = MISSING
        # ecCodes packs PNG only when the packing is chosen before the
        # values go in, and the complex packings only when it is chosen
        # after (as grib_set -r repacks).
        if packing == "grid_png":
            ec.codes_set(h, "packingType", packing)
        if bits is not None:
            ec.codes_set(h, "bitsPerValue", bits)
        if decimal is not None:
            ec.codes_set(h, "changeDecimalPrecision", decimal)
        ec.codes_set_values(h, values)
        if packing != "grid_png":
            ec.codes_set(h, "packingType", packing)
        if keys:
            # Keys of the packing itself take effect when the values are
            # packed again.
            for key, value in keys.items():
                ec.codes_set(h, key, value)
            ec.codes_set_values(h, values)
        with open(os.path.join(out, name + ".grib2"), "wb") as f:
            ec.codes_write(h, f)
    finally:
        ec.codes_release(h)
    # What ecCodes reads back from the bytes it wrote.
    with open(os.path.join(out, name + ".grib2"), "rb") as f:
        h = ec.codes_grib_new_from_file(f)
        try:
            decoded = np.array(ec.codes_get_values(h), dtype="<f8")
            if ec.codes_get(h, "bitmapPresent"):
                decoded[decoded == ec.codes_get(h, "missingValue")] = np.nan
        finally:
            ec.codes_release(h)
    decoded.tofile(os.path.join(out, name + ".f64"))
    return name


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    ll = "regular_ll_sfc_grib2"
    big = {"Ni": 181, "Nj": 91, "iDirectionIncrement": 2000000, "jDirectionIncrement": 2000000,
           "longitudeOfLastGridPoint": 360000000, "latitudeOfFirstGridPoint": 90000000,
           "latitudeOfLastGridPoint": -90000000, "numberOfDataPoints": 181 * 91}
    north_up = {"jScansPositively": 1, "latitudeOfFirstGridPoint": 0, "latitudeOfLastGridPoint": 60000000}
    cases = []
    # Simple packing: widths below, at and across byte boundaries, constant
    # fields, decimal scaling, bitmaps and a reduced grid.
    for bits in (1, 7, 8, 12, 16, 24, 31):
        cases.append(make(out, f"simple_{bits}", ll, "grid_simple", bits, kind="noisy"))
    cases.append(make(out, "simple_12_bitmap", ll, "grid_simple", 12, bitmap=True))
    cases.append(make(out, "simple_constant", ll, "grid_simple", constant=True))
    cases.append(make(out, "simple_decimal", ll, "grid_simple", decimal=2, kind="noisy"))
    cases.append(make(out, "simple_reduced", "reduced_gg_pl_32_grib2", "grid_simple", 14))
    cases.append(make(out, "simple_north_up", ll, "grid_simple", 13, grid=north_up))
    # Complex packing, with and without spatial differencing.
    for bits in (8, 16):
        cases.append(make(out, f"complex_{bits}", ll, "grid_complex", bits, kind="noisy"))
    cases.append(make(out, "complex_bitmap", ll, "grid_complex", 12, bitmap=True))
    cases.append(make(out, "complex_big", ll, "grid_complex", 14, kind="noisy", grid=big))
    for order in (1, 2):
        for bits in (9, 16):
            cases.append(make(out, f"spatial_{order}_{bits}", ll, "grid_complex_spatial_differencing", bits,
                              kind="noisy", keys={"orderOfSpatialDifferencing": order}))
        cases.append(make(out, f"spatial_{order}_bitmap", ll, "grid_complex_spatial_differencing", 12,
                          bitmap=True, keys={"orderOfSpatialDifferencing": order}))
        cases.append(make(out, f"spatial_{order}_big", ll, "grid_complex_spatial_differencing", 15,
                          grid=big, keys={"orderOfSpatialDifferencing": order}))
    cases.append(make(out, "spatial_reduced", "reduced_gg_pl_32_grib2", "grid_complex_spatial_differencing", 12))
    # IEEE floats.
    cases.append(make(out, "ieee_32", ll, "grid_ieee", kind="noisy", keys={"precision": 1}))
    cases.append(make(out, "ieee_64", ll, "grid_ieee", kind="noisy", keys={"precision": 2}))
    cases.append(make(out, "ieee_32_bitmap", ll, "grid_ieee", bitmap=True, keys={"precision": 1}))
    # JPEG 2000.
    for bits in (8, 12, 16, 24):
        cases.append(make(out, f"jpeg_{bits}", ll, "grid_jpeg", bits, kind="noisy"))
    cases.append(make(out, "jpeg_bitmap", ll, "grid_jpeg", 12, bitmap=True))
    cases.append(make(out, "jpeg_constant", ll, "grid_jpeg", constant=True))
    # PNG: grey images of 8 and 16 bits and RGB for wider fields.
    for bits in (1, 4, 8, 11, 12, 16, 20):
        cases.append(make(out, f"png_{bits}", ll, "grid_png", bits, kind="noisy"))
    cases.append(make(out, "png_bitmap", ll, "grid_png", 12, bitmap=True))
    # CCSDS.
    for bits in (2, 3, 4, 5, 8, 12, 16, 20, 24, 32):
        cases.append(make(out, f"ccsds_{bits}", ll, "grid_ccsds", bits, kind="noisy"))
    cases.append(make(out, "ccsds_smooth_big", ll, "grid_ccsds", 16, grid=big))
    cases.append(make(out, "ccsds_noisy_big", ll, "grid_ccsds", 14, kind="noisy", grid=big))
    cases.append(make(out, "ccsds_bitmap", ll, "grid_ccsds", 12, bitmap=True, grid=big))
    cases.append(make(out, "ccsds_constant", ll, "grid_ccsds", constant=True))
    cases.append(make(out, "ccsds_reduced", "reduced_gg_pl_32_grib2", "grid_ccsds", 18))
    with open(os.path.join(out, "cases.txt"), "w") as f:
        f.write("\n".join(cases) + "\n")


if __name__ == "__main__":
    main()
