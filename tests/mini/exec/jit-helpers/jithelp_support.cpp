// The runtime, a raise double that returns to the test, the dispatch doubles, and the stubs
// that enter and leave generated code.
#include "tests/mini/exec/jit-helpers/jithelp_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "metadata/loader/assembly.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/jit-info.h"
#include "mini/driver/compile-driver.h"
#include "mini/ir/jit-core.h"
#include "mini/x86/x86-encode.h"
#include "mini/driver/jit-startup.h"
#include "mini/exec/jit-helpers.h"

namespace jithelp {

// Lets tests run generated x86 code that wrecks every register and still get back to C++.
// call_through enters the code by a stub that parks its stack pointer in saved_esp; control comes
// back by a plain return, or by exception dispatch, which the double records in dispatched and
// redirects to the landing stub. Managed raises go another way, by longjmp into raised_by. runtime
// has to succeed first, since it builds the stubs. The state is global and unlocked, so calls must
// not nest or overlap.
Dispatch dispatched;
static guint32 saved_esp;
static guint8 *return_address;
static gpointer landing_code;
static gpointer call_stub;
static gpointer restore_stub;
static guint32 scratch_stack [1024] __attribute__ ((aligned (16)));

static jmp_buf raise_env;
static OrvaException *raised;

// Never returns to the raiser: longjmp drops the frames in between without cleanup, and raise_env
// is valid only while raised_by is still running f.
static void
test_raise (OrvaException *ex)
{
	raised = ex;
	longjmp (raise_env, 1);
}

guint8 *
code_buffer (int size)
{
	return (guint8 *) orva_global_codeman_reserve (size);
}

static void
store_abs (guint8 *&code, int reg, gpointer addr)
{
	x86_byte (code, 0x89);
	x86_mem_emit (code, reg, (guint32) (gsize) addr);
}

static void
load_abs (guint8 *&code, int reg, gpointer addr)
{
	x86_byte (code, 0x8B);
	x86_mem_emit (code, reg, (guint32) (gsize) addr);
}

// Back to call_through's caller from any register state.
static void
emit_return_to_caller (guint8 *&code)
{
	// ESP is reloaded first because the pops depend on it; they undo call_stub's pushes in
	// reverse. EAX is left alone, so the called code's result reaches call_through's caller.
	load_abs (code, X86_ESP, &saved_esp);
	x86_pop_reg (code, X86_EDI);
	x86_pop_reg (code, X86_ESI);
	x86_pop_reg (code, X86_EBX);
	x86_pop_reg (code, X86_EBP);
	x86_byte (code, 0xC3);
}

static void
make_stubs ()
{
	guint8 *code = code_buffer (128);
	landing_code = code;
	// Runs before anything else so that each register still has its arrival value. Number 4 is
	// ESP, which records the scratch stack address.
	for (int reg = 0; reg < 8; reg++)
		store_abs (code, reg, &dispatched.regs_at_landing [reg]);
	emit_return_to_caller (code);

	code = code_buffer (128);
	call_stub = code;
	x86_push_reg (code, X86_EBP);
	x86_push_reg (code, X86_EBX);
	x86_push_reg (code, X86_ESI);
	x86_push_reg (code, X86_EDI);
	store_abs (code, X86_ESP, &saved_esp);
	// Four pushes and the return address take 20 bytes, so code is at 20, arg0 at 24, arg1 at 28
	// and pad at 32. They are read before ESP is realigned, and EBX may hold pad because it is
	// already saved.
	x86_mov_reg_membase (code, X86_EAX, X86_ESP, 20);
	x86_mov_reg_membase (code, X86_ECX, X86_ESP, 24);
	x86_mov_reg_membase (code, X86_EDX, X86_ESP, 28);
	x86_mov_reg_membase (code, X86_EBX, X86_ESP, 32);
	x86_alu_reg_imm (code, X86_AND, X86_ESP, -16);
	x86_alu_reg_reg (code, X86_SUB, X86_ESP, X86_EBX);
	x86_push_reg (code, X86_EDX);
	x86_push_reg (code, X86_ECX);
	x86_byte (code, 0xFF); // call eax
	x86_reg_emit (code, 2, X86_EAX);
	// The emit pointer now stands just behind the call, which is the address that call pushes.
	return_address = code;
	emit_return_to_caller (code);

	restore_stub = orva_arch_get_restore_context (NULL);
}

OrvaDomain *
runtime ()
{
	// Stays NULL for the whole process when the library is missing, as the once flag rules out a
	// second try.
	static OrvaDomain *root;
	static std::once_flag once;
	std::call_once (once, [] {
		const char *b = getenv ("ORVA_TEST_BINARY_DIR");
		std::string lib = std::string (b ? b : ".") + "/lib";
		if (access ((lib + "/orva/2.0/mscorlib.dll").c_str (), R_OK) != 0)
			return;
		orva_assembly_setrootdir (lib.c_str ());
		// A crash report must not start a debugger against the emulator.
		mini_get_debug_options ()->no_gdb_backtrace = TRUE;
		root = mini_init ("jithelp-test", "v2.0.50727");
		OrvaRuntimeExceptionHandlingCallbacks cbs = *orva_get_eh_callbacks ();
		cbs.raise_exception = test_raise;
		orva_install_eh_callbacks (&cbs);
		make_stubs ();
	});
	return root;
}

std::string
raised_by (void (*f) (void *), void *arg)
{
	raised = NULL;
	if (setjmp (raise_env) == 0) {
		f (arg);
		return "";
	}
	OrvaClass *k = raised->object.vtable->klass;
	return std::string (k->name_space) + "." + k->name;
}

OrvaException *
last_raised ()
{
	return raised;
}

guint32
call_through (gpointer code, guint32 arg0, guint32 arg1, guint32 pad)
{
	return ((guint32 (*) (gpointer, guint32, guint32, guint32)) call_stub) (code, arg0, arg1, pad);
}

guint8 *
call_through_return_address ()
{
	return return_address;
}

gpointer
landing ()
{
	return landing_code;
}

OrvaJitInfo *
register_code (gpointer code, int size)
{
	// One method serves every record, so lookups are told apart by the record pointer and not by
	// its method.
	static OrvaMethod dummy_method;
	OrvaJitInfo *ji = (OrvaJitInfo *) orvaeg_malloc0 (ORVA_SIZEOF_JIT_INFO);
	ji->d.method = &dummy_method;
	ji->code_start = code;
	ji->code_size = size;
	orva_jit_info_table_add (orva_get_root_domain (), ji);
	return ji;
}

} // namespace jithelp

using namespace jithelp;

// Exception dispatch: records what reached it and resumes at the landing stub on a scratch stack.
extern "C" gboolean
orva_handle_exception (OrvaContext *ctx, gpointer obj)
{
	dispatched.count++;
	// Copied before eip and esp are overwritten, so tests see the state that was dispatched.
	dispatched.ctx = *ctx;
	dispatched.exc = (OrvaObject *) obj;
	ctx->eip = (guint32) (gsize) landing_code;
	// Index 1000 is 4000 bytes in, a multiple of 16, and leaves 1000 words below for a stack that
	// grows down.
	ctx->esp = (guint32) (gsize) &scratch_stack [1000];
	return FALSE;
}

extern "C" void
orva_restore_context (OrvaContext *ctx)
{
	((void (*) (OrvaContext *)) restore_stub) (ctx);
	// Reached only if the restore stub came back, which would mean the context was not resumed.
	abort ();
}
