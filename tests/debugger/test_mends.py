"""What a broken or hostile client must not do to the program: lengths out of range end the
connection, flags and short bodies are refused, and the next client is served."""
import struct
import unittest

from e2e import AgentTest
from orvadbg import protocol as P
from orvadbg.wire import Writer, pack_command


class Mends(AgentTest):
    def test_lengths_out_of_range_end_the_connection(self):
        p, port = self.deferred(args=["100000"])
        for n in (0, 10, 16 * 1024 * 1024 + 1, 0xFFFFFFFF):
            with self.subTest(length=n):
                c = self.attach(port)
                self.vm_start(c)
                c.send_raw(struct.pack(">IIBBB", n, 1, 0, 1, 1) + b"\x00" * 8)
                self.assertTrue(c.wait_closed(), "connection kept")
                self.assertTrue(p.alive())
        c = self.attach(port)
        self.assertEqual(c.version()[1:], (2, 36))

    def test_many_clients_one_after_another(self):
        # Every dropped client costs the agent a debugger thread's restart: none may be kept.
        p, port = self.deferred(args=["100000"])
        for i in range(600):
            c = self.attach(port)
            c.send_raw(struct.pack(">IIBBB", 1, 1, 0, 1, 1))
            self.assertTrue(c.wait_closed(), "connection %d kept" % i)
            c.close()
            self.assertTrue(p.alive(), "died after %d clients: %s" % (i + 1, p.stderr()[:300]))
        self.assertEqual(self.attach(port).version()[1:], (2, 36))

    def test_violations_are_refused(self):
        p, c = self.socket_fd(args=["100000"], extra="suspend=n")
        # (packet, why): each answered ERR_BAD_ARGUMENT, the connection kept.
        cases = [
            (pack_command(900, P.SET_VM, P.VM_VERSION, flags=1), "flags"),
            (pack_command(901, P.SET_VM, P.VM_SET_PROTOCOL_VERSION, Writer().int(2).bytes()), "short body"),
            (pack_command(903, P.SET_VM, P.VM_GET_TYPES, struct.pack(">I", 50) + b"System"), "string past the end"),
            (pack_command(904, P.SET_VM, P.VM_GET_TYPES, Writer().string("System.String").bytes()), "no ignore_case"),
            (pack_command(905, P.SET_TYPE, 1, Writer().int(-1).bytes()), "negative type id"),
            (pack_command(906, P.SET_TYPE, 1, Writer().int(0x7FFFFFFF).bytes()), "type id never issued"),
            (pack_command(907, P.SET_TYPE, 1, Writer().int(0).bytes()), "type id 0"),
            (pack_command(908, P.SET_METHOD, 1, Writer().int(0).bytes()), "method id 0"),
            (pack_command(909, P.SET_METHOD, 1, b"\x00"), "truncated method id"),
        ]
        for data, why in cases:
            with self.subTest(why=why):
                pid = struct.unpack_from(">I", data, 4)[0]
                c.send_raw(data)
                r = c.wait_reply(pid)
                self.assertEqual(r.error, P.ERR_BAD_ARGUMENT, why)
        self.assertTrue(p.alive())
        self.assertEqual(c.version()[1:], (2, 36))

    def test_refused_exit_keeps_the_connection(self):
        # A refused EXIT ends nothing: the program runs and the agent still answers.
        p, c = self.socket_fd(args=["100000"], extra="suspend=n")
        for body in (b"", b"\x00\x00"):
            with self.subTest(body=body):
                r = c.request(P.SET_VM, P.VM_EXIT, body, timeout=30)
                self.assertEqual(r.error, P.ERR_BAD_ARGUMENT)
                self.assertEqual(c.version(timeout=30)[1:], (2, 36))
        self.assertTrue(p.alive())


if __name__ == "__main__":
    unittest.main()
