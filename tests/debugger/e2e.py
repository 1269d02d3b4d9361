"""What the end-to-end tests share: a TestCase that ends its processes and closes its sockets,
and the common ways to start a fixture with a client connected."""
import os
import shutil
import tempfile
import time
import unittest

from orvadbg import launch
from orvadbg import protocol as P
from orvadbg.client import HANG, Connection
from orvadbg.symbols import Symbols

THREADS = "Threads.exe"

# Deferred start-up at an ephemeral loopback port: the port is found in /proc.
DEFERRED = "transport=dt_socket,server=y,suspend=n,address=127.0.0.1:0"


class AgentTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orvadbg-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def track(self, proc):
        self.addCleanup(proc.kill)
        return proc

    def conn(self, sock, handshake=True):
        c = Connection(sock)
        self.addCleanup(c.close)
        if handshake:
            c.connect()
        return c

    def program(self, name):
        return launch.program(name)

    def socket_fd(self, prog=THREADS, args=(), extra="", **kw):
        p, s = launch.start_socket_fd(self.program(prog), args, extra, **kw)
        self.track(p)
        return p, self.conn(s)

    def client_mode(self, prog=THREADS, args=(), extra="", **kw):
        p, s = launch.start_client_mode(self.program(prog), args, extra, **kw)
        self.track(p)
        return p, self.conn(s)

    def deferred(self, prog=THREADS, args=(), extra="", **kw):
        """(process, port): the agent waits for clients; connect with self.attach(port)."""
        p = self.track(launch.start(DEFERRED + ("," + extra if extra else ""), self.program(prog),
                                    args, **kw))
        (_, port), = launch.wait_listening(p.pid)
        return p, port

    def attach(self, port, handshake=True):
        return self.conn(launch.connect_to(port), handshake)

    def wait_exit(self, p, timeout=HANG):
        rc = p.wait(timeout)
        return rc

    def assert_quiet(self, p, since, seconds, pattern=None):
        """No output line (or none matching) arrives for `seconds` after time `since`."""
        time.sleep(max(0.0, since + seconds - time.monotonic()))
        lines = p.lines_since(since)
        if pattern is not None:
            import re
            lines = [l for l in lines if re.search(pattern, l)]
        self.assertEqual(lines, [], "printed while it should be frozen")

    def vm_start(self, c):
        """Waits for VM_START; returns its packet (policy, events, id)."""
        item = c.next_event(kind=P.EVENT_VM_START)
        self.assertIsNotNone(item, "connection closed before VM_START")
        return item


_symbols = {}


def symbols(exe, source):
    """The marked lines of a fixture (its PDB read once per process)."""
    key = (exe, source)
    if key not in _symbols:
        _symbols[key] = Symbols(launch.program(exe), os.path.join(os.environ["ORVA_DEBUGGER_SOURCES"], source))
    return _symbols[key]


class EventTest(AgentTest):
    """A fixture that prints "ready" and waits for a line before each stage, driven with the
    agent running (suspend=n) and its lines named by marker comments."""
    EXE = SOURCE = TYPE = None

    def setUp(self):
        AgentTest.setUp(self)
        self.sym = symbols(self.EXE, self.SOURCE)
        self._tokens = {}

    def launch(self, args=(), extra="suspend=n", version=(P.MAJOR, P.MINOR), ready=True):
        p, c = self.socket_fd(self.EXE, [self.program(self.EXE)] + list(args), extra=extra, stdin=True)
        if version:
            c.set_protocol_version(*version)
        if ready:
            self.assertEqual(p.wait_line("^ready$"), "ready", p.stderr())
        return p, c

    def next_stage(self, p):
        """Lets the fixture run its next stage."""
        p.write("\n")

    def method_at(self, c, marker, type_name=None):
        """(method id, Place) of the first sequence point on the marked line."""
        place = self.sym.place(marker)
        tid = c.find_type(type_name or self.TYPE)
        return c.method_of_token(tid, place.token), place

    def token(self, c, method):
        if method not in self._tokens:
            self._tokens[method] = c.method_token(method)
        return self._tokens[method]

    def line_of_frame(self, c, frame):
        """The source line of a frame from the PDB: the last row of its method at or before its
        IL offset."""
        tok = self.token(c, frame.method)
        best = None
        for r in self.sym.rows:
            if r.token == tok and r.il <= frame.il_offset and (best is None or r.il >= best.il):
                best = r
        return best.line if best else None

    def where(self, c, thread):
        """The marker name (or line number) of the thread's top frame."""
        line = self.line_of_frame(c, c.frames(thread)[0])
        return self.sym.name_of_line(line) or line

    def assert_stopped_at(self, c, thread, marker):
        self.assertEqual(self.where(c, thread), marker)

    def stop(self, c, kind):
        """The events of the next packet holding `kind`, its policy checked to be ALL."""
        policy, evs, _ = c.wait_event(kind)
        self.assertEqual(policy, P.SUSPEND_POLICY_ALL, evs)
        return [e for e in evs if e.kind == kind]

    def assert_no_event(self, c, kinds, seconds=1.0):
        """No packet with an event of these kinds arrives within `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            try:
                item = c.next_event(left)
            except TimeoutError:
                return
            if item is None:
                return
            bad = [e for e in item[1] if e.kind in kinds]
            self.assertEqual(bad, [], "unexpected %s" % [P.EVENT_NAMES[e.kind] for e in bad])

    def drain(self, c, quiet=1.0):
        """The event packets that arrive until none has for `quiet` seconds."""
        items = []
        while True:
            try:
                item = c.next_event(quiet)
            except TimeoutError:
                return items
            if item is None:
                return items
            items.append(item)
