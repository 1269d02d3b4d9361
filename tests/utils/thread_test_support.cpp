/*
 * Plays the runtime's side of the thread utilities, so that tests can count hook calls and steer
 * the answers. orva_test_threads_init installs both callback tables once; the hooks then work on
 * test_hooks, which threads share. The state capture also reads two thread-local settings, so a
 * test must set them on the thread that runs the capture.
 */
#include "thread_test_support.h"

#include <string.h>

#include <mutex>

TestThreadHooks test_hooks;
__thread void *test_thread_domain;
__thread bool test_thread_unmanaged;

static gpointer
hook_register (OrvaThreadInfo *info, gpointer)
{
	// Counted before the answer, so a refused registration shows up here too.
	test_hooks.registers++;
	return test_hooks.refuse_registration ? nullptr : info;
}
static void
hook_unregister (OrvaThreadInfo *)
{
	test_hooks.unregisters++;
}
static void
hook_detach (OrvaThreadInfo *)
{
	test_hooks.detaches++;
}
static void
hook_attach (OrvaThreadInfo *)
{
	test_hooks.attaches++;
}
static gboolean
hook_is_critical (void *)
{
	test_hooks.critical_calls++;
	// Each TRUE uses up one answer: a value of 2 gives TRUE, TRUE, then FALSE.
	if (test_hooks.critical_answers > 0) {
		test_hooks.critical_answers--;
		return TRUE;
	}
	return FALSE;
}
static void
hook_thread_exit (void *value)
{
	pthread_exit (value);
}

// The JIT's side: call the function on a fresh, ABI-aligned frame below the interrupted one.
static void
rt_setup_async_callback (OrvaContext *ctx, void (*func) (void *), gpointer user_data)
{
	// With esp 0x1000 the frame is 0xDFC, which puts the argument on the 16-byte boundary 0xE00.
	uint32_t frame = ((ctx->esp - 512) & ~15u) - 4;
	((uint32_t *) frame) [0] = 0; // the function must not return
	((uint32_t *) frame) [1] = (uint32_t) (uintptr_t) user_data;
	ctx->esp = frame;
	ctx->eip = (uint32_t) (uintptr_t) func;
}

static gboolean
rt_state_from_sigctx (OrvaThreadUnwindState *state, void *sigctx)
{
	test_hooks.state_captures++;
	// An unmanaged thread still counts as a capture, but its ctx and unwind data stay unwritten.
	if (test_thread_unmanaged) {
		state->valid = FALSE;
		return FALSE;
	}
	if (sigctx)
		orva_sigctx_to_orvactx (sigctx, &state->ctx);
	else
		memset (&state->ctx, 0, sizeof state->ctx);
	state->unwind_data [ORVA_UNWIND_DATA_DOMAIN] = test_thread_domain;
	state->unwind_data [ORVA_UNWIND_DATA_LMF] = nullptr;
	state->unwind_data [ORVA_UNWIND_DATA_JIT_TLS] = nullptr;
	state->valid = TRUE;
	return TRUE;
}

static gboolean
rt_state_from_handle (OrvaThreadUnwindState *state, OrvaThreadInfo *)
{
	state->valid = FALSE;
	return FALSE;
}

bool
orva_test_threads_init ()
{
	static std::once_flag once;
	// Becomes true inside the lambda, so callers that find the work done get false.
	bool did = false;
	std::call_once (once, [&] {
		static OrvaThreadInfoCallbacks cb;
		cb.thread_register = hook_register;
		cb.thread_unregister = hook_unregister;
		cb.thread_detach = hook_detach;
		cb.thread_attach = hook_attach;
		cb.orva_method_is_critical = hook_is_critical;
		cb.thread_exit = hook_thread_exit;
		cb.orva_gc_pthread_create = pthread_create;
		orva_threads_init (&cb, sizeof (OrvaThreadInfo));
		static OrvaThreadInfoRuntimeCallbacks rt = { rt_setup_async_callback, rt_state_from_sigctx,
			rt_state_from_handle };
		orva_threads_runtime_init (&rt);
		did = true;
	});
	return did;
}

void
orva_test_ensure_small_id ()
{
	orva_test_threads_init ();
	if (orva_thread_info_get_small_id () < 0)
		orva_thread_info_register_small_id ();
}
