/* Helpers shared by the internal-call sources. */
#ifndef ORVA_METADATA_ICALL_INTERNALS_H
#define ORVA_METADATA_ICALL_INTERNALS_H

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/domain.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/loader-error.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/exception.h"

/* A System.Type object as the runtime reads it: the header, then the type record (_impl). */
typedef struct {
	OrvaObject object;
	OrvaType *type;
} OrvaReflectionTypeObject;

/* The argument-check message for a condition text, as the class library's assertion failures
 * read: assertion `C' failed. */
#define ORVA_ICALL_CHECK_MESSAGE(cond) "assertion `" cond "' failed"

/* Initialises a class, raising its failure exception when it cannot be. */
static inline void
orva_icall_class_init_checked (OrvaClass *klass)
{
	if (!orva_class_init (klass))
		orva_raise_exception (orva_class_get_exception_for_failure (klass));
}

/* Raises the loader error a failed lookup left behind, if there is one. */
static inline void
orva_icall_raise_pending_loader_error (void)
{
	OrvaLoaderError *err = orva_loader_get_last_error ();
	if (!err)
		return;
	OrvaException *ex = orva_loader_error_prepare_exception (err);
	orva_loader_clear_error ();
	orva_raise_exception (ex);
}

ORVAEG_BEGIN_DECLS

/* Internal calls that other subsystems call or compare against by address. */
void ves_icall_System_Threading_Thread_ResetAbort (void);
void ves_icall_System_String_ctor_RedirectToCreateString (void);
OrvaBoolean ves_icall_System_Threading_WaitHandle_WaitOne_internal (OrvaObject *, WapiHandle handle, gint32 ms,
        OrvaBoolean exitContext);

ORVAEG_END_DECLS

#endif
