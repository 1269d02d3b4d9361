"""The METHOD and TYPE command sets: their numbers, typed in from the protocol's tables, and one
function per command, each taking a Connection and reading its reply as the version the
connection declared shapes it."""
from collections import namedtuple

from . import protocol as P
from .client import ReplyError
from .wire import Reader, Writer

# METHOD commands.
METHOD_GET_NAME = 1
METHOD_GET_DECLARING_TYPE = 2
METHOD_GET_DEBUG_INFO = 3
METHOD_GET_PARAM_INFO = 4
METHOD_GET_LOCALS_INFO = 5
METHOD_GET_INFO = 6
METHOD_GET_BODY = 7
METHOD_RESOLVE_TOKEN = 8
METHOD_GET_CATTRS = 9
METHOD_MAKE_GENERIC_METHOD = 10

# TYPE commands.
TYPE_GET_INFO = 1
TYPE_GET_METHODS = 2
TYPE_GET_FIELDS = 3
TYPE_GET_VALUES = 4
TYPE_GET_OBJECT = 5
TYPE_GET_SOURCE_FILES = 6
TYPE_SET_VALUES = 7
TYPE_IS_ASSIGNABLE_FROM = 8
TYPE_GET_PROPERTIES = 9
TYPE_GET_CATTRS = 10
TYPE_GET_FIELD_CATTRS = 11
TYPE_GET_PROPERTY_CATTRS = 12
TYPE_GET_SOURCE_FILES_2 = 13
TYPE_GET_VALUES_2 = 14
TYPE_GET_METHODS_BY_NAME_FLAGS = 15
TYPE_GET_INTERFACES = 16
TYPE_GET_INTERFACE_MAP = 17
TYPE_IS_INITIALIZED = 18
TYPE_ALLOCATE_INSTANCE = 19

# RESOLVE_TOKEN kinds.
TOKEN_STRING = 0
TOKEN_TYPE = 1
TOKEN_FIELD = 2
TOKEN_METHOD = 3
TOKEN_UNKNOWN = 4

# GET_INFO type flags.
TYPE_FLAG_POINTER = 2
TYPE_FLAG_PRIMITIVE = 4
TYPE_FLAG_VALUE_TYPE = 8
TYPE_FLAG_ENUM = 16
TYPE_FLAG_GENERIC_DEFINITION = 32
TYPE_FLAG_GENERIC = 64

# Named-argument kinds of a custom-attribute list.
CATTR_PROPERTY = 0x54
CATTR_FIELD = 0x53

TypeInfo = namedtuple("TypeInfo", "namespace name full_name assembly module parent element token rank attrs "
                                  "flags nested generic_definition generic_args")
MethodInfo = namedtuple("MethodInfo", "flags iflags token attrs generic_definition type_args")
ParamInfo = namedtuple("ParamInfo", "callconv count generic_count ret params names")
LocalsInfo = namedtuple("LocalsInfo", "types names scopes")
Body = namedtuple("Body", "il clauses")
DebugInfo = namedtuple("DebugInfo", "code_size files rows")
# One line-table row; fields the declared version does not carry are None.
Row = namedtuple("Row", "il line file column end_line end_column")
Attr = namedtuple("Attr", "ctor args named")


def _at(c, major, minor):
    return P.at_least(c.declared, major, minor)


def _done(r):
    if not r.at_end():
        raise AssertionError("%d bytes left in the reply" % len(r.rest()))
    return r


def call(c, cmd_set, cmd, body):
    """A command that must succeed, its reply read to the end by the caller's reader."""
    return c.call(cmd_set, cmd, body)


def error_of(c, cmd_set, cmd, body):
    """The error code of a command (its body ignored)."""
    return c.request(cmd_set, cmd, body).error


# TYPE.

def type_info(c, tid):
    r = call(c, P.SET_TYPE, TYPE_GET_INFO, Writer().id(tid))
    head = [r.string(), r.string(), r.string(), r.id(), r.id(), r.id(), r.id(), r.uint(), r.byte(), r.int(),
            r.byte()]
    nested = [r.id() for _ in range(r.int())]
    gdef = r.id() if _at(c, 2, 12) else None
    gargs = [r.id() for _ in range(r.int())] if _at(c, 2, 15) else None
    _done(r)
    return TypeInfo(*head, nested, gdef, gargs)


def type_methods(c, tid):
    r = call(c, P.SET_TYPE, TYPE_GET_METHODS, Writer().id(tid))
    return [r.id() for _ in range(r.int())]


def type_fields(c, tid):
    """[(field id, name, type id, attributes)]."""
    r = call(c, P.SET_TYPE, TYPE_GET_FIELDS, Writer().id(tid))
    out = [(r.id(), r.string(), r.id(), r.int()) for _ in range(r.int())]
    _done(r)
    return out


def type_properties(c, tid):
    """[(property id, name, getter id, setter id, attributes)]."""
    r = call(c, P.SET_TYPE, TYPE_GET_PROPERTIES, Writer().id(tid))
    out = [(r.id(), r.string(), r.id(), r.id(), r.int()) for _ in range(r.int())]
    _done(r)
    return out


def type_values_packet(c, tid, fields, thread=None):
    """GET_VALUES (or GET_VALUES_2 with a thread object id): the reply packet, whatever its error."""
    w = Writer().id(tid)
    if thread is not None:
        w.id(thread)
    w.int(len(fields))
    for f in fields:
        w.id(f)
    return c.request(P.SET_TYPE, TYPE_GET_VALUES if thread is None else TYPE_GET_VALUES_2, w)


def type_values(c, tid, fields, thread=None):
    p = type_values_packet(c, tid, fields, thread)
    if p.error != P.ERR_OK:
        raise ReplyError(p)
    r = Reader(p.body)
    return [r.value() for _ in fields]


def set_type_values_packet(c, tid, pairs):
    w = Writer().id(tid).int(len(pairs))
    for f, v in pairs:
        w.id(f).value(v)
    return c.request(P.SET_TYPE, TYPE_SET_VALUES, w)


def type_object(c, tid):
    return call(c, P.SET_TYPE, TYPE_GET_OBJECT, Writer().id(tid)).id()


def source_files(c, tid, full=False):
    r = call(c, P.SET_TYPE, TYPE_GET_SOURCE_FILES_2 if full else TYPE_GET_SOURCE_FILES, Writer().id(tid))
    return [r.string() for _ in range(r.int())]


def is_assignable_from(c, tid, other):
    return call(c, P.SET_TYPE, TYPE_IS_ASSIGNABLE_FROM, Writer().id(tid).id(other)).byte() == 1


def methods_by_name_flags(c, tid, name, flags):
    r = call(c, P.SET_TYPE, TYPE_GET_METHODS_BY_NAME_FLAGS, Writer().id(tid).string(name).int(flags))
    return [r.id() for _ in range(r.int())]


def interfaces(c, tid):
    r = call(c, P.SET_TYPE, TYPE_GET_INTERFACES, Writer().id(tid))
    return [r.id() for _ in range(r.int())]


def interface_map(c, tid, ifaces):
    """(error, [(interface method ids, implementing method ids)] read before the error)."""
    w = Writer().id(tid).int(len(ifaces))
    for i in ifaces:
        w.id(i)
    p = c.request(P.SET_TYPE, TYPE_GET_INTERFACE_MAP, w)
    r = Reader(p.body)
    maps = []
    while not r.at_end():
        m = r.int()
        maps.append(([r.id() for _ in range(m)], [r.id() for _ in range(m)]))
    return p.error, maps


def is_initialized(c, tid):
    return call(c, P.SET_TYPE, TYPE_IS_INITIALIZED, Writer().id(tid)).int()


def allocate_instance(c, tid):
    return call(c, P.SET_TYPE, TYPE_ALLOCATE_INSTANCE, Writer().id(tid)).id()


def _cattrs(r):
    out = []
    for _ in range(r.int()):
        ctor = r.id()
        args = [r.value() for _ in range(r.int())]
        named = []
        for _ in range(r.int()):
            kind = r.byte()
            member = r.id()
            named.append((kind, member, r.value()))
        out.append(Attr(ctor, args, named))
    _done(r)
    return out


def type_cattrs(c, tid, attr=0):
    return _cattrs(call(c, P.SET_TYPE, TYPE_GET_CATTRS, Writer().id(tid).id(attr)))


def field_cattrs(c, tid, field, attr=0):
    return _cattrs(call(c, P.SET_TYPE, TYPE_GET_FIELD_CATTRS, Writer().id(tid).id(field).id(attr)))


def property_cattrs(c, tid, prop, attr=0):
    return _cattrs(call(c, P.SET_TYPE, TYPE_GET_PROPERTY_CATTRS, Writer().id(tid).id(prop).id(attr)))


# METHOD.

def method_info(c, mid):
    r = call(c, P.SET_METHOD, METHOD_GET_INFO, Writer().id(mid))
    flags, iflags, token = r.int(), r.int(), r.uint()
    attrs = gdef = args = None
    if _at(c, 2, 12):
        attrs, gdef = r.byte(), r.id()
    if _at(c, 2, 15):
        args = [r.id() for _ in range(r.int())]
    _done(r)
    return MethodInfo(flags, iflags, token, attrs, gdef, args)


def param_info(c, mid):
    r = call(c, P.SET_METHOD, METHOD_GET_PARAM_INFO, Writer().id(mid))
    cc, n, gn, ret = r.int(), r.int(), r.int(), r.id()
    params = [r.id() for _ in range(n)]
    names = [r.string() for _ in range(n)]
    _done(r)
    return ParamInfo(cc, n, gn, ret, params, names)


def locals_info(c, mid):
    r = call(c, P.SET_METHOD, METHOD_GET_LOCALS_INFO, Writer().id(mid))
    n = r.int()
    types = [r.id() for _ in range(n)]
    names = [r.string() for _ in range(n)]
    scopes = [(r.int(), r.int()) for _ in range(n)]
    _done(r)
    return LocalsInfo(types, names, scopes)


def body(c, mid):
    """Body(IL bytes, clauses): each clause [flags, try offset, try length, handler offset,
    handler length] plus the catch type id or filter offset; clauses None below 2.18."""
    r = call(c, P.SET_METHOD, METHOD_GET_BODY, Writer().id(mid))
    n = r.int()
    r.need(n)
    il = r.data[r.pos:r.pos + n]
    r.pos += n
    clauses = None
    if _at(c, 2, 18):
        clauses = []
        for _ in range(r.int()):
            cl = [r.int() for _ in range(5)]
            if cl[0] in (0, 1):
                cl.append(r.int())
            clauses.append(cl)
    _done(r)
    return Body(il, clauses)


def debug_info(c, mid):
    """DebugInfo(code size, [(file, hash or None)], [Row])."""
    r = call(c, P.SET_METHOD, METHOD_GET_DEBUG_INFO, Writer().id(mid))
    size = r.int()
    if _at(c, 2, 13):
        files = []
        for _ in range(r.int()):
            name = r.string()
            h = None
            if _at(c, 2, 14):
                r.need(16)
                h = r.data[r.pos:r.pos + 16]
                r.pos += 16
            files.append((name, h))
    else:
        files = [(r.string(), None)]
    rows = []
    for _ in range(r.int()):
        il, line = r.int(), r.int()
        f = r.int() if _at(c, 2, 13) else None
        col = r.int() if _at(c, 2, 19) else None
        el, ec = (r.int(), r.int()) if _at(c, 2, 32) else (None, None)
        rows.append(Row(il, line, f, col, el, ec))
    _done(r)
    return DebugInfo(size, files, rows)


def resolve_token_packet(c, mid, token):
    return c.request(P.SET_METHOD, METHOD_RESOLVE_TOKEN, Writer().id(mid).int(token))


def resolve_token(c, mid, token):
    """(kind, payload): a string for kind 0, an id otherwise, None for kind 4."""
    p = resolve_token_packet(c, mid, token)
    if p.error != P.ERR_OK:
        raise ReplyError(p)
    r = Reader(p.body)
    kind = r.byte()
    payload = r.string() if kind == TOKEN_STRING else None if kind == TOKEN_UNKNOWN else r.id()
    _done(r)
    return kind, payload


def method_cattrs(c, mid, attr=0):
    return _cattrs(call(c, P.SET_METHOD, METHOD_GET_CATTRS, Writer().id(mid).id(attr)))


def make_generic_method_packet(c, mid, type_ids, count=None):
    w = Writer().id(mid).int(len(type_ids) if count is None else count)
    for t in type_ids:
        w.id(t)
    return c.request(P.SET_METHOD, METHOD_MAKE_GENERIC_METHOD, w)
