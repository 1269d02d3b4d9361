"""The option string: each bad one ends the process with its status and message, help prints
the usage, and ORVA_SDB_ENV_OPTIONS adds to the options given."""
import os
import unittest

from e2e import AgentTest
from orvadbg import launch
from orvadbg.wire import Writer
from orvadbg import protocol as P

USAGE = "Usage: orva --debugger-agent=[<option>=<value>,...] ...\n"

# options, exit status, text standard error must contain ({tmp}: the test's own folder)
CASES = [
    ("help", 0, USAGE + "Available options:\n"),
    ("helpme", 0, USAGE),
    ("transport=dt_socket,address=127.0.0.1:1,suspend=yes", 1,
     "debugger-agent: The valid values for the 'suspend' option are 'y' and 'n'.\n"),
    ("transport=dt_socket,address=127.0.0.1:1,server=1", 1,
     "debugger-agent: The valid values for the 'server' option are 'y' and 'n'.\n"),
    ("address=127.0.0.1:1", 1, "debugger-agent: The 'transport' option is mandatory.\n"),
    ("transport=dt_socket", 1, "debugger-agent: The 'address' option is mandatory.\n"),
    ("transport=dt_socket,address=:5", 1,
     "debugger-agent: The format of the 'address' options is '<host>:<port>'\n"),
    ("transport=dt_socket,address=5", 1,
     "debugger-agent: The format of the 'address' options is '<host>:<port>'\n"),
    ("transport=pigeon,address=1", 1,
     "debugger-agent: The supported values for the 'transport' option are: 'dt_socket', 'socket-fd'\n"),
    ("transport=socket-fd,address=abc", 1, "debugger-agent: socket-fd transport address is invalid: 'abc'\n"),
    ("transport=socket-fd,address=9,logfile={tmp}/no/such/dir/log", 1,
     "Unable to create log file '{tmp}/no/such/dir/log': "),
    ("transport=socket-fd,address=9,colour=blue", 1, USAGE),
]


class Options(AgentTest):
    def test_table(self):
        for options, status, text in CASES:
            options = options.format(tmp=self.tmp)
            text = text.format(tmp=self.tmp)
            with self.subTest(options=options):
                p = self.track(launch.start(options, self.program("Threads.exe")))
                self.assertEqual(p.wait(), status, p.stderr())
                self.assertIn(text, p.stderr())
                self.assertNotIn("start", p.stdout().splitlines())

    def test_usage_lines(self):
        p = self.track(launch.start("help", self.program("Threads.exe")))
        p.wait()
        lines = p.stderr().splitlines()
        self.assertEqual(lines[0] + "\n", USAGE)
        self.assertEqual(lines[-1], "  help\t\t\t\tPrint this help.")
        self.assertEqual(len(lines), 12)

    def log_of(self, env_options):
        """The log of a run that looks one type up, started with only transport and address (and
        logfile) and the given ORVA_SDB_ENV_OPTIONS."""
        log = os.path.join(self.tmp, "log-%s" % (env_options or "none"))
        env = {"ORVA_SDB_ENV_OPTIONS": env_options} if env_options else {}
        if not env_options:
            os.environ.pop("ORVA_SDB_ENV_OPTIONS", None)
        p, c = self.socket_fd(args=["2"], extra="logfile=" + log, env=env)
        self.vm_start(c)
        c.get_types("System.String")
        c.call(P.SET_VM, P.VM_RESUME)
        self.assertEqual(p.wait(), 0, p.stderr())
        with open(log) as f:
            return f.read()

    def test_env_options_raise_the_level(self):
        self.assertIn("[dbg]   send class [", self.log_of("loglevel=2"))
        quiet = self.log_of(None)
        self.assertNotIn("[dbg]   send class [", quiet)
        self.assertNotIn("[dbg] Command", quiet)


if __name__ == "__main__":
    unittest.main()
