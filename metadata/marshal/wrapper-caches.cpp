/*
 * wrapper-caches.cpp: the record of an image's wrapper tables, hung on the image on first use
 * and destroyed when the image closes. Kept apart from the wrappers themselves so that closing
 * an image needs nothing else of the marshalling layer.
 */
#include "metadata/marshal/marshal.h"
#include "metadata/loader/metadata-internals.h"

extern "C" OrvaWrapperCaches *
orva_image_get_wrapper_caches (OrvaImage *image)
{
	OrvaWrapperCaches *c = __atomic_load_n (&image->wrapper_caches, __ATOMIC_ACQUIRE);
	if (c)
		return c;
	c = (OrvaWrapperCaches *) orvaeg_malloc0 (sizeof (OrvaWrapperCaches));
	OrvaWrapperCaches *expected = NULL;
	if (!__atomic_compare_exchange_n (&image->wrapper_caches, &expected, c, FALSE, __ATOMIC_ACQ_REL,
	            __ATOMIC_ACQUIRE)) {
		orvaeg_g_free (c);
		c = expected;
	}
	return c;
}

extern "C" void
orva_image_free_wrapper_caches (OrvaImage *image)
{
	OrvaWrapperCaches *c = __atomic_exchange_n (&image->wrapper_caches, (OrvaWrapperCaches *) NULL, __ATOMIC_ACQ_REL);
	if (!c)
		return;
	OrvaegHashTable **tables = (OrvaegHashTable **) c;
	for (size_t i = 0; i < sizeof (OrvaWrapperCaches) / sizeof (OrvaegHashTable *); ++i)
		if (tables [i])
			orvaeg_g_hash_table_destroy (tables [i]);
	orvaeg_g_free (c);
}
