/* What the image reader and the class loader ask the security managers, whose records are the
 * runtime's: the runtime installs this hook record when it makes its first domain. Before that,
 * and in programs without the runtime, no security mode is on and no image is platform code. */
#ifndef ORVA_METADATA_LOADER_SECURITY_HOOKS_H
#define ORVA_METADATA_LOADER_SECURITY_HOOKS_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaMethod OrvaMethod;

typedef struct {
	/* ORVA_SECURITY_MODE_*: 1 is CoreCLR. */
	int (*get_mode) (void);
	gboolean (*is_manager_active) (void);
	gboolean (*core_clr_determine_platform_image) (OrvaImage *image);
	gboolean (*core_clr_can_access_internals) (OrvaImage *accessing, OrvaImage *accessed);
	void (*core_clr_check_inheritance) (OrvaClass *klass);
	void (*core_clr_check_override) (OrvaClass *klass, OrvaMethod *override, OrvaMethod *base);
	void (*inheritancedemand_class) (OrvaClass *klass, OrvaClass *parent);
	void (*inheritancedemand_method) (OrvaMethod *override, OrvaMethod *overridden);
} OrvaSecurityHooks;

/* Copies the record; unset slots are NULL. */
void orva_install_security_hooks (const OrvaSecurityHooks *hooks);

/* The loader's copy, zero until installed. */
extern OrvaSecurityHooks orva_security_hooks;

/* The security mode, 0 (none) before the record is installed. */
int orva_security_hooked_mode (void);
/* Whether the CAS manager is active, FALSE before the record is installed. */
gboolean orva_security_hooked_manager_active (void);

ORVAEG_END_DECLS

#endif
