#!/usr/bin/env python3
"""Writes an IL assembly that declares every class of the internal-call list with one internal-call
method per key, carrying the parameter types the key names, so that looking each method up must
land on its own entry: probe-assembly.py icall-table.txt OUT.il"""
import importlib.util
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "..", "scripts"))
spec = importlib.util.spec_from_file_location("gen", os.path.join(here, "..", "..", "..", "..", "scripts", "gen-icall-table.py"))
gen = importlib.util.module_from_spec(spec)
spec.loader.exec_module(gen)

WORDS = {"bool": "bool", "byte": "uint8", "char": "char", "double": "float64", "int": "int32",
         "int16": "int16", "intptr": "native int", "long": "int64", "object": "object",
         "sbyte": "int8", "single": "float32", "string": "string", "uint": "uint32",
         "uint16": "uint16", "uintptr": "native uint", "ulong": "uint64"}


def split_class(name):
    """'A.B.C/D' -> (namespace 'A.B', ['C', 'D'])."""
    parts = name.split("/")
    ns, _, first = parts[0].rpartition(".")
    return ns, [first] + parts[1:]


def il_name(s):
    return "'" + s.replace("'", "\\'") + "'"


def il_class_ref(name):
    ns, path = split_class(name)
    ref = il_name(ns + "." + path[0]) if ns else il_name(path[0])
    for p in path[1:]:
        ref += "/" + il_name(p)
    return "class " + ref


def il_type(word, generic):
    suffix = ""
    while word.endswith(("&", "*", "[]")):
        if word.endswith("[]"):
            suffix = "[]" + suffix
            word = word[:-2]
        else:
            suffix = word[-1] + suffix
            word = word[:-1]
    if word in WORDS:
        base = WORDS[word]
    elif word in generic:
        base = "!!" + word
    else:
        base = il_class_ref(word)
    return base + suffix


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        classes = gen.parse(f.read())
    # Every class named by the list or by a parameter: a tree of namespace -> nested names.
    tree = {}

    def add(name):
        ns, path = split_class(name)
        node = tree.setdefault(ns, {})
        for p in path:
            node = node.setdefault(p, {})

    methods = {}
    for klass, keys in classes:
        add(klass)
        for key, _, _ in keys:
            name, _, rest = key.partition("(")
            params = rest[:-1].split(",") if rest[:-1] else []
            generic = [p for p in params if p.strip("&*[]") == "T"]
            for p in params:
                w = p.rstrip("&*[]").rstrip("[]")
                while w.endswith("[]"):
                    w = w[:-2]
                if w not in WORDS and w != "T":
                    add(w)
            methods.setdefault(klass, []).append((name, params, bool(generic), "(" in key))

    out = [".assembly extern mscorlib {}", ".assembly IcallProbe {}", ".module IcallProbe.dll", ""]

    def emit(ns, path, node, indent):
        full = (ns + "." if ns else "") + "/".join(path)
        pad = "  " * indent
        kind = ".class public" if len(path) == 1 else ".class nested public"
        name = il_name(ns + "." + path[0]) if len(path) == 1 and ns else il_name(path[-1])
        out.append("%s%s auto ansi %s extends [mscorlib]System.Object {" % (pad, kind, name))
        for mname, params, is_generic, signed in methods.get(full, []):
            gen_params = "<T>" if is_generic else ""
            args = ", ".join(il_type(p, ["T"] if is_generic else []) for p in params)
            flags = "public hidebysig static"
            if mname == ".ctor":
                flags = "public hidebysig specialname rtspecialname instance"
            out.append("%s  .method %s void %s%s(%s) cil managed internalcall {}"
                       % (pad, flags, il_name(mname), gen_params, args))
        for child in sorted(node):
            emit(ns, path + [child], node[child], indent + 1)
        out.append("%s}" % pad)

    for ns in sorted(tree):
        for top in sorted(tree[ns]):
            emit(ns, [top], tree[ns][top], 0)
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


main()
