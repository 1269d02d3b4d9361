#!/usr/bin/env python3
"""Runs the benchmark suite: each program on our runtime and its C reference under the same
emulator, alternating, and prints the medians and their ratio. Managed programs also run with the
optimisations of --off turned off, so the gain of those passes shows beside the reference, and
with the opt-in optimisations of --on added (SSA form and bounds-check removal). Every
run's checksum line must be the reference's, so a wrong result is never reported as a speed.
Called by scripts/bench.sh."""
import argparse
import os
import re
import subprocess
import sys
import time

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
    managed("strbuild", "StrBuild.exe", [], ["1000", "2"]),
    managed("pinvoke", "PInvoke.exe", [], ["1000"], env={"LD_LIBRARY_PATH": "{b}/bench/pinvoke"}),
    ("invoke", "{b}/bench/invoke/bench_invoke_host {b}/bench/invoke/Empty.dll".split(),
     "{b}/bench/invoke/bench_invoke_reference".split(), [], ["1000"],
     {"ORVA_PATH": "{b}/lib/orva/2.0"}, None),
    # The runtime's own services, driven from C++.
    ("object-alloc", ["{b}/bench/object-alloc/bench_object_alloc"],
     ["{b}/bench/object-alloc/bench_object_alloc_reference"], [], ["100000"], {}, None),
    ("jit-info", ["{b}/bench/jit-info/bench_jit_info"], ["{b}/bench/jit-info/bench_jit_info_reference"],
     [], ["20000", "20000"], {}, None),
]

# Start-up: wall time and peak resident memory of a hello world.
STARTUP = ("startup", "{orva} {b}/bench/startup/Hello.exe".split(), ["{b}/bench/startup/bench_startup_reference"])

RESULT = re.compile(r"^(checksum|calls) .*$", re.M)
# The JIT passes whose effect the third configuration shows (turned off there).
PASSES_OFF = "consprop,copyprop,deadce,alias-analysis,cmov,loop,linears"
# The opt-in passes the fourth configuration adds to the default mask.
PASSES_ON = "ssa,abcrem"
JIT_TIME = re.compile(r"Total time spent JITting \(sec\)\s*:\s*([0-9.eE+-]+)")


def expand(words, subst):
    return [w.format(**subst) for w in words]


def run(cmd, env):
    """Runs cmd; returns (exit code, output, wall seconds, peak resident KiB)."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, out.decode("utf-8", "replace"), wall, usage.ru_maxrss


def result_line(out):
    m = RESULT.search(out)
    return m.group(0) if m else None


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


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
    ap.add_argument("names", nargs="*")
    a = ap.parse_args()
    try:
        part, parts = (int(x) for x in a.part.split("/"))
        if not 1 <= part <= parts:
            raise ValueError
    except ValueError:
        print("--part takes I/N with 1 <= I <= N, not " + a.part, file=sys.stderr)
        return 2
    b = os.path.abspath(a.build)
    subst = {"b": b, "orva": os.path.join(b, "bin", "orva")}
    emu = a.emulator.split() if a.emulator else []
    known = {e[0] for e in SUITE} | {STARTUP[0]}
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
        print("%-14s %10s %10s %10s %10s %8s %8s %8s %8s %8s" % (
            "benchmark", "ours (s)", "off (s)", "on (s)", "gcc (s)", "ratio", "off/gcc", "on/gcc", "compile",
            "compile+"))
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
        times_ours, times_off, times_on, times_ref, wrong = [], [], [], [], None
        for i in range(1 if a.smoke else a.runs):
            rc, out, wall, _ = run(ours_cmd, env)
            if rc != 0 or result_line(out) != expected:
                wrong = "exit %d, %s against the reference's %s" % (rc, result_line(out) or out.strip()[:200], expected)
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
                break
            rc, out, wall, _ = run(ref_cmd, env)
            if rc != 0 or result_line(out) != expected:
                wrong = "the reference changed its result: " + out.strip()[:200]
                break
            times_ref.append(wall)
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
        print("%-14s %10.3f %s %s %10.3f %8.2f %s %s %8s %8s" % (
            name, mo, moff, mon, mr, mo / mr if mr > 0 else float("inf"), roff, ron, share, share_on))
        sys.stdout.flush()
    # The vector intrinsics against the vectors' own IL bodies.
    if medians.get("saxpy") and medians.get("saxpy-nosimd"):
        print("%-14s %10s %10s %10s %10s %8.2f" % ("saxpy/nosimd", "", "", "", "", medians["saxpy"] / medians["saxpy-nosimd"]))

    if (not a.names or STARTUP[0] in a.names) and part == parts:
        name, ours, ref = STARTUP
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
            print("%-14s %10.3f %10s %10s %10.3f %8.2f %8s %8s %8s %8s" % (name, mo, "-", "-", mr, mo / mr, "-", "-",
                                                                     "-", "-"))
            ko, kr = median(rss_o), median(rss_r)
            print("%-14s %8d KiB %10s %10s %6d KiB %8.2f %8s %8s %8s %8s" % ("startup-rss", ko, "-", "-", kr, ko / kr,
                                                                         "-", "-", "-", "-"))

    if failures:
        print("failed: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
