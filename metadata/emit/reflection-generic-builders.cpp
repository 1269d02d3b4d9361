/*
 * reflection-generic-builders.cpp: generic parameters of type and method builders, instances of
 * generic type builders and the members of those instances.
 *
 * An instance of a type builder is an ordinary generic instance of the builder's runtime class,
 * made before or after CreateType. The type system leaves its fields alone until the definition
 * is created; methods and parent copied earlier are brought in step when it is.
 *
 * Everything the class library can hand in wrongly raises a managed exception: members whose base
 * is no builder or runtime member, methods not declared on the definition, arguments that do not
 * meet the constraints.
 */
#include <string.h>

#include <algorithm>
#include <vector>

#include "metadata/emit/reflection-generic-builders.h"
#include "metadata/emit/reflection-typebuilder.h"
#include "metadata/emit/reflection-methodbuilder.h"
#include "metadata/emit/reflection-tokens.h"
#include "metadata/emit/reflection-encode.h"
#include "metadata/emit/dynamic-image-rows.h"
#include "metadata/emit/dynamic-image-metadata.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/image.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/generic-constraints.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/gc/gc-services.h"
#include "utils/orva-error.h"
#include "metadata/emit/emit-internals.h"

// Passes NULL through, so callers can hand in the type field of a builder that has no runtime type
// yet and test a single result.
static OrvaClass *
class_of_type (OrvaType *type)
{
	return type ? orva_class_from_orva_type (type) : NULL;
}

// Raises an argument exception for param, with fmt filled in from what, so fmt must hold exactly
// one %s. Control does not come back: a caller has to free its own buffers before the call.
[[noreturn]] static void
raise_argument (const char *param, const char *fmt, const char *what)
{
	char *msg = orvaeg_g_strdup_printf (fmt, what);
	OrvaException *ex = orva_get_exception_argument (param, msg);
	// The message has to be released here, since nothing after the raise runs.
	orvaeg_g_free (msg);
	orva_raise_exception (ex);
	orvaeg_assert_not_reached ();
}

// Gives "null" for a null object, so a rejected value can be put in an error message without a
// test at the call.
static const char *
class_name_of (OrvaObject *obj)
{
	return obj ? obj->vtable->klass->name : "null";
}

// Turns a failed class initialisation into the managed exception recorded for that class.
// Returning the class lets the call stand inside an expression.
static OrvaClass *
init_or_raise (OrvaClass *klass)
{
	if (!orva_class_init (klass))
		orva_raise_exception (orva_class_get_exception_for_failure (klass));
	return klass;
}

/* ---- generic parameters ---- */

static OrvaImage *
builder_image (OrvaReflectionTypeBuilder *tb)
{
	// Generic parameters, containers and constraint arrays are allocated from this image, so they
	// live as long as the dynamic module and are not freed one by one.
	return &tb->module->dynamic_image->image;
}

// Gives a generic parameter builder its runtime parameter and class. The parameter belongs to a
// container kept on the builder, which is created by whichever parameter comes first and shared by
// the rest. That container holds no parameter array yet: methods get theirs in
// orva_reflection_attach_method_container, while types get a separate container in
// orva_reflection_create_generic_class.
extern "C" void
orva_reflection_initialize_generic_parameter (OrvaReflectionGenericParam *gparam)
{
	// A second call changes nothing, so the runtime class of a parameter stays the same once it
	// has been handed out.
	if (gparam->type.type)
		return;
	OrvaReflectionTypeBuilder *tb = gparam->tbuilder;
	// A method's parameter may come without a type builder; the type that declares the method then
	// supplies the image and the owner class.
	if (!tb && gparam->mbuilder)
		tb = (OrvaReflectionTypeBuilder *) gparam->mbuilder->type;
	if (!tb || !tb->type.type)
		orva_raise_exception (orva_get_exception_argument ("name", "The generic parameter has no declaring builder."));
	OrvaImage *image = builder_image (tb);
	OrvaClass *owner_class = orva_class_from_orva_type (tb->type.type);

	OrvaError error;
	orva_error_init (&error);
	// The name is converted before the loader lock is taken, so a conversion error cannot raise
	// while the lock is held.
	char *name = orva_string_to_utf8_image (image, gparam->name, &error);
	if (!orva_error_ok (&error))
		orva_error_raise_exception (&error);

	orva_loader_lock ();
	OrvaGenericParam *param = (OrvaGenericParam *) orva_image_alloc0 (image, sizeof (OrvaGenericParam));
	param->name = name;
	// The runtime parameter stores 16-bit values, so the position and the attributes are cut to
	// their low 16 bits.
	param->num = (guint16) (gparam->index & 0xFFFF);
	param->flags = (guint16) (gparam->attrs & 0xFFFF);
	// The presence of a method builder alone decides between a method variable and a type
	// variable, both for the container chosen here and for the class made below.
	gboolean is_mvar = gparam->mbuilder != NULL;
	if (is_mvar) {
		OrvaReflectionMethodBuilder *mb = gparam->mbuilder;
		// For a method with two parameters, the first call creates the container and the second
		// finds it, so both parameters end up with the same owner.
		if (!mb->generic_container) {
			OrvaGenericContainer *c = (OrvaGenericContainer *) orva_image_alloc0 (image, sizeof (OrvaGenericContainer));
			c->is_method = 1;
			c->image = image;
			mb->generic_container = c;
		}
		param->owner = mb->generic_container;
	} else {
		if (!tb->generic_container) {
			OrvaGenericContainer *c = (OrvaGenericContainer *) orva_image_alloc0 (image, sizeof (OrvaGenericContainer));
			// The owner is set at creation because orva_reflection_create_generic_class asserts
			// that this container belongs to the builder's class.
			c->owner = owner_class;
			c->image = image;
			tb->generic_container = c;
		}
		param->owner = tb->generic_container;
	}
	orva_loader_unlock ();

	OrvaClass *pklass = orva_class_from_generic_parameter (param, image, is_mvar);
	gparam->type.type = &pklass->byval_arg;
	// Ties the runtime class to the managed builder object, so the class can be led back to the
	// builder it came from. The assertion below makes sure that the link was really stored.
	orva_class_set_ref_info (pklass, &gparam->type.object);
	orvaeg_assert (pklass->ref_info_handle != 0);
}

/* The constraint classes of one builder, NULL-terminated in image memory; NULL for none. */
static OrvaClass **
constraints_of (OrvaImage *image, OrvaReflectionGenericParam *gparam)
{
	// Null elements are counted here but skipped when the array is filled. The array may then be
	// longer than needed, yet it still ends in NULL because the memory is zeroed.
	guint32 nifaces = len (gparam->iface_constraints);
	OrvaType *base = gparam->base_type ? gparam->base_type->type : NULL;
	// A base of System.Object restricts nothing, so it is treated as no base constraint.
	if (base && orva_class_from_orva_type (base) == orva_defaults.object_class)
		base = NULL;
	guint32 n = (base ? 1 : 0) + nifaces;
	if (!n)
		return NULL;
	// One extra slot holds the terminator: a base class and two interfaces give n = 3 and four
	// slots, with the base first.
	OrvaClass **res = (OrvaClass **) orva_image_alloc0 (image, (n + 1) * (guint32) sizeof (OrvaClass *));
	guint32 k = 0;
	if (base)
		res [k++] = orva_class_from_orva_type (base);
	for (guint32 i = 0; i < nifaces; ++i) {
		OrvaReflectionType *t = elem<OrvaReflectionType *> (gparam->iface_constraints, i);
		if (t && t->type)
			res [k++] = orva_class_from_orva_type (t->type);
	}
	return res;
}

// Copies the current attributes and constraints of the parameter builders into the runtime
// container. Builders can be changed after their parameter was created, so this runs again before
// constraints are checked.
extern "C" void
orva_reflection_sync_generic_params (OrvaGenericContainer *container, OrvaArray *gparams)
{
	// A container without a parameter array has nothing to update. This is the state of a method's
	// container until its runtime method is made, so syncing earlier has no effect.
	if (!container || !container->type_params)
		return;
	OrvaImage *image = container->image;
	// The smaller of the two lengths bounds the loop, so neither the managed array nor the
	// container's entries are read past their end.
	guint32 n = MIN (len (gparams), (guint32) container->type_argc);
	for (guint32 i = 0; i < n; ++i) {
		OrvaReflectionGenericParam *gp = elem<OrvaReflectionGenericParam *> (gparams, i);
		if (!gp)
			continue;
		OrvaClass **constraints = constraints_of (image ? image : builder_image (gp->tbuilder), gp);
		container->type_params [i].flags = (guint16) (gp->attrs & 0xFFFF);
		container->type_params [i].constraints = constraints;
		// The container's entry is a struct copy of the builder's own parameter, and types made
		// from the builder point to the latter. Both are updated, and share one constraint array,
		// so that they agree.
		if (gp->type.type) {
			OrvaGenericParam *own = gp->type.type->data.generic_param;
			own->flags = container->type_params [i].flags;
			own->constraints = constraints;
		}
	}
}

extern "C" void
orva_reflection_setup_generic_class (OrvaReflectionTypeBuilder *)
{}

// Turns the builder's class into a generic type definition by giving it a full container. Callers
// run it before they bind arguments or look up members, and may do so repeatedly.
extern "C" void
orva_reflection_create_generic_class (OrvaReflectionTypeBuilder *tb)
{
	guint32 count = len (tb->generic_params);
	if (!count)
		return;
	OrvaClass *klass = orva_class_from_orva_type (tb->type.type);
	// An existing container is kept: instances and the shared instantiation already refer to its
	// entries.
	if (klass->generic_container)
		return;
	// All parameters are checked before the lock is taken and before the class is touched, so a
	// raise leaves neither a held lock nor a half-built definition.
	for (guint32 i = 0; i < count; ++i) {
		OrvaReflectionGenericParam *gp = elem<OrvaReflectionGenericParam *> (tb->generic_params, i);
		if (!gp || !gp->type.type)
			orva_raise_exception (orva_get_exception_argument ("names", "A generic parameter is not initialised."));
	}
	orvaeg_assert (tb->generic_container && tb->generic_container->owner == klass);

	orva_loader_lock ();
	OrvaImage *image = klass->image;
	// This container is distinct from the one on the builder, which remains the owner of the
	// parameters that orva_reflection_initialize_generic_parameter made.
	OrvaGenericContainer *c = (OrvaGenericContainer *) orva_image_alloc0 (image, sizeof (OrvaGenericContainer));
	c->owner = klass;
	c->image = image;
	c->type_argc = count;
	c->type_params = (OrvaGenericParam *) orva_image_alloc0 (image, count * (guint32) sizeof (OrvaGenericParam));
	for (guint32 i = 0; i < count; ++i) {
		OrvaReflectionGenericParam *gp = elem<OrvaReflectionGenericParam *> (tb->generic_params, i);
		// Each entry starts as a copy of the builder's parameter, taking over its name and number,
		// and is then moved to the new container.
		OrvaGenericParam *param = &c->type_params [i];
		*param = *gp->type.type->data.generic_param;
		param->owner = c;
		// The class pointer is cleared because the copied one belongs to the builder's parameter;
		// the copy is a parameter in its own right.
		param->pklass = NULL;
		param->flags = (guint16) (gp->attrs & 0xFFFF);
	}
	// The shared instantiation is built from the container's parameters, so type_argc and
	// type_params have to be filled in first.
	c->context.class_inst = orva_get_shared_generic_inst (c);
	// The container is published on the class last, when its parameters and context are complete.
	klass->generic_container = c;
	klass->is_generic = 1;
	orva_loader_unlock ();
}

// Completes the container of a generic method once its runtime method exists: it fills the
// parameter array, links method and container, and redirects the signature to the new entries.
// Without generic parameters, method and signature stay as they are.
extern "C" void
orva_reflection_attach_method_container (OrvaMethod *method, OrvaMethodSignature *sig, ReflectionMethodBuilder *rmb)
{
	guint32 count = len (rmb->generic_params);
	if (!count)
		return;
	// The container was created when the method's first generic parameter was initialised, so a
	// method with parameters but no container breaks a precondition and stops here.
	OrvaGenericContainer *c = rmb->generic_container;
	orvaeg_assert (c);
	OrvaImage *image = method->klass->image;
	// From here on the container has a parameter array, which is what lets
	// orva_reflection_sync_generic_params do its work on it.
	c->type_argc = count;
	c->type_params = (OrvaGenericParam *) orva_image_alloc0 (image, count * (guint32) sizeof (OrvaGenericParam));
	for (guint32 i = 0; i < count; ++i) {
		OrvaReflectionGenericParam *gp = elem<OrvaReflectionGenericParam *> (rmb->generic_params, i);
		c->type_params [i] = *gp->type.type->data.generic_param;
		c->type_params [i].owner = c;
		// As for types, the copy must not keep the class of the builder's parameter.
		c->type_params [i].pklass = NULL;
	}
	c->owner = method;
	c->is_method = 1;
	method->is_generic = 1;
	orva_method_set_generic_container (method, c);

	/* The signature's own parameters point to the container's entries. */
	for (guint32 i = 0; i < sig->param_count; ++i) {
		OrvaType *t = sig->params [i];
		// With two generic parameters, a signature parameter typed as variable number 1 is
		// redirected to type_params [1]. The bound on num keeps the index inside the array.
		if (t->type == ORVA_TYPE_MVAR && t->data.generic_param->num < count) {
			// The type is copied rather than edited in place, because the original may be the type
			// embedded in the parameter's class, which other users share.
			OrvaType *copy = (OrvaType *) orva_image_alloc0 (image, sizeof (OrvaType));
			memcpy (copy, t, sizeof (OrvaType));
			// Just the fixed part of the type was copied, so the modifier count is cleared to keep
			// readers from looking for modifiers behind it.
			copy->num_mods = 0;
			copy->data.generic_param = &c->type_params [t->data.generic_param->num];
			sig->params [i] = copy;
		}
	}
	OrvaClass *klass = method->klass;
	// A generic method of a generic type needs both levels in its context: the type's own
	// instantiation is inherited here, and the method's is added below.
	if (klass->generic_container) {
		c->parent = klass->generic_container;
		c->context.class_inst = klass->generic_container->context.class_inst;
	}
	c->context.method_inst = orva_get_shared_generic_inst (c);
}

/* ---- instances ---- */

static OrvaReflectionTypeBuilder *
as_type_builder (OrvaObject *obj)
{
	return obj && is_sre_class (obj->vtable->klass, "TypeBuilder") ? (OrvaReflectionTypeBuilder *) obj : NULL;
}

// Binds a definition to its type arguments and stores the resulting class on the managed object.
// The order matters: the definition gets its container, the container gets the current
// constraints, and then the arguments are checked against them.
extern "C" void
orva_reflection_generic_class_initialize (OrvaReflectionGenericClass *type)
{
	// An instance that already has a runtime type is left alone, which makes the call cheap to
	// repeat before every use.
	if (type->type.type)
		return;
	OrvaObject *def = &type->generic_type->object;
	OrvaReflectionTypeBuilder *tb = as_type_builder (def);
	if (tb) {
		orva_reflection_create_generic_class (tb);
		// Without this step the check below would see the constraints as they were when the
		// container was made, not those set on the parameter builders since.
		orva_reflection_sync_generic_params (orva_class_from_orva_type (tb->type.type)->generic_container,
		        tb->generic_params);
	}
	OrvaClass *klass = class_of_type (type->generic_type->type);
	if (!klass || !klass->generic_container)
		orva_raise_exception (orva_get_exception_argument ("typeArguments", "The type is not a generic type definition."));
	guint32 n = len (type->type_arguments);
	if (n != klass->generic_container->type_argc)
		orva_raise_exception (orva_get_exception_argument ("typeArguments", "Wrong number of generic arguments."));
	// At least one slot is allocated, so the buffer pointer is not NULL even for an empty argument
	// list.
	OrvaType **types = (OrvaType **) orvaeg_malloc0 ((n ? n : 1) * sizeof (OrvaType *));
	for (guint32 i = 0; i < n; ++i) {
		OrvaReflectionType *arg = elem<OrvaReflectionType *> (type->type_arguments, i);
		types [i] = arg ? orva_reflection_type_get_handle (arg) : NULL;
		if (!types [i]) {
			// The buffer is plain heap memory and the raise does not return, so it is freed on
			// every error path first.
			orvaeg_g_free (types);
			orva_raise_exception (orva_get_exception_argument ("typeArguments",
			        "Invalid generic instantiation, one or more arguments are not proper user types"));
		}
	}
	gboolean valid = orva_generic_arguments_meet_constraints (klass->generic_container, n, types);
	if (!valid) {
		orvaeg_g_free (types);
		orva_raise_exception (orva_get_exception_argument ("typeArguments", "Invalid generic arguments"));
	}
	OrvaClass *inst = orva_class_bind_generic_parameters (klass, (int) n, types, FALSE);
	// The buffer can go as soon as the class is bound; the instance is reached through inst from
	// here on.
	orvaeg_g_free (types);
	type->type.type = &inst->byval_arg;
	type->initialized = 1;
}

// Makes a reflection object the one found for its runtime type in this domain. A type without a
// handle cannot serve as a key and raises.
extern "C" void
orva_reflection_register_with_runtime (OrvaReflectionType *type)
{
	if (!type->type)
		orva_raise_exception (orva_get_exception_argument (NULL,
		        "Invalid generic instantiation, one or more arguments are not proper user types"));
	OrvaDomain *domain = orva_object_domain (&type->object);
	OrvaClass *klass = orva_class_from_orva_type (type->type);
	// The loader lock is taken before the domain lock and released after it; code that needs both
	// has to keep this order to avoid a deadlock.
	orva_loader_lock ();
	orva_domain_lock (domain);
	// An instance counts as dynamic when its definition does, even if the instance's own class
	// lives in another image.
	if (klass->image->dynamic || (klass->generic_class && klass->generic_class->container_class->image->dynamic)) {
		// The table is created on first use. It compares types by structure, not by address, and
		// its values are managed objects that the collector has to see.
		if (!domain->type_objects)
			domain->type_objects = orva_g_hash_table_new_type ((OrvaegHashFunc) orva_metadata_type_hash,
			        (OrvaegEqualFunc) orva_metadata_type_equal, ORVA_HASH_VALUE_GC);
		orva_g_hash_table_insert (domain->type_objects, type->type, &type->object);
	} else {
		orva_class_setup_supertypes (klass);
	}
	orva_domain_unlock (domain);
	orva_loader_unlock ();
}

// Brings an instance made before CreateType in step with its created definition: parent, methods,
// interfaces and field range. Parts that already match are kept. Classes that are no generic
// instance, or that carry wastypebuilder, are skipped.
extern "C" void
fix_partial_generic_class (OrvaClass *klass)
{
	OrvaGenericClass *gclass = klass->generic_class;
	if (!gclass || klass->wastypebuilder)
		return;
	OrvaClass *gtd = gclass->container_class;
	OrvaGenericContext *context = &gclass->context;

	// Equal pointers mean a parent that is the same for definition and instance, so no inflation
	// is needed. For a definition deriving from Base<T>, the instance over int has Base<int>, so
	// the pointers differ and the inflated parent decides.
	if (gtd->parent && klass->parent != gtd->parent) {
		OrvaError error;
		orva_error_init (&error);
		OrvaType *parent_type = orva_class_inflate_generic_type_checked (&gtd->parent->byval_arg, context, &error);
		if (!orva_error_ok (&error)) {
			orva_error_cleanup (&error);
			// The error becomes a type load failure on the class instead of a raise, so the
			// remaining instances can still be processed by the caller.
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
			klass->wastypebuilder = gtd->wastypebuilder;
			return;
		}
		OrvaClass *parent = orva_class_from_orva_type (parent_type);
		if (parent != klass->parent) {
			// The supertype table was derived from the old parent; clearing it first makes the
			// setup build a new one.
			klass->supertypes = NULL;
			orva_class_setup_parent (klass, parent);
			orva_class_setup_supertypes (klass);
		}
	}

	// An instance with the same number of methods as the definition keeps its array, and with it
	// the method handles stored there.
	if (gtd->methods && klass->method.count != gtd->method.count) {
		guint32 n = gtd->method.count;
		// The zeroed extra slot leaves a NULL after the last method.
		OrvaMethod **methods = (OrvaMethod **) orva_image_alloc0 (klass->image, (n + 1) * (guint32) sizeof (gpointer));
		for (guint32 i = 0; i < n; ++i)
			methods [i] = orva_class_inflate_generic_method_full (gtd->methods [i], klass, context);
		klass->method = gtd->method;
		klass->methods = methods;
	}
	if (klass->interfaces_inited && gtd->interfaces_inited && klass->interface_count != gtd->interface_count) {
		guint32 n = gtd->interface_count;
		OrvaClass **ifaces = (OrvaClass **) orva_image_alloc0 (klass->image, (n ? n : 1) * (guint32) sizeof (gpointer));
		for (guint32 i = 0; i < n; ++i) {
			OrvaType *t = orva_class_inflate_generic_type (&gtd->interfaces [i]->byval_arg, context);
			ifaces [i] = orva_class_from_orva_type (t);
			// The interfaces may themselves be builders or instances of builders, so they are
			// prepared before the instance refers to them.
			ensure_runtime_vtable (ifaces [i]);
		}
		klass->interfaces = ifaces;
		klass->interface_count = (guint16) n;
		// Bitmap and offsets were computed from the previous interface list and would give wrong
		// answers for the new one, so they are dropped together with it.
		klass->interface_bitmap = NULL;
		klass->interface_offsets = NULL;
		klass->interface_offsets_count = 0;
	}
	/* Fields: the type system makes them from the created definition on first use. */
	klass->field = gtd->field;
}

typedef struct {
	OrvaClass *gtd;
	OrvaegSList *found;
} InstanceDrop;

// Callback for the table walk: TRUE removes the entry, and the class of a removed type is
// remembered for later work.
static gboolean
is_instance_of (gpointer key, gpointer value, gpointer user_data)
{
	(void) value;
	InstanceDrop *drop = (InstanceDrop *) user_data;
	OrvaType *type = (OrvaType *) key;
	// The kind is tested before the generic class is read, because that member of the type's union
	// is valid just for generic instances.
	if (type->byref || type->type != ORVA_TYPE_GENERICINST || type->data.generic_class->container_class != drop->gtd)
		return FALSE;
	drop->found = orvaeg_g_slist_prepend (drop->found, orva_class_from_orva_type (type));
	return TRUE;
}

// Forgets the cached type objects for instances of klass and then updates the instance classes to
// the created definition.
extern "C" void
orva_reflection_drop_instances_of (OrvaDomain *domain, OrvaClass *klass)
{
	if (!domain->type_objects)
		return;
	InstanceDrop drop = { klass, NULL };
	orva_g_hash_table_foreach_remove (domain->type_objects, is_instance_of, &drop);
	// The classes are fixed after the walk has ended, since inflating parents and methods could
	// reach the table while it is being iterated.
	for (OrvaegSList *l = drop.found; l; l = l->next)
		fix_partial_generic_class ((OrvaClass *) l->data);
	orvaeg_g_slist_free (drop.found);
}

/* ---- members of instances ---- */

static void
record_generic_def (OrvaMethod *inflated, OrvaMethod *def, OrvaObject *obj)
{
	// A definition outside a dynamic image has no table for this, and without a builder object
	// there is nothing to remember.
	OrvaDynamicImage *assembly = orva_dynamic_image_of (def->klass->image);
	if (!assembly || !obj)
		return;
	orva_image_lock (&assembly->image);
	// The key is the inflated method and the value the object it was made from, so reflection can
	// get from a runtime instance back to the builder.
	orva_g_hash_table_insert (assembly->generic_def_objects, inflated, obj);
	orva_image_unlock (&assembly->image);
}

// Finds or makes the counterpart of a definition's method on an instance. On a class that is no
// generic instance the method itself is returned; a method declared elsewhere raises.
extern "C" OrvaMethod *
inflate_orva_method (OrvaClass *klass, OrvaMethod *method, OrvaObject *obj)
{
	if (!klass->generic_class)
		return method;
	OrvaClass *gtd = klass->generic_class->container_class;
	if (method->klass != gtd)
		raise_argument ("method", "The method '%s' is not declared on the generic type definition.", method->name);
	OrvaMethod *res = NULL;
	// The class's own array is searched first, by declaring method, so that a handle already
	// stored there is used again. Empty slots are possible and skipped.
	if (klass->methods) {
		for (guint32 i = 0; i < klass->method.count; ++i) {
			OrvaMethod *m = klass->methods [i];
			if (m && m->is_inflated && ((OrvaMethodInflated *) m)->declaring == method) {
				res = m;
				break;
			}
		}
	}
	if (!res)
		res = orva_class_inflate_generic_method_full (method, klass, &klass->generic_class->context);
	// Instances of non-generic methods are not recorded; the link back to obj is kept for generic
	// ones.
	if (method->is_generic)
		record_generic_def (res, method, obj);
	return res;
}

/* The definition class of an instance type object, or NULL when the object is no Type that
 * names one. */
static OrvaClass *
definition_class (OrvaReflectionType *inst)
{
	if (!inst)
		return NULL;
	OrvaClass *k = inst->object.vtable->klass;
	// The definition is read from generic_type, so this works even if the instance itself has no
	// runtime type yet.
	if (class_is (k, "OrvaGenericClass")) {
		OrvaReflectionGenericClass *gc = (OrvaReflectionGenericClass *) inst;
		return gc->generic_type ? class_of_type (gc->generic_type->type) : NULL;
	}
	if (is_sre_class (k, "TypeBuilder"))
		return class_of_type (inst->type);
	// For any other type object the handle decides: List<int> gives List<T>, and a type that is no
	// instance gives itself. A by-reference type has no definition.
	if (inst->type && !inst->type->byref) {
		OrvaClass *klass = orva_class_from_orva_type (inst->type);
		return klass->generic_class ? orva_class_get_generic_type_definition (klass) : klass;
	}
	return NULL;
}

static OrvaClass *
instance_class (OrvaReflectionType *inst)
{
	OrvaType *t = orva_reflection_type_get_handle (inst);
	if (!t)
		raise_argument ("type", "Can't handle type %s", class_name_of (&inst->object));
	return orva_class_from_orva_type (t);
}

// Has to run before definition_class and instance_class: a type builder needs its generic
// container and an instance its runtime type before members can be mapped. Other type objects need
// no preparation, and null is tolerated.
static void
prepare_instance (OrvaReflectionType *inst)
{
	OrvaReflectionTypeBuilder *tb = as_type_builder (&inst->object);
	if (tb)
		orva_reflection_create_generic_class (tb);
	else if (inst && class_is (inst->object.vtable->klass, "OrvaGenericClass"))
		orva_reflection_generic_class_initialize ((OrvaReflectionGenericClass *) inst);
}

/* The runtime method of a method or constructor builder, or of a runtime method object, in
 * the definition class gtd. */
static OrvaMethod *
base_method (OrvaObject *base, OrvaClass *gtd)
{
	OrvaClass *k = base ? base->vtable->klass : NULL;
	if (k && is_sre_class (k, "MethodBuilder")) {
		OrvaReflectionMethodBuilder *mb = (OrvaReflectionMethodBuilder *) base;
		// A builder that already has a runtime method returns it, so repeated requests lead to the
		// same definition method.
		if (mb->mhandle)
			return mb->mhandle;
		OrvaClass *owner = class_of_type (((OrvaReflectionType *) mb->type)->type);
		// The owner is compared before the conversion, which would otherwise create the builder's
		// method on a class that does not declare it.
		if (owner != gtd)
			raise_argument ("method", "The method '%s' is not declared on the generic type definition.", "builder");
		return methodbuilder_to_orva_method (gtd, mb);
	}
	if (k && is_sre_class (k, "ConstructorBuilder")) {
		OrvaReflectionCtorBuilder *cb = (OrvaReflectionCtorBuilder *) base;
		if (cb->mhandle)
			return cb->mhandle;
		OrvaClass *owner = class_of_type (((OrvaReflectionType *) cb->type)->type);
		if (owner != gtd)
			raise_argument ("constructor", "The constructor '%s' is not declared on the generic type definition.", ".ctor");
		return ctorbuilder_to_orva_method (gtd, cb);
	}
	if (k && k->image == orva_defaults.corlib && (class_is (k, "OrvaMethod") || class_is (k, "OrvaCMethod")))
		return ((OrvaReflectionMethodRecord *) base)->method;
	raise_argument ("method", "can't handle type %s", class_name_of (base));
}

// Resolves a method on an instance in two stages: first the definition's method is mapped to the
// instance class, then any method arguments are applied.
extern "C" OrvaMethod *
orva_reflection_method_on_tb_inst_get_handle (OrvaReflectionMethodOnTypeBuilderInst *m)
{
	prepare_instance (m->inst);
	OrvaClass *gtd = definition_class (m->inst);
	if (!gtd)
		raise_argument ("type", "Can't handle type %s", class_name_of (&m->inst->object));
	OrvaMethod *method = base_method (m->mb, gtd);
	OrvaClass *klass = instance_class (m->inst);
	OrvaMethod *res = inflate_orva_method (klass, method, m->mb);
	guint32 nargs = len (m->method_args);
	if (!nargs)
		return res;
	OrvaMethodSignature *sig = orva_method_signature (method);
	// The count is taken from the definition's signature: a method declaring two generic
	// parameters accepts exactly two arguments here.
	if (!sig || sig->generic_param_count != nargs)
		raise_argument ("typeArguments", "The method '%s' takes another number of generic arguments.", method->name);
	OrvaType **argv = (OrvaType **) orvaeg_malloc0 (nargs * sizeof (OrvaType *));
	for (guint32 i = 0; i < nargs; ++i) {
		argv [i] = orva_reflection_type_get_handle (elem<OrvaReflectionType *> (m->method_args, i));
		if (!argv [i]) {
			orvaeg_g_free (argv);
			raise_argument ("typeArguments", "Can't handle type %s", "null");
		}
	}
	OrvaClass *mklass = res->klass;
	// The step goes back to the uninflated method, so that class and method arguments are
	// substituted together from one context. For M<U> on G<T>, the instance G<int> with argument
	// string yields class arguments <int> and method arguments <string>.
	if (res->is_inflated)
		res = ((OrvaMethodInflated *) res)->declaring;
	OrvaGenericContext context;
	// A class that is no generic instance contributes no class arguments.
	context.class_inst = mklass->generic_class ? mklass->generic_class->context.class_inst : NULL;
	context.method_inst = orva_metadata_get_generic_inst ((int) nargs, argv);
	orvaeg_g_free (argv);
	return orva_class_inflate_generic_method (res, &context);
}

// Finds the runtime field on the instance that corresponds to a field of its definition. The
// result is NULL when a field builder has no handle even after its type was asked to resolve, or
// when the instance has no type.
static OrvaClassField *
field_on_instance (OrvaReflectionFieldOnTypeBuilderInst *f, OrvaGenericContext *context)
{
	prepare_instance (f->inst);
	OrvaClass *gtd = definition_class (f->inst);
	if (!gtd)
		raise_argument ("type", "Can't handle type %s", class_name_of (&f->inst->object));
	OrvaObject *base = f->fb;
	OrvaClass *k = base ? base->vtable->klass : NULL;
	OrvaClassField *field;
	if (k && is_sre_class (k, "FieldBuilder")) {
		OrvaReflectionFieldBuilder *fb = (OrvaReflectionFieldBuilder *) base;
		// A field builder without a handle belongs to a type not yet created. The resolve request
		// gives the application a chance to create it, after which the handle is read again.
		if (!fb->handle)
			orva_domain_try_type_resolve (orva_domain_get (), NULL, (OrvaObject *) fb->typeb);
		field = fb->handle;
		if (!field)
			return NULL;
	} else if (k && k->image == orva_defaults.corlib && class_is (k, "OrvaField")) {
		field = ((OrvaReflectionField *) base)->field;
	} else {
		raise_argument ("field", "can't handle type %s", class_name_of (base));
	}
	// Without this check the lookup by name below could return an unrelated field of the instance
	// that happens to have the same name.
	if (field->parent != gtd)
		raise_argument ("field", "The field '%s' is not declared on the generic type definition.", field->name);
	OrvaType *t = orva_reflection_type_get_handle (f->inst);
	if (!t)
		return NULL;
	if (context)
		t = orva_class_inflate_generic_type (t, context);
	// The instance's fields are made from the created definition, so the class has to be
	// initialised before a field is looked up in it.
	OrvaClass *klass = init_or_raise (orva_class_from_orva_type (t));
	if (!klass->generic_class)
		return field;
	return orva_class_get_field_from_name (klass, field->name);
}

extern "C" gboolean
orva_reflection_is_generic_builder_member (OrvaObject *obj)
{
	OrvaClass *k = obj->vtable->klass;
	// The image is checked as well as the name, so a user class that merely shares one of these
	// names is not taken for a runtime object and cast.
	return k->image == orva_defaults.corlib &&
	       (class_is (k, "GenericTypeParameterBuilder") || class_is (k, "OrvaGenericClass") ||
	               class_is (k, "FieldOnTypeBuilderInst") || class_is (k, "ConstructorOnTypeBuilderInst") ||
	               class_is (k, "MethodOnTypeBuilderInst"));
}

// Translates a generic builder object into the runtime handle that emitted code refers to, with
// handle_class telling which kind it is. FALSE means the object is of another kind and the outputs
// were not written; TRUE can still come with a NULL result.
extern "C" gboolean
orva_reflection_resolve_generic_builder_object (OrvaImage *image, OrvaObject *obj, OrvaClass **handle_class,
        OrvaGenericContext *context, gpointer *result)
{
	(void) image;
	if (!orva_reflection_is_generic_builder_member (obj))
		return FALSE;
	OrvaClass *k = obj->vtable->klass;
	*result = NULL;
	if (class_is (k, "GenericTypeParameterBuilder") || class_is (k, "OrvaGenericClass")) {
		if (class_is (k, "OrvaGenericClass"))
			orva_reflection_generic_class_initialize ((OrvaReflectionGenericClass *) obj);
		OrvaType *type = ((OrvaReflectionType *) obj)->type;
		// The context belongs to the code being compiled: a reference to variable T inside an
		// instance over int becomes int here.
		if (type && context)
			type = orva_class_inflate_generic_type (type, context);
		if (type) {
			OrvaClass *klass = orva_class_from_orva_type (type);
			// An instance may stand for a builder that is not created yet, so it is completed
			// before initialisation, which raises if the class cannot be loaded.
			if (klass->generic_class)
				ensure_complete_type (klass);
			*result = init_or_raise (klass);
		}
		*handle_class = orva_defaults.typehandle_class;
	} else if (class_is (k, "FieldOnTypeBuilderInst")) {
		*result = field_on_instance ((OrvaReflectionFieldOnTypeBuilderInst *) obj, context);
		*handle_class = orva_defaults.fieldhandle_class;
	} else {
		OrvaMethod *method;
		if (class_is (k, "ConstructorOnTypeBuilderInst")) {
			OrvaReflectionCtorOnTypeBuilderInst *c = (OrvaReflectionCtorOnTypeBuilderInst *) obj;
			prepare_instance (c->inst);
			// Constructors take no generic arguments of their own, so mapping them to the instance
			// class is enough and no second stage follows.
			OrvaClass *gtd = definition_class (c->inst);
			if (!gtd)
				raise_argument ("type", "Can't handle type %s", class_name_of (&c->inst->object));
			method = inflate_orva_method (instance_class (c->inst), base_method (c->cb, gtd), c->cb);
		} else {
			method = orva_reflection_method_on_tb_inst_get_handle ((OrvaReflectionMethodOnTypeBuilderInst *) obj);
		}
		if (method && context)
			method = orva_class_inflate_generic_method (method, context);
		*result = method;
		*handle_class = orva_defaults.methodhandle_class;
	}
	return TRUE;
}

/* ---- generic method builders ---- */

extern "C" OrvaObject *
orva_reflection_methodbuilder_make_generic (OrvaObject *obj, OrvaArray *types)
{
	OrvaReflectionMethodBuilder *mb = (OrvaReflectionMethodBuilder *) obj;
	if (!types)
		orva_raise_exception (orva_get_exception_argument_null ("typeArguments"));
	OrvaReflectionTypeBuilder *tb = (OrvaReflectionTypeBuilder *) mb->type;
	// The declaring type must have its generic container before the runtime method is made,
	// because the method's container takes its parent from there.
	orva_reflection_create_generic_class (tb);
	OrvaClass *klass = orva_class_from_orva_type (tb->type.type);
	/* One runtime method per builder, however often it is instantiated. */
	OrvaMethod *method = mb->mhandle ? mb->mhandle : methodbuilder_to_orva_method (klass, mb);
	// The sync comes after the method is made: before that the container may have no parameter
	// array and the call would do nothing. The constraint check below relies on its result.
	orva_reflection_sync_generic_params (mb->generic_container, mb->generic_params);
	OrvaMethodSignature *sig = orva_method_signature (method);
	guint32 n = orva_array_length (types);
	// A wrong number of arguments is reported by a NULL result, not by an exception raised here.
	if (!sig || n != sig->generic_param_count)
		return NULL;
	(void) klass;
	OrvaType **argv = (OrvaType **) orvaeg_malloc0 ((n ? n : 1) * sizeof (OrvaType *));
	for (guint32 i = 0; i < n; ++i) {
		OrvaReflectionType *t = elem<OrvaReflectionType *> (types, i);
		if (!t) {
			orvaeg_g_free (argv);
			orva_raise_exception (orva_get_exception_argument_null ("typeArguments"));
		}
		argv [i] = orva_reflection_type_get_handle (t);
		if (!argv [i]) {
			orvaeg_g_free (argv);
			orva_raise_exception (orva_get_exception_argument ("typeArguments",
			        "Invalid generic instantiation, one or more arguments are not proper user types"));
		}
	}
	// The answer is kept and acted on after argv has served the instantiation and been freed, so
	// one free covers both outcomes.
	gboolean valid = orva_generic_arguments_meet_constraints (orva_method_get_generic_container (method), n, argv);
	OrvaGenericContext context;
	// Without class arguments, the parameters of the declaring type stay open and just the
	// method's own are substituted.
	context.class_inst = NULL;
	context.method_inst = orva_metadata_get_generic_inst ((int) n, argv);
	orvaeg_g_free (argv);
	if (!valid)
		orva_raise_exception (orva_get_exception_argument ("typeArguments", "Invalid generic arguments"));
	OrvaMethod *inflated = orva_class_inflate_generic_method (method, &context);
	if (!inflated)
		orva_raise_exception (orva_get_exception_argument ("typeArguments", "Invalid generic arguments"));
	// Recorded so that the inflated method can be traced back to this builder.
	record_generic_def (inflated, method, &mb->object);
	return orva_method_get_object (orva_object_domain (&mb->object), inflated, NULL);
}

/* ---- tokens ---- */

static char *
utf8_or_raise (OrvaString *s)
{
	OrvaError error;
	orva_error_init (&error);
	char *res = orva_string_to_utf8_checked (s, &error);
	if (!orva_error_ok (&error)) {
		orva_error_cleanup (&error);
		orvaeg_g_free (res);
		orva_raise_exception (orva_get_exception_argument ("name", "The name is not valid UTF-16."));
	}
	return res;
}

/* The MemberRef of a method or constructor of an instance: named and typed as the definition
 * declares it, with the instance as parent. */
static guint32
member_of_instance_token (OrvaDynamicImage *assembly, guint32 parent, OrvaObject *base)
{
	OrvaClass *k = base ? base->vtable->klass : NULL;
	char *name;
	guint32 sig;
	if (k && (is_sre_class (k, "MethodBuilder") || is_sre_class (k, "ConstructorBuilder"))) {
		ReflectionMethodBuilder rmb;
		if (is_sre_class (k, "MethodBuilder"))
			reflection_methodbuilder_from_method_builder (&rmb, (OrvaReflectionMethodBuilder *) base);
		else
			reflection_methodbuilder_from_ctor_builder (&rmb, (OrvaReflectionCtorBuilder *) base);
		// Leaving out the bits 0x60, the rest has to be 0 or 5 to be kept. A value of 0x21 leaves
		// 1 and is reduced to 0x20, while 0x25 leaves 5 and stays unchanged.
		if ((rmb.call_conv & ~0x60) != 0 && (rmb.call_conv & ~0x60) != 5)
			rmb.call_conv &= 0x60;
		sig = method_builder_encode_signature (assembly, &rmb);
		name = utf8_or_raise (rmb.name);
	} else if (k && k->image == orva_defaults.corlib && (class_is (k, "OrvaMethod") || class_is (k, "OrvaCMethod"))) {
		OrvaMethod *method = ((OrvaReflectionMethodRecord *) base)->method;
		// An inflated method is followed back to its definition, since the signature must name the
		// type's parameters and not the arguments of some instance; the parent supplies those.
		while (method->is_inflated)
			method = ((OrvaMethodInflated *) method)->declaring;
		sig = method_encode_signature (assembly, orva_method_signature (method));
		name = orvaeg_strdup (method->name);
	} else {
		raise_argument ("method", "can't handle type %s", class_name_of (base));
	}
	guint32 token = orva_image_add_memberef_row (assembly, parent, name, sig);
	orvaeg_g_free (name);
	return token;
}

// Returns the instance as a coded index, the form a MemberRef parent takes, and not as a full
// metadata token.
static guint32
instance_parent (OrvaDynamicImage *assembly, OrvaReflectionType *inst)
{
	prepare_instance (inst);
	OrvaType *t = inst ? orva_reflection_type_get_handle (inst) : NULL;
	if (!t)
		raise_argument ("type", "Can't handle type %s", class_name_of (inst ? &inst->object : NULL));
	return orva_image_typedef_or_ref_full (assembly, t, TRUE);
}

// Gives the metadata token for a generic builder object, adding the rows it needs. Instances
// become type references, members become MemberRefs under their instance, and methods with type
// arguments get a MethodSpec on top.
extern "C" guint32
orva_image_create_generic_builder_token (OrvaDynamicImage *assembly, OrvaObject *obj)
{
	// Tokens are remembered by object, so using the same object twice adds no second row. Zero is
	// no valid token and serves as "not found".
	guint32 token = GPOINTER_TO_UINT (orva_g_hash_table_lookup (assembly->object_tokens, obj));
	if (token)
		return token;
	OrvaClass *k = obj->vtable->klass;
	if (class_is (k, "GenericTypeParameterBuilder") || class_is (k, "OrvaGenericClass")) {
		if (class_is (k, "OrvaGenericClass"))
			orva_reflection_generic_class_initialize ((OrvaReflectionGenericClass *) obj);
		// For a generic parameter the type is set by orva_reflection_initialize_generic_parameter;
		// one that has not been through it raises below.
		OrvaType *type = ((OrvaReflectionType *) obj)->type;
		if (!type)
			raise_argument ("type", "requested token for %s", k->name);
		token = orva_metadata_token_from_dor (orva_image_typedef_or_ref_full (assembly, type, TRUE));
	} else if (class_is (k, "FieldOnTypeBuilderInst")) {
		OrvaReflectionFieldOnTypeBuilderInst *f = (OrvaReflectionFieldOnTypeBuilderInst *) obj;
		guint32 parent = instance_parent (assembly, f->inst);
		OrvaClass *fk = f->fb ? f->fb->vtable->klass : NULL;
		OrvaError error;
		orva_error_init (&error);
		char *name;
		guint32 sig;
		if (fk && is_sre_class (fk, "FieldBuilder")) {
			OrvaReflectionFieldBuilder *fb = (OrvaReflectionFieldBuilder *) f->fb;
			sig = field_encode_signature (assembly, f->fb, &error);
			// The signature is checked before the name is allocated, so a raise here leaves no
			// string behind.
			raise_if_error (&error);
			name = utf8_or_raise (fb->name);
		} else if (fk && fk->image == orva_defaults.corlib && class_is (fk, "OrvaField")) {
			OrvaClassField *field = ((OrvaReflectionField *) f->fb)->field;
			sig = fieldref_encode_signature (assembly, field->parent->image, field->type, &error);
			raise_if_error (&error);
			name = orvaeg_strdup (field->name);
		} else {
			raise_argument ("field", "can't handle type %s", class_name_of (f->fb));
		}
		token = orva_image_add_memberef_row (assembly, parent, name, sig);
		orvaeg_g_free (name);
	} else if (class_is (k, "ConstructorOnTypeBuilderInst")) {
		OrvaReflectionCtorOnTypeBuilderInst *c = (OrvaReflectionCtorOnTypeBuilderInst *) obj;
		token = member_of_instance_token (assembly, instance_parent (assembly, c->inst), c->cb);
	} else if (class_is (k, "MethodOnTypeBuilderInst")) {
		OrvaReflectionMethodOnTypeBuilderInst *m = (OrvaReflectionMethodOnTypeBuilderInst *) obj;
		token = member_of_instance_token (assembly, instance_parent (assembly, m->inst), m->mb);
		// The MemberRef names the open method. With type arguments present it becomes the target
		// of a MethodSpec, whose token replaces it as the result.
		guint32 nargs = len (m->method_args);
		if (nargs) {
			OrvaType **argv = (OrvaType **) orvaeg_malloc0 (nargs * sizeof (OrvaType *));
			for (guint32 i = 0; i < nargs; ++i) {
				argv [i] = orva_reflection_type_get_handle (elem<OrvaReflectionType *> (m->method_args, i));
				if (!argv [i]) {
					orvaeg_g_free (argv);
					raise_argument ("typeArguments", "Can't handle type %s", "null");
				}
			}
			OrvaGenericContext context;
			// The class arguments are already expressed by the MemberRef's parent, so the
			// instantiation signature holds the method's arguments alone.
			context.class_inst = NULL;
			context.method_inst = orva_metadata_get_generic_inst ((int) nargs, argv);
			orvaeg_g_free (argv);
			OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_METHODSPEC];
			// Row contents are needed just for an image that will be saved. Otherwise the row
			// number is still used up below, so that the token is unique.
			if (assembly->save) {
				OrvaError error;
				orva_error_init (&error);
				// The signature is encoded before the row is reserved, so an encoding error does
				// not leave a blank row in the table.
				guint32 inst_sig = encode_generic_method_sig (assembly, &context, &error);
				raise_if_error (&error);
				orva_dynamic_table_alloc_rows (table, table->rows + 1);
				// For a MemberRef in row 3 the method column gets (3 << 1) | 1 = 7; the mask
				// removes the table number from the token's top byte.
				guint32 *values = table->values + table->next_idx * ORVA_METHODSPEC_SIZE;
				/* MethodDefOrRef: a MemberRef is tag 1 of one bit */
				values [ORVA_METHODSPEC_METHOD] = ((token & 0xFFFFFF) << 1) | 1;
				values [ORVA_METHODSPEC_SIGNATURE] = inst_sig;
			}
			token = ORVA_TOKEN_METHOD_SPEC | table->next_idx++;
		}
	} else {
		raise_argument ("member", "requested token for %s", k->name);
	}
	orva_g_hash_table_insert (assembly->object_tokens, obj, GUINT_TO_POINTER (token));
	return token;
}

/* ---- saved rows ---- */

extern "C" void
orva_image_write_generic_param_rows (OrvaDynamicImage *assembly)
{
	OrvaegPtrArray *entries = assembly->gen_params;
	if (!entries || !entries->len)
		return;
	std::vector<OrvaDynamicGenericParamEntry *> sorted;
	for (guint i = 0; i < entries->len; ++i)
		sorted.push_back ((OrvaDynamicGenericParamEntry *) orvaeg_g_ptr_array_index (entries, i));
	/* By owner, then number; stable, so two saves give the same rows. */
	std::stable_sort (sorted.begin (), sorted.end (), [] (OrvaDynamicGenericParamEntry *a, OrvaDynamicGenericParamEntry *b) {
		if (a->owner != b->owner)
			return a->owner < b->owner;
		// Numbers are compared after the same 16-bit cut that is applied when the row is written,
		// so the order agrees with the stored values.
		return (((OrvaReflectionGenericParam *) a->gparam)->index & 0xFFFF) <
		       (((OrvaReflectionGenericParam *) b->gparam)->index & 0xFFFF);
	});
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_GENERICPARAM];
	OrvaDynamicTable *ctable = &assembly->tables [ORVA_TABLE_GENERICPARAMCONSTRAINT];
	for (OrvaDynamicGenericParamEntry *entry : sorted) {
		OrvaReflectionGenericParam *gp = (OrvaReflectionGenericParam *) entry->gparam;
		OrvaError error;
		orva_error_init (&error);
		guint32 name = string_heap_insert_mstring (&assembly->string_heap, gp->name, &error);
		raise_if_error (&error);
		// Parameter rows get their final numbers here, after sorting, which is why attributes and
		// constraints are attached in this loop and not when the parameter was collected.
		guint32 row = table->next_idx++;
		guint32 *values = orva_dynamic_table_row (table, row);
		values [ORVA_DYN_GENPARAM_NUMBER] = gp->index & 0xFFFF;
		values [ORVA_DYN_GENPARAM_FLAGS] = gp->attrs & 0xFFFF;
		values [ORVA_DYN_GENPARAM_OWNER] = entry->owner;
		values [ORVA_DYN_GENPARAM_NAME] = name;
		orva_image_add_cattrs (assembly, row, 19, gp->cattrs); /* parent kind: GenericParam */

		// With a base type and two interfaces count is 3: i = 0 takes the base, and i = 1 and 2
		// take interfaces 0 and 1. Without a base, i = 0 is interface 0.
		guint32 count = (gp->base_type ? 1 : 0) + len (gp->iface_constraints);
		orva_dynamic_table_alloc_rows (ctable, ctable->rows + count);
		for (guint32 i = 0; i < count; ++i) {
			OrvaReflectionType *t = gp->base_type && i == 0 ? gp->base_type
			                                               : elem<OrvaReflectionType *> (gp->iface_constraints, i - (gp->base_type ? 1 : 0));
			OrvaType *type = t ? orva_reflection_type_get_handle (t) : NULL;
			if (!type)
				raise_argument ("interfaceConstraints", "A constraint of %s is no runtime type.", "a generic parameter");
			guint32 *c = orva_dynamic_table_row (ctable, ctable->next_idx++);
			// Parameters are visited in ascending row order, so the constraint table comes out
			// sorted by this column without a sort of its own.
			c [ORVA_DYN_GENPARCONSTRAINT_GENERICPAR] = row;
			c [ORVA_DYN_GENPARCONSTRAINT_CONSTRAINT] = orva_image_typedef_or_ref_full (assembly, type, TRUE);
		}
	}
	/* The entries are written: a later pass finds none. */
	for (OrvaDynamicGenericParamEntry *entry : sorted)
		orvaeg_g_free (entry);
	// The entries themselves were just freed, so the array is emptied to keep no dangling
	// pointers; the array stays allocated for later use.
	orvaeg_g_ptr_array_set_size (entries, 0);
}
