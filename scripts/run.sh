#!/usr/bin/env bash
# Sets up, builds and runs the sample app through the orva driver.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
dir="$top/build/debug"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-i386.cmake" -DORVA_ASAN=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"
qemu-i386 "$dir/bin/orva" "$dir/samples/hello.exe"
