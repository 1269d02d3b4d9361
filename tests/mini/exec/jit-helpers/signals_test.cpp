// Signals: dumps and thread-abort signals leave the process running and errno untouched,
// earlier dispositions are chained, a native fault writes the crash report, and a native stack
// overflow runs on into the opened guard until protection is restored.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/mini/exec/jit-helpers/jithelp_support.h"
#include "mini/ir/jit-core.h"
#include "utils/thread-registry.h"
#include "mini/driver/jit-startup.h"

using namespace jithelp;

namespace {

class SignalHandling : public testing::Test {
protected:
	void SetUp () override
	{
		if (!runtime ())
			GTEST_SKIP () << "core library not built";
	}
};

TEST_F (SignalHandling, QuitDumpsAndKeepsRunningWithErrnoIntact)
{
	testing::internal::CaptureStdout ();
	errno = EDOM;
	raise (SIGQUIT);
	EXPECT_EQ (EDOM, errno);
	std::string out = testing::internal::GetCapturedStdout ();
	// Under the new interruption scheme the thread layer prints the dumps.
	if (!orva_thread_info_new_interrupt_enabled ()) {
		EXPECT_NE (std::string::npos, out.find ("Full thread dump:"));
	}
	errno = ERANGE;
	raise (SIGUSR1);
	EXPECT_EQ (ERANGE, errno);
}

TEST_F (SignalHandling, AbortSignalBreaksABlockingReadOnly)
{
	int fds [2];
	ASSERT_EQ (0, pipe (fds));
	std::atomic<bool> started (false);
	ssize_t result = 0;
	int read_errno = 0;
	std::thread reader ([&] {
		char c;
		started = true;
		result = read (fds [0], &c, 1);
		read_errno = errno;
	});
	while (!started)
		usleep (1000);
	// The read is under way once the thread sleeps in it; keep signalling until it returns.
	for (int i = 0; i < 200 && result == 0; i++) {
		pthread_kill (reader.native_handle (), SIGUSR1);
		usleep (20000);
	}
	reader.join ();
	EXPECT_EQ (-1, result);
	EXPECT_EQ (EINTR, read_errno);
	close (fds [0]);
	close (fds [1]);
}

void
earlier_segv (int, siginfo_t *, void *)
{
	const char msg [] = "earlier handler\n";
	write (2, msg, sizeof (msg) - 1);
	_exit (42);
}

TEST_F (SignalHandling, FaultInUnknownThreadChainsToEarlierHandler)
{
	EXPECT_EXIT (
	        {
		        orva_runtime_cleanup_handlers ();
		        struct sigaction sa = {};
		        sa.sa_sigaction = earlier_segv;
		        sa.sa_flags = SA_SIGINFO;
		        sigaction (SIGSEGV, &sa, NULL);
		        orva_set_signal_chaining (TRUE);
		        orva_runtime_install_handlers ();
		        std::thread t ([] { *(volatile int *) 16 = 1; });
		        t.join ();
		        _exit (0);
	        },
	        testing::ExitedWithCode (42), "earlier handler");
}

TEST_F (SignalHandling, EarlierIgnoreIsHonoured)
{
	EXPECT_EXIT (
	        {
		        orva_runtime_cleanup_handlers ();
		        signal (SIGQUIT, SIG_IGN);
		        orva_set_signal_chaining (TRUE);
		        orva_runtime_install_handlers ();
		        raise (SIGQUIT);
		        orva_runtime_cleanup_handlers ();
		        // The earlier disposition comes back.
		        struct sigaction now;
		        sigaction (SIGQUIT, NULL, &now);
		        _exit (now.sa_handler == SIG_IGN ? 3 : 4);
	        },
	        testing::ExitedWithCode (3), "");
}

void
native_null_write ()
{
	*(volatile int *) (gsize) (getpid () & 0) = 1;
}

TEST_F (SignalHandling, NativeFaultWritesTheCrashReportAndAborts)
{
	EXPECT_EXIT (
	        {
		        mini_get_debug_options ()->no_gdb_backtrace = TRUE;
		        native_null_write ();
	        },
	        testing::KilledBySignal (SIGABRT),
	        "Stacktrace:(.|\n)*Native stacktrace:(.|\n)*Got a SIGSEGV while executing native code");
}

std::atomic<int> depth;

int
recurse_until_overflow_handled (int n)
{
	volatile char buf [512];
	buf [0] = (char) n;
	depth = n;
	if (orva_get_jit_tls ()->handling_stack_ovf)
		return buf [0];
	return recurse_until_overflow_handled (n + 1) + buf [0] % 2;
}

TEST_F (SignalHandling, NativeOverflowOpensTheGuardAndProtectionComesBack)
{
	EXPECT_EXIT (
	        {
		        OrvaJitTlsData *tls = orva_get_jit_tls ();
		        if (!tls->stack_ovf_guard_size)
			        _exit (10);
		        recurse_until_overflow_handled (0);
		        if (!tls->handling_stack_ovf)
			        _exit (11);
		        // Far from the guard again: the whole guard is protected once more.
		        tls->restore_stack_prot = (gpointer) 1;
		        orva_try_more_restore ();
		        if (tls->restore_stack_prot)
			        _exit (12);
		        // And a second overflow is caught by it again.
		        tls->handling_stack_ovf = FALSE;
		        recurse_until_overflow_handled (0);
		        _exit (tls->handling_stack_ovf ? 0 : 13);
	        },
	        testing::ExitedWithCode (0), "Stack overflow in unmanaged: IP: 0x[0-9a-f]+, fault addr: 0x[0-9a-f]+");
}

} // namespace
