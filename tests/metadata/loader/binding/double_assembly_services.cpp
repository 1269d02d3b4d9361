// Weak doubles of the image, domain, runtime-version, custom-attribute and profiler services that the
// assembly loader uses, over fake in-memory images.
#include "double_assembly_services.h"

#include <errno.h>

#include <map>
#include <mutex>
#include <tuple>

#include "metadata/debug-profiler/profiler.h"
#include "metadata/loader/domain-hooks.h"
#include "metadata/loader/loader-error.h"
#include "utils/orva-path.h"

// Stands in for the services around the assembly loader: images are plain objects whose tables and
// heaps a test fills, and opening a path is a lookup in a map of registered files. Many of the
// calls append to one shared event list, from which tests read what the loader did and in what
// order. Opaque handles for domains, classes and methods are casts of the fake structs, so only
// pointers made by the fakes may be passed in. Calling fake::reset clears the shared records and
// installs the profiler and domain hooks that lead the loader here. The macro makes each double
// weak, so a strong definition linked into the same program takes its place.
#define DOUBLE extern "C" __attribute__ ((weak))

// Appends a zero-terminated string and returns its offset, which is what table rows store. On an
// empty heap "lib" lands at 0 and the next string at 4.
guint32
_OrvaImage::add_string (const std::string &s)
{
	guint32 at = (guint32) strings.size ();
	strings.insert (strings.end (), s.begin (), s.end ());
	strings.push_back (0);
	return at;
}

// Stores the bytes behind a length prefix in the form orva_metadata_decode_value reads back, and
// returns the offset of the prefix, not of the data.
guint32
_OrvaImage::add_blob (const std::vector<guint8> &bytes)
{
	guint32 at = (guint32) blobs.size ();
	size_t n = bytes.size ();
	if (n < 0x80) {
		blobs.push_back ((char) n);
	} else {
		// The two-byte form carries 14 bits of length. For 160 bytes it writes 0x80 and 0xA0,
		// which decode to (0 << 8) | 0xA0 = 160. Blobs must stay below 0x4000 bytes, or the length
		// would spill into the bits that mark the form.
		blobs.push_back ((char) (0x80 | (n >> 8)));
		blobs.push_back ((char) (n & 0xFF));
	}
	blobs.insert (blobs.end (), bytes.begin (), bytes.end ());
	return at;
}

namespace fake {

std::vector<Event> events;
// Declared ahead because reset clears it; the definition follows next to the attribute doubles.
extern OrvaCustomAttrInfo *custom_attrs;
// Keyed by canonical path. The map does not own the images.
std::map<std::string, OrvaImage *> files;
static const OrvaRuntimeInfo *runtime;
// Null means that no domain is current, which is also the state after a reset.
static OrvaDomain *current_domain;

static const OrvaRuntimeInfo default_runtime = { "v2.0.50727", "2.0", { { 2, 0, 0, 0 }, { 8, 0, 0, 0 }, { 3, 5, 0, 0 }, { 3, 0, 0, 0 } } };

// Declared here for reset and defined at the end of the file, where the domain functions it lists
// are already known.
static void install_domain_hooks ();

void
reset ()
{
	events.clear ();
	// Forgets the registered paths only; the images themselves are not deleted.
	files.clear ();
	runtime = &default_runtime;
	current_domain = nullptr;
	custom_attrs = nullptr;
	// The recording events below stand in the profiler's hook record, as the profiler puts its own.
	OrvaProfilerHooks hooks = {};
	// The record starts zeroed, so hooks that are not assigned here stay null.
	hooks.get_events = orva_profiler_get_events;
	hooks.assembly_event = orva_profiler_assembly_event;
	hooks.assembly_loaded = orva_profiler_assembly_loaded;
	hooks.iomap = orva_profiler_iomap;
	orva_profiler_install_hooks (&hooks);
	install_domain_hooks ();
}

OrvaImage *
make_image (const std::string &file, const std::string &assembly_name, guint16 major, guint16 minor,
        guint16 build, guint16 revision, const std::vector<guint8> &public_key,
        const std::string &culture)
{
	OrvaImage *image = new OrvaImage ();
	image->name = file;
	image->assembly_name = assembly_name;
	// Without an assembly name the image gets no assembly row and so looks like a module that has
	// no manifest.
	if (!assembly_name.empty ()) {
		guint32 key = public_key.empty () ? 0 : image->add_blob (public_key);
		guint32 n = image->add_string (assembly_name);
		guint32 c = image->add_string (culture);
		// The values must keep the column order of the assembly table, since readers fetch them by
		// position. The flag column is 1 only when there is a public key; otherwise the key index
		// is 0.
		image->add_row (ORVA_TABLE_ASSEMBLY, { 0x8004, major, minor, build, revision, public_key.empty () ? 0u : 1u, key, n, c });
	}
	return image;
}

// Registers an image under the same canonical form that the open call computes, so different
// spellings of one path meet at one entry. A second image for that path replaces the first.
void
put_file (const std::string &path, OrvaImage *image)
{
	char *canon = orva_path_canonicalize (path.c_str ());
	files [canon] = image;
	orvaeg_g_free (canon);
}

// Adds one nine-column reference row. The flags are stored as given, so the caller must set them
// to say whether the bytes are a full key or a token.
void
add_assemblyref (OrvaImage *image, const std::string &name, guint16 major, guint16 minor, guint16 build,
        guint16 revision, const std::vector<guint8> &token_or_key, guint32 flags,
        const std::string &culture)
{
	guint32 key = token_or_key.empty () ? 0 : image->add_blob (token_or_key);
	guint32 n = image->add_string (name);
	guint32 c = image->add_string (culture);
	guint32 h = image->add_blob ({ 1, 2, 3 });
	image->add_row (ORVA_TABLE_ASSEMBLYREF, { major, minor, build, revision, flags, key, n, c, h });
}

// Lists the paths the loader tried, in order. Failed attempts are included, because the open call
// logs before it looks the file up; images opened from memory have another event name and are left
// out.
std::vector<std::string>
opened_paths ()
{
	std::vector<std::string> out;
	for (auto &e : events)
		if (e.what == "open")
			out.push_back (e.detail);
	return out;
}

struct Domain {
	// Recursive, so a thread that already holds the domain lock can take it again.
	std::recursive_mutex lock;
	std::string config;
	// Keeps a domain without a configuration file apart from one whose file name is empty.
	bool has_config = false;
	OrvaegSList *bindings = nullptr;
	gboolean parsed = FALSE;
	gint32 id = 0;
};

OrvaDomain *
make_domain (gint32 id, const char *config_file)
{
	Domain *d = new Domain ();
	d->id = id;
	if (config_file) {
		d->config = config_file;
		d->has_config = true;
	}
	return (OrvaDomain *) d;
}

void
set_current_domain (OrvaDomain *domain)
{
	current_domain = domain;
}

void
set_runtime (const OrvaRuntimeInfo *info)
{
	// Passing null brings the default runtime back, because the getter falls back to it.
	runtime = info;
}

} // namespace fake

using fake::events;

DOUBLE OrvaImage *
orva_image_open_full (const char *fname, OrvaImageOpenStatus *status, gboolean refonly)
{
	char *canon = orva_path_canonicalize (fname);
	std::string path = canon;
	orvaeg_g_free (canon);
	// Logged before the lookup, so probing for files that do not exist can be checked too.
	events.push_back ({ "open", path });
	auto it = fake::files.find (path);
	if (it == fake::files.end ()) {
		// The status only says that errno holds the reason, so errno has to be set along with it.
		errno = ENOENT;
		if (status)
			*status = ORVA_IMAGE_ERROR_ERRNO;
		return nullptr;
	}
	// An image with neither a file name nor an assembly name plays the part of a file that exists
	// but cannot be read as an image.
	if (it->second->assembly_name.empty () && it->second->name.empty ()) {
		if (status)
			*status = ORVA_IMAGE_IMAGE_INVALID;
		return nullptr;
	}
	// Every open of a path returns the same object with one more reference, and the reference-only
	// mark is that of the latest open.
	it->second->ref_count++;
	it->second->ref_only = refonly;
	if (status)
		*status = ORVA_IMAGE_OK;
	return it->second;
}

DOUBLE OrvaImage *
orva_image_open (const char *fname, OrvaImageOpenStatus *status)
{
	return orva_image_open_full (fname, status, FALSE);
}

DOUBLE OrvaImage *
orva_image_open_from_data_with_name (char *data, guint32, gboolean, OrvaImageOpenStatus *status,
        gboolean, const char *name)
{
	// The bundled bytes of the tests are the address of a fake image.
	OrvaImage *image = (OrvaImage *) (void *) data;
	// Uses an event name of its own, so loads from bundled data can be told from loads by path.
	events.push_back ({ "open-data", name ? name : "" });
	image->ref_count++;
	if (status)
		*status = ORVA_IMAGE_OK;
	return image;
}

DOUBLE OrvaImage *
orva_image_addref (OrvaImage *image)
{
	image->ref_count++;
	return image;
}

// First half of closing. It returns TRUE only when the last reference goes, which tells the caller
// to run the finishing half. With a count of 2, the first call returns FALSE and the second TRUE.
// The object is only marked closed, so a test can still inspect it.
DOUBLE gboolean
orva_image_close_except_pools (OrvaImage *image)
{
	events.push_back ({ "image-close", image->name });
	if (--image->ref_count > 0)
		return FALSE;
	image->closed = true;
	return TRUE;
}

DOUBLE void
orva_image_close_finish (OrvaImage *image)
{
	events.push_back ({ "image-close-finish", image->name });
}

DOUBLE void
orva_image_close (OrvaImage *image)
{
	// The finishing step must run only after the last reference is dropped, hence the condition.
	if (orva_image_close_except_pools (image))
		orva_image_close_finish (image);
}

DOUBLE const char *
orva_image_get_name (OrvaImage *image)
{
	// An image without an assembly name answers null rather than an empty string.
	return image->assembly_name.empty () ? nullptr : image->assembly_name.c_str ();
}

DOUBLE const char *
orva_image_get_filename (OrvaImage *image)
{
	return image->name.c_str ();
}

DOUBLE OrvaAssembly *
orva_image_get_assembly (OrvaImage *image)
{
	return image->assembly;
}

DOUBLE gboolean
orva_image_is_dynamic (OrvaImage *image)
{
	return image->dynamic;
}

DOUBLE int
orva_image_get_table_rows (OrvaImage *image, int table_id)
{
	// Looks up without creating the table, so asking for a missing one gives 0 and leaves the
	// image unchanged.
	auto it = image->tables.find (table_id);
	return it == image->tables.end () ? 0 : (int) it->second.size ();
}

DOUBLE OrvaImage *
orva_image_load_file_for_image (OrvaImage *, int)
{
	// No image here has further module files, so each request ends with null.
	return nullptr;
}

DOUBLE char *
orva_image_strdup (OrvaImage *, const char *s)
{
	// The fake image has no pool; its memory lives for the test process.
	return s ? strdup (s) : nullptr;
}

DOUBLE gpointer
orva_image_alloc0 (OrvaImage *, guint size)
{
	// Zeroed, as the name promises; the block is not tied to the image's life.
	return calloc (1, size);
}

// The loader keeps what it learnt of a failed reference as a property of the image.
static std::mutex property_mutex;
// Keyed by image, subject and property number together, so the same subject can carry several
// properties.
static std::map<std::tuple<OrvaImage *, gpointer, guint32>, gpointer> properties;

DOUBLE void
orva_image_property_insert (OrvaImage *image, gpointer subject, guint32 property, gpointer value)
{
	std::lock_guard<std::mutex> hold (property_mutex);
	// A later insert under the same key replaces the value.
	properties [{ image, subject, property }] = value;
}

DOUBLE gpointer
orva_image_property_lookup (OrvaImage *image, gpointer subject, guint32 property)
{
	std::lock_guard<std::mutex> hold (property_mutex);
	auto it = properties.find ({ image, subject, property });
	// Null means nothing is stored, so a stored null cannot be told from an absent entry.
	return it == properties.end () ? nullptr : it->second;
}

// The fake images fail to load without a pending loader error.
DOUBLE OrvaLoaderError *
orva_loader_get_last_error (void)
{
	return nullptr;
}

DOUBLE void
orva_metadata_decode_table_row (OrvaImage *image, int table, int idx, guint32 *res, int res_size)
{
	auto &rows = image->tables [table];
	// Rows count from 0 and res_size must equal the row's width exactly, nine for the rows built
	// above. A mismatch ends the program at once instead of handing the loader made-up values.
	if (idx < 0 || idx >= (int) rows.size () || (int) rows [idx].size () != res_size)
		abort ();
	for (int i = 0; i < res_size; i++)
		res [i] = rows [idx][i];
}

DOUBLE guint32
orva_metadata_decode_table_row_col (OrvaImage *image, int table, int idx, guint col)
{
	auto &rows = image->tables [table];
	if (idx < 0 || idx >= (int) rows.size () || col >= rows [idx].size ())
		abort ();
	return rows [idx][col];
}

DOUBLE const char *
orva_metadata_string_heap (OrvaImage *meta, guint32 index)
{
	if (index >= meta->strings.size ())
		abort ();
	// Points into the vector itself, so the pointer holds only until the next add_string makes the
	// heap grow.
	return meta->strings.data () + index;
}

DOUBLE const char *
orva_metadata_blob_heap (OrvaImage *meta, guint32 index)
{
	if (index >= meta->blobs.size ())
		abort ();
	// Points at the length prefix; the caller decodes that first to reach the data. Adding another
	// blob may invalidate the pointer.
	return meta->blobs.data () + index;
}

DOUBLE guint32
orva_metadata_decode_value (const char *ptr, const char **rptr)
{
	const guchar *p = (const guchar *) ptr;
	guint32 len;
	// The top bits of the first byte choose the length of the form. 0x03 is 3 in one byte; 0x81
	// 0x02 is (1 << 8) | 2 = 258 in two; 0xC0 0x00 0x40 0x00 is 0x4000 = 16384 in four.
	if ((p [0] & 0x80) == 0) {
		len = p [0];
		p += 1;
	} else if ((p [0] & 0x40) == 0) {
		len = ((p [0] & 0x3F) << 8) | p [1];
		p += 2;
	} else {
		len = ((p [0] & 0x1F) << 24) | (p [1] << 16) | (p [2] << 8) | p [3];
		p += 4;
	}
	// The end position is optional; it is the first byte after the encoded number.
	if (rptr)
		*rptr = (const char *) p;
	return len;
}

DOUBLE guint32
orva_metadata_decode_blob_size (const char *ptr, const char **rptr)
{
	return orva_metadata_decode_value (ptr, rptr);
}

// Recursive, so the loader lock can be taken again by the thread that holds it, with one unlock
// for each lock.
static std::recursive_mutex loader_mutex;

DOUBLE void
orva_loader_init (void)
{}

DOUBLE void
orva_loader_lock (void)
{
	loader_mutex.lock ();
}

DOUBLE void
orva_loader_unlock (void)
{
	loader_mutex.unlock ();
}

DOUBLE OrvaDomain *
orva_domain_get (void)
{
	return fake::current_domain;
}

DOUBLE const OrvaRuntimeInfo *
orva_get_runtime_info (void)
{
	return fake::runtime ? fake::runtime : &fake::default_runtime;
}

DOUBLE char *
orva_make_shadow_copy (const char *filename)
{
	// Returns the very pointer it was given, which tells the caller that no copy was made; it is
	// not a new string to free.
	return (char *) filename;
}

DOUBLE void
orva_domain_lock (OrvaDomain *domain)
{
	((fake::Domain *) domain)->lock.lock ();
}

DOUBLE void
orva_domain_unlock (OrvaDomain *domain)
{
	((fake::Domain *) domain)->lock.unlock ();
}

DOUBLE char *
orva_domain_get_configuration_file (OrvaDomain *domain)
{
	fake::Domain *d = (fake::Domain *) domain;
	// Each call allocates a new string that the caller must free; null means the domain has no
	// configuration file.
	return d->has_config ? strdup (d->config.c_str ()) : nullptr;
}

DOUBLE OrvaegSList **
orva_domain_get_assembly_bindings (OrvaDomain *domain)
{
	// Gives the address of the list head, so the loader can store the bindings it parsed in the
	// domain itself.
	return &((fake::Domain *) domain)->bindings;
}

DOUBLE gboolean *
orva_domain_get_assembly_bindings_parsed (OrvaDomain *domain)
{
	// Also an address: the loader's parsed flag lives in the domain, so a new fake domain starts
	// unparsed.
	return &((fake::Domain *) domain)->parsed;
}

DOUBLE gint32
orva_domain_get_id (OrvaDomain *domain)
{
	return ((fake::Domain *) domain)->id;
}

DOUBLE gpointer
orva_domain_alloc0 (OrvaDomain *, guint size)
{
	return calloc (1, size);
}

DOUBLE char *
orva_domain_strdup (OrvaDomain *, const char *s)
{
	return s ? strdup (s) : nullptr;
}

DOUBLE OrvaAssembly *
orva_domain_try_assembly_resolve (OrvaDomain *, const char *name, gboolean)
{
	// Logs that the resolve event was raised and finds nothing, so tests can check that this step
	// was reached.
	events.push_back ({ "resolve-event", name });
	return nullptr;
}

namespace fake {
// Its address serves as the class handle that the next function returns.
Class internals_visible_to_class;
}

DOUBLE OrvaClass *
orva_defaults_internals_visible_class (void)
{
	return (OrvaClass *) (void *) &fake::internals_visible_to_class;
}

DOUBLE OrvaClass *
orva_method_get_class (OrvaMethod *method)
{
	return (OrvaClass *) (void *) ((fake::Method *) (void *) method)->klass;
}

DOUBLE OrvaImage *
orva_class_get_image (OrvaClass *klass)
{
	return ((fake::Class *) (void *) klass)->image;
}

DOUBLE guint32
orva_method_get_flags (OrvaMethod *method, guint32 *iflags)
{
	// The second flag word is optional and reads as 0; only the first comes from the fake method.
	if (iflags)
		*iflags = 0;
	return ((fake::Method *) (void *) method)->flags;
}

DOUBLE gpointer
orva_method_pinvoke_get_addr (OrvaMethod *method)
{
	return ((fake::Method *) (void *) method)->addr;
}

DOUBLE void
orva_method_pinvoke_set_addr (OrvaMethod *method, gpointer addr)
{
	((fake::Method *) (void *) method)->addr = addr;
}

DOUBLE guint16
orva_method_pinvoke_get_implmap_idx (OrvaMethod *method)
{
	return ((fake::Method *) (void *) method)->implmap_idx;
}

DOUBLE void
orva_method_pinvoke_set_piflags (OrvaMethod *method, guint16 piflags)
{
	((fake::Method *) (void *) method)->piflags = piflags;
}

DOUBLE gboolean
orva_dynamic_method_get_pinvoke_names (OrvaImage *, OrvaMethod *, const char **, const char **)
{
	// Reports that there are no names for a dynamic method, and leaves both outputs unwritten.
	return FALSE;
}

namespace fake {
OrvaCustomAttrInfo *custom_attrs;
}

DOUBLE OrvaCustomAttrInfo *
orva_custom_attrs_from_assembly (OrvaAssembly *)
{
	// The same attribute list is returned for whichever assembly is asked about. It stays the
	// test's property, as the matching free does nothing; the event lets a test count the lookups.
	events.push_back ({ "custom-attrs", "" });
	return fake::custom_attrs;
}

DOUBLE void
orva_custom_attrs_free (OrvaCustomAttrInfo *)
{}

DOUBLE void
orva_assembly_release_dynamic_gc_roots (OrvaAssembly *)
{}

DOUBLE void
orva_profiler_assembly_event (OrvaAssembly *assembly, int code)
{
	// The detail reads code, colon, name, such as "1:A". A null name is turned into an empty one,
	// because a std::string cannot be built from null.
	events.push_back ({ "profiler-event", std::to_string (code) + ":" + (assembly->aname.name ? assembly->aname.name : "") });
}

DOUBLE void
orva_profiler_assembly_loaded (OrvaAssembly *assembly, int result)
{
	events.push_back ({ "profiler-loaded", std::to_string (result) + ":" + (assembly->aname.name ? assembly->aname.name : "") });
}

DOUBLE void
orva_debug_close_image (OrvaImage *image)
{
	events.push_back ({ "debug-close", image->name });
}

/* The debug registry's start adds the close of an assembly's symbol file to the assemblies'
 * clean-up list; the double stands in for it from the program's start. */
static void
debug_close_assembly_image (OrvaAssembly *assembly)
{
	orva_debug_close_image (assembly->image);
}

// The comma expression gives a value to initialize with, so the hook is added during static
// initialization, before main. It is done here and not in reset, because repeated resets would add
// it again.
static const bool debug_close_added = (orva_assembly_add_cleanup_hook (debug_close_assembly_image), true);

DOUBLE void
orva_image_set_assembly (OrvaImage *image, OrvaAssembly *assembly)
{
	image->assembly = assembly;
}

DOUBLE OrvaAssembly **
orva_image_get_references (OrvaImage *image, gint32 *nreferences)
{
	// The count is optional, and the array returned is the image's own, not a copy.
	if (nreferences)
		*nreferences = image->nreferences;
	return image->references;
}

DOUBLE void
orva_image_set_references (OrvaImage *image, OrvaAssembly **references, gint32 nreferences)
{
	// Stores the pointer as given, so the array must stay valid for as long as the image refers to
	// it.
	image->references = references;
	image->nreferences = nreferences;
}

DOUBLE int
orva_image_get_ref_count (OrvaImage *image)
{
	return image->ref_count;
}

DOUBLE const char *
orva_image_get_module_name (OrvaImage *image)
{
	return image->module_name.c_str ();
}

DOUBLE guint16
orva_image_get_machine (OrvaImage *image)
{
	return image->machine;
}

DOUBLE guint32
orva_image_get_cli_flags (OrvaImage *image)
{
	return image->cli_flags;
}

DOUBLE OrvaDllMap **
orva_image_get_dll_map (OrvaImage *image)
{
	// Gives the address of the list head, which lets the configuration reader link entries into
	// the image; tests then walk the same list.
	return &image->dll_map;
}

DOUBLE OrvaegHashTable **
orva_image_get_pinvoke_scopes (OrvaImage *image)
{
	// An address again, so the caller can create the table on first use and leave it in the image.
	return &image->pinvoke_scopes;
}

DOUBLE OrvaegHashTable **
orva_image_get_pinvoke_scope_filenames (OrvaImage *image)
{
	return &image->pinvoke_scope_filenames;
}

DOUBLE guint32
orva_profiler_get_events (void)
{
	// An empty mask: no kind of profiler event is asked for.
	return 0;
}

DOUBLE void
orva_profiler_iomap (const gchar *, const gchar *, const gchar *)
{}

// The fake domain stands in the loader's domain record, as the runtime puts its own.
void
fake::install_domain_hooks ()
{
	// Filled by position, so the order must match the fields of the record. Lock and unlock have
	// the same type, and swapping them would still compile.
	OrvaLoaderDomainHooks hooks = { orva_domain_get, orva_domain_lock, orva_domain_unlock,
		orva_domain_get_configuration_file, orva_domain_get_assembly_bindings,
		orva_domain_get_assembly_bindings_parsed, orva_domain_get_id,
		orva_domain_alloc0, orva_domain_strdup,
		orva_domain_try_assembly_resolve, orva_make_shadow_copy };
	orva_loader_install_domain_hooks (&hooks);
}
