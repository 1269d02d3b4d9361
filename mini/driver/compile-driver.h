/*
 * compile-driver.h: compilation of one method into registered machine code (the compile hook,
 * the pass pipeline, the copy into executable memory and the compiled-code record), the
 * verification verdicts, and the wrappers and code memory of JIT helpers.
 */
#ifndef ORVA_MINI_COMPILE_DRIVER_H
#define ORVA_MINI_COMPILE_DRIVER_H

#include "metadata/runtime/object-internals.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/jump-info.h"

typedef struct _OrvaJitInfo OrvaJitInfo;
typedef struct _OrvaClassField OrvaClassField;

/* Flags of mini_method_compile. */
enum {
	JIT_FLAG_RUN_CCTORS = 1 << 0,
	JIT_FLAG_AOT = 1 << 1,
	JIT_FLAG_FULL_AOT = 1 << 2,
	/* the compile ends in the domain's table of compiled methods */
	JIT_FLAG_REGISTER = 1 << 3
};

/* The sequence-point map of a method. */
typedef struct {
	gint32 il_offset;
	gint32 native_offset;
	gint32 flags; /* bit 0: the evaluation stack is not empty here */
	gint32 *next; /* successor indexes */
	gint32 next_len;
} SeqPoint;

typedef struct _OrvaSeqPointInfo OrvaSeqPointInfo;
struct _OrvaSeqPointInfo {
	gint32 len;
	SeqPoint seq_points [];
};

ORVAEG_BEGIN_DECLS

/* The compile hook: the code of the method, raising the failure exception. */
gpointer orva_jit_compile_method (OrvaMethod *method);
/* The code of the method, or NULL with *ex set (raised when ex is NULL). */
gpointer orva_jit_compile_method_with_opt (OrvaMethod *method, guint32 opt, OrvaObject **ex);
/* Compiles one method; the returned context carries exception_type on failure. parts: 0 all,
 * 1..3 stop after block ordering, SSA construction and the SSA optimisations. */
OrvaCompile *mini_method_compile (OrvaMethod *method, guint32 opt, OrvaDomain *domain, int flags, int parts);
void orva_codegen (OrvaCompile *cfg);
OrvaJitInfo *create_jit_info (OrvaCompile *cfg, OrvaMethod *method_to_compile);
void orva_destroy_compile (OrvaCompile *cfg);
gpointer orva_jit_find_compiled_method_with_jit_info (OrvaDomain *domain, OrvaMethod *method, OrvaJitInfo **ji);
gpointer orva_jit_find_compiled_method (OrvaDomain *domain, OrvaMethod *method);
OrvaJitInfo *lookup_method_inner (OrvaDomain *domain, OrvaMethod *method, OrvaMethod *shared);
guint32 orva_get_optimizations_for_method (OrvaMethod *method, guint32 default_opt);
/* The exception a failed compilation becomes (NULL for a failure that builds none). */
OrvaObject *mini_compile_failure_exception (OrvaCompile *cfg);
/* Builds the sequence-point map from the context's sequence-point instructions. */
void mini_build_seq_point_map (OrvaCompile *cfg);
/* Verification verdicts, inert until the IL verifier is built: no domain skips verification
 * and no method is broken. */
gboolean mini_assembly_can_skip_verification (OrvaDomain *domain, OrvaMethod *method);
gboolean orva_compile_is_broken (OrvaCompile *cfg, OrvaMethod *method, gboolean fail_compile);

/* Keeps an object whose address the method's code embeds alive as long as the code lives. */
void orva_cfg_keep_object_alive (OrvaCompile *cfg, OrvaObject *obj);
/* Releases the holder of a dynamic method's code (its method is freed). */
void mini_release_code_objects (OrvaDomain *domain, OrvaMethod *method);

/* The per-domain cell of METHOD_CODE_SLOT patches (caller holds the domain lock). */
gpointer orva_jit_domain_method_code_slot (OrvaDomain *domain, OrvaMethod *method);
/* Records a method-jump site waiting for the method (caller holds the domain lock). */
void orva_jit_domain_add_jump_site (OrvaDomain *domain, OrvaMethod *method, gpointer site);

/* Executable memory for trampolines and stubs. */
gpointer orva_global_codeman_reserve (int size);
void orva_global_codeman_commit (void *data, int size, int newsize);
gboolean orva_method_same_domain (OrvaJitInfo *caller, OrvaJitInfo *callee);
/* The callable address of a JIT helper through its managed wrapper, made on first use. */
gconstpointer orva_icall_get_wrapper (OrvaJitICallInfo *callinfo);
gconstpointer orva_icall_get_wrapper_full (OrvaJitICallInfo *callinfo, gboolean do_compile);

ORVAEG_END_DECLS

#endif
