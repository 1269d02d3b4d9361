// Start-up of the JIT: optimisation names, debug words, the embedder's option parser, the
// per-thread JIT state and the thread-local offsets generated code reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <unistd.h>
#include "mini/driver/jit-startup.h"
#include "metadata/loader/assembly.h"
#include "metadata/runtime/domain.h"
#include "metadata/loader/mempool.h"
#include "mini/ir/ir-opcodes.h"
#include "utils/code-manager.h"
#include "utils/orva-proclib.h"
#include "utils/thread-primitives.h"
#include "utils/thread-registry.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "metadata/threads/thread-internals.h"

extern "C" {
// Declared here so that the tests can compare what the accessors return with the thread-local
// variables themselves.
extern __thread OrvaJitTlsData *orva_jit_tls;
extern __thread OrvaLMF *orva_lmf;
extern __thread OrvaLMF **orva_lmf_addr;
}

namespace {

// Returns the optimisation bits this processor rules out. The supported bits, which are the call's
// return value, are not needed here.
guint32
exclusions ()
{
	orva_hwcap_init ();
	guint32 exclude = 0;
	orva_arch_cpu_optimizations (&exclude);
	return exclude;
}

guint32
machine_default ()
{
	orva_hwcap_init ();
	guint32 exclude = 0;
	guint32 cpu = orva_arch_cpu_optimizations (&exclude);
	// Exclusions are applied after the processor's bits and the fixed defaults are joined, so they
	// win over both. Bit 26, for instance, is in the constant, yet it is off where the processor
	// excludes it.
	return ((cpu | 0x163529ffu) & ~exclude) & ~(guint32) ORVA_OPTS_NOT_BUILT;
}

TEST (ParseOptimizations, NamesAndLists)
{
	// A list starts from the default and is applied from left to right. "-peephole,-cfold" clears
	// bits 0 and 3 of the default, while "-all,peephole" first clears everything and so ends as 1.
	const guint32 def = machine_default ();
	const guint32 ex = exclusions ();
	struct {
		const char *text;
		guint32 expected;
	} cases [] = {
		{ "-all", 0 },
		{ "all,-inline", (0xf6fdfdffu & ~ex) & ~(1u << 2) },
		{ "ssapre", def | (1u << 19) }, // found before "ssa"
		{ "ssa", def | (1u << 21) },
		{ "inlinebranch", def | (1u << 2) | (1u << 1) },
		{ "-peephole,-cfold", def & ~1u & ~(1u << 3) },
		{ "-all,peephole", 1u },
		{ "tailc=arg,precomp", def | (1u << 12) | (1u << 17) }, // an argument is skipped to the comma
		{ "alias-analysis", def | (1u << 28) },
	};
	for (const auto &c : cases)
		EXPECT_EQ (c.expected, parse_optimizations (c.text)) << c.text;
}

TEST (ParseOptimizations, DefaultHoldsCpuBitsAndOnlyBuiltPasses)
{
	guint32 def = parse_optimizations (NULL);
	EXPECT_EQ (machine_default (), def);
	EXPECT_EQ (0u, def & ORVA_OPTS_NOT_BUILT);
	// The default must respect the processor's exclusions even for bits in its fixed part.
	EXPECT_EQ (0u, def & exclusions ());
	EXPECT_TRUE (def & 1u); // peephole
	EXPECT_TRUE (def & (1u << 3)); // cfold
	if (!(exclusions () & (1u << 26)))
		EXPECT_TRUE (def & (1u << 26)); // simd, with SSE2
}

TEST (ParseOptimizationsDeathTest, UnknownNameExits)
{
	// The first name is valid, so the message has to name the second one alone. The anchors on
	// both ends rule out further output on stderr.
	EXPECT_EXIT (parse_optimizations ("cfold,nosuch"), testing::ExitedWithCode (1),
	        "^Invalid optimization name `nosuch'\n$");
}

TEST (OptDescr, NamesInBitOrder)
{
	// The bits are given out of order on purpose: the names follow bit positions 0, 3 and 28.
	char *d = opt_descr ((1u << 3) | 1u | (1u << 28));
	EXPECT_STREQ ("peephole,cfold,alias-analysis", d);
	orvaeg_g_free (d);
	d = opt_descr (0);
	EXPECT_STREQ ("", d);
	orvaeg_g_free (d);
}

// The options are one global structure that parsing only adds to in these tests, so flags set by
// an earlier test must be cleared first.
void
reset_debug_options ()
{
	memset (mini_get_debug_options (), 0, sizeof (OrvaDebugOptions));
}

TEST (DebugEnv, Words)
{
	reset_debug_options ();
	unsetenv ("ORVA_DEBUG");
	mini_parse_debug_options ();
	OrvaDebugOptions none = {};
	// Comparing the whole structure catches a flag that no single check would mention.
	EXPECT_EQ (0, memcmp (&none, mini_get_debug_options (), sizeof (none)));

	setenv ("ORVA_DEBUG", "casts,gdb,soft-breakpoints,dont-free-domains", 1);
	mini_parse_debug_options ();
	EXPECT_TRUE (mini_get_debug_options ()->casts);
	EXPECT_TRUE (mini_get_debug_options ()->gdb);
	EXPECT_TRUE (mini_get_debug_options ()->soft_breakpoints);
	// This word shows up in a global of its own, not in the options structure.
	EXPECT_TRUE (orva_dont_free_domains);
	EXPECT_FALSE (mini_get_debug_options ()->handle_sigint);
	unsetenv ("ORVA_DEBUG");
}

TEST (DebugEnvDeathTest, UnknownAndEmptyWordsExit)
{
	setenv ("ORVA_DEBUG", "handle-sigint,foo", 1);
	EXPECT_EXIT (mini_parse_debug_options (), testing::ExitedWithCode (1),
	        "^Invalid option for the ORVA_DEBUG env variable: foo\nAvailable options: 'handle-sigint', "
	        "'keep-delegates', .*'debug-domain-unload'\n$");
	// The trailing comma leaves an empty last word, which is refused like an unknown one; the
	// message then has nothing after the colon.
	setenv ("ORVA_DEBUG", "casts,", 1);
	EXPECT_EXIT (mini_parse_debug_options (), testing::ExitedWithCode (1), "env variable: \n");
	unsetenv ("ORVA_DEBUG");
}

TEST (JitParseOptions, StopsAtFirstNonOption)
{
	reset_debug_options ();
	orva_set_verbose_level (0);
	// The array begins with an option, not a program name. "--bogus" sits behind the first
	// non-option, so if parsing went on past "program.exe" it would be refused and the process
	// would exit.
	char a0 [] = "--breakonex", a1 [] = "-v", a2 [] = "program.exe", a3 [] = "--bogus";
	char *argv [] = { a0, a1, a2, a3 };
	orva_jit_parse_options (4, argv);
	EXPECT_TRUE (mini_get_debug_options ()->breakonex);
	// One -v raises the level by one from the 0 set above.
	EXPECT_EQ (1, mini_verbose);
	orva_set_verbose_level (0);
}

TEST (JitParseOptions, LlvmWarnsAndGoesOn)
{
	reset_debug_options ();
	char a0 [] = "--llvm", a1 [] = "--soft-breakpoints";
	char *argv [] = { a0, a1 };
	testing::internal::CaptureStderr ();
	orva_jit_parse_options (2, argv);
	EXPECT_EQ ("Orva Warning: --llvm not enabled in this runtime.\n", testing::internal::GetCapturedStderr ());
	EXPECT_TRUE (mini_get_debug_options ()->soft_breakpoints);
	// The pair also turns on explicit null checks, which neither option names.
	EXPECT_TRUE (mini_get_debug_options ()->explicit_null_checks);
}

TEST (JitParseOptionsDeathTest, Refusals)
{
	char b [] = "--break", u [] = "--nope";
	// The option needs a method name in the next argument, and a count of 1 leaves none.
	char *argv1 [] = { b };
	EXPECT_EXIT (orva_jit_parse_options (1, argv1), testing::ExitedWithCode (1),
	        "^Missing method name in --break command line option\n$");
	char *argv2 [] = { u };
	EXPECT_EXIT (orva_jit_parse_options (1, argv2), testing::ExitedWithCode (1),
	        "^Unsupported command line option: '--nope'\n$");
}

TEST (BuildInfo, VersionAndRevision)
{
	orva_build_date = NULL;
	char *s = orva_get_runtime_build_info ();
	EXPECT_THAT (std::string (s), testing::MatchesRegex ("[^ ()]+ \\([^ ()]+\\)"));
	std::string without (s);
	orvaeg_g_free (s);
	orva_build_date = "today";
	s = orva_get_runtime_build_info ();
	// The date goes inside the parentheses: the closing one is cut off and put back after it, so
	// "1.0 (abc)" would become "1.0 (abc today)".
	EXPECT_EQ (without.substr (0, without.size () - 1) + " today)", std::string (s));
	orvaeg_g_free (s);
	orva_build_date = NULL;
}

// The real start-up over the core library of the build tree (CTest runs each case in a
// process of its own, so each starts the runtime once).
class Startup : public testing::Test {
protected:
	static void SetUpTestSuite ()
	{
		const char *b = getenv ("ORVA_TEST_BINARY_DIR");
		std::string lib = std::string (b ? b : ".") + "/lib";
		// Checked before the start so that a missing core library gives a readable failure here
		// and not somewhere inside mini_init.
		ASSERT_EQ (0, access ((lib + "/orva/2.0/mscorlib.dll").c_str (), R_OK)) << "core library not built";
		// Has to come before mini_init, which loads the core library from below this directory.
		orva_assembly_setrootdir (lib.c_str ());
		// The runtime starts once per process, so a root domain that already exists is reused.
		root = orva_get_root_domain () ? orva_get_root_domain () : mini_init ("startup-test", "v2.0.50727");
	}
	static OrvaDomain *root;
};
OrvaDomain *Startup::root;

// Reads gs:[offset] through generated code: mov eax, gs:[offset]; ret.
gpointer
read_through_stub (gint32 offset)
{
	// The bytes are going to be executed, so they come from the code manager and not from an
	// ordinary array. The stub fills 7 of the 16 bytes.
	guint8 *code = (guint8 *) orva_code_manager_reserve (global_codeman, 16);
	code [0] = 0x65; // gs:
	code [1] = 0xa1; // mov eax, moffs32
	// The instruction takes its offset as four little-endian bytes, which is how an x86 integer
	// lies in memory; they fill bytes 2 to 5 and put ret at 6.
	memcpy (code + 2, &offset, 4);
	code [6] = 0xc3;
	return ((gpointer (*) (void)) code) ();
}

// Checks on the calling thread that the accessors and an inline gs read agree. Offsets are shared
// between threads but the gs base is not, so running this on a second thread tests something new.
void
expect_slots_readable_inline ()
{
	for (int key : { TLS_KEY_JIT_TLS, TLS_KEY_LMF, TLS_KEY_LMF_ADDR })
		ASSERT_TRUE (mini_tls_key_supported (key)) << key;
	EXPECT_EQ ((gpointer) orva_get_jit_tls (), read_through_stub (orva_tls_key_get_offset (TLS_KEY_JIT_TLS)));
	EXPECT_EQ ((gpointer) orva_get_lmf (), read_through_stub (orva_tls_key_get_offset (TLS_KEY_LMF)));
	EXPECT_EQ ((gpointer) orva_get_lmf_addr (), read_through_stub (orva_tls_key_get_offset (TLS_KEY_LMF_ADDR)));
	ASSERT_TRUE (mini_tls_key_supported (TLS_KEY_DOMAIN));
	EXPECT_EQ ((gpointer) orva_domain_get (), read_through_stub (orva_tls_key_get_offset (TLS_KEY_DOMAIN)));
}

TEST_F (Startup, CallingThreadHasItsJitState)
{
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	ASSERT_NE (nullptr, jit_tls);
	EXPECT_EQ (jit_tls, orva_jit_tls);
	// The same state must be reachable three ways: through the accessor, the thread-local variable
	// and the thread record's slot.
	EXPECT_EQ ((gpointer) jit_tls, orva_thread_info_tls_get (orva_thread_info_current (), TLS_KEY_JIT_TLS));
	EXPECT_EQ (&orva_lmf, orva_get_lmf_addr ());
	EXPECT_EQ ((gpointer) &orva_lmf, orva_thread_info_tls_get (orva_thread_info_current (), TLS_KEY_LMF_ADDR));
	ASSERT_NE (nullptr, jit_tls->first_lmf);
	EXPECT_EQ (jit_tls->first_lmf, orva_get_lmf ());
	// The first LMF carries -1 where a method pointer would be, so it can be told from one pushed
	// for a real method.
	EXPECT_EQ ((gpointer) (intptr_t) -1, jit_tls->first_lmf->method);
	// The runtime start made the root domain current and recorded the managed thread's key.
	EXPECT_EQ (root, orva_domain_get ());
	EXPECT_EQ (root, orva_get_root_domain ());
	EXPECT_TRUE (mini_tls_key_supported (TLS_KEY_THREAD));
}

TEST_F (Startup, GeneratedCodeReadsTheSameSlots)
{
	expect_slots_readable_inline ();
	// A pushed LMF is seen through the slot as well.
	OrvaLMF lmf = {};
	OrvaLMF *saved = orva_get_lmf ();
	orva_set_lmf (&lmf);
	EXPECT_EQ ((gpointer) &lmf, read_through_stub (orva_tls_key_get_offset (TLS_KEY_LMF)));
	// The pushed LMF is a local of this test; leaving it in the slot would leave a pointer into a
	// dead stack frame.
	orva_set_lmf (saved);
}

TEST_F (Startup, SecondThreadGetsItsOwnState)
{
	OrvaJitTlsData *main_state = orva_get_jit_tls ();
	OrvaJitTlsData *other = nullptr;
	OrvaJitTlsData *again = nullptr;
	std::thread t ([&] {
		// A new thread has no JIT state until it attaches, even though the main thread has one.
		EXPECT_EQ (nullptr, orva_get_jit_tls ());
		orva_thread_attach (NULL);
		other = orva_get_jit_tls ();
		expect_slots_readable_inline ();
		orva_thread_attach (NULL);
		again = orva_get_jit_tls ();
		EXPECT_EQ (&orva_lmf, orva_get_lmf_addr ());
		// Freeing also clears this thread's slot, as the next check shows, and it is done before
		// the thread detaches from the registry.
		mini_free_jit_tls_data (other);
		EXPECT_EQ (nullptr, orva_get_jit_tls ());
		orva_thread_info_detach ();
	});
	t.join ();
	EXPECT_NE (nullptr, other);
	EXPECT_NE (main_state, other);
	EXPECT_EQ (other, again); // attaching twice keeps the first state
	// The other thread's attach and free must not have touched the main thread's slot.
	EXPECT_EQ (main_state, orva_get_jit_tls ());
}

// The IR that reads a slot inline: the recorded offset just in time, the offset from the GOT
// ahead of time; nothing for a slot without an offset.
TEST_F (Startup, IrReadsSlotsInline)
{
	OrvaMemPool *pool = orva_mempool_new ();
	// A compile context with just the fields set below; the zeroed rest leaves compile_aot off, so
	// the loop takes the just-in-time path.
	OrvaCompile *cfg = (OrvaCompile *) orva_mempool_alloc0 (pool, sizeof (OrvaCompile));
	cfg->mempool = pool;
	// Starting at 100 makes a newly allocated destination register easy to recognise in the check
	// on dreg.
	cfg->next_vreg = 100;
	cfg->cbb = (OrvaBasicBlock *) orva_mempool_alloc0 (pool, sizeof (OrvaBasicBlock));

	struct {
		OrvaInst *(*get) (OrvaCompile *);
		int key;
	} keys [] = { { orva_get_jit_tls_intrinsic, TLS_KEY_JIT_TLS },
		{ orva_get_domain_intrinsic, TLS_KEY_DOMAIN },
		{ orva_get_lmf_intrinsic, TLS_KEY_LMF },
		{ orva_get_lmf_addr_intrinsic, TLS_KEY_LMF_ADDR },
		{ orva_get_thread_intrinsic, TLS_KEY_THREAD } };
	for (const auto &k : keys) {
		EXPECT_TRUE (mini_tls_get_supported (cfg, k.key)) << k.key;
		OrvaInst *ins = k.get (cfg);
		ASSERT_NE (nullptr, ins) << k.key;
		EXPECT_EQ (OP_TLS_GET, ins->opcode);
		EXPECT_EQ (orva_tls_key_get_offset (k.key), (gint32) ins->inst_c0);
		EXPECT_GE (ins->dreg, 100);
		EXPECT_EQ (STACK_PTR, ins->type);
	}
	// The just-in-time form is returned without being put in the block; placing it is left to the
	// caller.
	EXPECT_EQ (nullptr, cfg->cbb->code); // nothing appended

	cfg->compile_aot = 1;
	OrvaInst got = {};
	got.dreg = 7;
	cfg->got_var = &got;
	EXPECT_TRUE (mini_tls_get_supported (cfg, TLS_KEY_THREAD));
	OrvaInst *ins = orva_get_lmf_addr_intrinsic (cfg);
	ASSERT_NE (nullptr, ins);
	EXPECT_EQ (OP_TLS_GET_REG, ins->opcode);
	// Ahead of time the offset is not a constant, so a load from the GOT is appended to the block
	// first, and the read takes its offset from that load's destination register.
	OrvaInst *offset = cfg->cbb->last_ins;
	ASSERT_NE (nullptr, offset);
	EXPECT_EQ (OP_GOT_ENTRY, offset->opcode);
	EXPECT_EQ (offset->dreg, ins->sreg1);
	// The GOT entry is described by a patch: inst_c1 holds its kind and inst_p0 the slot key whose
	// offset is to be filled in.
	OrvaInst *patch = (OrvaInst *) offset->inst_p1;
	EXPECT_EQ (ORVA_PATCH_INFO_TLS_OFFSET, patch->inst_c1);
	EXPECT_EQ ((gpointer) (intptr_t) TLS_KEY_LMF_ADDR, patch->inst_p0);
	// The context and its block came from this pool, so they go with it.
	orva_mempool_destroy (pool);
}

TEST_F (Startup, VtableTrampolineTableGrowsToCoverTheSlot)
{
	// The table index is the slot plus 19, as negative slots are allowed. Slot 181 gives index
	// 200, which needs a size of 256; slot 300 below gives 319 and needs 512.
	mini_get_vtable_trampoline (200 - 19);
	EXPECT_EQ (256, vtable_trampolines_size);
	gpointer *first = vtable_trampolines;
	mini_get_imt_trampoline (0); // slot -19, table index 0: no growth
	EXPECT_EQ (first, vtable_trampolines);
	mini_get_vtable_trampoline (300);
	EXPECT_EQ (512, vtable_trampolines_size);
	// Slot -20 would give index -1, one below the start of the table.
	EXPECT_DEATH (mini_get_vtable_trampoline (-20), "slot_index >= -VTABLE_IMT_SLOTS");
}

// ORVA_DEBUG read by the start itself: gdb starts native-debugger output and keeps domains.
class StartupWithGdb : public testing::Test {
protected:
	static void SetUpTestSuite ()
	{
		const char *b = getenv ("ORVA_TEST_BINARY_DIR");
		std::string lib = std::string (b ? b : ".") + "/lib";
		orva_assembly_setrootdir (lib.c_str ());
		// The start itself reads the variable, so it must be set before mini_init; it is removed
		// afterwards so that later parsing does not see it.
		setenv ("ORVA_DEBUG", "casts,gdb", 1);
		if (!orva_get_root_domain ()) // one start per process (CTest runs each case alone)
			mini_init ("startup-test", "v2.0.50727");
		unsetenv ("ORVA_DEBUG");
	}
};

TEST_F (StartupWithGdb, CastsAndGdbKeepDomains)
{
	// If the runtime was already up, mini_init was not called with the variable set, and the
	// checks below would say nothing about it.
	if (!orva_using_xdebug)
		GTEST_SKIP () << "the runtime was started earlier in this process";
	EXPECT_TRUE (mini_get_debug_options ()->casts);
	EXPECT_TRUE (mini_get_debug_options ()->gdb);
	EXPECT_TRUE (orva_dont_free_domains);
}

TEST_F (Startup, CleanupPrintsStatistics)
{
	orva_jit_stats.enabled = TRUE;
	testing::internal::CaptureStdout ();
	// This shuts the runtime down, after which root and the JIT state are no longer usable by
	// another test in the same process.
	mini_cleanup (root);
	std::string out = testing::internal::GetCapturedStdout ();
	EXPECT_EQ (0u, out.find ("Orva Jit statistics\n")) << out;
	// Clean-up finalizes the root domain first, which can compile the finalizers of objects still
	// alive (the main thread's record): the figures are whatever that compiled.
	EXPECT_NE (std::string::npos, out.find ("\nMax code size ratio:    ")) << out;
	EXPECT_NE (std::string::npos, out.find ("\nBiggest method:         "));
	EXPECT_NE (std::string::npos, out.find ("Generics virtual invokes: 0\n"));
	EXPECT_EQ (nullptr, orva_get_jit_tls ());
	// Clean-up also releases the shared code manager and clears its global, besides freeing the
	// calling thread's JIT state.
	EXPECT_EQ (nullptr, global_codeman);
}

} // namespace
