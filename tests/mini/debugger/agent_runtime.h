// The runtime the agent's native tests share: started once per test process, the test's main
// thread standing in for the debugger thread, the probe fixture loaded.
#ifndef TESTS_MINI_DEBUGGER_AGENT_RUNTIME_H
#define TESTS_MINI_DEBUGGER_AGENT_RUNTIME_H

#include <vector>

#include "mini/debugger/debugger-agent-internals.h"

extern OrvaDomain *root_domain;

OrvaClass *fixture_class (const char *name_space, const char *name);
// A class of another fixture assembly, by its path.
OrvaClass *fixture_class_in (const char *dll, const char *name_space, const char *name);
OrvaClassField *field_of (OrvaClass *klass, const char *name);
// The bytes a buffer holds, and a buffer's worth of bytes decoded as one value.
std::vector<guint8> bytes_of (OrvaAgentBuffer *buf);

#endif
