/* Declarative security in the JIT: link demands at compile time and the security frames of
 * compiled methods. */
#ifndef ORVA_MINI_JIT_DECLSEC_H
#define ORVA_MINI_JIT_DECLSEC_H

#include "orvaeg/orvaeg.h"
#include "metadata/types/declsec.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaJitInfo OrvaJitInfo;
typedef struct _OrvaObject OrvaObject;

/* Link-demand results: 0 allows the call. */
enum {
	ORVA_DECLSEC_LINKDEMAND_ALLOWED = 0,
	ORVA_DECLSEC_LINKDEMAND_NOT_SATISFIED = 1,
	ORVA_DECLSEC_LINKDEMAND_APTC = 2,
	ORVA_DECLSEC_LINKDEMAND_ICALL = 4,
	ORVA_DECLSEC_LINKDEMAND_PINVOKE = 8
};

gboolean orva_method_has_declsec (OrvaMethod *method);
guint32 orva_declsec_linkdemand (OrvaDomain *domain, OrvaMethod *caller, OrvaMethod *callee);
OrvaObject *orva_declsec_create_frame (OrvaDomain *domain, OrvaJitInfo *jinfo);
void orva_declsec_cache_stack_modifiers (OrvaJitInfo *jinfo);
gboolean orva_declsec_is_assembly_fulltrust (OrvaDomain *domain, OrvaAssembly *assembly);

/* The internal calls of System.Security.SecurityFrame, registered at start-up. */
OrvaObject *ves_icall_System_Security_SecurityFrame_GetSecurityFrame (gint32 skip);
struct _OrvaArray *ves_icall_System_Security_SecurityFrame_GetSecurityStack (gint32 skip);

ORVAEG_END_DECLS

#endif
