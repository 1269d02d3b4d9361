"""A C host embedding the runtime with embedding=1: a step that would leave the host's call into
managed code ends there silently, so the host's next call runs without a STEP event."""
import os
import socket
import unittest

from e2e import EventTest
from orvadbg import launch
from orvadbg import protocol as P


class Embedding(EventTest):
    EXE, SOURCE, TYPE = "Embedded.dll", "Embedded.cs", "Embedded"

    def test_step_out_of_the_hosts_call_ends_silently(self):
        ours, theirs = socket.socketpair()
        options = "--debugger-agent=transport=socket-fd,address=%d,suspend=n,embedding=1" % theirs.fileno()
        p = self.track(launch.Process(launch.emulator() + [launch.program("dbghost"), options,
                                                           self.program(self.EXE)],
                                      env={"ORVA_PATH": os.environ["ORVA_HOST_PATH"]},
                                      pass_fds=(theirs.fileno(),), stdin=True))
        theirs.close()
        c = self.conn(ours)
        c.set_protocol_version(P.MAJOR, P.MINOR)
        self.assertEqual(p.wait_line("^ready$"), "ready", p.stderr())
        work, at = self.method_at(c, "work")
        rid = c.breakpoint(work, at.il)
        self.next_stage(p)
        ev, = self.stop(c, P.EVENT_BREAKPOINT)
        c.request_clear(P.EVENT_BREAKPOINT, rid)
        c.step(ev.thread, P.STEP_SIZE_LINE, P.STEP_DEPTH_OUT)
        c.resume()
        self.assertEqual(p.wait_line("^ready$"), "ready")
        self.next_stage(p)
        self.assertEqual(p.wait(), 0, p.stderr())
        self.assertEqual(p.stdout().splitlines(), ["ready", "work 1", "ready", "work 2", "done"])
        self.assertEqual([e for e in c.all_events() if e.kind == P.EVENT_STEP], [])


if __name__ == "__main__":
    unittest.main()
