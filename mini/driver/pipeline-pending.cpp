/*
 * pipeline-pending.cpp: what the compile pipeline calls of stages that are not built yet.
 * Every definition is weak: the stage's own file replaces it by defining the name, and its
 * owner deletes the stand-in here. Passes do nothing; services answer "none" or stop with a
 * clear message.
 */
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "mini/driver/compile-driver.h"
#include "mini/ir/ir-emit.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/generic-sets.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/ir/unwind-info.h"
#include "metadata/types/generic-sets.h"
#include "mini/front-end/method-to-ir-arrays.h"
#include "mini/exec/jit-helpers.h"

#define PENDING extern "C" __attribute__ ((weak))

/* Call tracing: never on until the tracing subsystem parses a filter. */
PENDING gboolean orva_trace_eval (OrvaMethod *) { return FALSE; }
PENDING void orva_trace_enter_method (OrvaMethod *, char *) {}
PENDING void orva_trace_leave_method (OrvaMethod *, ...) {}

/* Call tracing is never on. */
PENDING gboolean orva_trace_is_enabled (void) { return FALSE; }
PENDING void orva_trace_enable (gboolean) {}

/* The JIT's per-thread state. */
PENDING pthread_key_t orva_get_jit_tls_key (void) { return 0; }

/* Front-end services of other opcode families and of the cast wrappers. */
PENDING gboolean mini_type_is_reference (OrvaCompile *cfg, OrvaType *type)
{
	if (type->byref)
		return FALSE;
	switch (type->type) {
	case ORVA_TYPE_STRING: case ORVA_TYPE_CLASS: case ORVA_TYPE_OBJECT: case ORVA_TYPE_SZARRAY: case ORVA_TYPE_ARRAY:
		return TRUE;
	case ORVA_TYPE_GENERICINST:
		return !type->data.generic_class->container_class->valuetype;
	case ORVA_TYPE_VAR: case ORVA_TYPE_MVAR:
		return cfg->generic_sharing_context != NULL;
	default:
		return FALSE;
	}
}
PENDING int mini_type_to_stind (OrvaCompile *cfg, OrvaType *type)
{
	return mini_type_is_reference (cfg, type) ? 0x51 : 0;
}
/* Value-type sharing is never active: no class is shared across value instantiations. */
PENDING gboolean mini_is_gsharedvt_klass (OrvaClass *) { return FALSE; }
PENDING gpointer orva_aot_readonly_field_override (OrvaClassField *) { return NULL; }

/* Debugger services of the front end's entry code and call checks: no debugger agent. */
/* A break stops a native debugger that traces the process; without one the trap would only
 * kill the program, so it does nothing. */
static bool
native_debugger_attached (void)
{
	FILE *f = fopen ("/proc/self/status", "r");
	if (!f)
		return false;
	char line[128];
	long tracer = 0;
	while (fgets (line, sizeof line, f))
		if (sscanf (line, "TracerPid: %ld", &tracer) == 1)
			break;
	fclose (f);
	return tracer != 0;
}
PENDING void orva_debugger_agent_user_break (void)
{
	if (native_debugger_attached ())
		__asm__ volatile ("int3");
}
PENDING int orva_debugger_method_has_breakpoint (OrvaMethod *) { return 0; }
/* JIT core: no verifier verdicts. */
PENDING gboolean orva_compile_is_broken (OrvaCompile *, OrvaMethod *, gboolean) { return FALSE; }

/* JIT helpers (not registered yet: the front end takes the general forms). */
static void
helper_unavailable (void)
{
	orvaeg_error ("this JIT helper is not available yet");
}
PENDING gpointer orva_get_native_calli_wrapper (OrvaImage *, OrvaMethodSignature *, gpointer) { helper_unavailable (); return NULL; }

