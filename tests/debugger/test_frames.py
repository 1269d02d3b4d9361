"""Frames and their variables: reading parameters, locals and receivers of the top frame and of
frames below, writing them (registers of the stopped frame, stack slots of a caller, through a
by-reference parameter), a thread blocked in a native call, SET_IP and its refusals. Each group
runs under default options and with every optimisation off."""
import os
import socket
import time
import unittest

from e2e import EventTest
from orvadbg import frames as F
from orvadbg import launch
from orvadbg import protocol as P
from orvadbg.wire import Null, Ref, VType, i4, prim

_slots = {}


def slots():
    if not _slots:
        _slots.update(F.local_slots(launch.program("Frames.exe")))
    return _slots


class Frames(EventTest):
    EXE, SOURCE, TYPE = "Frames.exe", "Frames.cs", "FramesFixture.Program"
    ORVA_ARGS = ()

    def launch(self, version=(P.MAJOR, P.MINOR)):
        ours, theirs = socket.socketpair()
        fd = theirs.fileno()
        self.log = os.path.join(self.tmp, "agent.log")
        options = "transport=socket-fd,address=%d,suspend=n,loglevel=1,logfile=%s" % (fd, self.log)
        p = launch.start(options, self.program(self.EXE), [self.program(self.EXE)], pass_fds=(fd,), stdin=True,
                         orva_args=self.ORVA_ARGS)
        theirs.close()
        self.track(p)
        c = self.conn(ours)
        c.set_protocol_version(*version)
        self.assertEqual(p.wait_line("^ready$"), "ready", p.stderr())
        return p, c

    def slot(self, marker, name):
        """The local slot of `name` in the method holding the marked line."""
        return slots()[(self.sym.place(marker).token, name)]

    def error(self, packet):
        return P.ERROR_NAMES.get(packet.error, packet.error)

    def stop_at(self, c, marker):
        ev, = self.stop(c, P.EVENT_BREAKPOINT)
        self.assert_stopped_at(c, ev.thread, marker)
        return ev.thread, c.frames(ev.thread)

    def check_blocked(self, c, to_native):
        """A thread blocked in a native lock: its last managed frame has no context, the frames
        below are readable; the managed-to-native frame is listed from 2.17 on."""
        blocked_m = c.find_method(self.TYPE, "Blocked")
        lock_m = c.find_method(self.TYPE, "pthread_mutex_lock")
        held = slots()[(self.token(c, blocked_m), "held")]
        at = self.sym.place("blocked").il
        # Until the thread is in the lock (it may still be on its way there).
        deadline = time.monotonic() + 60
        while True:
            c.suspend()
            found = [(t, f) for t, f in ((t, c.frames(t)) for t in c.all_threads())
                     if blocked_m in [x.method for x in f]]
            # At the lock (in it, the position is the call or, as the top frame at 2.16, its line).
            if found and [f for f in found[0][1] if f.method == blocked_m][0].il_offset >= at:
                break
            self.assertLess(time.monotonic(), deadline, "the thread never reached the lock")
            c.resume()
            time.sleep(0.2)
        thread, fr = found[0]
        natives = [(f.method, f.flags & F.FRAME_TO_NATIVE) for f in fr if f.flags & F.FRAME_TO_NATIVE]
        below = [f for f in fr if f.method == blocked_m][0]
        if to_native:
            self.assertEqual(natives, [(lock_m, F.FRAME_TO_NATIVE)])
            self.assertEqual(fr[1], below)
            self.assertEqual(self.error(F.values_packet(c, thread, fr[0].id, [0])), "ERR_NO_DEBUG_INFO")
        else:
            self.assertEqual(natives, [])
            self.assertNotIn(lock_m, [f.method for f in fr])
        self.assertEqual(F.values(c, thread, below.id, [-1, held]), [i4(7), i4(7)])
        c.resume()

    def test_variables(self):
        p, c = self.launch()
        self.check_blocked(c, to_native=True)
        point_t = c.find_type("FramesFixture.Point")
        box_t = c.find_type("FramesFixture.Box")
        for marker, type_name in (("point_sum", "FramesFixture.Point"), ("box_get", "FramesFixture.Box"),
                                  ("keep", None), ("mix", None), ("refnull", None)):
            m, at = self.method_at(c, marker, type_name)
            c.breakpoint(m, at.il)
        variables_m = c.find_method(self.TYPE, "Variables")
        caller = lambda name: slots()[(self.token(c, variables_m), name)]
        self.next_stage(p)

        # A struct method: the receiver is the struct itself; the caller's locals below.
        thread, fr = self.stop_at(c, "point_sum")
        self.assertEqual(F.this(c, thread, fr[0].id), VType(0, point_t, [i4(3), i4(4)]))
        self.assertEqual(F.values(c, thread, fr[0].id, [self.slot("point_sum", "s")]), [i4(7)])
        self.assertEqual(fr[1].method, variables_m)
        self.assertEqual(F.values(c, thread, fr[1].id, [caller("p"), caller("before")]),
                         [VType(0, point_t, [i4(3), i4(4)]), i4(11)])
        # Refusals; each leaves the connection serving and nothing written.
        unknown = max(f.id for f in fr) + 1000
        table = [
            ("unknown frame", lambda: F.values_packet(c, thread, unknown, [0]), "ERR_BAD_FRAME"),
            ("local past the last", lambda: F.values_packet(c, thread, fr[0].id, [50]), "ERR_BAD_ARGUMENT"),
            ("parameter of a method without", lambda: F.values_packet(c, thread, fr[0].id, [-1]),
             "ERR_BAD_ARGUMENT"),
            ("huge negative position", lambda: F.values_packet(c, thread, fr[0].id, [-0x80000000]),
             "ERR_BAD_ARGUMENT"),
            ("thread id 0", lambda: F.values_packet(c, 0, fr[0].id, [0]), "ERR_BAD_OBJECT"),
            ("a frame's command 4", lambda: c.request(P.SET_STACK_FRAME, 4, F.Writer().id(thread).int(fr[0].id)),
             "ERR_UNSUPPORTED"),
            ("frames from frame 1", lambda: F.frame_info_packet(c, thread, 1, -1), "ERR_UNSUPPORTED"),
            ("a string into an int", lambda: F.set_values_packet(c, thread, fr[1].id, [(caller("before"),
                                                                  Ref(P.TAG_STRING, 1))]), "ERR_BAD_ARGUMENT"),
        ]
        for what, send, error in table:
            self.assertEqual(self.error(send()), error, what)
        self.assertEqual(F.values(c, thread, fr[1].id, [caller("before")]), [i4(11)])
        c.resume()

        # A class method: the receiver is the object.
        thread, fr = self.stop_at(c, "box_get")
        box = F.this(c, thread, fr[0].id)
        self.assertEqual((box.tag, c.object_type(box.id)), (P.TAG_CLASS, box_t))
        self.assertEqual(F.values(c, thread, fr[0].id, [-1, self.slot("box_get", "r")]), [i4(6), i4(11)])
        c.resume()

        # Shared generic code: the frame names the instance; its local holds the argument.
        thread, fr = self.stop_at(c, "keep")
        self.assertEqual([c.type_info(t)[2] for t in c.method_type_args(fr[0].method)], ["System.String"])
        arg, copy = F.values(c, thread, fr[0].id, [-1, self.slot("keep", "copy")])
        self.assertEqual((arg.tag, copy), (P.TAG_STRING, arg))
        self.assertEqual(c.object_type(arg.id), c.find_type("System.String"))
        self.assertEqual(F.this(c, thread, fr[0].id), Null())
        c.resume()

        # A static method: no receiver; narrow locals, a by-reference parameter; writes to the
        # stopped frame, through the reference and to the caller's stack.
        thread, fr = self.stop_at(c, "mix")
        top, below = fr[0].id, fr[1].id
        self.assertEqual(F.this(c, thread, top), Null())
        n1, n2, total = (self.slot("mix", n) for n in ("n1", "n2", "sum"))
        args = F.values(c, thread, top, [-1, -2, -3])
        self.assertEqual(args[:2], [i4(4), i4(2)])
        self.assertEqual(args[2].tag, P.TAG_STRING)
        self.assertEqual(F.values(c, thread, top, [n1, n2, total]),
                         [prim(P.TAG_I1, -5), prim(P.TAG_I2, -300), i4(-1214)])
        writes = [(n1, prim(P.TAG_I1, -7)), (n2, prim(P.TAG_I2, -1000)), (total, i4(5)), (-2, i4(8))]
        self.assertEqual(self.error(F.set_values_packet(c, thread, top, writes)), "ERR_OK")
        self.assertEqual(self.error(F.set_values_packet(c, thread, below, [(caller("before"), i4(99))])), "ERR_OK")
        self.assertEqual(F.values(c, thread, top, [n1, n2, total, -2]), [v for _, v in writes])
        self.assertEqual(F.values(c, thread, below, [caller("before"), caller("r")]), [i4(99), i4(8)])
        c.resume()

        # A by-reference local not assigned yet.
        thread, fr = self.stop_at(c, "refnull")
        self.assertEqual(F.values(c, thread, fr[0].id, [self.slot("refnull", "slot")]), [Null()])
        c.resume()
        self.assertEqual(p.wait_line("^mix "), "mix -7 -1000 5 8 s")
        self.assertEqual(p.wait_line("^after "), "after 99 8 7 11 kept 1")

    def test_set_ip(self):
        p, c = self.launch(version=(2, 16))
        main_thread = c.all_threads()[-1]
        jumps = c.find_method(self.TYPE, "Jumps")
        running = [F.frame_info_packet(c, main_thread), F.set_ip_packet(c, main_thread, jumps, 0)]
        self.assertEqual([self.error(r) for r in running], ["ERR_VM_RUNNING"] * 2)
        self.check_blocked(c, to_native=False)
        self.next_stage(p)
        self.assertEqual(p.wait_line("^blocked "), "blocked 7")
        self.assertEqual(p.wait_line("^after "), "after 11 2 7 11 kept 1")
        self.assertEqual(p.wait_line("^ready$"), "ready")
        m, at_b = self.method_at(c, "jump_b")
        c.breakpoint(m, at_b.il)
        self.next_stage(p)

        thread, fr = self.stop_at(c, "jump_b")
        main = c.find_method(self.TYPE, "Main")
        table = [
            ("into a catch", m, self.sym.place("jump_catch").il),
            ("into a finally", m, self.sym.place("jump_finally").il),
            ("no sequence point there", m, at_b.il + 1),
            ("negative offset", m, -1),
            ("offset past 32 bits", m, (1 << 32) + at_b.il),
            ("another method", main, 0),
            ("method id 0", 0, at_b.il),
        ]
        for what, method, il in table:
            self.assertEqual(self.error(F.set_ip_packet(c, thread, method, il)), "ERR_BAD_ARGUMENT", what)
            self.assertEqual(c.frames(thread)[0].il_offset, at_b.il, what)
        # Back a line: it prints again.
        at_a = self.sym.place("jump_a").il
        self.assertEqual(self.error(F.set_ip_packet(c, thread, m, at_a)), "ERR_OK")
        self.assertEqual(c.frames(thread)[0].il_offset, at_a)
        c.resume()
        # Forward: the line is skipped.
        thread, fr = self.stop_at(c, "jump_b")
        self.assertEqual(self.error(F.set_ip_packet(c, thread, m, self.sym.place("jump_c").il)), "ERR_OK")
        c.resume()
        self.assertEqual(p.wait(), 0, p.stderr())
        out = p.stdout().splitlines()
        self.assertEqual(out[out.index("jump a"):],
                         ["jump a", "jump a", "jump c", "jump try 2", "jump finally", "jump end", "done 2"])


class NoOpt(Frames):
    ORVA_ARGS = ("-O=-all",)


if __name__ == "__main__":
    unittest.main()
