#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorkal {

using TBytes = std::vector<std::uint8_t>;

// A path of UTF-8 as the system takes it (its code page's bytes on Windows would not do).
inline std::filesystem::path Utf8Path(const std::string& Path)
{
    return std::filesystem::path(std::u8string(Path.begin(), Path.end()));
}

inline std::FILE* OpenFile(const std::string& Path, const char* Mode)
{
#ifdef _WIN32
    return _wfopen(Utf8Path(Path).c_str(), std::wstring(Mode, Mode + std::strlen(Mode)).c_str());
#else
    return std::fopen(Path.c_str(), Mode);
#endif
}

// The whole file, or nothing when it cannot be opened.
inline std::optional<TBytes> ReadFile(const std::string& Path)
{
    std::FILE* F = OpenFile(Path, "rb");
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
    std::FILE* F = OpenFile(Path, "wb");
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
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Ignored)) {
        const std::u8string Name = Entry.path().filename().u8string();
        Names.emplace_back(Name.begin(), Name.end());
    }
    std::sort(Names.begin(), Names.end());
    return Names;
}

// A fresh folder per test, removed afterwards even when a test took its write permission.
class TTempFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        // No mkdtemp: a name of the clock's ticks, made only if it does not exist.
        for (unsigned Attempt = 0; Folder.empty() && Attempt < 100; ++Attempt) {
            const std::string Name = testing::TempDir() + "vorkal-test-" +
                                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                                     std::to_string(Attempt);
            if (std::filesystem::create_directory(Name))
                Folder = Name;
        }
        ASSERT_FALSE(Folder.empty());
#else
        std::string Template = testing::TempDir() + "vorkal-test-XXXXXX";
        ASSERT_NE(mkdtemp(Template.data()), nullptr);
        Folder = Template;
#endif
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
