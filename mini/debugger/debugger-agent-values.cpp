/*
 * debugger-agent-values.cpp: values, object ids and typed ids as the client sees them. A value is
 * a tag and a payload; an object id names one live object for as long as the agent runs; a typed
 * id names one runtime record (type, method, ...) in one domain. Everything read from the client
 * is checked against the packet's end and against the tables before it is used.
 */
#include <string.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "mini/driver/jit-startup.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/attributes.h"
#include "metadata/loader/loader.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"
#include "metadata/types/generic-sets.h"


/* ---- Typed ids ---- */

/* Per kind: id n is entry n - 1; entries are never removed, so ids are never reused. */
static OrvaegPtrArray *ids [ID_NUM];

// Repeatable: it fills only the slots that are still NULL, so a later call keeps the ids already
// issued. get_id relies on this to set the arrays up on first use.
void
ids_init (void)
{
	orva_debugger_agent_lock ();
	for (int i = 0; i < ID_NUM; ++i)
		if (!ids [i])
			ids [i] = orvaeg_g_ptr_array_new ();
	orva_debugger_agent_unlock ();
}

// The arrays own the OrvaAgentId records, while each domain's val_to_id maps only borrow them.
// Call this once no domain map will be consulted again, or get_id would read freed records.
void
ids_cleanup (void)
{
	orva_debugger_agent_lock ();
	for (int i = 0; i < ID_NUM; ++i) {
		if (!ids [i])
			continue;
		for (guint j = 0; j < ids [i]->len; ++j)
			orvaeg_g_free (orvaeg_g_ptr_array_index (ids [i], j));
		orvaeg_g_ptr_array_free (ids [i], TRUE);
		// NULL lets ids_init build a new array, and until then decode_ptr_id treats every nonzero
		// id of this kind as never issued.
		ids [i] = NULL;
	}
	orva_debugger_agent_unlock ();
}

// Creates the domain's agent record on first use and returns the same one afterwards. The result
// is NULL only when the domain has no runtime_info to hang the record on.
OrvaAgentDomainInfo *
get_agent_domain_info (OrvaDomain *domain)
{
	OrvaJitDomainInfo *jit = (OrvaJitDomainInfo *) domain->runtime_info;
	if (!jit)
		return NULL;
	// The lock spans both the test and the creation, so two threads cannot each build a record and
	// lose one.
	orva_domain_lock (domain);
	OrvaAgentDomainInfo *info = (OrvaAgentDomainInfo *) jit->agent_info;
	if (!info) {
		info = (OrvaAgentDomainInfo *) orvaeg_malloc0 (sizeof (OrvaAgentDomainInfo));
		/* The value-to-id maps come with their first id; these tables with the record. The
		 * record is malloc memory the collector does not scan: without the root the table of
		 * loaded classes is collected and its memory reused under it. */
		orva_gc_register_root ((char *) &info->loaded_classes, sizeof (gpointer), NULL);
		info->loaded_classes = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_CONSERVATIVE_GC);
		// Keyed by pointer; each value is an array that owns its strings, as free_source_files
		// shows at teardown.
		info->source_files = orvaeg_g_hash_table_new (NULL, NULL);
		// Both name tables compare keys by content and own them, and their values are singly
		// linked lists. Keys put in must therefore be heap copies, since free_key_and_list frees
		// them.
		info->source_file_to_class = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
		info->source_file_to_class_ignorecase = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
		jit->agent_info = info;
	}
	orva_domain_unlock (domain);
	return info;
}

// Gives a value one id per kind and domain: the first request issues it, later ones find it in the
// domain's map. NULL becomes 0, which decode_ptr_id turns back into NULL without an error.
int
get_id (OrvaDomain *domain, OrvaIdKind kind, gpointer val)
{
	if (!val)
		return 0;
	if (!ids [0])
		ids_init ();
	// Locks nest as loader, then domain, then agent; keep this order in new code that needs more
	// than one of them.
	orva_loader_lock ();
	OrvaAgentDomainInfo *info = get_agent_domain_info (domain);
	orvaeg_assert (info);
	orva_domain_lock (domain);
	if (!info->val_to_id [kind])
		info->val_to_id [kind] = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, NULL);
	OrvaAgentId *id = (OrvaAgentId *) orvaeg_g_hash_table_lookup (info->val_to_id [kind], val);
	if (!id) {
		// The map belongs to one domain and is covered by the domain lock, but the array is shared
		// by all domains, so choosing the number and appending the record need the agent lock as
		// one step.
		orva_debugger_agent_lock ();
		id = (OrvaAgentId *) orvaeg_malloc0 (sizeof (OrvaAgentId));
		// With two records already in the array the new id is 3 and the record lands at index 2,
		// which is where decode_ptr_id looks for it.
		id->id = (int) ids [kind]->len + 1;
		id->domain = domain;
		id->value = val;
		orvaeg_g_ptr_array_add (ids [kind], id);
		orva_debugger_agent_unlock ();
		orvaeg_g_hash_table_insert (info->val_to_id [kind], val, id);
	}
	int res = id->id;
	orva_domain_unlock (domain);
	orva_loader_unlock ();
	return res;
}

int
buffer_add_ptr_id (OrvaAgentBuffer *buf, OrvaDomain *domain, OrvaIdKind kind, gpointer val)
{
	int id = get_id (domain, kind, val);
	buffer_add_id (buf, id);
	return id;
}

// Turns an id from the client back into its pointer. NULL comes back both for id 0, with err left
// as it was, and for failures, which set err; callers must preset err to ERR_OK and handle NULL
// separately. Where domain is passed, it is filled only on full success.
gpointer
decode_ptr_id (guint8 *buf, guint8 **endbuf, guint8 *limit, OrvaIdKind kind, OrvaDomain **domain, ErrorCode *err)
{
	ErrorCode e = ERR_OK;
	int id = decode_id (buf, endbuf, limit, &e);
	if (domain)
		*domain = NULL;
	if (e != ERR_OK) {
		*err = e;
		return NULL;
	}
	if (id == 0)
		return NULL;
	// Domain and value are copied out under the lock because freeing a domain clears the record's
	// domain under the same lock, and an append may move the array's storage.
	orva_debugger_agent_lock ();
	OrvaAgentId *res = NULL;
	if (id > 0 && ids [kind] && (guint) id <= ids [kind]->len)
		res = (OrvaAgentId *) orvaeg_g_ptr_array_index (ids [kind], id - 1);
	OrvaDomain *d = res ? res->domain : NULL;
	gpointer value = res ? res->value : NULL;
	orva_debugger_agent_unlock ();
	if (!res) {
		/* Never issued. */
		*err = ERR_BAD_ARGUMENT;
		return NULL;
	}
	// The id was issued, but orva_debugger_agent_free_domain_info has since cleared its domain.
	// The value may point to freed memory, so it is not returned.
	if (!d) {
		DEBUG_PRINTF (0, "ERR_UNLOADED, id=%d, type=%d.\n", id, kind);
		*err = ERR_UNLOADED;
		return NULL;
	}
	if (domain)
		*domain = d;
	return value;
}

// Callers use the result only as a yes or no; the prefix itself is spelled out in their format
// strings.
static const char *
dbg_prefix_fmt (void)
{
	return is_debugger_thread () ? "[dbg]" : NULL;
}

void
buffer_add_typeid (OrvaAgentBuffer *buf, OrvaDomain *domain, OrvaClass *klass)
{
	buffer_add_ptr_id (buf, domain, ID_TYPE, klass);
	// The full name is allocated, so it is built only when the log level will print it, and freed
	// right after.
	if (log_level >= 2 && klass) {
		char *name = orva_class_full_name (klass);
		if (dbg_prefix_fmt ())
			DEBUG_PRINTF (2, "[dbg]   send class [%s]\n", name);
		else
			DEBUG_PRINTF (2, "[%p]   send class [%s]\n", (gpointer) (gsize) orva_native_thread_id_get (), name);
		orvaeg_g_free (name);
	}
}

void
buffer_add_methodid (OrvaAgentBuffer *buf, OrvaDomain *domain, OrvaMethod *method)
{
	buffer_add_ptr_id (buf, domain, ID_METHOD, method);
	if (log_level >= 2 && method)
		DEBUG_PRINTF (2, "[dbg]   send method [%s]\n", orva_method_get_name (method));
}

void
buffer_add_assemblyid (OrvaAgentBuffer *buf, OrvaDomain *domain, gpointer assembly)
{
	int id = buffer_add_ptr_id (buf, domain, ID_ASSEMBLY, assembly);
	(void) id;
}

void
buffer_add_moduleid (OrvaAgentBuffer *buf, OrvaDomain *domain, gpointer image)
{
	buffer_add_ptr_id (buf, domain, ID_MODULE, image);
}

void
buffer_add_fieldid (OrvaAgentBuffer *buf, OrvaDomain *domain, gpointer field)
{
	buffer_add_ptr_id (buf, domain, ID_FIELD, field);
}

void
buffer_add_propertyid (OrvaAgentBuffer *buf, OrvaDomain *domain, gpointer property)
{
	buffer_add_ptr_id (buf, domain, ID_PROPERTY, property);
}

// The domain is both owner and value here, so once it is freed its own id answers ERR_UNLOADED
// like the other ids issued in it.
void
buffer_add_domainid (OrvaAgentBuffer *buf, OrvaDomain *domain)
{
	buffer_add_ptr_id (buf, domain, ID_DOMAIN, domain);
}

// Frees the strings and the array of one entry. The key is not touched: source_files does not own
// its keys.
static void
free_source_files (gpointer, gpointer value, gpointer)
{
	OrvaegPtrArray *files = (OrvaegPtrArray *) value;
	for (guint i = 0; i < files->len; ++i)
		orvaeg_g_free (orvaeg_g_ptr_array_index (files, i));
	orvaeg_g_ptr_array_free (files, TRUE);
}

// Frees the key string and the list cells, but not what the cells point to.
static void
free_key_and_list (gpointer key, gpointer value, gpointer)
{
	orvaeg_g_free (key);
	orvaeg_g_slist_free ((OrvaegSList *) value);
}

// Drops the domain's maps and tables, then marks its ids as unloaded. The id records outlive the
// domain, so a client still holding an old id gets an error instead of another domain's record.
extern "C" void
orva_debugger_agent_free_domain_info (OrvaDomain *domain)
{
	OrvaJitDomainInfo *jit = (OrvaJitDomainInfo *) domain->runtime_info;
	OrvaAgentDomainInfo *info = jit ? (OrvaAgentDomainInfo *) jit->agent_info : NULL;
	if (info) {
		for (int i = 0; i < ID_NUM; ++i)
			if (info->val_to_id [i])
				orvaeg_g_hash_table_destroy (info->val_to_id [i]);
		if (info->loaded_classes)
			orva_g_hash_table_destroy (info->loaded_classes);
		// The root is an address inside info, so it has to be withdrawn before info is freed, or
		// the collector would go on scanning released memory.
		orva_gc_deregister_root ((char *) &info->loaded_classes);
		if (info->source_files) {
			orvaeg_g_hash_table_foreach (info->source_files, free_source_files, NULL);
			orvaeg_g_hash_table_destroy (info->source_files);
		}
		if (info->source_file_to_class) {
			orvaeg_g_hash_table_foreach (info->source_file_to_class, free_key_and_list, NULL);
			orvaeg_g_hash_table_destroy (info->source_file_to_class);
		}
		if (info->source_file_to_class_ignorecase) {
			orvaeg_g_hash_table_foreach (info->source_file_to_class_ignorecase, free_key_and_list, NULL);
			orvaeg_g_hash_table_destroy (info->source_file_to_class_ignorecase);
		}
		orvaeg_g_free (info);
		jit->agent_info = NULL;
	}

	// Runs even if the domain never had an agent record; the arrays are global, so entries are
	// matched by their domain pointer.
	orva_debugger_agent_lock ();
	for (int i = 0; i < ID_NUM; ++i) {
		if (!ids [i])
			continue;
		for (guint j = 0; j < ids [i]->len; ++j) {
			OrvaAgentId *id = (OrvaAgentId *) orvaeg_g_ptr_array_index (ids [i], j);
			// The entry is cleared, not removed: removal would shift later entries and make their
			// ids name the wrong records.
			if (id->domain == domain)
				id->domain = NULL;
		}
	}
	orva_debugger_agent_unlock ();
	forget_domain (domain);
}

/* ---- Object ids ---- */

static gint32 objref_id;
/* id -> OrvaObjRef (owns the records) and complemented address -> OrvaObjRef: the collector
 * sees no pointer to the objects here. Loader lock. */
static OrvaegHashTable *objrefs, *obj_to_objref;
/* Objects a client has seen while suspended stay alive until it resumes (debug_mutex). */
static OrvaGHashTable *suspended_objs;

// Value destructor of objrefs, the table that owns the records. obj_to_objref shares the same
// pointers and has no destructor, so a record is freed once.
static void
free_objref (gpointer value)
{
	OrvaObjRef *o = (OrvaObjRef *) value;
	orva_gchandle_free (o->handle);
	orvaeg_g_free (o);
}

// The caller holds the loader lock. objrefs doubles as the flag for all three tables, so they must
// be created together.
static void
objrefs_init (void)
{
	if (objrefs)
		return;
	objrefs = orvaeg_g_hash_table_new_full (NULL, NULL, NULL, free_objref);
	obj_to_objref = orvaeg_g_hash_table_new (NULL, NULL);
	// Keys are traced by the collector, so being in this table keeps an object alive; the handles
	// in OrvaObjRef are weak and do not.
	suspended_objs = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_KEY_GC);
}

// Returns the record that carries the object's id, making one on first sight. NULL gives NULL,
// which buffer_add_objid sends as id 0.
OrvaObjRef *
get_objref (OrvaObject *obj)
{
	if (!obj)
		return NULL;
	orva_loader_lock ();
	objrefs_init ();
	orva_loader_unlock ();

	// While suspended, the object is held strongly so that the id about to be sent still resolves
	// when the client asks about it. When running, only the weak handle remains and the object may
	// be collected.
	if (suspend_count) {
		orva_debugger_agent_lock ();
		orva_g_hash_table_insert (suspended_objs, obj, NULL);
		orva_debugger_agent_unlock ();
	}

	// The key is the bitwise complement of the address, so 0x1000 is stored as 0x...EFFF. An
	// object is recognised by its address, hence the handle check below before a hit is believed.
	gpointer key = (gpointer) ~(gsize) obj;
	orva_loader_lock ();
	OrvaObjRef *ref = (OrvaObjRef *) orvaeg_g_hash_table_lookup (obj_to_objref, key);
	/* The address may belong to a new object since the old one was collected. */
	if (ref && orva_gchandle_get_target (ref->handle) != obj)
		ref = NULL;
	// When an address has been reused, the old record stays in objrefs under its old id, whose
	// handle no longer yields an object. The new object gets a fresh id, and the replace below
	// redirects the address to it.
	if (!ref) {
		ref = (OrvaObjRef *) orvaeg_malloc0 (sizeof (OrvaObjRef));
		// Incremented before use, so the first id is 1 and 0 stays free to mean null.
		ref->id = __atomic_add_fetch (&objref_id, 1, __ATOMIC_SEQ_CST);
		ref->handle = orva_gchandle_new_weakref (obj, FALSE);
		orvaeg_g_hash_table_insert (objrefs, GINT_TO_POINTER (ref->id), ref);
		orvaeg_g_hash_table_replace (obj_to_objref, key, ref);
	}
	orva_loader_unlock ();
	return ref;
}

void
buffer_add_objid (OrvaAgentBuffer *buf, OrvaObject *o)
{
	OrvaObjRef *ref = get_objref (o);
	buffer_add_id (buf, ref ? ref->id : 0);
}

// Resolves an object id to a live object. Unlike decode_ptr_id, id 0 is an error here, as are ids
// never issued and objects already collected; obj is then NULL.
ErrorCode
get_object (int objid, OrvaObject **obj)
{
	*obj = NULL;
	if (objid == 0 || !objrefs)
		return ERR_BAD_OBJECT;
	orva_loader_lock ();
	OrvaObjRef *ref = (OrvaObjRef *) orvaeg_g_hash_table_lookup (objrefs, GINT_TO_POINTER (objid));
	OrvaObject *o = ref ? orva_gchandle_get_target (ref->handle) : NULL;
	orva_loader_unlock ();
	if (!o)
		return ERR_BAD_OBJECT;
	// The handle is weak, so an object looked up during a suspension is held in the same way as
	// one sent in get_objref.
	if (suspend_count) {
		orva_debugger_agent_lock ();
		orva_g_hash_table_insert (suspended_objs, o, NULL);
		orva_debugger_agent_unlock ();
	}
	*obj = o;
	return ERR_OK;
}

// Ends the strong hold but keeps the table for the next suspension. Ids stay valid for objects
// that something else keeps alive.
void
clear_suspended_objs (void)
{
	orva_debugger_agent_lock ();
	if (suspended_objs)
		orva_g_hash_table_foreach_remove (suspended_objs, true_pred, NULL);
	orva_debugger_agent_unlock ();
}

/* ---- Values ---- */

gboolean
field_counts_on_wire (gpointer f)
{
	// The count, the encoder and the decoder all filter through this test. If one of them used
	// another rule, the client and the agent would disagree on where each field starts. Statics
	// are left out because they have no storage inside the value.
	OrvaClassField *field = (OrvaClassField *) f;
	if (field->type->attrs & FIELD_ATTRIBUTE_STATIC)
		return FALSE;
	// Both parts are needed: a field named _Deleted without one of the special-name flags is an
	// ordinary field and still counts.
	if ((field->type->attrs & (FIELD_ATTRIBUTE_SPECIAL_NAME | FIELD_ATTRIBUTE_RT_SPECIAL_NAME)) && field->name &&
	        !strcmp (field->name, "_Deleted"))
		return FALSE;
	return TRUE;
}

// The number written ahead of a struct's fields by buffer_add_vtype and demanded back by
// decode_vtype.
static int
count_wire_fields (OrvaClass *klass)
{
	int n = 0;
	gpointer iter = NULL;
	OrvaClassField *f;
	while ((f = orva_class_get_fields (klass, &iter)))
		if (field_counts_on_wire (f))
			n++;
	return n;
}

static void buffer_add_vtype (OrvaAgentBuffer *buf, OrvaClass *klass, guint8 *data, gboolean boxed,
        OrvaDomain *domain, OrvaegHashTable *parent_vtypes);

// Sends a reference as a null tag, as the contents of a boxed value, or as a type tag followed by
// an object id. A box is sent by content, so the client gets no id for it.
static void
buffer_add_reference (OrvaAgentBuffer *buf, OrvaObject *obj, OrvaDomain *domain, OrvaegHashTable *parent_vtypes)
{
	if (!obj) {
		buffer_add_byte (buf, VALUE_TAG_NULL);
		return;
	}
	OrvaClass *klass = obj->vtable->klass;
	if (klass->valuetype) {
		buffer_add_vtype (buf, klass, (guint8 *) orva_object_unbox (obj), TRUE, domain, parent_vtypes);
		return;
	}
	// Instances of generic classes are tagged as plain classes, since is_object_tag does not
	// accept ORVA_TYPE_GENERICINST when the value comes back. Arrays are tested first and keep
	// their array tag.
	guint8 tag;
	if (klass->rank)
		tag = klass->byval_arg.type;
	else if (klass->byval_arg.type == ORVA_TYPE_GENERICINST)
		tag = ORVA_TYPE_CLASS;
	else
		tag = klass->byval_arg.type;
	buffer_add_byte (buf, tag);
	buffer_add_objid (buf, obj);
}

// Writes tag, enum flag, type id, field count and then the fields, each with its own tag.
// parent_vtypes maps the data address of each box now being written to its position; only boxes
// are entered, because a cycle has to pass through a reference.
static void
buffer_add_vtype (OrvaAgentBuffer *buf, OrvaClass *klass, guint8 *data, gboolean boxed, OrvaDomain *domain,
        OrvaegHashTable *parent_vtypes)
{
	OrvaegHashTable *own = NULL;
	if (boxed) {
		if (!parent_vtypes)
			parent_vtypes = own = orvaeg_g_hash_table_new (NULL, NULL);
		gpointer pos = orvaeg_g_hash_table_lookup (parent_vtypes, data);
		if (pos) {
			/* A box that holds itself: name the enclosing value instead of recursing. */
			if (CHECK_PROTOCOL_VERSION (2, 33)) {
				// Positions are stored one higher than sent, so that a lookup result of NULL means
				// absent. The outermost box is stored as 1 and sent as 0, a box inside it is
				// stored as 2 and sent as 1.
				buffer_add_byte (buf, VALUE_TAG_PARENT_VTYPE);
				buffer_add_int (buf, GPOINTER_TO_INT (pos) - 1);
			} else {
				buffer_add_byte (buf, VALUE_TAG_NULL);
			}
			return;
		}
		orvaeg_g_hash_table_insert (parent_vtypes, data,
		        GINT_TO_POINTER ((int) orvaeg_g_hash_table_size (parent_vtypes) + 1));
	}
	buffer_add_byte (buf, ORVA_TYPE_VALUETYPE);
	buffer_add_byte (buf, klass->enumtype);
	buffer_add_typeid (buf, domain, klass);
	buffer_add_int (buf, count_wire_fields (klass));
	gpointer iter = NULL;
	OrvaClassField *f;
	while ((f = orva_class_get_fields (klass, &iter))) {
		if (!field_counts_on_wire (f))
			continue;
		// Field offsets count from the start of a boxed object, while data points past the header.
		// With a 16-byte header, a field at offset 16 is read at data + 0. as_vtype is FALSE so
		// that a primitive whose class has a field of its own type is not wrapped again without
		// end.
		buffer_add_value_full (buf, f->type, data + f->offset - sizeof (OrvaObject), domain, FALSE, parent_vtypes);
	}
	if (boxed) {
		// Leaving takes the box off the map, so the map holds just the enclosing boxes: its size
		// equals the nesting depth, and a box met twice side by side is written in full both
		// times.
		orvaeg_g_hash_table_remove (parent_vtypes, data);
		if (own)
			orvaeg_g_hash_table_destroy (own);
	}
}

// Writes the value of type t stored at addr. With as_vtype a primitive is sent as its struct, with
// type id and fields, instead of as a bare number.
void
buffer_add_value_full (OrvaAgentBuffer *buf, OrvaType *t, void *addr, OrvaDomain *domain, gboolean as_vtype,
        OrvaegHashTable *parent_vtypes)
{
	if (t->byref) {
		// For a byref type addr holds the address of the real slot, so one more step is taken
		// before reading.
		addr = *(gpointer *) addr;
		if (!addr) {
			buffer_add_byte (buf, VALUE_TAG_NULL);
			return;
		}
	}
	if (as_vtype) {
		switch (t->type) {
		case ORVA_TYPE_BOOLEAN: case ORVA_TYPE_CHAR: case ORVA_TYPE_I1: case ORVA_TYPE_U1:
		case ORVA_TYPE_I2: case ORVA_TYPE_U2: case ORVA_TYPE_I4: case ORVA_TYPE_U4:
		case ORVA_TYPE_I8: case ORVA_TYPE_U8: case ORVA_TYPE_R4: case ORVA_TYPE_R8:
		case ORVA_TYPE_I: case ORVA_TYPE_U: case ORVA_TYPE_PTR:
			buffer_add_vtype (buf, orva_class_from_orva_type (t), (guint8 *) addr, FALSE, domain, parent_vtypes);
			return;
		default:
			break;
		}
	}
	guint8 *p = (guint8 *) addr;
	switch (t->type) {
	case ORVA_TYPE_VOID:
		buffer_add_byte (buf, t->type);
		break;
	// Small values are sign-extended whatever their type: an unsigned byte of 200 goes out as
	// 0xFFFFFFC8, and the receiver must keep only the low byte. decode_value_internal does the
	// same on the way in.
	case ORVA_TYPE_BOOLEAN: case ORVA_TYPE_I1: case ORVA_TYPE_U1:
		buffer_add_byte (buf, t->type);
		buffer_add_int (buf, (guint32) (gint32) * (gint8 *) p);
		break;
	case ORVA_TYPE_CHAR: case ORVA_TYPE_I2: case ORVA_TYPE_U2:
		buffer_add_byte (buf, t->type);
		buffer_add_int (buf, (guint32) (gint32) * (gint16 *) p);
		break;
	// Floats go out as raw bits, not converted: 1.0f is sent as 0x3F800000.
	case ORVA_TYPE_I4: case ORVA_TYPE_U4: case ORVA_TYPE_R4:
		buffer_add_byte (buf, t->type);
		buffer_add_int (buf, *(guint32 *) p);
		break;
	case ORVA_TYPE_I8: case ORVA_TYPE_U8: case ORVA_TYPE_R8:
		buffer_add_byte (buf, t->type);
		buffer_add_long (buf, *(guint64 *) p);
		break;
	// Eight bytes whatever the pointer size; a 32-bit pointer is sign-extended.
	case ORVA_TYPE_PTR:
		buffer_add_byte (buf, ORVA_TYPE_PTR);
		buffer_add_long (buf, (guint64) (gint64) (gssize) * (gpointer *) p);
		break;
	// Native integers go as structs even without as_vtype, and the decoder accepts them only in
	// that form.
	case ORVA_TYPE_I: case ORVA_TYPE_U:
		buffer_add_vtype (buf, orva_class_from_orva_type (t), p, FALSE, domain, parent_vtypes);
		break;
	case ORVA_TYPE_STRING: case ORVA_TYPE_CLASS: case ORVA_TYPE_ARRAY: case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
		buffer_add_reference (buf, *(OrvaObject **) p, domain, parent_vtypes);
		break;
	case ORVA_TYPE_VALUETYPE:
		buffer_add_vtype (buf, orva_class_from_orva_type (t), p, FALSE, domain, parent_vtypes);
		break;
	case ORVA_TYPE_GENERICINST:
		if (orva_type_generic_inst_is_valuetype (t))
			buffer_add_vtype (buf, orva_class_from_orva_type (t), p, FALSE, domain, parent_vtypes);
		else
			buffer_add_reference (buf, *(OrvaObject **) p, domain, parent_vtypes);
		break;
	default:
		/* Typed references, generic parameters, function pointers: no wire form. */
		buffer_add_byte (buf, VALUE_TAG_NULL);
		break;
	}
}

void
buffer_add_value (OrvaAgentBuffer *buf, OrvaType *t, void *addr, OrvaDomain *domain)
{
	buffer_add_value_full (buf, t, addr, domain, FALSE, NULL);
}

static ErrorCode decode_value_internal (OrvaType *t, int type, OrvaDomain *domain, guint8 *addr, guint8 *buf,
        guint8 **endbuf, guint8 *limit);

// Reads the part of a struct after its tag, which the caller has consumed. t may be NULL when the
// caller has already checked the class against the slot. Fields are stored as they are read, so
// after an error addr may be partly filled.
static ErrorCode
decode_vtype (OrvaType *t, OrvaDomain *domain, guint8 *addr, guint8 *buf, guint8 **endbuf, guint8 *limit)
{
	ErrorCode err = ERR_OK;
	guint8 *start = buf;
	int is_enum = decode_byte (buf, &buf, limit, &err);
	if (err != ERR_OK)
		return err;
	if (is_enum)
		return ERR_UNSUPPORTED;
	OrvaDomain *d = NULL;
	OrvaClass *klass = (OrvaClass *) decode_ptr_id (buf, &buf, limit, ID_TYPE, &d, &err);
	if (err != ERR_OK)
		return err;
	if (!klass || !klass->valuetype)
		return ERR_BAD_ARGUMENT;
	// The type id in the packet must name exactly the slot's class, because its field offsets are
	// what the loop below writes through.
	if (t && orva_class_from_orva_type (t) != klass) {
		DEBUG_PRINTF (1, "[%p] Expected value of type %s, got %s.\n",
		        (gpointer) (gsize) orva_native_thread_id_get (), orva_class_get_name (orva_class_from_orva_type (t)),
		        orva_class_get_name (klass));
		return ERR_BAD_ARGUMENT;
	}
	int nfields = decode_int (buf, &buf, limit, &err);
	if (err != ERR_OK)
		return err;
	// A struct with two instance fields and one static must announce 2. Any other count means the
	// two sides see different layouts, and it is refused before a field is written.
	if (nfields != count_wire_fields (klass))
		return ERR_BAD_ARGUMENT;
	gpointer iter = NULL;
	OrvaClassField *f;
	while ((f = orva_class_get_fields (klass, &iter))) {
		if (!field_counts_on_wire (f))
			continue;
		// Each field brings its own tag, so nested structs, references and nullables go through
		// the same checks as a top-level value.
		err = decode_value (f->type, domain, addr + f->offset - sizeof (OrvaObject), buf, &buf, limit);
		if (err != ERR_OK)
			return err;
	}
	(void) start;
	*endbuf = buf;
	return ERR_OK;
}

static gboolean
is_object_tag (int tag)
{
	return tag == ORVA_TYPE_OBJECT || tag == ORVA_TYPE_STRING || tag == ORVA_TYPE_CLASS || tag == ORVA_TYPE_ARRAY ||
	       tag == ORVA_TYPE_SZARRAY;
}

/* The bytes of a slot whose value travels as an int. */
static size_t
narrow_slot_width (int type)
{
	switch (type) {
	case ORVA_TYPE_BOOLEAN: case ORVA_TYPE_I1: case ORVA_TYPE_U1:
		return 1;
	case ORVA_TYPE_CHAR: case ORVA_TYPE_I2: case ORVA_TYPE_U2:
		return 2;
	default:
		return 4;
	}
}

// Decodes a value whose tag has already been read into type. It first checks that the tag suits
// the slot, then reads by the slot's type, not the tag's. endbuf moves only on success.
static ErrorCode
decode_value_internal (OrvaType *t, int type, OrvaDomain *domain, guint8 *addr, guint8 *buf, guint8 **endbuf,
        guint8 *limit)
{
	ErrorCode err = ERR_OK;
	gboolean agrees;
	switch (t->type) {
	// The tag depends on direction: buffer_add_value_full writes a pointer under ORVA_TYPE_PTR,
	// but one sent by the client must carry ORVA_TYPE_I8.
	case ORVA_TYPE_PTR:
		/* Pointers travel as longs. */
		agrees = type == ORVA_TYPE_I8;
		break;
	case ORVA_TYPE_I: case ORVA_TYPE_U:
		agrees = type == ORVA_TYPE_VALUETYPE;
		break;
	case ORVA_TYPE_GENERICINST:
		agrees = orva_type_is_reference (t) || type == ORVA_TYPE_VALUETYPE;
		break;
	// Reference slots pass with any tag here; the reference branch below sorts out which ones it
	// can store.
	default:
		agrees = type == (int) t->type || orva_type_is_reference (t);
		break;
	}
	if (!agrees) {
		DEBUG_PRINTF (1, "[%p] Expected value of type %s, got 0x%0x.\n", (gpointer) (gsize) orva_native_thread_id_get (),
		        orva_class_get_name (orva_class_from_orva_type (t)), type);
		return ERR_BAD_ARGUMENT;
	}

	switch (t->type) {
	case ORVA_TYPE_BOOLEAN: case ORVA_TYPE_I1: case ORVA_TYPE_U1:
	case ORVA_TYPE_CHAR: case ORVA_TYPE_I2: case ORVA_TYPE_U2:
	case ORVA_TYPE_I4: case ORVA_TYPE_U4: case ORVA_TYPE_R4: {
		/* Travels as an int; the slot keeps its low bytes (little-endian). */
		int v = decode_int (buf, &buf, limit, &err);
		if (err != ERR_OK)
			return err;
		// Only the slot's own bytes are written: 0x1FF sent for a byte slot stores 0xFF, and
		// copying all four bytes would overwrite the neighbouring fields.
		memcpy (addr, &v, narrow_slot_width (t->type));
		break;
	}
	case ORVA_TYPE_I8: case ORVA_TYPE_U8: case ORVA_TYPE_R8: {
		gint64 v = decode_long (buf, &buf, limit, &err);
		if (err != ERR_OK)
			return err;
		*(gint64 *) addr = v;
		break;
	}
	case ORVA_TYPE_PTR: {
		gint64 v = decode_long (buf, &buf, limit, &err);
		if (err != ERR_OK)
			return err;
		*(gpointer *) addr = (gpointer) (gsize) v;
		break;
	}
	case ORVA_TYPE_VALUETYPE: case ORVA_TYPE_I: case ORVA_TYPE_U:
		err = decode_vtype (t, domain, addr, buf, &buf, limit);
		if (err != ERR_OK)
			return err;
		break;
	case ORVA_TYPE_GENERICINST:
		if (!orva_type_is_reference (t)) {
			err = decode_vtype (t, domain, addr, buf, &buf, limit);
			if (err != ERR_OK)
				return err;
			break;
		}
		/* fall through */
	case ORVA_TYPE_STRING: case ORVA_TYPE_CLASS: case ORVA_TYPE_ARRAY: case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY: {
		OrvaClass *tclass = orva_class_from_orva_type (t);
		if (type == VALUE_TAG_NULL) {
			// Reference slots are written through the collector's write barrier, so that it learns
			// of a store into memory it manages.
			orva_gc_wbarrier_generic_store (addr, NULL);
		} else if (is_object_tag (type)) {
			int objid = decode_id (buf, &buf, limit, &err);
			if (err != ERR_OK)
				return err;
			OrvaObject *obj;
			err = get_object (objid, &obj);
			if (err != ERR_OK)
				return err;
			// The id may name an object of any class, so its actual class is tested against the
			// slot before the store; otherwise later code would use it as the wrong type.
			if (!orva_class_is_assignable_from (tclass, obj->vtable->klass)) {
				char *name = orva_type_get_full_name (tclass);
				DEBUG_PRINTF (1, "Expected type '%s', got '%s'\n", name, orva_class_get_name (obj->vtable->klass));
				orvaeg_g_free (name);
				return ERR_BAD_ARGUMENT;
			}
			// An object from another domain is refused, even if its class would fit.
			if (obj->vtable->domain != domain)
				return ERR_BAD_ARGUMENT;
			orva_gc_wbarrier_generic_store (addr, obj);
		} else if (type == ORVA_TYPE_VALUETYPE) {
			/* A value boxed into a reference slot: the box lives in the type id's domain. */
			guint8 *body = buf;
			// A first look at the flag and the type id, needed to learn the class and how much
			// scratch space to take. decode_vtype then starts again from body and reads both a
			// second time.
			int is_enum = decode_byte (buf, &buf, limit, &err);
			if (err != ERR_OK)
				return err;
			if (is_enum)
				return ERR_UNSUPPORTED;
			OrvaDomain *d = NULL;
			OrvaClass *klass = (OrvaClass *) decode_ptr_id (buf, &buf, limit, ID_TYPE, &d, &err);
			if (err != ERR_OK)
				return err;
			// The slot must be able to hold the box, as one of type object can hold a boxed
			// integer. This check stands in for the type comparison that decode_vtype skips when
			// given NULL.
			if (!klass || !klass->valuetype || !orva_class_is_assignable_from (tclass, klass))
				return ERR_BAD_ARGUMENT;
			ValueScratch scratch ((gsize) orva_class_value_size (klass, NULL));
			err = decode_vtype (NULL, d, scratch.data, body, &buf, limit);
			if (err != ERR_OK)
				return err;
			OrvaObject *box = orva_value_box (d, klass, scratch.data);
			orva_gc_wbarrier_generic_store (addr, box);
		} else {
			DEBUG_PRINTF (1, "[%p] Expected value of type %s, got 0x%0x.\n",
			        (gpointer) (gsize) orva_native_thread_id_get (), orva_class_get_name (tclass), type);
			return ERR_BAD_ARGUMENT;
		}
		break;
	}
	default:
		/* A destination that is none of the kinds above has no wire form. */
		return ERR_BAD_ARGUMENT;
	}
	*endbuf = buf;
	return ERR_OK;
}

// Entry for one tagged value. Nullable slots may arrive in three forms, tried in order: the whole
// nullable struct, the bare underlying value, or null. Other slots go straight to
// decode_value_internal.
ErrorCode
decode_value (OrvaType *t, OrvaDomain *domain, guint8 *addr, guint8 *buf, guint8 **endbuf, guint8 *limit)
{
	ErrorCode err = ERR_OK;
	int type = decode_byte (buf, &buf, limit, &err);
	if (err != ERR_OK)
		return err;

	OrvaClass *klass = t->type == ORVA_TYPE_GENERICINST ? orva_class_from_orva_type (t) : NULL;
	if (klass && orva_class_is_nullable (klass)) {
		gsize size = (gsize) orva_class_value_size (klass, NULL);
		{
			/* The whole struct first, read aside so a failed attempt leaves the slot alone. */
			ValueScratch whole (size);
			// The first attempt advances its own cursor, so after a failure buf still stands just
			// past the tag and the second form is read from the same place.
			guint8 *end = buf;
			if (decode_value_internal (t, type, domain, whole.data, buf, &end, limit) == ERR_OK) {
				// The nullable may contain references, so the copy uses the barrier form and not a
				// plain memcpy.
				orva_gc_wbarrier_value_copy (addr, whole.data, 1, klass);
				*endbuf = end;
				return ERR_OK;
			}
		}
		OrvaClass *param = orva_class_get_nullable_param (klass);
		// For a nullable int, an ORVA_TYPE_I4 tag with 5 fails as a struct and is read here as the
		// value 5. If the underlying type is itself a struct, its type id does not match the
		// nullable class above, and it too is read here.
		if (type == (int) param->byval_arg.type) {
			ValueScratch inner ((gsize) orva_class_value_size (param, NULL));
			err = decode_value_internal (&param->byval_arg, type, domain, inner.data, buf, &buf, limit);
			if (err != ERR_OK)
				return err;
			OrvaObject *boxed = orva_value_box (domain, param, inner.data);
			// Fills the slot from the box, in the nullable's own layout; passing NULL instead, as
			// below, gives a nullable without a value.
			orva_nullable_init (addr, boxed, klass);
			*endbuf = buf;
			return ERR_OK;
		}
		if (type == VALUE_TAG_NULL) {
			orva_nullable_init (addr, NULL, klass);
			*endbuf = buf;
			return ERR_OK;
		}
		return ERR_BAD_ARGUMENT;
	}
	return decode_value_internal (t, type, domain, addr, buf, endbuf, limit);
}
