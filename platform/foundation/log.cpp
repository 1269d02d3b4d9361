// The log formatter and writer under NSLog. Each conversion of the format is handed to
// snprintf alone, with the argument read at its own type, so that "%@" (an object) and "%S"
// (UTF-16 text: wchar_t is 32-bit here) never reach the C library.
#include "foundation/standin-support.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace {

// Turns a printf-style format and its arguments into UTF-8 text, then into a prefixed line, then
// into bytes on standard error. standin_log_vformat walks the format, rebuilds each conversion as
// a small spec of its own and has append_one run snprintf on it; objects, wide text and UTF-16
// become UTF-8 first and are printed as "%s". standin_log_line adds the program name and process
// id, and standin_log_write_stderr sends the result. The returned buffers come from malloc and are
// the caller's to free, and nothing is kept between calls.
void
append_utf8 (std::string &out, uint32_t c)
{
	// Callers pass code points up to 0x10FFFF, so four bytes are enough. For example 0x20AC takes
	// the three-byte branch and becomes E2 82 AC.
	if (c < 0x80) {
		out += static_cast<char> (c);
	} else if (c < 0x800) {
		out += static_cast<char> (0xC0 | (c >> 6));
		out += static_cast<char> (0x80 | (c & 0x3F));
	} else if (c < 0x10000) {
		out += static_cast<char> (0xE0 | (c >> 12));
		out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
		out += static_cast<char> (0x80 | (c & 0x3F));
	} else {
		out += static_cast<char> (0xF0 | (c >> 18));
		out += static_cast<char> (0x80 | ((c >> 12) & 0x3F));
		out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
		out += static_cast<char> (0x80 | (c & 0x3F));
	}
}

void
utf16_append (std::string &out, const uint16_t *units, size_t count)
{
	// A count of -1 means the text ends at a zero unit; otherwise exactly count units are read,
	// zeros included.
	for (size_t i = 0; count == static_cast<size_t> (-1) ? units [i] != 0 : i < count; i++) {
		uint32_t c = units [i];
		if (c >= 0xD800 && c <= 0xDBFF) {
			// Checked before units [i + 1] is compared, so that a high surrogate at the end of
			// counted text does not read past it.
			bool more = count == static_cast<size_t> (-1) ? units [i + 1] != 0 : i + 1 < count;
			if (more && units [i + 1] >= 0xDC00 && units [i + 1] <= 0xDFFF) {
				// D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i passes
				// over the second half.
				c = 0x10000 + ((c - 0xD800) << 10) + (units [i + 1] - 0xDC00);
				i++;
			} else {
				// A high surrogate without its partner becomes U+FFFD; the unit after it is not
				// skipped and is handled in its own turn.
				c = 0xFFFD;
			}
		} else if (c >= 0xDC00 && c <= 0xDFFF) {
			c = 0xFFFD;
		}
		append_utf8 (out, c);
	}
}

// One conversion rendered through snprintf with the spec as written.
template <typename T>
void
append_one (std::string &out, const std::string &spec, bool star_w, int w, bool star_p, int p,
        T value)
{
	char small [128];
	int n;
	// The starred width and precision must be passed before the value, in the order the spec names
	// them.
	if (star_w && star_p)
		n = snprintf (small, sizeof (small), spec.c_str (), w, p, value);
	else if (star_w)
		n = snprintf (small, sizeof (small), spec.c_str (), w, value);
	else if (star_p)
		n = snprintf (small, sizeof (small), spec.c_str (), p, value);
	else
		n = snprintf (small, sizeof (small), spec.c_str (), value);
	if (n < 0)
		return;
	// n is the full length even when the text was cut, so 127 bytes fit with their terminator and
	// 128 need the second pass.
	if (static_cast<size_t> (n) < sizeof (small)) {
		out.append (small, static_cast<size_t> (n));
		return;
	}
	// One byte more than the text, for the terminator snprintf writes: n = 200 makes a buffer of
	// 201, of which 200 are appended.
	std::string big (static_cast<size_t> (n) + 1, '\0');
	if (star_w && star_p)
		snprintf (&big [0], big.size (), spec.c_str (), w, p, value);
	else if (star_w)
		snprintf (&big [0], big.size (), spec.c_str (), w, value);
	else if (star_p)
		snprintf (&big [0], big.size (), spec.c_str (), p, value);
	else
		snprintf (&big [0], big.size (), spec.c_str (), value);
	out.append (big.data (), static_cast<size_t> (n));
}

} // namespace

extern "C" char *
standin_utf16_to_utf8 (const uint16_t *units, size_t count, size_t *length)
{
	std::string out;
	if (units != nullptr)
		utf16_append (out, units, count);
	// The length leaves out the terminator. A failed allocation shows as a null result, not as a
	// zero length.
	if (length != nullptr)
		*length = out.size ();
	char *copy = static_cast<char *> (malloc (out.size () + 1));
	if (copy != nullptr)
		memcpy (copy, out.c_str (), out.size () + 1);
	return copy;
}

extern "C" char *
standin_log_vformat (StandinDescribeFunc describe, size_t *length,
        const char *format, va_list args)
{
	std::string out;
	va_list ap;
	// Arguments are read from a copy, so the caller's list is left where it was.
	va_copy (ap, args);
	const char *p = format != nullptr ? format : "(null)";
	while (*p) {
		if (*p != '%') {
			const char *next = strchr (p, '%');
			size_t n = next ? static_cast<size_t> (next - p) : strlen (p);
			out.append (p, n);
			p += n;
			continue;
		}
		// Kept so that a conversion that cannot be carried out can be printed just as it was
		// written.
		const char *start = p++;
		if (*p == '%') {
			out += '%';
			p++;
			continue;
		}
		std::string spec = "%";
		// *p is tested first because strchr would also match the terminating zero and run past the
		// end of the format.
		while (*p && strchr ("-+ #0'", *p))
			spec += *p++;
		bool star_w = false, star_p = false;
		int w = 0, prec = 0;
		if (*p == '*') {
			star_w = true;
			// Starred arguments are taken in the order written, width, precision, then value; any
			// other order would shift every later argument. The star stays in the spec, and
			// snprintf gets the number beside it.
			w = va_arg (ap, int);
			spec += *p++;
		} else {
			while (*p >= '0' && *p <= '9')
				spec += *p++;
		}
		if (*p == '.') {
			spec += *p++;
			if (*p == '*') {
				star_p = true;
				prec = va_arg (ap, int);
				spec += *p++;
			} else {
				while (*p >= '0' && *p <= '9')
					spec += *p++;
			}
		}
		// Length modifiers: kept in the spec for snprintf, and they choose the argument's type.
		enum {
			kNone,
			kHH,
			kH,
			kL,
			kLL,
			kJ,
			kZ,
			kT,
			kBigL
		} len = kNone;
		// Held apart from the spec because only the integer conversions put it back; "%s", "%S"
		// and "%@" are printed from plain char text and must not carry an "l".
		std::string mods;
		// The doubled letters are tested before the single ones, or "hh" would be read as "h"
		// followed by an unknown conversion.
		if (p [0] == 'h' && p [1] == 'h') {
			len = kHH;
			mods = "hh";
			p += 2;
		} else if (*p == 'h') {
			len = kH;
			mods = "h";
			p++;
		} else if (p [0] == 'l' && p [1] == 'l') {
			len = kLL;
			mods = "ll";
			p += 2;
		} else if (*p == 'l') {
			len = kL;
			mods = "l";
			p++;
		} else if (*p == 'q') {
			len = kLL;
			// "q" is handed to snprintf as the standard "ll".
			mods = "ll";
			p++;
		} else if (*p == 'j') {
			len = kJ;
			mods = "j";
			p++;
		} else if (*p == 'z') {
			len = kZ;
			mods = "z";
			p++;
		} else if (*p == 't') {
			len = kT;
			mods = "t";
			p++;
		} else if (*p == 'L') {
			len = kBigL;
			mods = "L";
			p++;
		}
		char conv = *p;
		if (conv == '\0') {
			out.append (start); // a spec cut off by the end of the format is printed as it is
			break;
		}
		p++;
		switch (conv) {
		case 'd':
		case 'i':
			spec += mods + conv;
			// Types shorter than int arrive promoted to int, so "hh" and "h" take the last branch;
			// the modifier left in the spec makes snprintf narrow the value, and "%hhd" with 300
			// prints 44.
			if (len == kLL || len == kJ)
				append_one (out, spec, star_w, w, star_p, prec, va_arg (ap, long long));
			else if (len == kL || len == kZ || len == kT)
				append_one (out, spec, star_w, w, star_p, prec, va_arg (ap, long));
			else
				append_one (out, spec, star_w, w, star_p, prec, va_arg (ap, int));
			break;
		case 'u':
		case 'o':
		case 'x':
		case 'X':
			spec += mods + conv;
			if (len == kLL || len == kJ)
				append_one (out, spec, star_w, w, star_p, prec, va_arg (ap, unsigned long long));
			else if (len == kL || len == kZ || len == kT)
				append_one (out, spec, star_w, w, star_p, prec, va_arg (ap, unsigned long));
			else
				append_one (out, spec, star_w, w, star_p, prec, va_arg (ap, unsigned int));
			break;
		case 'f':
		case 'F':
		case 'e':
		case 'E':
		case 'g':
		case 'G':
		case 'a':
		case 'A':
			// A float arrives as a double, so only "L" needs another argument type.
			if (len == kBigL) {
				spec += std::string ("L") + conv;
				append_one (out, spec, star_w, w, star_p, prec, va_arg (ap, long double));
			} else {
				spec += conv;
				append_one (out, spec, star_w, w, star_p, prec, va_arg (ap, double));
			}
			break;
		case 'c':
			spec += 'c';
			append_one (out, spec, star_w, w, star_p, prec, va_arg (ap, int));
			break;
		case 'p':
			spec += 'p';
			append_one (out, spec, star_w, w, star_p, prec, va_arg (ap, void *));
			break;
		case 's': {
			spec += 's';
			if (len == kL) {
				// wchar_t text: 32-bit code points here.
				const wchar_t *ws = va_arg (ap, const wchar_t *);
				std::string text;
				for (const wchar_t *q = ws; q != nullptr && *q; q++)
					append_utf8 (text, static_cast<uint32_t> (*q) <= 0x10FFFF ? static_cast<uint32_t> (*q) : 0xFFFD);
				append_one (out, spec, star_w, w, star_p, prec, ws != nullptr ? text.c_str () : "(null)");
				break;
			}
			const char *s = va_arg (ap, const char *);
			append_one (out, spec, star_w, w, star_p, prec, s != nullptr ? s : "(null)");
			break;
		}
		case 'S': {
			const uint16_t *s = va_arg (ap, const uint16_t *);
			std::string text;
			if (s != nullptr)
				utf16_append (text, s, static_cast<size_t> (-1));
			// The text is UTF-8 by now, so a width or precision counts bytes and not UTF-16 units.
			spec += 's';
			append_one (out, spec, star_w, w, star_p, prec, s != nullptr ? text.c_str () : "(null)");
			break;
		}
		case 'C': {
			// A single unit is converted alone, so half of a surrogate pair prints as U+FFFD.
			uint16_t unit = static_cast<uint16_t> (va_arg (ap, int));
			std::string text;
			utf16_append (text, &unit, 1);
			spec += 's';
			append_one (out, spec, star_w, w, star_p, prec, text.c_str ());
			break;
		}
		case '@': {
			void *object = va_arg (ap, void *);
			// The description is malloc'd and freed below; a nil object or a null description
			// prints "(null)".
			char *text = (object != nullptr && describe != nullptr) ? describe (object) : nullptr;
			spec += 's';
			append_one (out, spec, star_w, w, star_p, prec, text != nullptr ? text : "(null)");
			free (text);
			break;
		}
		// The argument is still taken, so that the conversions after it read their own.
		case 'n':
			(void) va_arg (ap, void *); // writes through a pointer: never honoured in a log line
			break;
		default:
			out.append (start, static_cast<size_t> (p - start)); // unknown: shown, no argument used
			break;
		}
	}
	va_end (ap);
	char *result = static_cast<char *> (malloc (out.size () + 1));
	if (result != nullptr)
		memcpy (result, out.c_str (), out.size () + 1);
	// The length goes to 0 with a null result, so the two agree when memory runs out.
	if (length != nullptr)
		*length = result != nullptr ? out.size () : 0;
	return result;
}

extern "C" char *
standin_log_line (const char *message, size_t length, size_t *line_length)
{
	char prefix [512];
	int n = snprintf (prefix, sizeof (prefix), "%s[%d] ", standin_program_name (), (int) getpid ());
	// A prefix that does not fit is left out whole, and the message is still printed.
	if (n < 0 || static_cast<size_t> (n) >= sizeof (prefix))
		n = 0;
	bool newline = length == 0 || message [length - 1] != '\n';
	// With the prefix "app[42] " (8 bytes) and the message "hi" the total is 8 + 2 + 1 = 11; the
	// terminator is allocated on top and not counted.
	size_t total = static_cast<size_t> (n) + length + (newline ? 1 : 0);
	char *line = static_cast<char *> (malloc (total + 1));
	if (line == nullptr) {
		*line_length = 0;
		return nullptr;
	}
	memcpy (line, prefix, static_cast<size_t> (n));
	if (length > 0)
		memcpy (line + n, message, length);
	if (newline)
		line [total - 1] = '\n';
	line [total] = '\0';
	*line_length = total;
	return line;
}

extern "C" void
standin_log_write_stderr (const char *bytes, size_t length)
{
	while (length > 0) {
		ssize_t w = write (2, bytes, length);
		// A signal before anything was written is no failure, so the same bytes are tried again.
		if (w < 0 && errno == EINTR)
			continue;
		// On other errors the rest of the line is dropped without a report, as the function has no
		// result.
		if (w <= 0)
			return;
		// write may take only part of the bytes; the loop goes on with what is left.
		bytes += w;
		length -= static_cast<size_t> (w);
	}
}
