/*
 * method-to-ir.h: the translator from IL to IR. One translator record per call of
 * orva_method_to_ir (an inlinee gets its own); the opcode handlers of the families in
 * method-to-ir-<family>.cpp read and change it.
 */
#ifndef ORVA_MINI_METHOD_TO_IR_H
#define ORVA_MINI_METHOD_TO_IR_H

#include "metadata/method-header.h"
#include "mini/ir-emit.h"

ORVAEG_BEGIN_DECLS

/* How a handler (or a step of the driver) ended. */
typedef enum {
	ORVA_TRANSLATE_OK = 0,
	ORVA_TRANSLATE_UNVERIFIED,      /* invalid IL */
	ORVA_TRANSLATE_LOAD_FAILURE,    /* a token names nothing loadable */
	ORVA_TRANSLATE_EXCEPTION,       /* the compile context already carries the failure */
	ORVA_TRANSLATE_INLINE_FAILURE,  /* an inlinee met something an inlinee may not hold */
	ORVA_TRANSLATE_GSHAREDVT_FAILURE
} OrvaTranslateStatus;

typedef struct _OrvaTranslator OrvaTranslator;
typedef struct _OrvaAssembly OrvaAssembly;

struct _OrvaTranslator {
	OrvaCompile *cfg;
	OrvaMethod *method;
	OrvaMethod *method_definition; /* the method with inflation stripped, for lookups */
	OrvaMethodHeader *header;
	OrvaMethodSignature *sig;
	int num_args;
	const guint8 *ip;              /* the current IL byte */
	const guint8 *end;             /* first byte after the code */
	/* Evaluation stack: max_stack + 1 entries; sp points at the first free one. */
	OrvaInst **stack_start;
	OrvaInst **sp;
	OrvaBasicBlock *bblock;
	OrvaBasicBlock *tblock;        /* the block that must follow when start_new_bblock is 2 */
	int start_new_bblock;
	gint32 inline_cost;
	int call_count;
	guint32 ins_flag;              /* pending prefix flags */
	gboolean readonly;
	OrvaClass *constrained_class;
	OrvaegSList *class_inits;
	gboolean seq_points;
	gboolean sym_seq_points;
	gboolean dont_verify;
	gboolean dont_verify_stloc;
	gboolean init_locals;
	gboolean disable_inline;
	OrvaegList *dont_inline;
	/* Inlining. */
	OrvaBasicBlock *start_bblock;
	OrvaBasicBlock *end_bblock;
	OrvaInst *return_var;
	OrvaInst **inline_args;
	guint32 inline_offset;
	gboolean is_virtual_call;
	const char *inline_failure;    /* reason of an inline failure */
	gboolean is_root;
};

typedef OrvaTranslateStatus (*OrvaOpcodeHandler) (OrvaTranslator *t);

/* The handler of each opcode byte; NULL bytes are rejected as invalid IL. */
extern OrvaOpcodeHandler orva_opcode_handlers [256];

gint32 orva_method_to_ir (OrvaCompile *cfg, OrvaMethod *method, OrvaBasicBlock *start_bblock,
			  OrvaBasicBlock *end_bblock, OrvaInst *return_var, OrvaegList *dont_inline,
			  OrvaInst **inline_args, guint inline_offset, gboolean is_virtual_call);

/* Stack checks of the handlers: enough entries to pop, room to push. */
static inline gboolean orva_stack_has (OrvaTranslator *t, int n)
{
	return t->sp - t->stack_start >= n;
}
static inline gboolean orva_stack_room (OrvaTranslator *t, int n)
{
	return (t->sp - t->stack_start) + n <= (int) t->header->max_stack;
}
/* Whether the n operand bytes after the opcode byte at ip lie before the end. */
static inline gboolean orva_operand_fits (OrvaTranslator *t, const guint8 *ip, int n)
{
	return t->end - ip > n;
}

/* Block ends and stack merging. */
void handle_stack_args (OrvaCompile *cfg, OrvaInst **sp, int count);
int target_type_is_incompatible (OrvaCompile *cfg, OrvaType *type, OrvaInst *value);
void emit_stloc_ir (OrvaCompile *cfg, OrvaInst **sp, OrvaMethodHeader *header, int n);

/* Exception clauses: the entry and exit blocks and the clause blocks before the walk
 * (FALSE: invalid IL), the regions after it. */
gboolean orva_create_clause_blocks (OrvaTranslator *t);
void orva_assign_regions (OrvaCompile *cfg, OrvaMethodHeader *header);
guint32 orva_region_for_offset (OrvaMethodHeader *header, guint32 offset);

/* Method entry code, first half: the initialisation block and its links. */
void orva_method_entry_first_half (OrvaTranslator *t, OrvaBasicBlock *first_il_block);

/* The assembly's DebuggableAttribute answer: inlining off when it disables the optimiser. */
gboolean orva_assembly_is_jit_optimizer_disabled (OrvaAssembly *ass);

/* Break policy of the IL break instruction. */
typedef int (*OrvaBreakPolicyFunc) (OrvaMethod *method);
void orva_set_break_policy (OrvaBreakPolicyFunc policy_callback);
int always_insert_breakpoint (OrvaMethod *method);
extern OrvaBreakPolicyFunc break_policy_func;

void orva_create_helper_signatures (void);
extern OrvaMethodSignature *helper_sig_domain_get;
extern OrvaMethodSignature *helper_sig_class_init_trampoline;
extern OrvaMethodSignature *helper_sig_generic_class_init_trampoline;
extern OrvaMethodSignature *helper_sig_generic_class_init_trampoline_llvm;
extern OrvaMethodSignature *helper_sig_rgctx_lazy_fetch_trampoline;
extern OrvaMethodSignature *helper_sig_monitor_enter_exit_trampoline;
extern OrvaMethodSignature *helper_sig_monitor_enter_exit_trampoline_llvm;

ORVAEG_END_DECLS

#endif
