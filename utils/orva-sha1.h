/* SHA-1 digests (FIPS 180) and assembly public-key tokens. */
#ifndef ORVA_UTILS_SHA1_H
#define ORVA_UTILS_SHA1_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

#define ORVA_SHA1_DIGEST_LENGTH 20
#define ORVA_PUBLIC_TOKEN_LENGTH 8

/* Running state of one digest; the caller allocates it and never looks inside. */
typedef struct {
	guint32 state [5];
	guint64 length; /* bytes fed so far */
	guint8 block [64]; /* pending bytes of the current block */
} OrvaSHA1Context;

void orva_sha1_init (OrvaSHA1Context *context);
void orva_sha1_update (OrvaSHA1Context *context, const guchar *data, guint32 len);
void orva_sha1_final (OrvaSHA1Context *context, guchar digest [20]);
void orva_sha1_get_digest (const guint8 *buffer, gint32 size, guint8 hash [20]);
/* Leaves hash untouched when the file cannot be opened or read. */
void orva_sha1_get_digest_from_file (const gchar *filename, guint8 hash [20]);
/* The last 8 bytes of the key's SHA-1, in reverse order. */
void orva_digest_get_public_token (guchar *token, const guchar *pubkey, guint32 len);

ORVAEG_END_DECLS

#endif
