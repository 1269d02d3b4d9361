// Doubles of the object model and loader-error services that the member loader, the names and
// the error records call, and the registry of fake classes' methods. Every double is weak, so a
// real definition linked in later takes precedence.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "metadata/loader/loader-error.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/debug-helpers.h"

namespace member_doubles {
// Method lists of fake classes; a test points the class's method array at its list.
extern std::map<OrvaClass *, std::vector<OrvaMethod *>> class_methods;
extern guint32 profiler_events;
extern int profiler_method_frees;
void reset ();
// Puts the event mask and the method-free event in the profiler's hook record, as the profiler does
// at its start.
void install_profiler_hooks ();
} // namespace member_doubles
