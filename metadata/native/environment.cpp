/*
 * environment.cpp: the native side of the class library's process-environment and platform
 * queries: the process exit code (read by the runtime's shutdown paths) and Exit, environment
 * variables, host and user names, the local time zone's rules of a year, the code page of the
 * process character set, Base64 decoding and double parsing.
 */
#include <ctype.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "io-layer/messages.h"
#include "io-layer/wapi-io.h"
#include "io-layer/wapi.h"
#include "metadata/types/class-internals.h"
#include "metadata/loader/runtime-version.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/runtime/domain.h"
#include "metadata/native/environment.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "corlib-layouts.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/main-args.h"
#include "metadata/runtime/invoke.h"
#include "metadata/types/method-info.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/globalization/number-formatter-tables.h"
#include "orvaeg/orvaeg-file.h"
#include "orvaeg/orvaeg-iconv.h"
#include "orvaeg/orvaeg-string.h"
#include "utils/orva-strtod.h"
#include "metadata/loader/attributes.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/loader/orva-config.h"
#include "metadata/marshal/orva-pinvoke.h"
#include "metadata/runtime/appdomain.h"
#include "utils/orva-io-portability.h"

// Translates between managed objects and the C library, the Win32 emulation layer and the
// runtime's own stores. A typical call passes on its string arguments, as UTF-8 or as they are,
// asks the host, frees the native temporaries and wraps the answer in a string or array of the
// current domain. The longer work on time zones, code pages, configuration keys and Base64 sits in
// helpers that take plain data, while the internal calls around them allocate managed results and
// raise exceptions. Weakly declared functions are tested before use, so a program linked without
// them gets a null, false or skipped result.
extern char **environ;

/* Reached weakly: the shutdown flag and the debugger live in runtime files that the object-model
 * doubles of some test programs replace. */
#pragma weak orva_runtime_is_shutting_down
#pragma weak orva_domain_is_unloading
#pragma weak orva_is_debugger_attached
#pragma weak orva_get_runtime_callbacks

/* The configuration store and the domain setup, also weakly. */
#pragma weak orva_get_config_dir
#pragma weak orva_get_machine_config
#pragma weak orva_config_string_for_assembly_file
#pragma weak orva_domain_get_configuration_file
#pragma weak orva_get_runtime_info
#pragma weak orva_portability_find_file

#pragma weak orva_lookup_pinvoke_call

static OrvaRuntimeCallbacks *
runtime_callbacks (void)
{
	// A weak function that nothing defines has a null address, so the result is NULL and callers
	// treat the callbacks as absent.
	return orva_get_runtime_callbacks ? orva_get_runtime_callbacks () : NULL;
}

// Stores through the collector's write barrier, since a plain assignment would hide the new
// reference from a collector that tracks stores. The caller must keep index below the array's
// length.
static void
set_array_slot (OrvaArray *array, int index, OrvaString *value)
{
	orva_gc_wbarrier_set_arrayref (array, &((OrvaObject **) array->vector) [index], (OrvaObject *) value);
}

extern "C" {

// The exit code is recorded first, so shutdown code that reads it finds result. The thread that
// wins orva_runtime_try_shutdown goes on to end the process.
void
ves_icall_System_Environment_Exit (gint32 result)
{
	orva_environment_exitcode_set (result);
	/* Another thread already shutting down the runtime finishes the process; this one leaves. */
	if (!orva_runtime_try_shutdown ())
		orva_thread_exit ();
	// The other threads stop first, so that none is still running while orva_runtime_quit takes
	// the runtime down.
	orva_thread_suspend_all_other_threads ();
	orva_runtime_quit ();
	exit (result);
}

OrvaString *
ves_icall_System_Environment_get_NewLine (void)
{
	return orva_string_new (orva_domain_get (), "\n");
}

// The kernel release is passed on as it stands, so text may follow the numbers, as in
// "5.4.0-generic". A failed uname gives four zeros instead of null.
OrvaString *
ves_icall_System_Environment_GetOSVersionString (void)
{
	struct utsname name;
	if (uname (&name) != 0)
		return orva_string_new (orva_domain_get (), "0.0.0.0");
	return orva_string_new (orva_domain_get (), name.release);
}

OrvaString *
ves_icall_System_Environment_get_UserName (void)
{
	return orva_string_new (orva_domain_get (), orvaeg_g_get_user_name ());
}

OrvaString *
ves_icall_System_Environment_get_MachineName (void)
{
	char buf [256];
	// A host name that does not fit may be cut without a closing NUL, which is why the last byte
	// is set by hand below. The buffer thus holds at most 255 characters.
	if (gethostname (buf, sizeof (buf)) != 0)
		return NULL;
	buf [sizeof (buf) - 1] = 0;
	return orva_string_new (orva_domain_get (), buf);
}

gint32
ves_icall_System_Environment_get_Platform (void)
{
	/* The class library's identifier of a Unix host other than its generic one. */
	return 6;
}

// True in either of two cases: the whole runtime is going down, or just the current domain is
// being unloaded.
OrvaBoolean
ves_icall_System_Environment_get_HasShutdownStarted (void)
{
	if (orva_runtime_is_shutting_down && orva_runtime_is_shutting_down ())
		return TRUE;
	OrvaDomain *domain = orva_domain_get ();
	if (domain && orva_domain_is_unloading && orva_domain_is_unloading (domain))
		return TRUE;
	return FALSE;
}

OrvaString *
ves_icall_System_Environment_GetEnvironmentVariable (OrvaString *name)
{
	if (!name)
		return NULL;
	char *utf8_name = orva_string_to_utf8 (name);
	// getenv points into the environment itself, so value stays readable after utf8_name is freed.
	// An unset variable gives null, one set to nothing an empty string.
	const char *value = utf8_name ? getenv (utf8_name) : NULL;
	orvaeg_g_free (utf8_name);
	return value ? orva_string_new (orva_domain_get (), value) : NULL;
}

// Works in two passes: count the entries to size the array, then cut each one at its first '='. In
// "PATH=/bin" eq lies 4 bytes past the start, so those 4 bytes become the name.
OrvaArray *
ves_icall_System_Environment_GetEnvironmentVariableNames (void)
{
	int n = 0;
	while (environ [n])
		n++;
	OrvaDomain *domain = orva_domain_get ();
	OrvaArray *names = orva_array_new (domain, orva_get_string_class (), n);
	for (int i = 0; i < n && environ [i]; i++) {
		const char *eq = strchr (environ [i], '=');
		// An entry without '=' or with nothing before it has no name. The later names are not
		// moved up, so its slot stays null and the array can have gaps.
		if (!eq || eq == environ [i])
			continue;
		OrvaString *s = orva_string_new_len (domain, environ [i], (guint) (eq - environ [i]));
		set_array_slot (names, i, s);
	}
	return names;
}

// A value that is null, empty or starts with NUL removes the variable, so an empty string cannot
// be stored from here.
void
ves_icall_System_Environment_InternalSetEnvironmentVariable (OrvaString *name, OrvaString *value)
{
	if (!name)
		return;
	char *utf8_name = orva_string_to_utf8 (name);
	if (!utf8_name)
		return;
	if (!value || value->length == 0 || value->chars [0] == 0) {
		unsetenv (utf8_name);
		orvaeg_g_free (utf8_name);
		return;
	}
	OrvaegError *error = NULL;
	char *utf8_value = orvaeg_g_utf16_to_utf8 (value->chars, value->length, NULL, NULL, &error);
	if (!utf8_value) {
		/* An unpaired surrogate has no UTF-8 form. */
		orvaeg_g_free (utf8_name);
		// The exception is built while the message in error still exists, and the native memory is
		// released before the raise, because control may not come back from it.
		OrvaException *ex = orva_get_exception_argument ("value", error ? error->message : "Invalid UTF-16 text");
		if (error)
			orvaeg_g_error_free (error);
		orva_raise_exception (ex);
		return;
	}
	// The last argument, 1, lets setenv overwrite an existing value.
	setenv (utf8_name, utf8_value, 1);
	orvaeg_g_free (utf8_name);
	orvaeg_g_free (utf8_value);
}

/* A sequence of NUL-ended UTF-16 strings ended by an empty one, as a string array. */
static OrvaArray *
strings_from_multi_string (const gunichar2 *buf)
{
	// The inner loop runs to a string's NUL and the outer step moves past it. "a", NUL, "b", NUL,
	// NUL gives 2; a buffer that starts with NUL gives 0 and so an empty array.
	int n = 0;
	for (const gunichar2 *p = buf; *p; p++, n++)
		while (*p)
			p++;
	OrvaDomain *domain = orva_domain_get ();
	OrvaArray *result = orva_array_new (domain, orva_get_string_class (), n);
	int i = 0;
	for (const gunichar2 *p = buf; *p; i++) {
		const gunichar2 *start = p;
		while (*p)
			p++;
		set_array_slot (result, i, orva_string_new_utf16 (domain, start, (gint32) (p - start)));
		p++;
	}
	return result;
}

OrvaArray *
ves_icall_System_Environment_GetLogicalDrives (void)
{
	gunichar2 stack_buf [128];
	gunichar2 *buf = stack_buf;
	guint32 size = 128;
	for (;;) {
		gint32 needed = GetLogicalDriveStrings (size, buf);
		// With no drives, or on failure, an empty list is written so that the conversion below
		// finds no strings.
		if (needed <= 0) {
			buf [0] = 0;
			break;
		}
		// A result below size means that the text fitted. Otherwise the buffer grows to one more
		// than was asked for and the call is repeated: needed 200 with size 128 leads to a size of
		// 201.
		if ((guint32) needed < size)
			break;
		// Just a buffer from an earlier round may be freed; the first one is on the stack.
		if (buf != stack_buf)
			orvaeg_g_free (buf);
		size = (guint32) needed + 1;
		buf = (gunichar2 *) orvaeg_malloc0 (size * sizeof (gunichar2));
	}
	OrvaArray *result = strings_from_multi_string (buf);
	if (buf != stack_buf)
		orvaeg_g_free (buf);
	return result;
}

OrvaString *
ves_icall_System_Environment_GetWindowsFolderPath (gint32 folder)
{
	(void) folder;
	orvaeg_warning ("ves_icall_System_Environment_GetWindowsFolderPath should only be called on Windows!");
	return orva_string_new (orva_domain_get (), "");
}

void
ves_icall_System_Environment_BroadcastSettingChange (void)
{
}

OrvaString *
ves_icall_System_Environment_GetGacPath (void)
{
	const char *root = orva_assembly_getrootdir ();
	return root ? orva_string_new (orva_domain_get (), root) : NULL;
}

OrvaString *
ves_icall_System_Environment_InternalGetHome (void)
{
	return orva_string_new (orva_domain_get (), orvaeg_g_get_home_dir ());
}

OrvaString *
ves_icall_System_IO_get_temp_path (void)
{
	return orva_string_new (orva_domain_get (), orvaeg_g_get_tmp_dir ());
}

// On failure the three counts are cleared, so the caller does not read leftovers, and the reason
// goes to *error.
OrvaBoolean
ves_icall_System_IO_DriveInfo_GetDiskFreeSpace (OrvaString *path, guint64 *free_bytes_avail, guint64 *total_bytes,
        guint64 *total_free_bytes, gint32 *error)
{
	*error = ERROR_SUCCESS;
	gboolean ok = GetDiskFreeSpaceEx (path ? path->chars : NULL, free_bytes_avail, total_bytes, total_free_bytes);
	if (!ok) {
		*free_bytes_avail = 0;
		*total_bytes = 0;
		*total_free_bytes = 0;
		*error = (gint32) GetLastError ();
	}
	return ok ? TRUE : FALSE;
}

OrvaString *
ves_icall_System_IO_DriveInfo_GetDriveFormat (OrvaString *path)
{
	// Room for 260 characters and a NUL. The last unit is set to NUL by hand so that the length
	// count ends inside the buffer.
	gunichar2 fs_name [261];
	if (!GetVolumeInformation (path ? path->chars : NULL, NULL, 0, NULL, NULL, NULL, fs_name, 261))
		return NULL;
	fs_name [260] = 0;
	gint32 len = 0;
	while (fs_name [len])
		len++;
	return orva_string_new_utf16 (orva_domain_get (), fs_name, len);
}

guint32
ves_icall_System_IO_DriveInfo_GetDriveType (OrvaString *path)
{
	return GetDriveType (path ? path->chars : NULL);
}

OrvaString *
ves_icall_System_ComponentModel_Win32Exception_W32ErrorMessage (guint32 code)
{
	gunichar2 buf [256];
	guint32 n = FormatMessage (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, buf, 255,
	        NULL);
	// n is the length without the NUL and serves directly as the string's length. A code without a
	// message gets a fixed text instead of null.
	if (n == 0)
		return orva_string_new (orva_domain_get (), "Error looking up error string");
	return orva_string_new_utf16 (orva_domain_get (), buf, (gint32) n);
}

OrvaBoolean
ves_icall_System_Diagnostics_Debugger_IsAttached_internal (void)
{
	return orva_is_debugger_attached ? orva_is_debugger_attached () : FALSE;
}

OrvaBoolean
ves_icall_System_Diagnostics_Debugger_IsLogging (void)
{
	OrvaRuntimeCallbacks *cb = runtime_callbacks ();
	return cb && cb->debug_log_is_enabled ? cb->debug_log_is_enabled () : FALSE;
}

void
ves_icall_System_Diagnostics_Debugger_Log (gint32 level, OrvaString *category, OrvaString *message)
{
	OrvaRuntimeCallbacks *cb = runtime_callbacks ();
	if (cb && cb->debug_log)
		cb->debug_log (level, category, message);
}

OrvaString *
ves_icall_Orva_Runtime_GetDisplayName (void)
{
	OrvaRuntimeCallbacks *cb = runtime_callbacks ();
	char *info = cb && cb->get_runtime_build_info ? cb->get_runtime_build_info () : NULL;
	if (!info)
		return NULL;
	// The build text belongs to this function once returned, so it is freed after the managed
	// string has been made.
	OrvaString *result = orva_string_new (orva_domain_get (), info);
	orvaeg_g_free (info);
	return result;
}

void
ves_icall_System_Diagnostics_DefaultTraceListener_WriteWindowsDebugString (OrvaString *message)
{
	(void) message;
	orvaeg_warning ("WriteWindowsDebugString called and HOST_WIN32 not defined!\n");
}

// Hands out the addresses of the static tables themselves, not copies, so the receiver must
// neither write to them nor free them.
void
ves_icall_System_NumberFormatter_GetFormatterTables (const guint64 **mantissa_bits, const gint32 **tens_exponent,
        const gunichar2 **digit_lower, const gunichar2 **digit_upper,
        const guint64 **ten_powers_list, const gint32 **dec_hex_digits)
{
	*mantissa_bits = Formatter_MantissaBitsTable;
	*tens_exponent = Formatter_TensExponentTable;
	*digit_lower = Formatter_DigitLowerTable;
	*digit_upper = Formatter_DigitUpperTable;
	*ten_powers_list = Formatter_TenPowersList;
	*dec_hex_digits = Formatter_DecHexDigits;
}

/* Platform invocation: resolve a method's native entry point now rather than at its first call. */
static void
prelink_method (OrvaMethod *method)
{
	guint32 iflags;
	// A method that is not a platform invocation is passed over, which lets PrelinkAll hand in
	// each method of a class without sorting them first.
	if (!(orva_method_get_flags (method, &iflags) & METHOD_ATTRIBUTE_PINVOKE_IMPL) || !orva_lookup_pinvoke_call)
		return;
	const char *exc_class = NULL, *exc_arg = NULL;
	// The address found is not used here. A failed lookup shows as a class name in exc_class,
	// which is raised as an exception of the System namespace.
	orva_lookup_pinvoke_call (method, &exc_class, &exc_arg);
	if (exc_class)
		orva_raise_exception (orva_exception_from_name_msg (orva_get_corlib (), "System", exc_class, exc_arg));
}

void
ves_icall_System_Runtime_InteropServices_Marshal_Prelink (OrvaReflectionMethod *method)
{
	if (!method)
		orva_raise_exception (orva_get_exception_argument_null ("m"));
	prelink_method (method->method);
}

// iter keeps the place in the method list between calls. The first method that cannot be resolved
// raises, so those after it are not reached.
void
ves_icall_System_Runtime_InteropServices_Marshal_PrelinkAll (OrvaReflectionType *type)
{
	if (!type)
		orva_raise_exception (orva_get_exception_argument_null ("c"));
	OrvaClass *klass = orva_class_from_orva_type (type->type);
	orva_class_init (klass);
	gpointer iter = NULL;
	OrvaMethod *m;
	while ((m = orva_class_get_methods (klass, &iter)))
		prelink_method (m);
}

/* Configuration. */

char *
orva_environment_app_config_key (const char *config_file)
{
	/* "app.exe.config" names the configuration registered for "app.exe"; only a name that ends
	 * with the suffix loses it. */
	static const char suffix [] = ".config";
	// sizeof counts the closing NUL, hence the - 1, which makes slen 7. "app.exe.config" has 14
	// characters and keeps 7, while "app.config.old" is copied whole.
	size_t len = strlen (config_file), slen = sizeof (suffix) - 1;
	if (len >= slen && !strcmp (config_file + len - slen, suffix))
		len -= slen;
	return orvaeg_g_strndup (config_file, len);
}

// Builds the path without testing whether the file exists. Null means that the configuration
// directory or the runtime information is not available.
OrvaString *
ves_icall_System_Configuration_DefaultConfig_get_machine_config_path (void)
{
	const char *dir = orva_get_config_dir ? orva_get_config_dir () : NULL;
	const OrvaRuntimeInfo *info = orva_get_runtime_info ? orva_get_runtime_info () : NULL;
	if (!dir || !info)
		return NULL;
	char *path = orvaeg_g_build_path ("/", dir, "orva", info->framework_version, "machine.config", NULL);
	OrvaString *result = orva_string_new (orva_domain_get (), path);
	orvaeg_g_free (path);
	return result;
}

OrvaString *
get_bundled_machine_config (void)
{
	const char *config = orva_get_machine_config ? orva_get_machine_config () : NULL;
	return config ? orva_string_new (orva_domain_get (), config) : NULL;
}

// Goes from the domain's configuration file name to a key and from the key to the registered
// configuration. Null at any stage means that there is none.
OrvaString *
get_bundled_app_config (void)
{
	OrvaDomain *domain = orva_domain_get ();
	if (!domain || !orva_domain_get_configuration_file || !orva_config_string_for_assembly_file)
		return NULL;
	char *config_file = orva_domain_get_configuration_file (domain);
	if (!config_file)
		return NULL;
	// When the search finds nothing or is not linked in, the domain's own name is used. The key is
	// a separate copy, so both names can be freed before the lookup.
	char *found = orva_portability_find_file ? orva_portability_find_file (config_file, TRUE) : NULL;
	char *key = orva_environment_app_config_key (found ? found : config_file);
	orvaeg_g_free (found);
	orvaeg_g_free (config_file);
	const char *config = orva_config_string_for_assembly_file (key);
	orvaeg_g_free (key);
	return config ? orva_string_new (domain, config) : NULL;
}

// Answers the parent of the configuration directory: "/usr/etc" gives "/usr".
OrvaString *
ves_icall_System_Web_Util_ICalls_get_machine_install_dir (void)
{
	const char *dir = orva_get_config_dir ? orva_get_config_dir () : NULL;
	if (!dir)
		return NULL;
	char *parent = orvaeg_g_path_get_dirname (dir);
	OrvaString *result = orva_string_new (orva_domain_get (), parent);
	orvaeg_g_free (parent);
	return result;
}

/* The Win32 resource 101 (any language) of an assembly's image: where its data lies in the mapped
 * image and its size. */
OrvaBoolean
ves_icall_get_resources_ptr (OrvaObject *assembly, gpointer *result, gint32 *size)
{
	if (!assembly || !result || !size)
		return FALSE;
	// Reads the native pointer straight out of the managed object, so the layout constant must
	// match the field's real offset.
	OrvaAssembly *a = *(OrvaAssembly **) ((char *) assembly + ORVA_LAYOUT_System_Reflection_Assembly__orva_assembly);
	OrvaImage *image = a->image;
	guint32 *entry = (guint32 *) orva_image_lookup_resource (image, 101, 0, NULL);
	if (!entry)
		return FALSE;
	/* Data entry: RVA, size, code page, reserved. */
	guint32 rva = entry [0], bytes = entry [1];
	orvaeg_g_free (entry);
	char *data = orva_image_rva_map (image, rva);
	// The size comes from the image file, so it is compared with the bytes left between data and
	// the end of the raw image. On a mismatch *result and *size are not written.
	if (!data || bytes > (guint32) (image->raw_data + image->raw_data_len - data))
		return FALSE;
	*result = data;
	*size = (gint32) bytes;
	return TRUE;
}

/* Time zones. The C library's re-entrant conversions keep concurrent callers apart. */

static const gint64 ticks_at_unix_epoch_seconds = 62135596800LL;

// strftime answers 0 both for a name that does not fit and for an empty one, and the buffer's
// content is then undefined, so it is made an empty string.
static void
zone_abbreviation (const struct tm *tm, char out [64])
{
	if (strftime (out, 64, "%Z", tm) == 0)
		out [0] = 0;
}

// Samples the local offset once a day from 1 January and narrows each change down to the minute. A
// change fills the slots of its own kind, so a southern zone, which starts the year in daylight
// time, fills the end before the start. With fewer than two changes the year is reported as having
// no daylight time.
void
orva_environment_time_zone_data (gint32 year, gint64 data [4], char names [2][64])
{
	memset (data, 0, 4 * sizeof (gint64));
	struct tm tt;
	memset (&tt, 0, sizeof (tt));
	tt.tm_mday = 1;
	tt.tm_year = year - 1900;
	// -1 lets mktime work out whether daylight time holds, so t is true local midnight also where
	// the year begins in daylight time.
	tt.tm_isdst = -1;
	time_t t = mktime (&tt);

	// Such a year is not scanned: both names get the abbreviation in force today and data keeps
	// its zeros.
	if (year < 1970 || year > 2037 || t == (time_t) -1) {
		time_t now = time (NULL);
		struct tm local;
		localtime_r (&now, &local);
		zone_abbreviation (&local, names [0]);
		strcpy (names [1], names [0]);
		return;
	}

	struct tm start;
	localtime_r (&t, &start);
	long gmtoff = start.tm_gmtoff;
	int transitions = 0;
	long standard = 0, daylight = 0;
	struct tm day = start;

	for (int i = 0; i < 365 && transitions < 2; i++) {
		// A step is 86400 seconds, not a calendar day. The local hour may shift after a change,
		// but the offset alone is compared.
		t += 86400;
		localtime_r (&t, &day);
		if (day.tm_gmtoff == gmtoff)
			continue;

		/* Back an hour at a time to the old offset, then forward to the first minute past it. */
		time_t t1 = t;
		struct tm tm1;
		// If the change is at 07:00 UTC and t is 05:00 UTC the next day, the first loop goes back
		// to 06:00 and the second forward to 07:00.
		do {
			t1 -= 3600;
			localtime_r (&t1, &tm1);
		} while (tm1.tm_gmtoff != gmtoff);
		do {
			t1 += 60;
			localtime_r (&t1, &tm1);
		} while (tm1.tm_gmtoff == gmtoff);
		// Adding the offset in force before the change gives the clock reading at which it falls:
		// 07:00 UTC with an offset of -18000 seconds is 02:00.
		gint64 local_t1 = (gint64) t1 + gmtoff;

		char abbreviation [64];
		zone_abbreviation (&day, abbreviation);
		// day already lies after the change, so its flag tells the direction: set means that
		// daylight time has begun, otherwise it has ended.
		if (day.tm_isdst > 0) {
			strcpy (names [1], abbreviation);
			data [0] = (local_t1 + ticks_at_unix_epoch_seconds) * 10000000LL;
			// 0 stands for "not yet known". Where the daylight offset really is 0, the second
			// change sets the pair again from its own two offsets.
			if (daylight == 0) {
				standard = gmtoff;
				daylight = day.tm_gmtoff;
			}
		} else {
			strcpy (names [0], abbreviation);
			data [1] = (local_t1 + ticks_at_unix_epoch_seconds) * 10000000LL;
			if (daylight == 0) {
				standard = day.tm_gmtoff;
				daylight = gmtoff;
			}
		}
		transitions++;
		// Written at the change into daylight time, when both offsets are known in either order of
		// changes. With -18000 and -14400, data [2] is -180000000000 and data [3] is 36000000000.
		if (tm1.tm_isdst > 0) {
			data [2] = (gint64) standard * 10000000LL;
			data [3] = (gint64) (daylight - standard) * 10000000LL;
		}
		// The new offset becomes the one to compare with, or the following days would count as
		// changes too.
		gmtoff = day.tm_gmtoff;
	}

	// This also overwrites what a single change has stored; the last offset seen in the year then
	// counts as the standard one.
	if (transitions < 2) {
		zone_abbreviation (&day, names [0]);
		strcpy (names [1], names [0]);
		data [0] = data [1] = 0;
		data [2] = (gint64) gmtoff * 10000000LL;
		data [3] = 0;
	}
}

// The result is 1 whatever the year; a zone without daylight time shows in the zeros of its data
// instead.
guint32
ves_icall_System_CurrentSystemTimeZone_GetTimeZoneData (guint32 year, OrvaArray **data, OrvaArray **names)
{
	if (!data)
		orva_raise_exception (orva_get_exception_argument_null ("data"));
	if (!names)
		orva_raise_exception (orva_get_exception_argument_null ("names"));
	OrvaDomain *domain = orva_domain_get ();
	*data = orva_array_new (domain, orva_get_int64_class (), 4);
	*names = orva_array_new (domain, orva_get_string_class (), 2);

	gint64 values [4];
	char abbreviations [2][64] = { { 0 }, { 0 } };
	orva_environment_time_zone_data ((gint32) year, values, abbreviations);
	// The values are plain numbers, so memcpy will do; the names are references and go through
	// set_array_slot.
	memcpy ((*data)->vector, values, sizeof (values));
	for (int i = 0; i < 2; i++)
		set_array_slot (*names, i, orva_string_new (domain, abbreviations [i]));
	return 1;
}

/* Code pages: a marker sets the code for the names after it. */
static const char *const encodings [] = {
	(const char *) 1, "ascii", "us_ascii", "us", "ansi_x3.4_1968", "ansi_x3.4_1986", "cp367", "csascii", "ibm367",
	"iso_ir_6", "iso646_us", "iso_646.irv:1991",
	(const char *) 2, "utf_7", "csunicode11utf7", "unicode_1_1_utf_7", "unicode_2_0_utf_7", "x_unicode_1_1_utf_7",
	"x_unicode_2_0_utf_7",
	(const char *) 3, "utf_8", "unicode_1_1_utf_8", "unicode_2_0_utf_8", "x_unicode_1_1_utf_8", "x_unicode_2_0_utf_8",
	(const char *) 4, "utf_16", "utf_16le", "ucs_2", "unicode", "iso_10646_ucs2",
	(const char *) 5, "unicodefffe", "utf_16be",
	(const char *) 6, "iso_8859_1",
	(const char *) 0
};

gboolean
orva_environment_code_page (const char *charset, gint32 *code)
{
	// *code is input and output, so the entry value is saved before -1 replaces it.
	gint32 wanted = *code;
	*code = -1;
	if (!charset)
		return FALSE;
	// Brings a copy of the name to the spelling of the table: "ISO-8859-1" becomes "iso_8859_1"
	// and finds 6.
	char *folded = orvaeg_strdup (charset);
	for (char *p = folded; *p; p++) {
		if (*p >= 'A' && *p <= 'Z')
			*p = (char) (*p - 'A' + 'a');
		else if (*p == '-')
			*p = '_';
	}
	gint32 current = -1;
	for (int i = 0; encodings [i]; i++) {
		// Values below 16 are markers cast to pointers, not addresses, and must not reach strcmp.
		// The closing 0 ends the loop.
		if ((gsize) encodings [i] < 16) {
			current = (gint32) (gsize) encodings [i];
			continue;
		}
		if (!strcmp (folded, encodings [i])) {
			*code = current;
			break;
		}
	}
	// "UTF-8" ends as 0x10000003. For an unknown name *code is -1, with all bits set, and stays
	// -1, so the test at the end still works.
	if (strstr (folded, "utf_8"))
		*code |= 0x10000000;
	orvaeg_g_free (folded);
	return wanted != 0 && *code == -1;
}

OrvaString *
ves_icall_System_Text_Encoding_InternalCodePage (gint32 *code)
{
	const char *charset = NULL;
	orvaeg_g_get_charset (&charset);
	if (orva_environment_code_page (charset, code))
		return orva_string_new (orva_domain_get (), charset);
	return NULL;
}

/* Double parsing over the shared converter, which is not re-entrant. */
OrvaBoolean
orva_double_ParseImpl (char *text, double *result)
{
	*result = 0.0;
	// Without this test, empty text would look like success, since the end check would find the
	// NUL at once.
	if (!text || !*text)
		return FALSE;
	char *end = NULL;
	pthread_mutex_lock (&orva_strtod_mutex);
	*result = orva_strtod (text, &end);
	pthread_mutex_unlock (&orva_strtod_mutex);
	// The whole text must have been consumed: "1.5x" stops at 'x' and gives FALSE, although
	// *result already holds a number.
	return end && *end == 0;
}

/* Base64: the standard alphabet, '=' as 0, 0x80 for every other code up to 'z'. */
static const guint8 dbase64 [123] = {
	128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
	128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
	128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 62, 128, 128, 128, 63,
	52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 128, 128, 128, 0, 128, 128,
	128, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
	15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 128, 128, 128, 128, 128,
	128, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
	41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51
};

// Both passes of the decoder must skip the same blanks, or the count behind the length check would
// not match the groups read.
static inline bool
base64_space (gunichar2 c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first pass checks the text and counts its blanks; the second can then allocate the exact
// size and read groups of four.
guint8 *
orva_environment_base64_decode (const gunichar2 *chars, gint32 length, gboolean allow_whitespace_only,
        gint32 *out_length, const char **error)
{
	static const char invalid_char [] = "Invalid character found.";
	gint32 spaces = 0;
	gunichar2 last = 0, prev_last = 0, prev2_last = 0;
	*error = NULL;
	*out_length = 0;

	for (gint32 i = 0; i < length; i++) {
		gunichar2 c = chars [i];
		// 122 is 'z', the last index of dbase64, so this test keeps the lookups of the second pass
		// inside the table.
		if (c > 122) {
			*error = invalid_char;
			return NULL;
		}
		if (base64_space (c)) {
			spaces++;
			continue;
		}
		// After a '=' only another '=' or blanks may follow, which confines padding to the end.
		if (last == '=' && c != '=') {
			*error = invalid_char;
			return NULL;
		}
		prev2_last = prev_last;
		prev_last = last;
		last = c;
	}

	gint32 n = length - spaces;
	// With the flag, blank text gives a one-byte block and a length of 0, since NULL would mean an
	// error. Without it, n == 0 becomes the length error below.
	if (allow_whitespace_only && n == 0)
		return (guint8 *) orvaeg_malloc0 (1);
	if (n <= 0 || n % 4 != 0) {
		*error = "Invalid length.";
		return NULL;
	}
	// Three '=' at the end, as in "A===", leave too few bits for a byte.
	if (prev2_last == '=') {
		*error = "Invalid format.";
		return NULL;
	}

	// Four characters give three bytes, less one for each '=': "QQ==" gives 3 - 2 = 1.
	gint32 olength = n / 4 * 3;
	if (last == '=')
		olength--;
	if (prev_last == '=')
		olength--;

	guint8 *result = (guint8 *) orvaeg_malloc0 (olength + 1);
	guint8 *out = result;
	gint32 i = 0;
	while (i < length) {
		gunichar2 group [4];
		guint8 v [4];
		for (int k = 0; k < 4; k++) {
			// No end test is needed: the characters other than blanks are a multiple of four, so a
			// group that is begun can be completed.
			while (base64_space (chars [i]))
				i++;
			group [k] = chars [i++];
			// '=' and 'A' both map to 0, so group keeps the characters themselves to tell padding
			// from data.
			v [k] = dbase64 [group [k]];
			if (v [k] & 0x80) {
				orvaeg_g_free (result);
				*error = invalid_char;
				return NULL;
			}
		}
		*out++ = (guint8) ((v [0] << 2) | (v [1] >> 4));
		// "QUI=" has the values 16, 20, 8 and 0. The first byte is 64 | 1 = 65, the second is 320
		// | 2 cut to 8 bits, 66, and the '=' suppresses the third.
		if (group [2] != '=')
			*out++ = (guint8) ((v [1] << 4) | (v [2] >> 2));
		if (group [3] != '=')
			*out++ = (guint8) ((v [2] << 6) | v [3]);
		/* Trailing blanks after the last group end the input. */
		while (i < length && base64_space (chars [i]))
			i++;
	}
	*out_length = (gint32) (out - result);
	return result;
}

// NULL, not a length of 0, marks bad input, because blank text may validly give no bytes.
static OrvaArray *
base64_to_byte_array (const gunichar2 *chars, gint32 length, gboolean allow_whitespace_only)
{
	const char *error;
	gint32 n;
	guint8 *bytes = orva_environment_base64_decode (chars, length, allow_whitespace_only, &n, &error);
	if (!bytes)
		orva_raise_exception (orva_exception_from_name_msg (orva_get_corlib (), "System", "FormatException", error));
	OrvaArray *result = orva_array_new (orva_domain_get (), orva_get_byte_class (), n);
	memcpy (result->vector, bytes, n);
	orvaeg_g_free (bytes);
	return result;
}

OrvaArray *
InternalFromBase64String (OrvaString *str, OrvaBoolean allow_whitespace_only)
{
	if (!str)
		orva_raise_exception (orva_get_exception_argument_null ("s"));
	return base64_to_byte_array (str->chars, str->length, allow_whitespace_only);
}

OrvaArray *
InternalFromBase64CharArray (OrvaArray *input, gint32 offset, gint32 length)
{
	if (!input)
		orva_raise_exception (orva_get_exception_argument_null ("inArray"));
	/* The range is checked before anything is read. */
	if (offset < 0)
		orva_raise_exception (orva_get_exception_argument_out_of_range ("offset"));
	// Both numbers are added in 64 bits, so offset 2147483647 with length 1 cannot wrap round and
	// pass.
	if (length < 0 || (guint64) offset + (guint64) length > (guint64) input->max_length)
		orva_raise_exception (orva_get_exception_argument_out_of_range ("length"));
	return base64_to_byte_array ((gunichar2 *) input->vector + offset, length, FALSE);
}
} // extern "C"
