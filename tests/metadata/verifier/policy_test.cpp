// The verifier's policy: which images, classes and methods are verified and which are trusted,
// under every mode, verify-all, the security modes and the image's location; the option word of
// the IL verifier; and the driver's options that set all of it. verify-all is never cleared, so
// each row runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/verifier/verify-internals.h"
#include "mini/driver/jit-startup.h"

namespace {

// What orva_method_verify was last asked, and the list it hands back.
int recorded_options = -1;
int recorded_calls;
OrvaegSList recorded_result;

} // namespace

// Takes the place of the library's stand-in, which has no findings until the IL verifier exists.
extern "C" OrvaegSList *
orva_method_verify (OrvaMethod *, int options)
{
	recorded_options = options;
	recorded_calls++;
	return &recorded_result;
}

namespace {

enum Where { OTHER, GAC, CORLIB, PLATFORM, GAC_NOT_PLATFORM };
enum Security { SEC_NONE = 0, SEC_CORE_CLR = 1, SEC_CAS = 2 };

// Records of one image, its assembly, a class and a method in it.
struct World {
	OrvaImage image {};
	OrvaImage corlib {};
	OrvaAssembly assembly {};
	OrvaClass klass {};
	OrvaMethod method {};
	OrvaImage *saved_corlib = orva_defaults.corlib;

	explicit World (Where where)
	{
		image.assembly = &assembly;
		assembly.in_gac = where == GAC || where == GAC_NOT_PLATFORM;
		image.core_clr_platform_code = where == PLATFORM;
		orva_defaults.corlib = where == CORLIB ? &image : &corlib;
		klass.image = &image;
		method.klass = &klass;
	}
	~World () { orva_defaults.corlib = saved_corlib; }
};

// The five answers as bits, so that a child process can report them in its exit status.
enum { IMAGE = 1, CLASS = 2, METHOD = 4, CLASS_TRUST = 8, METHOD_TRUST = 16 };

int
answers (World &w)
{
	return (orva_verifier_is_enabled_for_image (&w.image) ? IMAGE : 0) |
	       (orva_verifier_is_enabled_for_class (&w.klass) ? CLASS : 0) |
	       (orva_verifier_is_enabled_for_method (&w.method) ? METHOD : 0) |
	       (orva_verifier_is_class_full_trust (&w.klass) ? CLASS_TRUST : 0) |
	       (orva_verifier_is_method_full_trust (&w.method) ? METHOD_TRUST : 0);
}

struct PolicyCase {
	const char *name;
	bool verify_all;
	OrvaVerifierMode mode;
	Where where;
	Security security;
	int expected;
};

const int ALL = IMAGE | CLASS | METHOD | CLASS_TRUST | METHOD_TRUST;
const int CHECKED_UNTRUSTED = IMAGE | CLASS | METHOD;
const int SKIPPED_TRUSTED = IMAGE | CLASS_TRUST | METHOD_TRUST;

const PolicyCase policy_cases [] = {
	{ "Off", false, 0, OTHER, SEC_NONE, CLASS_TRUST | METHOD_TRUST },
	{ "OffGac", false, 0, GAC, SEC_NONE, CLASS_TRUST | METHOD_TRUST },
	{ "OffCorlib", false, 0, CORLIB, SEC_NONE, CLASS_TRUST | METHOD_TRUST },
	{ "ValidOther", false, 1, OTHER, SEC_NONE, ALL },
	{ "ValidGac", false, 1, GAC, SEC_NONE, SKIPPED_TRUSTED },
	{ "ValidCorlib", false, 1, CORLIB, SEC_NONE, SKIPPED_TRUSTED },
	{ "VerifiableOther", false, 2, OTHER, SEC_NONE, CHECKED_UNTRUSTED },
	{ "VerifiableGac", false, 2, GAC, SEC_NONE, SKIPPED_TRUSTED },
	{ "VerifiableCorlib", false, 2, CORLIB, SEC_NONE, SKIPPED_TRUSTED },
	{ "StrictOther", false, 3, OTHER, SEC_NONE, CHECKED_UNTRUSTED },
	{ "OutOfRangeModeVerifies", false, 7, OTHER, SEC_NONE, CHECKED_UNTRUSTED },
	{ "CasOther", false, 2, OTHER, SEC_CAS, CHECKED_UNTRUSTED },
	{ "CasGac", false, 2, GAC, SEC_CAS, SKIPPED_TRUSTED },
	{ "CoreClrPlatform", false, 2, PLATFORM, SEC_CORE_CLR, ALL },
	{ "CoreClrOther", false, 2, OTHER, SEC_CORE_CLR, CHECKED_UNTRUSTED },
	// Under core-CLR the cache does not make an image trusted, though it still skips checks.
	{ "CoreClrGacNotPlatform", false, 2, GAC_NOT_PLATFORM, SEC_CORE_CLR, IMAGE },
	{ "CoreClrCorlib", false, 2, CORLIB, SEC_CORE_CLR, SKIPPED_TRUSTED },
	{ "VerifyAllOther", true, 0, OTHER, SEC_NONE, CHECKED_UNTRUSTED },
	{ "VerifyAllGac", true, 0, GAC, SEC_NONE, ALL },
	{ "VerifyAllCorlib", true, 0, CORLIB, SEC_NONE, ALL },
	{ "VerifyAllPlatform", true, 0, PLATFORM, SEC_CORE_CLR, ALL },
	{ "VerifyAllValidOther", true, 1, OTHER, SEC_NONE, ALL },
	{ "VerifyAllVerifiableOther", true, 2, OTHER, SEC_NONE, CHECKED_UNTRUSTED },
	{ "VerifyAllVerifiableGac", true, 2, GAC, SEC_NONE, ALL },
};

class Policy : public testing::TestWithParam<PolicyCase> {};

[[noreturn]] void
report_policy (const PolicyCase &c)
{
	World w (c.where);
	orva_security_set_mode (c.security);
	orva_verifier_set_mode (c.mode);
	if (c.verify_all)
		orva_verifier_enable_verify_all ();
	exit (answers (w));
}

TEST_P (Policy, PredicatesGiveThePolicysAnswers)
{
	EXPECT_EXIT (report_policy (GetParam ()), testing::ExitedWithCode (GetParam ().expected), "");
}

INSTANTIATE_TEST_SUITE_P (Settings, Policy, testing::ValuesIn (policy_cases),
        [] (const testing::TestParamInfo<PolicyCase> &i) { return std::string (i.param.name); });

// Only plain methods and dynamic methods are verified, also under verify-all; a dynamic method
// is never trusted. Exits with the number of wrong answers.
[[noreturn]] void
report_wrappers (bool all)
{
	World w (OTHER);
	orva_verifier_set_mode (1);
	if (all)
		orva_verifier_enable_verify_all ();
	int wrong = 0;
	for (int kind = 0; kind < ORVA_WRAPPER_NUM; kind++) {
		w.method.wrapper_type = kind;
		bool expected = kind == ORVA_WRAPPER_NONE || kind == ORVA_WRAPPER_DYNAMIC_METHOD;
		if ((bool) orva_verifier_is_enabled_for_method (&w.method) != expected)
			wrong++;
	}
	w.method.wrapper_type = ORVA_WRAPPER_DYNAMIC_METHOD;
	w.method.dynamic = 1;
	if (orva_verifier_is_method_full_trust (&w.method) || !orva_verifier_is_class_full_trust (&w.klass))
		wrong += 100;
	orva_verifier_set_mode (0);
	if (orva_verifier_is_method_full_trust (&w.method))
		wrong += 100;
	exit (wrong);
}

TEST (PolicyMethods, WrappersAreNeverVerifiedAndDynamicMethodsNeverTrusted)
{
	EXPECT_EXIT (report_wrappers (false), testing::ExitedWithCode (0), "");
	EXPECT_EXIT (report_wrappers (true), testing::ExitedWithCode (0), "");
}

struct OptionsCase {
	const char *name;
	OrvaVerifierMode mode;
	Where where;
	gboolean skip_visibility;
	gboolean trusted;
	bool no_class; // a method the trust predicate would crash on
	int expected;
};

const OptionsCase options_cases [] = {
	{ "ValidTrusted", 1, OTHER, FALSE, FALSE, false, ORVA_VERIFY_NON_STRICT },
	{ "VerifiableUntrustedFailsFast", 2, OTHER, FALSE, FALSE, false, ORVA_VERIFY_NON_STRICT | ORVA_VERIFY_FAIL_FAST },
	{ "VerifiableGacIsTrusted", 2, GAC, FALSE, FALSE, false, ORVA_VERIFY_NON_STRICT },
	{ "SkipVisibility", 2, OTHER, TRUE, FALSE, false,
	  ORVA_VERIFY_NON_STRICT | ORVA_VERIFY_SKIP_VISIBILITY | ORVA_VERIFY_FAIL_FAST },
	{ "StrictDropsNonStrict", 3, OTHER, FALSE, FALSE, false, ORVA_VERIFY_FAIL_FAST },
	{ "StrictTrustedSkip", 3, GAC, TRUE, FALSE, false, ORVA_VERIFY_SKIP_VISIBILITY },
	{ "TrustedFlagNeverAsks", 2, OTHER, FALSE, TRUE, true, ORVA_VERIFY_NON_STRICT },
	{ "TrustedFlagStrict", 3, OTHER, FALSE, TRUE, true, 0 },
};

class VerifyOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P (VerifyOptions, OptionWordFollowsTheSettings)
{
	const OptionsCase &c = GetParam ();
	World w (c.where);
	if (c.no_class)
		w.method.klass = NULL;
	orva_security_set_mode (SEC_NONE);
	orva_verifier_set_mode (c.mode);
	recorded_options = -1;
	recorded_calls = 0;
	OrvaegSList *result = orva_method_verify_with_current_settings (&w.method, c.skip_visibility, c.trusted);
	orva_verifier_set_mode (0);
	EXPECT_EQ (result, &recorded_result);
	EXPECT_EQ (recorded_calls, 1);
	EXPECT_EQ (recorded_options, c.expected);
}

INSTANTIATE_TEST_SUITE_P (Settings, VerifyOptions, testing::ValuesIn (options_cases),
        [] (const testing::TestParamInfo<OptionsCase> &i) { return std::string (i.param.name); });

TEST (VerifyLists, FreeingTakesNullAndEveryRecord)
{
	orva_free_verify_list (NULL);
	OrvaegSList *list = NULL;
	for (int i = 0; i < 3; i++) {
		OrvaVerifyInfo *info = (OrvaVerifyInfo *) orvaeg_malloc0 (sizeof (OrvaVerifyInfo));
		info->message = orvaeg_strdup ("message");
		list = orvaeg_g_slist_prepend (list, info);
	}
	orva_free_verify_list (list);
	EXPECT_EQ (orva_verify_corlib (), nullptr);
}

// The driver's options, read back through the predicates: the answers for an ordinary image, one
// from the cache, the option word's non-strict bit, the security mode and the security manager.
struct DriverCase {
	const char *option;
	int expected;
	const char *stderr_match;
};

enum { D_IMAGE = 1, D_GAC_CHECKED = 2, D_OTHER_TRUSTED = 4, D_NON_STRICT = 8, D_MANAGER = 64 };

int
driver_answers ()
{
	World gac (GAC);
	int bits = orva_verifier_is_enabled_for_class (&gac.klass) ? D_GAC_CHECKED : 0;
	World other (OTHER);
	bits |= orva_verifier_is_enabled_for_image (&other.image) ? D_IMAGE : 0;
	bits |= orva_verifier_is_class_full_trust (&other.klass) ? D_OTHER_TRUSTED : 0;
	orva_method_verify_with_current_settings (&other.method, FALSE, TRUE);
	bits |= (recorded_options & ORVA_VERIFY_NON_STRICT) ? D_NON_STRICT : 0;
	bits |= orva_security_get_mode () << 4;
	bits |= orva_is_security_manager_active () ? D_MANAGER : 0;
	return bits;
}

const DriverCase driver_cases [] = {
	{ "--security=validil", D_IMAGE | D_OTHER_TRUSTED | D_NON_STRICT, "" },
	{ "--security=verifiable", D_IMAGE | D_NON_STRICT, "" },
	{ "--security=cas", D_IMAGE | D_NON_STRICT | (SEC_CAS << 4) | D_MANAGER, "" },
	{ "--security", D_IMAGE | D_NON_STRICT | (SEC_CAS << 4) | D_MANAGER, "" },
	{ "--security=core-clr", D_IMAGE | D_NON_STRICT | (SEC_CORE_CLR << 4), "" },
	{ "--verify-all", D_IMAGE | D_GAC_CHECKED | D_NON_STRICT, "" },
	{ "--security=bogus", D_OTHER_TRUSTED | D_NON_STRICT,
	  "--security= option has invalid argument \\(cas, core-clr, verifiable or validil\\)" },
};

[[noreturn]] void
run_driver (const char *option)
{
	std::string prog = std::string (getenv ("ORVA_TEST_BINARY_DIR")) + "/no-such-program.exe";
	char *argv [] = { (char *) "orva", (char *) option, (char *) prog.c_str (), NULL };
	int status = orva_main (3, argv);
	exit (status == 1 ? driver_answers () : 255);
}

TEST (DriverOptions, SetTheVerifierAndSecuritySettings)
{
	for (const DriverCase &c : driver_cases)
		EXPECT_EXIT (run_driver (c.option), testing::ExitedWithCode (c.expected), c.stderr_match) << c.option;
}

} // namespace
