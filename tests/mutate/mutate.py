#!/usr/bin/env python3
"""Mutation campaign: runs damaged copies of managed programs under orva and sorts the outcomes.

Each variant is a seed program with a few bytes changed inside one region: a method body, the
metadata tables and heaps, or the headers. Variant i of a campaign is fixed by the campaign seed,
the program's name and i, so a finding is reproduced by its numbers alone. Outcomes:

    normal      the program ran to an exit status of its own
    exception   it ended with an unhandled managed exception
    error       the runtime refused it cleanly (status 1, one message)
    crash       a signal, an assertion or a fatal runtime error: a finding
    hang        still running after the timeout although the unmutated program ends: a finding
    slow        still running after the timeout, like the unmutated program

Findings are written to --out (the variant and a description with its changes, reduced to a
single change when one alone reproduces the outcome). The exit status is 1 when there are
findings of the kinds in --fail-on.

    mutate.py --orva build/debug/bin/orva --emulator qemu-i386 --count 5000 -j 5 \\
              --out /tmp/mutate PROGRAM.exe...
"""
import argparse
import concurrent.futures
import json
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe  # noqa: E402

KINDS = ('body', 'metadata', 'header')
OUTCOMES = ('normal', 'exception', 'error', 'crash', 'hang', 'slow')
CRASH_MARKERS = ('* Assertion', 'Got a SIG', 'Native stacktrace', 'FATAL ERROR')


def pick(rng, ranges):
    """A random offset from [(name, start, end)], weighted by length; None when all are empty."""
    ranges = [r for r in ranges if r[2] > r[1]]
    if not ranges:
        return None
    total = sum(e - s for _, s, e in ranges)
    k = rng.randrange(total)
    for name, s, e in ranges:
        if k < e - s:
            return name, s + k
        k -= e - s
    raise AssertionError


def new_byte(rng, old):
    r = rng.random()
    if r < 0.5:
        return rng.randrange(256)
    if r < 0.8:
        return old ^ (1 << rng.randrange(8))
    return (old + rng.choice((-1, 1))) & 0xff


def plan(image, rng, kind):
    """The changes of one variant: [(region, offset, old, new)]."""
    if kind == 'body':
        bodies = [('body@%#x' % h, c, e) for h, c, e in image.bodies]
        headers = [('body-header@%#x' % h, h, c) for h, c, e in image.bodies]
        choices = lambda: pick(rng, headers if rng.random() < 0.1 else bodies)  # noqa: E731
    elif kind == 'metadata':
        tables = [('table-%#04x' % t, s, e) for t, s, e in image.tables]
        heaps = list(image.heaps)
        counts = [('row-counts',) + image.rowcount_range]

        def choices():
            r = rng.random()
            return pick(rng, tables if r < 0.55 else heaps if r < 0.95 else counts)
    else:
        choices = lambda: pick(rng, image.headers)  # noqa: E731
    changes = []
    for _ in range(rng.choice((1, 1, 2, 3))):
        got = choices()
        if got is None:
            continue
        region, off = got
        old = image.data[off]
        new = new_byte(rng, old)
        if new != old:
            changes.append((region, off, old, new))
    return changes


def apply(data, changes):
    b = bytearray(data)
    for _, off, _, new in changes:
        b[off] = new
    return bytes(b)


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run(cmd_prefix, name, data, timeout):
    """Runs orva on the bytes in a directory of its own; returns (status, stdout, stderr, timed out)."""
    d = tempfile.mkdtemp(prefix='orva-mutate-')
    try:
        path = os.path.join(d, name)
        with open(path, 'wb') as f:
            f.write(data)
        try:
            p = subprocess.run(cmd_prefix + [path], cwd=d, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=timeout, preexec_fn=no_core)
            return p.returncode, p.stdout.decode('utf-8', 'replace'), p.stderr.decode('utf-8', 'replace'), False
        except subprocess.TimeoutExpired as e:
            err = (e.stderr or b'').decode('utf-8', 'replace')
            return None, '', err, True
    finally:
        shutil.rmtree(d, ignore_errors=True)


def classify(result, seed_ends):
    rc, _, err, timed_out = result
    if timed_out:
        return 'hang' if seed_ends else 'slow'
    if rc < 0 or any(m in err for m in CRASH_MARKERS):
        return 'crash'
    if 'Unhandled Exception' in err:
        return 'exception'
    if rc == 1:
        return 'error'
    return 'normal'


def first_lines(text, n=6):
    return '\n'.join(text.strip().splitlines()[:n])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('programs', nargs='+', help='unmutated managed programs (the seeds)')
    ap.add_argument('--orva', required=True)
    ap.add_argument('--emulator', default='', help='runs orva, e.g. qemu-i386')
    ap.add_argument('--seed', type=int, default=1, help='campaign seed')
    ap.add_argument('--start', type=int, default=0, help='first variant number')
    ap.add_argument('--count', type=int, default=100, help='number of variants')
    ap.add_argument('--kinds', default='body,metadata', help='regions to damage, in turn (body, metadata, header)')
    ap.add_argument('--timeout', type=float, default=60)
    ap.add_argument('--time', type=float, default=0,
                    help='start no variant after this many seconds (0: no limit); the table counts those run')
    ap.add_argument('-j', '--jobs', type=int, default=1)
    ap.add_argument('--out', help='folder for findings')
    ap.add_argument('--fail-on', default='crash,hang', help='outcomes that make the exit status 1')
    args = ap.parse_args()

    prefix = ([args.emulator] if args.emulator else []) + [os.path.abspath(args.orva)]
    kinds = args.kinds.split(',')
    seeds = []
    for path in args.programs:
        with open(path, 'rb') as f:
            data = f.read()
        seeds.append((os.path.basename(path), data, pe.Image(data)))

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        base = list(pool.map(lambda s: run(prefix, s[0], s[1], args.timeout), seeds))
        seed_ends = [not r[3] for r in base]
        for (name, _, _), r in zip(seeds, base):
            print('seed %s: %s (status %s)' % (name, classify(r, True), r[0]))

        deadline = time.monotonic() + args.time if args.time else None

        def variant(i):
            if deadline and time.monotonic() > deadline:
                return None
            k = i % len(seeds)
            name, data, image = seeds[k]
            rng = random.Random('%d/%s/%d' % (args.seed, name, i))
            kind = kinds[(i // len(seeds)) % len(kinds)]
            changes = plan(image, rng, kind)
            result = run(prefix, name, apply(data, changes), args.timeout)
            return i, k, kind, changes, result, classify(result, seed_ends[k])

        results = [r for r in pool.map(variant, range(args.start, args.start + args.count)) if r]

    table = {kind: dict.fromkeys(OUTCOMES, 0) for kind in kinds}
    findings = []
    fail_on = set(args.fail_on.split(',')) if args.fail_on else set()
    for i, k, kind, changes, result, outcome in results:
        table[kind][outcome] += 1
        if outcome in ('crash', 'hang'):
            findings.append((i, k, kind, changes, result, outcome))

    print('\n%-10s' % 'region' + ''.join('%11s' % o for o in OUTCOMES) + '%11s' % 'total')
    for kind in kinds:
        row = table[kind]
        print('%-10s' % kind + ''.join('%11d' % row[o] for o in OUTCOMES) + '%11d' % sum(row.values()))
    print('%-10s' % 'all' + ''.join('%11d' % sum(table[k][o] for k in kinds) for o in OUTCOMES)
          + '%11d' % len(results))

    for i, k, kind, changes, result, outcome in findings:
        name, data, _ = seeds[k]
        # One change alone that gives the same outcome is the finding's minimal form.
        if len(changes) > 1:
            for c in changes:
                if classify(run(prefix, name, apply(data, [c]), args.timeout), seed_ends[k]) == outcome:
                    changes = [c]
                    break
        desc = {'program': name, 'seed': args.seed, 'variant': i, 'region': kind, 'outcome': outcome,
                'status': result[0], 'changes': [{'region': r, 'offset': o, 'old': old, 'new': new}
                                                 for r, o, old, new in changes],
                'stderr': first_lines(result[2])}
        print('\nfinding: %s variant %d of %s (seed %d): %s' % (outcome, i, name, args.seed,
              ', '.join('%s %#x: %02x->%02x' % c for c in changes)))
        print('  ' + first_lines(result[2]).replace('\n', '\n  '))
        if args.out:
            os.makedirs(args.out, exist_ok=True)
            stem = os.path.join(args.out, '%s-%d-%d' % (os.path.splitext(name)[0], args.seed, i))
            with open(stem + '.json', 'w') as f:
                json.dump(desc, f, indent=1)
            with open(stem + os.path.splitext(name)[1], 'wb') as f:
                f.write(apply(data, changes))
    return 1 if any(f[5] in fail_on for f in findings) else 0


if __name__ == '__main__':
    sys.exit(main())
