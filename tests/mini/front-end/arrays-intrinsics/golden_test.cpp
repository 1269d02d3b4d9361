// The IR of typical array, string, monitor, interlocked, delegate, filter, localloc and wrapper
// code against reviewed texts in goldens/. Addresses differ between runs and print as [ptr].
// ORVA_UPDATE_GOLDENS=1 rewrites the files instead of comparing.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "metadata/types/member-loader.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/jit-startup.h"
#include "tests/common/golden.h"
#include "tests/mini/front-end/arrays-intrinsics/arrays_support.h"

namespace {

OrvaType *
t_i4 ()
{
	return harness_type (ORVA_TYPE_I4);
}
OrvaType *
t_obj ()
{
	return harness_type (ORVA_TYPE_OBJECT);
}
OrvaType *
t_void ()
{
	return harness_type (ORVA_TYPE_VOID);
}

// Each name maps to its own file, so "array_loop" is compared with array_loop.txt under
// ARRAYS_GOLDEN_DIR, and two tests must not share a name. Masking comes first because addresses
// change between runs. It also means a text cannot tell one pointer from another, so a test that
// cares which pointer was emitted has to check the instruction itself.
void
check_golden (const char *name, const std::string &ir)
{
	check_golden_file (std::string (ARRAYS_GOLDEN_DIR) + "/" + name + ".txt", golden_mask_addresses (ir));
}

// Copies the record before setting the flag, so the by-value type passed in stays as it was. The
// copy is shallow and is not freed here.
OrvaType *
byref (OrvaType *t)
{
	OrvaType *r = (OrvaType *) calloc (1, sizeof (OrvaType));
	*r = *t;
	r->byref = 1;
	return r;
}

// Calls the intrinsic expander directly, without translating any IL. Without hasthis the method
// gets flag 0x10, the static bit of ECMA-335; with it, args must begin with the receiver. A null
// result means the call was not expanded, which is why callers wrap this in ASSERT_TRUE.
OrvaInst *
intrinsic (BuilderCompile &b, OrvaClass *k, const char *name, OrvaType *ret, std::vector<OrvaType *> params,
        bool hasthis, std::vector<OrvaInst *> args)
{
	OrvaMethodSignature *sig = make_sig (ret, params, hasthis);
	OrvaMethod *m = make_method (k, name, sig, hasthis ? 0 : 0x10);
	return mini_emit_inst_for_method (b.cfg (), m, sig, args.data ());
}

TEST (ArraysAndOpsGolden, ArrayLoop)
{
	// The branch operand 0xF9 is -7, counted from the end of the two-byte brtrue.s. That
	// instruction starts at offset 5 and ends at 7, so the target is 7 - 7 = 0, the first ldloc.
	ArraysTr r;
	// L: ldloc.0; ldloc.1; ldelem.i4; pop; ldloc.1; brtrue.s L; ret
	ASSERT_GE (r.run ({ array_of (orva_defaults.int32_class), t_i4 () }, { 0x06, 0x07, 0x94, 0x26, 0x07, 0x2D, 0xF9, 0x2A }), 0)
	        << r.t.message;
	check_golden ("array_loop", r.t.text ());
}

TEST (ArraysAndOpsGolden, StringIndexing)
{
	arrays_init_world ();
	BuilderCompile b;
	// Both expansions go into the same compile and share the receiver, so the golden text holds
	// the length code followed by the character code.
	OrvaInst *s = b.value (S_OBJ), *i = b.value (S_I4);
	ASSERT_TRUE (intrinsic (b, orva_defaults.string_class, "get_Length", t_i4 (), {}, true, { s }));
	ASSERT_TRUE (intrinsic (b, orva_defaults.string_class, "get_Chars", harness_type (ORVA_TYPE_CHAR), { t_i4 () }, true, { s, i }));
	check_golden ("string_indexing", canonical_ir (b.cfg ()));
}

TEST (ArraysAndOpsGolden, LockWithTakenFlag)
{
	arrays_init_world ();
	// The signature is a process-wide global that outlives the test, so it is made only when
	// nothing has set it yet.
	if (!helper_sig_monitor_enter_exit_trampoline)
		helper_sig_monitor_enter_exit_trampoline = make_sig (t_void (), {});
	BuilderCompile b;
	OrvaType *taken = byref (harness_type (ORVA_TYPE_BOOLEAN));
	// Must be in place before Enter is expanded: without a fast path the two-argument form yields
	// null and the assertion below would stop the test.
	arrays ().monitor_fast_path = make_method (orva_defaults.monitor_class, "FastMonitorEnterV4", make_sig (t_void (), { t_obj (), taken }), 0x10);
	// The method being compiled has to be some method other than the fast path, because Enter is
	// not expanded inside the fast path itself.
	b.cfg ()->method = make_method (harness_class ("Tests", "Locker", false), "Run", make_sig (t_void (), {}), 0x10);
	OrvaInst *o = b.value (S_OBJ), *flag = b.value (S_MP);
	ASSERT_TRUE (intrinsic (b, orva_defaults.monitor_class, "Enter", t_void (), { t_obj (), taken }, false, { o, flag }));
	ASSERT_TRUE (intrinsic (b, orva_defaults.monitor_class, "Exit", t_void (), { t_obj () }, false, { o }));
	check_golden ("lock_taken", canonical_ir (b.cfg ()));
}

TEST (ArraysAndOpsGolden, InterlockedIncrement)
{
	arrays_init_world ();
	OrvaClass *il = harness_class ("System.Threading", "Interlocked", false);
	// The harness builds the class from bare names, so it is placed in the corlib image by hand.
	il->image = orva_defaults.corlib;
	BuilderCompile b;
	ASSERT_TRUE (intrinsic (b, il, "Increment", t_i4 (), { byref (t_i4 ()) }, false, { b.value (S_MP) }));
	check_golden ("interlocked_increment", canonical_ir (b.cfg ()));
}

TEST (ArraysAndOpsGolden, StaticDelegate)
{
	ArraysTr r;
	OrvaClass *target = harness_class ("Tests", "Target", false);
	OrvaClass *action = harness_class ("System", "Action", false);
	action->parent = orva_defaults.multicastdelegate_class;
	// Two neighbouring tokens: TOK_METHOD is the static target and TOK_METHOD + 1 the delegate
	// constructor. The IL below uses them in that order.
	arrays ().methods [TOK_METHOD] = make_method (target, "S", make_sig (t_void (), {}), 0x10);
	arrays ().methods [TOK_METHOD + 1] = make_method (action, ".ctor", make_sig (t_void (), { t_obj (), harness_type (ORVA_TYPE_I) }, true), 0);
	arrays ().delegate_invokes [action] = make_method (action, "Invoke", make_sig (t_void (), {}, true), 0);
	// Decodes to ldnull; ldftn TOK_METHOD; newobj TOK_METHOD + 1; pop; ret. The null is the
	// delegate's target object, since a static method has none.
	std::vector<guint8> il = il_tok ({ 0x14, 0xFE, 0x06 }, TOK_METHOD, { 0x73 });
	il = il_tok (il, TOK_METHOD + 1, { 0x26, 0x2A });
	ASSERT_GE (r.run ({}, il), 0) << r.t.message;
	check_golden ("delegate_static", r.t.text ());
}

TEST (ArraysAndOpsGolden, FilterAndRethrow)
{
	ArraysTr r;
	register_helper ("orva_thread_get_undeniable_exception", (gconstpointer) orva_thread_get_undeniable_exception, "object");
	// try { leave } filter { pop; ldc.i4.1; endfilter } { rethrow } ret
	r.t.clauses = { { 1, 0, 4, 8, 2, 4 } };
	// Offsets behind the clause: the try covers 0 to 3, the filter starts at 4 and the rethrow
	// handler covers 8 to 9. The leave.s ends at 4 and its operand is 6, so it lands on the ret at
	// 10. Adding or removing a byte means changing both the clause and that operand.
	ASSERT_GE (r.run ({}, { 0x16, 0x26, 0xDE, 0x06, 0x26, 0x17, 0xFE, 0x11, 0xFE, 0x1A, 0x2A }), 0) << r.t.message;
	check_golden ("filter_rethrow", r.t.text ());
}

TEST (ArraysAndOpsGolden, Localloc)
{
	ArraysTr r;
	// The size is read from an int32 local instead of a constant, so the text records the form
	// whose size is known only at run time.
	ASSERT_GE (r.run ({ t_i4 () }, { 0x06, 0xFE, 0x0F, 0x26, 0x2A }), 0) << r.t.message;
	check_golden ("localloc", r.t.text ());
}

// The tests here use only its address and signature; none of them calls it.
extern "C" int
arrays_golden_helper (int a, int b)
{
	return a - b;
}

// Translates a body as a wrapper method of the given kind and compares its IR with the golden of
// the same name. Each use takes a new instance, so one wrapper's translation does not end up in
// another's text.
struct WrapperGolden {
	ArraysTr r;
	void run (const char *name, std::vector<OrvaType *> locals, std::vector<guint8> il, std::vector<gpointer> data, int kind)
	{
		r.t.locals = locals;
		r.t.il = il;
		// The method record must exist before its kind and data can be attached, because
		// wrapper_data is keyed by the method pointer. The translation in run comes last, as it
		// needs both.
		r.t.prepare ();
		r.t.method->wrapper_type = kind;
		arrays ().wrapper_data [r.t.method] = data;
		ASSERT_GE (r.run (locals, il), 0) << name << ": " << r.t.message;
		check_golden (name, r.t.text ());
	}
};

TEST (ArraysAndOpsGolden, Wrappers)
{
	arrays_init_world ();
	// Built once and kept for the life of the process. Flag 0x20 is the interface bit of ECMA-335,
	// and it makes the two cast wrappers below take the interface path.
	static OrvaClass *iface = [] {
		OrvaClass *c = harness_class ("Tests", "IGolden", false);
		c->flags |= 0x20;
		return c;
	}();
	// Looking up one helper guards all three registrations, so they have to stay together in this
	// block. Each signature is filled in through the record that registration created.
	if (!orva_find_jit_icall_by_addr ((gconstpointer) arrays_golden_helper)) {
		register_test_icall ("arrays_golden_helper", (gconstpointer) arrays_golden_helper);
		orva_find_jit_icall_by_addr ((gconstpointer) arrays_golden_helper)->sig = make_sig (t_i4 (), { t_i4 (), t_i4 () });
		register_test_icall ("orva_jit_thread_attach", (gconstpointer) orva_jit_thread_attach);
		orva_find_jit_icall_by_addr ((gconstpointer) orva_jit_thread_attach)->sig = make_sig (harness_type (ORVA_TYPE_I), { harness_type (ORVA_TYPE_I) });
		register_test_icall ("orva_jit_set_domain", (gconstpointer) orva_jit_set_domain);
		orva_find_jit_icall_by_addr ((gconstpointer) orva_jit_set_domain)->sig = make_sig (t_void (), { harness_type (ORVA_TYPE_I) });
	}
	{
		WrapperGolden w; // the isinst wrapper of an interface: ldloc.0; orva_cisinst; pop; ret
		w.run ("wrapper_cisinst", { t_obj () }, il_tok ({ 0x06, 0xF0, 0x07 }, 1, { 0x26, 0x2A }), { iface }, ORVA_WRAPPER_UNKNOWN);
	}
	{
		WrapperGolden w; // the castclass wrapper
		w.run ("wrapper_ccastclass", { t_obj () }, il_tok ({ 0x06, 0xF0, 0x08 }, 1, { 0x26, 0x2A }), { iface }, ORVA_WRAPPER_UNKNOWN);
	}
	{
		WrapperGolden w; // a native-to-managed wrapper: attach, not-taken, a helper call, detach
		// The 0x17 and 0x18 push 1 and 2 as the helper's two arguments. The operand 1 added by
		// il_tok selects the first entry of the data list, so numbering starts at one. The 0x26
		// then drops the helper's result before the detach.
		std::vector<guint8> il = { 0xF0, 0x11, 0xF0, 0x0C, 0x17, 0x18, 0xF0, 0x00 };
		il = il_tok (il, 1, { 0x26, 0xF0, 0x12, 0x2A });
		w.run ("wrapper_native_to_managed", {}, il, { (gpointer) arrays_golden_helper }, ORVA_WRAPPER_NATIVE_TO_MANAGED);
	}
	{
		WrapperGolden w; // an internal-call wrapper: the helper's address by name
		w.run ("wrapper_jit_icall_addr", {}, il_tok ({ 0xF0, 0x13 }, 1, { 0x26, 0x2A }), { (gpointer) arrays_golden_helper }, ORVA_WRAPPER_MANAGED_TO_NATIVE);
	}
}

} // namespace
