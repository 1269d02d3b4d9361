/*
 * reflection-cache.cpp: the per-domain caches of reflection objects, one object per (member,
 * reflected class) and domain so that reflection objects compare by reference, and the method
 * objects that marshalling and the security manager hand out. Reflection proper makes the other
 * members' objects (reflection/reflection-members.cpp) in the same caches; the Type and Assembly
 * objects are in type-objects.cpp, apart, so that a test program can put doubles in their place.
 */
#include "metadata/runtime/reflection-cache.h"

#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/loader.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/metadata.h"
#include "metadata/runtime/object.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/vtable.h"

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
	PairKey probe = { item, refclass };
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
	return orva_reflection_publish (domain, domain->reflection_objects, key, obj);
}

extern "C" OrvaObject *
orva_reflection_publish (OrvaDomain *domain, OrvaGHashTable *table, gconstpointer key, OrvaObject *obj)
{
	orva_domain_lock (domain);
	OrvaObject *res = (OrvaObject *) orva_g_hash_table_lookup (table, key);
	if (!res) {
		orva_g_hash_table_insert (table, (gpointer) key, obj);
		res = obj;
	}
	orva_domain_unlock (domain);
	return res;
}

/* ---- Method objects ---- */

extern "C" gboolean
orva_reflection_is_constructor_name (const char *name)
{
	return name [0] == '.' && (!strcmp (name, ".ctor") || !strcmp (name, ".cctor"));
}

extern "C" OrvaClass *
orva_reflection_class (const char *name)
{
	OrvaClass *klass = orva_class_from_name (orva_get_corlib (), "System.Reflection", name);
	orvaeg_assert (klass);
	return klass;
}

static OrvaClass *
method_object_class (OrvaMethod *method)
{
	static OrvaClass *classes [4];
	int i = (method->is_inflated ? 2 : 0) + (orva_reflection_is_constructor_name (method->name) ? 1 : 0);
	if (!classes [i]) {
		static const char *const names [4] = { "OrvaMethod", "OrvaCMethod", "OrvaGenericMethod", "OrvaGenericCMethod" };
		classes [i] = orva_reflection_class (names [i]);
	}
	return classes [i];
}

/* One object per (method, reflected class) and domain, so that reflection objects compare by
 * reference; an inflated method carries its own class whatever class is given. */
extern "C" OrvaObject *
orva_method_get_object (OrvaDomain *domain, OrvaMethod *method, OrvaClass *refclass)
{
	if (method->is_inflated || !refclass)
		refclass = method->klass;
	gconstpointer key = refclass == method->klass ? (gconstpointer) method : orva_reflection_pair_key (method, refclass);
	OrvaObject *res = orva_reflection_cache_lookup (domain, key);
	if (res)
		return res;

	OrvaReflectionMethodRecord *obj = (OrvaReflectionMethodRecord *) orva_object_new (domain, method_object_class (method));
	if (!obj)
		return NULL;
	obj->method = method;
	orva_gc_wbarrier_set_field (&obj->object, &obj->reftype, orva_type_get_object (domain, &refclass->byval_arg));
	if (method->is_inflated)
		orva_gc_wbarrier_set_field (&obj->object, &obj->name, (OrvaObject *) orva_string_new (domain, method->name));
	return orva_reflection_cache_insert (domain, key, &obj->object);
}

/* ---- Objects of freed dynamic methods ---- */

typedef struct {
	gconstpointer items [2];
	OrvaegSList *taken;
} PairDrop;

static gboolean
pair_of_items (gpointer key, gpointer value, gpointer user_data)
{
	(void) value;
	PairDrop *drop = (PairDrop *) user_data;
	PairKey *pair = (PairKey *) key;
	if (pair->item != drop->items [0] && pair->item != drop->items [1])
		return FALSE;
	drop->taken = orvaeg_g_slist_prepend (drop->taken, pair);
	return TRUE;
}

/* A freed method's address comes back for the next method allocated: the objects cached under
 * it (method objects for any reflected class, its parameters, its body) would answer for that
 * one. */
extern "C" void
orva_method_clear_object (OrvaDomain *domain, OrvaMethod *method)
{
	orvaeg_assert (method->dynamic);
	PairDrop drop = { { method, &method->signature }, NULL };
	pthread_mutex_lock (&pair_lock);
	if (pair_keys)
		orvaeg_g_hash_table_foreach_remove (pair_keys, pair_of_items, &drop);
	pthread_mutex_unlock (&pair_lock);
	orva_domain_lock (domain);
	if (domain->reflection_objects) {
		orva_g_hash_table_remove (domain->reflection_objects, method);
		for (OrvaegSList *l = drop.taken; l; l = l->next)
			orva_g_hash_table_remove (domain->reflection_objects, l->data);
	}
	orva_domain_unlock (domain);
	for (OrvaegSList *l = drop.taken; l; l = l->next)
		orvaeg_g_free (l->data);
	orvaeg_g_slist_free (drop.taken);
}
