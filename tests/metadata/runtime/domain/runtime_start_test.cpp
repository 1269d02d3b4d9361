// The runtime start in the test process: the root domain, the chosen runtime row, the
// well-known classes, and the runtime version an executable asks for. Each case starts the
// runtime at most once, so CTest runs every case in a process of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "metadata/runtime/invoke.h"
#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/loader/runtime-version.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/runtime/corlib-layout-check.h"
#include "metadata/runtime/domain.h"
#include "utils/thread-registry.h"

extern "C" {
OrvaDomain *orva_init_version (const char *domain_name, const char *version);
OrvaDomain *orva_init_from_assembly (const char *domain_name, const char *filename);
void orva_cleanup (void);
int orva_framework_version (void);
char *orva_debugger_check_runtime_version (const char *filename);
}

namespace {

std::string
binary_dir ()
{
	const char *b = getenv ("ORVA_TEST_BINARY_DIR");
	return b ? b : ".";
}
std::string
source_dir ()
{
	const char *s = getenv ("ORVA_TEST_SOURCE_DIR");
	return s ? s : ".";
}
std::string
lib_dir ()
{
	return binary_dir () + "/lib";
}

#define NEED_CORLIB() \
	do { \
		if (access ((lib_dir () + "/orva/2.0/mscorlib.dll").c_str (), R_OK) != 0) \
			GTEST_SKIP () << "core library not built"; \
	} while (0)

OrvaDomain *
start (const char *version = "v2.0.50727")
{
	orva_assembly_setrootdir (lib_dir ().c_str ());
	return orva_init_version ("test", version);
}

TEST (RuntimeStart, RootDomainIsCurrentAndNamed)
{
	NEED_CORLIB ();
	OrvaDomain *root = start ();
	ASSERT_TRUE (root);
	EXPECT_EQ (root, orva_get_root_domain ());
	EXPECT_EQ (root, orva_domain_get ());
	EXPECT_EQ (root, pthread_getspecific ((pthread_key_t) orva_domain_get_tls_key ()));
	EXPECT_EQ (root, orva_thread_info_tls_get (orva_thread_info_current (), ORVA_TLS_KEY_DOMAIN));
	EXPECT_STREQ ("test", root->friendly_name);
	EXPECT_STREQ ("v2.0.50727", orva_get_runtime_info ()->runtime_version);
	EXPECT_EQ (2, orva_framework_version ());
	orva_cleanup ();
}

// Every field of the record, in record order, against the class list of the corlib check.
TEST (RuntimeStart, WellKnownClassesMatchTheList)
{
	NEED_CORLIB ();
	start ();
	std::ifstream list (source_dir () + "/tests/managed/corlib-check/wellknown.txt");
	ASSERT_TRUE (list.good ());
	OrvaClass **fields = &orva_defaults.object_class;
	int n = 0;
	std::string line;
	while (std::getline (list, line)) {
		if (line.rfind ("# Classes the runtime finds by name elsewhere", 0) == 0)
			break;
		if (line.empty () || line [0] == '#')
			continue;
		size_t dot = line.rfind ('.');
		ASSERT_NE (std::string::npos, dot) << line;
		OrvaClass *klass = orva_class_from_name (orva_defaults.corlib, line.substr (0, dot).c_str (),
		        line.substr (dot + 1).c_str ());
		EXPECT_TRUE (klass) << line;
		EXPECT_EQ (klass, fields [n]) << "field " << n << " " << line;
		++n;
	}
	EXPECT_EQ ((int) ((sizeof (OrvaDefaults) - offsetof (OrvaDefaults, object_class)) / sizeof (OrvaClass *)), n);
}

TEST (RuntimeStartDeathTest, SecondStartIsFatal)
{
	NEED_CORLIB ();
	GTEST_FLAG_SET (death_test_style, "fast");
	EXPECT_DEATH (
	        {
		        start ();
		        start ();
	        },
	        "should not be reached");
}

// A scratch executable path whose .config holds the given text (none when empty).
struct Exe {
	std::string path;
	explicit Exe (const std::string &config)
	{
		char dir [] = "/tmp/orva-start-XXXXXX";
		path = std::string (mkdtemp (dir)) + "/app.exe";
		if (!config.empty ())
			std::ofstream (path + ".config") << config;
	}
	~Exe ()
	{
		unlink ((path + ".config").c_str ());
		rmdir (path.substr (0, path.rfind ('/')).c_str ());
	}
};

std::string
startup (const std::string &inner)
{
	return "<?xml version=\"1.0\"?>\n<configuration>\n  <startup>\n" + inner + "  </startup>\n</configuration>\n";
}

// The version an executable asks for, as the debugger check reports it against the running
// v2.0.50727 ("" when it matches).
TEST (RuntimeVersions, ChosenForAnExecutable)
{
	NEED_CORLIB ();
	start ();
	struct Case {
		const char *what;
		std::string config;
		const char *message; // "" for none, else the required version or "cannot"
	} cases [] = {
		{ "v4.0 then v2.0", startup ("<supportedRuntime version=\"v4.0\"/><supportedRuntime version=\"v2.0.50727\"/>"),
		        "v4.0.30319" },
		{ "v3.5 dropped", startup ("<supportedRuntime version=\"v3.5\"/><supportedRuntime version=\"v2.0.50727\"/>"), "" },
		{ "only v3.5", startup ("<supportedRuntime version=\"v3.5\"/>"), "cannot" },
		{ "nested twice", "<configuration><configuration><startup><supportedRuntime version=\"v4.0\"/></startup>"
		                  "</configuration></configuration>",
		        "" },
		{ "required alone", startup ("<requiredRuntime version=\"v2.0.50215\"/>"), "v2.0.50215" },
		{ "no version attribute", startup ("<supportedRuntime/><supportedRuntime version=\"v4.0.30128\"/>"),
		        "v4.0.30128" },
		// Names no version at all: the executable decides (here it cannot be opened).
		{ "required without version", startup ("<requiredRuntime/>"), "" },
		{ "no config, no executable", "", "" },
	};
	for (const Case &c : cases) {
		Exe exe (c.config);
		char *msg = orva_debugger_check_runtime_version (exe.path.c_str ());
		std::string expected;
		if (std::string (c.message) == "cannot")
			expected = "Cannot get runtime version from assembly `" + exe.path + "'";
		else if (*c.message)
			expected = "The Orva Debugger is currently using the `v2.0.50727' runtime, but the assembly `" + exe.path +
			        "' requires version `" + c.message + "'";
		EXPECT_EQ (expected, msg ? std::string (msg) : std::string ()) << c.what;
		free (msg);
	}
	// Without a .config the image's own version decides.
	std::string image = lib_dir () + "/orva/2.0/mscorlib.dll";
	EXPECT_EQ (NULL, orva_debugger_check_runtime_version (image.c_str ()));
}

// The first candidate's core library (orva/4.5) is missing: the second row is used.
TEST (RuntimeVersions, StartFallsBackToTheNextCandidate)
{
	NEED_CORLIB ();
	Exe exe (startup ("<supportedRuntime version=\"v4.0\"/><supportedRuntime version=\"v2.0.50727\"/>"));
	orva_assembly_setrootdir (lib_dir ().c_str ());
	OrvaDomain *root = orva_init_from_assembly ("app.exe", exe.path.c_str ());
	ASSERT_TRUE (root);
	EXPECT_STREQ ("v2.0.50727", orva_get_runtime_info ()->runtime_version);
	EXPECT_EQ (2, orva_framework_version ());
	EXPECT_STREQ ("app.exe", root->friendly_name);
}

TEST (RuntimeVersions, NoCandidateWarnsAndUsesTheDefault)
{
	NEED_CORLIB ();
	Exe exe (startup ("<supportedRuntime version=\"v3.5\"/>"));
	orva_assembly_setrootdir (lib_dir ().c_str ());
	testing::internal::CaptureStderr ();
	OrvaDomain *root = orva_init_from_assembly ("app", exe.path.c_str ());
	std::string err = testing::internal::GetCapturedStderr ();
	ASSERT_TRUE (root);
	EXPECT_EQ ("WARNING: The runtime version supported by this application is unavailable.\n"
	           "Using default runtime: v2.0.50727\n",
	        err);
	EXPECT_STREQ ("v2.0.50727", orva_get_runtime_info ()->runtime_version);
}

} // namespace

extern OrvaCorlibLayoutMismatch start_test_layout_mismatch;
extern int start_test_layout_mismatches;

#ifndef NDEBUG
// Debug builds stop when the core library's layouts differ from the runtime's records.
TEST (RuntimeStartDeathTest, LayoutMismatchStopsTheStart)
{
	NEED_CORLIB ();
	GTEST_FLAG_SET (death_test_style, "fast");
	start_test_layout_mismatch = {
		"System",
		"Exception",
		"message",
		16,
		20,
	};
	start_test_layout_mismatches = 1;
	EXPECT_DEATH (start (), "System.Exception.message: expected offset 16, found 20");
	start_test_layout_mismatches = 0;
}
#endif

extern "C" {
void orva_runtime_init (OrvaDomain *domain, void (*start_cb) (intptr_t, gpointer, gpointer),
        void (*attach_cb) (intptr_t, gpointer));
const char *orva_check_corlib_version (void);
gboolean orva_runtime_try_shutdown (void);
gboolean orva_runtime_is_shutting_down (void);
}

// The second half of the start: the root domain's managed objects, the core library's
// assembly in the domain, the version check, and the once-only shutdown.
TEST (RuntimeStart, ObjectModelStartGivesTheRootDomainItsObjects)
{
	NEED_CORLIB ();
	OrvaDomain *root = start ();
	ASSERT_TRUE (root);
	// No code runs here: the pre-allocated exceptions, whose constructors need the JIT, are the
	// embedding test's.
	orva_runtime_set_no_exec (TRUE);
	orva_runtime_init (root, NULL, NULL);
	orva_runtime_set_no_exec (FALSE);
	EXPECT_EQ (root->out_of_memory_ex, nullptr);

	ASSERT_TRUE (root->domain);
	EXPECT_EQ (root->domain->vtable->klass, orva_defaults.appdomain_class);
	EXPECT_EQ (*(OrvaDomain **) ((char *) root->domain + 8), root); // _orva_app_domain
	ASSERT_TRUE (root->setup);
	EXPECT_STREQ (root->setup->vtable->klass->name, "AppDomainSetup");
	ASSERT_TRUE (root->default_context);
	EXPECT_STREQ (root->default_context->vtable->klass->name, "Context");
	EXPECT_EQ (*(gint32 *) ((char *) root->default_context + 8), root->domain_id);
	EXPECT_EQ (*(gint32 *) ((char *) root->default_context + 12), 0);

	bool has_corlib = false;
	for (OrvaegSList *l = root->domain_assemblies; l; l = l->next)
		has_corlib |= l->data == orva_defaults.corlib->assembly;
	EXPECT_TRUE (has_corlib);
	EXPECT_EQ (orva_check_corlib_version (), nullptr);

	EXPECT_FALSE (orva_runtime_is_shutting_down ());
	EXPECT_TRUE (orva_runtime_try_shutdown ());
	EXPECT_FALSE (orva_runtime_try_shutdown ());
	EXPECT_TRUE (orva_runtime_is_shutting_down ());
}
