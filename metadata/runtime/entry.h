/*
 * entry.h: running an assembly's entry point, the main arguments, and exceptions nothing caught.
 */
#pragma once

#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"

/* Declares the C interface for starting a program and for handling exceptions nobody caught,
   together with the native view of the setup object. orva_runtime_run_main takes raw process
   arguments and goes on to orva_runtime_exec_main, which takes a managed array. The struct is laid
   over a managed object, so the order and width of its fields must match the class library; the
   assertions at the end check this on 32-bit x86. */
ORVAEG_BEGIN_DECLS

/* System.AppDomainSetup as the class library lays it out. */
typedef struct {
	/* Must stay first, because domain->setup is cast straight to this type. On i386 it takes 8
	   bytes, so application_base starts at 8. */
	OrvaObject object;
	OrvaString *application_base;
	OrvaString *application_name;
	OrvaString *cache_path;
	OrvaString *configuration_file;
	OrvaString *dynamic_base;
	OrvaString *license_file;
	OrvaString *private_bin_path;
	OrvaString *private_bin_path_probe;
	OrvaString *shadow_copy_directories;
	OrvaString *shadow_copy_files;
	/* On i386 ten pointers after the header put this byte at 48 and the next at 49; two bytes of
	   padding then align loader_optimization to 52. */
	guint8 publisher_policy;
	guint8 path_changed;
	gint32 loader_optimization;
	guint8 disallow_binding_redirects;
	guint8 disallow_code_downloads;
	OrvaObject *activation_arguments;
	OrvaObject *domain_initializer;
	OrvaObject *application_trust;
	OrvaArray *domain_initializer_args;
	guint8 disallow_appbase_probe;
	OrvaArray *configuration_bytes;
	OrvaArray *serialized_non_primitives;
} OrvaAppDomainSetup;

int orva_runtime_run_main (OrvaMethod *method, int argc, char *argv [], OrvaObject **exc);
int orva_runtime_exec_main (OrvaMethod *method, OrvaArray *args, OrvaObject **exc);

void orva_thread_set_main (OrvaObject *thread);
OrvaObject *orva_thread_get_main (void);

void orva_runtime_unhandled_exception_policy_set (int policy);
int orva_runtime_unhandled_exception_policy_get (void);
void orva_unhandled_exception (OrvaObject *exc);
void orva_print_unhandled_exception (OrvaObject *exc);
/* exc must not be null, since *exc is cleared on entry. */
OrvaObject *orva_object_xdomain_representation (OrvaObject *obj, OrvaDomain *target_domain, OrvaObject **exc);

/* Read by the domain code once the configuration file is known. */
void orva_set_private_bin_path_from_config (OrvaDomain *domain);

ORVAEG_END_DECLS

#if defined(__cplusplus) && defined(__i386__)
static_assert (offsetof (OrvaAppDomainSetup, application_base) == 8 &&
                offsetof (OrvaAppDomainSetup, configuration_file) == 20 &&
                offsetof (OrvaAppDomainSetup, publisher_policy) == 48 &&
                offsetof (OrvaAppDomainSetup, loader_optimization) == 52 &&
                offsetof (OrvaAppDomainSetup, activation_arguments) == 60 &&
                offsetof (OrvaAppDomainSetup, disallow_appbase_probe) == 76 &&
                offsetof (OrvaAppDomainSetup, serialized_non_primitives) == 84 &&
                sizeof (OrvaAppDomainSetup) == 88,
        "System.AppDomainSetup layout");
#endif
