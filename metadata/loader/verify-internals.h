/* The metadata verifier passes that image opening runs before it trusts the bytes. */
#ifndef ORVA_METADATA_VERIFY_INTERNALS_H
#define ORVA_METADATA_VERIFY_INTERNALS_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;

typedef struct {
    char *message;
    int status;
} OrvaVerifyInfo;

gboolean orva_verifier_verify_pe_data(OrvaImage *image, OrvaegSList **error_list);
gboolean orva_verifier_verify_cli_data(OrvaImage *image, OrvaegSList **error_list);
gboolean orva_verifier_verify_table_data(OrvaImage *image, OrvaegSList **error_list);
void orva_free_verify_list(OrvaegSList *list);

ORVAEG_END_DECLS

#endif
