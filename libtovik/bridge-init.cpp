// bridge-init.cpp: binds the managed platform assembly: the options record it fills with its
// callbacks, the names the native side looks up in it, opening and registering the bundle's
// assemblies, and the collection pump of debug tracking.
#include "bridge-init.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "exceptions.h"
#include "startup.h"
#include "toggle-refs.h"
#include "trampolines.h"
#include "cocoa-threads.h"

#include "metadata/gc/gc-services.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "orvaeg/orvaeg.h"
#include "platform/foundation/foundation.h"
#include "platform/objc/exception.h"

// Start-up runs through tovik_init, which opens the binding, resolves its classes, methods and
// fields into globals, and passes a record to the managed Initialize method. The callbacks that
// come back in that record are copied into more globals, and only then is the binding registered.
// A static class map has to be set before this, because it is copied into the record once and also
// turns registration off. A required name that is missing ends the process, so later code uses the
// globals without null checks.
static_assert (sizeof (void *) == 4, "the record is laid out for 32-bit pointers");
static_assert (offsetof (TovikInitializationOptions, size) == 0);
static_assert (offsetof (TovikInitializationOptions, callbacks) == 4);
static_assert (sizeof (TovikManagedCallbacks) == 17 * 4);
// The offsets add up from 4-byte fields: size takes 4, 17 callbacks take 68 and end at 72, 16
// trampolines take 64 and end at 136, and four more words reach 152. The managed side reads the
// same layout, so a field added here must be added there too.
static_assert (offsetof (TovikInitializationOptions, trampolines) == 72);
static_assert (sizeof (TovikTrampolines) == 16 * 4);
static_assert (offsetof (TovikInitializationOptions, new_refcount) == 136);
static_assert (offsetof (TovikInitializationOptions, map_count) == 140);
static_assert (offsetof (TovikInitializationOptions, class_map) == 144);
static_assert (offsetof (TovikInitializationOptions, use_old_dynamic_registrar) == 148);
static_assert (sizeof (TovikInitializationOptions) == 152);

// Where problems with a broken bundle are to be reported.
#define TOVIK_BUG_REPORT_ADDRESS "the project's issue tracker"

extern "C" {
// Takes effect only while tovik_use_new_assemblies is off; tovik_init passes 0 otherwise.
int32_t use_old_dynamic_registrar = 0;

// The callbacks the binding writes into the record, called by the bridge.
void *tovik_get_class;
void *tovik_get_selector;
void *get_method_for_selector;
void *tovik_try_get_nsobject;
void *tovik_get_nsobject;
void *tovik_get_handle_for_inative_object;
void *tovik_unregister_object;
void *get_method_direct;
void *get_generic_method_direct;
void *tovik_try_get_or_construct_nsobject;
void *tovik_get_inative_object_dynamic;
void *tovik_get_inative_object_static;
void *tovik_get_nsobject_with_type;
void *dispose_managed_object;
void *tovik_is_parameter_transient;
void *get_method_and_object_for_selector;
void *throw_tovik_exception;

// What the bridge looks up in the binding.
OrvaImage *tovik_image;
OrvaClass *tovik_inativeobject_class;
OrvaClass *tovik_nsobject_class;
OrvaClass *tovik_transient_attribute_class;
OrvaMethod *tovik_register_nsobject;
OrvaMethod *tovik_tovik_exception_intptr_ctor;
OrvaMethod *tovik_register_assembly;
OrvaMethod *tovik_inativeobject_get_handle;
OrvaMethod *tovik_runtime_get_wrapper_creator;
OrvaMethod *tovik_runtime_create_block_proxy;
OrvaMethod *tovik_register_path;
OrvaClassField *tovik_nsobject_handle_field;
OrvaClassField *tovik_nsobject_flags_field;
OrvaClassField *tovik_class_handle_field;
OrvaClassField *tovik_selector_handle_field;

// The static class map, handed on to the binding untouched.
bool has_classmap = false;
void *class_map = NULL;
int32_t map_count = 0;
}

// The namespace must follow the same switch as the assembly name in tovik_init: with new
// assemblies Runtime is ObjCRuntime.Runtime, otherwise Tovik.ObjCRuntime.Runtime. A mismatch would
// stop start-up at the first class lookup.
static const char *
objcruntime_ns (void)
{
	return tovik_use_new_assemblies ? "ObjCRuntime" : "Tovik.ObjCRuntime";
}

static const char *
foundation_ns (void)
{
	return tovik_use_new_assemblies ? "Foundation" : "Tovik.Foundation";
}

// Does not return, and tovik_open_assembly relies on that. The kind carries its own trailing space
// because the format has none: "required " gives "required assembly", an empty kind gives just
// "assembly".
static void
could_not_find (const char *kind, const char *name)
{
	NSLog (STANDIN_STR ("Tovik: Could not find the %sassembly '%s' in the app. This is usually fixed by cleaning and rebuilding your project; if that doesn't work, please file a bug report: " TOVIK_BUG_REPORT_ADDRESS), kind, name);
	// The runtime's threads (the collection pump, the IDE link) are running: exit handlers would
	// tear the runtime down under them, so the process ends without them.
	fflush (NULL);
	// _exit skips the flushing of stdio buffers as well as the exit handlers, hence the explicit
	// fflush before it.
	_exit (1);
}

// Returns a loaded assembly or ends the process. The .tovik-32 folder inside the bundle is tried
// first, so a copy there wins over one of the same name in the bundle's root.
extern "C" OrvaAssembly *
tovik_open_assembly (const char *name)
{
	const char *bundle = tovik_get_bundle_path ();
	char *path = orvaeg_g_strdup_printf ("%s/.tovik-32/%s", bundle, name);
	if (!orvaeg_g_file_test (path, ORVAEG_FILE_TEST_EXISTS)) {
		orvaeg_g_free (path);
		path = orvaeg_g_strdup_printf ("%s/%s", bundle, name);
	}
	// Checks whichever path is left: the first one if it existed, otherwise the fallback. A file
	// absent from both places is thus reported apart from one that exists but does not load.
	if (!orvaeg_g_file_test (path, ORVAEG_FILE_TEST_EXISTS))
		could_not_find ("", name);
	OrvaAssembly *assembly = orva_assembly_open (path, NULL);
	orvaeg_g_free (path);
	if (!assembly)
		could_not_find ("required ", name);
	return assembly;
}

// Searches tovik_image alone, so it can be used only after tovik_init has set that image. The
// result is never null, since a failed lookup aborts.
extern "C" OrvaClass *
get_class_from_name (const char *name_space, const char *name)
{
	OrvaClass *klass = orva_class_from_name (tovik_image, name_space, name);
	if (!klass) {
		fprintf (stderr, "Qelvan.iOS: Fatal error: failed to load the class '%s.%s'\n.", name_space, name);
		abort ();
	}
	return klass;
}

// The binding's members are looked up as strictly as its classes: a missing one stops the
// process at once, naming it, rather than at its first use.
static OrvaMethod *
get_method (OrvaClass *klass, const char *name, int param_count)
{
	OrvaMethod *method = orva_class_get_method_from_name (klass, name, param_count);
	if (!method) {
		fprintf (stderr, "Qelvan.iOS: Fatal error: failed to load the method '%s.%s.%s'\n.", klass->name_space, klass->name, name);
		abort ();
	}
	return method;
}

// Like get_method, returns only when the member exists. An optional field has to be looked up
// directly, as tovik_init does for Arch.
static OrvaClassField *
get_field (OrvaClass *klass, const char *name)
{
	OrvaClassField *field = orva_class_get_field_from_name (klass, name);
	if (!field) {
		fprintf (stderr, "Qelvan.iOS: Fatal error: failed to load the field '%s.%s.%s'\n.", klass->name_space, klass->name, name);
		abort ();
	}
	return field;
}

// Calls a static method, hence the null instance, with exactly one argument. A managed object is
// passed as its own pointer, a value type as the address of the value. The last null means that an
// exception is not handed back here, unlike the calls in blocks.cpp that pass exc.
static void
invoke1 (OrvaMethod *method, void *arg)
{
	void *args [1] = { arg };
	orva_runtime_invoke (method, NULL, args, NULL);
}

// Does nothing when a static class map is present. Without one it needs tovik_register_assembly,
// so it must come after the lookups in tovik_init.
extern "C" void
tovik_register (OrvaAssembly *assembly)
{
	if (has_classmap)
		return;
	invoke1 (tovik_register_assembly, orva_assembly_get_object (orva_domain_get (), assembly));
}

// The assembly is opened and returned even when a class map makes the registration a no-op.
extern "C" OrvaAssembly *
tovik_open_and_register (const char *name)
{
	OrvaAssembly *assembly = tovik_open_assembly (name);
	tovik_register (assembly);
	return assembly;
}

extern "C" void
tovik_register_all (const char *path)
{
	if (has_classmap)
		return;
	invoke1 (tovik_register_path, orva_string_new (orva_domain_get (), path));
}

// Call before tovik_init: a later call would still switch registration off, although the binding
// had been given no map. Only the pointer is stored, so the map must outlive its use by the
// binding.
extern "C" void
tovik_setup_classmap (void *map, int32_t count)
{
	has_classmap = true;
	class_map = map;
	map_count = count;
}

// Thread body that forces a full collection, pauses for 1,000,000 microseconds and starts again,
// for the life of the process. The argument is an optional semaphore to post once the thread is
// attached. It lies on the creator's stack and is destroyed soon after the post, so it must not be
// touched again.
extern "C" void *
tovik_pump_gc (void *arg)
{
	orva_thread_attach (orva_get_root_domain ());
	if (arg)
		sem_post ((sem_t *) arg);
	for (;;) {
		orva_gc_collect (orva_gc_max_generation ());
		usleep (1000000);
	}
	return NULL;
}

// Copies the pointers out because the record they arrive in lives on the stack of tovik_init.
// Until this has run the globals are null. A new callback needs a field in the struct, a global, a
// line here and a new count in the size assertion.
extern "C" void
tovik_take_managed_callbacks (const TovikManagedCallbacks *callbacks)
{
	const TovikManagedCallbacks &cb = *callbacks;
	tovik_get_class = cb.tovik_get_class;
	tovik_get_selector = cb.tovik_get_selector;
	get_method_for_selector = cb.get_method_for_selector;
	tovik_try_get_nsobject = cb.tovik_try_get_nsobject;
	tovik_get_nsobject = cb.tovik_get_nsobject;
	tovik_get_handle_for_inative_object = cb.tovik_get_handle_for_inative_object;
	tovik_unregister_object = cb.tovik_unregister_object;
	get_method_direct = cb.get_method_direct;
	get_generic_method_direct = cb.get_generic_method_direct;
	tovik_try_get_or_construct_nsobject = cb.tovik_try_get_or_construct_nsobject;
	tovik_get_inative_object_dynamic = cb.tovik_get_inative_object_dynamic;
	tovik_get_inative_object_static = cb.tovik_get_inative_object_static;
	tovik_get_nsobject_with_type = cb.tovik_get_nsobject_with_type;
	dispose_managed_object = cb.dispose_managed_object;
	tovik_is_parameter_transient = cb.tovik_is_parameter_transient;
	get_method_and_object_for_selector = cb.get_method_and_object_for_selector;
	throw_tovik_exception = cb.throw_tovik_exception;
}

// Static storage keeps the table valid after tovik_init returns, whether or not the collector
// holds on to its address.
static OrvaGCFinalizerCallbacks finalizer_callbacks;

extern "C" void
tovik_init (void)
{
	finalizer_callbacks.version = ORVA_GC_FINALIZER_CALLBACKS_VERSION;
	finalizer_callbacks.is_class_finalization_aware = is_class_finalization_aware;
	finalizer_callbacks.object_queued_for_finalization = object_queued_for_finalization;
	orva_gc_register_finalizer_callbacks (&finalizer_callbacks);

	NSSetUncaughtExceptionHandler (tovik_exception_handler);

	const char *binding = tovik_use_new_assemblies ? "Qelvan.iOS.dll" : "tovik.dll";
	OrvaAssembly *assembly = tovik_open_assembly (binding);
	if (!assembly) {
		NSLog (STANDIN_STR ("Tovik: Failed to load %s."), binding);
		abort ();
	}
	// Must be set before the lookups below, which search this image.
	tovik_image = orva_assembly_get_image (assembly);

	const char *rt_ns = objcruntime_ns ();
	const char *fn_ns = foundation_ns ();
	OrvaClass *runtime = get_class_from_name (rt_ns, "Runtime");
	// The result is dropped on purpose: the call serves only to abort start-up if the class is
	// missing.
	get_class_from_name (rt_ns, "Method");
	OrvaClass *klass = get_class_from_name (rt_ns, "Class");
	OrvaClass *selector = get_class_from_name (rt_ns, "Selector");
	tovik_inativeobject_class = get_class_from_name (rt_ns, "INativeObject");
	OrvaClass *exception = get_class_from_name (fn_ns, "TovikException");
	tovik_nsobject_class = get_class_from_name (fn_ns, "NSObject");
	tovik_transient_attribute_class = get_class_from_name (rt_ns, "TransientAttribute");

	tovik_register_nsobject = get_method (runtime, "RegisterNSObject", -1);
	// Despite the name of the global, this is a method called Construct, not a constructor.
	tovik_tovik_exception_intptr_ctor = get_method (exception, "Construct", -1);
	// The count of one matches the single argument that invoke1 supplies below.
	OrvaMethod *initialize = get_method (runtime, "Initialize", 1);
	tovik_register_assembly = get_method (runtime, "RegisterAssembly", -1);
	tovik_inativeobject_get_handle = get_method (tovik_inativeobject_class, "get_Handle", 0);
	tovik_runtime_get_wrapper_creator = get_method (runtime, "GetBlockWrapperCreator", -1);
	tovik_runtime_create_block_proxy = get_method (runtime, "CreateBlockProxy", -1);
	tovik_register_path = get_method (runtime, "RegisterAll", -1);

	tovik_nsobject_handle_field = get_field (tovik_nsobject_class, "handle");
	tovik_nsobject_flags_field = get_field (tovik_nsobject_class, "flags");
	tovik_class_handle_field = get_field (klass, "handle");
	tovik_selector_handle_field = get_field (selector, "handle");
	// Looked up without get_field, so a binding that lacks the field still starts. The value is
	// stored before Initialize runs, which can therefore already read it.
	OrvaClassField *arch = orva_class_get_field_from_name (runtime, "Arch");
	if (arch) {
		int32_t value = 1;
		orva_field_static_set_value (orva_class_vtable (orva_domain_get (), runtime), arch, &value);
	}

	TovikInitializationOptions options;
	// Zeroing first leaves a null pointer for any callback the binding does not fill in.
	memset (&options, 0, sizeof (options));
	options.size = sizeof (options);
	options.trampolines = trampolines;
	options.new_refcount = tovik_new_refcount ? 1 : 0;
	options.map_count = map_count;
	options.class_map = class_map;
	// The conditional applies to the whole conjunction: new assemblies off and the old registrar
	// asked for give 1, every other combination 0.
	options.use_old_dynamic_registrar = !tovik_use_new_assemblies && use_old_dynamic_registrar ? 1 : 0;
	// An IntPtr argument travels as the address of its value.
	void *record = &options;
	invoke1 (initialize, &record);

	// Has to follow Initialize, which fills this part of the record, and precede registration,
	// which runs managed code again.
	tovik_take_managed_callbacks (&options.callbacks);

	tovik_register (assembly);

	install_nsautoreleasepool_hooks ();

	if (tovik_enable_debug_tracking) {
		NSZombieEnabled = YES;
		// Start-up goes on once the thread is attached: a process that ends at once (a missing
		// assembly, a short app) would otherwise run its exit handlers, which free the handle
		// table, while the thread still attaches.
		sem_t attached;
		sem_init (&attached, 0, 0);
		pthread_t thread;
		// The wait happens only if the thread was created; otherwise nobody would post and
		// start-up would hang. A signal can end sem_wait early with EINTR, and going on then would
		// destroy the semaphore before the thread has posted it. The thread is not joined, as it
		// never ends by itself.
		if (pthread_create (&thread, NULL, tovik_pump_gc, &attached) == 0)
			while (sem_wait (&attached) != 0 && errno == EINTR)
				;
		sem_destroy (&attached);
	}

	// The binding was told of the same setting through the record, so both sides must read the one
	// flag, and it must not change between the two reads.
	if (tovik_new_refcount)
		gc_enable_new_refcount ();
}
