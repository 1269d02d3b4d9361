/* The debug-information registry: one handle per image that was offered, holding the symbol
 * file found for it, and per domain one data table with a compressed record of every compiled
 * method (line entries and where each variable lives). Until orva_debug_init runs, every query
 * answers null and every hook does nothing. Everything here runs under the debugger lock
 * (recursive), which the symbol-file reader takes too. */
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/debug-profiler/orva-debug-locals.h"

#include <stdlib.h>
#include <string.h>

#include "metadata/loader/assembly.h"
#include "metadata/loader/attributes.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/image-name.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-records.h"

// Keeps, for each domain, packed records of compiled methods and answers from them which IL offset
// and source line a native address belongs to. The JIT hands its tables to orva_debug_add_method,
// which packs them with encode_body; find_method looks a record up and decode_record unpacks it
// into a fresh copy. A source lookup goes from native offset to IL offset through that copy, then
// from IL offset to a line through the image's symbol file. Precompiled methods are first decoded
// from their blob and then take the same path. orva_debug_init must run first, since it creates
// the lock, the tables and the hooks.
OrvaDebugFormat orva_debug_format = ORVA_DEBUG_FORMAT_NONE;
// The hooks that add methods, types and domains test this flag, while the method, location and
// locals lookups test orva_debug_format. After an init with ORVA_DEBUG_FORMAT_NONE records are
// therefore still stored, but those lookups answer nothing.
gboolean orva_debug_initialized = FALSE;
OrvaSymbolTable *orva_symbol_table = NULL;

namespace {

// Both hash tables own their values: removing an image or a domain frees its handle or table
// through the destroy function given in orva_debug_init.
OrvaegHashTable *orva_debug_handles; /* image -> handle */
OrvaegHashTable *data_table_hash; /* domain -> table */
// Incremented before use, so the first handle gets 1 and 0 can mean "no handle" in a record's
// symfile_id.
guint32 next_symbol_file_id;
// Newest first, so the latest registration for a name is the one add_assembly finds.
OrvaSymfileBundleEntry *bundle_symfiles;
// Zero until the JIT installs its hooks, which is why get_shared_method is tested before it is
// called.
OrvaDebugJitHooks jit_hooks;

/* Scratch bytes of a method record's body up to which it is encoded on the stack. */
const guint32 STACK_SCRATCH_MAX = 1024;

// Walks to the last link and appends, so lists keep the order of insertion. Starting from the
// address of the head makes an empty list no special case.
OrvaDebugListNode *
list_add (OrvaDebugListNode **list, gpointer data)
{
	OrvaDebugListNode *node = (OrvaDebugListNode *) orvaeg_malloc0 (sizeof (OrvaDebugListNode));
	node->data = data;
	OrvaDebugListNode **tail = list;
	while (*tail)
		tail = &(*tail)->next;
	*tail = node;
	return node;
}

// Unlinks the first node that holds this data and frees the node alone; the data stays with its
// owner. Data that is not in the list changes nothing.
void
list_remove (OrvaDebugListNode **list, gconstpointer data)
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

// Frees the nodes but not what they point to. The next pointer is read before its node goes.
void
list_free (OrvaDebugListNode *list)
{
	while (list) {
		OrvaDebugListNode *next = list->next;
		orvaeg_g_free (list);
		list = next;
	}
}

/* ---- chunks and items ---- */

OrvaDebugTableChunk *
new_chunk (guint32 item_space)
{
	// Header and item space are one zeroed block, so both offsets start at 0 and padding bytes
	// after a payload are zero.
	OrvaDebugTableChunk *chunk = (OrvaDebugTableChunk *) orvaeg_malloc0 (sizeof (OrvaDebugTableChunk) + item_space);
	chunk->total_size = item_space;
	return chunk;
}

OrvaDebugDataTable *
create_data_table (gint32 domain_id)
{
	OrvaDebugDataTable *table = (OrvaDebugDataTable *) orvaeg_malloc0 (sizeof (OrvaDebugDataTable));
	table->domain_id = domain_id;
	// method_hash maps a declaring method to its first record, which heads the list of later ones.
	// method_address_hash maps the exact method, instantiations included, to its newest record.
	// Neither has a destroy function, so removing an entry frees nothing.
	table->method_hash = orvaeg_g_hash_table_new (NULL, NULL);
	table->method_address_hash = orvaeg_g_hash_table_new (NULL, NULL);
	table->first_chunk = table->current_chunk = new_chunk (ORVA_DEBUG_CHUNK_ITEM_SPACE);
	return table;
}

/* Starts an item of the given payload size and kind; the payload follows the 8 header bytes
 * and is committed with commit_item once filled. */
guint8 *
allocate_item (OrvaDebugDataTable *table, OrvaDebugDataItemType kind, guint32 payload)
{
	// Rounded up to a multiple of four, so a payload of 10 becomes 12 and the item takes 20 bytes
	// with its header. commit_item repeats this sum and must be given the same payload.
	guint32 size = (payload + 3) & ~3u;
	OrvaDebugTableChunk *chunk = table->current_chunk;
	// Only one item may be open per table: the previous one has to be committed before the next is
	// started.
	orvaeg_assert (chunk->current_offset == chunk->allocated_size);
	// An item that would fill the chunk exactly also moves to a new one. An oversized item gets a
	// chunk of its own with size + 16 bytes, enough for the 8 header bytes and for this strict
	// comparison.
	if ((guint64) chunk->allocated_size + size + 8 >= chunk->total_size) {
		guint32 space = size + 16 < ORVA_DEBUG_CHUNK_ITEM_SPACE ? ORVA_DEBUG_CHUNK_ITEM_SPACE : size + 16;
		OrvaDebugTableChunk *next = new_chunk (space);
		// The old chunk stays linked from first_chunk and its unused tail is abandoned. Records
		// never move, so pointers to them hold until the table is freed.
		chunk->next = next;
		table->current_chunk = chunk = next;
	}
	guint8 *at = chunk->data + chunk->allocated_size;
	memcpy (at, &size, 4);
	guint32 k = (guint32) kind;
	memcpy (at + 4, &k, 4);
	chunk->allocated_size += size + 8;
	return at + 8;
}

void
commit_item (OrvaDebugDataTable *table, guint32 payload)
{
	guint32 size = (payload + 3) & ~3u;
	OrvaDebugTableChunk *chunk = table->current_chunk;
	// Between allocation and commit allocated_size runs ahead by exactly one item; a different
	// payload or a second open item trips this.
	orvaeg_assert (chunk->current_offset + size + 8 == chunk->allocated_size);
	chunk->current_offset = chunk->allocated_size;
}

void
free_wrapper_info (OrvaDebugWrapperInfo *info)
{
	if (!info)
		return;
	orvaeg_g_free (info->method_name);
	orvaeg_g_free (info);
}

/* Only the first record of a declaring method owns its wrapper info and later-records list. */
void
free_header_data (gpointer key, gpointer value, gpointer user_data)
{
	(void) key;
	(void) user_data;
	OrvaDebugMethodRecord *first = (OrvaDebugMethodRecord *) value;
	free_wrapper_info (first->wrapper_data);
	first->wrapper_data = NULL;
	OrvaDebugListNode *later = first->address_list;
	first->address_list = NULL;
	/* Dynamic records are heap blocks of their own; the rest live in the chunks. */
	gboolean dynamic = first->method->dynamic;
	for (OrvaDebugListNode *node = later; node && dynamic; node = node->next)
		orvaeg_g_free (node->data);
	list_free (later);
	if (dynamic)
		orvaeg_g_free (first);
}

void
free_data_table_contents (OrvaDebugDataTable *table)
{
	// Has to come before the chunks are freed, because the callback reads records that live in
	// them to find their wrapper info and lists.
	orvaeg_g_hash_table_foreach (table->method_hash, free_header_data, NULL);
	orvaeg_g_hash_table_destroy (table->method_hash);
	orvaeg_g_hash_table_destroy (table->method_address_hash);
	for (OrvaDebugTableChunk *chunk = table->first_chunk; chunk;) {
		OrvaDebugTableChunk *next = chunk->next;
		orvaeg_g_free (chunk);
		chunk = next;
	}
	orvaeg_g_free (table);
}

// Runs as the destroy function of data_table_hash. The table leaves the symbol table's list first,
// so that the list never holds a freed table.
void
free_data_table (gpointer data)
{
	OrvaDebugDataTable *table = (OrvaDebugDataTable *) data;
	if (orva_symbol_table)
		list_remove (&orva_symbol_table->data_tables, table);
	free_data_table_contents (table);
}

// Undoes open_image: it closes the symbol file, frees the type table and gives back the image
// reference taken there.
void
free_debug_handle (gpointer data)
{
	OrvaDebugHandle *handle = (OrvaDebugHandle *) data;
	orva_debug_close_orva_symbol_file (handle->symfile);
	if (handle->type_table)
		free_data_table_contents (handle->type_table);
	orva_image_close (handle->image);
	orvaeg_g_free (handle->image_file);
	orvaeg_g_free (handle);
}

// The table goes into the list, which orva_debug_lookup_method_addresses walks, and into the hash,
// which owns it and serves lookups by domain.
OrvaDebugDataTable *
add_domain_table (OrvaDomain *domain)
{
	OrvaDebugDataTable *table = create_data_table (domain->domain_id);
	list_add (&orva_symbol_table->data_tables, table);
	orvaeg_g_hash_table_insert (data_table_hash, domain, table);
	return table;
}

/* A domain created before the registry started gets its table when it first registers code;
 * queries on a domain without one find nothing. */
OrvaDebugDataTable *
lookup_data_table (OrvaDomain *domain, gboolean create)
{
	OrvaDebugDataTable *table = (OrvaDebugDataTable *) orvaeg_g_hash_table_lookup (data_table_hash, domain);
	if (!table && create)
		table = add_domain_table (domain);
	return table;
}

OrvaDebugHandle *
lookup_handle (OrvaImage *image)
{
	return (OrvaDebugHandle *) orvaeg_g_hash_table_lookup (orva_debug_handles, image);
}

/* ---- record bodies ---- */

void
write_uleb (guint32 value, guint8 **p)
{
	// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC
	// 0x02. Zero still writes one byte, hence the test at the end of the loop.
	do {
		guint8 b = value & 0x7f;
		value >>= 7;
		*(*p)++ = value ? b | 0x80 : b;
	} while (value);
}

void
write_sleb (gint32 value, guint8 **p)
{
	for (;;) {
		guint8 b = value & 0x7f;
		value >>= 7; /* arithmetic: the sign stays */
		// Stops only when the rest is pure sign and bit 6 of this byte agrees with it. -2 fits in
		// the single byte 0x7E, but 64 needs 0xC0 0x00, since 0x40 alone would read back as -64.
		if ((value == 0 && !(b & 0x40)) || (value == -1 && (b & 0x40))) {
			*(*p)++ = b;
			return;
		}
		*(*p)++ = b | 0x80;
	}
}

/* The low 32 bits of a LEB128 number; `shift` ends past its last group. */
guint32
read_leb (const guint8 **p, int *shift, guint8 *last)
{
	guint32 value = 0;
	guint8 b;
	*shift = 0;
	do {
		b = *(*p)++;
		// Bits beyond 32 are dropped, and the test avoids a shift by 32 or more, which is
		// undefined.
		if (*shift < 32)
			value |= (guint32) (b & 0x7f) << *shift;
		*shift += 7;
	} while (b & 0x80);
	*last = b;
	return value;
}

guint32
read_uleb (const guint8 **p)
{
	int shift;
	guint8 last;
	return read_leb (p, &shift, &last);
}

gint32
read_sleb (const guint8 **p)
{
	int shift;
	guint8 last;
	guint32 value = read_leb (p, &shift, &last);
	// Bit 6 of the last group is the sign. 0x7E gives shift 7 and value 0x7E, and setting the bits
	// above makes it -2. After five groups shift is 35 and the sign bits are already in place.
	if (shift < 32 && (last & 0x40))
		value |= ~0u << shift;
	return (gint32) value;
}

/* A variable takes at most 5 + 5 + 5 + 5 + 5 + 4 bytes. */
const guint32 VAR_MAX_BYTES = 29;

// read_variable must read the same fields in the same order. Only the offset can be negative, so
// it alone is signed.
void
write_variable (const OrvaDebugVarInfo *var, guint8 **p)
{
	write_uleb (var->index, p);
	write_sleb (var->offset, p);
	write_uleb (var->size, p);
	write_uleb (var->begin_scope, p);
	write_uleb (var->end_scope, p);
	// Stored as a raw pointer, so the record refers to the type without owning it. The position
	// has no alignment, hence the memcpy.
	memcpy (*p, &var->type, sizeof (gpointer));
	*p += sizeof (gpointer);
}

void
read_variable (OrvaDebugVarInfo *var, const guint8 **p)
{
	var->index = read_uleb (p);
	var->offset = read_sleb (p);
	var->size = read_uleb (p);
	var->begin_scope = read_uleb (p);
	var->end_scope = read_uleb (p);
	memcpy (&var->type, *p, sizeof (gpointer));
	*p += sizeof (gpointer);
}

/* Worst-case size of a body: every variable counts, `this` and the gsharedvt pair included. */
guint32
max_body_size (const OrvaDebugMethodJitInfo *jit)
{
	guint32 vars = jit->num_params + jit->num_locals + (jit->this_var ? 1 : 0) + (jit->gsharedvt_info_var ? 2 : 0);
	// A line entry is two numbers of at most 5 bytes each. The fixed parts are five counts or
	// offsets of up to 5 bytes and two flag bytes, 27 in all, so 55 leaves room to spare and the
	// body stays strictly below the maximum.
	return 55 + 10 * jit->num_line_numbers + VAR_MAX_BYTES * vars;
}

// Packs prologue, epilogue, line entries, `this`, parameters, locals and the gsharedvt pair, in
// that order. Nothing in the body marks the sections, so decode_record depends on this exact
// sequence. The return value is the number of bytes used.
guint32
encode_body (const OrvaDebugMethodJitInfo *jit, guint8 *buf)
{
	guint8 *p = buf;
	write_uleb (jit->prologue_end, &p);
	write_uleb (jit->epilogue_begin, &p);
	write_uleb (jit->num_line_numbers, &p);
	for (guint32 i = 0; i < jit->num_line_numbers; i++) {
		// Written as signed so that an offset of 0xFFFFFFFF takes the one byte 0x7F instead of
		// five.
		write_sleb ((gint32) jit->line_numbers [i].il_offset, &p);
		write_sleb ((gint32) jit->line_numbers [i].native_offset, &p);
	}
	*p++ = jit->this_var ? 1 : 0;
	if (jit->this_var)
		write_variable (jit->this_var, &p);
	write_uleb (jit->num_params, &p);
	for (guint32 i = 0; i < jit->num_params; i++)
		write_variable (&jit->params [i], &p);
	write_uleb (jit->num_locals, &p);
	for (guint32 i = 0; i < jit->num_locals; i++)
		write_variable (&jit->locals [i], &p);
	// The pair is stored only when both variables exist; one alone is dropped and the flag is 0.
	gboolean gsharedvt = jit->gsharedvt_info_var && jit->gsharedvt_locals_var;
	*p++ = gsharedvt ? 1 : 0;
	if (gsharedvt) {
		write_variable (jit->gsharedvt_info_var, &p);
		write_variable (jit->gsharedvt_locals_var, &p);
	}
	return (guint32) (p - buf);
}

// Builds an independent copy that the caller frees with orva_debug_free_method_jit_info. Empty
// tables stay NULL with a count of 0, and so do variables whose flag byte is 0.
OrvaDebugMethodJitInfo *
decode_record (const OrvaDebugMethodRecord *record)
{
	OrvaDebugMethodJitInfo *jit = (OrvaDebugMethodJitInfo *) orvaeg_malloc0 (sizeof (OrvaDebugMethodJitInfo));
	jit->code_start = record->code_start;
	jit->code_size = record->code_size;
	const guint8 *p = record->data;
	jit->prologue_end = read_uleb (&p);
	jit->epilogue_begin = read_uleb (&p);
	jit->num_line_numbers = read_uleb (&p);
	if (jit->num_line_numbers)
		jit->line_numbers = (OrvaDebugLineEntry *) orvaeg_malloc0 (sizeof (OrvaDebugLineEntry) * jit->num_line_numbers);
	for (guint32 i = 0; i < jit->num_line_numbers; i++) {
		jit->line_numbers [i].il_offset = (guint32) read_sleb (&p);
		jit->line_numbers [i].native_offset = (guint32) read_sleb (&p);
	}
	if (*p++) {
		jit->this_var = (OrvaDebugVarInfo *) orvaeg_malloc0 (sizeof (OrvaDebugVarInfo));
		read_variable (jit->this_var, &p);
	}
	jit->num_params = read_uleb (&p);
	if (jit->num_params)
		jit->params = (OrvaDebugVarInfo *) orvaeg_malloc0 (sizeof (OrvaDebugVarInfo) * jit->num_params);
	for (guint32 i = 0; i < jit->num_params; i++)
		read_variable (&jit->params [i], &p);
	jit->num_locals = read_uleb (&p);
	if (jit->num_locals)
		jit->locals = (OrvaDebugVarInfo *) orvaeg_malloc0 (sizeof (OrvaDebugVarInfo) * jit->num_locals);
	for (guint32 i = 0; i < jit->num_locals; i++)
		read_variable (&jit->locals [i], &p);
	if (*p++) {
		jit->gsharedvt_info_var = (OrvaDebugVarInfo *) orvaeg_malloc0 (sizeof (OrvaDebugVarInfo));
		jit->gsharedvt_locals_var = (OrvaDebugVarInfo *) orvaeg_malloc0 (sizeof (OrvaDebugVarInfo));
		read_variable (jit->gsharedvt_info_var, &p);
		read_variable (jit->gsharedvt_locals_var, &p);
	}
	return jit;
}

// All instantiations of a generic method share the key this gives, so their records end up in one
// list.
OrvaMethod *
declaring_method (OrvaMethod *method)
{
	if (method->is_inflated)
		return ((OrvaMethodInflated *) method)->declaring;
	return method;
}

// True for a method that no symbol file describes or that has no IL body of its own. Such a record
// gets method_id 0 and is identified by a stored name instead.
gboolean
is_wrapper_record (OrvaMethod *method, OrvaDebugMethodInfo *minfo)
{
	return !minfo || (method->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) ||
	        (method->iflags & METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK) != METHOD_IMPL_ATTRIBUTE_IL ||
	        (method->flags & (METHOD_ATTRIBUTE_PINVOKE_IMPL | METHOD_ATTRIBUTE_ABSTRACT)) ||
	        method->wrapper_type != ORVA_WRAPPER_NONE;
}

// The caller holds the debugger lock, since the record is read in place. NULL means that the
// domain has no table or the method was never registered in it.
OrvaDebugMethodJitInfo *
find_method (OrvaMethod *method, OrvaDomain *domain)
{
	OrvaDebugDataTable *table = lookup_data_table (domain, FALSE);
	OrvaDebugMethodRecord *record =
	        table ? (OrvaDebugMethodRecord *) orvaeg_g_hash_table_lookup (table->method_address_hash, method) : NULL;
	return record ? decode_record (record) : NULL;
}

/* The nearest entry at or below the offset, the later one of equals. Entries are in the order
 * they were recorded, not by address: code placed after the epilogue (out-of-line blocks)
 * comes before the epilogue's entry, which a scan for the last lower entry would return. */
gint32
il_offset_from_jit (const OrvaDebugMethodJitInfo *jit, guint32 native_offset)
{
	gint32 res = -1;
	guint32 best = 0;
	for (guint32 i = 0; i < jit->num_line_numbers; ++i) {
		const OrvaDebugLineEntry *e = &jit->line_numbers [i];
		// With entries at native 0, 40 and 16, in that order, and IL offsets 0, 12 and 20, native
		// offset 45 settles on 40 and gives 12. Offset 20 skips 40 and gives 20. Below the first
		// address the result stays -1.
		if (e->native_offset <= native_offset && (res < 0 || e->native_offset >= best)) {
			best = e->native_offset;
			res = (gint32) e->il_offset;
		}
	}
	return res;
}

gint32
il_offset_from_address (OrvaMethod *method, OrvaDomain *domain, guint32 native_offset)
{
	OrvaDebugMethodJitInfo *jit = find_method (method, domain);
	if (!jit)
		return -1;
	gint32 res = il_offset_from_jit (jit, native_offset);
	orva_debug_free_method_jit_info (jit);
	return res;
}

/* A frame of shared generic code was registered under the shared method. */
gint32
frame_il_offset (OrvaMethod *method, guint32 native_offset, OrvaDomain *domain)
{
	if (!orva_debug_enabled () || !domain)
		return -1;
	orva_debugger_lock ();
	gint32 il = il_offset_from_address (method, domain, native_offset);
	// The exact method is tried first; only when it yields nothing is the shared method asked for
	// the same native offset.
	if (il < 0 && method->is_inflated && jit_hooks.get_shared_method) {
		OrvaMethod *shared = jit_hooks.get_shared_method (method);
		if (shared && shared != method)
			il = il_offset_from_address (shared, domain, native_offset);
	}
	orva_debugger_unlock ();
	return il;
}

OrvaDebugHandle *
open_image (OrvaImage *image, const guint8 *raw_contents, int size)
{
	// A dynamic image gets no handle, so records of its methods carry symfile_id 0.
	if (image->dynamic)
		return NULL;

	orva_debugger_lock ();
	OrvaDebugHandle *handle = lookup_handle (image);
	// The first opening wins: symbol contents offered for an image that already has a handle are
	// ignored.
	if (handle) {
		orva_debugger_unlock ();
		return handle;
	}

	handle = (OrvaDebugHandle *) orvaeg_malloc0 (sizeof (OrvaDebugHandle));
	handle->index = ++next_symbol_file_id;
	handle->image = orva_image_addref (image);
	handle->image_file = image->name ? orvaeg_strdup (image->name) : NULL;
	handle->type_table = create_data_table (-1);
	// The handle is registered whether or not a symbol file was found, so users of handle->symfile
	// have to test it. The image is then not searched again while the handle lives.
	handle->symfile = orva_debug_open_orva_symbols (handle, raw_contents, size, FALSE);

	list_add (&orva_symbol_table->symbol_files, handle);
	orvaeg_g_hash_table_insert (orva_debug_handles, image, handle);
	orva_debugger_unlock ();
	return handle;
}

/* The assembly-load hook: symbol contents registered for the assembly's module name, else the
 * file beside the image. */
void
add_assembly (OrvaAssembly *assembly, gpointer user_data)
{
	(void) user_data;
	OrvaImage *image = assembly ? assembly->image : NULL;
	if (!image)
		return;
	orva_debugger_lock ();
	OrvaDebugHandle *handle = NULL;
	// The lock is recursive, so open_image may take it again here.
	for (OrvaSymfileBundleEntry *e = bundle_symfiles; e; e = e->next) {
		if (image->module_name && !strcmp (e->aname, image->module_name)) {
			handle = open_image (image, e->raw_contents, e->size);
			break;
		}
	}
	if (!handle)
		open_image (image, NULL, 0);
	orva_debugger_unlock ();
}

/* A closing assembly's symbol file leaves the table (an assembly clean-up hook). */
void
close_assembly_image (OrvaAssembly *assembly)
{
	orva_debug_close_image (assembly->image);
}

} // namespace

extern "C" void
orva_debug_init (int format)
{
	orvaeg_assert (!orva_debug_initialized);
	if (format == ORVA_DEBUG_FORMAT_DEBUGGER)
		orvaeg_error ("The kdx debugger is no longer supported.");

	orva_debug_initialized = TRUE;
	orva_debug_format = (OrvaDebugFormat) format;
	orva_assembly_add_cleanup_hook (close_assembly_image);
	// Must come before the first lock call, which asserts that the lock has been initialized.
	orva_debugger_initialize ();
	orva_debugger_lock ();

	orva_symbol_table = (OrvaSymbolTable *) orvaeg_malloc0 (sizeof (OrvaSymbolTable));
	orva_symbol_table->magic = ORVA_SYMBOL_TABLE_MAGIC;
	orva_symbol_table->version = ORVA_SYMBOL_TABLE_VERSION;
	orva_symbol_table->total_size = sizeof (OrvaSymbolTable);
	orva_debug_handles = orvaeg_g_hash_table_new_full (orvaeg_g_direct_hash, orvaeg_g_direct_equal, NULL,
	        free_debug_handle);
	data_table_hash = orvaeg_g_hash_table_new_full (NULL, NULL, NULL, free_data_table);
	orva_debugger_class_init_func = orva_debug_add_type;
	// An assembly loaded by another thread from here on waits in add_assembly for the lock, and so
	// sees the registry complete.
	orva_install_assembly_load_hook (add_assembly, NULL);
	orva_symbol_table->global_data_table = create_data_table (-1);

	orva_debugger_unlock ();
}

// Opens the core library explicitly. If its handle already exists open_image returns that one, so
// calling this again changes nothing.
extern "C" void
_orva_debug_init_corlib (void)
{
	if (!orva_debug_initialized || !orva_defaults.corlib)
		return;
	orva_debugger_lock ();
	orva_symbol_table->corlib = open_image (orva_defaults.corlib, NULL, 0);
	orva_debugger_unlock ();
}

// The hash tables go first, while orva_symbol_table still exists, because free_data_table unlinks
// each table from its list. The handles and tables are gone by the time list_free runs, which
// touches only the nodes.
extern "C" void
orva_debug_cleanup (void)
{
	if (orva_debug_handles)
		orvaeg_g_hash_table_destroy (orva_debug_handles);
	orva_debug_handles = NULL;
	if (data_table_hash)
		orvaeg_g_hash_table_destroy (data_table_hash);
	data_table_hash = NULL;
	if (orva_symbol_table) {
		if (orva_symbol_table->global_data_table)
			free_data_table_contents (orva_symbol_table->global_data_table);
		list_free (orva_symbol_table->symbol_files);
		list_free (orva_symbol_table->data_tables);
		orvaeg_g_free (orva_symbol_table);
	}
	orva_symbol_table = NULL;
	// Another function may have been installed since, and it is left in place.
	if (orva_debugger_class_init_func == orva_debug_add_type)
		orva_debugger_class_init_func = NULL;
}

extern "C" gboolean
orva_debug_enabled (void)
{
	return orva_debug_format != ORVA_DEBUG_FORMAT_NONE;
}

// Copies the structure, so the caller's may go away afterwards.
void
orva_debug_install_jit_hooks (const OrvaDebugJitHooks *hooks)
{
	jit_hooks = *hooks;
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

extern "C" OrvaDebugHandle *
orva_debug_open_image_from_memory (OrvaImage *image, const guint8 *raw_contents, int size)
{
	if (!orva_debug_initialized)
		return NULL;
	return open_image (image, raw_contents, size);
}

// The name is copied but the contents are kept by pointer. They must stay valid for as long as an
// assembly of that name may load, as entries are not removed. An image that already has its handle
// does not pick up a later registration.
extern "C" void
orva_register_symfile_for_assembly (const char *assembly_name, const guint8 *raw_contents, int size)
{
	OrvaSymfileBundleEntry *entry = (OrvaSymfileBundleEntry *) orvaeg_malloc0 (sizeof (OrvaSymfileBundleEntry));
	entry->aname = orvaeg_strdup (assembly_name);
	entry->raw_contents = raw_contents;
	entry->size = size;
	entry->next = bundle_symfiles;
	bundle_symfiles = entry;
}

extern "C" void
orva_debug_close_image (OrvaImage *image)
{
	if (!orva_debug_initialized)
		return;
	orva_debugger_lock ();
	OrvaDebugHandle *handle = lookup_handle (image);
	if (handle) {
		// The list entry and the corlib pointer are cleared before the hash removal, since that
		// removal frees the handle.
		list_remove (&orva_symbol_table->symbol_files, handle);
		if (orva_symbol_table->corlib == handle)
			orva_symbol_table->corlib = NULL;
		orvaeg_g_hash_table_remove (orva_debug_handles, image);
	}
	orva_debugger_unlock ();
}

// Asks each open symbol file in the order the images were opened and takes the first answer.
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
	orva_debugger_lock ();
	if (!lookup_data_table (domain, FALSE))
		add_domain_table (domain);
	orva_debugger_unlock ();
}

extern "C" void
orva_debug_domain_unload (OrvaDomain *domain)
{
	if (!orva_debug_initialized)
		return;
	orva_debugger_lock ();
	// Removing the entry runs free_data_table. All records in the domain's chunks go with it, so
	// pointers returned by orva_debug_add_method end here.
	if (lookup_data_table (domain, FALSE))
		orvaeg_g_hash_table_remove (data_table_hash, domain);
	else
		orvaeg_warning ("%s:%d: unloading unknown domain %p / %d", __FILE__, __LINE__, domain, domain->domain_id);
	orva_debugger_unlock ();
}

// Packs the JIT's tables into a record and enters it under both keys. The input is copied and
// stays the caller's. The returned record belongs to the registry: it lives until the domain is
// unloaded or, for a dynamic method, until orva_debug_remove_method.
extern "C" OrvaDebugMethodRecord *
orva_debug_add_method (OrvaMethod *method, OrvaDebugMethodJitInfo *jit, OrvaDomain *domain)
{
	if (!orva_debug_initialized)
		return NULL;
	OrvaDebugMethodInfo *minfo = orva_debug_lookup_method (method);
	gboolean wrapper = is_wrapper_record (method, minfo);
	/* Named before the lock: naming may load classes, under the loader lock, which is taken
	 * before the debugger lock. */
	OrvaMethod *declaring = declaring_method (method);
	char *wrapper_name = wrapper ? orva_method_full_name (declaring, TRUE) : NULL;

	orva_debugger_lock ();
	OrvaDebugDataTable *table = lookup_data_table (domain, TRUE);
	OrvaDebugHandle *handle = method->klass ? lookup_handle (method->klass->image) : NULL;

	// The buffer is sized by the worst case, not the real length. 20 line entries and 5 variables
	// give 55 + 200 + 145 = 400 and stay on the stack, while 100 line entries alone give 1055 and
	// go to the heap.
	guint32 max_size = max_body_size (jit);
	guint8 stack_buf [STACK_SCRATCH_MAX];
	guint8 *buf = max_size <= STACK_SCRATCH_MAX ? stack_buf : (guint8 *) orvaeg_malloc (max_size);
	guint32 body = encode_body (jit, buf);
	orvaeg_assert (body < max_size);

	guint32 total = (guint32) sizeof (OrvaDebugMethodRecord) + body;
	OrvaDebugMethodRecord *record;
	// A dynamic method can be removed on its own, which a block inside a chunk could not; the
	// others go with their chunk.
	if (method->dynamic)
		record = (OrvaDebugMethodRecord *) orvaeg_malloc0 (total);
	else
		record = (OrvaDebugMethodRecord *) allocate_item (table, ORVA_DEBUG_DATA_ITEM_METHOD, total);
	record->size = total;
	record->symfile_id = handle ? handle->index : 0;
	record->domain_id = (guint32) domain->domain_id;
	// minfo is non-null whenever wrapper is false, because is_wrapper_record returns TRUE for a
	// null one.
	record->method_id = wrapper ? 0 : minfo->index;
	record->method = method;
	record->code_start = jit->code_start;
	record->code_size = jit->code_size;
	memcpy (record->data, buf, body);
	if (buf != stack_buf)
		orvaeg_g_free (buf);

	OrvaDebugMethodRecord *first = (OrvaDebugMethodRecord *) orvaeg_g_hash_table_lookup (table->method_hash, declaring);
	if (first) {
		// Later records borrow the wrapper info of the first one, which alone frees it.
		record->wrapper_data = first->wrapper_data;
		OrvaDebugListNode *node = (OrvaDebugListNode *) orvaeg_malloc0 (sizeof (OrvaDebugListNode));
		node->data = record;
		// Inserted at the front, so the later records run from newest to oldest behind the first.
		node->next = first->address_list;
		first->address_list = node;
	} else {
		orvaeg_g_hash_table_insert (table->method_hash, declaring, record);
		if (wrapper) {
			OrvaDebugWrapperInfo *info = (OrvaDebugWrapperInfo *) orvaeg_malloc0 (sizeof (OrvaDebugWrapperInfo));
			info->method_name = wrapper_name;
			// The name now belongs to the info. In every other case the pointer is still set and
			// is freed below.
			wrapper_name = NULL;
			info->wrapper_type = method->wrapper_type;
			record->wrapper_data = info;
		}
	}
	orvaeg_g_free (wrapper_name);

	// Replaces any earlier entry, so after a recompilation find_method decodes the newest record.
	// The older one stays reachable through method_hash.
	orvaeg_g_hash_table_insert (table->method_address_hash, method, record);
	// Last, once the payload is complete; a dynamic record never opened an item in the table.
	if (!method->dynamic)
		commit_item (table, total);
	orva_debugger_unlock ();
	return record;
}

extern "C" void
orva_debug_remove_method (OrvaMethod *method, OrvaDomain *domain)
{
	/* Only a dynamic method's record is a block of its own; any other lives in its chunk until
	 * the domain goes. */
	if (!orva_debug_initialized || !method->dynamic)
		return;
	orva_debugger_lock ();
	OrvaDebugDataTable *table = lookup_data_table (domain, FALSE);
	if (!table) {
		orva_debugger_unlock ();
		return;
	}
	OrvaMethod *declaring = declaring_method (method);
	OrvaDebugMethodRecord *first = (OrvaDebugMethodRecord *) orvaeg_g_hash_table_lookup (table->method_hash, declaring);
	OrvaDebugMethodRecord *record =
	        (OrvaDebugMethodRecord *) orvaeg_g_hash_table_lookup (table->method_address_hash, method);
	// Both records were looked up beforehand, since they can no longer be found after this. The
	// removal itself frees neither.
	orvaeg_g_hash_table_remove (table->method_hash, declaring);
	orvaeg_g_hash_table_remove (table->method_address_hash, method);
	/* The first record owns the wrapper info and the list of later ones; later records of a
	 * dynamic method (compiled again) are heap blocks too. */
	if (first) {
		// The current record may be in this list. It is skipped here and freed once at the end,
		// and the same goes for it being the first record.
		for (OrvaDebugListNode *node = first->address_list; node; node = node->next)
			if (node->data != record)
				orvaeg_g_free (node->data);
		list_free (first->address_list);
		free_wrapper_info (first->wrapper_data);
		if (first != record)
			orvaeg_g_free (first);
	}
	orvaeg_g_free (record);
	orva_debugger_unlock ();
}

// The result is a decoded copy, which stays valid after the lock is released and even after the
// domain is unloaded.
extern "C" OrvaDebugMethodJitInfo *
orva_debug_find_method (OrvaMethod *method, OrvaDomain *domain)
{
	if (orva_debug_format == ORVA_DEBUG_FORMAT_NONE)
		return NULL;
	orva_debugger_lock ();
	OrvaDebugMethodJitInfo *res = find_method (method, domain);
	orva_debugger_unlock ();
	return res;
}

extern "C" void
orva_debug_free_method_jit_info (OrvaDebugMethodJitInfo *jit)
{
	if (!jit)
		return;
	orvaeg_g_free (jit->line_numbers);
	orvaeg_g_free (jit->this_var);
	orvaeg_g_free (jit->params);
	orvaeg_g_free (jit->locals);
	orvaeg_g_free (jit->gsharedvt_info_var);
	orvaeg_g_free (jit->gsharedvt_locals_var);
	orvaeg_g_free (jit);
}

// Returns an array that the caller frees; the records in it still belong to the registry. The
// first record comes first, then the later ones from newest to oldest. NULL means that no domain
// has compiled the method.
extern "C" OrvaDebugRecordList *
orva_debug_lookup_method_addresses (OrvaMethod *method)
{
	if (!orva_debug_initialized)
		return NULL;
	OrvaMethod *declaring = declaring_method (method);
	orva_debugger_lock ();
	OrvaDebugMethodRecord *first = NULL;
	/* When several domains have one, the one visited last wins. */
	for (OrvaDebugListNode *node = orva_symbol_table->data_tables; node; node = node->next) {
		OrvaDebugDataTable *table = (OrvaDebugDataTable *) node->data;
		// Tables are appended when created, so the last match is the youngest table that knows the
		// method.
		OrvaDebugMethodRecord *r = (OrvaDebugMethodRecord *) orvaeg_g_hash_table_lookup (table->method_hash, declaring);
		if (r)
			first = r;
	}
	OrvaDebugRecordList *list = NULL;
	if (first) {
		guint32 later = 0;
		for (OrvaDebugListNode *node = first->address_list; node; node = node->next)
			later++;
		list = (OrvaDebugRecordList *) orvaeg_malloc0 (sizeof (OrvaDebugRecordList) + sizeof (gpointer) * (later + 1));
		list->size = 12 + 4 * later;
		list->count = later + 1;
		list->data [0] = first;
		guint32 i = 1;
		for (OrvaDebugListNode *node = first->address_list; node; node = node->next)
			list->data [i++] = (OrvaDebugMethodRecord *) node->data;
	}
	orva_debugger_unlock ();
	return list;
}

extern "C" void
orva_debug_add_delegate_trampoline (gpointer code, int size)
{
	if (!orva_debug_initialized)
		return;
	orva_debugger_lock ();
	OrvaDebugDataTable *table = orva_symbol_table->global_data_table;
	guint8 *p = allocate_item (table, ORVA_DEBUG_DATA_ITEM_DELEGATE_TRAMPOLINE, 8);
	// Stores the low 32 bits of the code address, then the size.
	guint32 words [2] = { (guint32) (gsize) code, (guint32) size };
	memcpy (p, words, 8);
	commit_item (table, 8);
	orva_debugger_unlock ();
}

// Appends the class to its image's type table. Generic instances, arrays and type variables are
// left out, and so is a class whose image has no handle.
extern "C" void
orva_debug_add_type (OrvaClass *klass)
{
	if (!orva_debug_initialized || klass->generic_class || klass->rank ||
	        klass->byval_arg.type == ORVA_TYPE_VAR || klass->byval_arg.type == ORVA_TYPE_MVAR)
		return;
	orva_debugger_lock ();
	OrvaDebugHandle *handle = lookup_handle (klass->image);
	if (handle) {
		guint8 buf [5 + 5 + sizeof (gpointer)];
		guint8 *p = buf;
		write_uleb (klass->type_token, &p);
		// A value type is recorded without the object header that its boxed form carries.
		write_uleb ((guint32) (klass->valuetype ? klass->instance_size - (gint32) sizeof (OrvaObject) : klass->instance_size), &p);
		memcpy (p, &klass, sizeof (gpointer));
		p += sizeof (gpointer);
		guint32 encoded = (guint32) (p - buf);
		// The entry begins with its own length, and that length includes the 4 bytes holding it.
		guint32 payload = encoded + 4;
		guint8 *item = allocate_item (handle->type_table, ORVA_DEBUG_DATA_ITEM_CLASS, payload);
		guint32 entry_size = payload;
		memcpy (item, &entry_size, 4);
		memcpy (item + 4, buf, encoded);
		commit_item (handle->type_table, payload);
	}
	orva_debugger_unlock ();
}

// Looks only under the given method. The fallback to shared generic code exists in frame_il_offset
// alone.
extern "C" gint32
orva_debug_il_offset_from_address (OrvaMethod *method, OrvaDomain *domain, guint32 native_offset)
{
	if (orva_debug_format == ORVA_DEBUG_FORMAT_NONE)
		return -1;
	orva_debugger_lock ();
	gint32 res = il_offset_from_address (method, domain, native_offset);
	orva_debugger_unlock ();
	return res;
}

extern "C" OrvaDebugSourceLocation *
orva_debug_lookup_source_location (OrvaMethod *method, guint32 native_offset, OrvaDomain *domain)
{
	if (orva_debug_format == ORVA_DEBUG_FORMAT_NONE || !domain)
		return NULL;
	// Held across all the steps, so no other thread can close the symbol file between finding the
	// method and reading its lines. The calls inside take the same recursive lock again.
	orva_debugger_lock ();
	OrvaDebugSourceLocation *location = NULL;
	OrvaDebugMethodInfo *minfo = orva_debug_lookup_method (method);
	if (minfo && minfo->handle && orva_debug_symfile_is_loaded (minfo->handle->symfile)) {
		gint32 il = frame_il_offset (method, native_offset, domain);
		if (il >= 0)
			location = orva_debug_symfile_lookup_location (minfo, (guint32) il);
	}
	orva_debugger_unlock ();
	return location;
}

extern "C" void
orva_debug_free_source_location (OrvaDebugSourceLocation *location)
{
	orva_debug_symfile_free_location (location);
}

extern "C" OrvaDebugLocalsInfo *
orva_debug_lookup_locals (OrvaMethod *method)
{
	if (orva_debug_format == ORVA_DEBUG_FORMAT_NONE)
		return NULL;
	orva_debugger_lock ();
	OrvaDebugLocalsInfo *res = NULL;
	OrvaDebugMethodInfo *minfo = orva_debug_lookup_method (method);
	if (minfo && minfo->handle && orva_debug_symfile_is_loaded (minfo->handle->symfile))
		res = orva_debug_symfile_lookup_locals (minfo);
	orva_debugger_unlock ();
	return res;
}

// Gives as much as is known: source file and row, else IL and native offset, else the native
// offset alone, as in "<0x00042>" for 66. The caller frees the text.
extern "C" char *
orva_debug_print_stack_frame (OrvaMethod *method, guint32 native_offset, OrvaDomain *domain)
{
	char *name = orva_method_full_name (method, TRUE);
	// Turns each colon into a dot, so Type:Method reads Type.Method.
	for (char *p = name; *p; p++)
		if (*p == ':')
			*p = '.';
	char *text;
	OrvaDebugSourceLocation *location = orva_debug_lookup_source_location (method, native_offset, domain);
	if (location) {
		text = orvaeg_g_strdup_printf ("at %s [0x%05x] in %s:%d", name, location->il_offset,
		        location->source_file ? location->source_file : "", location->row);
		orva_debug_free_source_location (location);
	} else {
		gint32 il = orva_debug_initialized ? frame_il_offset (method, native_offset, domain) : -1;
		if (il >= 0)
			text = orvaeg_g_strdup_printf ("at %s <IL 0x%05x, 0x%05x>", name, (guint32) il, native_offset);
		else
			text = orvaeg_g_strdup_printf ("at %s <0x%05x>", name, native_offset);
	}
	orvaeg_g_free (name);
	return text;
}

/* ---- precompiled methods ---- */

namespace {

/* The AOT blob's values, read within the blob: a value running past the end or a variable of an
 * invalid mode stops the decoding and nothing is registered. */
struct AotReader {
	const guint8 *p;
	const guint8 *end;
	bool ok;

	// Past the end it returns 0 and clears ok, which is never set back to true. A caller may
	// therefore read several values and test ok once afterwards.
	guint8 byte ()
	{
		if (p >= end) {
			ok = false;
			return 0;
		}
		return *p++;
	}

	// The first byte selects the width: below 0x80 it is the value itself, 10 in the top bits
	// means 14 bits in two bytes, otherwise four bytes carry 29 bits or 0xFF introduces a full
	// 32-bit value. The bytes 0x81 0x02 give 258.
	gint32 value ()
	{
		guint8 b = byte ();
		if ((b & 0x80) == 0)
			return b;
		if ((b & 0x40) == 0)
			return (gint32) (((guint32) (b & 0x3f) << 8) | byte ());
		guint32 v;
		// Only this form can give a negative number: 0xFF followed by FF FF FF FE is -2.
		if (b == 0xff) {
			v = (guint32) byte () << 24;
		} else {
			v = (guint32) (b & 0x1f) << 24;
		}
		v |= (guint32) byte () << 16;
		v |= (guint32) byte () << 8;
		v |= byte ();
		return (gint32) v;
	}

	void variable (OrvaDebugVarInfo *var)
	{
		var->index = (guint32) value ();
		switch (var->index & ORVA_DEBUG_VAR_ADDRESS_MODE_FLAGS) {
		// These modes have no offset in the blob, and the zeroed allocation leaves it 0. Reading
		// one here would shift every value after it.
		case ORVA_DEBUG_VAR_ADDRESS_MODE_REGISTER:
		case ORVA_DEBUG_VAR_ADDRESS_MODE_DEAD:
		case ORVA_DEBUG_VAR_ADDRESS_MODE_GSHAREDVT_LOCAL:
			break;
		case ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET:
		case ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET_INDIR:
		case ORVA_DEBUG_VAR_ADDRESS_MODE_VTADDR:
			var->offset = value ();
			break;
		default:
			ok = false;
		}
	}
};

OrvaDebugVarInfo *
new_vars (guint32 n)
{
	return n ? (OrvaDebugVarInfo *) orvaeg_malloc0 (sizeof (OrvaDebugVarInfo) * n) : NULL;
}

} // namespace

// Decodes the debug data of a precompiled method into the form the JIT produces and registers it
// through orva_debug_add_method. Methods without an IL body and wrappers are skipped.
extern "C" void
orva_debug_add_aot_method (OrvaDomain *domain, OrvaMethod *method, guint8 *code_start, const guint8 *debug_info,
        guint32 debug_info_len)
{
	if (!orva_debug_enabled () || !debug_info || debug_info_len == 0 ||
	        (method->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) ||
	        (method->iflags & METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK) != METHOD_IMPL_ATTRIBUTE_IL ||
	        (method->flags & (METHOD_ATTRIBUTE_PINVOKE_IMPL | METHOD_ATTRIBUTE_ABSTRACT)) ||
	        method->wrapper_type != ORVA_WRAPPER_NONE)
		return;
	OrvaMethodHeader *header = orva_method_get_header (method);
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (!header || !sig) {
		if (header)
			orva_metadata_free_mh (header);
		return;
	}

	OrvaDebugMethodJitInfo *jit = (OrvaDebugMethodJitInfo *) orvaeg_malloc0 (sizeof (OrvaDebugMethodJitInfo));
	jit->code_start = code_start;
	// The blob holds no counts for locals and parameters; they come from the header and the
	// signature, which must match the method it was written for.
	jit->num_locals = header->num_locals;
	jit->locals = new_vars (jit->num_locals);
	jit->num_params = sig->param_count;
	jit->params = new_vars (jit->num_params);
	orva_metadata_free_mh (header);

	AotReader r = { debug_info, debug_info + debug_info_len, true };
	// The epilogue comes before the prologue here, the reverse of encode_body. The two formats are
	// separate, and only the JIT info links them.
	jit->epilogue_begin = (guint32) r.value ();
	jit->prologue_end = (guint32) r.value ();
	jit->code_size = (guint32) r.value ();
	for (guint32 i = 0; i < jit->num_params && r.ok; i++)
		r.variable (&jit->params [i]);
	if (sig->hasthis && r.ok) {
		jit->this_var = new_vars (1);
		r.variable (jit->this_var);
	}
	for (guint32 i = 0; i < jit->num_locals && r.ok; i++)
		r.variable (&jit->locals [i]);
	if (r.value () && r.ok) {
		jit->gsharedvt_info_var = new_vars (1);
		jit->gsharedvt_locals_var = new_vars (1);
		r.variable (jit->gsharedvt_info_var);
		r.variable (jit->gsharedvt_locals_var);
	}
	// With 10 bytes left at most 5 entries can follow. The check keeps a damaged count from
	// causing a huge allocation. A count of 0 is valid and registers the method without line
	// entries.
	gint32 count = r.ok ? r.value () : 0;
	/* Each entry takes at least two bytes: a count beyond what is left is a broken blob. */
	if (count < 0 || (guint32) count > (guint32) (r.end - r.p) / 2)
		r.ok = false;
	if (r.ok && count > 0) {
		jit->num_line_numbers = (guint32) count;
		jit->line_numbers = (OrvaDebugLineEntry *) orvaeg_malloc0 (sizeof (OrvaDebugLineEntry) * (guint32) count);
		guint32 il = 0, native = 0;
		for (gint32 i = 0; i < count && r.ok; i++) {
			// Entries are differences from the previous one. A negative step works through
			// unsigned wraparound: 10 plus -2 gives 8.
			il += (guint32) r.value ();
			native += (guint32) r.value ();
			jit->line_numbers [i].il_offset = il;
			jit->line_numbers [i].native_offset = native;
		}
	}
	if (r.ok)
		orva_debug_add_method (method, jit, domain);
	// Freed in every case, since orva_debug_add_method has packed its own copy.
	orva_debug_free_method_jit_info (jit);
}
