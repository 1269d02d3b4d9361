#!/usr/bin/env python3
"""Writes damaged copies of a good program: files the driver must refuse with one message.

    make_images.py GOOD.exe OUTDIR
    make_images.py --entry TOKEN IN.exe OUT.exe     (a copy whose entry point token is TOKEN)
    make_images.py --replace IN.exe OUT.exe OLD NEW...  (a copy with each byte string OLD, in hex and
                                                       found once, made NEW)

Every file is derived from GOOD.exe by a fixed change, so the set is the same on every build.
"""
import os
import struct
import sys


def u16(b, o):
    return struct.unpack_from('<H', b, o)[0]


def u32(b, o):
    return struct.unpack_from('<I', b, o)[0]


class Pe:
    """The few offsets of a PE32 image the damage needs."""

    def __init__(self, data):
        self.data = data
        self.pe = u32(data, 0x3c)
        self.opt = self.pe + 24
        nsect = u16(data, self.pe + 6)
        first = self.opt + u16(data, self.pe + 20)
        self.sections = []
        for i in range(nsect):
            s = first + i * 40
            self.sections.append((u32(data, s + 12), u32(data, s + 16), u32(data, s + 20)))
        self.cli_dir = self.opt + 96 + 14 * 8

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError('rva %#x outside the sections' % rva)

    def cli(self):
        return self.offset(u32(self.data, self.cli_dir))

    def beyond(self):
        """An RVA past every section."""
        return max(va + size for va, size, _ in self.sections) + 0x10000


def patched(data, offset, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, offset, value)
    return bytes(b)


def module_extends_itself(good):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'mutate'))
    import pe
    image = pe.Image(good)
    typedef = next(start for table, start, _ in image.tables if table == 0x02)
    heap_sizes = good[image.rowcount_range[0] - 24 + 6]
    extends = typedef + 4 + 2 * (4 if heap_sizes & 1 else 2)
    return patched(good, extends, '<H', 0x0004)  # TypeDefOrRef: TypeDef row 1


def images(good):
    pe = Pe(good)
    cli = pe.cli()
    out = {
        'empty.exe': b'',
        'text.exe': b'This is a text file, not a program.\n' * 8,
        'pe32plus.exe': patched(patched(good, pe.opt, '<H', 0x20B), pe.pe + 20, '<H', 240),
        'pe-header-outside.exe': patched(good, 0x3c, '<I', len(good) + 16),
        'cli-header-outside.exe': patched(good, pe.cli_dir, '<I', pe.beyond()),
        'metadata-outside.exe': patched(good, cli + 8, '<I', pe.beyond()),
        # the entry point token names a TypeDef, a MemberRef and a MethodDef past the table
        'entry-typedef.exe': patched(good, cli + 20, '<I', 0x02000001),
        'entry-memberref.exe': patched(good, cli + 20, '<I', 0x0A000001),
        'entry-past-table.exe': patched(good, cli + 20, '<I', 0x06000FFF),
    }
    # the module type <Module> (TypeDef row 1) extends itself: the program still runs
    out['module-extends-itself.exe'] = module_extends_itself(good)
    # cut inside the DOS header, the PE headers, the section table, the CLI header, the metadata
    md = pe.offset(u32(good, cli + 8))
    for what, n in (('dos', 64), ('dos-end', 127), ('pe', 128), ('optional', 200), ('sections', 400),
                    ('cli', cli + 4), ('metadata', md + 16)):
        out['truncated-%s.exe' % what] = good[:n]
    return out


def main():
    if sys.argv[1] == '--entry':
        with open(sys.argv[3], 'rb') as f:
            data = f.read()
        with open(sys.argv[4], 'wb') as f:
            f.write(patched(data, Pe(data).cli() + 20, '<I', int(sys.argv[2], 0)))
        return
    if sys.argv[1] == '--replace':
        with open(sys.argv[2], 'rb') as f:
            data = f.read()
        pairs = sys.argv[4:]
        for old, new in zip(pairs[::2], pairs[1::2]):
            old, new = bytes.fromhex(old), bytes.fromhex(new)
            if len(old) != len(new) or data.count(old) != 1:
                sys.exit('%s: %s is not found exactly once' % (sys.argv[2], old.hex()))
            data = data.replace(old, new)
        with open(sys.argv[3], 'wb') as f:
            f.write(data)
        return
    good_path, outdir = sys.argv[1], sys.argv[2]
    with open(good_path, 'rb') as f:
        good = f.read()
    os.makedirs(outdir, exist_ok=True)
    for name, data in images(good).items():
        with open(os.path.join(outdir, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
