/*
 * marshal-structs.cpp: value types crossing the native boundary. Plain value types (explicit
 * layout, blittable or enums) travel as they are; the field-by-field conversions of the other
 * value types are not built yet and make the call throw MarshalDirectiveException.
 */
#include "metadata/marshal.h"
#include "metadata/class-services.h"
#include "metadata/type-records.h"

// Emits the IL for a value-type parameter or result, one marshalling action at a time.
// emit_marshal_vtype first rules out types with a layout failure and those that are not plain,
// handing these to emit_marshal_vtype_failure, which emits a throw at the conversion steps. For
// plain types the conversion steps emit nothing, and only the push and the results produce code.
static int
emit_marshal_vtype_failure (OrvaEmitMarshalContext *m, const char *msg, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	switch (action) {
	case MARSHAL_ACTION_CONV_IN:
	case MARSHAL_ACTION_MANAGED_CONV_IN:
		orva_mb_emit_marshal_directive_exception (mb, msg);
		break;
	case MARSHAL_ACTION_PUSH:
		// A null stands in for the argument, so the call sequence still has one stack entry for
		// it.
		orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
		break;
	case MARSHAL_ACTION_CONV_RESULT:
	case MARSHAL_ACTION_MANAGED_CONV_RESULT:
		// The result is already on the stack and has to go before the throw.
		orva_mb_emit_byte (mb, ORVA_CEE_POP);
		orva_mb_emit_marshal_directive_exception (mb, msg);
		break;
	default:
		break;
	}
	return 0;
}

extern "C" int
emit_marshal_vtype (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg,
                    OrvaType **, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	OrvaClass *klass = orva_class_from_orva_type (t);

	const char *failure = orva_marshal_layout_failure (klass);
	if (failure)
		return emit_marshal_vtype_failure (m, failure, action);

	// In the type flags, mask 0x18 selects the layout kind and 0x10 means explicit layout.
	gboolean plain = (klass->flags & 0x18) == 0x10 || klass->blittable || klass->enumtype;
	if (!plain)
		return emit_marshal_vtype_failure (m, "Marshalling of structures that are not blittable is not supported",
		                                   action);

	switch (action) {
	case MARSHAL_ACTION_CONV_IN:
	case MARSHAL_ACTION_CONV_OUT:
	case MARSHAL_ACTION_MANAGED_CONV_IN:
	case MARSHAL_ACTION_MANAGED_CONV_OUT:
		return 0;
	case MARSHAL_ACTION_PUSH:
		if (spec && spec->native == ORVA_NATIVE_LPSTRUCT) {
			orvaeg_assert (!t->byref);
			// The native side receives an address here, so the call signature is changed to a
			// native int to match. Signature parameters do not count `this`: with hasthis 1,
			// argument 1 is params [0].
			m->csig->params [argnum - m->csig->hasthis] = &orva_defaults.int_class->byval_arg;
			orva_mb_emit_ldarg_addr (mb, argnum);
		} else {
			orva_mb_emit_ldarg (mb, argnum);
		}
		return conv_arg;
	case MARSHAL_ACTION_CONV_RESULT:
		orva_mb_emit_stloc (mb, 3);
		return conv_arg;
	case MARSHAL_ACTION_MANAGED_CONV_RESULT:
		orva_mb_emit_stloc (mb, 3);
		m->retobj_var = 0;
		return conv_arg;
	}
	return conv_arg;
}
