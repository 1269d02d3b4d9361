// The core library built with the tree, loaded once per test binary with its well-known classes,
// and the fixtures beside it.
#include <unistd.h>

#include <mutex>

#include "metadata/loader/assembly-internals.h"
#include "tests/metadata/types/class-loader/class_fixture.h"

namespace class_tests {

static const OrvaRuntimeInfo two = { "v2.0.50727", "2.0", { { 2, 0, 0, 0 }, { 2, 0, 0, 0 }, { 3, 5, 0, 0 }, { 3, 0, 0, 0 } } };

OrvaImage *
core_image ()
{
	static OrvaImage *image;
	static std::once_flag once;
	std::call_once (once, [] {
		orva_metadata_init ();
		orva_images_init ();
		orva_loader_init ();
		if (access (corlib_path ().c_str (), R_OK) != 0)
			return;
		orva_assembly_setrootdir ((binary_dir () + "/lib").c_str ());
		orva_assemblies_init ();
		OrvaImageOpenStatus status;
		OrvaAssembly *core = orva_assembly_load_corlib (&two, &status);
		if (!core)
			return;
		image = orva_assembly_get_image (core);
		orva_defaults_init (image);
	});
	return image;
}

OrvaImage *
fixture (const char *file)
{
	if (!core_image ())
		return NULL;
	OrvaImageOpenStatus status;
	OrvaAssembly *a = orva_assembly_open ((fixtures_dir () + "/" + file).c_str (), &status);
	return a ? orva_assembly_get_image (a) : NULL;
}

} // namespace class_tests
