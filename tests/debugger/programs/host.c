/* A C program that embeds the runtime with the debugger agent on and calls Embedded:Work () of an
 * assembly through orva_runtime_invoke twice, each after "ready" and a line on standard input;
 * then prints "done" (exit 0). Usage: host AGENT-OPTIONS ASSEMBLY (ORVA_PATH must find mscorlib). */
#include <stdio.h>

typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaAssembly OrvaAssembly;
typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaObject OrvaObject;
typedef struct _OrvaMethodDesc OrvaMethodDesc;

void orva_jit_parse_options (int argc, char *argv []);
void orva_debug_init (int format);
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
	if (argc < 3) {
		fprintf (stderr, "usage: host AGENT-OPTIONS ASSEMBLY\n");
		return 2;
	}
	char *options [] = { argv [1] };
	orva_jit_parse_options (1, options);
	orva_debug_init (1);
	OrvaDomain *domain = orva_jit_init_version ("debugger-host", "v2.0.50727");
	OrvaAssembly *assembly = domain ? orva_domain_assembly_open (domain, argv [2]) : NULL;
	if (!assembly) {
		fprintf (stderr, "cannot open %s\n", argv [2]);
		return 1;
	}
	OrvaMethodDesc *desc = orva_method_desc_new ("Embedded:Work()", 0);
	OrvaMethod *method = orva_method_desc_search_in_image (desc, orva_assembly_get_image (assembly));
	orva_method_desc_free (desc);
	if (!method) {
		fprintf (stderr, "Embedded:Work() not found\n");
		return 1;
	}
	for (int i = 0; i < 2; i++) {
		int c;
		printf ("ready\n");
		fflush (stdout);
		while ((c = getchar ()) != EOF && c != '\n')
			;
		OrvaObject *exc = NULL;
		orva_runtime_invoke (method, NULL, NULL, &exc);
		if (exc)
			return 1;
	}
	printf ("done\n");
	fflush (stdout);
	return 0;
}
