/* Per-image member caches, kept in a side table keyed by the image. */
#include "metadata/member-services.h"

#include <mutex>

// Guards the side table and the creation of entries, not the contents of an entry; those have
// their own lock.
static std::mutex caches_lock;
static OrvaegHashTable *caches_by_image;

// Returns the image's caches, creating them on first use. Lookup and insertion happen under one
// hold of the lock, so two threads asking at once get the same record.
extern "C" OrvaMemberCaches *
orva_image_get_member_caches (OrvaImage *image)
{
	std::lock_guard<std::mutex> guard (caches_lock);
	if (!caches_by_image)
		caches_by_image = orvaeg_g_hash_table_new (NULL, NULL);
	OrvaMemberCaches *c = (OrvaMemberCaches *) orvaeg_g_hash_table_lookup (caches_by_image, image);
	if (c)
		return c;
	c = (OrvaMemberCaches *) orvaeg_malloc0 (sizeof (OrvaMemberCaches));
	pthread_mutexattr_t attr;
	pthread_mutexattr_init (&attr);
	// Recursive, so a thread that already holds the lock can take it again without deadlocking.
	pthread_mutexattr_settype (&attr, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init (&c->lock, &attr);
	pthread_mutexattr_destroy (&attr);
	c->method_cache = orvaeg_g_hash_table_new (NULL, NULL);
	c->memberref_method_cache = orvaeg_g_hash_table_new (NULL, NULL);
	c->field_cache = orvaeg_g_hash_table_new (NULL, NULL);
	c->memberref_signatures = orvaeg_g_hash_table_new (NULL, NULL);
	c->method_signatures = orvaeg_g_hash_table_new (NULL, NULL);
	c->wrapper_param_names = orvaeg_g_hash_table_new (NULL, NULL);
	orvaeg_g_hash_table_insert (caches_by_image, image, c);
	return c;
}

// Does nothing for an image without caches. The entry leaves the table under the lock and is
// destroyed after release, so nobody may still be using the pointer or holding its lock; a later
// request would create a fresh record.
extern "C" void
orva_image_free_member_caches (OrvaImage *image)
{
	OrvaMemberCaches *c;
	{
		std::lock_guard<std::mutex> guard (caches_lock);
		if (!caches_by_image)
			return;
		c = (OrvaMemberCaches *) orvaeg_g_hash_table_lookup (caches_by_image, image);
		if (!c)
			return;
		orvaeg_g_hash_table_remove (caches_by_image, image);
	}
	/* The records themselves live in the image pool or the image sets. */
	orvaeg_g_hash_table_destroy (c->method_cache);
	orvaeg_g_hash_table_destroy (c->memberref_method_cache);
	orvaeg_g_hash_table_destroy (c->field_cache);
	orvaeg_g_hash_table_destroy (c->memberref_signatures);
	orvaeg_g_hash_table_destroy (c->method_signatures);
	orvaeg_g_hash_table_destroy (c->wrapper_param_names);
	pthread_mutex_destroy (&c->lock);
	orvaeg_g_free (c);
}
