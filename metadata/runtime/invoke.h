/*
 * invoke.h: how the object model calls managed code. The JIT fills the hook records at start-up;
 * everything else that runs managed code from native code goes through these functions.
 */
#ifndef ORVA_METADATA_INVOKE_H
#define ORVA_METADATA_INVOKE_H

#include "metadata/runtime/object-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"

ORVAEG_BEGIN_DECLS

#include "utils/thread-registry.h"

typedef struct _OrvaStackFrameInfo OrvaStackFrameInfo;

/* A frame of a walk or of an exception's trace; answers TRUE to stop. */
typedef gboolean (*OrvaInternalStackWalk) (OrvaStackFrameInfo *frame, void *ctx, gpointer data);
typedef gboolean (*OrvaExceptionFrameWalk) (OrvaMethod *method, gpointer ip, size_t native_offset, gboolean managed,
        gpointer user_data);

/* Copied at installation; unset slots are NULL. */
typedef struct {
	gpointer (*create_ftnptr) (OrvaDomain *domain, gpointer addr);
	gpointer (*get_addr_from_ftnptr) (gpointer descr);
	char *(*get_runtime_build_info) (void);
	gpointer (*get_vtable_trampoline) (int slot_index);
	gpointer (*get_imt_trampoline) (int imt_slot_index);
	void (*set_cast_details) (OrvaClass *from, OrvaClass *to);
	void (*debug_log) (int level, OrvaString *category, OrvaString *message);
	gboolean (*debug_log_is_enabled) (void);
	gboolean (*tls_key_supported) (int key);
	/* TRUE when unloaded domains keep their memory (a debugging option of the JIT). */
	gboolean (*keeps_domain_memory) (void);
} OrvaRuntimeCallbacks;

typedef struct {
	void (*walk_stack_with_ctx) (OrvaInternalStackWalk func, void *ctx, int options, gpointer user_data);
	void (*walk_stack_with_state) (OrvaInternalStackWalk func, OrvaThreadUnwindState *state, int options,
	        gpointer user_data);
	void (*raise_exception) (OrvaException *ex);
	void (*raise_exception_with_ctx) (OrvaException *ex, void *ctx);
	gboolean (*exception_walk_trace) (OrvaException *ex, OrvaExceptionFrameWalk func, gpointer user_data);
	gboolean (*install_handler_block_guard) (gpointer jit_tls, void *ctx); /* the thread's OrvaJitTlsData */
	/* The managed frames of the current thread, innermost first, with or without their IL offsets. */
	void (*stack_walk) (OrvaStackWalk func, gpointer user_data);
	void (*stack_walk_no_il) (OrvaStackWalk func, gpointer user_data);
	OrvaMethod *(*get_last_managed) (void);
	/* Resumes the thread in the given OrvaContext; does not return. */
	void (*restore_context) (void *ctx);
} OrvaRuntimeExceptionHandlingCallbacks;

typedef gpointer (*OrvaTrampoline) (OrvaMethod *method);
typedef gpointer (*OrvaJumpTrampoline) (OrvaDomain *domain, OrvaMethod *method, gboolean add_sync_wrapper);
typedef gpointer (*OrvaDelegateTrampoline) (OrvaDomain *domain, OrvaClass *klass);
typedef gpointer (*OrvaImtThunkBuilder) (OrvaVTable *vtable, OrvaDomain *domain, gpointer *entries, int count,
        gpointer fail_trampoline);
typedef gpointer (*OrvaCompileFunc) (OrvaMethod *method);
typedef void (*OrvaFreeMethodFunc) (OrvaDomain *domain, OrvaMethod *method);
typedef OrvaObject *(*OrvaInvokeFunc) (OrvaMethod *method, void *obj, void **params, OrvaObject **exc);

void orva_install_callbacks (OrvaRuntimeCallbacks *cbs);
OrvaRuntimeCallbacks *orva_get_runtime_callbacks (void);
void orva_install_eh_callbacks (OrvaRuntimeExceptionHandlingCallbacks *cbs);
OrvaRuntimeExceptionHandlingCallbacks *orva_get_eh_callbacks (void);

void orva_install_trampoline (OrvaTrampoline func);
void orva_install_jump_trampoline (OrvaJumpTrampoline func);
void orva_install_delegate_trampoline (OrvaDelegateTrampoline func);
void orva_install_imt_thunk_builder (OrvaImtThunkBuilder func);
OrvaImtThunkBuilder orva_get_imt_thunk_builder (void);
void orva_install_compile_method (OrvaCompileFunc func);
void orva_install_free_method (OrvaFreeMethodFunc func);
void orva_install_runtime_invoke (OrvaInvokeFunc func);

/* The code to store in a vtable slot before the method is compiled (the JIT trampoline hook). */
gpointer arch_create_jit_trampoline (OrvaMethod *method);
gpointer orva_compile_method (OrvaMethod *method);
/* Native code address of a thunk that native code calls with the native convention: the method's
 * arguments, then the address where a thrown exception is stored (null when none is). */
gpointer orva_method_get_unmanaged_thunk (OrvaMethod *method);
gpointer orva_runtime_create_jump_trampoline (OrvaDomain *domain, OrvaMethod *method, gboolean add_sync_wrapper);
gpointer orva_runtime_create_delegate_trampoline (OrvaClass *klass);
void orva_runtime_free_method (OrvaDomain *domain, OrvaMethod *method);
/* The class library's DynamicMethod a dynamic method's runtime method was made for, or NULL: the
 * word after the reference pairs of its method data. Inline, so that callers do not pull this
 * file's object into binaries that link doubles of it. */
static inline OrvaObject *
orva_dynamic_method_object (OrvaMethod *method)
{
	if (!method->dynamic || method->wrapper_type != ORVA_WRAPPER_DYNAMIC_METHOD)
		return NULL;
	gpointer *data = (gpointer *) ((OrvaMethodWrapper *) method)->method_data;
	return data ? (OrvaObject *) data [GPOINTER_TO_UINT (data [0]) + 1] : NULL;
}
gpointer orva_create_ftnptr (OrvaDomain *domain, gpointer addr);
gpointer orva_get_addr_from_ftnptr (gpointer descr);
void orva_raise_exception_with_context (OrvaException *ex, void *ctx) ORVAEG_NORETURN;

OrvaObject *orva_runtime_invoke (OrvaMethod *method, void *obj, void **params, OrvaObject **exc);
OrvaObject *orva_runtime_invoke_array (OrvaMethod *method, void *obj, OrvaArray *params, OrvaObject **exc);
void orva_runtime_object_init (OrvaObject *this_obj);
OrvaMethod *orva_object_get_virtual_method (OrvaObject *obj, OrvaMethod *method);
OrvaString *orva_object_to_string (OrvaObject *obj, OrvaObject **exc);

OrvaMethod *orva_get_delegate_invoke (OrvaClass *klass);
OrvaMethod *orva_get_delegate_begin_invoke (OrvaClass *klass);
OrvaMethod *orva_get_delegate_end_invoke (OrvaClass *klass);
OrvaObject *orva_runtime_delegate_invoke (OrvaObject *delegate, void **params, OrvaObject **exc);
void orva_delegate_ctor_with_method (OrvaObject *this_obj, OrvaObject *target, gpointer addr, OrvaMethod *method);
void orva_delegate_ctor (OrvaObject *this_obj, OrvaObject *target, gpointer addr);

/* No-exec mode: the runtime loads and compiles but is not meant to run managed code. */
void orva_runtime_set_no_exec (gboolean val);
gboolean orva_runtime_get_no_exec (void);

ORVAEG_END_DECLS

#endif
