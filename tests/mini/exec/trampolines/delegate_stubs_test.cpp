// The delegate invoke stubs for every parameter count: without a target the arguments move down
// over the delegate and arrive in order; what the stubs cannot serve gets none; a second request
// returns the first stub; each new stub is announced to the debugger subsystem with its size.
#include <gtest/gtest.h>

#include <vector>

#include "tramp_support.h"
#include "mini/exec/jit-helpers.h"

namespace {

std::vector<std::pair<gpointer, int>> announced;

} // namespace

extern "C" void
orva_debug_add_delegate_trampoline (gpointer code, int size)
{
	announced.push_back ({ code, size });
}

namespace {

OrvaMethodSignature *
sig_of (int count, int param_type = ORVA_TYPE_I4, int ret_type = ORVA_TYPE_I4)
{
	OrvaMethodSignature *sig =
	        (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + (count + 1) * sizeof (OrvaType *));
	OrvaType *ret = (OrvaType *) calloc (1, sizeof (OrvaType));
	ret->type = ret_type;
	sig->ret = ret;
	sig->param_count = (guint16) count;
	for (int i = 0; i < count; i++) {
		OrvaType *t = (OrvaType *) calloc (1, sizeof (OrvaType));
		t->type = i == count - 1 ? param_type : ORVA_TYPE_I4;
		sig->params [i] = t;
	}
	return sig;
}

// The method a delegate without a target runs: folds its arguments in order.
int
fold (int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9)
{
	int v [] = { a0, a1, a2, a3, a4, a5, a6, a7, a8, a9 };
	int h = 0;
	for (int x : v)
		h = h * 31 + x;
	return h;
}

TEST (DelegateInvokeStubs, EveryCountUpToTenMovesTheArgumentsInOrder)
{
	OrvaDelegate d;
	memset (&d, 0, sizeof d);
	d.method_ptr = (gpointer) fold;
	for (int n = 0; n <= 10; n++) {
		gpointer stub = orva_arch_get_delegate_invoke_impl (sig_of (n), FALSE);
		ASSERT_NE (nullptr, stub) << n;
		typedef int (*Call) (OrvaDelegate *, int, int, int, int, int, int, int, int, int, int, int);
		int args [11];
		for (int i = 0; i < 11; i++)
			args [i] = 1000 * (n + 1) + i;
		int r = ((Call) stub) (&d, args [0], args [1], args [2], args [3], args [4], args [5], args [6], args [7], args [8],
		        args [9], args [10]);
		// The first n words move down one place over the delegate; the words past them stay.
		int words [10];
		for (int i = 0; i < 10; i++)
			words [i] = i < n ? args [i] : i == 0 ? (int) (gsize) &d :
			                                        args [i - 1];
		EXPECT_EQ (fold (words [0], words [1], words [2], words [3], words [4], words [5], words [6], words [7], words [8],
		                   words [9]),
		        r)
		        << n;
		EXPECT_EQ (stub, orva_arch_get_delegate_invoke_impl (sig_of (n), FALSE)) << "cached " << n;
	}
}

TEST (DelegateInvokeStubs, WhatTheStubsCannotServeGetsNone)
{
	EXPECT_EQ (nullptr, orva_arch_get_delegate_invoke_impl (sig_of (11), FALSE));
	EXPECT_EQ (nullptr, orva_arch_get_delegate_invoke_impl (sig_of (11), TRUE));
	EXPECT_EQ (nullptr, orva_arch_get_delegate_invoke_impl (sig_of (2, ORVA_TYPE_I8), FALSE));
	EXPECT_EQ (nullptr, orva_arch_get_delegate_invoke_impl (sig_of (1, ORVA_TYPE_R8), FALSE));
	OrvaMethodSignature *sret = sig_of (1, ORVA_TYPE_I4, ORVA_TYPE_VALUETYPE);
	OrvaClass *klass = (OrvaClass *) calloc (1, sizeof (OrvaClass));
	sret->ret->data.klass = klass;
	EXPECT_EQ (nullptr, orva_arch_get_delegate_invoke_impl (sret, FALSE));
	EXPECT_EQ (nullptr, orva_arch_get_delegate_invoke_impl (sret, TRUE));
	EXPECT_NE (nullptr, orva_arch_get_delegate_invoke_impl (sig_of (10), TRUE));
}

TEST (DelegateInvokeStubs, EachNewStubIsAnnouncedWithItsSize)
{
	announced.clear ();
	guint32 len = 0;
	gpointer stub = get_delegate_invoke_impl (FALSE, 2, &len);
	ASSERT_EQ (1u, announced.size ());
	EXPECT_EQ (stub, announced [0].first);
	EXPECT_EQ (23, announced [0].second);
	stub = get_delegate_invoke_impl (TRUE, 0, &len);
	ASSERT_EQ (2u, announced.size ());
	EXPECT_EQ (stub, announced [1].first);
	EXPECT_EQ ((int) len, announced [1].second);
}

} // namespace
