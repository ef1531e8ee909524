/*
 * Checks the three-byte settings file, the preset switches that change its values, and the folders
 * it is looked up in. A typical test places a file, or none, loads it into a TConfig, perhaps
 * applies a switch, saves, and then compares the raw bytes on disk. The TConfig often lives in an
 * inner scope that ends before the file is read, so anything done on destruction would be noticed
 * too. The path tests change environment variables for one scope and compare the folders derived
 * from them.
 */
#include "settings/Config.h"
#include "platform/XdgDirs.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vorkal;

namespace {

// A settings file with a correct check byte, whatever the two values.
TBytes Signed(std::uint8_t Settings, std::uint8_t Match)
{
    const std::uint8_t Pair[2] = {Settings, Match};
    // The check byte comes first and is the low eight bits of the CRC-32 over the two values in
    // file order. The values themselves are not checked, so a test can sign ones that Load must
    // refuse.
    return {static_cast<std::uint8_t>(Crc32Of(Pair, 2)), Settings, Match};
}

class Config : public TTempFolderTest {
protected:
    void SetUp() override
    {
        TTempFolderTest::SetUp();
        // Built after the base class has done its setup, because it depends on Folder.
        Path = Folder + "/vorkal/vorkal.cfg";
    }
    void PlaceFile(const TBytes& Bytes)
    {
        std::filesystem::create_directories(Folder + "/vorkal");
        WriteFile(Path, Bytes);
    }
    // The values the next start would find, read without writing anything.
    std::pair<std::int32_t, std::int32_t> NextStart()
    {
        TConfig Next;
        Next.Load(Path);
        return {Next.SettingsByte, Next.ShortestMatch};
    }

    std::string Path; // in a folder that does not exist until a test or Save makes it
};

struct TPresetCase {
    const char* Switch;
    TBytes FileBytes;
};

TEST_F(Config, PresetIsSavedAsThreeBytesAndFoundAgain)
{
    const TPresetCase Cases[] = {
        {"", {0x85, 0x74, 0x0B}}, // no switch: the defaults
        {"-fastest", {0xEF, 0x62, 0x06}}, {"-normal", {0x85, 0x74, 0x0B}},  {"-high", {0x7A, 0x86, 0x12}},
        {"-maximum", {0x2B, 0x96, 0x12}}, {"-extreme", {0x89, 0xB6, 0x12}},
    };
    for (const TPresetCase& C : Cases) {
        SCOPED_TRACE(C.Switch);
        // With the folder gone, Save has to create it again, and no case can pass on the file of
        // the one before.
        std::filesystem::remove_all(Folder + "/vorkal");
        {
            TConfig Config;
            Config.Load(Path);
            Config.ApplyPresetSwitch(C.Switch);
            EXPECT_TRUE(Config.Save());
        }
        EXPECT_EQ(ReadFile(Path), C.FileBytes);
        // The settings file must be alone in the folder, so a helper file left behind by Save
        // would fail here.
        EXPECT_EQ(List(Folder + "/vorkal"), std::vector<std::string>{"vorkal.cfg"});
        const std::pair<std::int32_t, std::int32_t> Values(C.FileBytes[1], C.FileBytes[2]);
        // A fresh object reads the file back, which shows that the values came from disk and not
        // from the object that saved them.
        EXPECT_EQ(NextStart(), Values);
    }
}

// Only a regular file is read: a FIFO at the path blocked every start, waiting for a writer.
// A helper stands by as the FIFO's writer, so that code that does open it returns and fails
// the test instead of hanging.
TEST_F(Config, AnythingButARegularFileIsNeverOpenedAndLeavesTheDefaults)
{
    std::filesystem::create_directories(Folder + "/vorkal");
    const std::string Fifo = Folder + "/pipe";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    // Links are judged by what they point to. A missing file is an ordinary first start and
    // reports Ok, with the defaults kept. The regular file holds values that differ from the
    // defaults, so it shows whether the bytes were really read.
    const struct {
        const char* Name;
        std::function<void()> Make;
        TConfigLoad Expected;
    } Cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0); }, TConfigLoad::NotRegular},
        {"a link to a FIFO", [&] { std::filesystem::create_symlink(Fifo, Path); }, TConfigLoad::NotRegular},
        {"a folder", [&] { std::filesystem::create_directory(Path); }, TConfigLoad::NotRegular},
        {"a device", [&] { std::filesystem::create_symlink("/dev/zero", Path); }, TConfigLoad::NotRegular},
        {"nothing", [] {}, TConfigLoad::Ok},
        {"a regular file", [&] { WriteFile(Path, Signed(0x86, 18)); }, TConfigLoad::Ok},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        C.Make();
        // When Path is itself the FIFO, the writer must wait on that one; the other cases use the
        // spare pipe, which also gives the thread something to open where no FIFO is at Path.
        const std::string Target = C.Name == std::string("a FIFO") ? Path : Fifo;
        std::thread Writer([&] {
            const int Fd = open(Target.c_str(), O_WRONLY); // waits for a reader
            if (Fd >= 0)
                close(Fd);
        });
        TConfig Loaded;
        EXPECT_EQ(Loaded.Load(Path), C.Expected);
        const bool Read = C.Name == std::string("a regular file");
        EXPECT_EQ(Loaded.SettingsByte, Read ? 0x86 : DefaultSettingsByte);
        EXPECT_EQ(Loaded.ShortestMatch, Read ? 18 : DefaultShortestMatch);
        // The writer is normally still blocked in open, since Load never became its reader.
        // Opening the read end without blocking returns at once and lets it through. The
        // descriptor must stay open until the join, because the thread may not have reached its
        // open yet; closing it earlier could leave the join waiting forever.
        const int Release = open(Target.c_str(), O_RDONLY | O_NONBLOCK);
        Writer.join();
        close(Release);
        std::error_code Ignored;
        // Removes the link itself and not its target, so the spare pipe survives for the next
        // case. With nothing at Path there is nothing to remove, and the error is ignored.
        std::filesystem::remove(Path, Ignored);
    }
}

TEST_F(Config, SwitchIsRecognisedOnlyWhenExact)
{
    for (const char* Text : {"-HIGH", "-High", "high", "--high", "-high ", "-hig", "", "photo.jpg"}) {
        SCOPED_TRACE(Text);
        TConfig Config;
        // Starts from values that differ from the defaults and from those of -high, so a near
        // match that reset or changed them would be seen.
        Config.ApplyPresetSwitch("-fastest");
        EXPECT_FALSE(Config.ApplyPresetSwitch(Text));
        EXPECT_EQ(Config.SettingsByte, 0x62);
        EXPECT_EQ(Config.ShortestMatch, 6);
    }
}

TEST_F(Config, UnusableFileKeepsTheDefaultsAndIsRewrittenWhole)
{
    struct TCase {
        const char* Name;
        std::optional<TBytes> File;
    };
    // Short files and a wrong check byte are refused, and so are well-signed files whose values
    // are out of range. The settings byte holds the order in its low four bits and the memory size
    // in its high four: 0x3F is order 15 with size code 3. The names fit a doubling per code, as 2
    // MB at 3 becomes 1 GB at 12. Values are refused together: the good 0x86 beside a shortest
    // match of 1 is dropped as well.
    const TCase Cases[] = {
        {"missing", std::nullopt},
        {"empty", TBytes{}},
        {"one byte", TBytes{0x7A}},
        {"two bytes", TBytes{0x7A, 0x86}},
        {"check byte changed", TBytes{0x7B, 0x86, 0x12}},
        {"order 1", Signed(0x81, 18)},
        {"order 15 but 2 MB", Signed(0x3F, 18)},
        {"1 GB", Signed(0xC6, 18)},
        {"shortest match 1", Signed(0x86, 1)},
        {"shortest match 0", Signed(0x86, 0)},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::filesystem::remove_all(Folder + "/vorkal");
        if (C.File)
            PlaceFile(*C.File);
        {
            TConfig Config;
            Config.Load(Path);
            EXPECT_EQ(Config.SettingsByte, 116);
            EXPECT_EQ(Config.ShortestMatch, 11);
            EXPECT_TRUE(Config.Save());
        }
        EXPECT_EQ(ReadFile(Path), (TBytes{0x85, 0x74, 0x0B}));
    }
}

TEST_F(Config, BytesAfterAValidFileAreIgnoredAndDropped)
{
    // The first three bytes form a valid file and are used as they are. Saving the unchanged
    // values must still cut the file back to three bytes.
    PlaceFile({0x7A, 0x86, 0x12, 0x00, 0xFF, 0x7A});
    {
        TConfig Config;
        Config.Load(Path);
        EXPECT_EQ(Config.SettingsByte, 134);
        EXPECT_EQ(Config.ShortestMatch, 18);
        EXPECT_TRUE(Config.Save());
    }
    EXPECT_EQ(ReadFile(Path), (TBytes{0x7A, 0x86, 0x12}));
}

TEST_F(Config, LoadingAndChoosingAPresetNeverWrite)
{
    for (const bool FilePresent : {false, true}) {
        SCOPED_TRACE(FilePresent ? "file present" : "no file");
        std::filesystem::remove_all(Folder + "/vorkal");
        // The fourth byte acts as a marker: Save writes three bytes, so even a rewrite with the
        // same values would be noticed.
        if (FilePresent)
            PlaceFile({0xEF, 0x62, 0x06, 0x55});
        {
            TConfig Config;
            Config.Load(Path);
            Config.ApplyPresetSwitch("-extreme");
        }
        EXPECT_EQ(ReadFile(Path), FilePresent ? std::optional<TBytes>({0xEF, 0x62, 0x06, 0x55}) : std::nullopt);
    }
}

TEST_F(Config, SaveWhereNothingCanBeWrittenFailsQuietly)
{
    // A regular file stands where a folder would be needed, so creating the path fails for root as
    // well, unlike a lack of permissions.
    WriteFile(Folder + "/plain", {0x01});
    TConfig Config;
    Config.Load(Folder + "/plain/vorkal/vorkal.cfg"); // a folder that can never be made
    EXPECT_FALSE(Config.Save());
    EXPECT_EQ(ReadFile(Folder + "/plain"), TBytes{0x01});
}

TEST_F(Config, SaveRespectsPermissions)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const TBytes Valid = {0x7A, 0x86, 0x12};
    struct TCase {
        const char* Name;
        const char* Locked;
    };
    // In the first case the file itself stays writable, in the second its folder does. Save must
    // therefore fail when either one is locked, and the old contents must remain whole.
    for (const TCase& C : {TCase{"read-only folder", "/vorkal"}, TCase{"read-only file", "/vorkal/vorkal.cfg"}}) {
        SCOPED_TRACE(C.Name);
        std::filesystem::remove_all(Folder + "/vorkal");
        PlaceFile(Valid);
        const std::string Locked = Folder + C.Locked;
        ASSERT_EQ(chmod(Locked.c_str(), 0555), 0);
        {
            TConfig Config;
            Config.Load(Path);
            Config.ApplyPresetSwitch("-fastest");
            EXPECT_FALSE(Config.Save());
        }
        // Write permission has to come back before the next round, or remove_all could not delete
        // the file inside a locked folder.
        chmod(Locked.c_str(), 0755);
        EXPECT_EQ(ReadFile(Path), Valid);
    }
}

// Sets or unsets an environment variable for one scope.
class TEnvironment {
public:
    // A null Value unsets the variable. The old value is copied before the change, because the
    // pointer from getenv may no longer hold it after setenv. The environment belongs to the whole
    // process, so no other thread should use it meanwhile.
    TEnvironment(const char* Name, const char* Value) : Name(Name)
    {
        if (const char* Old = std::getenv(Name))
            Saved = Old;
        Value ? setenv(Name, Value, 1) : unsetenv(Name);
    }
    // A variable that was not set before is removed again, not left as an empty string.
    ~TEnvironment() { Saved ? setenv(Name, Saved->c_str(), 1) : unsetenv(Name); }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* Name;
    std::optional<std::string> Saved;
};

TEST(ConfigPath, FollowsXdgConfigHomeWhenAbsolute)
{
    struct TCase {
        const char* Xdg;
        const char* Expected;
    };
    // An absolute value is used, with a trailing slash dropped. Unset, empty and relative values
    // all lead to .config under HOME, so the result never depends on the current folder.
    const TCase Cases[] = {
        {"/srv/conf", "/srv/conf/vorkal/vorkal.cfg"},     {"/srv/conf/", "/srv/conf/vorkal/vorkal.cfg"},
        {nullptr, "/home/ann/.config/vorkal/vorkal.cfg"}, {"", "/home/ann/.config/vorkal/vorkal.cfg"},
        {"conf", "/home/ann/.config/vorkal/vorkal.cfg"},  {"./conf", "/home/ann/.config/vorkal/vorkal.cfg"},
    };
    const TEnvironment Home("HOME", "/home/ann");
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Xdg ? C.Xdg : "(unset)");
        const TEnvironment Xdg("XDG_CONFIG_HOME", C.Xdg);
        EXPECT_EQ(TConfig::DefaultPath(), C.Expected);
    }
}

// Every user folder comes from one resolver: without a usable HOME it falls back to the
// passwd entry, never to a folder at the root.
TEST(XdgDirs, HomeDefaultsFallBackToThePasswdEntry)
{
    const passwd* Entry = getpwuid(getuid());
    ASSERT_TRUE(Entry && Entry->pw_dir && Entry->pw_dir[0] == '/');
    // Copied into a string at once, since getpwuid returns storage that a later lookup may
    // overwrite. A home of "/" becomes empty, so that appending "/.config" gives one slash and not
    // two.
    const std::string Own = Entry->pw_dir == std::string("/") ? "" : Entry->pw_dir;
    struct TCase {
        const char* Home;
        std::string Base;
    };
    const TCase Cases[] = {
        {"/home/ann", "/home/ann"}, {"/home/ann/", "/home/ann"}, {nullptr, Own}, {"", Own}, {"relative", Own}};
    // One variable of each kind: unset, absolute with a trailing slash, and relative. The data
    // folder therefore stays the same in every case, while the other two follow the home folder.
    const TEnvironment Config("XDG_CONFIG_HOME", nullptr), Data("XDG_DATA_HOME", "/srv/data/"),
        Cache("XDG_CACHE_HOME", "cache");
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Home ? C.Home : "(unset)");
        const TEnvironment Home("HOME", C.Home);
        const TXdgDirs Dirs = TXdgDirs::FromEnvironment();
        EXPECT_EQ(Dirs.ConfigHome, C.Base + "/.config");
        EXPECT_EQ(Dirs.DataHome, "/srv/data");
        EXPECT_EQ(Dirs.CacheHome, C.Base + "/.cache");
        EXPECT_EQ(TConfig::DefaultPath(), C.Base + "/.config/vorkal/vorkal.cfg");
    }
}

TEST(ConfigSettings, PresetIsNamedByMemoryAndOrder)
{
    // The index follows the presets from -fastest at 0 to -extreme at 4, and both halves of the
    // byte must match. 0x64 has the memory of -fastest with the order of -normal, and 0xA6 has the
    // right order but a size between two presets, so both give -1. The shortest match plays no
    // part.
    const std::pair<std::int32_t, int> Cases[] = {
        {0x62, 0}, {0x74, 1}, {0x86, 2}, {0x96, 3}, {0xB6, 4}, {0xA6, -1}, {0x64, -1}, {0x42, -1},
    };
    for (const auto& [Byte, Index] : Cases) {
        SCOPED_TRACE(Byte);
        EXPECT_EQ(TConfig::PresetOf(Byte), Index);
    }
}

} // namespace
