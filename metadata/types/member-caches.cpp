/* Per-image member caches: made on first use and hung on the image; the image close frees them. */
#include "metadata/types/member-internal.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/loader.h"

/* Frees the tables the caches own; the signature tables are the image's. */
static void
free_caches (OrvaMemberCaches *c)
{
	orvaeg_g_hash_table_destroy (c->method_cache);
	orvaeg_g_hash_table_destroy (c->memberref_method_cache);
	orvaeg_g_hash_table_destroy (c->field_cache);
	orvaeg_g_hash_table_destroy (c->wrapper_param_names);
	pthread_mutex_destroy (&c->lock);
	orvaeg_g_free (c);
}

extern "C" OrvaMemberCaches *
orva_image_get_member_caches (OrvaImage *image)
{
	OrvaMemberCaches *c = __atomic_load_n (&image->member_caches, __ATOMIC_ACQUIRE);
	if (c)
		return c;
	c = (OrvaMemberCaches *) orvaeg_malloc0 (sizeof (OrvaMemberCaches));
	pthread_mutexattr_t attr;
	pthread_mutexattr_init (&attr);
	pthread_mutexattr_settype (&attr, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init (&c->lock, &attr);
	pthread_mutexattr_destroy (&attr);
	c->method_cache = orvaeg_g_hash_table_new (NULL, NULL);
	c->memberref_method_cache = orvaeg_g_hash_table_new (NULL, NULL);
	c->field_cache = orvaeg_g_hash_table_new (NULL, NULL);
	c->wrapper_param_names = orvaeg_g_hash_table_new (NULL, NULL);

	OrvaMemberCaches *expected = NULL;
	if (!__atomic_compare_exchange_n (&image->member_caches, &expected, c, FALSE, __ATOMIC_ACQ_REL,
	            __ATOMIC_ACQUIRE)) {
		/* Another thread hung its caches first. */
		free_caches (c);
		c = expected;
	}
	/* The signature tables are the image's, made when it opened; an image made by hand (a
	 * dynamic one) gets them here, under the loader lock that guards them. */
	orva_loader_lock ();
	if (!image->memberref_signatures)
		image->memberref_signatures = orvaeg_g_hash_table_new (NULL, NULL);
	if (!image->method_signatures)
		image->method_signatures = orvaeg_g_hash_table_new (NULL, NULL);
	c->memberref_signatures = image->memberref_signatures;
	c->method_signatures = image->method_signatures;
	orva_loader_unlock ();
	return c;
}

extern "C" void
orva_image_free_member_caches (OrvaImage *image)
{
	OrvaMemberCaches *c = __atomic_exchange_n (&image->member_caches, (OrvaMemberCaches *) NULL, __ATOMIC_ACQ_REL);
	if (!c)
		return;
	/* The records themselves live in the image pool or the image sets. */
	free_caches (c);
}

extern "C" gpointer
orva_member_caches_keep_memberref_signature (OrvaMemberCaches *caches, guint32 sig_idx, gpointer parsed)
{
	orva_loader_lock ();
	gpointer cached = orvaeg_g_hash_table_lookup (caches->memberref_signatures, GUINT_TO_POINTER (sig_idx));
	if (!cached) {
		orvaeg_g_hash_table_insert (caches->memberref_signatures, GUINT_TO_POINTER (sig_idx), parsed);
		orva_loader_count (&memberref_sig_cache_size, 16);
		cached = parsed;
	}
	orva_loader_unlock ();
	return cached;
}
