/*
 * icall-delegate.cpp: delegate creation and multicast invoke, method function pointers and the
 * method-call message of System.Delegate, RuntimeMethodHandle and OrvaMethodMessage, and the
 * delegate/function-pointer conversions of Marshal.
 */
#include "metadata/runtime/exception.h"
#include "metadata/icalls/icall-internals.h"
#include "metadata/marshal/marshal.h"
#include "metadata/marshal/call-message.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/invoke.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/security-core-clr.h"
#include "metadata/runtime/security-manager.h"

/* The conversions live with the delegate wrappers, which only a program with a JIT links. */
#pragma weak orva_delegate_to_ftnptr
#pragma weak orva_ftnptr_to_delegate

/* System.Reflection.OrvaMethod as the runtime reads it: the method record at 8. */
typedef struct {
	OrvaObject object;
	OrvaMethod *method;
} OrvaReflectionMethodObject;

#define ORVA_SECURITY_MODE_CORE_CLR 1

extern "C" {

OrvaObject *
ves_icall_System_Delegate_CreateDelegate_internal (OrvaObject *type, OrvaObject *target, OrvaObject *info,
        OrvaBoolean throw_on_bind_failure)
{
	OrvaClass *delegate_class = orva_class_from_orva_type (((OrvaReflectionTypeObject *) type)->type);
	OrvaMethod *method = ((OrvaReflectionMethodObject *) info)->method;
	orva_icall_class_init_checked (delegate_class);
	if (delegate_class->parent != orva_defaults.multicastdelegate_class)
		orva_raise_exception (orva_get_exception_execution_engine (
		        ORVA_ICALL_CHECK_MESSAGE ("delegate_class->parent == orva_defaults.multicastdelegate_class")));
	if (orva_security_get_mode () == ORVA_SECURITY_MODE_CORE_CLR &&
	        !orva_security_core_clr_ensure_delegate_creation (method, throw_on_bind_failure))
		return NULL;

	OrvaDomain *domain = orva_object_domain (type);
	OrvaObject *delegate = orva_object_new (domain, delegate_class);
	gpointer func;
	if (method->dynamic) {
		/* A trampoline to a dynamic method would never be freed: compile it now. */
		func = orva_compile_method (method);
	} else {
		if (target && (method->flags & METHOD_ATTRIBUTE_VIRTUAL) && orva_object_class (target) != method->klass)
			method = orva_object_get_virtual_method (target, method);
		func = orva_create_ftnptr (domain, orva_runtime_create_jump_trampoline (domain, method, TRUE));
	}
	orva_delegate_ctor_with_method (delegate, target, func, method);
	/* The delegate holds the DynamicMethod, whose collection frees the code it calls. */
	if (method->dynamic) {
		/* info may be the runtime's method object of a DynamicMethod's method (say from
		 * GetCurrentMethod): the delegate holds the DynamicMethod itself. */
		OrvaObject *dm = orva_dynamic_method_object (method);
		orva_gc_wbarrier_set_field (delegate, &((OrvaDelegate *) delegate)->method_info, dm ? dm : info);
	}
	return delegate;
}

void
ves_icall_System_Delegate_SetMulticastInvoke (OrvaDelegate *self)
{
	self->invoke_impl = orva_runtime_create_delegate_trampoline (orva_object_class (&self->object));
}

gpointer
ves_icall_RuntimeMethod_GetFunctionPointer (OrvaMethod *method)
{
	return orva_compile_method (method);
}

void
ves_icall_OrvaMethodMessage_InitMessage (OrvaObject *self, OrvaObject *method, OrvaArray *out_args)
{
	orva_message_init (orva_object_domain (self), self, method, out_args);
}

static void
raise_no_conversions (void)
{
	orva_raise_exception (orva_get_exception_not_supported ("Delegate marshalling is not available"));
}

/* GetDelegateForFunctionPointerInternal, with its argument checks, is with the other Marshal
 * internal calls. */

gpointer
ves_icall_System_Runtime_InteropServices_Marshal_GetFunctionPointerForDelegateInternal (OrvaObject *delegate)
{
	if (!orva_delegate_to_ftnptr)
		raise_no_conversions ();
	return orva_delegate_to_ftnptr (delegate);
}

} // extern "C"
