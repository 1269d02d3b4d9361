/*
 * monitor-fastpath.cpp: the IL wrappers the JIT puts in place of Monitor.Enter(object, ref bool)
 * and Monitor.Exit(object). They take a free or recursively owned monitor, and release one
 * without blocked enterers, inside the caller's code; everything else goes to the managed
 * method itself.
 */
#include <string.h>

#include "metadata/threads/monitor.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/marshal/il-builder.h"
#include "metadata/loader/image.h"
#include "metadata/runtime/invoke.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/opcodes.h"

/* The first slot is kept free for the one-argument enter, which has no fast path here. */
enum {
	FASTPATH_ENTER_V4 = 1,
	FASTPATH_EXIT = 2,
	FASTPATH_SLOTS = 3
};

static OrvaMethod *monitor_il_fastpaths [FASTPATH_SLOTS];
static OrvaMethod *compare_exchange_intptr;

/* Offsets the wrappers read: the record behind the header word, its owner, nest and entry
 * count, and the native id in the current thread's record. */
enum {
	OFFSET_SYNC_WORD = offsetof (OrvaObject, synchronisation),
	OFFSET_OWNER = offsetof (OrvaThreadsSync, owner),
	OFFSET_NEST = offsetof (OrvaThreadsSync, nest),
	OFFSET_ENTRY_COUNT = offsetof (OrvaThreadsSync, entry_count),
	OFFSET_THREAD_TID = offsetof (OrvaInternalThread, tid),
	TLS_KEY_CURRENT_THREAD = 0,
};

extern "C" gboolean
orva_monitor_is_il_fastpath_wrapper (OrvaMethod *method)
{
	if (!method)
		return FALSE;
	for (int i = 0; i < FASTPATH_SLOTS; i++) {
		if (monitor_il_fastpaths [i] == method)
			return TRUE;
	}
	return FALSE;
}

static void
emit_current_tid (OrvaMethodBuilder *mb)
{
	orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
	orva_mb_emit_byte (mb, ORVA_SUBOP (ORVA_CEE_ORVA_TLS));
	orva_mb_emit_i4 (mb, TLS_KEY_CURRENT_THREAD);
	orva_mb_emit_icon (mb, OFFSET_THREAD_TID);
	orva_mb_emit_byte (mb, ORVA_CEE_ADD);
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
}

/* Pushes the address of a member of the record held in local syncp. */
static void
emit_member_addr (OrvaMethodBuilder *mb, int syncp, int offset)
{
	orva_mb_emit_ldloc (mb, syncp);
	orva_mb_emit_icon (mb, offset);
	orva_mb_emit_byte (mb, ORVA_CEE_ADD);
}

/* syncp = the object's record; the object is argument 0. */
static void
emit_load_sync (OrvaMethodBuilder *mb, int syncp)
{
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_byte (mb, ORVA_CEE_CONV_I);
	orva_mb_emit_icon (mb, OFFSET_SYNC_WORD);
	orva_mb_emit_byte (mb, ORVA_CEE_ADD);
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
	orva_mb_emit_stloc (mb, syncp);
}

static void
emit_enter_v4 (OrvaMethodBuilder *mb, OrvaMethod *enter)
{
	OrvaType *native_int = &orva_defaults.int_class->byval_arg;
	int tid = orva_mb_add_local (mb, native_int);
	int syncp = orva_mb_add_local (mb, native_int);
	int owner = orva_mb_add_local (mb, native_int);

	orva_mb_emit_ldarg (mb, 0);
	guint32 null_obj = orva_mb_emit_short_branch (mb, ORVA_CEE_BRFALSE_S);
	orva_mb_emit_ldarg (mb, 1);
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I1);
	guint32 already_taken = orva_mb_emit_short_branch (mb, ORVA_CEE_BRTRUE_S);

	emit_load_sync (mb, syncp);
	orva_mb_emit_ldloc (mb, syncp);
	guint32 no_record = orva_mb_emit_short_branch (mb, ORVA_CEE_BRFALSE_S);

	emit_current_tid (mb);
	orva_mb_emit_stloc (mb, tid);

	emit_member_addr (mb, syncp, OFFSET_OWNER);
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
	orva_mb_emit_stloc (mb, owner);
	orva_mb_emit_ldloc (mb, owner);
	guint32 owned = orva_mb_emit_short_branch (mb, ORVA_CEE_BRTRUE_S);

	/* Free: take it with one compare-and-swap of the owner from 0. */
	emit_member_addr (mb, syncp, OFFSET_OWNER);
	orva_mb_emit_ldloc (mb, tid);
	orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_0);
	orva_mb_emit_managed_call (mb, compare_exchange_intptr, NULL);
	guint32 lost_race = orva_mb_emit_short_branch (mb, ORVA_CEE_BRTRUE_S);
	orva_mb_emit_ldarg (mb, 1);
	orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_1);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_I1);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	/* Owned: by this thread it nests once more. */
	orva_mb_patch_short_branch (mb, owned);
	orva_mb_emit_ldloc (mb, owner);
	orva_mb_emit_ldloc (mb, tid);
	guint32 other_owner = orva_mb_emit_short_branch (mb, ORVA_CEE_BNE_UN_S);
	emit_member_addr (mb, syncp, OFFSET_NEST);
	orva_mb_emit_byte (mb, ORVA_CEE_DUP);
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I4);
	orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_1);
	orva_mb_emit_byte (mb, ORVA_CEE_ADD);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_I4);
	orva_mb_emit_ldarg (mb, 1);
	orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_1);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_I1);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	orva_mb_patch_short_branch (mb, null_obj);
	orva_mb_patch_short_branch (mb, already_taken);
	orva_mb_patch_short_branch (mb, no_record);
	orva_mb_patch_short_branch (mb, lost_race);
	orva_mb_patch_short_branch (mb, other_owner);
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_ldarg (mb, 1);
	orva_mb_emit_managed_call (mb, enter, NULL);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
}

static void
emit_exit (OrvaMethodBuilder *mb, OrvaMethod *exit_method)
{
	int syncp = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);

	orva_mb_emit_ldarg (mb, 0);
	guint32 null_obj = orva_mb_emit_short_branch (mb, ORVA_CEE_BRFALSE_S);
	emit_load_sync (mb, syncp);
	orva_mb_emit_ldloc (mb, syncp);
	guint32 has_record = orva_mb_emit_short_branch (mb, ORVA_CEE_BRTRUE_S);
	/* No record: nothing to release. */
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	orva_mb_patch_short_branch (mb, has_record);
	emit_member_addr (mb, syncp, OFFSET_OWNER);
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
	emit_current_tid (mb);
	guint32 mine = orva_mb_emit_short_branch (mb, ORVA_CEE_BEQ_S);
	/* Owned by another thread, or free: nothing happens. */
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	orva_mb_patch_short_branch (mb, mine);
	emit_member_addr (mb, syncp, OFFSET_NEST);
	orva_mb_emit_byte (mb, ORVA_CEE_DUP);
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I4);
	orva_mb_emit_byte (mb, ORVA_CEE_DUP);
	orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_1);
	guint32 nested = orva_mb_emit_short_branch (mb, ORVA_CEE_BGT_UN_S);
	orva_mb_emit_byte (mb, ORVA_CEE_POP);
	orva_mb_emit_byte (mb, ORVA_CEE_POP);
	/* Blocked enterers must be woken by the slow path. */
	emit_member_addr (mb, syncp, OFFSET_ENTRY_COUNT);
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I4);
	guint32 waiters = orva_mb_emit_short_branch (mb, ORVA_CEE_BRTRUE_S);
	emit_member_addr (mb, syncp, OFFSET_OWNER);
	orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	orva_mb_patch_short_branch (mb, nested);
	orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_1);
	orva_mb_emit_byte (mb, ORVA_CEE_SUB);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_I4);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	orva_mb_patch_short_branch (mb, null_obj);
	orva_mb_patch_short_branch (mb, waiters);
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_managed_call (mb, exit_method, NULL);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
}

static OrvaMethod *
find_compare_exchange_intptr (void)
{
	if (compare_exchange_intptr)
		return compare_exchange_intptr;
	OrvaClass *klass = orva_class_from_name (orva_defaults.corlib, "System.Threading", "Interlocked");
	if (!klass)
		return NULL;
	OrvaMethodDesc *desc = orva_method_desc_new (":CompareExchange(intptr&,intptr,intptr)", FALSE);
	OrvaMethod *m = orva_method_desc_search_in_class (desc, klass);
	orva_method_desc_free (desc);
	if (m) {
		__sync_synchronize ();
		compare_exchange_intptr = m;
	}
	return m;
}

extern "C" OrvaMethod *
orva_monitor_get_fast_path (OrvaMethod *enter_or_exit)
{
	int slot;
	if (!strcmp (enter_or_exit->name, "Enter")) {
		gboolean is_v4 = orva_method_signature (enter_or_exit)->param_count == 2;
		orvaeg_assert (is_v4);
		slot = FASTPATH_ENTER_V4;
	} else if (!strcmp (enter_or_exit->name, "Exit")) {
		slot = FASTPATH_EXIT;
	} else {
		orvaeg_assert_not_reached ();
	}
	if (monitor_il_fastpaths [slot])
		return monitor_il_fastpaths [slot];

	/* The wrappers read the current thread's record inline. */
	OrvaRuntimeCallbacks *callbacks = orva_get_runtime_callbacks ();
	if (!callbacks || !callbacks->tls_key_supported || !callbacks->tls_key_supported (TLS_KEY_CURRENT_THREAD))
		return NULL;
	if (slot == FASTPATH_ENTER_V4 && !find_compare_exchange_intptr ())
		return NULL;

	const char *name = slot == FASTPATH_ENTER_V4 ? "FastMonitorEnterV4" : "FastMonitorExit";
	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.monitor_class, name, ORVA_WRAPPER_UNKNOWN);
	if (slot == FASTPATH_ENTER_V4)
		emit_enter_v4 (mb, enter_or_exit);
	else
		emit_exit (mb, enter_or_exit);
	OrvaMethod *res = orva_mb_create_method (mb, orva_signature_no_pinvoke (enter_or_exit), 5);
	orva_mb_free (mb);

	OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (orva_defaults.corlib, sizeof (OrvaWrapperInfo));
	info->subtype = slot == FASTPATH_ENTER_V4 ? WRAPPER_SUBTYPE_MONITOR_ENTER_V4_FAST : WRAPPER_SUBTYPE_MONITOR_EXIT_FAST;
	orva_marshal_set_wrapper_info (res, info);

	/* Two threads may build it at once: the first published wrapper is the one every caller
	 * gets, so that the wrapper test knows every wrapper in compiled code. */
	OrvaMethod *first = __sync_val_compare_and_swap (&monitor_il_fastpaths [slot], (OrvaMethod *) NULL, res);
	return first ? first : res;
}
