/*
 * reflection-min.cpp: the two reflection services vtables cannot be made without: the Type
 * object of a type in a domain, and the custom attributes of a field or method with their
 * constructors resolved (arguments are not decoded).
 */
#include "metadata/vtable.h"

#include <string.h>

#include "metadata/class-setup.h"
#include "metadata/domain.h"
#include "metadata/gc-services.h"
#include "metadata/loader.h"
#include "metadata/member-loader.h"
#include "metadata/metadata-internals.h"
#include "metadata/metadata.h"
#include "metadata/object.h"
#include "metadata/table-lookups.h"
#include "metadata/type-info.h"


/* ---- Type objects ---- */

extern "C" OrvaObject *
orva_type_get_object (OrvaDomain *domain, OrvaType *type)
{
	// The table compares keys with orva_metadata_type_equal, not by address, so different OrvaType
	// records that compare equal share one Type object per domain.
	orva_domain_lock (domain);
	if (!domain->type_objects)
		domain->type_objects = orva_g_hash_table_new_type ((OrvaegHashFunc) orva_metadata_type_hash,
		                                                   (OrvaegEqualFunc) orva_metadata_type_equal,
		                                                   ORVA_HASH_VALUE_GC);
	OrvaObject *res = (OrvaObject *) orva_g_hash_table_lookup (domain->type_objects, type);
	orva_domain_unlock (domain);
	if (res)
		return res;

	/* Allocated outside the domain lock: making the Type class's vtable takes the loader lock,
	 * which never follows a domain lock. */
	OrvaReflectionType *obj = (OrvaReflectionType *) orva_object_new (domain, orva_defaults.orvatype_class);
	// Nothing has been inserted at this point, so a failed allocation leaves the table unchanged
	// and a later call can try again.
	if (!obj)
		return NULL;
	// Set before the object enters the table, so no other thread can find it with an empty type.
	obj->type = type;

	orva_domain_lock (domain);
	// Another thread may have inserted an object while the lock was released. The first one
	// inserted wins and this thread's copy is dropped for the collector, which keeps the object's
	// identity unique.
	res = (OrvaObject *) orva_g_hash_table_lookup (domain->type_objects, type);
	if (!res) {
		orva_g_hash_table_insert (domain->type_objects, type, obj);
		res = &obj->object;
	}
	orva_domain_unlock (domain);
	return res;
}

/* ---- custom attributes ---- */

/* Tags of the HasCustomAttribute and CustomAttributeType coded indexes. */
enum {
	// A coded index keeps a table tag in its low bits and the row number above them. The tags
	// listed are the ones this code builds or accepts.
	CUSTOM_ATTR_BITS = 5,
	CUSTOM_ATTR_METHODDEF = 0,
	CUSTOM_ATTR_FIELDDEF = 1,
	CUSTOM_ATTR_TYPE_BITS = 3,
	CUSTOM_ATTR_TYPE_METHODDEF = 2,
	CUSTOM_ATTR_TYPE_MEMBERREF = 3,
};
enum { CA_PARENT, CA_TYPE, CA_VALUE, CA_SIZE };

// Collects the attributes whose parent is the coded index idx. The scan relies on the table being
// sorted by parent, which puts one owner's rows next to each other. NULL means there are none;
// otherwise the caller frees the result with orva_custom_attrs_free.
static OrvaCustomAttrInfo *
custom_attrs_from_index (OrvaImage *image, guint32 idx)
{
	if (!image || image->dynamic)
		return NULL;
	// A row number counted from 1, with 0 for no match; the row accessors below count from 0.
	guint32 first = orva_metadata_custom_attrs_from_index (image, idx);
	if (!first)
		return NULL;
	const OrvaTableInfo *t = &image->tables[ORVA_TABLE_CUSTOMATTRIBUTE];
	// last ends one past the final matching row. With first 4 and matches in rows 3 and 4, it
	// stops at 5 and count is 5 - 3 = 2.
	guint32 last = first - 1;
	while (last < t->rows && orva_metadata_decode_row_col (t, (int) last, CA_PARENT) == idx)
		last++;
	int count = (int) (last - (first - 1));
	if (count <= 0)
		return NULL;
	// The struct already contains one entry, hence count - 1. Space is reserved for every matching
	// row, even those skipped below.
	OrvaCustomAttrInfo *ainfo = (OrvaCustomAttrInfo *) orvaeg_malloc0 (
		sizeof (OrvaCustomAttrInfo) + sizeof (OrvaCustomAttrEntry) * (count - 1));
	ainfo->image = image;
	int n = 0;
	for (guint32 row = first - 1; row < last; row++) {
		guint32 cols[CA_SIZE];
		orva_metadata_decode_row (t, (int) row, cols, CA_SIZE);
		// A type value of 83 is 10 * 8 + 3: tag 3 selects the MemberRef table and the row is 10.
		guint32 ctor_row = cols[CA_TYPE] >> CUSTOM_ATTR_TYPE_BITS;
		guint32 token;
		switch (cols[CA_TYPE] & ((1 << CUSTOM_ATTR_TYPE_BITS) - 1)) {
		case CUSTOM_ATTR_TYPE_METHODDEF:
			token = ORVA_TOKEN_METHOD_DEF | ctor_row;
			break;
		case CUSTOM_ATTR_TYPE_MEMBERREF:
			token = ORVA_TOKEN_MEMBER_REF | ctor_row;
			break;
		default:
			// This continues the for loop, not the switch: a row with another tag gets no entry.
			continue;
		}
		OrvaMethod *ctor = orva_get_method (image, token, NULL);
		if (!ctor) {
			/* An attribute whose constructor cannot be resolved is left out. */
			orva_loader_clear_error ();
			continue;
		}
		OrvaCustomAttrEntry *e = &ainfo->attrs[n++];
		e->ctor = ctor;
		// The blob starts with its encoded length; decoding it moves blob on to the contents. The
		// entry points into the image's heap without copying, so it must not outlive the image.
		const char *blob = orva_metadata_blob_heap (image, cols[CA_VALUE]);
		e->data_size = blob ? orva_metadata_decode_blob_size (blob, &blob) : 0;
		e->data = (const guchar *) blob;
	}
	// Can be lower than count, even 0, when rows were skipped, so a non-NULL result may hold no
	// attributes.
	ainfo->num_attrs = n;
	return ainfo;
}

extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_field (OrvaClass *klass, OrvaClassField *field)
{
	// An instantiated generic class has no attribute rows of its own; they belong to the generic
	// definition, so its image is searched.
	if (klass->generic_class)
		klass = klass->generic_class->container_class;
	guint32 token = orva_class_get_field_token (field);
	if (!token)
		return NULL;
	// The mask strips the table byte from the token. Field row 5 gives (5 << 5) | 1 = 161.
	guint32 idx = ((token & 0xffffff) << CUSTOM_ATTR_BITS) | CUSTOM_ATTR_FIELDDEF;
	return custom_attrs_from_index (klass->image, idx);
}

extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_method (OrvaMethod *method)
{
	// Wrappers and methods without a token have no metadata row to look up.
	if (method->wrapper_type || !method->token)
		return NULL;
	OrvaClass *klass = method->klass;
	if (klass->generic_class)
		klass = klass->generic_class->container_class;
	guint32 idx = ((method->token & 0xffffff) << CUSTOM_ATTR_BITS) | CUSTOM_ATTR_METHODDEF;
	return custom_attrs_from_index (klass->image, idx);
}

extern "C" gboolean
orva_custom_attrs_has_attr (OrvaCustomAttrInfo *ainfo, OrvaClass *attr_klass)
{
	if (!ainfo)
		return FALSE;
	for (int i = 0; i < ainfo->num_attrs; i++) {
		OrvaMethod *ctor = ainfo->attrs[i].ctor;
		// A constructor of a class derived from attr_klass matches too, not just one of attr_klass
		// itself.
		if (ctor && orva_class_is_assignable_from (attr_klass, ctor->klass))
			return TRUE;
	}
	return FALSE;
}

extern "C" void
orva_custom_attrs_free (OrvaCustomAttrInfo *ainfo)
{
	// A record marked cached is left alone here. The entries' data is not freed separately because
	// it lies in the image.
	if (ainfo && !ainfo->cached)
		orvaeg_g_free (ainfo);
}

/* ---- Assembly objects ---- */

/* System.Reflection.Assembly as the class library lays it out. */
typedef struct {
	OrvaObject object;
	OrvaAssembly *assembly;
	OrvaObject *resolve_event_holder;
} OrvaReflectionAssembly;

// Native code writes straight into the managed object, so the offsets must agree. These numbers
// imply an 8-byte object header and 4-byte pointers; other sizes stop the build.
static_assert (offsetof (OrvaReflectionAssembly, assembly) == 8 && sizeof (OrvaReflectionAssembly) == 16,
	"System.Reflection.Assembly layout");

/* One Assembly object per assembly and domain. */
extern "C" OrvaObject *
orva_assembly_get_object (OrvaDomain *domain, OrvaAssembly *assembly)
{
	// Same sequence as orva_type_get_object: look up, allocate unlocked, then look up again before
	// inserting. Here the key is the assembly's address.
	orva_domain_lock (domain);
	if (!domain->reflection_objects)
		domain->reflection_objects = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_VALUE_GC);
	OrvaObject *res = (OrvaObject *) orva_g_hash_table_lookup (domain->reflection_objects, assembly);
	orva_domain_unlock (domain);
	if (res)
		return res;

	OrvaClass *klass = orva_class_from_name (orva_get_corlib (), "System.Reflection", "Assembly");
	if (!klass)
		return NULL;
	OrvaReflectionAssembly *obj = (OrvaReflectionAssembly *) orva_object_new (domain, klass);
	if (!obj)
		return NULL;
	obj->assembly = assembly;

	orva_domain_lock (domain);
	res = (OrvaObject *) orva_g_hash_table_lookup (domain->reflection_objects, assembly);
	// If another thread got in first, its object is returned and this one is left to the
	// collector.
	if (!res) {
		orva_g_hash_table_insert (domain->reflection_objects, assembly, obj);
		res = &obj->object;
	}
	orva_domain_unlock (domain);
	return res;
}
