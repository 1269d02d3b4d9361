// The compile driver: failures and their exceptions, the optimisation mask, registration of
// compiled code, the sequence-point map and the compiled-code record.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "backend_double.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/jit-info.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/stack-slots.h"
#include "mini/ir/unwind-info.h"
#include "mini/driver/debug-jit.h"
#include "mini/driver/jit-startup.h"
#include "utils/code-manager.h"
#include "utils/orva-internal-hash.h"
#include "pipeline_support.h"

namespace {

// Tests build small methods from raw IL bytes, compile them through the driver and check the code,
// exceptions and records that result. Exceptions are made by a replacement factory that notes each
// one under its address, so a test can look up the object the driver returned. The sequence-point
// and JIT-info tests skip compilation: they fill in blocks by hand and call the map or record
// builder directly. The domain, the exception map, the patch list and the race variables are
// shared between tests, so tests that read patches clear the list first and the borrowed globals
// are put back.
struct ExceptionRecord {
	std::string name_space, name, msg;
};
// The map is built on first use. The recorded objects are never freed, so an address cannot come
// back for a later exception and find an old entry.
std::map<void *, ExceptionRecord> &
exceptions ()
{
	static std::map<void *, ExceptionRecord> m;
	return m;
}

// Builds a void method without parameters around the given IL. Everything is zero-filled first, so
// fields not set here are zero. The name is kept as a pointer and must outlive the method, which
// string literals do. Nothing is freed, because the domain's tables may refer to the method after
// the test ends.
OrvaMethod *
il_method (const char *name, std::vector<guint8> il)
{
	static OrvaType void_type;
	void_type.type = ORVA_TYPE_VOID;
	install_test_handlers ();
	test_domain (); // the collector, the domain layer and the current domain
	OrvaMethodWrapper *mw = (OrvaMethodWrapper *) calloc (1, sizeof (OrvaMethodWrapper));
	OrvaMethodHeader *h = (OrvaMethodHeader *) calloc (1, sizeof (OrvaMethodHeader));
	// The extra byte keeps the allocation non-empty for an empty body; code_size below does not
	// count it.
	guint8 *code = (guint8 *) calloc (1, il.size () + 1);
	memcpy (code, il.data (), il.size ());
	h->code = code;
	h->code_size = (guint32) il.size ();
	h->max_stack = 8;
	mw->header = h;
	OrvaMethod *m = &mw->method;
	m->is_emitted = 1;
	m->name = name;
	m->klass = test_class ("Tests", "Driver");
	OrvaMethodSignature *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature));
	sig->ret = &void_type;
	m->signature = sig;
	return m;
}

} // namespace

// Stands in for the runtime's exception factory. The returned block is only an identity: its
// contents stay zero and the namespace, name and message go into the map.
extern "C" OrvaException *
orva_exception_from_name_msg (OrvaImage *, const char *name_space,
        const char *name, const char *msg)
{
	void *obj = calloc (1, 64);
	// A null message is stored as an empty string, since a std::string cannot be built from a null
	// pointer.
	exceptions () [obj] = { name_space, name, msg ? msg : "" };
	return (OrvaException *) obj;
}

// Covers three routes: most kinds create a named exception with the compile's message, a supplied
// object is returned as it is, and out of memory returns the object the domain holds ready.
TEST (CompileDriver, FailureKindsBecomeExceptions)
{
	struct Case {
		int kind;
		const char *name_space, *name;
	} cases [] = {
		{ ORVA_EXCEPTION_INVALID_PROGRAM, "System", "InvalidProgramException" },
		{ ORVA_EXCEPTION_UNVERIFIABLE_IL, "System.Security", "VerificationException" },
		{ ORVA_EXCEPTION_MISSING_METHOD, "System", "MissingMethodException" },
		{ ORVA_EXCEPTION_MISSING_FIELD, "System", "MissingFieldException" },
		{ ORVA_EXCEPTION_TYPE_LOAD, "System", "TypeLoadException" },
		{ ORVA_EXCEPTION_FILE_NOT_FOUND, "System.IO", "FileNotFoundException" },
		{ ORVA_EXCEPTION_METHOD_ACCESS, "System", "MethodAccessException" },
		{ ORVA_EXCEPTION_FIELD_ACCESS, "System", "FieldAccessException" },
		{ ORVA_EXCEPTION_BAD_IMAGE, "System", "BadImageFormatException" },
		{ ORVA_EXCEPTION_SECURITY_LINKDEMAND, "System.Security", "SecurityException" },
	};
	// A new compile for each kind, so no exception state carries over from the case before.
	for (const Case &c : cases) {
		TestCompile tc;
		tc.cfg->exception_type = c.kind;
		tc.cfg->exception_message = orvaeg_strdup ("the message");
		OrvaObject *exc = mini_compile_failure_exception (tc.cfg);
		// Checked before the lookups below, because operator [] would quietly insert an empty
		// record for an unknown pointer.
		ASSERT_TRUE (exceptions ().count (exc)) << c.kind;
		EXPECT_EQ (exceptions () [exc].name_space, c.name_space) << c.kind;
		EXPECT_EQ (exceptions () [exc].name, c.name) << c.kind;
		EXPECT_EQ (exceptions () [exc].msg, "the message") << c.kind;
	}

	TestCompile supplied;
	// Only the address matters here: the same pointer has to come back, with no new exception made
	// from it.
	static char thrown [16];
	supplied.cfg->failure_object = thrown;
	orva_gc_register_root ((char *) &supplied.cfg->failure_object, sizeof (gpointer), NULL);
	supplied.cfg->exception_type = ORVA_EXCEPTION_OBJECT_SUPPLIED;
	EXPECT_EQ (mini_compile_failure_exception (supplied.cfg), (OrvaObject *) thrown);

	TestCompile oom;
	static char oom_ex [16];
	// The domain's own object is saved and put back at the end, so that the domain is not left
	// pointing at a test buffer.
	OrvaException *saved = oom.cfg->domain->out_of_memory_ex;
	oom.cfg->domain->out_of_memory_ex = (OrvaException *) oom_ex;
	oom.cfg->exception_type = ORVA_EXCEPTION_OUT_OF_MEMORY;
	EXPECT_EQ (mini_compile_failure_exception (oom.cfg), (OrvaObject *) oom_ex);
	oom.cfg->domain->out_of_memory_ex = saved;
}

TEST (CompileDriverDeathTest, UnknownFailureKind)
{
	// The fast style forks and runs the statement straight away in the child instead of starting
	// the test program again.
	GTEST_FLAG_SET (death_test_style, "fast");
	TestCompile tc;
	tc.cfg->exception_type = 42;
	EXPECT_DEATH (mini_compile_failure_exception (tc.cfg), "should not be reached");
}

TEST (CompileDriver, MethodWithoutHeader)
{
	OrvaMethod *m = il_method ("Abstract", { 0x2a });
	// The body is still a valid single ret (0x2a); the abstract flag alone makes the driver report
	// a missing header.
	m->flags |= METHOD_ATTRIBUTE_ABSTRACT;
	// A failed compile still returns its OrvaCompile, which carries the kind and message. The
	// caller has to destroy it, as after a success.
	OrvaCompile *cfg = mini_method_compile (m, 0, test_domain (), JIT_FLAG_RUN_CCTORS, 0);
	EXPECT_EQ (cfg->exception_type, ORVA_EXCEPTION_INVALID_PROGRAM);
	EXPECT_STREQ (cfg->exception_message, "Missing or incorrect header for method Abstract");
	OrvaObject *exc = mini_compile_failure_exception (cfg);
	EXPECT_EQ (exceptions () [exc].name, "InvalidProgramException");
	orva_destroy_compile (cfg);
}

TEST (CompileDriver, MaskCarriesNoMissingPass)
{
	OrvaMethod *m = il_method ("Ret", { 0x2a });
	// All 32 bits are requested, so a bit that is clear afterwards was removed by the driver.
	OrvaCompile *cfg = mini_method_compile (m, 0xffffffffu, test_domain (), JIT_FLAG_RUN_CCTORS, 1);
	// The conditional avoids streaming a null char pointer when no message was set.
	EXPECT_EQ (cfg->exception_type, 0) << (cfg->exception_message ? cfg->exception_message : "");
	// The SSA family is built: -O=all reaches it (ssapre itself is dropped after the variables).
	EXPECT_EQ (cfg->opt & (ORVA_OPT_ABCREM | ORVA_OPT_SSA), (guint32) (ORVA_OPT_ABCREM | ORVA_OPT_SSA));
	// Bit 16 was set in the request, so finding it clear shows that the driver took it out.
	EXPECT_EQ (cfg->opt & (1u << 16) /* aot */, 0u);
	EXPECT_TRUE (cfg->opt & ORVA_OPT_SIMD);
	EXPECT_TRUE (cfg->opt & ORVA_OPT_GSHARED);
	EXPECT_TRUE (cfg->opt & ORVA_OPT_CONSPROP);
	EXPECT_TRUE (cfg->opt & ORVA_OPT_ALIAS_ANALYSIS);
	EXPECT_TRUE (cfg->opt & ORVA_OPT_PEEPHOLE);
	EXPECT_TRUE (cfg->opt & ORVA_OPT_CFOLD);
	EXPECT_TRUE (cfg->opt & ORVA_OPT_BRANCH);
	EXPECT_TRUE (cfg->opt & ORVA_OPT_EXCEPTION);
	EXPECT_TRUE (cfg->opt & ORVA_OPT_FCMOV);
	EXPECT_TRUE (cfg->opt & ORVA_OPT_TAILC);
	EXPECT_TRUE (cfg->opt & ORVA_OPT_INTRINS);
	EXPECT_TRUE (cfg->opt & ORVA_OPT_SSE2);
	EXPECT_TRUE (cfg->opt & ORVA_OPT_INLINE);
	// Comparing with the whole mask requires all four bits; a plain truth test would pass with
	// just one. Copy propagation and dead code elimination are checked only here.
	EXPECT_EQ (cfg->opt & (ORVA_OPT_CONSPROP | ORVA_OPT_COPYPROP | ORVA_OPT_DEADCE | ORVA_OPT_ALIAS_ANALYSIS),
	        (guint32) (ORVA_OPT_CONSPROP | ORVA_OPT_COPYPROP | ORVA_OPT_DEADCE | ORVA_OPT_ALIAS_ANALYSIS));
	EXPECT_TRUE (cfg->opt & ORVA_OPT_LOOP);
	EXPECT_TRUE (cfg->opt & ORVA_OPT_LINEARS);
	orva_destroy_compile (cfg);
}

TEST (CompileDriver, LargeMethodsLoseTheExpensivePasses)
{
	std::vector<guint8> il;
	// 1100 two-byte branches and the final ret make 2201 bytes of IL. Each branch target starts a
	// block, which takes the count past the 1000 checked below.
	for (int i = 0; i < 1100; ++i) {
		il.push_back (0x2b); // br.s to the next instruction: a block each
		il.push_back (0x00);
	}
	il.push_back (0x2a);
	OrvaMethod *m = il_method ("Big", il);
	OrvaCompile *cfg = mini_method_compile (m, ORVA_OPT_PEEPHOLE, test_domain (), JIT_FLAG_RUN_CCTORS, 1);
	ASSERT_EQ (cfg->exception_type, 0) << (cfg->exception_message ? cfg->exception_message : "");
	EXPECT_GT (cfg->num_bblocks, 1000);
	EXPECT_TRUE (cfg->disable_ssa);
	EXPECT_EQ (cfg->opt & (ORVA_OPT_LINEARS | ORVA_OPT_CONSPROP | ORVA_OPT_COPYPROP), 0u);
	orva_destroy_compile (cfg);
}

// Either thread may win, and both must receive the same code address. The checks after the joins
// then follow the one registered record from the method to its code, its last instruction and its
// unwind program.
TEST (CompileDriver, CompilesAndRegistersOnce)
{
	OrvaMethod *m = il_method ("Twice", { 0x2b, 0x00, 0x2a });
	gpointer code [2] = {};
	OrvaObject *ex [2] = {};
	// Each thread registers itself before it enters the runtime. It writes only its own slots of
	// code and ex, which are read after the joins, so the slots need no lock.
	std::thread t1 ([&] {
		register_test_thread ();
		code [0] = orva_jit_compile_method_with_opt (m, ORVA_OPT_PEEPHOLE, &ex [0]);
	});
	std::thread t2 ([&] {
		register_test_thread ();
		code [1] = orva_jit_compile_method_with_opt (m, ORVA_OPT_PEEPHOLE, &ex [1]);
	});
	t1.join ();
	t2.join ();
	ASSERT_NE (code [0], nullptr);
	EXPECT_EQ (code [0], code [1]);
	EXPECT_EQ (ex [0], nullptr);
	OrvaJitInfo *ji = lookup_method_inner (test_domain (), m, NULL);
	ASSERT_NE (ji, nullptr);
	EXPECT_EQ (ji->code_start, code [0]);
	EXPECT_EQ (ji->d.method, m);
	EXPECT_EQ (orva_jit_find_compiled_method (test_domain (), m), code [0]);
	// the code ends with the double's epilog and the record covers it
	guint8 *end = (guint8 *) ji->code_start + ji->code_size;
	// The end pointer is one past the last byte, so index -1 is the ret of "leave; ret". A
	// code_size that was too long or too short would show another byte here.
	EXPECT_EQ (end [-1], 0xc3);
	// the interned unwind program with the epilog length in the upper half
	guint32 len;
	guint8 *prog = orva_jinfo_get_unwind_info (ji, &len);
	EXPECT_GT (len, 0u);
	// 0x0c is DW_CFA_def_cfa, the first operation the double's prolog emits.
	EXPECT_EQ (prog [0], 0x0c);
	// The epilog is two bytes, 0xc9 and 0xc3, so the upper 16 bits of used_regs hold 2. The lower
	// half is not checked.
	EXPECT_EQ (ji->used_regs >> 16, 2u);
}

TEST (CompileDriver, WaitingJumpSiteIsPatched)
{
	OrvaMethod *m = il_method ("Target", { 0x2a });
	// A jump waiting for the method, as the emitter leaves it.
	static guint8 site [8] = { 0xE9 };
	// The site is added under the domain lock, which is released before compiling.
	orva_domain_lock (test_domain ());
	orva_jit_domain_add_jump_site (test_domain (), m, site);
	orva_domain_unlock (test_domain ());
	// Drops the patches of earlier compiles, so that the loop below sees only those made for this
	// one.
	backend_reset ();
	OrvaObject *ex = nullptr;
	gpointer code = orva_jit_compile_method_with_opt (m, ORVA_OPT_PEEPHOLE, &ex);
	ASSERT_NE (code, nullptr);
	bool patched = false;
	for (const PatchRecord &p : backend_patches ())
		if (p.code == site && p.type == ORVA_PATCH_INFO_METHOD_JUMP) {
			patched = true;
			EXPECT_EQ (p.target, code);
		}
	// The real back end's patcher rewrites the jump itself.
	gint32 disp;
	// 0xE9 is a jump with a 32-bit displacement counted from the end of the five-byte instruction.
	// A site at 0x1000 with displacement 0x20 goes to 0x1025. The displacement is unaligned, hence
	// memcpy.
	memcpy (&disp, site + 1, 4);
	// Reached with patched already true when the double ran. The bytes are decoded only if no
	// record was found, since the double stores an absolute address and not a displacement.
	if (!patched && site [0] == 0xE9 && site + 5 + disp == (guint8 *) code)
		patched = true;
	EXPECT_TRUE (patched);
}

// A jump site inside a freed dynamic method's code is forgotten with the method: when the
// method it waited for is compiled later, only the sites elsewhere are patched.
TEST (CompileDriver, JumpSitesInFreedCodeAreForgotten)
{
	OrvaDomain *domain = test_domain ();
	OrvaMethod *target = il_method ("Awaited", { 0x2a });
	OrvaMethod *dyn = il_method ("Dynamic", { 0x2a });
	dyn->dynamic = 1;
	// Fake code of 64 bytes with a jump at offset 10, whose displacement takes bytes 11 to 14. The
	// second site is a separate array, so it lies outside the range that is freed.
	static guint8 freed [64];
	static guint8 outside [8] = { 0xE9 };
	freed [10] = 0xE9;
	// Registers the dynamic method by hand, as if it had been compiled: a JIT info over the fake
	// code, an entry in the dynamic code table, one in the table of code ranges and one in the
	// code hash.
	OrvaJitInfo *ji = (OrvaJitInfo *) calloc (1, sizeof (OrvaJitInfo));
	ji->code_start = freed;
	ji->code_size = sizeof (freed);
	ji->d.method = dyn;
	OrvaJitDomainInfo *info = (OrvaJitDomainInfo *) domain->runtime_info;
	ASSERT_NE (info, nullptr);
	orva_domain_lock (domain);
	if (!info->dynamic_code_hash)
		info->dynamic_code_hash = orvaeg_g_hash_table_new (NULL, NULL);
	OrvaJitDynamicMethodInfo *dmi = (OrvaJitDynamicMethodInfo *) orvaeg_malloc0 (sizeof (*dmi));
	dmi->ji = ji;
	// The method gets a code manager of its own, though the fake code is a static array and does
	// not come from it. That is why its bytes can still be read after the free.
	dmi->code_mp = orva_code_manager_new_dynamic ();
	orvaeg_g_hash_table_insert (info->dynamic_code_hash, dyn, dmi);
	// Both sites wait for the same target, so only their addresses can decide which one is
	// dropped.
	orva_jit_domain_add_jump_site (domain, target, freed + 10);
	orva_jit_domain_add_jump_site (domain, target, outside);
	orva_domain_unlock (domain);
	orva_jit_info_table_add (domain, ji);
	orva_internal_hash_table_insert (domain->jit_code_hash, dyn, ji);

	// Has to come before the target is compiled: it is the compile that patches the sites still
	// waiting.
	orva_jit_free_method (domain, dyn);
	backend_reset ();
	OrvaObject *ex = nullptr;
	gpointer code = orva_jit_compile_method_with_opt (target, ORVA_OPT_PEEPHOLE, &ex);
	ASSERT_NE (code, nullptr);

	// Whichever patcher runs (the double records, the real one rewrites the jump), the site
	// outside is patched and the one in the freed code is not.
	auto patched = [&] (guint8 *site) {
		for (const PatchRecord &p : backend_patches ())
			if (p.code == site && p.type == ORVA_PATCH_INFO_METHOD_JUMP)
				return true;
		gint32 disp;
		memcpy (&disp, site + 1, 4);
		// The untouched site gives false here: its displacement is 0, so it leads to freed + 15,
		// which is not the compiled code.
		return site [0] == 0xE9 && site + 5 + disp == (guint8 *) code;
	};
	EXPECT_TRUE (patched (outside));
	EXPECT_FALSE (patched (freed + 10));
	static const guint8 untouched [4] = {};
	// Bytes 11 to 14 must still be zero, which shows that neither kind of patcher wrote a
	// displacement there.
	EXPECT_EQ (0, memcmp (freed + 11, untouched, 4));
}

// A freed dynamic method's line table goes with it: the registry keys on the method's address,
// which the next method may reuse, and that one must not find the freed method's IL offsets.
// (Runs alone: it starts the process's debug registry.)
TEST (CompileDriver, FreedMethodLinesAreForgotten)
{
	// The registry has to be started before orva_debug_add_method can record anything in it.
	orva_debug_init (ORVA_DEBUG_FORMAT_ORVA);
	OrvaDomain *domain = test_domain ();
	OrvaMethod *dyn = il_method ("Dynamic", { 0x2a });
	dyn->dynamic = 1;
	static guint8 code [16];
	OrvaJitInfo *ji = (OrvaJitInfo *) calloc (1, sizeof (OrvaJitInfo));
	ji->code_start = code;
	ji->code_size = sizeof (code);
	ji->d.method = dyn;
	OrvaJitDomainInfo *info = (OrvaJitDomainInfo *) domain->runtime_info;
	ASSERT_NE (info, nullptr);
	orva_domain_lock (domain);
	if (!info->dynamic_code_hash)
		info->dynamic_code_hash = orvaeg_g_hash_table_new (NULL, NULL);
	OrvaJitDynamicMethodInfo *dmi = (OrvaJitDynamicMethodInfo *) orvaeg_malloc0 (sizeof (*dmi));
	dmi->ji = ji;
	dmi->code_mp = orva_code_manager_new_dynamic ();
	orvaeg_g_hash_table_insert (info->dynamic_code_hash, dyn, dmi);
	orva_domain_unlock (domain);
	orva_jit_info_table_add (domain, ji);
	orva_internal_hash_table_insert (domain->jit_code_hash, dyn, ji);
	// Each entry pairs an IL offset with a native offset: { 5, 12 } puts IL 5 at native 12, as the
	// lookup below confirms.
	OrvaDebugLineEntry lines [] = { { 0, 0 }, { 5, 12 } };
	OrvaDebugMethodJitInfo jit = {};
	jit.code_start = code;
	jit.code_size = sizeof (code);
	jit.num_line_numbers = 2;
	jit.line_numbers = lines;
	orva_debug_add_method (dyn, &jit, domain);
	// Proves that the record is there before the free. Without this, the -1 results afterwards
	// would also pass if nothing had ever been added.
	ASSERT_EQ (orva_debug_il_offset_from_address (dyn, domain, 12), 5);

	orva_jit_free_method (domain, dyn);
	// The same method pointer is asked again, as a new method at that address would be. -1 means
	// that no line was found.
	EXPECT_EQ (orva_debug_il_offset_from_address (dyn, domain, 12), -1);
	EXPECT_EQ (orva_debug_il_offset_from_address (dyn, domain, 0), -1);
	// A method that never had a record gets none.
	OrvaMethod *other = il_method ("Other", { 0x2a });
	// Removing a method that has no record must be harmless and must not create one.
	orva_debug_remove_method (other, domain);
	EXPECT_EQ (orva_debug_find_method (other, domain), nullptr);
}

namespace {

// The race seam: the first compile of raced_method stops before its code is emitted and placed,
// and goes on when the test says so.
std::mutex race_mutex;
// Serves both directions: the hook announces stage 1 and the test announces stage 2. Both waits
// test race_stage, so a notification sent before the wait begins is not lost.
std::condition_variable race_cv;
// Null means that the hook lets every compile through. Set under race_mutex before the loser
// thread starts.
OrvaMethod *raced_method;
int race_stage; // 1: the first compile waits, 2: it goes on

} // namespace

// Called by the driver during a compile. Only the first compile of raced_method finds stage 0 and
// stops. The second finds stage 1 and passes, so it can finish while the first is held.
extern "C" void
orva_debug_open_method (OrvaCompile *cfg)
{
	std::unique_lock<std::mutex> lock (race_mutex);
	if (!raced_method || cfg->method != raced_method || race_stage != 0)
		return;
	race_stage = 1;
	race_cv.notify_all ();
	// Waiting releases race_mutex, so the winning thread can pass through this hook and the test
	// can set stage 2.
	race_cv.wait (lock, [] { return race_stage == 2; });
}

// Two threads compile one method; the one that finishes second loses the race. It returns the
// winner's code and leaves nothing of its own: no record in the table of code ranges and no
// code memory.
TEST (CompileDriver, RaceLoserLeavesNothingBehind)
{
	OrvaMethod *m = il_method ("Raced", { 0x2b, 0x00, 0x2a });
	OrvaDomain *domain = test_domain ();
	{
		std::lock_guard<std::mutex> lock (race_mutex);
		raced_method = m;
		race_stage = 0;
	}
	gpointer loser_code = nullptr;
	OrvaObject *loser_ex = nullptr;
	std::thread loser ([&] {
		register_test_thread ();
		loser_code = orva_jit_compile_method_with_opt (m, ORVA_OPT_PEEPHOLE, &loser_ex);
	});
	{
		std::unique_lock<std::mutex> lock (race_mutex);
		// The loser is known to be held in the hook before this thread starts its own compile, so
		// the outcome of the race is fixed.
		race_cv.wait (lock, [] { return race_stage == 1; });
	}
	OrvaObject *ex = nullptr;
	gpointer code = orva_jit_compile_method_with_opt (m, ORVA_OPT_PEEPHOLE, &ex);
	ASSERT_NE (code, nullptr);
	// Both figures are taken after the winner is registered and while the loser is still held, so
	// any later change comes from the loser alone.
	gint32 inserts = orva_jit_info_stats.jit_info_table_insert_count;
	int used = 0, used_after = 0;
	orva_code_manager_size ((OrvaCodeManager *) domain->code_manager, &used);
	{
		std::lock_guard<std::mutex> lock (race_mutex);
		race_stage = 2;
	}
	race_cv.notify_all ();
	// The loser's results and the second set of figures are read only once its thread has ended.
	loser.join ();
	// Turns the hook off for the tests that follow.
	raced_method = nullptr;

	EXPECT_EQ (loser_code, code);
	EXPECT_EQ (loser_ex, nullptr);
	EXPECT_EQ (orva_jit_info_stats.jit_info_table_insert_count, inserts);
	orva_code_manager_size ((OrvaCodeManager *) domain->code_manager, &used_after);
	// Equal use of the shared code manager shows that the loser kept no space for its own copy of
	// the code.
	EXPECT_EQ (used_after, used);
	OrvaJitInfo *ji = lookup_method_inner (domain, m, NULL);
	ASSERT_NE (ji, nullptr);
	EXPECT_EQ (ji->code_start, code);
}

namespace {

// Records a point for the block at a native offset, with the IL offset held in inst_imm. The
// instruction is not added to the block's code. A native offset of -1 stands for a point whose
// code was removed.
OrvaInst *
seq_point (TestCompile &tc, OrvaBasicBlock *bb, int il, int native)
{
	OrvaInst *ins = tc.new_ins (OP_SEQ_POINT);
	ins->inst_imm = il;
	orva_add_seq_point (tc.cfg, bb, ins, native);
	return ins;
}

// Adds an edge in both directions, since the map is built from predecessors. Each array is
// replaced by a copy one longer: linking b0 to b1 and then b2 gives { b1 }, then { b1, b2 }. The
// old arrays stay in the pool until it is destroyed.
void
link (OrvaBasicBlock *from, OrvaBasicBlock *to, OrvaMemPool *mp)
{
	OrvaBasicBlock **out = (OrvaBasicBlock **) orva_mempool_alloc0 (mp, sizeof (gpointer) * (from->out_count + 1));
	memcpy (out, from->out_bb, sizeof (gpointer) * from->out_count);
	out [from->out_count++] = to;
	from->out_bb = out;
	OrvaBasicBlock **in = (OrvaBasicBlock **) orva_mempool_alloc0 (mp, sizeof (gpointer) * (to->in_count + 1));
	memcpy (in, to->in_bb, sizeof (gpointer) * to->in_count);
	in [to->in_count++] = from;
	to->in_bb = in;
}

// Successors are stored as indexes into seq_points. They are turned into IL offsets here, in
// stored order, so that the expectations can name IL offsets.
std::vector<int>
successors (OrvaSeqPointInfo *info, int i)
{
	std::vector<int> res;
	for (int j = 0; j < info->seq_points [i].next_len; ++j)
		res.push_back (info->seq_points [info->seq_points [i].next [j]].il_offset);
	return res;
}

} // namespace

TEST (SeqPointMap, PredecessorsEndfinallyAndMarkers)
{
	TestCompile tc;
	tc.cfg->registered_method = test_method ("Seq");
	// b0 -> b1 (no points) -> b2 -> b3 ; b0 -> b2 as well; b4 ends with endfinally
	std::vector<OrvaBasicBlock *> b;
	for (int i = 0; i < 5; ++i)
		b.push_back (tc.new_block ());
	// Layout order is separate from control flow: b4 is reached through next_bb but has no edge.
	for (int i = 0; i + 1 < 5; ++i)
		b [i]->next_bb = b [i + 1];
	tc.cfg->bb_entry = b [0];
	link (b [0], b [1], tc.cfg->mempool);
	link (b [1], b [2], tc.cfg->mempool);
	link (b [0], b [2], tc.cfg->mempool);
	link (b [2], b [3], tc.cfg->mempool);

	seq_point (tc, b [0], -1, 0); // entry marker: in the map, never a successor
	seq_point (tc, b [0], 0x1, 4);
	seq_point (tc, b [0], 0x2, 8);
	seq_point (tc, b [2], 0x10, 20);
	seq_point (tc, b [3], 0x20, 30);
	seq_point (tc, b [3], 0xffffff, 34); // exit marker
	seq_point (tc, b [4], 0x30, 40);
	seq_point (tc, b [4], 0x31, -1); // optimised away: not in the map
	orva_bblock_add_inst (b [4], tc.new_ins (OP_ENDFINALLY));

	mini_build_seq_point_map (tc.cfg);
	OrvaSeqPointInfo *info = (OrvaSeqPointInfo *) tc.cfg->seq_point_info;
	// Eight points were added and the one with native offset -1 is dropped. The other seven keep
	// their order, so index 3 is IL 0x10 and index 6 is IL 0x30.
	ASSERT_EQ (info->len, 7);
	EXPECT_EQ (info->seq_points [0].il_offset, -1);
	EXPECT_EQ (info->seq_points [0].native_offset, 0);
	EXPECT_EQ (info->seq_points [1].il_offset, 0x1);
	EXPECT_EQ (info->seq_points [1].native_offset, 4);
	EXPECT_EQ (info->seq_points [5].il_offset, 0xffffff);
	EXPECT_EQ (info->seq_points [5].native_offset, 34);
	// The entry marker gets no successor, although 0x1 follows it in the same block.
	EXPECT_EQ (successors (info, 0), (std::vector<int>{}));
	EXPECT_EQ (successors (info, 1), (std::vector<int>{ 0x2 }));
	// 0x2 reaches 0x10 both directly and through b1: once
	EXPECT_EQ (successors (info, 2), (std::vector<int>{ 0x10 }));
	EXPECT_EQ (successors (info, 3), (std::vector<int>{ 0x20 }));
	// Only the exit marker follows 0x20, and a marker is not listed as a successor.
	EXPECT_EQ (successors (info, 4), (std::vector<int>{}));
	EXPECT_EQ (successors (info, 5), (std::vector<int>{}));
	// endfinally: every block's last real point but its own, never a marker
	EXPECT_EQ (successors (info, 6), (std::vector<int>{ 0x2, 0x10, 0x20 }));
}

namespace {

// A compile that looks finished, made from a table of blocks and clauses, on which create_jit_info
// can be run without generating code. The pool owns the native buffer and the offset map; the
// header and its clauses are plain heap memory freed by the destructor.
struct JitInfoFixture {
	TestCompile tc;
	OrvaMethodHeader *header;
	std::vector<OrvaBasicBlock *> blocks;

	// IL blocks at the given offsets with native offsets and lengths.
	JitInfoFixture (std::vector<std::array<int, 3>> layout, int il_size, std::vector<OrvaExceptionClause> clauses)
	{
		OrvaCompile *cfg = tc.cfg;
		cfg->method = test_method ("WithClauses");
		cfg->registered_method = cfg->method;
		header = (OrvaMethodHeader *) calloc (1, sizeof (OrvaMethodHeader));
		header->code_size = (guint32) il_size;
		header->num_clauses = (guint32) clauses.size ();
		// One spare entry keeps the allocation non-empty when there are no clauses.
		header->clauses = (OrvaExceptionClause *) calloc (clauses.size () + 1, sizeof (OrvaExceptionClause));
		for (size_t i = 0; i < clauses.size (); ++i)
			header->clauses [i] = clauses [i];
		cfg->header = header;
		// One slot more than the IL size, so that the offset just past the last IL byte can be
		// indexed and reads as null.
		cfg->cil_offset_to_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, sizeof (gpointer) * (il_size + 1));
		cfg->cil_offset_to_bb_len = il_size;
		OrvaBasicBlock *prev = nullptr;
		// Each row is IL offset, native offset and native length. A native length of 0 marks a
		// block whose code was removed. Rows have to be in layout order, because they are chained
		// through next_bb as they come.
		for (auto &l : layout) {
			OrvaBasicBlock *bb = tc.new_block ();
			bb->real_offset = (guint32) l [0];
			bb->native_offset = l [1];
			bb->native_length = l [2];
			cfg->cil_offset_to_bb [l [0]] = bb;
			if (prev)
				prev->next_bb = bb;
			else
				cfg->bb_entry = bb;
			prev = bb;
			blocks.push_back (bb);
		}
		cfg->native_code = (guint8 *) orva_mempool_alloc0 (cfg->mempool, 256);
		// The code ends at 200 and the epilog begins at 190. A handler that runs to the end of the
		// IL has no following block, so its end is expected at 190.
		cfg->code_len = cfg->code_size = 200;
		cfg->epilog_begin = 190;
		// The keys are region numbers stored as pointers, so they are hashed and compared by
		// value.
		cfg->spvars = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
	}
	~JitInfoFixture ()
	{
		// The body runs before tc is destroyed. Clearing the pointer first keeps tc from reaching
		// the header freed here.
		tc.cfg->header = nullptr;
		free (header->clauses);
		free (header);
	}
	int off (gpointer p) { return (int) ((guint8 *) p - tc.cfg->native_code); }
};

} // namespace

TEST (JitInfoRecord, ClausesAndUnwindIndex)
{
	// try [0, 10) catch [10, 20); try [20, 30) finally [30, 40) which ends the IL
	OrvaClass *catch_class = test_class ("System", "Exception");
	// The numbers are try offset, try length, handler offset and handler length, so 0, 10, 10, 10
	// is the try [0, 10) with its catch at [10, 20).
	OrvaExceptionClause c0 = { ORVA_EXCEPTION_CLAUSE_NONE, 0, 10, 10, 10, { 0 } };
	c0.data.catch_class = catch_class;
	OrvaExceptionClause c1 = { ORVA_EXCEPTION_CLAUSE_FINALLY, 20, 10, 30, 10, { 0 } };
	JitInfoFixture f ({ { { 0, 8, 10 } }, { { 5, 0, 0 } }, { { 10, 18, 12 } }, { { 20, 30, 20 } }, { { 30, 50, 30 } } }, 40, { c0, c1 });
	// The flag moves the start of the try back by 4 bytes, so the block at native 8 gives a try
	// start of 4 below.
	f.blocks [0]->flags |= BB_TRY_EXTENDS_BACK;
	// The region names clause 1. It is also the key under which the finally's stack slot is found,
	// and the slot's offset -24 comes out as exvar_offset.
	f.blocks [4]->region = ORVA_REGION_MAKE (1, ORVA_REGION_FINALLY, 2);
	OrvaInst *spvar = f.tc.new_ins (OP_REGOFFSET);
	spvar->inst_offset = -24;
	orvaeg_g_hash_table_insert (f.tc.cfg->spvars, GINT_TO_POINTER (f.blocks [4]->region), spvar);
	f.tc.cfg->unwind_ops = nullptr;
	// With no unwind operations to intern, used_regs carries this mask itself instead of an unwind
	// index.
	f.tc.cfg->used_int_regs = 0x48;

	OrvaJitInfo *ji = create_jit_info (f.tc.cfg, f.tc.cfg->method);
	ASSERT_EQ (ji->num_clauses, 2u);
	EXPECT_EQ (ji->used_regs, 0x48u); // no unwind ops: the used registers
	OrvaJitExceptionInfo *e0 = &ji->clauses [0];
	EXPECT_EQ (e0->flags, 0u);
	EXPECT_EQ (f.off (e0->try_start), 8 - 4);
	// The try ends at IL 10, whose block starts at native 18. The empty block at IL 5 has no
	// effect on that.
	EXPECT_EQ (f.off (e0->try_end), 18);
	EXPECT_EQ (f.off (e0->handler_start), 18);
	EXPECT_EQ (e0->data.catch_class, catch_class);
	OrvaJitExceptionInfo *e1 = &ji->clauses [1];
	EXPECT_EQ (e1->flags, 2u);
	EXPECT_EQ (e1->exvar_offset, -24);
	EXPECT_EQ (f.off (e1->try_start), 30);
	EXPECT_EQ (f.off (e1->try_end), 50);
	EXPECT_EQ (f.off (e1->handler_start), 50);
	EXPECT_EQ (f.off (e1->data.handler_end), 190); // the handler reaches the end of the IL
}

TEST (JitInfoRecord, TryEndsAtTheLastBlockWithCodeAndHolesShortenIt)
{
	// try [0, 20) catch [20, 30); the block at 20's start... the try's last block (10) was removed
	OrvaExceptionClause c0 = { ORVA_EXCEPTION_CLAUSE_NONE, 0, 20, 24, 6, { 0 } };
	JitInfoFixture f ({ { { 0, 8, 10 } }, { { 10, 0, 0 } }, { { 20, 18, 4 } }, { { 24, 22, 8 } } }, 30, { c0 });
	OrvaJitInfo *ji = create_jit_info (f.tc.cfg, f.tc.cfg->method);
	// the block at the try's end (IL 20) has code: the try ends there
	EXPECT_EQ (f.off (ji->clauses [0].try_end), 18);

	OrvaExceptionClause c1 = { ORVA_EXCEPTION_CLAUSE_NONE, 0, 10, 24, 6, { 0 } };
	// Here the try ends at IL 10, whose block has length 0, and no block starts at IL 20. The
	// search goes back to the block at IL 0, which begins at native 8.
	JitInfoFixture g ({ { { 0, 8, 10 } }, { { 10, 0, 0 } }, { { 24, 22, 8 } } }, 30, { c1 });
	OrvaJitInfo *ji2 = create_jit_info (g.tc.cfg, g.tc.cfg->method);
	// the block at IL 10 was removed: the nearest earlier block with code
	EXPECT_EQ (g.off (ji2->clauses [0].try_end), 8);

	// calls to a finally inside the try: one in its middle (a hole), one at its very end
	// (the try is shortened instead)
	OrvaExceptionClause c2 = { ORVA_EXCEPTION_CLAUSE_NONE, 0, 10, 10, 10, { 0 } };
	OrvaExceptionClause fin = { ORVA_EXCEPTION_CLAUSE_FINALLY, 0, 10, 20, 5, { 0 } };
	// The try [0, 10) covers native 8 to 22: the first block is 8 to 14 and the second 14 to 22.
	// Both clauses guard this same range.
	JitInfoFixture h ({ { { 0, 8, 6 } }, { { 5, 14, 8 } }, { { 10, 22, 6 } }, { { 20, 28, 4 } }, { { 25, 32, 4 } } }, 30, { c2, fin });
	h.blocks [3]->region = ORVA_REGION_MAKE (1, ORVA_REGION_FINALLY, 2);
	OrvaInst *spvar = h.tc.new_ins (OP_REGOFFSET);
	orvaeg_g_hash_table_insert (h.tc.cfg->spvars, GINT_TO_POINTER (h.blocks [3]->region), spvar);
	// A hole runs from the call to the end of its block. The first is 10 to 14, inside the try,
	// and stays a hole of length 4. The second is 18 to 22 and touches the try's end, so the try
	// ends at 18 instead.
	orva_cfg_add_try_hole (h.tc.cfg, &h.header->clauses [0], h.tc.cfg->native_code + 10, h.blocks [0]);
	orva_cfg_add_try_hole (h.tc.cfg, &h.header->clauses [0], h.tc.cfg->native_code + 18, h.blocks [1]);
	OrvaJitInfo *ji3 = create_jit_info (h.tc.cfg, h.tc.cfg->method);
	EXPECT_EQ (h.off (ji3->clauses [0].try_end), 18);
	OrvaTryBlockHoleTableJitInfo *holes = orva_jit_info_get_try_block_hole_table_info (ji3);
	ASSERT_NE (holes, nullptr);
	// Only the first hole is left, since the second was absorbed by the shorter try.
	ASSERT_EQ (holes->num_holes, 1);
	EXPECT_EQ (holes->holes [0].clause, 0);
	EXPECT_EQ (holes->holes [0].offset, 10u);
	EXPECT_EQ (holes->holes [0].length, 4);
}

TEST (CompileDriver, MethodsWithoutCompilableIl)
{
	OrvaMethod *rt = il_method ("Runtime", { 0x2a });
	rt->iflags |= 3; // code type: runtime, on a class that is no delegate
	OrvaObject *ex = nullptr;
	EXPECT_EQ (orva_jit_compile_method_with_opt (rt, ORVA_OPT_PEEPHOLE, &ex), nullptr);
	ASSERT_TRUE (exceptions ().count (ex));
	EXPECT_EQ (exceptions () [ex].name, "InvalidProgramException");
	// Finding the text at position 0 with rfind is a prefix test; the method name that follows is
	// left open.
	EXPECT_EQ (exceptions () [ex].msg.rfind ("Unrecognizable runtime implemented method '", 0), 0u) << exceptions () [ex].msg;

	OrvaMethod *m = il_method ("AotOnly", { 0x2a });
	// A process-wide switch. It is cleared straight after the call and before the assertions,
	// because a failed ASSERT returns from the test and would leave it on for the others.
	orva_aot_only = 1;
	// Cleared so that the exception of the first call cannot be taken for one from this call.
	ex = nullptr;
	EXPECT_EQ (orva_jit_compile_method_with_opt (m, ORVA_OPT_PEEPHOLE, &ex), nullptr);
	orva_aot_only = 0;
	ASSERT_TRUE (exceptions ().count (ex));
	EXPECT_EQ (exceptions () [ex].name, "ExecutionEngineException");
	EXPECT_NE (exceptions () [ex].msg.find ("AotOnly"), std::string::npos) << exceptions () [ex].msg;
	EXPECT_NE (exceptions () [ex].msg.find ("while running with --aot-only"), std::string::npos);
}
