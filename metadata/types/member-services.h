/* Calls of the verifier, reflection, marshalling and the profiler that the
 * member loader makes, and the member caches of an image. */
#ifndef ORVA_METADATA_MEMBER_SERVICES_H
#define ORVA_METADATA_MEMBER_SERVICES_H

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
#include "metadata/debug-profiler/profiler-iomap.h"
#include "metadata/loader/verify-internals.h"
#include "metadata/reflection/reflection-internals.h"

ORVAEG_BEGIN_DECLS

/* Marshalling, profiler (the event mask is in profiler-iomap.h). */
void orva_marshal_free_dynamic_wrappers (OrvaMethod *method);
void orva_profiler_method_free (OrvaMethod *method);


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
	OrvaegHashTable *method_cache;            /* MethodDef row -> method */
	OrvaegHashTable *memberref_method_cache;  /* MemberRef or MethodSpec token -> method */
	OrvaegHashTable *field_cache;             /* FieldDef or MemberRef token -> field */
	OrvaegHashTable *memberref_signatures;    /* #Blob index -> signature or field type (loader lock) */
	OrvaegHashTable *method_signatures;       /* signature blob address -> signature (loader lock) */
	OrvaegHashTable *wrapper_param_names;     /* wrapper method -> array of names */
} OrvaMemberCaches;

OrvaMemberCaches *orva_image_get_member_caches (OrvaImage *image);
/* Keeps parsed (a signature or field type) for #Blob index sig_idx unless another thread kept
 * one first; returns the one kept. Takes the loader lock. */
gpointer orva_member_caches_keep_memberref_signature (OrvaMemberCaches *caches, guint32 sig_idx, gpointer parsed);

ORVAEG_END_DECLS

#endif
