// The levelled log, the fatal mask and the texts of the call-site forms.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "literal_re.h"
#include "orvaeg/orvaeg.h"

namespace {

std::string
capture_stderr (void (*fn) ())
{
	testing::internal::CaptureStderr ();
	fn ();
	return testing::internal::GetCapturedStderr ();
}

TEST (Log, LineFormatWithAndWithoutDomain)
{
	testing::internal::CaptureStderr ();
	orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_WARNING, "%d", 5);
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "5\n");

	testing::internal::CaptureStderr ();
	orvaeg_g_log ("Orva", ORVAEG_LOG_LEVEL_WARNING, "%d", 5);
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "Orva: 5\n");

	testing::internal::CaptureStderr ();
	orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_DEBUG, "%s and %s", "one", "two");
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "one and two\n");
}

TEST (Log, LevelValues)
{
	EXPECT_EQ (ORVAEG_LOG_LEVEL_ERROR, 4);
	EXPECT_EQ (ORVAEG_LOG_LEVEL_CRITICAL, 8);
	EXPECT_EQ (ORVAEG_LOG_LEVEL_WARNING, 16);
	EXPECT_EQ (ORVAEG_LOG_LEVEL_MESSAGE, 32);
	EXPECT_EQ (ORVAEG_LOG_LEVEL_INFO, 64);
	EXPECT_EQ (ORVAEG_LOG_LEVEL_DEBUG, 128);
}

// The non-fatal levels write their line and return.
TEST (Log, NonFatalLevelsReturn)
{
	const OrvaegLogLevel levels [] = { ORVAEG_LOG_LEVEL_CRITICAL, ORVAEG_LOG_LEVEL_WARNING,
		ORVAEG_LOG_LEVEL_MESSAGE, ORVAEG_LOG_LEVEL_INFO,
		ORVAEG_LOG_LEVEL_DEBUG };
	for (OrvaegLogLevel level : levels) {
		testing::internal::CaptureStderr ();
		orvaeg_g_log (NULL, level, "level %d", (int) level);
		EXPECT_EQ (testing::internal::GetCapturedStderr (), "level " + std::to_string (level) + "\n");
	}
}

TEST (LogDeathTest, ErrorLevelIsFatal)
{
	EXPECT_EXIT (orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_ERROR, "bad %s", "thing"),
	        testing::KilledBySignal (SIGABRT), exact_re ("bad thing\n"));
	EXPECT_EXIT (orvaeg_g_log ("Orva", ORVAEG_LOG_LEVEL_ERROR, "x"),
	        testing::KilledBySignal (SIGABRT), exact_re ("Orva: x\n"));
}

// Any bit shared with the mask is enough: error and warning together (20) are fatal.
TEST (LogDeathTest, SharedBitIsFatal)
{
	EXPECT_EXIT (orvaeg_g_log (NULL, (OrvaegLogLevel) 20, "both"), testing::KilledBySignal (SIGABRT),
	        exact_re ("both\n"));
}

static void
make_warnings_fatal_then_warn ()
{
	if (orvaeg_g_log_set_always_fatal (ORVAEG_LOG_LEVEL_WARNING) != ORVAEG_LOG_LEVEL_ERROR)
		_exit (3);
	// Bits are never removed, and the per-domain mask changes nothing.
	if (orvaeg_g_log_set_fatal_mask (NULL, ORVAEG_LOG_LEVEL_ERROR) != ORVAEG_LOG_LEVEL_ERROR)
		_exit (4);
	if (orvaeg_g_log_set_always_fatal (ORVAEG_LOG_LEVEL_ERROR) !=
	        (ORVAEG_LOG_LEVEL_ERROR | ORVAEG_LOG_LEVEL_WARNING))
		_exit (5);
	orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_MESSAGE, "still alive");
	orvaeg_warning ("now %s", "fatal");
	_exit (6);
}

TEST (LogDeathTest, AlwaysFatalAddsLevels)
{
	EXPECT_EXIT (make_warnings_fatal_then_warn (), testing::KilledBySignal (SIGABRT),
	        exact_re ("still alive\nnow fatal\n"));
}

TEST (Log, FatalMaskStartsAsErrorOnly)
{
	// The death tests above ran in forked children; this process still has the initial mask.
	EXPECT_EQ (orvaeg_g_log_set_fatal_mask (NULL, ORVAEG_LOG_LEVEL_WARNING), ORVAEG_LOG_LEVEL_WARNING);
	EXPECT_EQ (orvaeg_g_log_set_always_fatal (ORVAEG_LOG_LEVEL_ERROR), ORVAEG_LOG_LEVEL_ERROR);
}

// Output printed before a fatal message survives the abort even when standard output is
// fully buffered (a file). The file is made unique in the parent, before the child forks, so
// that other runs of this test on the machine use files of their own.
static std::string flush_file;

static std::string
make_flush_file ()
{
	std::string path = testing::TempDir () + "orvaeg-log-flush-XXXXXX";
	int fd = mkstemp (&path [0]);
	if (fd < 0)
		return "";
	close (fd);
	return path;
}

static void
print_then_die ()
{
	int fd = open (flush_file.c_str (), O_WRONLY | O_TRUNC);
	if (fd < 0 || dup2 (fd, 1) < 0)
		_exit (2);
	setvbuf (stdout, NULL, _IOFBF, 4096);
	orvaeg_g_print ("printed %s", "before");
	orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_ERROR, "fatal");
}

TEST (LogDeathTest, FatalFlushesEarlierOutput)
{
	flush_file = make_flush_file ();
	ASSERT_FALSE (flush_file.empty ()) << strerror (errno);
	EXPECT_EXIT (print_then_die (), testing::KilledBySignal (SIGABRT), exact_re ("fatal\n"));
	std::ifstream in (flush_file);
	std::stringstream ss;
	ss << in.rdbuf ();
	EXPECT_EQ (ss.str (), "printed before");
	unlink (flush_file.c_str ());
}

TEST (Output, PrintAndPrinterr)
{
	testing::internal::CaptureStdout ();
	orvaeg_g_print ("%s=%d", "a", 1);
	fflush (stdout);
	EXPECT_EQ (testing::internal::GetCapturedStdout (), "a=1");

	testing::internal::CaptureStderr ();
	orvaeg_g_printerr ("%s=%d", "b", 2);
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "b=2");
}

/* Call-site forms. Each case records the line it runs on, so the expected text is exact. */

static int check_line;

static void
void_check (int x)
{
	check_line = __LINE__ + 1;
	orvaeg_return_if_fail (x > 0);
	orvaeg_g_print ("not reached");
}

static int
value_check (const char *p)
{
	check_line = __LINE__ + 1;
	orvaeg_return_val_if_fail (p != NULL, -7);
	return 1;
}

TEST (CallSite, ArgumentCheckLogsCriticalAndReturns)
{
	testing::internal::CaptureStderr ();
	void_check (0);
	EXPECT_EQ (testing::internal::GetCapturedStderr (),
	        std::string (__FILE__) + ":" + std::to_string (check_line) + ": assertion 'x > 0' failed\n");

	testing::internal::CaptureStderr ();
	EXPECT_EQ (value_check (NULL), -7);
	EXPECT_EQ (testing::internal::GetCapturedStderr (),
	        std::string (__FILE__) + ":" + std::to_string (check_line) +
	                ": assertion 'p != NULL' failed\n");

	// A passing check says nothing.
	testing::internal::CaptureStderr ();
	EXPECT_EQ (value_check ("x"), 1);
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "");
}

TEST (CallSite, WarningMessageCritical)
{
	struct {
		void (*fn) ();
		const char *text;
	} cases [] = {
		{ [] { orvaeg_warning ("w %d", 1); }, "w 1\n" },
		{ [] { orvaeg_message ("m %s", "x"); }, "m x\n" },
		{ [] { orvaeg_critical ("c"); }, "c\n" },
	};
	for (auto &c : cases)
		EXPECT_EQ (capture_stderr (c.fn), c.text);
}

// Lines of the two forms below, known before any child process runs them; the formatter must
// not move them.
// clang-format off
static const int assert_line = __LINE__ + 4;
static void
failing_assert (int a)
{
	orvaeg_assert (a == 2 && "two");
}

static const int unreachable_line = __LINE__ + 4;
static void
unreachable ()
{
	orvaeg_assert_not_reached ();
}
// clang-format on

TEST (CallSiteDeathTest, AssertionTexts)
{
	// The format ends in a newline and the log adds one: an empty line follows.
	EXPECT_EXIT (failing_assert (1), testing::KilledBySignal (SIGABRT),
	        exact_re (std::string ("* Assertion at ") + __FILE__ + ":" + std::to_string (assert_line) +
	                ", condition `a == 2 && \"two\"' not met\n\n"));
	EXPECT_EXIT (unreachable (), testing::KilledBySignal (SIGABRT),
	        exact_re (std::string ("* Assertion: should not be reached at ") + __FILE__ + ":" +
	                std::to_string (unreachable_line) + "\n\n"));
	EXPECT_EXIT (orvaeg_assertion_message ("custom %d", 3), testing::KilledBySignal (SIGABRT),
	        exact_re ("custom 3\n"));
	EXPECT_EXIT (orvaeg_error ("gone %s", "now"), testing::KilledBySignal (SIGABRT),
	        exact_re ("gone now\n"));
}

TEST (CallSite, PassingAssertionIsSilent)
{
	testing::internal::CaptureStderr ();
	failing_assert (2);
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "");
}

} // namespace
