/*
 * x86-imt-thunk.cpp: the code of an IMT thunk. The call site passes the interface method (or
 * generic virtual method instance) in EDX; the thunk walks the items' binary search on that
 * address and jumps through the matching vtable slot or straight to the item's code.
 */
#include <string.h>

#include "metadata/runtime/domain.h"
#include "metadata/runtime/imt.h"

namespace {

enum {
	CMP_SIZE = 6, /* cmp edx, imm32 */
	SHORT_BRANCH = 2, /* jcc rel8 */
	LONG_BRANCH = 6, /* jcc rel32 */
	JUMP_SIZE = 6, /* jmp [abs32], the longest jump to a target */
	LONG_JUMP = 5, /* jmp rel32 */
};

inline bool
fits_i8 (gssize v)
{
	return v >= -128 && v <= 127;
}

inline void
emit_u32 (guint8 *&code, guint32 v)
{
	memcpy (code, &v, 4);
	code += 4;
}

inline void
emit_cmp_edx (guint8 *&code, gpointer key)
{
	gint32 k = (gint32) (gsize) key;
	if (fits_i8 (k)) {
		*code++ = 0x83;
		*code++ = 0xfa;
		*code++ = (guint8) k;
	} else {
		*code++ = 0x81;
		*code++ = 0xfa;
		emit_u32 (code, (guint32) k);
	}
}

inline void
emit_jump_to (guint8 *&code, gpointer target)
{
	gssize rel = (guint8 *) target - (code + 2);
	if (fits_i8 (rel)) {
		*code++ = 0xeb;
		*code++ = (guint8) rel;
	} else {
		*code++ = 0xe9;
		emit_u32 (code, (guint32) ((guint8 *) target - (code + 4)));
	}
}

inline void
emit_item_jump (guint8 *&code, OrvaVTable *vtable, OrvaImtThunkItem *item)
{
	if (item->has_target_code) {
		emit_jump_to (code, item->value);
	} else {
		/* jmp [vtable slot] */
		*code++ = 0xff;
		*code++ = 0x25;
		emit_u32 (code, (guint32) (gsize) &vtable->vtable [(gsize) item->value]);
	}
}

} // namespace

extern "C" gpointer
orva_arch_build_imt_thunk (OrvaVTable *vtable, OrvaDomain *domain, gpointer *entries, int count, gpointer fail_tramp)
{
	OrvaImtThunkItem **items = (OrvaImtThunkItem **) entries;
	/* Bytes per item: equality tests first, so that each comparison knows the distance to its
	 * upper half. */
	for (int i = 0; i < count; i++) {
		OrvaImtThunkItem *item = items [i];
		if (item->is_equals)
			continue;
		if (items [item->check_target_idx]->is_equals)
			items [item->check_target_idx]->compare_done = TRUE;
	}
	for (int i = count - 1; i >= 0; i--) {
		OrvaImtThunkItem *item = items [i];
		if (item->is_equals) {
			if (item->check_target_idx)
				item->chunk_size = (guint8) ((item->compare_done ? 0 : CMP_SIZE) + SHORT_BRANCH + JUMP_SIZE);
			else
				item->chunk_size = (guint8) (fail_tramp ? CMP_SIZE + SHORT_BRANCH + JUMP_SIZE + LONG_JUMP + 1 : JUMP_SIZE);
		} else {
			int distance = 0;
			for (int j = i + 1; j < item->check_target_idx; j++)
				distance += items [j]->chunk_size;
			item->short_branch = distance + LONG_BRANCH < 127;
			item->chunk_size = (guint8) (CMP_SIZE + (item->short_branch ? SHORT_BRANCH : LONG_BRANCH));
		}
	}
	int size = 0;
	for (int i = 0; i < count; i++)
		size += items [i]->chunk_size;

	guint8 *start = fail_tramp ? (guint8 *) orva_method_alloc_generic_virtual_thunk (domain, size) : (guint8 *) orva_domain_code_reserve (domain, size);
	guint8 *code = start;
	for (int i = 0; i < count; i++) {
		OrvaImtThunkItem *item = items [i];
		item->code_target = code;
		if (item->is_equals) {
			if (item->check_target_idx) {
				if (!item->compare_done)
					emit_cmp_edx (code, item->key);
				item->jmp_code = code;
				*code++ = 0x75; /* jne, patched below */
				*code++ = 0;
				emit_item_jump (code, vtable, item);
			} else if (fail_tramp) {
				emit_cmp_edx (code, item->key);
				*code++ = 0x75;
				guint8 *jne = code++;
				emit_item_jump (code, vtable, item);
				*jne = (guint8) (code - (jne + 1));
				emit_jump_to (code, fail_tramp);
			} else {
				emit_item_jump (code, vtable, item);
			}
		} else {
			emit_cmp_edx (code, item->key);
			item->jmp_code = code;
			if (item->short_branch) {
				*code++ = 0x73; /* jae rel8 */
				*code++ = 0;
			} else {
				*code++ = 0x0f; /* jae rel32 */
				*code++ = 0x83;
				emit_u32 (code, 0);
			}
		}
	}
	for (int i = 0; i < count; i++) {
		OrvaImtThunkItem *item = items [i];
		if (!item->jmp_code)
			continue;
		guint8 *target = items [item->check_target_idx]->code_target;
		if (item->is_equals || item->short_branch) {
			gssize rel = target - (item->jmp_code + 2);
			orvaeg_assert (fits_i8 (rel));
			item->jmp_code [1] = (guint8) rel;
		} else {
			guint32 rel = (guint32) (target - (item->jmp_code + 6));
			memcpy (item->jmp_code + 2, &rel, 4);
		}
	}
	orvaeg_assert (code - start <= size);
	if (!fail_tramp)
		orva_imt_stats.imt_thunks_size += (gint32) (code - start);
	return start;
}
