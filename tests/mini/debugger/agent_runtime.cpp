#include "agent_runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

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
fixture_class (const char *name_space, const char *name)
{
	static OrvaImage *image;
	if (!image) {
		OrvaImageOpenStatus status;
		OrvaAssembly *assembly = orva_assembly_open (PROBE_FIXTURE_DLL, &status);
		EXPECT_NE (assembly, nullptr) << PROBE_FIXTURE_DLL;
		if (!assembly)
			return nullptr;
		image = orva_assembly_get_image (assembly);
	}
	OrvaClass *klass = orva_class_from_name (image, name_space, name);
	EXPECT_NE (klass, nullptr) << name;
	return klass;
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
