/*
 * class-init.cpp: class initialisation and the set-up steps it runs: supertypes, interface
 * ids, declared interfaces, methods (with the synthetic methods of arrays), finalizer and
 * static constructor, properties and events, and the method lookups.
 */
#include "metadata/types/class-setup.h"

#include <atomic>
#include <string.h>

#include "metadata/types/generic-sets.h"
#include "metadata/loader/image-name.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/loader.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "utils/orva-bitset.h"
#include "metadata/loader/attributes.h"
#include "metadata/loader/security-hooks.h"

// Column positions in a decoded MethodDef row, in the order of the metadata table. The last
// enumerator is the number of columns and sizes the buffer handed to orva_metadata_decode_row, so
// it has to stay last; the three enums below follow the same scheme.
enum {
	METHOD_RVA,
	METHOD_IMPLFLAGS,
	METHOD_FLAGS,
	METHOD_NAME,
	METHOD_SIGNATURE,
	METHOD_PARAMLIST,
	METHOD_SIZE
};
enum {
	PROPERTY_FLAGS,
	PROPERTY_NAME,
	PROPERTY_TYPE,
	PROPERTY_SIZE
};
enum {
	EVENT_FLAGS,
	EVENT_NAME,
	EVENT_TYPE,
	EVENT_SIZE
};
enum {
	SEMANTICS_SEMANTICS,
	SEMANTICS_METHOD,
	SEMANTICS_ASSOCIATION,
	SEMANTICS_SIZE
};

/* Deepest nesting of class initialisations and field set-ups on one thread: a struct that
 * holds an ever larger generic instance of itself would otherwise exhaust the stack. */
#define MAX_NESTED_SETUP 64

// Full fence placed between filling a structure and storing the pointer or flag that announces it.
// The readers in this file test that pointer or flag without the loader lock, so the data has to
// become visible first.
static inline void
barrier ()
{
	std::atomic_thread_fence (std::memory_order_seq_cst);
}

// Zeroed memory that lives as long as its owner: the image set of a generic instance, the image of
// any other class. Nothing allocated here is freed singly, so an array that loses a publishing
// race or belongs to a failed set-up simply stays in the pool.
static gpointer
class_alloc0 (OrvaClass *klass, size_t size)
{
	if (klass->generic_class)
		return orva_image_set_alloc0 (klass->generic_class->owner_set, (guint) size);
	return orva_image_alloc0 (klass->image, (guint) size);
}

// Marks the class as failed with a type load exception. The message is copied into the image's
// memory, so callers free their own formatted buffer right after the call.
static void
fail (OrvaClass *klass, const char *msg)
{
	orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, msg ? orva_image_strdup (klass->image, msg) : NULL);
}

// Type parameters count along with interfaces here: both take interface ids, both have their
// virtual methods numbered from 0, and neither has a finalizer.
static gboolean
is_interface_or_param (OrvaClass *klass)
{
	return (klass->flags & TYPE_ATTRIBUTE_INTERFACE) || klass->byval_arg.type == ORVA_TYPE_VAR ||
	        klass->byval_arg.type == ORVA_TYPE_MVAR;
}

/* ---------------------------------------------------------------------------------------
 * Nesting guard.
 * ------------------------------------------------------------------------------------- */

static thread_local int nested_setup_depth;

// Counts one more nested set-up on this thread. With a limit of 64, the 64th nested entry still
// succeeds and the 65th marks the class as failed. A FALSE result leaves the counter alone, so
// orva_class_leave_nested_setup must be called only after TRUE.
extern "C" gboolean
orva_class_enter_nested_setup (OrvaClass *klass)
{
	if (nested_setup_depth >= MAX_NESTED_SETUP) {
		fail (klass, "Recursive type definition detected");
		return FALSE;
	}
	nested_setup_depth++;
	return TRUE;
}

extern "C" void
orva_class_leave_nested_setup (void)
{
	nested_setup_depth--;
}

/* ---------------------------------------------------------------------------------------
 * Supertypes and interface ids.
 * ------------------------------------------------------------------------------------- */

extern "C" void
orva_class_setup_supertypes (OrvaClass *klass)
{
	if (klass->supertypes)
		return;
	// The parent's array is copied below, so it has to exist first; the recursion climbs until it
	// meets an ancestor that already has one.
	if (klass->parent && !klass->parent->supertypes)
		orva_class_setup_supertypes (klass->parent);
	// Depth counts from 1 at the root. A direct child of the root gets idepth 2 and the array {
	// root, child }, so supertypes [idepth - 1] is the class itself.
	int idepth = klass->parent ? klass->parent->idepth + 1 : 1;
	// Shallow classes still get six slots, the unused ones NULL: a class at depth 2 has four empty
	// entries after its own, while one at depth 8 gets exactly eight.
	int slots = idepth > 6 ? idepth : 6;
	OrvaClass **supertypes = (OrvaClass **) class_alloc0 (klass, sizeof (OrvaClass *) * slots);
	if (klass->parent)
		memcpy (supertypes, klass->parent->supertypes, sizeof (OrvaClass *) * klass->parent->idepth);
	supertypes [idepth - 1] = klass;
	klass->idepth = (guint16) idepth;
	// A non-NULL supertypes is the sign that this step is done, so idepth and the array's contents
	// must be visible before the pointer is.
	barrier ();
	klass->supertypes = supertypes;
}

static OrvaBitSet *global_interface_bitset;
/* The largest interface id a class record can hold. */
#define MAX_IID 65535

// Hands out the lowest free id in the process-wide bitset, so ids given back by the unload
// functions are used again. The caller stores the result; this function only marks the bit as
// taken.
extern "C" int
orva_get_unique_iid (OrvaClass *klass)
{
	orvaeg_assert (is_interface_or_param (klass));
	orva_loader_lock ();
	if (!global_interface_bitset)
		global_interface_bitset = orva_bitset_new (128, 0);
	int iid = orva_bitset_find_first_unset (global_interface_bitset, -1);
	// No free bit is left, so the set is doubled and the first bit of the new half is taken: a
	// full set of 128 grows to 256 and yields id 128. A full set of 65536 bits is not grown, which
	// leaves iid negative for the check below.
	if (iid < 0) {
		guint32 size = orva_bitset_size (global_interface_bitset);
		if (size <= MAX_IID) {
			OrvaBitSet *grown = orva_bitset_clone (global_interface_bitset, size * 2);
			orva_bitset_free (global_interface_bitset);
			global_interface_bitset = grown;
			iid = (int) size;
		}
	}
	if (iid < 0 || iid > MAX_IID) {
		/* Out of ids: this class cannot be used, the process goes on. */
		orva_loader_unlock ();
		fail (klass, "Too many interfaces");
		return 0;
	}
	orva_bitset_set (global_interface_bitset, (guint32) iid);
	// The image keeps its own set of the ids its classes took, in the form
	// orva_unload_interface_ids accepts to release them in one go. Ids of generic instances stay
	// out of it; orva_unload_interface_id releases the id of a single class.
	if (!klass->generic_class) {
		OrvaImage *image = klass->image;
		if (!image->interface_bitset) {
			image->interface_bitset = orva_bitset_new ((guint32) iid + 1, 0);
		} else if (orva_bitset_size (image->interface_bitset) <= (guint32) iid) {
			// The image's set grows only as far as needed: iid + 1 bits make iid the last valid
			// position. The ids already recorded are carried over by the clone.
			OrvaBitSet *grown = orva_bitset_clone (image->interface_bitset, (guint32) iid + 1);
			orva_bitset_free (image->interface_bitset);
			image->interface_bitset = grown;
		}
		orva_bitset_set (image->interface_bitset, (guint32) iid);
	}
	if (orva_print_vtable) {
		int generic_id = 0;
		if (klass->generic_class && !klass->generic_class->context.class_inst->is_open) {
			generic_id = (int) klass->generic_class->context.class_inst->id;
			orvaeg_assert (generic_id != 0);
		}
		char *name = orva_type_get_full_name (klass);
		printf ("Interface: assigned id %d to %s|%s|%d\n", iid, klass->image->name, name, generic_id);
		orvaeg_g_free (name);
	}
	orva_loader_unlock ();
	return iid;
}

extern "C" void
orva_class_setup_interface_id (OrvaClass *klass)
{
	// The test and the assignment share one hold of the lock, so two threads cannot give the same
	// class two ids. orva_get_unique_iid takes the lock again inside, which relies on the loader
	// lock being recursive.
	orva_loader_lock ();
	if (is_interface_or_param (klass) && !klass->interface_id)
		klass->interface_id = (guint16) orva_get_unique_iid (klass);
	orva_loader_unlock ();
}

// Callback for the bitset walk. The ids come from another set, so each is checked against the size
// of the global one before its bit is cleared.
static void
clear_iid (guint32 id, gpointer)
{
	if (id < orva_bitset_size (global_interface_bitset))
		orva_bitset_clear (global_interface_bitset, id);
}

extern "C" void
orva_unload_interface_ids (OrvaBitSet *bitset)
{
	orva_loader_lock ();
	if (global_interface_bitset && bitset)
		orva_bitset_foreach (bitset, clear_iid, NULL);
	orva_loader_unlock ();
}

// Gives back one class's id. The class record keeps its interface_id while the freed bit may go to
// another class at once, so this belongs to the point where the record is being given up.
extern "C" void
orva_unload_interface_id (OrvaClass *klass)
{
	if (global_interface_bitset && klass->interface_id) {
		orva_loader_lock ();
		orva_bitset_clear (global_interface_bitset, klass->interface_id);
		orva_loader_unlock ();
	}
}

extern "C" gboolean
orva_interface_id_in_use (int iid)
{
	// Any integer may be asked about: negative numbers and ids past the end of the set are
	// answered FALSE before the bit is tested.
	return global_interface_bitset && iid >= 0 && (guint32) iid < orva_bitset_size (global_interface_bitset) &&
	        orva_bitset_test (global_interface_bitset, (guint32) iid);
}

extern "C" void
orva_interface_ids_cleanup (void)
{
	if (global_interface_bitset)
		orva_bitset_free (global_interface_bitset);
	// Back to NULL, so a later request for an id starts again with a fresh set of 128.
	global_interface_bitset = NULL;
}

/* ---------------------------------------------------------------------------------------
 * Declared interfaces.
 * ------------------------------------------------------------------------------------- */

extern "C" gboolean
orva_class_setup_interfaces (OrvaClass *klass, OrvaError *error)
{
	orva_error_init (error);
	if (klass->interfaces_inited)
		return TRUE;
	orva_loader_lock ();
	if (klass->interfaces_inited) {
		orva_loader_unlock ();
		return TRUE;
	}
	// A class that is neither a vector nor a generic instance goes through with these values and
	// ends with no interfaces. One whose list is filled in by other means must therefore have
	// interfaces_inited set before it gets here.
	OrvaClass **interfaces = NULL;
	int count = 0;
	// Only vectors get the generic collection interfaces: int[] receives IList<int>, plus
	// IReadOnlyList<int> when the core library has that type. int[*] and int[,] fail this test.
	if (klass->rank == 1 && klass->byval_arg.type != ORVA_TYPE_ARRAY) {
		OrvaType *args [1] = { &klass->element_class->byval_arg };
		count = orva_defaults.ireadonlylist_generic_class ? 2 : 1;
		interfaces = (OrvaClass **) class_alloc0 (klass, sizeof (OrvaClass *) * count);
		interfaces [0] = orva_class_bind_generic_parameters (orva_defaults.ilist_generic_class, 1, args, FALSE);
		if (count > 1)
			interfaces [1] =
			        orva_class_bind_generic_parameters (orva_defaults.ireadonlylist_generic_class, 1, args, FALSE);
	} else if (klass->generic_class) {
		OrvaClass *gklass = klass->generic_class->container_class;
		// The definition's error is kept apart from the caller's: it is cleaned up here and
		// replaced by one that names the instance.
		OrvaError gerror;
		orva_class_setup_interfaces (gklass, &gerror);
		if (!orva_error_ok (&gerror)) {
			orva_error_cleanup (&gerror);
			fail (klass, "Could not setup the interfaces");
			orva_error_set_type_load_class (error, klass, "Could not setup the interfaces");
			orva_loader_unlock ();
			return FALSE;
		}
		count = gklass->interface_count;
		interfaces = (OrvaClass **) class_alloc0 (klass, sizeof (OrvaClass *) * (count ? count : 1));
		// Each interface of the definition is inflated with the instance's arguments, so a
		// definition C<T> declaring IList<T> gives C<int> the interface IList<int>. The order
		// stays that of the definition.
		for (int i = 0; i < count; i++) {
			OrvaType *t = orva_class_inflate_generic_type_checked (&gklass->interfaces [i]->byval_arg,
			        orva_class_get_context (klass), error);
			if (!orva_error_ok (error)) {
				fail (klass, "Could not setup the interfaces");
				orva_loader_unlock ();
				return FALSE;
			}
			interfaces [i] = orva_class_from_orva_type (t);
			// The inflated type is only needed for the class lookup, so it is released right after
			// it, before the result is tested, and the failure path has nothing left to free.
			orva_metadata_free_type (t);
			if (!interfaces [i]) {
				fail (klass, "Could not setup the interfaces");
				orva_error_set_type_load_class (error, klass, "Could not setup the interfaces");
				orva_loader_unlock ();
				return FALSE;
			}
		}
	}
	// The list and its count are stored before the flag, because the first test of this function
	// reads the flag without the lock. Failure paths return before this point and leave the flag
	// clear.
	klass->interfaces = interfaces;
	klass->interface_count = (guint16) count;
	barrier ();
	klass->interfaces_inited = 1;
	orva_loader_unlock ();
	return TRUE;
}

/* ---------------------------------------------------------------------------------------
 * Methods.
 * ------------------------------------------------------------------------------------- */

/* The System.Array methods behind the generic collection interfaces of vectors. */
static OrvaMethod **generic_array_methods;
// Runs parallel to generic_array_methods: entry i is the full interface-style name under which
// method i is exposed on vectors.
static const char **generic_array_method_names;
// -1 means the two tables are not built yet. It is stored after them, so a value of 0 or more
// tells a reader without the lock that both can be used.
static int generic_array_method_num = -1;

// Builds the shared tables on first use and returns their length. The methods are taken from the
// class's parent, the base class of arrays, which must not have failed. They are not specific to
// the element type, so one pair of tables serves all vectors.
static int
generic_array_method_info (OrvaClass *klass)
{
	if (generic_array_method_num >= 0)
		return generic_array_method_num;
	OrvaClass *array = klass->parent;
	orvaeg_assert (!array->exception_type);
	orva_class_setup_methods (array);
	static const char prefix [] = "InternalArray__";
	const size_t plen = sizeof (prefix) - 1;
	// The first pass only counts, so that both tables can be allocated at their exact size; the
	// second applies the same prefix test and fills them, which keeps n within count.
	int count = 0;
	for (guint32 i = 0; i < array->method.count; i++)
		if (array->methods [i] && strncmp (array->methods [i]->name, prefix, plen) == 0)
			count++;
	OrvaMethod **methods = (OrvaMethod **) orvaeg_malloc0 (sizeof (OrvaMethod *) * (count ? count : 1));
	const char **names = (const char **) orvaeg_malloc0 (sizeof (char *) * (count ? count : 1));
	static const struct {
		const char *infix;
		const char *iface;
	} kinds [] = { { "ICollection_", "ICollection" },
		{ "IEnumerable_", "IEnumerable" },
		{ "IReadOnlyList_", "IReadOnlyList" },
		{ "IReadOnlyCollection_", "IReadOnlyCollection" } };
	int n = 0;
	for (guint32 i = 0; i < array->method.count; i++) {
		OrvaMethod *m = array->methods [i];
		if (!m || strncmp (m->name, prefix, plen) != 0)
			continue;
		const char *rest = m->name + plen;
		const char *iface = "IList";
		// Works out which interface a helper belongs to, IList being the default.
		// InternalArray__ICollection_Add becomes System.Collections.Generic.ICollection`1.Add, and
		// InternalArray__get_Item, which has no infix, becomes
		// System.Collections.Generic.IList`1.get_Item. No infix is the start of another, so the
		// order of kinds does not matter.
		for (const auto &k : kinds) {
			size_t klen = strlen (k.infix);
			if (strncmp (rest, k.infix, klen) == 0) {
				iface = k.iface;
				rest += klen;
				break;
			}
		}
		char *name = orvaeg_g_strdup_printf ("System.Collections.Generic.%s`1.%s", iface, rest);
		// The name has to outlive the formatted buffer, because the helpers created later for each
		// vector class are given this very pointer.
		names [n] = orva_image_strdup (orva_defaults.corlib, name);
		orvaeg_g_free (name);
		methods [n++] = m;
	}
	generic_array_methods = methods;
	generic_array_method_names = names;
	barrier ();
	generic_array_method_num = count;
	return count;
}

// Makes one runtime-provided array method with its signature already attached, as there is no
// metadata row to read it from. The parameters are nparams int32 values, followed by last_param
// when given: Set on int[,] is called with 2 and the element type and gets (int, int, int). The
// name is not copied, so it must outlive the image; callers pass literals.
static OrvaMethod *
new_array_method (OrvaClass *klass, const char *name, int nparams, OrvaType *ret,
        OrvaType *last_param, gboolean ctor)
{
	OrvaImage *image = klass->image;
	OrvaMethodPInvoke *pm = (OrvaMethodPInvoke *) orva_image_alloc0 (image, sizeof (OrvaMethodPInvoke));
	OrvaMethod *m = &pm->method;
	m->klass = klass;
	m->name = name;
	m->flags = METHOD_ATTRIBUTE_PUBLIC;
	m->iflags = METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL;
	if (ctor)
		m->flags |= METHOD_ATTRIBUTE_SPECIAL_NAME | METHOD_ATTRIBUTE_RT_SPECIAL_NAME;
	else
		m->iflags |= METHOD_IMPL_ATTRIBUTE_RUNTIME;
	m->slot = -1;
	int total = nparams + (last_param ? 1 : 0);
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (image, (guint32) total);
	sig->ret = ret;
	sig->hasthis = 1;
	sig->pinvoke = 1;
	sig->param_count = (guint16) total;
	for (int i = 0; i < nparams; i++)
		sig->params [i] = &orva_defaults.int32_class->byval_arg;
	if (last_param)
		sig->params [nparams] = last_param;
	m->signature = sig;
	return m;
}

/* Methods of an array class: constructors, Get, Address, Set and the generic-array helpers. */
static gboolean
setup_array_methods (OrvaClass *klass, OrvaMethod ***out, guint32 *out_count)
{
	int rank = klass->rank;
	/* A rank-1 array that is not a vector (int[*]) can only be made with its lower bound, so it
     * has the constructor taking bounds and lengths too. */
	gboolean bounds_ctor = rank > 1 || klass->byval_arg.type == ORVA_TYPE_ARRAY;
	// Get, Address and Set, plus one constructor or two.
	guint32 fixed = bounds_ctor ? 5 : 4;
	OrvaError error;
	orva_class_setup_interfaces (klass, &error);
	// The branch that serves vectors reports no errors, and arrays of other shapes skip the work
	// altogether, so an error here would mean a broken assumption and not bad input.
	orvaeg_assert (orva_error_ok (&error));
	int ngeneric = klass->interface_count ? generic_array_method_info (klass) : 0;
	// Every interface of the array gets its own copy of every helper. With two interfaces and 10
	// helpers, int[] has 4 + 2 * 10 = 24 methods; int[,] has no interfaces and keeps its 5.
	guint32 count = fixed + (guint32) (klass->interface_count * ngeneric);
	OrvaMethod **methods = (OrvaMethod **) class_alloc0 (klass, sizeof (OrvaMethod *) * (count + 1));
	OrvaType *void_type = &orva_defaults.void_class->byval_arg;
	OrvaClass *eclass = klass->element_class;
	guint32 n = 0;
	// The first constructor takes one length per dimension; the second takes a lower bound and a
	// length for each. For int[,] that is 2 and 4 arguments, for int[*] 1 and 2.
	methods [n++] = new_array_method (klass, ".ctor", rank, void_type, NULL, TRUE);
	if (bounds_ctor)
		methods [n++] = new_array_method (klass, ".ctor", rank * 2, void_type, NULL, TRUE);
	methods [n++] = new_array_method (klass, "Get", rank, &eclass->byval_arg, NULL, FALSE);
	// Address returns the by-reference form of the element type, where Get returns the value.
	methods [n++] = new_array_method (klass, "Address", rank, &eclass->this_arg, NULL, FALSE);
	methods [n++] = new_array_method (klass, "Set", rank, void_type, &eclass->byval_arg, FALSE);
	for (int i = 0; i < klass->interface_count; i++) {
		OrvaClass *iface = klass->interfaces [i];
		// The interface's type arguments are passed in the second place of the context, with none
		// in the first: the helpers are generic methods of a class that is not generic itself, so
		// IList<int> has to fill the method's own parameter.
		OrvaGenericContext ctx = { NULL, iface->generic_class ? iface->generic_class->context.class_inst : NULL };
		for (int j = 0; j < ngeneric; j++) {
			OrvaMethod *inflated =
			        orva_class_inflate_generic_method_full_checked (generic_array_methods [j], NULL, &ctx, &error);
			if (!inflated || !orva_error_ok (&error)) {
				char *mname = orva_method_full_name (generic_array_methods [j], TRUE);
				char *msg = orvaeg_g_strdup_printf ("Could not inflate method %s due to %s", mname,
				        orva_error_ok (&error) ? "(null)" : orva_error_get_message (&error));
				fail (klass, msg);
				orvaeg_g_free (msg);
				orvaeg_g_free (mname);
				orva_error_cleanup (&error);
				return FALSE;
			}
			methods [n++] = orva_marshal_get_generic_array_helper (klass, iface, generic_array_method_names [j], inflated);
		}
	}
	*out = methods;
	*out_count = count;
	return TRUE;
}

// With uncompressed metadata that has a method pointer table, the method range of a class counts
// rows of that table. Such an index must be translated before it is used as a MethodDef row.
static gboolean
uses_method_pointers (OrvaImage *image)
{
	return image->uncompressed_metadata && orva_image_get_table_rows (image, ORVA_TABLE_METHOD_POINTER) > 0;
}

// Fills klass->methods by one of three routes: inflating the definition's methods, making the
// synthetic ones of an array, or loading MethodDef rows. The work is done outside the lock and
// only the result is published under it. On failure klass->methods stays NULL and the class is
// marked, so callers test one or the other.
extern "C" void
orva_class_setup_methods (OrvaClass *klass)
{
	if (klass->methods)
		return;
	OrvaMethod **methods = NULL;
	guint32 count = 0;
	if (klass->generic_class) {
		OrvaClass *gklass = klass->generic_class->container_class;
		// The definition must be initialised and have its methods before they can be inflated one
		// by one; its failure becomes the failure of the instance.
		orva_class_init (gklass);
		if (!gklass->exception_type)
			orva_class_setup_methods (gklass);
		if (gklass->exception_type) {
			fail (klass, "Generic type definition failed to load");
			return;
		}
		count = gklass->method.count;
		methods = (OrvaMethod **) class_alloc0 (klass, sizeof (OrvaMethod *) * (count + 1));
		for (guint32 i = 0; i < count; i++) {
			OrvaError error;
			methods [i] = orva_class_inflate_generic_method_full_checked (gklass->methods [i], klass,
			        orva_class_get_context (klass), &error);
			if (!orva_error_ok (&error) || !methods [i]) {
				char *mname = orva_method_full_name (gklass->methods [i], TRUE);
				char *msg = orvaeg_g_strdup_printf ("Could not inflate method %s due to %s", mname,
				        orva_error_ok (&error) ? "(null)" : orva_error_get_message (&error));
				fail (klass, msg);
				orvaeg_g_free (msg);
				orvaeg_g_free (mname);
				orva_error_cleanup (&error);
				return;
			}
		}
	} else if (klass->rank) {
		if (!setup_array_methods (klass, &methods, &count))
			return;
	} else {
		count = klass->method.count;
		methods = (OrvaMethod **) class_alloc0 (klass, sizeof (OrvaMethod *) * (count + 1));
		gboolean indirect = uses_method_pointers (klass->image);
		for (guint32 i = 0; i < count; i++) {
			// The range start counts from 0 and token rows from 1: with first 10, the method at i
			// = 0 is row 11.
			guint32 idx = klass->method.first + i + 1;
			if (indirect)
				idx = orva_metadata_translate_token_index (klass->image, ORVA_TABLE_METHOD, idx);
			methods [i] = orva_get_method (klass->image, ORVA_TOKEN_METHOD_DEF | idx, klass);
			if (!methods [i]) {
				/* A row that does not load leaves no hole for callers to trip over. */
				char *msg = orvaeg_g_strdup_printf ("Could not load method %d", (int) i);
				fail (klass, msg);
				orvaeg_g_free (msg);
				// The failure is now recorded on the class. A loader error left pending would be
				// picked up by the next check of orva_loader_get_last_error and blamed on
				// something else.
				orva_loader_clear_error ();
				return;
			}
		}
	}
	// Slots of an interface follow declaration order and count only virtual methods: for virtual,
	// static, virtual the slots are 0, untouched, 1. Entries are read without a NULL test because
	// each route above fails the class before it leaves a hole.
	if (is_interface_or_param (klass)) {
		int slot = 0;
		for (guint32 i = 0; i < count; i++)
			if (methods [i]->flags & METHOD_ATTRIBUTE_VIRTUAL)
				methods [i]->slot = (gint16) slot++;
	}
	barrier ();
	orva_loader_lock ();
	// Another thread may have finished first. Its array is kept, since callers may already hold
	// pointers into it. The count is stored before the pointer, which is what readers test.
	if (!klass->methods) {
		klass->method.count = count;
		klass->methods = methods;
	}
	orva_loader_unlock ();
}

extern "C" OrvaMethod *
orva_class_get_methods (OrvaClass *klass, gpointer *iter)
{
	if (!iter)
		return NULL;
	// The iterator holds the address of the entry last returned, and NULL asks for the first. At
	// the end it is left on the last entry, so further calls keep returning NULL.
	if (!*iter) {
		orva_class_init (klass);
		orva_class_setup_methods (klass);
		if (!klass->methods || !klass->method.count)
			return NULL;
		*iter = &klass->methods [0];
		return klass->methods [0];
	}
	OrvaMethod **m = (OrvaMethod **) *iter + 1;
	if (m < &klass->methods [klass->method.count]) {
		*iter = m;
		return *m;
	}
	return NULL;
}

// Inflates a definition's method for an instance. NULL passes straight through, so lookup results
// can be handed in untested, and an inflation error is dropped and turned into NULL without
// failing the class.
static OrvaMethod *
inflate_for (OrvaClass *klass, OrvaMethod *m)
{
	if (!m)
		return NULL;
	OrvaError error;
	OrvaMethod *res = orva_class_inflate_generic_method_full_checked (m, klass, orva_class_get_context (klass), &error);
	if (!orva_error_ok (&error)) {
		orva_error_cleanup (&error);
		return NULL;
	}
	return res;
}

extern "C" OrvaMethod *
orva_class_get_method_by_index (OrvaClass *klass, int index)
{
	// Inflates just the one method asked for while the instance has no method array, which spares
	// building all of them.
	if (klass->generic_class && !klass->methods) {
		OrvaClass *gklass = klass->generic_class->container_class;
		return inflate_for (klass, orva_class_get_method_by_index (gklass, index));
	}
	orva_class_setup_methods (klass);
	if (klass->exception_type)
		return NULL;
	// The index is the caller's responsibility: outside the range it is an assertion, not a NULL
	// result. A failed class has already returned above.
	orvaeg_assert (index >= 0 && (guint32) index < klass->method.count);
	return klass->methods [index];
}

/* Number of parameters of a MethodDef signature blob. */
static int
blob_param_count (OrvaImage *image, guint32 blob)
{
	guint32 size = 0;
	const char *sig = orva_metadata_blob_heap_checked (image, blob, &size);
	if (!sig || size < 2)
		return -1;
	const char *end = sig + size;
	guint8 conv = (guint8) *sig++;
	guint32 value = 0;
	// A generic method's signature carries its number of type parameters before the parameter
	// count. That first value is read only to move past it and is overwritten by the second read.
	if (conv & 0x10) {
		if (!orva_metadata_decode_value_checked (sig, end, &value, &sig))
			return -1;
	}
	if (!orva_metadata_decode_value_checked (sig, end, &value, &sig))
		return -1;
	return (int) value;
}

/* The first MethodDef row of the class with that name (and parameter count unless -1):
 * its row index in the range, or -1. */
static int
find_method_row (OrvaClass *klass, const char *name, int param_count, guint32 *flags)
{
	const OrvaTableInfo *t = orva_image_get_table_info (klass->image, ORVA_TABLE_METHOD);
	gboolean indirect = uses_method_pointers (klass->image);
	// Reads names and signatures straight from the table, so a lookup creates no method records
	// for the rows it passes over.
	for (guint32 i = 0; i < klass->method.count; i++) {
		guint32 idx = klass->method.first + i + 1;
		if (indirect)
			idx = orva_metadata_translate_token_index (klass->image, ORVA_TABLE_METHOD, idx);
		guint32 cols [METHOD_SIZE];
		orva_metadata_decode_row (t, (int) idx - 1, cols, METHOD_SIZE);
		const char *mname = orva_metadata_string_heap (klass->image, cols [METHOD_NAME]);
		if (!mname || strcmp (mname, name) != 0)
			continue;
		// A signature that cannot be read counts as -1 parameters. The wanted count is not -1
		// here, so such a row is passed over.
		if (param_count != -1 && blob_param_count (klass->image, cols [METHOD_SIGNATURE]) != param_count)
			continue;
		if (flags)
			*flags = cols [METHOD_FLAGS];
		// This is the table row counted from 1, after any translation, ready to be combined with
		// the MethodDef token type. It is not the offset i within the class's range.
		return (int) idx;
	}
	return -1;
}

extern "C" OrvaMethod *
orva_class_get_method_from_name_flags (OrvaClass *klass, const char *name, int param_count,
        int flags)
{
	orva_class_init (klass);
	// For an instance without its own method array the search runs on the definition, and only the
	// match is inflated.
	if (klass->generic_class && !klass->methods) {
		OrvaMethod *m = orva_class_get_method_from_name_flags (klass->generic_class->container_class, name,
		        param_count, flags);
		return inflate_for (klass, m);
	}
	// While the methods are not built, a class with a type token in a non-dynamic image is
	// searched through its metadata rows, and only the match is loaded. Dynamic images and classes
	// without a token go on to the full method array.
	if (!klass->methods && klass->type_token && !klass->image->dynamic) {
		int idx = find_method_row (klass, name, param_count, NULL);
		return idx < 0 ? NULL : orva_get_method (klass->image, ORVA_TOKEN_METHOD_DEF | (guint32) idx, klass);
	}
	orva_class_setup_methods (klass);
	if (!klass->methods)
		return NULL;
	// In this loop a param_count of -1 accepts any number of parameters, and every bit in flags
	// has to be set on the method; flags of 0 demands nothing. The first match in array order
	// wins.
	for (guint32 i = 0; i < klass->method.count; i++) {
		OrvaMethod *m = klass->methods [i];
		if (m && strcmp (m->name, name) == 0 &&
		        (param_count == -1 || orva_method_signature (m)->param_count == param_count) &&
		        (m->flags & flags) == (guint32) flags)
			return m;
	}
	return NULL;
}

extern "C" OrvaMethod *
orva_class_get_method_from_name (OrvaClass *klass, const char *name, int param_count)
{
	return orva_class_get_method_from_name_flags (klass, name, param_count, 0);
}

/* ---------------------------------------------------------------------------------------
 * Finalizer and static constructor.
 * ------------------------------------------------------------------------------------- */

static int ghc_slot = -1;
// Vtable index of Finalize, -1 until the root object class has been initialised. Derived classes
// keep inherited slots at the same index, so this one number serves them all.
static int finalize_slot = -1;
static OrvaMethod *default_ghc;
static OrvaMethod *default_finalize;
// Vtable sizes of vectors, [0] for reference elements and [1] for value type elements; 0 means no
// vector of that kind has been set up yet.
static gint32 szarray_vtable_size [2];

extern "C" int
orva_class_finalize_slot (void)
{
	return finalize_slot;
}

static void
find_object_slots (OrvaClass *klass)
{
	orva_class_setup_vtable (klass, NULL, 0);
	if (klass->exception_type || !klass->vtable)
		return;
	for (int i = 0; i < klass->vtable_size; i++) {
		OrvaMethod *cm = klass->vtable [i];
		if (!cm)
			continue;
		if (strcmp (cm->name, "GetHashCode") == 0)
			ghc_slot = i;
		else if (strcmp (cm->name, "Finalize") == 0)
			finalize_slot = i;
	}
	// A slot still at -1 means the method was not found, and slot 0 is not accepted either.
	orvaeg_assert (ghc_slot > 0);
	orvaeg_assert (finalize_slot > 0);
	default_ghc = klass->vtable [ghc_slot];
	default_finalize = klass->vtable [finalize_slot];
}

extern "C" gboolean
orva_class_has_finalizer (OrvaClass *klass)
{
	if (klass->has_finalizer_inited)
		return klass->has_finalizer;
	orva_loader_lock ();
	if (klass->has_finalizer_inited) {
		orva_loader_unlock ();
		return klass->has_finalizer;
	}
	gboolean has = FALSE;
	if (is_interface_or_param (klass) || klass->valuetype || !klass->parent) {
		has = FALSE;
	} else if (orva_class_has_finalizer (klass->parent)) {
		// Once an ancestor has a finalizer, every class below it has one, so the answer needs no
		// vtable of this class.
		has = TRUE;
	} else {
		orva_class_setup_vtable (klass, NULL, 0);
		// This FALSE is not cached: has_finalizer_inited stays clear, so the question is worked
		// out again next time.
		if (klass->exception_type || orva_loader_get_last_error () || !klass->vtable) {
			orva_loader_unlock ();
			return FALSE;
		}
		if (finalize_slot >= 0) {
			orvaeg_assert (klass->vtable_size > finalize_slot);
			OrvaMethod *cm = klass->vtable [finalize_slot];
			if (cm) {
				// An inflated method is a record of its own, so it is traced back to the method it
				// was made from before the comparison. A slot still holding the root's Finalize
				// means nothing was overridden.
				if (cm->is_inflated)
					cm = ((OrvaMethodInflated *) cm)->declaring;
				has = cm != default_finalize;
			}
		}
	}
	klass->has_finalizer = has;
	barrier ();
	klass->has_finalizer_inited = 1;
	orva_loader_unlock ();
	return has;
}

extern "C" OrvaMethod *
orva_class_get_cctor (OrvaClass *klass)
{
	// has_cctor is filled in by class initialisation, so for a class that has not been initialised
	// this returns NULL. Dynamic images skip the shortcut and are searched each time.
	if (!klass->image->dynamic && !klass->has_cctor)
		return NULL;
	if (klass->generic_class && !klass->methods) {
		OrvaMethod *m = orva_class_get_cctor (klass->generic_class->container_class);
		return inflate_for (klass, m);
	}
	return orva_class_get_method_from_name_flags (klass, ".cctor", -1, METHOD_ATTRIBUTE_SPECIAL_NAME);
}

extern "C" gboolean
orva_class_needs_cctor_run (OrvaClass *klass, OrvaMethod *caller)
{
	OrvaMethod *method = orva_class_get_cctor (klass);
	// When the caller is the static constructor itself, it is already running and must not be
	// started again.
	return method && method != caller;
}

extern "C" OrvaMethod *
orva_class_get_finalizer (OrvaClass *klass)
{
	if (!klass->inited)
		orva_class_init (klass);
	if (!orva_class_has_finalizer (klass))
		return NULL;
	return klass->vtable && finalize_slot >= 0 ? klass->vtable [finalize_slot] : NULL;
}

/* ---------------------------------------------------------------------------------------
 * Class initialisation.
 * ------------------------------------------------------------------------------------- */

static gint32 initialized_classes;
static gint32 initialized_generic_classes;

// Checks for a static constructor by name, no parameters and the special-name flag, without
// loading any method record.
static gboolean
cctor_in_metadata (OrvaClass *klass)
{
	guint32 flags = 0;
	return find_method_row (klass, ".cctor", 0, &flags) >= 0 && (flags & METHOD_ATTRIBUTE_SPECIAL_NAME);
}

/* Builds a class's vtable when it has no size yet; FALSE when the class failed. */
static gboolean
ensure_vtable (OrvaClass *klass)
{
	if (!klass->vtable_size && !klass->exception_type)
		orva_class_setup_vtable (klass, NULL, 0);
	return !klass->exception_type;
}

/* The security layer, through its hook record: test programs link the loader without it. */
static int
security_mode (void)
{
	return orva_security_hooked_mode ();
}

// The body of orva_class_init, run with the loader lock held. An early return leaves either a
// failure on the class or a pending loader error, and the caller deals with both. The order
// matters: element class, definition and parent come first, because the later steps copy their
// sizes, supertypes and slots.
static void
init_steps (OrvaClass *klass)
{
	if (klass->rank) {
		OrvaClass *eclass = klass->element_class;
		if (!eclass->inited)
			orva_class_init (eclass);
		if (eclass->exception_type) {
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
			return;
		}
	}

	initialized_classes++;
	OrvaGenericClass *gclass = klass->generic_class;
	if (gclass && !gclass->is_dynamic) {
		OrvaClass *gklass = gclass->container_class;
		initialized_generic_classes++;
		// The instance uses the definition's method and field ranges as they are; its own records
		// are inflated later, when they are asked for.
		klass->method = gklass->method;
		klass->field = gklass->field;
		orva_class_init (gklass);
		if (!gklass->exception_type)
			orva_class_setup_methods (gklass);
		if (gklass->exception_type) {
			fail (klass, "Generic Type Defintion failed to init");
			return;
		}
		if (is_interface_or_param (klass) && !klass->interface_id)
			orva_class_setup_interface_id (klass);
	}

	if (klass->parent && !klass->parent->inited)
		orva_class_init (klass->parent);

	if (klass->parent && (klass->parent->flags & TYPE_ATTRIBUTE_HAS_SECURITY) && orva_security_hooked_manager_active () &&
	        orva_security_hooks.inheritancedemand_class)
		orva_security_hooks.inheritancedemand_class (klass, klass->parent);

	if (gclass || klass->image->dynamic || !klass->type_token)
		klass->nested_classes_inited = 1;

	// Field set-up can fail through the class or through a loader error alone, so both are tested.
	// In the second case orva_class_init moves the error onto the class.
	if (!klass->size_inited) {
		orva_class_setup_fields (klass);
		if (klass->exception_type || orva_loader_get_last_error ())
			return;
	}

	if (klass->rank) {
		OrvaError error;
		orva_class_setup_interfaces (klass, &error);
		orva_error_cleanup (&error);
		int ngeneric = klass->interface_count ? generic_array_method_info (klass) : 0;
		// Gives the method count before any array method exists; orva_class_setup_methods stores
		// the number it actually made when it runs.
		klass->method.count = (klass->rank > 1 ? 5 : 4) + (guint32) (klass->interface_count * ngeneric);
	}

	orva_class_setup_supertypes (klass);

	// The slots of GetHashCode and Finalize are read off the root class as it is initialised.
	// Until then finalize_slot is -1 and no class can be found to override the finalizer.
	if (!default_ghc && !klass->parent && klass == orva_defaults.object_class)
		find_object_slots (klass);

	// The first vector of each kind builds its vtable and leaves the size behind. Later ones take
	// the size over and put off building the vtable itself.
	if (klass->rank == 1 && klass->byval_arg.type == ORVA_TYPE_SZARRAY) {
		int kind = klass->element_class->valuetype ? 1 : 0;
		if (!szarray_vtable_size [kind]) {
			orva_class_setup_vtable (klass, NULL, 0);
			if (klass->exception_type)
				return;
			szarray_vtable_size [kind] = klass->vtable_size;
		}
		klass->vtable_size = szarray_vtable_size [kind];
		// has_finalizer keeps its zero value, so this settles that vectors have no finalizer.
		klass->has_finalizer_inited = 1;
	} else if (gclass && !(klass->flags & TYPE_ATTRIBUTE_INTERFACE)) {
		// Finalizer, static constructor and vtable size are the same for all instances of a
		// definition, so they are copied from it and the instance's own vtable need not be built
		// here.
		OrvaClass *gklass = gclass->container_class;
		klass->has_finalizer = orva_class_has_finalizer (gklass);
		klass->has_cctor = gklass->has_cctor;
		klass->has_finalizer_inited = 1;
		if (!ensure_vtable (gklass)) {
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
			return;
		}
		klass->vtable_size = gklass->vtable_size;
	} else if (!(klass->flags & TYPE_ATTRIBUTE_INTERFACE) &&
	        !((klass->byval_arg.type == ORVA_TYPE_VAR || klass->byval_arg.type == ORVA_TYPE_MVAR) &&
	                orva_is_corlib_image (klass->image))) {
		if (klass->type_token) {
			if (cctor_in_metadata (klass))
				klass->has_cctor = 1;
		} else {
			// With no type token there are no metadata rows to search, so the methods are built
			// and scanned.
			orva_class_setup_methods (klass);
			if (klass->exception_type)
				return;
			for (guint32 i = 0; i < klass->method.count; i++) {
				OrvaMethod *m = klass->methods [i];
				if (m && (m->flags & METHOD_ATTRIBUTE_SPECIAL_NAME) && strcmp (m->name, ".cctor") == 0) {
					klass->has_cctor = 1;
					break;
				}
			}
		}
	}

	int first_iface_slot = 0;
	if (klass->parent) {
		OrvaClass *parent = klass->parent;
		orva_class_init (parent);
		if (parent->exception_type) {
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
			return;
		}
		if (orva_loader_get_last_error ())
			return;
		if (!ensure_vtable (parent)) {
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
			return;
		}
		// Interface methods start after the parent's slots. If the parent's vtable has 20 entries,
		// int[] starts its interfaces at 20 and string[] at 21.
		first_iface_slot = parent->vtable_size;
		/* A vector of references has the typed store-element method in the next slot. */
		if (klass->rank == 1 && klass->byval_arg.type == ORVA_TYPE_SZARRAY && !klass->element_class->valuetype)
			first_iface_slot++;
	}
	setup_interface_offsets (klass, first_iface_slot, TRUE);

	if (security_mode () == 1 && !klass->exception_type && orva_security_hooks.core_clr_check_inheritance)
		orva_security_hooks.core_clr_check_inheritance (klass);
}

// Initialises a class once and returns FALSE when it has failed. A failure is final: inited is set
// in that case too, and later calls return FALSE from the first test.
extern "C" gboolean
orva_class_init (OrvaClass *klass)
{
	orvaeg_assert (klass);
	if (klass->inited || klass->exception_type)
		return !klass->exception_type;
	orva_loader_lock ();
	if (klass->inited || klass->exception_type) {
		orva_loader_unlock ();
		return !klass->exception_type;
	}
	// The lock is held and recursive, so a pending class can only be met by the thread that is
	// initialising it. That means its set-up has led back to itself.
	if (klass->init_pending) {
		fail (klass, "Recursive type definition detected");
	} else if (orva_class_enter_nested_setup (klass)) {
		klass->init_pending = 1;
		init_steps (klass);
		orva_class_leave_nested_setup ();
	}

	// The pending loader error is used up here in either case. It becomes the class's failure if
	// there is none yet; otherwise the earlier failure stands and the error is cleared, so that
	// the next class initialised does not inherit it.
	OrvaLoaderError *lerror = orva_loader_get_last_error ();
	if (lerror) {
		if (!klass->exception_type) {
			OrvaError error;
			orva_error_init (&error);
			orva_class_set_failure_from_loader_error (klass, &error, NULL);
			orva_error_cleanup (&error);
		} else {
			orva_loader_clear_error ();
		}
	}

	// Everything set above has to be visible before inited, which the first test of this function
	// reads without the lock.
	barrier ();
	klass->inited = 1;
	klass->init_pending = 0;
	orva_loader_unlock ();
	// Called after this call has released its hold on the lock, and for failed classes too. In a
	// nested initialisation the outer call still holds the lock.
	if (orva_debugger_class_init_func)
		orva_debugger_class_init_func (klass);
	return !klass->exception_type;
}

/* ---------------------------------------------------------------------------------------
 * Properties and events.
 * ------------------------------------------------------------------------------------- */

static OrvaMethod *
semantics_method (OrvaClass *klass, guint32 method_row)
{
	// When method pointers are in use, a row number cannot be turned into a position by
	// subtraction, so the method is looked up by token.
	if (uses_method_pointers (klass->image))
		return orva_get_method (klass->image, ORVA_TOKEN_METHOD_DEF | method_row, klass);
	// The subtraction is unsigned, so one comparison rejects rows on both sides of the range. With
	// first 10, row 12 gives index 1, while row 10 wraps to a huge number and yields NULL.
	// klass->methods must already be built.
	guint32 i = method_row - klass->method.first - 1;
	return i < klass->method.count ? klass->methods [i] : NULL;
}

// Properties and events share one shape: a range of rows per type definition, each naming its
// accessors through MethodSemantics; a generic instance copies its definition's list with the
// accessors inflated. The traits say how one kind's rows read.
struct PropertyRows {
	using Member = OrvaProperty;
	static constexpr int table = ORVA_TABLE_PROPERTY, size = PROPERTY_SIZE, flags = PROPERTY_FLAGS, name = PROPERTY_NAME;
	// Returned by reference, so setup_members can use it both to test whether the list exists and
	// to publish it.
	static Member *&list (OrvaClassExt *ext) { return ext->properties; }
	static auto &range (OrvaClassExt *ext) { return ext->property; }
	static guint32 rows (OrvaImage *image, guint32 index, guint *end)
	{
		return orva_metadata_properties_from_typedef (image, index, end);
	}
	static guint32 semantics (OrvaImage *image, guint32 row, guint *end)
	{
		return orva_metadata_methods_from_property (image, row, end);
	}
	static OrvaMethod **accessor (Member &m, guint32 semantics)
	{
		// The values are the MethodSemantics codes of the metadata format: 2 is a getter, 1 a
		// setter. Other codes give NULL and setup_members skips the row.
		return semantics == 2 ? &m.get : semantics == 1 ? &m.set :
		                                                  NULL;
	}
	static void inflate (OrvaClass *klass, Member &m)
	{
		m.get = inflate_for (klass, m.get);
		m.set = inflate_for (klass, m.set);
	}
};

struct EventRows {
	using Member = OrvaEvent;
	static constexpr int table = ORVA_TABLE_EVENT, size = EVENT_SIZE, flags = EVENT_FLAGS, name = EVENT_NAME;
	static Member *&list (OrvaClassExt *ext) { return ext->events; }
	static auto &range (OrvaClassExt *ext) { return ext->event; }
	static guint32 rows (OrvaImage *image, guint32 index, guint *end)
	{
		return orva_metadata_events_from_typedef (image, index, end);
	}
	static guint32 semantics (OrvaImage *image, guint32 row, guint *end)
	{
		return orva_metadata_methods_from_event (image, row, end);
	}
	static OrvaMethod **accessor (Member &m, guint32 semantics)
	{
		switch (semantics) {
		case 8:
			return &m.add;
		case 16:
			return &m.remove;
		case 32:
			return &m.raise;
		default:
			return NULL;
		}
	}
	static void inflate (OrvaClass *klass, Member &m)
	{
		m.add = inflate_for (klass, m.add);
		m.remove = inflate_for (klass, m.remove);
		m.raise = inflate_for (klass, m.raise);
	}
};

// Builds the property or event list of a class once and publishes it in the class's extension
// record. Definitions read their rows; instances copy the definition's list. On failure the list
// stays NULL and the count is not set.
template <typename R>
static void
setup_members (OrvaClass *klass)
{
	using Member = typename R::Member;
	OrvaClassExt *ext = orva_class_alloc_ext (klass);
	// A non-NULL list means done. This is why the arrays below have count + 1 entries: a class
	// with no members still gets a non-NULL array and is not set up again.
	if (R::list (ext))
		return;
	if (klass->generic_class) {
		OrvaClass *gklass = klass->generic_class->container_class;
		orva_class_init (gklass);
		setup_members<R> (gklass);
		if (gklass->exception_type) {
			fail (klass, "Generic type definition failed to load");
			return;
		}
		OrvaClassExt *gext = gklass->ext;
		guint32 count = R::range (gext).count;
		Member *members = (Member *) class_alloc0 (klass, sizeof (Member) * (count + 1));
		for (guint32 i = 0; i < count; i++) {
			// Name and attributes are shared with the definition. The copied parent and accessors
			// still refer to the definition, so they are replaced straight away.
			members [i] = R::list (gext) [i];
			members [i].parent = klass;
			R::inflate (klass, members [i]);
		}
		orva_loader_lock ();
		// If another thread has published meanwhile, its list stays, because callers may hold
		// pointers into it and the token functions compute positions from it.
		if (!R::list (ext)) {
			R::range (ext) = R::range (gext);
			barrier ();
			R::list (ext) = members;
		}
		orva_loader_unlock ();
		return;
	}
	guint end = 0;
	// The low 24 bits of the token are the type's row counted from 1, and the lookup wants it from
	// 0: row 5 is passed as 4. The result is a half-open range, so first 7 with end 10 means three
	// members. Without a token it is empty.
	guint32 first = klass->type_token ? R::rows (klass->image, (klass->type_token & 0xffffff) - 1, &end) : 0;
	guint32 count = end > first ? end - first : 0;
	if (count) {
		// The accessors are resolved through klass->methods, so that array must exist before the
		// rows are read. A class with no members is spared the work.
		orva_class_setup_methods (klass);
		if (klass->exception_type)
			return;
	}
	Member *members = (Member *) class_alloc0 (klass, sizeof (Member) * (count + 1));
	const OrvaTableInfo *mt = orva_image_get_table_info (klass->image, R::table);
	const OrvaTableInfo *st = orva_image_get_table_info (klass->image, ORVA_TABLE_METHODSEMANTICS);
	for (guint32 i = 0; i < count; i++) {
		guint32 cols [R::size];
		orva_metadata_decode_row (mt, (int) (first + i), cols, R::size);
		members [i].parent = klass;
		members [i].attrs = cols [R::flags];
		members [i].name = orva_metadata_string_heap (klass->image, cols [R::name]);
		guint send = 0;
		for (guint32 s = R::semantics (klass->image, first + i, &send); s < send; s++) {
			guint32 sc [SEMANTICS_SIZE];
			orva_metadata_decode_row (st, (int) s, sc, SEMANTICS_SIZE);
			if (OrvaMethod **slot = R::accessor (members [i], sc [SEMANTICS_SEMANTICS]))
				*slot = semantics_method (klass, sc [SEMANTICS_METHOD]);
		}
	}
	orva_loader_lock ();
	if (!R::list (ext)) {
		R::range (ext).first = first;
		R::range (ext).count = count;
		barrier ();
		R::list (ext) = members;
	}
	orva_loader_unlock ();
}

extern "C" void
orva_class_setup_properties (OrvaClass *klass)
{
	setup_members<PropertyRows> (klass);
}

extern "C" void
orva_class_setup_events (OrvaClass *klass)
{
	setup_members<EventRows> (klass);
}

extern "C" OrvaProperty *
orva_class_get_properties (OrvaClass *klass, gpointer *iter)
{
	if (!iter)
		return NULL;
	// The iterator works as in orva_class_get_methods. If set-up failed, the count is still 0 and
	// the walk ends at once.
	if (!*iter) {
		orva_class_setup_properties (klass);
		if (!klass->ext->property.count)
			return NULL;
		*iter = &klass->ext->properties [0];
		return klass->ext->properties;
	}
	OrvaProperty *p = (OrvaProperty *) *iter + 1;
	if (p < &klass->ext->properties [klass->ext->property.count]) {
		*iter = p;
		return p;
	}
	return NULL;
}

extern "C" OrvaProperty *
orva_class_get_property_from_name (OrvaClass *klass, const char *name)
{
	// Starts at the class itself and moves up, so a property declared in a derived class hides one
	// of the same name further up.
	for (; klass; klass = klass->parent) {
		gpointer iter = NULL;
		OrvaProperty *p;
		while ((p = orva_class_get_properties (klass, &iter)))
			if (strcmp (name, p->name) == 0)
				return p;
	}
	return NULL;
}

extern "C" int
orva_class_num_events (OrvaClass *klass)
{
	orva_class_setup_events (klass);
	return (int) klass->ext->event.count;
}

/* The image whose Property and Event rows a class's records were read from. */
static OrvaImage *
member_rows_image (OrvaClass *klass)
{
	// An instance takes over its definition's row range, and those numbers only have a meaning in
	// the definition's image.
	return klass->generic_class ? klass->generic_class->container_class->image : klass->image;
}

extern "C" guint32
orva_class_get_property_token (OrvaProperty *prop)
{
	OrvaClass *klass = prop->parent;
	orva_class_setup_properties (klass);
	OrvaClassExt *ext = klass->ext;
	// The row is computed from the record's position, so prop must point into the class's own
	// list; a copy of the record trips the assertion.
	orvaeg_assert (prop >= ext->properties && prop < ext->properties + ext->property.count);
	// The range start and the position count from 0, the token row from 1: with first 7, the third
	// record is row 7 + 2 + 1 = 10. The table number then goes in the top byte.
	guint32 idx = ext->property.first + (guint32) (prop - ext->properties) + 1;
	idx = orva_metadata_translate_token_index (member_rows_image (klass), ORVA_TABLE_PROPERTY, idx);
	return ((guint32) ORVA_TABLE_PROPERTY << 24) | idx;
}

extern "C" guint32
orva_class_get_event_token (OrvaEvent *event)
{
	OrvaClass *klass = event->parent;
	orva_class_setup_events (klass);
	OrvaClassExt *ext = klass->ext;
	// As for properties, the event must be an element of the published list, because its position
	// gives the row.
	orvaeg_assert (event >= ext->events && event < ext->events + ext->event.count);
	guint32 idx = ext->event.first + (guint32) (event - ext->events) + 1;
	idx = orva_metadata_translate_token_index (member_rows_image (klass), ORVA_TABLE_EVENT, idx);
	return ((guint32) ORVA_TABLE_EVENT << 24) | idx;
}

extern "C" const char *
orva_class_get_property_default_value (OrvaProperty *property, OrvaTypeEnum *def_type)
{
	// Without the attribute there is no constant to look for. On the NULL returns of this function
	// def_type is left unwritten, so callers should read it only after getting a value.
	if (!(property->attrs & PROPERTY_ATTRIBUTE_HAS_DEFAULT))
		return NULL;
	OrvaClass *klass = property->parent;
	OrvaImage *image = member_rows_image (klass);
	if (image->dynamic) {
		/* Reflection emit keeps the constants it was given beside the records. */
		OrvaClassExt *ext = klass->ext;
		if (!ext || !ext->prop_def_values)
			return NULL;
		// The constants run parallel to the property list, so the record's position in one finds
		// its entry in the other.
		OrvaFieldDefaultValue *entry = &ext->prop_def_values [property - ext->properties];
		*def_type = (OrvaTypeEnum) entry->def_type;
		return entry->data;
	}
	// The index counts from 1 and 0 means the property has no Constant row, hence the test and the
	// - 1 when the row is decoded. The returned pointer refers to the image's blob heap and is not
	// the caller's to free.
	guint32 cindex = orva_metadata_get_constant_index (image, orva_class_get_property_token (property), 0);
	if (!cindex)
		return NULL;
	/* Constant row: type, padding, parent, value. */
	guint32 cols [4];
	orva_metadata_decode_row (orva_image_get_table_info (image, ORVA_TABLE_CONSTANT), (int) cindex - 1, cols, 4);
	*def_type = (OrvaTypeEnum) cols [0];
	return orva_metadata_blob_heap (image, cols [3]);
}
