/* DLL maps: the library and entry-point renames that the configuration files declare, global
 * (no image) or per image, applied by the P/Invoke resolution before it loads a library. */
#ifndef ORVA_METADATA_LOADER_DLL_MAP_H
#define ORVA_METADATA_LOADER_DLL_MAP_H

#include <orvaeg/orvaeg.h>

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;

typedef struct _OrvaDllMap OrvaDllMap;
struct _OrvaDllMap {
	char *dll;
	char *target;
	char *func;
	char *target_func;
	OrvaDllMap *next;
};

void orva_dllmap_insert (OrvaImage *assembly, const char *dll, const char *func, const char *tdll, const char *tfunc);
/* The library (*rdll) and entry point (*rfunc) to use for dll and func: the image's map first,
 * then the global one; *rfunc is left alone unless an entry names the function. */
void orva_dllmap_lookup (OrvaImage *assembly, const char *dll, const char *func, const char **rdll, const char **rfunc);

ORVAEG_END_DECLS

#endif
