#!/usr/bin/env python3
"""Writes the internal-call table with two classes and two method keys of one class swapped, for
the start-up order check: misorder-table.py icall-table.txt OUT.cpp OUT.h. Writes what the check
must print, in the order of its walk, to OUT.txt beside OUT.cpp."""
import importlib.util
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "gen", os.path.join(here, "..", "..", "..", "..", "scripts", "gen-icall-table.py"))
gen = importlib.util.module_from_spec(spec)
sys.path.insert(0, os.path.join(here, "..", "..", "..", "..", "scripts"))
spec.loader.exec_module(gen)

with open(sys.argv[1], encoding="utf-8") as f:
    classes = gen.parse(f.read())
classes[0], classes[1] = classes[1], classes[0]
# The first class (in the new order) with at least two keys gets its first two swapped.
for klass, keys in classes:
    if len(keys) >= 2:
        keys[0], keys[1] = keys[1], keys[0]
        swapped = (keys[0][0], keys[1][0])
        break
source, header = gen.render(classes, os.path.basename(sys.argv[1]))
with open(sys.argv[2], "w") as f:
    f.write(source)
with open(sys.argv[3], "w") as f:
    f.write(header)
# The walk: each class against the previous one, then its own keys.
expected = []
for i, (klass, keys) in enumerate(classes):
    if i and classes[i - 1][0].encode() >= klass.encode():
        expected.append("class %s should come before class %s\n" % (klass, classes[i - 1][0]))
    for j in range(1, len(keys)):
        if keys[j - 1][0].encode() >= keys[j][0].encode():
            expected.append("method %s should come before method %s\n" % (keys[j][0], keys[j - 1][0]))
assert len(expected) == 2 and swapped
with open(os.path.splitext(sys.argv[2])[0] + ".txt", "w") as f:
    f.write("".join(expected))
