#!/usr/bin/env python3
"""The build's two table generators: the real lists go through, malformed lists are refused.

Usage: generators_test.py <source tree>
"""
import importlib.util
import os
import subprocess
import sys
import tempfile

top = sys.argv[1]
failures = []


def load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(top, "scripts", file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run(script, text, outputs):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "list.txt")
        with open(src, "w") as f:
            f.write(text)
        args = [sys.executable, os.path.join(top, "scripts", script), src] + [os.path.join(d, o) for o in outputs]
        r = subprocess.run(args, capture_output=True, text=True)
        written = [o for o in outputs if os.path.exists(os.path.join(d, o))]
        return r.returncode, r.stderr, written


def expect(cond, what):
    if not cond:
        failures.append(what)


# The real internal-call list: the counts the runtime's table is known by.
icall = load("gen_icall_table", "gen-icall-table.py")
with open(os.path.join(top, "metadata/icalls/icall-table.txt")) as f:
    classes = icall.parse(f.read())
entries = [e for _, keys in classes for e in keys]
expect(len(classes) == 105, "internal-call classes: %d, expected 105" % len(classes))
expect(len(entries) == 674, "internal-call entries: %d, expected 674" % len(entries))
functions = {f for _, f, _ in entries}
expect(len(functions) == 631, "distinct functions: %d, expected 631" % len(functions))

GOOD = "A.B::m\nA.B::n fn_n pending\nA.C::m\nZ.Z::r runtime\n"
code, err, written = run("gen-icall-table.py", GOOD, ["t.cpp", "t.h"])
expect(code == 0 and written == ["t.cpp", "t.h"], "a well-formed list: status %d, %s" % (code, err))

big = "".join("A.B::m%05d%s\n" % (i, "x" * 100) for i in range(700))
REFUSED = [
    ("unsorted class", "A.C::m\nA.B::m\n", "class A.B should come before class A.C"),
    ("class seen again", "A.B::m\nA.C::m\nA.B::n\n", "class A.B should come before class A.C"),
    ("unsorted key", "A.B::n\nA.B::m\n", "A.B::m should come before A.B::n"),
    ("byte-wise order", "A.B::a\nA.B::B\n", "A.B::B should come before A.B::a"),
    ("duplicate key", "A.B::m\nA.B::m\n", "listed twice"),
    ("duplicate runtime key", "A.B::m\nA.B::m runtime\n", "listed twice"),
    ("bad function name", "A.B::m 9lives\n", "not an identifier"),
    ("bad function name with mark", "A.B::m fn-x pending\n", "not an identifier"),
    ("derived name not an identifier", "A.B::.ctor\n", "not an identifier"),
    ("two function names", "A.B::m f g\n", "more than one function"),
    ("no method", "A.B\n", "is not <class>::<method>"),
    ("pool beyond 64 KiB", big, "beyond the 64 KiB"),
]
for what, text, message in REFUSED:
    code, err, written = run("gen-icall-table.py", text, ["t.cpp", "t.h"])
    expect(code == 1 and message in err and not written,
           "internal-call list, %s: status %d, written %s, message %r" % (what, code, written, err))

# The layout table.
LAYOUT = "### System.A (12 bytes)\n| offset | field | type |\n|---|---|---|\n| 8 | x | int |\n"
code, err, written = run("gen-corlib-layouts.py", LAYOUT, [""])
expect(code == 0, "a well-formed layout table: status %d, %s" % (code, err))
LAYOUT_REFUSED = [
    ("class twice", LAYOUT + LAYOUT, "listed twice"),
    ("field twice", LAYOUT + "| 12 | x | int |\n", "listed twice"),
    ("offsets going back", LAYOUT + "| 4 | y | int |\n", "does not follow"),
    ("row outside a class", "| 8 | x | int |\n", "outside a class"),
]
for what, text, message in LAYOUT_REFUSED:
    with tempfile.TemporaryDirectory() as d:
        code, err, _ = run("gen-corlib-layouts.py", text, [d])
        expect(code == 1 and message in err and not os.listdir(d),
               "layout table, %s: status %d, message %r" % (what, code, err))

for f in failures:
    print("FAIL: " + f)
print("generators: %d failures" % len(failures))
sys.exit(1 if failures else 0)
