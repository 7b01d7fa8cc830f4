#!/usr/bin/python3
"""Fixtures of the reader core, made with h5py (libhdf5) at test time.

fixtures_core.py OUT_DIR writes the files below into OUT_DIR and prints a
manifest on standard output, one object a line, of what libhdf5 reports for
each (addresses, header version and message count, layout, datatype text,
fill value, filters, attributes):

  early.h5   libver earliest: v0 superblock, v1 headers, symbol-table groups
  late.h5    libver latest: v3 superblock, v2 headers, layout v4, dense attributes
  ub.h5      early.h5's content behind a 512-byte user block (h5py)
  jam.h5     late.h5 with a user block added afterwards by h5jam
"""
import os
import subprocess
import sys

import h5py
import numpy as np

out = sys.argv[1]


def populate(f):
    f.create_dataset("contig_i4", data=np.arange(12, dtype="<i4").reshape(3, 4))
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_layout(h5py.h5d.COMPACT)
    space = h5py.h5s.create_simple((5,))
    h5py.h5d.create(f.id, b"compact_f8", h5py.h5t.IEEE_F64BE, space, dcpl=dcpl).write(
        h5py.h5s.ALL, h5py.h5s.ALL, np.linspace(0, 1, 5).astype(">f8"))
    f.create_dataset("chunk_gz", data=np.arange(600, dtype="<f4").reshape(20, 30), chunks=(7, 8),
                     compression="gzip", shuffle=True, fillvalue=-1.5)
    f.create_dataset("chunk_max", shape=(10,), maxshape=(None,), chunks=(4,), dtype="<i2")
    f.create_dataset("fixed_str", data=np.array([b"ab", b"cde"], dtype="S5"))
    f.create_dataset("vlen_str", data=["x", "yz"], dtype=h5py.string_dtype())
    f["named_i8"] = np.dtype("<i8")
    f.create_dataset("typed", shape=(4,), dtype=f["named_i8"])
    f.create_dataset("compound", shape=(2,), dtype=np.dtype([("a", "<i4"), ("b", "<f8"), ("c", "S3")]))
    f.create_dataset("enum_u1", shape=(3,), dtype=h5py.enum_dtype({"R": 0, "G": 1}, basetype="u1"))
    f.create_dataset("array_i2", shape=(2,), dtype=np.dtype(("<i2", (2, 3))))
    f.create_dataset("scalar_u2", data=np.uint16(7))
    d = f["contig_i4"]
    d.attrs["scale"] = np.float64(0.5)
    d.attrs["units"] = np.bytes_("m s-1")
    d.attrs.create("long_name", "wind speed", dtype=h5py.string_dtype())
    d.attrs["levels"] = np.array([1, 2, 3], dtype="<i4")
    d.attrs["empty"] = h5py.Empty("f4")
    f["fill_attr"] = np.zeros(3, dtype="<f4")
    f["fill_attr"].attrs["_FillValue"] = np.array([9.5], dtype="<f4")
    g = f.create_group("grp")
    g.create_dataset("inner", data=np.arange(6, dtype=">u4"))
    many = f.create_group("many_attrs")
    for i in range(12):
        many.attrs["attr_%02d" % i] = np.arange(i + 1, dtype="<i4")


def dtype_text(t):
    """The diagnostic text of a datatype, from libhdf5's own description."""
    cls = t.get_class()
    order = lambda: "BigEndian" if t.get_order() == h5py.h5t.ORDER_BE else "LittleEndian"
    if cls == h5py.h5t.INTEGER:
        signed = "true" if t.get_sign() == h5py.h5t.SGN_2 else "false"
        return "FixedPoint { size: %d, signed: %s, byte_order: %s }" % (t.get_size(), signed, order())
    if cls == h5py.h5t.FLOAT:
        return "FloatingPoint { size: %d, byte_order: %s }" % (t.get_size(), order())
    if cls == h5py.h5t.STRING and t.is_variable_str():
        # Stored as a variable-length sequence of bytes; the reader keeps that form.
        return "VarLen { base: FixedPoint { size: 1, signed: false, byte_order: LittleEndian } }"
    if cls == h5py.h5t.STRING:
        size = "Fixed(%d)" % t.get_size()
        enc = "Utf8" if t.get_cset() == h5py.h5t.CSET_UTF8 else "Ascii"
        pad = {h5py.h5t.STR_NULLTERM: "NullTerminate", h5py.h5t.STR_NULLPAD: "NullPad",
               h5py.h5t.STR_SPACEPAD: "SpacePad"}[t.get_strpad()]
        return "String { size: %s, encoding: %s, padding: %s }" % (size, enc, pad)
    if cls == h5py.h5t.COMPOUND:
        fields = ", ".join('CompoundField { name: "%s", byte_offset: %d, datatype: %s }' % (
            t.get_member_name(i).decode(), t.get_member_offset(i), dtype_text(t.get_member_type(i)))
            for i in range(t.get_nmembers()))
        return "Compound { size: %d, fields: [%s] }" % (t.get_size(), fields)
    if cls == h5py.h5t.ENUM:
        base = t.get_super()
        members = []
        for i in range(t.get_nmembers()):
            v = int(t.get_member_value(i))
            raw = v.to_bytes(base.get_size(), "big" if base.get_order() == h5py.h5t.ORDER_BE else "little")
            members.append('EnumMember { name: "%s", value: [%s] }' % (
                t.get_member_name(i).decode(), ", ".join(str(b) for b in raw)))
        return "Enum { base: %s, members: [%s] }" % (dtype_text(base), ", ".join(members))
    if cls == h5py.h5t.ARRAY:
        dims = ", ".join(str(d) for d in t.get_array_dims())
        return "Array { base: %s, dims: [%s] }" % (dtype_text(t.get_super()), dims)
    if cls == h5py.h5t.VLEN:
        return "VarLen { base: %s }" % dtype_text(t.get_super())
    raise SystemExit("no text for class %d" % cls)


def csv(values):
    return ",".join(str(int(v)) for v in values) if values else "-"


def describe(fname, f):
    create = f.id.get_create_plist()
    print("file %s super=%d offsets=%d lengths=%d userblock=%d" % (
        fname, create.get_version()[0], create.get_sizes()[0], create.get_sizes()[1], create.get_userblock()))

    def visit(name, obj):
        info = h5py.h5o.get_info(obj.id)
        line = "obj %s /%s addr=%d hdr=%d nmesgs=%d" % (fname, name, info.addr, info.hdr.version, info.hdr.nmesgs)
        if isinstance(obj, h5py.Dataset):
            dcpl = obj.id.get_create_plist()
            layout = dcpl.get_layout()
            space = obj.id.get_space()
            line += " kind=dataset layout=%d shape=%s maxshape=%s" % (
                layout, csv(obj.shape), csv([d if d is not None else 2**64 - 1 for d in (obj.maxshape or ())]))
            line += " scalar=%d" % (space.get_simple_extent_type() == h5py.h5s.SCALAR)
            if layout == h5py.h5d.CHUNKED:
                line += " chunks=%s" % csv(dcpl.get_chunk())
                line += " filters=%s" % csv([dcpl.get_filter(i)[0] for i in range(dcpl.get_nfilters())])
                line += " clientdata=%s" % "/".join(csv(dcpl.get_filter(i)[2]) for i in range(dcpl.get_nfilters()))
            if layout == h5py.h5d.CONTIGUOUS:
                offset = obj.id.get_offset()
                line += " offset=%s storage=%d" % ("none" if offset is None else offset, obj.id.get_storage_size())
            if dcpl.fill_value_defined() == h5py.h5d.FILL_VALUE_USER_DEFINED:
                fill = np.zeros((), dtype=obj.id.dtype)
                dcpl.get_fill_value(fill)
                line += " fill=%s" % fill.tobytes().hex()
            line += " elemsize=%d" % obj.id.get_type().get_size()
            line += " dtype=%s" % dtype_text(obj.id.get_type()).replace(" ", "~")
            line += " attrs=%s" % (",".join(obj.attrs.keys()) or "-")
        elif isinstance(obj, h5py.Group):
            line += " kind=group attrs=%s" % (",".join(obj.attrs.keys()) or "-")
        else:
            line += " kind=datatype dtype=%s" % dtype_text(obj.id).replace(" ", "~")
        print(line)

    info = h5py.h5o.get_info(f.id)
    print("obj %s / addr=%d hdr=%d nmesgs=%d kind=group attrs=-" % (fname, info.addr, info.hdr.version,
                                                                    info.hdr.nmesgs))
    f.visititems(visit)


for name, libver, userblock in (("early.h5", "earliest", 0), ("late.h5", "latest", 0), ("ub.h5", "earliest", 512)):
    kwargs = {"userblock_size": userblock} if userblock else {}
    with h5py.File(os.path.join(out, name), "w", libver=libver, **kwargs) as f:
        populate(f)

with open(os.path.join(out, "ub.txt"), "wb") as ub:
    ub.write(b"user block text\n" * 40)
subprocess.run(["h5jam", "-i", os.path.join(out, "late.h5"), "-u", os.path.join(out, "ub.txt"),
                "-o", os.path.join(out, "jam.h5")], check=True, stdout=subprocess.DEVNULL)

for name in ("early.h5", "late.h5", "ub.h5", "jam.h5"):
    with h5py.File(os.path.join(out, name), "r") as f:
        describe(name, f)
