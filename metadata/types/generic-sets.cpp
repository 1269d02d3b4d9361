/*
 * generic-sets.cpp: interning of generic instantiations, generic class instances,
 * instantiated signatures and inflated methods in the image sets of the images they
 * mention, and the cleaning of those sets when an image goes away.
 */
#include "metadata/types/generic-sets.h"

#include <atomic>

#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "utils/cleanup-hooks.h"

/* Guards image_sets, the sets' membership lists and the creation of sets. */
static WapiCriticalSection image_sets_mutex;
// Set by orva_image_sets_init and cleared by orva_image_sets_cleanup, so that the mutex is
// initialised once per init/cleanup cycle.
static gboolean image_sets_mutex_inited;
// Holds each live set. get_image_set scans it in full only when it has no image whose own list it
// could search instead.
static OrvaegPtrArray *image_sets;
/* Image -> list of the sets it belongs to, newest first. */
static OrvaegHashTable *image_set_lists;
// Shortcut to the set that holds just the core library. It is atomic because get_image_set reads
// it before taking image_sets_mutex.
static std::atomic<OrvaImageSet *> mscorlib_image_set;
// Source of the ids of interned instantiations. It is atomic because two sets can intern at the
// same time, each under its own lock. The first id handed out is 1, which leaves 0 free to mark a
// lookup key.
static std::atomic<guint32> next_generic_inst_id;

// The caller holds image_sets_mutex. NULL stands both for a missing table and for an image without
// sets; as it is also the empty list, callers can walk it or prepend to it without a test.
static OrvaegSList *
sets_of_image (OrvaImage *image)
{
	return image_set_lists ? (OrvaegSList *) orvaeg_g_hash_table_lookup (image_set_lists, image) : NULL;
}

// Stores the new head of an image's list, which changes with each prepend and may change with a
// remove, so callers must pass back what the list function returned. The caller holds
// image_sets_mutex.
static void
set_sets_of_image (OrvaImage *image, OrvaegSList *list)
{
	if (!image_set_lists)
		image_set_lists = orvaeg_g_hash_table_new (NULL, NULL);
	// An image that has left its last set loses its entry, so the table keeps no key for an
	// unloaded image.
	if (list)
		orvaeg_g_hash_table_replace (image_set_lists, image, list);
	else
		orvaeg_g_hash_table_remove (image_set_lists, image);
}

// Repeat calls do nothing, which lets get_image_set and orva_metadata_clean_for_image call this
// every time before they enter the mutex.
void
orva_image_sets_init (void)
{
	if (!image_sets_mutex_inited) {
		InitializeCriticalSection (&image_sets_mutex);
		image_sets_mutex_inited = TRUE;
	}
}

// Puts the globals back to their unset state, so that a later get_image_set builds the array, the
// lists and the mutex again.
void
orva_image_sets_cleanup (void)
{
	if (image_sets)
		orvaeg_g_ptr_array_free (image_sets, TRUE);
	image_sets = NULL;
	if (image_set_lists)
		orvaeg_g_hash_table_destroy (image_set_lists);
	image_set_lists = NULL;
	mscorlib_image_set = NULL;
	if (image_sets_mutex_inited)
		DeleteCriticalSection (&image_sets_mutex);
	image_sets_mutex_inited = FALSE;
}

/* ---------------------------------------------------------------------------------------
 * Hashes and equality.
 * ------------------------------------------------------------------------------------- */

guint
orva_metadata_generic_inst_hash (gconstpointer data)
{
	const OrvaGenericInst *ginst = (const OrvaGenericInst *) data;
	guint h = 0;
	for (guint i = 0; i < ginst->type_argc; i++)
		h = h * 13 + orva_metadata_type_hash (ginst->type_argv [i]);
	// The running product makes argument order count: hashes 5 and 7 give 5 * 13 + 7 = 72, while 7
	// and 5 give 96. Openness then flips bit 8, so an open instantiation with hash 72 ends at 328.
	return h ^ (ginst->is_open << 8);
}

// Compares by id where it can and by content otherwise. A lookup key has id 0, so comparing it
// with a table entry always goes through the arguments.
static gboolean
generic_inst_equal_full (const OrvaGenericInst *a, const OrvaGenericInst *b,
        gboolean signature_only)
{
	if (a->id && b->id) {
		if (a->id == b->id)
			return TRUE;
		// Two interned records with different ids differ under the exact comparison, but may still
		// match under the looser signature_only one, which therefore goes on to the arguments.
		if (!signature_only)
			return FALSE;
	}
	if (a->type_argc != b->type_argc || a->is_open != b->is_open)
		return FALSE;
	for (guint i = 0; i < a->type_argc; i++)
		if (!orva_metadata_type_equal_full (a->type_argv [i], b->type_argv [i], signature_only))
			return FALSE;
	return TRUE;
}

gboolean
orva_metadata_generic_inst_equal (gconstpointer a, gconstpointer b)
{
	return generic_inst_equal_full ((const OrvaGenericInst *) a, (const OrvaGenericInst *) b, FALSE);
}

gboolean
orva_metadata_generic_inst_equal_full (const OrvaGenericInst *a, const OrvaGenericInst *b,
        gboolean signature_only)
{
	return generic_inst_equal_full (a, b, signature_only);
}

// Either instantiation may be NULL and is then left out; with both NULL the result is the bare
// seed. A lone class_inst and an equal lone method_inst hash alike, and
// orva_metadata_generic_context_equal tells them apart.
guint
orva_metadata_generic_context_hash (const OrvaGenericContext *context)
{
	guint h = 0xc01dfee7;
	if (context->class_inst)
		h = (h * 31) ^ orva_metadata_generic_inst_hash (context->class_inst);
	if (context->method_inst)
		h = (h * 31) ^ orva_metadata_generic_inst_hash (context->method_inst);
	return h;
}

// Compares addresses, not contents, so both contexts must hold interned instantiations. Two
// separately built but equal argument lists would count as different here, although they hash the
// same.
gboolean
orva_metadata_generic_context_equal (const OrvaGenericContext *g1,
        const OrvaGenericContext *g2)
{
	return g1->class_inst == g2->class_inst && g1->method_inst == g2->method_inst;
}

// is_dynamic is left out of the hash, so the emitted and the ordinary instance of one type share a
// hash value and orva_generic_class_equal separates them.
guint
orva_generic_class_hash (const OrvaGenericClass *gclass)
{
	guint h = orva_metadata_type_hash (&gclass->container_class->byval_arg);
	h *= 13;
	h += gclass->is_type_builder_open;
	h += orva_metadata_generic_context_hash (&gclass->context);
	return h;
}

// Both records need a non-NULL class_inst, since its fields are read at once. method_inst is not
// compared; orva_metadata_lookup_generic_class leaves it NULL in keys and records alike.
// is_dynamic must match because the two kinds of record differ in size.
gboolean
orva_generic_class_equal (const OrvaGenericClass *g1, const OrvaGenericClass *g2)
{
	return g1->is_dynamic == g2->is_dynamic &&
	        orva_metadata_class_equal (g1->container_class, g2->container_class, FALSE) &&
	        generic_inst_equal_full (g1->context.class_inst, g2->context.class_inst, FALSE) &&
	        g1->is_type_builder_open == g2->is_type_builder_open;
}

static guint
generic_class_hash_cb (gconstpointer p)
{
	return orva_generic_class_hash ((const OrvaGenericClass *) p);
}

static gboolean
generic_class_equal_cb (gconstpointer a, gconstpointer b)
{
	return orva_generic_class_equal ((const OrvaGenericClass *) a, (const OrvaGenericClass *) b);
}

// Drops the three low bits, which are zero in any address aligned to 8 and would only crowd the
// buckets: 0x1000 gives 0x200 and 0x1008 gives 0x201.
guint
orva_aligned_addr_hash (gconstpointer ptr)
{
	return (guint) ((uintptr_t) ptr >> 3);
}

// This flag goes into both the hash and the equality of inflated methods, so two records that
// differ in nothing else stay separate entries.
static guint
method_bit15 (const OrvaMethod *m)
{
	return m->is_mb_open;
}

static guint
inflated_method_hash (gconstpointer p)
{
	const OrvaMethodInflated *m = (const OrvaMethodInflated *) p;
	return (orva_metadata_generic_context_hash (&m->context) ^
	               orva_aligned_addr_hash (m->declaring)) +
	        method_bit15 (&m->method.method);
}

// The declaring method is compared by address and the context by its interned instantiations, so a
// temporary record can serve as a key as long as its context is interned.
static gboolean
inflated_method_equal (gconstpointer a, gconstpointer b)
{
	const OrvaMethodInflated *m1 = (const OrvaMethodInflated *) a;
	const OrvaMethodInflated *m2 = (const OrvaMethodInflated *) b;
	return m1->declaring == m2->declaring &&
	        method_bit15 (&m1->method.method) == method_bit15 (&m2->method.method) &&
	        orva_metadata_generic_context_equal (&m1->context, &m2->context);
}

static guint
inflated_signature_hash (gconstpointer p)
{
	const OrvaInflatedSignature *s = (const OrvaInflatedSignature *) p;
	return orva_metadata_generic_context_hash (&s->context) ^ orva_aligned_addr_hash (s->sig);
}

// Signatures match by address only; two equal signatures at different addresses get an entry each.
static gboolean
inflated_signature_equal (gconstpointer a, gconstpointer b)
{
	const OrvaInflatedSignature *s1 = (const OrvaInflatedSignature *) a;
	const OrvaInflatedSignature *s2 = (const OrvaInflatedSignature *) b;
	return s1->sig == s2->sig && orva_metadata_generic_context_equal (&s1->context, &s2->context);
}

/* ---------------------------------------------------------------------------------------
 * Destroy functions of the sets' tables.
 * ------------------------------------------------------------------------------------- */

static void
free_generic_inst (gpointer p)
{
	// The argument types are the record's own copies, made by orva_metadata_get_generic_inst, so
	// they can be freed without touching the types a caller passed in.
	OrvaGenericInst *ginst = (OrvaGenericInst *) p;
	/* The record itself lives in the set's pool. */
	for (guint i = 0; i < ginst->type_argc; i++)
		orva_metadata_free_type (ginst->type_argv [i]);
}

// Both hook lists run at the start of the matching free function, while the record can still be
// read in full.
static OrvaCleanupHooks<OrvaGenericClass> generic_class_cleanup_hooks;
static OrvaCleanupHooks<OrvaMethod> inflated_method_cleanup_hooks;

extern "C" void
orva_generic_class_add_cleanup_hook (OrvaGenericClassCleanupFunc func)
{
	generic_class_cleanup_hooks.add (func);
}

extern "C" void
orva_inflated_method_add_cleanup_hook (OrvaInflatedMethodCleanupFunc func)
{
	inflated_method_cleanup_hooks.add (func);
}

// Gives back what the record holds outside the pool. The record itself is pool memory and goes
// when orva_metadata_clean_for_image destroys the pool, so it must not be freed here.
static void
free_generic_class (gpointer p)
{
	OrvaGenericClass *gclass = (OrvaGenericClass *) p;
	generic_class_cleanup_hooks.run (gclass);
	if (gclass->cached_class && gclass->cached_class->interface_id)
		orva_unload_interface_id (gclass->cached_class);
}

// TRUE for a method whose body is IL: not abstract, not an internal call, not P/Invoke, and with
// code type 0, the value for IL. free_inflated_method takes a header apart only for such methods.
static gboolean
method_has_il (const OrvaMethod *m)
{
	return !(m->flags & METHOD_ATTRIBUTE_ABSTRACT) &&
	        !(m->iflags & (METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK | METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL)) &&
	        !(m->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL);
}

// Frees an inflated method with its signature and header. Unlike instantiations and generic
// classes, the record is a heap block and not pool memory, so the table that holds it owns it
// outright.
static void
free_inflated_method (gpointer p)
{
	OrvaMethodInflated *imethod = (OrvaMethodInflated *) p;
	OrvaMethod *method = &imethod->method.method;
	inflated_method_cleanup_hooks.run (method);
	if (method->signature)
		orva_metadata_free_inflated_signature (method->signature);
	OrvaMethodHeader *header = imethod->header;
	if (header && method_has_il (method)) {
		for (guint i = 0; i < header->num_locals; i++)
			orva_metadata_free_type (header->locals [i]);
		/* An inflated header keeps its clauses in a block of their own. */
		const char *block = (const char *) header;
		// Clauses inside the header's block go with the header; only those outside it need a free
		// of their own. With a block of 0x80 bytes at 0x1000, clauses at 0x1040 are left alone and
		// clauses at 0x5000 are freed. The test reads the header, so it has to come before the
		// header is freed.
		const char *clauses = (const char *) header->clauses;
		if (clauses && (clauses < block || clauses >= block + orva_method_header_block_size (header)))
			orvaeg_g_free (header->clauses);
		orvaeg_g_free (header);
	}
	orvaeg_g_free (imethod);
}

// Frees the signature along with its entry, which means that a signature handed to
// orva_metadata_get_inflated_signature belongs to the set from then on.
static void
free_inflated_signature (gpointer p)
{
	OrvaInflatedSignature *sig = (OrvaInflatedSignature *) p;
	orva_metadata_free_inflated_signature (sig->sig);
	orvaeg_g_free (sig);
}

/* ---------------------------------------------------------------------------------------
 * Collecting the images of records.
 * ------------------------------------------------------------------------------------- */

namespace {
// Set of distinct images in the order found, kept inside the object up to 64 entries and on the
// heap beyond that. images may point into the object itself, so pass it by pointer: a plain copy
// would still point at the original's storage.
struct ImageList {
	OrvaImage *inline_images [64];
	OrvaImage **images = inline_images;
	int count = 0;
	int capacity = 64;

	~ImageList ()
	{
		if (images != inline_images)
			orvaeg_g_free (images);
	}

	// Ignores NULL and images already present. set_matches relies on the absence of duplicates, as
	// it compares counts and then membership in one direction only.
	void add (OrvaImage *image)
	{
		if (!image)
			return;
		for (int i = 0; i < count; i++)
			if (images [i] == image)
				return;
		// The 65th distinct image moves the list to a heap block of 128 entries, the 129th to one
		// of 256. Only an earlier heap block is freed, never the inline array.
		if (count == capacity) {
			OrvaImage **grown = (OrvaImage **) orvaeg_malloc (sizeof (OrvaImage *) * capacity * 2);
			memcpy (grown, images, sizeof (OrvaImage *) * count);
			if (images != inline_images)
				orvaeg_g_free (images);
			images = grown;
			capacity *= 2;
		}
		images [count++] = image;
	}
};
} // namespace

static void collect_type_images (OrvaType *type, ImageList *list);

// Accepts NULL, since a context may lack its class or its method instantiation.
static void
collect_inst_images (OrvaGenericInst *ginst, ImageList *list)
{
	if (!ginst)
		return;
	for (guint i = 0; i < ginst->type_argc; i++)
		collect_type_images (ginst->type_argv [i], list);
}

static void
collect_signature_images (OrvaMethodSignature *sig, ImageList *list)
{
	if (sig->ret)
		collect_type_images (sig->ret, list);
	for (guint i = 0; i < sig->param_count; i++) {
		if (!sig->params [i])
			break;
		collect_type_images (sig->params [i], list);
	}
}

// Adds each image that the type depends on, going down through element types, type arguments and
// function pointer signatures. For a corlib generic over int and Foo[], with Foo in image A, the
// list becomes corlib, then A. type_in_image must recognise the same images: cleaning visits only
// the sets an image was entered in here, so a dependency left out would keep its record alive
// after the unload.
static void
collect_type_images (OrvaType *type, ImageList *list)
{
	switch (type->type) {
	case ORVA_TYPE_PTR:
		collect_type_images (type->data.type, list);
		break;
	case ORVA_TYPE_ARRAY:
		collect_type_images (&type->data.array->element_class->byval_arg, list);
		break;
	case ORVA_TYPE_SZARRAY:
		collect_type_images (&type->data.klass->byval_arg, list);
		break;
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_VALUETYPE: {
		OrvaClass *klass = orva_class_from_orva_type (type);
		if (klass)
			list->add (klass->image);
		break;
	}
	// The definition's image counts as well as those of the arguments, because the instance is
	// unusable once either is gone.
	case ORVA_TYPE_GENERICINST:
		list->add (type->data.generic_class->container_class->image);
		collect_inst_images (type->data.generic_class->context.class_inst, list);
		break;
	// The owner of a type parameter's container is a class. Without an owner the container's image
	// is used, and without a container the parameter's own.
	case ORVA_TYPE_VAR: {
		OrvaGenericParam *param = type->data.generic_param;
		OrvaGenericContainer *c = param->owner;
		if (c)
			list->add (c->owner ? ((OrvaClass *) c->owner)->image : c->image);
		else
			list->add (param->image);
		break;
	}
	// The owner of a method parameter's container is a method, so the image is reached through its
	// class. Here the parameter's own image is added in addition to the container's, not in place
	// of it.
	case ORVA_TYPE_MVAR: {
		OrvaGenericParam *param = type->data.generic_param;
		OrvaGenericContainer *c = param->owner;
		if (param->image)
			list->add (param->image);
		if (c) {
			OrvaMethod *m = (OrvaMethod *) c->owner;
			list->add (m && m->klass ? m->klass->image : c->image);
		}
		break;
	}
	case ORVA_TYPE_FNPTR:
		collect_signature_images (type->data.method, list);
		break;
	// The remaining kinds, such as the primitive types, carry no class pointer to follow and are
	// counted as the core library's.
	default:
		list->add (orva_defaults.corlib);
		break;
	}
}

/* ---------------------------------------------------------------------------------------
 * Finding and creating sets.
 * ------------------------------------------------------------------------------------- */

static gboolean
set_matches (OrvaImageSet *set, OrvaImage **images, int n)
{
	if (set->image_count != n)
		return FALSE;
	for (int i = 0; i < n; i++) {
		int j;
		for (j = 0; j < n; j++)
			if (set->images [j] == images [i])
				break;
		if (j == n)
			return FALSE;
	}
	return TRUE;
}

// Returns the one set for exactly these images and creates it on first use. The array is copied
// into a new set, so the caller's may be temporary. The mutex is released before returning, and
// callers then take the set's own lock to use its tables.
static OrvaImageSet *
get_image_set (OrvaImage **images, int n)
{
	OrvaImage *corlib = orva_defaults.corlib;
	// A record that names no image, such as an instantiation without arguments, goes to the core
	// library's set.
	if (n == 0) {
		images = &corlib;
		n = 1;
	}
	gboolean is_corlib_set = n == 1 && images [0] == corlib;
	if (is_corlib_set) {
		// The acquire load pairs with the release store below: a thread that sees the pointer here
		// also sees the finished set, without entering the mutex.
		OrvaImageSet *set = mscorlib_image_set.load (std::memory_order_acquire);
		/* The cached set is only good while it belongs to the current core library. */
		if (set && set->images [0] == corlib)
			return set;
	}

	orva_image_sets_init ();
	EnterCriticalSection (&image_sets_mutex);
	if (!image_sets)
		image_sets = orvaeg_g_ptr_array_new ();

	// A matching set is in the list of each of its images, so searching one list is enough. The
	// core library takes part in a great many sets, so another image's list is the shorter one to
	// search. images [1] cannot be the core library again, as the images are distinct.
	OrvaImage *first = images [0];
	if (first == corlib && n > 1)
		first = images [1];
	OrvaImageSet *set = NULL;
	// first is NULL only when the core library is not set yet and no other image was given. Such a
	// set is in no image's list and can be found only through the full array.
	if (first) {
		for (OrvaegSList *l = sets_of_image (first); l; l = l->next)
			if (set_matches ((OrvaImageSet *) l->data, images, n)) {
				set = (OrvaImageSet *) l->data;
				break;
			}
	} else {
		for (guint i = 0; i < image_sets->len; i++)
			if (set_matches ((OrvaImageSet *) image_sets->pdata [i], images, n)) {
				set = (OrvaImageSet *) image_sets->pdata [i];
				break;
			}
	}

	if (!set) {
		set = (OrvaImageSet *) orvaeg_malloc0 (sizeof (OrvaImageSet));
		set->image_count = n;
		set->images = (OrvaImage **) orvaeg_g_memdup (images, sizeof (OrvaImage *) * n);
		InitializeCriticalSection (&set->lock);
		// In all four tables the record is both key and value. Only the value gets a destroy
		// function; a key destroy function as well would free each record twice.
		set->generic_classes = orvaeg_g_hash_table_new_full (generic_class_hash_cb,
		        generic_class_equal_cb, NULL,
		        free_generic_class);
		set->generic_insts = orvaeg_g_hash_table_new_full (orva_metadata_generic_inst_hash,
		        orva_metadata_generic_inst_equal, NULL,
		        free_generic_inst);
		set->inflated_methods = orvaeg_g_hash_table_new_full (inflated_method_hash,
		        inflated_method_equal, NULL,
		        free_inflated_method);
		set->inflated_signatures = orvaeg_g_hash_table_new_full (inflated_signature_hash,
		        inflated_signature_equal, NULL,
		        free_inflated_signature);
		// The set is entered in the list of each of its images, so that unloading any one of them
		// finds it.
		for (int i = 0; i < n; i++)
			if (images [i])
				set_sets_of_image (images [i], orvaeg_g_slist_prepend (sets_of_image (images [i]), set));
		orvaeg_g_ptr_array_add (image_sets, set);
	}

	// Also reached when the set was found by searching, which refreshes a shortcut that was empty
	// or belonged to an earlier core library.
	if (is_corlib_set)
		mscorlib_image_set.store (set, std::memory_order_release);
	LeaveCriticalSection (&image_sets_mutex);
	return set;
}

static OrvaImageSet *
get_image_set (ImageList *list)
{
	return get_image_set (list->images, list->count);
}

// Memory from the set's pool, which is created on first use. It cannot be freed singly and lives
// until orva_metadata_clean_for_image destroys the set. The contents are not cleared;
// orva_image_set_alloc0 does that.
gpointer
orva_image_set_alloc (OrvaImageSet *set, guint size)
{
	EnterCriticalSection (&set->lock);
	if (!set->pool)
		set->pool = orva_mempool_new_size (1024);
	gpointer res = orva_mempool_alloc (set->pool, size);
	LeaveCriticalSection (&set->lock);
	return res;
}

gpointer
orva_image_set_alloc0 (OrvaImageSet *set, guint size)
{
	EnterCriticalSection (&set->lock);
	if (!set->pool)
		set->pool = orva_mempool_new_size (1024);
	gpointer res = orva_mempool_alloc0 (set->pool, size);
	LeaveCriticalSection (&set->lock);
	return res;
}

char *
orva_image_set_strdup (OrvaImageSet *set, const char *s)
{
	EnterCriticalSection (&set->lock);
	if (!set->pool)
		set->pool = orva_mempool_new_size (1024);
	char *res = orva_mempool_strdup (set->pool, s);
	LeaveCriticalSection (&set->lock);
	return res;
}

/* ---------------------------------------------------------------------------------------
 * Interning.
 * ------------------------------------------------------------------------------------- */

OrvaGenericInst *
orva_metadata_get_generic_inst (int type_argc, OrvaType **type_argv)
{
	// One open argument makes the whole instantiation open. orva_metadata_inflate_generic_inst
	// later relies on this flag to skip closed ones.
	gboolean is_open = FALSE;
	for (int i = 0; i < type_argc; i++)
		if (orva_class_is_open_constructed_type (type_argv [i])) {
			is_open = TRUE;
			break;
		}

	// The arguments follow the record directly, so one block holds both: with 8-byte pointers, two
	// arguments take 8 + 2 * 8 = 24 bytes.
	guint size = sizeof (OrvaGenericInst) + type_argc * sizeof (OrvaType *);
	// The key borrows the caller's types and keeps id 0, which makes the table compare by content.
	// It is freed whether or not a record was found.
	OrvaGenericInst *key = (OrvaGenericInst *) orvaeg_malloc0 (size);
	key->type_argc = type_argc;
	key->is_open = is_open;
	memcpy (key->type_argv, type_argv, type_argc * sizeof (OrvaType *));

	ImageList list;
	for (int i = 0; i < type_argc; i++)
		collect_type_images (type_argv [i], &list);
	OrvaImageSet *set = get_image_set (&list);

	// The lookup and the insert share one lock hold, so two threads asking for the same arguments
	// get the same record. Comparing instantiations by address elsewhere depends on this.
	EnterCriticalSection (&set->lock);
	OrvaGenericInst *ginst = (OrvaGenericInst *) orvaeg_g_hash_table_lookup (set->generic_insts, key);
	if (!ginst) {
		// orva_image_set_alloc0 enters set->lock again on the same thread, which works because
		// critical sections are recursive.
		ginst = (OrvaGenericInst *) orva_image_set_alloc0 (set, size);
		ginst->id = ++next_generic_inst_id;
		ginst->type_argc = type_argc;
		ginst->is_open = is_open;
		// The record gets its own copies, so callers may free their types right after the call, as
		// orva_metadata_inflate_generic_inst does.
		for (int i = 0; i < type_argc; i++)
			ginst->type_argv [i] = orva_metadata_type_dup (NULL, type_argv [i]);
		// The insert comes last because hashing the record reads its count, its openness and its
		// arguments.
		orvaeg_g_hash_table_insert (set->generic_insts, ginst, ginst);
	}
	LeaveCriticalSection (&set->lock);
	orvaeg_g_free (key);
	return ginst;
}

OrvaGenericInst *
orva_sig_parse_generic_inst (OrvaImage *image, OrvaGenericContainer *container,
        guint32 count, const char *ptr, const char *end,
        int depth, const char **rptr)
{
	/* Each argument takes at least one byte, and the record counts them in 22 bits. */
	if (depth > ORVA_SIG_MAX_NESTING || count > orva_sig_remaining (ptr, end) ||
	        count >= (1u << 22))
		return NULL;
	// The count has been checked by now, so a corrupt signature cannot ask for a huge array. MAX
	// keeps the request above zero bytes when count is 0.
	OrvaType **argv = (OrvaType **) orvaeg_malloc0 (sizeof (OrvaType *) * MAX (count, 1u));
	const char *p = ptr;
	for (guint32 i = 0; i < count; i++) {
		// Each call moves p past the argument it read, which is where the next one starts.
		argv [i] = orva_sig_parse_type (image, container, 0, FALSE, p, end, depth, &p);
		if (!argv [i]) {
			orvaeg_g_free (argv);
			return NULL;
		}
	}
	OrvaGenericInst *ginst = orva_metadata_get_generic_inst (count, argv);
	orvaeg_g_free (argv);
	// The caller's position moves only on success; after a NULL result *rptr still has its old
	// value.
	if (rptr)
		*rptr = p;
	return ginst;
}

OrvaGenericInst *
orva_metadata_parse_generic_inst (OrvaImage *image,
        OrvaGenericContainer *container, int count,
        const char *ptr, const char **rptr)
{
	// Tested while count is still signed: as a guint32, -1 would turn into 4294967295.
	if (count < 0)
		return NULL;
	return orva_sig_parse_generic_inst (image, container, count, ptr,
	        orva_sig_blob_end (image, ptr), 0, rptr);
}

// Replaces the parameters in the arguments by those of context and interns the result. A closed
// instantiation has nothing to replace and is returned as it is. NULL means that an argument
// failed to inflate, with error passed to the call that failed.
OrvaGenericInst *
orva_metadata_inflate_generic_inst (OrvaGenericInst *ginst,
        OrvaGenericContext *context,
        OrvaError *error)
{
	if (!ginst->is_open)
		return ginst;
	guint argc = ginst->type_argc;
	OrvaType **argv = (OrvaType **) orvaeg_malloc0 (sizeof (OrvaType *) * MAX (argc, 1u));
	OrvaGenericInst *result = NULL;
	// done counts the arguments that were inflated, so the clean-up frees just those. If the
	// second of three fails, done stays 1, only argv [0] is freed and result stays NULL.
	guint done = 0;
	for (; done < argc; done++) {
		argv [done] = orva_class_inflate_generic_type_checked (ginst->type_argv [done], context, error);
		if (!argv [done])
			break;
	}
	if (done == argc)
		result = orva_metadata_get_generic_inst (argc, argv);
	for (guint i = 0; i < done; i++)
		orva_metadata_free_type (argv [i]);
	orvaeg_g_free (argv);
	return result;
}

// Builds the instantiation of a container over its own parameters: one with two class parameters
// gives two ORVA_TYPE_VAR arguments pointing at type_params [0] and [1].
OrvaGenericInst *
orva_get_shared_generic_inst (OrvaGenericContainer *container)
{
	guint n = container->type_argc;
	OrvaType *types = (OrvaType *) orvaeg_malloc0 (sizeof (OrvaType) * MAX (n, 1u));
	OrvaType **argv = (OrvaType **) orvaeg_malloc0 (sizeof (OrvaType *) * MAX (n, 1u));
	for (guint i = 0; i < n; i++) {
		types [i].type = container->is_method ? ORVA_TYPE_MVAR : ORVA_TYPE_VAR;
		types [i].data.generic_param = &container->type_params [i];
		argv [i] = &types [i];
	}
	// Interning duplicates the types, so both temporary arrays can go right after it.
	OrvaGenericInst *ginst = orva_metadata_get_generic_inst (n, argv);
	orvaeg_g_free (argv);
	orvaeg_g_free (types);
	return ginst;
}

// Finds or creates the single record for a definition and its arguments. inst is stored without a
// copy, so it must be interned and not NULL. The set covers all images of the arguments, so when
// one of them unloads, inst and this record are dropped in the same cleaning.
OrvaGenericClass *
orva_metadata_lookup_generic_class (OrvaClass *container_class,
        OrvaGenericInst *inst,
        gboolean is_dynamic)
{
	OrvaGenericContainer *gcontainer = container_class->generic_container;
	// TRUE when the type is instantiated over its own parameters. Comparing addresses is enough,
	// as instantiations are interned.
	gboolean is_own = gcontainer && inst == gcontainer->context.class_inst &&
	        inst->type_argc == gcontainer->type_argc;
	// Marks the own instantiation of an emitted type for which wastypebuilder is not set. The flag
	// is part of the key, so the record used in that state is distinct from the one looked up once
	// wastypebuilder is set.
	gboolean is_tb_open = is_dynamic && !container_class->wastypebuilder && is_own;

	ImageList list;
	list.add (container_class->image);
	collect_inst_images (inst, &list);
	OrvaImageSet *set = get_image_set (&list);

	OrvaGenericClass key;
	// Clearing the key matters: the hash covers the whole context, and a stray method_inst would
	// send the lookup to the wrong bucket or to a bad address.
	memset (&key, 0, sizeof (key));
	key.container_class = container_class;
	key.context.class_inst = inst;
	key.is_dynamic = is_dynamic ? 1 : 0;
	key.is_type_builder_open = is_tb_open ? 1 : 0;

	EnterCriticalSection (&set->lock);
	OrvaGenericClass *gclass =
	        (OrvaGenericClass *) orvaeg_g_hash_table_lookup (set->generic_classes, &key);
	if (!gclass) {
		// Dynamic records need the larger size for reflection's room. The key includes is_dynamic,
		// so a dynamic lookup never gets a record of the smaller size.
		gclass = (OrvaGenericClass *) orva_image_set_alloc0 (
		        set, is_dynamic ? sizeof (OrvaDynamicGenericClass) : sizeof (OrvaGenericClass));
		gclass->container_class = container_class;
		gclass->context.class_inst = inst;
		gclass->is_dynamic = key.is_dynamic;
		gclass->is_type_builder_open = key.is_type_builder_open;
		// A type over its own parameters is the definition itself, so the definition is entered as
		// the class at once. A type builder's open instance starts with no cached class.
		if (is_own && !is_tb_open)
			gclass->cached_class = container_class;
		gclass->owner_set = set;
		orvaeg_g_hash_table_insert (set->generic_classes, gclass, gclass);
	}
	LeaveCriticalSection (&set->lock);
	return gclass;
}

// Registers sig for this context, so that it is freed with the images it mentions. Entries match
// sig by address, so the pointer returned is the one passed in; the set owns it from the first
// call on and the caller must not free it.
OrvaMethodSignature *
orva_metadata_get_inflated_signature (OrvaMethodSignature *sig,
        OrvaGenericContext *context)
{
	ImageList list;
	collect_signature_images (sig, &list);
	collect_inst_images (context->class_inst, &list);
	collect_inst_images (context->method_inst, &list);
	OrvaImageSet *set = get_image_set (&list);

	OrvaInflatedSignature key;
	key.sig = sig;
	key.context = *context;

	EnterCriticalSection (&set->lock);
	OrvaInflatedSignature *res =
	        (OrvaInflatedSignature *) orvaeg_g_hash_table_lookup (set->inflated_signatures, &key);
	if (!res) {
		res = (OrvaInflatedSignature *) orvaeg_malloc0 (sizeof (OrvaInflatedSignature));
		res->sig = sig;
		res->context = *context;
		orvaeg_g_hash_table_insert (set->inflated_signatures, res, res);
	}
	LeaveCriticalSection (&set->lock);
	return res->sig;
}

// With cache set, the record passed in is itself inserted, and the set will free it through
// free_inflated_method. Without cache, method serves only as a key, stays the caller's, and the
// result is NULL if no equal record is there.
OrvaMethodInflated *
orva_method_inflated_lookup (OrvaMethodInflated *method, gboolean cache)
{
	ImageList list;
	OrvaMethod *declaring = method->declaring;
	list.add (declaring->klass->image);
	collect_inst_images (method->context.class_inst, &list);
	collect_inst_images (method->context.method_inst, &list);
	// For a method of a dynamic image, the images in its signature count too. The choice of set
	// thus depends on declaring->signature, and a lookup finds a cached record only if it arrives
	// at the same images.
	if (orva_image_is_dynamic (declaring->klass->image) && declaring->signature)
		collect_signature_images (declaring->signature, &list);
	OrvaImageSet *set = get_image_set (&list);

	EnterCriticalSection (&set->lock);
	OrvaMethodInflated *res;
	if (cache) {
		orvaeg_g_hash_table_insert (set->inflated_methods, method, method);
		res = method;
	} else {
		res = (OrvaMethodInflated *) orvaeg_g_hash_table_lookup (set->inflated_methods, method);
	}
	LeaveCriticalSection (&set->lock);
	return res;
}

/* ---------------------------------------------------------------------------------------
 * Cleaning for an unloaded image.
 * ------------------------------------------------------------------------------------- */

static gboolean type_in_image (OrvaType *type, OrvaImage *image);

static gboolean
inst_in_image (OrvaGenericInst *ginst, OrvaImage *image)
{
	if (!ginst)
		return FALSE;
	for (guint i = 0; i < ginst->type_argc; i++)
		if (type_in_image (ginst->type_argv [i], image))
			return TRUE;
	return FALSE;
}

// The return type may be NULL, as may single parameters, which are skipped.
static gboolean
signature_in_image (OrvaMethodSignature *sig, OrvaImage *image)
{
	for (guint i = 0; i < sig->param_count; i++)
		if (sig->params [i] && type_in_image (sig->params [i], image))
			return TRUE;
	return sig->ret && type_in_image (sig->ret, image);
}

// Tells whether a type depends on image, following the same paths as collect_type_images but
// stopping at the first hit. Change the two together.
static gboolean
type_in_image (OrvaType *type, OrvaImage *image)
{
	switch (type->type) {
	case ORVA_TYPE_PTR:
		return type_in_image (type->data.type, image);
	case ORVA_TYPE_ARRAY:
		return type_in_image (&type->data.array->element_class->byval_arg, image);
	case ORVA_TYPE_SZARRAY:
		return type_in_image (&type->data.klass->byval_arg, image);
	case ORVA_TYPE_GENERICINST: {
		OrvaGenericClass *gclass = type->data.generic_class;
		return gclass->container_class->image == image ||
		        inst_in_image (gclass->context.class_inst, image);
	}
	case ORVA_TYPE_FNPTR:
		return signature_in_image (type->data.method, image);
	case ORVA_TYPE_VAR: {
		OrvaGenericParam *param = type->data.generic_param;
		OrvaGenericContainer *c = param->owner;
		if (!c)
			return param->image == image;
		return c->owner ? ((OrvaClass *) c->owner)->image == image : c->image == image;
	}
	case ORVA_TYPE_MVAR: {
		OrvaGenericParam *param = type->data.generic_param;
		if (param->image == image)
			return TRUE;
		OrvaGenericContainer *c = param->owner;
		if (!c)
			return FALSE;
		OrvaMethod *m = (OrvaMethod *) c->owner;
		return m && m->klass ? m->klass->image == image : c->image == image;
	}
	default: {
		OrvaClass *klass = orva_class_from_orva_type (type);
		return klass && klass->image == image;
	}
	}
}

// Reads the context's instantiations and the signature, so it must run before the types in those
// instantiations are freed.
static gboolean
inflated_method_in_image (gpointer key, gpointer value, gpointer user_data)
{
	(void) key;
	OrvaMethodInflated *m = (OrvaMethodInflated *) value;
	OrvaImage *image = (OrvaImage *) user_data;
	if (m->declaring->klass->image == image || inst_in_image (m->context.class_inst, image) ||
	        inst_in_image (m->context.method_inst, image))
		return TRUE;
	OrvaMethodSignature *sig = m->method.method.signature;
	return sig && signature_in_image (sig, image);
}

static gboolean
inflated_signature_in_image (gpointer key, gpointer value, gpointer user_data)
{
	(void) key;
	OrvaInflatedSignature *s = (OrvaInflatedSignature *) value;
	OrvaImage *image = (OrvaImage *) user_data;
	return signature_in_image (s->sig, image) || inst_in_image (s->context.class_inst, image) ||
	        inst_in_image (s->context.method_inst, image);
}

static gboolean
steal_into_list (gpointer key, gpointer value, gpointer user_data)
{
	(void) key;
	OrvaegSList **list = (OrvaegSList **) user_data;
	*list = orvaeg_g_slist_prepend (*list, value);
	return TRUE;
}

// Drops each set that image belongs to, with all its records. Given the sets {corlib}, {A} and
// {corlib, A}, unloading A removes the last two and leaves the first. The loader lock is held
// throughout. Work goes in three passes over all sets: empty the tables, free the collected
// records, then destroy the sets.
void
orva_metadata_clean_for_image (OrvaImage *image)
{
	orva_loader_lock ();

	orva_image_sets_init ();
	EnterCriticalSection (&image_sets_mutex);
	// Works on a copy, because the last pass removes sets from this very list while walking.
	OrvaegSList *sets = orvaeg_g_slist_copy (sets_of_image (image));
	LeaveCriticalSection (&image_sets_mutex);

	OrvaegSList *gclasses = NULL, *ginsts = NULL;
	for (OrvaegSList *l = sets; l; l = l->next) {
		OrvaImageSet *set = (OrvaImageSet *) l->data;
		EnterCriticalSection (&set->lock);
		// Stealing takes the entries out without running their destroy functions. The predicates
		// below still read these instantiations, also from other sets in the list, so nothing may
		// be freed until each set has been through this loop.
		orvaeg_g_hash_table_foreach_steal (set->generic_classes, steal_into_list, &gclasses);
		orvaeg_g_hash_table_foreach_steal (set->generic_insts, steal_into_list, &ginsts);
		// The removals run free_inflated_method at once, so inflated-method hooks are called with
		// the loader lock and this set's lock held. Generic class hooks run later, outside the
		// set's lock.
		orvaeg_g_hash_table_foreach_remove (set->inflated_methods, inflated_method_in_image, image);
		orvaeg_g_hash_table_foreach_remove (set->inflated_signatures, inflated_signature_in_image,
		        image);
		LeaveCriticalSection (&set->lock);
	}

	for (OrvaegSList *l = ginsts; l; l = l->next)
		free_generic_inst (l->data);
	for (OrvaegSList *l = gclasses; l; l = l->next)
		free_generic_class (l->data);
	orvaeg_g_slist_free (ginsts);
	orvaeg_g_slist_free (gclasses);

	for (OrvaegSList *l = sets; l; l = l->next) {
		OrvaImageSet *set = (OrvaImageSet *) l->data;
		// The first two tables are empty by now, so their destroy functions have nothing to free a
		// second time. Entries left in the other two are freed here.
		orvaeg_g_hash_table_destroy (set->generic_classes);
		orvaeg_g_hash_table_destroy (set->generic_insts);
		orvaeg_g_hash_table_destroy (set->inflated_methods);
		orvaeg_g_hash_table_destroy (set->inflated_signatures);

		// Takes the set out of the list of each of its images, not just the one being unloaded;
		// otherwise get_image_set could still find it through a surviving image.
		EnterCriticalSection (&image_sets_mutex);
		for (int i = 0; i < set->image_count; i++)
			if (set->images [i])
				set_sets_of_image (set->images [i],
				        orvaeg_g_slist_remove (sets_of_image (set->images [i]), set));
		orvaeg_g_ptr_array_remove (image_sets, set);
		// Without this, the path in get_image_set that skips the mutex would go on using a freed
		// set.
		if (mscorlib_image_set.load () == set)
			mscorlib_image_set.store (NULL);
		LeaveCriticalSection (&image_sets_mutex);

		// The pool holds the instantiation and generic class records, so it goes only after the
		// tables and all frees that read those records.
		if (set->pool)
			orva_mempool_destroy (set->pool);
		orvaeg_g_free (set->images);
		DeleteCriticalSection (&set->lock);
		orvaeg_g_free (set);
	}
	orvaeg_g_slist_free (sets);

	orva_loader_unlock ();
}

/* ---------------------------------------------------------------------------------------
 * Small queries.
 * ------------------------------------------------------------------------------------- */

gboolean
orva_metadata_generic_class_is_valuetype (OrvaGenericClass *gclass)
{
	return gclass->container_class->valuetype;
}

gboolean
orva_type_generic_inst_is_valuetype (OrvaType *type)
{
	// data.generic_class is meaningful only for this kind of type.
	orvaeg_assert (type->type == ORVA_TYPE_GENERICINST);
	return orva_metadata_generic_class_is_valuetype (type->data.generic_class);
}

// Maps a field of a generic instance to the same field of its definition by position: the one at
// klass->fields + 2 becomes gtd->fields [2]. The field must therefore point into its parent's own
// array, and both arrays must have the same order. A field of a class that is no generic instance
// comes back unchanged.
OrvaClassField *
orva_metadata_get_corresponding_field_from_generic_type_definition (
        OrvaClassField *field)
{
	OrvaClass *klass = field->parent;
	if (!klass || !klass->generic_class)
		return field;
	OrvaClass *gtd = klass->generic_class->container_class;
	return &gtd->fields [field - klass->fields];
}

// Works by position like the field version, but on the arrays in ext, which both the instance and
// its definition must have by then.
OrvaEvent *
orva_metadata_get_corresponding_event_from_generic_type_definition (OrvaEvent *event)
{
	OrvaClass *klass = event->parent;
	if (!klass || !klass->generic_class)
		return event;
	OrvaClass *gtd = klass->generic_class->container_class;
	return &gtd->ext->events [event - klass->ext->events];
}

OrvaProperty *
orva_metadata_get_corresponding_property_from_generic_type_definition (
        OrvaProperty *property)
{
	// The same mapping by position, with the properties in ext.
	OrvaClass *klass = property->parent;
	if (!klass || !klass->generic_class)
		return property;
	OrvaClass *gtd = klass->generic_class->container_class;
	return &gtd->ext->properties [property - klass->ext->properties];
}
