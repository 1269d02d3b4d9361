/* The agent's option string: what it accepts, and the status and message of what it refuses.
 * Parsing exits the process on errors and fills process-wide settings, so each case runs in a
 * child process. */
#include <gtest/gtest.h>

#include <unistd.h>

#include "mini/debugger/debugger-agent-internals.h"

namespace {

// The parser gets a writable heap copy, since the cases pass string literals. The copy is freed
// before the caller looks at agent_config, so a setting that still pointed into the option string
// would be read after its release.
void
parse (const char *options)
{
	char *copy = strdup (options);
	orva_debugger_agent_parse_options (copy);
	free (copy);
}

TEST (AgentOptionsDeathTest, RefusalsAndHelp)
{
	struct Case {
		const char *options;
		int status;
		const char *message;
	};
	// Messages are regular expressions matched against the child's stderr. One with both ^ and $
	// pins the whole output, one with neither only looks for a piece of it. Usage text goes with
	// status 0 when help was asked for and with status 1 for an unknown option.
	const Case cases [] = {
		{ "help", 0, "^Usage: orva --debugger-agent=\\[<option>=<value>,...\\] ...\nAvailable options:\n" },
		{ "helpme", 0, "  help\t\t\t\tPrint this help.\n$" },
		{ "transport=dt_socket,address=127.0.0.1:1,suspend=yes", 1,
		        "^debugger-agent: The valid values for the 'suspend' option are 'y' and 'n'.\n$" },
		{ "transport=dt_socket,address=127.0.0.1:1,setpgid=1", 1, "The valid values for the 'setpgid' option" },
		{ "address=127.0.0.1:1", 1, "^debugger-agent: The 'transport' option is mandatory.\n$" },
		{ "transport=dt_socket", 1, "^debugger-agent: The 'address' option is mandatory.\n$" },
		{ "transport=dt_socket,address=:5", 1,
		        "^debugger-agent: The format of the 'address' options is '<host>:<port>'\n$" },
		{ "transport=dt_socket,address=5", 1, "The format of the 'address' options" },
		{ "transport=dt_socket,address=127.0.0.1:1,bogus=1", 1, "^Usage: orva --debugger-agent=" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.options);
		// The child has to exit by itself: a parse that returns fails the case.
		EXPECT_EXIT (parse (c.options), ::testing::ExitedWithCode (c.status), c.message);
	}
}

/* Checks run in the child; its status says which failed. */
int
check_parsed (void)
{
	// 10 stays clear of the statuses 2 to 5 that the callers use for their own checks.
	if (!agent_config.enabled)
		return 10;
	return 0;
}

TEST (AgentOptionsDeathTest, DeferredDefaultAddressIsLoopback)
{
	auto child = [] () {
		parse ("transport=dt_socket,server=y,suspend=n");
		char expected [64];
		// The expected port depends on the process id, so it is worked out in the child that
		// parsed: process 12345 gives 56000 + 345 = 56345.
		snprintf (expected, sizeof expected, "127.0.0.1:%u", 56000 + (unsigned) (getpid () % 1000));
		if (!agent_config.defer)
			_exit (2);
		if (!agent_config.address || strcmp (agent_config.address, expected))
			_exit (3);
		_exit (check_parsed ());
	};
	EXPECT_EXIT (child (), ::testing::ExitedWithCode (0), "");
}

TEST (AgentOptionsDeathTest, ValuesAndEnvironment)
{
	auto child = [] () {
		// Must precede the parse, which is expected to pick these up. The change stays in the
		// child.
		setenv ("ORVA_SDB_ENV_OPTIONS", "loglevel=2,keepalive=750", 1);
		parse ("transport=dt_socket,address=127.0.0.1:9,suspend=n,timeout=500,onthrow,onthrow=A.B,embedding=1");
		if (agent_config.log_level != 2 || agent_config.keepalive != 750)
			_exit (2);
		if (agent_config.suspend || agent_config.server || agent_config.defer || agent_config.timeout != 500)
			_exit (3);
		if (!agent_config.embedding)
			_exit (4);
		/* onthrow without a value stands for every exception type. */
		if (orvaeg_g_slist_length (agent_config.onthrow) != 2 || strcmp ((char *) agent_config.onthrow->data, "") ||
		        strcmp ((char *) agent_config.onthrow->next->data, "A.B"))
			_exit (5);
		_exit (check_parsed ());
	};
	EXPECT_EXIT (child (), ::testing::ExitedWithCode (0), "");
}

TEST (AgentOptionsDeathTest, UnknownTransportListsTheRegisteredOnes)
{
	auto child = [] () {
		parse ("transport=carrier_pigeon,address=127.0.0.1:9");
		orva_debugger_agent_init ();
	};
	EXPECT_EXIT (child (), ::testing::ExitedWithCode (1),
	        "^debugger-agent: The supported values for the 'transport' option are: 'dt_socket', 'socket-fd'\n$");
}

TEST (AgentOptionsDeathTest, UnwritableLogFile)
{
	auto child = [] () {
		// A missing directory fails for every user, root included, unlike a permission check.
		parse ("transport=dt_socket,address=127.0.0.1:9,logfile=/nonexistent-dir/agent.log");
		orva_debugger_agent_init ();
	};
	EXPECT_EXIT (child (), ::testing::ExitedWithCode (1),
	        "^Unable to create log file '/nonexistent-dir/agent.log': No such file or directory.\n$");
}

} // namespace
