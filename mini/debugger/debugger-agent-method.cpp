/*
 * debugger-agent-method.cpp: the METHOD command set (name, declaring type and generic shape so
 * far). The dispatcher has made the method's domain current.
 */
#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"

enum {
	CMD_METHOD_GET_NAME = 1,
	CMD_METHOD_GET_DECLARING_TYPE = 2,
	CMD_METHOD_GET_INFO = 6,
};

/* The generic definition a client groups instances under: a generic method of a constructed
 * class is reported as a member of that constructed class. */
static OrvaMethod *
generic_definition (OrvaMethod *method)
{
	if (method->is_generic)
		return method;
	OrvaMethodInflated *imethod = (OrvaMethodInflated *) method;
	OrvaMethod *result = imethod->declaring;
	if (imethod->context.class_inst) {
		OrvaGenericContext *ctx = orva_class_get_context (method->klass);
		if (ctx) {
			OrvaGenericContext class_ctx = { ctx->class_inst, NULL };
			OrvaMethod *inflated = orva_class_inflate_generic_method (result, &class_ctx);
			if (inflated)
				result = inflated;
		}
	}
	return result;
}

static void
add_method_info (OrvaAgentBuffer *buf, OrvaMethod *method, OrvaDomain *domain)
{
	buffer_add_int (buf, method->flags);
	buffer_add_int (buf, method->iflags);
	buffer_add_int (buf, method->token);
	if (!CHECK_PROTOCOL_VERSION (2, 12))
		return;
	OrvaMethodSignature *sig = orva_method_signature (method);
	int sig_params = sig ? (int) sig->generic_param_count : 0;
	guint8 attrs = 0;
	if (method->is_generic)
		attrs |= 1;
	if (sig_params)
		attrs |= 2;
	buffer_add_byte (buf, attrs);
	if (method->is_generic || method->is_inflated)
		buffer_add_methodid (buf, domain, generic_definition (method));
	else
		buffer_add_id (buf, 0);
	if (!CHECK_PROTOCOL_VERSION (2, 15))
		return;
	if (!sig_params) {
		buffer_add_int (buf, 0);
	} else if (method->is_inflated) {
		OrvaGenericInst *inst = ((OrvaMethodInflated *) method)->context.method_inst;
		buffer_add_int (buf, inst ? (int) inst->type_argc : 0);
		for (guint32 i = 0; inst && i < inst->type_argc; ++i)
			buffer_add_typeid (buf, domain, orva_class_from_orva_type (inst->type_argv [i]));
	} else if (method->is_generic) {
		OrvaGenericContainer *container = orva_method_get_generic_container (method);
		int count = container ? (int) container->type_argc : 0;
		buffer_add_int (buf, count);
		for (int i = 0; i < count; ++i)
			buffer_add_typeid (buf, domain,
			        orva_class_from_generic_parameter (&container->type_params [i], method->klass->image, TRUE));
	} else {
		buffer_add_int (buf, 0);
	}
}

ErrorCode
method_commands_internal (int command, OrvaMethod *method, OrvaDomain *domain, guint8 *, guint8 *,
        OrvaAgentBuffer *buf)
{
	switch (command) {
	case CMD_METHOD_GET_NAME:
		buffer_add_string (buf, method->name);
		return ERR_OK;
	case CMD_METHOD_GET_DECLARING_TYPE:
		buffer_add_typeid (buf, domain, method->klass);
		return ERR_OK;
	case CMD_METHOD_GET_INFO:
		add_method_info (buf, method, domain);
		return ERR_OK;
	default:
		/* The rest of the set comes with the inspection commands. */
		return ERR_UNSUPPORTED;
	}
}
