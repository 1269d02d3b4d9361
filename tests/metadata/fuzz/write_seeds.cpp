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
