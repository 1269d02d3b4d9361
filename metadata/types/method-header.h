/*
 * method-header.h: IL method headers with their exception clauses and local variables.
 *
 * Method bodies are outside input: the code, every data section and every clause must lie
 * inside the image, and clause ranges inside the code.
 */
#ifndef ORVA_METADATA_METHOD_HEADER_H
#define ORVA_METADATA_METHOD_HEADER_H

#include "metadata/types/method-records.h"

ORVAEG_BEGIN_DECLS

enum {
	ORVA_EXCEPTION_CLAUSE_NONE = 0,
	ORVA_EXCEPTION_CLAUSE_FILTER = 1,
	ORVA_EXCEPTION_CLAUSE_FINALLY = 2,
	ORVA_EXCEPTION_CLAUSE_FAULT = 4
};

typedef struct {
	guint32 flags;
	guint32 try_offset;
	guint32 try_len;
	guint32 handler_offset;
	guint32 handler_len;
	union {
		guint32 filter_offset;
		OrvaClass *catch_class;
	} data;
} OrvaExceptionClause;

struct _OrvaMethodHeader {
	const unsigned char *code;
	guint32 code_size;
	guint32 max_stack : 15;
	guint32 is_transient : 1;
	guint32 num_clauses : 15;
	guint32 init_locals : 1;
	guint16 num_locals;
	OrvaExceptionClause *clauses;
	OrvaType *locals [];
};

typedef struct {
	guint32 code_size;
	gboolean has_clauses;
} OrvaMethodHeaderSummary;

OrvaMethodHeader *orva_metadata_parse_mh_full (OrvaImage *m, OrvaGenericContainer *container,
        const char *ptr);
OrvaMethodHeader *orva_metadata_parse_mh (OrvaImage *m, const char *ptr);
void orva_metadata_free_mh (OrvaMethodHeader *mh);
const unsigned char *orva_method_header_get_code (OrvaMethodHeader *header, guint32 *code_size,
        guint32 *max_stack);
OrvaType **orva_method_header_get_locals (OrvaMethodHeader *header, guint32 *num_locals,
        gboolean *init_locals);
int orva_method_header_get_num_clauses (OrvaMethodHeader *header);
int orva_method_header_get_clauses (OrvaMethodHeader *header, OrvaMethod *method, gpointer *iter,
        OrvaExceptionClause *clause);
gboolean orva_method_get_header_summary (OrvaMethod *method, OrvaMethodHeaderSummary *summary);

/* Bytes of the single block a parsed header occupies (fixed part, locals, clauses). */
guint32 orva_method_header_block_size (const OrvaMethodHeader *header);

ORVAEG_END_DECLS

#endif
