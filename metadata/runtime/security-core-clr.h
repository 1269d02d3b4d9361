/* The CoreCLR security model: platform code, security levels and the checks the loader, the JIT,
 * reflection and delegate creation call in that mode. */
#ifndef ORVA_METADATA_SECURITY_CORE_CLR_H
#define ORVA_METADATA_SECURITY_CORE_CLR_H

#include "orvaeg/orvaeg.h"
#include "metadata/loader/loader.h"
#include "metadata/types/custom-attrs.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaClassField OrvaClassField;
typedef struct _OrvaObject OrvaObject;

typedef enum {
	ORVA_SECURITY_CORE_CLR_TRANSPARENT = 0,
	ORVA_SECURITY_CORE_CLR_SAFE_CRITICAL = 1,
	ORVA_SECURITY_CORE_CLR_CRITICAL = 2
} OrvaSecurityCoreCLRLevel;

/* Option bits: relaxed reflection and delegate checks for targets outside platform code. */
#define ORVA_SECURITY_CORE_CLR_OPTIONS_RELAX_REFLECTION 1
#define ORVA_SECURITY_CORE_CLR_OPTIONS_RELAX_DELEGATE 2

typedef gboolean (*OrvaCoreClrPlatformCB) (const char *image_name);

extern gboolean orva_security_core_clr_test;

void orva_security_core_clr_set_options (guint32 options);
guint32 orva_security_core_clr_get_options (void);
void orva_security_set_core_clr_platform_callback (OrvaCoreClrPlatformCB callback);
gboolean orva_security_core_clr_determine_platform_image (OrvaImage *image);
gboolean orva_security_core_clr_is_platform_image (OrvaImage *image);

OrvaSecurityCoreCLRLevel orva_security_core_clr_level_from_cinfo (OrvaCustomAttrInfo *cinfo);
OrvaSecurityCoreCLRLevel orva_security_core_clr_class_level (OrvaClass *klass);
OrvaSecurityCoreCLRLevel orva_security_core_clr_method_level (OrvaMethod *method, gboolean with_class_level);

void orva_security_core_clr_check_inheritance (OrvaClass *klass);
void orva_security_core_clr_check_override (OrvaClass *klass, OrvaMethod *override, OrvaMethod *base);
gboolean orva_security_core_clr_can_access_internals (OrvaImage *accessing, OrvaImage *accessed);
OrvaObject *orva_security_core_clr_is_field_access_allowed (OrvaMethod *caller, OrvaClassField *field);
OrvaObject *orva_security_core_clr_is_call_allowed (OrvaMethod *caller, OrvaMethod *callee);
void orva_security_core_clr_ensure_reflection_access_field (OrvaClassField *field);
void orva_security_core_clr_ensure_reflection_access_method (OrvaMethod *method);
/* The exception the method check would raise, or NULL: for callers that report rather than raise. */
OrvaObject *orva_security_core_clr_reflection_access_method_failure (OrvaMethod *method);
gboolean orva_security_core_clr_ensure_delegate_creation (OrvaMethod *method, gboolean throw_on_bind_failure);
OrvaObject *orva_security_core_clr_ensure_dynamic_method_resolved_object (gpointer ref, OrvaClass *handle_class);
gboolean orva_security_core_clr_require_elevated_permissions (void);

ORVAEG_END_DECLS

#endif
