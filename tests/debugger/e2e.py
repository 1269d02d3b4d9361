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
