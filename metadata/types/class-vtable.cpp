/*
 * class-vtable.cpp: vtable construction: inherited slots, explicit overrides, interface
 * blocks and the matching of interface methods, new slots, the slot queries and the dump.
 */
#include "metadata/types/class-setup.h"

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "metadata/types/debug-helpers.h"
#include "metadata/types/generic-sets.h"
#include "metadata/loader/image-name.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/loader.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "utils/orva-logger.h"
#include "metadata/loader/attributes.h"
#include "metadata/loader/security-hooks.h"

// Builds the method table of a class on demand and answers which slot or entry a method has.
// orva_class_setup_vtable_full guards the work with the loader lock and a list of classes in
// progress, gathers the explicit overrides and hands them to orva_class_setup_vtable_general. That
// fills a scratch table in a fixed order: inherited entries, interface overrides, interface
// matches, the class's own virtual methods, then class overrides. A generic instance copies its
// definition's table with inflated methods instead. Failures are recorded on the class, so callers
// read exception_type after a call.
enum {
	METHOD_RVA,
	METHOD_IMPLFLAGS,
	METHOD_FLAGS
};

/* A method's slot is a signed 16-bit number. */
#define MAX_VTABLE_SLOTS 32767
/* Work vtables up to this many slots live on the stack; pool threads have small stacks. */
#define STACK_VTABLE_SLOTS 256

// Starts zeroed, so each hook is NULL until installed; this is why orva_class_setup_vtable_full
// tests get_overrides before it calls it.
static OrvaTypeBuilderHooks type_builder_hooks;

extern "C" void
orva_install_type_builder_hooks (const OrvaTypeBuilderHooks *hooks)
{
	type_builder_hooks = *hooks;
}

/* Read by the relations of class-relations.cpp. */
extern "C" const OrvaTypeBuilderHooks *
orva_type_builder_hooks (void)
{
	return &type_builder_hooks;
}

extern "C" {
gboolean orva_print_vtable;
}

// Full fence between filling a table and storing klass->vtable. Readers test that pointer without
// the loader lock, so the entries and vtable_size must be in place before the pointer can be seen.
static inline void
barrier ()
{
	std::atomic_thread_fence (std::memory_order_seq_cst);
}

static gpointer
class_alloc0 (OrvaClass *klass, size_t size)
{
	if (klass->generic_class)
		return orva_image_set_alloc0 (klass->generic_class->owner_set, (guint) size);
	return orva_image_alloc0 (klass->image, (guint) size);
}

// Records a type load failure with a copy of msg made in the class's image, so the caller may free
// its own string at once, as fail_printf does. A NULL msg records the failure without text.
static void
fail (OrvaClass *klass, const char *msg)
{
	orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, msg ? orva_image_strdup (klass->image, msg) : NULL);
}

static void fail_printf (OrvaClass *klass, const char *format, ...) ORVAEG_PRINTF (2, 3);
static void
fail_printf (OrvaClass *klass, const char *format, ...)
{
	va_list args;
	va_start (args, format);
	char *msg = orvaeg_g_strdup_vprintf (format, args);
	va_end (args);
	fail (klass, msg);
	orvaeg_g_free (msg);
}

static void
fail_vtable_setup (OrvaClass *klass)
{
	char *name = orva_type_get_full_name (klass);
	fail_printf (klass, "VTable setup of type %s failed", name);
	orvaeg_g_free (name);
}

static gboolean
is_interface_or_param (OrvaClass *klass)
{
	return (klass->flags & TYPE_ATTRIBUTE_INTERFACE) || klass->byval_arg.type == ORVA_TYPE_VAR ||
	        klass->byval_arg.type == ORVA_TYPE_MVAR;
}

/* Any value of ORVA_DISABLE_WCF_HACK turns the override accessibility check on. */
static gboolean
is_wcf_hack_disabled (void)
{
	static gboolean disabled, inited;
	if (!inited) {
		disabled = getenv ("ORVA_DISABLE_WCF_HACK") != NULL;
		inited = TRUE;
	}
	return disabled;
}

// Walks through nested inflation down to the method as declared, so that accessibility is judged
// on the definition and not on one instantiation.
static OrvaMethod *
definition_method (OrvaMethod *m)
{
	while (m->is_inflated)
		m = ((OrvaMethodInflated *) m)->declaring;
	return m;
}

static OrvaClass *
generic_type_definition (OrvaClass *klass)
{
	return klass->generic_class ? klass->generic_class->container_class : klass;
}

extern "C" OrvaClass *
orva_class_get_generic_type_definition (OrvaClass *klass)
{
	return generic_type_definition (klass);
}

static char *
full_method_name (OrvaMethod *m)
{
	return orva_method_full_name (m, TRUE);
}

static void
fail_not_accessible (OrvaClass *klass, OrvaMethod *body, OrvaMethod *decl)
{
	char *b = full_method_name (body), *d = full_method_name (decl);
	fail_printf (klass, "Method %s overrides method '%s' which is not accessible", b, d);
	orvaeg_g_free (b);
	orvaeg_g_free (d);
}

/* ---------------------------------------------------------------------------------------
 * Virtual methods.
 * ------------------------------------------------------------------------------------- */

static gboolean
reads_rows (OrvaClass *klass)
{
	// TRUE when method flags can be read straight from the image's method table, without creating
	// the methods array. Dynamic images, generic instances and classes that have their array
	// already take the array path.
	return !klass->methods && klass->type_token && !klass->image->dynamic && !klass->generic_class;
}

// Steps through the virtual methods with *iter, which must start as NULL. The low bit remembers
// the mode: after returning index 2, row mode stores (3 << 1) | 1 = 7 and array mode stores 3 << 1
// = 6, and both resume at 3. Testing that bit keeps a walk in row mode even if klass->methods is
// filled in meanwhile. NULL marks the end but also methods that could not be set up, so the
// builder checks exception_type after its walk.
extern "C" OrvaMethod *
orva_class_get_virtual_methods (OrvaClass *klass, gpointer *iter)
{
	if (!iter)
		return NULL;
	if (reads_rows (klass) || (*iter && ((gsize) *iter & 1))) {
		/* The iterator holds (next row index << 1) | 1. */
		guint32 i = *iter ? (guint32) ((gsize) *iter >> 1) : 0;
		const OrvaTableInfo *t = orva_image_get_table_info (klass->image, ORVA_TABLE_METHOD);
		for (; i < klass->method.count; i++) {
			guint32 row = klass->method.first + i;
			guint32 flags = orva_metadata_decode_row_col (t, (int) row, METHOD_FLAGS);
			if (!(flags & METHOD_ATTRIBUTE_VIRTUAL))
				continue;
			OrvaMethod *m = orva_get_method (klass->image, ORVA_TOKEN_METHOD_DEF | (row + 1), klass);
			*iter = (gpointer) (gsize) (((i + 1) << 1) | 1);
			if (m)
				return m;
		}
		*iter = (gpointer) (gsize) (((klass->method.count) << 1) | 1);
		return NULL;
	}
	orva_class_setup_methods (klass);
	if (!klass->methods)
		return NULL;
	guint32 i = (guint32) ((gsize) *iter >> 1);
	for (; i < klass->method.count; i++) {
		OrvaMethod *m = klass->methods [i];
		if (m && (m->flags & METHOD_ATTRIBUTE_VIRTUAL)) {
			*iter = (gpointer) (gsize) ((i + 1) << 1);
			return m;
		}
	}
	*iter = (gpointer) (gsize) (klass->method.count << 1);
	return NULL;
}

// Counts on the definition when given a generic instance, and reads table rows where it can so
// that no methods are created. The array path returns -1 for a failed class, which callers must
// not take for a count.
extern "C" int
count_virtual_methods (OrvaClass *klass)
{
	if (klass->generic_class)
		klass = klass->generic_class->container_class;
	int count = 0;
	if (reads_rows (klass)) {
		const OrvaTableInfo *t = orva_image_get_table_info (klass->image, ORVA_TABLE_METHOD);
		for (guint32 i = 0; i < klass->method.count; i++)
			if (orva_metadata_decode_row_col (t, (int) (klass->method.first + i), METHOD_FLAGS) &
			        METHOD_ATTRIBUTE_VIRTUAL)
				count++;
		return count;
	}
	orva_class_setup_methods (klass);
	if (klass->exception_type)
		return -1;
	for (guint32 i = 0; i < klass->method.count; i++)
		if (klass->methods [i] && (klass->methods [i]->flags & METHOD_ATTRIBUTE_VIRTUAL))
			count++;
	return count;
}

/* ---------------------------------------------------------------------------------------
 * Slot queries.
 * ------------------------------------------------------------------------------------- */

extern "C" int
orva_method_get_vtable_slot (OrvaMethod *method)
{
	// A slot of -1 means not assigned yet, so the first query builds the vtable of the whole
	// class. The same value is returned when that build fails.
	if (method->slot != -1)
		return method->slot;
	orva_class_setup_vtable (method->klass, NULL, 0);
	if (method->klass->exception_type)
		return -1;
	if (method->slot != -1)
		return method->slot;
	// A method still without a slot must belong to a generic instance, as asserted. It takes the
	// slot of the method with the same index in the definition, so the two methods arrays must
	// keep the same order.
	OrvaClass *klass = method->klass;
	orvaeg_assert (klass->generic_class);
	orva_class_setup_methods (klass);
	orvaeg_assert (klass->methods);
	guint32 i;
	for (i = 0; i < klass->method.count; i++)
		if (klass->methods [i] == method)
			break;
	orvaeg_assert (i < klass->method.count);
	OrvaClass *gklass = klass->generic_class->container_class;
	orvaeg_assert (gklass->methods);
	method->slot = gklass->methods [i]->slot;
	orvaeg_assert (method->slot != -1);
	return method->slot;
}

extern "C" int
orva_method_get_vtable_index (OrvaMethod *method)
{
	// An instantiation of a generic method is answered with the slot of its generic declaration,
	// so M<int> and M<string> share one index. Other inflated methods, such as the plain methods
	// of a generic class's instance, are asked directly.
	if (method->is_inflated && (method->flags & METHOD_ATTRIBUTE_VIRTUAL)) {
		OrvaMethod *declaring = ((OrvaMethodInflated *) method)->declaring;
		if (declaring->is_generic)
			return orva_method_get_vtable_slot (declaring);
	}
	return orva_method_get_vtable_slot (method);
}

extern "C" int
orva_class_get_vtable_size (OrvaClass *klass)
{
	orva_class_setup_vtable (klass, NULL, 0);
	return klass->vtable_size;
}

extern "C" OrvaMethod *
orva_class_get_inflated_method (OrvaClass *klass, OrvaMethod *method)
{
	// Maps a method of the generic definition to its counterpart in klass, which must be an
	// instance of that definition. The match is by index if the instance has its methods array;
	// otherwise this one method is inflated and the array is not created. An inflation error is
	// dropped and gives NULL.
	OrvaClass *gklass = klass->generic_class->container_class;
	orvaeg_assert (method->klass == gklass);
	orva_class_setup_methods (gklass);
	if (!gklass->methods)
		return NULL;
	for (guint32 i = 0; i < gklass->method.count; i++) {
		if (gklass->methods [i] != method)
			continue;
		if (klass->methods)
			return klass->methods [i];
		OrvaError error;
		OrvaMethod *m = orva_class_inflate_generic_method_full_checked (method, klass, orva_class_get_context (klass),
		        &error);
		if (!orva_error_ok (&error)) {
			orva_error_cleanup (&error);
			return NULL;
		}
		return m;
	}
	return NULL;
}

extern "C" OrvaMethod *
orva_class_get_vtable_entry (OrvaClass *klass, int offset)
{
	// A vector's leading slots are its parent's, so they are answered without building the
	// vector's own table. With a parent of 4 slots, offset 3 is answered here and offset 4 falls
	// through to the code below.
	if (klass->rank == 1) {
		OrvaClass *parent = klass->parent;
		orva_class_setup_vtable (parent, NULL, 0);
		if (offset < parent->vtable_size)
			return parent->vtable [offset];
	}
	// For an instance only the definition's table is built and the one entry inflated, which
	// spares building the instance's own table. An empty slot or a failed inflation gives NULL.
	if (klass->generic_class) {
		OrvaClass *gklass = klass->generic_class->container_class;
		orva_class_setup_vtable (gklass, NULL, 0);
		if (gklass->exception_type || !gklass->vtable || offset >= gklass->vtable_size)
			return NULL;
		OrvaMethod *m = gklass->vtable [offset];
		if (!m)
			return NULL;
		OrvaError error;
		OrvaMethod *res = orva_class_inflate_generic_method_full_checked (m, klass, orva_class_get_context (klass),
		        &error);
		if (!orva_error_ok (&error)) {
			orva_error_cleanup (&error);
			return NULL;
		}
		return res;
	}
	orva_class_setup_vtable (klass, NULL, 0);
	if (klass->exception_type || !klass->vtable || offset >= klass->vtable_size)
		return NULL;
	return klass->vtable [offset];
}

/* ---------------------------------------------------------------------------------------
 * Interface method matching.
 * ------------------------------------------------------------------------------------- */

static gboolean
signatures_equal (OrvaClass *klass, OrvaMethod *a, OrvaMethod *b)
{
	OrvaMethodSignature *sa = orva_method_signature (a), *sb = orva_method_signature (b);
	// FALSE can mean different signatures or one that could not be resolved. The second case also
	// fails klass, so callers test exception_type after a FALSE to tell the two apart.
	if (!sa || !sb) {
		fail (klass, "Could not resolve the signature of a virtual method");
		return FALSE;
	}
	return orva_metadata_signature_equal (sa, sb);
}

static gboolean
is_generic_collection_iface (OrvaClass *ic)
{
	static const char *const names [] = { "IEnumerable`1", "ICollection`1", "IList`1", "IReadOnlyList`1",
		"IReadOnlyCollection`1" };
	if (ic->image != orva_defaults.corlib || strcmp (ic->name_space, "System.Collections.Generic") != 0)
		return FALSE;
	for (const char *n : names)
		if (strcmp (ic->name, n) == 0)
			return TRUE;
	return FALSE;
}

// Decides whether method cm can fill the slot of interface method im. With require_newslot set, a
// slot that is already filled goes to cm only if the class lists the interface itself and cm is
// marked new-slot; otherwise the entry there stays. A FALSE may come with a failure recorded on
// klass, which the caller has to check for.
extern "C" gboolean
check_interface_method_override (OrvaClass *klass, OrvaMethod *im, OrvaMethod *cm,
        gboolean require_newslot, gboolean interface_is_explicitly_implemented,
        gboolean slot_is_empty, gboolean security_enabled)
{
	(void) security_enabled;
	if (strcmp (im->name, cm->name) == 0) {
		if (!(cm->flags & METHOD_ATTRIBUTE_MEMBER_ACCESS_MASK & 0x6))
			return FALSE;
		if (!slot_is_empty && require_newslot) {
			if (!interface_is_explicitly_implemented || !(cm->flags & METHOD_ATTRIBUTE_NEW_SLOT))
				return FALSE;
		}
		if (!signatures_equal (klass, cm, im))
			return FALSE;
	} else {
		// Array classes carry collection methods under qualified names: for Add of ICollection`1
		// the name must be System.Collections.Generic.ICollection`1.Add, put together below. The
		// require_newslot test limits this to the class's own methods, since the search of the
		// parent's table passes FALSE.
		if (!require_newslot || !cm->klass->rank)
			return FALSE;
		if (!signatures_equal (klass, cm, im))
			return FALSE;
		OrvaClass *ic = im->klass;
		if (!is_generic_collection_iface (ic))
			return FALSE;
		char *expected = orvaeg_g_strdup_printf ("%s.%s.%s", ic->name_space, ic->name, im->name);
		gboolean same = strcmp (cm->name, expected) == 0;
		orvaeg_g_free (expected);
		if (!same)
			return FALSE;
	}
	if (is_wcf_hack_disabled () && !orva_method_can_access_method_full (cm, im, NULL)) {
		fail_not_accessible (klass, cm, im);
		return FALSE;
	}
	return TRUE;
}

/* ---------------------------------------------------------------------------------------
 * Construction.
 * ------------------------------------------------------------------------------------- */

static void print_vtable_dump (OrvaClass *klass, OrvaMethod **vtable, int size);

// Makes sure that what a type depends on can build its vtable. For a generic instance that is the
// definition and those type arguments that are generic instances themselves, checked recursively.
// A class found in in_setup does not count as failed, since its build is still running further up
// the call chain. FALSE comes with a failure recorded on klass.
extern "C" gboolean
orva_class_check_vtable_constraints (OrvaClass *klass, OrvaegList *in_setup)
{
	if (!klass->generic_class) {
		orva_class_setup_vtable_full (klass, in_setup);
		return !klass->exception_type;
	}
	OrvaClass *gklass = klass->generic_class->container_class;
	orva_class_setup_vtable_full (gklass, in_setup);
	if (gklass->exception_type) {
		fail (klass, "Failed to load generic definition vtable");
		return FALSE;
	}
	OrvaGenericInst *ginst = klass->generic_class->context.class_inst;
	for (guint32 j = 0; j < ginst->type_argc; j++) {
		OrvaType *arg = ginst->type_argv [j];
		if (arg->type != ORVA_TYPE_GENERICINST)
			continue;
		OrvaClass *aclass = orva_class_from_orva_type (arg);
		if (!aclass)
			continue;
		OrvaClass *adef = generic_type_definition (aclass);
		// Arguments whose definition is related by inheritance to this one, in either direction,
		// are skipped, as following them could lead back to the type being checked.
		if (orva_class_has_parent_and_ignore_generics (adef, gklass) ||
		        orva_class_has_parent_and_ignore_generics (gklass, adef))
			continue;
		if (!orva_class_check_vtable_constraints (aclass, in_setup)) {
			fail_printf (klass, "Failed to load generic parameter %d", (int) j);
			return FALSE;
		}
	}
	return TRUE;
}

/* The pair arrays hold (declaration, body) one after the other. */
static gboolean
check_override_pairs (OrvaClass *klass, OrvaMethod **overrides, int onum)
{
	for (int i = 0; i < onum; i++) {
		OrvaMethod *decl = overrides [i * 2];
		OrvaMethod *body = overrides [i * 2 + 1];
		if (generic_type_definition (body->klass) != generic_type_definition (klass)) {
			fail (klass, "Method belongs to a different class than the declared one");
			return FALSE;
		}
		if ((body->flags & METHOD_ATTRIBUTE_STATIC) || !(body->flags & METHOD_ATTRIBUTE_VIRTUAL)) {
			fail (klass, (body->flags & METHOD_ATTRIBUTE_STATIC) ? "Method must not be static to override a base type" : "Method must be virtual to override a base type");
			return FALSE;
		}
		if ((decl->flags & METHOD_ATTRIBUTE_STATIC) || !(decl->flags & METHOD_ATTRIBUTE_VIRTUAL)) {
			fail (klass, (decl->flags & METHOD_ATTRIBUTE_STATIC) ? "Cannot override a static method in a base type" : "Cannot override a non virtual method in a base type");
			return FALSE;
		}
		if (!orva_class_is_assignable_from_slow (decl->klass, klass)) {
			fail (klass, "Method overrides a class or interface that extended or implemented by this type");
			return FALSE;
		}
		body = definition_method (body);
		decl = definition_method (decl);
		if (is_wcf_hack_disabled () && !orva_method_can_access_method_full (body, decl, NULL)) {
			fail_not_accessible (klass, body, decl);
			return FALSE;
		}
	}
	return TRUE;
}

/* The CoreCLR override rule and the inheritance demand of an overridden method, through the
 * security hook record: test programs link the vtable builder without the security layer. */
static void
check_override_security (OrvaClass *klass, OrvaMethod *override, OrvaMethod *base)
{
	if (orva_security_hooked_manager_active () && (base->flags & METHOD_ATTRIBUTE_HAS_SECURITY) &&
	        orva_security_hooks.inheritancedemand_method)
		orva_security_hooks.inheritancedemand_method (override, base);
	if (orva_security_hooked_mode () == 1 && orva_security_hooks.core_clr_check_override)
		orva_security_hooks.core_clr_check_override (klass, override, base);
}

// Builds the table and publishes it; the caller holds the loader lock and keeps ownership of
// overrides. The work is done in a scratch table and klass->vtable is stored only at the end, so a
// failed build leaves it NULL. Once the scratch table exists, exits must go through the out label,
// which releases the table, the map and the list.
extern "C" void
orva_class_setup_vtable_general (OrvaClass *klass, OrvaMethod **overrides, int onum, OrvaegList *in_setup)
{
	if (klass->vtable)
		return;
	if (!check_override_pairs (klass, overrides, onum))
		return;

	OrvaError error;
	OrvaegPtrArray *ifaces = orva_class_get_implemented_interfaces (klass, &error);
	if (!orva_error_ok (&error)) {
		char *name = orva_type_get_full_name (klass);
		fail_printf (klass, "Could not resolve %s interfaces due to %s", name, orva_error_get_message (&error));
		orvaeg_g_free (name);
		orva_error_cleanup (&error);
		return;
	}
	// Upper bound for the scratch table: the methods of the implemented interfaces, the parent's
	// slots, the class's own methods and one entry for a vector's store method. Non-virtual
	// methods are counted too, so the final table may be smaller. The sum is 64-bit so that it can
	// be compared with the limit before it is used as a size.
	gint64 max_vtsize = 0;
	if (ifaces) {
		for (guint i = 0; i < ifaces->len; i++) {
			OrvaClass *ic = (OrvaClass *) ifaces->pdata [i];
			orva_class_setup_methods (ic);
			max_vtsize += ic->method.count;
		}
		orvaeg_g_ptr_array_free (ifaces, TRUE);
	}
	int cur_slot = 0;
	OrvaClass *parent = klass->parent;
	if (parent) {
		orva_class_init (parent);
		orva_class_setup_vtable_full (parent, in_setup);
		if (parent->exception_type) {
			char *name = orva_type_get_full_name (parent);
			fail_printf (klass, "Parent %s failed to load", name);
			orvaeg_g_free (name);
			return;
		}
		max_vtsize += parent->vtable_size;
		cur_slot = parent->vtable_size;
	}
	max_vtsize += klass->method.count;
	int stelemref_slot = -1;
	// A vector of a reference type gets one extra slot right after the parent's, taken before the
	// interface blocks are placed. With a parent of 4 slots it is slot 4, and the interface set-up
	// below starts from 5.
	if (klass->rank == 1 && !klass->element_class->valuetype) {
		stelemref_slot = cur_slot++;
		max_vtsize++;
	}
	if (max_vtsize > 0x7FFFFFF) {
		fail_vtable_setup (klass);
		return;
	}

	OrvaMethod *stack_vtable [STACK_VTABLE_SLOTS];
	OrvaMethod **vtable = max_vtsize <= STACK_VTABLE_SLOTS ? stack_vtable : (OrvaMethod **) orvaeg_malloc0 (sizeof (OrvaMethod *) * (size_t) max_vtsize);
	memset (vtable, 0, sizeof (OrvaMethod *) * (size_t) (max_vtsize ? max_vtsize : 1));
	OrvaegHashTable *override_map = NULL;
	OrvaegSList *virt_methods = NULL;

	// Reserves the interface blocks, starting from the slots taken so far, and returns the new
	// slot count, or -1 on failure.
	cur_slot = setup_interface_offsets (klass, cur_slot, TRUE);
	if (cur_slot == -1)
		goto out;

	if (klass->generic_class) {
		// An instance has the same slot layout as its definition, so the finished table is
		// inflated entry by entry and none of the matching below runs. The definition must
		// therefore be built first.
		OrvaClass *gklass = klass->generic_class->container_class;
		orva_class_init (gklass);
		orva_class_setup_vtable_full (gklass, in_setup);
		if (gklass->exception_type) {
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
			goto out;
		}
		OrvaMethod **tmp = (OrvaMethod **) class_alloc0 (klass, sizeof (OrvaMethod *) * (gklass->vtable_size + 1));
		for (int i = 0; i < gklass->vtable_size; i++) {
			if (!gklass->vtable [i])
				continue;
			tmp [i] = orva_class_inflate_generic_method_full_checked (gklass->vtable [i], klass,
			        orva_class_get_context (klass), &error);
			if (!orva_error_ok (&error) || !tmp [i]) {
				fail_printf (klass, "Could not inflate method due to %s",
				        orva_error_ok (&error) ? "(null)" : orva_error_get_message (&error));
				orva_error_cleanup (&error);
				goto out;
			}
			// The slot is copied and not set to i, because the two can differ: a method that also
			// fills an interface slot stands at several indexes but has one slot number.
			tmp [i]->slot = gklass->vtable [i]->slot;
		}
		klass->vtable_size = gklass->vtable_size;
		barrier ();
		klass->vtable = tmp;
		orva_class_setup_methods (klass);
		if (klass->methods && gklass->methods)
			for (guint32 i = 0; i < klass->method.count && i < gklass->method.count; i++)
				if (klass->methods [i] && klass->methods [i]->slot == -1 && gklass->methods [i])
					klass->methods [i]->slot = gklass->methods [i]->slot;
		goto out;
	}

	if (parent && parent->vtable_size)
		memcpy (vtable, parent->vtable, sizeof (OrvaMethod *) * parent->vtable_size);
	if (stelemref_slot >= 0) {
		OrvaMethod *method = orva_marshal_get_virtual_stelemref (klass);
		if (method) {
			if (method->slot == 0 || method->slot == -1)
				method->slot = (gint16) stelemref_slot;
			else
				orvaeg_assert (method->slot == stelemref_slot);
			vtable [stelemref_slot] = method;
		}
	}

	// Interface overrides go first, so that the name matching below finds them in override_map and
	// leaves their slots alone. A declaration's slot counts from the start of its interface's
	// block: slot 2 of an interface at offset 10 is entry 12 here. Overrides of class methods wait
	// until the class's own methods have their slots.
	for (int i = 0; i < onum; i++) {
		OrvaMethod *decl = overrides [i * 2];
		if (!is_interface_or_param (decl->klass))
			continue;
		int dslot = orva_method_get_vtable_slot (decl);
		if (dslot == -1) {
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
			goto out;
		}
		dslot += orva_class_interface_offset (klass, decl->klass);
		orvaeg_assert (dslot >= 0 && dslot < max_vtsize);
		vtable [dslot] = overrides [i * 2 + 1];
		vtable [dslot]->slot = (gint16) dslot;
		if (!override_map)
			override_map = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
		orvaeg_g_hash_table_insert (override_map, decl, overrides [i * 2 + 1]);
	}

	{
		gpointer iter = NULL;
		OrvaMethod *cm;
		while ((cm = orva_class_get_virtual_methods (klass, &iter)))
			virt_methods = orvaeg_g_slist_prepend (virt_methods, cm);
		/* New slots follow declaration order: the class library relies on Object's Equals,
         * Finalize, GetHashCode and ToString taking slots 0 to 3. */
		virt_methods = orvaeg_g_slist_reverse (virt_methods);
	}
	if (klass->exception_type) {
		fail_vtable_setup (klass);
		goto out;
	}

	for (int i = 0; i < klass->interface_offsets_count; i++) {
		OrvaClass *ic = klass->implemented_interfaces [i];
		int ic_offset = klass->interface_offsets [i];
		orva_class_setup_methods (ic);
		if (ic->exception_type) {
			fail_vtable_setup (klass);
			goto out;
		}
		// TRUE when the class lists the interface itself and does not merely inherit it, which
		// lets its new-slot methods take over slots that the parent filled. A class without a
		// parent counts as listing all of them.
		gboolean explicitly = !parent;
		for (int k = 0; k < klass->interface_count && !explicitly; k++)
			if (klass->interfaces [k] == ic)
				explicitly = TRUE;
		for (guint32 im_index = 0; im_index < ic->method.count; im_index++) {
			OrvaMethod *im = ic->methods [im_index];
			if (!im || (im->flags & METHOD_ATTRIBUTE_STATIC))
				continue;
			int im_slot = ic_offset + im->slot;
			orvaeg_assert (im_slot >= 0 && im_slot < max_vtsize);
			OrvaMethod *override_im = override_map ? (OrvaMethod *) orvaeg_g_hash_table_lookup (override_map, im) : NULL;
			if (override_im) {
				orvaeg_assert (vtable [im_slot] == override_im);
				continue;
			}
			// The loop does not stop at a match: a later method can still replace it, provided
			// that it is marked new-slot and the class lists the interface itself.
			for (OrvaegSList *l = virt_methods; l; l = l->next) {
				OrvaMethod *cm = (OrvaMethod *) l->data;
				if (check_interface_method_override (klass, im, cm, TRUE, explicitly, vtable [im_slot] == NULL, FALSE)) {
					vtable [im_slot] = cm;
					if (cm->slot < 0)
						cm->slot = (gint16) im_slot;
				}
				if (klass->exception_type)
					break;
			}
			if (klass->exception_type) {
				fail_vtable_setup (klass);
				goto out;
			}
			// If the class has no match of its own, the parent's table is tried from the highest
			// slot down and the first match wins. Passing FALSE for require_newslot also rules out
			// the qualified array names.
			if (!vtable [im_slot] && parent) {
				for (int cm_index = parent->vtable_size - 1; cm_index >= 0; cm_index--) {
					OrvaMethod *cm = parent->vtable [cm_index];
					if (cm && check_interface_method_override (klass, im, cm, FALSE, FALSE, TRUE, FALSE)) {
						vtable [im_slot] = cm;
						if (cm->slot < 0)
							cm->slot = (gint16) im_slot;
						break;
					}
					if (klass->exception_type)
						break;
				}
				if (klass->exception_type) {
					fail_vtable_setup (klass);
					goto out;
				}
			}
		}
	}

	// Only a concrete class must fill its interface slots at this point; an abstract one may leave
	// them empty. The traces list the explicit overrides and the class's methods before the class
	// is failed.
	if (!(klass->flags & TYPE_ATTRIBUTE_ABSTRACT)) {
		for (int i = 0; i < klass->interface_offsets_count; i++) {
			OrvaClass *ic = klass->implemented_interfaces [i];
			int ic_offset = klass->interface_offsets [i];
			for (guint32 im_index = 0; im_index < ic->method.count; im_index++) {
				OrvaMethod *im = ic->methods [im_index];
				if (!im || (im->flags & METHOD_ATTRIBUTE_STATIC))
					continue;
				int im_slot = ic_offset + im->slot;
				if (vtable [im_slot])
					continue;
				for (int j = 0; j < onum; j++) {
					OrvaMethod *d = overrides [j * 2], *b = overrides [j * 2 + 1];
					orva_trace (ORVAEG_LOG_LEVEL_WARNING, ORVA_TRACE_TYPE, " at slot %d: %s (%d) overrides %s (%d)\n",
					        im_slot, b->name, b->slot, d->name, d->slot);
				}
				char *cname = orva_type_get_full_name (klass);
				OrvaMethodSignature *isig = orva_method_signature (im);
				char *idesc = isig ? orva_signature_get_desc (isig, FALSE) : orvaeg_strdup ("");
				orva_trace (ORVAEG_LOG_LEVEL_WARNING, ORVA_TRACE_TYPE,
				        "no implementation for interface method %s::%s(%s) in class %s\n", ic->name, im->name,
				        idesc, cname);
				orvaeg_g_free (idesc);
				if (!klass->methods && count_virtual_methods (klass) < 0) {
					orva_trace (ORVAEG_LOG_LEVEL_WARNING, ORVA_TRACE_TYPE, "CLASS %s failed to resolve methods\n",
					        klass->name);
				} else {
					orva_class_setup_methods (klass);
					for (guint32 j = 0; klass->methods && j < klass->method.count; j++) {
						OrvaMethod *cm = klass->methods [j];
						OrvaMethodSignature *csig = cm ? orva_method_signature (cm) : NULL;
						char *cdesc = csig ? orva_signature_get_desc (csig, FALSE) : orvaeg_strdup ("");
						orva_trace (ORVAEG_LOG_LEVEL_WARNING, ORVA_TRACE_TYPE, "METHOD %s(%s)\n", cm ? cm->name : "",
						        cdesc);
						orvaeg_g_free (cdesc);
					}
				}
				orvaeg_g_free (cname);
				fail_vtable_setup (klass);
				goto out;
			}
		}
	}

	// Gives each virtual method of the class its slot. A method without the new-slot flag searches
	// the parents, nearest first, for a virtual method of the same name and signature and takes
	// over its slot. If there is none, a slot from the interface matching is kept, or else a new
	// one is handed out.
	for (OrvaegSList *l = virt_methods; l; l = l->next) {
		OrvaMethod *cm = (OrvaMethod *) l->data;
		if (!(cm->flags & METHOD_ATTRIBUTE_NEW_SLOT)) {
			gboolean found = FALSE;
			for (OrvaClass *k = parent; k && !found; k = k->parent) {
				gpointer iter = NULL;
				OrvaMethod *m1;
				while ((m1 = orva_class_get_virtual_methods (k, &iter))) {
					if (strcmp (cm->name, m1->name) != 0)
						continue;
					OrvaMethodSignature *s1 = orva_method_signature (cm), *s2 = orva_method_signature (m1);
					if (!s1 || !s2) {
						orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
						goto out;
					}
					if (!orva_metadata_signature_equal (s1, s2))
						continue;
					int mslot = orva_method_get_vtable_slot (m1);
					if (mslot == -1) {
						fail_vtable_setup (klass);
						goto out;
					}
					if (is_wcf_hack_disabled () && !orva_method_can_access_method_full (cm, m1, NULL)) {
						fail_not_accessible (klass, cm, m1);
						goto out;
					}
					check_override_security (klass, cm, m1);
					if (klass->exception_type) {
						fail_vtable_setup (klass);
						goto out;
					}
					cm->slot = (gint16) mslot;
					orvaeg_assert (cm->slot < max_vtsize);
					if (!override_map)
						override_map = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
					orvaeg_g_hash_table_insert (override_map, m1, cm);
					found = TRUE;
					break;
				}
				// The iterator returns NULL for a class whose methods failed as well as at the
				// end, so without this test an override could be given a new slot by mistake.
				if (k->exception_type) {
					fail_vtable_setup (klass);
					goto out;
				}
			}
		}
		// A new-slot method that can be overridden gets a slot apart from the interface's. If
		// matching gave it slot 7 and cur_slot is 12, it moves to 12 while entry 7 goes on
		// pointing to it. A final method keeps 7, since no subclass can override it.
		if ((cm->flags & METHOD_ATTRIBUTE_NEW_SLOT) && !(cm->flags & METHOD_ATTRIBUTE_FINAL))
			cm->slot = -1;
		if (cm->slot < 0) {
			// The highest number handed out here is 32766, which keeps the slot within 16 bits and
			// the count at 32767 or less.
			if (cur_slot >= max_vtsize || cur_slot > MAX_VTABLE_SLOTS - 1) {
				fail_vtable_setup (klass);
				goto out;
			}
			cm->slot = (gint16) cur_slot++;
		}
		if (!(cm->flags & METHOD_ATTRIBUTE_ABSTRACT))
			vtable [cm->slot] = cm;
	}

	// These declarations have their slot used as it stands, with no interface offset. The pass
	// runs after the class's own methods are placed, so an explicit override has the last word on
	// a slot that both would fill.
	for (int i = 0; i < onum; i++) {
		OrvaMethod *decl = overrides [i * 2];
		if (is_interface_or_param (decl->klass))
			continue;
		orvaeg_assert (decl->slot != -1);
		vtable [decl->slot] = overrides [i * 2 + 1];
		overrides [i * 2 + 1]->slot = decl->slot;
		if (!override_map)
			override_map = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
		orvaeg_g_hash_table_insert (override_map, decl, overrides [i * 2 + 1]);
	}

	// Replaces an overridden method wherever else it stands. If the parent's method A fills slots
	// 4 and 7 and B overrides it in slot 4, entry 7 still holds A until this pass turns it into B.
	// Each entry is looked up once; the replacement is not looked up again.
	if (override_map) {
		for (gint64 i = 0; i < max_vtsize; i++) {
			if (!vtable [i])
				continue;
			OrvaMethod *cm = (OrvaMethod *) orvaeg_g_hash_table_lookup (override_map, vtable [i]);
			if (cm)
				vtable [i] = cm;
		}
	}

	if (!(klass->flags & TYPE_ATTRIBUTE_ABSTRACT)) {
		for (int i = 0; i < cur_slot; i++) {
			OrvaMethod *m = vtable [i];
			if (!m || (m->flags & (METHOD_ATTRIBUTE_ABSTRACT | METHOD_ATTRIBUTE_STATIC))) {
				char *cname = orva_type_get_full_name (klass);
				char *mname = m ? full_method_name (m) : orvaeg_strdup ("none");
				fail_printf (klass, "Type %s has invalid vtable method slot %d with method %s", cname, i, mname);
				orvaeg_g_free (cname);
				orvaeg_g_free (mname);
				goto out;
			}
		}
	}

	// The limit above covers new slots only, but the interface blocks raise cur_slot too, so the
	// total is checked again.
	if (cur_slot > MAX_VTABLE_SLOTS) {
		fail_vtable_setup (klass);
		goto out;
	}
	if (klass->vtable_size)
		orvaeg_assert (cur_slot == klass->vtable_size);
	klass->vtable_size = cur_slot;

	// A class that changes no entry shares its parent's array, which saves memory. Such a table
	// must not be written to or freed for the sake of one class, as the other reads it too.
	if (parent && parent->vtable_size == klass->vtable_size &&
	        memcmp (parent->vtable, vtable, sizeof (OrvaMethod *) * parent->vtable_size) == 0) {
		barrier ();
		klass->vtable = parent->vtable;
	} else {
		// The extra entry keeps the request above zero bytes when the class has no slots; a NULL
		// vtable would mean not built yet.
		OrvaMethod **tmp = (OrvaMethod **) class_alloc0 (klass, sizeof (OrvaMethod *) * (klass->vtable_size + 1));
		memcpy (tmp, vtable, sizeof (OrvaMethod *) * klass->vtable_size);
		barrier ();
		klass->vtable = tmp;
	}

	if (orva_print_vtable)
		print_vtable_dump (klass, klass->vtable, klass->vtable_size);

out:
	if (override_map)
		orvaeg_g_hash_table_destroy (override_map);
	orvaeg_g_slist_free (virt_methods);
	if (vtable != stack_vtable)
		orvaeg_g_free (vtable);
}

// Builds the table once, under the loader lock. The tests made before taking the lock are repeated
// inside it, since another thread may have finished or failed the class meanwhile. A class already
// on in_setup is left alone without a failure, which ends cycles through parents and type
// arguments. Parents and definitions are built through this same function with the lock held, so
// the lock must allow nested locking by one thread.
extern "C" void
orva_class_setup_vtable_full (OrvaClass *klass, OrvaegList *in_setup)
{
	if (klass->vtable)
		return;
	if (is_interface_or_param (klass)) {
		orva_class_setup_methods (klass);
		return;
	}
	if (klass->exception_type || orvaeg_g_list_find (in_setup, klass))
		return;
	orva_loader_lock ();
	if (klass->vtable || klass->exception_type) {
		orva_loader_unlock ();
		return;
	}
	// One node is put in front for this call and later unlinked and freed; the rest of the list
	// belongs to the callers.
	OrvaegList *list = orvaeg_g_list_prepend (in_setup, klass);
	if (klass->generic_class && !orva_class_check_vtable_constraints (klass, list)) {
		orvaeg_g_list_remove_link (list, list);
		orvaeg_g_list_free_1 (list);
		orva_loader_unlock ();
		return;
	}
	OrvaMethod **overrides = NULL;
	gint32 onum = 0;
	gboolean ok;
	if (klass->generic_class) {
		OrvaClass *gklass = klass->generic_class->container_class;
		ok = orva_class_get_overrides_full (gklass->image, gklass->type_token, &overrides, &onum,
		        orva_class_get_context (klass));
	} else if (klass->image->dynamic) {
		/* A class built at run time declares its overrides on its builder, not in MethodImpl rows. */
		ok = TRUE;
		if (type_builder_hooks.get_overrides)
			type_builder_hooks.get_overrides (klass, &overrides, &onum);
	} else {
		ok = orva_class_get_overrides_full (klass->image, klass->type_token, &overrides, &onum,
		        klass->generic_container ? &klass->generic_container->context : NULL);
	}
	if (!ok) {
		fail (klass, "Could not load list of method overrides");
		/* The class keeps the failure; the reader's error must not fail the next class. */
		orva_loader_clear_error ();
	} else
		orva_class_setup_vtable_general (klass, overrides, onum, list);
	orvaeg_g_free (overrides);
	orvaeg_g_list_remove_link (list, list);
	orvaeg_g_list_free_1 (list);
	orva_loader_unlock ();
}

extern "C" void
orva_class_setup_vtable (OrvaClass *klass, OrvaMethod **overrides, int onum)
{
	(void) overrides;
	(void) onum;
	orva_class_setup_vtable_full (klass, NULL);
}

/* ---------------------------------------------------------------------------------------
 * The dump.
 * ------------------------------------------------------------------------------------- */

static void
print_iface_line (int index, OrvaClass *ic, int offset)
{
	printf ("  [%03d][UUID %03d][SLOT %03d][SIZE  %03d] interface %s.%s\n", index, ic->interface_id, offset,
	        count_virtual_methods (ic), ic->name_space, ic->name);
}

// Expects the finished table. Prints the interface offsets and the interface bitmap, the
// interfaces of each class up the parent chain, the filled slots and, last, the interface blocks,
// those the class lists itself before those its parents list.
static void
print_vtable_dump (OrvaClass *klass, OrvaMethod **vtable, int size)
{
	char *name = orva_type_get_full_name (klass);
	printf ("Packed interface table for class %s has size %d\n", name, klass->interface_offsets_count);
	for (int i = 0; i < klass->interface_offsets_count; i++)
		print_iface_line (i, klass->implemented_interfaces [i], klass->interface_offsets [i]);
	printf ("Interface flags: ");
	// One bit per interface id, up to and including max_interface_id: id 10 is bit 2 of byte 1.
	for (int i = 0; i <= klass->max_interface_id; i++)
		printf ("(%d,%s)", i, (klass->interface_bitmap [i >> 3] & (1 << (i & 7))) ? "T" : "F");
	printf ("\n");
	printf ("Dump interface flags:");
	// Rounds the number of ids up to whole bytes: a highest id of 10 means 11 ids, and (11 + 7) /
	// 8 = 2.
	int bytes = (klass->max_interface_id + 1 + 7) / 8;
	for (int i = 0; i < bytes; i++)
		printf (" %02X", klass->interface_bitmap [i]);
	printf ("\n");
	int level = 0;
	for (OrvaClass *k = klass; k; k = k->parent, level++) {
		char *kname = orva_type_get_full_name (k);
		printf ("[LEVEL %d] Implemented interfaces by class %s:\n", level, kname);
		orvaeg_g_free (kname);
		OrvaError error;
		OrvaegPtrArray *ifaces = orva_class_get_implemented_interfaces (k, &error);
		if (!orva_error_ok (&error)) {
			printf ("  Type failed due to %s\n", orva_error_get_message (&error));
			orva_error_cleanup (&error);
			continue;
		}
		if (!ifaces)
			continue;
		for (guint i = 0; i < ifaces->len; i++) {
			OrvaClass *ic = (OrvaClass *) ifaces->pdata [i];
			printf ("  [UIID %d] interface %s\n", ic->interface_id, ic->name);
			print_iface_line ((int) i, ic, orva_class_interface_offset (k, ic));
		}
		orvaeg_g_ptr_array_free (ifaces, TRUE);
	}
	int ifcount = 0;
	for (int i = 0; i < bytes; i++)
		ifcount += __builtin_popcount (klass->interface_bitmap [i]);
	printf ("VTable %s (vtable entries = %d, interfaces = %d)\n", name, size, ifcount);
	for (int i = 0; i < size; i++) {
		if (!vtable [i])
			continue;
		char *mname = full_method_name (vtable [i]);
		// The two numbers differ where a method stands in a slot besides its own, such as an
		// interface slot.
		printf ("  slot assigned: %03d, slot index: %03d %s\n", i, vtable [i]->slot, mname);
		orvaeg_g_free (mname);
	}
	if (klass->interface_offsets_count) {
		printf ("Interfaces %s.%s (max_iid = %d)\n", klass->name_space, klass->name, klass->max_interface_id);
		for (int i = 0; i < klass->interface_count; i++) {
			OrvaClass *ic = klass->interfaces [i];
			char *iname = orva_type_get_full_name (ic);
			printf ("  slot offset: %03d, method count: %03d, iid: %03d %s\n", orva_class_interface_offset (klass, ic),
			        count_virtual_methods (ic), ic->interface_id, iname);
			orvaeg_g_free (iname);
		}
		for (OrvaClass *k = klass->parent; k; k = k->parent) {
			for (int i = 0; i < k->interface_count; i++) {
				OrvaClass *ic = k->interfaces [i];
				char *iname = orva_type_get_full_name (ic);
				printf ("  parent slot offset: %03d, method count: %03d, iid: %03d %s\n",
				        orva_class_interface_offset (klass, ic), count_virtual_methods (ic), ic->interface_id, iname);
				orvaeg_g_free (iname);
			}
		}
	}
	orvaeg_g_free (name);
}
