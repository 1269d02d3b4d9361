/*
 * jump-info.h: patch records of generated code (the record itself is in jit-core.h).
 */
#ifndef ORVA_MINI_JUMP_INFO_H
#define ORVA_MINI_JUMP_INFO_H

#include "mini/ir/jit-core.h"

typedef struct _OrvaGenericContext OrvaGenericContext;
typedef struct _OrvaGenericInst OrvaGenericInst;

/* Target of a SWITCH patch: blocks before code generation, native offsets after. */
typedef struct _OrvaJumpInfoBBTable {
	OrvaBasicBlock **table;
	int table_size;
} OrvaJumpInfoBBTable;

/* Target of the token patches. */
typedef struct _OrvaJumpInfoToken {
	struct _OrvaImage *image;
	guint32 token;
	gboolean has_context;
	struct {
		OrvaGenericInst *class_inst;
		OrvaGenericInst *method_inst;
	} context;
} OrvaJumpInfoToken;

typedef struct _OrvaJumpInfoDelegateTrampoline {
	OrvaClass *klass;
	OrvaMethod *method;
} OrvaJumpInfoDelegateTrampoline;

typedef struct _OrvaJumpInfoGSharedVtCall {
	OrvaMethodSignature *sig;
	OrvaMethod *method;
} OrvaJumpInfoGSharedVtCall;

typedef struct _OrvaRuntimeGenericContextInfoTemplate {
	int info_type;
	gpointer data;
	struct _OrvaRuntimeGenericContextInfoTemplate *next;
} OrvaRuntimeGenericContextInfoTemplate;

typedef struct _OrvaGSharedVtMethodInfo {
	OrvaMethod *method;
	OrvaRuntimeGenericContextInfoTemplate *entries;
	int num_entries;
	int count_entries;
} OrvaGSharedVtMethodInfo;

ORVAEG_BEGIN_DECLS

/* A new record for the code at offset ip from the start of the method's code, taken from the
 * compile pool and put at the head of the compile context's patch list. */
OrvaJumpInfo *orva_add_patch_info (OrvaCompile *cfg, int ip, OrvaJumpInfoType type, gconstpointer target);

OrvaJumpInfo *orva_add_patch_info_rel (OrvaCompile *cfg, int ip, OrvaJumpInfoType type, gconstpointer target,
        int relocation);
/* A new heap record at the head of a caller-owned list; returns the new head. */
OrvaJumpInfo *orva_patch_info_list_prepend (OrvaJumpInfo *list, int ip, OrvaJumpInfoType type, gconstpointer target);
/* Unlinks every record of the context's list at offset ip. */
void orva_remove_patch_info (OrvaCompile *cfg, int ip);
OrvaJumpInfoToken *orva_jump_info_token_new (OrvaMemPool *mp, struct _OrvaImage *image, guint32 token);
OrvaJumpInfoToken *orva_jump_info_token_new2 (OrvaMemPool *mp, struct _OrvaImage *image, guint32 token,
        OrvaGenericContext *context);
/* A deep copy in the pool: tables, token descriptors, pairs and rgctx entries are copied. */
OrvaJumpInfo *orva_patch_info_dup_mp (OrvaMemPool *mp, OrvaJumpInfo *patch_info);
guint orva_patch_info_hash (gconstpointer data);
gboolean orva_patch_info_equal (gconstpointer ka, gconstpointer kb);
/* The value to write at the patch site; method is the method whose code is patched (may be
 * NULL), code the start of its code. */
gpointer orva_resolve_patch_target (OrvaMethod *method, OrvaDomain *domain, guint8 *code, OrvaJumpInfo *patch_info,
        gboolean run_cctors);

ORVAEG_END_DECLS

#endif
