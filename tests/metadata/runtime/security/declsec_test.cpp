// Declarative security reading, the security manager's record and the JIT's link-demand and
// security-frame decisions, on the real runtime started once on an IL fixture.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/declsec.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/security-core-clr.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/jit-declsec.h"
#include "mini/driver/jit-startup.h"
#include "orvaeg/orvaeg.h"

namespace {

// Set once by RuntimeStart and shared by the tests below, which also leave trust bytes, replaced
// manager methods and static counters behind. Several expectations therefore hold only in the
// order the tests are written here.
OrvaDomain *domain;
OrvaImage *fixture;

class RuntimeStart : public testing::Environment {
public:
	// A fatal failure here makes gtest skip the tests, so they can use domain and fixture without
	// checking them again.
	void SetUp () override
	{
		domain = orva_jit_init_version ("metadata-declsec", "v2.0.50727");
		ASSERT_NE (domain, nullptr);
		OrvaAssembly *assembly = orva_domain_assembly_open (domain, ORVA_DECLSEC_FIXTURE);
		ASSERT_NE (assembly, nullptr);
		fixture = orva_assembly_get_image (assembly);
	}
};

// Registering from a static initialiser gets the environment in place before the tests are run.
// gtest takes ownership of the object, so it must come from new and must not be deleted here.
testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

// EXPECT is used because the ASSERT macros cannot return from a function with a result; after a
// failed lookup the null goes on to the caller.
OrvaClass *
fixture_class (const char *name)
{
	OrvaClass *k = orva_class_from_name (fixture, "DS", name);
	EXPECT_NE (k, nullptr) << name;
	return k;
}

// The lookup also matches the parameter count, so a fixture method with arguments is found only
// when params is given.
OrvaMethod *
fixture_method (const char *klass, const char *name, int params = 0)
{
	OrvaMethod *m = orva_class_get_method_from_name (fixture_class (klass), name, params);
	EXPECT_NE (m, nullptr) << klass << "::" << name;
	return m;
}

// The two bytes each fixture permission set holds.
std::string
blob (const OrvaDeclSecurityEntry &e)
{
	if (!e.blob)
		return "<none>";
	// The size limits the copy, so a blob longer or shorter than expected fails the comparison
	// instead of being cut at a NUL.
	return std::string (e.blob, e.size);
}

TEST (Declsec, FlagsOfMethodsClassesAndTheAssembly)
{
	// The bits line up with the entries read in later tests: bit 1 is a demand (M gives "MD"), bit
	// 3 a deny, bits 5 and 13 the link demand and its non-CAS form ("ML", "MN"). Plain gives 0
	// although its class has demands, because only the method's own rows count here.
	struct Case {
		const char *klass, *method;
		guint32 flags;
	} methods [] = {
		{ "MethodAndClass", "M", 1u << 1 },
		{ "MethodAndClass", "Plain", 0 },
		{ "Linked", "L", (1u << 5) | (1u << 13) },
		{ "Frames", "F", 1u << 3 },
	};
	for (const Case &c : methods)
		EXPECT_EQ (orva_declsec_flags_from_method (fixture_method (c.klass, c.method)), c.flags) << c.klass << "::" << c.method;
	// Class flags leave out the methods' rows: Parent has only its inheritance demand at bit 6,
	// and Calls, which declares nothing, gives 0. Bit 12 is the non-CAS demand that is read as
	// "CN" below.
	struct KCase {
		const char *klass;
		guint32 flags;
	} classes [] = {
		{ "MethodAndClass", (1u << 1) | (1u << 12) },
		{ "AssertOnly", 1u << 2 },
		{ "Parent", 1u << 6 },
		{ "Calls", 0 },
	};
	for (const KCase &c : classes) {
		EXPECT_EQ (orva_declsec_flags_from_class (fixture_class (c.klass)), c.flags) << c.klass;
		// The second answer comes from the class's cache and agrees.
		EXPECT_EQ (orva_declsec_flags_from_class (fixture_class (c.klass)), c.flags) << c.klass;
	}
	// The flag's bit is the action number less one, so action 8 shows as 1 << 7, which is 0x80.
	// Only that bit is tested, leaving the assembly free to declare other actions.
	EXPECT_TRUE (orva_declsec_flags_from_assembly (fixture->assembly) & 0x80);
	OrvaDeclSecurityEntry e = {};
	EXPECT_TRUE (orva_declsec_get_assembly_action (fixture->assembly, 8, &e));
	EXPECT_EQ (blob (e), "AM");
}

TEST (Declsec, MethodDemandIsKeptAndClassFillsTheRest)
{
	OrvaDeclSecurityActions a;
	memset (&a, 0xAB, sizeof (a));
	ASSERT_TRUE (orva_declsec_get_demands (fixture_method ("MethodAndClass", "M"), &a));
	// M and its class both declare a demand and the method's "MD" wins over the class's "CD". M
	// has no non-CAS demand of its own, so that slot takes "CN" from the class.
	EXPECT_EQ (blob (a.demand), "MD");
	EXPECT_EQ (blob (a.noncasdemand), "CN");
	EXPECT_EQ (blob (a.demandchoice), "<none>");

	// A method without HasSecurity gets the class's demands.
	ASSERT_TRUE (orva_declsec_get_demands (fixture_method ("MethodAndClass", "Plain"), &a));
	EXPECT_EQ (blob (a.demand), "CD");
	EXPECT_EQ (blob (a.noncasdemand), "CN");
}

TEST (Declsec, AssertOnlyClassAddsNothingToDemands)
{
	OrvaDeclSecurityActions a;
	// The class has only an assert, bit 2, which is not a demand. M is left with its own "MD", and
	// Plain, with nothing from either side, makes the call answer false.
	ASSERT_TRUE (orva_declsec_get_demands (fixture_method ("AssertOnly", "M"), &a));
	EXPECT_EQ (blob (a.demand), "MD");
	EXPECT_FALSE (orva_declsec_get_demands (fixture_method ("AssertOnly", "Plain"), &a));
}

TEST (Declsec, LinkAndInheritanceDemands)
{
	OrvaDeclSecurityActions k, m;
	// Link demands of class and method come back in separate records instead of being merged as
	// plain demands are, so "CL" and "ML" both survive. The class has no non-CAS link demand, and
	// the method's "MN" must not leak into its record.
	ASSERT_TRUE (orva_declsec_get_linkdemands (fixture_method ("Linked", "L"), &k, &m));
	EXPECT_EQ (blob (k.demand), "CL");
	EXPECT_EQ (blob (m.demand), "ML");
	EXPECT_EQ (blob (m.noncasdemand), "MN");
	EXPECT_EQ (blob (k.noncasdemand), "<none>");
	// M and its class carry plain demands only, and those must not be taken for link demands.
	EXPECT_FALSE (orva_declsec_get_linkdemands (fixture_method ("MethodAndClass", "M"), &k, &m));

	OrvaDeclSecurityActions i;
	ASSERT_TRUE (orva_declsec_get_inheritdemands_class (fixture_class ("Parent"), &i));
	EXPECT_EQ (blob (i.demand), "PI");
	ASSERT_TRUE (orva_declsec_get_inheritdemands_method (fixture_method ("Parent", "V"), &i));
	EXPECT_EQ (blob (i.demand), "VI");
	// Linked has link demands but no inheritance demand, so the class query answers false.
	EXPECT_FALSE (orva_declsec_get_inheritdemands_class (fixture_class ("Linked"), &i));
}

TEST (Declsec, ImageWithoutRowsAnswersFalse)
{
	OrvaClass *object = orva_defaults.object_class;
	// The premise of the test: with rows in the core library's table, the false answers below
	// would no longer show that an empty table is handled.
	ASSERT_EQ (orva_defaults.corlib->tables [ORVA_TABLE_DECLSECURITY].rows, 0u);
	OrvaMethod *m = orva_class_get_method_from_name (object, "ToString", 0);
	OrvaDeclSecurityActions a, b;
	EXPECT_FALSE (orva_declsec_get_demands (m, &a));
	EXPECT_FALSE (orva_declsec_get_linkdemands (m, &a, &b));
	EXPECT_FALSE (orva_declsec_get_inheritdemands_method (m, &a));
}

TEST (Security, EcmaKey)
{
	// The spare byte keeps the call with length 17 inside the buffer. Lengths 15 and 17 are tried
	// while the first 16 bytes still hold the accepted pattern, so only the length can make them
	// fail.
	char key [17] = {};
	EXPECT_FALSE (orva_is_ecma_key (key, 16));
	key [8] = 4;
	EXPECT_TRUE (orva_is_ecma_key (key, 16));
	EXPECT_FALSE (orva_is_ecma_key (key, 15));
	EXPECT_FALSE (orva_is_ecma_key (key, 17));
	// A difference in the last of the 16 bytes is enough to refuse the key, so the comparison has
	// to run to the end.
	key [15] = 1;
	EXPECT_FALSE (orva_is_ecma_key (key, 16));
}

TEST (Security, PlatformPredicateBeforeAndAfterTheCoreLibrary)
{
	// Before the core library is known the file name decides, and it must match as a whole:
	// neither a ".bak" suffix nor a "not" prefix passes. Afterwards a library of the same file
	// name at another path is refused. The last row is accepted for its name, as the image is a
	// blank record and not the core library itself.
	struct Case {
		const char *name;
		bool before, after;
	} cases [] = {
		{ "/lib/orva/2.0/mscorlib.dll", true, false },
		{ "mscorlib.dll", true, false },
		{ "/lib/orva/2.0/mscorlib.dll.bak", false, false },
		{ "/x/notmscorlib.dll.so", false, false },
		{ "corlib.dll", false, false },
		{ orva_defaults.corlib->name, true, true },
	};
	OrvaImage *image = (OrvaImage *) orvaeg_malloc0 (sizeof (OrvaImage));
	OrvaImage *corlib = orva_defaults.corlib;
	for (const Case &c : cases) {
		image->name = (char *) c.name;
		// The core library is hidden for this one call and put back before anything else runs,
		// because the rest of the runtime reads the same global.
		orva_defaults.corlib = NULL;
		bool before = orva_security_core_clr_determine_platform_image (image);
		orva_defaults.corlib = corlib;
		EXPECT_EQ (before, c.before) << c.name;
		EXPECT_EQ ((bool) orva_security_core_clr_determine_platform_image (image), c.after) << c.name;
	}
	orvaeg_g_free (image);
	EXPECT_TRUE (orva_security_core_clr_is_platform_image (corlib));
	EXPECT_FALSE (orva_security_core_clr_is_platform_image (fixture));
}

// True only if the classes and methods listed here are all set; a single null field counts as a
// half-filled record.
bool
record_complete (OrvaSecurityManager *r)
{
	OrvaMethod *const methods [] = { r->demand, r->demandchoice, r->demandunmanaged, r->inheritancedemand,
		r->inheritsecurityexception, r->linkdemand, r->linkdemandfulltrust,
		r->linkdemandunmanaged, r->linkdemandsecurityexception };
	bool ok = r->securitymanager && r->allowpartiallytrustedcallers && r->suppressunmanagedcodesecurity;
	for (OrvaMethod *m : methods)
		ok = ok && m;
	return ok;
}

// The manager's class, handed to class lookups without the loader lock.
OrvaClass *manager_class;

// The hook is consulted for class lookups in the whole process while it is installed, so it
// answers for this one class and returns FALSE for any other image, namespace or name.
gboolean
lookup_without_lock (OrvaImage *image, const char *name_space, const char *name, OrvaClass **klass)
{
	if (image != orva_defaults.corlib || strcmp (name_space, "System.Security") != 0 || strcmp (name, "SecurityManager") != 0)
		return FALSE;
	*klass = manager_class;
	return TRUE;
}

// A reader never sees a half-filled record. The first filler is held inside the filling: it finds
// the manager's class without the loader lock, but its first method lookup initialises that class
// and waits for the loader lock, which this thread holds while it asks for the record itself.
TEST (Security, ManagerRecordIsNeverSeenHalfFilled)
{
	manager_class = orva_class_from_name (orva_defaults.corlib, "System.Security", "SecurityManager");
	ASSERT_NE (manager_class, nullptr);
	// If the class were already initialised, the filler would not stop at the loader lock and the
	// race would not arise. Nothing that runs earlier may therefore ask for the manager's record.
	ASSERT_FALSE (manager_class->inited);
	orva_install_get_class_from_name (lookup_without_lock);
	orva_loader_lock ();
	std::atomic<OrvaSecurityManager *> filled{ nullptr };
	std::thread filler ([&] {
		// A thread must be attached before it runs runtime code, and it is detached again before
		// it ends.
		orva_thread_attach (domain);
		filled = orva_security_manager_get_methods ();
		orva_thread_detach (orva_thread_current ());
	});
	// Gives the filler time to reach the loader lock. If it were slower than this, the test would
	// still pass but would not exercise the half-filled state.
	usleep (300 * 1000);
	// This call must not wait for the filler, which is itself stuck on the lock held here; waiting
	// would deadlock.
	OrvaSecurityManager *r = orva_security_manager_get_methods ();
	// The check is made before the lock is released, because the filler could afterwards complete
	// the record and hide a gap this thread had been shown.
	bool complete = record_complete (r);
	orva_loader_unlock ();
	filler.join ();
	// The hook goes only after the join, so the filler has it for the whole of its run.
	orva_install_get_class_from_name (NULL);
	EXPECT_TRUE (complete);
	ASSERT_NE (filled.load (), nullptr);
	EXPECT_TRUE (record_complete (filled.load ()));
	EXPECT_STREQ (r->linkdemand->name, "LinkDemand");
	EXPECT_STREQ (r->allowpartiallytrustedcallers->name, "AllowPartiallyTrustedCallersAttribute");
}

// Reads an int static through the class's vtable in the test domain. The tests use it for the
// counters that the fixture's doubles raise.
int
static_int (OrvaClass *klass, const char *name)
{
	int v = 0;
	orva_field_static_get_value (orva_class_vtable (domain, klass), orva_class_get_field_from_name (klass, name), &v);
	return v;
}

// The manager's record with two methods replaced by the fixture's counting doubles.
OrvaSecurityManager *
manager_with_doubles ()
{
	orva_security_set_mode (ORVA_SECURITY_MODE_CAS);
	orva_activate_security_manager ();
	// This is the shared record, not a copy, so the replacements steer the JIT's decisions and
	// stay in place for later tests. The counters are not reset either, which is why later
	// expectations are running totals.
	OrvaSecurityManager *r = orva_security_manager_get_methods ();
	r->linkdemandfulltrust = fixture_method ("Calls", "NotFullyTrusted", 1);
	r->linkdemandunmanaged = fixture_method ("Calls", "CountUnmanaged", 1);
	return r;
}

TEST (JitDeclsec, CoreLibraryCallsAreAlwaysAllowed)
{
	manager_with_doubles ();
	OrvaClass *object = orva_defaults.object_class;
	OrvaMethod *caller = orva_class_get_method_from_name (object, "ToString", 0);
	OrvaMethod *icall = orva_class_get_method_from_name (orva_class_from_name (orva_defaults.corlib, "System", "Environment"),
	        "get_TickCount", 0);
	// Makes sure the callee is an internal call, the kind that is refused with 4 when the fixture
	// calls it in a later test. Here the caller is core library code, so the answer is 0 and the
	// full-trust double is not asked.
	ASSERT_TRUE (icall->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL);
	EXPECT_EQ (orva_declsec_linkdemand (domain, caller, icall), 0u);
	EXPECT_EQ (static_int (fixture_class ("Calls"), "fulltrust_calls"), 0);
}

TEST (JitDeclsec, TypeInitializerSecurityIsIgnored)
{
	OrvaMethod *cctor = orva_class_get_method_from_name (fixture_class ("CctorSec"), ".cctor", 0);
	ASSERT_NE (cctor, nullptr);
	// The security bit is set on the type initializer, so the false answer below comes from its
	// being a .cctor and not from a missing mark.
	ASSERT_TRUE (cctor->flags & 0x4000);
	EXPECT_FALSE (orva_method_has_declsec (cctor));
	EXPECT_TRUE (orva_method_has_declsec (fixture_method ("Linked", "L")));
	// Plain has no rows of its own; the security of its class is enough. Caller has neither, so it
	// answers false.
	EXPECT_TRUE (orva_method_has_declsec (fixture_method ("MethodAndClass", "Plain")));
	EXPECT_FALSE (orva_method_has_declsec (fixture_method ("Calls", "Caller")));
}

TEST (JitDeclsec, PinvokeFromFullyTrustedAssemblyAsksNothingAndIsCached)
{
	manager_with_doubles ();
	OrvaAssembly *a = fixture->assembly;
	a->fulltrust = 3; // known, trusted
	// In both trust fields 0 means not yet known, 2 known and refused, 3 known and granted.
	// Starting from 0 forces a decision, and since the assembly is fully trusted that decision is
	// stored as 3 without asking the manager.
	a->unmanaged = 0;
	OrvaMethod *caller = fixture_method ("Calls", "Caller");
	OrvaMethod *pinvoke = fixture_method ("Calls", "getpid");
	EXPECT_EQ (orva_declsec_linkdemand (domain, caller, pinvoke), 0u);
	EXPECT_EQ (a->unmanaged, 3u);
	a->fulltrust = 2; // known, not trusted: the cached unmanaged answer still holds
	EXPECT_EQ (orva_declsec_linkdemand (domain, caller, pinvoke), 0u);
	EXPECT_EQ (static_int (fixture_class ("Calls"), "unmanaged_calls"), 0);
	// Unknown trust and a refusing manager: asked once, refusal cached.
	a->fulltrust = 2;
	// Forgets the cached grant, so the assembly's lack of full trust now leads to the manager's
	// double, which refuses. The result is 8, and the second call repeats it from the cache,
	// leaving the counter at 1 and not 2.
	a->unmanaged = 0;
	EXPECT_EQ (orva_declsec_linkdemand (domain, caller, pinvoke), 8u);
	EXPECT_EQ (orva_declsec_linkdemand (domain, caller, pinvoke), 8u);
	EXPECT_EQ (static_int (fixture_class ("Calls"), "unmanaged_calls"), 1);
}

TEST (JitDeclsec, InternalCallFromPartiallyTrustedAssemblyThrowsAtTheCallSite)
{
	manager_with_doubles ();
	// Earlier tests left a known answer here; 0 makes the trust question open again, so the double
	// is asked and its refusal gives 4.
	fixture->assembly->fulltrust = 0;
	OrvaMethod *icall = orva_class_get_method_from_name (orva_class_from_name (orva_defaults.corlib, "System", "Environment"),
	        "get_TickCount", 0);
	EXPECT_EQ (orva_declsec_linkdemand (domain, fixture_method ("Calls", "Caller"), icall), 4u);
	EXPECT_EQ (static_int (fixture_class ("Calls"), "fulltrust_calls"), 1);
	OrvaObject *exc = NULL;
	// The refusal does not stop CallsIcall from being compiled and run. The exception is raised
	// while it executes and is handed back through exc.
	orva_runtime_invoke (fixture_method ("Calls", "CallsIcall"), NULL, NULL, &exc);
	ASSERT_NE (exc, nullptr);
	EXPECT_STREQ (exc->vtable->klass->name, "SecurityException");
	// The trust answer was cached: nothing more was asked.
	EXPECT_EQ (static_int (fixture_class ("Calls"), "fulltrust_calls"), 1);
}

TEST (JitDeclsec, SecurityFrameTakesAssertFromClassAndDenyFromMethod)
{
	OrvaMethod *f = fixture_method ("Frames", "F");
	// Room for the header and one trailing word, which holds the CAS flags. The memory is zeroed,
	// so the word starts out as not initialised.
	size_t size = ORVA_SIZEOF_JIT_INFO + sizeof (guint32);
	OrvaJitInfo *ji = (OrvaJitInfo *) orvaeg_malloc0 (size);
	ji->d.method = f;
	ji->cas_inited = 1;
	guint32 *cas = (guint32 *) orva_jit_info_get_cas_info (ji);
	ASSERT_NE (cas, nullptr);
	// Mirrors the layout of the frame object the call returns, so order and types of the fields
	// must match the class library's. The underscore keeps assert_ clear of the standard assert
	// macro.
	struct Frame {
		OrvaObject obj;
		OrvaObject *domain, *method;
		OrvaDeclSecurityEntry assert_, deny, permitonly;
	};
	Frame *frame = (Frame *) orva_declsec_create_frame (domain, ji);
	ASSERT_NE (frame, nullptr);
	// The word becomes 1 + 2 + 32 = 35: bit 0 for initialised, bit 1 for the assert on the class,
	// bit 5 for the deny on the method.
	EXPECT_EQ (*cas, 1u | (1u << 1) | (1u << 5)); // inited, class Assert, method Deny
	EXPECT_EQ (blob (frame->assert_), "FA");
	EXPECT_EQ (blob (frame->deny), "FD");
	EXPECT_EQ (blob (frame->permitonly), "<none>");
	EXPECT_EQ (frame->domain, domain->domain);
	EXPECT_NE (frame->method, nullptr);
	// Initialised once: a later frame reads the word as it stands.
	*cas = 1u | (1u << 1);
	frame = (Frame *) orva_declsec_create_frame (domain, ji);
	EXPECT_EQ (*cas, 1u | (1u << 1));
	EXPECT_EQ (blob (frame->assert_), "FA");
	EXPECT_EQ (blob (frame->deny), "<none>");
	orvaeg_g_free (ji);
}

// Declared by hand, so the signature must be kept in step with the definition; with C linkage a
// mismatch would still link.
extern "C" gboolean can_access_internals (OrvaAssembly *accessing, OrvaAssembly *accessed);

// The fixture names "DSFriend" as its friend. Once the fixture counts as platform code, the
// CoreCLR mode lets only platform code see its internals, friend or not; other modes ask the
// friend list alone.
TEST (CoreClr, InternalsOfPlatformCodeOnlyForPlatformCode)
{
	// Just enough of an assembly for the check: a name for the friend list, and image and assembly
	// pointing at each other so the platform flag can be reached from either.
	OrvaImage friend_image = {};
	OrvaAssembly friend_assembly = {};
	friend_assembly.aname.name = "DSFriend";
	friend_assembly.image = &friend_image;
	friend_image.assembly = &friend_assembly;
	OrvaImage stranger_image = {};
	OrvaAssembly stranger = {};
	stranger.aname.name = "DSStranger";
	stranger.image = &stranger_image;
	stranger_image.assembly = &stranger;
	// The sixth row shows that platform status does not replace friendship: a platform caller
	// missing from the friend list is still refused. The fifth shows the friend list deciding
	// alone, even in CoreCLR mode, when the fixture is not platform code.
	struct Case {
		int mode;
		bool accessed_platform, accessing_platform;
		bool is_friend;
		bool allowed;
	} cases [] = {
		{ ORVA_SECURITY_MODE_NONE, true, false, true, true },
		{ ORVA_SECURITY_MODE_CAS, true, false, true, true },
		{ ORVA_SECURITY_MODE_CORE_CLR, true, false, true, false },
		{ ORVA_SECURITY_MODE_CORE_CLR, true, true, true, true },
		{ ORVA_SECURITY_MODE_CORE_CLR, false, false, true, true },
		{ ORVA_SECURITY_MODE_CORE_CLR, true, true, false, false },
		{ ORVA_SECURITY_MODE_NONE, false, false, false, false },
	};
	// The flag is put back after the loop because the next test expects the fixture not to be
	// platform code once the test switch is off.
	guint32 was_platform = fixture->core_clr_platform_code;
	for (const Case &c : cases) {
		orva_security_set_mode (c.mode);
		fixture->core_clr_platform_code = c.accessed_platform;
		OrvaAssembly *accessing = c.is_friend ? &friend_assembly : &stranger;
		accessing->image->core_clr_platform_code = c.accessing_platform;
		EXPECT_EQ ((bool) can_access_internals (accessing, fixture->assembly), c.allowed)
		        << "mode " << c.mode << (c.accessed_platform ? ", platform fixture" : "")
		        << (c.accessing_platform ? ", platform caller " : ", caller ") << accessing->aname.name;
	}
	fixture->core_clr_platform_code = was_platform;
	orva_security_set_mode (ORVA_SECURITY_MODE_NONE);
	// An assembly always sees its own internals.
	orva_security_set_mode (ORVA_SECURITY_MODE_CORE_CLR);
	EXPECT_TRUE (can_access_internals (fixture->assembly, fixture->assembly));
	orva_security_set_mode (ORVA_SECURITY_MODE_NONE);
}

// Mode 1 with every image checked as platform code: the class failures and their messages.
TEST (CoreClr, InheritanceAndOverrideFailures)
{
	orva_security_set_mode (ORVA_SECURITY_MODE_CORE_CLR);
	// Mode and switch must be set before the classes below are initialised, since the checks run
	// then and their result stays with the class.
	orva_security_core_clr_test = TRUE;
	// A child may not be less restricted than its parent, but a safe-critical child of a critical
	// base passes. Overrides must agree both ways: dropping the critical mark fails, and so does
	// adding it.
	struct Case {
		const char *klass;
		const char *message; // NULL: the class loads
	} cases [] = {
		{ "TransparentChild", "Inheritance failure for type DS.TransparentChild. Parent class DS.CriticalBase is more restricted." },
		{ "SafeCriticalChild", NULL },
		{ "PlainCtorChild", "Inheritance failure for type DS.PlainCtorChild. Default constructor security mismatch with DS.CriticalCtorBase." },
		{ "DropsCritical", "Override failure for DS.DropsCritical:Critical () over DS.VirtualBase:Critical (). Override MUST be [SecurityCritical]." },
		{ "AddsCritical", "Override failure for DS.AddsCritical:Plain () over DS.VirtualBase:Plain (). Override must NOT be [SecurityCritical]." },
		{ "KeepsCritical", NULL },
	};
	for (const Case &c : cases) {
		OrvaClass *k = fixture_class (c.klass);
		// A failure may show at initialisation, at vtable creation or only as a recorded exception
		// type, so a class counts as loaded when all three are clear.
		bool loaded = orva_class_init (k) && orva_class_vtable (domain, k) && !k->exception_type;
		EXPECT_EQ (loaded, c.message == NULL) << c.klass;
		if (c.message) {
			EXPECT_EQ (k->exception_type, ORVA_EXCEPTION_TYPE_LOAD) << c.klass;
			const char *data = (const char *) orva_class_get_exception_data (k);
			EXPECT_STREQ (data, c.message);
		}
	}
	EXPECT_EQ (orva_security_core_clr_class_level (fixture_class ("CriticalBase")), ORVA_SECURITY_CORE_CLR_CRITICAL);
	EXPECT_EQ (orva_security_core_clr_class_level (fixture_class ("SafeCriticalChild")), ORVA_SECURITY_CORE_CLR_SAFE_CRITICAL);
	// Without the test switch the fixture is not platform code: everything is transparent.
	orva_security_core_clr_test = FALSE;
	// The same class was critical a moment ago, so the level follows the current switch and is not
	// fixed by the first answer.
	EXPECT_EQ (orva_security_core_clr_class_level (fixture_class ("CriticalBase")), ORVA_SECURITY_CORE_CLR_TRANSPARENT);
	orva_security_set_mode (ORVA_SECURITY_MODE_NONE);
}

} // namespace
