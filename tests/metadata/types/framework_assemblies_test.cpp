// Every signature blob and every IL method body of a sample of the SDK's framework
// assemblies must decode without error.
#include <gtest/gtest.h>

#include <glob.h>

#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "tests/metadata/framework_corpus.h"
#include "tests/metadata/sig_fixture.h"
#include "metadata/types/type-records-internal.h"

namespace {

// Builds the paths to walk from the last framework directory the glob finds, or an empty list when
// there is none, which makes the test skip.
std::vector<std::string>
sample ()
{
	// System.Private.CoreLib.dll has to stay first, because the test opens sampled [0] and
	// installs it as the core library.
	static const char *names [] = {
		"System.Private.CoreLib.dll",
		"System.Runtime.dll",
		"System.Linq.dll",
		"System.Collections.dll",
		"System.Linq.Expressions.dll",
		"System.Text.Json.dll",
		"System.Text.RegularExpressions.dll",
		"Microsoft.CSharp.dll",
		"System.Net.Http.dll",
		"System.Private.Xml.dll",
	};
	std::vector<std::string> res;
	glob_t g;
	if (glob ("/usr/share/dotnet/shared/Microsoft.NETCore.App/*/", 0, nullptr, &g) == 0) {
		// A zero result means at least one match, so gl_pathc - 1 is in range. glob sorts its
		// matches as text, and each keeps the pattern's trailing slash, so a name can be appended
		// directly.
		std::string dir = g.gl_pathv [g.gl_pathc - 1];
		for (const char *n : names)
			res.push_back (dir + n);
		globfree (&g);
	}
	return res;
}

struct Counts {
	int sigs = 0, bodies = 0, clauses = 0;
	// fail () stops adding at 20 entries, so the size is a capped number and not the total of
	// failures.
	std::vector<std::string> failures;
};

struct RealImage {
	OrvaImage *image = nullptr;

	// Through the assembly loader: references load from the same directory.
	bool open (const std::string &path)
	{
		OrvaImageOpenStatus status;
		OrvaAssembly *a = orva_assembly_open (path.c_str (), &status);
		image = a ? orva_assembly_get_image (a) : nullptr;
		return image != nullptr;
	}
	guint32 rows (int table) { return orva_image_get_table_rows (image, table); }

	const char *blob (guint32 index, guint32 *size)
	{
		const char *p = orva_metadata_blob_heap_checked (image, index, size);
		// A null from the heap is replaced by one zero byte, so a field row can test its lead byte
		// without a null check: 0 is not 0x06 and the row is recorded as a failure.
		static const char empty [1] = { 0 };
		return p ? p : empty;
	}
	guint32 col (int table, guint32 row, int c)
	{
		return orva_metadata_decode_row_col (&image->tables [table], row, c);
	}

	void fail (Counts &n, const char *what, guint32 row)
	{
		// What the loader recorded, if anything, says why.
		OrvaLoaderError *e = orva_loader_get_last_error ();
		std::string why;
		if (e)
			why = " (loader error " + std::to_string (e->exception_type) + " " +
			        (e->class_name ? e->class_name : "") + (e->msg ? e->msg : "") + ")";
		// Cleared even when the list is full; otherwise the next failure could report this row's
		// error as its own.
		orva_loader_clear_error ();
		if (n.failures.size () < 20)
			n.failures.push_back (std::string (what) + " row " + std::to_string (row + 1) + why);
	}

	// Reads count types laid end to end. Each parse moves p past the type it read, so the next one
	// starts there; a count of 0 succeeds without reading.
	bool types (const char *p, guint32 count)
	{
		for (guint32 i = 0; i < count; i++)
			if (!orva_metadata_parse_type_internal (image, nullptr, 0, FALSE, p, &p))
				return false;
		return true;
	}

	void walk (Counts &n)
	{
		guint32 size;
		for (guint32 r = 0; r < rows (0x06); r++) {
			const char *p = blob (col (0x06, r, 4), &size);
			n.sigs++;
			if (!orva_metadata_parse_method_signature_full (image, nullptr, r + 1, p, nullptr))
				fail (n, "MethodDef signature", r);
			guint32 rva = col (0x06, r, 0), iflags = col (0x06, r, 1), flags = col (0x06, r, 2);
			// A row with no RVA, or with one of these flag bits set, has its signature checked but
			// is not counted as a body.
			if (!rva || (flags & 0x2400) || (iflags & 0x1003))
				continue;
			n.bodies++;
			OrvaMethodHeader *mh = orva_metadata_parse_mh_full (image, nullptr, orva_image_rva_map (image, rva));
			if (!mh) {
				fail (n, "method body", r);
				continue;
			}
			n.clauses += mh->num_clauses;
			orva_metadata_free_mh (mh);
		}
		for (guint32 r = 0; r < rows (0x04); r++) {
			const char *p = blob (col (0x04, r, 2), &size);
			n.sigs++;
			if (*p != 0x06 || !types (p + 1, 1))
				fail (n, "Field signature", r);
		}
		for (guint32 r = 0; r < rows (0x0a); r++) {
			const char *p = blob (col (0x0a, r, 2), &size);
			n.sigs++;
			bool ok = *p == 0x06 ? types (p + 1, 1) : orva_metadata_parse_method_signature_full (image, nullptr, 0, p, nullptr) != nullptr;
			if (!ok)
				fail (n, "MemberRef signature", r);
		}
		for (guint32 r = 0; r < rows (0x17); r++) {
			const char *p = blob (col (0x17, r, 2), &size) + 1;
			// The count excludes the property's own type, hence count + 1: two index parameters
			// mean three types. Only counts that fit one compressed byte, up to 0x7f, are
			// accepted.
			guint32 count = (unsigned char) *p++;
			n.sigs++;
			if (count >= 0x80 || !types (p, count + 1))
				fail (n, "Property signature", r);
		}
		for (guint32 r = 0; r < rows (0x11); r++) {
			const char *p = blob (col (0x11, r, 0), &size);
			n.sigs++;
			bool ok;
			if (*p == 0x07) {
				// Locals are a compressed count, then that many types. The count is read first and
				// moves q to the first type; p + size bounds that read.
				const char *q = p + 1;
				guint32 count = 0;
				ok = orva_sig_read_value (&q, p + size, &count) && types (q, count);
			} else if (*p == 0x06) {
				ok = types (p + 1, 1);
			} else {
				ok = orva_metadata_parse_signature (image, 0x11000000 | (r + 1)) != nullptr;
			}
			if (!ok)
				fail (n, "StandAloneSig", r);
		}
		for (guint32 r = 0; r < rows (0x1b); r++) {
			n.sigs++;
			if (!orva_type_create_from_typespec (image, 0x1b000000 | (r + 1)))
				fail (n, "TypeSpec", r);
		}
		for (guint32 r = 0; r < rows (0x2b); r++) {
			const char *p = blob (col (0x2b, r, 1), &size);
			n.sigs++;
			if (!orva_metadata_parse_method_signature_full (image, nullptr, 0, p, nullptr))
				fail (n, "MethodSpec", r);
		}
	}
};

TEST (FrameworkAssemblies, EverySignatureAndBodyDecodes)
{
	std::vector<std::string> sampled = sample ();
	if (sampled.empty ())
		GTEST_SKIP () << "no SDK framework assemblies here";
	// The tables whose rows carry the signatures and bodies walked below.
	std::vector<std::string> paths = framework_corpus::sanitizer_subset (
	        sampled, { ORVA_TABLE_METHOD, ORVA_TABLE_FIELD, ORVA_TABLE_MEMBERREF, ORVA_TABLE_PROPERTY, ORVA_TABLE_STANDALONESIG, ORVA_TABLE_TYPESPEC, ORVA_TABLE_METHODSPEC });
	// The SDK's assemblies stand on their own core library, not ours: while their classes are
	// made, the class loader takes theirs for the core library, so that their structures are
	// value types and their Object and String are the object and string types.
	RealImage sdk_core;
	ASSERT_TRUE (sdk_core.open (sampled [0])) << sampled [0];
	OrvaImage *ours = orva_defaults.corlib;
	// From here to the restore below, only non-fatal checks may be used: an ASSERT returns from
	// the test at once and would leave the SDK's core library installed for later tests.
	orva_defaults.corlib = sdk_core.image;
	int opened = 0;
	for (const std::string &path : paths) {
		RealImage img;
		if (!img.open (path)) {
			ADD_FAILURE () << "cannot open " << path;
			continue;
		}
		opened++;
		Counts n;
		img.walk (n);
		EXPECT_TRUE (n.failures.empty ()) << path << ": " << n.failures.size () << " failures, first "
		                                  << (n.failures.empty () ? "" : n.failures [0]);
		// An image with no rows would pass the check above with no failures, so at least one
		// signature is demanded.
		EXPECT_GT (n.sigs, 0) << path;
		printf ("%s: %d signatures, %d bodies, %d clauses\n", path.c_str (), n.sigs, n.bodies,
		        n.clauses);
	}
	orva_defaults.corlib = ours;
	EXPECT_EQ (opened, (int) paths.size ());
}

} // namespace
