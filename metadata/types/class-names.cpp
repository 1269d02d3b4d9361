/*
 * class-names.cpp: type names in the IL, reflection, full-name and assembly-qualified forms.
 */
#include <string.h>

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/type-records.h"

// Builds the text of a type name by appending to one shared string buffer. The exported functions
// pick a format and start append_name at depth 0. It writes parameters, pointers and arrays itself
// and hands other types to append_class_name, which calls back for enclosing classes and generic
// arguments. Suffixes go on in a fixed order: element or class name, generic list, array or
// pointer marks, the byref mark, then the assembly. An assembly is appended here only when the
// class and its image are known.
static void
append_assembly (OrvaegString *str, OrvaClass *klass)
{
	if (!klass || !klass->image)
		return;
	OrvaImage *image = klass->image;
	char *name = image->assembly ? orva_stringify_assembly_name (&image->assembly->aname) : orvaeg_strdup (image->assembly_name ? image->assembly_name : "");
	orvaeg_g_string_append (str, ", ");
	orvaeg_g_string_append (str, name);
	orvaeg_g_free (name);
}

/* Arrays and pointers write their element in full-name form where the whole is
 * assembly-qualified; generic arguments go the other way. */
static OrvaTypeNameFormat
nested_format (OrvaTypeNameFormat format, gboolean generic_arg)
{
	if (!generic_arg && format == ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED)
		return ORVA_TYPE_NAME_FORMAT_FULL_NAME;
	if (generic_arg && format == ORVA_TYPE_NAME_FORMAT_FULL_NAME)
		return ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED;
	// IL and reflection formats pass through unchanged, so a whole name in either of them keeps
	// one style at every level.
	return format;
}

static void append_name (OrvaegString *str, OrvaType *type, OrvaTypeNameFormat format, gboolean is_enclosing,
        int depth);

static void
append_class_name (OrvaegString *str, OrvaClass *klass, OrvaType *type, OrvaTypeNameFormat format,
        gboolean is_enclosing, int depth)
{
	// The enclosing class is written first, and the recursion reaches the outermost class, which
	// alone contributes the namespace. An Inner nested in N.Outer gives "N.Outer.Inner" in IL form
	// and "N.Outer+Inner" otherwise.
	if (klass->nesting_class) {
		append_name (str, &klass->nesting_class->byval_arg, format, TRUE, depth + 1);
		orvaeg_g_string_append_c (str, format == ORVA_TYPE_NAME_FORMAT_IL ? '.' : '+');
	} else if (*klass->name_space) {
		orvaeg_g_string_append (str, klass->name_space);
		orvaeg_g_string_append_c (str, '.');
	}
	if (format == ORVA_TYPE_NAME_FORMAT_IL) {
		// The IL form drops the arity suffix because the angle brackets already show it: "List`1"
		// is written as "List". The other formats keep the name whole.
		const char *tick = strchr (klass->name, '`');
		if (tick)
			orvaeg_g_string_append_len (str, klass->name, tick - klass->name);
		else
			orvaeg_g_string_append (str, klass->name);
	} else {
		orvaeg_g_string_append (str, klass->name);
	}
	// An enclosing class adds only its name. Generic arguments, the byref mark and the assembly
	// belong to the innermost type, and writing them here would put them in the middle of the
	// result.
	if (is_enclosing)
		return;

	OrvaGenericClass *gclass = type->type == ORVA_TYPE_GENERICINST ? type->data.generic_class : klass->generic_class;
	if (gclass) {
		OrvaGenericInst *inst = gclass->context.class_inst;
		orvaeg_g_string_append_c (str, format == ORVA_TYPE_NAME_FORMAT_IL ? '<' : '[');
		for (guint i = 0; inst && i < inst->type_argc; i++) {
			OrvaType *arg = inst->type_argv [i];
			if (i)
				orvaeg_g_string_append_c (str, ',');
			// Assembly-qualified arguments contain commas of their own, so each gets its own
			// brackets to stay separable. For List`1 over Int32 the full-name form is
			// "List`1[[System.Int32, <assembly>]]", the reflection form "List`1[System.Int32]".
			// Type parameters have no assembly and stay bare.
			gboolean bracket = (format == ORVA_TYPE_NAME_FORMAT_FULL_NAME ||
			                           format == ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED) &&
			        arg->type != ORVA_TYPE_VAR && arg->type != ORVA_TYPE_MVAR;
			if (bracket)
				orvaeg_g_string_append_c (str, '[');
			append_name (str, arg, bracket ? ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED : nested_format (format, TRUE),
			        FALSE, depth + 1);
			if (bracket)
				orvaeg_g_string_append_c (str, ']');
		}
		orvaeg_g_string_append_c (str, format == ORVA_TYPE_NAME_FORMAT_IL ? '>' : ']');
	} else if (klass->generic_container &&
	        (format == ORVA_TYPE_NAME_FORMAT_IL || format == ORVA_TYPE_NAME_FORMAT_REFLECTION)) {
		// An open definition lists its parameter names, as in "List<T>", with the position
		// standing in for a missing name. The full-name and assembly-qualified forms stop at
		// "List`1".
		OrvaGenericContainer *c = klass->generic_container;
		orvaeg_g_string_append_c (str, format == ORVA_TYPE_NAME_FORMAT_IL ? '<' : '[');
		for (guint i = 0; i < c->type_argc; i++) {
			if (i)
				orvaeg_g_string_append_c (str, ',');
			const char *pname = c->type_params [i].name;
			if (pname)
				orvaeg_g_string_append (str, pname);
			else
				orvaeg_g_string_append_printf (str, "%u", i);
		}
		orvaeg_g_string_append_c (str, format == ORVA_TYPE_NAME_FORMAT_IL ? '>' : ']');
	}
	// The byref mark must come before the assembly, giving "System.Int32&, <assembly>".
	if (type->byref)
		orvaeg_g_string_append_c (str, '&');
	if (format == ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED && type->type != ORVA_TYPE_VAR &&
	        type->type != ORVA_TYPE_MVAR)
		append_assembly (str, klass);
}

static void
append_name (OrvaegString *str, OrvaType *type, OrvaTypeNameFormat format, gboolean is_enclosing,
        int depth)
{
	/* Types nest only as deep as the signature reader allows; a guard keeps a corrupt record
     * from recursing without end. */
	if (depth > 2 * ORVA_SIG_MAX_NESTING) {
		// Only this branch is cut short. Callers further up still close their brackets and add
		// their suffixes.
		orvaeg_g_string_append (str, "...");
		return;
	}
	switch (type->type) {
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR: {
		OrvaGenericParam *param = type->data.generic_param;
		// A parameter without an owner or a name is written by number: "!0" for the first
		// parameter of a type, "!!0" for the first of a method.
		if (param->owner && param->name)
			orvaeg_g_string_append (str, param->name);
		else
			orvaeg_g_string_append_printf (str, "%s%d", type->type == ORVA_TYPE_VAR ? "!" : "!!", param->num);
		if (type->byref)
			orvaeg_g_string_append_c (str, '&');
		return;
	}
	case ORVA_TYPE_PTR: {
		// The pointee is written without its assembly, so an assembly-qualified pointer names it
		// once, after the star.
		append_name (str, type->data.type, nested_format (format, FALSE), FALSE, depth + 1);
		orvaeg_g_string_append_c (str, '*');
		if (type->byref)
			orvaeg_g_string_append_c (str, '&');
		if (format == ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED)
			append_assembly (str, orva_class_from_orva_type (type->data.type));
		return;
	}
	case ORVA_TYPE_ARRAY: {
		OrvaArrayType *at = type->data.array;
		append_name (str, &at->element_class->byval_arg, nested_format (format, FALSE), FALSE, depth + 1);
		orvaeg_g_string_append_c (str, '[');
		// The star tells a general array of rank 1, "[*]", from the vector form "[]" below. Higher
		// ranks write rank minus one commas, so rank 3 gives "[,,]".
		if (at->rank == 1)
			orvaeg_g_string_append_c (str, '*');
		for (int i = 1; i < at->rank; i++)
			orvaeg_g_string_append_c (str, ',');
		orvaeg_g_string_append_c (str, ']');
		if (type->byref)
			orvaeg_g_string_append_c (str, '&');
		if (format == ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED)
			append_assembly (str, at->element_class);
		return;
	}
	case ORVA_TYPE_SZARRAY: {
		append_name (str, &type->data.klass->byval_arg, nested_format (format, FALSE), FALSE, depth + 1);
		orvaeg_g_string_append (str, "[]");
		if (type->byref)
			orvaeg_g_string_append_c (str, '&');
		if (format == ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED)
			append_assembly (str, type->data.klass);
		return;
	}
	default: {
		OrvaClass *klass = orva_class_from_orva_type (type);
		if (!klass) {
			orvaeg_g_string_append (str, "<unknown>");
			return;
		}
		append_class_name (str, klass, type, format, is_enclosing, depth);
		return;
	}
	}
}

extern "C" char *
orva_type_get_name_full (OrvaType *type, int format)
{
	// The buffer's wrapper is freed but its characters are kept, so the caller owns the returned
	// string and must free it.
	OrvaegString *str = orvaeg_g_string_new ("");
	append_name (str, type, (OrvaTypeNameFormat) format, FALSE, 0);
	return orvaeg_g_string_free (str, FALSE);
}

extern "C" char *
orva_type_get_name (OrvaType *type)
{
	return orva_type_get_name_full (type, ORVA_TYPE_NAME_FORMAT_IL);
}

extern "C" char *
orva_type_get_full_name (OrvaClass *klass)
{
	// Despite the function's name this is the reflection format: generic arguments carry no
	// assembly, and open definitions list their parameters.
	return orva_type_get_name_full (&klass->byval_arg, ORVA_TYPE_NAME_FORMAT_REFLECTION);
}

extern "C" char *
orva_class_full_name (OrvaClass *klass)
{
	return orva_type_full_name (&klass->byval_arg);
}
