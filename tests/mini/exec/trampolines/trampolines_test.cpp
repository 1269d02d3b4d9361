// Trampolines executed for real: specific trampolines enter generic ones, which link an LMF,
// call the kind's handler and either enter the code it returns or return its result.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <sys/mman.h>

#include <string>

#include "tramp_support.h"
#include "mini/x86/x86-codegen.h"

namespace {

// Runs emitted x86 trampolines and checks both the bytes and the effects: arguments, registers,
// patched slots and call sites. A typical test makes a trampoline for a hand-made method or
// vtable, calls it as generated code would, and reads what the doubles recorded. Recorder vectors
// are shared between tests, so tests that count entries clear them first. Compiling tests must set
// test_compile_result before the call. Raising is replaced by a longjmp into the test, and
// nullifying a call site by a recorder.
guint8 *
rwx_buffer ()
{
	void *p = mmap (NULL, 1 << 20, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	EXPECT_NE (p, MAP_FAILED);
	return (guint8 *) p;
}

TEST (SpecificTrampoline, ShortFormNearItsGenericTrampoline)
{
	guint8 *buf = rwx_buffer ();
	// The argument 100 fits a signed byte and the target is near, so a two-byte push and a
	// two-byte jump suffice.
	guint8 *end = orva_x86_emit_specific_trampoline (buf, (gpointer) 100, buf + 64);
	ASSERT_EQ (end - buf, 4);
	EXPECT_EQ (buf [0], 0x6A);
	EXPECT_EQ (buf [1], 100);
	EXPECT_EQ (buf [2], 0xEB);
	// The displacement counts from the end of the jump: 64 - 4 = 60.
	EXPECT_EQ (buf + 4 + (gint8) buf [3], buf + 64);
}

TEST (SpecificTrampoline, LongFormFarAway)
{
	guint8 *buf = rwx_buffer ();
	guint8 *target = buf + 100000;
	// 1000 does not fit a signed byte and the target is out of reach of a short jump, so both
	// instructions take their 5-byte forms. The displacement is 100000 - 10 = 99990.
	guint8 *end = orva_x86_emit_specific_trampoline (buf, (gpointer) 1000, target);
	ASSERT_EQ (end - buf, 10);
	EXPECT_EQ (buf [0], 0x68);
	EXPECT_EQ (*(gint32 *) (buf + 1), 1000);
	EXPECT_EQ (buf [5], 0xE9);
	EXPECT_EQ (buf + 10 + *(gint32 *) (buf + 6), target);
}

TEST (TrampolineNames, GenericAndRgctxFetch)
{
	char *a = orva_get_generic_trampoline_name (ORVA_TRAMPOLINE_VCALL);
	// The top bit of a slot number selects the method context and is left out of the name:
	// 0x80000003 becomes mrgctx slot 3.
	char *b = orva_get_rgctx_fetch_trampoline_name ((int) 0x80000003u);
	char *c = orva_get_rgctx_fetch_trampoline_name (7);
	EXPECT_STREQ (a, "generic_trampoline_vcall");
	EXPECT_STREQ (b, "rgctx_fetch_trampoline_mrgctx_3");
	EXPECT_STREQ (c, "rgctx_fetch_trampoline_rgctx_7");
	orvaeg_g_free (a);
	orvaeg_g_free (b);
	orvaeg_g_free (c);
}

// What the compile hook saw while the JIT trampoline's handler ran.
struct HandlerView {
	// A copy, because the original lives in the trampoline's stack frame and is unlinked before
	// the test can look at it.
	OrvaLMF lmf;
	OrvaLMF *lmf_ptr;
	bool aligned;
	int calls;
};
HandlerView view;

int
add_target (int a, int b)
{
	// Not symmetric, so swapped arguments show: 3 and 4 give 34, the other way round 43.
	return a * 10 + b;
}

gpointer
compile_to_add (OrvaMethod *)
{
	view.calls++;
	view.lmf_ptr = orva_get_lmf ();
	view.lmf = *view.lmf_ptr;
	// Above the frame pointer lie the saved EBP and the return address, 8 bytes together, so
	// adding 8 gives ESP as it was just before the call. The i386 System V convention wants that
	// on a 16-byte boundary.
	view.aligned = (((gsize) __builtin_frame_address (0) + 8) % 16) == 0;
	return (gpointer) add_target;
}

TEST (JitTrampoline, EntersTheCompiledCodeWithTheCallersArguments)
{
	tramp_test_runtime ();
	OrvaMethod *m = tramp_test_method ("Add");
	test_compile_result = compile_to_add;
	view = HandlerView ();
	OrvaLMF *before = orva_get_lmf ();
	gint32 calls_before = orva_trampoline_calls;

	gpointer tramp = orva_create_jit_trampoline_in_domain (tramp_test_domain (), m);
	int r = ((int (*) (int, int)) tramp) (3, 4);

	EXPECT_EQ (r, 34);
	EXPECT_EQ (view.calls, 1);
	EXPECT_EQ (orva_trampoline_calls, calls_before + 1);
	// The trampoline's LMF was the innermost while the handler ran, and is gone afterwards.
	EXPECT_NE (view.lmf_ptr, before);
	EXPECT_EQ (view.lmf.method, (gpointer) m);
	// The link to the previous LMF carries a set low bit as the mark of a trampoline's LMF; the
	// stack walk uses it to tell where ESP is kept.
	EXPECT_EQ (view.lmf.previous_lmf, (guint32) (gsize) before | 1);
	EXPECT_NE (view.lmf.eip, 0u);
	EXPECT_TRUE (view.aligned);
	EXPECT_EQ (orva_get_lmf (), before);
	// Its caller is native test code: no call site to patch.
	EXPECT_TRUE (patched_callsites.empty ());
}

TEST (JitTrampoline, OnePerMethodAndDomain)
{
	tramp_test_runtime ();
	OrvaMethod *m = tramp_test_method ("Once");
	gpointer a = orva_create_jit_trampoline_in_domain (tramp_test_domain (), m);
	gpointer b = orva_create_jit_trampoline_in_domain (tramp_test_domain (), m);
	EXPECT_EQ (a, b);
	EXPECT_NE (a, orva_create_jit_trampoline_in_domain (tramp_test_domain (), tramp_test_method ("Other")));
}

TEST (JumpTrampoline, IsACompiledCodeRangeOfItsMethod)
{
	tramp_test_runtime ();
	OrvaMethod *m = tramp_test_method ("Jumped");
	gpointer tramp = orva_create_jump_trampoline (tramp_test_domain (), m, FALSE);
	// The jump trampoline is looked up like compiled code, so an address inside it resolves to the
	// method it stands for.
	OrvaJitInfo *ji = mini_jit_info_table_find (tramp_test_domain (), (char *) tramp, NULL);
	ASSERT_NE (ji, nullptr);
	EXPECT_EQ (ji->d.method, m);
	EXPECT_EQ (orva_create_jump_trampoline (tramp_test_domain (), m, FALSE), tramp);
}

TEST (ClassInitTrampoline, RunsTheInitialiserAndReturnsToTheCaller)
{
	tramp_test_runtime ();
	OrvaVTable *vt = tramp_test_vtable (tramp_test_class ("Statics", NULL), 0);
	class_init_calls.clear ();
	gpointer tramp = orva_create_class_init_trampoline (vt);
	EXPECT_EQ (orva_create_class_init_trampoline (vt), tramp);
	((void (*) (void)) tramp) ();
	ASSERT_EQ (class_init_calls.size (), 1u);
	EXPECT_EQ (class_init_calls [0], vt);
	EXPECT_EQ (orva_find_class_init_trampoline_by_addr (tramp), vt);
	// The reverse lookup matches the start address exactly; one byte further in finds nothing.
	EXPECT_EQ (orva_find_class_init_trampoline_by_addr ((guint8 *) tramp + 1), nullptr);
}

TEST (GenericClassInitTrampoline, FastPathForAnInitialisedVtable)
{
	tramp_test_runtime ();
	gpointer tramp = orva_create_generic_class_init_trampoline ();
	OrvaVTable *done = tramp_test_vtable (tramp_test_class ("Done", NULL), 0);
	done->flags = ORVA_VTABLE_INITIALIZED;
	OrvaVTable *fresh = tramp_test_vtable (tramp_test_class ("Fresh", NULL), 0);
	class_init_calls.clear ();
	// The vtable comes in EDX.
	for (OrvaVTable *vt : { done, fresh }) {
		int ecx_eax_clobber, edx_out;
		// EDX is listed as an output as well as an input because the trampoline need not preserve
		// it.
		__asm__ volatile("call *%2"
		                 : "=a"(ecx_eax_clobber), "=d"(edx_out)
		                 : "r"(tramp), "d"(vt)
		                 : "ecx", "memory");
	}
	// Two calls were made but one was recorded: the flag on the first vtable kept it from reaching
	// the initialiser.
	ASSERT_EQ (class_init_calls.size (), 1u);
	EXPECT_EQ (class_init_calls [0], fresh);
}

// Class slot 0 reads [rgctx+4]; slot 3 [chunk+4] of the second chunk; slot 5 [chunk+12];
// method slot 0 [mrgctx+12]; method slot 4 [chunk+8] of the chunk at [mrgctx+8].
TEST (RgctxFetchTrampoline, ReadsTheSlotOfEachLevel)
{
	tramp_test_runtime ();
	// Index 0 links to the next chunk and slots start at index 1. With 4 entries here, slots 0 to
	// 2 sit at indices 1 to 3, so slot 3 is chunk1 [1] and slot 5 is chunk1 [3]. chunk1 has 7
	// slots, up to slot 9, and its own link is null, so slot 20 has no chunk.
	gpointer chunk1 [8] = {};
	gpointer rgctx [4] = {};
	rgctx [0] = chunk1;
	rgctx [1] = (gpointer) 0x111;
	chunk1 [1] = (gpointer) 0x333;
	chunk1 [3] = (gpointer) 0x555;
	OrvaVTable *vt = tramp_test_vtable (tramp_test_class ("Shared", NULL), 0);
	vt->runtime_generic_context = rgctx;

	gpointer mchunk [12] = {};
	// The method context has two words ahead of its link at index 2, so slots 0 to 2 are at
	// indices 3 to 5. Slot 3 is then mchunk [1], and slot 4 is mchunk [2].
	gpointer mrgctx [6] = {};
	mrgctx [2] = mchunk;
	mrgctx [3] = (gpointer) 0x1000;
	mchunk [2] = (gpointer) 0x1004;

	struct {
		guint32 slot;
		gpointer ctx;
		gsize expected;
	} cases [] = {
		{ 0, vt, 0x111 },
		{ 3, vt, 0x333 },
		{ 5, vt, 0x555 },
		{ 0x80000000u, mrgctx, 0x1000 },
		{ 0x80000004u, mrgctx, 0x1004 },
		// An empty slot, and a missing chunk, take the slow path (the handler's value).
		{ 1, vt, 0x5001 },
		{ 20, vt, 0x5000 + 20 },
	};
	for (auto &c : cases) {
		OrvaTrampInfo *info = NULL;
		gpointer tramp = orva_arch_create_rgctx_lazy_fetch_trampoline (c.slot, &info, FALSE);
		gpointer v = ((gpointer (*) (gpointer)) tramp) (c.ctx);
		// On the slow path the value comes from the fill double, which returns 0x5000 plus the
		// slot: the empty slot 1 gives 0x5001.
		EXPECT_EQ ((gsize) v, c.expected) << "slot " << std::hex << c.slot;
		orva_tramp_info_free (info);
	}
}

TEST (RgctxFetchTrampoline, ReverseTableMapsBackToTheSlot)
{
	tramp_test_runtime ();
	gpointer t0 = orva_create_rgctx_lazy_fetch_trampoline (0);
	EXPECT_EQ (orva_create_rgctx_lazy_fetch_trampoline (0), t0);
	EXPECT_EQ (orva_find_rgctx_lazy_fetch_trampoline_by_addr (t0), 0u);
	// Not found is -1 rather than 0, since 0 is itself a valid slot.
	EXPECT_EQ (orva_find_rgctx_lazy_fetch_trampoline_by_addr ((guint8 *) t0 + 1), (guint32) -1);
}

int
virtual_target (OrvaObject *self, int x)
{
	return x + (self ? 1000 : 0);
}

gpointer
compile_to_virtual (OrvaMethod *)
{
	return (gpointer) virtual_target;
}

TEST (VcallTrampoline, FillsTheVtableSlotOfTheReceiversClass)
{
	tramp_test_runtime ();
	OrvaClass *k = tramp_test_class ("Virtual", NULL);
	OrvaMethod *m = tramp_test_method ("Run");
	// The class lists its methods by slot; the handler uses the slot number given to the
	// trampoline, here 1, to find the method to compile.
	OrvaMethod **slots = (OrvaMethod **) calloc (2, sizeof (OrvaMethod *));
	slots [1] = m;
	k->vtable = slots;
	k->vtable_size = 2;
	OrvaObject *obj = tramp_test_object (k);
	obj->vtable->vtable [1] = orva_create_specific_trampoline ((gpointer) 1, ORVA_TRAMPOLINE_VCALL,
	        tramp_test_domain (), NULL);
	test_compile_result = compile_to_virtual;
	// A call through the slot, as generated code makes it.
	typedef int (*Fn) (OrvaObject *, int);
	// The receiver is non-null, so 5 + 1000 = 1005 shows that both arguments reached the target.
	EXPECT_EQ (((Fn) obj->vtable->vtable [1]) (obj, 5), 1005);
	// The slot now holds the compiled code, so later calls through it skip the trampoline.
	EXPECT_EQ (obj->vtable->vtable [1], (gpointer) virtual_target);
}

TEST (UnboxTrampoline, StepsThisOverTheObjectHeader)
{
	tramp_test_runtime ();
	// The target returns the pointer it receives, so the result shows the adjustment directly. The
	// buffer's contents are not read.
	gpointer t = orva_arch_get_unbox_trampoline (
	        NULL, (gpointer) + [] (char *p) { return p; });
	char obj [32];
	EXPECT_EQ (((char *(*) (char *) ) t) (obj), obj + sizeof (OrvaObject));
}

} // namespace

namespace {

jmp_buf raised_exit;
OrvaException *raised;

} // namespace

// Raising lands here: the test reads what would have been thrown.
extern "C" void
orva_raise_exception (OrvaException *ex)
{
	// Stored before the jump, since longjmp does not return. The test must have an active setjmp
	// on raised_exit, or there is no frame to land in.
	raised = ex;
	longjmp (raised_exit, 1);
}

namespace {

TEST (VcallTrampoline, ImtCallOnAClassWithoutTheInterfaceRaisesEntryPointNotFound)
{
	tramp_test_runtime ();
	OrvaClass *itf = tramp_test_class ("IRunner", NULL);
	itf->flags = 0x20; // interface
	OrvaMethod *imt_method = tramp_test_method ("Run");
	imt_method->klass = itf;
	OrvaObject *obj = tramp_test_object (tramp_test_class ("NotARunner", NULL));
	// Stands in for the caller's stack: the handler reads the receiver through the saved ESP.
	OrvaObject *args [1] = { obj };
	gssize regs [8] = {};
	regs [4] = (gssize) args; // ESP: the this argument
	regs [2] = (gssize) imt_method; // EDX: the interface method
	raised = NULL;
	// The direct call returns 0 from setjmp and runs the handler; after the raise setjmp returns
	// 1, so the handler is not entered again. The negative slot -3 marks an interface call.
	if (!setjmp (raised_exit))
		orva_vcall_trampoline (regs, NULL, (gpointer) -3, NULL);
	ASSERT_NE (raised, nullptr);
	// The exception double maps this error to plain Exception, so the message is what identifies
	// it.
	EXPECT_STREQ (tramp_exception_message (&raised->object), "Test.NotARunner doesn't implement interface Test.IRunner");
}

} // namespace

namespace {

std::vector<guint8 *> nullified_sites;

} // namespace

extern "C" void
orva_arch_nullify_class_init_trampoline (guint8 *code, gsize *)
{
	// Only the address is noted; the test code that made the call stays as it is.
	nullified_sites.push_back (code);
}

namespace {

// ECX, EDX, EBX, ESI and EDI survive a returning trampoline; EAX carries the handler's result.
TEST (GenericTrampoline, ReturningKindKeepsTheRegistersAndNullifiesAnInitialisedSite)
{
	tramp_test_runtime ();
	OrvaVTable *vt = tramp_test_vtable (tramp_test_class ("Regs", NULL), 0);
	gpointer tramp = orva_create_class_init_trampoline (vt);
	nullified_sites.clear ();
	guint32 out [6];
	guint32 *outp = out;
	gpointer tr = tramp;
	// The four callee-saved registers are pushed by hand because the test overwrites or reuses
	// them. EBP anchors the frame: after the stack is aligned it is the way back to the old ESP,
	// and it reaches the two saved pointers while every other general register holds a pattern.
	// After the call EAX is pushed first, which frees it to address out; the values land there as
	// EAX, ECX, EDX, EBX, ESI, EDI.
	__asm__ volatile("pushl %%ebx\n\t"
	                 "pushl %%esi\n\t"
	                 "pushl %%edi\n\t"
	                 "pushl %%ebp\n\t"
	                 "movl %%esp, %%ebp\n\t"
	                 "pushl %%eax\n\t" /* -4(%%ebp): out */
	                 "pushl %%edx\n\t" /* -8(%%ebp): the trampoline */
	                 "andl $-16, %%esp\n\t"
	                 "movl $0x11111111, %%ecx\n\t"
	                 "movl $0x22222222, %%edx\n\t"
	                 "movl $0x33333333, %%ebx\n\t"
	                 "movl $0x66666666, %%esi\n\t"
	                 "movl $0x77777777, %%edi\n\t"
	                 "call *-8(%%ebp)\n\t"
	                 "pushl %%eax\n\t"
	                 "movl -4(%%ebp), %%eax\n\t"
	                 "popl 0(%%eax)\n\t"
	                 "movl %%ecx, 4(%%eax)\n\t"
	                 "movl %%edx, 8(%%eax)\n\t"
	                 "movl %%ebx, 12(%%eax)\n\t"
	                 "movl %%esi, 16(%%eax)\n\t"
	                 "movl %%edi, 20(%%eax)\n\t"
	                 "movl %%ebp, %%esp\n\t"
	                 "popl %%ebp\n\t"
	                 "popl %%edi\n\t"
	                 "popl %%esi\n\t"
	                 "popl %%ebx\n\t"
	                 : "+a"(outp), "+d"(tr)
	                 :
	                 : "ecx", "memory");
	EXPECT_EQ (out [0], 0u); // the handler's result
	EXPECT_EQ (out [1], 0x11111111u);
	EXPECT_EQ (out [2], 0x22222222u);
	EXPECT_EQ (out [3], 0x33333333u);
	EXPECT_EQ (out [4], 0x66666666u);
	EXPECT_EQ (out [5], 0x77777777u);
	// The class is initialised now: its call site is made cheap.
	EXPECT_EQ (nullified_sites.size (), 1u);
}

} // namespace

namespace {

TEST (ClassInitTrampoline, AClassLeftUninitialisedKeepsItsCallSite)
{
	tramp_test_runtime ();
	// The initialiser double does not set the initialised flag for a class named "Failing".
	OrvaVTable *vt = tramp_test_vtable (tramp_test_class ("Failing", NULL), 0);
	gpointer tramp = orva_create_class_init_trampoline (vt);
	nullified_sites.clear ();
	class_init_calls.clear ();
	((void (*) (void)) tramp) ();
	((void (*) (void)) tramp) ();
	// Both calls ran the initialiser because the site was left as a real call to the trampoline.
	EXPECT_EQ (class_init_calls.size (), 2u);
	EXPECT_TRUE (nullified_sites.empty ());
}

} // namespace

namespace {

guint8 *callee_code;
gpointer
compile_to_callee (OrvaMethod *)
{
	return callee_code;
}

// A call from compiled code into compiled code of the same domain is retargeted; a call from
// code outside every compiled-code table is left alone.
TEST (MagicTrampoline, PatchesACallSiteOfCompiledCode)
{
	tramp_test_runtime ();
	guint8 *caller_code = (guint8 *) calloc (1, 64);
	// Must be set before the handler runs, since compile_to_callee returns it as the compiled
	// code.
	callee_code = (guint8 *) calloc (1, 64);
	tramp_add_jit_info (tramp_test_method ("Caller"), caller_code, 64, 0);
	tramp_add_jit_info (tramp_test_method ("Callee"), callee_code, 64, 0);
	test_compile_result = compile_to_callee;
	gssize regs [8] = {};
	patched_callsites.clear ();
	// The site is a direct call: only those are retargeted.
	caller_code [15] = 0xE8;

	EXPECT_EQ (orva_magic_trampoline (regs, caller_code + 20, tramp_test_method ("Callee"), NULL), callee_code);
	ASSERT_EQ (patched_callsites.size (), 1u);
	EXPECT_EQ (patched_callsites [0].first, caller_code + 20);
	EXPECT_EQ (patched_callsites [0].second, callee_code);

	// A stack buffer has no compiled-code record, so the count of patched sites stays at 1.
	guint8 native [8];
	orva_magic_trampoline (regs, native + 4, tramp_test_method ("Callee"), NULL);
	EXPECT_EQ (patched_callsites.size (), 1u);
}

} // namespace
