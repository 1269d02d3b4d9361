"""The regions of a managed PE image that mutations aim at: headers, method bodies, the metadata
tables and the heaps. Reads only what it needs to find them; raises ValueError on an image it
cannot take apart (the seeds are well-formed programs)."""
import struct

# Coded indices: the tables each can name, in tag order (None for unused tags).
CODED = {
    'TypeDefOrRef': (0x02, 0x01, 0x1B),
    'HasConstant': (0x04, 0x08, 0x17),
    'HasCustomAttribute': (0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14, 0x11, 0x1A,
                           0x1B, 0x20, 0x23, 0x26, 0x27, 0x28, 0x2A, 0x2C, 0x2B),
    'HasFieldMarshal': (0x04, 0x08),
    'HasDeclSecurity': (0x02, 0x06, 0x20),
    'MemberRefParent': (0x02, 0x01, 0x1A, 0x06, 0x1B),
    'HasSemantics': (0x14, 0x17),
    'MethodDefOrRef': (0x06, 0x0A),
    'MemberForwarded': (0x04, 0x06),
    'Implementation': (0x26, 0x23, 0x27),
    'CustomAttributeType': (None, None, 0x06, 0x0A, None),
    'ResolutionScope': (0x00, 0x1A, 0x23, 0x01),
    'TypeOrMethodDef': (0x02, 0x06),
}

# Columns per table: 2 and 4 are fixed sizes, 's' 'g' 'b' heap indices, 'Tnn' an index into
# table nn, another name a coded index.
TABLES = {
    0x00: (2, 's', 'g', 'g', 'g'),
    0x01: ('ResolutionScope', 's', 's'),
    0x02: (4, 's', 's', 'TypeDefOrRef', 'T04', 'T06'),
    0x03: ('T04',),
    0x04: (2, 's', 'b'),
    0x05: ('T06',),
    0x06: (4, 2, 2, 's', 'b', 'T08'),
    0x07: ('T08',),
    0x08: (2, 2, 's'),
    0x09: ('T02', 'TypeDefOrRef'),
    0x0A: ('MemberRefParent', 's', 'b'),
    0x0B: (2, 'HasConstant', 'b'),
    0x0C: ('HasCustomAttribute', 'CustomAttributeType', 'b'),
    0x0D: ('HasFieldMarshal', 'b'),
    0x0E: (2, 'HasDeclSecurity', 'b'),
    0x0F: (2, 4, 'T02'),
    0x10: (4, 'T04'),
    0x11: ('b',),
    0x12: ('T02', 'T14'),
    0x13: ('T14',),
    0x14: (2, 's', 'TypeDefOrRef'),
    0x15: ('T02', 'T17'),
    0x16: ('T17',),
    0x17: (2, 's', 'b'),
    0x18: (2, 'T06', 'HasSemantics'),
    0x19: ('T02', 'MethodDefOrRef', 'MethodDefOrRef'),
    0x1A: ('s',),
    0x1B: ('b',),
    0x1C: (2, 'MemberForwarded', 's', 'T1A'),
    0x1D: (4, 'T04'),
    0x1E: (4, 4),
    0x1F: (4,),
    0x20: (4, 2, 2, 2, 2, 4, 'b', 's', 's'),
    0x21: (4,),
    0x22: (4, 4, 4),
    0x23: (2, 2, 2, 2, 4, 'b', 's', 's', 'b'),
    0x24: (4, 'T23'),
    0x25: (4, 4, 4, 'T23'),
    0x26: (4, 's', 'b'),
    0x27: (4, 4, 's', 's', 'Implementation'),
    0x28: (4, 4, 's', 'Implementation'),
    0x29: ('T02', 'T02'),
    0x2A: (2, 2, 'TypeOrMethodDef', 's'),
    0x2B: ('MethodDefOrRef', 'b'),
    0x2C: ('T2A', 'TypeDefOrRef'),
}


def u16(b, o):
    return struct.unpack_from('<H', b, o)[0]


def u32(b, o):
    return struct.unpack_from('<I', b, o)[0]


class Image:
    """Byte ranges [start, end) of a PE file, by what they hold."""

    def __init__(self, data):
        self.data = data
        pe = u32(data, 0x3c)
        opt = pe + 24
        nsect = u16(data, pe + 6)
        first = opt + u16(data, pe + 20)
        self.sections = [(u32(data, first + i * 40 + 12), u32(data, first + i * 40 + 16),
                          u32(data, first + i * 40 + 20)) for i in range(nsect)]
        cli = self.offset(u32(data, opt + 96 + 14 * 8))
        md = self.offset(u32(data, cli + 8))
        self.headers = [('dos', 0, 0x40), ('pe', pe, opt), ('optional', opt, first),
                        ('sections', first, first + nsect * 40), ('cli', cli, cli + 72)]
        vlen = u32(data, md + 12)
        pos = md + 16 + vlen
        nstreams = u16(data, pos + 2)
        pos += 4
        streams = {}
        for _ in range(nstreams):
            off, size = u32(data, pos), u32(data, pos + 4)
            end = data.index(b'\0', pos + 8)
            streams[data[pos + 8:end].decode('ascii', 'replace')] = (md + off, md + off + size)
            pos = (end + 4) & ~3
        self.headers.append(('metadata-root', md, pos))
        self.heaps = [(n, s, e) for n, (s, e) in streams.items() if n in ('#Strings', '#US', '#Blob', '#GUID')]
        ts, te = streams.get('#~') or streams['#-']
        self._tables(ts, te)

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError('rva %#x outside the sections' % rva)

    def _tables(self, start, end):
        d = self.data
        heap = d[start + 6]
        valid = struct.unpack_from('<Q', d, start + 8)[0]
        rows = {}
        pos = start + 24
        for t in range(64):
            if valid >> t & 1:
                rows[t] = u32(d, pos)
                pos += 4
        self.rowcount_range = (start, pos)
        if heap & 0x40:
            pos += 4
        sizes = {'s': 4 if heap & 1 else 2, 'g': 4 if heap & 2 else 2, 'b': 4 if heap & 4 else 2}

        def col_size(c):
            if c in (2, 4):
                return c
            if c in sizes:
                return sizes[c]
            if c[0] == 'T' and c[1:].isalnum() and c not in CODED:
                return 2 if rows.get(int(c[1:], 16), 0) < 0x10000 else 4
            tabs = CODED[c]
            bits = (len(tabs) - 1).bit_length()
            most = max(rows.get(x, 0) for x in tabs if x is not None)
            return 2 if most < (1 << (16 - bits)) else 4

        self.tables = []
        self.method_rvas = []
        for t in sorted(rows):
            if t not in TABLES:
                raise ValueError('table %#x' % t)
            cols = [col_size(c) for c in TABLES[t]]
            width = sum(cols)
            self.tables.append((t, pos, pos + rows[t] * width))
            if t == 0x06:
                for r in range(rows[t]):
                    self.method_rvas.append(u32(d, pos + r * width))
            pos += rows[t] * width
        if pos > end:
            raise ValueError('tables overrun their stream')
        self.bodies = []
        for rva in self.method_rvas:
            if not rva:
                continue
            o = self.offset(rva)
            b = d[o]
            if b & 3 == 2:
                self.bodies.append((o, o + 1, o + 1 + (b >> 2)))
            else:
                hsize = (u16(d, o) >> 12) * 4
                self.bodies.append((o, o + hsize, o + hsize + u32(d, o + 4)))
