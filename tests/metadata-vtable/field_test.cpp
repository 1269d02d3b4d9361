// Field values: instance, static, thread-static and literal fields, values as objects, and
// constants decoded from metadata blobs.
#include "vtable_doubles.h"

using namespace vt_tests;

namespace {

} // namespace
