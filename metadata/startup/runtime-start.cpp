/*
 * runtime-start.cpp: bringing the object model up: the lower layers, the root domain, the
 * runtime version, the core library and the well-known classes; and taking it down again. It
 * calls every subsystem's initialisation and clean-up, so it stands above them all.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "io-layer/wapi.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/runtime-version.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/corlib-layout-check.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/orva-config.h"
#include "metadata/types/type-records.h"
#include "metadata/native/orva-perfcounters.h"
#include "metadata/native/socket-io.h"
#include "metadata/reflection/reflection-internals.h"
#include "metadata/emit/reflection-dynamic.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/startup/startup.h"
#include "utils/orva-counters.h"


// Filled only when the start is given an executable's path. It stays open until
// orva_close_exe_image closes it and clears the pointer.
static OrvaImage *exe_image;
// Set at the first start and not cleared by orva_cleanup, so the object model comes up at most
// once in a process.
static gboolean runtime_started;

/* Statistics of domain code memory, raised as domains are freed. */
extern gint32 max_domain_code_size, max_domain_code_alloc, total_domain_code_alloc;

// Does not return: whatever the status, the process exits with code 1, and a status without a case
// of its own prints nothing. runtime serves only to build the path in the first message.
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

	// The lower layers come up before what stands on them. orva_cleanup takes them down with this
	// one last.
	wapi_init ();
	orva_perfcounters_init ();
	orva_network_init ();
	// The counters are registered by address, so values raised later, as domains are freed, are
	// the ones reported.
	orva_counters_register ("Max native code in a domain", ORVA_COUNTER_INT | ORVA_COUNTER_JIT, &max_domain_code_size);
	orva_counters_register ("Max code space allocated in a domain", ORVA_COUNTER_INT | ORVA_COUNTER_JIT,
	        &max_domain_code_alloc);
	orva_counters_register ("Total code space allocated", ORVA_COUNTER_INT | ORVA_COUNTER_JIT, &total_domain_code_alloc);
	orva_gc_base_init ();

	orva_domain_init_tls ();

	orva_metadata_init ();
	orva_images_init ();
	orva_assemblies_init ();
	orva_classes_init ();
	orva_loader_init ();
	orva_reflection_init ();
	orva_reflection_dynamic_init ();
	orva_runtime_init_tls ();

	/* The domain list registers itself as a root when it is first made. */
	OrvaDomain *domain = orva_domain_create ();
	orva_domain_set_root (domain);
	orva_domain_set_internal (domain);

	// A NULL ends the list, hence one element more than the number of supported runtimes.
	const OrvaRuntimeInfo *runtimes [ORVA_SUPPORTED_RUNTIMES + 1];
	runtimes [0] = NULL;
	if (exe_filename) {
		orva_runtime_infos_from_exe (exe_filename, &exe_image, runtimes);
	} else if (runtime_version) {
		runtimes [0] = orva_runtime_info_by_version (runtime_version);
		runtimes [1] = NULL;
	}
	// Reached with an empty list when the executable names no supported runtime, when the version
	// asked for is unknown, or when neither was given.
	if (!runtimes [0]) {
		const OrvaRuntimeInfo *fallback = orva_runtime_info_by_version (ORVA_DEFAULT_RUNTIME_VERSION);
		fprintf (stderr, "WARNING: The runtime version supported by this application is unavailable.\n");
		fprintf (stderr, "Using default runtime: %s\n", fallback->runtime_version);
		runtimes [0] = fallback;
		runtimes [1] = NULL;
	}

	OrvaAssembly *ass = NULL;
	OrvaImageOpenStatus status = ORVA_IMAGE_OK;
	const OrvaRuntimeInfo *tried = NULL;
	for (int n = 0; runtimes [n]; ++n) {
		// The candidate becomes the current runtime before its core library is loaded, so after
		// the loop the current one is the one that was loaded.
		orva_runtime_info_set (runtimes [n]);
		tried = runtimes [n];
		ass = orva_assembly_load_corlib (runtimes [n], &status);
		// Only ORVA_IMAGE_ERROR_ERRNO lets the search go on: if the first of two candidates has no
		// mscorlib.dll, the second is tried. Any other error ends the loop at once, and tried
		// still names the candidate for the message.
		if (status != ORVA_IMAGE_OK && status != ORVA_IMAGE_ERROR_ERRNO)
			break;
		if (ass)
			break;
	}
	// The failure call exits the process, so below this point ass is a loaded assembly.
	if (!ass || status != ORVA_IMAGE_OK)
		orva_init_internal_fail (status, tried);

	orva_defaults_init (ass->image);
	_orva_debug_init_corlib ();

#ifndef NDEBUG
	// Builds with NDEBUG defined skip this comparison of the loaded core library with the
	// runtime's own records.
	OrvaCorlibLayoutMismatch *mismatches = NULL;
	int count = orva_corlib_check_layouts (&mismatches);
	if (count) {
		char *text = orva_corlib_layout_mismatches_text (mismatches, count);
		orvaeg_error ("The core library does not match the runtime's records:\n%s", text);
	}
#endif

	// The base name is a newly allocated string that the domain keeps, so it is not freed here:
	// "/apps/demo.exe" gives "demo.exe".
	char *base = orvaeg_g_path_get_basename (filename);
	domain->friendly_name = base;
	return domain;
}

extern "C" OrvaDomain *
orva_init (const char *domain_name)
{
	return orva_init_internal (domain_name, NULL, ORVA_DEFAULT_RUNTIME_VERSION);
}

extern "C" OrvaDomain *
orva_init_version (const char *domain_name, const char *version)
{
	// An unknown version does not fail the start; it leads to the warning and the default runtime.
	return orva_init_internal (domain_name, NULL, version);
}

extern "C" OrvaDomain *
orva_init_from_assembly (const char *domain_name, const char *filename)
{
	// domain_name only names the domain; the runtime version is taken from the file.
	return orva_init_internal (domain_name, filename, NULL);
}

extern "C" void
orva_close_exe_image (void)
{
	if (exe_image)
		orva_image_close (exe_image);
	// Clearing the pointer makes a repeated call do nothing, so orva_cleanup can follow an earlier
	// explicit close.
	exe_image = NULL;
}

extern "C" void
orva_cleanup (void)
{
	// The executable's image has to be closed while the image layer is still up, that is before
	// orva_images_cleanup.
	orva_close_exe_image ();
	// Cleared before the assemblies and images go, so that no pointer to the core library's image
	// is left behind.
	orva_defaults.corlib = NULL;
	orva_config_cleanup ();
	orva_loader_cleanup ();
	orva_classes_cleanup ();
	orva_assemblies_cleanup ();
	orva_images_cleanup ();
	orva_metadata_cleanup ();
	wapi_cleanup ();
}
