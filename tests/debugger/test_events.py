"""The runtime's events through Events.exe and Foo.exe: assembly loads in order, type loads once per
class and domain, threads, a domain's creation and unloading, exceptions by type, caught state and
assembly, a filter's frames, the agent started by an exception, type-load filters by name and by
source file, and the replay to a client of a deferred agent."""
import time
import unittest

from e2e import DEFERRED, EventTest
from orvadbg import launch
from orvadbg import protocol as P
from orvadbg.client import (Connection, mod_assemblies, mod_exception, mod_location, mod_source_files,
                            mod_thread, mod_type_names)

NONE, ALL = P.SUSPEND_POLICY_NONE, P.SUSPEND_POLICY_ALL

# What Events.exe prints without "uncaught".
OUTPUT = ["ready", "a 1 4", "ready", "b 2", "ready", "thread ran", "joined", "ready", "caught one", "caught two",
          "inside 3", "caught filtered", "ready", "child 1 4", "child caught", "child returned 3", "unloaded 5",
          "root caught", "done"]


class Events(EventTest):
    EXE, SOURCE, TYPE = "Events.exe", "Events.cs", "EventsFixture.Program"

    def run_out(self, c):
        """Resumes after every packet that suspended until the connection closes."""
        while True:
            item = c.next_event()
            if item is None:
                return
            if item[0] != NONE:
                c.resume()

    def test_hooks(self):
        p, c = self.launch()
        main = c.all_threads()[0]
        assembly_loads = c.request_set(P.EVENT_ASSEMBLY_LOAD, ALL)
        types = c.request_set(P.EVENT_TYPE_LOAD, NONE)
        for kind in (P.EVENT_THREAD_START, P.EVENT_THREAD_DEATH, P.EVENT_APPDOMAIN_CREATE,
                     P.EVENT_APPDOMAIN_UNLOAD, P.EVENT_ASSEMBLY_UNLOAD):
            c.request_set(kind, NONE)
        after_unload, at = self.method_at(c, "unloaded")
        past_unload = c.breakpoint(after_unload, at.il)

        # Each library loads when the method that uses it compiles, in the stage that calls it.
        for lib, printed in (("EventsLibA.A", "a 1 4"), ("EventsLibB.B", "b 2")):
            self.next_stage(p)
            ev = c.event_of(P.EVENT_ASSEMBLY_LOAD)
            self.assertNotIn(printed, p.stdout().splitlines(), lib)
            self.assertEqual(ev.payload["assembly"], c.type_info(c.find_type(lib))[3], lib)
            c.resume()
            self.assertEqual(p.wait_line("^ready$"), "ready")
        c.request_clear(P.EVENT_ASSEMBLY_LOAD, assembly_loads)
        for _ in range(2):
            self.next_stage(p)
            self.assertEqual(p.wait_line("^ready$"), "ready")

        # Stage 4: the root has Loaded already; the child loads it. Stopped at its load: a method
        # of the child's Loaded, and a breakpoint armed in both domains.
        loaded = c.request_set(P.EVENT_TYPE_LOAD, ALL, [mod_type_names(["EventsFixture.Loaded"])])
        touch = c.find_method("EventsFixture.Loaded", "Touch")
        in_both = c.breakpoint(touch, self.sym.place("touch").il, NONE)
        self.next_stage(p)
        child_method = None
        while child_method is None:
            policy, evs, _ = c.wait_event(P.EVENT_TYPE_LOAD)
            for e in evs:
                if e.request_id == loaded:
                    child_method = c.type_methods(e.payload["type"])[0]
            if policy != NONE:
                c.resume()

        # Past the unloading: the child's method is refused as unloaded.
        while not any(e.request_id == past_unload for e in c.wait_event(P.EVENT_BREAKPOINT)[1]):
            pass
        r = c.request_set_packet(P.EVENT_BREAKPOINT, ALL, [mod_location(child_method, 0)])
        self.assertEqual(P.ERROR_NAMES.get(r.error, r.error), "ERR_UNLOADED")
        c.request_clear(P.EVENT_BREAKPOINT, in_both)
        c.resume()
        self.run_out(c)
        self.assertEqual(p.wait(), 0, p.stderr())
        # The refused id is logged on the agent's log, standard output here.
        self.assertEqual([l for l in p.stdout().splitlines() if not l.startswith("ERR_UNLOADED")], OUTPUT)

        events = c.all_events()
        kinds = [e.kind for e in events]
        started = {e.thread for e in events if e.kind == P.EVENT_THREAD_START} - {main}
        died = {e.thread for e in events if e.kind == P.EVENT_THREAD_DEATH}
        self.assertTrue(started & died, "no THREAD_START and THREAD_DEATH of the worker")
        created = [e.payload["domain"] for e in events if e.kind == P.EVENT_APPDOMAIN_CREATE]
        unloaded = [e.payload["domain"] for e in events if e.kind == P.EVENT_APPDOMAIN_UNLOAD]
        self.assertEqual((len(created), unloaded), (1, created))
        ids = [e.payload["type"] for e in events if e.kind == P.EVENT_TYPE_LOAD and e.request_id == types]
        self.assertEqual(len(ids), len(set(ids)), "a class reported twice in one domain")
        self.assertEqual(len([e for e in events if e.request_id == loaded]), 1, "Loaded twice in the child")

    def test_unloading_a_domain_unloads_its_assemblies_and_their_filters(self):
        p, c = self.launch()
        for kind in (P.EVENT_ASSEMBLY_UNLOAD, P.EVENT_APPDOMAIN_UNLOAD):
            c.request_set(kind, NONE)
        p.write("\n" * 4)
        self.assertEqual(p.wait_line("^caught filtered$"), "caught filtered")
        self.assertEqual(p.wait_line("^ready$"), "ready")
        # Stopped at the child's load of ChildError: a request for exceptions of that type, whose
        # assembly goes with the child domain. It hears the child's throw, not the root's later.
        child_error = c.request_set(P.EVENT_TYPE_LOAD, ALL, [mod_type_names(["EventsLibC.ChildError"])])
        self.next_stage(p)
        on_child_type = None
        while on_child_type is None:
            policy, evs, _ = c.wait_event(P.EVENT_TYPE_LOAD)
            for e in evs:
                if e.request_id == child_error:
                    on_child_type = c.request_set(P.EVENT_EXCEPTION, NONE, [mod_exception(e.payload["type"])])
            if policy != NONE:
                c.resume()
        # The root loads its own ChildError at its throw: stopped there too.
        self.run_out(c)
        self.assertEqual(p.wait(), 0, p.stderr())
        self.assertEqual(p.stdout().splitlines(), OUTPUT)
        events = c.all_events()
        kinds = [e.kind for e in events]
        self.assertIn(P.EVENT_ASSEMBLY_UNLOAD, kinds)
        self.assertLess(kinds.index(P.EVENT_ASSEMBLY_UNLOAD), kinds.index(P.EVENT_APPDOMAIN_UNLOAD))
        self.assertEqual(len([e for e in events if e.request_id == on_child_type]), 1)

    def exception_names(self, c, evs):
        return {c.type_info(c.object_type(e.payload["exception"]))[2] for e in evs}

    def test_exceptions_by_type_caught_state_and_assembly(self):
        p, c = self.launch(["uncaught"])
        p.write("\n\n\n")
        self.assertEqual(p.wait_line("^joined$"), "joined")
        self.assertEqual(p.wait_line("^ready$"), "ready")
        base = c.find_type("System.SystemException")
        own = c.type_info(c.find_type(self.TYPE))[3]
        every = c.request_set(P.EVENT_EXCEPTION, ALL)
        uncaught = c.request_set(P.EVENT_EXCEPTION, NONE, [mod_exception(0, False, True)])
        outside = c.request_set(P.EVENT_EXCEPTION, NONE, [mod_exception(0, False, True), mod_assemblies([own])])
        exact = c.request_set(P.EVENT_EXCEPTION, NONE, [mod_exception(base, True, True, False)])
        sub = c.request_set(P.EVENT_EXCEPTION, NONE, [mod_exception(base, True, True, True)])
        accept, at = self.method_at(c, "filter")
        c.breakpoint(accept, at.il)
        p.write("\n\n")
        got, filter_frames, refused = [], None, None
        while True:
            item = c.next_event()
            if item is None:
                break
            policy, evs, _ = item
            kinds = {e.kind for e in evs}
            if P.EVENT_BREAKPOINT in kinds:
                names = [c.method_name(f.method) for f in c.frames(evs[0].thread)]
                filter_frames = [n for n in names if n in ("Accept", "Main", "Throw")]
            if P.EVENT_EXCEPTION in kinds:
                self.assertEqual(policy, ALL)
                name, = self.exception_names(c, evs)
                got.append((name, sorted(e.request_id for e in evs)))
                if refused is None:
                    r = c.request_set_packet(P.EVENT_EXCEPTION, NONE, [mod_thread(evs[0].payload["exception"])])
                    refused = P.ERROR_NAMES.get(r.error, r.error)
            if policy != NONE:
                c.resume()
        self.assertNotEqual(p.wait(), 0)
        self.assertEqual(refused, "ERR_BAD_OBJECT")
        self.assertEqual(filter_frames[:4], ["Accept", "Main", "Throw", "Main"])
        self.assertEqual(got, [
            ("System.ArgumentException", sorted([every, sub])),
            ("System.InvalidOperationException", sorted([every, sub])),
            # Caught only in LibB, outside a request's assembly list: uncaught for every request;
            # the throw in LibB is outside that list itself.
            ("System.FormatException", sorted([every, uncaught, sub])),
            ("System.InvalidOperationException", sorted([every, sub])),
            # Thrown and caught in LibC (the child's and then the root's): as FormatException.
            ("EventsLibC.ChildError", sorted([every, uncaught])),
            ("EventsLibC.ChildError", sorted([every, uncaught])),
            ("System.InvalidOperationException", sorted([every, uncaught, outside, sub])),
        ])
        self.assertNotIn(exact, [r for _, ids in got for r in ids])

    def test_exception_filter_on_a_base_type_at_2_24_takes_subclasses(self):
        p, c = self.launch(version=(2, 24))
        p.write("\n\n\n")
        self.assertEqual(p.wait_line("^joined$"), "joined")
        self.assertEqual(p.wait_line("^ready$"), "ready")
        rid = c.request_set(P.EVENT_EXCEPTION, NONE, [mod_exception(c.find_type("System.SystemException"))])
        self.next_stage(p)
        self.assertEqual(p.wait_line("^caught filtered$"), "caught filtered")
        # The throws of the stage are sent before the line that follows them is printed.
        time.sleep(0.5)
        self.assertEqual(len([e for e in c.all_events() if e.request_id == rid]), 4)

    def start_on(self, option, args=()):
        """An agent that starts at an exception: (process, connection) once it connected; every
        stage's line already written."""
        prog = self.program(self.EXE)
        p, sock = launch.start_socket_fd(prog, [prog] + list(args), option, stdin=True)
        self.track(p)
        p.write("\n" * 6)
        return p, self.conn(sock)

    def test_onthrow_starts_at_the_first_exception_of_its_type(self):
        p, c = self.start_on("onthrow=System.InvalidOperationException")
        policy, evs, _ = c.wait_event(P.EVENT_EXCEPTION)
        ev = next(e for e in evs if e.kind == P.EVENT_EXCEPTION)
        self.assertEqual((policy, ev.request_id), (ALL, P.ONTHROW_REQUEST_ID))
        self.assertEqual(self.exception_names(c, [ev]), {"System.InvalidOperationException"})
        # Suspended at the first one: the earlier ArgumentException went unreported.
        self.assertEqual(p.wait_line("^caught one$"), "caught one")
        self.assertNotIn("caught two", p.stdout().splitlines())
        self.assertEqual([e.kind for e in c.all_events()].count(P.EVENT_EXCEPTION), 1)
        c.resume()
        self.assertEqual(p.wait(), 0, p.stderr())

    def test_onuncaught_ignores_caught_ones(self):
        p, c = self.start_on("onuncaught=y", ["uncaught"])
        policy, evs, _ = c.wait_event(P.EVENT_EXCEPTION)
        ev = next(e for e in evs if e.kind == P.EVENT_EXCEPTION)
        self.assertEqual((policy, ev.request_id), (ALL, P.ONTHROW_REQUEST_ID))
        self.assertEqual(p.wait_line("^root caught$"), "root caught")
        self.assertNotIn("done", p.stdout().splitlines())
        c.resume()
        self.assertNotEqual(p.wait(), 0)


class TypeLoadFilters(EventTest):
    EXE, SOURCE, TYPE = "Foo.exe", "Foo.cs", "SourceFixture.Foo"

    def test_type_name_and_source_file(self):
        p, c = self.socket_fd("Foo.exe", stdin=True)
        self.vm_start(c)
        by_name = c.request_set(P.EVENT_TYPE_LOAD, NONE, [mod_type_names(["SourceFixture.FooHelper"])])
        by_file = c.request_set(P.EVENT_TYPE_LOAD, NONE, [mod_source_files(["FOO.cs"])])
        c.resume()
        self.assertEqual(p.wait_line("^ready$"), "ready")
        time.sleep(0.5)
        events = c.all_events()
        named = {c.type_info(e.payload["type"])[2] for e in events if e.request_id == by_name}
        filed = {c.type_info(e.payload["type"])[2] for e in events if e.request_id == by_file}
        self.assertEqual(named, {"SourceFixture.FooHelper"})
        self.assertEqual(filed, {"SourceFixture.Foo", "SourceFixture.FooHelper", "SourceFixture.Program"})
        self.next_stage(p)
        self.assertEqual(p.wait(), 0, p.stderr())


class Deferred(EventTest):
    EXE, SOURCE, TYPE = "Foo.exe", "Foo.cs", "SourceFixture.Foo"

    def test_late_client_hears_the_present(self):
        p, port = self.deferred("Foo.exe", stdin=True)
        self.assertEqual(p.wait_line("^ready$"), "ready")
        c = self.attach(port)
        c.version()
        kinds = (P.EVENT_THREAD_START, P.EVENT_APPDOMAIN_CREATE, P.EVENT_ASSEMBLY_LOAD, P.EVENT_TYPE_LOAD)
        ids = {k: c.request_set(k, NONE) for k in kinds}
        time.sleep(1.0)
        events = c.all_events()
        for k in kinds:
            self.assertTrue([e for e in events if e.kind == k and e.request_id == ids[k]], P.EVENT_NAMES[k])
        foo = c.find_type("SourceFixture.Foo")
        self.assertIn(foo, [e.payload["type"] for e in events if e.kind == P.EVENT_TYPE_LOAD])
        self.next_stage(p)
        self.assertEqual(p.wait(), 0, p.stderr())


if __name__ == "__main__":
    unittest.main()
