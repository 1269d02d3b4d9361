/*
 * neighbour-services.h: calls of the metadata verifier, the wrapper generator and the
 * reflection layer that the metadata readers make. Each check of the verifier answers true
 * at once when verification is not enabled for the image.
 */
#ifndef ORVA_METADATA_NEIGHBOUR_SERVICES_H
#define ORVA_METADATA_NEIGHBOUR_SERVICES_H

#include "metadata/types/method-records.h"

ORVAEG_BEGIN_DECLS

gboolean orva_verifier_verify_typespec_signature(OrvaImage *image, guint32 offset,
                                                 guint32 token, OrvaegSList **error_list);
gboolean orva_verifier_verify_standalone_signature(OrvaImage *image, guint32 offset,
                                                   OrvaegSList **error_list);
gboolean orva_verifier_verify_method_header(OrvaImage *image, guint32 offset,
                                            OrvaegSList **error_list);
gboolean orva_verifier_verify_methodimpl_row(OrvaImage *image, guint32 row, OrvaError *error);

void orva_marshal_free_inflated_wrappers(OrvaMethod *method);
void orva_reflection_free_dynamic_generic_class(OrvaGenericClass *gclass);

ORVAEG_END_DECLS

#endif
