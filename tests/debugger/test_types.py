"""The TYPE and METHOD sets on TypeFixture.exe, against readers that are not the agent: TypeDump
(System.Reflection.Metadata on the SDK's runtime) for types, members, bodies, token operands and
attributes, the PDB dumper for line tables and local names; then the replies' shapes by declared
version, and the commands that act: statics, searches, interface maps, type initialisation, new
instances, instantiation, and the refusals."""
import json
import os
import re
import subprocess
import unittest

from e2e import AgentTest, symbols
from orvadbg import launch
from orvadbg import protocol as P
from orvadbg import symbols as pdb_symbols
from orvadbg import typeset as T
from orvadbg.wire import Null, Prim, Reader, Ref, TypeValue, VType, Writer, i4, prim

EXE = "TypeFixture.exe"
FIXTURE = "TypeFixture"
CORLIB = "mscorlib"
# A thread's value of Shape.PerThread: the main thread's and the worker's.
THREAD_STATICS = {7, 9}
HIDDEN_LINE = 0xFEEFEE


def typedump():
    argv = [os.environ["ORVA_DOTNET"], os.environ["ORVA_TYPEDUMP"], launch.program(EXE), os.environ["ORVA_CORLIB"]]
    env = dict(os.environ, DOTNET_CLI_TELEMETRY_OPTOUT="1", DOTNET_NOLOGO="1")
    out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, check=True,
                         universal_newlines=True, timeout=300).stdout
    return json.loads(out)


def pdb_methods():
    """{method token: {"rows": [(il, line, col, end line, end col, document)], "scopes": {n: (start,
    end)}, "locals": [(slot, name, scope)]}} from the PDB dumper; hidden rows left out."""
    methods, cur = {}, None
    for line in pdb_symbols.dump(launch.program(EXE)).splitlines():
        m = re.match(r"^method 0x([0-9a-f]{8}) ", line)
        if m:
            cur = methods.setdefault(int(m.group(1), 16), {"rows": [], "scopes": {}, "locals": []})
            continue
        m = re.match(r"^  row IL_([0-9a-f]+) (\d+):(\d+)-(\d+):(\d+) (.*)$", line)
        if m and cur is not None:
            cur["rows"].append(tuple(int(g, 16 if i == 0 else 10) for i, g in enumerate(m.groups()[:5]))
                               + (m.group(6),))
            continue
        m = re.match(r"^  scope (\d+) IL_([0-9a-f]+)-IL_([0-9a-f]+) ", line)
        if m and cur is not None:
            cur["scopes"][int(m.group(1))] = (int(m.group(2), 16), int(m.group(3), 16))
            continue
        m = re.match(r"^  local (\d+) (\S+) scope (\d+)$", line)
        if m and cur is not None:
            cur["locals"].append((int(m.group(1)), m.group(2), int(m.group(3))))
    return methods


class Names:
    """Types and members named as TypeDump names them, from the agent's replies only: a type by
    its assembly and token (generic arguments, array ranks and pointers spelled out), a member by
    its type and token."""

    def __init__(self, c):
        self.c = c
        self.types = {}
        self.assemblies = {}
        for name, probe in ((FIXTURE, "TypeFixture.Shape"), (CORLIB, "System.Object")):
            self.assemblies[T.type_info(c, self.find(probe)).assembly] = name
        self.field_names = {}
        self.member_names = {}
        self.learned = set()
        self.methods = {}

    def find(self, name, fixture_only=False):
        found = self.c.get_types(name)
        if fixture_only and len(found) > 1:
            found = [t for t in found if self.assemblies.get(self.info(t).assembly) == FIXTURE]
        if len(found) != 1:
            raise LookupError("%s: %d types" % (name, len(found)))
        return found[0]

    def info(self, tid):
        if tid not in self.types:
            self.types[tid] = T.type_info(self.c, tid)
        return self.types[tid]

    def of(self, tid):
        i = self.info(tid)
        if i.flags & T.TYPE_FLAG_POINTER:
            return self.of(i.element) + "*"
        if i.rank:
            return self.of(i.element) + ("[]" if i.rank == 1 else "[%d]" % i.rank)
        if i.flags & T.TYPE_FLAG_GENERIC and not i.flags & T.TYPE_FLAG_GENERIC_DEFINITION:
            return self.of(i.generic_definition) + "<" + ",".join(self.of(a) for a in i.generic_args) + ">"
        if i.token == 0:
            return "gp:" + i.name
        return "%s:0x%08x" % (self.assemblies.get(i.assembly, "assembly%d" % i.assembly), i.token)

    def method(self, mid):
        if mid not in self.methods:
            info = T.method_info(self.c, mid)
            name = "%s::0x%08x" % (self.of(self.c.declaring_type(mid)), info.token)
            if info.type_args and not info.attrs & 1:
                name += "<" + ",".join(self.of(a) for a in info.type_args) + ">"
            self.methods[mid] = name
        return self.methods[mid]

    def learn_members(self, tid):
        """Names of the type's fields ("<type>::<name>") and of its fields and properties by id."""
        if tid in self.learned:
            return
        self.learned.add(tid)
        for fid, fname, _, _ in T.type_fields(self.c, tid):
            self.field_names[fid] = self.of(tid) + "::" + fname
            self.member_names[(T.CATTR_FIELD, fid)] = fname
        for pid, pname, _, _, _ in T.type_properties(self.c, tid):
            self.member_names[(T.CATTR_PROPERTY, pid)] = pname

    def value(self, v):
        """An attribute argument in TypeDump's terms."""
        if isinstance(v, TypeValue):
            return {"k": "type", "id": self.of(v.type_id)}
        if isinstance(v, Null):
            return {"k": "null"}
        if isinstance(v, Ref):
            if v.tag == P.TAG_STRING:
                return {"k": "string", "v": string_value(self.c, v.id)}
            return {"k": "object"}
        if isinstance(v, VType):
            f, = v.fields
            return {"k": "enum" if v.is_enum else "boxed", "type": self.of(v.type_id), "tag": f.tag, "v": f.value}
        if isinstance(v, Prim):
            return {"k": "prim", "tag": v.tag, "v": v.value}
        raise AssertionError("unexpected attribute value %r" % (v,))

    def attrs(self, attrs):
        """The list in TypeDump's terms, in a stable order (the agent keeps the runtime's)."""
        for a in attrs:
            t = self.c.declaring_type(a.ctor)
            while t:
                self.learn_members(t)
                t = self.info(t).parent
        return sort_attrs([{"ctor": self.method(a.ctor), "args": [self.value(v) for v in a.args],
                 "named": [["T" if k == T.CATTR_PROPERTY else "S", self.member_names[(k, m)], self.value(v)]
                           for k, m, v in a.named]}
                for a in attrs])


def sort_attrs(attrs):
    return sorted(attrs, key=lambda a: json.dumps(a, sort_keys=True))


def string_value(c, oid):
    """A string object's text (STRING_REF GET_VALUE)."""
    return c.call(P.SET_STRING_REF, 1, Writer().id(oid)).string()


def expected_value(v):
    """TypeDump's argument with its number as the wire carries it."""
    v = dict(v)
    if v["k"] in ("prim", "enum", "boxed"):
        v["v"] = prim(v["tag"], v["v"]).value
    return v


def expected_attrs(attrs):
    out = []
    for a in attrs:
        args = [expected_value(v) for v in a["args"]]
        named = [[k, n, expected_value(v)] for k, n, v in a["named"]]
        out.append({"ctor": a["ctor"], "args": args, "named": named})
    return sort_attrs(out)


class TypeSets(AgentTest):
    def launch(self, version=(P.MAJOR, P.MINOR)):
        p, c = self.socket_fd(EXE, [self.program(EXE)], extra="suspend=n", stdin=True)
        c.set_protocol_version(*version)
        self.assertEqual(p.wait_line("^ready$"), "ready", p.stderr())
        return p, c

    def finish(self, p, stages=4):
        for _ in range(stages):
            p.write("\n")
        self.assertEqual(p.wait(), 0, p.stderr())
        self.assertIn("child returned 3", p.stdout())

    def method_named(self, c, names, type_name, name):
        for m in c.type_methods(names.find(type_name)):
            if c.method_name(m) == name:
                return m
        raise LookupError("%s.%s" % (type_name, name))

    def test_every_type_and_method_equals_typedump(self):
        dump = typedump()
        pdb = pdb_methods()
        p, c = self.launch()
        n = Names(c)
        tids = {t["token"]: n.find(t["lookup"], fixture_only=True) for t in dump}
        for tid in tids.values():
            n.learn_members(tid)
        for t in dump:
            tid = tids[t["token"]]
            with self.subTest(type=t["lookup"]):
                self.compare_type(c, n, t, tid)
                for m in T.type_methods(c, tid):
                    mi = T.method_info(c, m)
                    expected = next(x for x in t["methods"] if x["token"] == mi.token)
                    with self.subTest(method=expected["name"]):
                        self.compare_method(c, n, expected, m, mi, pdb.get(mi.token))
                self.assertEqual(len(T.type_methods(c, tid)), len(t["methods"]))
        self.finish(p)

    def compare_type(self, c, n, t, tid):
        info = n.info(tid)
        self.assertEqual(n.of(tid), "%s:0x%08x" % (FIXTURE, t["token"]))
        self.assertEqual((info.namespace, info.name, info.attrs, info.rank), (t["namespace"], t["name"], t["attrs"], 0))
        self.assertEqual(n.of(info.parent) if info.parent else None, t["parent"])
        self.assertEqual([n.info(x).token for x in info.nested], t["nested"])
        self.assertEqual([n.info(a).name for a in info.generic_args], t["generic_params"])
        self.assertEqual([(name, n.of(ft), attrs) for _, name, ft, attrs in T.type_fields(c, tid)],
                         [(f["name"], f["type"], f["attrs"]) for f in t["fields"]])
        for (fid, name, _, _), f in zip(T.type_fields(c, tid), t["fields"]):
            self.assertEqual(n.attrs(T.field_cattrs(c, tid, fid)), expected_attrs(f["cattrs"]), name)
        props = T.type_properties(c, tid)
        token = lambda m: T.method_info(c, m).token if m else 0
        self.assertEqual([(name, token(g), token(s), attrs) for _, name, g, s, attrs in props],
                         [(x["name"], x["get"], x["set"], x["attrs"]) for x in t["properties"]])
        for (pid, name, _, _, _), x in zip(props, t["properties"]):
            self.assertEqual(n.attrs(T.property_cattrs(c, tid, pid)), expected_attrs(x["cattrs"]),
                             name)
        self.assertEqual(sorted(n.of(i) for i in T.interfaces(c, tid)), t["interfaces"])
        self.assertEqual(n.attrs(T.type_cattrs(c, tid)), expected_attrs(t["cattrs"]))

    def compare_method(self, c, n, x, m, mi, pdb):
        self.assertEqual((c.method_name(m), mi.flags, mi.iflags), (x["name"], x["flags"], x["iflags"]))
        pi = T.param_info(c, m)
        self.assertEqual((pi.callconv, pi.generic_count, n.of(pi.ret), [n.of(a) for a in pi.params], pi.names),
                         (x["callconv"], x["generic_params"], x["ret"], x["params"], x["param_names"]))
        self.assertEqual(n.attrs(T.method_cattrs(c, m)), expected_attrs(x["cattrs"]))
        b = T.body(c, m)
        if x["body"] is None:
            self.assertEqual(b, T.Body(b"", []))
            self.assertEqual(c.request(P.SET_METHOD, T.METHOD_GET_LOCALS_INFO, Writer().id(m)).error,
                             P.ERR_BAD_ARGUMENT)
            return
        body = x["body"]
        self.assertEqual(b.il.hex(), body["il"])
        self.assertEqual([cl[:5] + ([n.of(cl[5])] if cl[0] == 0 else cl[5:]) for cl in b.clauses],
                         [cl[:5] + ([] if cl[5] is None else [cl[5]]) for cl in body["clauses"]])
        li = T.locals_info(c, m)
        self.assertEqual([n.of(t) for t in li.types], body["locals"])
        for tok in body["tokens"]:
            if "owner" in tok:
                n.learn_members(n.find(tok["owner"], fixture_only=True))
            kind, payload = T.resolve_token(c, m, tok["token"])
            got = {T.TOKEN_STRING: lambda: payload, T.TOKEN_TYPE: lambda: n.of(payload),
                   T.TOKEN_FIELD: lambda: n.field_names.get(payload),
                   T.TOKEN_METHOD: lambda: n.method(payload)}[kind]()
            self.assertEqual((kind, got), (tok["kind"], tok["target"]), "token 0x%08x at IL_%04x" % (tok["token"], tok["il"]))
        # Names and scopes from the PDB: the first local of a slot names it; unnamed slots are
        # empty and span the body.
        size = len(b.il)
        names, scopes = [""] * len(li.types), [(0, size)] * len(li.types)
        seen = set()
        for slot, name, scope in (pdb or {}).get("locals", []):
            if slot < len(names) and slot not in seen:
                seen.add(slot)
                names[slot], scopes[slot] = name, pdb["scopes"][scope]
        self.assertEqual((li.names, li.scopes), (names, scopes))
        # The line table, hidden rows aside, as the PDB has it.
        d = T.debug_info(c, m)
        self.assertEqual(d.code_size, size)
        rows = [(r.il, r.line, r.column, r.end_line, r.end_column, d.files[r.file][0])
                for r in d.rows if r.line != HIDDEN_LINE]
        self.assertEqual(rows, (pdb or {}).get("rows", []))

    def test_replies_by_declared_version(self):
        p, c = self.launch()
        n = Names(c)
        guarded = self.method_named(c, n, "TypeFixture.Bodies", "Guarded")
        shape = n.find("TypeFixture.Shape")
        source = os.path.join(os.environ["ORVA_DEBUGGER_SOURCES"], "TypeFixture.cs")
        # (version, GET_DEBUG_INFO files, a row's fields present, TYPE/METHOD GET_INFO generic
        # fields present, clauses present): the readers of typeset take exactly these shapes.
        cases = [
            ((2, 11), 1, 2, (False, False), False),
            ((2, 12), 1, 2, (True, False), False),
            ((2, 13), 1, 3, (True, False), False),
            ((2, 14), 1, 3, (True, False), False),
            ((2, 15), 1, 3, (True, True), False),
            ((2, 18), 1, 3, (True, True), True),
            ((2, 19), 1, 4, (True, True), True),
            ((2, 32), 1, 6, (True, True), True),
        ]
        for version, nfiles, fields, generic, clauses in cases:
            with self.subTest(version=version):
                c.set_protocol_version(*version)
                d = T.debug_info(c, guarded)
                self.assertEqual(len(d.files), nfiles)
                self.assertEqual(os.path.realpath(d.files[0][0]), os.path.realpath(source))
                self.assertEqual(d.files[0][1] is not None, version >= (2, 14))
                self.assertTrue(d.rows)
                self.assertEqual({sum(f is not None for f in r) for r in d.rows}, {fields})
                ti, mi = T.type_info(c, shape), T.method_info(c, guarded)
                self.assertEqual((ti.generic_definition is not None, ti.generic_args is not None), generic)
                self.assertEqual((mi.attrs is not None, mi.type_args is not None), generic)
                if generic[1]:
                    self.assertEqual((mi.attrs, mi.generic_definition, mi.type_args), (0, 0, []))
                self.assertEqual(T.body(c, guarded).clauses is not None, clauses)
        # Columns where the file has them; a body without IL answers zeros at every version.
        self.assertTrue(all(r.column > 0 for r in T.debug_info(c, guarded).rows if r.line != HIDDEN_LINE))
        area = self.method_named(c, n, "TypeFixture.IShape", "Area")
        # No symbols: the body's size and an empty table; no body: nothing at all.
        c.set_protocol_version(P.MAJOR, P.MINOR)
        to_string = self.method_named(c, n, "System.Object", "ToString")
        self.assertEqual(T.debug_info(c, to_string)[1:], ([], []))
        self.assertEqual(T.debug_info(c, to_string).code_size, len(T.body(c, to_string).il))
        self.assertEqual(T.debug_info(c, area), T.DebugInfo(0, [], []))
        for version, reply in (((2, 17), [0]), ((2, 18), [0, 0])):
            c.set_protocol_version(*version)
            r = c.call(P.SET_METHOD, T.METHOD_GET_BODY, Writer().id(area))
            self.assertEqual([r.int() for _ in reply], reply)
            self.assertTrue(r.at_end())
        self.finish(p)

    def test_acting_commands_and_refusals(self):
        p, c = self.launch()
        n = Names(c)
        find = n.find
        shape, square, point = find("TypeFixture.Shape"), find("TypeFixture.Square"), find("TypeFixture.Point")
        box, lazy, split = find("TypeFixture.Box`1"), find("TypeFixture.Lazy"), find("TypeFixture.Split")
        ishape, isized, iunused = find("TypeFixture.IShape"), find("TypeFixture.ISized"), find("TypeFixture.IUnused")
        kinds, derived, mark = (find("TypeFixture." + x) for x in ("KindsAttribute", "DerivedKindsAttribute",
                                                                   "MarkAttribute"))
        method = lambda t, name: self.method_named(c, n, t, name)

        # GET_INFO flags: int 4, int[] 0 rank 1, int* 2, an enum 24, List<> 96, List<int> 64.
        int_t = T.param_info(c, method("TypeFixture.Bodies", "Guarded")).params[0]
        int_arr = next(t for t in T.locals_info(c, method("TypeFixture.Bodies", "Tokens")).types
                       if n.info(t).rank)
        int_ptr = T.param_info(c, method("TypeFixture.Raw", "Read")).params[0]
        # typeof(List<int>), the 14th argument of the Kinds constructor with 17.
        list_int = next(a.args[13].type_id for a in T.type_cattrs(c, shape, kinds) if len(a.args) == 17)
        list_def = n.info(list_int).generic_definition
        for tid, flags, rank, element, gdef in ((int_t, 4, 0, 0, 0), (int_arr, 0, 1, int_t, 0),
                                                (int_ptr, 2, 0, int_t, 0), (find("TypeFixture.Color"), 24, 0, 0, 0),
                                                (list_def, 96, 0, 0, list_def), (list_int, 64, 0, 0, list_def)):
            i = n.info(tid)
            with self.subTest(type=i.full_name):
                self.assertEqual((i.flags, i.rank, i.element, i.generic_definition), (flags, rank, element, gdef))

        # Statics: read, written, a base's through the derived class, a constant; the refusals.
        fields = {name: fid for fid, name, _, _ in T.type_fields(c, shape)}
        self.assertEqual(T.set_type_values_packet(c, shape, [(fields["Count"], i4(41))]).error, P.ERR_OK)
        self.assertEqual(T.type_values(c, square, [fields["Count"], fields["Max"]]), [i4(41), i4(10)])
        bodies_count = next(f for f, name, _, _ in T.type_fields(c, find("TypeFixture.Bodies")) if name == "Count")
        for fid, why in ((fields["width"], "instance"), (fields["PerThread"], "thread-static"),
                         (bodies_count, "another class's"), (0, "id 0")):
            with self.subTest(field=why):
                self.assertEqual(T.type_values_packet(c, shape, [fields["Count"], fid]).error, P.ERR_BAD_FIELD)
                self.assertEqual(T.set_type_values_packet(c, shape, [(fid, i4(1))]).error, P.ERR_BAD_FIELD)
        # The value before a refused field is in the body already.
        pk = T.type_values_packet(c, shape, [fields["Count"], fields["width"]])
        self.assertEqual(Reader(pk.body).value(), i4(41))
        self.assertEqual(T.set_type_values_packet(c, shape, [(fields["Count"], Null())]).error, P.ERR_BAD_ARGUMENT)
        self.assertEqual(T.type_values_packet(c, shape, []).body, b"")
        # An open type has neither statics nor instances: refused, and not initialized.
        created = next(f for f, name, _, _ in T.type_fields(c, box) if name == "Created")
        self.assertEqual(T.type_values_packet(c, box, [created]).error, P.ERR_BAD_ARGUMENT)
        self.assertEqual(T.set_type_values_packet(c, box, [(created, i4(1))]).error, P.ERR_BAD_ARGUMENT)
        type_param = n.info(box).generic_args[0]
        for tid in (box, type_param):
            self.assertEqual(T.is_initialized(c, tid), 0)
        # Nor has a type whose objects carry their own length a fixed-size instance.
        for tid in (box, type_param, int_arr, int_ptr, find("System.String")):
            self.assertEqual(c.request(P.SET_TYPE, T.TYPE_ALLOCATE_INSTANCE, Writer().id(tid)).error,
                             P.ERR_BAD_ARGUMENT)
        # GET_VALUES_2: each thread's own thread-static; a Type object is no thread.
        per_thread = {T.type_values(c, shape, [fields["PerThread"]], thread=t)[0].value for t in c.all_threads()}
        self.assertTrue(THREAD_STATICS <= per_thread, per_thread)
        self.assertEqual(T.type_values_packet(c, shape, [fields["PerThread"]], thread=T.type_object(c, shape)).error,
                         P.ERR_BAD_ARGUMENT)
        self.assertEqual(T.type_values_packet(c, shape, [fields["PerThread"]], thread=0).error, P.ERR_BAD_OBJECT)

        # Source files: two files of one base name, a class without symbols.
        full = T.source_files(c, split, full=True)
        self.assertEqual([os.path.join(os.path.basename(os.path.dirname(f)), os.path.basename(f)) for f in full],
                         ["types-a/TypePart.cs", "types-b/TypePart.cs"])
        self.assertEqual(T.source_files(c, split), ["TypePart.cs", "TypePart.cs"])
        self.assertEqual(T.source_files(c, find("System.Object")), [])

        # Searches by name: the high bits ask for case-insensitive matching of binding flags 20.
        area_of = lambda t: method(t, "Area")
        for tid, name, flags, found in ((shape, "AREA", 0x70000000 | 20, [area_of("TypeFixture.Shape")]),
                                        (shape, "AREA", 20, []),
                                        (square, "area", 0x10000000 | 20, [area_of("TypeFixture.Square")]),
                                        (shape, "Area", 8 | 16, [])):
            with self.subTest(search=(name, hex(flags))):
                self.assertEqual(T.methods_by_name_flags(c, tid, name, flags), found)

        # Interface maps: the explicit implementation, an override; an unimplemented interface
        # refused after the maps before it.
        err, maps = T.interface_map(c, square, [isized, ishape, iunused])
        self.assertEqual(err, P.ERR_BAD_ARGUMENT)
        self.assertEqual([([c.method_name(m) for m in a], [(c.method_name(m), n.of(c.declaring_type(m))) for m in b])
                          for a, b in maps],
                         [(["get_Size"], [("TypeFixture.ISized.get_Size", n.of(shape))]),
                          (["Area", "get_Name"], [("Area", n.of(square)), ("get_Name", n.of(shape))])])
        self.assertEqual(sorted(n.of(i) for i in T.interfaces(c, square)), sorted(n.of(i) for i in T.interfaces(c, shape)))
        for a, b, yes in ((shape, square, True), (square, shape, False), (ishape, square, True)):
            self.assertEqual(T.is_assignable_from(c, a, b), yes)

        # A field's attributes are its own whichever type names it (a generic definition here).
        color = fields["color"]
        on_box = n.attrs(T.field_cattrs(c, box, color))
        self.assertEqual(on_box, n.attrs(T.field_cattrs(c, shape, color)))
        self.assertEqual([a["named"][0][2] for a in on_box], [{"k": "string", "v": "on a field"}])
        # Attribute filters take derived attribute classes.
        for attr, count in ((0, 3), (kinds, 2), (derived, 1), (mark, 1), (ishape, 0)):
            self.assertEqual(len(T.type_cattrs(c, shape, attr)), count, attr)

        # New instances; the reflection object of a type.
        for tid in (shape, point):
            self.assertEqual(c.object_type(T.allocate_instance(c, tid)), tid)
        self.assertNotEqual(T.type_object(c, shape), 0)

        # Instantiation: the instance's id; wrong counts, broken constraints, a non-generic method.
        convert, pick = method("TypeFixture.Box`1", "Convert"), method("TypeFixture.Box`1", "Pick")
        r = T.make_generic_method_packet(c, convert, [point])
        self.assertEqual(r.error, P.ERR_OK)
        inst = Reader(r.body).id()
        mi = T.method_info(c, inst)
        self.assertEqual((mi.token, mi.generic_definition, mi.type_args, mi.attrs & 1),
                         (T.method_info(c, convert).token, convert, [point], 0))
        # A generic method of a constructed class: Box<string>.Convert<Point> as Tokens calls it.
        tokens_m = method("TypeFixture.Bodies", "Tokens")
        il = T.body(c, tokens_m).il
        called = [T.resolve_token(c, tokens_m, int.from_bytes(il[i + 1:i + 5], "little"))[1]
                  for i in range(len(il) - 4) if il[i] == 0x6F and il[i + 4] == 0x2B]
        convert_pt, = [m for m in called if c.method_name(m) == "Convert"]
        box_string = c.declaring_type(convert_pt)
        convert_of_box_string = next(m for m in c.type_methods(box_string) if c.method_name(m) == "Convert")
        r = T.make_generic_method_packet(c, convert_of_box_string, [point])
        self.assertEqual(r.error, P.ERR_OK)
        self.assertEqual(Reader(r.body).id(), convert_pt)
        # The instance shares the definition's body and lines; its parameters are instantiated.
        self.assertEqual(T.body(c, inst), T.body(c, convert))
        self.assertEqual(T.debug_info(c, inst), T.debug_info(c, convert))
        self.assertEqual(n.of(T.param_info(c, inst).ret), n.of(point))
        string_t = find("System.String")
        for mid, args, count, why in ((convert, [point, point], None, "two for one"), (convert, [point], 2, "count 2"),
                                      (convert, [], -1, "negative count"), (convert, [shape], None, "no default ctor"),
                                      (pick, [string_t], None, "not a value type"), (area_of("TypeFixture.Shape"), [point], None, "not generic"),
                                      (convert, [0], None, "type id 0")):
            with self.subTest(instantiation=why):
                self.assertEqual(T.make_generic_method_packet(c, mid, args, count).error, P.ERR_BAD_ARGUMENT)

        # Token refusals: no literal, a row out of range, a signature; the next command is served.
        words = method("TypeFixture.Bodies", "Words")
        for token in (0x70FFFFF0, 0x0A00FFFF, 0x02FFFFFF, 0x11000001, 0):
            self.assertEqual(T.resolve_token_packet(c, words, token).error, P.ERR_BAD_ARGUMENT, hex(token))
        self.assertEqual(c.method_name(words), "Words")

        # The type initializer runs at the next stage, then a dynamic method calling Hook, where
        # a breakpoint stops the program with the dynamic method's frame below.
        self.assertEqual(T.is_initialized(c, lazy), 0)
        hook = symbols(EXE, "TypeFixture.cs").place("hook")
        c.breakpoint(c.method_of_token(find("TypeFixture.Bodies"), hook.token), hook.il)
        p.write("\n")
        self.assertEqual(p.wait_line("^lazy "), "lazy 5")
        self.assertEqual(T.is_initialized(c, lazy), 1)
        # Of three attributes the one whose blob does not decode is left out.
        obsolete = [(c.method_name(a.ctor), a.args) for a in T.type_cattrs(c, find("BadAttrs.Holder"))]
        self.assertEqual(sorted((name, [type(v).__name__ for v in args]) for name, args in obsolete),
                         [(".ctor", []), (".ctor", ["Ref"])])
        ev = c.event_of(P.EVENT_BREAKPOINT)
        dyn = c.frames(ev.thread)[1].method
        self.assertEqual(c.method_name(dyn), "Dyn")
        # Its body: ldtoken <t>; pop; call <m>; ret, the operands indexing its token table of
        # {value, kind} pairs.
        il = T.body(c, dyn).il
        self.assertEqual((il[0], il[5], il[6], il[11]), (0xD0, 0x26, 0x28, 0x2A))
        ldtoken, call = int.from_bytes(il[1:5], "little"), int.from_bytes(il[7:11], "little")
        self.assertEqual(T.resolve_token(c, dyn, ldtoken), (T.TOKEN_TYPE, shape))
        self.assertEqual(T.resolve_token(c, dyn, call), (T.TOKEN_METHOD, c.frames(ev.thread)[0].method))
        for token in (0, call + 1, call + 2, 0x7FFFFFFF, 0xFFFFFFFF):
            self.assertEqual(T.resolve_token_packet(c, dyn, token).error, P.ERR_BAD_ARGUMENT, hex(token))
        # The rest of the set on a method with no metadata row: no lines, locals or attributes.
        self.assertEqual(T.debug_info(c, dyn), T.DebugInfo(len(il), [], []))
        self.assertEqual(T.locals_info(c, dyn), T.LocalsInfo([], [], []))
        self.assertEqual(T.method_cattrs(c, dyn), [])
        self.assertEqual(T.param_info(c, dyn)[1:3], (0, 0))
        c.clear_all_breakpoints()
        c.resume()
        self.assertEqual(p.wait_line("^hook$"), "hook")

        # A second domain: its ids are no arguments for the root's methods, and are unloaded later.
        self.assertEqual(p.wait_line("^child ready$"), "child ready")
        child_point = next(t for t in c.get_types("TypeFixture.Point") if t != point)
        child_area = next(m for m in c.type_methods(next(t for t in c.get_types("TypeFixture.Shape") if t != shape))
                          if c.method_name(m) == "Area")
        self.assertEqual(T.make_generic_method_packet(c, convert, [child_point]).error, P.ERR_BAD_ARGUMENT)
        p.write("\n")
        self.assertEqual(p.wait_line("^child returned"), "child returned 3")
        p.write("\n")
        self.assertEqual(p.wait_line("^unloaded$"), "unloaded")
        for cmd_set, cmd, ident in ((P.SET_TYPE, T.TYPE_GET_INFO, child_point), (P.SET_METHOD, T.METHOD_GET_NAME, child_area),
                                    (P.SET_METHOD, T.METHOD_MAKE_GENERIC_METHOD, None)):
            body = Writer().id(ident) if ident else Writer().id(convert).int(1).id(child_point)
            self.assertEqual(c.request(cmd_set, cmd, body).error, P.ERR_UNLOADED)
        # Ids never issued, and 0, in both sets; the next command is served.
        for cmd_set, cmd in ((P.SET_TYPE, T.TYPE_GET_INFO), (P.SET_METHOD, T.METHOD_GET_NAME)):
            for ident in (0, 0x7FFFFFF0):
                self.assertEqual(c.request(cmd_set, cmd, Writer().id(ident)).error, P.ERR_BAD_ARGUMENT)
        self.assertEqual(c.request(P.SET_TYPE, 99, Writer().id(shape)).error, P.ERR_UNSUPPORTED)
        self.assertEqual(c.request(P.SET_METHOD, 99, Writer().id(words)).error, P.ERR_UNSUPPORTED)
        self.assertEqual(n.info(shape).name, "Shape")
        p.write("\n")
        self.assertEqual(p.wait(), 0, p.stderr())


if __name__ == "__main__":
    unittest.main()
