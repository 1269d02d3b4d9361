/* Security modes and the managed security manager of the code-access mode. */
#ifndef ORVA_METADATA_SECURITY_MANAGER_H
#define ORVA_METADATA_SECURITY_MANAGER_H

#include "orvaeg/orvaeg.h"
#include "metadata/types/declsec.h"

/* Declares the security modes, the record of managed manager methods, and the calls through which
   the runtime switches modes, runs inheritance demands and obtains the resulting exceptions. */
ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaException OrvaException;

enum {
	ORVA_SECURITY_MODE_NONE = 0,
	ORVA_SECURITY_MODE_CORE_CLR = 1,
	ORVA_SECURITY_MODE_CAS = 2,
	ORVA_SECURITY_MODE_TEMPORARY = 3
};

/* The managed security manager's class, the methods the runtime calls and two attribute classes. */
typedef struct _OrvaSecurityManager {
	/* Both inheritance methods and all the others here are looked up in this class. */
	OrvaClass *securitymanager;
	OrvaMethod *demand;
	OrvaMethod *demandchoice;
	OrvaMethod *demandunmanaged;
	OrvaMethod *inheritancedemand;
	OrvaMethod *inheritsecurityexception;
	OrvaMethod *linkdemand;
	OrvaMethod *linkdemandfulltrust;
	OrvaMethod *linkdemandunmanaged;
	OrvaMethod *linkdemandsecurityexception;
	OrvaClass *allowpartiallytrustedcallers;
	OrvaClass *suppressunmanagedcodesecurity;
} OrvaSecurityManager;

void orva_security_set_mode (int mode);
int orva_security_get_mode (void);
void orva_security_enable_core_clr (void);

void orva_activate_security_manager (void);
gboolean orva_is_security_manager_active (void);
/* Returns one shared record that lives on after the call; callers must not free it. */
OrvaSecurityManager *orva_security_manager_get_methods (void);
void orva_secman_inheritancedemand_class (OrvaClass *klass, OrvaClass *parent);
void orva_secman_inheritancedemand_method (OrvaMethod *override, OrvaMethod *overridden);
/* Returns NULL when the object services are not linked in. */
OrvaException *orva_secman_inheritance_failure_exception (OrvaClass *klass, OrvaMethod *method);
gboolean orva_is_ecma_key (const char *publickey, int size);
/* NULL means there is no capture method to call, so callers must check for it. */
OrvaMethod *orva_get_context_capture_method (void);

ORVAEG_END_DECLS

#endif
