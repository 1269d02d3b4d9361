// What the emit test binaries share: the runtime started once per binary, little-endian reads,
// classes and arrays of the core library, and managed exceptions brought back by a jump.
#ifndef ORVA_TESTS_METADATA_EMIT_FIXTURE_H
#define ORVA_TESTS_METADATA_EMIT_FIXTURE_H

#include <gtest/gtest.h>
#include <setjmp.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "mini/driver/jit-startup.h"

namespace emit_fixture {

inline OrvaDomain *domain;

/* Starts the runtime before the first test: register one per binary with the binary's name. */
class RuntimeStart : public testing::Environment {
public:
	explicit RuntimeStart (const char *name) : name (name) {}
	void SetUp () override
	{
		domain = orva_jit_init_version (name, "v2.0.50727");
		ASSERT_NE (domain, nullptr);
	}

private:
	const char *name;
};

using Bytes = std::vector<guint8>;

inline guint32
u32_at (const guint8 *p)
{
	return p [0] | (p [1] << 8) | (p [2] << 16) | ((guint32) p [3] << 24);
}

inline guint16
u16_at (const guint8 *p)
{
	return (guint16) (p [0] | (p [1] << 8));
}

inline OrvaClass *
sre_class (const char *name)
{
	OrvaClass *k = orva_class_from_name (orva_defaults.corlib, "System.Reflection.Emit", name);
	EXPECT_NE (k, nullptr) << name;
	orva_class_init (k);
	return k;
}

inline OrvaArray *
byte_array (const Bytes &bytes)
{
	OrvaArray *a = orva_array_new (domain, orva_defaults.byte_class, bytes.size ());
	if (!bytes.empty ())
		memcpy (a->vector, bytes.data (), bytes.size ());
	return a;
}

inline jmp_buf raise_env;
inline std::string raised;

inline void
raise_hook (OrvaException *ex)
{
	raised = ex->object.vtable->klass->name;
	longjmp (raise_env, 1);
}

/* The class of the managed exception the call raised, or "" when it returned. */
inline std::string
raised_by (const std::function<void ()> &call)
{
	OrvaRuntimeExceptionHandlingCallbacks saved = *orva_get_eh_callbacks ();
	OrvaRuntimeExceptionHandlingCallbacks eh = saved;
	eh.raise_exception = raise_hook;
	orva_install_eh_callbacks (&eh);
	raised.clear ();
	if (!setjmp (raise_env))
		call ();
	orva_install_eh_callbacks (&saved);
	return raised;
}

} // namespace emit_fixture

#endif
