/*
 * domain.h: application-domain records, the process-wide domain list, the calling thread's
 * current domain and per-domain memory.
 *
 * A domain's mempool and lock-free pool are not scanned by the collector: they must never be
 * the only holder of an object reference.
 */
#ifndef ORVA_METADATA_DOMAIN_H
#define ORVA_METADATA_DOMAIN_H

#include "metadata/runtime/object-internals.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/loader.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaLockFreePoolChunk OrvaLockFreePoolChunk;

struct _OrvaLockFreePoolChunk {
	char *mem;
	OrvaLockFreePoolChunk *prev;
	gint32 size;
	volatile gint32 pos;
};

struct _OrvaLockFreePool {
	OrvaLockFreePoolChunk *volatile current;
	OrvaLockFreePoolChunk *volatile chunks;
};

/* Thread-local key number of the current domain, as generated code reads it. */
enum { ORVA_TLS_KEY_DOMAIN = 2 };

typedef void (*OrvaDomainFunc) (OrvaDomain *domain, gpointer user_data);
typedef void (*OrvaDomainHook) (OrvaDomain *domain);
typedef int (*OrvaDomainCodeFunc) (void *data, int csize, int size, void *user_data);

OrvaDomain *orva_domain_create (void);
void orva_domain_free (OrvaDomain *domain, gboolean force);
OrvaDomain *orva_get_root_domain (void);
OrvaDomain *orva_domain_get (void);
void orva_domain_set_internal (OrvaDomain *domain);
void orva_domain_set_internal_with_options (OrvaDomain *domain, gboolean migrate_exception);
void orva_domain_unset (void);
guint32 orva_domain_get_tls_key (void);
gint32 orva_domain_get_tls_offset (void);
void orva_domain_foreach (OrvaDomainFunc func, gpointer user_data);
OrvaDomain *orva_domain_get_by_id (gint32 domainid);
OrvaAssembly *orva_domain_assembly_open (OrvaDomain *domain, const char *name);
void orva_install_create_domain_hook (OrvaDomainHook func);
void orva_install_free_domain_hook (OrvaDomainHook func);
/* The higher layers' clean-up of a domain's fields, added at start-up: freeing a domain runs each
 * once, in the order added, after its special static data is returned (utils/cleanup-hooks.h). */
void orva_domain_add_cleanup_hook (OrvaDomainHook func);
void orva_enable_debug_domain_unload (gboolean enable);

gpointer orva_domain_alloc (OrvaDomain *domain, guint size);
gpointer orva_domain_alloc0_lock_free (OrvaDomain *domain, guint size);
void *orva_domain_code_reserve (OrvaDomain *domain, int size);
void *orva_domain_code_reserve_align (OrvaDomain *domain, int size, int alignment);
/* TRUE when the slot lies in the domain's memory pool, so that patching it is the domain's business. */
gboolean orva_domain_owns_vtable_slot (OrvaDomain *domain, gpointer vtable_slot);
void orva_domain_code_commit (OrvaDomain *domain, void *data, int size, int newsize);
void orva_domain_code_foreach (OrvaDomain *domain, OrvaDomainCodeFunc func, void *user_data);
void *nacl_domain_get_code_dest (OrvaDomain *domain, void *data);
void nacl_domain_code_validate (OrvaDomain *domain, guint8 **buf_base, int buf_size, guint8 **code_end);
void orva_domain_add_class_static_data (OrvaDomain *domain, OrvaClass *klass, gpointer data, guint32 *bitmap);

/* Process start-up of the domain layer: the current-domain keys and the domain-list lock. */
void orva_domain_init_tls (void);

/* Runtime shutdown: TRUE when this thread started it (threads/thread-shutdown.cpp, which stops
 * the threads); the flag it sets last (appdomain.cpp). */
gboolean orva_runtime_try_shutdown (void);
void orva_runtime_set_shutting_down (void);
void orva_runtime_quit (void);
/* Start-up and clean-up (appdomain.cpp): the class library's version mismatch (NULL when it
 * matches), the hook run when the root domain is cleaned up. */
const char *orva_check_corlib_version (void);
void orva_install_runtime_cleanup (void (*func) (OrvaDomain *));
/* The embedder's way of loading a runtime version: orva_runtime_load calls what was installed. */
typedef OrvaDomain *(*OrvaLoadFunc) (const char *filename, const char *runtime_version);
void orva_install_runtime_load (OrvaLoadFunc func);
OrvaDomain *orva_runtime_load (const char *filename, const char *runtime_version);

/* Managed-string hash and equality of the GC-visible domain tables. */

/* The root domain's part of the runtime's start: the assembly hooks of domains and the root
 * domain's AppDomain and setup objects; then, once the core library is in place, its load
 * event. The default context and the domain's preallocated objects of any domain. */
void orva_domain_init_root (OrvaDomain *domain);
void orva_domain_fire_corlib_load (void);
void orva_context_init (OrvaDomain *domain);
void orva_domain_create_objects (OrvaDomain *domain);
/* Makes domain the root domain; the thread-local slots of the current domain come first. */
void orva_domain_set_root (OrvaDomain *domain);
void orva_runtime_init_tls (void);

/* The domain's lock, its configuration file (a heap UTF-8 copy, or NULL), its binding-redirect
 * list head, its parsed flag and its id. */
void orva_domain_lock (OrvaDomain *domain);
void orva_domain_unlock (OrvaDomain *domain);
char *orva_domain_get_configuration_file (OrvaDomain *domain);
OrvaegSList **orva_domain_get_assembly_bindings (OrvaDomain *domain);
gboolean *orva_domain_get_assembly_bindings_parsed (OrvaDomain *domain);
gint32 orva_domain_get_id (OrvaDomain *domain);
gpointer orva_domain_alloc0 (OrvaDomain *domain, guint size);
char *orva_domain_strdup (OrvaDomain *domain, const char *s);

ORVAEG_END_DECLS

#endif
