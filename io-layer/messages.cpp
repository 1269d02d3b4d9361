// FormatMessage over the two sorted tables of message texts.
#include <stdio.h>
#include <string.h>

#include "messages-tables.h"
#include "messages.h"
#include "utils/orva-property-hash.h"
#include "wapi.h"

// Looks up system message texts by id and formats them as UTF-16 for FormatMessage. message_string
// tries a binary search in the common table, then in the larger path's table, then a linear scan
// of both, and finally builds a generic text, so an unknown id still yields a string.
// FormatMessage takes that text or the caller's own, then copies it into the caller's buffer or a
// newly allocated one.
#define ERROR_NOT_SUPPORTED 50

// Complaints about an unsorted table are printed once per process.
static volatile gboolean error_shown;
static volatile gboolean error_shown7;

extern "C" gint
msg_compare (gconstpointer first, gconstpointer second)
{
	const ErrorDesc *key = (const ErrorDesc *) first;
	const ErrorDesc *row = (const ErrorDesc *) second;
	// Only the sign matters; ids must be close enough for their difference to fit an int.
	return key->id - row->id;
}

static const ErrorDesc *
table_search (const ErrorDesc *table, size_t count, gint32 id)
{
	// The comparison reads only the id, so the key needs no text.
	ErrorDesc key = { id, NULL };
	return (const ErrorDesc *) orva_binary_search (&key, table, count, sizeof (ErrorDesc), msg_compare);
}

// Linear fallback: a table out of order would defeat the binary search.
static const char *
table_scan (const ErrorDesc *table, size_t count, gint32 id)
{
	gboolean have_max = FALSE;
	gint32 max = 0;
	for (size_t i = 0; i < count; i++) {
		// Comparing with the largest id so far catches duplicates as well as misplaced rows: in 5,
		// 9, 7 the 7 is reported.
		if (have_max && table [i].id <= max && !error_shown) {
			error_shown = TRUE;
			fprintf (stderr, "Orva: Incorrect message sorted in io-layer/messages at index %d (msg=%s)\n", (int) i,
			        table [i].txt ? table [i].txt : "(null)");
		}
		if (!have_max || table [i].id > max) {
			max = table [i].id;
			have_max = TRUE;
		}
		if (table [i].id == id) {
			if (!error_shown7) {
				error_shown7 = TRUE;
				fprintf (stderr, "Orva: Error %d with text %s is improperly sorted in io-layer/messages\n", id,
				        table [i].txt ? table [i].txt : "(null)");
			}
			return table [i].txt;
		}
	}
	return NULL;
}

static gchar *
message_string (guint32 id)
{
	const ErrorDesc *found = table_search (common_messages, G_N_ELEMENTS (common_messages), (gint32) id);
	// A row without text counts as not found and the search goes on.
	if (found && found->txt)
		return orvaeg_strdup (found->txt);

	found = table_search (messages, G_N_ELEMENTS (messages), (gint32) id);
	if (found && found->txt) {
		fprintf (stderr, "messages: A message was found on the uncommon code path: %d - %s", (int) id, found->txt);
		return orvaeg_strdup (found->txt);
	}

	const char *txt = table_scan (common_messages, G_N_ELEMENTS (common_messages), (gint32) id);
	if (!txt)
		txt = table_scan (messages, G_N_ELEMENTS (messages), (gint32) id);
	if (txt)
		return orvaeg_strdup (txt);
	// Every path returns a fresh string that the caller must free.
	return orvaeg_g_strdup_printf ("orva-io-layer-error (%d)", (int) id);
}

static gunichar2 *
utf16_of (const gchar *text)
{
	return orvaeg_g_utf8_to_utf16 (text, -1, NULL, NULL, NULL);
}

static size_t
utf16_len (const gunichar2 *s)
{
	size_t n = 0;
	while (s [n])
		n++;
	return n;
}

extern "C" guint32
FormatMessage (guint32 flags, gpointer source, guint32 messageid, guint32 languageid, gunichar2 *buffer,
        guint32 size, va_list *ap)
{
	(void) ap;

	// Inserts are never expanded, so the caller must ask for them to be ignored.
	if (!(flags & FORMAT_MESSAGE_IGNORE_INSERTS) || (flags & FORMAT_MESSAGE_FROM_HMODULE) ||
	        (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)) {
		orvaeg_warning ("%s: Unsupported flags passed: %d", "FormatMessage", (int) flags);
		SetLastError (ERROR_NOT_SUPPORTED);
		return 0;
	}
	guint32 width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
	if (width != 0)
		orvaeg_warning ("%s: Message width mask (%d) not supported", "FormatMessage", (int) width);
	if (languageid != 0)
		orvaeg_warning ("%s: Locale 0x%x not supported, returning language neutral string", "FormatMessage",
		        languageid);

	gunichar2 *msg;
	gboolean owned = TRUE;
	// The caller's string is used in place and must not be freed here; a null source falls through
	// to the next branches.
	if ((flags & FORMAT_MESSAGE_FROM_STRING) && source) {
		msg = (gunichar2 *) source;
		owned = FALSE;
	} else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
		gchar *text = message_string (messageid);
		msg = utf16_of (text);
		orvaeg_g_free (text);
	} else {
		msg = utf16_of ("No message specified");
	}

	size_t length = utf16_len (msg);
	// One unit is kept for the terminator: length 10 with size 5 copies 4. A size of 0 means no
	// limit.
	size_t count = (size == 0 || length < size) ? length : size - 1;

	if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
		// size acts as a minimum here: length 10 gives 12 units for size 0 and 20 units for size
		// 20.
		size_t units = length + 2 > size ? length + 2 : size;
		// In this mode buffer is really the address of a pointer, which receives the new block.
		gunichar2 *out = (gunichar2 *) orvaeg_malloc0 (units * sizeof (gunichar2));
		memcpy (out, msg, count * sizeof (gunichar2));
		out [count] = 0;
		*(gunichar2 **) buffer = out;
	} else if (size != 0) {
		memcpy (buffer, msg, count * sizeof (gunichar2));
		buffer [count] = 0;
	}

	if (owned)
		orvaeg_g_free (msg);
	return (guint32) length;
}
