/*
 * jit-declsec.cpp: declarative security seen from the JIT. Link demands are decided while a call
 * is compiled (the call site then throws), and the security frames that stack walks hand to the
 * class library carry each compiled frame's Assert, Deny and PermitOnly sets.
 */
#include <string.h>

#include "mini/driver/jit-declsec.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-stats.h"
#include "mini/exec/trampolines.h"
#include "mini/exec/stack-walk.h"
#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/loader/attributes.h"

/* Bits of a compiled method's CAS word. */
enum {
	// A zero word means nothing is computed yet. A method with no modifiers stores 1, so its
	// frames do not look its flags up again.
	CAS_INITED = 1 << 0,
	CAS_CLASS_ASSERT = 1 << 1,
	CAS_CLASS_DENY = 1 << 2,
	CAS_CLASS_PERMITONLY = 1 << 3,
	CAS_METHOD_ASSERT = 1 << 4,
	CAS_METHOD_DENY = 1 << 5,
	CAS_METHOD_PERMITONLY = 1 << 6
};

/* Declsec flag bits of Assert, Deny and PermitOnly (actions 3, 4, 5). */
#define DECLSEC_ASSERT (1u << 2)
// Action n sits at bit n - 1, so Deny, action 4, is 1 << 3 = 8. These are metadata flags, numbered
// apart from the CAS bits above: the same Deny becomes 32 in the CAS word for a method and 4 for a
// class.
#define DECLSEC_DENY (1u << 3)
#define DECLSEC_PERMITONLY (1u << 4)

/* System.Security.RuntimeSecurityFrame as the class library declares it. */
typedef struct {
	// The fields mirror a managed object, so their order and sizes must change together with the
	// class library's declaration.
	OrvaObject obj;
	OrvaObject *domain;
	OrvaObject *method;
	OrvaDeclSecurityEntry assert_;
	OrvaDeclSecurityEntry deny;
	OrvaDeclSecurityEntry permitonly;
} OrvaRuntimeSecurityFrame;

// The numbers hold for 4-byte pointers: the object header takes 8 bytes, the two references end at
// 16, and each 12-byte entry moves the next offset on, 16, 28, 40, up to 52. A field added on one
// side only stops the build here.
static_assert (offsetof (OrvaRuntimeSecurityFrame, domain) == 8 && offsetof (OrvaRuntimeSecurityFrame, assert_) == 16 &&
                offsetof (OrvaRuntimeSecurityFrame, deny) == 28 && offsetof (OrvaRuntimeSecurityFrame, permitonly) == 40 &&
                sizeof (OrvaRuntimeSecurityFrame) == 52,
        "System.Security.RuntimeSecurityFrame layout");

// Relaxed order is enough, since the counters need no lost increments but order no other memory
// access.
static void
count (gint32 *counter)
{
	__atomic_add_fetch (counter, 1, __ATOMIC_RELAXED);
}

/* The method whose security counts: a managed-to-native or managed-to-managed wrapper's wrapped
 * method, the method itself when it is no wrapper, else NULL. */
static OrvaMethod *
secured_method (OrvaMethod *method)
{
	// The wrapper stands in for its target, so the target's attributes decide. Other wrapper kinds
	// yield NULL and so carry no declarative security.
	if (method->wrapper_type == ORVA_WRAPPER_MANAGED_TO_NATIVE || method->wrapper_type == ORVA_WRAPPER_MANAGED_TO_MANAGED)
		return orva_marshal_method_from_wrapper (method);
	return method->wrapper_type == ORVA_WRAPPER_NONE ? method : NULL;
}

// Unwraps first, then needs the security flag on the method or on its class. Each call is counted,
// whatever the answer.
static gboolean
has_declsec (OrvaMethod *method)
{
	count (&orva_jit_stats.cas_declsec_check);
	method = secured_method (method);
	if (!method)
		return FALSE;
	if (!(method->flags & METHOD_ATTRIBUTE_HAS_SECURITY) && !(method->klass->flags & TYPE_ATTRIBUTE_HAS_SECURITY))
		return FALSE;
	/* Type initializers run whatever their attributes say. */
	return strcmp (method->name, ".cctor") != 0;
}

/* The assembly answers: two bits each, value and known. */
#define CACHED_KNOWN 2
// A field of 0 has not been asked, 2 is a known no and 3 a known yes. The known bit keeps a no
// from being computed again.
#define CACHED_TRUE 1

// Runs a static managed check. An exception or a missing result counts as FALSE, so a check that
// fails to run denies. The boxed boolean lies right behind the object header, hence res + 1.
static gboolean
invoke_boolean (OrvaMethod *method, void **args)
{
	OrvaObject *exc = NULL;
	OrvaObject *res = orva_runtime_invoke (method, NULL, args, &exc);
	return !exc && res && *(OrvaBoolean *) (res + 1);
}

static OrvaObject *
assembly_object (OrvaDomain *domain, OrvaAssembly *assembly)
{
	return orva_assembly_get_object (domain, assembly);
}

extern "C" {

gboolean
orva_method_has_declsec (OrvaMethod *method)
{
	return has_declsec (method);
}

// Asks the class library's security manager once and keeps the answer in the assembly. Without an
// active manager the answer is no, and that is cached as well.
gboolean
orva_declsec_is_assembly_fulltrust (OrvaDomain *domain, OrvaAssembly *assembly)
{
	if (assembly->fulltrust & CACHED_KNOWN)
		return (assembly->fulltrust & CACHED_TRUE) != 0;
	OrvaSecurityManager *secman = orva_is_security_manager_active () ? orva_security_manager_get_methods () : NULL;
	gboolean trusted = FALSE;
	if (secman) {
		void *args [1] = { assembly_object (domain, assembly) };
		trusted = invoke_boolean (secman->linkdemandfulltrust, args);
	}
	assembly->fulltrust = CACHED_KNOWN | (trusted ? CACHED_TRUE : 0);
	return trusted;
}

// A missing public key gives a cached no. No managed code runs here, unlike in the other assembly
// answers that ask the security manager.
static gboolean
is_ecma_signed (OrvaAssembly *assembly)
{
	if (!(assembly->ecma & CACHED_KNOWN)) {
		guint32 size = 0;
		const char *key = orva_image_get_public_key (assembly->image, &size);
		assembly->ecma = CACHED_KNOWN | (key && orva_is_ecma_key (key, (int) size) ? CACHED_TRUE : 0);
	}
	return (assembly->ecma & CACHED_TRUE) != 0;
}

// Answers whether the assembly may call native code, cached like full trust but in its own field,
// as the two can differ.
static gboolean
may_call_unmanaged (OrvaDomain *domain, OrvaAssembly *assembly)
{
	if (assembly->unmanaged & CACHED_KNOWN)
		return (assembly->unmanaged & CACHED_TRUE) != 0;
	gboolean allowed;
	// Full trust is used only if it is already known. If it is not, the narrower unmanaged-code
	// demand is run instead of working out full trust first.
	if ((assembly->fulltrust & CACHED_KNOWN) && (assembly->fulltrust & CACHED_TRUE)) {
		allowed = TRUE;
	} else {
		OrvaSecurityManager *secman = orva_is_security_manager_active () ? orva_security_manager_get_methods () : NULL;
		allowed = FALSE;
		if (secman) {
			void *args [1] = { assembly_object (domain, assembly) };
			allowed = invoke_boolean (secman->linkdemandunmanaged, args);
		}
	}
	assembly->unmanaged = CACHED_KNOWN | (allowed ? CACHED_TRUE : 0);
	return allowed;
}

// Looks for the security manager's allowpartiallytrustedcallers attribute on the assembly. Reading
// custom attributes is the costly part, so the result is cached, and without an active manager
// they are not read at all.
static gboolean
has_aptc (OrvaAssembly *assembly)
{
	if (!(assembly->aptc & CACHED_KNOWN)) {
		gboolean found = FALSE;
		OrvaSecurityManager *secman = orva_is_security_manager_active () ? orva_security_manager_get_methods () : NULL;
		if (secman) {
			OrvaCustomAttrInfo *cinfo = orva_custom_attrs_from_assembly (assembly);
			found = cinfo && orva_custom_attrs_has_attr (cinfo, secman->allowpartiallytrustedcallers);
			orva_custom_attrs_free (cinfo);
		}
		assembly->aptc = CACHED_KNOWN | (found ? CACHED_TRUE : 0);
	}
	return (assembly->aptc & CACHED_TRUE) != 0;
}

// Runs the checks in a fixed order and returns the first one that fails, so the result names one
// reason and is not a combination of bits. The native-call checks come first, then the callee
// assembly's, and the callee's own link demands last, as these need a managed call with both
// action sets.
guint32
orva_declsec_linkdemand (OrvaDomain *domain, OrvaMethod *caller, OrvaMethod *callee)
{
	OrvaImage *caller_image = caller->klass->image, *callee_image = callee->klass->image;
	// Calls within corlib are allowed before any counter or cached answer is touched.
	if (caller_image == orva_defaults.corlib && callee_image == orva_defaults.corlib)
		return ORVA_DECLSEC_LINKDEMAND_ALLOWED;
	OrvaAssembly *caller_assembly = caller_image->assembly;

	if (callee->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) {
		count (&orva_jit_stats.cas_linkdemand_icall);
		// Either condition is enough: a callee assembly signed with the ECMA key, or a fully
		// trusted caller. The caller is asked only if the first fails.
		if (!is_ecma_signed (callee_image->assembly) && !orva_declsec_is_assembly_fulltrust (domain, caller_assembly))
			return ORVA_DECLSEC_LINKDEMAND_ICALL;
	} else if (callee->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL) {
		count (&orva_jit_stats.cas_linkdemand_pinvoke);
		if (!may_call_unmanaged (domain, caller_assembly))
			return ORVA_DECLSEC_LINKDEMAND_PINVOKE;
	}

	count (&orva_jit_stats.cas_linkdemand_aptc);
	guint32 key_size = 0;
	// Only calls into another image are checked, and only if its public key has at least 16 bytes.
	// A callee without such a key goes straight on to its own link demands.
	if (callee_image != caller_image && (callee->klass->flags & 1) && (callee->flags & 6) &&
	        orva_image_get_public_key (callee_image, &key_size) && key_size >= 16) {
		if (!has_aptc (callee_image->assembly) && !orva_declsec_is_assembly_fulltrust (domain, caller_assembly))
			return ORVA_DECLSEC_LINKDEMAND_APTC;
	}

	if (has_declsec (callee)) {
		count (&orva_jit_stats.cas_linkdemand);
		OrvaDeclSecurityActions klass_actions, method_actions;
		// The flags tested by has_declsec cover any kind of declarative security, so a callee can
		// pass that test and still have no link demand. The call is then allowed.
		if (orva_declsec_get_linkdemands (callee, &klass_actions, &method_actions)) {
			OrvaSecurityManager *secman = orva_security_manager_get_methods ();
			void *args [3] = { assembly_object (domain, caller_assembly), &klass_actions, &method_actions };
			return invoke_boolean (secman->linkdemand, args) ? ORVA_DECLSEC_LINKDEMAND_ALLOWED : ORVA_DECLSEC_LINKDEMAND_NOT_SATISFIED;
		}
	}
	return ORVA_DECLSEC_LINKDEMAND_ALLOWED;
}

// Computes the CAS word from the metadata flags of the method and its class. A method that
// declares Deny while its class declares Assert gets 1 + 32 + 2 = 35. Compiled code without a CAS
// slot is left alone. The .cctor exemption is not applied here but by orva_declsec_create_frame,
// through has_declsec.
void
orva_declsec_cache_stack_modifiers (OrvaJitInfo *jinfo)
{
	guint32 *cas = (guint32 *) orva_jit_info_get_cas_info (jinfo);
	if (!cas)
		return;
	OrvaMethod *method = secured_method (jinfo->d.method);
	guint32 bits = CAS_INITED;
	if (method) {
		guint32 mflags = orva_declsec_flags_from_method (method);
		guint32 kflags = orva_declsec_flags_from_class (method->klass);
		if (mflags & DECLSEC_ASSERT)
			bits |= CAS_METHOD_ASSERT;
		if (mflags & DECLSEC_DENY)
			bits |= CAS_METHOD_DENY;
		if (mflags & DECLSEC_PERMITONLY)
			bits |= CAS_METHOD_PERMITONLY;
		if (kflags & DECLSEC_ASSERT)
			bits |= CAS_CLASS_ASSERT;
		if (kflags & DECLSEC_DENY)
			bits |= CAS_CLASS_DENY;
		if (kflags & DECLSEC_PERMITONLY)
			bits |= CAS_CLASS_PERMITONLY;
	}
	/* Concurrent computations store the same word. */
	__atomic_store_n (cas, bits, __ATOMIC_RELEASE);
}

// The method's own set replaces the class's set for the same action; the two are not merged. With
// neither bit set the entry is left untouched.
static void
fill_modifier (OrvaMethod *method, guint32 cas, guint32 method_bit, guint32 class_bit, guint32 action,
        OrvaDeclSecurityEntry *entry)
{
	if (cas & method_bit)
		orva_declsec_get_method_action (method, action, entry);
	else if (cas & class_bit)
		orva_declsec_get_class_action (method->klass, action, entry);
}

// Builds the managed frame object for one compiled method. The CAS word is filled on first use,
// and later walks over the same code read only the word.
OrvaObject *
orva_declsec_create_frame (OrvaDomain *domain, OrvaJitInfo *jinfo)
{
	OrvaRuntimeSecurityFrame *frame =
	        (OrvaRuntimeSecurityFrame *) orva_object_new (domain, orva_defaults.runtime_security_frame_class);
	guint32 *cas = (guint32 *) orva_jit_info_get_cas_info (jinfo);
	// The acquire load pairs with the release stores of the word. Two threads may both find it
	// empty, which is harmless because they compute the same bits.
	if (cas && !(__atomic_load_n (cas, __ATOMIC_ACQUIRE) & CAS_INITED)) {
		if (has_declsec (jinfo->d.method))
			orva_declsec_cache_stack_modifiers (jinfo);
		else
			__atomic_store_n (cas, (guint32) CAS_INITED, __ATOMIC_RELEASE);
	}
	OrvaMethod *method = jinfo->d.method;
	// References stored into a heap object go through the write barrier, so that the collector
	// learns of them; a plain assignment would bypass it.
	orva_gc_wbarrier_set_field (&frame->obj, &frame->domain, domain->domain);
	orva_gc_wbarrier_set_field (&frame->obj, &frame->method, orva_method_get_object (domain, method, NULL));
	if (!cas)
		return &frame->obj;
	// The frame reports the method as compiled, wrapper included, while the modifier sets are
	// taken from the method it wraps.
	OrvaMethod *secured = secured_method (method);
	if (!secured)
		return &frame->obj;
	guint32 bits = __atomic_load_n (cas, __ATOMIC_ACQUIRE);
	fill_modifier (secured, bits, CAS_METHOD_ASSERT, CAS_CLASS_ASSERT, ORVA_SECURITY_ACTION_ASSERT, &frame->assert_);
	fill_modifier (secured, bits, CAS_METHOD_DENY, CAS_CLASS_DENY, ORVA_SECURITY_ACTION_DENY, &frame->deny);
	fill_modifier (secured, bits, CAS_METHOD_PERMITONLY, CAS_CLASS_PERMITONLY, ORVA_SECURITY_ACTION_PERMITONLY,
	        &frame->permitonly);
	return &frame->obj;
}

/* ---- the security frames of the stack ---- */

typedef struct {
	// Counts only frames that would be reported; those dropped by passed_over do not use it up.
	gint32 skip;
	// FALSE stops at the first reported frame and fills frame; TRUE gathers them in stack.
	gboolean all;
	OrvaObject *frame;
	OrvaArray *stack;
	// Slots of stack in use, which can be fewer than its length.
	guint32 count;
} SecurityWalk;

// Skips frames without managed compiled code and the runtime's own invoke and cross-domain
// wrappers, which are plumbing between callers.
static gboolean
passed_over (OrvaStackFrameInfo *frame)
{
	if (!frame->ji || frame->type != FRAME_TYPE_MANAGED)
		return TRUE;
	switch (frame->ji->d.method->wrapper_type) {
	case ORVA_WRAPPER_RUNTIME_INVOKE:
	case ORVA_WRAPPER_REMOTING_INVOKE:
	case ORVA_WRAPPER_REMOTING_INVOKE_WITH_CHECK:
	case ORVA_WRAPPER_XDOMAIN_INVOKE:
	case ORVA_WRAPPER_XDOMAIN_DISPATCH:
		return TRUE;
	default:
		return FALSE;
	}
}

// Callback of the stack walk: TRUE ends it, FALSE moves on to the next frame. With skip 2, the
// first two reportable frames are dropped and the third is the first one used.
static gboolean
collect_security_frame (OrvaStackFrameInfo *frame, OrvaContext *, gpointer data)
{
	SecurityWalk *w = (SecurityWalk *) data;
	if (passed_over (frame))
		return FALSE;
	if (w->skip > 0) {
		w->skip--;
		return FALSE;
	}
	OrvaDomain *domain = frame->domain ? frame->domain : orva_domain_get ();
	OrvaObject *f = orva_declsec_create_frame (domain, frame->ji);
	if (!w->all) {
		w->frame = f;
		return TRUE;
	}
	// Doubles the full array, 6 to 12 to 24, and copies the references through the write barrier.
	// The starting length must not be 0, or doubling would never make room.
	if (w->count == orva_array_length (w->stack)) {
		OrvaArray *grown = orva_array_new (domain, orva_defaults.runtime_security_frame_class, w->count * 2);
		for (guint32 i = 0; i < w->count; i++)
			orva_gc_wbarrier_set_arrayref (grown, (OrvaObject **) grown->vector + i, ((OrvaObject **) w->stack->vector) [i]);
		w->stack = grown;
	}
	orva_gc_wbarrier_set_arrayref (w->stack, (OrvaObject **) w->stack->vector + w->count, f);
	w->count++;
	return FALSE;
}

// Returns NULL if the stack ends before skip frames have been passed.
OrvaObject *
ves_icall_System_Security_SecurityFrame_GetSecurityFrame (gint32 skip)
{
	SecurityWalk w = { skip, FALSE, NULL, NULL, 0 };
	orva_walk_stack (collect_security_frame, ORVA_UNWIND_LOOKUP_ACTUAL_METHOD, &w);
	return w.frame;
}

// The array is not trimmed: with 4 frames found, the last 2 of its 6 slots stay null, so the
// reader must expect null entries at the end.
OrvaArray *
ves_icall_System_Security_SecurityFrame_GetSecurityStack (gint32 skip)
{
	SecurityWalk w = { skip, TRUE, NULL, NULL, 0 };
	w.stack = orva_array_new (orva_domain_get (), orva_defaults.runtime_security_frame_class, 6);
	orva_walk_stack (collect_security_frame, ORVA_UNWIND_LOOKUP_ACTUAL_METHOD, &w);
	return w.stack;
}

} // extern "C"
