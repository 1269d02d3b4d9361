#!/usr/bin/env bash
# Builds the metadata fuzz target (clang, i386, libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it under the emulator for a bounded time.
# ORVA_FUZZ_SECONDS sets the run time (default 120). Inputs that crash land in
# build/fuzz/crashes/; copy them to tests/metadata/fuzz/crashes/ so that the replay test keeps them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${ORVA_FUZZ_SECONDS:-120}
debug="$top/build/debug"
out="$top/build/fuzz"
clangxx=$(command -v clang++-14 || command -v clang++)

# The support libraries come from the debug build, uninstrumented; the loader itself is
# compiled here with coverage and the sanitizers.
if [ ! -f "$debug/build.ninja" ]; then
  cmake -S "$top" -B "$debug" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-i386.cmake" >/dev/null
fi
cmake --build "$debug" --target orvaeg utils io-layer >/dev/null

mkdir -p "$out/seeds" "$out/corpus" "$out/crashes"
g++ -std=c++20 -O1 -I"$top/tests/metadata" "$top/tests/metadata/fuzz/write_seeds.cpp" \
    "$top/tests/metadata/pe_builder.cpp" -o "$out/write_seeds"
"$out/write_seeds" "$out/seeds"
# A few small real assemblies as seeds too.
mapfile -t small < <(find /usr/share/dotnet/shared/Microsoft.NETCore.App -name '*.dll' -size -24k 2>/dev/null | sort)
for f in "${small[@]:0:6}"; do cp "$f" "$out/seeds/"; done
if [ -d "$top/tests/metadata/fuzz/crashes" ]; then
  find "$top/tests/metadata/fuzz/crashes" -type f ! -name README -exec cp {} "$out/seeds/" \;
fi

libs=()
for l in utils/libutils.a io-layer/libio-layer.a orvaeg/liborvaeg.a utils/libutils.a; do
  [ -f "$debug/$l" ] && libs+=("$debug/$l")
done
# The metadata sources go into an archive, so that only what image opening and the table
# decoders reach is linked; the subsystems they call that do not exist yet are the tests' doubles.
cflags=(-m32 -std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
        -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE -I"$top" -I"$top/metadata" -I"$top/tests/metadata")
rm -rf "$out/obj" && mkdir -p "$out/obj"
for src in "$top"/metadata/*.cpp; do
  "$clangxx" "${cflags[@]}" -c "$src" -o "$out/obj/$(basename "$src" .cpp).o"
done
rm -f "$out/libmetadata-fuzz.a"
ar rcs "$out/libmetadata-fuzz.a" "$out"/obj/*.o
"$clangxx" "${cflags[@]}" -fsanitize=fuzzer \
    "$top/tests/metadata/fuzz/fuzz_image.cpp" "$top/tests/metadata/double_services.cpp" \
    "$top/tests/metadata/double_class_loader.cpp" "$top/tests/metadata/double_type_services.cpp" \
    "$top/tests/metadata/double_member_services.cpp" \
    "$out/libmetadata-fuzz.a" "${libs[@]}" "$out/libmetadata-fuzz.a" -no-pie -lpthread -ldl -lgc -lz -o "$out/fuzz_image"

# The fuzzer's runtime cannot list directories under the emulator (no 64-bit offsets there), so
# the seeds go in as a list of files.
find "$out/seeds" "$out/corpus" -type f | paste -sd, - > "$out/seed-list"
echo "fuzz: running for ${secs}s"
# The leak checker's tracer cannot run under the emulator; leaks are not what this looks for.
ASAN_OPTIONS=detect_leaks=0 qemu-i386 "$out/fuzz_image" -dict="$top/tests/metadata/fuzz/metadata.dict" -max_total_time="$secs" \
    -max_len=32768 -detect_leaks=0 -close_fd_mask=2 -rss_limit_mb=0 -artifact_prefix="$out/crashes/" \
    -seed_inputs=@"$out/seed-list" "$out/corpus"
