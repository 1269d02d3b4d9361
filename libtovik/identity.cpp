// identity.cpp: the identity word of user-type objects and the retain, release and dealloc
// implementations that keep the managed peer's GC handle weak while the managed side is the native
// object's only owner and strong while anybody else owns it too.
#include "identity.h"

#include <assert.h>
#include <stddef.h>

#include "bridge-init.h"
#include "peers.h"
#include "toggle-refs.h"

#include "metadata/gc/gc-services.h"
#include "metadata/runtime/domain.h"
#include "mini/driver/jit-startup.h"

#define TOVIK_GCHANDLE_IVAR "__orvaObjectGCHandle"

extern "C" {
pthread_mutex_t refcount_mutex = PTHREAD_MUTEX_INITIALIZER;
}

namespace {

id
send (id self, const char *sel)
{
	return STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (self, sel_registerName (sel));
}

NSUInteger
retain_count (id self)
{
	return STANDIN_FN_CAST (NSUInteger (*) (id, SEL), objc_msgSend) (self, sel_registerName ("retainCount"));
}

void
set_raw_gchandle (id self, uint32_t word)
{
	object_setInstanceVariable (self, TOVIK_GCHANDLE_IVAR, (void *) (uintptr_t) word);
}

void
unregister_object (id self, OrvaObject *managed)
{
	if (tovik_unregister_object != NULL)
		((void (*) (id, OrvaObject *)) tovik_unregister_object) (self, managed);
}

} // namespace

extern "C" {
uint32_t
get_raw_gchandle (id self)
{
	void *word = NULL;
	if (object_getInstanceVariable (self, TOVIK_GCHANDLE_IVAR, &word) == NULL)
		return 0;
	return (uint32_t) (uintptr_t) word;
}

uint32_t
get_gchandle (id self)
{
	return get_raw_gchandle (self) & ~MANAGED_REF_BIT;
}

uint32_t
tovik_get_gchandle (id self)
{
	return get_gchandle (self);
}

bool
has_managed_ref (id self)
{
	return (get_raw_gchandle (self) & MANAGED_REF_BIT) != 0;
}

bool
is_user_type (id self)
{
	Class cls = (Class) send (self, "class");
	if (class_getMethodImplementation (cls, sel_registerName ("retain")) == (IMP) tovik_retain_trampoline)
		return true;
	return class_getInstanceVariable (cls, TOVIK_GCHANDLE_IVAR) != NULL;
}

void
tovik_create_gchandle (id self, OrvaObject *managed, uint32_t flags, bool force_weak)
{
	bool weak = force_weak || retain_count (self) == 1;
	uint32_t gchandle = weak ? orva_gchandle_new_weakref (managed, TRUE) : orva_gchandle_new (managed, FALSE);
	if ((gchandle & MANAGED_REF_BIT) != 0)
		__assert_fail ("(gchandle & MANAGED_REF_BIT) == 0", "tovik-glue", __LINE__, "tovik_create_gchandle");
	set_raw_gchandle (self, flags | gchandle);
}

void
tovik_switch_gchandle (id self, bool to_weak)
{
	if (orva_domain_get () == NULL)
		orva_jit_thread_attach (NULL);
	uint32_t old_gchandle = get_gchandle (self);
	OrvaObject *managed = old_gchandle != 0 ? orva_gchandle_get_target (old_gchandle)
	                                         : get_managed_object_for_ptr (self, false);
	// The new handle exists before the old one goes, so that something holds the peer throughout.
	uint32_t gchandle = to_weak ? orva_gchandle_new_weakref (managed, TRUE) : orva_gchandle_new (managed, FALSE);
	if (old_gchandle != 0)
		orva_gchandle_free (old_gchandle);
	set_raw_gchandle (self, gchandle | MANAGED_REF_BIT);
	tv_dummy_use (managed);
}

void
tovik_free_gchandle (id self, uint32_t gchandle)
{
	if (gchandle == 0)
		return;
	orva_gchandle_free (gchandle);
	set_raw_gchandle (self, 0);
}

void
tovik_create_managed_ref (id self, OrvaObject *managed, bool retain)
{
	if (is_user_type (self) && get_gchandle (self) == 0)
		tovik_create_gchandle (self, managed, MANAGED_REF_BIT, !retain);
	if (retain)
		send (self, "retain");
	tv_dummy_use (managed);
}

void
tovik_release_managed_ref (id self, OrvaObject *managed)
{
	if (is_user_type (self)) {
		// Under the mutex, so that a release switching the handle on another thread cannot set the
		// bit again after it is cleared here.
		pthread_mutex_lock (&refcount_mutex);
		set_raw_gchandle (self, get_gchandle (self));
		pthread_mutex_unlock (&refcount_mutex);
		send (self, "release");
	} else {
		// The collecting thread takes the peer lock while it holds the collector's allocation lock:
		// managed code (the unregister) and a release that deallocates must run outside it.
		unregister_object (self, managed);
		tovik_framework_peer_lock ();
		if (retain_count (self) != 1) {
			send (self, "release");
			tovik_framework_peer_unlock ();
		} else {
			tovik_framework_peer_unlock ();
			send (self, "release");
		}
	}
	tv_dummy_use (managed);
}

id
tovik_retain_trampoline (id self, SEL sel)
{
	// The count test, the switch and the inherited retain are one step: a release on another
	// thread in between would see a count that no longer holds.
	pthread_mutex_lock (&refcount_mutex);
	if (retain_count (self) == 1 && has_managed_ref (self))
		tovik_switch_gchandle (self, false);
	id result = invoke_objc_method_implementation (self, sel);
	pthread_mutex_unlock (&refcount_mutex);
	return result;
}

id
tovik_release_trampoline (id self, SEL sel)
{
	pthread_mutex_lock (&refcount_mutex);
	NSUInteger count = retain_count (self);
	if (count == 2 && has_managed_ref (self))
		tovik_switch_gchandle (self, true);
	if (count >= 2) {
		// Cannot deallocate: done under the mutex like the retain.
		id result = invoke_objc_method_implementation (self, sel);
		pthread_mutex_unlock (&refcount_mutex);
		return result;
	}
	// The last release deallocates, which runs managed code and may retain or release other
	// objects: never under the mutex.
	pthread_mutex_unlock (&refcount_mutex);
	return invoke_objc_method_implementation (self, sel);
}

void
tovik_dealloc_trampoline (id self, SEL sel)
{
	uint32_t gchandle = get_gchandle (self);
	unregister_object (self, orva_gchandle_get_target (gchandle));
	tovik_free_gchandle (self, gchandle);
	invoke_objc_method_implementation (self, sel);
}

id
invoke_objc_method_implementation (id self, SEL sel)
{
	Class cls = object_getClass (self);
	Class super = class_getSuperclass (cls);
	IMP imp = class_getMethodImplementation (cls, sel);
	// Ancestors that inherited the same implementation (a managed subclass of a managed subclass)
	// are skipped.
	while (super != Nil && class_getMethodImplementation (super, sel) == imp)
		super = class_getSuperclass (super);
	struct objc_super record = { self, super };
	return STANDIN_FN_CAST (id (*) (struct objc_super *, SEL), objc_msgSendSuper) (&record, sel);
}

__attribute__ ((noinline)) void *
tv_dummy_use (void *p)
{
	__asm__ volatile ("" : : "r"(p) : "memory");
	return p;
}
}
