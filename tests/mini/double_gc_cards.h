/*
 * Lets a test choose the card-table and nursery values the collector's queries report.
 */
#pragma once

#include "orvaeg/orvaeg.h"

struct TestCardTable {
	guint8 *table;
	int shift;
	guint32 mask;
	bool nursery_check;
	guint8 *nursery;
	int nursery_shift;
};

extern TestCardTable test_card_table;
