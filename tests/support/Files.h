#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorkal {

using TBytes = std::vector<std::uint8_t>;

// The whole file, or nothing when it cannot be opened.
inline std::optional<TBytes> ReadFile(const std::string& Path)
{
    std::FILE* F = std::fopen(Path.c_str(), "rb");
    if (!F)
        return std::nullopt;
    TBytes Bytes;
    for (int c; (c = std::fgetc(F)) != EOF;)
        Bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(F);
    return Bytes;
}

inline void WriteFile(const std::string& Path, const TBytes& Bytes)
{
    std::FILE* F = std::fopen(Path.c_str(), "wb");
    ASSERT_NE(F, nullptr) << Path;
    if (!Bytes.empty()) // an empty vector's data() may be null, which fwrite must not get
        std::fwrite(Bytes.data(), 1, Bytes.size(), F);
    std::fclose(F);
}

// Every name in the folder, hidden ones included, sorted.
inline std::vector<std::string> List(const std::string& Folder)
{
    std::vector<std::string> Names;
    std::error_code Ignored;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Ignored))
        Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

// A fresh folder per test, removed afterwards even when a test took its write permission.
class TTempFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string Template = testing::TempDir() + "vorkal-test-XXXXXX";
        ASSERT_NE(mkdtemp(Template.data()), nullptr);
        Folder = Template;
    }
    void TearDown() override
    {
        std::error_code Ignored;
        std::filesystem::permissions(Folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     Ignored);
        std::filesystem::remove_all(Folder, Ignored);
    }

    std::string Folder;
};

} // namespace vorkal
