/*
 * Runs external tools for tests and turns objdump's hex dump back into the bytes of each section.
 * The section reader passes its command to writer_run_tool, which captures the output in a
 * temporary file and reads it back through writer_read_file. A separate class owns a scratch
 * directory for as long as the object lives. Temporary files go to TMPDIR, or to /tmp when that is
 * unset or empty.
 */
#include "writer_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

WriterTmpDir::WriterTmpDir ()
{
	const char *base = getenv ("TMPDIR");
	std::string templ = std::string (base && *base ? base : "/tmp") + "/orva-aot-writer-XXXXXX";
	std::vector<char> buf (templ.begin (), templ.end ());
	buf.push_back (0);
	// mkdtemp writes the final name into the buffer. On failure path stays empty, and the
	// destructor then removes nothing.
	if (mkdtemp (buf.data ()))
		path = buf.data ();
}

static int
remove_entry (const char *p, const struct stat *, int, struct FTW *)
{
	return remove (p);
}

WriterTmpDir::~WriterTmpDir ()
{
	// FTW_DEPTH visits the contents before their directory, which could not be removed while full.
	// FTW_PHYS keeps the walk from following symbolic links out of the tree.
	if (!path.empty ())
		nftw (path.c_str (), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

int
writer_run_tool (const std::vector<std::string> &argv, std::string *output)
{
	const char *base = getenv ("TMPDIR");
	std::string templ = std::string (base && *base ? base : "/tmp") + "/orva-aot-tool-XXXXXX";
	std::vector<char> out_path (templ.begin (), templ.end ());
	out_path.push_back (0);
	int fd = mkstemp (out_path.data ());
	if (fd < 0)
		return -1;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init (&actions);
	posix_spawn_file_actions_adddup2 (&actions, fd, 1);
	posix_spawn_file_actions_adddup2 (&actions, fd, 2);
	posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back (const_cast<char *> (a.c_str ()));
	args.push_back (nullptr);
	pid_t pid;
	int rc = posix_spawnp (&pid, args [0], &actions, nullptr, args.data (), environ);
	posix_spawn_file_actions_destroy (&actions);
	close (fd);
	int status = -1;
	if (rc == 0) {
		// A signal can interrupt the wait, so it is repeated until the child has been collected.
		while (waitpid (pid, &status, 0) < 0) {
		}
	}
	if (output)
		*output = writer_read_file (out_path.data ());
	unlink (out_path.data ());
	if (rc != 0 || !WIFEXITED (status))
		return -1;
	return WEXITSTATUS (status);
}

std::string
writer_read_file (const std::string &path)
{
	std::string text;
	FILE *f = fopen (path.c_str (), "rb");
	if (!f)
		return text;
	char buf [4096];
	size_t n;
	while ((n = fread (buf, 1, sizeof buf, f)) > 0)
		text.append (buf, n);
	fclose (f);
	return text;
}

std::map<std::string, std::vector<uint8_t>>
writer_objdump_sections (const std::string &object, std::string *error)
{
	std::map<std::string, std::vector<uint8_t>> sections;
	std::string out;
	if (writer_run_tool ({"objdump", "-s", object}, &out) != 0) {
		*error = out;
		return sections;
	}
	/* "Contents of section .rodata:" then lines " 0000 01020304 05060708 090a0b0c 0d0e0f10  ....":
	 * the address, one blank, 35 columns of hex groups. */
	const std::string head = "Contents of section ";
	std::vector<uint8_t> *current = nullptr;
	size_t pos = 0;
	while (pos < out.size ()) {
		size_t eol = out.find ('\n', pos);
		if (eol == std::string::npos)
			eol = out.size ();
		std::string line = out.substr (pos, eol - pos);
		pos = eol + 1;
		if (line.compare (0, head.size (), head) == 0) {
			std::string name = line.substr (head.size ());
			if (!name.empty () && name.back () == ':')
				name.pop_back ();
			current = &sections [name];
			continue;
		}
		if (!current || line.size () < 2 || line [0] != ' ')
			continue;
		size_t blank = line.find (' ', 1);
		if (blank == std::string::npos)
			continue;
		// Four groups of eight digits and three blanks make 35 columns. Cutting there keeps the
		// text column, which may contain hex letters, out of the digits.
		std::string hex = line.substr (blank + 1, 35);
		std::string digits;
		for (char c : hex)
			if (c != ' ')
				digits += c;
		for (size_t i = 0; i + 1 < digits.size (); i += 2)
			current->push_back ((uint8_t) strtoul (digits.substr (i, 2).c_str (), nullptr, 16));
	}
	return sections;
}

std::vector<uint8_t>
writer_bytes (std::initializer_list<int> values)
{
	std::vector<uint8_t> v;
	for (int x : values)
		v.push_back ((uint8_t) x);
	return v;
}
