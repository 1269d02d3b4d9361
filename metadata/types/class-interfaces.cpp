/*
 * class-interfaces.cpp: the implemented-interface closure, the interface table with its
 * offsets and bitmap, the implicit generic interfaces of vectors and array enumerators, and
 * the variance lookup.
 */
#include "metadata/types/class-setup.h"

#include <atomic>
#include <string.h>

#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/generic-sets.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/loader/attributes.h"

/* Interface offsets are 16-bit in the table. */
#define MAX_INTERFACE_OFFSET 65535

// Sequentially consistent fence, used below to order the stores of data ahead of the flag or count
// that tells readers the data is there.
static inline void
barrier ()
{
	std::atomic_thread_fence (std::memory_order_seq_cst);
}

// The memory belongs to the owner set of a generic instance or else to the image, so callers here
// do not free it. The interface bitmap relies on it being zeroed, since its bits are only ever
// ORed in.
static gpointer
class_alloc0 (OrvaClass *klass, size_t size)
{
	if (klass->generic_class)
		return orva_image_set_alloc0 (klass->generic_class->owner_set, (guint) size);
	return orva_image_alloc0 (klass->image, (guint) size);
}

static void fail_printf (OrvaClass *klass, const char *format, ...) ORVAEG_PRINTF (2, 3);
static void
fail_printf (OrvaClass *klass, const char *format, ...)
{
	va_list args;
	va_start (args, format);
	char *msg = orvaeg_g_strdup_vprintf (format, args);
	va_end (args);
	// The message is copied into image memory because the class keeps its failure after the
	// formatted buffer is freed on the next line.
	orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, orva_image_strdup (klass->image, msg));
	orvaeg_g_free (msg);
}

// Classes for which this holds are entered in their own interface table, which is why
// setup_interface_offsets reserves one extra entry for them.
static gboolean
is_interface_or_param (OrvaClass *klass)
{
	return (klass->flags & TYPE_ATTRIBUTE_INTERFACE) || klass->byval_arg.type == ORVA_TYPE_VAR ||
	        klass->byval_arg.type == ORVA_TYPE_MVAR;
}

// Here klass must be a generic type definition, and type_argc must equal its parameter count; both
// are asserted, not reported as errors.
extern "C" OrvaClass *
orva_class_bind_generic_parameters (OrvaClass *klass, int type_argc, OrvaType **types,
        gboolean is_dynamic)
{
	orvaeg_assert (klass->generic_container);
	orvaeg_assert ((int) klass->generic_container->type_argc == type_argc);
	OrvaGenericInst *inst = orva_metadata_get_generic_inst (type_argc, types);
	OrvaGenericClass *gclass = orva_metadata_lookup_generic_class (klass, inst, is_dynamic);
	return orva_generic_class_get_class (gclass);
}

/* ---------------------------------------------------------------------------------------
 * Interface ids and offsets.
 * ------------------------------------------------------------------------------------- */

extern "C" int
orva_class_interface_offset (OrvaClass *klass, OrvaClass *itf)
{
	// Binary search by interface_id, so it depends on setup_interface_offsets having left
	// implemented_interfaces sorted by id. A class with no table has a count of 0, which makes hi
	// -1 and gives -1 at once.
	int lo = 0, hi = klass->interface_offsets_count - 1;
	guint16 id = itf->interface_id;
	// With ids 3, 7, 12 and a search for 12, mid is 1 (id 7), lo becomes 2, and the next probe
	// hits index 2. The result is that entry's first vtable slot, not its index.
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		guint16 mid_id = klass->implemented_interfaces [mid]->interface_id;
		if (mid_id == id)
			return klass->interface_offsets [mid];
		if (mid_id < id)
			lo = mid + 1;
		else
			hi = mid - 1;
	}
	return -1;
}

// Variance is recorded on the parameters of the generic definition, so an instance is checked
// through its container class. A class that is not an instance gives FALSE.
extern "C" gboolean
orva_class_has_variant_generic_params (OrvaClass *klass)
{
	if (!klass->generic_class)
		return FALSE;
	OrvaGenericContainer *container = klass->generic_class->container_class->generic_container;
	if (!container)
		return FALSE;
	for (guint32 i = 0; i < container->type_argc; i++)
		if (container->type_params [i].flags & GENERIC_PARAMETER_ATTRIBUTE_VARIANCE_MASK)
			return TRUE;
	return FALSE;
}

static gboolean
is_param_class (OrvaClass *k)
{
	return k->byval_arg.type == ORVA_TYPE_VAR || k->byval_arg.type == ORVA_TYPE_MVAR;
}

static guint16
param_flags (OrvaClass *k)
{
	OrvaGenericParam *p = k->byval_arg.data.generic_param;
	return p ? p->flags : 0;
}

// Tells whether a value of type oklass can be used as klass through variance: both must be
// instances of one definition, and the type arguments are then compared pairwise. For
// IEnumerable<object> as klass and IEnumerable<string> as oklass, a is object and b is string, and
// the covariant test asks whether object is assignable from string.
extern "C" gboolean
orva_class_is_variant_compatible (OrvaClass *klass, OrvaClass *oklass,
        gboolean check_for_reference_conv)
{
	if (klass == oklass)
		return TRUE;
	if (!klass->generic_class || !oklass->generic_class)
		return FALSE;
	OrvaClass *def = klass->generic_class->container_class;
	if (def != oklass->generic_class->container_class || oklass == def)
		return FALSE;
	OrvaGenericContainer *container = def->generic_container;
	OrvaGenericInst *ka = klass->generic_class->context.class_inst;
	OrvaGenericInst *oa = oklass->generic_class->context.class_inst;
	for (guint32 j = 0; j < container->type_argc; j++) {
		OrvaClass *a = orva_class_from_orva_type (ka->type_argv [j]);
		OrvaClass *b = orva_class_from_orva_type (oa->type_argv [j]);
		if (!a || !b)
			return FALSE;
		// Variance works on references only, so value type arguments have to be identical, and a
		// value type does not pair with a reference type: IEnumerable<int> is not usable as
		// IEnumerable<object>.
		if (a->valuetype != b->valuetype || (a->valuetype && a != b))
			return FALSE;
		if (a == b)
			continue;
		guint16 flags = container->type_params [j].flags;
		if (flags & GENERIC_PARAMETER_ATTRIBUTE_COVARIANT) {
			if (!orva_class_is_assignable_from (a, b))
				return FALSE;
			// An unconstrained type parameter may stand for a value type, where no reference
			// conversion exists. When the caller asks for one, the source parameter b must
			// therefore carry the reference type constraint.
			if (check_for_reference_conv && is_param_class (a) && is_param_class (b) &&
			        !(param_flags (b) & GENERIC_PARAMETER_ATTRIBUTE_REFERENCE_TYPE_CONSTRAINT))
				return FALSE;
		} else if (flags & GENERIC_PARAMETER_ATTRIBUTE_CONTRAVARIANT) {
			if (!orva_class_is_assignable_from (b, a))
				return FALSE;
			// The conversion runs from a to b for a contravariant parameter, so here the
			// constraint is required on a.
			if (check_for_reference_conv && is_param_class (a) && is_param_class (b) &&
			        !(param_flags (a) & GENERIC_PARAMETER_ATTRIBUTE_REFERENCE_TYPE_CONSTRAINT))
				return FALSE;
		} else {
			// An invariant parameter accepts identical arguments only, and those were already
			// passed over above.
			return FALSE;
		}
	}
	return TRUE;
}

extern "C" int
orva_class_interface_offset_with_variance (OrvaClass *klass, OrvaClass *itf,
        gboolean *non_exact_match)
{
	*non_exact_match = FALSE;
	// The exact interface is tried first, so a variant match is used only when the class does not
	// list itf itself.
	int i = orva_class_interface_offset (klass, itf);
	if (i >= 0)
		return i;
	if (!orva_class_has_variant_generic_params (itf))
		return -1;
	// Entries are scanned in table order, so when several are compatible the one with the lowest
	// interface id wins.
	for (int k = 0; k < klass->interface_offsets_count; k++) {
		if (orva_class_is_variant_compatible (itf, klass->implemented_interfaces [k], FALSE)) {
			*non_exact_match = TRUE;
			return klass->interface_offsets [k];
		}
	}
	return -1;
}

/* ---------------------------------------------------------------------------------------
 * Implemented interfaces.
 * ------------------------------------------------------------------------------------- */

/* Interfaces being collected on this call chain: a cycle of interfaces is bad metadata and
 * must not recurse for ever. */
static thread_local OrvaegSList *collecting;

// Appends the interfaces of klass depth first, each before the interfaces it inherits. An
// interface reached by two paths is appended twice; set_interface_and_offset later folds the
// duplicates. On error the array is left partly filled for the caller to free.
static void
collect_implemented_interfaces_aux (OrvaegPtrArray **res, OrvaClass *klass, OrvaError *error)
{
	if (!orva_class_setup_interfaces (klass, error))
		return;
	for (int i = 0; i < klass->interface_count; i++) {
		OrvaClass *ic = klass->interfaces [i];
		if (!*res)
			*res = orvaeg_g_ptr_array_new ();
		orvaeg_g_ptr_array_add (*res, ic);
		// If A lists B and B lists A, collecting A puts A on the chain, then B, and meeting A
		// again under B ends the walk with a type load error.
		if (orvaeg_g_slist_find (collecting, ic)) {
			orva_error_set_type_load_class (error, ic, "Error Loading class");
			return;
		}
		orva_class_init (ic);
		if (ic->exception_type) {
			orva_error_set_type_load_class (error, ic, "Error Loading class");
			return;
		}
		// The interface stays on the chain only while its own subtree is walked. Keeping it longer
		// would make a legal diamond, where two interfaces share a base, look like a cycle.
		collecting = orvaeg_g_slist_prepend (collecting, ic);
		collect_implemented_interfaces_aux (res, ic, error);
		collecting = orvaeg_g_slist_remove (collecting, ic);
		if (!orva_error_ok (error))
			return;
	}
}

// NULL means either an error or no interfaces, so callers have to check error to tell them apart.
// A returned array is owned by the caller, may hold duplicates and includes indirectly inherited
// interfaces, but not those of the parent class.
extern "C" OrvaegPtrArray *
orva_class_get_implemented_interfaces (OrvaClass *klass, OrvaError *error)
{
	orva_error_init (error);
	OrvaegPtrArray *res = NULL;
	OrvaegSList *saved = collecting;
	// A fresh chain holding just klass replaces the thread's current one, so that a call nested
	// inside another collection does not mistake the outer classes for a cycle. The outer chain is
	// put back afterwards.
	collecting = orvaeg_g_slist_prepend (NULL, klass);
	collect_implemented_interfaces_aux (&res, klass, error);
	// The recursive walk removes what it pushed even when it fails, so only the node for klass is
	// left to free.
	orvaeg_g_slist_free (collecting);
	collecting = saved;
	if (!orva_error_ok (error)) {
		if (res)
			orvaeg_g_ptr_array_free (res, TRUE);
		return NULL;
	}
	return res;
}

/* ---------------------------------------------------------------------------------------
 * Implicit generic interfaces of vectors and array enumerators.
 * ------------------------------------------------------------------------------------- */

static OrvaClass *icollection_class, *ienumerable_class, *ienumerator_class, *ireadonlylist_class,
        *ireadonlycollection_class;
static gboolean generic_ifaces_looked_up;

static void
lookup_generic_ifaces (void)
{
	if (generic_ifaces_looked_up)
		return;
	const char *ns = "System.Collections.Generic";
	icollection_class = orva_class_from_name (orva_defaults.corlib, ns, "ICollection`1");
	ienumerable_class = orva_class_from_name (orva_defaults.corlib, ns, "IEnumerable`1");
	ienumerator_class = orva_class_from_name (orva_defaults.corlib, ns, "IEnumerator`1");
	ireadonlylist_class = orva_class_from_name (orva_defaults.corlib, ns, "IReadOnlyList`1");
	ireadonlycollection_class = orva_class_from_name (orva_defaults.corlib, ns, "IReadOnlyCollection`1");
	// The fence orders the stores of the class pointers ahead of the store of the flag that lets
	// later calls skip the lookup.
	barrier ();
	generic_ifaces_looked_up = TRUE;
}

static OrvaClass *
bind1 (OrvaClass *def, OrvaClass *arg)
{
	OrvaType *args [1] = { &arg->byval_arg };
	return orva_class_bind_generic_parameters (def, 1, args, FALSE);
}

/* The same-sized sibling of a primitive or the base class of an enum, or NULL. */
static OrvaClass *
sibling_of (OrvaClass *e)
{
	// Enums are handled before the core library test, since they may come from any image. Only one
	// step is taken: a vector of an int-based enum gains the interfaces over int, but not those
	// over uint.
	if (e->enumtype)
		return e->element_class != e ? e->element_class : NULL;
	if (e->image != orva_defaults.corlib)
		return NULL;
	// Integers pair with the other signedness of the same width, so int[] also gets IList<uint>.
	// Types such as char, bool and the floating point ones take the default and have no sibling.
	switch (e->byval_arg.type) {
	case ORVA_TYPE_I2:
		return orva_defaults.uint16_class;
	case ORVA_TYPE_U2:
		return orva_defaults.int16_class;
	case ORVA_TYPE_I4:
		return orva_defaults.uint32_class;
	case ORVA_TYPE_U4:
		return orva_defaults.int32_class;
	case ORVA_TYPE_I8:
		return orva_defaults.uint64_class;
	case ORVA_TYPE_U8:
		return orva_defaults.int64_class;
	case ORVA_TYPE_I1:
		return orva_defaults.byte_class;
	case ORVA_TYPE_U1:
		return orva_defaults.sbyte_class;
	default:
		return NULL;
	}
}

// Rank 0 stands for a class that is not an array and yields the class itself.
static OrvaClass *
of_rank (OrvaClass *k, int rank)
{
	return rank ? orva_array_class_get (k, (guint32) rank) : k;
}

/* The implicit interfaces of the class, in a new array (NULL when none); sets *is_enumerator. */
static OrvaegPtrArray *
get_implicit_generic_array_interfaces (OrvaClass *klass, gboolean *is_enumerator)
{
	*is_enumerator = FALSE;
	if (!orva_defaults.ilist_generic_class)
		return NULL;
	OrvaClass *eclass = NULL;
	int rank = 0;
	if (klass->rank == 1 && klass->byval_arg.type == ORVA_TYPE_SZARRAY) {
		eclass = klass->element_class;
		// This is the rank of the element, not of the vector: it is 0 for int[] and 1 for int[][].
		rank = eclass->rank;
	} else if (klass->generic_class && klass->nesting_class && klass->nesting_class == orva_defaults.array_class &&
	        strcmp (klass->name, "InternalEnumerator`1") == 0) {
		OrvaClass *x = orva_class_from_orva_type (klass->generic_class->context.class_inst->type_argv [0]);
		if (!x)
			return NULL;
		rank = x->rank;
		// An array argument is kept as it is, while any other is replaced by its element class,
		// which for an enum is the underlying type.
		eclass = rank ? x : x->element_class;
		*is_enumerator = TRUE;
	} else {
		return NULL;
	}
	// False only when the element is itself an array of arrays. For int[][] the element int[]
	// contributes its full interface table; for int[][][] the element int[][] contributes just its
	// directly declared interfaces, which keeps the number of entries from multiplying at each
	// nesting level.
	gboolean whole_table = !(eclass->rank && eclass->element_class->rank);
	lookup_generic_ifaces ();
	gboolean readonly = ireadonlylist_class && ireadonlycollection_class && orva_defaults.ireadonlylist_generic_class;
	// The value type flag, the class flags and the depth of the element are read below, so it is
	// initialized first.
	orva_class_init (eclass);

	OrvaegPtrArray *args = orvaeg_g_ptr_array_new ();
	OrvaegPtrArray *res = orvaeg_g_ptr_array_new ();
	OrvaClass *sibling = NULL;
	// The element is included here along with its sibling. With the read-only definitions present,
	// int[] yields five interfaces over int and five over uint, ten in all.
	if (eclass->valuetype) {
		orvaeg_g_ptr_array_add (args, eclass);
		sibling = sibling_of (eclass);
		if (sibling)
			orvaeg_g_ptr_array_add (args, sibling);
		for (guint i = 0; i < args->len; i++) {
			OrvaClass *a = (OrvaClass *) args->pdata [i];
			orvaeg_g_ptr_array_add (res, bind1 (orva_defaults.ilist_generic_class, a));
			orvaeg_g_ptr_array_add (res, bind1 (icollection_class, a));
			orvaeg_g_ptr_array_add (res, bind1 (ienumerable_class, a));
			if (readonly) {
				orvaeg_g_ptr_array_add (res, bind1 (ireadonlylist_class, a));
				orvaeg_g_ptr_array_add (res, bind1 (ireadonlycollection_class, a));
			}
		}
	} else {
		// The table of the element is read below, so it must be built by now. Type parameters are
		// left out, and so are classes of dynamic images that do not have wastypebuilder set.
		if (!is_param_class (eclass) && !(eclass->image->dynamic && !eclass->wastypebuilder))
			orva_class_setup_interface_offsets (eclass);
		if ((eclass->flags & TYPE_ATTRIBUTE_INTERFACE) || is_param_class (eclass)) {
			// An interface or type parameter has no superclass chain leading to object, so object
			// is added by hand.
			orvaeg_g_ptr_array_add (args, orva_defaults.object_class);
		} else {
			orva_class_setup_supertypes (eclass);
			// A vector already declares its interfaces over the element class, so the element is
			// left off the chain; an enumerator keeps it. For string[] the chain is object, string
			// with depth 2, so n is 1 and only object is added.
			int n = eclass->idepth - (*is_enumerator ? 0 : 1);
			for (int i = 0; i < n; i++) {
				orva_class_init (eclass->supertypes [i]);
				orvaeg_g_ptr_array_add (args, eclass->supertypes [i]);
			}
		}
		if (whole_table) {
			for (int i = 0; i < eclass->interface_offsets_count; i++)
				orvaeg_g_ptr_array_add (args, eclass->implemented_interfaces [i]);
		} else {
			for (int i = 0; i < eclass->interface_count; i++)
				orvaeg_g_ptr_array_add (args, eclass->interfaces [i]);
		}
		// The sibling rule also reaches one array level down: the element int[] of int[][] brings
		// in uint[], so int[][] gains IList<uint[]>.
		if (eclass->rank && eclass->element_class->valuetype) {
			sibling = sibling_of (eclass->element_class);
			if (sibling) {
				sibling = orva_array_class_get (sibling, (guint32) rank);
				orvaeg_g_ptr_array_add (args, sibling);
			}
		} else {
			sibling = NULL;
		}
		for (guint i = 0; i < args->len; i++) {
			OrvaClass *a = (OrvaClass *) args->pdata [i];
			orvaeg_g_ptr_array_add (res, bind1 (orva_defaults.ilist_generic_class, a));
			orvaeg_g_ptr_array_add (res, bind1 (icollection_class, a));
			// IList and ICollection are invariant and need an entry for each argument. IEnumerable
			// and the read-only interfaces are covariant, so with the latter present they are left
			// to the variance lookup against the declared entries.
			if (!readonly)
				orvaeg_g_ptr_array_add (res, bind1 (ienumerable_class, a));
		}
	}

	// The collected interfaces are rewritten in place as IEnumerator over each of them, and
	// IEnumerator over the element's own types is then appended. For an enumerator the array thus
	// holds nothing but IEnumerator instances, which setup_interface_offsets asserts by name.
	if (*is_enumerator) {
		for (guint i = 0; i < res->len; i++)
			res->pdata [i] = bind1 (ienumerator_class, (OrvaClass *) res->pdata [i]);
		if (eclass->valuetype) {
			orvaeg_g_ptr_array_add (res, bind1 (ienumerator_class, of_rank (eclass, rank)));
			OrvaClass *s = sibling_of (eclass);
			if (s)
				orvaeg_g_ptr_array_add (res, bind1 (ienumerator_class, of_rank (s, rank)));
		} else if ((eclass->flags & TYPE_ATTRIBUTE_INTERFACE) || is_param_class (eclass)) {
			orvaeg_g_ptr_array_add (res, bind1 (ienumerator_class, orva_defaults.object_class));
		} else {
			for (int i = 0; i < eclass->idepth; i++)
				orvaeg_g_ptr_array_add (res, bind1 (ienumerator_class, eclass->supertypes [i]));
			for (int i = 0; i < eclass->interface_offsets_count; i++)
				orvaeg_g_ptr_array_add (res, bind1 (ienumerator_class, eclass->implemented_interfaces [i]));
			if (sibling)
				orvaeg_g_ptr_array_add (res, bind1 (ienumerator_class, sibling));
		}
	}
	orvaeg_g_ptr_array_free (args, TRUE);
	for (guint i = 0; i < res->len;) {
		/* A missing generic definition in the core library leaves a hole; drop it. */
		if (!res->pdata [i])
			orvaeg_g_ptr_array_remove_index (res, i);
		else
			i++;
	}
	// An empty result is turned into NULL, so callers need to test only the pointer.
	if (!res->len) {
		orvaeg_g_ptr_array_free (res, TRUE);
		return NULL;
	}
	return res;
}

/* ---------------------------------------------------------------------------------------
 * The interface table.
 * ------------------------------------------------------------------------------------- */

/* Enters an interface into the id-sorted work arrays; TRUE when it was already there and
 * overwrite was not asked for. */
static gboolean
set_interface_and_offset (int num_ifaces, OrvaClass **interfaces_full, int *interface_offsets_full,
        OrvaClass *ic, int offset, gboolean force_set)
{
	// The work arrays hold their entries at the front in order of interface id, with NULL slots
	// behind them. The search looks for the exact class and relies on both properties.
	int lo = 0, hi = num_ifaces - 1;
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		OrvaClass *m = interfaces_full [mid];
		if (m == ic) {
			if (!force_set)
				return TRUE;
			interface_offsets_full [mid] = offset;
			return FALSE;
		}
		// A NULL slot counts as larger than any id, so the search moves left into the filled part.
		if (!m || m->interface_id > ic->interface_id)
			hi = mid - 1;
		else
			lo = mid + 1;
	}
	int i;
	// Finds the first free slot or the first entry whose id is not smaller. With ids 3, 9 and a
	// free slot, inserting 5 stops at index 1, shifts 9 to index 2 and gives 3, 5, 9.
	for (i = 0; i < num_ifaces; i++) {
		if (!interfaces_full [i] || interfaces_full [i]->interface_id >= ic->interface_id)
			break;
	}
	orvaeg_assert (i < num_ifaces);
	if (interfaces_full [i]) {
		int end = i;
		while (end < num_ifaces && interfaces_full [end])
			end++;
		// A free slot must remain to shift into. The caller guarantees it by sizing the arrays for
		// the interfaces with duplicates counted.
		orvaeg_assert (end < num_ifaces);
		// Both arrays move by the same amount, since a class and its offset are tied only by
		// sharing an index.
		memmove (&interfaces_full [i + 1], &interfaces_full [i], sizeof (OrvaClass *) * (end - i));
		memmove (&interface_offsets_full [i + 1], &interface_offsets_full [i], sizeof (int) * (end - i));
	}
	interfaces_full [i] = ic;
	interface_offsets_full [i] = offset;
	return FALSE;
}

static int
find_declared (OrvaClass *klass, const char *name, int *offset, int num, OrvaClass **ifaces, int *offsets,
        OrvaClass **found)
{
	// Looks only at the interfaces klass declares directly and takes the first whose bare name
	// matches, whatever its type arguments. A match that is not in the work arrays still sets
	// found but leaves the offset at -1.
	for (int i = 0; i < klass->interface_count; i++) {
		OrvaClass *ic = klass->interfaces [i];
		if (strcmp (ic->name, name) == 0) {
			*found = ic;
			for (int j = 0; j < num; j++)
				if (ifaces [j] == ic) {
					*offset = offsets [j];
					return *offset;
				}
			*offset = -1;
			return -1;
		}
	}
	*found = NULL;
	*offset = -1;
	return -1;
}

// Builds the table in work arrays and publishes it at the end. Inherited interfaces are placed
// first, then those klass adds from cur_slot on, then klass itself if it is an interface or type
// parameter, and last the implicit ones, which reuse existing offsets. Returns the slot after the
// last one handed out, or -1 with the failure recorded on klass. With overwrite FALSE an existing
// table is kept.
extern "C" int
setup_interface_offsets (OrvaClass *klass, int cur_slot, gboolean overwrite)
{
	orva_loader_lock ();
	orva_class_setup_supertypes (klass);
	gboolean is_enumerator = FALSE;
	OrvaegPtrArray *implicit = get_implicit_generic_array_interfaces (klass, &is_enumerator);
	int num_ifaces = 0;
	int max_iid = 0;
	int depth = klass->idepth;
	OrvaegPtrArray **ifaces_array = (OrvaegPtrArray **) orvaeg_malloc0 (sizeof (OrvaegPtrArray *) * depth);
	OrvaClass **interfaces_full = NULL;
	int *interface_offsets_full = NULL;
	int interface_offsets_count = 0;
	int result = -1;

	for (int j = 0; j < depth; j++) {
		OrvaClass *k = klass->supertypes [j];
		OrvaError error;
		orva_class_setup_interfaces (k, &error);
		// The error is dropped here because orva_class_get_implemented_interfaces repeats this
		// setup below and its error is the one reported.
		orva_error_cleanup (&error);
		for (int i = 0; i < k->interface_count; i++) {
			OrvaClass *ic = k->interfaces [i];
			if (!ic->inited)
				orva_class_init (ic);
			if (max_iid < ic->interface_id)
				max_iid = ic->interface_id;
		}
		// This is an upper bound: direct interfaces are counted here and again in the collected
		// list. Only capacity depends on it, and surplus slots are skipped when the table is
		// written.
		num_ifaces += k->interface_count;
		OrvaegPtrArray *ifaces = orva_class_get_implemented_interfaces (k, &error);
		if (!orva_error_ok (&error)) {
			char *name = orva_type_get_full_name (k);
			fail_printf (klass, "Error getting the interfaces of %s due to %s", name, orva_error_get_message (&error));
			orvaeg_g_free (name);
			orva_error_cleanup (&error);
			goto end;
		}
		if (ifaces) {
			num_ifaces += (int) ifaces->len;
			for (guint i = 0; i < ifaces->len; i++) {
				OrvaClass *ic = (OrvaClass *) ifaces->pdata [i];
				if (max_iid < ic->interface_id)
					max_iid = ic->interface_id;
			}
			ifaces_array [j] = ifaces;
		}
	}
	if (implicit) {
		for (guint i = 0; i < implicit->len; i++) {
			OrvaClass *ic = (OrvaClass *) implicit->pdata [i];
			orva_class_init (ic);
			if (max_iid < ic->interface_id)
				max_iid = ic->interface_id;
		}
		num_ifaces += (int) implicit->len;
	}
	if (is_interface_or_param (klass)) {
		num_ifaces++;
		if (max_iid < klass->interface_id)
			max_iid = klass->interface_id;
	}
	// The largest id over inherited, own, implicit and self entries; it decides the size of the
	// bitmap.
	klass->max_interface_id = (guint16) max_iid;

	interfaces_full = (OrvaClass **) orvaeg_malloc0 (sizeof (OrvaClass *) * (num_ifaces + 1));
	interface_offsets_full = (int *) orvaeg_malloc (sizeof (int) * (num_ifaces + 1));
	// Since 0 is a valid offset, -1 marks an unused slot.
	for (int i = 0; i <= num_ifaces; i++)
		interface_offsets_full [i] = -1;

	// Ancestors keep the offsets from their own tables, because a derived vtable starts with its
	// parent's slots. Their tables must already be built, or the assertion below fires. The walk
	// goes from the root down, so the most derived ancestor has the last word.
	for (int j = 0; j < depth - 1; j++) {
		OrvaClass *k = klass->supertypes [j];
		OrvaegPtrArray *ifaces = ifaces_array [j];
		if (!ifaces)
			continue;
		for (guint i = 0; i < ifaces->len; i++) {
			OrvaClass *ic = (OrvaClass *) ifaces->pdata [i];
			int io = orva_class_interface_offset (k, ic);
			orvaeg_assert (io >= 0);
			set_interface_and_offset (num_ifaces, interfaces_full, interface_offsets_full, ic, io, TRUE);
		}
	}
	orvaeg_assert (klass == klass->supertypes [depth - 1]);
	if (ifaces_array [depth - 1]) {
		OrvaegPtrArray *ifaces = ifaces_array [depth - 1];
		for (guint i = 0; i < ifaces->len; i++) {
			OrvaClass *ic = (OrvaClass *) ifaces->pdata [i];
			// An interface that is already placed, inherited or duplicate, keeps its offset and
			// takes no slots. With cur_slot 10, a new interface of 3 methods gets 10, a repeat of
			// it changes nothing, and a next one of 2 methods gets 13, leaving cur_slot at 15.
			if (set_interface_and_offset (num_ifaces, interfaces_full, interface_offsets_full, ic, cur_slot, FALSE))
				continue;
			int count = count_virtual_methods (ic);
			if (count == -1) {
				char *name = orva_type_get_full_name (ic);
				fail_printf (klass, "Error calculating interface offset of %s", name);
				orvaeg_g_free (name);
				goto end;
			}
			cur_slot += count;
		}
	}
	// The class points at the slot after its inherited interfaces, and cur_slot is not advanced
	// for its own methods.
	if (is_interface_or_param (klass))
		set_interface_and_offset (num_ifaces, interfaces_full, interface_offsets_full, klass, cur_slot, TRUE);

	if (implicit) {
		auto offset_of = [&] (OrvaClass *ic) {
			for (int i = 0; i < num_ifaces; i++)
				if (interfaces_full [i] == ic)
					return interface_offsets_full [i];
			return -1;
		};
		if (is_enumerator) {
			int eoffset = -1;
			for (int i = 0; i < klass->interface_count; i++)
				if (strcmp (klass->interfaces [i]->name, "IEnumerator`1") == 0)
					eoffset = offset_of (klass->interfaces [i]);
			// The implicit IEnumerator instances share the slots of the declared one, so no vtable
			// space is added for them, but that declared entry must exist.
			orvaeg_assert (eoffset >= 0);
			for (guint i = 0; i < implicit->len; i++) {
				OrvaClass *ic = (OrvaClass *) implicit->pdata [i];
				orvaeg_assert (strcmp (ic->name, "IEnumerator`1") == 0);
				set_interface_and_offset (num_ifaces, interfaces_full, interface_offsets_full, ic, eoffset, TRUE);
			}
		} else {
			OrvaClass *ilist = NULL, *irolist = NULL, *tmp = NULL;
			int list_off, rolist_off, coll_off = -1, enum_off = -1, rocoll_off = -1;
			find_declared (klass, "IList`1", &list_off, num_ifaces, interfaces_full, interface_offsets_full, &ilist);
			find_declared (klass, "IReadOnlyList`1", &rolist_off, num_ifaces, interfaces_full, interface_offsets_full,
			        &irolist);
			// ICollection and IEnumerable are looked up among the interfaces of the declared
			// IList. Their offsets are already in the work arrays because the collection above was
			// transitive.
			if (ilist) {
				OrvaError e;
				orva_class_setup_interfaces (ilist, &e);
				orva_error_cleanup (&e);
				find_declared (ilist, "ICollection`1", &coll_off, num_ifaces, interfaces_full, interface_offsets_full,
				        &tmp);
				find_declared (ilist, "IEnumerable`1", &enum_off, num_ifaces, interfaces_full, interface_offsets_full,
				        &tmp);
			}
			if (irolist) {
				OrvaError e;
				orva_class_setup_interfaces (irolist, &e);
				orva_error_cleanup (&e);
				find_declared (irolist, "IReadOnlyCollection`1", &rocoll_off, num_ifaces, interfaces_full,
				        interface_offsets_full, &tmp);
			}
			// The read-only offsets are not required: if they stay -1, an entry given that value
			// is skipped when the table is written.
			orvaeg_assert (list_off >= 0 && coll_off >= 0 && enum_off >= 0);
			for (guint i = 0; i < implicit->len; i++) {
				OrvaClass *ic = (OrvaClass *) implicit->pdata [i];
				int off;
				if (ic->generic_class && ic->generic_class->container_class == orva_defaults.ilist_generic_class)
					off = list_off;
				else if (strcmp (ic->name, "ICollection`1") == 0)
					off = coll_off;
				else if (strcmp (ic->name, "IEnumerable`1") == 0)
					off = enum_off;
				else if (strcmp (ic->name, "IReadOnlyList`1") == 0)
					off = rolist_off;
				else if (strcmp (ic->name, "IReadOnlyCollection`1") == 0)
					off = rocoll_off;
				else
					orvaeg_assert_not_reached ();
				// Implicit instances alias the declared one of the same definition: in string[],
				// IList<object> gets the offset of IList<string>. The offset is forced, and
				// cur_slot stays as it was.
				set_interface_and_offset (num_ifaces, interfaces_full, interface_offsets_full, ic, off, TRUE);
			}
		}
	}

	for (int i = 0; i < num_ifaces; i++) {
		if (interface_offsets_full [i] == -1)
			continue;
		interface_offsets_count++;
		// Offsets are stored in 16 bits, so a larger one fails the class instead of being
		// truncated.
		if (interface_offsets_full [i] > MAX_INTERFACE_OFFSET) {
			char *name = orva_type_get_full_name (klass);
			fail_printf (klass, "VTable setup of type %s failed", name);
			orvaeg_g_free (name);
			goto end;
		}
	}

	if (!klass->implemented_interfaces || overwrite) {
		OrvaClass **table = (OrvaClass **) class_alloc0 (klass, sizeof (OrvaClass *) * (interface_offsets_count + 1));
		guint16 *offsets = (guint16 *) class_alloc0 (klass, sizeof (guint16) * (interface_offsets_count + 1));
		// Rounds up to hold bits 0 to the largest id. For a largest id of 17 this is 25 / 8 = 3
		// bytes, and id 17 is bit 1 of byte 2.
		int bitmap_size = (klass->max_interface_id + 1 + 7) / 8;
		guint8 *bitmap = (guint8 *) class_alloc0 (klass, bitmap_size);
		int n = 0;
		// Unused slots are squeezed out while the order is kept, so the published table stays
		// sorted by id as the binary search requires.
		for (int i = 0; i < num_ifaces; i++) {
			if (interface_offsets_full [i] == -1)
				continue;
			OrvaClass *ic = interfaces_full [i];
			table [n] = ic;
			offsets [n] = (guint16) interface_offsets_full [i];
			bitmap [ic->interface_id >> 3] |= (guint8) (1 << (ic->interface_id & 7));
			n++;
		}
		klass->implemented_interfaces = table;
		klass->interface_offsets = offsets;
		klass->interface_bitmap = bitmap;
		// Lookups are bounded by the count, so it is stored last, after the arrays it describes.
		barrier ();
		klass->interface_offsets_count = (guint16) interface_offsets_count;
	} else {
		// A kept table must agree in size with the one just computed.
		orvaeg_assert (klass->interface_offsets_count == interface_offsets_count);
	}
	result = cur_slot;

end:
	orvaeg_g_free (interfaces_full);
	orvaeg_g_free (interface_offsets_full);
	// The array was zeroed, so after an early failure the ancestors not yet visited are NULL and
	// are skipped.
	for (int j = 0; j < depth; j++)
		if (ifaces_array [j])
			orvaeg_g_ptr_array_free (ifaces_array [j], TRUE);
	orvaeg_g_free (ifaces_array);
	if (implicit)
		orvaeg_g_ptr_array_free (implicit, TRUE);
	orva_loader_unlock ();
	return result;
}

extern "C" void
orva_class_setup_interface_offsets (OrvaClass *klass)
{
	// setup_interface_offsets takes this lock again, so it has to be recursive.
	orva_loader_lock ();
	// Newly added interfaces are numbered from slot 0, and the result is ignored because a failure
	// is recorded on the class. A later call with overwrite TRUE replaces these offsets.
	setup_interface_offsets (klass, 0, FALSE);
	orva_loader_unlock ();
}

// Walks the directly declared interfaces. The iterator must start out as NULL and then holds the
// address of the last entry returned. A failed setup ends the walk with NULL, just as an empty
// list does.
extern "C" OrvaClass *
orva_class_get_interfaces (OrvaClass *klass, gpointer *iter)
{
	if (!iter)
		return NULL;
	if (!*iter) {
		orva_class_init (klass);
		OrvaError error;
		if (!orva_class_setup_interfaces (klass, &error)) {
			orva_error_cleanup (&error);
			return NULL;
		}
		if (!klass->interface_count)
			return NULL;
		*iter = &klass->interfaces [0];
		return klass->interfaces [0];
	}
	// At the end the iterator is left on the last entry, so further calls keep returning NULL
	// instead of starting over.
	OrvaClass **p = (OrvaClass **) *iter + 1;
	if (p < &klass->interfaces [klass->interface_count]) {
		*iter = p;
		return *p;
	}
	return NULL;
}
