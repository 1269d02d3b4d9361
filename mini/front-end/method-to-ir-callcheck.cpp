/*
 * method-to-ir-callcheck.cpp: the checks of every call: whether the stack types of the
 * arguments fit the signature, which hidden generic-context argument a callee of shared code
 * needs, and the link demands of code-access security.
 */
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir-security.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/native-types.h"
#include "mini/exec/shared-generics.h"
#include "mini/driver/jit-declsec.h"

// Decides, before a call is built, whether it may be made and what hidden data it needs. The
// signature check compares only stack types, reducing each parameter type step by step until a
// plain rule applies, and returns 1 on the first mismatch. The sharing check picks at most one
// hidden argument, the class vtable or the method's own context. The link-demand check either lets
// translation go on, adds a run-time call ahead of the callee, or records a failure in the compile
// state.
enum { METHOD_STATIC = 0x0010 };

/* In shared code a type variable is passed as a reference. */
static OrvaType *
basic_type_from_generic (OrvaCompile *cfg, OrvaType *type)
{
	if (!type->byref && cfg->generic_sharing_context &&
	        (type->type == ORVA_TYPE_VAR || type->type == ORVA_TYPE_MVAR))
		return &orva_defaults.object_class->byval_arg;
	return type;
}

/* Whether a stack value of type st may be passed for a parameter of type (not byref). */
static bool
param_accepts (OrvaType *type, int st)
{
	// Runs once, before the loop; the loop then unwraps enumerations and generic instances by
	// replacing type and switching again.
	type = mini_native_type_replace_type (type);
	for (;;) {
		switch (type->type) {
		case ORVA_TYPE_VOID:
			return false;
		case ORVA_TYPE_BOOLEAN:
		case ORVA_TYPE_CHAR:
		case ORVA_TYPE_I1:
		case ORVA_TYPE_U1:
		case ORVA_TYPE_I2:
		case ORVA_TYPE_U2:
		case ORVA_TYPE_I4:
		case ORVA_TYPE_U4:
			// int32 and native int stand in for each other here, but a 64-bit value does not:
			// STACK_I8 for an I4 parameter is a mismatch.
			return st == STACK_I4 || st == STACK_PTR;
		case ORVA_TYPE_I8:
		case ORVA_TYPE_U8:
			return st == STACK_I8;
		case ORVA_TYPE_R4:
		case ORVA_TYPE_R8:
			return st == STACK_R8;
		case ORVA_TYPE_STRING:
		case ORVA_TYPE_CLASS:
		case ORVA_TYPE_ARRAY:
		case ORVA_TYPE_OBJECT:
		case ORVA_TYPE_SZARRAY:
			return st == STACK_OBJ;
		case ORVA_TYPE_PTR:
		case ORVA_TYPE_I:
		case ORVA_TYPE_U:
		case ORVA_TYPE_FNPTR:
			return st == STACK_I4 || st == STACK_PTR || st == STACK_MP || st == STACK_OBJ;
		case ORVA_TYPE_VALUETYPE:
			// An enumeration is judged by its base type: one based on I8 comes round again as
			// ORVA_TYPE_I8 and so demands STACK_I8, not STACK_VTYPE.
			if (type->data.klass->enumtype) {
				type = orva_class_enum_basetype (type->data.klass);
				continue;
			}
			return st == STACK_VTYPE;
		case ORVA_TYPE_VAR:
		case ORVA_TYPE_TYPEDBYREF:
		case ORVA_TYPE_MVAR:
			return st == STACK_VTYPE;
		// The open class decides: a generic reference class comes back as ORVA_TYPE_CLASS and
		// wants STACK_OBJ, a generic struct as ORVA_TYPE_VALUETYPE and wants STACK_VTYPE.
		case ORVA_TYPE_GENERICINST:
			type = &type->data.generic_class->container_class->byval_arg;
			continue;
		default:
			orvaeg_error ("unknown type 0x%02x in check_call_signature", type->type);
		}
	}
}

extern "C" int
check_call_signature (OrvaCompile *cfg, OrvaMethodSignature *sig, OrvaInst **args)
{
	// Only the stack type of the receiver is tested, not its class. Stepping args past it makes
	// args [i] line up with params [i] below.
	if (sig->hasthis) {
		int st = args [0]->type;
		if (st != STACK_PTR && st != STACK_MP && st != STACK_OBJ)
			return 1;
		args++;
	}
	for (int i = 0; i < sig->param_count; ++i) {
		OrvaType *type = sig->params [i];
		int st = args [i]->type;
		// A byref parameter is settled here because param_accepts looks only at the type code and
		// would judge the pointed-to type instead.
		if (type->byref) {
			if (st != STACK_PTR && st != STACK_MP)
				return 1;
			continue;
		}
		if (!param_accepts (basic_type_from_generic (cfg, type), st))
			return 1;
	}
	return 0;
}

static OrvaGenericContext *
method_context (OrvaMethod *method)
{
	return orva_method_get_context (method);
}

static bool
has_method_inst (OrvaMethod *method)
{
	OrvaGenericContext *ctx = method_context (method);
	return ctx && ctx->method_inst;
}

extern "C" void
check_method_sharing (OrvaCompile *cfg, OrvaMethod *cmethod, gboolean *out_pass_vtable, gboolean *out_pass_mrgctx)
{
	(void) cfg;
	OrvaClass *klass = cmethod->klass;
	gboolean pass_vtable = FALSE, pass_mrgctx = FALSE;
	// Static and value-type methods have no object receiver whose vtable could reveal the class's
	// type arguments, so the vtable must be passed.
	if (((cmethod->flags & METHOD_STATIC) || klass->valuetype) &&
	        (klass->generic_class || klass->generic_container)) {
		gboolean sharable = orva_method_is_generic_sharable (cmethod, TRUE) ||
		        (orva_class_generic_sharing_enabled (klass) &&
		                orva_generic_context_is_sharable (orva_class_get_context (klass), TRUE));
		// A generic method gets its context from the mrgctx instead. A plain static method of a
		// sharable generic class thus yields vtable only, a generic static method there at most
		// mrgctx, and the assertion below holds.
		pass_vtable = sharable && !has_method_inst (cmethod);
	}
	if (has_method_inst (cmethod)) {
		orvaeg_assert (!pass_vtable);
		/* Value-type sharing never applies: its signature test is always false. */
		pass_mrgctx = orva_method_is_generic_sharable (cmethod, TRUE) ||
		        (orva_class_generic_sharing_enabled (klass) &&
		                orva_generic_context_is_sharable (method_context (cmethod), TRUE));
	}
	// Either out pointer may be null when the caller needs just one answer.
	if (out_pass_vtable)
		*out_pass_vtable = pass_vtable;
	if (out_pass_mrgctx)
		*out_pass_mrgctx = pass_mrgctx;
}

/* Link-demand results. */
enum {
	LINKDEMAND_ALLOWED = 0,
	LINKDEMAND_ECMA_THROWS = 4
};

extern "C" gboolean
check_linkdemand (OrvaCompile *cfg, OrvaMethod *caller, OrvaMethod *callee)
{
	/* A callee with declarative security is never inlined. */
	if (caller != cfg->method && orva_method_has_declsec (callee))
		return TRUE;
	guint32 result = orva_declsec_linkdemand (cfg->domain, caller, callee);
	if (result == LINKDEMAND_ALLOWED)
		return FALSE;
	// Compilation goes on in this case: a call taking the code 4 and the caller is put into the
	// IR, so it runs ahead of the checked call, and FALSE lets that call be built as usual.
	if (result == LINKDEMAND_ECMA_THROWS) {
		OrvaSecurityManager *secman = orva_security_manager_get_methods ();
		OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, 3 * sizeof (OrvaInst *));
		args [0] = emit_iconst (cfg, 4);
		args [0]->type = STACK_I4;
		args [1] = emit_runtime_const (cfg, ORVA_PATCH_INFO_METHODCONST, caller, STACK_PTR);
		OrvaMethod *m = secman->linkdemandsecurityexception;
		orva_emit_method_call_full (cfg, m, orva_method_signature (m), FALSE, args, NULL, NULL, NULL);
		return FALSE;
	}
	// The first recorded failure is kept; a later one neither replaces it nor its failure_data.
	if (cfg->exception_type == ORVA_EXCEPTION_NONE) {
		cfg->exception_type = ORVA_EXCEPTION_SECURITY_LINKDEMAND;
		cfg->failure_data = GUINT_TO_POINTER (result);
		return TRUE;
	}
	return FALSE;
}
