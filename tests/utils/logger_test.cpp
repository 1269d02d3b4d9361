// Trace logger: level and mask from the environment, filtering, push and pop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <utils/orva-logger.h>

namespace {

// Ordered from least to most verbose, as observed_level relies on the last match being the most
// verbose one. The numeric values rise the same way, from 4 for error to 128 for debug.
const OrvaegLogLevel levels [] = { ORVAEG_LOG_LEVEL_ERROR, ORVAEG_LOG_LEVEL_CRITICAL, ORVAEG_LOG_LEVEL_WARNING,
	ORVAEG_LOG_LEVEL_MESSAGE, ORVAEG_LOG_LEVEL_INFO, ORVAEG_LOG_LEVEL_DEBUG };

void
set_env (const char *name, const char *value)
{
	if (value)
		setenv (name, value, 1);
	else
		unsetenv (name);
}

// Back to the uninitialised state with the initial level and mask.
void
reset_logger ()
{
	orva_trace_cleanup ();
	// The variables must go before the setters run, because a setter on an uninitialised logger
	// applies the environment first.
	unsetenv ("ORVA_LOG_LEVEL");
	unsetenv ("ORVA_LOG_MASK");
	orva_trace_set_level (ORVAEG_LOG_LEVEL_ERROR);
	orva_trace_set_mask (ORVA_TRACE_ALL);
	// The setters have initialised the logger again; without this second cleanup the next trace
	// call would not read the variables a test sets.
	orva_trace_cleanup ();
}

// The current mask, as seen through orva_trace_is_traced at the error level.
guint32
observed_mask ()
{
	guint32 mask = 0;
	// Probes one category bit at a time, at the error level since no level setting used here hides
	// it. A result of 0x5 means bits 0 and 2 passed, 0x7f all seven.
	for (int bit = 0; bit < 7; ++bit)
		if (orva_trace_is_traced (ORVAEG_LOG_LEVEL_ERROR, (OrvaTraceMask) (1 << bit)))
			mask |= 1u << bit;
	return mask;
}

// The most verbose level let through (0 when the mask hides everything).
int
observed_level ()
{
	int level = 0;
	for (OrvaegLogLevel l : levels)
		if (orva_trace_is_traced (l, ORVA_TRACE_ALL))
			level = l;
	return level;
}

class LoggerTest : public testing::Test {
protected:
	void SetUp () override { reset_logger (); }
	// Also resets afterwards, so that neither variables nor filters leak into other tests of the
	// process.
	void TearDown () override { reset_logger (); }
};

} // namespace

TEST_F (LoggerTest, EnvironmentGivesLevelAndMask)
{
	// The first row gives the defaults: error level and all seven categories. An unknown level
	// leaves the default in place. Mask names add their bits, so "asm,dll" is 1 + 4 = 5, and empty
	// items between commas are skipped.
	struct Case {
		const char *level_env, *mask_env;
		int level;
		guint32 mask;
		// Expected stdout. Mask parsing stops at the first unknown name and reports the rest of
		// the string from there: "asm,bogus,dll" keeps just asm and prints "bogus,dll".
		const char *printed;
	} cases [] = {
		{ nullptr, nullptr, 4, 0x7f, "" },
		{ "debug", nullptr, 128, 0x7f, "" },
		{ "warning", nullptr, 16, 0x7f, "" },
		{ "info", "all", 64, 0x7f, "" },
		{ nullptr, "asm,dll", 4, 0x5, "" },
		{ nullptr, "asm,,dll", 4, 0x5, "" },
		{ nullptr, ",,gc,", 4, 0x8, "" },
		{ nullptr, "asm,bogus,dll", 4, 0x1, "Unknown trace flag: bogus,dll\n" },
		{ nullptr, "asmx", 4, 0x0, "Unknown trace flag: asmx\n" },
		{ nullptr, "as", 4, 0x0, "Unknown trace flag: as\n" },
		{ nullptr, "security,cfg,aot,type", 4, 0x72, "" },
		{ "message", "", 0, 0x0, "" },
		{ "loud", nullptr, 4, 0x7f, "Unknown trace loglevel: loud\n" },
		{ "Debug", nullptr, 4, 0x7f, "Unknown trace loglevel: Debug\n" },
		{ "", nullptr, 4, 0x7f, "" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (std::string (c.level_env ? c.level_env : "(unset)") + " / " + (c.mask_env ? c.mask_env : "(unset)"));
		reset_logger ();
		set_env ("ORVA_LOG_LEVEL", c.level_env);
		set_env ("ORVA_LOG_MASK", c.mask_env);
		EXPECT_EQ (observed_mask (), 0x7fu) << "no initialisation before the first trace call";
		testing::internal::CaptureStdout ();
		// Mask 0 shares no bit with any category, so the message itself cannot appear; the call is
		// there to trigger initialisation, whose complaints the capture picks up.
		orva_trace (ORVAEG_LOG_LEVEL_DEBUG, (OrvaTraceMask) 0, "never shown");
		EXPECT_EQ (testing::internal::GetCapturedStdout (), c.printed);
		EXPECT_EQ (observed_mask (), c.mask);
		// With an empty mask is_traced refuses every level, so the level cannot be observed.
		if (c.mask) {
			EXPECT_EQ (observed_level (), c.level);
		}
	}
}

TEST_F (LoggerTest, FiltersByLevelAndCategory)
{
	setenv ("ORVA_LOG_LEVEL", "warning", 1);
	setenv ("ORVA_LOG_MASK", "dll", 1);
	testing::internal::CaptureStderr ();
	orva_trace (ORVAEG_LOG_LEVEL_WARNING, ORVA_TRACE_DLLIMPORT, "probing %s", "libfoo.so");
	orva_trace (ORVAEG_LOG_LEVEL_CRITICAL, ORVA_TRACE_DLLIMPORT, "critical %d", 8);
	orva_trace_message (ORVA_TRACE_DLLIMPORT, "too verbose");
	orva_trace_warning (ORVA_TRACE_ASSEMBLY, "other category");
	// One common bit is enough: the assembly bit is filtered out, but the dll bit lets the message
	// through.
	orva_trace_warning ((OrvaTraceMask) (ORVA_TRACE_ASSEMBLY | ORVA_TRACE_DLLIMPORT), "shares a bit");
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "Orva: probing libfoo.so\nOrva: critical 8\nOrva: shares a bit\n");

	// An explicit setter wins over the environment it applies first.
	reset_logger ();
	setenv ("ORVA_LOG_LEVEL", "debug", 1);
	orva_trace_set_level (ORVAEG_LOG_LEVEL_INFO);
	// Had the environment been applied after the setter, debug (128) would show here instead of
	// info (64).
	EXPECT_EQ (observed_level (), ORVAEG_LOG_LEVEL_INFO);
}

TEST_F (LoggerTest, ErrorMessagesAbort)
{
	EXPECT_DEATH (orva_trace (ORVAEG_LOG_LEVEL_ERROR, ORVA_TRACE_GC, "fatal %d", 1), "Orva: fatal 1");
}

TEST_F (LoggerTest, PushAndPop)
{
	// Besides choosing the level, this initialises the logger, without which push aborts.
	orva_trace_set_level (ORVAEG_LOG_LEVEL_WARNING);
	orva_trace_push (ORVAEG_LOG_LEVEL_DEBUG, ORVA_TRACE_AOT);
	EXPECT_EQ (observed_mask (), (guint32) ORVA_TRACE_AOT);
	EXPECT_EQ (observed_level (), ORVAEG_LOG_LEVEL_DEBUG);
	orva_trace_push (ORVAEG_LOG_LEVEL_ERROR, ORVA_TRACE_GC);
	// Pop restores the pair saved by the latest push: first debug with AOT, then warning with the
	// full mask.
	orva_trace_pop ();
	EXPECT_EQ (observed_mask (), (guint32) ORVA_TRACE_AOT);
	orva_trace_pop ();
	EXPECT_EQ (observed_mask (), 0x7fu);
	EXPECT_EQ (observed_level (), ORVAEG_LOG_LEVEL_WARNING);
	orva_trace_pop (); // empty stack: nothing changes
	EXPECT_EQ (observed_level (), ORVAEG_LOG_LEVEL_WARNING);

	// Pairs left at cleanup are freed; level and mask keep their values.
	orva_trace_push (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_CONFIG);
	orva_trace_cleanup ();
	EXPECT_EQ (observed_mask (), (guint32) ORVA_TRACE_CONFIG);
}

TEST_F (LoggerTest, PushOrPopBeforeInitialisationAborts)
{
	// SetUp leaves the logger uninitialised, which is the state this needs. The leading ^ demands
	// that the message open the output, with no "Orva: " before it.
	EXPECT_DEATH (orva_trace_push (ORVAEG_LOG_LEVEL_DEBUG, ORVA_TRACE_ALL),
	        "^orva_trace_push: cannot use orva_trace_push without calling orva_trace_init first.\n");
	EXPECT_DEATH (orva_trace_pop (), "orva_trace_pop: cannot use orva_trace_pop without calling orva_trace_init first.");
}

TEST_F (LoggerTest, CleanupRereadsTheEnvironment)
{
	setenv ("ORVA_LOG_MASK", "gc", 1);
	orva_trace (ORVAEG_LOG_LEVEL_DEBUG, (OrvaTraceMask) 0, "init");
	EXPECT_EQ (observed_mask (), (guint32) ORVA_TRACE_GC);
	// A changed variable has no effect until cleanup: the mask stays at gc through the second
	// trace call and becomes cfg after the third.
	setenv ("ORVA_LOG_MASK", "cfg", 1);
	orva_trace (ORVAEG_LOG_LEVEL_DEBUG, (OrvaTraceMask) 0, "again");
	EXPECT_EQ (observed_mask (), (guint32) ORVA_TRACE_GC) << "read once";
	orva_trace_cleanup ();
	orva_trace (ORVAEG_LOG_LEVEL_DEBUG, (OrvaTraceMask) 0, "after cleanup");
	EXPECT_EQ (observed_mask (), (guint32) ORVA_TRACE_CONFIG);
}
