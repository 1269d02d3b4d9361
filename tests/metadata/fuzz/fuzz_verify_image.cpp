// Fuzz target: opens an image from memory with verify-all on, so the PE, CLI and table passes run
// before the loader reads it; over an accepted image it then runs every check the readers make
// before they decode: the signature of every field, method, member reference, stand-alone
// signature, type spec and method spec, every method header, every user string, and every TypeRef
// and MethodImpl row.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/runtime-version.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/type-records.h"
#include "metadata/verifier/verify-internals.h"

namespace verify_image_fuzz {

static guint32
col (OrvaImage *img, int table, guint32 row, int c)
{
	return orva_metadata_decode_row_col (&img->tables [table], (int) row, c);
}

// Told of every refused check: what was checked, the row or offset, and the head message.
typedef void (*Refusal) (const char *what, guint32 where, const char *message, void *user);

struct Walk {
	OrvaImage *img;
	Refusal refused;
	void *user;

	void list_check (const char *what, guint32 where, gboolean (*check) (OrvaImage *, guint32, OrvaegSList **),
	        guint32 value)
	{
		OrvaegSList *list = NULL;
		if (!check (img, value, refused ? &list : NULL) && refused)
			refused (what, where, list ? ((OrvaVerifyInfo *) list->data)->message : "", user);
		orva_free_verify_list (list);
	}

	void error_check (const char *what, guint32 where, gboolean (*check) (OrvaImage *, guint32, OrvaError *),
	        guint32 value)
	{
		OrvaError error;
		orva_error_init (&error);
		if (!check (img, value, &error) && refused)
			refused (what, where, orva_error_get_message (&error) ? orva_error_get_message (&error) : "", user);
		orva_error_cleanup (&error);
	}
};

static gboolean
typespec_check (OrvaImage *img, guint32 row, OrvaegSList **list)
{
	return orva_verifier_verify_typespec_signature (img, col (img, ORVA_TABLE_TYPESPEC, row, 0),
	        ORVA_TOKEN_TYPE_SPEC | (row + 1), list);
}

// Whether both methods of a MethodImpl row load; over an image whose references are not all at
// hand (a reference assembly) the row check could only report that they do not.
static bool
method_and_signature_load (OrvaImage *img, guint32 coded)
{
	OrvaMethod *method = method_from_method_def_or_ref (img, coded, NULL);
	bool ok = method && !orva_loader_get_last_error ();
	orva_loader_clear_error ();
	if (!ok)
		return false;
	OrvaError error;
	orva_error_init (&error);
	ok = orva_method_signature_checked (method, &error) != NULL;
	orva_error_cleanup (&error);
	orva_loader_clear_error ();
	return ok;
}

static bool
methodimpl_resolves (OrvaImage *img, guint32 row)
{
	return method_and_signature_load (img, col (img, ORVA_TABLE_METHODIMPL, row, 1)) &&
	        method_and_signature_load (img, col (img, ORVA_TABLE_METHODIMPL, row, 2));
}

// Runs every reader-side check over an accepted image; returns how many checks ran. With
// `resolvable_only`, MethodImpl rows whose methods do not load are left out (counted in *skipped).
static size_t
walk (OrvaImage *img, Refusal refused = NULL, void *user = NULL, bool resolvable_only = false,
        size_t *skipped = NULL)
{
	Walk w { img, refused, user };
	size_t checks = 0;
	for (guint32 r = 0; r < img->tables [ORVA_TABLE_FIELD].rows; r++, checks++)
		w.list_check ("field signature", r, orva_verifier_verify_field_signature, col (img, ORVA_TABLE_FIELD, r, 2));
	for (guint32 r = 0; r < img->tables [ORVA_TABLE_METHOD].rows; r++, checks++) {
		w.error_check ("method signature", r, orva_verifier_verify_method_signature, col (img, ORVA_TABLE_METHOD, r, 4));
		if (guint32 rva = col (img, ORVA_TABLE_METHOD, r, 0))
			w.list_check ("method header", r, orva_verifier_verify_method_header, rva);
	}
	// A member reference names a field when its signature starts with the field kind.
	for (guint32 r = 0; r < img->tables [ORVA_TABLE_MEMBERREF].rows; r++, checks++) {
		guint32 sig = col (img, ORVA_TABLE_MEMBERREF, r, 2), len = 0;
		const char *p = orva_metadata_blob_heap_checked (img, sig, &len);
		if (p && len && *p == 0x06)
			w.list_check ("member reference field signature", r, orva_verifier_verify_memberref_field_signature, sig);
		else
			w.list_check ("member reference method signature", r, orva_verifier_verify_memberref_method_signature, sig);
	}
	for (guint32 r = 0; r < img->tables [ORVA_TABLE_STANDALONESIG].rows; r++, checks++)
		w.list_check ("stand-alone signature", r, orva_verifier_verify_standalone_signature,
		        col (img, ORVA_TABLE_STANDALONESIG, r, 0));
	for (guint32 r = 0; r < img->tables [ORVA_TABLE_TYPESPEC].rows; r++, checks++)
		w.list_check ("type spec", r, typespec_check, r);
	for (guint32 r = 0; r < img->tables [ORVA_TABLE_METHODSPEC].rows; r++, checks++)
		w.list_check ("method spec", r, orva_verifier_verify_methodspec_signature, col (img, ORVA_TABLE_METHODSPEC, r, 1));
	for (guint32 r = 0; r < img->tables [ORVA_TABLE_TYPEREF].rows; r++, checks++)
		w.error_check ("TypeRef row", r, orva_verifier_verify_typeref_row, r);
	for (guint32 r = 0; r < img->tables [ORVA_TABLE_METHODIMPL].rows; r++) {
		if (resolvable_only && !methodimpl_resolves (img, r)) {
			*skipped += 1;
			continue;
		}
		orva_loader_clear_error ();
		w.error_check ("MethodImpl row", r, orva_verifier_verify_methodimpl_row, r);
		checks++;
	}
	// The user strings, entry after entry while their lengths decode.
	const OrvaStreamHeader &us = img->heap_us;
	guint32 at = 1;
	while (at < us.size) {
		w.list_check ("user string", at, orva_verifier_verify_string_signature, at);
		checks++;
		guint32 len;
		const char *next;
		if (!orva_metadata_decode_value_checked (us.data + at, us.data + us.size, &len, &next) ||
		        len > (guint32) (us.data + us.size - next))
			break;
		at = (guint32) (next - us.data) + len;
	}
	return checks;
}

} // namespace verify_image_fuzz

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
	static bool inited = [] {
		orva_loader_init ();
		orva_images_init ();
		orva_metadata_init ();
		// The MethodImpl check resolves methods with the class loader, over our core library: its
		// directory comes from ORVA_FUZZ_CORLIB_ROOT unless a test binary loaded it already.
		static const OrvaRuntimeInfo two = {
			"v2.0.50727", "2.0", { { 2, 0, 0, 0 }, { 2, 0, 0, 0 }, { 3, 5, 0, 0 }, { 3, 0, 0, 0 } }
		};
		// References the checks load are bound with the runtime's version sets.
		if (!orva_get_runtime_info ())
			orva_runtime_info_set (&two);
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
				fprintf (stderr, "fuzz_verify_image: no core library under ORVA_FUZZ_CORLIB_ROOT (%s)\n",
				        root ? root : "unset");
				abort ();
			}
			orva_assembly_addref (core);
			orva_defaults_init (orva_assembly_get_image (core));
		}
		orva_verifier_enable_verify_all ();
		return true;
	}();
	(void) inited;
	OrvaImageOpenStatus status;
	/* Copied, so that the image's bytes are exactly the input. */
	OrvaImage *img = orva_image_open_from_data_with_name ((char *) data, (guint32) size, TRUE, &status, FALSE,
	        "fuzz-verify");
	if (img) {
		verify_image_fuzz::walk (img);
		orva_image_close (img);
	}
	orva_loader_clear_error ();
	return 0;
}
