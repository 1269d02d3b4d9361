/*
 * jit-startup.h: start and stop of the JIT, the embedding API and the per-thread JIT state.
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
/* The options start-up reads and the statistics it reports. */
#include "mini/driver/jit-options.h"
#include "mini/driver/jit-stats.h"

typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaAssembly OrvaAssembly;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaObject OrvaObject;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaSeqPointInfo OrvaSeqPointInfo;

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
	OrvaegHashTable *method_code_hash; /* method -> cell of METHOD_CODE_SLOT patches */
	OrvaConcurrentHashTable *runtime_invoke_hash;
	OrvaegHashTable *seq_points; /* method -> OrvaSeqPointInfo */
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

ORVAEG_BEGIN_DECLS

extern pthread_mutex_t jit_mutex;
extern OrvaCodeManager *global_codeman;
extern int orva_compile_aot;
extern int orva_use_imt;
extern gboolean orva_using_xdebug;
extern const char *orva_build_date;

/* Embedding API. */
OrvaDomain *mini_init (const char *filename, const char *runtime_version);
void mini_cleanup (OrvaDomain *domain);
OrvaDomain *orva_jit_init (const char *file);
OrvaDomain *orva_jit_init_version (const char *domain_name, const char *runtime_version);
int orva_jit_exec (OrvaDomain *domain, OrvaAssembly *assembly, int argc, char *argv []);
void orva_precompile_assemblies (void);
void orva_jit_cleanup (OrvaDomain *domain);
char *orva_get_runtime_build_info (void);
gboolean mini_tls_key_supported (int key);
gpointer mini_get_vtable_trampoline (int slot_index);
gpointer mini_get_imt_trampoline (int imt_slot);
extern gpointer *vtable_trampolines;
extern int vtable_trampolines_size;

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
int orva_main (int argc, char *argv []);
char *opt_descr (guint32 flags);

ORVAEG_END_DECLS

#endif
