/*
 * thread-local-alloc.cpp: the storage behind ThreadLocal<T>. Each instance takes a thread-static
 * slot sized for T and records it in the current domain. Kept apart from the freeing side, which
 * domain teardown reaches, because sizing T needs the object model's bitmaps.
 */
#include "metadata/gc/gc-services.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/domain.h"

extern "C" guint32
orva_thread_alloc_tls (OrvaReflectionType *type)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaType *t = type->type;
	gsize default_bitmap [128 / (8 * sizeof (gsize))] = { 0 };
	gsize *bitmap = default_bitmap;
	int max_set = -1;
	if (orva_type_is_reference (t)) {
		/* The slot holds the reference itself, whatever fields its class has. */
		default_bitmap [0] = 1;
		max_set = 0;
	} else {
		OrvaClass *klass = orva_class_from_orva_type (t);
		if (klass && klass->has_references)
			bitmap = orva_class_compute_bitmap (klass, default_bitmap, 128, -2, &max_set, FALSE);
	}
	int align;
	guint32 size = (guint32) orva_type_size (t, &align);
	guint32 offset = orva_alloc_special_static_data (SPECIAL_STATIC_THREAD, size, (guint32) align, bitmap,
	        max_set + 1);
	if (bitmap != default_bitmap)
		orvaeg_g_free (bitmap);

	TlsDataRecord *record = (TlsDataRecord *) orvaeg_malloc0 (sizeof (TlsDataRecord));
	record->offset = offset;
	record->size = size;
	orva_domain_lock (domain);
	domain->tls_offsets = orvaeg_g_slist_prepend (domain->tls_offsets, record);
	orva_domain_unlock (domain);
	return offset;
}
