// Fuzz target: opens an image from memory and decodes what its tables point at: every
// signature, type spec and method spec, every marshalling descriptor, every method body with
// its clauses (then split into blocks and disassembled), the manifest resources and the Win32
// version resource. These are the bytes every later subsystem reads untrusted.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "metadata/basic-block.h"
#include "metadata/class-internals.h"
#include "metadata/debug-helpers.h"
#include "metadata/generic-sets.h"
#include "metadata/image.h"
#include "metadata/loader.h"
#include "metadata/metadata-internals.h"
#include "metadata/method-header.h"
#include "metadata/method-records.h"
#include "metadata/type-info.h"
#include "metadata/type-records.h"
#include "tests/metadata/double_member_services.h"
#include "tests/metadata/double_services.h"

// From the class-loader double: drops what it cached for an image.
void double_class_forget_image(OrvaImage *image);
void double_reset_services();
void double_class_set_permissive(bool on);

namespace members_fuzz {

static void touch(const char *p, guint32 n)
{
    for (guint32 i = 0; p && i < n; i++)
        (void)*(volatile const char *)(p + i);
}

static const char *blob(OrvaImage *img, int table, guint32 row, int col, const char **end = NULL)
{
    const OrvaTableInfo *t = &img->tables[table];
    guint32 len = 0;
    const char *p = orva_metadata_blob_heap_checked(img, orva_metadata_decode_row_col(t, row, col), &len);
    if (end)
        *end = p ? p + len : NULL;
    return p;
}

static void signatures(OrvaImage *img)
{
    const OrvaTableInfo *t = &img->tables[ORVA_TABLE_METHOD];
    for (guint32 r = 0; r < t->rows; r++) {
        const char *p = blob(img, ORVA_TABLE_METHOD, r, ORVA_METHOD_SIGNATURE);
        if (OrvaMethodSignature *sig = p ? orva_metadata_parse_method_signature_full(img, NULL, r + 1, p, NULL) : NULL)
            orva_metadata_free_method_signature(sig);
    }
    t = &img->tables[ORVA_TABLE_FIELD];
    for (guint32 r = 0; r < t->rows; r++) {
        const char *end, *p = blob(img, ORVA_TABLE_FIELD, r, 2, &end);
        guint32 conv;
        // A field signature opens with its calling-convention byte.
        if (p && orva_metadata_decode_value_checked(p, end, &conv, &p) && conv == 0x06)
            (void)orva_metadata_parse_field_type(img, (short)orva_metadata_decode_row_col(t, r, 0), p, NULL);
    }
    t = &img->tables[ORVA_TABLE_MEMBERREF];
    for (guint32 r = 0; r < t->rows; r++) {
        // A reference's signature is a field's or a method's, told apart by its first byte.
        const char *end, *p = blob(img, ORVA_TABLE_MEMBERREF, r, 2, &end);
        guint32 conv;
        if (!p || !orva_metadata_decode_value_checked(p, end, &conv, NULL))
            continue;
        if (conv == 0x06) {
            orva_metadata_decode_value_checked(p, end, &conv, &p);
            (void)orva_metadata_parse_field_type(img, 0, p, NULL);
        } else if (OrvaMethodSignature *sig = orva_metadata_parse_method_signature_full(img, NULL, 0, p, NULL)) {
            orva_metadata_free_method_signature(sig);
        }
    }
    t = &img->tables[ORVA_TABLE_PROPERTY];
    for (guint32 r = 0; r < t->rows; r++) {
        // Property signatures share the method form (flag byte, count, type, parameters).
        const char *p = blob(img, ORVA_TABLE_PROPERTY, r, 2);
        if (OrvaMethodSignature *sig = p ? orva_metadata_parse_method_signature_full(img, NULL, 0, p, NULL) : NULL)
            orva_metadata_free_method_signature(sig);
    }
    t = &img->tables[ORVA_TABLE_STANDALONESIG];
    for (guint32 r = 0; r < t->rows; r++)
        if (OrvaMethodSignature *sig = orva_metadata_parse_signature(img, ((guint32)ORVA_TABLE_STANDALONESIG << 24) | (r + 1)))
            orva_metadata_free_method_signature(sig);
    t = &img->tables[ORVA_TABLE_TYPESPEC];
    for (guint32 r = 0; r < t->rows; r++)
        (void)orva_type_create_from_typespec(img, ORVA_TOKEN_TYPE_SPEC | (r + 1));
    t = &img->tables[ORVA_TABLE_METHODSPEC];
    for (guint32 r = 0; r < t->rows; r++) {
        const char *end, *p = blob(img, ORVA_TABLE_METHODSPEC, r, ORVA_METHODSPEC_SIGNATURE, &end);
        guint32 conv, count;
        if (!p || !orva_metadata_decode_value_checked(p, end, &conv, &p) || conv != 0x0A ||
            !orva_metadata_decode_value_checked(p, end, &count, &p))
            continue;
        if (count && count <= 64)
            (void)orva_metadata_parse_generic_inst(img, NULL, (int)count, p, NULL);
    }
    t = &img->tables[ORVA_TABLE_FIELDMARSHAL];
    for (guint32 r = 0; r < t->rows; r++) {
        const char *p = blob(img, ORVA_TABLE_FIELDMARSHAL, r, 1);
        if (OrvaMarshalSpec *spec = p ? orva_metadata_parse_marshal_spec(img, p) : NULL)
            orva_metadata_free_marshal_spec(spec);
    }
}

static void bodies(OrvaImage *img)
{
    const OrvaTableInfo *t = &img->tables[ORVA_TABLE_METHOD];
    OrvaClass *owner = (OrvaClass *)calloc(1, sizeof(OrvaClass));
    owner->image = img;
    owner->name = owner->name_space = "";
    for (guint32 r = 0; r < t->rows; r++) {
        // A stand-in for the loaded method: the body readers want only its owner, token and flags.
        OrvaMethod *m = (OrvaMethod *)calloc(1, sizeof(OrvaMethodInflated));
        m->klass = owner;
        m->token = ORVA_TOKEN_METHOD_DEF | (r + 1);
        m->name = "m";
        m->iflags = (guint16)orva_metadata_decode_row_col(t, r, ORVA_METHOD_IMPLFLAGS);
        m->flags = (guint16)orva_metadata_decode_row_col(t, r, ORVA_METHOD_FLAGS);
        OrvaMethodHeader *h = orva_method_get_header(m);
        if (h) {
            gpointer iter = NULL;
            OrvaExceptionClause clause;
            int n = orva_method_header_get_num_clauses(h);
            while (n-- > 0 && orva_method_header_get_clauses(h, m, &iter, &clause))
                ;
            OrvaError error;
            orva_error_init(&error);
            if (OrvaSimpleBasicBlock *bb = orva_basic_block_split_header(m, h, &error))
                orva_basic_block_free(bb);
            orva_error_cleanup(&error);
            orvaeg_g_free(orva_disasm_code(NULL, m, h->code, h->code + h->code_size));
            orva_metadata_free_mh(h);
        }
        orva_loader_clear_error();
        free(m);
    }
    free(owner);
}

static void resources(OrvaImage *img)
{
    const OrvaTableInfo *t = &img->tables[ORVA_TABLE_MANIFESTRESOURCE];
    for (guint32 r = 0; r < t->rows; r++) {
        guint32 size = 0;
        touch(orva_image_get_resource(img, orva_metadata_decode_row_col(t, r, ORVA_MANIFEST_OFFSET), &size), size);
    }
    // The version resource's data entry: its RVA and size, read only inside the image.
    const guint32 version_type = 16;
    if (guint32 *entry = (guint32 *)orva_image_lookup_resource(img, version_type, 0, NULL)) {
        const char *data = orva_image_rva_map(img, entry[0]);
        const char *end = img->raw_data + img->raw_data_len;
        if (data && data < end)
            touch(data, MIN(entry[1], (guint32)(end - data)));
        orvaeg_g_free(entry);
    }
}

} // namespace members_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool inited = [] {
        orva_loader_init();
        orva_images_init();
        return true;
    }();
    (void)inited;
    OrvaImageOpenStatus status;
    OrvaImage *img = orva_image_open_from_data_with_name((char *)data, (guint32)size, TRUE, &status, FALSE, "fuzz");
    if (img) {
        // Any type token names a class, so that the decoders go on past the references.
        double_class_set_permissive(true);
        members_fuzz::signatures(img);
        members_fuzz::bodies(img);
        members_fuzz::resources(img);
        orva_loader_clear_error();
        orva_image_close(img);
        // Nothing the doubles hold may outlive the image: the next one can reuse its memory.
        double_class_forget_image(img);
        double_class_set_permissive(false);
    }
    member_doubles::reset();
    double_reset_services();
    doubles::module_events.clear();
    doubles::module_loaded.clear();
    orva_loader_clear_error();
    return 0;
}
