"""The client's own pieces, without an agent: framing, primitives, several replies in one read,
event packets by protocol version and the value codec both ways."""
import socket
import struct
import unittest

from orvadbg import protocol as P
from orvadbg.client import Connection
from orvadbg.wire import (Event, Null, ParentVType, Prim, Reader, Ref, TypeValue, Void, VType,
                          WireError, Writer, decode_composite, encode_composite, pack_command,
                          pack_event, pack_reply, prim, split_packets, value_bytes, value_from_bytes)


class Framing(unittest.TestCase):
    def test_headers(self):
        self.assertEqual(pack_command(7, 1, 12, b"ab"),
                         bytes([0, 0, 0, 13, 0, 0, 0, 7, 0, 1, 12]) + b"ab")
        self.assertEqual(pack_reply(0x01020304, 0x0166, b"x"),
                         bytes([0, 0, 0, 12, 1, 2, 3, 4, 0x80, 0x01, 0x66]) + b"x")
        # An empty body is a packet of exactly the header.
        self.assertEqual(len(pack_command(1, 1, 1)), 11)

    def test_split_several_and_partial(self):
        stream = (pack_reply(1, 0, b"one") + pack_reply(2, 100) + pack_event(9, b"\x00\x00\x00\x00\x00")
                  + pack_reply(3, 0, b"tail"))
        for cut in (len(stream), len(stream) - 1, len(stream) - 5):
            packets, rest = split_packets(stream[:cut])
            whole = 4 if cut == len(stream) else 3
            self.assertEqual(len(packets), whole, cut)
            self.assertEqual([p.id for p in packets], [1, 2, 9, 3][:whole])
            self.assertEqual(rest, stream[sum(11 + len(p.body) for p in packets):cut])
        p = split_packets(stream)[0]
        self.assertEqual((p[0].error, p[0].body, p[1].error, p[1].body), (0, b"one", 100, b""))
        self.assertTrue(p[0].is_reply)
        self.assertFalse(p[2].is_reply)
        self.assertEqual((p[2].cmd_set, p[2].cmd), (64, 100))

    def test_length_below_header_is_an_error(self):
        with self.assertRaises(WireError):
            split_packets(struct.pack(">IIBBB", 10, 1, 0x80, 0, 0))


class Primitives(unittest.TestCase):
    def test_writes(self):
        cases = [
            (lambda w: w.byte(1), b"\x01"),
            (lambda w: w.int(-2), b"\xff\xff\xff\xfe"),
            (lambda w: w.long(-1), b"\xff" * 8),
            (lambda w: w.long(0x0102030405060708), bytes(range(1, 9))),
            (lambda w: w.string(None), b"\x00\x00\x00\x00"),
            (lambda w: w.string("é"), b"\x00\x00\x00\x02\xc3\xa9"),
        ]
        for write, expected in cases:
            self.assertEqual(write(Writer()).bytes(), expected)

    def test_reads(self):
        self.assertEqual(Reader(b"\x00\x00\x00\x00").string(), "")
        self.assertIsNone(Reader(b"\xff\xff\xff\xff").string())
        self.assertEqual(Reader(b"\xff" * 8).long(), -1)
        self.assertEqual(Reader(b"\x80\x00\x00\x00").int(), -2 ** 31)

    def test_reads_past_the_end(self):
        for data, read in [(b"", Reader.byte), (b"\x00\x00\x00", Reader.int), (b"\x00" * 7, Reader.long),
                           (b"\x00\x00\x00\x05abcd", Reader.string)]:
            with self.assertRaises(WireError, msg=repr(data)):
                read(Reader(data))


ALL_EVENTS = [
    Event(P.EVENT_VM_START, 0, 1, {"domain": 1}),
    Event(P.EVENT_VM_DEATH, 0, 1, {"exit_code": 3}),
    Event(P.EVENT_THREAD_START, 2, 5, {}),
    Event(P.EVENT_THREAD_DEATH, 2, 5, {}),
    Event(P.EVENT_APPDOMAIN_CREATE, 3, 1, {"domain": 2}),
    Event(P.EVENT_APPDOMAIN_UNLOAD, 3, 1, {"domain": 2}),
    Event(P.EVENT_METHOD_ENTRY, 4, 1, {"method": 17}),
    Event(P.EVENT_METHOD_EXIT, 4, 1, {"method": 17}),
    Event(P.EVENT_ASSEMBLY_LOAD, 5, 1, {"assembly": 2}),
    Event(P.EVENT_ASSEMBLY_UNLOAD, 5, 1, {"assembly": 2}),
    Event(P.EVENT_BREAKPOINT, 6, 1, {"method": 9, "il_offset": -1}),
    Event(P.EVENT_STEP, 7, 1, {"method": 9, "il_offset": 0x1234}),
    Event(P.EVENT_TYPE_LOAD, 8, 1, {"type": 44}),
    Event(P.EVENT_EXCEPTION, 9, 1, {"exception": 1000}),
    Event(P.EVENT_KEEPALIVE, 0, 0, {}),
    Event(P.EVENT_USER_BREAK, 0, 1, {}),
    Event(P.EVENT_USER_LOG, 0, 1, {"level": 2, "category": "cat", "message": ""}),
]


class Composite(unittest.TestCase):
    def test_every_kind_by_version(self):
        for declared in (None, (2, 26), (2, 27), (3, 0)):
            body = encode_composite(P.SUSPEND_POLICY_ALL, ALL_EVENTS, declared)
            policy, events = decode_composite(body, declared)
            self.assertEqual(policy, 2)
            with_code = declared is not None and declared >= (2, 27)
            expected = [e if e.kind != P.EVENT_VM_DEATH or with_code else e._replace(payload={})
                        for e in ALL_EVENTS]
            self.assertEqual(events, expected, declared)

    def test_layout_by_hand(self):
        # VM_DEATH at 2.27: kind, request id, thread id, exit code; a breakpoint's offset is a long.
        body = bytes([2, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 3,
                      10, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 9]) + b"\xff" * 8
        _, events = decode_composite(body, (2, 27))
        self.assertEqual(events, [Event(1, 0, 7, {"exit_code": 3}),
                                  Event(10, 4, 7, {"method": 9, "il_offset": -1})])
        # The same bytes read by a client at 2.26 leave the exit code over: the reader must not
        # mistake it for the next event.
        with self.assertRaises(WireError):
            decode_composite(body, (2, 26))

    def test_bad_bodies(self):
        good = encode_composite(0, ALL_EVENTS[:3])
        for bad in (good[:-1], good + b"\x00", bytes([0, 0, 0, 0, 1, 99, 0, 0, 0, 0, 0, 0, 0, 0])):
            with self.assertRaises(WireError):
                decode_composite(bad)


VALUES = [
    (Void(), "01"),
    (prim(P.TAG_BOOLEAN, 1), "02 00000001"),
    (prim(P.TAG_I1, -1), "04 ffffffff"),
    (prim(P.TAG_U1, 0xFF), "05 ffffffff"),
    (prim(P.TAG_CHAR, 0xFFFF), "03 ffffffff"),
    (prim(P.TAG_U2, 0x8001), "07 ffff8001"),
    (prim(P.TAG_I4, -5), "08 fffffffb"),
    (prim(P.TAG_U4, 0xFFFFFFFF), "09 ffffffff"),
    (prim(P.TAG_R4, 1.5), "0c 3fc00000"),
    (prim(P.TAG_I8, -1), "0a ffffffffffffffff"),
    (prim(P.TAG_U8, 2 ** 63), "0b 8000000000000000"),
    (prim(P.TAG_R8, -2.0), "0d c000000000000000"),
    (prim(P.TAG_PTR, 0xF0000000), "0f fffffffff0000000"),
    (Ref(P.TAG_STRING, 3), "0e 00000003"),
    (Ref(P.TAG_CLASS, 4), "12 00000004"),
    (Ref(P.TAG_SZARRAY, 5), "1d 00000005"),
    (Null(), "f0"),
    (TypeValue(9), "f1 00000009"),
    (ParentVType(0), "f2 00000000"),
    (VType(0, 12, [prim(P.TAG_I4, 7), VType(1, 13, []), Null()]),
     "11 00 0000000c 00000003 08 00000007 11 01 0000000d 00000000 f0"),
]


class Values(unittest.TestCase):
    def test_both_ways(self):
        for v, text in VALUES:
            raw = bytes.fromhex(text.replace(" ", ""))
            self.assertEqual(value_bytes(v), raw, v)
            self.assertEqual(value_from_bytes(raw), v, text)

    def test_bad_input(self):
        for text in ("", "08 0000", "77", "11 00 00000001 7fffffff", "0e", "08 00000001 00"):
            with self.assertRaises(WireError, msg=text):
                value_from_bytes(bytes.fromhex(text.replace(" ", "")))
        deep = bytes.fromhex("11 00 00000001 00000001".replace(" ", "")) * 200 + b"\xf0"
        with self.assertRaises(WireError):
            value_from_bytes(deep)


class FakeAgent(unittest.TestCase):
    """A Connection against a socket we write to by hand."""

    def setUp(self):
        self.agent, ours = socket.socketpair()
        self.c = Connection(ours)
        self.addCleanup(self.agent.close)
        self.addCleanup(self.c.close)

    def test_handshake_then_replies_in_one_read_and_events(self):
        self.agent.sendall(P.GREETING)
        self.assertEqual(self.c.handshake(), P.GREETING)
        self.assertEqual(self.agent.recv(64), P.GREETING)
        self.c.start()
        ids = [self.c.send(P.SET_VM, P.VM_VERSION) for _ in range(3)]
        got = b""
        while len(got) < 33:
            got += self.agent.recv(64)
        self.assertEqual([struct.unpack_from(">I", got, 11 * i + 4)[0] for i in range(3)], ids)
        body = Writer().string("orva x").int(2).int(36).bytes()
        ev = encode_composite(0, [Event(P.EVENT_KEEPALIVE, 0, 0, {})])
        # Replies out of order, an event between them, all in one write.
        self.agent.sendall(pack_reply(ids[2], 0, body) + pack_event(1, ev) + pack_reply(ids[0], 102)
                           + pack_reply(ids[1], 0, body))
        self.assertEqual(self.c.wait_reply(ids[0], 30).error, 102)
        r = Reader(self.c.wait_reply(ids[2], 30).body)
        self.assertEqual((r.string(), r.int(), r.int()), ("orva x", 2, 36))
        self.assertEqual(self.c.wait_reply(ids[1], 30).body, body)
        policy, events, pid = self.c.next_event(30)
        self.assertEqual((policy, events, pid), (0, [Event(P.EVENT_KEEPALIVE, 0, 0, {})], 1))
        self.assertEqual(self.c.reads[0][1], 4)
        self.agent.close()
        self.assertTrue(self.c.wait_closed(30))
        self.assertIsNone(self.c.next_event(30))

    def test_short_greeting(self):
        self.agent.sendall(P.GREETING[:5])
        self.agent.shutdown(socket.SHUT_WR)
        self.assertEqual(self.c.handshake(answer=None), P.GREETING[:5])


class ProcListeners(unittest.TestCase):
    def test_finds_our_own_listeners(self):
        from orvadbg import launch
        import os
        socks = []
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            s = socket.socket(family, socket.SOCK_STREAM)
            try:
                s.bind((host, 0))
            except OSError:
                s.close()
                continue
            s.listen(1)
            socks.append((s, host))
        # A connected but not listening socket is not counted.
        a, b = socket.socketpair()
        try:
            found = launch.listening(os.getpid())
            for s, host in socks:
                self.assertIn((host, s.getsockname()[1]), found)
            self.assertEqual(len(found), len(socks))
        finally:
            for s, _ in socks:
                s.close()
            a.close()
            b.close()



class Modifiers(unittest.TestCase):
    """REQUEST_SET modifiers by kind, with the fields the declared version adds."""

    def test_encodings(self):
        from orvadbg import client as C
        from orvadbg.wire import encode_modifiers
        cases = [
            # (modifiers, declared version, bytes after the count byte)
            ([C.mod_count(3)], None, "01 00000003"),
            ([C.mod_thread(0x11)], None, "03 00000011"),
            ([C.mod_location(0x22, 7)], None, "07 00000022 0000000000000007"),
            ([C.mod_exception(0x33, True, False, False)], (2, 24), "08 00000033 01 00"),
            ([C.mod_exception(0x33, True, False, False)], (2, 25), "08 00000033 01 00 00"),
            ([C.mod_step(0x44, 1, 2, 2)], (2, 15), "0a 00000044 00000001 00000002"),
            ([C.mod_step(0x44, 1, 2, 2)], (2, 16), "0a 00000044 00000001 00000002 00000002"),
            ([C.mod_step(0x44, 0, 0)], (2, 26), "0a 00000044 00000000 00000000 00000000"),
            ([C.mod_assemblies([5, 6])], None, "0b 00000002 00000005 00000006"),
            ([C.mod_source_files(["a.cs"])], None, "0c 00000001 00000004 612e6373"),
            ([C.mod_type_names(["N.T", None])], None, "0d 00000002 00000003 4e2e54 00000000"),
            ([C.mod_raw(2, b"\x01")], None, "02 01"),
            ([C.mod_count(1), C.mod_thread(2)], None, "01 00000001 03 00000002"),
        ]
        for mods, declared, expected in cases:
            got = encode_modifiers(mods, declared)
            self.assertEqual(got[0], len(mods))
            self.assertEqual(got[1:].hex(), expected.replace(" ", ""), (mods, declared))

if __name__ == "__main__":
    unittest.main()
