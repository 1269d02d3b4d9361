// Every signature and method body of the fixtures, parsed here and printed in the oracle's
// notation, must read exactly as the oracle (written on the SDK's runtime) says.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "metadata/types/type-records-internal.h"
#include "tests/metadata/sig_fixture.h"

namespace {

// Reads signatures, method bodies, marshalling data and type relations of the fixture assemblies
// through the runtime's own metadata functions and compares them, as text, with oracle files. The
// test feeds the lines of an oracle in order to FixtureRun::line, which takes the token from a
// line, parses that record and gives expected and found text to check; Printer writes parsed types
// in the oracle's notation. Line order matters: typedef and method lines set the generic
// containers, body and counters that the indented lines after them use, and finish_body closes a
// body once its clauses are through.
struct Printer {
	OrvaImage *image;
	// Context in which TypeSpec tokens are read (NULL: none, parameters print as !n).
	OrvaGenericContainer *spec_context = nullptr;

	std::string str (guint32 index) { return orva_metadata_string_heap (image, index); }

	// The top byte of a token is the table and the low 24 bits a row counted from 1, while the row
	// decoder counts from 0: 0x02000005 is read at index 4 of TypeDef. An unhandled table gives
	// "?token", which then shows up as a mismatch.
	std::string token_name (guint32 token)
	{
		guint32 row = token & 0xffffff;
		switch (token >> 24) {
		case ORVA_TABLE_TYPEDEF: {
			const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_TYPEDEF);
			std::string own = str (orva_metadata_decode_row_col (t, row - 1, 1));
			// A nested type is written behind its outer type, "Ns.Outer/Inner", and its own
			// namespace is not read.
			guint32 outer = orva_metadata_nested_in_typedef (image, row);
			if (outer)
				return token_name (outer) + "/" + own;
			std::string ns = str (orva_metadata_decode_row_col (t, row - 1, 2));
			return ns.empty () ? own : ns + "." + own;
		}
		case ORVA_TABLE_TYPEREF: {
			const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_TYPEREF);
			std::string own = str (orva_metadata_decode_row_col (t, row - 1, 1));
			guint32 scope = orva_metadata_decode_row_col (t, row - 1, 0);
			// The scope is a coded index: the low two bits pick the table, 3 being TypeRef, and
			// the rest is the row. 0x17 has low bits 3 and row 5, so the outer type is 0x01000005.
			if ((scope & 3) == 3)
				return token_name (0x01000000 | (scope >> 2)) + "/" + own;
			std::string ns = str (orva_metadata_decode_row_col (t, row - 1, 2));
			return ns.empty () ? own : ns + "." + own;
		}
		case ORVA_TABLE_TYPESPEC: {
			OrvaType *t;
			// Given a container, the blob is parsed here in its context, so a parameter prints by
			// name, as "T"; without one it prints by number, as "!0".
			if (spec_context) {
				const OrvaTableInfo *ts = orva_image_get_table_info (image, ORVA_TABLE_TYPESPEC);
				guint32 size;
				const char *p = orva_metadata_blob_heap_checked (
				        image, orva_metadata_decode_row_col (ts, row - 1, 0), &size);
				t = p ? orva_metadata_parse_type_full (image, spec_context, 0, 0, p, nullptr) : nullptr;
			} else {
				t = orva_type_create_from_typespec (image, token);
			}
			return t ? type (t) : "bad-typespec";
		}
		}
		return "?token";
	}

	// A class's token names a row of its own image (another assembly for a resolved TypeRef).
	// Primitives, strings, objects and generic instances print as their types.
	std::string class_name (OrvaClass *k)
	{
		bool named = (k->byval_arg.type == ORVA_TYPE_CLASS || k->byval_arg.type == ORVA_TYPE_VALUETYPE) &&
		        !k->generic_class;
		// type () calls back into class_name for CLASS and VALUETYPE, so a plain named class must
		// not be sent there or the two would recurse without end.
		if (!named)
			return type (&k->byval_arg);
		if (!k->type_token)
			return k->name;
		// A token has meaning only in the image it comes from, so a class of another assembly is
		// printed by a temporary Printer on that image.
		if (k->image != image)
			return Printer{ k->image }.token_name (k->type_token);
		return token_name (k->type_token);
	}

	std::string element (OrvaClass *k) { return class_name (k); }

	// A class by its metadata name where it has one (a catch clause names System.Object).
	std::string token_or_type (OrvaClass *k)
	{
		if (!k->type_token || k->generic_class)
			return type (&k->byval_arg);
		return k->image != image ? Printer{ k->image }.token_name (k->type_token) : token_name (k->type_token);
	}

	std::string param (OrvaGenericParam *p, const char *prefix)
	{
		if (p->owner && p->name)
			return p->name;
		return prefix + std::to_string (p->num);
	}

	// Gives an empty string for the default convention and for unlisted values; callers add the
	// separating space only when there is text.
	static std::string conv_name (guint conv)
	{
		switch (conv) {
		case 1: return "cdecl";
		case 2: return "stdcall";
		case 3: return "thiscall";
		case 4: return "fastcall";
		case 5: return "varargs";
		case 9: return "unmanaged";
		}
		return "";
	}

	std::string params (OrvaMethodSignature *s, bool fnptr)
	{
		std::string r;
		for (guint i = 0; i < s->param_count; i++) {
			if (i > 0)
				r += ",";
			// The sentinel marks where the variable arguments begin: three parameters with
			// sentinelpos 1 read "int,...,string,int".
			if ((gint) i == s->sentinelpos)
				r += "...,";
			r += type (s->params [i]);
		}
		// A sentinel behind the last parameter is not met by the loop, which ends at param_count -
		// 1, so the dots are added here: "int,..." or, without parameters, "...".
		if (s->call_convention == ORVA_CALL_VARARG && s->sentinelpos == s->param_count)
			r += fnptr ? (s->param_count ? ",..." : "...") : (s->param_count ? ",..." : "...");
		return r;
	}

	std::string method (OrvaMethodSignature *s)
	{
		std::string h;
		if (s->hasthis)
			h += "instance ";
		if (s->explicit_this)
			h += "explicit ";
		std::string c = conv_name (s->call_convention);
		if (!c.empty ())
			h += c + " ";
		if (s->generic_param_count)
			h += "<" + std::to_string (s->generic_param_count) + "> ";
		return h + type (s->ret) + "(" + params (s, false) + ")";
	}

	std::string type (OrvaType *t)
	{
		// Indexed by the element type code, so the order is fixed: code 8 is "int" and code 14
		// "string". The default case checks the bounds before it looks up a name.
		static const char *prims [] = { nullptr, "void", "bool", "char", "sbyte", "byte",
			"int16", "uint16", "int", "uint", "long", "ulong",
			"single", "double", "string" };
		std::string r;
		switch (t->type) {
		case ORVA_TYPE_OBJECT: r = "object"; break;
		case ORVA_TYPE_I: r = "intptr"; break;
		case ORVA_TYPE_U: r = "uintptr"; break;
		case ORVA_TYPE_TYPEDBYREF: r = "typedbyref"; break;
		case ORVA_TYPE_CLASS:
		case ORVA_TYPE_VALUETYPE: r = class_name (t->data.klass); break;
		case ORVA_TYPE_PTR: r = type (t->data.type) + "*"; break;
		case ORVA_TYPE_SZARRAY: r = element (t->data.klass) + "[]"; break;
		case ORVA_TYPE_ARRAY: {
			OrvaArrayType *a = t->data.array;
			r = element (a->element_class) + "[";
			for (int i = 0; i < a->rank; i++) {
				if (i > 0)
					r += ",";
				// A dimension without a stored lower bound starts at 0. Lower bound 1 and size 3
				// print "1...3", lower bound 2 without a size prints "2...", and a dimension with
				// neither prints nothing, leaving only the commas.
				int lo = i < a->num_lower_bounds ? a->lower_bounds [i] : 0;
				if (i < a->num_sizes)
					r += std::to_string (lo) + "..." + std::to_string (lo + (int) a->sizes [i] - 1);
				else if (lo != 0)
					r += std::to_string (lo) + "...";
			}
			r += "]";
			break;
		}
		case ORVA_TYPE_GENERICINST: {
			OrvaGenericClass *g = t->data.generic_class;
			r = class_name (g->container_class) + "<";
			for (guint i = 0; i < g->context.class_inst->type_argc; i++)
				r += (i ? "," : "") + type (g->context.class_inst->type_argv [i]);
			r += ">";
			break;
		}
		case ORVA_TYPE_VAR: r = param (t->data.generic_param, "!"); break;
		case ORVA_TYPE_MVAR: r = param (t->data.generic_param, "!!"); break;
		case ORVA_TYPE_FNPTR: {
			OrvaMethodSignature *s = t->data.method;
			r = "method ";
			if (s->hasthis)
				r += "instance ";
			std::string c = conv_name (s->call_convention);
			if (!c.empty ())
				r += c + " ";
			r += type (s->ret) + " *(" + params (s, true) + ")";
			break;
		}
		default:
			r = t->type < G_N_ELEMENTS (prims) && prims [t->type] ? prims [t->type] : "?";
		}
		// The oracle nests modifiers from the outside in: the last one is written first.
		for (int i = t->num_mods - 1; i >= 0; i--)
			r += std::string (t->modifiers [i].required ? " modreq(" : " modopt(") +
			        token_name (t->modifiers [i].token) + ")";
		// Comes after the modifiers, so a byref type with a modifier reads "int modopt(X)&";
		// pinned goes last.
		if (t->byref)
			r += "&";
		if (t->pinned)
			r += " pinned";
		return r;
	}
};

// Text after from, up to the nearest of the end markers, whatever their order in the list. Without
// from the result is empty; without an end marker it runs to the end of the line. For " sig=", the
// line "m sig=void() rva=1" gives "void()" when " rva=" is a marker.
std::string
between (const std::string &line, const std::string &from, const char *const *ends)
{
	size_t a = line.find (from);
	if (a == std::string::npos)
		return "";
	a += from.size ();
	size_t b = line.size ();
	for (const char *const *e = ends; *e; e++) {
		size_t p = line.find (*e, a);
		if (p != std::string::npos && p < b)
			b = p;
	}
	return line.substr (a, b - a);
}

guint32
hex_after (const std::string &line, const std::string &key)
{
	size_t a = line.find (key);
	// strtoul takes the 0x prefix and stops at the first character that is not a hex digit, so the
	// rest of the line does no harm. A missing key gives 0.
	return a == std::string::npos ? 0 : (guint32) strtoul (line.c_str () + a + key.size (), nullptr, 16);
}

// The oracle writes 64 or more modifiers; the record keeps their count modulo 64.
std::string
fold_modifiers (const std::string &expected)
{
	// The empty result is a signal for check to leave the value uncompared; at 64 modifiers the
	// stored count would have wrapped to 0.
	size_t count = 0, pos = 0;
	while ((pos = expected.find (" modopt(", pos)) != std::string::npos)
		count++, pos++;
	return count >= 64 ? "" : expected;
}

// State of one pass over one assembly. It owns body, interfaces and overrides, which the
// destructor releases; the generic containers are not freed here. It must be gone before its image
// is closed.
struct FixtureRun {
	OrvaImage *image;
	Printer pr;
	std::vector<std::string> mismatches;
	int checked = 0;
	OrvaGenericContainer *type_container = nullptr;
	OrvaGenericContainer *method_container = nullptr;
	guint32 method_token = 0;
	OrvaMethodHeader *body = nullptr;
	guint32 clause_index = 0;
	guint32 typedef_row = 0;
	// Container of the latest typedef or method line, whichever came last, since genericparam
	// lines follow either kind. It is null after a method that is not generic.
	OrvaGenericContainer *last_container = nullptr;
	bool constraints_loaded = false;
	// Interfaces are compared by position: each "implements" line takes the next entry, so the
	// oracle has to list them in the order the loader returns.
	OrvaClass **interfaces = nullptr;
	guint interface_count = 0, interface_index = 0;
	// Pairs laid out flat: the declaration at 2 * i and its body at 2 * i + 1, so override_count
	// pairs take twice that many entries.
	OrvaMethod **overrides = nullptr;
	gint32 override_count = 0, override_index = 0;
	bool overrides_loaded = false;

	// The token this image names a method by: its own MethodDef, else the MemberRef that
	// resolves to it in the context the override was read in.
	OrvaGenericContext *override_context = nullptr;
	guint32 own_token (OrvaMethod *m)
	{
		// A null method gives 0, which tok prints as "-".
		if (!m || (m->klass->image == image && !m->is_inflated && !m->klass->generic_class))
			return m ? m->token : 0;
		guint32 rows = orva_image_get_table_rows (image, ORVA_TABLE_MEMBERREF);
		for (guint32 r = 1; r <= rows; r++)
			if (orva_get_method_full (image, 0x0a000000 | r, NULL, override_context) == m)
				return 0x0a000000 | r;
		// Failed lookups in the loop can leave a loader error behind; it is cleared so that later
		// parsing does not pick it up.
		orva_loader_clear_error ();
		return m->token;
	}

	static std::string tok (guint32 t)
	{
		if (!t)
			return "-";
		char buf [16];
		snprintf (buf, sizeof buf, "0x%08x", t);
		return buf;
	}

	// The accessors of a property or event: semantics bit -> method token.
	std::map<guint32, guint32> accessors (guint32 start, guint32 end)
	{
		std::map<guint32, guint32> r;
		const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_METHODSEMANTICS);
		// start and end are a half-open range of zero-based rows. The stored value is a bare
		// method row, turned into a MethodDef token: row 5 becomes 0x06000005.
		for (guint32 i = start; i < end; i++)
			r [orva_metadata_decode_row_col (t, i, 0)] =
			        0x06000000 | orva_metadata_decode_row_col (t, i, 1);
		return r;
	}
	// Looking up a missing bit inserts 0, so an absent accessor prints as "-"; this is also why
	// the map is not const.
	static std::string acc (std::map<guint32, guint32> &m, guint32 bit) { return tok (m [bit]); }

	explicit FixtureRun (OrvaImage *img)
	    : image (img), pr{ img } {}
	~FixtureRun ()
	{
		orva_metadata_free_mh (body);
		free (interfaces);
		free (overrides);
	}

	// Types whose assembly is not there: the class loader cannot make them, so no signature
	// naming them parses (the oracle's runtime printed the names from metadata alone).
	static bool names_unloadable (const std::string &expected)
	{
		static const char *const unloadable [] = { "System.Windows.Thing" };
		for (const char *u : unloadable)
			if (expected.find (u) != std::string::npos)
				return true;
		return false;
	}

	void check (const std::string &what, const std::string &expected, const std::string &got)
	{
		checked++;
		std::string folded = fold_modifiers (expected);
		if (folded.empty ())
			return; // checked by the modifier-count tests instead
		// For these types the one right outcome is a failed parse; any other text is recorded as a
		// mismatch.
		if (names_unloadable (expected)) {
			if (got != "parse failed" && mismatches.size () < 20)
				mismatches.push_back (what + ": parsed a type that cannot load: \"" + got + "\"");
			return;
		}
		// The list stops growing at 20 entries, so the number reported at the end tops out there,
		// while checked goes on counting.
		if (expected != got && mismatches.size () < 20)
			mismatches.push_back (what + ": expected \"" + expected + "\" got \"" + got + "\"");
	}

	// Takes a row counted from 1, as in a token, and lowers it by one for the decoder.
	const char *blob_of (int table, guint32 row, int col, guint32 *size)
	{
		const OrvaTableInfo *t = orva_image_get_table_info (image, table);
		return orva_metadata_blob_heap_checked (image, orva_metadata_decode_row_col (t, row - 1, col),
		        size);
	}

	std::string field_sig (const char *p, OrvaGenericContainer *c)
	{
		if (*p != 0x06)
			return "not a field";
		OrvaType *t = orva_metadata_parse_type_full (image, c, 0, 0, p + 1, nullptr);
		return t ? "field " + pr.type (t) : "parse failed";
	}

	// Skips the leading kind byte, reads the count, then parses the types one after another, with
	// q moved forward by each call. Each type is freed once it is printed.
	std::string locals (const char *p, guint32 size, OrvaGenericContainer *c)
	{
		const char *end = p + size, *q = p + 1;
		guint32 n;
		if (!orva_sig_read_value (&q, end, &n))
			return "parse failed";
		std::string r = "locals(";
		for (guint32 i = 0; i < n; i++) {
			OrvaType *t = orva_sig_parse_type (image, c, 0, TRUE, q, end, 0, &q);
			if (!t)
				return "parse failed";
			r += (i ? "," : "") + pr.type (t);
			orva_metadata_free_type (t);
		}
		return r + ")";
	}

	// The low four bits of the first byte give the kind and the higher ones are flags: 0x28 is
	// kind 8, a property, with the instance bit 0x20. Field and locals blobs are told apart by the
	// whole byte. def is used just for plain method signatures.
	std::string any_sig (const char *p, guint32 size, OrvaGenericContainer *c, int def)
	{
		if (*p == 0x06)
			return field_sig (p, c);
		if (*p == 0x07)
			return locals (p, size, c);
		if ((*p & 0x0f) == 0x0a) {
			// An instantiation blob goes through the method signature parser, which leaves the
			// type arguments in params.
			OrvaMethodSignature *s = orva_metadata_parse_method_signature_full (image, c, 0, p, nullptr);
			if (!s)
				return "parse failed";
			std::string r = "inst<";
			for (guint i = 0; i < s->param_count; i++)
				r += (i ? "," : "") + pr.type (s->params [i]);
			return r + ">";
		}
		if ((*p & 0x0f) == 0x08) { // property
			const char *q = p + 1;
			// The parameter count stands before the property's own type, so it has to be read
			// first to put q on that type.
			guint32 n;
			if (!orva_sig_read_value (&q, p + size, &n))
				return "parse failed";
			std::string r = (*p & 0x20) ? "instance " : "";
			OrvaType *ret = orva_metadata_parse_type_full (image, c, 0, 0, q, &q);
			if (!ret)
				return "parse failed";
			r += pr.type (ret) + "(";
			for (guint32 i = 0; i < n; i++) {
				OrvaType *t = orva_metadata_parse_type_full (image, c, 0, 0, q, &q);
				if (!t)
					return "parse failed";
				r += (i ? "," : "") + pr.type (t);
			}
			return r + ")";
		}
		OrvaMethodSignature *s = orva_metadata_parse_method_signature_full (image, c, def, p, nullptr);
		return s ? pr.method (s) : "parse failed";
	}

	// The MarshalAs forms: what the spec keeps, written the same way for the oracle's bytes.
	static std::string spec_text (guint32 native, guint32 elem_type, guint32 num_elem,
	        gint32 param_num, gint32 elem_mult)
	{
		char buf [128];
		snprintf (buf, sizeof buf, "native=%02x elem=%u num=%d param=%d mult=%d", native & 0xff,
		        elem_type, (gint32) num_elem, param_num, elem_mult);
		return buf;
	}

	// Decodes the oracle's hex bytes without the runtime's parser, so that both sides reach
	// spec_text by separate ways. Byte 0 is the native type and i starts behind it.
	static std::string expected_spec (const std::string &hex)
	{
		std::vector<guint8> b;
		for (size_t i = 0; i + 1 < hex.size (); i += 2)
			b.push_back ((guint8) strtoul (hex.substr (i, 2).c_str (), nullptr, 16));
		size_t i = 1;
		// Reads a compressed number: below 0x80 one byte, below 0xc0 two, so 81 02 is (1 << 8) | 2
		// = 258. At the end of the bytes, or on a longer form, it returns false and the caller
		// keeps its default.
		auto value = [&] (guint32 *v) {
			if (i >= b.size ())
				return false;
			if (b [i] < 0x80) {
				*v = b [i++];
			} else if (b [i] < 0xc0 && i + 1 < b.size ()) {
				*v = ((b [i] & 0x3f) << 8) | b [i + 1];
				i += 2;
			} else {
				return false;
			}
			return true;
		};
		guint32 native = b.empty () ? 0 : b [0], elem = 0, num = 0, v;
		gint32 param = 0, mult = 0;
		switch (native) {
		case ORVA_NATIVE_LPARRAY:
			// Parts that are left out stay at -1 here, while the other forms start from 0. After
			// the native byte, 08 01 gives elem=8 param=1 num=-1 mult=-1.
			num = (guint32) -1;
			param = mult = -1;
			if (i < b.size ())
				elem = b [i++];
			if (value (&v))
				param = (gint16) v;
			if (value (&v))
				num = v;
			if (value (&v))
				mult = (gint16) v;
			break;
		case ORVA_NATIVE_BYVALTSTR:
		case ORVA_NATIVE_BYVALARRAY:
			if (value (&v))
				num = v;
			break;
		case ORVA_NATIVE_SAFEARRAY:
			if (i < b.size ())
				elem = b [i++];
			if (i < b.size ())
				num = b [i++];
			break;
		}
		return spec_text (native, elem, num, param, mult);
	}

	static std::string got_spec (OrvaMarshalSpec *m)
	{
		if (!m)
			return "no spec";
		// Parameter number and multiplier are taken over for LPARRAY alone; the by-value forms
		// print 0 there, as expected_spec does.
		switch (m->native) {
		case ORVA_NATIVE_LPARRAY:
		case ORVA_NATIVE_BYVALTSTR:
		case ORVA_NATIVE_BYVALARRAY:
			return spec_text (m->native, m->data.array_data.elem_type, m->data.array_data.num_elem,
			        m->native == ORVA_NATIVE_LPARRAY ? m->data.array_data.param_num : 0,
			        m->native == ORVA_NATIVE_LPARRAY ? m->data.array_data.elem_mult : 0);
		case ORVA_NATIVE_SAFEARRAY:
			return spec_text (m->native, m->data.safearray_data.elem_type,
			        m->data.safearray_data.num_elem, 0, 0);
		}
		return spec_text (m->native, 0, 0, 0, 0);
	}

	void check_marshal (const std::string &l, guint32 row, gboolean is_field)
	{
		static const char *const space [] = { " ", nullptr };
		std::string hex = between (l, " marshal=", space);
		OrvaMarshalSpec *m = nullptr;
		// Fields get their spec through the field record, parameters from the marshal table
		// followed by a parse. A record without marshalling leaves m null, which prints as "no
		// spec".
		if (is_field) {
			orva_metadata_field_info (image, row - 1, nullptr, nullptr, &m);
		} else {
			const char *p = orva_metadata_get_marshal_info (image, row - 1, FALSE);
			m = p ? orva_metadata_parse_marshal_spec (image, p) : nullptr;
		}
		check (l + " (marshal)", expected_spec (hex), got_spec (m));
		orva_metadata_free_marshal_spec (m);
	}

	void finish_body (const std::string &where)
	{
		// clause_index is the number of clause lines met since the body line, so a body with more
		// clauses than the oracle lists is caught here. Surplus clause lines are caught in line
		// ().
		if (body && clause_index != body->num_clauses)
			check (where + " clause count", std::to_string (body->num_clauses),
			        std::to_string (clause_index));
		orva_metadata_free_mh (body);
		body = nullptr;
		clause_index = 0;
	}

	// Picks a branch by the start of the line. Indentation belongs to the prefix, and so does the
	// space behind the word, which keeps "  method " from taking "  methodimpl " lines. Lines with
	// no known prefix are passed over. The substr counts below are the lengths of these prefixes.
	void line (const std::string &l)
	{
		static const char *const sig_ends [] = { " rva=", " get=", " marshal=", " const=", " offset=",
			nullptr };
		static const char *const none [] = { nullptr };
		static const char *const locals_end [] = { " locals=", nullptr };
		static const char *const sections_end [] = { " sections=", nullptr };
		guint32 size;
		if (l.rfind ("typedef ", 0) == 0) {
			// Closes the last method of the previous type before its containers are replaced.
			finish_body ("typedef");
			guint32 tok = hex_after (l, "typedef ");
			typedef_row = tok & 0xffffff;
			type_container = orva_metadata_load_generic_params (image, tok, nullptr);
			last_container = type_container;
			constraints_loaded = false;
			free (interfaces);
			interfaces = nullptr;
			interface_count = interface_index = 0;
			free (overrides);
			overrides = nullptr;
			override_count = override_index = 0;
			overrides_loaded = false;
			// The container has to exist first, since the constraints are stored into its
			// parameters.
			if (type_container)
				orva_metadata_load_generic_param_constraints_full (image, tok, type_container);
			orva_metadata_interfaces_from_typedef_full (image, typedef_row, &interfaces,
			        &interface_count, TRUE, nullptr);
		} else if (l.rfind ("    param ", 0) == 0) {
			if (l.find (" marshal=") != std::string::npos)
				check_marshal (l, hex_after (l, "    param ") & 0xffffff, FALSE);
		} else if (l.rfind ("  nested-in ", 0) == 0) {
			check (l, l.substr (12), tok (orva_metadata_nested_in_typedef (image, typedef_row)));
		} else if (l.rfind ("  layout ", 0) == 0) {
			guint32 pack = 0, size = 0;
			orva_metadata_packing_from_typedef (image, typedef_row, &pack, &size);
			check (l, l.substr (9), "pack=" + std::to_string (pack) + " size=" + std::to_string (size));
		} else if (l.rfind ("  implements ", 0) == 0) {
			// Running past the loaded interfaces gives "none", so an extra oracle line is reported
			// instead of reading beyond the array.
			std::string got = interface_index < interface_count ? pr.class_name (interfaces [interface_index]) : "none";
			interface_index++;
			check (l, l.substr (13), got);
		} else if (l.rfind ("  genericparam ", 0) == 0) {
			guint32 tok_ = hex_after (l, "  genericparam ");
			OrvaGenericContainer *c = last_container;
			std::string got = "none";
			// The parameter is found by token, not by position, and its number, name and flags
			// come from the record.
			for (guint i = 0; c && i < c->type_argc; i++) {
				OrvaGenericParam *p = &c->type_params [i];
				if (p->token != tok_)
					continue;
				char buf [64];
				snprintf (buf, sizeof buf, " flags=0x%08x constraints=(", p->flags);
				got = tok (p->token) + " " + std::to_string (p->num) + " " + p->name + buf;
				// A constraint may be a TypeSpec that names the parameter itself, so its container
				// is the context while the constraints print. It is reset afterwards because later
				// lines expect the form without context.
				pr.spec_context = c;
				for (OrvaClass **k = p->constraints; k && *k; k++)
					got += (k == p->constraints ? "" : ",") + pr.class_name (*k);
				pr.spec_context = nullptr;
				got += ")";
			}
			check (l, l.substr (15), got);
		} else if (l.rfind ("  event ", 0) == 0) {
			guint32 row = hex_after (l, "  event ") & 0xffffff;
			guint end = 0;
			guint32 start = orva_metadata_events_from_typedef (image, typedef_row - 1, &end);
			// The token's row counts from 1 and the range from 0, so row 3 is inside when start <=
			// 2 < end. A type without events has an empty range and fails the test.
			check (l + " (owner)", "in range", row - 1 >= start && row - 1 < end ? "in range" : "outside");
			guint mend = 0;
			guint32 mstart = orva_metadata_methods_from_event (image, row - 1, &mend);
			auto m = accessors (mstart, mend);
			check (l, l.substr (l.find (" add=") + 1),
			        "add=" + acc (m, 0x08) + " remove=" + acc (m, 0x10) + " raise=" + acc (m, 0x20));
		} else if (l.rfind ("  methodimpl ", 0) == 0) {
			// Loaded at the type's first methodimpl line and kept for the following ones; typedef
			// lines reset the flag.
			if (!overrides_loaded) {
				overrides_loaded = true;
				// In the class's own context, as its vtable set-up asks.
				OrvaClass *k = orva_class_get (image, 0x02000000 | typedef_row);
				orva_loader_clear_error ();
				// Kept in the object because own_token resolves MemberRefs in this same context;
				// another one could yield a different method record and the pointers would not
				// match.
				override_context = k && k->generic_container ? &k->generic_container->context : nullptr;
				orva_class_get_overrides_full (image, 0x02000000 | typedef_row, &overrides, &override_count,
				        override_context);
			}
			std::string got = "none";
			if (override_index < override_count) {
				OrvaMethod *decl = overrides [override_index * 2];
				OrvaMethod *impl = overrides [override_index * 2 + 1];
				got = "body=" + tok (own_token (impl)) + " decl=" + tok (own_token (decl));
			}
			override_index++;
			check (l, l.substr (13), got);
		} else if (l.rfind ("  method ", 0) == 0) {
			finish_body ("method");
			method_token = hex_after (l, "  method ");
			// The type's container is passed as the outer one, so a generic method can also name
			// parameters of its class.
			method_container = orva_metadata_load_generic_params (image, method_token, type_container);
			if (method_container)
				orva_metadata_load_generic_param_constraints_full (image, method_token, method_container);
			last_container = method_container;
			check (l + " (owner)", std::to_string (typedef_row),
			        std::to_string (orva_metadata_typedef_from_method (image, method_token)));
			// The innermost container wins; a method that is not generic is read in the context of
			// its type.
			OrvaGenericContainer *c = method_container ? method_container : type_container;
			const char *p = blob_of (ORVA_TABLE_METHOD, method_token & 0xffffff, 4, &size);
			check (l, between (l, " sig=", sig_ends), any_sig (p, size, c, method_token & 0xffffff));
		} else if (l.rfind ("  field ", 0) == 0) {
			guint32 tok = hex_after (l, "  field ");
			check (l + " (owner)", std::to_string (typedef_row),
			        std::to_string (orva_metadata_typedef_from_field (image, tok)));
			if (l.find (" marshal=") != std::string::npos)
				check_marshal (l, tok & 0xffffff, TRUE);
			const char *p = blob_of (ORVA_TABLE_FIELD, tok & 0xffffff, 2, &size);
			check (l, between (l, " sig=", sig_ends), field_sig (p, type_container));
		} else if (l.rfind ("  property ", 0) == 0) {
			guint32 tok = hex_after (l, "  property ");
			const char *p = blob_of (ORVA_TABLE_PROPERTY, tok & 0xffffff, 2, &size);
			check (l, between (l, " sig=", sig_ends), any_sig (p, size, type_container, 0));
			guint32 row = tok & 0xffffff;
			guint end = 0;
			guint32 start = orva_metadata_properties_from_typedef (image, typedef_row - 1, &end);
			check (l + " (owner)", "in range", row - 1 >= start && row - 1 < end ? "in range" : "outside");
			guint mend = 0;
			guint32 mstart = orva_metadata_methods_from_property (image, row - 1, &mend);
			auto m = accessors (mstart, mend);
			check (l, l.substr (l.find (" get=") + 1), "get=" + acc (m, 0x02) + " set=" + acc (m, 0x01));
		} else if (l.rfind ("    body ", 0) == 0) {
			OrvaGenericContainer *c = method_container ? method_container : type_container;
			const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_METHOD);
			// The body is found through the latest method line, so a body line must follow its
			// method.
			guint32 rva = orva_metadata_decode_row_col (t, (method_token & 0xffffff) - 1, 0);
			body = orva_metadata_parse_mh_full (image, c, orva_image_rva_map (image, rva));
			if (!body) {
				// body stays null, so clause lines that follow report "none" instead of reading a
				// header.
				check (l, "a header", "parse failed");
				return;
			}
			std::string got = "code-size=" + std::to_string (body->code_size) +
			        " maxstack=" + std::to_string (body->max_stack) +
			        " initlocals=" + std::to_string (body->init_locals);
			// between cuts off the key it searched for, so it is put back in front. The blank in "
			// locals=" keeps the search from stopping inside " initlocals=".
			check (l, between (l, " code-size=", locals_end).insert (0, "code-size="),
			        got);
			std::string locals_expected = between (l, " locals=", sections_end);
			if (locals_expected != "-") {
				// A token stands before the text; everything after the first space is compared.
				std::string text = locals_expected.substr (locals_expected.find (' ') + 1);
				std::string got_locals = "locals(";
				for (guint i = 0; i < body->num_locals; i++)
					got_locals += (i ? "," : "") + pr.type (body->locals [i]);
				check (l, text, got_locals + ")");
			} else {
				check (l, "0 locals", std::to_string (body->num_locals) + " locals");
			}
		} else if (l.rfind ("    clause ", 0) == 0) {
			if (!body || clause_index >= body->num_clauses) {
				check (l, "a clause", "none");
				return;
			}
			OrvaExceptionClause *c = &body->clauses [clause_index++];
			// Indexed by the clause flags; 3 names no kind, and values from 5 up are not looked
			// up.
			static const char *kinds [] = { "catch", "filter", "finally", "?", "fault" };
			char buf [128];
			snprintf (buf, sizeof buf, "%s try=0x%08x+%u handler=0x%08x+%u",
			        c->flags < 5 ? kinds [c->flags] : "?", c->try_offset, c->try_len,
			        c->handler_offset, c->handler_len);
			std::string got = buf;
			// The flags decide which member of data is read: the filter offset for a filter, the
			// class for a catch.
			if (c->flags == ORVA_EXCEPTION_CLAUSE_FILTER) {
				snprintf (buf, sizeof buf, " filter=0x%08x", c->data.filter_offset);
				got += buf;
			} else if (c->flags == ORVA_EXCEPTION_CLAUSE_NONE) {
				got += " catch=" + (c->data.catch_class ? pr.token_or_type (c->data.catch_class) : "-");
			}
			check (l, l.substr (strlen ("    clause ")), got);
		} else if (l.rfind ("memberref ", 0) == 0) {
			guint32 tok = hex_after (l, "memberref ");
			// No container here: a MemberRef blob is printed with its parameters as numbers.
			const char *p = blob_of (ORVA_TABLE_MEMBERREF, tok & 0xffffff, 2, &size);
			check (l, between (l, " sig=", none), any_sig (p, size, nullptr, 0));
		} else if (l.rfind ("typespec ", 0) == 0) {
			guint32 tok = hex_after (l, "typespec ");
			OrvaType *t = orva_type_create_from_typespec (image, tok);
			// The search starts at 9, behind "typespec ", and finds the space after the token; the
			// rest is the expected type.
			check (l, l.substr (l.find (' ', 9) + 1), t ? pr.type (t) : "parse failed");
		} else if (l.rfind ("methodspec ", 0) == 0) {
			guint32 tok = hex_after (l, "methodspec ");
			const char *p = blob_of (ORVA_TABLE_METHODSPEC, tok & 0xffffff, 1, &size);
			check (l, l.substr (l.find (" inst<") + 1), any_sig (p, size, nullptr, 0));
		} else if (l.rfind ("standalonesig ", 0) == 0) {
			guint32 tok = hex_after (l, "standalonesig ");
			const char *p = blob_of (ORVA_TABLE_STANDALONESIG, tok & 0xffffff, 0, &size);
			check (l, l.substr (l.find (' ', 14) + 1), any_sig (p, size, nullptr, 0));
		}
	}
};

std::string
env (const char *name)
{
	const char *v = getenv (name);
	// An unset variable and an empty one look the same to the caller.
	return v ? v : "";
}

// The build tree: from the environment, else two levels above the test executable.
std::string
binary_dir ()
{
	std::string b = env ("ORVA_TEST_BINARY_DIR");
	if (!b.empty ())
		return b;
	char exe [4096];
	ssize_t n = readlink ("/proc/self/exe", exe, sizeof exe - 1);
	if (n <= 0)
		return ".";
	// readlink writes no terminating zero, so the length it returns bounds the string.
	std::string path (exe, n);
	// Cuts the file name and then one directory: /b/tests/run becomes /b/tests and then /b.
	for (int i = 0; i < 2; i++)
		path = path.substr (0, path.rfind ('/'));
	return path;
}

TEST (FixtureOracle, SignaturesAndBodiesReadAsTheOracleSays)
{
	std::string dir = binary_dir () + "/tests/managed/fixtures";
	DIR *d = opendir (dir.c_str ());
	if (!d)
		GTEST_SKIP () << "fixtures not built in " << dir;
	std::vector<std::string> oracles;
	while (dirent *e = readdir (d)) {
		std::string n = e->d_name;
		// 11 is the length of ".oracle.txt"; the strict comparison asks for a name in front of it.
		// "a.dll.oracle.txt" belongs to "a.dll".
		if (n.size () > 11 && n.substr (n.size () - 11) == ".oracle.txt")
			oracles.push_back (n);
	}
	closedir (d);
	// A missing directory skips the test, but a directory without oracles is a failure.
	ASSERT_FALSE (oracles.empty ());
	int total = 0;
	for (const std::string &o : oracles) {
		std::string assembly = o.substr (0, o.size () - 11);
		std::string path = dir + "/" + assembly;
		// An assembly that does not lie beside its oracle is looked for in the library directory
		// of the build tree.
		if (access (path.c_str (), R_OK) != 0)
			path = binary_dir () + "/lib/orva/2.0/" + assembly;
		// Through the assembly loader, so that its references resolve to the classes they name;
		// a module without a manifest on its own.
		OrvaImageOpenStatus status;
		bool module = assembly.size () > 10 && assembly.substr (assembly.size () - 10) == ".netmodule";
		OrvaAssembly *loaded = module ? nullptr : orva_assembly_open (path.c_str (), &status);
		OrvaImage *image = module ? orva_image_open (path.c_str (), &status) : loaded ? orva_assembly_get_image (loaded) :
		                                                                                nullptr;
		if (!image) {
			ADD_FAILURE () << "cannot open " << path;
			continue;
		}
		{
			// The inner block ends the run, and frees what it holds, before the module's image is
			// closed below.
			FixtureRun run (image);
			std::ifstream in (dir + "/" + o);
			std::string l;
			while (std::getline (in, l))
				run.line (l);
			// No further typedef or method line closes the last body, so its clause count is
			// checked here.
			run.finish_body ("end");
			total += run.checked;
			EXPECT_TRUE (run.mismatches.empty ())
			        << assembly << ": " << run.mismatches.size () << " mismatches, first: "
			        << (run.mismatches.empty () ? "" : run.mismatches [0]);
			for (size_t i = 1; i < run.mismatches.size () && i < 5; i++)
				printf ("  %s\n", run.mismatches [i].c_str ());
		}
		if (module)
			orva_image_close (image);
	}
	// A floor on the number of values, so that empty or unrecognised oracle files cannot pass with
	// nothing compared.
	EXPECT_GT (total, 1000);
	printf ("%d oracle values compared\n", total);
}

} // namespace
