#!/usr/bin/env python3
"""Checks that a linked program runs none of our functions from a weak stand-in.

With static libraries the linker takes the first definition it meets: a weak stand-in linked
before the archive member with the real function keeps that member out, and the program then
runs the stand-in without a word. This reads the program's symbols with nm and fails for every
weak definition of one of our names (orva_*, Orva*, mini_*) that has a strong definition in one
of the given archives or objects.

Usage: check-weak.py [--nm NM] [--allow FILE] PROGRAM ARCHIVE_OR_OBJECT...
--allow names a file of known names (one a line, '#' comments) that are reported but do not
fail; a listed name that is no longer found fails, so that the list only shrinks.
"""
import argparse
import re
import subprocess
import sys

OURS = re.compile(r'^(orva_|Orva|mini_)')


def symbols(nm, path):
    """Yields (type letter, name) of the defined symbols in a file."""
    out = subprocess.run([nm, '--defined-only', path], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit('check-weak: nm failed on %s: %s' % (path, out.stderr.strip()))
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            yield parts[1], parts[2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--nm', default='nm')
    ap.add_argument('--allow')
    ap.add_argument('program')
    ap.add_argument('libraries', nargs='+')
    args = ap.parse_args()

    weak = sorted({name for t, name in symbols(args.nm, args.program) if t in 'WV' and OURS.match(name)})
    strong = {}
    for lib in args.libraries:
        for t, name in symbols(args.nm, lib):
            if t in 'TDBR' and OURS.match(name):
                strong.setdefault(name, lib)

    allowed = set()
    if args.allow:
        with open(args.allow) as fh:
            for line in fh:
                line = line.split('#', 1)[0].strip()
                if line:
                    allowed.add(line)

    found = [n for n in weak if n in strong]
    failed = False
    for name in found:
        if name in allowed:
            print('known: %s runs a weak stand-in; the real one is in %s' % (name, strong[name]))
        else:
            print('error: %s runs a weak stand-in; the real one is in %s' % (name, strong[name]))
            failed = True
    for name in sorted(allowed - set(found)):
        print('error: %s is on the allow-list but is no longer a weak stand-in; take it off' % name)
        failed = True
    others = [n for n in weak if n not in strong]
    if others:
        print('weak definitions without a strong one (not a fault): %d' % len(others))
        for name in others:
            print('  ' + name)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
