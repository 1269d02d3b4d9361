// Shared by the tests that walk the SDK's framework assemblies.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "metadata/loader/image.h"
#include "metadata/loader/metadata.h"

namespace framework_corpus {

// Under AddressSanitizer every decoded row costs several times more, and the suite must stay well
// inside its time limit on a small, busy machine. There the corpus tests walk a fixed subset of
// their sample: the largest file, then, until every table in `tables` that some sampled file fills
// is covered, the file that fills the most still-uncovered tables (the earlier one on a tie). A file
// that does not open stays in the subset so the caller reports it. Elsewhere the sample is walked
// whole.
inline std::vector<std::string>
sanitizer_subset (const std::vector<std::string> &files,
        const std::vector<int> &tables)
{
#ifndef ORVA_ASAN
	(void) tables;
	return files;
#else
	std::vector<std::string> out;
	std::vector<std::vector<bool>> fills; // per file, per entry of `tables`
	std::vector<size_t> candidates;
	size_t largest = files.size ();
	off_t largest_size = -1;
	for (size_t i = 0; i < files.size (); i++) {
		fills.emplace_back (tables.size (), false);
		OrvaImageOpenStatus st;
		OrvaImage *img = orva_image_open (files [i].c_str (), &st);
		if (!img) {
			out.push_back (files [i]);
			continue;
		}
		for (size_t t = 0; t < tables.size (); t++)
			fills [i][t] = orva_image_get_table_rows (img, tables [t]) > 0;
		orva_image_close (img);
		candidates.push_back (i);
		struct stat sb;
		if (stat (files [i].c_str (), &sb) == 0 && sb.st_size > largest_size) {
			largest_size = sb.st_size;
			largest = i;
		}
	}
	std::vector<bool> covered (tables.size (), false);
	auto take = [&] (size_t i) {
		out.push_back (files [i]);
		for (size_t t = 0; t < tables.size (); t++)
			covered [t] = covered [t] || fills [i][t];
	};
	if (largest < files.size ())
		take (largest);
	for (;;) {
		size_t best = files.size (), best_gain = 0;
		for (size_t i : candidates) {
			size_t gain = 0;
			for (size_t t = 0; t < tables.size (); t++)
				gain += fills [i][t] && !covered [t];
			if (gain > best_gain) {
				best_gain = gain;
				best = i;
			}
		}
		if (best == files.size ())
			break;
		take (best);
	}
	return out;
#endif
}

// Every table kind, for tests that walk them all.
inline std::vector<int>
all_tables ()
{
	std::vector<int> t;
	for (int i = 0; i < ORVA_TABLE_NUM; i++)
		t.push_back (i);
	return t;
}

} // namespace framework_corpus
