// Stand-in for the collector's card-table queries, which this runtime's collector refuses:
// a test names the table it wants the barrier to mark.
#include "double_gc_cards.h"

#include "metadata/gc/gc-services.h"

TestCardTable test_card_table;

guint8 *
orva_gc_get_card_table (int *shift_bits, gpointer *card_mask)
{
	*shift_bits = test_card_table.shift;
	*card_mask = (gpointer) (uintptr_t) test_card_table.mask;
	return test_card_table.table;
}

guint8 *
orva_gc_get_nursery (int *shift_bits, size_t *size)
{
	*shift_bits = test_card_table.nursery_shift;
	*size = (size_t) 1 << test_card_table.nursery_shift;
	return test_card_table.nursery;
}

gboolean
orva_gc_card_table_nursery_check (void)
{
	return test_card_table.nursery_check;
}
