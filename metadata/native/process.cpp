/*
 * process.cpp: the native side of System.Diagnostics.Process, its ProcessWaitHandle and
 * FileVersionInfo: starting, waiting for, questioning, listing and killing processes through
 * the Win32 emulation layer's process handles, and reading a file's version resource into a
 * FileVersionInfo object. Failures are false, 0 or null results, with the Win32 error stored
 * where the method has room for it.
 */
#include <stdio.h>
#include <string.h>

#include "io-layer/processes.h"
#include "io-layer/versioninfo.h"
#include "io-layer/wapi.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/native/process.h"
#include "metadata/runtime/vtable.h"
#include "orvaeg/orvaeg-file.h"
#include "orvaeg/orvaeg-iconv.h"
#include "orvaeg/orvaeg-spawn.h"
#include "utils/orva-proclib.h"

/* The records as corlib/LAYOUTS.md writes them down. */
#if __has_include("corlib-layouts.h")
#include "corlib-layouts.h"

/* Object-model services are reached weakly: the internal-call table links this file into programs
 * that double the object model, and a strong reference would pull the real one in over the doubles. */
#pragma weak orva_field_set_value
#pragma weak orva_string_chars
#pragma weak orva_string_length
#pragma weak orva_string_new_utf16
#define PROCINFO(f) ORVA_LAYOUT_System_Diagnostics_Process_ProcInfo_##f
// Pastes the field name onto the layout prefix, so STARTINFO (verb) becomes
// ORVA_LAYOUT_System_Diagnostics_ProcessStartInfo_verb. The argument must therefore be spelled as
// the layout header spells it, which can differ from the native member, as envKeys does from
// env_keys.
#define STARTINFO(f) ORVA_LAYOUT_System_Diagnostics_ProcessStartInfo_##f
// The calls below read and write these managed records directly through native structs, so an
// offset that drifts on either side would silently swap fields. The asserts turn that into a build
// error, but only in builds where the layout header is found.
static_assert (offsetof (OrvaProcInfo, process_handle) == PROCINFO (process_handle), "ProcInfo");
static_assert (offsetof (OrvaProcInfo, pid) == PROCINFO (pid), "ProcInfo");
static_assert (offsetof (OrvaProcInfo, tid) == PROCINFO (tid), "ProcInfo");
static_assert (offsetof (OrvaProcInfo, env_keys) == PROCINFO (envKeys), "ProcInfo");
static_assert (offsetof (OrvaProcInfo, env_values) == PROCINFO (envValues), "ProcInfo");
static_assert (offsetof (OrvaProcInfo, username) == PROCINFO (UserName), "ProcInfo");
static_assert (offsetof (OrvaProcInfo, domain) == PROCINFO (Domain), "ProcInfo");
static_assert (offsetof (OrvaProcInfo, password) == PROCINFO (Password), "ProcInfo");
static_assert (offsetof (OrvaProcInfo, load_user_profile) == PROCINFO (LoadUserProfile), "ProcInfo");
static_assert (sizeof (OrvaProcInfo) == PROCINFO (SIZE), "ProcInfo");
static_assert (offsetof (OrvaProcessStartInfo, filename) == STARTINFO (filename), "ProcessStartInfo");
static_assert (offsetof (OrvaProcessStartInfo, arguments) == STARTINFO (arguments), "ProcessStartInfo");
static_assert (offsetof (OrvaProcessStartInfo, working_directory) == STARTINFO (working_directory), "ProcessStartInfo");
static_assert (offsetof (OrvaProcessStartInfo, verb) == STARTINFO (verb), "ProcessStartInfo");
static_assert (offsetof (OrvaProcessStartInfo, window_style) == STARTINFO (window_style), "ProcessStartInfo");
static_assert (offsetof (OrvaProcessStartInfo, error_dialog) == STARTINFO (error_dialog), "ProcessStartInfo");
static_assert (offsetof (OrvaProcessStartInfo, error_dialog_parent_handle) == STARTINFO (error_dialog_parent_handle),
        "ProcessStartInfo");
static_assert (offsetof (OrvaProcessStartInfo, create_no_window) == STARTINFO (create_no_window), "ProcessStartInfo");
static_assert (sizeof (OrvaProcessStartInfo) == STARTINFO (SIZE), "ProcessStartInfo");
#endif

/* The image of System.dll, from the first Process or FileVersionInfo object seen. */
static OrvaImage *system_assembly;

// Gives the raw slot of a reference array and checks neither the index nor the element type. Use
// it for reading; stores go through array_set_ref so that the collector sees them.
#define array_ref(arr, i) (((OrvaObject **) (arr)->vector) [i])

// Stores through the write barrier, because a plain assignment into the vector would hide the new
// reference from a collector that tracks such stores. The caller keeps i below max_length.
static void
array_set_ref (OrvaArray *arr, gsize i, OrvaObject *value)
{
	orva_gc_wbarrier_set_arrayref (arr, &array_ref (arr, i), value);
}

// Counts UTF-16 code units up to the terminator, so a surrogate pair counts as two. The text must
// be NUL-terminated.
static gint32
utf16_len (const gunichar2 *s)
{
	gint32 n = 0;
	while (s [n])
		n++;
	return n;
}

// The image is taken once, from the class of the object passed in, and kept from then on. It has
// to run before system_class, which looks its classes up in this image.
static void
remember_system_image (OrvaObject *obj)
{
	if (!system_assembly)
		system_assembly = orva_class_get_image (obj->vtable->klass);
}

// Finds a managed field by its exact name in the object's own class. The names are a contract with
// the class library: renaming a field there ends in the error here at run time, not in a build
// failure.
static OrvaClassField *
field_of (OrvaObject *obj, const char *name)
{
	OrvaClassField *field = orva_class_get_field_from_name (obj->vtable->klass, name);
	if (!field)
		orvaeg_error ("%s.%s is missing", obj->vtable->klass->name, name);
	return field;
}

// For value types orva_field_set_value takes the address of the value, hence &value here and in
// set_bool and set_pointer.
static void
set_int32 (OrvaObject *obj, const char *name, gint32 value)
{
	orva_field_set_value (obj, field_of (obj, name), &value);
}

// Narrows to the one-byte managed boolean first. Passing the address of the wider gboolean would
// make the result depend on byte order.
static void
set_bool (OrvaObject *obj, const char *name, gboolean value)
{
	OrvaBoolean b = value ? TRUE : FALSE;
	orva_field_set_value (obj, field_of (obj, name), &b);
}

// For a reference field the object pointer itself is the value, not its address. A NULL value
// stores a null reference.
static void
set_object (OrvaObject *obj, const char *name, gpointer value)
{
	orva_field_set_value (obj, field_of (obj, name), value);
}

// Creates a new managed string in the current domain. len is in UTF-16 units without a terminator,
// and 0 gives an empty string rather than null.
static void
set_string (OrvaObject *obj, const char *name, const gunichar2 *text, gint32 len)
{
	OrvaString *s = orva_string_new_utf16 (orva_domain_get (), text, len);
	orva_field_set_value (obj, field_of (obj, name), s);
}

// Passes the address of the pointer, since the target is a pointer-sized value field and not an
// object reference. Using set_object for it would store what the pointer points at.
static void
set_pointer (OrvaObject *obj, const char *name, gpointer value)
{
	orva_field_set_value (obj, field_of (obj, name), &value);
}

// Widens each byte to one UTF-16 unit and returns the buffer, so that a query can be built inside
// a call's argument list. The buffer must have room for the text and its terminator: nothing here
// checks its size.
static gunichar2 *
utf16_of_ascii (const char *text, gunichar2 *buffer)
{
	size_t i = 0;
	// The cast through guint8 keeps a byte above 0x7F from being sign-extended into a unit such as
	// 0xFFE9.
	for (; text [i]; ++i)
		buffer [i] = (gunichar2) (guint8) text [i];
	buffer [i] = 0;
	return buffer;
}

// Pairs each string name of the version resource with the managed field that receives it. A new
// row is enough to read another string, as long as the managed class has a field of that name.
static const struct {
	const char *key;
	const char *field;
} version_strings [] = {
	{ "Comments", "comments" },
	{ "CompanyName", "companyname" },
	{ "FileDescription", "filedescription" },
	{ "FileVersion", "fileversion" },
	{ "InternalName", "internalname" },
	{ "LegalCopyright", "legalcopyright" },
	{ "LegalTrademarks", "legaltrademarks" },
	{ "OriginalFilename", "originalfilename" },
	{ "PrivateBuild", "privatebuild" },
	{ "ProductName", "productname" },
	{ "ProductVersion", "productversion" },
	{ "SpecialBuild", "specialbuild" },
};

// Source for the empty strings set below; a length of 0 goes with it, so only its address matters.
static const gunichar2 empty_utf16 [1] = { 0 };

// Reads one string of the version resource into a field. A string that is missing or has no
// characters becomes an empty managed string, so the field does not stay null.
static void
process_module_string_read (OrvaObject *filever, gpointer data, const char *field, guint32 lang_hi,
        guint32 lang_lo, const char *key)
{
	char query [128];
	// The block name is language and code page in eight hex digits: language 0x0409 arrives as
	// lang_hi 0x04 and lang_lo 0x09, and the query for Comments becomes
	// \StringFileInfo\040904B0\Comments.
	snprintf (query, sizeof (query), "\\StringFileInfo\\%02X%02X%02X%02X\\%s", lang_hi, lang_lo, 0x04, 0xB0, key);
	gunichar2 wquery [128];
	gpointer buffer = NULL;
	guint32 chars = 0;
	// The reported length counts the terminator, so a value of five letters comes back as 6 and is
	// stored with length 5. The chars > 0 test keeps the subtraction from giving -1.
	if (VerQueryValue (data, utf16_of_ascii (query, wquery), &buffer, &chars) && chars > 0)
		set_string (filever, field, (const gunichar2 *) buffer, (gint32) chars - 1);
	else
		set_string (filever, field, empty_utf16, 0);
}

// Fills the version fields of filever from the file's version resource. When the file has none, or
// it cannot be read, the object is left as it was; both callers set the file name themselves for
// that reason.
static void
process_get_fileversion (OrvaObject *filever, const gunichar2 *filename)
{
	guint32 handle;
	guint32 datalen = GetFileVersionInfoSize (filename, &handle);
	if (datalen == 0)
		return;
	// VerQueryValue hands back pointers into this block instead of copies, so it must stay
	// allocated until the last string has been made from it.
	gpointer data = orvaeg_malloc0 (datalen);
	if (!GetFileVersionInfo (filename, handle, datalen, data)) {
		orvaeg_g_free (data);
		return;
	}

	gunichar2 wquery [64];
	gpointer buffer = NULL;
	guint32 len = 0;
	// The root query gives the fixed version record. The length check guards against a record
	// shorter than the struct the fields are read through.
	if (VerQueryValue (data, utf16_of_ascii ("\\", wquery), &buffer, &len) && len >= sizeof (WapiFixedFileInfo)) {
		WapiFixedFileInfo *ffi = (WapiFixedFileInfo *) buffer;
		// Each 32-bit half packs two 16-bit parts: an MS value of 0x00020005 gives major 2 and
		// minor 5, and LS carries build and private part the same way.
		set_int32 (filever, "filemajorpart", (gint32) (ffi->dwFileVersionMS >> 16));
		set_int32 (filever, "fileminorpart", (gint32) (ffi->dwFileVersionMS & 0xFFFF));
		set_int32 (filever, "filebuildpart", (gint32) (ffi->dwFileVersionLS >> 16));
		set_int32 (filever, "fileprivatepart", (gint32) (ffi->dwFileVersionLS & 0xFFFF));
		set_int32 (filever, "productmajorpart", (gint32) (ffi->dwProductVersionMS >> 16));
		set_int32 (filever, "productminorpart", (gint32) (ffi->dwProductVersionMS & 0xFFFF));
		set_int32 (filever, "productbuildpart", (gint32) (ffi->dwProductVersionLS >> 16));
		set_int32 (filever, "productprivatepart", (gint32) (ffi->dwProductVersionLS & 0xFFFF));
		// Only the bits that the mask declares valid count; a flag set outside the mask is read as
		// clear.
		guint32 flags = ffi->dwFileFlags & ffi->dwFileFlagsMask;
		set_bool (filever, "isdebug", (flags & 0x1) != 0);
		set_bool (filever, "isprerelease", (flags & 0x2) != 0);
		set_bool (filever, "ispatched", (flags & 0x4) != 0);
		set_bool (filever, "isprivatebuild", (flags & 0x8) != 0);
		set_bool (filever, "isspecialbuild", (flags & 0x20) != 0);
	}

	gunichar2 lang_buf [128];
	buffer = NULL;
	len = 0;
	// Without a translation entry there is no language to look the strings up under, so they are
	// all set empty and the language name falls back to that of id 1033. An entry shorter than 4
	// bytes takes neither branch and leaves those fields alone.
	if (!VerQueryValue (data, utf16_of_ascii ("\\VarFileInfo\\Translation", wquery), &buffer, &len)) {
		for (size_t i = 0; i < G_N_ELEMENTS (version_strings); ++i)
			set_string (filever, version_strings [i].field, empty_utf16, 0);
		guint32 lang_count = VerLanguageName (1033, lang_buf, 128);
		if (lang_count)
			set_string (filever, "language", lang_buf, (gint32) lang_count);
	} else if (len >= 4) {
		// A translation entry is a pair of 16-bit values, language first. Only the first entry's
		// language is used, even if the resource lists several.
		guint16 lang = *(guint16 *) buffer;
		guint32 lang_count = VerLanguageName (lang, lang_buf, 128);
		if (lang_count)
			set_string (filever, "language", lang_buf, (gint32) lang_count);
		/* The strings are read under code page 0x04B0 whatever the translation names. */
		for (size_t i = 0; i < G_N_ELEMENTS (version_strings); ++i)
			process_module_string_read (filever, data, version_strings [i].field, (lang >> 8) & 0xFF, lang & 0xFF,
			        version_strings [i].key);
	}
	orvaeg_g_free (data);
}

// Looks up a System.Diagnostics class in the remembered image. remember_system_image must have run
// first, and an unknown name stops at the assertion.
static OrvaClass *
system_class (const char *name)
{
	OrvaClass *klass = orva_class_from_name (system_assembly, "System.Diagnostics", name);
	orvaeg_assert (klass);
	return klass;
}

// Builds one managed ProcessModule with its own FileVersionInfo. Both names must be
// NUL-terminated, since their lengths are measured here.
static OrvaObject *
process_add_module (WapiHandle process, WapiHandle mod, gunichar2 *filename, gunichar2 *modulename)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaObject *item = orva_object_new (domain, system_class ("ProcessModule"));
	OrvaObject *filever = orva_object_new (domain, system_class ("FileVersionInfo"));
	process_get_fileversion (filever, filename);
	set_string (filever, "filename", filename, utf16_len (filename));

	WapiModuleInfo modinfo;
	// If the module cannot be queried, the address and size fields keep the zeros of a new object,
	// and the module is still returned with its names.
	if (GetModuleInformation (process, mod, &modinfo, sizeof (modinfo))) {
		set_pointer (item, "baseaddr", modinfo.lpBaseOfDll);
		set_pointer (item, "entryaddr", modinfo.EntryPoint);
		set_int32 (item, "memory_size", (gint32) modinfo.SizeOfImage);
	}
	set_string (item, "filename", filename, utf16_len (filename));
	set_string (item, "modulename", modulename, utf16_len (modulename));
	set_object (item, "version_info", filever);
	return item;
}

/* The program to start: used as given when absolute or an executable here, else found along
 * PATH. NULL when it is found nowhere. */
static gchar *
complete_path (const gunichar2 *appname)
{
	gchar *utf8app = orvaeg_g_utf16_to_utf8 (appname, -1, NULL, NULL, NULL);
	if (!utf8app)
		return NULL;
	// An absolute path is accepted without testing that the file exists, so a wrong one only fails
	// later, when the process is created. A relative name is tested against the current directory
	// first, and directories are ruled out because they too can carry the execute bit.
	if (utf8app [0] == '/' || (orvaeg_g_file_test (utf8app, ORVAEG_FILE_TEST_IS_EXECUTABLE) && !orvaeg_g_file_test (utf8app, ORVAEG_FILE_TEST_IS_DIR))) {
		// The result is shell-quoted on both paths, so a name with blanks stays one word. The
		// caller owns the returned string and frees it.
		gchar *quoted = orvaeg_g_shell_quote (utf8app);
		orvaeg_g_free (utf8app);
		return quoted;
	}
	gchar *found = orvaeg_g_find_program_in_path (utf8app);
	orvaeg_g_free (utf8app);
	if (!found)
		return NULL;
	gchar *quoted = orvaeg_g_shell_quote (found);
	orvaeg_g_free (found);
	return quoted;
}

/* The environment block: "name=value\0" for every entry whose value is set, and a final NUL. */
static gunichar2 *
environment_block (OrvaArray *keys, OrvaArray *values)
{
	// The first pass only measures. Keys A and B with values 1 and null give len 4, for "A=1" and
	// its NUL, and the block is allocated with 5 units to hold the closing NUL.
	gsize len = 0;
	gsize count = keys->max_length;
	for (gsize i = 0; i < count; ++i) {
		OrvaString *key = (OrvaString *) array_ref (keys, i);
		// A missing or shorter values array counts as null values, so the surplus keys are skipped
		// instead of read past the end.
		OrvaString *value = values && i < values->max_length ? (OrvaString *) array_ref (values, i) : NULL;
		if (!key || !value)
			continue;
		len += (gsize) orva_string_length (key) + 1 + (gsize) orva_string_length (value) + 1;
	}
	gunichar2 *block = (gunichar2 *) orvaeg_malloc0 ((len + 1) * sizeof (gunichar2));
	gunichar2 *p = block;
	// The second pass must skip exactly the entries that the first one skipped, or the copy would
	// run past the measured block. Change both conditions together.
	for (gsize i = 0; i < count; ++i) {
		OrvaString *key = (OrvaString *) array_ref (keys, i);
		OrvaString *value = values && i < values->max_length ? (OrvaString *) array_ref (values, i) : NULL;
		if (!key || !value)
			continue;
		memcpy (p, orva_string_chars (key), (gsize) orva_string_length (key) * sizeof (gunichar2));
		p += orva_string_length (key);
		*p++ = '=';
		memcpy (p, orva_string_chars (value), (gsize) orva_string_length (value) * sizeof (gunichar2));
		p += orva_string_length (value);
		*p++ = 0;
	}
	*p = 0;
	return block;
}

/* A managed string as a NUL-terminated UTF-16 copy, NULL for null. */
static gunichar2 *
utf16_copy (OrvaString *s)
{
	if (!s)
		return NULL;
	// The length comes from the string object, so an empty string gives a one-unit buffer holding
	// just the terminator. The zeroed allocation supplies that terminator, and the caller frees
	// the copy.
	gsize len = (gsize) orva_string_length (s);
	gunichar2 *copy = (gunichar2 *) orvaeg_malloc0 ((len + 1) * sizeof (gunichar2));
	memcpy (copy, orva_string_chars (s), len * sizeof (gunichar2));
	return copy;
}

extern "C" {

// Starts a program or opens a document through the shell. On success process_info receives the
// process handle and id; on failure its pid field carries the negated Win32 error, so file not
// found (2) is reported as -2.
OrvaBoolean
ves_icall_System_Diagnostics_Process_ShellExecuteEx_internal (OrvaProcessStartInfo *proc_start_info,
        OrvaProcInfo *process_info)
{
	WapiShellExecuteInfo shellex;
	memset (&shellex, 0, sizeof (shellex));
	shellex.cbSize = sizeof (shellex);
	shellex.fMask = 0x10140;
	// The managed style numbers and the nShow values swap 0 and 1: style 0 becomes 1 and style 1
	// becomes 0, while 2 and above pass through unchanged.
	switch (proc_start_info->window_style) {
	case 0: shellex.nShow = 1; break;
	case 1: shellex.nShow = 0; break;
	default: shellex.nShow = (gulong) proc_start_info->window_style; break;
	}
	// The shell call wants NUL-terminated buffers, so it gets native copies, which live until it
	// has returned and are freed at the end.
	gunichar2 *file = utf16_copy (proc_start_info->filename);
	gunichar2 *params = utf16_copy (proc_start_info->arguments);
	gunichar2 *verb = NULL, *dir = NULL;
	// An empty verb or directory stays NULL, which asks for the default, instead of being passed
	// on as an empty name.
	if (proc_start_info->verb && orva_string_length (proc_start_info->verb) > 0)
		verb = utf16_copy (proc_start_info->verb);
	if (proc_start_info->working_directory && orva_string_length (proc_start_info->working_directory) > 0)
		dir = utf16_copy (proc_start_info->working_directory);
	shellex.lpFile = file;
	shellex.lpParameters = params;
	shellex.lpVerb = verb;
	shellex.lpDirectory = dir;
	if (proc_start_info->error_dialog)
		shellex.hwnd = proc_start_info->error_dialog_parent_handle;
	else
		shellex.fMask |= 0x400;

	gboolean ret = ShellExecuteEx (&shellex);
	if (!ret) {
		process_info->pid = -(gint32) GetLastError ();
	} else {
		process_info->process_handle = shellex.hProcess;
		process_info->thread_handle = NULL;
		process_info->pid = (gint32) GetProcessId (shellex.hProcess);
		process_info->tid = 0;
	}
	orvaeg_g_free (file);
	orvaeg_g_free (params);
	orvaeg_g_free (verb);
	orvaeg_g_free (dir);
	return ret ? TRUE : FALSE;
}

// Starts a program directly, with the three given handles as its standard streams. It reports
// through process_info as the shell variant does: handle and ids on success, the negated Win32
// error in pid on failure.
OrvaBoolean
ves_icall_System_Diagnostics_Process_CreateProcess_internal (OrvaProcessStartInfo *proc_start_info,
        WapiHandle stdin_handle, WapiHandle stdout_handle,
        WapiHandle stderr_handle, OrvaProcInfo *process_info)
{
	WapiStartupInfo startinfo;
	memset (&startinfo, 0, sizeof (startinfo));
	startinfo.cb = 68;
	startinfo.dwFlags = STARTF_USESTDHANDLES;
	startinfo.hStdInput = stdin_handle;
	startinfo.hStdOutput = stdout_handle;
	startinfo.hStdError = stderr_handle;

	guint32 create_flags = 0x400;
	if (proc_start_info->create_no_window)
		create_flags |= 0x08000000;

	gunichar2 *filename = utf16_copy (proc_start_info->filename);
	gchar *spath = filename ? complete_path (filename) : NULL;
	orvaeg_g_free (filename);
	// Both early exits come before the argument, environment and directory copies are made, so
	// nothing is left to free here.
	if (!spath) {
		process_info->pid = -ERROR_FILE_NOT_FOUND;
		return FALSE;
	}
	gunichar2 *shell_path = orvaeg_g_utf8_to_utf16 (spath, -1, NULL, NULL, NULL);
	orvaeg_g_free (spath);
	if (!shell_path) {
		process_info->pid = -ERROR_FILE_NOT_FOUND;
		return FALSE;
	}
	gunichar2 *args = utf16_copy (proc_start_info->arguments);

	// NULL means that no environment was given. An array without usable entries still produces a
	// block, one holding only the closing NUL.
	gunichar2 *env_vars = process_info->env_keys ? environment_block (process_info->env_keys, process_info->env_values) : NULL;
	gunichar2 *dir = NULL;
	if (proc_start_info->working_directory && orva_string_length (proc_start_info->working_directory) > 0)
		dir = utf16_copy (proc_start_info->working_directory);

	WapiProcessInformation procinfo;
	memset (&procinfo, 0, sizeof (procinfo));
	gboolean ret;
	// A user name selects the logon variant. The password is handed on as the pointer stored in
	// the record, without a copy, so it must already point at NUL-terminated UTF-16 text and is
	// not freed here.
	if (process_info->username) {
		gunichar2 *user = utf16_copy (process_info->username);
		gunichar2 *domain = utf16_copy (process_info->domain);
		guint32 logon_flags = process_info->load_user_profile ? 1 : 0;
		ret = CreateProcessWithLogonW (user, domain, (const gunichar2 *) process_info->password, logon_flags,
		        shell_path, args, create_flags, env_vars, dir, &startinfo, &procinfo);
		orvaeg_g_free (user);
		orvaeg_g_free (domain);
	} else {
		// The TRUE argument lets the child inherit handles, which it needs in order to use the
		// standard streams set in startinfo.
		ret = CreateProcess (shell_path, args, NULL, NULL, TRUE, create_flags, env_vars, dir, &startinfo,
		        &procinfo);
	}
	orvaeg_g_free (env_vars);
	orvaeg_g_free (dir);
	orvaeg_g_free (args);
	orvaeg_g_free (shell_path);

	if (ret) {
		process_info->process_handle = procinfo.hProcess;
		// The managed side gets only the thread id. The thread handle is closed here, since
		// nothing else would hold it to close it later.
		process_info->thread_handle = NULL;
		if (procinfo.hThread != NULL && procinfo.hThread != INVALID_HANDLE_VALUE)
			CloseHandle (procinfo.hThread);
		process_info->pid = (gint32) procinfo.dwProcessId;
		process_info->tid = (gint32) procinfo.dwThreadId;
	} else {
		process_info->pid = -(gint32) GetLastError ();
	}
	return ret ? TRUE : FALSE;
}

WapiHandle
ves_icall_System_Diagnostics_Process_GetProcess_internal (guint32 pid)
{
	return OpenProcess (0x1F0FFF, TRUE, pid);
}

guint32
ves_icall_System_Diagnostics_Process_GetPid_internal (void)
{
	return GetCurrentProcessId ();
}

// Ends with CloseProcess and not CloseHandle, which is what ProcessHandle_close uses for handles
// from ProcessHandle_duplicate.
void
ves_icall_System_Diagnostics_Process_Process_free_internal (OrvaObject *me, WapiHandle process)
{
	(void) me;
	CloseProcess (process);
}

OrvaBoolean
ves_icall_System_Diagnostics_Process_WaitForExit_internal (OrvaObject *me, WapiHandle process, gint32 ms)
{
	(void) me;
	// Any negative time waits without limit. The wait is alertable, so it can also end early
	// without the process having exited; that gives false, just like a timeout.
	guint32 ret = WaitForSingleObjectEx (process, ms < 0 ? INFINITE : (guint32) ms, TRUE);
	return ret == WAIT_OBJECT_0;
}

OrvaBoolean
ves_icall_System_Diagnostics_Process_WaitForInputIdle_internal (OrvaObject *me, WapiHandle process, gint32 ms)
{
	(void) me;
	return WaitForInputIdle (process, (guint32) ms) == 0;
}

// A failed query gives 0, which a caller cannot tell from a process that ended with code 0.
gint32
ves_icall_System_Diagnostics_Process_ExitCode_internal (WapiHandle process)
{
	guint32 code;
	if (!GetExitCodeProcess (process, &code))
		return 0;
	return (gint32) code;
}

// Joins the two 32-bit halves into one count of 100-nanosecond units: high 1 and low 5 give
// 4294967301. The cast comes before the shift, because shifting a 32-bit value by 32 is undefined.
static gint64
file_time_value (const WapiFileTime *t)
{
	return ((gint64) t->dwHighDateTime << 32) | t->dwLowDateTime;
}

gint64
ves_icall_System_Diagnostics_Process_StartTime_internal (WapiHandle process)
{
	WapiFileTime create_time, exit_time, kernel_time, user_time;
	if (!GetProcessTimes (process, &create_time, &exit_time, &kernel_time, &user_time))
		return 0;
	return file_time_value (&create_time);
}

gint64
ves_icall_System_Diagnostics_Process_ExitTime_internal (WapiHandle process)
{
	WapiFileTime create_time, exit_time, kernel_time, user_time;
	if (!GetProcessTimes (process, &create_time, &exit_time, &kernel_time, &user_time))
		return 0;
	return file_time_value (&exit_time);
}

// Type 0 gives user time, 1 kernel time and any other value the sum of both, in 100-nanosecond
// units. A failed query gives 0.
gint64
ves_icall_System_Diagnostics_Process_Times (WapiHandle process, gint32 type)
{
	WapiFileTime create_time, exit_time, kernel_time, user_time;
	if (!GetProcessTimes (process, &create_time, &exit_time, &kernel_time, &user_time))
		return 0;
	if (type == 0)
		return file_time_value (&user_time);
	if (type == 1)
		return file_time_value (&kernel_time);
	return file_time_value (&user_time) + file_time_value (&kernel_time);
}

// The signal number becomes the exit code with its sign turned: sig 1 ends the process with code
// -1.
OrvaBoolean
ves_icall_System_Diagnostics_Process_Kill_internal (WapiHandle process, gint32 sig)
{
	return TerminateProcess (process, -sig) ? TRUE : FALSE;
}

gint32
ves_icall_System_Diagnostics_Process_GetPriorityClass (WapiHandle process, gint32 *error)
{
	// 0 is not a valid priority class, so it marks failure, and only then is the last error
	// fetched. On success the error is cleared.
	guint32 ret = GetPriorityClass (process);
	*error = ret == 0 ? (gint32) GetLastError () : 0;
	return (gint32) ret;
}

OrvaBoolean
ves_icall_System_Diagnostics_Process_SetPriorityClass (WapiHandle process, gint32 priority_class, gint32 *error)
{
	gboolean ret = SetPriorityClass (process, (guint32) priority_class);
	*error = ret ? 0 : (gint32) GetLastError ();
	return ret ? TRUE : FALSE;
}

OrvaBoolean
ves_icall_System_Diagnostics_Process_GetWorkingSet_internal (WapiHandle process, gint32 *min, gint32 *max)
{
	size_t ws_min, ws_max;
	gboolean ret = GetProcessWorkingSetSize (process, &ws_min, &ws_max);
	*min = (gint32) ws_min;
	*max = (gint32) ws_max;
	return ret ? TRUE : FALSE;
}

OrvaBoolean
ves_icall_System_Diagnostics_Process_SetWorkingSet_internal (WapiHandle process, gint32 min, gint32 max,
        OrvaBoolean use_min)
{
	size_t ws_min, ws_max;
	// The set call takes both bounds at once, so the current pair is read first and only one of
	// them replaced: the minimum when use_min is set, else the maximum.
	if (!GetProcessWorkingSetSize (process, &ws_min, &ws_max))
		return FALSE;
	if (use_min)
		ws_min = (size_t) min;
	else
		ws_max = (size_t) max;
	return SetProcessWorkingSetSize (process, ws_min, ws_max) ? TRUE : FALSE;
}

// Source and target are both this process, so the copy is a second handle to the same process
// object with a lifetime of its own. It has to be closed separately from the original.
WapiHandle
ves_icall_System_Diagnostics_Process_ProcessHandle_duplicate (WapiHandle process)
{
	WapiHandle copy;
	if (!DuplicateHandle (OrvaGetCurrentProcess (), process, OrvaGetCurrentProcess (), &copy, 0x1F03FF, TRUE, 0))
		return NULL;
	return copy;
}

void
ves_icall_System_Diagnostics_Process_ProcessHandle_close (WapiHandle process)
{
	CloseHandle (process);
}

gint64
ves_icall_System_Diagnostics_Process_GetProcessData (gint32 pid, gint32 data_type, gint32 *error)
{
	OrvaProcessError perror;
	gint64 res = orva_process_get_data_with_error (GINT_TO_POINTER (pid), (OrvaProcessData) data_type, &perror);
	// The error slot is optional here, unlike in the priority calls, which write through it
	// unconditionally.
	if (error)
		*error = (gint32) perror;
	return res;
}

// Returns the process ids as a managed int array. The size is not known beforehand, so the buffer
// grows until the list fits with room to spare.
OrvaArray *
ves_icall_System_Diagnostics_Process_GetProcesses_internal (void)
{
	guint32 count = 512;
	guint32 *pids = NULL;
	guint32 needed;
	for (;;) {
		pids = (guint32 *) orvaeg_malloc0 (count * sizeof (guint32));
		if (!EnumProcesses (pids, count * sizeof (guint32), &needed)) {
			orvaeg_g_free (pids);
			// The buffer is freed first because the raise does not come back to this function.
			orva_raise_exception (orva_get_exception_not_supported ("This system does not support EnumProcesses"));
		}
		// A completely filled buffer may have cut the list short, so only a strictly smaller size
		// ends the loop. 512 ids take 2048 bytes; if all are used, the next tries have room for
		// 768 and then 1152.
		if (needed < count * sizeof (guint32))
			break;
		orvaeg_g_free (pids);
		count = (count * 3) / 2;
	}
	guint32 n = needed / sizeof (guint32);
	OrvaArray *procs = orva_array_new (orva_domain_get (), orva_defaults.int32_class, n);
	// The elements are plain integers, so a raw copy without a write barrier is enough.
	memcpy (procs->vector, pids, n * sizeof (guint32));
	orvaeg_g_free (pids);
	return procs;
}

OrvaString *
ves_icall_System_Diagnostics_Process_ProcessName_internal (WapiHandle process)
{
	WapiHandle mod;
	guint32 needed;
	// There is room for one handle only, so just the first module is fetched, and its base name
	// serves as the process name.
	if (!EnumProcessModules (process, &mod, sizeof (mod), &needed))
		return NULL;
	gunichar2 name [260];
	guint32 len = GetModuleBaseName (process, mod, name, 260);
	if (len == 0)
		return NULL;
	return orva_string_new_utf16 (orva_domain_get (), name, (gint32) len);
}

OrvaArray *
ves_icall_System_Diagnostics_Process_GetModules_internal (OrvaObject *me, WapiHandle process)
{
	// Must come before the loop, since process_add_module creates its objects from classes in this
	// image.
	remember_system_image (me);
	WapiHandle mods [1024];
	guint32 needed = 0;
	if (!EnumProcessModules (process, mods, sizeof (mods), &needed))
		return NULL;
	// The size reported can exceed what the buffer holds, so the count is cut to the 1024 handles
	// actually stored.
	guint32 count = needed / sizeof (WapiHandle);
	if (count > 1024)
		count = 1024;
	OrvaDomain *domain = orva_domain_get ();
	OrvaArray *temp = orva_array_new (domain, orva_defaults.object_class, count);
	guint32 num_added = 0;
	for (guint32 i = 0; i < count; ++i) {
		gunichar2 modname [260], filename [260];
		// A module whose names cannot be read is left out. num_added, not i, indexes the result,
		// so the entries stay packed without gaps.
		if (GetModuleBaseName (process, mods [i], modname, 260) && GetModuleFileNameEx (process, mods [i], filename, 260)) {
			OrvaObject *module = process_add_module (process, mods [i], filename, modname);
			array_set_ref (temp, num_added, module);
			num_added++;
		}
	}
	if (num_added == count)
		return temp;
	// Skipped modules would leave null entries at the end, so the result is copied into an array
	// of the exact length.
	OrvaArray *arr = orva_array_new (domain, orva_defaults.object_class, num_added);
	for (guint32 i = 0; i < num_added; ++i)
		array_set_ref (arr, i, array_ref (temp, i));
	return arr;
}

void
ves_icall_System_Diagnostics_FileVersionInfo_GetVersionInfo_internal (OrvaObject *me, OrvaString *filename)
{
	remember_system_image (me);
	gunichar2 *name = utf16_copy (filename);
	if (name)
		process_get_fileversion (me, name);
	// The name is set after the version data and regardless of its outcome, so a file without a
	// version resource still reports its name. The field gets a new string rather than the
	// caller's object, or null for a null name.
	set_object (me, "filename", filename ? orva_string_new_utf16 (orva_domain_get (), orva_string_chars (filename), orva_string_length (filename)) : NULL);
	orvaeg_g_free (name);
}
}
