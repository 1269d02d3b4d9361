// Peer lookups and checks: native pointers of managed objects, peers of native pointers with and
// without a required type, the exact texts of the failed checks, and the small lookups beside them.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "libtovik/bridge-init.h"
#include "libtovik/peers.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "support.h"

using namespace identity_test;

namespace {

// Managed peers built from fixture classes are passed to the bridge's lookups and checks, and a
// raised exception is turned into text and compared whole. Tests on the ReplacedLookups fixture
// swap the three managed callbacks for native ones, which shows whether an answer came from the
// object's handle or from a callback, and from which one. widget_peer links only from the peer to
// the native object; a test that needs the way back must also call tovik_create_managed_ref.
const char *const take_sel = "take:second:third:";
const char *const take_method = "TovikIdentity.Widget:Take (Tovik.Foundation.NSObject,int,Tovik.Foundation.NSObject)";

// Take has parameters of type NSObject, int and NSObject, so it offers object parameters at
// indexes 0 and 2 and a plain value at index 1.
OrvaMethod *
take ()
{
	return orva_class_get_method_from_name (fixture_class ("Widget"), "Take", 3);
}

// Formats a pointer the way the failure texts show it. The longest result, 0x and eight digits,
// needs 11 characters with its NUL, so the buffer of 16 suffices.
std::string
hex (id obj)
{
	char text [16];
	snprintf (text, sizeof text, "0x%x", (unsigned) (uintptr_t) obj);
	return text;
}

// A Widget peer of a native object, as the binding's peers are: its handle is the object.
OrvaObject *
widget_peer (id obj)
{
	OrvaObject *peer = make_peer ("Widget");
	// The field is written directly, with no retain of the native object and no change to its
	// identity word. The call takes the address of the value, not the value.
	orva_field_set_value (peer, tovik_nsobject_handle_field, &obj);
	return peer;
}

// Covers the ways to a handle: null gives nil, an NSObject peer gives its field, and another class
// answers through the interface's getter. A class with neither must raise.
TEST (TovikPeers, GetHandleOfEachKindOfManagedObject)
{
	id native = make ("IdWidget");
	EXPECT_EQ (tovik_get_handle (nullptr), nil);
	EXPECT_EQ (tovik_get_handle (widget_peer (native)), native);
	// The interface is implemented by the base class; the derived getter answers.
	EXPECT_EQ (tovik_get_handle (make_peer ("NativeDerived")), (id) 0x2220);
	EXPECT_EQ (raise_text ([] { tovik_get_handle (make_peer ("Plain")); }),
	        "System.ExecutionEngineException|Unable to marshal from TovikIdentity.Plain to an Objective-C object. "
	        "The managed class must either inherit from NSObject or implement INativeObject.");
}

TEST (TovikPeers, FailedChecksNameSelectorMethodAndZeroBasedParameter)
{
	SEL sel = sel_registerName (take_sel);
	id self = make ("IdWidget");
	id arg = make ("IdWidget");
	id plain_native = make ("NSObject");
	OrvaObject *plain = make_peer ("Plain");
	OrvaObject *right = widget_peer (arg);
	OrvaClass *widget = fixture_class ("Widget");
	// The common tail of the messages. Checks tied to a parameter may add a line with its index
	// after it.
	const std::string info = std::string ("\nAdditional information:\n\tSelector: ") + take_sel + "\n\tMethod: " + take_method +
	                         "\n";
	const std::string no_peer = "System.Exception|Failed to marshal the Objective-C object ";
	const std::string no_ctor = " (type: IdWidget). Could not find an existing managed instance for this object, nor "
	                            "was it possible to create a new managed instance (because the type "
	                            "'TovikIdentity.Widget' does not have a constructor that takes one IntPtr argument).";
	// The expected text "none" marks a check that must return without raising. A missing peer or a
	// wrong Objective-C class reports the parameter's index, while an argument whose peer has the
	// wrong managed type ends after the method line, as a receiver does.
	const struct {
		const char *name;
		std::function<void ()> body;
		std::string expected;
	} cases [] = {
		{ "receiver without peer", [&] { check_for_gced_object (nullptr, sel, self, take ()); },
		        no_peer + hex (self) + no_ctor + info },
		{ "receiver peer of another type", [&] { check_for_gced_object (plain, sel, self, take ()); },
		        "System.InvalidCastException|Unable to cast object of type 'TovikIdentity.Plain' (Objective-C type: "
		        "'IdWidget') to type 'TovikIdentity.Widget'." +
		                info },
		{ "receiver peer of its type", [&] { check_for_gced_object (right, sel, self, take ()); }, "none" },
		{ "first argument without peer", [&] { tovik_verify_parameter (nullptr, sel, self, arg, 0, widget, take ()); },
		        no_peer + hex (arg) + no_ctor + info + "\tParameter: 0\n" },
		{ "third argument without peer", [&] { tovik_verify_parameter (nullptr, sel, self, arg, 2, widget, take ()); },
		        no_peer + hex (arg) + no_ctor + info + "\tParameter: 2\n" },
		{ "argument peer of another type",
		        [&] { tovik_verify_parameter (plain, sel, self, plain_native, 0, widget, take ()); },
		        "System.InvalidCastException|Unable to cast object of type 'TovikIdentity.Plain' (Objective-C type: "
		        "'NSObject') to type 'TovikIdentity.Widget'." +
		                info },
		{ "null argument", [&] { tovik_verify_parameter (nullptr, sel, self, nil, 0, widget, take ()); }, "none" },
		{ "no expected class", [&] { tovik_verify_cast (nullptr, plain, objc_getClass ("NSObject"), sel, take ()); },
		        "none" },
		{ "not of the Objective-C class",
		        [&] { tovik_check_objc_type (plain_native, objc_getClass ("IdWidget"), sel, self, 1, take ()); },
		        "System.InvalidCastException|Failed to marshal the Objective-C object " + hex (plain_native) +
		                " (type: NSObject), expected an object of type IdWidget." + info + "\tParameter: 1\n" },
		{ "of the Objective-C class",
		        [&] { tovik_check_objc_type (arg, objc_getClass ("NSObject"), sel, self, 1, take ()); }, "none" },
	};
	for (const auto &c : cases)
		EXPECT_EQ (raise_text (c.body), c.expected) << c.name;
}

// The managed callbacks, replaced for one test by native ones that say they were called.
OrvaObject *marker_with_type;
// Each callback returns an object of its own, so comparing pointers is enough to tell which of
// them answered.
OrvaObject *marker_existing;
OrvaObject *marker_constructed;
// What the callbacks were asked for. A value still nil after a lookup shows that no callback ran.
id asked_ptr;
OrvaObject *asked_type;

// Reports the peer as newly created, so the caller's flag must come out true whenever this
// answered.
OrvaObject *
with_type_callback (id ptr, OrvaObject *type, uint8_t *created)
{
	asked_ptr = ptr;
	asked_type = type;
	*created = 1;
	return marker_with_type;
}

// Stands for the lookup that only finds a peer; the test reaches it by passing true as the second
// argument of get_managed_object_for_ptr.
OrvaObject *
existing_callback (id ptr)
{
	asked_ptr = ptr;
	return marker_existing;
}

// Stands for the lookup that may construct a peer, reached by passing false.
OrvaObject *
constructing_callback (id ptr)
{
	asked_ptr = ptr;
	return marker_constructed;
}

// The bridge keeps these callbacks in process-wide pointers, so the old values are saved before
// the first one is replaced and restored after each test. Without that, later tests would get the
// markers as peers.
class ReplacedLookups : public testing::Test {
protected:
	void SetUp () override
	{
		saved_with_type = tovik_get_nsobject_with_type;
		saved_existing = tovik_get_nsobject;
		saved_constructed = tovik_try_get_or_construct_nsobject;
		tovik_get_nsobject_with_type = (void *) with_type_callback;
		tovik_get_nsobject = (void *) existing_callback;
		tovik_try_get_or_construct_nsobject = (void *) constructing_callback;
		// All three are of class Plain, so none of them can pass for a Widget peer by its type.
		marker_with_type = make_peer ("Plain");
		marker_existing = make_peer ("Plain");
		marker_constructed = make_peer ("Plain");
		asked_ptr = nil;
		asked_type = nullptr;
	}
	void TearDown () override
	{
		tovik_get_nsobject_with_type = saved_with_type;
		tovik_get_nsobject = saved_existing;
		tovik_try_get_or_construct_nsobject = saved_constructed;
	}

private:
	void *saved_with_type, *saved_existing, *saved_constructed;
};

// The handle is used only if its target is a Widget. A handle with a Plain target and a missing
// handle both end in the callback, which receives the pointer and the required type.
TEST_F (ReplacedLookups, PeerOfTypeComesFromTheHandleOnlyWhenItsTargetHasThatType)
{
	OrvaType *widget_type = &fixture_class ("Widget")->byval_arg;
	id right = make ("IdWidget");
	OrvaObject *right_peer = widget_peer (right);
	tovik_create_managed_ref (right, right_peer, false);
	id wrong = make ("IdWidget");
	// This object does have a handle, but its target is not a Widget, so the lookup must pass it
	// over.
	tovik_create_managed_ref (wrong, make_peer ("Plain"), false);
	id unpaired = make ("IdWidget");
	const struct {
		const char *name;
		id ptr;
		OrvaObject *result;
		bool created;
		bool asked;
	} cases [] = {
		{ "null", nil, nullptr, false, false },
		{ "target of the type", right, right_peer, false, false },
		{ "target of another type", wrong, marker_with_type, true, true },
		{ "no handle", unpaired, marker_with_type, true, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.name);
		asked_ptr = nil;
		asked_type = nullptr;
		// Starts as the opposite of the expected value, so the function has to write the flag in
		// every case, including for a null pointer.
		bool created = !c.created;
		EXPECT_EQ (get_nsobject_with_type_for_ptr_created (c.ptr, false, widget_type, &created), c.result);
		EXPECT_EQ (created, c.created);
		EXPECT_EQ (asked_ptr, c.asked ? c.ptr : nil);
		// Compares by identity: the type object passed to the callback must be the very one
		// orva_type_get_object returns for this type.
		EXPECT_EQ (asked_type, c.asked ? orva_type_get_object (domain, widget_type) : nullptr);
	}
}

// A null pointer and a paired object are answered without a callback. For an unpaired one the flag
// picks the callback, and the order of the calls matters to the checks of asked_ptr between them.
TEST_F (ReplacedLookups, PeerOfPointerComesFromTheHandleOrTheLookupTheFlagChooses)
{
	id paired = make ("IdWidget");
	OrvaObject *peer = make_peer ("Plain");
	tovik_create_managed_ref (paired, peer, false);
	id unpaired = make ("IdWidget");
	EXPECT_EQ (get_managed_object_for_ptr (nil, false), nullptr);
	EXPECT_EQ (get_managed_object_for_ptr (paired, false), peer);
	// Still nil after two lookups: neither the null pointer nor the paired object went to a
	// callback.
	EXPECT_EQ (asked_ptr, nil);
	EXPECT_EQ (get_managed_object_for_ptr (unpaired, true), marker_existing);
	EXPECT_EQ (get_managed_object_for_ptr (unpaired, false), marker_constructed);
	EXPECT_EQ (asked_ptr, unpaired);
}

TEST (TovikPeers, SmallLookups)
{
	// Managed type names of Objective-C classes, through the class itself or an ancestor.
	if (objc_getClass ("IdRoot") == Nil) {
		// A root class with no superclass, so the walk through the ancestors ends without finding
		// a managed name and the lookup gives null. The check around it keeps a repeated run from
		// defining the class twice.
		ASSERT_NE (standin_class_define ("IdRoot", Nil, 0, nullptr, nullptr), Nil);
	}
	const struct {
		const char *objc_class;
		const char *name;
	} names [] = {
		{ "IdManagedSub", "TovikIdentity.ManagedSub" },
		{ "IdCountedBase", "TovikIdentity.CountedBase" },
		{ "NSObject", "Tovik.Foundation.NSObject" },
		{ "IdRoot", nullptr },
	};
	for (const auto &n : names) {
		char *name = tovik_lookup_managed_type_name (objc_getClass (n.objc_class));
		EXPECT_STREQ (name, n.name) << n.objc_class;
		// The returned string belongs to the caller, so it is freed after each comparison.
		orvaeg_g_free (name);
	}

	OrvaType *first = tovik_get_parameter_type (take (), 0);
	ASSERT_NE (first, nullptr);
	EXPECT_EQ (orva_class_from_orva_type (first), tovik_nsobject_class);
	EXPECT_EQ (orva_class_from_orva_type (tovik_get_parameter_type (take (), 1)), orva_defaults.int32_class);
	// Indexes start at 0 and Take has three parameters, so 3 is the first one past the end and
	// gives null.
	EXPECT_EQ (tovik_get_parameter_type (take (), 3), nullptr);

	OrvaClass *widget = fixture_class ("Widget");
	// A class counts as its own parent here, and the relation holds in one direction only.
	EXPECT_TRUE (orva_class_has_parent (widget, tovik_nsobject_class));
	EXPECT_TRUE (orva_class_has_parent (widget, widget));
	EXPECT_FALSE (orva_class_has_parent (tovik_nsobject_class, widget));
	EXPECT_FALSE (orva_class_has_parent (fixture_class ("Plain"), tovik_nsobject_class));

	// Reporting one exception must not fail on a getter that throws.
	OrvaObject *exc = make_peer ("ThrowingMessage");
	EXPECT_EQ (fetch_virt_property (exc, "get_Message"), nullptr);
}

} // namespace
