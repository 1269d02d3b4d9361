// Native faults the signal handlers cannot turn into exceptions: the crash report names the
// native frames that led to the fault, a call through a bad pointer with a wild stack pointer
// is reported instead of faulting again in the handler, a fault just below the stack's low end
// is a hard overflow, and with crash chaining but no earlier handler the fault ends the
// process by its default action instead of repeating forever.
#include <gtest/gtest.h>
#include <signal.h>
#include <pthread.h>
#include <unistd.h>

#include "tests/mini/exec/jit-helpers/jithelp_support.h"
#include "mini/ir/jit-core.h"
#include "mini/driver/jit-startup.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/domain.h"
#include "metadata/threads/thread-internals.h"

using namespace jithelp;

// Exported (the build links with -rdynamic), so that the report can name them.
extern "C" __attribute__ ((noinline)) void
jithelp_faulting_frame (volatile int *p)
{
	*p = 1;
	asm volatile("" ::
	                     : "memory");
}

extern "C" __attribute__ ((noinline)) void
jithelp_faulting_caller (volatile int *p)
{
	jithelp_faulting_frame (p);
	asm volatile("" ::
	                     : "memory");
}

namespace {

class FaultReport : public testing::Test {
protected:
	void SetUp () override
	{
		if (!runtime ())
			GTEST_SKIP () << "core library not built";
		testing::FLAGS_gtest_death_test_style = "fast";
		mini_get_debug_options ()->no_gdb_backtrace = TRUE;
	}
};

TEST_F (FaultReport, NativeStacktraceFollowsTheFrameChainFromTheFault)
{
	EXPECT_EXIT (jithelp_faulting_caller ((volatile int *) (gsize) (getpid () & 0)), testing::KilledBySignal (SIGABRT),
	        "Native stacktrace:(.|\n)*jithelp_faulting_frame(.|\n)*jithelp_faulting_caller(.|\n)*"
	        "Got a SIGSEGV while executing native code");
}

TEST_F (FaultReport, WildStackPointerAtABadCallIsReportedNotReadAgain)
{
	// A jump to address 0 looks like a call through a null pointer; the stack pointer is
	// garbage, so the handler must not read the "return address" there.
	EXPECT_EXIT (
	        {
		        asm volatile("movl $0x10, %%esp\n\t"
		                     "jmp *%0" ::"r"(0)
		                     : "memory");
	        },
	        testing::KilledBySignal (SIGABRT), "Got a SIGSEGV while executing native code");
}

// Runs on a thread the runtime attached: glibc keeps an inaccessible guard page right below
// such a thread's stack.
void *
read_below_own_stack (void *)
{
	orva_thread_attach (runtime ());
	OrvaJitTlsData *tls = orva_get_jit_tls ();
	if (!tls || !tls->stack_size)
		_exit (10);
	gsize low = (gsize) tls->end_of_stack - tls->stack_size;
	(void) *(volatile int *) (low - 64);
	_exit (0);
}

TEST_F (FaultReport, FaultJustBelowTheStackIsAHardOverflow)
{
	EXPECT_EXIT (
	        {
		        pthread_t t;
		        pthread_create (&t, NULL, read_below_own_stack, NULL);
		        pthread_join (t, NULL);
	        },
	        testing::ExitedWithCode (1), "Stack overflow: IP: 0x[0-9a-f]+, fault addr: 0x[0-9a-f]+");
}

TEST_F (FaultReport, CrashChainingWithoutEarlierHandlerEndsByTheFault)
{
	EXPECT_EXIT (
	        {
		        // Repeating the report forever would hang: the alarm ends that with another signal.
		        alarm (60);
		        orva_runtime_cleanup_handlers ();
		        signal (SIGSEGV, SIG_DFL);
		        orva_set_crash_chaining (TRUE);
		        orva_runtime_install_handlers ();
		        jithelp_faulting_caller ((volatile int *) (gsize) (getpid () & 0));
		        _exit (0);
	        },
	        testing::KilledBySignal (SIGSEGV), "Got a SIGSEGV while executing native code");
}

} // namespace
