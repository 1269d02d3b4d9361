/*
 * jit-core.h: services of the JIT core that the IR passes and the back end call: patch
 * records, block editing, helper lookup and variable creation. Their implementations belong
 * to the JIT core.
 */
#ifndef ORVA_MINI_JIT_CORE_H
#define ORVA_MINI_JIT_CORE_H

#include "mini/ir/compile-context.h"
#include "metadata/runtime/icall.h"

/* Kinds of patch records; patch_info_str holds their names. */
typedef enum {
	ORVA_PATCH_INFO_BB = 0,
	ORVA_PATCH_INFO_ABS = 1,
	ORVA_PATCH_INFO_LABEL = 2,
	ORVA_PATCH_INFO_METHOD = 3,
	ORVA_PATCH_INFO_METHOD_JUMP = 4,
	ORVA_PATCH_INFO_METHOD_REL = 5,
	ORVA_PATCH_INFO_METHODCONST = 6,
	ORVA_PATCH_INFO_INTERNAL_METHOD = 7,
	ORVA_PATCH_INFO_SWITCH = 8,
	ORVA_PATCH_INFO_EXC = 9,
	ORVA_PATCH_INFO_EXC_NAME = 10,
	ORVA_PATCH_INFO_CLASS = 11,
	ORVA_PATCH_INFO_IMAGE = 12,
	ORVA_PATCH_INFO_FIELD = 13,
	ORVA_PATCH_INFO_VTABLE = 14,
	ORVA_PATCH_INFO_CLASS_INIT = 15,
	ORVA_PATCH_INFO_SFLDA = 16,
	ORVA_PATCH_INFO_LDSTR = 17,
	ORVA_PATCH_INFO_LDTOKEN = 18,
	ORVA_PATCH_INFO_TYPE_FROM_HANDLE = 19,
	ORVA_PATCH_INFO_R4 = 20,
	ORVA_PATCH_INFO_R8 = 21,
	ORVA_PATCH_INFO_IP = 22,
	ORVA_PATCH_INFO_IID = 23,
	ORVA_PATCH_INFO_ADJUSTED_IID = 24,
	ORVA_PATCH_INFO_BB_OVF = 25,
	ORVA_PATCH_INFO_EXC_OVF = 26,
	ORVA_PATCH_INFO_GOT_OFFSET = 27,
	ORVA_PATCH_INFO_DECLSEC = 28,
	ORVA_PATCH_INFO_RVA = 29,
	ORVA_PATCH_INFO_DELEGATE_TRAMPOLINE = 30,
	ORVA_PATCH_INFO_ICALL_ADDR = 31,
	ORVA_PATCH_INFO_JIT_ICALL_ADDR = 32,
	ORVA_PATCH_INFO_INTERRUPTION_REQUEST_FLAG = 33,
	ORVA_PATCH_INFO_METHOD_RGCTX = 34,
	ORVA_PATCH_INFO_RGCTX_FETCH = 35,
	ORVA_PATCH_INFO_GENERIC_CLASS_INIT = 36,
	ORVA_PATCH_INFO_MONITOR_ENTER = 37,
	ORVA_PATCH_INFO_MONITOR_EXIT = 38,
	ORVA_PATCH_INFO_MSCORLIB_GOT_ADDR = 39,
	ORVA_PATCH_INFO_SEQ_POINT_INFO = 40,
	ORVA_PATCH_INFO_LLVM_IMT_TRAMPOLINE = 41,
	ORVA_PATCH_INFO_GC_CARD_TABLE_ADDR = 42,
	ORVA_PATCH_INFO_CASTCLASS_CACHE = 43,
	ORVA_PATCH_INFO_SIGNATURE = 44,
	ORVA_PATCH_INFO_GSHAREDVT_CALL = 45,
	ORVA_PATCH_INFO_GSHAREDVT_METHOD = 46,
	ORVA_PATCH_INFO_JIT_TLS_ID = 47,
	ORVA_PATCH_INFO_TLS_OFFSET = 48,
	ORVA_PATCH_INFO_OBJC_SELECTOR_REF = 49,
	ORVA_PATCH_INFO_METHOD_CODE_SLOT = 50,
	ORVA_PATCH_INFO_NONE = 51,
	ORVA_PATCH_INFO_NUM = 52
} OrvaJumpInfoType;

typedef struct _OrvaJumpInfoRgctxEntry OrvaJumpInfoRgctxEntry;

/* A reference of generated code whose value is fixed after emission. */
struct _OrvaJumpInfo {
	OrvaJumpInfo *next;
	gint32 relocation;
	union {
		gint32 i;
		guint8 *p;
		OrvaInst *label;
	} ip;
	OrvaJumpInfoType type;
	union {
		gconstpointer target;
		gint32 offset;
		OrvaBasicBlock *bb;
		OrvaInst *inst;
		OrvaMethod *method;
		OrvaClass *klass;
		const char *name;
		OrvaJumpInfoRgctxEntry *rgctx_entry;
		struct _OrvaJumpInfoBBTable *table;
		struct _OrvaJumpInfoToken *token;
		struct _OrvaJumpInfoDelegateTrampoline *del_tramp;
		struct _OrvaJumpInfoGSharedVtCall *gsharedvt;
		struct _OrvaGSharedVtMethodInfo *gsharedvt_method;
		OrvaMethodSignature *sig;
		struct _OrvaClassField *field;
		struct _OrvaImage *image;
		int index;
		const guint8 *uindex;
	} data;
};

struct _OrvaJumpInfoRgctxEntry {
	OrvaMethod *method;
	gboolean in_mrgctx;
	OrvaJumpInfo *data;
	int info_type;
};

ORVAEG_BEGIN_DECLS

/* Name of each patch kind, indexed by OrvaJumpInfoType. */
extern const char *const patch_info_str [ORVA_PATCH_INFO_NUM];

/* Debug printer of a patch record (no newline). */
void orva_print_ji (const OrvaJumpInfo *ji);

/* Replaces the immediate operand of ins by a register loaded before it. */
void orva_decompose_op_imm (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *ins);
/* Links ins_to_insert before / after ins (at the head of the block when ins is NULL). */
void orva_bblock_insert_before_ins (OrvaBasicBlock *bb, OrvaInst *ins, OrvaInst *ins_to_insert);
void orva_bblock_insert_after_ins (OrvaBasicBlock *bb, OrvaInst *ins, OrvaInst *ins_to_insert);
/* Appends ins to the block, in front of its closing branch (and the compare feeding it). */
void orva_add_ins_to_end (OrvaBasicBlock *bb, OrvaInst *inst);
/* A new variable of the type with a fresh vreg. */
OrvaInst *orva_compile_create_var (OrvaCompile *cfg, OrvaType *type, int opcode);
/* A new variable of the type that owns the given vreg. */
OrvaInst *orva_compile_create_var_for_vreg (OrvaCompile *cfg, OrvaType *type, int opcode, int vreg);
/* Registers a vreg as holding an object reference / a managed pointer (precise GC maps). */
void orva_mark_vreg_as_ref (OrvaCompile *cfg, int vreg);
void orva_mark_vreg_as_mp (OrvaCompile *cfg, int vreg);

/* JIT debug options: the ORVA_DEBUG words and those the driver and the embedder set. */
typedef struct {
	gboolean handle_sigint;
	gboolean keep_delegates;
	gboolean reverse_pinvoke_exceptions;
	gboolean collect_pagefault_stats;
	gboolean break_on_unverified;
	gboolean casts;
	gboolean debugger_agent;
	gboolean no_gdb_backtrace;
	gboolean suspend_on_sigsegv;
	gboolean suspend_on_exception;
	gboolean suspend_on_unhandled;
	gboolean dyn_runtime_invoke;
	gboolean gdb;
	gboolean gen_seq_points;
	gboolean explicit_null_checks;
	gboolean init_stacks;
	gboolean soft_breakpoints;
	gboolean breakonex;
	gboolean eager_aot_jit_info;
	gboolean check_pinvoke_callconv;
} OrvaDebugOptions;

ORVAEG_END_DECLS

#endif
