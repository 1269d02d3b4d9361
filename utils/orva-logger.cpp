/* The filtered trace log. Level and mask are plain process-wide words read without locks: they
 * are set at start-up and only read afterwards. */
#include "orva-logger.h"

// These defaults apply until the environment or a setter changes them: errors only, from all
// areas.
static OrvaegLogLevel current_level = ORVAEG_LOG_LEVEL_ERROR;
static OrvaTraceMask current_mask = ORVA_TRACE_ALL;
/* Saved (level, mask) pairs; its presence means "initialised". */
static OrvaegQueue *level_stack;

typedef struct {
	OrvaegLogLevel level;
	OrvaTraceMask mask;
} SavedLevel;

// Runs on the first trace or setter call, so no explicit start-up call is needed. Unset variables
// leave the defaults alone.
static void
trace_init (void)
{
	if (level_stack)
		return;
	/* First, so that the setters below do not initialise again. */
	level_stack = orvaeg_g_queue_new ();
	orva_trace_set_mask_string (getenv ("ORVA_LOG_MASK"));
	orva_trace_set_level_string (getenv ("ORVA_LOG_LEVEL"));
}

// Discards the saved pairs without restoring them; level and mask keep their current values. The
// next trace or setter call initialises again and rereads the environment.
void
orva_trace_cleanup (void)
{
	if (!level_stack)
		return;
	while (!orvaeg_g_queue_is_empty (level_stack))
		orvaeg_g_free (orvaeg_g_queue_pop_head (level_stack));
	orvaeg_g_queue_free (level_stack);
	level_stack = NULL;
}

// Passes when the level's number is not above the current one and the masks share a bit. It does
// not initialise, so before the first trace or setter call it answers from the defaults.
gboolean
orva_trace_is_traced (OrvaegLogLevel level, OrvaTraceMask mask)
{
	return (gint) level <= (gint) current_level && (mask & current_mask) != 0;
}

// The variadic functions below all end here, so the filter is applied in one place.
void
orva_tracev (OrvaegLogLevel level, OrvaTraceMask mask, const char *format, va_list args)
{
	trace_init ();
	if (orva_trace_is_traced (level, mask))
		orvaeg_g_logv ("Orva", level, format, args);
}

void
orva_trace (OrvaegLogLevel level, OrvaTraceMask mask, const char *format, ...)
{
	va_list args;
	va_start (args, format);
	orva_tracev (level, mask, format, args);
	va_end (args);
}

void
orva_trace_message (OrvaTraceMask mask, const char *format, ...)
{
	va_list args;
	va_start (args, format);
	orva_tracev (ORVAEG_LOG_LEVEL_MESSAGE, mask, format, args);
	va_end (args);
}

void
orva_trace_warning (OrvaTraceMask mask, const char *format, ...)
{
	va_list args;
	va_start (args, format);
	orva_tracev (ORVAEG_LOG_LEVEL_WARNING, mask, format, args);
	va_end (args);
}

void
orva_trace_set_level (OrvaegLogLevel level)
{
	// Initialising first matters: if it ran later, the environment would overwrite the level set
	// here.
	trace_init ();
	current_level = level;
}

void
orva_trace_set_mask (OrvaTraceMask mask)
{
	trace_init ();
	current_mask = mask;
}

void
orva_trace_set_level_string (const char *value)
{
	static const struct {
		const char *name;
		OrvaegLogLevel level;
	} levels [] = {
		{ "error", ORVAEG_LOG_LEVEL_ERROR },
		{ "critical", ORVAEG_LOG_LEVEL_CRITICAL },
		{ "warning", ORVAEG_LOG_LEVEL_WARNING },
		{ "message", ORVAEG_LOG_LEVEL_MESSAGE },
		{ "info", ORVAEG_LOG_LEVEL_INFO },
		{ "debug", ORVAEG_LOG_LEVEL_DEBUG },
	};

	if (!value)
		return;
	for (const auto &l : levels) {
		// The whole word must match, in lower case.
		if (strcmp (l.name, value) == 0) {
			orva_trace_set_level (l.level);
			return;
		}
	}
	// An empty value is ignored silently; an unknown one is printed and the level stays as it was.
	if (*value)
		orvaeg_g_print ("Unknown trace loglevel: %s\n", value);
}

void
orva_trace_set_mask_string (const char *value)
{
	static const struct {
		const char *name;
		OrvaTraceMask mask;
	} flags [] = {
		{ "asm", ORVA_TRACE_ASSEMBLY },
		{ "type", ORVA_TRACE_TYPE },
		{ "dll", ORVA_TRACE_DLLIMPORT },
		{ "gc", ORVA_TRACE_GC },
		{ "cfg", ORVA_TRACE_CONFIG },
		{ "aot", ORVA_TRACE_AOT },
		{ "security", ORVA_TRACE_SECURITY },
		{ "all", ORVA_TRACE_ALL },
	};

	if (!value)
		return;
	// Built from nothing, so the string replaces the old mask instead of adding to it, and an
	// empty string turns all areas off.
	guint32 mask = 0;
	const char *tok = value;
	while (*tok) {
		// Stray commas are skipped: "asm,,dll" means the same as "asm,dll".
		if (*tok == ',') {
			++tok;
			continue;
		}
		gboolean matched = FALSE;
		for (const auto &f : flags) {
			size_t len = strlen (f.name);
			// The name must end at a comma or the NUL, so "gcx" is not taken for "gc".
			if (strncmp (tok, f.name, len) == 0 && (tok [len] == 0 || tok [len] == ',')) {
				mask |= f.mask;
				tok += len;
				matched = TRUE;
				break;
			}
		}
		if (!matched) {
			orvaeg_g_print ("Unknown trace flag: %s\n", tok);
			// Parsing stops at the first unknown word, but the flags before it still take effect:
			// "asm,foo,gc" prints "foo,gc" and sets only the asm bit.
			break;
		}
	}
	orva_trace_set_mask ((OrvaTraceMask) mask);
}

// Saves the current pair and replaces it until the matching orva_trace_pop. It does not initialise
// by itself: some trace or setter call must have come first, or the process aborts.
void
orva_trace_push (OrvaegLogLevel level, OrvaTraceMask mask)
{
	if (!level_stack) {
		orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_ERROR, "%s: cannot use orva_trace_push without calling orva_trace_init first.",
		        "orva_trace_push");
		abort ();
	}
	SavedLevel *saved = (SavedLevel *) orvaeg_malloc (sizeof (SavedLevel));
	saved->level = current_level;
	saved->mask = current_mask;
	// Pushing and popping at the head makes the queue a stack, so nested pushes unwind in reverse
	// order.
	orvaeg_g_queue_push_head (level_stack, saved);
	current_level = level;
	current_mask = mask;
}

void
orva_trace_pop (void)
{
	if (!level_stack) {
		orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_ERROR, "%s: cannot use orva_trace_pop without calling orva_trace_init first.",
		        "orva_trace_pop");
		abort ();
	}
	// A pop without a matching push changes nothing.
	if (orvaeg_g_queue_is_empty (level_stack))
		return;
	SavedLevel *saved = (SavedLevel *) orvaeg_g_queue_pop_head (level_stack);
	current_level = saved->level;
	current_mask = saved->mask;
	orvaeg_g_free (saved);
}
