/*
 * trace.cpp: call tracing. The expression parser, the filter the JIT asks when it compiles a
 * method, and the ENTER and LEAVE lines that a traced method's prolog and epilog print, with
 * arguments read from the caller's frame at the places the x86 calling convention gives them.
 *
 * Each line goes out as one log message (domain "orva"), so that the lines of different threads
 * never interleave inside a line; the log ends each message with its own newline.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "mini/exec/trace.h"
#include "mini/exec/shared-generics.h"
#include "mini/exec/stack-walk.h"
#include "mini/ir/native-types.h"
#include "mini/x86/x86-call-conv.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/image-name.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/types/member-loader.h"
#include "utils/orva-error.h"
#include "utils/orva-proclib.h"
#include "utils/thread-registry.h"

// The kind of a term fixes what its data fields hold: a method description for TRACE_METHOD, one
// name for TRACE_ASSEMBLY and TRACE_NAMESPACE, a namespace and a simple name for TRACE_CLASS and
// TRACE_EXCEPTION, and nothing for the rest. get_spec, term_matches and free_terms must agree on
// this mapping, so a new kind touches all three.
enum {
	TRACE_ALL,
	TRACE_PROGRAM,
	TRACE_METHOD,
	TRACE_ASSEMBLY,
	TRACE_CLASS,
	TRACE_NAMESPACE,
	TRACE_EXCEPTION,
	TRACE_WRAPPER
};

typedef struct {
	int type;
	gboolean exclude;
	// Both are owned by the term and released by free_terms; a kind that needs no data leaves them
	// NULL.
	gpointer data, data2;
} OrvaTraceSpec;

typedef struct {
	int len;
	// Separate from the filter itself: the filter is consulted per method through orva_trace_eval,
	// while the enter and leave hooks test this flag on each call, so output can be switched
	// without changing the terms.
	gboolean enabled;
	OrvaTraceSpec *ops;
	// Borrowed, and kept when a new expression replaces the terms.
	OrvaAssembly *assembly;
} OrvaTraceOptions;

// The filter in force. A successful parse replaces ops, len and enabled together;
// orva_trace_enable and orva_trace_set_assembly change one field each.
static OrvaTraceOptions trace_spec;
/* Shared by all threads and updated without atomicity: the depth is only a hint. */
static int indent_level;
// Ticks at the first stamped line; zero means that no line has been stamped yet.
static gint64 start_time;

/* ---- parsing ---- */

enum Token {
	TOKEN_METHOD,
	TOKEN_CLASS,
	TOKEN_ALL,
	TOKEN_PROGRAM,
	TOKEN_EXCEPTION,
	TOKEN_NAMESPACE,
	TOKEN_WRAPPER,
	TOKEN_STRING,
	TOKEN_EXCLUDE,
	TOKEN_DISABLED,
	TOKEN_SEPARATOR,
	TOKEN_END,
	TOKEN_ERROR
};

// State of one parse. Nothing in it reaches trace_spec until the whole expression has been
// accepted.
typedef struct {
	const char *input;
	// Text of the latest name, without its "M:" style prefix. The next read_name frees it, so a
	// term has to keep a copy.
	char *value;
	/* The terms read so far; the array grows when terms follow each other without a comma. */
	OrvaTraceSpec *ops;
	int len, size;
	gboolean enabled;
} Parser;

// A dash counts as part of a name except at its start, where it means exclusion: "my-lib" is one
// name, while "-lib" is an exclusion followed by "lib". The colon is included so that a method can
// be written as class:method.
static gboolean
is_name_char (char c, gboolean first)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
	        c == '_' || c == ':' || (!first && c == '-');
}

// Takes the longest run of name characters, which may be empty: "N:" at the end of the expression
// gives "", and that term then selects classes in the empty namespace.
static void
read_name (Parser *p)
{
	const char *start = p->input;
	while (is_name_char (*p->input, p->input == start))
		p->input++;
	orvaeg_g_free (p->value);
	p->value = orvaeg_g_strndup (start, (gsize) (p->input - start));
}

static Token
get_token (Parser *p)
{
	for (;;) {
		const char *s = p->input;
		char c = *s;
		if (!c)
			return TOKEN_END;
		// Tested before plain names, because the letter and the colon are name characters too and
		// "T:Foo" would otherwise be read as an assembly name.
		if ((c == 'M' || c == 'N' || c == 'T' || c == 'E') && s [1] == ':') {
			p->input += 2;
			read_name (p);
			return c == 'M' ? TOKEN_METHOD : c == 'N' ? TOKEN_NAMESPACE :
			        c == 'T'                          ? TOKEN_CLASS :
			                                            TOKEN_EXCEPTION;
		}
		// A plus adds nothing, as terms include by default; it merely separates, so "N:A+N:B" is
		// two terms without a comma.
		if (c == '+') {
			p->input++;
			continue;
		}
		if (c == '-') {
			p->input++;
			return TOKEN_EXCLUDE;
		}
		if (c == ',') {
			p->input++;
			return TOKEN_SEPARATOR;
		}
		if (is_name_char (c, TRUE)) {
			read_name (p);
			// Keywords must match the whole name: "all" is the keyword, whereas "all.x" goes on to
			// be an assembly name.
			if (!strcmp (p->value, "all"))
				return TOKEN_ALL;
			if (!strcmp (p->value, "program"))
				return TOKEN_PROGRAM;
			if (!strcmp (p->value, "wrapper"))
				return TOKEN_WRAPPER;
			if (!strcmp (p->value, "disabled"))
				return TOKEN_DISABLED;
			return TOKEN_STRING;
		}
		return TOKEN_ERROR;
	}
}

static OrvaTraceSpec *
new_term (Parser *p, int type)
{
	// The first size counts commas, so "N:A+N:B" starts with room for one term and doubles to two
	// here.
	if (p->len == p->size) {
		p->size *= 2;
		p->ops = (OrvaTraceSpec *) orvaeg_realloc (p->ops, sizeof (OrvaTraceSpec) * (gsize) p->size);
	}
	OrvaTraceSpec *t = &p->ops [p->len++];
	// Memory gained from realloc is not cleared, and free_terms releases both data fields, so they
	// must start as NULL. The returned pointer holds until the next new_term, which may move the
	// array.
	memset (t, 0, sizeof (*t));
	t->type = type;
	return t;
}

/* "A.B.Foo" -> namespace "A.B", name "Foo"; no dot: the empty namespace. */
static void
split_class_name (const char *full, OrvaTraceSpec *t)
{
	const char *dot = strrchr (full, '.');
	if (dot) {
		t->data = orvaeg_g_strndup (full, (gsize) (dot - full));
		t->data2 = orvaeg_strdup (dot + 1);
	} else {
		t->data = orvaeg_strdup ("");
		t->data2 = orvaeg_strdup (full);
	}
}

static void
syntax_error (const char *at)
{
	orvaeg_g_log ("orva-gc", ORVAEG_LOG_LEVEL_MESSAGE, "Syntax error at or around '%s'", at);
}

enum SpecResult { SPEC_TERM,
	SPEC_SEPARATOR,
	SPEC_END,
	SPEC_ERROR };

// Reads one term or separator and appends any term to p->ops. Errors are logged here, so the
// caller just has to clean up.
static SpecResult
get_spec (Parser *p)
{
	const char *start = p->input;
	Token token = get_token (p);
	switch (token) {
	case TOKEN_END:
		return SPEC_END;
	case TOKEN_SEPARATOR:
		return SPEC_SEPARATOR;
	case TOKEN_ERROR:
		syntax_error (start);
		return SPEC_ERROR;
	case TOKEN_EXCLUDE: {
		/* Only a term can be excluded: a "-" at the end or before a comma has none. */
		const char *after = p->input;
		// The recursion reads the term that the minus applies to, which is then the last one in
		// the array. Two minus signs do not cancel out: "--N:A" sets exclude twice.
		SpecResult r = get_spec (p);
		if (r == SPEC_ERROR)
			return r;
		if (r != SPEC_TERM) {
			syntax_error (after);
			return SPEC_ERROR;
		}
		p->ops [p->len - 1].exclude = TRUE;
		return SPEC_TERM;
	}
	case TOKEN_METHOD: {
		// The description is checked before a term is added, so that a rejected method name leaves
		// no half-filled term behind for free_terms.
		OrvaMethodDesc *desc = orva_method_desc_new (p->value, TRUE);
		if (!desc) {
			orvaeg_g_log ("orva-gc", ORVAEG_LOG_LEVEL_MESSAGE, "Invalid method name: %s", p->value);
			return SPEC_ERROR;
		}
		new_term (p, TRACE_METHOD)->data = desc;
		return SPEC_TERM;
	}
	case TOKEN_NAMESPACE:
		new_term (p, TRACE_NAMESPACE)->data = orvaeg_strdup (p->value);
		return SPEC_TERM;
	case TOKEN_CLASS:
		split_class_name (p->value, new_term (p, TRACE_CLASS));
		return SPEC_TERM;
	case TOKEN_EXCEPTION:
		split_class_name (p->value, new_term (p, TRACE_EXCEPTION));
		return SPEC_TERM;
	case TOKEN_ALL:
		new_term (p, TRACE_ALL);
		return SPEC_TERM;
	case TOKEN_DISABLED:
		// Installs a filter that selects all methods but starts silent, so that orva_trace_enable
		// can turn the output on later.
		p->enabled = FALSE;
		new_term (p, TRACE_ALL);
		return SPEC_TERM;
	case TOKEN_PROGRAM:
		new_term (p, TRACE_PROGRAM);
		return SPEC_TERM;
	case TOKEN_WRAPPER:
		new_term (p, TRACE_WRAPPER);
		return SPEC_TERM;
	case TOKEN_STRING:
		new_term (p, TRACE_ASSEMBLY)->data = orvaeg_strdup (p->value);
		return SPEC_TERM;
	}
	return SPEC_ERROR;
}

// Releases a term array with all it owns. Method descriptions have their own release function,
// which is why the kind is looked at first.
static void
free_terms (OrvaTraceSpec *ops, int len)
{
	for (int i = 0; i < len; i++) {
		if (ops [i].type == TRACE_METHOD)
			orva_method_desc_free ((OrvaMethodDesc *) ops [i].data);
		else
			orvaeg_g_free (ops [i].data);
		orvaeg_g_free (ops [i].data2);
	}
	orvaeg_g_free (ops);
}

extern "C" gpointer
orva_trace_parse_options (const char *options)
{
	Parser p;
	memset (&p, 0, sizeof (p));
	p.input = options ? options : "";
	p.enabled = TRUE;
	p.size = 1;
	// One term per comma plus one: "N:A,N:B" gives a size of 2, and an empty expression gives 1,
	// enough for the term added below.
	for (const char *c = p.input; *c; c++)
		if (*c == ',')
			p.size++;
	p.ops = (OrvaTraceSpec *) orvaeg_malloc0 (sizeof (OrvaTraceSpec) * (gsize) p.size);
	if (!*p.input)
		new_term (&p, TRACE_ALL);

	for (;;) {
		SpecResult r = get_spec (&p);
		if (r == SPEC_END)
			break;
		// The global filter has not been touched yet, so dropping the parser's own memory is all
		// that a failed parse needs.
		if (r == SPEC_ERROR) {
			orvaeg_g_free (p.value);
			free_terms (p.ops, p.len);
			return NULL;
		}
	}
	orvaeg_g_free (p.value);

	/* Expressions are parsed at start-up, before any method is compiled. */
	OrvaTraceSpec *old = trace_spec.ops;
	int old_len = trace_spec.len;
	// The new terms are in place before the old ones are freed, so trace_spec does not point at
	// released memory in between.
	trace_spec.ops = p.ops;
	trace_spec.len = p.len;
	trace_spec.enabled = p.enabled;
	if (old)
		free_terms (old, old_len);
	// The address of static storage, which the caller must not free.
	return &trace_spec;
}

extern "C" void
orva_trace_set_assembly (OrvaAssembly *assembly)
{
	trace_spec.assembly = assembly;
}

/* ---- evaluation ---- */

static gboolean
term_matches (OrvaTraceSpec *t, OrvaMethod *method)
{
	// Answers whether one term covers the method, leaving its exclude flag to the caller. The
	// class may be NULL, hence the test in each case that reads it.
	OrvaClass *klass = method->klass;
	switch (t->type) {
	case TRACE_ALL:
		return TRUE;
	// Matches nothing until orva_trace_set_assembly has been called.
	case TRACE_PROGRAM:
		return trace_spec.assembly && klass && klass->image == trace_spec.assembly->image;
	case TRACE_METHOD:
		return orva_method_desc_full_match ((OrvaMethodDesc *) t->data, method);
	case TRACE_ASSEMBLY:
		return klass && klass->image && klass->image->assembly_name &&
		        !strcmp (klass->image->assembly_name, (const char *) t->data);
	case TRACE_CLASS:
		return klass && !strcmp (klass->name_space, (const char *) t->data) &&
		        !strcmp (klass->name, (const char *) t->data2);
	case TRACE_NAMESPACE:
		return klass && !strcmp (klass->name_space, (const char *) t->data);
	case TRACE_WRAPPER:
		return method->wrapper_type == ORVA_WRAPPER_NATIVE_TO_MANAGED ||
		        method->wrapper_type == ORVA_WRAPPER_MANAGED_TO_NATIVE;
	// Exception terms land here: they select throws and must not cause methods to be traced.
	default:
		return FALSE;
	}
}

// The last matching term decides, so order matters. With "all,-N:System" a method of a class in
// System first sets inc to TRUE and then to FALSE; with "-N:System,all" it ends up TRUE. No match
// at all means not traced. The enabled flag is not consulted, so a method can be selected while
// output is off.
extern "C" __attribute__ ((weak)) gboolean
orva_trace_eval (OrvaMethod *method)
{
	gboolean inc = FALSE;
	for (int i = 0; i < trace_spec.len; i++) {
		OrvaTraceSpec *t = &trace_spec.ops [i];
		if (term_matches (t, method))
			inc = !t->exclude;
	}
	return inc;
}

extern "C" gboolean
orva_trace_eval_exception (OrvaClass *klass)
{
	if (!klass || !trace_spec.len)
		return FALSE;
	gboolean inc = FALSE;
	for (int i = 0; i < trace_spec.len; i++) {
		OrvaTraceSpec *t = &trace_spec.ops [i];
		if (t->type != TRACE_EXCEPTION)
			continue;
		const char *ns = (const char *) t->data, *name = (const char *) t->data2;
		// A term without a namespace matches the simple name in any namespace, and the name "all"
		// matches every class: "E:all,-E:Foo" selects all exceptions but those named Foo. With a
		// namespace given, both parts must be equal.
		gboolean match = *ns ? !strcmp (ns, klass->name_space) && !strcmp (name, klass->name) : !strcmp (name, "all") || !strcmp (name, klass->name);
		if (match)
			inc = !t->exclude;
	}
	return inc;
}

extern "C" gboolean
orva_trace_is_enabled (void)
{
	// The test of ops keeps the answer FALSE after orva_trace_enable (TRUE) when no expression has
	// been parsed.
	return trace_spec.ops && trace_spec.enabled;
}

extern "C" void
orva_trace_enable (gboolean enable)
{
	trace_spec.enabled = enable;
}

/* ---- the lines ---- */

static void
append_stamp (OrvaegString *line)
{
	if (!start_time)
		start_time = orva_100ns_ticks ();
	// A tick is 100 ns, so ten million make a second: a difference of 25000000 prints as 2.50000.
	double seconds = (double) (orva_100ns_ticks () - start_time) / 10000000.0;
	orvaeg_g_string_append_printf (line, "[%p: %.5f %d] ", (void *) (gsize) orva_native_thread_id_get (), seconds,
	        indent_level);
}

static void
emit_line (OrvaegString *line)
{
	// The text goes through "%s" because strings taken from the program may contain percent signs.
	// The line is freed here and the caller must not use it again.
	orvaeg_g_log ("orva", ORVAEG_LOG_LEVEL_MESSAGE, "%s", line->str);
	orvaeg_g_string_free (line, TRUE);
	fflush (stdout);
}

static void
append_string (OrvaegString *line, OrvaString *s)
{
	OrvaError error;
	char *text = orva_string_to_utf8_checked (s, &error);
	if (!orva_error_ok (&error)) {
		orva_error_cleanup (&error);
		orvaeg_g_string_append (line, "<INVALID UTF8>");
		return;
	}
	orvaeg_g_string_append (line, text ? text : "");
	orvaeg_g_free (text);
}

/* "[STRING:address:text]" and what follows it; a null string is "[STRING:null], " everywhere. */
static void
append_string_value (OrvaegString *line, OrvaString *s, const char *after)
{
	if (!s) {
		orvaeg_g_string_append (line, "[STRING:null], ");
		return;
	}
	orvaeg_g_string_append_printf (line, "[STRING:%p:", (void *) s);
	append_string (line, s);
	orvaeg_g_string_append_c (line, ']');
	orvaeg_g_string_append (line, after);
}

static gpointer
unboxed (OrvaObject *obj)
{
	// A boxed value lies directly after the object header.
	return (char *) obj + sizeof (OrvaObject);
}

/* Shared code for value-type instantiations keeps its arguments where only the sharing context
 * knows them. */
static gboolean
is_gsharedvt (OrvaMethod *method, gpointer ip)
{
	// Non-generic methods skip the lookup. For the others, ip must be an address inside the traced
	// method's code, since the sharing context is found through the JIT info covering it.
	if (!method->is_inflated)
		return FALSE;
	OrvaJitInfo *ji = mini_jit_info_table_find (orva_domain_get (), (char *) ip, NULL);
	OrvaGenericSharingContext *gsctx = ji ? orva_jit_info_get_generic_sharing_context (ji) : NULL;
	return gsctx && (gsctx->var_is_vt || gsctx->mvar_is_vt);
}

/* The element type that decides how a value prints: enums by their underlying type, generic
 * instances as the structure or object they are. */
static int
print_kind (OrvaType *t)
{
	OrvaType *u = orva_type_get_underlying_type (mini_native_type_replace_type (t));
	if (!u)
		u = t;
	// A generic instance has no printable kind of its own, so it is reduced to a reference or an
	// inline structure.
	if (u->type == ORVA_TYPE_GENERICINST)
		return orva_type_is_reference (u) ? ORVA_TYPE_CLASS : ORVA_TYPE_VALUETYPE;
	if (u->type == ORVA_TYPE_VAR || u->type == ORVA_TYPE_MVAR)
		return ORVA_TYPE_OBJECT; /* only reference types are shared */
	return u->type;
}

static void
append_bytes (OrvaegString *line, const guint8 *p, gint32 size)
{
	// Each byte is followed by a comma, so 01 ff prints as "[01,ff,]"; a NULL address prints as
	// "[]".
	orvaeg_g_string_append_c (line, '[');
	for (gint32 i = 0; p && i < size; i++)
		orvaeg_g_string_append_printf (line, "%02x,", p [i]);
	orvaeg_g_string_append_c (line, ']');
}

static void
append_arg (OrvaegString *line, OrvaType *type, char *place)
{
	// place is the address of the argument's slot in the caller's frame, not the value.
	// By-reference arguments are handled first because their type describes what is pointed to,
	// while the slot holds a pointer.
	if (type->byref) {
		orvaeg_g_string_append_printf (line, "[BYREF:%p], ", *(gpointer *) place);
		return;
	}
	switch (print_kind (type)) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
		orvaeg_g_string_append_printf (line, "%d, ", *(gint8 *) place);
		break;
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
		orvaeg_g_string_append_printf (line, "%d, ", *(gint16 *) place);
		break;
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
		orvaeg_g_string_append_printf (line, "%d, ", *(gint32 *) place);
		break;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
		orvaeg_g_string_append_printf (line, "0x%016llx, ", (unsigned long long) *(guint64 *) place);
		break;
	case ORVA_TYPE_R4:
		orvaeg_g_string_append_printf (line, "%f, ", (double) *(float *) place);
		break;
	case ORVA_TYPE_R8:
		orvaeg_g_string_append_printf (line, "%f, ", *(double *) place);
		break;
	case ORVA_TYPE_STRING:
		append_string_value (line, *(OrvaString **) place, ", ");
		break;
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_FNPTR:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_SZARRAY:
		orvaeg_g_string_append_printf (line, "%p, ", *(gpointer *) place);
		break;
	case ORVA_TYPE_VALUETYPE: {
		OrvaClass *klass = orva_class_from_orva_type (type);
		// The structure lies in the argument area itself, so place is already the address of its
		// first byte.
		append_bytes (line, (const guint8 *) place, orva_class_value_size (klass, NULL));
		orvaeg_g_string_append (line, ", ");
		break;
	}
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT: {
		OrvaObject *o = *(OrvaObject **) place;
		if (!o) {
			orvaeg_g_string_append_printf (line, "%p, ", (void *) 0);
			break;
		}
		// The class of the object decides, not the declared type, so a string or boxed int passed
		// as Object still shows its content.
		OrvaClass *klass = o->vtable->klass;
		if (klass == orva_defaults.string_class) {
			append_string_value (line, (OrvaString *) o, ", ");
		} else if (klass == orva_defaults.int32_class) {
			orvaeg_g_string_append_printf (line, "[INT32:%p:%d], ", (void *) o, *(gint32 *) unboxed (o));
		} else if (klass == orva_defaults.orvatype_class) {
			char *name = orva_type_full_name (((OrvaReflectionType *) o)->type);
			orvaeg_g_string_append_printf (line, "[TYPE:%s], ", name);
			orvaeg_g_free (name);
		} else {
			orvaeg_g_string_append_printf (line, "[%s.%s:%p], ", klass->name_space, klass->name, (void *) o);
		}
		break;
	}
	default:
		orvaeg_g_string_append (line, "XX, ");
		break;
	}
}

static void
append_this (OrvaegString *line, OrvaMethod *method, gpointer arg)
{
	// For a value type, the receiver is the address of the bare value. It has no object header, so
	// reading a vtable from it would fetch the value's own data.
	if (method->klass->valuetype) {
		orvaeg_g_string_append_printf (line, "value:%p, ", arg);
		return;
	}
	OrvaObject *o = (OrvaObject *) arg;
	if (!o) {
		orvaeg_g_string_append (line, "this:NULL, ");
	} else if (o->vtable->klass == orva_defaults.string_class) {
		orvaeg_g_string_append (line, "this:");
		append_string_value (line, (OrvaString *) o, ", ");
	} else {
		OrvaClass *klass = o->vtable->klass;
		OrvaDomain *domain = orva_object_get_domain (o);
		orvaeg_g_string_append_printf (line, "this:%p[%s.%s %s], ", (void *) o, klass->name_space, klass->name,
		        domain && domain->friendly_name ? domain->friendly_name : "");
	}
}

extern "C" __attribute__ ((weak)) void
orva_trace_enter_method (OrvaMethod *method, char *ebp)
{
	if (!orva_trace_is_enabled ())
		return;
	// Taken in the hook itself, where the return address lies in the traced method's code; inside
	// a helper it would point back into this function.
	gpointer ip = __builtin_return_address (0);
	OrvaegString *line = orvaeg_g_string_new (NULL);
	append_stamp (line);
	// Raised after the stamp here and lowered before it on leaving, so both lines of a call show
	// the same depth: entering at 2 prints 2 and leaves 3, and leaving goes back to 2 first.
	indent_level++;
	char *fname = orva_method_full_name (method, TRUE);
	orvaeg_g_string_append_printf (line, "ENTER: %s(", fname);
	orvaeg_g_free (fname);

	if (!ebp) {
		orvaeg_g_string_append_printf (line, ") ip: %p", ip);
		emit_line (line);
		return;
	}
	// Must precede any read of the frame, because the places computed below do not apply to such
	// code.
	if (is_gsharedvt (method, ip)) {
		orvaeg_g_string_append (line, ") <gsharedvt>");
		emit_line (line);
		return;
	}

	OrvaMethodSignature *sig = orva_method_signature (method);
	// One more than the parameters: parameter i is described by entry i + 1.
	OrvaJitArgumentInfo *arg_info =
	        (OrvaJitArgumentInfo *) alloca (sizeof (OrvaJitArgumentInfo) * ((gsize) sig->param_count + 1));
	gsize cinfo_size = ORVA_CALL_INFO_SIZE (sig);
	OrvaCallInfo *cinfo = (OrvaCallInfo *) alloca (cinfo_size);
	memset (cinfo, 0, cinfo_size);
	if (orva_arch_get_argument_info (sig, sig->param_count, arg_info) < 0 ||
	        !get_call_info_internal (NULL, cinfo, sig, NULL)) {
		/* Prologs are only emitted for signatures the convention places. */
		orvaeg_g_string_append (line, ")");
		emit_line (line);
		return;
	}
	/* The hidden arguments lie after the return address and the saved EBP. */
	char *first_word = ebp + 8;
	// Call info offsets count from the first argument word, whereas the arg_info offsets below
	// count from EBP: a receiver with stack_offset 0 is read at ebp + 8.
	if (cinfo->vret_by_ref && !sig->ret->byref)
		orvaeg_g_string_append_printf (line, "VALUERET:%p, ", *(gpointer *) (first_word + cinfo->vret_slot_offset));
	if (sig->hasthis)
		append_this (line, method, *(gpointer *) (first_word + cinfo->arg_infos [0].stack_offset));
	for (int i = 0; i < sig->param_count; i++)
		append_arg (line, sig->params [i], ebp + arg_info [i + 1].offset);
	orvaeg_g_string_append (line, ")");
	emit_line (line);
}

extern "C" __attribute__ ((weak)) void
orva_trace_leave_method (OrvaMethod *method, ...)
{
	if (!orva_trace_is_enabled ())
		return;
	OrvaegString *line = orvaeg_g_string_new (NULL);
	indent_level--;
	append_stamp (line);
	char *fname = orva_method_full_name (method, TRUE);
	orvaeg_g_string_append_printf (line, "LEAVE: %s", fname);
	orvaeg_g_free (fname);

	// Returns before va_start, so no va_end is due on this path.
	if (is_gsharedvt (method, __builtin_return_address (0))) {
		orvaeg_g_string_append (line, ") <gsharedvt>");
		emit_line (line);
		return;
	}

	va_list ap;
	va_start (ap, method);
	OrvaType *type = orva_method_signature (method)->ret;
	// A by-reference result is a pointer whatever type it refers to, so it must not be classified
	// by that type.
	int kind = type->byref ? ORVA_TYPE_PTR : print_kind (type);
	switch (kind) {
	case ORVA_TYPE_VOID:
		break;
	case ORVA_TYPE_BOOLEAN: {
		// Small integers are promoted to int in a variable argument list and have to be fetched as
		// int.
		int b = va_arg (ap, int);
		if (b)
			orvaeg_g_string_append_printf (line, "TRUE:%d", b);
		else
			orvaeg_g_string_append (line, "FALSE");
		break;
	}
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
		orvaeg_g_string_append_printf (line, "result=%d", va_arg (ap, int));
		break;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
		orvaeg_g_string_append_printf (line, "lresult=0x%16llx", (unsigned long long) va_arg (ap, gint64));
		break;
	case ORVA_TYPE_R4:
	case ORVA_TYPE_R8:
		// A float is promoted to double in a variable argument list, so both floating kinds are
		// fetched as double.
		orvaeg_g_string_append_printf (line, "FP=%f", va_arg (ap, double));
		break;
	case ORVA_TYPE_STRING:
		append_string_value (line, va_arg (ap, OrvaString *), "");
		break;
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_FNPTR:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_SZARRAY:
		orvaeg_g_string_append_printf (line, "result=%p", va_arg (ap, gpointer));
		break;
	case ORVA_TYPE_VALUETYPE: {
		// The list carries the address of the structure, not its bytes.
		const guint8 *p = va_arg (ap, const guint8 *);
		append_bytes (line, p, orva_class_value_size (orva_class_from_orva_type (type), NULL));
		break;
	}
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT: {
		OrvaObject *o = va_arg (ap, OrvaObject *);
		OrvaClass *klass = o ? o->vtable->klass : NULL;
		if (!o)
			orvaeg_g_string_append_printf (line, "[OBJECT:%p]", (void *) o);
		else if (klass == orva_defaults.boolean_class)
			orvaeg_g_string_append_printf (line, "[BOOLEAN:%p:%d]", (void *) o, *(guint8 *) unboxed (o));
		else if (klass == orva_defaults.int32_class)
			orvaeg_g_string_append_printf (line, "[INT32:%p:%d]", (void *) o, *(gint32 *) unboxed (o));
		else if (klass == orva_defaults.int64_class)
			orvaeg_g_string_append_printf (line, "[INT64:%p:%lld]", (void *) o, (long long) *(gint64 *) unboxed (o));
		else
			orvaeg_g_string_append_printf (line, "[%s.%s:%p]", klass->name_space, klass->name, (void *) o);
		break;
	}
	default:
		// No argument is fetched, as its size is unknown; the declared element type is printed in
		// hexadecimal.
		orvaeg_g_string_append_printf (line, "(unknown return type %x)", (unsigned) type->type);
		break;
	}
	va_end (ap);
	emit_line (line);
}
