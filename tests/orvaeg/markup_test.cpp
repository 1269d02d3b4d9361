// The markup parser: callback sequences on a table of documents, and error reporting.
#include <gtest/gtest.h>

#include <string>

#include "orvaeg/orvaeg.h"

namespace {

// Feeds documents to the push parser and compares what its callbacks report with an expected
// trace. The callbacks append to a single Recorder, passed as user data, and parse() wraps a whole
// context life (create, feed, end, free) so that a table row needs only a document and a Result.
// Tests that need several feeds, a failing callback or no error location drive the context
// themselves. The Recorder has to outlive its context, because callbacks and the destroy notifier
// reach it through a raw pointer.
struct Recorder {
	std::string events;
	int errors = 0;
	OrvaegError *error_seen = nullptr;
	const char *fail_on = nullptr; // start_element of this name stores an error
};

void
on_start (OrvaegMarkupParseContext *, const gchar *name, const gchar **names,
        const gchar **values, gpointer ud, OrvaegError **error)
{
	Recorder *r = static_cast<Recorder *> (ud);
	r->events += "<";
	r->events += name;
	// Names and values are parallel vectors, so either both are NULL or neither is.
	EXPECT_EQ (names == NULL, values == NULL);
	if (names) {
		EXPECT_NE (names [0], nullptr); // NULL vectors stand for "no attribute"
		for (int i = 0; names [i]; i++) {
			// A NULL value must not reach the string concatenation below, hence ASSERT. It leaves
			// only this callback: the parse goes on, and the trace then lacks the closing ">".
			ASSERT_NE (values [i], nullptr);
			// The brackets keep an empty value visible: y="" is recorded as y=[].
			r->events += std::string (" ") + names [i] + "=[" + values [i] + "]";
		}
	}
	r->events += ">";
	// The element is already in the trace when the error is stored, so a refused b still shows up
	// as <b>.
	if (r->fail_on && strcmp (name, r->fail_on) == 0)
		orvaeg_g_set_error (error, 77, 5, "refused %s", name);
}

void
on_end (OrvaegMarkupParseContext *, const gchar *name, gpointer ud, OrvaegError **)
{
	static_cast<Recorder *> (ud)->events += std::string ("</") + name + ">";
}

void
on_text (OrvaegMarkupParseContext *, const gchar *text, gsize len, gpointer ud, OrvaegError **)
{
	// Each call gets its own T(...), which tells one run from two: x<!--c-->y must give T(x)T(y),
	// not T(xy).
	static_cast<Recorder *> (ud)->events += "T(" + std::string (text, len) + ")";
}

void
on_passthrough (OrvaegMarkupParseContext *, const gchar *, gsize, gpointer ud, OrvaegError **)
{
	// No expected trace contains this word, so a comment or declaration handed to this callback
	// makes the comparison fail.
	static_cast<Recorder *> (ud)->events += "PASSTHROUGH";
}

void
on_error (OrvaegMarkupParseContext *, OrvaegError *error, gpointer ud)
{
	Recorder *r = static_cast<Recorder *> (ud);
	r->errors++;
	// Only the pointer is kept. The caller of the parse function frees the record, so error_seen
	// may be compared with it but not read after that.
	r->error_seen = error;
}

const OrvaegMarkupParser kAll = { on_start, on_end, on_text, on_passthrough, on_error };
const OrvaegMarkupParser kNoText = { on_start, on_end, NULL, NULL, on_error };

struct Result {
	bool ok;
	std::string events;
	std::string message; // empty on success
};

Result
parse (const std::string &doc, const OrvaegMarkupParser &parser = kAll)
{
	Recorder r;
	OrvaegMarkupParseContext *ctx = orvaeg_g_markup_parse_context_new (&parser, 0, &r, NULL);
	OrvaegError *error = NULL;
	gboolean ok = orvaeg_g_markup_parse_context_parse (ctx, doc.data (), (gssize) doc.size (), &error);
	// The events are copied before end_parse runs, so a callback made from there would not appear
	// in the Result.
	Result res{ ok != FALSE, r.events, "" };
	if (!ok) {
		// ASSERT cannot be used in a function that returns a value, so a non-fatal check and an if
		// guard the reads below.
		EXPECT_NE (error, nullptr);
		if (error) {
			// Errors raised by the parser itself share one domain and code; only the message tells
			// them apart.
			EXPECT_EQ (error->domain, 1u);
			EXPECT_EQ (error->code, 1);
			EXPECT_EQ (r.errors, 1);
			// The error callback and the caller get the same record, not a copy.
			EXPECT_EQ (r.error_seen, error);
			res.message = error->message;
			orvaeg_g_error_free (error);
		}
	} else {
		EXPECT_EQ (error, nullptr);
		EXPECT_EQ (r.errors, 0);
	}
	// This runs after a failed parse too, and has to return true there as well.
	EXPECT_TRUE (orvaeg_g_markup_parse_context_end_parse (ctx));
	orvaeg_g_markup_parse_context_free (ctx);
	return res;
}

} // namespace

TEST (Markup, Documents)
{
	struct Case {
		const char *name;
		std::string doc;
		Result expected;
	};
	// A closing tag closes the innermost open element whatever its name: in <a><b></a></c> the
	// first one reports </b> and the second </a>. A declaration counts as an open element named
	// xml without a start event, so after <?xml?> one surplus closing tag gives </xml> and only
	// the next is an error. Blanks before the first tag are skipped, yet the newline after a
	// declaration is reported as text.
	const Case cases [] = {
		{ "empty", "", { true, "", "" } },
		{ "declaration and nesting",
		        "<?xml version=\"1.0\"?>\n<a x=\"1\"><b/></a>",
		        { true, "T(\n)<a x=[1]><b></b></a>", "" } },
		{ "attributes literal, spaced, empty",
		        "<a  x = \"&amp;\"\ty=\"\" z9=\"a'b\"/>",
		        { true, "<a x=[&amp;] y=[] z9=[a'b]></a>", "" } },
		{ "tag whitespace", "<a\tx\n=\r\"1\"\v/>", { true, "<a x=[1]></a>", "" } },
		{ "dotted name", "<system.web/>", { true, "<system.web></system.web>", "" } },
		{ "byte-order mark", "\xEF\xBB\xBF<a/>", { true, "<a></a>", "" } },
		{ "leading blanks", " \t\f\n<a/>", { true, "<a></a>", "" } },
		{ "mismatched close", "<a><b></a></c>", { true, "<a><b></b></a>", "" } },
		{ "comment between", "<a/><!-- x <b/> -- y --><c/>", { true, "<a></a><c></c>", "" } },
		{ "comment first", "<!-- lead --><a/>", { true, "<a></a>", "" } },
		{ "space after <", "< a/>", { true, "<a></a>", "" } },
		{ "surplus close after declaration", "<?xml?><a></a></a>", { true, "<a></a></xml>", "" } },
		{ "text per run",
		        "<a>one<b>two</b>three</a>",
		        { true, "<a>T(one)<b>T(two)</b>T(three)</a>", "" } },
		{ "text only since last callback",
		        "<a>one<b/>two<c/><d/>\n</a>",
		        { true, "<a>T(one)<b></b>T(two)<c></c><d></d>T(\n)</a>", "" } },
		{ "text around comment", "<a>x<!--c-->y</a>", { true, "<a>T(x)T(y)</a>", "" } },
		{ "trailing text never reported", "<a/>tail", { true, "<a></a>", "" } },
		// Errors.
		{ "single quotes", "<a x='1'/>",
		        { false, "", "Expected the attribute value to start with a quote" } },
		{ "carriage return first", "\r<a/>", { false, "", "Expected < to start the document" } },
		{ "text first", "x<a/>", { false, "", "Expected < to start the document" } },
		{ "too many closes", "<a></a></a>",
		        { false, "<a></a>", "Too many closing tags, not enough open tags" } },
		{ "two surplus closes after declaration", "<?xml?><a></a></a></a>",
		        { false, "<a></a></xml>", "Too many closing tags, not enough open tags" } },
		{ "digit name", "<1a/>", { false, "", "Expected an element name" } },
		{ "bang without comment", "<!x/>", { false, "", "Expected an element name" } },
		{ "name runs to the end", "<ab", { false, "", "Expected an element" } },
		{ "nothing after name", "<a ", { false, "", "Unfinished element" } },
		{ "nothing after <", "<a/>< ", { false, "<a></a>", "Unfinished element" } },
		{ "cut in attribute name", "<a xy", { false, "", "Unfinished sequence" } },
		{ "cut before value", "<a x=", { false, "", "Unfinished sequence" } },
		{ "value without close", "<a x=\"1", { false, "", "Unfinished sequence" } },
		{ "close quote is last byte", "<a x=\"1\"", { false, "", "Unfinished sequence" } },
		{ "cut after attribute", "<a x=\"1\" ", { false, "", "Unfinished sequence" } },
		{ "missing =", "<a x>", { false, "", "Expected an = after the attribute name `x'" } },
		{ "dash ends a name", "<a-b/>", { false, "", "Expected an = after the attribute name `'" } },
		{ "form feed is not tag space", "<a\fx=\"1\"/>",
		        { false, "", "Expected an = after the attribute name `'" } },
		{ "unterminated closing tag", "<a></a", { false, "<a></a>", "Unfinished sequence" } },
		{ "error after text", "<a>t<b x='1'/></a>",
		        { false, "<a>T(t)", "Expected the attribute value to start with a quote" } },
	};
	// Rows that fail still list the events delivered before the error, for example <a>T(t) when
	// the tag after the text is malformed. The checks do not abort, so one bad row does not hide
	// the others.
	for (const Case &c : cases) {
		Result r = parse (c.doc);
		EXPECT_EQ (r.ok, c.expected.ok) << c.name;
		EXPECT_EQ (r.events, c.expected.events) << c.name;
		EXPECT_EQ (r.message, c.expected.message) << c.name;
	}
}

TEST (Markup, TextDroppedWithoutTextCallback)
{
	// Both runs of text vanish, and the element events around them stay in order.
	Result r = parse ("<a>one<b/>two</a>", kNoText);
	EXPECT_TRUE (r.ok);
	EXPECT_EQ (r.events, "<a><b></b></a>");
}

TEST (Markup, StateCarriesAcrossCalls)
{
	Recorder r;
	OrvaegMarkupParseContext *ctx = orvaeg_g_markup_parse_context_new (&kAll, 0, &r, NULL);
	// The text comes in a call of its own, between tags from two other calls, so the open element
	// has to be remembered from the first piece to the last.
	for (const char *piece : { "<a>", "hi", "</a>" })
		EXPECT_TRUE (orvaeg_g_markup_parse_context_parse (ctx, piece, (gssize) strlen (piece), NULL));
	EXPECT_EQ (r.events, "<a>T(hi)</a>");
	orvaeg_g_markup_parse_context_free (ctx);
}

// An error stored by a callback stops the parse and is the one reported.
TEST (Markup, CallbackErrorStopsParse)
{
	Recorder r;
	r.fail_on = "b";
	OrvaegMarkupParseContext *ctx = orvaeg_g_markup_parse_context_new (&kAll, 0, &r, NULL);
	OrvaegError *error = NULL;
	const char doc [] = "<a><b/><c/></a>";
	// The length leaves out the terminating NUL of the array, which would otherwise be parsed as
	// text.
	EXPECT_FALSE (orvaeg_g_markup_parse_context_parse (ctx, doc, sizeof doc - 1, &error));
	ASSERT_NE (error, nullptr);
	EXPECT_EQ (error->domain, 77u);
	EXPECT_EQ (error->code, 5);
	EXPECT_STREQ (error->message, "refused b");
	// The error callback also hears of an error that another callback stored, and sees the same
	// record.
	EXPECT_EQ (r.errors, 1);
	EXPECT_EQ (r.error_seen, error);
	// The trace stops at the refused element: neither its own </b> nor anything of c follows.
	EXPECT_EQ (r.events, "<a><b>");
	orvaeg_g_error_free (error);
	orvaeg_g_markup_parse_context_free (ctx);
}

// Without an error location nothing is built and the error callback is not called, but a
// callback can still stop the parse.
TEST (Markup, NoErrorLocation)
{
	// The first document fails in the parser, the second in on_start. Since orvaeg_g_set_error
	// does nothing with a NULL location, the second can only stop if the parser hands its
	// callbacks a location of its own.
	for (const char *doc : { "<a x='1'/>", "<a><b/><c/></a>" }) {
		Recorder r;
		r.fail_on = "b";
		OrvaegMarkupParseContext *ctx = orvaeg_g_markup_parse_context_new (&kAll, 0, &r, NULL);
		EXPECT_FALSE (orvaeg_g_markup_parse_context_parse (ctx, doc, (gssize) strlen (doc), NULL)) << doc;
		EXPECT_EQ (r.errors, 0) << doc;
		orvaeg_g_markup_parse_context_free (ctx);
	}
}

// A failure releases the open elements and the text itself; freeing the context after it
// must not touch them again (the AddressSanitizer build checks this).
TEST (Markup, FreeAfterFailure)
{
	// The first document fails with a and b still open, the second after its only element was
	// closed, so the release is tried with open elements and without.
	for (const char *doc : { "<a><b>text<c x>", "<a>t</a></a>" }) {
		Recorder r;
		OrvaegMarkupParseContext *ctx = orvaeg_g_markup_parse_context_new (&kAll, 0, &r, NULL);
		OrvaegError *error = NULL;
		EXPECT_FALSE (orvaeg_g_markup_parse_context_parse (ctx, doc, (gssize) strlen (doc), &error));
		// The record goes before the context, so the context must not refer to it any more.
		orvaeg_g_error_free (error);
		orvaeg_g_markup_parse_context_free (ctx);
	}
}

TEST (Markup, FreeCallsUserDataDestroy)
{
	Recorder r;
	OrvaegMarkupParseContext *ctx = orvaeg_g_markup_parse_context_new (
	        &kAll, 0, &r, [] (gpointer p) { static_cast<Recorder *> (p)->events += "destroyed"; });
	const char doc [] = "<a><b>";
	EXPECT_TRUE (orvaeg_g_markup_parse_context_parse (ctx, doc, sizeof doc - 1, NULL));
	orvaeg_g_markup_parse_context_free (ctx); // open elements are freed too
	// The notifier writes to the Recorder too, so the exact trace shows that it ran once and after
	// the last event.
	EXPECT_EQ (r.events, "<a><b>destroyed");
}

TEST (Markup, ArgumentChecks)
{
	testing::internal::CaptureStderr ();
	// NULL user data works only because each parse below is refused before a callback runs; the
	// callbacks would dereference it.
	OrvaegMarkupParseContext *ctx = orvaeg_g_markup_parse_context_new (&kAll, 0, NULL, NULL);
	// A length of -1 is refused, not taken as "up to the terminator".
	EXPECT_FALSE (orvaeg_g_markup_parse_context_parse (ctx, "<a/>", -1, NULL));
	EXPECT_FALSE (orvaeg_g_markup_parse_context_parse (ctx, NULL, 0, NULL));
	EXPECT_FALSE (orvaeg_g_markup_parse_context_parse (NULL, "<a/>", 4, NULL));
	EXPECT_FALSE (orvaeg_g_markup_parse_context_end_parse (NULL));
	std::string err = testing::internal::GetCapturedStderr ();
	for (const char *cond : { "text_len >= 0", "text != NULL", "context != NULL" })
		EXPECT_NE (err.find (std::string ("assertion '") + cond + "' failed"), std::string::npos) << cond;
	orvaeg_g_markup_parse_context_free (ctx);
}
