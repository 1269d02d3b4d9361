#!/usr/bin/env python3
"""Seeded fuzz of the agent's packet reader: malformed packets (bad lengths, non-zero flags,
truncated bodies, strings past the end, huge counts, unknown sets, random bodies) sent to a
program whose agent accepts clients one after another. Each must be answered with an error or
end the connection; the program must live, and a fresh client's VERSION must work at the end.

    fuzz.py [--build DIR] [--seed N] [--duration SECONDS] [--verbose]

CI runs it for 20 s with seed 83 (CTest entry debugger.fuzz). A longer run by hand, from the top
of the tree after a debug build:
    python3 tests/debugger/fuzz.py --build build/debug --seed 7 --duration 900
--build sets what the CTest entry passes in the environment (ORVA, ORVA_EMULATOR,
ORVA_DEBUGGER_PROGRAMS); a failure prints the seed and the packet that showed it.
"""
import argparse
import os
import random
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from orvadbg import launch  # noqa: E402
from orvadbg import protocol as P  # noqa: E402
from orvadbg.client import Connection  # noqa: E402
from orvadbg.wire import Writer, pack_command  # noqa: E402

# VM commands safe to send with any body: none ends the process, starts reply buffering,
# changes the keepalive or runs code.
SAFE_VM = [P.VM_VERSION, P.VM_ALL_THREADS, P.VM_SET_PROTOCOL_VERSION, P.VM_GET_TYPES_FOR_SOURCE_FILE,
           P.VM_GET_TYPES, P.VM_SUSPEND, P.VM_RESUME]
KNOWN_SETS = [1, 9, 10, 11, 13, 15, 16, 20, 21, 22, 23, 24, 25, 64]
# Commands whose arguments begin with the given kinds; truncated, they must fail.
WITH_ARGS = [
    (P.SET_VM, P.VM_SET_PROTOCOL_VERSION, Writer().int(2).int(36).bytes()),
    (P.SET_VM, P.VM_EXIT, Writer().int(3).bytes()),
    (P.SET_VM, P.VM_SET_KEEPALIVE, Writer().int(0).bytes()),
    (P.SET_VM, P.VM_GET_TYPES, Writer().string("System.String").byte(0).bytes()),
    (P.SET_VM, P.VM_GET_TYPES_FOR_SOURCE_FILE, Writer().string("Foo.cs").byte(1).bytes()),
    (P.SET_VM, P.VM_INVOKE_METHOD, Writer().id(1).int(0).bytes()),
    (P.SET_VM, P.VM_ABORT_INVOKE, Writer().id(1).int(1).bytes()),
    (P.SET_TYPE, 1, Writer().id(1).bytes()),
    (P.SET_METHOD, 1, Writer().id(1).bytes()),
    (P.SET_EVENT_REQUEST, 1, bytes([P.EVENT_THREAD_START, 0, 0])),
    (P.SET_EVENT_REQUEST, 2, bytes([P.EVENT_THREAD_START]) + Writer().int(1).bytes()),
]


# How long an answer may take before it counts as never coming (the emulator is slow, but an
# answer is one packet).
ANSWER = 30


class Case:
    """One malformed input: `data` to send; `must_fail` when an ERR_OK reply is a fault."""

    def __init__(self, kind, data, must_fail=True, pid=None):
        self.kind = kind
        self.data = data
        self.must_fail = must_fail
        self.pid = pid

    def __repr__(self):
        return "%s %s" % (self.kind, self.data[:48].hex())


def make_case(rng, pid):
    kind = rng.choice(["length", "flags", "truncated", "string", "count", "set", "typed-id", "random"])
    if kind == "length":
        n = rng.choice([0, 1, 5, 10, 16 * 1024 * 1024 + 1 + rng.randrange(1000), 0x7FFFFFFF, 0xFFFFFFFF])
        return Case(kind, struct.pack(">IIBBB", n, pid, 0, 1, 1), pid=None)
    if kind == "flags":
        return Case(kind, pack_command(pid, P.SET_VM, P.VM_VERSION, flags=rng.choice([1, 0x40, 0x80, 0xFF])),
                    pid=pid)
    if kind == "truncated":
        cmd_set, cmd, body = rng.choice(WITH_ARGS)
        return Case(kind, pack_command(pid, cmd_set, cmd, body[:rng.randrange(len(body))]), pid=pid)
    if kind == "string":
        cmd = rng.choice([P.VM_GET_TYPES, P.VM_GET_TYPES_FOR_SOURCE_FILE])
        text = b"System.String"[:rng.randrange(14)]
        over = rng.choice([1, 2, 100, 0x7FFFFFFF - len(text)])
        body = struct.pack(">I", len(text) + over) + text
        return Case(kind, pack_command(pid, P.SET_VM, cmd, body), pid=pid)
    if kind == "count":
        n = rng.choice([0x7FFFFFFF, 0x10000000, 0xFFFFFFFF, 255])
        cmd_set, cmd, body = rng.choice([
            (P.SET_VM, P.VM_INVOKE_METHODS, Writer().id(1).int(0).int(n).bytes()),
            (P.SET_EVENT_REQUEST, 1, bytes([P.EVENT_ASSEMBLY_LOAD, 0, 255, 11]) + Writer().int(n).bytes()),
            (P.SET_EVENT_REQUEST, 1, bytes([P.EVENT_TYPE_LOAD, 0, 1, 12]) + Writer().int(n).bytes()),
        ])
        return Case(kind, pack_command(pid, cmd_set, cmd, body), pid=pid)
    if kind == "set":
        cmd_set = rng.choice([s for s in range(256) if s not in KNOWN_SETS])
        return Case(kind, pack_command(pid, cmd_set, rng.randrange(256), bytes(rng.randrange(8))), pid=pid)
    if kind == "typed-id":
        bad = rng.choice([0, -1, -0x80000000, 0x7FFFFFFF, 1000000])
        cmd_set = rng.choice([P.SET_TYPE, P.SET_METHOD])
        return Case(kind, pack_command(pid, cmd_set, rng.randrange(1, 20), Writer().int(bad).bytes()), pid=pid)
    cmd_set = rng.choice(KNOWN_SETS)
    cmd = rng.choice(SAFE_VM) if cmd_set == P.SET_VM else rng.randrange(256)
    body = bytes(rng.randrange(256) for _ in range(rng.randrange(24)))
    return Case(kind, pack_command(pid, cmd_set, cmd, body), must_fail=False, pid=pid)


class Fault(Exception):
    pass


def connect(port):
    c = Connection(launch.connect_to(port))
    got = c.handshake()
    if got != P.GREETING:
        raise Fault("greeting %r" % got)
    return c.start()


def run(seed, duration, verbose=False, log=print):
    rng = random.Random(seed)
    prog = launch.program("Threads.exe")
    p = launch.start("transport=dt_socket,server=y,suspend=n,address=127.0.0.1:0", prog, ["1000000"])
    try:
        (_, port), = launch.wait_listening(p.pid)
        c = connect(port)
        c.next_event(kind=P.EVENT_VM_START)
        deadline = time.monotonic() + duration
        sent = drops = 0
        while time.monotonic() < deadline:
            with c.lock:
                pid = c.next_id
                c.next_id += 1
            case = make_case(rng, pid)
            if verbose:
                log("case %r" % case)
            try:
                c.send_raw(case.data)
            except OSError:
                pass
            sent += 1
            outcome = None
            if case.pid is not None:
                try:
                    reply = c.wait_reply(case.pid, ANSWER)
                    outcome = reply.error
                except EOFError:
                    outcome = "drop"
                except TimeoutError:
                    pass
            else:
                outcome = "drop" if c.wait_closed(ANSWER) else None
            if outcome is None:
                raise Fault("no reply and no drop for %r" % case)
            if outcome == P.ERR_OK and case.must_fail:
                raise Fault("ERR_OK for %r" % case)
            if not p.alive():
                raise Fault("the process ended (%s) after %r; stderr: %s" % (p.p.returncode, case, p.stderr()))
            if outcome == "drop":
                drops += 1
                c.close()
                c = connect(port)
            else:
                # The connection still works.
                try:
                    c.version(ANSWER)
                except (TimeoutError, EOFError) as e:
                    raise Fault("VERSION unanswered (%s) after %r" % (e, case))
        c.close()
        c = connect(port)
        name, major, minor = c.version()
        if (major, minor) != (2, 36):
            raise Fault("VERSION after the run: %r" % ((name, major, minor),))
        log("fuzz seed %d: %d packets, %d dropped connections, the program lives" % (seed, sent, drops))
        c.close()
        return sent
    finally:
        p.kill()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--duration", type=float, default=20)
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--build", help="the build folder, instead of the environment CTest sets")
    a = ap.parse_args()
    if a.build:
        b = os.path.abspath(a.build)
        progs = os.path.join(b, "tests", "debugger", "programs")
        os.environ.update(ORVA=os.path.join(b, "bin", "orva"), ORVA_DEBUGGER_PROGRAMS=progs,
                          LD_LIBRARY_PATH=progs)
        os.environ.setdefault("ORVA_EMULATOR", "qemu-i386")
    try:
        run(a.seed, a.duration, a.verbose)
    except Fault as e:
        print("FAULT (seed %d): %s" % (a.seed, e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
