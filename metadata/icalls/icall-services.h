/*
 * icall-services.h: what the internal calls use of the object model, vtables, reflection, the
 * standard exceptions and runtime shutdown. Shutdown is declared here until its owners' headers
 * carry it; the names and parameters are theirs.
 */
#ifndef ORVA_METADATA_ICALL_SERVICES_H
#define ORVA_METADATA_ICALL_SERVICES_H

#include "orvaeg/orvaeg.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"

ORVAEG_BEGIN_DECLS

/* Vtables, type initialisation and type objects (vtable.h; declared here because vtable.h and
 * invoke.h cannot yet be included together). */
OrvaObject *orva_object_new (OrvaDomain *domain, OrvaClass *klass);
OrvaVTable *orva_class_vtable_full (OrvaDomain *domain, OrvaClass *klass, gboolean raise_on_error);
void orva_runtime_class_init (OrvaVTable *vtable);
OrvaObject *orva_field_get_value_object (OrvaDomain *domain, OrvaClassField *field, OrvaObject *obj);
OrvaObject *orva_type_get_object (OrvaDomain *domain, OrvaType *type);

/* Runtime shutdown. */
gboolean orva_runtime_try_shutdown (void);
void orva_runtime_quit (void);
void orva_thread_exit (void);
void orva_thread_suspend_all_other_threads (void);
/* Gives the calling thread what running managed code needs; a thread already attached is kept. */
gpointer orva_thread_attach (OrvaDomain *domain);

ORVAEG_END_DECLS

#endif
