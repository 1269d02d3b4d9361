/*
 * dynamic-image-rows.cpp: rows of a module being saved. A method builder becomes its MethodDef
 * row, its IL body (tiny or fat header, local signature, exception sections) in the code stream
 * and its Param rows; a type builder's custom attributes are collected with those of all it
 * holds; the modules of a multi-module assembly get File and ExportedType rows.
 */
#include <string.h>

#include "metadata/emit/dynamic-image-rows.h"
#include "metadata/emit/dynamic-image-metadata.h"
#include "metadata/emit/reflection-encode.h"
#include "metadata/emit/reflection-tokens.h"
#include "metadata/emit/emit-internals.h"
#include "metadata/loader/attributes.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "utils/orva-sha1.h"

// Fills metadata tables and the code stream of the OrvaDynamicImage passed in, always by
// appending. orva_image_basic_method drives the method half: it claims a row number, has the IL
// body written, stores the row's columns and then adds the parameter rows. Row numbers are written
// back into the builders, and type_add_cattrs reads them as the parents of custom attributes, so
// it must run after the members have their rows. The export functions hand each row number down to
// nested types as their parent, with 0 meaning top level. Refused input raises an exception.
extern "C" guint32 *
orva_dynamic_table_add_row (OrvaDynamicTable *table)
{
	orva_dynamic_table_alloc_rows (table, table->rows + 1);
	// After the growth table->rows is the number of the new last row, as rows count from 1.
	// next_idx is left alone, so tables numbered through next_idx have to advance it themselves.
	return orva_dynamic_table_row (table, table->rows);
}

/* ---- method bodies ---- */

/* The handlers of an exception block: their number (a block without them counts one, which the
 * checks before the build refuse). */
static guint32
count_clauses (OrvaReflectionILGen *ilgen)
{
	guint32 n = 0;
	for (guint32 i = 0; i < len (ilgen->ex_handlers); ++i) {
		guint32 h = len (((OrvaILExceptionInfo *) ilgen->ex_handlers->vector) [i].handlers);
		// The total must match the clauses that write_exception_section emits, one per handler,
		// because the section size is computed from it before the first clause is written.
		n += h ? h : 1;
	}
	return n;
}

static void
code_put_u8 (OrvaDynamicImage *assembly, guint8 v)
{
	orva_dynamic_stream_add_data (&assembly->code, &v, 1);
}

// Splits the value by shifting, low byte first, as code_put_u32 does too, so the output is
// little-endian whatever the host's order: 0x1234 goes out as 34 12.
static void
code_put_u16 (OrvaDynamicImage *assembly, guint16 v)
{
	guint8 b [2] = { (guint8) v, (guint8) (v >> 8) };
	orva_dynamic_stream_add_data (&assembly->code, b, 2);
}

static void
code_put_u32 (OrvaDynamicImage *assembly, guint32 v)
{
	guint8 b [4] = { (guint8) v, (guint8) (v >> 8), (guint8) (v >> 16), (guint8) (v >> 24) };
	orva_dynamic_stream_add_data (&assembly->code, b, 4);
}

/* The StandAloneSig row of a local signature; methods with equal locals share it. */
static guint32
local_signature_row (OrvaDynamicImage *assembly, OrvaReflectionILGen *ilgen)
{
	SignatureBuffer buf;
	guint32 nl = len (ilgen->locals);
	sigbuffer_init (&buf, 32);
	// 0x07 is the LOCAL_SIG marker that opens a local variable signature; the compressed count and
	// then one type per local follow it.
	sigbuffer_add_byte (&buf, 0x07);
	sigbuffer_add_value (&buf, nl);
	for (guint32 i = 0; i < nl; ++i) {
		OrvaReflectionLocalBuilder *lb = elem<OrvaReflectionLocalBuilder *> (ilgen->locals, i);
		// The pinned marker is a prefix in the signature grammar, so it has to come before the
		// type it applies to.
		if (lb->is_pinned)
			sigbuffer_add_byte (&buf, ORVA_TYPE_PINNED);
		OrvaType *type = lb->type ? orva_reflection_type_get_handle (lb->type) : NULL;
		if (type)
			orva_image_encode_type_raise (assembly, type, &buf);
		else
			sigbuffer_add_byte (&buf, ORVA_TYPE_VOID);
	}
	// The blob offset serves as the cache key below, so sharing a row relies on equal signatures
	// getting the same offset from the blob cache.
	guint32 blob = sigbuffer_add_to_blob_cached (assembly, &buf);
	sigbuffer_free (&buf);

	if (!assembly->standalone_sig_cache)
		assembly->standalone_sig_cache = orvaeg_g_hash_table_new (NULL, NULL);
	// A lookup that finds nothing gives 0, which cannot be confused with a real row because row
	// numbers start at 1.
	guint32 row = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (assembly->standalone_sig_cache, GUINT_TO_POINTER (blob)));
	if (row)
		return row;
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_STANDALONESIG];
	// This table is numbered through next_idx, so next_idx and the row count are advanced together
	// by one; if they drifted apart, row would no longer name the cell allocated here.
	row = table->next_idx++;
	orva_dynamic_table_alloc_rows (table, table->rows + 1);
	orva_dynamic_table_row (table, row) [ORVA_DYN_STAND_ALONE_SIGNATURE] = blob;
	orvaeg_g_hash_table_insert (assembly->standalone_sig_cache, GUINT_TO_POINTER (blob), GUINT_TO_POINTER (row));
	return row;
}

static guint32
exception_class_token (OrvaDynamicImage *assembly, OrvaReflectionType *extype)
{
	OrvaType *type = orva_reflection_type_get_handle (extype);
	if (!type)
		orva_raise_exception (orva_get_exception_argument ("exceptionType", "The exception type is not a runtime type."));
	// A coded TypeDefOrRef index keeps its table in the low tag bits, whereas an exception clause
	// holds a full token with the table in the top byte, hence the conversion.
	return orva_metadata_token_from_dor (orva_image_typedef_or_ref_full (assembly, type, TRUE));
}

/* Exception blocks last first; a finally clause's try range reaches the end of the handler
 * before it, so the catch it guards is inside it. */
static void
write_exception_section (OrvaDynamicImage *assembly, OrvaReflectionILGen *ilgen, guint32 num_clauses)
{
	// Extra data sections must start on a 4-byte boundary, and IL can end at any offset.
	orva_dynamic_stream_align (&assembly->code);
	// A fat clause is six 32-bit values, 24 bytes, and the section header takes 4 more, so two
	// clauses give 52.
	guint32 size = num_clauses * 24 + 4;
	// 0x41 combines the exception table kind (0x01) with the fat format bit (0x40).
	code_put_u8 (assembly, 0x41);
	// The size field is three bytes wide, written as the low byte and then the upper sixteen bits.
	// For 11 clauses the size is 268, or 0x10C, which goes out as 0C 01 00.
	code_put_u8 (assembly, (guint8) size);
	code_put_u16 (assembly, (guint16) (size >> 8));
	// The CLI wants the clauses of an inner block before those of the block around it, so walking
	// backwards depends on inner blocks having higher indexes. The index is signed so that the
	// loop can end below zero, and an empty array starts at -1 and writes nothing.
	for (gint32 i = (gint32) len (ilgen->ex_handlers) - 1; i >= 0; --i) {
		OrvaILExceptionInfo *ei = &((OrvaILExceptionInfo *) ilgen->ex_handlers->vector) [i];
		if (!len (ei->handlers))
			orva_raise_exception (orva_get_exception_invalid_operation ("No clauses for ex info block"));
		// Starts at the end of the try block, so a finally that is the first handler covers just
		// the try itself.
		guint32 prev_end = (guint32) (ei->start + ei->len);
		for (guint32 j = 0; j < len (ei->handlers); ++j) {
			OrvaILExceptionBlock *eb = &((OrvaILExceptionBlock *) ei->handlers->vector) [j];
			guint32 try_len = (guint32) ei->len;
			// With a try at 0 of length 10 and a catch at 10 of length 5, prev_end is 15 when the
			// finally is reached, so its try length is 15 and spans both.
			if (eb->type == ORVA_EXCEPTION_CLAUSE_FINALLY)
				try_len = prev_end - (guint32) ei->start;
			// The last field of a clause depends on its kind: the filter's IL offset for a filter,
			// the class token for a typed catch, and 0 for the others.
			guint32 extra = 0;
			if (eb->type == ORVA_EXCEPTION_CLAUSE_FILTER)
				extra = (guint32) eb->filter_offset;
			else if (eb->type == ORVA_EXCEPTION_CLAUSE_NONE && eb->extype)
				extra = exception_class_token (assembly, eb->extype);
			code_put_u32 (assembly, (guint32) eb->type);
			code_put_u32 (assembly, (guint32) ei->start);
			code_put_u32 (assembly, try_len);
			code_put_u32 (assembly, (guint32) eb->start);
			code_put_u32 (assembly, (guint32) eb->len);
			code_put_u32 (assembly, extra);
			prev_end = (guint32) (eb->start + eb->len);
		}
	}
}

/* The body's offset in the code stream. */
static guint32
method_encode_code (OrvaDynamicImage *assembly, ReflectionMethodBuilder *mb)
{
	OrvaReflectionILGen *ilgen = (OrvaReflectionILGen *) mb->ilgen;
	const guint8 *code;
	guint32 code_size, max_stack, num_locals = 0, num_clauses = 0;
	// An IL generator takes precedence over a ready-made byte array. The array carries no locals
	// or exception blocks and is given a stack depth of 8, so a short one can still use the tiny
	// header.
	if (ilgen) {
		code = ilgen->code ? (const guint8 *) ilgen->code->vector : NULL;
		code_size = (guint32) ilgen->code_len;
		max_stack = (guint32) ilgen->max_stack;
		num_locals = len (ilgen->locals);
		num_clauses = count_clauses (ilgen);
	} else if (mb->code) {
		code = (const guint8 *) mb->code->vector;
		code_size = len (mb->code);
		max_stack = 8;
	} else {
		orva_raise_exception (orva_get_exception_argument (NULL, "a method does not have any IL associated"));
		return 0;
	}

	// Fat headers must be 4-byte aligned. The alignment comes before start is taken, so the
	// returned offset points at the header and not at padding.
	orva_dynamic_stream_align (&assembly->code);
	guint32 start = assembly->code.index;
	// A tiny header has room for the code size alone: the runtime assumes a stack of 8, no locals
	// and no sections, so anything else forces the fat form. The size must fit in six bits; odd
	// sizes switch to fat from 33 on, even ones from 64.
	gboolean tiny = !num_clauses && !num_locals && max_stack <= 8 && ((code_size & 1) ? code_size < 32 : code_size < 64);
	if (tiny) {
		// The low two bits hold the format tag 2 and the upper six the size, so 10 bytes of IL
		// give 0x2A.
		code_put_u8 (assembly, (guint8) ((code_size << 2) | 0x2));
	} else {
		// 0x11 in the top byte is the StandAloneSig table; 0 tells the runtime that there are no
		// locals.
		guint32 local_sig = num_locals ? (0x11000000u | local_signature_row (assembly, ilgen)) : 0;
		// 3 marks the fat format, 0x08 announces that a section follows the IL, and 0x10 asks for
		// zeroed locals.
		guint8 flags = 0x03;
		if (num_clauses)
			flags |= 0x08;
		if (mb->init_locals)
			flags |= 0x10;
		code_put_u8 (assembly, flags);
		// The high four bits give the header size in 4-byte units: 3 units are the 12 bytes
		// written here.
		code_put_u8 (assembly, 0x30);
		code_put_u16 (assembly, (guint16) max_stack);
		code_put_u32 (assembly, code_size);
		code_put_u32 (assembly, local_sig);
	}
	/* The tokens in this IL are patched once every row number is settled. */
	if (ilgen && ilgen->num_token_fixups)
		orva_g_hash_table_insert (assembly->token_fixups, ilgen, GUINT_TO_POINTER (assembly->code.index));
	// Must follow the fixup entry above, which records the code index as the place where this IL
	// begins; after the append the index would point past it.
	orva_dynamic_stream_add_data (&assembly->code, code, code_size);
	if (num_clauses)
		write_exception_section (assembly, ilgen, num_clauses);
	return start;
}

static void
add_param_rows (OrvaDynamicImage *assembly, ReflectionMethodBuilder *mb)
{
	// Slots without a builder get no row, so the rows are counted first and the table is grown
	// once.
	guint32 count = 0;
	for (guint32 i = 0; i < len (mb->pinfo); ++i)
		if (elem<OrvaObject *> (mb->pinfo, i))
			count++;
	if (!count)
		return;
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_PARAM];
	orva_dynamic_table_alloc_rows (table, table->rows + count);
	for (guint32 i = 0; i < len (mb->pinfo); ++i) {
		OrvaReflectionParamBuilder *pb = elem<OrvaReflectionParamBuilder *> (mb->pinfo, i);
		if (!pb)
			continue;
		guint32 row = table->next_idx++;
		guint32 *values = orva_dynamic_table_row (table, row);
		values [ORVA_PARAM_FLAGS] = pb->attrs;
		// The slot index is the sequence number, where 0 stands for the return value and 1 for the
		// first parameter. Empty slots leave gaps in the sequence, which the format permits.
		values [ORVA_PARAM_SEQUENCE] = i;
		values [ORVA_PARAM_NAME] = heap_name (assembly, pb->name);
		// Kept for params_add_cattrs, which uses it as the parent row.
		pb->table_idx = row;
		OrvaError error;
		orva_error_init (&error);
		if (pb->marshal_info) {
			guint32 blob = encode_marshal_blob (assembly, pb->marshal_info, &error);
			raise_if_error (&error);
			guint32 *fm = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_FIELDMARSHAL]);
			// HasFieldMarshal has a one-bit tag in which 1 means Param: row 5 becomes 11.
			fm [ORVA_DYN_FIELD_MARSHAL_PARENT] = (row << 1) | 1;
			fm [ORVA_DYN_FIELD_MARSHAL_NATIVE_TYPE] = blob;
		}
		if (pb->attrs & PARAM_ATTRIBUTE_HAS_DEFAULT) {
			guint32 field_type = 0;
			guint32 blob = encode_constant (assembly, pb->def_value, &field_type, &error);
			raise_if_error (&error);
			guint32 *c = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_CONSTANT]);
			c [ORVA_DYN_CONSTANT_TYPE] = field_type;
			c [ORVA_DYN_CONSTANT_PADDING] = 0;
			// HasConstant has a two-bit tag in which 1 means Param: row 5 becomes 21.
			c [ORVA_DYN_CONSTANT_PARENT] = (row << 2) | 1;
			c [ORVA_DYN_CONSTANT_VALUE] = blob;
		}
	}
}

// Numbers the method and fills its columns, but does not grow the MethodDef table, so the caller
// must have allocated the rows beforehand. The image's text_rva must also be set by then, since
// the body's RVA is based on it.
extern "C" void
orva_image_basic_method (ReflectionMethodBuilder *mb, OrvaDynamicImage *assembly)
{
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_METHOD];
	guint32 row = table->next_idx++;
	*mb->table_idx = row;
	if (mb->mhandle)
		orvaeg_g_hash_table_insert (assembly->method_to_row, mb->mhandle, GUINT_TO_POINTER (row));
	/* Columns first, so a refusal below leaves no half-written cells in this row's place. */
	guint32 name = heap_name (assembly, mb->name);
	guint32 sig = method_builder_encode_signature (assembly, mb);
	// Has to be read before add_param_rows moves next_idx. A method owns the Param rows from here
	// up to the next method's value: with next_idx at 7 and two rows added, the following method
	// gets 9. Equal values mean no parameters.
	guint32 param_list = assembly->tables [ORVA_TABLE_PARAM].next_idx;
	// Stays 0 for abstract, P/Invoke, internal-call and non-IL methods, which have no body in this
	// image.
	guint32 rva = 0;
	if (!(mb->attrs & (METHOD_ATTRIBUTE_ABSTRACT | METHOD_ATTRIBUTE_PINVOKE_IMPL)) &&
	        !(mb->iattrs & (METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK | METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL)))
		rva = assembly->text_rva + method_encode_code (assembly, mb);
	guint32 *values = orva_dynamic_table_row (table, row);
	values [ORVA_METHOD_RVA] = rva;
	values [ORVA_METHOD_IMPLFLAGS] = mb->iattrs;
	values [ORVA_METHOD_FLAGS] = mb->attrs;
	values [ORVA_METHOD_NAME] = name;
	values [ORVA_METHOD_SIGNATURE] = sig;
	values [ORVA_METHOD_PARAMLIST] = param_list;

	orva_image_add_decl_security (assembly, ORVA_TOKEN_METHOD_DEF | row, mb->permissions);
	add_param_rows (assembly, mb);
}

/* ---- custom attributes of a type and its members ---- */

enum {
	CATTR_METHODDEF = 0,
	CATTR_FIELD = 1,
	CATTR_TYPEDEF = 3,
	CATTR_PARAM = 4,
	CATTR_PROPERTY = 9,
	CATTR_EVENT = 10
};

// Expects add_param_rows to have set table_idx on these builders already.
static void
params_add_cattrs (OrvaDynamicImage *assembly, OrvaArray *pinfo)
{
	for (guint32 i = 0; i < len (pinfo); ++i) {
		OrvaReflectionParamBuilder *pb = elem<OrvaReflectionParamBuilder *> (pinfo, i);
		if (pb)
			orva_image_add_cattrs (assembly, pb->table_idx, CATTR_PARAM, pb->cattrs);
	}
}

// Walks the type, its members and their parameters, then recurses into the nested types, so one
// call on an outermost type covers the whole tree. Fields and methods are also bounded by their
// own counts, as their arrays may be longer than the part in use.
extern "C" void
type_add_cattrs (OrvaDynamicImage *assembly, OrvaReflectionTypeBuilder *tb)
{
	orva_image_add_cattrs (assembly, tb->table_idx, CATTR_TYPEDEF, tb->cattrs);
	for (guint32 i = 0; tb->fields && i < (guint32) tb->num_fields && i < len (tb->fields); ++i) {
		OrvaReflectionFieldBuilder *fb = elem<OrvaReflectionFieldBuilder *> (tb->fields, i);
		orva_image_add_cattrs (assembly, fb->table_idx, CATTR_FIELD, fb->cattrs);
	}
	for (guint32 i = 0; i < len (tb->events); ++i) {
		OrvaReflectionEventBuilder *eb = elem<OrvaReflectionEventBuilder *> (tb->events, i);
		orva_image_add_cattrs (assembly, eb->table_idx, CATTR_EVENT, eb->cattrs);
	}
	for (guint32 i = 0; i < len (tb->properties); ++i) {
		OrvaReflectionPropertyBuilder *pb = elem<OrvaReflectionPropertyBuilder *> (tb->properties, i);
		orva_image_add_cattrs (assembly, pb->table_idx, CATTR_PROPERTY, pb->cattrs);
	}
	for (guint32 i = 0; i < len (tb->ctors); ++i) {
		OrvaReflectionCtorBuilder *cb = elem<OrvaReflectionCtorBuilder *> (tb->ctors, i);
		orva_image_add_cattrs (assembly, cb->table_idx, CATTR_METHODDEF, cb->cattrs);
		params_add_cattrs (assembly, cb->pinfo);
	}
	for (guint32 i = 0; tb->methods && i < (guint32) tb->num_methods && i < len (tb->methods); ++i) {
		OrvaReflectionMethodBuilder *mb = elem<OrvaReflectionMethodBuilder *> (tb->methods, i);
		orva_image_add_cattrs (assembly, mb->table_idx, CATTR_METHODDEF, mb->cattrs);
		params_add_cattrs (assembly, mb->pinfo);
	}
	for (guint32 i = 0; i < len (tb->subtypes); ++i)
		type_add_cattrs (assembly, elem<OrvaReflectionTypeBuilder *> (tb->subtypes, i));
}

/* ---- files and exported types ---- */

/* A #Blob entry of the 20-byte SHA-1 digest, appended without the blob cache. */
static guint32
add_hash_blob (OrvaDynamicImage *assembly, const char *path)
{
	guint8 digest [21];
	// Blob entries begin with their length, and 20 is small enough for the one-byte form.
	digest [0] = 20;
	memset (digest + 1, 0, 20);
	orva_sha1_get_digest_from_file (path, digest + 1);
	return orva_dynamic_stream_add_data (&assembly->blob_heap, digest, sizeof (digest));
}

// Adds the File row of one module of the assembly. The file is hashed from disk here, so it must
// already have been written in its final form.
extern "C" void
orva_image_fill_file_table (OrvaObject *module, OrvaDynamicImage *assembly)
{
	OrvaImage *image;
	char *path;
	const char *file_name;
	if (is_sre_class (module->vtable->klass, "ModuleBuilder")) {
		OrvaReflectionModuleBuilder *mb = (OrvaReflectionModuleBuilder *) module;
		image = &mb->dynamic_image->image;
		char *dir = mb->assemblyb->dir ? orva_string_to_utf8_ignore (mb->assemblyb->dir) : orvaeg_strdup (".");
		path = orvaeg_g_strdup_printf ("%s%c%s", dir, '/', image->module_name);
		orvaeg_g_free (dir);
		file_name = image->module_name;
	} else {
		/* A Module object: the image field is shared with the module builder. The loader finds
		 * the module by the File row's name beside the manifest, so the row names the file, not
		 * the module's own name. */
		image = ((OrvaReflectionModuleBuilder *) module)->image;
		path = orvaeg_strdup (image->name);
		const char *slash = strrchr (path, '/');
		// This points into path, which is why path is freed only after the name and the hash have
		// been stored.
		file_name = slash ? slash + 1 : path;
	}
	guint32 *values = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_FILE]);
	// Flag 0 means that the file contains metadata, as opposed to being a plain resource file.
	values [ORVA_DYN_FILE_FLAGS] = 0;
	values [ORVA_DYN_FILE_NAME] = string_heap_insert (&assembly->string_heap, file_name);
	values [ORVA_DYN_FILE_HASH_VALUE] = add_hash_blob (assembly, path);
	orvaeg_g_free (path);
}

static guint32
add_exported_row (OrvaDynamicImage *assembly, guint32 flags, guint32 type_token, OrvaClass *klass, guint32 impl)
{
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_EXPORTEDTYPE];
	guint32 *values = orva_dynamic_table_add_row (table);
	values [ORVA_DYN_EXP_TYPE_FLAGS] = flags;
	values [ORVA_DYN_EXP_TYPE_TYPEDEF] = type_token;
	values [ORVA_DYN_EXP_TYPE_NAME] = string_heap_insert (&assembly->string_heap, klass->name);
	values [ORVA_DYN_EXP_TYPE_NAMESPACE] = string_heap_insert (&assembly->string_heap, klass->name_space);
	values [ORVA_DYN_EXP_TYPE_IMPLEMENTATION] = impl;
	// The count after the append is the new row's number, which callers use as the parent of
	// nested types.
	return table->rows;
}

// Returns the new row, or 0 when the type is not exported, in which case its nested types are not
// visited.
extern "C" guint32
orva_image_fill_export_table_from_class (OrvaClass *klass, guint32 module_index, guint32 parent_index,
        OrvaDynamicImage *assembly)
{
	/* Public types only: a top-level public one, or a nested public one of an exported type. A
	 * private or assembly nested type has a visibility bit too but is never exported. */
	guint32 visibility = klass->flags & TYPE_ATTRIBUTE_VISIBILITY_MASK;
	if (visibility != (parent_index ? TYPE_ATTRIBUTE_NESTED_PUBLIC : TYPE_ATTRIBUTE_PUBLIC))
		return 0;
	// Implementation has a two-bit tag, 0 for File and 2 for ExportedType: a type in file 3 gets
	// 12, one nested in row 5 gets 22.
	guint32 impl = parent_index ? ((parent_index << 2) | 2) : ((module_index << 2) | 0);
	guint32 row = add_exported_row (assembly, klass->flags, klass->type_token, klass, impl);
	gpointer iter = NULL;
	while (OrvaClass *nested = orva_class_get_nested_types (klass, &iter))
		orva_image_fill_export_table_from_class (nested, module_index, row, assembly);
	return row;
}

extern "C" void
orva_image_fill_export_table (OrvaReflectionTypeBuilder *tb, guint32 module_index, guint32 parent_index,
        OrvaDynamicImage *assembly)
{
	OrvaType *type = orva_reflection_type_get_handle ((OrvaReflectionType *) tb);
	if (!type)
		return;
	OrvaClass *klass = orva_class_from_orva_type (type);
	// Must be set before the call below, which copies the token from the class into the exported
	// row.
	klass->type_token = ORVA_TOKEN_TYPE_DEF | tb->table_idx;
	guint32 row = orva_image_fill_export_table_from_class (klass, module_index, parent_index, assembly);
	/* The nested types of a type that is not exported are not exported either. */
	if (!row)
		return;
	for (guint32 i = 0; i < len (tb->subtypes); ++i)
		orva_image_fill_export_table (elem<OrvaReflectionTypeBuilder *> (tb->subtypes, i), module_index, row, assembly);
}

// Adds the row of a type forwarded to another assembly and of everything nested in it, whatever
// its visibility. The TypeDef column stays 0, as the type is not defined here.
extern "C" void
add_exported_type (OrvaClass *klass, OrvaDynamicImage *assembly, guint32 parent_index)
{
	guint32 flags, impl;
	// Only the outermost type carries the forwarder flag and the assembly reference; a nested one
	// points at its encloser's row instead.
	if (parent_index) {
		flags = 0;
		impl = (parent_index << 2) | 2;
	} else {
		guint32 scope = resolution_scope_from_image (assembly, klass->image);
		if ((scope & ORVA_RESOLTION_SCOPE_MASK) != ORVA_RESOLTION_SCOPE_ASSEMBLYREF)
			orva_raise_exception (orva_get_exception_argument ("type",
			        "A forwarded type must belong to another assembly."));
		flags = TYPE_ATTRIBUTE_FORWARDER;
		// Swaps the ResolutionScope tag for the Implementation tag 1, AssemblyRef: reference row 4
		// becomes 17.
		impl = ((scope >> ORVA_RESOLTION_SCOPE_BITS) << 2) | 1;
	}
	guint32 row = add_exported_row (assembly, flags, 0, klass, impl);
	gpointer iter = NULL;
	while (OrvaClass *nested = orva_class_get_nested_types (klass, &iter))
		add_exported_type (nested, assembly, row);
}
