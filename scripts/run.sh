#!/usr/bin/env bash
# Sets up, builds and runs the sample app bundle through the launcher.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
dir="$top/build/debug"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-i386.cmake" -DORVA_ASAN=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"
qemu-i386 "$dir/bundles/HelloApp.app/HelloApp" --app-arg=bundle --app-arg=world
