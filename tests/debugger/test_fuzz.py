"""The seeded fuzz, short: see fuzz.py for a longer run."""
import os
import unittest

import fuzz


class Fuzz(unittest.TestCase):
    def test_seeded(self):
        seed = int(os.environ.get("ORVA_DEBUGGER_FUZZ_SEED", "83"))
        try:
            sent = fuzz.run(seed, float(os.environ.get("ORVA_DEBUGGER_FUZZ_SECONDS", "20")))
        except fuzz.Fault as e:
            self.fail("seed %d: %s" % (seed, e))
        self.assertGreater(sent, 10)


if __name__ == "__main__":
    unittest.main()
