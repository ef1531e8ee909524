#include "platform/ViewFolder.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vorkal;

namespace {

namespace fs = std::filesystem;

// A cache home with the files the cleaner must never reach beside it, in "outside".
class ViewFolder : public TTempFolderTest {
protected:
    void SetUp() override
    {
        TTempFolderTest::SetUp();
        CacheHome = Folder + "/cache";
        Home = CacheHome + "/vorkal";
        Outside = Folder + "/outside";
        fs::create_directories(Outside + "/sub");
        WriteFile(Outside + "/keep", {'k'});
        WriteFile(Outside + "/sub/keep", {'k'});
    }
    // A folder as an earlier run left it: a file, a subfolder, and two days old.
    void MakeOld(const std::string& Path)
    {
        fs::create_directories(Path + "/deep/er");
        WriteFile(Path + "/file", {'x'});
        WriteFile(Path + "/deep/er/file", {'x'});
        Age(Path);
    }
    // Whatever was added to the folder since, it is two days old again.
    static void Age(const std::string& Path)
    {
        fs::last_write_time(Path, fs::file_time_type::clock::now() - std::chrono::hours(48));
    }
    void Clean() { RemoveViewFolders(CacheHome, std::time(nullptr) - 86400); }
    void ExpectOutsideKept()
    {
        EXPECT_TRUE(fs::exists(Outside + "/keep"));
        EXPECT_TRUE(fs::exists(Outside + "/sub/keep"));
    }

    std::string CacheHome, Home, Outside;
};

TEST_F(ViewFolder, OldViewFoldersGoWithAllTheyHoldButNoLinkIsFollowed)
{
    MakeOld(Home + "/view-old");
    fs::create_directory_symlink(Outside, Home + "/view-old/to-folder");
    fs::create_directory_symlink(Outside + "/sub", Home + "/view-old/deep/to-sub");
    fs::create_symlink(Outside + "/keep", Home + "/view-old/to-file");
    Age(Home + "/view-old");
    MakeOld(Home + "/other-old");
    fs::create_directories(Home + "/view-new");
    fs::create_directory_symlink(Outside, Home + "/view-link");
    Age(Outside);

    Clean();
    EXPECT_EQ(List(Home), (std::vector<std::string>{"other-old", "view-link", "view-new"}));
    EXPECT_EQ(List(Home + "/other-old"), (std::vector<std::string>{"deep", "file"}));
    ExpectOutsideKept();
}

// The cleaner deleted old view folders in whatever the cache folder's link pointed to; a folder
// another user owns or may write in need not hold ours either. The view folder is not made
// there.
TEST_F(ViewFolder, ACacheFolderThatIsALinkOrNotPrivateIsNeitherCleanedNorUsed)
{
    const std::string Elsewhere = Folder + "/elsewhere";
    const struct {
        const char* Name;
        std::function<void()> Make;
        std::string Holds; // where the old view folder is
        bool Used;
    } Cases[] = {
        {"a folder of the user's", [&] { fs::create_directories(Home); }, Home, true},
        {"a link to a folder",
         [&] {
             fs::create_directories(Elsewhere);
             fs::create_directories(CacheHome);
             fs::create_directory_symlink(Elsewhere, Home);
         },
         Elsewhere, false},
        {"a folder others may write in",
         [&] {
             fs::create_directories(Home);
             fs::permissions(Home, fs::perms::all);
         },
         Home, false},
        {"a folder its group may write in",
         [&] {
             fs::create_directories(Home);
             fs::permissions(Home, fs::perms::owner_all | fs::perms::group_all);
         },
         Home, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        fs::remove_all(CacheHome);
        fs::remove_all(Elsewhere);
        C.Make();
        MakeOld(C.Holds + "/view-old");
        Clean();
        EXPECT_EQ(fs::exists(C.Holds + "/view-old"), !C.Used);
        int Error = -1;
        const std::string Made = MakeViewFolder(CacheHome, Error);
        EXPECT_EQ(Made.empty(), !C.Used);
        EXPECT_EQ(Error == 0, C.Used);
        const std::vector<std::string> Expected = {C.Used ? fs::path(Made).filename().string() : "view-old"};
        EXPECT_EQ(List(C.Holds), Expected);
    }
}

TEST_F(ViewFolder, ACacheFolderOfAnotherUserIsNeitherCleanedNorUsed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    MakeOld(Home + "/view-old");
    ASSERT_EQ(chown(Home.c_str(), 65534, 65534), 0);
    Clean();
    EXPECT_TRUE(fs::exists(Home + "/view-old/file"));
    int Error = 0;
    EXPECT_EQ(MakeViewFolder(CacheHome, Error), "");
    EXPECT_EQ(Error, EPERM);
    EXPECT_EQ(List(Home), std::vector<std::string>{"view-old"});
}

// Mounts need a mount namespace of their own: root's, or one in a user namespace of this user's.
// The child makes them, runs the cleaner and ends, taking the mounts with it. False when this
// system allows neither.
bool CleanWithMounts(const std::vector<std::pair<std::string, std::string>>& Binds, const std::function<void()>& Clean)
{
    const pid_t Child = fork();
    if (Child < 0)
        return false;
    if (Child == 0) {
        const uid_t Uid = geteuid();
        const gid_t Gid = getegid();
        if (unshare(CLONE_NEWNS) != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                _exit(77);
            // The same ids inside, so that the cleaner still sees its own folders as its own.
            const auto Put = [](const char* File, const std::string& Text) {
                const int Fd = open(File, O_WRONLY);
                const bool Done = Fd >= 0 && write(Fd, Text.data(), Text.size()) == ssize_t(Text.size());
                if (Fd >= 0)
                    close(Fd);
                return Done;
            };
            const std::string UidMap = std::to_string(Uid) + " " + std::to_string(Uid) + " 1";
            const std::string GidMap = std::to_string(Gid) + " " + std::to_string(Gid) + " 1";
            if (!Put("/proc/self/setgroups", "deny") || !Put("/proc/self/uid_map", UidMap) ||
                !Put("/proc/self/gid_map", GidMap))
                _exit(77);
        }
        // Nothing mounted here may reach the rest of the system.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        for (const auto& [From, To] : Binds)
            if (mount(From.c_str(), To.c_str(), nullptr, MS_BIND, nullptr) != 0)
                _exit(77);
        Clean();
        _exit(0);
    }
    int Status = 0;
    while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(Status) && (WEXITSTATUS(Status) == 0 || WEXITSTATUS(Status) == 77)) << Status;
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// A bind mount inside an old view folder had its files deleted. The mounts here are of folders
// of the same file system, which have the same device number as the view folder.
TEST_F(ViewFolder, AMountInsideAnOldViewFolderIsNotEntered)
{
    MakeOld(Home + "/view-holds-a-mount");
    fs::create_directories(Home + "/view-holds-a-mount/deep/mount");
    fs::create_directories(Home + "/view-is-a-mount");
    const std::string Second = Folder + "/second";
    fs::create_directories(Second);
    WriteFile(Second + "/keep", {'k'});
    MakeOld(Home + "/view-plain");
    Age(Home + "/view-holds-a-mount");
    Age(Home + "/view-is-a-mount");
    Age(Second);

    if (!CleanWithMounts({{Outside, Home + "/view-holds-a-mount/deep/mount"}, {Second, Home + "/view-is-a-mount"}},
                         [this] { Clean(); }))
        GTEST_SKIP() << "no mount namespace can be made here";
    ExpectOutsideKept();
    EXPECT_TRUE(fs::exists(Second + "/keep"));
    // What lies beside the mount is still removed; the folders that hold it stay.
    EXPECT_EQ(List(Home), (std::vector<std::string>{"view-holds-a-mount", "view-is-a-mount"}));
    EXPECT_EQ(List(Home + "/view-holds-a-mount"), std::vector<std::string>{"deep"});
    EXPECT_EQ(List(Home + "/view-holds-a-mount/deep"), std::vector<std::string>{"mount"});
}

} // namespace
