// The exit code, Exit's shutdown sequence, and the console calls over the Win32 layer.
#include <fcntl.h>
#include <unistd.h>

#include "io-layer/wapi-io.h"
#include "io-layer/wapi-thread-handle-services.h"
#include "io-layer/wapi.h"
#include "metadata/runtime/main-args.h"
#include "tests/metadata/icalls/internal-calls/icall_test_support.h"

extern "C" {
// These prototypes are written by hand. With C linkage the linker does not compare signatures, so
// a change to an internal call's parameters has to be repeated here.
void ves_icall_System_Environment_Exit (gint32);
OrvaString *ves_icall_System_Environment_get_NewLine (void);
gpointer ves_icall_System_IO_OrvaIO_get_ConsoleOutput (void);
gpointer ves_icall_System_IO_OrvaIO_get_ConsoleError (void);
gpointer ves_icall_System_IO_OrvaIO_get_ConsoleInput (void);
gint32 ves_icall_System_IO_OrvaIO_Write (gpointer, OrvaArray *, gint32, gint32, gint32 *);
gint32 ves_icall_System_IO_OrvaIO_Read (gpointer, OrvaArray *, gint32, gint32, gint32 *);
OrvaBoolean ves_icall_System_IO_OrvaIO_Flush (gpointer, gint32 *);
}

namespace {

using namespace icall_tests;
using icall_doubles::last;

TEST (IcallEnvironment, ExitCodeRoundTrips)
{
	orva_environment_exitcode_set (3);
	EXPECT_EQ (orva_environment_exitcode_get (), 3);
	// The exit code is process-wide state; putting it back to 0 keeps this test from affecting
	// later ones.
	orva_environment_exitcode_set (0);
}

TEST (IcallEnvironmentDeathTest, ExitEndsWithItsCodeAfterTheShutdownSequence)
{
	// The fast style forks and runs the statement straight away in the child, which therefore
	// starts with the parent's counters and exit code.
	GTEST_FLAG_SET (death_test_style, "fast");
	// The child reports the sequence it went through on standard error before exiting.
	EXPECT_EXIT (
	        {
		        icall_doubles::try_shutdown_answer = TRUE;
		        atexit ([] {
			        // Runs inside exit (), once the steps have been counted. Each expected 1
			        // relies on that counter being 0 at the fork, so no earlier test in this
			        // process may have gone through shutdown.
			        fprintf (stderr, "shutdown %d suspend %d quit %d exitcode %d\n", icall_doubles::shutdown_calls,
			                icall_doubles::suspend_calls, icall_doubles::quit_calls, orva_environment_exitcode_get ());
		        });
		        ves_icall_System_Environment_Exit (5);
	        },
	        testing::ExitedWithCode (5), "shutdown 1 suspend 1 quit 1 exitcode 5");
}

TEST (IcallEnvironment, NewLine)
{
	NEED_CORLIB ();
	EXPECT_EQ (icall_doubles::utf8 (ves_icall_System_Environment_get_NewLine ()), "\n");
}

// The Win32 layer serves threads that have a thread handle, as the runtime's threads do.
struct IcallFileIO : testing::Test {
	WapiHandle self = nullptr;
	void SetUp () override
	{
		// The layer has to be initialised before a thread handle can be made.
		wapi_init ();
		self = wapi_create_thread_handle ();
	}
	void TearDown () override
	{
		// The handle is marked exited, with code 0, while it is still open; closing it comes last.
		wapi_thread_handle_set_exited (self, 0);
		CloseHandle (self);
	}
};

TEST_F (IcallFileIO, ConsoleHandlesAreTheStandardOnes)
{
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_get_ConsoleInput (), GetStdHandle (STD_INPUT_HANDLE));
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_get_ConsoleOutput (), GetStdHandle (STD_OUTPUT_HANDLE));
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_get_ConsoleError (), GetStdHandle (STD_ERROR_HANDLE));
	// The equalities above would also hold if both sides were INVALID_HANDLE_VALUE, so one handle
	// is checked for being real.
	EXPECT_NE (ves_icall_System_IO_OrvaIO_get_ConsoleOutput (), INVALID_HANDLE_VALUE);
}

// Copies the text without its terminating NUL, so "abc" gives an array of length 3. It needs
// byte_class, hence the core library must be loaded first.
OrvaArray *
bytes (const char *text)
{
	size_t n = strlen (text);
	OrvaArray *a = orva_array_new (NULL, orva_defaults.byte_class, n);
	memcpy (a->vector, text, n);
	return a;
}

TEST_F (IcallFileIO, WriteThroughTheLayerAndReadBack)
{
	NEED_CORLIB ();
	char path [] = "/tmp/orva-icall-XXXXXX";
	// mkstemp creates the file, so the path exists for OPEN_EXISTING below; its own descriptor is
	// closed because the test works through the layer's handle.
	int fd = mkstemp (path);
	ASSERT_GE (fd, 0);
	close (fd);
	gunichar2 wpath [64];
	// The bound is inclusive so that the terminator is copied too: 22 characters and the NUL fill
	// 23 of the 64 units. Widening by cast is enough for an ASCII path.
	for (size_t i = 0; i <= strlen (path); ++i)
		wpath [i] = (gunichar2) path [i];
	gpointer h = CreateFile (wpath, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);

	// Starting from -1 shows that a successful call writes 0 itself.
	gint32 error = -1;
	// Offset 2 skips the "xx", leaving the 11 bytes of "hello world" to be written.
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_Write (h, bytes ("xxhello world"), 2, 11, &error), 11);
	EXPECT_EQ (error, 0);
	error = -1;
	EXPECT_TRUE (ves_icall_System_IO_OrvaIO_Flush (h, &error));
	EXPECT_EQ (error, 0);
	// The write left the file position at 11, the end of the file; without the rewind the read
	// would find nothing.
	SetFilePointer (h, 0, NULL, FILE_BEGIN);
	OrvaArray *in = orva_array_new (NULL, orva_defaults.byte_class, 16);
	// Asks for 15 bytes where the file has 11, so this also covers a short read. Offset 1 with
	// count 15 just fits the 16-byte array.
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_Read (h, in, 1, 15, &error), 11);
	EXPECT_EQ (std::string ((char *) in->vector + 1, 11), "hello world");

	// Each row breaks one argument rule. In "past the end", 2 + 2 = 4 exceeds the length 3. In the
	// last row 1 + 2147483647 does not fit a gint32, so a range check that simply added the two
	// would overflow and could let it through.
	struct Case {
		const char *what;
		OrvaArray *array;
		gint32 offset, count;
		const char *kind, *arg;
	} refused [] = {
		{ "no array", NULL, 0, 1, "ArgumentNullException", "src" },
		{ "negative offset", bytes ("abc"), -1, 1, "ArgumentOutOfRangeException", "offset" },
		{ "negative count", bytes ("abc"), 0, -1, "ArgumentOutOfRangeException", "count" },
		{ "past the end", bytes ("abc"), 2, 2, "ArgumentException", "array" },
		{ "sum reaching 2^31", bytes ("abc"), 1, 2147483647, "ArgumentException", "array" },
	};
	for (const Case &c : refused) {
		SCOPED_TRACE (c.what);
		EXPECT_TRUE (ICALL_RAISES (ves_icall_System_IO_OrvaIO_Write (h, c.array, c.offset, c.count, &error)));
		EXPECT_EQ (last.kind, c.kind);
		EXPECT_EQ (last.arg, c.arg);
	}
	// Read names its array argument "dest", where Write names it "src".
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_IO_OrvaIO_Read (h, NULL, 0, 1, &error)));
	EXPECT_EQ (last.arg, "dest");
	CloseHandle (h);
	unlink (path);

	// A failing write reports the layer's error.
	error = 0;
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_Write (INVALID_HANDLE_VALUE, bytes ("a"), 0, 1, &error), -1);
	EXPECT_NE (error, 0);
}

} // namespace
