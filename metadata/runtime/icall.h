/*
 * icall.h: the internal-call registry (static table plus run-time registrations), the JIT-helper
 * registry, and the native bodies of the class library's internal calls that other native code
 * also calls.
 */
#ifndef ORVA_METADATA_ICALL_H
#define ORVA_METADATA_ICALL_H

#include "orvaeg/orvaeg.h"
#include "orvaeg/orvaeg-hashtable.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/types/type-records.h"

ORVAEG_BEGIN_DECLS

/* Size of the buffer a lookup key is built in; longer keys are never bound. */
#define ORVA_ICALL_KEY_MAX 2048

/* Checks the static table's order, creates the run-time table and the lock. */
void orva_icall_init (void);
/* Destroys the run-time table, the JIT-helper tables and the lock. */
void orva_icall_cleanup (void);
/* Binds a full key ("Ns.Class::Method" or "Ns.Class::Method(params)") at run time; replaces. */
void orva_add_internal_call (const char *name, gconstpointer method);
/* The native function of an internal-call method, or NULL. */
gpointer orva_lookup_internal_call (OrvaMethod *method);
/* Not built into this system: reports so and stops. */
const char *orva_lookup_icall_symbol (OrvaMethod *m);

/* Builds a helper signature from blank-separated type words, return type first; cached per
 * string in the core library image. */
OrvaMethodSignature *orva_create_icall_signature (const char *sigstr);

/* A registered JIT helper. */
typedef struct {
	const char *name;
	gconstpointer func;
	gconstpointer wrapper;
	OrvaMethodSignature *sig;
	/* Entry point of the helper's managed-to-native wrapper once the JIT core built it. */
	gconstpointer trampoline;
	/* Native symbol name for the AOT compiler, or NULL. */
	const char *c_symbol;
} OrvaJitICallInfo;

/* The JIT-helper registry. A name is registered once per process; with no_wrapper generated code
 * calls func directly. */
OrvaJitICallInfo *orva_register_jit_icall_full (gconstpointer func, const char *name, OrvaMethodSignature *sig,
        gboolean no_wrapper, const char *c_symbol);
OrvaJitICallInfo *orva_register_jit_icall (gconstpointer func, const char *name, OrvaMethodSignature *sig,
        gboolean no_wrapper);
/* Makes the helper findable by its wrapper's address too. */
void orva_register_jit_icall_wrapper (OrvaJitICallInfo *info, gconstpointer wrapper);
OrvaJitICallInfo *orva_find_jit_icall_by_name (const char *name);
/* The registered JIT helper whose function is addr, or NULL. */
OrvaJitICallInfo *orva_find_jit_icall_by_addr (gconstpointer addr);
/* The name table itself, for walks over every helper. */
OrvaegHashTable *orva_get_jit_icall_info (void);
const char *orva_lookup_jit_icall_symbol (const char *name);

/* The signature a vararg call site passes after its fixed arguments. ArgIterator takes only a
 * registered one: a call made without it (a calli with a fixed signature) leaves another word. */
void orva_vararg_cookie_register (OrvaMethodSignature *sig);

ORVAEG_END_DECLS

#endif
