/*
 * runtime-version.cpp: the runtime versions this runtime stands in for, and the one chosen at
 * start-up (from the executable's .config or image), which decides the core library's folder.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "metadata/loader/assembly.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/runtime-version.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/image.h"
#include "metadata/loader/orva-config.h"

// Maps version strings to rows of this fixed table and works out which rows an executable asks
// for. orva_runtime_infos_from_exe tries the configuration text first, then the image's own
// version string, and takes the default when the image cannot be opened. The row chosen at
// start-up is stored with orva_runtime_info_set, which must happen before orva_framework_version
// dereferences it. Row order matters, because a prefix match takes the first hit.
static const OrvaRuntimeInfo supported_runtimes [] = {
	{ "v2.0.50215", "2.0", { { 2, 0, 0, 0 }, { 8, 0, 0, 0 }, { 3, 5, 0, 0 }, { 3, 0, 0, 0 } } },
	{ "v2.0.50727", "2.0", { { 2, 0, 0, 0 }, { 8, 0, 0, 0 }, { 3, 5, 0, 0 }, { 3, 0, 0, 0 } } },
	{ "v4.0.30319", "4.5", { { 4, 0, 0, 0 }, { 10, 0, 0, 0 }, { 4, 0, 0, 0 }, { 4, 0, 0, 0 } } },
	{ "v4.0.30128", "4.0", { { 4, 0, 0, 0 }, { 10, 0, 0, 0 }, { 4, 0, 0, 0 }, { 4, 0, 0, 0 } } },
	{ "v4.0.20506", "4.0", { { 4, 0, 0, 0 }, { 10, 0, 0, 0 }, { 4, 0, 0, 0 }, { 4, 0, 0, 0 } } },
	{ "mobile", "2.1", { { 2, 0, 5, 0 }, { 10, 0, 0, 0 }, { 2, 0, 5, 0 }, { 2, 0, 5, 0 } } },
	{ "oxbrin", "2.1", { { 2, 0, 5, 0 }, { 9, 0, 0, 0 }, { 3, 5, 0, 0 }, { 3, 0, 0, 0 } } },
};

#define DEFAULT_RUNTIME_VERSION ORVA_DEFAULT_RUNTIME_VERSION
#define NUM_SUPPORTED_RUNTIMES ((int) (sizeof (supported_runtimes) / sizeof (supported_runtimes [0])))
// Callers size their arrays from the header's macro, so a new row without a new count stops the
// build instead of letting orva_runtime_infos_from_exe write past such an array.
static_assert (sizeof (supported_runtimes) / sizeof (supported_runtimes [0]) == ORVA_SUPPORTED_RUNTIMES,
        "ORVA_SUPPORTED_RUNTIMES counts the table's rows");

static const OrvaRuntimeInfo *current_runtime;

// What one parse of a configuration collects. It owns the list's strings and required_runtime,
// which app_config_free releases; the depths count the elements currently open.
typedef struct {
	OrvaegSList *supported_runtimes;
	char *required_runtime;
	int configuration_depth;
	int startup_depth;
} OrvaAppConfigInfo;

/* The row of a version string: exact, else for 4.x and later the first row with the same
 * four-character prefix. A missing version has no row. */
extern "C" const OrvaRuntimeInfo *
orva_runtime_info_by_version (const char *version)
{
	if (!version)
		return NULL;
	for (int i = 0; i < NUM_SUPPORTED_RUNTIMES; ++i) {
		if (strcmp (supported_runtimes [i].runtime_version, version) == 0)
			return &supported_runtimes [i];
	}
	// The length test keeps the look at the second character in bounds. "v4.0.99999" has no exact
	// row but shares "v4.0" with v4.0.30319, the first such row; "v4.5.1" passes the test and
	// still gets NULL, since no row starts with "v4.5".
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
	// The two arrays run in parallel and only names carries the terminating NULL. The result is
	// borrowed from the parser, so callers duplicate what they keep.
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
	OrvaAppConfigInfo *app_config = (OrvaAppConfigInfo *) user_data;

	if (strcmp (element_name, "configuration") == 0) {
		app_config->configuration_depth++;
		return;
	}
	if (strcmp (element_name, "startup") == 0) {
		app_config->startup_depth++;
		return;
	}
	// Both depths must be exactly 1, so version elements outside startup, or inside a second
	// startup nested in the first, are ignored.
	if (app_config->configuration_depth != 1 || app_config->startup_depth != 1)
		return;

	const char *version = find_attribute (attribute_names, attribute_values, "version");
	if (strcmp (element_name, "requiredRuntime") == 0) {
		// Freeing the earlier string lets a repeated requiredRuntime replace it: the last one
		// wins.
		orvaeg_g_free (app_config->required_runtime);
		app_config->required_runtime = orvaeg_strdup (version);
	} else if (strcmp (element_name, "supportedRuntime") == 0) {
		// Appending keeps document order, which becomes the order of the runtimes array, so the
		// first known version ends up in slot 0.
		app_config->supported_runtimes =
		        orvaeg_g_slist_append (app_config->supported_runtimes, orvaeg_strdup (version));
	}
}

static void
config_end_element (OrvaegMarkupParseContext *, const gchar *element_name, gpointer user_data, OrvaegError **)
{
	OrvaAppConfigInfo *app_config = (OrvaAppConfigInfo *) user_data;

	if (strcmp (element_name, "configuration") == 0)
		app_config->configuration_depth--;
	else if (strcmp (element_name, "startup") == 0)
		app_config->startup_depth--;
}

static const OrvaegMarkupParser app_config_parser = { config_start_element, config_end_element, NULL, NULL, NULL };

static void
app_config_free (OrvaAppConfigInfo *app_config)
{
	// Freeing the list releases only its nodes, so the strings have to go first.
	for (OrvaegSList *l = app_config->supported_runtimes; l; l = l->next)
		orvaeg_g_free (l->data);
	orvaeg_g_slist_free (app_config->supported_runtimes);
	orvaeg_g_free (app_config->required_runtime);
	orvaeg_g_free (app_config);
}

static OrvaAppConfigInfo *
app_config_parse (const char *exe_filename)
{
	char *text = NULL;
	gsize len = 0;
	const char *bundled = orva_config_string_for_assembly_file (exe_filename);

	// Registered text takes the place of the file on disk. It is copied so that both branches
	// leave a buffer this function can free.
	if (bundled) {
		text = orvaeg_strdup (bundled);
		len = strlen (text);
	} else {
		char *config_filename = orvaeg_g_strconcat (exe_filename, ".config", NULL);
		gboolean ok = orvaeg_g_file_get_contents (config_filename, &text, &len, NULL);
		orvaeg_g_free (config_filename);
		// NULL means there is no configuration at all, which makes the caller go on to the image.
		if (!ok)
			return NULL;
	}

	OrvaAppConfigInfo *app_config = (OrvaAppConfigInfo *) orvaeg_malloc0 (sizeof (OrvaAppConfigInfo));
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
extern "C" void
orva_runtime_infos_from_exe (const char *exe_file, OrvaImage **exe_image_out, const OrvaRuntimeInfo **runtimes)
{
	int n = 0;
	runtimes [0] = NULL;

	OrvaAppConfigInfo *app_config = app_config_parse (exe_file);
	if (app_config) {
		// One supportedRuntime element settles the choice even if its version has no row: a file
		// listing just "v1.1.4322" yields an empty array, and neither requiredRuntime nor the
		// image is consulted.
		if (app_config->supported_runtimes) {
			// Unknown versions take no slot. The bound on n keeps the last slot free for the
			// terminator even when a file repeats versions.
			for (OrvaegSList *l = app_config->supported_runtimes; l && n < NUM_SUPPORTED_RUNTIMES; l = l->next) {
				const OrvaRuntimeInfo *info = orva_runtime_info_by_version ((const char *) l->data);
				if (info)
					runtimes [n++] = info;
			}
			runtimes [n] = NULL;
			app_config_free (app_config);
			return;
		}
		if (app_config->required_runtime) {
			runtimes [0] = orva_runtime_info_by_version (app_config->required_runtime);
			runtimes [1] = NULL;
			app_config_free (app_config);
			return;
		}
		app_config_free (app_config);
	}

	// *exe_image_out is written only when one of these opens succeeds, so a caller sets it to NULL
	// beforehand and closes the image afterwards if it got one.
	OrvaImage *image = orva_assembly_open_from_bundle (exe_file, NULL, FALSE);
	if (!image)
		image = orva_image_open (exe_file, NULL);
	if (!image) {
		/* The refusal is the caller's to report; left pending it would fail the core library's
		 * first class loads. */
		orva_loader_clear_error ();
		runtimes [0] = orva_runtime_info_by_version (DEFAULT_RUNTIME_VERSION);
		runtimes [1] = NULL;
		return;
	}
	*exe_image_out = image;
	runtimes [0] = orva_runtime_info_by_version (image->version);
	runtimes [1] = NULL;
}

extern "C" void
orva_runtime_info_set (const OrvaRuntimeInfo *info)
{
	current_runtime = info;
}

extern "C" const OrvaRuntimeInfo *
orva_get_runtime_info (void)
{
	return current_runtime;
}

extern "C" int
orva_framework_version (void)
{
	// Only the major digit counts: "4.5" gives 4 and "2.1" gives 2.
	return current_runtime->framework_version [0] - '0';
}

// Returns NULL when the file's first choice is the running version, else a newly allocated message
// that the caller frees.
extern "C" char *
orva_debugger_check_runtime_version (const char *filename)
{
	const OrvaRuntimeInfo *runtimes [NUM_SUPPORTED_RUNTIMES + 1];
	OrvaImage *image = NULL;

	orva_runtime_infos_from_exe (filename, &image, runtimes);
	// The image can be closed before the row is used, because rows live in the static table and
	// not in the image.
	if (image)
		orva_image_close (image);
	const OrvaRuntimeInfo *rt = runtimes [0];
	if (!rt)
		return orvaeg_g_strdup_printf ("Cannot get runtime version from assembly `%s'", filename);
	// Rows are compared by address, so v4.0.30319 and v4.0.30128 count as different although their
	// version numbers for the framework assemblies are equal.
	if (rt != current_runtime)
		return orvaeg_g_strdup_printf (
		        "The Orva Debugger is currently using the `%s' runtime, but the assembly `%s' requires version `%s'",
		        current_runtime ? current_runtime->runtime_version : "", filename, rt->runtime_version);
	return NULL;
}
