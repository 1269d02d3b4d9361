#!/usr/bin/env python3
"""Runs one command and checks how it ended: its exit status (a signal is always a failure),
standard error (searched for a pattern; with LINES 1 it must also be that one line) and standard
output (matched whole).

    check.py STATUS LINES ERR_REGEX OUT_REGEX -- COMMAND...      LINES: 1 or any
"""
import re
import subprocess
import sys


def main():
    sep = sys.argv.index('--')
    status, nlines, err_re, out_re = sys.argv[1:sep]
    cmd = sys.argv[sep + 1:]
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True)
    out = p.stdout.decode('utf-8', 'replace')
    err = p.stderr.decode('utf-8', 'replace')
    problems = []
    if p.returncode < 0 or p.returncode >= 128:
        problems.append('ended by a signal (status %d)' % p.returncode)
    elif p.returncode != int(status):
        problems.append('exit status %d, expected %s' % (p.returncode, status))
    if not re.search(err_re, err):
        problems.append('standard error does not hold %r' % err_re)
    if nlines != 'any' and len(err.splitlines()) != int(nlines):
        problems.append('standard error is not %s line(s)' % nlines)
    if not re.fullmatch(out_re, out, re.S):
        problems.append('standard output does not match %r' % out_re)
    if problems:
        print('%s\n%s---- stdout\n%s---- stderr\n%s' % (' '.join(cmd), ''.join(x + '\n' for x in problems), out, err))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
