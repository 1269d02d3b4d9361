// The hook records and their defaults, runtime invoke, parameterless construction, the virtual
// method a call on an object runs, ToString and delegate invocation.
#include "tests/metadata/types/class-loader/class_fixture.h"

#include "metadata/types/class-setup.h"
#include "metadata/runtime/invoke.h"
#include "metadata/types/member-loader.h"

#include <string.h>

using namespace class_tests;

namespace {

// One recorded call of the invoke hook. The fields are raw pointers, so a test compares the
// identity of what it passed and not the contents behind it.
struct Call {
	OrvaMethod *method;
	void *obj;
	void **params;
	OrvaObject **exc;
};
// Shared by the whole file. The fixture empties it before each of its tests, and a test that makes
// a second call clears it itself, so that a size of 1 counts only the latest call.
std::vector<Call> calls;
OrvaObject *invoke_result;

// Installed in place of real execution: it notes its arguments without following them and returns
// invoke_result, so a test may pass any address as the object, the parameters or the result.
OrvaObject *
recording_invoke (OrvaMethod *method, void *obj, void **params, OrvaObject **exc)
{
	calls.push_back ({ method, obj, params, exc });
	return invoke_result;
}

// An object header whose vtable names the class; enough for lookups that read the class only.
struct FakeObject {
	// Has to stay the first member: the runtime gets the address of this header, and the tests
	// compare the recorded receiver with it.
	OrvaObject header;
	// Lies right behind the header, where the data of a boxed value begins. The ToString test
	// relies on this address.
	gint32 value;
	OrvaVTable *vtable;
};

FakeObject *
fake_object (OrvaClass *klass)
{
	FakeObject *o = (FakeObject *) calloc (1, sizeof (FakeObject));
	o->vtable = (OrvaVTable *) calloc (1, sizeof (OrvaVTable));
	o->vtable->klass = klass;
	o->header.vtable = o->vtable;
	return o;
}

// Looks up a class of the Fixtures.Vtables namespace and initialises it. A missing class is a
// non-fatal failure and the caller gets NULL.
OrvaClass *
vt (const char *name)
{
	OrvaClass *k = orva_class_from_name (fixture ("vtables.dll"), "Fixtures.Vtables", name);
	EXPECT_NE (k, nullptr) << name;
	if (k)
		orva_class_init (k);
	return k;
}

// Picks the overload by its parameter count, none by default. The failure message reads k, so the
// class must have been found.
OrvaMethod *
method (OrvaClass *k, const char *name, int params = 0)
{
	OrvaMethod *m = orva_class_get_method_from_name (k, name, params);
	EXPECT_NE (m, nullptr) << k->name << "::" << name;
	return m;
}

class Invoke : public ::testing::Test {
protected:
	void SetUp () override
	{
		calls.clear ();
		invoke_result = NULL;
		// The hook is process-wide and the death test above sets it to NULL, so it has to be
		// installed anew before each test.
		orva_install_runtime_invoke (recording_invoke);
	}
};

// A trampoline hook that ignores its method. Its result cannot be mistaken for the method's own
// address, which is what the default returns.
gpointer
seven (OrvaMethod *)
{
	return (gpointer) 7;
}

} // namespace

TEST (InvokeHooks, DefaultsAndInstalledHooks)
{
	OrvaMethod *m = (OrvaMethod *) &calls; // any address: the default hands it back unchanged
	// Installing NULL brings the default back. The test does so again after trying its own hook,
	// so later tests do not get 7 as an address.
	orva_install_trampoline (NULL);
	EXPECT_EQ (arch_create_jit_trampoline (m), (gpointer) m);
	orva_install_trampoline (seven);
	EXPECT_EQ (arch_create_jit_trampoline (m), (gpointer) 7);
	orva_install_trampoline (NULL);

	int code;
	EXPECT_EQ (orva_create_ftnptr (NULL, &code), (gpointer) &code);
	EXPECT_EQ (orva_get_addr_from_ftnptr (&code), (gpointer) &code);

	OrvaRuntimeCallbacks cbs = {};
	cbs.create_ftnptr = [] (OrvaDomain *, gpointer) -> gpointer { return (gpointer) 9; };
	orva_install_callbacks (&cbs);
	cbs.create_ftnptr = NULL; // the record was copied
	EXPECT_EQ (orva_create_ftnptr (NULL, &code), (gpointer) 9);
	EXPECT_NE (orva_get_runtime_callbacks (), &cbs);
	// A zeroed record takes the place of the one holding the lambda, so that no later test is
	// handed 9 as a function pointer.
	OrvaRuntimeCallbacks none = {};
	orva_install_callbacks (&none);
}

TEST (InvokeHooksDeathTest, UninitialisedRuntime)
{
	// EXPECT_DEATH runs its statement in a child process, but these two calls take effect in the
	// parent: both hooks remain NULL for later tests until something installs them again.
	orva_install_runtime_invoke (NULL);
	orva_install_compile_method (NULL);
	EXPECT_DEATH (orva_runtime_invoke (NULL, NULL, NULL, NULL), "runtime invoke called on uninitialized runtime");
	EXPECT_DEATH (orva_compile_method (NULL), "compile method called on uninitialized runtime");
}

TEST_F (Invoke, PassesItsArgumentsAndResultThrough)
{
	NEED_CORLIB ();
	OrvaMethod *m = method (vt ("Base"), "M");
	// Serves as receiver, parameter and result at once. Only its address counts, since the
	// recording hook never reads through it.
	int obj;
	void *params [1] = { &obj };
	OrvaObject *exc = NULL;
	invoke_result = (OrvaObject *) &obj;
	// The no-exec setting must not keep a call from reaching the hook, so the same checks run with
	// it off and on. It is process-wide and is therefore switched off after the loop.
	for (gboolean no_exec : { FALSE, TRUE }) {
		orva_runtime_set_no_exec (no_exec);
		calls.clear ();
		EXPECT_EQ (orva_runtime_invoke (m, &obj, params, &exc), (OrvaObject *) &obj);
		ASSERT_EQ (calls.size (), 1u);
		EXPECT_EQ (calls [0].method, m);
		EXPECT_EQ (calls [0].obj, &obj);
		EXPECT_EQ (calls [0].params, params);
		EXPECT_EQ (calls [0].exc, &exc);
	}
	orva_runtime_set_no_exec (FALSE);
}

TEST_F (Invoke, ObjectInitRunsTheParameterlessConstructor)
{
	NEED_CORLIB ();
	OrvaClass *exception = orva_class_from_name (core_image (), "System", "Exception");
	ASSERT_NE (exception, nullptr);
	FakeObject *o = fake_object (exception);
	orva_runtime_object_init (&o->header);
	ASSERT_EQ (calls.size (), 1u);
	EXPECT_STREQ (calls [0].method->name, ".ctor");
	EXPECT_EQ (calls [0].method->klass, exception);
	// The class and the name alone would also fit a constructor that takes arguments; the count
	// shows that the parameterless one was chosen.
	EXPECT_EQ (orva_method_signature (calls [0].method)->param_count, 0);
	EXPECT_EQ (calls [0].obj, &o->header);
	EXPECT_EQ (calls [0].exc, nullptr);

	free (o);
}

TEST (InvokeDeathTest, ObjectInitWithoutParameterlessConstructor)
{
	NEED_CORLIB ();
	// This is a plain TEST without the fixture's SetUp, so it installs the hook itself. Otherwise
	// the call could die with the message about an uninitialised runtime instead of the expected
	// one.
	orva_install_runtime_invoke (recording_invoke);
	OrvaClass *string_class = orva_defaults.string_class;
	FakeObject *o = fake_object (string_class);
	ASSERT_NE (string_class, nullptr);
	EXPECT_DEATH (orva_runtime_object_init (&o->header), "Could not lookup zero argument constructor for class System.String");
}

TEST_F (Invoke, VirtualMethodOfAnObject)
{
	NEED_CORLIB ();
	OrvaClass *base = vt ("Base"), *derived = vt ("Derived"), *same = vt ("Same"), *iface = vt ("IFace");
	OrvaClass *impl = vt ("Impl"), *reimpl = vt ("ReImpl"), *inherits = vt ("Inherits");
	// Each row gives the class of the object, the method named by the caller and the one that has
	// to run. The result may belong to another class than the object's: calling Base's M on a Same
	// object expects Derived's M, and calling IFace's F on an Inherits object expects Impl's F.
	struct {
		OrvaClass *object_class;
		OrvaMethod *called;
		OrvaMethod *expected;
	} cases [] = {
		{ derived, method (base, "M"), method (derived, "M") },
		{ same, method (base, "M"), method (derived, "M") },
		{ derived, method (base, "N"), method (base, "N") }, // Derived's N has a new slot
		{ same, method (derived, "N"), method (derived, "N") },
		{ derived, method (base, "Plain"), method (base, "Plain") }, // not virtual
		{ impl, method (iface, "F"), method (impl, "F") },
		{ reimpl, method (iface, "G"), method (reimpl, "G") },
		{ inherits, method (iface, "F"), method (impl, "F") },
	};
	for (const auto &c : cases) {
		FakeObject *o = fake_object (c.object_class);
		EXPECT_EQ (orva_object_get_virtual_method (&o->header, c.called), c.expected)
		        << c.object_class->name << " " << c.called->klass->name << "::" << c.called->name;
		free (o);
	}
}

TEST_F (Invoke, ToStringCallsTheOverride)
{
	NEED_CORLIB ();
	OrvaClass *int32 = orva_defaults.int32_class;
	FakeObject *boxed = fake_object (int32);
	OrvaObject *exc = NULL;
	orva_object_to_string (&boxed->header, &exc);
	ASSERT_EQ (calls.size (), 1u);
	EXPECT_EQ (calls [0].method->klass, int32);
	EXPECT_STREQ (calls [0].method->name, "ToString");
	EXPECT_EQ (calls [0].obj, &boxed->value); // a value type's override gets the unboxed value
	EXPECT_EQ (calls [0].exc, &exc);

	FakeObject *plain = fake_object (vt ("Base")); // no override: Object's own
	calls.clear ();
	orva_object_to_string (&plain->header, NULL);
	ASSERT_EQ (calls.size (), 1u);
	EXPECT_EQ (calls [0].method->klass, orva_defaults.object_class);
	// Object is no value type, so the receiver is the object itself and not the address behind its
	// header.
	EXPECT_EQ (calls [0].obj, &plain->header);
	free (boxed);
	free (plain);
}

TEST_F (Invoke, DelegateInvoke)
{
	NEED_CORLIB ();
	OrvaClass *handler = orva_class_from_name (core_image (), "System", "EventHandler");
	ASSERT_NE (handler, nullptr);
	OrvaMethod *invoke = orva_get_delegate_invoke (handler);
	ASSERT_NE (invoke, nullptr);
	EXPECT_STREQ (invoke->name, "Invoke");
	FakeObject *d = fake_object (handler);
	// EventHandler takes a sender and its event arguments, hence two entries. They may be null
	// because nothing executes; the test only checks that this very array is handed on.
	void *params [2] = { NULL, NULL };
	orva_runtime_delegate_invoke (&d->header, params, NULL);
	ASSERT_EQ (calls.size (), 1u);
	EXPECT_EQ (calls [0].method, invoke);
	EXPECT_EQ (calls [0].obj, &d->header);
	EXPECT_EQ (calls [0].params, params);
	free (d);
}
