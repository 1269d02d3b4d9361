/*
 * jit-helpers.cpp: what generated code calls for work too large or too rare to emit inline:
 * 64-bit multiplication and division, checked float conversions, array creation, casts with a
 * one-entry cache, string literals and core-library exceptions; and the registry that maps IR
 * opcodes the back end does not implement to the helper that performs them.
 *
 * Helpers raise managed exceptions through orva_raise_exception; their wrappers carry the
 * exception into the calling managed code.
 */
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <pthread.h>

#include "mini/exec/jit-helpers.h"
#include "mini/ir/ir-opcodes.h"
#include "mini/driver/compile-driver.h"
#include "mini/exec/trampolines.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/invoke.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata.h"
#include "metadata/types/type-records.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "mini/driver/jit-stats.h"
#include "mini/exec/shared-generics.h"
#include "metadata/marshal/marshal.h"
#include "metadata/marshal/il-builder.h"
#include "metadata/runtime/domain.h"

/* ---- 64-bit arithmetic ---- */

extern "C" gint64
orva_llmult (gint64 a, gint64 b)
{
	// Multiplying as unsigned makes overflow wrap modulo 2^64, where a signed overflow would be
	// undefined in C++. The low 64 bits are the same for both signs: -1 * 2 becomes
	// 0xFFFFFFFFFFFFFFFF * 2, whose low word is 0xFFFFFFFFFFFFFFFE, which is -2.
	return (gint64) ((guint64) a * (guint64) b);
}

extern "C" guint64
orva_llmult_ovf_un (guint64 a, guint64 b)
{
	guint64 res;
	// The builtin reports whether the exact product fits the type of res. With both operands 2^32
	// the product is 2^64, one more than the largest value, so the exception is raised.
	if (__builtin_mul_overflow (a, b, &res))
		orva_raise_exception (orva_get_exception_overflow ());
	return res;
}

extern "C" gint64
orva_llmult_ovf (gint64 a, gint64 b)
{
	gint64 res;
	// The signed type of res sets the range here: INT64_MIN * -1 is 2^63, which does not fit and
	// raises.
	if (__builtin_mul_overflow (a, b, &res))
		orva_raise_exception (orva_get_exception_overflow ());
	return res;
}

// Shared precondition of the signed division and remainder. It must run before the C operator,
// which is undefined for both cases rejected here and normally traps on x86.
static void
check_divisor (gint64 a, gint64 b)
{
	if (b == 0)
		orva_raise_exception (orva_get_exception_divide_by_zero ());
	// The quotient of INT64_MIN and -1 would be 2^63, one past INT64_MAX. orva_llrem raises for
	// this pair too, although the mathematical remainder is 0.
	if (b == -1 && a == INT64_MIN)
		orva_raise_exception (orva_get_exception_arithmetic ());
}

extern "C" gint64
orva_lldiv (gint64 a, gint64 b)
{
	check_divisor (a, b);
	return a / b;
}

extern "C" gint64
orva_llrem (gint64 a, gint64 b)
{
	check_divisor (a, b);
	return a % b;
}

extern "C" guint64
orva_lldiv_un (guint64 a, guint64 b)
{
	// Zero is the sole divisor to reject: an unsigned quotient is at most a, so there is no
	// counterpart of the INT64_MIN / -1 case.
	if (b == 0)
		orva_raise_exception (orva_get_exception_divide_by_zero ());
	return a / b;
}

extern "C" guint64
orva_llrem_un (guint64 a, guint64 b)
{
	if (b == 0)
		orva_raise_exception (orva_get_exception_divide_by_zero ());
	return a % b;
}

/* ---- float conversions ---- */

/* The compiler's double to unsigned 64-bit conversion; a value it cannot represent (NaN, out
 * of range) gives 0 rather than whatever an undefined conversion would. */
extern "C" guint64
orva_fconv_u8 (double v)
{
	// The test is negated so that NaN, which fails both comparisons, also returns 0. The lower
	// limit is -1.0 and not 0.0 because -0.5 truncates to 0, which is representable. The upper
	// limit is 2^64 itself, excluded.
	if (!(v > -1.0 && v < 18446744073709551616.0))
		return 0;
	return (guint64) v;
}

extern "C" guint32
orva_fconv_u4 (double v)
{
	if (isnan (v) || isinf (v))
		return 0;
	/* Through a signed 64-bit truncation: out-of-range values give -2^63 as the processor's
	 * conversion does, whose low word is 0. */
	gint64 i;
	if (v >= 9223372036854775808.0 || v < -9223372036854775808.0)
		i = INT64_MIN;
	else
		i = (gint64) v;
	// Keeps the low 32 bits, so in-range negatives and large values wrap: -1.0 gives 0xFFFFFFFF
	// and 4294967297.0 gives 1.
	return (guint32) i;
}

extern "C" gint64
orva_fconv_ovf_i8 (double v)
{
	double t = trunc (v);
	// NaN needs its own test because it compares false with both limits. The limits are not
	// symmetric: -2^63 is a valid result and 2^63 is not, and both are exact as doubles.
	if (isnan (v) || t >= 9223372036854775808.0 || t < -9223372036854775808.0)
		orva_raise_exception (orva_get_exception_overflow ());
	return (gint64) t;
}

extern "C" guint64
orva_fconv_ovf_u8 (double v)
{
	// Truncation comes before the range test so that fractions just below zero are accepted: -0.7
	// becomes -0.0, which is not less than 0.0, and converts to 0. -1.0 stays -1.0 and raises.
	double t = trunc (v);
	if (isnan (v) || t >= 18446744073709551616.0 || t < 0.0)
		orva_raise_exception (orva_get_exception_overflow ());
	return (guint64) t;
}

/* ---- opcode emulation ---- */

static gint16 emul_opcode_num;
// Capacity of the two parallel arrays below; entry i of one belongs to entry i of the other, so
// they must grow and be filled together.
static gint16 emul_opcode_alloced;
static OrvaJitICallInfo **emul_opcode_map;
static gint16 *emul_opcode_opcodes;
/* One byte per 64 opcodes; a clear bit means no emulation of any opcode sharing it. */
static guint8 emul_opcode_hit_cache [(OP_LAST >> 6) + 1];

// Records func as the helper for opcode, both as a JIT icall under name and in the opcode tables
// that orva_find_jit_opcode_emulation searches. The tables have no lock and may move when they
// grow, so registration has to be finished before other threads look opcodes up.
extern "C" void
register_opcode_emulation (const char *name, int opcode, const char *sigstr, gpointer func, const char *symbol,
        gboolean no_wrapper)
{
	// The string names the return type first and then the parameters: "long long long" is a
	// two-operand helper, "ulong double" a conversion of one operand. The asserts below limit
	// helpers to two parameters and no receiver.
	OrvaMethodSignature *sig = orva_create_icall_signature (sigstr);
	orvaeg_assert (!sig->hasthis);
	orvaeg_assert (sig->param_count < 3);
	OrvaJitICallInfo *info = orva_register_jit_icall_full (func, name, sig, no_wrapper, symbol);

	// Keeps the hit-cache index in bounds: the cache has (OP_LAST >> 6) + 1 bytes, so OP_LAST
	// itself is still a valid opcode.
	orvaeg_assert (opcode >= 0 && opcode <= OP_LAST);
	if (emul_opcode_num >= emul_opcode_alloced) {
		// Starts with 16 entries and then grows by half: 16, 24, 36.
		int incr = emul_opcode_alloced ? emul_opcode_alloced / 2 : 16;
		emul_opcode_alloced += incr;
		emul_opcode_map = (OrvaJitICallInfo **) orvaeg_realloc (emul_opcode_map,
		        sizeof (emul_opcode_map [0]) * emul_opcode_alloced);
		emul_opcode_opcodes = (gint16 *) orvaeg_realloc (emul_opcode_opcodes,
		        sizeof (emul_opcode_opcodes [0]) * emul_opcode_alloced);
	}
	emul_opcode_map [emul_opcode_num] = info;
	emul_opcode_opcodes [emul_opcode_num] = (gint16) opcode;
	emul_opcode_num++;
	// The byte is chosen by opcode / 64 and the bit by opcode modulo 8. Opcode 130 sets bit 2 of
	// byte 2, which it shares with 138, 146 and so on up to 186.
	emul_opcode_hit_cache [opcode >> 6] |= (guint8) (1 << (opcode & 7));
}

// Returns the helper record for an opcode, or NULL if none is registered. The hit cache rejects
// most misses without a scan; a set bit proves nothing, because eight opcodes share it, so the
// linear search decides. If an opcode was registered twice, the earlier entry wins.
extern "C" OrvaJitICallInfo *
orva_find_jit_opcode_emulation (int opcode)
{
	orvaeg_assert (opcode >= 0 && opcode <= OP_LAST);
	if (!(emul_opcode_hit_cache [opcode >> 6] & (1 << (opcode & 7))))
		return NULL;
	for (int i = 0; i < emul_opcode_num; i++)
		if (emul_opcode_opcodes [i] == opcode)
			return emul_opcode_map [i];
	return NULL;
}

extern "C" void
orva_register_opcode_emulations (void)
{
	/* OP_LONG_MUL is multiplied inline by the 64-bit decomposition. */
	register_opcode_emulation ("__emul_ldiv", OP_LONG_DIV, "long long long", (gpointer) orva_lldiv, "orva_lldiv",
	        FALSE);
	// The unsigned helpers are described with the signed "long" too. Both types are 64 bits wide
	// and passed alike, so the signedness comes from the helper the opcode selects.
	register_opcode_emulation ("__emul_ldiv_un", OP_LONG_DIV_UN, "long long long", (gpointer) orva_lldiv_un,
	        "orva_lldiv_un", FALSE);
	register_opcode_emulation ("__emul_lrem", OP_LONG_REM, "long long long", (gpointer) orva_llrem, "orva_llrem",
	        FALSE);
	register_opcode_emulation ("__emul_lrem_un", OP_LONG_REM_UN, "long long long", (gpointer) orva_llrem_un,
	        "orva_llrem_un", FALSE);
	register_opcode_emulation ("__emul_lmul_ovf_un", OP_LONG_MUL_OVF_UN, "long long long",
	        (gpointer) orva_llmult_ovf_un, "orva_llmult_ovf_un", FALSE);
	register_opcode_emulation ("__emul_lmul_ovf", OP_LONG_MUL_OVF, "long long long", (gpointer) orva_llmult_ovf,
	        "orva_llmult_ovf", FALSE);
	register_opcode_emulation ("__emul_fconv_to_u8", OP_FLOAT_CONV_TO_U8, "ulong double", (gpointer) orva_fconv_u8,
	        "orva_fconv_u8", FALSE);
	register_opcode_emulation ("__emul_fconv_to_u4", OP_FLOAT_CONV_TO_U4, "uint32 double", (gpointer) orva_fconv_u4,
	        "orva_fconv_u4", FALSE);
	register_opcode_emulation ("__emul_fconv_to_ovf_i8", OP_FLOAT_CONV_TO_OVF_I8, "long double",
	        (gpointer) orva_fconv_ovf_i8, "orva_fconv_ovf_i8", FALSE);
	register_opcode_emulation ("__emul_fconv_to_ovf_u8", OP_FLOAT_CONV_TO_OVF_U8, "ulong double",
	        (gpointer) orva_fconv_ovf_u8, "orva_fconv_ovf_u8", FALSE);
	/* The same function under a second name: the registry is keyed by name and keeps the
	 * first function-to-record link. */
	register_opcode_emulation ("__emul_fconv_to_u", OP_FLOAT_CONV_TO_U, "uint32 double", (gpointer) orva_fconv_u4,
	        "orva_fconv_u4", TRUE);
}

/* ---- function pointers ---- */

extern "C" gpointer
orva_ldftn (OrvaMethod *method)
{
	// The result is a trampoline for the method in the current domain, not the address of its
	// compiled code.
	return orva_create_jump_trampoline (orva_domain_get (), method, FALSE);
}

extern "C" gpointer
orva_ldvirtfn (OrvaObject *obj, OrvaMethod *method)
{
	// The receiver is checked first because the virtual lookup depends on its class.
	if (!obj)
		orva_raise_exception (orva_get_exception_null_reference ());
	OrvaMethod *res = orva_object_get_virtual_method (obj, method);
	return orva_ldftn (res);
}

extern "C" gpointer
orva_ldvirtfn_gshared (OrvaObject *obj, OrvaMethod *method)
{
	/* Generic sharing is not enabled on this target, so no method reaches here inflated with a
	 * shared instantiation: the plain lookup answers. */
	return orva_ldvirtfn (obj, method);
}

/* ---- generic virtual calls and value-type-shared code ---- */

extern "C" gpointer
orva_helper_compile_generic_method (OrvaObject *obj, OrvaMethod *method, gpointer *this_arg)
{
	orva_jit_stats.generic_virtual_invocations++;
	if (!obj)
		orva_raise_exception (orva_get_exception_null_reference ());
	OrvaClass *klass = orva_object_class (obj);
	// The vtable has to be set up before an entry is read from it below.
	orva_class_setup_vtable (klass, NULL, 0);
	// The slot is read from the generic definition, not from the inflated instance that the call
	// names.
	OrvaMethod *declaring = method->is_inflated ? ((OrvaMethodInflated *) method)->declaring : method;
	int index = declaring->slot;
	if (method->klass->flags & TYPE_ATTRIBUTE_INTERFACE) {
		gboolean variance_used = FALSE;
		// Interface slots count from the start of the interface's section in the class vtable.
		// With the section at 10 and slot 2 the entry is 12. The lookup admits a
		// variant-compatible interface, and a negative offset means that the class implements
		// none.
		int offset = orva_class_interface_offset_with_variance (klass, method->klass, &variance_used);
		orvaeg_assert (offset >= 0);
		index += offset;
	}
	OrvaMethod *impl = orva_class_get_vtable_entry (klass, index);
	orvaeg_assert (impl);
	/* the override instantiated for its own class and the method arguments of the call */
	OrvaGenericContext context;
	// The two halves of the context come from different places: the class arguments from the class
	// that holds the override, which may not be the class named by the call, and the method
	// arguments from the call itself.
	context.class_inst = impl->klass->generic_class ? impl->klass->generic_class->context.class_inst : NULL;
	context.method_inst = method->is_inflated ? ((OrvaMethodInflated *) method)->context.method_inst : NULL;
	// Inflation has to start from the generic definition, so an override that is already inflated
	// is reduced to it first.
	if (impl->is_inflated)
		impl = ((OrvaMethodInflated *) impl)->declaring;
	OrvaMethod *vmethod = context.method_inst ? orva_class_inflate_generic_method (impl, &context) : impl;
	// Only fully instantiated code can be compiled: the asserts refuse a generic type definition
	// and type arguments that still contain type parameters.
	orvaeg_assert (!vmethod->klass->generic_container);
	orvaeg_assert (!vmethod->klass->generic_class || !vmethod->klass->generic_class->context.class_inst->is_open);
	orvaeg_assert (!context.method_inst || !context.method_inst->is_open);

	gpointer addr = orva_compile_method (vmethod);
	orvaeg_assert (addr);
	// What the caller gets is the compiled code with any trampolines the method needs in front.
	// The receiver is returned separately through this_arg, since a method of a value type works
	// on the contents and not on the box.
	addr = mini_add_method_trampoline (NULL, vmethod, addr, orva_method_needs_static_rgctx_invoke (vmethod, FALSE), FALSE);
	*this_arg = klass->valuetype ? orva_object_unbox (obj) : (gpointer) obj;
	return addr;
}

// Finds the method to run in klass, shapes the receiver and arguments to suit it, and goes through
// orva_runtime_invoke, so the result comes back as an object. klass must be a concrete type,
// because an interface is refused at once.
extern "C" OrvaObject *
orva_gsharedvt_constrained_call (gpointer mp, OrvaMethod *cmethod, OrvaClass *klass, gboolean deref_arg, gpointer *args)
{
	if (klass->flags & TYPE_ATTRIBUTE_INTERFACE)
		orva_raise_exception (orva_get_exception_execution_engine ("Not yet supported."));
	OrvaMethod *m;
	// A native method is called through its marshalling wrapper. That wrapper's type is what the
	// MANAGED_TO_NATIVE test further down recognises.
	if (cmethod->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL) {
		m = orva_marshal_get_native_wrapper (cmethod, TRUE, FALSE);
	} else if (cmethod->slot == -1) {
		m = cmethod; /* not virtual: nothing to look up */
	} else {
		orva_class_setup_vtable (klass, NULL, 0);
		orvaeg_assert (klass->vtable);
		int index = cmethod->slot;
		if (cmethod->klass->flags & TYPE_ATTRIBUTE_INTERFACE) {
			int iface_offset = orva_class_interface_offset (klass, cmethod->klass);
			orvaeg_assert (iface_offset != -1);
			index += iface_offset;
		}
		m = orva_class_get_vtable_entry (klass, index);
		orvaeg_assert (m);
	}
	gpointer this_arg;
	if (klass->valuetype) {
		OrvaClass *value_type = orva_defaults.enum_class->parent;
		/* a method of Object, ValueType or Enum wants a boxed receiver */
		if (m->klass == orva_defaults.object_class || m->klass == value_type || m->klass == orva_defaults.enum_class)
			this_arg = orva_value_box (orva_domain_get (), klass, mp);
		else
			this_arg = mp;
	} else {
		// For a reference type mp is the address of the variable that holds the reference, so one
		// load gives the object.
		this_arg = *(gpointer *) mp;
	}
	gpointer one [1];
	// Here args [0] is the address of a slot holding the reference, while the invoke gets the
	// reference itself, so one level of indirection is removed. Only the first argument is carried
	// over into the one-element array.
	if (deref_arg && args) {
		one [0] = *(gpointer *) args [0];
		args = one;
	}
	// The receiver travels as the wrapper's single ordinary argument, with no separate this. This
	// step must follow the boxing and loading above, which settle what the receiver is.
	if (m->wrapper_type == ORVA_WRAPPER_MANAGED_TO_NATIVE) {
		one [0] = this_arg;
		args = one;
		this_arg = NULL;
	}
	OrvaObject *exc = NULL;
	// The invoke hands an exception back through exc instead of unwinding through this native
	// frame. It is then raised again from here, as the other helpers do.
	OrvaObject *res = orva_runtime_invoke (m, this_arg, args, &exc);
	if (exc)
		orva_raise_exception ((OrvaException *) exc);
	return res;
}

extern "C" void
orva_gsharedvt_value_copy (gpointer dest, gpointer src, OrvaClass *klass)
{
	// In the reference case src and dest are addresses of slots, not objects: the reference is
	// loaded from src and stored through the barrier so that the collector learns of the write.
	if (klass->valuetype)
		orva_value_copy (dest, src, klass);
	else
		orva_gc_wbarrier_generic_store (dest, *(OrvaObject **) src);
}

/* The managed-to-native wrappers of native calli sites in dynamic methods, per {call-site
 * signature, function}: the image's wrapper cache keys by function alone, and two sites may call
 * one function with different signatures. */
typedef struct {
	// The signature's address is also the table key and nothing copies it, so it must stay
	// allocated as long as the table. Equal signatures at different addresses get separate
	// wrappers.
	OrvaMethodSignature *sig;
	gpointer func;
	gpointer code;
} CalliWrapper;

static pthread_mutex_t calli_wrappers_lock = PTHREAD_MUTEX_INITIALIZER;
static OrvaegHashTable *calli_wrappers; /* signature -> OrvaegSList of CalliWrapper */

// Returns the code for this signature and function, or NULL if none has been built. The lock
// covers the whole list walk, and entries are not removed, so the code stays valid after
// unlocking.
static gpointer
calli_wrapper_find (OrvaMethodSignature *sig, gpointer func)
{
	gpointer code = NULL;
	pthread_mutex_lock (&calli_wrappers_lock);
	OrvaegSList *l = calli_wrappers ? (OrvaegSList *) orvaeg_g_hash_table_lookup (calli_wrappers, sig) : NULL;
	for (; l && !code; l = l->next) {
		CalliWrapper *w = (CalliWrapper *) l->data;
		if (w->func == func)
			code = w->code;
	}
	pthread_mutex_unlock (&calli_wrappers_lock);
	return code;
}

/* Weak: the call-form tests register a wrapper of their own. */
extern "C" __attribute__ ((weak)) gpointer
orva_get_native_calli_wrapper (OrvaImage *image, OrvaMethodSignature *sig, gpointer func)
{
	// The lock is not held while a wrapper is built and compiled. Two threads that miss together
	// may therefore each build one; both end up in the list and later lookups find the one added
	// last.
	gpointer code = calli_wrapper_find (sig, func);
	if (code)
		return code;
	OrvaMethodPInvoke piinfo;
	memset (&piinfo, 0, sizeof (piinfo));
	// The zeroed array means that no position has a marshalling specification of its own.
	OrvaMarshalSpec **mspecs = (OrvaMarshalSpec **) orvaeg_malloc0 (sizeof (OrvaMarshalSpec *) * (sig->param_count + 1));
	char *name = orvaeg_g_strdup_printf ("wrapper_native_calli_%p", func);
	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.object_class, name, ORVA_WRAPPER_MANAGED_TO_NATIVE);
	orvaeg_g_free (name);
	mb->method->save_lmf = 1;
	orva_marshal_emit_native_wrapper (image, mb, sig, &piinfo, mspecs, func, FALSE, TRUE, FALSE);
	/* The site calls the wrapper with the managed convention; only its native call keeps the
	 * site's. */
	OrvaMethodSignature *csig = orva_metadata_signature_dup_full (image, sig);
	// These changes go to the duplicate only: sig still describes the native call and serves as
	// the cache key.
	csig->pinvoke = 0;
	csig->call_convention = ORVA_CALL_DEFAULT;
	OrvaMethod *wrapper = orva_mb_create_method (mb, csig, csig->param_count + 16);
	orva_mb_free (mb);
	orvaeg_g_free (mspecs);
	code = orva_compile_method (wrapper);

	pthread_mutex_lock (&calli_wrappers_lock);
	if (!calli_wrappers)
		calli_wrappers = orvaeg_g_hash_table_new (NULL, NULL);
	CalliWrapper *w = (CalliWrapper *) orvaeg_malloc0 (sizeof (CalliWrapper));
	w->sig = sig;
	w->func = func;
	w->code = code;
	OrvaegSList *list = (OrvaegSList *) orvaeg_g_hash_table_lookup (calli_wrappers, sig);
	// Prepending changes the head of the list, so the new head has to be stored back under the
	// signature each time.
	orvaeg_g_hash_table_insert (calli_wrappers, sig, orvaeg_g_slist_prepend (list, w));
	pthread_mutex_unlock (&calli_wrappers_lock);
	return code;
}

/* ---- array stores and static fields ---- */

extern "C" void
orva_helper_stelem_ref_check (OrvaArray *array, OrvaObject *val)
{
	if (!array)
		orva_raise_exception (orva_get_exception_null_reference ());
	// The check uses the array's run-time element class, not the static type at the store: a
	// string array seen as an object array still rejects other objects. Null fits every reference
	// array. The store itself is left to the caller.
	if (val && !orva_object_isinst (val, array->obj.vtable->klass->element_class))
		orva_raise_exception (orva_get_exception_array_type_mismatch ());
}

// Returns the address of a static field in the given domain. The class initialiser is triggered
// before any address is handed out, so the caller does not read the field ahead of it.
extern "C" gpointer
orva_class_static_field_address (OrvaDomain *domain, OrvaClassField *field)
{
	orva_class_init (field->parent);
	OrvaVTable *vtable = orva_class_vtable_full (domain, field->parent, TRUE);
	if (!(vtable->flags & ORVA_VTABLE_INITIALIZED))
		orva_runtime_class_init (vtable);

	// Fields listed in this table do not live in the vtable's static data. The table's value is an
	// integer key packed in a pointer, which orva_get_special_static_data turns into the address,
	// so the ordinary offset below must not be used for them.
	if (domain->special_static_fields) {
		gpointer key = orvaeg_g_hash_table_lookup (domain->special_static_fields, field);
		if (key)
			return orva_get_special_static_data (GPOINTER_TO_UINT (key));
	}
	return (char *) orva_vtable_get_static_field_data (vtable) + field->offset;
}

/* ---- strings and core-library objects ---- */

extern "C" OrvaString *
orva_helper_ldstr (OrvaImage *image, guint32 idx)
{
	return orva_ldstr (orva_domain_get (), image, idx);
}

extern "C" OrvaString *
orva_helper_ldstr_mscorlib (guint32 idx)
{
	return orva_ldstr (orva_domain_get (), orva_get_corlib (), idx);
}

extern "C" OrvaObject *
orva_helper_newobj_mscorlib (guint32 idx)
{
	// idx is a bare row number and the OR adds the table part of the token: row 5 becomes
	// 0x02000005.
	OrvaClass *klass = orva_class_get (orva_get_corlib (), ORVA_TOKEN_TYPE_DEF | idx);
	orvaeg_assert (klass);
	return orva_object_new (orva_domain_get (), klass);
}

extern "C" OrvaObject *
orva_create_corlib_exception_0 (guint32 token)
{
	// The exception is only created and returned here; raising it is up to the caller.
	return (OrvaObject *) orva_exception_from_token (orva_get_corlib (), token);
}

extern "C" OrvaObject *
orva_create_corlib_exception_1 (guint32 token, OrvaString *arg1)
{
	// The absent second string is passed as NULL to the two-string constructor lookup.
	return (OrvaObject *) orva_exception_from_token_two_strings (orva_get_corlib (), token, arg1, NULL);
}

extern "C" OrvaObject *
orva_create_corlib_exception_2 (guint32 token, OrvaString *arg1, OrvaString *arg2)
{
	return (OrvaObject *) orva_exception_from_token_two_strings (orva_get_corlib (), token, arg1, arg2);
}

/* A place for a native debugger's breakpoint. */
extern "C" void
orva_break (void)
{
}

/* ---- casts ---- */

static void
cast_details_clear (void)
{
	// The details are kept only when the casts debug option is on. Each cast clears them first, so
	// that after a failure they describe that failure and not an earlier one.
	if (!mini_get_debug_options ()->casts)
		return;
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	if (jit_tls) {
		jit_tls->class_cast_from = NULL;
		jit_tls->class_cast_to = NULL;
	}
}

// Requires a non-null obj, since its class is read for the details. Callers have no return after
// it and rely on its not returning.
static void ORVAEG_NORETURN
raise_invalid_cast (OrvaObject *obj, OrvaClass *klass)
{
	if (mini_get_debug_options ()->casts) {
		OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
		if (jit_tls) {
			jit_tls->class_cast_from = obj->vtable->klass;
			jit_tls->class_cast_to = klass;
		}
	}
	orva_raise_exception (orva_exception_from_name (orva_get_corlib (), "System", "InvalidCastException"));
}

// The cast used for unboxing. Null passes through as null, and a failure raises
// InvalidCastException.
extern "C" OrvaObject *
orva_object_castclass_unbox (OrvaObject *obj, OrvaClass *klass)
{
	cast_details_clear ();
	if (!obj)
		return NULL;
	OrvaClass *oklass = obj->vtable->klass;
	// An enum and its underlying type are interchangeable here, in both directions: a boxed int
	// passes as an enum over int, and the boxed enum passes as int. This comes before the ordinary
	// type test, which is asked only about other pairs.
	if ((klass->enumtype && oklass == klass->element_class) || (oklass->enumtype && klass == oklass->element_class))
		return obj;
	if (orva_object_isinst (obj, klass))
		return obj;
	raise_invalid_cast (obj, klass);
}

// A cast that remembers in *cache the vtable of the last object that passed. The entry does not
// record klass, so one cache word must serve a single target class. Failures are not remembered,
// since they end in an exception anyway.
extern "C" OrvaObject *
orva_object_castclass_with_cache (OrvaObject *obj, OrvaClass *klass, gpointer *cache)
{
	cast_details_clear ();
	if (!obj)
		return NULL;
	gpointer cached = *cache;
	if (cached == (gpointer) obj->vtable)
		return obj;
	if (orva_object_isinst (obj, klass)) {
		*cache = obj->vtable;
		return obj;
	}
	raise_invalid_cast (obj, klass);
}

// Remembers both outcomes in one word: the vtable address alone for a match, the address with bit
// 0 set for a mismatch. With a vtable at 0x1000, 0x1000 means return the object and 0x1001 means
// return NULL. This relies on vtables being aligned, so that bit 0 of their address is free.
extern "C" OrvaObject *
orva_object_isinst_with_cache (OrvaObject *obj, OrvaClass *klass, gpointer *cache)
{
	if (!obj)
		return NULL;
	// The word is read once, so the address and the outcome bit come from the same entry even if
	// another thread replaces it meanwhile. An empty cache of 0 matches no vtable.
	gsize cached = (gsize) *cache;
	if ((cached & ~(gsize) 1) == (gsize) obj->vtable)
		return (cached & 1) ? NULL : obj;
	if (orva_object_isinst (obj, klass)) {
		*cache = obj->vtable;
		return obj;
	}
	*cache = (gpointer) ((gsize) obj->vtable | 1);
	return NULL;
}

/* ---- array creation ---- */

static OrvaArray *
array_new_n (OrvaMethod *cm, int n, const guint32 *values)
{
	OrvaClass *klass = cm->klass;
	int rank = klass->rank;
	int pcount = orva_method_signature (cm)->param_count;
	uintptr_t lengths [32];
	intptr_t lower_bounds [32];
	// The loops below index values by the constructor's parameter count, so the caller must have
	// supplied exactly that many. The next assert keeps rank within the two local arrays.
	orvaeg_assert (n == pcount);
	orvaeg_assert (rank > 0 && rank <= 32);

	// A multi-dimensional class gets explicit bounds, zero if none were given; otherwise NULL is
	// passed for them.
	gboolean has_bounds = klass->byval_arg.type == ORVA_TYPE_ARRAY;
	if (pcount == rank) {
		for (int i = 0; i < rank; i++) {
			lower_bounds [i] = 0;
			// Widening from an unsigned 32-bit value does not extend the sign.
			lengths [i] = values [i];
		}
	} else {
		/* The constructor with bounds takes one (lower bound, length) pair per dimension. */
		orvaeg_assert (pcount == (rank * 2));
		// For rank 2 and values 1, 3, -2, 5 the lower bounds are 1 and -2 and the lengths 3 and 5.
		// The cast to gint32 keeps a negative lower bound negative when it is widened.
		for (int i = 0; i < rank; i++) {
			lower_bounds [i] = (gint32) values [2 * i];
			lengths [i] = values [2 * i + 1];
		}
		has_bounds = TRUE;
	}
	return orva_array_new_full (orva_domain_get (), klass, lengths, has_bounds ? lower_bounds : NULL);
}

// Entry for the fixed-arity helpers, which take lengths only. The assert turns away constructors
// with lower bounds: a rank 1 constructor with two parameters would match n == 2 but has to go
// through orva_array_new_va.
static OrvaArray *
array_new_lengths (OrvaMethod *cm, int n, const guint32 *lengths)
{
	orvaeg_assert (cm->klass->rank == orva_method_signature (cm)->param_count);
	return array_new_n (cm, n, lengths);
}

extern "C" OrvaArray *
orva_array_new_1 (OrvaMethod *cm, guint32 length)
{
	return array_new_lengths (cm, 1, &length);
}

extern "C" OrvaArray *
orva_array_new_2 (OrvaMethod *cm, guint32 length1, guint32 length2)
{
	guint32 l [2] = { length1, length2 };
	return array_new_lengths (cm, 2, l);
}

extern "C" OrvaArray *
orva_array_new_3 (OrvaMethod *cm, guint32 length1, guint32 length2, guint32 length3)
{
	guint32 l [3] = { length1, length2, length3 };
	return array_new_lengths (cm, 3, l);
}

extern "C" OrvaArray *
orva_array_new_4 (OrvaMethod *cm, guint32 length1, guint32 length2, guint32 length3, guint32 length4)
{
	guint32 l [4] = { length1, length2, length3, length4 };
	return array_new_lengths (cm, 4, l);
}

extern "C" OrvaArray *
orva_array_new_va (OrvaMethod *cm, ...)
{
	int pcount = orva_method_signature (cm)->param_count;
	// 64 is two values for each of the 32 dimensions that array_new_n accepts.
	orvaeg_assert (pcount <= 64);
	guint32 values [64];
	va_list ap;
	va_start (ap, cm);
	// Variable arguments carry no count, so the constructor's signature tells how many to read.
	for (int i = 0; i < pcount; i++)
		values [i] = va_arg (ap, guint32);
	va_end (ap);
	return array_new_n (cm, pcount, values);
}

// Maps a parameter count to its signature, so each is allocated once; used under jit_mutex.
static OrvaegHashTable *array_new_va_sigs;

// Returns the icall record for one parameter count, registering it on first use. The records share
// the function orva_array_new_va but need different signatures, so each count has its own name: 4
// gives "ves_array_new_va_4".
extern "C" OrvaJitICallInfo *
orva_get_array_new_va_icall (int param_count)
{
	char name [32];
	snprintf (name, sizeof (name), "ves_array_new_va_%d", param_count);

	// Held from the lookup to the registration, so that two threads asking for the same count do
	// not both register it.
	pthread_mutex_lock (&jit_mutex);
	OrvaJitICallInfo *info = orva_find_jit_icall_by_name (name);
	if (!info) {
		if (!array_new_va_sigs)
			array_new_va_sigs = orvaeg_g_hash_table_new (NULL, NULL);
		OrvaMethodSignature *sig = (OrvaMethodSignature *) orvaeg_g_hash_table_lookup (
		        array_new_va_sigs, GINT_TO_POINTER (param_count));
		if (!sig) {
			/* The constructor method, then one native int per constructor parameter. */
			sig = orva_metadata_signature_alloc (orva_get_corlib (), param_count + 1);
			sig->ret = &orva_defaults.object_class->byval_arg;
			for (int i = 0; i < param_count + 1; i++)
				sig->params [i] = &orva_defaults.int_class->byval_arg;
			sig->pinvoke = 1;
			orvaeg_g_hash_table_insert (array_new_va_sigs, GINT_TO_POINTER (param_count), sig);
		}
		// The name is duplicated because the buffer is on this function's stack and the record
		// outlives the call.
		info = orva_register_jit_icall ((gconstpointer) orva_array_new_va, orvaeg_strdup (name), sig, FALSE);
	}
	pthread_mutex_unlock (&jit_mutex);
	return info;
}
