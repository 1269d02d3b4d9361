"""Step filters by the client's version and filter bits: steps into a static constructor, a hidden
method, step-through methods and classes and non-user code, each a table row of one launch of
Filters.exe; and the debugger log."""
import time
import unittest

from e2e import EventTest
from orvadbg import protocol as P

CALLS = ["use_cctor", "call_hidden", "call_through", "call_through_class", "call_not_mine"]
PLAIN = ("FiltersFixture.Plain", "Run")
STOPPED_IN = [("FiltersFixture.WithCctor", ".cctor"), ("FiltersFixture.Program", "Hidden"),
              ("FiltersFixture.Program", "Through"), ("FiltersFixture.ThroughClass", "Run"),
              ("FiltersFixture.NotMine", "Run")]
ALL_FILTERS = P.SKIP_STATIC_CTORS | P.SKIP_HIDDEN | P.SKIP_STEP_THROUGH | P.SKIP_NON_USER_CODE


class Filters(EventTest):
    EXE, SOURCE, TYPE = "Filters.exe", "Filters.cs", "FiltersFixture.Program"

    def steps_into_each_call(self, version, flt):
        """Where a step into stops from each marked call: (class, method) of the top frame."""
        p, c = self.launch(version=version)
        log = c.request_set(P.EVENT_USER_LOG, P.SUSPEND_POLICY_NONE)
        stops = []
        for i, call in enumerate(CALLS):
            m, at = self.method_at(c, call)
            rid = c.breakpoint(m, at.il)
            if i == 0:
                self.next_stage(p)
            else:
                c.resume()
            ev, = self.stop(c, P.EVENT_BREAKPOINT)
            c.request_clear(P.EVENT_BREAKPOINT, rid)
            step = c.step(ev.thread, P.STEP_SIZE_LINE, P.STEP_DEPTH_INTO, flt)
            c.resume()
            self.stop(c, P.EVENT_STEP)
            c.request_clear(P.EVENT_STEP, step)
            top = c.frames(ev.thread)[0].method
            stops.append((c.type_info(c.declaring_type(top))[2], c.method_name(top)))
        c.resume()
        self.assertEqual(p.wait(), 0, p.stderr())
        self.assertEqual(p.stdout().splitlines(), ["ready", "logging True", "body 9", "done"])
        logged = [e.payload for e in c.all_events() if e.request_id == log]
        self.assertEqual(logged, [{"level": 2, "category": "", "message": "m"}])
        return stops

    def test_filters_by_version(self):
        table = [
            # (declared version, filter bits (None: the version sends none), stops, why)
            ((2, 36), ALL_FILTERS, [("FiltersFixture.WithCctor", "Init"), PLAIN, PLAIN, PLAIN, PLAIN], "every filter"),
            ((2, 36), 0, STOPPED_IN, "no filter"),
            ((2, 15), None, STOPPED_IN, "2.15 sends no filter"),
            ((2, 20), P.SKIP_HIDDEN, STOPPED_IN[:1] + [PLAIN, PLAIN, PLAIN] + STOPPED_IN[4:],
             "below 2.26 hidden also skips step-through"),
            ((2, 26), P.SKIP_HIDDEN, STOPPED_IN[:1] + [PLAIN] + STOPPED_IN[2:], "from 2.26 hidden alone"),
        ]
        for version, flt, expected, why in table:
            with self.subTest(why):
                self.assertEqual(self.steps_into_each_call(version, flt), expected)


if __name__ == "__main__":
    unittest.main()
