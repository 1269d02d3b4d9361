"""The object, string, array, thread, domain, assembly, module and field sets on Inspect.exe: every
field kind of an object read and written (the program prints what it then sees), the exact text of
a string and its ranges, arrays with bounds and a write that fails midway, threads, domains,
assemblies (names checked against the program's own reflection, the module's GUID against the PE
file), and ids of 0, of collected objects and of an unloaded domain refused in every set while the
next command is served."""
import os
import struct
import unittest
import uuid

from e2e import AgentTest, EventTest
from orvadbg import inspect as I
from orvadbg import protocol as P
from orvadbg.client import mod_exception
from orvadbg.wire import Null, Prim, Ref, VType, Writer, i4, prim, r4, r8

NONE, ALL = P.SUSPEND_POLICY_NONE, P.SUSPEND_POLICY_ALL
NEVER_ISSUED = 0x7FFFFFF0


def module_mvid(path):
    """The GUID of the file's Module row, read from its metadata tables, as text."""
    with open(path, "rb") as f:
        data = f.read()
    u16 = lambda o: struct.unpack_from("<H", data, o)[0]
    u32 = lambda o: struct.unpack_from("<I", data, o)[0]
    pe = u32(0x3C)
    opt = pe + 24
    sections = [(u32(s + 12), u32(s + 8), u32(s + 20))
                for s in range(opt + u16(pe + 20), opt + u16(pe + 20) + 40 * u16(pe + 6), 40)]

    def at(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("rva 0x%x outside every section" % rva)

    cli = at(u32(opt + 96 + 14 * 8))
    md = at(u32(cli + 8))
    pos = md + 16 + u32(md + 12)
    count, pos = u16(pos + 2), pos + 4
    streams = {}
    for _ in range(count):
        end = data.index(b"\0", pos + 8)
        streams[data[pos + 8:end].decode()] = md + u32(pos)
        pos = pos + 8 + ((end - pos - 8 + 4) & ~3)
    tables = streams["#~"]
    heaps = data[tables + 6]
    string_width = 4 if heaps & 1 else 2
    guid_width = 4 if heaps & 2 else 2
    present = bin(struct.unpack_from("<Q", data, tables + 8)[0]).count("1")
    module_row = tables + 24 + 4 * present
    mvid_at = module_row + 2 + string_width
    index = u32(mvid_at) if guid_width == 4 else u16(mvid_at)
    start = streams["#GUID"] + 16 * (index - 1)
    return str(uuid.UUID(bytes_le=data[start:start + 16])).upper()


class Inspect(EventTest):
    EXE, TYPE = "Inspect.exe", "InspectFixture.Program"

    def setUp(self):
        # No marked lines: the PDB is not read.
        AgentTest.setUp(self)

    def refused(self, c, cases):
        """cases: [(what, set, command, body, error)]; each answers its error and the next
        command is served."""
        for what, cmd_set, cmd, body, error in cases:
            r = I.request(c, cmd_set, cmd, body)
            self.assertEqual(P.ERROR_NAMES.get(r.error, r.error), P.ERROR_NAMES[error], what)
            self.assertEqual(c.version()[1:], (P.MAJOR, P.MINOR), what)

    def facts(self, p):
        """The lines the program prints about itself before its first "ready"."""
        out = {}
        for line in p.stdout().splitlines():
            if line == "ready":
                break
            key, _, rest = line.partition(" ")
            out[key] = rest
        return out

    def test_inspection_sets(self):
        p, c = self.launch()
        facts = self.facts(p)
        holder_t = c.find_type("InspectFixture.Holder")
        pair_t, color_t = c.find_type("InspectFixture.Pair"), c.find_type("InspectFixture.Color")
        int_t, intptr_t, string_t = (c.find_type(n) for n in ("System.Int32", "System.IntPtr", "System.String"))
        c.request_set(P.EVENT_EXCEPTION, ALL, [mod_exception(holder_t)])
        self.next_stage(p)
        ev = c.event_of(P.EVENT_EXCEPTION)
        holder, main = ev.payload["exception"], ev.thread
        fields = I.type_fields(c, holder_t)
        fields.update(I.type_fields(c, c.find_type("InspectFixture.Base")))
        fid = lambda name: fields[name].id
        root = I.root_domain(c)
        neu, neu2, z = (I.create_string(c, root, s) for s in ("neu", "neu2", "z"))

        # Every field kind: (field, value read, value written, how the program prints it).
        table = [
            ("BaseField", i4(11), i4(12), "12"),
            ("Flag", prim(P.TAG_BOOLEAN, 1), prim(P.TAG_BOOLEAN, 0), "False"),
            ("I1", prim(P.TAG_I1, -5), prim(P.TAG_I1, -128), "-128"),
            ("U1", prim(P.TAG_U1, 250), prim(P.TAG_U1, 7), "7"),
            ("Ch", prim(P.TAG_CHAR, ord("x")), prim(P.TAG_CHAR, 0x4E2D), "20013"),
            ("I2", prim(P.TAG_I2, -300), prim(P.TAG_I2, 32767), "32767"),
            ("U2", prim(P.TAG_U2, 60000), prim(P.TAG_U2, 1), "1"),
            ("I4", i4(-70000), i4(123456), "123456"),
            ("U4", prim(P.TAG_U4, 4000000000), prim(P.TAG_U4, 1), "1"),
            ("I8", prim(P.TAG_I8, -5000000000), prim(P.TAG_I8, 1 << 40), str(1 << 40)),
            ("U8", prim(P.TAG_U8, 18000000000000000000), prim(P.TAG_U8, 5), "5"),
            ("R4", r4(1.5), r4(-0.25), "-0.25"),
            ("R8", r8(2.25), r8(0.125), "0.125"),
            ("Ptr", VType(0, intptr_t, [prim(P.TAG_PTR, 0x1234)]), VType(0, intptr_t, [Prim(P.TAG_I8, 0x5678)]),
             "22136"),
            ("Str", None, Ref(P.TAG_STRING, neu), "neu"),
            ("Boxed", VType(0, int_t, [i4(17)]), VType(0, int_t, [i4(99)]), "99"),
            ("Pair", None, VType(0, pair_t, [i4(4), Null()]), "4/"),
            ("Color", VType(1, color_t, [prim(P.TAG_I2, 2)]), VType(0, color_t, [prim(P.TAG_I2, 3)]), "Blue"),
            ("Maybe", None, i4(7), "7"),
            ("Counter", i4(42), i4(43), "43"),
            ("Label", None, Ref(P.TAG_STRING, neu2), "neu2"),
        ]
        got = I.object_values(c, holder, [fid(f) for f, _, _, _ in table])
        for (name, want, _, _), value in zip(table, got):
            if want is not None:
                self.assertEqual(value, want, name)
        named = dict(zip([f for f, _, _, _ in table], got))
        self.assertEqual(named["Str"].tag, P.TAG_STRING)
        self.assertEqual(I.object_values(c, holder, [fid("Constant")]), [i4(3)])
        self.assertEqual(named["Pair"].fields[0], i4(3))
        self.assertEqual(I.string_value_bytes(c, named["Pair"].fields[1].id), b"three")
        self.assertIsInstance(named["Maybe"], VType)
        I.set_object_values(c, holder, [(fid(f), v) for f, _, v, _ in table])
        self.assertEqual(I.object_values(c, holder, [fid("I4"), fid("Counter")]), [i4(123456), i4(43)])

        other_x = I.type_fields(c, c.find_type("InspectFixture.Other"))["X"].id
        values = lambda fields: I.ids(Writer().id(holder), fields)
        self.refused(c, [
            ("a thread-static", I.SET_OBJECT_REF, I.OBJECT_REF_GET_VALUES, values([fid("PerThread")]),
             P.ERR_BAD_FIELD),
            ("another class's field", I.SET_OBJECT_REF, I.OBJECT_REF_GET_VALUES, values([other_x]), P.ERR_BAD_FIELD),
            ("writing a constant", I.SET_OBJECT_REF, I.OBJECT_REF_SET_VALUES,
             Writer().id(holder).int(1).id(fid("Constant")).value(i4(4)), P.ERR_BAD_FIELD),
            ("a value of another type", I.SET_OBJECT_REF, I.OBJECT_REF_SET_VALUES,
             Writer().id(holder).int(1).id(fid("Str")).value(i4(4)), P.ERR_BAD_ARGUMENT),
            ("field id 0", I.SET_OBJECT_REF, I.OBJECT_REF_GET_VALUES, values([0]), P.ERR_BAD_ARGUMENT),
            ("a field id never issued", I.SET_OBJECT_REF, I.OBJECT_REF_GET_VALUES, values([NEVER_ISSUED]),
             P.ERR_BAD_ARGUMENT),
        ])
        address = I.object_address(c, holder)
        self.assertTrue(address != 0 and -2 ** 31 <= address < 2 ** 31, hex(address))
        self.assertEqual(I.object_address(c, holder), address)
        self.assertEqual(I.object_info(c, holder), (holder_t, root))
        self.assertEqual(I.object_domain(c, holder), root)
        self.assertEqual((I.is_collected(c, holder), I.is_collected(c, NEVER_ISSUED)), (0, 1))

        # The string: exact UTF-8, length in UTF-16 units, ranges checked without overflow.
        text = "\u00e9\u20ac\U0001F600"
        self.assertEqual(I.string_value_bytes(c, neu), b"neu")
        s = named["Str"].id
        self.assertEqual(I.string_value_bytes(c, s), text.encode("utf-8"))
        self.assertEqual(I.string_length(c, s), 4)
        self.assertEqual(I.string_chars(c, s, 1, 3), [0x20AC, 0xD83D, 0xDE00])
        self.assertEqual(I.string_chars(c, s, 4, 0), [])
        chars = lambda index, length: I.chars_body(s, index, length)
        self.refused(c, [("chars %s" % (r,), I.SET_STRING_REF, I.STRING_REF_GET_CHARS, chars(*r), P.ERR_BAD_ARGUMENT)
                         for r in ((2, 3), (-1, 1), (1, -1), (5, 0), (2 ** 62, 2 ** 62), (1, 2 ** 63 - 1))] + [
            ("a string set on another object", I.SET_STRING_REF, I.STRING_REF_GET_VALUE, Writer().id(holder),
             P.ERR_BAD_ARGUMENT),
        ])

        # Arrays: a vector, a two-dimensional array with lower bounds, an object array.
        arrays = dict(zip(("Vec", "Grid", "Objs"), I.object_values(c, holder, [fid("Vec"), fid("Grid"), fid("Objs")])))
        self.assertEqual([arrays["Vec"].tag, arrays["Grid"].tag], [P.TAG_SZARRAY, P.TAG_ARRAY])
        vec, grid, objs = (arrays[k].id for k in ("Vec", "Grid", "Objs"))
        self.assertEqual(I.array_length(c, vec), [(5, 0)])
        self.assertEqual(I.array_length(c, grid), [(2, 1), (3, -1)])
        self.assertEqual(I.array_values(c, vec, 1, 3), [i4(2), i4(3), i4(4)])
        self.assertEqual(I.array_values(c, grid, 0, 6), [i4(0)] * 5 + [i4(21)])
        c.call(I.SET_ARRAY_REF, I.ARRAY_REF_SET_VALUES, I.set_array_body(grid, 5, [i4(22)]))
        c.call(I.SET_ARRAY_REF, I.ARRAY_REF_SET_VALUES, I.set_array_body(objs, 2, [Ref(P.TAG_STRING, z)]))
        span = lambda index, length: I.range_body(vec, index, length)
        self.refused(c, [("range %s" % (r,), I.SET_ARRAY_REF, I.ARRAY_REF_GET_VALUES, span(*r), P.ERR_BAD_ARGUMENT)
                         for r in ((3, 3), (-1, 1), (0, -1), (6, 0), (2 ** 31 - 1, 2 ** 31 - 1))] + [
            ("a range written past the end", I.SET_ARRAY_REF, I.ARRAY_REF_SET_VALUES,
             I.set_array_body(vec, 4, [i4(1), i4(2)]), P.ERR_BAD_ARGUMENT),
            ("a wrong tag midway", I.SET_ARRAY_REF, I.ARRAY_REF_SET_VALUES,
             I.set_array_body(vec, 0, [i4(10), i4(20), Prim(P.TAG_I8, 30), i4(40)]), P.ERR_BAD_ARGUMENT),
            ("an array set on another object", I.SET_ARRAY_REF, I.ARRAY_REF_GET_LENGTH, Writer().id(holder),
             P.ERR_BAD_ARGUMENT),
        ])
        self.assertEqual(I.array_values(c, vec, 0, 5), [i4(10), i4(20), i4(3), i4(4), i4(5)])

        # Threads: the stopped main thread, the named background worker, the pool's thread.
        threads = c.all_threads()
        by_name = {}
        for t in threads:
            by_name.setdefault(I.thread_name(c, t), []).append(t)
        worker, = by_name["w\u00f6rker"]
        self.assertIn(main, by_name[""])
        pool, = by_name["Threadpool worker"]
        self.assertEqual([I.thread_is_pool(c, t) for t in (main, worker, pool)], [0, 0, 1])
        self.assertEqual(I.thread_state(c, main) & (I.THREAD_STATE_BACKGROUND | I.THREAD_STATE_STOPPED), 0)
        self.assertEqual(I.thread_state(c, worker) & (I.THREAD_STATE_BACKGROUND | I.THREAD_STATE_STOPPED),
                         I.THREAD_STATE_BACKGROUND)
        records = [I.thread_id(c, t) for t in threads]
        natives = [I.thread_tid(c, t) for t in threads]
        self.assertEqual(len(set(records)), len(threads))
        self.assertEqual(len(set(natives)), len(threads))
        self.assertTrue(all(0 < r < 2 ** 32 for r in records), records)
        self.assertNotIn(0, natives)
        self.assertEqual(I.thread_id(c, main), records[threads.index(main)])

        # The domain and its assemblies, named as the program's own reflection names them.
        self.assertEqual(I.friendly_name(c, root), facts["domain"])
        assemblies = I.domain_assemblies(c, root)
        names = [I.assembly_name(c, a) for a in assemblies]
        # In load order: the run-time assembly was defined after the program's own loaded.
        self.assertEqual(names, [facts["corlib"], facts["assembly"],
                                 "InspectDynamic, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null"])
        self.assertEqual(facts["assembly"], "Inspect, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null")
        own, corlib = assemblies[1], assemblies[0]
        self.assertEqual(I.entry_assembly(c, root), own)
        self.assertEqual(I.corlib(c, root), corlib)
        self.assertEqual(c.type_info(holder_t)[3], own)
        hello = I.create_string(c, root, "h\u00e9llo\0!")
        self.assertEqual(I.string_value_bytes(c, hello), "h\u00e9llo\0!".encode("utf-8"))
        self.assertEqual(I.string_length(c, hello), 7)
        box = I.create_boxed_value(c, root, pair_t, VType(0, pair_t, [i4(9), Ref(P.TAG_STRING, hello)]))
        self.assertEqual(c.object_type(box), pair_t)
        pair_fields = I.type_fields(c, pair_t)
        self.assertEqual(I.object_values(c, box, [pair_fields["A"].id, pair_fields["B"].id]),
                         [i4(9), Ref(P.TAG_STRING, hello)])
        self.refused(c, [
            ("a string in domain 0", I.SET_APPDOMAIN, I.APPDOMAIN_CREATE_STRING, Writer().id(0).string("x"),
             P.ERR_BAD_ARGUMENT),
            ("a null string", I.SET_APPDOMAIN, I.APPDOMAIN_CREATE_STRING, Writer().id(root).int(-1), P.ERR_BAD_ARGUMENT),
            ("a box of a class", I.SET_APPDOMAIN, I.APPDOMAIN_CREATE_BOXED_VALUE,
             I.boxed_body(root, holder_t, Null()), P.ERR_BAD_ARGUMENT),
            ("a box given a value of another type", I.SET_APPDOMAIN, I.APPDOMAIN_CREATE_BOXED_VALUE,
             I.boxed_body(root, pair_t, i4(1)), P.ERR_BAD_ARGUMENT),
        ])

        # The program's assembly, its module and the one built at run time.
        image = os.path.abspath(self.program(self.EXE))
        self.assertEqual(I.assembly_location(c, own), image)
        main_method = I.entry_point(c, own)
        self.assertEqual((c.method_name(main_method), c.declaring_type(main_method)),
                         ("Main", c.find_type(self.TYPE)))
        module = I.manifest_module(c, own)
        self.assertEqual(I.module_info(c, module),
                         I.ModuleInfo("Inspect.exe", "Inspect.exe", image, module_mvid(image), own))
        dynamic = c.type_info(c.object_type(I.object_values(c, holder, [fid("Dynamic")])[0].id))[3]
        self.assertEqual(dynamic, assemblies[2])
        self.assertEqual(I.entry_point(c, dynamic), 0)
        reflected = I.assembly_object(c, own)
        self.assertEqual(I.assembly_object(c, own), reflected)
        self.assertEqual(c.type_info(c.object_type(reflected))[3], corlib)
        inner = c.get_types("InspectFixture.Holder+Inner")
        for name, in_assembly, ignore_case, want in [
            ("InspectFixture.Holder", own, False, holder_t),
            ("inspectfixture.HOLDER", own, True, holder_t),
            ("inspectfixture.holder", own, False, 0),
            ("InspectFixture.Holder+Inner", own, False, inner[0]),
            ("System.Int32", own, False, 0),
            ("System.Int32", corlib, False, int_t),
            ("InspectFixture.Holder[", own, False, 0),
        ]:
            self.assertEqual(I.assembly_type(c, in_assembly, name, ignore_case), want, name)

        # Fields as declared.
        for name, parent, ftype, attrs in [
            ("I4", holder_t, int_t, 0x6),
            ("BaseField", c.find_type("InspectFixture.Base"), int_t, 0x6),
            ("Counter", holder_t, int_t, 0x16),
            ("Constant", holder_t, int_t, 0x8056),
            ("Pair", holder_t, pair_t, 0x6),
            ("Str", holder_t, string_t, 0x6),
        ]:
            self.assertEqual(I.field_info(c, fid(name)), I.FieldInfo(name, parent, ftype, attrs), name)

        # Ids of 0 and of nothing, in every set; commands no set has.
        self.refused(c, [
            ("object 0", I.SET_OBJECT_REF, I.OBJECT_REF_GET_TYPE, Writer().id(0), P.ERR_BAD_OBJECT),
            ("object never issued", I.SET_OBJECT_REF, I.OBJECT_REF_GET_INFO, Writer().id(NEVER_ISSUED),
             P.ERR_BAD_OBJECT),
            ("string 0", I.SET_STRING_REF, I.STRING_REF_GET_LENGTH, Writer().id(0), P.ERR_BAD_OBJECT),
            ("array 0", I.SET_ARRAY_REF, I.ARRAY_REF_GET_LENGTH, Writer().id(0), P.ERR_BAD_OBJECT),
            ("thread 0", I.SET_THREAD, I.THREAD_GET_NAME, Writer().id(0), P.ERR_BAD_OBJECT),
            ("a thread set on another object", I.SET_THREAD, I.THREAD_GET_STATE, Writer().id(holder), P.ERR_BAD_OBJECT),
            ("domain 0", I.SET_APPDOMAIN, I.APPDOMAIN_GET_FRIENDLY_NAME, Writer().id(0), P.ERR_BAD_ARGUMENT),
            ("domain never issued", I.SET_APPDOMAIN, I.APPDOMAIN_GET_ASSEMBLIES, Writer().id(NEVER_ISSUED),
             P.ERR_BAD_ARGUMENT),
            ("assembly 0", I.SET_ASSEMBLY, I.ASSEMBLY_GET_NAME, Writer().id(0), P.ERR_BAD_ARGUMENT),
            ("an assembly-qualified name", I.SET_ASSEMBLY, I.ASSEMBLY_GET_TYPE,
             I.type_body(own, "InspectFixture.Holder, Inspect"), P.ERR_BAD_ARGUMENT),
            ("module 0", I.SET_MODULE, I.MODULE_GET_INFO, Writer().id(0), P.ERR_BAD_ARGUMENT),
            ("field 0", I.SET_FIELD, I.FIELD_GET_INFO, Writer().id(0), P.ERR_BAD_ARGUMENT),
            ("a body cut short", I.SET_STRING_REF, I.STRING_REF_GET_CHARS, Writer().id(s).long(0), P.ERR_BAD_ARGUMENT),
            ("frames from frame 1", I.SET_THREAD, I.THREAD_GET_FRAME_INFO, Writer().id(main).int(1).int(-1),
             P.ERR_UNSUPPORTED),
        ] + [("command %d of set %d" % (cmd, cmd_set), cmd_set, cmd, Writer().id(arg), P.ERR_UNSUPPORTED)
             for cmd_set, cmd, arg in ((I.SET_OBJECT_REF, 8, holder), (I.SET_STRING_REF, 4, s),
                                       (I.SET_ARRAY_REF, 4, vec), (I.SET_THREAD, 8, main),
                                       (I.SET_APPDOMAIN, 8, root), (I.SET_ASSEMBLY, 7, own),
                                       (I.SET_MODULE, 2, module), (I.SET_FIELD, 2, fid("I4")))])

        c.resume()
        self.assertEqual(p.wait_line("^fields "), "fields " + " ".join(
            [printed for _, _, _, printed in table[:19]] + ["10,20,3,4,5", "22", "z", "43", "neu2"]))

    def test_ids_of_collected_objects_and_unloaded_domains(self):
        p, c = self.launch()
        root = I.root_domain(c)
        # Strings nothing holds: most are gone after the program's collections.
        loose = [I.create_string(c, root, "loose %d" % i) for i in range(32)]
        c.request_set(P.EVENT_APPDOMAIN_CREATE, NONE)
        for stage_end in ("^fields ", "^collected$"):
            self.next_stage(p)
            self.assertIsNotNone(p.wait_line(stage_end))
        dead = [o for o in loose if I.is_collected(c, o)]
        self.assertTrue(dead, "no string was collected")
        dead = dead[0]

        self.assertEqual(p.wait_line("^ready$"), "ready")
        self.next_stage(p)
        child = c.event_of(P.EVENT_APPDOMAIN_CREATE).payload["domain"]
        self.assertEqual(p.wait_line("^child ready$"), "child ready")
        self.assertEqual(I.friendly_name(c, child), "second")
        child_assemblies = I.domain_assemblies(c, child)
        names = [I.assembly_name(c, a).split(",")[0] for a in child_assemblies]
        self.assertEqual(names[:2], ["mscorlib", "Inspect"])
        own = child_assemblies[1]
        holder_t = I.assembly_type(c, own, "InspectFixture.Holder")
        pair_t = I.assembly_type(c, own, "InspectFixture.Pair")
        root_pair_t = c.find_type("InspectFixture.Pair")
        self.assertNotEqual(pair_t, root_pair_t)
        counter = I.type_fields(c, holder_t)["Counter"].id
        module = I.manifest_module(c, own)
        self.refused(c, [
            ("a box of another domain's type", I.SET_APPDOMAIN, I.APPDOMAIN_CREATE_BOXED_VALUE,
             I.boxed_body(root, pair_t, VType(0, pair_t, [i4(1), Null()])), P.ERR_BAD_ARGUMENT),
        ])
        p.write("\n")
        self.assertIsNotNone(p.wait_line("^unloaded$"))

        live = I.create_string(c, root, "live")
        self.refused(c, [
            ("collected object", I.SET_OBJECT_REF, I.OBJECT_REF_GET_TYPE, Writer().id(dead), P.ERR_BAD_OBJECT),
            ("collected string", I.SET_STRING_REF, I.STRING_REF_GET_VALUE, Writer().id(dead), P.ERR_BAD_OBJECT),
            ("collected array", I.SET_ARRAY_REF, I.ARRAY_REF_GET_VALUES, I.range_body(dead, 0, 0), P.ERR_BAD_OBJECT),
            ("collected thread", I.SET_THREAD, I.THREAD_GET_NAME, Writer().id(dead), P.ERR_BAD_OBJECT),
            ("unloaded domain", I.SET_APPDOMAIN, I.APPDOMAIN_GET_FRIENDLY_NAME, Writer().id(child), P.ERR_UNLOADED),
            ("string in an unloaded domain", I.SET_APPDOMAIN, I.APPDOMAIN_CREATE_STRING,
             Writer().id(child).string("x"), P.ERR_UNLOADED),
            ("box of an unloaded type", I.SET_APPDOMAIN, I.APPDOMAIN_CREATE_BOXED_VALUE,
             I.boxed_body(root, pair_t, Null()), P.ERR_UNLOADED),
            ("unloaded assembly", I.SET_ASSEMBLY, I.ASSEMBLY_GET_NAME, Writer().id(own), P.ERR_UNLOADED),
            ("unloaded module", I.SET_MODULE, I.MODULE_GET_INFO, Writer().id(module), P.ERR_UNLOADED),
            ("unloaded field", I.SET_FIELD, I.FIELD_GET_INFO, Writer().id(counter), P.ERR_UNLOADED),
            ("unloaded field of an object", I.SET_OBJECT_REF, I.OBJECT_REF_GET_VALUES,
             I.ids(Writer().id(live), [counter]), P.ERR_UNLOADED),
        ])
        self.assertEqual(I.is_collected(c, dead), 1)
        self.assertEqual(I.friendly_name(c, root), self.facts(p)["domain"])

        self.next_stage(p)
        self.assertEqual(p.wait(), 0, p.stderr())
        out = [l for l in p.stdout().splitlines() if not l.startswith("ERR_UNLOADED")]
        self.assertEqual(out[-5:], ["child ready", "child returned 5", "unloaded", "ready", "done"])


if __name__ == "__main__":
    unittest.main()
