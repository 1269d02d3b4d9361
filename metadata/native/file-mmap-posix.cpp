/*
 * file-mmap-posix.cpp: the native side of System.IO.MemoryMappedFiles.MemoryMapImpl: file-backed
 * and memory-backed maps over POSIX descriptors, a process-wide table of map names, and views
 * made with orva_file_map. Errors travel through the error out-parameter as small codes that the
 * class library turns into exceptions; only argument values it can never pass raise here.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "utils/orva-mmap.h"

// One open map. open_file_map and open_memory_map create it with one reference, orva_mmap_map
// makes views from its descriptor, and orva_mmap_close drops a reference and frees it at zero.
typedef struct {
	// Owned by the handle and also used as its key in named_regions, so it must stay allocated
	// while the entry exists. NULL for a map without a name.
	char *name;
	// Changes only under the table lock. It rises above 1 when a memory map is opened again by
	// name.
	gint32 ref_count;
	gint64 capacity;
	int fd;
} OrvaMmapHandle;

// One mapping made by orva_mmap_map, released by orva_mmap_unmap. The address is the page-aligned
// start, which can lie below the base address given to the caller.
typedef struct {
	void *address;
	void *free_handle; /* the mapped length, as orva_file_map reports it */
	size_t map_size;
} OrvaMmapView;

enum {
	FILE_MODE_CREATE_NEW = 1,
	FILE_MODE_CREATE = 2,
	FILE_MODE_OPEN = 3,
	FILE_MODE_OPEN_OR_CREATE = 4,
	FILE_MODE_TRUNCATE = 5,
	FILE_MODE_APPEND = 6,
};

enum {
	MMAP_FILE_ACCESS_READ_WRITE = 0,
	MMAP_FILE_ACCESS_READ = 1,
	MMAP_FILE_ACCESS_WRITE = 2,
	MMAP_FILE_ACCESS_COPY_ON_WRITE = 3,
	MMAP_FILE_ACCESS_READ_EXECUTE = 4,
	MMAP_FILE_ACCESS_READ_WRITE_EXECUTE = 5,
};

// Numbering runs on from 1, because 0 in the error out-parameter or as the result of orva_mmap_map
// means success. The class library interprets the numbers, so reordering them changes their
// meaning there.
enum {
	COULD_NOT_OPEN = 1,
	CAPACITY_SMALLER_THAN_FILE_SIZE,
	FILE_NOT_FOUND,
	FILE_ALREADY_EXISTS,
	PATH_TOO_LONG,
	COULD_NOT_OPEN_FILE,
	CAPACITY_MUST_BE_POSITIVE,
	INVALID_FILE_MODE,
	COULD_NOT_MAP_MEMORY,
};

// Maps a name to its OrvaMmapHandle. The table frees neither keys nor values, and lookups, inserts
// and removals need named_regions_mutex.
static OrvaegHashTable *named_regions;
static pthread_mutex_t named_regions_mutex;
static volatile gint32 init_state; /* 0 not created, 1 being created, 2 ready */

static void
named_regions_init (void)
{
	for (;;) {
		gint32 state = __atomic_load_n (&init_state, __ATOMIC_ACQUIRE);
		if (state == 2)
			return;
		if (state == 0) {
			// Only one thread can move the state from 0 to 1 and build the table. A loser reads
			// the state again and sleeps in 1 ms steps until it is 2.
			if (__sync_bool_compare_and_swap (&init_state, 0, 1)) {
				named_regions = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
				pthread_mutex_init (&named_regions_mutex, NULL);
				// Published last: the release store pairs with the acquire load above, so a thread
				// that sees 2 also sees the finished table and mutex.
				__atomic_store_n (&init_state, 2, __ATOMIC_RELEASE);
				return;
			}
			continue;
		}
		if (state != 1)
			orvaeg_error ("Invalid init state %d", state);
		usleep (1000);
	}
}

static void
named_regions_lock (void)
{
	named_regions_init ();
	pthread_mutex_lock (&named_regions_mutex);
}

static void
named_regions_unlock (void)
{
	pthread_mutex_unlock (&named_regions_mutex);
}

/* The class library only passes defined values; anything else is a caller's fault, reported as
 * an argument error instead of stopping the process. */
static gboolean
file_mode_valid (int mode)
{
	return mode >= FILE_MODE_CREATE_NEW && mode <= FILE_MODE_APPEND;
}

// Must run before the access value is translated, since the switches below would take an undefined
// value for their default case.
static gboolean
access_valid (int access)
{
	return access >= MMAP_FILE_ACCESS_READ_WRITE && access <= MMAP_FILE_ACCESS_READ_WRITE_EXECUTE;
}

// The default case stands for Append, so the mode has to be checked by file_mode_valid first.
static int
file_mode_to_unix (int mode)
{
	switch (mode) {
	case FILE_MODE_CREATE_NEW: return O_CREAT | O_EXCL;
	case FILE_MODE_CREATE: return O_CREAT | O_TRUNC;
	case FILE_MODE_OPEN: return 0;
	case FILE_MODE_OPEN_OR_CREATE: return O_CREAT;
	case FILE_MODE_TRUNCATE: return O_TRUNC;
	default: return O_APPEND;
	}
}

/* A write-only descriptor cannot be mapped at all, so Write opens read-write. */
static int
access_mode_to_unix (int access)
{
	switch (access) {
	case MMAP_FILE_ACCESS_READ:
	case MMAP_FILE_ACCESS_READ_EXECUTE:
		return O_RDONLY;
	default:
		return O_RDWR;
	}
}

static int
access_to_mmap_flags (int access)
{
	switch (access) {
	case MMAP_FILE_ACCESS_READ_WRITE: return ORVA_MMAP_READ | ORVA_MMAP_WRITE | ORVA_MMAP_SHARED;
	case MMAP_FILE_ACCESS_READ: return ORVA_MMAP_READ | ORVA_MMAP_SHARED;
	case MMAP_FILE_ACCESS_WRITE: return ORVA_MMAP_WRITE | ORVA_MMAP_SHARED;
	// Private mapping: writes stay in this view's own copies of the pages and do not reach the
	// file.
	case MMAP_FILE_ACCESS_COPY_ON_WRITE: return ORVA_MMAP_READ | ORVA_MMAP_WRITE | ORVA_MMAP_PRIVATE;
	case MMAP_FILE_ACCESS_READ_EXECUTE: return ORVA_MMAP_READ | ORVA_MMAP_EXEC | ORVA_MMAP_SHARED;
	default: return ORVA_MMAP_READ | ORVA_MMAP_WRITE | ORVA_MMAP_EXEC | ORVA_MMAP_SHARED;
	}
}

// Works only for a page size that is a power of two. With 4096-byte pages, 5000 becomes 9095 and
// is masked to 8192, while 0 and 4096 stay as they are.
static gint64
align_up_to_page_size (gint64 size)
{
	gint64 page_size = orva_pagesize ();
	return (size + page_size - 1) & ~(page_size - 1);
}

static gint64
align_down_to_page_size (gint64 size)
{
	gint64 page_size = orva_pagesize ();
	return size & ~(page_size - 1);
}

/* A map over a file named by path, or over a duplicate of fd when path is NULL. */
static OrvaMmapHandle *
open_file_map (const char *path, int input_fd, int mode, gint64 *capacity, int access, int *error)
{
	struct stat buf;
	// Looked up before opening, because open may create or truncate the file. The checks below
	// need its earlier existence and size.
	int result = path ? stat (path, &buf) : fstat (input_fd, &buf);

	if (mode == FILE_MODE_TRUNCATE || mode == FILE_MODE_APPEND || mode == FILE_MODE_OPEN) {
		if (result == -1) {
			*error = FILE_NOT_FOUND;
			return NULL;
		}
	}
	if (mode == FILE_MODE_CREATE_NEW && result == 0) {
		*error = FILE_ALREADY_EXISTS;
		return NULL;
	}

	// A capacity of 0 takes the size of an existing file, and one below that size is refused. A
	// new file has no size to take, so CreateNew needs an explicit capacity.
	if (result == 0) {
		if (*capacity == 0) {
			*capacity = buf.st_size;
		} else if (*capacity < buf.st_size) {
			*error = CAPACITY_SMALLER_THAN_FILE_SIZE;
			return NULL;
		}
	} else if (mode == FILE_MODE_CREATE_NEW && *capacity == 0) {
		*error = CAPACITY_SMALLER_THAN_FILE_SIZE;
		return NULL;
	}

	int fd;
	if (path) {
		do {
			fd = open (path, file_mode_to_unix (mode) | access_mode_to_unix (access) | O_CLOEXEC, 0666);
		} while (fd == -1 && errno == EINTR);
	} else {
		// The handle gets its own descriptor, so orva_mmap_close can close it while the caller's
		// stays open.
		fd = fcntl (input_fd, F_DUPFD_CLOEXEC, 0);
	}
	if (fd == -1) {
		*error = COULD_NOT_OPEN_FILE;
		return NULL;
	}

	*capacity = align_up_to_page_size (*capacity);
	// buf is not filled in when the lookup failed, so a file that was missing counts as empty.
	gint64 file_size = result == 0 ? (gint64) buf.st_size : 0;
	// Touching mapped pages beyond the end of a file raises SIGBUS, hence the request to grow it
	// to the rounded capacity. A 5000-byte file opened with capacity 0 is asked to grow to 8192
	// bytes with 4096-byte pages. A larger file is not cut here.
	if (*capacity > file_size) {
		int unused = ftruncate (fd, (off_t) *capacity);
		(void) unused;
	}

	OrvaMmapHandle *handle = (OrvaMmapHandle *) orvaeg_malloc0 (sizeof (OrvaMmapHandle));
	handle->ref_count = 1;
	handle->capacity = *capacity;
	handle->fd = fd;
	return handle;
}

// mkostemp requires the name to end in at least six X characters and replaces the last six in
// place, so the name is built in a writable buffer.
#define ANONMAP_TEMPLATE "/orva.anonmap.XXXXXXXXX"

/* Called with the table lock held. */
static OrvaMmapHandle *
open_memory_map (const char *c_mapName, int mode, gint64 *capacity, int access, int *error)
{
	(void) access;
	OrvaMmapHandle *handle = (OrvaMmapHandle *) orvaeg_g_hash_table_lookup (named_regions, c_mapName);
	// An existing name yields the same handle with one more reference, and each opener owes one
	// orva_mmap_close. The map keeps its capacity, and *capacity stays as the caller passed it.
	if (handle) {
		if (mode == FILE_MODE_CREATE_NEW) {
			*error = FILE_ALREADY_EXISTS;
			return NULL;
		}
		handle->ref_count++;
		return handle;
	}
	if (mode == FILE_MODE_OPEN) {
		*error = FILE_NOT_FOUND;
		return NULL;
	}

	*capacity = align_up_to_page_size (*capacity);
	const char *tmp_dir = orvaeg_g_get_tmp_dir ();
	size_t dir_len = strlen (tmp_dir);
	// Keeps the directory within the 1000 bytes reserved for it in file_name. The template's
	// sizeof includes the terminating zero, which the second memcpy brings along.
	if (dir_len > 1000) {
		*error = COULD_NOT_MAP_MEMORY;
		return NULL;
	}
	char file_name [1000 + sizeof (ANONMAP_TEMPLATE)];
	memcpy (file_name, tmp_dir, dir_len);
	memcpy (file_name + dir_len, ANONMAP_TEMPLATE, sizeof (ANONMAP_TEMPLATE));

	int fd = mkostemp (file_name, O_CLOEXEC);
	if (fd == -1) {
		*error = COULD_NOT_MAP_MEMORY;
		return NULL;
	}
	// The name is removed at once, but the storage lives on while a descriptor or mapping refers
	// to it, so nothing is left behind in the temporary directory.
	unlink (file_name);
	int unused = ftruncate (fd, (off_t) *capacity);
	(void) unused;

	handle = (OrvaMmapHandle *) orvaeg_malloc0 (sizeof (OrvaMmapHandle));
	handle->ref_count = 1;
	handle->capacity = *capacity;
	handle->fd = fd;
	handle->name = orvaeg_strdup (c_mapName);
	orvaeg_g_hash_table_insert (named_regions, handle->name, handle);
	return handle;
}

extern "C" {

// Chooses by which strings are given: a path alone makes an unnamed file map, a name alone a
// shared memory map, and both a file map registered under the name. On failure it returns NULL
// with *error set.
void *
orva_mmap_open_file (OrvaString *path, int mode, OrvaString *mapName, gint64 *capacity, int access, int options,
        int *error)
{
	(void) options;
	*error = 0;
	orvaeg_assert (path || mapName);
	if (path && !file_mode_valid (mode))
		orva_raise_exception (orva_get_exception_argument_out_of_range ("mode"));
	if (!access_valid (access))
		orva_raise_exception (orva_get_exception_argument_out_of_range ("access"));

	if (!mapName) {
		char *c_path = orva_string_to_utf8 (path);
		OrvaMmapHandle *handle = open_file_map (c_path, -1, mode, capacity, access, error);
		orvaeg_g_free (c_path);
		return handle;
	}

	char *c_mapName = orva_string_to_utf8 (mapName);
	OrvaMmapHandle *handle = NULL;
	if (!path) {
		if (*capacity <= 1) {
			*error = CAPACITY_MUST_BE_POSITIVE;
		} else if (mode != FILE_MODE_CREATE_NEW && mode != FILE_MODE_OPEN && mode != FILE_MODE_OPEN_OR_CREATE) {
			*error = INVALID_FILE_MODE;
		} else {
			// Lookup and insert happen under one hold of the lock, so two threads asking for the
			// same new name cannot both create it.
			named_regions_lock ();
			handle = open_memory_map (c_mapName, mode, capacity, access, error);
			named_regions_unlock ();
		}
		orvaeg_g_free (c_mapName);
		return handle;
	}

	char *c_path = orva_string_to_utf8 (path);
	named_regions_lock ();
	// A name already in use is refused here whatever the mode, unlike for memory maps. Testing it
	// before open_file_map keeps a refused call from creating or truncating the file.
	if (orvaeg_g_hash_table_lookup (named_regions, c_mapName)) {
		*error = FILE_ALREADY_EXISTS;
	} else {
		handle = open_file_map (c_path, -1, mode, capacity, access, error);
		if (handle) {
			handle->name = orvaeg_strdup (c_mapName);
			orvaeg_g_hash_table_insert (named_regions, handle->name, handle);
		}
	}
	named_regions_unlock ();
	orvaeg_g_free (c_path);
	orvaeg_g_free (c_mapName);
	return handle;
}

// The descriptor arrives in a pointer-sized argument. The mode is fixed to Open because the file
// already exists, and the handle works on a duplicate of the descriptor.
void *
orva_mmap_open_handle (void *input_fd, OrvaString *mapName, gint64 *capacity, int access, int options, int *error)
{
	(void) options;
	*error = 0;
	if (!access_valid (access))
		orva_raise_exception (orva_get_exception_argument_out_of_range ("access"));
	int fd = (int) (gsize) input_fd;
	if (!mapName)
		return open_file_map (NULL, fd, FILE_MODE_OPEN, capacity, access, error);

	char *c_mapName = orva_string_to_utf8 (mapName);
	OrvaMmapHandle *handle = NULL;
	named_regions_lock ();
	if (orvaeg_g_hash_table_lookup (named_regions, c_mapName)) {
		*error = FILE_ALREADY_EXISTS;
	} else {
		handle = open_file_map (NULL, fd, FILE_MODE_OPEN, capacity, access, error);
		if (handle) {
			handle->name = orvaeg_strdup (c_mapName);
			orvaeg_g_hash_table_insert (named_regions, handle->name, handle);
		}
	}
	named_regions_unlock ();
	orvaeg_g_free (c_mapName);
	return handle;
}

void
orva_mmap_close (void *mmap_handle)
{
	OrvaMmapHandle *handle = (OrvaMmapHandle *) mmap_handle;
	// Needed for unnamed maps too, as the reference count is a plain integer guarded by this lock.
	named_regions_lock ();
	if (--handle->ref_count == 0) {
		if (handle->name) {
			// Must come before the name is freed, because the table compares against that very
			// string.
			orvaeg_g_hash_table_remove (named_regions, handle->name);
			orvaeg_g_free (handle->name);
		}
		close (handle->fd);
		orvaeg_g_free (handle);
	}
	named_regions_unlock ();
}

void
orva_mmap_configure_inheritability (void *mmap_handle, gboolean inheritability)
{
	OrvaMmapHandle *handle = (OrvaMmapHandle *) mmap_handle;
	// The current flags are read first so that only FD_CLOEXEC changes. If they cannot be read,
	// the call returns without reporting it.
	int fd_flags = fcntl (handle->fd, F_GETFD, 0);
	if (fd_flags == -1)
		return;
	if (inheritability)
		fd_flags &= ~FD_CLOEXEC;
	else
		fd_flags |= FD_CLOEXEC;
	fcntl (handle->fd, F_SETFD, fd_flags);
}

// Takes a view from orva_mmap_map, not a map handle, and ignores NULL. MS_SYNC makes it wait until
// the changes are written.
void
orva_mmap_flush (void *mmap_handle)
{
	OrvaMmapView *view = (OrvaMmapView *) mmap_handle;
	if (view)
		msync (view->address, (size_t) view->free_handle, MS_SYNC);
}

int
orva_mmap_map (void *handle, gint64 offset, gint64 *size, int access, void **mmap_handle, void **base_address)
{
	if (!access_valid (access))
		orva_raise_exception (orva_get_exception_argument_out_of_range ("access"));
	OrvaMmapHandle *fh = (OrvaMmapHandle *) handle;
	struct stat buf;
	if (fstat (fh->fd, &buf) == -1) {
		*mmap_handle = NULL;
		*base_address = NULL;
		return COULD_NOT_MAP_MEMORY;
	}

	// A size of 0 asks for the file's current size, and a larger request is cut to it. The caller
	// gets the result back through *size.
	if (*size == 0)
		*size = buf.st_size;
	else if (*size > buf.st_size && buf.st_size > 0)
		*size = buf.st_size;

	// A mapping has to start on a page boundary, so it begins earlier and the base address is
	// moved forward. With 4096-byte pages, offset 5000 and size 100 map 1004 bytes from 4096, and
	// the base address is 904 bytes in.
	gint64 aligned_offset = align_down_to_page_size (offset);
	gint64 distance = offset - aligned_offset;
	gint64 eff_size = *size + distance;

	gpointer free_handle = NULL;
	void *address = NULL;
	// Rejects empty and negative lengths, and lengths that size_t cannot hold where it is narrower
	// than 64 bits.
	if (eff_size > 0 && (guint64) eff_size <= (guint64) SIZE_MAX)
		address = orva_file_map ((size_t) eff_size, access_to_mmap_flags (access), fh->fd, (guint64) aligned_offset,
		        &free_handle);
	if (!address) {
		*mmap_handle = NULL;
		*base_address = NULL;
		return COULD_NOT_MAP_MEMORY;
	}

	OrvaMmapView *view = (OrvaMmapView *) orvaeg_malloc0 (sizeof (OrvaMmapView));
	view->address = address;
	view->free_handle = free_handle;
	view->map_size = (size_t) eff_size;
	*mmap_handle = view;
	*base_address = (char *) address + distance;
	return 0;
}

// Needs a non-NULL view. The view is freed even when unmapping fails, so the caller must not use
// it again after a false result.
gboolean
orva_mmap_unmap (void *mmap_handle)
{
	OrvaMmapView *view = (OrvaMmapView *) mmap_handle;
	int res = orva_file_unmap (view->address, view->free_handle);
	orvaeg_g_free (view);
	return res == 0;
}
}
