// Builds small PE/COFF images with CLI metadata for the loader tests, and reports where each
// structure landed so that tests can corrupt exactly one thing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace petest {

using Row = std::vector<uint32_t>;

struct Layout {
	uint32_t pe_offset = 0;
	uint32_t section_table = 0;
	uint32_t section_raw = 0; // file offset of the section's data
	uint32_t section_rva = 0;
	uint32_t cli_header = 0; // file offset
	uint32_t metadata = 0; // file offset of the metadata root
	uint32_t metadata_size = 0;
	std::map<std::string, uint32_t> stream_header; // file offset of each stream header
	std::map<std::string, uint32_t> stream_data; // file offset of each stream's data
	uint32_t tables_header = 0; // file offset of the table stream
	uint32_t resources = 0; // file offset of the manifest resources
};

struct Builder {
	// Table contents: rows of column values (as many values as the table has columns).
	std::map<int, std::vector<Row>> tables;
	// Row counts for tables given only by count (all columns zero).
	std::map<int, uint32_t> zero_rows;
	std::string strings = std::string (1, '\0');
	std::string blob = std::string (1, '\0');
	std::string us = std::string (1, '\0');
	std::string guid = std::string ("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
	std::string version = std::string ("v4.0.30319\0\0", 12);
	bool uncompressed = false; // "#-" instead of "#~"
	bool pe32plus = false;
	bool strings_wide = false, guid_wide = false, blob_wide = false;
	std::string resources; // manifest resources block (CLI header resources)
	// Extra streams given by name, written after the standard ones.
	std::vector<std::pair<std::string, std::string>> extra_streams;

	Builder (); // one Module row named "test.dll", one Assembly row "test"
	uint32_t add_string (const std::string &s);
	uint32_t add_blob (const std::string &bytes);
	uint32_t rows (int table) const;

	std::vector<uint8_t> build (Layout *layout = nullptr) const;
};

// Column widths the reader must use (written from the file format, for the builder).
int column_count (int table);
int column_width (const Builder &b, int table, int col);

void put16 (std::vector<uint8_t> &d, uint32_t off, uint16_t v);
void put32 (std::vector<uint8_t> &d, uint32_t off, uint32_t v);
uint32_t get32 (const std::vector<uint8_t> &d, uint32_t off);

} // namespace petest
