/*
 * jit-pending.cpp: the answers of subsystems that start-up and the driver call but that are
 * not built yet. Each is inert and says so; the subsystem's own file replaces it.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "mini/driver/jit-pending.h"
#include "metadata/types/method-records.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/jit-core.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/gc/gc-services.h"
#include "mini/exec/jit-helpers.h"

/* Compile driver and unwind information: every compilation fails without an exception. */
/* The IR's immediate-form map: no opcode has one yet. */
/* Compile-context helpers: no compilation gets as far as making variables. */
extern "C" gboolean mini_assembly_can_skip_verification (OrvaDomain *, OrvaMethod *) { return FALSE; }


/* Marshalling: no wrappers yet. */

/* Internal calls: nothing registered at start-up yet, no JIT helper is known, and no helper
 * signature can be made. */


/* Ahead-of-time images: there is none. */
extern "C" void orva_aot_init (void) {}
extern "C" void orva_aot_cleanup (void) {}
extern "C" void orva_aot_set_make_unreadable (gboolean) {}

/* Debugging, tracing, attach and verifier: not enabled, nothing attached. */
extern "C" void orva_xdebug_init (const char *) {}
extern "C" void orva_debug_remove_method (OrvaMethod *, OrvaDomain *) {}
extern "C" void orva_debugger_agent_init (void) {}
extern "C" void orva_debugger_agent_parse_options (char *) {}
extern "C" gboolean orva_debugger_insert_breakpoint (const char *, gboolean) { return FALSE; }
extern "C" gpointer orva_trace_parse_options (const char *) { return NULL; }
extern "C" void orva_attach_parse_options (char *) {}
extern "C" void orva_verifier_enable_verify_all (void) {}

