#!/bin/bash
# SIGQUIT sent to the emulator's process: the runtime prints a thread dump and the program
# runs on to its own exit status. Arguments: emulator, driver, program. The program sleeps 15 s
# after "ready"; the dump has to come within that time.
set -u
emu=$1 driver=$2 program=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$emu" "$driver" "$program" > "$dir/out" 2>&1 &
pid=$!

wait_for() {
    for _ in $(seq 600); do
        grep -q "$1" "$dir/out" && return 0
        kill -0 $pid 2> /dev/null || return 1
        sleep 0.1
    done
    return 1
}

wait_for '^ready' || { echo "never ready"; cat "$dir/out"; kill -KILL $pid; exit 1; }
kill -QUIT $pid
wait_for '"parked"' || { echo "no dump"; cat "$dir/out"; kill -KILL $pid; exit 1; }
wait $pid
status=$?
cat "$dir/out"
grep -q '^Full thread dump:' "$dir/out" || { echo "no dump header"; exit 1; }
grep -q '^still running' "$dir/out" || { echo "the program did not go on"; exit 1; }
[ $status -eq 100 ] || { echo "exit status $status"; exit 1; }
