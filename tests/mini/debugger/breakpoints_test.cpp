// Breakpoints on a fake compiled method in executable memory: which sequence point a request
// arms, that one address shared by two breakpoints is armed once and disarmed with the last, and
// that a trap the agent cannot process moves the thread past the armed read.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <functional>
#include <vector>

#include "agent_runtime.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/generic-sets.h"
#include "metadata/loader/table-lookups.h"
#include "mini/x86/x86-call-conv.h"

extern "C" void debugger_agent_breakpoint_from_context (OrvaContext *ctx);

namespace {

enum { CODE_SIZE = 64, ENTRY_AT = 0, IL0_AT = 16, IL5_AT = 32, EXIT_AT = 48 };

// Code of 0xCC with a 7-NOP run at each sequence point, and its map: the entry marker, IL 0,
// IL 5 and the exit marker.
struct FakeMethod {
	guint8 *code;
	OrvaJitInfo *ji;
	OrvaSeqPointInfo *map;

	FakeMethod ()
	{
		code = (guint8 *) mmap (NULL, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		memset (code, 0xCC, CODE_SIZE + 8);
		const int points [][2] = { { -1, ENTRY_AT }, { 0, IL0_AT }, { 5, IL5_AT }, { 0xFFFFFF, EXIT_AT } };
		map = (OrvaSeqPointInfo *) calloc (1, sizeof (OrvaSeqPointInfo) + sizeof (SeqPoint) * 4);
		map->len = 4;
		for (int i = 0; i < 4; ++i) {
			map->seq_points [i].il_offset = points [i][0];
			map->seq_points [i].native_offset = points [i][1];
			memset (code + points [i][1], 0x90, 7);
		}
		ji = (OrvaJitInfo *) calloc (1, ORVA_SIZEOF_JIT_INFO);
		ji->d.method = orva_class_get_method_from_name (orva_get_object_class (), "ToString", 0);
		ji->code_start = code;
		ji->code_size = CODE_SIZE;
	}
	~FakeMethod ()
	{
		munmap (code, 4096);
		free (map);
		free (ji);
	}

	std::vector<guint8> at (int offset) { return std::vector<guint8> (code + offset, code + offset + 7); }
};

std::vector<guint8>
armed ()
{
	guint32 page = (guint32) (gsize) orva_x86_get_bp_trigger_page ();
	std::vector<guint8> v = { 0x3B, 0x05 };
	for (int i = 0; i < 4; ++i)
		v.push_back ((guint8) (page >> (8 * i)));
	v.push_back (0x90);
	return v;
}

const std::vector<guint8> nops (7, 0x90);

OrvaBreakpoint *
new_breakpoint (OrvaMethod *method, gint64 il_offset)
{
	OrvaBreakpoint *bp = (OrvaBreakpoint *) orvaeg_malloc0 (sizeof (OrvaBreakpoint));
	bp->method = method;
	bp->il_offset = il_offset;
	bp->children = orvaeg_g_ptr_array_new ();
	return bp;
}

TEST (Breakpoints, ARequestArmsItsSequencePointOrNone)
{
	struct {
		gint64 il_offset;
		int armed_at; // -1: refused
	} cases [] = {
		{ 0, IL0_AT },
		{ 1, IL0_AT }, // one past a sequence point: a line table may name it
		{ 5, IL5_AT },
		{ 6, IL5_AT },
		{ 3, -1 },
		{ -1, ENTRY_AT },
		{ 0xFFFFFF, EXIT_AT },
		{ 0x1000000, -1 }, // one past the exit marker is no place
	};
	for (auto &c : cases) {
		SCOPED_TRACE (c.il_offset);
		FakeMethod m;
		OrvaBreakpoint *bp = new_breakpoint (m.ji->d.method, c.il_offset);
		OrvaError error;
		orva_error_init (&error);
		insert_breakpoint (m.map, root_domain, m.ji, bp, &error);
		for (int at : { ENTRY_AT, IL0_AT, IL5_AT, EXIT_AT })
			EXPECT_EQ (m.at (at), at == c.armed_at ? armed () : nops) << "at " << at;
		if (c.armed_at < 0) {
			EXPECT_FALSE (orva_error_ok (&error));
			EXPECT_EQ (bp->children->len, 0u);
		} else {
			EXPECT_TRUE (orva_error_ok (&error));
			ASSERT_EQ (bp->children->len, 1u);
			OrvaBreakpointInstance *inst = (OrvaBreakpointInstance *) orvaeg_g_ptr_array_index (bp->children, 0);
			EXPECT_EQ (inst->ip, m.code + c.armed_at);
		}
		orva_error_cleanup (&error);
		clear_breakpoint (bp);
		for (int at : { ENTRY_AT, IL0_AT, IL5_AT, EXIT_AT })
			EXPECT_EQ (m.at (at), nops) << "after clearing, at " << at;
	}
}

TEST (Breakpoints, TwoInstancesArmAnAddressOnce)
{
	// Either order of clearing: the address stays armed until the last instance goes.
	for (int first : { 0, 1 }) {
		SCOPED_TRACE (first);
		FakeMethod m;
		OrvaBreakpoint *bps [2] = { new_breakpoint (m.ji->d.method, 0), new_breakpoint (m.ji->d.method, 1) };
		for (OrvaBreakpoint *bp : bps)
			insert_breakpoint (m.map, root_domain, m.ji, bp, NULL);
		EXPECT_EQ (m.at (IL0_AT), armed ());
		clear_breakpoint (bps [first]);
		EXPECT_EQ (m.at (IL0_AT), armed ());
		clear_breakpoint (bps [1 - first]);
		EXPECT_EQ (m.at (IL0_AT), nops);
	}
}

TEST (Breakpoints, ConcurrentArmingKeepsTheCountAndTheCodeTogether)
{
	// Two threads each arm and disarm one address many times: while one holds it, it is armed,
	// and once both are done, disarmed.
	FakeMethod m;
	struct Arg {
		FakeMethod *m;
		bool fault;
	} args [2] = { { &m, false }, { &m, false } };
	auto body = [] (void *p) -> void * {
		Arg *a = (Arg *) p;
		for (int i = 0; i < 20000; ++i) {
			OrvaBreakpoint *bp = new_breakpoint (a->m->ji->d.method, 5);
			insert_breakpoint (a->m->map, root_domain, a->m->ji, bp, NULL);
			if (a->m->at (IL5_AT) != armed ())
				a->fault = true;
			clear_breakpoint (bp);
		}
		return NULL;
	};
	pthread_t t [2];
	for (int i = 0; i < 2; ++i)
		ASSERT_EQ (pthread_create (&t [i], NULL, body, &args [i]), 0);
	for (int i = 0; i < 2; ++i)
		pthread_join (t [i], NULL);
	EXPECT_FALSE (args [0].fault || args [1].fault);
	EXPECT_EQ (m.at (IL5_AT), nops);
}

TEST (Breakpoints, AFreedMethodsInstancesGoWithoutTouchingItsCode)
{
	// Two breakpoints at one address of a method whose code is freed, then reused by another.
	FakeMethod m;
	OrvaBreakpoint *bps [2];
	for (OrvaBreakpoint *&bp : bps) {
		// Registered, as a request's are (the method is compiled nowhere: no instance yet).
		bp = set_breakpoint (m.ji->d.method, 5, NULL, NULL);
		ASSERT_EQ (bp->children->len, 0u);
		insert_breakpoint (m.map, root_domain, m.ji, bp, NULL);
	}
	EXPECT_EQ (m.at (IL5_AT), armed ());
	orva_debugger_agent_free_method (m.ji);
	EXPECT_EQ (bps [0]->children->len, 0u);
	EXPECT_EQ (bps [1]->children->len, 0u);
	memset (m.code, 0xCC, CODE_SIZE);
	clear_breakpoint (bps [0]);
	EXPECT_EQ (m.at (IL5_AT), std::vector<guint8> (7, 0xCC)) << "a clear wrote into freed code";

	// The new method at that address arms and disarms as if nothing had been there.
	FakeMethod reused;
	guint8 *own = reused.code;
	reused.code = m.code;
	memset (m.code + IL5_AT, 0x90, 7);
	reused.ji->code_start = m.code;
	OrvaBreakpoint *bp = new_breakpoint (reused.ji->d.method, 5);
	insert_breakpoint (reused.map, root_domain, reused.ji, bp, NULL);
	EXPECT_EQ (m.at (IL5_AT), armed ());
	clear_breakpoint (bp);
	EXPECT_EQ (m.at (IL5_AT), nops);
	clear_breakpoint (bps [1]);
	EXPECT_EQ (m.at (IL5_AT), nops);
	reused.code = own;
}

OrvaMethod *
instance (OrvaMethod *def, OrvaType *arg)
{
	OrvaGenericContext ctx = { NULL, orva_metadata_get_generic_inst (1, &arg) };
	return orva_class_inflate_generic_method (def, &ctx);
}

TEST (Breakpoints, AGenericBreakpointAppliesToItsInstances)
{
	OrvaMethod *def = orva_class_get_method_from_name (orva_get_array_class (), "Resize", 2);
	ASSERT_NE (def, nullptr);
	ASSERT_TRUE (def->is_generic);
	OrvaGenericContainer *container = orva_method_get_generic_container (def);
	OrvaMethod *open = orva_class_inflate_generic_method (def, &container->context);
	OrvaMethod *of_int = instance (def, &orva_get_int32_class ()->byval_arg);
	OrvaMethod *of_string = instance (def, &orva_get_string_class ()->byval_arg);
	OrvaMethod *other = orva_class_get_method_from_name (orva_get_object_class (), "ToString", 0);
	ASSERT_TRUE (open && of_int && of_string && other);
	ASSERT_NE (open, def);

	struct {
		OrvaMethod *bp, *method;
		bool applies;
	} cases [] = {
		{ nullptr, other, true }, // a breakpoint without method: entry and exit arming
		{ def, def, true },
		{ def, of_int, true },
		{ def, of_string, true },
		{ def, other, false },
		{ open, of_int, true }, // open over the method's own parameters: every closed instance
		{ open, of_string, true },
		{ of_int, of_int, true },
		{ of_int, of_string, false },
		{ of_int, def, false },
	};
	for (auto &c : cases)
		EXPECT_EQ (bp_matches_method (c.bp, c.method), c.applies)
		        << (c.bp ? orva_method_full_name (c.bp, TRUE) : "<all>") << " on " << orva_method_full_name (c.method, TRUE);
}

// Runs body on a thread the runtime and the agent know (it has an agent record).
void
on_agent_thread (const std::function<void ()> &body)
{
	struct Arg {
		const std::function<void ()> *body;
	} arg = { &body };
	auto main = [] (void *p) -> void * {
		orva_thread_attach (root_domain);
		gsize tid = (gsize) orva_thread_internal_current ()->tid;
		thread_startup (NULL, tid);
		EXPECT_NE (get_debugger_tls (), nullptr);
		(*((Arg *) p)->body) ();
		thread_end (NULL, tid);
		orva_thread_detach (orva_thread_current ());
		return NULL;
	};
	pthread_t t;
	ASSERT_EQ (pthread_create (&t, NULL, main, &arg), 0);
	pthread_join (t, NULL);
}

TEST (Breakpoints, ATrapTheAgentCannotProcessIsSteppedOver)
{
	FakeMethod m;
	guint32 ip = (guint32) (gsize) (m.code + IL0_AT);

	// No agent: the signal context moves past the armed read.
	ucontext_t uc;
	memset (&uc, 0, sizeof (uc));
	uc.uc_mcontext.gregs [REG_EIP] = (greg_t) ip;
	orva_debugger_agent_breakpoint_hit (&uc);
	EXPECT_EQ ((guint32) uc.uc_mcontext.gregs [REG_EIP], ip + 6);

	on_agent_thread ([&] {
		// Code the runtime does not know, then known code without a map.
		for (bool registered : { false, true }) {
			SCOPED_TRACE (registered);
			// The table frees what it is given.
			OrvaJitInfo *ji = (OrvaJitInfo *) orvaeg_malloc0 (ORVA_SIZEOF_JIT_INFO);
			*ji = *m.ji;
			if (registered)
				orva_jit_info_table_add (root_domain, ji);
			OrvaContext ctx;
			memset (&ctx, 0, sizeof (ctx));
			ctx.eip = ip;
			debugger_agent_breakpoint_from_context (&ctx);
			EXPECT_EQ (ctx.eip, ip + 6);
			if (registered)
				orva_jit_info_table_remove (root_domain, ji);
			else
				orvaeg_g_free (ji);
		}
	});
}

} // namespace
