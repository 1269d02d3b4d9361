"""Values between the agent's codec and ours, through the value probe: the probe writes each
field of a fixture object with the agent's writer, we decode it, encode it again and the probe
reads it back with the agent's reader into a fresh object that managed code compares."""
import glob
import os
import re
import subprocess
import unittest

from orvadbg import launch
from orvadbg import protocol as P
from orvadbg.client import HANG
from orvadbg.wire import Null, ParentVType, Prim, Ref, VType, value_bytes, value_from_bytes


def probe_fixture():
    d = os.environ["ORVA_VALUE_PROBE_DIR"]
    found = sorted(glob.glob(os.path.join(d, "**", "*.exe"), recursive=True)
                   + glob.glob(os.path.join(d, "**", "*.dll"), recursive=True))
    if not found:
        raise unittest.SkipTest("no probe fixture under " + d)
    return found[0]


class Run:
    def __init__(self, fields, typ, out, err, rc):
        self.fields = fields
        self.type = typ
        self.out = out
        self.err = err
        self.rc = rc


def probe(case=None, protocol=None, collect=False, answer=None):
    """Runs the probe; `answer` maps the written fields {name: Value} to the fields to send back
    ({name: bytes or Value}), or None to echo the agent's own bytes."""
    argv = launch.emulator() + [os.environ["ORVA_VALUE_PROBE"], probe_fixture()]
    if protocol:
        argv += ["--protocol", protocol]
    if collect:
        argv.append("--collect")
    if case:
        argv += ["--case", case]
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    fields = []
    typ = None
    raw = {}
    while True:
        line = p.stdout.readline().decode()
        if not line:
            break
        words = line.split()
        if words[0] == "type":
            typ = (words[1], int(words[2]))
        elif words[0] == "field":
            raw[words[1]] = bytes.fromhex(words[2])
            fields.append((words[1], value_from_bytes(raw[words[1]])))
        elif words[0] == "end":
            break
    back = dict(raw) if answer is None else answer(dict(fields), raw)
    text = "".join("field %s %s\n" % (n, (v if isinstance(v, bytes) else value_bytes(v)).hex())
                   for n, v in back.items()) + "end\n"
    try:
        out, err = p.communicate(text.encode() if typ else None, timeout=HANG)
    except BrokenPipeError:
        out, err = p.communicate(timeout=HANG)
    return Run(fields, typ, out.decode(), err.decode(), p.returncode), raw


def as_client(v):
    """The value as a client sends it back: every valuetype with is-enum 0, a pointer as an i8."""
    if isinstance(v, VType):
        return VType(0, v.type_id, [as_client(f) for f in v.fields])
    if isinstance(v, Prim) and v.tag == P.TAG_PTR:
        return Prim(P.TAG_I8, v.value)
    return v


def rewrite(v, change):
    """The value with `change` applied to it and to every value nested in it."""
    if isinstance(v, VType):
        v = VType(v.is_enum, v.type_id, [rewrite(f, change) for f in v.fields])
    return change(v)


def tags(v, acc):
    acc.add(v.tag if isinstance(v, (Prim, Ref)) else type(v).__name__)
    if isinstance(v, VType):
        for f in v.fields:
            tags(f, acc)
    return acc


class Values(unittest.TestCase):
    def test_every_field_kind_both_ways(self):
        run, raw = probe(answer=lambda fields, raw: {n: as_client(v) for n, v in fields.items()})
        self.assertEqual(run.rc, 0, run.out + run.err)
        self.assertIn("check ok", run.out)
        self.assertNotIn("error", run.out)
        # Our encoder gives back the agent's very bytes.
        for name, v in run.fields:
            self.assertEqual(value_bytes(v), raw[name], name)
        seen = set()
        for _, v in run.fields:
            tags(v, seen)
        wanted = {P.TAG_BOOLEAN, P.TAG_CHAR, P.TAG_I1, P.TAG_U1, P.TAG_I2, P.TAG_U2, P.TAG_I4, P.TAG_U4,
                  P.TAG_I8, P.TAG_U8, P.TAG_R4, P.TAG_R8, P.TAG_PTR, P.TAG_STRING, P.TAG_CLASS,
                  P.TAG_SZARRAY, "VType", "Null"}
        self.assertEqual(wanted - seen, set())
        # Object slots: a string is 0x0E, a List<int> 0x12, a boxed int 0x11 with is-enum 0 and one
        # 0x08 field; native ints are structs of one field.
        refs = [v.tag for _, v in run.fields if isinstance(v, Ref)]
        self.assertIn(P.TAG_STRING, refs)
        self.assertIn(P.TAG_CLASS, refs)
        boxed = [v for _, v in run.fields if isinstance(v, VType) and len(v.fields) == 1
                 and isinstance(v.fields[0], Prim) and v.fields[0].tag == P.TAG_I4]
        self.assertTrue(boxed, run.fields)
        self.assertTrue(all(b.is_enum == 0 and b.type_id > 0 for b in boxed))

    def test_refused_forms(self):
        # (what, change to a value, the error of the fields it touches)
        cases = [
            ("is-enum 1", lambda v: VType(1, v.type_id, v.fields) if isinstance(v, VType) else v,
             P.ERR_UNSUPPORTED),
            ("pointer tagged 0x0F", lambda v: Prim(P.TAG_PTR, v.value) if isinstance(v, Prim) and v.tag == P.TAG_I8
             else v, P.ERR_BAD_ARGUMENT),
            ("valuetype of type 0", lambda v: VType(0, 0, v.fields) if isinstance(v, VType) else v,
             P.ERR_BAD_ARGUMENT),
            ("one field too many", lambda v: VType(0, v.type_id, v.fields + [Null()]) if isinstance(v, VType)
             else v, P.ERR_BAD_ARGUMENT),
            ("object id 0", lambda v: Ref(P.TAG_OBJECT, 0) if isinstance(v, Ref) else v, P.ERR_BAD_OBJECT),
        ]
        for what, change, code in cases:
            with self.subTest(what=what):
                def answer(fields, raw):
                    back = {}
                    for n, v in fields.items():
                        w = rewrite(as_client(v), change)
                        if w != as_client(v):
                            back[n] = w
                    self.assertTrue(back, "no field to change")
                    return back
                run, _ = probe(answer=answer)
                errors = re.findall(r"^error (\S+) (\d+)$", run.out, re.M)
                self.assertTrue(errors, run.out + run.err)
                self.assertIn(str(code), {c for _, c in errors}, errors)
                self.assertTrue(all(int(c) != 0 for _, c in errors))

    def test_self_reference_by_version(self):
        # (declared version, the inner reference)
        for version, inner in (("2.33", ParentVType(0)), ("2.32", Null()), (None, Null())):
            with self.subTest(version=version):
                run, _ = probe("selfref", version, answer=lambda f, raw: {})
                found = set()
                for _, v in run.fields:
                    tags(v, found)
                self.assertIn(type(inner).__name__, found, run.fields)
                if isinstance(inner, Null):
                    self.assertNotIn("ParentVType", found)
                else:
                    self.assertIn(inner, self.flatten(run.fields))

    def flatten(self, fields):
        out = []
        stack = [v for _, v in fields]
        while stack:
            v = stack.pop()
            out.append(v)
            if isinstance(v, VType):
                stack.extend(v.fields)
        return out

    def test_nullable_forms(self):
        # The agent's own struct, then the short forms: the value alone, or null.
        run, _ = probe("nullable")
        self.assertEqual(run.rc, 0, run.out + run.err)

        def short(fields, raw):
            back = {}
            for n, v in fields.items():
                if not isinstance(v, VType) or len(v.fields) != 2:
                    continue
                has = [f for f in v.fields if isinstance(f, Prim) and f.tag == P.TAG_BOOLEAN]
                value = [f for f in v.fields if not (isinstance(f, Prim) and f.tag == P.TAG_BOOLEAN)]
                self.assertEqual((len(has), len(value)), (1, 1), v)
                back[n] = value[0] if has[0].value else Null()
                if has[0].value:
                    self.assertEqual(value[0].tag, P.TAG_I4)
            return back
        run, _ = probe("nullable", answer=short)
        self.assertEqual(run.rc, 0, run.out + run.err)
        self.assertIn("check ok", run.out)

    def test_strings_survive_collections(self):
        run, _ = probe("strings", collect=True)
        self.assertEqual(run.rc, 0, run.out + run.err)
        self.assertIn("check ok", run.out)


if __name__ == "__main__":
    unittest.main()
