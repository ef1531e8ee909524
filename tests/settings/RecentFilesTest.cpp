#include "settings/RecentFiles.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vorkal;

namespace {

using TNames = std::vector<std::string>;

class RecentFiles : public TTempFolderTest {
protected:
    void SetUp() override
    {
        TTempFolderTest::SetUp();
        Path = Folder + "/recent";
    }
    TNames Loaded()
    {
        TRecentFiles Recent;
        Recent.Load(Path);
        return Recent.Files;
    }

    std::string Path;
};

TBytes Bytes(const std::string& Text) { return TBytes(Text.begin(), Text.end()); }

// Each name as its last letter and its length, which a failure can show.
std::vector<std::pair<char, std::size_t>> Shape(const TNames& Names)
{
    std::vector<std::pair<char, std::size_t>> Shapes;
    for (const std::string& Name : Names)
        Shapes.emplace_back(Name.back(), Name.size());
    return Shapes;
}

// A FIFO at the name blocked the window's start until it was killed; a link to /dev/zero grew
// its memory without end. The FIFO's writer stands by with a list, so that code that does open
// it gets that list and fails the test instead of hanging.
TEST_F(RecentFiles, OnlyARegularFileOfBoundedSizeIsRead)
{
    const std::string Listed("/a\0/b\0", 6);
    const struct {
        const char* Name;
        std::function<void()> Make;
        TNames Expected;
    } Cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0); }, {}},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", Path); }, {}},
        {"a folder", [&] { std::filesystem::create_directory(Path); }, {}},
        // Far longer than any list of five paths: not one this program wrote.
        {"a file of 1 MiB", [&] { WriteFile(Path, Bytes(Listed + std::string(1 << 20, 'x'))); }, {}},
        {"a regular file", [&] { WriteFile(Path, Bytes(Listed)); }, {"/a", "/b"}},
        {"a link to a regular file",
         [&] {
             WriteFile(Folder + "/real", Bytes(Listed));
             std::filesystem::create_symlink(Folder + "/real", Path);
         },
         {"/a", "/b"}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        C.Make();
        const bool Fifo = C.Name == std::string("a FIFO");
        std::thread Writer([&] {
            if (!Fifo)
                return;
            const int Fd = open(Path.c_str(), O_WRONLY); // waits for a reader
            if (Fd >= 0) {
                EXPECT_EQ(write(Fd, "/fifo", 6), 6);
                close(Fd);
            }
        });
        EXPECT_EQ(Loaded(), C.Expected);
        const int Release = Fifo ? open(Path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        Writer.join(); // before the reader goes, so that the writer never meets a closed pipe
        if (Release >= 0)
            close(Release);
        std::error_code Ignored;
        std::filesystem::remove(Path, Ignored);
    }
}

// The bound on reading must not cut off a list the window wrote itself, and a path no call can
// open must not make the whole list unreadable.
TEST_F(RecentFiles, TheLongestListSavedIsReadBackWhole)
{
    TNames Longest;
    for (char c = 'a'; c < 'a' + char(TRecentFiles::MaxCount); ++c)
        Longest.push_back("/" + std::string(PATH_MAX - 2, c)); // PATH_MAX counts the ending NUL
    {
        TRecentFiles Recent;
        Recent.Load(Path);
        for (auto Name = Longest.rbegin(); Name != Longest.rend(); ++Name)
            Recent.Add(*Name);
        Recent.Add("/" + std::string(PATH_MAX - 1, 'z'));
        EXPECT_EQ(Shape(Recent.Files), Shape(Longest));
    }
    EXPECT_EQ(Shape(Loaded()), Shape(Longest));
}

} // namespace
