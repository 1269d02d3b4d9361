/* Declarative security: which actions types, methods and assemblies carry, and where the
 * permission set of an action is. Nothing here evaluates permissions. */
#ifndef ORVA_METADATA_DECLSEC_H
#define ORVA_METADATA_DECLSEC_H

#include "orvaeg/orvaeg.h"
#include "metadata/loader/attributes.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaAssembly OrvaAssembly;

/* One action of an entity: the first byte of its permission set, the set's length and the
 * DeclSecurity row's blob index. */
typedef struct {
	const char *blob;
	guint32 size;
	guint32 index;
} OrvaDeclSecurityEntry;

/* The base action, its non-CAS variant and its choice variant (demands, link demands or
 * inheritance demands). */
typedef struct {
	OrvaDeclSecurityEntry demand;
	OrvaDeclSecurityEntry noncasdemand;
	OrvaDeclSecurityEntry demandchoice;
} OrvaDeclSecurityActions;

enum {
	ORVA_SECURITY_ACTION_DEMAND = 2,
	ORVA_SECURITY_ACTION_ASSERT = 3,
	ORVA_SECURITY_ACTION_DENY = 4,
	ORVA_SECURITY_ACTION_PERMITONLY = 5,
	ORVA_SECURITY_ACTION_LINKDEMAND = 6,
	ORVA_SECURITY_ACTION_INHERITDEMAND = 7,
	ORVA_SECURITY_ACTION_REQMIN = 8,
	ORVA_SECURITY_ACTION_REQOPT = 9,
	ORVA_SECURITY_ACTION_REQREFUSE = 10,
	ORVA_SECURITY_ACTION_NONCASDEMAND = 13,
	ORVA_SECURITY_ACTION_NONCASLINKDEMAND = 14,
	ORVA_SECURITY_ACTION_NONCASINHERITANCE = 15,
	ORVA_SECURITY_ACTION_LINKDEMANDCHOICE = 16,
	ORVA_SECURITY_ACTION_INHERITDEMANDCHOICE = 17,
	ORVA_SECURITY_ACTION_DEMANDCHOICE = 18
};

guint32 orva_declsec_flags_from_method (OrvaMethod *method);
guint32 orva_declsec_flags_from_class (OrvaClass *klass);
guint32 orva_declsec_flags_from_assembly (OrvaAssembly *assembly);
gboolean orva_declsec_get_demands (OrvaMethod *method, OrvaDeclSecurityActions *demands);
gboolean orva_declsec_get_linkdemands (OrvaMethod *method, OrvaDeclSecurityActions *klass_actions,
        OrvaDeclSecurityActions *method_actions);
gboolean orva_declsec_get_inheritdemands_class (OrvaClass *klass, OrvaDeclSecurityActions *demands);
gboolean orva_declsec_get_inheritdemands_method (OrvaMethod *method, OrvaDeclSecurityActions *demands);
gboolean orva_declsec_get_method_action (OrvaMethod *method, guint32 action, OrvaDeclSecurityEntry *entry);
gboolean orva_declsec_get_class_action (OrvaClass *klass, guint32 action, OrvaDeclSecurityEntry *entry);
gboolean orva_declsec_get_assembly_action (OrvaAssembly *assembly, guint32 action, OrvaDeclSecurityEntry *entry);

ORVAEG_END_DECLS

#endif
