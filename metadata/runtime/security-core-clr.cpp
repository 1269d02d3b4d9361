/*
 * security-core-clr.cpp: the CoreCLR security model. Only platform code (by default the core
 * library) may be critical; everything else is transparent. The loader, the JIT, reflection and
 * delegate creation call the checks here in that mode only; failures become class failures or
 * access exceptions.
 */
#include <string.h>

#include "metadata/runtime/security-core-clr.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/runtime/exception.h"
#include "metadata/loader/image-name.h"
#include "metadata/loader/loader-error.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/invoke.h"
#include "utils/orva-logger.h"
#include "metadata/loader/attributes.h"

/* Reached weakly: test programs link the loader, which asks for the platform flag, without the
 * object model, the exceptions or the JIT's stack walk. */
extern "C" {
#pragma weak orva_get_eh_callbacks
#pragma weak orva_raise_exception
#pragma weak orva_get_exception_field_access_msg
#pragma weak orva_get_exception_method_access_msg
#pragma weak orva_get_exception_argument
#pragma weak orva_custom_attrs_from_class
#pragma weak orva_custom_attrs_from_method
#pragma weak orva_custom_attrs_has_attr
#pragma weak orva_custom_attrs_free
}

/* The installed walk over the current thread's managed frames; nothing is walked without one. */
static void
stack_walk (OrvaStackWalk func, gpointer user_data)
{
	// A weak symbol that was not linked has a null address, so it is tested before the call. If
	// there is no callback table or no walk in it, func never runs and each search below keeps its
	// initial values.
	OrvaRuntimeExceptionHandlingCallbacks *cbs = orva_get_eh_callbacks ? orva_get_eh_callbacks () : NULL;
	if (cbs && cbs->stack_walk)
		cbs->stack_walk (func, user_data);
}

// When set, is_platform_class accepts every class, so security attributes are read on classes of
// any image. orva_security_core_clr_is_platform_image ignores it.
gboolean orva_security_core_clr_test;

// A mask of the two RELAX bits. It starts at zero, which leaves the reflection and delegate checks
// strict.
static guint32 security_core_clr_options;

// Declared ahead because the pointer below is initialised with it.
static gboolean default_platform_check (const char *image_name);
static OrvaCoreClrPlatformCB platform_callback = default_platform_check;

/* Before the core library is loaded its path is known only by its name. */
static gboolean
default_platform_check (const char *image_name)
{
	if (!image_name)
		return FALSE;
	// With the core library loaded, only an exact match with its recorded name counts. The suffix
	// test below serves the time before that.
	if (orva_defaults.corlib)
		return strcmp (orva_defaults.corlib->name, image_name) == 0;
	// 12 is the length of "mscorlib.dll". For "/lib/mscorlib.dll" the length is 17, so the
	// comparison starts at offset 5. A shorter name is rejected first, since the offset would fall
	// before the string.
	size_t len = strlen (image_name);
	return len >= 12 && strcmp (image_name + len - 12, "mscorlib.dll") == 0;
}

static void
log_failure (const char *message)
{
	orva_trace (ORVAEG_LOG_LEVEL_WARNING, ORVA_TRACE_SECURITY, "%s\n", message);
}

// The result is heap memory in both cases, the fixed text included, because failure_message frees
// whatever it is given.
static char *
method_text (OrvaMethod *method)
{
	return method ? orva_method_full_name (method, TRUE) : orvaeg_strdup ("'no caller found'");
}

/* The message built from the format and two method/field/class texts, logged. */
static char *
failure_message (const char *format, char *first, char *second)
{
	// Takes ownership of both texts and frees them here, so callers can pass freshly built names
	// directly. The returned message belongs to the caller.
	char *msg = orvaeg_g_strdup_printf (format, first, second);
	orvaeg_g_free (first);
	orvaeg_g_free (second);
	log_failure (msg);
	return msg;
}

// Builds the exception without raising it. That lets the checks used by the JIT hand it back as a
// result, while the reflection checks raise it themselves.
static OrvaObject *
field_access_exception (const char *format, OrvaMethod *caller, OrvaClassField *field)
{
	char *msg = failure_message (format, method_text (caller), orva_field_full_name (field));
	OrvaException *ex = orva_get_exception_field_access_msg (msg);
	orvaeg_g_free (msg);
	return (OrvaObject *) ex;
}

static OrvaObject *
method_access_exception (const char *format, OrvaMethod *caller, OrvaMethod *callee)
{
	char *msg = failure_message (format, method_text (caller), method_text (callee));
	OrvaException *ex = orva_get_exception_method_access_msg (msg);
	orvaeg_g_free (msg);
	return (OrvaObject *) ex;
}

static gboolean
is_platform_class (OrvaClass *klass)
{
	return orva_security_core_clr_test || orva_security_core_clr_is_platform_image (klass->image);
}

/* The attribute classes are looked up once; the core library is loaded by then. */
static OrvaClass *
attribute_class (OrvaClass **cache, const char *name)
{
	// The acquire load pairs with the release store below, so a thread that sees the pointer also
	// sees the class behind it. There is no lock: threads arriving together may each do the
	// lookup.
	OrvaClass *k = __atomic_load_n (cache, __ATOMIC_ACQUIRE);
	if (!k) {
		k = orva_class_from_name (orva_defaults.corlib, "System.Security", name);
		orvaeg_assert (k && "class");
		__atomic_store_n (cache, k, __ATOMIC_RELEASE);
	}
	return k;
}

// Filled on first use by orva_security_core_clr_level_from_cinfo through attribute_class.
static OrvaClass *critical_class, *safe_critical_class;

/* The first non-zero level of the class and its enclosing classes, read from their attributes. */
static OrvaSecurityCoreCLRLevel
nested_class_level (OrvaClass *klass)
{
	// The walk goes outwards and stops at the first marked class, so the innermost mark wins even
	// when an outer one is stricter: a safe-critical class nested in a critical one yields 1, not
	// 2.
	for (OrvaClass *k = klass; k; k = k->nesting_class) {
		OrvaCustomAttrInfo *cinfo = orva_custom_attrs_from_class (k);
		OrvaSecurityCoreCLRLevel level = orva_security_core_clr_level_from_cinfo (cinfo);
		orva_custom_attrs_free (cinfo);
		if (level != ORVA_SECURITY_CORE_CLR_TRANSPARENT)
			return level;
	}
	return ORVA_SECURITY_CORE_CLR_TRANSPARENT;
}

// Reads the method's own attributes and leaves its class out, which is what the inheritance and
// override checks compare. A null method counts as transparent, so the result of default_ctor can
// be passed without a test.
static OrvaSecurityCoreCLRLevel
own_method_level (OrvaMethod *method)
{
	if (!method || !is_platform_class (method->klass))
		return ORVA_SECURITY_CORE_CLR_TRANSPARENT;
	OrvaCustomAttrInfo *cinfo = orva_custom_attrs_from_method (method);
	OrvaSecurityCoreCLRLevel level = orva_security_core_clr_level_from_cinfo (cinfo);
	orva_custom_attrs_free (cinfo);
	return level;
}

/* The level of the field's class and its enclosing classes, for platform classes only. */
static OrvaSecurityCoreCLRLevel
field_class_level (OrvaClassField *field)
{
	// Attributes on the field itself are not consulted; a field is as restricted as the class that
	// holds it.
	if (!is_platform_class (field->parent))
		return ORVA_SECURITY_CORE_CLR_TRANSPARENT;
	return nested_class_level (field->parent);
}

/* ---- the caller of a check, past reflection and delegate plumbing ---- */

typedef struct {
	// The method being checked, whose own frame must not be taken for the caller; NULL when the
	// target is a field or a handle.
	OrvaMethod *start;
	OrvaMethod *caller;
	// Set together with caller once a frame is accepted. It stays FALSE if the walk runs out of
	// frames.
	gboolean found;
} CallerSearch;

// Called only for platform frames whose name space starts with 'S'. TRUE means the frame merely
// passes the request along, so the search goes on to whoever called it.
static gboolean
skipped_platform_frame (OrvaMethod *m)
{
	OrvaClass *k = m->klass;
	const char *ns = k->name_space;
	if (!strcmp (ns, "System.Reflection") || !strcmp (ns, "System.Reflection.Emit"))
		return TRUE;
	if (strcmp (ns, "System") != 0)
		return FALSE;
	if (!strcmp (k->name, "Activator"))
		return TRUE;
	// Only InvokeMember is skipped on these two classes; their other methods can be the caller.
	if ((!strcmp (k->name, "Type") || !strcmp (k->name, "OrvaType")) && !strcmp (m->name, "InvokeMember"))
		return TRUE;
	// The reverse of the rule above: everything on the delegate classes is skipped except
	// DynamicInvoke, which counts as a caller in its own right.
	if ((!strcmp (k->name, "Delegate") || !strcmp (k->name, "MulticastDelegate")) && strcmp (m->name, "DynamicInvoke") != 0)
		return TRUE;
	return FALSE;
}

static gboolean
find_caller (OrvaMethod *m, gint32, gint32, gboolean, gpointer data)
{
	CallerSearch *s = (CallerSearch *) data;
	// Returning FALSE continues the walk. Frames without a method and runtime wrappers have no
	// code of their own to judge.
	if (!m || m->wrapper_type != ORVA_WRAPPER_NONE)
		return FALSE;
	OrvaClass *k = m->klass;
	// Code outside the platform is accepted at once, even if its names match those skipped below.
	// Testing one letter first spares the string comparisons: the skipped name spaces all start
	// with 'S', so a platform method in any other name space is accepted here as well.
	if (k->name_space [0] != 'S' || !orva_security_core_clr_is_platform_image (k->image)) {
		s->caller = m;
		s->found = TRUE;
		return TRUE;
	}
	if (skipped_platform_frame (m))
		return FALSE;
	// Reached only by platform code, as other frames were accepted above. A NULL start never
	// matches, since m is not null here.
	if (m == s->start) {
		s->caller = NULL;
		return FALSE;
	}
	s->caller = m;
	s->found = TRUE;
	return TRUE;
}

// Returns the nearest frame that is neither a wrapper, reflection or delegate plumbing, nor the
// platform method start itself. NULL means that no such frame exists, and callers must handle it.
static OrvaMethod *
get_caller_no_reflection_related (OrvaMethod *start)
{
	CallerSearch s = { start, NULL, FALSE };
	stack_walk (find_caller, &s);
	if (!s.found)
		orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_SECURITY, "No caller outside reflection was found\n");
	return s.found ? s.caller : NULL;
}

extern "C" {

void
orva_security_core_clr_set_options (guint32 options)
{
	// Replaces the whole mask, so a caller adding one bit has to combine it with the current
	// options first.
	security_core_clr_options = options;
}

guint32
orva_security_core_clr_get_options (void)
{
	return security_core_clr_options;
}

void
orva_security_set_core_clr_platform_callback (OrvaCoreClrPlatformCB callback)
{
	// The pointer is later called without a test, so it must not be NULL.
	platform_callback = callback;
}

gboolean
orva_security_core_clr_determine_platform_image (OrvaImage *image)
{
	return platform_callback (orva_image_get_filename (image));
}

gboolean
orva_security_core_clr_is_platform_image (OrvaImage *image)
{
	// Reads the flag stored on the image and does not ask the callback again, so installing
	// another callback does not by itself change an image that already has its flag. A null image
	// is not platform code.
	return image && image->core_clr_platform_code;
}

OrvaSecurityCoreCLRLevel
orva_security_core_clr_level_from_cinfo (OrvaCustomAttrInfo *cinfo)
{
	if (!cinfo)
		return ORVA_SECURITY_CORE_CLR_TRANSPARENT;
	// Critical is tested first, so an element carrying both attributes is critical.
	if (orva_custom_attrs_has_attr (cinfo, attribute_class (&critical_class, "SecurityCriticalAttribute")))
		return ORVA_SECURITY_CORE_CLR_CRITICAL;
	if (orva_custom_attrs_has_attr (cinfo, attribute_class (&safe_critical_class, "SecuritySafeCriticalAttribute")))
		return ORVA_SECURITY_CORE_CLR_SAFE_CRITICAL;
	return ORVA_SECURITY_CORE_CLR_TRANSPARENT;
}

OrvaSecurityCoreCLRLevel
orva_security_core_clr_class_level (OrvaClass *klass)
{
	if (!is_platform_class (klass))
		return ORVA_SECURITY_CORE_CLR_TRANSPARENT;
	return nested_class_level (klass);
}

OrvaSecurityCoreCLRLevel
orva_security_core_clr_method_level (OrvaMethod *method, gboolean with_class_level)
{
	if (!method || !is_platform_class (method->klass))
		return ORVA_SECURITY_CORE_CLR_TRANSPARENT;
	// The class is consulted only when the method has no mark of its own. A safe-critical method
	// in a critical class therefore stays at 1, while an unmarked one there becomes 2 if
	// with_class_level is set.
	OrvaSecurityCoreCLRLevel level = own_method_level (method);
	if (level == ORVA_SECURITY_CORE_CLR_TRANSPARENT && with_class_level)
		level = orva_security_core_clr_class_level (method->klass);
	return level;
}

/* The default constructor of a class: a special-name ".ctor" without parameters. */
static OrvaMethod *
default_ctor (OrvaClass *klass)
{
	// The methods array must be set up before it is read; the loop still tests it for null.
	orva_class_setup_methods (klass);
	for (guint32 i = 0; klass->methods && i < klass->method.count; i++) {
		OrvaMethod *m = klass->methods [i];
		if (!m || !(m->flags & METHOD_ATTRIBUTE_SPECIAL_NAME) || strcmp (m->name, ".ctor") != 0)
			continue;
		OrvaMethodSignature *sig = orva_method_signature (m);
		if (sig && sig->param_count == 0)
			return m;
	}
	return NULL;
}

static void
fail_class (OrvaClass *klass, const char *format, char *first, char *second)
{
	char *msg = failure_message (format, first, second);
	// The class gets its own copy of the text because msg is freed on the next line. The two name
	// strings were already freed by failure_message.
	orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, orva_image_strdup (klass->image, msg));
	orvaeg_g_free (msg);
}

void
orva_security_core_clr_check_inheritance (OrvaClass *klass)
{
	OrvaClass *parent = klass->parent;
	if (!parent)
		return;
	// Relies on the numeric order of the levels: a class must be at least as restricted as its
	// parent. A transparent class (0) under a safe-critical parent (1) fails, while a critical
	// class (2) under a transparent parent (0) passes.
	if (orva_security_core_clr_class_level (klass) < orva_security_core_clr_class_level (parent)) {
		fail_class (klass, "Inheritance failure for type %s. Parent class %s is more restricted.",
		        orva_type_get_full_name (klass), orva_type_get_full_name (parent));
		return;
	}
	OrvaMethod *parent_ctor = default_ctor (parent);
	if (!parent_ctor)
		return;
	// A derived class cannot call a constructor with this access, so there is no level to match.
	guint32 access = parent_ctor->flags & METHOD_ATTRIBUTE_MEMBER_ACCESS_MASK;
	if (access == METHOD_ATTRIBUTE_PRIVATE || access == METHOD_ATTRIBUTE_COMPILER_CONTROLLED)
		return;
	// Compares the marks on the constructors alone. A class without a default constructor counts
	// as 0 and so fails against a marked parent constructor.
	if (own_method_level (default_ctor (klass)) < own_method_level (parent_ctor))
		fail_class (klass, "Inheritance failure for type %s. Default constructor security mismatch with %s.",
		        orva_type_get_full_name (klass), orva_type_get_full_name (parent));
}

void
orva_security_core_clr_check_override (OrvaClass *klass, OrvaMethod *override, OrvaMethod *base)
{
	OrvaSecurityCoreCLRLevel base_level = own_method_level (base);
	OrvaSecurityCoreCLRLevel override_level = own_method_level (override);
	// Critical must match critical in both directions, while transparent and safe-critical may
	// override each other. Base 0 with override 1 passes; base 2 with override 1 and base 1 with
	// override 2 both fail.
	if (base_level == ORVA_SECURITY_CORE_CLR_CRITICAL) {
		if (override_level != ORVA_SECURITY_CORE_CLR_CRITICAL)
			fail_class (klass, "Override failure for %s over %s. Override MUST be [SecurityCritical].",
			        method_text (override), method_text (base));
	} else if (override_level == ORVA_SECURITY_CORE_CLR_CRITICAL) {
		fail_class (klass, "Override failure for %s over %s. Override must NOT be [SecurityCritical].",
		        method_text (override), method_text (base));
	}
}

gboolean
orva_security_core_clr_can_access_internals (OrvaImage *accessing, OrvaImage *accessed)
{
	// Only access from outside the platform into platform code is restricted. In that case the two
	// assemblies must have the same simple name, and a missing name refuses access.
	if (!orva_security_core_clr_is_platform_image (accessed) || orva_security_core_clr_is_platform_image (accessing))
		return TRUE;
	const char *a = accessing->assembly ? accessing->assembly->aname.name : NULL;
	const char *b = accessed->assembly ? accessed->assembly->aname.name : NULL;
	return a && b && strcmp (a, b) == 0;
}

OrvaObject *
orva_security_core_clr_is_field_access_allowed (OrvaMethod *caller, OrvaClassField *field)
{
	if (field_class_level (field) != ORVA_SECURITY_CORE_CLR_CRITICAL)
		return NULL;
	// An unknown caller passes here, unlike in the reflection checks below. NULL as the result
	// means that the access is allowed.
	if (!caller || orva_security_core_clr_method_level (caller, TRUE) != ORVA_SECURITY_CORE_CLR_TRANSPARENT)
		return NULL;
	return field_access_exception ("Transparent method %s cannot call use Critical field %s.", caller, field);
}

OrvaObject *
orva_security_core_clr_is_call_allowed (OrvaMethod *caller, OrvaMethod *callee)
{
	// Only critical callees are guarded. Transparent code may call a safe-critical method, which
	// may in turn call a critical one.
	if (orva_security_core_clr_method_level (callee, TRUE) != ORVA_SECURITY_CORE_CLR_CRITICAL)
		return NULL;
	if (!caller || orva_security_core_clr_method_level (caller, TRUE) != ORVA_SECURITY_CORE_CLR_TRANSPARENT)
		return NULL;
	return method_access_exception ("Transparent method %s cannot call Critical method %s.", caller, callee);
}

/* Whether the caller may skip the reflection checks against a target of this class. */
static gboolean
reflection_check_not_needed (OrvaMethod *caller, OrvaClass *target_class)
{
	if (orva_security_core_clr_method_level (caller, TRUE) != ORVA_SECURITY_CORE_CLR_TRANSPARENT)
		return TRUE;
	// The relaxation never covers platform targets, whatever the options say.
	return (security_core_clr_options & ORVA_SECURITY_CORE_CLR_OPTIONS_RELAX_REFLECTION) &&
	        !orva_security_core_clr_is_platform_image (target_class->image);
}

void
orva_security_core_clr_ensure_reflection_access_field (OrvaClassField *field)
{
	// A field has no frame on the stack, so there is no start method to pass over.
	OrvaMethod *caller = get_caller_no_reflection_related (NULL);
	if (caller && reflection_check_not_needed (caller, field->parent))
		return;
	// Tested before visibility, so a critical field is reported as such even when it is also
	// private. With no caller found, one of the two raises is reached in any case.
	if (field_class_level (field) == ORVA_SECURITY_CORE_CLR_CRITICAL)
		orva_raise_exception ((OrvaException *) field_access_exception (
		        "Transparent method %s cannot get or set Critical field %s.", caller, field));
	gboolean is_static = field->type && (field->type->attrs & FIELD_ATTRIBUTE_STATIC);
	// For an instance field its declaring class is passed as the context of the access; a static
	// field has none. A field whose type is not available counts as inaccessible.
	gboolean accessible = caller && field->type &&
	        orva_method_can_access_field_full (caller, field, is_static ? NULL : field->parent);
	if (!accessible)
		orva_raise_exception ((OrvaException *) field_access_exception (
		        "Transparent method %s cannot get or set private/internal field %s.", caller, field));
}

OrvaObject *
orva_security_core_clr_reflection_access_method_failure (OrvaMethod *method)
{
	// The method itself is given as the start, so if it is platform code already on the stack it
	// is not mistaken for its own caller.
	OrvaMethod *caller = get_caller_no_reflection_related (method);
	if (caller && reflection_check_not_needed (caller, method->klass))
		return NULL;
	if (orva_security_core_clr_method_level (method, TRUE) == ORVA_SECURITY_CORE_CLR_CRITICAL)
		return method_access_exception ("Transparent method %s cannot invoke Critical method %s.", caller, method);
	gboolean is_static = (method->flags & METHOD_ATTRIBUTE_STATIC) != 0;
	if (!caller || !orva_method_can_access_method_full (caller, method, is_static ? NULL : method->klass))
		return method_access_exception ("Transparent method %s cannot invoke private/internal method %s.", caller,
		        method);
	return NULL;
}

void
orva_security_core_clr_ensure_reflection_access_method (OrvaMethod *method)
{
	OrvaObject *failure = orva_security_core_clr_reflection_access_method_failure (method);
	if (failure)
		orva_raise_exception ((OrvaException *) failure);
}

/* The class library's property and event adapters create delegates on platform methods. */
static gboolean
is_accessor_adapter (OrvaMethod *method)
{
	OrvaClass *k = method->klass;
	if (!orva_security_core_clr_is_platform_image (k->image) || strcmp (k->name_space, "System.Reflection") != 0)
		return FALSE;
	// Only these exact methods are let through. Any other method in the reflection name space
	// still goes through the full delegate check.
	if (!strcmp (k->name, "OrvaProperty"))
		return !strcmp (method->name, "GetterAdapterFrame") || !strcmp (method->name, "StaticGetterAdapterFrame");
	if (!strcmp (k->name, "EventInfo"))
		return !strcmp (method->name, "AddEventFrame") || !strcmp (method->name, "StaticAddEventAdapterFrame");
	return FALSE;
}

gboolean
orva_security_core_clr_ensure_delegate_creation (OrvaMethod *method, gboolean throw_on_bind_failure)
{
	if (is_accessor_adapter (method))
		return TRUE;
	// A missing caller is not trusted: it falls through to the tests below as if it were
	// transparent.
	OrvaMethod *caller = get_caller_no_reflection_related (method);
	if (caller && orva_security_core_clr_method_level (caller, TRUE) != ORVA_SECURITY_CORE_CLR_TRANSPARENT)
		return TRUE;
	if (orva_security_core_clr_method_level (method, TRUE) == ORVA_SECURITY_CORE_CLR_CRITICAL) {
		// The flag governs only this case. A visibility failure further down raises whether or not
		// it is set.
		if (!throw_on_bind_failure)
			return FALSE;
		char *msg = failure_message ("Transparent method %s cannot create a delegate on Critical method %s.",
		        method_text (caller), method_text (method));
		// A critical target is reported as a bad "method" argument, while the visibility failure
		// below is a method access exception. The code after the raise counts on control not
		// coming back.
		OrvaException *ex = orva_get_exception_argument ("method", msg);
		orvaeg_g_free (msg);
		orva_raise_exception (ex);
	}
	// Placed after the critical test, so relaxing delegates waives only the visibility test, and
	// only for targets outside the platform.
	if ((security_core_clr_options & ORVA_SECURITY_CORE_CLR_OPTIONS_RELAX_DELEGATE) &&
	        !orva_security_core_clr_is_platform_image (method->klass->image))
		return TRUE;
	if (!caller || !orva_method_can_access_method_full (caller, method, NULL))
		orva_raise_exception ((OrvaException *) method_access_exception (
		        "Transparent method %s cannot create a delegate on private/internal method %s.", caller, method));
	return TRUE;
}

OrvaObject *
orva_security_core_clr_ensure_dynamic_method_resolved_object (gpointer ref, OrvaClass *handle_class)
{
	// The handle class decides what ref points to, so the cast is valid only inside the matching
	// branch. Other kinds of handle are allowed without a check.
	if (handle_class == orva_defaults.fieldhandle_class) {
		OrvaClassField *field = (OrvaClassField *) ref;
		// Handles to members outside the platform need no check, which also saves the stack walk.
		if (!orva_security_core_clr_is_platform_image (field->parent->image))
			return NULL;
		OrvaMethod *caller = get_caller_no_reflection_related (NULL);
		if (caller && orva_method_can_access_field_full (caller, field, NULL))
			return NULL;
		return field_access_exception ("Dynamic method %s cannot create access private/internal field %s.", caller,
		        field);
	}
	if (handle_class == orva_defaults.methodhandle_class) {
		OrvaMethod *method = (OrvaMethod *) ref;
		if (!orva_security_core_clr_is_platform_image (method->klass->image))
			return NULL;
		OrvaMethod *caller = get_caller_no_reflection_related (NULL);
		if (caller && orva_method_can_access_method_full (caller, method, NULL))
			return NULL;
		return method_access_exception ("Dynamic method %s cannot create access private/internal method %s.", caller,
		        method);
	}
	return NULL;
}

typedef struct {
	// How far the walk has come: 0 before the SecurityManager frame, 1 at that frame, 2 at the
	// method that asked for the check, and higher for the platform frames beyond it.
	int depth;
	OrvaMethod *caller;
} ElevatedSearch;

static gboolean
find_elevated_caller (OrvaMethod *m, gint32, gint32, gboolean, gpointer data)
{
	ElevatedSearch *s = (ElevatedSearch *) data;
	if (!m || m->wrapper_type != ORVA_WRAPPER_NONE)
		return FALSE;
	// The first frame outside the platform ends the walk at any depth, and the depth reached tells
	// the caller how much platform code lay in between.
	if (!orva_security_core_clr_is_platform_image (m->klass->image)) {
		s->caller = m;
		return TRUE;
	}
	switch (s->depth) {
	case 0:
		if (!strcmp (m->klass->name_space, "System.Security") && !strcmp (m->klass->name, "SecurityManager") &&
		        (!strcmp (m->name, "EnsureElevatedPermissions") || !strcmp (m->name, "CheckElevatedPermissions")))
			s->depth = 1;
		return FALSE;
	case 1:
		// This frame is the platform method asking for the check. It is stepped over without
		// looking at its level, because the question concerns who called it.
		s->depth = 2;
		return FALSE;
	default:
		// Incremented before the test, so the first frame judged here has depth 3 and gets past
		// the depth limit in the function below.
		s->depth++;
		if (orva_security_core_clr_method_level (m, TRUE) != ORVA_SECURITY_CORE_CLR_TRANSPARENT) {
			s->caller = m;
			return TRUE;
		}
		return FALSE;
	}
}

gboolean
orva_security_core_clr_require_elevated_permissions (void)
{
	ElevatedSearch s = { 0, NULL };
	stack_walk (find_elevated_caller, &s);
	// TRUE means that elevated permissions are required. If outside code called the asking method
	// directly, the walk ends at depth 2 and the answer is TRUE without looking at levels. If a
	// critical platform method lies in between, it is accepted at depth 3 and the level test below
	// gives FALSE.
	if (!s.caller || s.depth <= 2)
		return TRUE;
	return orva_security_core_clr_method_level (s.caller, TRUE) == ORVA_SECURITY_CORE_CLR_TRANSPARENT;
}

} // extern "C"
