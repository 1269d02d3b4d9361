/* The debug-information registry: one handle per image that was offered, holding the symbol
 * file found for it, and per domain the line entries (IL offset against native offset) of each
 * compiled method. Until orva_debug_init runs, every query answers null and every hook does
 * nothing. The debugger lock (recursive) guards the handles and the symbol-file reader; the line
 * tables have a lock of their own, since stack walks read them from any thread. */
#include "metadata/debug-profiler/orva-debug.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "utils/critical-sections.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/image-name.h"
#include "metadata/types/method-records.h"
#include "mini/exec/shared-generics.h"

OrvaDebugFormat orva_debug_format = ORVA_DEBUG_FORMAT_NONE;
gboolean orva_debug_initialized = FALSE;
OrvaSymbolTable *orva_symbol_table = NULL;

static OrvaegHashTable *orva_debug_handles;
static guint32 next_symbol_file_id;

static WapiCriticalSection debugger_lock_mutex;

static gboolean initialized;

namespace {

pthread_mutex_t debug_mutex = PTHREAD_MUTEX_INITIALIZER;
OrvaegHashTable *data_table_hash; /* domain -> (method -> OrvaDebugMethodJitInfo) */

OrvaDebugMethodJitInfo *
copy_jit_info (const OrvaDebugMethodJitInfo *jit)
{
	OrvaDebugMethodJitInfo *res = (OrvaDebugMethodJitInfo *) orvaeg_malloc0 (sizeof (OrvaDebugMethodJitInfo));
	*res = *jit;
	res->line_numbers = NULL;
	if (jit->num_line_numbers) {
		gsize bytes = sizeof (OrvaDebugLineEntry) * jit->num_line_numbers;
		res->line_numbers = (OrvaDebugLineEntry *) orvaeg_malloc (bytes);
		memcpy (res->line_numbers, jit->line_numbers, bytes);
	}
	return res;
}

void
free_jit_info_value (gpointer value)
{
	orva_debug_free_method_jit_info ((OrvaDebugMethodJitInfo *) value);
}

void
free_data_table (gpointer value)
{
	orvaeg_g_hash_table_destroy ((OrvaegHashTable *) value);
}

/* A domain created before the registry started has no table until it compiles something. */
OrvaegHashTable *
lookup_data_table (OrvaDomain *domain, gboolean create)
{
	OrvaegHashTable *table = (OrvaegHashTable *) orvaeg_g_hash_table_lookup (data_table_hash, domain);
	if (!table && create) {
		table = orvaeg_g_hash_table_new_full (NULL, NULL, NULL, free_jit_info_value);
		orvaeg_g_hash_table_insert (data_table_hash, domain, table);
	}
	return table;
}

} // namespace

extern "C" void
orva_debugger_initialize (void)
{
	if (initialized)
		return;
	InitializeCriticalSection (&debugger_lock_mutex);
	initialized = TRUE;
}

extern "C" void
orva_debugger_lock (void)
{
	orvaeg_assert (initialized);
	EnterCriticalSection (&debugger_lock_mutex);
}

extern "C" void
orva_debugger_unlock (void)
{
	orvaeg_assert (initialized);
	LeaveCriticalSection (&debugger_lock_mutex);
}

static OrvaDebugListNode *
orva_debug_list_add (OrvaDebugListNode **list, gpointer data)
{
	OrvaDebugListNode *node = (OrvaDebugListNode *) orvaeg_malloc0 (sizeof (OrvaDebugListNode));
	node->data = data;
	OrvaDebugListNode **tail = list;
	while (*tail)
		tail = &(*tail)->next;
	*tail = node;
	return node;
}

static void
orva_debug_list_remove (OrvaDebugListNode **list, gconstpointer data)
{
	for (OrvaDebugListNode **link = list; *link; link = &(*link)->next) {
		if ((*link)->data == data) {
			OrvaDebugListNode *node = *link;
			*link = node->next;
			orvaeg_g_free (node);
			return;
		}
	}
}

static void
free_debug_handle (gpointer data)
{
	OrvaDebugHandle *handle = (OrvaDebugHandle *) data;
	orva_debug_close_orva_symbol_file (handle->symfile);
	orva_image_close (handle->image);
	orvaeg_g_free (handle->image_file);
	orvaeg_g_free (handle);
}

/* A closing assembly's symbol file leaves the table (an assembly clean-up hook). */
static void
close_assembly_image (OrvaAssembly *assembly)
{
	orva_debug_close_image (assembly->image);
}

extern "C" void
orva_debug_init (int format)
{
	orvaeg_assert (!orva_debug_initialized);
	if (format == ORVA_DEBUG_FORMAT_DEBUGGER)
		orvaeg_error ("The kdx debugger is no longer supported.");

	orva_debug_initialized = TRUE;
	orva_debug_format = (OrvaDebugFormat) format;
	orva_assembly_add_cleanup_hook (close_assembly_image);
	orva_debugger_initialize ();
	orva_debugger_lock ();

	orva_symbol_table = (OrvaSymbolTable *) orvaeg_malloc0 (sizeof (OrvaSymbolTable));
	orva_symbol_table->magic = ORVA_SYMBOL_TABLE_MAGIC;
	orva_symbol_table->version = ORVA_SYMBOL_TABLE_VERSION;
	orva_symbol_table->total_size = sizeof (OrvaSymbolTable);
	orva_debug_handles = orvaeg_g_hash_table_new_full (orvaeg_g_direct_hash, orvaeg_g_direct_equal, NULL,
	        free_debug_handle);

	orva_debugger_unlock ();

	pthread_mutex_lock (&debug_mutex);
	data_table_hash = orvaeg_g_hash_table_new_full (NULL, NULL, NULL, free_data_table);
	pthread_mutex_unlock (&debug_mutex);
}

extern "C" void
orva_debug_cleanup (void)
{
	if (orva_debug_handles)
		orvaeg_g_hash_table_destroy (orva_debug_handles);
	orva_debug_handles = NULL;
	pthread_mutex_lock (&debug_mutex);
	if (data_table_hash)
		orvaeg_g_hash_table_destroy (data_table_hash);
	data_table_hash = NULL;
	pthread_mutex_unlock (&debug_mutex);
	if (orva_symbol_table) {
		while (orva_symbol_table->symbol_files)
			orva_debug_list_remove (&orva_symbol_table->symbol_files, orva_symbol_table->symbol_files->data);
		orvaeg_g_free (orva_symbol_table);
	}
	orva_symbol_table = NULL;
}

extern "C" gboolean
orva_debug_enabled (void)
{
	return orva_debug_format != ORVA_DEBUG_FORMAT_NONE;
}

static OrvaDebugHandle *
lookup_handle (OrvaImage *image)
{
	return (OrvaDebugHandle *) orvaeg_g_hash_table_lookup (orva_debug_handles, image);
}

extern "C" OrvaDebugHandle *
orva_debug_get_handle (OrvaImage *image)
{
	if (!orva_debug_initialized)
		return NULL;
	orva_debugger_lock ();
	OrvaDebugHandle *handle = lookup_handle (image);
	orva_debugger_unlock ();
	return handle;
}

static OrvaDebugHandle *
orva_debug_open_image (OrvaImage *image, const guint8 *raw_contents, int size)
{
	if (image->dynamic)
		return NULL;

	orva_debugger_lock ();
	OrvaDebugHandle *handle = lookup_handle (image);
	if (handle) {
		orva_debugger_unlock ();
		return handle;
	}

	handle = (OrvaDebugHandle *) orvaeg_malloc0 (sizeof (OrvaDebugHandle));
	handle->index = ++next_symbol_file_id;
	handle->image = orva_image_addref (image);
	handle->image_file = image->name ? orvaeg_strdup (image->name) : NULL;
	/* Without contents the file would be looked for beside the image; only symbol files given
	 * in memory are read. */
	if (raw_contents)
		handle->symfile = orva_debug_open_orva_symbols (handle, raw_contents, size, FALSE);

	orva_debug_list_add (&orva_symbol_table->symbol_files, handle);
	orvaeg_g_hash_table_insert (orva_debug_handles, image, handle);
	orva_debugger_unlock ();
	return handle;
}

extern "C" OrvaDebugHandle *
orva_debug_open_image_from_memory (OrvaImage *image, const guint8 *raw_contents, int size)
{
	if (!orva_debug_initialized)
		return NULL;
	return orva_debug_open_image (image, raw_contents, size);
}

extern "C" void
orva_debug_close_image (OrvaImage *image)
{
	if (!orva_debug_initialized)
		return;
	orva_debugger_lock ();
	OrvaDebugHandle *handle = lookup_handle (image);
	if (handle) {
		orva_debug_list_remove (&orva_symbol_table->symbol_files, handle);
		orvaeg_g_hash_table_remove (orva_debug_handles, image);
	}
	orva_debugger_unlock ();
}

extern "C" OrvaDebugMethodInfo *
orva_debug_lookup_method (OrvaMethod *method)
{
	if (orva_debug_format == ORVA_DEBUG_FORMAT_NONE)
		return NULL;
	OrvaDebugMethodInfo *minfo = NULL;
	orva_debugger_lock ();
	for (OrvaDebugListNode *node = orva_symbol_table->symbol_files; node && !minfo; node = node->next) {
		OrvaDebugHandle *handle = (OrvaDebugHandle *) node->data;
		if (handle->symfile)
			minfo = orva_debug_symfile_lookup_method (handle, method);
	}
	orva_debugger_unlock ();
	return minfo;
}

extern "C" void
orva_debug_domain_create (OrvaDomain *domain)
{
	if (!orva_debug_initialized)
		return;
	pthread_mutex_lock (&debug_mutex);
	if (data_table_hash)
		lookup_data_table (domain, TRUE);
	pthread_mutex_unlock (&debug_mutex);
}

extern "C" void
orva_debug_domain_unload (OrvaDomain *domain)
{
	if (!orva_debug_initialized)
		return;
	pthread_mutex_lock (&debug_mutex);
	if (data_table_hash)
		orvaeg_g_hash_table_remove (data_table_hash, domain);
	pthread_mutex_unlock (&debug_mutex);
}

extern "C" void
orva_debug_add_method (OrvaMethod *method, OrvaDebugMethodJitInfo *jit, OrvaDomain *domain)
{
	if (!orva_debug_initialized)
		return;
	pthread_mutex_lock (&debug_mutex);
	/* A method compiled again replaces its older record. */
	if (data_table_hash)
		orvaeg_g_hash_table_insert (lookup_data_table (domain, TRUE), method, copy_jit_info (jit));
	pthread_mutex_unlock (&debug_mutex);
}

extern "C" OrvaDebugMethodJitInfo *
orva_debug_find_method (OrvaMethod *method, OrvaDomain *domain)
{
	if (orva_debug_format == ORVA_DEBUG_FORMAT_NONE)
		return NULL;
	pthread_mutex_lock (&debug_mutex);
	OrvaegHashTable *table = data_table_hash ? lookup_data_table (domain, FALSE) : NULL;
	OrvaDebugMethodJitInfo *jit = table ? (OrvaDebugMethodJitInfo *) orvaeg_g_hash_table_lookup (table, method) : NULL;
	OrvaDebugMethodJitInfo *res = jit ? copy_jit_info (jit) : NULL;
	pthread_mutex_unlock (&debug_mutex);
	return res;
}

extern "C" void
orva_debug_remove_method (OrvaMethod *method, OrvaDomain *domain)
{
	if (!orva_debug_initialized)
		return;
	pthread_mutex_lock (&debug_mutex);
	OrvaegHashTable *table = data_table_hash ? lookup_data_table (domain, FALSE) : NULL;
	if (table)
		orvaeg_g_hash_table_remove (table, method);
	pthread_mutex_unlock (&debug_mutex);
}

extern "C" void
orva_debug_free_method_jit_info (OrvaDebugMethodJitInfo *jit)
{
	if (!jit)
		return;
	orvaeg_g_free (jit->line_numbers);
	orvaeg_g_free (jit);
}

extern "C" gint32
orva_debug_il_offset_from_address (OrvaMethod *method, OrvaDomain *domain, guint32 native_offset)
{
	OrvaDebugMethodJitInfo *jit = orva_debug_find_method (method, domain);
	if (!jit)
		return -1;
	/* The nearest entry at or below the offset, the later one of equals. Entries are in the order
	 * they were recorded, not by address: code placed after the epilogue (out-of-line blocks)
	 * comes before the epilogue's entry, which a scan for the last lower entry would return. */
	gint32 res = -1;
	guint32 best = 0;
	for (guint32 i = 0; i < jit->num_line_numbers; ++i) {
		OrvaDebugLineEntry *e = &jit->line_numbers [i];
		if (e->native_offset <= native_offset && (res < 0 || e->native_offset >= best)) {
			best = e->native_offset;
			res = (gint32) e->il_offset;
		}
	}
	orva_debug_free_method_jit_info (jit);
	return res;
}

static OrvaDebugJitHooks jit_hooks;

void
orva_debug_install_jit_hooks (const OrvaDebugJitHooks *hooks)
{
	jit_hooks = *hooks;
}

/* A frame's IL offset when the debug registry knows it. Source positions would need the JIT's
 * symbol-file lookups, which are not kept. */
static gint32
frame_il_offset (OrvaMethod *method, guint32 native_offset, OrvaDomain *domain)
{
	if (!orva_debug_enabled () || !domain)
		return -1;
	gint32 il = orva_debug_il_offset_from_address (method, domain, native_offset);
	if (il < 0 && method->is_inflated && jit_hooks.get_shared_method)
		il = orva_debug_il_offset_from_address (jit_hooks.get_shared_method (method), domain, native_offset);
	return il;
}

extern "C" char *
orva_debug_print_stack_frame (OrvaMethod *method, guint32 native_offset, OrvaDomain *domain)
{
	char *name = orva_method_full_name (method, TRUE);
	for (char *p = name; *p; p++)
		if (*p == ':')
			*p = '.';
	gint32 il = frame_il_offset (method, native_offset, domain);
	char *text = il >= 0 ? orvaeg_g_strdup_printf ("at %s <IL 0x%05x, 0x%05x>", name, (guint32) il, native_offset) : orvaeg_g_strdup_printf ("at %s <0x%05x>", name, native_offset);
	orvaeg_g_free (name);
	return text;
}
