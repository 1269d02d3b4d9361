"""The VM command set against running programs."""
import time
import unittest

from e2e import AgentTest
from orvadbg import launch
from orvadbg import protocol as P
from orvadbg.client import HANG
from orvadbg.wire import Reader, Writer


class Basic(AgentTest):
    def test_version_threads_and_refusals(self):
        p, c = self.socket_fd(args=["200"], extra="suspend=n")
        p.wait_line("^ready$")
        name, major, minor = c.version()
        self.assertTrue(name.startswith("orva "), name)
        self.assertEqual((major, minor), (2, 36))
        # Nothing is suspended.
        r = c.request(P.SET_VM, P.VM_RESUME)
        self.assertEqual((r.error, r.body), (P.ERR_VM_RUNNING, b""))
        # An unknown set and an unknown VM command: refused with an empty body.
        for cmd_set, cmd in ((2, 1), (P.SET_VM, 16), (200, 1)):
            r = c.request(cmd_set, cmd)
            self.assertEqual((r.error, r.body), (P.ERR_UNSUPPORTED, b""), (cmd_set, cmd))
        # Main, the three threads of the program and the finalizer at least; distinct ids.
        threads = c.all_threads()
        self.assertGreaterEqual(len(threads), 4, threads)
        self.assertEqual(len(set(threads)), len(threads))
        self.assertNotIn(0, threads)
        # A name that does not parse.
        r = c.request(P.SET_VM, P.VM_GET_TYPES, Writer().string("System.List`1[[").byte(0))
        self.assertEqual(r.error, P.ERR_BAD_ARGUMENT)
        self.assertEqual(len(c.get_types("System.String")), 1)
        self.assertEqual(c.get_types("No.Such.Type"), [])

    def test_vm_death_exit_code_by_version(self):
        # (declared version, payload VM_DEATH carries)
        for declared, payload in (((2, 26), {}), ((2, 27), {"exit_code": 0}), (None, {})):
            with self.subTest(declared=declared):
                p, c = self.socket_fd(args=["1"])
                self.vm_start(c)
                if declared:
                    c.set_protocol_version(*declared)
                c.call(P.SET_VM, P.VM_RESUME)
                _, events, _ = c.next_event(kind=P.EVENT_VM_DEATH)
                death = [e for e in events if e.kind == P.EVENT_VM_DEATH][0]
                self.assertEqual((death.request_id, death.payload), (0, payload))
                self.assertEqual(p.wait(), 0)


class ReplyBuffer(AgentTest):
    def test_128_then_flush(self):
        p, c = self.socket_fd(args=["1"])
        self.vm_start(c)
        start = c.send(P.SET_VM, P.VM_START_REPLY_BUFFER)
        ids = [c.send(P.SET_VM, P.VM_VERSION) for _ in range(127)]
        # Give the agent time to answer them all: none may arrive.
        time.sleep(3)
        with c.lock:
            replies = [a for a in c.arrived if a.is_reply]
        self.assertEqual(replies, [])
        # The 128th reply would not fit: the 128 queued go out together.
        last = c.send(P.SET_VM, P.VM_VERSION)
        c.wait_reply(ids[-1])
        with c.lock:
            replies = [a.id for a in c.arrived if a.is_reply]
        self.assertEqual(replies, [start] + ids)
        self.assertEqual(len(replies), 128)
        flush = c.send(P.SET_VM, P.VM_FLUSH_REPLY_BUFFER)
        c.wait_reply(flush)
        with c.lock:
            replies = [a.id for a in c.arrived if a.is_reply]
        self.assertEqual(replies[128:], [last, flush])
        # Buffering is over: the next reply comes alone.
        self.assertEqual(c.version()[1:], (2, 36))
        c.call(P.SET_VM, P.VM_RESUME)
        self.assertEqual(p.wait(), 0)


class Types(AgentTest):
    def test_two_domains_and_unloaded(self):
        prog = self.program("Domains.exe")
        p, c = self.socket_fd("Domains.exe", [prog], extra="suspend=n", stdin=True)
        p.wait_line("^child ready$")
        ids = c.get_types("DomainsFixture.Marker")
        self.assertEqual(len(ids), 2, ids)
        self.assertNotEqual(ids[0], ids[1])
        self.assertEqual(len(c.get_types("domainsfixture.marker", ignore_case=True)), 2)
        p.write("\n")
        p.wait_line("^child returned 5$")
        p.write("\n")
        p.wait_line("^unloaded$")
        # TYPE GET_INFO through each id: the child's answers ERR_UNLOADED, the root's does not.
        errors = sorted(c.request(P.SET_TYPE, 1, Writer().id(i)).error for i in ids)
        self.assertIn(P.ERR_UNLOADED, errors)
        self.assertEqual(errors.count(P.ERR_UNLOADED), 1, errors)
        self.assertEqual(len(c.get_types("DomainsFixture.Marker")), 1)
        p.write("\n")
        self.assertEqual(p.wait(), 0, p.stderr())

    def test_types_for_source_file(self):
        p, c = self.socket_fd("Foo.exe", extra="suspend=n", stdin=True)
        p.wait_line("^ready$")
        exact = c.get_types_for_source_file("/x/Foo.cs")
        self.assertGreaterEqual(len(exact), 3, exact)
        # (file, ignore_case, found): the base name counts, in any directory.
        for name, ignore_case, found in (("/x/FOO.CS", True, exact), ("/x/FOO.CS", False, []),
                                         ("Foo.cs", False, exact), ("/y/z/foo.cs", True, exact),
                                         ("/x/Bar.cs", True, [])):
            with self.subTest(name=name, ignore_case=ignore_case):
                self.assertEqual(sorted(c.get_types_for_source_file(name, ignore_case)), sorted(found))
        p.write("\n")
        self.assertEqual(p.wait(), 0)


class Lifecycle(AgentTest):
    def test_exit_3(self):
        p, c = self.socket_fd(args=["200"])
        self.vm_start(c)
        r = c.request(P.SET_VM, P.VM_EXIT, Writer().int(3))
        self.assertEqual((r.error, r.body), (P.ERR_OK, b""))
        self.assertEqual(p.wait(), 3)
        self.assertNotIn("done", p.stdout().splitlines())

    def test_dispose_runs_to_the_end(self):
        p, c = self.socket_fd(args=["3"])
        self.vm_start(c)
        c.call(P.SET_VM, P.VM_SUSPEND)
        c.call(P.SET_VM, P.VM_DISPOSE)
        self.assertEqual(p.wait(), 0, p.stderr())
        self.assertEqual(p.stdout().splitlines()[-1], "done")

    def test_deferred_second_client_gets_vm_start(self):
        p, port = self.deferred(args=["300"])
        first = self.attach(port)
        _, events, _ = self.vm_start(first)
        domain = events[0].payload["domain"]
        self.assertNotEqual(domain, 0)
        first.call(P.SET_VM, P.VM_DISPOSE)
        second = self.attach(port)
        _, events, _ = self.vm_start(second)
        self.assertEqual((events[0].request_id, events[0].payload), (0, {"domain": domain}))
        self.assertEqual(second.version()[1:], (2, 36))
        self.assertTrue(p.alive())


class Keepalive(AgentTest):
    def count_keepalives(self, c, seconds):
        deadline = time.monotonic() + seconds
        seen = 0
        while time.monotonic() < deadline:
            try:
                item = c.next_event(timeout=deadline - time.monotonic())
            except TimeoutError:
                break
            self.assertIsNotNone(item)
            policy, events, _ = item
            # A keepalive is a packet of policy 0 with no events in it.
            self.assertEqual((policy, events), (0, []))
            seen += 1
        return seen

    def test_idle_connection(self):
        for deferred in (False, True):
            with self.subTest(deferred=deferred):
                if deferred:
                    p, port = self.deferred(args=["400"], extra="keepalive=1000")
                    c = self.attach(port)
                else:
                    p, c = self.client_mode(args=["400"], extra="keepalive=1000,suspend=n")
                self.vm_start(c)
                # About one a second while idle; the emulator may delay a few.
                self.assertGreaterEqual(self.count_keepalives(c, 5), 2)


if __name__ == "__main__":
    unittest.main()
