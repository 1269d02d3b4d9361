// The "--wapi=" maintenance commands; each ends the process, so they run in death tests whose
// standard output is sent to standard error, where the test reads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "io-layer/wapi-io-private.h"

static void
output_to_stderr ()
{
	fflush (stdout);
	dup2 (2, 1);
}

TEST (MaintenanceDeathTest, HpsPrintsTheEmptyTables)
{
	char arg0 [] = "--wapi=hps", arg1 [] = "more";
	char *args [] = { arg0, arg1, nullptr };
	const char *expected = "^collection: 0 sem: 0x0\nFileshare hwm: 0\n$";
	EXPECT_EXIT (
	        {
		        output_to_stderr ();
		        mini_wapi_hps (1, args);
	        },
	        testing::ExitedWithCode (0), expected);
	// With a further argument the collection thread starts first; the output is the same.
	EXPECT_EXIT (
	        {
		        output_to_stderr ();
		        mini_wapi_hps (2, args);
	        },
	        testing::ExitedWithCode (0), expected);
}

TEST (MaintenanceDeathTest, SemaphoreCommandsPrintNothing)
{
	char arg0 [] = "--wapi=semdel";
	char *args [] = { arg0, nullptr };
	EXPECT_EXIT (
	        {
		        output_to_stderr ();
		        mini_wapi_semdel (1, args);
	        },
	        testing::ExitedWithCode (0), "^$");
	EXPECT_EXIT (
	        {
		        output_to_stderr ();
		        mini_wapi_seminfo (1, args);
	        },
	        testing::ExitedWithCode (0), "^$");
}
