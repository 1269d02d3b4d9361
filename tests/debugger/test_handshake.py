"""The greeting: a right one connects; a wrong, reordered or short one ends the process with
status 1 and a one-line message in client and socket-fd modes, and leaves a deferred program
running."""
import socket
import unittest

from e2e import AgentTest
from orvadbg import launch
from orvadbg import protocol as P
from orvadbg.client import Connection

BAD = [
    ("wrong", b"xrva-debugger"),
    ("reordered", P.GREETING[::-1]),
    ("short", P.GREETING[:6]),
]


class Handshake(AgentTest):
    def start_mode(self, mode):
        prog = self.program("Threads.exe")
        if mode == "socket-fd":
            p, s = launch.start_socket_fd(prog, ["3"])
        else:
            p, s = launch.start_client_mode(prog, ["3"])
        self.track(p)
        self.addCleanup(s.close)
        return p, s

    def test_right_greeting_connects(self):
        for mode in ("socket-fd", "client"):
            with self.subTest(mode=mode):
                p, s = self.start_mode(mode)
                c = Connection(s)
                self.assertEqual(c.handshake(), P.GREETING)
                c.start()
                name, major, minor = c.version()
                self.assertEqual((major, minor), (2, 36))
                c.close()

    def test_bad_greeting_exits_1(self):
        for mode in ("socket-fd", "client"):
            for what, answer in BAD:
                with self.subTest(mode=mode, greeting=what):
                    p, s = self.start_mode(mode)
                    c = Connection(s)
                    self.assertEqual(c.handshake(answer), P.GREETING)
                    if len(answer) < len(P.GREETING):
                        s.shutdown(socket.SHUT_WR)
                    self.assertEqual(p.wait(), 1)
                    err = p.stderr().strip("\n")
                    self.assertTrue(err, "no message")
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertNotIn("start", p.stdout().split())

    def test_bad_greeting_deferred_runs_on(self):
        for what, answer in BAD:
            with self.subTest(greeting=what):
                p, port = self.deferred(args=["5"])
                s = launch.connect_to(port)
                self.addCleanup(s.close)
                c = Connection(s)
                self.assertEqual(c.handshake(answer), P.GREETING)
                if len(answer) < len(P.GREETING):
                    s.shutdown(socket.SHUT_WR)
                self.assertEqual(p.wait(), 0, p.stderr())
                self.assertIn("done", p.stdout().splitlines())


if __name__ == "__main__":
    unittest.main()
