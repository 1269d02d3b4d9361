"""Stepping by line and by sequence point through Steps.exe: over a loop, into and out of calls
(also out through a method whose sequence point has no successors), over recursion on one line,
over a call that throws to a local handler, over two calls on one line, from an exception stop,
and the refusals of a step request."""
import unittest

from e2e import EventTest
from orvadbg import protocol as P
from orvadbg.client import mod_exception, mod_step

OVER, INTO, OUT = P.STEP_DEPTH_OVER, P.STEP_DEPTH_INTO, P.STEP_DEPTH_OUT
LINE, SEQ = P.STEP_SIZE_LINE, P.STEP_SIZE_SEQPOINT
# Lines that hold only a brace: a step may stop there between statements.
BRACES = {"loop_close", "try", "catch", "catch_close"}


class Steps(EventTest):
    EXE, SOURCE, TYPE = "Steps.exe", "Steps.cs", "StepsFixture.Program"

    def run_to(self, p, c, marker, go=None):
        """Stops the thread at the marked line with a breakpoint (cleared again): its id."""
        m, at = self.method_at(c, marker)
        rid = c.breakpoint(m, at.il)
        (go or c.resume)()
        ev, = self.stop(c, P.EVENT_BREAKPOINT)
        self.assertEqual(ev.request_id, rid)
        c.request_clear(P.EVENT_BREAKPOINT, rid)
        return ev.thread

    def step(self, c, thread, depth, size=LINE, flt=None):
        """One completed step: where it stopped (a marker, or a line number)."""
        rid = c.step(thread, size, depth, flt)
        c.resume()
        ev, = self.stop(c, P.EVENT_STEP)
        self.assertEqual((ev.request_id, ev.thread), (rid, thread))
        c.request_clear(P.EVENT_STEP, rid)
        return self.where(c, thread)

    def statements(self, c, thread, depth, until, limit=30):
        """The stops of repeated steps up to and including `until`, brace-only lines left out."""
        seen = []
        for _ in range(limit):
            w = self.step(c, thread, depth)
            if w not in BRACES:
                seen.append(w)
            if w == until:
                return seen
        self.fail("never reached %s: %s" % (until, seen))

    def assert_returned_to(self, c, thread, where, marker):
        """A step out ended on the marked line past the start of its call."""
        self.assertEqual(where, marker)
        self.assertGreater(c.frames(thread)[0].il_offset, self.sym.place(marker).il)

    def past_braces(self, c, thread, where):
        """Steps over brace-only lines from `where`: the first statement reached."""
        for _ in range(5):
            if where not in BRACES:
                return where
            where = self.step(c, thread, OVER)
        self.fail("stuck on braces at %s" % where)

    def first_line(self, c, name):
        """The marker (or number) of the first line of a method, from the PDB."""
        tok = self.token(c, c.find_method(self.TYPE, name))
        line = min((r.il, r.line) for r in self.sym.rows if r.token == tok and r.line is not None)[1]
        return self.sym.name_of_line(line) or line

    def test_stepping_through_body(self):
        p, c = self.launch()
        main = c.all_threads()[0]
        r = c.request_set_packet(P.EVENT_STEP, P.SUSPEND_POLICY_ALL, [mod_step(main, LINE, OVER)])
        self.assertEqual(P.ERROR_NAMES[r.error], "ERR_VM_RUNNING")
        user_break = c.request_set(P.EVENT_USER_BREAK)
        t = self.run_to(p, c, "loop_body", go=lambda: self.next_stage(p))

        # By sequence point the loop head's increment and test are two stops; by line one.
        seq = []
        while not seq or seq[-1] != "loop_body":
            seq.append(self.step(c, t, OVER, SEQ))
            self.assertLess(len(seq), 20, seq)
        self.assertGreaterEqual(seq.count("loop_head"), 2, seq)
        self.assertEqual(self.statements(c, t, OVER, "call"), ["loop_head", "loop_body", "loop_head", "call"])

        # Into the callee's first line; out to the caller just past the call (the rest of the
        # call's line), then on to the next line.
        callee_first = self.first_line(c, "Callee")
        self.assertEqual(self.step(c, t, INTO), callee_first)
        self.assert_returned_to(c, t, self.step(c, t, OUT), "call")
        self.assertEqual(self.step(c, t, OVER), "no_call")
        self.assertEqual(self.step(c, t, INTO), "rec")

        # Into Rec(2), to its recursive call, then over it: the deeper activations pass the same
        # line without ending the step.
        self.assertEqual(self.step(c, t, INTO), self.first_line(c, "Rec"))
        self.assertEqual(self.statements(c, t, OVER, "rec_call"), ["rec_test", "rec_call"])
        depth = len(c.frames(t))
        self.step(c, t, OVER)
        frames = c.frames(t)
        self.assertEqual((len(frames), c.method_name(frames[0].method)), (depth, "Rec"))
        self.assert_returned_to(c, t, self.step(c, t, OUT), "rec")
        self.assertEqual(self.past_braces(c, t, self.step(c, t, OVER)), "throw_call")

        # Over a call that throws: the step ends in the local handler.
        self.assertEqual(self.statements(c, t, OVER, "handler"), ["handler"])
        self.assertEqual(self.statements(c, t, OVER, "fg"), ["fg"])

        # Over two calls on one line; a second step while one is active is refused and the first
        # still completes.
        first = c.step(t, LINE, OVER)
        r = c.request_set_packet(P.EVENT_STEP, P.SUSPEND_POLICY_ALL, [mod_step(t, LINE, OVER)])
        self.assertEqual(P.ERROR_NAMES[r.error], "ERR_UNSUPPORTED")
        c.resume()
        ev, = self.stop(c, P.EVENT_STEP)
        self.assertEqual(ev.request_id, first)
        self.assertEqual(self.where(c, t), "mid_call")
        c.request_clear(P.EVENT_STEP, first)

        # Into Mid and Callee, then out twice: through Mid's rest of line back to Body.
        self.assertEqual(self.step(c, t, INTO), "mid")
        self.assertEqual(self.step(c, t, INTO), callee_first)
        self.assert_returned_to(c, t, self.step(c, t, OUT), "mid")
        self.assert_returned_to(c, t, self.step(c, t, OUT), "mid_call")
        self.assertEqual(self.step(c, t, OVER), "after_mid")

        # Out of Bump into VoidMid, whose only point (the call) has no successors: on to Body's
        # next line.
        self.assertEqual(self.step(c, t, OVER), "void_mid_call")
        self.assertEqual(self.step(c, t, INTO), "void_mid")
        self.assertEqual(self.step(c, t, INTO), self.first_line(c, "Bump"))
        self.assertEqual(self.step(c, t, OUT), "end")

        c.resume()
        self.assertEqual(p.wait_line("^body"), "body 52")
        ev, = self.stop(c, P.EVENT_USER_BREAK)
        self.assertEqual(ev.request_id, user_break)
        self.assertEqual(self.where(c, ev.thread), "user_break")
        c.resume()
        self.assertEqual(p.wait(), 0, p.stderr())
        # The refused second step is logged on the agent's log, standard output here.
        printed = [l for l in p.stdout().splitlines() if not l.startswith("Received a single step request")]
        self.assertEqual(printed, ["ready", "body 52", "done"])

    def test_step_from_an_exception_stop_goes_to_the_handler(self):
        p, c = self.launch()
        t = self.run_to(p, c, "throw_call", go=lambda: self.next_stage(p))
        ioe = c.find_type("System.InvalidOperationException")
        rid = c.request_set(P.EVENT_EXCEPTION, P.SUSPEND_POLICY_ALL, [mod_exception(ioe)])
        # Clearing every breakpoint keeps exception and step requests.
        c.clear_all_breakpoints()
        c.resume()
        ev, = self.stop(c, P.EVENT_EXCEPTION)
        self.assertEqual((ev.request_id, ev.thread), (rid, t))
        self.assertEqual(self.where(c, t), "throw")
        c.request_clear(P.EVENT_EXCEPTION, rid)
        step = c.step(t, LINE, OVER)
        c.clear_all_breakpoints()
        c.resume()
        ev, = self.stop(c, P.EVENT_STEP)
        self.assertEqual(ev.request_id, step)
        c.request_clear(P.EVENT_STEP, step)
        self.assertEqual(self.past_braces(c, t, self.where(c, t)), "handler")
        c.resume()
        self.assertEqual(p.wait(), 0, p.stderr())


if __name__ == "__main__":
    unittest.main()
