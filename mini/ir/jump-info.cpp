/*
 * jump-info.cpp: patch records of generated code.
 */
#include "mini/ir/jump-info.h"

#include <stdio.h>
#include <string.h>

#include "metadata/types/generic-sets.h"
#include "orvaeg/orvaeg-hashtable.h"

// Builds, copies, removes and compares the records that mark places in generated code whose values
// are filled in later. Records of a compile come from its pool and are chained through next from
// cfg->patch_info, newest first, while a separate prepend function builds heap lists without a
// compile context. Token descriptors are made first and then passed as the target of a record.
// Hash and equality work as a pair for tables keyed by patch target: both ignore the code offset
// and the relocation, so records for different sites with one target count as the same key.
OrvaJumpInfo *
orva_add_patch_info (OrvaCompile *cfg, int ip, OrvaJumpInfoType type, gconstpointer target)
{
	OrvaJumpInfo *ji = (OrvaJumpInfo *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaJumpInfo));
	ji->ip.i = ip;
	ji->type = type;
	ji->data.target = target;
	ji->next = cfg->patch_info;
	cfg->patch_info = ji;
	return ji;
}

OrvaJumpInfo *
orva_add_patch_info_rel (OrvaCompile *cfg, int ip, OrvaJumpInfoType type, gconstpointer target, int relocation)
{
	// The record is already linked into cfg->patch_info here; the pool hands out zeroed memory, so
	// relocation is 0 until the next line sets it.
	OrvaJumpInfo *ji = orva_add_patch_info (cfg, ip, type, target);
	ji->relocation = relocation;
	return ji;
}

OrvaJumpInfo *
orva_patch_info_list_prepend (OrvaJumpInfo *list, int ip, OrvaJumpInfoType type, gconstpointer target)
{
	// Heap memory, not pool memory, so these records outlive any compile and must be freed by the
	// list's owner.
	OrvaJumpInfo *ji = (OrvaJumpInfo *) orvaeg_malloc0 (sizeof (OrvaJumpInfo));
	ji->ip.i = ip;
	ji->type = type;
	ji->data.target = target;
	ji->next = list;
	return ji;
}

void
orva_remove_patch_info (OrvaCompile *cfg, int ip)
{
	// Walks the address of each link rather than the records, so removing the head needs no
	// special case. After a removal ji stays put, because the link now leads to an unchecked
	// record: with offsets 12, 8, 8, 4 and ip 8, the link in 12 is rewritten twice and ends at 4.
	OrvaJumpInfo **ji = &cfg->patch_info;
	while (*ji) {
		if ((*ji)->ip.i == ip)
			*ji = (*ji)->next;
		else
			ji = &(*ji)->next;
	}
}

OrvaJumpInfoToken *
orva_jump_info_token_new (OrvaMemPool *mp, OrvaImage *image, guint32 token)
{
	// Zeroed memory matters: token_equal compares the context pointers even when has_context is
	// FALSE, so they must be NULL in a token without a context.
	OrvaJumpInfoToken *res = (OrvaJumpInfoToken *) orva_mempool_alloc0 (mp, sizeof (OrvaJumpInfoToken));
	res->image = image;
	res->token = token;
	return res;
}

OrvaJumpInfoToken *
orva_jump_info_token_new2 (OrvaMemPool *mp, OrvaImage *image, guint32 token, OrvaGenericContext *context)
{
	OrvaJumpInfoToken *res = orva_jump_info_token_new (mp, image, token);
	// A NULL context gives the same descriptor as orva_jump_info_token_new. Otherwise only the two
	// instantiation pointers are copied, so the instantiations must live as long as the token.
	if (context) {
		res->has_context = TRUE;
		res->context.class_inst = context->class_inst;
		res->context.method_inst = context->method_inst;
	}
	return res;
}

static gpointer
pool_copy (OrvaMemPool *mp, gconstpointer src, size_t size)
{
	gpointer res = orva_mempool_alloc (mp, size);
	memcpy (res, src, size);
	return res;
}

OrvaJumpInfo *
orva_patch_info_dup_mp (OrvaMemPool *mp, OrvaJumpInfo *patch_info)
{
	// The flat copy brings along next, which still points into the source's list; a caller that
	// links the copy elsewhere must overwrite it.
	OrvaJumpInfo *res = (OrvaJumpInfo *) pool_copy (mp, patch_info, sizeof (OrvaJumpInfo));

	switch (patch_info->type) {
	case ORVA_PATCH_INFO_RVA:
	case ORVA_PATCH_INFO_LDSTR:
	case ORVA_PATCH_INFO_TYPE_FROM_HANDLE:
	case ORVA_PATCH_INFO_LDTOKEN:
	case ORVA_PATCH_INFO_DECLSEC:
		res->data.token = (OrvaJumpInfoToken *) pool_copy (mp, patch_info->data.token, sizeof (OrvaJumpInfoToken));
		break;
	case ORVA_PATCH_INFO_SWITCH: {
		OrvaJumpInfoBBTable *table = (OrvaJumpInfoBBTable *) pool_copy (mp, patch_info->data.table, sizeof (OrvaJumpInfoBBTable));
		// Copies the array of block pointers, not the blocks; an empty table keeps its pointer as
		// it was.
		if (table->table_size)
			table->table = (OrvaBasicBlock **) pool_copy (mp, table->table, sizeof (gpointer) * table->table_size);
		res->data.table = table;
		break;
	}
	case ORVA_PATCH_INFO_RGCTX_FETCH: {
		OrvaJumpInfoRgctxEntry *entry = (OrvaJumpInfoRgctxEntry *) pool_copy (mp, patch_info->data.rgctx_entry, sizeof (OrvaJumpInfoRgctxEntry));
		// The nested record gets its own descriptors too, through recursion, so entry->data must
		// not be NULL.
		entry->data = orva_patch_info_dup_mp (mp, entry->data);
		res->data.rgctx_entry = entry;
		break;
	}
	case ORVA_PATCH_INFO_DELEGATE_TRAMPOLINE:
		res->data.del_tramp = (OrvaJumpInfoDelegateTrampoline *) pool_copy (mp, patch_info->data.del_tramp, sizeof (OrvaJumpInfoDelegateTrampoline));
		break;
	case ORVA_PATCH_INFO_GSHAREDVT_CALL:
		res->data.gsharedvt = (OrvaJumpInfoGSharedVtCall *) pool_copy (mp, patch_info->data.gsharedvt, sizeof (OrvaJumpInfoGSharedVtCall));
		break;
	case ORVA_PATCH_INFO_GSHAREDVT_METHOD: {
		OrvaGSharedVtMethodInfo *info = (OrvaGSharedVtMethodInfo *) pool_copy (mp, patch_info->data.gsharedvt_method, sizeof (OrvaGSharedVtMethodInfo));
		// The array is sized by count_entries, not num_entries. Pointers inside the templates stay
		// shared with the source.
		if (info->count_entries)
			info->entries = (OrvaRuntimeGenericContextInfoTemplate *) pool_copy (mp, info->entries,
			        sizeof (OrvaRuntimeGenericContextInfoTemplate) * info->count_entries);
		res->data.gsharedvt_method = info;
		break;
	}
	// The remaining kinds keep the source's target word, so whatever it points to is shared.
	default:
		break;
	}
	return res;
}

// The kind goes in from bit 8 up and the target is ORed over it: LDSTR (17) with token 5 gives
// 0x1100 | 5 = 0x1105. Different kinds can collide, which equality settles by comparing the type
// first. Whatever equality treats as the same must hash the same here, so change the two together.
guint
orva_patch_info_hash (gconstpointer data)
{
	const OrvaJumpInfo *ji = (const OrvaJumpInfo *) data;

	switch (ji->type) {
	case ORVA_PATCH_INFO_RVA:
	case ORVA_PATCH_INFO_LDSTR:
	case ORVA_PATCH_INFO_LDTOKEN:
	case ORVA_PATCH_INFO_DECLSEC:
		return (ji->type << 8) | ji->data.token->token;
	// The method instantiation is left out, so tokens differing only there share a hash and are
	// told apart by token_equal.
	case ORVA_PATCH_INFO_TYPE_FROM_HANDLE:
		return (ji->type << 8) | ji->data.token->token |
		        (ji->data.token->has_context ? (guint) GPOINTER_TO_UINT (ji->data.token->context.class_inst) : 0);
	case ORVA_PATCH_INFO_INTERNAL_METHOD:
		return (ji->type << 8) | orvaeg_g_str_hash (ji->data.name);
	case ORVA_PATCH_INFO_SWITCH:
		return (ji->type << 8) | (guint) ji->data.table->table_size;
	case ORVA_PATCH_INFO_DELEGATE_TRAMPOLINE:
		return (ji->type << 8) | GPOINTER_TO_UINT (ji->data.del_tramp->klass) | GPOINTER_TO_UINT (ji->data.del_tramp->method);
	case ORVA_PATCH_INFO_RGCTX_FETCH: {
		const OrvaJumpInfoRgctxEntry *e = ji->data.rgctx_entry;
		// The nested record is hashed by its own kind, so it must also be a kind this switch
		// accepts.
		return (ji->type << 8) | GPOINTER_TO_UINT (e->method) | (guint) e->in_mrgctx | (guint) e->info_type |
		        orva_patch_info_hash (e->data);
	}
	case ORVA_PATCH_INFO_GSHAREDVT_CALL:
		return (ji->type << 8) | GPOINTER_TO_UINT (ji->data.gsharedvt->method);
	case ORVA_PATCH_INFO_GSHAREDVT_METHOD:
		return (ji->type << 8) | GPOINTER_TO_UINT (ji->data.gsharedvt_method->method);
	// These kinds hash to a constant, so all records of one kind land together.
	case ORVA_PATCH_INFO_GOT_OFFSET:
	case ORVA_PATCH_INFO_INTERRUPTION_REQUEST_FLAG:
	case ORVA_PATCH_INFO_MONITOR_ENTER:
	case ORVA_PATCH_INFO_MONITOR_EXIT:
	case ORVA_PATCH_INFO_MSCORLIB_GOT_ADDR:
	case ORVA_PATCH_INFO_GC_CARD_TABLE_ADDR:
	case ORVA_PATCH_INFO_CASTCLASS_CACHE:
	case ORVA_PATCH_INFO_JIT_TLS_ID:
		return ji->type << 8;
	case ORVA_PATCH_INFO_METHOD:
	case ORVA_PATCH_INFO_METHOD_JUMP:
	case ORVA_PATCH_INFO_METHODCONST:
	case ORVA_PATCH_INFO_CLASS:
	case ORVA_PATCH_INFO_IMAGE:
	case ORVA_PATCH_INFO_FIELD:
	case ORVA_PATCH_INFO_VTABLE:
	case ORVA_PATCH_INFO_CLASS_INIT:
	case ORVA_PATCH_INFO_SFLDA:
	case ORVA_PATCH_INFO_IID:
	case ORVA_PATCH_INFO_ADJUSTED_IID:
	case ORVA_PATCH_INFO_ICALL_ADDR:
	case ORVA_PATCH_INFO_JIT_ICALL_ADDR:
	case ORVA_PATCH_INFO_METHOD_RGCTX:
	case ORVA_PATCH_INFO_GENERIC_CLASS_INIT:
	case ORVA_PATCH_INFO_SEQ_POINT_INFO:
	case ORVA_PATCH_INFO_SIGNATURE:
	case ORVA_PATCH_INFO_TLS_OFFSET:
	case ORVA_PATCH_INFO_METHOD_CODE_SLOT:
		return (ji->type << 8) | GPOINTER_TO_UINT (ji->data.target);
	case ORVA_PATCH_INFO_OBJC_SELECTOR_REF:
		return orvaeg_g_str_hash (ji->data.target);
	// Kinds without a case cannot be used as hash keys; the record is printed before the assertion
	// stops the process.
	default:
		printf ("info type: %d\n", ji->type);
		orva_print_ji (ji);
		printf ("\n");
		orvaeg_assert_not_reached ();
	}
}

static gboolean
token_equal (const OrvaJumpInfoToken *a, const OrvaJumpInfoToken *b)
{
	/* the whole context counts: two sites of one generic method with different method
	 * instantiations name different things */
	return a->image == b->image && a->token == b->token && a->has_context == b->has_context &&
	        a->context.class_inst == b->context.class_inst && a->context.method_inst == b->context.method_inst;
}

gboolean
orva_patch_info_equal (gconstpointer ka, gconstpointer kb)
{
	const OrvaJumpInfo *ji1 = (const OrvaJumpInfo *) ka;
	const OrvaJumpInfo *ji2 = (const OrvaJumpInfo *) kb;

	if (ji1->type != ji2->type)
		return FALSE;

	switch (ji1->type) {
	case ORVA_PATCH_INFO_RVA:
	case ORVA_PATCH_INFO_LDSTR:
	case ORVA_PATCH_INFO_TYPE_FROM_HANDLE:
	case ORVA_PATCH_INFO_LDTOKEN:
	case ORVA_PATCH_INFO_DECLSEC:
		return token_equal (ji1->data.token, ji2->data.token);
	case ORVA_PATCH_INFO_INTERNAL_METHOD:
		return strcmp (ji1->data.name, ji2->data.name) == 0;
	case ORVA_PATCH_INFO_DELEGATE_TRAMPOLINE:
		return ji1->data.del_tramp->klass == ji2->data.del_tramp->klass &&
		        ji1->data.del_tramp->method == ji2->data.del_tramp->method;
	case ORVA_PATCH_INFO_GSHAREDVT_CALL:
		return ji1->data.gsharedvt->sig == ji2->data.gsharedvt->sig &&
		        ji1->data.gsharedvt->method == ji2->data.gsharedvt->method;
	case ORVA_PATCH_INFO_RGCTX_FETCH: {
		const OrvaJumpInfoRgctxEntry *e1 = ji1->data.rgctx_entry;
		const OrvaJumpInfoRgctxEntry *e2 = ji2->data.rgctx_entry;
		// Nested records are compared by content, so separately allocated fetches of the same item
		// match.
		return e1->method == e2->method && e1->in_mrgctx == e2->in_mrgctx && e1->info_type == e2->info_type &&
		        orva_patch_info_equal (e1->data, e2->data);
	}
	case ORVA_PATCH_INFO_GSHAREDVT_METHOD:
		return ji1->data.gsharedvt_method->method == ji2->data.gsharedvt_method->method;
	// Compares the raw target word. SWITCH records come here too, so they match only when they
	// share one table descriptor, and a deep copy is not equal to its source.
	default:
		return ji1->data.target == ji2->data.target;
	}
}
