/*
 * debugger-agent-method.cpp: the METHOD command set: a method's name, class, body and clauses,
 * parameters and locals with their names and scopes, line table, generic shape, the meaning of a
 * token in its body, its custom attributes and its instantiation. The dispatcher has made the
 * method's domain current.
 */
#include <string.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/debug-profiler/debug-orva-symfile.h"
#include "metadata/debug-profiler/orva-debug-locals.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/runtime/object.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/types/generic-constraints.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"

// These numbers are what the client puts on the wire, so an existing value cannot be renumbered
// without breaking clients.
enum {
	CMD_METHOD_GET_NAME = 1,
	CMD_METHOD_GET_DECLARING_TYPE = 2,
	CMD_METHOD_GET_DEBUG_INFO = 3,
	CMD_METHOD_GET_PARAM_INFO = 4,
	CMD_METHOD_GET_LOCALS_INFO = 5,
	CMD_METHOD_GET_INFO = 6,
	CMD_METHOD_GET_BODY = 7,
	CMD_METHOD_RESOLVE_TOKEN = 8,
	CMD_METHOD_GET_CATTRS = 9,
	CMD_METHOD_MAKE_GENERIC_METHOD = 10,
};

/* Kinds of a RESOLVE_TOKEN reply. */
enum {
	TOKEN_TYPE_STRING = 0,
	TOKEN_TYPE_TYPE = 1,
	TOKEN_TYPE_FIELD = 2,
	TOKEN_TYPE_METHOD = 3,
	// Sent with no payload, and only for a dynamic method's item pair that has no class.
	TOKEN_TYPE_UNKNOWN = 4,
};

/* The generic definition a client groups instances under: a generic method of a constructed
 * class is reported as a member of that constructed class. */
static OrvaMethod *
generic_definition (OrvaMethod *method)
{
	// Callers must pass a method that is generic or inflated: once this test fails, the cast below
	// reads fields that only an inflated method has.
	if (method->is_generic)
		return method;
	OrvaMethodInflated *imethod = (OrvaMethodInflated *) method;
	OrvaMethod *result = imethod->declaring;
	// Filling in the class arguments alone leaves the method's own parameters open:
	// C<int>.M<string> is grouped under C<int>.M<T>, not under C<T>.M<T>. If that inflation yields
	// nothing, the open declaration is returned instead.
	if (imethod->context.class_inst) {
		OrvaGenericContext *ctx = orva_class_get_context (method->klass);
		if (ctx) {
			OrvaGenericContext class_ctx = { ctx->class_inst, NULL };
			OrvaMethod *inflated = orva_class_inflate_generic_method (result, &class_ctx);
			if (inflated)
				result = inflated;
		}
	}
	return result;
}

// The reply grows with the protocol: three ints for the oldest clients, then from 2.12 an
// attribute byte and a definition id, then from 2.15 a counted list of generic arguments. A new
// field has to go at the end behind its own version check, or older clients misread what follows.
static void
add_method_info (OrvaAgentBuffer *buf, OrvaMethod *method, OrvaDomain *domain)
{
	buffer_add_int (buf, method->flags);
	buffer_add_int (buf, method->iflags);
	buffer_add_int (buf, method->token);
	if (!CHECK_PROTOCOL_VERSION (2, 12))
		return;
	OrvaMethodSignature *sig = orva_method_signature (method);
	// The signature may be missing; the method is then described as having no generic parameters.
	int sig_params = sig ? (int) sig->generic_param_count : 0;
	guint8 attrs = 0;
	// Bit 1 marks a generic definition and bit 2 a method whose signature has generic parameters.
	// An open M<T> sends 3, while its instance M<string> sends 2.
	if (method->is_generic)
		attrs |= 1;
	if (sig_params)
		attrs |= 2;
	buffer_add_byte (buf, attrs);
	if (method->is_generic || method->is_inflated)
		buffer_add_methodid (buf, domain, generic_definition (method));
	else
		buffer_add_id (buf, 0);
	if (!CHECK_PROTOCOL_VERSION (2, 15))
		return;
	// Each branch below writes a count first, even when it is zero, so the client can read the
	// list without knowing which kind of method it got.
	if (!sig_params) {
		buffer_add_int (buf, 0);
	} else if (method->is_inflated) {
		// A method inflated only through its class may carry no method instantiation; it then
		// sends a count of zero and the loop does not run.
		OrvaGenericInst *inst = ((OrvaMethodInflated *) method)->context.method_inst;
		buffer_add_int (buf, inst ? (int) inst->type_argc : 0);
		for (guint32 i = 0; inst && i < inst->type_argc; ++i)
			buffer_add_typeid (buf, domain, orva_class_from_orva_type (inst->type_argv [i]));
	} else if (method->is_generic) {
		OrvaGenericContainer *container = orva_method_get_generic_container (method);
		int count = container ? (int) container->type_argc : 0;
		buffer_add_int (buf, count);
		// A definition has no arguments to report, so it lists its own type parameters as classes.
		for (int i = 0; i < count; ++i)
			buffer_add_typeid (buf, domain,
			        orva_class_from_generic_parameter (&container->type_params [i], method->klass->image, TRUE));
	} else {
		buffer_add_int (buf, 0);
	}
}

/* The method's IL header; NULL for abstract, runtime and native methods, no loader error left. */
static OrvaMethodHeader *
method_header (OrvaMethod *method)
{
	// The caller owns a non-NULL header and must release it with orva_metadata_free_mh. The loader
	// error is dropped on failure because callers turn NULL into a reply or an error code of their
	// own.
	OrvaMethodHeader *header = orva_method_get_header (method);
	if (!header)
		orva_loader_clear_error ();
	return header;
}

// Writes the code size, the source files, the number of line entries and then the entries. A
// method without a header or without symbols still gets a well-formed reply with no files and no
// lines, so the command itself does not fail.
static void
add_debug_info (OrvaAgentBuffer *buf, OrvaMethod *method)
{
	OrvaMethodHeader *header = method_header (method);
	if (!header) {
		buffer_add_int (buf, 0);
		buffer_add_string (buf, "");
		buffer_add_int (buf, 0);
		return;
	}
	OrvaDebugMethodInfo *minfo = orva_debug_lookup_method (method);
	if (!minfo) {
		buffer_add_int (buf, header->code_size);
		buffer_add_string (buf, "");
		buffer_add_int (buf, 0);
		orva_metadata_free_mh (header);
		return;
	}
	char *source_file = NULL;
	OrvaegPtrArray *files = NULL;
	int n = 0;
	int *il_offsets = NULL, *lines = NULL, *columns = NULL, *file_index = NULL, *end_lines = NULL,
	    *end_columns = NULL;
	// The arrays filled in here belong to this function and are freed at the end. Some may stay
	// NULL, which is why the loop tests the file index, columns and end positions before reading
	// them.
	orva_debug_symfile_get_line_numbers_full (minfo, &source_file, &files, &n, &il_offsets, &lines, &columns,
	        &file_index, &end_lines, &end_columns);
	buffer_add_int (buf, header->code_size);
	if (CHECK_PROTOCOL_VERSION (2, 13)) {
		int nfiles = files ? (int) files->len : 0;
		buffer_add_int (buf, nfiles);
		for (int i = 0; i < nfiles; ++i) {
			OrvaDebugSourceFileInfo *sinfo = (OrvaDebugSourceFileInfo *) orvaeg_g_ptr_array_index (files, i);
			// A missing file entry is still sent, as an empty name and a zero hash. Skipping it
			// would shift the later files, and the indexes in the line entries would point at the
			// wrong ones.
			buffer_add_string (buf, sinfo ? sinfo->source_file : "");
			if (CHECK_PROTOCOL_VERSION (2, 14)) {
				static const guint8 zero [16] = { 0 };
				buffer_add_data (buf, sinfo ? sinfo->hash : zero, 16);
			}
		}
	} else {
		buffer_add_string (buf, source_file ? source_file : "");
	}
	buffer_add_int (buf, n);
	// Building the full name allocates a string, so it is done only when the level-10 output is
	// wanted.
	if (log_level >= 10) {
		char *name = orva_method_full_name (method, TRUE);
		DEBUG_PRINTF (10, "Line number table for method %s:\n", name);
		orvaeg_g_free (name);
	}
	for (int i = 0; i < n; ++i) {
		// Here -1 means that no file is known for the entry; missing columns and end positions are
		// sent as -1 too.
		int idx = file_index ? file_index [i] : -1;
		buffer_add_int (buf, il_offsets [i]);
		buffer_add_int (buf, lines [i]);
		if (CHECK_PROTOCOL_VERSION (2, 13))
			buffer_add_int (buf, idx);
		if (CHECK_PROTOCOL_VERSION (2, 19))
			buffer_add_int (buf, columns ? columns [i] : -1);
		if (CHECK_PROTOCOL_VERSION (2, 32)) {
			buffer_add_int (buf, end_lines ? end_lines [i] : -1);
			buffer_add_int (buf, end_columns ? end_columns [i] : -1);
		}
		if (log_level >= 10) {
			// The index is checked against the table before use, since it can be -1 and the table
			// can be absent.
			OrvaDebugSourceFileInfo *sinfo = files && idx >= 0 && idx < (int) files->len ?
			        (OrvaDebugSourceFileInfo *) orvaeg_g_ptr_array_index (files, idx) : NULL;
			DEBUG_PRINTF (10, "IL%x -> %s:%d %d\n", il_offsets [i], sinfo ? sinfo->source_file : "", lines [i],
			        columns ? columns [i] : -1);
		}
	}
	orvaeg_g_free (source_file);
	orvaeg_g_free (il_offsets);
	orvaeg_g_free (lines);
	orvaeg_g_free (columns);
	orvaeg_g_free (file_index);
	orvaeg_g_free (end_lines);
	orvaeg_g_free (end_columns);
	// This frees the array itself, not the file descriptions it points to.
	if (files)
		orvaeg_g_ptr_array_free (files, TRUE);
	orva_metadata_free_mh (header);
}

// Sends the return type, then all parameter types, then all names, so the client pairs types and
// names by position. A missing signature is reported before anything has been written to the
// buffer.
static ErrorCode
add_param_info (OrvaAgentBuffer *buf, OrvaMethod *method, OrvaDomain *domain)
{
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (!sig) {
		orva_loader_clear_error ();
		return ERR_LOADER;
	}
	buffer_add_int (buf, sig->call_convention);
	buffer_add_int (buf, sig->param_count);
	buffer_add_int (buf, sig->generic_param_count);
	buffer_add_typeid (buf, domain, orva_class_from_orva_type (sig->ret));
	for (int i = 0; i < sig->param_count; ++i)
		buffer_add_typeid (buf, domain, orva_class_from_orva_type (sig->params [i]));
	// The extra element keeps the size above zero for a method without parameters. The zeroed
	// array lets a name that was not filled in go out as an empty string.
	const char **names = (const char **) orvaeg_malloc0 (sizeof (char *) * (sig->param_count + 1));
	orva_method_get_param_names (method, names);
	for (int i = 0; i < sig->param_count; ++i)
		buffer_add_string (buf, names [i] ? names [i] : "");
	// Only the array is freed; the name strings are not owned here.
	orvaeg_g_free (names);
	return ERR_OK;
}

static ErrorCode
add_locals_info (OrvaAgentBuffer *buf, OrvaMethod *method, OrvaDomain *domain)
{
	OrvaMethodHeader *header = method_header (method);
	// Unlike the body and debug-info commands, which answer with zeros, this one fails when there
	// is no IL header.
	if (!header) {
		return ERR_BAD_ARGUMENT;
	}
	int n = header->num_locals;
	buffer_add_int (buf, n);
	for (int i = 0; i < n; ++i)
		buffer_add_typeid (buf, domain, orva_class_from_orva_type (header->locals [i]));
	OrvaDebugLocalsInfo *locals = orva_debug_lookup_locals (method);
	/* The first description of each slot names it; a slot without one is unnamed and spans the body. */
	OrvaDebugLocal **by_slot = (OrvaDebugLocal **) orvaeg_malloc0 (sizeof (gpointer) * (n + 1));
	// With two slots and descriptions i for slot 0, j for slot 0 and x for slot 5, slot 0 is named
	// i, j is ignored as a duplicate, x is ignored as out of range, and slot 1 stays unnamed with
	// the scope 0 to the code size.
	for (int j = 0; locals && j < locals->num_locals; ++j) {
		int slot = locals->locals [j].index;
		if (slot >= 0 && slot < n && !by_slot [slot])
			by_slot [slot] = &locals->locals [j];
	}
	for (int i = 0; i < n; ++i)
		buffer_add_string (buf, by_slot [i] && by_slot [i]->name ? by_slot [i]->name : "");
	// Types, names and scopes go out as three separate runs of n items, so these loops cannot be
	// merged without changing the reply.
	for (int i = 0; i < n; ++i) {
		OrvaDebugScopeBlock *block = by_slot [i] ? by_slot [i]->block : NULL;
		buffer_add_int (buf, block ? block->start_offset : 0);
		buffer_add_int (buf, block ? block->end_offset : (int) header->code_size);
	}
	// The entries point into the locals description, so it may be released only after the names
	// and scopes have been written.
	orvaeg_g_free (by_slot);
	if (locals)
		orva_debug_symfile_free_locals (locals);
	orva_metadata_free_mh (header);
	return ERR_OK;
}

// Writes the IL bytes after their length and, from 2.18, the exception clauses. Without a header
// both counts are zero.
static void
add_body (OrvaAgentBuffer *buf, OrvaMethod *method, OrvaDomain *domain)
{
	OrvaMethodHeader *header = method_header (method);
	if (!header) {
		buffer_add_int (buf, 0);
		if (CHECK_PROTOCOL_VERSION (2, 18))
			buffer_add_int (buf, 0);
		return;
	}
	buffer_add_int (buf, header->code_size);
	buffer_add_data (buf, header->code, header->code_size);
	if (CHECK_PROTOCOL_VERSION (2, 18)) {
		buffer_add_int (buf, header->num_clauses);
		for (guint32 i = 0; i < header->num_clauses; ++i) {
			OrvaExceptionClause *clause = &header->clauses [i];
			buffer_add_int (buf, clause->flags);
			buffer_add_int (buf, clause->try_offset);
			buffer_add_int (buf, clause->try_len);
			buffer_add_int (buf, clause->handler_offset);
			buffer_add_int (buf, clause->handler_len);
			// Only a catch clause is followed by a type id and only a filter clause by an offset.
			// Other kinds add nothing, so the client must read the flags to know where the next
			// clause starts.
			if (clause->flags == ORVA_EXCEPTION_CLAUSE_NONE)
				buffer_add_typeid (buf, domain, clause->data.catch_class);
			else if (clause->flags == ORVA_EXCEPTION_CLAUSE_FILTER)
				buffer_add_int (buf, clause->data.filter_offset);
		}
	}
	orva_metadata_free_mh (header);
}

// A string token is answered straight from the image. Other tokens are first turned into a value
// and a handle class, and the handle class then decides how the value is cast and which kind byte
// precedes it.
static ErrorCode
resolve_token (OrvaAgentBuffer *buf, OrvaMethod *method, OrvaDomain *domain, guint32 token)
{
	OrvaImage *image = method->klass->image;
	// The top byte 0x70 marks a user-string token and the low 24 bits are its index: 0x70000001
	// gives index 1. The index comes from the client, so it is checked before the string is
	// loaded.
	if ((token >> 24) == 0x70) {
		guint32 idx = token & 0xFFFFFF;
		if (!orva_ldstr_index_valid (image, idx))
			return ERR_BAD_ARGUMENT;
		OrvaString *s = orva_ldstr (domain, image, idx);
		if (!s)
			return ERR_BAD_ARGUMENT;
		char *text = orva_string_to_utf8 (s);
		buffer_add_byte (buf, TOKEN_TYPE_STRING);
		buffer_add_string (buf, text);
		orvaeg_g_free (text);
		return ERR_OK;
	}

	gpointer value;
	OrvaClass *handle_class = NULL;
	gboolean dynamic = method->wrapper_type == ORVA_WRAPPER_DYNAMIC_METHOD;
	if (dynamic) {
		/* Items 1..count are {value, class} pairs; the client's token must name a pair inside. */
		guint32 count = GPOINTER_TO_UINT (orva_method_get_wrapper_data (method, 0));
		// The class sits at token + 1, so the last item cannot start a pair: with a count of 4,
		// token 3 reads items 3 and 4, while token 4 is refused.
		if (token < 1 || token >= count)
			return ERR_BAD_ARGUMENT;
		value = orva_method_get_wrapper_data (method, token);
		handle_class = (OrvaClass *) orva_method_get_wrapper_data (method, token + 1);
		if (!handle_class) {
			buffer_add_byte (buf, TOKEN_TYPE_UNKNOWN);
			return ERR_OK;
		}
	} else {
		value = orva_ldtoken (image, token, &handle_class, NULL);
		if (!value) {
			orva_loader_clear_error ();
			return ERR_BAD_ARGUMENT;
		}
	}
	// This matters for dynamic methods, where a pair can have a class but no value; the metadata
	// path has already returned on NULL.
	if (!value)
		return ERR_BAD_ARGUMENT;
	if (handle_class == orva_defaults.typehandle_class) {
		// A dynamic method's item is already a class, while a metadata token yields a type that
		// must be mapped to one.
		OrvaClass *klass = dynamic ? (OrvaClass *) value : orva_class_from_orva_type ((OrvaType *) value);
		buffer_add_byte (buf, TOKEN_TYPE_TYPE);
		buffer_add_typeid (buf, domain, klass);
	} else if (handle_class == orva_defaults.fieldhandle_class) {
		buffer_add_byte (buf, TOKEN_TYPE_FIELD);
		buffer_add_fieldid (buf, domain, value);
	} else if (handle_class == orva_defaults.methodhandle_class) {
		buffer_add_byte (buf, TOKEN_TYPE_METHOD);
		buffer_add_methodid (buf, domain, (OrvaMethod *) value);
	} else if (handle_class == orva_defaults.string_class) {
		char *text = orva_string_to_utf8 ((OrvaString *) value);
		buffer_add_byte (buf, TOKEN_TYPE_STRING);
		buffer_add_string (buf, text);
		orvaeg_g_free (text);
	} else {
		return ERR_BAD_ARGUMENT;
	}
	return ERR_OK;
}

/* Whether inst is absent or names exactly the method's own generic parameters, in order: the
 * instantiation a generic method of a constructed class carries. */
static gboolean
is_own_parameters (OrvaGenericInst *inst, OrvaMethod *generic)
{
	OrvaGenericContainer *container = orva_method_get_generic_container (generic);
	if (!inst)
		return TRUE;
	if (!container || inst->type_argc != container->type_argc)
		return FALSE;
	for (guint32 i = 0; i < inst->type_argc; ++i) {
		OrvaType *t = inst->type_argv [i];
		// Parameters are compared by identity and position, so C<int>.M<T> carrying its own T
		// matches, while M<string>, a by-reference T or another method's T does not.
		if (t->type != ORVA_TYPE_MVAR || t->byref || t->data.generic_param != &container->type_params [i])
			return FALSE;
	}
	return TRUE;
}

// The arguments are a count followed by that many type ids; the reply is the id of the inflated
// method.
static ErrorCode
make_generic_method (OrvaAgentBuffer *buf, OrvaMethod *method, OrvaDomain *domain, guint8 *p, guint8 *end)
{
	ErrorCode err = ERR_OK;
	int n = decode_int (p, &p, end, &err);
	if (err != ERR_OK)
		return err;
	/* Only a definition is instantiated, with exactly its parameter count: anything else would
	 * inflate over an instantiation shorter than the signature reads. A generic method of a
	 * constructed class is its definition inflated with the class's arguments only. */
	OrvaMethod *def = method;
	if (!method->is_generic && method->is_inflated) {
		OrvaMethodInflated *imethod = (OrvaMethodInflated *) method;
		if (imethod->declaring->is_generic && is_own_parameters (imethod->context.method_inst, imethod->declaring))
			def = imethod->declaring;
	}
	OrvaGenericContainer *container = def->is_generic ? orva_method_get_generic_container (def) : NULL;
	// Comparing the count with the definition's own also rejects negative and oversized values
	// before the allocation below uses it.
	if (!container || n != (int) container->type_argc)
		return ERR_BAD_ARGUMENT;
	OrvaType **argv = (OrvaType **) orvaeg_malloc0 (sizeof (OrvaType *) * n);
	for (int i = 0; i < n; ++i) {
		OrvaDomain *d = NULL;
		OrvaClass *klass = (OrvaClass *) decode_ptr_id (p, &p, end, ID_TYPE, &d, &err);
		// Each argument must be a real type from the method's own domain; an id that belongs to
		// another domain is refused.
		if (err == ERR_OK && (!klass || d != domain))
			err = ERR_BAD_ARGUMENT;
		if (err != ERR_OK) {
			orvaeg_g_free (argv);
			return err;
		}
		argv [i] = &klass->byval_arg;
	}
	OrvaGenericContext ctx;
	// The class arguments come from the method the client named, not from the definition, so that
	// C<int>.M<T> instantiated with string gives C<int>.M<string> rather than a member of the open
	// class.
	ctx.class_inst = method->klass->generic_class ? method->klass->generic_class->context.class_inst : NULL;
	ctx.method_inst = orva_metadata_get_generic_inst (n, argv);
	orvaeg_g_free (argv);
	OrvaMethod *inflated = orva_class_inflate_generic_method (def, &ctx);
	if (!inflated) {
		orva_loader_clear_error ();
		return ERR_LOADER;
	}
	// Inflation alone does not settle whether the arguments meet the parameters' constraints, such
	// as a reference type given where a value type is required, so the result is checked before
	// its id goes out.
	if (!orva_verifier_is_method_valid_generic_instantiation (inflated))
		return ERR_BAD_ARGUMENT;
	buffer_add_methodid (buf, domain, inflated);
	return ERR_OK;
}

// The method and its domain are already resolved, so p points at the arguments that follow the
// method id. Most commands take none; the others decode theirs here or in their helper.
ErrorCode
method_commands_internal (int command, OrvaMethod *method, OrvaDomain *domain, guint8 *p, guint8 *end,
        OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	switch (command) {
	case CMD_METHOD_GET_NAME:
		buffer_add_string (buf, method->name);
		return ERR_OK;
	case CMD_METHOD_GET_DECLARING_TYPE:
		buffer_add_typeid (buf, domain, method->klass);
		return ERR_OK;
	case CMD_METHOD_GET_DEBUG_INFO:
		add_debug_info (buf, method);
		return ERR_OK;
	case CMD_METHOD_GET_PARAM_INFO:
		return add_param_info (buf, method, domain);
	case CMD_METHOD_GET_LOCALS_INFO:
		return add_locals_info (buf, method, domain);
	case CMD_METHOD_GET_INFO:
		add_method_info (buf, method, domain);
		return ERR_OK;
	case CMD_METHOD_GET_BODY:
		add_body (buf, method, domain);
		return ERR_OK;
	case CMD_METHOD_RESOLVE_TOKEN: {
		// The token is made unsigned so that the shift in resolve_token extracts the top byte
		// without sign extension.
		guint32 token = (guint32) decode_int (p, &p, end, &err);
		if (err != ERR_OK)
			return err;
		return resolve_token (buf, method, domain, token);
	}
	case CMD_METHOD_GET_CATTRS: {
		OrvaDomain *d = NULL;
		OrvaClass *attr_klass = (OrvaClass *) decode_ptr_id (p, &p, end, ID_TYPE, &d, &err);
		if (err != ERR_OK)
			return err;
		OrvaCustomAttrInfo *cinfo = orva_custom_attrs_from_method (method);
		err = buffer_add_cattrs (buf, domain, method->klass->image, attr_klass, cinfo);
		// The attribute info is released whether or not writing it succeeded, so the result is
		// kept in err until then.
		orva_custom_attrs_free (cinfo);
		return err;
	}
	case CMD_METHOD_MAKE_GENERIC_METHOD:
		return make_generic_method (buf, method, domain, p, end);
	default:
		return ERR_UNSUPPORTED;
	}
}
