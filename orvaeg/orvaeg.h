/*
 * orvaeg.h: public interface of the base utility library.
 *
 * Every folder of the system includes this header. It carries the basic types, the heap
 * allocator front end, the console printers, the levelled log with its call-site forms
 * (assertions, argument checks, error reports) and the error record. The other groups of
 * the library have their own sub-headers, included at the end of this file.
 */
#ifndef ORVAEG_H
#define ORVAEG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#ifdef __cplusplus
#define ORVAEG_BEGIN_DECLS extern "C" {
#define ORVAEG_END_DECLS }
#else
#define ORVAEG_BEGIN_DECLS
#define ORVAEG_END_DECLS
#endif

/* printf-style argument checking for the compiler. */
#define ORVAEG_PRINTF(fmt_index, args_index) __attribute__ ((format (printf, fmt_index, args_index)))
#define ORVAEG_NORETURN __attribute__ ((noreturn))

ORVAEG_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------
 * Basic types. The names are the ones the rest of the system (and its assertion texts)
 * are written with.
 * ------------------------------------------------------------------------------------- */
typedef int32_t gboolean;
typedef char gchar;
typedef unsigned char guchar;
typedef short gshort;
typedef unsigned short gushort;
typedef int gint;
typedef unsigned int guint;
typedef long glong;
typedef unsigned long gulong;
typedef int8_t gint8;
typedef uint8_t guint8;
typedef int16_t gint16;
typedef uint16_t guint16;
typedef int32_t gint32;
typedef uint32_t guint32;
typedef int64_t gint64;
typedef uint64_t guint64;
typedef float gfloat;
typedef double gdouble;
typedef size_t gsize;
typedef ssize_t gssize;
typedef void *gpointer;
typedef const void *gconstpointer;
typedef uint32_t gunichar;
typedef uint16_t gunichar2;

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

#ifndef MIN
#define MIN(a, b) (((a) < (b)) ? (a) : (b))
#endif
#ifndef MAX
#define MAX(a, b) (((a) > (b)) ? (a) : (b))
#endif
#ifndef ABS
#define ABS(a) (((a) < 0) ? -(a) : (a))
#endif
#define CLAMP(x, low, high) (((x) > (high)) ? (high) : (((x) < (low)) ? (low) : (x)))

#define G_N_ELEMENTS(arr) (sizeof (arr) / sizeof ((arr) [0]))

#define GPOINTER_TO_INT(p) ((gint) (intptr_t) (p))
#define GPOINTER_TO_UINT(p) ((guint) (uintptr_t) (p))
#define GINT_TO_POINTER(i) ((gpointer) (intptr_t) (i))
#define GUINT_TO_POINTER(u) ((gpointer) (uintptr_t) (u))

/* Callback shapes shared by the containers. */
typedef void (*OrvaegFunc) (gpointer data, gpointer user_data);
typedef gint (*OrvaegCompareFunc) (gconstpointer a, gconstpointer b);
typedef gint (*OrvaegCompareDataFunc) (gconstpointer a, gconstpointer b, gpointer user_data);
typedef void (*OrvaegDestroyNotify) (gpointer data);

/* ---------------------------------------------------------------------------------------
 * Heap memory. The allocators never return NULL for a non-zero size: exhaustion is an
 * error report that ends the process. Size 0 gives NULL. Memory from these and from the
 * system allocator may be released with either orvaeg_g_free or free.
 * ------------------------------------------------------------------------------------- */
gpointer orvaeg_malloc (gsize size);
gpointer orvaeg_malloc0 (gsize size);
gpointer orvaeg_realloc (gpointer mem, gsize size);
void orvaeg_g_free (gpointer mem);
gpointer orvaeg_g_memdup (gconstpointer src, guint size);
gpointer orvaeg_try_malloc (gsize size);
gpointer orvaeg_try_realloc (gpointer mem, gsize size);

static inline gchar *
orvaeg_strdup (const gchar *str)
{
	return str ? strdup (str) : NULL;
}

/* ---------------------------------------------------------------------------------------
 * Console output.
 * ------------------------------------------------------------------------------------- */
void orvaeg_g_print (const gchar *format, ...) ORVAEG_PRINTF (1, 2);
void orvaeg_g_printerr (const gchar *format, ...) ORVAEG_PRINTF (1, 2);

/* ---------------------------------------------------------------------------------------
 * Levelled log. A level is a bit; a message whose level shares a bit with the fatal mask
 * ends the process after flushing standard output and standard error.
 * ------------------------------------------------------------------------------------- */
typedef enum {
	ORVAEG_LOG_LEVEL_ERROR = 1 << 2,
	ORVAEG_LOG_LEVEL_CRITICAL = 1 << 3,
	ORVAEG_LOG_LEVEL_WARNING = 1 << 4,
	ORVAEG_LOG_LEVEL_MESSAGE = 1 << 5,
	ORVAEG_LOG_LEVEL_INFO = 1 << 6,
	ORVAEG_LOG_LEVEL_DEBUG = 1 << 7,
} OrvaegLogLevel;

void orvaeg_g_log (const gchar *log_domain, OrvaegLogLevel log_level, const gchar *format, ...)
        ORVAEG_PRINTF (3, 4);
void orvaeg_g_logv (const gchar *log_domain, OrvaegLogLevel log_level, const gchar *format,
        va_list args) ORVAEG_PRINTF (3, 0);
OrvaegLogLevel orvaeg_g_log_set_always_fatal (OrvaegLogLevel fatal_mask);
OrvaegLogLevel orvaeg_g_log_set_fatal_mask (const gchar *log_domain, OrvaegLogLevel fatal_mask);
void orvaeg_assertion_message (const gchar *format, ...) ORVAEG_PRINTF (1, 2) ORVAEG_NORETURN;

/* Call-site forms. The file path is whatever the build passes as __FILE__. */
#define orvaeg_assert(expr) \
	do { \
		if (__builtin_expect (!(expr), 0)) \
			orvaeg_assertion_message ("* Assertion at %s:%d, condition `%s' not met\n", \
			        __FILE__, __LINE__, #expr); \
	} while (0)

#define orvaeg_assert_not_reached() \
	orvaeg_assertion_message ("* Assertion: should not be reached at %s:%d\n", __FILE__, __LINE__)

#define orvaeg_return_if_fail(expr) \
	do { \
		if (__builtin_expect (!(expr), 0)) { \
			orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_CRITICAL, "%s:%d: assertion '%s' failed", \
			        __FILE__, __LINE__, #expr); \
			return; \
		} \
	} while (0)

#define orvaeg_return_val_if_fail(expr, val) \
	do { \
		if (__builtin_expect (!(expr), 0)) { \
			orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_CRITICAL, "%s:%d: assertion '%s' failed", \
			        __FILE__, __LINE__, #expr); \
			return (val); \
		} \
	} while (0)

/* The error level is always fatal; the abort only tells the compiler (and a log that was
 * somehow made to return) that the call site never continues. */
#define orvaeg_error(...) \
	do { \
		orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_ERROR, __VA_ARGS__); \
		abort (); \
	} while (0)
#define orvaeg_critical(...) orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_CRITICAL, __VA_ARGS__)
#define orvaeg_warning(...) orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_WARNING, __VA_ARGS__)
#define orvaeg_message(...) orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_MESSAGE, __VA_ARGS__)

/* ---------------------------------------------------------------------------------------
 * Error record. The domain is an opaque 32-bit identifier (the address of a constant name
 * string or a small number). Functions that can fail take an error location: the address
 * of an OrvaegError pointer holding NULL, or NULL when the caller wants no details.
 * ------------------------------------------------------------------------------------- */
typedef struct {
	guint32 domain;
	gint32 code;
	gchar *message;
} OrvaegError;

OrvaegError *orvaeg_g_error_new (guint32 domain, gint32 code, const gchar *format, ...)
        ORVAEG_PRINTF (3, 4);
void orvaeg_g_set_error (OrvaegError **err, guint32 domain, gint32 code, const gchar *format, ...)
        ORVAEG_PRINTF (4, 5);
void orvaeg_g_error_free (OrvaegError *error);
void orvaeg_g_clear_error (OrvaegError **error);
void orvaeg_g_propagate_error (OrvaegError **dest, OrvaegError *src);

ORVAEG_END_DECLS

/* ---------------------------------------------------------------------------------------
 * Sub-headers of the library. Each group adds its own line here.
 * ------------------------------------------------------------------------------------- */
/* >>> ORVAEG SUB-HEADERS: add one #include line per sub-header below this line >>> */
#include "orvaeg-gstring.h"
#include "orvaeg-string.h"
#include "orvaeg-list.h"
#include "orvaeg-hashtable.h"
#include "orvaeg-array.h"
#include "orvaeg-markup.h"
#include "orvaeg-iconv.h"
#include "orvaeg-unicode.h"
#include "orvaeg-file.h"
#include "orvaeg-spawn.h"
/* <<< ORVAEG SUB-HEADERS <<< */

#endif /* ORVAEG_H */
