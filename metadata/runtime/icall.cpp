/*
 * icall.cpp: binds internal-call methods to their native functions, from the generated static
 * table and from run-time registrations, and keeps the registry of JIT helpers.
 *
 * The static lookup is two binary searches over 16-bit offsets into two string pools, with the
 * key built in a fixed stack buffer: no allocation and no hashing on the common path.
 */
#include "metadata/runtime/icall.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "icall-table.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/loader/image.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-records.h"
#include "utils/orva-property-hash.h"

/* Leaf lock of the run-time table and both JIT-helper tables. */
static pthread_mutex_t icall_mutex = PTHREAD_MUTEX_INITIALIZER;
// Full keys to native functions. The table owns its key copies and frees them; the functions are
// not owned.
static OrvaegHashTable *icall_hash;
// Helper names to records. It frees the records but not the names, which must outlive it.
static OrvaegHashTable *jit_icall_hash_name;
// Function and wrapper addresses to the same records. It owns nothing, as the name table frees
// them.
static OrvaegHashTable *jit_icall_hash_addr;

namespace {

// Holds icall_mutex for a scope, so the early returns below release it too. Copying is disabled
// because a copy would unlock a second time.
struct IcallLock {
	IcallLock () { pthread_mutex_lock (&icall_mutex); }
	~IcallLock () { pthread_mutex_unlock (&icall_mutex); }
	IcallLock (const IcallLock &) = delete;
	IcallLock &operator= (const IcallLock &) = delete;
};

const char *
class_name_at (int i)
{
	return icall_type_names_str + icall_type_names_idx [i];
}

const char *
method_key_at (int entry)
{
	return icall_names_str + icall_names_idx [entry];
}

} // namespace

// The key is a string, but the element is a 16-bit offset into the class-name pool, so it is
// resolved before comparing.
static int
compare_class_imap (gconstpointer key, gconstpointer elem)
{
	return strcmp ((const char *) key, icall_type_names_str + *(const guint16 *) elem);
}

static int
compare_method_imap (gconstpointer key, gconstpointer elem)
{
	return strcmp ((const char *) key, icall_names_str + *(const guint16 *) elem);
}

/* The index of a class name in the static table, or -1. */
static int
find_class_index (const char *name)
{
	const guint16 *found = (const guint16 *) orva_binary_search (name, icall_type_names_idx, ORVA_ICALL_CLASS_COUNT,
	        sizeof (guint16), compare_class_imap);
	// Subtracting the array start counts elements, not bytes, and so gives the class index.
	return found ? (int) (found - icall_type_names_idx) : -1;
}

/* Whether class index ci has an entry for the method key; *func receives its function, NULL for
 * one not written yet. */
static gboolean
find_method (int ci, const char *key, gconstpointer *func)
{
	// icall_type_descs holds the first method entry of each class, and the next class's value
	// marks the end. With 3 and 7, the class owns entries 3 to 6. This needs one closing value
	// after the last class.
	int first = icall_type_descs [ci];
	int count = icall_type_descs [ci + 1] - first;
	// Only this class's range is searched, because method keys are sorted within a class and not
	// across classes.
	const guint16 *found = (const guint16 *) orva_binary_search (key, icall_names_idx + first, count,
	        sizeof (guint16), compare_method_imap);
	if (!found)
		return FALSE;
	*func = icall_functions [found - icall_names_idx];
	return TRUE;
}

/* Writes "namespace.name" (or "name" for an empty namespace) into buf of bufsize bytes; the
 * length written, 0 when it does not fit with its terminator. */
static int
concat_class_name (char *buf, int bufsize, OrvaClass *klass)
{
	const char *ns = klass->name_space ? klass->name_space : "";
	int nspacelen = (int) strlen (ns);
	int cnamelen = (int) strlen (klass->name);
	// The 2 covers the dot and the terminator. "System" and "String" need 6 + 6 + 2 = 14 bytes and
	// yield length 13. The dot is counted even without a namespace, so such a name needs one byte
	// to spare.
	if (nspacelen + cnamelen + 2 > bufsize)
		return 0;
	int pos = 0;
	if (nspacelen) {
		memcpy (buf, ns, nspacelen);
		pos = nspacelen;
		buf [pos++] = '.';
	}
	memcpy (buf + pos, klass->name, cnamelen);
	pos += cnamelen;
	buf [pos] = 0;
	return pos;
}

extern "C" void
orva_icall_init (void)
{
	/* A table out of order would make the binary searches miss entries: say so loudly. */
	for (int i = 0; i < ORVA_ICALL_CLASS_COUNT; ++i) {
		// The test is >= 0, so duplicate names are reported along with misplaced ones.
		if (i > 0 && strcmp (class_name_at (i - 1), class_name_at (i)) >= 0)
			printf ("class %s should come before class %s\n", class_name_at (i), class_name_at (i - 1));
		// Starts at the class's second entry: each comparison stays inside one class, where the
		// order matters.
		for (int e = icall_type_descs [i] + 1; e < icall_type_descs [i + 1]; ++e) {
			if (strcmp (method_key_at (e - 1), method_key_at (e)) >= 0)
				printf ("method %s should come before method %s\n", method_key_at (e), method_key_at (e - 1));
		}
	}
	fflush (stdout);
	IcallLock lock;
	// orva_add_internal_call may have run first and created the table; its registrations must be
	// kept.
	if (!icall_hash)
		icall_hash = orvaeg_g_hash_table_new_full (orvaeg_g_str_hash, orvaeg_g_str_equal, orvaeg_g_free, NULL);
}

extern "C" void
orva_icall_cleanup (void)
{
	IcallLock lock;
	if (icall_hash)
		orvaeg_g_hash_table_destroy (icall_hash);
	icall_hash = NULL;
	// The address table goes before the name table, whose destruction frees the records that both
	// point to.
	if (jit_icall_hash_addr)
		orvaeg_g_hash_table_destroy (jit_icall_hash_addr);
	jit_icall_hash_addr = NULL;
	if (jit_icall_hash_name)
		orvaeg_g_hash_table_destroy (jit_icall_hash_name);
	jit_icall_hash_name = NULL;
}

// May be called before orva_icall_init. The name is copied, so the caller keeps its own string. A
// later registration of the same key replaces the function.
extern "C" void
orva_add_internal_call (const char *name, gconstpointer method)
{
	IcallLock lock;
	if (!icall_hash)
		icall_hash = orvaeg_g_hash_table_new_full (orvaeg_g_str_hash, orvaeg_g_str_equal, orvaeg_g_free, NULL);
	/* An existing key keeps its first stored copy; the new name copy is dropped. */
	gpointer orig_key = NULL, value = NULL;
	if (orvaeg_g_hash_table_lookup_extended (icall_hash, name, &orig_key, &value))
		orvaeg_g_hash_table_insert_replace (icall_hash, orig_key, (gpointer) method, FALSE);
	else
		orvaeg_g_hash_table_insert (icall_hash, orvaeg_strdup (name), (gpointer) method);
}

// The caller holds icall_mutex. A key registered with a NULL function looks the same as one not
// registered.
static gpointer
runtime_lookup (const char *key)
{
	return icall_hash ? orvaeg_g_hash_table_lookup (icall_hash, key) : NULL;
}

// Builds "Ns.Class::Method(params)" in one stack buffer and tries it in four steps: run-time table
// with and then without the signature, static table without and then with it. Run-time
// registrations therefore override the static table. A key too long for the buffer gives NULL.
extern "C" gpointer
orva_lookup_internal_call (OrvaMethod *method)
{
	orvaeg_assert (method != NULL);

	/* The key always names the generic definition. */
	if (method->is_inflated && ((OrvaMethodInflated *) method)->declaring)
		method = ((OrvaMethodInflated *) method)->declaring;

	char mname [ORVA_ICALL_KEY_MAX];
	OrvaClass *klass = method->klass;
	OrvaClass *nested_in = orva_class_get_nesting_type (klass);
	int typelen;
	if (nested_in) {
		/* Only the immediately enclosing class is written, whatever the depth. */
		int pos = concat_class_name (mname, (int) sizeof (mname) - 2, nested_in);
		if (!pos)
			return NULL;
		// For a class Inner inside Ns.Outer, the slash and the second name turn "Ns.Outer" into
		// "Ns.Outer/Inner". The 2 bytes held back from the first call leave room for the slash and
		// a terminator.
		mname [pos++] = '/';
		mname [pos] = 0;
		int len = concat_class_name (mname + pos, (int) sizeof (mname) - pos - 1, klass);
		if (!len)
			return NULL;
		typelen = pos + len;
	} else {
		typelen = concat_class_name (mname, (int) sizeof (mname), klass);
		if (!typelen)
			return NULL;
	}

	// Must happen here, while the buffer still ends after the class name; the colons written below
	// overwrite that terminator.
	int class_index = find_class_index (mname);

	OrvaMethodSignature *sig = orva_method_signature (method);
	char *tmpsig = orva_signature_get_desc (sig, TRUE);
	size_t mlen = strlen (method->name);
	size_t siglen = tmpsig ? strlen (tmpsig) : 0;
	// Two colons, two parentheses and the terminator take 5 bytes; the sixth is spare. After this
	// check the copies below need no bounds of their own.
	if ((size_t) typelen + mlen + siglen + 6 > sizeof (mname)) {
		orvaeg_g_free (tmpsig);
		return NULL;
	}
	mname [typelen] = ':';
	mname [typelen + 1] = ':';
	// Static method keys leave out the class, so they are matched from here on, while run-time
	// keys use the whole buffer.
	char *method_part = mname + typelen + 2;
	memcpy (method_part, method->name, mlen);
	char *sigstart = method_part + mlen;
	sigstart [0] = '(';
	memcpy (sigstart + 1, tmpsig ? tmpsig : "", siglen);
	sigstart [siglen + 1] = ')';
	sigstart [siglen + 2] = 0;
	orvaeg_g_free (tmpsig);

	// Taken only after the signature work, since a leaf lock must not be held while calling into
	// code that may lock.
	IcallLock lock;
	gpointer res = runtime_lookup (mname);
	if (res)
		return res;
	*sigstart = 0;
	// The '(' was overwritten with a terminator, so the same buffer now reads as the key without a
	// signature.
	res = runtime_lookup (mname);
	if (res)
		return res;
	// A class unknown to the static table is quietly "not bound"; the notice below is for a known
	// class that lacks the method.
	if (class_index < 0)
		return NULL;
	/* An unsigned entry serves every overload; signed ones exist only where overloads differ. */
	/* A listed function not written yet is NULL: "not bound", without the out-of-sync notice. */
	gconstpointer f = NULL;
	if (find_method (class_index, method_part, &f))
		return (gpointer) f;
	*sigstart = '(';
	if (find_method (class_index, method_part, &f))
		return (gpointer) f;

	// The '(' is back in place by now, so the warning shows the full signature.
	orvaeg_warning ("cant resolve internal call to \"%s\" (tested without signature also)", mname);
	const char *file = klass->image ? orva_image_get_filename (klass->image) : NULL;
	printf ("\nYour orva runtime and class libraries are out of sync.\n");
	printf ("The out of sync library is: %s\n", file ? file : "(null)");
	printf ("\nWhen you update one from svn you need to update, compile and install\nthe other too.\n");
	printf ("Do not report this as a bug unless you're sure you have updated correctly:\nyou probably have a broken orva install.\n");
	printf ("If you see other errors or faults after this message they are probably related\n");
	printf ("and you need to fix your orva install first.\n");
	fflush (stdout);
	return NULL;
}

extern "C" const char *
orva_lookup_icall_symbol (OrvaMethod *m)
{
	(void) m;
	fprintf (stderr, "icall symbol maps not enabled, pass --enable-icall-symbol-map to configure.\n");
	orvaeg_assert_not_reached ();
}

/* One word of a helper signature to its type. */
static OrvaType *
type_from_typename (const char *type_name)
{
	static const struct {
		const char *word;
		size_t offset;
	} words [] = {
		{ "int", offsetof (OrvaDefaults, int_class) },
		{ "ptr", offsetof (OrvaDefaults, int_class) },
		{ "void", offsetof (OrvaDefaults, void_class) },
		{ "int32", offsetof (OrvaDefaults, int32_class) },
		{ "uint32", offsetof (OrvaDefaults, uint32_class) },
		{ "int8", offsetof (OrvaDefaults, sbyte_class) },
		{ "uint8", offsetof (OrvaDefaults, byte_class) },
		{ "int16", offsetof (OrvaDefaults, int16_class) },
		{ "uint16", offsetof (OrvaDefaults, uint16_class) },
		{ "long", offsetof (OrvaDefaults, int64_class) },
		{ "ulong", offsetof (OrvaDefaults, uint64_class) },
		{ "float", offsetof (OrvaDefaults, single_class) },
		{ "double", offsetof (OrvaDefaults, double_class) },
		{ "object", offsetof (OrvaDefaults, object_class) },
		{ "obj", offsetof (OrvaDefaults, object_class) },
		{ "string", offsetof (OrvaDefaults, string_class) },
		{ "bool", offsetof (OrvaDefaults, boolean_class) },
		{ "boolean", offsetof (OrvaDefaults, boolean_class) },
	};
	// The table stores field offsets rather than classes, so it can be constant while the class
	// pointers are read from orva_defaults at call time. Words must match exactly; an unknown one
	// ends in orvaeg_error.
	for (const auto &w : words) {
		if (!strcmp (w.word, type_name)) {
			OrvaClass *klass = *(OrvaClass **) ((char *) &orva_defaults + w.offset);
			return &klass->byval_arg;
		}
	}
	orvaeg_error ("%s", type_name);
}

// For "void ptr int32" the words are void, ptr and int32: the first is the return type, leaving
// two parameters. The string itself becomes the cache key without a copy, so it must live as long
// as the core library image, as a literal does.
extern "C" OrvaMethodSignature *
orva_create_icall_signature (const char *sigstr)
{
	OrvaImage *corlib = orva_defaults.corlib;
	orvaeg_assert (corlib);

	orva_image_lock (corlib);
	if (!corlib->helper_signatures)
		corlib->helper_signatures = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
	OrvaMethodSignature *res = (OrvaMethodSignature *) orvaeg_g_hash_table_lookup (corlib->helper_signatures, sigstr);
	// The image lock is not held while the string is parsed and the signature allocated, hence the
	// second lookup before inserting.
	orva_image_unlock (corlib);
	if (res)
		return res;

	/* At most 256 words, split at single blanks. */
	char words [256][64];
	int len = 0;
	const char *p = sigstr;
	while (len < 256) {
		const char *end = strchr (p, ' ');
		size_t n = end ? (size_t) (end - p) : strlen (p);
		// A word may have at most 63 characters, which leaves one byte for the terminator.
		if (n >= sizeof (words [0]))
			orvaeg_error ("%.*s", (int) n, p);
		memcpy (words [len], p, n);
		words [len][n] = 0;
		len++;
		if (!end)
			break;
		// Two blanks in a row would give an empty word here, which type_from_typename does not
		// know.
		p = end + 1;
	}
	orvaeg_assert (len >= 1);

	res = orva_metadata_signature_alloc (corlib, len - 1);
	res->pinvoke = 1;
	res->ret = type_from_typename (words [0]);
	for (int i = 1; i < len; ++i)
		res->params [i - 1] = type_from_typename (words [i]);

	/* Another thread may have built the same one meanwhile: all callers share the first. */
	orva_image_lock (corlib);
	OrvaMethodSignature *prev = (OrvaMethodSignature *) orvaeg_g_hash_table_lookup (corlib->helper_signatures, sigstr);
	if (prev)
		res = prev;
	else
		orvaeg_g_hash_table_insert (corlib->helper_signatures, (gpointer) sigstr, res);
	orva_image_unlock (corlib);
	return res;
}

// Neither name nor c_symbol is copied, so both must outlive the record. The record belongs to the
// name table; callers get a shared pointer that is valid until orva_icall_cleanup.
extern "C" OrvaJitICallInfo *
orva_register_jit_icall_full (gconstpointer func, const char *name, OrvaMethodSignature *sig, gboolean no_wrapper,
        const char *c_symbol)
{
	orvaeg_assert (func);
	orvaeg_assert (name);

	IcallLock lock;
	// Both helper tables are created together, so testing one is enough.
	if (!jit_icall_hash_name) {
		jit_icall_hash_name = orvaeg_g_hash_table_new_full (orvaeg_g_str_hash, orvaeg_g_str_equal, NULL, orvaeg_g_free);
		jit_icall_hash_addr = orvaeg_g_hash_table_new (NULL, NULL);
	}
	// A second registration of a name stops the process: replacing the entry would free a record
	// that the address table and callers still use.
	if (orvaeg_g_hash_table_lookup (jit_icall_hash_name, name)) {
		orvaeg_warning ("jit icall already defined \"%s\"\n", name);
		orvaeg_assert_not_reached ();
	}

	OrvaJitICallInfo *info = (OrvaJitICallInfo *) orvaeg_malloc0 (sizeof (OrvaJitICallInfo));
	info->name = name;
	info->func = func;
	info->sig = sig;
	info->c_symbol = c_symbol;
	// Without a wrapper, the function stands in as its own; otherwise the field stays NULL for
	// now.
	info->wrapper = no_wrapper ? func : NULL;

	orvaeg_g_hash_table_insert (jit_icall_hash_name, (gpointer) info->name, info);
	orvaeg_g_hash_table_insert (jit_icall_hash_addr, (gpointer) func, info);
	return info;
}

extern "C" OrvaJitICallInfo *
orva_register_jit_icall (gconstpointer func, const char *name, OrvaMethodSignature *sig, gboolean no_wrapper)
{
	return orva_register_jit_icall_full (func, name, sig, no_wrapper, NULL);
}

// Adds a second key for the same record and leaves the record's own fields unchanged. At least one
// helper must have been registered, or the assertion fails.
extern "C" void
orva_register_jit_icall_wrapper (OrvaJitICallInfo *info, gconstpointer wrapper)
{
	IcallLock lock;
	orvaeg_assert (jit_icall_hash_addr);
	orvaeg_g_hash_table_insert (jit_icall_hash_addr, (gpointer) wrapper, info);
}

extern "C" OrvaJitICallInfo *
orva_find_jit_icall_by_name (const char *name)
{
	IcallLock lock;
	orvaeg_assert (jit_icall_hash_name);
	// An unknown name gives NULL, but asking before the first registration fails the assertion
	// above.
	return (OrvaJitICallInfo *) orvaeg_g_hash_table_lookup (jit_icall_hash_name, name);
}

extern "C" OrvaJitICallInfo *
orva_find_jit_icall_by_addr (gconstpointer addr)
{
	IcallLock lock;
	orvaeg_assert (jit_icall_hash_addr);
	return (OrvaJitICallInfo *) orvaeg_g_hash_table_lookup (jit_icall_hash_addr, addr);
}

// Returns the live table, not a copy, and without locking; it is NULL before the first
// registration. The caller must not destroy it.
extern "C" OrvaegHashTable *
orva_get_jit_icall_info (void)
{
	return jit_icall_hash_name;
}

extern "C" const char *
orva_lookup_jit_icall_symbol (const char *name)
{
	IcallLock lock;
	// Unlike the find functions, this accepts a call before the first registration.
	if (!jit_icall_hash_name)
		return NULL;
	OrvaJitICallInfo *info = (OrvaJitICallInfo *) orvaeg_g_hash_table_lookup (jit_icall_hash_name, name);
	return info ? info->c_symbol : NULL;
}
