/*
 * jit-startup.cpp: JIT start-up and shut-down and the embedding API. The options it reads are
 * jit-options.cpp's, the statistics it registers and reports jit-stats.cpp's.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "mini/driver/jit-stats.h"
#include "mini/exec/trampolines.h"
#include "mini/exec/stack-walk.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/main-args.h"
#include "metadata/threads/thread-internals.h"
#include "mini/driver/debug-jit.h"
#include "mini/exec/aot-runtime.h"
#include "mini/debugger/debugger-agent.h"
#include "mini/exec/mini-gc.h"
#include "mini/exec/shared-generics.h"
#include "mini/exec/tasklets.h"
#include "mini/exec/trace.h"
#include "mini/front-end/simd-intrinsics.h"
#include "mini/ir/unwind-info.h"
#include "mini/x86/x86-call-conv.h"
#include "metadata/startup/startup.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/vtable.h"
#include "metadata/marshal/marshal.h"
#include "metadata/threads/thread-requests.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "mini/exec/jit-helpers.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/driver/compile-driver.h"
#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image.h"
#include "metadata/runtime/imt.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/image-name.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/loader/metadata.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-records.h"
#include "utils/orva-logger.h"
#include "utils/code-manager.h"
#include "utils/orva-counters.h"
#include "utils/orva-proclib.h"
#include "utils/thread-primitives.h"
#include "utils/thread-registry.h"
#include "metadata/runtime/icall.h"
#include "mini/driver/jit-declsec.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/invoke.h"

#ifndef ORVA_RUNTIME_VERSION
// Fallback for builds that do not pass the version on the compiler command line; the revision
// below works the same way.
#define ORVA_RUNTIME_VERSION "2.10"
#endif
#ifndef ORVA_RUNTIME_REVISION
#define ORVA_RUNTIME_REVISION "orva"
#endif

// Serialises the growth of the vtable trampoline table in this file. mini_init initialises it as
// its first step, so mini_get_vtable_trampoline must not be called before that, and mini_cleanup
// destroys it almost last.
pthread_mutex_t jit_mutex;
// Created by mini_init when it is still NULL, then destroyed and set back to NULL by mini_cleanup.
OrvaCodeManager *global_codeman;
// When nonzero, mini_init puts the runtime into no-exec mode just before it installs the clean-up
// hook.
int orva_compile_aot;
// Set this before mini_init, which reads it twice: once to decide whether the vtable and IMT
// trampoline callbacks are filled in, and once to pick the IMT thunk builder. A later change
// affects neither.
int orva_use_imt = 1;
gboolean orva_using_xdebug;
// May stay NULL; the build information then leaves the date out.
const char *orva_build_date;

// Returns a newly formatted string that the caller must free. With the fallback macros and no
// build date it reads "2.10 (orva)"; a build date follows the revision inside the parentheses.
extern "C" char *
orva_get_runtime_build_info (void)
{
	if (orva_build_date)
		return orvaeg_g_strdup_printf ("%s (%s %s)", ORVA_RUNTIME_VERSION, ORVA_RUNTIME_REVISION, orva_build_date);
	return orvaeg_g_strdup_printf ("%s (%s)", ORVA_RUNTIME_VERSION, ORVA_RUNTIME_REVISION);
}

/* Function pointers are plain code addresses on this target. */
static gpointer
mini_create_ftnptr (OrvaDomain *domain, gpointer addr)
{
	(void) domain;
	return addr;
}

// The inverse of mini_create_ftnptr. The two must change together: if one began to wrap addresses
// in descriptors, the other would have to unwrap them.
static gpointer
mini_get_addr_from_ftnptr (gpointer descr)
{
	return descr;
}

// A key counts as supported when orva_x86_have_tls_get succeeds and the key has an offset other
// than -1. Unlisted keys take the same offset test as the listed ones, so a new key needs no case
// here.
extern "C" gboolean
mini_tls_key_supported (int key)
{
	if (!orva_x86_have_tls_get ())
		return FALSE;
	switch (key) {
	case TLS_KEY_THREAD:
	case TLS_KEY_JIT_TLS:
	case TLS_KEY_DOMAIN:
	case TLS_KEY_LMF:
	case TLS_KEY_LMF_ADDR:
		return mini_get_tls_offset (key) != -1;
	default:
		return mini_get_tls_offset (key) != -1;
	}
}

// Cache of trampolines indexed by slot number plus VTABLE_IMT_SLOTS, so that negative IMT slots
// fit in the same array. A NULL entry means that the trampoline has not been created yet.
gpointer *vtable_trampolines;
// Number of entries in vtable_trampolines, not bytes. It is stored after the table pointer, so a
// reader that sees the larger length can rely on a table at least that long.
int vtable_trampolines_size;
/* Tables replaced by larger ones, freed at clean-up. */
static OrvaegSList *retired_vtable_trampolines;

// IMT slots are numbered -19 to -1, just below vtable slot 0. This constant is both the lower
// bound of the slot range and the bias that turns a slot into an array index.
#define VTABLE_IMT_SLOTS 19
#define TRAMPOLINE_VCALL 12

// Returns the trampoline for a vtable slot, creating it on first request. Slot -19 maps to index 0
// and slot 0 to index 19. The table starts at 128 entries and doubles until the index fits: slot
// 300 gives index 319, so a 128-entry table goes past 256 to 512.
extern "C" gpointer
mini_get_vtable_trampoline (int slot_index)
{
	// A lower slot would give a negative index, which the size test below would let through to a
	// read in front of the array.
	orvaeg_assert (slot_index >= -VTABLE_IMT_SLOTS);
	int index = slot_index + VTABLE_IMT_SLOTS;
	// The acquire load pairs with the release store of the size below, so in the common case,
	// where the index already fits, no lock is taken.
	if (index >= __atomic_load_n (&vtable_trampolines_size, __ATOMIC_ACQUIRE)) {
		pthread_mutex_lock (&jit_mutex);
		// The size is tested again under the lock, because another thread may have grown the table
		// between the first test and this point.
		if (index >= vtable_trampolines_size) {
			int new_size = vtable_trampolines_size ? vtable_trampolines_size * 2 : 128;
			// One doubling may not be enough for a high slot. The comparison is <= because an
			// index equal to the size is already out of range.
			while (new_size <= index)
				new_size *= 2;
			// The memory must be zeroed: entries beyond the copied part have to read as NULL so
			// that the test further down creates their trampolines.
			gpointer *table = (gpointer *) orvaeg_malloc0 (new_size * sizeof (gpointer));
			if (vtable_trampolines) {
				memcpy (table, vtable_trampolines, vtable_trampolines_size * sizeof (gpointer));
				retired_vtable_trampolines = orvaeg_g_slist_prepend (retired_vtable_trampolines, vtable_trampolines);
			}
			/* Readers take no lock: the table is complete before it is published, and it is
			 * published before its length. The old table is kept: a reader may still use it. */
			__atomic_thread_fence (__ATOMIC_SEQ_CST);
			__atomic_store_n (&vtable_trampolines, table, __ATOMIC_RELEASE);
			__atomic_store_n (&vtable_trampolines_size, new_size, __ATOMIC_RELEASE);
		}
		pthread_mutex_unlock (&jit_mutex);
	}
	// The trampoline's argument is the slot number, not the array index, so an IMT slot hands over
	// its negative value.
	if (!vtable_trampolines [index])
		vtable_trampolines [index] = orva_create_specific_trampoline ((gpointer) (intptr_t) slot_index,
		        TRAMPOLINE_VCALL, orva_get_root_domain (), NULL);
	return vtable_trampolines [index];
}

// Maps IMT slot 0 to vtable slot -19 and IMT slot 18 to -1, so both kinds of trampoline share one
// table and one growth path.
extern "C" gpointer
mini_get_imt_trampoline (int imt_slot)
{
	return mini_get_vtable_trampoline (imt_slot - VTABLE_IMT_SLOTS);
}

/* DUMP_CROSS_OFFSETS: the offsets of the records generated code reads, in the form a cross
 * compiler checks. */
#define DUMP_OFFSET(type, field) orvaeg_g_print ("DECL_OFFSET2(%s,%s,%d)\n", #type, #field, (int) offsetof (type, field))

static void
orva_cross_helpers_run (void)
{
	// The presence of the variable is what counts, not its value. The dump goes to the output and
	// start-up then continues normally.
	if (!getenv ("DUMP_CROSS_OFFSETS"))
		return;
	// The output is a fragment for a larger header. Of the six conditionals closed at the end,
	// this line opens just one; the text the fragment is placed in has to open the others.
	orvaeg_g_print ("#ifndef DISABLE_JIT_OFFSETS\n");
	orvaeg_g_print ("#define USED_CROSS_COMPILER_OFFSETS\n");
	DUMP_OFFSET (OrvaLMF, previous_lmf);
	DUMP_OFFSET (OrvaJitTlsData, lmf);
	DUMP_OFFSET (OrvaJitTlsData, class_cast_from);
	DUMP_OFFSET (OrvaJitTlsData, class_cast_to);
	DUMP_OFFSET (OrvaJitTlsData, handler_block_return_address);
	DUMP_OFFSET (OrvaJitTlsData, restore_stack_prot);
	DUMP_OFFSET (OrvaContext, eax);
	DUMP_OFFSET (OrvaContext, ebx);
	DUMP_OFFSET (OrvaContext, ecx);
	DUMP_OFFSET (OrvaContext, edx);
	DUMP_OFFSET (OrvaContext, edi);
	DUMP_OFFSET (OrvaContext, esi);
	DUMP_OFFSET (OrvaContext, esp);
	DUMP_OFFSET (OrvaContext, ebp);
	DUMP_OFFSET (OrvaContext, eip);
	DUMP_OFFSET (OrvaLMF, method);
	DUMP_OFFSET (OrvaLMF, lmf_addr);
	DUMP_OFFSET (OrvaLMF, esp);
	DUMP_OFFSET (OrvaLMF, ebx);
	DUMP_OFFSET (OrvaLMF, edi);
	DUMP_OFFSET (OrvaLMF, esi);
	DUMP_OFFSET (OrvaLMF, ebp);
	DUMP_OFFSET (OrvaLMF, eip);
	orvaeg_g_print ("#endif //disable jit check\n");
	orvaeg_g_print ("#endif //cross compiler checks\n");
	orvaeg_g_print ("#endif //gc check\n");
	orvaeg_g_print ("#endif //os check\n");
	orvaeg_g_print ("#endif //arch check\n");
	orvaeg_g_print ("#endif //USED_CROSS_COMPILER_OFFSETS check\n");
}

// Static storage, so the address given to orva_threads_runtime_init remains valid after mini_init
// has returned.
static OrvaThreadInfoRuntimeCallbacks ticallbacks;

// The signature string names the return type first and then the parameters: "object ptr int32"
// returns an object and takes a pointer and a 32-bit integer. It must agree with the C function,
// since the compiler cannot check one against the other. A NULL string registers the helper
// without a signature.
static void
register_icall (gconstpointer func, const char *name, const char *sigstr, gboolean no_wrapper)
{
	orva_register_jit_icall (func, name, sigstr ? orva_create_icall_signature (sigstr) : NULL, no_wrapper);
}

/* The JIT helpers generated code calls by name, in their registration order. A helper gets its
 * row when its function is built. */

static void
register_jit_helpers (void)
{
	register_icall ((gconstpointer) orva_profiler_method_enter, "orva_profiler_method_enter", "void ptr", TRUE);
	register_icall ((gconstpointer) orva_profiler_method_leave, "orva_profiler_method_leave", "void ptr", TRUE);
	// Rows without a signature (these two and orva_break) also pass TRUE for no_wrapper.
	register_icall ((gconstpointer) orva_trace_enter_method, "orva_trace_enter_method", NULL, TRUE);
	register_icall ((gconstpointer) orva_trace_leave_method, "orva_trace_leave_method", NULL, TRUE);
	register_icall ((gconstpointer) orva_get_lmf_addr, "orva_get_lmf_addr", "ptr", TRUE);
	register_icall ((gconstpointer) orva_jit_thread_attach, "orva_jit_thread_attach", "ptr ptr", TRUE);
	register_icall ((gconstpointer) orva_jit_set_domain, "orva_jit_set_domain", "void ptr", TRUE);
	register_icall ((gconstpointer) orva_domain_get, "orva_domain_get", "ptr", TRUE);
	/* The throw trampolines have no symbol of their own: generated code calls them by name. */
	orva_register_jit_icall_full (orva_get_throw_exception (), "orva_arch_throw_exception",
	        orva_create_icall_signature ("void object"), TRUE, NULL);
	// The getter is called here and the code address it returns is registered, not the getter
	// itself. The registered name therefore differs from the name of the C function in this row.
	orva_register_jit_icall_full (orva_get_rethrow_exception (), "orva_arch_rethrow_exception",
	        orva_create_icall_signature ("void object"), TRUE, NULL);
	orva_register_jit_icall_full (orva_get_throw_corlib_exception (), "orva_arch_throw_corlib_exception",
	        orva_create_icall_signature ("void ptr"), TRUE, NULL);
	register_icall ((gconstpointer) orva_thread_get_undeniable_exception, "orva_thread_get_undeniable_exception",
	        "object", FALSE);
	register_icall ((gconstpointer) orva_thread_interruption_checkpoint, "orva_thread_interruption_checkpoint", "void",
	        FALSE);
	register_icall ((gconstpointer) orva_thread_force_interruption_checkpoint,
	        "orva_thread_force_interruption_checkpoint", "void", FALSE);
	// Registers a group of helpers from its own function, in this position among the rows.
	orva_register_opcode_emulations ();
	register_icall ((gconstpointer) orva_delegate_ctor, "orva_delegate_ctor", "void object object ptr", FALSE);
	register_icall ((gconstpointer) orva_class_static_field_address, "orva_class_static_field_address", "ptr ptr ptr",
	        FALSE);
	register_icall ((gconstpointer) orva_get_special_static_data, "orva_get_special_static_data", "ptr int", FALSE);
	register_icall ((gconstpointer) orva_ldstr, "orva_ldstr", "object ptr ptr int32", FALSE);
	register_icall ((gconstpointer) orva_helper_stelem_ref_check, "orva_helper_stelem_ref_check", "void object object",
	        FALSE);
	register_icall ((gconstpointer) orva_object_new, "orva_object_new", "object ptr ptr", FALSE);
	register_icall ((gconstpointer) orva_object_new_specific, "orva_object_new_specific", "object ptr", FALSE);
	register_icall ((gconstpointer) orva_array_new, "orva_array_new", "object ptr ptr int32", FALSE);
	register_icall ((gconstpointer) orva_array_new_specific, "orva_array_new_specific", "object ptr int32", FALSE);
	register_icall ((gconstpointer) orva_runtime_class_init, "orva_runtime_class_init", "void ptr", FALSE);
	register_icall ((gconstpointer) orva_ldftn, "orva_ldftn", "ptr ptr", FALSE);
	register_icall ((gconstpointer) orva_ldvirtfn, "orva_ldvirtfn", "ptr object ptr", FALSE);
	register_icall ((gconstpointer) orva_ldvirtfn_gshared, "orva_ldvirtfn_gshared", "ptr object ptr", FALSE);
	register_icall ((gconstpointer) orva_helper_ldstr, "orva_helper_ldstr", "object ptr int", FALSE);
	register_icall ((gconstpointer) orva_helper_ldstr_mscorlib, "orva_helper_ldstr_mscorlib", "object int", FALSE);
	register_icall ((gconstpointer) orva_ldtoken_wrapper, "orva_ldtoken_wrapper", "ptr ptr ptr ptr", FALSE);
	register_icall ((gconstpointer) orva_ldtoken_wrapper_generic_shared, "orva_ldtoken_wrapper_generic_shared",
	        "ptr ptr ptr ptr", FALSE);
	register_icall ((gconstpointer) orva_helper_newobj_mscorlib, "orva_helper_newobj_mscorlib", "object int", FALSE);
	register_icall ((gconstpointer) orva_value_copy, "orva_value_copy", "void ptr ptr ptr", FALSE);
	register_icall ((gconstpointer) orva_object_castclass_unbox, "orva_object_castclass_unbox", "object object ptr",
	        FALSE);
	register_icall ((gconstpointer) orva_break, "orva_break", NULL, TRUE);
	register_icall ((gconstpointer) orva_helper_compile_generic_method, "orva_helper_compile_generic_method",
	        "ptr object ptr ptr", FALSE);
	register_icall ((gconstpointer) orva_gsharedvt_constrained_call, "orva_gsharedvt_constrained_call",
	        "object ptr ptr ptr ptr ptr", FALSE);
	register_icall ((gconstpointer) orva_gsharedvt_value_copy, "orva_gsharedvt_value_copy", "void ptr ptr ptr", TRUE);
	// The digit in these three names is the number of object arguments that follow the leading
	// int.
	register_icall ((gconstpointer) orva_create_corlib_exception_0, "orva_create_corlib_exception_0", "object int",
	        TRUE);
	register_icall ((gconstpointer) orva_create_corlib_exception_1, "orva_create_corlib_exception_1",
	        "object int object", TRUE);
	register_icall ((gconstpointer) orva_create_corlib_exception_2, "orva_create_corlib_exception_2",
	        "object int object object", TRUE);
	// The digit is the number of int arguments after the pointer, so each arity needs its own row
	// and its own signature.
	register_icall ((gconstpointer) orva_array_new_1, "orva_array_new_1", "object ptr int", FALSE);
	register_icall ((gconstpointer) orva_array_new_2, "orva_array_new_2", "object ptr int int", FALSE);
	register_icall ((gconstpointer) orva_array_new_3, "orva_array_new_3", "object ptr int int int", FALSE);
	register_icall ((gconstpointer) orva_array_new_4, "orva_array_new_4", "object ptr int int int int", FALSE);
	register_icall ((gconstpointer) orva_get_native_calli_wrapper, "orva_get_native_calli_wrapper", "ptr ptr ptr ptr",
	        FALSE);
	register_icall ((gconstpointer) orva_resume_unwind, "orva_resume_unwind", "void", TRUE);
	register_icall ((gconstpointer) orva_gc_wbarrier_value_copy_bitmap, "orva_gc_wbarrier_value_copy_bitmap",
	        "void ptr ptr int int", FALSE);
	register_icall ((gconstpointer) orva_object_castclass_with_cache, "orva_object_castclass_with_cache",
	        "object object ptr ptr", FALSE);
	register_icall ((gconstpointer) orva_object_isinst_with_cache, "orva_object_isinst_with_cache",
	        "object object ptr ptr", FALSE);
	register_icall ((gconstpointer) orva_debugger_agent_user_break, "orva_debugger_agent_user_break", "void", FALSE);
	// The platform's own thread-specific lookup is registered directly, with no wrapper. The key
	// is described as a pointer-sized argument.
	register_icall ((gconstpointer) pthread_getspecific, "pthread_getspecific", "ptr ptr", TRUE);
}

// Reads the flag at each call rather than at installation. That matters because mini_init may
// still set orva_dont_free_domains, for the xdebug case, after this callback has been installed.
static gboolean
keeps_domain_memory (void)
{
	return orva_dont_free_domains;
}

/* The class library's debugger log goes to the agent's client. */
static void
debugger_log (int level, OrvaString *category, OrvaString *message)
{
	orva_debugger_agent_debug_log (level, (OrvaObject *) category, (OrvaObject *) message);
}

// Brings up the JIT and the runtime and returns the root domain. The work has three stages: global
// state, callbacks and hooks the runtime needs while it starts; the runtime start itself, which
// yields the domain; and then the registration of helpers and internal calls, followed by
// orva_runtime_init and the attachment of the calling thread. Moving a step across the runtime
// start changes what that start can rely on. mini_cleanup undoes the work.
extern "C" OrvaDomain *
mini_init (const char *filename, const char *runtime_version)
{
	// Comes first because code reached by the later steps may ask for a vtable trampoline, which
	// can take this lock.
	orva_mutex_init_suspend_safe (&jit_mutex);
	orva_cross_helpers_run ();
	// A mask chosen earlier through the options is kept; otherwise parse_optimizations supplies
	// the default for a NULL text. This must precede the test of default_opt for the AOT bit
	// below.
	if (!default_opt_set)
		default_opt = parse_optimizations (NULL);
	if (orva_aot_only)
		orva_set_generic_sharing_vt_supported (TRUE);

	mini_jit_tls_record_offsets ();
	orva_runtime_set_has_tls_get (orva_x86_have_tls_get ());
	// An existing code manager is kept. After a full mini_cleanup the pointer is NULL again, so a
	// new one is made.
	if (!global_codeman)
		global_codeman = orva_code_manager_new ();

	OrvaRuntimeCallbacks callbacks;
	// Callbacks that are not assigned below must be NULL rather than stack contents, notably the
	// two trampoline getters when IMT is off.
	memset (&callbacks, 0, sizeof (callbacks));
	callbacks.create_ftnptr = mini_create_ftnptr;
	callbacks.get_addr_from_ftnptr = mini_get_addr_from_ftnptr;
	callbacks.get_runtime_build_info = orva_get_runtime_build_info;
	// Depends on the same flag as the thunk builder installed further down, so the trampoline
	// callbacks and the IMT layout of the vtables agree.
	if (orva_use_imt) {
		callbacks.get_vtable_trampoline = mini_get_vtable_trampoline;
		callbacks.get_imt_trampoline = mini_get_imt_trampoline;
	}
	callbacks.set_cast_details = orva_set_cast_details;
	callbacks.debug_log = debugger_log;
	callbacks.debug_log_is_enabled = orva_debugger_agent_debug_log_is_enabled;
	callbacks.tls_key_supported = mini_tls_key_supported;
	callbacks.keeps_domain_memory = keeps_domain_memory;
	orva_install_callbacks (&callbacks);
	OrvaDebugJitHooks debug_hooks = { mini_get_shared_method };
	orva_debug_install_jit_hooks (&debug_hooks);
	/* Before the first vtable: the builder decides whether vtables get an IMT, and every vtable
	 * must match the interface calls the JIT emits. */
	orva_install_imt_thunk_builder (orva_use_imt ? orva_arch_build_imt_thunk : NULL);

	memset (&ticallbacks, 0, sizeof (ticallbacks));
	ticallbacks.thread_state_init_from_handle = orva_thread_state_init_from_handle;
	/* A thread the registry stops records where it runs managed code, and can be made to run a
	 * call (an abort) when it goes on. */
	ticallbacks.thread_state_init_from_sigctx = orva_thread_state_init_from_sigctx;
	ticallbacks.setup_async_callback = orva_arch_setup_async_callback;
	orva_threads_runtime_init (&ticallbacks);

	// Must run before the gdb and collect_pagefault_stats options are read below.
	mini_parse_debug_options ();

	orva_code_manager_init ();
	orva_hwcap_init ();
	orva_arch_cpu_init ();
	orva_arch_init ();
	orva_unwind_init ();

	// Either the environment variable or the gdb debug option turns this on. If both are present
	// the variable's value is used as the format; the option alone stands for "gdb". Domain memory
	// is then kept, which keeps_domain_memory reports to the runtime.
	const char *xdebug = getenv ("ORVA_XDEBUG");
	if (xdebug || mini_get_debug_options ()->gdb) {
		orva_xdebug_init (xdebug ? xdebug : "gdb");
		orva_dont_free_domains = TRUE;
		orva_using_xdebug = TRUE;
	}

	orva_trampolines_init ();
	if (default_opt & ORVA_OPT_AOT)
		orva_aot_init ();
	orva_debugger_agent_init ();
	orva_set_generic_sharing_supported (TRUE);
	orva_runtime_install_handlers ();

	/* The JIT's hooks into the runtime; the three lookups in AOT images stay empty, as there is no
	 * AOT loader. */
	orva_threads_install_cleanup (mini_thread_cleanup);
	// These hooks go in before the runtime start further down, which creates the root domain and
	// may already need methods compiled or invoked. The hook for new domains in particular has to
	// be present by then, or the root domain would be created without its JIT data.
	orva_install_compile_method (orva_jit_compile_method);
	orva_install_free_method (orva_jit_free_method);
	orva_install_trampoline (orva_create_jit_trampoline);
	orva_install_jump_trampoline (orva_create_jump_trampoline);
	orva_install_delegate_trampoline (orva_create_delegate_trampoline);
	orva_install_create_domain_hook (mini_create_jit_domain_info);
	orva_install_free_domain_hook (mini_free_jit_domain_info);
	orva_install_runtime_invoke (orva_jit_runtime_invoke);
	orva_install_get_cached_class_info (NULL);
	orva_install_get_class_from_name (NULL);
	orva_install_jit_info_find_in_aot (NULL);

	if (mini_get_debug_options ()->collect_pagefault_stats)
		orva_aot_set_make_unreadable (TRUE);

	// Without a version, the file name serves both as the domain's name and as the assembly to
	// start from: orva_jit_init ("app.exe") passes "app.exe" twice. With a version, the first
	// argument is just the domain's name and no assembly file is passed.
	OrvaDomain *domain = runtime_version ? orva_init_version (filename, runtime_version) : orva_init_from_assembly (filename, filename);
	/* The runtime start stops the process when it cannot load the core library, so from here on
	 * there is a root domain. */
	if (orva_aot_only)
		orva_marshal_use_aot_wrappers (TRUE);

	orva_arch_finish_init ();
	orva_icall_init ();
	orva_exceptions_init ();
	mini_gc_init ();
	// Placed ahead of the helper registration below, which builds a signature for nearly each row.
	orva_create_helper_signatures ();
	orva_jit_stats_register ();
	orva_marshal_init ();
	orva_arch_register_lowlevel_calls ();
	/* The runtime's own internal calls (stack frames and traces, security frames, the signal
	 * handlers) are registered with their functions: stack walks in exec/stack-walk.cpp, security
	 * frames in jit-declsec.cpp. */
	register_jit_helpers ();
	// Each name has the form Namespace.Type::method and must match the class library's declaration
	// exactly, since internal calls are found by name.
	orva_add_internal_call ("System.Diagnostics.StackFrame::get_frame_info", (gconstpointer) ves_icall_get_frame_info);
	orva_add_internal_call ("System.Diagnostics.StackTrace::get_trace", (gconstpointer) ves_icall_get_trace);
	orva_add_internal_call ("System.Exception::get_trace", (gconstpointer) ves_icall_System_Exception_get_trace);
	orva_add_internal_call ("System.Security.SecurityFrame::_GetSecurityFrame",
	        (gconstpointer) ves_icall_System_Security_SecurityFrame_GetSecurityFrame);
	orva_add_internal_call ("System.Security.SecurityFrame::_GetSecurityStack",
	        (gconstpointer) ves_icall_System_Security_SecurityFrame_GetSecurityStack);
	orva_generic_sharing_init ();
	orva_simd_intrinsics_init ();
	orva_tasklets_init ();
	if (orva_compile_aot)
		orva_runtime_set_no_exec (TRUE);
	// Makes mini_cleanup the runtime's own clean-up function. An embedder reaches the same
	// function through orva_jit_cleanup.
	orva_install_runtime_cleanup (mini_cleanup);
	// Hands over the thread start and attach callbacks, so they are in place before the calling
	// thread is attached by the next statement.
	orva_runtime_init (domain, orva_thread_start_cb, orva_thread_attach_cb);
	orva_thread_attach (domain);
	// The profiler is told last, when the helpers are registered and this thread is attached.
	orva_profiler_runtime_initialized ();
	return domain;
}

// Shuts down what mini_init set up, in an order that matters: finalizers run while the JIT still
// works, then the runtime stops, and after that the tables and code memory go. There are two ways
// out, the short one being for a finalizer thread that did not stop.
extern "C" void
mini_cleanup (OrvaDomain *domain)
{
	// Finalizers are managed code and may need compiling, so they run before anything is torn
	// down. The timeout bounds the wait, which is why the thread may still be running at the test
	// below.
	orva_domain_finalize (domain, 2000);
	orva_jit_stats_shutdown ();
	orva_profiler_shutdown ();
	orva_runtime_cleanup (domain);
	if (orva_gc_finalizer_thread_abandoned ()) {
		/* The finalizer thread left behind may still run managed code, which compiles and
		 * looks up internal calls: nothing it can reach is freed, the process's exit
		 * reclaims it. */
		orva_counters_dump (0x10ffff00, stdout);
		// On this path jit_mutex, global_codeman and the trampoline tables stay as they are,
		// because a compilation on the remaining thread may use them.
		return;
	}
	// Releases the JIT's per-thread data of the thread that runs the clean-up.
	mini_free_jit_tls_data (orva_get_jit_tls ());
	orva_icall_cleanup ();
	orva_runtime_cleanup_handlers ();
	orva_domain_free (domain, TRUE);
	orva_aot_cleanup ();
	orva_trampolines_cleanup ();
	orva_unwind_cleanup ();
	// Clearing the pointer after the destruction lets a later mini_init see that it must create a
	// new manager.
	if (global_codeman) {
		orva_code_manager_destroy (global_codeman);
		global_codeman = NULL;
	}
	// Lookups read the table without a lock, so replaced tables could not be freed while the JIT
	// was running. Growth from 128 to 256 to 512 leaves two arrays on this list. The loop frees
	// the arrays, the call after it the list nodes. No lookup may be in progress from here on.
	for (OrvaegSList *l = retired_vtable_trampolines; l; l = l->next)
		orvaeg_g_free (l->data);
	orvaeg_g_slist_free (retired_vtable_trampolines);
	retired_vtable_trampolines = NULL;
	orvaeg_g_free (vtable_trampolines);
	// Pointer and size are reset together: a size left over with a NULL table would make the next
	// lookup skip the allocation and read through NULL.
	vtable_trampolines = NULL;
	vtable_trampolines_size = 0;
	orva_arch_cleanup ();
	orva_generic_sharing_cleanup ();
	orva_cleanup ();
	orva_trace_cleanup ();
	orva_counters_dump (0x10ffff00, stdout);
	// The description parsed for --inject-async-exc is owned by this global, so it is released
	// here and cleared against a second free.
	if (orva_inject_async_exc_method) {
		orva_method_desc_free (orva_inject_async_exc_method);
		orva_inject_async_exc_method = NULL;
	}
	// Destroyed near the end because the steps above may still take the lock.
	pthread_mutex_destroy (&jit_mutex);
	// Counterpart of orva_code_manager_init; it has to follow the destruction of global_codeman.
	orva_code_manager_cleanup ();
}

// Passing no version makes mini_init start from the assembly itself, so the argument must name a
// file that can be opened.
extern "C" OrvaDomain *
orva_jit_init (const char *file)
{
	return mini_init (file, NULL);
}

// The first argument is a domain name here, not a file. If runtime_version is NULL the call
// behaves like orva_jit_init, and the domain name is then taken as a file name.
extern "C" OrvaDomain *
orva_jit_init_version (const char *domain_name, const char *runtime_version)
{
	return mini_init (domain_name, runtime_version);
}

/* Why the entry point cannot start a program, or NULL: it must be a static, non-generic method
 * with a body, returning void, int or uint, taking nothing or a string[]. */
static const char *
entry_point_refusal (OrvaMethod *method)
{
	// Covers a generic method as well as a plain method inside a generic class. In both cases
	// there are no type arguments to run it with.
	if (method->is_generic || orva_method_get_generic_container (method) || method->klass->generic_container)
		return "it is generic";
	if (method->flags & METHOD_ATTRIBUTE_ABSTRACT)
		return "it is abstract";
	// Can be NULL when the metadata is unreadable, so it is tested before any of its fields is
	// used.
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (!sig)
		return "its signature cannot be read";
	if (sig->hasthis)
		return "it is an instance method";
	if (sig->generic_param_count)
		return "it is generic";
	// A by-reference return is mapped to -1, which equals none of the accepted types, so a method
	// returning "ref int" is refused although its element type is I4.
	int ret = sig->ret->byref ? -1 : sig->ret->type;
	if (ret != ORVA_TYPE_VOID && ret != ORVA_TYPE_I4 && ret != ORVA_TYPE_U4)
		return "it must return void or int";
	if (sig->param_count > 1)
		return "it must take no arguments or a string[]";
	if (sig->param_count == 1) {
		OrvaType *p = sig->params [0];
		// The order of the tests matters: data.klass is read after the type is known to be a
		// one-dimensional array. A "string[,]" has another type code and is refused, as is an
		// "int[]".
		if (p->byref || p->type != ORVA_TYPE_SZARRAY || p->data.klass->byval_arg.type != ORVA_TYPE_STRING)
			return "it must take no arguments or a string[]";
	}
	// NULL means that no objection was found.
	return NULL;
}

// Finds the assembly's entry point, checks it and runs it. On each refusal it prints the reason,
// sets the environment's exit code to 1 and returns 1, so both ways of reading the result agree.
// Otherwise the result of orva_runtime_run_main is returned.
extern "C" int
orva_jit_exec (OrvaDomain *domain, OrvaAssembly *assembly, int argc, char *argv [])
{
	(void) domain;
	OrvaImage *image = orva_assembly_get_image (assembly);
	guint32 entry = orva_image_get_entry_point (image);
	// A zero token means that the image names no entry point, as is usual for a library.
	if (!entry) {
		fprintf (stderr, "Assembly '%s' doesn't have an entry point.\n", orva_image_get_filename (image));
		orva_environment_exitcode_set (1);
		return 1;
	}
	OrvaMethod *method = NULL;
	// The top byte of a token is its table and the rest is the row: 0x06000001 is row 1 of the
	// method table. An entry point may also name a file of a multi-module assembly; method then
	// stays NULL and the load error below is reported.
	if ((entry >> 24) == ORVA_TABLE_METHOD)
		method = orva_get_method (image, entry, NULL);
	if (!method) {
		fprintf (stderr, "The entry point method could not be loaded\n");
		orva_environment_exitcode_set (1);
		return 1;
	}
	const char *why = entry_point_refusal (method);
	if (why) {
		char *name = orva_method_full_name (method, TRUE);
		fprintf (stderr, "The entry point method %s cannot be run: %s.\n", name, why);
		orvaeg_g_free (name);
		orva_environment_exitcode_set (1);
		return 1;
	}
	// No place for an exception object is passed, so this function cannot hand one to its caller.
	return orva_runtime_run_main (method, argc, argv, NULL);
}

extern "C" void
orva_jit_cleanup (OrvaDomain *domain)
{
	mini_cleanup (domain);
}

// user_data is the address of the list head, because prepending yields a new head. The list ends
// up in reverse order of the enumeration.
static void
collect_assembly (OrvaAssembly *assembly, gpointer user_data)
{
	OrvaegSList **list = (OrvaegSList **) user_data;
	*list = orvaeg_g_slist_prepend (*list, assembly);
}

/* Compiles every method of the assembly and of the assemblies it references, each assembly
 * once. */
static void
orva_precompile_assembly (OrvaAssembly *assembly, OrvaegHashTable *visited)
{
	// The assembly is marked before its references are followed, so a cycle ends: if A refers to B
	// and B to A, the second visit to A returns here.
	if (orvaeg_g_hash_table_lookup (visited, assembly))
		return;
	orvaeg_g_hash_table_insert (visited, assembly, assembly);
	OrvaImage *image = orva_assembly_get_image (assembly);
	if (mini_verbose > 0)
		printf ("PRECOMPILE: %s.\n", orva_image_get_filename (image));
	int count = 0;
	int rows = orva_image_get_table_rows (image, ORVA_TABLE_METHOD);
	// Metadata rows count from 1, and the row number combined with the table bits forms the token:
	// row 5 gives 0x06000005.
	for (int i = 1; i <= rows; i++) {
		OrvaMethod *method = orva_get_method (image, ORVA_TOKEN_METHOD_DEF | i, NULL);
		if (!method || (method->flags & METHOD_ATTRIBUTE_ABSTRACT))
			continue;
		/* a generic definition has no code of its own: only its instantiations compile */
		if (method->is_generic || orva_method_get_generic_container (method) || method->klass->generic_container)
			continue;
		// Counts the methods handed to the compiler, not the rows, so the numbers printed have no
		// gaps where methods were skipped.
		count++;
		if (mini_verbose > 1) {
			char *desc = orva_method_full_name (method, TRUE);
			printf ("Compiling %d %s\n", count, desc);
			orvaeg_g_free (desc);
		}
		orva_compile_method (method);
		// The runtime reaches a finalizer through a runtime-invoke wrapper, so that wrapper is
		// compiled as well. The test goes by name alone and therefore also matches an ordinary
		// method called Finalize.
		if (strcmp (method->name, "Finalize") == 0) {
			OrvaMethod *invoke = orva_marshal_get_runtime_invoke (method, FALSE);
			if (invoke)
				orva_compile_method (invoke);
		}
	}
	// From here rows counts assembly references. They are indexed from 0, unlike the method rows
	// above.
	rows = orva_image_get_table_rows (image, ORVA_TABLE_ASSEMBLYREF);
	for (int i = 0; i < rows; i++) {
		// Must come before the read of image->references, since loading is what fills in the entry
		// for this index.
		orva_assembly_load_reference (image, i);
		/* A reference that could not be loaded is marked, not empty: skip it. */
		OrvaAssembly *ref = image->references ? image->references [i] : NULL;
		if (ref && ref != REFERENCE_MISSING)
			orva_precompile_assembly (ref, visited);
	}
}

extern "C" void
orva_precompile_assemblies (void)
{
	/* The list is taken first: loading references adds assemblies while it is walked. */
	OrvaegSList *assemblies = NULL;
	orva_assembly_foreach (collect_assembly, &assemblies);
	// With no hash or equality function given, the keys are compared as pointers, so an assembly
	// is identified by its object and not by its name.
	OrvaegHashTable *visited = orvaeg_g_hash_table_new (NULL, NULL);
	// Assemblies loaded during this walk are not on the list; the recursion through the references
	// reaches them. Listed ones already reached that way return at once.
	for (OrvaegSList *l = assemblies; l; l = l->next)
		orva_precompile_assembly ((OrvaAssembly *) l->data, visited);
	// Frees the table and the list nodes. The assemblies in them are borrowed and remain loaded.
	orvaeg_g_hash_table_destroy (visited);
	orvaeg_g_slist_free (assemblies);
}
