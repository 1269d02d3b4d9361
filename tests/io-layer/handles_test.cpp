// The handle table: values, references, closing, the shared table and the namespace.
#include "wapi_test_support.h"

#include <unistd.h>

#include "io-layer/processes.h"

namespace {

// What record_close saw last. It sits at file scope because the close callback gets no argument
// through which a test could pass its own log.
struct CloseLog {
	int calls = 0;
	WapiHandle handle = nullptr;
	guint32 first_word = 0;
} close_log;

// Copies the first word instead of keeping the pointer, so a test can check the data after the
// close has finished. A null data pointer is logged as 0.
void
record_close (WapiHandle handle, gpointer data)
{
	close_log.calls++;
	close_log.handle = handle;
	close_log.first_word = data ? *(guint32 *) data : 0;
}

WapiHandleOps counting_ops = { record_close, NULL, NULL, NULL, NULL, NULL };

// Gives a kind that has no operations of its own yet a close operation that counts its calls.
struct WithCountingClose {
	WapiHandleType type;
	WapiHandleOps *saved;
	// The members are initialised in declaration order before the body runs, so saved holds the
	// kind's real operations by the time handle_ops is overwritten. The log is reset here too, so
	// each test counts from 0.
	explicit WithCountingClose (WapiHandleType t)
	    : type (t), saved (handle_ops [t])
	{
		handle_ops [t] = &counting_ops;
		close_log = CloseLog ();
	}
	// Puts the kind's own operations back even when an ASSERT leaves the test early; otherwise
	// later tests would close their handles through record_close.
	~WithCountingClose () { handle_ops [type] = saved; }
};

using Handles = WapiTest;

} // namespace

TEST_F (Handles, GlobalSignalEventIsTheFirstTableHandle)
{
	// Indexes below _wapi_fd_reserve are for handles whose value is a descriptor, so the first
	// handle from the table proper lands exactly on the reserve.
	EXPECT_EQ (_WAPI_HANDLE_INDEX (_wapi_global_signal_handle), _wapi_fd_reserve);
	EXPECT_EQ (_wapi_fd_reserve % 256, 0u);
	EXPECT_GE (_wapi_private_handle_count, _wapi_fd_reserve);
}

TEST_F (Handles, CloseRunsOnceAfterTheLastReference)
{
	WithCountingClose counting (WAPI_HANDLE_FIND);
	// Kinds not built yet copy a whole record's capacity.
	guint32 data [_WAPI_HANDLE_DATA_SIZE / 4] = { 0xC0FFEE, 1, 2, 3 };
	WapiHandle h = _wapi_handle_new (WAPI_HANDLE_FIND, data);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);

	// The count runs: 1 after creation, 2 after the duplicate, 3 and back to 2 through ref and
	// unref, then 1 and 0 through the two closes. A duplicate within the process is the same value
	// with one more reference, not a new record.
	WapiHandle dup = nullptr;
	ASSERT_TRUE (DuplicateHandle (INVALID_HANDLE_VALUE, h, INVALID_HANDLE_VALUE, &dup, 0, FALSE, 0));
	EXPECT_EQ (dup, h);
	_wapi_handle_ref (h);
	_wapi_handle_unref (h);

	EXPECT_TRUE (CloseHandle (h));
	EXPECT_EQ (close_log.calls, 0) << "one reference is still held";
	EXPECT_EQ (_wapi_handle_type (h), WAPI_HANDLE_FIND);
	EXPECT_TRUE (CloseHandle (dup));
	EXPECT_EQ (close_log.calls, 1);
	EXPECT_EQ (close_log.handle, h);
	EXPECT_EQ (close_log.first_word, 0xC0FFEEu) << "close sees a copy of the kind data";
	// The value stays readable after the last close, but its record is marked unused, which is
	// what makes the third close below fail.
	EXPECT_EQ (_wapi_handle_type (h), WAPI_HANDLE_UNUSED);

	// A further close names nothing: it fails and runs nothing.
	SetLastError (0);
	EXPECT_FALSE (CloseHandle (h));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE);
	EXPECT_EQ (close_log.calls, 1);
}

TEST_F (Handles, SharedKindFreesItsEntryWithItsLastRecord)
{
	WithCountingClose counting (WAPI_HANDLE_PROCESS);
	guint32 data [_WAPI_SHARED_DATA_SIZE / 4] = { 0xABCD, 7 };
	WapiHandle h = _wapi_handle_new (WAPI_HANDLE_PROCESS, data);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);
	// For a shared kind the private record's data holds an offset into the shared table, not the
	// object's own data.
	guint32 offset = ((WapiHandleShared *) _wapi_handle_record (_WAPI_HANDLE_INDEX (h))->data)->offset;
	// Entry 0 is not given out, which leaves 0 free to mean "no such name" in the namespace
	// search.
	ASSERT_GE (offset, 1u);
	ASSERT_LE (offset, 255u);
	EXPECT_EQ (_wapi_shared_layout->handles [offset].handle_refs, 1u);

	// Opening the entry again in this process gives the same record with one more reference.
	WapiHandle again = _wapi_handle_new_from_offset (WAPI_HANDLE_PROCESS, offset, TRUE);
	EXPECT_EQ (again, h);

	gpointer found = nullptr;
	ASSERT_TRUE (_wapi_lookup_handle (h, WAPI_HANDLE_PROCESS, &found));
	// The lookup follows the offset: the caller gets the data in the shared entry, not the private
	// record's data. A lookup under another kind fails, as the next line checks.
	EXPECT_EQ (found, (gpointer) _wapi_shared_layout->handles [offset].data);
	EXPECT_FALSE (_wapi_lookup_handle (h, WAPI_HANDLE_EVENT, &found));

	// Two closes are needed, one for the creation and one for the reopening by offset. The close
	// operation and the freeing of the shared entry wait for the second.
	EXPECT_TRUE (CloseHandle (h));
	EXPECT_EQ (close_log.calls, 0);
	EXPECT_TRUE (CloseHandle (h));
	EXPECT_EQ (close_log.calls, 1);
	EXPECT_EQ (close_log.first_word, 0xABCDu);
	EXPECT_EQ (_wapi_shared_layout->handles [offset].type, WAPI_HANDLE_UNUSED);
	// A stale offset is refused once its entry is unused, so an old number cannot bring the object
	// back.
	EXPECT_EQ (_wapi_handle_new_from_offset (WAPI_HANDLE_PROCESS, offset, FALSE), INVALID_HANDLE_VALUE);
}

TEST_F (Handles, CloseHandleOfSpecialValues)
{
	struct {
		WapiHandle handle;
		gboolean ok;
		guint32 error;
	} cases [] = {
		{ INVALID_HANDLE_VALUE, FALSE, ERROR_INVALID_PARAMETER },
		{ NULL, FALSE, ERROR_INVALID_PARAMETER }, // descriptor 0 is no console here
		{ GUINT_TO_POINTER (0x400000), TRUE, 0 }, // names no record: nothing to do
		{ GUINT_TO_POINTER (0x80001234), TRUE, 0 }, // a foreign-process pseudo handle
		{ GUINT_TO_POINTER (0x3FFFFF), FALSE, ERROR_INVALID_HANDLE },
	};
	for (auto &c : cases) {
		// Cleared for each row, because the rows that succeed expect to find 0 afterwards.
		SetLastError (0);
		EXPECT_EQ (CloseHandle (c.handle), c.ok) << c.handle;
		EXPECT_EQ (GetLastError (), c.error) << c.handle;
	}
}

// Both process arguments have to name the current process, and the source has to name a live
// record. Each row breaks one of these conditions, and all of them report the same code.
TEST_F (Handles, DuplicateHandleRefusesWhatItCannotDuplicate)
{
	WapiHandle event = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	WapiHandle out = nullptr;
	struct {
		WapiHandle srcproc, src, dstproc;
	} cases [] = {
		{ GUINT_TO_POINTER (1234), event, INVALID_HANDLE_VALUE },
		{ INVALID_HANDLE_VALUE, event, GUINT_TO_POINTER (1234) },
		{ INVALID_HANDLE_VALUE, INTERRUPTION_REQUESTED_HANDLE, INVALID_HANDLE_VALUE },
		{ INVALID_HANDLE_VALUE, GUINT_TO_POINTER (0x3FFFFE), INVALID_HANDLE_VALUE },
	};
	for (auto &c : cases) {
		SetLastError (0);
		EXPECT_FALSE (DuplicateHandle (c.srcproc, c.src, c.dstproc, &out, 0, FALSE, 0));
		EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE);
	}
	EXPECT_TRUE (CloseHandle (event));
}

// The current process's record lives as long as the process, so this test keeps no baseline:
// each duplicate is a reference of its own, and closing it leaves the count where it was.
TEST (HandlesOfTheCurrentProcess, DuplicatingGivesARealHandleOfThisProcess)
{
	int live = 0;
	for (int round = 0; round < 2; round++) {
		WapiHandle out = nullptr;
		ASSERT_TRUE (DuplicateHandle (INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, &out, 0,
		        FALSE, 0));
		EXPECT_NE (out, INVALID_HANDLE_VALUE);
		EXPECT_EQ (GetProcessId (out), (guint32) getpid ());
		EXPECT_TRUE (CloseHandle (out));
		// Round 0 may be what creates the process's record, so the count is taken after its close.
		// Round 1 must then come back to that number, or a duplicate has leaked a reference.
		if (round == 0)
			live = wapi_live_handle_count ();
		else
			EXPECT_EQ (wapi_live_handle_count (), live);
	}
}

TEST_F (Handles, FreedValuesAreNotHandedOutAgainAtOnce)
{
	WapiHandle a = OrvaCreateEvent (NULL, FALSE, FALSE, NULL);
	ASSERT_TRUE (CloseHandle (a));
	WapiHandle b = OrvaCreateEvent (NULL, FALSE, FALSE, NULL);
	EXPECT_NE (a, b);
	// The search for a free record moves forward from the last one handed out, so a stale copy of
	// a does not at once name the new event.
	EXPECT_GT (_WAPI_HANDLE_INDEX (b), _WAPI_HANDLE_INDEX (a));
	EXPECT_TRUE (CloseHandle (b));
}

TEST_F (Handles, LookupOfAnUnusedValueFailsButAllocatesItsSlot)
{
	// A value in a slot that nothing has touched yet.
	guint32 slot = _WAPI_PRIVATE_MAX_SLOTS - 1;
	// Walks down from the top slot to one that is still unallocated. The index is then 0x10
	// records into that slot, and the assertion below makes sure it lies beyond the values in use.
	while (slot > 0 && _wapi_private_handles [slot] != nullptr)
		slot--;
	guint32 idx = slot * _WAPI_HANDLE_INITIAL_COUNT + 0x10;
	ASSERT_GT (idx, _wapi_private_handle_count);
	gpointer data = nullptr;
	EXPECT_FALSE (_wapi_lookup_handle (GUINT_TO_POINTER (idx), WAPI_HANDLE_EVENT, &data));
	// The failed lookup still allocated the slot. Code that probes arbitrary values therefore uses
	// memory, although no handle comes to life.
	EXPECT_NE (_wapi_private_handles [_WAPI_SLOT_INDEX (idx)], nullptr);
	// 0x400000 names no record at all, unlike idx, so these calls have to refuse it before they
	// touch a slot.
	EXPECT_FALSE (_wapi_lookup_handle (GUINT_TO_POINTER (0x400000), WAPI_HANDLE_EVENT, &data));
	EXPECT_FALSE (_wapi_handle_test_capabilities (GUINT_TO_POINTER (idx), WAPI_HANDLE_CAP_WAIT));
	EXPECT_FALSE (_wapi_handle_test_capabilities (GUINT_TO_POINTER (0x400000), WAPI_HANDLE_CAP_WAIT));
	EXPECT_EQ (_wapi_handle_ops_special_wait (GUINT_TO_POINTER (0x400000), 0, FALSE), WAIT_FAILED);
	EXPECT_FALSE (_wapi_handle_ops_own (GUINT_TO_POINTER (idx)));
}

TEST_F (Handles, DescriptorRecordsSitAtTheirDescriptor)
{
	WithCountingClose counting (WAPI_HANDLE_PIPE);
	// The reserve itself is the first value that is too large for a descriptor record.
	EXPECT_EQ (_wapi_handle_new_fd (WAPI_HANDLE_PIPE, (int) _wapi_fd_reserve, NULL), INVALID_HANDLE_VALUE);
	// No descriptor 7 is opened for this: the counting close operation only logs the call and does
	// not touch the descriptor.
	WapiHandle h = _wapi_handle_new_fd (WAPI_HANDLE_PIPE, 7, NULL);
	EXPECT_EQ (h, GUINT_TO_POINTER (7));
	EXPECT_EQ (_wapi_handle_type (h), WAPI_HANDLE_PIPE);
	EXPECT_TRUE (CloseHandle (h));
	EXPECT_EQ (close_log.calls, 1);
}

TEST_F (Handles, TheSharedTableHolds255Objects)
{
	std::vector<WapiHandle> made;
	// Each named event takes one shared entry, and the usable entries are 1 to 255. The loop
	// therefore needs a shared table with no entry in use when it starts.
	for (int i = 0; i < 255; i++) {
		std::string name = "capacity-" + std::to_string (i);
		// The converted name is a temporary that lives until the end of the full expression, so
		// its pointer is valid for the length of the call.
		WapiHandle h = OrvaCreateEvent (NULL, TRUE, FALSE, (const gunichar2 *) wapi_name (name.c_str ()).c_str ());
		ASSERT_NE (h, nullptr) << "object " << i;
		made.push_back (h);
	}
	SetLastError (0);
	EXPECT_EQ (OrvaCreateEvent (NULL, TRUE, FALSE, (const gunichar2 *) wapi_name ("one-too-many").c_str ()), nullptr);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_GEN_FAILURE);

	// Freeing one entry makes room again.
	EXPECT_TRUE (CloseHandle (made.back ()));
	made.pop_back ();
	WapiHandle h = OrvaCreateEvent (NULL, TRUE, FALSE, (const gunichar2 *) wapi_name ("one-too-many").c_str ());
	EXPECT_NE (h, nullptr);
	made.push_back (h);
	// Every entry goes back, since a leftover one would make later named objects fail.
	for (WapiHandle m : made)
		EXPECT_TRUE (CloseHandle (m));
}

TEST_F (Handles, NamespaceSearchKnowsTheKindOfEveryName)
{
	WapiHandle ev = OrvaCreateEvent (NULL, TRUE, FALSE, (const gunichar2 *) wapi_name ("shared-name").c_str ());
	ASSERT_NE (ev, nullptr);
	// The search has three answers: an entry's index from 1 up, -1 when another kind holds the
	// name, and 0 when the name is free. Case counts, so "Shared-Name" is a free name.
	gint32 idx = _wapi_search_handle_namespace (WAPI_HANDLE_NAMEDEVENT, "shared-name");
	EXPECT_GE (idx, 1);
	EXPECT_EQ (_wapi_search_handle_namespace (WAPI_HANDLE_NAMEDMUTEX, "shared-name"), -1);
	EXPECT_EQ (_wapi_search_handle_namespace (WAPI_HANDLE_NAMEDEVENT, "Shared-Name"), 0);
	EXPECT_TRUE (CloseHandle (ev));
	EXPECT_EQ (_wapi_search_handle_namespace (WAPI_HANDLE_NAMEDEVENT, "shared-name"), 0);
}

// Match callback for the search below: the wanted handle travels as user_data, so it matches that
// one handle.
static gboolean
is_target (WapiHandle handle, gpointer user_data)
{
	return handle == user_data;
}

TEST_F (Handles, SearchTakesAReferenceForTheCaller)
{
	WapiHandle ev = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	gpointer data = nullptr;
	WapiHandle found = _wapi_search_handle (WAPI_HANDLE_EVENT, is_target, ev, &data, FALSE);
	EXPECT_EQ (found, ev);
	// An unnamed event keeps its data in the private record, so here the search gives that
	// address, not one in the shared table.
	EXPECT_EQ (data, (gpointer) _wapi_handle_record (_WAPI_HANDLE_INDEX (ev))->data);
	EXPECT_EQ (_wapi_search_handle (WAPI_HANDLE_MUTEX, is_target, ev, NULL, FALSE), nullptr);
	// The search raised the count to 2. This close brings it to 1, so the event is still there,
	// and the close of found ends it.
	EXPECT_TRUE (CloseHandle (ev));
	EXPECT_EQ (_wapi_handle_type (ev), WAPI_HANDLE_EVENT) << "the search's reference keeps it";
	EXPECT_TRUE (CloseHandle (found));
}
