/* XML configuration: the process-wide and per-user files, per-assembly files, in-memory
 * configurations, DLL maps and the binding-redirect sections of domain and publisher-policy
 * files. */
#ifndef ORVA_METADATA_CONFIG_H
#define ORVA_METADATA_CONFIG_H

#include <orvaeg/orvaeg.h>

#include "assembly.h"

/* Declares the C interface to the XML configuration readers: entry points that take a file name,
   an image or a text buffer, setters and getters for process-wide settings, and a record of
   callbacks tied to one element name. Binding sections are reported through an
   OrvaAssemblyBindingFunc with the caller's user_data instead of being returned. The version
   choice in runtime-version.cpp asks orva_config_string_for_assembly_file for text before it turns
   to the disk. */
ORVAEG_BEGIN_DECLS

typedef struct {
	const char *element_name;
	gpointer (*init) (OrvaImage *assembly);
	void (*start) (gpointer user_data, const gchar *name, const gchar **attributes, const gchar **values);
	void (*text) (gpointer user_data, const char *text, int len);
	void (*end) (gpointer user_data, const char *name);
	void (*finish) (gpointer user_data);
} OrvaConfigHandler;

typedef void (*OrvaAssemblyBindingFunc) (OrvaAssemblyBindingInfo *info, gpointer user_data);

void orva_config_parse (const char *filename);
void orva_config_for_assembly (OrvaImage *assembly);
void orva_config_parse_memory (const char *buffer);
void orva_register_config_for_assembly (const char *assembly_name, const char *config_xml);
/* A NULL result sends app_config_parse to the .config file beside the executable; other text is
   duplicated there, and the returned string is not freed. */
const char *orva_config_string_for_assembly_file (const char *filename);
void orva_register_machine_config (const char *config_xml);
const char *orva_get_machine_config (void);
void orva_set_config_dir (const char *dir);
const char *orva_get_config_dir (void);
void orva_config_set_server_mode (gboolean server_mode);
gboolean orva_config_is_server_mode (void);
void orva_config_parse_publisher_policy (const char *filename, OrvaAssemblyBindingInfo *binding_info);
void orva_config_parse_assembly_bindings (const char *filename, int amajor, int aminor, gpointer user_data,
        OrvaAssemblyBindingFunc infocb);
void orva_config_cleanup (void);

ORVAEG_END_DECLS

#endif
