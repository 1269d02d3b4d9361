/*
 * aot-module.cpp: the images an AOT module depends on, loaded by name on first use and accepted
 * only with the GUID the image was compiled against.
 */
#include "mini/aot/aot-codec.h"

#include <string.h>

#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader-error.h"
#include "utils/orva-logger.h"

namespace orva_aot {

// Turns an index into a module's dependency table into an image: the cached one, a newly checked
// one that is stored for next time, or NULL. The first failure sets out_of_date, after which an
// index not yet resolved gives NULL with no new load attempt. Images already in the table are
// still returned, because the cache is tested before that flag.
OrvaImage *
load_image (OrvaAotModule *amodule, int index, gboolean set_error)
{
	orvaeg_assert ((guint32) index < amodule->image_table_len);
	if (amodule->image_table [index])
		return amodule->image_table [index];
	if (amodule->out_of_date)
		return NULL;

	OrvaImageOpenStatus status;
	OrvaAssemblyName *aname = &amodule->image_names [index];
	OrvaAssembly *assembly = orva_assembly_load (aname, amodule->assembly ? amodule->assembly->basedir : NULL, &status);
	if (!assembly) {
		orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_AOT, "AOT module %s is unusable because dependency %s is not found.\n",
		        amodule->aot_name, aname->name);
		amodule->out_of_date = TRUE;
		// The flag matters on this path alone: a GUID mismatch, or a call after the module is
		// marked, returns NULL without setting a loader error.
		if (set_error) {
			char *full = orva_stringify_assembly_name (aname);
			orva_loader_set_error_assembly_load (full, FALSE);
			orvaeg_g_free (full);
		}
		return NULL;
	}
	OrvaImage *image = orva_assembly_get_image (assembly);
	const char *guid = orva_image_get_guid (image);
	if (!guid || strcmp (guid, amodule->image_guids [index]) != 0) {
		orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_AOT,
		        "AOT module %s is unusable (GUID of dependent assembly %s doesn't match (expected '%s', got '%s').\n",
		        amodule->aot_name, aname->name, amodule->image_guids [index], guid ? guid : "");
		amodule->out_of_date = TRUE;
		return NULL;
	}
	amodule->image_table [index] = image;
	return image;
}

} // namespace orva_aot
