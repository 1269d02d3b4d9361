// The program's own path and arguments, captured before main, and the locale setting.
#include "foundation/standin-support.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

int g_argc;
char **g_argv;
std::string *g_exe; // never freed: read until the process ends
std::string *g_folder;
std::string *g_name;

// Absolute without resolving links: a bundle reached through a symlinked folder keeps the path
// it was started by. Only "." components and doubled slashes are dropped, never "..", whose
// meaning depends on the links.
std::string
absolute_unresolved (const char *path)
{
	std::string in;
	if (path [0] != '/') {
		char cwd [PATH_MAX];
		if (getcwd (cwd, sizeof (cwd)) == nullptr)
			return std::string ();
		in = cwd;
		in += '/';
	}
	in += path;
	std::string out;
	size_t i = 0;
	while (i < in.size ()) {
		size_t j = in.find ('/', i);
		if (j == std::string::npos)
			j = in.size ();
		std::string part = in.substr (i, j - i);
		if (!part.empty () && part != ".") {
			out += '/';
			out += part;
		}
		i = j + 1;
	}
	return out.empty () ? std::string ("/") : out;
}

void
compute_paths ()
{
	if (g_exe != nullptr)
		return;
	std::string exe;
	const char *arg0 = (g_argc > 0 && g_argv != nullptr) ? g_argv [0] : nullptr;
	if (arg0 != nullptr && strchr (arg0, '/') != nullptr)
		exe = absolute_unresolved (arg0);
	if (exe.empty ()) {
		// Found through PATH (or no argv at all): the kernel's view; under the emulator it names
		// the guest program.
		char buf [PATH_MAX];
		ssize_t n = readlink ("/proc/self/exe", buf, sizeof (buf) - 1);
		if (n > 0) {
			buf [n] = '\0';
			exe = buf;
		}
	}
	g_exe = new std::string (exe);
	size_t slash = exe.rfind ('/');
	g_folder = new std::string (slash == 0 ? std::string ("/") : slash == std::string::npos ? std::string (".") :
	                                                                                          exe.substr (0, slash));
	const char *base = arg0 != nullptr ? arg0 : exe.c_str ();
	const char *last = strrchr (base, '/');
	g_name = new std::string (last != nullptr ? last + 1 : base);
}

// glibc calls .init_array functions with main's arguments, also in static libraries' objects
// that the link pulled in.
// The vector itself is copied: a program's main may remove words from it (the test framework
// removes its own flags), while the words keep their storage.
void
capture_arguments (int argc, char **argv, char **)
{
	char **copy = static_cast<char **> (calloc (static_cast<size_t> (argc) + 1, sizeof (char *)));
	if (copy == nullptr)
		return;
	for (int i = 0; i < argc; i++)
		copy [i] = argv [i];
	g_argc = argc;
	g_argv = copy;
}

__attribute__ ((section (".init_array"), used)) void (*const capture_entry) (int, char **, char **) =
        capture_arguments;

} // namespace

extern "C" const char *
standin_executable_path (void)
{
	compute_paths ();
	return g_exe->c_str ();
}

extern "C" const char *
standin_bundle_path (void)
{
	compute_paths ();
	return g_folder->c_str ();
}

extern "C" const char *
standin_program_name (void)
{
	compute_paths ();
	return g_name->c_str ();
}

extern "C" int
standin_argc (void)
{
	return g_argc;
}

extern "C" char **
standin_argv (void)
{
	return g_argv;
}

extern "C" const char *
standin_locale_setting (void)
{
	const char *value = getenv ("STANDIN_LOCALE");
	return value != nullptr ? value : "en_US";
}

extern "C" void
standin_locale_parse (const char *text, StandinLocaleParts *out)
{
	memset (out, 0, sizeof (*out));
	if (text == nullptr)
		return;
	size_t end = strcspn (text, ".@");
	size_t sep = strcspn (text, "_-");
	size_t lang = sep < end ? sep : end;
	if (lang >= sizeof (out->language) || end >= sizeof (out->identifier))
		return; // not an identifier of any known shape: no language, no country
	memcpy (out->language, text, lang);
	if (sep < end) {
		// "sr_Latn_RS": a script stands between language and country.
		for (size_t i = end; i > sep + 1; i--) {
			if (text [i - 1] == '_' || text [i - 1] == '-') {
				sep = i - 1;
				break;
			}
		}
		size_t n = end - sep - 1;
		if (n >= sizeof (out->country))
			n = sizeof (out->country) - 1;
		memcpy (out->country, text + sep + 1, n);
	}
	// The identifier is the canonical "ll_CC" form of what was given.
	strcpy (out->identifier, out->language);
	if (out->country [0] != '\0') {
		strcat (out->identifier, "_");
		strcat (out->identifier, out->country);
	}
}
