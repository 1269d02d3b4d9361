/*
 * declsec.cpp: reading the DeclSecurity table. Flags are the OR of one bit per action an entity
 * carries; the queries fill action triples (base, non-CAS, choice) with the permission sets the
 * security manager and the JIT hand on. Only the table is read, no permission is evaluated.
 */
#include <string.h>

#include "metadata/types/declsec.h"
#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/loader/loader.h"
#include "metadata/types/marshal-hooks.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/table-lookups.h"

/* Action code to flag bit; 0 is no action. */
static const guint32 declsec_flags_map [] = {
	0,
	1u << 0,
	1u << 1,
	1u << 2,
	1u << 3,
	1u << 4,
	1u << 5,
	1u << 6,
	1u << 7,
	1u << 8,
	1u << 9,
	1u << 10,
	1u << 11,
	1u << 12,
	1u << 13,
	1u << 14,
	1u << 15,
	1u << 16,
	1u << 17,
};
// Highest valid index of declsec_flags_map, which has 19 entries including the unused 0. The two
// must change together, since actions index the map directly once they are checked against this
// limit.
#define MAX_ACTION 18

/* Class flags that make each query worth a look at the class's rows. */
#define DEMAND_MASK 0x21002u
// Action n owns bit n - 1, so link demand 6, its non-CAS variant 14 and its choice variant 16 give
// 0x20 + 0x2000 + 0x8000 = 0xA020. Each mask has to cover the same three actions its query passes
// to fill_actions_from_index, or matching class rows would be skipped.
#define LINKDEMAND_MASK 0xA020u
#define INHERITDEMAND_MASK 0x14040u

/* HasDeclSecurity coded index of a parent. */
#define PARENT_TYPE(row) (((row) << 2) | 0)
// The row number sits above a two-bit tag: method row 5 gives (5 << 2) | 1 = 21. The assembly
// constant 6 is row 1 with tag 2.
#define PARENT_METHOD(row) (((row) << 2) | 1)
#define PARENT_ASSEMBLY 6u

static const OrvaTableInfo *
declsec_table (OrvaImage *image)
{
	return &image->tables [ORVA_TABLE_DECLSECURITY];
}

static gboolean
image_has_declsec (OrvaImage *image)
{
	return image && declsec_table (image)->rows > 0;
}

/* Calls fn (action, row) for each row of the parent until it answers TRUE. */
template <typename F>
static void
for_each_row (OrvaImage *image, guint32 parent, F fn)
{
	if (!image_has_declsec (image))
		return;
	const OrvaTableInfo *t = declsec_table (image);
	// The parent is a coded index, not a token; a result of all ones means it has no rows.
	guint32 first = orva_metadata_declsec_from_index (image, parent);
	if (first == (guint32) -1)
		return;
	// The rows of one parent are adjacent, so the walk ends at the first row that belongs to
	// another.
	for (guint32 row = first; row < t->rows; row++) {
		if (orva_metadata_decode_row_col (t, (int) row, ORVA_DECL_SECURITY_PARENT) != parent)
			break;
		guint32 action = orva_metadata_decode_row_col (t, (int) row, ORVA_DECL_SECURITY_ACTION);
		if (fn (action, row))
			break;
	}
}

// ORs one bit per row, so repeated actions collapse: rows with actions 2 and 6 give 0x2 | 0x20 =
// 0x22. No rows give 0.
static guint32
get_flags (OrvaImage *image, guint32 parent)
{
	guint32 flags = 0;
	for_each_row (image, parent, [&] (guint32 action, guint32) {
		// The action is used as an array index on the next line, so a value outside 1 to 18 must
		// not get past this point.
		orvaeg_assert (action >= 1 && action <= MAX_ACTION);
		flags |= declsec_flags_map [action];
		return FALSE;
	});
	return flags;
}

/* The permission set of a row: the first byte after its length prefix, and the length. */
static void
fill_entry (OrvaImage *image, guint32 row, OrvaDeclSecurityEntry *entry)
{
	guint32 index = orva_metadata_decode_row_col (declsec_table (image), (int) row, ORVA_DECL_SECURITY_PERMISSIONSET);
	const char *p = orva_metadata_blob_heap (image, index);
	const char *data;
	// Decoding yields both the length and the position after the prefix. No copy is made here, so
	// the entry borrows the image's data and the caller must not free it.
	entry->size = orva_metadata_decode_blob_size (p, &data);
	entry->blob = data;
	entry->index = index;
}

// Sorts the parent's rows into the three slots by action and returns TRUE only if this call filled
// at least one. Slots are tested before they are written, so the caller has to zero the triple
// first.
static gboolean
fill_actions_from_index (OrvaImage *image, guint32 parent, OrvaDeclSecurityActions *actions, guint32 id_std,
        guint32 id_noncas, guint32 id_choice)
{
	gboolean result = FALSE;
	for_each_row (image, parent, [&] (guint32 action, guint32 row) {
		OrvaDeclSecurityEntry *entry = NULL;
		if (action == id_std)
			entry = &actions->demand;
		else if (action == id_noncas)
			entry = &actions->noncasdemand;
		else if (action == id_choice)
			entry = &actions->demandchoice;
		// A slot that already has a blob is left alone. The first of several rows with the same
		// action therefore wins, and entries from an earlier call on the same triple survive.
		if (entry && !entry->blob) {
			fill_entry (image, row, entry);
			result = TRUE;
		}
		// FALSE keeps the walk going, as the other slots may be served by later rows.
		return FALSE;
	});
	return result;
}

static guint32
method_parent (OrvaMethod *method)
{
	// The low 24 bits of a token are its row number; the top byte, which names the table, is
	// dropped.
	return PARENT_METHOD ((method->token & 0xffffff));
}

static guint32
class_parent (OrvaClass *klass)
{
	return PARENT_TYPE ((klass->type_token & 0xffffff));
}

/* A managed-to-native or managed-to-managed wrapper stands for the method it wraps; other
 * methods stand for themselves. NULL when a wrapper wraps nothing. */
static OrvaMethod *
real_method (OrvaMethod *method)
{
	if (method->wrapper_type == ORVA_WRAPPER_MANAGED_TO_NATIVE || method->wrapper_type == ORVA_WRAPPER_MANAGED_TO_MANAGED)
		return orva_marshal_hooked_method_from_wrapper (method);
	return method;
}

extern "C" {

guint32
orva_declsec_flags_from_method (OrvaMethod *method)
{
	// The attribute flag spares methods without security the table search. Unlike the class query,
	// the result is not cached, so each call for a flagged method walks the rows again.
	if (!(method->flags & METHOD_ATTRIBUTE_HAS_SECURITY))
		return 0;
	orva_class_init (method->klass);
	return get_flags (method->klass->image, method_parent (method));
}

// Keeps the computed flags in the class's ext record. Zero there means not computed yet, so a
// flagged class whose rows yield no bits is computed anew on each call.
guint32
orva_declsec_flags_from_class (OrvaClass *klass)
{
	if (!(klass->flags & TYPE_ATTRIBUTE_HAS_SECURITY))
		return 0;
	if (klass->ext) {
		guint32 cached = __atomic_load_n (&klass->ext->declsec_flags, __ATOMIC_RELAXED);
		if (cached)
			return cached;
	}
	// The lock covers only getting the ext record; the rows are read after it is released.
	orva_loader_lock ();
	OrvaClassExt *ext = orva_class_alloc_ext (klass);
	orva_loader_unlock ();
	guint32 flags = get_flags (klass->image, class_parent (klass));
	/* Concurrent computations store the same value. */
	__atomic_store_n (&ext->declsec_flags, flags, __ATOMIC_RELAXED);
	return flags;
}

guint32
orva_declsec_flags_from_assembly (OrvaAssembly *assembly)
{
	return get_flags (assembly->image, PARENT_ASSEMBLY);
}

// Merges the demands of a method and its class slot by slot. If the method has action 2 and the
// class has 2 and 13, demand comes from the method and noncasdemand from the class. On FALSE the
// triple may be untouched, so read it only after TRUE.
gboolean
orva_declsec_get_demands (OrvaMethod *method, OrvaDeclSecurityActions *demands)
{
	if (!image_has_declsec (method->klass->image))
		return FALSE;
	method = real_method (method);
	if (!method)
		return FALSE;
	gboolean result = FALSE;
	if (method->flags & METHOD_ATTRIBUTE_HAS_SECURITY) {
		orva_class_init (method->klass);
		memset (demands, 0, sizeof (*demands));
		result = fill_actions_from_index (method->klass->image, method_parent (method), demands,
		        ORVA_SECURITY_ACTION_DEMAND, ORVA_SECURITY_ACTION_NONCASDEMAND,
		        ORVA_SECURITY_ACTION_DEMANDCHOICE);
	}
	OrvaClass *klass = method->klass;
	// The class flags are usually cached, so a class without any of the three demand actions
	// avoids a second walk.
	if ((klass->flags & TYPE_ATTRIBUTE_HAS_SECURITY) && (orva_declsec_flags_from_class (klass) & DEMAND_MASK)) {
		/* Entries the method filled take precedence over the class's. */
		if (!result) {
			orva_class_init (klass);
			memset (demands, 0, sizeof (*demands));
		}
		// The OR keeps a TRUE from the method when the class adds nothing.
		result |= fill_actions_from_index (klass->image, class_parent (klass), demands,
		        ORVA_SECURITY_ACTION_DEMAND, ORVA_SECURITY_ACTION_NONCASDEMAND,
		        ORVA_SECURITY_ACTION_DEMANDCHOICE);
	}
	return result;
}

// Class and method entries go to separate triples, so neither hides the other, and TRUE means at
// least one of them has an entry. The early FALSE returns leave both triples unwritten.
gboolean
orva_declsec_get_linkdemands (OrvaMethod *method, OrvaDeclSecurityActions *klass_actions,
        OrvaDeclSecurityActions *method_actions)
{
	if (!image_has_declsec (method->klass->image))
		return FALSE;
	method = real_method (method);
	if (!method)
		return FALSE;
	memset (klass_actions, 0, sizeof (*klass_actions));
	memset (method_actions, 0, sizeof (*method_actions));
	gboolean result = FALSE;
	if (method->flags & METHOD_ATTRIBUTE_HAS_SECURITY) {
		orva_class_init (method->klass);
		result |= fill_actions_from_index (method->klass->image, method_parent (method), method_actions,
		        ORVA_SECURITY_ACTION_LINKDEMAND, ORVA_SECURITY_ACTION_NONCASLINKDEMAND,
		        ORVA_SECURITY_ACTION_LINKDEMANDCHOICE);
	}
	OrvaClass *klass = method->klass;
	if ((klass->flags & TYPE_ATTRIBUTE_HAS_SECURITY) && (orva_declsec_flags_from_class (klass) & LINKDEMAND_MASK)) {
		orva_class_init (klass);
		result |= fill_actions_from_index (klass->image, class_parent (klass), klass_actions,
		        ORVA_SECURITY_ACTION_LINKDEMAND, ORVA_SECURITY_ACTION_NONCASLINKDEMAND,
		        ORVA_SECURITY_ACTION_LINKDEMANDCHOICE);
	}
	return result;
}

gboolean
orva_declsec_get_inheritdemands_class (OrvaClass *klass, OrvaDeclSecurityActions *demands)
{
	// The tests run from cheap to costly: the flags, which may need a table walk, are asked for
	// only when the image has rows and the class is marked.
	if (!image_has_declsec (klass->image) || !(klass->flags & TYPE_ATTRIBUTE_HAS_SECURITY) ||
	        !(orva_declsec_flags_from_class (klass) & INHERITDEMAND_MASK))
		return FALSE;
	orva_class_init (klass);
	memset (demands, 0, sizeof (*demands));
	return fill_actions_from_index (klass->image, class_parent (klass), demands, ORVA_SECURITY_ACTION_INHERITDEMAND,
	        ORVA_SECURITY_ACTION_NONCASINHERITANCE,
	        ORVA_SECURITY_ACTION_INHERITDEMANDCHOICE);
}

// Considers the method's own rows only; those of its class are answered by
// orva_declsec_get_inheritdemands_class.
gboolean
orva_declsec_get_inheritdemands_method (OrvaMethod *method, OrvaDeclSecurityActions *demands)
{
	if (!image_has_declsec (method->klass->image))
		return FALSE;
	method = real_method (method);
	if (!method || !(method->flags & METHOD_ATTRIBUTE_HAS_SECURITY))
		return FALSE;
	orva_class_init (method->klass);
	memset (demands, 0, sizeof (*demands));
	return fill_actions_from_index (method->klass->image, method_parent (method), demands,
	        ORVA_SECURITY_ACTION_INHERITDEMAND, ORVA_SECURITY_ACTION_NONCASINHERITANCE,
	        ORVA_SECURITY_ACTION_INHERITDEMANDCHOICE);
}

// Finds the first row of the parent with exactly this action. The entry is written only when the
// result is TRUE.
static gboolean
get_declsec_action (OrvaImage *image, guint32 parent, guint32 action, OrvaDeclSecurityEntry *entry)
{
	gboolean found = FALSE;
	for_each_row (image, parent, [&] (guint32 a, guint32 row) {
		if (a != action)
			return FALSE;
		fill_entry (image, row, entry);
		found = TRUE;
		return TRUE;
	});
	return found;
}

gboolean
orva_declsec_get_method_action (OrvaMethod *method, guint32 action, OrvaDeclSecurityEntry *entry)
{
	if (!(method->flags & METHOD_ATTRIBUTE_HAS_SECURITY))
		return FALSE;
	// The action is merely compared with the rows and never used as an index, so an unknown value
	// just finds nothing.
	return get_declsec_action (method->klass->image, method_parent (method), action, entry);
}

gboolean
orva_declsec_get_class_action (OrvaClass *klass, guint32 action, OrvaDeclSecurityEntry *entry)
{
	// Here the action does index the map, hence the upper limit. Action 0 passes, but it maps to
	// no bit and so ends in FALSE.
	orvaeg_assert (action <= MAX_ACTION);
	if (!(orva_declsec_flags_from_class (klass) & declsec_flags_map [action]))
		return FALSE;
	return get_declsec_action (klass->image, class_parent (klass), action, entry);
}

gboolean
orva_declsec_get_assembly_action (OrvaAssembly *assembly, guint32 action, OrvaDeclSecurityEntry *entry)
{
	return get_declsec_action (assembly->image, PARENT_ASSEMBLY, action, entry);
}

} // extern "C"
