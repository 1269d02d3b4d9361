/*
 * domain.cpp: domain records, the domain list, the current domain and per-domain memory.
 *
 * The record itself is a non-moving collector block that the collector scans, so the object
 * fields it holds stay alive; the list of domains is a collector block registered as a root.
 */
#include "metadata/runtime/domain.h"

#include <atomic>
#include <pthread.h>
#include <string.h>

#include "metadata/gc/gc-services.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/native/orva-perfcounters.h"
#include "utils/cleanup-hooks.h"
#include "utils/code-manager.h"
#include "utils/hazard-pointer.h"
#include "utils/orva-internal-hash.h"
#include "utils/orva-logger.h"
#include "utils/orva-mmap.h"
#include "utils/thread-registry.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/security-core-clr.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/runtime/shadow-copy.h"
#include "metadata/loader/domain-hooks.h"
#include "metadata/loader/security-hooks.h"

/* The current domain. Initial-exec so that generated code can read it as gs:[offset]. */
static __thread OrvaDomain *tls_appdomain __attribute__ ((tls_model ("initial-exec")));
// Second copy of the current domain, reachable through the pthread API. orva_domain_get reads only
// tls_appdomain, so both must be written together, as set_current_domain does.
static pthread_key_t appdomain_thread_id;
// Distance from the thread pointer to tls_appdomain, usually negative; it stays -1 until
// domain_tls_setup has run, which is why the getter initialises first.
static gint32 appdomain_tls_offset = -1;

// Guards the list pointer, its size, the search start and the shadow serial. It is not recursive,
// so no callback may run while it is held.
static pthread_mutex_t appdomains_mutex = PTHREAD_MUTEX_INITIALIZER;
// Indexed by domain_id; a NULL entry is a free slot. Growing replaces the whole array, so the
// pointer must be read under the lock.
static OrvaDomain **appdomains_list;
static guint16 appdomain_list_size;
// Where the next slot search starts. It is only a hint: the slot there may be taken, and the value
// may equal the list size.
static guint16 appdomain_next;
// Counts up with each created domain and is not lowered on free, so unlike a domain_id it is not
// handed out again when a domain goes away.
static gint32 domain_shadow_serial;
static OrvaDomain *orva_root_domain;

/* Code-memory statistics, registered as counters by the runtime start. */
gint32 max_domain_code_size, max_domain_code_alloc, total_domain_code_alloc;

// Single slots: installing a hook replaces the one before it, unlike domain_cleanup_hooks, which
// collects what is added.
static OrvaDomainHook create_domain_hook;
static OrvaDomainHook free_domain_hook;
static gboolean debug_domain_unload;
static OrvaCleanupHooks<OrvaDomain> domain_cleanup_hooks;

static void
appdomains_lock (void)
{
	int ret = pthread_mutex_lock (&appdomains_mutex);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_lock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

static void
appdomains_unlock (void)
{
	int ret = pthread_mutex_unlock (&appdomains_mutex);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_unlock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

static OrvaOnce domain_tls_once = ORVA_ONCE_INIT;

// On 32-bit x86 Linux the word at gs:0 holds the thread pointer itself. Because the variable is
// initial-exec, its offset is the same in every thread, so measuring it once on whichever thread
// comes first is enough. With the variable at 0xb7000ff0 and the thread pointer at 0xb7001000 the
// offset is -16.
static void
domain_tls_setup (void)
{
	pthread_key_create (&appdomain_thread_id, NULL);
	gsize tp;
	__asm__("movl %%gs:0, %0"
	        : "=r"(tp));
	appdomain_tls_offset = (gint32) ((gsize) &tls_appdomain - tp);
	orva_tls_key_set_offset (ORVA_TLS_KEY_DOMAIN, appdomain_tls_offset);
}

extern "C" void
orva_domain_init_tls (void)
{
	orva_once (&domain_tls_once, domain_tls_setup);
}

extern "C" guint32
orva_domain_get_tls_key (void)
{
	orva_domain_init_tls ();
	return (guint32) appdomain_thread_id;
}

extern "C" gint32
orva_domain_get_tls_offset (void)
{
	orva_domain_init_tls ();
	return appdomain_tls_offset;
}

extern "C" OrvaDomain *
orva_domain_get (void)
{
	return tls_appdomain;
}

extern "C" OrvaDomain *
orva_get_root_domain (void)
{
	return orva_root_domain;
}

// The one place that changes the current domain. It updates the thread variable, the pthread key,
// the thread's registry record and the collector's notion of the domain; leaving one out would let
// readers disagree. The key must exist before it is set, hence the initialisation first.
static void
set_current_domain (OrvaDomain *domain)
{
	orva_domain_init_tls ();
	tls_appdomain = domain;
	pthread_setspecific (appdomain_thread_id, domain);
	OrvaThreadInfo *info = orva_thread_info_current ();
	// A thread may run without a registry record; the other copies are still written for it.
	if (info)
		orva_thread_info_tls_set (info, ORVA_TLS_KEY_DOMAIN, domain);
	orva_gc_set_current_thread_appdomain (domain);
}

extern "C" void
orva_domain_set_internal_with_options (OrvaDomain *domain, gboolean migrate_exception)
{
	(void) migrate_exception; /* abort exceptions to migrate exist once managed threads do */
	// The copies were all written when this domain was set, so setting it again costs one
	// comparison.
	if (tls_appdomain == domain)
		return;
	set_current_domain (domain);
}

extern "C" void
orva_domain_set_internal (OrvaDomain *domain)
{
	orva_domain_set_internal_with_options (domain, TRUE);
}

// Goes straight to the setter, so the copies are cleared even when tls_appdomain is already NULL.
extern "C" void
orva_domain_unset (void)
{
	set_current_domain (NULL);
}

extern "C" void
orva_install_create_domain_hook (OrvaDomainHook func)
{
	create_domain_hook = func;
}

extern "C" void
orva_install_free_domain_hook (OrvaDomainHook func)
{
	free_domain_hook = func;
}

extern "C" void
orva_enable_debug_domain_unload (gboolean enable)
{
	debug_domain_unload = enable;
}

/* ---- loader-bytes counter ---- */

static void
count_loader_bytes (gint32 delta)
{
	// The counters may be absent. Relaxed order is enough, as no other data is published through
	// this number.
	if (orva_perfcounters)
		__atomic_add_fetch (&orva_perfcounters->loader_bytes, (guint32) delta, __ATOMIC_RELAXED);
}

/* The pool's size includes memory taken past orva_domain_alloc (and chunk slack), which was never
 * counted: the counter stops at 0 instead of wrapping. */
static void
uncount_loader_bytes (guint32 bytes)
{
	if (!orva_perfcounters)
		return;
	guint32 old = __atomic_load_n (&orva_perfcounters->loader_bytes, __ATOMIC_RELAXED);
	// A failed exchange reloads old with the present value, so the subtraction is redone on fresh
	// data. With 100 counted and 4096 to take off, the result is 0.
	while (!__atomic_compare_exchange_n (&orva_perfcounters->loader_bytes, &old, old > bytes ? old - bytes : 0, TRUE,
	        __ATOMIC_RELAXED, __ATOMIC_RELAXED))
		;
}

/* ---- the domain list ---- */

static OrvaDomain **
domain_list_alloc (int size)
{
	return (OrvaDomain **) orva_gc_alloc_fixed (sizeof (OrvaDomain *) * size, NULL);
}

/* Gives the domain a free slot of the list; under appdomains_mutex. */
static void
domain_id_alloc (OrvaDomain *domain)
{
	// Searches from appdomain_next to the end, then from 0 up to it, and grows the list only when
	// both find nothing. Starting past the latest allocations delays the reuse of a freed id. For
	// example, the first two domains get ids 0 and 1 in a list of 2; the third finds no slot,
	// takes id 2 and the list becomes 4 long.
	int id = -1;

	if (!appdomains_list) {
		appdomain_list_size = 2;
		appdomains_list = domain_list_alloc (appdomain_list_size);
		// The root is the address of the variable, not of the block, so the list can be replaced
		// on growth without registering again.
		orva_gc_register_root ((char *) &appdomains_list, sizeof (void *), NULL);
	}
	for (int i = appdomain_next; i < appdomain_list_size; ++i) {
		if (!appdomains_list [i]) {
			id = i;
			break;
		}
	}
	if (id == -1) {
		for (int i = 0; i < appdomain_next; ++i) {
			if (!appdomains_list [i]) {
				id = i;
				break;
			}
		}
	}
	if (id == -1) {
		int new_size = appdomain_list_size * 2;
		// The size is kept in 16 bits. Sizes double from 2, so a full list of 32768 would need
		// 65536 entries and stops the program here.
		if (new_size >= (1 << 16))
			orvaeg_assert_not_reached ();
		id = appdomain_list_size;
		// The search takes NULL as free, so the half of the new block that is not copied over has
		// to read as zero.
		OrvaDomain **new_list = domain_list_alloc (new_size);
		memcpy ((void *) new_list, (void *) appdomains_list, sizeof (OrvaDomain *) * appdomain_list_size);
		OrvaDomain **old = appdomains_list;
		// The variable is switched before the old block is released, so the registered root does
		// not point at freed memory.
		appdomains_list = new_list;
		orva_gc_free_fixed (old);
		appdomain_list_size = (guint16) new_size;
	}
	domain->domain_id = id;
	appdomains_list [id] = domain;
	// Moves on by one whatever slot was found. It may rest at exactly the list size, which leaves
	// the first search empty and sends the next call to the second one.
	appdomain_next++;
	if (appdomain_next > appdomain_list_size)
		appdomain_next = 0;
}

// A key is an array of words whose word 0 is its length, itself included: {3, A, B} hashes as A +
// B. The sum ignores order, so {3, B, A} lands in the same bucket and proxy_vtable_equal has to
// tell them apart.
static guint
proxy_vtable_hash (gconstpointer key)
{
	const gpointer *p = (const gpointer *) key;
	guint hash = 0;
	for (gsize i = 1; i < (gsize) p [0]; ++i)
		hash += (guint) (gsize) p [i];
	return hash;
}

static gboolean
proxy_vtable_equal (gconstpointer ka, gconstpointer kb)
{
	const gpointer *a = (const gpointer *) ka, *b = (const gpointer *) kb;
	// Equal lengths are established first, so the loop cannot read past the end of the shorter
	// key.
	if (a [0] != b [0])
		return FALSE;
	for (gsize i = 1; i < (gsize) a [0]; ++i)
		if (a [i] != b [i])
			return FALSE;
	return TRUE;
}

static guint
gc_string_hash (gconstpointer s)
{
	return orva_string_hash ((OrvaString *) s);
}

static gboolean
gc_string_equal (gconstpointer a, gconstpointer b)
{
	return orva_string_equal ((OrvaString *) a, (OrvaString *) b);
}

/* The collector's out-of-memory hook: the current domain's pre-allocated exception. */
static void
raise_out_of_memory (size_t size)
{
	(void) size;
	OrvaDomain *domain = orva_domain_get ();
	// Until a domain is current and its exception object has been stored, the hook simply returns
	// to the collector.
	if (domain && domain->out_of_memory_ex)
		orva_raise_exception (domain->out_of_memory_ex);
}

// Starts zeroed, with no chunk; orva_domain_alloc0_lock_free maps the first one on demand.
static OrvaLockFreePool *
lock_free_pool_new (void)
{
	return (OrvaLockFreePool *) orvaeg_malloc0 (sizeof (OrvaLockFreePool));
}

/* The domain as the assembly loader sees it. */
static const OrvaLoaderDomainHooks loader_domain_hooks = {
	orva_domain_get,
	orva_domain_lock,
	orva_domain_unlock,
	orva_domain_get_configuration_file,
	orva_domain_get_assembly_bindings,
	orva_domain_get_assembly_bindings_parsed,
	orva_domain_get_id,
	orva_domain_alloc0,
	orva_domain_strdup,
	orva_domain_try_assembly_resolve,
	orva_make_shadow_copy,
};

/* The security managers as the image reader and the class loader see them. */
static const OrvaSecurityHooks security_hooks = {
	orva_security_get_mode,
	orva_is_security_manager_active,
	orva_security_core_clr_determine_platform_image,
	orva_security_core_clr_can_access_internals,
	orva_security_core_clr_check_inheritance,
	orva_security_core_clr_check_override,
	orva_secman_inheritancedemand_class,
	orva_secman_inheritancedemand_method,
};

// Builds the record and its tables, then lists it, then tells the debugger, the hook and the
// profiler. It neither makes the domain current nor makes it the root; callers do that separately.
extern "C" OrvaDomain *
orva_domain_create (void)
{
	orva_gc_install_out_of_memory_hook (raise_out_of_memory);
	orva_install_security_hooks (&security_hooks);
	orva_loader_install_domain_hooks (&loader_domain_hooks);
	appdomains_lock ();
	gint32 shadow_serial = domain_shadow_serial++;
	appdomains_unlock ();

	OrvaDomain *domain = (OrvaDomain *) orva_gc_alloc_fixed (sizeof (OrvaDomain), NULL);
	// orva_domain_free tests the optional tables against NULL, so fields not set below must start
	// as zero.
	memset ((void *) domain, 0, sizeof (OrvaDomain));
	domain->shadow_serial = shadow_serial;

	orva_profiler_appdomain_event (domain, ORVA_PROFILE_START_LOAD);

	domain->mempool = orva_mempool_new ();
	domain->code_manager = orva_code_manager_new ();
	domain->lock_free_pool = lock_free_pool_new ();
	domain->environment_data = orva_g_hash_table_new_type (gc_string_hash, gc_string_equal, ORVA_HASH_KEY_VALUE_GC);
	domain->interned_strings = orva_g_hash_table_new_type (gc_string_hash, gc_string_equal, ORVA_HASH_KEY_VALUE_GC);
	domain->class_vtable_array = orvaeg_g_ptr_array_new ();
	domain->proxy_vtables = orvaeg_g_hash_table_new (proxy_vtable_hash, proxy_vtable_equal);
	domain->jit_code_hash = (OrvaInternalHashTable *) orvaeg_malloc0 (sizeof (OrvaInternalHashTable));
	orva_jit_code_hash_init (domain->jit_code_hash);
	domain->jit_info_table = orva_jit_info_table_new (domain);
	// Counts the table just made; orva_domain_free asserts that the count is one again at the end.
	domain->num_jit_info_tables = 1;
	domain->finalizable_objects = orvaeg_g_hash_table_new (NULL, NULL);
	domain->ftnptrs_hash = orvaeg_g_hash_table_new (NULL, NULL);
	InitializeCriticalSection (&domain->lock);
	InitializeCriticalSection (&domain->assemblies_lock);
	InitializeCriticalSection (&domain->jit_code_hash_lock);
	InitializeCriticalSection (&domain->finalizable_objects_lock);

	// Once listed, the domain can be found by other threads through orva_domain_get_by_id and
	// orva_domain_foreach, so its tables and locks must be ready before this point.
	appdomains_lock ();
	domain_id_alloc (domain);
	appdomains_unlock ();

	if (orva_perfcounters) {
		__atomic_add_fetch (&orva_perfcounters->loader_appdomains, 1, __ATOMIC_RELAXED);
		__atomic_add_fetch (&orva_perfcounters->loader_total_appdomains, 1, __ATOMIC_RELAXED);
	}
	orva_debug_domain_create (domain);
	// Runs with the domain already listed and its domain_id assigned, so the hook may look it up.
	if (create_domain_hook)
		create_domain_hook (domain);
	orva_profiler_appdomain_loaded (domain, ORVA_PROFILE_OK);
	return domain;
}

static void
lock_free_pool_free (OrvaLockFreePool *pool)
{
	OrvaLockFreePoolChunk *chunk = pool->chunks;
	while (chunk) {
		// The chunk's header lies inside the mapping being released, so the link is read first.
		OrvaLockFreePoolChunk *prev = chunk->prev;
		// size leaves out the header; adding the distance from the chunk to mem gives the mapped
		// length again, such as 4080 + 16 = 4096.
		orva_vfree (chunk, chunk->size + (chunk->mem - (char *) chunk));
		chunk = prev;
	}
	orvaeg_g_free (pool);
}

extern "C" void
orva_domain_add_cleanup_hook (OrvaDomainHook func)
{
	domain_cleanup_hooks.add (func);
}

// Takes the domain apart in a fixed order: unlist it, run the cleanup hooks, drop object
// references, close assemblies, then free tables, code and memory, and last the locks and the
// record. Later steps pull away what earlier ones still use. The root domain is refused unless
// force is set.
extern "C" void
orva_domain_free (OrvaDomain *domain, gboolean force)
{
	if (domain == orva_root_domain && !force) {
		orvaeg_warning ("cant unload root domain");
		return;
	}

	orva_profiler_appdomain_event (domain, ORVA_PROFILE_START_UNLOAD);
	orva_debug_domain_unload (domain);

	appdomains_lock ();
	// From here lookups by id return NULL, and the slot may be given to a new domain while this
	// one is still being torn down.
	appdomains_list [domain->domain_id] = NULL;
	appdomains_unlock ();

	/* The domain's thread-static slots go back to the free list and are zeroed in every
	 * thread, so the next domain's fields never see this one's values. */
	if (domain->special_static_fields) {
		orva_alloc_special_static_data_free (domain->special_static_fields);
		orvaeg_g_hash_table_destroy (domain->special_static_fields);
		domain->special_static_fields = NULL;
	}
	// The hooks run while the string tables, the assemblies and the domain's memory still exist,
	// so they may still use them.
	domain_cleanup_hooks.run (domain);
	orva_g_hash_table_destroy (domain->interned_strings);
	domain->interned_strings = NULL;
	orva_g_hash_table_destroy (domain->environment_data);
	domain->environment_data = NULL;

	// This table and the next two are not made by orva_domain_create, so a domain may reach this
	// point without them.
	if (domain->type_objects) {
		orva_g_hash_table_destroy (domain->type_objects);
		domain->type_objects = NULL;
	}
	if (domain->reflection_objects) {
		orva_g_hash_table_destroy (domain->reflection_objects);
		domain->reflection_objects = NULL;
	}
	if (domain->type_init_exceptions) {
		orva_g_hash_table_destroy (domain->type_init_exceptions);
		domain->type_init_exceptions = NULL;
	}

	// The collector scans the record, so each object field left set would keep its object alive
	// through the rest of the teardown.
	domain->setup = NULL;
	domain->domain = NULL;
	domain->default_context = NULL;
	domain->out_of_memory_ex = NULL;
	domain->null_reference_ex = NULL;
	domain->stack_overflow_ex = NULL;
	domain->void_type_object = NULL;
	domain->ephemeron_tombstone = NULL;
	domain->empty_types = NULL;
	orva_gc_clear_domain (domain);

	/* Dynamic assemblies first: closing them may drop references to the others. */
	for (int pass = 0; pass < 2; ++pass) {
		for (OrvaegSList *l = domain->domain_assemblies; l; l = l->next) {
			OrvaAssembly *ass = (OrvaAssembly *) l->data;
			if (!ass || (pass == 0) != (gboolean) orva_image_is_dynamic (ass->image))
				continue;
			orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_ASSEMBLY,
			        "Unloading domain %s[%p], assembly %s[%p], ref_count=%d", domain->friendly_name, (void *) domain,
			        ass->aname.name, (void *) ass, ass->ref_count);
			// A FALSE result means there is nothing left to finish, so the entry is cleared and
			// the loop below passes over it. That is also why both loops test for NULL.
			if (!orva_assembly_close_except_image_pools (ass))
				l->data = NULL;
		}
	}
	// The second stage starts only after every assembly has been through the first.
	for (OrvaegSList *l = domain->domain_assemblies; l; l = l->next) {
		if (l->data)
			orva_assembly_close_finish ((OrvaAssembly *) l->data);
	}
	orvaeg_g_slist_free (domain->domain_assemblies);
	domain->domain_assemblies = NULL;

	orva_profiler_appdomain_event (domain, ORVA_PROFILE_END_UNLOAD);
	// The assembly list is already gone here, but the JIT tables, the code manager and the memory
	// pool are still in place for the hook.
	if (free_domain_hook)
		free_domain_hook (domain);

	orvaeg_g_strfreev (domain->search_path);
	domain->search_path = NULL;
	domain->create_proxy_method = NULL;
	domain->private_invoke_method = NULL;
	domain->entry_assembly = NULL;
	orvaeg_g_free (domain->friendly_name);
	domain->friendly_name = NULL;
	orvaeg_g_free (domain->private_bin_path);
	domain->private_bin_path = NULL;
	orvaeg_g_ptr_array_free (domain->class_vtable_array, TRUE);
	domain->class_vtable_array = NULL;
	orvaeg_g_hash_table_destroy (domain->proxy_vtables);
	domain->proxy_vtables = NULL;
	if (domain->static_data_array) {
		orva_gc_free_fixed (domain->static_data_array);
		domain->static_data_array = NULL;
	}
	orva_internal_hash_table_destroy (domain->jit_code_hash);
	orvaeg_g_free (domain->jit_code_hash);
	domain->jit_code_hash = NULL;

	/* No thread uses the domain any more: its tables go without hazard checks. */
	orva_thread_hazardous_try_free_all ();
	if (domain->aot_modules) {
		jit_info_table_free ((OrvaJitInfoTable *) domain->aot_modules);
		domain->aot_modules = NULL;
	}
	// Replaced tables must be gone by now, which is why the hazard sweep comes first; only the
	// current one may remain.
	orvaeg_assert (domain->num_jit_info_tables == 1);
	jit_info_table_free (domain->jit_info_table);
	domain->jit_info_table = NULL;
	orvaeg_assert (!domain->jit_info_free_queue);

	int code_used = 0;
	// Must be read before the code manager is destroyed below. The total adds up over all freed
	// domains, while the two maxima keep the largest single domain.
	int code_alloc = orva_code_manager_size ((OrvaCodeManager *) domain->code_manager, &code_used);
	total_domain_code_alloc += code_alloc;
	if (code_alloc > max_domain_code_alloc)
		max_domain_code_alloc = code_alloc;
	if (code_used > max_domain_code_size)
		max_domain_code_size = code_used;

	// In debug mode the pool and the code manager are invalidated instead of destroyed, and the
	// loader-bytes counter keeps their bytes.
	if (debug_domain_unload) {
		orva_mempool_invalidate (domain->mempool);
		orva_code_manager_invalidate ((OrvaCodeManager *) domain->code_manager);
	} else {
		// The size has to be asked for while the pool still exists.
		uncount_loader_bytes (orva_mempool_get_allocated (domain->mempool));
		orva_mempool_destroy (domain->mempool);
		orva_code_manager_destroy ((OrvaCodeManager *) domain->code_manager);
	}
	domain->mempool = NULL;
	domain->code_manager = NULL;

	lock_free_pool_free (domain->lock_free_pool);
	domain->lock_free_pool = NULL;

	orvaeg_g_hash_table_destroy (domain->finalizable_objects);
	domain->finalizable_objects = NULL;
	// These three tables may never have been made. Their fields are not reset, as the record
	// itself is freed below.
	if (domain->method_rgctx_hash)
		orvaeg_g_hash_table_destroy (domain->method_rgctx_hash);
	if (domain->generic_virtual_cases)
		orvaeg_g_hash_table_destroy (domain->generic_virtual_cases);
	if (domain->generic_virtual_thunks)
		orvaeg_g_hash_table_destroy (domain->generic_virtual_thunks);
	orvaeg_g_hash_table_destroy (domain->ftnptrs_hash);
	domain->ftnptrs_hash = NULL;

	DeleteCriticalSection (&domain->finalizable_objects_lock);
	DeleteCriticalSection (&domain->assemblies_lock);
	DeleteCriticalSection (&domain->jit_code_hash_lock);
	DeleteCriticalSection (&domain->lock);
	domain->setup = NULL;

	// Decided before the record is released, so the pointer is not used afterwards.
	gboolean was_root = domain == orva_root_domain;
	orva_gc_free_fixed (domain);
	if (was_root)
		orva_root_domain = NULL;
}

/* Sets the root domain; the runtime start calls it once. */
extern "C" void
orva_domain_set_root (OrvaDomain *domain)
{
	orva_root_domain = domain;
}

extern "C" void
orva_domain_foreach (OrvaDomainFunc func, gpointer user_data)
{
	appdomains_lock ();
	// Zero until the first domain is created, when the list is still NULL; then one entry is
	// allocated and nothing is copied or visited.
	int size = appdomain_list_size;
	/* A collector block, so the domains stay reachable while the callback runs. */
	OrvaDomain **copy = domain_list_alloc (size > 0 ? size : 1);
	if (size)
		memcpy ((void *) copy, (void *) appdomains_list, sizeof (OrvaDomain *) * size);
	// The callbacks run without the lock, so they may create or look up domains without deadlock.
	// A domain created meanwhile is not visited.
	appdomains_unlock ();

	for (int i = 0; i < size; ++i) {
		if (copy [i])
			func (copy [i], user_data);
	}
	orva_gc_free_fixed (copy);
}

extern "C" OrvaDomain *
orva_domain_get_by_id (gint32 domainid)
{
	OrvaDomain *domain = NULL;
	appdomains_lock ();
	// Negative ids, ids past the end and freed slots all give NULL. The bounds check also covers
	// the time before the list exists. An id can be reused, so a stored one may later name a
	// different domain.
	if (domainid >= 0 && domainid < appdomain_list_size)
		domain = appdomains_list [domainid];
	appdomains_unlock ();
	return domain;
}

extern "C" gint32
orva_domain_get_id (OrvaDomain *domain)
{
	return domain->domain_id;
}

// Returns an assembly the domain already lists under exactly this simple name, and otherwise loads
// it. The list lock is released before loading starts.
extern "C" OrvaAssembly *
orva_domain_assembly_open (OrvaDomain *domain, const char *name)
{
	EnterCriticalSection (&domain->assemblies_lock);
	for (OrvaegSList *l = domain->domain_assemblies; l; l = l->next) {
		OrvaAssembly *ass = (OrvaAssembly *) l->data;
		if (ass && strcmp (name, ass->aname.name) == 0) {
			LeaveCriticalSection (&domain->assemblies_lock);
			return ass;
		}
	}
	LeaveCriticalSection (&domain->assemblies_lock);

	OrvaDomain *current = orva_domain_get ();
	if (domain == current)
		return orva_assembly_open (name, NULL);
	// The open call takes no domain argument, so the target is made current around it and the
	// caller's domain, possibly NULL, is put back afterwards.
	orva_domain_set_internal (domain);
	OrvaAssembly *ass = orva_assembly_open (name, NULL);
	orva_domain_set_internal (current);
	return ass;
}

/* ---- the accessors of the assembly loader ---- */

extern "C" void
orva_domain_lock (OrvaDomain *domain)
{
	// The same lock that the allocation and code functions below take around the memory pool and
	// the code manager.
	EnterCriticalSection (&domain->lock);
}

extern "C" void
orva_domain_unlock (OrvaDomain *domain)
{
	LeaveCriticalSection (&domain->lock);
}

extern "C" char *
orva_domain_get_configuration_file (OrvaDomain *domain)
{
	/* Read from the setup object, which exists once managed domains are started. */
	(void) domain;
	return NULL;
}

extern "C" OrvaegSList **
orva_domain_get_assembly_bindings (OrvaDomain *domain)
{
	// Hands out the address of the field, so the caller can replace the list head in place. No
	// lock is taken here.
	return &domain->assembly_bindings;
}

extern "C" gboolean *
orva_domain_get_assembly_bindings_parsed (OrvaDomain *domain)
{
	return (gboolean *) &domain->assembly_bindings_parsed;
}

/* ---- per-domain memory ---- */

extern "C" gpointer
orva_domain_alloc (OrvaDomain *domain, guint size)
{
	EnterCriticalSection (&domain->lock);
	gpointer res = orva_mempool_alloc (domain->mempool, size);
	LeaveCriticalSection (&domain->lock);
	// The counter is atomic and needs no lock. The memory lives until the domain's pool is
	// destroyed.
	count_loader_bytes ((gint32) size);
	return res;
}

extern "C" gpointer
orva_domain_alloc0 (OrvaDomain *domain, guint size)
{
	EnterCriticalSection (&domain->lock);
	gpointer res = orva_mempool_alloc0 (domain->mempool, size);
	LeaveCriticalSection (&domain->lock);
	count_loader_bytes ((gint32) size);
	return res;
}

extern "C" char *
orva_domain_strdup (OrvaDomain *domain, const char *s)
{
	// Unlike the two functions above, this does not count its bytes, one reason why the pool can
	// be larger than what was counted.
	EnterCriticalSection (&domain->lock);
	char *res = orva_mempool_strdup (domain->mempool, s);
	LeaveCriticalSection (&domain->lock);
	return res;
}

// Bytes kept at the start of a chunk for its own record, which must fit in them or the first
// allocation would overwrite it. Mappings start on a page, so the usable memory starts 16-byte
// aligned.
enum { LOCK_FREE_POOL_HEADER = 16 };

static OrvaLockFreePoolChunk *
lock_free_pool_chunk_new (OrvaLockFreePool *pool, int size)
{
	int pagesize = orva_pagesize ();
	// Rounds request plus header up to whole pages. With 4096-byte pages, 24 bytes need one page
	// and leave 4080 usable; 5000 bytes need two, 8192.
	int total = ((size + LOCK_FREE_POOL_HEADER + pagesize - 1) / pagesize) * pagesize;
	OrvaLockFreePoolChunk *chunk = (OrvaLockFreePoolChunk *) orva_valloc (NULL, total, ORVA_MMAP_READ | ORVA_MMAP_WRITE);
	orvaeg_assert (chunk);
	chunk->mem = (char *) chunk + LOCK_FREE_POOL_HEADER;
	chunk->size = total - LOCK_FREE_POOL_HEADER;
	chunk->pos = 0;
	OrvaLockFreePoolChunk *head;
	// Pushes the chunk on the list that lock_free_pool_free walks. The link is set before the
	// exchange publishes the chunk, and a lost race reads the new head and tries again.
	do {
		head = pool->chunks;
		chunk->prev = head;
	} while (!__atomic_compare_exchange_n (&pool->chunks, &head, chunk, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
	return chunk;
}

// Threads reserve space by adding to the chunk's position, so no two get the same bytes. Nothing
// is cleared here: chunks come zeroed from the system and their space is not reused.
extern "C" gpointer
orva_domain_alloc0_lock_free (OrvaDomain *domain, guint size)
{
	OrvaLockFreePool *pool = domain->lock_free_pool;
	// Rounds up to a multiple of 8, so 13 becomes 16 and later results stay 8-byte aligned.
	int rounded = (int) ((size + 7) & ~7u);

	OrvaLockFreePoolChunk *chunk = pool->current;
	// Two threads may both get here and each map a chunk. The later store to current wins; the
	// other chunk is still on the pool's list, so it is freed with the domain.
	if (!chunk) {
		chunk = lock_free_pool_chunk_new (pool, rounded);
		// The chunk's fields must be visible before another thread can reach it through current.
		std::atomic_thread_fence (std::memory_order_seq_cst);
		pool->current = chunk;
	}

	// The position is not taken back on failure. In a chunk of 4080 at position 4072, a request
	// for 16 gets old 4072, and 4088 is too far. The position stays at 4088, so a later request
	// for 8 fails there too.
	gint32 old = __atomic_fetch_add (&chunk->pos, rounded, __ATOMIC_SEQ_CST);
	if (old + rounded <= chunk->size)
		return chunk->mem + old;

	/* Full: a chunk of our own; the old one is abandoned with its tail unused. */
	chunk = lock_free_pool_chunk_new (pool, rounded);
	orvaeg_assert (chunk->pos + rounded <= chunk->size);
	// A plain store will do, because no other thread allocates from the chunk until it becomes
	// current. The first bytes are this caller's own.
	chunk->pos = rounded;
	std::atomic_thread_fence (std::memory_order_seq_cst);
	pool->current = chunk;
	return chunk->mem;
}

// Looks only in the locked pool; memory from orva_domain_alloc0_lock_free is not recognised.
extern "C" gboolean
orva_domain_owns_vtable_slot (OrvaDomain *domain, gpointer vtable_slot)
{
	EnterCriticalSection (&domain->lock);
	gboolean res = orva_mempool_contains_addr (domain->mempool, vtable_slot);
	LeaveCriticalSection (&domain->lock);
	return res;
}

extern "C" void *
orva_domain_code_reserve (OrvaDomain *domain, int size)
{
	// The lock covers this call, not the time until the matching commit, so other threads may
	// reserve code memory in between.
	EnterCriticalSection (&domain->lock);
	void *res = orva_code_manager_reserve ((OrvaCodeManager *) domain->code_manager, size);
	LeaveCriticalSection (&domain->lock);
	return res;
}

extern "C" void *
orva_domain_code_reserve_align (OrvaDomain *domain, int size, int alignment)
{
	EnterCriticalSection (&domain->lock);
	void *res = orva_code_manager_reserve_align ((OrvaCodeManager *) domain->code_manager, size, alignment);
	LeaveCriticalSection (&domain->lock);
	return res;
}

extern "C" void
orva_domain_code_commit (OrvaDomain *domain, void *data, int size, int newsize)
{
	EnterCriticalSection (&domain->lock);
	orva_code_manager_commit ((OrvaCodeManager *) domain->code_manager, data, size, newsize);
	LeaveCriticalSection (&domain->lock);
}

extern "C" void
orva_domain_code_foreach (OrvaDomain *domain, OrvaDomainCodeFunc func, void *user_data)
{
	EnterCriticalSection (&domain->lock);
	// The callback runs with the domain lock held, unlike the one of orva_domain_foreach, so it
	// should be short and must not wait for a thread that needs this lock.
	orva_code_manager_foreach ((OrvaCodeManager *) domain->code_manager, func, user_data);
	LeaveCriticalSection (&domain->lock);
}

extern "C" void *
nacl_domain_get_code_dest (OrvaDomain *domain, void *data)
{
	(void) domain;
	return data;
}

extern "C" void
nacl_domain_code_validate (OrvaDomain *domain, guint8 **buf_base, int buf_size, guint8 **code_end)
{
	(void) domain;
	(void) buf_base;
	(void) buf_size;
	(void) code_end;
}

enum { STATIC_DATA_INITIAL_SIZE = 32 };

extern "C" void
orva_domain_add_class_static_data (OrvaDomain *domain, OrvaClass *klass, gpointer data, guint32 *bitmap)
{
	(void) klass;
	(void) bitmap;
	EnterCriticalSection (&domain->lock);
	gpointer *array = domain->static_data_array;
	if (!array) {
		array = (gpointer *) orva_gc_alloc_fixed (sizeof (gpointer) * STATIC_DATA_INITIAL_SIZE, NULL);
		// Word 0 holds the next free index and word 1 the capacity, so entries start at index 2
		// and the first array has room for 30.
		array [0] = GINT_TO_POINTER (2);
		array [1] = GINT_TO_POINTER (STATIC_DATA_INITIAL_SIZE);
		domain->static_data_array = array;
	}
	int next = GPOINTER_TO_INT (array [0]);
	int size = GPOINTER_TO_INT (array [1]);
	if (next >= size) {
		gpointer *grown = (gpointer *) orva_gc_alloc_fixed (sizeof (gpointer) * size * 2, NULL);
		// The copy carries word 0 along, so only the capacity needs correcting. At index 32 of 32
		// the array grows to 64, the entry goes to index 32 and word 0 becomes 33.
		memcpy ((void *) grown, (void *) array, sizeof (gpointer) * size);
		grown [1] = GINT_TO_POINTER (size * 2);
		// Stored before the old array is freed, so the domain does not point at released memory.
		domain->static_data_array = grown;
		orva_gc_free_fixed (array);
		array = grown;
	}
	array [next] = data;
	array [0] = GINT_TO_POINTER (next + 1);
	LeaveCriticalSection (&domain->lock);
}
