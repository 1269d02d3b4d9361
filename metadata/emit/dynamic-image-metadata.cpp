/*
 * dynamic-image-metadata.cpp: the metadata of a module being saved. The builders of the module
 * (and, for the manifest module, of its assembly) become rows once; row numbers settled here are
 * patched into the IL emitted earlier and into attribute constructors. The tables and heaps are
 * then serialised into the metadata root the file writer copies into .text.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "metadata/emit/dynamic-image-metadata.h"
#include "metadata/emit/reflection-generic-builders.h"
#include "metadata/emit/dynamic-image-rows.h"
#include "metadata/emit/reflection-encode.h"
#include "metadata/emit/reflection-tokens.h"
#include "metadata/emit/reflection-methodbuilder.h"
#include "metadata/emit/emit-internals.h"
#include "metadata/loader/attributes.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/types/class-internals.h"

// A null name still gets a valid string index, that of the empty string, so callers can store the
// result in the row without a test of their own.
static guint32
heap_name_or_empty (OrvaDynamicImage *assembly, OrvaString *name)
{
	return name ? heap_name (assembly, name) : string_heap_insert (&assembly->string_heap, "");
}

/* Reserves n more rows of a table whose rows are written at next_idx. */
static void
reserve_rows (OrvaDynamicTable *table, guint32 n)
{
	orva_dynamic_table_alloc_rows (table, table->rows + n);
}

// Steps next_idx past the row it returns, so the caller must already have reserved that row with
// reserve_rows.
static guint32 *
next_row (OrvaDynamicTable *table)
{
	return orva_dynamic_table_row (table, table->next_idx++);
}

// Gives the coded cell for a parent, interface or event type. A null type, or one without a
// runtime handle, raises ArgumentException, so the callers never store a cell made from a missing
// type.
static guint32
typedef_or_ref (OrvaDynamicImage *assembly, OrvaReflectionType *type)
{
	OrvaType *t = type ? orva_reflection_type_get_handle (type) : NULL;
	if (!t)
		orva_raise_exception (orva_get_exception_argument ("type", "The type is not a runtime type."));
	return orva_image_typedef_or_ref_full (assembly, t, TRUE);
}

/* ---- checks before anything is written ---- */

static gboolean
needs_body (guint32 attrs, guint32 iattrs)
{
	// The code type mask is zero only for IL, so native and runtime-supplied methods need no body,
	// and neither do abstract, P/Invoke and internal-call methods.
	return !(attrs & (METHOD_ATTRIBUTE_ABSTRACT | METHOD_ATTRIBUTE_PINVOKE_IMPL)) &&
	       !(iattrs & (METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK | METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL));
}

// Raises ArgumentException for a method that must have IL but has neither a generator nor ready
// code. Constructors have no ready code to offer, so check_type_bodies passes NULL and they depend
// on their generator alone.
static void
check_body (guint32 attrs, guint32 iattrs, OrvaObject *ilgen, OrvaArray *code)
{
	if (!needs_body (attrs, iattrs))
		return;
	if (!ilgen && !code)
		orva_raise_exception (orva_get_exception_argument (NULL, "a method does not have any IL associated"));
	orva_reflection_check_ilgen ((OrvaReflectionILGen *) ilgen);
}

// Walks the type and, through recursion, its nested types at any depth. It only reads the
// builders, so an exception here leaves both them and the image unchanged.
static void
check_type_bodies (OrvaReflectionTypeBuilder *tb)
{
	for (guint32 i = 0; i < len (tb->ctors); ++i) {
		OrvaReflectionCtorBuilder *cb = elem<OrvaReflectionCtorBuilder *> (tb->ctors, i);
		check_body (cb->attrs, cb->iattrs, cb->ilgen, NULL);
	}
	// The methods array can be longer than the number of methods in use, so the loop stops at
	// num_methods as well as at the array length. Elements past num_methods are not looked at.
	for (guint32 i = 0; tb->methods && i < (guint32) tb->num_methods && i < len (tb->methods); ++i) {
		OrvaReflectionMethodBuilder *mb = elem<OrvaReflectionMethodBuilder *> (tb->methods, i);
		check_body (mb->attrs, mb->iattrs, mb->ilgen, mb->code);
	}
	for (guint32 i = 0; i < len (tb->subtypes); ++i)
		check_type_bodies (elem<OrvaReflectionTypeBuilder *> (tb->subtypes, i));
}

extern "C" void
orva_image_check_method_bodies (OrvaReflectionModuleBuilder *mb)
{
	for (guint32 i = 0; i < len (mb->global_methods); ++i) {
		OrvaReflectionMethodBuilder *m = elem<OrvaReflectionMethodBuilder *> (mb->global_methods, i);
		check_body (m->attrs, m->iattrs, m->ilgen, m->code);
	}
	for (guint32 i = 0; mb->types && i < (guint32) mb->num_types && i < len (mb->types); ++i)
		check_type_bodies (elem<OrvaReflectionTypeBuilder *> (mb->types, i));
}

/* ---- attributes and security ---- */

extern "C" void
orva_image_add_cattrs (OrvaDynamicImage *assembly, guint32 idx, guint32 type, OrvaArray *cattrs)
{
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_CUSTOMATTRIBUTE];
	for (guint32 i = 0; i < len (cattrs); ++i) {
		OrvaReflectionCustomAttrBuilder *cattr = elem<OrvaReflectionCustomAttrBuilder *> (cattrs, i);
		guint32 token = orva_image_create_token (assembly, cattr->ctor, FALSE, FALSE);
		guint32 ctor_cell;
		// The table byte of the token picks the tag of the 3-bit coded constructor cell: 2 for a
		// method definition, 3 for a member reference. Token 0x06000005 becomes (5 << 3) | 2 = 42.
		switch (token >> 24) {
		case ORVA_TABLE_METHOD:
			ctor_cell = ((token & 0xFFFFFF) << 3) | 2;
			// Remembers which constructor object stands behind the token. fixup_cattrs rebuilds
			// the same token from the cell and looks the object up here, so the entry has to be
			// made for each definition cell that is written.
			orva_g_hash_table_insert (assembly->cattr_ctor_tokens, GUINT_TO_POINTER (token), cattr->ctor);
			break;
		case ORVA_TABLE_MEMBERREF:
			ctor_cell = ((token & 0xFFFFFF) << 3) | 3;
			break;
		default:
			orvaeg_warning ("got wrong token in custom attr");
			// Skips the attribute before a row is reserved, so the table gets no blank row for it.
			continue;
		}
		reserve_rows (table, 1);
		guint32 *values = next_row (table);
		// The parent cell keeps a 5-bit tag below the row number. The assembly, row 1 with tag 14,
		// gives (1 << 5) | 14 = 46, and the module, row 1 with tag 7, gives 39.
		values [ORVA_DYN_CUSTOM_ATTR_PARENT] = (idx << 5) | type;
		values [ORVA_DYN_CUSTOM_ATTR_TYPE] = ctor_cell;
		guint32 n = len (cattr->data);
		char lenbuf [8], *end;
		// A blob starts with its encoded length. The prefix is built apart from the data and both
		// are handed over together, so an attribute without data still yields a blob that consists
		// of a zero length.
		orva_metadata_encode_value (n, lenbuf, &end);
		values [ORVA_DYN_CUSTOM_ATTR_VALUE] = add_to_blob_cached (assembly, lenbuf, (int) (end - lenbuf),
		        n ? (const char *) cattr->data->vector : NULL, (int) n);
	}
}

extern "C" void
orva_image_add_decl_security (OrvaDynamicImage *assembly, guint32 parent_token, OrvaArray *permissions)
{
	guint32 count = len (permissions);
	// Returning before the switch lets a member without permissions through whatever its token is.
	// Only a member that does have permissions can be refused for its table.
	if (!count)
		return;
	guint32 tag;
	switch (parent_token >> 24) {
	case ORVA_TABLE_TYPEDEF: tag = 0; break;
	case ORVA_TABLE_METHOD: tag = 1; break;
	case ORVA_TABLE_ASSEMBLY: tag = 2; break;
	default:
		orva_raise_exception (orva_get_exception_argument ("permissions", "No declarative security for this member."));
		return;
	}
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_DECLSECURITY];
	reserve_rows (table, count);
	// A 2-bit tag sits below the row number: for the assembly token 0x20000001 the cell is (1 <<
	// 2) | 2 = 6.
	guint32 parent = ((parent_token & 0xFFFFFF) << 2) | tag;
	for (guint32 i = 0; i < count; ++i) {
		// The array holds the permission sets in place, as structures and not as references, hence
		// the address of an element.
		OrvaReflectionPermissionSet *perm = &((OrvaReflectionPermissionSet *) permissions->vector) [i];
		guint32 nchars = perm->pset ? (guint32) orva_string_length (perm->pset) : 0;
		char lenbuf [8], *end;
		// The set is stored as the UTF-16 characters of the string, two bytes each, so the length
		// in bytes is twice the character count. A null set gives an empty blob.
		orva_metadata_encode_value (nchars * 2, lenbuf, &end);
		guint32 *values = next_row (table);
		values [ORVA_DECL_SECURITY_ACTION] = perm->action;
		values [ORVA_DECL_SECURITY_PARENT] = parent;
		values [ORVA_DECL_SECURITY_PERMISSIONSET] = add_to_blob_cached (assembly, lenbuf, (int) (end - lenbuf),
		        nchars ? (const char *) orva_string_chars (perm->pset) : NULL, (int) (nchars * 2));
	}
}

/* ---- methods and fields ---- */

static guint32
module_ref_row (OrvaDynamicImage *assembly, guint32 name)
{
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_MODULEREF];
	// Looks for a row with the same name index first, so several imports from one library share a
	// single ModuleRef row. Comparing indexes instead of text relies on the string heap giving
	// equal strings the same index.
	for (guint32 r = 1; r <= table->rows; ++r)
		if (orva_dynamic_table_row (table, r) [ORVA_MODULEREF_NAME] == name)
			return r;
	orva_dynamic_table_add_row (table) [ORVA_MODULEREF_NAME] = name;
	return table->rows;
}

// Reserves the rows but fills none of them: each parameter is queued in gen_params with its owner,
// and orva_image_build_metadata has the rows written once all types and methods have been handled.
// The owner cell has a 1-bit tag, 0 for a type and 1 for a method.
static void
add_generic_params (OrvaDynamicImage *assembly, OrvaArray *gparams, guint32 owner)
{
	guint32 n = len (gparams);
	if (!n)
		return;
	reserve_rows (&assembly->tables [ORVA_TABLE_GENERICPARAM], n);
	for (guint32 i = 0; i < n; ++i) {
		OrvaDynamicGenericParamEntry *entry = (OrvaDynamicGenericParamEntry *) orvaeg_malloc0 (sizeof (OrvaDynamicGenericParamEntry));
		entry->owner = owner;
		/* The builder stays reachable from its method or type builder while the image is saved. */
		entry->gparam = elem<OrvaObject *> (gparams, i);
		orvaeg_g_ptr_array_add (assembly->gen_params, entry);
	}
}

// Adds the Method row of a method builder, then the rows that hang on it: the import of a P/Invoke
// method and the generic parameters. The caller must have reserved the Method row.
static void
orva_image_get_method_info (OrvaReflectionMethodBuilder *mb, OrvaDynamicImage *assembly)
{
	ReflectionMethodBuilder rmb;
	reflection_methodbuilder_from_method_builder (&rmb, mb);
	orva_image_basic_method (&rmb, assembly);
	// The row number has to be in the builder before the lines below, which build the import and
	// generic parameter owner cells from it.
	mb->table_idx = *rmb.table_idx;

	if (mb->dll) {
		// Charset values count from 1 and go into the bits above bit 0, while the calling
		// convention starts at bit 8. With charset 3, convention 1 and no extra flags the result
		// is (2 * 2) | 0x100 = 0x104. A charset of 0 sets no charset bits.
		guint32 flags = (mb->charset ? (mb->charset - 1) * 2 : 0) | mb->extra_flags | (mb->native_cc << 8);
		// Without an explicit entry point the import uses the method's own name.
		guint32 import_name = mb->dllentry ? heap_name (assembly, mb->dllentry) : heap_name (assembly, mb->name);
		guint32 scope = module_ref_row (assembly, heap_name (assembly, mb->dll));
		guint32 *values = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_IMPLMAP]);
		values [ORVA_IMPLMAP_FLAGS] = flags;
		values [ORVA_IMPLMAP_MEMBER] = (mb->table_idx << 1) | 1;
		values [ORVA_IMPLMAP_NAME] = import_name;
		values [ORVA_IMPLMAP_SCOPE] = scope;
	}
	add_generic_params (assembly, mb->generic_params, (mb->table_idx << 1) | 1);
}

// Adds the Field row and, as the builder asks for them, the layout, constant, RVA and marshalling
// rows that point back to it. The caller must have reserved the Field row.
static void
orva_image_get_field_info (OrvaReflectionFieldBuilder *fb, OrvaDynamicImage *assembly)
{
	OrvaError error;
	orva_error_init (&error);
	// Sets the flag in the builder before the attributes are stored, so the Field row of a literal
	// announces the Constant row added further down.
	if (fb->attrs & FIELD_ATTRIBUTE_LITERAL)
		fb->attrs |= FIELD_ATTRIBUTE_HAS_DEFAULT;
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_FIELD];
	guint32 row = table->next_idx++;
	fb->table_idx = row;
	// Lets fixup_row find the row when emitted IL refers to the field by its runtime field object
	// and not by the builder.
	if (fb->handle)
		orvaeg_g_hash_table_insert (assembly->field_to_row, fb->handle, GUINT_TO_POINTER (row));
	guint32 name = heap_name (assembly, fb->name);
	// The signature is encoded before the row is fetched, so a failure raises with the cells of
	// the row still unwritten.
	guint32 sig = field_encode_signature (assembly, (OrvaObject *) fb, &error);
	raise_if_error (&error);
	guint32 *values = orva_dynamic_table_row (table, row);
	values [ORVA_DYN_FIELD_FLAGS] = fb->attrs;
	values [ORVA_DYN_FIELD_NAME] = name;
	values [ORVA_DYN_FIELD_SIGNATURE] = sig;

	// -1 means that no offset was set. Offset 0 is a real position and does get a FieldLayout row.
	if (fb->offset != -1) {
		guint32 *fl = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_FIELDLAYOUT]);
		fl [ORVA_DYN_FIELD_LAYOUT_OFFSET] = (guint32) fb->offset;
		fl [ORVA_DYN_FIELD_LAYOUT_FIELD] = row;
	}
	if (fb->attrs & FIELD_ATTRIBUTE_LITERAL) {
		guint32 field_type = 0;
		guint32 blob = encode_constant (assembly, fb->def_value, &field_type, &error);
		raise_if_error (&error);
		guint32 *c = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_CONSTANT]);
		c [ORVA_DYN_CONSTANT_TYPE] = field_type;
		c [ORVA_DYN_CONSTANT_PADDING] = 0;
		// The constant's parent has a 2-bit tag, 0 for a field, so field row 5 gives 20.
		// Properties use the same table with tag 2.
		c [ORVA_DYN_CONSTANT_PARENT] = row << 2;
		c [ORVA_DYN_CONSTANT_VALUE] = blob;
	}
	if (fb->attrs & FIELD_ATTRIBUTE_HAS_FIELD_RVA) {
		guint32 offset;
		guint32 n = len (fb->rva_data);
		if (n) {
			// Data of more than 9 bytes starts at an aligned position of the code stream; shorter
			// data is appended right behind what is there.
			if (n > 9)
				orva_dynamic_stream_align (&assembly->code);
			offset = orva_dynamic_stream_add_data (&assembly->code, fb->rva_data->vector, n);
		} else {
			OrvaType *type = orva_reflection_type_get_handle (fb->type);
			guint32 size = type ? (guint32) orva_class_value_size (orva_class_from_orva_type (type), NULL) : 0;
			// A field mapped to an RVA without initial data still needs storage, so zero bytes of
			// the size of its type are set aside. A type without a runtime handle counts as size
			// 0.
			offset = orva_dynamic_stream_add_zero (&assembly->code, size);
		}
		guint32 *rva = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_FIELDRVA]);
		// The data lies in the code stream, and the stream offset becomes an RVA by adding the
		// start of .text: offset 0x50 with text_rva 0x2000 gives 0x2050. This is why text_rva has
		// to be set before fields are written.
		rva [ORVA_DYN_FIELD_RVA_RVA] = offset + assembly->text_rva;
		rva [ORVA_DYN_FIELD_RVA_FIELD] = row;
	}
	if (fb->marshal_info) {
		guint32 blob = encode_marshal_blob (assembly, fb->marshal_info, &error);
		raise_if_error (&error);
		guint32 *fm = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_FIELDMARSHAL]);
		// The parent cell has a 1-bit tag, which is 0 for a field.
		fm [ORVA_DYN_FIELD_MARSHAL_PARENT] = row << 1;
		fm [ORVA_DYN_FIELD_MARSHAL_NATIVE_TYPE] = blob;
	}
}

// Adds one MethodImpl row for each method that mb overrides explicitly. It runs after the rows of
// all types are in place, because the body cell and the class cell are read from the builders'
// table_idx.
static void
orva_image_add_methodimpl (OrvaDynamicImage *assembly, OrvaReflectionMethodBuilder *mb)
{
	OrvaReflectionTypeBuilder *tb = (OrvaReflectionTypeBuilder *) mb->type;
	for (guint32 i = 0; i < len (mb->override_methods); ++i) {
		OrvaObject *decl = elem<OrvaObject *> (mb->override_methods, i);
		guint32 token = orva_image_create_token (assembly, decl, FALSE, FALSE);
		guint32 coded;
		switch (token >> 24) {
		// Both method cells have a 1-bit tag, 0 for a definition and 1 for a member reference:
		// definition row 7 gives 14 and reference row 7 gives 15. The body is a method of this
		// module, so its tag is 0.
		case ORVA_TABLE_METHOD: coded = (token & 0xFFFFFF) << 1; break;
		case ORVA_TABLE_MEMBERREF: coded = ((token & 0xFFFFFF) << 1) | 1; break;
		default:
			orva_raise_exception (orva_get_exception_argument ("methodInfoDeclaration",
			        "The overridden method is neither a method definition nor a method reference."));
			return;
		}
		guint32 *values = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_METHODIMPL]);
		values [ORVA_DYN_METHODIMPL_CLASS] = tb->table_idx;
		values [ORVA_DYN_METHODIMPL_BODY] = mb->table_idx << 1;
		values [ORVA_DYN_METHODIMPL_DECLARATION] = coded;
	}
}

/* ---- types ---- */

static void
encode_type_object (OrvaDynamicImage *assembly, OrvaObject *type, SignatureBuffer *buf)
{
	OrvaType *t = type ? orva_reflection_type_get_handle ((OrvaReflectionType *) type) : NULL;
	// A null type, or one without a runtime handle, is encoded as void, which covers a getter that
	// has no return type set.
	if (t)
		orva_image_encode_type_raise (assembly, t, buf);
	else
		sigbuffer_add_byte (buf, ORVA_TYPE_VOID);
}

// Builds the signature from the accessors rather than from the property builder: the getter if
// there is one, otherwise the setter, and the declared type only when neither can supply it.
static guint32
property_encode_signature (OrvaDynamicImage *assembly, OrvaReflectionPropertyBuilder *pb)
{
	OrvaReflectionMethodBuilder *getter = (OrvaReflectionMethodBuilder *) pb->get_method;
	OrvaReflectionMethodBuilder *setter = (OrvaReflectionMethodBuilder *) pb->set_method;
	guint32 nparams = 0;
	if (getter)
		nparams = len (getter->parameters);
	else if (setter && len (setter->parameters))
		nparams = len (setter->parameters) - 1;
	SignatureBuffer buf;
	sigbuffer_init (&buf, 32);
	// 0x08 marks a property signature and 0x20 says that the accessors take an instance.
	sigbuffer_add_byte (&buf, (pb->call_conv & 0x20) ? 0x28 : 0x08);
	sigbuffer_add_value (&buf, nparams);
	if (getter) {
		encode_type_object (assembly, (OrvaObject *) getter->rtype, &buf);
		for (guint32 i = 0; i < nparams; ++i)
			encode_type_object (assembly, elem<OrvaObject *> (getter->parameters, i), &buf);
	} else if (setter && len (setter->parameters)) {
		/* The value parameter is the property type. */
		encode_type_object (assembly, elem<OrvaObject *> (setter->parameters, nparams), &buf);
		for (guint32 i = 0; i < nparams; ++i)
			encode_type_object (assembly, elem<OrvaObject *> (setter->parameters, i), &buf);
	} else {
		encode_type_object (assembly, (OrvaObject *) pb->type, &buf);
	}
	guint32 idx = sigbuffer_add_to_blob_cached (assembly, &buf);
	sigbuffer_free (&buf);
	return idx;
}

static guint32
method_row (OrvaObject *method)
{
	return ((OrvaReflectionMethodBuilder *) method)->table_idx;
}

// Adds the row that ties an accessor to its event or property. A missing accessor gets no row, so
// the callers count the non-null ones when they reserve; the two must agree or reserved rows would
// stay blank.
static void
add_semantics (OrvaDynamicTable *table, guint32 kind, OrvaObject *method, guint32 association)
{
	if (!method)
		return;
	guint32 *values = next_row (table);
	values [ORVA_DYN_METHOD_SEMA_SEMANTICS] = kind;
	values [ORVA_DYN_METHOD_SEMA_METHOD] = method_row (method);
	values [ORVA_DYN_METHOD_SEMA_ASSOCIATION] = association;
}

// Writes the events of one type as an unbroken run of rows, with one EventMap row that names the
// start of the run. A type without events gets no map row.
static void
type_add_events (OrvaDynamicImage *assembly, OrvaReflectionTypeBuilder *tb)
{
	guint32 n = len (tb->events);
	if (!n)
		return;
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_EVENT];
	OrvaDynamicTable *sema = &assembly->tables [ORVA_TABLE_METHODSEMANTICS];
	reserve_rows (table, n);
	guint32 *map = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_EVENTMAP]);
	map [ORVA_DYN_EVENT_MAP_PARENT] = tb->table_idx;
	// Read before the loop advances next_idx, so it is the row of the type's first event.
	map [ORVA_DYN_EVENT_MAP_EVENTLIST] = table->next_idx;
	for (guint32 i = 0; i < n; ++i) {
		OrvaReflectionEventBuilder *eb = elem<OrvaReflectionEventBuilder *> (tb->events, i);
		guint32 row = eb->table_idx = table->next_idx++;
		guint32 *values = orva_dynamic_table_row (table, row);
		values [ORVA_DYN_EVENT_FLAGS] = eb->attrs;
		values [ORVA_DYN_EVENT_NAME] = heap_name (assembly, eb->name);
		values [ORVA_DYN_EVENT_TYPE] = typedef_or_ref (assembly, eb->type);
		reserve_rows (sema, (eb->add_method ? 1 : 0) + (eb->remove_method ? 1 : 0) + (eb->raise_method ? 1 : 0));
		// The association has a 1-bit tag, 0 for an event and 1 for a property: event row 3 gives
		// 6, property row 3 gives 7. The tag keeps the two apart in the one MethodSemantics table.
		add_semantics (sema, METHOD_SEMANTIC_ADD_ON, eb->add_method, row << 1);
		add_semantics (sema, METHOD_SEMANTIC_REMOVE_ON, eb->remove_method, row << 1);
		add_semantics (sema, METHOD_SEMANTIC_FIRE, eb->raise_method, row << 1);
	}
}

// Works like type_add_events, with PropertyMap in place of EventMap, and adds a Constant row for
// each property that has a default value.
static void
type_add_properties (OrvaDynamicImage *assembly, OrvaReflectionTypeBuilder *tb)
{
	guint32 n = len (tb->properties);
	if (!n)
		return;
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_PROPERTY];
	OrvaDynamicTable *sema = &assembly->tables [ORVA_TABLE_METHODSEMANTICS];
	reserve_rows (table, n);
	guint32 *map = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_PROPERTYMAP]);
	map [ORVA_DYN_PROPERTY_MAP_PARENT] = tb->table_idx;
	map [ORVA_DYN_PROPERTY_MAP_PROPERTY_LIST] = table->next_idx;
	for (guint32 i = 0; i < n; ++i) {
		OrvaReflectionPropertyBuilder *pb = elem<OrvaReflectionPropertyBuilder *> (tb->properties, i);
		guint32 row = pb->table_idx = table->next_idx++;
		guint32 name = heap_name (assembly, pb->name);
		guint32 sig = property_encode_signature (assembly, pb);
		guint32 *values = orva_dynamic_table_row (table, row);
		values [ORVA_DYN_PROPERTY_FLAGS] = pb->attrs;
		values [ORVA_DYN_PROPERTY_NAME] = name;
		values [ORVA_DYN_PROPERTY_TYPE] = sig;
		reserve_rows (sema, (pb->get_method ? 1 : 0) + (pb->set_method ? 1 : 0));
		add_semantics (sema, METHOD_SEMANTIC_GETTER, pb->get_method, (row << 1) | 1);
		add_semantics (sema, METHOD_SEMANTIC_SETTER, pb->set_method, (row << 1) | 1);
		if (pb->attrs & PROPERTY_ATTRIBUTE_HAS_DEFAULT) {
			OrvaError error;
			orva_error_init (&error);
			guint32 field_type = 0;
			guint32 blob = encode_constant (assembly, pb->def_value, &field_type, &error);
			raise_if_error (&error);
			guint32 *c = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_CONSTANT]);
			c [ORVA_DYN_CONSTANT_TYPE] = field_type;
			c [ORVA_DYN_CONSTANT_PADDING] = 0;
			// Tag 2 marks a property as the parent, so property row 3 gives (3 << 2) | 2 = 14.
			c [ORVA_DYN_CONSTANT_PARENT] = (row << 2) | 2;
			c [ORVA_DYN_CONSTANT_VALUE] = blob;
		}
	}
}

// Recognises the root of the class hierarchy by its name when the core library itself is being
// built; that type must have no base type in its row.
static gboolean
is_system_object (OrvaReflectionTypeBuilder *tb)
{
	if (!tb->name || !tb->nspace)
		return FALSE;
	char *name = orva_string_to_utf8_ignore (tb->name);
	char *nspace = orva_string_to_utf8_ignore (tb->nspace);
	gboolean res = !strcmp (name, "Object") && !strcmp (nspace, "System");
	orvaeg_g_free (name);
	orvaeg_g_free (nspace);
	return res;
}

// Fills the TypeDef row of one type and adds the rows of its members. The row number was settled
// earlier and is not taken from next_idx, so the call order has to follow the row numbers for the
// member lists to come out right.
static void
type_add_rows (OrvaDynamicImage *assembly, OrvaReflectionTypeBuilder *tb)
{
	guint32 row = tb->table_idx;
	guint32 *values = orva_dynamic_table_row (&assembly->tables [ORVA_TABLE_TYPEDEF], row);
	values [ORVA_DYN_TYPEDEF_FLAGS] = tb->attrs;
	values [ORVA_DYN_TYPEDEF_NAME] = heap_name (assembly, tb->name);
	values [ORVA_DYN_TYPEDEF_NAMESPACE] = heap_name_or_empty (assembly, tb->nspace);
	// 0 means no base type. It is used for interfaces and System.Object even if the builder has a
	// parent set.
	if (!tb->parent || is_system_object (tb) || (tb->attrs & TYPE_ATTRIBUTE_INTERFACE))
		values [ORVA_DYN_TYPEDEF_EXTENDS] = 0;
	else
		values [ORVA_DYN_TYPEDEF_EXTENDS] = typedef_or_ref (assembly, tb->parent);
	// Both lists are stored before any member is added, so they name the first field and method of
	// this type. A list ends where that of the next row begins: if this type starts at field 4 and
	// has 3 fields, the next type starts at 7. A type without fields has the same start as its
	// successor.
	values [ORVA_DYN_TYPEDEF_FIELD_LIST] = assembly->tables [ORVA_TABLE_FIELD].next_idx;
	values [ORVA_DYN_TYPEDEF_METHOD_LIST] = assembly->tables [ORVA_TABLE_METHOD].next_idx;

	// Auto layout is the zero value of the mask and takes no ClassLayout row. Neither does a type
	// with explicit or sequential layout that sets no positive size or packing.
	if ((tb->attrs & TYPE_ATTRIBUTE_LAYOUT_MASK) && (tb->class_size > 0 || tb->packing_size > 0)) {
		guint32 *cl = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_CLASSLAYOUT]);
		cl [ORVA_DYN_CLASS_LAYOUT_PACKING_SIZE] = (guint32) tb->packing_size;
		cl [ORVA_DYN_CLASS_LAYOUT_CLASS_SIZE] = (guint32) tb->class_size;
		cl [ORVA_DYN_CLASS_LAYOUT_PARENT] = row;
	}
	for (guint32 i = 0; i < len (tb->interfaces); ++i) {
		guint32 iface = typedef_or_ref (assembly, elem<OrvaReflectionType *> (tb->interfaces, i));
		guint32 *ii = orva_dynamic_table_add_row (&assembly->tables [ORVA_TABLE_INTERFACEIMPL]);
		ii [ORVA_DYN_INTERFACEIMPL_CLASS] = row;
		ii [ORVA_DYN_INTERFACEIMPL_INTERFACE] = iface;
	}
	if (tb->fields) {
		// A negative count is raised to 0 before the unsigned cast, which would otherwise turn it
		// into a huge number, and the array length caps it from above. The number of rows reserved
		// is therefore the number the loop writes.
		guint32 n = std::min ((guint32) std::max (tb->num_fields, 0), len (tb->fields));
		reserve_rows (&assembly->tables [ORVA_TABLE_FIELD], n);
		for (guint32 i = 0; i < n; ++i)
			orva_image_get_field_info (elem<OrvaReflectionFieldBuilder *> (tb->fields, i), assembly);
	}
	if (len (tb->ctors)) {
		// Constructors take the first Method rows of the type and the other methods follow
		// directly, so together they form the one run that the method list describes.
		reserve_rows (&assembly->tables [ORVA_TABLE_METHOD], len (tb->ctors));
		for (guint32 i = 0; i < len (tb->ctors); ++i) {
			OrvaReflectionCtorBuilder *cb = elem<OrvaReflectionCtorBuilder *> (tb->ctors, i);
			ReflectionMethodBuilder rmb;
			reflection_methodbuilder_from_ctor_builder (&rmb, cb);
			orva_image_basic_method (&rmb, assembly);
			cb->table_idx = *rmb.table_idx;
		}
	}
	if (tb->methods) {
		guint32 n = std::min ((guint32) std::max (tb->num_methods, 0), len (tb->methods));
		reserve_rows (&assembly->tables [ORVA_TABLE_METHOD], n);
		for (guint32 i = 0; i < n; ++i)
			orva_image_get_method_info (elem<OrvaReflectionMethodBuilder *> (tb->methods, i), assembly);
	}
	type_add_events (assembly, tb);
	type_add_properties (assembly, tb);
	// Tag 0 in the low bit says that the owner is a type.
	add_generic_params (assembly, tb->generic_params, row << 1);
	orva_image_add_decl_security (assembly, ORVA_TOKEN_TYPE_DEF | row, tb->permissions);
	if (len (tb->subtypes)) {
		OrvaDynamicTable *nested = &assembly->tables [ORVA_TABLE_NESTEDCLASS];
		reserve_rows (nested, len (tb->subtypes));
		for (guint32 i = 0; i < len (tb->subtypes); ++i) {
			guint32 *nc = next_row (nested);
			// A nested type may not have been written yet, but its table_idx is already final, so
			// the order in which types are handled does not matter here.
			nc [ORVA_DYN_NESTED_CLASS_NESTED] = elem<OrvaReflectionTypeBuilder *> (tb->subtypes, i)->table_idx;
			nc [ORVA_DYN_NESTED_CLASS_ENCLOSING] = row;
		}
	}
}

/* The builder, then its nested types depth first. The builders stay reachable from the module
 * builder while the list lives. */
static void
collect_types (std::vector<OrvaReflectionTypeBuilder *> &types, OrvaReflectionTypeBuilder *tb)
{
	types.push_back (tb);
	for (guint32 i = 0; i < len (tb->subtypes); ++i)
		collect_types (types, elem<OrvaReflectionTypeBuilder *> (tb->subtypes, i));
}

// Orders types by their TypeDef row. Taking them in this order makes the field and method lists
// ascend from row to row.
static bool
compare_types_by_table_idx (const OrvaReflectionTypeBuilder *a, const OrvaReflectionTypeBuilder *b)
{
	return a->table_idx < b->table_idx;
}

/* ---- the manifest ---- */

static guint16
version_part (const char **p)
{
	char *end;
	guint16 v = (guint16) strtol (*p, &end, 10);
	*p = end;
	if (**p == '.' || **p == '*')
		(*p)++;
	return v;
}

// Sets aside a zeroed signature buffer whose size follows from the length of the public key. It
// reads assembly->public_key for a 16-byte key, so the key must have been copied there first.
static void
set_strong_name_size (OrvaDynamicImage *assembly, guint32 n)
{
	guint32 size;
	if (n == 16) {
		size = 128;
		if (!orva_is_ecma_key ((const char *) assembly->public_key, 16))
			orvaeg_warning ("Invalid public key length: %d bits (total: %d)", -128, 16);
	} else if (n < 80) {
		size = 128;
		orvaeg_warning ("Invalid public key length: %d bits (total: %d)", ((int) n - 32) * 8, (int) n);
	} else {
		// The key blob is 32 bytes longer than the signature: a 160-byte key gives a signature of
		// 128 bytes.
		size = n - 32;
	}
	assembly->strong_name_size = size;
	orvaeg_g_free (assembly->strong_name);
	assembly->strong_name = (char *) orvaeg_malloc0 (size);
}

// Writes the single Assembly row and, if there is a public key, keeps the image's own copy of it.
static void
add_assembly_row (OrvaDynamicImage *assembly, OrvaReflectionAssemblyBuilder *ab)
{
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_ASSEMBLY];
	orva_dynamic_table_alloc_rows (table, 1);
	guint32 *values = orva_dynamic_table_row (table, 1);
	values [ORVA_ASSEMBLY_HASH_ALG] = ab->algid ? ab->algid : 0x8004;
	values [ORVA_ASSEMBLY_NAME] = heap_name_or_empty (assembly, ab->name);
	values [ORVA_ASSEMBLY_CULTURE] = heap_name_or_empty (assembly, ab->culture);
	values [ORVA_ASSEMBLY_PUBLIC_KEY] = 0;
	guint32 n = len (ab->public_key);
	if (n) {
		char lenbuf [8], *end;
		orva_metadata_encode_value (n, lenbuf, &end);
		values [ORVA_ASSEMBLY_PUBLIC_KEY] = orva_dynamic_stream_add_data (&assembly->blob_heap, lenbuf, (guint32) (end - lenbuf));
		// The length prefix and the key are added by two calls and have to lie next to each other,
		// so nothing else may go into the blob heap between them.
		orva_dynamic_stream_add_data (&assembly->blob_heap, ab->public_key->vector, n);
		orvaeg_g_free (assembly->public_key);
		assembly->public_key = (guint8 *) orvaeg_malloc (n);
		memcpy (assembly->public_key, ab->public_key->vector, n);
		assembly->public_key_len = (int) n;
		set_strong_name_size (assembly, n);
	}
	values [ORVA_ASSEMBLY_FLAGS] = ab->flags;
	guint16 parts [4] = { 0, 0, 0, 0 };
	if (ab->version) {
		char *text = orva_string_to_utf8_ignore (ab->version);
		const char *p = text;
		for (int i = 0; i < 4 && *p; ++i)
			parts [i] = version_part (&p);
		orvaeg_g_free (text);
	}
	values [ORVA_ASSEMBLY_MAJOR_VERSION] = parts [0];
	values [ORVA_ASSEMBLY_MINOR_VERSION] = parts [1];
	values [ORVA_ASSEMBLY_BUILD_NUMBER] = parts [2];
	values [ORVA_ASSEMBLY_REV_NUMBER] = parts [3];
}

// Adds one resource row. The implementation cell says where the bytes are: add_manifest passes the
// coded File row of the module that holds them.
extern "C" void
assembly_add_resource_manifest (OrvaReflectionResource *res, OrvaDynamicImage *assembly, guint32 implementation)
{
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_MANIFESTRESOURCE];
	guint32 name = heap_name (assembly, res->name);
	guint32 *values = orva_dynamic_table_add_row (table);
	values [ORVA_MANIFEST_OFFSET] = res->offset;
	values [ORVA_MANIFEST_FLAGS] = res->attrs;
	values [ORVA_MANIFEST_NAME] = name;
	values [ORVA_MANIFEST_IMPLEMENTATION] = implementation;
}

// Describes the whole assembly from its main module: the Assembly row, a File row for each other
// module, the types those modules export, forwarded types and the resources of the other modules.
static void
add_manifest (OrvaDynamicImage *assembly, OrvaReflectionModuleBuilder *mb)
{
	OrvaReflectionAssemblyBuilder *ab = mb->assemblyb;
	add_assembly_row (assembly, ab);

	// Counts along with the File rows, so that exported types can name the file they live in. The
	// counter has to be raised once for each file added, in the same order.
	guint32 file_num = 0;
	for (guint32 i = 0; i < len (ab->modules); ++i) {
		OrvaReflectionModuleBuilder *other = elem<OrvaReflectionModuleBuilder *> (ab->modules, i);
		// The manifest module is not listed as a file of its own assembly.
		if (other == mb)
			continue;
		orva_image_fill_file_table ((OrvaObject *) other, assembly);
		file_num++;
		for (guint32 j = 0; other->types && j < (guint32) other->num_types && j < len (other->types); ++j)
			orva_image_fill_export_table (elem<OrvaReflectionTypeBuilder *> (other->types, j), file_num, 0, assembly);
	}
	for (guint32 i = 0; i < len (ab->loaded_modules); ++i) {
		OrvaReflectionModuleBuilder *module = elem<OrvaReflectionModuleBuilder *> (ab->loaded_modules, i);
		orva_image_fill_file_table ((OrvaObject *) module, assembly);
		file_num++;
		OrvaImage *image = module->image;
		for (guint32 r = 1; r <= image->tables [ORVA_TABLE_TYPEDEF].rows; ++r) {
			/* Nested types are refused at the top level and come after their enclosing type. */
			OrvaClass *klass = orva_class_get (image, ORVA_TOKEN_TYPE_DEF | r);
			if (klass)
				orva_image_fill_export_table_from_class (klass, file_num, 0, assembly);
		}
	}
	for (guint32 i = 0; i < len (ab->type_forwarders); ++i) {
		OrvaReflectionType *t = elem<OrvaReflectionType *> (ab->type_forwarders, i);
		// Empty slots in the forwarder array are passed over, while a type without a runtime
		// handle is refused.
		if (!t)
			continue;
		OrvaType *type = orva_reflection_type_get_handle (t);
		if (!type)
			orva_raise_exception (orva_get_exception_argument ("type", "The forwarded type is not a runtime type."));
		add_exported_type (orva_class_from_orva_type (type), assembly, 0);
	}
	// Counts the same modules in the same order as the first loop, so it arrives at the same File
	// row numbers. Loaded modules come later in the File table and do not disturb them.
	guint32 module_num = 0;
	for (guint32 i = 0; i < len (ab->modules); ++i) {
		OrvaReflectionModuleBuilder *other = elem<OrvaReflectionModuleBuilder *> (ab->modules, i);
		if (other == mb)
			continue;
		module_num++;
		// The low two bits are the tag, 0 for a file, so the resources of the second other module
		// get 2 << 2 = 8.
		for (guint32 j = 0; j < len (other->resources); ++j)
			assembly_add_resource_manifest (&((OrvaReflectionResource *) other->resources->vector) [j], assembly,
			        module_num << 2);
	}
}

/* ---- fix-ups ---- */

static guint32
runtime_method_row (OrvaDynamicImage *assembly, OrvaMethod *method)
{
	// A method that is not in the table gives 0, which the callers take as no row, since rows are
	// numbered from 1.
	return GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (assembly->method_to_row, method));
}

/* The row number a placeholder token of emitted IL gets; 0 leaves the token as it is. */
static guint32
fixup_row (OrvaDynamicImage *assembly, guint8 table, OrvaObject *member)
{
	OrvaClass *klass = member->vtable->klass;
	switch (table) {
	case ORVA_TABLE_TYPEDEF:
		return is_sre_class (klass, "TypeBuilder") ? ((OrvaReflectionTypeBuilder *) member)->table_idx : 0;
	case ORVA_TABLE_FIELD:
		if (is_sre_class (klass, "FieldBuilder"))
			return ((OrvaReflectionFieldBuilder *) member)->table_idx;
		// A runtime field or method object has no table_idx, so its row comes from the maps filled
		// while the rows were written. A member missing from them gives 0 and keeps its token.
		if (class_is (klass, "OrvaField"))
			return GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (assembly->field_to_row,
			        ((OrvaReflectionField *) member)->field));
		return 0;
	case ORVA_TABLE_METHOD:
		if (is_sre_class (klass, "MethodBuilder"))
			return ((OrvaReflectionMethodBuilder *) member)->table_idx;
		if (is_sre_class (klass, "ConstructorBuilder"))
			return ((OrvaReflectionCtorBuilder *) member)->table_idx;
		if (class_is (klass, "OrvaMethod") || class_is (klass, "OrvaCMethod"))
			return runtime_method_row (assembly, ((OrvaReflectionMethod *) member)->method);
		return 0;
	case ORVA_TABLE_MEMBERREF:
		if (class_is (klass, "OrvaArrayMethod"))
			return ((OrvaReflectionArrayMethod *) member)->table_idx;
		return 0;
	case ORVA_TABLE_METHODSPEC:
		// Method specifications keep the row number they were emitted with.
		return 0;
	default:
		orva_raise_exception (orva_get_exception_invalid_operation ("Emitted IL holds a token of an unexpected table."));
		return 0;
	}
}

// Called for each IL generator with the offset of its code in the code stream; code_pos is counted
// from that offset. The builders must have their final rows by then.
static void
fixup_method (gpointer key, gpointer value, gpointer user_data)
{
	OrvaReflectionILGen *ilgen = (OrvaReflectionILGen *) key;
	guint32 code_idx = GPOINTER_TO_UINT (value);
	OrvaDynamicImage *assembly = (OrvaDynamicImage *) user_data;
	for (gint32 i = 0; i < ilgen->num_token_fixups; ++i) {
		OrvaILTokenInfo *info = &((OrvaILTokenInfo *) ilgen->token_fixups->vector) [i];
		guint8 *p = (guint8 *) assembly->code.data + code_idx + info->code_pos;
		// The token is stored low byte first, so its fourth byte is the table number. Only the
		// three row bytes are rewritten: row 0x0102 is stored as 02 01 00 and the table byte
		// stays.
		guint32 row = fixup_row (assembly, p [3], info->member);
		if (!row)
			continue;
		p [0] = (guint8) row;
		p [1] = (guint8) (row >> 8);
		p [2] = (guint8) (row >> 16);
	}
}

// Replaces the provisional row in attribute constructor cells by the final Method row. Member
// references, with tag 3, are left alone.
static void
fixup_cattrs (OrvaDynamicImage *assembly)
{
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_CUSTOMATTRIBUTE];
	for (guint32 r = 1; r <= table->rows; ++r) {
		guint32 *values = orva_dynamic_table_row (table, r);
		guint32 cell = values [ORVA_DYN_CUSTOM_ATTR_TYPE];
		if ((cell & 7) != 2)
			continue;
		// Rebuilds the token used as the key in orva_image_add_cattrs: cell 42 gives row 5 and so
		// token 0x06000005. The cell must still hold the provisional row at this point.
		OrvaObject *ctor = (OrvaObject *) orva_g_hash_table_lookup (assembly->cattr_ctor_tokens,
		        GUINT_TO_POINTER (ORVA_TOKEN_METHOD_DEF | (cell >> 3)));
		orvaeg_assert (ctor);
		OrvaMethod *method = NULL;
		if (class_is (ctor->vtable->klass, "OrvaCMethod"))
			method = ((OrvaReflectionMethod *) ctor)->method;
		else if (is_sre_class (ctor->vtable->klass, "ConstructorBuilder"))
			method = ((OrvaReflectionCtorBuilder *) ctor)->mhandle;
		// Without a runtime method or a row for it the cell stays as it was; otherwise a final row
		// of 9 gives (9 << 3) | 2 = 74.
		guint32 row = method ? runtime_method_row (assembly, method) : 0;
		if (row)
			values [ORVA_DYN_CUSTOM_ATTR_TYPE] = (row << 3) | 2;
	}
}

/* ---- the build ---- */

extern "C" void
orva_image_build_metadata (OrvaReflectionModuleBuilder *mb)
{
	if (!mb->dynamic_image)
		orva_image_module_basic_init (mb);
	OrvaDynamicImage *assembly = mb->dynamic_image;
	// A non-zero text_rva marks the image as already built, so a second call returns without
	// adding the rows again.
	if (assembly->text_rva)
		return;
	/* A run-only module keeps no rows or signatures to build from. */
	if (!assembly->save)
		orva_raise_exception (orva_get_exception_invalid_operation ("The module's assembly was not defined to be saved."));
	/* Refusals come before any row, so the fixed module builds from scratch. */
	orva_image_check_method_bodies (mb);
	std::vector<OrvaReflectionTypeBuilder *> types;
	for (guint32 i = 0; mb->types && i < (guint32) mb->num_types && i < len (mb->types); ++i)
		collect_types (types, elem<OrvaReflectionTypeBuilder *> (mb->types, i));
	/* Rows in index order: a nested type with a lower index precedes its enclosing type. */
	std::stable_sort (types.begin (), types.end (), compare_types_by_table_idx);
	/* Each builder writes the TypeDef row of its own index, which signatures already name: the
	 * indexes must be exactly the rows after <Module>, or rows would be missing or written twice. */
	for (size_t i = 0; i < types.size (); ++i)
		if (types [i]->table_idx != i + 2)
			orva_raise_exception (orva_get_exception_invalid_operation (
			        "The type builders of the module do not number its TypeDef rows without gaps."));
	// Set before the first row, because fields with initial data add it to their stream offset.
	assembly->text_rva = 0x2000;

	if (mb->is_main)
		add_manifest (assembly, mb);

	OrvaDynamicTable *typedefs = &assembly->tables [ORVA_TABLE_TYPEDEF];
	orva_dynamic_table_alloc_rows (typedefs, 1);
	// <Module> takes row 1, which is why the builders' own rows are counted from 2.
	guint32 *values = orva_dynamic_table_row (typedefs, typedefs->next_idx++);
	values [ORVA_DYN_TYPEDEF_FLAGS] = 0;
	values [ORVA_DYN_TYPEDEF_NAME] = string_heap_insert (&assembly->string_heap, "<Module>");
	values [ORVA_DYN_TYPEDEF_NAMESPACE] = string_heap_insert (&assembly->string_heap, "");
	values [ORVA_DYN_TYPEDEF_EXTENDS] = 0;
	// Starts both lists at 1. The global methods and fields are added before those of the types,
	// so <Module> owns the rows up to the start of the first type.
	values [ORVA_DYN_TYPEDEF_FIELD_LIST] = 1;
	values [ORVA_DYN_TYPEDEF_METHOD_LIST] = 1;

	guint32 nglobal_methods = len (mb->global_methods);
	reserve_rows (&assembly->tables [ORVA_TABLE_METHOD], nglobal_methods);
	for (guint32 i = 0; i < nglobal_methods; ++i)
		orva_image_get_method_info (elem<OrvaReflectionMethodBuilder *> (mb->global_methods, i), assembly);
	guint32 nglobal_fields = len (mb->global_fields);
	reserve_rows (&assembly->tables [ORVA_TABLE_FIELD], nglobal_fields);
	for (guint32 i = 0; i < nglobal_fields; ++i)
		orva_image_get_field_info (elem<OrvaReflectionFieldBuilder *> (mb->global_fields, i), assembly);

	OrvaDynamicTable *modules = &assembly->tables [ORVA_TABLE_MODULE];
	orva_dynamic_table_alloc_rows (modules, 1);
	mb->table_idx = modules->next_idx++;
	values = orva_dynamic_table_row (modules, mb->table_idx);
	values [ORVA_DYN_MODULE_GENERATION] = 0;
	values [ORVA_DYN_MODULE_NAME] = heap_name_or_empty (assembly, mb->name);
	guint8 guid [16] = { 0 };
	// A missing or short GUID is stored as 16 zero bytes.
	if (len (mb->guid) >= 16)
		memcpy (guid, mb->guid->vector, 16);
	// GUID indexes count whole entries from 1 and not bytes: stream offset 0 gives index 1 and
	// offset 16 gives index 2.
	values [ORVA_DYN_MODULE_MVID] = orva_dynamic_stream_add_data (&assembly->guid, guid, 16) / 16 + 1;
	values [ORVA_DYN_MODULE_ENC] = 0;
	values [ORVA_DYN_MODULE_ENCBASE] = 0;

	reserve_rows (typedefs, (guint32) types.size ());
	// The indexes returned here are dropped. The two loops put the namespaces, then the type
	// names, into the heap together, and type_add_rows asks for the same strings again.
	for (OrvaReflectionTypeBuilder *tb : types)
		heap_name_or_empty (assembly, tb->nspace);
	for (OrvaReflectionTypeBuilder *tb : types)
		heap_name (assembly, tb->name);
	for (OrvaReflectionTypeBuilder *tb : types)
		type_add_rows (assembly, tb);

	OrvaReflectionAssemblyBuilder *ab = mb->assemblyb;
	// Attributes come after the member rows because their parent cells are made from row numbers
	// that were settled above. The last argument but one is the parent tag: 14 assembly, 7 module,
	// 0 method, 4 parameter, 1 field.
	if (mb->is_main && ab) {
		orva_image_add_cattrs (assembly, 1, 14, ab->cattrs);
		orva_image_add_decl_security (assembly, 0x20000001u, ab->permissions_minimum);
		orva_image_add_decl_security (assembly, 0x20000001u, ab->permissions_optional);
		orva_image_add_decl_security (assembly, 0x20000001u, ab->permissions_refused);
	}
	orva_image_add_cattrs (assembly, mb->table_idx, 7, mb->cattrs);
	for (guint32 i = 0; i < nglobal_methods; ++i) {
		OrvaReflectionMethodBuilder *m = elem<OrvaReflectionMethodBuilder *> (mb->global_methods, i);
		orva_image_add_cattrs (assembly, m->table_idx, 0, m->cattrs);
		for (guint32 j = 0; j < len (m->pinfo); ++j) {
			OrvaReflectionParamBuilder *pb = elem<OrvaReflectionParamBuilder *> (m->pinfo, j);
			// The slot of a parameter without a builder is null and has nothing to attach
			// attributes to.
			if (pb)
				orva_image_add_cattrs (assembly, pb->table_idx, 4, pb->cattrs);
		}
	}
	for (guint32 i = 0; i < nglobal_fields; ++i) {
		OrvaReflectionFieldBuilder *fb = elem<OrvaReflectionFieldBuilder *> (mb->global_fields, i);
		orva_image_add_cattrs (assembly, fb->table_idx, 1, fb->cattrs);
	}
	for (guint32 i = 0; mb->types && i < (guint32) mb->num_types && i < len (mb->types); ++i)
		type_add_cattrs (assembly, elem<OrvaReflectionTypeBuilder *> (mb->types, i));
	orva_image_write_generic_param_rows (assembly);

	// By now the types, methods and fields have their final rows, so the tokens in the emitted IL
	// can be patched.
	orva_g_hash_table_foreach (assembly->token_fixups, fixup_method, assembly);

	for (guint32 i = 0; i < nglobal_methods; ++i)
		orva_image_add_methodimpl (assembly, elem<OrvaReflectionMethodBuilder *> (mb->global_methods, i));
	// Taking the types in row order keeps the MethodImpl rows of the types ascending by class.
	// That table is not among sorted_tables, so this loop is what decides its order.
	for (OrvaReflectionTypeBuilder *tb : types)
		for (guint32 i = 0; tb->methods && i < (guint32) tb->num_methods && i < len (tb->methods); ++i)
			orva_image_add_methodimpl (assembly, elem<OrvaReflectionMethodBuilder *> (tb->methods, i));

	fixup_cattrs (assembly);
}

/* ---- serialising ---- */

struct SortKey {
	// The table is sorted on the stored cells, tag bits included, and not on the row numbers
	// inside them.
	int table;
	int first, second; /* columns; second -1 for none */
};

/* The sorted tables that are not written in order, in the order they are sorted. */
static const SortKey sorted_tables [] = {
	{ ORVA_TABLE_CONSTANT, ORVA_DYN_CONSTANT_PARENT, -1 },
	{ ORVA_TABLE_METHODSEMANTICS, ORVA_DYN_METHOD_SEMA_ASSOCIATION, ORVA_DYN_METHOD_SEMA_SEMANTICS },
	{ ORVA_TABLE_CUSTOMATTRIBUTE, ORVA_DYN_CUSTOM_ATTR_PARENT, -1 },
	{ ORVA_TABLE_FIELDMARSHAL, ORVA_DYN_FIELD_MARSHAL_PARENT, -1 },
	{ ORVA_TABLE_NESTEDCLASS, ORVA_DYN_NESTED_CLASS_NESTED, -1 },
	{ ORVA_TABLE_DECLSECURITY, ORVA_DECL_SECURITY_PARENT, -1 },
	{ ORVA_TABLE_INTERFACEIMPL, ORVA_DYN_INTERFACEIMPL_CLASS, ORVA_DYN_INTERFACEIMPL_INTERFACE },
};

/* A stable sort: rows with equal keys keep the order they were added in, so two saves of the same
 * builders give the same tables. */
static void
sort_table_rows (OrvaDynamicTable *table, const SortKey &key)
{
	// Fewer than two rows are in order already.
	guint32 n = table->rows;
	if (n < 2)
		return;
	guint32 cols = table->columns;
	// Sorts a list of row numbers rather than the rows. Rows count from 1 and row 0 of the value
	// array is unused, so row r starts at r * cols.
	std::vector<guint32> order (n);
	for (guint32 i = 0; i < n; ++i)
		order [i] = i + 1;
	const guint32 *v = table->values;
	std::stable_sort (order.begin (), order.end (), [&] (guint32 a, guint32 b) {
		guint32 ka = v [a * cols + key.first], kb = v [b * cols + key.first];
		if (ka != kb)
			return ka < kb;
		// Reports equal keys as not less, which is what makes the stable sort leave such rows in
		// place.
		if (key.second < 0)
			return false;
		// The second key settles equal first keys: with the accessors of one property, the setter
		// row (kind 1) moves ahead of the getter row (kind 2), although the getter was added
		// first.
		return v [a * cols + key.second] < v [b * cols + key.second];
	});
	// The rows are collected in a separate buffer because moving them in place would overwrite
	// rows still to be read. Copying back starts one row in, past the unused row 0.
	std::vector<guint32> sorted ((gsize) n * cols);
	for (guint32 i = 0; i < n; ++i)
		memcpy (&sorted [(gsize) i * cols], v + (gsize) order [i] * cols, cols * sizeof (guint32));
	memcpy (table->values + cols, sorted.data (), sorted.size () * sizeof (guint32));
}

// Writes the low byte first whatever the byte order of the host, and returns the position after it
// so that calls can be chained.
static char *
put_u16 (char *p, guint16 v)
{
	p [0] = (char) v;
	p [1] = (char) (v >> 8);
	return p + 2;
}

static char *
put_u32 (char *p, guint32 v)
{
	for (int i = 0; i < 4; ++i)
		p [i] = (char) (v >> (8 * i));
	return p + 4;
}

static char *
put_u64 (char *p, guint64 v)
{
	p = put_u32 (p, (guint32) v);
	return put_u32 (p, (guint32) (v >> 32));
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
static guint32
align4 (guint32 v)
{
	return (v + 3) & ~3u;
}

// Lays out the root, the stream headers, the tables and the four heaps in one buffer. The image
// keeps the buffer and the caller gets a pointer into it, which is valid until the next call frees
// it. Rows and heap contents must be complete before this runs.
extern "C" const char *
orva_image_serialize_metadata (OrvaDynamicImage *assembly)
{
	OrvaImage *meta = &assembly->image;
	OrvaDynamicStream *streams [5] = { &assembly->tstream, &assembly->string_heap, &assembly->us_heap,
		&assembly->blob_heap, &assembly->guid };
	static const char *const stream_names [5] = { "#~", "#Strings", "#US", "#Blob", "#GUID" };

	// The padding changes the heap lengths, so it has to come before the index widths, the buffer
	// size and the stream headers are taken from them.
	orva_dynamic_stream_align (&assembly->blob_heap);
	orva_dynamic_stream_align (&assembly->guid);
	orva_dynamic_stream_align (&assembly->string_heap);
	orva_dynamic_stream_align (&assembly->us_heap);

	/* An index of a heap of 2^16 bytes or more takes 4 bytes. */
	meta->idx_string_wide = assembly->string_heap.index > 0xFFFF;
	meta->idx_guid_wide = assembly->guid.index > 0xFFFF;
	meta->idx_blob_wide = assembly->blob_heap.index > 0xFFFF;

	guint64 valid = 0;
	guint32 ntables = 0, table_size = 0;
	// The width of a column that refers to another table depends on how many rows that table has.
	// All row counts are therefore in place before the first row size is computed.
	for (int i = 0; i < ORVA_TABLE_NUM; ++i)
		meta->tables [i].rows = assembly->tables [i].rows;
	for (int i = 0; i < ORVA_TABLE_NUM; ++i) {
		if (!assembly->tables [i].rows)
			continue;
		// Bit i is set for table i. Empty tables get no bit, no row count and no data.
		valid |= 1ULL << i;
		ntables++;
		guint32 bitfield;
		int row_size = orva_metadata_compute_size (meta, i, &bitfield);
		meta->tables [i].row_size = row_size;
		meta->tables [i].size_bitfield = bitfield;
		assembly->tables [i].row_size = (guint8) row_size;
		table_size += assembly->tables [i].rows * (guint32) row_size;
	}
	// The table stream is a header of 24 bytes, a 4-byte row count for each table present and the
	// rows. Three tables with 100 bytes of rows give 24 + 12 + 100 = 136.
	assembly->tstream.index = align4 (table_size + 4 * ntables + 24);

	// The extra 256 bytes are for the root, the stream headers and the padding in between; the
	// asserts below check the layout against the space.
	guint32 size = assembly->tstream.index + assembly->string_heap.index + assembly->us_heap.index +
	               assembly->blob_heap.index + assembly->guid.index + 256;
	char *buf = (char *) orvaeg_malloc0 (size);
	orvaeg_g_free ((gpointer) meta->raw_metadata);
	meta->raw_metadata = buf;

	/* The root: signature, versions, the runtime version string with its NUL padded to 4 bytes. */
	char *p = put_u32 (buf, 0x424A5342);
	p = put_u16 (p, (guint16) meta->md_version_major);
	p = put_u16 (p, (guint16) meta->md_version_minor);
	p = put_u32 (p, 0);
	const char *version = meta->version ? meta->version : "";
	// The length counts the closing NUL and the padding: 10 characters give 11 and so 12. The
	// buffer was allocated zeroed, so neither has to be written.
	guint32 vlen = align4 ((guint32) strlen (version) + 1);
	p = put_u32 (p, vlen);
	memcpy (p, version, strlen (version));
	p += vlen;
	p = put_u16 (p, 0);
	p = put_u16 (p, 5);

	// Leaves room for the five stream headers, each of 8 bytes and a padded name: 12 + 20 + 12 +
	// 16 + 16 = 76, which fits in 80.
	guint32 offset = align4 ((guint32) (p - buf) + 80);
	for (int i = 0; i < 5; ++i) {
		streams [i]->offset = offset;
		p = put_u32 (p, offset);
		p = put_u32 (p, streams [i]->index);
		size_t nlen = strlen (stream_names [i]) + 1;
		memcpy (p, stream_names [i], nlen);
		// Each name, with its NUL, is padded to 4 bytes counted from the start of the buffer.
		p = buf + align4 ((guint32) (p - buf + nlen));
		offset = align4 (offset + streams [i]->index);
	}
	// Fails if the headers ran into the table stream, as could happen if a stream were added
	// without raising the 80 above.
	orvaeg_assert (p - buf <= (ptrdiff_t) assembly->tstream.offset);

	p = buf + assembly->tstream.offset;
	p = put_u32 (p, 0);
	*p++ = 2;
	*p++ = 0;
	*p++ = (char) ((meta->idx_string_wide ? 0x01 : 0) | (meta->idx_guid_wide ? 0x02 : 0) | (meta->idx_blob_wide ? 0x04 : 0));
	*p++ = 1;
	p = put_u64 (p, valid);
	// Only tables that are present are marked as sorted.
	p = put_u64 (p, valid & ORVA_DYNAMIC_SORTED_TABLES);
	for (int i = 0; i < ORVA_TABLE_NUM; ++i)
		if (assembly->tables [i].rows)
			p = put_u32 (p, assembly->tables [i].rows);

	// Has to come before the rows are copied out below. Sorting changes neither row counts nor
	// widths, so the sizes worked out above still hold.
	for (const SortKey &key : sorted_tables)
		sort_table_rows (&assembly->tables [key.table], key);

	meta->tables_base = p;
	for (int i = 0; i < ORVA_TABLE_NUM; ++i) {
		OrvaDynamicTable *table = &assembly->tables [i];
		if (!table->rows)
			continue;
		guint32 bitfield = meta->tables [i].size_bitfield;
		// The top byte of the bitfield is the number of columns; a table whose rows are built with
		// another number could not be written correctly.
		if (table->columns != (bitfield >> 24))
			orvaeg_error ("col count mismatch in %d: %d %d", i, table->columns, bitfield >> 24);
		meta->tables [i].base = p;
		char *start = p;
		for (guint32 r = 1; r <= table->rows; ++r) {
			const guint32 *values = orva_dynamic_table_row (table, r);
			for (guint32 c = 0; c < table->columns; ++c) {
				// Each column has two bits that hold its width less one: 0 for one byte, 1 for
				// two, 3 for four. The value 2 would mean three bytes, which no column uses.
				switch ((bitfield >> (c * 2)) & 3) {
				case 0: *p++ = (char) values [c]; break;
				case 1: p = put_u16 (p, (guint16) values [c]); break;
				case 3: p = put_u32 (p, values [c]); break;
				default: orvaeg_error ("a metadata column of 3 bytes"); break;
				}
			}
		}
		// Checks that the bytes written match the row size that the stream length was computed
		// from; a difference would shift the tables that follow.
		orvaeg_assert ((guint32) (p - start) == table->rows * table->row_size);
	}

	orvaeg_assert (assembly->guid.offset + assembly->guid.index < size);
	// Starts at 1 because the table stream was written straight into the buffer and only the heaps
	// remain to be copied. An empty heap is skipped.
	for (int i = 1; i < 5; ++i)
		if (streams [i]->index)
			memcpy (buf + streams [i]->offset, streams [i]->data, streams [i]->index);
	// The GUID heap is the last stream, so its end is the end of the metadata; the spare bytes
	// behind it do not count.
	assembly->meta_size = assembly->guid.offset + assembly->guid.index;
	return buf;
}
