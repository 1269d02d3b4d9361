/*
 * debugger-agent-objects.cpp: the OBJECT_REF command set (an object's type so far).
 */
#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/runtime/object-internals.h"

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
