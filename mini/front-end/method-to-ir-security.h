/*
 * method-to-ir-security.h: what the front end uses of the security layer: the managed security
 * manager's record, declarative security of methods and link demands, and the CoreCLR
 * platform-image test.
 */
#ifndef ORVA_MINI_METHOD_TO_IR_SECURITY_H
#define ORVA_MINI_METHOD_TO_IR_SECURITY_H

#include "metadata/types/method-records.h"
#include "metadata/runtime/security-manager.h"

typedef struct _OrvaDomain OrvaDomain;

ORVAEG_BEGIN_DECLS

gboolean orva_method_has_declsec (OrvaMethod *method);
guint32 orva_declsec_linkdemand (OrvaDomain *domain, OrvaMethod *caller, OrvaMethod *callee);
gboolean orva_security_core_clr_is_platform_image (OrvaImage *image);

ORVAEG_END_DECLS

#endif
