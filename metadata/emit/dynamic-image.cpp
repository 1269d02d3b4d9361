/*
 * dynamic-image.cpp: the image of a module built at run time. Its heaps, code stream and tables
 * grow as managed code defines members and asks for tokens; the maps tie builder and reflection
 * objects to those tokens.
 */
#include <pthread.h>
#include <string.h>

#include "metadata/emit/dynamic-image.h"
#include "metadata/emit/reflection-encode.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/runtime-version.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/monitor.h"
#include "metadata/reflection/reflection-internals.h"
#include "metadata/runtime/reflection-cache.h"
#include <stdlib.h>

// Builds, fills and tears down the in-memory images behind assembly and module builders.
// orva_image_basic_init makes an assembly with an initial image; orva_image_module_basic_init
// makes an image for a module builder and appends it to that initial image's module list.
// create_dynamic_orva_image seeds the heaps, code stream and tables, which later grow through the
// stream and row helpers. Growth can move a buffer, so callers keep offsets and not pointers.
// Token lookups are shared between threads under the loader lock. This array gives the column
// count of each table by table number.
const unsigned char table_sizes [ORVA_TABLE_NUM] = {
	5, 3, 6, 0, 3, 0, 6, 0, 3, 2, 3, 4, 3, 2, 3, 3, 2, 1, 2, 0, 3, 2, 0,
	3, 3, 3, 1, 1, 4, 2, 0, 0, 9, 1, 3, 9, 2, 4, 3, 5, 4, 2, 4, 2, 2,
};

/* ---- streams and tables ---- */

extern "C" void
orva_dynamic_stream_make_room (OrvaDynamicStream *stream, guint32 n)
{
	// The sum is taken in 64 bits, so an index near the 32-bit limit cannot wrap and pass for a
	// small request.
	guint64 need = (guint64) stream->index + n;
	if (stream->alloc_size >= need)
		return;
	// Doubling goes on until the size is strictly above the need: with 4096 bytes allocated, index
	// 4090 and n 10, the need is 4100 and the stream grows to 8192.
	guint64 size = stream->alloc_size;
	while (size <= need)
		size = size < 4096 ? 4096 : size * 2;
	if (size > 0xFFFFFFFFu)
		orvaeg_error ("a stream of a dynamic image passed 4 GB");
	stream->alloc_size = (guint32) size;
	// The buffer may move here, so a pointer into data taken before the call is stale afterwards.
	stream->data = (char *) orvaeg_realloc (stream->data, stream->alloc_size);
}

// Returns the offset at which the bytes were placed. The data must not lie in this same stream,
// because making room can move the buffer before the copy reads from it.
extern "C" guint32
orva_dynamic_stream_add_data (OrvaDynamicStream *stream, const void *data, guint32 n)
{
	orva_dynamic_stream_make_room (stream, n);
	guint32 idx = stream->index;
	// With n of 0 the stream may still have no buffer, so memcpy is not called with it; the
	// current index is returned all the same.
	if (n)
		memcpy (stream->data + idx, data, n);
	stream->index += n;
	return idx;
}

extern "C" guint32
orva_dynamic_stream_add_zero (OrvaDynamicStream *stream, guint32 n)
{
	orva_dynamic_stream_make_room (stream, n);
	guint32 idx = stream->index;
	if (n)
		memset (stream->data + idx, 0, n);
	stream->index += n;
	return idx;
}

extern "C" void
orva_dynamic_stream_align (OrvaDynamicStream *stream)
{
	// Pads with zeros to the next multiple of 4: index 98 has remainder 2 and gets 2 bytes, while
	// index 100 is left alone.
	if (stream->index & 3)
		orva_dynamic_stream_add_zero (stream, 4 - (stream->index & 3));
}

// Returns the stream to its empty state and clears the freed pointers, so a second reset does no
// harm. Streams that never had a hash skip that part.
extern "C" void
orva_dynamic_stream_reset (OrvaDynamicStream *stream)
{
	stream->alloc_size = stream->index = stream->offset = 0;
	orvaeg_g_free (stream->data);
	stream->data = NULL;
	if (stream->hash) {
		orvaeg_g_hash_table_destroy (stream->hash);
		stream->hash = NULL;
	}
}

// Sets the row count and makes sure that the cells of rows 0 to nrows exist. Rows are numbered
// from 1, so slot 0 is allocated but holds no row.
extern "C" void
orva_dynamic_table_alloc_rows (OrvaDynamicTable *table, guint32 nrows)
{
	// A table whose entry in table_sizes is 0 has no cells to write and stops here.
	if (!table->columns)
		orvaeg_assertion_message ("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, __LINE__,
		        "table->columns");
	table->rows = nrows;
	// One slot is kept spare beyond the last row. In an empty table nrows 1 gives 16 slots; nrows
	// 15 fails this test, since 16 is not below 16, and doubles them to 32.
	if (nrows + 1 < table->alloc_rows)
		return;
	guint32 slots = table->alloc_rows;
	while (nrows + 1 >= slots)
		slots = slots ? slots * 2 : 16;
	table->alloc_rows = slots;
	// The slots gained are not cleared here; what they hold is undefined until a row is written.
	table->values = (guint32 *) orvaeg_realloc (table->values, (gsize) slots * table->columns * sizeof (guint32));
}

/* ---- #Strings ---- */

static void
string_heap_init (OrvaDynamicStream *sh)
{
	sh->index = 0;
	sh->alloc_size = 4096;
	sh->data = (char *) orvaeg_malloc (4096);
	sh->hash = orvaeg_g_hash_table_new_full (orvaeg_g_str_hash, orvaeg_g_str_equal, orvaeg_g_free, NULL);
	// The empty string goes in first and so gets offset 0; with its terminator it takes one byte,
	// and the next new string starts at 1.
	string_heap_insert (sh, "");
}

// Returns the offset of a string and stores equal strings once. After the empty string, "Foo" goes
// to offset 1 and takes 4 bytes, so the next new string goes to 5; a second "Foo" gives 1 again.
extern "C" guint32
string_heap_insert (OrvaDynamicStream *sh, const char *str)
{
	gpointer oldkey, oldval;
	if (orvaeg_g_hash_table_lookup_extended (sh->hash, str, &oldkey, &oldval))
		return GPOINTER_TO_UINT (oldval);
	guint32 len = (guint32) strlen (str) + 1;
	guint32 idx = orva_dynamic_stream_add_data (sh, str, len);
	// The hash keeps its own copy of the text as key. A pointer into the heap would dangle once
	// the heap is reallocated. The copy is freed with the hash.
	orvaeg_g_hash_table_insert (sh->hash, orvaeg_strdup (str), GUINT_TO_POINTER (idx));
	return idx;
}

// Returns 0 on failure, which is also the offset of the empty string, so the caller has to look at
// error and not at the result.
extern "C" guint32
string_heap_insert_mstring (OrvaDynamicStream *sh, OrvaString *str, OrvaError *error)
{
	// The conversion reports into a local error, which is dropped so that the caller sees an
	// argument error instead.
	OrvaError conv;
	orva_error_init (&conv);
	char *name = orva_string_to_utf8_checked (str, &conv);
	if (!orva_error_ok (&conv)) {
		orva_error_cleanup (&conv);
		orvaeg_g_free (name);
		orva_error_set_argument (error, "name", "The name is not valid UTF-16 text.");
		return 0;
	}
	guint32 idx = string_heap_insert (sh, name);
	orvaeg_g_free (name);
	return idx;
}

/* ---- keeping the records alive ----
 * The records are collector memory reached only from heap memory (the assembly lists, the
 * image arrays, native pointers in builder objects), which the collector does not scan; one
 * rooted table holds each until it is freed. */

static OrvaGHashTable *live_records;
// Guards both the creation of live_records on first use and each insert and removal.
static pthread_mutex_t live_records_mutex = PTHREAD_MUTEX_INITIALIZER;

static void
keep_alive (gpointer record)
{
	pthread_mutex_lock (&live_records_mutex);
	if (!live_records) {
		// The variable is registered as a root before the table is stored in it, because the table
		// is collector memory too and has nothing else holding it.
		orva_gc_register_root ((char *) &live_records, sizeof (live_records), NULL);
		live_records = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_KEY_GC);
	}
	orva_g_hash_table_insert (live_records, record, record);
	pthread_mutex_unlock (&live_records_mutex);
}

static void
let_go (gpointer record)
{
	pthread_mutex_lock (&live_records_mutex);
	if (live_records)
		orva_g_hash_table_remove (live_records, record);
	pthread_mutex_unlock (&live_records_mutex);
}

// Returns a zeroed record that stays alive until orva_dynamic_record_release. Callers rely on the
// zeros: fields that the creation code does not set start as NULL or 0.
extern "C" gpointer
orva_dynamic_record_alloc (size_t size)
{
	gpointer record = orva_gc_alloc_fixed (size, NULL);
	memset (record, 0, size);
	keep_alive (record);
	return record;
}

// Drops the root without freeing anything. What the record points to in heap memory has to be
// released before this.
extern "C" void
orva_dynamic_record_release (gpointer record)
{
	let_go (record);
}

/* ---- creation ---- */

/* The start-up stub at the head of the code stream: an indirect jump, the IAT, the import
 * directory, the hint and names, the lookup table and room for the CLI header. */
static void
lay_down_stub (OrvaDynamicImage *image)
{
	// The initialiser names two bytes and the language zeroes the other 14, so the stub takes 16
	// bytes and the next part starts at offset 16.
	static const guint8 entry_code [16] = { 0xFF, 0x25 };
	orva_dynamic_stream_add_data (&image->code, entry_code, sizeof (entry_code));
	// On an empty stream the offsets are: IAT 16, import directory 24, hint 64, the two names 66
	// and 78, lookup table 90. Alignment moves 98 to 100, where the CLI header room starts and
	// runs to 236.
	image->iat_offset = orva_dynamic_stream_add_zero (&image->code, 8);
	image->import_directory_offset = orva_dynamic_stream_add_zero (&image->code, 40);
	image->hint_name_offset = orva_dynamic_stream_add_zero (&image->code, 2);
	// The length 12 counts the terminating zero of the 11 characters, here and in the next name.
	orva_dynamic_stream_add_data (&image->code, "_CorExeMain", 12);
	orva_dynamic_stream_add_data (&image->code, "mscoree.dll", 12);
	image->ilt_offset = orva_dynamic_stream_add_zero (&image->code, 8);
	orva_dynamic_stream_align (&image->code);
	image->cli_header_offset = orva_dynamic_stream_add_zero (&image->code, 136);
}

// Takes the hash from the object and not from its address, which a moving collector may change
// while the object is a key.
static guint
object_identity_hash (gconstpointer obj)
{
	return orva_object_hash ((OrvaObject *) obj);
}

// Stores both name pointers without copying, so they must be heap strings that the image may keep.
// assembly may be NULL, which leaves run and save at 0.
extern "C" OrvaDynamicImage *
create_dynamic_orva_image (OrvaDynamicAssembly *assembly, char *assembly_name, char *module_name)
{
	const OrvaRuntimeInfo *info = orva_get_runtime_info ();
	const char *version = info->runtime_version;
	if (!strcmp (info->framework_version, "2.1"))
		version = "v2.0.50727";

	OrvaDynamicImage *image = (OrvaDynamicImage *) orva_dynamic_record_alloc (sizeof (OrvaDynamicImage));
	orva_profiler_module_event (&image->image, ORVA_PROFILE_START_LOAD);

	image->image.name = assembly_name;
	image->image.assembly_name = assembly_name;
	image->image.module_name = module_name;
	image->image.version = orvaeg_strdup (version);
	image->image.md_version_major = 1;
	image->image.md_version_minor = 1;
	image->image.dynamic = TRUE;
	// One zeroed pointer makes an empty, NULL-terminated reference list.
	image->image.references = (OrvaAssembly **) orvaeg_malloc0 (sizeof (OrvaAssembly *));
	orva_image_init (&image->image);

	// The GC kind names the side of each table that holds managed objects: keys where an object
	// leads to a token, values where a token leads to an object. Tables of the plain kind are not
	// scanned and must not be the sole holder of a managed object.
	image->token_fixups = orva_g_hash_table_new_type (object_identity_hash, NULL, ORVA_HASH_KEY_GC);
	image->method_to_row = orvaeg_g_hash_table_new (NULL, NULL);
	image->field_to_row = orvaeg_g_hash_table_new (NULL, NULL);
	image->method_aux = orvaeg_g_hash_table_new (NULL, NULL);
	image->vararg_aux = orvaeg_g_hash_table_new (NULL, NULL);
	image->handle_cache = orvaeg_g_hash_table_new (NULL, NULL);
	image->object_tokens = orva_g_hash_table_new_type (object_identity_hash, NULL, ORVA_HASH_KEY_GC);
	image->token_objects = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_VALUE_GC);
	image->generic_def_objects = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_VALUE_GC);
	image->methodspec_cache = orva_g_hash_table_new_type (object_identity_hash, NULL, ORVA_HASH_KEY_GC);
	image->typespec_cache = orvaeg_g_hash_table_new ((OrvaegHashFunc) orva_metadata_type_hash,
	        (OrvaegEqualFunc) orva_metadata_type_equal);
	image->typeref_cache = orvaeg_g_hash_table_new ((OrvaegHashFunc) orva_metadata_type_hash,
	        (OrvaegEqualFunc) orva_metadata_type_equal);
	image->blob_cache = orvaeg_g_hash_table_new ((OrvaegHashFunc) orva_blob_entry_hash,
	        (OrvaegEqualFunc) orva_blob_entry_equal);
	image->gen_params = orvaeg_g_ptr_array_new ();
	image->cattr_ctor_tokens = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_VALUE_GC);

	string_heap_init (&image->string_heap);
	// Takes up offset 0, so the first user string gets index 1.
	orva_dynamic_stream_add_zero (&image->us_heap, 1);
	static const char empty_blob = 0;
	// Puts one zero byte at the start of the blob heap, through the cache so that a later equal
	// blob can share it.
	add_to_blob_cached (image, &empty_blob, 1, NULL, 0);
	lay_down_stub (image);

	for (int i = 0; i < ORVA_TABLE_NUM; ++i) {
		// Row numbers start at 1, which leaves 0 free to mean that there is no row.
		image->tables [i].next_idx = 1;
		image->tables [i].columns = table_sizes [i];
	}

	image->image.assembly = (OrvaAssembly *) assembly;
	if (assembly) {
		image->run = assembly->run;
		image->save = assembly->save;
	}
	image->pe_kind = 0x1;
	image->machine = 0x14c;

	orva_profiler_module_loaded (&image->image, 0);
	return image;
}

/* ---- user strings and tokens ---- */

extern "C" guint32
orva_dynamic_image_insert_user_string (OrvaDynamicImage *image, OrvaString *str, OrvaError *error)
{
	// The index before the insert becomes the low 24 bits of the token.
	guint32 idx = image->us_heap.index;
	/* The table byte of the token must stay the user-string one. */
	if (idx > 0xFFFFFF) {
		orva_error_set_generic_error (error, "System", "InvalidOperationException",
		        "The user-string heap of the module is full.");
		return 0;
	}
	// A module that will be saved needs the real bytes. For "ab" the prefix encodes 2 * 2 + 1 = 5
	// in one byte, then come 4 bytes of text and a closing zero, so index 1 moves on to 7.
	if (image->save) {
		guint32 len = (guint32) orva_string_length (str);
		char buf [8];
		char *end;
		orva_metadata_encode_value (len * 2 + 1, buf, &end);
		// Room for the whole entry is made at once, so the three adds below do not reallocate.
		orva_dynamic_stream_make_room (&image->us_heap, (guint32) (end - buf) + len * 2 + 1);
		orva_dynamic_stream_add_data (&image->us_heap, buf, (guint32) (end - buf));
		orva_dynamic_stream_add_data (&image->us_heap, orva_string_chars (str), len * 2);
		orva_dynamic_stream_add_zero (&image->us_heap, 1);
	} else {
		// A module that is not saved stores no text; the index only serves as a counter that keeps
		// tokens distinct.
		image->us_heap.index++;
	}
	guint32 token = ORVA_DYNAMIC_TOKEN_STRING | idx;
	orva_image_register_token (image, token, (OrvaObject *) str);
	return token;
}

extern "C" void
orva_image_register_token (OrvaDynamicImage *assembly, guint32 token, OrvaObject *obj)
{
	/* The JIT and reflection resolve tokens under the loader lock while other threads emit. */
	orva_loader_lock ();
	// The first object registered for a token stays; a later call with the same token changes
	// nothing.
	if (!orva_g_hash_table_lookup (assembly->token_objects, GUINT_TO_POINTER (token)))
		orva_g_hash_table_insert (assembly->token_objects, GUINT_TO_POINTER (token), obj);
	orva_loader_unlock ();
}

/* ---- release and free ---- */

static void
destroy_g_hash (OrvaGHashTable **table)
{
	if (*table) {
		orva_g_hash_table_destroy (*table);
		*table = NULL;
	}
}

static void
destroy_hash (OrvaegHashTable **table)
{
	if (*table) {
		orvaeg_g_hash_table_destroy (*table);
		*table = NULL;
	}
}

// Drops the tables that hold managed objects while the rest of the image stays usable. Each
// pointer is set to NULL, so orva_dynamic_image_free can go over the same tables later.
extern "C" void
orva_dynamic_image_release_gc_roots (OrvaDynamicImage *image)
{
	destroy_g_hash (&image->token_fixups);
	destroy_g_hash (&image->object_tokens);
	// Taken because orva_image_register_token reads and fills this table under the same lock.
	orva_loader_lock ();
	destroy_g_hash (&image->token_objects);
	orva_loader_unlock ();
	destroy_g_hash (&image->cattr_ctor_tokens);
	destroy_g_hash (&image->generic_def_objects);
	destroy_g_hash (&image->methodspec_cache);
}

static void
free_blob_cache_entry (gpointer key, gpointer, gpointer)
{
	orvaeg_g_free (key);
}

// Frees what the image owns but not the record itself; orva_dynamic_image_free_image lets go of
// that afterwards.
extern "C" void
orva_dynamic_image_free (OrvaImage *base)
{
	OrvaDynamicImage *image = (OrvaDynamicImage *) base;
	destroy_g_hash (&image->methodspec_cache);
	destroy_hash (&image->typespec_cache);
	destroy_hash (&image->typeref_cache);
	destroy_hash (&image->handle_cache);
	destroy_g_hash (&image->object_tokens);
	orva_loader_lock ();
	destroy_g_hash (&image->token_objects);
	orva_loader_unlock ();
	destroy_g_hash (&image->cattr_ctor_tokens);
	destroy_g_hash (&image->generic_def_objects);
	if (image->blob_cache) {
		// The blob cache was made without a key destructor, so its keys are freed by hand before
		// the table goes.
		orvaeg_g_hash_table_foreach (image->blob_cache, free_blob_cache_entry, NULL);
		destroy_hash (&image->blob_cache);
	}
	destroy_hash (&image->standalone_sig_cache);
	for (OrvaegList *l = image->array_methods; l; l = l->next) {
		OrvaDynamicArrayMethod *am = (OrvaDynamicArrayMethod *) l->data;
		orvaeg_g_free (am->sig);
		orvaeg_g_free (am->name);
		orvaeg_g_free (am);
	}
	orvaeg_g_list_free (image->array_methods);
	image->array_methods = NULL;
	if (image->gen_params) {
		for (guint i = 0; i < image->gen_params->len; i++) {
			OrvaDynamicGenericParamEntry *entry =
			        (OrvaDynamicGenericParamEntry *) orvaeg_g_ptr_array_index (image->gen_params, i);
			orvaeg_g_free (entry);
		}
		orvaeg_g_ptr_array_free (image->gen_params, TRUE);
		image->gen_params = NULL;
	}
	destroy_g_hash (&image->token_fixups);
	destroy_hash (&image->method_to_row);
	destroy_hash (&image->field_to_row);
	orva_loader_lock ();
	destroy_hash (&image->method_aux);
	destroy_hash (&image->vararg_aux);
	orva_loader_unlock ();
	/* The serialised metadata of a saved module. */
	orvaeg_g_free ((gpointer) image->image.raw_metadata);
	image->image.raw_metadata = NULL;
	orvaeg_g_free (image->strong_name);
	orvaeg_g_free (image->win32_res);
	orvaeg_g_free (image->pe_file);
	image->pe_file = NULL;
	orvaeg_g_free (image->public_key);
	image->strong_name = image->win32_res = NULL;
	image->public_key = NULL;
	orva_dynamic_stream_reset (&image->string_heap);
	orva_dynamic_stream_reset (&image->code);
	orva_dynamic_stream_reset (&image->resources);
	orva_dynamic_stream_reset (&image->us_heap);
	orva_dynamic_stream_reset (&image->blob_heap);
	orva_dynamic_stream_reset (&image->tstream);
	orva_dynamic_stream_reset (&image->guid);
	for (int i = 0; i < ORVA_TABLE_NUM; ++i) {
		orvaeg_g_free (image->tables [i].values);
		image->tables [i].values = NULL;
	}
	/* The image name doubles as the assembly name; the close frees it. */
	if (image->image.module_name != image->image.name)
		orvaeg_g_free ((gpointer) image->image.module_name);
	image->image.module_name = NULL;
}

extern "C" void
orva_dynamic_image_free_image (OrvaImage *image)
{
	/* Collector memory: it goes once nothing holds it. */
	orva_dynamic_record_release (image);
}

/* ---- the basic inits of the assembly and module builders ---- */

/* UTF-8 of a builder's name; NULL with ArgumentException in error for text that is not valid
 * UTF-16. */
static char *
builder_name_utf8 (OrvaString *name, const char *what, OrvaError *error)
{
	// A missing name becomes an empty string on the heap, so NULL means failure alone and the
	// caller frees the result in both cases.
	if (!name)
		return orvaeg_strdup ("");
	OrvaError conv;
	orva_error_init (&conv);
	char *s = orva_string_to_utf8_checked (name, &conv);
	if (orva_error_ok (&conv))
		return s;
	orva_error_cleanup (&conv);
	orvaeg_g_free (s);
	orva_error_set_argument (error, what, "The name is not valid UTF-16 text.");
	return NULL;
}

static void
parse_version (OrvaDynamicAssembly *assembly, OrvaString *version)
{
	OrvaAssemblyName *aname = &assembly->assembly.aname;
	// Parts that the text leaves out stay 0: "1.2" gives 1.2.0.0.
	aname->major = aname->minor = aname->build = aname->revision = 0;
	if (!version)
		return;
	char *text = orva_string_to_utf8_ignore (version);
	// At most four parts come back, the last with the rest of the text. "1.2.3.4.5" ends in "4.5",
	// which atoi reads as 4.
	char **parts = orvaeg_g_strsplit (text, ".", 4);
	guint16 *fields [4] = { &aname->major, &aname->minor, &aname->build, &aname->revision };
	for (int i = 0; i < 4 && parts [i]; ++i)
		*fields [i] = (guint16) atoi (parts [i]);
	orvaeg_g_strfreev (parts);
	orvaeg_g_free (text);
}

extern "C" void
orva_image_basic_init (OrvaReflectionAssemblyBuilder *assemblyb)
{
	if (assemblyb->dynamic_assembly)
		return;

	/* Everything the managed builder may get wrong is refused before the assembly exists. */
	OrvaError error;
	orva_error_init (&error);
	guint32 pktoken_len = assemblyb->pktoken ? orva_array_length (assemblyb->pktoken) : 0;
	char *name = builder_name_utf8 (assemblyb->name, "name", &error);
	// Only an absent token or one of exactly 16 elements gets through, which the fixed 16-byte
	// copy further down depends on.
	if (name && pktoken_len != 0 && pktoken_len != 16)
		orva_error_set_argument (&error, "name", "Public key token length invalid for assembly %s: %u", name, pktoken_len);
	char *dir = orva_error_ok (&error) && assemblyb->dir ? builder_name_utf8 (assemblyb->dir, "dir", &error) : NULL;
	// A builder without a culture gets an empty string, so the assembly's culture is not NULL once
	// the checks have passed.
	char *culture = orva_error_ok (&error) && assemblyb->culture ? builder_name_utf8 (assemblyb->culture, "culture", &error)
	                                                            : orvaeg_strdup ("");
	if (!orva_error_ok (&error)) {
		orvaeg_g_free (name);
		orvaeg_g_free (dir);
		orvaeg_g_free (culture);
		orva_error_raise_exception (&error);
	}

	OrvaDomain *domain = orva_object_domain (&assemblyb->object);
	OrvaDynamicAssembly *assembly = (OrvaDynamicAssembly *) orva_dynamic_record_alloc (sizeof (OrvaDynamicAssembly));
	// Set at once, so a further call for this builder returns at the top.
	assemblyb->dynamic_assembly = assembly;
	orva_profiler_assembly_event (&assembly->assembly, ORVA_PROFILE_START_LOAD);
	assembly->assembly.ref_count = 1;
	assembly->assembly.dynamic = TRUE;
	assembly->assembly.internal_to_corlib = assemblyb->corlib_internal;
	assemblyb->assembly = &assembly->assembly;
	assembly->assembly.basedir = dir;
	assembly->assembly.aname.culture = culture;
	parse_version (assembly, assemblyb->version);
	// Access 1 gives run without save, access 2 save without run, and any other value both.
	assembly->run = assemblyb->access != 2;
	assembly->save = assemblyb->access != 1;
	assembly->domain = domain;

	// This image takes over name. It is the assembly's main image, and the images of module
	// builders are listed under it.
	OrvaDynamicImage *image = create_dynamic_orva_image (assembly, name, orvaeg_strdup ("RefEmit_YouForgotToDefineAModule"));
	image->initial_image = TRUE;
	// Shares the image's string instead of copying it, so it must not be freed through the
	// assembly name.
	assembly->assembly.aname.name = image->image.name;
	assembly->assembly.image = &image->image;
	if (pktoken_len)
		memcpy (assembly->assembly.aname.public_key_token, (char *) assemblyb->pktoken->vector, 16);

	EnterCriticalSection (&domain->assemblies_lock);
	domain->domain_assemblies = orvaeg_g_slist_append (domain->domain_assemblies, assembly);
	LeaveCriticalSection (&domain->assemblies_lock);

	if (!orva_reflection_cache_lookup (domain, assembly))
		orva_reflection_cache_insert (domain, assembly, &assemblyb->object);

	orva_profiler_assembly_loaded (&assembly->assembly, 0);
	// Comes last and outside the domain lock, so a hook finds the assembly complete, listed in its
	// domain and tied to its builder object.
	orva_assembly_invoke_load_hook (&assembly->assembly);
}

extern "C" void
orva_image_module_basic_init (OrvaReflectionModuleBuilder *moduleb)
{
	if (moduleb->dynamic_image)
		return;
	OrvaReflectionAssemblyBuilder *ab = moduleb->assemblyb;
	// The assembly has to exist first: its main image receives this module, and its run and save
	// flags are copied into the new image.
	if (!ab->dynamic_assembly)
		orva_image_basic_init (ab);

	OrvaError error;
	orva_error_init (&error);
	char *name = builder_name_utf8 (ab->name, "name", &error);
	char *fqname = name ? builder_name_utf8 (moduleb->fqname, "fullyQualifiedName", &error) : NULL;
	if (!orva_error_ok (&error)) {
		// fqname needs no free here: an error means that one of the two conversions failed, and
		// fqname is NULL in either case.
		orvaeg_g_free (name);
		orva_error_raise_exception (&error);
	}

	OrvaDynamicImage *image = create_dynamic_orva_image (ab->dynamic_assembly, name, fqname);
	moduleb->image = &image->image;
	moduleb->dynamic_image = image;

	OrvaDomain *domain = orva_object_domain (&moduleb->object);
	if (!orva_reflection_cache_lookup (domain, image))
		orva_reflection_cache_insert (domain, image, &moduleb->object);

	OrvaImage *main_image = ab->dynamic_assembly->assembly.image;
	orva_loader_lock ();
	// The list is copied into a new array one entry longer and swapped in under the loader lock,
	// so a reader holding that lock sees the old list or the new one, not a mix.
	OrvaImage **modules = (OrvaImage **) orvaeg_malloc0 ((main_image->module_count + 1) * sizeof (OrvaImage *));
	if (main_image->module_count)
		memcpy (modules, main_image->modules, main_image->module_count * sizeof (OrvaImage *));
	modules [main_image->module_count] = &image->image;
	// The module list holds its own reference to the image.
	orva_image_addref (&image->image);
	OrvaImage **old = main_image->modules;
	main_image->modules = modules;
	main_image->module_count++;
	orva_loader_unlock ();
	// Freed after the swap, when main_image no longer points to the old array.
	orvaeg_g_free (old);
}

// Returns the user-string token for str and creates the module's image on first use.
extern "C" guint32
orva_image_insert_string (OrvaReflectionModuleBuilder *moduleb, OrvaString *str)
{
	if (!str)
		orva_raise_exception (orva_get_exception_argument_null ("str"));
	if (!moduleb->dynamic_image)
		orva_image_module_basic_init (moduleb);
	// A saved module's heaps are already written out, so a string added now would have a token
	// that the saved file does not contain.
	if (moduleb->dynamic_image->written)
		orva_raise_exception (orva_get_exception_invalid_operation ("The module has been saved; it cannot be changed."));
	OrvaError error;
	orva_error_init (&error);
	guint32 token = orva_dynamic_image_insert_user_string (moduleb->dynamic_image, str, &error);
	// Called on success too; it raises only when the insert has set an error.
	orva_error_raise_exception (&error);
	return token;
}
