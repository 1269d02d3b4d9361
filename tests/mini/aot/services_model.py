#!/usr/bin/env python3
"""Host model of the AOT method hash, written from the format's text: the words (class hash,
name hash, wrapper kind, type hashes of the return, the parameters and the method type arguments)
combined with lookup3's hashword. Each case describes a method of services_test.cpp by what its
hash reads: names, type codes, by-reference flags. Usage: services_model.py --write|--check FILE
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from aot_model import golden_main, hashword, str_hash  # noqa: E402

M = 0xFFFFFFFF

# Element type codes.
VOID, BOOLEAN, CHAR, I1, U1, I2, U2, I4, U4, I8, U8, R4, R8, STRING = range(0x01, 0x0F)
PTR, BYREF, VALUETYPE, CLASS, VAR, ARRAY, GENERICINST = 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15
I, U, OBJECT, SZARRAY, MVAR = 0x18, 0x19, 0x1C, 0x1D, 0x1E

# Wrapper kinds.
NONE, RUNTIME_INVOKE, MANAGED_TO_NATIVE, REMOTING_INVOKE_WITH_CHECK = 0, 4, 6, 9
LDFLD, STFLD, SYNCHRONIZED, STELEMREF, LDFLDA = 12, 13, 16, 21, 23


def t(code, name=None, inner=None, byref=False):
    return {"code": code, "name": name, "inner": inner, "byref": byref}


def metadata_type_hash(ty):
    """The runtime's structural type hash, as the metadata layer defines it."""
    h = ty["code"] | (int(ty["byref"]) << 6)
    if ty["code"] in (VALUETYPE, CLASS, SZARRAY):
        return ((31 * h) ^ str_hash(ty["name"])) & M
    if ty["code"] in (PTR, ARRAY):
        return ((31 * h) ^ metadata_type_hash(ty["inner"])) & M
    return h


def type_hash(ty):
    v = ty["code"] | (64 if ty["byref"] else 0)
    if ty["code"] in (VALUETYPE, CLASS, SZARRAY):
        return ((v * 31) ^ str_hash(ty["name"])) & M
    if ty["code"] in (PTR, ARRAY):
        return ((v * 31) ^ metadata_type_hash(ty["inner"])) & M
    if ty["code"] == GENERICINST:
        return (v * 31) & M
    return v


def method_hash(case):
    kind = case["kind"]
    if kind == NONE:
        words = [str_hash(case["class_full_name"]), 0]
    else:
        # Wrappers hash the object class, except remoting-invoke-with-check: its own class.
        name, ns = case.get("class", ("Object", "System"))
        words = [str_hash(name), str_hash(ns)]
    words.append(0 if kind in (LDFLD, STFLD, LDFLDA) else str_hash(case["name"]))
    words.append(kind)
    words.append(type_hash(case["ret"]))
    words += [type_hash(p) for p in case.get("params", [])]
    words += [type_hash(a) for a in case.get("margs", [])]
    return hashword(words, 0), len(words)


EXC = t(CLASS, "Exception")
CASES = [
    ("exception-tostring", {"kind": NONE, "class_full_name": "System.Exception", "name": "ToString",
                            "ret": t(STRING)}),
    ("exception-ctor", {"kind": NONE, "class_full_name": "System.Exception", "name": ".ctor", "ret": t(VOID),
                        "params": [t(STRING), EXC]}),
    ("exchange-int", {"kind": NONE, "class_full_name": "System.Threading.Interlocked", "name": "Exchange",
                      "ret": t(I4), "params": [t(I4, byref=True), t(I4)]}),
    ("compare-exchange-long", {"kind": NONE, "class_full_name": "System.Threading.Interlocked",
                               "name": "CompareExchange", "ret": t(I8),
                               "params": [t(I8, byref=True), t(I8), t(I8)]}),
    ("exchange-of-object", {"kind": NONE, "class_full_name": "System.Threading.Interlocked", "name": "Exchange",
                            "ret": t(OBJECT), "params": [t(OBJECT, byref=True), t(OBJECT)], "margs": [t(OBJECT)]}),
    ("exchange-of-exception", {"kind": NONE, "class_full_name": "System.Threading.Interlocked", "name": "Exchange",
                               "ret": EXC, "params": [t(CLASS, "Exception", byref=True), EXC], "margs": [EXC]}),
    ("empty-of-int", {"kind": NONE, "class_full_name": "System.Array", "name": "Empty",
                      "ret": t(SZARRAY, "Int32"), "margs": [t(I4)]}),
    ("empty-of-string-array", {"kind": NONE, "class_full_name": "System.Array", "name": "Empty",
                               "ret": t(SZARRAY, "String[]"), "margs": [t(SZARRAY, "String")]}),
    # A method record of System.Exception given a signature with every kind of type.
    ("every-type", {"kind": NONE, "class_full_name": "System.Exception", "name": "M", "ret": t(R8),
                    "params": [t(PTR, inner=t(I4)), t(PTR, inner=t(CLASS, "Exception")),
                               t(PTR, inner=t(PTR, inner=t(U1))), t(ARRAY, inner=t(I4)),
                               t(ARRAY, inner=t(STRING)), t(SZARRAY, "String"), t(VALUETYPE, "Decimal"),
                               t(VALUETYPE, "Decimal", byref=True), t(GENERICINST), t(GENERICINST, byref=True),
                               t(CLASS, "Exception", byref=True), t(VAR), t(MVAR), t(OBJECT), t(I), t(U),
                               t(BOOLEAN), t(CHAR), t(R4), t(STRING, byref=True)]}),
    # Wrappers built with the method builder.
    ("wrapper-runtime-invoke", {"kind": RUNTIME_INVOKE, "name": "FOO", "ret": t(VOID)}),
    ("wrapper-synchronized", {"kind": SYNCHRONIZED, "name": "Bar", "ret": t(I4), "params": [t(I4)]}),
    ("wrapper-stelemref", {"kind": STELEMREF, "name": "stelemref", "ret": t(VOID),
                           "params": [t(OBJECT), t(I), t(OBJECT)]}),
    ("wrapper-managed-to-native", {"kind": MANAGED_TO_NATIVE, "name": "Native", "ret": t(I),
                                   "params": [EXC, t(SZARRAY, "Byte")]}),
    ("wrapper-ldfld", {"kind": LDFLD, "name": "ldfld_a", "ret": t(OBJECT), "params": [t(OBJECT)]}),
    ("wrapper-stfld", {"kind": STFLD, "name": "stfld_b", "ret": t(VOID), "params": [t(OBJECT), t(I4)]}),
    ("wrapper-ldflda", {"kind": LDFLDA, "name": "ldflda_c", "ret": t(I), "params": [t(OBJECT)]}),
    ("wrapper-remoting-check", {"kind": REMOTING_INVOKE_WITH_CHECK, "class": ("Exception", "System"),
                                "name": "Baz", "ret": t(VOID), "params": [t(STRING)]}),
]


def goldens():
    out = []
    for key, case in CASES:
        h, n = method_hash(case)
        out.append("mhash %s %d %08x" % (key, n, h))
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    golden_main(goldens, __doc__)
