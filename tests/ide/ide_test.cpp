// The IDE link inside one process: the start-up thread's waits against a configuration thread
// that talks to a peer on a loopback port, the profiler descriptions that come from the network,
// mode "none", and the preference lookup. Every test runs in a process of its own: the waits and
// the debug-information registry happen once per process.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "libtovik/cocoa-threads.h"
#include "libtovik/ide-commands.h"
#include "libtovik/ide-config.h"
#include "libtovik/startup.h"
#include "platform/foundation/foundation.h"

// What the launcher defines beside the runtime library.
extern "C" void
tovik_setup (void)
{
}

// The log profiler, as the program's own startup function: orva_profiler_load finds it here.
static std::vector<std::string> profilers_started;

extern "C" void
orva_profiler_startup_log (const char *desc)
{
	profilers_started.push_back (desc);
}

namespace {

double
now ()
{
	struct timespec ts;
	clock_gettime (CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A temporary bundle and working folder; standard error goes to a file while it lives.
class Scene {
public:
	Scene ()
	{
		char tmpl [] = "/tmp/tovik-ide-XXXXXX";
		dir_ = mkdtemp (tmpl);
		err_path_ = dir_ + "/stderr.txt";
		fflush (stderr);
		saved_err_ = dup (2);
		int fd = open (err_path_.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		dup2 (fd, 2);
		close (fd);
		EXPECT_EQ (chdir (dir_.c_str ()), 0);
		tv_bundle_path = strdup (dir_.c_str ());
	}

	~Scene ()
	{
		restore_stderr ();
		nftw (
		        dir_.c_str (), [] (const char *path, const struct stat *, int, struct FTW *) { return remove (path); }, 8,
		        FTW_DEPTH | FTW_PHYS);
	}

	void restore_stderr ()
	{
		if (saved_err_ != -1) {
			fflush (stderr);
			dup2 (saved_err_, 2);
			close (saved_err_);
			saved_err_ = -1;
		}
	}

	void write (const std::string &name, const std::string &text)
	{
		// Names hold at most one folder.
		size_t slash = name.find ('/');
		if (slash != std::string::npos)
			mkdir ((dir_ + "/" + name.substr (0, slash)).c_str (), 0700);
		std::ofstream (dir_ + "/" + name) << text;
	}

	// A settings bundle that enables debugging.
	void enable_debugging ()
	{
		write ("Settings.bundle/Root.plist",
		        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
		        "<key>PreferenceSpecifiers</key><array>"
		        "<dict><key>Key</key><string>__tovik_debug_enabled</string>"
		        "<key>DefaultValue</key><string>1</string></dict>"
		        "</array></dict></plist>\n");
	}

	std::string log ()
	{
		std::ifstream f (err_path_);
		return std::string (std::istreambuf_iterator<char> (f), std::istreambuf_iterator<char> ());
	}

	const std::string &dir () const { return dir_; }

private:
	std::string dir_, err_path_;
	int saved_err_ = -1;
};

// A port no one listens on now: the system's pick for a socket that is closed again.
int
free_port ()
{
	int fd = socket (AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in addr;
	memset (&addr, 0, sizeof (addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
	bind (fd, (struct sockaddr *) &addr, sizeof (addr));
	socklen_t len = sizeof (addr);
	getsockname (fd, (struct sockaddr *) &addr, &len);
	close (fd);
	return ntohs (addr.sin_port);
}

// Connects to the launcher's listener, trying every 20 ms for up to 10 s.
int
connect_to (int port)
{
	for (int i = 0; i < 500; i++) {
		int fd = socket (AF_INET, SOCK_STREAM, 0);
		struct sockaddr_in addr;
		memset (&addr, 0, sizeof (addr));
		addr.sin_family = AF_INET;
		addr.sin_port = htons ((uint16_t) port);
		addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
		if (connect (fd, (struct sockaddr *) &addr, sizeof (addr)) == 0)
			return fd;
		close (fd);
		usleep (20000);
	}
	return -1;
}

void
send_command (int fd, const std::string &text)
{
	std::string bytes (1, (char) text.size ());
	bytes += text;
	ASSERT_EQ (send (fd, bytes.data (), bytes.size (), 0), (ssize_t) bytes.size ());
}

// A socket listening on an ephemeral loopback port; *port receives the port.
int
listen_loopback (int *port)
{
	int fd = socket (AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in addr;
	memset (&addr, 0, sizeof (addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
	EXPECT_EQ (bind (fd, (struct sockaddr *) &addr, sizeof (addr)), 0);
	EXPECT_EQ (listen (fd, 4), 0);
	socklen_t len = sizeof (addr);
	getsockname (fd, (struct sockaddr *) &addr, &len);
	*port = ntohs (addr.sin_port);
	return fd;
}

std::string
receive (int fd, size_t n)
{
	std::string got (n, '\0');
	size_t have = 0;
	while (have < n) {
		ssize_t r = recv (fd, &got [have], n - have, 0);
		if (r <= 0)
			break;
		have += (size_t) r;
	}
	got.resize (have);
	return got;
}

// Runs one conversation over a socket pair: the commands, then the IDE's close.
bool
converse (const std::vector<std::string> &commands)
{
	int fds [2];
	EXPECT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, fds), 0);
	for (const std::string &c : commands)
		send_command (fds [0], c);
	close (fds [0]);
	bool claimed = tovik_process_connection (fds [1]);
	close (fds [1]);
	return claimed;
}

// ---- The waits ----

// A silent IDE: the debugger start waits its two seconds and does not load the debugger, the
// profiler start then returns at once, and a debugger request arriving late is not loaded.
TEST (IdeWaits, SilentIdeTimesOutOnceForBoth)
{
	Scene scene;
	scene.enable_debugging ();
	tovik_log_level = 3;
	tovik_gengc = 1;
	int port = free_port ();
	tovik_set_halvorn_port (port);
	tovik_set_connection_mode ("usb");
	initialize_cocoa_threads (tovik_configure_debugging);
	int ide = connect_to (port);
	ASSERT_NE (ide, -1);

	double t0 = now ();
	tovik_start_debugging ();
	double waited = now () - t0;
	EXPECT_GE (waited, 1.9);
	EXPECT_LE (waited, 6.0); // an emulator on a loaded machine
	t0 = now ();
	tovik_start_profiling ();
	EXPECT_LT (now () - t0, 0.5);

	send_command (ide, "start debugger: sdb");
	for (int i = 0; i < 500 && sdb_fd == -1; i++)
		usleep (20000);
	EXPECT_NE (sdb_fd, -1);
	scene.restore_stderr ();
	std::string log = scene.log ();
	EXPECT_NE (log.find ("Tovik: Processing: 'start debugger: sdb'"), std::string::npos) << log;
	EXPECT_EQ (log.find ("Debugger loaded"), std::string::npos) << log;
	EXPECT_EQ (log.find ("Debugger not loaded"), std::string::npos) << log;
	EXPECT_EQ (log.find ("Profiler"), std::string::npos) << log;
	close (ide);
}

// Without a valid port nothing is attempted, and the start-up thread is woken at once.
TEST (IdeWaits, InvalidPortIsLoggedAndStartupGoesOn)
{
	Scene scene;
	scene.enable_debugging ();
	tovik_log_level = 3;
	tovik_set_halvorn_port (0);
	tovik_set_connection_mode ("usb");
	initialize_cocoa_threads (tovik_configure_debugging);
	double t0 = now ();
	tovik_start_debugging ();
	EXPECT_LT (now () - t0, 1.5);
	scene.restore_stderr ();
	std::string log = scene.log ();
	EXPECT_NE (log.find ("Tovik: Invalid Halvorn Port: 0\n"), std::string::npos) << log;
	EXPECT_NE (log.find ("Tovik: Debugger not loaded (disabled).\n"), std::string::npos) << log;
}

// Mode "none": the configuration file is not opened, nothing listens, nothing is signalled, and
// the start-up thread does not wait.
TEST (IdeWaits, ModeNoneTouchesNothing)
{
	Scene scene;
	scene.enable_debugging ();
	int port = free_port ();
	scene.write ("TovikDebugConfiguration.txt", "IP: 127.0.0.1\nPort: " + std::to_string (port) + "\n");
	int watch = inotify_init1 (IN_NONBLOCK);
	ASSERT_NE (watch, -1);
	ASSERT_NE (inotify_add_watch (watch, scene.dir ().c_str (), IN_OPEN), -1);
	ASSERT_NE (inotify_add_watch (watch, (scene.dir () + "/Settings.bundle").c_str (), IN_OPEN), -1);
	tovik_log_level = 3;
	tovik_set_halvorn_port (port);
	tovik_set_connection_mode ("none");

	tovik_configure_debugging ();
	EXPECT_FALSE (tovik_ide::debugging_configured);
	EXPECT_FALSE (tovik_ide::profiler_configured);
	double t0 = now ();
	tovik_start_debugging ();
	EXPECT_LT (now () - t0, 1.0);

	char events [4096];
	ssize_t n = read (watch, events, sizeof (events));
	EXPECT_EQ (n, -1) << "a file of the bundle was opened";
	close (watch);
	int fd = socket (AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in addr;
	memset (&addr, 0, sizeof (addr));
	addr.sin_family = AF_INET;
	addr.sin_port = htons ((uint16_t) port);
	addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
	EXPECT_EQ (connect (fd, (struct sockaddr *) &addr, sizeof (addr)), -1);
	close (fd);
	scene.restore_stderr ();
	EXPECT_EQ (scene.log ().find ("Tovik: "), scene.log ().rfind ("Tovik: "));
	EXPECT_NE (scene.log ().find ("Tovik: Not connecting to Halvorn, debug has been disabled\n"), std::string::npos)
	        << scene.log ();
}

// ---- Profiler descriptions from the network ----

TEST (IdeProfiler, OnlyPlainModuleNamesAreKept)
{
	tovik_gengc = 1;
	struct Case {
		const char *value;
		const char *kept; // null: refused
	} cases [] = {
		{ "log:report", "log:report" },
		{ "sampler_2-b:x/y z", "sampler_2-b:x/y z" }, // the arguments may hold anything
		{ "../x", nullptr },
		{ "a/b", nullptr },
		{ "x y", nullptr },
		{ ":x", nullptr },
		{ "no", nullptr },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.value);
		tovik_ide::profiler_configured = false;
		EXPECT_FALSE (converse ({ std::string ("start profiler: ") + c.value }));
		EXPECT_TRUE (tovik_ide::profiler_configured);
		if (c.kept) {
			ASSERT_NE (profiler_description, nullptr);
			EXPECT_STREQ (profiler_description, c.kept);
			free (profiler_description);
			profiler_description = nullptr;
		} else {
			EXPECT_EQ (profiler_description, nullptr);
		}
	}
}

// The kept description reaches the profiler loader and is released; a refused one loads nothing.
TEST (IdeProfiler, KeptDescriptionIsLoadedOnce)
{
	tovik_gengc = 1;
	converse ({ "start profiler: log:report" });
	tovik_load_profiler ();
	EXPECT_EQ (profilers_started, std::vector<std::string> ({ "log:report" }));
	EXPECT_EQ (profiler_description, nullptr);

	converse ({ "start profiler: ../x" });
	tovik_load_profiler ();
	EXPECT_EQ (profilers_started.size (), 1u);

	// Without gengc a "log:" description is not even kept.
	tovik_gengc = 0;
	converse ({ "start profiler: log:report" });
	EXPECT_EQ (profiler_description, nullptr);
}

// ---- The command loop over a socket pair ----

TEST (IdeCommands, ConversationEndsOnZeroLengthAndClaimsOnPurpose)
{
	struct Case {
		std::vector<std::string> commands;
		bool claimed;
	} cases [] = {
		{ { "ping" }, false }, // the reply goes to a closed peer: no SIGPIPE
		{ { "", "discard" }, false },
		{ { "set skelvo port: 0x10", "discard" }, true },
		{ { "start debugger: no", "ping" }, false },
		{ { std::string (255, 'q'), "connect stderr" }, true },
	};
	int saved_err = dup (2);
	for (const Case &c : cases) {
		SCOPED_TRACE (c.commands [0]);
		EXPECT_EQ (converse (c.commands), c.claimed);
	}
	dup2 (saved_err, 2);
	close (saved_err);
	EXPECT_EQ (skelvo_port, 16);
	EXPECT_TRUE (tovik_ide::debugging_configured);
	EXPECT_EQ (sdb_fd, -1);
	EXPECT_TRUE (converse ({ "start debugger: sdb", "ping" }));
	EXPECT_NE (sdb_fd, -1);
}

// The heap-snapshot request goes to the local listener only with gengc set; the connection is
// opened once and kept.
TEST (IdeCommands, SkelvoRequestsNeedGengc)
{
	int port = 0;
	int lst = listen_loopback (&port);
	tovik_gengc = 0;
	converse ({ "set skelvo port: " + std::to_string (port), "skelvo" });
	EXPECT_EQ (skelvo_fd, -1);
	tovik_gengc = 1;
	converse ({ "skelvo", "skelvo" });
	ASSERT_NE (skelvo_fd, -1);
	int conn = accept (lst, NULL, NULL);
	ASSERT_NE (conn, -1);
	EXPECT_EQ (receive (conn, 14), "skelvo\nskelvo\n");
	fcntl (lst, F_SETFL, O_NONBLOCK);
	EXPECT_EQ (accept (lst, NULL, NULL), -1) << "a second connection";
	close (conn);
	close (lst);
}

// ---- The older output-only entry points ----

TEST (IdeOutputOnly, ListenAndConnectRedirectOutput)
{
	Scene scene;
	standin_foundation_init ();
	int saved_out = dup (1), saved_err = dup (2);
	auto restore = [&] {
		dup2 (saved_out, 1);
		dup2 (saved_err, 2);
	};

	EXPECT_EQ (tovik_debug_listen (0, free_port ()), 3); // nobody came within two seconds

	int port = free_port ();
	int peer = -1;
	std::thread ide ([&] { peer = connect_to (port); });
	int status = tovik_debug_listen (0, port);
	ide.join ();
	EXPECT_EQ (write (1, "out\n", 4), 4);
	EXPECT_EQ (write (2, "err\n", 4), 4);
	restore ();
	ASSERT_EQ (status, 0);
	EXPECT_STREQ (debug_host, "127.0.0.1");
	EXPECT_EQ (receive (peer, 8), "out\nerr\n");
	close (peer);

	typedef id (*SendCapacity) (id, SEL, NSUInteger);
	typedef void (*SendAdd) (id, SEL, id);
	id hosts = STANDIN_FN_CAST (SendCapacity, objc_msgSend) ((id) objc_getClass ("NSMutableArray"),
	        sel_registerName ("arrayWithCapacity:"), (NSUInteger) 2);
	EXPECT_EQ (tovik_debug_connect (hosts, 0, port), 2);
	int lst = listen_loopback (&port);
	SendAdd add = STANDIN_FN_CAST (SendAdd, objc_msgSend);
	add (hosts, sel_registerName ("addObject:"), STANDIN_STR ("not-an-ip"));
	add (hosts, sel_registerName ("addObject:"), STANDIN_STR ("127.0.0.1"));
	EXPECT_EQ (tovik_debug_connect (hosts, 0, free_port ()), 1); // refused
	status = tovik_debug_connect (hosts, 0, port);
	EXPECT_EQ (write (1, "out\n", 4), 4);
	restore ();
	ASSERT_EQ (status, 0);
	EXPECT_STREQ (debug_host, "127.0.0.1");
	peer = accept (lst, NULL, NULL);
	EXPECT_EQ (receive (peer, 4), "out\n");
	close (peer);
	close (lst);
	close (saved_out);
	close (saved_err);
}

// ---- Preferences ----

TEST (IdePreferences, SettingsBundleWinsOverUserDefaults)
{
	Scene scene;
	scene.write ("Root.plist",
	        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
	        "<key>PreferenceSpecifiers</key><array>"
	        "<string>not a dictionary</string>"
	        "<dict><key>Key</key><string>a</string><key>DefaultValue</key><string>first</string></dict>"
	        "<dict><key>Key</key><string>a</string><key>DefaultValue</key><string>second</string></dict>"
	        "<dict><key>Title</key><string>no key</string></dict>"
	        "</array></dict></plist>\n");
	scene.write ("defaults.plist",
	        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
	        "<key>a</key><string>from defaults</string><key>b</key><string>only in defaults</string>"
	        "</dict></plist>\n");
	setenv ("STANDIN_USER_DEFAULTS", (scene.dir () + "/defaults.plist").c_str (), 1);
	standin_foundation_init ();
	typedef id (*SendId) (id, SEL);
	typedef id (*SendIdId) (id, SEL, id);
	id defaults = STANDIN_FN_CAST (SendId, objc_msgSend) ((id) objc_getClass ("NSUserDefaults"),
	        sel_registerName ("standardUserDefaults"));
	id root = STANDIN_FN_CAST (SendIdId, objc_msgSend) ((id) objc_getClass ("NSDictionary"),
	        sel_registerName ("dictionaryWithContentsOfFile:"), STANDIN_STR ("Root.plist"));
	ASSERT_NE (root, nil);
	id specifiers = STANDIN_FN_CAST (SendIdId, objc_msgSend) (root, sel_registerName ("objectForKey:"),
	        STANDIN_STR ("PreferenceSpecifiers"));

	EXPECT_STREQ (standin_string_utf8 (get_preference (specifiers, defaults, STANDIN_STR ("a"))), "first");
	EXPECT_STREQ (standin_string_utf8 (get_preference (specifiers, defaults, STANDIN_STR ("b"))), "only in defaults");
	EXPECT_EQ (get_preference (specifiers, nil, STANDIN_STR ("b")), nil);
	EXPECT_EQ (get_preference (nil, defaults, STANDIN_STR ("c")), nil);
}

} // namespace
