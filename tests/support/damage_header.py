"""Changes one byte of the first header message of an object of a NetCDF-4
(HDF5) file, inside its checksummed version 2 object header, as a damaged
copy would: the header's checksum then fails.

usage: /usr/bin/python3 damage_header.py FILE OBJECT   (OBJECT: a path, e.g. g/w)
"""
import sys

import h5py


def damage_header(path, name):
    with h5py.File(path, "r") as f:
        address = h5py.h5o.get_info(f[name].id).addr
    with open(path, "r+b") as fh:
        fh.seek(address)
        head = fh.read(8)
        if head[:4] != b"OHDR":
            sys.exit("%s: %s has no checksummed (version 2) object header" % (path, name))
        flags = head[5]
        # Past the signature, version, flags, times, phase change values and
        # the size of chunk 0 stands the first message; its flags byte is
        # changed, which nothing reads before the checksum.
        at = address + 6 + (16 if flags & 0x20 else 0) + (4 if flags & 0x10 else 0) + (1 << (flags & 3)) + 3
        fh.seek(at)
        byte = fh.read(1)[0]
        fh.seek(at)
        fh.write(bytes([byte ^ 0x40]))


if __name__ == "__main__":
    damage_header(sys.argv[1], sys.argv[2])
