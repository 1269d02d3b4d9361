/*
 * orvaeg-markup.h: the event-driven parser for the XML subset of configuration files.
 * Included by orvaeg.h; do not include directly.
 *
 * No tree, no entity decoding, no matching of closing-tag names. Strings handed to the
 * callbacks belong to the parser and die when the callback returns.
 */
#ifndef ORVAEG_MARKUP_H
#define ORVAEG_MARKUP_H

ORVAEG_BEGIN_DECLS

/* Domain and code of every parser error. */
#define ORVAEG_MARKUP_ERROR 1
#define ORVAEG_MARKUP_ERROR_PARSE 1

typedef struct _OrvaegMarkupParseContext OrvaegMarkupParseContext;

/* Any slot may be NULL. A callback stops the parse by storing an error in *error. */
typedef struct {
	void (*start_element) (OrvaegMarkupParseContext *context, const gchar *element_name,
	        const gchar **attribute_names, const gchar **attribute_values,
	        gpointer user_data, OrvaegError **error);
	void (*end_element) (OrvaegMarkupParseContext *context, const gchar *element_name,
	        gpointer user_data, OrvaegError **error);
	void (*text) (OrvaegMarkupParseContext *context, const gchar *text, gsize text_len,
	        gpointer user_data, OrvaegError **error);
	void (*passthrough) (OrvaegMarkupParseContext *context, const gchar *passthrough_text,
	        gsize text_len, gpointer user_data, OrvaegError **error);
	void (*error) (OrvaegMarkupParseContext *context, OrvaegError *error, gpointer user_data);
} OrvaegMarkupParser;

typedef guint32 OrvaegMarkupParseFlags;

OrvaegMarkupParseContext *orvaeg_g_markup_parse_context_new (const OrvaegMarkupParser *parser,
        OrvaegMarkupParseFlags flags,
        gpointer user_data,
        OrvaegDestroyNotify user_data_dnotify);
gboolean orvaeg_g_markup_parse_context_parse (OrvaegMarkupParseContext *context, const gchar *text,
        gssize text_len, OrvaegError **error);
/* Open elements at the end are not an error: always TRUE for a context. */
gboolean orvaeg_g_markup_parse_context_end_parse (OrvaegMarkupParseContext *context);
void orvaeg_g_markup_parse_context_free (OrvaegMarkupParseContext *context);

ORVAEG_END_DECLS

#endif /* ORVAEG_MARKUP_H */
