/*
 * attach.h: the attach agent. A tool of the same user creates a trigger file and sends SIGQUIT;
 * the finalizer thread then opens a socket in the per-user directory and a receiver thread runs
 * the agent assemblies named by the messages it reads.
 */
#ifndef __ORVA_METADATA_ATTACH_H__
#define __ORVA_METADATA_ATTACH_H__

#include "orvaeg/orvaeg.h"
#include "metadata/runtime/object-internals.h"

ORVAEG_BEGIN_DECLS

/* "disable" turns the agent off; anything else (and null) is ignored. */
void orva_attach_parse_options (const char *options);
void orva_attach_init (void);
/* From the SIGQUIT handler: TRUE when the signal was an attach request (no dump then). */
gboolean orva_attach_start (void);
/* From the finalizer thread on each pass: opens the socket once it was asked for. */
void orva_attach_maybe_start (void);
void orva_attach_cleanup (void);

/* Opens AGENT and runs its entry point in DOMAIN with ARG (null: no arguments) on the calling
 * thread. Load failures print their message on stderr and return FALSE; an exception the entry
 * point throws goes to *EXC when EXC is given. Shared by the driver's --agent= and the receiver. */
gboolean orva_attach_run_agent (OrvaDomain *domain, const char *agent, const char *arg, OrvaObject **exc);

/* Decodes one string of a message body at BUF, reading nothing at or past LIMIT. A null string
 * (type 17) gives null with *ENDBUF past it; a malformed one gives null with *ENDBUF null. A
 * string is returned newly allocated and NUL-terminated. */
char *decode_string_value (const guint8 *buf, const guint8 **endbuf, const guint8 *limit);

ORVAEG_END_DECLS

#endif
