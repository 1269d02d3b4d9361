// Fake images and classes for the signature, header, lookup and interning tests: a blob heap
// and tables laid out as the reader lays them out (all columns four bytes wide), classes
// registered by token with the class-loader double.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io-layer/critical-sections.h"
#include "metadata/class-internals.h"
#include "metadata/metadata-internals.h"
#include "metadata/generic-sets.h"
#include "metadata/method-header.h"
#include "metadata/method-records.h"
#include "metadata/type-info.h"
#include "metadata/type-records.h"
#include "metadata/member-services.h"
#include "utils/orva-property-hash.h"

// Class-loader and service doubles (tests/metadata/double_*.cpp).
void double_class_register(OrvaImage *image, guint32 token, OrvaClass *klass);
void double_class_set_value_size(OrvaClass *klass, int size, int align);
void double_method_register(OrvaImage *image, guint32 token, OrvaMethod *method);
void double_reset_services();
// Every unknown token then names a synthesized class (for real assemblies).
void double_class_set_permissive(bool on);
extern int double_verifier_refuse_methodimpl_row;   // -1: accept every row
extern int double_freed_inflated_wrappers;

struct FakeImage {
    OrvaImage *image;
    std::vector<char> blob;
    std::vector<char> strings;
    std::vector<std::vector<char>> table_data;
    std::vector<char> raw; // method bodies, mapped by RVA = offset

    explicit FakeImage(const char *name = "fake.dll")
    {
        image = (OrvaImage *)calloc(1, sizeof(OrvaImage));
        image->name = strdup(name);
        image->mempool = orva_mempool_new_size(512);
        InitializeCriticalSection(&image->lock);
        image->property_hash = orva_property_hash_new();
        blob.push_back(0); // index 0 is the empty blob
        strings.push_back(0);
        table_data.resize(45);
        sync();
    }
    ~FakeImage()
    {
        orva_metadata_clean_for_image(image);
        image->image_info = nullptr;
        if (image->typespec_cache)
            orvaeg_g_hash_table_destroy(image->typespec_cache);
        orva_image_free_member_caches(image);
        if (image->memberref_signatures)
            orvaeg_g_hash_table_destroy(image->memberref_signatures);
        if (image->method_signatures)
            orvaeg_g_hash_table_destroy(image->method_signatures);
        orva_property_hash_destroy(image->property_hash);
        orva_mempool_destroy(image->mempool);
        DeleteCriticalSection(&image->lock);
        free(image->name);
        free(image);
    }
    FakeImage(const FakeImage &) = delete;

    // Makes `raw` the image's one section, mapped at RVA 0.
    void map_raw_as_section()
    {
        sync();
        info.reset(new OrvaCLIImageInfo{});
        section.assign(40, 0);
        guint32 size = raw.size();
        memcpy(&section[16], &size, 4);
        info->cli_section_count = 1;
        info->cli_section_tables = (guint8(*)[40])section.data();
        info->cli_sections = section_data;
        section_data[0] = nullptr;
        image->image_info = info.get();
    }
    std::unique_ptr<OrvaCLIImageInfo> info;
    std::vector<guint8> section;
    void *section_data[1] = {};
    FakeImage &operator=(const FakeImage &) = delete;

    void sync()
    {
        image->heap_blob.data = blob.data();
        image->heap_blob.size = blob.size();
        image->heap_strings.data = strings.data();
        image->heap_strings.size = strings.size();
        image->raw_data = raw.empty() ? nullptr : raw.data();
        image->raw_data_len = raw.size();
    }

    // Appends a blob (size prefix added) and returns its #Blob index.
    guint32 add_blob(const std::vector<unsigned char> &bytes)
    {
        guint32 index = blob.size();
        guint32 n = bytes.size();
        if (n < 0x80) {
            blob.push_back((char)n);
        } else if (n < 0x4000) {
            blob.push_back((char)(0x80 | (n >> 8)));
            blob.push_back((char)(n & 0xff));
        } else {
            blob.push_back((char)(0xc0 | (n >> 24)));
            blob.push_back((char)((n >> 16) & 0xff));
            blob.push_back((char)((n >> 8) & 0xff));
            blob.push_back((char)(n & 0xff));
        }
        blob.insert(blob.end(), bytes.begin(), bytes.end());
        sync();
        return index;
    }
    // Pointer to the first byte of a blob after its size prefix.
    const char *blob_data(guint32 index)
    {
        const char *p = blob.data() + index;
        unsigned char b = (unsigned char)*p;
        return p + (b < 0x80 ? 1 : b < 0xc0 ? 2 : 4);
    }
    guint32 add_string(const char *s)
    {
        guint32 index = strings.size();
        strings.insert(strings.end(), s, s + strlen(s) + 1);
        sync();
        return index;
    }
    // Replaces table `id` with the given rows, every column four bytes wide.
    void set_table(int id, int ncols, const std::vector<std::vector<guint32>> &rows)
    {
        std::vector<char> &d = table_data[id];
        d.clear();
        for (auto &r : rows)
            for (int c = 0; c < ncols; c++) {
                guint32 v = c < (int)r.size() ? r[c] : 0;
                for (int b = 0; b < 4; b++)
                    d.push_back((char)((v >> (8 * b)) & 0xff));
            }
        OrvaTableInfo *t = &image->tables[id];
        t->base = rows.empty() ? nullptr : d.data();
        t->rows = rows.size();
        t->row_size = 4 * ncols;
        guint32 bits = (guint32)ncols << 24;
        for (int c = 0; c < ncols; c++)
            bits |= 3u << (2 * c);
        t->size_bitfield = rows.empty() ? 0 : bits;
    }
};

// A class with its own two type records, registered under `token`.
struct FakeClass {
    OrvaClass klass{};
    std::string name;
    FakeClass(OrvaImage *image, guint32 token, const char *n, guint8 code,
              bool valuetype = false)
        : name(n)
    {
        klass.element_class = &klass;
        klass.cast_class = &klass;
        klass.image = image;
        klass.name = name.c_str();
        klass.name_space = "Test";
        klass.type_token = token;
        klass.valuetype = valuetype;
        klass.byval_arg.type = code;
        klass.byval_arg.data.klass = &klass;
        klass.this_arg.type = code;
        klass.this_arg.byref = 1;
        klass.this_arg.data.klass = &klass;
        // Laid out and initialised: a value type of one word unless a test sets its size.
        klass.instance_size = 8 + 4;
        klass.min_align = 4;
        klass.size_inited = 1;
        klass.inited = 1;
        if (image && token)
            double_class_register(image, token, &klass);
    }
};

// Compressed TypeDefOrRef for a TypeDef row.
inline unsigned char typedef_dor(guint32 row) { return (unsigned char)(row << 2); }
