"""Writes GRIB2 fields packed by ecCodes in every packing it offers, and the
values ecCodes itself decodes from them, for the unpacking tests.

    unpack_fixtures.py OUTDIR

For each case NAME it writes NAME.grib2 (one message) and NAME.f64 (the
decoded values in storage order as little-endian doubles, NaN where the
bitmap marks a point missing), and lists NAME in OUTDIR/cases.txt.
"""
import os
import struct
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


def sections(message):
    """Section 0 and the (number, bytes) of every later section but 8."""
    out, at = [], 16
    while message[at:at + 4] != b"7777":
        length = struct.unpack(">I", message[at:at + 4])[0]
        out.append((message[at + 4], message[at:at + length]))
        at += length
    return message[:16], out


def bits_for(v):
    return int(v).bit_length()


class Bits:
    def __init__(self):
        self.value, self.count, self.data = 0, 0, bytearray()

    def put(self, v, n):
        for i in range(n - 1, -1, -1):
            self.value = (self.value << 1) | ((int(v) >> i) & 1)
            self.count += 1
            if self.count == 8:
                self.data.append(self.value)
                self.value, self.count = 0, 0

    def align(self):
        while self.count:
            self.put(0, 1)


def spatial_message(out, name, order, octets, management, sample_grid=None, bitmap=False):
    """Spatial differencing of order 1 or 2 (ecCodes 2.28 writes only order
    0): Sections 5 and 7 are coded here, in groups of changing length and
    width, missing entries (management 1) as all-ones group values or
    references; what ecCodes decodes from the message is the oracle."""
    frame_name = make(out, name + "_frame", "regular_ll_sfc_grib2", "grid_simple", 12, grid=sample_grid,
                      bitmap=bitmap)
    with open(os.path.join(out, frame_name + ".grib2"), "rb") as f:
        head, secs = sections(f.read())
    os.remove(os.path.join(out, frame_name + ".grib2"))
    os.remove(os.path.join(out, frame_name + ".f64"))
    s5 = next(b for n, b in secs if n == 5)
    count = struct.unpack(">I", s5[5:9])[0]
    rng = np.random.default_rng(order * 10 + management)
    x = np.cumsum(rng.integers(-40, 41, count)) + 3000
    x[count // 3: count // 3 + 90] = x[count // 3]  # a flat stretch: width-0 groups
    x -= x.min()
    missing = np.zeros(count, dtype=bool)
    if management:
        missing[::11] = True
        missing[count // 2: count // 2 + 60] = True  # wholly missing groups
    present = x[~missing]
    d = present.astype(np.int64).copy()
    if order == 1:
        d[1:] = present[1:] - present[:-1]
    else:
        d[2:] = present[2:] - 2 * present[1:-1] + present[:-2]
    minimum = int(d[order:].min())
    q_present = d - minimum
    q_present[:order] = 0
    q = np.zeros(count, dtype=np.int64)
    q[~missing] = q_present
    # Groups of 5 to 29 entries.
    lengths, at = [], 0
    while at < count:
        length = min(5 + (len(lengths) * 7) % 25, count - at)
        lengths.append(length)
        at += length
    refs, widths = [], []
    at = 0
    for length in lengths:
        g, m = q[at:at + length], missing[at:at + length]
        at += length
        if m.all():
            refs.append(None)
            widths.append(0)
            continue
        ref = int(g[~m].min())
        span = int(g[~m].max()) - ref + (1 if m.any() and management else 0)
        refs.append(ref)
        widths.append(bits_for(span))
    max_ref = max(r for r in refs if r is not None)
    n = bits_for(max_ref + (1 if management else 0))
    refs = [(1 << n) - 1 if r is None else r for r in refs]
    gwr = min(widths)
    gwb = bits_for(max(widths) - gwr)
    glr = min(lengths[:-1]) if len(lengths) > 1 else lengths[0]
    glb = bits_for(max(max(lengths[:-1], default=0) - glr, 0))
    body = Bits()
    for v in x[~missing][:order]:
        body.put(int(v), 8 * octets)
    body.put(1 if minimum < 0 else 0, 1)
    body.put(abs(minimum), 8 * octets - 1)
    for r in refs:
        body.put(r, n)
    body.align()
    for w in widths:
        body.put(w - gwr, gwb)
    body.align()
    for length in lengths:
        body.put(max(length - glr, 0), glb)
    body.align()
    at = 0
    for r, w, length in zip(refs, widths, lengths):
        for i in range(at, at + length):
            if w:
                body.put((1 << w) - 1 if missing[i] else q[i] - r, w)
        at += length
    body.align()
    reference, binary, decimal = 250.0, -4, 0
    sm = lambda v: (0x8000 | -v) if v < 0 else v
    s5 = struct.pack(">IBIHfHHBBBBIIIBBIBIBBB", 49, 5, count, 3, reference, sm(binary), sm(decimal), n, 0, 1,
                     management, 0, 0, len(lengths), gwr, gwb, glr, 1, lengths[-1], glb, order, octets)
    s7 = struct.pack(">IB", 5 + len(body.data), 7) + bytes(body.data)
    rest = b"".join(s7 if num == 7 else s5 if num == 5 else b for num, b in secs)
    total = 16 + len(rest) + 4
    message = head[:8] + struct.pack(">Q", total) + rest + b"7777"
    with open(os.path.join(out, name + ".grib2"), "wb") as f:
        f.write(message)
    h = ec.codes_new_from_message(message)
    try:
        decoded = np.array(ec.codes_get_values(h), dtype="<f8")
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
    for order in (1, 2):
        for octets in (2, 3):
            cases.append(spatial_message(out, f"spatial_order{order}_{octets}", order, octets, 0, big))
        cases.append(spatial_message(out, f"spatial_order{order}_missing", order, 2, 1, big))
        cases.append(spatial_message(out, f"spatial_order{order}_bitmap", order, 2, 0, bitmap=True))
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
