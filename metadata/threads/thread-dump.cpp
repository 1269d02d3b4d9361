/*
 * thread-dump.cpp: the dump of every managed thread's stack asked for by SIGQUIT. The signal
 * handler only sets a flag and wakes the finalizer thread, which prints the dump: nothing of
 * this runs in a signal handler under the default interruption scheme.
 *
 * A target is held suspended only while its frames are copied into a buffer allocated
 * beforehand: it may hold the allocator's or the loader's lock, so nothing that may take one
 * (allocation, method names) runs until it is resumed.
 */
#include <stdio.h>
#include <string.h>

#include "metadata/gc/gc-services.h"
#include "thread-requests.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/jit-info.h"
#include "mini/exec/trampolines.h"
#include "metadata/runtime/object.h"
#include "io-layer/wapi.h"
#include "utils/thread-registry.h"
#include "metadata/debug-profiler/orva-debug.h"


/* Deeper stacks are cut here. */
#define DUMP_MAX_FRAMES 256

/* Set by a request, cleared once the finalizer thread printed the dump. */
volatile gboolean thread_dump_requested;

typedef struct {
	gpointer ip;
	OrvaJitInfo *ji;
	gint32 native_offset;
	OrvaDomain *domain;
} DumpFrame;

typedef struct {
	DumpFrame *frames;
	int count;
} DumpFrames;

static gboolean
copy_frame (OrvaStackFrameInfo *frame, void *ctx, gpointer data)
{
	DumpFrames *out = (DumpFrames *) data;
	if (out->count >= DUMP_MAX_FRAMES)
		return TRUE;
	DumpFrame *f = &out->frames [out->count++];
	f->ip = ctx ? (gpointer) (gsize) ((OrvaContext *) ctx)->eip : NULL;
	f->ji = frame->ji;
	f->native_offset = frame->native_offset;
	f->domain = frame->domain;
	return FALSE;
}

static void
print_stack_frame_to_string (DumpFrame *frame, OrvaegString *text)
{
	OrvaMethod *method = frame->ji && !frame->ji->async ? orva_jit_info_get_method (frame->ji) : NULL;
	if (method) {
		char *location = orva_debug_print_stack_frame (method, (guint32) frame->native_offset, frame->domain);
		orvaeg_g_string_append_printf (text, "  %s\n", location);
		orvaeg_g_free (location);
	} else {
		orvaeg_g_string_append_printf (text, "  at <unknown> <0x%05x>\n", (guint32) frame->native_offset);
	}
}

static void
append_thread_name (OrvaInternalThread *thread, OrvaegString *text)
{
	guint32 len;
	gunichar2 *name = orva_thread_get_name (thread, &len);
	if (name) {
		OrvaegError *error = NULL;
		char *utf8 = orvaeg_g_utf16_to_utf8 (name, len, NULL, NULL, &error);
		orvaeg_assert (!error);
		orvaeg_g_string_append_printf (text, "\n\"%s\"\n", utf8);
		orvaeg_g_free (utf8);
		orvaeg_g_free (name);
	} else if (thread->threadpool_thread) {
		orvaeg_g_string_append (text, "\n\"<threadpool thread>\"\n");
	} else {
		orvaeg_g_string_append (text, "\n\"<unnamed thread>\"\n");
	}
}

static void
dump_thread (gpointer key, gpointer value, gpointer user)
{
	(void) key;
	DumpFrame *buffer = (DumpFrame *) user;
	OrvaInternalThread *thread = (OrvaInternalThread *) value;
	if (thread == orva_thread_internal_current () || !thread->tid)
		return;

	OrvaegString *text = orvaeg_g_string_new ("");
	append_thread_name (thread, text);

	DumpFrames frames = { buffer, 0 };
	OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync ((OrvaNativeThreadId) (gsize) thread->tid, FALSE);
	if (!info) {
		orvaeg_g_string_free (text, TRUE);
		return;
	}
	OrvaRuntimeExceptionHandlingCallbacks *cbs = orva_get_eh_callbacks ();
	if (cbs->walk_stack_with_state && info->suspend_state.valid) {
		orva_thread_info_set_is_async_context (TRUE);
		cbs->walk_stack_with_state (copy_frame, &info->suspend_state, ORVA_UNWIND_NONE, &frames);
		orva_thread_info_set_is_async_context (FALSE);
	}
	orva_thread_info_finish_suspend_and_resume (info);

	for (int i = 0; i < frames.count; i++)
		print_stack_frame_to_string (&frames.frames [i], text);
	fputs (text->str, stdout);
	fflush (stdout);
	orvaeg_g_string_free (text, TRUE);
}

extern "C" void
orva_threads_perform_thread_dump (void)
{
	if (!thread_dump_requested)
		return;
	printf ("Full thread dump:\n");
	fflush (stdout);
	DumpFrame *buffer = (DumpFrame *) orvaeg_malloc0 (sizeof (DumpFrame) * DUMP_MAX_FRAMES);
	EnterCriticalSection (&threads_mutex);
	if (threads)
		orva_g_hash_table_foreach (threads, dump_thread, buffer);
	LeaveCriticalSection (&threads_mutex);
	orvaeg_g_free (buffer);
	thread_dump_requested = FALSE;
}

static void
collect_threads (gpointer key, gpointer value, gpointer user)
{
	(void) key;
	orva_thread_batch_add ((OrvaThreadBatch *) user, (OrvaInternalThread *) value);
}

/* Called from the SIGQUIT handler: under the default scheme only a flag and a semaphore post,
 * both safe there. */
extern "C" void
orva_threads_request_thread_dump (void)
{
	if (orva_thread_info_new_interrupt_enabled ()) {
		thread_dump_requested = TRUE;
		orva_gc_finalize_notify ();
		return;
	}

	/* The older scheme: each thread prints its own stack from the abort signal's handler. */
	OrvaThreadBatch batch;
	memset (&batch, 0, sizeof (batch));
	EnterCriticalSection (&threads_mutex);
	if (threads)
		orva_g_hash_table_foreach (threads, collect_threads, &batch);
	LeaveCriticalSection (&threads_mutex);
	OrvaInternalThread *self = orva_thread_internal_current ();
	for (guint32 i = 0; i < batch.num; i++) {
		OrvaInternalThread *thread = batch.records [i];
		if (!orva_gc_is_finalizer_internal_thread (thread) && thread != self && !thread->dump_requested) {
			thread->dump_requested = TRUE;
			orva_thread_signal_state_change (thread);
		}
		CloseHandle (batch.handles [i]);
	}
}
