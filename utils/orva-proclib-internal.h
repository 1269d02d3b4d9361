/* The /proc readers behind the network and processor queries, with the file to read given, so
 * that they can be checked against fixed contents. */
#ifndef ORVA_UTILS_PROCLIB_INTERNAL_H
#define ORVA_UTILS_PROCLIB_INTERNAL_H

#include "orva-proclib.h"

ORVAEG_BEGIN_DECLS

char **orva_networkinterface_list_from (const char *path, int *size);
gint64 orva_network_get_data_from (const char *path, const char *name, OrvaNetworkData data, OrvaNetworkError *error);
gint64 orva_cpu_get_data_from (const char *path, int cpu_id, OrvaCpuData data, OrvaProcessError *error);

ORVAEG_END_DECLS

#endif
