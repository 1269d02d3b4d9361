#!/usr/bin/env python3
"""Runs an app bundle's executable under the emulator and checks what it did.

The bundle is copied into a temporary folder of the test's own first, so that a test may change
it (--layout) and tests run in parallel. The process starts with the temporary folder as its
working directory, never the bundle. Expected texts are regular expressions matched against the
whole output; in them, {bundle} stands for the copy's real path and {argv0} for the program word
the process was started with (both escaped).

  run_bundle.py --emulator qemu-i386 --bundle build/bundles/App.app --name App
                [--exit N|SIGABRT] [--stdout RE] [--stderr RE] [--env NAME=VALUE]...
                [--layout STEP]... -- WORDS...

Layout steps:
  symlink          start through a symbolic link to the bundle folder (link/App)
  bare-argv0       start with the bare name App as argv[0], from inside the bundle
  rm:FILE          remove FILE from the bundle
  write:FILE=TEXT  write TEXT (\\n for newlines) into FILE of the bundle
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

# Variables a developer's shell may hold that would change start-up.
CLEARED = ("VALGRIND", "VALGRIND_RUNNING", "ORVA_PATH", "ORVA_DEBUG", "ORVA_TRACE",
           "TOVIK_TEST_DEBUG_MODE", "TOVIK_TEST_CLASSMAP", "TOVIK_TEST_WATCH_START", "TOVIK_TEST_LOG_LEVEL")


def expand(pattern, bundle, argv0):
    return pattern.replace("{bundle}", re.escape(bundle)).replace("{argv0}", re.escape(argv0))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--emulator", required=True)
    p.add_argument("--bundle", required=True)
    p.add_argument("--name", required=True)
    p.add_argument("--exit", default="0")
    p.add_argument("--stdout")
    p.add_argument("--stderr")
    p.add_argument("--env", action="append", default=[])
    p.add_argument("--layout", action="append", default=[])
    p.add_argument("--timeout", type=float, default=100)
    p.add_argument("words", nargs="*")
    a = p.parse_args()

    with tempfile.TemporaryDirectory(prefix="tovik-bundle-") as tmp:
        tmp = os.path.realpath(tmp)
        bundle = os.path.join(tmp, a.name + ".app")
        shutil.copytree(a.bundle, bundle)
        program = os.path.join(bundle, a.name)
        argv0 = program
        cwd = tmp
        for step in a.layout:
            if step == "symlink":
                link = os.path.join(tmp, "link")
                os.symlink(bundle, link)
                argv0 = program = os.path.join(link, a.name)
            elif step == "bare-argv0":
                argv0 = a.name
                cwd = bundle
            elif step.startswith("rm:"):
                os.remove(os.path.join(bundle, step[3:]))
            elif step.startswith("write:"):
                name, _, text = step[6:].partition("=")
                with open(os.path.join(bundle, name), "w") as f:
                    f.write(text.replace("\\n", "\n"))
            else:
                sys.exit("unknown layout step " + step)

        env = {k: v for k, v in os.environ.items() if k not in CLEARED}
        for e in a.env:
            k, _, v = e.partition("=")
            env[k] = v
        cmd = [a.emulator, "-0", argv0, program] + a.words
        try:
            r = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, timeout=a.timeout)
        except subprocess.TimeoutExpired as e:
            sys.stdout.write((e.stdout or b"").decode("utf-8", "replace"))
            sys.stderr.write((e.stderr or b"").decode("utf-8", "replace"))
            sys.exit("timed out after %g s" % a.timeout)
        out = r.stdout.decode("utf-8", "replace")
        err = r.stderr.decode("utf-8", "replace")

        failures = []
        if a.exit.startswith("SIG"):
            signo = getattr(signal, a.exit)
            # The emulator dies of the guest's signal.
            if r.returncode not in (-signo, 128 + signo):
                failures.append("exit status %d, expected signal %s" % (r.returncode, a.exit))
        elif r.returncode != int(a.exit):
            failures.append("exit status %d, expected %s" % (r.returncode, a.exit))
        for what, pattern, text in (("stdout", a.stdout, out), ("stderr", a.stderr, err)):
            if pattern is not None and not re.fullmatch(expand(pattern, bundle, argv0), text, re.S):
                failures.append("%s does not match %r" % (what, pattern))
        if failures:
            print("command:", " ".join(cmd))
            print("--- stdout\n" + out + "--- stderr\n" + err + "---")
            for f in failures:
                print("FAIL:", f)
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
