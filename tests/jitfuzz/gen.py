#!/usr/bin/env python3
"""Random C# programs for differential testing of the JIT (`orva` against `dotnet`).

    gen.py SEED [--ns NAME] [--plant] [--small] > prog.cs

One seed gives one program, byte for byte, on every machine (only `random.Random(seed)` is
used, never the hash order of sets or dicts). The program lives in the namespace `JF<seed>`
(or --ns) so that several programs can share one assembly; its entry is `Prog.Main()`, which
prints a running checksum of every value the program computes after each step and returns 100.
--plant adds a deliberately wrong expected checksum at the end: such a program returns 1, which
the runner reports as a finding (its own test uses that); --small makes fewer methods and steps.

Rules: results that the CLI leaves open, or where this runtime deliberately differs, are never
produced or are folded so that both runtimes agree. Each rule names its reason.

 R1  Floating-point to integer conversions without `checked` are emitted only behind a guard
     that keeps the truncated value inside the target's range (NaN fails the guard): an
     out-of-range or NaN conversion has no defined result. `checked` conversions are emitted
     unguarded: they throw OverflowException on both runtimes.
 R2  NaN is folded into the checksum as one canonical value: the sign and payload of a NaN
     produced by arithmetic are not defined.
 R3  OverflowException and a plain ArithmeticException fold to the same code: a 64-bit (and
     32-bit) `MinValue / -1` or `MinValue % -1` throws ArithmeticException here and
     OverflowException on the reference. DivideByZeroException keeps its own code.
 R4  `stackalloc` sizes are at least 1 (a 0-byte block has an unspecified address), and every
     pointer access is reduced modulo the block's element count: reads and writes outside a
     block are undefined. `stackalloc` appears only at a method's top level, never in a loop.
 R5  Static fields with initialisers live only in classes with an explicit static constructor:
     otherwise the class is beforefieldinit and the moment its initialiser runs (and folds into
     the checksum) is left to the runtime.
 R6  No floating-point value is formatted as text, and no Math function is called: the shortest
     round-trip formatting and the last bit of transcendental functions are not specified.
 R7  Single-precision arithmetic is always written with an explicit (float) cast of the result:
     the CLI may keep float intermediates at a higher precision until they are stored.
 R8  Exceptions are classified by type, never by message (messages are the library's own).
 R9  Exceptions escaping a filter are not produced on purpose: a filter reads locals and the
     caught exception only (a throwing filter is defined, but its side effects would run in the
     first pass, in an order the program cannot observe deterministically through the checksum).
 R10 A store into a field of a class reference (`o.f = e`, `o.f op= e`) takes a value computed
     in a statement of its own: when `o` is null and `e` reads a field of `o` or the store is a
     compound one, the CLI raises NullReferenceException at that read before `e` runs, while the
     reference lets the store's own null check stand for the read's and raises `e`'s exception
     (DivideByZeroException, OverflowException, IndexOutOfRangeException) first.
"""
import random
import re
import sys

INTS = ['sbyte', 'byte', 'short', 'ushort', 'int', 'uint', 'long', 'ulong', 'char']
FLOATS = ['float', 'double']
PRIMS = INTS + ['bool'] + FLOATS
WIDE = {'sbyte': 'int', 'byte': 'int', 'short': 'int', 'ushort': 'int', 'char': 'int',
        'int': 'int', 'uint': 'uint', 'long': 'long', 'ulong': 'ulong'}
RANGE = {'sbyte': (-128, 127), 'byte': (0, 255), 'short': (-32768, 32767), 'ushort': (0, 65535),
         'char': (0, 65535), 'int': (-2**31, 2**31 - 1), 'uint': (0, 2**32 - 1),
         'long': (-2**63, 2**63 - 1), 'ulong': (0, 2**64 - 1)}
SUFFIX = {'int': '', 'uint': 'u', 'long': 'L', 'ulong': 'UL'}
# Exception codes of H.Ex (R3, R8).
RUNTIME_EXC = ['NullReferenceException', 'IndexOutOfRangeException', 'DivideByZeroException',
               'OverflowException', 'InvalidCastException', 'ArithmeticException']


VAR_RE = re.compile(r'\b(?:[lprimjsoaqne]|ra|bc)\d+\b|\bacc\b|\bn\b|Prog\.|this\.|new |H\.')


CHAR_LIT_RE = re.compile(r"'[^']'")


def is_const(e):
    """Whether C# may fold e at compile time (a constant division by zero or a constant
    overflow in a checked context does not compile). A char literal such as 'n' is no
    variable."""
    return not VAR_RE.search(CHAR_LIT_RE.sub('0', e))


def fold_type(t):
    """The overload of H.V that a value of type t goes to."""
    if t in ('sbyte', 'short', 'int', 'long'):
        return 'long'
    if t in ('byte', 'ushort', 'uint', 'ulong', 'char'):
        return 'ulong'
    return t


class Method:
    def __init__(self, name, ret, params, kind='static', owner='Prog', unsafe=False):
        self.name = name
        self.ret = ret            # a type name or 'void'
        self.params = params      # [(type, name, mode)] mode in '', 'ref', 'out'
        self.kind = kind          # static, virtual, override, iface, instance
        self.owner = owner
        self.unsafe = unsafe
        self.cost = 1
        self.noinline = False
        self.body = []


class Scope:
    """What an expression may read and a statement may write."""

    def __init__(self, parent=None):
        self.parent = parent
        self.vars = []            # (type, name, writable)

    def all(self):
        s, out = self, []
        while s:
            out.extend(s.vars)
            s = s.parent
        return out


class Gen:
    def __init__(self, seed, ns=None, plant=False, small=False):
        self.r = random.Random(seed)
        self.small = small
        self.seed = seed
        self.ns = ns or 'JF%d' % seed
        self.plant = plant
        self.n = 0
        self.ref_lvalues = set()  # lvalues that are fields of a class reference (R10)
        self.structs = []         # (name, [(type, field)])
        self.classes = []         # (name, [(type, field)], sub name)
        self.statics = []         # (type, name)
        self.methods = []         # callable Methods (generated earlier: acyclic calls)
        self.delegates = {}       # signature -> delegate type name
        self.out = []
        self.cur_mult = 1
        self.budget = 400         # cost units of one method
        self.main_budget = 6000

    # -- helpers -----------------------------------------------------------------------
    def fresh(self, p):
        self.n += 1
        return '%s%d' % (p, self.n)

    def chance(self, p):
        return self.r.random() < p

    def pick(self, seq):
        x = seq[self.r.randrange(len(seq))]
        return x() if callable(x) else x

    def lit(self, t):
        r = self.r
        if t == 'bool':
            return self.pick(['true', 'false'])
        if t in FLOATS:
            f = 'f' if t == 'float' else ''
            c = r.random()
            if c < 0.1:
                return self.pick(['%s.NaN', '%s.PositiveInfinity', '%s.NegativeInfinity', '%s.MaxValue',
                                  '%s.Epsilon', '%s.MinValue']) % t
            if c < 0.2:
                return '-0.0' + f
            if c < 0.6:
                return '%d.0%s' % (r.randint(-300, 300), f)
            if c < 0.8:
                return '%d.5%s' % (r.randint(-10, 10), f)
            return repr(round(r.uniform(-1e6, 1e6), 3)) + f
        lo, hi = RANGE[t]
        c = r.random()
        if c < 0.15:
            v = self.pick([lo, hi])
            return '%s.%s' % (t, 'MinValue' if v == lo else 'MaxValue')
        if c < 0.6:
            v = r.randint(max(lo, -3), min(hi, 9))
        elif c < 0.8:
            v = r.randint(max(lo, -300), min(hi, 300))
        else:
            v = r.randint(lo, hi)
        if t == 'char':
            if 48 <= v < 123 and chr(v).isalnum():
                return "'%s'" % chr(v)
            return '(char)%d' % v
        w = WIDE[t]
        s = '%d%s' % (v, SUFFIX[w])
        if v < 0:
            s = '(%s)' % s
        if t != w:
            s = '(%s)%s' % (t, s)
        return s

    # -- types -------------------------------------------------------------------------
    def decl_types(self):
        for i in range(self.r.randint(1, 3)):
            fields = [(self.pick(PRIMS), 'f%d' % j) for j in range(self.r.randint(1, 4))]
            self.structs.append(('S%d' % i, fields))
        for i in range(1 if self.small else self.r.randint(1, 2)):
            fields = [(self.pick(PRIMS), 'g%d' % j) for j in range(self.r.randint(1, 3))]
            self.classes.append(('K%d' % i, fields, 'K%dD' % i))
        for i in range(self.r.randint(2, 5)):
            self.statics.append((self.pick(PRIMS), 'sf%d' % i))

    def value_types(self):
        return PRIMS + [s[0] for s in self.structs]

    # -- expressions -------------------------------------------------------------------
    def readables(self, sc, t):
        out = []
        for vt, name, _ in sc.all():
            if vt == t:
                out.append(name)
            for sname, fields in self.structs:
                if vt == sname:
                    out += ['%s.%s' % (name, f) for ft, f in fields if ft == t]
            for cname, fields, _ in self.classes:
                if vt == cname:
                    out += ['%s.%s' % (name, f) for ft, f in fields if ft == t]
            # Element reads are made only when picked (their indices are expressions too).
            if vt == t + '[]':
                out.append(lambda name=name: '%s[%s]' % (name, self.index_expr(sc)))
            if vt == t + '[,]':
                out.append(lambda name=name: '%s[%s, %s]' % (name, self.index_expr(sc), self.index_expr(sc)))
            if vt == t + '[][]':
                out.append(lambda name=name: '%s[%s][%s]' % (name, self.index_expr(sc), self.index_expr(sc)))
            if vt == t + '*':
                n = self.ptr_len[name]
                out.append(lambda name=name, n=n: '%s[unchecked((int)((uint)(%s) %% (uint)%s))]' % (
                    name, self.expr(sc, 'int', 1), n))
        out += ['Prog.%s' % n for st, n in self.statics if st == t]
        return out

    def index_expr(self, sc):
        # Mostly in range, sometimes not (IndexOutOfRangeException).
        if self.chance(0.85):
            return str(self.r.randint(0, 2))
        if self.chance(0.5):
            return self.pick(['-1', '3', '7'])
        return '(%s & 3)' % self.expr(sc, 'int', 2)

    def expr(self, sc, t, depth=3):
        r = self.r
        if t not in PRIMS:
            return self.obj_expr(sc, t)
        if depth <= 0 or self.chance(0.25):
            rd = self.readables(sc, t)
            if rd and self.chance(0.7):
                return self.pick(rd)
            return self.lit(t)
        if t == 'bool':
            return self.bool_expr(sc, depth)
        if t in FLOATS:
            return self.float_expr(sc, t, depth)
        return self.int_expr(sc, t, depth)

    def obj_expr(self, sc, t):
        rd = [n for vt, n, _ in sc.all() if vt == t]
        if rd and self.chance(0.6):
            return self.pick(rd)
        if t in [k[0] for k in self.classes]:
            return self.pick(['new %s()' % t, 'new %sD()' % t, '(%s)null' % t])
        return 'new %s()' % t

    def bool_expr(self, sc, depth):
        c = self.r.random()
        if c < 0.45:
            t = self.pick(PRIMS[:9] + FLOATS)
            op = self.pick(['<', '<=', '>', '>=', '==', '!='])
            return '(%s %s %s)' % (self.expr(sc, t, depth - 1), op, self.expr(sc, t, depth - 1))
        if c < 0.6:
            return '!(%s)' % self.expr(sc, 'bool', depth - 1)
        if c < 0.75:
            op = self.pick(['&&', '||', '&', '^'])
            return '(%s %s %s)' % (self.expr(sc, 'bool', depth - 1), op, self.expr(sc, 'bool', depth - 1))
        if c < 0.85:
            # Boxing and type tests.
            t = self.pick(PRIMS)
            u = self.pick([t, self.pick(PRIMS)])
            return '((object)%s is %s)' % (self.expr(sc, t, depth - 1), u)
        call = self.call_expr(sc, 'bool', depth)
        if call:
            return call
        return self.lit('bool')

    def float_expr(self, sc, t, depth):
        c = self.r.random()
        if c < 0.5:
            op = self.pick(['+', '-', '*', '/', '%'])
            # R7: the explicit cast rounds every float result.
            return '((%s)(%s %s %s))' % (t, self.expr(sc, t, depth - 1), op, self.expr(sc, t, depth - 1))
        if c < 0.6:
            return '((%s)(-(%s)))' % (t, self.expr(sc, t, depth - 1))
        if c < 0.8:
            s = self.pick(INTS + FLOATS)
            return '((%s)%s)' % (t, self.expr(sc, s, depth - 1))
        if c < 0.9:
            return '(%s ? %s : %s)' % (self.expr(sc, 'bool', depth - 1), self.expr(sc, t, depth - 1),
                                      self.expr(sc, t, depth - 1))
        call = self.call_expr(sc, t, depth)
        return call or self.lit(t)

    def int_expr(self, sc, t, depth):
        c = self.r.random()
        w = WIDE[t]
        if c < 0.35:
            ot = self.pick([w, w, 'int', 'long', 'uint', 'ulong'])
            op = self.pick(['+', '-', '*', '/', '%', '&', '|', '^', '+', '-', '*'])
            a, b = self.expr(sc, ot, depth - 1), self.expr(sc, ot, depth - 1)
            if op in '/%' and (self.chance(0.6) or is_const(b)):
                # A non-zero constant divisor (the JIT's division by constants).
                b = self.pick(['3', '7', '10', '-1' if not is_const(a) else '9', '2', '16', '-5', '1000']) \
                    if ot in ('int', 'long') else \
                    self.pick(['3', '7', '10', '2', '16', '1000'])
                if ot in ('uint', 'ulong'):
                    b += 'u'
            e = '(%s %s %s)' % (a, op, b)
            if self.chance(0.25) and op in '+-*' and not is_const(e):
                return 'checked((%s)%s)' % (t, e)
            return 'unchecked((%s)%s)' % (t, e)
        if c < 0.45:
            op = self.pick(['<<', '>>'])
            ot = self.pick([w, 'int', 'long', 'uint', 'ulong'])
            cnt = self.pick([str(self.r.randint(0, 70)), self.expr(sc, 'int', depth - 1)])
            return 'unchecked((%s)(%s %s %s))' % (t, self.expr(sc, ot, depth - 1), op, cnt)
        if c < 0.52:
            op = self.pick(['-', '~'])
            ot = self.pick(['int', 'long']) if op == '-' else w
            return 'unchecked((%s)(%s(%s)))' % (t, op, self.expr(sc, ot, depth - 1))
        if c < 0.7:
            return self.conv_expr(sc, t, depth)
        if c < 0.78:
            return '(%s ? %s : %s)' % (self.expr(sc, 'bool', depth - 1), self.expr(sc, t, depth - 1),
                                      self.expr(sc, t, depth - 1))
        if c < 0.82 and t == 'int':
            return self.string_int(sc, depth)
        if c < 0.84 and t == 'char':
            return '%s[%s]' % (self.string_expr(sc, depth - 1), self.pick(['0', '1', '2', '5']))
        if c < 0.86 and t in ('int', 'long'):
            # Unboxing, possibly of the wrong type (InvalidCastException).
            s = self.pick([t, t, 'int', 'long', 'short'])
            return '(%s)(object)%s' % (t, self.expr(sc, s, depth - 1))
        call = self.call_expr(sc, t, depth)
        return call or self.lit(t)

    def conv_expr(self, sc, t, depth):
        s = self.pick(PRIMS[:9] + FLOATS)
        if s in FLOATS:
            x = self.expr(sc, s, depth - 1)
            if self.chance(0.4) and not is_const(x):
                return 'checked((%s)%s)' % (t, x)
            # R1: guard the truncated value into the target's range.
            rd = self.readables(sc, s)
            rd = [x for x in rd if not callable(x)]
            if not rd:
                return self.lit(t)
            x = self.pick(rd)
            lo, hi = RANGE[t]
            suf = 'f' if s == 'float' else ''
            return '((%s > %d.0%s && %s < %d.0%s) ? (%s)%s : (%s)%s)' % (
                x, lo - 1, suf, x, hi + 1, suf, t, x, t, self.lit(t))
        x = self.expr(sc, s, depth - 1)
        if self.chance(0.3) and not is_const(x):
            return 'checked((%s)%s)' % (t, x)
        return 'unchecked((%s)%s)' % (t, x)

    def string_expr(self, sc, depth):
        c = self.r.random()
        rd = self.readables(sc, 'string')
        if rd and c < 0.3:
            return self.pick(rd)
        if c < 0.6 and depth > 0:
            t = self.pick(INTS[:8])
            return '(%s + %s)' % (self.string_expr(sc, depth - 1), self.expr(sc, t, depth - 1))
        return '"%s"' % ''.join(self.pick('abcxyz019') for _ in range(self.r.randint(0, 5)))

    def string_int(self, sc, depth):
        s = self.string_expr(sc, depth - 1)
        return self.pick(['%s.Length' % s, '(int)%s[%s]' % (s, self.pick(['0', '1', '3']))])

    def call_expr(self, sc, t, depth):
        cands = [m for m in self.methods if m.ret == t and all(md == '' for _, _, md in m.params)
                 and not m.kind == 'rec']
        if not cands or depth < 2 or self.cur_cost + cands[0].cost * self.cur_mult > self.budget:
            return None
        m = self.pick(cands)
        self.cur_cost += m.cost * self.cur_mult
        return self.call_of(sc, m, depth - 1)

    def call_of(self, sc, m, depth):
        args = ', '.join(self.expr(sc, pt, depth - 1) for pt, _, _ in m.params)
        if m.kind == 'static':
            if m.name in self.deleg_of and self.chance(0.3):
                return 'new %s(Prog.%s)(%s)' % (self.deleg_of[m.name], m.name, args)
            return 'Prog.%s(%s)' % (m.name, args)
        if m.kind == 'generic':
            return 'Prog.%s<%s>(%s)' % (m.name, m.targ, args)
        # Instance, virtual and interface methods need an object.
        cname = m.owner
        objs = [n for vt, n, _ in sc.all() if vt == cname]
        obj = self.pick(objs) if objs and self.chance(0.7) else 'new %s()' % self.pick([cname, cname + 'D'])
        if m.kind == 'iface':
            return '((IQ)%s).Q(%s)' % (obj, args)
        return '%s.%s(%s)' % (obj, m.name, args)

    # -- statements --------------------------------------------------------------------
    def emit(self, ind, s):
        self.body.append('    ' * ind + s)

    def fold(self, ind, t, e):
        if t not in PRIMS and t != 'string':
            v = self.fresh('t')
            self.emit(ind, '%s %s = %s;' % (t, v, e))
            self.fold_value(ind, t, v)
            return
        ft = fold_type(t)
        if t == 'bool' or t in FLOATS or t == 'string':
            self.emit(ind, 'H.V(%s);' % e)
        else:
            self.emit(ind, 'H.V((%s)%s);' % (ft, e))

    def writables(self, sc):
        out = []
        for vt, name, w in sc.all():
            if not w:
                continue
            if vt in PRIMS:
                out.append((vt, name))
            for sname, fields in self.structs:
                if vt == sname:
                    out += [(ft, '%s.%s' % (name, f)) for ft, f in fields]
            for cname, fields, _ in self.classes:
                if vt == cname:
                    out += [(ft, '%s.%s' % (name, f)) for ft, f in fields]
                    self.ref_lvalues.update('%s.%s' % (name, f) for ft, f in fields)
            if vt.endswith('[]') and vt[:-2] in PRIMS:
                out.append((vt[:-2], '%s[%s]' % (name, self.index_expr(sc))))
            if vt.endswith('[,]'):
                out.append((vt[:-3], '%s[%s, %s]' % (name, self.index_expr(sc), self.index_expr(sc))))
            if vt.endswith('[][]'):
                out.append((vt[:-4], '%s[%s][%s]' % (name, self.index_expr(sc), self.index_expr(sc))))
            if vt.endswith('*'):
                out.append((vt[:-1], '%s[unchecked((int)((uint)(%s) %% (uint)%s))]' % (
                    name, self.expr(sc, 'int', 1), self.ptr_len[name])))
        out += [(st, 'Prog.' + n) for st, n in self.statics]
        return out

    def block(self, sc, ind, n, ctx):
        inner = Scope(sc)
        for _ in range(n):
            if self.cur_cost > self.budget:
                break
            self.stmt(inner, ind, ctx)

    def stmt(self, sc, ind, ctx):
        r = self.r
        c = r.random()
        self.cur_cost += ctx['mult']
        self.cur_mult = ctx['mult']
        depth = ctx['depth']
        if c < 0.3 or depth > 3:
            ws = self.writables(sc)
            if not ws:
                return
            t, lv = self.pick(ws)
            # R10: a store into a field of a class reference takes a value computed before it.
            def rhs(rt, depth):
                e = self.expr(sc, rt, depth)
                if lv not in self.ref_lvalues or is_const(e):
                    return e
                v = self.fresh('q')
                self.emit(ind, '%s %s = %s;' % (rt, v, e))
                return v
            if t in INTS and t != 'char' and self.chance(0.2):
                op = self.pick(['+=', '-=', '*=', '^=', '|=', '<<=', '>>='])
                rt = 'int' if op in ('<<=', '>>=') else t
                self.emit(ind, '%s %s %s;' % (lv, op, rhs(rt, 2)))
            elif t in INTS and self.chance(0.1):
                self.emit(ind, '%s%s;' % (lv, self.pick(['++', '--'])))
            else:
                self.emit(ind, '%s = %s;' % (lv, rhs(t, 3)))
            # Reading the element back may throw again; fold the value through the lvalue
            # only when it is a plain name.
            if '[' not in lv:
                self.fold(ind, t, lv)
            return
        if c < 0.42:
            t = self.pick(PRIMS)
            self.fold(ind, t, self.expr(sc, t, 3))
            return
        if c < 0.5:
            self.emit(ind, 'if (%s)' % self.expr(sc, 'bool', 2))
            self.emit(ind, '{')
            self.block(sc, ind + 1, r.randint(1, 3), dict(ctx, depth=depth + 1))
            self.emit(ind, '}')
            if self.chance(0.5):
                self.emit(ind, 'else')
                self.emit(ind, '{')
                self.block(sc, ind + 1, r.randint(1, 3), dict(ctx, depth=depth + 1))
                self.emit(ind, '}')
            return
        if c < 0.58:
            self.loop(sc, ind, ctx)
            return
        if c < 0.64:
            self.switch(sc, ind, ctx)
            return
        if c < 0.72 and not ctx.get('fin'):
            self.trycatch(sc, ind, ctx)
            return
        if c < 0.8:
            m = self.callable(ctx)
            if m:
                self.call_stmt(sc, ind, m, ctx)
                return
        if c < 0.84 and ctx.get('loop') and not ctx.get('fin'):
            self.emit(ind, 'if (%s) %s;' % (self.expr(sc, 'bool', 2), self.pick(['break', 'continue'])))
            return
        if c < 0.88 and not ctx.get('fin'):
            self.emit(ind, 'if (%s) throw new E0(%d);' % (self.expr(sc, 'bool', 2), r.randint(0, 9)))
            return
        if c < 0.91 and ctx.get('labels') and not ctx.get('fin'):
            self.emit(ind, 'if (%s) goto %s;' % (self.expr(sc, 'bool', 2), self.pick(ctx['labels'])))
            return
        if c < 0.95:
            self.objects(sc, ind)
            return
        self.strings(sc, ind)

    def callable(self, ctx):
        cands = [m for m in self.methods if m.cost * ctx['mult'] + self.cur_cost <= self.budget]
        return self.pick(cands) if cands else None

    def call_stmt(self, sc, ind, m, ctx):
        self.cur_cost += m.cost * ctx['mult']
        if m.kind == 'rec':
            e = 'Prog.%s(%d, %s)' % (m.name, m.depth, self.expr(sc, 'long', 2))
            self.fold(ind, 'long', e)
            return
        if any(md for _, _, md in m.params):
            # ref/out arguments: fresh locals of the parameter types.
            args = []
            for pt, pn, md in m.params:
                if md:
                    v = self.fresh('ra')
                    self.emit(ind, '%s %s = %s;' % (pt, v, self.init_of(pt, sc)))
                    args.append('%s %s' % (md, v))
                    sc.vars.append((pt, v, True))
                else:
                    args.append(self.expr(sc, pt, 2))
            call = 'Prog.%s(%s)' % (m.name, ', '.join(args))
            if m.ret == 'void':
                self.emit(ind, call + ';')
            else:
                self.fold(ind, m.ret, call)
            for (pt, pn, md), a in zip(m.params, args):
                if md:
                    self.fold_value(ind, pt, a.split()[1])
            return
        call = self.call_of(sc, m, 3)
        if m.ret == 'void':
            self.emit(ind, call + ';')
        else:
            self.fold(ind, m.ret, call)

    def fold_value(self, ind, t, name):
        if t in PRIMS:
            self.fold(ind, t, name)
            return
        for cname, fields, _ in self.classes:
            if cname == t:
                self.emit(ind, 'H.V(%s == null);' % name)
        for sname, fields in self.structs:
            if sname == t:
                for ft, f in fields:
                    self.fold(ind, ft, '%s.%s' % (name, f))

    def init_of(self, t, sc):
        if t in PRIMS:
            return self.expr(sc, t, 1)
        return 'new %s()' % t

    def loop(self, sc, ind, ctx):
        r = self.r
        trips = r.randint(0, 6)
        i = self.fresh('i')
        body = dict(ctx, mult=ctx['mult'] * max(trips, 1), depth=ctx['depth'] + 1, loop=True)
        if ctx['mult'] * max(trips, 1) * 4 + self.cur_cost > self.budget:
            return
        kind = r.randint(0, 2)
        isc = Scope(sc)
        isc.vars.append(('int', i, False))
        if kind == 0:
            bound = str(trips) if self.chance(0.6) else '(%s & 7)' % self.expr(sc, 'int', 1)
            body['mult'] = ctx['mult'] * 8 if not bound.isdigit() else body['mult']
            self.emit(ind, 'for (int %s = 0; %s < %s; %s++)' % (i, i, bound, i))
            self.emit(ind, '{')
            self.block(isc, ind + 1, r.randint(1, 3), body)
            self.emit(ind, '}')
        elif kind == 1:
            self.emit(ind, 'int %s = 0;' % i)
            self.emit(ind, 'while (%s < %d)' % (i, trips))
            self.emit(ind, '{')
            self.emit(ind + 1, '%s++;' % i)
            self.block(isc, ind + 1, r.randint(1, 3), body)
            self.emit(ind, '}')
        else:
            self.emit(ind, 'int %s = 0;' % i)
            self.emit(ind, 'do')
            self.emit(ind, '{')
            self.emit(ind + 1, '%s++;' % i)
            self.block(isc, ind + 1, r.randint(1, 3), body)
            self.emit(ind, '} while (%s < %d && %s);' % (i, trips, self.expr(sc, 'bool', 1)))

    def switch(self, sc, ind, ctx):
        r = self.r
        style = r.randint(0, 2)
        n = r.randint(2, 7)
        if style == 0:
            cases = list(range(n))
        elif style == 1:
            cases = sorted(set(r.randint(-1000, 1000) for _ in range(n)))
        else:
            cases = list(range(-n, 1))
        st = self.pick(['int', 'int', 'long', 'char', 'sbyte']) if style != 1 else self.pick(['int', 'long'])
        if st == 'char':
            cases = [abs(c) for c in cases]
            cases = sorted(set(cases))
        val = self.expr(sc, st, 2)
        if style == 0 and self.chance(0.5):
            val = '(%s)(%s & 7)' % (st, val) if st != 'char' else val
        self.emit(ind, 'switch (%s)' % val)
        self.emit(ind, '{')
        sub = dict(ctx, depth=ctx['depth'] + 1, loop=False)
        for cv in cases:
            self.emit(ind + 1, 'case %s:' % (('(char)%d' % cv) if st == 'char' else ('(%s)(%d)' % (st, cv))))
            self.emit(ind + 2, '{')
            self.block(sc, ind + 3, r.randint(0, 2), sub)
            self.emit(ind + 2, '}')
            self.emit(ind + 2, 'H.V(%dL);' % cv)
            self.emit(ind + 2, 'break;')
        if self.chance(0.7):
            self.emit(ind + 1, 'default:')
            self.emit(ind + 2, 'H.V(-77L);')
            self.emit(ind + 2, 'break;')
        self.emit(ind, '}')

    def trycatch(self, sc, ind, ctx):
        r = self.r
        sub = dict(ctx, depth=ctx['depth'] + 1)
        self.emit(ind, 'try')
        self.emit(ind, '{')
        self.block(sc, ind + 1, r.randint(1, 4), sub)
        self.emit(ind, '}')
        kinds = r.sample(['E0', 'E0f', 'DivideByZeroException', 'NullReferenceException',
                          'IndexOutOfRangeException', 'InvalidCastException', 'Exception'],
                         r.randint(0, 3))
        # Filtered before unfiltered, the catch-all last (otherwise CS0160).
        kinds.sort(key=lambda k: {'E0f': 0, 'Exception': 2}.get(k, 1))
        if 'E0f' in kinds and 'E0' in kinds:
            kinds.remove('E0')
            kinds.insert(1, 'E0')
        has_finally = not kinds or self.chance(0.3)
        for k in kinds:
            e = self.fresh('e')
            if k == 'E0f':
                self.emit(ind, 'catch (E0 %s) when (%s.code %s %d)' % (e, e, self.pick(['<', '>', '==']),
                                                                       r.randint(0, 9)))
            else:
                self.emit(ind, 'catch (%s %s)' % (k, e))
            self.emit(ind, '{')
            self.emit(ind + 1, 'H.Ex(%s);' % e)
            self.block(sc, ind + 1, r.randint(0, 2), dict(sub, fin=False))
            if self.chance(0.1) and not ctx.get('nothrow'):
                self.emit(ind + 1, 'throw;')
            self.emit(ind, '}')
        if has_finally:
            self.emit(ind, 'finally')
            self.emit(ind, '{')
            self.emit(ind + 1, 'H.V(-5L);')
            self.block(sc, ind + 1, r.randint(0, 2), dict(sub, fin=True, loop=False))
            self.emit(ind, '}')

    def objects(self, sc, ind):
        r = self.r
        c = r.random()
        if c < 0.4 and self.classes:
            # Casts and as between the classes, boxes and null.
            cname = self.pick(self.classes)[0]
            objs = [n for vt, n, _ in sc.all() if vt in [k[0] for k in self.classes] + ['object']]
            src = self.pick(objs) if objs else 'null'
            v = self.fresh('o')
            if self.chance(0.5):
                self.emit(ind, 'object %s = (object)%s;' % (v, self.pick([src, self.expr(sc, self.pick(PRIMS), 1)])))
                self.emit(ind, 'H.V(%s is %s);' % (v, self.pick([cname, cname + 'D', 'IQ'])))
                self.emit(ind, 'H.V(%s as %s == null);' % (v, self.pick([cname, cname + 'D'])))
                self.emit(ind, 'H.V((%s)%s == null);' % (self.pick([cname, cname + 'D', 'IQ']), v))
            else:
                ft, f = self.pick([c for c in self.classes if c[0] == cname][0][1])
                self.fold(ind, ft, '((%s)(object)%s).%s' % (self.pick([cname, cname + 'D']), src, f))
            return
        if c < 0.7:
            # Generic calls.
            t = self.pick(PRIMS + ['string'])
            a = self.expr(sc, t, 2) if t != 'string' else self.string_expr(sc, 1)
            b = self.expr(sc, t, 2) if t != 'string' else self.string_expr(sc, 1)
            g = self.pick(['Pick<%s>(%s, %s, %s)' % (t, self.expr(sc, 'bool', 1), a, b),
                           'new Cell<%s>(%s).Get()' % (t, a),
                           'Swap<%s>(%s, %s)' % (t, a, b)])
            self.fold(ind, t, 'Prog.' + g if not g.startswith('new') else g)
            return
        # Arrays: creation with a possibly negative size, covariance.
        t = self.pick(PRIMS)
        v = self.fresh('a')
        size = self.pick(['3', '0', '1', '(%s & 7)' % self.expr(sc, 'int', 1), '(%s %% 5)' % self.expr(sc, 'int', 1)])
        if is_const(size) and not size.isdigit():
            size = '2'
        self.emit(ind, '%s[] %s = new %s[%s];' % (t, v, t, size))
        self.emit(ind, 'H.V(%s.Length);' % v)
        sc.vars.append((t + '[]', v, True))

    def strings(self, sc, ind):
        v = self.fresh('s')
        self.emit(ind, 'string %s = %s;' % (v, self.string_expr(sc, 3)))
        self.emit(ind, 'H.V(%s);' % v)
        sc.vars.append(('string', v, True))

    # -- methods -----------------------------------------------------------------------
    def params(self, n):
        ps = []
        for i in range(n):
            t = self.pick(self.value_types() if self.chance(0.8) else PRIMS + [k[0] for k in self.classes])
            ps.append((t, 'p%d' % i, ''))
        return ps

    def method_body(self, m, extra_vars=(), this_fields=()):
        """Fills m.body; returns its cost."""
        self.body = []
        self.cur_cost = 0
        self.ptr_len = {}
        sc = Scope()
        for pt, pn, md in m.params:
            sc.vars.append((pt, pn, md != 'out'))
        for v in extra_vars:
            sc.vars.append(v)
        ind = 2
        for pt, pn, md in m.params:
            if md == 'out':
                self.emit(ind, '%s = %s;' % (pn, self.init_of(pt, Scope())))
        # Top-level locals, all declared first so that goto never skips a declaration.
        for i in range(self.r.randint(1, 5)):
            t = self.pick(self.value_types() + [k[0] for k in self.classes] + [self.pick(PRIMS) + '[]'])
            v = self.fresh('l')
            if t.endswith('[]'):
                init = 'new %s[%d]' % (t[:-2], self.r.randint(1, 4))
            elif t in [k[0] for k in self.classes]:
                init = self.pick(['new %s()' % t, 'new %sD()' % t, 'new %s()' % t, 'null'])
            else:
                init = self.init_of(t, sc)
            self.emit(ind, '%s %s = %s;' % (t, v, init))
            sc.vars.append((t, v, True))
        if self.chance(0.3):
            t = self.pick(PRIMS[:9])
            v = self.fresh('m')
            dims = (self.r.randint(1, 3), self.r.randint(1, 3))
            self.emit(ind, '%s[,] %s = new %s[%d, %d];' % (t, v, t, dims[0], dims[1]))
            sc.vars.append((t + '[,]', v, True))
        if self.chance(0.3):
            t = self.pick(PRIMS[:9])
            v = self.fresh('j')
            self.emit(ind, '%s[][] %s = new %s[%d][];' % (t, v, t, 3))
            self.emit(ind, '%s[0] = new %s[2]; %s[1] = new %s[3];' % (v, t, v, t))
            sc.vars.append((t + '[][]', v, True))
        if m.unsafe:
            t = self.pick(['byte', 'int', 'long', 'short', 'double'])
            p = self.fresh('p')
            n = self.fresh('n')
            if self.chance(0.5):
                self.emit(ind, 'int %s = %d;' % (n, self.r.randint(1, 16)))
            else:
                # R4: a variable size of at least 1.
                self.emit(ind, 'int %s = 1 + (%s & 15);' % (n, self.expr(sc, 'int', 2)))
            self.emit(ind, '%s* %s = stackalloc %s[%s];' % (t, p, t, n))
            sc.vars.append(('int', n, False))
            self.ptr_len[p] = n
            i = self.fresh('i')
            self.emit(ind, 'for (int %s = 0; %s < %s; %s++)' % (i, i, n, i))
            self.emit(ind + 1, '%s[%s] = unchecked((%s)(%s * %d));' % (p, i, t, i, self.r.randint(1, 99)))
            sc.vars.append((t + '*', p, True))
            if self.chance(0.5):
                # A second loop reading the block back, calling a method in its body.
                i2 = self.fresh('i')
                self.emit(ind, 'for (int %s = 0; %s < %s; %s++)' % (i2, i2, n, i2))
                self.emit(ind, '{')
                self.fold(ind + 1, t, '%s[%s]' % (p, i2))
                cm = self.callable({'mult': 16})
                if cm and cm.kind == 'static' and not any(md for _, _, md in cm.params):
                    self.cur_cost += cm.cost * 16
                    self.emit(ind + 1, 'H.V(%s != null);' % ('(object)' + self.call_of(sc, cm, 2)
                                                             if cm.ret != 'void' else '(object)1'))
                    if cm.ret == 'void':
                        self.emit(ind + 1, self.call_of(sc, cm, 2) + ';')
                self.emit(ind, '}')
            ptr_local = self.pick([v for v in sc.vars if v[0] in PRIMS and v[0] != 'bool' and v[2]
                                   and v[1].startswith('l')] or [None])
            if ptr_local:
                q = self.fresh('q')
                self.emit(ind, '%s* %s = &%s;' % (ptr_local[0], q, ptr_local[1]))
                self.ptr_len[q] = '1'
                sc.vars.append((ptr_local[0] + '*', q, True))
        labels = []
        back = None
        if self.chance(0.3):
            labels = [self.fresh('L') for _ in range(self.r.randint(1, 2))]
        if self.chance(0.2):
            back = (self.fresh('B'), self.fresh('bc'))
            self.emit(ind, 'int %s = 0;' % back[1])
        ctx = {'mult': 1, 'depth': 0, 'labels': []}
        nst = self.r.randint(3, 9)
        pending = list(labels)
        if back:
            self.emit(ind - 1, '%s: ;' % back[0])
            ctx['mult'] = 3
        for k in range(nst):
            if self.cur_cost > self.budget:
                break
            ctx['labels'] = pending
            if labels or back:
                # Declarations stay inside a block: a goto never skips one that is read later.
                self.emit(ind, '{')
                self.stmt(Scope(sc), ind + 1, ctx)
                self.emit(ind, '}')
            else:
                self.stmt(sc, ind, ctx)
            if pending and self.chance(0.3):
                self.emit(ind - 1, '%s: ;' % pending.pop(0))
        if back:
            self.emit(ind, 'if (++%s < 3) goto %s;' % (back[1], back[0]))
        for l in pending:
            self.emit(ind - 1, '%s: ;' % l)
        for v in extra_vars:
            if v[1].startswith('this.'):
                self.fold(ind, v[0], v[1])
        if m.ret != 'void':
            self.emit(ind, 'return %s;' % self.expr(sc, m.ret, 3))
        m.body = self.body
        m.cost = max(1, self.cur_cost)

    def gen_methods(self):
        r = self.r
        out = []
        n = r.randint(1, 2) if self.small else r.randint(3, 9)
        for i in range(n):
            ret = self.pick(self.value_types() + ['void', 'long', 'int'])
            m = Method('M%d' % i, ret, self.params(r.randint(0, 10)))
            m.noinline = self.chance(0.4)
            m.unsafe = self.chance(0.2)
            if self.chance(0.2):
                m.params.append((self.pick(self.value_types()), 'r%d' % i, self.pick(['ref', 'out'])))
            self.method_body(m)
            out.append(m)
            self.methods.append(m)
            if m.ret in PRIMS and not any(md for _, _, md in m.params) and self.chance(0.5):
                d = 'D%d' % i
                self.delegates[d] = m
                self.deleg_of[m.name] = d
        # Bounded recursion.
        if self.chance(0.6):
            m = Method('Rec%d' % n, 'long', [('int', 'n', ''), ('long', 'acc', '')], kind='rec')
            m.depth = r.randint(0, 12)
            self.body = []
            self.cur_cost = 0
            self.ptr_len = {}
            sc = Scope()
            sc.vars += [('int', 'n', False), ('long', 'acc', True)]
            ctx = {'mult': 1, 'depth': 1, 'labels': [], 'nothrow': True}
            saved = self.methods
            self.methods = [x for x in saved if x.cost < 20]
            self.budget, old = 40, self.budget
            for _ in range(r.randint(1, 3)):
                self.stmt(sc, 2, ctx)
            self.budget = old
            self.methods = saved
            self.emit(2, 'if (n <= 0) return acc;')
            self.emit(2, 'return unchecked(Prog.%s(n - 1, acc * 31 + %s) + %s);' % (
                m.name, self.expr(sc, 'long', 2), self.pick(['n', 'acc', '1'])))
            m.body = self.body
            m.cost = (m.depth + 1) * max(self.cur_cost, 1)
            out.append(m)
            self.methods.append(m)
        return out

    def class_methods(self):
        """A virtual method per class, overridden in its derived class, and IQ.Q."""
        out = []
        for cname, fields, sub in self.classes:
            ret = self.pick(PRIMS)
            ps = self.params(self.r.randint(0, 4))
            this_vars = [(ft, 'this.' + f, True) for ft, f in fields]
            base = Method('V' + cname, ret, ps, kind='virtual', owner=cname)
            self.method_body(base, this_vars)
            over = Method('V' + cname, ret, ps, kind='override', owner=sub)
            self.method_body(over, this_vars)
            q = Method('Q', 'long', [('long', 'a', '')], kind='iface', owner=cname)
            self.method_body(q, this_vars)
            base.cost = over.cost = max(base.cost, over.cost)
            out.append((cname, base, over, q))
            self.methods += [base, q]
        return out

    # -- program -----------------------------------------------------------------------
    def signature(self, m):
        ps = ', '.join(('%s %s %s' % (md, pt, pn)).strip() for pt, pn, md in m.params)
        return ps

    def write_method(self, m, mods):
        attrs = '[MethodImpl(MethodImplOptions.NoInlining)] ' if m.noinline else ''
        uns = 'unsafe ' if m.unsafe else ''
        self.out.append('        %spublic %s%s%s %s(%s)' % (attrs, mods, uns, m.ret, m.name, self.signature(m)))
        self.out.append('        {')
        self.out += m.body
        self.out.append('        }')

    def program(self):
        r = self.r
        self.deleg_of = {}
        self.decl_types()
        ns = self.ns
        o = self.out
        # Classes first (their methods may be called by the static ones).
        cms = self.class_methods()
        ms = self.gen_methods()
        o.append('namespace %s' % ns)
        o.append('{')
        o.append('    using System;')
        o.append('    using System.Runtime.CompilerServices;')
        o.append('    using System.Runtime.InteropServices;')
        o.append(HELPERS)
        for sname, fields in self.structs:
            o.append('    public struct %s' % sname)
            o.append('    {')
            for ft, f in fields:
                o.append('        public %s %s;' % (ft, f))
            o.append('    }')
        for cname, base, over, q in cms:
            fields = [c for c in self.classes if c[0] == cname][0][1]
            o.append('    public class %s : IQ' % cname)
            o.append('    {')
            for ft, f in fields:
                o.append('        public %s %s;' % (ft, f))
            self.write_method(base, 'virtual ')
            self.write_method(q, '')
            o.append('    }')
            o.append('    public class %sD : %s' % (cname, cname))
            o.append('    {')
            self.write_method(over, 'override ')
            o.append('    }')
        for d, m in self.delegates.items():
            o.append('    public delegate %s %s(%s);' % (m.ret, d, self.signature(m)))
        o.append('    public static partial class Prog')
        o.append('    {')
        for st, n in self.statics:
            o.append('        public static %s %s;' % (st, n))
        # R5: an explicit static constructor.
        o.append('        static Prog()')
        o.append('        {')
        for st, n in self.statics:
            o.append('            %s = %s;' % (n, self.lit(st)))
        o.append('            H.V(-1L);')
        o.append('        }')
        for m in ms:
            self.write_method(m, 'static ')
        # Main: top-level steps, each caught and followed by the checksum.
        self.body = []
        self.ptr_len = {}
        self.cur_cost = 0
        self.budget, saved = self.main_budget, self.budget
        sc = Scope()
        for i in range(r.randint(2, 3) if self.small else r.randint(3, 8)):
            self.emit(2, 'try')
            self.emit(2, '{')
            if self.methods and self.chance(0.7):
                m = self.callable({'mult': 1})
                if m:
                    self.call_stmt(Scope(sc), 3, m, {'mult': 1, 'depth': 0, 'labels': []})
                else:
                    self.stmt(Scope(sc), 3, {'mult': 1, 'depth': 0, 'labels': []})
            else:
                self.stmt(Scope(sc), 3, {'mult': 1, 'depth': 0, 'labels': []})
            self.emit(2, '}')
            self.emit(2, 'catch (Exception e)')
            self.emit(2, '{')
            self.emit(3, 'H.Ex(e);')
            self.emit(2, '}')
            self.emit(2, 'H.P("%s.%d");' % (ns, i))
        for st, n in self.statics:
            self.fold(2, st, n)
        self.emit(2, 'H.P("%s.end " + H.n.ToString());' % ns)
        if self.plant:
            self.emit(2, 'if (H.h != 12345UL) return 1;')
        self.emit(2, 'return 100;')
        self.budget = saved
        o.append('        public static int Main()')
        o.append('        {')
        o += self.body
        o.append('        }')
        o.append('    }')
        o.append('}')
        return '\n'.join(o) + '\n'


HELPERS = r'''    // helpers (the reducer keeps their bodies)
    public class E0 : Exception
    {
        public int code;
        public E0(int c) { code = c; }
    }
    public interface IQ
    {
        long Q(long a);
    }
    public class Cell<T>
    {
        public T v;
        public Cell(T x) { v = x; }
        public virtual T Get() { return v; }
    }
    [StructLayout(LayoutKind.Explicit)]
    public struct Bits
    {
        [FieldOffset(0)] public double D;
        [FieldOffset(0)] public long L;
    }
    public static class H
    {
        public static ulong h;
        public static int n;
        public static void V(long v) { n++; h = unchecked((h ^ (ulong)v) * 1099511628211UL + 7UL); }
        public static void V(ulong v) { V(unchecked((long)v)); }
        public static void V(bool b) { V(b ? 1L : 2L); }
        public static void V(float f) { V((double)f); }
        public static void V(double d)
        {
            Bits b = new Bits();
            // NaN sign and payload are not defined: fold one value for every NaN.
            b.D = d != d ? 0.0 : d;
            V(d != d ? 0x7ff8L : b.L);
        }
        public static void V(string s)
        {
            if (s == null) { V(-3L); return; }
            V((long)s.Length);
            for (int i = 0; i < s.Length; i++) V((long)s[i]);
        }
        // Exceptions fold by type; OverflowException and ArithmeticException share a code.
        public static void Ex(Exception e)
        {
            long c;
            if (e is E0) c = 100 + ((E0)e).code;
            else if (e is NullReferenceException) c = 1;
            else if (e is IndexOutOfRangeException) c = 2;
            else if (e is DivideByZeroException) c = 3;
            else if (e is ArithmeticException) c = 4;
            else if (e is InvalidCastException) c = 5;
            else
            {
                c = 99;
                Console.WriteLine("unexpected " + e.GetType().FullName);
            }
            V(c);
        }
        public static void P(string tag) { Console.WriteLine(tag + " " + h.ToString()); }
    }
    public static partial class Prog
    {
        public static T Pick<T>(bool c, T a, T b) { return c ? a : b; }
        [MethodImpl(MethodImplOptions.NoInlining)]
        public static T Swap<T>(T a, T b) { T[] x = new T[] { a, b }; T t = x[0]; x[0] = x[1]; x[1] = t; return x[0]; }
    }
    // end of helpers'''


def main():
    args = sys.argv[1:]
    plant = '--plant' in args
    small = '--small' in args
    args = [a for a in args if a not in ('--plant', '--small')]
    ns = None
    if '--ns' in args:
        i = args.index('--ns')
        ns = args[i + 1]
        del args[i:i + 2]
    seed = int(args[0]) if args else 1
    sys.stdout.write(Gen(seed, ns, plant, small).program())


if __name__ == '__main__':
    main()
