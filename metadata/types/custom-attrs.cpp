/*
 * custom-attrs.cpp: the custom attributes of a metadata entity as a list of (constructor, blob)
 * entries and the question the loader, vtables and marshaller ask of them (does this carry X).
 * Decoding and construction are in custom-attrs-values.cpp.
 */
#include "metadata/types/custom-attrs.h"

#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/types/member-internal.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/metadata.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"

/* Tags of the HasCustomAttribute and CustomAttributeType coded indexes. */
enum {
	// A parent index holds its table tag in the low 5 bits and the 1-based row above them: row 3
	// of the type table becomes (3 << 5) | 3 = 99. These values are part of the metadata file
	// format and must not be renumbered.
	CUSTOM_ATTR_BITS = 5,
	CUSTOM_ATTR_METHODDEF = 0,
	CUSTOM_ATTR_FIELDDEF = 1,
	CUSTOM_ATTR_TYPEDEF = 3,
	CUSTOM_ATTR_PARAMDEF = 4,
	CUSTOM_ATTR_MODULE = 7,
	CUSTOM_ATTR_PROPERTY = 9,
	CUSTOM_ATTR_EVENT = 10,
	CUSTOM_ATTR_ASSEMBLY = 14,
	// A constructor reference uses 3 tag bits instead of 5, so the two shifts must not be mixed
	// up.
	CUSTOM_ATTR_TYPE_BITS = 3,
	CUSTOM_ATTR_TYPE_METHODDEF = 2,
	CUSTOM_ATTR_TYPE_MEMBERREF = 3,
};
// Column positions in a CustomAttribute row, in table order; CA_SIZE is the length of the decode
// buffer.
enum {
	CA_PARENT,
	CA_TYPE,
	CA_VALUE,
	CA_SIZE
};


/* ---- lists ---- */

/* Entities built at run time keep their lists as image properties under this key (the builders
 * store them); parameters keep theirs with the method's auxiliary record, reached through the
 * hook that emit installs. Readers get a copy of their own. */
enum { ORVA_PROP_DYNAMIC_CATTR = 4096 };

// Stays NULL until the hook is installed; until then parameters of run-time methods report no
// attributes.
static OrvaCustomAttrDynamicParam dynamic_param_cattrs;

extern "C" void
orva_custom_attrs_install_dynamic_param (OrvaCustomAttrDynamicParam func)
{
	dynamic_param_cattrs = func;
}

// The copy is shallow: entries are duplicated, but the image, constructors and blob bytes they
// point to are shared and must outlive it. A NULL list gives NULL, which lets callers pass a
// failed lookup straight in.
extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_copy (const OrvaCustomAttrInfo *ainfo)
{
	if (!ainfo)
		return NULL;
	// The struct already contains one entry, so only the entries past the first add to the size;
	// an empty list still gets the full struct.
	size_t size = sizeof (OrvaCustomAttrInfo) +
	              sizeof (OrvaCustomAttrEntry) * (size_t) (ainfo->num_attrs > 1 ? ainfo->num_attrs - 1 : 0);
	OrvaCustomAttrInfo *res = (OrvaCustomAttrInfo *) orvaeg_malloc0 (size);
	memcpy (res, ainfo, size);
	// A copied cached flag would make orva_custom_attrs_free skip this block and leak it.
	res->cached = 0;
	return res;
}

// The property key is the address of the subject, so callers must pass the same object the list
// was stored under, which for generics means the definition's member.
static OrvaCustomAttrInfo *
dynamic_list (OrvaImage *image, gpointer subject)
{
	return orva_custom_attrs_copy (
	        (OrvaCustomAttrInfo *) orva_image_property_lookup (image, subject, ORVA_PROP_DYNAMIC_CATTR));
}

// Builds a fresh list for a packed parent index, to be released with orva_custom_attrs_free. NULL
// covers both "no attributes" and a list that could not be resolved; one bad constructor drops the
// whole list, not just its entry.
extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_index (OrvaImage *image, guint32 idx)
{
	if (!image || image->dynamic)
		return NULL; /* lists of emitted entities are kept by their builders */
	// The result is a 1-based row, with 0 for no match, while the decode calls below count from 0;
	// hence first - 1.
	guint32 first = orva_metadata_custom_attrs_from_index (image, idx);
	if (!first)
		return NULL;
	const OrvaTableInfo *t = &image->tables [ORVA_TABLE_CUSTOMATTRIBUTE];
	// Rows of one parent are contiguous because the table is sorted by parent, so the run ends at
	// the first different parent. With first = 5 and three matching rows, last goes from 4 to 7
	// and count is 3.
	guint32 last = first - 1;
	while (last < t->rows && orva_metadata_decode_row_col (t, (int) last, CA_PARENT) == idx)
		last++;
	int count = (int) (last - (first - 1));
	if (count <= 0)
		return NULL;
	OrvaCustomAttrInfo *ainfo = (OrvaCustomAttrInfo *) orvaeg_malloc0 (
	        sizeof (OrvaCustomAttrInfo) + sizeof (OrvaCustomAttrEntry) * (count - 1));
	ainfo->image = image;
	ainfo->num_attrs = count;
	/* Last row first. */
	int n = count;
	// Entries are filled from the back: for rows 4, 5 and 6, n steps down from 3, so they land in
	// attrs [2], [1] and [0].
	for (guint32 row = first - 1; row < last; row++) {
		guint32 cols [CA_SIZE];
		orva_metadata_decode_row (t, (int) row, cols, CA_SIZE);
		// For example, 0x2A splits into tag 2 and row 5, giving the method definition token for
		// row 5; 0x2B gives the member reference token for the same row number.
		guint32 ctor_row = cols [CA_TYPE] >> CUSTOM_ATTR_TYPE_BITS;
		guint32 token;
		switch (cols [CA_TYPE] & ((1 << CUSTOM_ATTR_TYPE_BITS) - 1)) {
		case CUSTOM_ATTR_TYPE_METHODDEF:
			token = ORVA_TOKEN_METHOD_DEF | ctor_row;
			break;
		case CUSTOM_ATTR_TYPE_MEMBERREF:
			token = ORVA_TOKEN_MEMBER_REF | ctor_row;
			break;
		default:
			/* A damaged image: the list is dropped rather than the process stopped. */
			orvaeg_warning ("Unknown table for custom attr type %08x", cols [CA_TYPE]);
			orvaeg_g_free (ainfo);
			return NULL;
		}
		OrvaMethod *ctor = orva_get_method (image, token, NULL);
		if (!ctor) {
			orvaeg_warning ("Can't find custom attr constructor image: %s mtoken: 0x%08x", image->name, token);
			// The failure is reported as a missing list, so the pending loader error must not
			// linger for a later, unrelated check.
			orva_loader_clear_error ();
			orvaeg_g_free (ainfo);
			return NULL;
		}
		OrvaCustomAttrEntry *e = &ainfo->attrs [--n];
		e->ctor = ctor;
		const char *blob = orva_metadata_blob_heap (image, cols [CA_VALUE]);
		// Decoding the size also moves blob past the length prefix, so the data pointer must be
		// taken afterwards. The bytes stay in the image's heap and are not owned by the list.
		e->data_size = blob ? orva_metadata_decode_blob_size (blob, &blob) : 0;
		e->data = (const guchar *) blob;
	}
	return ainfo;
}

// Attribute rows belong to the generic definition, so an instance is mapped to its container
// class; other classes come back unchanged.
static OrvaClass *
definition_of (OrvaClass *klass)
{
	return klass->generic_class ? klass->generic_class->container_class : klass;
}

extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_method (OrvaMethod *method)
{
	// Checked before the token, since run-time methods are found by address and not by table row.
	if (method->dynamic || method->klass->image->dynamic)
		return dynamic_list (method->klass->image, method);
	if (method->wrapper_type || !method->token)
		return NULL;
	OrvaClass *klass = definition_of (method->klass);
	guint32 idx = ((method->token & 0xffffff) << CUSTOM_ATTR_BITS) | CUSTOM_ATTR_METHODDEF;
	return orva_custom_attrs_from_index (klass->image, idx);
}

extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_class (OrvaClass *klass)
{
	klass = definition_of (klass);
	if (klass->image->dynamic)
		return dynamic_list (klass->image, klass);
	// Only a type definition token names a row that the TYPEDEF tag can describe; a class with
	// another kind of token, or none, has no list here.
	if (!klass->type_token || (klass->type_token >> 24) != (ORVA_TOKEN_TYPE_DEF >> 24))
		return NULL;
	guint32 idx = ((klass->type_token & 0xffffff) << CUSTOM_ATTR_BITS) | CUSTOM_ATTR_TYPEDEF;
	return orva_custom_attrs_from_index (klass->image, idx);
}

extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_field (OrvaClass *klass, OrvaClassField *field)
{
	klass = definition_of (klass);
	if (klass->generic_container && field->parent != klass && field->parent && field->parent->generic_class) {
		/* The same-index field of the definition. */
		OrvaClass *inst = field->parent;
		// An instance's fields array parallels its definition's, so the pointer offset carries
		// over. This must come before the dynamic lookup, which is keyed by the field's address.
		field = &klass->fields [field - inst->fields];
	}
	if (klass->image->dynamic)
		return dynamic_list (klass->image, field);
	guint32 token = orva_class_get_field_token (field);
	if (!token)
		return NULL;
	guint32 idx = ((token & 0xffffff) << CUSTOM_ATTR_BITS) | CUSTOM_ATTR_FIELDDEF;
	return orva_custom_attrs_from_index (klass->image, idx);
}

extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_property (OrvaClass *klass, OrvaProperty *property)
{
	OrvaClass *owner = property->parent ? property->parent : klass;
	OrvaClass *def = definition_of (owner);
	// Both property arrays must be set up before the pointer arithmetic below, which takes an
	// index from the owner and applies it to the definition.
	orva_class_setup_properties (owner);
	orva_class_setup_properties (def);
	if (def->image->dynamic) {
		if (owner != def && owner->ext && def->ext)
			property = &def->ext->properties [property - owner->ext->properties];
		return dynamic_list (def->image, property);
	}
	guint32 row = 0;
	// The range check rejects a property that is not in the owner's array, leaving row 0 and a
	// NULL result. Otherwise property.first counts the rows before the class's own: first 10 and
	// index 2 give row 13, packed as (13 << 5) | 9 = 425.
	if (owner->ext && property >= owner->ext->properties &&
	        property < owner->ext->properties + owner->ext->property.count)
		row = def->ext->property.first + (guint32) (property - owner->ext->properties) + 1;
	return row ? orva_custom_attrs_from_index (def->image, (row << CUSTOM_ATTR_BITS) | CUSTOM_ATTR_PROPERTY) : NULL;
}

extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_event (OrvaClass *klass, OrvaEvent *event)
{
	OrvaClass *owner = event->parent ? event->parent : klass;
	OrvaClass *def = definition_of (owner);
	// As with properties, owner and definition must both be set up, because the event's index is
	// carried from one array to the other.
	orva_class_setup_events (owner);
	orva_class_setup_events (def);
	if (def->image->dynamic) {
		if (owner != def && owner->ext && def->ext)
			event = &def->ext->events [event - owner->ext->events];
		return dynamic_list (def->image, event);
	}
	guint32 row = 0;
	if (owner->ext && event >= owner->ext->events && event < owner->ext->events + owner->ext->event.count)
		row = def->ext->event.first + (guint32) (event - owner->ext->events) + 1;
	return row ? orva_custom_attrs_from_index (def->image, (row << CUSTOM_ATTR_BITS) | CUSTOM_ATTR_EVENT) : NULL;
}

/* Position 0 is the return value. */
extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_param (OrvaMethod *method, guint32 param)
{
	if (method->klass->image->dynamic || method->dynamic)
		return dynamic_param_cattrs ? orva_custom_attrs_copy (dynamic_param_cattrs (method, param)) : NULL;
	if (method->wrapper_type || !method->token)
		return NULL;
	OrvaClass *klass = definition_of (method->klass);
	OrvaImage *image = klass->image;
	if (image->dynamic)
		return NULL;
	guint32 first, last;
	if (!orva_metadata_method_param_range (image, method->token & 0xffffff, &first, &last))
		return NULL;
	// Parameters need not have a Param row each, so the row is found by its sequence number and
	// not by offset from first. A row that fails to decode ends the search with NULL.
	for (guint32 row = first; row < last; ++row) {
		guint32 cols [ORVA_PARAM_SIZE];
		if (!orva_member_decode_row (image, ORVA_TABLE_PARAM, row, cols, ORVA_PARAM_SIZE))
			break;
		if (cols [ORVA_PARAM_SEQUENCE] == param)
			return orva_custom_attrs_from_index (image, (row << CUSTOM_ATTR_BITS) | CUSTOM_ATTR_PARAMDEF);
	}
	return NULL;
}

extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_assembly (OrvaAssembly *assembly)
{
	if (!assembly || !assembly->image)
		return NULL;
	if (assembly->image->dynamic)
		return dynamic_list (assembly->image, assembly);
	// An assembly manifest has a single row, so the index is constant: (1 << 5) | 14 = 46.
	return orva_custom_attrs_from_index (assembly->image, (1 << CUSTOM_ATTR_BITS) | CUSTOM_ATTR_ASSEMBLY);
}

// Accepts NULL and leaves cached lists alone, so callers can release whatever a lookup returned
// without checking who owns it.
extern "C" void
orva_custom_attrs_free (OrvaCustomAttrInfo *ainfo)
{
	if (ainfo && !ainfo->cached)
		orvaeg_g_free (ainfo);
}

/* ---- queries ---- */

static gboolean
has_ancestor (OrvaClass *klass, OrvaClass *ancestor)
{
	return orva_class_is_subclass_of (klass, ancestor, FALSE) || klass == ancestor;
}

// True if some attribute's class is attr_klass or derives from it. The blobs are not decoded, and
// the list remains the caller's to free.
extern "C" gboolean
orva_custom_attrs_has_attr (OrvaCustomAttrInfo *ainfo, OrvaClass *attr_klass)
{
	if (!ainfo)
		return FALSE;
	for (int i = 0; i < ainfo->num_attrs; i++) {
		OrvaMethod *ctor = ainfo->attrs [i].ctor;
		if (!ctor)
			continue;
		if (has_ancestor (ctor->klass, attr_klass))
			return TRUE;
		// Interfaces and type variables are not settled by walking base classes, so for them the
		// question is asked again as assignability.
		if (((attr_klass->flags & TYPE_ATTRIBUTE_INTERFACE) || attr_klass->byval_arg.type == ORVA_TYPE_VAR ||
		            attr_klass->byval_arg.type == ORVA_TYPE_MVAR) &&
		        orva_class_is_assignable_from (attr_klass, ctor->klass))
			return TRUE;
	}
	return FALSE;
}
