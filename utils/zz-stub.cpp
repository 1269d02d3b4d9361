// TEMPORARY stub (untracked).
#include "orva-mmap.h"
#include "orva-counters.h"
#include <sys/mman.h>
#include <unistd.h>
extern "C" {
int orva_pagesize(void){ return (int)sysconf(_SC_PAGESIZE);}
// The low three flag bits pass straight through as PROT_ bits and 128 adds MAP_FIXED, which
// replaces any mapping already at addr; 131 gives fixed, read-write memory. Failure becomes NULL,
// not MAP_FAILED.
void *orva_valloc(void *addr, size_t length, int flags){ void*p=mmap(addr,length,flags&7,MAP_PRIVATE|MAP_ANONYMOUS|((flags&128)?MAP_FIXED:0),-1,0); return p==MAP_FAILED?NULL:p;}
int orva_vfree(void *addr, size_t length){ return munmap(addr,length)==0?0:-1;}
int orva_mprotect(void *addr, size_t length, int flags){ return mprotect(addr,length,flags&7)==0?0:-1;}
void orva_counters_register(const char *, int, void *){}
// Returns without checking, so no limit is enforced here.
void orva_runtime_resource_check_limit(int, uintptr_t){}
}
