// The class library's fixtures against the oracle written by the SDK's own metadata reader:
// headers, names, versions, row counts and the columns of every definition row, each image
// opened from file and from memory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <algorithm>
#include <regex>
#include <sstream>

#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"

namespace {

/* Table names as the oracle prints them. */
const char *const oracle_table_names [ORVA_TABLE_NUM] = {
	"Module",
	"TypeRef",
	"TypeDef",
	"FieldPtr",
	"Field",
	"MethodPtr",
	"MethodDef",
	"ParamPtr",
	"Param",
	"InterfaceImpl",
	"MemberRef",
	"Constant",
	"CustomAttribute",
	"FieldMarshal",
	"DeclSecurity",
	"ClassLayout",
	"FieldLayout",
	"StandAloneSig",
	"EventMap",
	"EventPtr",
	"Event",
	"PropertyMap",
	"PropertyPtr",
	"Property",
	"MethodSemantics",
	"MethodImpl",
	"ModuleRef",
	"TypeSpec",
	"ImplMap",
	"FieldRva",
	"EncLog",
	"EncMap",
	"Assembly",
	"AssemblyProcessor",
	"AssemblyOS",
	"AssemblyRef",
	"AssemblyRefProcessor",
	"AssemblyRefOS",
	"File",
	"ExportedType",
	"ManifestResource",
	"NestedClass",
	"GenericParam",
	"MethodSpec",
	"GenericParamConstraint",
};

// Pads to eight lowercase digits, as the patterns in expected() demand: 0x14c becomes 0x0000014c.
// Ten characters and the terminator fit in the buffer.
std::string
hex8 (guint32 v)
{
	char b [16];
	snprintf (b, sizeof b, "0x%08x", v);
	return b;
}

// Reads n little-endian bytes, highest first, so the result depends neither on the host's byte
// order nor on alignment: 4C 01 gives 0x014C. n must not exceed 4, or the top bytes are shifted
// out.
guint32
rd (const guint8 *p, int n)
{
	guint32 v = 0;
	for (int i = n - 1; i >= 0; i--)
		v = (v << 8) | p [i];
	return v;
}

const char *
str (OrvaImage *img, int table, int row, int col)
{
	return orva_metadata_string_heap (img, orva_metadata_decode_row_col (&img->tables [table], row, col));
}

// The lines of the oracle that this layer can produce by itself, in the oracle's words.
std::vector<std::string>
describe (OrvaImage *img)
{
	std::vector<std::string> out;
	// PE offsets count from the signature: 4 bytes of it, 20 of file header, then the optional
	// header at 24. The subsystem is 68 bytes into that, at 92, in both the 32-bit and the 64-bit
	// layout, so the two need no separate handling.
	const guint8 *pe = img->image_info->pe_header;
	// Directory entries in this header are an RVA followed by a size: resources at 24 and strong
	// name at 32, hence the sizes at 28 and 36.
	const guint8 *cli = img->image_info->cli_cli_header;
	std::ostringstream l;
	l << "pe: machine=" << hex8 (rd (pe + 4, 2)) << " characteristics=" << hex8 (rd (pe + 22, 2))
	  << " magic=" << hex8 (rd (pe + 24, 2)) << " subsystem=" << rd (pe + 92, 2)
	  << " dll-characteristics=" << hex8 (rd (pe + 94, 2)) << " sections=" << img->image_info->cli_section_count;
	out.push_back (l.str ());
	l.str ("");
	l << "cli: runtime=" << rd (cli + 4, 2) << "." << rd (cli + 6, 2) << " flags=" << hex8 (rd (cli + 16, 4))
	  << " entrypoint=" << hex8 (orva_image_get_entry_point (img)) << " resources-size=" << rd (cli + 28, 4)
	  << " strong-name-size=" << rd (cli + 36, 4);
	out.push_back (l.str ());
	out.push_back (std::string ("metadata: version=\"") + img->version + "\" kind=Ecma335");
	l.str ("");
	l << "rows:";
	// Empty tables are left out. The table number indexes the name array, so the order of that
	// array must follow the table numbers.
	for (int t = 0; t < ORVA_TABLE_NUM; t++)
		if (img->tables [t].rows)
			l << " " << oracle_table_names [t] << "=" << img->tables [t].rows;
	out.push_back (l.str ());
	out.push_back (std::string ("module: name=\"") + img->module_name + "\" generation=" +
	        std::to_string (orva_metadata_decode_row_col (&img->tables [0], 0, 0)));
	// A module without a manifest has no Assembly row, and then this line is not produced. Column
	// 6, the public key, is skipped because expected() cuts the oracle's line before it.
	if (img->tables [ORVA_TABLE_ASSEMBLY].rows) {
		guint32 a [9];
		orva_metadata_decode_row (&img->tables [ORVA_TABLE_ASSEMBLY], 0, a, 9);
		l.str ("");
		l << "assembly: name=\"" << orva_metadata_string_heap (img, a [7]) << "\" version=" << a [1] << "." << a [2]
		  << "." << a [3] << "." << a [4] << " culture=\"" << orva_metadata_string_heap (img, a [8])
		  << "\" flags=" << hex8 (a [5]) << " hash=" << hex8 (a [0]);
		out.push_back (l.str ());
	}
	// Rows count from 0 and tokens from 1, so row 0 prints as 0x23000001; the same holds for the
	// loops below.
	for (guint32 r = 0; r < img->tables [ORVA_TABLE_ASSEMBLYREF].rows; r++) {
		guint32 a [9];
		orva_metadata_decode_row (&img->tables [ORVA_TABLE_ASSEMBLYREF], r, a, 9);
		l.str ("");
		l << "assemblyref " << hex8 (0x23000000 | (r + 1)) << " name=\"" << orva_metadata_string_heap (img, a [6])
		  << "\" version=" << a [0] << "." << a [1] << "." << a [2] << "." << a [3] << " culture=\""
		  << orva_metadata_string_heap (img, a [7]) << "\" flags=" << hex8 (a [4]);
		out.push_back (l.str ());
	}
	// Flags come before the name here, the reverse of the oracle's order; expected() rearranges
	// its line to match. The namespace is left out on both sides.
	for (guint32 r = 0; r < img->tables [ORVA_TABLE_TYPEDEF].rows; r++) {
		l.str ("");
		l << "typedef " << hex8 (0x02000000 | (r + 1)) << " flags="
		  << hex8 (orva_metadata_decode_row_col (&img->tables [ORVA_TABLE_TYPEDEF], r, 0)) << " name="
		  << str (img, ORVA_TABLE_TYPEDEF, r, 1);
		out.push_back (l.str ());
	}
	for (guint32 r = 0; r < img->tables [ORVA_TABLE_FIELD].rows; r++) {
		l.str ("");
		l << "field " << hex8 (0x04000000 | (r + 1)) << " " << str (img, ORVA_TABLE_FIELD, r, 1)
		  << " flags=" << hex8 (orva_metadata_decode_row_col (&img->tables [ORVA_TABLE_FIELD], r, 0));
		out.push_back (l.str ());
	}
	for (guint32 r = 0; r < img->tables [ORVA_TABLE_METHOD].rows; r++) {
		// Columns 0 to 3 are RVA, implementation flags, flags and name; they are printed in the
		// oracle's order instead.
		guint32 m [6];
		orva_metadata_decode_row (&img->tables [ORVA_TABLE_METHOD], r, m, 6);
		l.str ("");
		l << "method " << hex8 (0x06000000 | (r + 1)) << " " << orva_metadata_string_heap (img, m [3])
		  << " flags=" << hex8 (m [2]) << " impl=" << hex8 (m [1]) << " rva=" << hex8 (m [0]);
		out.push_back (l.str ());
	}
	for (guint32 r = 0; r < img->tables [ORVA_TABLE_PARAM].rows; r++) {
		guint32 p [3];
		orva_metadata_decode_row (&img->tables [ORVA_TABLE_PARAM], r, p, 3);
		l.str ("");
		l << "param " << hex8 (0x08000000 | (r + 1)) << " " << p [1] << " \"" << orva_metadata_string_heap (img, p [2])
		  << "\" flags=" << hex8 (p [0]);
		out.push_back (l.str ());
	}
	return out;
}

// The same facts from the oracle's lines, reduced to the parts describe() produces.
std::vector<std::string>
expected (const std::string &oracle)
{
	// An oracle file that cannot be opened gives an empty list, so the comparison then reports the
	// loader's lines as extra instead of passing.
	std::vector<std::string> out;
	std::ifstream in (oracle);
	std::string line;
	// Static, so the patterns are compiled once and not for each fixture. The trailing parts they
	// drop, such as keys, base types and signatures, are ones describe() does not print.
	static const std::regex assembly_re (R"(^(assembly: .* hash=0x[0-9a-f]{8}) publickey=.*$)");
	static const std::regex assemblyref_re (R"(^(assemblyref .* flags=0x[0-9a-f]{8}) key=.*$)");
	// Names are printed bare and may hold spaces (compilers of other languages emit them): a name
	// runs up to the flags that follow it.
	static const std::regex typedef_re (R"(^typedef (0x[0-9a-f]{8}) (.+?) flags=(0x[0-9a-f]{8}) extends=.*$)");
	static const std::regex field_re (R"(^  field (0x[0-9a-f]{8}) (.+?) flags=(0x[0-9a-f]{8}) sig=.*$)");
	// The lazy name stops at the first place where the rest of the line fits, while the greedy
	// part after sig= runs on to the last rva=, which must end the line.
	static const std::regex method_re (
	        R"(^  method (0x[0-9a-f]{8}) (.+?) flags=(0x[0-9a-f]{8}) impl=(0x[0-9a-f]{8}) sig=.* rva=(0x[0-9a-f]{8})$)");
	static const std::regex param_re (R"(^    param (0x[0-9a-f]{8} \d+ ".*" flags=0x[0-9a-f]{8})( .*)?$)");
	std::smatch m;
	while (std::getline (in, line)) {
		// rfind with position 0 tests for a prefix. These lines are kept whole, so describe() has
		// to match them character for character; lines that fit no branch of this chain are
		// dropped.
		if (line.rfind ("pe: ", 0) == 0 || line.rfind ("cli: ", 0) == 0 || line.rfind ("metadata: ", 0) == 0 ||
		        line.rfind ("rows:", 0) == 0 || line.rfind ("module: ", 0) == 0) {
			out.push_back (line);
		} else if (std::regex_match (line, m, assembly_re) || std::regex_match (line, m, assemblyref_re)) {
			out.push_back (m [1]);
		} else if (std::regex_match (line, m, typedef_re)) {
			// The oracle prints the full name; the row holds the last part of it.
			std::string full = m [2];
			// Dots part the namespace and slashes the enclosing types, so "A.B/C" leaves "C". A
			// name with neither stays whole.
			size_t cut = full.find_last_of ("./");
			std::string name = cut == std::string::npos || full == "<Module>" ? full : full.substr (cut + 1);
			out.push_back ("typedef " + std::string (m [1]) + " flags=" + std::string (m [3]) + " name=" + name);
		} else if (std::regex_match (line, m, field_re)) {
			out.push_back ("field " + std::string (m [1]) + " " + std::string (m [2]) + " flags=" + std::string (m [3]));
		} else if (std::regex_match (line, m, method_re)) {
			out.push_back ("method " + std::string (m [1]) + " " + std::string (m [2]) + " flags=" + std::string (m [3]) +
			        " impl=" + std::string (m [4]) + " rva=" + std::string (m [5]));
		} else if (std::regex_match (line, m, param_re)) {
			out.push_back ("param " + std::string (m [1]));
		}
	}
	return out;
}

std::vector<std::string>
sorted (std::vector<std::string> v)
{
	std::sort (v.begin (), v.end ());
	return v;
}

// The lines present on one side only, marked "-" (oracle) and "+" (loader).
std::string
difference (const std::vector<std::string> &want, const std::vector<std::string> &got)
{
	// set_difference needs both sides sorted and counts duplicates: a line found twice in want and
	// once in got is reported once as missing. An empty result means the two sides are equal.
	std::vector<std::string> missing, extra;
	std::set_difference (want.begin (), want.end (), got.begin (), got.end (), std::back_inserter (missing));
	std::set_difference (got.begin (), got.end (), want.begin (), want.end (), std::back_inserter (extra));
	std::string out;
	for (auto &l : missing)
		out += "- " + l + "\n";
	for (auto &l : extra)
		out += "+ " + l + "\n";
	return out;
}

// The build tree: ORVA_TEST_BINARY_DIR, else the nearest folder above the working directory
// that holds a CMakeCache.txt (ctest runs the binary inside the build tree).
std::string
binary_dir ()
{
	if (const char *bin = getenv ("ORVA_TEST_BINARY_DIR"))
		return bin;
	char cwd [4096];
	if (!getcwd (cwd, sizeof cwd))
		return "";
	std::string dir = cwd;
	// Climbs one folder at a time, from /a/b to /a to the empty string. The root itself is not
	// tried, because a cut at 0 ends the search.
	while (!dir.empty ()) {
		if (access ((dir + "/CMakeCache.txt").c_str (), F_OK) == 0)
			return dir;
		size_t cut = dir.find_last_of ('/');
		dir = cut == std::string::npos || cut == 0 ? "" : dir.substr (0, cut);
	}
	return "";
}

TEST (Oracle, FixturesMatchFromFileAndFromMemory)
{
	std::string bin_dir = binary_dir ();
	if (bin_dir.empty ())
		GTEST_SKIP () << "no build tree found";
	const char *bin = bin_dir.c_str ();
	std::string dir = std::string (bin) + "/tests/managed/fixtures";
	DIR *d = opendir (dir.c_str ());
	if (!d)
		GTEST_SKIP () << "no fixtures under " << dir;
	std::vector<std::string> oracles;
	while (dirent *e = readdir (d)) {
		std::string n = e->d_name;
		// The suffix is 11 characters long; the strict comparison asks for a file name in front of
		// it.
		if (n.size () > 11 && n.compare (n.size () - 11, 11, ".oracle.txt") == 0)
			oracles.push_back (n);
	}
	closedir (d);
	// A missing folder skips the test, but a folder without oracles fails it, since the loop below
	// would otherwise pass without checking anything.
	ASSERT_FALSE (oracles.empty ());
	orva_loader_init ();
	orva_images_init ();
	for (const std::string &o : oracles) {
		std::string file = o.substr (0, o.size () - 11);
		std::string path = file == "mscorlib.dll" ? std::string (bin) + "/lib/orva/2.0/mscorlib.dll" : dir + "/" + file;
		SCOPED_TRACE (path);
		// Computed once and compared twice, so the file image and the memory image are held to the
		// same lines.
		std::vector<std::string> want = sorted (expected (dir + "/" + o));
		OrvaImageOpenStatus st;
		OrvaImage *img = orva_image_open (path.c_str (), &st);
		ASSERT_NE (img, nullptr) << orva_image_strerror (st);
		EXPECT_EQ (difference (want, sorted (describe (img))), "");

		std::ifstream in (path, std::ios::binary);
		// The extra parentheses around the first iterator keep this from being parsed as a
		// function declaration.
		std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
		// Opened while the file's image is still open, under a name of its own. bytes lives until
		// the end of the loop body, after both images are closed.
		OrvaImage *mem = orva_image_open_from_data_with_name (bytes.data (), bytes.size (), TRUE, &st, FALSE,
		        (path + "#memory").c_str ());
		ASSERT_NE (mem, nullptr);
		EXPECT_EQ (difference (want, sorted (describe (mem))), "");
		// Both images must still be open here, as the GUID strings are read through them.
		EXPECT_STREQ (mem->guid, img->guid);
		orva_image_close (mem);
		orva_image_close (img);
	}
}

} // namespace
