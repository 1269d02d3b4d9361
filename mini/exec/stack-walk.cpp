/*
 * stack-walk.cpp: turning a machine context into a sequence of frames. One step finds the code
 * of the frame (through the domains the thread may run in) and asks the back end's one-frame
 * unwinder for the caller's registers; a walk repeats it and calls back per frame. Also the
 * thread-state snapshots, the real instantiation of shared generic code and the texts of an
 * exception's recorded frames.
 */
#include "mini/exec/stack-walk.h"

#include <string.h>

#include "mini/exec/trampolines.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/generic-sets.h"
#include "metadata/loader/image-name.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/object.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "mini/exec/jit-helpers.h"
#include "mini/x86/x86-registers.h"
#include "metadata/gc/gc-services.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/vtable.h"
#include "metadata/loader/attributes.h"

// Walks a stack by repeating one step: the IP of a register context is looked up in a per-thread
// cache and then in the domain tables, the back end works out the caller's registers, and these
// become the next context. The thread's LMF chain travels along by address and is popped as the
// walk passes its entries, so domain, JIT data, LMF and context must describe the same thread.
// Public entry points differ mainly in where that starting set comes from. Recorded exception
// frames need no unwinding: they are pairs of an IP and a generic info word, resolved with the
// same lookup and the same generic-code helpers.
#define NUM_SAVE_LOCATIONS 8

/* The calling thread's registry record, NULL for a thread the registry does not know. */
static OrvaThreadInfo *
current_thread_info (void)
{
	// The id is tested first, so orva_thread_info_current is not called for a thread without one.
	return orva_thread_info_get_small_id () >= 0 ? orva_thread_info_current () : NULL;
}

/* The code of the last frames this thread's walks found: a throw walks the same few methods again
 * and again. An address picks one entry; each entry keeps its code range, so a hit reads nothing
 * of the record, and the table generation it was found in, so that a removal or a freed table
 * voids every entry. */
#define LOOKUP_CACHE_SIZE 16

// The range is half-open, [start, end). A NULL ji marks the entry empty, which is also how
// zero-initialised thread storage begins.
typedef struct {
	gsize start, end;
	OrvaJitInfo *ji;
	OrvaDomain *domain;
	gint32 generation;
} LookupCacheEntry;

// Being per thread, the table needs no lock; the one competitor is a signal handler on the same
// thread. The initial-exec model reads it at a fixed offset from the thread pointer, with no
// helper call that might allocate inside a handler.
static __thread LookupCacheEntry lookup_cache [LOOKUP_CACHE_SIZE] __attribute__ ((tls_model ("initial-exec")));

static inline LookupCacheEntry *
lookup_cache_entry (gsize addr)
{
	// The hash takes the address, not the method, so two addresses in one method can fill two
	// entries, and a collision overwrites. For example 0x1234 ^ 0x123 ^ 0x9 is 0x131E, which
	// modulo 16 picks entry 14.
	return &lookup_cache [(addr ^ (addr >> 4) ^ (addr >> 9)) % LOOKUP_CACHE_SIZE];
}

static OrvaJitInfo *
lookup_cache_find (OrvaDomain *domain, gsize addr, gint32 generation)
{
	LookupCacheEntry *e = lookup_cache_entry (addr);
	OrvaJitInfo *ji = e->ji;
	// One unsigned comparison tests both ends. With start 0x1000 and end 0x1040, address 0x103F
	// gives 0x3F and passes, 0x1040 gives 0x40 and misses, and 0xFFF wraps to a huge value and
	// misses too.
	if (!ji || addr - e->start >= e->end - e->start || e->domain != domain || e->generation != generation)
		return NULL;
	/* A signal handler's walk may have refilled the entry while we read it. */
	__atomic_signal_fence (__ATOMIC_SEQ_CST);
	// The fence makes this a second real read of ji. If it differs from the first, the range just
	// checked may belong to another method, so the result is a miss.
	return e->ji == ji ? ji : NULL;
}

static void
lookup_cache_add (OrvaDomain *domain, gsize addr, OrvaJitInfo *ji, gint32 generation)
{
	LookupCacheEntry *e = lookup_cache_entry (addr);
	/* Empty while it is filled, for a walk from a signal handler on this thread. */
	e->ji = NULL;
	// A compiler fence is enough, since the handler runs on the same thread. It keeps the clearing
	// of ji ahead of the field writes; otherwise a handler could match the old ji against a
	// half-written range.
	__atomic_signal_fence (__ATOMIC_SEQ_CST);
	e->start = (gsize) ji->code_start;
	e->end = (gsize) ji->code_start + ji->code_size;
	e->domain = domain;
	e->generation = generation;
	// Publishes ji only after the other fields are in place.
	__atomic_signal_fence (__ATOMIC_SEQ_CST);
	e->ji = ji;
}

// Searches the cache, then the given domain's table, then the root domain's. out_domain receives
// the domain whose table held the code, or NULL when nothing is found, so callers can tell root
// code from their own.
extern "C" OrvaJitInfo *
mini_jit_info_table_find (OrvaDomain *domain, char *addr, OrvaDomain **out_domain)
{
	if (out_domain)
		*out_domain = NULL;
	if (!domain)
		return NULL;
	/* Read before the lookup: a removal that races with it makes the entry stale at once. */
	gint32 generation = __atomic_load_n (&orva_jit_info_generation, __ATOMIC_ACQUIRE);
	OrvaJitInfo *ji = lookup_cache_find (domain, (gsize) addr, generation);
	if (ji) {
		if (out_domain)
			*out_domain = domain;
		return ji;
	}
	ji = orva_jit_info_table_find (domain, addr);
	if (ji) {
		/* Only records of the caller's own domain (a hit in the root domain is not one), and none
		 * made up for an ahead-of-time image. */
		if (!ji->from_aot)
			lookup_cache_add (domain, (gsize) addr, ji, generation);
		if (out_domain)
			*out_domain = domain;
		return ji;
	}
	OrvaDomain *root = orva_get_root_domain ();
	// Skipped when the domain is the root itself, whose table was searched just above. A hit here
	// is not cached, so repeated lookups of root code search both tables every time.
	if (root && domain != root) {
		ji = orva_jit_info_table_find (root, addr);
		if (ji) {
			if (out_domain)
				*out_domain = root;
			return ji;
		}
	}
	/* Threads keep no domain-reference stack yet: nothing more to search. */
	return NULL;
}

static gboolean
is_managed_wrapper_kind (int kind)
{
	// Dynamic methods count as managed code although they carry a wrapper kind; the remaining
	// wrapper kinds do not.
	return kind == ORVA_WRAPPER_NONE || kind == ORVA_WRAPPER_DYNAMIC_METHOD;
}

// Takes one step: reads ctx, writes the caller's registers to new_ctx and describes the frame of
// ctx in frame. FALSE means the back end could not unwind, and the fields filled in after its call
// are then not set. A string left in trace is allocated and belongs to the caller.
extern "C" gboolean
orva_find_jit_info_ext (OrvaDomain *domain, OrvaJitTlsData *jit_tls, OrvaJitInfo *prev_ji, OrvaContext *ctx,
        OrvaContext *new_ctx, char **trace, OrvaLMF **lmf, gsize **save_locations,
        OrvaStackFrameInfo *frame)
{
	gboolean async = orva_thread_info_is_async_context ();
	if (trace)
		*trace = NULL;
	guint8 *ip = (guint8 *) (gsize) ctx->eip;
	OrvaJitInfo *ji;
	OrvaDomain *target_domain = NULL;
	// Recursive calls stay in the previous frame's method, so its record is tried before any
	// table. An IP equal to the start does not qualify and takes the ordinary lookup.
	if (prev_ji && ip > (guint8 *) prev_ji->code_start && ip < (guint8 *) prev_ji->code_start + prev_ji->code_size) {
		ji = prev_ji;
		target_domain = domain;
	} else {
		ji = mini_jit_info_table_find (domain, (char *) ip, &target_domain);
	}
	// No code was found at the IP. The back end is still called, with a NULL record, and the frame
	// is booked to the domain passed in.
	if (!target_domain)
		target_domain = domain;
	// Slots the back end does not write must read NULL, because walk_stack_full takes over the
	// non-NULL ones. The caller's array needs room for NUM_SAVE_LOCATIONS pointers.
	if (save_locations)
		memset (save_locations, 0, NUM_SAVE_LOCATIONS * sizeof (gsize *));

	if (!orva_arch_find_jit_info (target_domain, jit_tls, ji, ctx, new_ctx, lmf, save_locations, frame))
		return FALSE;

	/* A frame whose stack the new context has left is no longer the innermost LMF's. */
	if (lmf && *lmf && (!jit_tls || *lmf != jit_tls->first_lmf) && (gsize) new_ctx->esp >= (gsize) *lmf)
		*lmf = (OrvaLMF *) (((gsize) (*lmf)->previous_lmf) & ~(gsize) ORVA_LMF_FLAGS_MASK);

	OrvaMethod *method = NULL;
	// d.method is not read from an async record, so such a frame goes on with a NULL method.
	if (frame->ji && !frame->ji->async)
		method = frame->ji->d.method;
	if (frame->type == FRAME_TYPE_MANAGED && method)
		frame->managed = is_managed_wrapper_kind (method->wrapper_type);
	if (frame->type == FRAME_TYPE_MANAGED_TO_NATIVE) {
		/* The transition marker itself has no code of its own. */
		if (!frame->ji)
			method = NULL;
	}
	frame->native_offset = -1;
	frame->domain = target_domain;
	frame->async_context = async;
	// For other frame types the back end's value stays; orva_find_jit_info reads it for a
	// transition marker that has no code record.
	if (frame->type == FRAME_TYPE_MANAGED)
		frame->method = method;

	OrvaJitInfo *fji = frame->ji;
	// A frame that counts as managed is measured from its own IP in ctx, a wrapper that does not
	// from the IP in new_ctx. With code at 0x1000 of size 0x40, IP 0x1012 gives offset 18; 0x1040
	// is still accepted as 64, and anything beyond gives -1.
	if (fji && (frame->managed || (method && method->wrapper_type))) {
		guint8 *real_ip = frame->managed ? (guint8 *) (gsize) ctx->eip : (guint8 *) (gsize) new_ctx->eip;
		guint8 *start = (guint8 *) fji->code_start;
		if (start <= real_ip && real_ip <= start + fji->code_size)
			frame->native_offset = (gint32) (real_ip - start);
		else
			frame->native_offset = -1;
		if (trace && method)
			*trace = orva_debug_print_stack_frame (method, (guint32) frame->native_offset, domain);
	} else if (trace && method) {
		char *fname = orva_method_full_name (method, TRUE);
		*trace = orvaeg_g_strdup_printf ("in (unmanaged) %s", fname);
		orvaeg_g_free (fname);
	}
	return TRUE;
}

// The same step for callers that want a code record instead of a frame description. Failure is the
// pointer value -1, not NULL, so it must be tested before the result is read. For a transition
// marker without code the result is res, which the caller provides.
extern "C" OrvaJitInfo *
orva_find_jit_info (OrvaDomain *domain, OrvaJitTlsData *jit_tls, OrvaJitInfo *res, OrvaJitInfo *prev_ji,
        OrvaContext *ctx, OrvaContext *new_ctx, char **trace, OrvaLMF **lmf, int *native_offset,
        gboolean *managed)
{
	// The outputs are reset before anything can fail, so they hold defined values on every return.
	if (trace)
		*trace = NULL;
	if (native_offset)
		*native_offset = -1;
	if (managed)
		*managed = FALSE;

	OrvaStackFrameInfo frame;
	memset (&frame, 0, sizeof (frame));
	// No trace is requested from the step, because the text is built below once this function has
	// its own native offset.
	if (!orva_find_jit_info_ext (domain, jit_tls, prev_ji, ctx, new_ctx, NULL, lmf, NULL, &frame))
		return (OrvaJitInfo *) (gssize) -1;

	OrvaJitInfo *ji = frame.ji;
	switch (frame.type) {
	case FRAME_TYPE_MANAGED:
		// Provisional: when the record has a method, its wrapper kind decides below. Without one
		// the TRUE stands.
		if (managed)
			*managed = TRUE;
		break;
	case FRAME_TYPE_MANAGED_TO_NATIVE:
		if (!ji) {
			// Clears exactly ORVA_SIZEOF_JIT_INFO bytes, so res must be at least that large. Apart
			// from the method, such a record is all zero and has no code range.
			memset (res, 0, ORVA_SIZEOF_JIT_INFO);
			res->d.method = frame.method;
			return res;
		}
		break;
	case FRAME_TYPE_DEBUGGER_INVOKE: {
		// A debugger frame is not reported; the function steps again from its caller. The copy is
		// needed because new_ctx is the input of that second step and also receives its output.
		OrvaContext tmp = *new_ctx;
		OrvaJitInfo *r = orva_find_jit_info (domain, jit_tls, res, NULL, &tmp, new_ctx, trace, lmf, native_offset,
		        managed);
		return r;
	}
	default:
		orvaeg_assert_not_reached ();
	}

	OrvaMethod *method = ji && !ji->async ? ji->d.method : NULL;
	if (ji && (frame.type == FRAME_TYPE_MANAGED || (method && method->wrapper_type))) {
		// The frame type decides here, not the managed flag, so a wrapper frame of managed type is
		// measured from its own context.
		guint8 *real_ip = frame.type == FRAME_TYPE_MANAGED ? (guint8 *) (gsize) ctx->eip : (guint8 *) (gsize) new_ctx->eip;
		guint8 *start = (guint8 *) ji->code_start;
		if (native_offset)
			*native_offset = (start <= real_ip && real_ip <= start + ji->code_size) ? (int) (real_ip - start) : -1;
		if (managed && method)
			*managed = is_managed_wrapper_kind (method->wrapper_type);
		// Without a native_offset pointer the text is printed for offset 0.
		if (trace && method)
			*trace = orva_debug_print_stack_frame (method, native_offset ? (guint32) *native_offset : 0, domain);
	} else if (trace && method) {
		char *fname = orva_method_full_name (method, TRUE);
		*trace = orvaeg_g_strdup_printf ("in (unmanaged) %s", fname);
		orvaeg_g_free (fname);
	}
	return ji;
}

/* ---- generic code ---- */

typedef struct {
	// TRUE: the register holds the value itself. FALSE: the value is the word at register +
	// offset.
	gboolean is_reg;
	int reg;
	int offset;
	// Code offsets for which this location holds, from inclusive and to exclusive; a to of 0
	// leaves the range open. The entries are read by casting gi->locations, so the layout must
	// match whatever fills that list.
	guint32 from;
	guint32 to;
} GenericInfoLocation;

// Reads from the frame's registers the word that tells which instantiation shared code runs for.
// The result has three forms: a method context for a generic method, a vtable for a static or
// value type method, and a class for an instance method. NULL means the code is not shared, keeps
// no such word, or has a null `this`.
extern "C" gpointer
orva_get_generic_info_from_stack_frame (OrvaJitInfo *ji, OrvaContext *ctx)
{
	if (!ji->has_generic_jit_info)
		return NULL;
	OrvaGenericJitInfo *gi = orva_jit_info_get_generic_jit_info (ji);
	if (!gi || !gi->has_this)
		return NULL;
	gpointer info;
	if (gi->nlocs) {
		guint32 offset = (guint32) ((guint8 *) (gsize) ctx->eip - (guint8 *) ji->code_start);
		GenericInfoLocation *locs = (GenericInfoLocation *) gi->locations;
		int i;
		for (i = 0; i < gi->nlocs; i++) {
			GenericInfoLocation *l = &locs [i];
			// First match wins. At code offset 0x30 an entry from 0x20 to 0x40 matches, and so
			// does one from 0x20 to 0, while an entry from 0x30 to 0x30 covers nothing.
			if (l->from <= offset && (offset < l->to || l->to == 0)) {
				gsize reg = orva_arch_context_get_int_reg (ctx, l->reg);
				info = l->is_reg ? (gpointer) reg : *(gpointer *) (reg + l->offset);
				break;
			}
		}
		// A gap in the list is fatal: info would be unset, and a guessed location would yield a
		// wrong type.
		orvaeg_assert (i < gi->nlocs);
	} else {
		/* The fixed location: a register, or a word at register + offset. */
		gsize reg = orva_arch_context_get_int_reg (ctx, gi->this_reg);
		// An offset of -1 is the mark for "in the register itself", so it cannot serve as a real
		// offset.
		info = gi->this_offset == -1 ? (gpointer) reg : *(gpointer *) (reg + gi->this_offset);
	}
	OrvaMethod *method = ji->d.method;
	// The order of these cases must agree with orva_get_generic_context_from_stack_frame, which
	// uses the same tests to decide how to read the pointer.
	if ((method->is_inflated && orva_method_get_context (method)->method_inst) ||
	        (method->flags & METHOD_ATTRIBUTE_STATIC) || method->klass->valuetype)
		return info;
	/* `this`: its class. */
	return info ? ((OrvaObject *) info)->vtable->klass : NULL;
}

// Turns the info word into class and method type arguments. generic_info must come from a frame of
// this same ji, since nothing in the word tells which of its three forms it has; NULL or a method
// that is not inflated fails an assertion.
extern "C" OrvaGenericContext
orva_get_generic_context_from_stack_frame (OrvaJitInfo *ji, gpointer generic_info)
{
	OrvaGenericContext context;
	// An instantiation that does not apply stays NULL, such as class_inst for a generic method in
	// a plain class.
	memset (&context, 0, sizeof (context));
	orvaeg_assert (generic_info);
	OrvaMethod *method = ji->d.method;
	orvaeg_assert (method->is_inflated);
	OrvaClass *klass;
	if (orva_method_get_context (method)->method_inst) {
		/* A method runtime generic context: its class vtable, then the instantiation. */
		gpointer *mrgctx = (gpointer *) generic_info;
		klass = ((OrvaVTable *) mrgctx [0])->klass;
		context.method_inst = (OrvaGenericInst *) mrgctx [1];
		orvaeg_assert (context.method_inst);
	} else if ((method->flags & METHOD_ATTRIBUTE_STATIC) || method->klass->valuetype) {
		klass = ((OrvaVTable *) generic_info)->klass;
	} else {
		klass = (OrvaClass *) generic_info;
	}
	OrvaClass *container = method->klass->generic_class ? method->klass->generic_class->container_class : method->klass;
	// `this` may be of a subclass, whose own type arguments are not the method's. For a method of
	// List<T> running on an object of class Names : List<string>, the loop climbs from Names to
	// List<string>, whose container matches, and string is the argument used.
	while (klass && !(klass == method->klass || (klass->generic_class && klass->generic_class->container_class == container)))
		klass = klass->parent;
	orvaeg_assert (klass);
	if (klass->generic_class || klass->generic_container)
		context.class_inst = orva_class_get_context (klass)->class_inst;
	return context;
}

// Gives the method with the type arguments the frame really ran with. Code that is not shared, or
// a frame without an info word, gets the record's method unchanged.
extern "C" OrvaMethod *
orva_get_actual_method_from_stack_frame (OrvaJitInfo *ji, gpointer generic_info)
{
	OrvaMethod *method = ji->d.method;
	if (!ji->has_generic_jit_info || !generic_info || !method->is_inflated)
		return method;
	OrvaGenericContext context = orva_get_generic_context_from_stack_frame (ji, generic_info);
	// Inflation starts from the generic definition, because the record's method already carries
	// the type arguments of the shared version.
	OrvaMethod *declaring = ((OrvaMethodInflated *) method)->declaring;
	return orva_class_inflate_generic_method (declaring, &context);
}

extern "C" OrvaClass *
get_exception_catch_class (OrvaJitExceptionInfo *ei, OrvaJitInfo *ji, OrvaContext *ctx)
{
	// NULL tells the caller that the clause has no class to compare: its flags mark it as
	// something other than a typed catch, or it names no class.
	if (ei->flags != 0 || !ei->data.catch_class)
		return NULL;
	OrvaClass *catch_class = ei->data.catch_class;
	if (!ji->has_generic_jit_info)
		return catch_class;
	gpointer generic_info = orva_get_generic_info_from_stack_frame (ji, ctx);
	if (!generic_info)
		return catch_class;
	OrvaGenericContext context = orva_get_generic_context_from_stack_frame (ji, generic_info);
	// In shared code the clause may name an open type. A catch of MyError<T> in a frame running
	// for string becomes MyError<string>; without the frame's info word the class is returned as
	// recorded.
	OrvaType *inflated = orva_class_inflate_generic_type (&catch_class->byval_arg, &context);
	catch_class = orva_class_from_orva_type (inflated);
	return catch_class;
}

/* ---- walks ---- */

/* The IL offset a native offset of the code maps to, -1 when unknown. No symbol file gives
 * source locations, so the line numbers the JIT registered for the code are the source. */
static gint32
frame_il_offset (OrvaJitInfo *ji, OrvaDomain *domain, gint32 native_offset)
{
	// Debug support may be switched off, in which case every offset is unknown.
	if (native_offset < 0 || !domain || !ji->d.method || !orva_debug_enabled ())
		return -1;
	return orva_debug_il_offset_from_address (ji->d.method, domain, (guint32) native_offset);
}

// The loop behind all the walks of this file. It ends when the callback returns TRUE, when a step
// fails, or when ESP reaches the end of the stack, and it does not tell the caller which one it
// was.
static void
walk_stack_full (OrvaJitStackWalk func, OrvaContext *start_ctx, OrvaDomain *domain, OrvaJitTlsData *jit_tls,
        OrvaLMF *lmf, OrvaUnwindOptions unwind_options, gpointer user_data)
{
	gboolean async = orva_thread_info_is_async_context ();
	// In async context the bare step alone is permitted: IL offsets, actual methods and register
	// locations are ruled out.
	if (async)
		orvaeg_assert (unwind_options == ORVA_UNWIND_NONE);
	orvaeg_assert (start_ctx);
	orvaeg_assert (jit_tls);
	/* A thread between domains (a pool worker between jobs, a thread leaving) runs no managed
	 * code: there is nothing to walk. A suspend can catch it there. */
	if (!domain)
		return;

	OrvaContext ctx = *start_ctx, new_ctx;
	gsize *reg_locations [NUM_SAVE_LOCATIONS];
	gsize *new_reg_locations [NUM_SAVE_LOCATIONS];
	// new_reg_locations is not cleared here, because each step that uses it clears it first.
	memset (reg_locations, 0, sizeof (reg_locations));
	OrvaJitInfo *prev_ji = NULL;

	// The x86 stack grows down, so ESP rises as the walk moves outward to the callers and
	// end_of_stack is its upper limit.
	while ((gsize) ctx.esp < (gsize) jit_tls->end_of_stack) {
		OrvaStackFrameInfo frame;
		memset (&frame, 0, sizeof (frame));
		// Stored before the step, which may pop lmf: the callback sees the LMF that was innermost
		// when this frame was reached.
		frame.lmf = lmf;
		gboolean get_reg_locations = (unwind_options & ORVA_UNWIND_REG_LOCATIONS) != 0;
		if (!orva_find_jit_info_ext (domain, jit_tls, prev_ji, &ctx, &new_ctx, NULL, &lmf,
		            get_reg_locations ? new_reg_locations : NULL, &frame))
			return;
		frame.il_offset = -1;
		if (frame.ji && (unwind_options & ORVA_UNWIND_LOOKUP_IL_OFFSET) && frame.ji->d.method)
			frame.il_offset = frame_il_offset (frame.ji, frame.domain, frame.native_offset);
		frame.actual_method = frame.method;
		if (frame.ji && (unwind_options & ORVA_UNWIND_LOOKUP_ACTUAL_METHOD) && frame.ji->d.method) {
			// Needs ctx, this frame's own registers; new_ctx already belongs to the caller.
			gpointer gi = orva_get_generic_info_from_stack_frame (frame.ji, &ctx);
			frame.actual_method = orva_get_actual_method_from_stack_frame (frame.ji, gi);
		}
		if (get_reg_locations)
			frame.reg_locations = (gpointer *) reg_locations;
		if (func (&frame, &ctx, user_data))
			return;
		// Merged after the callback on purpose. What this frame saved are its caller's register
		// values, so the locations hold from the next frame outward. A slot no inner frame has
		// saved stays NULL, and a newer location replaces an older one.
		if (get_reg_locations) {
			for (int i = 0; i < NUM_SAVE_LOCATIONS; i++)
				if (new_reg_locations [i])
					reg_locations [i] = new_reg_locations [i];
		}
		// A frame without a record keeps the earlier prev_ji, so the shortcut in the next step can
		// still apply.
		if (frame.ji)
			prev_ji = frame.ji;
		ctx = new_ctx;
	}
}

/* The caller's position: IP inside this file, frame registers from the given frame address. The
 * first step finds no code there and goes on from the innermost LMF. */
static void __attribute__ ((noinline))
capture_position (OrvaContext *ctx, gpointer frame_addr, gpointer ip)
{
	// Registers other than the three set below read as 0 in a captured position.
	memset (ctx, 0, sizeof (*ctx));
	ctx->eip = (guint32) (gsize) ip;
	ctx->ebp = (guint32) (gsize) frame_addr;
	ctx->esp = (guint32) (gsize) frame_addr;
}

// Walks the calling thread, from start_ctx or, when that is NULL, from this call. A thread unknown
// to the registry or without JIT data gets no callback at all.
extern "C" void
orva_walk_stack_with_ctx (OrvaJitStackWalk func, OrvaContext *start_ctx, OrvaUnwindOptions unwind_options,
        void *user_data)
{
	if (!current_thread_info ())
		return;
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	if (!jit_tls)
		return;
	OrvaContext here;
	if (!start_ctx) {
		// The frame address is taken here and passed in, because the frame of capture_position
		// itself is gone by the time the walk begins.
		capture_position (&here, __builtin_frame_address (0), (gpointer) orva_walk_stack_with_ctx);
		start_ctx = &here;
	}
	// Domain, JIT data and LMF are those of the running thread, so start_ctx must be its context
	// as well. Another thread is walked from a snapshot, with orva_walk_stack_with_state.
	walk_stack_full (func, start_ctx, orva_domain_get (), jit_tls, orva_get_lmf (), unwind_options, user_data);
}

extern "C" void
orva_walk_stack (OrvaJitStackWalk func, OrvaUnwindOptions options, void *user_data)
{
	if (!current_thread_info ())
		return;
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	if (!jit_tls)
		return;
	OrvaContext here;
	capture_position (&here, __builtin_frame_address (0), (gpointer) orva_walk_stack);
	walk_stack_full (func, &here, orva_domain_get (), jit_tls, orva_get_lmf (), options, user_data);
}

// Walks from a snapshot, taking nothing from the running thread when one is given. With a NULL
// state it builds one for the calling thread in extra, which lives until the walk returns.
extern "C" void
orva_walk_stack_with_state (OrvaJitStackWalk func, OrvaThreadUnwindState *state, OrvaUnwindOptions unwind_options,
        void *user_data)
{
	OrvaThreadUnwindState extra;
	if (!state) {
		orvaeg_assert (!orva_thread_info_is_async_context ());
		if (!current_thread_info () || !orva_get_jit_tls ())
			return;
		memset (&extra, 0, sizeof (extra));
		capture_position (&extra.ctx, __builtin_frame_address (0), (gpointer) orva_walk_stack_with_state);
		extra.unwind_data [ORVA_UNWIND_DATA_DOMAIN] = orva_domain_get ();
		extra.unwind_data [ORVA_UNWIND_DATA_LMF] = orva_get_lmf ();
		extra.unwind_data [ORVA_UNWIND_DATA_JIT_TLS] = orva_get_jit_tls ();
		extra.valid = TRUE;
		state = &extra;
	}
	// A snapshot whose initialisation returned FALSE has valid cleared and stops here, so callers
	// must check that result.
	orvaeg_assert (state->valid);
	walk_stack_full (func, &state->ctx, (OrvaDomain *) state->unwind_data [ORVA_UNWIND_DATA_DOMAIN],
	        (OrvaJitTlsData *) state->unwind_data [ORVA_UNWIND_DATA_JIT_TLS],
	        (OrvaLMF *) state->unwind_data [ORVA_UNWIND_DATA_LMF], unwind_options, user_data);
}

extern "C" void
orva_runtime_walk_stack_with_ctx (OrvaJitStackWalk func, OrvaContext *start_ctx, OrvaUnwindOptions unwind_options,
        void *user_data)
{
	// Prefers the context kept in the thread's JIT data while its flag is set; otherwise the NULL
	// goes on and the walk starts at the call.
	if (!start_ctx) {
		OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
		if (jit_tls && jit_tls->orig_ex_ctx_set)
			start_ctx = &jit_tls->orig_ex_ctx;
	}
	orva_walk_stack_with_ctx (func, start_ctx, unwind_options, user_data);
}

static gboolean
state_init_common (OrvaThreadUnwindState *state)
{
	// Everything is cleared first, so a failed initialisation leaves no pointers of an earlier
	// snapshot behind. The register context is not touched: the three callers fill it in after
	// success.
	state->unwind_data [ORVA_UNWIND_DATA_DOMAIN] = NULL;
	state->unwind_data [ORVA_UNWIND_DATA_LMF] = NULL;
	state->unwind_data [ORVA_UNWIND_DATA_JIT_TLS] = NULL;
	state->valid = FALSE;
	if (!current_thread_info () || !orva_get_jit_tls ())
		return FALSE;
	state->unwind_data [ORVA_UNWIND_DATA_DOMAIN] = orva_domain_get ();
	state->unwind_data [ORVA_UNWIND_DATA_LMF] = orva_get_lmf ();
	state->unwind_data [ORVA_UNWIND_DATA_JIT_TLS] = orva_get_jit_tls ();
	state->valid = TRUE;
	return TRUE;
}

// The snapshot keeps addresses into this thread's stack, not copies of frames, so it can be walked
// only while the frames its LMF refers to still stand.
extern "C" gboolean
orva_thread_state_init_from_current (OrvaThreadUnwindState *state)
{
	if (!state_init_common (state))
		return FALSE;
	capture_position (&state->ctx, __builtin_frame_address (0), (gpointer) orva_thread_state_init_from_current);
	return TRUE;
}

extern "C" gboolean
orva_thread_state_init_from_sigctx (OrvaThreadUnwindState *state, void *sigctx)
{
	if (!state_init_common (state))
		return FALSE;
	// Without a signal context the snapshot describes this call instead.
	if (sigctx)
		orva_arch_sigctx_to_orvactx (sigctx, &state->ctx);
	else
		capture_position (&state->ctx, __builtin_frame_address (0), (gpointer) orva_thread_state_init_from_sigctx);
	return TRUE;
}

extern "C" gboolean
orva_thread_state_init_from_orvactx (OrvaThreadUnwindState *state, OrvaContext *orvactx)
{
	if (!state_init_common (state))
		return FALSE;
	// Copied, so the caller's context may go away afterwards. It must not be NULL.
	state->ctx = *orvactx;
	return TRUE;
}

/* The object model's walks over managed frames, through the installed walker. */
typedef struct {
	// Carries the typed callback through the walker's untyped data pointer; it lives in the frame
	// of stack_walk.
	OrvaStackWalk func;
	gpointer user_data;
} StackWalkAdapter;

static gboolean
stack_walk_adapter (OrvaStackFrameInfo *frame, void *ctx, gpointer data)
{
	(void) ctx;
	StackWalkAdapter *d = (StackWalkAdapter *) data;
	// Transitions are passed over without telling the callback. FALSE keeps the walk going.
	if (frame->type != FRAME_TYPE_MANAGED)
		return FALSE;
	orvaeg_assert (frame->ji);
	// The callback gets the method of the code record, which for shared generic code is the shared
	// version. Its result is handed back, so TRUE stops the walk.
	return d->func (orva_jit_info_get_method (frame->ji), frame->native_offset, frame->il_offset, frame->managed,
	        d->user_data);
}

static void
stack_walk (OrvaStackWalk func, int options, gpointer user_data)
{
	OrvaRuntimeExceptionHandlingCallbacks *cbs = orva_get_eh_callbacks ();
	// With no walker installed the callback is not called.
	if (!cbs->walk_stack_with_ctx)
		return;
	StackWalkAdapter d = { func, user_data };
	cbs->walk_stack_with_ctx (stack_walk_adapter, NULL, options, &d);
}

extern "C" void
orva_stack_walk (OrvaStackWalk func, gpointer user_data)
{
	stack_walk (func, ORVA_UNWIND_LOOKUP_IL_OFFSET | ORVA_UNWIND_LOOKUP_ACTUAL_METHOD, user_data);
}

extern "C" void
orva_stack_walk_no_il (OrvaStackWalk func, gpointer user_data)
{
	// Leaves out the IL offset lookup, for callbacks such as last_managed that ignore it.
	stack_walk (func, ORVA_UNWIND_LOOKUP_ACTUAL_METHOD, user_data);
}

static gboolean
last_managed (OrvaMethod *m, gint32 no, gint32 ilo, gboolean managed, gpointer data)
{
	(void) no;
	(void) ilo;
	*(OrvaMethod **) data = m;
	// Each visited method overwrites the one before, and the first that counts as managed stops
	// the walk. If none does, the outermost method visited is left as the answer.
	return managed;
}

extern "C" OrvaMethod *
orva_method_get_last_managed (void)
{
	OrvaMethod *m = NULL;
	orva_stack_walk_no_il (last_managed, &m);
	return m;
}

/* ---- an exception's recorded frames ---- */

extern "C" gboolean
orva_exception_walk_trace (OrvaException *ex, OrvaExceptionFrameWalk func, gpointer user_data)
{
	OrvaArray *ta = ex->trace_ips;
	if (!ta)
		return FALSE;
	OrvaDomain *domain = orva_domain_get ();
	// Two words make a frame, IP first and generic info second. A max_length of 6 gives 3 frames,
	// the last one in words 4 and 5; an odd word at the end is ignored.
	gsize len = ta->max_length / 2;
	gpointer *words = (gpointer *) ta->vector;
	for (gsize i = 0; i < len; i++) {
		gpointer ip = words [i * 2];
		gpointer generic_info = words [i * 2 + 1];
		OrvaJitInfo *ji = mini_jit_info_table_find (domain, (char *) ip, NULL);
		if (!ji) {
			// An IP without a code record is reported with no method, the IP in place of the code
			// start, offset 0 and FALSE.
			if (func (NULL, ip, 0, FALSE, user_data))
				return TRUE;
		} else {
			// The frame's registers are long gone, so the type arguments come from the info word
			// recorded with the IP.
			OrvaMethod *method = orva_get_actual_method_from_stack_frame (ji, generic_info);
			if (func (method, ji->code_start, (size_t) ((guint8 *) ip - (guint8 *) ji->code_start), TRUE,
			            user_data))
				return TRUE;
		}
	}
	// TRUE for a stopped walk and also for a complete one with at least one frame; FALSE means
	// there was nothing to report.
	return len > 0;
}

extern "C" OrvaString *
ves_icall_System_Exception_get_trace (OrvaException *ex)
{
	OrvaArray *ta = ex->trace_ips;
	if (!ta)
		return NULL;
	// The lookup and the resulting string use the exception's own domain, not the thread's current
	// one.
	OrvaDomain *domain = orva_object_domain (&ex->object);
	gsize len = ta->max_length / 2;
	gpointer *words = (gpointer *) ta->vector;
	OrvaegString *text = orvaeg_g_string_new ("");
	for (gsize i = 0; i < len; i++) {
		gpointer ip = words [i * 2];
		OrvaJitInfo *ji = mini_jit_info_table_find (domain, (char *) ip, NULL);
		if (!ji) {
			orvaeg_g_string_append_printf (text, "in (unmanaged) %p\n", ip);
		} else {
			OrvaMethod *method = orva_get_actual_method_from_stack_frame (ji, words [i * 2 + 1]);
			char *frame = orva_debug_print_stack_frame (method, (guint32) ((guint8 *) ip - (guint8 *) ji->code_start),
			        domain);
			orvaeg_g_string_append_printf (text, "%s\n", frame);
			orvaeg_g_free (frame);
		}
	}
	OrvaString *res = orva_string_new (domain, text->str);
	// Frees the characters as well, so the managed string has to be made first.
	orvaeg_g_string_free (text, TRUE);
	return res;
}

/* ---- frames for the class library ---- */

/* The class library's StackFrame, field for field. */
typedef struct {
	OrvaObject obj;
	gint32 il_offset;
	gint32 native_offset;
	// The reflection object of an ordinary method. For a wrapper it stays null and
	// internal_method_name holds the full name instead.
	OrvaObject *method;
	OrvaString *filename;
	gint32 line;
	gint32 column;
	OrvaString *internal_method_name;
} OrvaStackFrameObject;

/* A frame's IL offset (the source row's when the method has a symbol file, else the nearest line
 * entry's, else 0) and, when asked, its file, line and column (null, 0, 0 without a row). */
static void
fill_frame_position (OrvaJitInfo *ji, OrvaDomain *domain, gint32 native_offset, OrvaBoolean need_file_info,
        gint32 *il_offset, OrvaString **file, gint32 *line, gint32 *column)
{
	OrvaDebugSourceLocation *location = NULL;
	// An unknown offset leaves location NULL, and the fallbacks below apply.
	if (native_offset >= 0 && domain && ji->d.method)
		location = orva_debug_lookup_source_location (ji->d.method, (guint32) native_offset, domain);
	if (location) {
		*il_offset = (gint32) location->il_offset;
	} else {
		gint32 il = frame_il_offset (ji, domain, native_offset);
		*il_offset = il >= 0 ? il : 0;
	}
	if (need_file_info) {
		OrvaString *name = location && location->source_file ?
		        orva_string_new (orva_domain_get (), location->source_file) : NULL;
		// The target may be a field of a heap object, as with sf->filename. A plain store could
		// hide the new reference from the collector.
		orva_gc_wbarrier_generic_store (file, (OrvaObject *) name);
		*line = location ? (gint32) location->row : 0;
		*column = location ? (gint32) location->column : 0;
	}
	orva_debug_free_source_location (location);
}

extern "C" OrvaArray *
ves_icall_get_trace (OrvaException *exc, gint32 skip, OrvaBoolean need_file_info)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaClass *frame_class = orva_defaults.stack_frame_class;
	OrvaArray *ta = exc ? exc->trace_ips : NULL;
	// No exception or no recorded frames gives an empty array, not null.
	if (!ta)
		return orva_array_new (domain, frame_class, 0);
	gint32 len = (gint32) (ta->max_length / 2);
	// skip drops frames from the front of the recording. With 5 frames and skip 2, n is 3 and i
	// runs from 2 to 4; skip 7 gives none, and a negative skip drops nothing.
	gint32 n = skip >= len ? 0 : len - (skip < 0 ? 0 : skip);
	OrvaArray *res = orva_array_new (domain, frame_class, (uintptr_t) n);
	for (gint32 i = len - n; i < len; i++) {
		gpointer *words = (gpointer *) ta->vector;
		gpointer ip = words [i * 2];
		// Made even when no code is found for the IP, so the array has no null elements; such a
		// frame keeps its zeroed fields.
		OrvaStackFrameObject *sf = (OrvaStackFrameObject *) orva_object_new (domain, frame_class);
		OrvaDomain *code_domain = NULL;
		OrvaJitInfo *ji = mini_jit_info_table_find (domain, (char *) ip, &code_domain);
		if (ji) {
			OrvaMethod *method = orva_get_actual_method_from_stack_frame (ji, words [i * 2 + 1]);
			if (method->wrapper_type != ORVA_WRAPPER_NONE) {
				char *name = orva_method_full_name (method, TRUE);
				orva_gc_wbarrier_generic_store (&sf->internal_method_name, (OrvaObject *) orva_string_new (domain, name));
				orvaeg_g_free (name);
			} else {
				orva_gc_wbarrier_generic_store (&sf->method, orva_method_get_object (domain, method, NULL));
			}
			sf->native_offset = (gint32) ((guint8 *) ip - (guint8 *) ji->code_start);
			// Uses the domain the code was found in, which may be the root, since debug data is
			// looked up by method and domain.
			fill_frame_position (ji, code_domain, sf->native_offset, need_file_info, &sf->il_offset,
			        &sf->filename, &sf->line, &sf->column);
		}
		// Slots count from 0 whatever was skipped: with 5 frames and skip 2, frame 2 goes to slot
		// 0.
		gpointer *slot = (gpointer *) res->vector + (i - (len - n));
		orva_gc_wbarrier_set_arrayref (res, slot, (OrvaObject *) sf);
	}
	return res;
}

typedef struct {
	// Frames still to pass over, counted down by the walk. ji stays NULL until a frame is chosen.
	gint32 skip;
	OrvaDomain *domain;
	OrvaJitInfo *ji;
	OrvaMethod *actual;
	gint32 native_offset;
} FrameInfoSearch;

static gboolean
frame_info_step (OrvaStackFrameInfo *frame, OrvaContext *ctx, gpointer data)
{
	(void) ctx;
	FrameInfoSearch *s = (FrameInfoSearch *) data;
	if (frame->type != FRAME_TYPE_MANAGED || !frame->ji)
		return FALSE;
	OrvaMethod *m = frame->ji->d.method;
	// Ordinary methods, managed-to-native wrappers and dynamic methods count. Other wrappers
	// neither use up skip nor get chosen.
	if (!m || (m->wrapper_type != ORVA_WRAPPER_NONE && m->wrapper_type != ORVA_WRAPPER_MANAGED_TO_NATIVE && m->wrapper_type != ORVA_WRAPPER_DYNAMIC_METHOD))
		return FALSE;
	// With skip 1 the first counted frame brings it to 0 and is passed over, the second brings it
	// to -1 and is taken. Skip 0 takes the first.
	if (--s->skip >= 0)
		return FALSE;
	s->ji = frame->ji;
	s->domain = frame->domain;
	s->actual = frame->actual_method;
	s->native_offset = frame->native_offset;
	return TRUE;
}

extern "C" OrvaBoolean
ves_icall_get_frame_info (gint32 skip, OrvaBoolean need_file_info, OrvaObject **method, gint32 *iloffset,
        gint32 *native_offset, OrvaString **file, gint32 *line, gint32 *column)
{
	FrameInfoSearch s = { skip, NULL, NULL, NULL, 0 };
	orva_walk_stack (frame_info_step, ORVA_UNWIND_LOOKUP_ACTUAL_METHOD, &s);
	// The walk ran out of frames before skip was used up; the caller's outputs are left untouched.
	if (!s.ji)
		return FALSE;
	orva_gc_wbarrier_generic_store (method, orva_method_get_object (orva_domain_get (), s.actual, NULL));
	*native_offset = s.native_offset;
	fill_frame_position (s.ji, s.domain, s.native_offset, need_file_info, iloffset, file, line, column);
	return TRUE;
}
