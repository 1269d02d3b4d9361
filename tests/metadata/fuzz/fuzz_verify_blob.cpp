// Fuzz target: the input is one blob, spliced into a template image (a module with TypeDef,
// TypeRef, TypeSpec, StandAloneSig and AssemblyRef rows for signatures to name; the StandAloneSig
// and TypeSpec of row 1 point at the blob) and given to each signature check. Whatever a check
// accepts is then decoded by the metadata readers, which must not assert on it: that is the
// verifier's contract.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/runtime-version.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/generic-sets.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"
#include "metadata/verifier/verify-internals.h"
#include "tests/metadata/pe_builder.h"

namespace verify_blob_fuzz {

static std::vector<uint8_t>
template_image (const std::string &blob, uint32_t *offset)
{
	petest::Builder b;
	b.tables [0x23] = { { 2, 0, 0, 0, 0, 0, b.add_string ("mscorlib"), 0, 0 } };
	uint32_t sys = b.add_string ("System");
	// TypeDef rows 1 and 2, TypeRefs to System.Object and System.Int32 of the core library.
	b.tables [0x02] = { { 0x100001, b.add_string ("A"), 0, 0, 1, 1 }, { 0x100001, b.add_string ("B"), 0, 0, 1, 1 } };
	b.tables [0x01] = { { 6, b.add_string ("Object"), sys }, { 6, b.add_string ("Int32"), sys } };
	*offset = b.add_blob (blob);
	uint32_t other = b.add_blob (std::string ("\x08", 1));
	b.tables [0x1B] = { { *offset }, { other }, { other } };
	b.tables [0x11] = { { *offset } };
	return b.build ();
}

// The compressed value at p, bounded by end; 0 when it does not decode.
static guint32
value_at (const char *p, const char *end, const char **next)
{
	guint32 v = 0;
	if (!orva_verifier_decode_value (p, end, &v, next))
		*next = end;
	return v;
}

static void
decode_accepted (OrvaImage *img, guint32 offset)
{
	const char *p = img->heap_blob.data + offset, *end = img->heap_blob.data + img->heap_blob.size;
	guint32 len = value_at (p, end, &p);
	end = p + len;
	if (orva_verifier_verify_field_signature (img, offset, NULL))
		orva_metadata_parse_field_type (img, 0, p, NULL);
	orva_loader_clear_error ();
	OrvaError error;
	if (orva_verifier_verify_method_signature (img, offset, &error))
		orva_metadata_parse_method_signature_full (img, NULL, 0, p, NULL);
	orva_error_cleanup (&error);
	orva_loader_clear_error ();
	if (orva_verifier_verify_memberref_method_signature (img, offset, NULL))
		orva_metadata_parse_method_signature_full (img, NULL, 0, p, NULL);
	orva_loader_clear_error ();
	if (orva_verifier_verify_standalone_signature (img, offset, NULL)) {
		if (len && *p == 0x07) {
			// Locals are decoded with the body that names them.
			static const uint8_t fat [] = { 0x13, 0x30, 8, 0, 1, 0, 0, 0, 1, 0, 0, 0x11, 0x2A };
			if (OrvaMethodHeader *h = orva_metadata_parse_mh (img, (const char *) fat))
				orva_metadata_free_mh (h);
		} else {
			orva_metadata_parse_signature (img, ((guint32) ORVA_TABLE_STANDALONESIG << 24) | 1);
		}
	}
	orva_loader_clear_error ();
	if (orva_verifier_verify_typespec_signature (img, offset, ORVA_TOKEN_TYPE_SPEC | 1, NULL))
		orva_type_create_from_typespec (img, ORVA_TOKEN_TYPE_SPEC | 1);
	orva_loader_clear_error ();
	if (orva_verifier_verify_methodspec_signature (img, offset, NULL)) {
		const char *args;
		guint32 count = value_at (p + 1, end, &args);
		orva_metadata_parse_generic_inst (img, NULL, (int) count, args, NULL);
	}
	orva_loader_clear_error ();
}

} // namespace verify_blob_fuzz

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
	static bool inited = [] {
		orva_loader_init ();
		orva_images_init ();
		orva_metadata_init ();
		static const OrvaRuntimeInfo two = {
			"v2.0.50727", "2.0", { { 2, 0, 0, 0 }, { 2, 0, 0, 0 }, { 3, 5, 0, 0 }, { 3, 0, 0, 0 } }
		};
		if (!orva_get_runtime_info ())
			orva_runtime_info_set (&two);
		// The readers resolve the rows a signature names with the class loader, over our core
		// library: its directory comes from ORVA_FUZZ_CORLIB_ROOT unless a test binary loaded it.
		if (!orva_defaults.corlib) {
			const char *root = getenv ("ORVA_FUZZ_CORLIB_ROOT");
			OrvaImageOpenStatus status;
			OrvaAssembly *core = nullptr;
			if (root) {
				orva_assembly_setrootdir (root);
				orva_assemblies_init ();
				core = orva_assembly_load_corlib (&two, &status);
			}
			if (!core) {
				fprintf (stderr, "fuzz_verify_blob: no core library under ORVA_FUZZ_CORLIB_ROOT (%s)\n",
				        root ? root : "unset");
				abort ();
			}
			orva_assembly_addref (core);
			orva_defaults_init (orva_assembly_get_image (core));
		}
		return true;
	}();
	(void) inited;
	if (size > 0x10000)
		return 0;
	uint32_t offset;
	std::vector<uint8_t> bytes = verify_blob_fuzz::template_image (std::string ((const char *) data, size), &offset);
	// The template itself is ours; only the blob is under test, so it opens unchecked.
	orva_verifier_set_mode (0);
	OrvaImage *img = orva_image_open_from_data_with_name ((char *) bytes.data (), (guint32) bytes.size (), TRUE,
	        NULL, FALSE, "fuzz-verify-blob");
	orva_verifier_set_mode (1);
	if (img) {
		verify_blob_fuzz::decode_accepted (img, offset);
		orva_image_close (img);
	}
	orva_loader_clear_error ();
	return 0;
}
