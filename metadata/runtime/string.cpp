/*
 * string.cpp: managed strings: allocation, creation from UTF-8 and UTF-16, conversion back to
 * UTF-8 and UTF-16, hashing, and the per-domain table of interned strings that String.Intern
 * and the IL's literal strings share.
 *
 * ldstr_section guards every interned-string table. While it is held, other domains' tables
 * are read through orva_domain_foreach, which takes appdomains_mutex only to copy the domain
 * list: so ldstr_section comes before appdomains_mutex, never after.
 */
#include <stdint.h>
#include <string.h>

#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/icall.h"
#include "metadata/verifier/verify-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata.h"
#include "metadata/loader/metadata-internals.h"
#include "orvaeg/orvaeg-iconv.h"

/* Usable before the type-initialisation start re-initialises it. */
WapiCriticalSection ldstr_section = { PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP };

/* ---- allocation ---- */

extern "C" OrvaString *
orva_string_new_size (OrvaDomain *domain, gint32 len)
{
	/* The block is the header, the length word and len + 1 units; it must fit in a gsize. */
	if (len < 0 || (gsize) len > (SIZE_MAX - offsetof (OrvaString, chars) - 2) / 2)
		orva_gc_out_of_memory ((size_t) -1);

	gsize size = offsetof (OrvaString, chars) + 2 * ((gsize) len + 1);
	OrvaVTable *vtable = orva_class_vtable (domain, orva_defaults.string_class);
	orvaeg_assert (vtable);

	OrvaString *s = (OrvaString *) orva_gc_alloc_ptrfree (size);
	orva_stats.new_object_count++;
	s->object.vtable = vtable;
	s->object.synchronisation = NULL;
	s->length = len;
	s->chars [len] = 0;
	if (orva_object_profile_allocs)
		orva_profiler_allocation (&s->object, orva_defaults.string_class);
	return s;
}

/* ---- creation ---- */

extern "C" OrvaString *
orva_string_new_utf16 (OrvaDomain *domain, const gunichar2 *text, gint32 len)
{
	OrvaString *s = orva_string_new_size (domain, len);
	memcpy (s->chars, text, (gsize) len * 2);
	return s;
}

static OrvaString *
from_converted (OrvaDomain *domain, gunichar2 *units, glong items_written, OrvaegError *error)
{
	OrvaString *s = NULL;
	if (error)
		orvaeg_g_error_free (error);
	else
		s = orva_string_new_utf16 (domain, units, (gint32) items_written);
	orvaeg_g_free (units);
	return s;
}

extern "C" OrvaString *
orva_string_new (OrvaDomain *domain, const char *text)
{
	OrvaegError *error = NULL;
	glong items_written = 0;
	gunichar2 *units = orvaeg_g_utf8_to_utf16 (text, (glong) strlen (text), NULL, &items_written, &error);
	return from_converted (domain, units, items_written, error);
}

extern "C" OrvaString *
orva_string_new_len (OrvaDomain *domain, const char *text, guint length)
{
	OrvaegError *error = NULL;
	glong items_written = 0;
	gunichar2 *units = eg_utf8_to_utf16_with_nuls (text, (glong) length, NULL, &items_written, &error);
	return from_converted (domain, units, items_written, error);
}

extern "C" OrvaString *
orva_string_from_utf16 (gunichar2 *data)
{
	if (!data)
		return NULL;
	gint32 len = 0;
	while (data [len])
		len++;
	return orva_string_new_utf16 (orva_domain_get (), data, len);
}

extern "C" OrvaString *
orva_string_new_wrapper (const char *text)
{
	return text ? orva_string_new (orva_domain_get (), text) : NULL;
}

extern "C" gunichar2 *
orva_string_chars (OrvaString *s)
{
	return s->chars;
}

extern "C" int
orva_string_length (OrvaString *s)
{
	return s->length;
}

/* ---- conversion out ---- */

/* The UTF-8 of s in a block of at least length bytes: the converter stops at a zero unit, and
 * what it produced is padded with zeros to the string's length. */
static char *
to_utf8 (OrvaString *s, OrvaegError **gerror)
{
	glong written = 0;
	char *as = orvaeg_g_utf16_to_utf8 (s->chars, s->length, NULL, &written, gerror);
	if (gerror && *gerror) {
		orvaeg_g_free (as);
		return NULL;
	}
	if (written < s->length) {
		char *padded = (char *) orvaeg_malloc0 ((gsize) s->length);
		if (as && written > 0)
			memcpy (padded, as, (gsize) written);
		orvaeg_g_free (as);
		as = padded;
	}
	return as;
}

extern "C" char *
orva_string_to_utf8_checked (OrvaString *s, OrvaError *error)
{
	orva_error_init (error);
	if (!s)
		return NULL;
	if (!s->length)
		return orvaeg_strdup ("");
	OrvaegError *gerror = NULL;
	char *as = to_utf8 (s, &gerror);
	if (gerror) {
		orva_error_set_argument (error, "string", "%s", gerror->message);
		orvaeg_g_error_free (gerror);
		return NULL;
	}
	return as;
}

extern "C" char *
orva_string_to_utf8 (OrvaString *s)
{
	OrvaError error;
	char *result = orva_string_to_utf8_checked (s, &error);
	if (!orva_error_ok (&error))
		orva_error_raise_exception (&error);
	return result;
}

extern "C" char *
orva_string_to_utf8_ignore (OrvaString *s)
{
	if (!s)
		return NULL;
	if (!s->length)
		return orvaeg_strdup ("");
	OrvaegError *gerror = NULL;
	char *as = to_utf8 (s, &gerror);
	if (gerror) {
		orvaeg_g_error_free (gerror);
		as = (char *) orvaeg_malloc0 ((gsize) s->length);
	}
	return as;
}

/* Moves a heap result into the memory pool, else the image's pool; with neither it stays. */
static char *
into_pool (OrvaMemPool *mp, OrvaImage *image, char *r)
{
	if (!r || (!mp && !image))
		return r;
	gsize len = strlen (r) + 1;
	char *pooled = mp ? (char *) orva_mempool_alloc (mp, (guint32) len) : (char *) orva_image_alloc (image, (guint) len);
	memcpy (pooled, r, len);
	orvaeg_g_free (r);
	return pooled;
}

extern "C" char *
orva_string_to_utf8_image (OrvaImage *image, OrvaString *s, OrvaError *error)
{
	return into_pool (NULL, image, orva_string_to_utf8_checked (s, error));
}

extern "C" char *
orva_string_to_utf8_image_ignore (OrvaImage *image, OrvaString *s)
{
	return into_pool (NULL, image, orva_string_to_utf8_ignore (s));
}

extern "C" char *
orva_string_to_utf8_mp (OrvaMemPool *mp, OrvaString *s, OrvaError *error)
{
	return into_pool (mp, NULL, orva_string_to_utf8_checked (s, error));
}

extern "C" char *
orva_string_to_utf8_mp_ignore (OrvaMemPool *mp, OrvaString *s)
{
	return into_pool (mp, NULL, orva_string_to_utf8_ignore (s));
}

extern "C" gunichar2 *
orva_string_to_utf16 (OrvaString *s)
{
	if (!s)
		return NULL;
	gunichar2 *units = (gunichar2 *) orvaeg_malloc (((gsize) s->length + 1) * 2);
	memcpy (units, s->chars, (gsize) s->length * 2);
	units [s->length] = 0;
	return units;
}

/* ---- interning ---- */

typedef struct {
	OrvaDomain *own;
	OrvaString *text;
	OrvaString *found;
} InternSearch;

static void
search_domain (OrvaDomain *domain, gpointer user_data)
{
	InternSearch *search = (InternSearch *) user_data;
	if (search->found || domain == search->own || !domain->interned_strings)
		return;
	search->found = (OrvaString *) orva_g_hash_table_lookup (domain->interned_strings, search->text);
}

static OrvaString *
is_interned_lookup (OrvaString *s, gboolean insert)
{
	OrvaDomain *domain = s->object.vtable->domain;
	OrvaGHashTable *table = domain->interned_strings;
	OrvaString *res;

	EnterCriticalSection (&ldstr_section);
	res = (OrvaString *) orva_g_hash_table_lookup (table, s);
	if (!res) {
		if (insert) {
			orva_g_hash_table_insert (table, s, s);
			res = s;
		} else {
			/* Interned elsewhere: intern this domain's own object, never the other's. */
			InternSearch search = { domain, s, NULL };
			orva_domain_foreach (search_domain, &search);
			if (search.found) {
				orva_g_hash_table_insert (table, s, s);
				res = s;
			}
		}
	}
	LeaveCriticalSection (&ldstr_section);
	return res;
}

extern "C" OrvaString *
orva_string_intern (OrvaString *s)
{
	return is_interned_lookup (s, TRUE);
}

extern "C" OrvaString *
orva_string_is_interned (OrvaString *s)
{
	return is_interned_lookup (s, FALSE);
}

extern "C" OrvaString *
orva_ldstr_metadata_sig (OrvaDomain *domain, const char *sig)
{
	const char *str;
	guint32 len = orva_metadata_decode_blob_size (sig, &str);
	/* The user-string heap's trailing flag byte makes the length odd; it is not text. */
	OrvaString *s = orva_string_new_size (domain, (gint32) (len / 2));
	orvaeg_assert (s != NULL);
	memcpy (s->chars, str, (gsize) (len / 2) * 2);

	EnterCriticalSection (&ldstr_section);
	OrvaString *interned = (OrvaString *) orva_g_hash_table_lookup (domain->interned_strings, s);
	if (interned)
		s = interned;
	else
		orva_g_hash_table_insert (domain->interned_strings, s, s);
	LeaveCriticalSection (&ldstr_section);
	return s;
}

/* The user string at idx, length prefix and text, lies inside its heap. */
static gboolean
user_string_fits (OrvaImage *image, guint32 idx)
{
	guint32 size = image->heap_us.size;
	if (idx == 0 || idx >= size)
		return FALSE;
	const guint8 *p = (const guint8 *) image->heap_us.data + idx;
	guint32 room = size - idx, head, len;
	if (!(p [0] & 0x80)) {
		head = 1;
		len = p [0];
	} else if ((p [0] & 0xc0) == 0x80) {
		if (room < 2)
			return FALSE;
		head = 2;
		len = ((p [0] & 0x3f) << 8) | p [1];
	} else if ((p [0] & 0xe0) == 0xc0) {
		if (room < 4)
			return FALSE;
		head = 4;
		len = ((guint32) (p [0] & 0x1f) << 24) | (p [1] << 16) | (p [2] << 8) | p [3];
	} else {
		return FALSE;
	}
	return len <= room - head;
}

extern "C" gboolean
orva_ldstr_index_valid (OrvaImage *image, guint32 idx)
{
	if (image->dynamic)
		return TRUE;
	return user_string_fits (image, idx) && orva_verifier_verify_string_signature (image, idx, NULL);
}

/* NULL when idx names no string of the image. */
extern "C" OrvaString *
orva_ldstr (OrvaDomain *domain, OrvaImage *image, guint32 idx)
{
	if (image->dynamic)
		return (OrvaString *) orva_lookup_dynamic_token (image, 0x70000000 | idx, NULL);
	if (!orva_ldstr_index_valid (image, idx))
		return NULL;
	return orva_ldstr_metadata_sig (domain, orva_metadata_user_string (image, idx));
}
