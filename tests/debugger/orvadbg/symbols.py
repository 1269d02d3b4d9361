"""Lines and IL offsets of a fixture, never asked of the agent: a line is named in the C# source by
a marker comment (`// @name` at its end), and its IL offsets come from the image's PDB through the
PDB dumper of the symbol-file tests (run on the SDK's runtime).

Paths come from the environment: ORVA_DOTNET (the SDK's driver), ORVA_PDBDUMP (PdbDump.dll)."""
import os
import re
import subprocess
from collections import namedtuple

MARKER = re.compile(r"//\s*@([A-Za-z_][\w.-]*)")
METHOD = re.compile(r"^method 0x([0-9a-f]{8}) (\S+)$")
ROW = re.compile(r"^  row IL_([0-9a-f]+) (?:hidden|(\d+):(\d+)-(\d+):(\d+)) (.*)$")

# One sequence point of the PDB: the method's token and name, IL offset, start line (None for a
# hidden one) and document.
Row = namedtuple("Row", "token method il line document")
# A marked line: its number, and the first sequence point on it.
Place = namedtuple("Place", "line token method il")


def markers(source):
    """{name: line number (1-based)} of the marker comments of a source file."""
    found = {}
    with open(source, encoding="utf-8") as f:
        for n, text in enumerate(f, 1):
            for m in MARKER.finditer(text):
                if m.group(1) in found:
                    raise ValueError("marker @%s twice in %s" % (m.group(1), source))
                found[m.group(1)] = n
    return found


def dump(image, pdb=None):
    """The PDB dumper's text for an image (its PDB beside it unless given)."""
    argv = [os.environ["ORVA_DOTNET"], os.environ["ORVA_PDBDUMP"], image]
    if pdb is None:
        pdb = re.sub(r"\.[^./]*$", ".pdb", image)
    argv.append(pdb)
    env = dict(os.environ, DOTNET_CLI_TELEMETRY_OPTOUT="1", DOTNET_NOLOGO="1")
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, check=True,
                          universal_newlines=True, timeout=300).stdout


def rows(image, pdb=None):
    """[Row] of every method's sequence points, as the PDB dumper prints them."""
    out = dump(image, pdb)
    result, token, name = [], None, None
    for line in out.splitlines():
        m = METHOD.match(line)
        if m:
            token, name = int(m.group(1), 16), m.group(2)
            continue
        m = ROW.match(line)
        if m and token is not None:
            result.append(Row(token, name, int(m.group(1), 16), int(m.group(2)) if m.group(2) else None,
                              m.group(6)))
    return result


class Symbols:
    """The marked lines of one fixture: `place(name)` the first sequence point on the line of
    `// @name`, `line_of(token, il)` the line a sequence point of a method starts."""

    def __init__(self, image, source):
        self.source = source
        self.marks = markers(source)
        base = os.path.basename(source)
        self.rows = [r for r in rows(image) if os.path.basename(r.document) == base]

    def line(self, name):
        return self.marks[name]

    def place(self, name):
        line = self.marks[name]
        hits = sorted((r for r in self.rows if r.line == line), key=lambda r: (r.token, r.il))
        if not hits:
            raise LookupError("no sequence point on line %d (@%s)" % (line, name))
        r = hits[0]
        return Place(line, r.token, r.method, r.il)

    def places(self, name):
        """Every sequence point on the marked line, as Places, in IL order."""
        line = self.marks[name]
        return [Place(line, r.token, r.method, r.il) for r in sorted(self.rows, key=lambda r: (r.token, r.il))
                if r.line == line]

    def line_of(self, token, il):
        """The line of the sequence point of method `token` at exactly `il` (None when hidden or
        absent)."""
        for r in self.rows:
            if r.token == token and r.il == il:
                return r.line
        return None

    def name_of_line(self, line):
        for k, v in self.marks.items():
            if v == line:
                return k
        return None
