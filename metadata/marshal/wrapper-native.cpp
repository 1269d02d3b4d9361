/*
 * wrapper-native.cpp: managed-to-native wrappers of P/Invoke methods, internal calls and JIT
 * helpers, the interruption poll after native calls, and the call step of runtime-invoke
 * wrappers.
 */
#include <alloca.h>
#include <string.h>

#include "metadata/marshal/marshal.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"
#include "metadata/types/class-setup.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/marshal/orva-pinvoke.h"
#include "metadata/types/type-records.h"
#include "metadata/runtime/icall.h"
#include "metadata/threads/thread-requests.h"
#include "metadata/icalls/icall-internals.h"

/* The poll: a load of the global request counter, and a cold call when it is set. */
static void
emit_thread_interrupt_checkpoint_call (OrvaMethodBuilder *mb, gpointer checkpoint_func)
{
	// The address of the counter goes into the IL, not its value, so each run of the wrapper reads
	// the current count. Zero takes the branch and skips the call.
	orva_mb_emit_ptr (mb, (gpointer) orva_thread_interruption_request_flag ());
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_U4);
	guint32 pos_noabort = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
	orva_mb_emit_byte (mb, ORVA_SUBOP (ORVA_CEE_ORVA_NOT_TAKEN));
	orva_mb_emit_icall (mb, checkpoint_func);
	// The branch was emitted without a target; it is pointed here, just past the call. The poll
	// leaves the evaluation stack as it found it, so callers may emit it with a result still
	// pushed.
	orva_mb_patch_branch (mb, pos_noabort);
}

// Emits the ordinary poll. The name test is a substring match, so a name that merely contains the
// helper's name is left out too; a poll inside the helper's own wrapper would call that helper
// again.
extern "C" void
orva_marshal_emit_thread_interrupt_checkpoint (OrvaMethodBuilder *mb)
{
	/* the wrapper of the checkpoint helper itself never polls */
	if (mb->name && strstr (mb->name, "orva_thread_interruption_checkpoint"))
		return;
	emit_thread_interrupt_checkpoint_call (mb, (gpointer) orva_thread_interruption_checkpoint);
}

// Same poll with the forcing helper as its target, and with no exemption by wrapper name.
extern "C" void
orva_marshal_emit_thread_force_interrupt_checkpoint (OrvaMethodBuilder *mb)
{
	emit_thread_interrupt_checkpoint_call (mb, (gpointer) orva_thread_force_interruption_checkpoint);
}

// Wrapper code changes fields such as pinvoke and ret on its signatures, so it works on a copy;
// writing to the method's own signature would alter it for every other user.
static OrvaMethodSignature *
signature_dup (OrvaImage *image, OrvaMethodSignature *sig)
{
	return orva_metadata_signature_dup_full (image, sig);
}

/* A copy whose first parameter is the receiver, made explicit. */
static OrvaMethodSignature *
signature_dup_add_this (OrvaImage *image, OrvaMethodSignature *sig, OrvaClass *klass)
{
	// Room is reserved for one more parameter. The memcpy then brings over the fixed fields with
	// the old param_count, which is why the count is set after it and not before.
	OrvaMethodSignature *res = orva_metadata_signature_alloc (image, sig->param_count + 1);
	memcpy (res, sig, sizeof (OrvaMethodSignature));
	res->param_count = sig->param_count + 1;
	res->hasthis = FALSE;
	// Each parameter moves up one place to free slot 0: with two parameters, params [1] goes to
	// [2] and params [0] to [1].
	for (int i = sig->param_count - 1; i >= 0; i--)
		res->params [i + 1] = sig->params [i];
	// A value type receiver arrives as an address, hence this_arg; a reference type receiver is
	// the object reference itself.
	res->params [0] = klass->valuetype ? &klass->this_arg : &klass->byval_arg;
	return res;
}

// The record is allocated from the image of the wrapper's class, and zeroed, so fields a caller
// does not set read as 0. Callers fill in d1 before handing it over.
static OrvaWrapperInfo *
wrapper_info_new (OrvaMethodBuilder *mb, OrvaWrapperSubtype subtype)
{
	OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (mb->method->klass->image, sizeof (OrvaWrapperInfo));
	info->subtype = subtype;
	return info;
}

/* Why a P/Invoke signature cannot be wrapped (types without a native stack size or a load
 * opcode, results the body does not convert), or NULL. Such a method gets a wrapper that throws
 * MarshalDirectiveException at each call. */
static char *
pinvoke_signature_problem (OrvaMethodSignature *sig)
{
	// Index -1 stands for the return value, so one loop covers it and the parameters. A non-NULL
	// result is a heap string that the caller must free.
	for (int i = -1; i < sig->param_count; ++i) {
		OrvaType *t = i < 0 ? sig->ret : sig->params [i];
		switch (t->type) {
		case ORVA_TYPE_VAR:
		case ORVA_TYPE_MVAR:
		case ORVA_TYPE_TYPEDBYREF:
			return orvaeg_g_strdup_printf ("Cannot marshal %s of type 0x%02x", i < 0 ? "the return value" : "a parameter",
			        t->type);
		// Void is fine as a result and refused as a parameter.
		case ORVA_TYPE_VOID:
			if (i >= 0)
				return orvaeg_g_strdup_printf ("Cannot marshal a parameter of type 0x%02x", t->type);
			break;
		default:
			break;
		}
	}
	return NULL;
}

// Builds a wrapper whose whole body is a throw, so the error appears when the method is called and
// not when the wrapper is requested. It is cached under the method like a working wrapper, and
// later requests get it back without a new lookup. The builder is freed here; the caller must not
// touch mb afterwards.
static OrvaMethod *
failure_wrapper (OrvaMethodBuilder *mb, OrvaMethod *method, OrvaegHashTable *cache, OrvaMethodSignature *sig,
        const char *exc_nspace, const char *exc_class, const char *msg)
{
	orva_mb_emit_exception_full (mb, exc_nspace, exc_class, msg);
	OrvaMethodSignature *csig = signature_dup (method->klass->image, sig);
	// The wrapper is managed code, so the signature its callers see must not be marked as native.
	csig->pinvoke = 0;
	OrvaWrapperInfo *info = wrapper_info_new (mb, WRAPPER_SUBTYPE_NONE);
	info->d1.method = method;
	OrvaMethod *res = orva_mb_create_and_cache_full (cache, method, mb, csig, csig->param_count + 16, info, NULL);
	orva_mb_free (mb);
	return res;
}

// Returns the cached wrapper or builds one by the first case that fits: a throwing body, a
// redirect to CreateString, a plain forwarding call, or a P/Invoke body with marshalling. The
// method's signature must have pinvoke set.
extern "C" OrvaMethod *
orva_marshal_get_native_wrapper (OrvaMethod *method, gboolean check_exceptions, gboolean aot)
{
	orvaeg_assert (method != NULL);
	OrvaMethodSignature *sig = orva_method_signature (method);
	/* A signature naming a type that cannot load: the loader error stands and callers fail. */
	if (!sig)
		return NULL;
	orvaeg_assert (sig->pinvoke);
	OrvaMethodPInvoke *piinfo = (OrvaMethodPInvoke *) method;
	OrvaImage *image = method->klass->image;
	OrvaWrapperCaches *caches = orva_image_get_wrapper_caches (image);
	// AOT wrappers have their own cache because their bodies differ: they fetch the target address
	// when they run, while the others have the address found now built into them.
	OrvaegHashTable *cache = orva_marshal_get_cache (aot ? &caches->native_wrapper_aot_by_method : &caches->native_wrapper_by_method,
	        orva_aligned_addr_hash, NULL);
	OrvaMethod *res = (OrvaMethod *) orva_marshal_find_in_cache (cache, method);
	if (res)
		return res;

	// The internal call flag wins: a method carrying both flags is handled as an internal call.
	gboolean pinvoke = !(method->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) && (method->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL);
	const char *exc_class = "MissingMethodException";
	const char *exc_arg = NULL;
	char *msg = NULL;

	/* A COM import class, or a signature the wrapper cannot carry: the call throws. */
	if (method->klass->flags & TYPE_ATTRIBUTE_IMPORT) {
		OrvaMethodBuilder *mb = orva_mb_new (method->klass, method->name, ORVA_WRAPPER_MANAGED_TO_NATIVE);
		mb->method->save_lmf = 1;
		return failure_wrapper (mb, method, cache, sig, "System", "MissingMethodException",
		        "COM interop is not supported");
	}
	if (pinvoke && (msg = pinvoke_signature_problem (sig))) {
		OrvaMethodBuilder *mb = orva_mb_new (method->klass, method->name, ORVA_WRAPPER_MANAGED_TO_NATIVE);
		mb->method->save_lmf = 1;
		// The message is copied into the image so the heap string can be freed before the wrapper
		// is built.
		const char *kept = orva_image_strdup (image, msg);
		orvaeg_g_free (msg);
		return failure_wrapper (mb, method, cache, sig, "System.Runtime.InteropServices",
		        "MarshalDirectiveException", kept);
	}

	gpointer addr = orva_method_pinvoke_get_addr (method);
	// An address already recorded on the method is reused. Otherwise a P/Invoke is looked up only
	// when not compiling ahead of time, and the lookup can replace the exception class and
	// message. Internal calls are looked up in both modes, and the address is recorded only when
	// found.
	if (!addr) {
		if (pinvoke && (method->iflags & METHOD_IMPL_ATTRIBUTE_NATIVE)) {
			exc_arg = "Method contains unsupported native code";
		} else if (pinvoke) {
			if (!aot)
				addr = orva_lookup_pinvoke_call (method, &exc_class, &exc_arg);
		} else {
			addr = orva_lookup_internal_call (method);
			if (addr)
				orva_method_pinvoke_set_addr (method, addr);
		}
	}

	/* A System.String of another image matches the constructor's name but is not our string
	 * class: it has no implementation here. */
	if (addr == (gpointer) ves_icall_System_String_ctor_RedirectToCreateString && !method->string_ctor) {
		orva_method_pinvoke_set_addr (method, NULL);
		addr = NULL;
	}
	// This address serves as a marker and is not called: the constructor is redirected to the
	// managed CreateString with the same parameters.
	if (addr == (gpointer) ves_icall_System_String_ctor_RedirectToCreateString) {
		orvaeg_assert (!pinvoke);
		orvaeg_assert (method->string_ctor);
		orvaeg_assert (sig->hasthis);
		OrvaMethodSignature *csig = signature_dup (image, sig);
		// A constructor returns void while CreateString returns the string, so the return type is
		// replaced before comparing. A constructor taking (char, int) thus matches an instance
		// CreateString (char, int) that returns String.
		csig->ret = &orva_defaults.string_class->byval_arg;
		csig->pinvoke = 0;
		OrvaMethod *target = NULL;
		gpointer iter = NULL;
		OrvaMethod *m;
		while ((m = orva_class_get_methods (orva_defaults.string_class, &iter))) {
			if (!strcmp ("CreateString", m->name) && orva_metadata_signature_equal (csig, orva_method_signature (m))) {
				orvaeg_assert (!(m->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL));
				orvaeg_assert (!(m->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL));
				target = m;
				break;
			}
		}
		if (target) {
			OrvaMethodBuilder *mb = orva_mb_new (method->klass, method->name, ORVA_WRAPPER_MANAGED_TO_MANAGED);
			orva_mb_emit_byte (mb, ORVA_CEE_LDARG_0);
			// Argument 0, the receiver, is already loaded, so this runs from 1 up to and including
			// param_count. Two parameters load arguments 0, 1 and 2, which is the param_count + 1
			// stack depth given below.
			for (int i = 1; i <= csig->param_count; i++)
				orva_mb_emit_ldarg (mb, i);
			orva_mb_emit_managed_call (mb, target, NULL);
			orva_mb_emit_byte (mb, ORVA_CEE_RET);
			OrvaWrapperInfo *info = wrapper_info_new (mb, WRAPPER_SUBTYPE_STRING_CONSTRUCTOR);
			info->d1.method = method;
			res = orva_mb_create_and_cache_full (cache, method, mb, csig, csig->param_count + 1, info, NULL);
			orva_mb_free (mb);
			return res;
		}
		// With the marker cleared, the method continues as one without an implementation; outside
		// AOT that ends in a throwing wrapper.
		orva_method_pinvoke_set_addr (method, NULL);
		addr = NULL;
		orvaeg_warning ("cannot find CreateString for .ctor");
	}

	OrvaMethodBuilder *mb = orva_mb_new (method->klass, method->name, ORVA_WRAPPER_MANAGED_TO_NATIVE);
	mb->method->save_lmf = 1;

	// Under AOT a missing address is no error, since the emitted code obtains it at run time.
	if (!addr && !aot)
		return failure_wrapper (mb, method, cache, sig, "System", exc_class ? exc_class : "MissingMethodException",
		        exc_arg ? orva_image_strdup (image, exc_arg) : NULL);

	// Internal calls, and P/Invokes whose implementation flags name a code type other than zero,
	// get their arguments passed on unchanged, with no marshalling.
	if (!pinvoke || (method->iflags & METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK)) {
		// The native function takes the receiver as an ordinary first parameter, so an instance
		// method is given a signature that spells it out.
		OrvaMethodSignature *csig = sig->hasthis ? signature_dup_add_this (image, sig, method->klass) : signature_dup (image, sig);
		if (method->string_ctor)
			csig->ret = &orva_defaults.string_class->byval_arg;
		// Native code would receive a null receiver as it is, so the wrapper throws first. The
		// branch consumes the loaded value, hence the second load of argument 0.
		if (sig->hasthis) {
			orva_mb_emit_byte (mb, ORVA_CEE_LDARG_0);
			guint32 pos = orva_mb_emit_branch (mb, ORVA_CEE_BRTRUE);
			orva_mb_emit_exception (mb, "NullReferenceException", NULL);
			orva_mb_patch_branch (mb, pos);
			orva_mb_emit_byte (mb, ORVA_CEE_LDARG_0);
		}
		// hasthis is 0 or 1 and shifts the index past the receiver.
		for (int i = 0; i < sig->param_count; i++)
			orva_mb_emit_ldarg (mb, i + sig->hasthis);
		if (aot) {
			// The method itself is the operand, and the instruction yields its native address at
			// run time for the indirect call.
			orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
			orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_ICALL_ADDR), method);
			orva_mb_emit_calli (mb, csig);
		} else {
			orva_mb_emit_native_call (mb, csig, addr);
		}
		if (check_exceptions)
			orva_marshal_emit_thread_interrupt_checkpoint (mb);
		orva_mb_emit_byte (mb, ORVA_CEE_RET);
		// Made from csig, so the receiver stays an explicit parameter here too: an instance method
		// taking one int gets a wrapper with two parameters and hasthis off.
		OrvaMethodSignature *wsig = signature_dup (image, csig);
		wsig->pinvoke = 0;
		OrvaWrapperInfo *info = wrapper_info_new (mb, WRAPPER_SUBTYPE_NONE);
		info->d1.method = method;
		res = orva_mb_create_and_cache_full (cache, method, mb, wsig, wsig->param_count + 16, info, NULL);
		orva_mb_free (mb);
		return res;
	}

	orvaeg_assert (pinvoke);
	// Entry 0 belongs to the return value and entry i + 1 to parameter i. The array starts zeroed,
	// so an entry without marshalling information is NULL.
	OrvaMarshalSpec **mspecs = (OrvaMarshalSpec **) orvaeg_malloc0 ((sig->param_count + 1) * sizeof (OrvaMarshalSpec *));
	orva_method_get_marshal_info (method, mspecs);
	orva_marshal_emit_native_wrapper (mb->method->klass->image, mb, sig, piinfo, mspecs, addr, aot, check_exceptions,
	        FALSE);
	OrvaMethodSignature *csig = signature_dup (image, sig);
	csig->pinvoke = 0;
	OrvaWrapperInfo *info = wrapper_info_new (mb, WRAPPER_SUBTYPE_PINVOKE);
	info->d1.method = method;
	res = orva_mb_create_and_cache_full (cache, method, mb, csig, csig->param_count + 16, info, NULL);
	orva_mb_free (mb);
	// Runs down to 0 inclusive, so the return value's entry is freed along with those of the
	// parameters.
	for (int i = sig->param_count; i >= 0; i--)
		if (mspecs [i])
			orva_metadata_free_marshal_spec (mspecs [i]);
	orvaeg_g_free (mspecs);
	return res;
}

/* The element type that decides how a result is converted: enums by their base type. */
static int
underlying_type_code (OrvaType *t)
{
	if (t->byref)
		return t->type;
	// An enum over short, for example, gives ORVA_TYPE_I2. A byref was returned above with its own
	// code, as it is an address whatever it points to.
	if (t->type == ORVA_TYPE_VALUETYPE && t->data.klass->enumtype)
		return orva_class_enum_basetype (t->data.klass)->type;
	return t->type;
}

// Emits the body in a fixed order: convert arguments in, push them, call, save errno, convert the
// result, poll, convert arguments out, return. With func_param the target is not known here:
// wrapper argument 0 carries it as a boxed native int.
extern "C" void
orva_marshal_emit_native_wrapper (OrvaImage *image, OrvaMethodBuilder *mb, OrvaMethodSignature *sig,
        OrvaMethodPInvoke *piinfo, OrvaMarshalSpec **mspecs, gpointer func,
        gboolean aot, gboolean check_exceptions, gboolean func_param)
{
	OrvaEmitMarshalContext m;
	int param_shift = 0;

	if (func_param) {
		orvaeg_assert (!sig->hasthis);
		param_shift += 1;
	}
	// The shift turns a parameter index into a wrapper argument index. The receiver and the boxed
	// target cannot both be present, so it is 0 or 1.
	param_shift += sig->hasthis;

	// This copy describes the native side. Converting the arguments in may rewrite its parameter
	// types, so it must not be shared with sig.
	OrvaMethodSignature *csig = signature_dup (mb->method->klass->image, sig);
	csig->pinvoke = 1;
	memset (&m, 0, sizeof (m));
	m.mb = mb;
	m.piinfo = piinfo;
	m.csig = csig;
	m.image = image;

	// The order of these locals matters: the flag must be the third one, since STLOC_2 clears it,
	// and the result local has to follow directly, where ORVA_MARSHAL_RETURN_LOCAL expects it.
	orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	orva_mb_add_local (mb, &orva_defaults.boolean_class->byval_arg);
	orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_0);
	orva_mb_emit_byte (mb, ORVA_CEE_STLOC_2);
	if (!orva_type_is_void (sig->ret))
		orva_mb_add_local (mb, sig->ret);

	// With a custom marshaler the native function returns a pointer-sized value, which the result
	// conversion below turns into the managed type.
	if (mspecs [0] && mspecs [0]->native == ORVA_NATIVE_CUSTOM)
		csig->ret = &orva_defaults.int_class->byval_arg;

	int *tmp_locals = (int *) alloca ((sig->param_count + 1) * sizeof (int));
	m.orig_conv_args = (int *) alloca ((sig->param_count + 1) * sizeof (int));

	// All conversions are emitted before the first push, so their code runs with no call arguments
	// on the stack. This pass also settles the native parameter types in csig, which the call
	// instruction needs.
	for (int i = 0; i < sig->param_count; i++)
		tmp_locals [i] = emit_marshal (&m, i + param_shift, sig->params [i], mspecs [i + 1], 0, &csig->params [i],
		        MARSHAL_ACTION_CONV_IN);

	if (sig->hasthis)
		orva_mb_emit_byte (mb, ORVA_CEE_LDARG_0);
	for (int i = 0; i < sig->param_count; i++)
		emit_marshal (&m, i + param_shift, sig->params [i], mspecs [i + 1], tmp_locals [i], NULL, MARSHAL_ACTION_PUSH);

	if (func_param) {
		// Unboxing gives the address of the native int inside the box, and the indirect load reads
		// the function pointer from it. It goes on top of the arguments, where calli expects it.
		orva_mb_emit_byte (mb, ORVA_CEE_LDARG_0);
		orva_mb_emit_op (mb, ORVA_CEE_UNBOX, orva_defaults.int_class);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		orva_mb_emit_calli (mb, csig);
	} else if (aot) {
		orvaeg_assert (!(mb->method->klass->flags & TYPE_ATTRIBUTE_IMPORT));
		orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
		orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_ICALL_ADDR), piinfo);
		orva_mb_emit_calli (mb, csig);
	} else {
		orvaeg_assert (!(mb->method->klass->flags & TYPE_ATTRIBUTE_IMPORT));
		orva_mb_emit_native_call (mb, csig, func);
	}

	/* errno is read right after the callee returns, before any conversion */
	if (piinfo && (piinfo->piflags & PINVOKE_ATTRIBUTE_SUPPORTS_LAST_ERROR))
		orva_mb_emit_icall (mb, (gpointer) orva_marshal_set_last_error);

	// A returned reference is stored as it came, without conversion.
	if (sig->ret->byref) {
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
	} else if (mspecs [0] && mspecs [0]->native == ORVA_NATIVE_CUSTOM) {
		emit_marshal (&m, 0, sig->ret, mspecs [0], 0, NULL, MARSHAL_ACTION_CONV_RESULT);
	} else {
		switch (underlying_type_code (sig->ret)) {
		case ORVA_TYPE_VOID:
			break;
		case ORVA_TYPE_VALUETYPE:
		case ORVA_TYPE_BOOLEAN:
		case ORVA_TYPE_CHAR:
		case ORVA_TYPE_I1:
		case ORVA_TYPE_U1:
		case ORVA_TYPE_I2:
		case ORVA_TYPE_U2:
		case ORVA_TYPE_I4:
		case ORVA_TYPE_U4:
		case ORVA_TYPE_I8:
		case ORVA_TYPE_U8:
		case ORVA_TYPE_R4:
		case ORVA_TYPE_R8:
		case ORVA_TYPE_STRING:
		case ORVA_TYPE_PTR:
		case ORVA_TYPE_CLASS:
		case ORVA_TYPE_ARRAY:
		case ORVA_TYPE_GENERICINST:
		case ORVA_TYPE_I:
		case ORVA_TYPE_U:
		case ORVA_TYPE_FNPTR:
		case ORVA_TYPE_OBJECT:
		case ORVA_TYPE_SZARRAY:
			emit_marshal (&m, 0, sig->ret, mspecs [0], 0, NULL, MARSHAL_ACTION_CONV_RESULT);
			break;
		default:
			/* the getter turned such signatures into throwing wrappers before getting here */
			orvaeg_warning ("return type 0x%02x unknown", sig->ret->type);
			orvaeg_assert_not_reached ();
		}
	}

	// The result is already in its local, so nothing is left on the stack during the poll.
	if (check_exceptions)
		orva_marshal_emit_thread_interrupt_checkpoint (mb);

	for (int i = 0; i < sig->param_count; i++) {
		OrvaType *t = sig->params [i];
		OrvaMarshalSpec *spec = mspecs [i + 1];
		// These two are chosen by the marshalling information and not by the type, so they are
		// tested before the switch, whose default would skip some of their types.
		if (spec && (spec->native == ORVA_NATIVE_ASANY || spec->native == ORVA_NATIVE_CUSTOM)) {
			emit_marshal (&m, i + param_shift, t, spec, tmp_locals [i], NULL, MARSHAL_ACTION_CONV_OUT);
			continue;
		}
		// The raw type code is used, so an enum counts as a value type here, unlike in the result
		// switch above.
		switch (t->type) {
		case ORVA_TYPE_STRING:
		case ORVA_TYPE_VALUETYPE:
		case ORVA_TYPE_CLASS:
		case ORVA_TYPE_OBJECT:
		case ORVA_TYPE_SZARRAY:
		case ORVA_TYPE_BOOLEAN:
			emit_marshal (&m, i + param_shift, t, spec, tmp_locals [i], NULL, MARSHAL_ACTION_CONV_OUT);
			break;
		default:
			break;
		}
	}

	if (!orva_type_is_void (sig->ret))
		orva_mb_emit_ldloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
}

// Wraps a JIT helper: arguments go through unchanged and the address is fetched by an instruction
// at run time. Nothing is cached, so each call builds a new method, and a caller that wants to
// reuse it has to keep it.
extern "C" OrvaMethod *
orva_marshal_get_icall_wrapper (OrvaMethodSignature *sig, const char *name, gconstpointer func,
        gboolean check_exceptions)
{
	orvaeg_assert (sig->pinvoke);
	OrvaImage *corlib = orva_defaults.corlib;
	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.object_class, name, ORVA_WRAPPER_MANAGED_TO_NATIVE);
	mb->method->save_lmf = 1;

	OrvaMethodSignature *csig2 = sig->hasthis ? signature_dup_add_this (corlib, sig, orva_defaults.object_class) : signature_dup (corlib, sig);
	if (sig->hasthis)
		orva_mb_emit_byte (mb, ORVA_CEE_LDARG_0);
	for (int i = 0; i < sig->param_count; i++)
		orva_mb_emit_ldarg (mb, i + sig->hasthis);
	orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
	orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_JIT_ICALL_ADDR), (gpointer) func);
	orva_mb_emit_calli (mb, csig2);
	if (check_exceptions)
		orva_marshal_emit_thread_interrupt_checkpoint (mb);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	OrvaMethodSignature *csig = signature_dup (corlib, sig);
	// Only the managed side is changed here; the native call above keeps the convention given in
	// sig.
	csig->pinvoke = 0;
	if (csig->call_convention == 5)
		csig->call_convention = 0;
	OrvaMethod *res = orva_mb_create_method (mb, csig, csig->param_count + 16);
	orva_mb_free (mb);
	OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (res->klass->image, sizeof (OrvaWrapperInfo));
	info->subtype = WRAPPER_SUBTYPE_JIT_HELPER;
	info->d1.func = (gpointer) func;
	orva_marshal_set_wrapper_info (res, info);
	return res;
}

/* The receiver of string constructors called through runtime invoke; kept in a root. */
static OrvaString *string_dummy;
// Set before the first allocation, so the root is registered once and already covers string_dummy
// when the string is stored in it.
static gboolean string_dummy_rooted;

// Emits the call inside a runtime-invoke wrapper. Argument 0 is the receiver, argument 1 an array
// with one pointer-sized slot per parameter, and argument 3 the code address for the indirect
// call. The result ends up in loc_res as an object; a void result leaves that local untouched.
extern "C" void
emit_invoke_call (OrvaMethodBuilder *mb, OrvaMethod *method, OrvaMethodSignature *sig, OrvaMethodSignature *callsig,
        int loc_res, gboolean virtual_, gboolean need_direct_wrapper)
{
	if (!string_dummy_rooted) {
		string_dummy_rooted = TRUE;
		orva_gc_register_root ((char *) &string_dummy, sizeof (gpointer), NULL);
	}
	if (!string_dummy)
		string_dummy = orva_string_new (orva_domain_get (), "dummy");
	if (virtual_) {
		orvaeg_assert (sig->hasthis);
		orvaeg_assert (method->flags & METHOD_ATTRIBUTE_VIRTUAL);
	}
	if (sig->hasthis) {
		// A string constructor creates its own result, so there is no real receiver yet and the
		// dummy takes its place.
		if (method->string_ctor)
			orva_mb_emit_ptr (mb, string_dummy);
		else
			orva_mb_emit_ldarg (mb, 0);
	}

	int *nullable_locals = (int *) alloca ((sig->param_count + 1) * sizeof (int));
	for (int i = 0; i < sig->param_count; i++) {
		OrvaType *t = sig->params [i];
		// Zero means that no local was made, so local index 0 must already be taken, as by
		// loc_res, when this code runs.
		nullable_locals [i] = 0;
		// Computes the slot's address: with 8-byte pointers, parameter 2 is at offset 16, and
		// parameter 0 needs no addition.
		orva_mb_emit_ldarg (mb, 1);
		if (i) {
			orva_mb_emit_icon (mb, sizeof (gpointer) * i);
			orva_mb_emit_byte (mb, ORVA_CEE_ADD);
		}
		if (t->byref) {
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
			OrvaClass *klass = orva_class_from_orva_type (t);
			// The slot of a by-reference nullable holds a boxed value or null, not a nullable in
			// memory. It is unpacked into a local whose address is passed, and the loop at the end
			// copies it back.
			if (orva_class_is_nullable (klass)) {
				int loc = orva_mb_add_local (mb, &klass->byval_arg);
				nullable_locals [i] = loc;
				orva_mb_emit_op (mb, ORVA_CEE_UNBOX_ANY, klass);
				orva_mb_emit_stloc (mb, loc);
				orva_mb_emit_ldloc_addr (mb, loc);
			}
			continue;
		}
		int code = underlying_type_code (t);
		// Generic instances that are not value types are plain references and take the class path.
		if (code == ORVA_TYPE_GENERICINST && !orva_type_generic_inst_is_valuetype (t))
			code = ORVA_TYPE_CLASS;
		switch (code) {
		case ORVA_TYPE_BOOLEAN:
		case ORVA_TYPE_CHAR:
		case ORVA_TYPE_I1:
		case ORVA_TYPE_U1:
		case ORVA_TYPE_I2:
		case ORVA_TYPE_U2:
		case ORVA_TYPE_I4:
		case ORVA_TYPE_U4:
		case ORVA_TYPE_I:
		case ORVA_TYPE_U:
		case ORVA_TYPE_R4:
		case ORVA_TYPE_R8:
		case ORVA_TYPE_I8:
		case ORVA_TYPE_U8:
			// The slot points to the value: the first load fetches that pointer, the second reads
			// the value at its declared width.
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
			orva_mb_emit_byte (mb, orva_type_to_ldind (t));
			break;
		case ORVA_TYPE_STRING:
		case ORVA_TYPE_CLASS:
		case ORVA_TYPE_ARRAY:
		case ORVA_TYPE_PTR:
		case ORVA_TYPE_SZARRAY:
		case ORVA_TYPE_OBJECT:
			// Here the slot holds the reference or pointer itself, so one load is enough.
			orva_mb_emit_byte (mb, code == ORVA_TYPE_PTR ? ORVA_CEE_LDIND_I : ORVA_CEE_LDIND_REF);
			break;
		case ORVA_TYPE_GENERICINST:
		case ORVA_TYPE_VALUETYPE: {
			OrvaClass *klass = orva_class_from_orva_type (t);
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
			if (orva_class_is_nullable (klass)) {
				// Unboxing to a nullable type accepts null and gives the address of an empty
				// nullable, so a null slot becomes a value without content.
				orva_mb_emit_op (mb, ORVA_CEE_UNBOX, klass);
				orva_mb_emit_op (mb, ORVA_CEE_LDOBJ, klass);
			} else {
				orva_mb_emit_op (mb, ORVA_CEE_LDOBJ, klass);
			}
			break;
		}
		default:
			orvaeg_assert_not_reached ();
		}
	}

	// callvirt picks the override from the receiver's class and call names the method directly;
	// otherwise the address in argument 3 is called with callsig.
	if (virtual_) {
		orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, method);
	} else if (need_direct_wrapper) {
		orva_mb_emit_op (mb, ORVA_CEE_CALL, method);
	} else {
		orva_mb_emit_ldarg (mb, 3);
		orva_mb_emit_calli (mb, callsig);
	}

	orvaeg_assert (!sig->ret->byref);
	int code = underlying_type_code (sig->ret);
	if (code == ORVA_TYPE_GENERICINST && !orva_type_generic_inst_is_valuetype (sig->ret))
		code = ORVA_TYPE_CLASS;
	switch (code) {
	case ORVA_TYPE_VOID:
		// A string constructor is declared void, yet the call leaves the new string on the stack,
		// so it has to be stored.
		if (!method->string_ctor)
			break;
		orva_mb_emit_stloc (mb, loc_res);
		break;
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_R4:
	case ORVA_TYPE_R8:
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_TYPEDBYREF:
	case ORVA_TYPE_GENERICINST:
		/* the declared type is boxed: an enum result is boxed as the enum */
		orva_mb_emit_op (mb, ORVA_CEE_BOX, orva_class_from_orva_type (sig->ret));
		orva_mb_emit_stloc (mb, loc_res);
		break;
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_OBJECT:
		orva_mb_emit_stloc (mb, loc_res);
		break;
	case ORVA_TYPE_PTR:
		// A raw pointer has no boxed form of its own and is returned as a boxed native int.
		orva_mb_emit_op (mb, ORVA_CEE_BOX, orva_defaults.int_class);
		orva_mb_emit_stloc (mb, loc_res);
		break;
	default:
		orvaeg_assert_not_reached ();
	}

	// Only by-reference nullables need copying back. Boxing an empty nullable gives null, so the
	// slot ends up with either null or a boxed value, the same form it came in.
	for (int i = 0; i < sig->param_count; i++) {
		if (!nullable_locals [i])
			continue;
		OrvaClass *klass = orva_class_from_orva_type (sig->params [i]);
		orva_mb_emit_ldarg (mb, 1);
		if (i) {
			orva_mb_emit_icon (mb, sizeof (gpointer) * i);
			orva_mb_emit_byte (mb, ORVA_CEE_ADD);
		}
		orva_mb_emit_ldloc (mb, nullable_locals [i]);
		orva_mb_emit_op (mb, ORVA_CEE_BOX, klass);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
	}
}
