#!/usr/bin/env python3
"""Runs a program under `orva --profile=eventlog:...` and checks the events the module wrote.

Usage: check_events.py --orva ORVA [--emulator EMU] [--orva-arg OPTION...] --opts OPTS
                       --check CHECK [--expected FILE] PROGRAM [ARG...]
OPTS are the module's options besides out= (mask=HEX,only=PREFIX). The program must exit with
100. CHECK names what is checked of the log:
  sequence  the lines of the kinds in FILE's lines, in order, equal FILE
  jit       every compile of the program's methods: start, then end and end-with-info with one
            result; a success has one code buffer of its own before its end and a record that
            matches it, a failure none; FILE lists "method result" lines that must be there
  classes   every class load: a start, then one end; FILE lists "class result [xN]" lines
  threads   every thread starts once, on itself, and ends at most once, on itself, after its start;
            threads named worker-a (before its start) and worker-b (by itself) start, are named
            on themselves and end; a pool thread starts and is named
  silent    nothing but thread events (and the mask-free code buffers) is heard
  coverage  ProfTest.Cov:Loop's blocks are counted 3, 15 and 18 times, at distinct IL offsets,
            at line 1 of no file (the program has no symbol file)
  coverage-lines  the same blocks with a symbol file: FILE lists their "file line count" lines
"""
import argparse
import os
import subprocess
import sys
import tempfile


def fail(msg, log):
    sys.stderr.write('FAIL: %s\n--- log ---\n%s' % (msg, ''.join(log)))
    sys.exit(1)


def expected_lines(path):
    with open(path) as f:
        return [l for l in f.read().splitlines() if l.strip()]


def check_sequence(log, expected):
    kinds = {l.split()[0] for l in expected}
    got = [l.rstrip('\n') for l in log if l.split()[0] in kinds]
    if got != expected:
        fail('sequence differs:\n  got      %s\n  expected %s' % ('\n           '.join(got),
                                                                   '\n           '.join(expected)), log)


def check_jit(log, expected):
    open_compiles = {}
    results = set()
    buffers = {}
    for l in log:
        f = l.split()
        if f[0] == 'jit-start':
            if f[1] in open_compiles:
                fail('second start of %s before its end' % f[1], log)
            open_compiles[f[1]] = {'end': None, 'end2': None}
            buffers[f[1]] = 0
        elif f[0] == 'code-buffer':
            if f[1] not in open_compiles:
                fail('code buffer of %s outside its compile' % f[1], log)
            if len(f) > 2:
                fail('empty code buffer: %s' % l, log)
            buffers[f[1]] += 1
        elif f[0] == 'jit-end':
            c = open_compiles.get(f[1])
            if c is None or c['end'] is not None:
                fail('end without start: %s' % l, log)
            c['end'] = f[2]
        elif f[0] == 'jit-end2':
            c = open_compiles.pop(f[1], None)
            if c is None or c['end'] != f[2]:
                fail('end-with-info without its start and end: %s' % l, log)
            want_buffers, want_match = (1, 'buffer') if f[2] == '0' else (0, 'noinfo')
            if buffers[f[1]] != want_buffers or f[3] != want_match:
                fail('%s: %d code buffers, record %s' % (f[1], buffers[f[1]], f[3]), log)
            results.add('%s %s' % (f[1], f[2]))
    if open_compiles:
        fail('compiles never ended: %s' % ', '.join(sorted(open_compiles)), log)
    for e in expected:
        if e not in results:
            fail('no compile "%s"' % e, log)


def check_classes(log, expected):
    started = {}
    results = set()
    for l in log:
        f = l.split()
        if f[0] == 'class-start':
            started[f[1]] = started.get(f[1], 0) + 1
        elif f[0] == 'class-end':
            if not started.get(f[1]):
                fail('end without start: %s' % l, log)
            started[f[1]] -= 1
            results.add('%s %s' % (f[1], f[2]))
    unended = [c for c, n in started.items() if n]
    if unended:
        fail('classes never ended: %s' % ', '.join(sorted(unended)), log)
    ends = [' '.join(l.split()[1:]) for l in log if l.startswith('class-end ')]
    for e in expected:
        # "class result xN": exactly N loads (a generic definition and its instances share a name)
        want, _, times = e.partition(' x')
        if (times and ends.count(want) != int(times)) or want not in results:
            fail('class loads "%s": %d' % (want, ends.count(want)), log)


def check_threads(log):
    events = {}
    for i, l in enumerate(log):
        f = l.split()
        if not f[0].startswith('thread-'):
            continue
        if f[0] != 'thread-name' and f[2] != 'self':
            fail('thread start or end off its thread: %s' % l, log)
        events.setdefault(f[1], []).append((f[0], ' '.join(f[3:]), f[2]))
    named = {}
    for t, evs in events.items():
        for kind, name, _ in evs:
            if kind == 'thread-name':
                named.setdefault(name, []).append(t)
    for name in ('worker-a', 'worker-b'):
        if len(named.get(name, [])) != 1:
            fail('%s named %d times' % (name, len(named.get(name, []))), log)
        seen = [(k, where) for k, _, where in events[named[name][0]]]
        if seen != [('thread-start', 'self'), ('thread-name', 'self'), ('thread-end', 'self')]:
            fail('%s: %s' % (name, seen), log)
    pool = named.get('Threadpool worker', [])
    if not pool or events[pool[0]][0][0] != 'thread-start':
        fail('no pool thread that starts and is named', log)
    for t, evs in events.items():
        kinds = [k for k, _, _ in evs if k != 'thread-name']
        if kinds not in (['thread-start'], ['thread-start', 'thread-end']):
            fail('%s: %s' % (t, kinds), log)


def check_silent(log):
    heard = [l for l in log if l.split()[0] not in ('startup', 'shutdown', 'code-buffer') and
             not l.startswith('thread-')]
    if heard:
        fail('heard events outside the mask: %s' % ''.join(heard[:5]), log)
    if not any(l.startswith('thread-start') for l in log):
        fail('no thread events', log)


def check_coverage(log):
    entries = [dict(kv.split('=', 1) for kv in l.split()[2:]) for l in log
               if l.startswith('cover ProfTest.Cov:Loop ')]
    offsets = [e['il'] for e in entries]
    if len(set(offsets)) != len(offsets):
        fail('an IL offset twice', log)
    # the loop's body 15 times, its test 18 (15 + 3), the return 3
    counts = sorted(int(e['count']) for e in entries)
    if counts != [3, 15, 18] or any(e['line'] != '1' or e['file'] != '-' for e in entries):
        fail('entries %s' % entries, log)


def check_coverage_lines(log, expected):
    entries = [dict(kv.split('=', 1) for kv in l.split()[2:]) for l in log
               if l.startswith('cover ProfTest.Cov:Loop ')]
    got = sorted('%s %s %s' % (e['file'], e['line'], e['count']) for e in entries)
    if got != sorted(expected):
        fail('coverage %s, expected %s' % (got, sorted(expected)), log)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--orva', required=True)
    ap.add_argument('--emulator', default='')
    ap.add_argument('--opts', default='')
    ap.add_argument('--orva-arg', action='append', default=[], help='an option of orva before the program')
    ap.add_argument('--check', required=True)
    ap.add_argument('--expected')
    ap.add_argument('program', nargs=argparse.REMAINDER)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'events.txt')
        desc = 'eventlog:out=%s%s' % (out, ',' + a.opts if a.opts else '')
        cmd = ([a.emulator] if a.emulator else []) + [a.orva] + a.orva_arg + ['--profile=' + desc] + a.program
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
        log = open(out).readlines() if os.path.exists(out) else []
        if p.returncode != 100:
            fail('exit code %d\n%s' % (p.returncode, p.stdout.decode(errors='replace')), log)
    if not log or not log[0].startswith('startup ') or log[-1] != 'shutdown\n':
        fail('the module did not start and shut down', log)
    expected = expected_lines(a.expected) if a.expected else []
    {
        'sequence': lambda: check_sequence(log, expected),
        'jit': lambda: check_jit(log, expected),
        'classes': lambda: check_classes(log, expected),
        'threads': lambda: check_threads(log),
        'silent': lambda: check_silent(log),
        'coverage': lambda: check_coverage(log),
        'coverage-lines': lambda: check_coverage_lines(log, expected),
    }[a.check]()


if __name__ == '__main__':
    main()
