/*
 * method-records.h: the runtime's method records as the member loader makes them, and the
 * calls of the member loader that the metadata readers use.
 */
#ifndef ORVA_METADATA_METHOD_RECORDS_H
#define ORVA_METADATA_METHOD_RECORDS_H

#include "metadata/types/generic-sets.h"
#include "metadata/loader/attributes.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaMethodHeader OrvaMethodHeader;

struct _OrvaMethod {
	guint16 flags;
	guint16 iflags;
	guint32 token;
	OrvaClass *klass;
	OrvaMethodSignature *signature;
	const char *name;
	guint32 inline_info : 1;
	guint32 inline_failure : 1;
	guint32 wrapper_type : 5;
	guint32 string_ctor : 1;
	guint32 save_lmf : 1;
	guint32 dynamic : 1;
	guint32 is_emitted : 1;
	guint32 is_generic : 1;
	guint32 is_inflated : 1;
	guint32 skip_visibility : 1;
	guint32 verification_success : 1;
	guint32 is_mb_open : 1;
	gint32 slot : 16;
};

typedef struct {
	OrvaMethod method;
	gpointer addr;
	guint16 piflags;
	guint16 implmap_idx;
} OrvaMethodPInvoke;

typedef struct {
	OrvaMethod method;
	OrvaMethodHeader *header;
	gpointer method_data;
} OrvaMethodWrapper;

struct _OrvaMethodInflated {
	union {
		OrvaMethod method;
		OrvaMethodPInvoke pinvoke;
	} method;
	OrvaMethodHeader *header;
	OrvaMethod *declaring;
	OrvaGenericContext context;
};

ORVAEG_END_DECLS

#endif
