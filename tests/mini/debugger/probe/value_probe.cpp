// The agent's value codec over real objects, for the client tests: prints a fixture object's
// instance fields as the agent writes them, then decodes fields from standard input into a fresh
// object of the same class and lets managed code compare the two.
//
// orva_value_probe FIXTURE.exe [--protocol M.N] [--collect] [--case NAME]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "metadata/gc/gc-services.h"
#include "metadata/loader/assembly.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "mini/debugger/debugger-agent-internals.h"
#include "mini/driver/jit-startup.h"

namespace {

// The fixture object and its copy stay reachable for the collector through these.
OrvaObject *roots [2];

void
usage (const char *why)
{
	fprintf (stderr, "orva_value_probe: %s\nusage: orva_value_probe FIXTURE.exe [--protocol M.N] [--collect] [--case NAME]\n",
	        why);
	exit (2);
}

void
set_self (OrvaObject *box)
{
	OrvaClass *klass = box->vtable->klass;
	gpointer iter = NULL;
	OrvaClassField *f;
	while ((f = orva_class_get_fields (klass, &iter)))
		if (!strcmp (f->name, "self"))
			orva_gc_wbarrier_generic_store ((guint8 *) box + f->offset, box);
}

std::string
hex_of (OrvaAgentBuffer *buf)
{
	static const char digits [] = "0123456789abcdef";
	std::string s;
	for (guint8 *p = buf->buf; p < buf->p; ++p) {
		s += digits [*p >> 4];
		s += digits [*p & 15];
	}
	return s;
}

bool
bytes_of (const char *hex, std::vector<guint8> &out)
{
	size_t n = strlen (hex);
	if (n % 2)
		return false;
	for (size_t i = 0; i < n; i += 2) {
		unsigned v;
		if (sscanf (hex + i, "%2x", &v) != 1)
			return false;
		out.push_back ((guint8) v);
	}
	return true;
}

OrvaClassField *
field_named (OrvaClass *klass, const char *name)
{
	gpointer iter = NULL;
	OrvaClassField *f;
	while ((f = orva_class_get_fields (klass, &iter)))
		if (field_counts_on_wire (f) && !strcmp (f->name, name))
			return f;
	return NULL;
}

void
full_collect (void)
{
	orva_gc_collect (orva_gc_max_generation ());
}

} // namespace

int
main (int argc, char **argv)
{
	const char *fixture = NULL, *case_name = "all";
	bool collect = false;
	int major = -1, minor = -1;
	for (int i = 1; i < argc; ++i) {
		if (!strcmp (argv [i], "--collect"))
			collect = true;
		else if (!strcmp (argv [i], "--case") && i + 1 < argc)
			case_name = argv [++i];
		else if (!strcmp (argv [i], "--protocol") && i + 1 < argc) {
			char tail;
			if (sscanf (argv [++i], "%d.%d%c", &major, &minor, &tail) != 2 || major < 0 || minor < 0)
				usage ("--protocol wants M.N");
		} else if (argv [i][0] == '-' || fixture)
			usage ("bad argument");
		else
			fixture = argv [i];
	}
	if (!fixture)
		usage ("no fixture");

	// The core library of this build, unless the caller names another.
	setenv ("ORVA_PATH", PROBE_CORLIB_DIR, 0);
	orva_gc_register_root ((char *) roots, sizeof (roots), NULL);
	OrvaDomain *domain = orva_jit_init_version ("value-probe", "v2.0.50727");
	orva_add_internal_call ("Probe.SelfRefHolder::Set", (gconstpointer) set_self);
	OrvaImageOpenStatus status;
	OrvaAssembly *assembly = orva_assembly_open (fixture, &status);
	if (!assembly)
		usage ("cannot open the fixture");
	OrvaImage *image = orva_assembly_get_image (assembly);
	OrvaClass *cases = orva_class_from_name (image, "Probe", "Cases");
	OrvaMethod *make = cases ? orva_class_get_method_from_name (cases, "Make", 1) : NULL;
	OrvaMethod *check = cases ? orva_class_get_method_from_name (cases, "Check", 3) : NULL;
	if (!make || !check)
		usage ("the fixture has no Probe.Cases");

	if (major >= 0) {
		protocol_version_set = TRUE;
		major_version = major;
		minor_version = minor;
	}
	// As if the VM were suspended: every object given an id stays alive.
	suspend_count = 1;

	OrvaString *name = orva_string_new (domain, case_name);
	void *args [3] = { name, NULL, NULL };
	OrvaObject *exc = NULL;
	roots [0] = orva_runtime_invoke (make, NULL, args, &exc);
	if (exc || !roots [0])
		usage ("unknown case");
	OrvaClass *klass = roots [0]->vtable->klass;

	char *full = orva_type_get_full_name (klass);
	printf ("type %s %d\n", full, get_id (domain, ID_TYPE, klass));
	orvaeg_g_free (full);
	gpointer iter = NULL;
	OrvaClassField *f;
	while ((f = orva_class_get_fields (klass, &iter))) {
		if (!field_counts_on_wire (f))
			continue;
		OrvaAgentBuffer buf;
		buffer_init (&buf, 64);
		buffer_add_value_full (&buf, f->type, (guint8 *) roots [0] + f->offset, domain, FALSE, NULL);
		printf ("field %s %s\n", f->name, hex_of (&buf).c_str ());
		buffer_free (&buf);
	}
	printf ("end\n");
	fflush (stdout);

	roots [1] = orva_object_new (domain, klass);
	char line [1 << 16];
	while (fgets (line, sizeof (line), stdin)) {
		line [strcspn (line, "\r\n")] = 0;
		if (!strcmp (line, "end"))
			break;
		char fname [256], hex [sizeof (line)];
		if (sscanf (line, "field %255s %s", fname, hex) != 2) {
			// An empty value is a field line without hex.
			if (sscanf (line, "field %255s", fname) != 1)
				continue;
			hex [0] = 0;
		}
		OrvaClassField *field = field_named (klass, fname);
		std::vector<guint8> bytes;
		if (!field || !bytes_of (hex, bytes)) {
			printf ("error %s %d\n", fname, ERR_BAD_ARGUMENT);
			continue;
		}
		// The bytes live in a buffer of their own size: a read past them is caught by the
		// memory checker.
		guint8 *body = (guint8 *) malloc (bytes.size () ? bytes.size () : 1);
		memcpy (body, bytes.data (), bytes.size ());
		if (collect)
			full_collect ();
		guint8 *end = body;
		ErrorCode err = decode_value (field->type, domain, (guint8 *) roots [1] + field->offset, body, &end,
		        body + bytes.size ());
		if (collect)
			full_collect ();
		free (body);
		if (err != ERR_OK)
			printf ("error %s %d\n", fname, (int) err);
	}

	void *cargs [3] = { name, roots [0], roots [1] };
	exc = NULL;
	OrvaObject *res = orva_runtime_invoke (check, NULL, cargs, &exc);
	bool ok = !exc && res && *(OrvaBoolean *) orva_object_unbox (res);
	printf ("check %s\n", ok ? "ok" : "failed");
	fflush (stdout);
	return ok ? 0 : 1;
}
