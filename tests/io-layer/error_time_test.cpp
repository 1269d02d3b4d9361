// Last error, the errno maps, file times and the small time and identity calls.
#include <errno.h>
#include <unistd.h>

#include "wapi_test_support.h"

TEST (LastError, IsPerThreadAndStartsAtZero)
{
	// This thread's code is set before the other one starts, so a store shared between threads
	// would give seen_by_other 5 instead of 0.
	SetLastError (ERROR_ACCESS_DENIED);
	guint32 seen_by_other = 99, after_set = 0;
	std::thread t ([&] {
		seen_by_other = GetLastError ();
		SetLastError (ERROR_INVALID_HANDLE);
		after_set = GetLastError ();
	});
	// The join comes before the checks because the lambda writes both locals by reference.
	t.join ();
	EXPECT_EQ (seen_by_other, 0u);
	EXPECT_EQ (after_set, (guint32) ERROR_INVALID_HANDLE);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_ACCESS_DENIED);
}

TEST (LastError, AfterCleanupReadsZeroAndDropsWrites)
{
	// The statement runs in a child process, so wapi_cleanup does not tear down the layer for
	// later tests. The child reports through its exit code, and _exit skips the exit handlers.
	EXPECT_EXIT (
	        {
		        SetLastError (ERROR_ACCESS_DENIED);
		        wapi_cleanup ();
		        SetLastError (5);
		        _exit (GetLastError () == 0 ? 0 : 1);
	        },
	        ::testing::ExitedWithCode (0), "");
}

TEST (ErrnoMap, FileErrors)
{
	struct {
		int err;
		guint32 code;
	} cases [] = {
		{ EPERM, 5 },
		{ EACCES, 5 },
		{ EROFS, 5 },
		{ ENOENT, 2 },
		{ ENOTDIR, 2 },
		{ EINTR, 997 },
		{ EINPROGRESS, 997 },
		{ EIO, 6 },
		{ EBADF, 6 },
		{ ENOEXEC, 11 },
		{ EBUSY, 33 },
		{ EEXIST, 80 },
		{ EISDIR, 82 },
		{ EINVAL, 25 },
		{ ESPIPE, 25 },
		{ ENFILE, 4 },
		{ EMFILE, 4 },
		{ ENOSPC, 39 },
		{ EPIPE, 29 },
		{ EAGAIN, 32 },
		{ ENAMETOOLONG, 206 },
		{ ENOTEMPTY, 145 },
		{ ENOSYS, 50 },
		{ EXDEV, 31 },
	};
	for (auto &c : cases)
		EXPECT_EQ (_wapi_get_win32_file_error (c.err), c.code) << "errno " << c.err;
}

TEST (ErrnoMap, WinsockErrors)
{
	struct {
		int err;
		gint32 code;
	} cases [] = {
		{ 0, 0 },
		{ EACCES, 10013 },
		{ EPERM, 10013 },
		{ ECONNREFUSED, 10061 },
		{ ENOENT, 10061 },
		{ EINTR, 10004 },
		{ EBADF, 10038 },
		{ ENOTTY, 10038 },
		{ ENOTSOCK, 10038 },
		{ ENOMEM, 10055 },
		{ ENOBUFS, 10055 },
		{ EFAULT, 10014 },
		{ ENODEV, 10050 },
		{ ENETDOWN, 10050 },
		{ ECONNABORTED, 10050 },
		{ EINVAL, 10022 },
		{ EMFILE, 10024 },
		{ EPIPE, 10058 },
		{ EWOULDBLOCK, 10035 },
		{ EINPROGRESS, 10036 },
		{ EALREADY, 10037 },
		{ EDESTADDRREQ, 10039 },
		{ EMSGSIZE, 10040 },
		{ ENOPROTOOPT, 10042 },
		{ EPROTONOSUPPORT, 10043 },
		{ ESOCKTNOSUPPORT, 10044 },
		{ EOPNOTSUPP, 10045 },
		{ EAFNOSUPPORT, 10047 },
		{ EADDRINUSE, 10048 },
		{ EADDRNOTAVAIL, 10049 },
		{ ENETUNREACH, 10051 },
		{ ECONNRESET, 10054 },
		{ EISCONN, 10056 },
		{ ENOTCONN, 10057 },
		{ ETIMEDOUT, 10060 },
		{ EHOSTDOWN, 10064 },
		{ EHOSTUNREACH, 10065 },
		{ EPROTOTYPE, 10107 },
		{ ENETRESET, 10107 },
	};
	for (auto &c : cases)
		EXPECT_EQ (errno_to_WSA (c.err, "test"), c.code) << "errno " << c.err;
	// An errno without a row of its own ends in 10107, and the call has to accept NULL in place of
	// the name.
	EXPECT_EQ (errno_to_WSA (EPFNOSUPPORT, NULL), 10107);
}

static guint64
ft64 (const WapiFileTime &ft)
{
	// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
	return ((guint64) ft.dwHighDateTime << 32) | ft.dwLowDateTime;
}

TEST (FileTime, FromUnixTimes)
{
	WapiFileTime ft;
	_wapi_time_t_to_filetime (0, &ft);
	// The two halves form 0x019DB1DED53E8000, which is 116444736000000000: the 100 ns units
	// between 1601 and 1970.
	EXPECT_EQ (ft.dwLowDateTime, 0xD53E8000u);
	EXPECT_EQ (ft.dwHighDateTime, 0x019DB1DEu);
	_wapi_time_t_to_filetime (1, &ft);
	EXPECT_EQ (ft64 (ft), 116444736010000000ull);
	// Times before 1970 count down from that offset: one second less is 10000000 units less.
	_wapi_time_t_to_filetime (-1, &ft);
	EXPECT_EQ (ft64 (ft), 116444735990000000ull);
	_wapi_time_t_to_filetime (0x7FFFFFFF, &ft);
	EXPECT_EQ (ft64 (ft), 0x7FFFFFFFull * 10000000ull + 116444736000000000ull);

	// One second and one microsecond add 10000000 + 10 units.
	struct timeval tv = { 1, 1 };
	_wapi_timeval_to_filetime (&tv, &ft);
	EXPECT_EQ (ft64 (ft), 116444736010000010ull);

	_wapi_guint64_to_filetime (0x0123456789ABCDEFull, &ft);
	EXPECT_EQ (ft.dwLowDateTime, 0x89ABCDEFu);
	EXPECT_EQ (ft.dwHighDateTime, 0x01234567u);
}

TEST (TimeCalls, CounterIsUnavailableAndIdentityNeverChanges)
{
	gint64 value = 42;
	EXPECT_FALSE (QueryPerformanceCounter (&value));
	EXPECT_FALSE (QueryPerformanceFrequency (&value));
	// The 42 has to survive, which shows that the failing calls leave the output alone.
	EXPECT_EQ (value, 42);

	EXPECT_TRUE (ImpersonateLoggedOnUser (GUINT_TO_POINTER (geteuid ())));
	EXPECT_FALSE (ImpersonateLoggedOnUser (GUINT_TO_POINTER (geteuid () + 1)));
	EXPECT_TRUE (RevertToSelf ());
	// Declarators are evaluated in order, so a is the earlier reading, and the unsigned difference
	// stays right across a wrap.
	guint32 a = GetTickCount (), b = GetTickCount ();
	EXPECT_LE (b - a, 60000u); // differences only; a reading never goes backwards
}
