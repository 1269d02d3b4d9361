// The stubs handed to ahead-of-time images, what call sites pass in EDX, and the naming of code
// addresses for a debugger.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>

#include "tramp_support.h"
#include "mini/exec/jit-helpers.h"

namespace {

std::string
stdout_of (void (*run) (void *), void *arg)
{
	testing::internal::CaptureStdout ();
	run (arg);
	return testing::internal::GetCapturedStdout ();
}

TEST (StubLists, EveryDelegateStubOnceWithItsSize)
{
	std::map<std::string, guint32> sizes;
	for (OrvaegSList *l = orva_arch_get_delegate_invoke_impls (); l; l = l->next) {
		OrvaTrampInfo *info = (OrvaTrampInfo *) l->data;
		ASSERT_NE (nullptr, info->code);
		EXPECT_TRUE (sizes.emplace (info->name, info->code_size).second) << info->name;
	}
	ASSERT_EQ (11u, sizes.size ());
	// with a target: load, swap in the target, jump through method_ptr
	EXPECT_EQ (14u, sizes ["delegate_invoke_impl_has_target"]);
	// without one: 4 bytes to load the delegate, 8 per moved argument, 3 for the jump
	for (int n = 0; n <= 9; n++)
		EXPECT_EQ (4u + 8u * n + 3u, sizes ["delegate_invoke_impl_target_" + std::to_string (n)]) << n;
}

TEST (StubLists, GeneralRgctxFetchContinuesAtTheRecordsCode)
{
	OrvaTrampInfo *info = nullptr;
	guint8 *code = (guint8 *) orva_arch_create_general_rgctx_lazy_fetch_trampoline (&info, TRUE);
	// mov eax, [edx+4]; mov edx, [esp+4]; jmp eax
	const guint8 want [] = { 0x8B, 0x42, 0x04, 0x8B, 0x54, 0x24, 0x04, 0xFF, 0xE0 };
	ASSERT_NE (nullptr, info);
	EXPECT_STREQ ("rgctx_fetch_trampoline_general", info->name);
	ASSERT_EQ (sizeof (want), info->code_size);
	EXPECT_EQ (0, memcmp (want, code, sizeof (want)));
}

TEST (StubLists, CallSitesPassTheirMethodOrVtableInEdx)
{
	gssize regs [X86_NREG] = {};
	OrvaMethod *m = tramp_test_method ("Iface");
	OrvaVTable *vt = tramp_test_vtable (tramp_test_class ("Shared", NULL), 1);
	regs [X86_EAX] = 1;
	regs [X86_ECX] = 2;
	regs [X86_EDX] = (gssize) m;
	EXPECT_EQ (m, orva_arch_find_imt_method (regs, nullptr));
	regs [X86_EDX] = (gssize) vt;
	EXPECT_EQ (vt, orva_arch_find_static_call_vtable (regs, nullptr));
}

TEST (CodeNames, MethodsTrampolinesAndUnknownAddresses)
{
	tramp_test_runtime ();
	static guint8 body [64];
	static guint8 stub [16];
	OrvaMethod *m = tramp_test_method ("Named");
	tramp_add_jit_info (m, body, sizeof (body), 0);
	orva_tramp_info_register (orva_tramp_info_create ("test_stub", stub, sizeof (stub), nullptr, nullptr));

	char *name = orva_pmip (body + 0x10);
	ASSERT_NE (nullptr, name);
	EXPECT_NE (nullptr, strstr (name, "Named")) << name;
	EXPECT_NE (nullptr, strstr (name, " + 0x10 (")) << name;
	orvaeg_g_free (name);
	// an address no record covers: on the stack, far from the static buffers
	guint8 elsewhere [4];
	EXPECT_EQ (nullptr, orva_pmip (elsewhere));

	struct Case {
		void *ip;
		const char *want;
	} cases [] = {
		{ body + 0x10, "at offset 0x10 of method " },
		// a return address just past a stub's last call still names the stub
		{ stub + sizeof (stub), "is at offset 0x10 of trampoline 'test_stub'." },
		{ elsewhere, "No method at " },
	};
	for (const Case &c : cases) {
		std::string out = stdout_of ([] (void *ip) { orva_print_method_from_ip (ip); }, c.ip);
		EXPECT_NE (std::string::npos, out.find (c.want)) << out;
		EXPECT_EQ ('\n', out.back ());
	}
}

} // namespace
