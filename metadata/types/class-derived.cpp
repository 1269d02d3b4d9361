/*
 * class-derived.cpp: the classes the metadata never defines: generic instances, generic
 * parameters, pointers, function pointers, arrays and vectors, and the class of any type
 * record.
 */
#include <atomic>
#include <string.h>

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/method-records.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/type-records.h"
#include "metadata/loader/attributes.h"
#include "metadata/debug-profiler/profiler.h"

/* Public, Sealed, Serializable. */
#define ARRAY_CLASS_FLAGS 0x2101
// Ranks are stored in guint8 fields, so 255 is the largest value that survives the casts further
// down. A larger rank gets no class.
#define MAX_ARRAY_RANK 255
// Keys 0 to 15 index a flat array; larger keys go to a hash table. Since the serial sits in the
// upper bits of the key, only parameters with serial 0 and a number below 16 take the fast path.
#define ANON_FAST_SLOTS 16

static void
barrier (void)
{
	// Used before a pointer or flag is published: whatever was written to the new object has to be
	// visible before another thread can see the pointer, since some readers do not take the loader
	// lock.
	std::atomic_thread_fence (std::memory_order_seq_cst);
}

// Fills both type records of a class, by value and by reference, which differ only in byref. The
// payload goes in through data.klass whatever it really is; orva_class_from_orva_type reads it
// back through the member that matches the type code, so type and data must agree.
static void
set_type_records (OrvaClass *klass, guint8 type, gpointer data)
{
	klass->byval_arg.type = klass->this_arg.type = type;
	klass->byval_arg.data.klass = klass->this_arg.data.klass = (OrvaClass *) data;
	klass->this_arg.byref = 1;
}

/* ---------------------------------------------------------------------------------------
 * Generic instances.
 * ------------------------------------------------------------------------------------- */

extern "C" void
orva_generic_class_setup_parent (OrvaClass *klass, OrvaClass *gklass)
{
	// The definition's parent may mention its type parameters, so it is inflated with the
	// arguments of this instance. For D<T> : B<T>, the instance D<int> gets the parent B<int>.
	// klass->generic_class must already be set, because the context is read from it.
	if (gklass->parent) {
		OrvaError error;
		OrvaType *inflated = orva_class_inflate_generic_type_checked (&gklass->parent->byval_arg,
		        orva_class_get_context (klass), &error);
		if (inflated) {
			klass->parent = orva_class_from_orva_type (inflated);
			// The inflated record was needed only to find the class, so it is released once the
			// class is known.
			orva_metadata_free_type (inflated);
		}
		orva_error_cleanup (&error);
		// A parent that cannot be inflated or resolved becomes object, and the class is marked as
		// failed. Later code thus still finds a parent chain, while the failure stays on the
		// class.
		if (!klass->parent) {
			klass->parent = orva_defaults.object_class;
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
		}
	}
	if (klass->parent)
		orva_class_setup_parent (klass, klass->parent);
	// An enum nested in a generic type takes its underlying type from the definition. Without
	// this, element_class would still point at the class itself, which orva_class_enum_basetype
	// reads as having no base type.
	if (klass->enumtype) {
		klass->cast_class = gklass->cast_class;
		klass->element_class = gklass->element_class;
	}
}

extern "C" OrvaClass *
orva_generic_class_get_class (OrvaGenericClass *gclass)
{
	// Unlocked fast path. It relies on cached_class being stored only after the class is filled in
	// and the barrier has run.
	if (gclass->cached_class)
		return gclass->cached_class;
	orva_loader_lock ();
	// Another thread may have built the class while this one waited for the lock, so the cache is
	// checked again to keep one class per generic class record.
	if (gclass->cached_class) {
		orva_loader_unlock ();
		return gclass->cached_class;
	}
	OrvaClass *gklass = gclass->container_class;
	// The memory comes from the image set that owns the instance, zeroed, so fields not set below
	// start as 0 or NULL.
	OrvaClass *klass = (OrvaClass *) orva_image_set_alloc0 (gclass->owner_set, sizeof (OrvaClass));
	orva_class_record_instance (klass);
	if (gklass->nesting_class)
		klass->nesting_class = gklass->nesting_class;
	klass->name = gklass->name;
	klass->name_space = gklass->name_space;
	ORVA_PROFILER_RAISE (class_event, (klass, ORVA_PROFILE_START_LOAD));
	klass->image = gklass->image;
	klass->flags = gklass->flags;
	klass->type_token = gklass->type_token;
	klass->field.count = gklass->field.count;
	klass->is_inflated = 1;
	klass->generic_class = gclass;
	set_type_records (klass, ORVA_TYPE_GENERICINST, gclass);
	klass->enumtype = gklass->enumtype;
	klass->valuetype = gklass->valuetype;
	// A default that the nullable test below and the enum branch of the parent setup may replace.
	klass->element_class = klass->cast_class = klass;
	// For a nullable instance both classes become the type argument, so Nullable<int> has int as
	// its element class. The test reads klass->generic_class and therefore has to come after that
	// assignment.
	if (orva_class_is_nullable (klass))
		klass->cast_class = klass->element_class = orva_class_get_nullable_param (klass);
	orva_generic_class_setup_parent (klass, gklass);
	barrier ();
	// The publishing store. Everything an unlocked reader may look at must be written above the
	// barrier.
	gclass->cached_class = klass;
	ORVA_PROFILER_RAISE (class_loaded, (klass, ORVA_PROFILE_OK));
	// Both counters are updated while the loader lock is held, which keeps the plain increments
	// consistent.
	inflated_classes++;
	inflated_classes_size += sizeof (OrvaClass);
	orva_loader_unlock ();
	return klass;
}

/* ---------------------------------------------------------------------------------------
 * Generic parameters.
 * ------------------------------------------------------------------------------------- */

static guint32
anon_key (OrvaGenericParam *param)
{
	// The number fills the low 16 bits and the serial the bits above. Number 3 with serial 0 gives
	// 3, a fast slot; number 3 with serial 2 gives 0x20003, which goes to the hash table.
	return (guint32) param->num | ((guint32) param->serial << 16);
}

static OrvaClass *
anon_lookup (OrvaImage *image, OrvaGenericParam *param, gboolean is_mvar)
{
	guint32 key = anon_key (param);
	if (key < ANON_FAST_SLOTS) {
		OrvaClass **fast = is_mvar ? image->mvar_cache_fast : image->var_cache_fast;
		// The table is created on first publish, so a missing table simply means that nothing has
		// been cached yet.
		return fast ? fast [key] : NULL;
	}
	OrvaegHashTable *slow = is_mvar ? image->mvar_cache_slow : image->var_cache_slow;
	return slow ? (OrvaClass *) orvaeg_g_hash_table_lookup (slow, GUINT_TO_POINTER (key)) : NULL;
}

// Stores under the same key and the same fast or slow choice as anon_lookup; the two must change
// together. The caller holds the loader lock, so a table is created once.
static void
anon_publish (OrvaImage *image, OrvaGenericParam *param, gboolean is_mvar, OrvaClass *klass)
{
	guint32 key = anon_key (param);
	if (key < ANON_FAST_SLOTS) {
		OrvaClass ***fast = is_mvar ? &image->mvar_cache_fast : &image->var_cache_fast;
		if (!*fast) {
			// The array comes from the image and so shares its lifetime. It is zeroed because an
			// empty slot has to read as NULL in anon_lookup.
			OrvaClass **table = (OrvaClass **) orva_image_alloc0 (image, ANON_FAST_SLOTS * sizeof (OrvaClass *));
			barrier ();
			*fast = table;
		}
		(*fast) [key] = klass;
		return;
	}
	OrvaegHashTable **slow = is_mvar ? &image->mvar_cache_slow : &image->var_cache_slow;
	if (!*slow) {
		OrvaegHashTable *table = orvaeg_g_hash_table_new (NULL, NULL);
		barrier ();
		*slow = table;
	}
	// The key is a number packed into a pointer, hence a table made without hash or compare
	// functions.
	orvaeg_g_hash_table_insert (*slow, GUINT_TO_POINTER (key), klass);
}

static OrvaClass *
owner_class (OrvaGenericParam *param, gboolean is_mvar)
{
	OrvaGenericContainer *c = param->owner;
	if (!c || !c->owner)
		return NULL;
	// The owner of a container is a method for method parameters and a class for type parameters,
	// so is_mvar has to match the parameter or the cast is wrong. A method answers with its
	// declaring class.
	return is_mvar ? ((OrvaMethod *) c->owner)->klass : (OrvaClass *) c->owner;
}

extern "C" OrvaClass *
orva_class_from_generic_parameter (OrvaGenericParam *param, OrvaImage *image,
        gboolean is_mvar)
{
	orva_loader_lock ();
	// There are two caches. A parameter with an owner keeps its class in pklass; an anonymous one
	// has no owner and is looked up in its image by number and serial.
	if (param->owner) {
		if (param->pklass) {
			orva_loader_unlock ();
			return param->pklass;
		}
	} else {
		orvaeg_assert (param->image);
		// The image argument is overridden here, so that lookup and publish use the same image's
		// tables.
		image = param->image;
		OrvaClass *cached = anon_lookup (image, param, is_mvar);
		if (cached) {
			orva_loader_unlock ();
			return cached;
		}
	}
	OrvaClass *oklass = owner_class (param, is_mvar);
	// The image is chosen in order: the caller's or the anonymous parameter's, then the owning
	// class's, then the container's, and finally corlib. It owns the memory allocated below.
	if (!image)
		image = oklass ? oklass->image : param->owner && param->owner->image ? param->owner->image :
		                                                                       NULL;
	if (!image)
		image = orva_defaults.corlib;

	OrvaClass *klass = (OrvaClass *) orva_image_alloc0 (image, sizeof (OrvaClass));
	classes_size += sizeof (OrvaClass);
	if (param->name) {
		klass->name = param->name;
	} else {
		// A parameter without a name is called by its number, for example "2". The text is copied
		// into image memory because the class keeps the pointer after the temporary string is
		// freed.
		char *number = orvaeg_g_strdup_printf ("%d", param->num);
		klass->name = orva_image_strdup (image, number);
		orvaeg_g_free (number);
	}
	klass->name_space = oklass ? oklass->name_space : "";
	ORVA_PROFILER_RAISE (class_event, (klass, ORVA_PROFILE_START_LOAD));
	klass->image = image;
	klass->flags = TYPE_ATTRIBUTE_PUBLIC;
	set_type_records (klass, is_mvar ? ORVA_TYPE_MVAR : ORVA_TYPE_VAR, param);

	int count = 0;
	if (param->constraints)
		while (param->constraints [count])
			count++;
	int first_iface = 0;
	OrvaClass *c0 = count ? param->constraints [0] : NULL;
	// Only the first constraint can become the parent, and only if it is neither an interface nor
	// another type parameter. With the constraints Stream, IDisposable and IComparable, the parent
	// is Stream, first_iface is 1 and two interfaces remain. With IDisposable alone, the parent is
	// object and first_iface stays 0.
	if (c0 && !(c0->flags & TYPE_ATTRIBUTE_INTERFACE) && c0->byval_arg.type != ORVA_TYPE_VAR &&
	        c0->byval_arg.type != ORVA_TYPE_MVAR) {
		klass->parent = c0;
		first_iface = 1;
	} else if (param->flags & GENERIC_PARAMETER_ATTRIBUTE_VALUE_TYPE_CONSTRAINT) {
		klass->parent = orva_class_from_name (orva_defaults.corlib, "System", "ValueType");
	} else {
		klass->parent = orva_defaults.object_class;
	}
	if (count > first_iface) {
		klass->interface_count = (guint16) (count - first_iface);
		klass->interfaces = (OrvaClass **) orva_image_alloc0 (image, (guint) (sizeof (OrvaClass *) * (count - first_iface)));
		for (int i = first_iface; i < count; i++)
			klass->interfaces [i - first_iface] = param->constraints [i];
	}
	// Set even when the list is empty, since the interfaces are now final.
	klass->interfaces_inited = 1;

	// The class is complete as built here, so it is marked initialised rather than passed through
	// orva_class_init.
	klass->inited = 1;
	klass->element_class = klass->cast_class = klass;
	klass->sizes.generic_param_token = param->owner ? (gint32) param->token : 0;
	klass->min_align = 1;
	// Room for an object header and one pointer. The real size depends on the type argument, which
	// is not known here.
	klass->instance_size = sizeof (OrvaObject) + sizeof (gpointer);
	// Sizes have to be visible before size_inited, because code that sees the flag set will use
	// them.
	barrier ();
	klass->size_inited = 1;
	orva_class_setup_supertypes (klass);

	if (klass->interface_count) {
		OrvaClass *parent = klass->parent;
		if (parent)
			orva_class_setup_vtable (parent, NULL, 0);
		if (!parent || parent->exception_type)
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD,
			        orva_image_strdup (image, "Failed to setup parent interfaces"));
		else
			setup_interface_offsets (klass, parent->vtable_size, TRUE);
	}

	// The class is complete from here on. It is stored in the cache that the lookup at the top
	// consults.
	barrier ();
	if (param->owner)
		param->pklass = klass;
	else
		anon_publish (image, param, is_mvar, klass);
	orva_loader_unlock ();
	ORVA_PROFILER_RAISE (class_loaded, (klass, ORVA_PROFILE_OK));
	return klass;
}

/* ---------------------------------------------------------------------------------------
 * Pointers and function pointers.
 * ------------------------------------------------------------------------------------- */

extern "C" OrvaClass *
orva_ptr_class_get (OrvaType *type)
{
	// Resolving the pointee happens before the loader lock is taken here. The pointer class then
	// lives in the pointee's image and is cached there by element class.
	OrvaClass *el_class = orva_class_from_orva_type (type);
	if (!el_class)
		return NULL;
	OrvaImage *image = el_class->image;
	orva_loader_lock ();
	if (!image->ptr_cache)
		image->ptr_cache = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
	OrvaClass *result = (OrvaClass *) orvaeg_g_hash_table_lookup (image->ptr_cache, el_class);
	if (result) {
		orva_loader_unlock ();
		return result;
	}
	result = (OrvaClass *) orva_image_alloc0 (image, sizeof (OrvaClass));
	classes_size += sizeof (OrvaClass);
	// Pointer classes have no parent, not even object.
	result->parent = NULL;
	result->name_space = el_class->name_space;
	char *name = orvaeg_g_strdup_printf ("%s*", el_class->name);
	result->name = orva_image_strdup (image, name);
	orvaeg_g_free (name);
	ORVA_PROFILER_RAISE (class_event, (result, ORVA_PROFILE_START_LOAD));
	result->image = image;
	result->inited = 1;
	result->flags = el_class->flags & TYPE_ATTRIBUTE_VISIBILITY_MASK;
	// The size of the pointer itself, without an object header.
	result->instance_size = sizeof (gpointer);
	result->blittable = 1;
	result->element_class = result->cast_class = el_class;
	// The payload is the pointee's type record, not its class; the pointer case of
	// orva_class_from_orva_type reads it back as data.type.
	set_type_records (result, ORVA_TYPE_PTR, &el_class->byval_arg);
	orva_class_setup_supertypes (result);
	orvaeg_g_hash_table_insert (image->ptr_cache, el_class, result);
	orva_loader_unlock ();
	ORVA_PROFILER_RAISE (class_loaded, (result, ORVA_PROFILE_OK));
	return result;
}

// One table for the whole process, created on first use and guarded by the loader lock.
static OrvaegHashTable *fnptr_classes;

extern "C" OrvaClass *
orva_fnptr_class_get (OrvaMethodSignature *sig)
{
	orva_loader_lock ();
	if (!fnptr_classes)
		fnptr_classes = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
	// The table is keyed by the signature's address, so equal signatures held in different records
	// get separate classes.
	OrvaClass *result = (OrvaClass *) orvaeg_g_hash_table_lookup (fnptr_classes, sig);
	if (result) {
		orva_loader_unlock ();
		return result;
	}
	// Allocated from the heap rather than an image, because the table that holds it belongs to no
	// image.
	result = (OrvaClass *) orvaeg_malloc0 (sizeof (OrvaClass));
	result->name_space = "System";
	result->name = "OrvaFNPtrFakeClass";
	ORVA_PROFILER_RAISE (class_event, (result, ORVA_PROFILE_START_LOAD));
	result->image = orva_defaults.corlib;
	result->inited = 1;
	result->instance_size = sizeof (gpointer);
	result->blittable = 1;
	result->element_class = result->cast_class = result;
	// The class keeps the signature pointer itself, so the signature has to outlive the class.
	set_type_records (result, ORVA_TYPE_FNPTR, sig);
	orva_class_setup_supertypes (result);
	orvaeg_g_hash_table_insert (fnptr_classes, sig, result);
	orva_loader_unlock ();
	ORVA_PROFILER_RAISE (class_loaded, (result, ORVA_PROFILE_OK));
	return result;
}

/* ---------------------------------------------------------------------------------------
 * Arrays.
 * ------------------------------------------------------------------------------------- */

static OrvaClass *
find_array (OrvaImage *image, OrvaClass *eclass, guint32 rank, gboolean bounded)
{
	// All non-vector array classes of one element type share one list, so rank and kind still have
	// to be compared.
	OrvaegSList *list = image->array_cache ? (OrvaegSList *) orvaeg_g_hash_table_lookup (image->array_cache, eclass) : NULL;
	// A one-dimensional array with bounds is a different type from a vector although both have
	// rank 1, so the type code is compared as well as the rank.
	guint8 want = rank > 1 || bounded ? ORVA_TYPE_ARRAY : ORVA_TYPE_SZARRAY;
	for (; list; list = list->next) {
		OrvaClass *k = (OrvaClass *) list->data;
		if (k->rank == rank && k->byval_arg.type == want)
			return k;
	}
	return NULL;
}

extern "C" OrvaClass *
orva_bounded_array_class_get (OrvaClass *eclass, guint32 rank, gboolean bounded)
{
	// The NULL answer for a missing element class or a rank outside 1 to 255; callers must be
	// ready for it.
	if (!eclass || rank > MAX_ARRAY_RANK || rank == 0)
		return NULL;
	// The bounded flag only distinguishes the two kinds of rank 1 array, so it is dropped for
	// higher ranks and does not split the cache or the name.
	if (rank > 1)
		bounded = FALSE;
	OrvaImage *image = eclass->image;
	gboolean vector = rank == 1 && !bounded;

	if (vector) {
		// Vectors are looked up under their own small lock, without the loader lock. It is
		// released before the loader lock is taken; the publishing code below nests them the other
		// way, loader lock first, so holding it here could deadlock.
		EnterCriticalSection (&image->szarray_cache_lock);
		OrvaClass *k = image->szarray_cache ? (OrvaClass *) orvaeg_g_hash_table_lookup (image->szarray_cache, eclass) : NULL;
		LeaveCriticalSection (&image->szarray_cache_lock);
		if (k)
			return k;
		// The vector cache is not checked again at this point. Two threads that both missed may
		// each build a class, and the publishing step decides which one is kept.
		orva_loader_lock ();
	} else {
		orva_loader_lock ();
		if (!image->array_cache)
			image->array_cache = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
		OrvaClass *k = find_array (image, eclass, rank, bounded);
		if (k) {
			orva_loader_unlock ();
			return k;
		}
	}

	OrvaClass *parent;
	// When corlib itself is being built at run time, its arrays derive from its own System.Array,
	// not from the one the runtime loaded.
	if (image->dynamic && image->assembly && strcmp (image->assembly->aname.name, "mscorlib") == 0)
		parent = orva_class_from_name (image, "System", "Array");
	else
		parent = orva_defaults.array_class;
	// The parent's instance_size is copied below, so the parent has to be laid out first.
	if (parent && !parent->size_inited)
		orva_class_init (parent);

	OrvaClass *klass = (OrvaClass *) orva_image_alloc0 (image, sizeof (OrvaClass));
	classes_size += sizeof (OrvaClass);
	klass->image = image;
	klass->name_space = eclass->name_space;
	size_t nlen = strlen (eclass->name);
	// The extra rank + 3 bytes hold rank - 1 commas, two brackets, an optional star and the
	// terminator. "Int32" with bounds at rank 1 needs 5 + 4 = 9 bytes, exactly "Int32[*]" and its
	// zero; rank 3 gives "Int32[,,]".
	char *name = (char *) orvaeg_malloc (nlen + rank + 3);
	memcpy (name, eclass->name, nlen);
	size_t pos = nlen;
	name [pos++] = '[';
	for (guint32 i = 1; i < rank; i++)
		name [pos++] = ',';
	if (bounded)
		name [pos++] = '*';
	name [pos++] = ']';
	name [pos] = 0;
	klass->name = orva_image_strdup (image, name);
	orvaeg_g_free (name);
	// klass may be replaced by another thread's class when publishing, so the class named in the
	// start event is remembered for the final event.
	OrvaClass *built = klass;
	ORVA_PROFILER_RAISE (class_event, (built, ORVA_PROFILE_START_LOAD));
	klass->type_token = 0;
	klass->flags = ARRAY_CLASS_FLAGS;
	klass->parent = parent;
	klass->instance_size = parent ? parent->instance_size : (gint32) (sizeof (OrvaObject) + 2 * sizeof (gpointer));

	// Neither void nor a typed reference can be an array element. The class is still built and
	// cached, but carries a load failure.
	if (eclass->byval_arg.type == ORVA_TYPE_VOID || eclass->byval_arg.type == ORVA_TYPE_TYPEDBYREF) {
		orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
	} else if (eclass->enumtype && !orva_class_enum_basetype (eclass)) {
		/* An enum whose base type is not known yet (its field is an array of itself): the
         * element size cannot be known, so the array class cannot be used. */
		klass->sizes.element_size = -1;
		orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
	} else {
		klass->sizes.element_size = orva_class_array_element_size (eclass);
	}

	orva_class_setup_supertypes (klass);
	// The element has to be laid out before has_references and exception_type are read from it
	// below, or the array would copy unfinished answers.
	if (eclass->generic_class)
		orva_class_init (eclass);
	if (!eclass->size_inited)
		orva_class_setup_fields (eclass);
	if (eclass->exception_type)
		orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);

	// An array holds references if its elements are references or are value types that contain
	// them: false for int[], true for string[] and for an array of structs with a string field.
	klass->has_references = !eclass->valuetype || eclass->has_references;
	klass->rank = (guint8) rank;
	// The cast class is a normalised element type for compatibility checks. An enum is first
	// replaced by its underlying type, then signed and unsigned variants are merged: an enum over
	// uint16 ends up as int16, the same as short[]. element_class below keeps the exact type.
	klass->cast_class = eclass->enumtype && eclass->element_class ? eclass->element_class : eclass;
	switch (klass->cast_class->byval_arg.type) {
	case ORVA_TYPE_I1:
		klass->cast_class = orva_defaults.byte_class;
		break;
	case ORVA_TYPE_U2:
		klass->cast_class = orva_defaults.int16_class;
		break;
	case ORVA_TYPE_U4:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
		klass->cast_class = orva_defaults.int32_class;
		break;
	case ORVA_TYPE_U8:
		klass->cast_class = orva_defaults.int64_class;
		break;
	default:
		break;
	}
	klass->element_class = eclass;

	if (rank > 1 || bounded) {
		// A general array needs a separate record for its rank. Its sizes and lower bounds stay
		// zero, so none are given. A vector's type record points directly at the element class
		// instead.
		OrvaArrayType *at = (OrvaArrayType *) orva_image_alloc0 (image, sizeof (OrvaArrayType));
		at->element_class = eclass;
		at->rank = (guint8) rank;
		set_type_records (klass, ORVA_TYPE_ARRAY, at);
	} else {
		set_type_records (klass, ORVA_TYPE_SZARRAY, eclass);
	}
	if (image->dynamic && orva_is_corlib_image (image))
		klass->inited = 1;
	klass->generic_container = eclass->generic_container;

	if (vector) {
		barrier ();
		EnterCriticalSection (&image->szarray_cache_lock);
		if (!image->szarray_cache)
			image->szarray_cache = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
		// If another thread published first, its class is returned so that all callers compare
		// equal pointers. The copy built here stays unused in image memory.
		OrvaClass *prev = (OrvaClass *) orvaeg_g_hash_table_lookup (image->szarray_cache, eclass);
		if (prev)
			klass = prev;
		else
			orvaeg_g_hash_table_insert (image->szarray_cache, eclass, klass);
		LeaveCriticalSection (&image->szarray_cache_lock);
	} else {
		OrvaegSList *list = (OrvaegSList *) orvaeg_g_hash_table_lookup (image->array_cache, eclass);
		barrier ();
		// Appending to an empty list yields a new head, so the result has to be stored back.
		// Appending to an existing list leaves its head unchanged.
		orvaeg_g_hash_table_insert (image->array_cache, eclass, orvaeg_g_slist_append (list, klass));
	}
	orva_loader_unlock ();
	/* The class the start event named, also when another thread's copy won. */
	ORVA_PROFILER_RAISE (class_loaded, (built, ORVA_PROFILE_OK));
	return klass;
}

extern "C" OrvaClass *
orva_array_class_get (OrvaClass *eclass, guint32 rank)
{
	return orva_bounded_array_class_get (eclass, rank, FALSE);
}

/* ---------------------------------------------------------------------------------------
 * The class of a type record.
 * ------------------------------------------------------------------------------------- */

extern "C" OrvaClass *
orva_class_from_orva_type (OrvaType *type)
{
	// Only meaningful as a class for some type codes; the cases for arrays, pointers and generics
	// read another member. For built-in types a class attached to the record wins over the runtime
	// default, so a record can name its own image's version.
	OrvaClass *own = type->data.klass;
	switch (type->type) {
	case ORVA_TYPE_OBJECT:
		return own ? own : orva_defaults.object_class;
	case ORVA_TYPE_VOID:
		return own ? own : orva_defaults.void_class;
	case ORVA_TYPE_BOOLEAN:
		return own ? own : orva_defaults.boolean_class;
	case ORVA_TYPE_CHAR:
		return own ? own : orva_defaults.char_class;
	case ORVA_TYPE_I1:
		return own ? own : orva_defaults.sbyte_class;
	case ORVA_TYPE_U1:
		return own ? own : orva_defaults.byte_class;
	case ORVA_TYPE_I2:
		return own ? own : orva_defaults.int16_class;
	case ORVA_TYPE_U2:
		return own ? own : orva_defaults.uint16_class;
	case ORVA_TYPE_I4:
		return own ? own : orva_defaults.int32_class;
	case ORVA_TYPE_U4:
		return own ? own : orva_defaults.uint32_class;
	case ORVA_TYPE_I:
		return own ? own : orva_defaults.int_class;
	case ORVA_TYPE_U:
		return own ? own : orva_defaults.uint_class;
	case ORVA_TYPE_I8:
		return own ? own : orva_defaults.int64_class;
	case ORVA_TYPE_U8:
		return own ? own : orva_defaults.uint64_class;
	case ORVA_TYPE_R4:
		return own ? own : orva_defaults.single_class;
	case ORVA_TYPE_R8:
		return own ? own : orva_defaults.double_class;
	case ORVA_TYPE_STRING:
		return own ? own : orva_defaults.string_class;
	case ORVA_TYPE_TYPEDBYREF:
		return own ? own : orva_defaults.typed_reference_class;
	case ORVA_TYPE_ARRAY:
		// Passing TRUE keeps a rank 1 record of this kind apart from a vector: it gives T[*], not
		// T[]. For higher ranks the flag is cleared by the callee.
		return orva_bounded_array_class_get (type->data.array->element_class, type->data.array->rank, TRUE);
	case ORVA_TYPE_PTR:
		return orva_ptr_class_get (type->data.type);
	case ORVA_TYPE_FNPTR:
		return orva_fnptr_class_get (type->data.method);
	case ORVA_TYPE_SZARRAY:
		return orva_bounded_array_class_get (type->data.klass, 1, FALSE);
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_VALUETYPE:
		return type->data.klass;
	case ORVA_TYPE_GENERICINST:
		return orva_generic_class_get_class (type->data.generic_class);
	case ORVA_TYPE_VAR:
		// No image is given, so the callee picks one from the parameter or its owner.
		return orva_class_from_generic_parameter (type->data.generic_param, NULL, FALSE);
	case ORVA_TYPE_MVAR:
		return orva_class_from_generic_parameter (type->data.generic_param, NULL, TRUE);
	default:
		// A type code without a case is a broken invariant, not bad input to recover from: it is
		// logged and then asserts.
		orvaeg_warning ("orva_class_from_orva_type: implement me 0x%02x\n", type->type);
		orvaeg_assert_not_reached ();
	}
	return NULL;
}
