// Writes the seed images of the metadata fuzz target into the directory given.
#include <cstdio>
#include <string>

#include "../pe_builder.h"

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    using petest::Builder;
    std::vector<std::pair<std::string, Builder>> seeds;
    Builder minimal;
    seeds.push_back({"minimal", minimal});
    Builder rich;
    uint32_t sig = rich.add_blob(std::string("\x06\x08", 2));
    rich.tables[4] = {{1, rich.add_string("f"), sig}};
    rich.tables[6] = {{0, 0, 0, rich.add_string(".cctor"), sig, 1}};
    rich.tables[2] = {{0, rich.add_string("<Module>"), 0, 0, 1, 1}};
    rich.tables[1] = {{(1 << 2) | 2, rich.add_string("Object"), rich.add_string("System")}};
    rich.tables[35] = {{4, 0, 0, 0, 0, 0, rich.add_string("mscorlib"), 0, 0}};
    rich.tables[12] = {{(1 << 5) | 3, (1 << 3) | 2, sig}};
    rich.resources = std::string("\x03\x00\x00\x00" "abc" "\x00", 8);
    seeds.push_back({"rich", rich});
    Builder wide = rich;
    wide.strings_wide = wide.blob_wide = wide.guid_wide = true;
    seeds.push_back({"wide", wide});
    Builder unc = rich;
    unc.uncompressed = true;
    unc.tables[5] = {{1}};
    seeds.push_back({"uncompressed", unc});
    Builder plus = rich;
    plus.pe32plus = true;
    seeds.push_back({"pe32plus", plus});
    // Members whose signatures, marshalling descriptor and method body the members target
    // decodes: a field with a FieldMarshal row, a property, a type spec, a method spec and a
    // stand-alone signature, and a fat body with a finally clause. The body lives in the
    // manifest resources block; a first build tells where that block lands.
    Builder members = rich;
    uint32_t msig = members.add_blob(std::string("\x00\x01\x01\x08", 4)); // void (int)
    members.tables[6] = {{0, 0, 0x96, members.add_string("Body"), msig, 1}};
    members.tables[8] = {{0, 1, members.add_string("a")}};
    members.tables[13] = {{(1 << 1) | 0, members.add_blob(std::string("\x2a\x08\x00\x02", 4))}};
    members.tables[17] = {{members.add_blob(std::string("\x07\x02\x08\x0e", 4))}};
    members.tables[21] = {{1, 1}};
    members.tables[23] = {{0, members.add_string("P"), members.add_blob(std::string("\x28\x00\x08", 3))}};
    members.tables[27] = {{members.add_blob(std::string("\x1d\x08", 2))}};
    members.tables[43] = {{(1 << 1) | 0, members.add_blob(std::string("\x0a\x01\x08", 3))}};
    const std::string body = std::string("\x1b\x30\x08\x00\x05\x00\x00\x00\x01\x00\x00\x11"
                                         "\x00\xde\x00\xdc\x2a\x00\x00\x00"
                                         "\x01\x10\x00\x00\x02\x00\x00\x00\x03\x03\x00\x01\x00\x00\x00\x00", 36);
    members.resources = std::string("\x24\x00\x00\x00", 4) + body;
    petest::Layout layout;
    members.build(&layout);
    members.tables[6][0][0] = layout.section_rva + (layout.resources - layout.section_raw) + 4;
    seeds.push_back({"members", members});
    for (auto &s : seeds) {
        std::vector<uint8_t> d = s.second.build();
        std::string path = std::string(argv[1]) + "/" + s.first + ".dll";
        FILE *f = fopen(path.c_str(), "wb");
        if (!f)
            return 1;
        fwrite(d.data(), 1, d.size(), f);
        fclose(f);
    }
    return 0;
}
