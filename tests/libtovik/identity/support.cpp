// The runtime for the identity and peer tests, started once per process as the launcher does it:
// the binding opened, Runtime.Initialize given a record with the bridge's retain, release and
// dealloc entries, and the fixture registered through the binding's registrar.
#include "support.h"

#include <gtest/gtest.h>
#include <string.h>

#include "libtovik/bridge-init.h"
#include "libtovik/startup.h"
#include "libtovik/toggle-refs.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/assembly.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "mini/driver/jit-startup.h"
#include "libtovik/binding_runtime.h"

extern "C" {
// Start-up's hook for the launcher executable; nothing to set up here.
void
tovik_setup (void)
{
}

// C linkage keeps this symbol unmangled, so it can be found by its plain name.
void
identity_probe (void);
}

namespace identity_test {

OrvaDomain *domain;
OrvaImage *fixture;
// Counts up for the whole process and is not reset here, so a test compares against a value it
// took or set itself.
int base_deallocs;
uint32_t word_at_base_dealloc;

namespace {

// Holds a body only while raise_text has its managed call running; identity_probe calls it, and
// calling an empty std::function throws.
std::function<void ()> probe_body;

void
counted_base_dealloc (id self, SEL sel)
{
	base_deallocs++;
	// Read before the call to super, because NSObject's dealloc ends the object's life and the
	// word could not be read from it afterwards.
	word_at_base_dealloc = get_raw_gchandle (self);
	// Naming NSObject here starts the method search there. Starting from the object's own class
	// would find this method again for an IdCountedBase and recurse.
	struct objc_super super = { self, objc_getClass ("NSObject") };
	STANDIN_FN_CAST (void (*) (struct objc_super *, SEL), objc_msgSendSuper) (&super, sel);
}

using tovik_test::method_of;

// Builds the runtime once, before the first test. A failed ASSERT leaves SetUp at that point, so
// the later steps are skipped.
class IdentityRuntime : public testing::Environment {
public:
	void SetUp () override
	{
		OrvaAssembly *assembly;
		ASSERT_TRUE (tovik_test::open_binding_runtime ("libtovik-identity", TOVIK_IDENTITY_BINDING, TOVIK_IDENTITY_FIXTURE, &domain,
		        &assembly));
		fixture = orva_assembly_get_image (assembly);

		static const standin_method_def base_methods [] = {
			{ "dealloc", STANDIN_FN_CAST (IMP, counted_base_dealloc), "v8@0:4" },
			{ nullptr, nullptr, nullptr },
		};
		ASSERT_NE (standin_class_define ("IdCountedBase", objc_getClass ("NSObject"), 0, base_methods, nullptr), Nil);

		tovik_nsobject_class = orva_class_from_name (tovik_image, "Tovik.Foundation", "NSObject");
		tovik_inativeobject_class = orva_class_from_name (tovik_image, "Tovik.ObjCRuntime", "INativeObject");
		ASSERT_NE (tovik_nsobject_class, nullptr);
		ASSERT_NE (tovik_inativeobject_class, nullptr);
		tovik_nsobject_handle_field = orva_class_get_field_from_name (tovik_nsobject_class, "handle");
		tovik_inativeobject_get_handle = orva_class_get_method_from_name (tovik_inativeobject_class, "get_Handle", 0);

		TovikInitializationOptions options;
		// Clears the record first, so that whatever is not assigned below reaches Initialize as
		// zero.
		memset (&options, 0, sizeof options);
		options.size = sizeof options;
		options.trampolines.retain_tramp = (void *) tovik_retain_trampoline;
		options.trampolines.release_tramp = (void *) tovik_release_trampoline;
		options.trampolines.dealloc_tramp = (void *) tovik_dealloc_trampoline;
		void *record = &options;
		void *args [] = { &record };
		orva_runtime_invoke (method_of (tovik_image, "Tovik.ObjCRuntime", "Runtime", "Initialize", 1), nullptr, args,
		        nullptr);
		// These entries are zero until Initialize has run with the record, so they can be copied
		// only after the invoke.
		tovik_unregister_object = options.callbacks.tovik_unregister_object;
		tovik_get_nsobject = options.callbacks.tovik_get_nsobject;
		tovik_try_get_or_construct_nsobject = options.callbacks.tovik_try_get_or_construct_nsobject;
		tovik_get_nsobject_with_type = options.callbacks.tovik_get_nsobject_with_type;

		void *reg [] = { orva_assembly_get_object (domain, assembly) };
		orva_runtime_invoke (method_of (tovik_image, "Tovik.ObjCRuntime", "Runtime", "RegisterAssembly", -1), nullptr,
		        reg, nullptr);
		ASSERT_NE (objc_getClass ("IdManagedSub"), Nil);

		// The framework-peer lock is live, as with the new reference counting.
		gc_enable_new_refcount ();
		// Raised after gc_enable_new_refcount, which prepares the lock: once the flag is set, the
		// peer lock functions really use it.
		tovik_new_refcount = 1;
	}
};

// The initialiser registers the environment before main runs; googletest owns the object and
// deletes it.
testing::Environment *const runtime = testing::AddGlobalTestEnvironment (new IdentityRuntime);

// Kept out of line so that its 16 KB frame covers the stack that earlier, already finished calls
// used, and is gone again on return.
__attribute__ ((noinline)) void
clear_stack ()
{
	volatile char junk [16384];
	memset ((char *) junk, 0, sizeof junk);
}

} // namespace

HandleKind
kind_of (uint32_t word)
{
	// A word holding only MANAGED_REF_BIT carries no handle and counts as NONE.
	uint32_t h = word & ~MANAGED_REF_BIT;
	if (h == 0)
		return NONE;
	// The low three bits hold the handle type plus one: bits of 3 give type 2. Bits of 0 wrap to
	// 0xFFFFFFFF and end up as OTHER.
	switch ((h & 7) - 1) {
	case HANDLE_WEAK_TRACK:
		return WEAK;
	case HANDLE_NORMAL:
		return STRONG;
	default:
		return OTHER;
	}
}

const char *
kind_name (HandleKind kind)
{
	// Indexed by HandleKind, so the order must follow the enum: STRONG is 2 and picks "strong".
	static const char *const names [] = { "none", "weak", "strong", "other" };
	return names [kind];
}

id
make (const char *objc_class)
{
	Class c = objc_getClass (objc_class);
	EXPECT_NE (c, Nil) << objc_class;
	// Sends alloc without init. For an unknown class the check above records a failure and the
	// message goes to nil.
	return STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) ((id) c, sel_registerName ("alloc"));
}

NSUInteger
count_of (id obj)
{
	return STANDIN_FN_CAST (NSUInteger (*) (id, SEL), objc_msgSend) (obj, sel_registerName ("retainCount"));
}

void
send (id obj, const char *sel)
{
	STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (obj, sel_registerName (sel));
}

OrvaClass *
fixture_class (const char *name)
{
	OrvaClass *c = orva_class_from_name (fixture, "TovikIdentity", name);
	EXPECT_NE (c, nullptr) << name;
	return c;
}

OrvaObject *
make_peer (const char *name)
{
	return orva_object_new (domain, fixture_class (name));
}

std::string
raise_text (std::function<void ()> body)
{
	probe_body = body;
	// An exception that escapes Run lands here and gives "(probe failed)", which keeps it apart
	// from one that Run caught and returned as text.
	OrvaObject *exc = nullptr;
	OrvaObject *text = orva_runtime_invoke (method_of (fixture, "TovikIdentity", "Probe", "Run", 0), nullptr, nullptr,
	        &exc);
	// Cleared before the early return as well, so the body's captures do not outlive the call.
	probe_body = nullptr;
	if (exc != nullptr || text == nullptr)
		return "(probe failed)";
	char *utf8 = orva_string_to_utf8 ((OrvaString *) text);
	std::string copy (utf8);
	orvaeg_g_free (utf8);
	return copy;
}

void
collect ()
{
	// Must return before the collection starts, so that the collector finds zeros where old frames
	// lay.
	clear_stack ();
	orva_gc_collect (0);
}

} // namespace identity_test

extern "C" void
identity_probe (void)
{
	identity_test::probe_body ();
}
