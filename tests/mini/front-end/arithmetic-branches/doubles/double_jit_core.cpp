// JIT-core, runtime and marshalling services: helper wrappers, generic-context masks, method
// runtime generic contexts, the keep-alive holder, the helpers called by address.
#include "tests/mini/front-end/arithmetic-branches/doubles/front_end_doubles.h"

extern "C" gconstpointer
orva_icall_get_wrapper (OrvaJitICallInfo *info)
{
	return info->wrapper ? info->wrapper : info->func;
}

extern "C" int
orva_class_check_context_used (OrvaClass *klass)
{
	auto it = test_context_used ().find (klass);
	return it == test_context_used ().end () ? 0 : it->second;
}

extern "C" gpointer
orva_method_lookup_rgctx (OrvaVTable *vtable, OrvaGenericInst *)
{
	++test_mrgctx_lookups;
	return (char *) vtable + 0x1000;
}

extern "C" void
orva_cfg_keep_object_alive (OrvaCompile *, OrvaObject *obj)
{
	test_kept_alive ().push_back (obj);
}

extern "C" gpointer
orva_marshal_get_wrapper_info (OrvaMethod *)
{
	return &test_wrapper_subtype;
}

extern "C" void
orva_profiler_method_leave (OrvaMethod *)
{
}

extern "C" OrvaObject *
orva_thread_get_undeniable_exception (void)
{
	return nullptr;
}
