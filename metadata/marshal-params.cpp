/*
 * marshal-params.cpp: the conversion of one wrapper parameter, step by step: the dispatcher and
 * the emitters of scalars and Booleans. Types whose conversions are not built yet get a
 * MarshalDirectiveException at the call, so their wrappers still build.
 */
#include <string.h>

#include "metadata/marshal.h"
#include "metadata/class-services.h"
#include "metadata/metadata-internals.h"
#include "metadata/type-records.h"

// Emits the IL that converts one parameter or result of a wrapper, one action per call.
// emit_marshal loads the marshalling data of the type's class where it needs it, then picks an
// emitter by type code: scalar, Boolean, value type, or one that makes the call throw. The value
// returned by the conversion step is the index of its local, and the caller must pass it back as
// conv_arg to the later steps of the same parameter. The exception helper copies its message, so
// callers may free their text at once.
extern "C" void
orva_mb_emit_marshal_directive_exception (OrvaMethodBuilder *mb, const char *msg)
{
	/* the builder keeps the message by reference: it must live as long as the wrapper */
	char *kept = mb->dynamic ? orvaeg_strdup (msg) : orva_image_strdup (mb->method->klass->image, msg);
	orva_mb_emit_exception_full (mb, "System.Runtime.InteropServices", "MarshalDirectiveException", kept);
}

/* A type whose conversion is not built yet: the call throws; the steps keep the evaluation
 * stack as the wrapper body expects it. */
static int
emit_marshal_unsupported (OrvaEmitMarshalContext *m, OrvaType *t, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	switch (action) {
	case MARSHAL_ACTION_CONV_IN:
	case MARSHAL_ACTION_MANAGED_CONV_IN: {
		char *name = orva_type_get_name (t);
		// The name can be NULL, in which case the message shows "?". Both strings are freed below,
		// since the exception helper has made its own copy.
		char *msg = orvaeg_g_strdup_printf ("Marshalling of type %s is not supported", name ? name : "?");
		orva_mb_emit_marshal_directive_exception (mb, msg);
		orvaeg_g_free (msg);
		orvaeg_g_free (name);
		break;
	}
	case MARSHAL_ACTION_PUSH:
		// The call still expects one argument in this place, so a null keeps the stack depth
		// right; at run time the throw from the conversion step comes first.
		orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
		break;
	case MARSHAL_ACTION_CONV_RESULT:
	case MARSHAL_ACTION_MANAGED_CONV_RESULT: {
		// The result lies on the stack and is not stored anywhere, so it is dropped before the
		// throw.
		orva_mb_emit_byte (mb, ORVA_CEE_POP);
		char *name = orva_type_get_name (t);
		char *msg = orvaeg_g_strdup_printf ("Marshalling of type %s is not supported", name ? name : "?");
		orva_mb_emit_marshal_directive_exception (mb, msg);
		orvaeg_g_free (msg);
		orvaeg_g_free (name);
		break;
	}
	default:
		break;
	}
	// 0 stands for "no local", as no conversion local was made.
	return 0;
}

// Scalars cross unchanged: the push loads the argument itself, and no local is needed. The result
// goes to local 3, which the wrapper body must have set aside for it. Other actions emit nothing.
static int
emit_marshal_scalar (OrvaEmitMarshalContext *m, int argnum, OrvaType *, OrvaMarshalSpec *, int conv_arg,
                     OrvaType **, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	switch (action) {
	case MARSHAL_ACTION_PUSH:
		orva_mb_emit_ldarg (mb, argnum);
		break;
	case MARSHAL_ACTION_CONV_RESULT:
		orva_mb_emit_stloc (mb, 3);
		break;
	default:
		break;
	}
	return conv_arg;
}

static int
emit_marshal_boolean (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg,
                      OrvaType **conv_arg_type, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	/* the native form: 32-bit by default, VARIANT_BOOL (true is -1) or one byte */
	OrvaClass *local_class = orva_defaults.int32_class;
	// These opcodes reach the native value through a pointer and serve the two MANAGED_ actions.
	// The other direction uses the I1 forms directly, because there the pointer leads to a managed
	// bool of one byte.
	int ldind = ORVA_CEE_LDIND_I4, stind = ORVA_CEE_STIND_I4;
	gboolean variant_bool = FALSE;
	if (spec) {
		switch (spec->native) {
		case ORVA_NATIVE_I1:
		case ORVA_NATIVE_U1:
			local_class = orva_defaults.byte_class;
			ldind = ORVA_CEE_LDIND_I1;
			stind = ORVA_CEE_STIND_I1;
			break;
		case ORVA_NATIVE_VARIANTBOOL:
			local_class = orva_defaults.int16_class;
			ldind = ORVA_CEE_LDIND_I2;
			stind = ORVA_CEE_STIND_I2;
			variant_bool = TRUE;
			break;
		case ORVA_NATIVE_BOOLEAN:
			break;
		default:
			// An unknown native type only gives a warning; the 32-bit form set above stays in
			// force.
			orvaeg_warning ("marshalling bool as native type %x is currently not supported", spec->native);
			break;
		}
	}

	switch (action) {
	case MARSHAL_ACTION_CONV_IN: {
		conv_arg = orva_mb_add_local (mb, &local_class->byval_arg);
		// A byref argument travels as a pointer-sized integer, because the push step passes the
		// address of the local.
		if (conv_arg_type)
			*conv_arg_type = t->byref ? &orva_defaults.int_class->byval_arg : &local_class->byval_arg;
		orva_mb_emit_ldarg (mb, argnum);
		if (t->byref)
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I1);
		// The local is written only for true, so false relies on the local starting at zero. A
		// managed byte of 2 becomes 1, or -1 for VARIANT_BOOL.
		guint32 label_false = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_byte (mb, variant_bool ? ORVA_CEE_LDC_I4_M1 : ORVA_CEE_LDC_I4_1);
		orva_mb_emit_stloc (mb, conv_arg);
		orva_mb_patch_branch (mb, label_false);
		break;
	}
	case MARSHAL_ACTION_PUSH:
		// A conv_arg of 0 means that no conversion step ran, and the raw argument is loaded. Local
		// 0 can therefore never serve as a conversion local.
		if (t->byref)
			orva_mb_emit_ldloc_addr (mb, conv_arg);
		else if (conv_arg)
			orva_mb_emit_ldloc (mb, conv_arg);
		else
			orva_mb_emit_ldarg (mb, argnum);
		break;
	case MARSHAL_ACTION_CONV_OUT: {
		if (!t->byref)
			break;
		// The address is pushed first and stays beneath the tested value, so both branches reach
		// the single store with an address and a 0 or 1. A native -1 is stored as 1.
		orva_mb_emit_ldarg (mb, argnum);
		orva_mb_emit_ldloc (mb, conv_arg);
		guint32 label_false = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_1);
		guint32 label_end = orva_mb_emit_branch (mb, ORVA_CEE_BR);
		orva_mb_patch_branch (mb, label_false);
		orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_0);
		orva_mb_patch_branch (mb, label_end);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_I1);
		break;
	}
	case MARSHAL_ACTION_CONV_RESULT:
		orva_mb_emit_stloc (mb, 3);
		break;
	case MARSHAL_ACTION_MANAGED_CONV_IN: {
		if (conv_arg_type)
			*conv_arg_type = t->byref ? &local_class->this_arg : &local_class->byval_arg;
		conv_arg = orva_mb_add_local (mb, &orva_defaults.boolean_class->byval_arg);
		orva_mb_emit_ldarg (mb, argnum);
		guint32 label_null = 0;
		// The branch tests the pointer and consumes it, so the argument is loaded again before the
		// native value is read. A null pointer skips the read and leaves the local as it started.
		if (t->byref) {
			label_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_byte (mb, ldind);
		}
		guint32 label_false = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_1);
		orva_mb_emit_stloc (mb, conv_arg);
		orva_mb_patch_branch (mb, label_false);
		if (t->byref)
			orva_mb_patch_branch (mb, label_null);
		break;
	}
	case MARSHAL_ACTION_MANAGED_CONV_OUT: {
		if (!t->byref)
			break;
		orva_mb_emit_ldarg (mb, argnum);
		// With a null pointer there is nowhere to write, so the store is skipped. Otherwise true
		// goes back in the native form, for VARIANT_BOOL as a 16-bit -1.
		guint32 label_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_ldarg (mb, argnum);
		orva_mb_emit_ldloc (mb, conv_arg);
		guint32 label_false = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_byte (mb, variant_bool ? ORVA_CEE_LDC_I4_M1 : ORVA_CEE_LDC_I4_1);
		guint32 label_end = orva_mb_emit_branch (mb, ORVA_CEE_BR);
		orva_mb_patch_branch (mb, label_false);
		orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_0);
		orva_mb_patch_branch (mb, label_end);
		orva_mb_emit_byte (mb, stind);
		orva_mb_patch_branch (mb, label_null);
		break;
	}
	case MARSHAL_ACTION_MANAGED_CONV_RESULT:
	default:
		orvaeg_assert_not_reached ();
	}
	return conv_arg;
}

extern "C" int
emit_marshal (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg,
              OrvaType **conv_arg_type, MarshalAction action)
{
	/* the layout of the parameter's class is known before any step */
	switch (t->type) {
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
	case ORVA_TYPE_TYPEDBYREF:
	case ORVA_TYPE_VOID:
		break;
	default:
		orva_marshal_load_type_info (orva_class_from_orva_type (t));
		break;
	}

	// Tested before the type code, so even a plain int with one of these specs throws and does not
	// reach the scalar emitter.
	if (spec && (spec->native == ORVA_NATIVE_CUSTOM || spec->native == ORVA_NATIVE_ASANY))
		return emit_marshal_unsupported (m, t, action);

	switch (t->type) {
	case ORVA_TYPE_VALUETYPE:
		// This class is a value type too, so it must be singled out before the general value type
		// path.
		if (t->data.klass == orva_defaults.handle_ref_class)
			return emit_marshal_unsupported (m, t, action);
		return emit_marshal_vtype (m, argnum, t, spec, conv_arg, conv_arg_type, action);
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_SZARRAY:
		return emit_marshal_unsupported (m, t, action);
	case ORVA_TYPE_BOOLEAN:
		return emit_marshal_boolean (m, argnum, t, spec, conv_arg, conv_arg_type, action);
	// A char takes the scalar path as well: its value is passed on without a character set
	// conversion.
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
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_FNPTR:
		return emit_marshal_scalar (m, argnum, t, spec, conv_arg, conv_arg_type, action);
	case ORVA_TYPE_GENERICINST:
		// A generic instance may be a struct or a class, and its type code does not tell which;
		// structs join the value type path.
		if (orva_type_generic_inst_is_valuetype (t))
			return emit_marshal_vtype (m, argnum, t, spec, conv_arg, conv_arg_type, action);
		return emit_marshal_unsupported (m, t, action);
	default:
		// Types not listed emit nothing and keep the caller's conv_arg.
		return conv_arg;
	}
}
