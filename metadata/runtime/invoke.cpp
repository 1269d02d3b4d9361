/*
 * invoke.cpp: the hook records the JIT fills at start-up and the calls into managed code made
 * through them: runtime invoke, parameterless construction, virtual-method lookup, ToString and
 * delegates.
 */
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/reflection-cache.h"

#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image-name.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/member-loader.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/loader/attributes.h"
#include "metadata/types/marshal-hooks.h"


// Tested against the mask from orva_profiler_get_events to decide whether an invoke is reported.
#define PROFILE_METHOD_INVOKE 0x10000

// Both records are held by value and start zeroed, so a member is NULL until a record that sets it
// is installed.
static OrvaRuntimeCallbacks callbacks;
static OrvaRuntimeExceptionHandlingCallbacks eh_callbacks;

// These hooks are NULL until installed, and their users differ on that: the JIT trampoline has a
// fallback, freeing skips the hook, compiling and invoking end in orvaeg_error, and the jump and
// delegate trampolines assert.
static OrvaTrampoline jit_trampoline_hook;
static OrvaJumpTrampoline jump_trampoline_hook;
static OrvaDelegateTrampoline delegate_trampoline_hook;
static OrvaImtThunkBuilder imt_thunk_builder;
static OrvaCompileFunc compile_method_hook;
static OrvaFreeMethodFunc free_method_hook;
static OrvaInvokeFunc runtime_invoke_hook;
static gboolean no_exec;

// The record is copied, so later changes to the caller's structure have no effect here; a second
// call replaces every member.
extern "C" void
orva_install_callbacks (OrvaRuntimeCallbacks *cbs)
{
	callbacks = *cbs;
}

// Returns the live record and not a copy: a write through the pointer changes what the functions
// here use.
extern "C" OrvaRuntimeCallbacks *
orva_get_runtime_callbacks (void)
{
	return &callbacks;
}

extern "C" void
orva_install_eh_callbacks (OrvaRuntimeExceptionHandlingCallbacks *cbs)
{
	eh_callbacks = *cbs;
}

extern "C" OrvaRuntimeExceptionHandlingCallbacks *
orva_get_eh_callbacks (void)
{
	return &eh_callbacks;
}

extern "C" void
orva_install_trampoline (OrvaTrampoline func)
{
	jit_trampoline_hook = func;
}
extern "C" void
orva_install_jump_trampoline (OrvaJumpTrampoline func)
{
	jump_trampoline_hook = func;
}
extern "C" void
orva_install_delegate_trampoline (OrvaDelegateTrampoline func)
{
	delegate_trampoline_hook = func;
}
extern "C" void
orva_install_imt_thunk_builder (OrvaImtThunkBuilder func)
{
	imt_thunk_builder = func;
}
// Gives NULL as long as no builder is installed.
extern "C" OrvaImtThunkBuilder
orva_get_imt_thunk_builder (void)
{
	return imt_thunk_builder;
}
extern "C" void
orva_install_compile_method (OrvaCompileFunc func)
{
	compile_method_hook = func;
}
extern "C" void
orva_install_free_method (OrvaFreeMethodFunc func)
{
	free_method_hook = func;
}
extern "C" void
orva_install_runtime_invoke (OrvaInvokeFunc func)
{
	runtime_invoke_hook = func;
}

extern "C" void
orva_runtime_set_no_exec (gboolean val)
{
	no_exec = val;
}
extern "C" gboolean
orva_runtime_get_no_exec (void)
{
	return no_exec;
}

// Without a hook the method descriptor itself is returned; that value identifies the method but is
// not code to jump to.
extern "C" gpointer
arch_create_jit_trampoline (OrvaMethod *method)
{
	return jit_trampoline_hook ? jit_trampoline_hook (method) : (gpointer) method;
}

extern "C" gpointer
orva_compile_method (OrvaMethod *method)
{
	// The call below relies on orvaeg_error not returning.
	if (!compile_method_hook)
		orvaeg_error ("compile method called on uninitialized runtime");
	return compile_method_hook (method);
}

/* The marshalling layer's start-up installs the thunk wrapper; a program without it has no
 * way to call managed code from native code. */
extern "C" gpointer
orva_method_get_unmanaged_thunk (OrvaMethod *method)
{
	orvaeg_assert (orva_marshal_hooks.get_thunk_invoke_wrapper);
	// What is compiled is the wrapper built for the method, so the address returned is that of the
	// wrapper's code.
	return orva_compile_method (orva_marshal_hooks.get_thunk_invoke_wrapper (method));
}

extern "C" gpointer
orva_runtime_create_jump_trampoline (OrvaDomain *domain, OrvaMethod *method, gboolean add_sync_wrapper)
{
	orvaeg_assert (jump_trampoline_hook);
	return jump_trampoline_hook (domain, method, add_sync_wrapper);
}

// The trampoline is made for the current domain, whereas orva_delegate_ctor_with_method uses the
// domain of the delegate object.
extern "C" gpointer
orva_runtime_create_delegate_trampoline (OrvaClass *klass)
{
	orvaeg_assert (delegate_trampoline_hook);
	return delegate_trampoline_hook (orva_domain_get (), klass);
}


// The order matters: the hook and the clearing of a dynamic method's object both still need the
// descriptor, which orva_free_method releases last. The caller must not use method afterwards.
extern "C" void
orva_runtime_free_method (OrvaDomain *domain, OrvaMethod *method)
{
	if (free_method_hook)
		free_method_hook (domain, method);
	if (method->dynamic)
		orva_method_clear_object (domain, method);
	orva_free_method (method);
}

// Without the callback a function pointer is the code address itself; orva_get_addr_from_ftnptr
// makes the same assumption in the other direction.
extern "C" gpointer
orva_create_ftnptr (OrvaDomain *domain, gpointer addr)
{
	return callbacks.create_ftnptr ? callbacks.create_ftnptr (domain, addr) : addr;
}

extern "C" gpointer
orva_get_addr_from_ftnptr (gpointer descr)
{
	return callbacks.get_addr_from_ftnptr ? callbacks.get_addr_from_ftnptr (descr) : descr;
}

// Needs an installed record with raise_exception_with_ctx set, and that handler must not come
// back: returning from it hits the assertion.
extern "C" void
orva_raise_exception_with_context (OrvaException *ex, void *ctx)
{
	eh_callbacks.raise_exception_with_ctx (ex, ctx);
	orvaeg_assert_not_reached ();
}

extern "C" OrvaObject *
orva_runtime_invoke (OrvaMethod *method, void *obj, void **params, OrvaObject **exc)
{
	// No-exec mode only prints a warning; the invocation still goes ahead.
	if (no_exec) {
		char *name = orva_method_full_name (method, TRUE);
		orvaeg_warning ("Invoking method '%s' when running in no-exec mode.\n", name);
		orvaeg_g_free (name);
	}
	// The mask is read once, so the start and end reports stay paired even if the profiler's
	// events change during the call.
	gboolean report = (orva_profiler_get_events () & PROFILE_METHOD_INVOKE) != 0;
	if (report)
		orva_profiler_method_start_invoke (method);
	if (!runtime_invoke_hook)
		orvaeg_error ("runtime invoke called on uninitialized runtime");
	OrvaObject *result = runtime_invoke_hook (method, obj, params, exc);
	if (report)
		orva_profiler_method_end_invoke (method);
	return result;
}

// The data of a boxed value starts right behind the object header.
static gpointer
unboxed_address (OrvaObject *obj)
{
	return (char *) obj + sizeof (OrvaObject);
}

// Runs the parameterless constructor on an object that is already allocated. A class without one
// is a fatal error, and as exc is NULL the caller gets no exception object back.
extern "C" void
orva_runtime_object_init (OrvaObject *this_obj)
{
	OrvaClass *klass = orva_object_class (this_obj);
	OrvaMethod *ctor = orva_class_get_method_from_name (klass, ".ctor", 0);
	if (!ctor) {
		char *name = orva_type_get_full_name (klass);
		orvaeg_error ("Could not lookup zero argument constructor for class %s", name);
	}
	orva_runtime_invoke (ctor, klass->valuetype ? unboxed_address (this_obj) : (void *) this_obj, NULL, NULL);
}

// Finds the implementation that a call of method on obj reaches. Final and non-virtual methods are
// their own answer; otherwise the slot is looked up in the vtable of the object's class.
extern "C" OrvaMethod *
orva_object_get_virtual_method (OrvaObject *obj, OrvaMethod *method)
{
	if ((method->flags & METHOD_ATTRIBUTE_FINAL) || !(method->flags & METHOD_ATTRIBUTE_VIRTUAL))
		return method;
	OrvaClass *klass = orva_object_class (obj);
	orva_class_setup_vtable (klass, NULL, 0);
	int slot = method->slot;
	// An inflated method may not have its slot yet. It shares the slot of the method it was
	// inflated from, and storing it here spares later calls this step.
	if (slot == -1) {
		orvaeg_assert (method->is_inflated);
		OrvaMethod *declaring = ((OrvaMethodInflated *) method)->declaring;
		orvaeg_assert (declaring->slot != -1);
		slot = declaring->slot;
		method->slot = slot;
	}
	OrvaMethod *res;
	if (method->klass->flags & TYPE_ATTRIBUTE_INTERFACE) {
		gboolean variance_used = FALSE;
		// An interface method's slot counts from where the interface starts in the class's vtable:
		// offset 5 and slot 2 give entry 7. The assertion requires a positive offset, so obj must
		// implement the interface.
		int iface_offset = orva_class_interface_offset_with_variance (klass, method->klass, &variance_used);
		orvaeg_assert (iface_offset > 0);
		res = orva_class_get_vtable_entry (klass, iface_offset + slot);
	} else {
		res = orva_class_get_vtable_entry (klass, slot);
	}
	// A generic method has one vtable entry for all its instantiations, so the type arguments are
	// applied again: asking for M<int> gives the override's M<int>.
	if (res && method->is_inflated)
		res = orva_class_inflate_generic_method (res, &((OrvaMethodInflated *) method)->context);
	orvaeg_assert (res);
	return res;
}

extern "C" OrvaString *
orva_object_to_string (OrvaObject *obj, OrvaObject **exc)
{
	static OrvaMethod *to_string;
	orvaeg_assert (obj);
	// Object's own ToString is searched once and kept; it only supplies the slot from which each
	// object's override is found.
	if (!to_string) {
		OrvaClass *object_class = orva_defaults.object_class;
		orva_class_setup_methods (object_class);
		for (guint32 i = 0; i < object_class->method.count; i++) {
			OrvaMethod *m = object_class->methods [i];
			// The name alone is not enough: the match must also be public, virtual and without
			// parameters.
			if (!strcmp (m->name, "ToString") && orva_method_signature (m)->param_count == 0 &&
			        (m->flags & METHOD_ATTRIBUTE_VIRTUAL) &&
			        (m->flags & METHOD_ATTRIBUTE_MEMBER_ACCESS_MASK) == METHOD_ATTRIBUTE_PUBLIC) {
				to_string = m;
				break;
			}
		}
		orvaeg_assert (to_string);
	}
	OrvaMethod *method = orva_object_get_virtual_method (obj, to_string);
	// The class that declares the method decides, not that of the object. Int32.ToString gets the
	// address of the data in the box, while a struct that inherits ToString from System.ValueType
	// passes the whole box.
	void *target = method->klass->valuetype ? unboxed_address (obj) : (void *) obj;
	return (OrvaString *) orva_runtime_invoke (method, target, NULL, exc);
}

// Gives NULL for a class whose setup failed, which is why the methods are set up before
// exception_type is read. The count of -1 accepts any number of parameters, since delegate
// signatures differ.
static OrvaMethod *
delegate_method (OrvaClass *klass, const char *name)
{
	orva_class_setup_methods (klass);
	if (klass->exception_type)
		return NULL;
	return orva_class_get_method_from_name (klass, name, -1);
}

extern "C" OrvaMethod *
orva_get_delegate_invoke (OrvaClass *klass)
{
	return delegate_method (klass, "Invoke");
}
extern "C" OrvaMethod *
orva_get_delegate_begin_invoke (OrvaClass *klass)
{
	return delegate_method (klass, "BeginInvoke");
}
extern "C" OrvaMethod *
orva_get_delegate_end_invoke (OrvaClass *klass)
{
	return delegate_method (klass, "EndInvoke");
}

// The delegate itself is the instance that Invoke runs on. A class without a usable Invoke is a
// fatal error, not an exception.
extern "C" OrvaObject *
orva_runtime_delegate_invoke (OrvaObject *delegate, void **params, OrvaObject **exc)
{
	OrvaClass *klass = orva_object_class (delegate);
	OrvaMethod *invoke = orva_get_delegate_invoke (klass);
	if (!invoke) {
		char *name = orva_type_get_full_name (klass);
		orvaeg_error ("Could not lookup delegate invoke method for delegate %s", name);
	}
	return orva_runtime_invoke (invoke, delegate, params, exc);
}

extern "C" void
orva_delegate_ctor_with_method (OrvaObject *this_obj, OrvaObject *target, gpointer addr, OrvaMethod *method)
{
	orvaeg_assert (this_obj);
	orvaeg_assert (addr);
	OrvaDelegate *delegate = (OrvaDelegate *) this_obj;
	// A NULL method leaves the field as it was; orva_delegate_ctor passes NULL when no JIT record
	// covers the address.
	if (method)
		delegate->method = method;
	delegate->method_ptr = addr;
	// The target is a managed reference inside a managed object, so the store goes through the
	// write barrier; method_ptr is a plain code address and needs none.
	orva_gc_wbarrier_set_field (this_obj, &delegate->target, target);
	orvaeg_assert (delegate_trampoline_hook);
	delegate->invoke_impl = delegate_trampoline_hook (this_obj->vtable->domain, this_obj->vtable->klass);
}

extern "C" void
orva_delegate_ctor (OrvaObject *this_obj, OrvaObject *target, gpointer addr)
{
	orvaeg_assert (addr);
	OrvaDomain *domain = orva_domain_get ();
	// The lookup needs the real code address, but the delegate is given addr as it came in.
	char *code = (char *) orva_get_addr_from_ftnptr (addr);
	OrvaJitInfo *ji = orva_jit_info_table_find (domain, code);
	// Code missing from the current domain's table may be registered in the root domain, so that
	// table is tried second.
	if (!ji && domain != orva_get_root_domain ())
		ji = orva_jit_info_table_find (orva_get_root_domain (), code);
	OrvaMethod *method = NULL;
	if (ji) {
		method = orva_jit_info_get_method (ji);
		// The code must not belong to a method of an open generic type definition.
		orvaeg_assert (!method->klass->generic_container);
	}
	orva_delegate_ctor_with_method (this_obj, target, addr, method);
	/* The delegate holds the DynamicMethod whose collection would free the code it calls. */
	OrvaObject *dm = method ? orva_dynamic_method_object (method) : NULL;
	// For a method that has no such object dm is NULL, and method_info is left alone.
	if (dm)
		orva_gc_wbarrier_set_field (this_obj, &((OrvaDelegate *) this_obj)->method_info, dm);
}
