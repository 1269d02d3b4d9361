// Test doubles of the image reader, table decoders, loader lock, domain and profiler services
// that the assembly loader, configuration reader and P/Invoke resolver use. Images are fakes
// built in memory: tables are vectors of decoded rows, heaps are byte vectors, and opening a
// file finds a fake registered under that path. Every double is weak, so a real definition
// linked in later takes precedence.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "metadata/loader/loader.h"
#include "metadata/loader/runtime-version.h"
#include "metadata/types/custom-attrs.h"

struct _OrvaImage {
	int ref_count = 1;
	std::string name; // file name (cache key)
	std::string assembly_name; // empty: no Assembly row
	std::string module_name = "module";
	std::map<int, std::vector<std::vector<guint32>>> tables;
	std::vector<char> strings{ 0 };
	std::vector<char> blobs{ 0 };
	OrvaAssembly *assembly = nullptr;
	OrvaAssembly **references = nullptr;
	gint32 nreferences = 0;
	guint16 machine = 0x14C;
	guint32 cli_flags = 1;
	bool dynamic = false;
	bool ref_only = false;
	OrvaDllMap *dll_map = nullptr;
	OrvaegHashTable *pinvoke_scopes = nullptr;
	OrvaegHashTable *pinvoke_scope_filenames = nullptr;
	bool closed = false;

	guint32 add_string (const std::string &s);
	guint32 add_blob (const std::vector<guint8> &bytes);
	void add_row (int table, std::vector<guint32> row) { tables [table].push_back (std::move (row)); }
};

namespace fake {

struct Event {
	std::string what;
	std::string detail;
};

// Everything the doubles observed, in order (opens tried, profiler events, closes ...).
extern std::vector<Event> events;
// Images that open at these (canonical) paths.
extern std::map<std::string, OrvaImage *> files;
// Images by reflection-only flag that an open returned at least once.
void reset ();

// A fresh image named after its file, with an Assembly row for the given identity when
// assembly_name is not empty.
OrvaImage *make_image (const std::string &file, const std::string &assembly_name, guint16 major = 1,
        guint16 minor = 0, guint16 build = 0, guint16 revision = 0,
        const std::vector<guint8> &public_key = {}, const std::string &culture = "");
// Registers the image so that opening the path finds it.
void put_file (const std::string &path, OrvaImage *image);
// Adds an AssemblyRef row; token_or_key empty means none.
void add_assemblyref (OrvaImage *image, const std::string &name, guint16 major, guint16 minor, guint16 build,
        guint16 revision, const std::vector<guint8> &token_or_key = {}, guint32 flags = 0,
        const std::string &culture = "");

std::vector<std::string> opened_paths ();

// Domain double.
struct Domain;
OrvaDomain *make_domain (gint32 id, const char *config_file);
void set_current_domain (OrvaDomain *domain);

// Method and class records: a method's class is the Class it points to.
struct Class {
	OrvaImage *image = nullptr;
};
struct Method {
	Class *klass = nullptr;
	guint32 flags = 0;
	gpointer addr = nullptr;
	guint16 piflags = 0;
	guint16 implmap_idx = 0;
};
extern Class internals_visible_to_class;
// What orva_custom_attrs_from_assembly answers (the test owns it).
extern OrvaCustomAttrInfo *custom_attrs;

// Runtime description returned by orva_get_runtime_info.
void set_runtime (const OrvaRuntimeInfo *info);

} // namespace fake
