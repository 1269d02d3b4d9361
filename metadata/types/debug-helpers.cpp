/* Readable names of types, signatures, methods and fields, and method patterns. */
#include "metadata/types/debug-helpers.h"
#include "metadata/types/class-setup.h"

#include <string.h>

// Indexed directly by a method's wrapper_type, so the order must follow the wrapper enum and a new
// kind needs its name at the matching position.
static const char *const wrapper_type_names [ORVA_WRAPPER_NUM] = {
	"none",
	"delegate-invoke",
	"delegate-begin-invoke",
	"delegate-end-invoke",
	"runtime-invoke",
	"native-to-managed",
	"managed-to-native",
	"managed-to-managed",
	"remoting-invoke",
	"remoting-invoke-with-check",
	"xdomain-invoke",
	"xdomain-dispatch",
	"ldfld",
	"stfld",
	"ldfld-remote",
	"stfld-remote",
	"synchronized",
	"dynamic-method",
	"isinst",
	"castclass",
	"proxy_isinst",
	"stelemref",
	"unbox",
	"ldflda",
	"write-barrier",
	"unknown",
	"cominterop-invoke",
	"cominterop",
	"alloc",
};

// Recurses outward first, so the outermost type is written first and nested names follow after
// '/', as in "Ns.Outer/Inner". match_class reads the same separator in patterns.
static void
append_class_name (OrvaegString *res, OrvaClass *klass, gboolean include_namespace)
{
	if (!klass) {
		orvaeg_g_string_append (res, "Unknown");
		return;
	}
	OrvaClass *nesting = orva_class_get_nesting_type (klass);
	if (nesting) {
		append_class_name (res, nesting, include_namespace);
		orvaeg_g_string_append_c (res, '/');
	}
	if (include_namespace && klass->name_space && *klass->name_space) {
		orvaeg_g_string_append (res, klass->name_space);
		orvaeg_g_string_append_c (res, '.');
	}
	orvaeg_g_string_append (res, klass->name);
}

// Works in mutual recursion with orva_type_get_desc, so nested generic arguments expand to any
// depth. The caller writes the angle brackets.
static void
append_inst (OrvaegString *res, OrvaGenericInst *inst, gboolean include_namespace)
{
	for (guint32 i = 0; i < inst->type_argc; ++i) {
		if (i)
			orvaeg_g_string_append (res, ", ");
		orva_type_get_desc (res, inst->type_argv [i], include_namespace);
	}
}

// Appends to the caller's string and leaves what is already there. Method patterns are compared
// with this text, so changing a spelling such as "int16" or "single" changes which patterns match.
// A kind without a case adds no name.
extern "C" void
orva_type_get_desc (OrvaegString *res, OrvaType *type, gboolean include_namespace)
{
	switch (type->type) {
	case ORVA_TYPE_VOID: orvaeg_g_string_append (res, "void"); break;
	case ORVA_TYPE_BOOLEAN: orvaeg_g_string_append (res, "bool"); break;
	case ORVA_TYPE_CHAR: orvaeg_g_string_append (res, "char"); break;
	case ORVA_TYPE_I1: orvaeg_g_string_append (res, "sbyte"); break;
	case ORVA_TYPE_U1: orvaeg_g_string_append (res, "byte"); break;
	case ORVA_TYPE_I2: orvaeg_g_string_append (res, "int16"); break;
	case ORVA_TYPE_U2: orvaeg_g_string_append (res, "uint16"); break;
	case ORVA_TYPE_I4: orvaeg_g_string_append (res, "int"); break;
	case ORVA_TYPE_U4: orvaeg_g_string_append (res, "uint"); break;
	case ORVA_TYPE_I8: orvaeg_g_string_append (res, "long"); break;
	case ORVA_TYPE_U8: orvaeg_g_string_append (res, "ulong"); break;
	case ORVA_TYPE_R4: orvaeg_g_string_append (res, "single"); break;
	case ORVA_TYPE_R8: orvaeg_g_string_append (res, "double"); break;
	case ORVA_TYPE_STRING: orvaeg_g_string_append (res, "string"); break;
	case ORVA_TYPE_TYPEDBYREF: orvaeg_g_string_append (res, "typedbyref"); break;
	case ORVA_TYPE_I: orvaeg_g_string_append (res, "intptr"); break;
	case ORVA_TYPE_U: orvaeg_g_string_append (res, "uintptr"); break;
	case ORVA_TYPE_OBJECT: orvaeg_g_string_append (res, "object"); break;
	case ORVA_TYPE_FNPTR: orvaeg_g_string_append (res, "*()"); break;
	case ORVA_TYPE_PTR:
		orva_type_get_desc (res, type->data.type, include_namespace);
		orvaeg_g_string_append_c (res, '*');
		break;
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_VALUETYPE:
		append_class_name (res, type->data.klass, include_namespace);
		break;
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR: {
		// A parameter with an owner and a name prints that name; otherwise its position is used,
		// "!0" for a type's first parameter and "!!0" for a method's.
		OrvaGenericParam *param = type->data.generic_param;
		if (!param)
			orvaeg_g_string_append (res, "<unknown>");
		else if (param->owner && param->name)
			orvaeg_g_string_append (res, param->name);
		else
			orvaeg_g_string_append_printf (res, "%s%d", type->type == ORVA_TYPE_VAR ? "!" : "!!", param->num);
		break;
	}
	case ORVA_TYPE_ARRAY:
		orva_type_get_desc (res, &type->data.array->element_class->byval_arg, include_namespace);
		// The number is the rank, not a length: a two-dimensional int array prints "int[2]", while
		// the vector case below prints "int[]".
		orvaeg_g_string_append_printf (res, "[%d]", type->data.array->rank);
		break;
	case ORVA_TYPE_SZARRAY:
		orva_type_get_desc (res, &type->data.klass->byval_arg, include_namespace);
		orvaeg_g_string_append (res, "[]");
		break;
	case ORVA_TYPE_GENERICINST: {
		OrvaGenericClass *gclass = type->data.generic_class;
		OrvaGenericContext *context = &gclass->context;
		// The definition's name comes first, then the arguments, giving for example
		// "Ns.Map<string, int>". If both kinds of arguments are present, "; " parts the type's
		// from the method's.
		orva_type_get_desc (res, &gclass->container_class->byval_arg, include_namespace);
		orvaeg_g_string_append_c (res, '<');
		if (context->class_inst)
			append_inst (res, context->class_inst, include_namespace);
		if (context->method_inst) {
			if (context->class_inst)
				orvaeg_g_string_append (res, "; ");
			append_inst (res, context->method_inst, include_namespace);
		}
		orvaeg_g_string_append_c (res, '>');
		break;
	}
	default:
		break;
	}
	// Written last so that '&' applies to the whole type, as in "int[]&".
	if (type->byref)
		orvaeg_g_string_append_c (res, '&');
}

// The string's buffer is handed over instead of being freed with it, so the caller must free the
// result.
extern "C" char *
orva_type_full_name (OrvaType *type)
{
	OrvaegString *str = orvaeg_g_string_new ("");
	orva_type_get_desc (str, type, TRUE);
	return orvaeg_g_string_free (str, FALSE);
}

// Joins parameter types with a bare comma, as in "int,string"; the return type is not included.
// orva_method_desc_match compares this text exactly, so adding a space here would stop existing
// patterns from matching. A NULL signature still yields a string the caller can free.
extern "C" char *
orva_signature_get_desc (OrvaMethodSignature *sig, gboolean include_namespace)
{
	if (!sig)
		return orvaeg_strdup ("<invalid signature>");
	OrvaegString *res = orvaeg_g_string_new ("");
	for (int i = 0; i < sig->param_count; ++i) {
		if (i)
			orvaeg_g_string_append_c (res, ',');
		orva_type_get_desc (res, sig->params [i], include_namespace);
	}
	return orvaeg_g_string_free (res, FALSE);
}

// Type and method arguments share one pair of brackets, for example "<int; string>"; a context
// with neither gives "<>".
extern "C" char *
orva_context_get_desc (OrvaGenericContext *context)
{
	OrvaegString *res = orvaeg_g_string_new ("<");
	if (context->class_inst)
		append_inst (res, context->class_inst, TRUE);
	if (context->method_inst) {
		if (context->class_inst)
			orvaeg_g_string_append (res, "; ");
		append_inst (res, context->method_inst, TRUE);
	}
	orvaeg_g_string_append_c (res, '>');
	return orvaeg_g_string_free (res, FALSE);
}

// Builds "(wrapper kind) Ns.Type:Method<args> (params)", leaving out the parts that do not apply.
// The caller frees the result.
extern "C" char *
orva_method_full_name (OrvaMethod *method, gboolean signature)
{
	char *klass_desc = orva_type_full_name (&method->klass->byval_arg);

	OrvaegString *inst = orvaeg_g_string_new ("");
	// An instantiated method shows its actual arguments, while an open generic method shows its
	// parameter names, or "!!n" for an unnamed one. The cast is valid only for inflated methods,
	// so is_inflated must be tested first.
	if (method->is_inflated && ((OrvaMethodInflated *) method)->context.method_inst) {
		orvaeg_g_string_append_c (inst, '<');
		append_inst (inst, ((OrvaMethodInflated *) method)->context.method_inst, TRUE);
		orvaeg_g_string_append_c (inst, '>');
	} else if (method->is_generic) {
		OrvaGenericContainer *container = orva_method_get_generic_container (method);
		orvaeg_g_string_append_c (inst, '<');
		for (guint32 i = 0; container && i < container->type_argc; ++i) {
			if (i)
				orvaeg_g_string_append (inst, ", ");
			const char *name = container->type_params [i].name;
			if (name)
				orvaeg_g_string_append (inst, name);
			else
				orvaeg_g_string_append_printf (inst, "!!%d", container->type_params [i].num);
		}
		orvaeg_g_string_append_c (inst, '>');
	}

	char wrapper [64] = "";
	if (method->wrapper_type != ORVA_WRAPPER_NONE) {
		// Keeps an out-of-range kind from indexing past the name table.
		orvaeg_assert (method->wrapper_type < ORVA_WRAPPER_NUM);
		snprintf (wrapper, sizeof (wrapper), "(wrapper %s) ", wrapper_type_names [method->wrapper_type]);
	}

	char *res;
	if (signature) {
		// The signature already stored on the method is used if there is one; otherwise it is
		// requested, and a NULL answer prints as "<invalid signature>".
		OrvaMethodSignature *sig = method->signature ? method->signature : orva_method_signature (method);
		char *desc = orva_signature_get_desc (sig, TRUE);
		res = orvaeg_g_strdup_printf ("%s%s:%s%s (%s)", wrapper, klass_desc, method->name, inst->str, desc);
		orvaeg_g_free (desc);
	} else {
		res = orvaeg_g_strdup_printf ("%s%s:%s%s", wrapper, klass_desc, method->name, inst->str);
	}
	orvaeg_g_free (klass_desc);
	orvaeg_g_string_free (inst, TRUE);
	return res;
}

extern "C" char *
orva_field_full_name (OrvaClassField *field)
{
	const char *ns = field->parent->name_space ? field->parent->name_space : "";
	// The dot is added only for a non-empty namespace, giving "Ns.Type:field" or "Type:field".
	return orvaeg_g_strdup_printf ("%s%s%s:%s", ns, *ns ? "." : "", field->parent->name, field->name);
}

/* ---- method patterns ---- */

extern "C" OrvaMethodDesc *
orva_method_desc_new (const char *name, gboolean include_namespace)
{
	// One private copy is cut up in place and the descriptor's strings point into it, so they live
	// and die together. "Ns.Type:Run (int,string)" becomes "Ns", "Type", "Run" and "int,string".
	char *text = orvaeg_strdup (name);
	char *args = NULL;
	// The argument list is cut off first so that the searches for the last ':' and '.' cannot land
	// inside it.
	char *paren = strchr (text, '(');
	if (paren) {
		if (paren > text && paren [-1] == ' ')
			paren [-1] = 0;
		*paren = 0;
		args = paren + 1;
		char *close = strchr (args, ')');
		if (!close) {
			orvaeg_g_free (text);
			return NULL;
		}
		*close = 0;
	}
	// Cutting at the colon before looking for the dot keeps a name such as ".ctor" whole; in
	// "Ns.Type:.ctor" the dot search sees just "Ns.Type".
	char *colon = strrchr (text, ':');
	if (!colon) {
		orvaeg_g_free (text);
		return NULL;
	}
	*colon = 0;
	char *method_name = colon + 1;
	// Accepts "Type::Method" as well, by also cutting the first of the two colons.
	if (colon > text && colon [-1] == ':')
		colon [-1] = 0;

	OrvaMethodDesc *desc = (OrvaMethodDesc *) orvaeg_malloc0 (sizeof (OrvaMethodDesc));
	desc->include_namespace = include_namespace;
	desc->name = method_name;
	char *dot = strrchr (text, '.');
	if (dot) {
		*dot = 0;
		// The start of the buffer is name_space when there is one and klass otherwise;
		// orva_method_desc_free depends on this to find the block.
		desc->name_space = text;
		desc->klass = dot + 1;
	} else {
		desc->klass = text;
	}
	desc->klass_glob = strchr (desc->klass, '*') != NULL;
	// No parentheses leaves args NULL, which matches every overload, while "()" gives an empty
	// string and zero arguments and so matches only a method without parameters.
	if (args) {
		desc->args = args;
		if (*args) {
			desc->num_args = 1;
			for (const char *p = args; *p; ++p)
				if (*p == ',')
					desc->num_args++;
		}
	}
	return desc;
}

extern "C" OrvaMethodDesc *
orva_method_desc_from_method (OrvaMethod *method)
{
	/* One buffer, laid out as a parsed pattern's is, so that orva_method_desc_free applies. */
	const char *ns = method->klass->name_space && *method->klass->name_space ? method->klass->name_space : NULL;
	size_t ns_len = ns ? strlen (ns) + 1 : 0;
	size_t klass_len = strlen (method->klass->name) + 1;
	size_t name_len = strlen (method->name) + 1;
	// Each length includes its terminator. For "Ns", "C" and "Run" the sizes are 3, 2 and 4, so
	// klass starts at offset 3 and name at 5 in a 9-byte block.
	char *buf = (char *) orvaeg_malloc (ns_len + klass_len + name_len);
	if (ns)
		memcpy (buf, ns, ns_len);
	memcpy (buf + ns_len, method->klass->name, klass_len);
	memcpy (buf + ns_len + klass_len, method->name, name_len);

	// Zeroed memory leaves args NULL, so the descriptor matches by name whatever the signature.
	OrvaMethodDesc *desc = (OrvaMethodDesc *) orvaeg_malloc0 (sizeof (OrvaMethodDesc));
	desc->include_namespace = TRUE;
	desc->name_space = ns ? buf : NULL;
	desc->klass = buf + ns_len;
	desc->name = buf + ns_len + klass_len;
	return desc;
}

extern "C" void
orva_method_desc_free (OrvaMethodDesc *desc)
{
	if (!desc)
		return;
	// Frees the one shared buffer through whichever field points to its start; name and args lie
	// inside it and must not be freed separately.
	orvaeg_g_free (desc->name_space ? desc->name_space : desc->klass);
	orvaeg_g_free (desc);
}

// Compares method name and arguments but not the class, which is left to
// orva_method_desc_full_match. The count is checked before the text so that most mismatching
// overloads need no description built.
extern "C" gboolean
orva_method_desc_match (OrvaMethodDesc *desc, OrvaMethod *method)
{
	if (strcmp (desc->name, method->name) != 0)
		return FALSE;
	if (!desc->args)
		return TRUE;
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (!sig || desc->num_args != sig->param_count)
		return FALSE;
	// include_namespace must agree with how the pattern was written: a parameter of class Ns.Foo
	// reads "Ns.Foo" when it is set and "Foo" when it is not.
	char *sig_desc = orva_signature_get_desc (sig, desc->include_namespace);
	gboolean match = strcmp (sig_desc, desc->args) == 0;
	orvaeg_g_free (sig_desc);
	return match;
}

// pos is the length of the class part still to be compared, so the recursion can shorten the
// pattern without modifying it.
static gboolean
match_class (OrvaMethodDesc *desc, int pos, OrvaClass *klass)
{
	/* The class part is compared from its end: each "/Inner" names one nesting level. */
	const char *p = desc->klass;
	const char *slash = NULL;
	for (int i = pos - 1; i >= 0; --i) {
		if (p [i] == '/') {
			slash = p + i;
			break;
		}
	}
	if (slash) {
		// For "Outer/Inner" pos is 11 and the slash is at 5, so the segment is 5 characters long.
		// The length test is needed because strncmp alone would accept a longer class name; the
		// recursion then goes on with pos 5 and the enclosing type.
		size_t seg_len = (size_t) (pos - (slash - p) - 1);
		if (strlen (klass->name) != seg_len || strncmp (slash + 1, klass->name, seg_len) != 0)
			return FALSE;
		OrvaClass *nesting = orva_class_get_nesting_type (klass);
		if (!nesting)
			return FALSE;
		return match_class (desc, (int) (slash - p), nesting);
	}
	if (strncmp (p, klass->name, (size_t) pos) != 0)
		return FALSE;
	// Reached at the outermost level, so the namespace is compared with that type's and not the
	// nested one's. A pattern without a namespace accepts any, and a class with a NULL namespace
	// counts as having an empty one.
	if (desc->name_space && strcmp (desc->name_space, klass->name_space ? klass->name_space : "") != 0)
		return FALSE;
	return TRUE;
}

extern "C" gboolean
orva_method_desc_full_match (OrvaMethodDesc *desc, OrvaMethod *method)
{
	if (!desc->klass)
		return FALSE;
	// A class part of exactly "*" skips the class comparison; any other text goes through
	// match_class.
	if (!(desc->klass_glob && strcmp (desc->klass, "*") == 0)) {
		if (!match_class (desc, (int) strlen (desc->klass), method->klass))
			return FALSE;
	}
	return orva_method_desc_match (desc, method);
}

// Returns the first match in iteration order, or NULL. The pattern's class part is not checked,
// since the caller has already chosen the class; without an argument list the first overload of
// that name wins.
extern "C" OrvaMethod *
orva_method_desc_search_in_class (OrvaMethodDesc *desc, OrvaClass *klass)
{
	// The iterator must start as NULL to begin at the first method; the call advances it until it
	// returns NULL.
	gpointer iter = NULL;
	OrvaMethod *m;
	while ((m = orva_class_get_methods (klass, &iter)))
		if (orva_method_desc_match (desc, m))
			return m;
	return NULL;
}
