/*
 * stack-overflow.cpp: the guard area and alternate signal stack of every thread that runs
 * managed code, turning a stack overflow into a StackOverflowException (managed code) or a
 * logged overflow that the next return into managed code raises (native code); the report of a
 * fatal overflow; the crash report of a fatal signal in native code; thread dumps.
 */
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "mini/exec/jit-helpers.h"
#include "mini/exec/trampolines.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/runtime/object-internals.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "mini/x86/x86-registers.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"

#define GUARD_SIZE 32768
#define SIGNAL_STACK_SIZE 32768
#define RT_DOMAIN "orva-rt"

gpointer orva_restore_stack_protection_tramp;
gpointer orva_try_more_restore_tramp;

/* Set by the first crash report and never cleared: a fault while reporting returns at once, and
 * two threads crashing together give one report. */
static std::atomic<bool> handling_sigsegv;

static size_t
page_size (void)
{
	return (size_t) sysconf (_SC_PAGESIZE);
}

static void
rt_log (const char *format, ...) ORVAEG_PRINTF (1, 2);

static void
rt_log (const char *format, ...)
{
	va_list args;
	va_start (args, format);
	orvaeg_g_logv (RT_DOMAIN, ORVAEG_LOG_LEVEL_CRITICAL, format, args);
	va_end (args);
}

/* The two restore_stack_prot trampolines, made once a domain exists to hold them. */
static void
ensure_restore_trampolines (void)
{
	if (orva_restore_stack_protection_tramp)
		return;
	OrvaDomain *domain = orva_get_root_domain ();
	if (!domain)
		return;
	orva_try_more_restore_tramp =
	        orva_create_specific_trampoline ((gpointer) orva_try_more_restore, 8 /* restore_stack_prot */, domain, NULL);
	orva_restore_stack_protection_tramp = orva_create_specific_trampoline ((gpointer) orva_restore_stack_protection,
	        8 /* restore_stack_prot */, domain, NULL);
}

extern "C" void
orva_setup_altstack (OrvaJitTlsData *tls)
{
	pthread_attr_t attr;
	void *staddr = NULL;
	size_t stsize = 0;
	if (pthread_getattr_np (pthread_self (), &attr) == 0) {
		pthread_attr_getstack (&attr, &staddr, &stsize);
		pthread_attr_destroy (&attr);
	}
	orvaeg_assert (staddr);

	tls->end_of_stack = (guint8 *) staddr + stsize;
	tls->stack_size = (guint32) stsize;

	size_t page = page_size ();
	tls->stack_ovf_guard_base = (guint8 *) staddr + page;
	tls->stack_ovf_guard_size = (guint32) ((GUARD_SIZE + page - 1) & ~(page - 1));

	guint8 here;
	orvaeg_assert (&here >= (guint8 *) tls->stack_ovf_guard_base + tls->stack_ovf_guard_size);

	if (mprotect (tls->stack_ovf_guard_base, tls->stack_ovf_guard_size, PROT_NONE) != 0) {
		/* Map an inaccessible guard there only when nothing else lives at that place. */
		void *gaddr = mmap (tls->stack_ovf_guard_base, tls->stack_ovf_guard_size, PROT_NONE,
		        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		if (gaddr == tls->stack_ovf_guard_base) {
			tls->stack_ovf_valloced = TRUE;
		} else {
			if (gaddr != MAP_FAILED)
				munmap (gaddr, tls->stack_ovf_guard_size);
			orvaeg_g_log (RT_DOMAIN, ORVAEG_LOG_LEVEL_WARNING,
			        "Cannot place a stack guard at %p: the thread runs without one.",
			        tls->stack_ovf_guard_base);
			tls->stack_ovf_guard_size = 0;
		}
	}

	void *ss = mmap (NULL, SIGNAL_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	orvaeg_assert (ss != MAP_FAILED);
	tls->signal_stack = ss;
	tls->signal_stack_size = SIGNAL_STACK_SIZE;
	stack_t sa;
	sa.ss_sp = ss;
	sa.ss_size = SIGNAL_STACK_SIZE;
	sa.ss_flags = 0;
	orvaeg_assert (sigaltstack (&sa, NULL) == 0);

	guint8 *usable = (guint8 *) tls->stack_ovf_guard_base + tls->stack_ovf_guard_size;
	orva_gc_register_altstack (usable, (gint32) ((guint8 *) tls->end_of_stack - usable), ss, SIGNAL_STACK_SIZE);

	ensure_restore_trampolines ();
}

extern "C" void
orva_free_altstack (OrvaJitTlsData *tls)
{
	if (!tls->signal_stack)
		return;
	stack_t sa;
	memset (&sa, 0, sizeof (sa));
	sa.ss_flags = SS_DISABLE;
	int err = sigaltstack (&sa, NULL);
	orvaeg_assert (err == 0);
	munmap (tls->signal_stack, tls->signal_stack_size);
	tls->signal_stack = NULL;
	if (tls->stack_ovf_guard_size) {
		if (tls->stack_ovf_valloced)
			munmap (tls->stack_ovf_guard_base, tls->stack_ovf_guard_size);
		else
			mprotect (tls->stack_ovf_guard_base, tls->stack_ovf_guard_size, PROT_READ | PROT_WRITE);
	}
	tls->stack_ovf_guard_size = 0;
}

extern "C" gboolean
orva_handle_soft_stack_ovf (OrvaJitTlsData *jit_tls, OrvaJitInfo *ji, void *ctx, guint8 *fault_addr)
{
	guint8 *base = (guint8 *) jit_tls->stack_ovf_guard_base;
	guint32 size = jit_tls->stack_ovf_guard_size;
	if (!size || fault_addr < base || fault_addr >= base + size)
		return FALSE;

	/* Open the smallest tail of the guard that holds the fault. Dispatching a managed overflow
	 * runs below the faulting frame and needs more than that tail (the collector alone clears
	 * kilobytes of stack); overflowing it in native code would leave a second overflow pending
	 * for the next return from native code, after the catch. So a managed overflow opens the
	 * whole guard, which is protected again just before the handler runs. */
	guint32 page = (guint32) page_size ();
	guint32 keep = size - page;
	while (keep && fault_addr < base + keep)
		keep -= page;
	if (ji)
		keep = 0;
	mprotect (base + keep, size - keep, PROT_READ | PROT_WRITE);

	if (ji) {
		orva_arch_handle_altstack_exception (ctx, fault_addr, TRUE);
	} else {
		rt_log ("Stack overflow in unmanaged: IP: %p, fault addr: %p\n", orva_arch_ip_from_context (ctx),
		        fault_addr);
		if (!jit_tls->handling_stack_ovf) {
			jit_tls->restore_stack_prot = orva_restore_stack_protection_tramp;
			jit_tls->handling_stack_ovf = TRUE;
		}
	}
	return TRUE;
}

typedef struct {
	OrvaMethod *omethod;
	int count;
} PrintOverflowState;

static gboolean
print_overflow_stack_frame (OrvaStackFrameInfo *frame, void *ctx, gpointer data)
{
	(void) ctx;
	PrintOverflowState *user_data = (PrintOverflowState *) data;
	OrvaMethod *method = frame->ji ? frame->ji->d.method : NULL;
	if (!method) {
		rt_log ("  at <unknown> <0x%05x>\n", frame->native_offset);
		return FALSE;
	}
	/* A recursion prints once: its first frame is skipped, the next printed with "<...>" and
	 * the rest of it left out. */
	if (user_data->count == 0) {
		user_data->count++;
		return FALSE;
	}
	if (user_data->count == 1 || method != user_data->omethod) {
		char *location = orva_debug_print_stack_frame (method, frame->native_offset, orva_domain_get ());
		rt_log ("  %s\n", location);
		orvaeg_g_free (location);
		if (user_data->count == 1)
			rt_log ("  <...>\n");
		user_data->omethod = user_data->count == 1 ? method : NULL;
		user_data->count++;
	}
	return FALSE;
}

extern "C" void
orva_handle_hard_stack_ovf (OrvaJitTlsData *jit_tls, OrvaJitInfo *ji, void *ctx, guint8 *fault_addr)
{
	(void) ji;
	rt_log ("Stack overflow: IP: %p, fault addr: %p\n", orva_arch_ip_from_context (ctx), fault_addr);
	rt_log ("Stacktrace:\n");
	OrvaRuntimeExceptionHandlingCallbacks *cbs = orva_get_eh_callbacks ();
	if (jit_tls && orva_thread_internal_current () && cbs->walk_stack_with_ctx) {
		PrintOverflowState state = { NULL, 0 };
		OrvaContext mctx;
		orva_arch_sigctx_to_orvactx (ctx, &mctx);
		cbs->walk_stack_with_ctx (print_overflow_stack_frame, &mctx, 2 /* lookup actual method */, &state);
	}
	_exit (1);
}

extern "C" gpointer
orva_altstack_restore_prot (gssize *regs, guint8 *code, gpointer tramp_data, guint8 *tramp)
{
	(void) regs;
	(void) code;
	(void) tramp;
	void (*func) (void) = (void (*) (void)) tramp_data;
	func ();
	return NULL;
}

/* Protects the guard again as far as the stack allows, leaving reserve bytes below the current
 * position open; true when the whole guard is protected. */
static gboolean
restore_guard (int reserve)
{
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	guint8 here;
	guint8 *base = (guint8 *) jit_tls->stack_ovf_guard_base;
	gint32 page = (gint32) page_size ();
	gint32 size = (gint32) jit_tls->stack_ovf_guard_size;
	while (size >= 0 && base + size > &here - reserve)
		size -= page;
	if (size > 0)
		mprotect (base, (size_t) size, PROT_NONE);
	return size == (gint32) jit_tls->stack_ovf_guard_size;
}

extern "C" void
orva_restore_stack_protection (void)
{
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	if (restore_guard (4096))
		jit_tls->restore_stack_prot = NULL;
	else
		jit_tls->restore_stack_prot = orva_try_more_restore_tramp;
	OrvaException *ex = orva_domain_get ()->stack_overflow_ex;
	if (!ex)
		ex = orva_get_exception_stack_overflow ();
	ex->trace_ips = NULL;
	ex->stack_trace = NULL;
	orva_raise_exception (ex);
}

extern "C" void
orva_try_more_restore (void)
{
	if (restore_guard (500))
		orva_get_jit_tls ()->restore_stack_prot = NULL;
}

static gboolean
print_report_frame (OrvaStackFrameInfo *frame, void *ctx, gpointer data)
{
	(void) ctx;
	(void) data;
	OrvaMethod *method = frame->ji ? frame->ji->d.method : NULL;
	if (method) {
		char *location = orva_debug_print_stack_frame (method, frame->native_offset, orva_domain_get ());
		rt_log ("  %s\n", location);
		orvaeg_g_free (location);
	} else {
		rt_log ("  at <unknown> <0x%05x>\n", frame->native_offset);
	}
	return FALSE;
}

/* The native return addresses from the faulting frame up, by the frame-pointer chain (every
 * native file is built with frame pointers). glibc's unwinder cannot step over the emulator's
 * signal frame, so the walk starts from the signal context itself and stays inside the
 * thread's stack. */
static int
native_frames (void *sigctx, void **out, int max)
{
	pthread_attr_t attr;
	void *staddr = NULL;
	size_t stsize = 0;
	if (pthread_getattr_np (pthread_self (), &attr) == 0) {
		pthread_attr_getstack (&attr, &staddr, &stsize);
		pthread_attr_destroy (&attr);
	}
	gsize low = (gsize) staddr;
	gsize high = low + stsize;

	int n = 0;
	gsize ebp;
	if (sigctx) {
		OrvaContext mctx;
		orva_arch_sigctx_to_orvactx (sigctx, &mctx);
		out [n++] = (void *) (gsize) mctx.eip;
		ebp = mctx.ebp;
	} else {
		ebp = (gsize) __builtin_frame_address (0);
	}
	while (n < max && ebp >= low && ebp + 8 <= high && !(ebp & 3)) {
		gsize *frame = (gsize *) ebp;
		if (!frame [1])
			break;
		out [n++] = (void *) frame [1];
		if (frame [0] <= ebp)
			break;
		ebp = frame [0];
	}
	return n;
}

extern "C" void
orva_handle_native_sigsegv (int signal, void *ctx)
{
	if (handling_sigsegv.exchange (true))
		return;

	if (mini_get_debug_options ()->suspend_on_sigsegv) {
		rt_log ("Received SIGSEGV, suspending...\n");
		for (;;)
			sleep (1);
	}

	const char *signal_str = signal == SIGSEGV ? "SIGSEGV" : "SIGABRT";
	OrvaRuntimeExceptionHandlingCallbacks *cbs = orva_get_eh_callbacks ();
	if (orva_get_jit_tls () && orva_thread_internal_current () && cbs->walk_stack_with_ctx) {
		rt_log ("Stacktrace:\n\n");
		cbs->walk_stack_with_ctx (print_report_frame, NULL, 1 /* lookup IL offset */, NULL);
	} else if (orva_get_jit_tls ()) {
		/* No managed thread record: the managed frames cannot be named, only announced. */
		rt_log ("Stacktrace:\n\n");
	}

	rt_log ("\nNative stacktrace:\n\n");
	void *array [256];
	int size = native_frames (ctx, array, 256);
	char **names = backtrace_symbols (array, size);
	for (int i = 0; i < size; i++)
		rt_log ("\t%s\n", names ? names [i] : "?");
	free (names);

	if (!mini_get_debug_options ()->no_gdb_backtrace) {
		pid_t crashed_pid = getpid ();
		pid_t pid = orva_runtime_syscall_fork ();
		if (pid == 0) {
			dup2 (STDERR_FILENO, STDOUT_FILENO);
			orva_gdb_render_native_backtraces (crashed_pid);
			_exit (1);
		}
		rt_log ("\nDebug info from gdb:\n\n");
		if (pid > 0)
			waitpid (pid, NULL, 0);
	}

	rt_log ("\n=================================================================\n"
	        "Got a %s while executing native code. This usually indicates\n"
	        "a fatal error in the orva runtime or one of the native libraries \n"
	        "used by your application.\n"
	        "=================================================================\n\n",
	        signal_str);

	struct sigaction sa;
	memset (&sa, 0, sizeof (sa));
	sa.sa_handler = SIG_DFL;
	sigemptyset (&sa.sa_mask);
	orvaeg_assert (sigaction (SIGABRT, &sa, NULL) != -1);

	if (!orva_do_crash_chaining)
		abort ();
}

static gboolean
append_dump_frame (OrvaStackFrameInfo *frame, void *ctx, gpointer data)
{
	(void) ctx;
	OrvaegString *text = (OrvaegString *) data;
	OrvaMethod *method = frame->actual_method ? frame->actual_method : frame->ji ? frame->ji->d.method :
	                                                                               NULL;
	if (method) {
		char *location = orva_debug_print_stack_frame (method, frame->native_offset, orva_domain_get ());
		orvaeg_g_string_append_printf (text, "  %s\n", location);
		orvaeg_g_free (location);
	} else {
		orvaeg_g_string_append_printf (text, "  at <unknown> <0x%05x>\n", frame->native_offset);
	}
	return FALSE;
}

static void
print_thread_dump_internal (void *sigctx, OrvaContext *start_ctx)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	OrvaegString *text = orvaeg_g_string_new ("\n");
	if (thread && thread->name) {
		OrvaegError *error = NULL;
		char *name = orvaeg_g_utf16_to_utf8 (thread->name, thread->name_len, NULL, NULL, &error);
		orvaeg_assert (!error);
		orvaeg_g_string_append_printf (text, "\"%s\"", name);
		orvaeg_g_free (name);
	} else if (thread && thread->threadpool_thread) {
		orvaeg_g_string_append (text, "\"<threadpool thread>\"");
	} else {
		orvaeg_g_string_append (text, "\"<unnamed thread>\"");
	}
	orvaeg_g_string_append_printf (text, " tid=0x%p this=0x%p %s\n", (gpointer) pthread_self (), (gpointer) thread,
	        "");

	OrvaContext ctx;
	if (start_ctx) {
		ctx = *start_ctx;
	} else if (sigctx) {
		orva_arch_sigctx_to_orvactx (sigctx, &ctx);
	} else {
		memset (&ctx, 0, sizeof (ctx));
		ctx.eip = (guint32) (gsize) orva_print_thread_dump;
		ctx.ebp = ctx.esp = (guint32) (gsize) __builtin_frame_address (0);
	}
	OrvaRuntimeExceptionHandlingCallbacks *cbs = orva_get_eh_callbacks ();
	if (orva_get_jit_tls () && cbs->walk_stack_with_ctx)
		cbs->walk_stack_with_ctx (append_dump_frame, &ctx, 1 | 2, text);

	orvaeg_g_log (RT_DOMAIN, ORVAEG_LOG_LEVEL_MESSAGE, "%s\n", text->str);
	orvaeg_g_string_free (text, TRUE);
}

extern "C" void
orva_print_thread_dump (void *sigctx)
{
	print_thread_dump_internal (sigctx, NULL);
}

extern "C" void
orva_print_thread_dump_from_ctx (OrvaContext *ctx)
{
	print_thread_dump_internal (NULL, ctx);
}
