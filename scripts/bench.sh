#!/usr/bin/env bash
# Builds the runtime and the benchmarks at -O2 with assertions kept (build/release), then runs every benchmark on our
# runtime with the default options, on our runtime with the local and register passes off, on our
# runtime with SSA form and bounds-check removal added, and on its C reference (gcc -O2 -m32) under
# the same emulator, alternating, five times each, and prints name, the four medians, the ratios
# ours/gcc, off/gcc and on/gcc and the share of our time spent compiling (default options and
# with the added passes). Most benchmarks run at a second, smaller size too, ours and the
# reference's: "steady" is the difference of the two sizes' times, ours over gcc's, so that
# start-up and compilation cancel out and only the generated code's steady state is compared.
# The floating-point benchmarks (nbody, spectralnorm, matmul-double) print a second row against
# the same C in x87 code (gcc -O2 -m32 -mfpmath=387, the JIT's own choice and far slower than SSE2
# under the emulator), calls one against the C built with -fno-optimize-sibling-calls -fno-inline
# (gcc -O2 otherwise turns the recursion into a loop and inlines it into itself). A benchmark
# whose output differs from its reference's fails the run.
#
#   scripts/bench.sh [--smoke] [--runs N] [--build DIR] [--no-build] [--off LIST] [--on LIST] [--part I/N] [NAME...]
#   scripts/bench.sh [--build DIR] [--no-build] --dump NAME
#
#   --smoke      tiny sizes, one run each: only checks the outputs (CI runs this)
#   --runs N     timed runs of each program (default 5)
#   --build DIR  build directory (default build/release, configured on first use)
#   --no-build   use DIR as it is
#   --off LIST   optimisations off in the second configuration (default
#                consprop,copyprop,deadce,alias-analysis,cmov,loop,linears; "" for no such run)
#   --on LIST    optimisations added in the fourth configuration (default ssa,abcrem; "" for none)
#   --part I/N   only the I-th of N equal parts of the list (1 <= I <= N), so that parts can run
#                side by side
#   --dump NAME  no timing: runs benchmark NAME at its smoke size and prints, for each of its hot
#                methods, the IR after the last pass and the machine code (ORVA_VERBOSE_METHOD),
#                then gcc's assembly (-S) of the same functions of its C reference
#   NAME...      only these benchmarks
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
smoke=()
runs=5
do_build=1
names=()
off=()
on=()
part=()
dump=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=(--smoke) ;;
    --runs) runs="$2"; shift ;;
    --build) build="$2"; shift ;;
    --no-build) do_build=0 ;;
    --off) off=(--off "$2"); shift ;;
    --on) on=(--on "$2"); shift ;;
    --part) part=(--part "$2"); shift ;;
    --dump) dump=(--dump "$2"); shift ;;
    -h|--help) sed -n '2,31p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
    *) names+=("$1") ;;
  esac
  shift
done

if [ "$do_build" = 1 ]; then
  "$root/scripts/setup.sh"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i386.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DORVA_ASAN=OFF
  fi
  cmake --build "$build" --target bench_suite -j "${ORVA_BENCH_JOBS:-2}"
fi
exec python3 "$root/bench/suite.py" --build "$build" --runs "$runs" "${smoke[@]}" "${off[@]}" "${on[@]}" "${part[@]}" "${dump[@]}" "${names[@]}"
