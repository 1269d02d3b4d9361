"""A program runs to its end under a listening agent that no client ever reaches: classes it
compiles between collections stay in the agent's records without corrupting them, and the
runtime's shutdown frees those records and ends with the program's own status."""
import subprocess
import unittest

from e2e import AgentTest, DEFERRED
from orvadbg import launch

# Well above a normal run (about a second); a corrupted record hangs or crashes instead.
LIMIT = 60.0


class Shutdown(AgentTest):
    def test_collections_then_exit(self):
        for orva_args in (["-O=-inline"], []):
            with self.subTest(orva_args=orva_args):
                p = self.track(launch.start(DEFERRED, self.program("Recycle.exe"),
                                            orva_args=orva_args))
                try:
                    rc = p.wait(LIMIT)
                except subprocess.TimeoutExpired:
                    self.fail("still running after %d s; output: %r" % (LIMIT, p.stdout()))
                self.assertEqual(rc, 0, p.stderr())
                self.assertEqual(p.stdout(), "done")


if __name__ == "__main__":
    unittest.main()
