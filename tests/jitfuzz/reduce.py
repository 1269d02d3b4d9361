#!/usr/bin/env python3
"""Shrinks the program of a finding while the same finding persists.

    reduce.py --build build/debug PROGRAM.cs --kind KIND --config NAME [-o OUT.cs] [-j N]

KIND and NAME are those the runner reported (NAME one of run.CONFIGS' names; for the kinds
`exit`, `compile` and `reference` it is not needed). The program is compiled on its own (entry
`JF<seed>.Prog.Main`) and judged like the runner judges it: `diff` persists while the output of
`orva` under NAME differs from that of `dotnet` with both ending normally; a crash, assertion,
hang or InvalidProgramException persists while `orva` shows the same kind; `exit` persists while
the reference does not return 100.

The passes, repeated until none changes anything: drop the steps of Main after the first
differing one, then each step; drop the declarations nothing refers to; drop blocks and
statements one at a time (several candidates are tried at once with -j); unwrap `if`, loop and
`try` bodies into their block; replace literals with 0 and small integer types with int.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run  # noqa: E402


class Judge:
    def __init__(self, tools, kind, config, main, workdir):
        self.t = tools
        self.kind = kind
        self.config = [c for c in run.CONFIGS if c[0] == config][0] if config else run.CONFIGS[0]
        self.main = main
        self.dir = workdir
        self.n = 0
        self.tests = 0

    def __call__(self, src):
        """Whether src still shows the finding."""
        self.n += 1
        self.tests += 1
        d = tempfile.mkdtemp(prefix='t%d-' % self.n, dir=self.dir)
        try:
            p = os.path.join(d, 'p.cs')
            with open(p, 'w') as f:
                f.write(src)
            exe, dll = os.path.join(d, 'p.exe'), os.path.join(d, 'p.dll')
            if self.kind == 'compile':
                return self.t.compile([p], exe, 'orva', self.main) is not None
            # The reference alone decides these two.
            if self.kind not in ('exit', 'reference') and self.t.compile([p], exe, 'orva', self.main):
                return False
            need_ref = self.kind in ('diff', 'exit', 'reference')
            if need_ref:
                if self.t.compile([p], dll, 'dotnet', self.main):
                    return False
                rrc, rout, rerr = self.t.run_dotnet(dll, [], 30)
                if self.kind == 'exit':
                    return rrc != 100 and rrc != 'timeout' and 'unexpected ' not in rout
                if self.kind == 'reference':
                    return rrc != 100
                if rrc != 100 or 'unexpected ' in rout:
                    return False
            rc, out, err = self.t.run_orva(exe, self.config, [], 60)
            if self.kind == 'diff':
                return rc == 100 and out != rout and 'unexpected ' not in out
            return run.classify(rc, out, err) == self.kind
        finally:
            shutil.rmtree(d, ignore_errors=True)


def blocks(lines):
    """(start, end) line ranges, inclusive: a statement line, or a header with its braced body
    and the else/catch/finally parts that follow it."""
    match = {}
    stack = []
    for i, l in enumerate(lines):
        s = l.strip()
        if s == '{':
            stack.append(i)
        elif s.startswith('}'):
            if stack:
                match[stack.pop()] = i
    out = []
    for i, l in enumerate(lines):
        s = l.strip()
        if not s or s in ('{', '}') or s.startswith('} while'):
            continue
        if s in ('else', 'finally', 'do', 'try') or s.startswith('catch') or s.startswith('case ') \
                or s.startswith('default:') or s.startswith('namespace') or s.startswith('using '):
            if s not in ('try', 'do'):
                continue
        if i + 1 < len(lines) and lines[i + 1].strip() == '{' and i + 1 in match:
            end = match[i + 1]
            # Continuations belong to the statement.
            while end + 1 < len(lines):
                n = lines[end + 1].strip()
                if (n in ('else', 'finally') or n.startswith('catch')) and end + 2 < len(lines) \
                        and lines[end + 2].strip() == '{' and end + 2 in match:
                    end = match[end + 2]
                elif n.startswith('} while'):
                    end += 1
                else:
                    break
            if lines[end].strip().startswith('} while') or lines[i].strip() == 'do':
                pass
            out.append((i, end))
        elif s.endswith(';') or s.endswith(': ;') or s.startswith('[') and s.endswith(']'):
            out.append((i, i))
    return out


def helpers(lines):
    """The line range of the generator's helpers, whose insides are never touched."""
    a = next((i for i, l in enumerate(lines) if '// helpers' in l), -1)
    b = next((i for i, l in enumerate(lines) if '// end of helpers' in l), -1)
    return a, b


def outside_helpers(lines, ranges):
    a, b = helpers(lines)
    return [r for r in ranges if r[1] < a or r[0] > b]


def drop(lines, rng):
    a, b = rng
    return lines[:a] + lines[b + 1:]


def try_candidates(judge, cands, jobs):
    """The first interesting candidate in order (several judged at once), or None."""
    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        for i in range(0, len(cands), jobs):
            chunk = cands[i:i + jobs]
            res = list(ex.map(lambda c: judge('\n'.join(c) + '\n'), chunk))
            for c, ok in zip(chunk, res):
                if ok:
                    return c
    return None


def pass_main_steps(judge, lines, jobs, cut_after=None):
    """Drops Main's steps (try/catch + H.P), the later ones first."""
    changed = False
    while True:
        try:
            m = next(i for i, l in enumerate(lines) if 'public static int Main()' in l)
        except StopIteration:
            return lines, changed
        steps = []
        i = m + 2
        while i < len(lines) and lines[i].strip() == 'try':
            j = i
            while not re.match(r'\s*H\.P\(', lines[j]):
                j += 1
            steps.append((i, j))
            i = j + 1
        cands = []
        if cut_after is not None and cut_after + 1 < len(steps):
            a = steps[cut_after + 1][0]
            b = steps[-1][1]
            cands.append(lines[:a] + lines[b + 1:])
            cut_after = None
        for st in reversed(steps):
            cands.append(drop(lines, st))
        c = try_candidates(judge, cands, jobs)
        if c is None:
            return lines, changed
        lines, changed = c, True


IDENT = re.compile(r'\b([A-Z][A-Za-z0-9]*)\b')


def unreferenced(lines):
    """The (start, end) of one block declaring a name used nowhere else, or None."""
    text = '\n'.join(lines)
    for a, b in blocks(lines):
        head = lines[a]
        m = re.search(r'\b(?:class|struct|interface)\s+(\w+)|\s(\w+)\s*\(|delegate\s+\S+\s+(\w+)', head)
        if not m or head.strip().startswith(('if', 'for', 'while', 'switch', 'catch', 'H.', 'return')):
            continue
        name = m.group(1) or m.group(2) or m.group(3)
        if name in ('Main', 'Prog', 'H', 'V', 'Ex', 'P', 'E0', 'Bits'):
            continue
        if len(re.findall(r'\b%s\b' % re.escape(name), text)) > 1:
            continue
        if a > 0 and lines[a - 1].strip().startswith('['):
            a -= 1
        return a, b
    return None


DECL = re.compile(r'\b(?:class|struct|interface)\s+(\w+)|delegate\s+\S+\s+(\w+)\s*\(|\s(\w+)(?:<\w+>)?\s*\(')


def unreachable(lines):
    """The line ranges of the types and of Prog's methods that Main cannot reach (names found
    from the lines outside them, transitively; cycles among unreachable ones go too)."""
    a0, b0 = helpers(lines)
    decls = []
    for a, b in blocks(lines):
        if a0 <= a <= b0:
            continue
        d = depth_of(lines, a)
        m = DECL.search(lines[a])
        if not m or d > 2:
            continue
        name = m.group(1) or m.group(2) or m.group(3)
        if name in ('Main', 'Prog', 'namespace'):
            continue
        decls.append((name, a, b, d))
    # Members of types other than Prog go with their type.
    prog = [i for i, l in enumerate(lines) if 'partial class Prog' in l and not (a0 <= i <= b0)]
    inside = lambda i: any(x < i for x in prog)
    decls = [x for x in decls if x[3] == 1 or inside(x[1])]
    covered = set()
    for _, a, b, _ in decls:
        covered.update(range(a, b + 1))
    reach = '\n'.join(l for i, l in enumerate(lines) if i not in covered)
    alive = set()
    grew = True
    while grew:
        grew = False
        for x in decls:
            if x[1] in alive:
                continue
            if re.search(r'\b%s\b' % re.escape(x[0]), reach):
                alive.add(x[1])
                reach += '\n' + '\n'.join(lines[x[1]:x[2] + 1])
                grew = True
    dead = [(a, b) for name, a, b, d in decls if a not in alive]
    # Outermost only, and an attribute line above goes too.
    dead = [r for r in dead if not any(o != r and o[0] <= r[0] and r[1] <= o[1] for o in dead)]
    return [(a - 1 if a > 0 and lines[a - 1].strip().startswith('[') else a, b) for a, b in dead]


def pass_unreferenced(judge, lines):
    """Drops the types and methods that Main cannot reach, all at once when that keeps the
    finding; then those whose name appears nowhere else, one at a time."""
    dead = unreachable(lines)
    if dead:
        c = [l for i, l in enumerate(lines) if not any(a <= i <= b for a, b in dead)]
        if judge('\n'.join(c) + '\n'):
            lines = c
        else:
            dead = []
    changed = True
    any_change = bool(dead)
    while changed:
        changed = False
        text = '\n'.join(lines)
        for a, b in blocks(lines):
            head = lines[a]
            m = re.search(r'\b(?:class|struct|interface)\s+(\w+)|\s(\w+)\s*\(|delegate\s+\S+\s+(\w+)', head)
            if not m or head.strip().startswith(('if', 'for', 'while', 'switch', 'catch', 'H.', 'return')):
                continue
            name = m.group(1) or m.group(2) or m.group(3)
            if name in ('Main', 'Prog', 'H', 'V', 'Ex', 'P', 'E0', 'Bits'):
                continue
            if len(re.findall(r'\b%s\b' % re.escape(name), text)) > 1:
                continue
            c = drop(lines, (a, b))
            # An attribute line above goes with it.
            if a > 0 and lines[a - 1].strip().startswith('['):
                c = drop(lines, (a - 1, b))
            if judge('\n'.join(c) + '\n'):
                lines, changed, any_change = c, True, True
                break
    return lines, any_change


def depth_of(lines, i):
    d = 0
    for l in lines[:i]:
        s = l.strip()
        if s == '{':
            d += 1
        elif s.startswith('}'):
            d -= 1
    return d


def pass_statements(judge, lines, jobs, max_depth=None):
    """One sweep from the bottom up, dropping each block or statement (at most max_depth braces
    deep) that can go; what lies above a dropped one keeps its line numbers."""
    changed = False
    limit = len(lines)
    while True:
        bl = [r for r in outside_helpers(lines, blocks(lines)) if r[0] < limit]
        if max_depth is not None:
            bl = [r for r in bl if depth_of(lines, r[0]) <= max_depth]
        bl.sort(key=lambda r: -r[0])
        if not bl:
            return lines, changed
        found = None
        with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
            for i in range(0, len(bl), jobs):
                chunk = bl[i:i + jobs]
                res = list(ex.map(lambda r: judge('\n'.join(drop(lines, r)) + '\n'), chunk))
                for r, ok in zip(chunk, res):
                    if ok:
                        found = r
                        break
                if found:
                    break
        if not found:
            return lines, changed
        lines, changed, limit = drop(lines, found), True, found[0]


def pass_unwrap(judge, lines, jobs):
    """if (...) { body } -> body; loops, try and else likewise."""
    changed = False
    while True:
        cands = []
        match, stack = {}, []
        for i, l in enumerate(lines):
            s = l.strip()
            if s == '{':
                stack.append(i)
            elif s.startswith('}') and stack:
                match[stack.pop()] = i
        for i, l in enumerate(lines):
            s = l.strip()
            if re.match(r'(if|for|while|try|else|finally|do)\b', s) and i + 1 in match \
                    and not lines[match[i + 1]].strip().startswith('} while') or s == 'do':
                if i + 1 not in match:
                    continue
                e = match[i + 1]
                if outside_helpers(lines, [(i, e)]):
                    cands.append(lines[:i] + lines[i + 2:e] + lines[e + 1:])
        c = try_candidates(judge, cands, jobs)
        if c is None:
            return lines, changed
        lines, changed = c, True


def pass_simplify(judge, lines, jobs, limit=40):
    """Literals to 0, small integer types to int, one at a time."""
    changed = False
    tried = 0
    for pat, rep in ((r'\b(sbyte|byte|short|ushort|uint|long|ulong)\b', 'int'),
                     (r'(?<![\w.])(-?\d+(?:\.\d+)?[fLU]*|\w+\.(?:MinValue|MaxValue))', '0')):
        i = helpers(lines)[1] + 1
        while i < len(lines) and tried < limit:
            ms = list(re.finditer(pat, lines[i]))
            cands = []
            for m in ms:
                if m.group(0) == rep:
                    continue
                l = lines[i][:m.start()] + rep + lines[i][m.end():]
                cands.append(lines[:i] + [l] + lines[i + 1:])
            if cands:
                tried += len(cands)
                c = try_candidates(judge, cands, jobs)
                if c is not None:
                    lines, changed = c, True
                    continue
            i += 1
    return lines, changed


def strip_helpers(lines):
    """Drops blank lines; nothing else here changes meaning."""
    return [l for l in lines if l.strip()]


def reduce(judge, src, jobs, cut_after=None, log=print, save=None, rounds=None, simplify=True):
    lines = strip_helpers(src.splitlines())
    if save:
        # The smallest program so far is always on disk: a long reduction can be stopped.
        inner = judge.__call__

        def judge_and_save(text):
            ok = inner(text)
            if ok:
                with open(save, 'w') as f:
                    f.write(text)
            return ok
        judge = Counting(judge_and_save, judge)
    if not judge('\n'.join(lines) + '\n'):
        raise SystemExit('the program does not show the finding')
    lines, _ = pass_main_steps(judge, lines, jobs, cut_after)
    log('after Main steps: %d lines (%d tests)' % (len(lines), judge.tests))
    lines, _ = pass_unreferenced(judge, lines)
    log('after unreferenced: %d lines (%d tests)' % (len(lines), judge.tests))
    # Types and methods first, then everything.
    lines, _ = pass_statements(judge, lines, jobs, max_depth=2)
    log('after members: %d lines (%d tests)' % (len(lines), judge.tests))
    passes = [('unreferenced', lambda l: pass_unreferenced(judge, l)),
              ('statements', lambda l: pass_statements(judge, l, jobs)),
              ('unwrap', lambda l: pass_unwrap(judge, l, jobs))]
    if simplify:
        passes.append(('simplify', lambda l: pass_simplify(judge, l, jobs)))
    n = 0
    while rounds is None or n < rounds:
        n += 1
        changed = False
        for name, f in passes:
            lines, c = f(lines)
            log('after %s: %d lines (%d tests)' % (name, len(lines), judge.tests))
            changed |= c
        if not changed:
            break
    return '\n'.join(lines) + '\n'


class Counting:
    """A judge wrapper that keeps the test count of the judge it wraps."""

    def __init__(self, f, judge):
        self.f = f
        self.judge = judge

    def __call__(self, text):
        return self.f(text)

    @property
    def tests(self):
        return self.judge.tests


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('program')
    ap.add_argument('--build', default=os.path.join(HERE, '..', '..', 'build', 'debug'))
    ap.add_argument('--emulator', default='qemu-i386')
    ap.add_argument('--kind', required=True, choices=run.KINDS)
    ap.add_argument('--config', help='the option set that shows it (default: the first)')
    ap.add_argument('--step', type=int, help='index of the first differing step of Main (drops the later ones)')
    ap.add_argument('-o', '--output')
    ap.add_argument('-j', type=int, default=4)
    a = ap.parse_args()
    src = open(a.program).read()
    m = re.search(r'namespace (\w+)', src)
    tools = run.Tools(a.build, a.emulator)
    work = tempfile.mkdtemp(prefix='jitfuzz-reduce-')
    try:
        judge = Judge(tools, a.kind, a.config, m.group(1) + '.Prog', work)
        out = reduce(judge, src, a.j, a.step, log=lambda s: print(s, file=sys.stderr, flush=True),
                     save=a.output)
    finally:
        tools.close()
        shutil.rmtree(work, ignore_errors=True)
    if a.output:
        with open(a.output, 'w') as f:
            f.write(out)
    else:
        sys.stdout.write(out)
    return 0


if __name__ == '__main__':
    sys.exit(main())
