/* Images built at run time: the dynamic image with its heaps and tables, the dynamic assembly,
 * the flattened method description and the auxiliary records of builder-made methods, and the C
 * mirrors of the class library's builder objects that the runtime reads (dynamic-image.cpp). */
#ifndef ORVA_METADATA_EMIT_DYNAMIC_IMAGE_H
#define ORVA_METADATA_EMIT_DYNAMIC_IMAGE_H

#include <stddef.h>

#include "orvaeg/orvaeg.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/type-info.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaCustomAttrInfo OrvaCustomAttrInfo;
typedef struct _OrvaGenericContainer OrvaGenericContainer;

/* Coded indexes of dynamic images: TypeDefOrRef and ResolutionScope. */
enum {
	ORVA_TYPEDEFORREF_TYPEDEF = 0,
	ORVA_TYPEDEFORREF_TYPEREF = 1,
	ORVA_TYPEDEFORREF_TYPESPEC = 2,
	ORVA_TYPEDEFORREF_BITS = 2,
	ORVA_TYPEDEFORREF_MASK = 3,
	ORVA_RESOLTION_SCOPE_MODULE = 0,
	ORVA_RESOLTION_SCOPE_MODULEREF = 1,
	ORVA_RESOLTION_SCOPE_ASSEMBLYREF = 2,
	ORVA_RESOLTION_SCOPE_TYPEREF = 3,
	ORVA_RESOLTION_SCOPE_BITS = 2,
	ORVA_RESOLTION_SCOPE_MASK = 3
};
/* The token kind of user strings. */
#define ORVA_DYNAMIC_TOKEN_STRING 0x70000000u

/* Element i of an array of references. */
#define orva_dynamic_array_ref(arr, i) (((OrvaObject **) (arr)->vector) [(i)])

/* One growable byte stream: a heap, the code stream or the resources. */
typedef struct {
	OrvaegHashTable *hash; /* #Strings only: string -> offset, keys owned */
	char *data;
	guint32 alloc_size;
	guint32 index; /* bytes used: where the next append lands */
	guint32 offset; /* place in the saved metadata */
} OrvaDynamicStream;

/* One metadata table: row r (from 1) is cells r * columns .. r * columns + columns - 1. */
typedef struct {
	guint32 alloc_rows;
	guint32 rows;
	guint8 row_size;
	guint8 columns;
	guint32 next_idx;
	guint32 *values;
} OrvaDynamicTable;

typedef struct {
	guint32 rva;
	guint32 size;
	guint32 offset;
	guint32 attrs;
} OrvaDynamicSection;

enum { ORVA_SECTION_TEXT = 0, ORVA_SECTION_RSRC = 1, ORVA_SECTION_RELOC = 2, ORVA_SECTION_MAX = 3 };

typedef struct {
	OrvaImage image;
	guint32 meta_size;
	guint32 text_rva;
	guint32 cli_header_offset;
	guint32 iat_offset;
	guint32 import_directory_offset;
	guint32 ilt_offset;
	guint32 hint_name_offset;
	OrvaDynamicSection sections [ORVA_SECTION_MAX];
	OrvaegHashTable *typespec_cache; /* type -> TypeDefOrRef coded index */
	OrvaegHashTable *typeref_cache;
	OrvaegHashTable *handle_cache; /* by address */
	OrvaGHashTable *object_tokens; /* object -> token */
	OrvaGHashTable *token_objects; /* token -> object; written under the loader lock */
	OrvaegHashTable *blob_cache; /* blob entry (owned) -> #Blob offset */
	OrvaegHashTable *standalone_sig_cache;
	OrvaegList *array_methods; /* OrvaDynamicArrayMethod */
	OrvaegPtrArray *gen_params; /* OrvaDynamicGenericParamEntry */
	OrvaGHashTable *token_fixups;
	OrvaegHashTable *method_to_row;
	OrvaegHashTable *field_to_row;
	OrvaegHashTable *method_aux; /* written under the loader lock */
	OrvaegHashTable *vararg_aux; /* written under the loader lock */
	OrvaGHashTable *generic_def_objects;
	OrvaGHashTable *methodspec_cache;
	OrvaGHashTable *cattr_ctor_tokens;
	gboolean run;
	gboolean save;
	gboolean initial_image;
	guint32 pe_kind;
	guint32 machine;
	char *strong_name;
	guint32 strong_name_size;
	char *win32_res;
	guint32 win32_res_size;
	guint8 *public_key;
	int public_key_len;
	OrvaDynamicStream string_heap;
	OrvaDynamicStream code;
	OrvaDynamicStream resources;
	OrvaDynamicStream us_heap;
	OrvaDynamicStream blob_heap;
	OrvaDynamicStream tstream;
	OrvaDynamicStream guid;
	OrvaDynamicTable tables [ORVA_TABLE_NUM];
	OrvaClass *wrappers_type;
} OrvaDynamicImage;

typedef struct {
	OrvaAssembly assembly;
	guint8 run;
	guint8 save;
	OrvaDomain *domain;
} OrvaDynamicAssembly;

/* An entry of `array_methods`: a method of an array type referenced from emitted IL. */
typedef struct {
	OrvaType *parent;
	OrvaMethodSignature *sig; /* owned */
	char *name; /* owned */
	guint32 token;
} OrvaDynamicArrayMethod;

/* An entry of `gen_params`: a heap block of two words. */
typedef struct {
	guint32 owner; /* TypeOrMethodDef coded index */
	OrvaObject *gparam; /* the generic type parameter builder */
} OrvaDynamicGenericParamEntry;

/* A method or constructor builder flattened for conversion (transient). */
typedef struct {
	OrvaObject *ilgen;
	OrvaObject *rtype;
	OrvaArray *parameters;
	OrvaArray *generic_params;
	OrvaGenericContainer *generic_container;
	OrvaArray *pinfo;
	OrvaArray *opt_types;
	guint32 attrs;
	guint32 iattrs;
	guint32 call_conv;
	guint32 *table_idx;
	OrvaArray *code;
	OrvaObject *type;
	OrvaString *name;
	guint8 init_locals;
	guint8 skip_visibility;
	OrvaArray *return_modreq;
	OrvaArray *return_modopt;
	OrvaArray *param_modreq;
	OrvaArray *param_modopt;
	OrvaArray *permissions;
	OrvaMethod *mhandle;
	guint32 nrefs;
	gpointer *refs;
	gint32 charset;
	guint32 extra_flags;
	guint32 native_cc;
	OrvaString *dll;
	OrvaString *dllentry;
} ReflectionMethodBuilder;

/* What a builder-made method keeps beside its record; arrays have param_count + 1 entries
 * (0 = the return value). */
typedef struct {
	char **param_names;
	OrvaMarshalSpec **param_marshall;
	OrvaCustomAttrInfo **param_cattr;
	guint8 **param_defaults;
	guint32 *param_default_types;
	char *dllentry;
	char *dll;
} OrvaMethodAuxInfo;

/* ---- streams and tables ---- */

/* Makes room for n more bytes (4096 first, then doubling). */
void orva_dynamic_stream_make_room (OrvaDynamicStream *stream, guint32 n);
/* Appends n bytes; the old index is the offset of the first. */
guint32 orva_dynamic_stream_add_data (OrvaDynamicStream *stream, const void *data, guint32 n);
guint32 orva_dynamic_stream_add_zero (OrvaDynamicStream *stream, guint32 n);
/* Appends 1 to 3 zero bytes so that the index is a multiple of 4. */
void orva_dynamic_stream_align (OrvaDynamicStream *stream);
/* Frees the data and the string hash and zeroes the counters. */
void orva_dynamic_stream_reset (OrvaDynamicStream *stream);
/* Grows the table to nrows rows (slots: 16, then doubling, past nrows + 1); new cells are not
 * cleared. Fatal for a table without columns. */
void orva_dynamic_table_alloc_rows (OrvaDynamicTable *table, guint32 nrows);
/* The column count of each table. */
extern const unsigned char table_sizes [ORVA_TABLE_NUM];

/* ---- the image ---- */

/* A zeroed record from the collector's heap, kept alive until released (the collector does not
 * scan the heap memory that refers to it). */
gpointer orva_dynamic_record_alloc (size_t size);
void orva_dynamic_record_release (gpointer record);

OrvaDynamicImage *create_dynamic_orva_image (OrvaDynamicAssembly *assembly, char *assembly_name, char *module_name);
guint32 string_heap_insert (OrvaDynamicStream *sh, const char *str);
/* The same for a managed string; ArgumentException for text that is not valid UTF-16. */
guint32 string_heap_insert_mstring (OrvaDynamicStream *sh, OrvaString *str);
/* Appends a user string (only the offset advances when the image is not saved) and returns its
 * token; InvalidOperationException when the offset would not fit a token. */
guint32 orva_dynamic_image_insert_user_string (OrvaDynamicImage *image, OrvaString *str);
/* Records token -> obj unless the token has an object already (the first one stays). */
void orva_image_register_token (OrvaDynamicImage *assembly, guint32 token, OrvaObject *obj);
/* Drops the maps that keep builder objects alive. */
void orva_dynamic_image_release_gc_roots (OrvaDynamicImage *image);

/* The dynamic image of an image built at run time, or NULL. */
static inline OrvaDynamicImage *
orva_dynamic_image_of (OrvaImage *image)
{
	return image && image->dynamic ? (OrvaDynamicImage *) image : NULL;
}

ORVAEG_END_DECLS

#endif
