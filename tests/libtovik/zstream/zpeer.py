#!/usr/bin/env python3
"""The independent side of the compression stream's tests: Python's zlib and gzip.

  zpeer.py make DIR                          FORMAT-SIZE.raw and FORMAT-SIZE.packed in DIR: data of
                                             each size in SIZES and its compressed form
  zpeer.py check (FORMAT PACKED RAW MODE)... each PACKED decompresses to exactly RAW

FORMAT is "gzip" (one complete member) or "raw" (deflate data without header or trailer). MODE is
"whole", or "prefix" when the data need not be finished (a flushed stream): what it holds so far
must be RAW.
An empty PACKED counts as empty data: a stream that never got input writes nothing.
"""
import gzip
import os
import random
import sys
import zlib

SIZES = (0, 1, 100, 65536, 1 << 20)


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
    if len(argv) == 3 and argv[1] == "make":
        for fmt in ("gzip", "raw"):
            for size in SIZES:
                raw, packed = make(fmt, size, size + 7)
                for ext, data in ((".raw", raw), (".packed", packed)):
                    with open(os.path.join(argv[2], "%s-%d%s" % (fmt, size, ext)), "wb") as f:
                        f.write(data)
        return 0
    if len(argv) > 2 and argv[1] == "check" and (len(argv) - 2) % 4 == 0:
        failed = 0
        for i in range(2, len(argv), 4):
            fmt, packed_path, raw_path, mode = argv[i:i + 4]
            with open(packed_path, "rb") as f:
                packed = f.read()
            with open(raw_path, "rb") as f:
                raw = f.read()
            ok, why = check(fmt, packed, raw, mode == "prefix")
            if not ok:
                print("zpeer: %s: %s" % (packed_path, why), file=sys.stderr)
                failed = 1
        return failed
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
