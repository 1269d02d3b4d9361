/*
 * file-io.cpp: the native side of System.IO.OrvaIO: the standard console handles, reading,
 * writing and flushing over the Win32 emulation layer. Failures travel through the error
 * out-parameter (the layer's last error, 0 on success) together with a -1 or FALSE result.
 */
#include <stdint.h>

#include "io-layer/wapi-io.h"
#include "io-layer/wapi.h"
#include "metadata/icall-services.h"
#include "metadata/icall.h"
#include "metadata/type-services.h"

extern "C" {

gpointer
ves_icall_System_IO_OrvaIO_get_ConsoleInput (void)
{
	return GetStdHandle (STD_INPUT_HANDLE);
}

gpointer
ves_icall_System_IO_OrvaIO_get_ConsoleOutput (void)
{
	return GetStdHandle (STD_OUTPUT_HANDLE);
}

gpointer
ves_icall_System_IO_OrvaIO_get_ConsoleError (void)
{
	return GetStdHandle (STD_ERROR_HANDLE);
}

/* The byte range [offset, offset + count) of a byte array, checked without overflow: a negative
 * offset or count is out of range; a range past the end is the class library's "array too small". */
static guint8 *
checked_byte_range (OrvaArray *array, gint32 offset, gint32 count, const char *arg_name)
{
	if (!array)
		orva_raise_exception (orva_get_exception_argument_null (arg_name));
	if (offset < 0)
		orva_raise_exception (orva_get_exception_argument_out_of_range ("offset"));
	if (count < 0)
		orva_raise_exception (orva_get_exception_argument_out_of_range ("count"));
	if ((gint64) offset + (gint64) count > (gint64) array->max_length)
		orva_raise_exception (orva_get_exception_argument ("array", "array too small. numBytes/offset wrong."));
	return (guint8 *) array->vector + offset;
}

gint32
ves_icall_System_IO_OrvaIO_Read (gpointer handle, OrvaArray *dest, gint32 dest_offset, gint32 count, gint32 *error)
{
	*error = ERROR_SUCCESS;
	guint8 *buffer = checked_byte_range (dest, dest_offset, count, "dest");
	guint32 n = 0;
	if (!ReadFile (handle, buffer, (guint32) count, &n, NULL)) {
		*error = (gint32) GetLastError ();
		return -1;
	}
	return (gint32) n;
}

gint32
ves_icall_System_IO_OrvaIO_Write (gpointer handle, OrvaArray *src, gint32 src_offset, gint32 count, gint32 *error)
{
	*error = ERROR_SUCCESS;
	guint8 *buffer = checked_byte_range (src, src_offset, count, "src");
	guint32 n = 0;
	if (!WriteFile (handle, buffer, (guint32) count, &n, NULL)) {
		*error = (gint32) GetLastError ();
		return -1;
	}
	return (gint32) n;
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_Flush (gpointer handle, gint32 *error)
{
	*error = ERROR_SUCCESS;
	if (!FlushFileBuffers (handle)) {
		*error = (gint32) GetLastError ();
		return FALSE;
	}
	return TRUE;
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_Close (gpointer handle, gint32 *error)
{
	*error = ERROR_SUCCESS;
	if (!CloseHandle (handle)) {
		*error = (gint32) GetLastError ();
		return FALSE;
	}
	return TRUE;
}

/* A pipe whose ends a child process can inherit. */
OrvaBoolean
ves_icall_System_IO_OrvaIO_CreatePipe (gpointer *read_handle, gpointer *write_handle)
{
	WapiSecurityAttributes attr;
	attr.nLength = sizeof (attr);
	attr.lpSecurityDescriptor = NULL;
	attr.bInheritHandle = TRUE;
	return CreatePipe (read_handle, write_handle, &attr, 0) ? TRUE : FALSE;
}

} // extern "C"
