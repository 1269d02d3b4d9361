/*
 * custom-attrs.cpp: the custom attributes of an assembly, a field or a method, with their
 * constructors resolved and their blobs located (arguments are not decoded). Vtables read
 * ThreadStatic and ContextStatic through them, the loader InternalsVisibleTo.
 */
#include "metadata/vtable.h"

#include <string.h>

#include "metadata/class-setup.h"
#include "metadata/loader.h"
#include "metadata/member-loader.h"
#include "metadata/metadata-internals.h"
#include "metadata/metadata.h"
#include "metadata/table-lookups.h"

/* Tags of the HasCustomAttribute and CustomAttributeType coded indexes. */
enum {
	// A parent index keeps the row above five tag bits: field row 3 becomes (3 << 5) | 1 = 97, and
	// method row 2 becomes (2 << 5) | 0 = 64.
	CUSTOM_ATTR_BITS = 5,
	CUSTOM_ATTR_METHODDEF = 0,
	CUSTOM_ATTR_FIELDDEF = 1,
	CUSTOM_ATTR_ASSEMBLY = 14,
	CUSTOM_ATTR_TYPE_BITS = 3,
	CUSTOM_ATTR_TYPE_METHODDEF = 2,
	CUSTOM_ATTR_TYPE_MEMBERREF = 3,
};
enum { CA_PARENT, CA_TYPE, CA_VALUE, CA_SIZE };

// Collects the attributes of one coded parent index. The lookup gives a first row counted from 1,
// or 0 for none, and the following rows are taken while their parent matches, so rows of one
// parent must be adjacent. The caller releases the result with orva_custom_attrs_free.
static OrvaCustomAttrInfo *
custom_attrs_from_index (OrvaImage *image, guint32 idx)
{
	if (!image || image->dynamic)
		return NULL;
	guint32 first = orva_metadata_custom_attrs_from_index (image, idx);
	if (!first)
		return NULL;
	const OrvaTableInfo *t = &image->tables[ORVA_TABLE_CUSTOMATTRIBUTE];
	guint32 last = first - 1;
	// If first is 5 and two rows match, last runs from 4 to 6, so count is 2 and the zero-based
	// rows 4 and 5 are read.
	while (last < t->rows && orva_metadata_decode_row_col (t, (int) last, CA_PARENT) == idx)
		last++;
	int count = (int) (last - (first - 1));
	if (count <= 0)
		return NULL;
	// The record already contains one entry, hence count - 1 more. Rows skipped below leave unused
	// entries at the end, so num_attrs is the bound to use, and it can be 0.
	OrvaCustomAttrInfo *ainfo = (OrvaCustomAttrInfo *) orvaeg_malloc0 (
		sizeof (OrvaCustomAttrInfo) + sizeof (OrvaCustomAttrEntry) * (count - 1));
	ainfo->image = image;
	int n = 0;
	for (guint32 row = first - 1; row < last; row++) {
		guint32 cols[CA_SIZE];
		orva_metadata_decode_row (t, (int) row, cols, CA_SIZE);
		guint32 ctor_row = cols[CA_TYPE] >> CUSTOM_ATTR_TYPE_BITS;
		guint32 token;
		// The low three bits choose the table: a value of 0x0b has tag 3 and row 1, which is the
		// first MemberRef row.
		switch (cols[CA_TYPE] & ((1 << CUSTOM_ATTR_TYPE_BITS) - 1)) {
		case CUSTOM_ATTR_TYPE_METHODDEF:
			token = ORVA_TOKEN_METHOD_DEF | ctor_row;
			break;
		case CUSTOM_ATTR_TYPE_MEMBERREF:
			token = ORVA_TOKEN_MEMBER_REF | ctor_row;
			break;
		default:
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
		const char *blob = orva_metadata_blob_heap (image, cols[CA_VALUE]);
		// Decoding the size also moves blob past its length prefix, so data starts at the
		// attribute's own bytes.
		e->data_size = blob ? orva_metadata_decode_blob_size (blob, &blob) : 0;
		e->data = (const guchar *) blob;
	}
	ainfo->num_attrs = n;
	return ainfo;
}

extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_field (OrvaClass *klass, OrvaClassField *field)
{
	// An instantiated class has no attribute rows of its own, so the image is taken from the
	// generic definition.
	if (klass->generic_class)
		klass = klass->generic_class->container_class;
	guint32 token = orva_class_get_field_token (field);
	if (!token)
		return NULL;
	guint32 idx = ((token & 0xffffff) << CUSTOM_ATTR_BITS) | CUSTOM_ATTR_FIELDDEF;
	return custom_attrs_from_index (klass->image, idx);
}

/* The assembly's own attributes (InternalsVisibleTo among them): parent row 1 of the Assembly
 * table. */
extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_assembly (OrvaAssembly *assembly)
{
	if (!assembly || !assembly->image)
		return NULL;
	return custom_attrs_from_index (assembly->image, (1 << CUSTOM_ATTR_BITS) | CUSTOM_ATTR_ASSEMBLY);
}

extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_method (OrvaMethod *method)
{
	// Wrappers and methods without a token have no MethodDef row to look up.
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
		// Assignability makes an attribute derived from attr_klass count as a match too.
		if (ctor && orva_class_is_assignable_from (attr_klass, ctor->klass))
			return TRUE;
	}
	return FALSE;
}

extern "C" void
orva_custom_attrs_free (OrvaCustomAttrInfo *ainfo)
{
	// A cached list is left alone, so callers can pass on whatever list they hold without testing
	// the flag.
	if (ainfo && !ainfo->cached)
		orvaeg_g_free (ainfo);
}
