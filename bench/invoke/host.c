/* Calls an empty static method through orva_runtime_invoke CALLS times from a C program that
 * embeds the runtime. Usage: host ASSEMBLY [CALLS] (ORVA_PATH must find mscorlib). */
#include <stdio.h>
#include <stdlib.h>

/* Starts the runtime in this process, opens the given assembly, finds a static method by name and
   invokes it in a loop. Each stage needs the result of the one before, from domain to assembly,
   image and method. The exit status is 2 for missing arguments, 1 for a failed stage or a managed
   exception, and 0 once the number of calls is printed. */
typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaAssembly OrvaAssembly;
typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaObject OrvaObject;
typedef struct _OrvaMethodDesc OrvaMethodDesc;

OrvaDomain *orva_jit_init_version (const char *domain_name, const char *runtime_version);
OrvaAssembly *orva_domain_assembly_open (OrvaDomain *domain, const char *name);
OrvaImage *orva_assembly_get_image (OrvaAssembly *assembly);
OrvaMethodDesc *orva_method_desc_new (const char *name, int include_namespace);
OrvaMethod *orva_method_desc_search_in_image (OrvaMethodDesc *desc, OrvaImage *image);
void orva_method_desc_free (OrvaMethodDesc *desc);
OrvaObject *orva_runtime_invoke (OrvaMethod *method, void *obj, void **params, OrvaObject **exc);

int
main (int argc, char **argv)
{
	if (argc < 2) {
		fprintf (stderr, "usage: host ASSEMBLY [CALLS]\n");
		return 2;
	}
	int calls = argc > 2 ? atoi (argv [2]) : 1000000;
	OrvaDomain *domain = orva_jit_init_version ("bench-invoke", "v2.0.50727");
	/* A failed start also leaves assembly NULL, so the check below covers both cases. */
	OrvaAssembly *assembly = domain ? orva_domain_assembly_open (domain, argv [1]) : NULL;
	if (!assembly) {
		fprintf (stderr, "cannot open %s\n", argv [1]);
		return 1;
	}
	OrvaMethodDesc *desc = orva_method_desc_new ("Empty:Nothing()", 0);
	OrvaMethod *method = orva_method_desc_search_in_image (desc, orva_assembly_get_image (assembly));
	/* Only the search needs the description, so it is released before the result is tested. */
	orva_method_desc_free (desc);
	if (!method) {
		fprintf (stderr, "Empty:Nothing() not found\n");
		return 1;
	}
	int done = 0;
	for (int i = 0; i < calls; i++) {
		/* Cleared on each pass, so the test after the call starts from NULL. */
		OrvaObject *exc = NULL;
		/* A static method without parameters has neither a target object nor arguments. */
		orva_runtime_invoke (method, NULL, NULL, &exc);
		if (exc)
			return 1;
		done++;
	}
	printf ("calls %d\n", done);
	return 0;
}
