/*
 * appdomain-config.cpp: the private probing path of a domain's configuration file. Kept apart
 * from the domain creation and unload code, which reaches the thread layer.
 */
#include <string.h>

#include "metadata/runtime/domain.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "orvaeg/orvaeg.h"
#include "utils/orva-error.h"
#include "utils/orva-io-portability.h"

namespace {
// Reads a domain's configuration file and keeps the privatePath of its probing element as the
// domain's private_bin_path. orva_set_private_bin_path_from_config loads the file named in the
// domain's setup and runs the markup parser over it, with a ConfigState on its stack as the
// callbacks' shared state. The start and end callbacks count how deep the parser is in runtime and
// assemblyBinding, and a probing element counts only while both depths are 1. A missing setup,
// file name or readable file leaves the domain as it was.
struct ConfigState {
	OrvaDomain *domain;
	const char *file;
	int runtime_depth;
	int binding_depth;
};
} // namespace

static void
config_start (OrvaegMarkupParseContext *, const gchar *element, const gchar **names, const gchar **values,
        gpointer user_data, OrvaegError **)
{
	ConfigState *state = (ConfigState *) user_data;
	if (!strcmp (element, "runtime")) {
		state->runtime_depth++;
	} else if (!strcmp (element, "assemblyBinding")) {
		state->binding_depth++;
	} else if (!strcmp (element, "probing") && state->runtime_depth == 1 && state->binding_depth == 1) {
		// A later probing element replaces an earlier one, even when it has no privatePath or an
		// empty one: the path is then left NULL.
		orvaeg_g_free (state->domain->private_bin_path);
		state->domain->private_bin_path = NULL;
		for (int i = 0; names [i]; ++i) {
			if (!strcmp (names [i], "privatePath")) {
				if (values [i][0])
					state->domain->private_bin_path = orvaeg_strdup (values [i]);
				break;
			}
		}
	}
}

static void
config_end (OrvaegMarkupParseContext *, const gchar *element, gpointer user_data, OrvaegError **)
{
	ConfigState *state = (ConfigState *) user_data;
	if (!strcmp (element, "runtime"))
		state->runtime_depth--;
	else if (!strcmp (element, "assemblyBinding"))
		state->binding_depth--;
}

static void
config_error (OrvaegMarkupParseContext *, OrvaegError *error, gpointer user_data)
{
	ConfigState *state = (ConfigState *) user_data;
	orvaeg_warning ("Error parsing %s: %s", state->file ? state->file : "<unknown>", error->message);
}

// Needs domain->setup to be in place already, since the file name is taken from there.
extern "C" void
orva_set_private_bin_path_from_config (OrvaDomain *domain)
{
	if (!domain || !domain->setup)
		return;
	OrvaAppDomainSetup *setup = (OrvaAppDomainSetup *) domain->setup;
	if (!setup->configuration_file)
		return;
	OrvaError error;
	char *file = orva_string_to_utf8_checked (setup->configuration_file, &error);
	if (!orva_error_ok (&error)) {
		orva_error_cleanup (&error);
		return;
	}
	if (file && __orva_io_portability_helpers > 0) {
		/* Written for a case-insensitive file system: the name as it really is. */
		char *found = orva_portability_find_file (file, TRUE);
		if (found) {
			orvaeg_g_free (file);
			file = found;
		}
	}
	gchar *text = NULL;
	gsize len = 0;
	if (!file || !orvaeg_g_file_get_contents (file, &text, &len, NULL)) {
		orvaeg_g_free (file);
		return;
	}
	// Steps over a UTF-8 byte order mark; a file of three bytes or fewer is passed on whole.
	gsize skip = len > 3 && (guint8) text [0] == 0xEF && (guint8) text [1] == 0xBB && (guint8) text [2] == 0xBF ? 3 : 0;
	static const OrvaegMarkupParser parser = { config_start, config_end, NULL, NULL, config_error };
	ConfigState state = { domain, file, 0, 0 };
	OrvaegMarkupParseContext *context = orvaeg_g_markup_parse_context_new (&parser, 0, &state, NULL);
	// The parse is finished only if the whole text went through; a failed one goes straight to the
	// clean-up.
	if (orvaeg_g_markup_parse_context_parse (context, text + skip, (gssize) (len - skip), NULL))
		orvaeg_g_markup_parse_context_end_parse (context);
	orvaeg_g_markup_parse_context_free (context);
	// The name is freed after the parse because config_error prints it from the state.
	orvaeg_g_free (text);
	orvaeg_g_free (file);
}
