/*
 * reflection.cpp: the per-domain caches of reflection objects, one object per (member, reflected
 * class) and domain so that reflection objects compare by reference, and reflection's start and
 * domain clean-up. The objects are made in reflection-members.cpp, reflection-min.cpp and
 * icall-reflection-invoke.cpp.
 */

#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/object.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/member-internal.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/metadata.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/runtime/exception.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/loader/image.h"
#include "metadata/reflection/reflection-internals.h"
#include "metadata/types/generic-sets.h"

/* ---- per-domain caches ---- */

/* A (member, reflected class) pair stands for itself by one interned address, which keys the
 * domain's reflection-object table next to the plain method and assembly keys. The pairs live
 * as long as the process: members and classes are never unloaded here. */
typedef struct {
	gconstpointer item;
	OrvaClass *refclass;
} PairKey;

static pthread_mutex_t pair_lock = PTHREAD_MUTEX_INITIALIZER;
static OrvaegHashTable *pair_keys;

static guint
pair_hash (gconstpointer k)
{
	const PairKey *p = (const PairKey *) k;
	return (guint) ((uintptr_t) p->item >> 2) * 31u ^ (guint) ((uintptr_t) p->refclass >> 2);
}

static gboolean
pair_equal (gconstpointer a, gconstpointer b)
{
	const PairKey *x = (const PairKey *) a, *y = (const PairKey *) b;
	return x->item == y->item && x->refclass == y->refclass;
}

extern "C" gpointer
orva_reflection_pair_key (gconstpointer item, OrvaClass *refclass)
{
	PairKey probe = {item, refclass};
	pthread_mutex_lock (&pair_lock);
	if (!pair_keys)
		pair_keys = orvaeg_g_hash_table_new (pair_hash, pair_equal);
	PairKey *key = (PairKey *) orvaeg_g_hash_table_lookup (pair_keys, &probe);
	if (!key) {
		key = (PairKey *) orvaeg_malloc0 (sizeof (PairKey));
		*key = probe;
		orvaeg_g_hash_table_insert (pair_keys, key, key);
	}
	pthread_mutex_unlock (&pair_lock);
	return key;
}

extern "C" OrvaObject *
orva_reflection_cache_lookup (OrvaDomain *domain, gconstpointer key)
{
	orva_domain_lock (domain);
	if (!domain->reflection_objects)
		domain->reflection_objects = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_VALUE_GC);
	OrvaObject *res = (OrvaObject *) orva_g_hash_table_lookup (domain->reflection_objects, key);
	orva_domain_unlock (domain);
	return res;
}

/* Publishes obj under key unless another thread did first; the object kept is returned. */
extern "C" OrvaObject *
orva_reflection_cache_insert (OrvaDomain *domain, gconstpointer key, OrvaObject *obj)
{
	orva_domain_lock (domain);
	OrvaObject *res = (OrvaObject *) orva_g_hash_table_lookup (domain->reflection_objects, key);
	if (!res) {
		orva_g_hash_table_insert (domain->reflection_objects, (gpointer) key, obj);
		res = obj;
	}
	orva_domain_unlock (domain);
	return res;
}

/* ---- start and domain clean-up ---- */

/* Images built at run time give their reflection records back when they close. */
static void
dynamic_image_cleanup (OrvaImage *image)
{
	if (image->dynamic)
		orva_dynamic_image_free (image);
}

static void
dynamic_generic_class_cleanup (OrvaGenericClass *gclass)
{
	if (gclass->is_dynamic)
		orva_reflection_free_dynamic_generic_class (gclass);
}

extern "C" void
orva_reflection_init (void)
{
	orva_image_add_cleanup_hook (dynamic_image_cleanup);
	orva_domain_add_cleanup_hook (orva_reflection_cleanup_domain);
	orva_generic_class_add_cleanup_hook (dynamic_generic_class_cleanup);
}

extern "C" void
orva_reflection_cleanup_domain (OrvaDomain *domain)
{
	(void) domain; /* the domain's table goes with the domain */
}
