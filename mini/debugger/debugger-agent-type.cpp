/*
 * debugger-agent-type.cpp: the TYPE command set (a type's description and its methods so far).
 * The dispatcher has made the type's domain current.
 */
#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/loader/image.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"

enum {
	CMD_TYPE_GET_INFO = 1,
	CMD_TYPE_GET_METHODS = 2,
};

/* Bits of the type flags byte. */
enum {
	TYPE_FLAG_POINTER = 2,
	TYPE_FLAG_PRIMITIVE = 4,
	TYPE_FLAG_VALUE_TYPE = 8,
	TYPE_FLAG_ENUM = 16,
	TYPE_FLAG_GENERIC_DEFINITION = 32,
	TYPE_FLAG_GENERIC = 64,
};

static gboolean
is_primitive (OrvaType *t)
{
	if (t->byref)
		return FALSE;
	switch (t->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_R4:
	case ORVA_TYPE_R8:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
		return TRUE;
	default:
		return FALSE;
	}
}

static void
add_type_info (OrvaAgentBuffer *buf, OrvaClass *klass, OrvaDomain *domain)
{
	OrvaType *t = &klass->byval_arg;
	buffer_add_string (buf, klass->name_space);
	buffer_add_string (buf, klass->name);
	char *full = orva_type_get_name_full (t, ORVA_TYPE_NAME_FORMAT_FULL_NAME);
	buffer_add_string (buf, full);
	orvaeg_g_free (full);
	buffer_add_assemblyid (buf, domain, orva_image_get_assembly (klass->image));
	buffer_add_moduleid (buf, domain, klass->image);
	buffer_add_typeid (buf, domain, klass->parent);
	if (klass->rank || t->type == ORVA_TYPE_PTR)
		buffer_add_typeid (buf, domain, klass->element_class);
	else
		buffer_add_id (buf, 0);
	buffer_add_int (buf, klass->type_token);
	buffer_add_byte (buf, klass->rank);
	buffer_add_int (buf, klass->flags);
	guint8 flags = 0;
	if (t->type == ORVA_TYPE_PTR)
		flags |= TYPE_FLAG_POINTER;
	if (is_primitive (t))
		flags |= TYPE_FLAG_PRIMITIVE;
	if (t->type == ORVA_TYPE_VALUETYPE)
		flags |= TYPE_FLAG_VALUE_TYPE;
	if (klass->enumtype)
		flags |= TYPE_FLAG_ENUM;
	if (klass->generic_container)
		flags |= TYPE_FLAG_GENERIC_DEFINITION;
	if (klass->generic_container || klass->generic_class)
		flags |= TYPE_FLAG_GENERIC;
	buffer_add_byte (buf, flags);

	OrvaegPtrArray *nested = orvaeg_g_ptr_array_new ();
	gpointer iter = NULL;
	for (OrvaClass *n; (n = orva_class_get_nested_types (klass, &iter));)
		orvaeg_g_ptr_array_add (nested, n);
	buffer_add_int (buf, nested->len);
	for (guint i = 0; i < nested->len; ++i)
		buffer_add_typeid (buf, domain, (OrvaClass *) orvaeg_g_ptr_array_index (nested, i));
	orvaeg_g_ptr_array_free (nested, TRUE);

	if (CHECK_PROTOCOL_VERSION (2, 12)) {
		if (klass->generic_container)
			buffer_add_typeid (buf, domain, klass);
		else if (klass->generic_class)
			buffer_add_typeid (buf, domain, klass->generic_class->container_class);
		else
			buffer_add_id (buf, 0);
	}
	if (CHECK_PROTOCOL_VERSION (2, 15)) {
		if (klass->generic_class) {
			OrvaGenericInst *inst = klass->generic_class->context.class_inst;
			buffer_add_int (buf, inst ? (int) inst->type_argc : 0);
			for (guint32 i = 0; inst && i < inst->type_argc; ++i)
				buffer_add_typeid (buf, domain, orva_class_from_orva_type (inst->type_argv [i]));
		} else if (klass->generic_container) {
			OrvaGenericContainer *container = klass->generic_container;
			buffer_add_int (buf, (int) container->type_argc);
			for (guint32 i = 0; i < container->type_argc; ++i)
				buffer_add_typeid (buf, domain,
				        orva_class_from_generic_parameter (&container->type_params [i], klass->image, FALSE));
		} else {
			buffer_add_int (buf, 0);
		}
	}
}

ErrorCode
type_commands_internal (int command, OrvaClass *klass, OrvaDomain *domain, guint8 *, guint8 *, OrvaAgentBuffer *buf)
{
	switch (command) {
	case CMD_TYPE_GET_INFO:
		add_type_info (buf, klass, domain);
		return ERR_OK;
	case CMD_TYPE_GET_METHODS: {
		orva_class_setup_methods (klass);
		OrvaegPtrArray *methods = orvaeg_g_ptr_array_new ();
		gpointer iter = NULL;
		for (OrvaMethod *m; (m = orva_class_get_methods (klass, &iter));)
			orvaeg_g_ptr_array_add (methods, m);
		buffer_add_int (buf, methods->len);
		for (guint i = 0; i < methods->len; ++i)
			buffer_add_methodid (buf, domain, (OrvaMethod *) orvaeg_g_ptr_array_index (methods, i));
		orvaeg_g_ptr_array_free (methods, TRUE);
		return ERR_OK;
	}
	default:
		/* The rest of the set comes with the inspection commands. */
		return ERR_UNSUPPORTED;
	}
}
