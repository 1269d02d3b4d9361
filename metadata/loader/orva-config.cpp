/* The configuration reader: markup-parser callbacks dispatching top-level elements to handler
 * records, the "dllmap" and "legacyUnhandledExceptionPolicy" handlers, and the binding-redirect
 * handlers shared by domain configuration files and publisher policies. */
#include <stdlib.h>

#include "metadata/loader/loader.h"
#include "metadata/loader/runtime-state.h"
#include "orva-config.h"
#include "metadata/loader/dll-map.h"
#include "utils/orva-logger.h"

// Reads XML configuration text and turns it into dll map entries, the unhandled-exception policy
// and binding-redirect records. Each parse entry point builds a ParseState on its stack and ends
// in orva_parser_parse, whose callbacks pass elements to the handler in state->current. General
// configuration starts without a handler and finds one in config_handlers by element name. The two
// binding entry points preset a handler whose empty name matches no element, so it stays in charge
// for the whole document. Bundled configurations and the configuration directory are kept in
// statics that later calls consult.
#define CONFIG_OS "linux"
#define CONFIG_CPU "x86"
#define CONFIG_WORDSIZE "32"

// State of one parse, reusable for several files in turn. current is NULL while no handler is
// active; user_data starts as a label or a caller's record and is replaced by the handler's own
// record when that handler has an init.
typedef struct {
	const OrvaConfigHandler *current;
	gpointer user_data;
	OrvaImage *assembly;
	int inited;
	const char *source; /* what error messages name */
} ParseState;

// Record of one open dllmap element. Its dllentry children read dll and ignore from here, so both
// must last until the element closes; the two strings are owned copies.
typedef struct {
	char *dll;
	char *target;
	int ignore;
	OrvaImage *assembly;
} DllInfo;

// Carries the caller's callback and its argument beside the record being filled, because a handler
// receives only one user_data pointer.
typedef struct {
	OrvaAssemblyBindingInfo *info;
	OrvaAssemblyBindingFunc infocb;
	gpointer user_data;
} AssemblyBindingState;

// Only the node is allocated: both strings are kept as plain pointers and must outlive the list.
typedef struct _BundledConfig {
	struct _BundledConfig *next;
	const char *aname;
	const char *config_xml;
} BundledConfig;

static OrvaegHashTable *config_handlers;
static char *orva_cfg_dir;
// Tells whether orva_cfg_dir may be freed; the two must be changed together.
static gboolean orva_cfg_dir_allocated;
static const char *bundled_machine_config;
static BundledConfig *bundled_configs;
static gboolean server_mode;

static gboolean
arch_matches (const char *value, const char *build_value)
{
	// The exclamation mark negates the whole list, not just its first entry: with a build value of
	// linux, "!solaris,linux" recurses on "solaris,linux", finds a match and returns FALSE.
	if (value [0] == '!')
		return !arch_matches (value + 1, build_value);
	char **parts = orvaeg_g_strsplit (value, ",", 0);
	gboolean found = FALSE;
	for (char **p = parts; p && *p; p++) {
		// The comparison is exact, so upper and lower case differ.
		if (!strcmp (*p, build_value)) {
			found = TRUE;
			break;
		}
	}
	orvaeg_g_strfreev (parts);
	return found;
}

/* Whether an "os", "cpu" or "wordsize" attribute rules this element out. */
static gboolean
attribute_excludes (const char *name, const char *value)
{
	if (!strcmp (name, "os"))
		return !arch_matches (value, CONFIG_OS);
	if (!strcmp (name, "cpu"))
		return !arch_matches (value, CONFIG_CPU);
	if (!strcmp (name, "wordsize"))
		return !arch_matches (value, CONFIG_WORDSIZE);
	// An attribute with another name never rules an element out.
	return FALSE;
}

/* ---- dllmap ---- */

static gpointer
dllmap_init (OrvaImage *assembly)
{
	// Zeroed memory matters: dllmap_start frees dll and target before it sets them for the first
	// time.
	DllInfo *info = (DllInfo *) orvaeg_malloc0 (sizeof (DllInfo));
	info->assembly = assembly;
	return info;
}

static void
dllmap_start (gpointer user_data, const gchar *element_name, const gchar **attribute_names,
        const gchar **attribute_values)
{
	DllInfo *info = (DllInfo *) user_data;

	if (!strcmp (element_name, "dllmap")) {
		orvaeg_g_free (info->dll);
		orvaeg_g_free (info->target);
		info->dll = info->target = NULL;
		info->ignore = FALSE;
		for (int i = 0; attribute_names [i]; i++) {
			if (!strcmp (attribute_names [i], "dll")) {
				// Freeing first keeps a repeated attribute from leaking the earlier copy.
				orvaeg_g_free (info->dll);
				info->dll = orvaeg_strdup (attribute_values [i]);
			} else if (!strcmp (attribute_names [i], "target")) {
				orvaeg_g_free (info->target);
				info->target = orvaeg_strdup (attribute_values [i]);
			} else if (attribute_excludes (attribute_names [i], attribute_values [i])) {
				info->ignore = TRUE;
			}
		}
		// Inserted only after all attributes are read, because an excluding "os" or "cpu" may
		// stand behind "dll" and "target". The NULL function names make this an entry for the
		// library as a whole.
		if (!info->ignore)
			orva_dllmap_insert (info->assembly, info->dll, NULL, info->target, NULL);
	} else if (!strcmp (element_name, "dllentry")) {
		// These borrow the parser's attribute strings and are used only within this call, so
		// nothing is copied or freed.
		const char *name = NULL, *target = NULL, *dll = NULL;
		int ignore = FALSE;
		for (int i = 0; attribute_names [i]; i++) {
			if (!strcmp (attribute_names [i], "dll"))
				dll = attribute_values [i];
			else if (!strcmp (attribute_names [i], "target"))
				target = attribute_values [i];
			else if (!strcmp (attribute_names [i], "name"))
				name = attribute_values [i];
			else if (attribute_excludes (attribute_names [i], attribute_values [i]))
				ignore = TRUE;
		}
		// An entry without its own library stays in the one being mapped: inside dll "a", name "f"
		// with target "g" inserts a, f, a, g; adding dll "b" makes it a, f, b, g.
		if (!dll)
			dll = info->dll;
		// An exclusion on the enclosing dllmap covers its entries too, whatever their own
		// attributes say.
		if (!info->ignore && !ignore)
			orva_dllmap_insert (info->assembly, info->dll, name, dll, target);
	}
}

// Reached from end_element when the dllmap closes, or from orva_parser_parse when the text ends
// before that.
static void
dllmap_finish (gpointer user_data)
{
	DllInfo *info = (DllInfo *) user_data;
	orvaeg_g_free (info->dll);
	orvaeg_g_free (info->target);
	orvaeg_g_free (info);
}

static const OrvaConfigHandler dllmap_handler = { "dllmap", dllmap_init, dllmap_start, NULL, NULL, dllmap_finish };

/* ---- legacyUnhandledExceptionPolicy ---- */

static void
legacy_ue_start (gpointer, const gchar *, const gchar **attribute_names, const gchar **attribute_values)
{
	// Only the first attribute is examined. "1" or "true" in any letter case selects policy 0; any
	// other value leaves the current policy as it is. The handler has no init, so user_data is not
	// a record of its own and is ignored.
	if (attribute_names [0] && !strcmp (attribute_names [0], "enabled")) {
		const char *v = attribute_values [0];
		if (!strcmp (v, "1") || !orvaeg_ascii_strcasecmp (v, "true"))
			orva_runtime_state_set_unhandled_policy (0);
	}
}

static const OrvaConfigHandler legacy_ue_handler = { "legacyUnhandledExceptionPolicy", NULL, legacy_ue_start,
	NULL, NULL, NULL };

/* ---- binding redirects ---- */

/* Splits a dotted version into at most four numbers; missing parts are -1. */
static int
split_version (const char *text, int out [4])
{
	// The limit of 4 leaves any further dots in the last part, where atoi stops at the first one:
	// "2.5" gives 2, 5, -1, -1 and "1.2.3.4.5" gives 1, 2, 3, 4.
	char **parts = orvaeg_g_strsplit (text, ".", 4);
	int n = 0;
	for (int i = 0; i < 4; i++)
		out [i] = -1;
	for (; parts && parts [n] && n < 4; n++)
		out [n] = atoi (parts [n]);
	orvaeg_g_strfreev (parts);
	return n;
}

// Fills one record across several elements: dependentAssembly clears it, assemblyIdentity says
// which assembly is meant, and bindingRedirect adds the versions. The has_ flags tell which
// versions were really read, since a zero version is also what the reset leaves behind. major and
// minor belong to the caller and are not touched.
static void
binding_start (OrvaAssemblyBindingInfo *info, const gchar *element_name, const gchar **attribute_names,
        const gchar **attribute_values)
{
	if (!strcmp (element_name, "dependentAssembly")) {
		/* A publisher policy's earlier dependentAssembly would otherwise leak its strings. */
		orvaeg_g_free (info->name);
		orvaeg_g_free (info->culture);
		info->name = NULL;
		info->culture = NULL;
		info->has_old_low = FALSE;
		info->has_old_high = FALSE;
		info->has_new = FALSE;
		info->valid = FALSE;
		memset (&info->old_low, 0, sizeof (info->old_low));
		memset (&info->old_high, 0, sizeof (info->old_high));
		memset (&info->new_version, 0, sizeof (info->new_version));
		return;
	}
	if (!strcmp (element_name, "assemblyIdentity")) {
		for (int i = 0; attribute_names [i]; i++) {
			const char *n = attribute_names [i], *v = attribute_values [i];
			if (!strcmp (n, "name")) {
				orvaeg_g_free (info->name);
				info->name = orvaeg_strdup (v);
			} else if (!strcmp (n, "publicKeyToken")) {
				// The length constant counts the terminator, so a token one character shorter is
				// copied together with its closing zero. A value of another length is ignored.
				if (strlen (v) == ORVA_PUBLIC_KEY_TOKEN_LENGTH - 1)
					memcpy (info->public_key_token, v, ORVA_PUBLIC_KEY_TOKEN_LENGTH);
			} else if (!strcmp (n, "culture")) {
				orvaeg_g_free (info->culture);
				info->culture = orvaeg_strdup (!strcmp (v, "neutral") ? "" : v);
			}
		}
		return;
	}
	if (!strcmp (element_name, "bindingRedirect")) {
		for (int i = 0; attribute_names [i]; i++) {
			const char *n = attribute_names [i], *v = attribute_values [i];
			if (!strcmp (n, "oldVersion")) {
				if (!*v)
					return;
				char **range = orvaeg_g_strsplit (v, "-", 2);
				int low [4], high [4];
				split_version (range [0], low);
				// The lower bound needs all four parts; a missing one is -1 and fails this test.
				gboolean ok = low [0] >= 0 && low [1] >= 0 && low [2] >= 0 && low [3] >= 0;
				if (ok) {
					info->old_low = { (guint16) low [0], (guint16) low [1], (guint16) low [2], (guint16) low [3] };
					info->has_old_low = TRUE;
				}
				if (ok && range [1]) {
					split_version (range [1], high);
					if (high [0] < 0 || high [1] < 0 || high [2] < 0)
						ok = FALSE;
					else {
						// The upper bound may omit its fourth part, which is then taken as 1:
						// "1.2.3" is stored as 1.2.3.1.
						if (high [3] == -1)
							high [3] = 1;
						else if (high [3] < 0)
							ok = FALSE;
					}
					if (ok) {
						info->old_high = { (guint16) high [0], (guint16) high [1], (guint16) high [2], (guint16) high [3] };
						info->has_old_high = TRUE;
					}
				}
				orvaeg_g_strfreev (range);
				// The range is freed before this exit. Attributes behind a rejected oldVersion are
				// not read, but what was stored before it stays.
				if (!ok)
					return;
			} else if (!strcmp (n, "newVersion")) {
				if (!*v)
					return;
				int nv [4];
				split_version (v, nv);
				info->new_version = { (guint16) nv [0], (guint16) nv [1], (guint16) nv [2], (guint16) nv [3] };
				info->has_new = TRUE;
			}
		}
	}
}

static void
publisher_policy_start (gpointer user_data, const gchar *name, const gchar **attributes, const gchar **values)
{
	binding_start ((OrvaAssemblyBindingInfo *) user_data, name, attributes, values);
}

// Differs from publisher_policy_start only in user_data, which here is the AssemblyBindingState
// around the record rather than the record itself.
static void
assembly_binding_start (gpointer user_data, const gchar *name, const gchar **attributes, const gchar **values)
{
	binding_start (((AssemblyBindingState *) user_data)->info, name, attributes, values);
}

// Delivers the finished record when its dependentAssembly closes. The strings are freed right
// after the callback, so a callback that wants to keep them must copy them.
static void
assembly_binding_end (gpointer user_data, const char *element_name)
{
	AssemblyBindingState *state = (AssemblyBindingState *) user_data;
	if (!strcmp (element_name, "dependentAssembly")) {
		if (state->infocb)
			state->infocb (state->info, state->user_data);
		orvaeg_g_free (state->info->name);
		orvaeg_g_free (state->info->culture);
		// The pointers must be cleared because the next dependentAssembly, and the end of
		// orva_config_parse_assembly_bindings, free them again.
		state->info->name = NULL;
		state->info->culture = NULL;
	}
}

// There is no end callback, so the strings of the last dependentAssembly remain in the caller's
// record after the parse.
static const OrvaConfigHandler publisher_policy_parser = { "", NULL, publisher_policy_start, NULL, NULL, NULL };
static const OrvaConfigHandler config_assemblybinding_parser = { "", NULL, assembly_binding_start, NULL,
	assembly_binding_end, NULL };

/* ---- markup callbacks ---- */

static void
start_element (OrvaegMarkupParseContext *, const gchar *element_name, const gchar **attribute_names,
        const gchar **attribute_values, gpointer user_data, OrvaegError **)
{
	ParseState *state = (ParseState *) user_data;
	/* The parser hands no arrays for an element without attributes; handlers walk them. */
	static const gchar *no_attributes [] = { NULL };
	if (!attribute_names)
		attribute_names = no_attributes;
	if (!attribute_values)
		attribute_values = no_attributes;
	// Lookup happens only while no handler is active. An unknown wrapper element leaves current
	// NULL, so its children are looked up in turn, whereas elements inside a handled one all go to
	// that handler.
	if (!state->current) {
		state->current = (const OrvaConfigHandler *) orvaeg_g_hash_table_lookup (config_handlers, element_name);
		if (state->current && state->current->init)
			state->user_data = state->current->init (state->assembly);
	}
	// The element that selected the handler is passed on as well; dllmap_start relies on this to
	// see the attributes of dllmap itself.
	if (state->current && state->current->start)
		state->current->start (state->user_data, element_name, attribute_names, attribute_values);
}

static void
end_element (OrvaegMarkupParseContext *, const gchar *element_name, gpointer user_data, OrvaegError **)
{
	ParseState *state = (ParseState *) user_data;
	if (!state->current)
		return;
	// Must run before finish, which may free the record that end works on.
	if (state->current->end)
		state->current->end (state->user_data, element_name);
	if (!strcmp (state->current->element_name, element_name)) {
		if (state->current->finish)
			state->current->finish (state->user_data);
		state->current = NULL;
		// The record may be gone after finish, so the pointer is dropped before the next handler
		// is chosen.
		state->user_data = NULL;
	}
}

static void
parse_text (OrvaegMarkupParseContext *, const gchar *text, gsize text_len, gpointer user_data, OrvaegError **)
{
	ParseState *state = (ParseState *) user_data;
	if (state->current && state->current->text)
		state->current->text (state->user_data, text, (int) text_len);
}

static void
parse_error (OrvaegMarkupParseContext *, OrvaegError *error, gpointer user_data)
{
	ParseState *state = (ParseState *) user_data;
	/* The handler data may already be a handler's record: the name is kept apart. */
	const char *what = state->source ? state->source : "<unknown>";
	orvaeg_warning ("Error parsing %s: %s", what, error && error->message ? error->message : "");
}

static const OrvaegMarkupParser orva_parser = { start_element, end_element, parse_text, NULL, parse_error };

// Builds the table on first use and again after orva_config_cleanup. Keys and values point to the
// static handler records, so the table owns nothing. The two binding parsers are left out because
// their entry points set them directly.
static void
inited_parser (void)
{
	if (config_handlers)
		return;
	config_handlers = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
	orvaeg_g_hash_table_insert (config_handlers, (gpointer) dllmap_handler.element_name, (gpointer) &dllmap_handler);
	orvaeg_g_hash_table_insert (config_handlers, (gpointer) legacy_ue_handler.element_name,
	        (gpointer) &legacy_ue_handler);
}

static void
orva_parser_parse (const char *text, gsize len, ParseState *state)
{
	inited_parser ();
	OrvaegMarkupParseContext *context = orvaeg_g_markup_parse_context_new (&orva_parser, 0, state, NULL);
	OrvaegError *error = NULL;
	/* The parser reports through the error callback only when asked for the error. */
	if (orvaeg_g_markup_parse_context_parse (context, text, (gssize) len, &error))
		orvaeg_g_markup_parse_context_end_parse (context);
	if (error)
		orvaeg_g_error_free (error);
	orvaeg_g_markup_parse_context_free (context);
	/* A handler whose element never closed still owns its data. */
	if (state->current && state->current->finish && state->current->init)
		state->current->finish (state->user_data);
	// Lets the same ParseState serve another file, with the handler lookup starting afresh.
	state->current = NULL;
}

static void
orva_config_parse_file_with_context (ParseState *state, const char *filename)
{
	gchar *text;
	gsize len;
	const char *start;

	orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_CONFIG, "Config attempting to parse: '%s'.", filename);
	// A file that cannot be read is skipped without a warning, which lets callers simply try each
	// possible path.
	if (!orvaeg_g_file_get_contents (filename, &text, &len, NULL))
		return;
	start = text;
	// Skips the UTF-8 byte order mark. Only start moves; text must keep the address that is freed
	// at the end.
	if (len >= 4 && (guchar) text [0] == 0xEF && (guchar) text [1] == 0xBB && (guchar) text [2] == 0xBF) {
		start += 3;
		len -= 3;
	}
	// Filled in only when empty, because the binding entry points already keep their own record
	// here.
	if (!state->user_data)
		state->user_data = (gpointer) filename;
	state->source = filename;
	orva_parser_parse (start, len, state);
	orvaeg_g_free (text);
}

static void
orva_config_parse_file (const char *filename)
{
	ParseState state = { NULL, NULL, NULL, 0, NULL };
	orva_config_parse_file_with_context (&state, filename);
}

extern "C" void
orva_config_parse_memory (const char *buffer)
{
	ParseState state = { NULL, (gpointer) "<buffer>", NULL, 0, "<buffer>" };
	orva_parser_parse (buffer, strlen (buffer), &state);
}

// Tries sources by rank: an explicit filename, then the ORVA_CONFIG variable, each used alone.
// Only without both are the shared file in the configuration directory and then the one in the
// home directory read, and those two are both parsed.
extern "C" void
orva_config_parse (const char *filename)
{
	if (filename) {
		orva_config_parse_file (filename);
		return;
	}
	const char *env = orvaeg_g_getenv ("ORVA_CONFIG");
	if (env) {
		orva_config_parse_file (env);
		return;
	}
	char *path = orvaeg_g_build_path ("/", orva_get_config_dir (), "orva", "config", NULL);
	orva_config_parse_file (path);
	orvaeg_g_free (path);
	path = orvaeg_g_build_path ("/", orvaeg_g_get_home_dir (), ".orva", "config", NULL);
	orva_config_parse_file (path);
	orvaeg_g_free (path);
}

extern "C" void
orva_register_config_for_assembly (const char *assembly_name, const char *config_xml)
{
	BundledConfig *bconfig = (BundledConfig *) orvaeg_malloc0 (sizeof (BundledConfig));
	bconfig->aname = assembly_name;
	bconfig->config_xml = config_xml;
	// New entries go to the front, so for a name registered twice the lookup finds the latest one.
	bconfig->next = bundled_configs;
	bundled_configs = bconfig;
}

extern "C" const char *
orva_config_string_for_assembly_file (const char *filename)
{
	for (BundledConfig *b = bundled_configs; b; b = b->next) {
		if (b->aname && !strcmp (b->aname, filename))
			return b->config_xml;
	}
	return NULL;
}

// Reads up to three sources, and finding one does not stop the others: the bundled text for the
// module name, the file beside the image, and the per-assembly file in the configuration
// directory. For /app/lib.dll with the name lib, the files are /app/lib.dll.config and
// orva/assemblies/lib/lib.config below that directory.
extern "C" void
orva_config_for_assembly (OrvaImage *assembly)
{
	// With the image set here, dllmap entries are inserted for this assembly; the general
	// configuration passes NULL instead.
	ParseState state = { NULL, NULL, assembly, 0, NULL };
	const char *bundled;

	if (bundled_configs && (bundled = orva_config_string_for_assembly_file (orva_image_get_module_name (assembly)))) {
		state.user_data = (gpointer) "<bundled>";
		state.source = "<bundled>";
		orva_parser_parse (bundled, strlen (bundled), &state);
	}

	char *cfg = orvaeg_g_strconcat (orva_image_get_filename (assembly), ".config", NULL);
	// The state is reused, and a leftover value would keep the next file's name from being stored.
	state.user_data = NULL;
	orva_config_parse_file_with_context (&state, cfg);
	orvaeg_g_free (cfg);

	const char *aname = orva_image_get_name (assembly);
	/* The name comes from metadata: it must stay one path component. */
	if (aname && orva_assembly_name_is_path_component (aname)) {
		cfg = orvaeg_g_build_path ("/", orva_get_config_dir (), "orva", "assemblies", aname, NULL);
		char *file = orvaeg_g_strconcat (aname, ".config", NULL);
		char *path = orvaeg_g_build_path ("/", cfg, file, NULL);
		state.user_data = NULL;
		orva_config_parse_file_with_context (&state, path);
		orvaeg_g_free (path);
		orvaeg_g_free (file);
		orvaeg_g_free (cfg);
	}
}

extern "C" void
orva_register_machine_config (const char *config_xml)
{
	bundled_machine_config = config_xml;
}

extern "C" const char *
orva_get_machine_config (void)
{
	return bundled_machine_config;
}

// The ORVA_CFG_DIR variable wins over the argument. The old string is freed before the new one is
// copied, so dir must not be the pointer returned by orva_get_config_dir.
extern "C" void
orva_set_config_dir (const char *dir)
{
	if (orva_cfg_dir_allocated)
		orvaeg_g_free (orva_cfg_dir);
	orva_cfg_dir_allocated = FALSE;
	const char *env = orvaeg_g_getenv ("ORVA_CFG_DIR");
	if (env) {
		orva_cfg_dir = orvaeg_strdup (env);
		orva_cfg_dir_allocated = TRUE;
	} else {
		orva_cfg_dir = orvaeg_strdup (dir);
		orva_cfg_dir_allocated = dir != NULL;
	}
}

extern "C" const char *
orva_get_config_dir (void)
{
	// When no directory is set yet, orva_set_dirs is asked for the defaults. The returned string
	// still belongs to this module and lasts until the next set or cleanup.
	if (!orva_cfg_dir)
		orva_set_dirs (NULL, NULL);
	return orva_cfg_dir;
}

extern "C" void
orva_config_set_server_mode (gboolean mode)
{
	server_mode = mode;
}

extern "C" gboolean
orva_config_is_server_mode (void)
{
	return server_mode;
}

// info must be initialised by the caller, since the first dependentAssembly frees its name and
// culture. Afterwards the caller owns the strings left in it.
extern "C" void
orva_config_parse_publisher_policy (const char *filename, OrvaAssemblyBindingInfo *info)
{
	ParseState state = { &publisher_policy_parser, info, NULL, 1, NULL };
	orva_config_parse_file_with_context (&state, filename);
}

// Calls infocb once for each dependentAssembly that closes. One record on this stack frame is
// reused for all of them, so the pointer is valid only during the callback.
extern "C" void
orva_config_parse_assembly_bindings (const char *filename, int amajor, int aminor, gpointer user_data,
        OrvaAssemblyBindingFunc infocb)
{
	OrvaAssemblyBindingInfo info;
	memset (&info, 0, sizeof (info));
	info.major = amajor;
	info.minor = aminor;
	AssemblyBindingState bstate = { &info, infocb, user_data };
	ParseState state = { &config_assemblybinding_parser, &bstate, NULL, 1, NULL };
	orva_config_parse_file_with_context (&state, filename);
	// Needed when the text ends inside a dependentAssembly; after a normal close both pointers are
	// already NULL.
	orvaeg_g_free (info.name);
	orvaeg_g_free (info.culture);
}

extern "C" void
orva_config_cleanup (void)
{
	if (config_handlers)
		orvaeg_g_hash_table_destroy (config_handlers);
	// NULL makes inited_parser rebuild the table if a configuration is parsed later.
	config_handlers = NULL;
	if (orva_cfg_dir_allocated)
		orvaeg_g_free (orva_cfg_dir);
	orva_cfg_dir = NULL;
	orva_cfg_dir_allocated = FALSE;
}
