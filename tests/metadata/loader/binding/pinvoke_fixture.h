// A P/Invoke declaration on a fake image: one ImplMap row and one ModuleRef row.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "double_assembly_services.h"
#include "metadata/marshal/orva-pinvoke.h"

namespace pinvoke_fixture {

// Builds a one-method P/Invoke declaration in memory and runs the resolver on it. Decl makes the
// image, its strings and its two table rows, then links method to class to image; resolve wraps
// one such declaration and copies the answer out before the image's names are used elsewhere. The
// other helpers find the system zlib on disk and copy it into a fresh directory, so that a test
// decides when a library exists.
struct Decl {
	OrvaImage *image;
	fake::Class klass;
	fake::Method m;

	Decl (const std::string &file, const char *dll, const char *entry, guint16 piflags)
	{
		image = fake::make_image (file, "App");
		guint32 scope = image->add_string (dll);
		guint32 name = image->add_string (entry);
		image->add_row (ORVA_TABLE_MODULEREF, { scope });
		// Table references count from one: the last cell names the ModuleRef row added just above,
		// and implmap_idx = 1 below names this row.
		image->add_row (ORVA_TABLE_IMPLMAP, { piflags, 0, name, 1 });
		klass.image = image;
		// m points into this same object, so a copied Decl would still refer to the first one's
		// klass.
		m.klass = &klass;
		m.flags = METHOD_ATTRIBUTE_PINVOKE_IMPL;
		m.implmap_idx = 1;
	}
	OrvaMethod *method () { return (OrvaMethod *) (void *) &m; }
};

struct Resolution {
	gpointer addr;
	std::string exc_class, exc_arg;
};

inline Resolution
resolve (const std::string &file, const char *dll, const char *entry, guint16 piflags)
{
	Decl d (file, dll, entry, piflags);
	const char *cls = nullptr, *arg = nullptr;
	Resolution r;
	r.addr = orva_lookup_pinvoke_call (d.method (), &cls, &arg);
	// The resolver leaves both names null on success; that becomes an empty string here.
	r.exc_class = cls ? cls : "";
	r.exc_arg = arg ? arg : "";
	return r;
}

inline std::string
zlib_path ()
{
	void *h = dlopen ("libz.so.1", RTLD_LAZY | RTLD_LOCAL);
	if (!h)
		return "";
	Dl_info info;
	void *sym = dlsym (h, "zlibVersion");
	return sym && dladdr (sym, &info) && info.dli_fname ? info.dli_fname : "";
}

inline std::string
temp_dir ()
{
	char tmpl [] = "/tmp/orva-pinvoke-XXXXXX";
	return mkdtemp (tmpl);
}

inline void
copy_file (const std::string &from, const std::string &to)
{
	std::ifstream in (from, std::ios::binary);
	std::ofstream out (to, std::ios::binary);
	out << in.rdbuf ();
}

} // namespace pinvoke_fixture
