/*
 * method-to-ir-calls.cpp: the call opcodes call, calli and callvirt up to the point where the
 * callee, the call-site signature, the arguments and the hidden generic-context arguments are
 * settled (the forms in method-to-ir-callforms.cpp make the call), and jmp completely.
 */
#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-setup.h"
#include "metadata/loader/loader-error.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/opcodes.h"
#include "metadata/types/type-records.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir-calls.h"
#include "mini/ir/stack-slots.h"
#include "utils/orva-error.h"
#include "mini/exec/jit-helpers.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/exec/shared-generics.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/security-manager.h"

// Turns one call, calli, callvirt or jmp opcode into IR for the translator. handle_call gathers
// its findings in a single OrvaCallState, and the order matters: callee and signature first, then
// the popped arguments, the constrained receiver, and last the hidden vtable, method-context and
// IMT arguments, before orva_call_forms takes over. handle_jmp needs no such state and emits its
// tail call itself. Failures travel back as a translate status, with details left in cfg
// (exception_type, exception_message, failure_object). Token operands are assembled byte by byte
// in little-endian order, so the IL pointer needs no alignment.
static inline guint32
read_u32 (const guint8 *p)
{
	return (guint32) p [0] | ((guint32) p [1] << 8) | ((guint32) p [2] << 16) | ((guint32) p [3] << 24);
}

// Takes ownership of message and frees the one stored before, so the message already held in cfg
// must not be passed in again. A NULL message clears the old text and leaves just the kind.
extern "C" void
orva_calls_set_failure (OrvaCompile *cfg, int kind, char *message)
{
	cfg->exception_type = kind;
	orvaeg_g_free (cfg->exception_message);
	cfg->exception_message = message;
}

// Walks the parent chain starting at klass itself, so System.Exception counts as its own match and
// a NULL class gives FALSE.
extern "C" gboolean
orva_calls_is_exception_class (OrvaClass *klass)
{
	for (OrvaClass *k = klass; k; k = k->parent)
		if (k == orva_defaults.exception_class)
			return TRUE;
	return FALSE;
}

// Looks at the immediate parent alone. The test for a missing parent comes first, so a class
// without one does not match even while array_class is still NULL.
extern "C" gboolean
mini_class_is_system_array (OrvaClass *klass)
{
	return klass && klass->parent && klass->parent == orva_defaults.array_class;
}

// The cast holds because is_inflated marks a method whose record is an OrvaMethodInflated. A NULL
// result tells the callers that there is nothing to inflate with.
static OrvaGenericContext *
method_context (OrvaMethod *method)
{
	return method->is_inflated ? &((OrvaMethodInflated *) method)->context : NULL;
}

// An error record whose exception_type is zero counts as no error. Callers ask this besides
// testing the returned method, since a lookup may return something and still have recorded an
// error.
static gboolean
loader_error_pending (void)
{
	OrvaLoaderError *err = orva_loader_get_last_error ();
	return err && err->exception_type;
}

/* A load failure that names the class whose loading failed. */
static OrvaTranslateStatus
load_failure_of (OrvaCompile *cfg, OrvaClass *klass)
{
	cfg->failure_object = klass;
	return ORVA_TRANSLATE_LOAD_FAILURE;
}

// Tells whether a virtual method can have no further override: either the method is final or its
// class is sealed. handle_call uses this to turn a virtual call into a direct one.
static gboolean
is_final (OrvaMethod *m)
{
	return (m->flags & METHOD_ATTRIBUTE_FINAL) || (m->klass->flags & TYPE_ATTRIBUTE_SEALED);
}

// A byref to a type variable does not count, since the byref itself has a known shape whatever the
// variable stands for.
static gboolean
is_type_param (OrvaType *t)
{
	return !t->byref && (t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR);
}

/* Whether two types are the same type for a jmp: the same element type, byref-ness and
 * class or instantiation. */
static gboolean
same_type (OrvaType *a, OrvaType *b)
{
	if (a == b)
		return TRUE;
	// Element type and byref-ness must agree before the union in data is read, because the element
	// type decides which member of it is meaningful.
	if (a->type != b->type || a->byref != b->byref)
		return FALSE;
	switch (a->type) {
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_VALUETYPE:
		return a->data.klass == b->data.klass;
	case ORVA_TYPE_SZARRAY:
		return a->data.klass == b->data.klass;
	// Pointers are compared one level at a time: for int** against int* the first step strips one
	// star from both, and the next finds a pointer against an int and fails.
	case ORVA_TYPE_PTR:
		return same_type (a->data.type, b->data.type);
	// Instantiations are compared by the address of their record, so two records for the same
	// instantiation would count as different types.
	case ORVA_TYPE_GENERICINST:
		return a->data.generic_class == b->data.generic_class;
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
	case ORVA_TYPE_FNPTR:
		return a->data.klass == b->data.klass;
	// The remaining element types, such as the primitives, carry no further data, so the equal
	// type codes checked above settle it. An I4 against a U4 has already failed there.
	default:
		return TRUE;
	}
}

static gboolean
same_signature (OrvaMethodSignature *a, OrvaMethodSignature *b)
{
	// The parameter counts are compared before the loop, which then indexes both params arrays
	// with one counter.
	if (a->call_convention != b->call_convention || a->hasthis != b->hasthis ||
	        a->param_count != b->param_count || !same_type (a->ret, b->ret))
		return FALSE;
	for (int i = 0; i < a->param_count; ++i)
		if (!same_type (a->params [i], b->params [i]))
			return FALSE;
	return TRUE;
}

/* jmp: leaves the method and enters the target with the method's own incoming arguments. */
OrvaTranslateStatus
handle_jmp (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *method = t->method;
	// A jmp leaves the whole method, which an inlined body cannot do on behalf of its caller, so
	// inlining is given up instead.
	if (orva_translating_inlinee (t))
		return orva_inline_fail (t, "jmp");
	if (cfg->gsharedvt)
		return ORVA_TRANSLATE_GSHAREDVT_FAILURE;
	// The opcode takes one byte and its token four, and jmp requires an empty evaluation stack,
	// because the target gets the incoming arguments and nothing that was pushed.
	if (!orva_operand_fits (t, t->ip, 4) || t->sp != t->stack_start)
		return ORVA_TRANSLATE_UNVERIFIED;
	guint32 token = read_u32 (t->ip + 1);
	OrvaGenericContext *ctx = method_context (method);
	OrvaMethod *cmethod;
	// In a wrapper the operand is a key into the wrapper's own data and not a metadata token, so
	// it must not be looked up in the image.
	if (method->wrapper_type != ORVA_WRAPPER_NONE) {
		cmethod = (OrvaMethod *) orva_method_get_wrapper_data (method, token);
		if (cmethod && ctx)
			cmethod = orva_class_inflate_generic_method (cmethod, ctx);
	} else {
		cmethod = orva_get_method_full (method->klass->image, token, NULL, ctx);
	}
	if (!cmethod || loader_error_pending ())
		return ORVA_TRANSLATE_LOAD_FAILURE;
	// The tail call built below carries no hidden generic argument, so a target that depends on
	// type variables cannot be entered from shared code.
	if (cfg->generic_sharing_context && orva_method_check_context_used (cmethod)) {
		if (cfg->verbose_level > 2)
			printf ("sharing failed for method %s.%s.%s/%d opcode %s line %d\n", method->klass->name_space,
			        method->klass->name, method->name, t->sig->param_count, "jmp", __LINE__);
		orva_calls_set_failure (cfg, ORVA_EXCEPTION_GENERIC_SHARING_FAILED, NULL);
		return ORVA_TRANSLATE_EXCEPTION;
	}
	if (orva_security_get_mode () == 2 && cfg->exception_type)
		return ORVA_TRANSLATE_EXCEPTION;

	/* The target receives exactly the method's own arguments: anything else reads past them
	 * or hands it values of the wrong types. */
	OrvaMethodSignature *tsig = orva_method_signature (cmethod);
	if (!tsig)
		return ORVA_TRANSLATE_LOAD_FAILURE;
	if (!same_signature (tsig, t->sig))
		return ORVA_TRANSLATE_UNVERIFIED;

	// Control does not return to this method after the jump, so the profiler's leave event has to
	// be emitted before it.
	emit_instrumentation_call (cfg, (gconstpointer) orva_profiler_method_leave);
	cfg->disable_aot = 1;
	if (cfg->verbose_level > 1)
		printf ("AOT disabled: %s:%d\n", __FILE__, __LINE__);

	OrvaCallInst *call = (OrvaCallInst *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaCallInst));
	call->inst.opcode = OP_TAILCALL;
	// The record comes zeroed and zero could be read as a register number, so -1 marks the unused
	// registers explicitly.
	call->inst.dreg = call->inst.sreg1 = call->inst.sreg2 = call->inst.sreg3 = -1;
	call->inst.cil_code = t->ip;
	call->inst.inst_p0 = cmethod;
	call->method = cmethod;
	call->is_tail_call = 1;
	call->signature = tsig;
	int n = tsig->param_count + (tsig->hasthis ? 1 : 0);
	// The extra entry keeps the allocation size above zero for a static target without parameters.
	call->args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * (n + 1));
	// The method's own argument variables are loaded in signature order, the receiver first when
	// there is one. same_signature has made sure that n fits them.
	for (int i = 0; i < n; ++i)
		call->args [i] = emit_temp_load (cfg, cfg->args [i]);
	orva_arch_emit_call (cfg, call);
	// The parameter area is shared by the calls of the method, so it grows to the largest need:
	// with 16 bytes so far, a call needing 24 raises it to 24 and one needing 8 leaves it alone.
	if ((gint32) call->stack_size > cfg->arch.param_area_size)
		cfg->arch.param_area_size = (gint32) call->stack_size;
	cfg->flags |= ORVA_CFG_HAS_CALLS;
	inst_append (cfg->cbb, &call->inst);
	t->ip += 5;
	// What follows a jmp is not reached by falling through, so the next opcode has to open a block
	// of its own.
	t->start_new_bblock = 1;
	return ORVA_TRANSLATE_OK;
}

/* The value behind a constrained receiver, boxed. */
static OrvaTranslateStatus
box_constrained_value (OrvaTranslator *t, OrvaClass *C, OrvaInst **receiver)
{
	OrvaCompile *cfg = t->cfg;
	OrvaInst *addr = *receiver;
	// The receiver arrives as an address, so the value is first loaded from offset 0 with the load
	// opcode fitting its type, and then boxed.
	OrvaInst *load = inst_new (cfg, orva_type_to_load_membase (cfg, &C->byval_arg));
	type_to_eval_stack_type (cfg, &C->byval_arg, load);
	load->dreg = orva_alloc_dreg (cfg, (OrvaStackType) load->type);
	load->sreg1 = addr->dreg;
	load->inst_offset = 0;
	load->klass = C;
	inst_append (cfg->cbb, load);
	int context_used = cfg->generic_sharing_context ? orva_class_check_context_used (C) : 0;
	OrvaBasicBlock *bb = cfg->cbb;
	OrvaInst *box = handle_box (cfg, load, C, context_used, &bb);
	// Boxing can fail without recording a reason. A type-load failure is filled in then, so that
	// the exception status has a kind to report.
	if (!box || cfg->exception_type) {
		if (!cfg->exception_type)
			orva_calls_set_failure (cfg, ORVA_EXCEPTION_TYPE_LOAD, NULL);
		return ORVA_TRANSLATE_EXCEPTION;
	}
	// Boxing may have opened new blocks. Both the compile's and the translator's current block
	// must move to the last one, or later instructions would land in a block that is already
	// closed.
	cfg->cbb = bb;
	t->bblock = bb;
	*receiver = box;
	return ORVA_TRANSLATE_OK;
}

/* The receiver after a constrained. prefix (the callee may change too). */
static OrvaTranslateStatus
adjust_constrained_receiver (OrvaTranslator *t, OrvaCallState *cs, OrvaClass *C)
{
	OrvaCompile *cfg = t->cfg;
	if (cfg->gsharedvt)
		return ORVA_TRANSLATE_GSHAREDVT_FAILURE;
	OrvaInst **receiver = &cs->sp [0];
	/* The receiver is the address of the value or reference. */
	if ((*receiver)->type != STACK_MP && (*receiver)->type != STACK_PTR)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaClass *callee_class = cs->cmethod->klass;
	OrvaClass *enum_class = orva_defaults.enum_class;
	OrvaClass *valuetype_class = enum_class ? enum_class->parent : NULL;
	// For a reference type the address points at a variable holding the object, so one load yields
	// the real receiver. With a string variable, the address of the variable becomes the string
	// itself. The call stays virtual if it was.
	if (!C->valuetype) {
		OrvaInst *load = inst_new (cfg, OP_LOAD_MEMBASE);
		load->dreg = orva_alloc_ireg_ref (cfg);
		load->sreg1 = (*receiver)->dreg;
		load->inst_offset = 0;
		load->type = STACK_OBJ;
		load->klass = C;
		inst_append (cfg->cbb, load);
		*receiver = load;
	} else if (callee_class == orva_defaults.object_class || (valuetype_class && callee_class == valuetype_class) ||
	        (enum_class && callee_class == enum_class)) {
		// The callee still belongs to Object, ValueType or Enum, so its body expects an object and
		// not a raw address. The exact type is known here, so no virtual dispatch is needed
		// afterwards.
		OrvaTranslateStatus st = box_constrained_value (t, C, receiver);
		if (st != ORVA_TRANSLATE_OK)
			return st;
		cs->virtual_call = FALSE;
	} else if (callee_class->valuetype) {
		// A method declared by the value type itself takes the address as its this, so the
		// receiver stays as it is and nothing is boxed.
		cs->virtual_call = FALSE;
	} else if (callee_class->flags & TYPE_ATTRIBUTE_INTERFACE) {
		// The interface method is resolved now, against C's vtable, which therefore has to be set
		// up first. With the interface at offset 5 and the method in slot 2, entry 7 is the
		// implementation, and the vtable must have at least 8 entries.
		orva_class_setup_vtable (C, NULL, 0);
		if (C->exception_type)
			return load_failure_of (cfg, C);
		int ioffset = orva_class_interface_offset (C, callee_class);
		if (ioffset == -1)
			return load_failure_of (cfg, C);
		int slot = orva_method_get_vtable_slot (cs->cmethod);
		if (slot == -1)
			return load_failure_of (cfg, callee_class);
		if (!C->vtable || ioffset + slot >= C->vtable_size || !C->vtable [ioffset + slot])
			return load_failure_of (cfg, C);
		cs->cmethod = C->vtable [ioffset + slot];
		// An enum type can inherit the implementation from System.Enum, for example that of
		// IComparable.CompareTo. Such a body works on an object, so the value needs boxing after
		// all.
		if (enum_class && cs->cmethod->klass == enum_class) {
			OrvaTranslateStatus st = box_constrained_value (t, C, receiver);
			if (st != ORVA_TRANSLATE_OK)
				return st;
		}
		cs->virtual_call = FALSE;
	} else {
		/* A value type's call of a class method other than those of Object, ValueType and
		 * Enum: the value is boxed as for those. */
		OrvaTranslateStatus st = box_constrained_value (t, C, receiver);
		if (st != ORVA_TRANSLATE_OK)
			return st;
		cs->virtual_call = FALSE;
	}
	// The prefix applies to this one call, so it is cleared once used and cannot reach the next
	// opcode.
	t->constrained_class = NULL;
	return ORVA_TRANSLATE_OK;
}

/* call, calli, callvirt */
OrvaTranslateStatus
handle_call (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *method = t->method;
	OrvaCallState cs;
	// Zeroing matters: a NULL cmethod later means calli, and NULL vtable_arg and imt_arg mean that
	// no hidden argument is passed.
	memset (&cs, 0, sizeof (cs));
	cs.opcode = *t->ip;
	cs.virtual_call = cs.opcode == ORVA_CEE_CALLVIRT;
	if (!orva_operand_fits (t, t->ip, 4))
		return ORVA_TRANSLATE_UNVERIFIED;
	/* A tail. (or volatile.) prefix needs ret right after the call. */
	if ((t->ins_flag & ORVA_PREFIX_TAIL) && (t->end - t->ip <= 5 || t->ip [5] != ORVA_CEE_RET))
		return ORVA_TRANSLATE_UNVERIFIED;
	guint32 token = read_u32 (t->ip + 1);
	gboolean wrapper = method->wrapper_type != ORVA_WRAPPER_NONE;
	OrvaImage *image = method->klass->image;
	OrvaGenericContext *ctx = method_context (method);
	OrvaClass *constrained = NULL;

	if (cs.opcode == ORVA_CEE_CALLI) {
		if (!orva_stack_has (t, 1))
			return ORVA_TRANSLATE_UNVERIFIED;
		// The code address lies above the arguments on the stack, so it must come off before they
		// are counted and popped.
		cs.addr = *--t->sp;
		/* The target is a native-int code address. */
		if (cs.addr->type != STACK_PTR && cs.addr->type != STACK_I4)
			return ORVA_TRANSLATE_UNVERIFIED;
		if (wrapper) {
			cs.fsig = (OrvaMethodSignature *) orva_method_get_wrapper_data (method, token);
			if (cs.fsig && ctx) {
				OrvaError error;
				memset (&error, 0, sizeof (error));
				cs.fsig = orva_inflate_generic_signature (cs.fsig, ctx, &error);
				orvaeg_assert (error.error_code == ORVA_ERROR_NONE);
			}
		} else {
			cs.fsig = orva_metadata_parse_signature (image, token);
		}
		if (!cs.fsig)
			return ORVA_TRANSLATE_LOAD_FAILURE;
		// For an unmanaged call from a dynamic method the address is replaced by the result of a
		// runtime helper, which gets the image, the signature and the original address. The
		// argument array is copied to the pool because the local one ends with this block.
		if (method->dynamic && cs.fsig->pinvoke) {
			OrvaInst *args [3];
			args [0] = emit_runtime_const (cfg, ORVA_PATCH_INFO_IMAGE, image, STACK_PTR);
			args [1] = emit_pconst (cfg, cs.fsig);
			args [2] = cs.addr;
			OrvaInst **argv = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (args));
			memcpy (argv, args, sizeof (args));
			cs.addr = &orva_emit_jit_icall (cfg, (gconstpointer) orva_get_native_calli_wrapper, argv)->inst;
		}
	} else {
		OrvaMethod *cmethod;
		if (wrapper) {
			cmethod = (OrvaMethod *) orva_method_get_wrapper_data (method, token);
			if (cmethod && ctx)
				cmethod = orva_class_inflate_generic_method (cmethod, ctx);
		} else {
			cmethod = orva_get_method_full (image, token, NULL, ctx);
			if (cmethod && !cfg->generic_sharing_context &&
			        orva_class_is_open_constructed_type (&cmethod->klass->byval_arg))
				cmethod = NULL;
		}
		// The method named by the token is kept apart from the callee, since a constrained prefix
		// may swap the callee while access is still judged by what the IL names.
		cs.token_method = cmethod;
		if (cmethod && t->constrained_class) {
			constrained = t->constrained_class;
			if (cfg->verbose_level > 2)
				printf ("%s %s.%s\n", wrapper ? "DM Constrained call to" : "Constrained call to",
				        constrained->name_space, constrained->name);
			// In shared code the type variable has no concrete class yet, so the callee cannot be
			// resolved against it and stays the one from the token.
			if (is_type_param (&constrained->byval_arg) && cfg->generic_sharing_context) {
				if (!wrapper && cmethod->klass->valuetype)
					return ORVA_TRANSLATE_UNVERIFIED;
			} else if (wrapper) {
				cmethod = orva_get_method_constrained_with_method (image, cs.token_method, constrained, ctx);
			} else {
				cmethod = orva_get_method_constrained (image, token, constrained, ctx, &cs.token_method);
			}
		}
		if (!cmethod || loader_error_pending ())
			return ORVA_TRANSLATE_LOAD_FAILURE;
		cs.cmethod = cmethod;

		// Access is refused only if both the generic definition and the method being compiled lack
		// it; either one alone is enough to allow the call.
		if (!t->dont_verify && !cfg->skip_visibility && cs.token_method &&
		        !orva_method_can_access_method (t->method_definition, cs.token_method) &&
		        !orva_method_can_access_method (method, cs.token_method)) {
			char *callee = orva_method_full_name (cs.token_method, TRUE);
			char *caller = orva_method_full_name (method, TRUE);
			orva_calls_set_failure (cfg, ORVA_EXCEPTION_METHOD_ACCESS,
			        orvaeg_g_strdup_printf ("Method `%s' is inaccessible from method `%s'\n", callee, caller));
			orvaeg_g_free (callee);
			orvaeg_g_free (caller);
			return ORVA_TRANSLATE_EXCEPTION;
		}

		// An abstract method has no body to call directly, so a plain call to one is dispatched
		// virtually.
		if (cs.opcode == ORVA_CEE_CALL && (cmethod->flags & METHOD_ATTRIBUTE_ABSTRACT))
			cs.virtual_call = TRUE;

		if (!cmethod->klass->inited && !orva_class_init (cmethod->klass))
			return load_failure_of (cfg, cmethod->klass);

		if ((cmethod->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) && mini_class_is_system_array (cmethod->klass)) {
			cs.array_method_rank = cmethod->klass->rank;
			cs.fsig = orva_method_signature (cmethod);
		} else {
			// A P/Invoke callee is called through its managed wrapper, so the wrapper's signature
			// counts. After a constrained prefix the token may name another method, and in a
			// wrapper it is no metadata token, so both use the callee's own signature.
			OrvaMethodSignature *own = orva_method_signature (cmethod);
			if (!own)
				return ORVA_TRANSLATE_LOAD_FAILURE;
			if (cmethod->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL) {
				OrvaMethod *wrapped = orva_marshal_get_native_wrapper (cmethod, TRUE, cfg->compile_aot);
				cs.fsig = wrapped ? orva_method_signature (wrapped) : NULL;
			} else if (constrained || wrapper) {
				cs.fsig = own;
			} else {
				cs.fsig = orva_method_get_signature_full (cmethod, image, token, ctx);
			}
		}
		if (!cs.fsig)
			return ORVA_TRANSLATE_LOAD_FAILURE;

		if (orva_security_get_mode () == 2) {
			if (check_linkdemand (cfg, method, cmethod) && orva_translating_inlinee (t))
				return orva_inline_fail (t, "linkdemand");
			if (cfg->exception_type)
				return ORVA_TRANSLATE_EXCEPTION;
		}

		/* String constructors are called as such only by the runtime-invoke wrappers. */
		if (cmethod->string_ctor && method->wrapper_type != ORVA_WRAPPER_RUNTIME_INVOKE)
			return ORVA_TRANSLATE_UNVERIFIED;
		/* Outside shared code a callee must be fully instantiated. */
		if (!cfg->generic_sharing_context &&
		        (cmethod->klass->generic_container || (cmethod->is_generic && !cmethod->is_inflated) ||
		                (cs.fsig->generic_param_count && !cs.fsig->is_inflated) ||
		                (cmethod->is_inflated && orva_method_get_context (cmethod)->method_inst &&
		                        orva_method_get_context (cmethod)->method_inst->is_open)))
			return ORVA_TRANSLATE_UNVERIFIED;
	}

	OrvaMethodSignature *fsig = cs.fsig;
	/* Outside shared code a result typed by a type variable stands for nothing. */
	if (!cfg->generic_sharing_context && !fsig->ret->byref &&
	        (fsig->ret->type == ORVA_TYPE_VAR || fsig->ret->type == ORVA_TYPE_MVAR))
		return ORVA_TRANSLATE_UNVERIFIED;
	// The flag is set when a result is left in use after the call. For a call at offset 10, next
	// is 15: if the code ends there the flag is set without reading further, otherwise a following
	// nop or pop leaves it unset.
	if (cs.cmethod && !(fsig->ret->type == ORVA_TYPE_VOID && !fsig->ret->byref)) {
		gint64 next = (t->ip - t->header->code) + 5;
		if (next >= (gint64) t->header->code_size ||
		        (t->ip [5] != ORVA_CEE_NOP && t->ip [5] != ORVA_CEE_POP))
			cs.post_call_seq_point = TRUE;
	}

	cs.n = fsig->param_count + (fsig->hasthis ? 1 : 0);
	if (!orva_stack_has (t, cs.n))
		return ORVA_TRANSLATE_UNVERIFIED;
	/* A result pushed where no argument was popped needs room. */
	if (cs.n == 0 && !(fsig->ret->type == ORVA_TYPE_VOID && !fsig->ret->byref) && !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	// After the pop, t->sp and cs.sp both point at the first argument, the receiver if there is
	// one. The entries above stay readable through cs.sp.
	t->sp -= cs.n;
	cs.sp = t->sp;

	if (constrained) {
		OrvaTranslateStatus st = adjust_constrained_receiver (t, &cs, constrained);
		if (st != ORVA_TRANSLATE_OK)
			return st;
	}

	// The check has to follow the constrained step, because that step replaces sp [0] and the
	// signature must match the loaded or boxed receiver rather than its address.
	if (cs.opcode != ORVA_CEE_CALLI && check_call_signature (cfg, fsig, cs.sp))
		return ORVA_TRANSLATE_UNVERIFIED;

	OrvaMethod *cmethod = cs.cmethod;
	cs.is_delegate_invoke = cmethod && cmethod->klass->parent &&
	        cmethod->klass->parent == orva_defaults.multicastdelegate_class && !strcmp (cmethod->name, "Invoke");

	if (cmethod) {
		gboolean done = FALSE;
		OrvaTranslateStatus st = orva_call_form_array_helpers (t, &cs, &done);
		if (st != ORVA_TRANSLATE_OK || done)
			return st;

		OrvaClass *klass = cmethod->klass;
		// Shared code may call into another generic class whose static constructor has not run
		// yet, so the initialization is emitted before the call.
		if (cfg->generic_sharing_context && klass != method->klass && klass->generic_class &&
		        orva_method_is_generic_sharable (cmethod, TRUE) && orva_class_needs_cctor_run (klass, method)) {
			emit_generic_class_init (cfg, klass);
			if (klass->exception_type)
				return load_failure_of (cfg, klass);
		}
		check_method_sharing (cfg, cmethod, &cs.pass_vtable, &cs.pass_mrgctx);
		if (cfg->generic_sharing_context) {
			cs.context_used = orva_method_check_context_used (cmethod);
			if (cs.context_used) {
				OrvaGenericContext *cctx = method_context (cmethod);
				cs.imt_from_context = (klass->flags & TYPE_ATTRIBUTE_INTERFACE) && (!cctx || !cctx->method_inst);
				// Static methods and methods of value types have no object as this from which to
				// reach the generic context, so the variable holding it must exist before the
				// fetches below.
				if ((method->flags & METHOD_ATTRIBUTE_STATIC) || method->klass->valuetype)
					ensure_rgctx_var (cfg);
			}
		}
		if (cs.pass_vtable) {
			// If the class depends on type variables, its vtable is looked up at run time through
			// the generic context. Otherwise it is a constant, and ahead-of-time code records the
			// class because a vtable address is valid just for this process.
			if (cs.context_used) {
				cs.vtable_arg = emit_rgctx_info_fetch (cfg, cs.context_used, ORVA_PATCH_INFO_CLASS, klass,
				        ORVA_RGCTX_INFO_VTABLE);
			} else {
				OrvaVTable *vtable = orva_class_vtable (cfg->domain, klass);
				if (!vtable)
					return load_failure_of (cfg, klass);
				cs.vtable_arg = emit_runtime_const (cfg, ORVA_PATCH_INFO_VTABLE,
				        cfg->compile_aot ? (gconstpointer) klass : (gconstpointer) vtable, STACK_PTR);
			}
		}
		if (cs.pass_mrgctx) {
			// vtable_arg carries either the vtable or the method context, so the two requests must
			// not occur together.
			orvaeg_assert (!cs.vtable_arg);
			if (!cfg->compile_aot && !orva_class_vtable (cfg->domain, klass))
				return load_failure_of (cfg, klass);
			cs.vtable_arg = emit_get_rgctx_method (cfg, cs.context_used, cmethod, ORVA_RGCTX_INFO_METHOD_RGCTX);
			if (!(cmethod->flags & METHOD_ATTRIBUTE_VIRTUAL) || is_final (cmethod)) {
				// A method that cannot be overridden is called directly, which loses the null test
				// that virtual dispatch implies. The old virtual_call value must be saved as
				// needs_this_check before it is cleared.
				cs.needs_this_check = cs.virtual_call;
				cs.virtual_call = FALSE;
			}
		}
		if (cs.imt_from_context) {
			orvaeg_assert (!cs.pass_vtable);
			cs.imt_arg = emit_get_rgctx_method (cfg, cs.context_used, cmethod, ORVA_RGCTX_INFO_METHOD);
		}
	}
	if (cs.needs_this_check && cs.n)
		emit_check_this (cfg, cs.sp [0]->dreg);

	return orva_call_forms (t, &cs);
}
