/*
 * reflection-typebuilder.cpp: type builders made runtime classes. A class record exists from
 * the moment the builder is set up (name, parent, token); its methods and interfaces are made
 * when first needed; CreateType completes it once (fields and layout, properties, events,
 * nested types) under the loader lock and then the domain lock.
 *
 * Whatever can raise a managed exception or run managed code (user types, constants, refused
 * IL) is done before those locks are taken.
 */
#include <string.h>

#include "metadata/emit/reflection-typebuilder.h"
#include "metadata/emit/reflection-methodbuilder.h"
#include "metadata/emit/reflection-generic-builders.h"
#include "metadata/emit/reflection-encode.h"
#include "metadata/emit/custom-attrs-encode.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/image.h"
#include "metadata/loader/attributes.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/vtable.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/gc/gc-services.h"
#include "metadata/debug-profiler/profiler.h"
#include "utils/orva-error.h"
#include "metadata/emit/emit-internals.h"


// Turns the managed fields of a type builder into an OrvaClass in stages, each marked by state the
// next stage tests: tb->type.type once the record exists, klass->methods once the method table is
// built, klass->wastypebuilder once completion has run. Completion first rewrites user types in
// the builder to runtime ones and test-encodes the constants. It then takes the locks and fills
// fields, properties and events in that order. The parent's size must be copied into the class
// before the fields are laid out, and methods are converted before properties and events read
// their handles.
static void
set_ref (OrvaObject *obj, gpointer field, gpointer value)
{
	orva_gc_wbarrier_set_field (obj, field, (OrvaObject *) value);
}

// Needs t->type to be set already, so a user-defined Type has to go through
// orva_reflection_type_resolve_user_types first.
static OrvaClass *
class_of (OrvaReflectionType *t)
{
	return orva_class_from_orva_type (t->type);
}

static gboolean
is_corlib_class (OrvaClass *klass)
{
	return klass->image == orva_defaults.corlib;
}

/* ---- user types ---- */

extern "C" OrvaReflectionType *
orva_reflection_type_resolve_user_types (OrvaReflectionType *type)
{
	// An object that already has a runtime type, or is null, comes back unchanged. So does a core
	// library type object with no handle yet, such as a builder; TypeDelegator is the exception,
	// as it merely wraps another type and has to be asked for it.
	if (!type || type->type)
		return type;
	OrvaClass *klass = orva_object_class (&type->object);
	if (is_corlib_class (klass) && strcmp (klass->name, "TypeDelegator") != 0)
		return type;
	static OrvaMethod *getter;
	if (!getter) {
		getter = orva_class_get_method_from_name (orva_defaults.systemtype_class, "get_UnderlyingSystemType", 0);
		orvaeg_assert (getter);
	}
	OrvaObject *exc = NULL;
	// The lookup is virtual so that the override in the user's class runs, which is arbitrary
	// managed code: callers must hold no runtime lock here. An exception thrown by the override is
	// raised again unchanged.
	OrvaMethod *m = orva_object_get_virtual_method (&type->object, getter);
	OrvaObject *res = orva_runtime_invoke (m, type, NULL, &exc);
	if (exc)
		orva_raise_exception ((OrvaException *) exc);
	OrvaClass *rclass = res ? orva_object_class (res) : NULL;
	// The answer must itself be a core library type object and not another wrapper, since it is
	// not resolved a second time. It may still lack a runtime type, which is why
	// check_before_completion tests the handles later.
	if (!rclass || !is_corlib_class (rclass) || strcmp (rclass->name, "TypeDelegator") == 0)
		orva_raise_exception (orva_get_exception_not_supported (
		        "User defined subclasses of System.Type are not yet supported22"));
	return (OrvaReflectionType *) res;
}

// Replaces the elements in place, so later readers of the same builder array see the resolved
// types. A slot is written only when its type changed, and through the write barrier because the
// array lives in the managed heap.
extern "C" void
check_array_for_usertypes (OrvaArray *arr)
{
	for (guint32 i = 0; i < len (arr); ++i) {
		OrvaReflectionType **slot = &((OrvaReflectionType **) arr->vector) [i];
		OrvaReflectionType *t = orva_reflection_type_resolve_user_types (*slot);
		if (t != *slot)
			orva_gc_wbarrier_set_arrayref (arr, slot, &t->object);
	}
}

/* ---- set-up ---- */

static gboolean
is_system_class (OrvaClass *klass, const char *name)
{
	return strcmp (klass->name_space, "System") == 0 && strcmp (klass->name, name) == 0;
}

// Makes the class record of a builder, or on a later call just gives the existing record a new
// parent. tb->type.type tells the two cases apart. The parent is resolved before the loader lock
// is taken, because that can run managed code.
extern "C" void
orva_reflection_setup_internal_class (OrvaReflectionTypeBuilder *tb)
{
	/* Parameter constants of the methods made from builders are read back through emit. */
	orva_reflection_install_dynamic_param_default (orva_dynamic_method_param_default);
	orva_reflection_install_method_builder_binder (orva_reflection_methodbuilder_make_generic);

	OrvaReflectionType *parent = orva_reflection_type_resolve_user_types (tb->parent);
	set_ref (&tb->type.object, &tb->parent, parent);

	orva_loader_lock ();
	OrvaClass *parent_class = parent && parent->type ? orva_class_from_orva_type (parent->type) : NULL;

	if (tb->type.type) {
		/* Set up again (SetParent): only the parent changes. */
		OrvaClass *klass = orva_class_from_orva_type (tb->type.type);
		// Parent and supertypes are cleared first so that both are computed afresh from the new
		// parent. With no parent class the record stays without one, and its supertypes hold
		// nothing of the old chain.
		klass->parent = NULL;
		klass->supertypes = NULL;
		if (parent_class)
			orva_class_setup_parent (klass, parent_class);
		orva_class_setup_supertypes (klass);
		orva_class_setup_orva_type (klass);
		orva_loader_unlock ();
		return;
	}

	OrvaDynamicImage *assembly = tb->module->dynamic_image;
	OrvaImage *image = &assembly->image;
	OrvaClass *klass = (OrvaClass *) orva_image_alloc0 (image, sizeof (OrvaClass));
	klass->image = image;
	klass->inited = 1; /* nothing to read from metadata: the builder fills the record */

	OrvaError error;
	klass->name = orva_string_to_utf8_image (image, tb->name, &error);
	if (orva_error_ok (&error))
		klass->name_space = orva_string_to_utf8_image (image, tb->nspace, &error);
	// The lock is released before raising, since the raise does not come back here. tb->type.type
	// is still unset at this point, so a later call starts over with a new record.
	if (!orva_error_ok (&error)) {
		orva_loader_unlock ();
		orva_error_raise_exception (&error);
	}
	// The row index goes into the low bits under the TypeDef table's tag: table_idx 5 gives
	// 0x02000005. The index must therefore have been assigned before set-up.
	klass->type_token = ORVA_TOKEN_TYPE_DEF | tb->table_idx;
	klass->flags = tb->attrs;
	klass->element_class = klass;
	orva_profiler_class_event (klass, ORVA_PROFILE_START_LOAD);

	if (klass->ref_info_handle)
		orvaeg_assert (orva_class_get_ref_info (klass) == &tb->type.object);
	else
		orva_class_set_ref_info (klass, &tb->type.object);
	// Nested types stay out of the namespace and name cache, because their simple name is unique
	// only within the enclosing type. They are reached through nesting_class and the encloser's
	// nested_classes instead.
	if (!tb->nesting_type)
		orva_image_add_to_name_cache (image, klass->name_space, klass->name, tb->table_idx);

	orva_image_register_token (assembly, klass->type_token, &tb->type.object);

	if (parent_class) {
		orva_class_setup_parent (klass, parent_class);
	} else if (strcmp (klass->name, "Object") == 0 && strcmp (klass->name_space, "System") == 0) {
		/* The core library's own Object, being built: it takes the loaded Object as parent
		 * while a name that is not a root's is in place. */
		const char *name = klass->name;
		klass->name = "BuildingObject";
		orva_class_setup_parent (klass, orva_defaults.object_class);
		klass->name = name;
	}
	// These roots are sized as a bare object header at once, so classes deriving from them can be
	// laid out before the roots are themselves completed.
	if (is_system_class (klass, "ValueType") || is_system_class (klass, "Object") || is_system_class (klass, "Enum")) {
		klass->instance_size = (gint32) sizeof (OrvaObject);
		klass->size_inited = 1;
		orva_class_setup_vtable_general (klass, NULL, 0, NULL);
	}
	orva_class_setup_orva_type (klass);
	orva_class_setup_supertypes (klass);
	// From here on the builder counts as set up, so this comes after the name conversions that can
	// fail. The handle points into the class record itself, which lives in the image's memory.
	tb->type.type = &klass->byval_arg;

	if (tb->nesting_type) {
		// The enclosing builder must be set up before its nested ones, otherwise there is no class
		// to link to.
		orvaeg_assert (tb->nesting_type->type);
		klass->nesting_class = orva_class_from_orva_type (tb->nesting_type->type);
	}
	orva_profiler_class_loaded (klass, ORVA_PROFILE_OK);
	orva_loader_unlock ();
}

// Gives an enum its underlying type early, from its first field, so it can be sized before
// CreateType. While element_class still points to the class itself the underlying type is unknown;
// once it is found, further calls change nothing. Other classes pass through untouched.
extern "C" void
orva_reflection_create_internal_class (OrvaReflectionTypeBuilder *tb)
{
	OrvaClass *klass = orva_class_from_orva_type (tb->type.type);
	orva_loader_lock ();
	if (klass->enumtype && klass->element_class == klass) {
		if (!len (tb->fields)) {
			/* An enum needs its value field; without one there is nothing to size it by. */
			orva_loader_unlock ();
			orva_raise_exception (orva_get_exception_type_load (tb->name, NULL));
		}
		OrvaReflectionFieldBuilder *fb = elem<OrvaReflectionFieldBuilder *> (tb->fields, 0);
		// A first field of an unsuitable type is passed over silently here; the enum check at the
		// end of CreateType decides whether to refuse the class.
		if (fb->type && fb->type->type && orva_type_is_valid_enum_basetype (fb->type->type)) {
			OrvaClass *ec = orva_class_from_orva_type (fb->type->type);
			klass->element_class = ec;
			klass->instance_size = orva_class_instance_size (ec);
			klass->size_inited = 1;
			orva_class_setup_vtable_general (klass, NULL, 0, NULL);
		}
	}
	orva_loader_unlock ();
}

/* ---- methods and interfaces ---- */

static OrvaReflectionTypeBuilder *
builder_of (OrvaClass *klass)
{
	if (!klass->ref_info_handle)
		return NULL;
	return (OrvaReflectionTypeBuilder *) orva_class_get_ref_info (klass);
}

// Builds the method table and interface list of an unfinished builder class once, parents first.
// For an interface it also redoes slots and offsets on each call. Completed classes, and classes
// that have no builder, are left alone.
extern "C" void
ensure_runtime_vtable (OrvaClass *klass)
{
	if (!klass->image->dynamic || klass->wastypebuilder)
		return;
	OrvaReflectionTypeBuilder *tb = builder_of (klass);
	if (!tb)
		return;
	if (klass->parent)
		ensure_runtime_vtable (klass->parent);

	if (!klass->methods) {
		OrvaImage *image = klass->image;
		guint32 nctors = len (tb->ctors);
		guint32 nmethods = tb->methods ? (guint32) tb->num_methods : 0;
		// The extra entry keeps the array non-NULL for a type with no members, so klass->methods
		// can serve as the mark that this block has run. Constructors come first, then methods;
		// two constructors and three methods fill indexes 0 to 4.
		OrvaMethod **methods = (OrvaMethod **) orva_image_alloc0 (image, (nctors + nmethods + 1) * (guint32) sizeof (gpointer));
		guint32 j = 0;
		for (guint32 i = 0; i < nctors; ++i)
			methods [j++] = ctorbuilder_to_orva_method (klass, elem<OrvaReflectionCtorBuilder *> (tb->ctors, i));
		for (guint32 i = 0; i < nmethods; ++i)
			methods [j++] = methodbuilder_to_orva_method (klass, elem<OrvaReflectionMethodBuilder *> (tb->methods, i));
		// The table is attached before the interfaces are visited, so a nested call that comes
		// back to this class skips the block instead of converting the methods again.
		klass->method.count = j;
		klass->methods = methods;

		guint32 nifaces = len (tb->interfaces);
		if (nifaces) {
			OrvaClass **ifaces = (OrvaClass **) orva_image_alloc0 (image, nifaces * (guint32) sizeof (gpointer));
			for (guint32 i = 0; i < nifaces; ++i) {
				ifaces [i] = class_of (elem<OrvaReflectionType *> (tb->interfaces, i));
				ensure_runtime_vtable (ifaces [i]);
			}
			klass->interfaces = ifaces;
			klass->interface_count = (guint16) nifaces;
		}
		klass->interfaces_inited = 1;
	}

	if (klass->flags & TYPE_ATTRIBUTE_INTERFACE) {
		// Static methods take no slot and leave no gap: a static constructor followed by methods A
		// and B gives A slot 0 and B slot 1. Repeating the loop gives the same numbers, as the
		// order of the table is fixed.
		int slot = 0;
		for (guint32 i = 0; i < klass->method.count; ++i) {
			OrvaMethod *m = klass->methods [i];
			if (!(m->flags & METHOD_ATTRIBUTE_STATIC))
				m->slot = slot++;
		}
		klass->interface_offsets_count = 0;
		klass->interface_offsets = NULL;
		klass->interface_bitmap = NULL;
		orva_class_setup_interface_offsets (klass);
		orva_class_setup_interface_id (klass);
	}
}

// Asks the domain to resolve an unfinished builder class, which can run managed handlers that call
// CreateType. The result is not looked at, so the class may still be unfinished on return. For a
// generic instance the type arguments are visited recursively: in A<B<C>> the call reaches B<C>
// and then C.
extern "C" void
ensure_complete_type (OrvaClass *klass)
{
	if (klass->image->dynamic && !klass->wastypebuilder) {
		OrvaReflectionTypeBuilder *tb = builder_of (klass);
		if (tb)
			orva_domain_try_type_resolve (orva_domain_get (), NULL, &tb->type.object);
	}
	if (klass->generic_class) {
		OrvaGenericInst *inst = klass->generic_class->context.class_inst;
		for (guint32 i = 0; i < inst->type_argc; ++i) {
			OrvaClass *arg = orva_class_from_orva_type (inst->type_argv [i]);
			if (arg)
				ensure_complete_type (arg);
		}
	}
}

/* ---- completion ---- */

static void
resolve_array_of_arrays (OrvaArray *arr)
{
	for (guint32 i = 0; i < len (arr); ++i)
		check_array_for_usertypes (elem<OrvaArray *> (arr, i));
}

// Replaces the user types reachable from the builder's parent, interfaces, fields, methods and
// constructors. It runs before the locks because each replacement may call managed code. Null
// field entries are skipped here and refused afterwards by check_before_completion.
static void
resolve_builder_types (OrvaReflectionTypeBuilder *tb)
{
	set_ref (&tb->type.object, &tb->parent, orva_reflection_type_resolve_user_types (tb->parent));
	check_array_for_usertypes (tb->interfaces);
	for (guint32 i = 0; tb->fields && i < (guint32) tb->num_fields; ++i) {
		OrvaReflectionFieldBuilder *fb = elem<OrvaReflectionFieldBuilder *> (tb->fields, i);
		if (!fb)
			continue;
		set_ref (&fb->object, &fb->type, orva_reflection_type_resolve_user_types (fb->type));
		check_array_for_usertypes (fb->modreq);
		check_array_for_usertypes (fb->modopt);
		if (fb->marshal_info && fb->marshal_info->marshaltyperef)
			set_ref (&fb->marshal_info->object, &fb->marshal_info->marshaltyperef,
			        orva_reflection_type_resolve_user_types (fb->marshal_info->marshaltyperef));
	}
	for (guint32 i = 0; tb->methods && i < (guint32) tb->num_methods; ++i) {
		OrvaReflectionMethodBuilder *mb = elem<OrvaReflectionMethodBuilder *> (tb->methods, i);
		set_ref (&mb->object, &mb->rtype, orva_reflection_type_resolve_user_types (mb->rtype));
		check_array_for_usertypes (mb->return_modreq);
		check_array_for_usertypes (mb->return_modopt);
		check_array_for_usertypes (mb->parameters);
		resolve_array_of_arrays (mb->param_modreq);
		resolve_array_of_arrays (mb->param_modopt);
	}
	for (guint32 i = 0; i < len (tb->ctors); ++i) {
		OrvaReflectionCtorBuilder *cb = elem<OrvaReflectionCtorBuilder *> (tb->ctors, i);
		check_array_for_usertypes (cb->parameters);
		resolve_array_of_arrays (cb->param_modreq);
		resolve_array_of_arrays (cb->param_modopt);
	}
}

/* Encodes a constant, raising what the encoder refuses; no lock may be held. */
static void
encode_or_raise (OrvaDynamicImage *assembly, OrvaObject *value)
{
	OrvaError error;
	guint32 def_type;
	orva_error_init (&error);
	encode_constant (assembly, value, &def_type, &error);
	if (!orva_error_ok (&error))
		orva_error_raise_exception (&error);
}

/* The blob entry of a constant checked before the locks were taken. */
static const char *
encode_checked (OrvaDynamicImage *assembly, OrvaObject *value, guint32 *def_type)
{
	OrvaError error;
	guint32 type = ORVA_TYPE_END;
	orva_error_init (&error);
	guint32 idx = encode_constant (assembly, value, &type, &error);
	if (!orva_error_ok (&error)) {
		orva_error_cleanup (&error);
		return NULL;
	}
	*def_type = type;
	return (const char *) orva_dynamic_blob_entry_copy (assembly, idx);
}

// Does not return. The checks below depend on that, since they go on to read the object they have
// just tested for null.
static void
refuse_type (const char *arg, const char *msg)
{
	orva_raise_exception (orva_get_exception_argument (arg, msg));
}

static void
check_types_have_runtime_types (OrvaArray *types)
{
	for (guint32 i = 0; i < len (types); ++i) {
		OrvaReflectionType *t = elem<OrvaReflectionType *> (types, i);
		if (!t || !t->type)
			refuse_type ("parameterTypes", "A parameter type is null or not a runtime type.");
	}
}

/* Everything completion would otherwise find wrong while holding its locks: refused IL,
 * generic methods, types without a runtime type, constants that cannot be encoded (encoding
 * them here leaves nothing behind: equal blobs share their offset). */
static void
check_before_completion (OrvaReflectionTypeBuilder *tb, OrvaDynamicImage *assembly)
{
	for (guint32 i = 0; tb->fields && i < (guint32) tb->num_fields; ++i) {
		OrvaReflectionFieldBuilder *fb = elem<OrvaReflectionFieldBuilder *> (tb->fields, i);
		if (!fb || !fb->type || !fb->type->type)
			refuse_type ("type", "A field type is null or not a runtime type.");
		// A field flagged HAS_DEFAULT with a null def_value is encoded too, as a null constant.
		// setup_fields uses the same condition, so the two must change together; otherwise a
		// constant could reach the locked stage untested.
		if (fb->def_value || (fb->attrs & FIELD_ATTRIBUTE_HAS_DEFAULT))
			encode_or_raise (assembly, fb->def_value);
	}
	for (guint32 i = 0; i < len (tb->properties); ++i) {
		OrvaReflectionPropertyBuilder *pb = elem<OrvaReflectionPropertyBuilder *> (tb->properties, i);
		if (pb->def_value)
			encode_or_raise (assembly, pb->def_value);
	}
	for (guint32 i = 0; tb->methods && i < (guint32) tb->num_methods; ++i) {
		OrvaReflectionMethodBuilder *mb = elem<OrvaReflectionMethodBuilder *> (tb->methods, i);
		// A null return type is accepted here, unlike a null parameter type. Only a type object
		// without a runtime type behind it is refused.
		if (mb->rtype && !mb->rtype->type)
			refuse_type ("returnType", "The return type is not a runtime type.");
		check_types_have_runtime_types (mb->parameters);
		orva_reflection_check_ilgen ((OrvaReflectionILGen *) mb->ilgen);
		for (guint32 j = 0; j < len (mb->pinfo); ++j) {
			OrvaReflectionParamBuilder *pb = elem<OrvaReflectionParamBuilder *> (mb->pinfo, j);
			if (pb && (pb->attrs & PARAM_ATTRIBUTE_HAS_DEFAULT))
				encode_or_raise (assembly, pb->def_value);
		}
	}
	for (guint32 i = 0; i < len (tb->ctors); ++i) {
		OrvaReflectionCtorBuilder *cb = elem<OrvaReflectionCtorBuilder *> (tb->ctors, i);
		check_types_have_runtime_types (cb->parameters);
		orva_reflection_check_ilgen ((OrvaReflectionILGen *) cb->ilgen);
		for (guint32 j = 0; j < len (cb->pinfo); ++j) {
			OrvaReflectionParamBuilder *pb = elem<OrvaReflectionParamBuilder *> (cb->pinfo, j);
			if (pb && (pb->attrs & PARAM_ATTRIBUTE_HAS_DEFAULT))
				encode_or_raise (assembly, pb->def_value);
		}
	}
}

/* Fields and the instance layout; FALSE with error set when a name cannot be converted. */
static gboolean
setup_fields (OrvaClass *klass, OrvaReflectionTypeBuilder *tb, OrvaError *error)
{
	OrvaDynamicImage *assembly = (OrvaDynamicImage *) klass->image;
	OrvaImage *image = klass->image;
	guint32 n = tb->fields ? (guint32) tb->num_fields : 0;
	gint64 explicit_size = 0;

	klass->field.first = 0;
	klass->field.count = n;
	if (tb->class_size || tb->packing_size) {
		if (tb->packing_size >= 16) {
			char *msg = orvaeg_g_strdup_printf ("Could not load struct '%s' with packing size %d >= 16", klass->name,
			        (int) tb->packing_size);
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, orva_image_strdup (image, msg));
			orvaeg_g_free (msg);
			return TRUE;
		}
		klass->packing_size = tb->packing_size & 0xF;
		// instance_size already includes the object header and the parent's fields, so the
		// declared size is added to it. With an inherited size of 16 and class_size 12 this gives
		// 28. The sum is 64-bit so that it cannot wrap before it is compared.
		explicit_size = (gint64) klass->instance_size + tb->class_size;
		/* the native layout reads the declared size from here */
		orva_class_alloc_ext (klass)->declared_size = (guint32) tb->class_size;
	}

	klass->fields = (OrvaClassField *) orva_image_alloc0 (image, (n + 1) * (guint32) sizeof (OrvaClassField));
	OrvaClassExt *ext = orva_class_alloc_ext (klass);
	ext->field_def_values = (OrvaFieldDefaultValue *) orva_image_alloc0 (image, (n + 1) * (guint32) sizeof (OrvaFieldDefaultValue));

	for (guint32 i = 0; i < n; ++i) {
		OrvaReflectionFieldBuilder *fb = elem<OrvaReflectionFieldBuilder *> (tb->fields, i);
		OrvaClassField *field = &klass->fields [i];
		field->name = orva_string_to_utf8_image (image, fb->name, error);
		if (!orva_error_ok (error))
			return FALSE;
		// Attributes are stored in the type record, so a field that has any gets its own copy.
		// Writing them into fb->type->type would change the type for everyone else who uses it.
		if (fb->attrs) {
			field->type = orva_metadata_type_dup (image, fb->type->type);
			field->type->attrs = (guint16) fb->attrs;
		} else {
			field->type = fb->type->type;
		}
		// The initial data is copied out of the managed array into image memory, because the
		// runtime keeps a raw pointer to it and the array can be moved or collected.
		if ((fb->attrs & FIELD_ATTRIBUTE_HAS_FIELD_RVA) && fb->rva_data) {
			guint32 size = len (fb->rva_data);
			char *data = (char *) orva_image_alloc0 (image, size ? size : 1);
			memcpy (data, fb->rva_data->vector, size);
			ext->field_def_values [i].data = data;
		}
		// An offset of -1 means none was given, and the layout step then chooses one. Zero is a
		// real offset, as for overlapping fields in an explicit layout.
		if (fb->offset != -1)
			field->offset = fb->offset;
		field->parent = klass;
		fb->handle = field;
		orva_save_custom_attrs (image, field, fb->cattrs);

		// The instance field of an enum holds its value, and its type becomes the element and cast
		// class. The named constants are static and are passed over: an enum with a byte value
		// field and ten constants ends up with byte.
		if (klass->enumtype && !(field->type->attrs & FIELD_ATTRIBUTE_STATIC)) {
			OrvaClass *ec = orva_class_from_orva_type (field->type);
			klass->element_class = ec;
			klass->cast_class = ec;
		}
		if (fb->def_value || (fb->attrs & FIELD_ATTRIBUTE_HAS_DEFAULT)) {
			// A field without attributes still shares the builder's type record, so it needs its
			// own copy before the flag is set. One with attributes was already copied above.
			if (field->type == fb->type->type)
				field->type = orva_metadata_type_dup (image, fb->type->type);
			field->type->attrs |= FIELD_ATTRIBUTE_HAS_DEFAULT;
			ext->field_def_values [i].data = encode_checked (assembly, fb->def_value, &ext->field_def_values [i].def_type);
		}
	}
	klass->size_inited = 1;
	// Raises the starting size to the declared one before layout. When only a packing size was
	// given, class_size is 0, both sides are equal and nothing changes.
	if (explicit_size > klass->instance_size)
		klass->instance_size = (gint32) explicit_size;
	klass->fields_setup_started = 1;
	orva_class_layout_fields (klass);
	if (!klass->exception_type)
		klass->fields_inited = 1;
	return TRUE;
}

// Reads the handle without creating it, so the accessor must have been converted beforehand. An
// absent accessor, such as the setter of a read-only property, gives NULL.
static OrvaMethod *
handle_of (OrvaObject *mb)
{
	return mb ? ((OrvaReflectionMethodBuilder *) mb)->mhandle : NULL;
}

/* The "other" methods of an event builder as a NULL-terminated array, NULL when there are none. */
static OrvaMethod **
other_methods_of (OrvaReflectionEventBuilder *eb, OrvaImage *image)
{
	guint32 n = len (eb->other_methods);
	if (!n)
		return NULL;
	// With an image the array lives as long as the image; without one it comes from the heap, for
	// an event that is not attached to a class.
	OrvaMethod **res = image ? (OrvaMethod **) orva_image_alloc0 (image, (n + 1) * (guint32) sizeof (gpointer))
	                         : (OrvaMethod **) orvaeg_malloc0 ((n + 1) * sizeof (gpointer));
	for (guint32 i = 0; i < n; ++i)
		res [i] = handle_of (elem<OrvaObject *> (eb->other_methods, i));
	return res;
}

static gboolean
setup_properties (OrvaClass *klass, OrvaReflectionTypeBuilder *tb, OrvaError *error)
{
	OrvaDynamicImage *assembly = (OrvaDynamicImage *) klass->image;
	OrvaImage *image = klass->image;
	OrvaClassExt *ext = orva_class_alloc_ext (klass);
	guint32 n = len (tb->properties);
	OrvaProperty *props = (OrvaProperty *) orva_image_alloc0 (image, (n + 1) * (guint32) sizeof (OrvaProperty));
	for (guint32 i = 0; i < n; ++i) {
		OrvaReflectionPropertyBuilder *pb = elem<OrvaReflectionPropertyBuilder *> (tb->properties, i);
		OrvaProperty *prop = &props [i];
		prop->parent = klass;
		prop->attrs = pb->attrs;
		prop->name = orva_string_to_utf8_image (image, pb->name, error);
		if (!orva_error_ok (error))
			return FALSE;
		prop->get = handle_of (pb->get_method);
		prop->set = handle_of (pb->set_method);
		orva_save_custom_attrs (image, prop, pb->cattrs);
		if (pb->def_value) {
			prop->attrs |= PROPERTY_ATTRIBUTE_HAS_DEFAULT;
			// Allocated at the first property with a constant and indexed like props, so a NULL
			// table means that no property has one.
			if (!ext->prop_def_values)
				ext->prop_def_values = (OrvaFieldDefaultValue *) orva_image_alloc0 (image,
				        (n + 1) * (guint32) sizeof (OrvaFieldDefaultValue));
			ext->prop_def_values [i].data = encode_checked (assembly, pb->def_value, &ext->prop_def_values [i].def_type);
		}
	}
	// Count and array are attached after the last name has been converted, so an early failure
	// leaves no half-filled property list on the class.
	ext->property.first = 0;
	ext->property.count = n;
	ext->properties = props;
	return TRUE;
}

static gboolean
setup_events (OrvaClass *klass, OrvaReflectionTypeBuilder *tb, OrvaError *error)
{
	OrvaImage *image = klass->image;
	OrvaClassExt *ext = orva_class_alloc_ext (klass);
	guint32 n = len (tb->events);
	OrvaEvent *events = (OrvaEvent *) orva_image_alloc0 (image, (n + 1) * (guint32) sizeof (OrvaEvent));
	for (guint32 i = 0; i < n; ++i) {
		OrvaReflectionEventBuilder *eb = elem<OrvaReflectionEventBuilder *> (tb->events, i);
		OrvaEvent *event = &events [i];
		event->parent = klass;
		event->attrs = eb->attrs;
		event->name = orva_string_to_utf8_image (image, eb->name, error);
		if (!orva_error_ok (error))
			return FALSE;
		event->add = handle_of (eb->add_method);
		event->remove = handle_of (eb->remove_method);
		event->raise = handle_of (eb->raise_method);
		event->other = other_methods_of (eb, image);
		orva_save_custom_attrs (image, event, eb->cattrs);
	}
	ext->event.first = 0;
	ext->event.count = n;
	ext->events = events;
	return TRUE;
}

/* Array classes of a value type made before its layout was known took a wrong element size
 * and reference flag; once the fields are laid out they get the real ones. Loader lock held. */
static void
refresh_arrays_of (OrvaClass *klass)
{
	// Arrays of reference types hold pointers, whose size does not depend on the fields, so value
	// types alone need this. For example, vectors of a struct that turns out to hold two 32-bit
	// integers get element size 8.
	if (!klass->valuetype || klass->exception_type)
		return;
	OrvaImage *image = klass->image;
	gint32 size = orva_class_array_element_size (klass);
	EnterCriticalSection (&image->szarray_cache_lock);
	OrvaClass *vec = image->szarray_cache ? (OrvaClass *) orvaeg_g_hash_table_lookup (image->szarray_cache, klass) : NULL;
	LeaveCriticalSection (&image->szarray_cache_lock);
	if (vec) {
		vec->sizes.element_size = size;
		vec->has_references = klass->has_references;
	}
	// Unlike the vector cache, which has one class for each element type, this cache holds a list
	// of array classes, and each of them is corrected.
	OrvaegSList *list = image->array_cache ? (OrvaegSList *) orvaeg_g_hash_table_lookup (image->array_cache, klass) : NULL;
	for (; list; list = list->next) {
		OrvaClass *ac = (OrvaClass *) list->data;
		ac->sizes.element_size = size;
		ac->has_references = klass->has_references;
	}
}

// Completes the class and returns its runtime type; a call for a class already completed just
// returns that type. The preparation can raise and leaves wastypebuilder clear, so CreateType can
// then be called again.
extern "C" OrvaReflectionType *
orva_reflection_create_runtime_class (OrvaReflectionTypeBuilder *tb)
{
	OrvaDomain *domain = orva_object_domain (&tb->type.object);
	OrvaClass *klass = orva_class_from_orva_type (tb->type.type);
	OrvaDynamicImage *assembly = (OrvaDynamicImage *) klass->image;

	if (!klass->wastypebuilder) {
		orva_reflection_create_generic_class (tb);
		resolve_builder_types (tb);
		check_before_completion (tb, assembly);
		orva_save_custom_attrs (klass->image, klass, tb->cattrs);
	}

	orva_loader_lock ();
	orva_domain_lock (domain);
	// Tested again under the locks, because another thread, or managed code run during the
	// preparation, may have completed the class since the first test. Filling it twice would
	// replace fields and properties already in use.
	if (klass->wastypebuilder) {
		orva_domain_unlock (domain);
		orva_loader_unlock ();
		return (OrvaReflectionType *) orva_type_get_object (domain, &klass->byval_arg);
	}

	klass->flags = tb->attrs;
	klass->has_cctor = 1;
	klass->has_finalizer = 1;
	klass->has_finalizer_inited = 1;
	// Cleared so that the supertypes are rebuilt from the final parent. If the builder names no
	// usable parent, the one recorded at set-up is kept.
	klass->supertypes = NULL;
	OrvaClass *parent = tb->parent && tb->parent->type ? class_of (tb->parent) : klass->parent;
	if (parent)
		orva_class_setup_parent (klass, parent);
	orva_class_setup_supertypes (klass);
	orva_class_setup_orva_type (klass);
	if (!klass->enumtype) {
		/* Methods converted before CreateType (generic instances asked early) take their final
		 * bodies. */
		for (guint32 i = 0; tb->methods && i < (guint32) tb->num_methods; ++i)
			orva_reflection_methodbuilder_refresh_header (elem<OrvaReflectionMethodBuilder *> (tb->methods, i));
		for (guint32 i = 0; i < len (tb->ctors); ++i)
			orva_reflection_ctorbuilder_refresh_header (elem<OrvaReflectionCtorBuilder *> (tb->ctors, i));
		ensure_runtime_vtable (klass);
	}

	OrvaClassExt *ext = orva_class_alloc_ext (klass);
	for (guint32 i = 0; i < len (tb->subtypes); ++i) {
		OrvaReflectionTypeBuilder *sub = elem<OrvaReflectionTypeBuilder *> (tb->subtypes, i);
		ext->nested_classes = orvaeg_g_list_prepend (ext->nested_classes,
		        orva_class_from_orva_type (sub->type.type));
	}
	klass->nested_classes_inited = 1;

	if (klass->parent) {
		// The parent's size is the base for this class's layout, so it has to be known first.
		// setup_fields also adds the declared size to it, so these copies must stay ahead of that
		// call.
		if (!klass->parent->size_inited)
			orva_class_init (klass->parent);
		klass->instance_size = klass->parent->instance_size;
		klass->min_align = klass->parent->min_align;
		klass->has_references = klass->parent->has_references;
		klass->sizes.class_size = 0;
	} else {
		klass->instance_size = (gint32) sizeof (OrvaObject);
		klass->min_align = 1;
	}

	OrvaError error;
	orva_error_init (&error);
	// The steps stop at the first failure, and error then describes the name that could not be
	// converted.
	gboolean ok = setup_fields (klass, tb, &error) && setup_properties (klass, tb, &error) &&
	        setup_events (klass, tb, &error);
	if (!ok) {
		// The failure is recorded and the class marked as completed, so a later call does not fill
		// it a second time. Both locks are released, in reverse order, before the exception is
		// raised.
		orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
		klass->wastypebuilder = 1;
		orva_domain_unlock (domain);
		orva_loader_unlock ();
		orva_error_raise_exception (&error);
	}

	klass->wastypebuilder = 1;
	refresh_arrays_of (klass);
	if (klass->generic_container)
		orva_reflection_drop_instances_of (domain, klass);
	orva_domain_unlock (domain);
	orva_loader_unlock ();

	// The enum check waits until the locks are gone because it may raise.
	if (klass->enumtype && !orva_class_is_valid_enum (klass)) {
		orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
		orva_raise_exception (orva_get_exception_type_load (tb->name, NULL));
	}
	OrvaReflectionType *res = (OrvaReflectionType *) orva_type_get_object (domain, &klass->byval_arg);
	orvaeg_assert (res != (OrvaReflectionType *) tb);
	return res;
}

/* ---- events, flags ---- */

extern "C" OrvaObject *
orva_reflection_event_builder_get_event_info (OrvaReflectionTypeBuilder *tb, OrvaReflectionEventBuilder *eb)
{
	OrvaClass *klass = orva_class_from_orva_type (tb->type.type);
	OrvaEvent *event = (OrvaEvent *) orvaeg_malloc0 (sizeof (OrvaEvent));
	event->parent = klass;
	event->attrs = eb->attrs;
	event->name = orva_string_to_utf8_ignore (eb->name);
	event->add = handle_of (eb->add_method);
	event->remove = handle_of (eb->remove_method);
	event->raise = handle_of (eb->raise_method);
	event->other = other_methods_of (eb, NULL);
	return orva_event_get_object (orva_object_domain (&tb->type.object), klass, event);
}

extern "C" gboolean
ves_icall_TypeBuilder_get_IsGenericParameter (OrvaReflectionTypeBuilder *tb)
{
	OrvaType *t = tb->type.type;
	// Answers FALSE for a builder that has no runtime type yet, and for a by-reference T&, which
	// is not itself a parameter.
	return t && !t->byref && (t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR);
}

extern "C" void
ves_icall_EnumBuilder_setup_enum_type (OrvaReflectionType *enumtype, OrvaReflectionType *t)
{
	// Both objects share one runtime type from here on. The pointer is copied as it is now, so t
	// must be set up before this call.
	enumtype->type = t->type;
}
