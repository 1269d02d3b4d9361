// The time-zone database: names checked before they become paths, zone files, the local zone
// and the list of known zones.
#include "foundation/standin-support.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Turns zone names into compiled zone data. A name passes standin_tz_name_valid before it is
// appended to this folder, whether it comes from a caller, TZ or the /etc/localtime link; names
// from the tables are checked but their files are not opened. The trailing slash matters, as names
// are appended directly.
const char kZoneDir [] = "/usr/share/zoneinfo/";

bool
name_char_ok (char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
	        c == '+' || c == '-' || c == '/';
}

uint8_t *
read_zone_file (const std::string &path, size_t *length)
{
	int fd = open (path.c_str (), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	struct stat st;
	// A zone file is small; anything else under the folder (a directory, a table) is not a zone.
	if (fstat (fd, &st) != 0 || !S_ISREG (st.st_mode) || st.st_size < 4 || st.st_size > (1 << 20)) {
		close (fd);
		return nullptr;
	}
	size_t size = static_cast<size_t> (st.st_size);
	uint8_t *data = static_cast<uint8_t *> (malloc (size));
	size_t got = 0;
	while (data != nullptr && got < size) {
		ssize_t r = read (fd, data + got, size - got);
		if (r < 0 && errno == EINTR)
			continue;
		// End of file or an error: what was read so far is judged by the checks below.
		if (r <= 0)
			break;
		got += static_cast<size_t> (r);
	}
	close (fd);
	// The length test keeps memcmp off bytes that were not read.
	if (data == nullptr || got < 4 || memcmp (data, "TZif", 4) != 0) {
		free (data);
		return nullptr;
	}
	*length = got;
	return data;
}

// Loads the file instead of testing its path, so a folder such as "America", though a valid name,
// is not taken for a zone.
bool
zone_exists (const char *name)
{
	size_t length = 0;
	uint8_t *data = standin_tz_read (name, &length);
	free (data);
	return data != nullptr;
}

} // namespace

extern "C" int
standin_tz_name_valid (const char *name)
{
	if (name == nullptr || name [0] == '\0' || name [0] == '/')
		return 0;
	// No "." at all: a name can then never hold a ".." component.
	for (const char *p = name; *p; p++) {
		if (!name_char_ok (*p))
			return 0;
	}
	return 1;
}

extern "C" uint8_t *
standin_tz_read (const char *name, size_t *length)
{
	if (length != nullptr)
		*length = 0;
	if (!standin_tz_name_valid (name) || length == nullptr)
		return nullptr;
	return read_zone_file (std::string (kZoneDir) + name, length);
}

extern "C" char *
standin_tz_local_name (void)
{
	const char *tz = getenv ("TZ");
	if (tz != nullptr && tz [0] != '\0') {
		// The colon goes first because it precedes the path: ":/usr/share/zoneinfo/Europe/Berlin"
		// becomes "Europe/Berlin". A rule such as "CET-1CEST,M3.5.0" fails the name check and
		// falls through to the link.
		if (tz [0] == ':')
			tz++;
		if (strncmp (tz, kZoneDir, sizeof (kZoneDir) - 1) == 0)
			tz += sizeof (kZoneDir) - 1;
		if (zone_exists (tz))
			return strdup (tz);
	}
	char target [4096];
	ssize_t n = readlink ("/etc/localtime", target, sizeof (target) - 1);
	if (n > 0) {
		// readlink adds no terminator; the size passed to it left room for this one.
		target [n] = '\0';
		// Searching for the folder name alone also handles relative links such as
		// "../usr/share/zoneinfo/Europe/Berlin".
		const char *mark = strstr (target, "zoneinfo/");
		if (mark != nullptr && zone_exists (mark + strlen ("zoneinfo/")))
			return strdup (mark + strlen ("zoneinfo/"));
	}
	return strdup ("UTC");
}

extern "C" char **
standin_tz_known_names (size_t *count)
{
	std::vector<std::string> names;
	// tzdata.zi lists every zone as "Z name ..."; zone1970.tab (third column) is the fallback.
	if (FILE *f = fopen ((std::string (kZoneDir) + "tzdata.zi").c_str (), "re")) {
		char line [512];
		while (fgets (line, sizeof (line), f)) {
			if (line [0] != 'Z' || line [1] != ' ')
				continue;
			char *name = line + 2;
			name [strcspn (name, " \t\n")] = '\0';
			if (standin_tz_name_valid (name))
				names.emplace_back (name);
		}
		fclose (f);
	}
	// Used when tzdata.zi is absent or gave no valid name.
	if (names.empty ()) {
		if (FILE *f = fopen ((std::string (kZoneDir) + "zone1970.tab").c_str (), "re")) {
			char line [1024];
			while (fgets (line, sizeof (line), f)) {
				if (line [0] == '#')
					continue;
				char *save = nullptr;
				// The first two columns are skipped; "\n" is a delimiter too, for lines where the
				// zone is the last column.
				strtok_r (line, "\t\n", &save);
				strtok_r (nullptr, "\t\n", &save);
				char *name = strtok_r (nullptr, "\t\n", &save);
				if (name != nullptr && standin_tz_name_valid (name))
					names.emplace_back (name);
			}
			fclose (f);
		}
	}
	std::sort (names.begin (), names.end ());
	// std::unique drops only adjacent duplicates, hence the sort before it.
	names.erase (std::unique (names.begin (), names.end ()), names.end ());
	// One slot more than needed, so the array also ends in a null pointer.
	char **out = static_cast<char **> (calloc (names.size () + 1, sizeof (char *)));
	for (size_t i = 0; out != nullptr && i < names.size (); i++)
		out [i] = strdup (names [i].c_str ());
	*count = out != nullptr ? names.size () : 0;
	return out;
}

extern "C" void
standin_tz_free_names (char **names, size_t count)
{
	for (size_t i = 0; names != nullptr && i < count; i++)
		free (names [i]);
	free (names);
}
