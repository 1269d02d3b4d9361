// Virtual memory, file mapping and the shared area.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utils/orva-mmap.h>

namespace {

// mincore fails when the range is not mapped, so its return value alone answers the question;
// whether the page is resident does not matter. addr must be page-aligned, and just one page is
// tested.
bool
mapped (const void *addr)
{
	unsigned char vec;
	return mincore (const_cast<void *> (addr), orva_pagesize (), &vec) == 0;
}

// The areas of these tests get a stem of their own: every runtime the parallel suite starts sweeps
// the "orva." areas of dead processes, and would race with the stale area made below.
const std::string &
area_stem ()
{
	// Runs once, on the first call. The tests make that call before they fork, so the parent and
	// its children agree on a stem built from the parent's pid; a first call inside a child would
	// give a different one.
	static const std::string stem = [] {
		std::string s = "orva-test-" + std::to_string (getpid ());
		setenv ("ORVA_SHARED_AREA_PREFIX", s.c_str (), 1);
		return s;
	}();
	return stem;
}

bool
shm_exists (int pid)
{
	struct stat st;
	// On Linux a POSIX shared memory object appears as a file in /dev/shm, here named stem, dot,
	// pid. Asking stat keeps the check independent of the functions under test.
	return stat (("/dev/shm/" + area_stem () + "." + std::to_string (pid)).c_str (), &st) == 0;
}

} // namespace

TEST (VirtualMemory, ReserveThenCommit)
{
	size_t page = orva_pagesize ();
	EXPECT_EQ (page, (size_t) sysconf (_SC_PAGESIZE));
	char *p = (char *) orva_valloc (nullptr, 2 * page, ORVA_MMAP_NONE);
	ASSERT_NE (p, nullptr);
	// The write faults in a child process, so the reservation here stays untouched and can be
	// committed next.
	EXPECT_DEATH (*(volatile char *) p = 1, "");
	ASSERT_EQ (orva_mprotect (p, 2 * page, ORVA_MMAP_READ | ORVA_MMAP_WRITE), 0);
	// Offset page + 5 lies in the second page, which shows that the protection change covers the
	// whole range and that fresh memory reads as zero.
	EXPECT_EQ (p [page + 5], 0);
	p [page + 5] = 9;
	EXPECT_EQ (orva_vfree (p, 2 * page), 0);
	EXPECT_FALSE (mapped (p));

	// Fixed placement at the address just freed.
	char *q = (char *) orva_valloc (p, page, ORVA_MMAP_READ | ORVA_MMAP_FIXED);
	EXPECT_EQ (q, p);
	EXPECT_EQ (orva_vfree (q, page), 0);
}

TEST (VirtualMemory, DiscardZeroesAndProtects)
{
	size_t page = orva_pagesize ();
	char *p = (char *) orva_valloc (nullptr, 2 * page, ORVA_MMAP_READ | ORVA_MMAP_WRITE);
	// Filled with a non-zero byte so that the zeros found later prove the old contents were
	// dropped.
	memset (p, 0x5a, 2 * page);
	ASSERT_EQ (orva_mprotect (p, 2 * page, ORVA_MMAP_DISCARD), 0);
	// Discarding without a read or write flag also takes the access away, so even a read has to
	// fault until the next mprotect.
	EXPECT_DEATH (*(volatile char *) p, "");
	ASSERT_EQ (orva_mprotect (p, 2 * page, ORVA_MMAP_READ), 0);
	// The step of 97 does not divide the page size, so the samples fall at different offsets in
	// the two pages.
	for (size_t i = 0; i < 2 * page; i += 97)
		ASSERT_EQ (p [i], 0) << i;

	// A read-only range can be discarded too: nothing writes to it.
	ASSERT_EQ (orva_mprotect (p, 2 * page, ORVA_MMAP_READ | ORVA_MMAP_DISCARD), 0);
	EXPECT_EQ (p [10], 0);
	orva_vfree (p, 2 * page);
}

// Bytes mapped in the process, summed over /proc/self/maps. Read with a static buffer so that the
// reading itself maps nothing; the emulator may merge neighbours in that file, the sum stays exact.
uint64_t
mapped_bytes ()
{
	static char buf [1 << 18];
	int fd = open ("/proc/self/maps", O_RDONLY);
	size_t len = 0;
	ssize_t n;
	// A read from /proc may return less than asked for, so it repeats until end of file or a full
	// buffer. One byte is kept back for the terminator that the string functions below need.
	while (fd >= 0 && len < sizeof buf - 1 && (n = read (fd, buf + len, sizeof buf - 1 - len)) > 0)
		len += (size_t) n;
	if (fd >= 0)
		close (fd);
	buf [len] = 0;
	uint64_t total = 0;
	for (char *line = buf; line && *line;) {
		unsigned long long start, end;
		// Each line starts with a hexadecimal range whose end is exclusive: 1000-3000 adds 0x2000,
		// or 8192 bytes.
		if (sscanf (line, "%llx-%llx", &start, &end) == 2)
			total += end - start;
		line = strchr (line, '\n');
		if (line)
			line++;
	}
	return total;
}

TEST (VirtualMemory, AlignedAllocationLeavesNoMargins)
{
	// Both alignments, 64 KiB and 1 MiB, exceed the 8192-byte block, so the allocator cannot meet
	// them by page alignment alone.
	for (size_t alignment : { (size_t) 65536, (size_t) 1 << 20 }) {
		// The sum covers the whole process, where a thread of an earlier test may still be
		// unmapping its stack: margins left behind show in every attempt, such a neighbour in one.
		std::string growths;
		bool exact = false;
		// Stops at the first attempt with exact growth; up to five are made, and one is enough to
		// pass.
		for (int attempt = 0; attempt < 5 && !exact; attempt++) {
			uint64_t before = mapped_bytes ();
			char *p = (char *) orva_valloc_aligned (8192, alignment, ORVA_MMAP_READ | ORVA_MMAP_EXEC);
			uint64_t after = mapped_bytes ();
			ASSERT_NE (p, nullptr);
			EXPECT_EQ ((size_t) p % alignment, 0u);
			EXPECT_EQ (p [0] + p [8191], 0);
			// The over-reservation used to align the block is given back: only the block stays mapped.
			exact = after - before == 8192u;
			// Printed as signed because the unsigned difference wraps if other memory was unmapped
			// in between: a net loss of 4096 bytes then reads as -4096.
			growths += " " + std::to_string ((long long) (after - before));
			EXPECT_EQ (orva_vfree (p, 8192), 0);
		}
		EXPECT_TRUE (exact) << "margins left mapped; the mapping grew by" << growths;
	}
}

namespace {

// Counts for the allocator pair below; equal numbers show that the file reading fallback gave its
// buffer back.
int allocations, releases;
gpointer
counting_alloc (size_t size)
{
	++allocations;
	return malloc (size);
}
void
counting_release (gpointer p)
{
	++releases;
	free (p);
}

struct TempFile {
	std::string path;
	TempFile (const std::string &content)
	{
		// A writable array, as mkstemp replaces the X characters in place; the final name is
		// copied to path afterwards for the destructor to unlink.
		char name [] = "/tmp/orva-mmap-XXXXXX";
		int fd = mkstemp (name);
		// An EXPECT, since the ASSERT macros return from the function and cannot be used in a
		// constructor.
		EXPECT_EQ (write (fd, content.data (), content.size ()), (ssize_t) content.size ());
		close (fd);
		path = name;
	}
	~TempFile () { unlink (path.c_str ()); }
};

} // namespace

TEST (FileMap, MapAndFallbackKeepThePosition)
{
	std::string content;
	// Three pages of repeating letters, so that data from a wrong offset looks different. With
	// 4096-byte pages the second page starts at letter 4096 % 26 = 14, an 'o', not an 'a'.
	for (int i = 0; i < 3 * orva_pagesize (); ++i)
		content += (char) ('a' + i % 26);
	TempFile file (content);

	OrvaFileMap *fmap = orva_file_map_open (file.path.c_str ());
	ASSERT_NE (fmap, nullptr);
	EXPECT_EQ (orva_file_map_size (fmap), content.size ());
	int fd = orva_file_map_fd (fmap);

	gpointer handle = nullptr;
	char *m = (char *) orva_file_map (100, ORVA_MMAP_READ | ORVA_MMAP_PRIVATE, fd, orva_pagesize (), &handle);
	ASSERT_NE (m, nullptr);
	// The handle carries the mapped length, which orva_file_unmap gets back together with the
	// address.
	EXPECT_EQ (handle, (gpointer) 100);
	EXPECT_EQ (std::string (m, 100), content.substr (orva_pagesize (), 100));
	EXPECT_EQ (orva_file_unmap (m, handle), 0);
	// mmap takes page-aligned offsets only, so 3 must be refused.
	EXPECT_EQ (orva_file_map (100, ORVA_MMAP_READ | ORVA_MMAP_PRIVATE, fd, 3, &handle), nullptr) << "unaligned offset";

	orva_file_map_set_allocator (counting_alloc, counting_release);
	allocations = releases = 0;
	// Moves the file position to a value that neither the start nor the requested offset could
	// produce by accident; the fallback reads through the same descriptor and must put it back.
	ASSERT_EQ (lseek (fd, 7, SEEK_SET), 7);
	// Unlike the real mapping, the fallback copies into an allocated buffer, so offset 1000 needs
	// no alignment.
	char *buf = (char *) orva_file_map_fileio (50, ORVA_MMAP_READ, fd, 1000, &handle);
	ASSERT_NE (buf, nullptr);
	EXPECT_EQ (handle, nullptr);
	EXPECT_EQ (std::string (buf, 50), content.substr (1000, 50));
	EXPECT_EQ (lseek (fd, 0, SEEK_CUR), 7);
	EXPECT_EQ (orva_file_unmap_fileio (buf, handle), 0);
	EXPECT_EQ (allocations, 1);
	EXPECT_EQ (releases, 1);

	// A start beyond the end, a range with just 10 of its 100 bytes in the file, and the largest
	// signed 64-bit offset. All three allocate a buffer before failing, so each must also release
	// it and restore position 7.
	struct {
		size_t length;
		guint64 offset;
	} failing [] = { { 10, content.size () + 100 }, { 100, content.size () - 10 }, { 10, 0x7fffffffffffffffULL } };
	for (auto &f : failing) {
		allocations = releases = 0;
		EXPECT_EQ (orva_file_map_fileio (f.length, ORVA_MMAP_READ, fd, f.offset, &handle), nullptr);
		EXPECT_EQ (allocations, 1);
		EXPECT_EQ (releases, 1);
		EXPECT_EQ (lseek (fd, 0, SEEK_CUR), 7) << "position kept after a failure at " << f.offset;
	}
	// Null for both functions brings back the default pair; the counter staying at 0 shows that
	// the counting one is out of use.
	orva_file_map_set_allocator (nullptr, nullptr);
	allocations = 0;
	buf = (char *) orva_file_map_fileio (5, ORVA_MMAP_READ, fd, 0, &handle);
	EXPECT_EQ (allocations, 0) << "malloc restored";
	orva_file_unmap_fileio (buf, handle);
	EXPECT_EQ (orva_file_map_close (fmap), 0);
	EXPECT_EQ (orva_file_map_open ("/nonexistent/file"), nullptr);
}

// The sharing mode is decided once per process: each case runs in a child of its own.
TEST (SharedArea, EnabledCreatesSweepsAndRemoves)
{
	// Fixes the stem before the fork, so the child inherits both the string and the environment
	// variable.
	area_stem ();
	// The child reaps a process to get a pid nobody runs under, then plants one area for that pid
	// and one with junk under its own. The first orva_shared_area call must sweep the former and
	// replace the latter with a clean header. Byte 100, past the 16-byte header, is written
	// through one pointer and read through the other to prove that both show the same memory. A
	// distinct exit code from 10 to 20 tells which step failed.
	EXPECT_EXIT (
	        {
		        // A dead process's leftover.
		        pid_t child = fork ();
		        if (child == 0)
			        _exit (0);
		        waitpid (child, nullptr, 0);
		        std::string stale = "/" + area_stem () + "." + std::to_string (child);
		        int fd = shm_open (stale.c_str (), O_CREAT | O_RDWR, 0600);
		        if (fd < 0 || !shm_exists (child))
			        _exit (10);
		        close (fd);
		        // A leftover of an earlier process with our own pid.
		        std::string own = "/" + area_stem () + "." + std::to_string (getpid ());
		        fd = shm_open (own.c_str (), O_CREAT | O_RDWR, 0600);
		        if (fd < 0 || write (fd, "junk", 4) != 4)
			        _exit (11);
		        close (fd);

		        unsetenv ("ORVA_DISABLE_SHARED_AREA");
		        OrvaSharedArea *area = (OrvaSharedArea *) orva_shared_area ();
		        if (shm_exists (child))
			        _exit (12);
		        if (!shm_exists (getpid ()))
			        _exit (13);
		        if (area->size != (guint32) orva_pagesize () || area->pid != (guint32) getpid () || area->dummy != 0 ||
		                area->data_start != 16 || area->data_offset != 16)
			        _exit (14);
		        if (orva_shared_area () != area)
			        _exit (15);
		        ((char *) area) [100] = 42;
		        OrvaSharedArea *seen = (OrvaSharedArea *) orva_shared_area_for_pid (GINT_TO_POINTER (getpid ()));
		        if (!seen || seen->pid != (guint32) getpid () || ((char *) seen) [100] != 42)
			        _exit (16);
		        orva_shared_area_unload (seen);
		        if (orva_shared_area_for_pid (GINT_TO_POINTER (child)))
			        _exit (17);
		        gpointer pids [64];
		        int n = orva_shared_area_instances (pids, 64);
		        bool found = false;
		        for (int i = 0; i < n; ++i)
			        found |= pids [i] == GINT_TO_POINTER (getpid ());
		        if (!found)
			        _exit (18);
		        if (orva_shared_area_instances (pids, 0) != 0)
			        _exit (19);
		        orva_shared_area_remove ();
		        if (shm_exists (getpid ()))
			        _exit (20);
		        _exit (0);
	        },
	        testing::ExitedWithCode (0), "");
}

TEST (SharedArea, RemovedAtExit)
{
	area_stem ();
	// Empties the stdio buffers before the fork. The child ends with exit, which flushes its
	// copies, so pending output would otherwise appear twice.
	fflush (nullptr);
	pid_t child = fork ();
	if (child == 0) {
		unsetenv ("ORVA_DISABLE_SHARED_AREA");
		orva_shared_area ();
		// exit, not _exit: the removal is tied to normal process exit, which _exit bypasses. The
		// argument is evaluated first, so status 0 proves that the area existed just before.
		exit (shm_exists (getpid ()) ? 0 : 1);
	}
	int status = 0;
	waitpid (child, &status, 0);
	EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
	// Checked after waitpid, when the child's exit work is certainly over.
	EXPECT_FALSE (shm_exists (child));
}

// Without sharing the caller still gets a page with the usual size and data offsets, but pid 0 and
// no object in /dev/shm. Looking it up by pid must fail, repeated calls must return the same page,
// and the remove call must cope with there being nothing to remove.
TEST (SharedArea, DisabledUsesOneHeapPage)
{
	area_stem ();
	EXPECT_EXIT (
	        {
		        setenv ("ORVA_DISABLE_SHARED_AREA", "", 1);
		        OrvaSharedArea *area = (OrvaSharedArea *) orva_shared_area ();
		        if (!area || area->pid != 0 || area->size != (guint32) orva_pagesize () || area->data_start != 16 ||
		                area->data_offset != 16)
			        _exit (10);
		        if (orva_shared_area () != area)
			        _exit (11);
		        if (shm_exists (getpid ()))
			        _exit (12);
		        if (orva_shared_area_for_pid (GINT_TO_POINTER (getpid ())))
			        _exit (13);
		        orva_shared_area_remove ();
		        _exit (0);
	        },
	        testing::ExitedWithCode (0), "");
}

// With the directory blocking the name, the area falls back to a page that still carries the real
// pid, unlike the disabled case with pid 0. A second call must return that same page rather than
// make another. The child removes the directory before judging the results, so a failure leaves
// nothing behind.
TEST (SharedArea, FallbackPageIsMadeOnce)
{
	area_stem ();
	EXPECT_EXIT (
	        {
		        // A directory in the way: the shared object can neither be made nor removed.
		        std::string blocker = "/dev/shm/" + area_stem () + "." + std::to_string (getpid ());
		        if (mkdir (blocker.c_str (), 0700) != 0)
			        _exit (10);
		        unsetenv ("ORVA_DISABLE_SHARED_AREA");
		        OrvaSharedArea *area = (OrvaSharedArea *) orva_shared_area ();
		        bool ok = area && area->pid == (guint32) getpid () && area->data_start == 16;
		        bool same = orva_shared_area () == area;
		        rmdir (blocker.c_str ());
		        _exit (!ok ? 11 : !same ? 12 :
		                                  0);
	        },
	        testing::ExitedWithCode (0), "");
}

// The other stem extends this one, as in orva-test-500 and orva-test-500-other, so comparing
// without the dot would wrongly match it. The list must hold exactly one entry, this process's own
// area; codes 11 to 13 separate a wrong sweep, a wrong listing and a wrong count.
TEST (SharedArea, StemKeepsAreasApart)
{
	area_stem ();
	EXPECT_EXIT (
	        {
		        // A dead process's area under another stem is neither swept nor listed.
		        unsetenv ("ORVA_DISABLE_SHARED_AREA");
		        pid_t child = fork ();
		        if (child == 0)
			        _exit (0);
		        waitpid (child, nullptr, 0);
		        std::string other = "/" + area_stem () + "-other." + std::to_string (child);
		        int fd = shm_open (other.c_str (), O_CREAT | O_RDWR, 0600);
		        if (fd < 0)
			        _exit (10);
		        close (fd);
		        orva_shared_area ();
		        struct stat st;
		        bool kept = stat (("/dev/shm" + other).c_str (), &st) == 0;
		        gpointer pids [64];
		        int n = orva_shared_area_instances (pids, 64);
		        bool listed = false;
		        for (int i = 0; i < n; ++i)
			        listed |= pids [i] == GINT_TO_POINTER (child);
		        shm_unlink (other.c_str ());
		        orva_shared_area_remove ();
		        _exit (!kept ? 11 : listed ? 12 :
		                        n != 1     ? 13 :
		                                     0);
	        },
	        testing::ExitedWithCode (0), "");
}

TEST (SharedArea, StemThatIsNoPlainWordIsIgnored)
{
	for (const char *stem : { "../escape", "a/b", "", "x123456789012345678901234567890123" }) {
		SCOPED_TRACE (stem);
		// The variable is set in the child, so the parent's stem survives for other tests. A stem
		// with a slash or one of 34 characters is passed over, and the area then appears under the
		// default "orva." name. The child removes it explicitly because _exit runs no exit
		// handlers.
		EXPECT_EXIT (
		        {
			        setenv ("ORVA_SHARED_AREA_PREFIX", stem, 1);
			        unsetenv ("ORVA_DISABLE_SHARED_AREA");
			        orva_shared_area ();
			        struct stat st;
			        bool plain = stat (("/dev/shm/orva." + std::to_string (getpid ())).c_str (), &st) == 0;
			        orva_shared_area_remove ();
			        _exit (plain ? 0 : 10);
		        },
		        testing::ExitedWithCode (0), "");
	}
}
