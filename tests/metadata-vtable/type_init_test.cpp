// Type initialisation: class constructors run once per vtable, failures are remembered, and
// threads that initialise classes touching each other never deadlock.
#include "vtable_doubles.h"

using namespace vt_tests;

namespace {

} // namespace
