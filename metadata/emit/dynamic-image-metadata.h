/* The metadata of a module being saved: the rows of its builders (once per image) and the
 * serialised metadata root with its five streams that the file writer puts in .text
 * (dynamic-image-metadata.cpp). */
#ifndef ORVA_METADATA_EMIT_DYNAMIC_IMAGE_METADATA_H
#define ORVA_METADATA_EMIT_DYNAMIC_IMAGE_METADATA_H

#include "metadata/emit/dynamic-image.h"

ORVAEG_BEGIN_DECLS

/* ModuleBuilder.build_metadata and the first step of saving. Every method body is checked
 * before anything is written (orva_image_check_method_bodies), so a refused module can be fixed
 * and saved again; once built, later calls return at once. */
void orva_image_build_metadata (OrvaReflectionModuleBuilder *mb);

/* Raises ArgumentException for a method that needs IL and has none, InvalidOperationException
 * for an exception block without handlers, over every method and constructor of the module. */
void orva_image_check_method_bodies (OrvaReflectionModuleBuilder *mb);

/* The custom attributes of one parent row (HasCustomAttribute tag), NULL for none. */
void orva_image_add_cattrs (OrvaDynamicImage *assembly, guint32 idx, guint32 type, OrvaArray *cattrs);
/* Declarative security of a TypeDef, MethodDef or Assembly token. */
void orva_image_add_decl_security (OrvaDynamicImage *assembly, guint32 parent_token, OrvaArray *permissions);

/* The serialised metadata: root, stream headers, the table stream (sorted tables sorted with a
 * stable sort, in table-number order) and the four heaps, each heap padded to 4 bytes first.
 * Sets the image's raw metadata (the returned buffer, owned by the image and freed with it, so
 * the table records that point into it never dangle; size in meta_size), its table records and
 * wide-index flags. Call after orva_image_build_metadata and after the resource and
 * GenericParam rows are written; a later call replaces the buffer. */
const char *orva_image_serialize_metadata (OrvaDynamicImage *assembly);

/* Tables whose rows must be sorted, as the Sorted mask of the table stream gives them. */
#define ORVA_DYNAMIC_SORTED_TABLES 0x000006003301FA00ULL

ORVAEG_END_DECLS

#endif
