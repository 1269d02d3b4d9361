#!/usr/bin/env python3
"""The independent side of the compression stream's tests: Python's zlib and gzip.

  zpeer.py make FORMAT SIZE SEED RAW_OUT PACKED_OUT   data of SIZE bytes and its compressed form
  zpeer.py check FORMAT PACKED RAW [prefix]          PACKED decompresses to exactly RAW

FORMAT is "gzip" (one complete member) or "raw" (deflate data without header or trailer). With
"prefix" the data need not be finished (a flushed stream): what it holds so far must be RAW.
An empty PACKED counts as empty data: a stream that never got input writes nothing.
"""
import gzip
import random
import sys
import zlib


def make(fmt, size, seed):
    rng = random.Random(seed)
    # Words from a small vocabulary with random bytes between: compressible, yet not trivially.
    words = [bytes(rng.randrange(256) for _ in range(rng.randrange(2, 12))) for _ in range(200)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words)
        out.append(rng.randrange(256))
    raw = bytes(out[:size])
    if fmt == "gzip":
        packed = gzip.compress(raw)
    else:
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = c.compress(raw) + c.flush()
    return raw, packed


def check(fmt, packed, raw, prefix):
    if not packed:
        return raw == b"", "nothing written for %d bytes" % len(raw)
    if fmt == "gzip" and not prefix:
        # One member, with its trailer (CRC and length) checked by the module.
        if packed[:2] != b"\x1f\x8b":
            return False, "no gzip header"
        d = zlib.decompressobj(31)
    else:
        d = zlib.decompressobj(31 if fmt == "gzip" else -15)
    try:
        got = d.decompress(packed)
    except zlib.error as e:
        return False, "does not decompress: %s" % e
    if not prefix:
        if not d.eof:
            return False, "data not finished"
        if d.unused_data:
            return False, "%d bytes after the end" % len(d.unused_data)
    if got != raw:
        return False, "decompressed %d bytes, expected %d (first difference at %d)" % (
            len(got), len(raw), next((i for i, (a, b) in enumerate(zip(got, raw)) if a != b), min(len(got), len(raw))))
    return True, ""


def main(argv):
    if len(argv) == 7 and argv[1] == "make":
        raw, packed = make(argv[2], int(argv[3]), int(argv[4]))
        with open(argv[5], "wb") as f:
            f.write(raw)
        with open(argv[6], "wb") as f:
            f.write(packed)
        return 0
    if len(argv) in (5, 6) and argv[1] == "check":
        with open(argv[3], "rb") as f:
            packed = f.read()
        with open(argv[4], "rb") as f:
            raw = f.read()
        ok, why = check(argv[2], packed, raw, len(argv) == 6 and argv[5] == "prefix")
        if not ok:
            print("zpeer: " + why, file=sys.stderr)
        return 0 if ok else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
