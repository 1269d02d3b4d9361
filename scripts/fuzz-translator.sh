#!/usr/bin/env bash
# Builds the translator fuzz target (clang, i386, libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it under the emulator for a bounded time.
# ORVA_FUZZ_SECONDS sets the run time (default 120), ORVA_FUZZ_SEED the seed (default 1). Inputs that crash land in
# build/fuzz-translator/crashes/; copy them to tests/mini/fuzz/crashes/ so that the replay test
# keeps them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${ORVA_FUZZ_SECONDS:-120}
debug="$top/build/debug"
out="$top/build/fuzz-translator"
clangxx=$(command -v clang++-14 || command -v clang++)

if [ ! -f "$debug/build.ninja" ]; then
  cmake -S "$top" -B "$debug" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-i386.cmake" >/dev/null
fi
cmake --build "$debug" --target orvaeg utils io-layer >/dev/null

mkdir -p "$out/seeds" "$out/corpus" "$out/crashes"
# Seeds: small bodies in the input format (max stack, locals choice, clause choice, IL).
printf '\x08\x00\x00\x2a' > "$out/seeds/ret"
printf '\x08\x00\x00\x16\x2d\x03\x17\x2b\x01\x18\x26\x2a' > "$out/seeds/cond"
printf '\x08\x02\x00\x06\x26\x07\x26\x2a' > "$out/seeds/locals"
printf '\x08\x00\xc4\x16\x26\x2b\x01\x2a\x2a' > "$out/seeds/clause"
printf '\x02\x00\x00\x45\x01\x00\x00\x00\x00\x00\x00\x00\x2a' > "$out/seeds/switch"
printf '\x08\x03\x00\x12\x00\x12\x00\x71\x01\x00\x00\x02\x81\x01\x00\x00\x02\x2a' > "$out/seeds/vtype"
printf '\x08\x01\x00\x12\x00\x17\x54\x12\x00\x4a\x0a\x2a' > "$out/seeds/indirect"
printf '\x08\x02\x00\x06\x25\x26\x26\x22\x00\x00\x80\x3f\x26\x2a' > "$out/seeds/dup"
# Casts, boxes and fields over the classes and fields of the first tokens
# (tests/mini/front-end/casts-fields/fuzz).
printf '\x08\x01\x00\x06\x8c\x02\x00\x00\x02\x75\x01\x00\x00\x02\x26\x2a' > "$out/seeds/isinst"
printf '\x08\x01\x00\x06\x8c\x02\x00\x00\x02\x74\x05\x00\x00\x02\x26\x2a' > "$out/seeds/castclass"
printf '\x08\x01\x00\x06\x8c\x02\x00\x00\x02\xa5\x02\x00\x00\x02\x26\x2a' > "$out/seeds/unbox"
printf '\x08\x01\x00\x06\x8c\x02\x00\x00\x02\x2d\x01\x2a\x2a' > "$out/seeds/boxbr"
printf '\x08\x00\x00\x7e\x03\x00\x00\x04\x26\x7e\x04\x00\x00\x04\x80\x03\x00\x00\x04\x2a' > "$out/seeds/statics"
printf '\x08\x01\x00\x06\x8c\x02\x00\x00\x02\x7b\x01\x00\x00\x04\x26\x2a' > "$out/seeds/ldfld"
printf '\x08\x03\x00\x06\x7b\x05\x00\x00\x04\x26\x2a' > "$out/seeds/ldfld-struct"
if [ -d "$top/tests/mini/fuzz/crashes" ]; then
  find "$top/tests/mini/fuzz/crashes" -type f ! -name README -exec cp {} "$out/seeds/" \;
fi

libs=()
for l in utils/libutils.a io-layer/libio-layer.a orvaeg/liborvaeg.a utils/libutils.a; do
  [ -f "$debug/$l" ] && libs+=("$debug/$l")
done
cflags=(-m32 -std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
        -fno-exceptions -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE -DORVA_TRANSLATOR_FUZZ -I"$top" -I"$top/metadata" -I"$top/mini")
rm -rf "$out/obj" && mkdir -p "$out/obj"
fe="$top/tests/mini/front-end"
srcs=("$top"/mini/ir/ir-emit.cpp "$top"/mini/front-end/method-to-ir*.cpp "$top"/mini/front-end/mini-native-types.cpp "$top"/mini/ir/native-types.cpp "$top"/mini/ir/inline-copy.cpp "$top"/mini/ir/ir-verify.cpp "$top"/mini/ir/ir-opcodes.cpp "$top"/mini/ir/ir-print.cpp "$top"/mini/x86/x86-desc.cpp "$top"/mini/x86/x86-registers.cpp
      "$top"/metadata/loader/opcodes.cpp "$top"/metadata/loader/mempool.cpp
      "$top"/metadata/types/basic-block.cpp "$top"/metadata/types/basic-block-method.cpp "$top"/tests/mini/fuzz/double_errors.cpp "$top"/tests/mini/fuzz/double_runtime.cpp
      "$top"/tests/mini/translator_support.cpp "$top"/tests/mini/double_jit_services.cpp
      "$top"/tests/mini/double_metadata_services.cpp
      "$fe"/arithmetic-branches/doubles/*.cpp "$fe"/arithmetic-branches/metadata-doubles/*.cpp
      "$fe"/arithmetic-branches/fuzz/*.cpp
      "$fe"/loads-stores/doubles/*.cpp "$fe"/loads-stores/fuzz/*.cpp
      "$fe"/calls/doubles/*.cpp
      "$fe"/casts-fields/doubles/*.cpp "$fe"/casts-fields/fuzz/*.cpp
      "$fe"/arrays-intrinsics/doubles/*.cpp "$fe"/arrays-intrinsics/fuzz/*.cpp
      "$fe"/tokens-simd/doubles/*.cpp "$fe"/tokens-simd/fuzz/*.cpp
      "$top"/mini/front-end/lower-generic.cpp "$top"/mini/passes/constant-folding.cpp "$top"/tests/mini/passes/lowering/fuzz/*.cpp)
# The front-end files come first and the test doubles after them: several test folders double
# the same services, and the link keeps the first definition of each name, so the front end's
# own code always wins over a double of it.
# Compiled side by side, one per core: on a small machine this is most of the stage's start-up.
objs=()
pids=()
n=0
procs=$(nproc)
for src in "${srcs[@]}"; do
  n=$((n + 1))
  obj="$out/obj/$(printf '%03d' "$n")-$(basename "$src" .cpp).o"
  "$clangxx" "${cflags[@]}" -c "$src" -o "$obj" &
  pids+=($!)
  objs+=("$obj")
  if [ "$(jobs -r | wc -l)" -ge "$procs" ]; then wait -n || true; fi
done
for p in "${pids[@]}"; do wait "$p"; done
"$clangxx" "${cflags[@]}" -fsanitize=fuzzer "$top/tests/mini/fuzz/fuzz_translator.cpp" \
    "${objs[@]}" "${libs[@]}" -no-pie -Wl,--allow-multiple-definition -lpthread -ldl -lgc -lz \
    -o "$out/fuzz_translator"

# The fuzzer's runtime cannot list directories under the emulator, so the seeds go in as a
# list of files; the leak checker cannot run there either.
find "$out/seeds" "$out/corpus" -type f | paste -sd, - > "$out/seed-list"
echo "fuzz: translator for ${secs}s"
# A fixed seed (ORVA_FUZZ_SEED, default 1) makes a run repeatable: the same build explores the
# same inputs, so a finding can be reproduced from the log alone.
status=0
ASAN_OPTIONS=detect_leaks=0 qemu-i386 "$out/fuzz_translator" -max_total_time="$secs" -max_len=256 \
    -seed="${ORVA_FUZZ_SEED:-1}" -detect_leaks=0 -close_fd_mask=2 -rss_limit_mb=0 -artifact_prefix="$out/crashes/" \
    -seed_inputs=@"$out/seed-list" "$out/corpus" || status=$?
if [ "$status" != 0 ]; then
  # The run hides the translator's own messages; replaying the input shows what failed.
  crash=$(ls -t "$out"/crashes/* 2>/dev/null | head -1)
  if [ -n "$crash" ]; then
    echo "fuzz: replaying $crash"
    ASAN_OPTIONS=detect_leaks=0 qemu-i386 "$out/fuzz_translator" "$crash" 2>&1 | grep -v '^INFO' | head -40 || true
  fi
  exit "$status"
fi
