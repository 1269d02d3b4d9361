// The thread registry.
#include "thread-registry.h"

#include "thread-checks.h"

// The calling thread's small id plus one, so that an empty slot reads as -1. A thread-local
// variable rather than a key: it must stay readable while key destructors run at thread exit.
static __thread gint32 small_id_slot __attribute__((tls_model("initial-exec")));

static void
small_id_slot_set(int id)
{
    small_id_slot = id + 1;
}

extern "C" int
orva_thread_info_register_small_id(void)
{
    int small_id = orva_thread_small_id_alloc();
    small_id_slot_set(small_id);
    return small_id;
}

extern "C" int
orva_thread_info_get_small_id(void)
{
    return small_id_slot - 1;
}
