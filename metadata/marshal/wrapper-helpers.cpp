/*
 * wrapper-helpers.cpp: helper wrappers the class loader and the JIT ask for by kind. The
 * generic array helpers let an array class implement IList<T> and its relatives by calling the
 * core library's generic Array methods.
 */
#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/types/method-header.h"
#include "metadata/runtime/icall.h"
#include "metadata/marshal/il-builder.h"
#include "metadata/runtime/object.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/types/type-records.h"
#include "metadata/marshal/marshal-conv.h"

// Builds a method on the array class that passes its own arguments straight on to the given
// method. For a target with two parameters it loads arguments 0, 1 and 2, calls, and returns
// whatever the call leaves. Nothing is cached here: each call builds another method, so a caller
// that wants one per name has to keep the result.
extern "C" OrvaMethod *
orva_marshal_get_generic_array_helper (OrvaClass *klass, OrvaClass *iface, const char *name, OrvaMethod *method)
{
	(void) iface;
	OrvaMethodBuilder *mb = orva_mb_new_no_dup_name (klass, name, ORVA_WRAPPER_MANAGED_TO_MANAGED);
	mb->method->slot = -1;
	/* private, final, virtual, hide-by-sig, new slot: it only ever fills an interface slot */
	mb->method->flags = 0x1E1;

	OrvaMethodSignature *sig = orva_method_signature (method);
	// The signature is copied because the next line changes it, and the original still describes
	// the target method. The helper itself is not generic, so its copy must not claim type
	// parameters of its own.
	OrvaMethodSignature *csig = orva_metadata_signature_dup_full (method->klass->image, sig);
	csig->generic_param_count = 0;

	orva_mb_emit_ldarg (mb, 0);
	for (int i = 0; i < csig->param_count; i++)
		orva_mb_emit_ldarg (mb, i + 1);
	// A plain call rather than a virtual one: the target is exactly the method handed in, and this
	// argument 0 is the array itself.
	orva_mb_emit_op (mb, ORVA_CEE_CALL, method);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	mb->skips_access_checks = TRUE;

	OrvaMethod *res = orva_mb_create_method (mb, csig, csig->param_count + 16);
	// The info record ties the helper back to its target, so code holding just the wrapper can
	// find which method it stands for.
	OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (klass->image, sizeof (OrvaWrapperInfo));
	info->subtype = WRAPPER_SUBTYPE_GENERIC_ARRAY_HELPER;
	info->d1.method = method;
	orva_marshal_set_wrapper_info (res, info);
	orva_mb_free (mb);
	return res;
}

/* The typed store of a vector of references, reached through the array class's vtable. Five
 * forms by element class E: Object takes any value; a sealed class (or an array of sealed or
 * value elements) needs the value's exact class; another class finds itself among the value's
 * supertypes; an interface finds its bit in the value's interface bitmap; variant interfaces
 * and arrays of non-sealed elements ask the runtime. The quick tests only decide the common
 * case: a value they refuse is checked by the runtime's isinst before the store is refused, so
 * no quick test ever refuses a value the runtime admits. */
enum { STELEMREF_OBJECT,
	STELEMREF_SEALED_CLASS,
	STELEMREF_CLASS,
	STELEMREF_INTERFACE,
	STELEMREF_COMPLEX,
	STELEMREF_KINDS };
// Indexed by the enum above, so the order must match it. The names end up in the wrapper names,
// such as virt_stelemref_class for kind 2.
static const char *const stelemref_kind_names [STELEMREF_KINDS] = {
	"object", "sealed_class", "class", "interface", "complex"
};
// One slot per kind, empty until first use. Slots are written under the marshal lock and read
// without it; once filled, a slot is not replaced, so a method handed out stays the shared one.
static OrvaMethod *stelemref_wrappers [STELEMREF_KINDS];

static gboolean
is_sealed_or_value (OrvaClass *k)
{
	return (k->flags & TYPE_ATTRIBUTE_SEALED) || k->valuetype;
}

// Picks the store form from the element class alone, and the order of the tests matters. For
// string[] the element is sealed and gives SEALED_CLASS; string[][] gives the same through its
// element's element; object[][] passes the first two tests and ends as COMPLEX. A plain interface
// gives INTERFACE, one with variant type parameters COMPLEX, and an ordinary open class CLASS.
static int
stelemref_kind (OrvaClass *array_class)
{
	OrvaClass *e = array_class->element_class;
	if (e == orva_defaults.object_class)
		return STELEMREF_OBJECT;
	// An element that is itself an array is judged by what it holds, not by the array class's own
	// flags. With sealed or value elements there are no subclasses to expect, so comparing the
	// exact class settles the common case.
	if (e->rank && is_sealed_or_value (e->element_class))
		return STELEMREF_SEALED_CLASS;
	int t = e->byval_arg.type;
	// Variance rules out the bitmap test: an object can be assignable to a variant interface
	// without having the bit of that exact instantiation, so such interfaces fall through to
	// COMPLEX below.
	if (((e->flags & TYPE_ATTRIBUTE_INTERFACE) || t == ORVA_TYPE_VAR || t == ORVA_TYPE_MVAR) && !orva_class_has_variant_generic_params (e))
		return STELEMREF_INTERFACE;
	// This has to come before the sealed test that follows, so that arrays of non-sealed elements,
	// which accept arrays of derived elements, go to the runtime.
	if (e->rank || orva_class_has_variant_generic_params (e))
		return STELEMREF_COMPLEX;
	return (e->flags & TYPE_ATTRIBUTE_SEALED) ? STELEMREF_SEALED_CLASS : STELEMREF_CLASS;
}

/* Replaces the record pointer on the stack by its field at `offset`, loaded with `ldind`. */
static void
emit_load_field (OrvaMethodBuilder *mb, int offset, guint8 ldind)
{
	// A field at offset 0 needs no addition, so the load applies to the record pointer directly.
	// The width of `ldind` must match the field: LDIND_I for pointers, LDIND_U2 for 16-bit members
	// such as idepth.
	if (offset) {
		orva_mb_emit_icon (mb, offset);
		orva_mb_emit_byte (mb, ORVA_CEE_ADD);
	}
	orva_mb_emit_byte (mb, ldind);
}

/* Pushes the vtable of the object in argument `arg`: the cast wrappers compare it with their
 * call site's cache word, the store wrappers follow it to the value's class. */
extern "C" void
orva_mb_emit_object_vtable (OrvaMethodBuilder *mb, int arg)
{
	orva_mb_emit_ldarg (mb, arg);
	orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
	orva_mb_emit_byte (mb, ORVA_SUBOP (ORVA_CEE_ORVA_OBJADDR));
	emit_load_field (mb, offsetof (OrvaObject, vtable), ORVA_CEE_LDIND_I);
}

// Emits the body for one kind. Apart from the object form, all share a frame: compute the slot
// address, let null through, read the element class from the array itself, run the quick test,
// then store or fall to the slow check. Since the element class is read when the wrapper runs, one
// body serves all array classes of its kind.
static OrvaMethod *
build_virtual_stelemref (int kind)
{
	char *name = orvaeg_g_strdup_printf ("virt_stelemref_%s", stelemref_kind_names [kind]);
	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.object_class, name, ORVA_WRAPPER_STELEMREF);
	// The name is released before the method is created, which relies on orva_mb_new having kept
	// its own copy.
	orvaeg_g_free (name);
	static const char *param_names [] = { "index", "value" };
	orva_mb_set_param_names (mb, param_names);
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (orva_defaults.corlib, 2);
	// An instance signature: the array is argument 0, so the index is argument 1 and the value
	// argument 2, although params counts them from 0.
	sig->hasthis = TRUE;
	sig->ret = &orva_defaults.void_class->byval_arg;
	sig->params [0] = &orva_defaults.int_class->byval_arg;
	sig->params [1] = &orva_defaults.object_class->byval_arg;

	// Any reference fits into an object[], so this form has no type test and no slow path; ldelema
	// still does the null and bounds checks.
	if (kind == STELEMREF_OBJECT) {
		orva_mb_emit_ldarg (mb, 0);
		orva_mb_emit_ldarg (mb, 1);
		orva_mb_emit_op (mb, ORVA_CEE_LDELEMA, orva_defaults.object_class);
		orva_mb_emit_ldarg (mb, 2);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
		orva_mb_emit_byte (mb, ORVA_CEE_RET);
	} else {
		int addr = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		int aklass = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		int vklass = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		int uiid = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		// Collects the branches a quick test takes when it can't admit the value; all are patched
		// to the slow path later. The class and interface forms use two entries each, the other
		// two one, so a new test with more than three exits needs a larger array.
		guint32 fails [3];
		int nfails = 0;

		/* bounds check and address; null always stores */
		orva_mb_emit_ldarg (mb, 0);
		orva_mb_emit_ldarg (mb, 1);
		orva_mb_emit_op (mb, ORVA_CEE_LDELEMA, orva_defaults.object_class);
		orva_mb_emit_stloc (mb, addr);
		orva_mb_emit_ldarg (mb, 2);
		guint32 null_store = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);

		/* aklass: the array's vtable -> class -> element class */
		orva_mb_emit_object_vtable (mb, 0);
		emit_load_field (mb, offsetof (OrvaVTable, klass), ORVA_CEE_LDIND_I);
		emit_load_field (mb, offsetof (OrvaClass, element_class), ORVA_CEE_LDIND_I);
		orva_mb_emit_stloc (mb, aklass);

		switch (kind) {
		case STELEMREF_SEALED_CLASS:
			// Compares the value's class with the element class for identity. A mismatch doesn't
			// refuse yet, it goes on to isinst: an int[][] can take a uint[], whose class differs.
			orva_mb_emit_object_vtable (mb, 2);
			emit_load_field (mb, offsetof (OrvaVTable, klass), ORVA_CEE_LDIND_I);
			orva_mb_emit_ldloc (mb, aklass);
			fails [nfails++] = orva_mb_emit_branch (mb, ORVA_CEE_BNE_UN);
			break;
		case STELEMREF_CLASS:
			orva_mb_emit_object_vtable (mb, 2);
			emit_load_field (mb, offsetof (OrvaVTable, klass), ORVA_CEE_LDIND_I);
			orva_mb_emit_stloc (mb, vklass);
			/* vklass->idepth < aklass->idepth: not a subclass */
			orva_mb_emit_ldloc (mb, vklass);
			emit_load_field (mb, offsetof (OrvaClass, idepth), ORVA_CEE_LDIND_U2);
			orva_mb_emit_ldloc (mb, aklass);
			emit_load_field (mb, offsetof (OrvaClass, idepth), ORVA_CEE_LDIND_U2);
			// This guard must stay ahead of the table read below. With a value class of depth 2
			// and an element class of depth 4, the read would take slot 3, past the entries a
			// class of depth 2 fills.
			fails [nfails++] = orva_mb_emit_branch (mb, ORVA_CEE_BLT_UN);
			/* vklass->supertypes [aklass->idepth - 1] == aklass */
			orva_mb_emit_ldloc (mb, vklass);
			// Reads the ancestor that the value's class has at the element class's depth. For an
			// element class of depth 3 the slot is 3 - 1 = 2, which with 8-byte pointers is byte
			// offset 16. If the value derives from the element class, or is of that very class,
			// the slot holds the element class.
			emit_load_field (mb, offsetof (OrvaClass, supertypes), ORVA_CEE_LDIND_I);
			orva_mb_emit_ldloc (mb, aklass);
			emit_load_field (mb, offsetof (OrvaClass, idepth), ORVA_CEE_LDIND_U2);
			orva_mb_emit_icon (mb, 1);
			orva_mb_emit_byte (mb, ORVA_CEE_SUB);
			orva_mb_emit_icon (mb, sizeof (gpointer));
			orva_mb_emit_byte (mb, ORVA_CEE_MUL);
			orva_mb_emit_byte (mb, ORVA_CEE_ADD);
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
			orva_mb_emit_ldloc (mb, aklass);
			fails [nfails++] = orva_mb_emit_branch (mb, ORVA_CEE_BNE_UN);
			break;
		case STELEMREF_INTERFACE:
			orva_mb_emit_object_vtable (mb, 2);
			// In this form the vklass local holds the value's vtable, not its class: the interface
			// limit and the bitmap are both read from the vtable.
			orva_mb_emit_stloc (mb, vklass);
			orva_mb_emit_ldloc (mb, aklass);
			emit_load_field (mb, offsetof (OrvaClass, interface_id), ORVA_CEE_LDIND_U2);
			orva_mb_emit_stloc (mb, uiid);
			/* uiid > vt->max_interface_id: not implemented */
			orva_mb_emit_ldloc (mb, uiid);
			orva_mb_emit_ldloc (mb, vklass);
			emit_load_field (mb, offsetof (OrvaVTable, max_interface_id), ORVA_CEE_LDIND_U2);
			// The limit is checked first because the bitmap can't be relied on to have a byte for
			// a larger id; without this branch the next load could read beyond it.
			fails [nfails++] = orva_mb_emit_branch (mb, ORVA_CEE_BGT_UN);
			/* bit (uiid & 7) of vt->interface_bitmap [uiid >> 3] */
			orva_mb_emit_ldloc (mb, vklass);
			// For interface id 21 the byte is 21 >> 3 = 2 and the mask is 1 << (21 & 7) = 1 << 5 =
			// 32. A zero result of the final AND means the bit is clear, and the branch goes to
			// the slow path.
			emit_load_field (mb, offsetof (OrvaVTable, interface_bitmap), ORVA_CEE_LDIND_I);
			orva_mb_emit_ldloc (mb, uiid);
			orva_mb_emit_icon (mb, 3);
			orva_mb_emit_byte (mb, ORVA_CEE_SHR_UN);
			orva_mb_emit_byte (mb, ORVA_CEE_ADD);
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_U1);
			orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_1);
			orva_mb_emit_ldloc (mb, uiid);
			orva_mb_emit_icon (mb, 7);
			orva_mb_emit_byte (mb, ORVA_CEE_AND);
			orva_mb_emit_byte (mb, ORVA_CEE_SHL);
			orva_mb_emit_byte (mb, ORVA_CEE_AND);
			fails [nfails++] = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
			break;
		default: /* complex: the runtime decides */
			// An unconditional branch: with no quick test, each non-null value takes the slow
			// path. It also keeps control from falling into the store that comes next.
			fails [nfails++] = orva_mb_emit_branch (mb, ORVA_CEE_BR);
			break;
		}

		/* STORE */
		orva_mb_patch_branch (mb, null_store);
		// The label lies after the patch point of the null branch and is where three ways meet:
		// null values, values passing the quick test by falling through, and the slow path jumping
		// back once isinst agrees.
		int store = orva_mb_get_label (mb);
		orva_mb_emit_ldloc (mb, addr);
		orva_mb_emit_ldarg (mb, 2);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
		orva_mb_emit_byte (mb, ORVA_CEE_RET);

		/* SLOW: the runtime's isinst of the value against the element class */
		for (int i = 0; i < nfails; ++i)
			orva_mb_patch_branch (mb, fails [i]);
		// Reached only by the failed quick tests, since the store above ends in a return. isinst
		// gives back the object when it fits and null when it doesn't, so a true result branches
		// back to the store and a null one runs into the throw.
		orva_mb_emit_ldarg (mb, 2);
		orva_mb_emit_ldloc (mb, aklass);
		orva_mb_emit_icall (mb, (gpointer) orva_object_isinst);
		orva_mb_emit_branch_label (mb, ORVA_CEE_BRTRUE, (guint32) store);
		orva_mb_emit_exception (mb, "ArrayTypeMismatchException", NULL);
	}
	OrvaMethod *res = orva_mb_create_method (mb, sig, 8);
	// The wrapper is reached through the array class's vtable, so it must be marked virtual in
	// addition to having a this argument.
	res->flags |= 0x40; /* virtual */
	OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (orva_defaults.corlib, sizeof (OrvaWrapperInfo));
	info->subtype = WRAPPER_SUBTYPE_VIRTUAL_STELEMREF;
	info->d1.stelemref_kind = kind;
	orva_marshal_set_wrapper_info (res, info);
	orva_mb_free (mb);
	return res;
}

// Returns the shared wrapper for a kind, building it on first use. The build runs outside the
// lock, so two threads may each make one; the second to take the lock finds the slot filled, frees
// its own and returns the first. The acquire load pairs with the release store, so a reader that
// sees the pointer also sees the finished method.
static OrvaMethod *
get_virtual_stelemref_wrapper (int kind)
{
	OrvaMethod *res = (OrvaMethod *) __atomic_load_n (&stelemref_wrappers [kind], __ATOMIC_ACQUIRE);
	if (res)
		return res;
	OrvaMethod *built = build_virtual_stelemref (kind);
	orva_marshal_lock ();
	if (!stelemref_wrappers [kind])
		__atomic_store_n (&stelemref_wrappers [kind], built, __ATOMIC_RELEASE);
	res = stelemref_wrappers [kind];
	orva_marshal_unlock ();
	if (res != built)
		orva_free_method (built);
	return res;
}

extern "C" OrvaMethod *
orva_marshal_get_virtual_stelemref (OrvaClass *array_class)
{
	// The wrappers take a single index, so an array class with more dimensions can't use them.
	orvaeg_assert (array_class->rank == 1);
	return get_virtual_stelemref_wrapper (stelemref_kind (array_class));
}

// Returns one wrapper per kind, in the order of the enum, building those not yet made. The
// returned array is allocated anew on each call, while the methods in it are the shared cached
// ones and must outlive it.
extern "C" OrvaMethod **
orva_marshal_get_virtual_stelemref_wrappers (int *nwrappers)
{
	OrvaMethod **res = (OrvaMethod **) orvaeg_malloc0 (sizeof (OrvaMethod *) * STELEMREF_KINDS);
	for (int i = 0; i < STELEMREF_KINDS; ++i)
		res [i] = get_virtual_stelemref_wrapper (i);
	*nwrappers = STELEMREF_KINDS;
	return res;
}

/* Element-address wrappers, shared by every array of one rank and element size. */
typedef struct {
	// Rank and element size together form the key. The element type plays no part, because the
	// address arithmetic depends on nothing else.
	int rank;
	int elem_size;
	OrvaMethod *method;
} ElementAddrEntry;

// A growable table searched linearly: the first elem_addr_cache_count entries are valid, and
// elem_addr_cache_size is the room allocated. All three variables are used under the marshal lock;
// growth frees the old block, so a pointer into the table must not be kept after unlocking.
static ElementAddrEntry *elem_addr_cache;
static int elem_addr_cache_count;
static int elem_addr_cache_size;

// The caller must hold the marshal lock, as the table may be moved by another thread's insertion.
// NULL means that no wrapper for this pair is cached yet.
static OrvaMethod *
find_element_addr (int rank, int elem_size)
{
	for (int i = 0; i < elem_addr_cache_count; ++i)
		if (elem_addr_cache [i].rank == rank && elem_addr_cache [i].elem_size == elem_size)
			return elem_addr_cache [i].method;
	return NULL;
}

/* The bound entry j's field at `field` (length or lower bound), as an int32 on the stack. */
static void
emit_load_bound (OrvaMethodBuilder *mb, int bounds_local, int j, int field)
{
	orva_mb_emit_ldloc (mb, bounds_local);
	// Bound entries lie one after another, so dimension j starts j records in. The offset is a
	// constant in the emitted code; for dimension 0 and a field at offset 0 no addition is
	// emitted.
	int off = j * (int) sizeof (OrvaArrayBounds) + field;
	if (off) {
		orva_mb_emit_icon (mb, off);
		orva_mb_emit_byte (mb, ORVA_CEE_ADD);
	}
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I4);
}

// Emits a static method taking the array and one int32 per dimension and returning the element's
// address. Take dimensions of lengths 3 and 4 with lower bounds 1 and 0, and indexes 2 and 3: the
// offsets are 1 and 3, the linear index is 1 * 4 + 3 = 7, and with 8-byte elements the address is
// 56 bytes past the start of the data.
static OrvaMethod *
build_element_addr (int rank, int elem_size)
{
	enum {
		LEN = offsetof (OrvaArrayBounds, length),
		LOW = offsetof (OrvaArrayBounds, lower_bound)
	};
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (orva_defaults.corlib, 1 + rank);
	sig->hasthis = FALSE;
	sig->ret = &orva_defaults.int_class->byval_arg;
	sig->params [0] = &orva_defaults.object_class->byval_arg;
	for (int i = 1; i <= rank; ++i)
		sig->params [i] = &orva_defaults.int32_class->byval_arg;

	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.object_class, "ElementAddr", ORVA_WRAPPER_MANAGED_TO_MANAGED);
	int bounds = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	int linear = orva_mb_add_local (mb, &orva_defaults.int32_class->byval_arg);
	int current = orva_mb_add_local (mb, &orva_defaults.int32_class->byval_arg);
	// One failure branch per dimension, patched together once the throwing code has a position;
	// needed just while emitting and freed below.
	guint32 *fails = (guint32 *) orvaeg_malloc0 (sizeof (guint32) * rank);

	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_ldflda (mb, offsetof (OrvaArray, bounds));
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
	orva_mb_emit_stloc (mb, bounds);

	/* Each index minus its lower bound must be below the dimension's length as an unsigned
	 * number, so an index under the lower bound fails as well. */
	for (int j = 0; j < rank; ++j) {
		// The first dimension's offset is the starting linear index, so it goes straight into that
		// local; later ones go through `current` to be folded in.
		int local = j == 0 ? linear : current;
		orva_mb_emit_ldarg (mb, j + 1);
		emit_load_bound (mb, bounds, j, LOW);
		orva_mb_emit_byte (mb, ORVA_CEE_SUB);
		orva_mb_emit_stloc (mb, local);
		orva_mb_emit_ldloc (mb, local);
		emit_load_bound (mb, bounds, j, LEN);
		// With a lower bound of 1, index 0 gives -1, which read as unsigned is 4294967295 and so
		// is not below any length. One comparison thus covers both ends of the range.
		fails [j] = orva_mb_emit_branch (mb, ORVA_CEE_BGE_UN);
		// Row-major order: what has been accumulated is scaled by this dimension's length before
		// its offset is added, so the last index moves fastest. The range check precedes this, so
		// an out-of-range offset doesn't enter the linear index.
		if (j > 0) {
			orva_mb_emit_ldloc (mb, linear);
			emit_load_bound (mb, bounds, j, LEN);
			orva_mb_emit_byte (mb, ORVA_CEE_MUL);
			orva_mb_emit_ldloc (mb, current);
			orva_mb_emit_byte (mb, ORVA_CEE_ADD);
			orva_mb_emit_stloc (mb, linear);
		}
	}
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_ldflda (mb, offsetof (OrvaArray, vector));
	orva_mb_emit_ldloc (mb, linear);
	orva_mb_emit_icon (mb, elem_size);
	orva_mb_emit_byte (mb, ORVA_CEE_MUL);
	orva_mb_emit_byte (mb, ORVA_CEE_ADD);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	// All dimensions share a single throw, placed after the return so that the normal path can't
	// run into it.
	for (int j = 0; j < rank; ++j)
		orva_mb_patch_branch (mb, fails [j]);
	orva_mb_emit_exception (mb, "IndexOutOfRangeException", NULL);
	orvaeg_g_free (fails);

	OrvaMethod *res = orva_mb_create_method (mb, sig, 8);
	orva_mb_free (mb);
	return res;
}

// Looks up, builds and publishes in three steps, holding the lock for the first and the last but
// not during the build. The second lookup is what keeps a pair unique: if another thread inserted
// one meanwhile, that one is returned and the fresh build is freed.
extern "C" OrvaMethod *
orva_marshal_get_array_address (int rank, int elem_size)
{
	orva_marshal_lock ();
	OrvaMethod *res = find_element_addr (rank, elem_size);
	orva_marshal_unlock ();
	if (res)
		return res;

	OrvaMethod *built = build_element_addr (rank, elem_size);

	orva_marshal_lock ();
	res = find_element_addr (rank, elem_size);
	if (!res) {
		// The table grows by four entries, so the fifth insertion moves it from 4 to 8. The old
		// block is freed only after its entries are copied; on the first insertion there is
		// nothing to copy and the old pointer is still NULL.
		if (elem_addr_cache_count == elem_addr_cache_size) {
			int size = elem_addr_cache_size + 4;
			ElementAddrEntry *grown = (ElementAddrEntry *) orvaeg_malloc0 (sizeof (ElementAddrEntry) * size);
			if (elem_addr_cache_count)
				memcpy (grown, elem_addr_cache, sizeof (ElementAddrEntry) * elem_addr_cache_count);
			orvaeg_g_free (elem_addr_cache);
			elem_addr_cache = grown;
			elem_addr_cache_size = size;
		}
		// The info is allocated and attached just for the method that enters the table, before it
		// becomes visible to others; a losing build gets none.
		OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (orva_defaults.corlib, sizeof (OrvaWrapperInfo));
		info->subtype = WRAPPER_SUBTYPE_ARRAY_ELEMENT_ADDRESS;
		info->d1.rank = rank;
		info->d2.elem_size = elem_size;
		orva_marshal_set_wrapper_info (built, info);
		elem_addr_cache [elem_addr_cache_count].rank = rank;
		elem_addr_cache [elem_addr_cache_count].elem_size = elem_size;
		elem_addr_cache [elem_addr_cache_count].method = built;
		elem_addr_cache_count++;
		res = built;
	}
	orva_marshal_unlock ();
	if (res != built)
		orva_free_method (built);
	return res;
}

/* cpblk: the copy of a blittable structure's data between its object and native memory. */
static void
emit_cpblk (OrvaMethodBuilder *mb)
{
	// cpblk is a two-byte CIL opcode: the 0xFE prefix, then the second byte, obtained by taking
	// the prefix base off the constant. It expects destination, source and byte count on the
	// stack, in that order.
	orva_mb_emit_byte (mb, 0xFE);
	orva_mb_emit_byte (mb, (guint8) (ORVA_CEE_CPBLK - ORVA_CEE_PREFIX_FE_BASE));
}

/* weak: a program without parameter marshalling links no field conversions */
#pragma weak emit_struct_conv

/* The field-by-field conversion between a structure's object and native memory. */
static void
emit_struct_conv_body (OrvaMethodBuilder *mb, OrvaClass *klass, gboolean to_object)
{
	// An unresolved weak symbol has a null address, so this test tells whether the conversions
	// were linked in. Without them the wrapper is still built, but its body raises a marshalling
	// exception that names the class.
	if (!emit_struct_conv) {
		char *msg = orvaeg_g_strdup_printf ("the field conversions of %s are not available", klass->name);
		orva_mb_emit_marshal_directive_exception (mb, msg);
		orvaeg_g_free (msg);
		return;
	}
	// The numbers returned are ignored and the locals are addressed as 0, 1 and 2 from here on, so
	// this must run on a builder that has no locals yet. Local 0 is the source address, local 1
	// the destination and local 2 the delete-old flag.
	orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	orva_mb_add_local (mb, &orva_defaults.boolean_class->byval_arg);
	if (to_object) {
		orva_mb_emit_ldarg (mb, 0);
		orva_mb_emit_stloc (mb, 0);
		orva_mb_emit_ldarg (mb, 1);
		// Stepping over the object header gives the address of the first field, so both sides of
		// the conversion are plain data addresses.
		orva_mb_emit_ldflda (mb, sizeof (OrvaObject));
		orva_mb_emit_stloc (mb, 1);
	} else {
		/* with delete-old, each string field releases what the native field held */
		orva_mb_emit_ldarg (mb, 2);
		orva_mb_emit_stloc (mb, 2);
		orva_mb_emit_ldarg (mb, 0);
		orva_mb_emit_ldflda (mb, sizeof (OrvaObject));
		orva_mb_emit_stloc (mb, 0);
		orva_mb_emit_ldarg (mb, 1);
		orva_mb_emit_stloc (mb, 1);
	}
	emit_struct_conv (mb, klass, to_object);
}

// Returns the wrapper that copies a structure from its object to native memory, kept in the
// class's marshalling info after the first build. Its arguments follow Marshal.StructureToPtr: the
// boxed structure, the native pointer and the delete-old flag.
extern "C" OrvaMethod *
orva_marshal_get_struct_to_ptr (OrvaClass *klass)
{
	orvaeg_assert (klass != NULL);
	OrvaMarshalType *info = orva_marshal_load_type_info (klass);
	OrvaMethod *kept = (OrvaMethod *) __atomic_load_n (&info->struct_to_ptr, __ATOMIC_ACQUIRE);
	if (kept)
		return kept;
	static OrvaMethod *stoptr;
	if (!stoptr) {
		OrvaClass *marshal = orva_class_from_name (orva_defaults.corlib, "System.Runtime.InteropServices", "Marshal");
		stoptr = marshal ? orva_class_get_method_from_name (marshal, "StructureToPtr", 3) : NULL;
	}
	orvaeg_assert (stoptr);

	OrvaMethodBuilder *mb = orva_mb_new (klass, "StructureToPtr", ORVA_WRAPPER_UNKNOWN);
	// A blittable structure has the same layout on both sides, so one block copy does: destination
	// is the pointer in argument 1, source the object's data in argument 0. The delete-old flag
	// isn't read, as there are no converted fields owning native memory.
	if (klass->blittable) {
		orva_mb_emit_ldarg (mb, 1);
		orva_mb_emit_ldarg (mb, 0);
		orva_mb_emit_ldflda (mb, sizeof (OrvaObject));
		orva_mb_emit_icon (mb, orva_class_value_size (klass, NULL));
		emit_cpblk (mb);
	} else {
		emit_struct_conv_body (mb, klass, FALSE);
	}
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	OrvaMethodSignature *sig = orva_method_signature (stoptr);
	// The signature belongs to the library's own method, so it is copied before the flag is
	// cleared; changing it in place would alter how that method is called.
	if (sig->pinvoke) {
		sig = orva_metadata_signature_dup_full (stoptr->klass->image, sig);
		sig->pinvoke = 0;
	}
	OrvaMethod *res = orva_mb_create_method (mb, sig, 8);
	OrvaWrapperInfo *winfo = (OrvaWrapperInfo *) orva_image_alloc0 (klass->image, sizeof (OrvaWrapperInfo));
	winfo->subtype = WRAPPER_SUBTYPE_STRUCTURE_TO_PTR;
	winfo->d2.klass = klass;
	orva_marshal_set_wrapper_info (res, winfo);
	orva_mb_free (mb);
	/* Racing callers may both build one: either is kept, both work. */
	__atomic_store_n (&info->struct_to_ptr, res, __ATOMIC_RELEASE);
	return res;
}

// The opposite direction of the wrapper above, kept in the same marshalling info. Here the native
// pointer is argument 0 and the object argument 1, so the copy takes its destination from argument
// 1.
extern "C" OrvaMethod *
orva_marshal_get_ptr_to_struct (OrvaClass *klass)
{
	orvaeg_assert (klass != NULL);
	OrvaMarshalType *info = orva_marshal_load_type_info (klass);
	OrvaMethod *kept = (OrvaMethod *) __atomic_load_n (&info->ptr_to_struct, __ATOMIC_ACQUIRE);
	if (kept)
		return kept;
	// The signature doesn't depend on the class, so all these wrappers share one. Threads arriving
	// together may each create it; the copies are equal and the last one stored stays. pinvoke is
	// cleared before the pointer is published, so a reader can't see the unfinished form.
	static OrvaMethodSignature *ptostr;
	if (!__atomic_load_n (&ptostr, __ATOMIC_ACQUIRE)) {
		OrvaMethodSignature *sig = orva_metadata_signature_dup_full (orva_defaults.corlib,
		        orva_create_icall_signature ("void ptr object"));
		sig->pinvoke = 0;
		__atomic_thread_fence (__ATOMIC_SEQ_CST);
		__atomic_store_n (&ptostr, sig, __ATOMIC_RELEASE);
	}

	OrvaMethodBuilder *mb = orva_mb_new (klass, "PtrToStructure", ORVA_WRAPPER_UNKNOWN);
	if (klass->blittable) {
		orva_mb_emit_ldarg (mb, 1);
		orva_mb_emit_ldflda (mb, sizeof (OrvaObject));
		orva_mb_emit_ldarg (mb, 0);
		orva_mb_emit_icon (mb, orva_class_value_size (klass, NULL));
		emit_cpblk (mb);
	} else {
		emit_struct_conv_body (mb, klass, TRUE);
	}
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	OrvaMethod *res = orva_mb_create_method (mb, ptostr, 8);
	OrvaWrapperInfo *winfo = (OrvaWrapperInfo *) orva_image_alloc0 (klass->image, sizeof (OrvaWrapperInfo));
	winfo->subtype = WRAPPER_SUBTYPE_PTR_TO_STRUCTURE;
	winfo->d2.klass = klass;
	orva_marshal_set_wrapper_info (res, winfo);
	orva_mb_free (mb);
	__atomic_store_n (&info->ptr_to_struct, res, __ATOMIC_RELEASE);
	return res;
}

/* The checked store of a vector of references as a static call (array, index, value): the
 * exact-class and superclass cases inline, everything else through the runtime's isinst. */
static OrvaMethod *stelemref_wrapper;

// Serves all element classes with one body, unlike the virtual forms, which are split by kind. An
// exact match needs no test of its own: a class stands in its own supertypes table at depth - 1,
// so the ancestor test admits it. Element types that this test can't recognise, such as
// interfaces, are left to isinst.
extern "C" OrvaMethod *
orva_marshal_get_stelemref (void)
{
	OrvaMethod *cached = (OrvaMethod *) __atomic_load_n (&stelemref_wrapper, __ATOMIC_ACQUIRE);
	if (cached)
		return cached;
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (orva_defaults.corlib, 3);
	sig->ret = &orva_defaults.void_class->byval_arg;
	sig->params [0] = &orva_defaults.object_class->byval_arg;
	sig->params [1] = &orva_defaults.int_class->byval_arg;
	sig->params [2] = &orva_defaults.object_class->byval_arg;

	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.object_class, "stelemref", ORVA_WRAPPER_STELEMREF);
	int aklass = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	int vklass = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	int addr = orva_mb_add_local (mb, &orva_defaults.object_class->this_arg);

	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_ldarg (mb, 1);
	orva_mb_emit_op (mb, ORVA_CEE_LDELEMA, orva_defaults.object_class);
	orva_mb_emit_stloc (mb, addr);
	orva_mb_emit_ldarg (mb, 2);
	guint32 null_store = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	orva_mb_emit_object_vtable (mb, 0);
	emit_load_field (mb, offsetof (OrvaVTable, klass), ORVA_CEE_LDIND_I);
	emit_load_field (mb, offsetof (OrvaClass, element_class), ORVA_CEE_LDIND_I);
	orva_mb_emit_stloc (mb, aklass);
	orva_mb_emit_object_vtable (mb, 2);
	emit_load_field (mb, offsetof (OrvaVTable, klass), ORVA_CEE_LDIND_I);
	orva_mb_emit_stloc (mb, vklass);
	orva_mb_emit_ldloc (mb, vklass);
	emit_load_field (mb, offsetof (OrvaClass, idepth), ORVA_CEE_LDIND_U2);
	orva_mb_emit_ldloc (mb, aklass);
	emit_load_field (mb, offsetof (OrvaClass, idepth), ORVA_CEE_LDIND_U2);
	// Skips the table read when the value's class is less deep than the element class, since its
	// table then need not have the slot read next.
	guint32 shallow = orva_mb_emit_branch (mb, ORVA_CEE_BLT_UN);
	orva_mb_emit_ldloc (mb, vklass);
	emit_load_field (mb, offsetof (OrvaClass, supertypes), ORVA_CEE_LDIND_I);
	orva_mb_emit_ldloc (mb, aklass);
	emit_load_field (mb, offsetof (OrvaClass, idepth), ORVA_CEE_LDIND_U2);
	orva_mb_emit_icon (mb, 1);
	orva_mb_emit_byte (mb, ORVA_CEE_SUB);
	orva_mb_emit_icon (mb, sizeof (gpointer));
	orva_mb_emit_byte (mb, ORVA_CEE_MUL);
	orva_mb_emit_byte (mb, ORVA_CEE_ADD);
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
	orva_mb_emit_ldloc (mb, aklass);
	guint32 other = orva_mb_emit_branch (mb, ORVA_CEE_BNE_UN);
	/* STORE */
	orva_mb_patch_branch (mb, null_store);
	int store = orva_mb_get_label (mb);
	orva_mb_emit_ldloc (mb, addr);
	orva_mb_emit_ldarg (mb, 2);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	/* LONG */
	orva_mb_patch_branch (mb, shallow);
	orva_mb_patch_branch (mb, other);
	orva_mb_emit_ldarg (mb, 2);
	orva_mb_emit_ldloc (mb, aklass);
	orva_mb_emit_icall (mb, (gpointer) orva_object_isinst);
	orva_mb_emit_branch_label (mb, ORVA_CEE_BRTRUE, (guint32) store);
	orva_mb_emit_exception (mb, "ArrayTypeMismatchException", NULL);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	OrvaMethod *res = orva_mb_create_method (mb, sig, 8);
	OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (orva_defaults.corlib, sizeof (OrvaWrapperInfo));
	info->subtype = WRAPPER_SUBTYPE_NONE;
	orva_marshal_set_wrapper_info (res, info);
	orva_mb_free (mb);
	/* two first callers may each build one: the last store wins, and either works */
	__atomic_store_n (&stelemref_wrapper, res, __ATOMIC_RELEASE);
	return res;
}

// Drops the low three bits, which are zero for pointers aligned to 8 bytes and would leave most
// buckets unused. Methods at 0x1000 and 0x1008 hash to 512 and 513.
static guint
method_hash (gconstpointer key)
{
	return (guint) ((gsize) key >> 3);
}

/* A virtual call on a boxed value: the method runs with the address of the boxed value as this. */
extern "C" OrvaMethod *
orva_marshal_get_unbox_wrapper (OrvaMethod *method)
{
	OrvaegHashTable *cache = orva_marshal_get_cache (&orva_image_get_wrapper_caches (method->klass->image)->unbox_by_method,
	        method_hash, NULL);
	OrvaMethod *res = (OrvaMethod *) orva_marshal_find_in_cache (cache, method);
	if (res)
		return res;
	OrvaMethodSignature *sig = orva_method_signature (method);
	// Without a this argument there would be nothing to unbox, and argument 0 would be an ordinary
	// parameter.
	orvaeg_assert (sig->hasthis);
	OrvaMethodBuilder *mb = orva_mb_new (method->klass, method->name, ORVA_WRAPPER_UNBOX);
	// The boxed value's data begins right after the object header, so adding the header size turns
	// the object reference into the address that a value type's method expects as this. The other
	// arguments pass unchanged.
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_icon (mb, sizeof (OrvaObject));
	orva_mb_emit_byte (mb, ORVA_CEE_ADD);
	for (int i = 0; i < sig->param_count; ++i)
		orva_mb_emit_ldarg (mb, i + 1);
	orva_mb_emit_managed_call (mb, method, NULL);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	res = orva_mb_create_and_cache (cache, method, mb, sig, sig->param_count + 16);
	orva_mb_free (mb);
	return res;
}

/* A call of an array class's runtime-provided accessor as an ordinary managed method. */
extern "C" OrvaMethod *
orva_marshal_get_array_accessor_wrapper (OrvaMethod *method)
{
	OrvaegHashTable *cache = orva_marshal_get_cache (
	        &orva_image_get_wrapper_caches (method->klass->image)->array_accessor_by_method, method_hash, NULL);
	OrvaMethod *res = (OrvaMethod *) orva_marshal_find_in_cache (cache, method);
	if (res)
		return res;
	// Copied so that pinvoke can be cleared for the wrapper alone; the accessor keeps its own
	// signature.
	OrvaMethodSignature *sig = orva_metadata_signature_dup_full (method->klass->image, orva_method_signature (method));
	sig->pinvoke = 0;
	OrvaMethodBuilder *mb = orva_mb_new (method->klass, method->name, ORVA_WRAPPER_UNKNOWN);
	// Argument numbers count this, parameter numbers don't. With an instance accessor parameter 0
	// is argument 1; with a static one it is argument 0.
	int first = sig->hasthis ? 1 : 0;
	if (sig->hasthis)
		orva_mb_emit_ldarg (mb, 0);
	for (int i = 0; i < sig->param_count; ++i)
		orva_mb_emit_ldarg (mb, i + first);
	orva_mb_emit_managed_call (mb, method, NULL);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (method->klass->image, sizeof (OrvaWrapperInfo));
	info->subtype = WRAPPER_SUBTYPE_ARRAY_ACCESSOR;
	info->d1.method = method;
	res = orva_mb_create_and_cache_full (cache, method, mb, sig, sig->param_count + 16, info, NULL);
	orva_mb_free (mb);
	return res;
}

/* Markers for the ahead-of-time compiler: static void () whose body only returns. */
static OrvaMethod *gsharedvt_wrappers [2];

// Index 0 is the "in" marker and 1 the "out" marker; they differ in name and in the subtype of
// their info, which is how they are told apart. Racing first callers may each build one and the
// last store stays.
static OrvaMethod *
get_gsharedvt_wrapper (int which)
{
	OrvaMethod *cached = (OrvaMethod *) __atomic_load_n (&gsharedvt_wrappers [which], __ATOMIC_ACQUIRE);
	if (cached)
		return cached;
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (orva_defaults.corlib, 0);
	sig->ret = &orva_defaults.void_class->byval_arg;
	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.object_class, which ? "gsharedvt_out" : "gsharedvt_in",
	        ORVA_WRAPPER_UNKNOWN);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	OrvaMethod *res = orva_mb_create_method (mb, sig, 8);
	OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (orva_defaults.corlib, sizeof (OrvaWrapperInfo));
	info->subtype = which ? WRAPPER_SUBTYPE_GSHAREDVT_OUT : WRAPPER_SUBTYPE_GSHAREDVT_IN;
	orva_marshal_set_wrapper_info (res, info);
	orva_mb_free (mb);
	__atomic_store_n (&gsharedvt_wrappers [which], res, __ATOMIC_RELEASE);
	return res;
}

extern "C" OrvaMethod *
orva_marshal_get_gsharedvt_in_wrapper (void)
{
	return get_gsharedvt_wrapper (0);
}

extern "C" OrvaMethod *
orva_marshal_get_gsharedvt_out_wrapper (void)
{
	return get_gsharedvt_wrapper (1);
}

/* ------------------------------------------------------------------------------------------
 * Synchronized methods run inside a wrapper that holds the monitor of this (of the class's
 * Type object for a static method) across the call and releases it in a finally block. The
 * wrapper calls the method through the inner wrapper, which the compile driver compiles as
 * the method's own body: a call of the method itself would enter the wrapper again.
 * ---------------------------------------------------------------------------------------- */

static OrvaMethod *enter_method, *exit_method, *gettypefromhandle_method;

// Returns NULL when the class is missing, the description can't be parsed or no method matches;
// the callers here assert on the result. The description is freed on each path where it was
// created.
static OrvaMethod *
find_method_by_desc (OrvaClass *klass, const char *text)
{
	OrvaMethodDesc *desc = orva_method_desc_new (text, FALSE);
	OrvaMethod *m = desc && klass ? orva_method_desc_search_in_class (desc, klass) : NULL;
	if (desc)
		orva_method_desc_free (desc);
	return m;
}

/* A method of a generic class instance (no method instantiation of its own) shares the
 * wrapper of its generic definition. */
static gboolean
is_generic_class_member (OrvaMethod *method)
{
	// A method with type arguments of its own gives false even inside a generic class, and so is
	// treated as a separate method.
	return method->is_inflated && !orva_method_get_context (method)->method_inst;
}

static OrvaGenericContainer *
definition_container (OrvaMethod *def)
{
	// The method's own type parameters come first, then those of its class. Having neither would
	// mean the method isn't a generic definition, hence the assertion.
	OrvaGenericContainer *container = orva_method_get_generic_container (def);
	if (!container)
		container = def->klass->generic_container;
	orvaeg_assert (container);
	return container;
}

extern "C" OrvaMethod *
orva_marshal_get_synchronized_inner_wrapper (OrvaMethod *method)
{
	OrvaGenericContext ctx;
	gboolean inflate = FALSE;
	if (is_generic_class_member (method)) {
		// The context is copied before `method` is replaced by its definition, because it belongs
		// to the instance and is needed again at the end.
		ctx = *orva_method_get_context (method);
		inflate = TRUE;
		method = ((OrvaMethodInflated *) method)->declaring;
		// Called for its assertion alone: the definition must have a generic container.
		definition_container (method);
	}
	OrvaMethodBuilder *mb = orva_mb_new (method->klass, method->name, ORVA_WRAPPER_UNKNOWN);
	orva_mb_emit_exception (mb, "ExecutionEngineException", "Shouldn't be called.");
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	OrvaMethodSignature *sig = orva_metadata_signature_dup_full (method->klass->image, orva_method_signature (method));
	OrvaMethod *res = orva_mb_create_method (mb, sig, 8);
	OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (method->klass->image, sizeof (OrvaWrapperInfo));
	info->subtype = WRAPPER_SUBTYPE_SYNCHRONIZED_INNER;
	info->d1.method = method;
	orva_marshal_set_wrapper_info (res, info);
	orva_mb_free (mb);
	return inflate ? orva_class_inflate_generic_method (res, &ctx) : res;
}

/* Inserts an instance's wrapper unless another thread inserted one first; returns the kept one. */
static OrvaMethod *
cache_insert_first (OrvaegHashTable *cache, gpointer key, OrvaMethod *wrapper)
{
	// Lookup and insertion happen under one hold of the lock, so callers racing on a key all get
	// the same method. A wrapper that loses is dropped here without being freed.
	orva_marshal_lock ();
	OrvaMethod *res = (OrvaMethod *) orvaeg_g_hash_table_lookup (cache, key);
	if (!res) {
		orvaeg_g_hash_table_insert (cache, key, wrapper);
		res = wrapper;
	}
	orva_marshal_unlock ();
	return res;
}

// Returns the locking wrapper of a method; a method that is already such a wrapper comes back
// unchanged, so wrapping twice is harmless. For a member of a generic class instance the wrapper
// is built once on the definition, then inflated for each instance, and both are cached.
extern "C" OrvaMethod *
orva_marshal_get_synchronized_wrapper (OrvaMethod *method)
{
	orvaeg_assert (method);
	if (method->wrapper_type == ORVA_WRAPPER_SYNCHRONIZED)
		return method;

	OrvaMethod *orig = method;
	OrvaGenericContext *ctx = NULL;
	OrvaGenericContainer *container = NULL;
	OrvaegHashTable *cache;
	if (is_generic_class_member (method)) {
		ctx = orva_method_get_context (method);
		method = ((OrvaMethodInflated *) method)->declaring;
		container = definition_container (method);
		// This cache holds two kinds of key: instance methods map to their inflated wrappers,
		// definitions to the generic wrapper. The instance is tried first; if just the definition
		// is there, inflating it saves building the body again.
		cache = orva_marshal_get_cache (
		        &orva_image_get_wrapper_caches (method->klass->image)->synchronized_generic_by_method, method_hash, NULL);
		OrvaMethod *res = (OrvaMethod *) orva_marshal_find_in_cache (cache, orig);
		if (res)
			return res;
		OrvaMethod *def = (OrvaMethod *) orva_marshal_find_in_cache (cache, method);
		if (def)
			return cache_insert_first (cache, orig, orva_class_inflate_generic_method (def, ctx));
	} else {
		cache = orva_marshal_get_cache (&orva_image_get_wrapper_caches (method->klass->image)->synchronized_by_method,
		        method_hash, NULL);
		OrvaMethod *res = (OrvaMethod *) orva_marshal_find_in_cache (cache, method);
		if (res)
			return res;
	}

	OrvaMethodSignature *sig = orva_metadata_signature_dup_full (method->klass->image, orva_method_signature (method));
	sig->pinvoke = 0;
	// A void type means no result only when it isn't by reference. The flag decides whether a
	// result local exists, so later loads and stores must test it as well.
	gboolean has_ret = sig->ret->type != ORVA_TYPE_VOID || sig->ret->byref;
	OrvaMethodBuilder *mb = orva_mb_new (method->klass, method->name, ORVA_WRAPPER_SYNCHRONIZED);
	int ret_local = has_ret ? orva_mb_add_local (mb, sig->ret) : -1;

	if (method->klass->valuetype && sig->hasthis) {
		/* A value has no monitor of its own: compiling the wrapper reports the class's failure. */
		orva_class_set_failure (method->klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
		orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
		orva_mb_emit_op (mb, ORVA_CEE_ISINST, method->klass);
		orva_mb_emit_byte (mb, ORVA_CEE_POP);
		if (has_ret)
			orva_mb_emit_ldloc (mb, ret_local);
		orva_mb_emit_byte (mb, ORVA_CEE_RET);
	} else {
		int lock_local = orva_mb_add_local (mb, &orva_defaults.object_class->byval_arg);
		// The three library methods are looked up once and shared by all wrappers. Each is checked
		// separately under the lock, so they are set before any wrapper refers to them.
		orva_marshal_lock ();
		if (!enter_method) {
			enter_method = find_method_by_desc (orva_defaults.monitor_class, "Monitor:Enter(object)");
			orvaeg_assert (enter_method);
		}
		if (!exit_method) {
			exit_method = find_method_by_desc (orva_defaults.monitor_class, "Monitor:Exit(object)");
			orvaeg_assert (exit_method);
		}
		if (!gettypefromhandle_method) {
			gettypefromhandle_method = find_method_by_desc (orva_defaults.systemtype_class, "Type:GetTypeFromHandle");
			orvaeg_assert (gettypefromhandle_method);
		}
		orva_marshal_unlock ();

		if (sig->hasthis) {
			orva_mb_emit_ldarg (mb, 0);
		} else {
			/* the wrapper token of a class is followed by its handle class */
			orva_mb_emit_op (mb, ORVA_CEE_LDTOKEN, method->klass);
			orva_mb_add_data (mb, orva_defaults.typehandle_class);
			orva_mb_emit_managed_call (mb, gettypefromhandle_method, NULL);
		}
		// Keeping the object in a local makes Enter and the Exit in the finally block work on the
		// same reference, and for a static method the Type object is fetched just once.
		orva_mb_emit_stloc (mb, lock_local);
		orva_mb_emit_ldloc (mb, lock_local);
		orva_mb_emit_managed_call (mb, enter_method, NULL);

		// The protected region starts after Enter has returned. Were Enter inside it, a failing
		// Enter would still run the finally block and release a monitor that isn't held.
		int try_start = orva_mb_get_pos (mb);
		int first = sig->hasthis ? 1 : 0;
		if (sig->hasthis)
			orva_mb_emit_ldarg (mb, 0);
		for (int i = 0; i < sig->param_count; ++i)
			orva_mb_emit_ldarg (mb, i + first);
		// In the generic case the target is the definition inflated over its container's own type
		// parameters, so the body stays open and the inflation for a particular instance can
		// substitute the real types.
		orva_mb_emit_managed_call (
		        mb, container ? orva_class_inflate_generic_method (method, &container->context) : method, NULL);
		if (has_ret)
			orva_mb_emit_stloc (mb, ret_local);
		// A protected region can't be left by an ordinary branch or a return, so the result is
		// parked in a local and leave runs the finally block before control reaches the load and
		// the return.
		guint32 leave = orva_mb_emit_branch (mb, ORVA_CEE_LEAVE);

		int handler_start = orva_mb_get_pos (mb);
		orva_mb_emit_ldloc (mb, lock_local);
		orva_mb_emit_managed_call (mb, exit_method, NULL);
		orva_mb_emit_byte (mb, ORVA_CEE_ENDFINALLY);
		int handler_end = orva_mb_get_pos (mb);

		orva_mb_patch_branch (mb, leave);
		if (has_ret)
			orva_mb_emit_ldloc (mb, ret_local);
		orva_mb_emit_byte (mb, ORVA_CEE_RET);

		OrvaExceptionClause *clause =
		        (OrvaExceptionClause *) orva_image_alloc0 (method->klass->image, sizeof (OrvaExceptionClause));
		clause->flags = ORVA_EXCEPTION_CLAUSE_FINALLY;
		// Offsets are positions in the emitted IL, taken while emitting. If the region starts at
		// 12, the handler at 30 and ends at 40, the lengths are 18 and 10; the handler follows the
		// region directly, so one position ends one and starts the other.
		clause->try_offset = try_start;
		clause->try_len = handler_start - try_start;
		clause->handler_offset = handler_start;
		clause->handler_len = handler_end - handler_start;
		orva_mb_set_clauses (mb, 1, clause);
	}

	// By now `method` is the definition if a generic instance was asked for, so the wrapper is
	// cached under that key. The step below then inflates it and caches the result under the
	// instance.
	OrvaMethod *res = orva_mb_create_and_cache (cache, method, mb, sig, sig->param_count + 16);
	orva_mb_free (mb);
	if (ctx)
		res = cache_insert_first (cache, orig, orva_class_inflate_generic_method (res, ctx));
	return res;
}

/* ------------------------------------------------------------------------------------------
 * Thunk invoke: native code calls a managed method with the native convention and gets any
 * exception the method throws through a last out-parameter instead of an unwind through its
 * own frames. Structures cross as boxed objects.
 * ---------------------------------------------------------------------------------------- */

static gboolean
is_structure (OrvaType *t)
{
	// Enums count as value types but cross as plain integers, so they give false. The test ignores
	// by-reference: a reference to a structure gives true as well, and callers that care must
	// check byref themselves.
	if (t->type == ORVA_TYPE_VALUETYPE)
		return !t->data.klass->enumtype;
	if (t->type == ORVA_TYPE_GENERICINST) {
		OrvaClass *c = t->data.generic_class->container_class;
		return c->valuetype && !c->enumtype;
	}
	return FALSE;
}

// The native signature has this, if any, as its first ordinary parameter, then the method's
// parameters, then the exception slot. An instance method with two parameters has n = 3, so
// arguments 0 to 2 go to the method and argument 3 is the exception address.
extern "C" OrvaMethod *
orva_marshal_get_thunk_invoke_wrapper (OrvaMethod *method)
{
	orvaeg_assert (method);
	OrvaImage *image = method->klass->image;
	OrvaegHashTable *cache = orva_marshal_get_cache (&orva_image_get_wrapper_caches (image)->thunk_invoke_by_method,
	        method_hash, NULL);
	OrvaMethod *res = (OrvaMethod *) orva_marshal_find_in_cache (cache, method);
	if (res)
		return res;

	OrvaMethodSignature *sig = orva_method_signature (method);
	int first = sig->hasthis ? 1 : 0;
	int n = sig->param_count + first;
	OrvaMethodSignature *csig = orva_metadata_signature_alloc (image, n + 1);
	if (sig->hasthis)
		csig->params [0] = &method->klass->byval_arg;
	for (int i = 0; i < sig->param_count; ++i)
		csig->params [i + first] = sig->params [i];
	// The type is duplicated because its attributes are changed next; the class's own by-reference
	// type is shared and must stay as it is.
	OrvaType *exc_type = orva_metadata_type_dup (image, &orva_defaults.exception_class->this_arg);
	exc_type->attrs = 0x2; /* [Out] */
	csig->params [n] = exc_type;
	csig->call_convention = 0;
	csig->hasthis = 0;
	csig->pinvoke = 1;
	gboolean has_ret = sig->ret->type != ORVA_TYPE_VOID || sig->ret->byref;
	gboolean struct_ret = !sig->ret->byref && is_structure (sig->ret);
	csig->ret = struct_ret ? &orva_defaults.object_class->byval_arg : sig->ret;

	OrvaMethodBuilder *mb = orva_mb_new (method->klass, method->name, ORVA_WRAPPER_NATIVE_TO_MANAGED);
	int exc_local = orva_mb_add_local (mb, &orva_defaults.object_class->byval_arg);
	int ret_local = has_ret ? orva_mb_add_local (mb, sig->ret) : -1;

	// The slot is cleared before the call, so a caller finds null there after a normal return
	// whatever it held before.
	orva_mb_emit_ldarg (mb, n);
	orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);

	int try_start = orva_mb_get_pos (mb);
	for (int i = 0; i < n; ++i) {
		orva_mb_emit_ldarg (mb, i);
		// Reads the type from the new signature, which at this moment still has the original one;
		// the entry is changed to object at the end of the step, after its last use.
		OrvaType *t = csig->params [i];
		if (!is_structure (t))
			continue;
		/* a structure comes boxed: the method gets its value, or the box's data by reference */
		orva_mb_emit_op (mb, ORVA_CEE_UNBOX, orva_class_from_orva_type (t));
		// unbox leaves the address of the data in the box. That is already right for a
		// by-reference parameter and for a structure method's this; a by-value parameter needs the
		// value loaded from it.
		if (!t->byref && !(sig->hasthis && i == 0))
			orva_mb_emit_op (mb, ORVA_CEE_LDOBJ, orva_class_from_orva_type (t));
		csig->params [i] = &orva_defaults.object_class->byval_arg;
	}
	// Virtual methods are dispatched on the object passed in, so native code gets the override of
	// the actual class.
	orva_mb_emit_op (mb, (method->flags & METHOD_ATTRIBUTE_VIRTUAL) ? ORVA_CEE_CALLVIRT : ORVA_CEE_CALL, method);
	if (has_ret)
		orva_mb_emit_stloc (mb, ret_local);
	guint32 leave_try = orva_mb_emit_branch (mb, ORVA_CEE_LEAVE);

	int handler_start = orva_mb_get_pos (mb);
	// On entry to a catch handler the exception is the sole item on the stack. It goes to a local
	// first because storing through the pointer needs the address beneath the value.
	orva_mb_emit_stloc (mb, exc_local);
	orva_mb_emit_ldarg (mb, n);
	orva_mb_emit_ldloc (mb, exc_local);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
	guint32 leave_catch = orva_mb_emit_branch (mb, ORVA_CEE_LEAVE);
	int handler_end = orva_mb_get_pos (mb);

	// Both leaves meet here, so the wrapper returns normally after an exception too. The caller
	// must look at the exception slot first: the result local was not assigned on that path.
	orva_mb_patch_branch (mb, leave_try);
	orva_mb_patch_branch (mb, leave_catch);
	if (has_ret) {
		orva_mb_emit_ldloc (mb, ret_local);
		// The signature promised an object for a structure result, so the value is boxed on its
		// way out.
		if (struct_ret)
			orva_mb_emit_op (mb, ORVA_CEE_BOX, orva_class_from_orva_type (sig->ret));
	}
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	OrvaExceptionClause *clause = (OrvaExceptionClause *) orva_image_alloc0 (image, sizeof (OrvaExceptionClause));
	clause->flags = ORVA_EXCEPTION_CLAUSE_NONE;
	clause->try_offset = try_start;
	clause->try_len = handler_start - try_start;
	clause->handler_offset = handler_start;
	clause->handler_len = handler_end - handler_start;
	// Catching object takes every managed exception, which keeps one from unwinding into the
	// native caller's frames.
	clause->data.catch_class = orva_defaults.object_class;
	orva_mb_set_clauses (mb, 1, clause);

	// The signature is handed over only now, after the loop above has put object in place of the
	// structure parameters. The stack size is the wrapper's n + 1 parameters plus 16.
	res = orva_mb_create_and_cache (cache, method, mb, csig, n + 17);
	orva_mb_free (mb);
	return res;
}
