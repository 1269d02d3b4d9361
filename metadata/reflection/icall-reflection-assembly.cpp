/*
 * icall-reflection-assembly.cpp: Module and Assembly objects and the internal calls behind
 * System.Reflection.Module, Assembly and AssemblyName: names, files, modules, resources,
 * referenced assemblies, the types of a module and metadata-token resolution.
 */
#include <stddef.h>
#include <string.h>

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/declsec.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/generic-sets.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/icalls/icall-internals.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/loader.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/metadata.h"
#include "metadata/runtime/object.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/reflection/reflection-names.h"
#include "metadata/types/type-info.h"
#include "metadata/loader/attributes.h"

/* Object-model services are reached weakly: the internal-call table links this file into programs
 * that double the object model, and a strong reference would pull the real one in over the doubles. */
#pragma weak orva_array_addr_with_size
#pragma weak orva_ldstr
#pragma weak orva_get_exception_reflection_type_load
#pragma weak orva_get_exception_file_not_found
#pragma weak orva_get_exception_file_not_found2
#pragma weak orva_get_exception_bad_image_format2
#pragma weak orva_get_exception_type_load
#pragma weak orva_loader_error_prepare_exception
#pragma weak orva_declsec_get_assembly_action

#define FILE_CONTAINS_NO_METADATA 1
// An Implementation value keeps its table in the low two bits and a row number, counted from 1, in
// the rest: 5 gives tag 1 (an AssemblyRef) and, shifted right by two, row 1.
#define IMPLEMENTATION_FILE 0
#define IMPLEMENTATION_ASSEMBLYREF 1
#define IMPLEMENTATION_MASK 3
// A type is exported when its own visibility is one of these two; the visibility of the type that
// encloses a nested one is not looked at.
#define TYPE_PUBLIC 1
#define TYPE_NESTED_PUBLIC 2
// Bits of OrvaManifestResourceInfo.location. A resource in the assembly's own manifest image gets
// 1 | 4 = 5, and each reference followed to reach it adds 2, so it then reads 7.
#define RESOURCE_EMBEDDED 1
#define RESOURCE_IN_ASSEMBLY 2
#define RESOURCE_IN_MANIFEST 4

/* ---- the managed records written here (corlib/LAYOUTS.md) ---- */

typedef struct {
	OrvaObject object;
	OrvaAssembly *assembly;
} OrvaReflectionAssemblyObject;

// Shared with managed code, so field order and sizes are fixed by the assert below. The reference
// fields have to be written with set_ref so that the collector sees the store.
typedef struct {
	OrvaObject object;
	// Null for a File row that matches no loaded module, so the calls that take a Module object
	// test it before use.
	OrvaImage *image;
	OrvaObject *assembly;
	OrvaString *fqname;
	OrvaString *name;
	OrvaString *scopename;
	// Set only by orva_module_file_get_object, from the flags of the File row.
	guint8 is_resource;
	// Depends on where the module came from: 1 for a manifest module, 0x1a000000 plus a row for a
	// ModuleRef, 0x26000000 plus a row for a File.
	gint32 token;
} OrvaReflectionModule;

// The version is held twice, as four integers and as a Version object. The integers are always
// filled in, while the object can stay null for a parsed name that gave no version.
typedef struct {
	OrvaObject object;
	OrvaString *name;
	OrvaString *codebase;
	gint32 major, minor, build, revision;
	OrvaObject *cultureinfo;
	guint32 flags;
	guint32 hashalg;
	OrvaObject *keypair;
	OrvaArray *public_key;
	OrvaArray *keytoken;
	guint32 versioncompat;
	OrvaObject *version;
	guint32 processor_architecture;
} OrvaReflectionAssemblyName;

// Allocated by the caller and filled in by resource_info, which may write assembly several times
// while it follows references.
typedef struct {
	OrvaObject object;
	OrvaObject *assembly;
	OrvaString *filename;
	guint32 location;
} OrvaManifestResourceInfo;

typedef struct {
	OrvaObject object;
	gint32 major, minor, build, revision;
} OrvaVersionObject;

// The numbers assume 4-byte pointers: an 8-byte object header and five references end at 28, the
// one-byte flag is padded to 32, and the token ends at 36. A change here needs the same change in
// the managed class.
static_assert (offsetof (OrvaReflectionModule, is_resource) == 28 && offsetof (OrvaReflectionModule, token) == 32 &&
                sizeof (OrvaReflectionModule) == 36,
        "System.Reflection.Module layout");
// Header 8, two strings 8 and four version integers 16 put cultureinfo at 32; eight more 4-byte
// fields put processor_architecture at 64.
static_assert (offsetof (OrvaReflectionAssemblyName, cultureinfo) == 32 &&
                offsetof (OrvaReflectionAssemblyName, processor_architecture) == 64 &&
                sizeof (OrvaReflectionAssemblyName) == 68,
        "System.Reflection.AssemblyName layout");
static_assert (offsetof (OrvaManifestResourceInfo, location) == 16 && sizeof (OrvaManifestResourceInfo) == 20,
        "System.Reflection.ManifestResourceInfo layout");
static_assert (sizeof (OrvaVersionObject) == 24, "System.Version layout");

// For classes the runtime cannot do without: a missing one stops at the assert, so callers use the
// result without a null test.
static OrvaClass *
corlib_class (const char *name_space, const char *name)
{
	OrvaClass *klass = orva_class_from_name (orva_get_corlib (), name_space, name);
	orvaeg_assert (klass);
	return klass;
}

// The slot is the address of a field inside obj. A plain assignment would bypass the write
// barrier, and the collector could miss the new reference.
static void
set_ref (OrvaObject *obj, gpointer slot, OrvaObject *value)
{
	orva_gc_wbarrier_set_field (obj, slot, value);
}

// The array counterpart of set_ref. The index is not checked here, so callers size the array
// before they fill it.
static void
store_ref (OrvaArray *arr, guint32 i, OrvaObject *o)
{
	orva_gc_wbarrier_set_arrayref (arr, orva_array_addr_with_size (arr, sizeof (gpointer), i), o);
}

// Null text stays a null reference instead of becoming an empty string, so managed code can tell a
// missing name from an empty one.
static OrvaObject *
str (OrvaDomain *domain, const char *s)
{
	return s ? &orva_string_new (domain, s)->object : NULL;
}

// Copies the bytes into a new managed array. Data may be null when len is 0, which is how callers
// ask for an empty but non-null array.
static OrvaArray *
byte_array (OrvaDomain *domain, const void *data, guint32 len)
{
	OrvaArray *arr = orva_array_new (domain, orva_defaults.byte_class, len);
	if (len)
		memcpy (orva_array_addr_with_size (arr, 1, 0), data, len);
	return arr;
}

// The table number indexes the array directly, so a number taken from a token has to be matched
// against known tables first.
static guint32
table_rows (OrvaImage *image, int table)
{
	return image->tables [table].rows;
}

// The index counts from 0 while rows in tokens count from 1, so callers subtract one. The cols
// buffer needs room for n values.
static void
decode_row (OrvaImage *image, int table, guint32 idx, guint32 *cols, int n)
{
	orva_metadata_decode_row (&image->tables [table], (int) idx, cols, n);
}

/* ---- module objects ---- */

static OrvaClass *
module_class (void)
{
	static OrvaClass *klass;
	if (!klass)
		klass = corlib_class ("System.Reflection", "Module");
	return klass;
}

// Gives "b.dll" for "/a/b.dll" and the whole text when there is no slash. The result points into
// path, so it is not freed and lives only as long as path does.
static const char *
last_component (const char *path)
{
	const char *slash = strrchr (path, '/');
	return slash ? slash + 1 : path;
}

/* One Module object per image and domain. */
extern "C" OrvaObject *
orva_module_get_object (OrvaDomain *domain, OrvaImage *image)
{
	// The image is the cache key, so repeated calls in a domain give the same object and managed
	// reference comparison works.
	OrvaObject *res = orva_reflection_cache_lookup (domain, image);
	if (res)
		return res;
	OrvaReflectionModule *m = (OrvaReflectionModule *) orva_object_new (domain, module_class ());
	m->image = image;
	if (image->assembly)
		set_ref (&m->object, &m->assembly, orva_assembly_get_object (domain, image->assembly));
	set_ref (&m->object, &m->fqname, str (domain, image->name));
	set_ref (&m->object, &m->name, str (domain, last_component (image->name)));
	set_ref (&m->object, &m->scopename, str (domain, image->module_name));
	// The token tells the manifest module from the others. An image with no assembly is treated as
	// its own main image.
	OrvaImage *main_image = image->assembly ? image->assembly->image : NULL;
	if (!main_image || main_image == image) {
		m->token = 1;
	} else if (main_image->modules) {
		/* A module loaded for a File row rather than a ModuleRef is not in this list. */
		for (guint32 i = 0; i < main_image->module_count; i++) {
			// ModuleRef rows count from 1, so a match at modules [2] gives 0x1a000003.
			if (main_image->modules [i] == image)
				m->token = 0x1a000000 | (i + 1);
		}
	}
	// Inserted only after the fields are set, so a lookup cannot find a half-filled object.
	return orva_reflection_cache_insert (domain, image, &m->object);
}

/* A Module object for a File row of the image (index from 0); a new object each call. */
extern "C" OrvaObject *
orva_module_file_get_object (OrvaDomain *domain, OrvaImage *image, int table_index)
{
	// The cast lets one comparison reject negative indexes too: -1 becomes 0xffffffff, which is
	// above any row count.
	orvaeg_assert ((guint32) table_index < table_rows (image, ORVA_TABLE_FILE));
	// The three columns of a File row are flags, name and hash; only the first two are used.
	guint32 cols [3];
	decode_row (image, ORVA_TABLE_FILE, (guint32) table_index, cols, 3);
	const char *name = orva_metadata_string_heap (image, cols [1]);
	OrvaReflectionModule *m = (OrvaReflectionModule *) orva_object_new (domain, module_class ());
	// Modules are matched by name among those already loaded, and nothing is loaded here. Without
	// a match the image stays null.
	for (guint32 i = 0; i < image->module_count; i++) {
		OrvaImage *mod = image->modules ? image->modules [i] : NULL;
		if (mod && mod->module_name && !strcmp (mod->module_name, name))
			m->image = mod;
	}
	if (image->assembly)
		set_ref (&m->object, &m->assembly, orva_assembly_get_object (domain, image->assembly));
	// All three names are the bare name from the row, with no directory, whereas
	// orva_module_get_object uses the full image name for fqname.
	set_ref (&m->object, &m->fqname, str (domain, name));
	set_ref (&m->object, &m->name, str (domain, name));
	set_ref (&m->object, &m->scopename, str (domain, name));
	m->is_resource = cols [0] != 0;
	// The index counts from 0 and the token from 1, so index 0 gives 0x26000001.
	m->token = 0x26000000 | (table_index + 1);
	return &m->object;
}

/* ---- the types of a module ---- */

static OrvaClass *
orvatype_array_class (void)
{
	return orva_defaults.orvatype_class;
}

/* One slot per TypeDef row after the global type; a class that does not load leaves its slot
 * null and its exception in the same slot of *exceptions. */
extern "C" OrvaArray *
orva_module_get_types (OrvaDomain *domain, OrvaImage *image, OrvaArray **exceptions, gboolean exported_only)
{
	// Row 0 is the global type, which both loops skip by starting at 1. An empty table gives two
	// empty arrays.
	guint32 rows = table_rows (image, ORVA_TABLE_TYPEDEF);
	guint32 n = 0;
	// The first pass only counts. Its filter has to agree with that of the second pass, or k would
	// run past the arrays or leave slots unused.
	for (guint32 i = 1; i < rows; i++) {
		guint32 flags = orva_metadata_decode_row_col (&image->tables [ORVA_TABLE_TYPEDEF], (int) i, 0);
		guint32 vis = flags & TYPE_ATTRIBUTE_VISIBILITY_MASK;
		if (!exported_only || vis == TYPE_PUBLIC || vis == TYPE_NESTED_PUBLIC)
			n++;
	}
	OrvaArray *types = orva_array_new (domain, orvatype_array_class (), n);
	*exceptions = orva_array_new (domain, orva_defaults.exception_class, n);
	// Indexes both arrays, so slot k of types and slot k of exceptions speak of the same row.
	guint32 k = 0;
	for (guint32 i = 1; i < rows; i++) {
		guint32 flags = orva_metadata_decode_row_col (&image->tables [ORVA_TABLE_TYPEDEF], (int) i, 0);
		guint32 vis = flags & TYPE_ATTRIBUTE_VISIBILITY_MASK;
		if (exported_only && vis != TYPE_PUBLIC && vis != TYPE_NESTED_PUBLIC)
			continue;
		// The loop index counts from 0 and tokens from 1, so i = 1 asks for row 2, the first type
		// after the global one.
		OrvaClass *klass = orva_class_get (image, ORVA_TOKEN_TYPE_DEF | (i + 1));
		if (klass) {
			store_ref (types, k, orva_type_get_object (domain, &klass->byval_arg));
		} else {
			// Has to be read before the clear at the end of the loop, which drops the recorded
			// error.
			OrvaLoaderError *err = orva_loader_get_last_error ();
			OrvaException *ex;
			if (err) {
				ex = orva_loader_error_prepare_exception (err);
			} else {
				// Without a recorded error a general one is made, so that a null type slot still
				// has an exception beside it. The message counts rows from 1, as tokens do.
				char *msg = orvaeg_g_strdup_printf ("Could not load the type of row %u.", i + 1);
				ex = orva_get_exception_type_load (orva_string_new (domain, msg), NULL);
				orvaeg_g_free (msg);
			}
			store_ref (*exceptions, k, &ex->object);
		}
		// Cleared after successful rows as well, so an error left behind by one class is not
		// blamed on the next.
		orva_loader_clear_error ();
		// Advances for failed rows too; their null slot keeps the two arrays in step.
		k++;
	}
	return types;
}

/* ---- Module calls ---- */

extern "C" void
ves_icall_System_Reflection_Module_Close (OrvaReflectionModule *module)
{
	(void) module;
}

/* A module made for a resource file has no image, so no global type or GUID. */
extern "C" OrvaObject *
ves_icall_System_Reflection_Module_GetGlobalType (OrvaReflectionModule *module)
{
	OrvaImage *image = module->image;
	if (!image || image->dynamic)
		return NULL;
	// The global type is row 1 of the TypeDef table, the row that orva_module_get_types leaves
	// out.
	OrvaClass *klass = orva_class_get (image, ORVA_TOKEN_TYPE_DEF | 1);
	if (!klass) {
		// A recorded loader error is raised here; null is returned only when there was none to
		// raise.
		orva_icall_raise_pending_loader_error ();
		return NULL;
	}
	return orva_type_get_object (orva_object_domain (&module->object), &klass->byval_arg);
}

extern "C" OrvaString *
ves_icall_System_Reflection_Module_GetGuidInternal (OrvaReflectionModule *module)
{
	if (!module->image)
		return NULL;
	const char *guid = orva_image_get_guid (module->image);
	return guid ? orva_string_new (orva_object_domain (&module->object), guid) : NULL;
}

extern "C" gpointer
ves_icall_System_Reflection_Module_GetHINSTANCE (OrvaReflectionModule *module)
{
	(void) module;
	// The same answer for every module: -1 stands for no native module handle.
	return (gpointer) (intptr_t) -1;
}

extern "C" gint32
ves_icall_System_Reflection_Module_GetMDStreamVersion (OrvaImage *image)
{
	orvaeg_assert (image);
	/* The version of the tables stream ("#~": reserved word, then major and minor bytes). */
	const guint8 *tables = (const guint8 *) image->heap_tables.data;
	// Six bytes are needed: the four reserved ones and the two version bytes read below. A missing
	// or shorter stream gives version 0.
	if (!tables || image->heap_tables.size < 6)
		return 0;
	// Major goes in the high half and minor in the low half, so 2 and 0 give 0x20000.
	return ((gint32) tables [4] << 16) | tables [5];
}

extern "C" void
ves_icall_System_Reflection_Module_GetPEKind (OrvaImage *image, gint32 *pe_kind, gint32 *machine)
{
	orvaeg_assert (image);
	// The flags of the CLI header are at offset 16. They are put together byte by byte, low byte
	// first, which works at any alignment and byte order, and only the two lowest bits are
	// reported.
	const guint8 *cli = image->image_info->cli_cli_header;
	*pe_kind = (gint32) ((cli [16] | (cli [17] << 8) | (cli [18] << 16) | ((guint32) cli [19] << 24)) & 3);
	// Machine is the first field of the COFF header, also low byte first: the bytes 0x4c 0x01 give
	// 0x14c.
	const guint8 *pe = image->image_info->pe_header;
	*machine = pe [4] | (pe [5] << 8); /* the COFF header follows the "PE\0\0" signature */
}

extern "C" OrvaArray *
ves_icall_System_Reflection_Module_InternalGetTypes (OrvaReflectionModule *module)
{
	OrvaDomain *domain = orva_object_domain (&module->object);
	// A module without an image has no types, and the caller gets an empty array for it, not null.
	if (!module->image)
		return orva_array_new (domain, orvatype_array_class (), 0);
	OrvaArray *exceptions;
	OrvaArray *types = orva_module_get_types (domain, module->image, &exceptions, FALSE);
	// Walks both arrays by the same index and raises the first failure in row order.
	// Assembly.GetTypes differs in that it gathers all failures into one exception.
	for (guint32 i = 0; i < orva_array_length (exceptions); i++) {
		OrvaObject *ex = *(OrvaObject **) orva_array_addr_with_size (exceptions, sizeof (gpointer), i);
		if (ex)
			orva_raise_exception ((OrvaException *) ex);
		/* A class that loaded with a recorded failure counts as a failure too. */
		OrvaReflectionType *t = *(OrvaReflectionType **) orva_array_addr_with_size (types, sizeof (gpointer), i);
		OrvaClass *klass = t ? orva_class_from_orva_type (t->type) : NULL;
		if (klass && klass->exception_type)
			orva_raise_exception (orva_class_get_exception_for_failure (klass));
	}
	return types;
}

/* ---- token resolution ---- */

enum {
	// The resolvers, except ResolveSignature, store RESOLVE_OTHER first and replace it when a
	// check fails. It therefore also stands after success, and only a null result tells that
	// resolution failed.
	RESOLVE_OUT_OF_RANGE = 0,
	RESOLVE_BAD_TABLE = 1,
	RESOLVE_OTHER = 2
};

// Turns a managed array of type handles into a generic instance. A null array gives NULL, meaning
// no arguments, which is not the same as an empty array.
static OrvaGenericInst *
inst_from_handles (OrvaArray *handles)
{
	if (!handles)
		return NULL;
	guint32 n = orva_array_length (handles);
	// At least one slot is requested, so an empty array does not lead to a zero-sized allocation.
	OrvaType **types = (OrvaType **) orvaeg_malloc0 (sizeof (OrvaType *) * (n ? n : 1));
	for (guint32 i = 0; i < n; i++)
		types [i] = *(OrvaType **) orva_array_addr_with_size (handles, sizeof (gpointer), i);
	OrvaGenericInst *inst = orva_metadata_get_generic_inst ((int) n, types);
	orvaeg_g_free (types);
	return inst;
}

// The class and method lists are independent, and either may be null. With both null the context
// is all zero.
static void
init_generic_context_from_args (OrvaGenericContext *context, OrvaArray *type_args, OrvaArray *method_args)
{
	memset (context, 0, sizeof (*context));
	context->class_inst = inst_from_handles (type_args);
	context->method_inst = inst_from_handles (method_args);
}

static gboolean
index_in_range (OrvaImage *image, guint32 token)
{
	// The low 24 bits are the row, counted from 1, and 0 is the nil token: 0x02000005 needs at
	// least five TypeDef rows. The top byte picks the table, so callers match it against known
	// tables before they come here.
	guint32 index = token & 0xffffff;
	return index > 0 && index <= table_rows (image, (int) (token >> 24));
}

/* A token of a module built at run time, through the table of objects its tokens were handed
 * out for; NULL when nothing was (no error beyond "other"), with the handle class it came with. */
static gpointer
resolve_dynamic (OrvaImage *image, guint32 token, gboolean with_context, OrvaArray *type_args, OrvaArray *method_args,
        OrvaClass **handle_class)
{
	OrvaGenericContext context;
	init_generic_context_from_args (&context, type_args, method_args);
	// A context is passed on only if the caller allows one for this kind of token and at least one
	// argument list was given.
	gboolean has_context = with_context && (context.class_inst || context.method_inst);
	*handle_class = NULL;
	// The handle class starts as NULL, so callers may compare it even when nothing was found.
	gpointer res = orva_lookup_dynamic_token_class (image, token, FALSE, handle_class, has_context ? &context : NULL);
	// A failure the loader recorded during the lookup is raised here, so callers see NULL only
	// when no error was pending.
	orva_icall_raise_pending_loader_error ();
	return res;
}

/* Whether a MemberRef names a method: its signature does not start with the field marker. */
extern "C" gboolean
orva_memberref_is_method (OrvaImage *image, guint32 token)
{
	// A run-time image is asked through its token objects, and the handle class that comes back
	// tells methods from fields.
	if (image->dynamic) {
		OrvaClass *handle_class;
		return resolve_dynamic (image, token, FALSE, NULL, NULL, &handle_class) &&
		       handle_class == orva_defaults.methodhandle_class;
	}
	guint32 cols [ORVA_MEMBERREF_SIZE];
	// There is no range check here: row 0 would wrap round to a huge index, so callers run
	// index_in_range first for images read from a file.
	decode_row (image, ORVA_TABLE_MEMBERREF, (token & 0xffffff) - 1, cols, ORVA_MEMBERREF_SIZE);
	guint32 size;
	const char *sig = orva_metadata_blob_heap_checked (image, cols [ORVA_MEMBERREF_SIGNATURE], &size);
	// A missing or empty signature counts as not a method, which sends such a token down the field
	// path.
	return sig && size && *sig != 0x06;
}

// The table is checked first, then the row, and only then is the class loaded. The two checks
// report through *error, while load failures are raised as exceptions.
extern "C" OrvaType *
ves_icall_System_Reflection_Module_ResolveTypeToken (OrvaImage *image, guint32 token, OrvaArray *type_args,
        OrvaArray *method_args, gint32 *error)
{
	*error = RESOLVE_OTHER;
	guint32 table = token >> 24;
	if (table != ORVA_TABLE_TYPEDEF && table != ORVA_TABLE_TYPEREF && table != ORVA_TABLE_TYPESPEC) {
		*error = RESOLVE_BAD_TABLE;
		return NULL;
	}
	// This comes before the range check because a run-time image resolves tokens through its
	// lookup, not through table rows.
	if (image->dynamic) {
		OrvaClass *handle_class;
		// Generic arguments are offered only for a TypeSpec, the one type token of the three that
		// can hold type variables.
		OrvaClass *klass = (OrvaClass *) resolve_dynamic (image, token, table == ORVA_TABLE_TYPESPEC, type_args,
		        method_args, &handle_class);
		return klass && handle_class == orva_defaults.typehandle_class ? &klass->byval_arg : NULL;
	}
	if (!index_in_range (image, token)) {
		*error = RESOLVE_OUT_OF_RANGE;
		return NULL;
	}
	// Supplies the types that stand in for type variables, should the token's signature mention
	// any.
	OrvaGenericContext context;
	init_generic_context_from_args (&context, type_args, method_args);
	OrvaClass *klass = orva_class_get_full (image, token, &context);
	orva_icall_raise_pending_loader_error ();
	return klass ? &klass->byval_arg : NULL;
}

// Works as ResolveTypeToken does, with one more check: a MemberRef may name a field, and that is
// reported as a bad table.
extern "C" OrvaMethod *
ves_icall_System_Reflection_Module_ResolveMethodToken (OrvaImage *image, guint32 token, OrvaArray *type_args,
        OrvaArray *method_args, gint32 *error)
{
	*error = RESOLVE_OTHER;
	guint32 table = token >> 24;
	if (table != ORVA_TABLE_METHOD && table != ORVA_TABLE_MEMBERREF && table != ORVA_TABLE_METHODSPEC) {
		*error = RESOLVE_BAD_TABLE;
		return NULL;
	}
	if (image->dynamic) {
		OrvaClass *handle_class;
		gpointer res = resolve_dynamic (image, token, table != ORVA_TABLE_METHOD, type_args, method_args, &handle_class);
		// The token was found but stands for something other than a method. A token that was not
		// found returns null below and keeps RESOLVE_OTHER.
		if (res && handle_class != orva_defaults.methodhandle_class) {
			*error = RESOLVE_BAD_TABLE;
			return NULL;
		}
		return (OrvaMethod *) res;
	}
	if (!index_in_range (image, token)) {
		*error = RESOLVE_OUT_OF_RANGE;
		return NULL;
	}
	// Has to follow the range check, since orva_memberref_is_method decodes the row without
	// testing it.
	if (table == ORVA_TABLE_MEMBERREF && !orva_memberref_is_method (image, token)) {
		*error = RESOLVE_BAD_TABLE;
		return NULL;
	}
	OrvaGenericContext context;
	init_generic_context_from_args (&context, type_args, method_args);
	OrvaMethod *method = orva_get_method_full (image, token, NULL, &context);
	orva_icall_raise_pending_loader_error ();
	return method;
}

// The mirror of ResolveMethodToken: here a MemberRef that names a method is the one refused.
extern "C" OrvaClassField *
ves_icall_System_Reflection_Module_ResolveFieldToken (OrvaImage *image, guint32 token, OrvaArray *type_args,
        OrvaArray *method_args, gint32 *error)
{
	*error = RESOLVE_OTHER;
	guint32 table = token >> 24;
	if (table != ORVA_TABLE_FIELD && table != ORVA_TABLE_MEMBERREF) {
		*error = RESOLVE_BAD_TABLE;
		return NULL;
	}
	if (image->dynamic) {
		OrvaClass *handle_class;
		gpointer res = resolve_dynamic (image, token, table == ORVA_TABLE_MEMBERREF, type_args, method_args, &handle_class);
		if (res && handle_class != orva_defaults.fieldhandle_class) {
			*error = RESOLVE_BAD_TABLE;
			return NULL;
		}
		return (OrvaClassField *) res;
	}
	if (!index_in_range (image, token)) {
		*error = RESOLVE_OUT_OF_RANGE;
		return NULL;
	}
	if (table == ORVA_TABLE_MEMBERREF && orva_memberref_is_method (image, token)) {
		*error = RESOLVE_BAD_TABLE;
		return NULL;
	}
	OrvaGenericContext context;
	init_generic_context_from_args (&context, type_args, method_args);
	// Receives the owning class from the lookup; the result itself is only the field.
	OrvaClass *klass = NULL;
	OrvaClassField *field = orva_field_from_token (image, token, &klass, &context);
	orva_icall_raise_pending_loader_error ();
	return field;
}

extern "C" OrvaObject *
ves_icall_System_Reflection_Module_ResolveMemberToken (OrvaImage *image, guint32 token, OrvaArray *type_args,
        OrvaArray *method_args, gint32 *error)
{
	// No managed object is passed in to take a domain from, so the current one is used.
	OrvaDomain *domain = orva_domain_get ();
	// Picks a resolver by table and wraps its result in a reflection object. The error code is
	// left to the resolver, except for tables not listed here.
	switch (token >> 24) {
	case ORVA_TABLE_TYPEDEF:
	case ORVA_TABLE_TYPEREF:
	case ORVA_TABLE_TYPESPEC: {
		OrvaType *t = ves_icall_System_Reflection_Module_ResolveTypeToken (image, token, type_args, method_args, error);
		return t ? orva_type_get_object (domain, t) : NULL;
	}
	case ORVA_TABLE_METHOD:
	case ORVA_TABLE_METHODSPEC:
	method : {
		OrvaMethod *m =
		        ves_icall_System_Reflection_Module_ResolveMethodToken (image, token, type_args, method_args, error);
		return m ? orva_method_get_object (domain, m, m->klass) : NULL;
	}
	case ORVA_TABLE_FIELD:
	field : {
		OrvaClassField *f =
		        ves_icall_System_Reflection_Module_ResolveFieldToken (image, token, type_args, method_args, error);
		return f ? orva_field_get_object (domain, f->parent, f) : NULL;
	}
	case ORVA_TABLE_MEMBERREF:
		// A MemberRef is a method or a field depending on its signature. An index out of range
		// takes the field path on purpose, where ResolveFieldToken reports it.
		if ((image->dynamic || index_in_range (image, token)) && orva_memberref_is_method (image, token))
			goto method;
		goto field;
	default:
		*error = RESOLVE_BAD_TABLE;
		return NULL;
	}
}

extern "C" OrvaString *
ves_icall_System_Reflection_Module_ResolveStringToken (OrvaImage *image, guint32 token, gint32 *error)
{
	*error = RESOLVE_OTHER;
	// 0x70 marks a user string and is not a metadata table, so table_rows and index_in_range do
	// not apply to it.
	if ((token >> 24) != 0x70) {
		*error = RESOLVE_BAD_TABLE;
		return NULL;
	}
	if (image->dynamic) {
		OrvaClass *handle_class;
		gpointer res = resolve_dynamic (image, token, FALSE, NULL, NULL, &handle_class);
		// Compared without testing res first: when nothing was found the handle class is not the
		// string class, and the answer is null.
		return handle_class == orva_defaults.string_class ? (OrvaString *) res : NULL;
	}
	// For strings the low 24 bits are a byte offset into the user string heap, not a row. Offset 0
	// is the heap's reserved empty entry and is refused.
	guint32 index = token & 0xffffff;
	if (index == 0 || index >= image->heap_us.size) {
		*error = RESOLVE_OUT_OF_RANGE;
		return NULL;
	}
	return orva_ldstr (orva_domain_get (), image, index);
}

extern "C" OrvaArray *
ves_icall_System_Reflection_Module_ResolveSignature (OrvaImage *image, guint32 token, gint32 *error)
{
	*error = RESOLVE_OUT_OF_RANGE;
	// Unlike in the other resolvers, a wrong table, a run-time image and a bad row all report
	// RESOLVE_OUT_OF_RANGE. The order matters: the table has to be right before index_in_range
	// uses it.
	if ((token >> 24) != ORVA_TABLE_STANDALONESIG || image->dynamic || !index_in_range (image, token))
		return NULL;
	guint32 blob = orva_metadata_decode_row_col (&image->tables [ORVA_TABLE_STANDALONESIG],
	        (int) (token & 0xffffff) - 1, 0);
	guint32 size;
	const char *sig = orva_metadata_blob_heap_checked (image, blob, &size);
	if (!sig)
		return NULL;
	// The signature is handed over as raw bytes in a new array, without being parsed.
	return byte_array (orva_domain_get (), sig, size);
}

/* ---- assembly names ---- */

static OrvaObject *
create_version (OrvaDomain *domain, guint32 major, guint32 minor, guint32 build, guint32 revision)
{
	// Looked up on the first call and kept for later ones.
	static OrvaClass *version_class;
	if (!version_class)
		version_class = corlib_class ("System", "Version");
	OrvaVersionObject *v = (OrvaVersionObject *) orva_object_new (domain, version_class);
	// The values go straight into the fields, so the layout assert above is what keeps them in the
	// right places.
	v->major = (gint32) major;
	v->minor = (gint32) minor;
	v->build = (gint32) build;
	v->revision = (gint32) revision;
	return &v->object;
}

// Either letter case is accepted. Any other character counts as 0 and is not reported.
static int
hex_value (char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return 0;
}

/* Fills a managed AssemblyName from a name record. */
static void
fill_reflection_assembly_name (OrvaDomain *domain, OrvaReflectionAssemblyName *an, OrvaAssemblyName *name,
        const char *absolute_path, gboolean by_default_version, gboolean default_public_key,
        gboolean default_token)
{
	// The three flags decide what happens to optional parts: whether a Version object is made, and
	// whether a missing key or token becomes an empty array or stays null.
	set_ref (&an->object, &an->name, str (domain, name->name));
	an->major = name->major;
	an->minor = name->minor;
	an->build = name->build;
	an->revision = name->revision;
	an->flags = name->flags;
	an->hashalg = name->hash_alg;
	an->versioncompat = 1;
	an->processor_architecture = name->arch;
	if (by_default_version)
		set_ref (&an->object, &an->version,
		        create_version (domain, name->major, name->minor, name->build, name->revision));
	if (absolute_path && *absolute_path) {
		char *uri = orvaeg_g_strdup_printf ("file://%s", absolute_path);
		set_ref (&an->object, &an->codebase, str (domain, uri));
		orvaeg_g_free (uri);
	}
	// The stored key starts with its own compressed length. Decoding moves end to the first key
	// byte, so the managed array holds the key alone: the prefix 0x80 0xa0 means 160 bytes follow.
	if (name->public_key) {
		const char *end;
		guint32 len = orva_metadata_decode_blob_size ((const char *) name->public_key, &end);
		set_ref (&an->object, &an->public_key, &byte_array (domain, end, len)->obj);
		an->flags |= 1;
	} else if (default_public_key) {
		set_ref (&an->object, &an->public_key, &byte_array (domain, NULL, 0)->obj);
		// The public key flag is set for the empty default as well, so it does not prove that
		// there is a key.
		an->flags |= 1;
	}
	// The token is kept as 16 hex digits, and digits 2i and 2i + 1 make byte i: "b7" gives 11 << 4
	// | 7 = 0xb7.
	if (name->public_key_token [0]) {
		guint8 token [8];
		for (int i = 0; i < 8; i++)
			token [i] = (guint8) (hex_value (name->public_key_token [2 * i]) << 4 |
			        hex_value (name->public_key_token [2 * i + 1]));
		set_ref (&an->object, &an->keytoken, &byte_array (domain, token, 8)->obj);
	} else if (default_token) {
		set_ref (&an->object, &an->keytoken, &byte_array (domain, NULL, 0)->obj);
	}
}

// A relative image name is joined to the base directory; an absolute one, or one without a base
// directory, is copied as it is. The caller frees the result in each case.
static char *
assembly_path (OrvaAssembly *assembly)
{
	OrvaImage *image = assembly->image;
	if (orvaeg_g_path_is_absolute (image->name) || !assembly->basedir)
		return orvaeg_strdup (image->name);
	return orvaeg_g_strdup_printf ("%s/%s", assembly->basedir, image->name);
}

extern "C" void
ves_icall_System_Reflection_Assembly_FillName (OrvaReflectionAssemblyObject *assembly, OrvaReflectionAssemblyName *an)
{
	char *path = assembly_path (assembly->assembly);
	// With all three defaults on, a loaded assembly has a Version object and non-null key and
	// token arrays, even when it is unsigned.
	fill_reflection_assembly_name (orva_object_domain (&an->object), an, &assembly->assembly->aname, path, TRUE,
	        TRUE, TRUE);
	orvaeg_g_free (path);
}

extern "C" gboolean
ves_icall_System_Reflection_AssemblyName_ParseName (OrvaReflectionAssemblyName *an, OrvaString *name)
{
	char *text = orva_string_to_utf8 (name);
	OrvaAssemblyName aname;
	gboolean version_defined = FALSE, token_defined = FALSE;
	// Zeroed so that parts absent from the text read as null or 0 when the record is copied to the
	// managed object.
	memset (&aname, 0, sizeof (aname));
	gboolean ok = orva_assembly_name_parse_full (text, &aname, TRUE, &version_defined, &token_defined);
	orvaeg_g_free (text);
	if (!ok)
		return FALSE;
	// The parser's own findings serve as flags: a name without a version leaves Version null, and
	// a missing key stays null. The empty path leaves codebase unset.
	fill_reflection_assembly_name (orva_object_domain (&an->object), an, &aname, "", version_defined, FALSE,
	        token_defined);
	orva_assembly_name_free (&aname);
	return TRUE;
}

// Reads the identity of an assembly file through its image, which is open only for the length of
// the call.
extern "C" void
ves_icall_System_Reflection_Assembly_InternalGetAssemblyName (OrvaString *fname, OrvaReflectionAssemblyName *an)
{
	char *path = orva_string_to_utf8 (fname);
	OrvaImageOpenStatus status = ORVA_IMAGE_OK;
	OrvaImage *image = orva_image_open (path, &status);
	if (!image) {
		// Freed before the raise, because control does not come back here. The code below relies
		// on that as well, since it uses image without another test.
		orvaeg_g_free (path);
		if (status == ORVA_IMAGE_IMAGE_INVALID)
			orva_raise_exception (orva_get_exception_bad_image_format2 (NULL, fname));
		orva_raise_exception (orva_get_exception_file_not_found2 (NULL, fname));
	}
	// An image with no Assembly row, such as a plain module, has no identity to report. Image and
	// path are released before the exception is raised.
	if (!table_rows (image, ORVA_TABLE_ASSEMBLY)) {
		orva_image_close (image);
		orvaeg_g_free (path);
		orva_raise_exception (orva_get_exception_argument ("assemblyFile", "The file does not contain a manifest"));
	}
	OrvaAssemblyName name;
	memset (&name, 0, sizeof (name));
	orva_assembly_fill_assembly_name (image, &name);
	char *abs = orvaeg_g_path_is_absolute (path) ? orvaeg_strdup (path) : NULL;
	// A missing public key stays null here and does not set the flag, in contrast to FillName; a
	// missing token still becomes an empty array.
	fill_reflection_assembly_name (orva_object_domain (&an->object), an, &name, abs ? abs : path, TRUE, FALSE,
	        TRUE);
	orvaeg_g_free (abs);
	orvaeg_g_free (path);
	// Closed last, because the name record was filled from this image and is read by the call
	// above.
	orva_image_close (image);
}

/* ---- Assembly calls ---- */

static OrvaAssembly *
assembly_of (OrvaReflectionAssemblyObject *a)
{
	return a->assembly;
}

extern "C" OrvaString *
ves_icall_System_Reflection_Assembly_get_location (OrvaReflectionAssemblyObject *a)
{
	// The image name as it stands, not joined to the base directory as get_code_base does.
	return orva_string_new (orva_object_domain (&a->object), assembly_of (a)->image->name);
}

extern "C" gboolean
ves_icall_System_Reflection_Assembly_get_ReflectionOnly (OrvaReflectionAssemblyObject *a)
{
	return assembly_of (a)->ref_only;
}

extern "C" gboolean
ves_icall_System_Reflection_Assembly_get_global_assembly_cache (OrvaReflectionAssemblyObject *a)
{
	return assembly_of (a)->in_gac;
}

/* The assembly's permission requests (minimum, optional, refused): each one found gives its
 * permission set's first byte and length; the others are left as the caller set them. */
extern "C" gboolean
ves_icall_System_Reflection_Assembly_LoadPermissions (OrvaReflectionAssemblyObject *a, const char **minimum,
        guint32 *min_length, const char **optional,
        guint32 *opt_length, const char **refused,
        guint32 *ref_length)
{
	// The function is declared weak, so its address is null in a program that does not link it.
	// Such a program reports no permission requests.
	if (!orva_declsec_get_assembly_action)
		return FALSE;
	// Pairs each action with the caller's two outputs, so that one loop serves all three.
	struct {
		guint32 action;
		const char **blob;
		guint32 *length;
	} const requests [] = {
		{ ORVA_SECURITY_ACTION_REQMIN, minimum, min_length },
		{ ORVA_SECURITY_ACTION_REQOPT, optional, opt_length },
		{ ORVA_SECURITY_ACTION_REQREFUSE, refused, ref_length },
	};
	gboolean found = FALSE;
	for (const auto &r : requests) {
		// Cleared on each round, so nothing carries over from the request before.
		OrvaDeclSecurityEntry entry = {};
		if (!orva_declsec_get_assembly_action (assembly_of (a), r.action, &entry))
			continue;
		*r.blob = entry.blob;
		*r.length = entry.size;
		// One request found is enough for TRUE, so the caller has to look at the outputs to learn
		// which.
		found = TRUE;
	}
	return found;
}

extern "C" OrvaString *
ves_icall_System_Reflection_Assembly_InternalImageRuntimeVersion (OrvaReflectionAssemblyObject *a)
{
	return orva_string_new (orva_object_domain (&a->object), assembly_of (a)->image->version);
}

extern "C" OrvaString *
ves_icall_System_Reflection_Assembly_get_fullName (OrvaReflectionAssemblyObject *a)
{
	char *name = orva_stringify_assembly_name (&assembly_of (a)->aname);
	OrvaString *res = orva_string_new (orva_object_domain (&a->object), name);
	orvaeg_g_free (name);
	return res;
}

extern "C" OrvaString *
ves_icall_System_Reflection_Assembly_get_code_base (OrvaReflectionAssemblyObject *a, gboolean escaped)
{
	char *path = assembly_path (assembly_of (a));
	char *uri;
	if (escaped)
		uri = orvaeg_g_filename_to_uri (path, NULL, NULL);
	else
		uri = orvaeg_g_strdup_printf ("file://%s", path);
	orvaeg_g_free (path);
	if (!uri)
		return NULL;
	OrvaString *res = orva_string_new (orva_object_domain (&a->object), uri);
	orvaeg_g_free (uri);
	return res;
}

extern "C" OrvaObject *
ves_icall_System_Reflection_Assembly_get_EntryPoint (OrvaReflectionAssemblyObject *a)
{
	OrvaImage *image = assembly_of (a)->image;
	guint32 token = orva_image_get_entry_point (image);
	// A library has no entry point, which is an ordinary case: null is returned and nothing is
	// raised.
	if (!token)
		return NULL;
	OrvaMethod *m = orva_get_method (image, token, NULL);
	if (!m) {
		orva_icall_raise_pending_loader_error ();
		return NULL;
	}
	return orva_method_get_object (orva_object_domain (&a->object), m, NULL);
}

extern "C" OrvaObject *
ves_icall_System_Reflection_Assembly_GetManifestModuleInternal (OrvaReflectionAssemblyObject *a)
{
	return orva_module_get_object (orva_object_domain (&a->object), assembly_of (a)->image);
}

extern "C" OrvaObject *
ves_icall_System_Reflection_Assembly_load_with_partial_name (OrvaString *name, OrvaObject *evidence)
{
	(void) evidence;
	char *text = orva_string_to_utf8 (name);
	OrvaImageOpenStatus status;
	// The status is not examined. Any failure to find the assembly gives null, and the managed
	// caller decides what that means.
	OrvaAssembly *res = orva_assembly_load_with_partial_name (text, &status);
	orvaeg_g_free (text);
	return res ? orva_assembly_get_object (orva_domain_get (), res) : NULL;
}

extern "C" OrvaArray *
ves_icall_System_Reflection_Assembly_GetManifestResourceNames (OrvaReflectionAssemblyObject *a)
{
	OrvaImage *image = assembly_of (a)->image;
	OrvaDomain *domain = orva_object_domain (&a->object);
	guint32 rows = table_rows (image, ORVA_TABLE_MANIFESTRESOURCE);
	// One slot per row, in table order.
	OrvaArray *res = orva_array_new (domain, orva_defaults.string_class, rows);
	for (guint32 i = 0; i < rows; i++) {
		guint32 name = orva_metadata_decode_row_col (&image->tables [ORVA_TABLE_MANIFESTRESOURCE], (int) i,
		        ORVA_MANIFEST_NAME);
		store_ref (res, i, str (domain, orva_metadata_string_heap (image, name)));
	}
	return res;
}

/* The ManifestResource row named `name` (columns in cols), FALSE when none. */
static gboolean
find_resource (OrvaImage *image, const char *name, guint32 *cols)
{
	// Takes the first row whose name matches exactly, case included. The columns of every row
	// tried land in cols, so its content means something only after TRUE.
	guint32 rows = table_rows (image, ORVA_TABLE_MANIFESTRESOURCE);
	for (guint32 i = 0; i < rows; i++) {
		decode_row (image, ORVA_TABLE_MANIFESTRESOURCE, i, cols, ORVA_MANIFEST_SIZE);
		if (!strcmp (orva_metadata_string_heap (image, cols [ORVA_MANIFEST_NAME]), name))
			return TRUE;
	}
	return FALSE;
}

/* Forwarding assemblies are followed with a visited list, so a cycle ends in FALSE. */
static gboolean
resource_info (OrvaAssembly *assembly, const char *name, OrvaManifestResourceInfo *info, OrvaegSList **visited)
{
	// The list belongs to the outermost caller, which frees it after the whole chain has been
	// followed.
	if (orvaeg_g_slist_find (*visited, assembly))
		return FALSE;
	*visited = orvaeg_g_slist_prepend (*visited, assembly);
	OrvaImage *image = assembly->image;
	OrvaDomain *domain = orva_object_domain (&info->object);
	guint32 cols [ORVA_MANIFEST_SIZE];
	if (!find_resource (image, name, cols))
		return FALSE;
	// An implementation of 0 means the data is in this very image, so no other file or assembly is
	// involved.
	guint32 impl = cols [ORVA_MANIFEST_IMPLEMENTATION];
	if (!impl) {
		info->location = RESOURCE_EMBEDDED | RESOURCE_IN_MANIFEST;
		return TRUE;
	}
	guint32 row = impl >> 2;
	switch (impl & IMPLEMENTATION_MASK) {
	case IMPLEMENTATION_ASSEMBLYREF: {
		// References are loaded on demand. The row counts from 1, while both this call and the
		// references array count from 0.
		orva_assembly_load_reference (image, (int) row - 1);
		OrvaAssembly *ref = image->references ? image->references [row - 1] : NULL;
		// The slot can be null or hold the marker for a reference that is missing; the marker is
		// not an assembly and must not be followed.
		if (!ref || ref == REFERENCE_MISSING) {
			char *msg = orvaeg_g_strdup_printf ("Assembly %d referenced from assembly %s not found ", row - 1,
			        image->name);
			OrvaString *s = orva_string_new (domain, image->name);
			OrvaException *ex = orva_get_exception_file_not_found2 (msg, s);
			// The message is released before the raise, which does not return.
			orvaeg_g_free (msg);
			orva_raise_exception (ex);
		}
		// Written before the recursion, so a longer chain overwrites it at every step and the
		// object ends up naming the last assembly reached.
		set_ref (&info->object, &info->assembly, orva_assembly_get_object (domain, ref));
		if (!resource_info (ref, name, info, visited))
			return FALSE;
		// Added to what the inner call stored, so the caller learns both how the resource is held
		// and that it lies in another assembly.
		info->location |= RESOURCE_IN_ASSEMBLY;
		return TRUE;
	}
	case IMPLEMENTATION_FILE: {
		guint32 fcols [3];
		// Row 0 or one past the table would make the decode below read outside it.
		if (row == 0 || row > table_rows (image, ORVA_TABLE_FILE))
			return FALSE;
		decode_row (image, ORVA_TABLE_FILE, row - 1, fcols, 3);
		set_ref (&info->object, &info->filename, str (domain, orva_metadata_string_heap (image, fcols [1])));
		// Flags of 0 mean the file has metadata, so the resource is embedded in that module.
		// Otherwise the file is the resource itself, and location is 0.
		info->location = fcols [0] == 0 ? RESOURCE_EMBEDDED : 0;
		return TRUE;
	}
	default:
		/* An ExportedType names a type, not a resource. */
		return FALSE;
	}
}

extern "C" gboolean
ves_icall_System_Reflection_Assembly_GetManifestResourceInfoInternal (OrvaReflectionAssemblyObject *a,
        OrvaString *name,
        OrvaManifestResourceInfo *info)
{
	char *text = orva_string_to_utf8 (name);
	// Starts empty for each query, so the cycle check covers this one chain only.
	OrvaegSList *visited = NULL;
	gboolean res = resource_info (assembly_of (a), text, info, &visited);
	orvaeg_g_slist_free (visited);
	orvaeg_g_free (text);
	return res;
}

// Finds the resource data in the manifest image or in a module of the assembly. The early null
// returns leave size and module as the caller set them.
extern "C" gpointer
ves_icall_System_Reflection_Assembly_GetManifestResourceInternal (OrvaReflectionAssemblyObject *a, OrvaString *name,
        gint32 *size, OrvaObject **module)
{
	OrvaImage *image = assembly_of (a)->image;
	char *text = orva_string_to_utf8 (name);
	guint32 cols [ORVA_MANIFEST_SIZE];
	gboolean found = find_resource (image, text, cols);
	orvaeg_g_free (text);
	if (!found)
		return NULL;
	guint32 impl = cols [ORVA_MANIFEST_IMPLEMENTATION];
	if (impl) {
		/* Only a File row holds data here; other forms are answered by GetManifestResourceInfo. */
		if ((impl & IMPLEMENTATION_MASK) != IMPLEMENTATION_FILE)
			return NULL;
		/* A file without metadata is the resource itself (a linked file), no image: the class
		 * library opens it. Loading it as an image would fail on the first bytes. */
		guint32 row = impl >> 2;
		// The row comes from the metadata and is checked before it is used as an index.
		if (row == 0 || row > table_rows (image, ORVA_TABLE_FILE))
			return NULL;
		if (orva_metadata_decode_row_col (&image->tables [ORVA_TABLE_FILE], (int) row - 1, 0) & FILE_CONTAINS_NO_METADATA)
			return NULL;
		// Takes the row counted from 1. From here on image is the module that holds the data, so
		// the Module object and the offset below both refer to it.
		image = orva_image_load_file_for_image (image, (int) row);
		if (!image)
			return NULL;
	}
	*module = orva_module_get_object (orva_object_domain (&a->object), image);
	guint32 len = 0;
	const char *data = orva_image_get_resource (image, cols [ORVA_MANIFEST_OFFSET], &len);
	*size = (gint32) len;
	// Points at the bytes themselves; no managed copy is made here.
	return (gpointer) data;
}

// Adds a slash only when the directory does not end in one: "/app/" and "/app" both give
// "/app/x.dll". The caller frees the result.
static char *
file_path (OrvaAssembly *assembly, const char *file)
{
	const char *dir = assembly->basedir ? assembly->basedir : "";
	size_t n = strlen (dir);
	if (n && dir [n - 1] == '/')
		return orvaeg_g_strdup_printf ("%s%s", dir, file);
	return orvaeg_g_strdup_printf ("%s/%s", dir, file);
}

// The result has two forms: with a name, the path of that file or null; without one, an array of
// paths.
extern "C" OrvaObject *
ves_icall_System_Reflection_Assembly_GetFilesInternal (OrvaReflectionAssemblyObject *a, OrvaString *name,
        gboolean resource_modules)
{
	OrvaAssembly *assembly = assembly_of (a);
	OrvaImage *image = assembly->image;
	OrvaDomain *domain = orva_object_domain (&a->object);
	guint32 rows = table_rows (image, ORVA_TABLE_FILE);
	char *wanted = name ? orva_string_to_utf8 (name) : NULL;
	OrvaegPtrArray *paths = orvaeg_g_ptr_array_new ();
	for (guint32 i = 0; i < rows; i++) {
		guint32 cols [3];
		decode_row (image, ORVA_TABLE_FILE, i, cols, 3);
		const char *fname = orva_metadata_string_heap (image, cols [1]);
		// A file asked for by name is found even if it is a resource, because the continue below
		// skips the filter on resource_modules.
		if (wanted) {
			if (!strcmp (fname, wanted))
				orvaeg_g_ptr_array_add (paths, file_path (assembly, fname));
			continue;
		}
		if ((cols [0] & FILE_CONTAINS_NO_METADATA) && !resource_modules)
			continue;
		orvaeg_g_ptr_array_add (paths, file_path (assembly, fname));
	}
	OrvaObject *res;
	if (wanted) {
		// Only the first match is returned when several rows have the name.
		res = paths->len ? str (domain, (const char *) paths->pdata [0]) : NULL;
	} else {
		OrvaArray *arr = orva_array_new (domain, orva_defaults.string_class, paths->len);
		for (guint32 i = 0; i < paths->len; i++)
			store_ref (arr, i, str (domain, (const char *) paths->pdata [i]));
		res = &arr->obj;
	}
	// The list owns its strings. They can go now because the managed strings have been made.
	for (guint32 i = 0; i < paths->len; i++)
		orvaeg_g_free (paths->pdata [i]);
	orvaeg_g_ptr_array_free (paths, TRUE);
	orvaeg_g_free (wanted);
	return res;
}

extern "C" OrvaArray *
ves_icall_System_Reflection_Assembly_GetModulesInternal (OrvaReflectionAssemblyObject *a)
{
	OrvaAssembly *assembly = assembly_of (a);
	OrvaImage *image = assembly->image;
	orvaeg_assert (image != NULL);
	orvaeg_assert (!assembly->dynamic);
	OrvaDomain *domain = orva_object_domain (&a->object);
	guint32 files = table_rows (image, ORVA_TABLE_FILE);
	guint32 modules = 0;
	// Slots of modules that are not loaded are null and are not counted; the fill loop below uses
	// the same test.
	for (guint32 i = 0; i < image->module_count; i++)
		if (image->modules && image->modules [i])
			modules++;
	// One slot for the manifest module, one per loaded module and one per File row: two modules
	// and three files give 6.
	OrvaArray *res = orva_array_new (domain, module_class (), 1 + modules + files);
	guint32 k = 0;
	store_ref (res, k++, orva_module_get_object (domain, image));
	for (guint32 i = 0; i < image->module_count; i++)
		if (image->modules && image->modules [i])
			store_ref (res, k++, orva_module_get_object (domain, image->modules [i]));
	for (guint32 i = 0; i < files; i++) {
		guint32 cols [3];
		decode_row (image, ORVA_TABLE_FILE, i, cols, 3);
		// A file with flags set is described from its row alone and not opened as an image; the
		// others are loaded.
		if (cols [0]) {
			store_ref (res, k++, orva_module_file_get_object (domain, image, (int) i));
			continue;
		}
		OrvaImage *m = orva_image_load_file_for_image (image, (int) i + 1);
		// A module file that cannot be loaded fails the whole call, while Assembly.GetTypes passes
		// over such a file.
		if (!m) {
			OrvaString *fname = orva_string_new (domain, orva_metadata_string_heap (image, cols [1]));
			orva_raise_exception (orva_get_exception_file_not_found (fname));
		}
		store_ref (res, k++, orva_module_get_object (domain, m));
	}
	return res;
}

extern "C" OrvaArray *
ves_icall_System_Reflection_Assembly_GetReferencedAssemblies (OrvaReflectionAssemblyObject *a)
{
	OrvaImage *image = assembly_of (a)->image;
	OrvaDomain *domain = orva_object_domain (&a->object);
	static OrvaClass *name_class;
	if (!name_class)
		name_class = corlib_class ("System.Reflection", "AssemblyName");
	guint32 rows = table_rows (image, ORVA_TABLE_ASSEMBLYREF);
	// One slot per AssemblyRef row. The names describe what the manifest asks for, and no
	// referenced assembly is loaded to answer.
	OrvaArray *res = orva_array_new (domain, name_class, rows);
	for (guint32 i = 0; i < rows; i++) {
		guint32 cols [ORVA_ASSEMBLYREF_SIZE];
		decode_row (image, ORVA_TABLE_ASSEMBLYREF, i, cols, ORVA_ASSEMBLYREF_SIZE);
		OrvaReflectionAssemblyName *an = (OrvaReflectionAssemblyName *) orva_object_new (domain, name_class);
		set_ref (&an->object, &an->name,
		        str (domain, orva_metadata_string_heap (image, cols [ORVA_ASSEMBLYREF_NAME])));
		an->major = (gint32) cols [ORVA_ASSEMBLYREF_MAJOR_VERSION];
		an->minor = (gint32) cols [ORVA_ASSEMBLYREF_MINOR_VERSION];
		an->build = (gint32) cols [ORVA_ASSEMBLYREF_BUILD_NUMBER];
		an->revision = (gint32) cols [ORVA_ASSEMBLYREF_REV_NUMBER];
		an->flags = cols [ORVA_ASSEMBLYREF_FLAGS];
		// A fixed value, since an AssemblyRef row has no column for the hash algorithm.
		an->hashalg = 0x8004;
		an->versioncompat = 1;
		set_ref (&an->object, &an->version,
		        create_version (domain, (guint32) an->major, (guint32) an->minor, (guint32) an->build,
		                (guint32) an->revision));
		// Index 0 means that the reference has no key. It then gets an empty array, which goes to
		// keytoken below.
		guint32 len = 0;
		const char *blob = cols [ORVA_ASSEMBLYREF_PUBLIC_KEY] ? orva_metadata_blob_heap_checked (image, cols [ORVA_ASSEMBLYREF_PUBLIC_KEY], &len) : NULL;
		OrvaArray *bytes = byte_array (domain, blob, blob ? len : 0);
		// One column holds either the full key or its token, and the flag tells which. The field
		// that is not chosen stays null.
		if (blob && (an->flags & ORVA_ASSEMBLYREF_FULL_PUBLIC_KEY))
			set_ref (&an->object, &an->public_key, &bytes->obj);
		else
			set_ref (&an->object, &an->keytoken, &bytes->obj);
		store_ref (res, i, &an->object);
	}
	return res;
}

// Builds a new array with x first and y after it. Joining types and exceptions in the same order
// keeps their slots matched.
static OrvaArray *
concat_arrays (OrvaDomain *domain, OrvaClass *eclass, OrvaArray *x, OrvaArray *y)
{
	guint32 nx = orva_array_length (x), ny = orva_array_length (y);
	OrvaArray *res = orva_array_new (domain, eclass, nx + ny);
	for (guint32 i = 0; i < nx; i++)
		store_ref (res, i, *(OrvaObject **) orva_array_addr_with_size (x, sizeof (gpointer), i));
	for (guint32 i = 0; i < ny; i++)
		store_ref (res, nx + i, *(OrvaObject **) orva_array_addr_with_size (y, sizeof (gpointer), i));
	return res;
}

static OrvaObject *
ref_at (OrvaArray *arr, guint32 i)
{
	return *(OrvaObject **) orva_array_addr_with_size (arr, sizeof (gpointer), i);
}

// Gathers the types of the manifest module and of each module file, then either returns them all
// or raises one exception that carries the types that loaded and the reasons for the rest.
extern "C" OrvaArray *
ves_icall_System_Reflection_Assembly_GetTypes (OrvaReflectionAssemblyObject *a, gboolean exported_only)
{
	OrvaAssembly *assembly = assembly_of (a);
	orvaeg_assert (!assembly->dynamic);
	OrvaImage *image = assembly->image;
	OrvaDomain *domain = orva_object_domain (&a->object);
	OrvaArray *exceptions;
	OrvaArray *types = orva_module_get_types (domain, image, &exceptions, exported_only);
	guint32 files = table_rows (image, ORVA_TABLE_FILE);
	for (guint32 i = 0; i < files; i++) {
		guint32 flags = orva_metadata_decode_row_col (&image->tables [ORVA_TABLE_FILE], (int) i, 0);
		// Linked resource files have no types, and loading them as modules would fail.
		if (flags & FILE_CONTAINS_NO_METADATA)
			continue;
		OrvaImage *m = orva_assembly_load_module (assembly, i + 1);
		// A module that does not load is passed over: it adds neither types nor exceptions to the
		// result.
		if (!m)
			continue;
		OrvaArray *mex;
		OrvaArray *mtypes = orva_module_get_types (domain, m, &mex, exported_only);
		types = concat_arrays (domain, orvatype_array_class (), types, mtypes);
		exceptions = concat_arrays (domain, orva_defaults.exception_class, exceptions, mex);
	}
	guint32 n = orva_array_length (types);
	OrvaegPtrArray *failed = orvaeg_g_ptr_array_new ();
	guint32 nulls = 0;
	for (guint32 i = 0; i < n; i++) {
		OrvaReflectionType *t = (OrvaReflectionType *) ref_at (types, i);
		if (t) {
			OrvaClass *klass = orva_class_from_orva_type (t->type);
			// A class can load and still carry a recorded failure. It is noted for its exception,
			// and its slot is cleared so that the caller does not get it as a usable type.
			if (klass->exception_type) {
				orvaeg_g_ptr_array_add (failed, klass);
				store_ref (types, i, NULL);
			}
		}
		// Reads the slot again, so it counts both the rows that never loaded and those cleared
		// just above.
		if (!ref_at (types, i))
			nulls++;
	}
	if (!nulls) {
		orvaeg_g_ptr_array_free (failed, TRUE);
		return types;
	}
	// The failures are reported through the exceptions gathered below, so no loader error may stay
	// behind to surface in a later call.
	orva_loader_clear_error ();
	/* Failed classes were counted among the null slots too, so this is the upper bound. */
	OrvaArray *exs = orva_array_new (domain, orva_defaults.exception_class, nulls + failed->len);
	guint32 k = 0;
	// Classes with a recorded failure come first, then the rows that did not load. The order does
	// not follow the slots of types.
	for (guint32 i = 0; i < failed->len; i++)
		store_ref (exs, k++,
		        &orva_class_get_exception_for_failure ((OrvaClass *) failed->pdata [i])->object);
	for (guint32 i = 0; i < orva_array_length (exceptions); i++) {
		OrvaObject *ex = ref_at (exceptions, i);
		if (ex) {
			orvaeg_assert (k < nulls + failed->len);
			store_ref (exs, k++, ex);
		}
	}
	orvaeg_g_ptr_array_free (failed, TRUE);
	// With two rows that did not load and one failed class, nulls is 3 and failed->len is 1: exs
	// gets 4 slots, k stops at 3, and the copy drops the empty one.
	if (k < orva_array_length (exs)) {
		OrvaArray *trimmed = orva_array_new (domain, orva_defaults.exception_class, k);
		for (guint32 i = 0; i < k; i++)
			store_ref (trimmed, i, ref_at (exs, i));
		exs = trimmed;
	}
	orva_raise_exception (orva_get_exception_reflection_type_load (types, exs));
	return NULL;
}

extern "C" OrvaObject *
ves_icall_System_Reflection_Assembly_InternalGetType (OrvaReflectionAssemblyObject *a, OrvaReflectionModule *module,
        OrvaString *name, gboolean throw_on_error,
        gboolean ignore_case)
{
	char *text = orva_string_to_utf8 (name);
	OrvaTypeNameParse info;
	// The parse record is freed after a failed parse too, since parsing may have filled part of
	// it.
	if (!orva_reflection_parse_type (text, &info)) {
		orva_reflection_free_type_info (&info);
		orvaeg_g_free (text);
		if (throw_on_error)
			orva_raise_exception (orva_get_exception_type_load (name, NULL));
		return NULL;
	}
	// The assembly is already fixed by the object the call was made on, so a name that gives one
	// is refused, even if it is the same.
	if (info.assembly.name) {
		orva_reflection_free_type_info (&info);
		orvaeg_g_free (text);
		if (throw_on_error)
			orva_raise_exception (orva_get_exception_argument (
			        NULL, "Type names passed to Assembly.GetType() must not specify an assembly."));
		return NULL;
	}
	OrvaType *type = NULL;
	// The lookup needs somewhere to report this; the value is not read afterwards.
	gboolean type_resolve = FALSE;
	if (module) {
		// A Module object without an image has nothing to search, so type stays null and the case
		// is handled as not found.
		if (module->image)
			type = orva_reflection_get_type (module->image, &info, ignore_case, &type_resolve);
	} else {
		type = orva_reflection_get_type (assembly_of (a)->image, &info, ignore_case, &type_resolve);
	}
	orva_reflection_free_type_info (&info);
	orvaeg_g_free (text);
	if (!type) {
		// A recorded loader error is raised even when throw_on_error is false; that flag only
		// decides whether a plain "not found" raises or returns null.
		OrvaLoaderError *err = orva_loader_get_last_error ();
		OrvaException *ex = NULL;
		if (err)
			ex = orva_loader_error_prepare_exception (err);
		else if (throw_on_error)
			ex = orva_get_exception_type_load (name, NULL);
		// Cleared after the exception has been built from it and before the raise, so the error is
		// not reported twice.
		orva_loader_clear_error ();
		if (ex)
			orva_raise_exception (ex);
		return NULL;
	}
	// The type was found, but the search may have left an error behind. It is raised or dropped as
	// the caller asked, and in neither case stays pending.
	if (throw_on_error)
		orva_icall_raise_pending_loader_error ();
	else
		orva_loader_clear_error ();
	OrvaClass *klass = orva_class_from_orva_type (type);
	// A class with a recorded failure is still returned when throw_on_error is false, whereas
	// Assembly.GetTypes leaves its slot null.
	if (klass && klass->exception_type && throw_on_error) {
		orva_loader_clear_error ();
		orva_raise_exception (orva_class_get_exception_for_failure (klass));
	}
	return orva_type_get_object (orva_object_domain (&a->object), type);
}

extern "C" gint32
ves_icall_OrvaDebugger_GetMethodToken (OrvaReflectionMethod *method)
{
	return (gint32) method->method->token;
}
