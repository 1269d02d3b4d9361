"""The transports: client mode, socket-fd, server mode with a printed or a default deferred port,
launch=, loopback-only listening and the server's time-out."""
import os
import stat
import sys
import time
import unittest

from e2e import AgentTest
from orvadbg import launch
from orvadbg import protocol as P
from orvadbg.client import Connection


class Transports(AgentTest):
    def check_session(self, p, c):
        self.vm_start(c)
        self.assertEqual(c.version()[1:], (2, 36))
        c.call(P.SET_VM, P.VM_RESUME)
        self.assertEqual(p.wait(), 0, p.stderr())
        self.assertEqual(p.stdout().splitlines()[-1], "done")

    def test_client_and_socket_fd(self):
        for start in (self.client_mode, self.socket_fd):
            with self.subTest(mode=start.__name__):
                p, c = start(args=["2"])
                self.check_session(p, c)

    def test_server_prints_loopback_port(self):
        p, s, line = launch.start_server_printed(self.program("Threads.exe"), ["2"])
        self.track(p)
        port = int(line.split(":")[1])
        self.assertEqual(line, "127.0.0.1:%d" % port)
        self.assertEqual(launch.listening(p.pid), [("127.0.0.1", port)])
        self.check_session(p, self.conn(s))

    def test_deferred_default_port(self):
        p = self.track(launch.start("transport=dt_socket,server=y,suspend=n", self.program("Threads.exe"),
                                    ["30"]))
        found = launch.wait_listening(p.pid)
        self.assertEqual(found, [("127.0.0.1", 56000 + p.pid % 1000)])
        # Start-up did not wait for a client.
        self.assertIsNotNone(p.wait_line("^tick 1$"))
        c = self.attach(found[0][1])
        self.vm_start(c)
        self.assertEqual(c.version()[1:], (2, 36))

    def test_server_with_address_listens_on_loopback(self):
        for address in ("127.0.0.1:0", "localhost:0"):
            with self.subTest(address=address):
                p, s, port = launch.start_server_found(self.program("Threads.exe"), ["2"], address=address)
                self.track(p)
                self.assertTrue(all(a in ("127.0.0.1", "::1") for a, _ in launch.listening(p.pid)))
                self.check_session(p, self.conn(s))

    def test_launch(self):
        record = os.path.join(self.tmp, "argv")
        script = os.path.join(self.tmp, "launched.py")
        with open(script, "w") as f:
            f.write("#!%s\nimport sys\nopen(%r, 'w').write('\\n'.join(sys.argv))\n" % (sys.executable, record))
        os.chmod(script, stat.S_IRWXU)
        p, c = self.client_mode(args=["2"], extra="launch=" + script)
        deadline = time.monotonic() + 60
        while not os.path.exists(record) and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.2)
        with open(record) as f:
            argv = f.read().split("\n")
        self.assertEqual(argv[0], script)
        self.assertEqual(argv[1], "dt_socket")
        self.assertRegex(argv[2], r"^127\.0\.0\.1:\d+$")
        self.assertEqual(len(argv), 3)
        self.check_session(p, c)

    def test_timeout_without_client(self):
        p = self.track(launch.start("transport=dt_socket,server=y,address=127.0.0.1:0,timeout=500",
                                    self.program("Threads.exe")))
        self.assertEqual(p.wait(), 1)
        self.assertIn("debugger-agent: Timed out waiting to connect.\n", p.stderr())


if __name__ == "__main__":
    unittest.main()
