"""Packets, primitives, event packets and values of the debugger wire protocol."""
import struct
from collections import namedtuple

from . import protocol as P


class WireError(Exception):
    """A body ended early or held something the protocol does not allow."""


class Writer:
    """Builds a body: every multi-byte integer big-endian."""

    def __init__(self):
        self.data = bytearray()

    def byte(self, v):
        self.data += struct.pack(">B", v & 0xFF)
        return self

    def int(self, v):
        self.data += struct.pack(">I", v & 0xFFFFFFFF)
        return self

    def long(self, v):
        self.data += struct.pack(">Q", v & 0xFFFFFFFFFFFFFFFF)
        return self

    def id(self, v):
        return self.int(v)

    def string(self, s):
        if s is None:
            return self.int(0)
        b = s.encode("utf-8") if isinstance(s, str) else bytes(s)
        self.int(len(b))
        self.data += b
        return self

    def raw(self, b):
        self.data += b
        return self

    def value(self, v):
        encode_value(self, v)
        return self

    def bytes(self):
        return bytes(self.data)


class Reader:
    """Reads a body in place; every read checks that its bytes lie before the end."""

    def __init__(self, data, pos=0):
        self.data = bytes(data)
        self.pos = pos

    def need(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise WireError("read of %d bytes at %d runs past the end (%d)" % (n, self.pos, len(self.data)))

    def byte(self):
        self.need(1)
        v = self.data[self.pos]
        self.pos += 1
        return v

    def int(self):
        self.need(4)
        v = struct.unpack_from(">i", self.data, self.pos)[0]
        self.pos += 4
        return v

    def uint(self):
        return self.int() & 0xFFFFFFFF

    def long(self):
        self.need(8)
        v = struct.unpack_from(">q", self.data, self.pos)[0]
        self.pos += 8
        return v

    def id(self):
        return self.int()

    def string(self):
        """A negative length is a null string (None); the others are decoded UTF-8."""
        n = self.int()
        if n < 0:
            return None
        self.need(n)
        s = self.data[self.pos:self.pos + n].decode("utf-8")
        self.pos += n
        return s

    def value(self):
        return decode_value(self)

    def at_end(self):
        return self.pos == len(self.data)

    def rest(self):
        return self.data[self.pos:]


Packet = namedtuple("Packet", "id flags cmd_set cmd error body")
Packet.is_reply = property(lambda p: bool(p.flags & P.REPLY_FLAG))


def pack_command(pid, cmd_set, cmd, body=b"", flags=0, length=None):
    """A command packet; `flags` and `length` may be set wrong on purpose."""
    n = P.HEADER_SIZE + len(body) if length is None else length
    return struct.pack(">IIBBB", n & 0xFFFFFFFF, pid & 0xFFFFFFFF, flags, cmd_set, cmd) + bytes(body)


def pack_reply(pid, error, body=b""):
    return struct.pack(">IIBH", P.HEADER_SIZE + len(body), pid, P.REPLY_FLAG, error) + bytes(body)


def pack_event(pid, body):
    return pack_command(pid, P.SET_EVENT, P.EVENT_COMPOSITE, body)


def split_packets(buf):
    """Splits a byte stream into whole packets by their length fields: (packets, rest). A length
    below the header size is a stream error."""
    out = []
    pos = 0
    while len(buf) - pos >= P.HEADER_SIZE:
        n, pid, flags = struct.unpack_from(">IIB", buf, pos)
        if n < P.HEADER_SIZE:
            raise WireError("packet length %d below the header size" % n)
        if len(buf) - pos < n:
            break
        body = bytes(buf[pos + P.HEADER_SIZE:pos + n])
        if flags & P.REPLY_FLAG:
            err = struct.unpack_from(">H", buf, pos + 9)[0]
            out.append(Packet(pid, flags, None, None, err, body))
        else:
            out.append(Packet(pid, flags, buf[pos + 9], buf[pos + 10], None, body))
        pos += n
    return out, bytes(buf[pos:])


# Event packets.

Event = namedtuple("Event", "kind request_id thread payload")


def decode_composite(body, declared=None):
    """(suspend policy, [Event]) of a COMPOSITE body; `declared` is the protocol version the
    client declared ((major, minor) or None), which decides the form of version-gated payloads."""
    r = Reader(body)
    policy = r.byte()
    n = r.int()
    if n < 0:
        raise WireError("negative event count %d" % n)
    events = []
    for _ in range(n):
        kind = r.byte()
        req = r.int()
        thread = r.id()
        if kind == P.EVENT_VM_START:
            payload = {"domain": r.id()}
        elif kind == P.EVENT_VM_DEATH:
            payload = {"exit_code": r.int()} if P.at_least(declared, 2, 27) else {}
        elif kind in (P.EVENT_THREAD_START, P.EVENT_THREAD_DEATH, P.EVENT_USER_BREAK, P.EVENT_KEEPALIVE):
            payload = {}
        elif kind in (P.EVENT_APPDOMAIN_CREATE, P.EVENT_APPDOMAIN_UNLOAD):
            payload = {"domain": r.id()}
        elif kind in (P.EVENT_METHOD_ENTRY, P.EVENT_METHOD_EXIT):
            payload = {"method": r.id()}
        elif kind in (P.EVENT_ASSEMBLY_LOAD, P.EVENT_ASSEMBLY_UNLOAD):
            payload = {"assembly": r.id()}
        elif kind in (P.EVENT_BREAKPOINT, P.EVENT_STEP):
            payload = {"method": r.id(), "il_offset": r.long()}
        elif kind == P.EVENT_TYPE_LOAD:
            payload = {"type": r.id()}
        elif kind == P.EVENT_EXCEPTION:
            payload = {"exception": r.id()}
        elif kind == P.EVENT_USER_LOG:
            payload = {"level": r.int(), "category": r.string(), "message": r.string()}
        else:
            raise WireError("unknown event kind %d" % kind)
        events.append(Event(kind, req, thread, payload))
    if not r.at_end():
        raise WireError("%d bytes after the last event" % (len(body) - r.pos))
    return policy, events


def encode_composite(policy, events, declared=None):
    """The inverse of decode_composite (the agent's side, for tests of the decoder)."""
    w = Writer().byte(policy).int(len(events))
    for e in events:
        w.byte(e.kind).int(e.request_id).id(e.thread)
        p = e.payload
        k = e.kind
        if k in (P.EVENT_VM_START, P.EVENT_APPDOMAIN_CREATE, P.EVENT_APPDOMAIN_UNLOAD):
            w.id(p["domain"])
        elif k == P.EVENT_VM_DEATH:
            if P.at_least(declared, 2, 27):
                w.int(p["exit_code"])
        elif k in (P.EVENT_METHOD_ENTRY, P.EVENT_METHOD_EXIT):
            w.id(p["method"])
        elif k in (P.EVENT_ASSEMBLY_LOAD, P.EVENT_ASSEMBLY_UNLOAD):
            w.id(p["assembly"])
        elif k in (P.EVENT_BREAKPOINT, P.EVENT_STEP):
            w.id(p["method"]).long(p["il_offset"])
        elif k == P.EVENT_TYPE_LOAD:
            w.id(p["type"])
        elif k == P.EVENT_EXCEPTION:
            w.id(p["exception"])
        elif k == P.EVENT_USER_LOG:
            w.int(p["level"]).string(p["category"]).string(p["message"])
    return w.bytes()


# Event-request modifiers: tuples (kind, fields...) as the mod_* functions of client build them.

def encode_modifiers(mods, declared=None):
    """The modifier count byte and the modifiers of a REQUEST_SET body. The subclasses byte of
    MOD_EXCEPTION_ONLY goes out from 2.25 on, the filter int of MOD_STEP from 2.16 on; a filter of
    None sends 0."""
    w = Writer().byte(len(mods))
    for m in mods:
        if m[0] == "raw":
            w.byte(m[1]).raw(m[2])
            continue
        k = m[0]
        w.byte(k)
        if k == P.MOD_COUNT:
            w.int(m[1])
        elif k == P.MOD_THREAD_ONLY:
            w.id(m[1])
        elif k == P.MOD_LOCATION_ONLY:
            w.id(m[1]).long(m[2])
        elif k == P.MOD_EXCEPTION_ONLY:
            w.id(m[1]).byte(1 if m[2] else 0).byte(1 if m[3] else 0)
            if P.at_least(declared, 2, 25):
                w.byte(1 if m[4] else 0)
        elif k == P.MOD_STEP:
            w.id(m[1]).int(m[2]).int(m[3])
            if P.at_least(declared, 2, 16):
                w.int(m[4] or 0)
        elif k == P.MOD_ASSEMBLY_ONLY:
            w.int(len(m[1]))
            for a in m[1]:
                w.id(a)
        elif k in (P.MOD_SOURCE_FILE_ONLY, P.MOD_TYPE_NAME_ONLY):
            w.int(len(m[1]))
            for name in m[1]:
                w.string(name)
        else:
            raise ValueError("modifier kind %d has no encoding; use mod_raw" % k)
    return w.bytes()


# Values.

class Value:
    __slots__ = ()

    def __eq__(self, other):
        return type(self) is type(other) and self._key() == other._key()

    def __hash__(self):
        return hash((type(self), self._key()))

    def __repr__(self):
        return "%s%r" % (type(self).__name__, self._key())


class Prim(Value):
    """A primitive: `value` is the payload as the wire holds it (a signed int or long; the bit
    pattern of a float)."""
    __slots__ = ("tag", "value")

    def __init__(self, tag, value):
        self.tag = tag
        self.value = value

    def _key(self):
        return (self.tag, self.value)


class Ref(Value):
    """A managed object by id, with the tag of its kind."""
    __slots__ = ("tag", "id")

    def __init__(self, tag, oid):
        self.tag = tag
        self.id = oid

    def _key(self):
        return (self.tag, self.id)


class VType(Value):
    __slots__ = ("is_enum", "type_id", "fields")

    def __init__(self, is_enum, type_id, fields):
        self.is_enum = is_enum
        self.type_id = type_id
        self.fields = list(fields)

    def _key(self):
        return (self.is_enum, self.type_id, tuple(self.fields))


class Null(Value):
    __slots__ = ()

    def _key(self):
        return ()


class Void(Value):
    __slots__ = ()

    def _key(self):
        return ()


class TypeValue(Value):
    __slots__ = ("type_id",)

    def __init__(self, type_id):
        self.type_id = type_id

    def _key(self):
        return (self.type_id,)


class ParentVType(Value):
    __slots__ = ("index",)

    def __init__(self, index):
        self.index = index

    def _key(self):
        return (self.index,)


def _sext(v, bits):
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >> (bits - 1) else v


def i4(v):
    return Prim(P.TAG_I4, _sext(v, 32))


def r4(f):
    return Prim(P.TAG_R4, _sext(struct.unpack(">I", struct.pack(">f", f))[0], 32))


def r8(f):
    return Prim(P.TAG_R8, _sext(struct.unpack(">Q", struct.pack(">d", f))[0], 64))


def prim(tag, v):
    """A primitive of the given tag from a Python number, normalised as the agent writes it: 8-
    and 16-bit values sign-extended to an int, 32- and 64-bit ones as their bit pattern."""
    if tag in P.TAGS_8:
        return Prim(tag, _sext(v, 8))
    if tag in P.TAGS_16:
        return Prim(tag, _sext(v, 16))
    if tag == P.TAG_R4:
        return r4(v)
    if tag == P.TAG_R8:
        return r8(v)
    if tag in P.TAGS_32:
        return Prim(tag, _sext(v, 32))
    if tag == P.TAG_PTR:
        # The agent's pointers are 32 bits wide, sent sign-extended.
        return Prim(tag, _sext(v, 32))
    if tag in P.TAGS_64:
        return Prim(tag, _sext(v, 64))
    raise ValueError("tag 0x%x is not a primitive" % tag)


def encode_value(w, v):
    if isinstance(v, Prim):
        w.byte(v.tag)
        if v.tag in P.TAGS_8 or v.tag in P.TAGS_16 or v.tag in P.TAGS_32:
            w.int(v.value)
        elif v.tag in P.TAGS_64 or v.tag == P.TAG_PTR:
            w.long(v.value)
        else:
            raise ValueError("tag 0x%x is not a primitive" % v.tag)
    elif isinstance(v, Ref):
        w.byte(v.tag).id(v.id)
    elif isinstance(v, VType):
        w.byte(P.TAG_VALUETYPE).byte(v.is_enum).id(v.type_id).int(len(v.fields))
        for f in v.fields:
            encode_value(w, f)
    elif isinstance(v, Null):
        w.byte(P.TAG_NULL)
    elif isinstance(v, Void):
        w.byte(P.TAG_VOID)
    elif isinstance(v, TypeValue):
        w.byte(P.TAG_TYPE).id(v.type_id)
    elif isinstance(v, ParentVType):
        w.byte(P.TAG_PARENT_VTYPE).int(v.index)
    else:
        raise TypeError("not a value: %r" % (v,))


# A value type nests at most this deep on the wire: deeper input is refused rather than
# recursing without bound.
MAX_DEPTH = 64


def decode_value(r, depth=0):
    if depth > MAX_DEPTH:
        raise WireError("value nests deeper than %d" % MAX_DEPTH)
    tag = r.byte()
    if tag in P.TAGS_8:
        return Prim(tag, _sext(r.int(), 8))
    if tag in P.TAGS_16:
        return Prim(tag, _sext(r.int(), 16))
    if tag in P.TAGS_32:
        return Prim(tag, r.int())
    if tag in P.TAGS_64 or tag == P.TAG_PTR:
        return Prim(tag, r.long())
    if tag in P.TAGS_OBJECT:
        return Ref(tag, r.id())
    if tag == P.TAG_VALUETYPE:
        is_enum = r.byte()
        tid = r.id()
        n = r.int()
        if n < 0 or n > len(r.data) - r.pos:
            raise WireError("impossible field count %d" % n)
        return VType(is_enum, tid, [decode_value(r, depth + 1) for _ in range(n)])
    if tag == P.TAG_NULL:
        return Null()
    if tag == P.TAG_VOID:
        return Void()
    if tag == P.TAG_TYPE:
        return TypeValue(r.id())
    if tag == P.TAG_PARENT_VTYPE:
        return ParentVType(r.int())
    raise WireError("unknown value tag 0x%x" % tag)


def value_bytes(v):
    w = Writer()
    encode_value(w, v)
    return w.bytes()


def value_from_bytes(b):
    r = Reader(b)
    v = decode_value(r)
    if not r.at_end():
        raise WireError("%d bytes after the value" % (len(b) - r.pos))
    return v
