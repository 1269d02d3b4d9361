#!/bin/sh
# An i386 emulator that says it was used: the VALGRIND test names it in ORVA_I386_EMULATOR to
# see the re-executed i386 program start through the emulator setting.
echo "emulator: $1" >&2
exec qemu-i386 "$@"
