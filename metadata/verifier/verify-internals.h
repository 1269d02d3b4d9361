/* The metadata verifier: the passes that image opening runs before it trusts the bytes, and the
 * checks the readers make of single rows, signatures and headers. Each answers true at once when
 * verification is not enabled for the image. */
#ifndef ORVA_METADATA_VERIFY_INTERNALS_H
#define ORVA_METADATA_VERIFY_INTERNALS_H

#include "orvaeg/orvaeg.h"
#include "utils/orva-error.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaMethodSignature OrvaMethodSignature;

typedef struct {
	char *message;
	int status;
} OrvaVerifyInfo;

gboolean orva_verifier_verify_pe_data (OrvaImage *image, OrvaegSList **error_list);
gboolean orva_verifier_verify_cli_data (OrvaImage *image, OrvaegSList **error_list);
gboolean orva_verifier_verify_table_data (OrvaImage *image, OrvaegSList **error_list);
void orva_free_verify_list (OrvaegSList *list);

gboolean orva_verifier_verify_method_header (OrvaImage *image, guint32 offset, OrvaegSList **error_list);
gboolean orva_verifier_verify_standalone_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list);
gboolean orva_verifier_verify_typespec_signature (OrvaImage *image, guint32 offset, guint32 token,
        OrvaegSList **error_list);
gboolean orva_verifier_verify_string_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list);
gboolean orva_verifier_verify_methodimpl_row (OrvaImage *image, guint32 row, OrvaError *error);
gboolean orva_verifier_verify_method_signature (OrvaImage *image, guint32 offset, OrvaError *error);
gboolean orva_verifier_verify_memberref_method_signature (OrvaImage *image, guint32 offset, OrvaError *error);
gboolean orva_verifier_verify_memberref_field_signature (OrvaImage *image, guint32 offset, OrvaError *error);
gboolean orva_verifier_verify_methodspec_signature (OrvaImage *image, guint32 offset, OrvaError *error);
gboolean orva_verifier_is_sig_compatible (OrvaImage *image, OrvaMethod *method, OrvaMethodSignature *signature);

ORVAEG_END_DECLS

#endif
