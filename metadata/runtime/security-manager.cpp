/*
 * security-manager.cpp: the security mode, the managed security manager of the code-access mode
 * (its record, inheritance demands) and the manager's internal calls. The runtime evaluates no
 * permission set itself: it hands the declarative actions to the class library.
 */
#include <string.h>

#include "metadata/runtime/security-manager.h"
#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/loader/loader-error.h"
#include "metadata/types/marshal-hooks.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "utils/orva-logger.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/invoke.h"
#include "metadata/verifier/verify-internals.h"

/* Runtime services reached weakly: test programs link this file without the object model. */
extern "C" {
#pragma weak orva_runtime_invoke
#pragma weak orva_assembly_get_object
#pragma weak orva_method_get_object
#pragma weak orva_type_get_object
}

// Holds the process-wide security switches and carries the runtime's code-access questions to
// managed code. An inheritance check collects the demands declared on a parent class or overridden
// method, passes them to the managed manager through a record of its methods looked up once, and
// marks the class failed when the manager refuses. The failure exception for such a class is later
// built by the same manager. The internal calls at the end expose the switches, and their setters
// take effect only after the manager has been activated.
int orva_security_mode;

static gboolean security_manager_activated;
// This flag and the next start out TRUE, but their getters report them only once
// security_manager_activated is set.
static gboolean security_manager_enabled = TRUE;
static gboolean security_manager_execution = TRUE;

/* The record's readers see it only through this pointer, stored once the record is complete. */
static OrvaSecurityManager *secman_published;

static OrvaMethod *capture_method;
// Tells "not looked up yet" from "looked up and absent", since capture_method is NULL in both
// cases.
static gboolean capture_looked_up;

extern "C" {

void
orva_security_set_mode (int mode)
{
	orva_security_mode = mode;
}

int
orva_security_get_mode (void)
{
	return orva_security_mode;
}

void
orva_security_enable_core_clr (void)
{
	// Core CLR mode needs both settings: orva_security_set_mode alone would leave the verifier in
	// its former mode.
	orva_verifier_set_mode (2);
	orva_security_set_mode (ORVA_SECURITY_MODE_CORE_CLR);
}

void
orva_activate_security_manager (void)
{
	security_manager_activated = TRUE;
}

gboolean
orva_is_security_manager_active (void)
{
	return security_manager_activated;
}

static OrvaMethod *
secman_method (OrvaClass *klass, const char *name, int params, const char *what)
{
	OrvaMethod *m = orva_class_get_method_from_name (klass, name, params);
	if (!m)
		orvaeg_assertion_message ("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, __LINE__, what);
	return m;
}

static OrvaClass *
secman_class (const char *name, const char *what)
{
	OrvaClass *k = orva_class_from_name (orva_defaults.corlib, "System.Security", name);
	if (!k)
		orvaeg_assertion_message ("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, __LINE__, what);
	return k;
}

OrvaSecurityManager *
orva_security_manager_get_methods (void)
{
	// The acquire load pairs with the release in the exchange below, so a thread that sees the
	// pointer also sees every field behind it.
	OrvaSecurityManager *published = __atomic_load_n (&secman_published, __ATOMIC_ACQUIRE);
	if (published)
		return published;
	/* Filled in a local: a concurrent first user never sees half a record. */
	OrvaSecurityManager local;
	memset (&local, 0, sizeof (local));
	// The class comes first because all the method lookups below search it. Each lookup passes a
	// parameter count along with the name, so a changed managed signature makes it fail.
	local.securitymanager = secman_class ("SecurityManager", "secman.securitymanager");
	OrvaClass *k = local.securitymanager;
	local.demand = secman_method (k, "InternalDemand", 2, "secman.demand");
	local.demandchoice = secman_method (k, "InternalDemandChoice", 2, "secman.demandchoice");
	local.demandunmanaged = secman_method (k, "DemandUnmanaged", 0, "secman.demandunmanaged");
	local.inheritancedemand = secman_method (k, "InheritanceDemand", 3, "secman.inheritancedemand");
	local.inheritsecurityexception =
	        secman_method (k, "InheritanceDemandSecurityException", 4, "secman.inheritsecurityexception");
	local.linkdemand = secman_method (k, "LinkDemand", 3, "secman.linkdemand");
	local.linkdemandfulltrust = secman_method (k, "LinkDemandFullTrust", 1, "secman.linkdemandfulltrust");
	local.linkdemandunmanaged = secman_method (k, "LinkDemandUnmanaged", 1, "secman.linkdemandunmanaged");
	local.linkdemandsecurityexception =
	        secman_method (k, "LinkDemandSecurityException", 2, "secman.linkdemandsecurityexception");
	local.allowpartiallytrustedcallers =
	        secman_class ("AllowPartiallyTrustedCallersAttribute", "secman.allowpartiallytrustedcallers");
	local.suppressunmanagedcodesecurity =
	        secman_class ("SuppressUnmanagedCodeSecurityAttribute", "secman.suppressunmanagedcodesecurity");
	/* The first complete record is published with one release store; a later filler's copy,
	 * equal to it, is dropped. */
	OrvaSecurityManager *record = (OrvaSecurityManager *) orvaeg_malloc (sizeof (OrvaSecurityManager));
	*record = local;
	// If threads A and B both find NULL and A exchanges first, B's exchange fails and loads A's
	// record into expected. B then frees its own copy and returns A's, so both callers hold the
	// same pointer.
	OrvaSecurityManager *expected = NULL;
	if (!__atomic_compare_exchange_n (&secman_published, &expected, record, FALSE, __ATOMIC_RELEASE,
	            __ATOMIC_ACQUIRE)) {
		orvaeg_g_free (record);
		return expected;
	}
	return record;
}

/* Runs the manager's InheritanceDemand for the class's assembly; FALSE when it refuses. */
static gboolean
run_inheritance_demand (OrvaClass *klass, OrvaDeclSecurityActions *demands)
{
	OrvaSecurityManager *sm = orva_security_manager_get_methods ();
	// A weak symbol that was not linked in has a null address. With no way to ask the manager, the
	// demand counts as met.
	if (!orva_runtime_invoke || !orva_assembly_get_object)
		return TRUE;
	OrvaDomain *domain = orva_domain_get ();
	OrvaObject *assembly = orva_assembly_get_object (domain, klass->image->assembly);
	void *args [3] = { domain->domain, assembly, demands };
	OrvaObject *exc = NULL;
	// The target is NULL because the manager's method is static. The answer comes back as a boxed
	// boolean whose value lies right after the object header, hence res + 1; a null result counts
	// as a refusal too.
	OrvaObject *res = orva_runtime_invoke (sm->inheritancedemand, NULL, args, &exc);
	/* An exception thrown by the manager counts as a refusal. */
	return !exc && res && *(OrvaBoolean *) (res + 1);
}

void
orva_secman_inheritancedemand_class (OrvaClass *klass, OrvaClass *parent)
{
	// A class that has already failed keeps its first failure and costs no further managed call.
	if (klass->exception_type)
		return;
	// The check is skipped only when both sides are in corlib; a class from another image deriving
	// from a corlib class is still checked.
	if (klass->image == orva_defaults.corlib && parent->image == orva_defaults.corlib)
		return;
	OrvaDeclSecurityActions demands;
	if (!orva_declsec_get_inheritdemands_class (parent, &demands))
		return;
	if (!run_inheritance_demand (klass, &demands))
		orva_class_set_failure (klass, ORVA_EXCEPTION_SECURITY_INHERITANCEDEMAND, NULL);
}

// A refusal fails the whole class that declares the override, not just the method. The overridden
// method is stored as failure data, where the class form stores NULL.
void
orva_secman_inheritancedemand_method (OrvaMethod *override, OrvaMethod *overridden)
{
	OrvaClass *klass = override->klass;
	if (klass->exception_type)
		return;
	if (klass->image == orva_defaults.corlib && overridden->klass->image == orva_defaults.corlib)
		return;
	OrvaDeclSecurityActions demands;
	if (!orva_declsec_get_inheritdemands_method (overridden, &demands))
		return;
	if (!run_inheritance_demand (klass, &demands))
		orva_class_set_failure (klass, ORVA_EXCEPTION_SECURITY_INHERITANCEDEMAND, overridden);
}

/* The exception of a class that failed an inheritance demand, built by the manager: the method
 * data names the overridden method whose demand failed, else the class's own parent failed it. */
OrvaException *
orva_secman_inheritance_failure_exception (OrvaClass *klass, OrvaMethod *method)
{
	if (!orva_runtime_invoke || !orva_assembly_get_object || !orva_type_get_object)
		return NULL;
	OrvaSecurityManager *sm = orva_security_manager_get_methods ();
	OrvaDomain *domain = orva_domain_get ();
	// Reason 2 stands for a method's demand and 1 for the parent class's. It is passed by address,
	// as value-type arguments are, so it has to outlive the invoke.
	gint32 reason = method ? 2 : 1;
	void *args [4] = { &reason, orva_assembly_get_object (domain, klass->image->assembly),
		orva_type_get_object (domain, &klass->byval_arg),
		method && orva_method_get_object ? orva_method_get_object (domain, method, NULL) : NULL };
	OrvaObject *exc = NULL;
	OrvaObject *res = orva_runtime_invoke (sm->inheritsecurityexception, NULL, args, &exc);
	// If the manager throws while building the exception, the thrown one is returned in its place.
	return (OrvaException *) (exc ? exc : res);
}

gboolean
orva_is_ecma_key (const char *publickey, int size)
{
	// The size is tested before any byte is read. The one key accepted is eight zero bytes, a 4,
	// then seven zeros.
	if (size != 16 || !publickey)
		return FALSE;
	for (int i = 0; i < 16; i++)
		if (publickey [i] != (i == 8 ? 4 : 0))
			return FALSE;
	return TRUE;
}

OrvaMethod *
orva_get_context_capture_method (void)
{
	// This early NULL is not cached: with a corlib of major version 1, activating the manager
	// later still lets the lookup run.
	if (!security_manager_activated && orva_defaults.corlib && orva_defaults.corlib->assembly &&
	        orva_defaults.corlib->assembly->aname.major < 2)
		return NULL;
	if (!__atomic_load_n (&capture_looked_up, __ATOMIC_ACQUIRE)) {
		OrvaClass *klass = orva_defaults.execution_context_class;
		OrvaMethod *m = NULL;
		if (klass && orva_class_init (klass))
			m = orva_class_get_method_from_name (klass, "Capture", 0);
		// The method is stored before the flag, so a reader that sees the flag set also gets the
		// finished result. A failed lookup is remembered as NULL and not repeated.
		__atomic_store_n (&capture_method, m, __ATOMIC_RELEASE);
		__atomic_store_n (&capture_looked_up, TRUE, __ATOMIC_RELEASE);
	}
	return __atomic_load_n (&capture_method, __ATOMIC_ACQUIRE);
}

/* ---- System.Security.SecurityManager ---- */

OrvaBoolean
ves_icall_System_Security_SecurityManager_get_SecurityEnabled (void)
{
	// Until activation the answer follows the security mode alone, and the stored flag is ignored.
	if (security_manager_activated)
		return security_manager_enabled;
	return orva_security_mode == ORVA_SECURITY_MODE_CORE_CLR;
}

void
ves_icall_System_Security_SecurityManager_set_SecurityEnabled (OrvaBoolean value)
{
	// A value set before activation is dropped, not kept for later.
	if (security_manager_activated)
		security_manager_enabled = value;
}

OrvaBoolean
ves_icall_System_Security_SecurityManager_get_CheckExecutionRights (void)
{
	return security_manager_activated ? security_manager_execution : FALSE;
}

void
ves_icall_System_Security_SecurityManager_set_CheckExecutionRights (OrvaBoolean value)
{
	if (security_manager_activated)
		security_manager_execution = value;
}

OrvaBoolean
ves_icall_System_Security_SecurityManager_GetLinkDemandSecurity (OrvaObject *m, OrvaDeclSecurityActions *kactions,
        OrvaDeclSecurityActions *mactions)
{
	// The native method pointer is read from the first field after the managed object's header.
	OrvaMethod *method = m ? *(OrvaMethod **) (m + 1) : NULL;
	if (!method)
		return FALSE;
	// Such a wrapper stands in for another method, so the demands are looked up on the method it
	// wraps.
	if (method->wrapper_type == ORVA_WRAPPER_MANAGED_TO_NATIVE ||
	        method->wrapper_type == ORVA_WRAPPER_MANAGED_TO_MANAGED) {
		method = orva_marshal_hooked_method_from_wrapper (method);
		if (!method)
			return FALSE;
	}
	orva_class_init (method->klass);
	// A security flag on either the method or its class is enough to go on. On this and the
	// earlier FALSE returns the two output records are left untouched.
	if (!(method->flags & METHOD_ATTRIBUTE_HAS_SECURITY) &&
	        !(method->klass->flags & TYPE_ATTRIBUTE_HAS_SECURITY))
		return FALSE;
	// Cleared so that whatever the lookup does not fill reads as zero instead of the caller's old
	// bytes.
	memset (kactions, 0, sizeof (*kactions));
	memset (mactions, 0, sizeof (*mactions));
	return orva_declsec_get_linkdemands (method, kactions, mactions);
}

} // extern "C"
