/*
 * trampoline-manager.cpp: creation and caching of trampolines, the registry of descriptions of
 * generated helper code, and the C handlers that the generic trampolines call: compile a callee
 * and patch the place it was called from, fill a vtable slot, run a type initializer.
 */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "mini/exec/trampolines.h"
#include "mini/exec/stack-walk.h"
#include "mini/driver/compile-driver.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "mini/exec/shared-generics.h"
#include "metadata/runtime/vtable.h"
#include "mini/ir/unwind-info.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/types/generic-sets.h"
#include "metadata/loader/image-name.h"
#include "metadata/runtime/imt.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object.h"
#include "utils/orva-counters.h"
#include "mini/exec/jit-helpers.h"
#include "mini/x86/x86-codegen.h"
#include "metadata/runtime/invoke.h"
#include "metadata/marshal/marshal.h"
#include "metadata/threads/monitor.h"
#include "metadata/threads/thread-requests.h"
#include "metadata/loader/attributes.h"

/* Services of other parts of the runtime that may not be linked in: each use checks for them. */
#define OPTIONAL extern "C" __attribute__ ((weak))
#pragma weak orva_marshal_get_synchronized_wrapper
#pragma weak orva_monitor_enter
#pragma weak orva_monitor_exit
#pragma weak orva_thread_resume_interruption
#pragma weak orva_class_fill_runtime_generic_context
#pragma weak orva_method_fill_runtime_generic_context

// Indexed by OrvaTrampolineType, so the order has to follow that enumeration.
static const char *const tramp_names [ORVA_TRAMPOLINE_NUM] = {
	"jit", "jump", "class_init", "generic_class_init", "rgctx_lazy_fetch", "aot", "aot_plt",
	"delegate", "restore_stack_prot", "generic_virtual_remoting", "monitor_enter", "monitor_exit",
	"vcall", "handler_block_guard"
};

// Guards the process-wide caches below: the two address maps, the lazy fetch table and the single
// trampolines for generic class init and the monitors. Caches that belong to a domain are under
// the domain lock, and the description registry is under jit_mutex.
static pthread_mutex_t trampolines_mutex;
// Entries stay NULL for kinds that create_generic or orva_trampolines_init leaves out.
static guint8 *orva_trampoline_code [ORVA_TRAMPOLINE_NUM];
// Maps trampoline address to vtable, the reverse of the per-domain class_init_trampoline_hash.
static OrvaegHashTable *class_init_hash_addr;
static OrvaegHashTable *rgctx_lazy_fetch_trampoline_hash;
// Maps trampoline address to slot plus one, so that slot 0 differs from a missing entry.
static OrvaegHashTable *rgctx_lazy_fetch_trampoline_hash_addr;
static gpointer generic_class_init_trampoline;
static gpointer monitor_enter_trampoline;
static gpointer monitor_exit_trampoline;
static gpointer handler_block_trampoline;
static gpointer nullified_class_init_trampoline;

gint32 orva_trampoline_calls;
static gint32 jit_trampolines;
static gint32 unbox_trampolines;
static gint32 static_rgctx_trampolines;
static gint32 rgctx_unmanaged_lookups;
static gint32 rgctx_num_lazy_fetch_trampolines;
// Set by whichever registers the lookup counter first, the creation of a fetch trampoline or its
// handler.
static gboolean generics_counters_registered;

/* The registry of descriptions: newest first, never freed. */
typedef struct _TrampInfoEntry {
	struct _TrampInfoEntry *next;
	guint8 *code;
	guint32 code_size;
	char *name;
} TrampInfoEntry;
// Read without a lock. An entry is complete before it becomes the head and is not changed or
// removed afterwards, so a walk from any head it loads stays valid.
static TrampInfoEntry *tramp_infos;

static void
tramp_lock (void)
{
	int ret = pthread_mutex_lock (&trampolines_mutex);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_lock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

static void
tramp_unlock (void)
{
	int ret = pthread_mutex_unlock (&trampolines_mutex);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_unlock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

static OrvaJitDomainInfo *
domain_jit_info (OrvaDomain *domain)
{
	return (OrvaJitDomainInfo *) domain->runtime_info;
}

/* ---- descriptions ---- */

extern "C" OrvaTrampInfo *
orva_tramp_info_create (const char *name, guint8 *code, guint32 code_size, OrvaJumpInfo *ji, OrvaegSList *unwind_ops)
{
	// Copies the name but takes over unwind_ops, both the list and its elements, which
	// orva_tramp_info_free releases.
	OrvaTrampInfo *info = (OrvaTrampInfo *) orvaeg_malloc0 (sizeof (OrvaTrampInfo));
	info->name = name ? orvaeg_strdup (name) : NULL;
	info->code = code;
	info->code_size = code_size;
	info->ji = ji;
	info->unwind_ops = unwind_ops;
	return info;
}

// Frees the description with its name and unwind operations. The machine code and the ji list are
// left alone, as they are not owned here.
extern "C" void
orva_tramp_info_free (OrvaTrampInfo *info)
{
	if (!info)
		return;
	orvaeg_g_free (info->name);
	for (OrvaegSList *l = info->unwind_ops; l; l = l->next)
		orvaeg_g_free (l->data);
	orvaeg_g_slist_free (info->unwind_ops);
	orvaeg_g_free (info);
}

// Consumes info: the registry keeps its own copy of the name, and the description is freed before
// returning. NULL is accepted and does nothing.
extern "C" void
orva_tramp_info_register (OrvaTrampInfo *info)
{
	if (!info)
		return;
	TrampInfoEntry *entry = (TrampInfoEntry *) orvaeg_malloc0 (sizeof (TrampInfoEntry));
	entry->code = info->code;
	entry->code_size = info->code_size;
	entry->name = info->name ? orvaeg_strdup (info->name) : NULL;
	// Serializes writers. Some callers already hold trampolines_mutex, so the order is that mutex
	// first and jit_mutex second; taking them the other way round elsewhere could deadlock.
	pthread_mutex_lock (&jit_mutex);
	entry->next = tramp_infos;
	// The release store pairs with the acquire loads of the readers, who therefore see the filled
	// fields of an entry once they see the entry.
	__atomic_store_n (&tramp_infos, entry, __ATOMIC_RELEASE);
	pthread_mutex_unlock (&jit_mutex);
	/* No debugger registration interface is attached. */
	orva_tramp_info_free (info);
}

extern "C" const char *
orva_tramp_info_find_name (gconstpointer addr)
{
	const guint8 *p = (const guint8 *) addr;
	// The end is excluded: code at 0x1000 with size 0x20 covers 0x1000 to 0x101f. A trampoline
	// registered without a name gives NULL, the same answer as an unknown address.
	for (TrampInfoEntry *e = __atomic_load_n (&tramp_infos, __ATOMIC_ACQUIRE); e; e = e->next)
		if (p >= e->code && p < e->code + e->code_size)
			return e->name;
	return NULL;
}

extern "C" char *
orva_get_generic_trampoline_name (OrvaTrampolineType tramp_type)
{
	// The string is newly allocated and belongs to the caller.
	return orvaeg_g_strdup_printf ("generic_trampoline_%s", tramp_names [tramp_type]);
}

extern "C" char *
orva_get_rgctx_fetch_trampoline_name (int slot)
{
	// The kind of context is part of the name because both kinds number their slots separately:
	// index 3 gives "rgctx_fetch_trampoline_mrgctx_3" or "rgctx_fetch_trampoline_rgctx_3".
	return orvaeg_g_strdup_printf ("rgctx_fetch_trampoline_%s_%d",
	        ORVA_RGCTX_SLOT_IS_MRGCTX (slot) ? "mrgctx" : "rgctx",
	        (int) ORVA_RGCTX_SLOT_INDEX (slot));
}

/* ---- handlers ---- */

static inline OrvaObject *
this_argument (gssize *regs)
{
	// The saved ESP is the address of the first argument word, and the receiver is read from
	// there.
	return *(OrvaObject **) regs [X86_ESP];
}

/* Points the caller at the compiled code, where that is safe. */
static void
patch_call_site (OrvaDomain *domain, guint8 *code, gpointer addr)
{
	/* Only compiled code is retargeted (the bytes before a native return address are not ours
	 * to read), and only its direct calls: indirect ones reach the trampoline through a slot. */
	OrvaDomain *caller_domain, *callee_domain;
	OrvaJitInfo *caller = mini_jit_info_table_find (domain, (char *) code, &caller_domain);
	if (!caller || !orva_arch_get_call_target (code))
		return;
	OrvaJitInfo *callee = mini_jit_info_table_find (domain, (char *) addr, &callee_domain);
	if (!orva_method_same_domain (caller, callee))
		return;
	/* Code of one domain never calls straight into another's: that code goes when its domain
	 * is unloaded, and a thread switched into the domain runs the caller's code there. */
	if (caller_domain != callee_domain)
		return;
	orva_arch_patch_callsite ((guint8 *) caller->code_start, code, (guint8 *) addr);
}

static gpointer
common_call_trampoline (gssize *regs, guint8 *code, OrvaMethod *m, OrvaVTable *vt, gpointer *vtable_slot,
        gboolean need_rgctx_tramp)
{
	// Shared path of direct, virtual and interface calls. It settles which method is really meant,
	// compiles it, adds the trampolines the call needs, and then updates the place the call came
	// through. A vtable_slot means a call through a slot, code without a slot means a direct call,
	// and no code means a jump. For an interface call m comes in as NULL and is found here.
	OrvaDomain *domain = orva_domain_get ();
	gpointer *vtable_slot_to_patch = vtable_slot;
	/* Calls whose target depends on the method the call site passes: they become cases of
	 * the slot's thunk instead of patching it. */
	OrvaMethod *generic_virtual = NULL;
	OrvaMethod *variant_iface = NULL;

	// IMT slots lie directly below the vtable structure, so a slot address smaller than vt
	// identifies an interface call.
	if (vt && vtable_slot && (gpointer) vtable_slot < (gpointer) vt) {
		/* An interface call through an IMT slot: find the implementation in the receiver's
		 * vtable. */
		OrvaMethod *imt_method = orva_arch_find_imt_method (regs, code);
		OrvaObject *this_arg = this_argument (regs);
		vt = this_arg->vtable;
		gboolean variance_used = FALSE;
		int offset = orva_class_interface_offset_with_variance (vt->klass, imt_method->klass, &variance_used);
		// The receiver's class does not implement the interface, even allowing for variance. The
		// raise does not return, so the offset is valid below.
		if (offset == -1) {
			char *cname = orva_type_get_full_name (vt->klass);
			char *iname = orva_type_get_full_name (imt_method->klass);
			char *msg = orvaeg_g_strdup_printf ("%s doesn't implement interface %s", cname, iname);
			orvaeg_g_free (cname);
			orvaeg_g_free (iname);
			OrvaException *ex = orva_exception_from_name_msg (orva_defaults.corlib, "System",
			        "EntryPointNotFoundException", msg);
			orvaeg_g_free (msg);
			orva_raise_exception (ex);
		}
		// Turns the negative distance into an index from 0: the word just below the vtable gives
		// ORVA_IMT_SIZE - 1, and the one ORVA_IMT_SIZE words below gives 0.
		int imt_slot = ORVA_IMT_SIZE + (int) (vtable_slot - (gpointer *) vt);
		orvaeg_assert (imt_slot >= 0 && imt_slot < ORVA_IMT_SIZE);
		// Done before the collision bitmap is tested further down, which decides which slot gets
		// patched.
		orva_vtable_build_imt_slot (vt, imt_slot);
		// A method instantiation on the interface method marks a generic virtual method. Its
		// vtable entry is one for all instantiations, so the wanted one has to be built from the
		// call.
		gboolean is_gvm = imt_method->is_inflated && ((OrvaMethodInflated *) imt_method)->context.method_inst;
		int index;
		if (is_gvm) {
			OrvaMethod *decl = ((OrvaMethodInflated *) imt_method)->declaring;
			index = offset + decl->slot;
			OrvaMethod *impl = orva_class_get_vtable_entry (vt->klass, index);
			OrvaGenericContext context;
			// The two halves of the context come from different places: class arguments from the
			// class that implements the method, method arguments from the method the call site
			// passed.
			context.class_inst = impl->klass->generic_class ? impl->klass->generic_class->context.class_inst : NULL;
			context.method_inst = ((OrvaMethodInflated *) imt_method)->context.method_inst;
			if (impl->is_inflated)
				impl = ((OrvaMethodInflated *) impl)->declaring;
			m = orva_class_inflate_generic_method (impl, &context);
			generic_virtual = imt_method;
			/* A shared instance needs its method context passed. */
			need_rgctx_tramp = orva_method_needs_static_rgctx_invoke (m, FALSE);
		} else {
			// Interface methods are laid out consecutively from the interface's offset: offset 10
			// and slot 2 give vtable entry 12.
			index = offset + imt_method->slot;
			m = orva_class_get_vtable_entry (vt->klass, index);
			// After a variant match the implementation depends on which interface instance was
			// asked for, so the method becomes a case of the thunk, not the slot's sole target.
			if (variance_used && orva_class_has_variant_generic_params (imt_method->klass))
				variant_iface = imt_method;
			if (m && orva_method_needs_static_rgctx_invoke (m, FALSE))
				need_rgctx_tramp = TRUE;
		}
		/* A shared slot holds a thunk: the implementation's own slot is patched instead. */
		if (vt->imt_collisions_bitmap & (1u << imt_slot))
			vtable_slot_to_patch = &vt->vtable [index];
	} else if (vt && vtable_slot && m && (m->is_inflated ? ((OrvaMethodInflated *) m)->declaring : m)->is_generic &&
	        (!m->is_inflated || !((OrvaMethodInflated *) m)->context.method_inst ||
	                ((OrvaMethodInflated *) m)->context.method_inst->is_open)) {
		/* A generic virtual method: the call site passes the instance it wants. */
		OrvaMethod *passed = orva_arch_find_imt_method (regs, code);
		// The method fetched from the registers has to carry the type arguments; without an
		// instantiation there is nothing to inflate m with.
		orvaeg_assert (passed->is_inflated);
		if (!m->klass->generic_class)
			orvaeg_assert (!m->klass->generic_container);
		// As in the interface case, class arguments come from the method found in the vtable and
		// method arguments from the one passed.
		OrvaGenericContext context;
		context.class_inst = m->klass->generic_class ? m->klass->generic_class->context.class_inst : NULL;
		context.method_inst = ((OrvaMethodInflated *) passed)->context.method_inst;
		OrvaMethod *decl = m->is_inflated ? ((OrvaMethodInflated *) m)->declaring : m;
		m = orva_class_inflate_generic_method (decl, &context);
		generic_virtual = passed;
		need_rgctx_tramp = orva_method_needs_static_rgctx_invoke (m, FALSE);
	}

	if (m->iflags & METHOD_IMPL_ATTRIBUTE_SYNCHRONIZED) {
		// Callers must take the object's lock, so the wrapper is compiled in place of the method.
		// The rgctx flag was computed for the old method and is reset; the test below decides
		// afresh for the wrapper.
		OrvaMethod *wrapper = orva_marshal_get_synchronized_wrapper ? orva_marshal_get_synchronized_wrapper (m) : NULL;
		if (wrapper) {
			m = wrapper;
			need_rgctx_tramp = FALSE;
		}
	}
	/* Shared code of a value type's method finds its class in the rgctx register, which a call
	 * through a slot or without a call site does not set. */
	if ((!code || vtable_slot) && orva_method_needs_static_rgctx_invoke (m, FALSE))
		need_rgctx_tramp = TRUE;

	gpointer addr = orva_compile_method (m);
	orvaeg_assert (addr);

	if (generic_virtual || variant_iface) {
		orvaeg_assert (vtable_slot);
		// The receiver's class decides about unboxing here, since calls through this slot pass a
		// boxed object when that class is a value type.
		addr = mini_add_method_trampoline (NULL, m, addr, need_rgctx_tramp, orva_class_is_valuetype (vt->klass));
		// The slot can lead to several methods, so this target is added as a case for the method
		// passed. The early return keeps the code below from overwriting the slot with a single
		// target.
		orva_method_add_generic_virtual_invocation (domain, vt, vtable_slot,
		        generic_virtual ? generic_virtual : variant_iface, addr);
		return addr;
	}

	// A call through a slot passes the boxed object, while a value type's method expects the
	// address of the value. Direct calls already pass that address and need no adjustment.
	gboolean unbox = vtable_slot && orva_class_is_valuetype (m->klass);
	addr = mini_add_method_trampoline (NULL, m, addr, need_rgctx_tramp, unbox);

	if (code && vtable_slot) {
		/* A slot belongs to its vtable's domain: another domain's slot is left alone. */
		if (vtable_slot_to_patch && vt && vt->domain == domain) {
			orvaeg_assert (*vtable_slot_to_patch);
			*vtable_slot_to_patch = orva_get_addr_from_ftnptr (addr);
		}
	} else if (code) {
		// A direct call: later calls from this site can go straight to the code, if
		// patch_call_site finds both ends suitable.
		patch_call_site (domain, code, addr);
	} else {
		// A jump has no call site to patch. The addresses of cells waiting for this method were
		// collected in the domain's table; each cell gets the final address, and the list is
		// dropped since it has done its work. The domain lock covers lookup and removal together.
		OrvaJitDomainInfo *info = domain_jit_info (domain);
		if (info && info->jump_target_got_slot_hash) {
			orva_domain_lock (domain);
			OrvaegSList *list = (OrvaegSList *) orvaeg_g_hash_table_lookup (info->jump_target_got_slot_hash, m);
			if (list) {
				for (OrvaegSList *l = list; l; l = l->next)
					*(gpointer *) l->data = addr;
				orvaeg_g_hash_table_remove (info->jump_target_got_slot_hash, m);
				orvaeg_g_slist_free (list);
			}
			orva_domain_unlock (domain);
		}
	}
	return addr;
}

// Serves both the JIT and the JUMP kind: arg is the method, and common_call_trampoline tells the
// two apart by whether code is NULL.
extern "C" gpointer
orva_magic_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp)
{
	(void) tramp;
	__atomic_add_fetch (&orva_trampoline_calls, 1, __ATOMIC_RELAXED);
	return common_call_trampoline (regs, code, (OrvaMethod *) arg, NULL, NULL, FALSE);
}

extern "C" gpointer
orva_vcall_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp)
{
	(void) tramp;
	// The argument is a signed slot number stored in a pointer, so it is converted through gssize
	// to keep its sign.
	int slot = (int) (gssize) arg;
	__atomic_add_fetch (&orva_trampoline_calls, 1, __ATOMIC_RELAXED);
	OrvaObject *this_arg = this_argument (regs);
	orvaeg_assert (this_arg);
	OrvaVTable *vt = this_arg->vtable;
	OrvaMethod *m = NULL;
	gboolean need_rgctx = FALSE;
	gpointer *vtable_slot;
	// Zero and above index the vtable's method array, where the method is known at once. Negative
	// numbers count words down from the start of the vtable, which is the IMT; m then stays NULL
	// and is resolved by common_call_trampoline.
	if (slot >= 0) {
		vtable_slot = &vt->vtable [slot];
		m = orva_class_get_vtable_entry (vt->klass, slot);
		orvaeg_assert (m);
		need_rgctx = orva_method_needs_static_rgctx_invoke (m, FALSE);
	} else {
		vtable_slot = &((gpointer *) vt) [slot];
	}
	return common_call_trampoline (regs, code, m, vt, vtable_slot, need_rgctx);
}

extern "C" gpointer
orva_aot_trampoline (gssize *, guint8 *, gpointer, guint8 *)
{
	/* There is no AOT image: nothing creates these trampolines. */
	orvaeg_assert_not_reached ();
}

extern "C" gpointer
orva_aot_plt_trampoline (gssize *, guint8 *, gpointer, guint8 *)
{
	orvaeg_assert_not_reached ();
}

extern "C" gpointer
orva_class_init_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp)
{
	(void) tramp;
	OrvaVTable *vtable = (OrvaVTable *) arg;
	__atomic_add_fetch (&orva_trampoline_calls, 1, __ATOMIC_RELAXED);
	// Runs the type initializer, or finds that it has run. If it raises an exception, the site is
	// left as it is and calls in again next time.
	orva_runtime_class_init (vtable);
	/* While the initializer still runs on this thread the site must keep calling in. */
	if ((__atomic_load_n (&vtable->flags, __ATOMIC_ACQUIRE) & ORVA_VTABLE_INITIALIZED) && code)
		orva_arch_nullify_class_init_trampoline (code, (gsize *) regs);
	return NULL;
}

extern "C" gpointer
orva_generic_class_init_trampoline (gssize *, guint8 *, gpointer arg, guint8 *)
{
	__atomic_add_fetch (&orva_trampoline_calls, 1, __ATOMIC_RELAXED);
	// The vtable arrives with each call, so one call site can serve different classes; unlike the
	// plain class-init handler, this one leaves the site unpatched.
	orva_runtime_class_init ((OrvaVTable *) arg);
	return NULL;
}

extern "C" gpointer
orva_rgctx_lazy_fetch_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp)
{
	(void) code;
	(void) tramp;
	// The argument encodes both the kind of context and the index into it, taken apart by the
	// ORVA_RGCTX_SLOT macros.
	guint32 slot = (guint32) (gsize) arg;
	__atomic_add_fetch (&orva_trampoline_calls, 1, __ATOMIC_RELAXED);
	if (!generics_counters_registered) {
		generics_counters_registered = TRUE;
		orva_counters_register ("RGCTX unmanaged lookups", ORVA_COUNTER_GENERICS | ORVA_COUNTER_INT,
		        &rgctx_unmanaged_lookups);
	}
	__atomic_add_fetch (&rgctx_unmanaged_lookups, 1, __ATOMIC_RELAXED);
	gpointer value = NULL;
	// The context pointer is taken from the saved EDX: a method context for an mrgctx slot,
	// otherwise the vtable of the class.
	gpointer ctx = (gpointer) regs [X86_EDX];
	if (ORVA_RGCTX_SLOT_IS_MRGCTX (slot)) {
		orvaeg_assert (orva_method_fill_runtime_generic_context);
		orva_method_fill_runtime_generic_context (ctx, ORVA_RGCTX_SLOT_INDEX (slot), &value);
	} else {
		orvaeg_assert (orva_class_fill_runtime_generic_context);
		orva_class_fill_runtime_generic_context ((OrvaVTable *) ctx, ORVA_RGCTX_SLOT_INDEX (slot), &value);
	}
	return value;
}

extern "C" gpointer
orva_monitor_enter_trampoline (gssize *, guint8 *, gpointer arg, guint8 *)
{
	// The monitor functions are weak references that may be NULL, so this stops with an assertion
	// instead of calling address 0.
	orvaeg_assert (orva_monitor_enter);
	orva_monitor_enter ((OrvaObject *) arg);
	return NULL;
}

extern "C" gpointer
orva_monitor_exit_trampoline (gssize *, guint8 *, gpointer arg, guint8 *)
{
	orvaeg_assert (orva_monitor_exit);
	orva_monitor_exit ((OrvaObject *) arg);
	return NULL;
}

extern "C" gpointer
orva_handler_block_guard_trampoline (gssize *, guint8 *, gpointer, guint8 *)
{
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	// Copied before the fields are cleared. Giving the copy the resume address as its EIP makes an
	// exception raised below appear to come from the point where execution would have continued.
	OrvaContext ctx = jit_tls->handler_block_context;
	gpointer resume_ip = jit_tls->handler_block_return_address;
	ctx.eip = (guint32) (gsize) resume_ip;
	// Cleared before the raise, which does not come back here; a value left behind would be taken
	// for a pending guard.
	jit_tls->handler_block_return_address = NULL;
	jit_tls->handler_block = NULL;
	OrvaException *exc;
	// Without a resume address there is nowhere to continue, so an engine exception is raised
	// instead of returning NULL as a place to jump to.
	if (resume_ip)
		exc = orva_thread_resume_interruption ? orva_thread_resume_interruption () : NULL;
	else
		exc = orva_get_exception_execution_engine (
		        "Invalid internal state, resuming abort after handler block but no resume ip found");
	if (exc)
		orva_raise_exception_with_ctx (exc, &ctx);
	return resume_ip;
}

/* The delegate-invoke wrapper of Invoke: the general path (multicast, open virtual). */
#pragma weak orva_marshal_get_delegate_invoke

static OrvaMethodSignature *
delegate_target_signature (OrvaDelegateTrampInfo *info, OrvaMethod *method)
{
	// The cached signature belongs to info->method. It does not apply when the delegate's target
	// was found through its code address or differs from that method.
	if (info->sig && info->method == method)
		return info->sig;
	return orva_method_signature (method);
}

extern "C" gpointer
orva_delegate_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp)
{
	(void) code;
	(void) tramp;
	// Runs on an invocation of a delegate that has no final invoke code yet. It works out the
	// target method, makes sure method_ptr leads to compiled code, picks a short invoke stub or
	// the general wrapper, stores the choice in the delegate and, where other delegates may share
	// it, in info.
	OrvaDelegateTrampInfo *info = (OrvaDelegateTrampInfo *) arg;
	OrvaDomain *domain = orva_domain_get ();
	__atomic_add_fetch (&orva_trampoline_calls, 1, __ATOMIC_RELAXED);
	OrvaDelegate *delegate = (OrvaDelegate *) this_argument (regs);

	OrvaMethod *method = delegate->method;
	if (!method && delegate->method_ptr) {
		// A delegate made from a bare code address has no method; the JIT info covering that
		// address supplies it. If there is none, method stays NULL and the code address is used as
		// it stands.
		OrvaJitInfo *ji = mini_jit_info_table_find (domain, (char *) delegate->method_ptr, NULL);
		if (ji)
			method = ji->d.method;
	}
	gboolean add_unbox = FALSE;
	OrvaMethodSignature *sig = NULL;
	if (method) {
		sig = delegate_target_signature (info, method);
		/* An instance method of a value type gets the boxed object: step over its header. */
		if (delegate->method && sig->hasthis && orva_class_is_valuetype (method->klass))
			add_unbox = TRUE;
	}

	gboolean enable_caching = TRUE;
	// An instance method without a target: either the receiver comes as the first argument of the
	// invocation, or the delegate is bound to a null receiver.
	gboolean callvirt = !delegate->target && sig && sig->hasthis;
	// Differing counts show that the receiver is an argument: Invoke (Foo, int) has two parameters
	// and Foo.Bar (int) has one. With equal counts callvirt stays set and the wrapper handles the
	// call.
	if (callvirt && sig->param_count != info->invoke_sig->param_count) {
		/* An open instance delegate: a plain call when nothing can override the method. */
		if (((method->klass->flags & TYPE_ATTRIBUTE_SEALED) || !(method->flags & METHOD_ATTRIBUTE_VIRTUAL)) &&
		        !(orva_class_is_valuetype (method->klass) == FALSE && sig->ret->type == ORVA_TYPE_VALUETYPE &&
		                !sig->ret->data.klass->enumtype)) {
			callvirt = FALSE;
			enable_caching = FALSE;
		}
	}
	// An abstract method has no code of its own, so the target's class supplies the override.
	// Another target may lead to another override, which is why the result must not be cached.
	if (delegate->target && method && (method->flags & METHOD_ATTRIBUTE_VIRTUAL) &&
	        (method->flags & METHOD_ATTRIBUTE_ABSTRACT) && (method->klass->flags & TYPE_ATTRIBUTE_ABSTRACT)) {
		method = orva_object_get_virtual_method (delegate->target, method);
		enable_caching = FALSE;
	}
	if (method && (method->iflags & METHOD_IMPL_ATTRIBUTE_SYNCHRONIZED) && orva_marshal_get_synchronized_wrapper) {
		OrvaMethod *wrapper = orva_marshal_get_synchronized_wrapper (method);
		if (wrapper)
			method = wrapper;
	}
	// The answer stored in info holds for info->method alone; an override or a synchronized
	// wrapper chosen above has to be asked about again.
	gboolean need_rgctx = method ? (method == info->method ? info->need_rgctx_tramp : orva_method_needs_static_rgctx_invoke (method, FALSE)) : FALSE;

	if (method && !callvirt) {
		// A cell outside the delegate that remembers the compiled address, so that another
		// delegate using the same cell skips the compilation. It may be absent, and it is neither
		// read nor written when caching is off.
		gpointer *code_cell = (gpointer *) delegate->method_code;
		if (enable_caching && code_cell && *code_cell) {
			delegate->method_ptr = *code_cell;
		} else {
			gpointer compiled = orva_compile_method (method);
			// The stored address already includes the unbox and rgctx steps, so whoever takes it
			// from the cell must not add them again.
			delegate->method_ptr = mini_add_method_trampoline (NULL, method, compiled, need_rgctx, add_unbox);
			if (enable_caching && code_cell)
				*code_cell = delegate->method_ptr;
		}
	} else if (method && need_rgctx) {
		// The wrapper path still calls through method_ptr, so shared code gets its context put in
		// front of the existing address.
		delegate->method_ptr = orva_create_static_rgctx_trampoline (method, delegate->method_ptr);
	}

	// A previous link means that several targets have to be called, which the short stubs cannot
	// do.
	gboolean multicast = ((OrvaMulticastDelegate *) delegate)->prev != NULL;
	gpointer invoke_code = NULL;
	if (!multicast && !callvirt) {
		// Static Bar (string, int) bound to a string and invoked as Invoke (int) has 2 == 1 + 1
		// parameters: the target takes the place of the first argument. For a value-type first
		// parameter invoke_code stays NULL and the wrapper is used.
		if (method && !sig->hasthis && sig->param_count == info->invoke_sig->param_count + 1) {
			/* A static method closed over its first argument; a boxed value is unboxed by the
			 * invoke wrapper. */
			if (orva_type_is_reference (sig->params [0]))
				invoke_code = info->impl_this;
		} else
			invoke_code = delegate->target ? info->impl_this : info->impl_nothis;
	}
	// Also reached when the architecture offered no stub for this signature and impl_this or
	// impl_nothis is NULL.
	if (!invoke_code) {
		OrvaMethod *wrapper = orva_marshal_get_delegate_invoke ? orva_marshal_get_delegate_invoke (info->invoke, delegate) : NULL;
		if (!wrapper) {
			OrvaException *ex = orva_get_exception_not_supported (
			        "Invoking this delegate needs the delegate-invoke wrapper, which is not available");
			orva_raise_exception (ex);
		}
		invoke_code = mini_add_method_trampoline (NULL, wrapper, orva_compile_method (wrapper),
		        orva_method_needs_static_rgctx_invoke (wrapper, FALSE), FALSE);
	}
	delegate->invoke_impl = invoke_code;
	// An info without a method is shared by all delegates of the class, so storing one delegate's
	// target in it would misdirect the others.
	if (enable_caching && !callvirt && info->method) {
		info->method_ptr = delegate->method_ptr;
		// Orders the two stores: whoever sees the new invoke_impl must also find the method_ptr
		// that goes with it.
		__atomic_thread_fence (__ATOMIC_SEQ_CST);
		info->invoke_impl = delegate->invoke_impl;
	}
	return invoke_code;
}

extern "C" OrvaTrampolineFunc
orva_get_trampoline_func (OrvaTrampolineType tramp_type)
{
	// ORVA_TRAMPOLINE_GENERIC_VIRTUAL_REMOTING has no handler and would reach the assertion, so
	// callers must not ask for it; orva_trampolines_init skips it for that reason.
	switch (tramp_type) {
	case ORVA_TRAMPOLINE_JIT:
	case ORVA_TRAMPOLINE_JUMP:
		return orva_magic_trampoline;
	case ORVA_TRAMPOLINE_CLASS_INIT:
		return orva_class_init_trampoline;
	case ORVA_TRAMPOLINE_GENERIC_CLASS_INIT:
		return orva_generic_class_init_trampoline;
	case ORVA_TRAMPOLINE_RGCTX_LAZY_FETCH:
		return orva_rgctx_lazy_fetch_trampoline;
	case ORVA_TRAMPOLINE_AOT:
		return orva_aot_trampoline;
	case ORVA_TRAMPOLINE_AOT_PLT:
		return orva_aot_plt_trampoline;
	case ORVA_TRAMPOLINE_DELEGATE:
		return orva_delegate_trampoline;
	case ORVA_TRAMPOLINE_RESTORE_STACK_PROT:
		return orva_altstack_restore_prot;
	case ORVA_TRAMPOLINE_MONITOR_ENTER:
		return orva_monitor_enter_trampoline;
	case ORVA_TRAMPOLINE_MONITOR_EXIT:
		return orva_monitor_exit_trampoline;
	case ORVA_TRAMPOLINE_VCALL:
		return orva_vcall_trampoline;
	case ORVA_TRAMPOLINE_HANDLER_BLOCK_GUARD:
		return orva_handler_block_guard_trampoline;
	default:
		orvaeg_assert_not_reached ();
	}
}

extern "C" guint8 *
orva_get_trampoline_code (OrvaTrampolineType tramp_type)
{
	// Fails for a kind that got no generic trampoline, and for any kind before
	// orva_trampolines_init or after the clean-up.
	orvaeg_assert (orva_trampoline_code [tramp_type]);
	return orva_trampoline_code [tramp_type];
}

/* ---- start-up ---- */

static void
create_generic (OrvaTrampolineType kind)
{
	/* A kind whose handler is not linked into this program gets no generic trampoline. */
	if (!orva_get_trampoline_func (kind))
		return;
	OrvaTrampInfo *info = NULL;
	orva_trampoline_code [kind] = orva_arch_create_generic_trampoline (kind, &info, FALSE);
	orva_tramp_info_register (info);
}

extern "C" void
orva_trampolines_init (void)
{
	pthread_mutexattr_t attr;
	pthread_mutexattr_init (&attr);
	// Recursive, so a thread that holds the mutex may call another creation function that takes it
	// as well.
	pthread_mutexattr_settype (&attr, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init (&trampolines_mutex, &attr);
	pthread_mutexattr_destroy (&attr);
	// In this mode no code may be generated at run time, so the mutex is all that gets set up.
	if (orva_aot_only)
		return;
	for (int kind = 0; kind < ORVA_TRAMPOLINE_NUM; kind++) {
		if (kind == ORVA_TRAMPOLINE_GENERIC_VIRTUAL_REMOTING)
			continue;
		create_generic ((OrvaTrampolineType) kind);
	}
	// Has to follow the loop: it creates nothing unless the generic trampoline of the handler
	// block guard exists.
	orva_create_handler_block_trampoline ();
	orva_counters_register ("Calls to trampolines", ORVA_COUNTER_JIT | ORVA_COUNTER_INT, &orva_trampoline_calls);
	orva_counters_register ("JIT trampolines", ORVA_COUNTER_JIT | ORVA_COUNTER_INT, &jit_trampolines);
	orva_counters_register ("Unbox trampolines", ORVA_COUNTER_JIT | ORVA_COUNTER_INT, &unbox_trampolines);
	orva_counters_register ("Static rgctx trampolines", ORVA_COUNTER_JIT | ORVA_COUNTER_INT,
	        &static_rgctx_trampolines);
}

// Must run when no other thread creates or looks up trampolines, as the tables are destroyed
// without the lock and the mutex goes last.
extern "C" void
orva_trampolines_cleanup (void)
{
	if (class_init_hash_addr)
		orvaeg_g_hash_table_destroy (class_init_hash_addr);
	if (rgctx_lazy_fetch_trampoline_hash)
		orvaeg_g_hash_table_destroy (rgctx_lazy_fetch_trampoline_hash);
	if (rgctx_lazy_fetch_trampoline_hash_addr)
		orvaeg_g_hash_table_destroy (rgctx_lazy_fetch_trampoline_hash_addr);
	class_init_hash_addr = NULL;
	rgctx_lazy_fetch_trampoline_hash = NULL;
	rgctx_lazy_fetch_trampoline_hash_addr = NULL;
	/* The code lived in the global code manager, which the JIT's clean-up destroys. */
	memset (orva_trampoline_code, 0, sizeof (orva_trampoline_code));
	// These pointers lead into code that is about to disappear. Resetting them makes a later
	// initialization create the trampolines anew instead of handing out stale addresses.
	generic_class_init_trampoline = NULL;
	monitor_enter_trampoline = NULL;
	monitor_exit_trampoline = NULL;
	handler_block_trampoline = NULL;
	nullified_class_init_trampoline = NULL;
	pthread_mutex_destroy (&trampolines_mutex);
}

/* ---- creation ---- */

extern "C" gpointer
orva_create_specific_trampoline (gpointer arg1, int tramp_type, OrvaDomain *domain, guint32 *code_len)
{
	// code_len may be NULL; the callers that need the size pass an address and check that it is
	// not zero.
	return orva_arch_create_specific_trampoline (arg1, (OrvaTrampolineType) tramp_type, domain, code_len);
}

extern "C" gpointer
orva_create_jit_trampoline_in_domain (OrvaDomain *domain, OrvaMethod *method)
{
	// The lock is released while the code is generated, so two threads may each make a trampoline
	// for the same method. Both lead to the same handler with the same argument, so either address
	// works for its caller.
	OrvaJitDomainInfo *info = domain_jit_info (domain);
	orva_domain_lock (domain);
	gpointer tramp = orvaeg_g_hash_table_lookup (info->jit_trampoline_hash, method);
	orva_domain_unlock (domain);
	if (tramp)
		return tramp;
	tramp = orva_create_specific_trampoline (method, ORVA_TRAMPOLINE_JIT, domain, NULL);
	orva_domain_lock (domain);
	orvaeg_g_hash_table_insert (info->jit_trampoline_hash, method, tramp);
	orva_domain_unlock (domain);
	__atomic_add_fetch (&jit_trampolines, 1, __ATOMIC_RELAXED);
	return tramp;
}

extern "C" gpointer
orva_create_jit_trampoline (OrvaMethod *method)
{
	return orva_create_jit_trampoline_in_domain (orva_domain_get (), method);
}

extern "C" gpointer
orva_create_jit_trampoline_from_token (OrvaImage *image, guint32 token)
{
	OrvaDomain *domain = orva_domain_get ();
	// A trampoline carries one word as its argument, so image and token travel as a pair, in
	// domain memory because the trampoline refers to it for as long as it exists.
	gpointer *pair = (gpointer *) orva_domain_alloc (domain, 2 * sizeof (gpointer));
	pair [0] = image;
	pair [1] = (gpointer) (gsize) token;
	__atomic_add_fetch (&jit_trampolines, 1, __ATOMIC_RELAXED);
	return orva_create_specific_trampoline (pair, ORVA_TRAMPOLINE_AOT, domain, NULL);
}

extern "C" gpointer
orva_create_jump_trampoline (OrvaDomain *domain, OrvaMethod *method, gboolean add_sync_wrapper)
{
	(void) add_sync_wrapper;
	OrvaJitInfo *ji = NULL;
	// Code that exists is handed out directly, which saves a trampoline. Synchronized methods are
	// kept out of this shortcut because common_call_trampoline has to substitute their wrapper.
	gpointer code = orva_jit_find_compiled_method_with_jit_info (domain, method, &ji);
	/* Shared generic code needs its instantiation, which only a trampoline call recovers. */
	if (code && !(ji && ji->has_generic_jit_info) && !(method->iflags & METHOD_IMPL_ATTRIBUTE_SYNCHRONIZED))
		return code;

	OrvaJitDomainInfo *info = domain_jit_info (domain);
	orva_domain_lock (domain);
	gpointer tramp = orvaeg_g_hash_table_lookup (info->jump_trampoline_hash, method);
	orva_domain_unlock (domain);
	if (tramp)
		return tramp;

	guint32 code_size = 0;
	tramp = orva_create_specific_trampoline (method, ORVA_TRAMPOLINE_JUMP, orva_domain_get (), &code_size);
	// The size becomes the range of the JIT info below; with zero the trampoline could not be
	// found by address.
	orvaeg_assert (code_size);
	/* A walk through the trampoline finds the method. */
	ji = (OrvaJitInfo *) orva_domain_alloc (domain, ORVA_SIZEOF_JIT_INFO);
	memset (ji, 0, ORVA_SIZEOF_JIT_INFO);
	ji->code_start = tramp;
	ji->code_size = (int) code_size;
	ji->d.method = method;
	// Added before the trampoline enters the hash table, so that an address obtained from the
	// table can already be resolved to its method.
	orva_jit_info_table_add (domain, ji);

	orva_domain_lock (domain);
	orvaeg_g_hash_table_insert (info->jump_trampoline_hash, method, tramp);
	orva_domain_unlock (domain);
	return tramp;
}

extern "C" gpointer
orva_create_class_init_trampoline (OrvaVTable *vtable)
{
	// A generic type definition has no instance whose initializer could run.
	orvaeg_assert (!vtable->klass->generic_container);
	OrvaDomain *domain = vtable->domain;
	OrvaJitDomainInfo *info = domain_jit_info (domain);
	orva_domain_lock (domain);
	gpointer code = orvaeg_g_hash_table_lookup (info->class_init_trampoline_hash, vtable);
	orva_domain_unlock (domain);
	if (code)
		return code;
	code = orva_create_specific_trampoline (vtable, ORVA_TRAMPOLINE_CLASS_INIT, domain, NULL);
	code = orva_create_ftnptr (domain, code);
	orva_domain_lock (domain);
	orvaeg_g_hash_table_insert (info->class_init_trampoline_hash, vtable, code);
	orva_domain_unlock (domain);

	// The reverse map is shared by all domains and therefore has its own lock. The domain lock has
	// been released by now, so the two are not held together here.
	tramp_lock ();
	if (!class_init_hash_addr)
		class_init_hash_addr = orvaeg_g_hash_table_new (NULL, NULL);
	orvaeg_g_hash_table_insert (class_init_hash_addr, code, vtable);
	tramp_unlock ();
	return code;
}

extern "C" gpointer
orva_create_generic_class_init_trampoline (void)
{
	tramp_lock ();
	// One trampoline serves the whole process. Checking and creating under the same lock makes
	// sure that it is generated once.
	if (!generic_class_init_trampoline) {
		OrvaTrampInfo *info = NULL;
		generic_class_init_trampoline = orva_arch_create_generic_class_init_trampoline (&info, FALSE);
		orva_tramp_info_register (info);
	}
	gpointer code = generic_class_init_trampoline;
	tramp_unlock ();
	return code;
}

extern "C" gpointer
orva_create_rgctx_lazy_fetch_trampoline (guint32 offset)
{
	tramp_lock ();
	// The table does not exist before the first fetch trampoline has been made, which counts as
	// not found.
	gpointer tramp = rgctx_lazy_fetch_trampoline_hash ? orvaeg_g_hash_table_lookup (rgctx_lazy_fetch_trampoline_hash, GUINT_TO_POINTER (offset)) : NULL;
	tramp_unlock ();
	if (tramp)
		return tramp;

	OrvaTrampInfo *info = NULL;
	tramp = orva_arch_create_rgctx_lazy_fetch_trampoline (offset, &info, FALSE);
	orva_tramp_info_register (info);
	// Made in the root domain because the result is shared by all domains and must outlive any one
	// of them.
	tramp = orva_create_ftnptr (orva_get_root_domain (), tramp);

	tramp_lock ();
	if (!rgctx_lazy_fetch_trampoline_hash) {
		rgctx_lazy_fetch_trampoline_hash = orvaeg_g_hash_table_new (NULL, NULL);
		rgctx_lazy_fetch_trampoline_hash_addr = orvaeg_g_hash_table_new (NULL, NULL);
	}
	orvaeg_g_hash_table_insert (rgctx_lazy_fetch_trampoline_hash, GUINT_TO_POINTER (offset), tramp);
	// Slot plus one is stored, and the largest value would wrap to 0 and look like a missing
	// entry. Slot 5 is stored as 6 and comes back from
	// orva_find_rgctx_lazy_fetch_trampoline_by_addr as 5.
	orvaeg_assert (offset != (guint32) -1);
	orvaeg_g_hash_table_insert (rgctx_lazy_fetch_trampoline_hash_addr, tramp, GUINT_TO_POINTER (offset + 1));
	if (!generics_counters_registered) {
		generics_counters_registered = TRUE;
		orva_counters_register ("RGCTX unmanaged lookups", ORVA_COUNTER_GENERICS | ORVA_COUNTER_INT,
		        &rgctx_unmanaged_lookups);
	}
	static gboolean fetch_counter_registered;
	if (!fetch_counter_registered) {
		fetch_counter_registered = TRUE;
		orva_counters_register ("RGCTX num lazy fetch trampolines", ORVA_COUNTER_GENERICS | ORVA_COUNTER_INT,
		        &rgctx_num_lazy_fetch_trampolines);
	}
	// A plain increment is enough because trampolines_mutex is held.
	rgctx_num_lazy_fetch_trampolines++;
	tramp_unlock ();
	return tramp;
}

extern "C" gpointer
orva_create_monitor_enter_trampoline (void)
{
	tramp_lock ();
	// Created on first use under the lock and then shared by the whole process.
	if (!monitor_enter_trampoline) {
		OrvaTrampInfo *info = NULL;
		monitor_enter_trampoline = orva_arch_create_monitor_enter_trampoline (&info, FALSE);
		orva_tramp_info_register (info);
	}
	gpointer code = monitor_enter_trampoline;
	tramp_unlock ();
	return code;
}

extern "C" gpointer
orva_create_monitor_exit_trampoline (void)
{
	tramp_lock ();
	if (!monitor_exit_trampoline) {
		OrvaTrampInfo *info = NULL;
		monitor_exit_trampoline = orva_arch_create_monitor_exit_trampoline (&info, FALSE);
		orva_tramp_info_register (info);
	}
	gpointer code = monitor_exit_trampoline;
	tramp_unlock ();
	return code;
}

extern "C" gpointer
orva_create_handler_block_trampoline (void)
{
	orvaeg_assert (!orva_aot_only);
	// The quick path avoids the lock; the acquire load pairs with the release store below, so the
	// trampoline's code is visible along with its address.
	gpointer code = __atomic_load_n (&handler_block_trampoline, __ATOMIC_ACQUIRE);
	if (code)
		return code;
	tramp_lock ();
	// Checked again under the lock, as another thread may have been faster. If the guard's generic
	// trampoline is absent, nothing is created and the function answers NULL.
	if (!handler_block_trampoline && orva_trampoline_code [ORVA_TRAMPOLINE_HANDLER_BLOCK_GUARD]) {
		OrvaTrampInfo *info = NULL;
		code = orva_arch_create_handler_block_trampoline (&info, FALSE);
		orva_tramp_info_register (info);
		__atomic_thread_fence (__ATOMIC_SEQ_CST);
		__atomic_store_n (&handler_block_trampoline, code, __ATOMIC_RELEASE);
	}
	// Read again rather than relying on the local variable, which is still NULL when another
	// thread did the work.
	code = handler_block_trampoline;
	tramp_unlock ();
	return code;
}

extern "C" gpointer
mini_get_nullified_class_init_trampoline (void)
{
	// No lock is taken, so several first callers may each run the creation; the last store remains
	// and later callers get that address.
	gpointer code = __atomic_load_n (&nullified_class_init_trampoline, __ATOMIC_ACQUIRE);
	if (code)
		return code;
	OrvaTrampInfo *info = NULL;
	code = orva_arch_get_nullified_class_init_trampoline (&info);
	orva_tramp_info_register (info);
	__atomic_thread_fence (__ATOMIC_SEQ_CST);
	__atomic_store_n (&nullified_class_init_trampoline, code, __ATOMIC_RELEASE);
	return code;
}

/* Static rgctx trampolines are keyed by (method, address). */
static guint
rgctx_pair_hash (gconstpointer key)
{
	const gpointer *p = (const gpointer *) key;
	// Swapping the two words gives the same hash, which costs no more than a collision, since
	// rgctx_pair_equal compares them in order.
	return (guint) ((gsize) p [0] ^ (gsize) p [1]);
}

static gboolean
rgctx_pair_equal (gconstpointer a, gconstpointer b)
{
	const gpointer *p = (const gpointer *) a, *q = (const gpointer *) b;
	return p [0] == q [0] && p [1] == q [1];
}

extern "C" gpointer
orva_create_static_rgctx_trampoline (OrvaMethod *m, gpointer addr)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaJitDomainInfo *info = domain_jit_info (domain);
	// The context follows from the method, so method and address suffice as the key.
	gpointer ctx = mini_method_get_rgctx (m);
	gpointer key [2] = { m, addr };

	orva_domain_lock (domain);
	if (!info->static_rgctx_trampoline_hash)
		info->static_rgctx_trampoline_hash = orvaeg_g_hash_table_new (rgctx_pair_hash, rgctx_pair_equal);
	// A key on the stack is enough for a lookup; the one inserted below has to outlive this call
	// and is therefore allocated in the domain.
	gpointer res = orvaeg_g_hash_table_lookup (info->static_rgctx_trampoline_hash, key);
	orva_domain_unlock (domain);
	if (res)
		return res;

	// Generated without the domain lock, so two threads may build equal trampolines for one key;
	// each of them works.
	res = orva_arch_get_static_rgctx_trampoline (m, ctx, addr);
	orva_domain_lock (domain);
	gpointer *dkey = (gpointer *) orva_domain_alloc (domain, 2 * sizeof (gpointer));
	dkey [0] = m;
	dkey [1] = addr;
	orvaeg_g_hash_table_insert (info->static_rgctx_trampoline_hash, dkey, res);
	__atomic_add_fetch (&static_rgctx_trampolines, 1, __ATOMIC_RELAXED);
	orva_domain_unlock (domain);
	return res;
}

extern "C" gpointer
mini_add_method_trampoline (OrvaMethod *orig_method, OrvaMethod *m, gpointer compiled_method,
        gboolean add_static_rgctx_tramp, gboolean add_unbox_tramp)
{
	(void) orig_method;
	// The unbox step is put on first and the rgctx step around it, so a call runs them in reverse:
	// the rgctx trampoline loads the context and goes to the unbox trampoline, which adjusts the
	// receiver and goes to the compiled code. With neither flag set the address comes back
	// unchanged.
	gpointer addr = compiled_method;
	if (add_unbox_tramp) {
		__atomic_add_fetch (&unbox_trampolines, 1, __ATOMIC_RELAXED);
		addr = orva_arch_get_unbox_trampoline (m, addr);
	}
	if (add_static_rgctx_tramp)
		addr = orva_create_static_rgctx_trampoline (m, addr);
	return addr;
}

extern "C" OrvaVTable *
orva_find_class_init_trampoline_by_addr (gconstpointer addr)
{
	// Stays NULL for an address that is not the start of a class-init trampoline; an address
	// inside one is not recognized either.
	OrvaVTable *res = NULL;
	tramp_lock ();
	if (class_init_hash_addr)
		res = (OrvaVTable *) orvaeg_g_hash_table_lookup (class_init_hash_addr, addr);
	tramp_unlock ();
	return res;
}

extern "C" guint32
orva_find_rgctx_lazy_fetch_trampoline_by_addr (gconstpointer addr)
{
	gsize offset = 0;
	tramp_lock ();
	if (rgctx_lazy_fetch_trampoline_hash_addr)
		offset = (gsize) orvaeg_g_hash_table_lookup (rgctx_lazy_fetch_trampoline_hash_addr, addr);
	tramp_unlock ();
	// A missing entry gives 0 - 1, which is 0xffffffff as guint32. Creation rejects that slot
	// number, so callers can take it as "not found".
	return (guint32) offset - 1;
}

/* ---- delegates ---- */

extern "C" gpointer
orva_create_delegate_trampoline_info (OrvaDomain *domain, OrvaClass *klass, OrvaMethod *method)
{
	OrvaJitDomainInfo *dinfo = domain_jit_info (domain);
	// One info exists per delegate class and target method; a NULL method stands for the info that
	// all targets of the class share.
	gpointer key [2] = { klass, method };
	orva_domain_lock (domain);
	OrvaDelegateTrampInfo *info =
	        (OrvaDelegateTrampInfo *) orvaeg_g_hash_table_lookup (dinfo->delegate_trampoline_hash, key);
	orva_domain_unlock (domain);
	if (info)
		return info;

	OrvaMethod *invoke = orva_get_delegate_invoke (klass);
	orvaeg_assert (invoke);
	info = (OrvaDelegateTrampInfo *) orva_domain_alloc (domain, sizeof (OrvaDelegateTrampInfo));
	memset (info, 0, sizeof (*info));
	info->invoke = invoke;
	info->invoke_sig = orva_method_signature (invoke);
	// Either result may be NULL when there is no short stub for the signature;
	// orva_delegate_trampoline then falls back to the wrapper.
	info->impl_this = orva_arch_get_delegate_invoke_impl (info->invoke_sig, TRUE);
	info->impl_nothis = orva_arch_get_delegate_invoke_impl (info->invoke_sig, FALSE);
	info->method = method;
	if (method) {
		// Computed once here, so that orva_delegate_trampoline need not ask again while the target
		// is still this method.
		info->sig = orva_method_signature (method);
		info->need_rgctx_tramp = orva_method_needs_static_rgctx_invoke (method, FALSE);
	}
	guint32 code_size = 0;
	// At first this is the trampoline that resolves the delegate. Once a delegate with a cacheable
	// target has been resolved, orva_delegate_trampoline replaces it with the final invoke code.
	info->invoke_impl = orva_create_specific_trampoline (info, ORVA_TRAMPOLINE_DELEGATE, domain, &code_size);
	orvaeg_assert (code_size);

	// The table keeps the key pointer, so the key must not stay on the stack.
	gpointer *dkey = (gpointer *) orva_domain_alloc (domain, 2 * sizeof (gpointer));
	dkey [0] = klass;
	dkey [1] = method;
	orva_domain_lock (domain);
	orvaeg_g_hash_table_insert (dinfo->delegate_trampoline_hash, dkey, info);
	orva_domain_unlock (domain);
	return info;
}

extern "C" gpointer
orva_create_delegate_trampoline (OrvaDomain *domain, OrvaClass *klass)
{
	// No target is given, so the trampoline finds it in the delegate on each first invocation.
	OrvaDelegateTrampInfo *info = (OrvaDelegateTrampInfo *) orva_create_delegate_trampoline_info (domain, klass, NULL);
	return info->invoke_impl;
}

/* ---- naming code addresses (debugger aids) ---- */

typedef struct {
	gpointer ip;
	OrvaMethod *method;
} TrampolineSearch;

static void
find_jit_trampoline (gpointer key, gpointer value, gpointer user_data)
{
	TrampolineSearch *search = (TrampolineSearch *) user_data;
	// The table is keyed by method, so finding an address means visiting all entries; the walk
	// goes on after a match.
	if (value == search->ip)
		search->method = (OrvaMethod *) key;
}

/* The method whose JIT trampoline starts exactly at ip in the domain, or NULL. */
static OrvaMethod *
jit_trampoline_method (OrvaDomain *domain, gpointer ip)
{
	OrvaJitDomainInfo *info = domain ? domain_jit_info (domain) : NULL;
	if (!info || !info->jit_trampoline_hash)
		return NULL;
	TrampolineSearch search = { ip, NULL };
	orva_domain_lock (domain);
	orvaeg_g_hash_table_foreach (info->jit_trampoline_hash, find_jit_trampoline, &search);
	orva_domain_unlock (domain);
	return search.method;
}

// Describes a code address in a newly allocated string that the caller frees, or answers NULL.
// Compiled methods match anywhere in their range, JIT trampolines at their first byte alone.
extern "C" char *
orva_pmip (void *ip)
{
	OrvaDomain *domain = orva_domain_get ();
	// A thread without a current domain still gets an answer from the root domain.
	if (!domain)
		domain = orva_get_root_domain ();
	OrvaJitInfo *ji = domain ? orva_jit_info_table_find (domain, (char *) ip) : NULL;
	if (ji) {
		char *name = orva_method_full_name (orva_jit_info_get_method (ji), TRUE);
		// The offset counts from the start of the method: code at 0x5000 and an ip of 0x501c print
		// as "+ 0x1c".
		char *res = orvaeg_g_strdup_printf (" %s + 0x%x (%p %p) [%p - %s]", name,
		        (int) ((char *) ip - (char *) ji->code_start), ji->code_start, (char *) ji->code_start + ji->code_size,
		        (void *) domain, domain->friendly_name ? domain->friendly_name : "");
		orvaeg_g_free (name);
		return res;
	}
	OrvaMethod *m = jit_trampoline_method (domain, ip);
	if (m) {
		char *name = orva_method_full_name (m, TRUE);
		char *res = orvaeg_g_strdup_printf ("<%p - JIT trampoline for %s>", ip, name);
		orvaeg_g_free (name);
		return res;
	}
	return NULL;
}

extern "C" void
orva_print_method_from_ip (void *ip)
{
	OrvaDomain *target_domain = NULL;
	// The lookup may find the method in a domain other than the current one, so the domain printed
	// is the one it reports.
	OrvaJitInfo *ji = mini_jit_info_table_find (orva_domain_get (), (char *) ip, &target_domain);
	if (ji) {
		OrvaGenericSharingContext *gsctx =
		        ji->has_generic_jit_info ? orva_jit_info_get_generic_sharing_context (ji) : NULL;
		// Tells apart code shared over value types, code shared over reference types, and code
		// without a sharing context.
		const char *shared = !gsctx ? "" : (gsctx->var_is_vt || gsctx->mvar_is_vt) ? "gsharedvt " : "gshared ";
		char *name = orva_method_full_name (orva_jit_info_get_method (ji), TRUE);
		printf ("IP %p at offset 0x%x of %smethod %s (%p %p)[domain %p - %s]\n", ip,
		        (int) ((char *) ip - (char *) ji->code_start), shared, name, ji->code_start,
		        (char *) ji->code_start + ji->code_size, (void *) target_domain,
		        target_domain && target_domain->friendly_name ? target_domain->friendly_name : "");
		orvaeg_g_free (name);
		fflush (stdout);
		return;
	}
	OrvaMethod *m = jit_trampoline_method (orva_domain_get (), ip);
	if (m) {
		char *name = orva_method_full_name (m, TRUE);
		printf ("IP %p is a JIT trampoline for %s\n", ip, name);
		orvaeg_g_free (name);
		fflush (stdout);
		return;
	}
	// Tried last, because generated helper code belongs to no method and has just its registered
	// description.
	const guint8 *p = (const guint8 *) ip;
	for (TrampInfoEntry *e = __atomic_load_n (&tramp_infos, __ATOMIC_ACQUIRE); e; e = e->next) {
		/* the end counts: a return address right after a stub's last call names the stub */
		if (p >= e->code && p <= e->code + e->code_size) {
			printf ("IP %p is at offset 0x%x of trampoline '%s'.\n", ip, (int) (p - e->code), e->name ? e->name : "");
			fflush (stdout);
			return;
		}
	}
	printf ("No method at %p\n", ip);
	fflush (stdout);
}
