/*
 * char-info.cpp: the character classification, numeric and case-mapping tables of Char, expanded
 * once from the compact lists of char-tables.h and handed out by address.
 */
#include <pthread.h>
#include <string.h>

#include "metadata/globalization/char-info.h"
#include "metadata/runtime/icall.h"
#include "orvaeg/orvaeg.h"

#include "metadata/globalization/char-tables.h"

// Expands compact run and pair lists into flat lookup tables that a caller then indexes directly
// through raw pointers. The first request triggers the expansion through a once-guard, and later
// requests only hand out the same addresses. The tables are static, so the pointers stay valid for
// the life of the process, and nothing here writes to them after the expansion.
static guint8 category_data [CHAR_CATEGORY_DATA_SIZE];
static guint8 numeric_data [CHAR_NUMERIC_DATA_SIZE];
static gunichar2 to_lower_low [CHAR_TO_LOWER_LOW_SIZE], to_lower_high [CHAR_CASE_HIGH_SIZE];
static gunichar2 to_upper_low [CHAR_TO_UPPER_LOW_SIZE], to_upper_high [CHAR_CASE_HIGH_SIZE];
static pthread_once_t tables_once = PTHREAD_ONCE_INIT;

static guint8
category_of (guint32 c)
{
	int lo = 0, hi = (int) G_N_ELEMENTS (char_category_runs) - 1;
	/* The last run starting at or before c. */
	while (lo < hi) {
		// Rounding up matters: with lo = 0 and hi = 1, rounding down would give mid = 0, and lo =
		// mid would loop forever.
		int mid = (lo + hi + 1) / 2;
		if (char_category_runs [mid].start <= c)
			lo = mid;
		else
			hi = mid - 1;
	}
	return char_category_runs [lo].category;
}

// Starts both tables as identity maps, so a character without a pair maps to itself, then
// overwrites the paired entries. A source between low_size and CHAR_CASE_HIGH_START belongs to
// neither table and is skipped.
static void
fill_case (gunichar2 *low, guint32 low_size, gunichar2 *high, const guint16 (*pairs) [2], size_t n)
{
	for (guint32 c = 0; c < low_size; c++)
		low [c] = (gunichar2) c;
	for (guint32 c = 0; c < CHAR_CASE_HIGH_SIZE; c++)
		high [c] = (gunichar2) (CHAR_CASE_HIGH_START + c);
	for (size_t i = 0; i < n; i++) {
		guint32 from = pairs [i][0];
		if (from < low_size)
			low [from] = pairs [i][1];
		else if (from >= CHAR_CASE_HIGH_START)
			high [from - CHAR_CASE_HIGH_START] = pairs [i][1];
	}
}

static void
expand_tables (void)
{
	/* The basic plane character by character, then the stored astral blocks. */
	size_t run = 0, nruns = G_N_ELEMENTS (char_category_runs);
	for (guint32 c = 0; c < 0x10000; c++) {
		// The cursor only moves forward, which relies on the runs being sorted by start.
		while (run + 1 < nruns && char_category_runs [run + 1].start <= c)
			run++;
		category_data [c] = char_category_runs [run].category;
	}
	// Astral blocks are packed behind the basic plane: block 1, offset 2 lands at 0x10102,
	// whatever code point the block starts at.
	for (int b = 0; b < CHAR_ASTRAL_BLOCKS; b++)
		for (guint32 i = 0; i < 256; i++)
			category_data [0x10000 + b * 256 + i] = category_of (char_astral_block_starts [b] + i);

	// Characters not listed keep the 0 of static storage.
	for (size_t i = 0; i < G_N_ELEMENTS (char_numeric_chars); i++)
		numeric_data [char_numeric_chars [i].ch] = char_numeric_chars [i].value;

	fill_case (to_lower_low, CHAR_TO_LOWER_LOW_SIZE, to_lower_high, (const guint16 (*) [2]) char_lower_pairs,
	        G_N_ELEMENTS (char_lower_pairs));
	fill_case (to_upper_low, CHAR_TO_UPPER_LOW_SIZE, to_upper_high, (const guint16 (*) [2]) char_upper_pairs,
	        G_N_ELEMENTS (char_upper_pairs));
}

// The casts to rows of two guint16 need entries of exactly four bytes.
static_assert (sizeof (char_lower_pairs [0]) == 4 && sizeof (char_upper_pairs [0]) == 4, "case pairs");

extern "C" {

void
ves_icall_System_Char_GetDataTablePointers (gint32 category_data_version, const guint8 **category,
        const guint16 **category_astral_index, const guint8 **numeric,
        const double **numeric_values, const gunichar2 **lower_low,
        const gunichar2 **lower_high, const gunichar2 **upper_low,
        const gunichar2 **upper_high)
{
	/* Both category versions read the same data. */
	(void) category_data_version;
	// Concurrent first callers wait here until the tables are complete.
	pthread_once (&tables_once, expand_tables);
	*category = category_data;
	*category_astral_index = char_astral_index;
	*numeric = numeric_data;
	*numeric_values = char_numeric_values;
	*lower_low = to_lower_low;
	*lower_high = to_lower_high;
	*upper_low = to_upper_low;
	*upper_high = to_upper_high;
}

} // extern "C"
