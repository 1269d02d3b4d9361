// Metadata, type-system and collector services answered from the test tables.
#include <stdlib.h>
#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image.h"
#include "metadata/runtime/invoke.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"
#include "tests/mini/front-end/arrays-intrinsics/doubles/arrays_doubles.h"

// Answers metadata, type and collector queries from one shared ArraysWorld, so a test decides what
// each token, size or access check yields. A test fills the tables first and then translates; a
// token that was not entered comes back as null, which is how the failure paths are reached. Array
// classes are the exception: they are built on demand and kept in a cache of their own.
ArraysWorld &
arrays ()
{
	// Allocated once and never freed, so it outlives the destruction of other statics.
	static ArraysWorld *w = new ArraysWorld ();
	return *w;
}

void
arrays_reset ()
{
	// The object is overwritten in place: a reference from arrays () stays valid, but iterators
	// and references into its tables do not. The array class cache is not part of the world and
	// survives.
	arrays () = ArraysWorld ();
}

OrvaClass *
arrays_array_class (OrvaClass *eclass, int rank, bool bounded)
{
	static std::map<std::pair<OrvaClass *, int>, OrvaClass *> cache;
	// Rank and boundedness share one key: a vector gives 2, a bounded rank 1 array 3, and an
	// unbounded request for rank 2 gives 4.
	int key = rank * 2 + (bounded ? 1 : 0);
	auto it = cache.find ({ eclass, key });
	if (it != cache.end ())
		return it->second;
	OrvaClass *k = (OrvaClass *) calloc (1, sizeof (OrvaClass));
	k->name_space = eclass->name_space;
	k->name = "Array[]";
	k->rank = rank;
	k->element_class = eclass;
	k->cast_class = eclass;
	k->image = eclass->image;
	k->byval_arg.type = rank == 1 && !bounded ? ORVA_TYPE_SZARRAY : ORVA_TYPE_ARRAY;
	k->byval_arg.data.klass = eclass;
	// Copied only after byval_arg is complete, so the two differ in byref alone.
	k->this_arg = k->byval_arg;
	k->this_arg.byref = 1;
	cache [{ eclass, key }] = k;
	return k;
}

ARRAYS_DOUBLE OrvaClass *
orva_class_get_full (OrvaImage *, guint32 token, OrvaGenericContext *)
{
	auto it = arrays ().classes.find (token);
	return it == arrays ().classes.end () ? nullptr : it->second;
}

ARRAYS_DOUBLE OrvaClass *
orva_array_class_get (OrvaClass *eclass, guint32 rank)
{
	return arrays_array_class (eclass, rank);
}

ARRAYS_DOUBLE gint32
orva_class_array_element_size (OrvaClass *klass)
{
	// The table wins over the type, so a test can give a structure any size; a value type without
	// an entry or a listed primitive type counts as 4 bytes.
	auto it = arrays ().element_sizes.find (klass);
	if (it != arrays ().element_sizes.end ())
		return it->second;
	if (!klass->valuetype)
		return sizeof (gpointer);
	switch (klass->byval_arg.type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1: return 1;
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2: return 2;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_R8: return 8;
	default: return 4;
	}
}

ARRAYS_DOUBLE OrvaClass *
orva_class_get_element_class (OrvaClass *klass)
{
	return klass->element_class ? klass->element_class : klass;
}

ARRAYS_DOUBLE gboolean
orva_class_init (OrvaClass *)
{
	return TRUE;
}

ARRAYS_DOUBLE void
orva_class_setup_vtable (OrvaClass *, OrvaMethod **, int)
{}

ARRAYS_DOUBLE OrvaType *
orva_type_get_underlying_type (OrvaType *type)
{
	return type;
}

ARRAYS_DOUBLE OrvaClassField *
orva_field_from_token (OrvaImage *, guint32 token, OrvaClass **retklass, OrvaGenericContext *)
{
	auto it = arrays ().fields.find (token);
	if (it == arrays ().fields.end ())
		return nullptr;
	// The out parameter is written only for a known token; a failed lookup leaves it untouched.
	if (retklass)
		*retklass = it->second->parent;
	return it->second;
}

ARRAYS_DOUBLE OrvaMethod *
orva_get_method_full (OrvaImage *, guint32 token, OrvaClass *, OrvaGenericContext *)
{
	auto it = arrays ().methods.find (token);
	return it == arrays ().methods.end () ? nullptr : it->second;
}

ARRAYS_DOUBLE gpointer
orva_method_get_wrapper_data (OrvaMethod *method, guint32 id)
{
	// Indexing creates an empty list for a method without data, so the range check below then
	// yields null.
	std::vector<gpointer> &d = arrays ().wrapper_data [method];
	// Ids start at 1: id 1 reads d [0], while id 0 and ids beyond the size give null.
	return id >= 1 && id <= d.size () ? d [id - 1] : nullptr;
}

ARRAYS_DOUBLE void
orva_metadata_field_info (OrvaImage *, guint32 index, guint32 *offset, guint32 *rva, OrvaMarshalSpec **)
{
	if (offset)
		*offset = 0;
	auto it = arrays ().field_rvas.find (index);
	// A row without an entry gets RVA 0, which orva_image_rva_map turns into null.
	if (rva)
		*rva = it == arrays ().field_rvas.end () ? 0 : it->second;
}

ARRAYS_DOUBLE char *
orva_image_rva_map (OrvaImage *, guint32 addr)
{
	return addr ? (char *) arrays ().rva_data : nullptr;
}

ARRAYS_DOUBLE int
orva_type_size (OrvaType *t, int *align)
{
	// The alignment is 4 for every type, including the 8-byte ones.
	if (align)
		*align = 4;
	// Used only in the ORVA_TYPE_VALUETYPE case; the primitive cases do not look at it.
	OrvaClass *k = t->data.klass;
	switch (t->type) {
	case ORVA_TYPE_VALUETYPE: {
		auto it = arrays ().element_sizes.find (k);
		return it == arrays ().element_sizes.end () ? 4 : it->second;
	}
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_R8: return 8;
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_CHAR: return 2;
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_BOOLEAN: return 1;
	default: return 4;
	}
}

ARRAYS_DOUBLE OrvaClass *
orva_class_inflate_generic_class (OrvaClass *gklass, OrvaGenericContext *)
{
	return gklass;
}

ARRAYS_DOUBLE OrvaMethod *
orva_class_inflate_generic_method (OrvaMethod *method, OrvaGenericContext *)
{
	return method;
}

ARRAYS_DOUBLE gboolean
orva_image_is_dynamic (OrvaImage *)
{
	return FALSE;
}

ARRAYS_DOUBLE const char *
orva_field_get_data (OrvaClassField *)
{
	// The same buffer that orva_image_rva_map returns, so both ways to the data of a field see the
	// same bytes.
	return (const char *) arrays ().rva_data;
}

ARRAYS_DOUBLE gboolean
orva_class_is_open_constructed_type (OrvaType *)
{
	return FALSE;
}

ARRAYS_DOUBLE OrvaMethod *
orva_get_delegate_invoke (OrvaClass *klass)
{
	auto it = arrays ().delegate_invokes.find (klass);
	return it == arrays ().delegate_invokes.end () ? nullptr : it->second;
}

ARRAYS_DOUBLE gboolean
orva_method_can_access_method (OrvaMethod *, OrvaMethod *called)
{
	// Methods are compared by pointer, so a test has to enter the very object its token resolves
	// to.
	for (OrvaMethod *m : arrays ().inaccessible)
		if (m == called)
			return FALSE;
	return TRUE;
}

ARRAYS_DOUBLE OrvaMethod *
orva_marshal_method_from_wrapper (OrvaMethod *)
{
	return nullptr;
}

ARRAYS_DOUBLE OrvaType *
orva_type_create_from_typespec (OrvaImage *, guint32 type_spec)
{
	auto it = arrays ().typespecs.find (type_spec);
	return it == arrays ().typespecs.end () ? nullptr : it->second;
}

ARRAYS_DOUBLE OrvaMethod *
orva_marshal_get_virtual_stelemref (OrvaClass *)
{
	// The no_stelemref switch overrides a registered method, so a test can take it away without
	// clearing the field.
	return arrays ().no_stelemref ? nullptr : arrays ().stelemref;
}

ARRAYS_DOUBLE gboolean
orva_gc_is_moving (void)
{
	return arrays ().gc_moving;
}

ARRAYS_DOUBLE OrvaMethod *
orva_gc_get_managed_array_allocator (OrvaClass *)
{
	return nullptr;
}

ARRAYS_DOUBLE OrvaArray *
orva_array_new_specific (OrvaVTable *, uintptr_t)
{
	return nullptr;
}

ARRAYS_DOUBLE OrvaArray *
orva_array_new (OrvaDomain *, OrvaClass *, uintptr_t)
{
	return nullptr;
}

ARRAYS_DOUBLE OrvaDomain *
orva_domain_get (void)
{
	// One zeroed block serves as the domain for the whole process, so every call returns the same
	// pointer and unset fields read as zero.
	static OrvaDomain *d = (OrvaDomain *) calloc (1, 4096);
	return d;
}

ARRAYS_DOUBLE void
orva_domain_lock (OrvaDomain *)
{}
ARRAYS_DOUBLE void
orva_domain_unlock (OrvaDomain *)
{}
