/* Conversions between the system's "external" character sets and UTF-8 / UTF-16. */
#include "orva-encodings.h"

namespace {

/* The items of ORVA_EXTERNAL_ENCODINGS, read afresh on every call; NULL when unset. Empty
 * items name no set and are dropped. */
gchar **
external_encodings (void)
{
	const gchar *env = getenv ("ORVA_EXTERNAL_ENCODINGS");
	if (!env)
		return NULL;
	gchar **items = orvaeg_g_strsplit (env, ":", 0);
	guint kept = 0;
	// Closes the gaps in place: "a::b" splits into "a", "" and "b", the empty string is freed and
	// "b" moves to index 1.
	for (guint i = 0; items [i]; i++) {
		if (items [i][0])
			items [kept++] = items [i];
		else
			orvaeg_g_free (items [i]);
	}
	// Entries past this point were moved down or freed; ending the array here keeps
	// orvaeg_g_strfreev from freeing them again.
	items [kept] = NULL;
	return items;
}

gboolean
is_default_locale (const gchar *item)
{
	return strcmp (item, "default_locale") == 0;
}

// Measures the result in bytes, two per UTF-16 unit: one character outside the basic plane takes a
// surrogate pair and counts 4. A failed conversion reports 0.
gunichar2 *
utf8_to_utf16 (const gchar *utf8, gsize *bytes)
{
	glong units = 0;
	gunichar2 *res = orvaeg_g_utf8_to_utf16 (utf8, -1, NULL, &units, NULL);
	if (bytes)
		*bytes = res ? (gsize) units * 2 : 0;
	return res;
}

} // namespace

extern "C" gunichar2 *
orva_unicode_from_external (const gchar *in, gsize *bytes)
{
	if (bytes)
		*bytes = 0;
	if (!in)
		return NULL;

	gchar **items = external_encodings ();
	// The first set whose text converts all the way to UTF-16 wins, so the order of the list
	// matters. A failure at either stage moves on to the next item.
	for (guint i = 0; items && items [i]; i++) {
		gchar *utf8 = is_default_locale (items [i]) ? orvaeg_g_locale_to_utf8 (in, -1, NULL, NULL, NULL) : orvaeg_g_convert (in, (gssize) strlen (in), "UTF8", items [i], NULL, NULL, NULL);
		if (!utf8)
			continue;
		gunichar2 *res = utf8_to_utf16 (utf8, bytes);
		orvaeg_g_free (utf8);
		if (res) {
			orvaeg_g_strfreev (items);
			return res;
		}
	}
	orvaeg_g_strfreev (items);

	// Reached when the variable is unset or no listed set accepted the input.
	if (orvaeg_g_utf8_validate (in, -1, NULL))
		return utf8_to_utf16 (in, bytes);
	return NULL;
}

extern "C" gchar *
orva_utf8_from_external (const gchar *in)
{
	if (!in)
		return NULL;

	gchar **items = external_encodings ();
	for (guint i = 0; items && items [i]; i++) {
		gchar *res;
		if (is_default_locale (items [i])) {
			res = orvaeg_g_locale_to_utf8 (in, -1, NULL, NULL, NULL);
			// A locale result counts only if it is valid UTF-8; otherwise the next item gets its
			// turn.
			if (res && !orvaeg_g_utf8_validate (res, -1, NULL)) {
				orvaeg_g_free (res);
				res = NULL;
			}
		} else {
			res = orvaeg_g_convert (in, (gssize) strlen (in), "UTF8", items [i], NULL, NULL, NULL);
		}
		if (res) {
			orvaeg_g_strfreev (items);
			return res;
		}
	}
	orvaeg_g_strfreev (items);

	if (orvaeg_g_utf8_validate (in, -1, NULL))
		return orvaeg_strdup (in);
	return NULL;
}

extern "C" gchar *
orva_unicode_to_external (const gunichar2 *uni)
{
	if (!uni)
		return NULL;
	// The text is read up to its NUL. An unpaired surrogate makes this fail, and no external set
	// is tried.
	gchar *utf8 = orvaeg_g_utf16_to_utf8 (uni, -1, NULL, NULL, NULL);
	if (!utf8)
		return NULL;

	gchar **items = external_encodings ();
	for (guint i = 0; items && items [i]; i++) {
		gchar *res = is_default_locale (items [i]) ? orvaeg_g_locale_from_utf8 (utf8, -1, NULL, NULL, NULL) : orvaeg_g_convert (utf8, (gssize) strlen (utf8), items [i], "UTF8", NULL, NULL, NULL);
		if (res) {
			// The converted string replaces the intermediate one. If no set takes the text, the
			// UTF-8 form itself is returned, so the caller owns one string either way.
			orvaeg_g_free (utf8);
			utf8 = res;
			break;
		}
	}
	orvaeg_g_strfreev (items);
	return utf8;
}
