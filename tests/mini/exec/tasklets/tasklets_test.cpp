// Continuations natively: the back end's restore stub run on a hand-made continuation, and the
// store and restore internal calls on records marked by hand. The current domain, the
// exceptions and the collector's fixed blocks are doubles (below, in front of the runtime's).
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "mini/exec/tasklets.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/domain.h"

namespace {

OrvaDomain *const kDomain = (OrvaDomain *) 0x5000;
struct RaisedArgument {
	std::string arg, msg;
} raised;
OrvaException *const kArgumentException = (OrvaException *) 0x7000;
std::set<void *> live_blocks;
int roots;

} // namespace

extern "C" OrvaDomain *
orva_domain_get (void)
{
	return kDomain;
}

extern "C" OrvaException *
orva_get_exception_argument (const char *arg, const char *msg)
{
	raised = { arg, msg };
	return kArgumentException;
}

extern "C" void *
orva_gc_alloc_fixed (size_t size, void *)
{
	void *p = calloc (1, size ? size : 1);
	live_blocks.insert (p);
	return p;
}

extern "C" void
orva_gc_free_fixed (void *p)
{
	live_blocks.erase (p);
	free (p);
}

extern "C" gboolean
orva_gc_register_root (char *, size_t, void *)
{
	roots++;
	return TRUE;
}

extern "C" void *
orva_gc_invoke_with_gc_lock (void *(*func) (void *), void *data)
{
	return func (data);
}

namespace {

// What the landing code saw when the stub jumped to it; the LMF's EBP points here, so the
// landing code finds the record through EBP, then returns from tk_run_restore.
struct Landing {
	guint32 eax, ebx, esi, edi, esp;
	guint32 saved_esp;
};

} // namespace

extern "C" void tk_landing (void);
// tk_run_restore (stub, cont, state, landing): calls the stub; returns once the landing code ran.
extern "C" void tk_run_restore (OrvaTaskletsRestore stub, OrvaContinuation *cont, int state, Landing *landing);

asm(".text\n"
    ".globl tk_run_restore\n"
    "tk_run_restore:\n"
    "  push %ebp\n"
    "  push %ebx\n"
    "  push %esi\n"
    "  push %edi\n"
    "  mov 32(%esp), %eax\n"
    "  mov %esp, 20(%eax)\n"
    "  mov 20(%esp), %eax\n"
    "  mov 24(%esp), %ecx\n"
    "  mov 28(%esp), %edx\n"
    "  push $0\n"
    "  push %edx\n"
    "  push %ecx\n"
    "  call *%eax\n"
    "  ud2\n"
    ".globl tk_landing\n"
    "tk_landing:\n"
    "  mov %eax, 0(%ebp)\n"
    "  mov %ebx, 4(%ebp)\n"
    "  mov %esi, 8(%ebp)\n"
    "  mov %edi, 12(%ebp)\n"
    "  mov %esp, 16(%ebp)\n"
    "  mov 20(%ebp), %esp\n"
    "  pop %edi\n"
    "  pop %esi\n"
    "  pop %ebx\n"
    "  pop %ebp\n"
    "  ret\n");

namespace {

// Where the slice goes back to: a static area, the stub's resume stack pointer lies inside it.
guint32 area [4096];

TEST (TaskletsStub, RestoreCopiesTheSliceReloadsRegistersAndResumesWithTheState)
{
	OrvaTaskletsRestore stub = orva_tasklets_arch_restore ();
	ASSERT_NE (stub, nullptr);
	EXPECT_EQ (orva_tasklets_arch_restore (), stub); // made once

	for (guint32 &w : area)
		w = 0xdeadbeef;
	guint32 slice [8];
	for (int i = 0; i < 8; i++)
		slice [i] = 0x100 + (guint32) i;
	Landing landing{};
	OrvaLMF lmf{};
	lmf.ebx = 0x11111111;
	lmf.esi = 0x22222222;
	lmf.edi = 0x33333333;
	lmf.ebp = (guint32) (gsize) &landing;
	OrvaContinuation cont{};
	cont.lmf = &lmf;
	cont.return_ip = (gpointer) tk_landing;
	cont.return_sp = &area [2048];
	cont.saved_stack = slice;
	cont.stack_used_size = sizeof (slice);
	cont.stack_alloc_size = sizeof (slice);

	tk_run_restore (stub, &cont, 0x1234, &landing);

	EXPECT_EQ (landing.eax, 0x1234u);
	EXPECT_EQ (landing.ebx, 0x11111111u);
	EXPECT_EQ (landing.esi, 0x22222222u);
	EXPECT_EQ (landing.edi, 0x33333333u);
	// The stack pointer the store call's caller had after the call returned.
	EXPECT_EQ (landing.esp, (guint32) (gsize) &area [2048 + 2]);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ (area [2048 + i], 0x100u + (guint32) i) << i;
	EXPECT_EQ (area [2047], 0xdeadbeefu);
	EXPECT_EQ (area [2056], 0xdeadbeefu);
}

class ContinuationTest : public ::testing::Test {
protected:
	OrvaContinuation *cont = nullptr;
	void SetUp () override
	{
		raised = {};
		cont = continuation_alloc ();
		cont->domain = kDomain;
		cont->thread_id = orva_native_thread_id_get ();
	}
	void TearDown () override { continuation_free (cont); }
};

// Stores from this many nested frames, each its own call: the deeper, the longer the slice.
__attribute__ ((noinline)) gint32
store_at_depth (OrvaContinuation *cont, int depth, gint32 state,
        OrvaException **e)
{
	volatile char pad [32];
	pad [0] = 0;
	if (depth > 0)
		return store_at_depth (cont, depth - 1, state, e) + pad [0];
	return continuation_store (cont, state, e);
}

TEST_F (ContinuationTest, StoreSavesTheSliceUpToTheMarkedFrame)
{
	cont->top_sp = __builtin_frame_address (0);
	OrvaException *e = kArgumentException;
	EXPECT_EQ (store_at_depth (cont, 1, 5, &e), 5);
	EXPECT_EQ (e, nullptr);
	ASSERT_NE (cont->return_sp, nullptr);
	gssize n = (guint8 *) cont->top_sp - (guint8 *) cont->return_sp;
	EXPECT_GT (n, 0);
	EXPECT_EQ (cont->stack_used_size, n);
	EXPECT_EQ (cont->stack_alloc_size, (gint32) (n * 1.1));
	EXPECT_TRUE (live_blocks.count (cont->saved_stack));
	EXPECT_GE (roots, 1);
	EXPECT_NE (cont->return_ip, nullptr);
}

TEST_F (ContinuationTest, SmallerSliceReusesTheBlockAndClearsItsTail)
{
	cont->top_sp = __builtin_frame_address (0);
	OrvaException *e;
	store_at_depth (cont, 3, 1, &e);
	void *block = cont->saved_stack;
	gint32 big = cont->stack_used_size, cap = cont->stack_alloc_size;
	memset (block, 0xaa, (size_t) cap);
	store_at_depth (cont, 0, 2, &e);
	gint32 small = cont->stack_used_size;
	ASSERT_LT (small, big);
	EXPECT_EQ (cont->saved_stack, block);
	EXPECT_EQ (cont->stack_alloc_size, cap);
	for (gint32 i = small; i < big; i++)
		ASSERT_EQ (((guint8 *) block) [i], 0) << i;
	// Past the old used size nothing is touched.
	if (big < cap) {
		EXPECT_EQ (((guint8 *) block) [big], 0xaa);
	}

	// A slice larger than the capacity takes a new block of 1.1 times its size.
	store_at_depth (cont, 8, 3, &e);
	gint32 larger = cont->stack_used_size;
	ASSERT_GT (larger, cap);
	EXPECT_NE (cont->saved_stack, block);
	EXPECT_FALSE (live_blocks.count (block));
	EXPECT_EQ (cont->stack_alloc_size, (gint32) (larger * 1.1));
}

// The slice of a store from outside the marked frame would be empty or negative.
TEST_F (ContinuationTest, StoreOutsideTheMarkedFrameCopiesNothing)
{
	guint8 block [16];
	memset (block, 0x5a, sizeof (block));
	cont->saved_stack = nullptr;
	gpointer tops [] = { (guint8 *) __builtin_frame_address (0) - 0x10000, nullptr };
	for (gpointer top : tops) {
		cont->top_sp = top;
		cont->return_sp = (gpointer) 0x1111;
		cont->return_ip = (gpointer) 0x2222;
		cont->lmf = (OrvaLMF *) 0x3333;
		cont->stack_used_size = sizeof (block);
		cont->stack_alloc_size = sizeof (block);
		cont->saved_stack = block;
		raised = {};
		OrvaException *e = nullptr;
		EXPECT_EQ (continuation_store (cont, 7, &e), 0);
		EXPECT_EQ (e, kArgumentException);
		EXPECT_EQ (raised.arg, "cont");
		EXPECT_EQ (raised.msg, "Continuation not initialized");
		EXPECT_EQ (cont->return_sp, (gpointer) 0x1111);
		EXPECT_EQ (cont->return_ip, (gpointer) 0x2222);
		EXPECT_EQ (cont->lmf, (OrvaLMF *) 0x3333);
		EXPECT_EQ (cont->stack_used_size, (gint32) sizeof (block));
		EXPECT_EQ (cont->saved_stack, (gpointer) block);
		for (guint8 b : block)
			ASSERT_EQ (b, 0x5a);
	}
	cont->saved_stack = nullptr;
}

TEST_F (ContinuationTest, MisuseYieldsArgumentExceptions)
{
	struct Case {
		const char *what;
		void (*prepare) (OrvaContinuation *);
		const char *message;
	} cases [] = {
		{ "store unmarked", [] (OrvaContinuation *c) { c->domain = nullptr; }, "Continuation not initialized" },
		{ "other domain", [] (OrvaContinuation *c) { c->domain = (OrvaDomain *) 0x6000; },
		        "Continuation from another thread or domain" },
		{ "other thread",
		        [] (OrvaContinuation *c) {
		                pthread_t t;
		                pthread_create (
		                        &t, NULL, [] (void *) -> void * { return NULL; }, NULL);
		                c->thread_id = t;
		                pthread_join (t, NULL);
		        },
		        "Continuation from another thread or domain" },
	};
	for (auto &c : cases) {
		OrvaContinuation *k = continuation_alloc ();
		k->domain = kDomain;
		k->thread_id = orva_native_thread_id_get ();
		k->top_sp = __builtin_frame_address (0);
		c.prepare (k);
		raised = {};
		OrvaException *e = nullptr;
		EXPECT_EQ (continuation_store (k, 4, &e), 0) << c.what;
		EXPECT_EQ (e, kArgumentException) << c.what;
		EXPECT_EQ (raised.msg, c.message) << c.what;
		EXPECT_EQ (k->return_sp, nullptr) << c.what;
		raised = {};
		k->return_sp = (gpointer) 0x10; // as if stored: the owner check must refuse it
		EXPECT_EQ (continuation_restore (k, 4), kArgumentException) << c.what;
		EXPECT_EQ (raised.msg, c.message) << c.what;
		k->return_sp = nullptr;
		continuation_free (k);
	}
}

TEST_F (ContinuationTest, RestoreOfAMarkedButNeverStoredContinuationIsRefused)
{
	EXPECT_EQ (continuation_restore (cont, 9), kArgumentException);
	EXPECT_EQ (raised.arg, "cont");
	EXPECT_EQ (raised.msg, "Continuation not initialized");
}

} // namespace
