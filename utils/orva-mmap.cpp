/* Virtual memory, file mapping and the shared area. The cached page size, sharing mode and
 * kept areas are set without locks: racing first calls compute the same values. */
#include "orva-mmap.h"
#include "orva-proclib.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int
orva_pagesize (void)
{
	static int saved_pagesize;
	if (!saved_pagesize)
		saved_pagesize = (int) sysconf (_SC_PAGESIZE);
	return saved_pagesize;
}

static int
prot_from_flags (int flags)
{
	int prot = PROT_NONE;
	if (flags & ORVA_MMAP_READ)
		prot |= PROT_READ;
	if (flags & ORVA_MMAP_WRITE)
		prot |= PROT_WRITE;
	if (flags & ORVA_MMAP_EXEC)
		prot |= PROT_EXEC;
	return prot;
}

gpointer
orva_valloc (gpointer addr, size_t length, int flags)
{
	int prot = prot_from_flags (flags);
	int mflags = MAP_PRIVATE | MAP_ANONYMOUS;
	if (flags & ORVA_MMAP_FIXED)
		mflags |= MAP_FIXED;

	void *ptr = mmap (addr, length, prot, mflags, -1, 0);
	if (ptr == MAP_FAILED) {
		int fd = open ("/dev/zero", O_RDONLY);
		if (fd != -1) {
			ptr = mmap (addr, length, prot, (mflags & ~MAP_ANONYMOUS), fd, 0);
			close (fd);
		}
		if (ptr == MAP_FAILED)
			return NULL;
	}
	return ptr;
}

gpointer
orva_valloc_aligned (size_t size, size_t alignment, int flags)
{
	char *mem = (char *) orva_valloc (NULL, size + alignment, flags);
	if (!mem)
		return NULL;
	char *aligned = (char *) (((size_t) mem + alignment - 1) & ~(alignment - 1));
	orvaeg_assert (aligned >= mem && aligned + size <= mem + size + alignment && !((size_t) aligned & (alignment - 1)));

	if (aligned > mem)
		orva_vfree (mem, aligned - mem);
	if (aligned + size < mem + size + alignment)
		orva_vfree (aligned + size, (mem + size + alignment) - (aligned + size));
	return aligned;
}

int
orva_vfree (gpointer addr, size_t length)
{
	return munmap (addr, length) == 0 ? 0 : -1;
}

int
orva_mprotect (gpointer addr, size_t length, int flags)
{
	if (flags & ORVA_MMAP_DISCARD) {
		/* The kernel drops the pages; private anonymous memory reads back as zeros. Nothing
		 * is written here, so a read-only range can be discarded too. */
		madvise (addr, length, MADV_DONTNEED);
		madvise (addr, length, MADV_FREE);
	}
	return mprotect (addr, length, prot_from_flags (flags)) == 0 ? 0 : -1;
}

/* File mapping. */

/* An OrvaFileMap is the stdio stream itself. */
OrvaFileMap *
orva_file_map_open (const char *name)
{
	return (OrvaFileMap *) fopen (name, "rb");
}

guint64
orva_file_map_size (OrvaFileMap *fmap)
{
	struct stat st;
	if (fstat (fileno ((FILE *) fmap), &st) != 0)
		return 0;
	return (guint64) st.st_size;
}

int
orva_file_map_fd (OrvaFileMap *fmap)
{
	return fileno ((FILE *) fmap);
}

int
orva_file_map_close (OrvaFileMap *fmap)
{
	return fclose ((FILE *) fmap);
}

gpointer
orva_file_map (size_t length, int flags, int fd, guint64 offset, gpointer *ret_handle)
{
	int mflags = 0;
	if (flags & ORVA_MMAP_PRIVATE)
		mflags |= MAP_PRIVATE;
	if (flags & ORVA_MMAP_SHARED)
		mflags |= MAP_SHARED;
	if (flags & ORVA_MMAP_FIXED)
		mflags |= MAP_FIXED;

	void *ptr = mmap (NULL, length, prot_from_flags (flags), mflags, fd, (off_t) offset);
	if (ptr == MAP_FAILED)
		return NULL;
	*ret_handle = (gpointer) length;
	return ptr;
}

int
orva_file_unmap (gpointer addr, gpointer handle)
{
	return munmap (addr, (size_t) handle) == 0 ? 0 : -1;
}

static OrvaFileMapAlloc file_alloc_func = (OrvaFileMapAlloc) malloc;
static OrvaFileMapRelease file_release_func = (OrvaFileMapRelease) free;

void
orva_file_map_set_allocator (OrvaFileMapAlloc alloc, OrvaFileMapRelease release)
{
	file_alloc_func = alloc ? alloc : (OrvaFileMapAlloc) malloc;
	file_release_func = release ? release : (OrvaFileMapRelease) free;
}

gpointer
orva_file_map_fileio (size_t length, int flags, int fd, guint64 offset, gpointer *ret_handle)
{
	(void) flags;
	gpointer ptr = file_alloc_func (length);
	if (!ptr)
		return NULL;

	/* The descriptor's position is the caller's: it is restored whatever happens. */
	off_t cur_offset = lseek (fd, 0, SEEK_CUR);
	gboolean ok = lseek (fd, (off_t) offset, SEEK_SET) == (off_t) offset;
	size_t done = 0;
	while (ok && done < length) {
		ssize_t n = read (fd, (char *) ptr + done, length - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			ok = FALSE;
		else
			done += (size_t) n;
	}
	if (cur_offset != (off_t) -1)
		lseek (fd, cur_offset, SEEK_SET);
	if (!ok) {
		file_release_func (ptr);
		return NULL;
	}
	*ret_handle = NULL;
	return ptr;
}

int
orva_file_unmap_fileio (gpointer addr, gpointer handle)
{
	(void) handle;
	file_release_func (addr);
	return 0;
}

/* The shared area. */

typedef enum {
	SHARED_AREA_UNKNOWN,
	SHARED_AREA_ENABLED,
	SHARED_AREA_DISABLED,
} SharedAreaMode;

static SharedAreaMode shared_area_mode = SHARED_AREA_UNKNOWN;
/* The heap page of the disabled mode, and the one that stands in when the shared object cannot
 * be made: each is made once and kept. */
static gpointer malloced_shared_area;
static gpointer fallback_shared_area;
static gpointer mapped_shared_area;

static gboolean
shared_area_disabled (void)
{
	if (shared_area_mode == SHARED_AREA_UNKNOWN)
		shared_area_mode = getenv ("ORVA_DISABLE_SHARED_AREA") ? SHARED_AREA_DISABLED : SHARED_AREA_ENABLED;
	return shared_area_mode == SHARED_AREA_DISABLED;
}

static void
init_header (gpointer mem, guint32 pid)
{
	OrvaSharedArea *header = (OrvaSharedArea *) mem;
	header->size = (guint32) orva_pagesize ();
	header->pid = pid;
	header->dummy = 0;
	header->data_start = sizeof (OrvaSharedArea);
	header->data_offset = sizeof (OrvaSharedArea);
}

static gpointer
heap_area (guint32 pid)
{
	gpointer mem = orvaeg_malloc0 (orva_pagesize ());
	init_header (mem, pid);
	return mem;
}

/* The stem of the area names, "orva" unless ORVA_SHARED_AREA_PREFIX names another: a test gives
 * its runtimes a stem of their own so that no other runtime on the machine sweeps or lists their
 * areas. A stem that is not a plain word is ignored, so the variable can never name a path. */
static const char *
shared_stem (void)
{
	static const char *stem;
	if (stem)
		return stem;
	const char *s = getenv ("ORVA_SHARED_AREA_PREFIX");
	size_t n = s ? strlen (s) : 0;
	gboolean plain = n > 0 && n <= 32;
	for (size_t i = 0; plain && i < n; ++i)
		plain = isalnum ((unsigned char) s [i]) || s [i] == '-' || s [i] == '_';
	stem = plain ? s : "orva";
	return stem;
}

static void
shared_name (char *buf, size_t size, int pid)
{
	snprintf (buf, size, "/%s.%d", shared_stem (), pid);
}

/* Lists (array non-NULL) or sweeps the areas of processes; returns the number of pids stored. */
static int
scan_instances (gpointer *array, int count, gboolean cleanup)
{
	int i = 0;
	int own_pid = getpid ();
	DIR *dir = opendir ("/dev/shm/");
	if (dir) {
		struct dirent *entry;
		char name [64];
		const char *stem = shared_stem ();
		size_t stem_len = strlen (stem);
		while ((entry = readdir (dir))) {
			if (strncmp (entry->d_name, stem, stem_len) != 0 || entry->d_name [stem_len] != '.')
				continue;
			const char *digits = entry->d_name + stem_len + 1;
			char *end;
			if (*digits < '0' || *digits > '9')
				continue;
			long pid = strtol (digits, &end, 10);
			if (*end || pid <= 0)
				continue;
			if (!cleanup) {
				if (i >= count)
					break;
				array [i++] = GINT_TO_POINTER ((int) pid);
			}
			if (pid == own_pid)
				continue;
			if (kill ((pid_t) pid, 0) == -1 && (errno == ESRCH || errno == ENOMEM)) {
				shared_name (name, sizeof (name), (int) pid);
				shm_unlink (name);
			}
		}
		closedir (dir);
		return i;
	}

	int num;
	gpointer *procs = orva_process_list (&num);
	for (int j = 0; j < num; ++j) {
		gpointer data = orva_shared_area_for_pid (procs [j]);
		if (!data)
			continue;
		orva_shared_area_unload (data);
		if (!cleanup) {
			if (i >= count)
				break;
			array [i++] = procs [j];
		}
	}
	orvaeg_g_free (procs);
	return i;
}

gpointer
orva_shared_area (void)
{
	if (shared_area_disabled ()) {
		if (!malloced_shared_area)
			malloced_shared_area = heap_area (0);
		return malloced_shared_area;
	}
	if (mapped_shared_area)
		return mapped_shared_area;

	scan_instances (NULL, 0, TRUE);

	int pid = getpid ();
	char name [64];
	shared_name (name, sizeof (name), pid);
	int fd = shm_open (name, O_CREAT | O_EXCL | O_RDWR, 0640);
	if (fd == -1 && errno == EEXIST) {
		/* A leftover of an earlier process with our pid. */
		shm_unlink (name);
		fd = shm_open (name, O_CREAT | O_EXCL | O_RDWR, 0640);
	}
	gpointer res = MAP_FAILED;
	if (fd != -1) {
		if (ftruncate (fd, orva_pagesize ()) != 0) {
			shm_unlink (name);
		} else {
			res = mmap (NULL, orva_pagesize (), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
			if (res == MAP_FAILED)
				shm_unlink (name);
		}
		close (fd);
	}
	if (res == MAP_FAILED) {
		if (!fallback_shared_area)
			fallback_shared_area = heap_area ((guint32) pid);
		return fallback_shared_area;
	}

	init_header (res, (guint32) pid);
	mapped_shared_area = res;
	atexit (orva_shared_area_remove);
	return res;
}

void
orva_shared_area_remove (void)
{
	if (!shared_area_disabled ()) {
		char name [64];
		shared_name (name, sizeof (name), getpid ());
		shm_unlink (name);
	}
	if (malloced_shared_area) {
		orvaeg_g_free (malloced_shared_area);
		malloced_shared_area = NULL;
	}
}

gpointer
orva_shared_area_for_pid (gpointer pid)
{
	if (shared_area_disabled ())
		return NULL;
	char name [64];
	shared_name (name, sizeof (name), GPOINTER_TO_INT (pid));
	int fd = shm_open (name, O_RDONLY, 0);
	if (fd == -1)
		return NULL;
	void *res = mmap (NULL, orva_pagesize (), PROT_READ, MAP_SHARED, fd, 0);
	close (fd);
	return res == MAP_FAILED ? NULL : res;
}

void
orva_shared_area_unload (gpointer area)
{
	munmap (area, orva_pagesize ());
}

int
orva_shared_area_instances (gpointer *array, int count)
{
	return scan_instances (array, count, FALSE);
}
