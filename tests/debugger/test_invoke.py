"""Calls into the stopped program (Invoke.exe stopped in Stop): results, exceptions, receivers and
arguments sent back, refusals, several calls in one command, one-thread calls, a breakpoint and a
nested call inside a call, calls that ignore breakpoints, and aborted endless calls."""
import unittest

from e2e import EventTest
from orvadbg import invoke as I
from orvadbg import protocol as P
from orvadbg.wire import Null, Prim, Ref, Void, VType, i4

# What Invoke.exe prints when nothing it runs for the client prints.
PLAIN_OUTPUT = ["ready", "stop returned", "done"]
TRUE = Prim(P.TAG_BOOLEAN, 1)


class Invoke(EventTest):
    EXE, SOURCE, TYPE = "Invoke.exe", "Invoke.cs", "InvokeFixture.Program"

    def stopped(self):
        """Launches, stops the main thread in Stop; returns (process, client, thread)."""
        p, c = self.launch()
        stop, at = self.method_at(c, "stop")
        self.bp = c.breakpoint(stop, at.il)
        self.next_stage(p)
        ev, = self.stop(c, P.EVENT_BREAKPOINT)
        return p, c, ev.thread

    def m(self, c, name, type_name=None):
        return c.find_method(type_name or self.TYPE, name)

    def ok(self, res, kind=1):
        self.assertEqual((P.ERROR_NAMES.get(res.error), res.kind), ("ERR_OK", kind), res)
        return res

    def type_name(self, c, obj):
        return c.type_info(c.object_type(obj.id))[2]

    def finish(self, p, c, output):
        c.resume()
        self.assertEqual(self.wait_exit(p), 0, p.stderr())
        self.assertEqual(p.stdout().splitlines(), output)

    def test_calls_results_and_refusals(self):
        p, c = self.launch()
        add = self.m(c, "Add")
        threads = c.all_threads()
        # Nothing is stopped yet.
        self.assertEqual(I.invoke(c, threads[0], add, None, [i4(1), i4(2)]).error, P.ERR_VM_RUNNING)
        stop, at = self.method_at(c, "stop")
        c.breakpoint(stop, at.il)
        self.next_stage(p)
        ev, = self.stop(c, P.EVENT_BREAKPOINT)
        t = ev.thread

        self.assertEqual(self.ok(I.invoke(c, t, add, None, [i4(2), i4(3)])).value, i4(5))
        # ToString of an object the program made, its text checked by the program.
        square = self.ok(I.invoke(c, t, self.m(c, "MakeSquare"), None, [i4(4)])).value
        self.assertIsInstance(square, Ref)
        text = self.ok(I.invoke(c, t, self.m(c, "ToString", "InvokeFixture.Square"), square)).value
        self.assertEqual(I.invoke(c, t, self.m(c, "IsText"), None, [text, i4(0)]).value, TRUE)
        # A constructor with no receiver makes the object; an interface method runs its
        # implementation on the receiver.
        made = self.ok(I.invoke(c, t, self.m(c, ".ctor", "InvokeFixture.Square"), None, [i4(7)])).value
        self.assertEqual(self.type_name(c, made), "InvokeFixture.Square")
        area = self.m(c, "Area", "InvokeFixture.IShape")
        self.assertEqual(self.ok(I.invoke(c, t, area, made)).value, i4(49))
        # A Nullable result, with and without a value (fields: value, has_value).
        maybe = self.m(c, "Maybe")
        self.assertEqual(self.ok(I.invoke(c, t, maybe, None, [i4(3)])).value.fields, [i4(3), TRUE])
        self.assertEqual(self.ok(I.invoke(c, t, maybe, None, [i4(-1)])).value.fields[1], Prim(P.TAG_BOOLEAN, 0))

        # A struct method: the changed receiver comes back at 2.35, and the flag means nothing
        # at 2.34.
        counter = self.ok(I.invoke(c, t, self.m(c, "MakeCounter"), None, [i4(5)])).value
        self.assertIsInstance(counter, VType)
        bump = self.m(c, "Bump", "InvokeFixture.Counter")
        res = self.ok(I.invoke(c, t, bump, counter, [i4(3)], I.RETURN_THIS), kind=3)
        self.assertEqual(res.this, VType(0, counter.type_id, [i4(8)]))
        c.set_protocol_version(2, 34)
        res = self.ok(I.invoke(c, t, bump, counter, [i4(3)], I.RETURN_THIS | I.RETURN_ARGS))
        self.assertEqual((res.value, res.this, res.args), (Void(), None, None))
        c.set_protocol_version(P.MAJOR, P.MINOR)
        # By-reference arguments come back updated.
        res = self.ok(I.invoke(c, t, self.m(c, "Update"), None, [i4(1), text, i4(41)], I.RETURN_ARGS), kind=5)
        self.assertEqual(res.args[0], i4(42))
        self.assertEqual(res.args[2], i4(41))
        self.assertNotEqual(res.args[1], text)

        # A throw is a reply of kind 0 with the exception.
        res = self.ok(I.invoke(c, t, self.m(c, "Throw")), kind=0)
        self.assertEqual(self.type_name(c, res.exception), "System.InvalidOperationException")
        msg = self.ok(I.invoke(c, t, self.m(c, "Message"), None, [res.exception])).value
        self.assertEqual(I.invoke(c, t, self.m(c, "IsText"), None, [msg, i4(1)]).value, TRUE)

        # Refusals, each followed by a call that works.
        twice = self.m(c, "Twice", "InvokeFixture.Counter")
        shape_ctor = self.m(c, ".ctor", "InvokeFixture.Shape")
        refused = [
            ("too few arguments", t, add, None, [i4(1)], P.ERR_BAD_ARGUMENT),
            ("an argument of the wrong type", t, add, None, [i4(1), text], P.ERR_BAD_ARGUMENT),
            ("a receiver of the wrong type", t, bump, square, [i4(1)], P.ERR_BAD_ARGUMENT),
            ("an interface method without receiver", t, area, None, [], P.ERR_BAD_ARGUMENT),
            ("a static struct method with a receiver", t, twice, counter, [i4(1)], P.ERR_BAD_ARGUMENT),
            ("an abstract class's constructor", t, shape_ctor, None, [], P.ERR_BAD_ARGUMENT),
            ("method id 0", t, 0, None, [], P.ERR_BAD_ARGUMENT),
            ("a method id never issued", t, 0x7ffff, None, [], P.ERR_BAD_ARGUMENT),
            ("thread id 0", 0, add, None, [i4(1), i4(2)], P.ERR_BAD_OBJECT),
            ("an object that is no thread", square.id, add, None, [i4(1), i4(2)], P.ERR_BAD_OBJECT),
        ]
        for what, thread, method, this, args, err in refused:
            with self.subTest(what):
                self.assertEqual(P.ERROR_NAMES.get(I.invoke(c, thread, method, this, args).error),
                                 P.ERROR_NAMES[err])
                self.assertEqual(I.invoke(c, t, add, None, [i4(1), i4(1)]).value, i4(2))
        self.assertEqual(I.invoke(c, t, twice, Null(), [i4(4)]).value, i4(8))

        # Three calls, the middle one failing: three replies under one id, the last failing too.
        pid = I.send_invokes(c, t, [(add, None, [i4(1), i4(2)]), (add, None, [i4(1)]), (add, None, [i4(3), i4(4)])])
        got = [I.result(c, pid) for _ in range(3)]
        self.assertEqual([r.error for r in got], [P.ERR_OK, P.ERR_BAD_ARGUMENT, P.ERR_BAD_ARGUMENT])
        self.assertEqual(got[0].value, i4(3))

        # One-thread calls: the worker's counter stands still while one runs, and moves while a
        # plain one runs.
        progress, pause = self.m(c, "Progress"), self.m(c, "Pause")
        before = self.ok(I.invoke(c, t, progress, flags=I.ONE_THREAD)).value
        self.ok(I.invoke(c, t, pause, None, [i4(300)], I.ONE_THREAD))
        self.assertEqual(self.ok(I.invoke(c, t, progress, flags=I.ONE_THREAD)).value, before)
        self.ok(I.invoke(c, t, pause, None, [i4(300)]))
        self.assertGreater(self.ok(I.invoke(c, t, progress, flags=I.ONE_THREAD)).value.value, before.value)
        # The suspend count is back at one: one RESUME runs the program, a second finds it running.
        c.resume()
        self.assertEqual(c.request(P.SET_VM, P.VM_RESUME).error, P.ERR_VM_RUNNING)
        self.assertEqual(self.wait_exit(p), 0, p.stderr())
        self.assertEqual(p.stdout().splitlines(), PLAIN_OUTPUT)

    def test_breakpoints_nesting_and_abort(self):
        p, c, t = self.stopped()
        before = c.frames(t)
        inside, at = self.method_at(c, "inside")
        add = self.m(c, "Add")
        bp = c.breakpoint(inside, at.il)

        # A breakpoint in the called method stops the VM there, on top of the frames it was
        # stopped in; a call made there works, and the outer call completes after RESUME.
        pid = I.send_invoke(c, t, inside, None, [i4(1)])
        ev, = self.stop(c, P.EVENT_BREAKPOINT)
        self.assertEqual(ev.thread, t)
        now = c.frames(t)
        self.assertEqual(now[0].method, inside)
        self.assertEqual(now[0].flags & I.FRAME_IN_INVOKE, I.FRAME_IN_INVOKE)
        self.assertEqual([(f.id, f.method) for f in now[1:]], [(f.id, f.method) for f in before])
        self.assertEqual(self.ok(I.invoke(c, t, add, None, [i4(2), i4(3)])).value, i4(5))
        c.resume()
        self.assertEqual(self.ok(I.result(c, pid)).value, i4(2))
        self.assertEqual([f.id for f in c.frames(t)], [f.id for f in before])

        # Ignoring breakpoints: the armed one and a throw pass silently.
        exc_req = c.request_set(P.EVENT_EXCEPTION)
        res = self.ok(I.invoke(c, t, self.m(c, "Guarded"), flags=I.NO_BREAKPOINTS))
        self.assertEqual(res.value, i4(12))
        self.assert_no_event(c, (P.EVENT_BREAKPOINT, P.EVENT_EXCEPTION), 0.5)
        c.request_clear(P.EVENT_EXCEPTION, exc_req)
        c.request_clear(P.EVENT_BREAKPOINT, bp)

        # Endless calls, with and without calls in the loop, end with the abort exception. The
        # second abort is sent before the first is answered.
        for name, line in (("SpinTight", "spin tight"), ("SpinCalls", "spin calls")):
            with self.subTest(name):
                pid = I.send_invoke(c, t, self.m(c, name))
                self.assertEqual(p.wait_line("^spin"), line)
                self.assertEqual(I.abort(c, t, pid + 1000), P.ERR_NO_INVOKE)
                first, second = I.send_abort(c, t, pid), I.send_abort(c, t, pid)
                self.assertEqual([c.wait_reply(first).error, c.wait_reply(second).error], [P.ERR_OK, P.ERR_OK])
                res = self.ok(I.result(c, pid), kind=0)
                self.assertEqual(self.type_name(c, res.exception), "System.Threading.ThreadAbortException")
                self.assertEqual(self.ok(I.invoke(c, t, add, None, [i4(1), i4(1)])).value, i4(2))
        self.assertEqual(I.abort(c, t, pid), P.ERR_NO_INVOKE)

        c.request_clear(P.EVENT_BREAKPOINT, self.bp)
        self.finish(p, c, ["ready", "spin tight", "spin calls", "stop returned", "done"])


if __name__ == "__main__":
    unittest.main()
