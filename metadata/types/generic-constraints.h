/*
 * generic-constraints.h: whether type arguments meet the constraints of the generic parameters
 * they stand for. One check for every caller: MakeGenericType and MakeGenericMethod through
 * reflection and emit, and the debugger's instantiation of a method.
 */
#ifndef ORVA_METADATA_GENERIC_CONSTRAINTS_H
#define ORVA_METADATA_GENERIC_CONSTRAINTS_H

#include "metadata/types/class-internals.h"

ORVAEG_BEGIN_DECLS

/* The special (class, struct, new()) and class constraints of the container's first n
 * parameters against argv. Constraints naming generic parameters themselves are left to the
 * class loader; generic-parameter arguments pass. */
gboolean orva_generic_arguments_meet_constraints (OrvaGenericContainer *container, guint32 n, OrvaType **argv);
/* FALSE when the method arguments of an inflated generic method break its definition's
 * constraints; TRUE for a method that is no such instance. */
gboolean orva_verifier_is_method_valid_generic_instantiation (OrvaMethod *method);

ORVAEG_END_DECLS

#endif
