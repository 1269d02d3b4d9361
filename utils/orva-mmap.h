/* Virtual memory, file mapping with a read-into-memory fallback, and the per-process shared
 * statistics area "/orva.<pid>". */
#ifndef ORVA_UTILS_MMAP_H
#define ORVA_UTILS_MMAP_H

#include <orvaeg/orvaeg.h>

/* Flag bits describe each request, and the calls turn them into the system's protection and
   mapping flags. A file is opened as an OrvaFileMap, whose descriptor then feeds either a true
   mapping or a copy in memory; both fill in a handle that goes to the matching unmap call. A
   process creates its shared area on the first orva_shared_area call, while areas of other
   processes are mapped read-only by pid and unloaded by the caller. */
ORVAEG_BEGIN_DECLS

enum {
	ORVA_MMAP_NONE = 0,
	ORVA_MMAP_READ = 1 << 0,
	ORVA_MMAP_WRITE = 1 << 1,
	ORVA_MMAP_EXEC = 1 << 2,
	ORVA_MMAP_DISCARD = 1 << 3, /* orva_mprotect only */
	ORVA_MMAP_PRIVATE = 1 << 4,
	ORVA_MMAP_SHARED = 1 << 5,
	ORVA_MMAP_ANON = 1 << 6, /* accepted and ignored */
	ORVA_MMAP_FIXED = 1 << 7,
};

/* Header of the shared area; the performance counters fill the page behind it. */
typedef struct {
	guint32 size;
	guint32 pid;
	guint32 dummy;
	guint16 data_start;
	guint16 data_offset;
} OrvaSharedArea;

typedef gpointer (*OrvaFileMapAlloc) (size_t length);
typedef void (*OrvaFileMapRelease) (gpointer addr);

int orva_pagesize (void);
gpointer orva_valloc (gpointer addr, size_t length, int flags);
gpointer orva_valloc_aligned (size_t size, size_t alignment, int flags);
int orva_vfree (gpointer addr, size_t length);
int orva_mprotect (gpointer addr, size_t length, int flags);

typedef struct _OrvaFileMap OrvaFileMap;
OrvaFileMap *orva_file_map_open (const char *name);
guint64 orva_file_map_size (OrvaFileMap *fmap);
int orva_file_map_fd (OrvaFileMap *fmap);
int orva_file_map_close (OrvaFileMap *fmap);
gpointer orva_file_map (size_t length, int flags, int fd, guint64 offset, gpointer *ret_handle);
int orva_file_unmap (gpointer addr, gpointer handle);
/* NULL for either argument brings back malloc or free. A buffer is released by whichever function
   is set at that moment, so do not switch while buffers are in use. */
void orva_file_map_set_allocator (OrvaFileMapAlloc alloc, OrvaFileMapRelease release);
gpointer orva_file_map_fileio (size_t length, int flags, int fd, guint64 offset, gpointer *ret_handle);
int orva_file_unmap_fileio (gpointer addr, gpointer handle);

gpointer orva_shared_area (void);
void orva_shared_area_remove (void);
gpointer orva_shared_area_for_pid (gpointer pid);
void orva_shared_area_unload (gpointer area);
int orva_shared_area_instances (gpointer *array, int count);

ORVAEG_END_DECLS

#endif
