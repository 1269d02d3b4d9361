/*
 * method-to-ir-ldtoken.cpp: ldtoken, which pushes a runtime type, field or method handle, and
 * the type literal (ldtoken followed by a call of Type.GetTypeFromHandle), which becomes one
 * constant System.Type object when the type is known at compile time.
 */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/loader/image.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/loader/opcodes.h"
#include "metadata/types/type-info.h"
#include "mini/driver/compile-driver.h"
#include "metadata/runtime/vtable.h"
#include "metadata/reflection/reflection-objects.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir-arrays.h"
#include "mini/exec/shared-generics.h"
#include "mini/exec/jit-helpers.h"

extern "C" {
/* The helpers that resolve a token at run time under the shared optimisation; absent until the
 * JIT helpers define them. */
#pragma weak orva_ldtoken_wrapper
#pragma weak orva_ldtoken_wrapper_generic_shared
}

// Translates ldtoken by resolving the token and choosing one of four routes: a run-time helper
// under the shared option, a folded type literal, a fetch through the generic context, or a
// constant. The literal route pushes the System.Type object and steps over the following call as
// well. The other three produce a raw pointer, which is stored into a local of the handle's value
// type and pushed from there. Failures travel as a kind in cfg->exception_type together with the
// returned status.
enum {
	TABLE_TYPEREF = 0x01,
	TABLE_TYPEDEF = 0x02,
};

// Assembles the bytes in little-endian order, so the operand needs no alignment: 02 00 00 1B gives
// 0x1B000002. The last byte is widened first because shifting a value of 0x80 or more by 24 would
// overflow int.
static guint32
read32 (const guint8 *p)
{
	return p [0] | (p [1] << 8) | (p [2] << 16) | ((guint32) p [3] << 24);
}

// In these wrappers the ldtoken operand is an index into the wrapper's own data and not a metadata
// token.
static gboolean
is_token_wrapper (OrvaMethod *method)
{
	return method->wrapper_type == ORVA_WRAPPER_SYNCHRONIZED || method->wrapper_type == ORVA_WRAPPER_DYNAMIC_METHOD;
}

// Takes ownership of message, which must be heap allocated, and releases the one it replaces.
static OrvaTranslateStatus
fail (OrvaCompile *cfg, int kind, char *message)
{
	cfg->exception_type = kind;
	orvaeg_g_free (cfg->exception_message);
	cfg->exception_message = message;
	return ORVA_TRANSLATE_EXCEPTION;
}

/* The context-used mask of a handle in shared generic code; -1 for a handle class that no
 * ldtoken can produce. */
static int
handle_context_used (OrvaClass *handle_class, gpointer handle)
{
	if (handle_class == orva_defaults.typehandle_class) {
		OrvaType *type = (OrvaType *) handle;
		// A plain class type carries no type arguments, so it cannot depend on the generic
		// context.
		if (orva_type_get_type (type) == ORVA_TYPE_CLASS)
			return 0;
		return orva_class_check_context_used (orva_class_from_orva_type (type));
	}
	// A field depends on the context only through the class that declares it.
	if (handle_class == orva_defaults.fieldhandle_class)
		return orva_class_check_context_used (((OrvaClassField *) handle)->parent);
	if (handle_class == orva_defaults.methodhandle_class)
		return orva_method_check_context_used ((OrvaMethod *) handle);
	return -1;
}

/* The method a call right after the ldtoken names, or NULL. */
static OrvaMethod *
following_call (OrvaTranslator *t, const guint8 *call)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *method = t->method;
	OrvaGenericContext *ctx = (OrvaGenericContext *) cfg->generic_context;
	// The token starts after the one-byte opcode.
	guint32 token = read32 (call + 1);
	OrvaMethod *cm;
	// Here every kind of wrapper counts, not just the two of is_token_wrapper. The stored method
	// is inflated by hand, whereas the metadata lookup receives the context directly.
	if (method->wrapper_type != ORVA_WRAPPER_NONE) {
		cm = (OrvaMethod *) orva_method_get_wrapper_data (method, token);
		if (cm && ctx)
			cm = orva_class_inflate_generic_method (cm, ctx);
	} else {
		cm = orva_get_method_full (method->klass->image, token, NULL, ctx);
	}
	// Outside shared code a class with unbound type parameters is no usable target, so the pair is
	// not folded.
	if (cm && !cfg->generic_sharing_context && orva_class_is_open_constructed_type (&cm->klass->byval_arg))
		return NULL;
	return cm;
}

/* ldtoken + call Type.GetTypeFromHandle: whether the call may be folded into the literal. */
static gboolean
is_type_literal (OrvaTranslator *t, const guint8 *p)
{
	OrvaCompile *cfg = t->cfg;
	const guint8 *call = p + 5;
	/* The call needs its own five bytes. */
	if (t->end - call < 5)
		return FALSE;
	// If another block starts at the call, a branch can arrive there with a handle of its own.
	// Folding would swallow that call, so the pair is kept apart.
	OrvaBasicBlock *bb = cfg->cil_offset_to_bb [call - t->header->code];
	if (bb && bb != t->bblock)
		return FALSE;
	if (*call != ORVA_CEE_CALL && *call != ORVA_CEE_CALLVIRT)
		return FALSE;
	OrvaMethod *cm = following_call (t, call);
	return cm && cm->klass == orva_defaults.systemtype_class && !strcmp (cm->name, "GetTypeFromHandle");
}

static OrvaInst *
type_literal (OrvaTranslator *t, OrvaType *handle, guint32 n, int context_used)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *method = t->method;
	OrvaGenericContext *ctx = (OrvaGenericContext *) cfg->generic_context;
	OrvaClass *klass = orva_class_from_orva_type (handle);
	orva_class_init (klass);
	// The type differs between instantiations that share this code, so it has to be fetched at run
	// time.
	if (context_used)
		return emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, klass, ORVA_RGCTX_INFO_REFLECTION_TYPE);
	if (!cfg->compile_aot) {
		OrvaObject *obj = orva_type_get_object (cfg->domain, handle);
		// The code will hold only a bare pointer to the object, so cfg has to keep it alive.
		orva_cfg_keep_object_alive (cfg, obj);
		return emit_pconst (cfg, obj);
	}
	// Ahead of time no object address can be stored. The method's own image and token let the
	// loader find the type again.
	if (method->wrapper_type == ORVA_WRAPPER_NONE) {
		OrvaJumpInfoToken *tok = orva_jump_info_token_new2 (cfg->mempool, method->klass->image, n, ctx);
		return emit_runtime_const (cfg, ORVA_PATCH_INFO_TYPE_FROM_HANDLE, tok, STACK_OBJ);
	}
	// In a wrapper n is no metadata token, so the class is named by its own token, provided that
	// looking the token up yields this very class.
	if (!ctx && orva_class_get (klass->image, klass->type_token) == klass) {
		OrvaJumpInfoToken *tok = orva_jump_info_token_new2 (cfg->mempool, klass->image, klass->type_token, NULL);
		return emit_runtime_const (cfg, ORVA_PATCH_INFO_TYPE_FROM_HANDLE, tok, STACK_OBJ);
	}
	// The type cannot be described for the loader, so the method is withdrawn from ahead-of-time
	// compilation. The null constant only lets translation continue.
	cfg->disable_aot = 1;
	if (cfg->verbose_level > 1)
		printf ("AOT disabled: %s:%d\n", __FILE__, __LINE__);
	return emit_pconst (cfg, NULL);
}

OrvaTranslateStatus
handle_ldtoken (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *method = t->method;
	const guint8 *p = t->ip;
	// Both tests come before the operand is read: one free stack slot, and four bytes after the
	// opcode.
	if (!orva_stack_room (t, 1) || !orva_operand_fits (t, p, 4))
		return ORVA_TRANSLATE_UNVERIFIED;
	guint32 n = read32 (p + 1);
	OrvaGenericContext *ctx = (OrvaGenericContext *) cfg->generic_context;

	gpointer handle;
	OrvaClass *handle_class = NULL;
	if (is_token_wrapper (method)) {
		handle = orva_method_get_wrapper_data (method, n);
		// Wrapper data comes in pairs, the handle at n and its handle class at n + 1.
		handle_class = (OrvaClass *) orva_method_get_wrapper_data (method, n + 1);
		if (handle && handle_class == orva_defaults.typehandle_class) {
			OrvaClass *k = (OrvaClass *) handle;
			/* A wrapper made once for a generic class definition (the synchronized wrapper's
			 * lock) names the definition: an inflated copy means the class of its own
			 * instantiation. */
			OrvaGenericInst *inst = ctx ? ctx->class_inst : NULL;
			// Binding needs as many arguments as the definition has parameters; with a different
			// count the class is used as it stands.
			if (inst && k->generic_container && k->generic_container->type_argc == inst->type_argc)
				k = orva_class_bind_generic_parameters (k, inst->type_argc, inst->type_argv, FALSE);
			// The entry was a class, but the rest of the method expects a type handle to be a type
			// record.
			handle = &k->byval_arg;
		}
	} else {
		handle = orva_ldtoken (method->klass->image, n, &handle_class, ctx);
	}
	if (!handle || !handle_class)
		return fail (cfg, ORVA_EXCEPTION_TYPE_LOAD,
		        orvaeg_g_strdup_printf ("Could not load the token 0x%08x at IL_%04x.", n,
		                (unsigned) (p - t->header->code)));
	orva_class_init (handle_class);

	int context_used = 0;
	// The top byte is the metadata table: 0x02000005 gives 2. Such typedef and typeref tokens name
	// a class without type arguments, so they need no context check, while 0x1B000002 does. A
	// small wrapper index such as 3 gives 0 and is checked as well.
	int table = n >> 24;
	if (cfg->generic_sharing_context && table != TABLE_TYPEREF && table != TABLE_TYPEDEF) {
		context_used = handle_context_used (handle_class, handle);
		if (context_used < 0)
			orvaeg_error ("* Assertion: should not be reached at %s:%d\n", __FILE__, __LINE__);
	}

	OrvaInst *value;
	if ((cfg->opt & ORVA_OPT_SHARED) && !is_token_wrapper (method)) {
		int method_context_used = cfg->generic_sharing_context ? orva_method_check_context_used (method) : 0;
		OrvaInst *args [3];
		args [0] = emit_runtime_const (cfg, ORVA_PATCH_INFO_IMAGE, method->klass->image, STACK_PTR);
		args [1] = emit_iconst (cfg, (gint32) n);
		gconstpointer helper;
		const char *name;
		// Shared generic code learns its actual method at run time; otherwise the context is
		// already known and is passed as a constant.
		if (method_context_used) {
			args [2] = emit_get_rgctx_method (cfg, method_context_used, method, ORVA_RGCTX_INFO_METHOD);
			helper = (gconstpointer) orva_ldtoken_wrapper_generic_shared;
			name = "orva_ldtoken_wrapper_generic_shared";
		} else {
			args [2] = emit_pconst (cfg, ctx);
			helper = (gconstpointer) orva_ldtoken_wrapper;
			name = "orva_ldtoken_wrapper";
		}
		// The helpers are weak symbols, so an undefined one has a null address; it must also be
		// registered before a call to it can be emitted.
		if (!helper || !orva_find_jit_icall_by_addr (helper))
			return fail (cfg, ORVA_EXCEPTION_INVALID_PROGRAM,
			        orvaeg_g_strdup_printf ("the JIT helper %s is not available", name));
		value = &orva_emit_jit_icall (cfg, helper, args)->inst;
	} else if (handle_class == orva_defaults.typehandle_class && is_type_literal (t, p)) {
		OrvaInst *ins = type_literal (t, (OrvaType *) handle, n, context_used);
		ins->type = STACK_OBJ;
		ins->klass = orva_defaults.systemtype_class;
		*t->sp++ = ins;
		// Skips the five bytes of ldtoken and the five of the call that the literal replaces.
		t->ip += 10;
		return cfg->exception_type ? ORVA_TRANSLATE_EXCEPTION : ORVA_TRANSLATE_OK;
	} else if (context_used) {
		// The handle class selects which kind of entry is fetched: a type, a method or a field.
		if (handle_class == orva_defaults.typehandle_class)
			value = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS,
			        orva_class_from_orva_type ((OrvaType *) handle), ORVA_RGCTX_INFO_TYPE);
		else if (handle_class == orva_defaults.methodhandle_class)
			value = emit_get_rgctx_method (cfg, context_used, (OrvaMethod *) handle, ORVA_RGCTX_INFO_METHOD);
		else if (handle_class == orva_defaults.fieldhandle_class)
			value = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_FIELD, handle, ORVA_RGCTX_INFO_CLASS_FIELD);
		else
			orvaeg_error ("* Assertion: should not be reached at %s:%d\n", __FILE__, __LINE__);
	} else {
		/* Just in time the constant is the record itself; ahead of time the loader resolves the
		 * token. */
		gconstpointer data = handle;
		if (cfg->compile_aot)
			data = orva_jump_info_token_new2 (cfg->mempool, method->klass->image, n, ctx);
		value = emit_runtime_const (cfg, ORVA_PATCH_INFO_LDTOKEN, data, STACK_PTR);
	}
	// Emitting the value may itself have failed; leaving here keeps the stack and ip unchanged.
	if (cfg->exception_type)
		return ORVA_TRANSLATE_EXCEPTION;

	// The stack must hold a handle structure and not a bare pointer, so the pointer is written at
	// offset 0 of a temporary and the whole value is loaded back.
	OrvaInst *var = orva_compile_create_var (cfg, &handle_class->byval_arg, OP_LOCAL);
	OrvaInst *addr = emit_var_address (cfg, var);
	emit_store_membase (cfg, OP_STORE_MEMBASE_REG, addr->dreg, 0, value->dreg);
	OrvaInst *load = emit_temp_load (cfg, var);
	load->type = STACK_VTYPE;
	load->klass = handle_class;
	*t->sp++ = load;
	t->ip += 5;
	return ORVA_TRANSLATE_OK;
}
