/*
 * jit-startup.h: start and stop of the JIT, its global options (optimisation mask, debug
 * words, verbosity), the embedding API and the per-thread JIT state.
 */
#ifndef ORVA_MINI_JIT_STARTUP_H
#define ORVA_MINI_JIT_STARTUP_H

#include <orvaeg/orvaeg.h>
#include <pthread.h>
#include "mini/ir/jit-core.h"
#include "metadata/types/debug-helpers.h"
#include "mini/x86/x86-registers.h"
#include "utils/code-manager.h"
#include "utils/concurrent-hash.h"

typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaAssembly OrvaAssembly;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaObject OrvaObject;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaSeqPointInfo OrvaSeqPointInfo;

/* The JIT's statistics, kept current by the compile driver. */
typedef struct {
	gint32 methods_compiled;
	gint32 methods_aot;
	gint32 methods_lookups;
	gint32 allocate_var;
	gint32 cil_code_size;
	gint32 native_code_size;
	gint32 code_reallocs;
	gint32 max_code_size_ratio;
	gint32 biggest_method_size;
	gint32 allocated_code_size;
	gint32 inlineable_methods;
	gint32 inlined_methods;
	gint32 basic_blocks;
	gint32 max_basic_blocks;
	gint32 locals_stack_size;
	gint32 regvars;
	gint32 cas_declsec_check;
	gint32 cas_linkdemand_icall;
	gint32 cas_linkdemand_pinvoke;
	gint32 cas_linkdemand_aptc;
	gint32 cas_linkdemand;
	gint32 cas_demand_generation;
	gint32 generic_virtual_invocations;
	gint32 alias_found;
	gint32 alias_removed;
	gint32 loads_eliminated;
	gint32 stores_eliminated;
	gint32 methods_with_llvm;
	gint32 methods_without_llvm;
	char *max_ratio_method;
	char *biggest_method;
	double jit_time;
	gboolean enabled;
} OrvaJitStats;

/* Per-thread JIT state. The fields generated code reads by offset come first. */
typedef struct _OrvaJitTlsData {
	gpointer end_of_stack;
	guint32 stack_size;
	OrvaLMF *lmf;
	OrvaLMF *first_lmf;
	gpointer restore_stack_prot;
	gboolean handling_stack_ovf;
	gpointer signal_stack;
	guint32 signal_stack_size;
	gpointer stack_ovf_guard_base;
	guint32 stack_ovf_guard_size;
	guint stack_ovf_valloced : 1;
	void (*abort_func) (OrvaObject *exc);
	OrvaClass *class_cast_from;
	OrvaClass *class_cast_to;
	OrvaContext ex_ctx;
	gpointer resume_ji;
	int resume_clause_index;
	OrvaContext resume_ctx;
	OrvaContext resume_new_ctx;
	OrvaObject *resume_ex_obj;
	OrvaLMF *resume_lmf;
	int resume_first_filter_idx;
	int resume_filter_idx;
	gpointer handler_block_return_address;
	gpointer handler_block;
	OrvaContext handler_block_context;
	OrvaContext orig_ex_ctx;
	gboolean orig_ex_ctx_set;
} OrvaJitTlsData;

/* The JIT's tables of one domain, reached through the domain's runtime_info. */
typedef struct {
	OrvaegHashTable *jump_target_got_slot_hash;
	OrvaegHashTable *jump_target_hash;
	OrvaegHashTable *class_init_trampoline_hash;
	OrvaegHashTable *jump_trampoline_hash;
	OrvaegHashTable *jit_trampoline_hash;
	OrvaegHashTable *delegate_trampoline_hash;
	OrvaegHashTable *static_rgctx_trampoline_hash;
	OrvaegHashTable *dynamic_code_hash;
	OrvaegHashTable *method_code_hash;         /* method -> cell of METHOD_CODE_SLOT patches */
	OrvaConcurrentHashTable *runtime_invoke_hash;
	OrvaegHashTable *seq_points;               /* method -> OrvaSeqPointInfo */
	/* The holders of the objects compiled code embeds, one per method (a collector root), and
	 * method -> its entry in that list. */
	struct _OrvaMList *code_objects;
	OrvaegHashTable *code_object_item;
	gpointer agent_info;
	OrvaegHashTable *gsharedvt_arg_trampolines;
} OrvaJitDomainInfo;

/* A dynamic method's compiled code, in the domain's dynamic_code_hash: its record in the
 * compiled-code table and the private code manager its code lives in. */
typedef struct {
	struct _OrvaJitInfo *ji;
	OrvaCodeManager *code_mp;
} OrvaJitDynamicMethodInfo;

/* Bits of the default mask whose passes are not built yet: they stay off until their pass
 * lands (--list-opt and --help name them). */
#define ORVA_OPTS_NOT_BUILT ((1u << 16) /* aot */)

/* SSA form and bounds-check removal (bits 21 and 18) are on: counted loops over an array
 * carry no check. */
#define ORVA_OPT_DEFAULT_MASK 0x163529ffu
#define ORVA_OPT_ALL_MASK 0xf6fdfdffu
#define ORVA_OPT_NAMED_BITS 29

ORVAEG_BEGIN_DECLS

extern pthread_mutex_t jit_mutex;
extern OrvaCodeManager *global_codeman;
extern guint32 default_opt;
extern gboolean default_opt_set;
extern int mini_verbose;
extern int orva_aot_only;
extern int orva_compile_aot;
extern int orva_use_imt;
extern int orva_do_signal_chaining;
extern int orva_do_crash_chaining;
extern gpointer orva_jit_trace_calls;
extern int orva_dont_free_domains;
extern gboolean orva_using_xdebug;
extern const char *orva_build_date;
extern OrvaJitStats orva_jit_stats;
extern OrvaMethodDesc *orva_inject_async_exc_method;
extern int orva_inject_async_exc_pos;

/* Optimisations. */
guint32 parse_optimizations (const char *text);
const char *orva_opt_get_name (int bit);
const char *orva_opt_get_desc (int bit);

/* Debug words. */
OrvaDebugOptions *mini_get_debug_options (void);
gboolean mini_parse_debug_option (const char *option);
void mini_parse_debug_options (void);

/* Embedding API. */
OrvaDomain *mini_init (const char *filename, const char *runtime_version);
void mini_cleanup (OrvaDomain *domain);
OrvaDomain *orva_jit_init (const char *file);
OrvaDomain *orva_jit_init_version (const char *domain_name, const char *runtime_version);
int orva_jit_exec (OrvaDomain *domain, OrvaAssembly *assembly, int argc, char *argv[]);
void orva_precompile_assemblies (void);
void orva_jit_cleanup (OrvaDomain *domain);
void orva_jit_parse_options (int argc, char *argv[]);
void orva_jit_set_aot_only (gboolean value);
gboolean orva_jit_set_trace_options (const char *options);
void orva_set_signal_chaining (gboolean chain_signals);
void orva_set_crash_chaining (gboolean chain_crashes);
void orva_set_defaults (int verbose_level, guint32 opts);
void orva_set_optimizations (guint32 opts);
void orva_disable_optimizations (guint32 opts);
void orva_set_verbose_level (guint32 level);
guint32 orva_parse_default_optimizations (const char *text);
char *orva_get_runtime_build_info (void);
gboolean mini_tls_key_supported (int key);
gpointer mini_get_vtable_trampoline (int slot_index);
gpointer mini_get_imt_trampoline (int imt_slot);
extern gpointer *vtable_trampolines;
extern int vtable_trampolines_size;
void orva_jit_print_stats (void);

/* Per-thread JIT state. */
OrvaJitTlsData *setup_jit_tls_data (gpointer stack_start, void (*abort_func) (OrvaObject *));
OrvaJitTlsData *orva_get_jit_tls (void);
OrvaLMF *orva_get_lmf (void);
OrvaLMF **orva_get_lmf_addr (void);
void orva_set_lmf (OrvaLMF *lmf);
gint32 mini_get_tls_offset (int key);
/* Always 0: the per-thread record has no pthread key (generated code reads it at gs:[offset]). */
pthread_key_t orva_get_jit_tls_key (void);
void mini_jit_tls_record_offsets (void);
void mini_free_jit_tls_data (OrvaJitTlsData *jit_tls);
/* Frees a sequence-point map. */
void mini_free_seq_point_info (OrvaSeqPointInfo *info);
/* Forgets the waiting jump sites inside [start, end) (caller holds the domain lock). */
void mini_jit_domain_drop_jump_sites (OrvaDomain *domain, const guint8 *start, const guint8 *end);
OrvaDomain *orva_jit_thread_attach (OrvaDomain *domain);
void mini_create_jit_domain_info (OrvaDomain *domain);
void mini_free_jit_domain_info (OrvaDomain *domain);
OrvaObject *orva_jit_runtime_invoke (OrvaMethod *method, void *obj, void **params, OrvaObject **exc);
void orva_jit_free_method (OrvaDomain *domain, OrvaMethod *method);
void mini_thread_cleanup (struct _OrvaInternalThread *thread);

/* IR that reads the runtime's thread-local slots inline; NULL when it cannot. */
gboolean mini_tls_get_supported (OrvaCompile *cfg, int key);
OrvaInst *orva_create_tls_get (OrvaCompile *cfg, int key);
OrvaInst *orva_get_domain_intrinsic (OrvaCompile *cfg);
OrvaInst *orva_get_lmf_intrinsic (OrvaCompile *cfg);
OrvaInst *orva_get_lmf_addr_intrinsic (OrvaCompile *cfg);
void orva_jit_set_domain (OrvaDomain *domain);
void orva_thread_abort (OrvaObject *exc);
void orva_thread_abort_dummy (OrvaObject *exc);
void orva_thread_start_cb (intptr_t tid, gpointer stack_start, gpointer func);
void orva_thread_attach_cb (intptr_t tid, gpointer stack_start);

/* The driver. */
int orva_main (int argc, char *argv[]);
char *opt_descr (guint32 flags);

ORVAEG_END_DECLS

#endif
