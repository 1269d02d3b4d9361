/*
 * Boots the runtime once for a test binary and serves its tests with classes, fields and buffer
 * bytes. A static initializer registers the environment with googletest, whose SetUp fills
 * root_domain before the first test, so earlier static initializers must not use the lookups.
 * Lookups that fail are recorded against the running test and answer null.
 */
#include "agent_runtime.h"

#include <gtest/gtest.h>
#include <map>
#include <pthread.h>
#include <string.h>
#include <string>

#include "metadata/loader/assembly.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "mini/driver/jit-startup.h"

OrvaDomain *root_domain;

namespace {

class AgentRuntime : public testing::Environment {
public:
	void SetUp () override
	{
		root_domain = orva_jit_init_version ("debugger-agent", "v2.0.50727");
		ASSERT_NE (root_domain, nullptr);
		debugger_thread_id = pthread_self ();
		log_file = stderr;
		suspend_init ();
		ids_init ();
	}
};

testing::Environment *const start = testing::AddGlobalTestEnvironment (new AgentRuntime);

} // namespace

OrvaClass *
fixture_class_in (const char *dll, const char *name_space, const char *name)
{
	/* Each test binary opens one or two fixtures: the image stays loaded for the process. */
	static std::map<std::string, OrvaImage *> images;
	// The reference points into the map, so the image assigned below is kept. After a failed open
	// it stays null and the next call tries again.
	OrvaImage *&image = images [dll];
	if (!image) {
		OrvaImageOpenStatus status;
		OrvaAssembly *assembly = orva_assembly_open (dll, &status);
		EXPECT_NE (assembly, nullptr) << dll;
		if (!assembly)
			return nullptr;
		image = orva_assembly_get_image (assembly);
	}
	OrvaClass *klass = orva_class_from_name (image, name_space, name);
	EXPECT_NE (klass, nullptr) << name;
	return klass;
}

OrvaClass *
fixture_class (const char *name_space, const char *name)
{
	return fixture_class_in (PROBE_FIXTURE_DLL, name_space, name);
}

OrvaClassField *
field_of (OrvaClass *klass, const char *name)
{
	OrvaClassField *f = orva_class_get_field_from_name (klass, name);
	if (!f)
		ADD_FAILURE () << "no field " << name;
	return f;
}

std::vector<guint8>
bytes_of (OrvaAgentBuffer *buf)
{
	return std::vector<guint8> (buf->buf, buf->p);
}
