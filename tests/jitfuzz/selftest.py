#!/usr/bin/env python3
"""The tools' own test: the generator is deterministic, and a program made to fail on purpose
(a wrong expected checksum) is reported by the runner and reduced to a few lines."""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen  # noqa: E402
import reduce  # noqa: E402
import run  # noqa: E402

PLANTED_SEED = 11


def arg(name, default=None):
    a = sys.argv
    return a[a.index(name) + 1] if name in a else default


def main():
    failures = []

    def check(ok, what):
        print('%s: %s' % ('ok' if ok else 'FAILED', what), flush=True)
        if not ok:
            failures.append(what)

    # One seed, one program; another seed, another program.
    a, b = gen.Gen(41).program(), gen.Gen(41).program()
    check(a == b, 'seed 41 gives the same program twice')
    check(a != gen.Gen(42).program(), 'seeds 41 and 42 give different programs')
    check('12345UL' in gen.Gen(41, plant=True).program() and '12345UL' not in a,
          '--plant adds the expected checksum')
    # What C# folds at compile time: a char literal is a constant, a variable is not.
    consts = [("(unchecked((int)'n') + unchecked((int)(char)46116))", True), ("(n + 1)", False),
              ("(l12 * 'n')", False), ("((int)'a' - 3)", True), ("Prog.sf0", False)]
    check(all(gen.is_const(e) == want for e, want in consts),
          'constant expressions: %s' % [e for e, want in consts if gen.is_const(e) != want])

    tools = run.Tools(arg('--build', os.path.join(HERE, '..', '..', 'build', 'debug')),
                      arg('--emulator', 'qemu-i386'), arg('--orva'), arg('--corlib'))
    work = tempfile.mkdtemp(prefix='jitfuzz-selftest-')
    try:
        fs = run.Batch(tools, [PLANTED_SEED], os.path.join(work, 'batch'), plant=True, small=True).go()
        check([(f['seed'], f['kind']) for f in fs] == [(PLANTED_SEED, 'exit')],
              'the planted program is one finding of kind exit: %s' % [(f['seed'], f['kind']) for f in fs])
        if fs:
            src = open(fs[0]['source']).read()
            judge = reduce.Judge(tools, 'exit', None, 'JF%d.Prog' % PLANTED_SEED, work)
            out = reduce.reduce(judge, src, 2, log=lambda s: print(s, flush=True), rounds=1, simplify=False)
            lines = out.splitlines()
            a, b = reduce.helpers(lines)
            own = [l for l in lines[:a] + lines[b + 1:] if l.strip() not in ('{', '}', '')]
            print(''.join(l + '\n' for l in own))
            check(len(own) <= 12, 'reduced to %d lines besides the helpers' % len(own))
            check(any('12345UL' in l for l in own), 'the reduced program keeps the planted check')
    finally:
        tools.close()
        shutil.rmtree(work, ignore_errors=True)
    print('%d passed, %d failed' % (6 - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
