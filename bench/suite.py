#!/usr/bin/env python3
"""Runs the benchmark suite: each program on our runtime and its C reference under the same
emulator, alternating, and prints the medians and their ratio. Managed programs also run with the
optimisations of --off turned off, so the gain of those passes shows beside the reference, and
with the opt-in optimisations of --on added (SSA form and bounds-check removal). Programs with a
second size (SMALL) run at it too, ours and the reference, and the ratio of the differences of
the two times (the steady state: start-up and compilation cancel out) prints beside the whole-run
ratio; programs with a fairer reference (ALT: x87 code for floating point, a recursion kept
recursive for calls) print a second row against it. Every run's checksum line must be the
reference's, so a wrong result is never reported as a speed. --dump NAME prints instead the IR
after the last pass and the machine code of the benchmark's hot methods, and gcc's assembly of the
same functions. Called by scripts/bench.sh."""
import argparse
import os
import re
import shlex
import socket
import subprocess
import sys
import threading
import time

# The debugger client of the test suite, for the idle client of agent-idle.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "debugger"))

# name, command of ours, command of the reference, full-size arguments, smoke arguments, extra
# environment, what the benchmark waits for (None: it runs; one that waits runs only when named on
# the command line). In commands {b} is the build
# directory and {orva} the driver; programs whose command starts with {orva} are managed, and
# their compile share comes from the JIT's own statistics.
MANAGED = "{orva} {b}/bench/%s/%s"
REFERENCE = "{b}/bench/%s/bench_%s_reference"


def managed(folder, exe, full, smoke, env=None, waits=None, name=None, ref_prefix=()):
    return (name or folder, (MANAGED % (folder, exe)).split(),
            (REFERENCE % (folder, folder.replace("-", "_"))).split() + list(ref_prefix),
            full, smoke, env or {}, waits)


SUITE = [
    # Programs of the standard benchmark set.
    managed("sieve", "Sieve.exe", [], ["1000", "2"]),
    managed("fannkuch", "Fannkuch.exe", ["9"], ["5"]),
    managed("spectralnorm", "SpectralNorm.exe", [], ["10"]),
    managed("nbody", "NBody.exe", [], ["300"]),
    managed("binarytrees", "BinaryTrees.exe", [], ["4"]),
    managed("matmul", "MatMul.exe", ["int"], ["int", "8"], name="matmul-int"),
    managed("matmul", "MatMul.exe", ["double"], ["double", "8"], name="matmul-double"),
    managed("hash64", "Hash64.exe", [], ["5000", "2"]),
    managed("intloop", "IntLoop.exe", [], ["1000", "3"]),
    managed("calls", "Calls.exe", [], ["15", "3"]),
    # Micro-benchmarks.
    managed("dispatch", "Dispatch.exe", [], ["50", "3"]),
    managed("gshared", "GShared.exe", [], ["50", "3"]),
    managed("interfaces", "Interfaces.exe", [], ["50", "3"]),
    managed("imt", "Imt.exe", ["slot"], ["slot", "50", "3"], name="imt-slot"),
    managed("imt", "Imt.exe", ["collision"], ["collision", "50", "3"], name="imt-collision"),
    managed("imt", "Imt.exe", ["generic"], ["generic", "50", "3"], name="imt-generic"),
    managed("accessors", "Accessors.exe", [], ["50", "3"]),
    managed("delegates", "Delegates.exe", [], ["1000"]),
    managed("saxpy", "Saxpy.exe", [], ["64", "3"]),
    ("saxpy-nosimd", "{orva} -O=-simd {b}/bench/saxpy/Saxpy.exe".split(),
     "{b}/bench/saxpy/bench_saxpy_reference".split(), [], ["64", "3"], {}, None),
    managed("vecfma", "VecFma.exe", ["vector"], ["vector", "64", "3"]),
    managed("vecfma", "VecFma.exe", ["scalar"], ["scalar", "64", "3"], name="vecfma-scalar"),
    managed("lock", "Lock.exe", [], ["1000"]),
    managed("threadpool", "ThreadPool.exe", [], ["1000"]),
    managed("sync", "Sync.exe", ["lock"], ["lock", "1000"], name="sync-lock"),
    managed("sync", "Sync.exe", ["pingpong"], ["pingpong", "100"], name="sync-pingpong"),
    managed("sync", "Sync.exe", ["interlocked"], ["interlocked", "1000"], name="sync-interlocked"),
    managed("throwcatch", "ThrowCatch.exe", [], ["100"]),
    managed("arrays", "Arrays.exe", [], ["1000", "3"]),
    managed("arraycopy", "ArrayCopy.exe", [], ["4096", "3"]),
    managed("structcopy", "StructCopy.exe", [], ["64", "3"]),
    managed("boxing", "Boxing.exe", [], ["5000"]),
    managed("gchandles", "GCHandles.exe", [], ["1000"]),
    managed("casts", "Casts.exe", [], ["256", "3"]),
    managed("storecast", "StoreCast.exe", ["stores"], ["stores", "5000"], name="storecast-stores"),
    managed("storecast", "StoreCast.exe", ["isinst"], ["isinst", "5000"], name="storecast-isinst"),
    managed("dictionary", "Dictionary.exe", [], ["1000", "2"]),
    # The profiler's event sites: throwing and allocating under a profiler that asks only for
    # thread events, against the same program without one (the "gcc" column); about 1.0.
    ("throwcatch-prof", "{orva} --profile=benchthreads {b}/bench/throwcatch/ThrowCatch.exe".split(),
     "{orva} {b}/bench/throwcatch/ThrowCatch.exe".split(), [], ["100"], {}, None),
    ("boxing-prof", "{orva} --profile=benchthreads {b}/bench/boxing/Boxing.exe".split(),
     "{orva} {b}/bench/boxing/Boxing.exe".split(), [], ["5000"], {}, None),
    # The debugger agent's cost to a program no client is attached to: arithmetic, calls and
    # arrays with the agent listening (server, not suspended, an ephemeral loopback port) against
    # the same program without it (the "gcc" column); at most 1.3.
    ("agent-listening", ["{orva}", "--debugger-agent=transport=dt_socket,server=y,suspend=n,address=127.0.0.1:0",
                         "{b}/bench/agentidle/AgentIdle.exe"],
     "{orva} {b}/bench/agentidle/AgentIdle.exe".split(), [], ["1000", "3"], {}, None),
    # The same for a loop built without optimisation, where a sequence point stands in the branch
    # that would otherwise become a conditional move: the agent's worst case, shown, not bounded.
    ("intloop-agent", ["{orva}", "--debugger-agent=transport=dt_socket,server=y,suspend=n,address=127.0.0.1:0",
                       "{b}/bench/intloop/IntLoop.exe"],
     "{orva} {b}/bench/intloop/IntLoop.exe".split(), [], ["1000", "3"], {}, None),
    # The agent with a client attached that only listens: the suite holds the other end of a
    # socket pair, makes an IDE's start-up requests (policy NONE) and a breakpoint in a method the
    # program never calls, then only reads; against the same program without the agent (the "gcc"
    # column); at most 1.3.
    ("agent-idle", ["{orva}", "--debugger-agent=transport=socket-fd,address={agent_fd},suspend=n",
                    "{b}/bench/agentidle/AgentIdle.exe"],
     "{orva} {b}/bench/agentidle/AgentIdle.exe".split(), [], ["1000", "3"], {}, None),
    managed("agentidle", "AgentIdle.exe", [], ["1000", "3"]),
    managed("strbuild", "StrBuild.exe", [], ["1000", "2"]),
    managed("pinvoke", "PInvoke.exe", [], ["1000"], env={"LD_LIBRARY_PATH": "{b}/bench/pinvoke"}),
    ("invoke", "{b}/bench/invoke/bench_invoke_host {b}/bench/invoke/Empty.dll".split(),
     "{b}/bench/invoke/bench_invoke_reference".split(), [], ["1000"],
     {"ORVA_PATH": "{b}/lib/orva/2.0"}, None),
    # Objective-C messages into a managed method through the bridge trampoline, from the loop of a
    # launcher bundle, against gcc -O2 calling the same shape through a pointer.
    ("objc-trampoline", "{b}/bundles/ObjcTrampoline.app/ObjcTrampoline".split(),
     "{b}/bench/objc-trampoline/bench_objc_trampoline_reference".split(), ["--app-arg=200000"],
     ["--app-arg=1000"], {}, None),
    # The runtime's own services, driven from C++.
    ("object-alloc", ["{b}/bench/object-alloc/bench_object_alloc"],
     ["{b}/bench/object-alloc/bench_object_alloc_reference"], [], ["100000"], {}, None),
    ("jit-info", ["{b}/bench/jit-info/bench_jit_info"], ["{b}/bench/jit-info/bench_jit_info_reference"],
     [], ["20000", "20000"], {}, None),
]

# The second size of a benchmark, a fifth of the full size's work or less (same order of
# arguments): it still starts up and compiles what the full size does, and the difference of the
# two times, most of the work, stands out of the noise of a busy machine.
SMALL = {
    "sieve": ["1000000", "4"],
    "fannkuch": ["7"],
    "spectralnorm": ["100"],
    "nbody": ["200000"],
    "binarytrees": ["12"],
    "matmul-int": ["int", "100"],
    "matmul-double": ["double", "100"],
    "hash64": ["1000000", "2"],
    "intloop": ["10000000", "1"],
    "intloop-agent": ["10000000", "1"],
    "agent-listening": ["1000000", "40"],
    "agent-idle": ["1000000", "40"],
    "agentidle": ["1000000", "40"],
    "objc-trampoline": ["--app-arg=20000"],
    "calls": ["30", "1"],
    "dispatch": ["1000", "2000"],
    "gshared": ["1000", "2000"],
    "interfaces": ["1000", "2000"],
    "imt-slot": ["slot", "1000", "2000"],
    "imt-collision": ["collision", "1000", "2000"],
    "imt-generic": ["generic", "1000", "2000"],
    "accessors": ["1000", "2000"],
    "delegates": ["2000000"],
    "saxpy": ["4096", "1200"],
    "saxpy-nosimd": ["4096", "1200"],
    "vecfma": ["vector", "4096", "800"],
    "vecfma-scalar": ["scalar", "4096", "800"],
    "lock": ["1000000"],
    "threadpool": ["200000"],
    "sync-lock": ["lock", "40000"],
    "sync-pingpong": ["pingpong", "4000"],
    "sync-interlocked": ["interlocked", "1000000"],
    "throwcatch": ["20000"],
    "throwcatch-prof": ["20000"],
    "arrays": ["1000000", "20"],
    "arraycopy": [str(4 * 1024 * 1024), "20"],
    "structcopy": ["4096", "400"],
    "boxing": ["4000000"],
    "boxing-prof": ["4000000"],
    "gchandles": ["100000"],
    "casts": ["4096", "400"],
    "storecast-stores": ["stores", "2000000"],
    "storecast-isinst": ["isinst", "2000000"],
    "dictionary": ["100000", "1"],
    "strbuild": ["100000", "2"],
    "pinvoke": ["2000000"],
}

# The fair reference beside gcc -O2 -m32: the floating-point programs in x87 code, which the JIT
# uses and which is far slower than SSE2 under the emulator; Fibonacci with both calls kept
# (gcc -O2 turns one into a loop and inlines the function into itself).
ALT = {
    "nbody": ("x87", ["{b}/bench/nbody/bench_nbody_reference_x87"]),
    "spectralnorm": ("x87", ["{b}/bench/spectralnorm/bench_spectralnorm_reference_x87"]),
    "matmul-double": ("x87", ["{b}/bench/matmul/bench_matmul_reference_x87"]),
    "calls": ("noinline", ["{b}/bench/calls/bench_calls_reference_noinline"]),
}

# --dump: the hot methods of a benchmark (as "Class:Method") and the C functions that match them
# in its reference.c (printed from main when gcc inlined them there).
HOT = {
    "sieve": (["SieveBench:Main"], ["main"]),
    "fannkuch": (["FannkuchBench:Run"], ["run"]),
    "spectralnorm": (["SpectralNormBench:MultiplyAv", "SpectralNormBench:MultiplyAtv", "SpectralNormBench:A"],
                     ["multiply_av", "multiply_atv", "a"]),
    "nbody": (["NBodyBench:Advance"], ["advance"]),
    "matmul-int": (["MatMulBench:Ints"], ["ints"]),
    "matmul-double": (["MatMulBench:Doubles"], ["doubles"]),
    "hash64": (["Hash64Bench:Mix", "Hash64Bench:Main"], ["mix", "main"]),
    "intloop": (["IntLoopBench:Work"], ["work"]),
    "calls": (["CallsBench:Fib"], ["fib"]),
}

# Start-up: wall time and peak resident memory of a hello world, against the C one and, with the
# debug-information registry started, against the same run without it.
STARTUPS = [
    ("startup", "{orva} {b}/bench/startup/Hello.exe".split(), ["{b}/bench/startup/bench_startup_reference"]),
    ("startup-debug", "{orva} --debug {b}/bench/startup/Hello.exe".split(), "{orva} {b}/bench/startup/Hello.exe".split()),
]

RESULT = re.compile(r"^(checksum|calls) .*$", re.M)
# The JIT passes whose effect the third configuration shows (turned off there).
PASSES_OFF = "consprop,copyprop,deadce,alias-analysis,cmov,loop,linears"
# The opt-in passes the fourth configuration adds to the default mask.
PASSES_ON = "ssa,abcrem"
JIT_TIME = re.compile(r"Total time spent JITting \(sec\)\s*:\s*([0-9.eE+-]+)")


def expand(words, subst):
    return [w.format(**subst) for w in words]


# The agent's end of the idle client's socket pair, in a command of an agent-idle entry.
AGENT_FD = "{agent_fd}"
# Timed runs need the idle client's requests in place for most of the run; a smoke run may end
# before they are made.
IDLE_SETUP_REQUIRED = True
# The class and the never-called method of the agent-idle program the breakpoint goes in.
IDLE_CLASS, IDLE_METHOD = "AgentIdleBench", "Unused"


class IdleClient:
    """An IDE that attached and then only listens: the handshake, the version, the start-up
    requests with policy NONE (EXCEPTION, THREAD_START, ASSEMBLY_LOAD, TYPE_LOAD) and a
    breakpoint at the start of a method the program never calls; after that it only reads the
    events. `error` holds what went wrong (None: nothing); a program that ends before the set-up
    is done is not an error."""

    def __init__(self, sock):
        self.sock = sock
        self.error = None
        self.ready = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        from orvadbg import protocol as P
        from orvadbg.client import Connection, ReplyError
        from orvadbg.wire import Writer
        c = Connection(self.sock)
        try:
            c.connect()
            c.version()
            c.set_protocol_version(P.MAJOR, P.MINOR)
            for kind in (P.EVENT_EXCEPTION, P.EVENT_THREAD_START, P.EVENT_ASSEMBLY_LOAD, P.EVENT_TYPE_LOAD):
                c.call(P.SET_EVENT_REQUEST, P.REQUEST_SET, Writer().byte(kind).byte(P.SUSPEND_POLICY_NONE).byte(0))
            # The program's class shows once its assembly is loaded.
            deadline = time.monotonic() + 120
            types = c.get_types(IDLE_CLASS)
            while not types and not c.closed:
                if time.monotonic() > deadline:
                    raise TimeoutError("no class " + IDLE_CLASS)
                time.sleep(0.02)
                types = c.get_types(IDLE_CLASS)
            r = c.call(P.SET_TYPE, P.TYPE_GET_METHODS, Writer().id(types[0]))
            methods = [r.id() for _ in range(r.int())]
            unused = [m for m in methods
                      if c.call(P.SET_METHOD, P.METHOD_GET_NAME, Writer().id(m)).string() == IDLE_METHOD]
            if not unused:
                raise LookupError("no method %s.%s" % (IDLE_CLASS, IDLE_METHOD))
            c.call(P.SET_EVENT_REQUEST, P.REQUEST_SET,
                   Writer().byte(P.EVENT_BREAKPOINT).byte(P.SUSPEND_POLICY_NONE).byte(1)
                   .byte(P.MOD_LOCATION_ONLY).id(unused[0]).long(0))
            self.ready = True
        except (EOFError, OSError) as e:
            if not c.closed:
                self.error = "idle client: %s" % e
        except (ReplyError, TimeoutError, LookupError, ValueError) as e:
            self.error = "idle client: %s" % e

    def finish(self):
        self.thread.join(120)
        if self.thread.is_alive():
            self.error = self.error or "idle client: set-up never ended"
        elif not self.ready and IDLE_SETUP_REQUIRED:
            self.error = self.error or "idle client: the program ended before the requests were made"
        self.sock.close()
        return self.error


def run(cmd, env):
    """Runs cmd; returns (exit code, output, wall seconds, peak resident KiB). A command holding
    AGENT_FD gets the agent's end of a socket pair there, and an IdleClient on the other end; a
    failure of the client is reported as exit code -1."""
    fds, client, theirs = (), None, None
    if any(AGENT_FD in w for w in cmd):
        ours, theirs = socket.socketpair()
        fds = (theirs.fileno(),)
        cmd = [w.replace(AGENT_FD, str(theirs.fileno())) for w in cmd]
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, pass_fds=fds)
    if theirs is not None:
        theirs.close()
        client = IdleClient(ours)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    text = out.decode("utf-8", "replace")
    if client is not None:
        error = client.finish()
        if error:
            return -1, text + "\n" + error, wall, usage.ru_maxrss
    return p.returncode, text, wall, usage.ru_maxrss


def result_line(out):
    m = RESULT.search(out)
    return m.group(0) if m else None


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def steady(full, small, ref_full, ref_small):
    """The ratio of the differences between the two sizes' medians, or None when a difference is
    not positive (the sizes too close for the noise)."""
    if not small or not ref_small:
        return None
    d, dr = median(full) - median(small), median(ref_full) - median(ref_small)
    return d / dr if d > 0 and dr > 0 else None


def gcc_assembly(b, target):
    """The flags and gcc's assembly of the reference target's reference.c, compiled with the
    target's own command (the one the build runs), or (None, None) when the build has no such
    target."""
    p = subprocess.run(["ninja", "-C", b, "-t", "commands", target], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, universal_newlines=True)
    line = next((l for l in p.stdout.splitlines() if " -c " in l and "reference.c" in l), None)
    if p.returncode != 0 or line is None:
        return None, None
    words = shlex.split(line)
    # Past the compiler cache's launcher, without the dependency file, the object and the debug
    # information.
    start = max((i for i, w in enumerate(words) if re.search(r"(^|/)(gcc|cc)(-[0-9.]+)?$", w)), default=0)
    cmd, skip = [], False
    for w in words[start:]:
        if skip:
            skip = False
        elif w in ("-MT", "-MF", "-o"):
            skip = True
        elif w not in ("-MD", "-c", "-g"):
            cmd.append(w)
    cmd += ["-S", "-o", "-", "-fno-asynchronous-unwind-tables"]
    p = subprocess.run(cmd, cwd=b, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    return " ".join(w for w in cmd[1:] if w.startswith("-") and not w.startswith(("-I", "-D"))), p.stdout


def function_text(asm, name):
    m = re.search(r"^%s:\n.*?^\t\.size\t%s, " % (re.escape(name), re.escape(name)), asm, re.M | re.S)
    return m.group(0) if m else None


def dump(name, subst, emu):
    """Prints the IR after the last pass and the machine code of the hot methods of benchmark
    `name`, run at its smoke size, and gcc's assembly of the matching C functions."""
    if name not in HOT:
        print("no hot methods listed for %s; listed: %s" % (name, ", ".join(sorted(HOT))), file=sys.stderr)
        return 2
    entry = next(e for e in SUITE if e[0] == name)
    _, ours, ref, _, smoke, extra, _ = entry
    methods, functions = HOT[name]
    for method in methods:
        env = dict(os.environ)
        for k, v in extra.items():
            env[k] = v.format(**subst)
        env["ORVA_VERBOSE_METHOD"] = method
        rc, out, _, _ = run(emu + expand(ours, subst) + smoke, env)
        print("==== ours: %s (the IR after the last pass, then the machine code)" % method)
        # Of the compile's trace, the blocks after the last pass and the disassembly.
        shown = False
        for line in out.splitlines():
            if line.startswith("DUMP BLOCK") or re.match(r"Method .* emitted at ", line):
                shown = True
            elif line.startswith(("LOCAL REGALLOC BLOCK", "converting method")) or RESULT.match(line):
                shown = False
            if shown and not line.startswith("Basic block "):
                print(line)
        if rc != 0:
            print("(exit %d) %s" % (rc, out.strip()[-400:]))
    targets = [os.path.basename(ref[0])]
    if name in ALT:
        targets.append(os.path.basename(ALT[name][1][0]))
    for target in targets:
        flags, asm = gcc_assembly(subst["b"], target)
        if asm is None:
            print("==== %s: no such target in %s" % (target, subst["b"]))
            continue
        for fn in functions:
            text = function_text(asm, fn)
            shown = fn
            if text is None:
                text, shown = function_text(asm, "main"), "main (%s was inlined there)" % fn
            print("==== gcc %s: %s" % (flags, shown))
            print((text or asm).rstrip())
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--emulator", default=os.environ.get("ORVA_EMULATOR", "qemu-i386"))
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--off", default=PASSES_OFF,
                    help="optimisations turned off in the third configuration (empty: no such run)")
    ap.add_argument("--on", default=PASSES_ON,
                    help="optimisations added in the fourth configuration (empty: no such run)")
    ap.add_argument("--part", default="1/1", help="I/N: only the I-th of N equal parts of the list")
    ap.add_argument("--dump", metavar="NAME",
                    help="print the IR and machine code of NAME's hot methods beside gcc's assembly")
    ap.add_argument("names", nargs="*")
    a = ap.parse_args()
    try:
        part, parts = (int(x) for x in a.part.split("/"))
        if not 1 <= part <= parts:
            raise ValueError
    except ValueError:
        print("--part takes I/N with 1 <= I <= N, not " + a.part, file=sys.stderr)
        return 2
    global IDLE_SETUP_REQUIRED
    IDLE_SETUP_REQUIRED = not a.smoke
    b = os.path.abspath(a.build)
    subst = {"b": b, "orva": os.path.join(b, "bin", "orva"), "agent_fd": AGENT_FD}
    emu = a.emulator.split() if a.emulator else []
    known = {e[0] for e in SUITE} | {e[0] for e in STARTUPS}
    if a.dump:
        return dump(a.dump, subst, emu)
    unknown = [n for n in a.names if n not in known]
    if unknown:
        print("unknown benchmark: " + ", ".join(unknown) + "; known: " + ", ".join(sorted(known)), file=sys.stderr)
        return 2
    chosen = [e for e in SUITE if not a.names or e[0] in a.names]
    chosen = chosen[part - 1::parts]
    failures = []
    medians = {}

    off_flag = ["-O=" + ",".join("-" + o for o in a.off.split(",") if o)] if a.off else []
    on_flag = ["-O=" + a.on] if a.on else []
    if a.smoke:
        print("%-14s %s" % ("benchmark", "result (smoke sizes)"))
    else:
        if off_flag:
            print("passes off: " + off_flag[0])
        if on_flag:
            print("passes added: " + on_flag[0])
        print("%-14s %10s %10s %10s %10s %8s %8s %8s %8s %8s %8s" % (
            "benchmark", "ours (s)", "off (s)", "on (s)", "gcc (s)", "ratio", "steady", "off/gcc", "on/gcc",
            "compile", "compile+"))
    for name, ours, ref, full, smoke, extra, waits in chosen:
        if waits and name not in a.names:
            print("%-14s skipped: waits for %s" % (name, waits))
            continue
        env = dict(os.environ)
        for k, v in extra.items():
            env[k] = v.format(**subst)
        args = smoke if a.smoke else full
        ours_cmd = emu + expand(ours, subst) + args
        ref_cmd = emu + expand(ref, subst) + args
        small = None if a.smoke else SMALL.get(name)
        ours_small = emu + expand(ours, subst) + small if small else None
        ref_small = emu + expand(ref, subst) + small if small else None
        alt_label, alt = ALT.get(name, (None, None))
        alt_cmd = emu + expand(alt, subst) + args if alt else None
        alt_small = emu + expand(alt, subst) + small if alt and small else None
        off_cmd = emu + expand(ours[:1], subst) + off_flag + expand(ours[1:], subst) + args \
            if off_flag and ours[0] == "{orva}" else None
        on_cmd = emu + expand(ours[:1], subst) + on_flag + expand(ours[1:], subst) + args \
            if on_flag and ours[0] == "{orva}" and not any(w.startswith("-O=") for w in ours[1:]) else None
        rc, out, _, _ = run(ref_cmd, env)
        expected = result_line(out)
        if rc != 0 or expected is None:
            failures.append(name)
            print("%-14s FAILED: reference exit %d: %s" % (name, rc, out.strip()[:200]))
            continue
        expected_small = None
        if small:
            rc, out, _, _ = run(ref_small, env)
            expected_small = result_line(out)
            if rc != 0 or expected_small is None:
                failures.append(name)
                print("%-14s FAILED: reference exit %d at the second size: %s" % (name, rc, out.strip()[:200]))
                continue
        times_ours, times_off, times_on, times_ref, wrong = [], [], [], [], None
        times_small, times_ref_small, times_alt, times_alt_small = [], [], [], []
        # Each timed command with the result it must print and the list its times go to.
        timed = []
        if small:
            timed += [(ours_small, expected_small, times_small, "at the second size")]
        timed += [(ref_cmd, expected, times_ref, "the reference")]
        if small:
            timed += [(ref_small, expected_small, times_ref_small, "the reference at the second size")]
        if alt_cmd:
            timed += [(alt_cmd, expected, times_alt, "the %s reference" % alt_label)]
        if alt_small:
            timed += [(alt_small, expected_small, times_alt_small, "the %s reference at the second size" % alt_label)]
        for i in range(1 if a.smoke else a.runs):
            rc, out, wall, _ = run(ours_cmd, env)
            if rc != 0 or result_line(out) != expected:
                got = result_line(out) if rc == 0 else out.strip()[-200:]
                wrong = "exit %d, %s against the reference's %s" % (rc, got or out.strip()[:200], expected)
                break
            times_ours.append(wall)
            if off_cmd:
                rc, out, wall, _ = run(off_cmd, env)
                if rc != 0 or result_line(out) != expected:
                    wrong = "with %s: exit %d, %s against the reference's %s" % (
                        off_flag[0], rc, result_line(out) or out.strip()[:200], expected)
                    break
                times_off.append(wall)
            if on_cmd:
                rc, out, wall, _ = run(on_cmd, env)
                if rc != 0 or result_line(out) != expected:
                    wrong = "with %s: exit %d, %s against the reference's %s" % (
                        on_flag[0], rc, result_line(out) or out.strip()[:200], expected)
                    break
                times_on.append(wall)
            if a.smoke:
                if alt_cmd:
                    rc, out, _, _ = run(alt_cmd, env)
                    if rc != 0 or result_line(out) != expected:
                        wrong = "the %s reference: exit %d, %s against %s" % (
                            alt_label, rc, result_line(out) or out.strip()[:200], expected)
                break
            for cmd, want, times, what in timed:
                rc, out, wall, _ = run(cmd, env)
                if rc != 0 or result_line(out) != want:
                    wrong = "%s: exit %d, %s against %s" % (what, rc, result_line(out) or out.strip()[:200], want)
                    break
                times.append(wall)
            if wrong:
                break
        if wrong:
            failures.append(name)
            print("%-14s WRONG RESULT: %s" % (name, wrong))
            continue
        if a.smoke:
            print("%-14s ok (%s)" % (name, expected))
            continue
        def compile_share(flags):
            stats_cmd = emu + [subst["orva"], "--stats"] + flags + expand(ours[1:], subst) + args
            rc, out, wall, _ = run(stats_cmd, env)
            m = JIT_TIME.search(out)
            if rc == 0 and m and wall > 0:
                return "%.0f%%" % (100.0 * float(m.group(1)) / wall)
            return "-"
        share = compile_share([]) if ours[0] == "{orva}" else "-"
        share_on = compile_share(on_flag) if on_cmd else "-"
        mo, mr = median(times_ours), median(times_ref)
        medians[name] = mo
        moff = "%10.3f" % median(times_off) if times_off else "%10s" % "-"
        roff = "%8.2f" % (median(times_off) / mr) if times_off and mr > 0 else "%8s" % "-"
        mon = "%10.3f" % median(times_on) if times_on else "%10s" % "-"
        ron = "%8.2f" % (median(times_on) / mr) if times_on and mr > 0 else "%8s" % "-"
        st = steady(times_ours, times_small, times_ref, times_ref_small)
        print("%-14s %10.3f %s %s %10.3f %8.2f %8s %s %s %8s %8s" % (
            name, mo, moff, mon, mr, mo / mr if mr > 0 else float("inf"), "%.2f" % st if st else "-", roff, ron,
            share, share_on))
        if times_alt:
            ma = median(times_alt)
            st = steady(times_ours, times_small, times_alt, times_alt_small)
            print("%-14s %10s %10s %10s %10.3f %8.2f %8s" % (
                "  vs " + alt_label, "", "", "", ma, mo / ma if ma > 0 else float("inf"), "%.2f" % st if st else "-"))
        sys.stdout.flush()
    # The vector intrinsics against the vectors' own IL bodies.
    if medians.get("saxpy") and medians.get("saxpy-nosimd"):
        print("%-14s %10s %10s %10s %10s %8.2f" % ("saxpy/nosimd", "", "", "", "", medians["saxpy"] / medians["saxpy-nosimd"]))
    # The vector kernel against its scalar C# form.
    if medians.get("vecfma") and medians.get("vecfma-scalar"):
        print("%-14s %10s %10s %10s %10s %8.2f" % ("vecfma/scalar", "", "", "", "", medians["vecfma"] / medians["vecfma-scalar"]))

    for name, ours, ref in STARTUPS:
        if (a.names and name not in a.names) or part != parts:
            continue
        env = dict(os.environ)
        walls_o, walls_r, rss_o, rss_r, wrong = [], [], [], [], None
        for i in range(1 if a.smoke else a.runs):
            rc, out, wall, rss = run(emu + expand(ours, subst), env)
            rc2, out2, wall2, rss2 = run(emu + expand(ref, subst), env)
            if rc != 0 or rc2 != 0 or out != out2 or not out:
                wrong = "ours exit %d [%s], reference exit %d [%s]" % (rc, out.strip()[:200], rc2, out2.strip())
                break
            walls_o.append(wall)
            walls_r.append(wall2)
            rss_o.append(rss)
            rss_r.append(rss2)
        if wrong:
            failures.append(name)
            print("%-14s WRONG RESULT: %s" % (name, wrong))
        elif a.smoke:
            print("%-14s ok (%s)" % (name, out.strip()))
        else:
            mo, mr = median(walls_o), median(walls_r)
            print("%-14s %10.3f %10s %10s %10.3f %8.2f %8s %8s %8s %8s %8s" % (name, mo, "-", "-", mr, mo / mr, "-", "-",
                                                                         "-", "-", "-"))
            ko, kr = median(rss_o), median(rss_r)
            print("%-14s %8d KiB %10s %10s %6d KiB %8.2f %8s %8s %8s %8s %8s" % (name + "-rss", ko, "-", "-", kr, ko / kr,
                                                                             "-", "-", "-", "-", "-"))

    if failures:
        print("failed: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
