// Event requests as the agent keeps them: which hand-built requests take which events (counts,
// threads, exception types and flags, assemblies, type names, step filters), the ids and policy of
// one event's list, the modifiers' decoding by protocol version, the requests REQUEST_SET refuses
// without registering anything, and what an assembly's unload leaves of the filters.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "agent_runtime.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"

namespace {

OrvaImage *
fixture_image (void)
{
	// Opened on first use and kept for the process. A failed open leaves the pointer null, so the
	// next call tries again.
	static OrvaImage *image;
	if (!image) {
		OrvaImageOpenStatus status;
		OrvaAssembly *assembly = orva_assembly_open (EVENTS_FIXTURE_DLL, &status);
		EXPECT_NE (assembly, nullptr) << EVENTS_FIXTURE_DLL;
		image = assembly ? orva_assembly_get_image (assembly) : nullptr;
	}
	return image;
}

OrvaClass *
events_class (const char *name)
{
	OrvaClass *klass = orva_class_from_name (fixture_image (), "Events", name);
	EXPECT_NE (klass, nullptr) << name;
	return klass;
}

OrvaClass *
corlib_class (const char *ns, const char *name)
{
	OrvaClass *klass = orva_class_from_name (orva_get_corlib (), ns, name);
	EXPECT_NE (klass, nullptr) << name;
	return klass;
}

OrvaMethod *
method_of (OrvaClass *klass, const char *name)
{
	OrvaMethod *m = orva_class_get_method_from_name (klass, name, -1);
	EXPECT_NE (m, nullptr) << name;
	return m;
}

// A compiled copy as the matcher sees it: its method and the cached attribute bits.
struct FakeJit {
	// Raw zeroed storage, aligned for the real type, in which only the method is set. No attribute
	// bits are cached at first, so the first step filter to look at it has to work them out. ji ()
	// points into this object, which must outlive its users.
	alignas (OrvaJitInfo) guint8 storage [sizeof (OrvaJitInfo)] = {};
	explicit FakeJit (OrvaMethod *m) { ji ()->d.method = m; }
	OrvaJitInfo *ji () { return (OrvaJitInfo *) storage; }
};

OrvaObject *
new_exception (OrvaClass *klass)
{
	// Only an allocation: no constructor is called here, as the matcher needs nothing but the
	// object's class.
	return orva_object_new (root_domain, klass);
}

// Modifier builders.
OrvaEventModifier
count_mod (int n)
{
	OrvaEventModifier m = {};
	m.kind = MOD_COUNT;
	// The matcher uses the count up as events reach it, so a request with this modifier carries
	// state from one event to the next.
	m.data.count = n;
	return m;
}

OrvaEventModifier
thread_mod (OrvaInternalThread *t)
{
	OrvaEventModifier m = {};
	m.kind = MOD_THREAD_ONLY;
	// thread_handle stays 0, unlike in a decoded modifier. That is what lets the made-up addresses
	// of thread_a and thread_b be used: no handle ever refers to them.
	m.data.thread = t;
	return m;
}

OrvaEventModifier
exception_mod (OrvaClass *klass, bool caught, bool uncaught, bool subclasses)
{
	OrvaEventModifier m = {};
	m.kind = MOD_EXCEPTION_ONLY;
	// A null class stands for every exception type; caught and uncaught each let their own half of
	// the events through, and subclasses widens an exact type to its descendants.
	m.data.exc_class = klass;
	m.caught = caught;
	m.uncaught = uncaught;
	m.subclasses = subclasses;
	return m;
}

OrvaEventModifier
assembly_mod (std::vector<OrvaAssembly *> list)
{
	OrvaEventModifier m = {};
	m.kind = MOD_ASSEMBLY_ONLY;
	// The list ends with a null entry, which the zeroed extra slot provides: two assemblies take
	// three slots. An empty list is a single null slot and matches no code's assembly.
	m.data.assemblies = (OrvaAssembly **) orvaeg_malloc0 ((list.size () + 1) * sizeof (OrvaAssembly *));
	for (size_t i = 0; i < list.size (); ++i)
		m.data.assemblies [i] = list [i];
	return m;
}

OrvaEventModifier
names_mod (OrvaModifierKind kind, std::vector<const char *> names)
{
	OrvaEventModifier m = {};
	m.kind = kind;
	// Key and value are the same string, so only the key gets a free function; with one for the
	// value too, each string would be freed twice. Storing the string as its own value makes a
	// successful lookup non-null.
	m.data.names = orvaeg_g_hash_table_new_full (orvaeg_g_str_hash, orvaeg_g_str_equal, orvaeg_g_free, NULL);
	for (const char *n : names) {
		// The table frees its keys, so it needs a heap copy and not the literal.
		char *s = orvaeg_strdup (n);
		orvaeg_g_hash_table_insert (m.data.names, s, s);
	}
	return m;
}

OrvaEventModifier
step_mod (int filter)
{
	OrvaEventModifier m = {};
	m.kind = MOD_STEP;
	m.data.filter = filter;
	return m;
}

OrvaEventModifier
disabled_mod (void)
{
	OrvaEventModifier m = {};
	// The kind an exception filter is turned into when its type's assembly is unloaded; it needs
	// no data.
	m.kind = MOD_DISABLED;
	return m;
}

OrvaEventRequest *
make_request (int kind, int policy, std::vector<OrvaEventModifier> mods)
{
	// The request is made with room for exactly these modifiers. They are copied shallowly, so the
	// request shares the array, name table or thread handle of each; a modifier that holds one
	// belongs in a single request.
	OrvaEventRequest *req = event_request_new (kind, policy, (int) mods.size ());
	for (size_t i = 0; i < mods.size (); ++i)
		req->modifiers [i] = mods [i];
	return req;
}

// Two stand-in runtime threads: the matcher compares them by identity only.
OrvaInternalThread *const thread_a = (OrvaInternalThread *) 0x1000;
OrvaInternalThread *const thread_b = (OrvaInternalThread *) 0x2000;

// One event as it reaches the matcher.
struct Occurrence {
	OrvaInternalThread *thread;
	// Null stands for an event without code, which the assembly filter lets through.
	OrvaJitInfo *ji;
	// Null or allocated with orvaeg_malloc0. The test frees it right after its match, so each
	// occurrence needs an info of its own.
	OrvaEventInfo *ei;
	bool expected;
};

struct MatchCase {
	const char *name;
	// Requests and events are built by functions, so that each case makes its own when its turn
	// comes and inside its own trace.
	std::function<OrvaEventRequest *()> request;
	std::function<std::vector<Occurrence> ()> events;
};

TEST (Matching, RequestsAgainstEvents)
{
	OrvaClass *base_error = events_class ("BaseError");
	OrvaClass *derived_error = events_class ("DerivedError");
	OrvaClass *plain = events_class ("Plain");
	OrvaObject *base_exc = new_exception (base_error);
	OrvaObject *derived_exc = new_exception (derived_error);
	OrvaObject *other_exc = new_exception (corlib_class ("System", "InvalidOperationException"));
	ASSERT_TRUE (base_exc && derived_exc && other_exc);

	// Builds the info on the heap for the loop below to free. Fields that are not set here stay
	// zero.
	auto exc_info = [] (OrvaObject *exc, bool caught) {
		OrvaEventInfo *ei = (OrvaEventInfo *) orvaeg_malloc0 (sizeof (OrvaEventInfo));
		ei->exc = exc;
		ei->caught = caught;
		return ei;
	};
	auto type_info = [] (OrvaClass *klass) {
		OrvaEventInfo *ei = (OrvaEventInfo *) orvaeg_malloc0 (sizeof (OrvaEventInfo));
		ei->klass = klass;
		return ei;
	};
	OrvaAssembly *corlib_assembly = orva_get_corlib ()->assembly;
	// The event builders capture these by reference and hand out pointers into them, so both have
	// to stay alive until the loop over the cases is done.
	FakeJit fixture_code (method_of (plain, "Run"));
	FakeJit corlib_code (method_of (corlib_class ("System", "Object"), "ToString"));

	std::vector<MatchCase> cases = {
		{ "no modifiers",
		        [] { return make_request (EVENT_KIND_BREAKPOINT, 0, {}); },
		        [] { return std::vector<Occurrence> { { thread_a, NULL, NULL, true }, { thread_b, NULL, NULL, true } }; } },
		{ "count 3 reports the third only",
		        [] { return make_request (EVENT_KIND_BREAKPOINT, 0, { count_mod (3) }); },
		        [] {
			        // The count goes 3, 2, 1, 0 and the hit that brings it to 0 is reported. The
			        // fourth hit shows that it does not start over.
			        return std::vector<Occurrence> { { thread_a, NULL, NULL, false }, { thread_a, NULL, NULL, false },
				        { thread_a, NULL, NULL, true }, { thread_a, NULL, NULL, false } };
		        } },
		{ "thread only",
		        [] { return make_request (EVENT_KIND_BREAKPOINT, 0, { thread_mod (thread_a) }); },
		        [] { return std::vector<Occurrence> { { thread_b, NULL, NULL, false }, { thread_a, NULL, NULL, true } }; } },
		// The count before the thread test: the other thread's hit uses up the count, the thread
		// test still applies to the hit that reaches zero.
		{ "count 2 then thread",
		        [] { return make_request (EVENT_KIND_BREAKPOINT, 0, { count_mod (2), thread_mod (thread_a) }); },
		        [] {
			        // The first hit takes the count from 2 to 1 and the second to 0, where the
			        // thread test turns it down. The third comes from the right thread but finds
			        // the count spent, so this request never reports.
			        return std::vector<Occurrence> { { thread_b, NULL, NULL, false }, { thread_b, NULL, NULL, false },
				        { thread_a, NULL, NULL, false } };
		        } },
		// The count after the thread test decides anew: the second hit reaching it matches, from
		// whichever thread.
		{ "thread then count 2",
		        [] { return make_request (EVENT_KIND_BREAKPOINT, 0, { thread_mod (thread_a), count_mod (2) }); },
		        [] {
			        // The first hit takes the count from 2 to 1. The second comes from thread_b,
			        // yet the count is still reached, drops to 0 and overrides the thread test's
			        // refusal. The third hit finds the count spent.
			        return std::vector<Occurrence> { { thread_a, NULL, NULL, false }, { thread_b, NULL, NULL, true },
				        { thread_a, NULL, NULL, false } };
		        } },
		{ "exception type with subclasses",
		        [=] { return make_request (EVENT_KIND_EXCEPTION, 0, { exception_mod (base_error, true, true, true) }); },
		        [=] {
			        // The derived exception passes through the subclass flag, and being uncaught
			        // does not matter since both halves are asked for. The third type is unrelated
			        // to BaseError.
			        return std::vector<Occurrence> { { thread_a, NULL, exc_info (base_exc, true), true },
				        { thread_a, NULL, exc_info (derived_exc, false), true },
				        { thread_a, NULL, exc_info (other_exc, true), false } };
		        } },
		{ "exception type exactly",
		        [=] { return make_request (EVENT_KIND_EXCEPTION, 0, { exception_mod (base_error, true, true, false) }); },
		        [=] {
			        return std::vector<Occurrence> { { thread_a, NULL, exc_info (base_exc, true), true },
				        { thread_a, NULL, exc_info (derived_exc, true), false } };
		        } },
		{ "any exception, uncaught only",
		        [=] { return make_request (EVENT_KIND_EXCEPTION, 0, { exception_mod (NULL, false, true, true) }); },
		        [=] {
			        // The same object twice: only the caught flag of the event decides.
			        return std::vector<Occurrence> { { thread_a, NULL, exc_info (other_exc, true), false },
				        { thread_a, NULL, exc_info (other_exc, false), true } };
		        } },
		{ "caught only",
		        [=] { return make_request (EVENT_KIND_EXCEPTION, 0, { exception_mod (base_error, true, false, true) }); },
		        [=] {
			        return std::vector<Occurrence> { { thread_a, NULL, exc_info (derived_exc, false), false },
				        { thread_a, NULL, exc_info (derived_exc, true), true } };
		        } },
		// A filter whose type's assembly went away has nothing left to match, a count after it
		// included.
		{ "disabled matches nothing",
		        [] { return make_request (EVENT_KIND_EXCEPTION, 0, { disabled_mod (), count_mod (1) }); },
		        [=] { return std::vector<Occurrence> { { thread_a, NULL, exc_info (base_exc, false), false } }; } },
		{ "assembly only",
		        [=] { return make_request (EVENT_KIND_EXCEPTION, 0, { assembly_mod ({ corlib_assembly }) }); },
		        [&] {
			        // The assembly is taken from the method of the running code. The last event
			        // has no code to judge by, and this filter does not refuse it.
			        return std::vector<Occurrence> { { thread_a, corlib_code.ji (), NULL, true },
				        { thread_a, fixture_code.ji (), NULL, false }, { thread_a, NULL, NULL, true } };
		        } },
		{ "assembly list emptied",
		        [=] { return make_request (EVENT_KIND_EXCEPTION, 0, { assembly_mod ({}) }); },
		        [&] { return std::vector<Occurrence> { { thread_a, corlib_code.ji (), NULL, false } }; } },
		{ "type name",
		        [] { return make_request (EVENT_KIND_TYPE_LOAD, 0, { names_mod (MOD_TYPE_NAME_ONLY, { "Events.Plain" }) }); },
		        [=] {
			        // Names are compared in full, with the namespace. An event that carries no
			        // info passes, as one without code passes the assembly filter.
			        return std::vector<Occurrence> { { thread_a, NULL, type_info (plain), true },
				        { thread_a, NULL, type_info (base_error), false }, { thread_a, NULL, NULL, true } };
		        } },
	};

	for (const MatchCase &c : cases) {
		SCOPED_TRACE (c.name);
		OrvaEventRequest *req = c.request ();
		std::vector<Occurrence> events = c.events ();
		// All events of a case go through one request in the order listed, since a count keeps its
		// state between them. The cast makes any non-zero answer equal to true.
		for (size_t i = 0; i < events.size (); ++i) {
			EXPECT_EQ ((bool) event_request_matches (req, events [i].ji, events [i].ei, events [i].thread),
			        events [i].expected)
			        << "event " << i;
			orvaeg_g_free (events [i].ei);
		}
		event_request_free (req);
	}
}

// The step filters look at the method's attributes and, for step-through and non-user code, its
// class's; each filter bit stops only what it names.
TEST (Matching, StepFiltersByAttribute)
{
	OrvaClass *plain = events_class ("Plain");
	struct {
		OrvaMethod *method;
		int skipped_by; // the filter bits that skip it
	} methods [] = {
		{ method_of (plain, "Run"), 0 },
		{ method_of (plain, ".cctor"), SKIP_STATIC_CTORS },
		{ method_of (plain, "Hidden"), SKIP_HIDDEN },
		{ method_of (plain, "StepThrough"), SKIP_STEP_THROUGH },
		{ method_of (plain, "NonUser"), SKIP_NON_USER_CODE },
		{ method_of (events_class ("ThroughClass"), "Run"), SKIP_STEP_THROUGH },
		{ method_of (events_class ("NonUserClass"), "Run"), SKIP_NON_USER_CODE },
	};
	const int filters [] = { SKIP_STATIC_CTORS, SKIP_HIDDEN, SKIP_STEP_THROUGH, SKIP_NON_USER_CODE };
	// Seven methods against four single filter bits, 28 pairs: a filter that also stopped
	// something it does not name would fail in one of them.
	for (auto &m : methods) {
		FakeJit code (m.method);
		for (int filter : filters) {
			SCOPED_TRACE (std::string (orva_method_get_name (m.method)) + " in " +
			        orva_class_get_name (m.method->klass) + " filter " + std::to_string (filter));
			OrvaEventRequest *req = make_request (EVENT_KIND_STEP, 0, { step_mod (filter) });
			// For "Hidden" this is false under SKIP_HIDDEN and true under the other three; a
			// method with 0 is never skipped.
			bool expected = !(m.skipped_by & filter);
			// Twice: the second answer comes from the bits cached in the JIT info.
			EXPECT_EQ ((bool) event_request_matches (req, code.ji (), NULL, thread_a), expected);
			EXPECT_EQ ((bool) event_request_matches (req, code.ji (), NULL, thread_a), expected);
			event_request_free (req);
		}
	}
}

// Takes the list over and frees it, so a list can be read only once. The ids are stored in the
// data pointers themselves, not behind them.
std::vector<int>
ids_of (OrvaegSList *list)
{
	std::vector<int> ids;
	for (OrvaegSList *l = list; l; l = l->next)
		ids.push_back (GPOINTER_TO_INT (l->data));
	orvaeg_g_slist_free (list);
	return ids;
}

TEST (Matching, OneListPerEventWithTheLargestPolicy)
{
	OrvaEventRequest *none = make_request (EVENT_KIND_BREAKPOINT, SUSPEND_POLICY_NONE, {});
	OrvaEventRequest *other_kind = make_request (EVENT_KIND_STEP, SUSPEND_POLICY_ALL, {});
	OrvaEventRequest *all = make_request (EVENT_KIND_BREAKPOINT, SUSPEND_POLICY_ALL, {});
	// Asks for thread_b, while the events below are raised on the test's own thread, so its id
	// must be missing from the list.
	OrvaEventRequest *filtered = make_request (EVENT_KIND_BREAKPOINT, SUSPEND_POLICY_EVENT_THREAD,
	        { thread_mod (thread_b) });
	OrvaEventRequest *vm_start = make_request (EVENT_KIND_VM_START, SUSPEND_POLICY_NONE, {});
	// A local array in place of event_requests, so the test decides exactly which requests take
	// part and in which order their ids come out.
	OrvaegPtrArray *reqs = orvaeg_g_ptr_array_new ();
	for (OrvaEventRequest *r : { none, other_kind, all, filtered, vm_start })
		orvaeg_g_ptr_array_add (reqs, r);

	int policy = -1;
	// create_event_list is called with the loader lock held, the same lock the tests below take
	// around event_requests.
	orva_loader_lock ();
	EXPECT_EQ (ids_of (create_event_list (EVENT_KIND_BREAKPOINT, reqs, NULL, NULL, &policy)),
	        std::vector<int> ({ none->id, all->id }));
	EXPECT_EQ (policy, SUSPEND_POLICY_ALL);
	// VM_START always reaches the client, after its own requests, with request id 0.
	EXPECT_EQ (ids_of (create_event_list (EVENT_KIND_VM_START, reqs, NULL, NULL, &policy)),
	        std::vector<int> ({ vm_start->id, 0 }));
	// policy still held SUSPEND_POLICY_ALL from the call before, so this shows that each call sets
	// it anew.
	EXPECT_EQ (policy, SUSPEND_POLICY_NONE);
	// With no requests at all a VM_DEATH still gives id 0, whereas a type load that nobody asked
	// for gives an empty list.
	OrvaegPtrArray *empty = orvaeg_g_ptr_array_new ();
	EXPECT_EQ (ids_of (create_event_list (EVENT_KIND_VM_DEATH, empty, NULL, NULL, &policy)), std::vector<int> ({ 0 }));
	EXPECT_TRUE (ids_of (create_event_list (EVENT_KIND_TYPE_LOAD, reqs, NULL, NULL, &policy)).empty ());
	orva_loader_unlock ();

	// Ids rise in the order the requests are made.
	EXPECT_LT (none->id, other_kind->id);
	// Freeing the array releases only its slots, so the requests are freed one by one before it.
	for (guint i = 0; i < reqs->len; ++i)
		event_request_free ((OrvaEventRequest *) reqs->pdata [i]);
	orvaeg_g_ptr_array_free (reqs, TRUE);
	orvaeg_g_ptr_array_free (empty, TRUE);
}

// ---- Decoding ----

typedef std::function<void (OrvaAgentBuffer *)> Writer;

// What one decoding gave: the modifier itself, the arguments that belong to the request as a
// whole, and the number of bytes read.
struct Decoded {
	ErrorCode err;
	OrvaEventModifier mod;
	OrvaRequestArgs args;
	size_t consumed;
};

// Writes one modifier with w and decodes it as a client of the given version would have sent it.
// The version lives in globals that keep their values after the call, which is why RequestSet sets
// them again before each of its tests.
Decoded
decode (int major, int minor, const Writer &w)
{
	major_version = major;
	minor_version = minor;
	protocol_version_set = TRUE;
	OrvaAgentBuffer buf;
	buffer_init (&buf, 32);
	w (&buf);
	Decoded d = {};
	// Starts at the beginning of the buffer, so consumed is 0 if the decoder returns without
	// moving it. buf.p, the end of what was written, is the limit the decoder must not read past.
	guint8 *end = buf.buf;
	d.err = decode_modifier (&d.mod, buf.buf, &end, buf.p, &d.args);
	d.consumed = end - buf.buf;
	// The buffer goes before the caller looks at the result, so a decoded modifier must not point
	// into it: names have to be copies.
	buffer_free (&buf);
	return d;
}

int
thread_id (void)
{
	// The wire carries the id of the managed thread object, while the decoded fields are compared
	// with the internal thread of the same caller.
	return get_objref ((OrvaObject *) orva_thread_current ())->id;
}

TEST (Decoding, StepFilterByClientVersion)
{
	// With minor version 20 a client that skips hidden methods also gets step-through skipped;
	// with 26 the filter is kept as sent. The row for 25 shows that another bit brings nothing
	// along, and the one for 15 that a missing filter is 0.
	struct {
		int minor;
		bool sends_filter;
		int filter_sent, filter_kept;
	} cases [] = {
		{ 15, false, 0, 0 },
		{ 20, true, SKIP_HIDDEN, SKIP_HIDDEN | SKIP_STEP_THROUGH },
		{ 25, true, SKIP_STATIC_CTORS, SKIP_STATIC_CTORS },
		{ 26, true, SKIP_HIDDEN, SKIP_HIDDEN },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (c.minor);
		Decoded d = decode (2, c.minor, [&] (OrvaAgentBuffer *b) {
			buffer_add_byte (b, MOD_STEP);
			buffer_add_id (b, thread_id ());
			buffer_add_int (b, 1);
			buffer_add_int (b, 2);
			if (c.sends_filter)
				buffer_add_int (b, c.filter_sent);
		});
		ASSERT_EQ (d.err, ERR_OK);
		// One byte of kind and four each for thread, size and depth make 13; the filter adds four.
		// Expecting a filter from a client that sends none would eat into the next modifier.
		EXPECT_EQ (d.consumed, c.sends_filter ? 17u : 13u);
		EXPECT_EQ (d.mod.data.filter, c.filter_kept);
		// Only the filter stays in the modifier; thread, size and depth go to the request's
		// arguments.
		EXPECT_TRUE (d.args.has_step);
		EXPECT_EQ (d.args.step_thread, orva_thread_internal_current ());
		EXPECT_EQ (d.args.step_size, 1);
		EXPECT_EQ (d.args.step_depth, 2);
	}
}

TEST (Decoding, ExceptionSubclassesByClientVersion)
{
	// The type is sent by its id in the root domain, which the decoder has to turn back into the
	// same class.
	int base_id = get_id (root_domain, ID_TYPE, events_class ("BaseError"));
	struct {
		int minor;
		bool sends_byte;
		int byte;
		bool subclasses;
	} cases [] = { { 24, false, 0, true }, { 25, true, 0, false }, { 25, true, 1, true } };
	for (auto &c : cases) {
		SCOPED_TRACE (c.minor);
		Decoded d = decode (2, c.minor, [&] (OrvaAgentBuffer *b) {
			buffer_add_byte (b, MOD_EXCEPTION_ONLY);
			buffer_add_id (b, base_id);
			// Caught comes before uncaught on the wire; the differing values 1 and 0 would show a
			// swap.
			buffer_add_byte (b, 1);
			buffer_add_byte (b, 0);
			if (c.sends_byte)
				buffer_add_byte (b, c.byte);
		});
		ASSERT_EQ (d.err, ERR_OK);
		EXPECT_EQ (d.mod.data.exc_class, events_class ("BaseError"));
		EXPECT_TRUE (d.mod.caught);
		EXPECT_FALSE (d.mod.uncaught);
		EXPECT_EQ ((bool) d.mod.subclasses, c.subclasses);
	}
}

TEST (Decoding, ThreadOnlyHoldsItsThreadForTheRequestsLife)
{
	Decoded d = decode (2, 36, [] (OrvaAgentBuffer *b) {
		buffer_add_byte (b, MOD_THREAD_ONLY);
		buffer_add_id (b, thread_id ());
	});
	ASSERT_EQ (d.err, ERR_OK);
	EXPECT_EQ (d.mod.data.thread, orva_thread_internal_current ());
	// The modifier stores a bare pointer to the thread object, so a GC handle has to keep that
	// object alive for as long as the request exists.
	ASSERT_NE (d.mod.thread_handle, 0u);
	EXPECT_EQ (orva_gchandle_get_target (d.mod.thread_handle), (OrvaObject *) orva_thread_internal_current ());
	// The decoded modifier moves into a request, and the test leaves the handle to
	// event_request_free.
	OrvaEventRequest *req = make_request (EVENT_KIND_BREAKPOINT, 0, { d.mod });
	event_request_free (req);
}

TEST (Decoding, NamesAreKeptAsSetsAndFilesLowerCased)
{
	// The same two names are sent under both kinds, so any difference in the resulting sets comes
	// from the kind alone.
	auto names = [] (OrvaModifierKind kind) {
		return decode (2, 36, [&] (OrvaAgentBuffer *b) {
			buffer_add_byte (b, kind);
			buffer_add_int (b, 2);
			buffer_add_string (b, "Foo.CS");
			buffer_add_string (b, "src/Bar.cs");
		});
	};
	Decoded files = names (MOD_SOURCE_FILE_ONLY);
	ASSERT_EQ (files.err, ERR_OK);
	// File names are lowered as they are decoded, folder included, so a lookup must bring a
	// lowered name too. Type names below keep their case.
	EXPECT_TRUE (orvaeg_g_hash_table_lookup (files.mod.data.names, "foo.cs"));
	EXPECT_TRUE (orvaeg_g_hash_table_lookup (files.mod.data.names, "src/bar.cs"));
	EXPECT_FALSE (orvaeg_g_hash_table_lookup (files.mod.data.names, "Foo.CS"));
	Decoded types = names (MOD_TYPE_NAME_ONLY);
	ASSERT_EQ (types.err, ERR_OK);
	EXPECT_TRUE (orvaeg_g_hash_table_lookup (types.mod.data.names, "Foo.CS"));
	EXPECT_FALSE (orvaeg_g_hash_table_lookup (types.mod.data.names, "foo.cs"));
	// One request takes both modifiers, so that freeing it disposes of both name tables.
	event_request_free (make_request (EVENT_KIND_TYPE_LOAD, 0, { files.mod, types.mod }));
}

TEST (Decoding, RefusedModifiers)
{
	// The id of a live object that is not a thread: the decoder has to check the type, not only
	// that the id is known.
	int string_id = get_objref ((OrvaObject *) orva_string_new (root_domain, "not a thread"))->id;
	int plain_id = get_id (root_domain, ID_TYPE, events_class ("Plain"));
	struct {
		const char *name;
		Writer w;
		ErrorCode err;
	} cases [] = {
		{ "kind 2", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, 2); }, ERR_UNSUPPORTED },
		{ "kind 4", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, 4); }, ERR_UNSUPPORTED },
		{ "kind 5", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, 5); }, ERR_UNSUPPORTED },
		{ "kind 6", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, 6); }, ERR_UNSUPPORTED },
		{ "kind 9", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, 9); }, ERR_UNSUPPORTED },
		{ "kind 14 is never on the wire", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, 14); }, ERR_UNSUPPORTED },
		{ "kind 15", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, 15); }, ERR_UNSUPPORTED },
		{ "count cut short",
		        [] (OrvaAgentBuffer *b) {
			        // The count is a four-byte number and only two bytes follow.
			        buffer_add_byte (b, MOD_COUNT);
			        buffer_add_short (b, 1);
		        },
		        ERR_BAD_ARGUMENT },
		{ "thread id 0",
		        [] (OrvaAgentBuffer *b) {
			        buffer_add_byte (b, MOD_THREAD_ONLY);
			        buffer_add_id (b, 0);
		        },
		        ERR_BAD_OBJECT },
		{ "thread id of a string",
		        [=] (OrvaAgentBuffer *b) {
			        buffer_add_byte (b, MOD_THREAD_ONLY);
			        buffer_add_id (b, string_id);
		        },
		        ERR_BAD_OBJECT },
		{ "step thread of a string",
		        [=] (OrvaAgentBuffer *b) {
			        // The rest of the modifier is well formed, so the refusal can only come from
			        // the thread id.
			        buffer_add_byte (b, MOD_STEP);
			        buffer_add_id (b, string_id);
			        buffer_add_int (b, 1);
			        buffer_add_int (b, 1);
			        buffer_add_int (b, 0);
		        },
		        ERR_BAD_OBJECT },
		{ "exception filter on a non-exception type",
		        [=] (OrvaAgentBuffer *b) {
			        // Plain is a valid type id and all three flags are present; only the class
			        // itself is unfit for an exception filter.
			        buffer_add_byte (b, MOD_EXCEPTION_ONLY);
			        buffer_add_id (b, plain_id);
			        buffer_add_byte (b, 1);
			        buffer_add_byte (b, 1);
			        buffer_add_byte (b, 1);
		        },
		        ERR_BAD_ARGUMENT },
		{ "location without a method",
		        [] (OrvaAgentBuffer *b) {
			        buffer_add_byte (b, MOD_LOCATION_ONLY);
			        buffer_add_id (b, 0);
			        buffer_add_long (b, 0);
		        },
		        ERR_BAD_ARGUMENT },
		// A count no body can hold is refused before anything is allocated for it.
		{ "assembly count past the body",
		        [] (OrvaAgentBuffer *b) {
			        buffer_add_byte (b, MOD_ASSEMBLY_ONLY);
			        // With the closing null slot this makes 0x40000000 entries, and at four bytes
			        // each the size wraps to 0 in 32-bit arithmetic. An allocation made before the
			        // check could thus succeed with no room at all.
			        buffer_add_int (b, 0x3fffffff);
			        buffer_add_id (b, 0);
		        },
		        ERR_BAD_ARGUMENT },
		{ "name count past the body",
		        [] (OrvaAgentBuffer *b) {
			        buffer_add_byte (b, MOD_TYPE_NAME_ONLY);
			        buffer_add_int (b, 2);
			        buffer_add_string (b, "A");
		        },
		        ERR_BAD_ARGUMENT },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (c.name);
		Decoded d = decode (2, 36, c.w);
		EXPECT_EQ (d.err, c.err);
		// The kind was written to the buffer in every case, so 0 means the decoder cleared the
		// modifier again or never filled it in.
		EXPECT_EQ (d.mod.kind, 0) << "an error leaves nothing behind";
	}
}

// ---- The request set ----

ErrorCode
send_command (int command, const Writer &w, int *req_id = NULL)
{
	// Runs one command of the event set with the body that w writes, as if it had come from the
	// client, and answers its error code.
	OrvaAgentBuffer body, reply;
	buffer_init (&body, 32);
	buffer_init (&reply, 16);
	w (&body);
	ErrorCode err = event_commands (command, body.buf, body.p, &reply);
	// The new request's id comes back as four bytes, highest first: 0, 0, 1, 2 would be 258. On an
	// error *req_id is left alone, so callers set it beforehand.
	if (req_id && err == ERR_OK && buffer_len (&reply) == 4)
		*req_id = (reply.buf [0] << 24) | (reply.buf [1] << 16) | (reply.buf [2] << 8) | reply.buf [3];
	buffer_free (&body);
	buffer_free (&reply);
	return err;
}

Writer
request (int kind, int policy, std::vector<Writer> mods)
{
	// Everything is captured by value because the writer runs later, after the arguments are gone.
	// The modifier count takes a single byte, so a request can announce at most 255.
	return [=] (OrvaAgentBuffer *b) {
		buffer_add_byte (b, kind);
		buffer_add_byte (b, policy);
		buffer_add_byte (b, mods.size ());
		for (auto &m : mods)
			m (b);
	};
}

guint
request_count (void)
{
	// Other code may change event_requests, so even its length is read under the loader lock.
	orva_loader_lock ();
	guint n = event_requests->len;
	orva_loader_unlock ();
	return n;
}

class RequestSet : public testing::Test {
protected:
	void SetUp () override
	{
		// event_requests outlives a single test, so it is set up only if it is not there yet.
		if (!event_requests)
			agent_events_init ();
		// Decoding tests in the same process leave other versions behind; the bodies written here
		// are meant for 2.36.
		major_version = 2;
		minor_version = 36;
		protocol_version_set = TRUE;
	}
	void TearDown () override
	{
		// Clearing after each test is what lets the tests expect a count that starts from 0.
		orva_loader_lock ();
		clear_event_requests ();
		orva_loader_unlock ();
	}
};

TEST_F (RequestSet, RefusalsRegisterNothing)
{
	Writer count = [] (OrvaAgentBuffer *b) {
		buffer_add_byte (b, MOD_COUNT);
		buffer_add_int (b, 1);
	};
	// A list of no assemblies is complete on the wire, so its refusal below is due to the event
	// kind and not to a malformed modifier.
	Writer assemblies = [] (OrvaAgentBuffer *b) {
		buffer_add_byte (b, MOD_ASSEMBLY_ONLY);
		buffer_add_int (b, 0);
	};
	Writer thread = [] (OrvaAgentBuffer *b) {
		buffer_add_byte (b, MOD_THREAD_ONLY);
		buffer_add_id (b, thread_id ());
	};
	Writer unsupported = [] (OrvaAgentBuffer *b) { buffer_add_byte (b, 9); };
	struct {
		const char *name;
		Writer body;
		ErrorCode err;
	} cases [] = {
		{ "breakpoint without a location", request (EVENT_KIND_BREAKPOINT, 0, { count }), ERR_BAD_ARGUMENT },
		{ "step without a step modifier", request (EVENT_KIND_STEP, 0, { thread }), ERR_BAD_ARGUMENT },
		{ "assembly load with a modifier", request (EVENT_KIND_ASSEMBLY_LOAD, 0, { assemblies }), ERR_UNSUPPORTED },
		{ "thread start with a modifier", request (EVENT_KIND_THREAD_START, 0, { thread }), ERR_UNSUPPORTED },
		{ "unsupported modifier after a good one", request (EVENT_KIND_EXCEPTION, 0, { count, unsupported }),
		        ERR_UNSUPPORTED },
		{ "modifier count larger than the body",
		        [] (OrvaAgentBuffer *b) {
			        buffer_add_byte (b, EVENT_KIND_EXCEPTION);
			        buffer_add_byte (b, 0);
			        // Three modifiers are announced and only one follows, so decoding the second
			        // runs into the end of the body.
			        buffer_add_byte (b, 3);
			        buffer_add_byte (b, MOD_COUNT);
			        buffer_add_int (b, 1);
		        },
		        ERR_BAD_ARGUMENT },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (c.name);
		EXPECT_EQ (send_command (CMD_EVENT_REQUEST_SET, c.body), c.err);
		// Checked after each refusal and not once at the end, so the trace names the case that
		// left a request behind.
		EXPECT_EQ (request_count (), 0u);
	}
	// The next request is served as usual.
	int id = 0;
	EXPECT_EQ (send_command (CMD_EVENT_REQUEST_SET, request (EVENT_KIND_EXCEPTION, 0, { count }), &id), ERR_OK);
	// 0 is the id an event list uses for VM_START and VM_DEATH without a request, so a real
	// request must get something above it.
	EXPECT_GT (id, 0);
	EXPECT_EQ (request_count (), 1u);
}

TEST_F (RequestSet, ClearingByIdAndKind)
{
	int exc = 0, load = 0, log = 0;
	ASSERT_EQ (send_command (CMD_EVENT_REQUEST_SET, request (EVENT_KIND_EXCEPTION, 2, {}), &exc), ERR_OK);
	ASSERT_EQ (send_command (CMD_EVENT_REQUEST_SET, request (EVENT_KIND_TYPE_LOAD, 0, {}), &load), ERR_OK);
	ASSERT_EQ (send_command (CMD_EVENT_REQUEST_SET, request (EVENT_KIND_USER_LOG, 0, {}), &log), ERR_OK);
	// Ids are handed out one after the other, which holds here because nothing else makes a
	// request in between.
	EXPECT_EQ (load, exc + 1);
	EXPECT_EQ (log, load + 1);

	// Sends a clear for a kind and an id, in this order on the wire. Both have to match a request,
	// and a clear that finds none still answers ERR_OK, so the tests look at the count.
	auto clear = [] (int kind, int id) {
		return send_command (CMD_EVENT_REQUEST_CLEAR, [=] (OrvaAgentBuffer *b) {
			buffer_add_byte (b, kind);
			buffer_add_int (b, id);
		});
	};
	EXPECT_EQ (clear (EVENT_KIND_EXCEPTION, 999999), ERR_OK);
	EXPECT_EQ (clear (EVENT_KIND_EXCEPTION, load), ERR_OK) << "the id with another kind";
	EXPECT_EQ (request_count (), 3u);
	EXPECT_EQ (send_command (CMD_EVENT_REQUEST_CLEAR_ALL_BREAKPOINTS, [] (OrvaAgentBuffer *) {}), ERR_OK);
	EXPECT_EQ (request_count (), 3u) << "no breakpoints among them";
	EXPECT_EQ (clear (EVENT_KIND_TYPE_LOAD, load), ERR_OK);
	EXPECT_EQ (request_count (), 2u);
	orva_loader_lock ();
	// The count alone would not tell which request went, so the ids that are left are checked too.
	for (guint i = 0; i < event_requests->len; ++i)
		EXPECT_NE (((OrvaEventRequest *) event_requests->pdata [i])->id, load);
	orva_loader_unlock ();
}

// An unloaded assembly leaves the lists without it, and an exception filter on one of its types
// matching nothing at all.
TEST_F (RequestSet, AssemblyUnloadEditsTheFilters)
{
	OrvaAssembly *fixture_assembly = fixture_image ()->assembly;
	OrvaAssembly *corlib_assembly = orva_get_corlib ()->assembly;
	// BaseError lives in the fixture assembly, so unloading that assembly touches both modifiers
	// of this request. The second request names only a corlib type and serves as the control.
	OrvaEventRequest *req = make_request (EVENT_KIND_EXCEPTION, 0,
	        { assembly_mod ({ fixture_assembly, corlib_assembly }), exception_mod (events_class ("BaseError"), true, true, true) });
	OrvaEventRequest *other = make_request (EVENT_KIND_EXCEPTION, 0,
	        { exception_mod (corlib_class ("System", "InvalidOperationException"), true, true, true) });
	orva_loader_lock ();
	// The requests are added directly instead of through a command, and are left for TearDown to
	// clear; freeing them here would leave stale pointers in the array.
	orvaeg_g_ptr_array_add (event_requests, req);
	orvaeg_g_ptr_array_add (event_requests, other);
	orva_loader_unlock ();

	// Only the agent's handling of the unload is called. The test does not close the assembly,
	// which is why it can still make a DerivedError from it below.
	assembly_unload (NULL, fixture_assembly);

	ASSERT_EQ (req->modifiers [0].kind, MOD_ASSEMBLY_ONLY);
	// The entry that stays moves down to the front, from fixture, corlib, null to corlib, null, so
	// the list still ends at its first null.
	EXPECT_EQ (req->modifiers [0].data.assemblies [0], corlib_assembly);
	EXPECT_EQ (req->modifiers [0].data.assemblies [1], nullptr);
	// The kind changes because clearing the class would not do: a null class means every
	// exception, and the filter would match more than before.
	EXPECT_EQ (req->modifiers [1].kind, MOD_DISABLED);
	EXPECT_EQ (other->modifiers [0].kind, MOD_EXCEPTION_ONLY);

	// Caught stays false, which the filters accept, and the events are matched without code, which
	// the assembly list lets through. The refusals below therefore come from the disabled
	// modifier.
	OrvaEventInfo ei = {};
	ei.exc = new_exception (events_class ("DerivedError"));
	EXPECT_FALSE (event_request_matches (req, NULL, &ei, thread_a));
	ei.exc = new_exception (corlib_class ("System", "InvalidOperationException"));
	EXPECT_FALSE (event_request_matches (req, NULL, &ei, thread_a));
	EXPECT_TRUE (event_request_matches (other, NULL, &ei, thread_a));
}

} // namespace
