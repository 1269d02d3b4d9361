/*
 * jit-info.h: the record describing one piece of compiled code and the per-domain table that
 * maps a code address back to it. Lookups take no lock and allocate nothing (signal handlers
 * call them); writers hold the domain lock and publish after full barriers.
 */
#ifndef ORVA_METADATA_JIT_INFO_H
#define ORVA_METADATA_JIT_INFO_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaJitInfo OrvaJitInfo;

typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaGenericSharingContext OrvaGenericSharingContext;
typedef struct _OrvaInternalHashTable OrvaInternalHashTable;
typedef struct _OrvaJitInfoTable OrvaJitInfoTable;

/* One exception clause in native terms. */
typedef struct {
	guint32 flags; /* 0 typed catch, 1 filter, 2 finally, 4 fault */
	gint32 exvar_offset; /* exception variable, from the frame's ebp */
	gpointer try_start;
	gpointer try_end;
	gpointer handler_start;
	union {
		OrvaClass *catch_class;
		gpointer filter;
		gpointer handler_end;
	} data;
} OrvaJitExceptionInfo;

/* The generic-sharing section; only the context is this table's business. */
typedef struct {
	OrvaGenericSharingContext *generic_sharing_context;
	gint32 nlocs;
	gpointer locations;
	gboolean has_this;
	guint8 this_reg;
	gint32 this_offset;
} OrvaGenericJitInfo;

typedef struct {
	guint32 offset;
	guint16 clause;
	guint16 length;
} OrvaTryBlockHole;

typedef struct {
	guint16 num_holes;
	OrvaTryBlockHole holes [];
} OrvaTryBlockHoleTableJitInfo;

typedef struct {
	guint32 stack_size;
} OrvaArchEHJitInfo;

struct _OrvaJitInfo {
	union {
		OrvaMethod *method;
		OrvaImage *image;
		gpointer aot_info;
	} d;
	struct _OrvaJitInfo *next_jit_code_hash;
	gpointer code_start;
	guint32 used_regs;
	int code_size;
	guint32 num_clauses : 15;
	guint32 domain_neutral : 1;
	guint32 cas_inited : 1;
	guint32 has_generic_jit_info : 1;
	guint32 has_try_block_holes : 1;
	guint32 has_arch_eh_info : 1;
	guint32 from_aot : 1;
	guint32 from_llvm : 1;
	guint32 reserved : 2;
	guint32 async : 1;
	/* The debugger's step filters: each attribute looked up once per compiled method. */
	guint32 dbg_hidden_inited : 1;
	guint32 dbg_hidden : 1;
	guint32 dbg_step_through_inited : 1;
	guint32 dbg_step_through : 1;
	guint32 dbg_non_user_code_inited : 1;
	guint32 dbg_non_user_code : 1;
	gpointer gc_info;
	OrvaJitExceptionInfo clauses [];
};

/* The size of a record with no clauses and no tail sections (a tombstone's size). */
#define ORVA_SIZEOF_JIT_INFO (offsetof (struct _OrvaJitInfo, clauses))

#define ORVA_JIT_INFO_TABLE_CHUNK_SIZE 64

typedef struct {
	gint32 refcount;
	gint32 num_elements;
	gint8 *volatile last_code_end;
	OrvaJitInfo *volatile data [ORVA_JIT_INFO_TABLE_CHUNK_SIZE];
} OrvaJitInfoTableChunk;

struct _OrvaJitInfoTable {
	OrvaDomain *domain;
	int num_chunks;
	OrvaJitInfoTableChunk *chunks [];
};

typedef OrvaJitInfo *(*OrvaJitInfoFindInAot) (OrvaDomain *domain, OrvaImage *image, gpointer addr);

/* Lookup, insertion and removal counts of every table. */
typedef struct {
	gint32 jit_info_table_lookup_count;
	gint32 jit_info_table_insert_count;
	gint32 jit_info_table_remove_count;
} OrvaJitInfoStats;

extern OrvaJitInfoStats orva_jit_info_stats;
/* Changes whenever a record may stop covering its code: at each removal and whenever a table is
 * freed (a whole domain's table with it). A cache of lookups stays valid while it is unchanged. */
extern volatile gint32 orva_jit_info_generation;

OrvaJitInfoTable *orva_jit_info_table_new (OrvaDomain *domain);
void jit_info_table_free (OrvaJitInfoTable *table);
OrvaJitInfo *orva_jit_info_table_find_internal (OrvaDomain *domain, char *addr, gboolean try_aot);
void orva_jit_info_table_add (OrvaDomain *domain, OrvaJitInfo *ji);
void orva_jit_info_table_remove (OrvaDomain *domain, OrvaJitInfo *ji);
void orva_jit_info_add_aot_module (OrvaImage *image, gpointer start, gpointer end);
void orva_install_jit_info_find_in_aot (OrvaJitInfoFindInAot func);

gpointer orva_jit_info_get_code_start (OrvaJitInfo *ji);
int orva_jit_info_get_code_size (OrvaJitInfo *ji);
OrvaGenericJitInfo *orva_jit_info_get_generic_jit_info (OrvaJitInfo *ji);
OrvaGenericSharingContext *orva_jit_info_get_generic_sharing_context (OrvaJitInfo *ji);
void orva_jit_info_set_generic_sharing_context (OrvaJitInfo *ji, OrvaGenericSharingContext *gsctx);
OrvaTryBlockHoleTableJitInfo *orva_jit_info_get_try_block_hole_table_info (OrvaJitInfo *ji);
OrvaArchEHJitInfo *orva_jit_info_get_arch_eh_info (OrvaJitInfo *ji);
gpointer orva_jit_info_get_cas_info (OrvaJitInfo *ji);

void orva_jit_code_hash_init (OrvaInternalHashTable *jit_code_hash);

/* The compiled-code record whose code contains addr in the domain, or NULL. */
OrvaJitInfo *orva_jit_info_table_find (OrvaDomain *domain, char *addr);
OrvaMethod *orva_jit_info_get_method (OrvaJitInfo *ji);

ORVAEG_END_DECLS

#endif
