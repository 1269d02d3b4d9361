#!/usr/bin/env python3
"""Compiles fixtures with `orva --aot` under the emulator and checks the images.

Usage: check_aot.py --orva ORVA [--emulator EMU] --reader AOT_READER --fixtures DIR CHECK [ARGS]

Every run works on copies in a new temporary directory (its working directory and TMPDIR), so
checks may run in parallel. Images are read with readelf, objdump and nm from the host and with
the i386 reader (dlopen and the format's own table readers).

CHECK is one of:
  shape      Shapes.exe with the defaults: progress and statistics lines, the ELF shape (no
             TEXTREL, only R_386_RELATIVE, no executable stack, one exported symbol), the record,
             the method table against nm, 16-aligned methods, a direct call to a before-field-init
             callee, a class reference before a method with a static constructor
  calls      "no-direct-calls" sends that call through the PLT
  full       "full": flags 10, unbox trampolines for the value type's methods only
  nocalls    an image whose code calls nothing: "plt", the PLT symbol and "plt_end" at one address
  invalid    every body invalid: a complete image without code
  options    the failure table, "help" (golden), "info", readonly values, gsharedvt
  tools      static, asmonly, a failing linker, a directory as output, a hostile file name
  threads    threads=3/4/64 on ten methods (slices in the trace); texts independent of threads
  profile    profile files: their order, a wrong version, one that cannot be opened
  multimodule PATH: a multi-module assembly is refused without an image
  compile    PATH: any program compiles with the defaults and with "full" into well-formed images
  corlib     IMAGE [full]: the core library's image built by the fixture step
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(cond, msg):
    if not cond:
        failures.append(msg)
        print('FAIL: ' + msg)
    return cond


def done():
    if failures:
        print('%d check(s) failed' % len(failures))
        sys.exit(1)
    print('ok')
    sys.exit(0)


class Ctx:
    def __init__(self, a):
        self.a = a
        self.dir = tempfile.mkdtemp(prefix='orva-aot-')
        self.env = dict(os.environ, TMPDIR=self.dir, LC_ALL='C')

    def copy(self, name, as_name=None):
        dst = os.path.join(self.dir, as_name or os.path.basename(name))
        shutil.copy(os.path.join(self.a.fixtures, name), dst)
        return dst

    def orva(self, *args, env=None):
        cmd = ([self.a.emulator] if self.a.emulator else []) + [self.a.orva] + list(args)
        p = subprocess.run(cmd, cwd=self.dir, env=dict(self.env, **(env or {})), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, universal_newlines=True, timeout=600)
        return p

    def aot(self, path, opts=None, pre=(), env=None):
        return self.orva(*pre, '--aot' + ('=' + opts if opts is not None else ''), path, env=env)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def tool(*cmd):
    return subprocess.run(list(cmd), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                          timeout=300).stdout


def nm_symbols(so):
    """name -> (address, type, size or None)"""
    syms = {}
    for line in tool('nm', '-S', '--defined-only', so).splitlines():
        parts = line.split()
        if len(parts) == 4:
            syms[parts[3]] = (int(parts[0], 16), parts[2], int(parts[1], 16))
        elif len(parts) == 3:
            syms[parts[2]] = (int(parts[0], 16), parts[1], None)
    return syms


def read_image(ctx, so):
    p = subprocess.run(([ctx.a.emulator] if ctx.a.emulator else []) + [ctx.a.reader, so], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, universal_newlines=True, timeout=300)
    check(p.returncode == 0, 'reader failed on %s: %s' % (so, p.stdout[-2000:]))
    info = {'method': {}, 'unbox': [], 'class': {}}
    for line in p.stdout.splitlines():
        w = line.split()
        if not w:
            continue
        if w[0] == 'method':
            info['method'][int(w[1])] = (int(w[2]), w[4], int(w[6]))
            info.setdefault('ex_flags', {})[int(w[1])] = int(w[7])
        elif w[0] == 'unbox':
            info['unbox'].append((int(w[1]), int(w[2]), int(w[4]), w[5:]))
        elif w[0] == 'class':
            info['class'][int(w[1])] = w[2:]
        elif w[0] in ('methods_head', 'trampolines'):
            info.setdefault(w[0], []).append(w[1:])
        elif w[0] == 'runtime_version':
            info[w[0]] = ' '.join(w[1:])
        elif len(w) == 2:
            info[w[0]] = int(w[1]) if re.match(r'^-?\d+$', w[1]) else w[1]
    return info


def elf_shape(so, exported):
    dyn = tool('readelf', '-d', so)
    check('TEXTREL' not in dyn, '%s: TEXTREL in the dynamic section' % so)
    relocs = re.findall(r'^\s*[0-9a-f]+\s+[0-9a-f]+\s+(R_386_\w+)', tool('readelf', '-r', so), re.M)
    check(set(relocs) <= {'R_386_RELATIVE'}, '%s: relocations other than R_386_RELATIVE: %s' % (so, set(relocs)))
    stack = re.search(r'GNU_STACK.*', tool('readelf', '-lW', so))
    check(stack and not stack.group(0).rstrip().endswith('E'), '%s: executable or missing GNU_STACK: %s' %
          (so, stack.group(0) if stack else None))
    names = set()
    for line in tool('nm', '-D', '--defined-only', so).splitlines():
        parts = line.split()
        if len(parts) == 3:
            names.add(parts[2])
    if exported is not None:
        check(names == set(exported), '%s: exported %s, expected %s' % (so, sorted(names)[:20], sorted(exported)))
    return names


def method_symbols(syms, info):
    """The method symbol of each method index with code."""
    by_addr = {}
    for name, (addr, typ, _) in syms.items():
        by_addr.setdefault(addr, []).append(name)
    res = {}
    for i, (target, _, _) in info['method'].items():
        if target != info['method_addresses']:
            res[i] = by_addr.get(target, [])
    return res


def disassembly(so, symbol_part):
    """Lines of the function whose symbol contains symbol_part."""
    out = tool('objdump', '-d', '--no-show-raw-insn', so)
    lines, inside = [], False
    for line in out.splitlines():
        m = re.match(r'^[0-9a-f]+ <(.*)>:$', line)
        if m:
            inside = symbol_part in m.group(1)
            continue
        if inside and line.strip():
            lines.append(line)
    return lines


def check_record(info, flags, syms):
    check(info.get('version') == 100, 'version %s' % info.get('version'))
    check(info.get('flags') == flags, 'flags %s, expected %s' % (info.get('flags'), flags))
    check(info['got_size'] == 4 * (info['plt_got_offset_base'] + info['plt_size']),
          'got_size %d != 4 * (%d + %d)' % (info['got_size'], info['plt_got_offset_base'], info['plt_size']))
    got = [v for k, v in syms.items() if re.match(r'^orva_aot_\w+_got$', k)]
    check(len(got) == 1 and got[0][2] == info['got_size'] and got[0][0] == info['got'],
          'GOT symbol %s against got_size %d' % (got, info['got_size']))
    check(info['methods_head'] == [['00'] * 16], 'code area head %s' % info['methods_head'])
    check(info['double_align'] == 4 and info['long_align'] == 4 and info['generic_tramp_num'] == 14,
          'alignments / trampoline kinds')
    check(info['nmethods'] == len(info['method']), 'nmethods %d, entries %d' % (info['nmethods'], len(info['method'])))
    ms = method_symbols(syms, info)
    for i, names in ms.items():
        check(names, 'method %d calls %d, which no symbol names' % (i, info['method'][i][0]))
        check(info['method'][i][0] % 16 == 0, 'method %d at %x is not 16-aligned' % (i, info['method'][i][0]))
    for i, (target, mi, _) in info['method'].items():
        if target == info['method_addresses']:
            check(mi == '-', 'method %d without code has a method-info record' % i)
        check(info['methods'] <= target < info['methods_end'] or target == info['method_addresses'],
              'method %d calls %x outside the code area' % (i, target))
    return ms


def run_ok(p, what):
    ok = check(p.returncode == 0, '%s: status %d\n--- stdout\n%s\n--- stderr\n%s' %
               (what, p.returncode, p.stdout[-3000:], p.stderr[-3000:]))
    return ok


def find_index(ms, part):
    return [i for i, names in ms.items() if any(part in n for n in names)]


def cmd_shape(ctx):
    exe = ctx.copy('Shapes.exe')
    p = ctx.aot(exe)
    if not run_ok(p, 'aot Shapes.exe'):
        return
    out = p.stdout
    for pat in [r'^Orva Ahead of Time compiler - compiling assembly .*Shapes\.exe$',
                r'^Code: \d+\(\d+%\) Info: \d+\(\d+%\) Ex Info: \d+\(\d+%\) Unwind Info: \d+\(\d+%\) '
                r'Class Info: \d+\(\d+%\) PLT: \d+\(\d+%\) GOT Info: \d+\(\d+%\) Offsets: \d+\(\d+%\) GOT: \d+$',
                r'^Compiled: \d+/\d+ \(\d+%\), No GOT slots: \d+ \(\d+%\), Direct calls: \d+ \(\d+%\)$',
                r'^Executing the native assembler: as --32 -o \S+\.o \S+$',
                r'^Executing the native linker: gcc -m32 -shared -nostdlib -Wl,-z,text -Wl,--no-undefined -o '
                r'.*Shapes\.exe\.so\.tmp \S+\.o$',
                r'^JIT time: \d+ ms, Generation time: \d+ ms, Assembly\+Link time: \d+ ms\.$']:
        check(re.search(pat, out, re.M), 'no line matching %r in\n%s' % (pat, out))
    so = exe + '.so'
    if not check(os.path.exists(so), 'no Shapes.exe.so'):
        return
    check(not [f for f in os.listdir(ctx.dir) if f.startswith('orva_aot_')], 'temporary files left: %s' %
          os.listdir(ctx.dir))
    elf_shape(so, ['orva_aot_file_info'])
    syms = nm_symbols(so)
    info = read_image(ctx, so)
    ms = check_record(info, 8, syms)
    check(info['unbox'] == [], 'unbox trampolines without "full": %s' % info['unbox'])
    check(len(info.get('trampolines', [])) == 4 and all(v[1] == '0' for v in info['trampolines']),
          'trampoline counts %s' % info.get('trampolines'))
    check(info['specific_trampolines'] == 0, 'trampoline pointers without "full"')
    # A method of a class with a static constructor starts with a class reference.
    seed = find_index(ms, 'WithCctor_Seed')
    twice = find_index(ms, 'Leaf_Twice')
    check(len(seed) == 1 and info['method'][seed[0]][1] != '00', 'WithCctor.Seed: %s' %
          [info['method'][i] for i in seed])
    check(len(twice) == 1 and info['method'][twice[0]][1] == '00', 'Leaf.Twice: %s' %
          [info['method'][i] for i in twice])
    # Exception clauses give Guarded an exception-info record; every compiled method has one.
    for i, (target, mi, ei) in info['method'].items():
        check((mi == '-') == (ei == 0), 'method %d: info %s, ex info %d' % (i, mi, ei))
    # A generic type definition's class info is five FF bytes.
    ff = [r for r, b in info['class'].items() if b == ['ff'] * 5]
    check(ff == [info['class_box']] if 'class_box' in info else len(ff) == 1, 'unencodable classes %s' % ff)
    # A direct call to the before-field-init callee without GOT slots; a callee whose class has a
    # static constructor is called through its PLT entry.
    main = disassembly(so, 'Prog_Main')
    check(any(re.search(r'call\s+[0-9a-f]+ <_Prog_Guarded_int>$', l) for l in main),
          'Main does not call Guarded directly:\n' + '\n'.join(main))
    check(any(re.search(r'call\s+[0-9a-f]+ <plt_WithCctor_Seed>$', l) for l in main),
          'Main does not call WithCctor.Seed through the PLT:\n' + '\n'.join(main))


def cmd_calls(ctx):
    exe = ctx.copy('Shapes.exe')
    p = ctx.aot(exe, 'no-direct-calls')
    if not run_ok(p, 'aot no-direct-calls'):
        return
    main = disassembly(exe + '.so', 'Prog_Main')
    calls = [l for l in main if re.search(r'\bcall\b', l)]
    check(any(re.search(r'<plt_Prog_Guarded_int>$', l) for l in calls) and
          not any(re.search(r'<_Prog_Guarded_int>$', l) for l in calls),
          'no-direct-calls still calls directly:\n' + '\n'.join(calls))
    check(re.search(r'Direct calls: 0 \(0%\)', p.stdout), 'direct calls counted: ' + p.stdout)
    # "soft-debug" under --debug: a debuggable image whose calls go through the PLT.
    p = ctx.aot(exe, 'soft-debug', pre=('--debug',))
    if run_ok(p, 'soft-debug'):
        check(read_image(ctx, exe + '.so')['flags'] == 12, 'soft-debug flags')
        calls = [l for l in disassembly(exe + '.so', 'Prog_Main') if re.search(r'\bcall\b', l)]
        check(any(re.search(r'<plt_Prog_Guarded_int>$', l) for l in calls) and
              not any(re.search(r'<_Prog_Guarded_int>$', l) for l in calls),
              'soft-debug calls directly:\n' + '\n'.join(calls))
    # Without symbols the PLT entries have no debug names.
    p = ctx.aot(exe, 'no-write-symbols')
    if run_ok(p, 'no-write-symbols'):
        syms = nm_symbols(exe + '.so')
        check('p_1' in syms and not [n for n in syms if n.startswith('plt_') and n != 'plt_end'], 'PLT symbols: %s' %
              sorted(n for n in syms if 'p' in n[:4]))


def cmd_full(ctx):
    exe = ctx.copy('Shapes.exe')
    p = ctx.aot(exe, 'full')
    if not run_ok(p, 'aot full'):
        return
    so = exe + '.so'
    elf_shape(so, ['orva_aot_file_info'])
    syms = nm_symbols(so)
    info = read_image(ctx, so)
    ms = check_record(info, 10, syms)
    pair = set(find_index(ms, '_Pair_Sum') + find_index(ms, '_Pair_GetHashCode'))
    got = {u[0] for u in info['unbox']}
    check(len(pair) == 2 and pair <= got, 'unbox trampolines for %s, Pair methods %s' % (sorted(got), sorted(pair)))
    others = set(find_index(ms, 'Prog_') + find_index(ms, 'Leaf_') + find_index(ms, 'WithCctor_'))
    check(others and not (others & got), 'unbox trampolines for reference-type methods: %s' % sorted(others & got))
    for index, ut, target, head in info['unbox']:
        check(head == ['83', '44', '24', '04', '08', 'e9'], 'unbox %d bytes %s' % (index, head))
        check(target == info['method'][index][0], 'unbox %d jumps to %x, method at %x' %
              (index, target, info['method'][index][0]))
    check(info['specific_trampolines'] == 0 and all(v[1:] == ['0', '0', '0'] for v in info['trampolines']),
          'trampoline tables outside the core library: %s' % info['trampolines'])


def cmd_nocalls(ctx):
    dll = ctx.copy('NoCalls.dll')
    p = ctx.aot(dll)
    if not run_ok(p, 'aot NoCalls.dll'):
        return
    syms = nm_symbols(dll + '.so')
    info = read_image(ctx, dll + '.so')
    check_record(info, 8, syms)
    plt_sym = syms.get('orva_aot_NoCalls_plt')
    check(plt_sym and info['plt'] == info['plt_end'] == plt_sym[0] == syms['plt'][0] == syms['plt_end'][0],
          'plt %s plt_end %s symbol %s' % (info['plt'], info['plt_end'], plt_sym))
    check(info['plt_size'] == 1, 'plt_size %d' % info['plt_size'])


def cmd_invalid(ctx):
    dll = ctx.copy('AllInvalid.dll')
    p = ctx.aot(dll, 'print-skipped')
    if not run_ok(p, 'aot AllInvalid.dll'):
        return
    check(re.search(r'^Skip \(JIT failure\): .*Underflow', p.stdout, re.M), 'no JIT failure line:\n' + p.stdout)
    syms = nm_symbols(dll + '.so')
    info = read_image(ctx, dll + '.so')
    check_record(info, 8, syms)
    check(info['methods_end'] == info['methods'] + 16, 'code area of %d bytes' %
          (info['methods_end'] - info['methods']))
    check(all(t == info['method_addresses'] for t, _, _ in info['method'].values()), 'a method has code')


def cmd_options(ctx):
    exe = ctx.copy('Shapes.exe')
    golden = open(ctx.a.help_golden).read()
    cases = [
        # options, extra driver arguments, status, stdout part, stderr part
        ('help', (), 0, golden, None),
        ('?x', (), 0, golden, None),
        ('info', (), 0, 'AOT target setup: ', None),
        ('bogus', (), 1, None, "AOT : Unknown argument 'bogus'.\n"),
        ('direct-pinvoke', (), 1, None, "The 'direct-pinvoke' AOT option also requires the 'static' AOT option.\n"),
        ('direct-icalls', (), 1, None, "The 'direct-icalls' AOT option also requires the 'static' AOT option.\n"),
        ('readonly-value=A.B.C=i8/42', (), 1, None, "AOT : unsupported type for readonly field 'i8/42'.\n"),
        ('readonly-value=A.B.C', (), 1, None, "AOT : invalid format for readonly field 'A.B.C', missing /.\n"),
        ('', ('-O=gsharedvt',), 1, None, '-O=gsharedvt not supported on this platform.\n'),
        ('soft-debug', (), 1, None, 'The soft-debug AOT option requires the --debug option.\n'),
        ('dwarfdebug', (), 1, None, 'The dwarf AOT option requires the --debug option.\n'),
        ('log-instances=%s' % os.path.join(ctx.dir, 'no', 'such', 'dir', 'x.log'), (), 1, None,
         'Unable to create logfile: '),
        ('asmonly,outfile=%s' % os.path.join(ctx.dir, 'no', 'such', 'dir', 'x.s'), (), 1, None,
         "Unable to open file '%s': No such file or directory\n" % os.path.join(ctx.dir, 'no', 'such', 'dir', 'x.s')),
    ]
    for opts, pre, status, out, err in cases:
        p = ctx.aot(exe, opts, pre=pre)
        what = '--aot=%s %s' % (opts, ' '.join(pre))
        check(p.returncode == status, '%s: status %d, expected %d\n%s%s' % (what, p.returncode, status,
                                                                              p.stdout[-500:], p.stderr[-500:]))
        if out is not None:
            check(out in p.stdout and (out != golden or p.stdout.endswith(golden)), '%s: stdout %r' %
                  (what, p.stdout[-800:]))
        if err is not None:
            check(err in p.stderr, '%s: stderr %r' % (what, p.stderr[-800:]))
        check(not os.path.exists(exe + '.so'), '%s: an image was written' % what)
    check(re.match(r'^AOT target setup: [^\n]+\.\n$', ctx.aot(exe, 'info').stdout.split('\n', 1)[1]),
          'info line')
    # The readonly value's constant is compiled into the method that reads the field.
    p = ctx.aot(exe, 'readonly-value=A.B.C=i4/42')
    if run_ok(p, 'readonly-value'):
        body = disassembly(exe + '.so', 'Prog_ReadC')
        check(any('$0x2a' in l for l in body), 'ReadC without the immediate 42:\n' + '\n'.join(body))
    # metadata-only compiles nothing; bind-to-runtime-version records the build; gc-maps gives
    # exception-info records with maps a 4-aligned start.
    p = ctx.aot(exe, 'metadata-only')
    if run_ok(p, 'metadata-only'):
        info = read_image(ctx, exe + '.so')
        check(all(t == info['method_addresses'] for t, _, _ in info['method'].values()), 'metadata-only has code')
        check(info['runtime_version'] == '-', 'runtime version without bind-to-runtime-version')
    p = ctx.aot(exe, 'bind-to-runtime-version')
    if run_ok(p, 'bind-to-runtime-version'):
        check(read_image(ctx, exe + '.so')['runtime_version'] != '-', 'no runtime version recorded')
    p = ctx.aot(exe, 'gc-maps')
    if run_ok(p, 'gc-maps'):
        info = read_image(ctx, exe + '.so')
        mapped = [i for i, f in info['ex_flags'].items() if f & 64]
        # The collector here does not move objects, so the JIT makes no maps; any record that has
        # one starts 4-aligned.
        check(all(info['method'][i][2] % 4 == 0 for i in mapped), 'GC-map records %s' %
              [(i, info['method'][i][2]) for i in mapped])
    # "stats": the GOT slots by patch type, with their GOT-info bytes.
    p = ctx.aot(exe, 'stats')
    if run_ok(p, 'stats'):
        m = re.search(r'^GOT slot distribution:\n((?:\t[a-z_]+: \d+ \(\d+\)\n)+)JIT time', p.stdout, re.M)
        check(m and '\timage: 1 (' in m.group(1) and '\tjit_tls_id: 1 (' in m.group(1), 'stats: ' + p.stdout)
    # The prefix rule: "fullx" is "full", "keep-temps" keeps the temporary files.
    p = ctx.aot(exe, 'fullx,keep-temps')
    if run_ok(p, 'fullx,keep-temps'):
        check('Retained input file.' in p.stdout, 'keep-temps: ' + p.stdout)
        check([f for f in os.listdir(ctx.dir) if f.startswith('orva_aot_')], 'keep-temps kept nothing')
        check(read_image(ctx, exe + '.so')['flags'] == 10, 'fullx is not full')


def cmd_tools(ctx):
    # static: Foo.dll.o and the module symbol.
    foo = ctx.copy('Foo.dll')
    p = ctx.aot(foo, 'static')
    if run_ok(p, 'static'):
        check("Linking symbol: 'orva_aot_module_Foo_info'." in p.stdout, 'static: ' + p.stdout)
        check(os.path.exists(foo + '.o') and not os.path.exists(foo + '.so'), 'static outputs: %s' %
              os.listdir(ctx.dir))
        syms = tool('nm', foo + '.o')
        check(re.search(r' D orva_aot_module_Foo_info$', syms, re.M), 'module symbol not global data:\n' + syms)
        check(re.search(r' d orva_aot_file_info$', syms, re.M), 'file info not local in static mode')
    # asmonly: Foo.dll.s, which the assembler accepts.
    p = ctx.aot(foo, 'asmonly')
    if run_ok(p, 'asmonly'):
        check(os.path.exists(foo + '.s'), 'asmonly: no Foo.dll.s')
        r = subprocess.run(['as', '--32', '-o', os.path.join(ctx.dir, 'check.o'), foo + '.s'],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        check(r.returncode == 0, 'as --32 refuses Foo.dll.s: ' + r.stdout[-1000:])
    # A linker that fails: status 1, temporaries kept, nothing renamed.
    bin_dir = os.path.join(ctx.dir, 'bin')
    os.mkdir(bin_dir)
    os.symlink(shutil.which('as'), os.path.join(bin_dir, 'x-as'))
    with open(os.path.join(bin_dir, 'x-gcc'), 'w') as f:
        f.write('#!/bin/sh\necho refusing >&2\nexit 3\n')
    os.chmod(os.path.join(bin_dir, 'x-gcc'), 0o755)
    bar = ctx.copy('NoCalls.dll', 'Bar.dll')
    temps_before = {f for f in os.listdir(ctx.dir) if f.startswith('orva_aot_')}
    p = ctx.aot(bar, 'tool-prefix=' + bin_dir + '/x-')
    check(p.returncode == 1, 'failing linker: status %d' % p.returncode)
    check('AOT of image %s failed.' % bar in p.stderr, 'failing linker: ' + p.stderr)
    check(re.search(r'^Executing the native linker: %s/x-gcc ' % re.escape(bin_dir), p.stdout, re.M),
          'linker line: ' + p.stdout)
    left = os.listdir(ctx.dir)
    check(not os.path.exists(bar + '.so') and not os.path.exists(bar + '.so.tmp'), 'failing linker renamed: %s' % left)
    kept = {f for f in left if f.startswith('orva_aot_')} - temps_before
    check(len(kept) == 2 and any(f.endswith('.o') for f in kept), 'temporaries not kept: %s' % sorted(kept))
    # An output name that is a directory: the rename fails, status 1, the system's words.
    out_dir = os.path.join(ctx.dir, 'outdir')
    os.mkdir(out_dir)
    p = ctx.aot(foo, 'outfile=' + out_dir)
    check(p.returncode == 1, 'rename onto a directory: status %d\n%s' % (p.returncode, p.stdout[-500:]))
    check(re.search(r"Unable to rename '.*outdir\.tmp' to '.*outdir': Is a directory", p.stderr),
          'rename message: ' + p.stderr)
    check(os.path.isdir(out_dir) and os.path.exists(out_dir + '.tmp'), 'rename failure lost the image')
    # A hostile file name is one argument: the image appears, no command runs.
    name = "a b'c;$(touch x).exe"
    hostile = ctx.copy('Shapes.exe', name)
    p = ctx.aot(hostile)
    if run_ok(p, 'hostile name'):
        check(os.path.exists(hostile + '.so'), 'no image for the hostile name: %s' % os.listdir(ctx.dir))
    check(not os.path.exists(os.path.join(ctx.dir, 'x')), 'the file name ran a command')


def cmd_threads(ctx):
    ten = ctx.copy('Ten.dll')
    trace = {'ORVA_LOG_LEVEL': 'debug', 'ORVA_LOG_MASK': 'aot'}
    for threads, slices in [(3, [3, 3, 3, 1]), (4, [2, 2, 2, 2, 2]), (64, [1] * 10)]:
        p = ctx.aot(ten, 'threads=%d' % threads, env=trace)
        if not run_ok(p, 'threads=%d' % threads):
            continue
        got = [int(n) for n in re.findall(r'AOT compile thread \d+: (\d+) methods', p.stdout + p.stderr)]
        check(got == slices, 'threads=%d: slices %s, expected %s' % (threads, got, slices))
    for fixture in ['Ten.dll', 'Shapes.exe']:
        path = ctx.copy(fixture)
        texts = []
        for threads in [0, 2, 3]:
            out = os.path.join(ctx.dir, '%s.%d.s' % (fixture, threads))
            p = ctx.aot(path, 'asmonly,outfile=%s,threads=%d' % (out, threads))
            if run_ok(p, '%s threads=%d' % (fixture, threads)):
                texts.append(open(out).read())
        check(len(texts) == 3 and texts[0] == texts[1] == texts[2], '%s: the text depends on the thread count' %
              fixture)


def cmd_profile(ctx):
    exe = ctx.copy('Shapes.exe')
    pdir = os.path.join(ctx.dir, 'home', '.orva', 'aot-profile-data')
    os.makedirs(pdir)
    with open(os.path.join(pdir, 'Shapes-0'), 'w') as f:
        f.write('#VER:2\nProg:Guarded\nProg:NoSuchMethod\nProg:Guarded\n')
    with open(os.path.join(pdir, 'Shapes-1'), 'w') as f:
        f.write('#VER:1\nProg:Main\n')
    os.symlink(os.path.join(ctx.dir, 'missing'), os.path.join(pdir, 'Shapes-2'))
    with open(os.path.join(pdir, 'Shapes-3'), 'w') as f:
        f.write('#VER:2\nProg:ReadC\n')
    p = ctx.aot(exe, env={'HOME': os.path.join(ctx.dir, 'home')})
    if not run_ok(p, 'profile'):
        return
    for n in (0, 1, 3):
        check("Using profile data file '%s/Shapes-%d'" % (pdir, n) in p.stdout, 'profile file %d not used' % n)
    check(p.stdout.count('Profile file has wrong version or invalid.') == 1, 'version line: ' + p.stdout)
    check('Shapes-2' in p.stderr, 'the unreadable profile file is not named: ' + p.stderr)
    syms = nm_symbols(exe + '.so')
    info = read_image(ctx, exe + '.so')
    ms = method_symbols(syms, info)
    order = [n for _, n in sorted((info['method'][i][0], names[0]) for i, names in ms.items() if names)]
    check(order[:2] == ['_Prog_Guarded_int', '_Prog_ReadC'], 'code order %s' % order[:4])


def cmd_multimodule(ctx, path):
    for f in (path, os.path.join(os.path.dirname(path), 'module-part.netmodule')):
        shutil.copy(f, ctx.dir)
    dll = os.path.join(ctx.dir, os.path.basename(path))
    p = ctx.aot(dll)
    check(p.returncode == 1, 'multi-module: status %d' % p.returncode)
    check('multi-module' in p.stderr and 'AOT of image' in p.stderr, 'multi-module: ' + p.stderr[-1000:])
    check(not os.path.exists(dll + '.so'), 'multi-module: an image was written')


def cmd_compile(ctx, path):
    """Any program: compiles with the defaults and with "full", each image of the right shape."""
    prog = ctx.copy(path)
    for opts, flags in ((None, 8), ('full', 10)):
        p = ctx.aot(prog, opts)
        if not run_ok(p, 'aot %s %s' % (opts, path)):
            continue
        elf_shape(prog + '.so', ['orva_aot_file_info'])
        check_record(read_image(ctx, prog + '.so'), flags, nm_symbols(prog + '.so'))
        os.unlink(prog + '.so')


def cmd_corlib(ctx, image, full):
    check(os.path.exists(image), 'no core library image %s' % image)
    names = elf_shape(image, None)
    if full:
        others = {n for n in names if n != 'orva_aot_file_info'}
        check(others and all(n.endswith('_p') or n + '_p' in names for n in others),
              'exported symbols of the full image: %s' % sorted(others)[:20])
        # Named trampolines of each group, each with its record.
        check({'nullified_class_init_trampoline', 'rgctx_fetch_trampoline_general', 'throw_exception',
               'rethrow_exception', 'throw_corlib_exception', 'delegate_invoke_impl_has_target',
               'monitor_enter_trampoline', 'monitor_exit_trampoline'} <= names,
              'named trampolines missing: %s' % sorted(names))
        check(len([n for n in names if n.startswith('rgctx_fetch_trampoline_') and not n.endswith('_p')]) >= 257,
              'rgctx lazy-fetch trampolines: %s' % sorted(n for n in names if 'rgctx' in n)[:10])
        check(len([n for n in names if n.startswith('generic_trampoline_') and not n.endswith('_p')]) == 13,
              'generic trampolines: %s' % sorted(n for n in names if n.startswith('generic_'))[:20])
    else:
        check(names == {'orva_aot_file_info'}, 'exported symbols: %s' % sorted(names)[:20])
    info = read_image(ctx, image)
    syms = nm_symbols(image)
    check_record(info, 10 if full else 8, syms)
    if full:
        sizes = {int(t[0]): (int(t[1]), int(t[3])) for t in info['trampolines']}
        check(sizes[0] == (1024, 17) and sizes[1] == (1024, 15) and sizes[2][0] == 128,
              'trampoline tables %s' % sizes)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--orva', required=True)
    ap.add_argument('--emulator', default='')
    ap.add_argument('--reader', required=True)
    ap.add_argument('--fixtures', required=True)
    ap.add_argument('--help-golden', default='')
    ap.add_argument('check')
    ap.add_argument('args', nargs='*')
    a = ap.parse_args()
    a.orva, a.reader, a.fixtures = (os.path.abspath(x) for x in (a.orva, a.reader, a.fixtures))
    ctx = Ctx(a)
    try:
        if a.check == 'corlib':
            cmd_corlib(ctx, a.args[0], len(a.args) > 1 and a.args[1] == 'full')
        elif a.check == 'compile':
            cmd_compile(ctx, a.args[0])
        elif a.check == 'multimodule':
            cmd_multimodule(ctx, a.args[0])
        else:
            globals()['cmd_' + a.check](ctx)
    finally:
        ctx.cleanup()
    done()


if __name__ == '__main__':
    main()
