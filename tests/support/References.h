#pragma once
#include "process/Format.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vorkal {

// The containers an independent writer of the format made of corpus files, in
// CORPUS/reference, named INPUT@SS-MM.vkl: settings byte SS in hex, shortest match MM.
// Empty when there is no corpus (a fresh clone has none).
struct TReference {
    std::string Container; // its path
    std::string Input;     // the corpus file's name
    TSettingsByte Settings{0};
    int ShortestMatch = 0;
};

inline std::vector<TReference> References(const std::string& Corpus)
{
    std::vector<TReference> Found;
    std::error_code Missing;
    for (const auto& Entry : std::filesystem::directory_iterator(Corpus + "/reference", Missing)) {
        const std::string Name = Entry.path().filename().string();
        const std::size_t At = Name.rfind('@'), Dash = Name.rfind('-'), Dot = Name.rfind('.');
        Found.push_back({Entry.path().string(), Name.substr(0, At),
                         TSettingsByte(std::stoi(Name.substr(At + 1, Dash - At - 1), nullptr, 16)),
                         std::stoi(Name.substr(Dash + 1, Dot - Dash - 1))});
    }
    return Found;
}

} // namespace vorkal
