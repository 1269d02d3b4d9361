/*
 * method-to-ir.h: the translator from IL to IR. One translator record per call of
 * orva_method_to_ir (an inlinee gets its own); the opcode handlers of the families in
 * method-to-ir-<family>.cpp read and change it.
 */
#ifndef ORVA_MINI_METHOD_TO_IR_H
#define ORVA_MINI_METHOD_TO_IR_H

#include "metadata/types/method-header.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/jump-info.h"
#include "mini/ir/inline-copy.h"
#include "metadata/debug-profiler/profiler.h"

ORVAEG_BEGIN_DECLS

/* How a handler (or a step of the driver) ended. */
typedef enum {
	ORVA_TRANSLATE_OK = 0,
	ORVA_TRANSLATE_UNVERIFIED, /* invalid IL */
	ORVA_TRANSLATE_LOAD_FAILURE, /* a token names nothing loadable */
	ORVA_TRANSLATE_EXCEPTION, /* the compile context already carries the failure */
	ORVA_TRANSLATE_INLINE_FAILURE, /* an inlinee met something an inlinee may not hold */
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
	const guint8 *ip; /* the current IL byte */
	const guint8 *end; /* first byte after the code */
	/* Evaluation stack: max_stack + 1 entries; sp points at the first free one. */
	OrvaInst **stack_start;
	OrvaInst **sp;
	OrvaBasicBlock *bblock;
	OrvaBasicBlock *tblock; /* the block that must follow when start_new_bblock is 2 */
	int start_new_bblock;
	gint32 inline_cost;
	int call_count;
	guint32 ins_flag; /* pending prefix flags */
	gboolean readonly;
	OrvaClass *constrained_class;
	OrvaegSList *class_inits;
	gboolean seq_points;
	gboolean sym_seq_points;
	/* With symbolic points: the line table's IL offsets, and those that received a point. */
	OrvaBitSet *seq_point_locs;
	OrvaBitSet *seq_point_set_locs;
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
	const char *inline_failure; /* reason of an inline failure */
	gboolean is_root;
	/* The last ThreadLocal<T> slot address: its variable, the object register and the block
	 * it was computed for. */
	OrvaInst *tls_addr_var;
	int tls_addr_obj_reg;
	OrvaBasicBlock *tls_addr_bb;
	/* The IL's simple blocks when unreachable code is skipped, and the one the walk is in. */
	struct _OrvaSimpleBasicBlock *dead_blocks;
	struct _OrvaSimpleBasicBlock *dead_entry;
};

typedef OrvaTranslateStatus (*OrvaOpcodeHandler) (OrvaTranslator *t);

/* The handler of each opcode byte, filled from il-handlers-table.h; NULL bytes are rejected as
 * invalid IL. */
extern OrvaOpcodeHandler orva_opcode_handlers [256];

gint32 orva_method_to_ir (OrvaCompile *cfg, OrvaMethod *method, OrvaBasicBlock *start_bblock,
        OrvaBasicBlock *end_bblock, OrvaInst *return_var, OrvaegList *dont_inline,
        OrvaInst **inline_args, guint inline_offset, gboolean is_virtual_call);

/* Stack checks of the handlers: enough entries to pop, room to push. */
static inline gboolean
orva_stack_has (OrvaTranslator *t, int n)
{
	return t->sp - t->stack_start >= n;
}
static inline gboolean
orva_stack_room (OrvaTranslator *t, int n)
{
	return (t->sp - t->stack_start) + n <= (int) t->header->max_stack;
}
/* Whether the n operand bytes after the opcode byte at ip lie before the end. */
static inline gboolean
orva_operand_fits (OrvaTranslator *t, const guint8 *ip, int n)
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

/* Arithmetic, comparisons and conversions. type_from_op types an instruction by the stack types
 * of its operands (NULL for absent ones) and maps its opcode; STACK_INV means invalid operands. */
void type_from_op (OrvaInst *ins, OrvaInst *src1, OrvaInst *src2);
gboolean is_unsafe_mov_compatible (OrvaClass *param_klass, OrvaClass *ret_klass);
/* The decomposition of one appended instruction; returns the instruction defining the result. */
OrvaInst *orva_decompose_opcode (OrvaCompile *cfg, OrvaInst *ins);

/* Branches and return; the helpers other families use. */
typedef struct _OrvaObject OrvaObject;
OrvaCallInst *emit_throw_exception (OrvaCompile *cfg, OrvaObject *ex);
OrvaInst *emit_init_rvar (OrvaCompile *cfg, int dreg, OrvaType *rtype);

/* Call emission. */
OrvaCallInst *orva_emit_call_args (OrvaCompile *cfg, OrvaMethodSignature *sig, OrvaInst **args, gboolean calli,
        gboolean virtual_, gboolean tail, gboolean rgctx, gboolean unbox_trampoline);
OrvaCallInst *orva_emit_method_call_full (OrvaCompile *cfg, OrvaMethod *method, OrvaMethodSignature *sig,
        gboolean tail, OrvaInst **args, OrvaInst *this_ins, OrvaInst *imt_arg,
        OrvaInst *rgctx_arg);
OrvaCallInst *orva_emit_method_call (OrvaCompile *cfg, OrvaMethod *method, OrvaInst **args, OrvaInst *this_ins);
OrvaCallInst *orva_emit_native_call (OrvaCompile *cfg, gconstpointer func, OrvaMethodSignature *sig, OrvaInst **args);
OrvaCallInst *orva_emit_jit_icall (OrvaCompile *cfg, gconstpointer func, OrvaInst **args);
OrvaCallInst *orva_emit_calli (OrvaCompile *cfg, OrvaMethodSignature *sig, OrvaInst **args, OrvaInst *addr,
        OrvaInst *imt_arg, OrvaInst *rgctx_arg);
OrvaCallInst *emit_patch_call (OrvaCompile *cfg, int patch_type, gconstpointer data, OrvaMethodSignature *sig,
        OrvaInst **args);
void emit_instrumentation_call (OrvaCompile *cfg, gconstpointer hook);
void emit_imt_argument (OrvaCompile *cfg, OrvaCallInst *call, OrvaMethod *method, OrvaInst *imt_arg);

/* Generic sharing: bits of a context-used mask, the info types of rgctx slots. */
enum {
	ORVA_GENERIC_CONTEXT_USED_CLASS = 1,
	ORVA_GENERIC_CONTEXT_USED_METHOD = 2
};
typedef enum {
	ORVA_RGCTX_INFO_STATIC_DATA = 0,
	ORVA_RGCTX_INFO_KLASS = 1,
	ORVA_RGCTX_INFO_VTABLE = 2,
	ORVA_RGCTX_INFO_TYPE = 3,
	ORVA_RGCTX_INFO_REFLECTION_TYPE = 4,
	ORVA_RGCTX_INFO_METHOD = 5,
	ORVA_RGCTX_INFO_GENERIC_METHOD_CODE = 6,
	ORVA_RGCTX_INFO_CLASS_FIELD = 7,
	ORVA_RGCTX_INFO_METHOD_RGCTX = 8,
	ORVA_RGCTX_INFO_METHOD_CONTEXT = 9,
	ORVA_RGCTX_INFO_REMOTING_INVOKE_WITH_CHECK = 10,
	ORVA_RGCTX_INFO_METHOD_DELEGATE_CODE = 11,
	ORVA_RGCTX_INFO_CAST_CACHE = 12,
	ORVA_RGCTX_INFO_ARRAY_ELEMENT_SIZE = 13,
	ORVA_RGCTX_INFO_VALUE_SIZE = 14,
	ORVA_RGCTX_INFO_FIELD_OFFSET = 15,
	ORVA_RGCTX_INFO_METHOD_GSHAREDVT_OUT_TRAMPOLINE = 16,
	ORVA_RGCTX_INFO_METHOD_GSHAREDVT_OUT_TRAMPOLINE_VIRT = 17,
	ORVA_RGCTX_INFO_SIG_GSHAREDVT_OUT_TRAMPOLINE_CALLI = 18,
	ORVA_RGCTX_INFO_CLASS_BOX_TYPE = 19,
	ORVA_RGCTX_INFO_GSHAREDVT_INFO = 20,
	ORVA_RGCTX_INFO_LOCAL_OFFSET = 21,
	ORVA_RGCTX_INFO_MEMCPY = 22,
	ORVA_RGCTX_INFO_BZERO = 23,
	ORVA_RGCTX_INFO_NULLABLE_CLASS_BOX = 24,
	ORVA_RGCTX_INFO_NULLABLE_CLASS_UNBOX = 25
} OrvaRgctxInfoType;
/* The entry of an RGCTX_FETCH patch: the slot wanted of the root method's generic context. */
typedef struct _OrvaJumpInfoRgctxEntry OrvaRgctxFetchEntry;
/* The value-type-sharing info table of a compile (gsharedvt_info). */

OrvaInst *ensure_rgctx_var (OrvaCompile *cfg);
OrvaInst *emit_get_rgctx (OrvaCompile *cfg, OrvaMethod *method, int context_used);
OrvaInst *emit_rgctx_info_fetch (OrvaCompile *cfg, int context_used, int patch_type, gconstpointer target, int info_type);
OrvaInst *emit_get_rgctx_method (OrvaCompile *cfg, int context_used, OrvaMethod *cmethod, int info_type);
void emit_generic_class_init (OrvaCompile *cfg, OrvaClass *klass);
int get_gsharedvt_info_slot (OrvaCompile *cfg, gpointer data, int info_type);
OrvaInst *emit_get_gsharedvt_info (OrvaCompile *cfg, gpointer data, int info_type);

/* Value-type copy and initialisation (the inline forms are in mini/ir/inline-copy.h). */
void mini_emit_stobj (OrvaCompile *cfg, OrvaInst *dest, OrvaInst *src, OrvaClass *klass, gboolean native);
void mini_emit_initobj (OrvaCompile *cfg, OrvaInst *dest, const guint8 *ip, OrvaClass *klass);
void emit_write_barrier (OrvaCompile *cfg, OrvaInst *ptr, OrvaInst *value);
void create_write_barrier_bitmap (OrvaCompile *cfg, OrvaClass *klass, unsigned *bitmap, int offset);

/* Arguments, locals, constants and indirect access. orva_handle_long_local translates the
 * long forms 0xFE 0x09 .. 0xFE 0x0E (ip at the 0xFE byte). */
OrvaTranslateStatus orva_handle_long_local (OrvaTranslator *t);

/* Method entry code, second half (after the IL walk); a store into a thread-local slot. */
void orva_method_entry_second_half (OrvaTranslator *t);
void emit_tls_set (OrvaCompile *cfg, int sreg1, int tls_key);

/* Call checks. check_call_signature: 0 when the arguments fit, 1 otherwise. */
int check_call_signature (OrvaCompile *cfg, OrvaMethodSignature *sig, OrvaInst **args);
void check_method_sharing (OrvaCompile *cfg, OrvaMethod *cmethod, gboolean *out_pass_vtable, gboolean *out_pass_mrgctx);
gboolean check_linkdemand (OrvaCompile *cfg, OrvaMethod *caller, OrvaMethod *callee);
/* Calls, inlining and object creation. */
/* The one emitter of managed allocations; NULL after recording a type-load failure. */
OrvaInst *handle_alloc (OrvaCompile *cfg, OrvaClass *klass, gboolean for_box, int context_used);
gboolean orva_method_check_inlining (OrvaCompile *cfg, OrvaMethod *method);
/* Inlines cmethod at a call whose arguments are args; 0 when nothing was inlined, else the
 * callee's cost plus 1 with a non-void result in args [0]. */
int inline_method (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args,
        const guint8 *call_ip, guint call_offset, OrvaegList *dont_inline, gboolean forced);

ORVAEG_END_DECLS

#endif
