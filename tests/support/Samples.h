#pragma once
#include "tests/support/Files.h"

#include <random>
#include <string>

namespace vorkal {

// Text with random bytes between the words: compressible, yet not trivial for the model.
inline TBytes Sample(std::size_t Size, unsigned Seed)
{
    std::mt19937 Rng(Seed);
    TBytes Data;
    const std::string Words[] = {"alpha ", "beta ", "gamma ", "delta\n"};
    while (Data.size() < Size) {
        if (Rng() % 3 == 0)
            Data.push_back(std::uint8_t(Rng()));
        else
            for (char c : Words[Rng() % 4])
                Data.push_back(std::uint8_t(c));
    }
    Data.resize(Size);
    return Data;
}

// The container with its stored name replaced by Name; the CRC stays valid, since it
// covers the file's bytes only.
inline TBytes WithStoredName(const TBytes& Container, const std::string& Name)
{
    const std::size_t OldLength = Container[6];
    TBytes Result(Container.begin(), Container.begin() + 6);
    Result.push_back(std::uint8_t(Name.size()));
    Result.insert(Result.end(), Name.begin(), Name.end());
    Result.insert(Result.end(), Container.begin() + 7 + long(OldLength), Container.end());
    return Result;
}

} // namespace vorkal
