/*
 * method-to-ir-security.h: what the front end uses of the security layer: the managed security
 * manager's record, declarative security of methods and link demands, and the CoreCLR
 * platform-image test. The security layer defines these; until it does, weak stand-ins in
 * pipeline-pending.cpp answer "no security".
 */
#ifndef ORVA_MINI_METHOD_TO_IR_SECURITY_H
#define ORVA_MINI_METHOD_TO_IR_SECURITY_H

#include "metadata/method-records.h"

typedef struct _OrvaDomain OrvaDomain;

ORVAEG_BEGIN_DECLS

typedef struct _OrvaSecurityManager {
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

/* One declarative-security action of a method: its blob and the metadata index. */
typedef struct {
	const char *blob;
	guint32 size;
	guint32 index;
} OrvaDeclSecurityEntry;

/* The demand, non-CAS demand and demand-choice actions of a method. */
typedef struct {
	OrvaDeclSecurityEntry demand;
	OrvaDeclSecurityEntry noncasdemand;
	OrvaDeclSecurityEntry demandchoice;
} OrvaDeclSecurityActions;

OrvaSecurityManager *orva_security_manager_get_methods (void);
gboolean orva_method_has_declsec (OrvaMethod *method);
gboolean orva_declsec_get_demands (OrvaMethod *method, OrvaDeclSecurityActions *demands);
guint32 orva_declsec_linkdemand (OrvaDomain *domain, OrvaMethod *caller, OrvaMethod *callee);
gboolean orva_security_core_clr_is_platform_image (OrvaImage *image);

ORVAEG_END_DECLS

#endif
