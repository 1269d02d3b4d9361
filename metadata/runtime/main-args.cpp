/*
 * main-args.cpp: the process's main arguments, converted to UTF-8 once and handed out as new
 * string arrays, and its exit code.
 */
#include <stdio.h>
#include <stdlib.h>

#include "metadata/runtime/main-args.h"

#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "orvaeg/orvaeg.h"
#include "utils/orva-encodings.h"

// Keeps one process-wide argument vector, which this code owns, and an exit code. Setting the
// arguments converts them all before swapping the vector in, and a failed conversion ends the
// process before the swap. Readers build a fresh managed array each time, which is empty until
// arguments have been set.
static int main_argc;
static char **main_argv;
static volatile gint32 exitcode;

extern "C" gint32
orva_environment_exitcode_get (void)
{
	return exitcode;
}

extern "C" void
orva_environment_exitcode_set (gint32 value)
{
	exitcode = value;
}

extern "C" void
orva_main_args_take (int argc, char **utf8_argv)
{
	// The old strings are counted by the old main_argc, so they must be freed before it is
	// overwritten.
	for (int i = 0; i < main_argc; ++i)
		orvaeg_g_free (main_argv [i]);
	orvaeg_g_free (main_argv);
	main_argc = argc;
	main_argv = utf8_argv;
}

extern "C" void
orva_main_args_encoding_failure (int index, const char *raw)
{
	fprintf (stderr, "\nCannot determine the text encoding for argument %d (%s).\n", index, raw);
	fprintf (stderr, "Please add the correct encoding to ORVA_EXTERNAL_ENCODINGS and try again.\n");
	exit (-1);
}

extern "C" int
orva_runtime_set_main_args (int argc, char *argv [])
{
	// One slot is the minimum, so that argc 0 still asks for a non-empty block.
	char **converted = (char **) orvaeg_malloc0 (sizeof (char *) * (argc > 0 ? argc : 1));
	for (int i = 0; i < argc; ++i) {
		converted [i] = orva_utf8_from_external (argv [i]);
		if (!converted [i])
			orva_main_args_encoding_failure (i, argv [i]);
	}
	orva_main_args_take (argc, converted);
	return 0;
}

extern "C" OrvaArray *
orva_main_args_to_array (OrvaDomain *domain, int first)
{
	// An index past the end gives an empty array: with three arguments, first 1 yields two strings
	// and first 5 none.
	int n = first < main_argc ? main_argc - first : 0;
	OrvaArray *res = orva_array_new (domain, orva_defaults.string_class, n);
	for (int i = 0; i < n; ++i) {
		OrvaString *s = orva_string_new (domain, main_argv [first + i]);
		orva_gc_wbarrier_set_arrayref (res, orva_array_addr_with_size (res, sizeof (gpointer), i), (OrvaObject *) s);
	}
	return res;
}

extern "C" OrvaArray *
orva_runtime_get_main_args (void)
{
	return orva_main_args_to_array (orva_domain_get (), 0);
}
