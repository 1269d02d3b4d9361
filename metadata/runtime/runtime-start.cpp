/*
 * runtime-start.cpp: bringing the object model up: the lower layers, the root domain, the
 * runtime version (from the executable's .config or image), the core library and the
 * well-known classes; and taking it down again.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "io-layer/wapi.h"
#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/corlib-layout-check.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/orva-config.h"
#include "metadata/types/type-records.h"
#include "utils/orva-counters.h"

// Startup runs once per process: it initialises the lower layers, creates the root domain, builds
// a list of candidate runtime versions and loads the core library for the first candidate that has
// one. Candidates come from the executable's configuration, else its image, else a version given
// by the caller, with a default when none is known. The chosen row stays in a static that the
// query functions read, and the executable's image stays open until it is closed explicitly or by
// cleanup. Cleanup takes the loader layers down in the reverse of their startup order.
extern "C" void orva_perfcounters_init (void);
extern "C" void orva_network_init (void);
extern "C" void orva_reflection_init (void);
extern "C" void orva_runtime_init_tls (void);
extern "C" void orva_domain_set_root (OrvaDomain *domain);

// Row order matters: prefix matching takes the first row that fits, so an unlisted "v4.0.99999"
// gets the v4.0.30319 row. Rows are compared by address elsewhere, so each version should appear
// once.
static const OrvaRuntimeInfo supported_runtimes [] = {
	{"v2.0.50215", "2.0", {{2, 0, 0, 0}, {8, 0, 0, 0}, {3, 5, 0, 0}, {3, 0, 0, 0}}},
	{"v2.0.50727", "2.0", {{2, 0, 0, 0}, {8, 0, 0, 0}, {3, 5, 0, 0}, {3, 0, 0, 0}}},
	{"v4.0.30319", "4.5", {{4, 0, 0, 0}, {10, 0, 0, 0}, {4, 0, 0, 0}, {4, 0, 0, 0}}},
	{"v4.0.30128", "4.0", {{4, 0, 0, 0}, {10, 0, 0, 0}, {4, 0, 0, 0}, {4, 0, 0, 0}}},
	{"v4.0.20506", "4.0", {{4, 0, 0, 0}, {10, 0, 0, 0}, {4, 0, 0, 0}, {4, 0, 0, 0}}},
	{"mobile", "2.1", {{2, 0, 5, 0}, {10, 0, 0, 0}, {2, 0, 5, 0}, {2, 0, 5, 0}}},
	{"oxbrin", "2.1", {{2, 0, 5, 0}, {9, 0, 0, 0}, {3, 5, 0, 0}, {3, 0, 0, 0}}},
};

#define DEFAULT_RUNTIME_VERSION "v2.0.50727"
#define NUM_SUPPORTED_RUNTIMES ((int)(sizeof (supported_runtimes) / sizeof (supported_runtimes [0])))

// NULL until startup tries its first candidate, then the candidate being tried, and finally the
// one whose core library loaded.
static const OrvaRuntimeInfo *current_runtime;
// Set only when the version had to be read from the executable itself; a configuration that names
// a version leaves it NULL.
static OrvaImage *exe_image;
// Cleanup does not reset this, so the runtime cannot be started again in the same process.
static gboolean runtime_started;

/* Statistics of domain code memory, raised as domains are freed. */
extern gint32 max_domain_code_size, max_domain_code_alloc, total_domain_code_alloc;

typedef struct {
	// Owned copies of the version strings in document order, which is also the order of
	// preference.
	OrvaegSList *supported_runtimes;
	// Consulted only when the configuration lists no supported runtimes.
	char *required_runtime;
	int configuration_depth;
	int startup_depth;
} OrvaAppConfigInfo;

/* The row of a version string: exact, else for 4.x and later the first row with the same
 * four-character prefix. A missing version has no row. */
static const OrvaRuntimeInfo *
get_runtime_by_version (const char *version)
{
	if (!version)
		return NULL;
	for (int i = 0; i < NUM_SUPPORTED_RUNTIMES; ++i) {
		if (strcmp (supported_runtimes [i].runtime_version, version) == 0)
			return &supported_runtimes [i];
	}
	// The second character is taken as the major version digit. "v4.0.1" goes on to the prefix
	// search, "v2.0.1" does not, and "v4.5.1" does but finds no row because none starts with
	// "v4.5".
	if (strlen (version) >= 4 && version [1] - '0' >= 4) {
		for (int i = 0; i < NUM_SUPPORTED_RUNTIMES; ++i) {
			if (strncmp (version, supported_runtimes [i].runtime_version, 4) == 0)
				return &supported_runtimes [i];
		}
	}
	return NULL;
}

static const char *
find_attribute (const gchar **names, const gchar **values, const char *wanted)
{
	// The names array ends with NULL and values runs parallel to it, so one index serves both.
	for (int i = 0; names && names [i]; ++i) {
		if (strcmp (names [i], wanted) == 0)
			return values [i];
	}
	return NULL;
}

static void
config_start_element (OrvaegMarkupParseContext *, const gchar *element_name, const gchar **attribute_names,
                      const gchar **attribute_values, gpointer user_data, OrvaegError **)
{
	OrvaAppConfigInfo *app_config = (OrvaAppConfigInfo *)user_data;

	if (strcmp (element_name, "configuration") == 0) {
		app_config->configuration_depth++;
		return;
	}
	if (strcmp (element_name, "startup") == 0) {
		app_config->startup_depth++;
		return;
	}
	// Version elements count only inside exactly one configuration and one startup element. A
	// second nested startup raises its depth to 2, and what it holds is ignored.
	if (app_config->configuration_depth != 1 || app_config->startup_depth != 1)
		return;

	const char *version = find_attribute (attribute_names, attribute_values, "version");
	if (strcmp (element_name, "requiredRuntime") == 0) {
		// A repeated requiredRuntime element replaces the earlier one, so the last wins and the
		// old copy is freed.
		orvaeg_g_free (app_config->required_runtime);
		app_config->required_runtime = orvaeg_strdup (version);
	} else if (strcmp (element_name, "supportedRuntime") == 0) {
		app_config->supported_runtimes =
		    orvaeg_g_slist_append (app_config->supported_runtimes, orvaeg_strdup (version));
	}
}

static void
config_end_element (OrvaegMarkupParseContext *, const gchar *element_name, gpointer user_data, OrvaegError **)
{
	OrvaAppConfigInfo *app_config = (OrvaAppConfigInfo *)user_data;

	if (strcmp (element_name, "configuration") == 0)
		app_config->configuration_depth--;
	else if (strcmp (element_name, "startup") == 0)
		app_config->startup_depth--;
}

static const OrvaegMarkupParser app_config_parser = {config_start_element, config_end_element, NULL, NULL, NULL};

static void
app_config_free (OrvaAppConfigInfo *app_config)
{
	for (OrvaegSList *l = app_config->supported_runtimes; l; l = l->next)
		orvaeg_g_free (l->data);
	orvaeg_g_slist_free (app_config->supported_runtimes);
	orvaeg_g_free (app_config->required_runtime);
	orvaeg_g_free (app_config);
}

// Returns a record the caller frees with app_config_free, or NULL when there is neither a bundled
// configuration nor a readable file.
static OrvaAppConfigInfo *
app_config_parse (const char *exe_filename)
{
	char *text = NULL;
	gsize len = 0;
	const char *bundled = orva_config_string_for_assembly_file (exe_filename);

	if (bundled) {
		// Copied so that both branches leave a text this function owns and can free at the end.
		text = orvaeg_strdup (bundled);
		len = strlen (text);
	} else {
		// The suffix is added to the full name: app.exe reads app.exe.config.
		char *config_filename = orvaeg_g_strconcat (exe_filename, ".config", NULL);
		gboolean ok = orvaeg_g_file_get_contents (config_filename, &text, &len, NULL);
		orvaeg_g_free (config_filename);
		if (!ok)
			return NULL;
	}

	OrvaAppConfigInfo *app_config = (OrvaAppConfigInfo *)orvaeg_malloc0 (sizeof (OrvaAppConfigInfo));
	OrvaegMarkupParseContext *context = orvaeg_g_markup_parse_context_new (&app_config_parser, 0, app_config, NULL);
	/* A parse error just ends the parse: what was read so far counts. */
	if (orvaeg_g_markup_parse_context_parse (context, text, len, NULL))
		orvaeg_g_markup_parse_context_end_parse (context);
	orvaeg_g_markup_parse_context_free (context);
	orvaeg_g_free (text);
	return app_config;
}

/* Fills runtimes (room for NUM_SUPPORTED_RUNTIMES + 1, NULL-terminated) with the rows the
 * executable asks for. */
static void
get_runtimes_from_exe (const char *exe_file, OrvaImage **exe_image_out, const OrvaRuntimeInfo **runtimes)
{
	int n = 0;
	runtimes [0] = NULL;

	OrvaAppConfigInfo *app_config = app_config_parse (exe_file);
	if (app_config) {
		// A non-empty list settles the matter even if no version in it is known. runtimes [0] is
		// then NULL and the executable's own version is not looked at; orva_init_internal falls
		// back to the default.
		if (app_config->supported_runtimes) {
			// Unknown versions take no slot. The limit leaves room for the terminator: with seven
			// rows in the table, an eighth known entry, which must be a repeat, is dropped.
			for (OrvaegSList *l = app_config->supported_runtimes; l && n < NUM_SUPPORTED_RUNTIMES; l = l->next) {
				const OrvaRuntimeInfo *info = get_runtime_by_version ((const char *)l->data);
				if (info)
					runtimes [n++] = info;
			}
			runtimes [n] = NULL;
			app_config_free (app_config);
			return;
		}
		if (app_config->required_runtime) {
			// An unknown version gives NULL here, which reads as an empty list.
			runtimes [0] = get_runtime_by_version (app_config->required_runtime);
			runtimes [1] = NULL;
			app_config_free (app_config);
			return;
		}
		app_config_free (app_config);
	}

	// Reached when the configuration is absent or names no version. Bundled assemblies are tried
	// before the file system.
	OrvaImage *image = orva_assembly_open_from_bundle (exe_file, NULL, FALSE);
	if (!image)
		image = orva_image_open (exe_file, NULL);
	if (!image) {
		/* The refusal is the caller's to report; left pending it would fail the core library's
		 * first class loads. */
		orva_loader_clear_error ();
		runtimes [0] = get_runtime_by_version (DEFAULT_RUNTIME_VERSION);
		runtimes [1] = NULL;
		return;
	}
	*exe_image_out = image;
	// The image stays open and is now the caller's to close.
	runtimes [0] = get_runtime_by_version (image->version);
	runtimes [1] = NULL;
}

// Does not return: each status ends in exit, and those without a case print nothing. The runtime
// must not be NULL, as the not-found message builds its path from framework_version, for example
// <root>/orva/2.0/mscorlib.dll.
static void
orva_init_internal_fail (int status, const OrvaRuntimeInfo *runtime)
{
	switch (status) {
	case ORVA_IMAGE_ERROR_ERRNO: {
		char *corlib_file = orvaeg_g_build_path ("/", orva_assembly_getrootdir (), "orva", runtime->framework_version,
		                                         "mscorlib.dll", NULL);
		fprintf (stderr, "The assembly mscorlib.dll was not found or could not be loaded.\n");
		fprintf (stderr, "It should have been installed in the `%s' directory.\n", corlib_file);
		orvaeg_g_free (corlib_file);
		break;
	}
	case ORVA_IMAGE_IMAGE_INVALID:
		fprintf (stderr, "The file %s/mscorlib.dll is an invalid CIL image\n", orva_assembly_getrootdir ());
		break;
	case ORVA_IMAGE_MISSING_ASSEMBLYREF:
		fprintf (stderr, "Missing assembly reference in %s/mscorlib.dll\n", orva_assembly_getrootdir ());
		break;
	default:
		break;
	}
	exit (1);
}

static OrvaDomain *
orva_init_internal (const char *filename, const char *exe_filename, const char *runtime_version)
{
	if (runtime_started)
		orvaeg_assert_not_reached ();
	runtime_started = TRUE;

	wapi_init ();
	orva_perfcounters_init ();
	orva_network_init ();
	orva_counters_register ("Max native code in a domain", ORVA_COUNTER_INT | ORVA_COUNTER_JIT, &max_domain_code_size);
	orva_counters_register ("Max code space allocated in a domain", ORVA_COUNTER_INT | ORVA_COUNTER_JIT,
	                        &max_domain_code_alloc);
	orva_counters_register ("Total code space allocated", ORVA_COUNTER_INT | ORVA_COUNTER_JIT, &total_domain_code_alloc);
	orva_gc_base_init ();

	orva_domain_init_tls ();

	// These layers are brought up before the domain is created and the core library loaded. A
	// layer added here needs its counterpart at the mirrored place in orva_cleanup.
	orva_metadata_init ();
	orva_images_init ();
	orva_assemblies_init ();
	orva_classes_init ();
	orva_loader_init ();
	orva_reflection_init ();
	orva_runtime_init_tls ();

	/* The domain list registers itself as a root when it is first made. */
	OrvaDomain *domain = orva_domain_create ();
	orva_domain_set_root (domain);
	orva_domain_set_internal (domain);

	// One more than the table has rows, for the NULL that ends the list.
	const OrvaRuntimeInfo *runtimes [NUM_SUPPORTED_RUNTIMES + 1];
	runtimes [0] = NULL;
	// The executable takes precedence; runtime_version is used only without one.
	if (exe_filename) {
		get_runtimes_from_exe (exe_filename, &exe_image, runtimes);
	} else if (runtime_version) {
		runtimes [0] = get_runtime_by_version (runtime_version);
		runtimes [1] = NULL;
	}
	// Covers an unknown version as well as a call that gave neither an executable nor a version.
	// After this the list has at least one entry, so the loop below always sets tried.
	if (!runtimes [0]) {
		const OrvaRuntimeInfo *fallback = get_runtime_by_version (DEFAULT_RUNTIME_VERSION);
		fprintf (stderr, "WARNING: The runtime version supported by this application is unavailable.\n");
		fprintf (stderr, "Using default runtime: %s\n", fallback->runtime_version);
		runtimes [0] = fallback;
		runtimes [1] = NULL;
	}

	OrvaAssembly *ass = NULL;
	OrvaImageOpenStatus status = ORVA_IMAGE_OK;
	const OrvaRuntimeInfo *tried = NULL;
	for (int n = 0; runtimes [n]; ++n) {
		// Set before the load, so code that asks for the runtime information during it sees the
		// candidate being tried.
		current_runtime = runtimes [n];
		tried = runtimes [n];
		ass = orva_assembly_load_corlib (current_runtime, &status);
		// Only a core library that could not be found or opened lets the next candidate have a
		// turn. If v4.0.30319 and v2.0.50727 are listed and the first has no library, the second
		// is tried; an invalid image ends the search.
		if (status != ORVA_IMAGE_OK && status != ORVA_IMAGE_ERROR_ERRNO)
			break;
		if (ass)
			break;
	}
	if (!ass || status != ORVA_IMAGE_OK)
		orva_init_internal_fail (status, tried);

	// Needs the loaded core library, and must come before the layout check.
	orva_defaults_init (ass->image);

#ifndef NDEBUG
	// Checked only in builds without NDEBUG.
	OrvaCorlibLayoutMismatch *mismatches = NULL;
	int count = orva_corlib_check_layouts (&mismatches);
	if (count) {
		char *text = orva_corlib_layout_mismatches_text (mismatches, count);
		orvaeg_error ("The core library does not match the runtime's records:\n%s", text);
	}
#endif

	// The domain keeps this allocated string, so it is not freed here. "/opt/app.exe" gives the
	// name "app.exe".
	char *base = orvaeg_g_path_get_basename (filename);
	domain->friendly_name = base;
	return domain;
}

extern "C" OrvaDomain *
orva_init (const char *domain_name)
{
	return orva_init_internal (domain_name, NULL, DEFAULT_RUNTIME_VERSION);
}

extern "C" OrvaDomain *
orva_init_version (const char *domain_name, const char *version)
{
	// A version that matches no row does not fail the start; it prints a warning and uses the
	// default.
	return orva_init_internal (domain_name, NULL, version);
}

extern "C" OrvaDomain *
orva_init_from_assembly (const char *domain_name, const char *filename)
{
	return orva_init_internal (domain_name, filename, NULL);
}

extern "C" void
orva_close_exe_image (void)
{
	if (exe_image)
		orva_image_close (exe_image);
	// Cleared so that a later call, including the one from orva_cleanup, does not close the image
	// twice.
	exe_image = NULL;
}

extern "C" void
orva_cleanup (void)
{
	orva_close_exe_image ();
	// Dropped before the images go away, so that the static does not keep pointing at one.
	orva_defaults.corlib = NULL;
	orva_config_cleanup ();
	orva_loader_cleanup ();
	orva_classes_cleanup ();
	orva_assemblies_cleanup ();
	orva_images_cleanup ();
	orva_metadata_cleanup ();
	wapi_cleanup ();
}

extern "C" const OrvaRuntimeInfo *
orva_get_runtime_info (void)
{
	return current_runtime;
}

// The major version as a number: "4.5" gives 4 and "2.1" gives 2. It reads one digit and needs a
// runtime to have been selected already.
extern "C" int
orva_framework_version (void)
{
	return current_runtime->framework_version [0] - '0';
}

// Returns NULL when the file's first choice of runtime is the current one, else a newly allocated
// message. Later entries in its list are not considered.
extern "C" char *
orva_debugger_check_runtime_version (const char *filename)
{
	const OrvaRuntimeInfo *runtimes [NUM_SUPPORTED_RUNTIMES + 1];
	OrvaImage *image = NULL;

	get_runtimes_from_exe (filename, &image, runtimes);
	// Closing the image first is fine, since the rows point into the static table and not into the
	// image.
	if (image)
		orva_image_close (image);
	const OrvaRuntimeInfo *rt = runtimes [0];
	if (!rt)
		return orvaeg_g_strdup_printf ("Cannot get runtime version from assembly `%s'", filename);
	// Comparing addresses means comparing exact rows: v4.0.30128 and v4.0.30319 count as different
	// runtimes.
	if (rt != current_runtime)
		return orvaeg_g_strdup_printf (
		    "The Orva Debugger is currently using the `%s' runtime, but the assembly `%s' requires version `%s'",
		    current_runtime ? current_runtime->runtime_version : "", filename, rt->runtime_version);
	return NULL;
}
