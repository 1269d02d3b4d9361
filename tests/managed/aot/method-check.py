#!/usr/bin/env python3
"""Method collection and per-method compilation seen through `orva --aot`: which methods are
compiled or skipped, and how callbacks are refused. Each case runs in a directory of its own.

    method-check.py --orva ORVA [--emulator QEMU] --fixtures DIR [--ilforms ILForms.exe] CASE
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


class Run:
    def __init__(self, a):
        self.a = a
        self.dir = tempfile.mkdtemp(prefix='orva-aot-method-')
        self.env = dict(os.environ, TMPDIR=self.dir, LC_ALL='C')
        self.failures = []

    def aot(self, fixture, opts, pre=()):
        path = os.path.join(self.dir, os.path.basename(fixture))
        shutil.copy(os.path.join(self.a.fixtures, fixture), path)
        cmd = ([self.a.emulator] if self.a.emulator else []) + [self.a.orva] + list(pre) + ['--aot=' + opts, path]
        p = subprocess.run(cmd, cwd=self.dir, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True, timeout=600)
        return p, path + '.so'

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)


def symbols(so, dynamic=False):
    args = ['nm', '--defined-only'] + (['-D'] if dynamic else []) + [so]
    out = subprocess.run(args, stdout=subprocess.PIPE, universal_newlines=True, check=True).stdout
    return {line.split()[-1] for line in out.splitlines() if len(line.split()) >= 3}


def case_skips(r):
    # (options, symbol, present): abstract, P/Invoke and internal calls never have code of their own;
    # with "full" the P/Invoke's wrapper is compiled.
    table = [
        ('print-skipped', '_Shape_Area', False),
        ('print-skipped', '_Shapes_Abs_int', False),
        ('print-skipped', '_wrapper_managed_to_native_Shapes_Abs_int', False),
        ('print-skipped', '_Shapes_Icall_int', False),
        ('print-skipped', '_wrapper_managed_to_native_Shapes_Icall_int', False),
        ('print-skipped', '_Shapes_Closed', True),
        ('full,print-skipped', '_Shape_Area', False),
        ('full,print-skipped', '_Shapes_Abs_int', False),
        ('full,print-skipped', '_wrapper_managed_to_native_Shapes_Abs_int', True),
        ('full,print-skipped', '_Shapes_Icall_int', False),
        ('full,print-skipped', '_wrapper_managed_to_native_Shapes_Icall_int', True),
    ]
    seen = {}
    for opts, sym, present in table:
        if opts not in seen:
            p, so = r.aot('collect-shapes.exe', opts)
            r.check(p.returncode == 0, '%s: exit %d: %s' % (opts, p.returncode, p.stderr))
            if p.returncode != 0:
                return
            seen[opts] = (p.stdout, symbols(so))
        out, syms = seen[opts]
        r.check((sym in syms) == present, '%s: symbol %s %s' % (opts, sym, 'missing' if present else 'present'))
    for opts, (out, _) in seen.items():
        # Methods of generic definitions are JIT failures; nothing of the skipped kinds is attempted.
        r.check('Skip (JIT failure): Box`1:Get ()\n' in out, '%s: no JIT-failure line in %r' % (opts, out))
        r.check('Area' not in out and 'Abs' not in out and 'Icall' not in out,
                '%s: a never-compiled method was attempted: %r' % (opts, out))


def case_callbacks(r):
    # (fixture, options, exit status, words on standard error, image written)
    table = [
        ('collect-nonstatic.dll', 'full', 1,
         "AOT restriction: Method 'Holder:Callback (int)' must be static since it is decorated with "
         "[OrvaPInvokeCallback]. See ", False),
        ('collect-badexport.dll', 'full', 1, "Exports:Callback (int)", False),
        # Without "full" no native-to-managed wrapper is collected, so nothing is checked.
        ('collect-nonstatic.dll', '', 0, '', True),
    ]
    for fixture, opts, status, words, image in table:
        p, so = r.aot(fixture, opts)
        what = '%s --aot=%s' % (fixture, opts)
        r.check(p.returncode == status, '%s: exit %d, expected %d: %s' % (what, p.returncode, status, p.stderr))
        r.check(words in p.stderr, '%s: %r not in %r' % (what, words, p.stderr))
        r.check(os.path.exists(so) == image, '%s: image %s' % (what, 'missing' if image else 'written'))
        r.check('injected' not in p.stdout, '%s: injected text' % what)

    # A valid export name is the wrapper's exported symbol.
    p, so = r.aot('collect-shapes.exe', 'full')
    r.check(p.returncode == 0, 'collect-shapes full: exit %d: %s' % (p.returncode, p.stderr))
    if p.returncode == 0:
        r.check('shapes_callback' in symbols(so, dynamic=True), 'shapes_callback not exported')


def case_debug(r):
    # "soft-debug" under --debug: every call leaves through the PLT, where the debugger can reach it.
    p, so = r.aot('collect-shapes.exe', 'soft-debug', pre=('--debug',))
    r.check(p.returncode == 0, 'soft-debug: exit %d: %s' % (p.returncode, p.stderr))
    r.check('Direct calls: 0 (0%)' in p.stdout, 'soft-debug: direct calls in %r' % p.stdout)
    p, so = r.aot('collect-shapes.exe', '')
    r.check(p.returncode == 0 and 'Direct calls: 0 (0%)' not in p.stdout, 'defaults: no direct call in %r' % p.stdout)


def case_disabled(r):
    # A method that ends in jmp is left to the JIT; the rest of the program still compiles.
    p, so = r.aot(r.a.ilforms, 'print-skipped')
    r.check(p.returncode == 0, 'ILForms: exit %d: %s' % (p.returncode, p.stderr))
    r.check('Skip (disabled): ILForms:Forward (int,int,int)\n' in p.stdout, 'ILForms: %r' % p.stdout)
    r.check(os.path.exists(so), 'ILForms: no image')


CASES = {'skips': case_skips, 'callbacks': case_callbacks, 'debug': case_debug, 'disabled': case_disabled}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--orva', required=True)
    ap.add_argument('--emulator', default='')
    ap.add_argument('--fixtures', required=True)
    ap.add_argument('--ilforms', default='')
    ap.add_argument('case', choices=sorted(CASES))
    a = ap.parse_args()
    r = Run(a)
    try:
        CASES[a.case](r)
    finally:
        shutil.rmtree(r.dir, ignore_errors=True)
    for f in r.failures:
        print('FAIL: ' + f)
    return 1 if r.failures else 0


if __name__ == '__main__':
    sys.exit(main())
