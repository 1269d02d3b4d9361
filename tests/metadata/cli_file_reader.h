// A small reader of PE/CLI files for the tests: it finds the metadata streams and lays the
// tables out from the standard's schema, so that the parsers can be run over real
// assemblies independently of the runtime's own image reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "metadata/pending-deps.h"

// Reads a whole PE/CLI file into memory and works out where its metadata tables start and how wide
// their rows are. load follows the headers to the metadata streams, with rva turning addresses
// into file positions, then collects the row counts and passes them on to layout, which asks
// coded_width for the size of coded columns. The stream and table pointers point into data, so
// data must not change while they are in use. Use a fresh object for each load, because sections
// are appended and earlier results are not reset.
struct CliFile {
    std::vector<char> data;
    struct Section {
        uint32_t va, size, raw;
    };
    std::vector<Section> sections;
    const char *blob = nullptr, *strings = nullptr, *tables = nullptr;
    uint32_t blob_size = 0, strings_size = 0;
    uint8_t heap_sizes = 0;
    // Has 64 entries because the mask of present tables has 64 bits, though only the first 45
    // tables are laid out.
    uint32_t rows[64] = {};
    // Stays null and zero for a table without rows, so test base or the row count before using it.
    struct Table {
        const char *base = nullptr;
        uint32_t row_size = 0;
        uint32_t bitfield = 0;
    } table[45];

    uint32_t u32(size_t off) const
    {
        uint32_t v;
        // Copied rather than read through a cast pointer, because offsets in the file need not be
        // aligned.
        memcpy(&v, data.data() + off, 4);
        return v;
    }
    uint16_t u16(size_t off) const
    {
        uint16_t v;
        memcpy(&v, data.data() + off, 2);
        return v;
    }
    const char *rva(uint32_t r) const
    {
        // A section at address 0x2000 with raw offset 0x200 maps 0x2050 to file offset 0x250. The
        // last condition turns away addresses whose raw position lies past the end of the file,
        // and an address in no section gives null.
        for (const Section &s : sections)
            if (r >= s.va && r < s.va + s.size && s.raw + (r - s.va) < data.size())
                return data.data() + s.raw + (r - s.va);
        return nullptr;
    }

    bool load(const std::string &path)
    {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f)
            return false;
        fseek(f, 0, SEEK_END);
        data.resize(ftell(f));
        fseek(f, 0, SEEK_SET);
        size_t got = fread(data.data(), 1, data.size(), f);
        fclose(f);
        if (got != data.size())
            return false;
        // The minimum size also makes the read of the PE header offset at 0x3c stay inside the
        // buffer.
        if (data.size() < 0x80 || data[0] != 'M' || data[1] != 'Z')
            return false;
        uint32_t pe = u32(0x3c);
        uint16_t nsect = u16(pe + 6), optsize = u16(pe + 20);
        uint32_t opt = pe + 24;
        // PE32+ has wider fields in the optional header, which moves the data directories from
        // offset 96 to 112.
        bool plus = u16(opt) == 0x20b;
        uint32_t dirs = opt + (plus ? 112 : 96);
        // The section table follows the optional header, whose size comes from the file header and
        // is not assumed.
        uint32_t sect = opt + optsize;
        for (int i = 0; i < nsect; i++) {
            uint32_t s = sect + 40 * i;
            // Keeps the virtual address, the raw size and the raw offset. The size is the one
            // stored in the file, not the size in memory, as rva looks for file contents.
            sections.push_back({u32(s + 12), u32(s + 16), u32(s + 20)});
        }
        // Directory 14 is the CLI header and each directory takes 8 bytes. A plain native
        // executable has none, so the load fails here.
        const char *cli = rva(u32(dirs + 14 * 8));
        if (!cli)
            return false;
        uint32_t md_rva;
        memcpy(&md_rva, cli + 8, 4);
        const char *md = rva(md_rva);
        if (!md || memcmp(md, "BSJB", 4))
            return false;
        uint32_t vlen;
        memcpy(&vlen, md + 12, 4);
        // The version string has a variable length, given just before it. After it come two bytes
        // of flags, then the stream count, which is why the count is read at p + 2.
        const char *p = md + 16 + vlen;
        uint16_t nstreams;
        memcpy(&nstreams, p + 2, 2);
        p += 4;
        for (int i = 0; i < nstreams; i++) {
            uint32_t off, size;
            memcpy(&off, p, 4);
            memcpy(&size, p + 4, 4);
            std::string name(p + 8);
            if (name == "#Blob") {
                // Stream offsets count from the start of the metadata, not from the start of the
                // file or section.
                blob = md + off;
                blob_size = size;
            } else if (name == "#Strings") {
                strings = md + off;
                strings_size = size;
            } else if (name == "#~" || name == "#-") {
                tables = md + off;
            }
            // Names end in a zero byte and are padded to a multiple of four: "#~" takes 4 bytes,
            // "#Blob" 8 and "#Strings" 12, to which the offset and size add 8.
            p += 8 + ((name.size() + 4) & ~3u);
        }
        // The string heap is not required, so strings may still be null after a successful load.
        if (!tables || !blob)
            return false;
        heap_sizes = tables[6];
        uint64_t valid;
        memcpy(&valid, tables + 8, 8);
        const char *r = tables + 24;
        // Row counts are stored only for tables whose bit is set, in table order. All 64 bits are
        // walked so that r ends at the first row even if a table beyond the known ones is present.
        for (int t = 0; t < 64; t++)
            if (valid & (1ull << t)) {
                memcpy(&rows[t], r, 4);
                r += 4;
            }
        // Must come after all the counts are read, since the width of an index column depends on
        // the size of the table it points to, which may come later.
        layout(r);
        return true;
    }

    int coded_width(int kind) const
    {
        // The position of a table in its list is its tag value, so the order and length of the
        // lists matter. An entry of -1 holds the place of an unused tag: it counts towards the tag
        // bits but names no table.
        static const std::vector<std::vector<int>> kinds = {
            {2, 1, 27},                                                    // 0 TypeDefOrRef
            {4, 8, 23},                                                    // 1 HasConstant
            {6, 4, 1, 2, 8, 9, 10, 0, 14, 23, 20, 17, 26, 27, 32, 35, 38, 39, 40, 42, 44, 43},
            {4, 8},                                                        // 3 HasFieldMarshal
            {2, 6, 32},                                                    // 4 HasDeclSecurity
            {2, 1, 26, 6, 27},                                             // 5 MemberRefParent
            {20, 23},                                                      // 6 HasSemantics
            {6, 10},                                                       // 7 MethodDefOrRef
            {4, 6},                                                        // 8 MemberForwarded
            {38, 35, 39},                                                  // 9 Implementation
            {-1, -1, 6, 10, -1},                                           // 10 CustomAttributeType
            {0, 26, 35, 1},                                                // 11 ResolutionScope
            {2, 6},                                                        // 12 TypeOrMethodDef
        };
        const std::vector<int> &ts = kinds[kind];
        int bits = 0;
        // Finds the number of bits that can hold every tag: 3 tables need 2 bits, 5 need 3, and
        // the 22 of kind 2 need 5.
        while ((1u << bits) < ts.size())
            bits++;
        uint32_t max = 0;
        for (int t : ts)
            if (t >= 0 && rows[t] > max)
                max = rows[t];
        // The tag takes the low bits of the index, leaving 16 - bits for the row number. With 2
        // tag bits, 16383 rows still fit in two bytes and 16384 need four.
        return max < (1u << (16 - bits)) ? 2 : 4;
    }

    void layout(const char *base)
    {
        // 1/2/4: constants; S, G, B: heap indexes; I(t): index of table t; C(k): coded kind k.
        constexpr int S = -1, G = -2, B = -3;
        // The offsets keep the codes apart: table indexes fall in 100 to 144 and coded kinds in
        // 200 to 212, clear of the literal widths 1, 2 and 4 and the negative heap codes.
        auto I = [](int t) { return 100 + t; };
        auto C = [](int k) { return 200 + k; };
        // Indexed by table number, so the empty entries for tables 30 and 31 must stay to keep
        // Assembly at 32.
        const std::vector<std::vector<int>> schema = {
            {2, S, G, G, G},                     // Module
            {C(11), S, S},                       // TypeRef
            {4, S, S, C(0), I(4), I(6)},         // TypeDef
            {I(4)},                              // FieldPtr
            {2, S, B},                           // Field
            {I(6)},                              // MethodPtr
            {4, 2, 2, S, B, I(8)},               // Method
            {I(8)},                              // ParamPtr
            {2, 2, S},                           // Param
            {I(2), C(0)},                        // InterfaceImpl
            {C(5), S, B},                        // MemberRef
            {1, 1, C(1), B},                     // Constant
            {C(2), C(10), B},                    // CustomAttribute
            {C(3), B},                           // FieldMarshal
            {2, C(4), B},                        // DeclSecurity
            {2, 4, I(2)},                        // ClassLayout
            {4, I(4)},                           // FieldLayout
            {B},                                 // StandAloneSig
            {I(2), I(20)},                       // EventMap
            {I(20)},                             // EventPtr
            {2, S, C(0)},                        // Event
            {I(2), I(23)},                       // PropertyMap
            {I(23)},                             // PropertyPtr
            {2, S, B},                           // Property
            {2, I(6), C(6)},                     // MethodSemantics
            {I(2), C(7), C(7)},                  // MethodImpl
            {S},                                 // ModuleRef
            {B},                                 // TypeSpec
            {2, C(8), S, I(26)},                 // ImplMap
            {4, I(4)},                           // FieldRVA
            {},                                  // EncLog
            {},                                  // EncMap
            {4, 2, 2, 2, 2, 4, B, S, S},         // Assembly
            {4},                                 // AssemblyProcessor
            {4, 4, 4},                           // AssemblyOS
            {2, 2, 2, 2, 4, B, S, S, B},         // AssemblyRef
            {4, I(35)},                          // AssemblyRefProcessor
            {4, 4, 4, I(35)},                    // AssemblyRefOS
            {4, S, B},                           // File
            {4, 4, S, S, C(9)},                  // ExportedType
            {4, 4, S, C(9)},                     // ManifestResource
            {I(2), I(2)},                        // NestedClass
            {2, 2, C(12), S},                    // GenericParam
            {C(7), B},                           // MethodSpec
            {I(42), C(0)},                       // GenericParamConstraint
        };
        const char *p = base;
        for (int t = 0; t < 45; t++) {
            // An absent table takes no space in the stream, so p stays where it is.
            if (!rows[t])
                continue;
            uint32_t size = 0, bits = 0;
            int c = 0;
            for (int k : schema[t]) {
                int w;
                if (k == 1 || k == 2 || k == 4)
                    w = k;
                else if (k == S)
                    w = heap_sizes & 1 ? 4 : 2;
                else if (k == G)
                    w = heap_sizes & 2 ? 4 : 2;
                else if (k == B)
                    w = heap_sizes & 4 ? 4 : 2;
                else if (k >= 200)
                    w = coded_width(k - 200);
                else
                    w = rows[k - 100] < 65536 ? 2 : 4;
                // Packs each column's width less one into two bits, first column lowest, so widths
                // 1, 2 and 4 become 0, 1 and 3. The longest schema has nine columns and fills 18
                // bits, below the column count kept from bit 24. A Module row with small heaps has
                // five 2-byte columns, giving a row size of 10 and a bitfield of 0x05000155.
                bits |= (uint32_t)(w - 1) << (2 * c++);
                size += w;
            }
            table[t].base = p;
            table[t].row_size = size;
            table[t].bitfield = bits | ((uint32_t)c << 24);
            // Tables lie back to back in number order, so a wrong width in one shifts the base of
            // those after it.
            p += size * rows[t];
        }
    }
};
