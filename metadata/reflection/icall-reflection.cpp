/*
 * icall-reflection.cpp: the internal calls behind System.Type's member queries and structural
 * questions, and behind the method, field, property and event reflection objects.
 */
#include <stddef.h>
#include <string.h>

#include "metadata/reflection/reflection-names.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/icalls/icall-internals.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/invoke.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/loader.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/object.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/runtime/security-core-clr.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/vtable.h"
#include "metadata/loader/attributes.h"
#include "metadata/runtime/security-manager.h"

/* Object-model services are reached weakly: the internal-call table links this file into programs
 * that double the object model, and a strong reference would pull the real one in over the doubles. */
#pragma weak orva_array_addr_with_size
#pragma weak orva_security_core_clr_class_level
#pragma weak orva_field_get_value_object
#pragma weak orva_field_set_value
#pragma weak orva_field_static_set_value
#pragma weak orva_get_constant_value_from_blob
#pragma weak orva_nullable_init
#pragma weak orva_get_exception_type_load
#pragma weak orva_class_vtable
#pragma weak orva_get_delegate_invoke

enum {
	// The query functions test these bits one at a time, but orva_class_get_methods_by_name also
	// compares the whole mask with 28, which is INSTANCE + STATIC + PUBLIC (4 + 8 + 16).
	// Renumbering a flag would break that comparison.
	BFLAGS_IGNORE_CASE = 1,
	// Ends the walk at the queried class: the loops below step to NULL instead of to k->parent
	// when it is set.
	BFLAGS_DECLARED_ONLY = 2,
	BFLAGS_INSTANCE = 4,
	BFLAGS_STATIC = 8,
	BFLAGS_PUBLIC = 16,
	BFLAGS_NON_PUBLIC = 32,
	// Matters for static members of parent classes only; static_passes does not look at it for
	// instance members.
	BFLAGS_FLATTEN_HIERARCHY = 64,
};

// The low three bits of both method flags and field attributes hold one access value, not
// independent bits, so it must be masked out and compared for equality.
#define ACCESS_MASK 0x0007
#define ACCESS_PRIVATE 1
#define ACCESS_ASSEMBLY 3
#define ACCESS_PUBLIC 6
// Belongs to the visibility values in a class's flags, which have their own mask, and must not be
// compared with the ACCESS_ values above.
#define NESTED_PUBLIC 2

static OrvaType *
type_of (OrvaReflectionType *t)
{
	return t->type;
}

static OrvaObject *
type_object (OrvaDomain *domain, OrvaType *t)
{
	return orva_type_get_object (domain, t);
}

static gboolean
orva_class_has_failure (OrvaClass *klass)
{
	return klass->exception_type != 0;
}

/* The class's events in declaration order. */
static OrvaEvent *
class_get_events (OrvaClass *klass, gpointer *iter)
{
	// Events are set up on demand, so this has to run before ext is read; a class that still has
	// no ext afterwards has no events to list.
	orva_class_setup_events (klass);
	if (!klass->ext)
		return NULL;
	// The iterator holds the index of the next event rather than a pointer, so a caller starts
	// with NULL, which is index 0, and gets NULL back once the index reaches the count.
	uintptr_t i = (uintptr_t) *iter;
	if (i >= klass->ext->event.count)
		return NULL;
	*iter = (gpointer) (i + 1);
	return &klass->ext->events [i];
}

// Callers free their native buffers before calling this, because they rely on control not coming
// back from the raise.
static void
raise_class_failure (OrvaClass *klass)
{
	orva_raise_exception (orva_class_get_exception_for_failure (klass));
}

// Initialises a class and turns a failure into a managed exception. A failure recorded on the
// class takes precedence; only when there is none is the pending loader error consulted.
static void
init_checked (OrvaClass *klass)
{
	if (!orva_class_init (klass)) {
		if (orva_class_has_failure (klass))
			raise_class_failure (klass);
		orva_icall_raise_pending_loader_error ();
	}
}

// Stores one element of a reference array. Going through the write barrier lets the collector see
// the new reference; a plain assignment could hide it. The element size is fixed at one pointer,
// so the array must not hold value types.
static void
store_ref (OrvaArray *arr, guint32 i, OrvaObject *o)
{
	orva_gc_wbarrier_set_arrayref (arr, orva_array_addr_with_size (arr, sizeof (gpointer), i), o);
}

static OrvaArray *
new_ref_array (OrvaClass *eclass, guint32 n)
{
	return orva_array_new (orva_domain_get (), eclass, n);
}

// Follows strcmp: 0 means equal, so callers treat a non-zero result as a mismatch. Ignoring case
// folds ASCII letters only, and other characters must match byte for byte.
static int
compare_names (const char *a, const char *b, gboolean ignore_case)
{
	return ignore_case ? orvaeg_ascii_strcasecmp (a, b) : strcmp (a, b);
}

/* ---- structural questions ---- */

extern "C" OrvaObject *
ves_icall_get_type_parent (OrvaReflectionType *type)
{
	OrvaType *t = type_of (type);
	if (t->byref)
		return NULL;
	OrvaClass *klass = orva_class_from_orva_type (t);
	// An interface reports no parent even if its class has one set, and a root class has none to
	// report.
	if (!klass || !klass->parent || (klass->flags & TYPE_ATTRIBUTE_INTERFACE))
		return NULL;
	return type_object (orva_object_domain (&type->object), &klass->parent->byval_arg);
}

extern "C" gboolean
ves_icall_type_isbyref (OrvaReflectionType *type)
{
	return type_of (type)->byref;
}

extern "C" gboolean
ves_icall_type_ispointer (OrvaReflectionType *type)
{
	OrvaType *t = type_of (type);
	// A by-reference type keeps the type code of what it refers to and only sets the byref bit, so
	// the bit must be tested as well: int*& has the pointer code but is not a pointer.
	return !t->byref && t->type == ORVA_TYPE_PTR;
}

extern "C" gboolean
ves_icall_type_isprimitive (OrvaReflectionType *type)
{
	OrvaType *t = type_of (type);
	// The range test depends on the type codes from BOOLEAN to R8 being contiguous. The native
	// integers lie outside that run and are named separately.
	return !t->byref && ((t->type >= ORVA_TYPE_BOOLEAN && t->type <= ORVA_TYPE_R8) || t->type == ORVA_TYPE_I || t->type == ORVA_TYPE_U);
}

extern "C" gboolean
ves_icall_Type_IsArrayImpl (OrvaReflectionType *type)
{
	OrvaType *t = type_of (type);
	// Single-dimension, zero-based arrays have a code of their own (SZARRAY), so both codes have
	// to be accepted.
	return !t->byref && (t->type == ORVA_TYPE_ARRAY || t->type == ORVA_TYPE_SZARRAY);
}

extern "C" gboolean
ves_icall_type_iscomobject (OrvaReflectionType *type)
{
	// The answer is FALSE for every type; the class is initialised only so that one that fails to
	// load raises here.
	init_checked (orva_class_from_orva_type (type_of (type)));
	return FALSE;
}

extern "C" gboolean
ves_icall_OrvaType_get_IsGenericParameter (OrvaReflectionType *type)
{
	OrvaType *t = type_of (type);
	// VAR is a parameter of a generic type and MVAR a parameter of a generic method; both count.
	return !t->byref && (t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR);
}

extern "C" guint32
ves_icall_get_attributes (OrvaReflectionType *type)
{
	return orva_class_get_flags (orva_class_from_orva_type (type_of (type)));
}

/* The CoreCLR level of the type's class, read once the class is initialised. */
extern "C" gint32
vell_icall_OrvaType_get_core_clr_security_level (OrvaReflectionType *type)
{
	OrvaClass *klass = orva_class_from_orva_type (type_of (type));
	orva_class_init (klass);
	// The function is a weak reference and its address is null when nothing linked in defines it;
	// the level is then reported as 0.
	return orva_security_core_clr_class_level ? orva_security_core_clr_class_level (klass) : 0;
}

extern "C" gint32
ves_icall_OrvaType_GetArrayRank (OrvaReflectionType *type)
{
	OrvaType *t = type_of (type);
	if (t->type != ORVA_TYPE_ARRAY && t->type != ORVA_TYPE_SZARRAY)
		orva_raise_exception (orva_get_exception_argument ("type", "Type must be an array type"));
	return orva_class_from_orva_type (t)->rank;
}

extern "C" OrvaObject *
ves_icall_OrvaType_GetElementType (OrvaReflectionType *type)
{
	OrvaType *t = type_of (type);
	OrvaDomain *domain = orva_object_domain (&type->object);
	// For this kind of array the type itself points at the element class, so the answer is found
	// without initialising the array class.
	if (!t->byref && t->type == ORVA_TYPE_SZARRAY)
		return type_object (domain, &t->data.klass->byval_arg);
	OrvaClass *klass = orva_class_from_orva_type (t);
	init_checked (klass);
	// The class lookup leaves the by-reference part aside, so for T& klass is already T and its
	// by-value type is the element type.
	if (t->byref)
		return type_object (domain, &klass->byval_arg);
	// A non-null element_class is not enough by itself: the class must also have a rank, or the
	// type must be a pointer. Anything else has no element type and gives NULL.
	if (klass->element_class && (klass->rank || t->type == ORVA_TYPE_PTR))
		return type_object (domain, &klass->element_class->byval_arg);
	return NULL;
}

extern "C" OrvaObject *
ves_icall_OrvaType_get_DeclaringType (OrvaReflectionType *type)
{
	OrvaType *t = type_of (type);
	if (t->byref)
		return NULL;
	OrvaClass *klass = orva_class_from_orva_type (t);
	// For a generic parameter nesting_class is not consulted and the answer is NULL; for other
	// types it is the enclosing class, or NULL at top level.
	OrvaClass *owner = (t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR) ? NULL : klass->nesting_class;
	return owner ? type_object (orva_object_domain (&type->object), &owner->byval_arg) : NULL;
}

extern "C" OrvaObject *
ves_icall_OrvaType_get_Assembly (OrvaReflectionType *type)
{
	OrvaClass *klass = orva_class_from_orva_type (type_of (type));
	return orva_assembly_get_object (orva_object_domain (&type->object), klass->image->assembly);
}

/* TypeCode of a type; 1 (Object) for anything without a code of its own. */
extern "C" gint32
ves_icall_type_GetTypeCodeInternal (OrvaReflectionType *type)
{
	OrvaType *t = type_of (type);
	if (t->byref)
		return 1;
	int code = t->type;
	OrvaClass *klass = NULL;
	// The loop is there for enums only: every other case returns on its first pass.
	for (;;) {
		switch (code) {
		case ORVA_TYPE_BOOLEAN: return 3;
		case ORVA_TYPE_CHAR: return 4;
		case ORVA_TYPE_I1: return 5;
		case ORVA_TYPE_U1: return 6;
		case ORVA_TYPE_I2: return 7;
		case ORVA_TYPE_U2: return 8;
		case ORVA_TYPE_I4: return 9;
		case ORVA_TYPE_U4: return 10;
		case ORVA_TYPE_I8: return 11;
		case ORVA_TYPE_U8: return 12;
		case ORVA_TYPE_R4: return 13;
		case ORVA_TYPE_R8: return 14;
		case ORVA_TYPE_STRING: return 18;
		case ORVA_TYPE_VALUETYPE:
			klass = t->data.klass;
			// An enum has the code of its underlying type, so the switch is run again on that
			// type. An enum based on int goes from VALUETYPE to I4 and returns 9. Both t and code
			// must be replaced, as the VALUETYPE case reads its class through t.
			if (klass->enumtype) {
				t = orva_class_enum_basetype (klass);
				code = t->type;
				continue;
			}
			// Decimal and DateTime have no type code of their own and are recognised by name. The
			// image test keeps a user's own System.Decimal in another assembly from matching.
			if (klass->image == orva_get_corlib () && !strcmp (klass->name_space, "System")) {
				if (!strcmp (klass->name, "Decimal"))
					return 15;
				if (!strcmp (klass->name, "DateTime"))
					return 16;
			}
			return 1;
		case ORVA_TYPE_CLASS:
			klass = t->data.klass;
			if (klass->image == orva_get_corlib () && !strcmp (klass->name_space, "System") &&
			        !strcmp (klass->name, "DBNull"))
				return 2;
			return 1;
		default:
			/* void, pointers, native integers, object, arrays, generics, typed references and
			 * anything unknown. */
			return 1;
		}
	}
}

/* ---- member queries ---- */

static gboolean
method_access_passes (OrvaMethod *m, guint32 bflags, OrvaClass *klass, OrvaClass *start)
{
	// Decides visibility for a method found on klass when the query began at start. Each method is
	// either public, and needs PUBLIC, or anything else, and needs NON_PUBLIC.
	guint32 access = m->flags & ACCESS_MASK;
	if (access == ACCESS_PUBLIC)
		return (bflags & BFLAGS_PUBLIC) != 0;
	if (!(bflags & BFLAGS_NON_PUBLIC))
		return FALSE;
	// Private methods are reported only for the class the query started at. An assembly or family
	// method of a parent still passes.
	if (access == ACCESS_PRIVATE && klass != start)
		return FALSE;
	return TRUE;
}

// Applies the static and instance flags to a member of klass. The caller passes the static bit
// because methods and fields each have their own constant for it.
static gboolean
static_passes (guint32 flags, guint32 static_bit, guint32 bflags, OrvaClass *klass, OrvaClass *start)
{
	if (flags & static_bit) {
		if (!(bflags & BFLAGS_STATIC))
			return FALSE;
		// Inherited statics need FLATTEN_HIERARCHY. With flags 24 (STATIC + PUBLIC) a public
		// static of the start class passes but one of its parent does not; with 88 (24 + 64) both
		// do.
		return klass == start || (bflags & BFLAGS_FLATTEN_HIERARCHY);
	}
	return (bflags & BFLAGS_INSTANCE) != 0;
}

static gboolean
is_ctor_name (const char *n)
{
	// The test of the first character settles nearly all names without a string comparison.
	return n [0] == '.' && (!strcmp (n, ".ctor") || !strcmp (n, ".cctor"));
}

/* The methods of the class (and its parents unless DeclaredOnly) passing the binding flags, an
 * override seen once. NULL with *ex set on a class failure. */
extern "C" OrvaegPtrArray *
orva_class_get_methods_by_name (OrvaClass *klass, const char *name, guint32 bflags, gboolean ignore_case,
        gboolean allow_ctors, OrvaException **ex)
{
	*ex = NULL;
	// On success the caller owns this array and must free it; it holds plain OrvaMethod pointers.
	// An empty array means nothing matched, whereas NULL means a class could not be initialised.
	OrvaegPtrArray *res = orvaeg_g_ptr_array_new ();
	// Shortcut for an exact lookup of a delegate's Invoke with INSTANCE + STATIC + PUBLIC: it
	// answers without initialising the class or walking its parents. If no Invoke is found, the
	// general search below runs.
	if (name && klass->delegate && !strcmp (name, "Invoke") && bflags == 28) {
		OrvaMethod *invoke = orva_get_delegate_invoke (klass);
		if (invoke) {
			orvaeg_g_ptr_array_add (res, invoke);
			return res;
		}
	}
	if (!orva_class_init (klass))
		goto fail;
	{
		// The enclosing braces limit the scope of the locals, since C++ does not allow the earlier
		// goto to jump past their initialisation into a scope where they are still alive.
		int nslots;
		if (klass->flags & TYPE_ATTRIBUTE_INTERFACE)
			nslots = (int) orva_class_num_methods (klass);
		else
			nslots = orva_class_get_vtable_size (klass) > 0 ? orva_class_get_vtable_size (klass) : 0;
		// A bitmap with one bit per slot, set once a derived class has overridden that slot. The
		// extra word rounds up and keeps the size above zero: 40 slots take 40 / 32 + 1 = 2 words,
		// and 0 slots take 1.
		guint32 *taken = (guint32 *) orvaeg_malloc0 (sizeof (guint32) * (nslots / 32 + 1));
		// Kept apart from klass, which is overwritten when a parent fails, because the access and
		// static tests need the class the query began with.
		OrvaClass *start = klass;
		for (OrvaClass *k = klass; k; k = (bflags & BFLAGS_DECLARED_ONLY) ? NULL : k->parent) {
			if (k != klass && !orva_class_init (k)) {
				orvaeg_g_free (taken);
				// The code at fail reads the failure from klass, so klass is pointed at the parent
				// that failed rather than the class that was asked about.
				klass = k;
				goto fail;
			}
			gpointer iter = NULL;
			OrvaMethod *m;
			while ((m = orva_class_get_methods (k, &iter))) {
				// Non-virtual methods get -1 and bypass the slot bookkeeping, so a method that
				// merely hides a parent's method of the same name does not remove it from the
				// result.
				int slot = (m->flags & METHOD_ATTRIBUTE_VIRTUAL) ? orva_method_get_vtable_slot (m) : -1;
				if (slot >= 0 && slot < nslots) {
					// Derived classes are visited first, so a taken slot means this is the
					// overridden version and must be dropped. Slot 35 is bit 3 of word 1.
					if (taken [slot / 32] & (1u << (slot % 32)))
						continue;
					// An override reserves its slot against the versions in parent classes. A
					// method that opens a new slot has no earlier version there and need not. If
					// Derived overrides slot 3, bit 3 is set and the parent's slot 3 method is
					// skipped later.
					if (!(m->flags & METHOD_ATTRIBUTE_NEW_SLOT))
						taken [slot / 32] |= 1u << (slot % 32);
				}
				// The filters run only after the slot has been marked. An override that is
				// filtered out must still hide the version it replaces, which would otherwise show
				// up in its place.
				if (!allow_ctors && is_ctor_name (m->name))
					continue;
				if (!method_access_passes (m, bflags, k, start))
					continue;
				if (!static_passes (m->flags, METHOD_ATTRIBUTE_STATIC, bflags, k, start))
					continue;
				if (name && compare_names (name, m->name, ignore_case))
					continue;
				orvaeg_g_ptr_array_add (res, m);
			}
		}
		orvaeg_g_free (taken);
		return res;
	}
fail:
	orvaeg_g_ptr_array_free (res, TRUE);
	// A failure recorded on the class wins over a loader error. If there is neither, *ex stays
	// NULL and the caller sees only the NULL result.
	if (orva_class_has_failure (klass)) {
		*ex = orva_class_get_exception_for_failure (klass);
	} else if (orva_loader_get_last_error ()) {
		*ex = orva_loader_error_prepare_exception (orva_loader_get_last_error ());
		// The error has been turned into an exception by now; left pending, it would be reported
		// again by some later, unrelated operation.
		orva_loader_clear_error ();
	}
	return NULL;
}

extern "C" OrvaArray *
ves_icall_Type_GetMethodsByName (OrvaReflectionType *type, OrvaString *name, guint32 bflags, gboolean ignore_case,
        OrvaReflectionType *reftype)
{
	static OrvaClass *method_info_class;
	// Looked up on the first call and kept for the following ones.
	if (!method_info_class)
		method_info_class = orva_reflection_class ("MethodInfo");
	OrvaType *t = type_of (type);
	// A by-reference type has no members of its own, so the answer is an empty array rather than
	// NULL.
	if (t->byref)
		return new_ref_array (method_info_class, 0);
	OrvaClass *klass = orva_class_from_orva_type (t);
	// The class handed to each method object as the one it was reflected through; without reftype
	// it is the queried class itself. It has no influence on which methods are found.
	OrvaClass *refklass = reftype ? orva_class_from_orva_type (reftype->type) : klass;
	char *mname = name ? orva_string_to_utf8 (name) : NULL;
	OrvaException *ex;
	OrvaegPtrArray *methods = orva_class_get_methods_by_name (klass, mname, bflags, ignore_case, FALSE, &ex);
	// The name is needed only for the search and is released before the raise below, which would
	// skip any later cleanup.
	orvaeg_g_free (mname);
	if (!methods) {
		// A failed search without an exception is answered with an empty array.
		if (ex)
			orva_raise_exception (ex);
		return new_ref_array (method_info_class, 0);
	}
	OrvaDomain *domain = orva_object_domain (&type->object);
	OrvaArray *res = new_ref_array (method_info_class, methods->len);
	for (guint i = 0; i < methods->len; i++)
		store_ref (res, i, orva_method_get_object (domain, (OrvaMethod *) methods->pdata [i], refklass));
	orvaeg_g_ptr_array_free (methods, TRUE);
	return res;
}

static gboolean
field_is_deleted (OrvaClassField *f)
{
	// A field counts as deleted only if it has one of the two special-name flags as well as the
	// name; an ordinary field that happens to be called _Deleted is still listed.
	return (f->type->attrs & (FIELD_ATTRIBUTE_SPECIAL_NAME | FIELD_ATTRIBUTE_RT_SPECIAL_NAME)) &&
	        !strcmp (f->name, "_Deleted");
}

// The access rules are those of method_access_passes, applied to the attributes stored on the
// field's type: public needs PUBLIC, everything else needs NON_PUBLIC, and private fields count on
// the start class only.
static gboolean
field_passes (OrvaClassField *f, guint32 bflags, OrvaClass *k, OrvaClass *start)
{
	if (field_is_deleted (f))
		return FALSE;
	guint32 access = f->type->attrs & ACCESS_MASK;
	if (access == ACCESS_PUBLIC) {
		if (!(bflags & BFLAGS_PUBLIC))
			return FALSE;
	} else {
		if (!(bflags & BFLAGS_NON_PUBLIC))
			return FALSE;
		if (access == ACCESS_PRIVATE && k != start)
			return FALSE;
	}
	return static_passes (f->type->attrs, FIELD_ATTRIBUTE_STATIC, bflags, k, start);
}

extern "C" OrvaArray *
ves_icall_Type_GetFields_internal (OrvaReflectionType *type, guint32 bflags, OrvaReflectionType *reftype)
{
	static OrvaClass *field_info_class;
	if (!field_info_class)
		field_info_class = orva_reflection_class ("FieldInfo");
	OrvaType *t = type_of (type);
	if (t->byref)
		return new_ref_array (field_info_class, 0);
	OrvaClass *start = orva_class_from_orva_type (t);
	OrvaClass *refklass = reftype ? orva_class_from_orva_type (reftype->type) : start;
	OrvaegPtrArray *found = orvaeg_g_ptr_array_new ();
	// Walks from the derived class upwards, so the start class's own fields come first. Names are
	// not compared: a field that hides an inherited one is listed along with it if both pass the
	// flags.
	for (OrvaClass *k = start; k; k = (bflags & BFLAGS_DECLARED_ONLY) ? NULL : k->parent) {
		if (!orva_class_init (k) && orva_class_has_failure (k)) {
			// The list is native memory and has to go before the raise, which does not return
			// here.
			orvaeg_g_ptr_array_free (found, TRUE);
			raise_class_failure (k);
		}
		gpointer iter = NULL;
		OrvaClassField *f;
		while ((f = orva_class_get_fields (k, &iter)))
			if (field_passes (f, bflags, k, start))
				orvaeg_g_ptr_array_add (found, f);
	}
	OrvaDomain *domain = orva_object_domain (&type->object);
	OrvaArray *res = new_ref_array (field_info_class, found->len);
	for (guint i = 0; i < found->len; i++)
		store_ref (res, i, orva_field_get_object (domain, refklass, (OrvaClassField *) found->pdata [i]));
	orvaeg_g_ptr_array_free (found, TRUE);
	return res;
}

extern "C" OrvaObject *
ves_icall_Type_GetField (OrvaReflectionType *type, OrvaString *name, guint32 bflags)
{
	// A null name raises even for a by-reference type, since this test comes before the byref one.
	if (!name)
		orva_raise_exception (orva_get_exception_argument_null ("name"));
	OrvaType *t = type_of (type);
	if (t->byref)
		return NULL;
	OrvaClass *start = orva_class_from_orva_type (t);
	char *fname = orva_string_to_utf8 (name);
	OrvaObject *res = NULL;
	// The walk stops as soon as res is set, so the field of the most derived class wins over a
	// hidden one with the same name.
	for (OrvaClass *k = start; k && !res; k = (bflags & BFLAGS_DECLARED_ONLY) ? NULL : k->parent) {
		if (!orva_class_init (k) && orva_class_has_failure (k)) {
			orvaeg_g_free (fname);
			raise_class_failure (k);
		}
		gpointer iter = NULL;
		OrvaClassField *f;
		while ((f = orva_class_get_fields (k, &iter))) {
			if (!field_passes (f, bflags, k, start) || compare_names (fname, f->name, bflags & BFLAGS_IGNORE_CASE))
				continue;
			// The field object gets k, the class where the field was found, as its reflected
			// class, not the class the query started at.
			res = orva_field_get_object (orva_object_domain (&type->object), k, f);
			// Leaves the inner loop only; the !res test in the outer loop's condition ends the
			// walk over the parents.
			break;
		}
	}
	orvaeg_g_free (fname);
	return res;
}

static gboolean
accessor_nonpublic_passes (OrvaMethod *m, OrvaClass *k, OrvaClass *start)
{
	// True only for an accessor that exists, is not public and, if private, belongs to the start
	// class. A missing accessor therefore never makes a property visible.
	return m && (m->flags & ACCESS_MASK) != ACCESS_PUBLIC && ((m->flags & ACCESS_MASK) != ACCESS_PRIVATE || k == start);
}

static gboolean
signatures_equal (OrvaMethod *a, OrvaMethod *b)
{
	return orva_metadata_signature_equal (orva_method_signature (a), orva_method_signature (b));
}

/* Same name and, for each accessor both have, the same signature. */
static gboolean
property_equal (OrvaProperty *a, OrvaProperty *b)
{
	// The comparison is case-sensitive even for queries that ignore case, so properties Foo and
	// foo stay separate results.
	if (strcmp (a->name, b->name))
		return FALSE;
	// Comparing signatures keeps indexer overloads apart, as this[int] and this[string] share a
	// name. If the two have no accessor in common, for example one has only a getter and the other
	// only a setter, the name alone makes them equal.
	if (a->get && b->get && !signatures_equal (a->get, b->get))
		return FALSE;
	if (a->set && b->set && !signatures_equal (a->set, b->set))
		return FALSE;
	return TRUE;
}

extern "C" OrvaArray *
ves_icall_Type_GetPropertiesByName (OrvaReflectionType *type, OrvaString *name, guint32 bflags,
        gboolean ignore_case, OrvaReflectionType *reftype)
{
	static OrvaClass *property_info_class;
	if (!property_info_class)
		property_info_class = orva_reflection_class ("PropertyInfo");
	OrvaType *t = type_of (type);
	if (t->byref)
		return new_ref_array (property_info_class, 0);
	OrvaClass *start = orva_class_from_orva_type (t);
	(void) reftype;
	char *pname = name ? orva_string_to_utf8 (name) : NULL;
	OrvaegPtrArray *found = orvaeg_g_ptr_array_new ();
	for (OrvaClass *k = start; k; k = (bflags & BFLAGS_DECLARED_ONLY) ? NULL : k->parent) {
		if (!orva_class_init (k) && orva_class_has_failure (k)) {
			orvaeg_g_free (pname);
			orvaeg_g_ptr_array_free (found, TRUE);
			raise_class_failure (k);
		}
		gpointer iter = NULL;
		OrvaProperty *p;
		while ((p = orva_class_get_properties (k, &iter))) {
			// One public accessor makes the whole property public: a public getter with a private
			// setter is found with PUBLIC and not with NON_PUBLIC alone.
			gboolean pub = (p->get && (p->get->flags & ACCESS_MASK) == ACCESS_PUBLIC) ||
			        (p->set && (p->set->flags & ACCESS_MASK) == ACCESS_PUBLIC);
			if (pub) {
				if (!(bflags & BFLAGS_PUBLIC))
					continue;
			} else {
				if (!(bflags & BFLAGS_NON_PUBLIC))
					continue;
				// One accessor that may be seen is enough. A parent's property whose accessors are
				// all private is dropped here, as is a property without accessors.
				if (!accessor_nonpublic_passes (p->get, k, start) && !accessor_nonpublic_passes (p->set, k, start))
					continue;
			}
			// The getter decides whether the property is static, and the setter does so only when
			// there is no getter.
			OrvaMethod *rep = p->get ? p->get : p->set;
			if (!rep || !static_passes (rep->flags, METHOD_ATTRIBUTE_STATIC, bflags, k, start))
				continue;
			if (pname && compare_names (pname, p->name, ignore_case))
				continue;
			// Derived classes come first in the list, so an equal property met later is the
			// overridden or hidden one and is left out.
			gboolean dup = FALSE;
			for (guint i = 0; i < found->len && !dup; i++)
				dup = property_equal ((OrvaProperty *) found->pdata [i], p);
			if (!dup)
				orvaeg_g_ptr_array_add (found, p);
		}
	}
	orvaeg_g_free (pname);
	OrvaDomain *domain = orva_object_domain (&type->object);
	OrvaArray *res = new_ref_array (property_info_class, found->len);
	// Every property object gets the class the query started at as its reflected class, including
	// properties declared by a parent.
	for (guint i = 0; i < found->len; i++)
		store_ref (res, i, orva_property_get_object (domain, start, (OrvaProperty *) found->pdata [i]));
	orvaeg_g_ptr_array_free (found, TRUE);
	return res;
}

static gboolean
event_passes (OrvaEvent *e, guint32 bflags, OrvaClass *k, OrvaClass *start)
{
	// One accessor stands for the event in the access and static tests: add if present, then
	// remove, then raise.
	OrvaMethod *rep = e->add ? e->add : e->remove ? e->remove :
	                                                e->raise;
	// With no accessor there are no flags to test, so the event is treated as a non-public
	// instance member and needs both of those bits.
	if (!rep)
		return (bflags & BFLAGS_NON_PUBLIC) && (bflags & BFLAGS_INSTANCE);
	if ((rep->flags & ACCESS_MASK) == ACCESS_PUBLIC) {
		if (!(bflags & BFLAGS_PUBLIC))
			return FALSE;
	} else {
		if (!(bflags & BFLAGS_NON_PUBLIC))
			return FALSE;
		if ((rep->flags & ACCESS_MASK) == ACCESS_PRIVATE && k != start)
			return FALSE;
	}
	return static_passes (rep->flags, METHOD_ATTRIBUTE_STATIC, bflags, k, start);
}

// Shared by the list query and the single lookup; a NULL name matches every event. The caller owns
// the returned array, which is never NULL but may be empty.
static OrvaegPtrArray *
collect_events (OrvaClass *start, const char *name, guint32 bflags)
{
	OrvaegPtrArray *found = orvaeg_g_ptr_array_new ();
	for (OrvaClass *k = start; k; k = (bflags & BFLAGS_DECLARED_ONLY) ? NULL : k->parent) {
		if (!orva_class_init (k) && orva_class_has_failure (k)) {
			orvaeg_g_ptr_array_free (found, TRUE);
			raise_class_failure (k);
		}
		gpointer iter = NULL;
		OrvaEvent *e;
		while ((e = class_get_events (k, &iter))) {
			if (!event_passes (e, bflags, k, start))
				continue;
			if (name && compare_names (name, e->name, bflags & BFLAGS_IGNORE_CASE))
				continue;
			// Events are matched by name alone, with no look at their types. As the most derived
			// class is visited first, its event hides those of the same name in the parents.
			gboolean dup = FALSE;
			for (guint i = 0; i < found->len && !dup; i++)
				dup = !strcmp (((OrvaEvent *) found->pdata [i])->name, e->name);
			if (!dup)
				orvaeg_g_ptr_array_add (found, e);
		}
	}
	return found;
}

extern "C" OrvaArray *
ves_icall_Type_GetEvents_internal (OrvaReflectionType *type, guint32 bflags, OrvaReflectionType *reftype)
{
	static OrvaClass *event_info_class;
	if (!event_info_class)
		event_info_class = orva_reflection_class ("EventInfo");
	(void) reftype;
	OrvaType *t = type_of (type);
	if (t->byref)
		return new_ref_array (event_info_class, 0);
	OrvaClass *start = orva_class_from_orva_type (t);
	OrvaegPtrArray *found = collect_events (start, NULL, bflags);
	OrvaDomain *domain = orva_object_domain (&type->object);
	OrvaArray *res = new_ref_array (event_info_class, found->len);
	for (guint i = 0; i < found->len; i++)
		store_ref (res, i, orva_event_get_object (domain, start, (OrvaEvent *) found->pdata [i]));
	orvaeg_g_ptr_array_free (found, TRUE);
	return res;
}

extern "C" OrvaObject *
ves_icall_OrvaType_GetEvent (OrvaReflectionType *type, OrvaString *name, guint32 bflags)
{
	OrvaType *t = type_of (type);
	// A null name gives NULL here, while GetField and GetNestedType raise for it.
	if (t->byref || !name)
		return NULL;
	OrvaClass *start = orva_class_from_orva_type (t);
	char *ename = orva_string_to_utf8 (name);
	OrvaegPtrArray *found = collect_events (start, ename, bflags);
	orvaeg_g_free (ename);
	// Entry 0 comes from the most derived class with a match, so it is the one that hides any
	// others.
	OrvaObject *res =
	        found->len ? orva_event_get_object (orva_object_domain (&type->object), start, (OrvaEvent *) found->pdata [0]) : NULL;
	orvaeg_g_ptr_array_free (found, TRUE);
	return res;
}

static gboolean
nested_passes (OrvaClass *nc, guint32 bflags)
{
	// Nested types are either public or everything else. There is no test for private ones of a
	// parent, unlike the rule for methods and fields.
	if ((nc->flags & TYPE_ATTRIBUTE_VISIBILITY_MASK) == NESTED_PUBLIC)
		return (bflags & BFLAGS_PUBLIC) != 0;
	return (bflags & BFLAGS_NON_PUBLIC) != 0;
}

// Maps a generic instance to the class it was instantiated from and returns any other class
// unchanged. The nested type queries read their lists from that class, so List<int> and
// List<string> give the same nested types.
static OrvaClass *
definition (OrvaClass *k)
{
	return k->generic_class ? k->generic_class->container_class : k;
}

extern "C" OrvaArray *
ves_icall_Type_GetNestedTypes (OrvaReflectionType *type, guint32 bflags)
{
	OrvaType *t = type_of (type);
	if (t->byref)
		return new_ref_array (orva_defaults.orvatype_class, 0);
	OrvaClass *klass = definition (orva_class_from_orva_type (t));
	init_checked (klass);
	OrvaegPtrArray *found = orvaeg_g_ptr_array_new ();
	gpointer iter = NULL;
	OrvaClass *nc;
	// Only this one class is searched: parents are not walked, whatever the flags say.
	while ((nc = orva_class_get_nested_types (klass, &iter)))
		if (nested_passes (nc, bflags))
			orvaeg_g_ptr_array_add (found, nc);
	OrvaDomain *domain = orva_object_domain (&type->object);
	OrvaArray *res = new_ref_array (orva_defaults.orvatype_class, found->len);
	for (guint i = 0; i < found->len; i++)
		store_ref (res, i, type_object (domain, &((OrvaClass *) found->pdata [i])->byval_arg));
	orvaeg_g_ptr_array_free (found, TRUE);
	return res;
}

extern "C" OrvaObject *
ves_icall_Type_GetNestedType (OrvaReflectionType *type, OrvaString *name, guint32 bflags)
{
	if (!name)
		orva_raise_exception (orva_get_exception_argument_null ("name"));
	OrvaType *t = type_of (type);
	if (t->byref)
		return NULL;
	char *nname = orva_string_to_utf8 (name);
	OrvaObject *res = NULL;
	// Unlike the list query, this one goes up the parents until a match is found. The step uses k
	// and not its definition, so the walk follows the instance's own parent chain.
	for (OrvaClass *k = orva_class_from_orva_type (t); k && !res;
	        k = (bflags & BFLAGS_DECLARED_ONLY) ? NULL : k->parent) {
		OrvaClass *d = definition (k);
		if (!orva_class_init (d) && orva_class_has_failure (d)) {
			orvaeg_g_free (nname);
			raise_class_failure (d);
		}
		gpointer iter = NULL;
		OrvaClass *nc;
		while ((nc = orva_class_get_nested_types (d, &iter))) {
			if (nested_passes (nc, bflags) && !strcmp (nc->name, nname)) {
				res = type_object (orva_object_domain (&type->object), &nc->byval_arg);
				break;
			}
		}
	}
	orvaeg_g_free (nname);
	return res;
}

// Adds an interface and, recursively, the ones it extends. If a class lists IA and IC and both
// extend IB, the set becomes IA, IB, IC: IB is reached again through IC and stopped by the test at
// the top.
static void
add_interface (OrvaegPtrArray *set, OrvaClass *iface)
{
	for (guint i = 0; i < set->len; i++)
		if (set->pdata [i] == iface)
			return;
	// Added before the recursion, so each interface precedes the ones it extends and a repeated
	// visit ends at once.
	orvaeg_g_ptr_array_add (set, iface);
	OrvaError error;
	orva_error_init (&error);
	orva_class_setup_interfaces (iface, &error);
	orva_error_cleanup (&error);
	for (int i = 0; i < iface->interface_count; i++)
		add_interface (set, iface->interfaces [i]);
}

extern "C" OrvaArray *
ves_icall_Type_GetInterfaces (OrvaReflectionType *type)
{
	OrvaType *t = type_of (type);
	OrvaDomain *domain = orva_object_domain (&type->object);
	OrvaClass *klass = orva_class_from_orva_type (t);
	OrvaegPtrArray *set = orvaeg_g_ptr_array_new ();
	// Interfaces of the parents belong to the answer as well; add_interface removes those repeated
	// along the chain.
	for (OrvaClass *k = klass; k; k = k->parent) {
		OrvaError error;
		orva_error_init (&error);
		// Raises only if the setup both failed and left an error; the native set is freed first
		// because the raise does not return.
		if (!orva_class_setup_interfaces (k, &error) && !orva_error_ok (&error)) {
			orvaeg_g_ptr_array_free (set, TRUE);
			orva_error_raise_exception (&error);
		}
		orva_error_cleanup (&error);
		for (int i = 0; i < k->interface_count; i++)
			add_interface (set, k->interfaces [i]);
	}
	if (!set->len) {
		orvaeg_g_ptr_array_free (set, TRUE);
		// Types without interfaces share one empty array per domain, made on first need.
		if (!domain->empty_types) {
			OrvaArray *empty = orva_array_new (domain, orva_defaults.orvatype_class, 0);
			orva_domain_lock (domain);
			// The array is allocated before the lock is taken, so another thread may have stored
			// its own in between. This second test keeps the first one stored, and the extra array
			// is left to the collector.
			if (!domain->empty_types)
				orva_gc_wbarrier_generic_store (&domain->empty_types, &empty->obj);
			orva_domain_unlock (domain);
		}
		return domain->empty_types;
	}
	OrvaArray *res = new_ref_array (orva_defaults.orvatype_class, set->len);
	for (guint i = 0; i < set->len; i++)
		store_ref (res, i, type_object (domain, &((OrvaClass *) set->pdata [i])->byval_arg));
	orvaeg_g_ptr_array_free (set, TRUE);
	return res;
}

/* ---- methods ---- */

extern "C" OrvaString *
ves_icall_OrvaMethod_get_name (OrvaReflectionMethod *m)
{
	OrvaString *name = orva_string_new (orva_object_domain (&m->object), m->method->name);
	// The string is also stored in the reflection object, through the barrier since that object is
	// on the managed heap. This function does not read the stored name: each call makes a new
	// string.
	orva_gc_wbarrier_set_field (&m->object, &m->name, &name->object);
	return name;
}

extern "C" gint32
vell_icall_get_method_attributes (OrvaMethod *method)
{
	return method->flags;
}

extern "C" void
ves_icall_get_method_info (OrvaMethod *method, OrvaMethodInfoRecord *info)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaError error;
	orva_error_init (&error);
	OrvaMethodSignature *sig = orva_method_signature_checked (method, &error);
	// Without a signature there is no return type or calling convention to report, so the error is
	// raised before anything is written to info.
	if (!sig)
		orva_error_raise_exception (&error);
	// The record's reference fields are written through the barrier so that the collector learns
	// of them; the plain integers below need no such care.
	orva_gc_wbarrier_generic_store (&info->parent, type_object (domain, &method->klass->byval_arg));
	orva_gc_wbarrier_generic_store (&info->ret, type_object (domain, sig->ret));
	info->attrs = method->flags;
	info->implattrs = method->iflags;
	// The low part is 2 for convention 5 or when there is a sentinel position (0 or above),
	// otherwise 1. The two this flags are then added as bits, so an ordinary instance method gives
	// 1 | 0x20 = 0x21.
	guint32 cc = (sig->call_convention == 5 || sig->sentinelpos >= 0) ? 2 : 1;
	if (sig->hasthis)
		cc |= 0x20;
	if (sig->explicit_this)
		cc |= 0x40;
	info->callconv = cc;
}

extern "C" OrvaObject *
ves_icall_OrvaMethod_get_base_method (OrvaReflectionMethod *m, gboolean definition_flag)
{
	OrvaMethod *method = m->method;
	OrvaClass *klass = method->klass;
	// These methods override nothing: they are non-virtual, belong to an interface or open a slot
	// of their own. The same reflection object is handed back, and callers can tell from that that
	// there is no base.
	if (!klass || !(method->flags & METHOD_ATTRIBUTE_VIRTUAL) || (klass->flags & TYPE_ATTRIBUTE_INTERFACE) ||
	        (method->flags & METHOD_ATTRIBUTE_NEW_SLOT))
		return &m->object;
	int slot = orva_method_get_vtable_slot (method);
	if (slot < 0)
		return &m->object;
	OrvaClass *start = definition (klass);
	OrvaClass *candidate;
	// With the flag set, this looks for the topmost ancestor whose vtable still contains the slot,
	// which is where the method was first declared. For slot 6 with vtable sizes 9 (the class), 8
	// (its parent) and 4 (the root), the parent is chosen, because 4 <= 6 ends the walk.
	if (definition_flag) {
		candidate = start;
		for (OrvaClass *p = start->parent; p; p = p->parent) {
			// The vtable size is read right after this, so the ancestor has to be initialised
			// first.
			orva_class_init (p);
			if (orva_class_get_vtable_size (p) <= slot)
				break;
			candidate = p;
		}
	} else {
		// Without the flag only the direct parent is considered, which gives the version that this
		// override replaces.
		candidate = start->parent;
		if (!candidate)
			return &m->object;
	}
	orva_class_init (candidate);
	// Covers the cases without a base: no ancestor has the slot, the direct parent's vtable is too
	// short, or there is no vtable to read. The size test must come before the slot is indexed
	// below.
	if (candidate == klass || orva_class_get_vtable_size (candidate) <= slot || !candidate->vtable)
		return &m->object;
	// The entry is whatever implementation the candidate uses for the slot, which it may itself
	// have inherited.
	OrvaMethod *base = candidate->vtable [slot];
	if (!base)
		return &m->object;
	return orva_method_get_object (orva_domain_get (), base, NULL);
}

extern "C" OrvaArray *
ves_icall_get_parameter_info (OrvaMethod *method, OrvaObject *member)
{
	return orva_param_get_objects_internal (orva_domain_get (), method, member);
}

/* ---- properties and events ---- */

enum {
	// Bits of the request mask of ves_icall_get_property_info. Managed code passes the same
	// values, so they must stay as they are.
	PINFO_ATTRS = 0x01,
	PINFO_GET = 0x02,
	PINFO_SET = 0x04,
	PINFO_PARENT = 0x08,
	PINFO_DECLARING = 0x10,
	PINFO_NAME = 0x20,
};

extern "C" void
ves_icall_get_property_info (OrvaReflectionProperty *property, OrvaPropertyInfoRecord *info, guint32 req)
{
	// Only the requested parts are filled in; the other fields of info keep what the caller put
	// there. This avoids creating strings and method objects that nobody asked for.
	OrvaDomain *domain = orva_object_domain (&property->object);
	OrvaProperty *p = property->property;
	// The parent is the class the property was reflected through, whereas the declaring type below
	// is the class that defines it. They differ for an inherited property.
	if (req & PINFO_PARENT)
		orva_gc_wbarrier_generic_store (&info->parent, type_object (domain, &property->klass->byval_arg));
	if (req & PINFO_DECLARING)
		orva_gc_wbarrier_generic_store (&info->declaring_type, type_object (domain, &p->parent->byval_arg));
	if (req & PINFO_NAME)
		orva_gc_wbarrier_generic_store (&info->name, &orva_string_new (domain, p->name)->object);
	if (req & PINFO_ATTRS)
		info->attrs = p->attrs;
	// A missing accessor is stored as NULL, which overwrites any old value in the record.
	if (req & PINFO_GET)
		orva_gc_wbarrier_generic_store (&info->get, p->get ? orva_method_get_object (domain, p->get, property->klass) : NULL);
	if (req & PINFO_SET)
		orva_gc_wbarrier_generic_store (&info->set, p->set ? orva_method_get_object (domain, p->set, property->klass) : NULL);
}

extern "C" void
ves_icall_get_event_info (OrvaReflectionEvent *event, OrvaEventInfoRecord *info)
{
	OrvaDomain *domain = orva_object_domain (&event->object);
	OrvaEvent *e = event->event;
	orva_gc_wbarrier_generic_store (&info->declaring_type, type_object (domain, &e->parent->byval_arg));
	orva_gc_wbarrier_generic_store (&info->reflected_type, type_object (domain, &event->klass->byval_arg));
	orva_gc_wbarrier_generic_store (&info->name, &orva_string_new (domain, e->name)->object);
	// The accessors are created with no reflected class, in contrast to those of a property, which
	// get property->klass.
	orva_gc_wbarrier_generic_store (&info->add_method, e->add ? orva_method_get_object (domain, e->add, NULL) : NULL);
	orva_gc_wbarrier_generic_store (&info->remove_method,
	        e->remove ? orva_method_get_object (domain, e->remove, NULL) : NULL);
	orva_gc_wbarrier_generic_store (&info->raise_method, e->raise ? orva_method_get_object (domain, e->raise, NULL) : NULL);
	info->attrs = e->attrs;
	// The other accessors form an array that ends with a NULL pointer, so they are counted first
	// to size the managed array. If the event has none, other_methods is not written at all.
	if (e->other) {
		guint32 n = 0;
		while (e->other [n])
			n++;
		OrvaArray *others = new_ref_array (orva_defaults.method_info_class, n);
		for (guint32 i = 0; i < n; i++)
			store_ref (others, i, orva_method_get_object (domain, e->other [i], NULL));
		orva_gc_wbarrier_generic_store (&info->other_methods, (OrvaObject *) others);
	}
}

/* ---- fields ---- */

extern "C" OrvaObject *
ves_icall_OrvaField_GetParentType (OrvaReflectionField *field, gboolean declaring)
{
	// An inherited field has two answers: the class that declares it, or the class it was
	// reflected through.
	OrvaClass *k = declaring ? field->field->parent : field->klass;
	return type_object (orva_object_domain (&field->object), &k->byval_arg);
}

extern "C" OrvaObject *
ves_icall_OrvaField_ResolveType (OrvaReflectionField *field)
{
	OrvaError error;
	orva_error_init (&error);
	// The type may have to be resolved at this point, and that can fail, so the checked call is
	// used and its error raised.
	OrvaType *t = orva_field_get_type_checked (field->field, &error);
	if (!t)
		orva_error_raise_exception (&error);
	return type_object (orva_object_domain (&field->object), t);
}

extern "C" gint32
ves_icall_OrvaField_GetFieldOffset (OrvaReflectionField *field)
{
	OrvaClass *k = field->field->parent;
	init_checked (k);
	// Stored offsets count from the start of the object, header included, while callers get them
	// relative to the first field. With a 16-byte header, a stored offset of 24 is reported as 8.
	return field->field->offset - (gint32) sizeof (OrvaObject);
}

static void
raise_named (const char *name_space, const char *name, const char *msg)
{
	// The exception class is looked up by name in the core library, so both names must match a
	// class there exactly.
	orva_raise_exception (orva_exception_from_name_msg (orva_get_corlib (), name_space, name, msg));
}

/* An instance field needs a target of its class. */
static void
check_field_target (OrvaClassField *f, OrvaObject *obj)
{
	// For a static field the target is ignored, whether it is null or of an unrelated type.
	if (f->type->attrs & FIELD_ATTRIBUTE_STATIC)
		return;
	if (!obj)
		raise_named ("System.Reflection", "TargetException", "Non-static field requires a target.");
	// Must follow the null test above. Objects of derived classes pass, because this is an
	// instance test and not a comparison of classes.
	if (!orva_object_isinst (obj, f->parent))
		orva_raise_exception (orva_get_exception_argument ("obj", "Field not defined on the target object's type."));
}

static void
check_field_type_supported (OrvaClassField *f)
{
	OrvaType *t = f->type;
	// The type code of a by-reference type describes what it refers to, so the tests below do not
	// apply to it.
	if (t->byref)
		return;
	switch (t->type) {
	case ORVA_TYPE_GENERICINST:
		// A field of type List<T> with T still unbound has no concrete type to read or write,
		// whereas List<int> is closed and goes through.
		if (t->data.generic_class->context.class_inst->is_open)
			raise_named ("System", "NotSupportedException", "The field's type is an open generic instance.");
		return;
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		raise_named ("System", "NotSupportedException", "The field's type is a generic parameter.");
		return;
	default:
		return;
	}
}

/* CoreCLR mode: transparent callers may not reach critical fields through reflection. */
#pragma weak orva_security_get_mode
#pragma weak orva_security_core_clr_ensure_reflection_access_field

static void
check_field_security (OrvaClassField *f)
{
	// Does nothing unless the mode function is linked in and reports 1, so without the security
	// part fields are reached unchecked.
	if (orva_security_get_mode && orva_security_get_mode () == 1)
		orva_security_core_clr_ensure_reflection_access_field (f);
}

extern "C" OrvaObject *
ves_icall_OrvaField_GetValueInternal (OrvaReflectionField *field, OrvaObject *obj)
{
	OrvaClassField *f = field->field;
	// Access is checked before the target, so a forbidden caller gets the security error whatever
	// object it passes. SetValueInternal keeps the same order.
	check_field_security (f);
	check_field_target (f, obj);
	check_field_type_supported (f);
	return orva_field_get_value_object (orva_object_domain (&field->object), f, obj);
}

extern "C" void
ves_icall_OrvaField_SetValueInternal (OrvaReflectionField *field, OrvaObject *obj, OrvaObject *value)
{
	OrvaClassField *f = field->field;
	check_field_security (f);
	check_field_target (f, obj);
	check_field_type_supported (f);
	OrvaError error;
	orva_error_init (&error);
	OrvaType *t = orva_field_get_type_checked (f, &error);
	if (!t)
		orva_error_raise_exception (&error);
	// What the field setters below receive: the object reference itself for reference types, and a
	// pointer to the raw bytes for value types. The switch checks the value and picks between the
	// two.
	gpointer src = NULL;
	guint8 *nullable_buf = NULL;
	OrvaClass *fclass = orva_class_from_orva_type (t);
	if (t->byref) {
		src = value;
	} else {
		switch (t->type) {
		case ORVA_TYPE_STRING:
		case ORVA_TYPE_CLASS:
		case ORVA_TYPE_ARRAY:
		case ORVA_TYPE_OBJECT:
		case ORVA_TYPE_SZARRAY:
			// Null may be stored in any reference field; other values must be instances of the
			// field's class or of a class derived from it.
			if (value && !orva_object_isinst (value, fclass))
				orva_raise_exception (orva_get_exception_argument ("value", "The value is not of the field's type."));
			src = value;
			break;
		case ORVA_TYPE_GENERICINST:
			if (orva_class_is_nullable (fclass)) {
				OrvaClass *param = orva_class_get_nullable_param (fclass);
				// A boxed nullable is a box of its underlying type, so for int? the value must be
				// null or a boxed Int32. The test runs before the buffer is allocated, so the
				// raise leaves nothing behind.
				if (value && value->vtable->klass != param)
					orva_raise_exception (orva_get_exception_argument ("value", "The value is not of the field's type."));
				// Holds the nullable in its unboxed layout, built from the value, because no boxed
				// object has that layout to point into. It must last until the field has been set.
				nullable_buf = (guint8 *) orvaeg_malloc0 (orva_class_value_size (fclass, NULL));
				orva_nullable_init (nullable_buf, value, fclass);
				src = nullable_buf;
				break;
			}
			// Generic classes and interfaces are handled like any other reference type, while
			// generic structs fall through to the boxed value case.
			if (!fclass->valuetype) {
				if (value && !orva_object_isinst (value, fclass))
					orva_raise_exception (orva_get_exception_argument ("value", "The value is not of the field's type."));
				src = value;
				break;
			}
			[[fallthrough]];
		// An enum field also accepts a box of its underlying type, for example a boxed Int32 for
		// an enum based on int. There is no widening: a boxed Int16 is refused for an int field.
		default:
			/* Value types: a boxed value of the very class. */
			if (value && value->vtable->klass != fclass &&
			        !(fclass->enumtype && value->vtable->klass == orva_class_from_orva_type (orva_class_enum_basetype (fclass))))
				orva_raise_exception (orva_get_exception_argument ("value", "The value is not of the field's type."));
			// The data of a boxed value begins right after the object header.
			src = value ? (gpointer) ((char *) value + sizeof (OrvaObject)) : NULL;
			break;
		}
	}
	if (f->type->attrs & FIELD_ATTRIBUTE_STATIC) {
		OrvaVTable *vt = orva_class_vtable (orva_object_domain (&field->object), f->parent);
		if (!vt) {
			// Freed by hand since the raise skips the release at the end of the function.
			orvaeg_g_free (nullable_buf);
			raise_class_failure (f->parent);
		}
		// The static constructor must have run before the store; if it ran later, its own
		// assignments could overwrite the new value.
		orva_runtime_class_init (vt);
		orva_field_static_set_value (vt, f, src);
	} else {
		orva_field_set_value (obj, f, src);
	}
	orvaeg_g_free (nullable_buf);
}

extern "C" OrvaObject *
ves_icall_OrvaField_GetRawConstantValue (OrvaReflectionField *field)
{
	OrvaClassField *f = field->field;
	init_checked (f->parent);
	if (!(f->type->attrs & FIELD_ATTRIBUTE_HAS_DEFAULT))
		raise_named ("System", "InvalidOperationException", "The field has no constant value.");
	// The type comes from the stored constant and not from the field, so an enum constant is
	// returned as a box of its underlying integer type.
	OrvaTypeEnum def_type;
	const char *blob = orva_class_get_field_default_value (f, &def_type);
	if (!blob)
		raise_named ("System", "InvalidOperationException", "The field has no constant value.");
	OrvaDomain *domain = orva_object_domain (&field->object);
	if ((def_type >= ORVA_TYPE_BOOLEAN && def_type <= ORVA_TYPE_R8) || def_type == ORVA_TYPE_I || def_type == ORVA_TYPE_U) {
		// A temporary type with nothing but its code set is enough to look up the class of a
		// primitive, as these codes carry no further data.
		OrvaType tmp;
		memset (&tmp, 0, sizeof (tmp));
		tmp.type = def_type;
		OrvaClass *k = orva_class_from_orva_type (&tmp);
		OrvaObject *o = orva_object_new (domain, k);
		// The value is decoded straight into the new box, in the space behind the object header.
		orva_get_constant_value_from_blob (domain, def_type, blob, (char *) o + sizeof (OrvaObject));
		return o;
	}
	if (def_type == ORVA_TYPE_STRING) {
		OrvaObject *s = NULL;
		// For a string the decoder writes an object reference, so it gets the address of s and not
		// a buffer for characters.
		orva_get_constant_value_from_blob (domain, def_type, blob, &s);
		return s;
	}
	// In metadata a constant of class type can only be the null reference, so NULL here is the
	// value itself and not a failure.
	if (def_type == ORVA_TYPE_CLASS)
		return NULL;
	raise_named ("System", "NotSupportedException", "The constant's type is not supported.");
	return NULL;
}

/* ---- assemblies ---- */

/* The stack walker the execution engine installs; without one no caller is found. */
#pragma weak orva_get_eh_callbacks

static void
stack_walk_no_il (OrvaStackWalk func, gpointer user_data)
{
	// If the callbacks function is not linked in or no walker is installed, func is never called.
	// The searches below then end with found still NULL.
	OrvaRuntimeExceptionHandlingCallbacks *cbs = orva_get_eh_callbacks ? orva_get_eh_callbacks () : NULL;
	if (cbs && cbs->stack_walk_no_il)
		cbs->stack_walk_no_il (func, user_data);
}

typedef struct {
	OrvaMethod *start; /* skip frames until this method has been passed */
	// Used by get_caller to remember that the executing method has been passed.
	gboolean started;
	OrvaMethod *found;
} CallerSearch;

static gboolean
in_reflection_namespace (OrvaMethod *m)
{
	// The namespace has to match exactly, so frames of the core library in System itself are not
	// skipped.
	return m->klass->image == orva_get_corlib () && !strcmp (m->klass->name_space, "System.Reflection");
}

/* The first method outside the core library's System.Reflection classes. */
static gboolean
get_executing (OrvaMethod *m, gint32 no, gint32 ilo, gboolean managed, gpointer data)
{
	(void) no;
	(void) ilo;
	// Walker callbacks return TRUE to stop and FALSE to go on to the next frame. Native frames and
	// runtime-made wrappers are passed over because they do not represent user code.
	CallerSearch *s = (CallerSearch *) data;
	if (!managed || m->wrapper_type)
		return FALSE;
	if (in_reflection_namespace (m))
		return FALSE;
	s->found = m;
	return TRUE;
}

/* The method after the first one outside System.Reflection: the caller of the executing one. */
static gboolean
get_caller (OrvaMethod *m, gint32 no, gint32 ilo, gboolean managed, gpointer data)
{
	(void) no;
	(void) ilo;
	CallerSearch *s = (CallerSearch *) data;
	if (!managed || m->wrapper_type || in_reflection_namespace (m))
		return FALSE;
	// The first method that qualifies is the executing one and is only noted; the next one is the
	// answer. With Assembly.GetCallingAssembly called by F, and F called by G, the first frame is
	// skipped, F sets started and G is found.
	if (!s->started) {
		s->started = TRUE;
		return FALSE;
	}
	s->found = m;
	return TRUE;
}

extern "C" OrvaObject *
ves_icall_System_Reflection_Assembly_GetExecutingAssembly (void)
{
	CallerSearch s = { NULL, FALSE, NULL };
	stack_walk_no_il (get_executing, &s);
	// Nothing was found, either because no walker is installed or because the stack held no
	// suitable frame, so the result is null rather than an exception.
	if (!s.found)
		return NULL;
	return orva_assembly_get_object (orva_domain_get (), s.found->klass->image->assembly);
}

extern "C" OrvaObject *
ves_icall_System_Reflection_Assembly_GetCallingAssembly (void)
{
	CallerSearch s = { NULL, FALSE, NULL };
	stack_walk_no_il (get_caller, &s);
	if (!s.found)
		return NULL;
	return orva_assembly_get_object (orva_domain_get (), s.found->klass->image->assembly);
}

extern "C" OrvaObject *
ves_icall_System_Reflection_Assembly_GetEntryAssembly (void)
{
	OrvaDomain *domain = orva_domain_get ();
	// A domain that was not started from an executable may have no entry assembly, and the answer
	// is then null.
	if (!domain->entry_assembly)
		return NULL;
	return orva_assembly_get_object (domain, domain->entry_assembly);
}

/* ---- types by name and derived types ---- */

/* The assembly of the caller of the method that made the internal call, System.Reflection
 * frames of the core library skipped. */
static OrvaAssembly *
calling_assembly (void)
{
	// A core library method in another namespace, such as System, counts as the first method here,
	// so the result is the assembly of the code that called it.
	CallerSearch s = { NULL, FALSE, NULL };
	stack_walk_no_il (get_caller, &s);
	return s.found ? s.found->klass->image->assembly : NULL;
}

extern "C" OrvaObject *
ves_icall_type_from_name (OrvaString *name, gboolean throw_on_error, gboolean ignore_case)
{
	char *str = orva_string_to_utf8 (name);
	OrvaTypeNameParse info;
	OrvaType *type = NULL;
	if (orva_reflection_parse_type (str, &info)) {
		OrvaAssembly *caller = calling_assembly ();
		/* Set: a failing lookup here does not raise TypeResolve; the last chance below does. */
		gboolean type_resolve = caller != NULL;
		OrvaAssembly *assembly = caller;
		// An assembly named in the type name replaces the caller as the place to search; the
		// caller then contributes only its base directory to the load.
		if (info.assembly.name) {
			OrvaImageOpenStatus status;
			assembly = orva_assembly_load (&info.assembly, caller ? caller->basedir : NULL, &status);
		}
		if (assembly && assembly->image)
			type = orva_reflection_get_type (assembly->image, &info, ignore_case, &type_resolve);
		else if (info.assembly.name)
			assembly = NULL;
		// A name without an assembly part gets a second lookup that is not tied to the caller's
		// image. A qualified name must be found in the assembly it names.
		if (!info.assembly.name && !type)
			type = orva_reflection_get_type (NULL, &info, ignore_case, &type_resolve);
		// Last chance, taken only if the flag is still set after the lookups above, which receive
		// its address. It is cleared first so that this lookup may raise TypeResolve.
		if (assembly && !type && type_resolve) {
			type_resolve = FALSE;
			type = orva_reflection_get_type (assembly->image, &info, ignore_case, &type_resolve);
		}
	}
	// Also reached when parsing failed, in which case type is still NULL and the function
	// continues as for a type that was not found.
	orva_reflection_free_type_info (&info);
	orvaeg_g_free (str);
	if (!type) {
		// The failed lookups may have left a loader error pending. It is dropped so that a call
		// returning null does not make a later operation fail.
		orva_loader_clear_error ();
		if (throw_on_error)
			orva_raise_exception (orva_get_exception_type_load (name, NULL));
		return NULL;
	}
	return type_object (orva_domain_get (), type);
}

/* Arrays, pointers and by-reference types of a typed reference cannot be made. */
static void
check_for_invalid_type (OrvaClass *klass)
{
	// Other types return at once. For a typed reference the native name is copied into a managed
	// string and freed before the raise.
	if (klass->byval_arg.type != ORVA_TYPE_TYPEDBYREF)
		return;
	char *n = orva_type_get_full_name (klass);
	OrvaString *s = orva_string_new (orva_domain_get (), n);
	orvaeg_g_free (n);
	orva_raise_exception (orva_get_exception_type_load (s, NULL));
}

extern "C" OrvaObject *
ves_icall_Type_make_array_type (OrvaReflectionType *type, gint32 rank)
{
	OrvaClass *klass = orva_class_from_orva_type (type_of (type));
	check_for_invalid_type (klass);
	// Rank 0 asks for the plain vector T[] and rank 1 for the one-dimensional array T[*], which is
	// a different type; the last argument tells the two apart. Higher ranks give T[,] and so on.
	OrvaClass *aklass = rank == 0 ? orva_bounded_array_class_get (klass, 1, FALSE) : orva_bounded_array_class_get (klass, (guint32) rank, TRUE);
	return type_object (orva_object_domain (&type->object), &aklass->byval_arg);
}

extern "C" OrvaObject *
ves_icall_Type_make_byref_type (OrvaReflectionType *type)
{
	OrvaClass *klass = orva_class_from_orva_type (type_of (type));
	init_checked (klass);
	check_for_invalid_type (klass);
	// Each class carries both forms of its type: byval_arg for T and this_arg for T&. No new class
	// has to be made.
	return type_object (orva_object_domain (&type->object), &klass->this_arg);
}

extern "C" OrvaObject *
ves_icall_Type_MakePointerType (OrvaReflectionType *type)
{
	OrvaClass *klass = orva_class_from_orva_type (type_of (type));
	init_checked (klass);
	check_for_invalid_type (klass);
	// Built from the type rather than from klass, unlike the array case, and the resulting pointer
	// class supplies the type that is returned.
	OrvaClass *pklass = orva_ptr_class_get (type_of (type));
	return type_object (orva_object_domain (&type->object), &pklass->byval_arg);
}
