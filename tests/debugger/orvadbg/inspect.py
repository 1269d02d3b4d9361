"""The object, string, array, thread, domain, assembly, module and field command sets: their
numbers (typed in from the protocol's tables) and one function per command over a Connection. Each
function returns the decoded reply of a command that must succeed; `request` sends any body and
returns the reply packet whatever its error, for the refusals."""
from collections import namedtuple

from .wire import Reader, Writer

SET_OBJECT_REF = 9
SET_STRING_REF = 10
SET_THREAD = 11
SET_ARRAY_REF = 13
SET_APPDOMAIN = 20
SET_ASSEMBLY = 21
SET_TYPE = 23
SET_MODULE = 24
SET_FIELD = 25

OBJECT_REF_GET_TYPE = 1
OBJECT_REF_GET_VALUES = 2
OBJECT_REF_IS_COLLECTED = 3
OBJECT_REF_GET_ADDRESS = 4
OBJECT_REF_GET_DOMAIN = 5
OBJECT_REF_SET_VALUES = 6
OBJECT_REF_GET_INFO = 7

STRING_REF_GET_VALUE = 1
STRING_REF_GET_LENGTH = 2
STRING_REF_GET_CHARS = 3

THREAD_GET_FRAME_INFO = 1
THREAD_GET_NAME = 2
THREAD_GET_STATE = 3
THREAD_GET_INFO = 4
THREAD_GET_ID = 5
THREAD_GET_TID = 6
THREAD_SET_IP = 7

ARRAY_REF_GET_LENGTH = 1
ARRAY_REF_GET_VALUES = 2
ARRAY_REF_SET_VALUES = 3

APPDOMAIN_GET_ROOT_DOMAIN = 1
APPDOMAIN_GET_FRIENDLY_NAME = 2
APPDOMAIN_GET_ASSEMBLIES = 3
APPDOMAIN_GET_ENTRY_ASSEMBLY = 4
APPDOMAIN_CREATE_STRING = 5
APPDOMAIN_GET_CORLIB = 6
APPDOMAIN_CREATE_BOXED_VALUE = 7

ASSEMBLY_GET_LOCATION = 1
ASSEMBLY_GET_ENTRY_POINT = 2
ASSEMBLY_GET_MANIFEST_MODULE = 3
ASSEMBLY_GET_OBJECT = 4
ASSEMBLY_GET_TYPE = 5
ASSEMBLY_GET_NAME = 6

MODULE_GET_INFO = 1
FIELD_GET_INFO = 1
TYPE_GET_FIELDS = 3

# The class library's thread-state bits.
THREAD_STATE_BACKGROUND = 0x4
THREAD_STATE_STOPPED = 0x10

Field = namedtuple("Field", "id name type attrs")
ModuleInfo = namedtuple("ModuleInfo", "basename name filename guid assembly")
FieldInfo = namedtuple("FieldInfo", "name parent type attrs")


def request(c, cmd_set, cmd, body=b""):
    """The reply packet of any command, for the refusals."""
    return c.request(cmd_set, cmd, body.bytes() if isinstance(body, Writer) else body)


# OBJECT_REF

def object_values(c, obj, fields):
    r = c.call(SET_OBJECT_REF, OBJECT_REF_GET_VALUES, ids(Writer().id(obj), fields))
    return [r.value() for _ in fields]


def set_object_values(c, obj, pairs):
    """pairs: [(field id, Value)]."""
    w = Writer().id(obj).int(len(pairs))
    for f, v in pairs:
        w.id(f).value(v)
    c.call(SET_OBJECT_REF, OBJECT_REF_SET_VALUES, w)


def is_collected(c, obj):
    return c.call(SET_OBJECT_REF, OBJECT_REF_IS_COLLECTED, Writer().id(obj)).int()


def object_address(c, obj):
    return c.call(SET_OBJECT_REF, OBJECT_REF_GET_ADDRESS, Writer().id(obj)).long()


def object_domain(c, obj):
    return c.call(SET_OBJECT_REF, OBJECT_REF_GET_DOMAIN, Writer().id(obj)).id()


def object_info(c, obj):
    """(type id, domain id)."""
    r = c.call(SET_OBJECT_REF, OBJECT_REF_GET_INFO, Writer().id(obj))
    return r.id(), r.id()


# STRING_REF

def string_value_bytes(c, obj):
    """The raw UTF-8 bytes of the string, as sent."""
    r = c.call(SET_STRING_REF, STRING_REF_GET_VALUE, Writer().id(obj))
    n = r.int()
    r.need(n)
    return r.data[r.pos:r.pos + n]


def string_length(c, obj):
    return c.call(SET_STRING_REF, STRING_REF_GET_LENGTH, Writer().id(obj)).long()


def chars_body(obj, index, length):
    return Writer().id(obj).long(index).long(length)


def string_chars(c, obj, index, length):
    r = c.call(SET_STRING_REF, STRING_REF_GET_CHARS, chars_body(obj, index, length))
    return [int.from_bytes(bytes([r.byte(), r.byte()]), "big") for _ in range(length)]


# ARRAY_REF

def array_length(c, arr):
    """[(length, lower bound)] per dimension."""
    r = c.call(SET_ARRAY_REF, ARRAY_REF_GET_LENGTH, Writer().id(arr))
    return [(r.int(), r.int()) for _ in range(r.int())]


def range_body(arr, index, length):
    return Writer().id(arr).int(index).int(length)


def array_values(c, arr, index, length):
    r = c.call(SET_ARRAY_REF, ARRAY_REF_GET_VALUES, range_body(arr, index, length))
    return [r.value() for _ in range(length)]


def set_array_body(arr, index, values):
    w = range_body(arr, index, len(values))
    for v in values:
        w.value(v)
    return w


# THREAD

def thread_name(c, thread):
    return c.call(SET_THREAD, THREAD_GET_NAME, Writer().id(thread)).string()


def thread_state(c, thread):
    return c.call(SET_THREAD, THREAD_GET_STATE, Writer().id(thread)).int()


def thread_is_pool(c, thread):
    return c.call(SET_THREAD, THREAD_GET_INFO, Writer().id(thread)).byte()


def thread_id(c, thread):
    return c.call(SET_THREAD, THREAD_GET_ID, Writer().id(thread)).long()


def thread_tid(c, thread):
    return c.call(SET_THREAD, THREAD_GET_TID, Writer().id(thread)).long()


# APPDOMAIN

def root_domain(c):
    return c.call(SET_APPDOMAIN, APPDOMAIN_GET_ROOT_DOMAIN).id()


def friendly_name(c, domain):
    return c.call(SET_APPDOMAIN, APPDOMAIN_GET_FRIENDLY_NAME, Writer().id(domain)).string()


def domain_assemblies(c, domain):
    r = c.call(SET_APPDOMAIN, APPDOMAIN_GET_ASSEMBLIES, Writer().id(domain))
    return [r.id() for _ in range(r.int())]


def entry_assembly(c, domain):
    return c.call(SET_APPDOMAIN, APPDOMAIN_GET_ENTRY_ASSEMBLY, Writer().id(domain)).id()


def create_string(c, domain, text):
    return c.call(SET_APPDOMAIN, APPDOMAIN_CREATE_STRING, Writer().id(domain).string(text)).id()


def corlib(c, domain):
    return c.call(SET_APPDOMAIN, APPDOMAIN_GET_CORLIB, Writer().id(domain)).id()


def boxed_body(domain, type_id, value):
    return Writer().id(domain).id(type_id).value(value)


def create_boxed_value(c, domain, type_id, value):
    return c.call(SET_APPDOMAIN, APPDOMAIN_CREATE_BOXED_VALUE, boxed_body(domain, type_id, value)).id()


# ASSEMBLY

def assembly_location(c, assembly):
    return c.call(SET_ASSEMBLY, ASSEMBLY_GET_LOCATION, Writer().id(assembly)).string()


def entry_point(c, assembly):
    return c.call(SET_ASSEMBLY, ASSEMBLY_GET_ENTRY_POINT, Writer().id(assembly)).id()


def manifest_module(c, assembly):
    return c.call(SET_ASSEMBLY, ASSEMBLY_GET_MANIFEST_MODULE, Writer().id(assembly)).id()


def assembly_object(c, assembly):
    return c.call(SET_ASSEMBLY, ASSEMBLY_GET_OBJECT, Writer().id(assembly)).id()


def type_body(assembly, name, ignore_case=False):
    return Writer().id(assembly).string(name).byte(1 if ignore_case else 0)


def assembly_type(c, assembly, name, ignore_case=False):
    return c.call(SET_ASSEMBLY, ASSEMBLY_GET_TYPE, type_body(assembly, name, ignore_case)).id()


def assembly_name(c, assembly):
    return c.call(SET_ASSEMBLY, ASSEMBLY_GET_NAME, Writer().id(assembly)).string()


# MODULE and FIELD

def module_info(c, module):
    r = c.call(SET_MODULE, MODULE_GET_INFO, Writer().id(module))
    return ModuleInfo(r.string(), r.string(), r.string(), r.string(), r.id())


def field_info(c, field):
    r = c.call(SET_FIELD, FIELD_GET_INFO, Writer().id(field))
    return FieldInfo(r.string(), r.id(), r.id(), r.int())


def type_fields(c, type_id):
    """{name: Field} of TYPE GET_FIELDS (the fields the type itself declares)."""
    r = c.call(SET_TYPE, TYPE_GET_FIELDS, Writer().id(type_id))
    out = {}
    for _ in range(r.int()):
        f = Field(r.id(), r.string(), r.id(), r.int())
        out[f.name] = f
    return out


def ids(w, values):
    w.int(len(values))
    for v in values:
        w.id(v)
    return w
