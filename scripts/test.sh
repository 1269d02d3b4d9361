#!/usr/bin/env bash
# Sets up, builds and runs every test: the debug build, then the AddressSanitizer build.
# ORVA_TEST_BUILDS="debug" (or "asan") runs only one of them. When the debug build is among them,
# the fuzz targets of the metadata loader and the translator then run for ORVA_FUZZ_SECONDS each
# (default 120; 0 skips them).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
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
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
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
