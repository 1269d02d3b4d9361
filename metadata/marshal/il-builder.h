/*
 * il-builder.h: the IL method builder. Wrappers and helper methods are written as IL into a
 * builder and turned into a wrapper method: a method record with its own header and a private
 * array of operands that wrapper tokens index (1-based, item 1 reserved for the wrapper info).
 */
#ifndef ORVA_METADATA_IL_BUILDER_H
#define ORVA_METADATA_IL_BUILDER_H

#include "metadata/types/member-loader.h"
#include "metadata/loader/opcodes.h"

ORVAEG_BEGIN_DECLS

typedef struct {
	OrvaMethod *method; /* zero-filled OrvaMethodWrapper shell */
	char *name;
	gboolean name_not_copied; /* the caller owns the name */
	OrvaegList *local_types;
	int local_count;
	gboolean dynamic; /* the method is heap-allocated and freeable */
	gboolean skips_access_checks;
	guint32 capacity;
	guint32 length;
	guint8 *code;
	int clause_count;
	OrvaExceptionClause *clauses;
	const char **param_names;
	/* wrapper data, newest first; its length is the token of its head */
	OrvaegList *data;
	int data_count;
} OrvaMethodBuilder;

OrvaMethodBuilder *orva_mb_new (OrvaClass *klass, const char *name, OrvaWrapperType type);
OrvaMethodBuilder *orva_mb_new_no_dup_name (OrvaClass *klass, const char *name, OrvaWrapperType type);
void orva_mb_free (OrvaMethodBuilder *mb);
OrvaMethod *orva_mb_create_method (OrvaMethodBuilder *mb, OrvaMethodSignature *signature, int max_stack);
void orva_mb_set_clauses (OrvaMethodBuilder *mb, int num_clauses, OrvaExceptionClause *clauses);
void orva_mb_set_param_names (OrvaMethodBuilder *mb, const char **param_names);
int orva_mb_add_local (OrvaMethodBuilder *mb, OrvaType *type);
guint32 orva_mb_add_data (OrvaMethodBuilder *mb, gpointer data);

int orva_mb_get_label (OrvaMethodBuilder *mb);
int orva_mb_get_pos (OrvaMethodBuilder *mb);
guint32 orva_mb_emit_branch (OrvaMethodBuilder *mb, guint8 op);
guint32 orva_mb_emit_short_branch (OrvaMethodBuilder *mb, guint8 op);
void orva_mb_emit_branch_label (OrvaMethodBuilder *mb, guint8 op, guint32 label);
void orva_mb_patch_branch (OrvaMethodBuilder *mb, guint32 pos);
void orva_mb_patch_short_branch (OrvaMethodBuilder *mb, guint32 pos);
void orva_mb_patch_addr (OrvaMethodBuilder *mb, int pos, int value);
void orva_mb_patch_addr_s (OrvaMethodBuilder *mb, int pos, gint8 value);

void orva_mb_emit_byte (OrvaMethodBuilder *mb, guint8 op);
void orva_mb_emit_i2 (OrvaMethodBuilder *mb, gint16 data);
void orva_mb_emit_i4 (OrvaMethodBuilder *mb, gint32 data);
void orva_mb_emit_op (OrvaMethodBuilder *mb, guint8 op, gpointer data);
void orva_mb_emit_ldstr (OrvaMethodBuilder *mb, char *str);
void orva_mb_emit_calli (OrvaMethodBuilder *mb, OrvaMethodSignature *sig);
void orva_mb_emit_managed_call (OrvaMethodBuilder *mb, OrvaMethod *method, OrvaMethodSignature *opt_sig);
void orva_mb_emit_native_call (OrvaMethodBuilder *mb, OrvaMethodSignature *sig, gpointer func);
void orva_mb_emit_icall (OrvaMethodBuilder *mb, gpointer func);
void orva_mb_emit_ptr (OrvaMethodBuilder *mb, gpointer ptr);
void orva_mb_emit_ldflda (OrvaMethodBuilder *mb, gint32 offset);
void orva_mb_emit_icon (OrvaMethodBuilder *mb, gint32 value);
void orva_mb_emit_ldarg (OrvaMethodBuilder *mb, guint argnum);
void orva_mb_emit_ldarg_addr (OrvaMethodBuilder *mb, guint argnum);
void orva_mb_emit_ldloc (OrvaMethodBuilder *mb, guint num);
void orva_mb_emit_ldloc_addr (OrvaMethodBuilder *mb, guint locnum);
void orva_mb_emit_stloc (OrvaMethodBuilder *mb, guint num);
void orva_mb_emit_add_to_local (OrvaMethodBuilder *mb, guint16 local, gint32 incr);
void orva_mb_emit_exception_full (OrvaMethodBuilder *mb, const char *exc_nspace, const char *exc_name,
        const char *msg);
void orva_mb_emit_exception (OrvaMethodBuilder *mb, const char *exc_name, const char *msg);

/* The private prefix byte of the wrapper-only opcodes and their sub-opcodes. */
#define ORVA_CUSTOM_PREFIX 0xF0
#define ORVA_SUBOP(op) ((guint8) ((op) -ORVA_CEE_PREFIX_F0_BASE))

ORVAEG_END_DECLS

#endif
