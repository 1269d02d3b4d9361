/* Column numbers and small helpers shared by the member loader's files, and the member caches
 * of an image. */
#ifndef ORVA_METADATA_MEMBER_INTERNAL_H
#define ORVA_METADATA_MEMBER_INTERNAL_H

#include "metadata/types/member-loader.h"
#include <pthread.h>
#include "utils/orva-error.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-internals.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata.h"
#include "utils/profiler-hooks.h"
#include "metadata/verifier/verify-internals.h"
#include "metadata/reflection/reflection-internals.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/loader/loader-error.h"
#include "metadata/types/method-records.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/loader/attributes.h"

ORVAEG_BEGIN_DECLS

static inline void
orva_loader_count (gint32 *counter, gint32 amount)
{
	__atomic_fetch_add (counter, amount, __ATOMIC_RELAXED);
}

/* The member loader's caches of one image, hung on the image on first use and freed with
 * orva_image_free_member_caches when the image closes; `lock` plays the image lock's part for
 * them. The two signature tables are the image's own. */
typedef struct _OrvaMemberCaches {
	pthread_mutex_t lock;
	OrvaegHashTable *method_cache; /* MethodDef row -> method */
	OrvaegHashTable *memberref_method_cache; /* MemberRef or MethodSpec token -> method */
	OrvaegHashTable *field_cache; /* FieldDef or MemberRef token -> field */
	OrvaegHashTable *memberref_signatures; /* #Blob index -> signature or field type (loader lock) */
	OrvaegHashTable *method_signatures; /* signature blob address -> signature (loader lock) */
	OrvaegHashTable *wrapper_param_names; /* wrapper method -> array of names */
} OrvaMemberCaches;

OrvaMemberCaches *orva_image_get_member_caches (OrvaImage *image);
/* Keeps parsed (a signature or field type) for #Blob index sig_idx unless another thread kept
 * one first; returns the one kept. Takes the loader lock. */
gpointer orva_member_caches_keep_memberref_signature (OrvaMemberCaches *caches, guint32 sig_idx, gpointer parsed);

ORVAEG_END_DECLS

enum {
	ORVA_MEMBERREF_PARENT_TYPEDEF = 0,
	ORVA_MEMBERREF_PARENT_TYPEREF = 1,
	ORVA_MEMBERREF_PARENT_MODULEREF = 2,
	ORVA_MEMBERREF_PARENT_METHODDEF = 3,
	ORVA_MEMBERREF_PARENT_TYPESPEC = 4,
	ORVA_MEMBERREF_PARENT_BITS = 3,
	ORVA_MEMBERREF_PARENT_MASK = 7,
};

static inline guint32
orva_token_table (guint32 token)
{
	return token >> 24;
}

/* Row `row` (1-based) of a table into cols; FALSE when the row does not exist. */
static inline gboolean
orva_member_decode_row (OrvaImage *image, int table, guint32 row, guint32 *cols, int ncols)
{
	const OrvaTableInfo *t = orva_image_get_table_info (image, table);
	if (!t || row < 1 || row > t->rows)
		return FALSE;
	orva_metadata_decode_row (t, (int) row - 1, cols, ncols);
	return TRUE;
}

static inline guint32
orva_member_decode_col (OrvaImage *image, int table, guint32 row, guint col)
{
	const OrvaTableInfo *t = orva_image_get_table_info (image, table);
	if (!t || row < 1 || row > t->rows)
		return 0;
	return orva_metadata_decode_row_col (t, (int) row - 1, col);
}

/* An instantiated heap copy of sig for context (sig itself without one), or NULL with error. */
OrvaMethodSignature *orva_member_inflate_signature (OrvaMethodSignature *sig, OrvaGenericContext *context,
        OrvaError *error);

#endif
