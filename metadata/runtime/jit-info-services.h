// What the suspend machinery uses of the table of compiled-code ranges and the runtime.
#pragma once

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaJitInfo OrvaJitInfo;

// The compiled-code record whose code contains addr in the domain, or null.
OrvaJitInfo *orva_jit_info_table_find(OrvaDomain *domain, char *addr);
OrvaMethod *orva_jit_info_get_method(OrvaJitInfo *ji);
// True for code that must not be left suspended half-way.
gboolean orva_runtime_is_critical_method(OrvaMethod *method);

ORVAEG_END_DECLS
