#!/usr/bin/env python3
"""Runs the tracing program under `orva --trace=...` and checks what the tracer prints.

Usage: check_trace.py --orva ORVA [--emulator EMU] --program PROG.exe CHECK [--expected FILE] [--update]

CHECK is one of:
  golden     the calls run's output, masked (thread ids, times, addresses), equals FILE
  phases     SIGUSR2 between the program's first and second phase stops the lines, a second one
             between the second and third brings them back (the program waits for files in a
             temporary directory between phases)
  throw      a throw caught two frames up prints the EXCEPTION handling line and the clause lines,
             without a thread dump
  throw-dump the same with an "E:" term naming the class: a thread dump follows the line
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

EXPR = 'T:Prog,T:Point,M:System.String:PadLeft'

STAMP = re.compile(r'\[0x[0-9a-f]+: \d+\.\d{5} (-?\d+)\] ')
# %p of a 32-bit process: at most 8 hex digits; the tracer's 64-bit values print 16.
ADDR = re.compile(r'0x[0-9a-f]{1,8}\b')
EX_TID = re.compile(r'^\[0x[0-9a-f]+:\] ')


def mask(text):
    out = []
    for line in text.splitlines():
        line = STAMP.sub(lambda m: '[TID: TIME %s] ' % m.group(1), line)
        line = EX_TID.sub('[TID:] ', line)
        out.append(ADDR.sub('ADDR', line))
    return out


# The program's methods are small: inlined, they would print no lines of their own.
NO_INLINE = '--optimize=-inline'


def run(a, expr, *args, **kw):
    cmd = ([a.emulator] if a.emulator else []) + [a.orva, NO_INLINE, '--trace=' + expr, a.program] + list(args)
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240, **kw)


def fail(msg, output=None):
    print('FAIL: ' + msg)
    if output is not None:
        print('--- output ---')
        print(output)
    sys.exit(1)


def check_golden(a):
    p = run(a, EXPR)
    text = p.stdout.decode('utf-8', 'replace')
    if p.returncode != 0:
        fail('exit status %d' % p.returncode, text)
    got = mask(text)
    if a.update:
        with open(a.expected, 'w') as f:
            f.write('\n'.join(got) + '\n')
        return
    with open(a.expected) as f:
        want = f.read().splitlines()
    if got != want:
        import difflib
        fail('output differs from %s:\n%s' % (a.expected, '\n'.join(
            difflib.unified_diff(want, got, 'expected', 'got', lineterm=''))))


def check_phases(a):
    work = tempfile.mkdtemp(prefix='trace-phases-')
    cmd = ([a.emulator] if a.emulator else []) + [a.orva, NO_INLINE, '--trace=T:Prog', a.program, 'phases', work]
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines = []
    try:
        for phase in (1, 2, 3):
            while True:
                line = p.stdout.readline().decode('utf-8', 'replace')
                if not line:
                    fail('program ended before phase %d' % phase, ''.join(lines))
                lines.append(line)
                if line.strip() == 'phase %d' % phase:
                    break
            if phase < 3:
                # The emulator's pid is the program's: the toggle reaches the runtime's handler.
                p.send_signal(signal.SIGUSR2)
                # Delivery is asynchronous: give the handler time to run before the next phase.
                time.sleep(1.0)
                open(os.path.join(work, 'go%d' % phase), 'w').close()
        rest = p.stdout.read().decode('utf-8', 'replace')
        lines.append(rest)
        status = p.wait(timeout=120)
    finally:
        if p.poll() is None:
            p.kill()
        shutil.rmtree(work, ignore_errors=True)
    text = ''.join(lines)
    if status != 0:
        fail('exit status %d' % status, text)
    for phase, traced in ((1, True), (2, False), (3, True)):
        enter = 'ENTER: Prog:Mark (int)(%d, )' % phase
        leave = 'LEAVE: Prog:Mark (int)'
        found = enter in text
        if found != traced:
            fail('phase %d: ENTER line %s' % (phase, 'missing' if traced else 'printed while tracing was off'), text)
    if text.count('LEAVE: Prog:Mark (int)') != 2:
        fail('expected two LEAVE lines of Mark', text)


def check_throw(a, dump):
    expr = 'T:Prog,E:System.InvalidOperationException' if dump else 'T:Prog'
    p = run(a, expr, 'throw')
    text = p.stdout.decode('utf-8', 'replace')
    if p.returncode != 0:
        fail('exit status %d' % p.returncode, text)
    lines = mask(text)
    want = [
        '[TID:] EXCEPTION handling: System.InvalidOperationException: boom',
        'EXCEPTION: finally clause 0 of Prog:Middle ()',
        'finally ran',
        'EXCEPTION: catch found at clause 0 of Prog:Catcher ()',
        'caught boom',
    ]
    pos = 0
    for w in want:
        try:
            pos = lines.index(w, pos) + 1
        except ValueError:
            fail('missing (in this order): %r' % w, text)
    handling = lines.index(want[0])
    finally_line = lines.index(want[1])
    between = '\n'.join(lines[handling + 1:finally_line])
    has_dump = ' tid=0x' in between and 'at Prog.Thrower ()' in between
    if has_dump != dump:
        fail('thread dump %s' % ('missing' if dump else 'printed without an E: term'), text)
    # The trace still shows the unwound frames leaving no LEAVE line: they never returned.
    if any('LEAVE: Prog:Thrower' in l for l in lines):
        fail('a frame left by the exception printed a LEAVE line', text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--orva', required=True)
    ap.add_argument('--emulator', default='')
    ap.add_argument('--program', required=True)
    ap.add_argument('--expected')
    ap.add_argument('--update', action='store_true')
    ap.add_argument('check', choices=['golden', 'phases', 'throw', 'throw-dump'])
    a = ap.parse_args()
    if a.check == 'golden':
        check_golden(a)
    elif a.check == 'phases':
        check_phases(a)
    else:
        check_throw(a, a.check == 'throw-dump')
    print('ok')


if __name__ == '__main__':
    main()
