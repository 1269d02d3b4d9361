// Fuzz target: opens an image from memory and decodes what its tables point at: every
// signature, type spec and method spec, every marshalling descriptor, every method body with
// its clauses (then split into blocks and disassembled), the manifest resources and the Win32
// version resource. It then follows the rows that point at other rows: interfaces, nesting,
// layout, constants, field RVAs, generic parameters and their constraints, property and event
// semantics, overrides, custom attributes, assembly names and the heaps, and describes every
// type and signature it decoded by name. These are the bytes every later subsystem reads untrusted.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "metadata/loader/assembly.h"
#include "metadata/types/basic-block.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/types/generic-sets.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"
#include "metadata/runtime/vtable.h"
#include "tests/metadata/double_member_services.h"
#include "tests/metadata/double_services.h"

// The entry point opens each input as an image and runs five passes over it in turn: signatures,
// bodies, resources, lookups and names. The passes share the small helpers for rows, columns,
// strings and blobs, and push much of what they decode through the describe and touch functions so
// that the results are really read. Loader setup and the core library are handled once per
// process, on the first input. After every input, opened or not, the test doubles and the loader
// error are reset so that their state does not reach the next one.
void double_reset_services ();

namespace members_fuzz {

// The volatile read keeps the compiler from removing a loop whose result is unused, so a length
// that overruns its buffer really reads past it. A null p reads nothing, whatever n holds.
static void
touch (const char *p, guint32 n)
{
	for (guint32 i = 0; p && i < n; i++)
		(void) *(volatile const char *) (p + i);
}

// Looks up the blob whose heap index is in the given column of a row counted from 0. If the
// checked lookup returns null, the end pointer is set to null too. Otherwise the end is one past
// the last byte, so a 3-byte blob at p ends at p + 3; callers pass it on as the bound for checked
// decoding.
static const char *
blob (OrvaImage *img, int table, guint32 row, int col, const char **end = NULL)
{
	const OrvaTableInfo *t = &img->tables [table];
	guint32 len = 0;
	const char *p = orva_metadata_blob_heap_checked (img, orva_metadata_decode_row_col (t, row, col), &len);
	if (end)
		*end = p ? p + len : NULL;
	return p;
}

// Declared ahead because name_token needs these three before their definitions further down.
static guint32 rows (OrvaImage *img, int table);
static guint32 col (OrvaImage *img, int table, guint32 row, int c);
static const char *string (OrvaImage *img, guint32 index);

// Names, hashes and comparisons of what was decoded: the code that prints and matches them.
static void
describe (OrvaType *type)
{
	// Callers pass parser results straight in, so a null type is dropped here instead of at each
	// call.
	if (!type)
		return;
	OrvaegString *s = orvaeg_g_string_new ("");
	orva_type_get_desc (s, type, TRUE);
	orva_type_get_desc (s, type, FALSE);
	orvaeg_g_string_free (s, TRUE);
	for (int f = ORVA_TYPE_NAME_FORMAT_IL; f <= ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED; f++)
		orvaeg_g_free (orva_type_get_name_full (type, f));
	(void) orva_metadata_type_hash (type);
	(void) orva_metadata_type_equal_full (type, type, TRUE);
}

// Formats the signature under both flag values, then describes the return type and each of the
// param_count parameters. The hash and the comparison with itself have their results discarded;
// they run that code over whatever shape the input produced.
static void
describe (OrvaMethodSignature *sig)
{
	orvaeg_g_free (orva_signature_get_desc (sig, TRUE));
	orvaeg_g_free (orva_signature_get_desc (sig, FALSE));
	describe (sig->ret);
	for (guint32 i = 0; i < sig->param_count; i++)
		describe (sig->params [i]);
	(void) orva_signature_hash (sig);
	(void) orva_metadata_signature_equal (sig, sig);
}

static void
signatures (OrvaImage *img)
{
	const OrvaTableInfo *t = &img->tables [ORVA_TABLE_METHOD];
	for (guint32 r = 0; r < t->rows; r++) {
		const char *p = blob (img, ORVA_TABLE_METHOD, r, ORVA_METHOD_SIGNATURE);
		// The blob helper counts rows from 0 but the parser is given the method's number from 1. A
		// null blob skips the parser, and a parsed signature is freed here once it has been
		// described.
		if (OrvaMethodSignature *sig = p ? orva_metadata_parse_method_signature_full (img, NULL, r + 1, p, NULL) : NULL) {
			describe (sig);
			orva_metadata_free_method_signature (sig);
		}
	}
	t = &img->tables [ORVA_TABLE_FIELD];
	for (guint32 r = 0; r < t->rows; r++) {
		// Decoding the first value moves p past it, so the type parser starts on the type itself.
		// For a blob of 06 08, conv becomes 6 and p is left on 08. A null blob, a failed decode or
		// another first value skips the row.
		const char *end, *p = blob (img, ORVA_TABLE_FIELD, r, 2, &end);
		guint32 conv;
		// A field signature opens with its calling-convention byte.
		if (p && orva_metadata_decode_value_checked (p, end, &conv, &p) && conv == 0x06)
			describe (orva_metadata_parse_field_type (img, (short) orva_metadata_decode_row_col (t, r, 0), p, NULL));
	}
	t = &img->tables [ORVA_TABLE_MEMBERREF];
	for (guint32 r = 0; r < t->rows; r++) {
		// A reference's signature is a field's or a method's, told apart by its first byte.
		const char *end, *p = blob (img, ORVA_TABLE_MEMBERREF, r, 2, &end);
		guint32 conv;
		// This only peeks: with no pointer for the next position, p stays on the first byte. The
		// method parser needs it there because it reads the convention itself, while the field
		// branch decodes again to step past it.
		if (!p || !orva_metadata_decode_value_checked (p, end, &conv, NULL))
			continue;
		if (conv == 0x06) {
			orva_metadata_decode_value_checked (p, end, &conv, &p);
			describe (orva_metadata_parse_field_type (img, 0, p, NULL));
		} else if (OrvaMethodSignature *sig = orva_metadata_parse_method_signature_full (img, NULL, 0, p, NULL)) {
			describe (sig);
			orva_metadata_free_method_signature (sig);
		}
	}
	t = &img->tables [ORVA_TABLE_PROPERTY];
	for (guint32 r = 0; r < t->rows; r++) {
		// Property signatures share the method form (flag byte, count, type, parameters).
		const char *p = blob (img, ORVA_TABLE_PROPERTY, r, 2);
		if (OrvaMethodSignature *sig = p ? orva_metadata_parse_method_signature_full (img, NULL, 0, p, NULL) : NULL)
			orva_metadata_free_method_signature (sig);
	}
	t = &img->tables [ORVA_TABLE_STANDALONESIG];
	// A token holds the table number in its top byte and the row, counted from 1, in the low 24
	// bits. The first row of this table, number 0x11 in the metadata format, is therefore
	// 0x11000001.
	for (guint32 r = 0; r < t->rows; r++)
		if (OrvaMethodSignature *sig = orva_metadata_parse_signature (img, ((guint32) ORVA_TABLE_STANDALONESIG << 24) | (r + 1)))
			orva_metadata_free_method_signature (sig);
	t = &img->tables [ORVA_TABLE_TYPESPEC];
	for (guint32 r = 0; r < t->rows; r++)
		describe (orva_type_create_from_typespec (img, ORVA_TOKEN_TYPE_SPEC | (r + 1)));
	t = &img->tables [ORVA_TABLE_METHODSPEC];
	for (guint32 r = 0; r < t->rows; r++) {
		const char *end, *p = blob (img, ORVA_TABLE_METHODSPEC, r, ORVA_METHODSPEC_SIGNATURE, &end);
		guint32 conv, count;
		// A method spec opens with 0x0A and an argument count, and each decode moves p on. For 0A
		// 02 08 0E the count is 2 and p ends on 08, the first type argument, which is where the
		// parser below must start.
		if (!p || !orva_metadata_decode_value_checked (p, end, &conv, &p) || conv != 0x0A ||
		        !orva_metadata_decode_value_checked (p, end, &count, &p))
			continue;
		// The count comes from the input and need not match the bytes behind it, so only 1 to 64
		// arguments are parsed. This bounds what one short blob can ask the parser to build.
		if (count && count <= 64)
			if (OrvaGenericInst *inst = orva_metadata_parse_generic_inst (img, NULL, (int) count, p, NULL))
				for (guint32 i = 0; i < inst->type_argc; i++)
					describe (inst->type_argv [i]);
	}
	t = &img->tables [ORVA_TABLE_FIELDMARSHAL];
	for (guint32 r = 0; r < t->rows; r++) {
		const char *p = blob (img, ORVA_TABLE_FIELDMARSHAL, r, 1);
		if (OrvaMarshalSpec *spec = p ? orva_metadata_parse_marshal_spec (img, p) : NULL)
			orva_metadata_free_marshal_spec (spec);
	}
}

// The disassembler's hooks, as a debugger sets them: tokens by name, labels indented.
static char *
name_token (OrvaDisHelper *, OrvaMethod *method, guint32 token)
{
	// The top byte of the token picks the case and the low 24 bits are the row, so 0x06000003 is
	// method row 3. For 0x70 the low bits are instead a byte offset into the user string heap.
	OrvaImage *img = method->klass->image;
	guint32 row = token & 0xffffff;
	switch (token >> 24) {
	case 0x70: {
		const OrvaStreamHeader *h = &img->heap_us;
		const char *p, *data;
		guint32 len;
		// The order of tests matters: the offset must lie in the heap before the entry is fetched,
		// the length prefix must decode before the heap's end, and only then can the length be
		// compared with the bytes left after it.
		if (row >= h->size || !(p = orva_metadata_user_string (img, row)) ||
		        !orva_metadata_decode_value_checked (p, h->data + h->size, &len, &data) ||
		        len > (guint32) (h->data + h->size - data))
			return orvaeg_g_strdup_printf ("<bad string 0x%08x>", token);
		// The length counts bytes and includes one flag byte after the UTF-16 text. Halving drops
		// it: 7 bytes give 3 code units.
		return orvaeg_g_utf16_to_utf8 ((const gunichar2 *) data, len / 2, NULL, NULL, NULL);
	}
	case ORVA_TABLE_TYPEDEF:
	case ORVA_TABLE_TYPEREF:
	case ORVA_TABLE_TYPESPEC:
		return orva_class_name_from_token (img, token);
	case ORVA_TABLE_METHOD:
	case ORVA_TABLE_FIELD:
	case ORVA_TABLE_MEMBERREF: {
		int table = (int) (token >> 24);
		// Field and member reference rows both keep the name in column 1; method rows keep it
		// elsewhere.
		int column = table == ORVA_TABLE_METHOD ? ORVA_METHOD_NAME : 1;
		// Rows in tokens count from 1, so 0 names no row and would wrap in the row - 1 below.
		if (row < 1 || row > rows (img, table))
			return orvaeg_g_strdup_printf ("<bad member 0x%08x>", token);
		// Duplicated because the string helper returns heap memory or a literal, while the other
		// branches return newly made strings.
		return orvaeg_strdup (string (img, col (img, table, row - 1, column)));
	}
	default:
		return orvaeg_g_strdup_printf ("0x%08x", token);
	}
}

static char *
indent (OrvaDisHelper *, OrvaMethod *, guint32 offset)
{
	// The low three bits of the offset become the field width of an empty string, giving 0 to 7
	// spaces. Offset 0x0b prints three spaces and then IL_000b.
	return orvaeg_g_strdup_printf ("%*sIL_%04x: ", (int) (offset & 7), "", offset);
}

static void
bodies (OrvaImage *img)
{
	const OrvaTableInfo *t = &img->tables [ORVA_TABLE_METHOD];
	// One zeroed class serves as the owner of every method in the loop, with the image set and the
	// names empty but not null. Each method points at it, so it is freed only after the loop.
	OrvaClass *owner = (OrvaClass *) calloc (1, sizeof (OrvaClass));
	owner->image = img;
	owner->name = owner->name_space = "";
	for (guint32 r = 0; r < t->rows; r++) {
		// A stand-in for the loaded method: the body readers want only its owner, token and flags.
		OrvaMethod *m = (OrvaMethod *) calloc (1, sizeof (OrvaMethodInflated));
		m->klass = owner;
		m->token = ORVA_TOKEN_METHOD_DEF | (r + 1);
		m->name = "m";
		m->iflags = (guint16) orva_metadata_decode_row_col (t, r, ORVA_METHOD_IMPLFLAGS);
		m->flags = (guint16) orva_metadata_decode_row_col (t, r, ORVA_METHOD_FLAGS);
		OrvaMethodHeader *h = orva_method_get_header (m);
		if (h) {
			gpointer iter = NULL;
			OrvaExceptionClause clause;
			int n = orva_method_header_get_num_clauses (h);
			// Two conditions end this walk: the clause count the header reported, and the iterator
			// returning false, so neither has to be relied on alone.
			while (n-- > 0 && orva_method_header_get_clauses (h, m, &iter, &clause))
				;
			OrvaError error;
			orva_error_init (&error);
			if (OrvaSimpleBasicBlock *bb = orva_basic_block_split_header (m, h, &error))
				orva_basic_block_free (bb);
			orva_error_cleanup (&error);
			// The body is disassembled twice, first with no helper and then with one whose hooks
			// are indent and name_token, so both the default path and the callbacks run over the
			// same code.
			orvaeg_g_free (orva_disasm_code (NULL, m, h->code, h->code + h->code_size));
			OrvaDisHelper dh = { " ", "L%x: ", "L%x", indent, name_token, NULL };
			orvaeg_g_free (orva_disasm_code (&dh, m, h->code, h->code + h->code_size));
			guint32 code_size, max_stack, num_locals;
			gboolean init_locals;
			(void) orva_method_header_get_code (h, &code_size, &max_stack);
			OrvaType **locals = orva_method_header_get_locals (h, &num_locals, &init_locals);
			for (guint32 i = 0; locals && i < num_locals; i++)
				describe (locals [i]);
			// Freed last, since the disassembly above reads the header's code and the locals were
			// obtained through it.
			orva_metadata_free_mh (h);
		}
		// Cleared for each row, whether or not it had a header, so an error raised by one body is
		// not still pending when the next is read.
		orva_loader_clear_error ();
		free (m);
	}
	free (owner);
}

static guint32
rows (OrvaImage *img, int table)
{
	return img->tables [table].rows;
}

static guint32
col (OrvaImage *img, int table, guint32 row, int c)
{
	return orva_metadata_decode_row_col (&img->tables [table], (int) row, (guint) c);
}

static const char *
string (OrvaImage *img, guint32 index)
{
	// An index outside the heap yields an empty string and never null, so callers can store the
	// result as a name without testing it.
	const char *s = index < img->heap_strings.size ? orva_metadata_string_heap (img, index) : NULL;
	return s ? s : "";
}

// A constant's value blob, read as its element type says.
static void
constant (OrvaImage *img, guint32 token)
{
	// The returned row counts from 1 and 0 means the token has no constant, hence the row - 1 in
	// the column reads below.
	guint32 row = orva_metadata_get_constant_index (img, token, 0);
	if (!row)
		return;
	guint32 len = 0;
	const char *p = orva_metadata_blob_heap_checked (img, col (img, ORVA_TABLE_CONSTANT, row - 1, 3), &len);
	if (!p)
		return;
	guint32 type = col (img, ORVA_TABLE_CONSTANT, row - 1, 0);
	// String constants are UTF-16, so the byte length is halved and an odd last byte is ignored.
	// Constants of other types are just read byte by byte.
	if (type == ORVA_TYPE_STRING)
		orvaeg_g_free (orvaeg_g_utf16_to_utf8 ((const gunichar2 *) p, len / 2, NULL, NULL, NULL));
	else
		touch (p, len);
}

static OrvaGenericContainer *
generic_params (OrvaImage *img, guint32 token, OrvaGenericContainer *parent)
{
	// The result may be null, and then no constraints are loaded. It is returned either way, so
	// that a caller can use it as a parent or fall back on another container.
	OrvaGenericContainer *container = orva_metadata_load_generic_params (img, token, parent);
	if (container) {
		orva_metadata_load_generic_param_constraints_full (img, token, container);
		orvaeg_g_free (orva_context_get_desc (&container->context));
	}
	return container;
}

// The rows that point at other rows, resolved the way the class and member loaders do.
static void
lookups (OrvaImage *img)
{
	// Used only by the method loop at the end of this function, as the owner through which custom
	// attributes find their image.
	OrvaClass *owner = (OrvaClass *) calloc (1, sizeof (OrvaClass));
	owner->image = img;
	owner->name = owner->name_space = "";
	for (guint32 r = 0; r < rows (img, ORVA_TABLE_TYPEDEF); r++) {
		// Tokens and many calls below count rows from 1. The custom attribute and security lookups
		// take a coded index, the row shifted left with a tag for the kind of parent in the low
		// bits. For the first type these are (1 << 5) | 3 = 35 and (1 << 2) | 0 = 4.
		guint32 token = ORVA_TOKEN_TYPE_DEF | (r + 1), end = 0;
		OrvaClass **ifaces = NULL;
		guint count = 0, packing, size;
		if (orva_metadata_interfaces_from_typedef_full (img, r + 1, &ifaces, &count, TRUE, NULL))
			orvaeg_g_free (ifaces);
		(void) orva_metadata_nested_in_typedef (img, r + 1);
		(void) orva_metadata_nesting_typedef (img, r + 1, 0);
		(void) orva_metadata_packing_from_typedef (img, r + 1, &packing, &size);
		(void) orva_metadata_custom_attrs_from_index (img, ((r + 1) << 5) | 3);
		(void) orva_metadata_declsec_from_index (img, ((r + 1) << 2) | 0);
		// The range end is copied into last before the body runs, because the call in the body
		// writes the end of its own range into the same variable. Testing against end directly
		// would change the loop's limit midway. The property loop below does the same.
		for (guint32 e = orva_metadata_events_from_typedef (img, r, &end), last = end; e < last; e++)
			(void) orva_metadata_methods_from_event (img, e, &end);
		for (guint32 q = orva_metadata_properties_from_typedef (img, r, &end), last = end; q < last; q++) {
			(void) orva_metadata_methods_from_property (img, q, &end);
			constant (img, ((guint32) ORVA_TABLE_PROPERTY << 24) | (q + 1));
		}
		// Starts null so that the free below never gets an indeterminate pointer.
		OrvaMethod **overrides = NULL;
		gint32 n = 0;
		orva_class_get_overrides_full (img, token, &overrides, &n, NULL);
		orvaeg_g_free (overrides);
		OrvaGenericContainer *klass_params = generic_params (img, token, NULL);
		// A stand-in for the loaded class, named as the row says.
		OrvaClass klass = {};
		klass.image = img;
		klass.name = string (img, col (img, ORVA_TABLE_TYPEDEF, r, 1));
		klass.name_space = string (img, col (img, ORVA_TABLE_TYPEDEF, r, 2));
		klass.type_token = token;
		// The class refers to itself: both embedded types point back at it, and so do its element
		// and cast classes. Code that follows these links from a method's owner finds this object
		// instead of null.
		klass.byval_arg.type = klass.this_arg.type = ORVA_TYPE_CLASS;
		klass.byval_arg.data.klass = klass.this_arg.data.klass = &klass;
		klass.this_arg.byref = 1;
		klass.element_class = klass.cast_class = &klass;
		// The type's methods, their generic parameters and signatures in that context.
		guint32 first = col (img, ORVA_TABLE_TYPEDEF, r, 5), last = r + 1 < rows (img, ORVA_TABLE_TYPEDEF) ? col (img, ORVA_TABLE_TYPEDEF, r + 1, 5) : rows (img, ORVA_TABLE_METHOD) + 1;
		// A type's methods run from its own list start up to the next type's, so starts of 3 and 7
		// give methods 3 to 6; the last type runs to the end of the table. Both bounds are input,
		// so a zero start and rows beyond the table are refused. At most 256 methods are taken per
		// type, since overlapping ranges could otherwise make the work grow with types times
		// methods.
		for (guint32 m = first; m && m < last && m <= rows (img, ORVA_TABLE_METHOD) && m < first + 256; m++) {
			OrvaGenericContainer *container = generic_params (img, ORVA_TOKEN_METHOD_DEF | m, klass_params);
			// A method with no parameters of its own can still mention those of its type, so its
			// signature is parsed in the type's context.
			if (!container)
				container = klass_params;
			const char *p = blob (img, ORVA_TABLE_METHOD, m - 1, ORVA_METHOD_SIGNATURE);
			if (OrvaMethodSignature *sig = p ? orva_metadata_parse_method_signature_full (img, container, (int) m, p, NULL) : NULL) {
				describe (sig);
				// The method's full name, and a pattern made from it matched back.
				OrvaMethod method = {};
				method.klass = &klass;
				method.token = ORVA_TOKEN_METHOD_DEF | m;
				method.name = string (img, col (img, ORVA_TABLE_METHOD, m - 1, ORVA_METHOD_NAME));
				method.signature = sig;
				char *full = orva_method_full_name (&method, TRUE);
				// The text is built from names in the input and may not parse as a pattern, so the
				// result is tested before it is matched.
				OrvaMethodDesc *desc = orva_method_desc_new (full, TRUE);
				if (desc)
					(void) orva_method_desc_full_match (desc, &method);
				orva_method_desc_free (desc);
				desc = orva_method_desc_from_method (&method);
				(void) orva_method_desc_full_match (desc, &method);
				orva_method_desc_free (desc);
				orvaeg_g_free (full);
				// The temporary method borrows this signature, so it can be freed only after the
				// last match.
				orva_metadata_free_method_signature (sig);
			}
			orva_loader_clear_error ();
		}
	}
	for (guint32 r = 0; r < rows (img, ORVA_TABLE_FIELD); r++) {
		// The RVA and the marshal spec have starting values because both are tested after the call
		// that may fill them.
		guint32 offset, rva = 0;
		OrvaMarshalSpec *spec = NULL;
		(void) orva_metadata_typedef_from_field (img, r + 1);
		orva_metadata_field_info (img, r, &offset, &rva, &spec);
		// The native form the field would take, under its descriptor.
		const char *end, *p = blob (img, ORVA_TABLE_FIELD, r, 2, &end);
		guint32 conv;
		if (p && orva_metadata_decode_value_checked (p, end, &conv, &p) && conv == 0x06)
			if (OrvaType *type = orva_metadata_parse_field_type (img, (short) col (img, ORVA_TABLE_FIELD, r, 0), p, NULL)) {
				// The first conversion uses the field's descriptor, if it has one; the second
				// passes none and flips both flags. The descriptor must still be alive here and is
				// freed just below.
				OrvaMarshalConv how;
				(void) orva_type_to_unmanaged (type, spec, TRUE, FALSE, &how);
				(void) orva_type_to_unmanaged (type, NULL, FALSE, TRUE, &how);
			}
		if (spec)
			orva_metadata_free_marshal_spec (spec);
		// Zero means the field has no mapped data, so there is no address to look up.
		if (rva)
			(void) orva_image_rva_map (img, rva);
		constant (img, ORVA_TOKEN_FIELD_DEF | (r + 1));
		(void) orva_metadata_custom_attrs_from_index (img, ((r + 1) << 5) | 1);
	}
	for (guint32 r = 0; r < rows (img, ORVA_TABLE_PARAM); r++) {
		constant (img, ORVA_TOKEN_PARAM_DEF | (r + 1));
		(void) orva_metadata_get_marshal_info (img, r, FALSE);
	}
	for (guint32 r = 0; r < rows (img, ORVA_TABLE_METHOD); r++) {
		(void) orva_metadata_typedef_from_method (img, r + 1);
		(void) orva_metadata_implmap_from_method (img, r);
		(void) orva_metadata_declsec_from_index (img, ((r + 1) << 2) | 1);
		// The method's custom attributes, their constructors resolved by token.
		OrvaMethod m = {};
		m.klass = owner;
		m.token = ORVA_TOKEN_METHOD_DEF | (r + 1);
		if (OrvaCustomAttrInfo *attrs = orva_custom_attrs_from_method (&m)) {
			for (int i = 0; i < attrs->num_attrs; i++)
				touch ((const char *) attrs->attrs [i].data, attrs->attrs [i].data_size);
			orva_custom_attrs_free (attrs);
		}
		orva_loader_clear_error ();
	}
	free (owner);
}

// Assembly names, the strings a name parser and a method pattern parser read, and the heaps.
static void
names (OrvaImage *img)
{
	OrvaAssemblyName self = {};
	gboolean have_self = orva_assembly_fill_assembly_name (img, &self);
	if (have_self)
		orvaeg_g_free (orva_stringify_assembly_name (&self));
	for (guint32 r = 0; r < rows (img, ORVA_TABLE_ASSEMBLYREF); r++) {
		OrvaAssemblyName ref = {};
		orva_assembly_get_assemblyref (img, (int) r, &ref);
		// A round trip: the reference is printed, the text is parsed back, and the two names are
		// compared only if the parse succeeds.
		char *text = orva_stringify_assembly_name (&ref);
		OrvaAssemblyName parsed = {};
		if (text && orva_assembly_name_parse (text, &parsed)) {
			(void) orva_assembly_names_equal (&ref, &parsed);
			orva_assembly_name_free (&parsed);
		}
		orvaeg_g_free (text);
		if (have_self)
			(void) orva_assembly_names_equal (&self, &ref);
	}
	// Every string of the heap, up to a bound, as an assembly name and as a method pattern.
	const OrvaStreamHeader *h = &img->heap_strings;
	// Counts strings, not bytes, so a large heap costs at most 512 rounds.
	int budget = 512;
	for (guint32 off = 1; off < h->size && budget-- > 0;) {
		const char *s = h->data + off;
		size_t len = strnlen (s, h->size - off);
		// A length equal to the bytes left means no terminator was found, and the parsers below
		// take no length. With a heap of 20 bytes and an offset of 15, a length of 5 ends the
		// loop.
		if (len == h->size - off)
			break;
		if (len) {
			OrvaAssemblyName aname = {};
			if (orva_assembly_name_parse (s, &aname))
				orva_assembly_name_free (&aname);
			orva_method_desc_free (orva_method_desc_new (s, TRUE));
		}
		off += (guint32) len + 1;
	}
	h = &img->heap_guid;
	// GUID indexes count from 1 and each entry takes 16 bytes, so a 40-byte heap offers indexes 1
	// and 2. The second limit stops after 64.
	for (guint32 i = 1; i <= h->size / 16 && i <= 64; i++)
		if (const char *g = orva_metadata_guid_heap (img, i))
			orvaeg_g_free (orva_guid_to_string ((const guint8 *) g));
	h = &img->heap_us;
	budget = 512;
	for (guint32 off = 1; off < h->size && budget-- > 0;) {
		const char *p = orva_metadata_user_string (img, off), *data;
		guint32 len;
		// The next offset is worked out from this entry's length, so a bad entry ends the walk;
		// there is no way to find where the following one starts.
		if (!p || !orva_metadata_decode_value_checked (p, h->data + h->size, &len, &data) ||
		        len > (guint32) (h->data + h->size - data))
			break;
		orvaeg_g_free (orvaeg_g_utf16_to_utf8 ((const gunichar2 *) data, len / 2, NULL, NULL, NULL));
		// Steps to the byte after this entry. With a one-byte prefix at offset 1 and a length of
		// 5, the data starts at 2 and the next entry at 7. An empty entry still advances by its
		// prefix, so the loop always moves on.
		off = (guint32) (data - h->data) + len;
	}
	// Every type's name as messages print it, and the assembly a reference points at.
	orva_image_init_name_cache (img);
	for (guint32 r = 0; r < rows (img, ORVA_TABLE_TYPEDEF); r++)
		orvaeg_g_free (orva_class_name_from_token (img, ORVA_TOKEN_TYPE_DEF | (r + 1)));
	for (guint32 r = 0; r < rows (img, ORVA_TABLE_TYPEREF); r++) {
		orvaeg_g_free (orva_class_name_from_token (img, ORVA_TOKEN_TYPE_REF | (r + 1)));
		orvaeg_g_free (orva_assembly_name_from_token (img, ORVA_TOKEN_TYPE_REF | (r + 1)));
	}
	guint32 size = 0;
	touch (orva_image_get_strong_name (img, &size), size);
	touch (orva_image_get_public_key (img, &size), size);
	(void) orva_image_has_authenticode_entry (img);
}

static void
resources (OrvaImage *img)
{
	const OrvaTableInfo *t = &img->tables [ORVA_TABLE_MANIFESTRESOURCE];
	for (guint32 r = 0; r < t->rows; r++) {
		guint32 size = 0;
		touch (orva_image_get_resource (img, orva_metadata_decode_row_col (t, r, ORVA_MANIFEST_OFFSET), &size), size);
	}
	// The version resource's data entry: its RVA and size, read only inside the image.
	const guint32 version_type = 16;
	if (guint32 *entry = (guint32 *) orva_image_lookup_resource (img, version_type, 0, NULL)) {
		const char *data = orva_image_rva_map (img, entry [0]);
		const char *end = img->raw_data + img->raw_data_len;
		// The mapped address must lie before the end of the raw data, and the stated size is cut
		// to what remains: 500 with only 120 bytes left reads 120.
		if (data && data < end)
			touch (data, MIN (entry [1], (guint32) (end - data)));
		orvaeg_g_free (entry);
	}
}

} // namespace members_fuzz

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
	static bool inited = [] {
		orva_loader_init ();
		orva_images_init ();
		// The classes the rows name are the class loader's, over our core library: its
		// directory comes from ORVA_FUZZ_CORLIB_ROOT unless a test binary loaded it already.
		const char *root = getenv ("ORVA_FUZZ_CORLIB_ROOT");
		if (!orva_defaults.corlib) {
			static const OrvaRuntimeInfo two = {
				"v2.0.50727", "2.0", { { 2, 0, 0, 0 }, { 2, 0, 0, 0 }, { 3, 5, 0, 0 }, { 3, 0, 0, 0 } }
			};
			OrvaImageOpenStatus status;
			OrvaAssembly *core = nullptr;
			if (root) {
				orva_assembly_setrootdir (root);
				orva_assemblies_init ();
				core = orva_assembly_load_corlib (&two, &status);
			}
			// An unset root leaves core null, so a missing variable and a failed load both end
			// here. Stopping makes the setup mistake visible at once instead of running inputs
			// without the core classes.
			if (!core) {
				fprintf (stderr, "fuzz_members: no core library under ORVA_FUZZ_CORLIB_ROOT (%s)\n",
				        root ? root : "unset");
				abort ();
			}
			// Held as a domain holds it: closing an input that referenced it must not unload it.
			orva_assembly_addref (core);
			orva_defaults_init (orva_assembly_get_image (core));
		}
		return true;
	}();
	(void) inited;
	OrvaImageOpenStatus status;
	OrvaImage *img = orva_image_open_from_data_with_name ((char *) data, (guint32) size, TRUE, &status, FALSE, "fuzz");
	if (img) {
		members_fuzz::signatures (img);
		members_fuzz::bodies (img);
		members_fuzz::resources (img);
		members_fuzz::lookups (img);
		members_fuzz::names (img);
		orva_loader_clear_error ();
		orva_image_close (img);
	}
	// These resets sit outside the test for an opened image, and after the close, so they also
	// drop whatever the doubles recorded during a failed open or while closing.
	member_doubles::reset ();
	double_reset_services ();
	doubles::module_events.clear ();
	doubles::module_loaded.clear ();
	orva_loader_clear_error ();
	return 0;
}
