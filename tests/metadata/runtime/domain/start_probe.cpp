// A start program: starts the runtime once over a root directory and prints what it chose.
//   start_probe ROOT version V    orva_init_version ("probe", V)
//   start_probe ROOT exe PATH     orva_init_from_assembly ("probe", PATH)
#include <stdio.h>
#include <string.h>

#include "metadata/loader/assembly.h"
#include "metadata/runtime/domain.h"
#include "metadata/loader/runtime-version.h"

extern "C" OrvaDomain *orva_init_version (const char *domain_name, const char *version);
extern "C" OrvaDomain *orva_init_from_assembly (const char *domain_name, const char *filename);
extern "C" int orva_framework_version (void);

int
main (int argc, char **argv)
{
	if (argc != 4) {
		fprintf (stderr, "usage: start_probe ROOT version|exe ARG\n");
		return 2;
	}
	orva_assembly_setrootdir (argv [1]);
	OrvaDomain *domain = strcmp (argv [2], "exe") == 0 ? orva_init_from_assembly ("probe", argv [3]) : orva_init_version ("probe", argv [3]);
	printf ("%s %d %s\n", orva_get_runtime_info ()->runtime_version, orva_framework_version (), domain->friendly_name);
	return 0;
}

// The leak checker cannot stop the world under the emulator.
extern "C" const char *
__asan_default_options ()
{
	return "detect_leaks=0";
}
