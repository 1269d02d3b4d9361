// Fake images for the signature, header, lookup and interning tests: a blob heap and tables
// laid out as the reader lays them out (all columns four bytes wide). Their classes are real:
// TypeDef rows the class loader reads, and TypeRefs into our core library, whose well-known
// classes are loaded first (tests/metadata/types/class-loader/corlib_setup.cpp).
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utils/critical-sections.h"
#include "metadata/types/class-internals.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/generic-sets.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/member-internal.h"
#include "utils/orva-property-hash.h"

// Service doubles (tests/metadata/double_*.cpp).
void double_reset_services ();
extern int double_verifier_refuse_methodimpl_row; // -1: accept every row
extern int double_freed_inflated_wrappers;

struct FakeImage {
	OrvaImage *image;
	std::vector<char> blob;
	std::vector<char> strings;
	std::vector<std::vector<char>> table_data;
	std::vector<char> raw; // method bodies, mapped by RVA = offset

	explicit FakeImage (const char *name = "fake.dll")
	{
		image = (OrvaImage *) calloc (1, sizeof (OrvaImage));
		image->name = strdup (name);
		image->mempool = orva_mempool_new_size (512);
		InitializeCriticalSection (&image->lock);
		image->property_hash = orva_property_hash_new ();
		blob.push_back (0); // index 0 is the empty blob
		strings.push_back (0);
		table_data.resize (45);
		sync ();
	}
	~FakeImage ()
	{
		orva_metadata_clean_for_image (image);
		orva_image_free_class_caches (image);
		free (image->references);
		image->image_info = nullptr;
		if (image->typespec_cache)
			orvaeg_g_hash_table_destroy (image->typespec_cache);
		orva_image_free_member_caches (image);
		if (image->memberref_signatures)
			orvaeg_g_hash_table_destroy (image->memberref_signatures);
		if (image->method_signatures)
			orvaeg_g_hash_table_destroy (image->method_signatures);
		orva_property_hash_destroy (image->property_hash);
		orva_mempool_destroy (image->mempool);
		DeleteCriticalSection (&image->lock);
		free (image->name);
		free (image);
	}
	FakeImage (const FakeImage &) = delete;

	// Makes `raw` the image's one section, mapped at RVA 0.
	void map_raw_as_section ()
	{
		sync ();
		info.reset (new OrvaCLIImageInfo{});
		section.assign (40, 0);
		guint32 size = raw.size ();
		memcpy (&section [16], &size, 4);
		info->cli_section_count = 1;
		info->cli_section_tables = (guint8 (*) [40]) section.data ();
		info->cli_sections = section_data;
		section_data [0] = nullptr;
		image->image_info = info.get ();
	}
	std::unique_ptr<OrvaCLIImageInfo> info;
	std::vector<guint8> section;
	void *section_data [1] = {};
	FakeImage &operator= (const FakeImage &) = delete;

	void sync ()
	{
		image->heap_blob.data = blob.data ();
		image->heap_blob.size = blob.size ();
		image->heap_strings.data = strings.data ();
		image->heap_strings.size = strings.size ();
		image->raw_data = raw.empty () ? nullptr : raw.data ();
		image->raw_data_len = raw.size ();
	}

	// Appends a blob (size prefix added) and returns its #Blob index.
	guint32 add_blob (const std::vector<unsigned char> &bytes)
	{
		guint32 index = blob.size ();
		guint32 n = bytes.size ();
		if (n < 0x80) {
			blob.push_back ((char) n);
		} else if (n < 0x4000) {
			blob.push_back ((char) (0x80 | (n >> 8)));
			blob.push_back ((char) (n & 0xff));
		} else {
			blob.push_back ((char) (0xc0 | (n >> 24)));
			blob.push_back ((char) ((n >> 16) & 0xff));
			blob.push_back ((char) ((n >> 8) & 0xff));
			blob.push_back ((char) (n & 0xff));
		}
		blob.insert (blob.end (), bytes.begin (), bytes.end ());
		sync ();
		return index;
	}
	// Pointer to the first byte of a blob after its size prefix.
	const char *blob_data (guint32 index)
	{
		const char *p = blob.data () + index;
		unsigned char b = (unsigned char) *p;
		return p + (b < 0x80 ? 1 : b < 0xc0 ? 2 :
		                                      4);
	}
	guint32 add_string (const char *s)
	{
		guint32 index = strings.size ();
		strings.insert (strings.end (), s, s + strlen (s) + 1);
		sync ();
		return index;
	}
	// Replaces table `id` with the given rows, every column four bytes wide.
	void set_table (int id, int ncols, const std::vector<std::vector<guint32>> &rows)
	{
		std::vector<char> &d = table_data [id];
		d.clear ();
		for (auto &r : rows)
			for (int c = 0; c < ncols; c++) {
				guint32 v = c < (int) r.size () ? r [c] : 0;
				for (int b = 0; b < 4; b++)
					d.push_back ((char) ((v >> (8 * b)) & 0xff));
			}
		OrvaTableInfo *t = &image->tables [id];
		t->base = rows.empty () ? nullptr : d.data ();
		t->rows = rows.size ();
		t->row_size = 4 * ncols;
		guint32 bits = (guint32) ncols << 24;
		for (int c = 0; c < ncols; c++)
			bits |= 3u << (2 * c);
		t->size_bitfield = rows.empty () ? 0 : bits;
	}

	// TypeDef rows the class loader reads; each class owns the Field rows listed with it.
	struct FieldRow {
		guint32 flags;
		const char *name;
		std::vector<unsigned char> signature; // after the FIELD byte
	};
	struct TypeDefRow {
		guint32 flags = 0, name = 0, name_space = 0, extends = 0;
		std::vector<std::vector<guint32>> fields; // Field rows: Flags, Name, Signature
	};
	std::vector<TypeDefRow> typedefs;
	std::vector<std::vector<guint32>> typerefs;

	// Defines TypeDef `row` (rows before it stay empty) and writes the TypeDef and Field tables.
	// `extends` is a TypeDefOrRef coded index (0: none).
	void define_typedef (guint32 row, const char *name, const char *name_space, guint32 extends,
	        guint32 flags = 0, const std::vector<FieldRow> &fields = {})
	{
		if (typedefs.size () < row)
			typedefs.resize (row);
		TypeDefRow &r = typedefs [row - 1];
		r.flags = flags;
		r.name = add_string (name);
		r.name_space = add_string (name_space);
		r.extends = extends;
		r.fields.clear ();
		for (const FieldRow &f : fields) {
			std::vector<unsigned char> sig = { 0x06 };
			sig.insert (sig.end (), f.signature.begin (), f.signature.end ());
			r.fields.push_back ({ f.flags, add_string (f.name), add_blob (sig) });
		}
		std::vector<std::vector<guint32>> rows, field_rows;
		for (const TypeDefRow &t : typedefs) {
			rows.push_back ({ t.flags, t.name, t.name_space, t.extends, (guint32) field_rows.size () + 1, 1 });
			field_rows.insert (field_rows.end (), t.fields.begin (), t.fields.end ());
		}
		set_table (ORVA_TABLE_TYPEDEF, 6, rows);
		set_table (ORVA_TABLE_FIELD, 3, field_rows);
		forget_names ();
	}
	// A TypeRef row into our core library; returns the class it names.
	OrvaClass *corlib_typeref (guint32 row, const char *name_space, const char *name)
	{
		if (!image->references) {
			image->references = (OrvaAssembly **) calloc (2, sizeof (OrvaAssembly *));
			image->references [0] = orva_defaults.corlib->assembly;
			image->nreferences = 1;
			// AssemblyRef: version (4 columns), flags, public key, name, culture, hash
			set_table (ORVA_TABLE_ASSEMBLYREF, 9, { { 2, 0, 0, 0, 0, 0, add_string ("mscorlib"), 0, 0 } });
		}
		if (typerefs.size () < row)
			typerefs.resize (row, std::vector<guint32>{ 0, 0, 0 });
		// TypeRef: ResolutionScope (AssemblyRef 1), Name, Namespace
		typerefs [row - 1] = { (1 << 2) | 2, add_string (name), add_string (name_space) };
		set_table (ORVA_TABLE_TYPEREF, 3, typerefs);
		return orva_class_get (image, ORVA_TOKEN_TYPE_REF | row);
	}
	// Coded TypeDefOrRef of a class of the core library, through a new TypeRef row.
	guint32 corlib_parent (const char *name_space, const char *name)
	{
		guint32 row = (guint32) typerefs.size () + 1;
		corlib_typeref (row, name_space, name);
		return (row << 2) | 1;
	}
	// A name lookup after new rows reads them.
	void forget_names ()
	{
		if (image->name_cache) {
			orvaeg_g_hash_table_destroy (image->name_cache);
			image->name_cache = NULL;
		}
	}
};

// A class the class loader makes from TypeDef row `token` of the image: a reference type extending
// Object, or with `valuetype` a structure extending ValueType, or with `extends` set any parent.
struct FakeClass {
	OrvaClass &klass;
	FakeClass (FakeImage &img, guint32 token, const char *name, bool valuetype = false,
	        guint32 extends = 0, std::vector<FakeImage::FieldRow> fields = {}, guint32 flags = 0)
	    : klass (*define (img, token, name, valuetype, extends, std::move (fields), flags))
	{
	}
	static OrvaClass *define (FakeImage &img, guint32 token, const char *name, bool valuetype,
	        guint32 extends, std::vector<FakeImage::FieldRow> fields, guint32 flags)
	{
		if (!extends)
			extends = img.corlib_parent ("System", valuetype ? "ValueType" : "Object");
		if (valuetype)
			flags |= 0x108; // sealed, sequential layout
		img.define_typedef (token & 0xffffff, name, "Test", extends, flags, fields);
		OrvaClass *k = orva_class_get (img.image, token);
		if (!k)
			abort ();
		return k;
	}
};

// Compressed TypeDefOrRef for a TypeDef row.
inline unsigned char
typedef_dor (guint32 row)
{
	return (unsigned char) (row << 2);
}
