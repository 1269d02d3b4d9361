"""The marker helper against a fixture's PDB: marked lines and the IL offsets of their first
sequence points, as the PDB dumper reads them (no agent)."""
import os
import tempfile
import unittest

from e2e import symbols
from orvadbg.symbols import markers


class Markers(unittest.TestCase):
    def test_parse_and_duplicates(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "M.cs")
            with open(path, "w") as f:
                f.write("a();\nb(); // @first\nc(); //@second and // @third\n")
            self.assertEqual(markers(path), {"first": 2, "second": 3, "third": 3})
            with open(path, "a") as f:
                f.write("d(); // @first\n")
            with self.assertRaises(ValueError):
                markers(path)

    def test_places_from_the_pdb(self):
        sym = symbols("Steps.exe", "Steps.cs")
        # An expression-bodied method: one sequence point at IL 0.
        self.assertEqual(sym.place("mid")[2:], ("Mid", 0))
        body = sym.place("loop_body")
        self.assertEqual((body.method, body.line), ("Body", sym.line("loop_body")))
        self.assertGreater(body.il, sym.place("loop_head").il)
        # The loop head's line holds several sequence points.
        self.assertGreater(len(sym.places("loop_head")), 1)
        self.assertEqual(sym.line_of(body.token, body.il), sym.line("loop_body"))


if __name__ == "__main__":
    unittest.main()
