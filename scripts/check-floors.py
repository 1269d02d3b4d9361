#!/usr/bin/env python3
"""Checks that a lower floor of the runtime calls a higher one only through hook records.

The floors, from the bottom: the support libraries (orvaeg, utils, io-layer), then the folders of
metadata/ in the order metadata/README.md gives them, then the JIT (mini/). This reads the
archives' symbols with nm, finds for every object the folder it was built from, and reports each
symbol that an object references while only a higher floor defines it. A lower floor that must
reach a higher one at run time does it through a hook that the higher one installs, so such a
reference is a fault unless it is on the allow-list, which says why each one stays.

Usage: check-floors.py [--nm NM] [--allow FILE] [--quiet] ROOT ARCHIVE...
ROOT is the source tree (to find each object's folder). --allow names a file of
"folder/file symbol" lines ('#' comments) that are reported but do not fail; a listed reference
that is no longer found fails, so that the list only shrinks.
"""
import argparse
import os
import re
import subprocess
import sys

METADATA_FLOORS = ['loader', 'verifier', 'types', 'debug-profiler', 'gc', 'runtime', 'threads', 'marshal',
                   'icalls', 'reflection', 'emit', 'globalization', 'native', 'startup']
SUPPORT = ('orvaeg', 'utils', 'io-layer')
# Sources the build generates, by the floor they stand in. The internal-call table registers
# the internal calls of every folder, as start-up registers every subsystem.
GENERATED = {'icall-table.cpp': 'startup'}


def floor_rank(floor):
    if floor == 'support':
        return 0
    if floor in METADATA_FLOORS:
        return 1 + METADATA_FLOORS.index(floor)
    if floor == 'mini':
        return 1 + len(METADATA_FLOORS)
    return None


def source_folders(root):
    """Maps an object's source name (x.cpp) to its metadata/ folder; ambiguous names map to None."""
    where = {}
    top = os.path.join(root, 'metadata')
    for dirpath, dirnames, filenames in os.walk(top):
        folder = os.path.relpath(dirpath, top).split(os.sep)[0]
        for f in filenames:
            if f.endswith(('.c', '.cpp')):
                where[f] = None if f in where else folder
    return where


def library_of(archive):
    base = os.path.basename(archive)
    m = re.match(r'^lib(.*)\.a$', base)
    return m.group(1) if m else base


def read_archive(nm, archive, where):
    """Yields (floor, object label, type letter, symbol) for every symbol of the archive."""
    lib = library_of(archive)
    out = subprocess.run([nm, '-A', archive], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit('check-floors: nm failed on %s: %s' % (archive, out.stderr.strip()))
    for line in out.stdout.splitlines():
        head, _, rest = line.partition(': ')
        if not rest:
            head, _, rest = line.rpartition(':')
        member = head.rsplit(':', 1)[-1]
        parts = rest.split()
        if len(parts) < 2:
            continue
        letter, name = parts[-2], parts[-1]
        src = re.sub(r'\.o(bj)?$', '', member)
        if lib == 'metadata':
            folder = where.get(src) or GENERATED.get(src)
            if folder is None:
                sys.exit('check-floors: cannot tell the folder of %s' % member)
            yield folder, folder + '/' + src, letter, name
        elif lib in SUPPORT:
            yield 'support', lib + '/' + src, letter, name
        else:
            yield lib, lib + '/' + src, letter, name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--nm', default='nm')
    ap.add_argument('--allow')
    ap.add_argument('--quiet', action='store_true', help='print only what fails')
    ap.add_argument('root')
    ap.add_argument('archives', nargs='+')
    args = ap.parse_args()

    where = source_folders(args.root)
    defined = {}  # symbol -> set of floors that define it (strongly or weakly)
    refs = []     # (floor, object, symbol)
    for archive in args.archives:
        for floor, obj, letter, name in read_archive(args.nm, archive, where):
            if letter in ('U', 'w'):
                refs.append((floor, obj, name))
            elif letter.upper() in 'TDBRVWCG' or letter in 'iu':
                defined.setdefault(name, set()).add(floor)

    upward = set()
    for floor, obj, name in refs:
        owners = defined.get(name)
        me = floor_rank(floor)
        if not owners or me is None:
            continue
        ranks = [floor_rank(f) for f in owners]
        if any(r is None or r <= me for r in ranks):
            continue  # this floor or a lower one has it
        upward.add((obj, name, '/'.join(sorted(owners))))

    allowed = {}
    if args.allow:
        with open(args.allow) as fh:
            for line in fh:
                line = line.split('#', 1)[0].strip()
                if line:
                    obj, name = line.split()
                    allowed[(obj, name)] = True

    failures = sorted(u for u in upward if (u[0], u[1]) not in allowed)
    known = sorted(u for u in upward if (u[0], u[1]) in allowed)
    stale = sorted(k for k in allowed if not any((u[0], u[1]) == k for u in upward))
    if not args.quiet:
        print('Upward references: %d (%d on the allow-list)' % (len(upward), len(known)))
        for obj, name, owners in known:
            print('  known: %s -> %s (%s)' % (obj, name, owners))
    for obj, name, owners in failures:
        print('error: %s references %s, which only %s above it defines' % (obj, name, owners))
    for obj, name in stale:
        print('error: %s -> %s is on the allow-list but no longer goes up; take it off' % (obj, name))
    return 1 if failures or stale else 0


if __name__ == '__main__':
    sys.exit(main())
