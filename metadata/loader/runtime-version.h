/*
 * runtime-version.h: the runtime versions an image or an executable's configuration asks for,
 * and the one this process started with.
 */
#ifndef ORVA_METADATA_RUNTIME_VERSION_H
#define ORVA_METADATA_RUNTIME_VERSION_H

#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"

ORVAEG_BEGIN_DECLS

#define ORVA_SUPPORTED_RUNTIMES 7
#define ORVA_DEFAULT_RUNTIME_VERSION "v2.0.50727"

const OrvaRuntimeInfo *orva_get_runtime_info (void);
/* The row of a version string (NULL for none), the rows an executable asks for (runtimes has room
 * for ORVA_SUPPORTED_RUNTIMES + 1 and ends with NULL; the executable's image, when it had to be
 * opened, is left in *exe_image_out), and the choice of start-up. */
const OrvaRuntimeInfo *orva_runtime_info_by_version (const char *version);
void orva_runtime_infos_from_exe (const char *exe_file, OrvaImage **exe_image_out, const OrvaRuntimeInfo **runtimes);
void orva_runtime_info_set (const OrvaRuntimeInfo *info);

ORVAEG_END_DECLS

#endif
