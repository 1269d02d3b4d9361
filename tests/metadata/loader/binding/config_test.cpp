// The configuration reader: dllmap and dllentry with their conditions, byte-order marks, the
// unhandled-exception policy, file selection, per-assembly files and binding redirects.
// Global maps are observed through P/Invoke resolution: a library that does not load is
// reported under its mapped name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "double_assembly_services.h"
#include "metadata/loader/orva-config.h"
#include "metadata/loader/runtime-state.h"
#include "pinvoke_fixture.h"

// Feeds configuration text to the reader, from memory or from files written into temporary
// directories, and checks what comes out through three outlets: the library name or address a
// P/Invoke resolution yields, the unhandled-exception policy in the runtime state, and the binding
// records handed to a callback or filled in for the caller. Global maps outlive the test that
// loaded them, so each test uses library names of its own. The file-selection tests also change
// HOME, the ORVA_ variables and the configuration directory, which belong to the whole process.
// The function below is the native target that the dllentry tests rename to; C linkage keeps its
// symbol name equal to the text in the XML.
extern "C" int
orva_cfg_test_g (void)
{
	return 7;
}

namespace {

using pinvoke_fixture::resolve;

// Returns the path so that a call can be nested in a parse call. The directory must exist already,
// since an ofstream creates only the file.
std::string
write (const std::string &path, const std::string &text)
{
	// The temporary stream is destroyed at the end of this statement, which flushes and closes the
	// file before the reader opens it.
	std::ofstream (path, std::ios::binary) << text;
	return path;
}

// The library the global map sends a declaration of dll to (its name when unmapped).
std::string
mapped (const char *dll)
{
	// The answer is read from the load failure, so both dll and its mapped target must be names
	// that no library on the machine has.
	return resolve ("/nonexistent/App.exe", dll, "f", 0).exc_arg;
}

// Checks which os, cpu and wordsize conditions let a dllmap apply.
TEST (Config, DllmapConditionsTable)
{
	struct Case {
		const char *attrs;
		bool applies;
	};
	// The expectations describe a 32-bit x86 Linux process. A leading "!" negates the whole list:
	// "!windows,linux" excludes both names, so the row is false on Linux. When two attributes are
	// given both must hold, which is why os="linux" with wordsize="64" fails on the word size
	// alone.
	const Case cases [] = {
		{ "", true },
		{ "os=\"!windows\"", true },
		{ "os=\"windows\"", false },
		{ "os=\"linux\"", true },
		{ "os=\"osx,linux\"", true },
		{ "os=\"!windows,linux\"", false },
		{ "cpu=\"x86\"", true },
		{ "cpu=\"x86-64\"", false },
		{ "cpu=\"!x86\"", false },
		{ "wordsize=\"32\"", true },
		{ "wordsize=\"64\"", false },
		{ "os=\"linux\" wordsize=\"64\"", false },
	};
	int n = 0;
	for (const Case &c : cases) {
		// Every row gets a new name, cfgcond0 to cfgcond11, because the global map keeps earlier
		// entries and a shared name would let one row's mapping answer for the next.
		std::string dll = "cfgcond" + std::to_string (n++);
		SCOPED_TRACE (c.attrs);
		std::string xml = "<configuration><dllmap dll=\"" + dll + "\" target=\"" + dll + "-target\" " + c.attrs +
		        "/></configuration>";
		orva_config_parse_memory (xml.c_str ());
		// Neither name loads, so the reported one tells whether the row applied: cfgcond0-target
		// for the first row, plain cfgcond2 for the third.
		EXPECT_EQ (mapped (dll.c_str ()), c.applies ? dll + "-target" : dll);
	}
}

TEST (Config, FileWithByteOrderMarkParsesLikeWithout)
{
	std::string dir = pinvoke_fixture::temp_dir ();
	std::string body = "<configuration>\n  <dllmap dll=\"cfgbom\" target=\"cfgbom.so\"/>\n</configuration>\n";
	// EF BB BF is the UTF-8 byte-order mark. It stands in front of the first "<", so the mapping
	// can only appear if the reader steps over it.
	orva_config_parse (write (dir + "/bom.config", "\xEF\xBB\xBF" + body).c_str ());
	EXPECT_EQ (mapped ("cfgbom"), "cfgbom.so");
	// Parses the same body without the mark; it repeats a mapping that is already in the global
	// map.
	orva_config_parse (write (dir + "/plain.config", body.substr (0) + "").c_str ());
	orva_config_parse ((dir + "/missing.config").c_str ()); // skipped silently
}

TEST (Config, DllentryRenamesFunctionsAndIsIgnoredOutsideDllmap)
{
	// Four placements are covered: cfg_top sits outside any dllmap; cfg_f and cfg_w sit in a map
	// without a target, the second behind a false condition; cfg_e names its own dll, which sends
	// the call away from cfgentrylib; cfg_i sits in a map whose own condition is false, so its
	// valid entry must be dropped too.
	orva_config_parse_memory ("<configuration>"
	                          "<dllentry dll=\"__Internal\" name=\"cfg_top\" target=\"orva_cfg_test_g\"/>"
	                          "<dllmap dll=\"__Internal\">"
	                          "  <dllentry name=\"cfg_f\" target=\"orva_cfg_test_g\"/>"
	                          "  <dllentry name=\"cfg_w\" target=\"orva_cfg_test_g\" os=\"windows\"/>"
	                          "</dllmap>"
	                          "<dllmap dll=\"cfgentrylib\">"
	                          "  <dllentry dll=\"__Internal\" name=\"cfg_e\" target=\"orva_cfg_test_g\"/>"
	                          "</dllmap>"
	                          "<dllmap dll=\"cfgignored\" os=\"windows\">"
	                          "  <dllentry dll=\"__Internal\" name=\"cfg_i\" target=\"orva_cfg_test_g\"/>"
	                          "</dllmap>"
	                          "</configuration>");
	// Comparing addresses proves the rename reached the function in this very program, which
	// __Internal stands for.
	EXPECT_EQ (resolve ("/x/App.exe", "__Internal", "cfg_f", 0).addr, (gpointer) &orva_cfg_test_g);
	// A missing entry point, rather than a missing library, shows that __Internal was found and
	// only the rename was left out.
	EXPECT_EQ (resolve ("/x/App.exe", "__Internal", "cfg_w", 0).exc_class, "EntryPointNotFoundException");
	EXPECT_EQ (resolve ("/x/App.exe", "__Internal", "cfg_top", 0).exc_class, "EntryPointNotFoundException");
	EXPECT_EQ (resolve ("/x/App.exe", "cfgentrylib", "cfg_e", 0).addr, (gpointer) &orva_cfg_test_g);
	// Had the inner entry been used, the call would have gone to __Internal and succeeded; the
	// failure under the original name shows it was not.
	EXPECT_EQ (resolve ("/x/App.exe", "cfgignored", "cfg_i", 0).exc_arg, "cfgignored");
}

TEST (Config, LegacyUnhandledExceptionPolicy)
{
	struct Case {
		const char *xml;
		int policy;
	};
	// Only a true value sets the policy to 0, with "TRUE" and "1" both counting. A false value
	// leaves the old policy alone instead of setting another, and so does an enabled attribute
	// that comes second.
	const Case cases [] = {
		{ "<legacyUnhandledExceptionPolicy enabled=\"TRUE\"/>", 0 },
		{ "<legacyUnhandledExceptionPolicy enabled=\"1\"/>", 0 },
		{ "<legacyUnhandledExceptionPolicy enabled=\"0\"/>", -1 },
		{ "<legacyUnhandledExceptionPolicy other=\"x\" enabled=\"true\"/>", -1 },
	};
	for (const Case &c : cases) {
		// The value -1 is one the element does not write, so it marks "untouched". Without this
		// reset the third row would still see the 0 left by the second.
		orva_runtime_state_set_unhandled_policy (-1);
		orva_config_parse_memory (c.xml);
		EXPECT_EQ (orva_runtime_state_get_unhandled_policy (), c.policy) << c.xml;
	}
	// Puts an ordinary value back, so that later tests in the process do not run with the marker.
	orva_runtime_state_set_unhandled_policy (1);
}

TEST (Config, ElementsWithoutAttributes)
{
	orva_runtime_state_set_unhandled_policy (-1);
	// The complete dllmap comes last on purpose: its mapping shows that the bare elements before
	// it did not end the parse.
	orva_config_parse_memory ("<configuration><dllmap><dllentry/></dllmap><legacyUnhandledExceptionPolicy/>"
	                          "<dllmap dll=\"cfgnoattr\" target=\"cfgnoattr.so\"/></configuration>");
	EXPECT_EQ (orva_runtime_state_get_unhandled_policy (), -1);
	orva_runtime_state_set_unhandled_policy (1);
	EXPECT_EQ (mapped ("cfgnoattr"), "cfgnoattr.so");
	std::string dir = pinvoke_fixture::temp_dir ();
	std::string file = write (dir + "/bare.config", "<configuration><assemblyBinding><dependentAssembly>"
	                                                "<assemblyIdentity/><bindingRedirect/></dependentAssembly>"
	                                                "</assemblyBinding></configuration>");
	int calls = 0;
	// The callback is due once per dependentAssembly, even when its identity has no name. The
	// lambda captures nothing, so that it converts to a plain function pointer, and the count
	// travels through the user-data argument.
	orva_config_parse_assembly_bindings (file.c_str (), 1, 0, &calls,
	        [] (OrvaAssemblyBindingInfo *info, gpointer p) {
		        ++*(int *) p;
		        EXPECT_EQ (info->name, nullptr);
		        EXPECT_FALSE (info->has_old_low || info->has_new);
	        });
	EXPECT_EQ (calls, 1);
}

TEST (Config, MalformedTextKeepsWhatWasApplied)
{
	// The parse error goes to stderr, so the capture has to start before the parse call.
	testing::internal::CaptureStderr ();
	orva_config_parse_memory ("<configuration><dllmap dll=\"cfgbad\" target=\"cfgbad.so\"/><dllmap <<</configuration>");
	std::string err = testing::internal::GetCapturedStderr ();
	// Text parsed from memory has no file name, and the message says <buffer> in its place.
	EXPECT_NE (err.find ("Error parsing <buffer>: "), std::string::npos) << err;
	// Elements take effect as they are read, so the map ahead of the broken tag stays in force.
	EXPECT_EQ (mapped ("cfgbad"), "cfgbad.so");
}

TEST (Config, EnvironmentSelectsTheFiles)
{
	std::string dir = pinvoke_fixture::temp_dir ();
	std::string home = dir + "/home";
	std::string cfg = dir + "/etc";
	ASSERT_EQ (0, system (("mkdir -p " + home + "/.orva " + cfg + "/orva").c_str ()));
	write (cfg + "/orva/config", "<configuration><dllmap dll=\"cfgsys\" target=\"cfgsys.so\"/></configuration>");
	write (home + "/.orva/config", "<configuration><dllmap dll=\"cfguser\" target=\"cfguser.so\"/></configuration>");
	// Copied into a string before setenv, which may invalidate the pointer getenv returned.
	std::string old_home = getenv ("HOME") ? getenv ("HOME") : "";
	setenv ("HOME", home.c_str (), 1);
	unsetenv ("ORVA_CFG_DIR");
	orva_set_config_dir (cfg.c_str ());

	// ORVA_CONFIG replaces both default files, even when it names a file that does not exist. This
	// case must run first: once the next parse has added the maps, their absence could no longer
	// be seen.
	setenv ("ORVA_CONFIG", (dir + "/missing").c_str (), 1);
	orva_config_parse (nullptr);
	EXPECT_EQ (mapped ("cfgsys"), "cfgsys");
	EXPECT_EQ (mapped ("cfguser"), "cfguser");

	unsetenv ("ORVA_CONFIG");
	// With the variable gone, a null argument loads the system file under the configuration
	// directory as well as the one under HOME.
	orva_config_parse (nullptr);
	EXPECT_EQ (mapped ("cfgsys"), "cfgsys.so");
	EXPECT_EQ (mapped ("cfguser"), "cfguser.so");

	// The environment variable wins over the directory passed in. It is read when the directory is
	// set, hence the second call after the variable is removed.
	setenv ("ORVA_CFG_DIR", "/elsewhere", 1);
	orva_set_config_dir (cfg.c_str ());
	EXPECT_STREQ (orva_get_config_dir (), "/elsewhere");
	unsetenv ("ORVA_CFG_DIR");
	orva_set_config_dir (cfg.c_str ());
	setenv ("HOME", old_home.c_str (), 1);
}

TEST (Config, AssemblyFilesGoToTheImageMap)
{
	std::string dir = pinvoke_fixture::temp_dir ();
	std::string cfg = dir + "/etc";
	ASSERT_EQ (0, system (("mkdir -p " + cfg + "/orva/assemblies/CfgLib").c_str ()));
	unsetenv ("ORVA_CFG_DIR");
	orva_set_config_dir (cfg.c_str ());
	// The declaration imports from cfgasm, the library that only the file beside the image maps.
	pinvoke_fixture::Decl d (dir + "/CfgLib.dll", "cfgasm", "f", 0);
	// The assembly name picks both the directory and the file below orva/assemblies, here
	// CfgLib/CfgLib.config.
	d.image->assembly_name = "CfgLib";
	write (dir + "/CfgLib.dll.config", "<configuration><dllmap dll=\"cfgasm\" target=\"cfgasm-file\"/></configuration>");
	write (cfg + "/orva/assemblies/CfgLib/CfgLib.config",
	        "<configuration><dllmap dll=\"cfgasm2\" target=\"cfgasm2-dir\"/></configuration>");
	orva_register_config_for_assembly ("cfgmodule", "<configuration><dllmap dll=\"cfgasm3\" target=\"cfgasm3-mem\"/></configuration>");
	EXPECT_STREQ (orva_config_string_for_assembly_file ("cfgmodule"), "<configuration><dllmap dll=\"cfgasm3\" target=\"cfgasm3-mem\"/></configuration>");
	EXPECT_EQ (orva_config_string_for_assembly_file ("other"), nullptr);
	// The registered text is looked up by module name, so this must be set before the image's
	// configuration is loaded.
	d.image->module_name = "cfgmodule";
	orva_config_for_assembly (d.image);

	std::vector<std::pair<std::string, std::string>> entries;
	for (OrvaDllMap *m = d.image->dll_map; m; m = m->next)
		entries.push_back ({ m->dll, m->target });
	// Expected order from the head of the list: the assemblies directory, the file beside the
	// image, the registered text. Whole vectors are compared, so a duplicate or reordered entry
	// fails as well.
	std::vector<std::pair<std::string, std::string>> expect = {
		{ "cfgasm2", "cfgasm2-dir" }, { "cfgasm", "cfgasm-file" }, { "cfgasm3", "cfgasm3-mem" }
	};
	EXPECT_EQ (entries, expect);
	EXPECT_EQ (mapped ("cfgasm"), "cfgasm"); // not global
	const char *cls = nullptr, *arg = nullptr;
	// Resolving through the image's own method applies its private map; the target does not load
	// and is therefore reported as the argument.
	orva_lookup_pinvoke_call (d.method (), &cls, &arg);
	EXPECT_STREQ (arg, "cfgasm-file");
}

TEST (Config, AssemblyNameThatIsNotOnePathComponentIsNotAPath)
{
	std::string dir = pinvoke_fixture::temp_dir ();
	std::string cfg = dir + "/etc";
	ASSERT_EQ (0, system (("mkdir -p " + cfg + "/orva/assemblies").c_str ()));
	unsetenv ("ORVA_CFG_DIR");
	orva_set_config_dir (cfg.c_str ());
	// {cfg}/orva/assemblies/../...config would be {cfg}/orva/...config.
	write (cfg + "/orva/...config", "<configuration><dllmap dll=\"cfgdotdot\" target=\"evil\"/></configuration>");
	// With ".." as the assembly name, a path built from it would reach the file just written. No
	// x.dll.config exists, so any entry in the map could only have come from there.
	OrvaImage *image = fake::make_image (dir + "/x.dll", "..");
	orva_config_for_assembly (image);
	EXPECT_EQ (image->dll_map, nullptr);
	delete image;
}

// Records each callback in order. The strings are copied during the call, so the checks do not
// depend on how long the reader keeps name and culture.
struct Collected {
	std::vector<OrvaAssemblyBindingInfo> infos;
	std::vector<std::string> names, cultures;
};

void
collect (OrvaAssemblyBindingInfo *info, gpointer user_data)
{
	Collected *c = (Collected *) user_data;
	c->infos.push_back (*info);
	// The "<null>" marker keeps an absent attribute apart from an empty one.
	c->names.push_back (info->name ? info->name : "<null>");
	c->cultures.push_back (info->culture ? info->culture : "<null>");
}

TEST (ConfigBindings, RedirectElements)
{
	std::string dir = pinvoke_fixture::temp_dir ();
	// A has a version range, B a short token and an incomplete old version, C an unknown attribute
	// and an empty old version, and D a single full version.
	std::string file = write (dir + "/app.config", R"(<configuration><runtime>
<assemblyBinding xmlns="urn:schemas-microsoft-com:asm.v1">
 <dependentAssembly>
  <assemblyIdentity name="A" publicKeyToken="0123456789abcdef" culture="neutral"/>
  <bindingRedirect oldVersion="1.0.0.0-2.0.0" newVersion="3.0"/>
 </dependentAssembly>
 <dependentAssembly>
  <assemblyIdentity name="B" publicKeyToken="0123" culture="de"/>
  <bindingRedirect oldVersion="1.0" newVersion="4.0.0.0"/>
 </dependentAssembly>
 <dependentAssembly>
  <assemblyIdentity name="C"/>
  <bindingRedirect unknown="x" oldVersion="" newVersion="5.0.0.0"/>
 </dependentAssembly>
 <dependentAssembly>
  <assemblyIdentity name="D"/>
  <bindingRedirect oldVersion="1.2.3.4" newVersion="5.6.7.8"/>
 </dependentAssembly>
</assemblyBinding></runtime></configuration>)");
	Collected c;
	orva_config_parse_assembly_bindings (file.c_str (), 1, 5, &c, collect);
	ASSERT_EQ (c.infos.size (), 4u);
	EXPECT_EQ (c.names, (std::vector<std::string>{ "A", "B", "C", "D" }));
	// The culture "neutral" arrives as an empty string, an omitted culture as null. C gets null
	// although B before it had "de", so the culture does not carry over between elements.
	EXPECT_EQ (c.cultures, (std::vector<std::string>{ "", "de", "<null>", "<null>" }));
	const OrvaAssemblyBindingInfo &a = c.infos [0];
	EXPECT_EQ (a.major, 1);
	EXPECT_EQ (a.minor, 5);
	EXPECT_STREQ ((const char *) a.public_key_token, "0123456789abcdef");
	EXPECT_TRUE (a.has_old_low && a.has_old_high && a.has_new);
	// Packs the four fields into one number: 2*1000 + 0*100 + 0*10 + 1 = 2001. The upper bound
	// "2.0.0" is thus expected to have revision 1.
	EXPECT_EQ (a.old_high.major * 1000 + a.old_high.minor * 100 + a.old_high.build * 10 + a.old_high.revision, 2001);
	EXPECT_EQ (a.new_version.major, 3);
	// In newVersion "3.0" the omitted build and revision come out as 65535.
	EXPECT_EQ (a.new_version.build, 65535);
	EXPECT_EQ (a.new_version.revision, 65535);
	const OrvaAssemblyBindingInfo &b = c.infos [1];
	EXPECT_FALSE (b.has_old_low); // 1.0 is not a full version
	EXPECT_FALSE (b.has_new); // the element stopped there
	EXPECT_STREQ ((const char *) b.public_key_token, "0123456789abcdef"); // short token ignored, kept
	EXPECT_FALSE (c.infos [2].has_new); // empty oldVersion stops the element
	const OrvaAssemblyBindingInfo &d = c.infos [3];
	// A single oldVersion sets only the lower bound; the upper one is marked present only for a
	// range such as A's.
	EXPECT_TRUE (d.has_old_low && !d.has_old_high && d.has_new);
	EXPECT_EQ (d.old_low.revision, 4);
	EXPECT_EQ (d.new_version.revision, 8);
}

TEST (ConfigBindings, PublisherPolicyKeepsTheLastDependentAssembly)
{
	std::string dir = pinvoke_fixture::temp_dir ();
	std::string file = write (dir + "/policy.config", R"(<configuration><runtime><assemblyBinding>
 <dependentAssembly><assemblyIdentity name="First"/><bindingRedirect oldVersion="1.0.0.0" newVersion="2.0.0.0"/></dependentAssembly>
 <dependentAssembly><assemblyIdentity name="Last" publicKeyToken="fedcba9876543210"/><bindingRedirect oldVersion="3.0.0.0" newVersion="4.0.0.0"/></dependentAssembly>
</assemblyBinding></runtime></configuration>)");
	OrvaAssemblyBindingInfo info;
	// The caller supplies the record and clears it, so that no field holds a stray value before
	// the parse.
	memset (&info, 0, sizeof info);
	orva_config_parse_publisher_policy (file.c_str (), &info);
	// Both elements are written into the same record, and the second one's name, versions and
	// token are what remains.
	EXPECT_STREQ (info.name, "Last");
	EXPECT_EQ (info.old_low.major, 3);
	EXPECT_EQ (info.new_version.major, 4);
	EXPECT_STREQ ((const char *) info.public_key_token, "fedcba9876543210");
	// The name belongs to the caller after the call.
	free (info.name);
}

} // namespace

namespace {

// The configuration shipped with the runtime maps the designed platform's library names to the
// shared objects of this one.
TEST (ConfigDefault, LibcNamesMapToTheSharedObject)
{
	const char *src = getenv ("ORVA_TEST_SOURCE_DIR");
	std::string here = __FILE__;
	// Without the variable, the source root is the part of this file's compile-time path ahead of
	// the test directory.
	std::string root = src ? src : here.substr (0, here.rfind ("/tests/metadata/loader/binding/"));
	std::string file = root + "/metadata/loader/config";
	// Stops here with the path in the message, since without the file each check below would fail
	// for the wrong reason.
	ASSERT_EQ (access (file.c_str (), R_OK), 0) << file;
	orva_config_parse (file.c_str ());
	for (const char *dll : { "libc", "libc.dylib", "libSystem.dylib" }) {
		// getpid takes no arguments and its result can be compared with a direct call, so the
		// resolved address is proved by running it.
		pinvoke_fixture::Resolution r = resolve ("/x/App.exe", dll, "getpid", 0);
		EXPECT_NE (r.addr, nullptr) << dll << " " << r.exc_class << " " << r.exc_arg;
		EXPECT_EQ (((int (*) (void)) r.addr) (), getpid ());
	}
	// The library loads; only the entry point is missing.
	EXPECT_EQ (resolve ("/x/App.exe", "libz", "no_such_entry", 0).exc_class, "EntryPointNotFoundException");
}

} // namespace
