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

/* Declares the memory form of metadata that is built while a program runs, and the C view of the
   managed objects it is built from. Builder objects are read through structs whose fields sit at
   the offsets the class library gives them; what they describe ends up in an OrvaDynamicImage,
   whose heaps are growable streams and whose tables are flat arrays of cells. The assembly's
   basic_init makes the dynamic assembly and its initial image, and the module's makes that
   module's image, so both come before strings or tokens are added. The image also holds the maps
   from types, objects and methods to the tokens and offsets already given out, some of them
   written under the loader lock. Once an image is marked written, its heaps are gone and nothing
   more can be emitted into it. */
ORVAEG_BEGIN_DECLS

typedef struct _OrvaCustomAttrInfo OrvaCustomAttrInfo;
typedef struct _OrvaGenericContainer OrvaGenericContainer;

/* Coded indexes of dynamic images: TypeDefOrRef and ResolutionScope. */
enum {
	/* A coded index is the row number shifted left by the BITS value, with the table's tag in the
	   low bits. TypeRef row 5 becomes 5 << 2 | 1 = 21; going back, 21 & 3 = 1 names the TypeRef
	   table and 21 >> 2 = 5 the row. */
	ORVA_TYPEDEFORREF_TYPEDEF = 0,
	ORVA_TYPEDEFORREF_TYPEREF = 1,
	ORVA_TYPEDEFORREF_TYPESPEC = 2,
	ORVA_TYPEDEFORREF_BITS = 2,
	ORVA_TYPEDEFORREF_MASK = 3,
	/* Same packing, but the tags mean other tables: AssemblyRef row 3 gives 3 << 2 | 2 = 14, while
	   a TypeDefOrRef reader would take 14 for TypeSpec row 3. A coded index can't be told apart
	   from its value alone, so the reader must know which kind it holds. */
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
	/* Lets a string that is already in the heap be answered with its existing offset instead of a
	   second copy. The stream owns the keys, so they are freed with the hash and not by whoever
	   inserted the string. */
	OrvaegHashTable *hash; /* #Strings only: string -> offset, keys owned */
	/* May move when the stream grows, so keep offsets across an append, not pointers into it. */
	char *data;
	/* Capacity of `data` in bytes, as opposed to `index`, the bytes in use. With 4096 allocated
	   and 4090 used, appending 10 bytes needs 4100 and doubles the capacity to 8192. */
	guint32 alloc_size;
	guint32 index; /* bytes used: where the next append lands */
	guint32 offset; /* place in the saved metadata */
} OrvaDynamicStream;

/* One metadata table: row r (from 1) is cells r * columns .. r * columns + columns - 1. */
typedef struct {
	/* Counts row slots, including the one for row 0 that the numbering from 1 leaves unused; for
	   `rows` rows there must be room for at least rows + 1. */
	guint32 alloc_rows;
	guint32 rows;
	guint8 row_size;
	guint8 columns;
	guint32 next_idx;
	/* One flat array for the whole table. With 4 columns, row 3 occupies cells 12 to 15, and cells
	   0 to 3 belong to no row. Growing does not clear the new cells, so whoever adds a row has to
	   set each of its columns. */
	guint32 *values;
} OrvaDynamicTable;

/* Where one section of the saved PE file lies, both in the loaded image (rva) and in the file
   (offset). An address is turned into a file position by rebasing it: with rva 0x2000 and offset
   0x200, address 0x2050 is found at 0x250. */
typedef struct {
	guint32 rva;
	guint32 size;
	guint32 offset;
	guint32 attrs;
} OrvaDynamicSection;

/* The values index `sections` of the dynamic image, and ORVA_SECTION_MAX is the length of that
   array, so a new section goes before it and MAX has to be raised. */
enum { ORVA_SECTION_TEXT = 0, ORVA_SECTION_RSRC = 1, ORVA_SECTION_RELOC = 2, ORVA_SECTION_MAX = 3 };

/* One module under construction, together with everything needed to lay it out as a file. The maps
   and heaps belong together: a token or offset found in a cache has meaning only for the heaps and
   tables of this same image. */
typedef struct {
	/* Has to stay the first member: orva_dynamic_image_of casts an OrvaImage pointer straight to
	   the enclosing record, which works because both have the same address. */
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
	/* This map and `token_objects` are the two directions between builder objects and tokens. They
	   are of the OrvaGHashTable kind since their entries are managed objects, and such maps keep
	   those objects alive until orva_dynamic_image_release_gc_roots drops them. */
	OrvaGHashTable *object_tokens; /* object -> token */
	/* The first object registered for a token stays; registering another one for the same token
	   changes nothing. */
	OrvaGHashTable *token_objects; /* token -> object; written under the loader lock */
	/* Equal blobs share one copy in the heap. The map owns its key, the blob entry, so a caller
	   must not free an entry that has been inserted. */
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
	/* `run` and `save` are independent, and an assembly may be both run and saved. Saving matters
	   while emitting too: without it a user string advances the heap's offset but its bytes are
	   not stored. */
	gboolean run;
	gboolean save;
	gboolean initial_image;
	guint32 pe_kind;
	guint32 machine;
	/* Raw bytes with their length in strong_name_size, not text: they may contain zeros, so string
	   functions must not be used on them. */
	char *strong_name;
	guint32 strong_name_size;
	char *win32_res;
	guint32 win32_res_size;
	guint8 *public_key;
	int public_key_len;
	/* The metadata heaps, the IL code and the resources are separate streams, each with its own
	   `index`, so an offset is relative to the stream that returned it. Their place in the saved
	   metadata is known separately, through `offset`. */
	OrvaDynamicStream string_heap;
	OrvaDynamicStream code;
	OrvaDynamicStream resources;
	/* An offset here becomes the low 24 bits of a string token: offset 0x25 gives 0x70000025.
	   Offset 0x1000000 would spill into the token kind, which is why inserting fails once offsets
	   no longer fit. When the image is not saved, `index` runs ahead of the stored bytes, so
	   `data` can't be read by it. */
	OrvaDynamicStream us_heap;
	OrvaDynamicStream blob_heap;
	OrvaDynamicStream tstream;
	OrvaDynamicStream guid;
	/* Indexed by metadata table number, in step with `table_sizes`, which gives the column count
	   for the same index. */
	OrvaDynamicTable tables [ORVA_TABLE_NUM];
	OrvaClass *wrappers_type;
	/* The saved file laid out in memory, kept from a save whose writing failed so that a retry
	 * writes the same bytes; freed once written. */
	guint8 *pe_file;
	guint32 pe_file_size;
	/* Set when the file was written: the heaps are gone, nothing more can be emitted. */
	gboolean written;
} OrvaDynamicImage;

/* The dynamic counterpart of OrvaAssembly, made once per AssemblyBuilder. The plain assembly is
   embedded as the first member, so a pointer to this record also serves as an OrvaAssembly
   pointer. */
typedef struct {
	OrvaAssembly assembly;
	guint8 run;
	guint8 save;
	OrvaDomain *domain;
} OrvaDynamicAssembly;

/* An entry of `array_methods`: a method of an array type referenced from emitted IL. */
typedef struct {
	/* The type whose method is called. Unlike `sig` and `name`, which the entry owns and which go
	   away with it, this one is borrowed. */
	OrvaType *parent;
	OrvaMethodSignature *sig; /* owned */
	char *name; /* owned */
	guint32 token;
} OrvaDynamicArrayMethod;

/* An entry of `gen_params`: a heap block of two words. */
typedef struct {
	/* TypeOrMethodDef uses one tag bit, 0 for TypeDef and 1 for MethodDef: method row 7 is 7 << 1
	   | 1 = 15. ECMA-335 wants the GenericParam table sorted by owner, then by parameter number,
	   so this value is also the sort key for rows gathered before the table is filled. */
	guint32 owner; /* TypeOrMethodDef coded index */
	OrvaObject *gparam; /* the generic type parameter builder */
} OrvaDynamicGenericParamEntry;

/* A method or constructor builder flattened for conversion (transient). */
typedef struct {
	/* The fields are the sum of what the three kinds of method builder offer: `dll`, `charset` and
	   `extra_flags` exist in OrvaReflectionMethodBuilder, while `refs`, `nrefs` and
	   `skip_visibility` exist in OrvaReflectionDynamicMethod. Whatever the source object lacks
	   needs an explicit value before conversion. */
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
	/* A pointer, not a copy, so a row number stored through it reaches the place it points to,
	   such as the builder's own table_idx. OrvaReflectionDynamicMethod has no table_idx field to
	   point at. */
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
	/* A C array of nrefs entries here, whereas OrvaReflectionDynamicMethod keeps its references in
	   a managed array. */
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
	/* For a method with two parameters each array has three entries: 0 is the return value, 1 and
	   2 are the parameters. A loop that runs to param_count without including it misses the last
	   parameter, and a method without parameters still has entry 0. */
	char **param_names;
	OrvaMarshalSpec **param_marshall;
	OrvaCustomAttrInfo **param_cattr;
	guint8 **param_defaults;
	/* Goes with `param_defaults` index by index: it tells how the bytes of that default are to be
	   read, so the two have to be set together. */
	guint32 *param_default_types;
	char *dllentry;
	char *dll;
} OrvaMethodAuxInfo;

/* ---- the class library's builders, as corlib/LAYOUTS.md ("Reflection emit") lays them out ---- */

typedef struct {
	/* In this and the following records the order and width of the fields are dictated by the
	   managed class, base class fields first. Inserting, removing or resizing one shifts those
	   after it, and the runtime then reads the wrong words of live objects. Change the managed
	   class and the record together. */
	OrvaObject object;
	OrvaAssembly *assembly;
	OrvaObject *resolve_event_holder;
	OrvaObject *evidence;
	/* Filled by orva_image_basic_init, which does its work once for each builder; until then there
	   is no dynamic assembly to emit into. */
	OrvaDynamicAssembly *dynamic_assembly;
	OrvaObject *entry_point;
	OrvaArray *modules;
	OrvaString *name;
	OrvaString *dir;
	OrvaArray *cattrs;
	OrvaArray *resources;
	OrvaArray *public_key;
	OrvaString *version;
	OrvaString *culture;
	guint32 algid;
	guint32 flags;
	/* Not to be mixed up with `pe_kind` further down: they are two separate fields of the managed
	   class, with different signedness. */
	guint32 pekind;
	/* One byte followed by a four-byte field, so three bytes of padding come between: if
	   delay_sign is at offset d, access is at d + 4. The managed layout has to pad in the same
	   way, which is why both fields are checked below. */
	guint8 delay_sign;
	guint32 access;
	OrvaArray *loaded_modules;
	OrvaArray *win32_resources;
	OrvaArray *permissions_minimum;
	OrvaArray *permissions_optional;
	OrvaArray *permissions_refused;
	gint32 pe_kind;
	gint32 machine;
	guint8 corlib_internal;
	OrvaArray *type_forwarders;
	OrvaArray *pktoken;
} OrvaReflectionAssemblyBuilder;

/* Connects a module's builder to its image. `image` comes from the Module base class and
   `dynamic_image` from ModuleBuilder; they differ in type because code that knows nothing of
   emission uses the first. */
typedef struct {
	OrvaObject object;
	OrvaImage *image;
	OrvaObject *assembly;
	OrvaString *fqname;
	OrvaString *name;
	OrvaString *scopename;
	guint8 is_resource;
	guint32 token;
	OrvaDynamicImage *dynamic_image;
	/* A count kept beside `types` and separate from the array's own length, so the two may differ. */
	gint32 num_types;
	OrvaArray *types;
	OrvaArray *cattrs;
	OrvaArray *guid;
	guint32 table_idx;
	OrvaReflectionAssemblyBuilder *assemblyb;
	OrvaArray *global_methods;
	OrvaArray *global_fields;
	guint8 is_main;
	OrvaArray *resources;
	OrvaObject *global_type;
	OrvaObject *global_type_created;
	guint8 transient;
	OrvaArray *table_indexes;
	guint8 saved; /* the module's file was written */
} OrvaReflectionModuleBuilder;

/* Embeds OrvaReflectionType and doesn't merely point to one, so a type builder can stand wherever
   a type object is expected, for example as another builder's `parent`. Code that receives an
   OrvaReflectionType must therefore check its class before it assumes a finished runtime type. */
typedef struct {
	OrvaReflectionType type;
	OrvaString *name;
	OrvaString *nspace;
	OrvaReflectionType *parent;
	OrvaReflectionType *nesting_type;
	OrvaArray *interfaces;
	gint32 num_methods;
	OrvaArray *methods;
	OrvaArray *ctors;
	OrvaArray *properties;
	gint32 num_fields;
	OrvaArray *fields;
	OrvaArray *events;
	OrvaArray *cattrs;
	OrvaArray *subtypes;
	guint32 attrs;
	guint32 table_idx;
	OrvaReflectionModuleBuilder *module;
	gint32 class_size;
	gint32 packing_size;
	OrvaGenericContainer *generic_container;
	OrvaArray *generic_params;
	OrvaArray *permissions;
	/* A type object distinct from the builder itself. Both may be in circulation, so comparing
	   object addresses does not tell whether they mean the same type. */
	OrvaReflectionType *created;
	OrvaString *fullname;
	guint8 create_type_called;
	OrvaReflectionType *underlying_type;
} OrvaReflectionTypeBuilder;

/* Describes how a field or parameter is marshalled; field and parameter builders refer to it
   through `marshal_info`. `type` is the marshalling kind itself and `eltype` that of the elements. */
typedef struct {
	OrvaObject object;
	gint32 count;
	gint32 type;
	gint32 eltype;
	OrvaString *guid;
	OrvaString *mcookie;
	OrvaString *marshaltype;
	OrvaReflectionType *marshaltyperef;
	gint32 param_num;
	guint8 has_size;
} OrvaReflectionUnmanagedMarshal;

/* Builder of one field. `handle` leads to the runtime's field record, while `table_idx` is the row
   in the image's table; they are separate identities, the first for running code and the second
   for metadata. */
typedef struct {
	OrvaObject object;
	guint32 attrs;
	OrvaReflectionType *type;
	OrvaString *name;
	OrvaObject *def_value;
	gint32 offset;
	guint32 table_idx;
	OrvaReflectionTypeBuilder *typeb;
	OrvaArray *rva_data;
	OrvaArray *cattrs;
	OrvaReflectionUnmanagedMarshal *marshal_info;
	OrvaClassField *handle;
	OrvaArray *modreq;
	OrvaArray *modopt;
} OrvaReflectionFieldBuilder;

/* The accessors are plain object references to method builders, and the property has no code of
   its own. The modreq and modopt arrays of parameters go with `parameters` by position. */
typedef struct {
	OrvaObject object;
	guint32 attrs;
	OrvaString *name;
	OrvaReflectionType *type;
	OrvaArray *parameters;
	OrvaArray *cattrs;
	OrvaObject *def_value;
	OrvaObject *set_method;
	OrvaObject *get_method;
	guint32 table_idx;
	guint32 call_conv;
	OrvaReflectionTypeBuilder *typeb;
	OrvaArray *return_modreq;
	OrvaArray *return_modopt;
	OrvaArray *param_modreq;
	OrvaArray *param_modopt;
} OrvaReflectionPropertyBuilder;

typedef struct {
	OrvaObject object;
	OrvaString *name;
	OrvaReflectionType *type;
	OrvaReflectionTypeBuilder *typeb;
	OrvaArray *cattrs;
	OrvaObject *add_method;
	OrvaObject *remove_method;
	OrvaObject *raise_method;
	OrvaArray *other_methods;
	guint32 attrs;
	guint32 table_idx;
} OrvaReflectionEventBuilder;

/* The fullest of the method builders: besides code and signature it carries the P/Invoke data
   (`dll`, `dllentry`, `charset`, `native_cc`) and the generic parameters. `code` and `ilgen` are
   two separate sources for the body, a ready byte array and a generator. */
typedef struct {
	OrvaObject object;
	OrvaMethod *mhandle;
	OrvaReflectionType *rtype;
	OrvaArray *parameters;
	guint32 attrs;
	guint32 iattrs;
	OrvaString *name;
	guint32 table_idx;
	OrvaArray *code;
	OrvaObject *ilgen;
	OrvaObject *type;
	OrvaArray *pinfo;
	OrvaArray *cattrs;
	OrvaArray *override_methods;
	OrvaString *dll;
	OrvaString *dllentry;
	guint32 charset;
	guint32 extra_flags;
	guint32 native_cc;
	guint32 call_conv;
	guint8 init_locals;
	OrvaGenericContainer *generic_container;
	OrvaArray *generic_params;
	OrvaArray *return_modreq;
	OrvaArray *return_modopt;
	OrvaArray *param_modreq;
	OrvaArray *param_modopt;
	OrvaArray *permissions;
} OrvaReflectionMethodBuilder;

/* Has no return type, name, generic parameters or P/Invoke fields, unlike
   OrvaReflectionMethodBuilder, and its shared fields lie in another order. It must not be cast to
   the method record; the flattened ReflectionMethodBuilder is the common form. */
typedef struct {
	OrvaObject object;
	OrvaMethod *mhandle;
	OrvaObject *ilgen;
	OrvaArray *parameters;
	guint32 attrs;
	guint32 iattrs;
	guint32 table_idx;
	guint32 call_conv;
	OrvaObject *type;
	OrvaArray *pinfo;
	OrvaArray *cattrs;
	guint8 init_locals;
	OrvaArray *param_modreq;
	OrvaArray *param_modopt;
	OrvaArray *permissions;
} OrvaReflectionCtorBuilder;

typedef struct {
	OrvaObject object;
	/* Untyped because the owner may be a method or a constructor builder, whose records differ. */
	OrvaObject *methodb;
	OrvaString *name;
	OrvaArray *cattrs;
	OrvaReflectionUnmanagedMarshal *marshal_info;
	guint32 attrs;
	/* Counts from 1, with 0 for the return value, and so agrees with the indexes of the
	   OrvaMethodAuxInfo arrays without any adjustment. */
	int position;
	guint32 table_idx;
	OrvaObject *def_value;
} OrvaReflectionParamBuilder;

typedef struct {
	OrvaReflectionType type;
	/* The declaring type and the declaring method are separate fields, since a parameter can
	   belong to either. `index` counts within that owner, so it does not identify a parameter by
	   itself. */
	OrvaReflectionTypeBuilder *tbuilder;
	OrvaReflectionMethodBuilder *mbuilder;
	OrvaString *name;
	guint32 index;
	OrvaReflectionType *base_type;
	OrvaArray *iface_constraints;
	OrvaArray *cattrs;
	guint32 attrs;
} OrvaReflectionGenericParam;

/* An instantiation of a generic type that may still be a builder, such as a List-like type under
   construction applied to int. It keeps the open type and its arguments as objects, so it can
   exist before the runtime class does. */
typedef struct {
	OrvaReflectionType type;
	OrvaReflectionType *generic_type;
	OrvaArray *type_arguments;
	guint8 initialized;
} OrvaReflectionGenericClass;

/* A method seen through an instantiated type: `inst` supplies the type arguments, `mb` the method
   on the open type and `method_args` the method's own arguments. The constructor and field records
   below work the same way but have no arguments of their own. */
typedef struct {
	OrvaObject object;
	OrvaReflectionType *inst;
	OrvaObject *mb;
	OrvaArray *method_args;
} OrvaReflectionMethodOnTypeBuilderInst;

typedef struct {
	OrvaObject object;
	OrvaReflectionType *inst;
	OrvaObject *cb;
} OrvaReflectionCtorOnTypeBuilderInst;

typedef struct {
	OrvaObject object;
	OrvaReflectionType *inst;
	OrvaObject *fb;
} OrvaReflectionFieldOnTypeBuilderInst;

/* A method that belongs to no metadata table, hence no table_idx. Its IL tokens refer to objects
   held in `refs`, with the number in use in `nrefs`. */
typedef struct {
	OrvaObject object;
	OrvaMethod *mhandle;
	OrvaString *name;
	OrvaReflectionType *rtype;
	OrvaArray *parameters;
	guint32 attrs;
	guint32 call_conv;
	OrvaObject *module;
	guint8 skip_visibility;
	guint8 init_locals;
	OrvaObject *ilgen;
	gint32 nrefs;
	OrvaArray *refs;
	OrvaArray *referenced_by; /* weak handles of the DynamicMethods waiting for this one */
	OrvaReflectionType *owner;
	OrvaObject *deleg;
	OrvaArray *pinfo;
	guint8 creating;
} OrvaReflectionDynamicMethod;

typedef struct {
	OrvaObject object;
	OrvaReflectionModuleBuilder *module;
	OrvaArray *arguments;
	guint32 type;
	OrvaReflectionType *return_type;
	guint32 call_conv;
	guint32 unmanaged_call_conv;
	OrvaArray *modreqs;
	OrvaArray *modopts;
} OrvaReflectionSigHelper;

/* State of one IL body being written. The num_ fields and code_len are kept apart from the lengths
   of their arrays, so a reader has to go by the count and not by the array's length. */
typedef struct {
	OrvaObject object;
	OrvaArray *code;
	gint32 code_len;
	gint32 max_stack;
	gint32 cur_stack;
	OrvaArray *locals;
	OrvaArray *ex_handlers;
	gint32 num_token_fixups;
	/* The entries are OrvaILTokenInfo values stored inline, not references, so
	   orva_dynamic_array_ref is the wrong accessor here. */
	OrvaArray *token_fixups;
	OrvaArray *labels;
	gint32 num_labels;
	OrvaArray *fixups;
	gint32 num_fixups;
	OrvaObject *module;
	OrvaArray *open_blocks;
	gint32 num_open_blocks;
	OrvaObject *token_gen;
} OrvaReflectionILGen;

typedef struct {
	OrvaObject object;
	OrvaReflectionType *type;
	/* A byte, then a two-byte field, then a pointer: with `type` at offset t on a 32-bit target,
	   is_pinned is at t + 4, position at t + 6 after one byte of padding, and name at t + 8. */
	guint8 is_pinned;
	guint16 position;
	OrvaString *name;
	OrvaReflectionILGen *ilgen;
	gint32 start_offset;
	gint32 end_offset;
} OrvaReflectionLocalBuilder;

typedef struct {
	OrvaObject object;
	OrvaObject *ctor;
	OrvaArray *data;
} OrvaReflectionCustomAttrBuilder;

/* Wraps a type builder and is a different object from it: the emitted members and the table row
   are found through `tb`. */
typedef struct {
	OrvaReflectionType type;
	OrvaReflectionTypeBuilder *tb;
	OrvaReflectionFieldBuilder *underlying_field;
	OrvaReflectionType *underlying_type;
} OrvaReflectionEnumBuilder;

/* DerivedType and its ArrayType, ByRefType and PointerType. */
typedef struct {
	/* The record has the size of ArrayType, so for a ByRefType or PointerType `rank` lies beyond
	   the fields the object has. Check the object's class before reading it. */
	OrvaReflectionType type;
	OrvaReflectionType *element_type;
	gint32 rank; /* ArrayType only */
} OrvaReflectionDerivedType;

typedef struct {
	OrvaObject object;
	OrvaMethod *mhandle;
	OrvaReflectionType *parent;
	OrvaReflectionType *ret;
	OrvaArray *parameters;
	OrvaString *name;
	guint32 table_idx;
	guint32 call_conv;
} OrvaReflectionArrayMethod;

/* Values kept in the builders' arrays. */
typedef struct {
	/* These records have no OrvaObject header, for they are value types lying side by side in the
	   builders' arrays. The element size is the size of the struct, and a pointer to an element is
	   an interior pointer, not an object. */
	OrvaArray *handlers;
	gint32 start;
	gint32 len;
	gint32 end;
} OrvaILExceptionInfo;

typedef struct {
	/* The caught type and `filter_offset` have separate fields, while an ECMA-335 exception clause
	   stores both in one slot. `type` decides which of the two applies. */
	OrvaReflectionType *extype;
	gint32 type;
	gint32 start;
	gint32 len;
	gint32 filter_offset;
} OrvaILExceptionBlock;

typedef struct {
	/* Links the object an instruction refers to with a position in the IL, so that the token there
	   can be found again and replaced when row numbers change. */
	OrvaObject *member;
	gint32 code_pos;
} OrvaILTokenInfo;

typedef struct {
	OrvaArray *data;
	OrvaString *name;
	OrvaString *filename;
	guint32 attrs;
	guint32 offset;
	OrvaObject *stream;
} OrvaReflectionResource;

/* The three numbers are the levels of the PE resource tree (type, then id, then language), and
   together they identify one piece of data. */
typedef struct {
	gint32 res_type;
	gint32 res_id;
	gint32 lang_id;
	OrvaArray *res_data;
} OrvaReflectionWin32Resource;

typedef struct {
	guint32 action;
	OrvaString *pset;
} OrvaReflectionPermissionSet;

#if defined(__cplusplus) && defined(__i386__) && __has_include("corlib-layouts.h")
#include "corlib-layouts.h"
/* Fails the build when a C field is not at the offset generated for the managed one. The names are
   pasted with an underscore, so TypeBuilder and tname give
   ORVA_LAYOUT_System_Reflection_Emit_TypeBuilder_tname, and a managed name that begins with an
   underscore yields two in a row. The checks exist only in C++ compiled for i386 with the layouts
   header available; other builds skip them silently. */
#define ORVA_EMIT_MIRROR(rec, field, cls, cfield) \
	static_assert (offsetof (rec, field) == ORVA_LAYOUT_##cls##_##cfield, #rec "." #field " follows " #cls "." #cfield)
/* Catches words added or lost after the last field whose offset is checked. Sizes include trailing
   padding, so a byte-sized field that fits into that padding goes unnoticed unless it has an
   offset check of its own. */
#define ORVA_EMIT_MIRROR_SIZE(rec, cls) static_assert (sizeof (rec) == ORVA_LAYOUT_##cls##_SIZE, #rec " has the size of " #cls)
/* Inherited fields are checked against the class that declares them, here Assembly, and the
   builder's own fields against AssemblyBuilder. */
ORVA_EMIT_MIRROR (OrvaReflectionAssemblyBuilder, assembly, System_Reflection_Assembly, _orva_assembly);
ORVA_EMIT_MIRROR (OrvaReflectionAssemblyBuilder, evidence, System_Reflection_Assembly, _evidence);
ORVA_EMIT_MIRROR (OrvaReflectionAssemblyBuilder, dynamic_assembly, System_Reflection_Emit_AssemblyBuilder, dynamic_assembly);
ORVA_EMIT_MIRROR (OrvaReflectionAssemblyBuilder, name, System_Reflection_Emit_AssemblyBuilder, name);
ORVA_EMIT_MIRROR (OrvaReflectionAssemblyBuilder, version, System_Reflection_Emit_AssemblyBuilder, version);
ORVA_EMIT_MIRROR (OrvaReflectionAssemblyBuilder, delay_sign, System_Reflection_Emit_AssemblyBuilder, delay_sign);
ORVA_EMIT_MIRROR (OrvaReflectionAssemblyBuilder, access, System_Reflection_Emit_AssemblyBuilder, access);
ORVA_EMIT_MIRROR (OrvaReflectionAssemblyBuilder, corlib_internal, System_Reflection_Emit_AssemblyBuilder, corlib_internal);
ORVA_EMIT_MIRROR (OrvaReflectionAssemblyBuilder, type_forwarders, System_Reflection_Emit_AssemblyBuilder, type_forwarders);
ORVA_EMIT_MIRROR (OrvaReflectionAssemblyBuilder, pktoken, System_Reflection_Emit_AssemblyBuilder, pktoken);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionAssemblyBuilder, System_Reflection_Emit_AssemblyBuilder);
ORVA_EMIT_MIRROR (OrvaReflectionModuleBuilder, image, System_Reflection_Module, _impl);
ORVA_EMIT_MIRROR (OrvaReflectionModuleBuilder, fqname, System_Reflection_Module, fqname);
ORVA_EMIT_MIRROR (OrvaReflectionModuleBuilder, token, System_Reflection_Module, token);
ORVA_EMIT_MIRROR (OrvaReflectionModuleBuilder, dynamic_image, System_Reflection_Emit_ModuleBuilder, dynamic_image);
ORVA_EMIT_MIRROR (OrvaReflectionModuleBuilder, assemblyb, System_Reflection_Emit_ModuleBuilder, assemblyb);
ORVA_EMIT_MIRROR (OrvaReflectionModuleBuilder, is_main, System_Reflection_Emit_ModuleBuilder, is_main);
ORVA_EMIT_MIRROR (OrvaReflectionModuleBuilder, transient, System_Reflection_Emit_ModuleBuilder, transient);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionModuleBuilder, System_Reflection_Emit_ModuleBuilder);
/* Only the offsets matter, so the names on the two sides may differ: name is tname and module is
   pmodule. Not every field is listed: swapping methods and ctors, two neighbouring pointers, would
   pass all the checks of this record. */
ORVA_EMIT_MIRROR (OrvaReflectionTypeBuilder, name, System_Reflection_Emit_TypeBuilder, tname);
ORVA_EMIT_MIRROR (OrvaReflectionTypeBuilder, num_methods, System_Reflection_Emit_TypeBuilder, num_methods);
ORVA_EMIT_MIRROR (OrvaReflectionTypeBuilder, attrs, System_Reflection_Emit_TypeBuilder, attrs);
ORVA_EMIT_MIRROR (OrvaReflectionTypeBuilder, module, System_Reflection_Emit_TypeBuilder, pmodule);
ORVA_EMIT_MIRROR (OrvaReflectionTypeBuilder, generic_container, System_Reflection_Emit_TypeBuilder, generic_container);
ORVA_EMIT_MIRROR (OrvaReflectionTypeBuilder, create_type_called, System_Reflection_Emit_TypeBuilder, createTypeCalled);
ORVA_EMIT_MIRROR (OrvaReflectionTypeBuilder, underlying_type, System_Reflection_Emit_TypeBuilder, underlying_type);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionTypeBuilder, System_Reflection_Emit_TypeBuilder);
ORVA_EMIT_MIRROR (OrvaReflectionUnmanagedMarshal, count, System_Reflection_Emit_UnmanagedMarshal, count);
ORVA_EMIT_MIRROR (OrvaReflectionUnmanagedMarshal, type, System_Reflection_Emit_UnmanagedMarshal, t);
ORVA_EMIT_MIRROR (OrvaReflectionUnmanagedMarshal, marshaltyperef, System_Reflection_Emit_UnmanagedMarshal, marshaltyperef);
ORVA_EMIT_MIRROR (OrvaReflectionUnmanagedMarshal, has_size, System_Reflection_Emit_UnmanagedMarshal, has_size);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionUnmanagedMarshal, System_Reflection_Emit_UnmanagedMarshal);
ORVA_EMIT_MIRROR (OrvaReflectionFieldBuilder, attrs, System_Reflection_Emit_FieldBuilder, attrs);
ORVA_EMIT_MIRROR (OrvaReflectionFieldBuilder, marshal_info, System_Reflection_Emit_FieldBuilder, marshal_info);
ORVA_EMIT_MIRROR (OrvaReflectionFieldBuilder, modopt, System_Reflection_Emit_FieldBuilder, modOpt);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionFieldBuilder, System_Reflection_Emit_FieldBuilder);
ORVA_EMIT_MIRROR (OrvaReflectionPropertyBuilder, type, System_Reflection_Emit_PropertyBuilder, type);
ORVA_EMIT_MIRROR (OrvaReflectionPropertyBuilder, table_idx, System_Reflection_Emit_PropertyBuilder, table_idx);
ORVA_EMIT_MIRROR (OrvaReflectionPropertyBuilder, param_modopt, System_Reflection_Emit_PropertyBuilder, paramModOpt);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionPropertyBuilder, System_Reflection_Emit_PropertyBuilder);
ORVA_EMIT_MIRROR (OrvaReflectionEventBuilder, add_method, System_Reflection_Emit_EventBuilder, add_method);
ORVA_EMIT_MIRROR (OrvaReflectionEventBuilder, table_idx, System_Reflection_Emit_EventBuilder, table_idx);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionEventBuilder, System_Reflection_Emit_EventBuilder);
ORVA_EMIT_MIRROR (OrvaReflectionMethodBuilder, mhandle, System_Reflection_Emit_MethodBuilder, mhandle);
ORVA_EMIT_MIRROR (OrvaReflectionMethodBuilder, ilgen, System_Reflection_Emit_MethodBuilder, ilgen);
ORVA_EMIT_MIRROR (OrvaReflectionMethodBuilder, dll, System_Reflection_Emit_MethodBuilder, pi_dll);
ORVA_EMIT_MIRROR (OrvaReflectionMethodBuilder, call_conv, System_Reflection_Emit_MethodBuilder, call_conv);
ORVA_EMIT_MIRROR (OrvaReflectionMethodBuilder, init_locals, System_Reflection_Emit_MethodBuilder, init_locals);
ORVA_EMIT_MIRROR (OrvaReflectionMethodBuilder, generic_container, System_Reflection_Emit_MethodBuilder, generic_container);
ORVA_EMIT_MIRROR (OrvaReflectionMethodBuilder, permissions, System_Reflection_Emit_MethodBuilder, permissions);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionMethodBuilder, System_Reflection_Emit_MethodBuilder);
ORVA_EMIT_MIRROR (OrvaReflectionCtorBuilder, mhandle, System_Reflection_Emit_ConstructorBuilder, mhandle);
ORVA_EMIT_MIRROR (OrvaReflectionCtorBuilder, type, System_Reflection_Emit_ConstructorBuilder, type);
ORVA_EMIT_MIRROR (OrvaReflectionCtorBuilder, init_locals, System_Reflection_Emit_ConstructorBuilder, init_locals);
ORVA_EMIT_MIRROR (OrvaReflectionCtorBuilder, permissions, System_Reflection_Emit_ConstructorBuilder, permissions);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionCtorBuilder, System_Reflection_Emit_ConstructorBuilder);
ORVA_EMIT_MIRROR (OrvaReflectionParamBuilder, name, System_Reflection_Emit_ParameterBuilder, name);
ORVA_EMIT_MIRROR (OrvaReflectionParamBuilder, def_value, System_Reflection_Emit_ParameterBuilder, def_value);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionParamBuilder, System_Reflection_Emit_ParameterBuilder);
ORVA_EMIT_MIRROR (OrvaReflectionGenericParam, tbuilder, System_Reflection_Emit_GenericTypeParameterBuilder, tbuilder);
ORVA_EMIT_MIRROR (OrvaReflectionGenericParam, attrs, System_Reflection_Emit_GenericTypeParameterBuilder, attrs);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionGenericParam, System_Reflection_Emit_GenericTypeParameterBuilder);
ORVA_EMIT_MIRROR (OrvaReflectionGenericClass, generic_type, System_Reflection_OrvaGenericClass, generic_type);
ORVA_EMIT_MIRROR (OrvaReflectionGenericClass, initialized, System_Reflection_OrvaGenericClass, initialized);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionGenericClass, System_Reflection_OrvaGenericClass);
ORVA_EMIT_MIRROR (OrvaReflectionMethodOnTypeBuilderInst, method_args, System_Reflection_Emit_MethodOnTypeBuilderInst, method_arguments);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionMethodOnTypeBuilderInst, System_Reflection_Emit_MethodOnTypeBuilderInst);
ORVA_EMIT_MIRROR (OrvaReflectionCtorOnTypeBuilderInst, cb, System_Reflection_Emit_ConstructorOnTypeBuilderInst, cb);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionCtorOnTypeBuilderInst, System_Reflection_Emit_ConstructorOnTypeBuilderInst);
ORVA_EMIT_MIRROR (OrvaReflectionFieldOnTypeBuilderInst, fb, System_Reflection_Emit_FieldOnTypeBuilderInst, fb);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionFieldOnTypeBuilderInst, System_Reflection_Emit_FieldOnTypeBuilderInst);
ORVA_EMIT_MIRROR (OrvaReflectionDynamicMethod, skip_visibility, System_Reflection_Emit_DynamicMethod, skipVisibility);
ORVA_EMIT_MIRROR (OrvaReflectionDynamicMethod, init_locals, System_Reflection_Emit_DynamicMethod, init_locals);
ORVA_EMIT_MIRROR (OrvaReflectionDynamicMethod, ilgen, System_Reflection_Emit_DynamicMethod, ilgen);
ORVA_EMIT_MIRROR (OrvaReflectionDynamicMethod, creating, System_Reflection_Emit_DynamicMethod, creating);
ORVA_EMIT_MIRROR (OrvaReflectionDynamicMethod, mhandle, System_Reflection_Emit_DynamicMethod, mhandle);
ORVA_EMIT_MIRROR (OrvaReflectionDynamicMethod, rtype, System_Reflection_Emit_DynamicMethod, returnType);
ORVA_EMIT_MIRROR (OrvaReflectionDynamicMethod, parameters, System_Reflection_Emit_DynamicMethod, parameters);
ORVA_EMIT_MIRROR (OrvaReflectionDynamicMethod, module, System_Reflection_Emit_DynamicMethod, module);
ORVA_EMIT_MIRROR (OrvaReflectionDynamicMethod, nrefs, System_Reflection_Emit_DynamicMethod, nrefs);
ORVA_EMIT_MIRROR (OrvaReflectionDynamicMethod, refs, System_Reflection_Emit_DynamicMethod, refs);
ORVA_EMIT_MIRROR (OrvaReflectionDynamicMethod, referenced_by, System_Reflection_Emit_DynamicMethod, referenced_by);
ORVA_EMIT_MIRROR (OrvaReflectionDynamicMethod, owner, System_Reflection_Emit_DynamicMethod, owner);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionDynamicMethod, System_Reflection_Emit_DynamicMethod);
ORVA_EMIT_MIRROR (OrvaReflectionSigHelper, module, System_Reflection_Emit_SignatureHelper, module);
ORVA_EMIT_MIRROR (OrvaReflectionSigHelper, modopts, System_Reflection_Emit_SignatureHelper, modopts);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionSigHelper, System_Reflection_Emit_SignatureHelper);
ORVA_EMIT_MIRROR (OrvaReflectionILGen, code, System_Reflection_Emit_ILGenerator, code);
ORVA_EMIT_MIRROR (OrvaReflectionILGen, num_token_fixups, System_Reflection_Emit_ILGenerator, num_token_fixups);
ORVA_EMIT_MIRROR (OrvaReflectionILGen, token_gen, System_Reflection_Emit_ILGenerator, token_gen);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionILGen, System_Reflection_Emit_ILGenerator);
ORVA_EMIT_MIRROR (OrvaReflectionLocalBuilder, type, System_Reflection_LocalVariableInfo, type);
ORVA_EMIT_MIRROR (OrvaReflectionLocalBuilder, is_pinned, System_Reflection_LocalVariableInfo, is_pinned);
ORVA_EMIT_MIRROR (OrvaReflectionLocalBuilder, name, System_Reflection_Emit_LocalBuilder, name);
ORVA_EMIT_MIRROR (OrvaReflectionLocalBuilder, end_offset, System_Reflection_Emit_LocalBuilder, endOffset);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionLocalBuilder, System_Reflection_Emit_LocalBuilder);
ORVA_EMIT_MIRROR (OrvaReflectionCustomAttrBuilder, data, System_Reflection_Emit_CustomAttributeBuilder, data);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionCustomAttrBuilder, System_Reflection_Emit_CustomAttributeBuilder);
ORVA_EMIT_MIRROR (OrvaReflectionEnumBuilder, tb, System_Reflection_Emit_EnumBuilder, tb);
ORVA_EMIT_MIRROR (OrvaReflectionEnumBuilder, underlying_type, System_Reflection_Emit_EnumBuilder, underlyingType);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionEnumBuilder, System_Reflection_Emit_EnumBuilder);
ORVA_EMIT_MIRROR (OrvaReflectionDerivedType, element_type, System_Reflection_Emit_DerivedType, elementType);
ORVA_EMIT_MIRROR (OrvaReflectionDerivedType, rank, System_Reflection_Emit_ArrayType, rank);
/* The size is compared with ArrayType, the one with the extra rank field, although element_type is
   declared in DerivedType. */
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionDerivedType, System_Reflection_Emit_ArrayType);
ORVA_EMIT_MIRROR (OrvaReflectionArrayMethod, parent, System_Reflection_OrvaArrayMethod, parent);
ORVA_EMIT_MIRROR (OrvaReflectionArrayMethod, call_conv, System_Reflection_OrvaArrayMethod, call_conv);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionArrayMethod, System_Reflection_OrvaArrayMethod);
/* Offsets of value types count from the start of the value, without an object header. With
   four-byte words `end` is at 12 and the size is 16; in the block below, filter_offset is at 16
   and the size is 20. */
ORVA_EMIT_MIRROR (OrvaILExceptionInfo, end, System_Reflection_Emit_ILExceptionInfo, end);
ORVA_EMIT_MIRROR_SIZE (OrvaILExceptionInfo, System_Reflection_Emit_ILExceptionInfo);
ORVA_EMIT_MIRROR (OrvaILExceptionBlock, filter_offset, System_Reflection_Emit_ILExceptionBlock, filter_offset);
ORVA_EMIT_MIRROR_SIZE (OrvaILExceptionBlock, System_Reflection_Emit_ILExceptionBlock);
ORVA_EMIT_MIRROR (OrvaILTokenInfo, code_pos, System_Reflection_Emit_ILTokenInfo, code_pos);
ORVA_EMIT_MIRROR_SIZE (OrvaILTokenInfo, System_Reflection_Emit_ILTokenInfo);
ORVA_EMIT_MIRROR (OrvaReflectionResource, stream, System_Reflection_Emit_OrvaResource, stream);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionResource, System_Reflection_Emit_OrvaResource);
ORVA_EMIT_MIRROR (OrvaReflectionWin32Resource, res_data, System_Reflection_Emit_OrvaWin32Resource, data);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionWin32Resource, System_Reflection_Emit_OrvaWin32Resource);
ORVA_EMIT_MIRROR (OrvaReflectionPermissionSet, pset, System_Reflection_Emit_RefEmitPermissionSet, pset);
ORVA_EMIT_MIRROR_SIZE (OrvaReflectionPermissionSet, System_Reflection_Emit_RefEmitPermissionSet);
ORVA_EMIT_MIRROR (OrvaReflectionModuleBuilder, table_indexes, System_Reflection_Emit_ModuleBuilder, table_indexes);
/* Needed beside the size check: `saved` is one byte in a padded last word, so the size alone does
   not show which byte of that word it is. */
ORVA_EMIT_MIRROR (OrvaReflectionModuleBuilder, saved, System_Reflection_Emit_ModuleBuilder, saved);
#undef ORVA_EMIT_MIRROR
#undef ORVA_EMIT_MIRROR_SIZE
#endif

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
/* Ends the protection that orva_dynamic_record_alloc gave. Pointers to the record in ordinary heap
   memory do not keep it alive, so clear them or stop using them first. */
void orva_dynamic_record_release (gpointer record);

OrvaDynamicImage *create_dynamic_orva_image (OrvaDynamicAssembly *assembly, char *assembly_name, char *module_name);
/* Returns an offset into the #Strings heap, where strings end with a zero byte: "abc" takes 4
   bytes. The stream must be one that has a `hash`, as the string heap does. */
guint32 string_heap_insert (OrvaDynamicStream *sh, const char *str);
/* The same for a managed string; 0 with ArgumentException in error for text that is not valid
 * UTF-16. */
guint32 string_heap_insert_mstring (OrvaDynamicStream *sh, OrvaString *str, OrvaError *error);
/* Appends a user string (only the offset advances when the image is not saved) and returns its
 * token; 0 with InvalidOperationException in error when the offset would not fit a token. */
guint32 orva_dynamic_image_insert_user_string (OrvaDynamicImage *image, OrvaString *str, OrvaError *error);
/* Records token -> obj unless the token has an object already (the first one stays). */
void orva_image_register_token (OrvaDynamicImage *assembly, guint32 token, OrvaObject *obj);
/* AssemblyBuilder.basic_init: the dynamic assembly and its initial image (once); raises
 * ArgumentException for a public key token that is neither empty nor 16 bytes long, or names
 * that are not valid UTF-16, before anything is made. */
void orva_image_basic_init (OrvaReflectionAssemblyBuilder *assemblyb);
/* ModuleBuilder.basic_init: the module's dynamic image (once). */
void orva_image_module_basic_init (OrvaReflectionModuleBuilder *moduleb);
/* ModuleBuilder.getUSIndex: the token of a new user string. */
guint32 orva_image_insert_string (OrvaReflectionModuleBuilder *moduleb, OrvaString *str);
/* Drops the maps that keep builder objects alive. */
void orva_dynamic_image_release_gc_roots (OrvaDynamicImage *image);

/* The dynamic image of an image built at run time, or NULL. */
static inline OrvaDynamicImage *
orva_dynamic_image_of (OrvaImage *image)
{
	/* A null image and an image loaded from a file both give NULL, so callers can use the result
	   as the test for a dynamic image. The cast depends on `dynamic` being set solely on images
	   embedded in an OrvaDynamicImage. */
	return image && image->dynamic ? (OrvaDynamicImage *) image : NULL;
}

ORVAEG_END_DECLS

#endif
