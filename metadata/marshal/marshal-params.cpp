/*
 * marshal-params.cpp: the conversion of one wrapper parameter, step by step: the dispatcher and
 * the emitters of scalars, Booleans, custom marshalers, as-any parameters, SafeHandles and
 * HandleRefs. Declarations this runtime refuses make the call throw, never the wrapper build.
 */
#include <string.h>

#include "metadata/marshal/marshal.h"
#include "metadata/marshal/marshal-conv.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/type-records.h"

// Makes the wrapper throw a MarshalDirectiveException when it runs. The text is copied, so a
// caller may free its own buffer straight after, as emit_marshal_unsupported does.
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
		char *msg = orvaeg_g_strdup_printf ("Marshalling of type %s is not supported", name ? name : "?");
		orva_mb_emit_marshal_directive_exception (mb, msg);
		orvaeg_g_free (msg);
		orvaeg_g_free (name);
		break;
	}
	case MARSHAL_ACTION_PUSH:
		// The throw was emitted by the CONV_IN step, but the call that follows in the IL still
		// expects a value for this parameter on the stack.
		orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
		break;
	case MARSHAL_ACTION_CONV_RESULT:
	case MARSHAL_ACTION_MANAGED_CONV_RESULT: {
		// The native result is on the stack at this point and has to go before the throw.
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
	return 0;
}

// A scalar needs no conversion: CONV_IN emits nothing and adds no local, and PUSH loads the
// argument itself, which for a by-reference parameter is the pointer. A result goes straight to
// the return local.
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
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		break;
	default:
		break;
	}
	return conv_arg;
}

// Emits the one step named by action. The index that CONV_IN returns for its local has to come
// back as conv_arg in the later steps. The local's class and the load and store opcodes are chosen
// together from spec, because they must agree in width.
static int
emit_marshal_boolean (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg,
        OrvaType **conv_arg_type, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	/* the native form: 32-bit by default, VARIANT_BOOL (true is -1) or one byte */
	OrvaClass *local_class = orva_defaults.int32_class;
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
			// An unknown native type only warns; the wrapper is still built, with the 32-bit form.
			orvaeg_warning ("marshalling bool as native type %x is currently not supported", spec->native);
			break;
		}
	}

	switch (action) {
	case MARSHAL_ACTION_CONV_IN: {
		conv_arg = orva_mb_add_local (mb, &local_class->byval_arg);
		if (conv_arg_type)
			*conv_arg_type = t->byref ? &orva_defaults.int_class->byval_arg : &local_class->byval_arg;
		orva_mb_emit_ldarg (mb, argnum);
		// The managed Boolean is one byte wide whatever the native form is, so this load does not
		// use ldind.
		if (t->byref)
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I1);
		// Only true is stored: for false the branch skips the store and the local keeps the zero
		// it started with. A true value becomes 1, or -1 as VARIANT_BOOL.
		guint32 label_false = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_byte (mb, variant_bool ? ORVA_CEE_LDC_I4_M1 : ORVA_CEE_LDC_I4_1);
		orva_mb_emit_stloc (mb, conv_arg);
		orva_mb_patch_branch (mb, label_false);
		break;
	}
	case MARSHAL_ACTION_PUSH:
		// By reference, native code gets the address of the local, which CONV_OUT reads back. A
		// conv_arg of 0 means that no local was made, and the argument is passed as it is.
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
		// The address goes on the stack first and stays there under both branches, each of which
		// puts one value on top for the store. Native values are normalised: 5 or -1 in the local
		// is stored as 1.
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
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		break;
	case MARSHAL_ACTION_MANAGED_CONV_IN: {
		if (conv_arg_type)
			*conv_arg_type = t->byref ? &local_class->this_arg : &local_class->byval_arg;
		conv_arg = orva_mb_add_local (mb, &orva_defaults.boolean_class->byval_arg);
		orva_mb_emit_ldarg (mb, argnum);
		guint32 label_null = 0;
		// A null pointer from native code skips the load, and the managed method sees false. The
		// argument is loaded again after the test, because the branch consumes it.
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
		// A null pointer is skipped here too. The store uses stind, the width of the native form,
		// so a one-byte target does not have the bytes behind it overwritten.
		orva_mb_emit_ldarg (mb, argnum);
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

/* A message kept as long as the wrapper. */
static const char *
keep_message (OrvaMethodBuilder *mb, const char *msg)
{
	// A dynamic wrapper gets a heap copy of its own; for others the copy is made in the memory of
	// the image that the method's class belongs to.
	return mb->dynamic ? orvaeg_strdup (msg) : orva_image_strdup (mb->method->klass->image, msg);
}

static gboolean
param_out_only (OrvaType *t)
{
	// An [In, Out] parameter has both bits and gives false, and so does one with neither.
	return (t->attrs & PARAM_ATTRIBUTE_OUT) && !(t->attrs & PARAM_ATTRIBUTE_IN);
}

/* ---- custom marshalers ---- */

static OrvaClass *icustom_marshaler;
// Looked up by emit_marshal_custom on first use. It assigns icustom_marshaler last, so that a
// non-null class shows that these four lookups were made.
static OrvaMethod *cleanup_native, *cleanup_managed, *marshal_managed_to_native, *marshal_native_to_managed;

/* "Namespace.Name" or "Namespace.Name, Assembly": looked up in the image, then the class library. */
static OrvaClass *
custom_marshaler_class (const char *type_name, OrvaImage *image)
{
	if (!type_name)
		return NULL;
	// The name is cut up in place, so this works on a copy. "My.Ns.Conv , Lib" loses everything
	// from the comma on, then the trailing space, and splits at the last dot into My.Ns and Conv.
	// The assembly part plays no role in the lookup.
	char *name = orvaeg_strdup (type_name);
	char *comma = strchr (name, ',');
	if (comma)
		*comma = 0;
	char *end = name + strlen (name);
	while (end > name && end [-1] == ' ')
		*--end = 0;
	char *dot = strrchr (name, '.');
	const char *ns = "", *cname = name;
	if (dot) {
		*dot = 0;
		ns = name;
		cname = dot + 1;
	}
	OrvaClass *klass = image ? orva_class_from_name (image, ns, cname) : NULL;
	if (!klass)
		klass = orva_class_from_name (orva_defaults.corlib, ns, cname);
	// Both ns and cname may point into name, so it is freed only after the two lookups.
	orvaeg_g_free (name);
	return klass;
}

// Emits a call that leaves the marshaler instance on the stack. It is emitted anew before each
// marshaler call instead of keeping the instance in a local, so GetInstance can run several times
// for one parameter. A missing cookie is passed as an empty string, not as null.
static void
emit_get_instance (OrvaMethodBuilder *mb, OrvaMethod *get_instance, const char *cookie)
{
	orva_mb_emit_ldstr (mb, (char *) keep_message (mb, cookie ? cookie : ""));
	orva_mb_emit_op (mb, ORVA_CEE_CALL, get_instance);
}

// Checks first, then emits. The marshaler checks are repeated for every step, so a marshaler that
// fails them sends each step into the failure branch, and the wrapper is still built and throws
// when it runs.
static int
emit_marshal_custom (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg,
        OrvaType **conv_arg_type, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	char *failure = NULL;
	const char *exc_class = "ApplicationException";
	const char *exc_nspace = "System";
	OrvaMethod *get_instance = NULL;

	if (!icustom_marshaler) {
		OrvaClass *k = orva_class_from_name (orva_defaults.corlib, "System.Runtime.InteropServices", "ICustomMarshaler");
		if (k) {
			cleanup_native = orva_class_get_method_from_name (k, "CleanUpNativeData", 1);
			cleanup_managed = orva_class_get_method_from_name (k, "CleanUpManagedData", 1);
			marshal_managed_to_native = orva_class_get_method_from_name (k, "MarshalManagedToNative", 1);
			marshal_native_to_managed = orva_class_get_method_from_name (k, "MarshalNativeToManaged", 1);
			icustom_marshaler = k;
		}
	}
	OrvaClass *mklass = NULL;
	if (!icustom_marshaler) {
		failure = orvaeg_strdup ("Current profile doesn't support ICustomMarshaler");
	} else {
		// An image named in spec goes before the one of the wrapper being built.
		OrvaImage *image = spec->data.custom_data.image ? spec->data.custom_data.image : m->image;
		mklass = custom_marshaler_class (spec->data.custom_data.custom_name, image);
		if (!mklass) {
			failure = orvaeg_g_strdup_printf ("Custom marshaler type '%s' could not be found",
			        spec->data.custom_data.custom_name ? spec->data.custom_data.custom_name : "");
			exc_nspace = "System.Runtime.InteropServices";
			exc_class = "MarshalDirectiveException";
		} else if (!orva_class_is_assignable_from (icustom_marshaler, mklass)) {
			failure = orvaeg_g_strdup_printf ("Custom marshaler '%s' does not implement the ICustomMarshaler interface.",
			        mklass->name);
		} else {
			get_instance = orva_class_get_method_from_name (mklass, "GetInstance", 1);
			OrvaMethodSignature *gsig = get_instance ? orva_method_signature (get_instance) : NULL;
			// The lookup goes by name and parameter count alone, so the static flag, the result
			// and the parameter type are checked here. emit_get_instance later emits a call with
			// no instance and one string, and the code after it uses the result as an
			// ICustomMarshaler.
			if (!get_instance || !(get_instance->flags & METHOD_ATTRIBUTE_STATIC) || gsig->ret->type != ORVA_TYPE_CLASS ||
			        gsig->ret->data.klass != icustom_marshaler || gsig->params [0]->type != ORVA_TYPE_STRING) {
				get_instance = NULL;
				failure = orvaeg_g_strdup_printf ("Custom marshaler '%s' does not implement a static GetInstance method "
				                                  "that takes a single string parameter and returns an ICustomMarshaler.",
				        mklass->name);
			}
		}
	}
	if (!failure && action == MARSHAL_ACTION_CONV_IN) {
		switch (t->type) {
		case ORVA_TYPE_CLASS:
		case ORVA_TYPE_OBJECT:
		case ORVA_TYPE_STRING:
		case ORVA_TYPE_ARRAY:
		case ORVA_TYPE_SZARRAY:
		case ORVA_TYPE_VALUETYPE:
			break;
		default:
			failure = orvaeg_g_strdup_printf ("custom marshalling of type %x is currently not supported", t->type);
			exc_nspace = "System.Runtime.InteropServices";
			exc_class = "MarshalDirectiveException";
			break;
		}
	}

	if (failure) {
		// The working text is freed here, so the exception must refer to the kept copy. As for
		// unsupported types, the first step throws, PUSH supplies a null and a result is popped
		// before the throw.
		const char *kept = keep_message (mb, failure);
		orvaeg_g_free (failure);
		switch (action) {
		case MARSHAL_ACTION_CONV_IN:
		case MARSHAL_ACTION_MANAGED_CONV_IN:
			if (conv_arg_type)
				*conv_arg_type = &orva_defaults.int_class->byval_arg;
			orva_mb_emit_exception_full (mb, exc_nspace, exc_class, kept);
			break;
		case MARSHAL_ACTION_CONV_RESULT:
		case MARSHAL_ACTION_MANAGED_CONV_RESULT:
			orva_mb_emit_byte (mb, ORVA_CEE_POP);
			orva_mb_emit_exception_full (mb, exc_nspace, exc_class, kept);
			break;
		case MARSHAL_ACTION_PUSH:
			orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
			break;
		default:
			break;
		}
		return 0;
	}

	const char *cookie = spec->data.custom_data.cookie;
	OrvaClass *int_class = orva_defaults.int_class;
	switch (action) {
	case MARSHAL_ACTION_CONV_IN: {
		conv_arg = orva_mb_add_local (mb, &int_class->byval_arg);
		if (conv_arg_type)
			*conv_arg_type = &int_class->byval_arg;
		// An [Out]-only parameter has nothing to send, so the local stays zero. By reference,
		// native code fills it and CONV_OUT converts what it finds.
		if ((t->byref && param_out_only (t)) || (!t->byref && param_out_only (t)))
			break;
		/* a value type by value is never null */
		gboolean value = t->type == ORVA_TYPE_VALUETYPE;
		guint32 is_null = 0;
		// For a by-reference value type the pointer itself is tested, for a by-reference object
		// the reference behind it. A null skips the marshaler and leaves the local zero. If no
		// test is emitted, is_null stays 0 and the patch at the end is left out.
		if (!value || t->byref) {
			orva_mb_emit_ldarg (mb, argnum);
			if (t->byref && !value)
				orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
			is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		}
		emit_get_instance (mb, get_instance, cookie);
		orva_mb_emit_ldarg (mb, argnum);
		if (t->type == ORVA_TYPE_VALUETYPE) {
			/* the marshaler sees the value boxed; native code an IntPtr */
			if (t->byref)
				orva_mb_emit_op (mb, ORVA_CEE_LDOBJ, orva_class_from_orva_type (t));
			orva_mb_emit_op (mb, ORVA_CEE_BOX, orva_class_from_orva_type (t));
		} else if (t->byref) {
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		}
		// The virtual call names the interface method, so it reaches the implementation of
		// whatever instance GetInstance returned.
		orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, marshal_managed_to_native);
		orva_mb_emit_stloc (mb, conv_arg);
		if (is_null)
			orva_mb_patch_branch (mb, is_null);
		break;
	}
	case MARSHAL_ACTION_PUSH:
		if (t->byref)
			orva_mb_emit_ldloc_addr (mb, conv_arg);
		else
			orva_mb_emit_ldloc (mb, conv_arg);
		break;
	case MARSHAL_ACTION_CONV_OUT: {
		// A null native pointer skips conversion and clean-up alike; a by-reference argument then
		// keeps the value it had.
		orva_mb_emit_ldloc (mb, conv_arg);
		guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		if (t->byref) {
			// The destination address goes on the stack before the marshaler call is set up, so
			// that it lies under the returned object when the store runs.
			orva_mb_emit_ldarg (mb, argnum);
			emit_get_instance (mb, get_instance, cookie);
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, marshal_native_to_managed);
			if (t->type == ORVA_TYPE_VALUETYPE) {
				orva_mb_emit_op (mb, ORVA_CEE_UNBOX_ANY, orva_class_from_orva_type (t));
				orva_mb_emit_op (mb, ORVA_CEE_STOBJ, orva_class_from_orva_type (t));
			} else {
				orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
			}
		} else if (t->attrs & PARAM_ATTRIBUTE_OUT) {
			emit_get_instance (mb, get_instance, cookie);
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, marshal_native_to_managed);
			// An argument passed by value cannot be replaced, so the returned object is dropped
			// and only what the marshaler did during the call remains.
			orva_mb_emit_byte (mb, ORVA_CEE_POP);
		}
		// The clean-up comes last, because the conversion above still reads the native data.
		emit_get_instance (mb, get_instance, cookie);
		orva_mb_emit_ldloc (mb, conv_arg);
		orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, cleanup_native);
		orva_mb_patch_branch (mb, is_null);
		break;
	}
	case MARSHAL_ACTION_CONV_RESULT: {
		// The native result arrives on the stack and is needed three times, for the null test, the
		// conversion and the clean-up, so it moves to a local. The return local is set to null
		// first, which is what the caller gets when the test skips the rest.
		int kept = orva_mb_add_local (mb, &int_class->byval_arg);
		orva_mb_emit_stloc (mb, kept);
		orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		orva_mb_emit_ldloc (mb, kept);
		guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		emit_get_instance (mb, get_instance, cookie);
		orva_mb_emit_ldloc (mb, kept);
		orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, marshal_native_to_managed);
		if (t->type == ORVA_TYPE_VALUETYPE)
			orva_mb_emit_op (mb, ORVA_CEE_UNBOX_ANY, orva_class_from_orva_type (t));
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		emit_get_instance (mb, get_instance, cookie);
		orva_mb_emit_ldloc (mb, kept);
		orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, cleanup_native);
		orva_mb_patch_branch (mb, is_null);
		break;
	}
	case MARSHAL_ACTION_MANAGED_CONV_IN: {
		// In this direction the argument is a native pointer and the local holds the managed
		// object. A null pointer leaves the local null, and so does an [Out]-only by-reference
		// parameter, which is not read at all.
		conv_arg = orva_mb_add_local (mb, &orva_defaults.object_class->byval_arg);
		if (conv_arg_type)
			*conv_arg_type = &int_class->byval_arg;
		if (t->byref && param_out_only (t))
			break;
		orva_mb_emit_ldarg (mb, argnum);
		if (t->byref)
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		emit_get_instance (mb, get_instance, cookie);
		orva_mb_emit_ldarg (mb, argnum);
		if (t->byref)
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, marshal_native_to_managed);
		orva_mb_emit_stloc (mb, conv_arg);
		orva_mb_patch_branch (mb, is_null);
		break;
	}
	case MARSHAL_ACTION_MANAGED_CONV_OUT: {
		// For a null object nothing is converted or cleaned up, and a by-reference native slot is
		// not written.
		orva_mb_emit_ldloc (mb, conv_arg);
		guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		if (t->byref) {
			orva_mb_emit_ldarg (mb, argnum);
			emit_get_instance (mb, get_instance, cookie);
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, marshal_managed_to_native);
			orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
		}
		emit_get_instance (mb, get_instance, cookie);
		orva_mb_emit_ldloc (mb, conv_arg);
		orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, cleanup_managed);
		orva_mb_patch_branch (mb, is_null);
		break;
	}
	case MARSHAL_ACTION_MANAGED_CONV_RESULT: {
		int kept = orva_mb_add_local (mb, &orva_defaults.object_class->byval_arg);
		// The marshaler takes an object, so a value type is boxed before it is kept.
		if (t->type == ORVA_TYPE_VALUETYPE)
			orva_mb_emit_op (mb, ORVA_CEE_BOX, orva_class_from_orva_type (t));
		orva_mb_emit_stloc (mb, kept);
		// A zero of native size goes to the return local first; it is the result if the managed
		// method returned null.
		orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_0);
		orva_mb_emit_byte (mb, ORVA_CEE_CONV_I);
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		orva_mb_emit_ldloc (mb, kept);
		guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		emit_get_instance (mb, get_instance, cookie);
		orva_mb_emit_ldloc (mb, kept);
		orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, marshal_managed_to_native);
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		emit_get_instance (mb, get_instance, cookie);
		orva_mb_emit_ldloc (mb, kept);
		orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, cleanup_managed);
		orva_mb_patch_branch (mb, is_null);
		break;
	}
	}
	return conv_arg;
}

/* ---- as-any ---- */

static int
emit_marshal_asany (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *, int conv_arg,
        OrvaType **conv_arg_type, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	int encoding = orva_marshal_get_string_encoding (m->piinfo, NULL);
	// Other types, by-reference parameters and actions numbered from MARSHAL_ACTION_CONV_RESULT up
	// are refused here, so the order of MarshalAction matters. The refusal keeps the stack
	// balanced in the same way as emit_marshal_unsupported.
	if (t->type != ORVA_TYPE_OBJECT || t->byref || action >= MARSHAL_ACTION_CONV_RESULT) {
		switch (action) {
		case MARSHAL_ACTION_CONV_IN:
		case MARSHAL_ACTION_MANAGED_CONV_IN:
			orva_mb_emit_marshal_directive_exception (mb, "AsAny is only valid for Object parameters passed by value");
			break;
		case MARSHAL_ACTION_PUSH:
			orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
			break;
		case MARSHAL_ACTION_CONV_RESULT:
		case MARSHAL_ACTION_MANAGED_CONV_RESULT:
			orva_mb_emit_byte (mb, ORVA_CEE_POP);
			orva_mb_emit_marshal_directive_exception (mb, "AsAny is only valid for Object parameters passed by value");
			break;
		default:
			break;
		}
		return 0;
	}
	switch (action) {
	case MARSHAL_ACTION_CONV_IN:
		conv_arg = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		if (conv_arg_type)
			*conv_arg_type = &orva_defaults.int_class->byval_arg;
		// The operands follow the parameters of orva_marshal_asany. Encoding and attributes are
		// constants fixed when the wrapper is built, while the class of the object is looked at on
		// each call.
		orva_mb_emit_ldarg (mb, argnum);
		orva_mb_emit_icon (mb, encoding);
		orva_mb_emit_icon (mb, (gint32) t->attrs);
		orva_mb_emit_icall (mb, (gpointer) orva_marshal_asany);
		orva_mb_emit_stloc (mb, conv_arg);
		break;
	case MARSHAL_ACTION_PUSH:
		orva_mb_emit_ldloc (mb, conv_arg);
		break;
	case MARSHAL_ACTION_CONV_OUT:
		// The helper gets the same encoding and attributes as in CONV_IN, from which it works out
		// again what was allocated. It also does the copy back for [Out] parameters.
		orva_mb_emit_ldarg (mb, argnum);
		orva_mb_emit_ldloc (mb, conv_arg);
		orva_mb_emit_icon (mb, encoding);
		orva_mb_emit_icon (mb, (gint32) t->attrs);
		orva_mb_emit_icall (mb, (gpointer) orva_marshal_free_asany);
		break;
	default:
		break;
	}
	return conv_arg;
}

/* ---- SafeHandle and HandleRef ---- */

static OrvaMethod *sh_dangerous_add_ref, *sh_dangerous_release;

static OrvaMethod *
parameterless_ctor (OrvaClass *klass)
{
	OrvaMethod *ctor = orva_class_get_method_from_name (klass, ".ctor", 0);
	return ctor && !(ctor->flags & METHOD_ATTRIBUTE_STATIC) ? ctor : NULL;
}

static void
emit_missing_ctor (OrvaMethodBuilder *mb)
{
	orva_mb_emit_exception_full (mb, "System", "MissingMethodException", "paramterless constructor required");
}

static int
emit_marshal_safehandle (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *, int conv_arg,
        OrvaType **conv_arg_type, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	OrvaClass *klass = orva_class_from_orva_type (t);
	// The release method is looked up first, so a non-null sh_dangerous_add_ref shows that both
	// lookups were made. Either may fail, and the steps below test for that.
	if (!sh_dangerous_add_ref) {
		sh_dangerous_release = orva_class_get_method_from_name (orva_defaults.safe_handle_class, "DangerousRelease", 0);
		sh_dangerous_add_ref = orva_class_get_method_from_name (orva_defaults.safe_handle_class, "DangerousAddRef", 1);
	}
	switch (action) {
	case MARSHAL_ACTION_CONV_IN: {
		conv_arg = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		if (conv_arg_type)
			*conv_arg_type = &orva_defaults.int_class->byval_arg;
		if (t->byref) {
			/* a pointer to a zero handle */
			break;
		}
		int added = orva_mb_add_local (mb, &orva_defaults.boolean_class->byval_arg);
		// CONV_OUT finds the flag as conv_arg + 1, so no other local may be added between these
		// two.
		orvaeg_assert (added == conv_arg + 1);
		orva_mb_emit_ldarg (mb, argnum);
		guint32 not_null = orva_mb_emit_branch (mb, ORVA_CEE_BRTRUE);
		orva_mb_emit_exception (mb, "ArgumentNullException", NULL);
		orva_mb_patch_branch (mb, not_null);
		if (!sh_dangerous_add_ref || !sh_dangerous_release) {
			orva_mb_emit_marshal_directive_exception (mb, "SafeHandle lacks DangerousAddRef or DangerousRelease");
			break;
		}
		// The reference is taken before the handle is read, so that the handle cannot be released
		// while native code uses it. DangerousAddRef gets the address of the flag and reports
		// there whether it took the reference.
		orva_mb_emit_ldarg (mb, argnum);
		orva_mb_emit_ldloc_addr (mb, added);
		orva_mb_emit_op (mb, ORVA_CEE_CALL, sh_dangerous_add_ref);
		orva_mb_emit_ldarg (mb, argnum);
		// The handle is read as the field right after the object header, so the field order of the
		// SafeHandle class must not change. The two steps that create a handle object write to the
		// same place.
		orva_mb_emit_ldflda (mb, (gint32) sizeof (OrvaObject));
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		orva_mb_emit_stloc (mb, conv_arg);
		break;
	}
	case MARSHAL_ACTION_PUSH:
		if (t->byref)
			orva_mb_emit_ldloc_addr (mb, conv_arg);
		else
			orva_mb_emit_ldloc (mb, conv_arg);
		break;
	case MARSHAL_ACTION_CONV_OUT:
		if (t->byref) {
			// Native code has put a raw handle into the local. A new object is stored through the
			// argument first, and the handle is then written into it. An abstract class, or one
			// without the constructor, cannot be created and throws instead.
			OrvaMethod *ctor = parameterless_ctor (klass);
			if (!ctor || (klass->flags & TYPE_ATTRIBUTE_ABSTRACT)) {
				emit_missing_ctor (mb);
				break;
			}
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_op (mb, ORVA_CEE_NEWOBJ, ctor);
			orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
			orva_mb_emit_ldflda (mb, (gint32) sizeof (OrvaObject));
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
		} else if (sh_dangerous_release) {
			// The release depends on the flag, so a reference that was not taken is not given back
			// and the count stays balanced.
			orva_mb_emit_ldloc (mb, conv_arg + 1);
			guint32 not_added = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_op (mb, ORVA_CEE_CALL, sh_dangerous_release);
			orva_mb_patch_branch (mb, not_added);
		}
		break;
	case MARSHAL_ACTION_CONV_RESULT: {
		OrvaMethod *ctor = parameterless_ctor (klass);
		if (klass->flags & TYPE_ATTRIBUTE_ABSTRACT) {
			orva_mb_emit_byte (mb, ORVA_CEE_POP);
			orva_mb_emit_marshal_directive_exception (mb, "Returned SafeHandles should not be abstract");
			break;
		}
		if (!ctor) {
			orva_mb_emit_byte (mb, ORVA_CEE_POP);
			emit_missing_ctor (mb);
			break;
		}
		// The raw handle leaves the stack before the object is created and is written into it once
		// the object is in the return local.
		int value = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		orva_mb_emit_stloc (mb, value);
		orva_mb_emit_op (mb, ORVA_CEE_NEWOBJ, ctor);
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		orva_mb_emit_ldloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		orva_mb_emit_ldflda (mb, (gint32) sizeof (OrvaObject));
		orva_mb_emit_ldloc (mb, value);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
		break;
	}
	default:
		return emit_marshal_unsupported (m, t, action);
	}
	return conv_arg;
}

static int
emit_marshal_handleref (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *, int conv_arg,
        OrvaType **conv_arg_type, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	const char *msg = "HandleRefs can not be returned from unmanaged code (or passed by ref)";
	switch (action) {
	case MARSHAL_ACTION_CONV_IN:
		conv_arg = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		if (conv_arg_type)
			*conv_arg_type = &orva_defaults.int_class->byval_arg;
		// The local exists by now, so the PUSH step still has something to load after the throw.
		if (t->byref) {
			orva_mb_emit_marshal_directive_exception (mb, msg);
			break;
		}
		// The argument is a structure passed by value: its address is taken and the native integer
		// at byte offset 4 is loaded as the handle. The offset is a constant here and has to match
		// the layout of the class.
		orva_mb_emit_ldarg_addr (mb, argnum);
		orva_mb_emit_icon (mb, 4);
		orva_mb_emit_byte (mb, ORVA_CEE_ADD);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		orva_mb_emit_stloc (mb, conv_arg);
		break;
	case MARSHAL_ACTION_PUSH:
		orva_mb_emit_ldloc (mb, conv_arg);
		break;
	case MARSHAL_ACTION_CONV_OUT:
		// Native code got a copy of the handle, so there is nothing to take back or to release.
		break;
	case MARSHAL_ACTION_CONV_RESULT:
		orva_mb_emit_byte (mb, ORVA_CEE_POP);
		orva_mb_emit_marshal_directive_exception (mb, msg);
		break;
	default:
		return emit_marshal_unsupported (m, t, action);
	}
	return conv_arg;
}

static gboolean
is_safe_handle_class (OrvaClass *klass)
{
	// Without a SafeHandle class in orva_defaults nothing counts as one, and such parameters go to
	// emit_marshal_object.
	return orva_defaults.safe_handle_class &&
	        (klass == orva_defaults.safe_handle_class || orva_class_is_subclass_of (klass, orva_defaults.safe_handle_class, FALSE));
}

// Entry point for one step of one parameter: it picks the emitter, and the emitter picks the IL
// for action. The index returned by the CONV_IN step has to be passed as conv_arg to the steps
// that follow for the same parameter.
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

	// The declared native type goes before the managed one: a string with a custom marshaler does
	// not reach emit_marshal_string.
	if (spec && spec->native == ORVA_NATIVE_CUSTOM)
		return emit_marshal_custom (m, argnum, t, spec, conv_arg, conv_arg_type, action);
	if (spec && spec->native == ORVA_NATIVE_ASANY)
		return emit_marshal_asany (m, argnum, t, spec, conv_arg, conv_arg_type, action);

	switch (t->type) {
	case ORVA_TYPE_VALUETYPE:
		// HandleRef is a value type and SafeHandle a class, so both are picked out before the
		// general emitters, which would convert them by their fields or as ordinary objects.
		if (t->data.klass == orva_defaults.handle_ref_class)
			return emit_marshal_handleref (m, argnum, t, spec, conv_arg, conv_arg_type, action);
		return emit_marshal_vtype (m, argnum, t, spec, conv_arg, conv_arg_type, action);
	case ORVA_TYPE_STRING:
		return emit_marshal_string (m, argnum, t, spec, conv_arg, conv_arg_type, action);
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
		if (t->type == ORVA_TYPE_CLASS && is_safe_handle_class (t->data.klass))
			return emit_marshal_safehandle (m, argnum, t, spec, conv_arg, conv_arg_type, action);
		return emit_marshal_object (m, argnum, t, spec, conv_arg, conv_arg_type, action);
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_SZARRAY:
		return emit_marshal_array (m, argnum, t, spec, conv_arg, conv_arg_type, action);
	case ORVA_TYPE_BOOLEAN:
		return emit_marshal_boolean (m, argnum, t, spec, conv_arg, conv_arg_type, action);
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
		// The type code of a generic instance does not tell a structure from a class, so this is
		// asked separately.
		if (orva_type_generic_inst_is_valuetype (t))
			return emit_marshal_vtype (m, argnum, t, spec, conv_arg, conv_arg_type, action);
		return emit_marshal_object (m, argnum, t, spec, conv_arg, conv_arg_type, action);
	default:
		// Types without an emitter, such as generic parameters and typed references, emit nothing
		// and keep the index that was passed in.
		return conv_arg;
	}
}
