/* The "eventlog" profiler module: it installs one profiler and writes the events it hears, one
 * per line, to a file, for the checks of tests/managed/profiler. Loaded by
 *     orva --profile=eventlog:out=FILE[,mask=HEX][,only=PREFIX] program.exe
 * mask is the event mask asked for (all callbacks are installed whatever it says, so that a
 * missing bit shows as silence); only keeps class and method events whose class's full name
 * starts with PREFIX (the program's own namespace). Coverage, when asked for, is written at
 * shutdown for every method compiled. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "metadata/debug-profiler/profiler.h"

/* Accessors of the runtime, exported by the program that loads the module. */
const char *orva_class_get_name (OrvaClass *klass);
const char *orva_class_get_namespace (OrvaClass *klass);
const char *orva_method_get_name (OrvaMethod *method);
OrvaClass *orva_method_get_class (OrvaMethod *method);
OrvaClass *orva_object_get_class (OrvaObject *obj);
void *orva_jit_info_get_code_start (OrvaJitInfo *ji);
int orva_jit_info_get_code_size (OrvaJitInfo *ji);

#define COVERAGE_BIT (1u << 13)
#define MAX_METHODS 4096
#define MAX_THREADS 256

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static FILE *out;
static char only [256];
static uint32_t mask;
static int profiler_data;

/* Code buffers by method, to match each compile's record with its buffer. */
static struct {
	OrvaMethod *method;
	void *code;
	int size;
} buffers [MAX_METHODS];
static int nbuffers;
/* Methods compiled, for the coverage report. */
static OrvaMethod *compiled [MAX_METHODS];
static int ncompiled;
/* Threads by first sight: T1, T2, ...; an ended thread's slot is cleared. */
static uintptr_t threads [MAX_THREADS];
static int nthreads;

static void
class_text (OrvaClass *klass, char *buf, size_t size)
{
	const char *ns = orva_class_get_namespace (klass);
	snprintf (buf, size, "%s%s%s", ns, *ns ? "." : "", orva_class_get_name (klass));
}

static int
wanted_class (const char *name)
{
	return strncmp (name, only, strlen (only)) == 0;
}

/* "Ns.Class:Method", or 0 when the method is not the program's. */
static int
method_text (OrvaMethod *method, char *buf, size_t size)
{
	char klass [512];
	class_text (orva_method_get_class (method), klass, sizeof (klass));
	if (!wanted_class (klass))
		return 0;
	snprintf (buf, size, "%s:%s", klass, orva_method_get_name (method));
	return 1;
}

static void
line (const char *fmt, const char *a, const char *b)
{
	pthread_mutex_lock (&lock);
	fprintf (out, fmt, a, b);
	fflush (out);
	pthread_mutex_unlock (&lock);
}

static void
class_start (OrvaProfiler *p, OrvaClass *klass)
{
	char name [512];
	class_text (klass, name, sizeof (name));
	if (wanted_class (name))
		line ("class-start %s%s\n", name, "");
}

static void
class_end (OrvaProfiler *p, OrvaClass *klass, int result)
{
	char name [512], r [16];
	class_text (klass, name, sizeof (name));
	snprintf (r, sizeof (r), "%d", result);
	if (wanted_class (name))
		line ("class-end %s %s\n", name, r);
}

static void
jit_start (OrvaProfiler *p, OrvaMethod *method)
{
	char name [600];
	if (method_text (method, name, sizeof (name)))
		line ("jit-start %s%s\n", name, "");
}

static void
jit_end (OrvaProfiler *p, OrvaMethod *method, int result)
{
	char name [600], r [16];
	snprintf (r, sizeof (r), "%d", result);
	if (method_text (method, name, sizeof (name)))
		line ("jit-end %s %s\n", name, r);
}

/* "buffer" when the record's code is the last buffer reported for the method. */
static void
jit_end2 (OrvaProfiler *p, OrvaMethod *method, OrvaJitInfo *ji, int result)
{
	char name [600], r [32];
	if (!method_text (method, name, sizeof (name)))
		return;
	const char *match = "noinfo";
	pthread_mutex_lock (&lock);
	if (ji) {
		match = "nobuffer";
		for (int i = nbuffers - 1; i >= 0; i--) {
			if (buffers [i].method != method)
				continue;
			if (buffers [i].code == orva_jit_info_get_code_start (ji) &&
			        buffers [i].size == orva_jit_info_get_code_size (ji))
				match = "buffer";
			break;
		}
	}
	if (ncompiled < MAX_METHODS && result == 0)
		compiled [ncompiled++] = method;
	pthread_mutex_unlock (&lock);
	snprintf (r, sizeof (r), "%d %s", result, match);
	line ("jit-end2 %s %s\n", name, r);
}

static void
code_buffer (OrvaProfiler *p, void *code, int size, int kind, void *data)
{
	char name [600];
	if (kind != 1 || !method_text ((OrvaMethod *) data, name, sizeof (name)))
		return;
	pthread_mutex_lock (&lock);
	if (nbuffers < MAX_METHODS) {
		buffers [nbuffers].method = (OrvaMethod *) data;
		buffers [nbuffers].code = code;
		buffers [nbuffers].size = size;
		nbuffers++;
	}
	pthread_mutex_unlock (&lock);
	line ("code-buffer %s%s\n", name, size > 0 ? "" : " empty");
}

static void
method_event (const char *what, OrvaMethod *method)
{
	char name [600], fmt [64];
	if (!method_text (method, name, sizeof (name)))
		return;
	snprintf (fmt, sizeof (fmt), "%s %%s%%s\n", what);
	line (fmt, name, "");
}

static void
enter (OrvaProfiler *p, OrvaMethod *method)
{
	method_event ("enter", method);
}

static void
leave (OrvaProfiler *p, OrvaMethod *method)
{
	method_event ("leave", method);
}

static void
exc_thrown (OrvaProfiler *p, OrvaObject *exc)
{
	char name [512];
	class_text (orva_object_get_class (exc), name, sizeof (name));
	if (wanted_class (name))
		line ("throw %s%s\n", name, "");
}

static void
exc_leave (OrvaProfiler *p, OrvaMethod *method)
{
	method_event ("exc-leave", method);
}

static void
exc_clause (OrvaProfiler *p, OrvaMethod *method, int kind, int num)
{
	char name [600], rest [64];
	static const char *const kinds [] = { "catch", "filter", "finally", "?", "fault" };
	if (!method_text (method, name, sizeof (name)))
		return;
	snprintf (rest, sizeof (rest), "%s %d", kind >= 0 && kind <= 4 ? kinds [kind] : "?", num);
	line ("clause %s %s\n", name, rest);
}

/* The thread's number by first sight, and whether the event runs on that thread. */
static void
thread_event (const char *what, uintptr_t tid, const char *name)
{
	pthread_mutex_lock (&lock);
	int n = 0;
	while (n < nthreads && threads [n] != tid)
		n++;
	if (n == nthreads && nthreads < MAX_THREADS)
		threads [nthreads++] = tid;
	int self = tid == (uintptr_t) pthread_self ();
	if (name)
		fprintf (out, "%s T%d %s %s\n", what, n + 1, self ? "self" : "other", name);
	else
		fprintf (out, "%s T%d %s\n", what, n + 1, self ? "self" : "other");
	fflush (out);
	/* A later thread may get the same id: it gets a number of its own. */
	if (n < nthreads && !strcmp (what, "thread-end"))
		threads [n] = 0;
	pthread_mutex_unlock (&lock);
}

static void
thread_start (OrvaProfiler *p, uintptr_t tid)
{
	thread_event ("thread-start", tid, NULL);
}

static void
thread_end (OrvaProfiler *p, uintptr_t tid)
{
	thread_event ("thread-end", tid, NULL);
}

static void
thread_name (OrvaProfiler *p, uintptr_t tid, const char *name)
{
	thread_event ("thread-name", tid, name);
}

static int
coverage_filter (OrvaProfiler *p, OrvaMethod *method)
{
	char name [600];
	return method_text (method, name, sizeof (name));
}

static void
coverage_entry (OrvaProfiler *p, const OrvaProfileCoverageEntry *e)
{
	char name [600];
	if (!method_text (e->method, name, sizeof (name)))
		return;
	const char *file = e->filename ? strrchr (e->filename, '/') : NULL;
	fprintf (out, "cover %s il=%d count=%d line=%d file=%s\n", name, e->iloffset, e->counter, e->line,
	        file ? file + 1 : e->filename ? e->filename :
	                                        "-");
}

static void
shutdown_cb (OrvaProfiler *p)
{
	pthread_mutex_lock (&lock);
	int n = ncompiled;
	pthread_mutex_unlock (&lock);
	if (mask & COVERAGE_BIT)
		for (int i = 0; i < n; i++)
			orva_profiler_coverage_get (p, compiled [i], coverage_entry);
	fprintf (out, "shutdown\n");
	fflush (out);
}

static void
option (const char *opt)
{
	if (strncmp (opt, "out=", 4) == 0) {
		out = fopen (opt + 4, "w");
	} else if (strncmp (opt, "mask=", 5) == 0) {
		mask = (uint32_t) strtoul (opt + 5, NULL, 16);
	} else if (strncmp (opt, "only=", 5) == 0) {
		snprintf (only, sizeof (only), "%s", opt + 5);
	} else {
		fprintf (stderr, "eventlog: unknown option '%s'\n", opt);
		exit (3);
	}
}

void
orva_profiler_startup (const char *desc)
{
	/* Class, JIT, exception, thread, enter/leave and coverage events. */
	mask = 0x8 | 0x10 | 0x40 | 0x200 | 0x1000 | COVERAGE_BIT;
	const char *opts = strchr (desc, ':');
	char buf [1024];
	snprintf (buf, sizeof (buf), "%s", opts ? opts + 1 : "");
	for (char *save = NULL, *tok = strtok_r (buf, ",", &save); tok; tok = strtok_r (NULL, ",", &save))
		option (tok);
	if (!out) {
		fprintf (stderr, "eventlog: no output file\n");
		exit (3);
	}
	orva_profiler_install ((OrvaProfiler *) &profiler_data, shutdown_cb);
	orva_profiler_set_events (mask);
	orva_profiler_install_class (class_start, class_end, NULL, NULL);
	orva_profiler_install_jit_compile (jit_start, jit_end);
	orva_profiler_install_jit_end (jit_end2);
	orva_profiler_install_code_buffer_new (code_buffer);
	orva_profiler_install_enter_leave (enter, leave);
	orva_profiler_install_exception (exc_thrown, exc_leave, exc_clause);
	orva_profiler_install_thread (thread_start, thread_end);
	orva_profiler_install_thread_name (thread_name);
	orva_profiler_install_coverage_filter (coverage_filter);
	fprintf (out, "startup %s\n", desc);
	fflush (out);
}
