"""Independent reader of an artifact's two files: checks the sidecar layout
against the document using only Python's json, struct and zstandard.
Prints "ok" or the first mismatch."""
import json
import struct
import sys

import zstandard

DECLARED = ["schema", "method_id", "valid_time", "init_time", "domain", "lead_minutes",
            "lead_seconds", "source_sha256", "support_hash", "stations", "points",
            "tombstones", "grids", "drops", "diagnostics"]
MISSING = b"\x00\x00\x00\x00\x00\x00\xf8\x7f"


def fail(message):
    print(message)
    sys.exit(0)


def sorted_hook(pairs):
    keys = [k for k, _ in pairs]
    if keys != sorted(keys, key=lambda k: k.encode()):
        fail("metadata object keys not in byte order: %r" % keys)
    return dict(pairs)


def inflate_one_frame(region, what):
    params = zstandard.get_frame_parameters(region)
    if params.content_size != zstandard.CONTENTSIZE_UNKNOWN:
        fail("%s frame header carries a content size" % what)
    if params.has_checksum:
        fail("%s frame carries a checksum" % what)
    obj = zstandard.ZstdDecompressor().decompressobj()
    out = obj.decompress(region)
    if not obj.eof or obj.unused_data:
        fail("%s region is not exactly one frame" % what)
    return out


def strip_values(doc):
    doc = json.loads(json.dumps(doc))
    for p in doc["points"]:
        p["values"] = {}
    for g in doc["grids"]:
        g["values"] = []
    return doc


def main():
    sidecar = open(sys.argv[1], "rb").read()
    document_text = open(sys.argv[2], "rb").read()
    if sidecar[:8] != b"VKSBCOL1":
        fail("bad magic")
    (m,) = struct.unpack("<Q", sidecar[8:16])
    meta_text = inflate_one_frame(sidecar[16:16 + m], "metadata")
    payload = inflate_one_frame(sidecar[16 + m:], "payload")
    if b" " in meta_text or b"\n" in meta_text:
        fail("metadata is not compact")

    document = json.loads(document_text, object_pairs_hook=lambda pairs: dict(pairs))
    order = json.loads(document_text, object_pairs_hook=lambda pairs: [k for k, _ in pairs])
    if order != DECLARED:
        fail("document members out of declared order: %r" % order)

    meta = json.loads(meta_text, object_pairs_hook=sorted_hook)
    if list(meta) != ["artifact", "columns", "schema"]:
        fail("metadata members: %r" % list(meta))
    if meta["schema"] != "vesk.scoreboard.columns.v1":
        fail("metadata schema")
    if meta["artifact"] != strip_values(document):
        fail("metadata artifact differs from the document without values")

    columns = sorted({k for p in document["points"] for k in p["values"]}, key=lambda k: k.encode())
    if meta["columns"] != columns:
        fail("columns %r, expected %r" % (meta["columns"], columns))

    expected = bytearray()
    for c in columns:
        for p in document["points"]:
            v = p["values"].get(c)
            expected += MISSING if v is None else struct.pack("<d", v)
    for g in document["grids"]:
        if len(g["values"]) != g["spec"]["nx"] * g["spec"]["ny"]:
            fail("grid cell count")
        for v in g["values"]:
            expected += MISSING if v is None else struct.pack("<d", v)
    if bytes(expected) != payload:
        fail("payload differs: %d bytes, expected %d" % (len(payload), len(expected)))
    print("ok")


main()
