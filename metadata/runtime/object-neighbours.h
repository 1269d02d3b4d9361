/*
 * object-neighbours.h: what allocation, boxing, the type tests and strings call of the layers
 * around them (standard exceptions, finalization, the profiler, the JIT-helper registry, the
 * verifier, vtables), and the state their files share.
 */
#ifndef ORVA_METADATA_OBJECT_NEIGHBOURS_H
#define ORVA_METADATA_OBJECT_NEIGHBOURS_H

#include "metadata/runtime/object.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/icall.h"

ORVAEG_BEGIN_DECLS

/* Standard exceptions and raising. */
OrvaException *orva_get_exception_overflow (void);
OrvaException *orva_exception_from_name (OrvaImage *image, const char *name_space, const char *name);
void orva_raise_exception (OrvaException *ex) ORVAEG_NORETURN;

/* Run-time vtables and the Nullable boxer that comes with them. */
OrvaVTable *orva_class_vtable (OrvaDomain *domain, OrvaClass *klass);
OrvaVTable *orva_class_vtable_full (OrvaDomain *domain, OrvaClass *klass, gboolean raise_on_error);
OrvaObject *orva_nullable_box (guint8 *buf, OrvaClass *klass);

/* Finalization (the profiler's events are in profiler.h). */
void orva_object_register_finalizer (OrvaObject *obj);


/* The metadata verifier's check of a user-string blob. */
gboolean orva_verifier_verify_string_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list);

/* Whether allocations are reported to the profiler (on until the first allocation-helper choice
 * finds no profiler that wants them). */
extern gboolean orva_object_profile_allocs;

/* Clears the rest of a pointer-free block after its header. */
void orva_object_clear_after_header (OrvaObject *obj, gsize size);
/* A pointer-free block of size bytes with its header written and the rest cleared. */
OrvaObject *orva_object_alloc_ptrfree_cleared (OrvaVTable *vtable, gsize size);

ORVAEG_END_DECLS

#endif
