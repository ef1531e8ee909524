/*
 * Checks that TRegistryAssociation ties the .vkl type to a program in the registry, reports that
 * tie and undoes it without taking what others stored. The object gets a fixed program path and a
 * scratch root in place of the real classes. Read, Write and Exists reach that root without going
 * through the object, so its answers are compared with what the registry holds. The table tests
 * empty the root before each case, or a case would see the keys of the one before.
 */
#include "settings/RegistryAssociation.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

using namespace vorkal;

namespace {

// A root of its own under the test user's keys; the real Software\Classes stays untouched.
const std::string Root = "Software\\VorkalTest\\Classes";
const std::string Program = "C:\\Program Files\\VORKAL\\vorkal.exe";

// An empty Name stands for the key's default value. A failed read gives nullopt, which keeps an
// absent value apart from an empty one.
std::optional<std::string> Read(const std::string& Key, const std::string& Name = "")
{
    std::string Value;
    if (!ReadUserString(Root + "\\" + Key, Name, Value))
        return std::nullopt;
    return Value;
}

// Opens the key itself, because Read cannot tell an absent key from one without a default value.
bool Exists(const std::string& Key)
{
    const std::string Path = Root + "\\" + Key;
    const std::wstring Wide(Path.begin(), Path.end()); // the names here are ASCII
    HKEY Handle;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide.c_str(), 0, KEY_READ, &Handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(Handle);
    return true;
}

void Write(const std::string& Key, const std::string& Name, const std::string& Value)
{
    std::string Error;
    // A failed assertion leaves only this helper: the calling test is marked as failed but goes
    // on.
    ASSERT_TRUE(WriteUserString(Root + "\\" + Key, Name, Value, Error)) << Error;
}

class RegistryAssociation : public testing::Test {
protected:
    // Also clears what a run that was cut short left behind. The table tests call this again for
    // each case, at first with nothing there, so deleting an absent tree must count as success.
    void SetUp() override
    {
        std::string Error;
        ASSERT_TRUE(DeleteUserTree("Software\\VorkalTest", Error)) << Error;
    }
    void TearDown() override
    {
        std::string Error;
        DeleteUserTree("Software\\VorkalTest", Error);
    }
    TRegistryAssociation Association{Program, Root};
};

} // namespace

TEST_F(RegistryAssociation, AssociateWritesTheKeysTheShellReadsAndDissociateRemovesThem)
{
    EXPECT_FALSE(Association.IsAssociated());
    std::string Error;
    ASSERT_TRUE(Association.Associate(Error)) << Error;
    EXPECT_EQ(Read(".vkl"), "VORKAL");
    // The quotes keep paths with spaces in one argument; the shell puts the opened file's path in
    // place of %1.
    EXPECT_EQ(Read("VORKAL\\shell\\open\\command"), "\"" + Program + "\" \"%1\"");
    EXPECT_EQ(Read("VORKAL\\DefaultIcon"), "\"" + Program + "\",0");
    EXPECT_TRUE(Association.IsAssociated());

    ASSERT_TRUE(Association.Dissociate(Error)) << Error;
    EXPECT_FALSE(Association.IsAssociated());
    // Nothing is left of either key, not even empty ones.
    EXPECT_FALSE(Exists(".vkl"));
    EXPECT_FALSE(Exists("VORKAL"));
}

TEST_F(RegistryAssociation, AssociatedOnlyWhenTheTypeNamesTheClassAndTheClassRunsThisProgram)
{
    const struct {
        const char* What;
        const char* Type;    // the default of .vkl
        std::string Command; // the class's open command
        bool Associated;
    } Cases[] = {
        {"both ours", "VORKAL", "\"" + Program + "\" \"%1\"", true},
        {"another program's type", "Other.File", "\"" + Program + "\" \"%1\"", false},
        {"an older copy of the program", "VORKAL", "\"D:\\old\\vorkal.exe\" \"%1\"", false},
        {"no command", "VORKAL", "", false},
    };
    for (const auto& Case : Cases) {
        SetUp();
        Write(".vkl", "", Case.Type);
        if (!Case.Command.empty())
            Write("VORKAL\\shell\\open\\command", "", Case.Command);
        EXPECT_EQ(Association.IsAssociated(), Case.Associated) << Case.What;
    }
}

TEST_F(RegistryAssociation, DissociateLeavesWhatOthersWrote)
{
    const struct {
        const char* What;
        const char* Type;        // the default of .vkl before
        const char* OtherValue;  // a value another program put beside it, or nullptr
        const char* OtherSubKey; // a subkey another program made, or nullptr
        std::optional<std::string> TypeAfter;
        bool KeyKept;
    } Cases[] = {
        {"ours alone", "VORKAL", nullptr, nullptr, std::nullopt, false},
        {"another program's default", "Other.File", nullptr, nullptr, "Other.File", true},
        {"ours beside a content type", "VORKAL", "Content Type", nullptr, std::nullopt, true},
        {"ours beside an open-with list", "VORKAL", nullptr, "OpenWithProgids", std::nullopt, true},
    };
    for (const auto& Case : Cases) {
        SetUp();
        std::string Error;
        ASSERT_TRUE(Association.Associate(Error)) << Error;
        // Written after Associate, so the class exists in each case even where the type names
        // another program: Dissociate must then remove the class and leave the type.
        Write(".vkl", "", Case.Type);
        if (Case.OtherValue)
            Write(".vkl", Case.OtherValue, "application/x-vorkal");
        if (Case.OtherSubKey)
            Write(std::string(".vkl\\") + Case.OtherSubKey, "Other.File", "");
        ASSERT_TRUE(Association.Dissociate(Error)) << Case.What << ": " << Error;
        EXPECT_EQ(Read(".vkl"), Case.TypeAfter) << Case.What;
        if (Case.OtherValue) {
            EXPECT_EQ(Read(".vkl", Case.OtherValue), "application/x-vorkal") << Case.What;
        }
        if (Case.OtherSubKey) {
            // The marker was written empty, so "" means it survived, while nullopt would mean it
            // was lost.
            EXPECT_EQ(Read(std::string(".vkl\\") + Case.OtherSubKey, "Other.File"), "") << Case.What;
        }
        EXPECT_EQ(Exists(".vkl"), Case.KeyKept) << Case.What; // an empty one that we emptied goes
        EXPECT_FALSE(Exists("VORKAL")) << Case.What;          // the class is ours: it goes
    }
}
