// Version information of PE files: the RT_VERSION resource and the values inside it, and the
// English names of Windows language identifiers.
#pragma once

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct {
	guint32 dwSignature;
	guint32 dwStrucVersion;
	guint32 dwFileVersionMS;
	guint32 dwFileVersionLS;
	guint32 dwProductVersionMS;
	guint32 dwProductVersionLS;
	guint32 dwFileFlagsMask;
	guint32 dwFileFlags;
	guint32 dwFileOS;
	guint32 dwFileType;
	guint32 dwFileSubtype;
	guint32 dwFileDateMS;
	guint32 dwFileDateLS;
} WapiFixedFileInfo;

// Size in bytes of the file's version resource; 0 when it has none or on error (last error
// set for errors only). *handle is always set to 0.
guint32 GetFileVersionInfoSize (const gunichar2 *filename, guint32 *handle);
// Copies at most len bytes of the version resource into data.
gboolean GetFileVersionInfo (const gunichar2 *filename, guint32 handle, guint32 len, gpointer data);
// Looks a value up in a block from GetFileVersionInfo: "\\", "\\VarFileInfo\\Translation" or
// "\\StringFileInfo\\<8 hex digits>\\<key>". The block's own length bounds every read.
gboolean VerQueryValue (gconstpointer datablock, const gunichar2 *subblock, gpointer *buffer, guint32 *len);
// English name of a language identifier; returns the units written (see the implementation).
guint32 VerLanguageName (guint32 lang, gunichar2 *lang_out, guint32 lang_len);

// Internals, exposed for tests.
gpointer map_pe_file (const gunichar2 *filename, gint32 *map_size, void **handle);
gpointer find_pe_file_resources (guint32 map_size, gconstpointer file_map, guint32 *size);

ORVAEG_END_DECLS
