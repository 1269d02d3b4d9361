"""Breakpoints: set before the code compiles, in two domains and generic instantiations, several
requests on one place, an offset one past a sequence point, refusals, counts and method entry and
exit; then a thousand sets and clears against a running loop, and a client that stops reading."""
import socket
import time
import unittest

from e2e import EventTest
from orvadbg import protocol as P
from orvadbg.client import (mod_assemblies, mod_count, mod_exception, mod_location, mod_raw, mod_step,
                            mod_thread)
from orvadbg.wire import Writer

# What Stops.exe prints through its four stages.
FULL_OUTPUT = ["ready", "square 9", "id 7 s", "a 42 counter 10", "ready", "child 25", "child returned 3",
               "ready", "threads 16", "ready", "hot ok", "done"]


class Stops(EventTest):
    EXE, SOURCE, TYPE = "Stops.exe", "Stops.cs", "StopsFixture.Program"

    def test_breakpoints_through_two_stages(self):
        p, c = self.launch()
        square, at_square = self.method_at(c, "square")
        square_ret, at_ret = self.method_at(c, "square_ret")
        ident, at_id = self.method_at(c, "id")
        loop, at_loop = self.method_at(c, "loop")
        a, b = (c.find_method(self.TYPE, n) for n in ("A", "B"))

        # Two requests on one place, policies NONE and ALL; a place one past a sequence point;
        # the generic definition; the third pass of a loop.
        quiet = c.breakpoint(square, at_square.il, P.SUSPEND_POLICY_NONE)
        loud = c.breakpoint(square, at_square.il, P.SUSPEND_POLICY_ALL)
        past = c.breakpoint(square_ret, at_ret.il + 1, P.SUSPEND_POLICY_EVENT_THREAD)
        c.breakpoint(ident, at_id.il)
        third = c.breakpoint(loop, at_loop.il, mods=[mod_count(3)])
        # Main runs, so it is compiled: no sequence point there.
        main = c.find_method(self.TYPE, "Main")
        r = c.request_set_packet(P.EVENT_BREAKPOINT, P.SUSPEND_POLICY_ALL, [("raw", P.MOD_LOCATION_ONLY,
                                 (main).to_bytes(4, "big") + (0x7000).to_bytes(8, "big"))])
        self.assertEqual(r.error, P.ERR_NO_SEQ_POINT)
        self.next_stage(p)

        policy, evs, _ = c.wait_event(P.EVENT_BREAKPOINT)
        self.assertEqual(policy, P.SUSPEND_POLICY_ALL)
        self.assertEqual(sorted(e.request_id for e in evs), sorted([quiet, loud]))
        self.assertEqual({(e.kind, e.payload["method"], e.payload["il_offset"]) for e in evs},
                         {(P.EVENT_BREAKPOINT, square, 0)})
        thread = evs[0].thread
        top = c.frames(thread)[0]
        self.assertEqual((top.method, top.il_offset), (square, at_square.il))
        self.assert_quiet(p, time.monotonic(), 1.0, "^square")
        c.request_clear(P.EVENT_BREAKPOINT, quiet)
        c.resume()

        # Policy 1 parks the thread like ALL.
        policy, (ev,), _ = c.wait_event(P.EVENT_BREAKPOINT)
        self.assertEqual(policy, P.SUSPEND_POLICY_EVENT_THREAD)
        self.assertEqual(c.frames(ev.thread)[0].il_offset, at_ret.il)
        self.assert_quiet(p, time.monotonic(), 1.0, "^square")
        c.request_clear(P.EVENT_BREAKPOINT, past)
        c.resume()

        # Id<int> first (its own code), then Id<string> (shared code).
        for _ in range(2):
            ev, = self.stop(c, P.EVENT_BREAKPOINT)
            self.assert_stopped_at(c, ev.thread, "id")
            if _ == 0:
                args = c.method_type_args(c.frames(ev.thread)[0].method)
                self.assertEqual([c.type_info(t)[2] for t in args], ["System.Int32"])
            c.resume()

        ev, = self.stop(c, P.EVENT_BREAKPOINT)
        self.assertEqual(ev.request_id, third)
        # Entry and exit of A calling B, heard with policy NONE from here on.
        entry = c.request_set(P.EVENT_METHOD_ENTRY, P.SUSPEND_POLICY_NONE)
        exit_ = c.request_set(P.EVENT_METHOD_EXIT, P.SUSPEND_POLICY_NONE)
        c.resume()
        self.assertEqual(p.wait_line("^a "), "a 42 counter 10")
        c.request_clear(P.EVENT_METHOD_ENTRY, entry)
        c.request_clear(P.EVENT_METHOD_EXIT, exit_)
        seen = []
        for item in self.drain(c):
            for e in item[1]:
                self.assertNotEqual(e.kind, P.EVENT_BREAKPOINT, "the loop stopped again after its count")
                if e.kind in (P.EVENT_METHOD_ENTRY, P.EVENT_METHOD_EXIT) and e.payload["method"] in (a, b):
                    seen.append(("enter" if e.kind == P.EVENT_METHOD_ENTRY else "exit",
                                 "A" if e.payload["method"] == a else "B"))
        self.assertEqual(seen, [("enter", "A"), ("enter", "B"), ("exit", "B"), ("exit", "A")])

        # Stage 2: the child domain compiles Square anew; the request left stops it alone.
        self.assertEqual(p.wait_line("^ready$"), "ready")
        self.next_stage(p)
        policy, evs, _ = c.wait_event(P.EVENT_BREAKPOINT)
        self.assertEqual([e.request_id for e in evs], [loud])
        self.assertEqual(c.frames(evs[0].thread)[0].il_offset, at_square.il)
        c.resume()
        self.assertEqual(p.wait_line("^child returned"), "child returned 3")
        self.assertEqual(p.stdout().splitlines()[:5],
                         ["ready", "square 9", "id 7 s", "a 42 counter 10", "ready"])

    def test_count_before_and_after_thread_only(self):
        p, c = self.launch()
        shared, at = self.method_at(c, "shared")
        for _ in range(2):
            self.next_stage(p)
            p.wait_line("^ready$")
        starts = c.request_set(P.EVENT_THREAD_START)
        self.next_stage(p)
        first = c.event_of(P.EVENT_THREAD_START).thread
        c.request_clear(P.EVENT_THREAD_START, starts)
        # Passes: first thread twice, then the second thread twice.
        count_after = c.breakpoint(shared, at.il, mods=[mod_thread(first), mod_count(3)])
        c.breakpoint(shared, at.il, mods=[mod_count(3), mod_thread(first)])
        count_before = c.breakpoint(shared, at.il, mods=[mod_count(2), mod_thread(first)])
        c.resume()
        got = []
        for _ in range(2):
            ev, = self.stop(c, P.EVENT_BREAKPOINT)
            got.append((ev.request_id, ev.thread == first))
            c.resume()
        self.assertEqual(got, [(count_before, True), (count_after, False)])
        self.assertEqual(p.wait_line("^threads"), "threads 16")
        self.assert_no_event(c, (P.EVENT_BREAKPOINT,), 0.5)

    def test_refusals(self):
        """Each refused request registers nothing (stage 1 then runs without a stop) and the next
        command is served."""
        p, c = self.launch()
        square, at = self.method_at(c, "square")
        main_thread = c.all_threads()[0]
        program_type = c.find_type(self.TYPE)
        own = c.type_info(program_type)[3]
        here = mod_location(square, at.il)
        BP, EXC = P.EVENT_BREAKPOINT, P.EVENT_EXCEPTION
        table = [
            # (what, event kind, modifiers, error)
            ("modifier 2", BP, [here, mod_raw(2, bytes(4))], P.ERR_UNSUPPORTED),
            ("modifier 4", BP, [here, mod_raw(4, bytes(4))], P.ERR_UNSUPPORTED),
            ("modifier 5", BP, [here, mod_raw(5, bytes(4))], P.ERR_UNSUPPORTED),
            ("modifier 6", BP, [here, mod_raw(6, bytes(4))], P.ERR_UNSUPPORTED),
            ("modifier 9", BP, [here, mod_raw(9, bytes(4))], P.ERR_UNSUPPORTED),
            ("modifier 15", BP, [here, mod_raw(15, bytes(4))], P.ERR_UNSUPPORTED),
            ("assembly load with a modifier", P.EVENT_ASSEMBLY_LOAD, [mod_assemblies([own])], P.ERR_UNSUPPORTED),
            ("thread start with a modifier", P.EVENT_THREAD_START, [mod_thread(main_thread)], P.ERR_UNSUPPORTED),
            ("breakpoint without location", BP, [mod_count(1)], P.ERR_BAD_ARGUMENT),
            ("step without MOD_STEP", P.EVENT_STEP, [mod_count(1)], P.ERR_BAD_ARGUMENT),
            ("exception filter on a non-exception type", EXC, [mod_exception(program_type)], P.ERR_BAD_ARGUMENT),
            ("thread id 0", BP, [here, mod_thread(0)], P.ERR_BAD_OBJECT),
            ("step of thread 0", P.EVENT_STEP, [mod_step(0, P.STEP_SIZE_LINE, P.STEP_DEPTH_OVER)], P.ERR_BAD_OBJECT),
        ]
        for what, kind, mods, error in table:
            r = c.request_set_packet(kind, P.SUSPEND_POLICY_ALL, mods)
            self.assertEqual(P.ERROR_NAMES.get(r.error, r.error), P.ERROR_NAMES[error], what)
            self.assertEqual(c.version()[1:], (P.MAJOR, P.MINOR), what)
        # A location cut short: refused, whatever the code, and the connection still serves.
        body = Writer().byte(BP).byte(P.SUSPEND_POLICY_ALL).byte(1).byte(P.MOD_LOCATION_ONLY).id(square).int(0)
        r = c.request(P.SET_EVENT_REQUEST, P.REQUEST_SET, body)
        self.assertNotEqual(r.error, P.ERR_OK)
        self.assertEqual(c.version()[1:], (P.MAJOR, P.MINOR))
        # Clearing an id nobody was given is fine.
        self.assertEqual(c.request(P.SET_EVENT_REQUEST, P.REQUEST_CLEAR, Writer().byte(BP).int(0x7654321)).error,
                         P.ERR_OK)
        self.next_stage(p)
        self.assertEqual(p.wait_line("^a "), "a 42 counter 10")
        self.assert_no_event(c, (BP, EXC, P.EVENT_STEP, P.EVENT_THREAD_START, P.EVENT_ASSEMBLY_LOAD), 0.5)

    def stage_four(self):
        p, c = self.launch()
        for _ in range(3):
            self.next_stage(p)
            self.assertEqual(p.wait_line("^ready$"), "ready")
        return p, c

    def test_thousand_sets_and_clears_on_a_running_loop(self):
        p, c = self.stage_four()
        hot, at = self.method_at(c, "hot")
        for i in range(1000):
            rid = c.breakpoint(hot, at.il, P.SUSPEND_POLICY_NONE, mods=[mod_count(1)])
            try:
                ev = c.event_of(P.EVENT_BREAKPOINT, timeout=60)
            except EOFError:
                self.fail("pass %d: the connection closed; the program's error output: %s" % (i, p.stderr()))
            self.assertEqual((ev.request_id, ev.payload["method"]), (rid, hot), "pass %d" % i)
            c.request_clear(P.EVENT_BREAKPOINT, rid)
        self.assert_no_event(c, (P.EVENT_BREAKPOINT,), 1.0)
        self.next_stage(p)
        self.assertEqual(p.wait(), 0, p.stderr())
        self.assertEqual(p.stdout().splitlines(), FULL_OUTPUT)

    def test_client_that_stops_reading(self):
        p, c = self.launch()
        square, at = self.method_at(c, "square")
        c.breakpoint(square, at.il)
        c.sock.shutdown(socket.SHUT_RD)
        p.write("\n\n\n\n")
        self.assertEqual(p.wait(), 0, p.stderr())
        self.assertEqual(p.stdout().splitlines(), FULL_OUTPUT)

if __name__ == "__main__":
    unittest.main()
