#!/usr/bin/env python3
"""Reads `ctest --show-only=json-v1` on standard input and writes a test list for `ctest -I`: every
test except the runs of managed programs, and of those a fixed sample of one in N, chosen by a hash
of the test's name so that the sample stays the same from run to run and a new test does not
reshuffle it, plus the programs labelled "asan-always". A managed-program test is one whose command names the `orva` driver."""
import argparse
import json
import os
import sys
import zlib


def runs_driver(test):
    return any(os.path.basename(arg.split("=", 1)[-1]) == "orva" for arg in test.get("command", []))


def always_kept(test):
    # Programs labelled "asan-always" run in every sample: they guard a fault only the sanitizer sees.
    for prop in test.get("properties", []):
        if prop.get("name") == "LABELS" and "asan-always" in prop.get("value", []):
            return True
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sample", type=int, default=8, help="keep one managed-program test in N")
    ap.add_argument("--out", required=True, help="where to write the list")
    args = ap.parse_args()
    if args.sample < 1:
        sys.exit("select-tests: --sample must be at least 1")
    tests = json.load(sys.stdin)["tests"]
    chosen, programs, kept = [], 0, 0
    for number, test in enumerate(tests, 1):
        if runs_driver(test):
            programs += 1
            if zlib.crc32(test["name"].encode()) % args.sample != 0 and not always_kept(test):
                continue
            kept += 1
        chosen.append(number)
    with open(args.out, "w") as out:
        # An empty range (0,0,0): only the numbers listed after it run.
        out.write("0,0,0," + ",".join(map(str, chosen)) + "\n")
    print(f"select-tests: {len(tests) - programs} other tests and {kept} of {programs} "
          f"managed-program tests", file=sys.stderr)


if __name__ == "__main__":
    main()
