// Canonical IR of whole translations: calls of every dispatch kind, a rejected inline,
// array and string construction, a literal, and an exception thrown from a cold block.
#include <gtest/gtest.h>

#include <functional>

#include "metadata/types/member-loader.h"
#include "tests/mini/front-end/calls/calls_support.h"

namespace {

// setup fills in the IL, the options and any classes before the run; expected is compared with the
// complete text of the translation, so one extra instruction or a changed register number fails
// the row.
struct Golden {
	const char *name;
	std::function<void (F4Translation &)> setup;
	const char *expected;
};

OrvaClass *
klass ()
{
	static OrvaClass *k = test_class ("Golden");
	return k;
}

OrvaMethodSignature *
instance_sig ()
{
	return make_sig (ty (ORVA_TYPE_I4), { ty (ORVA_TYPE_I4) }, true);
}

// Receiver (ldnull), argument 2, the call, pop, ret.
void
instance_call (F4Translation &t, guint8 opcode, OrvaMethod *m)
{
	// The IL is ldnull, ldc.i4.2, the call, pop and ret. In the goldens the null receiver becomes
	// R0 and the argument R1; the pop leaves no instruction, and ret becomes the br to the exit
	// block.
	t.il = { 0x14, 0x18 };
	op_tok (t.il, opcode, method_token (m));
	t.il.insert (t.il.end (), { 0x26, 0x2A });
}

const Golden goldens [] = {
	{ "static call",
	        [] (F4Translation &t) {
	                // A static callee has no receiver, so this is the shortest text: the argument,
	                // the call and the branch. The instance call below adds checkthis and not_null
	                // because callvirt must fail on a null receiver even when nothing is
	                // dispatched.
	                IlMethod m = bodiless_method (klass (), "S", make_sig (ty (ORVA_TYPE_I4), { ty (ORVA_TYPE_I4) }), 0x10);
	                t.il = { 0x18 };
	                op_tok (t.il, 0x28, m.token);
	                t.il.insert (t.il.end (), { 0x26, 0x2A });
	        },
	        "B0: out: B1\n"
	        "B1: out: B2\n"
	        "B2: il=0 out: B3\n"
	        "  iconst R0 [2] :i4\n"
	        "  call R1 :i4\n"
	        "  br [B3]\n"
	        "B3: out:\n" },
	{ "instance call",
	        [] (F4Translation &t) { instance_call (t, 0x6F, make_method (klass (), "I", instance_sig (), 0)); },
	        "B0: out: B1\n"
	        "B1: out: B2\n"
	        "B2: il=0 out: B3\n"
	        "  iconst R0 :obj\n"
	        "  iconst R1 [2] :i4\n"
	        "  checkthis <- R0\n"
	        "  not_null <- R0\n"
	        "  call R2 :i4\n"
	        "  br [B3]\n"
	        "B3: out:\n" },
	{ "virtual call",
	        [] (F4Translation &t) {
	                OrvaMethod *m = make_method (klass (), "V", instance_sig (), 0x40);
	                // The slot is not printed, so the golden fixes the sequence and not the
	                // offset. No checkthis appears: loading through R0 already faults on a null
	                // receiver.
	                m->slot = 5;
	                instance_call (t, 0x6F, m);
	        },
	        "B0: out: B1\n"
	        "B1: out: B2\n"
	        "B2: il=0 out: B3\n"
	        "  iconst R0 :obj\n"
	        "  iconst R1 [2] :i4\n"
	        "  load_membase R2 <- R0 :ptr\n"
	        "  call_membase R3 <- R2 :i4\n"
	        "  br [B3]\n"
	        "B3: out:\n" },
	{ "interface call",
	        [] (F4Translation &t) {
	                OrvaClass *itf = test_class ("IGolden");
	                // 0xa0 marks the class as an abstract interface. The method gets dispatch slot
	                // 7 by hand. Compared with the virtual call, the text has one more pointer
	                // constant, R3, between the load and the call.
	                itf->flags = 0xa0;
	                OrvaMethod *m = make_method (itf, "Do", instance_sig (), 0x5c0);
	                test_imt_slots () [m] = 7;
	                instance_call (t, 0x6F, m);
	        },
	        "B0: out: B1\n"
	        "B1: out: B2\n"
	        "B2: il=0 out: B3\n"
	        "  iconst R0 :obj\n"
	        "  iconst R1 [2] :i4\n"
	        "  load_membase R2 <- R0 :ptr\n"
	        "  iconst R3 :ptr\n"
	        "  call_membase R4 <- R2 :i4\n"
	        "  br [B3]\n"
	        "B3: out:\n" },
	{ "generic virtual call",
	        [] (F4Translation &t) {
	                OrvaMethodSignature *sig = instance_sig ();
	                // A generic parameter count without the inflated marks would be rejected as
	                // invalid, so the method and its signature carry both. In the text the pointer
	                // constant R2 is made before the load and copied to R4 just ahead of the call.
	                sig->generic_param_count = 1;
	                sig->is_inflated = 1;
	                OrvaMethod *m = make_method (klass (), "G", sig, 0x40);
	                m->is_inflated = 1;
	                m->slot = 6;
	                instance_call (t, 0x6F, m);
	        },
	        "B0: out: B1\n"
	        "B1: out: B2\n"
	        "B2: il=0 out: B3\n"
	        "  iconst R0 :obj\n"
	        "  iconst R1 [2] :i4\n"
	        "  iconst R2 :ptr\n"
	        "  load_membase R3 <- R0 :ptr\n"
	        "  move R4 <- R2 :ptr\n"
	        "  call_membase R5 <- R3 :i4\n"
	        "  br [B3]\n"
	        "B3: out:\n" },
	{ "delegate invoke",
	        [] (F4Translation &t) {
	                if (!orva_defaults.multicastdelegate_class)
		                orva_defaults.multicastdelegate_class = test_class ("MulticastDelegate");
	                OrvaClass *del = test_class ("Handler");
	                // The parent class is what makes Handler a delegate. The call then goes
	                // through the receiver R0 directly, with no load in between, and dummy_use
	                // keeps R0 in use until the call has returned.
	                del->parent = orva_defaults.multicastdelegate_class;
	                instance_call (t, 0x6F, make_method (del, "Invoke", instance_sig (), 0x1c0));
	        },
	        "B0: out: B1\n"
	        "B1: out: B2\n"
	        "B2: il=0 out: B3\n"
	        "  iconst R0 :obj\n"
	        "  iconst R1 [2] :i4\n"
	        "  call_membase R2 <- R0 :i4\n"
	        "  dummy_use <- R0\n"
	        "  br [B3]\n"
	        "B3: out:\n" },
	{ "rejected getter",
	        [] (F4Translation &t) {
	                t.cfg ()->opt = ORVA_OPT_INLINE;
	                Il body = { 0x02 };
	                // The body is ldarg.0, 30 nops and ret, 32 bytes in all, which is over the
	                // default limit of 20. The expected text equals that of the static call, so a
	                // refused inline leaves no trace.
	                for (int i = 0; i < 30; ++i)
		                body.push_back (0x00);
	                body.push_back (0x2A);
	                IlMethod m = il_method (klass (), "get_Big", make_sig (ty (ORVA_TYPE_I4), { ty (ORVA_TYPE_I4) }), body, 0x10);
	                t.il = { 0x18 };
	                op_tok (t.il, 0x28, m.token);
	                t.il.insert (t.il.end (), { 0x26, 0x2A });
	        },
	        "B0: out: B1\n"
	        "B1: out: B2\n"
	        "B2: il=0 out: B3\n"
	        "  iconst R0 [2] :i4\n"
	        "  call R1 :i4\n"
	        "  br [B3]\n"
	        "B3: out:\n" },
	{ "newobj of an array",
	        [] (F4Translation &t) {
	                if (!orva_defaults.array_class)
		                orva_defaults.array_class = test_class ("Array");
	                OrvaClass *arr = test_class ("Int32[,]");
	                arr->parent = orva_defaults.array_class;
	                // The rank matches the two lengths the constructor takes. The lengths 2 and 3
	                // go to a single call that returns the object; there is no separate allocation
	                // followed by a constructor call.
	                arr->rank = 2;
	                IlMethod ctor = bodiless_method (arr, ".ctor", make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I4), ty (ORVA_TYPE_I4) }, true), 0);
	                t.il = { 0x18, 0x19 };
	                op_tok (t.il, 0x73, ctor.token);
	                t.il.insert (t.il.end (), { 0x26, 0x2A });
	        },
	        "B0: out: B1\n"
	        "B1: out: B2\n"
	        "B2: il=0 out: B3\n"
	        "  iconst R0 [2] :i4\n"
	        "  iconst R1 [3] :i4\n"
	        "  iconst R2 :ptr\n"
	        "  call R3 :obj\n"
	        "  br [B3]\n"
	        "B3: out:\n" },
	{ "newobj of a string",
	        [] (F4Translation &t) {
	                IlMethod ctor = bodiless_method (orva_defaults.string_class, ".ctor",
	                        make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_CHAR), ty (ORVA_TYPE_I4) }, true), 0);
	                // The mark tells the translation that this constructor produces the string
	                // itself. The text therefore has one call returning an object, as for the
	                // array, while the Oops row needs an allocation and then a voidcall.
	                ctor.method->string_ctor = 1;
	                orva_defaults.string_class->inited = 1;
	                t.il = { 0x18, 0x19 };
	                op_tok (t.il, 0x73, ctor.token);
	                t.il.insert (t.il.end (), { 0x26, 0x2A });
	        },
	        "B0: out: B1\n"
	        "B1: out: B2\n"
	        "B2: il=0 out: B3\n"
	        "  iconst R0 [2] :i4\n"
	        "  iconst R1 [3] :i4\n"
	        "  iconst R2 :ptr\n"
	        "  call R3 :obj\n"
	        "  br [B3]\n"
	        "B3: out:\n" },
	{ "ldstr",
	        [] (F4Translation &t) {
	                // A literal in ordinary code turns into an object constant with no call. The
	                // cold block in the next row loads its literal through a call instead.
	                op_tok (t.il, 0x72, 0x70000009);
	                t.il.insert (t.il.end (), { 0x26, 0x2A });
	        },
	        "B0: out: B1\n"
	        "B1: out: B2\n"
	        "B2: il=0 out: B3\n"
	        "  iconst R0 :obj\n"
	        "  br [B3]\n"
	        "B3: out:\n" },
	{ "throw in a cold block",
	        [] (F4Translation &t) {
	                OrvaClass *k = test_class ("Oops");
	                test_vtables () [k] = (OrvaVTable *) calloc (1, sizeof (OrvaVTable));
	                IlMethod ctor = bodiless_method (k, ".ctor", make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_STRING) }, true), 0);
	                // The branch is a two-byte brtrue.s at offset 1, so its distance 0x0B counts
	                // from 3 and lands on 14, the ret. Between them lie ldstr at 3, newobj at 8
	                // and throw at 13, which gives the blocks il=3 and il=14.
	                t.il = { 0x17, 0x2D, 0x0B };
	                // R2 [2] in the golden is the index part of this token, passed to the call
	                // that fetches the string. R5 is the new exception object, voidcall runs its
	                // constructor, and throw ends the block, so not_reached follows.
	                op_tok (t.il, 0x72, 0x70000002);
	                op_tok (t.il, 0x73, ctor.token);
	                t.il.insert (t.il.end (), { 0x7A, 0x2A });
	        },
	        "B0: out: B1\n"
	        "B1: out: B2\n"
	        "B2: il=0 out: B4 B3\n"
	        "  iconst R0 [1] :i4\n"
	        "  icompare_imm <- R0 [0] :i4\n"
	        "  int_bne_un [B4 B3]\n"
	        "B3: il=3 cold out: B5\n"
	        "  iconst R1 :ptr\n"
	        "  iconst R2 [2] :i4\n"
	        "  call R3 :obj\n"
	        "  iconst R4 :ptr\n"
	        "  call R5 :obj\n"
	        "  not_null <- R5\n"
	        "  voidcall\n"
	        "  throw <- R5\n"
	        "  not_reached\n"
	        "B4: il=14 out: B5\n"
	        "  br [B5]\n"
	        "B5: out:\n" },
};

TEST (Goldens, CanonicalIr)
{
	for (const Golden &g : goldens) {
		F4Translation t;
		g.setup (t);
		// A translation that fails ends the whole test here, while a differing text is only
		// recorded and the remaining rows still run.
		ASSERT_GE (t.run (), 0) << g.name << ": " << t.message;
		EXPECT_EQ (g.expected, t.text ()) << g.name;
	}
}

} // namespace
