#!/usr/bin/env python3
"""Runs the exception probe for one scenario and checks how the process ended: by SIGABRT, with
exactly one report line on standard error, and (with a hook) the hook's three texts equal to the
report's. Usage: exception_probe.py <scenario> <expected message> <expected type> <expected trace
regex> <emulator> <probe> <fixture.exe> [hook]"""
import re
import signal
import subprocess
import sys


def main():
    scenario, message, type_name, trace_re, emulator, probe, fixture = sys.argv[1:8]
    hook = sys.argv[8:] == ["hook"]
    cmd = ([emulator] if emulator else []) + [probe, fixture, scenario] + (["hook"] if hook else [])
    p = subprocess.run(cmd, capture_output=True, timeout=600)
    out = p.stdout.decode("utf-8", "replace")
    err = p.stderr.decode("utf-8", "replace")
    problems = []
    if p.returncode not in (-signal.SIGABRT, 128 + signal.SIGABRT):
        problems.append("ended with %d, not SIGABRT" % p.returncode)
    heads = [m.start() for m in re.finditer(r"Unhandled managed exception: ", err)]
    if len(heads) != 1:
        problems.append("%d report lines, not 1" % len(heads))
    else:
        report = err[heads[0]:]
        first, _, rest = report.partition("\n")
        want = "Unhandled managed exception: %s (%s)" % (message, type_name)
        if first != want:
            problems.append("report line %r, not %r" % (first, want))
        # The trace ends the log record, which ends with a line feed (the trace's own, or one the
        # log adds); the runtime's own abort report follows it.
        m = re.match("(%s)\n" % trace_re, rest, re.S)
        if not m:
            problems.append("trace in %r does not match %r" % (rest, trace_re))
        if hook:
            hm = re.fullmatch(r"type=(.*)\nmessage=(.*)\ntrace=(.*)\n", out, re.S)
            if not hm:
                problems.append("hook printed %r" % out)
            else:
                if hm.group(1) != type_name or hm.group(2) != message:
                    problems.append("hook got %r and %r" % (hm.group(1), hm.group(2)))
                record = hm.group(3) if hm.group(3).endswith("\n") else hm.group(3) + "\n"
                if not rest.startswith(record):
                    problems.append("hook's trace %r is not the report's" % hm.group(3))
    if hook and not out:
        problems.append("the hook printed nothing")
    if not hook and out:
        problems.append("unexpected standard output %r" % out)
    if problems:
        print("\n".join(problems))
        print("--- stdout\n" + out + "--- stderr\n" + err)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
