/*
 * debugger-agent-inspect.cpp: the OBJECT_REF, STRING_REF, THREAD, ARRAY_REF, APPDOMAIN, ASSEMBLY,
 * MODULE and FIELD command sets.
 */
#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/thread-internals.h"

enum {
	CMD_OBJECT_REF_GET_TYPE = 1,
};

ErrorCode
object_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	int objid = decode_id (p, &p, end, &err);
	if (err != ERR_OK)
		return err;
	OrvaObject *obj = NULL;
	err = get_object (objid, &obj);
	if (err != ERR_OK)
		return err;
	if (!obj)
		return ERR_BAD_OBJECT;
	switch (command) {
	case CMD_OBJECT_REF_GET_TYPE:
		buffer_add_typeid (buf, obj->vtable->domain, orva_object_class (obj));
		return ERR_OK;
	default:
		/* The rest of the set comes with the inspection commands. */
		return ERR_UNSUPPORTED;
	}
}

/* The thread object of an id: ERR_BAD_OBJECT for 0, an unknown id or another kind of object. */
static ErrorCode
decode_thread (guint8 *p, guint8 **endbuf, guint8 *end, OrvaInternalThread **thread)
{
	ErrorCode err = ERR_OK;
	int objid = decode_id (p, endbuf, end, &err);
	if (err != ERR_OK)
		return err;
	OrvaObject *obj = NULL;
	err = get_object (objid, &obj);
	if (err != ERR_OK)
		return err;
	if (!obj || orva_object_class (obj) != orva_get_thread_class () || !((OrvaThread *) obj)->internal_thread)
		return ERR_BAD_OBJECT;
	*thread = ((OrvaThread *) obj)->internal_thread;
	return ERR_OK;
}

ErrorCode
thread_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	OrvaInternalThread *thread = NULL;
	ErrorCode err = decode_thread (p, &p, end, &thread);
	if (err != ERR_OK)
		return err;
	switch (command) {
	case CMD_THREAD_GET_FRAME_INFO:
		return thread_get_frame_info (thread, p, end, buf);
	case CMD_THREAD_SET_IP:
		return thread_set_ip (thread, p, end, buf);
	default:
		/* The rest of the set comes with the inspection commands. */
		return ERR_UNSUPPORTED;
	}
}

ErrorCode
string_commands (int, guint8 *, guint8 *, OrvaAgentBuffer *)
{
	return ERR_UNSUPPORTED;
}

ErrorCode
array_commands (int, guint8 *, guint8 *, OrvaAgentBuffer *)
{
	return ERR_UNSUPPORTED;
}

ErrorCode
appdomain_commands (int, guint8 *, guint8 *, OrvaAgentBuffer *)
{
	return ERR_UNSUPPORTED;
}

ErrorCode
assembly_commands (int, guint8 *, guint8 *, OrvaAgentBuffer *)
{
	return ERR_UNSUPPORTED;
}

ErrorCode
module_commands (int, guint8 *, guint8 *, OrvaAgentBuffer *)
{
	return ERR_UNSUPPORTED;
}

ErrorCode
field_commands (int, guint8 *, guint8 *, OrvaAgentBuffer *)
{
	return ERR_UNSUPPORTED;
}
