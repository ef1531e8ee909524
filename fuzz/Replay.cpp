// Runs a fuzz target without a fuzzing engine over every seed file given on the command line
// or found in the given folders, so the seeds guard the normal test run. A failing seed
// aborts with the target's message; its name is printed first.
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace vorkal;

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> Seeds;
    for (int i = 1; i < argc; ++i) {
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& Entry : std::filesystem::directory_iterator(argv[i]))
                if (Entry.is_regular_file())
                    Seeds.push_back(Entry.path());
        } else {
            Seeds.emplace_back(argv[i]);
        }
    }
    std::sort(Seeds.begin(), Seeds.end());
    for (const auto& Seed : Seeds) {
        std::ifstream In(Seed, std::ios::binary);
        if (!In) {
            std::fprintf(stderr, "cannot read %s\n", Seed.c_str());
            return 1;
        }
        const std::vector<std::uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s\n", Seed.filename().c_str());
        // As under libFuzzer, the data pointer is never null, even for an empty seed.
        static const std::uint8_t Nothing = 0;
        LLVMFuzzerTestOneInput(Bytes.empty() ? &Nothing : Bytes.data(), Bytes.size());
    }
    std::printf("%zu seeds replayed\n", Seeds.size());
    return Seeds.empty() ? 1 : 0;
}
