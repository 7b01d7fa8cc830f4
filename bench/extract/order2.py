"""Template 5.3 with second-order spatial differencing, the layout of the
NCEP files. ecCodes 2.28 writes template 5.3 only without differencing, so
the data sections of its messages are replaced here; ecCodes' decode of the
result is checked by the caller."""
import math
import struct

import numpy as np

GROUP = 16


def _signed(value, octets):
    # Sign and magnitude, the sign in the leading bit.
    magnitude = abs(int(value))
    assert magnitude < 1 << (8 * octets - 1)
    return ((1 << (8 * octets - 1) if value < 0 else 0) | magnitude).to_bytes(octets, 'big')


def _pack(values, widths):
    """Values of per-element widths, leading bit first, padded to an octet."""
    values = np.asarray(values, dtype=np.uint32)
    widths = np.asarray(widths, dtype=np.int64)
    top = int(widths.max()) if widths.size else 0
    if top == 0:
        return b''
    k = np.arange(top, dtype=np.int64)
    shift = widths[:, None] - 1 - k[None, :]
    bits = (values[:, None] >> np.clip(shift, 0, None).astype(np.uint32)) & np.uint32(1)
    return np.packbits(bits[shift >= 0].astype(np.uint8)).tobytes()


def bits_for(n):
    return int(n).bit_length()


def sections_5_and_7(values, bits_per_value):
    values = np.asarray(values, dtype=np.float64)
    n = values.size
    lo, hi = float(values.min()), float(values.max())
    e = 0 if hi == lo else math.ceil(math.log2((hi - lo) / ((1 << bits_per_value) - 1)))
    ref = float(np.float32(lo))
    if ref > lo:
        ref = float(np.nextafter(np.float32(lo), np.float32(-np.inf)))
    x = np.rint((values - ref) / 2.0 ** e).astype(np.int64)
    z = x[2:] - 2 * x[1:-1] + x[:-2]
    gmin = int(z.min())
    w = np.concatenate([[0, 0], z - gmin])
    octets = max(1, math.ceil((max(bits_for(abs(int(x[0]))), bits_for(abs(int(x[1]))), bits_for(abs(gmin))) + 1) / 8))

    ng = (n + GROUP - 1) // GROUP
    padded = np.concatenate([w, np.full(ng * GROUP - n, w[-1])]).reshape(ng, GROUP)
    last = n - (ng - 1) * GROUP
    padded[-1, last:] = padded[-1, 0]
    refs = padded.min(axis=1)
    span = padded.max(axis=1) - refs
    widths = np.array([bits_for(s) for s in span], dtype=np.int64)
    ref_width = int(widths.min())
    width_bits = bits_for(int(widths.max()) - ref_width)
    ref_bits = bits_for(int(refs.max()))

    data = (b''.join(_signed(v, octets) for v in (x[0], x[1], gmin))
            + _pack(refs, np.full(ng, ref_bits))
            + _pack(widths - ref_width, np.full(ng, width_bits))
            + _pack(np.zeros(ng, dtype=np.int64), np.ones(ng, dtype=np.int64))
            + _pack((padded - refs[:, None]).ravel()[:n], np.repeat(widths, GROUP)[:n]))
    section7 = struct.pack('>IB', 5 + len(data), 7) + data
    body = (struct.pack('>IH', n, 3) + struct.pack('>f', ref) + _signed(e, 2) + _signed(0, 2)
            + struct.pack('>BBBB', ref_bits, 0, 1, 0) + struct.pack('>II', 0, 0)
            + struct.pack('>IBB', ng, ref_width, width_bits) + struct.pack('>IB', GROUP, 1)
            + struct.pack('>IB', last, 1) + struct.pack('>BB', 2, octets))
    section5 = struct.pack('>IB', 5 + len(body), 5) + body
    return section5, section7


def replace_data(message, values, bits_per_value):
    """The message with its sections 5 and 7 rewritten; 6 (no bitmap) kept."""
    sections = []
    offset = 16
    while message[offset:offset + 4] != b'7777':
        length = struct.unpack('>I', message[offset:offset + 4])[0]
        sections.append((message[offset + 4], message[offset:offset + length]))
        offset += length
    s5, s7 = sections_5_and_7(values, bits_per_value)
    out = []
    for number, raw in sections:
        out.append(s5 if number == 5 else s7 if number == 7 else raw)
    body = b''.join(out)
    total = 16 + len(body) + 4
    return message[:8] + struct.pack('>Q', total) + body + b'7777'
