/*
 * Markup parser: one pass over a whole document, tags read in place. It accepts exactly
 * the subset the configuration files use; see orvaeg-markup.h.
 */
#include "orvaeg.h"

// Text leads to TAG_OPEN at each "<", which picks CLOSE_TAG or ELEMENT; both return to TEXT once
// the tag is read. A comment is recognised from ELEMENT and ends in TEXT as well. START and
// DECLARATION are not entered again.
enum MarkupState {
	STATE_START = 0, /* before the first "<" */
	STATE_ELEMENT = 1, /* start tag or empty-element tag after "<" */
	STATE_TEXT = 2, /* between tags */
	STATE_TAG_OPEN = 3, /* just after a "<" seen in text */
	STATE_CLOSE_TAG = 4, /* after "</" */
	STATE_COMMENT = 5, /* inside "<!-- ... -->" */
	STATE_DECLARATION = 6, /* "<?" at the start of the document */
};

struct _OrvaegMarkupParseContext {
	// A copy of the caller's table, so that table need not outlive the creation call.
	OrvaegMarkupParser parser;
	gpointer user_data;
	// Called with user_data when the context is freed; may be NULL.
	OrvaegDestroyNotify user_data_dnotify;
	gint state;
	OrvaegSList *level; /* open element names, innermost first; owned */
	// Created at the first piece of text, and only if there is a text callback.
	OrvaegString *text; /* character data since the last text callback */
};

namespace {

/* Why a parse stopped: a message of our own, or an error a callback stored. */
struct Failure {
	// Points to a string literal and is never freed. It stays NULL when a callback's error or a
	// missing "=" ended the parse.
	const char *message = nullptr;
	// Heap copy owned by the failure; the parse function frees it after formatting the message.
	char *missing_equals = nullptr; /* attribute name not followed by "=" */
};

inline bool
is_tag_space (char c)
{
	/* No form feed inside tags. */
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\r';
}

// ASCII letters only, so bytes from 0x80 up are not accepted in names.
inline bool
is_alpha (char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool
is_digit (char c)
{
	return c >= '0' && c <= '9';
}

// May return end, so callers must test for that before reading the character.
inline const char *
skip_space (const char *p, const char *end)
{
	while (p < end && is_tag_space (*p))
		p++;
	return p;
}

// The extra byte holds the terminator, and it also makes an empty range allocate one byte and
// yield "" instead of NULL.
char *
copy_range (const char *start, const char *stop)
{
	gsize n = (gsize) (stop - start);
	char *s = (char *) orvaeg_malloc (n + 1);
	memcpy (s, start, n);
	s [n] = 0;
	return s;
}

/* NULL-terminated vector that grows by one entry at a time (attributes are few). */
struct StrVec {
	// Stays NULL until the first add, so a tag without attributes passes NULL arrays to its
	// callback.
	char **items = nullptr;
	gsize count = 0;

	void add (char *s)
	{
		// Takes ownership of s. The two extra slots are the new entry and the terminator: the
		// first add allocates 2 slots, the second 3.
		items = (char **) orvaeg_realloc (items, (count + 2) * sizeof (char *));
		items [count++] = s;
		items [count] = nullptr;
	}
	void clear ()
	{
		for (gsize i = 0; i < count; i++)
			orvaeg_g_free (items [i]);
		orvaeg_g_free (items);
		items = nullptr;
		count = 0;
	}
};

// The names belong to the stack, so they are freed before its nodes. Resetting the field lets the
// failure path and the context's release both call this.
void
free_level (OrvaegMarkupParseContext *ctx)
{
	for (OrvaegSList *l = ctx->level; l; l = l->next)
		orvaeg_g_free (l->data);
	orvaeg_g_slist_free (ctx->level);
	ctx->level = nullptr;
}

void
free_text (OrvaegMarkupParseContext *ctx)
{
	if (ctx->text) {
		orvaeg_g_string_free (ctx->text, TRUE);
		ctx->text = nullptr;
	}
}

/*
 * Reads a whole start tag, empty-element tag or declaration (state 1 or 6) from p, which
 * is just after "<" (or "<?"). Returns the position after it, or NULL on failure.
 */
const char *
parse_tag (OrvaegMarkupParseContext *ctx, const char *p, const char *end,
        OrvaegError **cb_error, Failure *failure)
{
	// Saved now because the state is changed before returning.
	const bool declaration = ctx->state == STATE_DECLARATION;

	p = skip_space (p, end);
	if (p == end) {
		failure->message = "Unfinished element";
		return nullptr;
	}
	// Only the exact "!--" opens a comment. Anything else starting with "!", such as a DOCTYPE,
	// fails the name check below.
	if (*p == '!' && end - p > 2 && p [1] == '-' && p [2] == '-') {
		ctx->state = STATE_COMMENT;
		return p + 3;
	}
	if (!is_alpha (*p)) {
		failure->message = "Expected an element name";
		return nullptr;
	}
	const char *name_start = p;
	while (p < end && (is_alpha (*p) || is_digit (*p) || *p == '.'))
		p++;
	if (p == end) {
		failure->message = "Expected an element";
		return nullptr;
	}
	// Our own terminated copy. It is freed on each failure path and after an empty element;
	// otherwise the stack takes it over.
	char *name = copy_range (name_start, p);

	p = skip_space (p, end);
	if (p == end) {
		orvaeg_g_free (name);
		failure->message = "Unfinished element";
		return nullptr;
	}

	StrVec names;
	StrVec values;
	bool empty_element = false;
	const char *fail_msg = nullptr;
	for (;;) {
		p = skip_space (p, end);
		if (p == end) {
			fail_msg = "Unfinished sequence";
			break;
		}
		if (*p == '>') {
			p++;
			break;
		}
		if (*p == '/' && end - p > 1 && p [1] == '>') {
			empty_element = true;
			p += 2;
			break;
		}
		// "?>" ends a declaration only; in an ordinary tag the "?" is not a terminator.
		if (declaration && *p == '?' && end - p > 1 && p [1] == '>') {
			p += 2;
			break;
		}

		const char *attr_start = p;
		while (p < end && (is_alpha (*p) || is_digit (*p)))
			p++;
		if (p == end) {
			fail_msg = "Unfinished sequence";
			break;
		}
		char *attr = copy_range (attr_start, p);
		p = skip_space (p, end);
		if (p == end) {
			orvaeg_g_free (attr);
			fail_msg = "Unfinished sequence";
			break;
		}
		if (*p != '=') {
			// Ownership of attr moves to the failure, for the message. For <a b> the name "b" is
			// followed by ">", so "b" is reported.
			failure->missing_equals = attr;
			break;
		}
		p = skip_space (p + 1, end);
		if (p == end) {
			orvaeg_g_free (attr);
			fail_msg = "Unfinished sequence";
			break;
		}
		if (*p != '"') {
			orvaeg_g_free (attr);
			fail_msg = "Expected the attribute value to start with a quote";
			break;
		}
		p++;
		// The value is everything up to the next double quote, taken raw, so entities stay
		// undecoded. A quote that is the last input character fails, because the tag could not be
		// closed after it.
		const char *close = (const char *) memchr (p, '"', (gsize) (end - p));
		if (!close || close + 1 == end) {
			orvaeg_g_free (attr);
			fail_msg = "Unfinished sequence";
			break;
		}
		names.add (attr);
		values.add (copy_range (p, close));
		p = close + 1;
	}

	// Single cleanup point for the loop. Attributes already collected are freed here; the one
	// being read was freed or handed over before the break.
	if (fail_msg || failure->missing_equals) {
		failure->message = fail_msg;
		names.clear ();
		values.clear ();
		orvaeg_g_free (name);
		return nullptr;
	}

	if (!declaration && ctx->parser.start_element) {
		ctx->parser.start_element (ctx, name, (const gchar **) names.items,
		        (const gchar **) values.items, ctx->user_data, cb_error);
	}
	// Released before the error check so that both outcomes free them. Callbacks must copy
	// whatever they want to keep.
	names.clear ();
	values.clear ();
	if (*cb_error) {
		orvaeg_g_free (name);
		return nullptr;
	}

	// An empty element ends at once and is never pushed: <a x="1"/> calls start_element and then
	// end_element for "a", leaving the stack as it was.
	if (!declaration && empty_element) {
		if (ctx->parser.end_element)
			ctx->parser.end_element (ctx, name, ctx->user_data, cb_error);
		orvaeg_g_free (name);
		if (*cb_error)
			return nullptr;
	} else {
		/* The declaration's name stays at the bottom of the stack too. */
		ctx->level = orvaeg_g_slist_prepend (ctx->level, name);
	}
	ctx->state = STATE_TEXT;
	return p;
}

} // namespace

extern "C" OrvaegMarkupParseContext *
orvaeg_g_markup_parse_context_new (const OrvaegMarkupParser *parser, OrvaegMarkupParseFlags flags,
        gpointer user_data, OrvaegDestroyNotify user_data_dnotify)
{
	(void) flags;
	OrvaegMarkupParseContext *ctx =
	        (OrvaegMarkupParseContext *) orvaeg_malloc0 (sizeof (OrvaegMarkupParseContext));
	// Without a parser the zeroed table has no callbacks, and the input is still checked for
	// syntax.
	if (parser)
		ctx->parser = *parser;
	ctx->user_data = user_data;
	ctx->user_data_dnotify = user_data_dnotify;
	ctx->state = STATE_START;
	return ctx;
}

extern "C" gboolean
orvaeg_g_markup_parse_context_parse (OrvaegMarkupParseContext *context,
        const gchar *text, gssize text_len,
        OrvaegError **error)
{
	orvaeg_return_val_if_fail (context != NULL, FALSE);
	orvaeg_return_val_if_fail (text != NULL, FALSE);
	orvaeg_return_val_if_fail (text_len >= 0, FALSE);

	// Empty input succeeds and leaves the state untouched.
	if (text_len == 0)
		return TRUE;

	OrvaegMarkupParseContext *ctx = context;
	const char *p = text;
	const char *end = text + text_len;
	/* Callbacks always get a location, even when our caller wants no details. */
	OrvaegError *cb_error = nullptr;
	Failure failure;

	while (p < end) {
		switch (ctx->state) {
		case STATE_START: {
			unsigned char c = (unsigned char) *p;
			if (c == ' ' || c == '\t' || c == '\f' || c == '\n' || c >= 0x80) {
				p++; /* also skips a UTF-8 byte-order mark */
			} else if (c == '<') {
				if (end - p > 1 && p [1] == '?') {
					ctx->state = STATE_DECLARATION;
					p += 2;
				} else {
					ctx->state = STATE_ELEMENT;
					p++;
				}
			} else {
				failure.message = "Expected < to start the document";
				goto fail;
			}
			break;
		}
		case STATE_ELEMENT:
		case STATE_DECLARATION:
			// parse_tag sets the next state itself, to TEXT or COMMENT. A tag must be complete
			// within this input.
			p = parse_tag (ctx, p, end, &cb_error, &failure);
			if (!p)
				goto fail;
			break;
		case STATE_TEXT: {
			const char *lt = (const char *) memchr (p, '<', (gsize) (end - p));
			const char *stop = lt ? lt : end;
			// Text is gathered only when someone will receive it.
			if (ctx->parser.text && stop > p) {
				if (!ctx->text)
					ctx->text = orvaeg_g_string_new ("");
				orvaeg_g_string_append_len (ctx->text, p, (gssize) (stop - p));
			}
			p = stop;
			if (lt) {
				ctx->state = STATE_TAG_OPEN;
				p++;
			}
			break;
		}
		case STATE_TAG_OPEN:
			/* Each text callback gets only what came since the previous one. */
			if (ctx->parser.text && ctx->text && ctx->text->len > 0) {
				ctx->parser.text (ctx, ctx->text->str, ctx->text->len, ctx->user_data, &cb_error);
				// Emptied before the error check, so the delivered text is not passed on twice. A
				// comment splits text: in a<!-- c -->b the "a" is delivered at the comment's "<"
				// and "b" at the next one.
				orvaeg_g_string_truncate (ctx->text, 0);
				if (cb_error)
					goto fail;
			}
			if (*p == '/') {
				ctx->state = STATE_CLOSE_TAG;
				p++;
			} else {
				// p stays on the character after "<", which parse_tag needs to see.
				ctx->state = STATE_ELEMENT;
			}
			break;
		case STATE_CLOSE_TAG: {
			if (!ctx->level) {
				failure.message = "Too many closing tags, not enough open tags";
				goto fail;
			}
			/* The name written in the closing tag is not compared. */
			OrvaegSList *top = ctx->level;
			// Popped by hand because the name is still needed for the callback; only the list node
			// is freed yet. If <a> is closed by </b>, end_element still receives "a".
			ctx->level = top->next;
			char *name = (char *) top->data;
			orvaeg_g_slist_free_1 (top);
			if (ctx->parser.end_element)
				ctx->parser.end_element (ctx, name, ctx->user_data, &cb_error);
			orvaeg_g_free (name);
			if (cb_error)
				goto fail;
			// Skips the written name and anything else up to ">".
			const char *gt = (const char *) memchr (p, '>', (gsize) (end - p));
			if (!gt) {
				failure.message = "Unfinished sequence";
				goto fail;
			}
			p = gt + 1;
			ctx->state = STATE_TEXT;
			break;
		}
		case STATE_COMMENT:
			if (*p == '-' && end - p > 2 && p [1] == '-' && p [2] == '>') {
				p += 3;
				ctx->state = STATE_TEXT;
			} else {
				p++;
			}
			break;
		default:
			orvaeg_assert_not_reached ();
		}
	}
	// Reaching the end counts as success in whatever state the loop is, for example inside a
	// comment or with elements still open.
	return TRUE;

fail:
	if (error) {
		// An error stored by a callback is passed on as it is; otherwise one is built from the
		// failure.
		if (!cb_error) {
			cb_error = failure.missing_equals ? orvaeg_g_error_new (ORVAEG_MARKUP_ERROR, ORVAEG_MARKUP_ERROR_PARSE,
			                                            "Expected an = after the attribute name `%s'",
			                                            failure.missing_equals) :
			                                    orvaeg_g_error_new (ORVAEG_MARKUP_ERROR, ORVAEG_MARKUP_ERROR_PARSE,
			                                            "%s", failure.message);
		}
		// The error callback runs only if the caller supplied an error location, and before the
		// error is handed to that caller.
		if (ctx->parser.error)
			ctx->parser.error (ctx, cb_error, ctx->user_data);
		orvaeg_g_propagate_error (error, cb_error);
	} else if (cb_error) {
		orvaeg_g_error_free (cb_error);
	}
	orvaeg_g_free (failure.missing_equals);
	// Both helpers set their field to NULL, so freeing the context later does not release them
	// again.
	free_level (ctx);
	free_text (ctx);
	return FALSE;
}

extern "C" gboolean
orvaeg_g_markup_parse_context_end_parse (OrvaegMarkupParseContext *context)
{
	orvaeg_return_val_if_fail (context != NULL, FALSE);
	return TRUE;
}

extern "C" void
orvaeg_g_markup_parse_context_free (OrvaegMarkupParseContext *context)
{
	orvaeg_return_if_fail (context != NULL);
	// The notify runs first, while the context still exists. It also runs after a failed parse,
	// since failure does not release user_data.
	if (context->user_data_dnotify)
		context->user_data_dnotify (context->user_data);
	free_text (context);
	free_level (context);
	orvaeg_g_free (context);
}
