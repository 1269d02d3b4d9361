/*
 * method-to-ir-calls.h: what the call opcodes, the call forms, inlining and object creation
 * share inside the front end: the state of one call opcode and the helpers between the four
 * files.
 */
#ifndef ORVA_MINI_METHOD_TO_IR_CALLS_H
#define ORVA_MINI_METHOD_TO_IR_CALLS_H

#include "mini/front-end/method-to-ir.h"
#include "metadata/loader/attributes.h"

/* The state of one call, calli or callvirt, from its start to the end of its form. */
typedef struct {
	int opcode; /* 0x28, 0x29 or 0x6F */
	OrvaMethod *cmethod; /* NULL for calli */
	OrvaMethod *token_method;
	OrvaMethodSignature *fsig;
	int n; /* argument count, the receiver included */
	OrvaInst **sp; /* the arguments: stack entries from here on */
	OrvaInst *addr;
	gboolean virtual_call;
	int array_method_rank;
	int context_used;
	gboolean pass_vtable;
	gboolean pass_mrgctx;
	gboolean imt_from_context;
	OrvaInst *vtable_arg;
	OrvaInst *imt_arg;
	gboolean needs_this_check;
	gboolean is_delegate_invoke;
	gboolean post_call_seq_point;
} OrvaCallState;

enum {
	ORVA_PREFIX_TAIL = 4, /* the tail. (and volatile.) prefix bit */
};

ORVAEG_BEGIN_DECLS

/* Whether the method being translated is an inlinee that is not a wrapper: the only kind of
 * translation the inline-failure exit applies to. */
static inline gboolean
orva_translating_inlinee (OrvaTranslator *t)
{
	return !t->is_root && t->method->wrapper_type == 0;
}

/* The inline-failure exit with its reason. */
static inline OrvaTranslateStatus
orva_inline_fail (OrvaTranslator *t, const char *reason)
{
	t->inline_failure = reason;
	return ORVA_TRANSLATE_INLINE_FAILURE;
}

/* Records a failure kind with an owned message (NULL: none). */
void orva_calls_set_failure (OrvaCompile *cfg, int kind, char *message);

/* Call forms and the call end, after the call opcode has settled the call state. */
OrvaTranslateStatus orva_call_forms (OrvaTranslator *t, OrvaCallState *cs);
/* The Unsafe* helpers of System.Array (tried before the generic-context arguments): sets
 * *done when the form produced the call's result and finished the opcode. */
OrvaTranslateStatus orva_call_form_array_helpers (OrvaTranslator *t, OrvaCallState *cs, gboolean *done);

/* Whether a type is System.Exception or derives from it. */
gboolean orva_calls_is_exception_class (OrvaClass *klass);
/* Whether the class is an array class (its parent is System.Array). */
gboolean mini_class_is_system_array (OrvaClass *klass);

ORVAEG_END_DECLS

#endif
