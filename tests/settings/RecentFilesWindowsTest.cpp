#include "settings/RecentFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vorkal;

// Only absolute paths come back from the list: drive paths with either separator and shares.
TEST(RecentFilesWindows, LoadKeepsAbsolutePathsOnly)
{
    const std::filesystem::path File = std::filesystem::temp_directory_path() / "vorkal-recent-test";
    {
        std::ofstream Out(File, std::ios::binary);
        for (const char* Path : {"C:\\a.txt", "relative\\b.txt", "d:/c.vkl", "\\\\server\\share\\d.txt", "C:e.txt",
                                 "\\f.txt", "7:\\g.txt"})
            Out << Path << '\0';
    }
    TRecentFiles Recent;
    Recent.Load(File.string());
    std::filesystem::remove(File);
    EXPECT_EQ(Recent.Files, (std::vector<std::string>{"C:\\a.txt", "d:/c.vkl", "\\\\server\\share\\d.txt"}));
}
