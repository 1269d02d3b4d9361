"""Suspending and resuming the VM, seen through what the programs print."""
import os
import time
import unittest

from e2e import AgentTest
from orvadbg import protocol as P

FROZEN = 2.0


class Startup(AgentTest):
    def test_suspend_y_prints_nothing_before_resume(self):
        p, c = self.socket_fd(args=["2"])
        policy, events, _ = self.vm_start(c)
        self.assertEqual(policy, P.SUSPEND_POLICY_ALL)
        self.assertEqual(events[0].request_id, 0)
        time.sleep(FROZEN)
        self.assertEqual(p.stdout(), "")
        c.call(P.SET_VM, P.VM_RESUME)
        self.assertEqual(p.wait_line("."), "start")
        self.assertEqual(p.wait(), 0)

    def test_suspend_n_runs_at_once(self):
        p, c = self.socket_fd(args=["2"], extra="suspend=n")
        self.assertEqual(p.wait_line("."), "start")
        policy, _, _ = self.vm_start(c)
        self.assertEqual(policy, P.SUSPEND_POLICY_NONE)
        self.assertEqual(p.wait(), 0)


class ThreeThreads(AgentTest):
    def running(self):
        p, c = self.socket_fd(args=["100000"], extra="suspend=n")
        p.wait_line("^tick 2$")
        return p, c

    def test_suspend_while_native_sleep_has_100s_to_go(self):
        p, c = self.running()
        c.call(P.SET_VM, P.VM_SUSPEND, timeout=60)
        since = time.monotonic() + 0.5
        self.assert_quiet(p, since, FROZEN)
        c.call(P.SET_VM, P.VM_RESUME)
        self.assertIsNotNone(p.wait_line("^tick "))

    def test_two_suspends_need_two_resumes(self):
        p, c = self.running()
        c.call(P.SET_VM, P.VM_SUSPEND, timeout=60)
        c.call(P.SET_VM, P.VM_SUSPEND, timeout=60)
        since = time.monotonic() + 0.5
        c.call(P.SET_VM, P.VM_RESUME)
        self.assert_quiet(p, since, FROZEN)
        c.call(P.SET_VM, P.VM_RESUME)
        self.assertIsNotNone(p.wait_line("^tick "))
        r = c.request(P.SET_VM, P.VM_RESUME)
        self.assertEqual(r.error, P.ERR_VM_RUNNING)

    def test_killing_the_client_while_suspended(self):
        p, c = self.socket_fd(args=["3"], extra="suspend=n")
        p.wait_line("^tick 1$")
        c.call(P.SET_VM, P.VM_SUSPEND, timeout=60)
        c.close()
        self.assertEqual(p.wait(), 0, p.stderr())
        self.assertEqual(p.stdout().splitlines()[-1], "done")


class Callback(AgentTest):
    def test_native_thread_parks_on_entry(self):
        flag = os.path.join(self.tmp, "go")
        p, c = self.socket_fd("Callback.exe", [flag], extra="suspend=n")
        p.wait_line("^native thread started$")
        c.call(P.SET_VM, P.VM_SUSPEND, timeout=60)
        since = time.monotonic()
        open(flag, "w").close()
        self.assert_quiet(p, since, FROZEN + 1, "callback")
        c.call(P.SET_VM, P.VM_RESUME)
        self.assertEqual(p.wait_line("^callback"), "callback entered 42")
        self.assertEqual(p.wait(), 0)


if __name__ == "__main__":
    unittest.main()
