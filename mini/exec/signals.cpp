/*
 * signals.cpp: the runtime's signal handlers. Hardware faults in compiled code become managed
 * exceptions (NullReferenceException, DivideByZeroException, OverflowException, stack overflow);
 * faults elsewhere end in the crash report. SIGQUIT prints a thread dump (or, asked by the
 * trigger file, starts the attach agent), SIGUSR2 toggles call
 * tracing, the thread-abort signal breaks a blocking call and SIGPROF takes the profilers'
 * samples. Earlier dispositions are kept for chaining and put back at shutdown.
 *
 * Every handler keeps errno as it found it: the interrupted code may be between a failing call
 * and its errno check.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mini/exec/jit-helpers.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/invoke.h"
#include "metadata/debug-profiler/profiler.h"
#include "mini/exec/trampolines.h"
#include "mini/exec/stack-walk.h"
#include "utils/orva-mmap.h"
#include "utils/thread-registry.h"
#include "mini/exec/trace.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "mini/debugger/debugger-agent.h"
#include "mini/x86/x86-lowering.h"
#include "mini/x86/x86-registers.h"
#include "metadata/threads/thread-requests.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/threads/attach.h"
#include "io-layer/wapi.h"

/* Earlier dispositions by signal number, filled only while signal chaining is on. Written at
 * start-up and shutdown, read by the handlers without locks. */
static struct sigaction *orva_saved_signal_handlers [NSIG];
static gboolean saved_table_used;

class ErrnoKeeper {
public:
	ErrnoKeeper ()
	    : saved (errno) {}
	~ErrnoKeeper () { errno = saved; }

private:
	int saved;
};

/* The thread layer's services, reached weakly: programs that link the signal glue with thread
 * doubles have neither dumps nor requests. */
#pragma weak orva_threads_request_thread_dump
#pragma weak orva_thread_request_interruption
#pragma weak wapi_clear_interruption

static void
save_old_signal_handler (int signo, struct sigaction *old_action)
{
	struct sigaction *copy = (struct sigaction *) orvaeg_malloc0 (sizeof (struct sigaction));
	*copy = *old_action;
	orvaeg_g_free (orva_saved_signal_handlers [signo]);
	orva_saved_signal_handlers [signo] = copy;
	saved_table_used = TRUE;
}

static void
add_signal_handler (int signo, void (*handler) (int, siginfo_t *, void *), int flags)
{
	struct sigaction sa;
	struct sigaction previous_sa;
	memset (&sa, 0, sizeof (sa));
	sa.sa_sigaction = handler;
	sigemptyset (&sa.sa_mask);
	sa.sa_flags = SA_SIGINFO | flags;
	if (signo == SIGSEGV || signo == SIGBUS) {
		/* Faults run on the alternate stack so that a stack overflow can still be handled. */
		sa.sa_flags |= SA_ONSTACK;
		int suspend = orva_gc_get_suspend_signal ();
		if (suspend != -1)
			sigaddset (&sa.sa_mask, suspend);
		if (signo == SIGSEGV)
			sigaddset (&sa.sa_mask, orva_thread_get_abort_signal ());
	}
	orvaeg_assert (sigaction (signo, &sa, &previous_sa) != -1);

	if (orva_do_signal_chaining &&
	        ((previous_sa.sa_flags & SA_SIGINFO) || previous_sa.sa_handler != SIG_DFL))
		save_old_signal_handler (signo, &previous_sa);
}

static void
remove_signal_handler (int signo)
{
	struct sigaction *saved_action = orva_saved_signal_handlers [signo];
	if (saved_action) {
		orvaeg_assert (sigaction (signo, saved_action, NULL) != -1);
	} else {
		struct sigaction sa;
		memset (&sa, 0, sizeof (sa));
		sa.sa_handler = SIG_DFL;
		sigemptyset (&sa.sa_mask);
		sigaction (signo, &sa, NULL);
	}
}

extern "C" gboolean
orva_chain_signal (int sig, siginfo_t *info, void *context)
{
	if (!saved_table_used || sig <= 0 || sig >= NSIG)
		return FALSE;
	struct sigaction *saved = orva_saved_signal_handlers [sig];
	if (!saved)
		return FALSE;
	if (saved->sa_flags & SA_SIGINFO) {
		if (!saved->sa_sigaction)
			return FALSE;
		saved->sa_sigaction (sig, info, context);
		return TRUE;
	}
	/* An earlier "ignore" is honoured by doing nothing; it is not a function to call. */
	if (saved->sa_handler == SIG_IGN)
		return TRUE;
	if (saved->sa_handler == SIG_DFL || !saved->sa_handler)
		return FALSE;
	saved->sa_handler (sig);
	return TRUE;
}

static gpointer
context_ip (void *ctx)
{
	return orva_arch_ip_from_context (ctx);
}

static OrvaJitInfo *
find_managed_code (OrvaDomain *domain, gpointer ip)
{
	return domain ? orva_jit_info_table_find (domain, (char *) ip) : NULL;
}

/* A fault the runtime cannot turn into an exception: the earlier handler or the crash report.
 * Returns after chaining (the chained handler decided), else the report has ended the process. */
static void
native_fault (int sig, siginfo_t *info, void *ctx)
{
	if (!orva_do_crash_chaining && orva_chain_signal (sig, info, ctx))
		return;
	orva_handle_native_sigsegv (sig == SIGSEGV ? SIGSEGV : SIGABRT, ctx);
	if (orva_do_crash_chaining) {
		if (!orva_chain_signal (sig, info, ctx)) {
			/* Nothing else will handle it: let the fault take its default course when the
			 * instruction runs again, instead of reporting forever. */
			signal (sig, SIG_DFL);
		}
	}
}

extern "C" void
orva_sigsegv_signal_handler (int sig, siginfo_t *info, void *ctx)
{
	ErrnoKeeper keep_errno;
	guint8 *fault_addr = (guint8 *) info->si_addr;

	/* The debugger's trigger pages first. Without a debugger agent to stop the thread, the
	 * trigger read is stepped over. */
	if (orva_arch_is_single_step_event (info, ctx)) {
		if (mini_get_debug_options ()->debugger_agent)
			orva_debugger_agent_single_step_event (ctx);
		else
			orva_arch_skip_single_step (ctx);
		return;
	}
	if (orva_arch_is_breakpoint_event (info, ctx)) {
		if (mini_get_debug_options ()->debugger_agent)
			orva_debugger_agent_breakpoint_hit (ctx);
		else
			orva_arch_skip_breakpoint (ctx, NULL);
		return;
	}

	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	OrvaDomain *domain = orva_domain_get ();
	if (!domain || !jit_tls) {
		native_fault (SIGSEGV, info, ctx);
		(void) sig;
		return;
	}

	gpointer ip = context_ip (ctx);
	OrvaJitInfo *ji = find_managed_code (domain, ip);
	if (orva_handle_soft_stack_ovf (jit_tls, ji, ctx, fault_addr))
		return;

	if (!fault_addr) {
		OrvaContext mctx;
		orva_arch_sigctx_to_orvactx (ctx, &mctx);
		fault_addr = (guint8 *) (gsize) mctx.esp;
	}
	if (jit_tls->stack_size) {
		guint8 *low = (guint8 *) jit_tls->end_of_stack - jit_tls->stack_size;
		/* Either side of the low end: running off the stack faults just below it. */
		if (fault_addr + 32768 > low && fault_addr < low + 32768)
			orva_handle_hard_stack_ovf (jit_tls, ji, ctx, fault_addr);
	}

	if (!ji) {
		/* A call through a bad pointer faults at its target: the caller is on top of the
		 * stack. */
		gboolean call_through_bad_pointer = FALSE;
		OrvaContext mctx;
		orva_arch_sigctx_to_orvactx (ctx, &mctx);
		guint8 *sp = (guint8 *) (gsize) mctx.esp;
		guint8 *low = (guint8 *) jit_tls->end_of_stack - jit_tls->stack_size;
		/* The stack pointer itself may be wild: read the word only inside the thread's stack. */
		if (info->si_addr == ip && jit_tls->stack_size && sp >= low && sp + 4 <= (guint8 *) jit_tls->end_of_stack)
			call_through_bad_pointer = find_managed_code (domain, (gpointer) (gsize) * (guint32 *) sp) != NULL;
		if (!call_through_bad_pointer) {
			native_fault (SIGSEGV, info, ctx);
			return;
		}
	}
	orva_arch_handle_altstack_exception (ctx, info->si_addr, FALSE);
}

extern "C" void
orva_sigfpe_signal_handler (int sig, siginfo_t *info, void *ctx)
{
	ErrnoKeeper keep_errno;
	OrvaDomain *domain = orva_domain_get ();
	OrvaJitInfo *ji = orva_get_jit_tls () ? find_managed_code (domain, context_ip (ctx)) : NULL;
	if (!ji) {
		native_fault (sig, info, ctx);
		return;
	}
	/* Both x/0 and INT_MIN/-1 arrive as an integer-divide fault; only the divisor tells them
	 * apart. */
	OrvaException *exc = orva_arch_is_int_overflow (ctx) ? orva_get_exception_overflow () : orva_get_exception_divide_by_zero ();
	orva_arch_handle_exception (ctx, exc);
}

extern "C" void
orva_sigill_signal_handler (int sig, siginfo_t *info, void *ctx)
{
	ErrnoKeeper keep_errno;
	if (!orva_get_jit_tls () || !find_managed_code (orva_domain_get (), context_ip (ctx))) {
		native_fault (sig, info, ctx);
		return;
	}
	orva_arch_handle_exception (ctx, orva_get_exception_execution_engine ("SIGILL"));
}

extern "C" void
orva_sigint_signal_handler (int sig, siginfo_t *info, void *ctx)
{
	ErrnoKeeper keep_errno;
	if (!orva_get_jit_tls () || !orva_domain_get ()) {
		if (!orva_chain_signal (sig, info, ctx))
			_exit (128 + SIGINT);
		return;
	}
	orva_arch_handle_exception (ctx, orva_get_exception_execution_engine ("Interrupted (SIGINT)."));
}

static void
sigquit_signal_handler (int sig, siginfo_t *info, void *ctx)
{
	ErrnoKeeper keep_errno;
	/* An attach request (the trigger file exists) is not a dump request. With the new
	 * interruption scheme the finalizer thread prints every thread's dump. */
	if (orva_attach_start ())
		return;
	if (orva_thread_info_new_interrupt_enabled ()) {
		if (orva_threads_request_thread_dump)
			orva_threads_request_thread_dump ();
	} else {
		printf ("Full thread dump:\n");
		fflush (stdout);
		if (orva_threads_request_thread_dump)
			orva_threads_request_thread_dump ();
		orva_print_thread_dump (ctx);
	}
	orva_chain_signal (sig, info, ctx);
}

static void
sigusr2_signal_handler (int sig, siginfo_t *info, void *ctx)
{
	ErrnoKeeper keep_errno;
	orva_trace_enable (!orva_trace_is_enabled ());
	orva_chain_signal (sig, info, ctx);
}

static void
sigusr1_signal_handler (int sig, siginfo_t *info, void *ctx)
{
	ErrnoKeeper keep_errno;
	(void) sig;
	(void) info;
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (!thread || !orva_domain_get ()) {
		/* A thread still starting: the agent may have asked it to stop. */
		orva_debugger_agent_thread_interrupt (ctx, NULL);
		return;
	}
	if (thread->ignore_next_signal) {
		thread->ignore_next_signal = FALSE;
		return;
	}
	if (thread->dump_requested) {
		thread->dump_requested = FALSE;
		orva_print_thread_dump (ctx);
	}
	if (!ctx)
		return;
	OrvaJitInfo *ji = find_managed_code (orva_domain_get (), context_ip (ctx));
	if (orva_debugger_agent_thread_interrupt (ctx, ji))
		return;
	/* Under the new scheme requests reach a thread by suspension, never by this signal, which
	 * then only breaks the blocking call. */
	if (orva_thread_info_new_interrupt_enabled ())
		return;
	/* Inside a finally or fault clause the guard lets the clause end first. */
	OrvaRuntimeExceptionHandlingCallbacks *cbs = orva_get_eh_callbacks ();
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	if (jit_tls && cbs->install_handler_block_guard) {
		OrvaThreadUnwindState state;
		memset (&state, 0, sizeof (state));
		if (orva_thread_state_init_from_sigctx (&state, ctx) && cbs->install_handler_block_guard (jit_tls, &state)) {
			if (wapi_clear_interruption)
				wapi_clear_interruption ();
			return;
		}
	}
	OrvaException *exc = orva_thread_request_interruption ? orva_thread_request_interruption (ji != NULL) : NULL;
	if (exc)
		orva_arch_handle_exception (ctx, exc);
}

static void
sigabrt_signal_handler (int sig, siginfo_t *info, void *ctx)
{
	ErrnoKeeper keep_errno;
	if (orva_thread_internal_current () && find_managed_code (orva_domain_get (), context_ip (ctx)))
		return;
	if (orva_chain_signal (sig, info, ctx))
		return;
	orva_handle_native_sigsegv (SIGABRT, ctx);
}

struct CallChain {
	guchar **ips;
	int count;
	int max;
};

static gboolean
add_managed_frame (OrvaStackFrameInfo *frame, OrvaContext *ctx, gpointer data)
{
	CallChain *chain = (CallChain *) data;
	(void) frame;
	if (chain->count >= chain->max)
		return TRUE;
	chain->ips [chain->count++] = (guchar *) (gsize) ctx->eip;
	return chain->count >= chain->max;
}

/* Whether the two words at p can be read. The sample can land anywhere (in code without a
 * frame pointer, on another stack), so EBP is only a guess; mincore fails on unmapped pages. */
static gboolean
frame_words_mapped (gsize p)
{
	gsize page = (gsize) orva_pagesize ();
	unsigned char vec [2];
	gsize start = p & ~(page - 1);
	gsize len = ((p + 2 * sizeof (gpointer) - 1) & ~(page - 1)) - start + page;
	return mincore ((void *) start, len, vec) == 0;
}

/* Return addresses of the frame-pointer chain above the interrupted frame, as long as the
 * chain stays inside the thread's stack, moves towards its base and lies in mapped memory. */
static void
add_native_frames (CallChain *chain, void *ctx, OrvaJitTlsData *jit_tls)
{
	OrvaContext mctx;
	orva_arch_sigctx_to_orvactx (ctx, &mctx);
	gsize sp = mctx.esp;
	gsize top = (gsize) jit_tls->end_of_stack;
	gsize fp = mctx.ebp;
	while (chain->count < chain->max && fp > sp && fp + 2 * sizeof (gpointer) <= top &&
	        frame_words_mapped (fp)) {
		gpointer *frame = (gpointer *) fp;
		chain->ips [chain->count++] = (guchar *) frame [1];
		gsize next = (gsize) frame [0];
		if (next <= fp)
			break;
		fp = next;
	}
}

/* A statistical sample: the interrupted IP alone, or with the call chain the newest profiler
 * asked for. Runs on whatever thread the timer hit, so it neither locks nor allocates. */
static void
sigprof_signal_handler (int sig, siginfo_t *info, void *ctx)
{
	ErrnoKeeper keep_errno;
	int depth = orva_profiler_stat_get_call_chain_depth ();
	if (depth > ORVA_PROFILER_MAX_STAT_CALL_CHAIN_DEPTH)
		depth = ORVA_PROFILER_MAX_STAT_CALL_CHAIN_DEPTH;
	guchar *ip = (guchar *) context_ip (ctx);
	if (depth <= 0) {
		orva_profiler_stat_hit (ip, ctx);
	} else {
		guchar *ips [ORVA_PROFILER_MAX_STAT_CALL_CHAIN_DEPTH + 1];
		CallChain chain = { ips, 0, depth + 1 };
		ips [chain.count++] = ip;
		OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
		if (jit_tls) {
			switch (orva_profiler_stat_get_call_chain_strategy ()) {
			case ORVA_PROFILER_CALL_CHAIN_NATIVE:
				add_native_frames (&chain, ctx, jit_tls);
				break;
			case ORVA_PROFILER_CALL_CHAIN_GLIBC:
			case ORVA_PROFILER_CALL_CHAIN_MANAGED: {
				OrvaContext mctx;
				orva_arch_sigctx_to_orvactx (ctx, &mctx);
				orva_walk_stack_with_ctx (add_managed_frame, &mctx, ORVA_UNWIND_NONE, &chain);
				break;
			}
			default:
				break;
			}
		}
		orva_profiler_stat_call_chain (chain.count, ips, ctx);
	}
	orva_chain_signal (sig, info, ctx);
}

extern "C" void
orva_runtime_posix_install_handlers (void)
{
	OrvaDebugOptions *opts = mini_get_debug_options ();
	if (opts->handle_sigint)
		add_signal_handler (SIGINT, orva_sigint_signal_handler, 0);

	add_signal_handler (SIGFPE, orva_sigfpe_signal_handler, 0);
	add_signal_handler (SIGQUIT, sigquit_signal_handler, 0);
	add_signal_handler (SIGILL, orva_sigill_signal_handler, 0);
	add_signal_handler (SIGBUS, orva_sigsegv_signal_handler, 0);
	if (orva_jit_trace_calls)
		add_signal_handler (SIGUSR2, sigusr2_signal_handler, 0);
	/* Installed under both interruption schemes and without SA_RESTART: a thread-abort signal
	 * only breaks the blocking call; without a handler its default action would end the
	 * process. */
	add_signal_handler (orva_thread_get_abort_signal (), sigusr1_signal_handler, 0);

	sigset_t signal_set;
	sigemptyset (&signal_set);
	sigaddset (&signal_set, orva_thread_get_abort_signal ());
	if (orva_gc_get_suspend_signal () != -1)
		sigaddset (&signal_set, orva_gc_get_suspend_signal ());
	if (orva_gc_get_restart_signal () != -1)
		sigaddset (&signal_set, orva_gc_get_restart_signal ());
	sigaddset (&signal_set, SIGCHLD);
	sigprocmask (SIG_UNBLOCK, &signal_set, NULL);

	signal (SIGPIPE, SIG_IGN);

	add_signal_handler (SIGABRT, sigabrt_signal_handler, 0);
	add_signal_handler (SIGSEGV, orva_sigsegv_signal_handler, 0);
}

extern "C" void
orva_runtime_install_handlers (void)
{
	orva_runtime_posix_install_handlers ();
}

extern "C" void
orva_runtime_cleanup_handlers (void)
{
	if (mini_get_debug_options ()->handle_sigint)
		remove_signal_handler (SIGINT);
	remove_signal_handler (SIGFPE);
	remove_signal_handler (SIGQUIT);
	remove_signal_handler (SIGILL);
	remove_signal_handler (SIGBUS);
	if (orva_jit_trace_calls)
		remove_signal_handler (SIGUSR2);
	remove_signal_handler (orva_thread_get_abort_signal ());
	remove_signal_handler (SIGABRT);
	remove_signal_handler (SIGSEGV);
	for (int i = 0; i < NSIG; i++) {
		orvaeg_g_free (orva_saved_signal_handlers [i]);
		orva_saved_signal_handlers [i] = NULL;
	}
	saved_table_used = FALSE;
}

extern "C" void
orva_runtime_setup_stat_profiler (void)
{
	static gboolean inited;
	/* The handler comes first: a sample that arrived before it would end the process. */
	if (!inited) {
		inited = TRUE;
		/* The frame walk asks for the page size: read it here, outside the handler. */
		orva_pagesize ();
		/* Samples arrive every millisecond: a blocking call they interrupt is restarted
		 * instead of failing with EINTR. */
		add_signal_handler (SIGPROF, sigprof_signal_handler, SA_RESTART);
	}
	struct itimerval itval;
	itval.it_interval.tv_sec = 0;
	itval.it_interval.tv_usec = 999;
	itval.it_value = itval.it_interval;
	setitimer (ITIMER_PROF, &itval, NULL);
}

extern "C" void
orva_runtime_shutdown_stat_profiler (void)
{
}

extern "C" pid_t
orva_runtime_syscall_fork (void)
{
	return fork ();
}

static char *
find_on_path (const char *name)
{
	const char *path = getenv ("PATH");
	if (!path)
		return NULL;
	char **dirs = orvaeg_g_strsplit (path, ":", 0);
	char *found = NULL;
	for (int i = 0; dirs [i] && !found; i++) {
		char *candidate = orvaeg_g_strdup_printf ("%s/%s", *dirs [i] ? dirs [i] : ".", name);
		if (access (candidate, X_OK) == 0)
			found = candidate;
		else
			orvaeg_g_free (candidate);
	}
	orvaeg_g_strfreev (dirs);
	return found;
}

extern "C" void
orva_gdb_render_native_backtraces (pid_t crashed_pid)
{
	char *debugger = find_on_path ("gdb");
	gboolean is_gdb = debugger != NULL;
	if (!debugger)
		debugger = find_on_path ("lldb");
	if (!debugger)
		return;

	char template_name [] = "/tmp/orva-gdb-commands.XXXXXX";
	int fd = mkstemp (template_name);
	if (fd == -1) {
		orvaeg_g_free (debugger);
		return;
	}
	FILE *commands = fdopen (fd, "w");
	if (is_gdb) {
		fprintf (commands, "attach %ld\n", (long) crashed_pid);
		fprintf (commands, "info threads\n");
		fprintf (commands, "thread apply all bt\n");
	} else {
		fprintf (commands, "process attach --pid %ld\n", (long) crashed_pid);
		fprintf (commands, "thread list\n");
		fprintf (commands, "thread backtrace all\n");
		fprintf (commands, "detach\n");
		fprintf (commands, "quit\n");
	}
	fclose (commands);

	char *argv [5];
	argv [0] = debugger;
	if (is_gdb) {
		argv [1] = (char *) "-batch";
		argv [2] = (char *) "-x";
	} else {
		argv [1] = (char *) "--source";
		argv [2] = template_name;
	}
	argv [3] = is_gdb ? template_name : NULL;
	argv [4] = NULL;
	execv (debugger, argv);
	unlink (template_name);
	orvaeg_g_free (debugger);
}

extern "C" gboolean
orva_thread_state_init_from_handle (OrvaThreadUnwindState *tctx, OrvaThreadInfo *info)
{
	orvaeg_assert (info);
	tctx->unwind_data [ORVA_UNWIND_DATA_DOMAIN] = NULL;
	tctx->unwind_data [ORVA_UNWIND_DATA_LMF] = NULL;
	tctx->unwind_data [ORVA_UNWIND_DATA_JIT_TLS] = NULL;
	tctx->valid = FALSE;

	/* The registry's suspend handler captured the thread's context. */
	tctx->ctx = info->suspend_state.ctx;
	gpointer jit_tls = info->tls [TLS_KEY_JIT_TLS];
	gpointer domain = info->tls [TLS_KEY_DOMAIN];
	if (!jit_tls || !domain)
		return FALSE;
	OrvaLMF **lmf_addr = (OrvaLMF **) info->tls [TLS_KEY_LMF_ADDR];
	tctx->unwind_data [ORVA_UNWIND_DATA_DOMAIN] = domain;
	tctx->unwind_data [ORVA_UNWIND_DATA_JIT_TLS] = jit_tls;
	tctx->unwind_data [ORVA_UNWIND_DATA_LMF] = lmf_addr ? *lmf_addr : NULL;
	tctx->valid = TRUE;
	return TRUE;
}
