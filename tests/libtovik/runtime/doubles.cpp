// What start-up and the binding's set-up define in the launcher: the runtime flags and the
// binding's records. Weak, so that the real definitions win wherever they are linked in; the
// tests set them to the state they need.
#include <stdint.h>

#include "metadata/runtime/object-internals.h"

extern "C" {
__attribute__ ((weak)) int32_t tovik_new_refcount;
__attribute__ ((weak)) int32_t tovik_gengc;
__attribute__ ((weak)) int32_t tovik_enable_debug_tracking;
__attribute__ ((weak)) int32_t tovik_use_new_assemblies;
__attribute__ ((weak)) int32_t tovik_log_level;
__attribute__ ((weak)) int32_t tovik_debug_mode = 1;
__attribute__ ((weak)) OrvaClass *tovik_nsobject_class;
__attribute__ ((weak)) OrvaClassField *tovik_nsobject_handle_field;
__attribute__ ((weak)) OrvaClassField *tovik_nsobject_flags_field;
__attribute__ ((weak)) OrvaMethod *tovik_tovik_exception_intptr_ctor;

// The launcher's part of start-up; the IDE link's use of the bundle path brings start-up in.
__attribute__ ((weak)) void
tovik_setup (void)
{
}
}
