#!/usr/bin/env python3
"""Differential runs of generated programs: `orva` under several option sets against `dotnet`.

    run.py --build build/debug (--seeds A-B | --time SECONDS) [-j N] [--batch K] [--out DIR]

Each batch of K programs (gen.py, one seed each) is compiled twice into one assembly with a
driver that runs the programs named on its command line (all by default): against our core
library for `orva`, against the SDK's reference assemblies for `dotnet`. The batch runs on
`dotnet` once and on `orva` once per option set of CONFIGS; every output and exit code must be
identical. A program whose output differs, or during which `orva` crashes, asserts, hangs or
throws InvalidProgramException, is a finding; the rest of the batch is run again without it.
A program that does not return 100 on the reference, or does not compile, is a finding of the
generator. Findings go to DIR/findings.jsonl with the program's source beside it, and a summary
table ends the run. Exit code 0 when nothing was found, 1 otherwise.
"""
import argparse
import concurrent.futures
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen  # noqa: E402

CONFIGS = [
    ('default', [], {}),
    ('O=-all', ['-O=-all'], {}),
    ('O=all', ['-O=all'], {}),
    ('inline0', [], {'ORVA_INLINELIMIT': '0'}),
]
NOWARN = '-nowarn:0162,0164,0168,0183,0184,0219,0252,0253,0458,0649,0652,0665,0675,1717,1718,8073,0078'
KINDS = ['diff', 'crash', 'assert', 'timeout', 'invalid-program', 'exit', 'compile', 'reference']


class Tools:
    """Where the compiler, the reference assemblies and the runtime are."""

    def __init__(self, build, emulator='qemu-i386', orva=None, corlib=None, shared=True):
        self.orva = orva or os.path.join(build, 'bin', 'orva')
        self.corlib = corlib or os.path.join(build, 'lib', 'orva', '2.0', 'mscorlib.dll')
        self.emulator = [emulator] if emulator else []
        self.dotnet = shutil.which('dotnet')
        if not self.dotnet:
            sys.exit('dotnet not found on PATH')
        root = os.path.dirname(os.path.realpath(self.dotnet))
        cscs = sorted(glob.glob(os.path.join(root, 'sdk', '*', 'Roslyn', 'bincore', 'csc.dll')),
                      key=natural, reverse=True)
        refdirs = sorted(glob.glob(os.path.join(root, 'packs', 'Microsoft.NETCore.App.Ref', '*', 'ref', 'net*')),
                         key=natural, reverse=True)
        if not cscs or not refdirs:
            sys.exit('the SDK has no csc.dll or no reference assemblies')
        self.csc = cscs[0]
        self.refs = sorted(glob.glob(os.path.join(refdirs[0], '*.dll')))
        self.tfm = os.path.basename(refdirs[0])
        for f in (self.orva, self.corlib):
            if not os.path.exists(f):
                sys.exit('%s not found (build the orva and corlib targets)' % f)
        # One compiler server per run, under a name of its own: starting csc costs seconds.
        self.pipe = 'jitfuzz%d' % os.getpid() if shared else None

    def env(self, extra=None):
        e = dict(os.environ)
        e.update({'LC_ALL': 'C', 'DOTNET_CLI_TELEMETRY_OPTOUT': '1', 'DOTNET_NOLOGO': '1'})
        e.pop('ORVA_INLINELIMIT', None)
        e.update(extra or {})
        return e

    def compile(self, srcs, out, side, main):
        """Compiles srcs into out for 'orva' or 'dotnet'; returns the compiler's errors or None."""
        cmd = [self.dotnet, self.csc, '-nologo', '-noconfig', '-nostdlib+', '-unsafe+', '-deterministic+',
               NOWARN, '-target:exe', '-main:' + main, '-out:' + out]
        if self.pipe:
            cmd.append('-shared:' + self.pipe)
        if side == 'orva':
            cmd += ['-runtimemetadataversion:v2.0.50727', '-r:' + self.corlib]
        else:
            cmd += ['-r:' + r for r in self.refs]
        cmd += srcs
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env())
        if p.returncode != 0:
            return '\n'.join(l for l in p.stdout.decode(errors='replace').splitlines() if 'error' in l)[:4000]
        if side == 'dotnet':
            ver = re.sub(r'^net', '', self.tfm)
            with open(re.sub(r'\.dll$', '.runtimeconfig.json', out), 'w') as f:
                f.write('{ "runtimeOptions": { "tfm": "%s", "rollForward": "LatestMajor",\n'
                        '    "framework": { "name": "Microsoft.NETCore.App", "version": "%s.0" } } }\n'
                        % (self.tfm, ver))
        return None

    def run(self, cmd, env, timeout):
        """(exit code or 'timeout', stdout, stderr) of one process group, killed on timeout."""
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                             start_new_session=True, stdin=subprocess.DEVNULL)
        try:
            out, err = p.communicate(timeout=timeout)
            rc = p.returncode
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, err = p.communicate()
            rc = 'timeout'
        return rc, out.decode(errors='replace'), err.decode(errors='replace')

    def run_orva(self, exe, config, args, timeout):
        name, opts, env = config
        return self.run(self.emulator + [self.orva] + opts + [exe] + args, self.env(env), timeout)

    def run_dotnet(self, dll, args, timeout):
        return self.run([self.dotnet, dll] + args, self.env(), timeout)

    def close(self):
        """Stops the compiler server this run started (found by its private pipe name)."""
        if not self.pipe:
            return
        for d in os.listdir('/proc'):
            if not d.isdigit():
                continue
            try:
                with open('/proc/%s/cmdline' % d, 'rb') as f:
                    cl = f.read().decode(errors='replace')
            except OSError:
                continue
            if 'VBCSCompiler' in cl and self.pipe in cl:
                try:
                    os.kill(int(d), signal.SIGTERM)
                except OSError:
                    pass


def natural(s):
    return [int(t) if t.isdigit() else t for t in re.split(r'(\d+)', s)]


def driver_source(seeds):
    lines = ['static class JitFuzzDriver', '{', '    static bool On(string[] a, string s)', '    {',
             '        if (a.Length == 0) return true;',
             '        for (int i = 0; i < a.Length; i++) if (a[i] == s) return true;',
             '        return false;', '    }', '    static int Main(string[] a)', '    {']
    for s in seeds:
        lines.append('        if (On(a, "%d")) { System.Console.WriteLine("== %d"); '
                     'System.Console.WriteLine("exit " + JF%d.Prog.Main().ToString()); }' % (s, s, s))
    lines += ['        return 100;', '    }', '}']
    return '\n'.join(lines) + '\n'


def sections(text):
    """seed -> its lines (header excluded), in order of appearance."""
    out, cur = {}, None
    for line in text.splitlines():
        m = re.match(r'^== (\d+)$', line)
        if m:
            cur = int(m.group(1))
            out[cur] = []
        elif cur is not None:
            out[cur].append(line)
    return out


def classify(rc, out, err):
    text = out + err
    if rc == 'timeout':
        return 'timeout'
    if 'InvalidProgramException' in text:
        return 'invalid-program'
    if re.search(r'assert|Assertion', err):
        return 'assert'
    if rc != 100:
        return 'crash'
    return 'diff'


def first_difference(want, got):
    for i in range(max(len(want), len(got))):
        a = want[i] if i < len(want) else '<end>'
        b = got[i] if i < len(got) else '<end>'
        if a != b:
            return i, a, b
    return None


class Batch:
    def __init__(self, tools, seeds, workdir, plant=False, timeout=None, small=False):
        self.t = tools
        self.small = small
        self.seeds = seeds
        self.dir = workdir
        self.plant = plant
        self.timeout = timeout or (30 + 10 * len(seeds))
        self.findings = []

    def finding(self, seed, kind, settings, detail):
        src = os.path.join(self.dir, 's%d.cs' % seed)
        self.findings.append({'seed': seed, 'kind': kind, 'settings': settings, 'detail': detail,
                              'source': src})

    def go(self):
        os.makedirs(self.dir, exist_ok=True)
        srcs = []
        for s in self.seeds:
            p = os.path.join(self.dir, 's%d.cs' % s)
            with open(p, 'w') as f:
                f.write(gen.Gen(s, plant=self.plant, small=self.small).program())
            srcs.append(p)
        drv = os.path.join(self.dir, 'driver.cs')
        with open(drv, 'w') as f:
            f.write(driver_source(self.seeds))
        exe, dll = os.path.join(self.dir, 'b.exe'), os.path.join(self.dir, 'b.dll')
        for side, out in (('orva', exe), ('dotnet', dll)):
            err = self.t.compile(srcs + [drv], out, side, 'JitFuzzDriver')
            if err:
                # A generator fault: find the programs that do not compile and drop them.
                bad = set(int(m) for m in re.findall(r's(\d+)\.cs\(', err))
                for s in sorted(bad):
                    self.finding(s, 'compile', [side], err.splitlines()[0][:300])
                if not bad:
                    for s in self.seeds:
                        self.finding(s, 'compile', [side], err.splitlines()[0][:300] if err else '')
                    return self.findings
                self.seeds = [s for s in self.seeds if s not in bad]
                return Batch(self.t, self.seeds, self.dir, self.plant).go_compiled_retry(self.findings)
        return self.check(exe, dll)

    def go_compiled_retry(self, earlier):
        self.findings = earlier
        if not self.seeds:
            return self.findings
        with open(os.path.join(self.dir, 'driver.cs'), 'w') as f:
            f.write(driver_source(self.seeds))
        srcs = [os.path.join(self.dir, 's%d.cs' % s) for s in self.seeds] + [os.path.join(self.dir, 'driver.cs')]
        exe, dll = os.path.join(self.dir, 'b.exe'), os.path.join(self.dir, 'b.dll')
        for side, out in (('orva', exe), ('dotnet', dll)):
            err = self.t.compile(srcs, out, side, 'JitFuzzDriver')
            if err:
                for s in self.seeds:
                    self.finding(s, 'compile', [side], err.splitlines()[0][:300])
                return self.findings
        return self.check(exe, dll)

    def check(self, exe, dll):
        rc, out, err = self.t.run_dotnet(dll, [], max(20, 3 * len(self.seeds)))
        ref = sections(out)
        good = []
        for s in self.seeds:
            lines = ref.get(s)
            if rc == 'timeout' or rc != 100 or lines is None or not lines or not lines[-1].startswith('exit '):
                self.finding(s, 'reference', ['dotnet'], 'rc %s: %s' % (rc, (err or out)[-300:]))
            elif lines[-1] != 'exit 100':
                self.finding(s, 'exit', ['dotnet'], lines[-1])
            else:
                good.append(s)
        per_seed = {}
        for cfg in CONFIGS:
            todo = list(good)
            while todo:
                rc, out, err = self.t.run_orva(exe, cfg, [str(s) for s in todo], self.timeout)
                got = sections(out)
                culprit = None
                for s in todo:
                    if got.get(s) != ref[s]:
                        culprit = s
                        break
                if culprit is None and rc == 100:
                    break
                if culprit is None:
                    # All output right, yet the process failed afterwards: blame the last one.
                    culprit = todo[-1]
                kind = classify(rc, out, err)
                if kind == 'diff' and got.get(culprit) is None:
                    kind = 'crash'
                d = first_difference(ref[culprit], got.get(culprit, []))
                detail = {'rc': rc, 'stderr': err[-600:]}
                if d:
                    detail.update({'line': d[0], 'expected': d[1], 'got': d[2]})
                per_seed.setdefault(culprit, []).append((cfg[0], kind, detail))
                todo = todo[todo.index(culprit) + 1:]
        for s, fails in sorted(per_seed.items()):
            kinds = [k for _, k, _ in fails]
            kind = max(set(kinds), key=lambda k: (KINDS.index(k) if k != 'diff' else -1, kinds.count(k)))
            self.finding(s, kind, [c for c, _, _ in fails], {c: d for c, _, d in fails})
        return self.findings


def parse_seeds(text):
    """'1-40,45,50-60' -> the seeds in order."""
    out = []
    for part in text.split(','):
        a, _, b = part.partition('-')
        out += range(int(a), int(b or a) + 1)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--build', default=os.path.join(HERE, '..', '..', 'build', 'debug'))
    ap.add_argument('--orva')
    ap.add_argument('--corlib')
    ap.add_argument('--emulator', default='qemu-i386')
    ap.add_argument('--seeds', help='A-B[,C-D...]: the programs of these seeds')
    ap.add_argument('--time', type=float, help='seconds: programs from --start on until the time is up')
    ap.add_argument('--start', type=int, default=1)
    ap.add_argument('-j', type=int, default=2)
    # Each batch pays two compiler calls and four start-ups of the emulated runtime; at 64 programs
    # these are a small share of its time (2.0 programs/s against 1.2 at 8, on two busy cores).
    ap.add_argument('--batch', type=int, default=64)
    ap.add_argument('--out', help='where findings and their programs go (default: a new temporary folder)')
    ap.add_argument('--keep', action='store_true', help='keep the work folders of batches without findings')
    ap.add_argument('--plant', action='store_true', help='programs with a wrong expected checksum (self-test)')
    ap.add_argument('--no-shared', action='store_true', help='no compiler server')
    a = ap.parse_args()
    if not a.seeds and not a.time:
        ap.error('give --seeds or --time')
    tools = Tools(a.build, a.emulator, a.orva, a.corlib, shared=not a.no_shared)
    out = a.out or tempfile.mkdtemp(prefix='jitfuzz-')
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix='work-', dir=out)
    start = time.time()
    deadline = start + a.time if a.time else None
    seeds = parse_seeds(a.seeds) if a.seeds else None
    next_seed = [seeds[0] if seeds else a.start]

    def batches():
        if seeds:
            for i in range(0, len(seeds), a.batch):
                yield seeds[i:i + a.batch]
        else:
            while time.time() < deadline:
                b = list(range(next_seed[0], next_seed[0] + a.batch))
                next_seed[0] += a.batch
                yield b

    findings, done = [], 0
    fl = open(os.path.join(out, 'findings.jsonl'), 'a')
    try:
        with concurrent.futures.ThreadPoolExecutor(a.j) as ex:
            pending = set()
            it = batches()
            while True:
                while len(pending) < a.j:
                    b = next(it, None)
                    if b is None:
                        break
                    d = os.path.join(work, 'b%d' % b[0])
                    fut = ex.submit(Batch(tools, b, d, a.plant).go)
                    fut.batch, fut.dir = b, d
                    pending.add(fut)
                if not pending:
                    break
                fin, pending = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
                for f in fin:
                    fs = f.result()
                    done += len(f.batch)
                    for x in fs:
                        keep = os.path.join(out, 'seed%d.cs' % x['seed'])
                        if os.path.exists(x['source']):
                            shutil.copy(x['source'], keep)
                        x['source'] = keep
                        findings.append(x)
                        fl.write(json.dumps(x) + '\n')
                        fl.flush()
                        print('finding: seed %d %s [%s] %s' % (x['seed'], x['kind'], ','.join(x['settings']),
                                                              short(x['detail'])), flush=True)
                    if not a.keep:
                        shutil.rmtree(f.dir, ignore_errors=True)
    finally:
        fl.close()
        tools.close()
    elapsed = time.time() - start
    summary(done, findings, elapsed, out)
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)
        if not a.out and not findings:
            shutil.rmtree(out, ignore_errors=True)
    return 1 if findings else 0


def short(detail):
    if isinstance(detail, dict):
        for c, d in detail.items():
            if isinstance(d, dict) and 'expected' in d:
                return '%s: line %d: expected %r, got %r' % (c, d['line'], d['expected'], d['got'])
            if isinstance(d, dict):
                return '%s: rc %s %s' % (c, d.get('rc'), d.get('stderr', '')[-160:].replace('\n', ' | '))
    return str(detail)[:300]


def summary(done, findings, elapsed, out):
    print()
    print('%-30s %8s' % ('programs', done))
    by = {}
    for x in findings:
        by.setdefault(x['kind'], set()).add(x['seed'])
    for k in KINDS:
        print('%-30s %8d' % ('findings: ' + k, len(by.get(k, ()))))
    settings = {}
    for x in findings:
        for c in x['settings']:
            settings[c] = settings.get(c, 0) + 1
    for c in sorted(settings):
        print('%-30s %8d' % ('  under ' + c, settings[c]))
    print('%-30s %8.1f' % ('seconds', elapsed))
    print('%-30s %8.2f' % ('programs per second', done / elapsed if elapsed else 0))
    print('%d passed, %d failed' % (done - len(set(x['seed'] for x in findings)), len(set(x['seed'] for x in findings))))
    if findings:
        print('findings in %s' % out)


if __name__ == '__main__':
    sys.exit(main())
