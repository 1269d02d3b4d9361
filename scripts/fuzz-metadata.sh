#!/usr/bin/env bash
# Builds the metadata fuzz targets (clang, i386, libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them under the emulator for a bounded time:
#   fuzz_image    opens images and decodes every table row;
#   fuzz_members  also decodes what the rows point at (signatures, bodies, IL, resources, the
#                 rows other rows name, assembly names, heaps) and names what it decoded;
#   fuzz_verify_image opens images with verify-all on (the PE, CLI and table passes), then runs
#                 every check the readers make before they decode over what the image holds;
#   fuzz_verify_blob splices a blob into a template image, gives it to every signature check and
#                 decodes with the readers whatever a check accepts;
#   fuzz_symfile  opens ".kdx" symbol files and runs every lookup of the reader (a small share).
# Only the native sources and the compilers are needed: no CMake tree and no managed tools.
# ORVA_FUZZ_SECONDS is the total run time, split across the targets (default 120).
# ORVA_FUZZ_PROCS sets how many fuzzers run side by side per target (default: the cores, up to 4).
# Inputs that crash land in build/fuzz/crashes/; copy them to tests/metadata/fuzz/crashes/ so
# that the replay test keeps them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${ORVA_FUZZ_SECONDS:-120}
out="$top/build/fuzz"
clangxx=$(command -v clang++-14 || command -v clang++)
procs=${ORVA_FUZZ_PROCS:-$(nproc)}
[ "$procs" -gt 4 ] && procs=4
[ "$procs" -lt 1 ] && procs=1

mkdir -p "$out/seeds" "$out/crashes" "$out/generated" "$out/native" "$out/obj"
python3 "$top/scripts/gen-corlib-layouts.py" "$top/corlib/LAYOUTS.md" "$out/generated" >/dev/null
python3 "$top/scripts/gen-icall-table.py" "$top/metadata/icalls/icall-table.txt" \
    "$out/generated/icall-table.cpp" "$out/generated/icall-table.h" >/dev/null

# The support libraries are built plain (no coverage, no sanitizers): only the loader is fuzzed.
native=(-m32 -msse2 -mfpmath=sse -std=c++20 -g -O1 -fno-exceptions -fno-rtti -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE
        -fno-strict-aliasing -w -I"$top" -I"$out/generated")
compile() { # <archive> <flags...> -- <sources...>: compiles only what changed
  local lib=$1; shift
  local flags=() objs=()
  while [ "$1" != -- ]; do flags+=("$1"); shift; done; shift
  local dir="$out/obj/$(basename "$lib" .a)"; mkdir -p "$dir"
  for src in "$@"; do
    local obj="$dir/$(basename "${src%.*}").o"
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$0" -nt "$obj" ]; then
      "$clangxx" "${flags[@]}" -I"$(dirname "$src")" -c "$src" -o "$obj" &
    fi
    objs+=("$obj")
    [ "$(jobs -r | wc -l)" -ge "$procs" ] && wait -n
  done
  local p; for p in $(jobs -p); do wait "$p"; done
  rm -f "$lib" && ar rcs "$lib" "${objs[@]}"
}
for l in orvaeg utils io-layer; do
  compile "$out/native/lib$l.a" "${native[@]}" -I"$top/$l" -- $(ls "$top/$l"/*.cpp "$top/$l"/*.c 2>/dev/null)
done
# The metadata sources go into an archive, so that only what the targets reach is linked; the
# subsystems they call that do not exist yet are the tests' doubles.
cflags=(-m32 -msse2 -mfpmath=sse -std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
        -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE -I"$top" -I"$top/metadata" -I"$top/tests/metadata" -I"$out/generated")
compile "$out/libmetadata-fuzz.a" "${cflags[@]}" -- "$top"/metadata/*/*.cpp "$out/generated/icall-table.cpp"
libs=("$out/libmetadata-fuzz.a" "$out/native/libutils.a" "$out/native/libio-layer.a" "$out/native/liborvaeg.a"
      "$out/native/libutils.a" "$out/libmetadata-fuzz.a")
doubles=("$top/tests/metadata/double_services.cpp" "$top/tests/metadata/double_class_loader.cpp"
         "$top/tests/metadata/double_type_services.cpp" "$top/tests/metadata/double_member_services.cpp"
         "$top/tests/metadata/types/class-loader/double_type_system.cpp"
         "$top/tests/metadata/loader/assembly/double_domain.cpp")
# The doubles' definitions come first and take the place of the library's own, as in test_metadata.
# The verifier's targets put the verifier's own objects first, ahead of the doubles of its checks.
verifier=()
for src in "$top"/metadata/verifier/*.cpp; do verifier+=("$out/obj/libmetadata-fuzz/$(basename "${src%.*}").o"); done
image_targets=(fuzz_image fuzz_members fuzz_verify_image fuzz_verify_blob)
pids=()
for t in "${image_targets[@]}" fuzz_symfile; do
  first=()
  case $t in
    fuzz_verify_blob) first=("${verifier[@]}" "$top/tests/metadata/pe_builder.cpp") ;; # builds its template image
    fuzz_verify_*) first=("${verifier[@]}") ;;
  esac
  "$clangxx" "${cflags[@]}" -fsanitize=fuzzer "$top/tests/metadata/fuzz/$t.cpp" "${first[@]}" "${doubles[@]}" \
      "${libs[@]}" -no-pie -Wl,--allow-multiple-definition -lpthread -ldl -lgc -lz -o "$out/$t" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

# Seeds: the builder's fixtures (one with a method body and FieldMarshal rows, one with a row of
# every kind pointing at the others), the managed fixtures when a debug build made them, a few
# real assemblies with bodies when the machine has them, and every kept crash.
g++ -std=c++20 -O1 -I"$top/tests/metadata" "$top/tests/metadata/fuzz/write_seeds.cpp" \
    "$top/tests/metadata/pe_builder.cpp" -o "$out/write_seeds"
"$out/write_seeds" "$out/seeds"
fixtures="$top/build/debug/tests/managed/fixtures"
[ -d "$fixtures" ] && find "$fixtures" -maxdepth 1 -name '*.dll' -size -64k -exec cp {} "$out/seeds/" \;
mapfile -t real < <(find /usr/share/dotnet/shared/Microsoft.NETCore.App -name '*.dll' -size +15k -size -100k 2>/dev/null | sort)
for i in 0 7 14 21; do [ -n "${real[$i]:-}" ] && cp "${real[$i]}" "$out/seeds/"; done
if [ -d "$top/tests/metadata/fuzz/crashes" ]; then
  find "$top/tests/metadata/fuzz/crashes" -type f ! -name README -exec cp {} "$out/seeds/" \;
fi

# The members target makes the classes the rows name with the class loader, over our core library
# alone: the other assemblies an input references are not found.
corlib=${ORVA_FUZZ_CORLIB:-$top/build/debug/lib/orva/2.0/mscorlib.dll}
if [ ! -f "$corlib" ]; then
  echo "fuzz: no core library at $corlib (build the debug tree first)" >&2
  exit 1
fi
mkdir -p "$out/corlib-root/orva/2.0"
cp "$corlib" "$out/corlib-root/orva/2.0/mscorlib.dll"
export ORVA_FUZZ_CORLIB_ROOT="$out/corlib-root"

# libFuzzer's own -jobs/-workers and -merge=1 re-execute the i386 binary, which does not run
# outside the emulator, so independent fuzzers run side by side (each its own seed) and write
# what they find into one shared corpus folder per target, the seeds of the next run. The
# fuzzer's runtime cannot list directories under the emulator (no 64-bit offsets there), so
# folders go in as lists of files. The leak checker's tracer cannot run under the emulator
# either; leaks are not what this looks for.
export ASAN_OPTIONS=detect_leaks=0
# The symbol-file reader is small: a tenth of the time, the image targets share the rest.
symfile_secs=$(( secs / 10 ))
[ "$symfile_secs" -lt 1 ] && symfile_secs=1
share=$(( (secs - symfile_secs) / ${#image_targets[@]} ))
[ "$share" -lt 1 ] && share=1
# Symbol files to start from: those the debug build wrote beside its fixtures.
mkdir -p "$out/seeds-symfile"
printf '\x14\xa6\x7f\xfd\x23\x26\xe8\x45\x32\x00\x00\x00' > "$out/seeds-symfile/header"
[ -d "$top/build/debug" ] && find "$top/build/debug" -name '*.kdx' -size -64k -exec cp {} "$out/seeds-symfile/" \;
find "$top/tests/metadata/fuzz/crashes" -name 'symfile-*' -exec cp {} "$out/seeds-symfile/" \;
run() { # <target> <seconds> <seed folder> <fuzzer options...>
  local t=$1 s=$2 seeds=$3 corpus="$out/corpus-$1"
  shift 3
  mkdir -p "$corpus"
  find "$seeds" "$corpus" -type f | paste -sd, - > "$out/$t.seed-list"
  echo "fuzz: $t, $procs fuzzers for ${s}s"
  touch "$out/$t.started"
  local pids=() i
  for i in $(seq 1 "$procs"); do
    qemu-i386 "$out/$t" "$@" -max_total_time="$s" -seed="$i" \
        -max_len=131072 -detect_leaks=0 -close_fd_mask=2 -rss_limit_mb=0 -artifact_prefix="$out/crashes/" \
        -seed_inputs=@"$out/$t.seed-list" "$corpus" > "$out/$t.log$i" 2>&1 &
    pids+=($!)
  done
  local rc=0 p
  for p in "${pids[@]}"; do wait "$p" || rc=1; done
  for i in $(seq 1 "$procs"); do grep -E '^#[0-9]+.*(DONE|INITED)' "$out/$t.log$i" | tail -1 | sed "s/^/fuzz: $t[$i] /"; done
  if [ "$rc" != 0 ]; then
    for i in $(seq 1 "$procs"); do grep -A40 -E '^==[0-9]+==ERROR|runtime error|deadly signal' "$out/$t.log$i" || true; done
    echo "fuzz: $t found a crash; inputs are in $out/crashes/"
    # The run hides the target's own messages (an assertion's text): a replay shows them. A clean
    # machine's finding is gone with the machine, so a small input also goes into the log whole.
    local f
    for f in "$out"/crashes/*; do
      [ -f "$f" ] && [ "$f" -nt "$out/$t.started" ] || continue
      echo "fuzz: replaying $(basename "$f") ($(stat -c %s "$f") bytes)"
      qemu-i386 "$out/$t" "$@" "$f" 2>&1 | grep -v '^INFO' | tail -40 || true
      if [ "$(stat -c %s "$f")" -le 65536 ]; then
        gzip -9c "$f" | base64 -w 120
        echo "fuzz: end of $(basename "$f") (gzip, base64)"
      fi
    done
    return 1
  fi
}
# Signatures to start the blob target from: a field, a method, a vararg call site, locals, a
# generic instance, an array shape and a method instantiation.
mkdir -p "$out/seeds-blob"
printf '\x06\x10\x08' > "$out/seeds-blob/field"
printf '\x20\x02\x01\x0e\x1d\x12\x05' > "$out/seeds-blob/method"
printf '\x05\x02\x01\x08\x41\x08' > "$out/seeds-blob/vararg"
printf '\x07\x02\x45\x1f\x04\x08\x10\x11\x09' > "$out/seeds-blob/locals"
printf '\x15\x12\x06\x01\x1b\x00\x00\x08' > "$out/seeds-blob/generic"
printf '\x06\x14\x08\x02\x01\x03\x01\x00' > "$out/seeds-blob/array"
printf '\x0a\x01\x0f\x01' > "$out/seeds-blob/methodspec"
status=0
dict=-dict="$top/tests/metadata/fuzz/metadata.dict"
for t in "${image_targets[@]}"; do
  seeds="$out/seeds"
  [ "$t" = fuzz_verify_blob ] && seeds="$out/seeds-blob"
  run "$t" "$share" "$seeds" "$dict" || status=1
done
run fuzz_symfile "$symfile_secs" "$out/seeds-symfile" || status=1
exit $status
