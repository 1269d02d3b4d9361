// Fixtures and doubles of the trampoline, walk and dispatch tests. The doubles stand in for
// services of other parts (the back end's one-frame unwinder and filter caller, class
// initialisation, casts, exception construction) so that hand-made records suffice.
#include "tramp_support.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include "metadata/gc/gc-services.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/method-records.h"
#include "mini/x86/x86-registers.h"
#include "mini/exec/jit-helpers.h"
#include "mini/x86/x86-codegen.h"
#include "mini/exec/shared-generics.h"

// Builds a small runtime out of zeroed, hand-filled records and replaces services the trampolines
// call with versions that record or simplify. tramp_test_domain sets up the root domain and the
// thread's state once, and tramp_test_runtime adds exception dispatch on top. The doubles leave
// their traces in class_init_calls, patched_callsites and exception_messages for the tests to
// read. Fixture records come from calloc and are not freed here, so their addresses stay unique as
// map keys.
extern "C" void orva_domain_set_root (OrvaDomain *domain);

std::vector<OrvaVTable *> class_init_calls;
std::vector<std::pair<guint8 *, guint8 *>> patched_callsites;
gpointer (*test_compile_result) (OrvaMethod *);
static std::map<OrvaObject *, std::string> exception_messages;

static void
test_abort (OrvaObject *)
{
	abort ();
}

// The hook is installed once for the process, so it goes through a pointer that each test can
// change. The pointer starts out null and must be set before a trampoline asks for compiled code.
static gpointer
test_compile_hook (OrvaMethod *m)
{
	return test_compile_result (m);
}

OrvaDomain *
tramp_test_domain ()
{
	static OrvaDomain *root;
	static std::once_flag once;
	// The order matters: the domain exists before it becomes root and current and gets its JIT
	// data, and the generic trampolines exist before the thread's JIT state.
	std::call_once (once, [] {
		orva_gc_base_init ();
		orva_domain_init_tls ();
		root = orva_domain_create ();
		orva_domain_set_root (root);
		orva_domain_set_internal (root);
		mini_create_jit_domain_info (root);
		// The thread's JIT state makes its stack-guard trampolines, which need the generic ones.
		orva_trampolines_init ();
		int top;
		// The walks stop at the end of the stack: anything above this frame counts as on it.
		setup_jit_tls_data ((gpointer) ((gsize) &top + 0x100000), test_abort);
		orva_install_compile_method (test_compile_hook);
		orva_defaults.exception_class = tramp_exception_class ();
	});
	return root;
}

void
tramp_test_runtime ()
{
	static std::once_flag once;
	// The domain comes first because exception dispatch is started on top of it; call_once keeps
	// repeated calls from different tests harmless.
	tramp_test_domain ();
	std::call_once (once, [] { orva_exceptions_init (); });
}

OrvaClass *
tramp_test_class (const char *name, OrvaClass *parent)
{
	OrvaClass *k = (OrvaClass *) calloc (1, sizeof (OrvaClass));
	k->name_space = "Test";
	k->name = name;
	k->parent = parent;
	k->inited = 1;
	return k;
}

OrvaVTable *
tramp_test_vtable (OrvaClass *klass, int slots)
{
	// The slots follow the record in the same block, with one spare, so a class with 0 slots still
	// has room for one pointer.
	OrvaVTable *vt = (OrvaVTable *) calloc (1, sizeof (OrvaVTable) + (slots + 1) * sizeof (gpointer));
	vt->klass = klass;
	vt->domain = tramp_test_domain ();
	return vt;
}

OrvaObject *
tramp_test_object (OrvaClass *klass)
{
	// Objects of one class share a vtable, so a slot filled through one object is seen by the
	// others. Each such vtable has 4 slots.
	static std::map<OrvaClass *, OrvaVTable *> vtables;
	OrvaVTable *&vt = vtables [klass];
	if (!vt)
		vt = tramp_test_vtable (klass, 4);
	// Sized as an exception whatever the class, because orva_exception_from_name_msg casts these
	// objects to OrvaException.
	OrvaObject *o = (OrvaObject *) calloc (1, sizeof (OrvaException));
	o->vtable = vt;
	return o;
}

OrvaClass *
tramp_exception_class ()
{
	static OrvaClass *k = tramp_test_class ("Exception", NULL);
	return k;
}

OrvaClass *
tramp_nre_class ()
{
	static OrvaClass *k = tramp_test_class ("NullReferenceException", tramp_exception_class ());
	return k;
}

OrvaClass *
tramp_argument_class ()
{
	static OrvaClass *k = tramp_test_class ("ArgumentException", tramp_exception_class ());
	return k;
}

const char *
tramp_exception_message (OrvaObject *ex)
{
	auto it = exception_messages.find (ex);
	return it == exception_messages.end () ? "" : it->second.c_str ();
}

OrvaMethod *
tramp_test_method (const char *name)
{
	// Allocated at the size of OrvaMethodWrapper, so code that views the method as a wrapper stays
	// within the block.
	OrvaMethod *m = (OrvaMethod *) calloc (1, sizeof (OrvaMethodWrapper));
	m->name = name;
	m->klass = tramp_test_class ("Owner", NULL);
	return m;
}

OrvaJitInfo *
tramp_add_jit_info (OrvaMethod *method, gpointer start, int size, int num_clauses)
{
	// The clause records trail the header in one allocation; they start zeroed and the caller
	// fills them in.
	OrvaJitInfo *ji =
	        (OrvaJitInfo *) calloc (1, ORVA_SIZEOF_JIT_INFO + num_clauses * sizeof (OrvaJitExceptionInfo));
	ji->d.method = method;
	ji->code_start = start;
	ji->code_size = size;
	ji->num_clauses = num_clauses;
	orva_jit_info_table_add (tramp_test_domain (), ji);
	return ji;
}

/* ---- doubles ---- */

extern "C" void
orva_runtime_class_init (OrvaVTable *vtable)
{
	// The call is recorded before the name check, so a failing class still counts as an attempt.
	class_init_calls.push_back (vtable);
	// "Failing" stands for a class whose initializer did not complete.
	if (strcmp (vtable->klass->name, "Failing") != 0)
		vtable->flags |= ORVA_VTABLE_INITIALIZED;
}

extern "C" void
orva_arch_patch_callsite (guint8 *, guint8 *orig_code, guint8 *addr)
{
	patched_callsites.push_back ({ orig_code, addr });
}

extern "C" void
orva_class_fill_runtime_generic_context (OrvaVTable *, guint32 slot, gpointer *out)
{
	*out = (gpointer) (gsize) (0x5000 + slot);
}

extern "C" OrvaObject *
orva_object_isinst (OrvaObject *obj, OrvaClass *klass)
{
	if (!obj)
		return NULL;
	for (OrvaClass *k = obj->vtable->klass; k; k = k->parent)
		if (k == klass)
			return obj;
	return NULL;
}

extern "C" OrvaException *
orva_exception_from_name_msg (OrvaImage *, const char *, const char *name,
        const char *msg)
{
	// Only the null reference class is told apart; any other name yields plain Exception, so tests
	// recognise those by their message.
	OrvaClass *k = strcmp (name, "NullReferenceException") == 0 ? tramp_nre_class () : tramp_exception_class ();
	OrvaObject *o = tramp_test_object (k);
	exception_messages [o] = msg ? msg : "";
	return (OrvaException *) o;
}

extern "C" OrvaArray *
orva_array_new (OrvaDomain *, OrvaClass *, uintptr_t n)
{
	// Elements get 8 bytes each whatever the class, enough for any primitive or pointer.
	OrvaArray *a = (OrvaArray *) calloc (1, sizeof (OrvaArray) + n * sizeof (guint64));
	a->max_length = n;
	return a;
}

// The filter caller runs the block as a C function of the frame's context.
static gint32
test_call_filter (OrvaContext *ctx, gpointer handler)
{
	return ((gint32 (*) (OrvaContext *)) handler) (ctx);
}

extern "C" gpointer
orva_arch_get_call_filter (OrvaTrampInfo **info)
{
	*info = NULL;
	return (gpointer) test_call_filter;
}

// Frames of hand-made code keep EBP chains: [ebp] the caller's EBP, [ebp+4] the return address.
extern "C" gboolean
orva_arch_find_jit_info (OrvaDomain *domain, OrvaJitTlsData *, OrvaJitInfo *ji,
        OrvaContext *ctx, OrvaContext *new_ctx, OrvaLMF **lmf,
        gsize **, OrvaStackFrameInfo *frame)
{
	memset (frame, 0, sizeof (*frame));
	*new_ctx = *ctx;
	if (ji) {
		frame->type = FRAME_TYPE_MANAGED;
		frame->ji = ji;
		guint32 *fp = (guint32 *) (gsize) ctx->ebp;
		new_ctx->ebp = fp [0];
		// The return address points after the call; stepping back one byte keeps the lookup inside
		// the caller even when the call is its last instruction.
		new_ctx->eip = fp [1] - 1;
		// Popping the saved EBP and the return address takes 8 bytes, so a frame with EBP 0x1000
		// gives the caller ESP 0x1008.
		new_ctx->esp = ctx->ebp + 8;
		return TRUE;
	}
	// Without a compiled-code record the walk can only continue from a linked LMF; with none left
	// it ends here.
	if (!lmf || !*lmf)
		return FALSE;
	OrvaLMF *l = *lmf;
	OrvaJitInfo *lji = orva_jit_info_table_find (domain, (char *) (gsize) l->eip);
	if (!lji)
		return FALSE;
	new_ctx->esi = l->esi;
	new_ctx->edi = l->edi;
	new_ctx->ebx = l->ebx;
	new_ctx->ebp = l->ebp;
	new_ctx->eip = l->eip - 1;
	// The low bit of previous_lmf marks an LMF linked by a trampoline, which stores ESP
	// explicitly. For an unmarked one the stack position is the address of its eip field. The tag
	// bits are masked off below before the link is followed.
	new_ctx->esp = (l->previous_lmf & 1) ? l->esp : (guint32) (gsize) &l->eip;
	frame->type = FRAME_TYPE_MANAGED_TO_NATIVE;
	frame->ji = lji;
	*lmf = (OrvaLMF *) (gsize) (l->previous_lmf & ~3u);
	return TRUE;
}

extern "C" char *
orva_type_get_full_name (OrvaClass *klass)
{
	return orvaeg_g_strdup_printf ("%s.%s", klass->name_space, klass->name);
}
