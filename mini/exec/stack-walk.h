/*
 * stack-walk.h: the frames of a thread's stack (stack-walk.cpp): one step from a machine context
 * to its caller, walks with a callback per frame, thread-state snapshots, the generic context of
 * a frame of shared code, and the recorded frames of an exception.
 */
#ifndef ORVA_MINI_STACK_WALK_H
#define ORVA_MINI_STACK_WALK_H

#include "mini/driver/jit-startup.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/jit-info.h"
#include "utils/thread-registry.h"

/* Sets the terms between a walk and its callback: a step fills one OrvaStackFrameInfo, and the
   option flags decide which costlier fields are worked out as well. A walk starts from the calling
   thread, a given context or a snapshot, and a snapshot must have been initialised with success
   before it is walked. For shared code, the info word read with a frame's own context is the input
   of the generic-context and actual-method calls. */
typedef struct _OrvaException OrvaException;

/* orva_find_jit_info steps past debugger frames and asserts on values not listed here. */
typedef enum {
	FRAME_TYPE_MANAGED = 0,
	FRAME_TYPE_DEBUGGER_INVOKE = 1,
	FRAME_TYPE_MANAGED_TO_NATIVE = 2
} OrvaStackFrameType;

struct _OrvaStackFrameInfo {
	OrvaStackFrameType type;
	/* May be NULL for a managed-to-native transition. */
	OrvaJitInfo *ji;
	OrvaMethod *method;
	/* Same as method unless ORVA_UNWIND_LOOKUP_ACTUAL_METHOD was asked for. */
	OrvaMethod *actual_method;
	OrvaDomain *domain;
	gboolean managed;
	gboolean async_context;
	/* Bytes from the start of the code, -1 when the IP lies outside it. */
	gint32 native_offset;
	gint32 il_offset;
	OrvaLMF *lmf;
	/* Set only with ORVA_UNWIND_REG_LOCATIONS. It points into the walk's local array, so a
	   callback must copy what it wants to keep. */
	gpointer *reg_locations;
};

/* Bits that can be combined; a walk in async context accepts ORVA_UNWIND_NONE alone. */
typedef enum {
	ORVA_UNWIND_NONE = 0,
	ORVA_UNWIND_LOOKUP_IL_OFFSET = 1,
	ORVA_UNWIND_LOOKUP_ACTUAL_METHOD = 2,
	ORVA_UNWIND_REG_LOCATIONS = 4
} OrvaUnwindOptions;

/* The callback of a walk: TRUE stops it. ctx is the frame's own OrvaContext. */
typedef gboolean (*OrvaJitStackWalk) (OrvaStackFrameInfo *frame, OrvaContext *ctx, gpointer data);

ORVAEG_BEGIN_DECLS

OrvaJitInfo *mini_jit_info_table_find (OrvaDomain *domain, char *addr, OrvaDomain **out_domain);
gboolean orva_find_jit_info_ext (OrvaDomain *domain, OrvaJitTlsData *jit_tls, OrvaJitInfo *prev_ji,
        OrvaContext *ctx, OrvaContext *new_ctx, char **trace, OrvaLMF **lmf,
        gsize **save_locations, OrvaStackFrameInfo *frame);
OrvaJitInfo *orva_find_jit_info (OrvaDomain *domain, OrvaJitTlsData *jit_tls, OrvaJitInfo *res,
        OrvaJitInfo *prev_ji, OrvaContext *ctx, OrvaContext *new_ctx, char **trace,
        OrvaLMF **lmf, int *native_offset, gboolean *managed);
void orva_walk_stack_with_ctx (OrvaJitStackWalk func, OrvaContext *start_ctx, OrvaUnwindOptions unwind_options,
        void *user_data);
void orva_walk_stack (OrvaJitStackWalk func, OrvaUnwindOptions options, void *user_data);
void orva_walk_stack_with_state (OrvaJitStackWalk func, OrvaThreadUnwindState *state,
        OrvaUnwindOptions unwind_options, void *user_data);
void orva_runtime_walk_stack_with_ctx (OrvaJitStackWalk func, OrvaContext *start_ctx,
        OrvaUnwindOptions unwind_options, void *user_data);
gboolean orva_thread_state_init_from_current (OrvaThreadUnwindState *ctx);
gboolean orva_thread_state_init_from_sigctx (OrvaThreadUnwindState *ctx, void *sigctx);
gboolean orva_thread_state_init_from_orvactx (OrvaThreadUnwindState *ctx, OrvaContext *orvactx);
gpointer orva_get_generic_info_from_stack_frame (OrvaJitInfo *ji, OrvaContext *ctx);
OrvaGenericContext orva_get_generic_context_from_stack_frame (OrvaJitInfo *ji, gpointer generic_info);
OrvaMethod *orva_get_actual_method_from_stack_frame (OrvaJitInfo *ji, gpointer generic_info);
OrvaClass *get_exception_catch_class (OrvaJitExceptionInfo *ei, OrvaJitInfo *ji, OrvaContext *ctx);
gboolean orva_exception_walk_trace (OrvaException *ex, OrvaExceptionFrameWalk func, gpointer user_data);
OrvaString *ves_icall_System_Exception_get_trace (OrvaException *ex);
OrvaArray *ves_icall_get_trace (OrvaException *exc, gint32 skip, OrvaBoolean need_file_info);
OrvaBoolean ves_icall_get_frame_info (gint32 skip, OrvaBoolean need_file_info, OrvaObject **method,
        gint32 *iloffset, gint32 *native_offset, OrvaString **file, gint32 *line,
        gint32 *column);

ORVAEG_END_DECLS

#endif
