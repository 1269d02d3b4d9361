#!/usr/bin/env bash
# Sets up, builds and runs every test: the debug build, then the AddressSanitizer build.
# ORVA_TEST_BUILDS="debug" (or "asan") runs only one of them. When the debug build is among them,
# the fuzz targets of the metadata loader and the translator then run for ORVA_FUZZ_SECONDS each
# (default 120; 0 skips them).
# The AddressSanitizer build copies its managed programs from the debug build when both are built,
# and runs every native test but only a fixed sample of the managed-program tests (one in
# ORVA_ASAN_SAMPLE, default 8; 1 runs them all): every program still runs in the debug build.
# After each build's tests come the five slowest with their times; a test that took longer than
# ORVA_TEST_WARN_SECONDS (default 120) fails the run, so that a test creeping toward CTest's
# limit is seen long before it hangs the suite. Each stage's time is printed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
warn=${ORVA_TEST_WARN_SECONDS:-120}
builds=${ORVA_TEST_BUILDS:-debug asan}

stage_names=()
stage_secs=()
stage_start=0
stage=""
begin() { stage=$1; stage_start=$(date +%s); }
done_stage() { stage_names+=("$stage"); stage_secs+=($(( $(date +%s) - stage_start ))); stage=""; }
report_stages() {
  [ -z "$stage" ] || { stage="$stage (stopped)"; done_stage; }
  echo "--- stage times"
  local i total=0
  for i in "${!stage_names[@]}"; do
    printf "%7d s  %s\n" "${stage_secs[$i]}" "${stage_names[$i]}"
    total=$((total + stage_secs[i]))
  done
  printf "%7d s  in all, on %s cores\n" "$total" "$(nproc)"
}
trap report_stages EXIT

# slowest <JUnit report>: the five longest test cases of that run, longest first.
slowest() {
  [ -s "$1" ] || return 0
  echo "--- five slowest tests"
  # Names are XML-escaped in the report, so a test case's attributes never hold a bare quote.
  sed -n 's/^[[:space:]]*<testcase name="\([^"]*\)".* time="\([0-9.]*\)" status="\([a-z]*\)".*/\2 \3 \1/p' "$1" |
    sort -k1,1 -rn |
    awk 'NR <= 5 {
           name = substr($0, length($1) + length($2) + 3)
           gsub(/&quot;/, "\"", name); gsub(/&apos;/, "\047", name)
           gsub(/&lt;/, "<", name); gsub(/&gt;/, ">", name); gsub(/&amp;/, "\\&", name)
           printf "%9.2f s  %s%s\n", $1, name, $2 == "run" ? "" : "  (" $2 ")"
         }'
}

# too_slow <JUnit report>: names every test that ran longer than the warning limit; fails if any.
too_slow() {
  [ -s "$1" ] || return 0
  sed -n 's/^[[:space:]]*<testcase name="\([^"]*\)".* time="\([0-9.]*\)".*/\2 \1/p' "$1" |
    awk -v limit="$warn" '$1 > limit { printf "test: %s took %.0f s, more than the %d s a test may take\n",
                                       substr($0, length($1) + 2), $1, limit; bad = 1 }
                          END { exit bad }' >&2
}

begin "set-up"
"$top/scripts/setup.sh"
done_stage
jobs=$(nproc)
for build in $builds; do
  managed_from=""
  case "$build" in
    debug) asan=OFF ;;
    asan)  asan=ON
           case " $builds " in *" debug "*) managed_from="$top/build/debug" ;; esac ;;
    *) echo "test: unknown build '$build' (debug or asan)" >&2; exit 2 ;;
  esac
  dir="$top/build/$build"
  echo "=== $build build"
  begin "$build build"
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-i386.cmake" \
        -DORVA_ASAN=$asan -DORVA_MANAGED_FROM="$managed_from" -DORVA_CCACHE_DIR="$top/build/ccache" >/dev/null
  cmake --build "$dir" -j "$jobs"
  done_stage
  report="$dir/Testing/orva-junit.xml"
  rm -f "$report"
  select=()
  if [ "$build" = asan ]; then
    (cd "$dir" && ctest --show-only=json-v1) |
      python3 "$top/scripts/select-tests.py" --sample "${ORVA_ASAN_SAMPLE:-8}" --out "$dir/Testing/selected.txt" >/dev/null
    select=(-I "$dir/Testing/selected.txt")
  fi
  begin "$build tests"
  status=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 --output-junit "$report" "${select[@]}") ||
    status=$?
  done_stage
  slowest "$report"
  too_slow "$report" || status=1
  [ "$status" = 0 ] || exit "$status"
done
case " $builds " in
  *" debug "*)
    if [ "${ORVA_FUZZ_SECONDS:-120}" != 0 ]; then
      echo "=== metadata fuzz target"
      begin "metadata fuzz (build and run)"
      ORVA_FUZZ_SECONDS=${ORVA_FUZZ_SECONDS:-120} "$top/scripts/fuzz-metadata.sh"
      done_stage
      echo "=== translator fuzz target"
      begin "translator fuzz (build and run)"
      ORVA_FUZZ_SECONDS=${ORVA_FUZZ_SECONDS:-120} "$top/scripts/fuzz-translator.sh"
      done_stage
    fi ;;
esac
