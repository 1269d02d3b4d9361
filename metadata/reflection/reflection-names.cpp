/*
 * reflection-names.cpp: textual type names (as Type.GetType and custom-attribute blobs write
 * them) parsed in place and resolved to runtime types.
 */
#include "metadata/reflection/reflection-names.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "metadata/loader/assembly-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/invoke.h"
#include "metadata/types/type-info.h"

/* Object-model services are reached weakly: the internal-call table links this file into programs
 * that double the object model, and a strong reference would pull the real one in over the doubles. */
#pragma weak orva_runtime_invoke

/* ---- parsing ---- */

static gboolean
is_aname_char (char c)
{
	// Comma, quote and equals sign are left out, so they end the name. The cast matters because
	// isalnum is undefined for negative char values.
	return isalnum ((unsigned char) c) || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '.' ||
	        c == '-' || c == '_' || c == '$' || c == '@';
}

static gboolean
is_blank (char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/* Reads "Name[, Key=Value]*" into aname, writing zero bytes over separators. */
static gboolean
assembly_name_to_aname (OrvaAssemblyName *aname, char *p)
{
	// name and culture will point into the caller's text, so aname is usable only while that text
	// lives. The key token is copied.
	memset (aname, 0, sizeof (*aname));
	aname->culture = "";
	gboolean quoted = FALSE;
	if (*p == '"') {
		quoted = TRUE;
		p++;
	}
	aname->name = p;
	while (*p && is_aname_char (*p))
		p++;
	// A quoted name must be closed right after its last name character; the closing quote is
	// overwritten to end the string.
	if (quoted) {
		if (*p != '"')
			return FALSE;
		*p++ = 0;
	}
	if (*p != ',') {
		/* The name alone: trailing blanks are not part of it. */
		char *e = p;
		if (*p)
			return FALSE;
		while (e > aname->name && is_blank (e [-1]))
			e--;
		*e = 0;
		return *aname->name != 0;
	}
	char *e = p;
	*p++ = 0;
	while (e > aname->name && is_blank (e [-1]))
		*--e = 0;
	if (!*aname->name)
		return FALSE;
	while (is_blank (*p))
		p++;
	if (!*p)
		return FALSE;
	// Keys are matched without regard to case and may come in any order; an unknown key is skipped
	// up to the next comma.
	while (*p) {
		if (!orvaeg_g_ascii_strncasecmp (p, "Version=", 8)) {
			p += 8;
			// Later keys are reached only after four numbers. "Version=1.2" sets major 1 and minor
			// 2, then returns TRUE with build and revision at zero.
			guint16 *parts [4] = { &aname->major, &aname->minor, &aname->build, &aname->revision };
			for (int i = 0; i < 4; i++) {
				if (!isdigit ((unsigned char) *p))
					return TRUE; /* the fields read so far */
				*parts [i] = (guint16) strtoul (p, &p, 10);
				if (i < 3) {
					if (*p != '.')
						return TRUE;
					p++;
				}
			}
		} else if (!orvaeg_g_ascii_strncasecmp (p, "Culture=", 8)) {
			p += 8;
			// Only the whole word counts as neutral and becomes the empty culture; a longer word
			// that starts with it is kept as a culture name.
			if (!orvaeg_g_ascii_strncasecmp (p, "neutral", 7) && (p [7] == 0 || p [7] == ',' || is_blank (p [7]))) {
				aname->culture = "";
				p += 7;
			} else {
				// The value is not terminated here. The separator loop at the bottom writes the
				// zero that ends it, unless the text ends first.
				aname->culture = p;
				while (*p && *p != ',' && !is_blank (*p))
					p++;
			}
		} else if (!orvaeg_g_ascii_strncasecmp (p, "PublicKeyToken=", 15)) {
			p += 15;
			if (!orvaeg_g_ascii_strncasecmp (p, "null", 4) && (p [4] == 0 || p [4] == ',' || is_blank (p [4]))) {
				aname->public_key_token [0] = 0;
				p += 4;
			} else {
				int n = 0;
				while (*p && *p != ',' && !is_blank (*p)) {
					// One element is kept for the terminator. Characters beyond the buffer are
					// consumed but dropped, so the parse stays in step with the text.
					if (n < ORVA_PUBLIC_KEY_TOKEN_LENGTH - 1)
						aname->public_key_token [n++] = (guchar) orvaeg_g_ascii_tolower (*p);
					p++;
				}
				aname->public_key_token [n] = 0;
			}
		} else {
			while (*p && *p != ',')
				p++;
		}
		if (!*p)
			return TRUE;
		if (*p != ',' && !is_blank (*p))
			return TRUE; /* the fields read so far */
		while (*p == ',' || is_blank (*p))
			*p++ = 0;
		if (!*p)
			return FALSE; /* a trailing separator */
	}
	return TRUE;
}

static void
split_name (OrvaTypeNameParse *info, char *start, char *last_dot)
{
	// Both parts point into the text, parted by a zero at the dot: "System.Text.Encoder" becomes
	// "System.Text" and "Encoder". Without a dot the namespace is an empty string, not null.
	if (last_dot) {
		*last_dot = 0;
		info->name_space = start;
		info->name = last_dot + 1;
	} else {
		info->name_space = (char *) "";
		info->name = start;
	}
}

// Parses by writing zeros into name, so info stays valid only as long as that text. A FALSE return
// can leave lists already filled, so info has to go through orva_reflection_free_type_info either
// way. A recursive call stops at the comma or bracket that ends its argument and reports that
// place in endptr.
extern "C" gboolean
_orva_reflection_parse_type (char *name, char **endptr, gboolean is_recursed, OrvaTypeNameParse *info)
{
	memset (info, 0, sizeof (*info));
	char *p = name;
	while (*p == ' ')
		p++;
	char *start = p, *last_dot = NULL;
	gboolean in_nested = FALSE;
	while (*p && *p != '&' && *p != '*' && *p != ',' && *p != '[' && *p != ']') {
		// An escaped character is stepped over so that it does not act as a delimiter. The
		// backslash stays in the text.
		if (*p == '\\') {
			p++;
			if (!*p)
				break;
		} else if (*p == '.') {
			last_dot = p;
		} else if (*p == '+') {
			*p = 0;
			// Namespace and name are split once, at the first plus sign, so dots in nested names
			// have no effect. "A.B+C+D" gives namespace A, name B and the nested list C, D.
			if (!in_nested) {
				split_name (info, start, last_dot);
				in_nested = TRUE;
			}
			info->nested = orvaeg_g_list_append (info->nested, p + 1);
		}
		p++;
	}
	if (!in_nested) {
		/* The split below writes a zero only at a dot; the name's end is written by the
		 * modifier loop or is the text's end. */
		char c = *p;
		*p = 0;
		split_name (info, start, last_dot);
		*p = c;
	}
	/* Terminate the last name part without losing the character the loop looks at next. */
	char pending = *p;
	*p = 0;
	gboolean isbyref = FALSE, isarray = FALSE;
	// At the top of each turn the byte at p is already zero and pending holds the character that
	// stood there. This ends the preceding name without losing the delimiter.
	while (pending) {
		switch (pending) {
		case '&':
			if (isbyref)
				return FALSE;
			isbyref = TRUE;
			// Modifiers are queued in text order as numbers: 0 for byref, -1 for pointer, -2 for a
			// bounded array mark and a positive number for an array rank. get_type_internal
			// decodes the same values, so both must change together.
			info->modifiers = orvaeg_g_list_append (info->modifiers, GINT_TO_POINTER (0));
			pending = *++p;
			break;
		case '*':
			info->modifiers = orvaeg_g_list_append (info->modifiers, GINT_TO_POINTER (-1));
			pending = *++p;
			break;
		case '[': {
			char c = *++p;
			if (!c)
				return FALSE;
			// None of these characters can start a type argument, so the bracket opens an array.
			if (c == '*' || c == ',' || c == ']') {
				// Each comma adds a dimension: "[,,]" queues 3. "[*]" queues -2 and then 1, so the
				// lookup knows about the bounds before it builds the array. Text that ends before
				// the bracket closes fails in the else branch.
				int rank = 1;
				while (*p != ']') {
					if (*p == ',')
						rank++;
					else if (*p == '*')
						info->modifiers = orvaeg_g_list_append (info->modifiers, GINT_TO_POINTER (-2));
					else
						return FALSE;
					p++;
				}
				info->modifiers = orvaeg_g_list_append (info->modifiers, GINT_TO_POINTER (rank));
				isarray = TRUE;
				pending = *++p;
				break;
			}
			// Type arguments have to come before array brackets.
			if (isarray)
				return FALSE;
			info->type_arguments = orvaeg_g_ptr_array_new ();
			// An argument is either a bare name, as in "[A,B]", or has brackets of its own, as in
			// "[[A, Asm],[B, Asm]]". Only the bracketed form can name an assembly, because in the
			// bare form a comma starts the next argument.
			for (;;) {
				gboolean fqname = FALSE;
				if (*p == '[') {
					fqname = TRUE;
					p++;
				}
				OrvaTypeNameParse *subinfo = (OrvaTypeNameParse *) orvaeg_malloc0 (sizeof (OrvaTypeNameParse));
				// Added before it is parsed, so that a failure inside still leaves it where the
				// free routine finds it.
				orvaeg_g_ptr_array_add (info->type_arguments, subinfo);
				if (!_orva_reflection_parse_type (p, &p, TRUE, subinfo))
					return FALSE;
				if (fqname) {
					if (*p == ',') {
						*p++ = 0;
						while (is_blank (*p))
							p++;
						char *aname = p;
						while (*p && *p != ']')
							p++;
						if (*p != ']' || p == aname)
							return FALSE;
						*p++ = 0;
						if (!assembly_name_to_aname (&subinfo->assembly, aname))
							return FALSE;
					} else if (*p == ']') {
						*p++ = 0;
					} else {
						return FALSE;
					}
				}
				if (!*p)
					return FALSE;
				// Zeroing the separator also ends the argument's name. In "[A,B]" the comma leads
				// to another turn and the bracket closes the list.
				char sep = *p;
				*p++ = 0;
				if (sep == ']')
					break;
				if (!*p)
					break;
			}
			pending = *p;
			break;
		}
		case ',':
		case ']':
			// Inside an argument list these characters belong to the caller, so the exit path puts
			// the character back for it to examine. At top level a comma starts the assembly name,
			// and a stray closing bracket is an error.
			if (is_recursed)
				goto done;
			if (pending == ']')
				return FALSE;
			*p++ = 0;
			while (is_blank (*p))
				p++;
			if (!*p)
				return FALSE;
			if (!assembly_name_to_aname (&info->assembly, p) || !info->name || !*info->name)
				return FALSE;
			/* The assembly part runs to the end of the text. */
			if (endptr)
				*endptr = p + strlen (p);
			return TRUE;
		default:
			return FALSE;
		}
		if (pending)
			*p = 0;
	}
done:
	*p = pending;
	if (!info->name || !*info->name)
		return FALSE;
	if (endptr)
		*endptr = p;
	return TRUE;
}

extern "C" gboolean
orva_reflection_parse_type (char *name, OrvaTypeNameParse *info)
{
	return _orva_reflection_parse_type (name, NULL, FALSE, info);
}

// Frees list cells and argument records but no names, since those point into the parsed text. info
// itself stays with the caller, and the cleared pointers make a second call harmless.
extern "C" void
orva_reflection_free_type_info (OrvaTypeNameParse *info)
{
	orvaeg_g_list_free (info->modifiers);
	orvaeg_g_list_free (info->nested);
	info->modifiers = NULL;
	info->nested = NULL;
	if (info->type_arguments) {
		for (guint i = 0; i < info->type_arguments->len; i++) {
			OrvaTypeNameParse *sub = (OrvaTypeNameParse *) orvaeg_g_ptr_array_index (info->type_arguments, i);
			orva_reflection_free_type_info (sub);
			orvaeg_g_free (sub);
		}
		orvaeg_g_ptr_array_free (info->type_arguments, TRUE);
		info->type_arguments = NULL;
	}
}

/* ---- lookup ---- */

static OrvaType *
get_type_internal (OrvaImage *rootimage, OrvaImage *image, OrvaTypeNameParse *info, gboolean ignorecase)
{
	if (!image)
		image = orva_get_corlib ();
	if (image->dynamic)
		return NULL; /* images built at run time are searched by their builders */
	OrvaClass *klass = ignorecase ? orva_class_from_name_case (image, info->name_space, info->name) : orva_class_from_name (image, info->name_space, info->name);
	if (!klass)
		return NULL;
	// Walks from the outer type inwards, one nested name per turn; a single name not found fails
	// the whole lookup.
	for (OrvaegList *l = info->nested; l; l = l->next) {
		const char *want = (const char *) l->data;
		orva_class_init (klass);
		gpointer iter = NULL;
		OrvaClass *found = NULL, *nc;
		while ((nc = orva_class_get_nested_types (klass, &iter))) {
			if (ignorecase ? !orvaeg_ascii_strcasecmp (nc->name, want) : !strcmp (nc->name, want)) {
				found = nc;
				break;
			}
		}
		if (!found)
			return NULL;
		klass = found;
	}
	if (info->type_arguments) {
		int argc = (int) info->type_arguments->len;
		// The number of arguments must match the definition, and arguments on a type that is not
		// generic fail here too.
		if (!klass->generic_container || klass->generic_container->type_argc != argc)
			return NULL;
		OrvaType **args = (OrvaType **) orvaeg_malloc0 (sizeof (OrvaType *) * argc);
		for (int i = 0; i < argc; i++) {
			// Arguments are resolved from rootimage, not from the image being searched, because an
			// unqualified argument is meant relative to whoever asked for the type.
			args [i] = _orva_reflection_get_type_from_info (
			        rootimage, (OrvaTypeNameParse *) orvaeg_g_ptr_array_index (info->type_arguments, i), ignorecase);
			if (!args [i]) {
				orvaeg_g_free (args);
				return NULL;
			}
		}
		klass = orva_class_bind_generic_parameters (klass, argc, args, FALSE);
		orvaeg_g_free (args);
		if (!klass)
			return NULL;
	}
	gboolean bounded = FALSE;
	// Each modifier wraps the type built so far. "Foo[,]*" queues 2 and -1, giving a pointer to a
	// two-dimensional array of Foo.
	for (OrvaegList *l = info->modifiers; l; l = l->next) {
		int m = (int) (intptr_t) l->data;
		// Byref is not a class of its own but the class's this_arg type, so it ends the walk.
		if (m == 0)
			return &klass->this_arg;
		if (m == -1) {
			klass = orva_ptr_class_get (&klass->byval_arg);
		} else if (m == -2) {
			bounded = TRUE;
		} else {
			klass = orva_bounded_array_class_get (klass, (guint32) m, bounded);
		}
		if (!klass)
			return NULL;
	}
	return &klass->byval_arg;
}

/* Raises the domain's TypeResolve event for the name; the assembly it answers, or NULL. */
static OrvaAssembly *
try_type_resolve (OrvaTypeNameParse *info)
{
	OrvaDomain *domain = orva_domain_get ();
	if (!domain || !domain->domain)
		return NULL;
	OrvaClass *klass = domain->domain->vtable->klass;
	OrvaMethod *method = orva_class_get_method_from_name (klass, "DoTypeResolve", 1);
	if (!method)
		return NULL;
	// The event gets the bare name, such as "N.A+B", without assembly, type arguments or
	// modifiers.
	char *name = *info->name_space ? orvaeg_g_strdup_printf ("%s.%s", info->name_space, info->name) : orvaeg_g_strdup_printf ("%s", info->name);
	for (OrvaegList *l = info->nested; l; l = l->next) {
		char *n = orvaeg_g_strdup_printf ("%s+%s", name, (const char *) l->data);
		orvaeg_g_free (name);
		name = n;
	}
	OrvaString *str = orva_string_new (domain, name);
	orvaeg_g_free (name);
	void *args [1] = { str };
	OrvaObject *exc = NULL;
	OrvaObject *res = orva_runtime_invoke (method, domain->domain, args, &exc);
	// An exception thrown by a handler is caught by the invoke and raised again here, after the
	// temporary name has been freed.
	if (exc)
		orva_raise_exception ((OrvaException *) exc);
	if (!res)
		return NULL;
	// Reads the native assembly pointer from the first field after the object header, so this
	// relies on that field staying first in the managed class.
	return *(OrvaAssembly **) ((char *) res + sizeof (OrvaObject));
}

extern "C" OrvaType *
orva_reflection_get_type_with_rootimage (OrvaImage *rootimage, OrvaImage *image, OrvaTypeNameParse *info,
        gboolean ignorecase, gboolean *type_resolve)
{
	OrvaType *type = get_type_internal (rootimage, image, info, ignorecase);
	if (type)
		return type;
	gboolean local = FALSE;
	if (!type_resolve)
		type_resolve = &local;
	// The flag is set before the event is raised, so one flag allows at most one event however
	// many searches share it. A caller that passes null gets a fresh flag for this call.
	if (*type_resolve)
		return NULL;
	*type_resolve = TRUE;
	OrvaAssembly *assembly = try_type_resolve (info);
	// Searches the answered assembly directly through get_type_internal, so a miss there does not
	// raise the event again for this name.
	if (assembly && assembly->image)
		type = get_type_internal (rootimage, assembly->image, info, ignorecase);
	return type;
}

extern "C" OrvaType *
orva_reflection_get_type (OrvaImage *image, OrvaTypeNameParse *info, gboolean ignorecase, gboolean *type_resolve)
{
	return orva_reflection_get_type_with_rootimage (image, image, info, ignorecase, type_resolve);
}

extern "C" OrvaType *
_orva_reflection_get_type_from_info (OrvaImage *image, OrvaTypeNameParse *info, gboolean ignorecase)
{
	OrvaImage *search = image;
	if (info->assembly.name) {
		// Tried in order: an assembly already loaded, the asking image's own assembly if the names
		// match, then a load that is given the asking assembly's directory.
		OrvaAssembly *assembly = orva_assembly_loaded (&info->assembly);
		if (!assembly && image && image->assembly && orva_assembly_names_equal (&info->assembly, &image->assembly->aname))
			assembly = image->assembly;
		if (!assembly) {
			OrvaImageOpenStatus status;
			assembly = orva_assembly_load (&info->assembly, image && image->assembly ? image->assembly->basedir : NULL,
			        &status);
		}
		if (!assembly || !assembly->image)
			return NULL;
		search = assembly->image;
	} else if (!search) {
		search = orva_get_corlib ();
	}
	gboolean type_resolve = FALSE;
	OrvaType *type = orva_reflection_get_type_with_rootimage (image, search, info, ignorecase, &type_resolve);
	// Only a name without an assembly falls back to the core library. The first search has already
	// set the shared flag, so this one looks the type up without a second event.
	if (!type && !info->assembly.name && search != orva_get_corlib ())
		type = orva_reflection_get_type_with_rootimage (image, orva_get_corlib (), info, ignorecase, &type_resolve);
	return type;
}

extern "C" OrvaType *
orva_reflection_type_from_name (char *name, OrvaImage *image)
{
	if (!name)
		return NULL;
	// The parser writes into its text, so it works on a copy. info points into that copy, which
	// must therefore outlive the lookup. The parser clears info first, so releasing it after a
	// failed parse is valid.
	char *copy = orvaeg_strdup (name);
	OrvaTypeNameParse info;
	OrvaType *type = NULL;
	if (orva_reflection_parse_type (copy, &info))
		type = _orva_reflection_get_type_from_info (image, &info, FALSE);
	orva_reflection_free_type_info (&info);
	orvaeg_g_free (copy);
	return type;
}
