/*
 * pe-writer.cpp: a module built at run time saved as a PE32 file (image base 0x400000): the
 * metadata root and its streams, managed and Win32 resources, the start-up stub's imports, the CLI
 * header, the section table and one base relocation, written through the Win32 file layer. Also
 * the module files added to an assembly being built.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "metadata/emit/pe-writer.h"
#include "metadata/emit/dynamic-image-metadata.h"
#include "metadata/emit/dynamic-image-rows.h"
#include "metadata/emit/emit-internals.h"
#include "metadata/emit/reflection-tokens.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/metadata.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "io-layer/wapi.h"
#include "io-layer/wapi-io.h"
#include "utils/orva-sha1.h"

// Turns a run-time module into the bytes of a PE file and writes them through a Win32 handle.
// Layout runs in a fixed order: table rows and resources, then serialisation, then section
// placement, and last the headers, which need the final sizes and offsets. The finished bytes wait
// in pe_file until the writer has put all of them out; only then is the module marked written and
// its heaps reset. Loading a module file into an assembly being built is a separate path that goes
// through the builder's dynamic assembly.
#define START_TEXT_RVA 0x2000u
#define IMAGE_BASE 0x400000u
#define FILE_ALIGN 512u
#define SECTION_ALIGN 0x2000u
#define DOS_HEADER_SIZE 128u
// 4 + 20 + 224 bytes. With the DOS header and two or three section headers this makes 456 or 496
// bytes, so the headers fit in the first 512-byte block either way.
#define PE_HEADERS_SIZE 248u /* signature, COFF header, optional header */
#define SECTION_HEADER_SIZE 40u
#define CLI_HEADER_SIZE 72u

static const guint8 dos_header [DOS_HEADER_SIZE] = {
	0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00,
	0xB8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,
	0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21, 0x54, 0x68,
	0x69, 0x73, 0x20, 0x70, 0x72, 0x6F, 0x67, 0x72, 0x61, 0x6D, 0x20, 0x63, 0x61, 0x6E, 0x6E, 0x6F,
	0x74, 0x20, 0x62, 0x65, 0x20, 0x72, 0x75, 0x6E, 0x20, 0x69, 0x6E, 0x20, 0x44, 0x4F, 0x53, 0x20,
	0x6D, 0x6F, 0x64, 0x65, 0x2E, 0x0D, 0x0D, 0x0A, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Rounds v up to a multiple of a, which must be a power of two for the mask to work: with a = 512,
// 513 gives 1024, while 512 and 0 stay as they are.
static inline guint32
align_up (guint32 v, guint32 a)
{
	return (v + a - 1) & ~(a - 1);
}

static inline void
set_u16 (guint8 *p, guint32 v)
{
	p [0] = (guint8) v;
	p [1] = (guint8) (v >> 8);
}

static inline void
set_u32 (guint8 *p, guint32 v)
{
	for (int i = 0; i < 4; ++i)
		p [i] = (guint8) (v >> (8 * i));
}

static inline guint32
get_u32 (const guint8 *p)
{
	return p [0] | (p [1] << 8) | (p [2] << 16) | ((guint32) p [3] << 24);
}

/* Appends 1 to 4 zero bytes: an aligned stream still grows by 4. */
static void
pad_stream_always (OrvaDynamicStream *stream)
{
	orva_dynamic_stream_add_zero (stream, 4 - (stream->index % 4));
	orvaeg_assert ((stream->index % 4) == 0);
}

/* ---- resources ---- */

static gboolean
file_is_readable (const char *path)
{
	// One byte is read as well, since opening a directory read-only can succeed and only the read
	// then fails. An empty file reads 0 bytes and counts as readable.
	int fd;
	do
		fd = open (path, O_RDONLY | O_CLOEXEC);
	while (fd < 0 && errno == EINTR);
	if (fd < 0)
		return FALSE;
	char byte;
	ssize_t n;
	do
		n = read (fd, &byte, 1);
	while (n < 0 && errno == EINTR);
	close (fd);
	return n >= 0;
}

/* A linked resource file that cannot be read refuses the save before any row exists. */
static void
check_linked_files (OrvaArray *resources)
{
	for (guint32 i = 0; resources && i < orva_array_length (resources); ++i) {
		OrvaReflectionResource *res = &((OrvaReflectionResource *) resources->vector) [i];
		if (!res->filename)
			continue;
		char *path = orva_string_to_utf8 (res->filename);
		gboolean ok = path && file_is_readable (path);
		orvaeg_g_free (path);
		if (!ok)
			orva_raise_exception (orva_get_exception_file_not_found2 (
			        "The linked resource file cannot be read.", res->filename));
	}
}

static void
assembly_add_resource (OrvaDynamicImage *assembly, OrvaReflectionModuleBuilder *mb, OrvaReflectionResource *res)
{
	if (res->filename) {
		// check_linked_files has already converted this name and read from the file. base points
		// into path, so path is freed only after the name is in the string heap.
		char *path = orva_string_to_utf8 (res->filename);
		const char *base = strrchr (path, '/');
		base = base ? base + 1 : path;
		guint8 digest [21];
		// A blob starts with its length; 20 is below 128, so one byte holds it and the SHA-1
		// digest follows, 21 bytes in all.
		digest [0] = 20;
		memset (digest + 1, 0, 20);
		orva_sha1_get_digest_from_file (path, digest + 1);
		guint32 name = string_heap_insert (&assembly->string_heap, base);
		guint32 hash = orva_dynamic_stream_add_data (&assembly->blob_heap, digest, sizeof (digest));
		orvaeg_g_free (path);
		guint32 *values = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_FILE]);
		values [ORVA_DYN_FILE_FLAGS] = 1; /* contains no metadata */
		values [ORVA_DYN_FILE_NAME] = name;
		values [ORVA_DYN_FILE_HASH_VALUE] = hash;
		res->offset = 0;
		// The new row is the table's last, so rows is its index. The two low bits of an
		// Implementation index tell the table and are 0 for File: row 3 becomes 12.
		assembly_add_resource_manifest (res, assembly, assembly->tables [ORVA_TABLE_FILE].rows << 2);
		return;
	}
	guint32 n = res->data ? orva_array_length (res->data) : 0;
	guint8 lenbuf [4];
	set_u32 (lenbuf, n);
	// The offset is that of the four-byte length, not of the data, since a reader needs the length
	// first. A null data array is stored as length 0.
	res->offset = orva_dynamic_stream_add_data (&assembly->resources, lenbuf, 4);
	if (n)
		orva_dynamic_stream_add_data (&assembly->resources, res->data->vector, n);
	// Implementation 0 means that the data is in this very file. A module that is not the main one
	// stores the data and its offset but adds no manifest row here.
	if (mb->is_main)
		assembly_add_resource_manifest (res, assembly, 0);
}

static void
add_resources (OrvaDynamicImage *assembly, OrvaReflectionModuleBuilder *mb, OrvaArray *resources)
{
	for (guint32 i = 0; resources && i < orva_array_length (resources); ++i)
		assembly_add_resource (assembly, mb, &((OrvaReflectionResource *) resources->vector) [i]);
}

/* ---- generic parameters ---- */

static int
compare_genericparam (const OrvaDynamicGenericParamEntry *a, const OrvaDynamicGenericParamEntry *b)
{
	// Owner first, then number: the metadata format wants the GenericParam table sorted this way,
	// so that readers can search it by owner. Comparing instead of subtracting avoids unsigned
	// wrap-around.
	if (a->owner != b->owner)
		return a->owner < b->owner ? -1 : 1;
	guint32 na = ((OrvaReflectionGenericParam *) a->gparam)->index;
	guint32 nb = ((OrvaReflectionGenericParam *) b->gparam)->index;
	return na == nb ? 0 : na < nb ? -1 : 1;
}

static guint32
constraint_index (OrvaDynamicImage *assembly, OrvaReflectionType *t)
{
	OrvaType *type = orva_reflection_type_get_handle (t);
	if (!type)
		orva_raise_exception (orva_get_exception_argument ("constraint", "A generic parameter constraint is not a runtime type."));
	return orva_image_typedef_or_ref_full (assembly, type, TRUE);
}

/* Every constraint must be a runtime type; checked before any resource or GenericParam row is
 * added, so a refused save leaves nothing half written for the next one. */
static void
check_generic_params (OrvaDynamicImage *assembly)
{
	OrvaegPtrArray *entries = assembly->gen_params;
	for (guint32 i = 0; entries && i < entries->len; ++i) {
		OrvaDynamicGenericParamEntry *entry = (OrvaDynamicGenericParamEntry *) orvaeg_g_ptr_array_index (entries, i);
		OrvaReflectionGenericParam *gp = (OrvaReflectionGenericParam *) entry->gparam;
		guint32 nifaces = gp->iface_constraints ? orva_array_length (gp->iface_constraints) : 0;
		// constraint_index is called here for its exception only; a base type with a handle skips
		// it, so this check adds no rows.
		if (gp->base_type && !orva_reflection_type_get_handle (gp->base_type))
			constraint_index (assembly, gp->base_type);
		for (guint32 c = 0; c < nifaces; ++c) {
			OrvaReflectionType *t = (OrvaReflectionType *) orva_dynamic_array_ref (gp->iface_constraints, c);
			if (!t || !orva_reflection_type_get_handle (t))
				orva_raise_exception (orva_get_exception_argument ("constraint", "A generic parameter constraint is not a runtime type."));
		}
	}
}

static void
write_generic_params (OrvaDynamicImage *assembly)
{
	OrvaegPtrArray *entries = assembly->gen_params;
	if (!entries || !entries->len)
		return;
	// The entries are sorted in place before they get rows, because row numbers are handed out in
	// array order and the attributes and constraints below refer to them.
	OrvaDynamicGenericParamEntry **begin = (OrvaDynamicGenericParamEntry **) entries->pdata;
	/* Stable, so parameters of one owner with equal numbers keep the order they were added in. */
	std::stable_sort (begin, begin + entries->len, [] (const OrvaDynamicGenericParamEntry *a,
	                                                     const OrvaDynamicGenericParamEntry *b) {
		return compare_genericparam (a, b) < 0;
	});
	OrvaDynamicTable *params = &assembly->tables [ORVA_TABLE_GENERICPARAM];
	OrvaDynamicTable *constraints = &assembly->tables [ORVA_TABLE_GENERICPARAMCONSTRAINT];
	for (guint32 i = 0; i < entries->len; ++i) {
		OrvaDynamicGenericParamEntry *entry = (OrvaDynamicGenericParamEntry *) orvaeg_g_ptr_array_index (entries, i);
		OrvaReflectionGenericParam *gp = (OrvaReflectionGenericParam *) entry->gparam;
		guint32 row = params->next_idx++;
		if (row > params->rows)
			orva_dynamic_table_alloc_rows (params, row);
		guint32 name = 0;
		if (gp->name) {
			char *text = orva_string_to_utf8 (gp->name);
			name = string_heap_insert (&assembly->string_heap, text);
			orvaeg_g_free (text);
		}
		guint32 *values = orva_dynamic_table_row (params, row);
		values [ORVA_DYN_GENPARAM_NUMBER] = gp->index;
		values [ORVA_DYN_GENPARAM_FLAGS] = gp->attrs;
		values [ORVA_DYN_GENPARAM_OWNER] = entry->owner;
		values [ORVA_DYN_GENPARAM_NAME] = name;
		orva_image_add_cattrs (assembly, row, 19, gp->cattrs);

		guint32 nifaces = gp->iface_constraints ? orva_array_length (gp->iface_constraints) : 0;
		guint32 count = nifaces + (gp->base_type ? 1 : 0);
		if (!count)
			continue;
		// Constraint rows follow the order of the sorted parameters, so this table comes out
		// sorted by its owner column too.
		orva_dynamic_table_alloc_rows (constraints, constraints->rows + count);
		for (guint32 c = 0; c < count; ++c) {
			// The base type comes first and shifts the interfaces by one: with a base type and two
			// interfaces, c = 1 and 2 read elements 0 and 1. At c = 0 the unsigned value wraps,
			// but the base type is chosen and the value is not used.
			guint32 iface = gp->base_type ? c - 1 : c;
			OrvaReflectionType *t = gp->base_type && c == 0
			        ? gp->base_type
			        : (OrvaReflectionType *) orva_dynamic_array_ref (gp->iface_constraints, iface);
			guint32 coded = constraint_index (assembly, t);
			guint32 *cvalues = orva_dynamic_table_row (constraints, constraints->next_idx++);
			cvalues [ORVA_DYN_GENPARCONSTRAINT_GENERICPAR] = row;
			cvalues [ORVA_DYN_GENPARCONSTRAINT_CONSTRAINT] = coded;
		}
	}
}

/* ---- Win32 resources ---- */

struct Win32ResourceNode {
	guint32 id;
	// Set while encoding: where this directory, or for a leaf its data entry, starts in the blob.
	guint32 offset;
	OrvaegSList *children;
	OrvaReflectionWin32Resource *win32_res; /* leaves only */
};

// res is borrowed from the resource array, so the array must outlive the tree; NULL makes the node
// a directory.
static Win32ResourceNode *
resource_node_new (guint32 id, OrvaReflectionWin32Resource *res)
{
	Win32ResourceNode *node = (Win32ResourceNode *) orvaeg_malloc0 (sizeof (Win32ResourceNode));
	node->id = id;
	node->win32_res = res;
	return node;
}

static gint
resource_tree_compare_by_id (gconstpointer a, gconstpointer b)
{
	guint32 ia = ((const Win32ResourceNode *) a)->id, ib = ((const Win32ResourceNode *) b)->id;
	return ia == ib ? 0 : ia < ib ? -1 : 1;
}

static Win32ResourceNode *
find_child (Win32ResourceNode *node, guint32 id)
{
	for (OrvaegSList *l = node->children; l; l = l->next)
		if (((Win32ResourceNode *) l->data)->id == id)
			return (Win32ResourceNode *) l->data;
	return NULL;
}

// Builds three levels below the root: type, name and language. Resources of one type and name
// share those nodes, so the same name in two languages gives a single name node with two leaves.
static Win32ResourceNode *
resource_tree_create (OrvaArray *win32_resources)
{
	Win32ResourceNode *root = resource_node_new (0, NULL);
	for (guint32 i = 0; i < orva_array_length (win32_resources); ++i) {
		OrvaReflectionWin32Resource *res = &((OrvaReflectionWin32Resource *) win32_resources->vector) [i];
		Win32ResourceNode *type = find_child (root, (guint32) res->res_type);
		if (!type) {
			type = resource_node_new ((guint32) res->res_type, NULL);
			root->children = orvaeg_g_slist_insert_sorted (root->children, type, resource_tree_compare_by_id);
		}
		Win32ResourceNode *name = find_child (type, (guint32) res->res_id);
		if (!name) {
			name = resource_node_new ((guint32) res->res_id, NULL);
			type->children = orvaeg_g_slist_append (type->children, name);
		}
		name->children = orvaeg_g_slist_append (name->children, resource_node_new ((guint32) res->lang_id, res));
	}
	return root;
}

static void
resource_tree_free (Win32ResourceNode *node)
{
	for (OrvaegSList *l = node->children; l; l = l->next)
		resource_tree_free ((Win32ResourceNode *) l->data);
	orvaeg_g_slist_free (node->children);
	orvaeg_g_free (node);
}

// Writes a directory in two passes: the children are laid out first, behind the space reserved for
// their entries, then the entries are filled in with the offsets found. A single resource of 10
// bytes gives directories at 0, 24 and 48, a data entry at 72 and the data from 88 up to 98.
static void
resource_tree_encode (guint8 *begin, Win32ResourceNode *node, guint8 *p, guint8 **endbuf)
{
	node->offset = (guint32) (p - begin);
	guint32 nchildren = orvaeg_g_slist_length (node->children);
	memset (p, 0, 16);
	set_u16 (p + 14, nchildren); /* NumberOfIdEntries */
	p += 16;
	guint8 *entries = p;
	p += 8 * nchildren;
	for (OrvaegSList *l = node->children; l; l = l->next) {
		Win32ResourceNode *child = (Win32ResourceNode *) l->data;
		if (child->win32_res) {
			child->offset = (guint32) (p - begin);
			guint32 n = child->win32_res->res_data ? orva_array_length (child->win32_res->res_data) : 0;
			// The data follows its 16-byte entry directly. The value is an offset in the blob for
			// now; fixup_resource_directory makes it an RVA.
			set_u32 (p, child->offset + 16);
			set_u32 (p + 4, n);
			set_u32 (p + 8, 0);
			set_u32 (p + 12, 0);
			p += 16;
			if (n)
				memcpy (p, child->win32_res->res_data->vector, n);
			p += n;
		} else {
			resource_tree_encode (begin, child, p, &p);
		}
	}
	for (OrvaegSList *l = node->children; l; l = l->next, entries += 8) {
		Win32ResourceNode *child = (Win32ResourceNode *) l->data;
		// A set top bit in the id would mean a named entry, so it is cleared; in the offset it
		// marks a subdirectory and stays clear for a data entry.
		set_u32 (entries, child->id & 0x7FFFFFFF);
		set_u32 (entries + 4, (child->offset & 0x7FFFFFFF) | (child->win32_res ? 0 : 0x80000000u));
	}
	*endbuf = p;
}

extern "C" guint8 *
orva_image_encode_win32_resources (OrvaArray *win32_resources, guint32 *size)
{
	guint32 n = orva_array_length (win32_resources);
	// An upper limit, not the size: one resource needs at most three 8-byte entries, two
	// directories of 16 bytes and a 16-byte data entry, 72 bytes in all, which its 256 cover; the
	// first 256 cover the root.
	guint32 bound = 256;
	for (guint32 i = 0; i < n; ++i) {
		OrvaReflectionWin32Resource *res = &((OrvaReflectionWin32Resource *) win32_resources->vector) [i];
		bound += (res->res_data ? orva_array_length (res->res_data) : 0) + 256;
	}
	Win32ResourceNode *tree = resource_tree_create (win32_resources);
	guint8 *buf = (guint8 *) orvaeg_malloc0 (bound);
	guint8 *end;
	resource_tree_encode (buf, tree, buf, &end);
	orvaeg_assert ((guint32) (end - buf) <= bound);
	resource_tree_free (tree);
	*size = (guint32) (end - buf);
	return buf;
}

/* Data entries are relative to the blob until the section's RVA is known. */
static void
fixup_resource_directory (guint8 *blob, guint8 *dir, guint32 rva)
{
	guint32 nentries = (dir [12] | (dir [13] << 8)) + (dir [14] | (dir [15] << 8));
	guint8 *entry = dir + 16;
	for (guint32 i = 0; i < nentries; ++i, entry += 8) {
		guint32 offset = get_u32 (entry + 4);
		if (offset & 0x80000000u) {
			fixup_resource_directory (blob, blob + (offset & 0x7FFFFFFF), rva);
		} else {
			guint8 *data_entry = blob + offset;
			// Adds to the value in place, so a blob must go through this only once. With the
			// section at 0x4000, the offset 88 becomes 0x4058.
			set_u32 (data_entry, get_u32 (data_entry) + rva);
		}
	}
}

/* ---- the file ---- */

static guint32
entry_point_token (OrvaDynamicImage *assembly, OrvaReflectionModuleBuilder *mb, OrvaReflectionAssemblyBuilder *ab)
{
	OrvaObject *ep = ab ? ab->entry_point : NULL;
	if (!ep || !mb->is_main)
		return 0;
	OrvaClass *klass = ep->vtable->klass;
	guint32 row = 0;
	// A method still being built holds its own row, while a runtime method is looked up in
	// method_to_row; one that is not found gives row 0 and so token 0. Row 5 gives 0x06000005.
	if (is_sre_class (klass, "MethodBuilder"))
		row = ((OrvaReflectionMethodBuilder *) ep)->table_idx;
	else if (class_is (klass, "OrvaMethod") || class_is (klass, "OrvaCMethod"))
		row = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (assembly->method_to_row, ((OrvaReflectionMethod *) ep)->method));
	return row ? ORVA_TOKEN_METHOD_DEF | row : 0;
}

static void
reset_after_writing (OrvaDynamicImage *assembly)
{
	orva_dynamic_stream_reset (&assembly->code);
	orva_dynamic_stream_reset (&assembly->us_heap);
	orva_dynamic_stream_reset (&assembly->blob_heap);
	orva_dynamic_stream_reset (&assembly->guid);
	orva_dynamic_stream_reset (&assembly->string_heap);
	if (assembly->blob_cache) {
		OrvaegHashTableIter iter;
		gpointer key;
		orvaeg_g_hash_table_iter_init (&iter, assembly->blob_cache);
		while (orvaeg_g_hash_table_iter_next (&iter, &key, NULL))
			orvaeg_g_free (key);
		orvaeg_g_hash_table_destroy (assembly->blob_cache);
		assembly->blob_cache = NULL;
	}
}

extern "C" void
orva_image_layout_pefile (OrvaReflectionModuleBuilder *mb)
{
	if (!mb->dynamic_image)
		orva_image_module_basic_init (mb);
	OrvaDynamicImage *assembly = mb->dynamic_image;
	if (assembly->written)
		orva_raise_exception (orva_get_exception_invalid_operation ("The module has been saved already."));
	// A layout left by an earlier call, for example before a write that failed, is used again as
	// it is; a second pass would add the resources and generic parameter rows twice.
	if (assembly->pe_file)
		return;
	OrvaReflectionAssemblyBuilder *ab = mb->assemblyb;

	/* Refusals first: the module stays as it was and can be fixed and saved. */
	if (ab && mb->is_main)
		check_linked_files (ab->resources);
	check_linked_files (mb->resources);

	if (ab) {
		// Must come before the dynamic assembly's image is read below. The builder's kind and
		// machine are copied to that image as well, when it is a dynamic one.
		orva_image_basic_init (ab);
		assembly->pe_kind = (guint32) ab->pe_kind;
		assembly->machine = (guint32) ab->machine;
		OrvaDynamicImage *main = orva_dynamic_image_of (ab->dynamic_assembly->assembly.image);
		if (main) {
			main->pe_kind = assembly->pe_kind;
			main->machine = assembly->machine;
		}
	}
	orva_image_build_metadata (mb);
	check_generic_params (assembly);

	// Both resource lists and the generic parameters still add rows and heap data, so they come
	// before serialisation, which fixes the metadata's content.
	if (ab && mb->is_main)
		add_resources (assembly, mb, ab->resources);
	add_resources (assembly, mb, mb->resources);
	write_generic_params (assembly);

	orva_image_serialize_metadata (assembly);
	const guint8 *meta = (const guint8 *) assembly->image.raw_metadata;

	orvaeg_g_free (assembly->win32_res);
	assembly->win32_res = NULL;
	assembly->win32_res_size = 0;
	if (ab && mb->is_main && ab->win32_resources && orva_array_length (ab->win32_resources))
		assembly->win32_res = (char *) orva_image_encode_win32_resources (ab->win32_resources, &assembly->win32_res_size);

	// Padding only adds to the end, so offsets already taken into the stream stay valid. The
	// resources follow the code in .text, and the padding starts them on a four-byte boundary.
	pad_stream_always (&assembly->code);
	assembly->meta_size = align_up (assembly->meta_size, 4);
	pad_stream_always (&assembly->resources);

	gboolean dll = !ab || ab->pekind == 1;
	// The values index sections and must follow the order in the file, since each section is
	// placed after the one before it.
	enum { TEXT, RSRC, RELOC };
	OrvaDynamicSection *sections = assembly->sections;
	// A size of 0 marks a section as absent, and later loops here and in orva_image_create_pefile
	// skip it.
	memset (sections, 0, sizeof (assembly->sections));
	sections [TEXT].size = assembly->resources.index + assembly->meta_size + assembly->code.index + assembly->strong_name_size;
	sections [TEXT].attrs = 0x60000020; /* code, execute, read */
	guint32 nsections = 2;
	if (assembly->win32_res) {
		sections [RSRC].size = align_up (assembly->win32_res_size, 4);
		sections [RSRC].attrs = 0x40000040; /* initialised data, read */
		nsections = 3;
	}
	// An 8-byte block header, one 2-byte entry and 2 bytes of padding.
	sections [RELOC].size = 12;
	sections [RELOC].attrs = 0x42000040; /* initialised data, discardable, read */

	guint32 header_size = DOS_HEADER_SIZE + PE_HEADERS_SIZE + SECTION_HEADER_SIZE * nsections;
	sections [TEXT].offset = align_up (header_size, FILE_ALIGN);
	sections [TEXT].rva = START_TEXT_RVA;
	// sections is the image's own array, so this checks that TEXT is the same index as
	// ORVA_SECTION_TEXT.
	orvaeg_assert (START_TEXT_RVA == assembly->sections [ORVA_SECTION_TEXT].rva);
	guint32 virtual_total = align_up (sections [TEXT].size, SECTION_ALIGN);
	int prev = TEXT;
	for (int i = RSRC; i <= RELOC; ++i) {
		if (!sections [i].size)
			continue;
		// Places each section after the last one present, skipping an absent .rsrc. With 3000
		// bytes of .text and no .rsrc, .reloc gets file offset align_up (3512, 512) = 3584 and RVA
		// align_up (11192, 8192) = 0x4000, and the file ends at 4096.
		sections [i].offset = align_up (sections [prev].offset + sections [prev].size, FILE_ALIGN);
		sections [i].rva = align_up (sections [prev].rva + sections [prev].size, SECTION_ALIGN);
		virtual_total += align_up (sections [i].size, SECTION_ALIGN);
		prev = i;
	}
	guint32 file_size = align_up (sections [RELOC].offset + sections [RELOC].size, FILE_ALIGN);
	guint8 *file = (guint8 *) orvaeg_malloc0 (file_size);

	/* Headers. */
	memcpy (file, dos_header, DOS_HEADER_SIZE);
	guint8 *pe = file + DOS_HEADER_SIZE;
	memcpy (pe, "PE\0\0", 4);
	guint8 *coff = pe + 4;
	set_u16 (coff, assembly->machine);
	set_u16 (coff + 2, nsections);
	set_u32 (coff + 4, (guint32) time (NULL));
	set_u16 (coff + 16, 0xE0);
	set_u16 (coff + 18, dll ? 0x210E : 0x010E);
	guint8 *opt = coff + 20;
	guint32 text_rva = sections [TEXT].rva;
	set_u16 (opt, 0x10B);
	opt [2] = 6;
	opt [3] = 0;
	set_u32 (opt + 4, align_up (sections [TEXT].size, FILE_ALIGN));
	set_u32 (opt + 8, align_up (sections [RSRC].size, FILE_ALIGN));
	set_u32 (opt + 16, text_rva);
	set_u32 (opt + 20, START_TEXT_RVA);
	set_u32 (opt + 24, sections [RSRC].rva);
	set_u32 (opt + 28, IMAGE_BASE);
	set_u32 (opt + 32, SECTION_ALIGN);
	set_u32 (opt + 36, FILE_ALIGN);
	set_u16 (opt + 40, 4);
	set_u16 (opt + 48, 4);
	// The size in memory: with 456 bytes of headers and two sections of 0x2000 each, align_up
	// (0x41C8, 0x2000) gives 0x6000, which is where a .reloc section at 0x4000 ends once rounded
	// up.
	set_u32 (opt + 56, align_up (header_size + virtual_total, SECTION_ALIGN));
	set_u32 (opt + 60, align_up (DOS_HEADER_SIZE + PE_HEADERS_SIZE, FILE_ALIGN));
	set_u16 (opt + 68, ab && ab->pekind == 3 ? 2 : 3); /* windows GUI or console */
	set_u32 (opt + 72, 0x100000);
	set_u32 (opt + 76, 0x1000);
	set_u32 (opt + 80, 0x100000);
	set_u32 (opt + 84, 0x1000);
	set_u32 (opt + 92, 16);
	guint8 *dirs = opt + 96;
	// A directory entry is a four-byte RVA and a four-byte size, so entry n is at n * 8: 1 is
	// imports, 2 resources, 5 relocations, 12 the import address table, 14 the CLI header. Without
	// a .rsrc section, entry 2 holds zeros.
	set_u32 (dirs + 1 * 8, text_rva + assembly->import_directory_offset);
	set_u32 (dirs + 1 * 8 + 4, 79);
	set_u32 (dirs + 2 * 8, sections [RSRC].rva);
	set_u32 (dirs + 2 * 8 + 4, sections [RSRC].size);
	set_u32 (dirs + 5 * 8, sections [RELOC].rva);
	set_u32 (dirs + 5 * 8 + 4, 12);
	set_u32 (dirs + 12 * 8, text_rva + assembly->iat_offset);
	set_u32 (dirs + 12 * 8 + 4, 8);
	set_u32 (dirs + 14 * 8, text_rva + assembly->cli_header_offset);
	set_u32 (dirs + 14 * 8 + 4, CLI_HEADER_SIZE);

	static const char *const names [3] = { ".text", ".rsrc", ".reloc" };
	guint8 *sh = opt + 0xE0;
	for (int i = TEXT; i <= RELOC; ++i) {
		if (!sections [i].size)
			continue;
		memcpy (sh, names [i], strlen (names [i]));
		set_u32 (sh + 8, sections [i].size);
		set_u32 (sh + 12, sections [i].rva);
		set_u32 (sh + 16, align_up (sections [i].size, FILE_ALIGN));
		set_u32 (sh + 20, sections [i].offset);
		set_u32 (sh + 36, sections [i].attrs);
		sh += SECTION_HEADER_SIZE;
	}

	/* The stub's imports and the CLI header live in the code stream. */
	guint8 *code = (guint8 *) assembly->code.data;
	// A two-byte hint comes before the name. Both names have 11 characters, so 12 bytes include
	// the terminating zero, and the library's name starts 14 bytes after the hint.
	memcpy (code + assembly->hint_name_offset + 2, dll ? "_CorDllMain" : "_CorExeMain", 12);
	guint32 hint_rva = text_rva + assembly->hint_name_offset;
	// In the file, the address table and the lookup table both point to the same hint and name;
	// the Windows loader overwrites the address table with the function's address.
	set_u32 (code + assembly->iat_offset, hint_rva);
	set_u32 (code + assembly->ilt_offset, hint_rva);
	guint8 *imports = code + assembly->import_directory_offset;
	set_u32 (imports, text_rva + assembly->ilt_offset);
	set_u32 (imports + 12, hint_rva + 14);
	set_u32 (imports + 16, text_rva + assembly->iat_offset);
	// The stub's operand, two bytes in, is an absolute address and so includes the image base;
	// this is the field that the one relocation covers.
	set_u32 (code + 2, IMAGE_BASE + text_rva + assembly->iat_offset);

	// Must be filled before the code stream is copied into the file below; a later change to the
	// stream would not get there.
	guint8 *cli = code + assembly->cli_header_offset;
	memset (cli, 0, CLI_HEADER_SIZE);
	// .text holds code, resources, metadata and the strong name, in that order. The addresses
	// here, the summed size above and the copies below must all agree on it.
	guint32 meta_rva = text_rva + assembly->code.index + assembly->resources.index;
	set_u32 (cli, CLI_HEADER_SIZE);
	set_u16 (cli + 4, 2);
	set_u16 (cli + 6, 5);
	set_u32 (cli + 8, meta_rva);
	set_u32 (cli + 12, assembly->meta_size);
	set_u32 (cli + 16, assembly->pe_kind);
	set_u32 (cli + 20, entry_point_token (assembly, mb, ab));
	set_u32 (cli + 24, text_rva + assembly->code.index);
	set_u32 (cli + 28, assembly->resources.index);
	if (assembly->strong_name_size) {
		set_u32 (cli + 32, meta_rva + assembly->meta_size);
		set_u32 (cli + 36, assembly->strong_name_size);
	}

	/* Sections. */
	guint8 *p = file + sections [TEXT].offset;
	memcpy (p, assembly->code.data, assembly->code.index);
	p += assembly->code.index;
	if (assembly->resources.index)
		memcpy (p, assembly->resources.data, assembly->resources.index);
	p += assembly->resources.index;
	memcpy (p, meta, std::min (assembly->meta_size, assembly->tstream.index + assembly->string_heap.index +
	                                                         assembly->us_heap.index + assembly->blob_heap.index +
	                                                         assembly->guid.index + 256));
	p += assembly->meta_size;
	if (assembly->strong_name_size)
		memcpy (p, assembly->strong_name, assembly->strong_name_size);
	if (assembly->win32_res) {
		guint8 *rsrc = file + sections [RSRC].offset;
		memcpy (rsrc, assembly->win32_res, assembly->win32_res_size);
		// Works on the copy in the file, so assembly->win32_res keeps its blob-relative offsets.
		fixup_resource_directory (rsrc, rsrc, sections [RSRC].rva);
	}
	guint8 *reloc = file + sections [RELOC].offset;
	set_u32 (reloc, text_rva);
	set_u32 (reloc + 4, 12);
	// Type 3 in the top four bits, offset 2 in the lower twelve; the two zero bytes after it fill
	// the block to 12.
	set_u16 (reloc + 8, 0x3002); /* HIGHLOW at offset 2: the stub's absolute address */

	assembly->pe_file = file;
	assembly->pe_file_size = file_size;
}

static gboolean
write_all (gpointer handle, const guint8 *data, guint32 size, const char **what)
{
	while (size) {
		guint32 written = 0;
		// A write can be short, so the loop goes on from where it stopped. Zero bytes written
		// counts as failure, as the loop might otherwise never end. *what names the failed call
		// for the message.
		if (!WriteFile (handle, data, size, &written, NULL) || !written) {
			*what = "WriteFile";
			return FALSE;
		}
		data += written;
		size -= written;
	}
	return TRUE;
}

static gboolean
seek_to (gpointer handle, guint32 offset, const char **what)
{
	if (SetFilePointer (handle, (gint32) offset, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
		*what = "SetFilePointer";
		return FALSE;
	}
	return TRUE;
}

extern "C" void
orva_image_create_pefile (OrvaReflectionModuleBuilder *mb, gpointer file)
{
	orva_image_layout_pefile (mb);
	OrvaDynamicImage *assembly = mb->dynamic_image;
	const guint8 *data = assembly->pe_file;
	const OrvaDynamicSection *sections = assembly->sections;
	/* The file is not truncated when opened: the zero gaps between sections are written too, so
	 * no byte of an older file survives, and the end is set where the image ends. */
	const char *what = NULL;
	guint32 start = 0;
	gboolean ok = TRUE;
	// One turn more than there are sections: a turn writes from the last boundary up to this
	// section's start, so the first writes the headers and the last, at ORVA_SECTION_MAX, the
	// final section up to the file's end.
	for (int i = 0; ok && i <= ORVA_SECTION_MAX; ++i) {
		if (i < ORVA_SECTION_MAX && !sections [i].size)
			continue;
		guint32 end = i < ORVA_SECTION_MAX ? sections [i].offset : assembly->pe_file_size;
		ok = seek_to (file, start, &what) && write_all (file, data + start, end - start, &what);
		start = end;
	}
	if (ok && !SetEndOfFile (file)) {
		what = "SetEndOfFile";
		ok = FALSE;
	}
	// On failure pe_file is kept and written stays unset, so another save writes the same bytes
	// again.
	if (!ok) {
		char *msg = orvaeg_g_strdup_printf ("Saving the module failed: %s returned %u.", what, GetLastError ());
		OrvaException *ex = orva_get_exception_io (msg);
		orvaeg_g_free (msg);
		orva_raise_exception (ex);
	}
	orvaeg_g_free (assembly->pe_file);
	assembly->pe_file = NULL;
	assembly->written = TRUE;
	/* The serialised metadata stays: the image's table records point into it. */
	reset_after_writing (assembly);
}

extern "C" void
ves_icall_ModuleBuilder_WriteToFile (OrvaReflectionModuleBuilder *mb, gpointer file)
{
	orva_image_create_pefile (mb, file);
}

/* ---- module files ---- */

extern "C" OrvaObject *
orva_image_load_module_dynamic (OrvaReflectionAssemblyBuilder *ab, OrvaString *file_name)
{
	if (!file_name)
		orva_raise_exception (orva_get_exception_argument_null ("fileName"));
	char *name = orva_string_to_utf8 (file_name);
	OrvaImageOpenStatus status = ORVA_IMAGE_OK;
	OrvaImage *image = orva_image_open (name, &status);
	orvaeg_g_free (name);
	if (!image) {
		orva_loader_clear_error ();
		if (status == ORVA_IMAGE_ERROR_ERRNO)
			orva_raise_exception (orva_get_exception_file_not_found (file_name));
		orva_raise_exception (orva_get_exception_bad_image_format2 ("The module file is not a valid image.", file_name));
	}
	/* References are loaded before the image joins the assembly, so a failure leaves nothing
	 * of it behind. */
	orva_image_basic_init (ab);
	image->assembly = &ab->dynamic_assembly->assembly;
	orva_assembly_load_references (image, &status);
	if (status != ORVA_IMAGE_OK) {
		orva_image_close (image);
		orva_raise_exception (orva_get_exception_file_not_found (file_name));
	}

	OrvaImage *main_image = ab->dynamic_assembly->assembly.image;
	orva_loader_lock ();
	guint32 n = main_image->module_count;
	// New arrays with one more slot are filled before the fields are switched, all under the
	// loader lock, so another holder of the lock sees either the old set or the new one. If an old
	// array is missing, its slots stay zero.
	OrvaImage **modules = (OrvaImage **) orvaeg_malloc0 ((n + 1) * sizeof (OrvaImage *));
	gboolean *loaded = (gboolean *) orvaeg_malloc0 ((n + 1) * sizeof (gboolean));
	if (n && main_image->modules)
		memcpy (modules, main_image->modules, n * sizeof (OrvaImage *));
	if (n && main_image->modules_loaded)
		memcpy (loaded, main_image->modules_loaded, n * sizeof (gboolean));
	modules [n] = image;
	loaded [n] = TRUE;
	OrvaImage **old_modules = main_image->modules;
	gboolean *old_loaded = main_image->modules_loaded;
	main_image->modules = modules;
	main_image->modules_loaded = loaded;
	main_image->module_count = n + 1;
	orva_loader_unlock ();
	orvaeg_g_free (old_modules);
	orvaeg_g_free (old_loaded);
	orva_image_addref (image);
	return orva_module_get_object (orva_domain_get (), image);
}
