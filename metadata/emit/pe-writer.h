/* Saving a module built at run time as a 32-bit PE/COFF file, and adding an existing module file
 * to an assembly being built (pe-writer.cpp). */
#ifndef ORVA_METADATA_EMIT_PE_WRITER_H
#define ORVA_METADATA_EMIT_PE_WRITER_H

#include "metadata/emit/dynamic-image.h"

ORVAEG_BEGIN_DECLS

/* ModuleBuilder.WriteToFile: builds the module's metadata, adds its resources and generic
 * parameters, lays out the whole file and writes it through the file handle. Failures are managed
 * exceptions: FileNotFoundException for a linked resource file that cannot be read (before
 * anything else happens), IOException for a failing write, seek or truncation (the laid-out file
 * is kept, so a retry writes it again), InvalidOperationException once the file was written. */
void orva_image_create_pefile (OrvaReflectionModuleBuilder *mb, gpointer file);

/* The file bytes orva_image_create_pefile would write, without writing them (the image keeps
 * them in pe_file and pe_file_size); for tests and for the writer itself. */
void orva_image_layout_pefile (OrvaReflectionModuleBuilder *mb);

/* The Win32 resource directory of an array of OrvaWin32Resource values, with data offsets
 * relative to the blob (the writer adds the section's RVA); *size gets its length. Type nodes by
 * ascending id, name nodes and languages in array order. Freed with orvaeg_g_free. */
guint8 *orva_image_encode_win32_resources (OrvaArray *win32_resources, guint32 *size);

/* AssemblyBuilder.InternalAddModule: opens a module file and adds it to the assembly's modules. */
OrvaObject *orva_image_load_module_dynamic (OrvaReflectionAssemblyBuilder *ab, OrvaString *file_name);

void ves_icall_ModuleBuilder_WriteToFile (OrvaReflectionModuleBuilder *mb, gpointer file);

ORVAEG_END_DECLS

#endif
