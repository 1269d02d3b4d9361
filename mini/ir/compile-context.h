/*
 * compile-context.h: the compile context, one per compilation of a method. The front end,
 * the passes and the back end share it; every other record of the compilation comes from its
 * memory pool.
 */
#ifndef ORVA_MINI_COMPILE_CONTEXT_H
#define ORVA_MINI_COMPILE_CONTEXT_H

#include "metadata/loader/loader-error.h"
#include "mini/ir/ir.h"
#include "orvaeg/orvaeg-array.h"
#include "orvaeg/orvaeg-hashtable.h"

typedef struct _OrvaMethodHeader OrvaMethodHeader;
typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaJumpInfo OrvaJumpInfo;
typedef struct _OrvaRegState OrvaRegState;
typedef struct _OrvaVregUse OrvaVregUse;
typedef struct _OrvaGenericSharingContext OrvaGenericSharingContext;

/* Analyses currently valid (comp_done). */
enum {
	ORVA_COMP_DOM = 0x01,
	ORVA_COMP_IDOM = 0x02,
	ORVA_COMP_DFRONTIER = 0x04,
	ORVA_COMP_LIVENESS = 0x10,
	ORVA_COMP_SSA = 0x20,
	ORVA_COMP_SSA_DEF_USE = 0x40,
	ORVA_COMP_REACHABILITY = 0x80,
	ORVA_COMP_LOOPS = 0x100
};

/* Optimisation bits of opt, by option name. */
enum {
	ORVA_OPT_PEEPHOLE = 1 << 0,
	ORVA_OPT_BRANCH = 1 << 1,
	ORVA_OPT_INLINE = 1 << 2,
	ORVA_OPT_CFOLD = 1 << 3,
	ORVA_OPT_CONSPROP = 1 << 4,
	ORVA_OPT_COPYPROP = 1 << 5,
	ORVA_OPT_DEADCE = 1 << 6,
	ORVA_OPT_LINEARS = 1 << 7,
	ORVA_OPT_CMOV = 1 << 8,
	ORVA_OPT_SHARED = 1 << 9,
	ORVA_OPT_SCHED = 1 << 10,
	ORVA_OPT_INTRINS = 1 << 11,
	ORVA_OPT_TAILC = 1 << 12,
	ORVA_OPT_LOOP = 1 << 13,
	ORVA_OPT_FCMOV = 1 << 14,
	ORVA_OPT_LEAF = 1 << 15,
	ORVA_OPT_AOT = 1 << 16,
	ORVA_OPT_PRECOMP = 1 << 17,
	ORVA_OPT_ABCREM = 1 << 18,
	ORVA_OPT_SSAPRE = 1 << 19,
	ORVA_OPT_EXCEPTION = 1 << 20,
	ORVA_OPT_SSA = 1 << 21,
	ORVA_OPT_SSE2 = 1 << 23,
	ORVA_OPT_GSHAREDVT = 1 << 24,
	ORVA_OPT_GSHARED = 1 << 25,
	ORVA_OPT_SIMD = 1 << 26,
	ORVA_OPT_UNSAFE = 1 << 27,
	ORVA_OPT_ALIAS_ANALYSIS = 1 << 28
};

/* Failure kinds of exception_type are the loader's OrvaExceptionKind. */

/* Bits of flags. */
enum {
	ORVA_CFG_HAS_ALLOCA = 1 << 0,
	ORVA_CFG_HAS_CALLS = 1 << 1,
	ORVA_CFG_HAS_LDELEMA = 1 << 2,
	ORVA_CFG_HAS_VARARGS = 1 << 3,
	ORVA_CFG_HAS_TAIL = 1 << 4,
	ORVA_CFG_HAS_FPOUT = 1 << 5,
	ORVA_CFG_HAS_SPILLUP = 1 << 6,
	ORVA_CFG_HAS_CHECK_THIS = 1 << 7,
	ORVA_CFG_HAS_ARRAY_ACCESS = 1 << 8
};

/* Back-end fields of the compile context. */
typedef struct {
	gint32 no_pushes; /* arguments stored into a reserved area instead of pushed */
	gint32 param_area_size;
	gint32 sig_cookie; /* frame offset of the varargs signature cookie */
} OrvaCompileArch;

struct _OrvaCompile {
	OrvaMethod *method;
	OrvaMethodHeader *header;
	OrvaMemPool *mempool;
	OrvaDomain *domain;

	/* Blocks: the layout chain from bb_entry through next_bb, and the reachable blocks by
	 * depth-first number. num_bblocks is also the counter for new block numbers. */
	OrvaBasicBlock *bb_entry;
	OrvaBasicBlock *bb_exit;
	OrvaBasicBlock **bblocks;
	gint32 num_bblocks;
	OrvaBasicBlock *cbb;
	OrvaBasicBlock **cil_offset_to_bb;
	const guint8 *ip;

	/* Variables. */
	OrvaInst **varinfo;
	OrvaMethodVar *vars;
	gint32 num_varinfo;
	gint32 varinfo_count; /* allocated entries of varinfo and vars */
	gint32 locals_start;
	OrvaInst *ret;
	OrvaInst **args;
	OrvaInst **vreg_to_inst;
	gint32 vreg_to_inst_len;
	gint32 next_vreg;
	gboolean *ref_vregs;
	gint32 ref_vregs_len;
	gboolean *mp_vregs;
	gint32 mp_vregs_len;
	OrvaInst *domainvar;
	OrvaInst *got_var;
	OrvaInst *rgctx_var;
	OrvaInst *lmf_var;
	OrvaInst *lmf_addr_var;
	OrvaInst *fconv_to_r8_x_var; /* spill area of float-to-SSE conversions */
	OrvaInst *iconv_raw_var; /* spill area moving a 32-bit value into an xmm register */
	OrvaInst *simd_ctor_var; /* vector built element by element by a constructor */

	guint32 opt;
	guint32 comp_done;
	gint32 verbose_level;
	gpointer generic_sharing_context;

	/* Register allocation and frame. */
	gint32 frame_reg;
	gint32 frame_size;
	OrvaRegState *rs;
	gint32 *spill_slot_offsets [ORVA_NUM_REGBANKS];
	gint32 spill_slot_offsets_len [ORVA_NUM_REGBANKS];
	gint32 spill_counter;
	OrvaVregUse *reginfo;
	gint32 reginfo_count;
	guint32 used_int_regs; /* callee-saved integer registers used (bits of EBX, ESI, EDI) */
	gint32 stat_allocate_var;
	gint32 stat_cil_code_size;
	gint32 stat_n_regvars;
	gint32 stat_code_reallocation;

	/* Code. */
	guint8 *native_code;
	guint32 code_size;
	guint32 code_len;
	gint32 epilog_begin;
	OrvaJumpInfo *patch_info;
	OrvaegHashTable *abs_patches;
	OrvaegPtrArray *seq_point_insts; /* sequence points in emission order (heap array) */
	guint32 prof_options;
	gpointer coverage_info;
	gpointer debug_info;
	OrvaegSList *unwind_ops;
	OrvaCompileArch arch;

	/* Failure (kind, owned message). */
	gint32 exception_type;
	char *exception_message;

	guint32 compile_aot : 1;
	guint32 disable_aot : 1;
	guint32 disable_ssa : 1;
	guint32 gc_maps : 1;
	guint32 has_array_access : 1;
	guint32 has_address_taken_vars : 1;
	guint32 takes_local_address : 1;
	guint32 extended_blocks : 1;
	guint32 allow_extended_blocks : 1;
	guint32 no_out_of_line_blocks : 1;
	guint32 skip_initlocals_opt : 1;
	guint32 keep_ref_initlocals : 1;
	guint32 keep_dead_args : 1;
	guint32 emit_null_checks : 1;
	guint32 uses_simd_intrinsics : 1;
	guint32 has_atomic_add_i4 : 1;
	guint32 has_atomic_exchange_i4 : 1;
	guint32 disable_vreg_to_lvreg : 1;
	guint32 disable_reuse_registers : 1;
	guint32 compute_precise_live_ranges : 1;
	guint32 ret_var_is_local : 1;
	guint32 create_lmf_var : 1;
	guint32 lmf_ir : 1;
	guint32 lmf_ir_orva_lmf : 1;
	guint32 arch_eh_jit_info : 1;

	/* Front end: identity and the method being translated. */
	OrvaMethod *current_method; /* the method (root or inlinee) whose IL is walked */
	OrvaMethod *inlined_method; /* the inlinee being translated, NULL at the root */
	gpointer generic_context; /* OrvaGenericContext of the method being translated */
	OrvaBasicBlock *bb_init;
	const guint8 *cil_start;
	gint32 cil_offset_to_bb_len;
	guint32 real_offset;
	guint32 flags; /* ORVA_CFG_* */
	OrvaType **arg_types;
	OrvaInst **locals;
	OrvaInst *vret_addr;
	OrvaegHashTable *exvars; /* handler IL offset -> exception variable */
	OrvaegHashTable *spvars; /* region -> stack-pointer save variable */
	OrvaegSList *headers_to_free;
	/* Interface variables: index per (stack slot, stack type), STACK_MAX entries per slot;
	 * 0 means none yet. */
	guint16 *intvars;
	gint32 stat_inlineable_methods;
	gint32 stat_inlined_methods;
	gpointer gsharedvt_info;
	OrvaInst *gsharedvt_info_var;
	OrvaInst *gsharedvt_locals_var;
	OrvaInst *gsharedvt_locals_var_ins;
	OrvaInst *orig_domain_var;
	OrvaInst *dyn_call_var;
	OrvaInst *orig_sp_var;
	OrvaInst *simd_ins;

	guint32 unverifiable : 1;
	guint32 ret_var_set : 1;
	guint32 got_var_allocated : 1;
	guint32 gsharedvt : 1;
	guint32 skip_visibility : 1;
	guint32 run_cctors : 1;
	guint32 explicit_null_checks : 1;
	guint32 check_pinvoke_callconv : 1;
	guint32 gen_seq_points : 1;
	guint32 keep_il_nops : 1;
	guint32 gen_write_barriers : 1;
	guint32 enable_extended_bblocks : 1;
	guint32 init_ref_vars : 1;
	guint32 has_indirection : 1;

	/* Compile driver: identity, failure details, code and the records handed to the domain. */
	OrvaMethod *registered_method; /* the method the code is registered under */
	OrvaMethod *requested_method; /* the method as asked for */
	gint32 prolog_length;
	gpointer dynamic_code_manager; /* OrvaCodeManager of a dynamic method, else NULL */
	OrvaegHashTable *token_info_hash;
	gpointer failure_data; /* security data of a link demand */
	gpointer failure_object; /* a class, or the exception of kind 13 (a registered root) */
	guint8 *encoded_unwind_ops;
	guint32 encoded_unwind_ops_len;
	gpointer seq_point_info; /* OrvaSeqPointInfo */
	OrvaegSList *try_holes; /* OrvaTryHole records of the back end */
	OrvaegSList *this_locations; /* OrvaDwarfLocListEntry records */
	OrvaegSList *context_locations;
	gpointer jit_info; /* the OrvaJitInfo made by create_jit_info */
	gpointer keep_alive; /* holder of the objects the code embeds (see compile-driver.h) */
	gint32 stat_locals_stack_size;
	gint32 stat_basic_blocks;
	gint32 stat_cas_demand_generation;

	guint32 no_stack_slot_sharing : 1;
	/* pointer-sized integers and references never share a stack slot (moving collectors) */
	guint32 disable_ref_noref_stack_slot_share : 1;
	guint32 extend_live_ranges : 1;
	guint32 keep_block_order : 1;
	guint32 keep_local_inits : 1;
	guint32 full_aot : 1;
	guint32 soft_breakpoints : 1;
	guint32 epilog_unwind_info : 1;
	/* spilling global variables asked for the local optimisations to run again */
	guint32 spill_wants_local_opts : 1;
	/* the code is for the domain's table of compiled methods (compile_and_register) */
	guint32 registering : 1;
	/* another thread registered the method before this compile took code memory */
	guint32 lost_race : 1;

	/* Frame layout: the range of the locals area, relative to the frame register. */
	gint32 locals_min_stack_offset;
	gint32 locals_max_stack_offset;

	/* Front end: a call passes a generic-context or vtable argument in EDX. */
	guint32 uses_rgctx_reg : 1;

	/* Front end: how many inlines the translation is nested in. */
	guint32 inline_depth;
	/* failure_object is registered as a collector root */
	guint32 failure_object_rooted : 1;
	/* Front end: an interlocked compare-exchange became OP_ATOMIC_CAS_I4. */
	guint32 has_atomic_cas_i4 : 1;
	/* Liveness: a block too long for its position window (or too many blocks) made
	 * positions of different blocks overlap; no variable may get a register then. */
	guint32 live_positions_overlap : 1;
	/* Precise stack GC maps: the builder's work record, and the encoded map. */
	gpointer gc_info;
	guint8 *gc_map;
	guint32 gc_map_size;

	/* Ahead-of-time compiler: the method's index in the image, whether its code reads GOT slots
	 * other than the image's own, its code symbol and the blob offsets of its records. */
	guint32 method_index;
	guint32 has_got_slots : 1;
	char *asm_symbol;
	guint32 method_info_offset;
	guint32 ex_info_offset;
};

#define ORVA_VARINFO(cfg, varnum) (&(cfg)->vars [(varnum)])

#endif
