/* The profiler's callbacks and events, one list. profiler.h makes the callback fields of
 * OrvaProfilerDesc from it, profiler.cpp the installers and the dispatchers.
 *
 * ORVA_PROFILER_INSTALLn (installer, type, field, ...)
 *     orva_profiler_install_<installer> sets n callback fields of the newest profiler, in
 *     the order of its parameters.
 * ORVA_PROFILER_FIELD (type, field)
 *     a callback field whose installer does more than store it (profiler.cpp).
 * ORVA_PROFILER_EVENT (event, mask bit, field, (parameters), (arguments))
 *     orva_profiler_<event> calls the field of every profiler whose mask has the bit (0: every
 *     profiler) with the profiler's data and the arguments.
 * ORVA_PROFILER_LOAD_EVENT (event, name, mask bit, type, parameter, start load, start unload,
 *                           end unload)
 *     orva_profiler_<event> (parameter, code) calls the field the load or unload code names.
 *
 * No include guard: the includer defines the macros it uses, as empty those it does not. */
ORVA_PROFILER_INSTALL4 (appdomain, OrvaProfileAppDomainFunc, domain_start_load, OrvaProfileAppDomainResult,
        domain_end_load, OrvaProfileAppDomainFunc, domain_start_unload, OrvaProfileAppDomainFunc,
        domain_end_unload)
ORVA_PROFILER_INSTALL4 (assembly, OrvaProfileAssemblyFunc, assembly_start_load, OrvaProfileAssemblyResult,
        assembly_end_load, OrvaProfileAssemblyFunc, assembly_start_unload, OrvaProfileAssemblyFunc,
        assembly_end_unload)
ORVA_PROFILER_INSTALL4 (module, OrvaProfileModuleFunc, module_start_load, OrvaProfileModuleResult, module_end_load,
        OrvaProfileModuleFunc, module_start_unload, OrvaProfileModuleFunc, module_end_unload)
ORVA_PROFILER_INSTALL4 (class, OrvaProfileClassFunc, class_start_load, OrvaProfileClassResult, class_end_load,
        OrvaProfileClassFunc, class_start_unload, OrvaProfileClassFunc, class_end_unload)
ORVA_PROFILER_INSTALL2 (jit_compile, OrvaProfileMethodFunc, jit_start, OrvaProfileMethodResult, jit_end)
ORVA_PROFILER_INSTALL1 (jit_end, OrvaProfileJitResult, jit_end2)
ORVA_PROFILER_INSTALL1 (method_free, OrvaProfileMethodFunc, method_free)
ORVA_PROFILER_INSTALL2 (method_invoke, OrvaProfileMethodFunc, method_start_invoke, OrvaProfileMethodFunc,
        method_end_invoke)
ORVA_PROFILER_INSTALL1 (transition, OrvaProfileMethodResult, man_unman_transition)
ORVA_PROFILER_INSTALL1 (allocation, OrvaProfileAllocFunc, allocation_cb)
ORVA_PROFILER_INSTALL1 (monitor, OrvaProfileMonitorFunc, monitor_event_cb)
ORVA_PROFILER_INSTALL1 (statistical, OrvaProfileStatFunc, statistical_cb)
ORVA_PROFILER_FIELD (OrvaProfileStatCallChainFunc, statistical_call_chain_cb)
ORVA_PROFILER_INSTALL2 (enter_leave, OrvaProfileMethodFunc, method_enter, OrvaProfileMethodFunc, method_leave)
ORVA_PROFILER_INSTALL3 (exception, OrvaProfileExceptionFunc, exception_throw_cb, OrvaProfileMethodFunc,
        exception_method_leave_cb, OrvaProfileExceptionClauseFunc, exception_clause_cb)
ORVA_PROFILER_INSTALL1 (iomap, OrvaProfileIomapFunc, iomap_cb)
ORVA_PROFILER_INSTALL2 (thread, OrvaProfileThreadFunc, thread_start, OrvaProfileThreadFunc, thread_end)
ORVA_PROFILER_INSTALL1 (thread_name, OrvaProfileThreadNameFunc, thread_name)
ORVA_PROFILER_INSTALL1 (coverage_filter, OrvaProfileCoverageFilterFunc, coverage_filter_cb)
ORVA_PROFILER_FIELD (OrvaProfileFunc, shutdown_callback)
ORVA_PROFILER_FIELD (OrvaProfileGCFunc, gc_event)
ORVA_PROFILER_FIELD (OrvaProfileGCResizeFunc, gc_heap_resize)
ORVA_PROFILER_INSTALL1 (gc_moves, OrvaProfileGCMoveFunc, gc_moves)
ORVA_PROFILER_INSTALL2 (gc_roots, OrvaProfileGCHandleFunc, gc_handle, OrvaProfileGCRootFunc, gc_roots)
ORVA_PROFILER_INSTALL1 (runtime_initialized, OrvaProfileFunc, runtime_initialized_event)
ORVA_PROFILER_INSTALL1 (code_chunk_new, OrvaProfilerCodeChunkNew, code_chunk_new)
ORVA_PROFILER_INSTALL1 (code_chunk_destroy, OrvaProfilerCodeChunkDestroy, code_chunk_destroy)
ORVA_PROFILER_INSTALL1 (code_buffer_new, OrvaProfilerCodeBufferNew, code_buffer_new)

ORVA_PROFILER_LOAD_EVENT (appdomain_event, "domain event", ORVA_PROFILE_APPDOMAIN_EVENTS, OrvaDomain *, domain,
        domain_start_load, domain_start_unload, domain_end_unload)
ORVA_PROFILER_EVENT (appdomain_loaded, ORVA_PROFILE_APPDOMAIN_EVENTS, domain_end_load,
        (OrvaDomain * domain, int result), (domain, result))
ORVA_PROFILER_LOAD_EVENT (assembly_event, "assembly event", ORVA_PROFILE_ASSEMBLY_EVENTS, OrvaAssembly *, assembly,
        assembly_start_load, assembly_start_unload, assembly_end_unload)
ORVA_PROFILER_EVENT (assembly_loaded, ORVA_PROFILE_ASSEMBLY_EVENTS, assembly_end_load,
        (OrvaAssembly * assembly, int result), (assembly, result))
ORVA_PROFILER_LOAD_EVENT (module_event, "module event", ORVA_PROFILE_MODULE_EVENTS, OrvaImage *, image,
        module_start_load, module_start_unload, module_end_unload)
ORVA_PROFILER_EVENT (module_loaded, ORVA_PROFILE_MODULE_EVENTS, module_end_load,
        (OrvaImage * image, int result), (image, result))
ORVA_PROFILER_LOAD_EVENT (class_event, "class event", ORVA_PROFILE_CLASS_EVENTS, OrvaClass *, klass,
        class_start_load, class_start_unload, class_end_unload)
ORVA_PROFILER_EVENT (class_loaded, ORVA_PROFILE_CLASS_EVENTS, class_end_load,
        (OrvaClass * klass, int result), (klass, result))
ORVA_PROFILER_EVENT (method_jit, ORVA_PROFILE_JIT_COMPILATION, jit_start, (OrvaMethod * method), (method))
ORVA_PROFILER_EVENT (method_free, ORVA_PROFILE_METHOD_EVENTS, method_free, (OrvaMethod * method), (method))
ORVA_PROFILER_EVENT (method_start_invoke, ORVA_PROFILE_METHOD_EVENTS, method_start_invoke,
        (OrvaMethod * method), (method))
ORVA_PROFILER_EVENT (method_end_invoke, ORVA_PROFILE_METHOD_EVENTS, method_end_invoke,
        (OrvaMethod * method), (method))
ORVA_PROFILER_EVENT (code_transition, ORVA_PROFILE_TRANSITIONS, man_unman_transition,
        (OrvaMethod * method, int result), (method, result))
ORVA_PROFILER_EVENT (allocation, ORVA_PROFILE_ALLOCATIONS, allocation_cb, (OrvaObject * obj, OrvaClass *klass),
        (obj, klass))
ORVA_PROFILER_EVENT (monitor_event, ORVA_PROFILE_MONITOR_EVENTS, monitor_event_cb,
        (OrvaObject * obj, OrvaProfilerMonitorEvent event), (obj, event))
ORVA_PROFILER_EVENT (stat_hit, ORVA_PROFILE_STATISTICAL, statistical_cb, (guchar * ip, void *context),
        (ip, context))
ORVA_PROFILER_EVENT (stat_call_chain, ORVA_PROFILE_STATISTICAL, statistical_call_chain_cb,
        (int call_chain_depth, guchar **ips, void *context), (call_chain_depth, ips, context))
ORVA_PROFILER_EVENT (method_enter, ORVA_PROFILE_ENTER_LEAVE, method_enter, (OrvaMethod * method), (method))
ORVA_PROFILER_EVENT (method_leave, ORVA_PROFILE_ENTER_LEAVE, method_leave, (OrvaMethod * method), (method))
ORVA_PROFILER_EVENT (exception_thrown, ORVA_PROFILE_EXCEPTIONS, exception_throw_cb, (OrvaObject * exception),
        (exception))
ORVA_PROFILER_EVENT (exception_method_leave, ORVA_PROFILE_EXCEPTIONS, exception_method_leave_cb,
        (OrvaMethod * method), (method))
ORVA_PROFILER_EVENT (exception_clause_handler, ORVA_PROFILE_EXCEPTIONS, exception_clause_cb,
        (OrvaMethod * method, int clause_type, int clause_num), (method, clause_type, clause_num))
ORVA_PROFILER_EVENT (iomap, ORVA_PROFILE_IOMAP_EVENTS, iomap_cb,
        (const char *report, const char *pathname, const char *new_pathname),
        (report, pathname, new_pathname))
ORVA_PROFILER_EVENT (thread_start, ORVA_PROFILE_THREADS, thread_start, (uintptr_t tid), (tid))
ORVA_PROFILER_EVENT (thread_end, ORVA_PROFILE_THREADS, thread_end, (uintptr_t tid), (tid))
ORVA_PROFILER_EVENT (thread_name, ORVA_PROFILE_THREADS, thread_name, (uintptr_t tid, const char *name),
        (tid, name))
ORVA_PROFILER_EVENT (gc_event, ORVA_PROFILE_GC, gc_event, (int event, int generation), (event, generation))
ORVA_PROFILER_EVENT (gc_heap_resize, ORVA_PROFILE_GC, gc_heap_resize, (gint64 new_size), (new_size))
ORVA_PROFILER_EVENT (gc_moves, ORVA_PROFILE_GC_MOVES, gc_moves, (void **objects, int num), (objects, num))
ORVA_PROFILER_EVENT (gc_handle, ORVA_PROFILE_GC_ROOTS, gc_handle,
        (guint32 op, guint32 type, guint32 handle, OrvaObject *obj), ((int) op, (int) type, handle, obj))
ORVA_PROFILER_EVENT (gc_roots, ORVA_PROFILE_GC_ROOTS, gc_roots,
        (int num, void **objects, int *root_types, uintptr_t *extra_info),
        (num, objects, root_types, extra_info))
ORVA_PROFILER_EVENT (runtime_initialized, 0, runtime_initialized_event, (void), ())
ORVA_PROFILER_EVENT (code_chunk_new, 0, code_chunk_new, (gpointer chunk, int size), (chunk, size))
ORVA_PROFILER_EVENT (code_chunk_destroy, 0, code_chunk_destroy, (gpointer chunk), (chunk))
ORVA_PROFILER_EVENT (code_buffer_new, 0, code_buffer_new, (gpointer buffer, int size, int type, void *data),
        (buffer, size, type, data))

/* Each includer defines the row macros for its own expansion; they end with the list. */
#undef ORVA_PROFILER_INSTALL1
#undef ORVA_PROFILER_INSTALL2
#undef ORVA_PROFILER_INSTALL3
#undef ORVA_PROFILER_INSTALL4
#undef ORVA_PROFILER_FIELD
#undef ORVA_PROFILER_EVENT
#undef ORVA_PROFILER_LOAD_EVENT
