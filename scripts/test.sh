#!/usr/bin/env bash
# Sets up, builds and runs every test: the debug build, then the AddressSanitizer build.
# ORVA_TEST_BUILDS="debug" (or "asan") runs only one of them. When the debug build is among them,
# the fuzz targets of the metadata loader and the translator then run for ORVA_FUZZ_SECONDS each
# (default 120; 0 skips them).
# After each build's tests come the five slowest with their times, so that a test creeping
# toward CTest's limit is seen before it fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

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

"$top/scripts/setup.sh"
jobs=$(nproc)
for build in ${ORVA_TEST_BUILDS:-debug asan}; do
  case "$build" in
    debug) asan=OFF ;;
    asan)  asan=ON ;;
    *) echo "test: unknown build '$build' (debug or asan)" >&2; exit 2 ;;
  esac
  dir="$top/build/$build"
  echo "=== $build build"
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-i386.cmake" \
        -DORVA_ASAN=$asan >/dev/null
  cmake --build "$dir" -j "$jobs"
  report="$dir/Testing/orva-junit.xml"
  rm -f "$report"
  status=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 --output-junit "$report") || status=$?
  slowest "$report"
  [ "$status" = 0 ] || exit "$status"
done
case " ${ORVA_TEST_BUILDS:-debug asan} " in
  *" debug "*)
    if [ "${ORVA_FUZZ_SECONDS:-120}" != 0 ]; then
      echo "=== metadata fuzz target"
      ORVA_FUZZ_SECONDS=${ORVA_FUZZ_SECONDS:-120} "$top/scripts/fuzz-metadata.sh"
      echo "=== translator fuzz target"
      ORVA_FUZZ_SECONDS=${ORVA_FUZZ_SECONDS:-120} "$top/scripts/fuzz-translator.sh"
    fi ;;
esac
