// Property-list parsing through libplist, with the checks libplist leaves out.
#include "foundation/standin-support.h"

#include <errno.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool
is_space (char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// libplist's XML reader accepts a document whose root element closed but whose "</plist>" is
// cut off or missing: such a file was truncated, so it is refused here.
bool
xml_complete (const char *text, size_t length)
{
	static const char closing [] = "</plist>";
	const size_t n = sizeof (closing) - 1;
	while (length > 0 && (is_space (text [length - 1]) || text [length - 1] == '\0'))
		length--;
	return length >= n && memcmp (text + length - n, closing, n) == 0;
}

} // namespace

extern "C" void *
standin_plist_parse (const void *bytes, size_t length)
{
	if (bytes == nullptr || length < 8 || length > UINT32_MAX)
		return nullptr;
	const char *text = static_cast<const char *> (bytes);
	plist_t root = nullptr;
	if (memcmp (text, "bplist00", 8) == 0) {
		plist_from_bin (text, static_cast<uint32_t> (length), &root);
	} else {
		if (!xml_complete (text, length))
			return nullptr;
		plist_from_xml (text, static_cast<uint32_t> (length), &root);
	}
	return root;
}

extern "C" void *
standin_plist_read_file (const char *path)
{
	if (path == nullptr)
		return nullptr;
	int fd = open (path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	struct stat st;
	if (fstat (fd, &st) != 0 || !S_ISREG (st.st_mode) || st.st_size <= 0 ||
	        st.st_size > (64 << 20)) {
		close (fd);
		return nullptr;
	}
	size_t size = static_cast<size_t> (st.st_size);
	char *buffer = static_cast<char *> (malloc (size));
	size_t got = 0;
	while (buffer != nullptr && got < size) {
		ssize_t r = read (fd, buffer + got, size - got);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0)
			break; // the file shrank: parse what is there, which then has to stand on its own
		got += static_cast<size_t> (r);
	}
	close (fd);
	void *root = buffer != nullptr ? standin_plist_parse (buffer, got) : nullptr;
	free (buffer);
	return root;
}
