// Doubles of the type system, object model and loader-error services that the member loader,
// the names and the error records call. Every double is weak, so a real definition linked in
// later takes precedence.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "metadata/class-services.h"
#include "metadata/loader-error.h"
#include "metadata/member-loader.h"
#include "metadata/debug-helpers.h"

namespace member_doubles {
// Method lists served by orva_class_get_methods and orva_class_setup_methods.
extern std::map<OrvaClass *, std::vector<OrvaMethod *>> class_methods;
extern guint32 profiler_events;
// Static data of classes, by class (orva_class_vtable_full answers for these only).
extern std::map<OrvaClass *, void *> static_data;
extern int profiler_method_frees;
void reset ();
} // namespace member_doubles
