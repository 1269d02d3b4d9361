/*
 * reflection-members.cpp: the reflection objects of fields, properties, events and parameters,
 * cached per (member, reflected class) and domain.
 */

#include <stddef.h>
#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/exception.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/member-internal.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/metadata.h"
#include "metadata/runtime/object.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/runtime/vtable.h"
#include "metadata/loader/attributes.h"
#include "metadata/reflection/reflection-internals.h"

/* Object-model services are reached weakly: the internal-call table links this file into programs
 * that double the object model, and a strong reference would pull the real one in over the doubles. */
#pragma weak orva_array_addr_with_size
#pragma weak orva_class_vtable
#pragma weak orva_field_static_get_value
#pragma weak orva_get_constant_value_from_blob
#pragma weak orva_value_box

static OrvaClass *
reflection_class (const char *name)
{
	// Callers keep the result in a function-level static, so the lookup by name is repeated only
	// while that static is still null.
	return orva_class_from_name (orva_get_corlib (), "System.Reflection", name);
}

/* ---- fields, properties, events ---- */

extern "C" OrvaObject *
orva_field_get_object (OrvaDomain *domain, OrvaClass *klass, OrvaClassField *field)
{
	// One key serves both the lookup and the insert at the end. Pairing in klass gives a field
	// reached through two classes two separate objects, each remembering its own klass.
	gpointer key = orva_reflection_pair_key (field, klass);
	OrvaObject *res = orva_reflection_cache_lookup (domain, key);
	if (res)
		return res;
	static OrvaClass *field_class;
	if (!field_class)
		field_class = reflection_class ("OrvaField");
	OrvaReflectionField *obj = (OrvaReflectionField *) orva_object_new (domain, field_class);
	if (!obj)
		return NULL;
	obj->klass = klass;
	obj->field = field;
	// Managed references go in through the write barrier so that the collector learns of them.
	// klass and field above are plain pointers to runtime records and are stored directly.
	orva_gc_wbarrier_set_field (&obj->object, &obj->name, (OrvaObject *) orva_string_new (domain, field->name));
	OrvaType *type = orva_field_get_type (field);
	if (type)
		orva_gc_wbarrier_set_field (&obj->object, &obj->type, orva_type_get_object (domain, type));
	// A field's attribute bits are carried on its type, so a field whose type cannot be obtained
	// gets 0 here and its type member is not written.
	obj->attrs = type ? type->attrs : 0;
	return orva_reflection_cache_insert (domain, key, &obj->object);
}

// Works like orva_field_get_object but fills in only the two native pointers, so no write barrier
// is needed. Callers receive what the cache insert returns, not obj directly.
extern "C" OrvaObject *
orva_property_get_object (OrvaDomain *domain, OrvaClass *klass, OrvaProperty *property)
{
	gpointer key = orva_reflection_pair_key (property, klass);
	OrvaObject *res = orva_reflection_cache_lookup (domain, key);
	if (res)
		return res;
	static OrvaClass *property_class;
	if (!property_class)
		property_class = reflection_class ("OrvaProperty");
	OrvaReflectionProperty *obj = (OrvaReflectionProperty *) orva_object_new (domain, property_class);
	if (!obj)
		return NULL;
	obj->klass = klass;
	obj->property = property;
	return orva_reflection_cache_insert (domain, key, &obj->object);
}

extern "C" OrvaObject *
orva_event_get_object (OrvaDomain *domain, OrvaClass *klass, OrvaEvent *event)
{
	gpointer key = orva_reflection_pair_key (event, klass);
	OrvaObject *res = orva_reflection_cache_lookup (domain, key);
	if (res)
		return res;
	static OrvaClass *event_class;
	if (!event_class)
		event_class = reflection_class ("OrvaEvent");
	OrvaReflectionEvent *obj = (OrvaReflectionEvent *) orva_object_new (domain, event_class);
	if (!obj)
		return NULL;
	obj->klass = klass;
	obj->event = event;
	return orva_reflection_cache_insert (domain, key, &obj->object);
}

/* ---- parameters ---- */

/* The static field "Value" of a core-library class (DBNull, Missing). */
static OrvaObject *
static_value (OrvaDomain *domain, const char *name_space, const char *name)
{
	OrvaClass *klass = orva_class_from_name (orva_get_corlib (), name_space, name);
	if (!klass)
		return NULL;
	// A missing field leaves vt null as well, so the single test below covers both failures.
	OrvaClassField *f = orva_class_get_field_from_name (klass, "Value");
	OrvaVTable *vt = f ? orva_class_vtable (domain, klass) : NULL;
	if (!vt)
		return NULL;
	// The class initializer has to run before the read, because it is what assigns a static field
	// such as Value; without it the slot could still hold null.
	orva_runtime_class_init (vt);
	OrvaObject *value = NULL;
	orva_field_static_get_value (vt, f, &value);
	return value;
}

static OrvaObject *
dbnull_value (OrvaDomain *domain)
{
	return static_value (domain, "System", "DBNull");
}

// For callers that cannot go on without DBNull: a failed lookup asserts here, whereas dbnull_value
// hands the null back.
extern "C" OrvaObject *
orva_get_dbnull_object (OrvaDomain *domain)
{
	OrvaObject *obj = dbnull_value (domain);
	orvaeg_assert (obj);
	return obj;
}

// Null until a function is installed, so it is tested before each call. There is one slot, and a
// later install replaces the earlier function.
static OrvaDynamicParamDefault dynamic_param_default;

extern "C" void
orva_reflection_install_dynamic_param_default (OrvaDynamicParamDefault func)
{
	dynamic_param_default = func;
}

/* A parameter's constant as an object: null for a null reference, a boxed enumeration for an
 * enum-typed parameter. */
static OrvaObject *
constant_object (OrvaDomain *domain, OrvaTypeEnum def_type, const char *blob, OrvaType *ptype)
{
	if (def_type == ORVA_TYPE_CLASS)
		return NULL;
	// A string is delivered as an object reference and not as raw bits, so it needs an object slot
	// and no boxing. If nothing is written to the slot, the result is null.
	if (def_type == ORVA_TYPE_STRING) {
		OrvaObject *str = NULL;
		orva_get_constant_value_from_blob (domain, def_type, blob, &str);
		return str;
	}
	// A zeroed scratch type with only its kind set is enough to find the class of a primitive
	// constant.
	OrvaType tmp;
	memset (&tmp, 0, sizeof (tmp));
	tmp.type = def_type;
	OrvaClass *k = orva_class_from_orva_type (&tmp);
	// The blob stores an enum constant as its underlying type, but the box must be of the enum
	// class. A value of 2 for an int-based enum is read as an int and boxed as that enum. A byref
	// parameter keeps the primitive class.
	if (!ptype->byref && ptype->type == ORVA_TYPE_VALUETYPE && ptype->data.klass->enumtype)
		k = ptype->data.klass;
	if (!k)
		return NULL;
	// Eight bytes hold the widest primitive. Reading and boxing use the same start address, so a
	// narrower value needs no shifting on either byte order.
	guint64 raw = 0;
	if (orva_get_constant_value_from_blob (domain, def_type, blob, &raw) < 0)
		return NULL;
	return orva_value_box (domain, k, &raw);
}

static OrvaObject *
param_default (OrvaDomain *domain, OrvaImage *image, guint32 param_row, OrvaType *ptype)
{
	// The token has the table number in its top byte and the row in the low 24 bits. With Param as
	// table 8, row 5 becomes 0x08000005.
	guint32 cindex = orva_metadata_get_constant_index (image, ((guint32) ORVA_TABLE_PARAM << 24) | param_row, 0);
	if (!cindex)
		return NULL;
	const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_CONSTANT);
	guint32 cols [4];
	// The index found is one-based, with 0 meaning no constant, while the decoder counts rows from
	// 0. Column 0 holds the constant's type and column 3 its blob heap offset.
	orva_metadata_decode_row (t, (int) cindex - 1, cols, 4);
	return constant_object (domain, (OrvaTypeEnum) cols [0], orva_metadata_blob_heap (image, cols [3]), ptype);
}

/* ParameterInfo objects of a method; member is the method or property object they belong to. */
extern "C" OrvaArray *
orva_param_get_objects_internal (OrvaDomain *domain, OrvaMethod *method, OrvaObject *member)
{
	static OrvaClass *param_class;
	if (!param_class)
		param_class = reflection_class ("ParameterInfo");
	// A method without parameters gets a fresh empty array on each call; this path does not touch
	// the cache.
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (!sig || !sig->param_count)
		return orva_array_new (domain, param_class, 0);
	/* Keyed by an address inside the method record, apart from the method object's own key; the
	 * member object stands for the reflected class (one member object per method and class). */
	gpointer key = orva_reflection_pair_key (&method->signature, (OrvaClass *) member);
	OrvaObject *cached = orva_reflection_cache_lookup (domain, key);
	if (cached)
		return (OrvaArray *) cached;
	const char **names = (const char **) orvaeg_malloc0 (sizeof (char *) * sig->param_count);
	orva_method_get_param_names (method, names);
	guint32 *rows = (guint32 *) orvaeg_malloc0 (sizeof (guint32) * sig->param_count);
	guint32 *flags = (guint32 *) orvaeg_malloc0 (sizeof (guint32) * sig->param_count);
	// A method of a generic instance has its metadata rows in the image of the generic definition,
	// so the rows are looked up there.
	OrvaClass *owner = method->klass->generic_class ? method->klass->generic_class->container_class : method->klass;
	OrvaImage *image = owner->image;
	guint32 first, last;
	if (image->dynamic) {
		/* A method built at run time carries its parameter attributes on its signature types. */
		for (int i = 0; i < sig->param_count; i++)
			flags [i] = sig->params [i]->attrs;
	} else if (method->token && !owner->rank &&
	        orva_metadata_method_param_range (image, method->token & 0xffffff, &first, &last)) {
		// The range excludes last. A row that fails to decode ends the scan, and parameters not
		// reached keep row 0 and flags 0.
		for (guint32 row = first; row < last; ++row) {
			guint32 cols [ORVA_PARAM_SIZE];
			if (!orva_member_decode_row (image, ORVA_TABLE_PARAM, row, cols, ORVA_PARAM_SIZE))
				break;
			guint32 seq = cols [ORVA_PARAM_SEQUENCE];
			// Rows are placed by their sequence number and not by their position, since a
			// parameter may have no row. Sequence 0 describes the return value and is skipped.
			// Rows 10 to 12 with sequences 0, 1 and 2 give rows [0] = 11 and rows [1] = 12.
			if (seq >= 1 && seq <= sig->param_count) {
				rows [seq - 1] = row;
				flags [seq - 1] = cols [ORVA_PARAM_FLAGS];
			}
		}
	}
	OrvaObject *dbnull = dbnull_value (domain);
	OrvaObject *missing = NULL;
	// Slot 0 belongs to the return value and parameter i uses slot i + 1, hence the extra element.
	OrvaMarshalSpec **specs = (OrvaMarshalSpec **) orvaeg_malloc0 (sizeof (OrvaMarshalSpec *) * (sig->param_count + 1));
	orva_method_get_marshal_info (method, specs);
	OrvaArray *res = orva_array_new (domain, param_class, sig->param_count);
	for (int i = 0; i < sig->param_count; i++) {
		OrvaReflectionParameter *p = (OrvaReflectionParameter *) orva_object_new (domain, param_class);
		orva_gc_wbarrier_set_field (&p->object, &p->ClassImpl, orva_type_get_object (domain, sig->params [i]));
		orva_gc_wbarrier_set_field (&p->object, &p->MemberImpl, member);
		if (names [i])
			orva_gc_wbarrier_set_field (&p->object, &p->NameImpl, &orva_string_new (domain, names [i])->object);
		p->PositionImpl = i;
		p->AttrsImpl = flags [i];
		// Later steps override earlier ones: DBNull when nothing is declared, Missing for optional
		// only, then the declared constant, which may itself be null.
		OrvaObject *def = dbnull;
		if ((flags [i] & PARAM_ATTRIBUTE_OPTIONAL) && !(flags [i] & PARAM_ATTRIBUTE_HAS_DEFAULT)) {
			/* An optional parameter without a constant defaults to Missing.Value. */
			if (!missing)
				missing = static_value (domain, "System.Reflection", "Missing");
			def = missing;
		}
		// Row 0 means that no metadata row was found. That holds for every parameter of a dynamic
		// image, which gets its constant from the installed function below.
		if ((flags [i] & PARAM_ATTRIBUTE_HAS_DEFAULT) && rows [i])
			def = param_default (domain, image, rows [i], sig->params [i]);
		if ((flags [i] & PARAM_ATTRIBUTE_HAS_DEFAULT) && image->dynamic && dynamic_param_default) {
			guint32 def_type = 0;
			// The function counts parameters from 1. A null blob leaves the default chosen so far.
			const char *blob = dynamic_param_default (method, (guint32) i + 1, &def_type);
			if (blob)
				def = constant_object (domain, (OrvaTypeEnum) def_type, blob, sig->params [i]);
		}
		orva_gc_wbarrier_set_field (&p->object, &p->DefaultValueImpl, def);
		if (specs [i + 1])
			orva_gc_wbarrier_set_field (&p->object, &p->marshalAs,
			        orva_reflection_marshal_as_attribute_from_marshal_spec (domain, method->klass,
			                specs [i + 1]));
		orva_gc_wbarrier_set_arrayref (res, orva_array_addr_with_size (res, sizeof (gpointer), i), &p->object);
	}
	// The bound is inclusive to reach the last of the param_count + 1 slots. The specs are
	// released only now because the loop above builds attribute objects from them.
	for (int i = 0; i <= sig->param_count; i++)
		if (specs [i])
			orva_metadata_free_marshal_spec (specs [i]);
	orvaeg_g_free (specs);
	// Frees the array of pointers only, not the name strings it points to.
	orvaeg_g_free (names);
	orvaeg_g_free (rows);
	orvaeg_g_free (flags);
	return (OrvaArray *) orva_reflection_cache_insert (domain, key, &res->obj);
}
