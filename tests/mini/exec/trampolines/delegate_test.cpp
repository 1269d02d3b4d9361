// Delegate invocation: the invoke stubs run on hand-made delegates, and the delegate trampoline
// binds a delegate on its first invocation and lets later delegates of the same method skip it.
#include <gtest/gtest.h>

#include "tramp_support.h"

namespace {

// Builds a signature with room for its parameter pointers behind the record, and gives each
// parameter a zeroed type record of its own. The int return type is one static record shared by
// every signature made here. Nothing frees these records, so a stub or a cached entry may keep
// pointing at them.
OrvaMethodSignature *
make_sig (bool hasthis, std::initializer_list<int> params)
{
	OrvaMethodSignature *sig =
	        (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + params.size () * sizeof (OrvaType *));
	static OrvaType int_type;
	int_type.type = ORVA_TYPE_I4;
	sig->ret = &int_type;
	sig->hasthis = hasthis;
	sig->param_count = (guint16) params.size ();
	int i = 0;
	for (int t : params) {
		OrvaType *ty = (OrvaType *) calloc (1, sizeof (OrvaType));
		ty->type = t;
		sig->params [i++] = ty;
	}
	return sig;
}

// The double of orva_get_delegate_invoke at the end of the file returns this for every class, so
// the trampoline test fills it in before asking for trampoline info.
OrvaMethod *invoke_method;

// Makes a delegate large enough to be read as a multicast one. The object from tramp_test_object
// is grown with realloc, which leaves the added bytes undefined, so everything past the object
// header is zeroed while the header keeps its class. A null method is fine when the test sets
// method_ptr itself.
OrvaDelegate *
make_delegate (OrvaObject *target, OrvaMethod *method)
{
	static OrvaClass *klass = tramp_test_class ("Func", NULL);
	OrvaDelegate *d = (OrvaDelegate *) tramp_test_object (klass);
	d = (OrvaDelegate *) realloc (d, sizeof (OrvaMulticastDelegate));
	memset ((char *) d + sizeof (OrvaObject), 0, sizeof (OrvaMulticastDelegate) - sizeof (OrvaObject));
	d->target = target;
	d->method = method;
	return d;
}

// The result is odd only if a non-null target arrived in the first place: 20 gives 41, 5 gives 11
// and 6 gives 13.
int
with_target (OrvaObject *self, int x)
{
	return x * 2 + (self ? 1 : 0);
}

int
without_target (int a, void *b)
{
	return a + (b ? 100 : 0);
}

TEST (DelegateInvokeStub, WithTargetReplacesTheDelegateByItsTarget)
{
	tramp_test_runtime ();
	OrvaObject *target = tramp_test_object (tramp_exception_class ());
	OrvaDelegate *d = make_delegate (target, NULL);
	d->method_ptr = (gpointer) with_target;
	gpointer stub = orva_arch_get_delegate_invoke_impl (make_sig (true, { ORVA_TYPE_I4 }), TRUE);
	EXPECT_EQ (((int (*) (OrvaDelegate *, int)) stub) (d, 20), 41);
}

TEST (DelegateInvokeStub, WithoutTargetMovesTheArgumentsDown)
{
	tramp_test_runtime ();
	OrvaDelegate *d = make_delegate (NULL, NULL);
	d->method_ptr = (gpointer) without_target;
	OrvaMethodSignature *sig = make_sig (false, { ORVA_TYPE_I4, ORVA_TYPE_OBJECT });
	gpointer stub = orva_arch_get_delegate_invoke_impl (sig, FALSE);
	// The stub turns (d, 7, d) into (7, d). The second argument is non-null, so 100 is added to 7;
	// without the move, the first term would be the delegate's address.
	EXPECT_EQ (((int (*) (OrvaDelegate *, int, void *)) stub) (d, 7, d), 107);
	guint32 len = 0;
	get_delegate_invoke_impl (FALSE, 2, &len);
	EXPECT_EQ (len, 23u);
	// A 64-bit parameter gets no stub.
	EXPECT_EQ (orva_arch_get_delegate_invoke_impl (make_sig (false, { ORVA_TYPE_I8 }), FALSE), nullptr);
}

gpointer
compile_to_with_target (OrvaMethod *)
{
	return (gpointer) with_target;
}

TEST (DelegateTrampoline, FirstInvocationBindsAndLaterDelegatesSkipTheTrampoline)
{
	tramp_test_runtime ();
	invoke_method = tramp_test_method ("Invoke");
	invoke_method->signature = make_sig (true, { ORVA_TYPE_I4 });
	OrvaMethod *run = tramp_test_method ("Run");
	run->signature = make_sig (true, { ORVA_TYPE_I4 });
	static OrvaClass *klass = tramp_test_class ("Func1", NULL);
	test_compile_result = compile_to_with_target;

	OrvaDelegateTrampInfo *info =
	        (OrvaDelegateTrampInfo *) orva_create_delegate_trampoline_info (tramp_test_domain (), klass, run);
	EXPECT_EQ (orva_create_delegate_trampoline_info (tramp_test_domain (), klass, run), (gpointer) info);
	OrvaObject *target = tramp_test_object (tramp_exception_class ());

	OrvaDelegate *first = make_delegate (target, run);
	first->invoke_impl = info->invoke_impl;
	first->method_ptr = info->method_ptr;
	// Compared as a difference, because other tests may already have raised the counter.
	gint32 calls = orva_trampoline_calls;
	EXPECT_EQ (((int (*) (OrvaDelegate *, int)) first->invoke_impl) (first, 5), 11);
	EXPECT_EQ (orva_trampoline_calls, calls + 1);
	EXPECT_EQ (first->method_ptr, (gpointer) with_target);

	// Filled from info only after the first call, so it picks up what binding left there. The
	// unchanged counter below shows that this call went straight to the method.
	OrvaDelegate *second = make_delegate (target, run);
	second->invoke_impl = info->invoke_impl;
	second->method_ptr = info->method_ptr;
	EXPECT_EQ (((int (*) (OrvaDelegate *, int)) second->invoke_impl) (second, 6), 13);
	EXPECT_EQ (orva_trampoline_calls, calls + 1);
}

} // namespace

extern "C" OrvaMethod *
orva_get_delegate_invoke (OrvaClass *)
{
	return invoke_method;
}
extern "C" OrvaMethodSignature *
orva_method_signature (OrvaMethod *m)
{
	return m->signature;
}
