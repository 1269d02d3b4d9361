// Domains of a runtime started once in this process: the search path a setup gives, the private
// path of a configuration file, when shadow copying is on, the shadow copies themselves with the
// safety of their cache, and unloading a domain nobody uses.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "metadata/runtime/domain.h"
#include "metadata/runtime/entry.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/jit-startup.h"
#include "orvaeg/orvaeg.h"
#include "utils/orva-io-portability.h"
#include "utils/thread-registry.h"

extern "C" {
// C linkage carries no parameter types, so a prototype here that drifts from its definition would
// still link and pass wrong arguments. Change both together.
void set_domain_search_path (OrvaDomain *domain);
gboolean orva_is_shadow_copy_enabled (OrvaDomain *domain, const char *dir_name);
char *orva_shadow_copy_try (const char *filename, const char **error);
OrvaDomain *orva_domain_create_appdomain (char *friendly_name, char *configuration_file);
void orva_domain_try_unload (OrvaDomain *domain, OrvaObject **exc);
void orva_set_private_bin_path_from_config (OrvaDomain *domain);
OrvaString *ves_icall_System_AppDomain_InternalGetProcessGuid (OrvaString *newguid);
}

namespace {

// Null until the environment below has run, so only test bodies may read it, not initialisers at
// namespace scope. The unload tests also expect it to be the current domain afterwards.
OrvaDomain *root;

class RuntimeStart : public testing::Environment {
public:
	// Runs once before the first test. A fatal failure here makes googletest skip the test bodies,
	// so they can use root without checking it.
	void SetUp () override
	{
		root = orva_jit_init_version ("appdomain", "v2.0.50727");
		ASSERT_NE (root, nullptr);
	}
};

// The initialiser registers the environment during static initialisation, before a main function
// can run the tests. Googletest owns the object from then on, so it must not be deleted here.
testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

// A native view of the managed object behind a domain: the object header, then the pointer back to
// the domain. The order of the fields must match the runtime's own layout, because the unload
// tests cast to this type and read both.
struct AppDomainMirror {
	OrvaObject object;
	OrvaDomain *data;
};

OrvaAppDomainSetup *
setup_of (OrvaDomain *d)
{
	return (OrvaAppDomainSetup *) d->setup;
}

// Stores a new string, allocated in d, into a field of d's setup. The setup is an object on the
// collected heap, so the store goes through the write barrier; field must therefore point into the
// setup of this same d. A null value clears the field.
void
set (OrvaDomain *d, OrvaString **field, const char *value)
{
	orva_gc_wbarrier_set_field (d->setup, field, value ? (OrvaObject *) orva_string_new (d, value) : NULL);
}

// Copies the null-terminated array into a vector so that it can be compared whole. A domain
// without an array gives an empty vector, the same as an array with no entries.
std::vector<std::string>
search_path (OrvaDomain *d)
{
	std::vector<std::string> r;
	for (char **p = d->search_path; p && *p; ++p)
		r.push_back (*p);
	return r;
}

// A fresh directory under the temporary directory, removed with everything in it.
struct TempDir {
	std::string path;
	TempDir ()
	{
		// mkdtemp overwrites the X's in place, so the template has to be a writable array and not
		// a pointer to a literal.
		char tmpl [] = "/tmp/orva-appdomain-XXXXXX";
		path = mkdtemp (tmpl);
	}
	// Owner permissions are given back first, because rm cannot empty a directory that its owner
	// may not read, write or enter.
	~TempDir () { system (("chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'").c_str ()); }
};

// Truncates and rewrites an existing file in place, so its mode stays and its modification time
// changes. The stream closes on return, so a stat made afterwards sees the final size.
void
write_file (const std::string &path, const std::string &content)
{
	std::ofstream f (path, std::ios::binary);
	f << content;
}

// A file that cannot be opened gives an empty string, just like an empty file, and links are
// followed. Checks that must tell these apart use lstat or access instead.
std::string
read_file (const std::string &path)
{
	std::ifstream f (path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf ();
	return s.str ();
}

// The path-portability mode set for one test and restored after it.
struct PortabilityMode {
	// Member initialisers run before the constructor body, so this keeps the old mode before the
	// body overwrites it. The destructor restores it even when a failed ASSERT leaves the test
	// early.
	gint saved = __orva_io_portability_helpers;
	explicit PortabilityMode (gint mode) { __orva_io_portability_helpers = mode; }
	~PortabilityMode () { __orva_io_portability_helpers = saved; }
};

TEST (AppDomainSearchPath, PrivatePathsStayBeneathTheBase)
{
	struct Case {
		const char *private_path;
		bool probe_only;
		// A refused private path leaves an empty entry instead of vanishing. Dots are resolved
		// before the check: "/app/bin/../../etc" becomes "/etc" and is refused, while "bin/../lib"
		// becomes "/app/lib" and stays. "/app2" shares its first letters with "/app" but is not
		// beneath it, so a bare prefix comparison would be wrong. The base itself is accepted and
		// then appears twice.
		std::vector<std::string> expected;
	} cases [] = {
		{ "bin:lib", false, { "/app", "/app/bin", "/app/lib" } },
		{ "bin;lib", false, { "/app", "/app/bin", "/app/lib" } },
		{ "../x", false, { "/app", "" } },
		{ "/etc", false, { "/app", "" } },
		{ "/app2", false, { "/app", "" } },
		{ "/app/./bin", false, { "/app", "/app/bin" } },
		{ "/app/bin/../../etc", false, { "/app", "" } },
		{ "/app", false, { "/app", "/app" } },
		{ "bin/../lib", false, { "/app", "/app/lib" } },
		{ "bin", true, { "", "/app/bin" } },
		{ NULL, false, { "/app" } },
	};
	OrvaDomain *d = orva_domain_create_appdomain ((char *) "paths", NULL);
	ASSERT_NE (d, nullptr);
	for (const Case &c : cases) {
		// One domain serves all the rows, so each pass writes all three fields; the nulls clear
		// what the previous row left.
		set (d, &setup_of (d)->application_base, "/app");
		set (d, &setup_of (d)->private_bin_path, c.private_path);
		set (d, &setup_of (d)->private_bin_path_probe, c.probe_only ? "*" : NULL);
		// The rebuild happens only while this flag is set, and the call clears it, so it has to be
		// raised again for each row.
		setup_of (d)->path_changed = TRUE;
		set_domain_search_path (d);
		EXPECT_EQ (search_path (d), c.expected) << (c.private_path ? c.private_path : "(none)");
		EXPECT_FALSE (setup_of (d)->path_changed);
	}
	// Unchanged setup: the path is kept as it is.
	set (d, &setup_of (d)->private_bin_path, "other");
	// The flag is still clear from the last row, so "other" is not picked up. The expected path is
	// the one that row built, from a null private path; a new last row in the table would change
	// it.
	set_domain_search_path (d);
	EXPECT_EQ (search_path (d), (std::vector<std::string>{ "/app" }));
}

TEST (AppDomainConfig, PrivatePathFromTheProbingElement)
{
	TempDir dir;
	const std::string bom = "\xEF\xBB\xBF";
	struct Case {
		const char *name;
		std::string text;
		// Null means that no path is taken. The element counts only directly under configuration,
		// runtime and assemblyBinding: a second assemblyBinding around it or a missing runtime
		// disqualifies it, while a nested runtime that has already closed does not. An empty
		// attribute counts as none, and so does a document cut off inside the tag.
		const char *expected;
	} cases [] = {
		{ "bom", bom + "<configuration><runtime><assemblyBinding><probing privatePath=\"bin;lib\"/>"
		               "</assemblyBinding></runtime></configuration>",
		        "bin;lib" },
		{ "plain", "<configuration><runtime><assemblyBinding xmlns=\"urn:x\"><probing privatePath=\"plugins\"/>"
		           "</assemblyBinding></runtime></configuration>",
		        "plugins" },
		{ "deeper", "<configuration><runtime><assemblyBinding><assemblyBinding><probing privatePath=\"deep\"/>"
		            "</assemblyBinding></assemblyBinding></runtime></configuration>",
		        NULL },
		{ "after deeper", "<configuration><runtime><runtime></runtime><assemblyBinding><probing privatePath=\"p\"/>"
		                  "</assemblyBinding></runtime></configuration>",
		        "p" },
		{ "outside", "<configuration><assemblyBinding><probing privatePath=\"out\"/></assemblyBinding></configuration>", NULL },
		{ "empty", "<configuration><runtime><assemblyBinding><probing privatePath=\"\"/>"
		           "</assemblyBinding></runtime></configuration>",
		        NULL },
		{ "broken", "<configuration><runtime><assemblyBinding><probing privatePath=\"x\"", NULL },
	};
	OrvaDomain *d = orva_domain_create_appdomain ((char *) "config", NULL);
	for (const Case &c : cases) {
		// The case name doubles as the file name, so it may contain spaces but no slash.
		std::string file = dir.path + "/" + c.name + ".config";
		write_file (file, c.text);
		// Clearing the path first keeps a value from the previous row from passing as this row's
		// result. The domain owns the string, so it is freed before the pointer is dropped.
		orvaeg_g_free (d->private_bin_path);
		d->private_bin_path = NULL;
		set (d, &setup_of (d)->configuration_file, file.c_str ());
		orva_set_private_bin_path_from_config (d);
		if (c.expected)
			EXPECT_STREQ (d->private_bin_path, c.expected) << c.name;
		else
			EXPECT_EQ (d->private_bin_path, nullptr) << c.name;
	}
	// A missing file leaves the path alone.
	set (d, &setup_of (d)->configuration_file, (dir.path + "/missing.config").c_str ());
	// The "broken" row left the path null, so a null afterwards shows that the call added nothing.
	orva_set_private_bin_path_from_config (d);
	EXPECT_EQ (d->private_bin_path, nullptr);

	// A created domain reads its file, and the search path takes the file's parts after the setup's.
	std::string file = dir.path + "/app.config";
	write_file (file, cases [0].text);
	OrvaDomain *e = orva_domain_create_appdomain ((char *) "with config", (char *) file.c_str ());
	ASSERT_NE (e, nullptr);
	EXPECT_STREQ (e->private_bin_path, "bin;lib");
	// The base comes after creation, because the file's parts are kept as the raw text "bin;lib"
	// and are joined to the base only when the search path is built.
	set (e, &setup_of (e)->application_base, "/app");
	set (e, &setup_of (e)->private_bin_path, "own");
	setup_of (e)->path_changed = TRUE;
	set_domain_search_path (e);
	EXPECT_EQ (search_path (e), (std::vector<std::string>{ "/app", "/app/own", "/app/bin", "/app/lib" }));
}

TEST (AppDomainConfig, FileNamedInAnotherLetterCaseInPortabilityMode)
{
	TempDir dir;
	write_file (dir.path + "/app.config", "<configuration><runtime><assemblyBinding><probing privatePath=\"bin\"/>"
	                                      "</assemblyBinding></runtime></configuration>");
	OrvaDomain *d = orva_domain_create_appdomain ((char *) "config case", NULL);
	// On disk the name is app.config. The two rows ask for the same other spelling, so only the
	// mode can account for their different results.
	set (d, &setup_of (d)->configuration_file, (dir.path + "/APP.Config").c_str ());
	struct {
		gint mode;
		const char *expected;
	} cases [] = {
		{ ORVA_PORTABILITY_NONE, NULL },
		{ ORVA_PORTABILITY_CASE, "bin" },
	};
	for (auto &c : cases) {
		// Lives for one pass of the loop, so each row starts from the mode that was in force
		// before the test.
		PortabilityMode mode (c.mode);
		orvaeg_g_free (d->private_bin_path);
		d->private_bin_path = NULL;
		orva_set_private_bin_path_from_config (d);
		if (c.expected)
			EXPECT_STREQ (d->private_bin_path, c.expected) << c.mode;
		else
			EXPECT_EQ (d->private_bin_path, nullptr) << c.mode;
	}
}

TEST (AppDomainShadowCopy, EnabledByTheSetup)
{
	// The word "true" counts in either letter case shown, and "yes" does not. Without a directory
	// list any directory qualifies; with one, the directory must equal an entry, so neither "/b/c"
	// below "/b" nor "/" above it matches. The empty piece in "/a::/b" does not match an empty
	// directory name.
	struct Case {
		const char *files;
		const char *dirs;
		const char *dir;
		bool enabled;
	} cases [] = {
		{ "TRUE", NULL, "/x", true },
		{ "true", NULL, "/x", true },
		{ "yes", NULL, "/x", false },
		{ NULL, NULL, "/x", false },
		{ "true", "/a:/b", "/b", true },
		{ "true", "/a:/b", "/a", true },
		{ "true", "/a:/b", "/b/c", false },
		{ "true", "/a:/b", "/", false },
		{ "true", "/a::/b", "", false },
	};
	OrvaDomain *d = orva_domain_create_appdomain ((char *) "enabled", NULL);
	for (const Case &c : cases) {
		set (d, &setup_of (d)->shadow_copy_files, c.files);
		set (d, &setup_of (d)->shadow_copy_directories, c.dirs);
		// gboolean is an integer type, so the double negation folds any nonzero value to true
		// before the comparison with a bool.
		EXPECT_EQ (!!orva_is_shadow_copy_enabled (d, c.dir), c.enabled)
		        << (c.files ? c.files : "(null)") << " " << (c.dirs ? c.dirs : "(null)") << " " << c.dir;
	}
}

// Shadow copying in a domain whose cache lies in a temporary directory.
class ShadowCopy : public testing::Test {
protected:
	// The fixture's members are destroyed after TearDown, so the directory is removed only once
	// the caller's domain is current again.
	TempDir dir;
	OrvaDomain *d = nullptr;
	OrvaDomain *caller = nullptr;
	// The name that copy() asks for. Tests point it at other files to ask for those instead.
	std::string original;

	void SetUp () override
	{
		d = orva_domain_create_appdomain ((char *) "shadow", NULL);
		ASSERT_NE (d, nullptr);
		mkdir ((dir.path + "/app").c_str (), 0755);
		original = dir.path + "/app/Lib.dll";
		write_file (original, "assembly bytes");
		write_file (original + ".config", "<configuration/>");
		set (d, &setup_of (d)->shadow_copy_files, "true");
		set (d, &setup_of (d)->cache_path, (dir.path + "/cache").c_str ());
		set (d, &setup_of (d)->application_name, "App");
		set (d, &setup_of (d)->application_base, (dir.path + "/app").c_str ());
		// orva_shadow_copy_try takes no domain and works on the current one, so d has to be made
		// current. The previous domain is remembered first, for TearDown to put back.
		caller = orva_domain_get ();
		orva_domain_set_internal (d);
	}
	void TearDown () override { orva_domain_set_internal (caller); }

	// Folds three outcomes into a string: the path of a copy, the original name when no copy is
	// made, and an empty string for a null result. It does not reset error, so a test that expects
	// a new message must clear it before calling.
	std::string copy (const char **error)
	{
		char *res = orva_shadow_copy_try (original.c_str (), error);
		std::string r = res ? res : "";
		// The function may hand back the very pointer it was given, which is the buffer inside
		// original. Freeing that would corrupt the string, so the pointers are compared, not the
		// text.
		if (res && res != original.c_str ())
			orvaeg_g_free (res);
		return r;
	}
};

// Uses lstat, so a link is judged by itself and not by its target. The mask keeps the set-id and
// sticky bits, so a directory with one of those would not equal 0700. A missing path gives 0.
mode_t
mode (const std::string &path)
{
	struct stat st;
	return lstat (path.c_str (), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F (ShadowCopy, CopiesOnceUntilTheOriginalChanges)
{
	const char *error = NULL;
	std::string first = copy (&error);
	ASSERT_EQ (error, nullptr);
	ASSERT_NE (first, original);
	// rfind with position 0 can match only at the start, which makes this a prefix test.
	EXPECT_EQ (first.rfind (dir.path + "/cache/App/assembly/shadow/", 0), 0u) << first;
	EXPECT_EQ (read_file (first), "assembly bytes");
	EXPECT_EQ (read_file (first + ".config"), "<configuration/>");
	char resolved [PATH_MAX];
	// The ini file records the resolved path, so the expected text is resolved too; the temporary
	// directory might itself be reached through a link.
	ASSERT_NE (realpath (original.c_str (), resolved), nullptr);
	std::string copy_dir = first.substr (0, first.rfind ('/'));
	EXPECT_EQ (read_file (copy_dir + "/__AssemblyInfo__.ini"), resolved);
	struct stat o, c;
	ASSERT_EQ (stat (original.c_str (), &o), 0);
	ASSERT_EQ (stat (first.c_str (), &c), 0);
	EXPECT_EQ (o.st_mtime, c.st_mtime);

	// Every directory the cache owns is private.
	for (std::string p = copy_dir; p.size () > (dir.path + "/cache").size (); p = p.substr (0, p.rfind ('/')))
		EXPECT_EQ (mode (p), 0700u) << p;

	// Unchanged: the same path, not copied again (a copy edited in place with its size and time
	// kept survives).
	write_file (first, "ASSEMBLY BYTES");
	// Both texts are 14 bytes long, so the size already agrees. The rewrite changed the copy's
	// time, and taking both times from the original's stat makes the copy look current again.
	struct timespec kept [2] = { o.st_atim, o.st_mtim };
	ASSERT_EQ (utimensat (AT_FDCWD, first.c_str (), kept, 0), 0);
	EXPECT_EQ (copy (&error), first);
	EXPECT_EQ (read_file (first), "ASSEMBLY BYTES");

	// A new size: copied again, sibling too.
	write_file (original, "longer assembly bytes");
	// The library grows from 14 to 21 bytes, and that is what triggers the new copy. The sibling
	// is changed along with it to show that both are refreshed under the same path.
	write_file (original + ".config", "<configuration><x/></configuration>");
	EXPECT_EQ (copy (&error), first);
	EXPECT_EQ (error, nullptr);
	EXPECT_EQ (read_file (first), "longer assembly bytes");
	EXPECT_EQ (read_file (first + ".config"), "<configuration><x/></configuration>");

	// A new time with the same size: copied again.
	write_file (first, "LONGER ASSEMBLY BYTES");
	// The two spellings are both 21 bytes, so size cannot reveal the difference. Moving the
	// original to a fixed time in the past leaves the timestamps unequal, and the new copy must
	// take over exactly that time.
	struct timespec times [2] = { { 1000000000, 0 }, { 1000000000, 0 } };
	ASSERT_EQ (utimensat (AT_FDCWD, original.c_str (), times, 0), 0);
	EXPECT_EQ (copy (&error), first);
	EXPECT_EQ (read_file (first), "longer assembly bytes");
	ASSERT_EQ (stat (first.c_str (), &c), 0);
	EXPECT_EQ (c.st_mtime, 1000000000);
}

TEST_F (ShadowCopy, OffOrInsideTheCacheLeavesTheName)
{
	const char *error = NULL;
	set (d, &setup_of (d)->shadow_copy_files, "false");
	EXPECT_EQ (copy (&error), original);
	// Turned on again so that the next result depends on the directory list alone, which does not
	// name the library's directory.
	set (d, &setup_of (d)->shadow_copy_files, "true");
	set (d, &setup_of (d)->shadow_copy_directories, "/elsewhere");
	EXPECT_EQ (copy (&error), original);
	EXPECT_EQ (error, nullptr);
}

TEST_F (ShadowCopy, MissingOriginalIsLoadedByItsName)
{
	const char *error = NULL;
	// Nothing exists under this name. The result is the name itself with no error set, so a
	// missing file is not reported as a failed copy.
	original = dir.path + "/app/Missing.dll";
	EXPECT_EQ (copy (&error), original);
	EXPECT_EQ (error, nullptr);
}

// A program written for a case-insensitive file system names its library and the library's
// configuration in another letter case: found only in the portability mode.
TEST_F (ShadowCopy, FindsTheOriginalInAnyLetterCaseInPortabilityMode)
{
	std::string asked = dir.path + "/app/LIB.DLL";
	// Has to come before original is changed, because both names are built from it. Afterwards the
	// disk holds Lib.dll and Lib.dll.CONFIG, while the test asks for LIB.DLL.
	ASSERT_EQ (rename ((original + ".config").c_str (), (original + ".CONFIG").c_str ()), 0);
	original = asked;
	{
		// The inner block ends this mode before the next one is set, so the second object saves
		// the setting from before the test and not this one.
		PortabilityMode off (ORVA_PORTABILITY_NONE);
		const char *error = NULL;
		EXPECT_EQ (copy (&error), asked);
		EXPECT_EQ (error, nullptr);
	}
	PortabilityMode on (ORVA_PORTABILITY_CASE);
	const char *error = NULL;
	std::string found = copy (&error);
	ASSERT_EQ (error, nullptr);
	ASSERT_NE (found, asked);
	EXPECT_EQ (read_file (found), "assembly bytes");
	// The copied sibling ends in a lower-case ".config" although its source ends in ".CONFIG", so
	// it can be found beside the copy without the portability mode.
	EXPECT_EQ (read_file (found + ".config"), "<configuration/>");
	std::string copy_dir = found.substr (0, found.rfind ('/'));
	char resolved [PATH_MAX];
	ASSERT_NE (realpath ((dir.path + "/app/Lib.dll").c_str (), resolved), nullptr);
	// The ini file names the library as it is spelled on disk, not as it was asked for.
	EXPECT_EQ (read_file (copy_dir + "/__AssemblyInfo__.ini"), resolved);
}

// A cache directory that another user could write, or a link, is never used.
TEST_F (ShadowCopy, RefusesCacheDirectoriesOthersControl)
{
	const char *error = NULL;
	std::string app = dir.path + "/cache/App";
	std::string elsewhere = dir.path + "/elsewhere";
	// The cache root keeps mode 0755 throughout, and the last attempt still succeeds, so the
	// refusals come from the directories below it.
	mkdir ((dir.path + "/cache").c_str (), 0755);
	mkdir (elsewhere.c_str (), 0700);

	mkdir (app.c_str (), 0700);
	// mkdir applies the umask to its mode, which under 022 would turn 0777 into 0755. chmod sets
	// the bits exactly.
	chmod (app.c_str (), 0777);
	EXPECT_EQ (copy (&error), "");
	EXPECT_STREQ (error, "Failed to create shadow copy (ensure directory exists).");

	// Write permission for the group alone is enough for a refusal.
	chmod (app.c_str (), 0770);
	error = NULL;
	copy (&error);
	EXPECT_STREQ (error, "Failed to create shadow copy (ensure directory exists).");

	chmod (app.c_str (), 0700);
	// The target has mode 0700 and belongs to the same user, so being a link is the only reason
	// left to refuse it.
	ASSERT_EQ (symlink (elsewhere.c_str (), (app + "/assembly").c_str ()), 0);
	error = NULL;
	copy (&error);
	EXPECT_STREQ (error, "Failed to create shadow copy (ensure directory exists).");
	// Had the link been followed, the shadow directory would have been made inside the target.
	EXPECT_EQ (access ((elsewhere + "/shadow").c_str (), F_OK), -1);
	unlink ((app + "/assembly").c_str ());

	// With the mode at 0700 and the link gone, the same App directory is accepted: a refusal is
	// not remembered.
	error = NULL;
	std::string good = copy (&error);
	EXPECT_EQ (error, nullptr);
	EXPECT_EQ (read_file (good), "assembly bytes");
}

TEST_F (ShadowCopy, RefusesCacheDirectoriesOfAnotherUser)
{
	if (geteuid () != 0)
		GTEST_SKIP () << "making a directory of another user needs root";
	const char *error = NULL;
	std::string app = dir.path + "/cache/App";
	mkdir ((dir.path + "/cache").c_str (), 0755);
	mkdir (app.c_str (), 0700);
	// The mode is already 0700, so ownership alone decides. Any id other than the running root
	// user's would do.
	ASSERT_EQ (chown (app.c_str (), 12345, 12345), 0);
	EXPECT_EQ (copy (&error), "");
	EXPECT_STREQ (error, "Failed to create shadow copy (ensure directory exists).");
}

// A planted file in place of the copy or the ini file is replaced, never written through.
TEST_F (ShadowCopy, ReplacesLinksInsteadOfFollowingThem)
{
	const char *error = NULL;
	std::string first = copy (&error);
	ASSERT_EQ (error, nullptr);
	std::string copy_dir = first.substr (0, first.rfind ('/'));
	std::string victim = dir.path + "/victim";
	write_file (victim, "keep");
	// symlink fails on a name that exists, so the three real files have to go first.
	unlink (first.c_str ());
	unlink ((copy_dir + "/__AssemblyInfo__.ini").c_str ());
	unlink ((first + ".config").c_str ());
	ASSERT_EQ (symlink (victim.c_str (), first.c_str ()), 0);
	ASSERT_EQ (symlink (victim.c_str (), (copy_dir + "/__AssemblyInfo__.ini").c_str ()), 0);
	ASSERT_EQ (symlink (victim.c_str (), (first + ".config").c_str ()), 0);
	EXPECT_EQ (copy (&error), first);
	EXPECT_EQ (error, nullptr);
	EXPECT_EQ (read_file (victim), "keep");
	EXPECT_EQ (read_file (first), "assembly bytes");
	EXPECT_EQ (read_file (first + ".config"), "<configuration/>");
	// read_file follows links, so matching content alone would not prove a replacement. lstat
	// looks at the entry itself, which must now be a regular file.
	for (const std::string &made : { copy_dir + "/__AssemblyInfo__.ini", first + ".config" }) {
		struct stat st;
		ASSERT_EQ (lstat (made.c_str (), &st), 0);
		EXPECT_TRUE (S_ISREG (st.st_mode)) << made;
	}
}

TEST (AppDomainUnload, AnIdleDomainIsFreed)
{
	OrvaDomain *d = orva_domain_create_appdomain ((char *) "idle", NULL);
	ASSERT_NE (d, nullptr);
	// The id and the managed object are fetched first, because d must not be read once the unload
	// has freed it.
	gint32 id = d->domain_id;
	AppDomainMirror *ad = (AppDomainMirror *) d->domain;
	OrvaObject *exc = NULL;
	orva_domain_try_unload (d, &exc);
	EXPECT_EQ (exc, nullptr);
	EXPECT_EQ (orva_domain_get_by_id (id), nullptr);
	EXPECT_EQ (ad->data, nullptr);
	// Vtables belong to a domain. The managed object outlives its own, so it must end up with the
	// root domain's vtable for the same class and not one that went away with the domain.
	EXPECT_EQ (ad->object.vtable, orva_class_vtable (root, root->domain->vtable->klass));
	EXPECT_EQ (orva_domain_get (), root);
}

// Raised exceptions of native callers come back here instead of unwinding.
jmp_buf raised_at;
// Null means that the call returned normally. It is cleared before each call and set just before
// the jump.
OrvaException *raised;

// Stands in for the runtime's raise function, which its callers do not expect to return, so it has
// to jump. The jump runs no destructors in the frames it skips, and raised_at is valid only while
// the function that called setjmp is still running.
void
catch_raise (OrvaException *ex)
{
	raised = ex;
	longjmp (raised_at, 1);
}

// The conversion allocates a buffer that the caller must free, so the text is copied out first. s
// must not be null.
std::string
utf8 (OrvaString *s)
{
	char *u = orva_string_to_utf8 (s);
	std::string r = u;
	orvaeg_g_free (u);
	return r;
}

// The first whole GUID is the process's for good; a shorter or longer one is refused while none
// is set (its units would be read past or cut).
TEST (AppDomainProcessGuid, KeepsTheFirstWholeGuid)
{
	// A whole GUID has 36 characters; the refused rows have 13 and 37. The order of the rows
	// matters: once this one is accepted, later arguments are no longer checked, so even "short"
	// gets the first GUID back. The value is kept for the whole process, so nothing may set it
	// before this test.
	const char *first = "0f8fad5b-d9cb-469f-a165-70867728950e";
	struct {
		const char *guid;
		bool refused;
	} calls [] = {
		{ "0f8fad5b-d9cb", true },
		{ "0f8fad5b-d9cb-469f-a165-70867728950e0", true },
		{ first, false },
		{ "7c9e6679-7425-40de-944b-e07fc1f90ae7", false },
		{ "short", false },
	};
	OrvaRuntimeExceptionHandlingCallbacks saved = *orva_get_eh_callbacks ();
	// A copy of the whole table with one entry replaced, so the other callbacks keep working
	// during the call.
	OrvaRuntimeExceptionHandlingCallbacks catching = saved;
	catching.raise_exception = catch_raise;
	for (auto &c : calls) {
		// Assigned after setjmp only when the call returns normally, so after a jump it still
		// holds this null.
		OrvaString *result = NULL;
		raised = NULL;
		orva_install_eh_callbacks (&catching);
		if (setjmp (raised_at) == 0)
			result = ves_icall_System_AppDomain_InternalGetProcessGuid (orva_string_new (root, c.guid));
		// Put back before the checks, since a failed ASSERT returns at once and would leave a
		// handler that jumps into a dead frame.
		orva_install_eh_callbacks (&saved);
		if (c.refused) {
			ASSERT_NE (raised, nullptr) << c.guid;
			EXPECT_STREQ (orva_class_get_name (orva_object_get_class (&raised->object)), "ArgumentException");
		} else {
			ASSERT_EQ (raised, nullptr) << c.guid;
			ASSERT_NE (result, nullptr);
			EXPECT_EQ (utf8 (result), first);
		}
	}
}

// The unload thread cannot be started: nothing has happened yet, so the domain stays usable
// and the caller is told.
int
refuse_thread (pthread_t *, const pthread_attr_t *, void *(*) (void *), void *)
{
	// pthread_create reports failure through its return value, not errno; EAGAIN is its code for a
	// lack of resources.
	return EAGAIN;
}

TEST (AppDomainUnload, UnloadThreadThatCannotStartKeepsTheDomain)
{
	OrvaDomain *d = orva_domain_create_appdomain ((char *) "kept", NULL);
	ASSERT_NE (d, nullptr);
	OrvaThreadInfoCallbacks *callbacks = orva_threads_get_callbacks ();
	auto create = callbacks->orva_gc_pthread_create;
	callbacks->orva_gc_pthread_create = refuse_thread;
	OrvaObject *exc = NULL;
	orva_domain_try_unload (d, &exc);
	// Restored before the first ASSERT, because an early return would leave the process unable to
	// start threads through this callback.
	callbacks->orva_gc_pthread_create = create;
	ASSERT_NE (exc, nullptr);
	EXPECT_STREQ (orva_class_get_name (orva_object_get_class (exc)), "CannotUnloadAppDomainException");
	EXPECT_EQ (d->state, 0u);
	EXPECT_EQ (orva_domain_get (), root);
	EXPECT_EQ (orva_domain_get_by_id (d->domain_id), d);

	// Still a domain like any other: it unloads once threads can be made again.
	AppDomainMirror *ad = (AppDomainMirror *) d->domain;
	// Still holds the exception from the refused attempt, so it is cleared for the check after the
	// second one.
	exc = NULL;
	orva_domain_try_unload (d, &exc);
	EXPECT_EQ (exc, nullptr);
	EXPECT_EQ (ad->data, nullptr);
}

} // namespace

namespace {

// Carries data both ways: the test fills in result before the call, and the loader records file
// and version.
struct LoadCall {
	std::string file, version;
	OrvaDomain *result;
};
// Global because the loader callback has no parameter for user data.
LoadCall load_call;

OrvaDomain *
record_load (const char *file, const char *version)
{
	// Copied into strings, so the check does not depend on how long the caller's pointers stay
	// valid.
	load_call.file = file;
	load_call.version = version;
	return load_call.result;
}

// The embedder's runtime loader gets the file and version it was asked for, and its domain is the
// answer.
TEST (Domain, RuntimeLoadCallsTheInstalledLoader)
{
	load_call.result = orva_get_root_domain ();
	orva_install_runtime_load (record_load);
	EXPECT_EQ (orva_runtime_load ("app.exe", "v2.0.50727"), load_call.result);
	EXPECT_EQ (load_call.file, "app.exe");
	EXPECT_EQ (load_call.version, "v2.0.50727");
	// Removes the loader again, so that later loads in this process do not end up in the test's
	// recorder.
	orva_install_runtime_load (NULL);
}

} // namespace
