#!/usr/bin/env python3
"""Writes metadata/globalization/normalization-tables.h: the six tables the class library's
normalization code (corlib/Orva.Globalization.Unicode/Normalization.cs) reads, from the Unicode
Character Database 15.0.0 (Debian's unicode-data package): UnicodeData.txt (decompositions,
combining classes) and DerivedNormalizationProps.txt (quick-check values, full composition
exclusions, checked against CompositionExclusions.txt).

Also writes tests/managed/environment/NormalizationSamples.cs, a sample of NormalizationTest.txt
for the managed conformance program: every line of parts 0 and 3, every 50th line of part 1 and
every 8th of part 2.

Before writing, the tables are checked by normalizing every line of NormalizationTest.txt with
them the way the class library does.

Usage: python3 scripts/gen-normalization-tables.py [UCD directory, default /usr/share/unicode];
the outputs are checked in.
"""
import bz2
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import write_if_changed  # noqa: E402

LAST = 0x10FFFF
SHIFT = 6  # characters per trie block: 1 << SHIFT
S_BASE, L_BASE, V_BASE, T_BASE = 0xAC00, 0x1100, 0x1161, 0x11A7
L_COUNT, V_COUNT, T_COUNT = 19, 21, 28
N_COUNT = V_COUNT * T_COUNT
S_COUNT = L_COUNT * N_COUNT

# props bits
NFD_NO, NFKD_NO, NFC_NO, NFC_MAYBE, NFKC_NO, NFKC_MAYBE, COMP_FIRST, COMP_SECOND = (
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80)
QC_BITS = {("NFD_QC", "N"): NFD_NO, ("NFKD_QC", "N"): NFKD_NO, ("NFC_QC", "N"): NFC_NO,
           ("NFC_QC", "M"): NFC_MAYBE, ("NFKC_QC", "N"): NFKC_NO, ("NFKC_QC", "M"): NFKC_MAYBE}


def code_range(field):
    if ".." in field:
        a, b = field.split("..")
        return range(int(a, 16), int(b, 16) + 1)
    return range(int(field, 16), int(field, 16) + 1)


def load_unicode_data(path):
    ccc, canon, compat = {}, {}, {}
    with open(path, encoding="ascii") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            cp = int(fields[0], 16)
            if int(fields[3]):
                ccc[cp] = int(fields[3])
            if fields[5]:
                parts = fields[5].split()
                if parts[0].startswith("<"):
                    compat[cp] = [int(p, 16) for p in parts[1:]]
                else:
                    canon[cp] = [int(p, 16) for p in parts]
    return ccc, canon, compat


def load_derived(path):
    props, exclusions = {}, set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            if fields[1] == "Full_Composition_Exclusion":
                exclusions.update(code_range(fields[0]))
            elif len(fields) == 3 and (fields[1], fields[2]) in QC_BITS:
                bit = QC_BITS[(fields[1], fields[2])]
                for c in code_range(fields[0]):
                    props[c] = props.get(c, 0) | bit
    return props, exclusions


def full_decomposition(cp, canon, compat, with_compat):
    m = canon.get(cp) or (compat.get(cp) if with_compat else None)
    if m is None:
        return [cp]
    return [d for c in m for d in full_decomposition(c, canon, compat, with_compat)]


def utf16(cps):
    out = []
    for c in cps:
        if c >= 0x10000:
            c -= 0x10000
            out += [0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF)]
        else:
            out.append(c)
    return out


def trie(values):
    """values: dict code point -> non-zero value. Returns (index, blocks): index[b] is the block
    number of the characters b << SHIFT .., block 0 being all zeros; the index stops after the last
    block holding a non-zero value."""
    size = 1 << SHIFT
    nblocks = (max(values) >> SHIFT) + 1
    blocks, numbers, index = [tuple([0] * size)], {tuple([0] * size): 0}, []
    for b in range(nblocks):
        block = tuple(values.get((b << SHIFT) + i, 0) for i in range(size))
        if block not in numbers:
            numbers[block] = len(blocks)
            blocks.append(block)
        index.append(numbers[block])
    return index, [v for block in blocks for v in block]


class Tables:
    """The tables and the reading of them the class library does."""

    def __init__(self, props, mapped, map_index, helper, composites, ccc):
        self.props, self.mapped, self.map_index = props, mapped, map_index
        self.helper, self.composites, self.ccc = helper, composites, ccc
        self.pairs = {(composites[1 + 3 * i], composites[2 + 3 * i]): composites[3 + 3 * i]
                      for i in range(composites[0])}

    def lookup(self, table, which, cp):
        shift, counts = self.helper[0], self.helper[1:4]
        first = 4 + sum(counts[:which])
        b = cp >> shift
        if b >= counts[which]:
            return 0
        return table[(self.helper[first + b] << shift) + (cp & ((1 << shift) - 1))]

    def decompose(self, cps, compat):
        out = []
        for cp in cps:
            s = cp - S_BASE
            if 0 <= s < S_COUNT:
                out += [L_BASE + s // N_COUNT, V_BASE + (s % N_COUNT) // T_COUNT]
                if s % T_COUNT:
                    out.append(T_BASE + s % T_COUNT)
                continue
            m = self.lookup(self.map_index, 2, cp)
            h = self.mapped[m] if m else 0
            canon_len, compat_len = h & 0x7F, (h >> 8) & 0x7F
            if m == 0 or (not compat and canon_len == 0):
                out.append(cp)
                continue
            if compat:
                start = m + 1 if h & 0x8000 else m + 1 + canon_len
                units = self.mapped[start:start + compat_len]
            else:
                units = self.mapped[m + 1:m + 1 + canon_len]
            i = 0
            while i < len(units):
                u = units[i]
                if 0xD800 <= u < 0xDC00:
                    u = 0x10000 + ((u - 0xD800) << 10) + units[i + 1] - 0xDC00
                    i += 1
                out.append(u)
                i += 1
        # Canonical ordering: a stable sort of each run of non-starters by combining class.
        for i in range(1, len(out)):
            c, cc = out[i], self.lookup(self.ccc, 1, out[i])
            j = i
            while cc and j > 0 and self.lookup(self.ccc, 1, out[j - 1]) > cc:
                out[j] = out[j - 1]
                j -= 1
            out[j] = c
        return out

    def compose_pair(self, a, b):
        if not (self.lookup(self.props, 0, a) & COMP_FIRST and self.lookup(self.props, 0, b) & COMP_SECOND):
            return None
        if L_BASE <= a < L_BASE + L_COUNT and V_BASE <= b < V_BASE + V_COUNT:
            return S_BASE + ((a - L_BASE) * V_COUNT + b - V_BASE) * T_COUNT
        if 0 <= a - S_BASE < S_COUNT and (a - S_BASE) % T_COUNT == 0 and T_BASE < b < T_BASE + T_COUNT:
            return a + b - T_BASE
        return self.pairs.get((a, b))

    def compose(self, cps):
        out, starter, last = [], -1, -1
        for c in cps:
            cc = self.lookup(self.ccc, 1, c)
            if starter >= 0 and (last == -1 or last < cc):
                comp = self.compose_pair(out[starter], c)
                if comp is not None:
                    out[starter] = comp
                    continue
            if cc == 0:
                starter, last = len(out), -1
            else:
                last = cc
            out.append(c)
        return out

    def nfd(self, cps):
        return self.decompose(cps, False)

    def nfkd(self, cps):
        return self.decompose(cps, True)

    def nfc(self, cps):
        return self.compose(self.decompose(cps, False))

    def nfkc(self, cps):
        return self.compose(self.decompose(cps, True))


def build(ucd):
    ccc, canon, compat = load_unicode_data(os.path.join(ucd, "UnicodeData.txt"))
    qc, exclusions = load_derived(os.path.join(ucd, "DerivedNormalizationProps.txt"))
    # The derived exclusions hold the listed ones, singletons and non-starter decompositions.
    with open(os.path.join(ucd, "CompositionExclusions.txt"), encoding="utf-8") as f:
        listed = {c for line in f if line.split("#", 1)[0].strip()
                  for c in code_range(line.split("#", 1)[0].strip())}
    assert listed <= exclusions and len(listed) > 60
    assert all(len(canon[c]) == 1 or ccc.get(c) or ccc.get(canon[c][0]) for c in exclusions - listed)

    # Decomposition records, one per distinct content.
    mapped, records, map_index = [0], {}, {}
    longest = 0
    for cp in sorted(set(canon) | set(compat)):
        c = utf16(full_decomposition(cp, canon, compat, False)) if cp in canon else []
        k = utf16(full_decomposition(cp, canon, compat, True))
        longest = max(longest, len(c), len(k))
        same = c == k
        rec = tuple([len(c) | len(k) << 8 | (0x8000 if same else 0)] + c + ([] if same else k))
        if rec not in records:
            records[rec] = len(mapped)
            mapped += rec
        map_index[cp] = records[rec]
    assert longest < 0x80 and len(mapped) < 0x10000

    # Primary composites: canonical pairs whose composite is not excluded.
    pairs = sorted((m[0], m[1], cp) for cp, m in canon.items() if len(m) == 2 and cp not in exclusions)
    composites = [len(pairs)] + [v for p in pairs for v in p]

    props = dict(qc)
    hangul_first = list(range(L_BASE, L_BASE + L_COUNT)) + list(range(S_BASE, S_BASE + S_COUNT, T_COUNT))
    hangul_second = list(range(V_BASE, V_BASE + V_COUNT)) + list(range(T_BASE + 1, T_BASE + T_COUNT))
    for a in [p[0] for p in pairs] + hangul_first:
        props[a] = props.get(a, 0) | COMP_FIRST
    for b in [p[1] for p in pairs] + hangul_second:
        props[b] = props.get(b, 0) | COMP_SECOND

    # The quick-check values agree with the mappings.
    for cp in range(LAST + 1):
        p = props.get(cp, 0)
        hangul = 0 <= cp - S_BASE < S_COUNT
        assert bool(p & NFD_NO) == (cp in canon or hangul), hex(cp)
        assert bool(p & NFKD_NO) == (cp in canon or cp in compat or hangul), hex(cp)

    pi, pd = trie(props)
    ci, cd = trie(ccc)
    mi, md = trie(map_index)
    assert max(len(pd), len(cd), len(md)) >> SHIFT < 0x10000
    helper = [SHIFT, len(pi), len(ci), len(mi)] + pi + ci + mi
    return Tables(pd, mapped, md, helper, composites, cd), len(pairs)


def parse_test_line(line):
    line = line.split("#", 1)[0].strip()
    if not line or line.startswith("@"):
        return None
    return [[int(x, 16) for x in col.split()] for col in line.split(";")[:5]]


def check(tables, ucd):
    """Every line of NormalizationTest.txt, and the characters its part 1 does not list."""
    listed, failures = set(), 0
    with bz2.open(os.path.join(ucd, "NormalizationTest.txt.bz2"), "rt", encoding="utf-8") as f:
        part = None
        for line in f:
            if line.startswith("@Part"):
                part = line.split()[0]
            cols = parse_test_line(line)
            if cols is None:
                continue
            if part == "@Part1":
                listed.add(cols[0][0])
            c1, c2, c3, c4, c5 = cols
            ok = (c2 == tables.nfc(c1) == tables.nfc(c2) == tables.nfc(c3) and c4 == tables.nfc(c4) == tables.nfc(c5)
                  and c3 == tables.nfd(c1) == tables.nfd(c2) == tables.nfd(c3) and c5 == tables.nfd(c4) == tables.nfd(c5)
                  and all(c4 == tables.nfkc(c) for c in cols) and all(c5 == tables.nfkd(c) for c in cols))
            if not ok:
                failures += 1
                print("mismatch: " + line.strip(), file=sys.stderr)
    for cp in range(LAST + 1):
        if cp in listed or 0xD800 <= cp < 0xE000:
            continue
        x = [cp]
        if not (tables.nfc(x) == tables.nfd(x) == tables.nfkc(x) == tables.nfkd(x) == x):
            failures += 1
            print("unlisted U+%04X changes" % cp, file=sys.stderr)
    if failures:
        sys.exit("%d conformance failures" % failures)


def samples(ucd):
    out, counters = [], {}
    with bz2.open(os.path.join(ucd, "NormalizationTest.txt.bz2"), "rt", encoding="utf-8") as f:
        part = None
        for line in f:
            if line.startswith("@Part"):
                part = line.split()[0][1:]
            cols = parse_test_line(line)
            if cols is None:
                continue
            n = counters.get(part, 0)
            counters[part] = n + 1
            stride = {"Part1": 50, "Part2": 8}.get(part, 1)
            if n % stride == 0:
                out.append(";".join(" ".join("%04X" % c for c in col) for col in cols))
    return out


def rows(values, per_line, fmt):
    return "\n".join("\t" + " ".join(fmt(x) for x in values[i:i + per_line])
                     for i in range(0, len(values), per_line))


def main():
    ucd = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    t, npairs = build(ucd)
    check(t, ucd)
    sizes = dict(props=len(t.props), mapped=len(t.mapped), map_index=len(t.map_index), helper=len(t.helper),
                 composites=len(t.composites), ccc=len(t.ccc))
    text = """/*
 * normalization-tables.h: generated by scripts/gen-normalization-tables.py from UnicodeData.txt and
 * DerivedNormalizationProps.txt of the Unicode Character Database 15.0.0; do not edit. Regenerate
 * with: python3 scripts/gen-normalization-tables.py /usr/share/unicode
 *
 * The six tables handed to the class library's normalization code, which receives them in the order
 * props, mappedChars, charMapIndex, helperIndex, mapIdxToComposite, combiningClass. Integers are
 * in host order. Three per-character values (props, combining class, decomposition)
 * are read through two-stage tries sharing the first stages kept in helperIndex:
 *   helperIndex        %(helper)d x u16: [0] the block shift s (blocks of 2^s characters), [1] P,
 *                      [2] C, [3] M: the number of blocks covered by the props, combiningClass and
 *                      charMapIndex stages; then the three first stages, P, C and M entries from
 *                      index 4, 4 + P and 4 + P + C. Entry b holds the block number n of the
 *                      characters b << s ..; the character's value is table[(n << s) + (c & (2^s - 1))].
 *                      Characters of blocks past a stage's count, and block 0, have the value 0.
 *   props              %(props)d bytes, by the trie: 0x01 NFD_QC=No, 0x02 NFKD_QC=No, 0x04 NFC_QC=No,
 *                      0x08 NFC_QC=Maybe, 0x10 NFKC_QC=No, 0x20 NFKC_QC=Maybe, 0x40 first character
 *                      of a composition (Hangul included), 0x80 second character of one
 *   combiningClass     %(ccc)d bytes, by the trie: the canonical combining class
 *   charMapIndex       %(map_index)d x u16, by the trie: 0 when the character has no decomposition
 *                      (Hangul syllables are decomposed arithmetically), else the index of its record
 *                      in mappedChars
 *   mappedChars        %(mapped)d x u16 (entry 0 unused): records of a header h and UTF-16 units. The
 *                      full canonical decomposition (already recursively decomposed, not yet
 *                      reordered) has h & 0x7f units (0: the character has only a compatibility
 *                      mapping), following h; the full compatibility decomposition has (h >> 8) & 0x7f
 *                      units: the same units when h & 0x8000, else the units after the canonical ones
 *   mapIdxToComposite  %(composites)d x u32: [0] the number of pairs (%(npairs)d), then triples {first,
 *                      second, composite} sorted by first then second: the primary composites, every
 *                      full composition exclusion left out (Hangul is composed arithmetically)
 */
#ifndef ORVA_METADATA_NORMALIZATION_TABLES_H
#define ORVA_METADATA_NORMALIZATION_TABLES_H

#define NORMALIZATION_PROPS_SIZE %(props)d
#define NORMALIZATION_MAPPED_CHARS_SIZE %(mapped)d
#define NORMALIZATION_CHAR_MAP_INDEX_SIZE %(map_index)d
#define NORMALIZATION_HELPER_INDEX_SIZE %(helper)d
#define NORMALIZATION_COMPOSITES_SIZE %(composites)d
#define NORMALIZATION_COMBINING_CLASS_SIZE %(ccc)d

static const guint8 normalization_props[NORMALIZATION_PROPS_SIZE] = {
%(props_rows)s
};

static const guint16 normalization_mapped_chars[NORMALIZATION_MAPPED_CHARS_SIZE] = {
%(mapped_rows)s
};

static const guint16 normalization_char_map_index[NORMALIZATION_CHAR_MAP_INDEX_SIZE] = {
%(map_index_rows)s
};

static const guint16 normalization_helper_index[NORMALIZATION_HELPER_INDEX_SIZE] = {
%(helper_rows)s
};

static const guint32 normalization_composites[NORMALIZATION_COMPOSITES_SIZE] = {
%(composites_rows)s
};

static const guint8 normalization_combining_class[NORMALIZATION_COMBINING_CLASS_SIZE] = {
%(ccc_rows)s
};

#endif
""" % dict(sizes, npairs=npairs,
           props_rows=rows(t.props, 16, lambda v: "0x%02x," % v),
           mapped_rows=rows(t.mapped, 12, lambda v: "0x%04x," % v),
           map_index_rows=rows(t.map_index, 12, lambda v: "%d," % v),
           helper_rows=rows(t.helper, 16, lambda v: "%d," % v),
           composites_rows=rows(t.composites, 9, lambda v: "0x%x," % v),
           ccc_rows=rows(t.ccc, 16, lambda v: "%d," % v))
    here = os.path.dirname(os.path.abspath(__file__))
    write_if_changed(os.path.join(here, "..", "metadata", "globalization", "normalization-tables.h"), text)

    lines = samples(ucd)
    cs = """// Generated by scripts/gen-normalization-tables.py from NormalizationTest.txt of the Unicode
// Character Database 15.0.0; do not edit. Lines of the test file (code points in hex, five columns
// separated by ';'): all of parts 0 and 3, every 50th line of part 1, every 8th of part 2.
static class NormalizationSamples
{
    public static readonly string[] Lines = {
%s
    };
}
""" % "\n".join('        "%s",' % line for line in lines)
    write_if_changed(os.path.join(here, "..", "tests", "managed", "environment", "NormalizationSamples.cs"), cs)
    print("props %(props)d, mappedChars %(mapped)d, charMapIndex %(map_index)d, helperIndex %(helper)d, "
          "mapIdxToComposite %(composites)d, combiningClass %(ccc)d entries; " % sizes
          + "%d sample lines" % len(lines))


if __name__ == "__main__":
    main()
