/*
 * security.cpp: the POSIX side of the Windows-style security classes. A token is a uid (the
 * invalid token is -2); group membership comes from the user and group databases through their
 * re-entrant forms; key-pair stores are protected by file modes; Authenticode is a PE header
 * entry; secure strings are transformed by ProtectedMemory of the "System.Security" assembly.
 */
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io-layer/wapi.h"
#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/domain.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/icall.h"
#include "metadata/loader/image.h"
#include "metadata/runtime/invoke.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object.h"
#include "metadata/gc/gc-services.h"
#include "utils/orva-encodings.h"

#if __has_include("corlib-layouts.h")
#include "corlib-layouts.h"
#endif

#define INVALID_TOKEN ((gpointer) (gssize) -2)

/* Group and others may not write / may do nothing. */
#define MACHINE_PROTECTION_MASK (S_IWGRP | S_IWOTH)
#define USER_PROTECTION_MASK (S_IRWXG | S_IRWXO)

/* A zeroed buffer of the size the system advises for a database call, 1024 bytes when it
 * advises nothing. */
static gchar *
db_buffer (int which, size_t *size)
{
	long advised = sysconf (which);
	*size = advised == -1 ? 1024 : (size_t) advised;
	return (gchar *) orvaeg_malloc0 (*size);
}

/* The user entry of a uid into pwd and buf, retrying with a larger buffer while the system
 * reports ERANGE. The caller frees *buf. */
static struct passwd *
user_by_uid (uid_t uid, struct passwd *pwd, gchar **buf)
{
	size_t size;
	*buf = db_buffer (_SC_GETPW_R_SIZE_MAX, &size);
	struct passwd *p = NULL;
	while (getpwuid_r (uid, pwd, *buf, size, &p) == ERANGE && size < (1u << 20)) {
		orvaeg_g_free (*buf);
		size *= 2;
		*buf = (gchar *) orvaeg_malloc0 (size);
	}
	return p;
}

static struct passwd *
user_by_name (const char *name, struct passwd *pwd, gchar **buf)
{
	size_t size;
	*buf = db_buffer (_SC_GETPW_R_SIZE_MAX, &size);
	struct passwd *p = NULL;
	while (getpwnam_r (name, pwd, *buf, size, &p) == ERANGE && size < (1u << 20)) {
		orvaeg_g_free (*buf);
		size *= 2;
		*buf = (gchar *) orvaeg_malloc0 (size);
	}
	return p;
}

/* A managed string in the external encoding, heap-allocated; NULL for null, for text that does
 * not convert and for text with an embedded NUL (which would name another file or user). */
static gchar *
string_to_external (OrvaString *s)
{
	if (!s)
		return NULL;
	gint32 len = s->length;
	gunichar2 *chars = (gunichar2 *) orvaeg_malloc ((size_t) (len + 1) * sizeof (gunichar2));
	for (gint32 i = 0; i < len; i++) {
		if (!s->chars [i]) {
			orvaeg_g_free (chars);
			return NULL;
		}
		chars [i] = s->chars [i];
	}
	chars [len] = 0;
	gchar *res = orva_unicode_to_external (chars);
	orvaeg_g_free (chars);
	return res;
}

/* Whether the user is in the group: by primary group, else by the member list. */
static gboolean
is_member_of (uid_t uid, struct group *g)
{
	struct passwd pwd;
	gchar *buf;
	struct passwd *p = user_by_uid (uid, &pwd, &buf);
	gboolean result = FALSE;
	if (p) {
		if (p->pw_gid == g->gr_gid) {
			result = TRUE;
		} else {
			for (char **m = g->gr_mem; m && *m; m++) {
				if (!strcmp (*m, p->pw_name)) {
					result = TRUE;
					break;
				}
			}
		}
	}
	orvaeg_g_free (buf);
	return result;
}

static gboolean
stat_path (OrvaString *path, struct stat *st, gchar **utf8)
{
	*utf8 = string_to_external (path);
	return *utf8 && stat (*utf8, st) == 0;
}

static gboolean
is_protected (OrvaString *path, mode_t mask)
{
	struct stat st;
	gchar *name;
	gboolean res = stat_path (path, &st, &name) && (st.st_mode & mask) == 0;
	orvaeg_g_free (name);
	return res;
}

static gboolean
protect (OrvaString *path, mode_t file_mode, mode_t dir_extra)
{
	struct stat st;
	gchar *name;
	gboolean res = FALSE;
	if (stat_path (path, &st, &name)) {
		mode_t mode = S_ISDIR (st.st_mode) ? file_mode | dir_extra : file_mode;
		res = chmod (name, mode) == 0;
	}
	orvaeg_g_free (name);
	return res;
}

/* The "System.Security" assembly's image, found once. */
static OrvaImage *system_security_image;

static OrvaImage *
find_system_security (void)
{
	OrvaImage *image = __atomic_load_n (&system_security_image, __ATOMIC_ACQUIRE);
	if (image)
		return image;
	image = orva_image_loaded ("System.Security");
	if (!image) {
		OrvaAssemblyName aname;
		memset (&aname, 0, sizeof (aname));
		aname.name = "System.Security";
		/* Beside the program first, then in the framework's directories. */
		OrvaAssembly *main_assembly = orva_assembly_get_main ();
		OrvaImageOpenStatus status;
		OrvaAssembly *a = orva_assembly_load (&aname, main_assembly ? main_assembly->basedir : NULL, &status);
		image = a ? a->image : NULL;
	}
	if (image)
		__atomic_store_n (&system_security_image, image, __ATOMIC_RELEASE);
	return image;
}

static void
invoke_protected_memory_method (OrvaArray *data, OrvaObject *scope, gboolean encrypt)
{
	OrvaImage *image = find_system_security ();
	/* The class library may ship without the assembly: the caller gets a managed exception. */
	if (!image)
		orva_raise_exception (orva_get_exception_file_not_found2 (
		        "Could not load file or assembly 'System.Security' or one of its dependencies.",
		        orva_string_new (orva_domain_get (), "System.Security")));
	OrvaClass *klass = orva_class_from_name (image, "System.Security.Cryptography", "ProtectedMemory");
	OrvaMethod *method = klass ? orva_class_get_method_from_name (klass, encrypt ? "Protect" : "Unprotect", 2) : NULL;
	if (!method)
		orva_raise_exception (orva_get_exception_missing_method ("System.Security.Cryptography.ProtectedMemory",
		        encrypt ? "Protect" : "Unprotect"));
	/* The scope arrives boxed as whatever enumeration the caller has; the method takes its own
	 * 32-bit enumeration, so the value is boxed again as that. */
	OrvaMethodSignature *sig = orva_method_signature (method);
	OrvaClass *scope_class = sig && sig->param_count == 2 ? orva_class_from_orva_type (sig->params [1]) : NULL;
	if (!scope_class || !scope_class->valuetype || orva_class_value_size (scope_class, NULL) != 4)
		orva_raise_exception (orva_get_exception_missing_method ("System.Security.Cryptography.ProtectedMemory",
		        encrypt ? "Protect" : "Unprotect"));
	gint32 value = 0;
	if (scope) {
		OrvaClass *given = orva_object_class (scope);
		if (given->valuetype && orva_class_value_size (given, NULL) == 4)
			value = *(gint32 *) (scope + 1);
	}
	OrvaDomain *domain = orva_domain_get ();
	OrvaArray *args = orva_array_new (domain, orva_defaults.object_class, 2);
	orva_gc_wbarrier_set_arrayref (args, (OrvaObject **) args->vector, (OrvaObject *) data);
	orva_gc_wbarrier_set_arrayref (args, (OrvaObject **) args->vector + 1, orva_value_box (domain, scope_class, &value));
	OrvaObject *exc = NULL;
	orva_runtime_invoke_array (method, NULL, args, &exc);
	if (exc)
		orva_raise_exception ((OrvaException *) exc);
}

extern "C" {

/* ---- identity ---- */

gpointer
ves_icall_System_Security_Principal_WindowsIdentity_GetCurrentToken (void)
{
	return GUINT_TO_POINTER ((guint) geteuid ());
}

OrvaString *
ves_icall_System_Security_Principal_WindowsIdentity_GetTokenName (gpointer token)
{
	struct passwd pwd;
	gchar *buf;
	struct passwd *p = user_by_uid ((uid_t) GPOINTER_TO_UINT (token), &pwd, &buf);
	gchar *name = p && p->pw_name ? orvaeg_strdup (p->pw_name) : NULL;
	orvaeg_g_free (buf);
	OrvaString *res = orva_string_new (orva_domain_get (), name ? name : "");
	orvaeg_g_free (name);
	return res;
}

gpointer
ves_icall_System_Security_Principal_WindowsIdentity_GetUserToken (OrvaString *username)
{
	gchar *name = string_to_external (username);
	if (!name)
		return INVALID_TOKEN;
	struct passwd pwd;
	gchar *buf;
	struct passwd *p = user_by_name (name, &pwd, &buf);
	gpointer token = p ? GUINT_TO_POINTER ((guint) p->pw_uid) : INVALID_TOKEN;
	orvaeg_g_free (buf);
	orvaeg_g_free (name);
	return token;
}

OrvaArray *
ves_icall_System_Security_Principal_WindowsIdentity_GetRoles (gpointer token)
{
	(void) token;
	orvaeg_warning ("WindowsIdentity._GetRoles should never be called on POSIX");
	return orva_array_new (orva_domain_get (), orva_defaults.string_class, 0);
}

/* ---- impersonation ---- */

OrvaBoolean
ves_icall_System_Security_Principal_WindowsImpersonationContext_CloseToken (gpointer token)
{
	(void) token;
	return TRUE;
}

gpointer
ves_icall_System_Security_Principal_WindowsImpersonationContext_DuplicateToken (gpointer token)
{
	return token;
}

OrvaBoolean
ves_icall_System_Security_Principal_WindowsImpersonationContext_SetCurrentToken (gpointer token)
{
	return ImpersonateLoggedOnUser (token);
}

OrvaBoolean
ves_icall_System_Security_Principal_WindowsImpersonationContext_RevertToSelf (void)
{
	return RevertToSelf ();
}

/* ---- principal ---- */

OrvaBoolean
ves_icall_System_Security_Principal_WindowsPrincipal_IsMemberOfGroupId (gpointer user, gpointer group)
{
	struct group grp;
	struct group *g = NULL;
	size_t size;
	gchar *buf = db_buffer (_SC_GETGR_R_SIZE_MAX, &size);
	while (getgrgid_r ((gid_t) GPOINTER_TO_UINT (group), &grp, buf, size, &g) == ERANGE && size < (1u << 20)) {
		orvaeg_g_free (buf);
		size *= 2;
		buf = (gchar *) orvaeg_malloc0 (size);
	}
	gboolean res = g && is_member_of ((uid_t) GPOINTER_TO_UINT (user), g);
	orvaeg_g_free (buf);
	return res;
}

OrvaBoolean
ves_icall_System_Security_Principal_WindowsPrincipal_IsMemberOfGroupName (gpointer user, OrvaString *group)
{
	gchar *name = string_to_external (group);
	if (!name)
		return FALSE;
	struct group grp;
	struct group *g = NULL;
	size_t size;
	gchar *buf = db_buffer (_SC_GETGR_R_SIZE_MAX, &size);
	while (getgrnam_r (name, &grp, buf, size, &g) == ERANGE && size < (1u << 20)) {
		orvaeg_g_free (buf);
		size *= 2;
		buf = (gchar *) orvaeg_malloc0 (size);
	}
	gboolean res = g && is_member_of ((uid_t) GPOINTER_TO_UINT (user), g);
	orvaeg_g_free (buf);
	orvaeg_g_free (name);
	return res;
}

/* ---- key-pair stores ---- */

OrvaBoolean
ves_icall_Orva_Security_Cryptography_KeyPairPersistence_CanSecure (OrvaString *root)
{
	(void) root;
	return TRUE;
}

OrvaBoolean
ves_icall_Orva_Security_Cryptography_KeyPairPersistence_IsMachineProtected (OrvaString *path)
{
	return is_protected (path, MACHINE_PROTECTION_MASK);
}

OrvaBoolean
ves_icall_Orva_Security_Cryptography_KeyPairPersistence_IsUserProtected (OrvaString *path)
{
	return is_protected (path, USER_PROTECTION_MASK);
}

OrvaBoolean
ves_icall_Orva_Security_Cryptography_KeyPairPersistence_ProtectMachine (OrvaString *path)
{
	return protect (path, 0644, 0111);
}

OrvaBoolean
ves_icall_Orva_Security_Cryptography_KeyPairPersistence_ProtectUser (OrvaString *path)
{
	return protect (path, 0600, 0100);
}

/* ---- evidence and secure strings ---- */

OrvaBoolean
ves_icall_System_Security_Policy_Evidence_IsAuthenticodePresent (OrvaObject *refass)
{
	if (!refass)
		return FALSE;
#ifdef ORVA_LAYOUT_System_Reflection_Assembly__orva_assembly
	OrvaAssembly *assembly = *(OrvaAssembly **) ((char *) refass + ORVA_LAYOUT_System_Reflection_Assembly__orva_assembly);
#else
	OrvaAssembly *assembly = *(OrvaAssembly **) (refass + 1);
#endif
	if (!assembly || !assembly->image)
		return FALSE;
	return orva_image_has_authenticode_entry (assembly->image);
}

void
ves_icall_System_Security_SecureString_EncryptInternal (OrvaArray *data, OrvaObject *scope)
{
	invoke_protected_memory_method (data, scope, TRUE);
}

void
ves_icall_System_Security_SecureString_DecryptInternal (OrvaArray *data, OrvaObject *scope)
{
	invoke_protected_memory_method (data, scope, FALSE);
}

} // extern "C"
