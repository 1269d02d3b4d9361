// Version remapping, retargetable references, binding redirects from a domain's configuration
// and from publisher policies, and the negative cache of binding answers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "double_assembly_services.h"
#include "metadata/loader/assembly-internals.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/orva-config.h"
#include "pinvoke_fixture.h"
#include "utils/orva-logger.h"

namespace {

// All four parts are joined with dots, so major 1, minor 0, build 5000 and revision 0 give
// 1.0.5000.0 and can be compared with literal text.
std::string
version (const OrvaAssemblyName *an)
{
	return std::to_string (an->major) + "." + std::to_string (an->minor) + "." + std::to_string (an->build) + "." +
	        std::to_string (an->revision);
}

class Binding : public testing::Test {
protected:
	// Loader state outlives a single test, so everything is reset here before the loader starts
	// again. The configuration directory does not exist, which keeps the settings of the host
	// machine out of the results.
	void SetUp () override
	{
		fake::reset ();
		orva_assemblies_cleanup ();
		unsetenv ("ORVA_CFG_DIR");
		orva_set_config_dir ("/nonexistent-cfg");
		orvaeg_g_strfreev (extra_gac_paths);
		extra_gac_paths = nullptr;
		// Each test gets its own directory as the base of the root, so the assembly cache it
		// probes lies below dir/lib/orva/gac. The root must be set before the loader is
		// initialised.
		dir = pinvoke_fixture::temp_dir ();
		orva_assembly_setrootdir ((dir + "/lib").c_str ());
		orva_assemblies_init ();
	}
	std::string dir;
};

// The structure is returned by value, but its strings are allocated by the parser, so the caller
// releases them with orva_assembly_name_free.
OrvaAssemblyName
parsed (const char *text)
{
	OrvaAssemblyName an{};
	EXPECT_TRUE (orva_assembly_name_parse (text, &an)) << text;
	return an;
}

TEST_F (Binding, FrameworkVersionRemapTable)
{
	static const OrvaRuntimeInfo four = { "v4.0.30319", "4.0", { { 4, 0, 0, 0 }, { 10, 0, 0, 0 }, { 4, 0, 0, 0 }, { 4, 0, 0, 0 } } };
	fake::set_runtime (&four);
	struct Case {
		const char *text;
		const char *expect;
		bool remapped, warned;
	};
	// A request without a version is moved to the framework's version without a warning, while an
	// explicit different version is moved with one. A version that already fits is left alone, and
	// so is a name outside the table. The lower-case system.xml shows that the names are
	// case-sensitive.
	const Case cases [] = {
		{ "System.Xml, Version=1.0.5000.0", "4.0.0.0", true, true },
		{ "System.Xml", "4.0.0.0", true, false },
		{ "System.Xml, Version=4.0.0.0", "4.0.0.0", false, false },
		{ "Microsoft.VisualBasic, Version=8.0.0.0", "10.0.0.0", true, true },
		{ "WindowsBase, Version=3.0.0.0", "4.0.0.0", true, true },
		{ "mscorlib, Version=2.0.0.0", "4.0.0.0", true, true },
		{ "NotFramework, Version=1.2.3.4", "1.2.3.4", false, false },
		{ "system.xml, Version=1.0.0.0", "1.0.0.0", false, false },
	};
	orva_trace (ORVAEG_LOG_LEVEL_DEBUG, ORVA_TRACE_ALL, "init");
	for (const Case &c : cases) {
		SCOPED_TRACE (c.text);
		OrvaAssemblyName an = parsed (c.text), scratch{};
		// Warnings are let through only around the remap call, so the captured text comes from
		// that call and not from parsing or clean-up.
		orva_trace_set_level (ORVAEG_LOG_LEVEL_WARNING);
		testing::internal::CaptureStderr ();
		OrvaAssemblyName *r = orva_assembly_remap_version (&an, &scratch);
		std::string err = testing::internal::GetCapturedStderr ();
		orva_trace_set_level (ORVAEG_LOG_LEVEL_ERROR);
		// The return value tells the two outcomes apart: the caller's scratch structure when
		// something changed, the request itself when nothing did. Because the result may be the
		// request, its version must be read before the request is freed.
		EXPECT_EQ (r == &scratch, c.remapped);
		EXPECT_EQ (version (r), c.expect);
		EXPECT_EQ (err.find ("was remapped to v") != std::string::npos, c.warned) << err;
		orva_assembly_name_free (&an);
	}
	OrvaAssemblyName unnamed{};
	OrvaAssemblyName scratch{};
	// A request without a name has nothing to look up in the table and must come back as it is.
	EXPECT_EQ (orva_assembly_remap_version (&unnamed, &scratch), &unnamed);
}

TEST_F (Binding, OwnRuntimeRemapsToItsVersion)
{
	// The runtime of this system: set 0 is 2.0.0.0.
	OrvaAssemblyName an = parsed ("System.Xml, Version=1.0.5000.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");
	OrvaAssemblyName scratch{};
	orva_trace (ORVAEG_LOG_LEVEL_DEBUG, ORVA_TRACE_ALL, "init");
	orva_trace_set_level (ORVAEG_LOG_LEVEL_WARNING);
	testing::internal::CaptureStderr ();
	OrvaAssemblyName *r = orva_assembly_remap_version (&an, &scratch);
	std::string err = testing::internal::GetCapturedStderr ();
	orva_trace_set_level (ORVAEG_LOG_LEVEL_ERROR);
	EXPECT_EQ (version (r), "2.0.0.0");
	// The message must carry both versions in full, so the request's own version has to survive
	// the remap and must not be overwritten in place.
	EXPECT_NE (err.find ("The request to load the assembly System.Xml v1.0.5000.0 was remapped to v2.0.0.0"),
	        std::string::npos)
	        << err;
	orva_assembly_name_free (&an);
}

TEST_F (Binding, RetargetableReferencesMoveToTheFrameworkKeys)
{
	struct Case {
		const char *text;
		const char *name, *token;
	};
	// The first row changes name and token: System.Net becomes System with the framework's token.
	// The row with token 0123456789abcdef keeps it, because that token is not one of those
	// exchanged, yet its version still moves to 2.0.0.0. The last row shows that the new token
	// depends on the assembly, as Microsoft.CSharp receives a different one from System.Xml.
	const Case cases [] = {
		{ "System.Net, Version=2.0.5.0, Culture=neutral, PublicKeyToken=7cec85d7bea7798e, Retargetable=Yes", "System",
		        "b77a5c561934e089" },
		{ "System.Xml, Version=2.0.5.0, Culture=neutral, PublicKeyToken=7cec85d7bea7798e, Retargetable=Yes",
		        "System.Xml", "b77a5c561934e089" },
		{ "System.Xml, Version=2.0.5.0, Culture=neutral, PublicKeyToken=0123456789abcdef, Retargetable=Yes",
		        "System.Xml", "0123456789abcdef" },
		{ "Microsoft.CSharp, Version=2.0.5.0, Culture=neutral, PublicKeyToken=31bf3856ad364e35, Retargetable=Yes",
		        "Microsoft.CSharp", "b03f5f7f11d50a3a" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.text);
		OrvaAssemblyName an = parsed (c.text), scratch{};
		OrvaAssemblyName *r = orva_assembly_remap_version (&an, &scratch);
		ASSERT_EQ (r, &scratch);
		EXPECT_STREQ (r->name, c.name);
		// The token is kept as hexadecimal text, so after the cast it compares as an ordinary C
		// string.
		EXPECT_STREQ ((const char *) r->public_key_token, c.token);
		EXPECT_EQ (version (r), "2.0.0.0");
		// The result no longer carries the flag, so it reads as a plain reference to the framework
		// assembly.
		EXPECT_EQ (r->flags & ORVA_ASSEMBLYREF_RETARGETABLE, 0u);
		orva_assembly_name_free (&an);
	}
}

// The stream is a temporary that closes at the end of the statement, so the file is complete
// before the path is handed back and the loader can read it.
std::string
write_config (const std::string &path, const std::string &redirects)
{
	std::ofstream (path) << "<configuration><runtime><assemblyBinding>" << redirects
	                     << "</assemblyBinding></runtime></configuration>";
	return path;
}

// The old version may be a single version or a range written with a hyphen. The culture is fixed
// to neutral, so a request for another culture does not match any redirect made here.
std::string
redirect (const char *name, const char *token, const char *old_version, const char *new_version)
{
	return std::string ("<dependentAssembly><assemblyIdentity name=\"") + name + "\" publicKeyToken=\"" + token +
	        "\" culture=\"neutral\"/><bindingRedirect oldVersion=\"" + old_version + "\" newVersion=\"" +
	        new_version + "\"/></dependentAssembly>";
}

// The result may be either of the two local structures. Its version is therefore copied into a
// string before the parsed name is freed.
std::string
apply (const char *text)
{
	OrvaAssemblyName an = parsed (text), scratch{};
	OrvaAssemblyName *r = orva_assembly_apply_binding (&an, &scratch);
	std::string v = version (r);
	orva_assembly_name_free (&an);
	return v;
}

TEST_F (Binding, DomainRedirectRangesAndTokens)
{
	std::string cfg = write_config (dir + "/app.config",
	        redirect ("Ranged", "0123456789abcdef", "1.0.0.0-2.0.0.0", "3.0.0.0") +
	                redirect ("Exact", "0123456789abcdef", "1.0.0.0", "3.0.0.0"));
	// The number is the domain's identifier. The same 5 is used at the end to drop what was
	// remembered for this domain.
	OrvaDomain *domain = fake::make_domain (5, cfg.c_str ());
	fake::set_current_domain (domain);
	struct Case {
		const char *request;
		const char *expect;
	};
	const Case cases [] = {
		{ "Ranged, Version=1.5.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef", "3.0.0.0" },
		{ "Ranged, Version=2.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef", "3.0.0.0" },
		{ "Ranged, Version=2.0.0.1, Culture=neutral, PublicKeyToken=0123456789abcdef", "2.0.0.1" },
		{ "Ranged, Version=1.0.0.0, Culture=de, PublicKeyToken=0123456789abcdef", "1.0.0.0" },
		{ "Ranged, Version=1.0.0.0, Culture=neutral, PublicKeyToken=fedcba9876543210", "1.0.0.0" },
		{ "Ranged, Version=1.0.0.0", "1.0.0.0" },
		{ "Exact, Version=1.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef", "3.0.0.0" },
		{ "Exact, Version=1.0.0.1, Culture=neutral, PublicKeyToken=0123456789abcdef", "1.0.0.1" },
	};
	for (const Case &c : cases)
		EXPECT_EQ (apply (c.request), c.expect) << c.request;

	// The answer for an identity is remembered globally; dropping the domain's records forgets it.
	fake::set_current_domain (fake::make_domain (6, nullptr));
	EXPECT_EQ (apply ("Ranged, Version=1.5.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef"), "3.0.0.0");
	orva_assembly_cleanup_domain_bindings (5);
	EXPECT_EQ (apply ("Ranged, Version=1.5.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef"), "1.5.0.0");
}

TEST_F (Binding, ReflectionOnlyAndTokenlessRequestsAreNotRedirected)
{
	std::string cfg =
	        write_config (dir + "/app.config", redirect ("Refl", "0123456789abcdef", "1.0.0.0-2.0.0.0", "3.0.0.0"));
	fake::set_current_domain (fake::make_domain (7, cfg.c_str ()));
	OrvaAssemblyName an = parsed ("Refl, Version=1.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef");
	// The last argument asks for a reflection-only load. No file was registered for this name, so
	// the test judges by the paths that were tried. The cache directory is named after version,
	// culture and token, and the neutral culture leaves the two underscores side by side.
	orva_assembly_load_full_nosearch (&an, nullptr, nullptr, TRUE);
	std::vector<std::string> paths = fake::opened_paths ();
	ASSERT_FALSE (paths.empty ());
	EXPECT_NE (paths [0].find ("/Refl/1.0.0.0__0123456789abcdef/"), std::string::npos) << paths [0];
	// The events are cleared so that only the second load is seen. The redirected path may appear
	// anywhere among them, so every path is checked and not just the first.
	fake::events.clear ();
	orva_assembly_load_full_nosearch (&an, nullptr, nullptr, FALSE);
	paths = fake::opened_paths ();
	bool redirected = false;
	for (auto &p : paths)
		redirected |= p.find ("/Refl/3.0.0.0__0123456789abcdef/") != std::string::npos;
	EXPECT_TRUE (redirected);
	orva_assembly_name_free (&an);
}

TEST_F (Binding, PublisherPolicyInTheCacheAndTheNegativeCache)
{
	std::string vdir = dir + "/lib/orva/gac/policy.1.0.Pol/0.0.0.0__0123456789abcdef";
	ASSERT_EQ (0, system (("mkdir -p " + vdir).c_str ()));
	write_config (vdir + "/policy.config", redirect ("Pol", "0123456789abcdef", "1.0.0.0-1.0.9.9", "1.0.10.0"));
	OrvaImage *policy = fake::make_image (vdir + "/policy.1.0.Pol.dll", "policy.1.0.Pol");
	// The policy assembly is only a pointer to its configuration. The third column of the resource
	// row names the file, which is read from the directory of the policy image, so this text must
	// match the file written above.
	guint32 res_name = policy->add_string ("policy.config");
	policy->add_row (ORVA_TABLE_MANIFESTRESOURCE, { 0, 0, res_name, 0 });
	fake::put_file (policy->name, policy);

	EXPECT_EQ (apply ("Pol, Version=1.0.2.0, Culture=neutral, PublicKeyToken=0123456789abcdef"), "1.0.10.0");

	// No redirect anywhere: the policy directory is searched once for that identity.
	fake::events.clear ();
	EXPECT_EQ (apply ("Nopol, Version=1.0.0.0, PublicKeyToken=0123456789abcdef"), "1.0.0.0");
	// The single path is the attempt to open the policy assembly. The repeated request below opens
	// nothing, because the answer that there is no redirect is remembered for that identity too.
	EXPECT_EQ (fake::opened_paths ().size (), 1u);
	fake::events.clear ();
	EXPECT_EQ (apply ("Nopol, Version=1.0.0.0, PublicKeyToken=0123456789abcdef"), "1.0.0.0");
	EXPECT_TRUE (fake::opened_paths ().empty ());

	// A policy whose resource is not a plain file name is not read.
	std::string vdir2 = dir + "/lib/orva/gac/policy.1.0.Evil/0.0.0.0__0123456789abcdef";
	ASSERT_EQ (0, system (("mkdir -p " + vdir2).c_str ()));
	OrvaImage *evil = fake::make_image (vdir2 + "/policy.1.0.Evil.dll", "policy.1.0.Evil");
	guint32 evil_name = evil->add_string ("../policy.config");
	evil->add_row (ORVA_TABLE_MANIFESTRESOURCE, { 0, 0, evil_name, 0 });
	fake::put_file (evil->name, evil);
	write_config (dir + "/lib/orva/gac/policy.1.0.Evil/policy.config",
	        redirect ("Evil", "0123456789abcdef", "1.0.0.0", "9.0.0.0"));
	EXPECT_EQ (apply ("Evil, Version=1.0.0.0, PublicKeyToken=0123456789abcdef"), "1.0.0.0");
}

} // namespace
