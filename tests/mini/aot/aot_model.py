#!/usr/bin/env python3
"""A host model of the AOT image encodings, written from the format's description and not from
our headers: compressed values, offset tables, method-index references, the spaced primes, the
metadata string hash, the hash-chained tables, lookup3's hashword and the fixed trampolines.

  aot_model.py --write FILE   writes the goldens the native tests compare with
  aot_model.py --check FILE   fails when FILE differs from what the model writes now
  aot_model.py --samples FILE rebuilds each sampled reference of FILE (written by the native
                              test AotSamples) from its inputs and fails on any difference
"""
import sys

M = 0xFFFFFFFF


def encode_value(v):
    v &= M
    if v < 0x80:
        return bytes([v])
    if v < 0x4000:
        return bytes([0x80 | (v >> 8), v & 0xFF])
    if v < 0x20000000:
        return bytes([0xC0 | (v >> 24), (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF])
    return bytes([0xFF]) + v.to_bytes(4, "big")


def method_index_ref(image, row):
    """A method reference of the plain form, or the large-image form from image 240 on."""
    if image < 240:
        return encode_value((image << 24) | row)
    return encode_value(249 << 24) + encode_value(image) + encode_value(row)


def offset_table(values):
    data = bytearray()
    starts = []
    prev = 0
    for i, v in enumerate(values):
        if i % 10 == 0:
            starts.append(len(data))
            data += encode_value(v)
        else:
            data += encode_value((v - prev) & M)
        prev = v
    groups = (len(values) + 9) // 10
    entry = 2 if groups > 0 and starts[-1] < 65000 else 4
    out = bytearray()
    for w in (len(values), 10, groups, entry):
        out += w.to_bytes(4, "little")
    for s in starts:
        out += s.to_bytes(entry, "little")
    return bytes(out + data)


PRIMES = [11, 19, 37, 73, 109, 163, 251, 367, 557, 823, 1237, 1861, 2777, 4177, 6247, 9371, 14057,
          21089, 31627, 47431, 71143, 106721, 160073, 240101, 360163, 540217, 810343, 1215497,
          1823231, 2734867, 4102283, 6153409, 9230113, 13845163]


def spaced_prime(x):
    for p in PRIMES:
        if x <= p:
            return p
    n = (x & ~1) - 1
    while n < 2147483647:
        r = int(n ** 0.5)
        if all(n % d for d in range(3, r, 2)):
            return n
        n += 2
    return x


def str_hash(s):
    b = s.encode()
    if not b:
        return 0
    h = b[0]
    for c in b[1:]:
        h = (h * 31 + c) & M
    return h


def hash16_table(names):
    """The 16-bit chained table over names, entry value = 1-based position (a TypeDef row)."""
    n = len(names)
    buckets = spaced_prime(n * 3 // 2)
    entries = [[0, 0] for _ in range(buckets)]
    for i, name in enumerate(names):
        h = str_hash(name) % buckets
        if entries[h][0] == 0:
            entries[h][0] = i + 1
            continue
        e = h
        while entries[e][1]:
            e = entries[e][1]
        entries.append([i + 1, 0])
        entries[e][1] = len(entries) - 1
    words = [buckets] + [w for e in entries for w in e]
    return b"".join(w.to_bytes(2, "little") for w in words)


def rot(x, k):
    return ((x << k) | (x >> (32 - k))) & M


def hashword(k, initval):
    a = b = c = (0xdeadbeef + (len(k) << 2) + initval) & M
    i, n = 0, len(k)
    while n > 3:
        a = (a + k[i]) & M
        b = (b + k[i + 1]) & M
        c = (c + k[i + 2]) & M
        a = (a - c) & M; a ^= rot(c, 4); c = (c + b) & M
        b = (b - a) & M; b ^= rot(a, 6); a = (a + c) & M
        c = (c - b) & M; c ^= rot(b, 8); b = (b + a) & M
        a = (a - c) & M; a ^= rot(c, 16); c = (c + b) & M
        b = (b - a) & M; b ^= rot(a, 19); a = (a + c) & M
        c = (c - b) & M; c ^= rot(b, 4); b = (b + a) & M
        n -= 3
        i += 3
    if n == 0:
        return c
    if n == 3:
        c = (c + k[i + 2]) & M
    if n >= 2:
        b = (b + k[i + 1]) & M
    a = (a + k[i]) & M
    c ^= b; c = (c - rot(b, 14)) & M
    a ^= c; a = (a - rot(c, 11)) & M
    b ^= a; b = (b - rot(a, 25)) & M
    c ^= b; c = (c - rot(b, 16)) & M
    a ^= c; a = (a - rot(c, 4)) & M
    b ^= a; b = (b - rot(a, 14)) & M
    c ^= b; c = (c - rot(b, 24)) & M
    return c


def trampoline(kind, s):
    d = lambda v: (v & M).to_bytes(4, "little")
    if kind == 0:
        return bytes([0x8B, 0x4B, 0x04, 0xFF, 0xB1]) + d((s + 1) * 4) + bytes([0x8B, 0x89]) + d(s * 4) + bytes([0xFF, 0xE1])
    if kind == 1:
        return bytes([0x8B, 0x4B, 0x04, 0x8B, 0x91]) + d(s * 4) + bytes([0xFF, 0xA1]) + d((s + 1) * 4)
    if kind == 3:
        return bytes([0x8B, 0x4B, 0x04, 0x8B, 0x81]) + d(s * 4) + bytes([0xFF, 0xA1]) + d((s + 1) * 4)
    raise ValueError(kind)


def big_table(n13, n14):
    return [0x4000] * (10 * n13) + [0x20000000] * (10 * n14) + [1, 2]


def hexs(b):
    return "".join("%02x" % x for x in b) or "-"


def goldens():
    out = []
    for v in (0, 1, 0x7F, 0x80, 0xFF, 0x3FFF, 0x4000, 0x12345, 0x1FFFFFFF, 0x20000000, 0x7FFFFFFF, 0xFFFFFFFF):
        out.append("value %x %s" % (v, hexs(encode_value(v))))
    for image, row in ((0, 5), (3, 5), (40, 5), (239, 0xFFFFFF), (240, 5), (245, 5), (0, 0x4000)):
        out.append("mref %d %x %s" % (image, row, hexs(method_index_ref(image, row))))
    tables = [[], [7], list(range(10)), list(range(11)), [100, 90], [0xFFFFFFFF, 0, 5, 5, 4],
              [i * 37 % 1000 for i in range(23)]]
    for t in tables:
        out.append("offsets %s %s" % (",".join("%x" % v for v in t) or "-", hexs(offset_table(t))))
    # The index entry size turns from 2 to 4 when the last group starts at data offset 65000:
    # n13 groups of 13 bytes, n14 groups of 14 bytes, then one last group.
    for n13, n14 in ((4987, 12), (4987, 13), (5000, 0)):
        t = big_table(n13, n14)
        b = offset_table(t)
        out.append("bigoffsets %d %d %d %d" % (n13, n14, int.from_bytes(b[12:16], "little"), len(b)))
    for x in (0, 11, 12, 13845163, 13845164, 15, 16, 1500):
        out.append("prime %d %d" % (x, spaced_prime(x)))
    for s in ("System.Object", "System.Collections.Generic.List`1", "A", "ab", "Lglobals_hash_name_0"):
        out.append("strhash %s %x" % (s, str_hash(s)))
    for names in (["System.Object"], ["A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O"],
                  ["X%d" % i for i in range(40)]):
        out.append("hash16 %s %s" % (",".join(names), hexs(hash16_table(names))))
    for words, init in (([], 0), ([1], 0), ([1, 2], 7), ([1, 2, 3], 0), ([0xdeadbeef, 0, 0xFFFFFFFF, 42], 0x12345678),
                        ([i for i in range(1, 8)], 0)):
        out.append("hashword %s %x %x" % (",".join("%x" % w for w in words) or "-", init, hashword(words, init)))
    for kind in (0, 1, 3):
        for s in (0, 300, 0x12345):
            out.append("tramp %d %d %s" % (kind, s, hexs(trampoline(kind, s))))
    return "\n".join(out) + "\n"


def ev(v):
    return encode_value(int(v))


def hx(s):
    return b"" if s == "-" else bytes.fromhex(s)


def hxlist(s):
    return [] if s == "-" else [bytes.fromhex(x) for x in s.split(",")]


FORM_TAG = lambda tag: encode_value(tag << 24)


def sample(f):
    kind = f[0]
    if kind == "cref-typedef":
        return b"\x01" + ev(f[1])
    if kind == "cref-typedef-image":
        return b"\x01" + ev(f[1]) if f[2] == "0" else b"\x02" + ev(f[1]) + ev(f[2])
    if kind == "cref-typespec":
        return b"\x03" + encode_value(0x1B000000 | int(f[1]))
    if kind == "cref-ginst":
        args = hxlist(f[2])
        return b"\x04" + hx(f[1]) + encode_value(len(args)) + b"".join(args)
    if kind == "cref-var":
        return b"\x05\x13" + ev(f[1]) + b"\x01\x00" + hx(f[2])
    if kind == "cref-mvar":
        # Owned by a method: is-method is all ones, five bytes.
        return b"\x05\x1e" + ev(f[1]) + b"\x01" + encode_value(0xFFFFFFFF) + hx(f[2])
    if kind == "cref-array":
        return b"\x06" + ev(f[1]) + hx(f[2])
    if kind == "cref-shared":
        return b"\x07" + ev(f[1])
    if kind == "type-prim":
        return (b"\x10" if f[2] == "1" else b"") + bytes([int(f[1])])
    if kind == "type-szarray":
        return b"\x1d" + hx(f[1])
    if kind == "type-class":
        return bytes([int(f[1])]) + hx(f[2])
    if kind == "type-ginst":
        args = hxlist(f[2])
        return b"\x15" + hx(f[1]) + encode_value(len(args)) + b"".join(args)
    if kind == "sig":
        hasthis, explicit, cc, gcount = (int(x) for x in f[1:5])
        params = hxlist(f[6])
        flags = (0x10 if gcount else 0) | (0x20 if hasthis else 0) | (0x40 if explicit else 0) | (cc & 0x0F)
        out = bytes([flags]) + (encode_value(gcount) if gcount else b"") + encode_value(len(params))
        return out + hx(f[5]) + b"".join(params)
    if kind == "mref-plain":
        return method_index_ref(int(f[1]), int(f[2]))
    if kind == "mref-ginst":
        return FORM_TAG(253) + hx(f[1]) + ev(f[2]) + ev(f[3]) + hx(f[4])
    if kind == "mref-array":
        return FORM_TAG(250) + hx(f[1]) + ev(f[2])
    if kind == "mref-wrapper-sync":
        return FORM_TAG(252) + encode_value(16) + hx(f[1])
    if kind == "mref-wrapper-castclass":
        return FORM_TAG(252) + encode_value(19) + ev(f[1])
    if kind == "field":
        return hx(f[1]) + ev(f[2])
    if kind == "patch-r8":
        return ev(f[1]) + ev(f[2])
    if kind == "patch-icall":
        name = f[1].encode()
        return encode_value(len(name)) + name + b"\x00"
    raise ValueError(kind)


def check_samples(path):
    bad = 0
    kinds = set()
    with open(path) as fh:
        for line in fh:
            f = line.split()
            kinds.add(f[0])
            want = sample(f)
            if want != hx(f[-1]):
                bad += 1
                print("differs: %s (model %s)" % (line.strip(), hexs(want)))
    need = {"cref-typedef", "cref-typedef-image", "cref-typespec", "cref-ginst", "cref-var", "cref-mvar", "cref-array",
            "cref-shared", "type-prim", "type-szarray", "type-class", "type-ginst", "sig", "mref-plain", "mref-ginst",
            "mref-array", "mref-wrapper-sync", "mref-wrapper-castclass", "field", "patch-r8", "patch-icall"}
    if need - kinds:
        print("forms without a sample: %s" % ", ".join(sorted(need - kinds)))
        bad += 1
    if bad:
        sys.exit(1)


def golden_main(goldens, doc):
    """--write FILE writes what goldens() gives; --check FILE fails when FILE differs from it."""
    if len(sys.argv) != 3 or sys.argv[1] not in ("--write", "--check"):
        sys.exit(doc)
    text = goldens()
    if sys.argv[1] == "--write":
        with open(sys.argv[2], "w") as f:
            f.write(text)
        return
    with open(sys.argv[2]) as f:
        old = f.read()
    if old != text:
        sys.exit("%s differs from the model's output; rerun with --write" % sys.argv[2])


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--samples":
        check_samples(sys.argv[2])
        return
    golden_main(goldens, __doc__)


if __name__ == "__main__":
    main()
