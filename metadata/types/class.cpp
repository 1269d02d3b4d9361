/*
 * class.cpp: class records made from TypeDef rows, their parent and type set-up, recorded
 * failures, the nested-class list and the plain accessors.
 */
#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/loader/metadata-internals.h"

#include <atomic>
#include <string.h>

#include "metadata/loader/assembly.h"
#include "metadata/loader/loader.h"
#include "utils/orva-counters.h"
#include "metadata/loader/attributes.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/verifier/verify-internals.h"

/* Column numbers of the rows this file decodes. */
enum { TYPEDEF_FLAGS,
	TYPEDEF_NAME,
	TYPEDEF_NAMESPACE,
	TYPEDEF_EXTENDS,
	TYPEDEF_FIELD_LIST,
	TYPEDEF_METHOD_LIST,
	// Doubles as the column count (6), which sizes the cols array that a whole row is decoded
	// into. The order must match the columns of the TypeDef table.
	TYPEDEF_SIZE };
enum {
	FIELD_FLAGS,
	FIELD_NAME,
	FIELD_SIGNATURE,
	FIELD_SIZE
};

/* Property 0 of a class in its image's property table: the failure data. */
#define CLASS_PROP_EXCEPTION_DATA 0

extern "C" {
// These totals are plain integers raised in place; class creation adds to classes_size, and the
// extension allocator to class_ext_size, while holding the loader lock.
gint32 classes_size;
gint32 class_ext_size;
gint32 inflated_classes;
gint32 inflated_classes_size;
gint32 inflated_methods_size;
void (*orva_debugger_class_init_func) (OrvaClass *klass);
}

/* Generic instances made while a generic definition resolves its parent; guarded by the
 * loader lock. */
static int record_gclass_instantiation;
// The counter is a nesting depth, not a flag: resolving one generic definition's parent may start
// creating another. All levels share this list, and it is dropped when the depth returns to zero.
static OrvaegSList *gclass_recorded_list;

// Does nothing unless a generic definition is being created, so ordinary instances cost no list
// node. The caller needs the loader lock, since both the depth and the list are changed under it.
void
orva_class_record_instance (OrvaClass *klass)
{
	if (record_gclass_instantiation > 0)
		gclass_recorded_list = orvaeg_g_slist_append (gclass_recorded_list, klass);
}

extern "C" void
orva_classes_init (void)
{
	// The counters are registered by address, so the variables must stay valid for as long as the
	// counters can be read.
	orva_counters_register ("Inflated methods size", ORVA_COUNTER_GENERICS | ORVA_COUNTER_INT,
	        &inflated_methods_size);
	orva_counters_register ("Inflated classes", ORVA_COUNTER_GENERICS | ORVA_COUNTER_INT, &inflated_classes);
	orva_counters_register ("Inflated classes size", ORVA_COUNTER_GENERICS | ORVA_COUNTER_INT,
	        &inflated_classes_size);
	orva_counters_register ("OrvaClass size", ORVA_COUNTER_METADATA | ORVA_COUNTER_INT, &classes_size);
	orva_counters_register ("OrvaClassExt size", ORVA_COUNTER_METADATA | ORVA_COUNTER_INT, &class_ext_size);
}

extern "C" void
orva_classes_cleanup (void)
{
	/* The interface-id set belongs to the interface set-up and is released there. */
}

/* ---------------------------------------------------------------------------------------
 * The image's class cache: an intrusive hash keyed by type token.
 * ------------------------------------------------------------------------------------- */

struct _OrvaClassCache {
	// Chains run through next_in_class_cache inside the class records, so an entry needs no node
	// of its own and a record can sit in one such table at a time.
	OrvaClass **buckets;
	guint32 size;
	guint32 count;
};

static OrvaClass *
class_cache_lookup (OrvaImage *image, guint32 token)
{
	// The table is made by the first insert, so an image with no classes yet has none and every
	// lookup misses.
	OrvaClassCache *c = image->class_cache;
	if (!c)
		return NULL;
	for (OrvaClass *k = c->buckets [token % c->size]; k; k = k->next_in_class_cache)
		if (k->type_token == token)
			return k;
	return NULL;
}

// Does not look for duplicates: the caller must have missed in class_cache_lookup under the same
// lock. The record's type_token must already be set, because it selects the bucket.
static void
class_cache_insert (OrvaImage *image, OrvaClass *klass)
{
	OrvaClassCache *c = image->class_cache;
	if (!c) {
		c = (OrvaClassCache *) orvaeg_malloc0 (sizeof (OrvaClassCache));
		c->size = 64;
		c->buckets = (OrvaClass **) orvaeg_malloc0 (c->size * sizeof (OrvaClass *));
		image->class_cache = c;
	}
	// Grows fourfold once the average chain reaches two. The first table has 64 buckets, so the
	// insert that finds 128 entries moves them to 256 buckets, and the next growth comes at 512
	// entries.
	if (c->count >= c->size * 2) {
		guint32 nsize = c->size * 4;
		OrvaClass **nb = (OrvaClass **) orvaeg_malloc0 (nsize * sizeof (OrvaClass *));
		for (guint32 i = 0; i < c->size; i++) {
			for (OrvaClass *k = c->buckets [i], *next; k; k = next) {
				// The next link has to be saved first, because moving the record to its new bucket
				// overwrites that same field.
				next = k->next_in_class_cache;
				k->next_in_class_cache = nb [k->type_token % nsize];
				nb [k->type_token % nsize] = k;
			}
		}
		orvaeg_g_free (c->buckets);
		c->buckets = nb;
		c->size = nsize;
	}
	klass->next_in_class_cache = c->buckets [klass->type_token % c->size];
	c->buckets [klass->type_token % c->size] = klass;
	c->count++;
}

static void
free_name_cache_entry (gpointer value)
{
	orvaeg_g_hash_table_destroy ((OrvaegHashTable *) value);
}

// Builds the outer table of a two-level name lookup. Values are themselves hash tables and are
// destroyed with their entry; keys get no destructor, so the key strings belong to someone else
// and must outlive the table.
OrvaegHashTable *
orva_class_new_name_table (void)
{
	return orvaeg_g_hash_table_new_full (orvaeg_g_str_hash, orvaeg_g_str_equal, NULL, free_name_cache_entry);
}

static void
free_array_list (gpointer key, gpointer value, gpointer user_data)
{
	(void) key;
	(void) user_data;
	// Frees the list nodes only; the classes they point to are not released here.
	orvaeg_g_slist_free ((OrvaegSList *) value);
}

extern "C" void
orva_image_free_class_caches (OrvaImage *image)
{
	// Only the bucket array and the header are freed. The class records were allocated from the
	// image and go with its memory. Clearing each pointer afterwards makes a second call harmless.
	if (image->class_cache) {
		orvaeg_g_free (image->class_cache->buckets);
		orvaeg_g_free (image->class_cache);
		image->class_cache = NULL;
	}
	if (image->name_cache) {
		orvaeg_g_hash_table_destroy (image->name_cache);
		image->name_cache = NULL;
	}
	if (image->array_cache) {
		// The lists must go before the table does, since the table holds the pointers through
		// which they are reached.
		orvaeg_g_hash_table_foreach (image->array_cache, free_array_list, NULL);
		orvaeg_g_hash_table_destroy (image->array_cache);
		image->array_cache = NULL;
	}
	OrvaegHashTable **tables [] = { &image->szarray_cache, &image->ptr_cache, &image->var_cache_slow,
		&image->mvar_cache_slow };
	for (OrvaegHashTable **t : tables) {
		if (*t) {
			orvaeg_g_hash_table_destroy (*t);
			*t = NULL;
		}
	}
	/* The fast tables live in the image's pool. */
	image->var_cache_fast = NULL;
	image->mvar_cache_fast = NULL;
}

/* ---------------------------------------------------------------------------------------
 * Failures.
 * ------------------------------------------------------------------------------------- */

extern "C" char *
concat_two_strings_with_zero (OrvaImage *image, const char *s1, const char *s2)
{
	// Packs two strings into one image allocation, each with its own terminator: "Foo" and "Bar"
	// take 3 + 3 + 2 = 8 bytes, with the second string starting at offset 4. A reader finds it
	// just past the first terminator. The result must not be freed on its own.
	if (!s1)
		s1 = "(null)";
	if (!s2)
		s2 = "(null)";
	size_t len1 = strlen (s1), len2 = strlen (s2);
	char *s = (char *) orva_image_alloc (image, (guint) (len1 + len2 + 2));
	memcpy (s, s1, len1 + 1);
	memcpy (s + len1 + 1, s2, len2 + 1);
	return s;
}

// Records why a class cannot be used. The first failure wins: a later call returns FALSE and
// leaves both kind and data as they were. The data pointer is stored without a copy, so it must
// live as long as the image. The kind is kept in 8 bits.
extern "C" gboolean
orva_class_set_failure (OrvaClass *klass, guint32 ex_type, void *ex_data)
{
	orva_loader_lock ();
	if (klass->exception_type) {
		orva_loader_unlock ();
		return FALSE;
	}
	klass->exception_type = (guint8) ex_type;
	if (ex_data)
		orva_image_property_insert (klass->image, klass, CLASS_PROP_EXCEPTION_DATA, ex_data);
	orva_loader_unlock ();
	return TRUE;
}

extern "C" gpointer
orva_class_get_exception_data (OrvaClass *klass)
{
	return orva_image_property_lookup (klass->image, klass, CLASS_PROP_EXCEPTION_DATA);
}

/* "Namespace.Name", or the name alone for an empty namespace. */
static char *
dotted_name (OrvaClass *klass)
{
	if (klass->name_space && *klass->name_space)
		return orvaeg_g_strdup_printf ("%s.%s", klass->name_space, klass->name);
	return orvaeg_strdup (klass->name);
}

// Turns the loader's error into the failure data of a class. Strings are copied into the class's
// image because the record outlives the loader error. The layout of the data depends on the kind
// of error.
static void
set_failure_from_loader_error (OrvaClass *klass, OrvaLoaderError *error)
{
	// Leaving early avoids allocating image memory for data that orva_class_set_failure would
	// refuse anyway.
	if (klass->exception_type)
		return;
	gpointer data = NULL;
	switch (error->exception_type) {
	case ORVA_EXCEPTION_MISSING_METHOD:
		data = concat_two_strings_with_zero (klass->image, error->class_name, error->member_name);
		break;
	case ORVA_EXCEPTION_MISSING_FIELD: {
		// The joined name is a temporary heap string, freed once it has been copied into the
		// image. Without a class the first half of the data becomes "(null)".
		char *name = error->klass ? dotted_name (error->klass) : NULL;
		data = concat_two_strings_with_zero (klass->image, name, error->member_name);
		orvaeg_g_free (name);
		break;
	}
	case ORVA_EXCEPTION_TYPE_LOAD:
		data = concat_two_strings_with_zero (klass->image, error->class_name, error->assembly_name);
		break;
	case ORVA_EXCEPTION_FILE_NOT_FOUND: {
		// The message is stored with its %s still in place, followed by the assembly name as the
		// second string; whoever reports the failure has to do the formatting.
		const char *msg =
		        error->ref_only ? "Cannot resolve dependency to assembly '%s' because it has not been preloaded. When using the "
		                          "ReflectionOnly APIs, dependent assemblies must be pre-loaded or loaded on demand through the "
		                          "ReflectionOnlyAssemblyResolve event." :
		                          "Could not load file or assembly '%s' or one of its dependencies.";
		data = concat_two_strings_with_zero (klass->image, msg, error->assembly_name);
		break;
	}
	case ORVA_EXCEPTION_BAD_IMAGE:
		data = orva_image_strdup (klass->image, error->msg ? error->msg : "");
		break;
	default:
		/* The loader only records the kinds above; keep the kind without data otherwise. */
		break;
	}
	orva_class_set_failure (klass, error->exception_type, data);
}

// Takes ownership of msg and frees it on both paths, so callers pass a fresh heap string. A
// pending loader error takes precedence because it tells more than the caller's general message;
// it is then cleared so that it is not blamed on a later, unrelated load.
extern "C" void
orva_class_set_failure_from_loader_error (OrvaClass *klass, OrvaError *error, char *msg)
{
	OrvaLoaderError *lerror = orva_loader_get_last_error ();
	if (lerror) {
		set_failure_from_loader_error (klass, lerror);
		orva_error_set_from_loader_error (error);
		orva_loader_clear_error ();
		orvaeg_g_free (msg);
		return;
	}
	orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, orva_image_strdup (klass->image, msg));
	orva_error_set_type_load_class (error, klass, "%s", msg);
	orvaeg_g_free (msg);
}

/* Records a type-load failure with a copy of the message and reports it in the error too. */
static void
fail_type_load (OrvaClass *klass, OrvaError *error, const char *msg)
{
	orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, orva_image_strdup (klass->image, msg));
	// An error that is already set is left alone, so the earliest cause reaches the caller. A NULL
	// error means that only the class record is marked.
	if (error && orva_error_ok (error))
		orva_error_set_type_load_class (error, klass, "%s", msg);
}

/* ---------------------------------------------------------------------------------------
 * Parent and type set-up.
 * ------------------------------------------------------------------------------------- */

extern "C" gboolean
orva_is_corlib_image (OrvaImage *image)
{
	// A dynamic image is judged by its assembly's name, so a core library being built at run time
	// counts as well; other images are compared by identity with the loaded one.
	if (image && image->dynamic)
		return image->assembly && strcmp (image->assembly->aname.name, "mscorlib") == 0;
	return image == orva_defaults.corlib;
}

// Links the class to its parent and derives the delegate, valuetype and enumtype flags from it.
// The parent must already have its own flags, since they are inherited one level at a time. It
// must run before orva_class_setup_orva_type, which reads valuetype to choose the element type.
extern "C" void
orva_class_setup_parent (OrvaClass *klass, OrvaClass *parent)
{
	gboolean corlib = orva_is_corlib_image (klass->image);
	if (corlib && strcmp (klass->name, "Object") == 0 && strcmp (klass->name_space, "System") == 0) {
		klass->parent = NULL;
		klass->instance_size = sizeof (OrvaObject);
		return;
	}
	if (strcmp (klass->name, "<Module>") == 0) {
		klass->parent = NULL;
		klass->instance_size = 0;
		return;
	}
	// Interfaces and type variables leave here, before the check for a missing parent, so having
	// none is not recorded as a failure for them.
	if ((klass->flags & TYPE_ATTRIBUTE_INTERFACE) || klass->byval_arg.type == ORVA_TYPE_VAR ||
	        klass->byval_arg.type == ORVA_TYPE_MVAR) {
		klass->parent = NULL;
		return;
	}
	if (!parent) {
		/* Every class but the roots above has a parent: give it Object and record why. */
		klass->parent = orva_defaults.object_class;
		// Creation does not stop here: a TypeDef row with an empty Extends column still yields a
		// class, but one with a type-load failure on record.
		orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
		parent = klass->parent;
		if (!parent)
			return;
	}
	klass->parent = parent;
	/* A generic instance still being built: its flags come once it is complete. */
	if (parent->generic_class && !parent->name)
		return;
	// The flag starts at System.Delegate and passes down the chain, so a delegate type several
	// levels below it is found without walking its parents.
	klass->delegate = parent->delegate;
	if (corlib && strcmp (klass->name, "Delegate") == 0 && strcmp (klass->name_space, "System") == 0)
		klass->delegate = 1;
	gboolean parent_corlib = orva_is_corlib_image (parent->image);
	if (parent->enumtype ||
	        (parent_corlib && strcmp (parent->name, "ValueType") == 0 && strcmp (parent->name_space, "System") == 0))
		klass->valuetype = 1;
	// A struct derives from System.ValueType and gets valuetype alone; an enum derives from
	// System.Enum and gets both flags. System.Enum itself derives from ValueType and is marked as
	// a value type by the test above, which orva_class_setup_orva_type later undoes.
	if (parent_corlib && strcmp (parent->name, "Enum") == 0 && strcmp (parent->name_space, "System") == 0) {
		klass->valuetype = 1;
		klass->enumtype = 1;
	}
}

// Fills in the two type descriptors embedded in the class: byval_arg for the plain type and
// this_arg for the by-reference one. It needs name, name_space, flags and image, and the valuetype
// flag left by orva_class_setup_parent.
extern "C" void
orva_class_setup_orva_type (OrvaClass *klass)
{
	klass->this_arg.data.klass = klass->byval_arg.data.klass = klass;
	klass->this_arg.type = klass->byval_arg.type = ORVA_TYPE_CLASS;
	klass->this_arg.byref = 1;

	static const struct {
		const char *name;
		guint8 type;
		gboolean blittable;
	} primitives [] = {
		{ "Boolean", ORVA_TYPE_BOOLEAN, FALSE },
		{ "Char", ORVA_TYPE_CHAR, FALSE },
		{ "SByte", ORVA_TYPE_I1, TRUE },
		{ "Byte", ORVA_TYPE_U1, TRUE },
		{ "Int16", ORVA_TYPE_I2, TRUE },
		{ "UInt16", ORVA_TYPE_U2, TRUE },
		{ "Int32", ORVA_TYPE_I4, TRUE },
		{ "UInt32", ORVA_TYPE_U4, TRUE },
		{ "Int64", ORVA_TYPE_I8, TRUE },
		{ "UInt64", ORVA_TYPE_U8, TRUE },
		{ "Single", ORVA_TYPE_R4, TRUE },
		{ "Double", ORVA_TYPE_R8, TRUE },
		{ "IntPtr", ORVA_TYPE_I, TRUE },
		{ "UIntPtr", ORVA_TYPE_U, TRUE },
		{ "Void", ORVA_TYPE_VOID, FALSE },
	};

	gboolean corlib_system = orva_is_corlib_image (klass->image) && strcmp (klass->name_space, "System") == 0;
	guint8 t = ORVA_TYPE_CLASS;
	if (corlib_system) {
		if (strcmp (klass->name, "ValueType") == 0) {
			klass->blittable = 1;
		} else if (strcmp (klass->name, "Enum") == 0) {
			// System.Enum is a reference type although its parent is ValueType, so the flags
			// inherited from that parent are taken back and its element type stays
			// ORVA_TYPE_CLASS.
			klass->valuetype = 0;
			klass->enumtype = 0;
		} else if (strcmp (klass->name, "Object") == 0) {
			t = ORVA_TYPE_OBJECT;
		} else if (strcmp (klass->name, "String") == 0) {
			t = ORVA_TYPE_STRING;
		} else if (strcmp (klass->name, "TypedReference") == 0) {
			t = ORVA_TYPE_TYPEDBYREF;
			if (klass->valuetype)
				klass->blittable = 1;
		}
	}
	// TypedReference already has its own element type and skips this step. System.Int32 of the
	// core library becomes ORVA_TYPE_VALUETYPE, then ORVA_TYPE_I4 and blittable from the table; a
	// struct named Int32 in another image stays a plain value type.
	if (klass->valuetype && t == ORVA_TYPE_CLASS) {
		t = ORVA_TYPE_VALUETYPE;
		if (corlib_system) {
			for (const auto &p : primitives) {
				if (strcmp (klass->name, p.name) == 0) {
					t = p.type;
					if (p.blittable)
						klass->blittable = 1;
					break;
				}
			}
		}
	}
	klass->this_arg.type = klass->byval_arg.type = t;

	if ((klass->flags & TYPE_ATTRIBUTE_INTERFACE) || t == ORVA_TYPE_VAR || t == ORVA_TYPE_MVAR)
		klass->interface_id = (guint16) orva_get_unique_iid (klass);
}

/* ---------------------------------------------------------------------------------------
 * Creation from a TypeDef row.
 * ------------------------------------------------------------------------------------- */

/* [first, first + count) of the Field or MethodDef rows that a TypeDef row owns. A list column
 * beyond its table, or a following row whose column runs backwards, gives an empty range. */
static void
typedef_range (OrvaImage *image, guint32 row, int col, int table, guint32 *first, guint32 *count)
{
	// Rows in tokens count from 1 and decoding counts from 0, so row - 1 is this row and row is
	// the one after it. If this row's list is 5 and the next one's is 8, the result is first 4 and
	// count 3. The last TypeDef row has no successor and runs to the end of the table: list 8 of
	// 10 rows gives first 7 and count 3.
	const OrvaTableInfo *tdef = orva_image_get_table_info (image, ORVA_TABLE_TYPEDEF);
	guint32 rows = (guint32) orva_image_get_table_rows (image, table);
	guint32 list = orva_metadata_decode_row_col (tdef, (int) row - 1, (guint) col);
	*first = list ? list - 1 : 0;
	*count = 0;
	if (!list || list - 1 > rows)
		return;
	guint32 end = rows;
	if (row < tdef->rows) {
		guint32 next = orva_metadata_decode_row_col (tdef, (int) row, (guint) col);
		end = next ? next - 1 : 0;
		if (end > rows)
			end = rows;
	}
	if (end > *first)
		*count = end - *first;
}

/* The enum's underlying type: the first instance field with a valid field signature. */
static OrvaType *
enum_base_type (OrvaClass *klass, OrvaGenericContainer *container)
{
	const OrvaTableInfo *t = orva_image_get_table_info (klass->image, ORVA_TABLE_FIELD);
	// Needs klass->field to be filled in already. Static fields, such as the enum's named
	// constants, are skipped; the first instance field decides, and a bad signature there returns
	// NULL without trying later fields.
	for (guint32 i = 0; i < klass->field.count; i++) {
		guint32 row = klass->field.first + i;
		guint32 cols [FIELD_SIZE];
		orva_metadata_decode_row (t, (int) row, cols, FIELD_SIZE);
		if (cols [FIELD_FLAGS] & FIELD_ATTRIBUTE_STATIC)
			continue;
		if (!orva_verifier_verify_field_signature (klass->image, cols [FIELD_SIGNATURE], NULL))
			return NULL;
		guint32 size;
		const char *sig = orva_metadata_blob_heap_checked (klass->image, cols [FIELD_SIGNATURE], &size);
		if (!sig || size < 2 || *sig != 0x06)
			return NULL;
		OrvaType *ftype = orva_metadata_parse_type_full (klass->image, container, 0,
		        (guint16) cols [FIELD_FLAGS], sig + 1, NULL);
		return ftype;
	}
	return NULL;
}

// Closes the recording begun when this generic definition got its container, so it must run
// exactly once for each such start, on failure too. Instances made meanwhile could not get a
// parent, as their definition had none yet; they get it now.
static void
finish_recording (OrvaClass *klass)
{
	if (!klass->is_generic)
		return;
	orvaeg_assert (record_gclass_instantiation > 0);
	OrvaegSList *keep = NULL;
	// Instances of other definitions stay listed for the outer levels that are still resolving. If
	// klass ended up without a parent, its own instances are kept too, untouched, until the
	// outermost level drops the list.
	for (OrvaegSList *l = gclass_recorded_list; l; l = l->next) {
		OrvaClass *inst = (OrvaClass *) l->data;
		if (inst->generic_class->container_class == klass && !inst->parent && klass->parent)
			orva_generic_class_setup_parent (inst, klass);
		else
			keep = orvaeg_g_slist_append (keep, inst);
	}
	orvaeg_g_slist_free (gclass_recorded_list);
	gclass_recorded_list = keep;
	if (--record_gclass_instantiation == 0) {
		orvaeg_g_slist_free (gclass_recorded_list);
		gclass_recorded_list = NULL;
	}
}

static const char *const simd_suffixes [] = { "2d", "2ul", "2l", "4f", "4ui", "4i", "8s", "8us", "16b", "16sb" };

// Builds the class for a TypeDef token, or returns the cached one. Returns NULL with error set
// when a step fails, but the record remains in the cache with its failure noted. It calls itself
// for enclosing types, and parents can lead back here, so the loader lock must be recursive.
extern "C" OrvaClass *
orva_class_create_from_typedef (OrvaImage *image, guint32 type_token, OrvaError *error)
{
	orva_error_init (error);
	const OrvaTableInfo *tt = orva_image_get_table_info (image, ORVA_TABLE_TYPEDEF);
	guint32 row = type_token & 0xffffff;
	if ((type_token >> 24) != ORVA_TABLE_TYPEDEF || !tt || row < 1 || row > tt->rows) {
		orva_error_set_bad_image (error, image, "Invalid typedef token %x", type_token);
		return NULL;
	}

	orva_loader_lock ();
	// A hit may be a record that an outer call on this thread is still filling in, or one whose
	// creation failed earlier. Callers must therefore not take a non-NULL result as proof of a
	// complete class; exception_type tells of a failure.
	OrvaClass *klass = class_cache_lookup (image, type_token);
	if (klass) {
		orva_loader_unlock ();
		return klass;
	}

	guint32 cols [TYPEDEF_SIZE];
	orva_metadata_decode_row (tt, (int) row - 1, cols, TYPEDEF_SIZE);
	const char *name = orva_metadata_string_heap (image, cols [TYPEDEF_NAME]);
	const char *nspace = orva_metadata_string_heap (image, cols [TYPEDEF_NAMESPACE]);

	klass = (OrvaClass *) orva_image_alloc0 (image, sizeof (OrvaClass));
	// Both names are made non-NULL here because the set-up steps pass them straight to strcmp.
	klass->name = name ? name : "";
	klass->name_space = nspace ? nspace : "";
	ORVA_PROFILER_RAISE (class_event, (klass, ORVA_PROFILE_START_LOAD));
	klass->image = image;
	klass->type_token = type_token;
	klass->flags = cols [TYPEDEF_FLAGS];
	// The record must be in the cache before the parent is resolved. Otherwise a type that refers
	// back to itself, as in class C : Base<C>, would start a second record for the same token and
	// recurse without end.
	class_cache_insert (image, klass);
	classes_size += sizeof (OrvaClass);

	OrvaGenericContext *context = NULL;
	// The container comes before the parent because the parent may use the type's own parameters,
	// as in List<T> : Base<T>; its context is what lets those be resolved.
	OrvaGenericContainer *container = orva_metadata_load_generic_params (image, type_token, NULL);
	if (container) {
		klass->generic_container = container;
		klass->is_generic = 1;
		container->owner = klass;
		context = &container->context;
		record_gclass_instantiation++;
	}

	OrvaClass *parent = NULL;
	if (cols [TYPEDEF_EXTENDS]) {
		guint32 parent_token = orva_metadata_token_from_dor (cols [TYPEDEF_EXTENDS]);
		if ((parent_token >> 24) == ORVA_TABLE_TYPESPEC) {
			/* The TypeSpec may name an instance of this very class. */
			klass->this_arg.data.klass = klass->byval_arg.data.klass = klass;
			klass->this_arg.type = klass->byval_arg.type = ORVA_TYPE_CLASS;
			klass->this_arg.byref = 1;
		}
		parent = orva_class_get_full (image, parent_token, context);
		const char *cycle = NULL;
		if (!parent) {
			orva_class_set_failure_from_loader_error (
			        klass, error, orvaeg_g_strdup_printf ("Could not load parent, token is %x", parent_token));
		} else {
			// Walks up from the new parent. With A : B and B : A, creating A creates B, which
			// finds the unfinished A in the cache and takes it as parent; back in A, the walk goes
			// B, A and meets klass. Running this before the link is made keeps the parent chain
			// free of loops.
			for (OrvaClass *p = parent; p; p = p->parent) {
				if (p == klass) {
					cycle = "Cycle found while resolving parent";
					break;
				}
				// Catches a generic definition that derives from an instance of itself, such as
				// G<T> : G<int>. The instance is a different record, so the identity test above
				// does not see it.
				if (klass->generic_container && p->generic_class && p->generic_class->container_class == klass) {
					cycle = "Parent extends generic instance of this type";
					break;
				}
			}
			if (cycle)
				fail_type_load (klass, error, cycle);
		}
		if (!parent || cycle) {
			// The failed record stays reachable through the cache, so it still gets valid type
			// descriptors, and the recording depth raised for a generic definition is lowered
			// again.
			orva_class_setup_orva_type (klass);
			if (container) {
				klass->parent = NULL;
				finish_recording (klass);
			}
			orva_loader_unlock ();
			ORVA_PROFILER_RAISE (class_loaded, (klass, ORVA_PROFILE_FAILED));
			return NULL;
		}
	}

	// The order matters: the type set-up reads the flags that the parent step derives, and
	// finishing the recording hands the parent on to waiting instances, so klass->parent must be
	// set by then.
	orva_class_setup_parent (klass, parent);
	orva_class_setup_orva_type (klass);
	finish_recording (klass);

	guint32 enclosing = orva_metadata_nested_in_typedef (image, row);
	if (enclosing) {
		OrvaError nerror;
		// Uses an error of its own so that the detailed reason can be copied into the class record
		// before it is cleaned up, while the caller gets the shorter message.
		klass->nesting_class = orva_class_create_from_typedef (image, enclosing, &nerror);
		if (!klass->nesting_class) {
			fail_type_load (klass, NULL, orva_error_get_message (&nerror));
			orva_error_cleanup (&nerror);
			orva_error_set_type_load_class (error, klass, "Could not load nesting type");
			orva_loader_unlock ();
			ORVA_PROFILER_RAISE (class_loaded, (klass, ORVA_PROFILE_FAILED));
			return NULL;
		}
	}

	if ((klass->flags & TYPE_ATTRIBUTE_STRING_FORMAT_MASK) == TYPE_ATTRIBUTE_UNICODE_CLASS)
		klass->unicode = 1;
	// A class is its own element and cast class by default. An enum has both replaced below by its
	// underlying type.
	klass->element_class = klass->cast_class = klass;

	// Enums skip this step, which leaves interfaces_inited unset for them.
	if (!klass->enumtype) {
		OrvaClass **interfaces = NULL;
		guint count = 0;
		if (!orva_metadata_interfaces_from_typedef_full (image, type_token, &interfaces, &count, FALSE, context)) {
			orva_class_set_failure_from_loader_error (klass, error, orvaeg_strdup ("Could not load interfaces"));
			orva_loader_unlock ();
			ORVA_PROFILER_RAISE (class_loaded, (klass, ORVA_PROFILE_FAILED));
			return NULL;
		}
		klass->interfaces = interfaces;
		klass->interface_count = (guint16) count;
		klass->interfaces_inited = 1;
	}

	// Must come before the enum step, since enum_base_type walks the field range set here.
	typedef_range (image, row, TYPEDEF_FIELD_LIST, ORVA_TABLE_FIELD, &klass->field.first, &klass->field.count);
	typedef_range (image, row, TYPEDEF_METHOD_LIST, ORVA_TABLE_METHOD, &klass->method.first, &klass->method.count);

	if (orva_is_corlib_image (image) && strcmp (klass->name, "Array") == 0 && strcmp (klass->name_space, "System") == 0) {
		/* The bounds and length words of every array. */
		orvaeg_assert (klass->field.count == 0);
		klass->instance_size += 2 * sizeof (gpointer);
	}

	if (klass->enumtype) {
		OrvaType *base = enum_base_type (klass, container);
		if (base) {
			/* The parsed type lives in the image's pool; an inflated copy on the heap. */
			OrvaType *inflated = klass->generic_class ? orva_class_inflate_generic_type (base, orva_class_get_context (klass)) : NULL;
			klass->cast_class = klass->element_class = orva_class_from_orva_type (inflated ? inflated : base);
			// Freed only after the class has been looked up from it, since the lookup reads the
			// inflated type.
			orva_metadata_free_type (inflated);
		}
		if (!base || !klass->element_class) {
			// Even a failed enum gets int as its base, so code that follows element_class or
			// cast_class does not meet NULL.
			klass->cast_class = klass->element_class = orva_defaults.int32_class;
			fail_type_load (klass, error, "Could not enum basetype");
			orva_loader_unlock ();
			ORVA_PROFILER_RAISE (class_loaded, (klass, ORVA_PROFILE_FAILED));
			return NULL;
		}
	}

	if (klass->generic_container && !orva_metadata_load_generic_param_constraints_full (image, type_token, container)) {
		orva_class_set_failure_from_loader_error (klass, error,
		        orvaeg_strdup ("Could not load generic parameter constraints"));
		orva_loader_unlock ();
		ORVA_PROFILER_RAISE (class_loaded, (klass, ORVA_PROFILE_FAILED));
		return NULL;
	}

	/* The vector types live in the core library; an assembly named for them is accepted too. */
	if (((image->assembly_name && strcmp (image->assembly_name, "Orva.Simd") == 0) || orva_is_corlib_image (image)) &&
	        strcmp (klass->name_space, "Orva.Simd") == 0 && strncmp (klass->name, "Vector", 6) == 0) {
		// The prefix test makes the offset of 6 valid, and the rest must match in full: Vector4f
		// leaves "4f" and is marked, while Vector4fx leaves "4fx" and is not.
		for (const char *s : simd_suffixes)
			if (strcmp (klass->name + 6, s) == 0)
				klass->simd_type = 1;
	}

	// The final event is raised after this call gives up the lock, whereas the start event is
	// raised under it. In a nested call the outer creation still holds the lock at this point.
	orva_loader_unlock ();
	ORVA_PROFILER_RAISE (class_loaded, (klass, ORVA_PROFILE_OK));
	return klass;
}

/* ---------------------------------------------------------------------------------------
 * Nested classes and accessors.
 * ------------------------------------------------------------------------------------- */

OrvaClassExt *
orva_class_alloc_ext (OrvaClass *klass)
{
	// Read without the lock as a fast path. This works because ext is set once and not replaced,
	// and the second test under the lock keeps two threads from both allocating it.
	if (klass->ext)
		return klass->ext;
	orva_loader_lock ();
	if (!klass->ext) {
		// The memory has the lifetime of its class: a generic instance takes it from its owner
		// set, other classes from their image.
		OrvaClassExt *ext = klass->generic_class ? (OrvaClassExt *) orva_image_set_alloc0 (klass->generic_class->owner_set,
		                                                   sizeof (OrvaClassExt)) :
		                                           (OrvaClassExt *) orva_image_alloc0 (klass->image, sizeof (OrvaClassExt));
		class_ext_size += sizeof (OrvaClassExt);
		// Makes the zeroed contents visible before the pointer, so that a thread on the unlocked
		// path cannot see an extension that is not yet cleared.
		std::atomic_thread_fence (std::memory_order_seq_cst);
		klass->ext = ext;
	}
	orva_loader_unlock ();
	return klass->ext;
}

// Steps through the nested classes: start with *iter at NULL and call until NULL comes back. The
// iterator is the current list node, so the caller has nothing to free. The first call creates all
// the nested classes.
extern "C" OrvaClass *
orva_class_get_nested_types (OrvaClass *klass, gpointer *iter)
{
	if (!iter)
		return NULL;
	if (!klass->nested_classes_inited) {
		// Without a type token there is no TypeDef row to look up as an enclosing type, so the
		// list is marked as done and stays empty.
		if (!klass->type_token) {
			klass->nested_classes_inited = 1;
		} else {
			orva_loader_lock ();
			if (!klass->nested_classes_inited) {
				OrvaClassExt *ext = orva_class_alloc_ext (klass);
				const OrvaTableInfo *nt = orva_image_get_table_info (klass->image, ORVA_TABLE_NESTEDCLASS);
				guint32 enclosing = klass->type_token & 0xffffff;
				guint32 i = orva_metadata_nesting_typedef (klass->image, enclosing, 1);
				// The search returns a row counted from 1, or 0 at the end, and resumes at the row
				// after the last match. Prepending reverses the order: nested types found as X, Y,
				// Z are handed out as Z, Y, X. One that cannot be created is left out and its
				// error discarded.
				while (i) {
					guint32 nested = orva_metadata_decode_row_col (nt, (int) i - 1, 0);
					OrvaError error;
					OrvaClass *nclass = orva_class_create_from_typedef (
					        klass->image, ORVA_TOKEN_TYPE_DEF | nested, &error);
					if (nclass)
						ext->nested_classes = orvaeg_g_list_prepend (ext->nested_classes, nclass);
					orva_error_cleanup (&error);
					i = orva_metadata_nesting_typedef (klass->image, enclosing, i + 1);
				}
				// The flag is tested without the lock, so the finished list must become visible
				// before it.
				std::atomic_thread_fence (std::memory_order_seq_cst);
				klass->nested_classes_inited = 1;
			}
			orva_loader_unlock ();
		}
	}
	OrvaegList *item;
	if (!*iter) {
		item = klass->ext ? klass->ext->nested_classes : NULL;
	} else {
		// At the end *iter keeps the last node, so a further call returns NULL again rather than
		// starting over.
		item = ((OrvaegList *) *iter)->next;
	}
	if (!item)
		return NULL;
	*iter = item;
	return (OrvaClass *) item->data;
}

extern "C" {
OrvaImage *
orva_class_get_image (OrvaClass *klass)
{
	return klass->image;
}
OrvaClass *
orva_class_get_element_class (OrvaClass *klass)
{
	return klass->element_class;
}
gboolean
orva_class_is_valuetype (OrvaClass *klass)
{
	return klass->valuetype;
}
gboolean
orva_class_is_enum (OrvaClass *klass)
{
	return klass->enumtype;
}
OrvaClass *
orva_class_get_parent (OrvaClass *klass)
{
	return klass->parent;
}
OrvaClass *
orva_class_get_nesting_type (OrvaClass *klass)
{
	return klass->nesting_class;
}
int
orva_class_get_rank (OrvaClass *klass)
{
	return klass->rank;
}
guint32
orva_class_get_flags (OrvaClass *klass)
{
	return klass->flags;
}
const char *
orva_class_get_name (OrvaClass *klass)
{
	return klass->name;
}
const char *
orva_class_get_namespace (OrvaClass *klass)
{
	return klass->name_space;
}
guint32
orva_class_get_type_token (OrvaClass *klass)
{
	return klass->type_token;
}
// The descriptor is embedded in the class record, so the pointer is valid as long as the class and
// must not be freed. The same goes for the by-reference one.
OrvaType *
orva_class_get_type (OrvaClass *klass)
{
	return &klass->byval_arg;
}
OrvaType *
orva_class_get_byref_type (OrvaClass *klass)
{
	return &klass->this_arg;
}
int
orva_class_num_fields (OrvaClass *klass)
{
	return (int) klass->field.count;
}
int
orva_class_num_methods (OrvaClass *klass)
{
	return (int) klass->method.count;
}
gboolean
orva_class_is_delegate (OrvaClass *klass)
{
	return klass->delegate;
}

int
orva_class_num_properties (OrvaClass *klass)
{
	// The count lives in the extension and is filled in by this set-up, so it has to come first; a
	// class that still has no extension reports 0.
	orva_class_setup_properties (klass);
	return klass->ext ? (int) klass->ext->property.count : 0;
}

gboolean
orva_class_implements_interface (OrvaClass *klass, OrvaClass *iface)
{
	// The target comes first in this call, hence the swapped arguments. As it is an assignability
	// test, passing the interface's own class is also put to that test.
	return orva_class_is_assignable_from (iface, klass);
}

OrvaType *
orva_type_get_underlying_type (OrvaType *type)
{
	// A reference to an enum is not itself an enum value, so by-reference types come back
	// unchanged.
	if (type->byref)
		return type;
	if (type->type == ORVA_TYPE_VALUETYPE && type->data.klass->enumtype)
		return orva_class_enum_basetype (type->data.klass);
	// Covers an enum nested in a generic type, where the type names an instance; the base type is
	// taken from the definition. An enum over byte yields the byte type on either path.
	if (type->type == ORVA_TYPE_GENERICINST && type->data.generic_class->container_class->enumtype)
		return orva_class_enum_basetype (type->data.generic_class->container_class);
	return type;
}

gboolean
orva_generic_class_is_generic_type_definition (OrvaGenericClass *gklass)
{
	// True when the instance's arguments are the definition's own parameters, as in List<T> seen
	// from inside List<T>. The argument lists are compared by pointer, so this relies on equal
	// lists being shared as one object.
	OrvaGenericContainer *c = gklass->container_class->generic_container;
	return c && gklass->context.class_inst == c->context.class_inst;
}
}
