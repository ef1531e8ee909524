/*
 * Checks how the program registers itself as the default for its container type and how it tells
 * whether it is the default. The tests build a private tree of XDG folders, hand it to
 * TAssociation through TXdgDirs, and compare either the files it writes or the answer of
 * IsAssociated. That keeps the settings of the user who runs them out of play. Where the desktop's
 * own query tool gives an answer, the result must agree with it.
 */
#include "settings/Association.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>

using namespace vorkal;

namespace {

TEST(Association, ExecFieldIsQuotedForDesktopEntries)
{
    // The path is escaped twice. Quoting puts a backslash before a double quote, dollar sign,
    // backtick or backslash, and the string rules of desktop entries then double every backslash.
    // So a dollar sign gets two backslashes in front, and one backslash becomes four. A plain path
    // is quoted as well.
    const std::pair<std::string, std::string> Cases[] = {
        {"/usr/bin/vorkal", R"("/usr/bin/vorkal")"},
        {"/opt/my apps/vorkal", R"("/opt/my apps/vorkal")"},
        {R"(/x/a"b$c`d\e)", R"("/x/a\\"b\\$c\\`d\\\\e")"},
    };
    for (const auto& [Path, Field] : Cases)
        EXPECT_EQ(TAssociation::ExecField(Path), Field) << Path;
}

TEST(Association, KeepsTheRestOfMimeappsList)
{
    const std::string Folder = testing::TempDir() + "vorkal-mimeapps";
    // A run stopped by a failed ASSERT leaves its folder behind, so old files are cleared before
    // the new ones are written.
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder + "/config");
    const std::string Before = "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
                               "application/x-vorkal=other.desktop;\nimage/png=viewer.desktop;\n";
    WriteFile(Folder + "/config/mimeapps.list", TBytes(Before.begin(), Before.end()));
    TXdgDirs Dirs;
    Dirs.ConfigHome = Folder + "/config";
    Dirs.DataHome = Folder + "/data";
    const TAssociation A(Dirs, "/usr/bin/vorkal", "[Desktop Entry]\nExec=vorkal %f\n", "<mime-info/>\n");
    std::string Error;
    EXPECT_FALSE(A.IsAssociated());
    ASSERT_TRUE(A.Associate(Error)) << Error;
    EXPECT_TRUE(A.IsAssociated());
    // Associate puts its entry in front of the existing default instead of replacing it. That is
    // what lets Dissociate bring other.desktop back by taking out one item, while the other groups
    // and types keep their text and order.
    const std::string After = "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
                              "application/x-vorkal=vorkal.desktop;other.desktop;\nimage/png=viewer.desktop;\n";
    EXPECT_EQ(ReadFile(Folder + "/config/mimeapps.list"), TBytes(After.begin(), After.end()));
    // The bare command of the template gives way to the quoted full path, and the %f argument
    // after it has to survive.
    const std::string Entry = "[Desktop Entry]\nExec=\"/usr/bin/vorkal\" %f\n";
    EXPECT_EQ(ReadFile(Folder + "/data/applications/vorkal.desktop"), TBytes(Entry.begin(), Entry.end()));
    ASSERT_TRUE(A.Dissociate(Error)) << Error;
    EXPECT_FALSE(A.IsAssociated());
    const std::string Restored = "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
                                 "application/x-vorkal=other.desktop;\nimage/png=viewer.desktop;\n";
    EXPECT_EQ(ReadFile(Folder + "/config/mimeapps.list"), TBytes(Restored.begin(), Restored.end()));
    std::filesystem::remove_all(Folder);
}

// Associated means the desktop opens containers with this program, wherever that was set:
// the chain of lists, desktop-specific ones first, installed entries only.
TEST(Association, SeesTheDefaultTheDesktopResolves)
{
    const std::string Folder = testing::TempDir() + "vorkal-resolve";
    auto Put = [&](const std::string& Path, const std::string& Text) {
        std::filesystem::create_directories(std::filesystem::path(Folder + "/" + Path).parent_path());
        WriteFile(Folder + "/" + Path, TBytes(Text.begin(), Text.end()));
    };
    auto Default = [](const char* Id) {
        return std::string("[Default Applications]\napplication/x-vorkal=") + Id + ";\n";
    };
    // Both programs share this text, so the file name alone decides which one a list refers to.
    const std::string Entry = "[Desktop Entry]\nType=Application\nName=X\nExec=/bin/true %f\n";
    // Paths are relative to Folder: config is the user's folder, etc the system-wide one, and
    // share holds the installed entries. The first list whose default is installed decides. That
    // is why other.desktop in the user's list hides the system list, while gone.desktop, which has
    // no entry, is passed over and the search goes on to etc.
    const struct {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Files;
        bool Associated;
    } Cases[] = {
        {"a system-wide list", {{"etc/mimeapps.list", Default("vorkal.desktop")}}, true},
        {"the package's list beside the entries",
         {{"share/applications/mimeapps.list", Default("vorkal.desktop")}},
         true},
        {"the user's list names another program",
         {{"config/mimeapps.list", Default("other.desktop")}, {"etc/mimeapps.list", Default("vorkal.desktop")}},
         false},
        {"the user's choice is not installed",
         {{"config/mimeapps.list", Default("gone.desktop")}, {"etc/mimeapps.list", Default("vorkal.desktop")}},
         true},
        {"the desktop's own list comes first",
         {{"config/mimeapps.list", Default("other.desktop")}, {"config/test-mimeapps.list", Default("vorkal.desktop")}},
         true},
        {"nothing", {}, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The tree is rebuilt for each case, since a list left from the one before would change
        // the answer.
        std::filesystem::remove_all(Folder);
        Put("share/applications/vorkal.desktop", Entry);
        Put("share/applications/other.desktop", Entry);
        for (const auto& [Path, Text] : C.Files)
            Put(Path, Text);
        TXdgDirs Dirs;
        Dirs.ConfigHome = Folder + "/config";
        Dirs.ConfigDirs = {Folder + "/etc"};
        Dirs.DataHome = Folder + "/data";
        Dirs.DataDirs = {Folder + "/share"};
        // The name is in lower case because the list's file name is built that way; the query
        // below passes TEST and must still reach test-mimeapps.list.
        Dirs.CurrentDesktops = {"test"};
        const TAssociation A(Dirs, "/usr/bin/vorkal", Entry, "<mime-info/>\n");
        EXPECT_EQ(A.IsAssociated(), C.Associated);
        // The desktop's own tool reads the same chain.
        const std::string Query = "XDG_CONFIG_HOME=" + Dirs.ConfigHome + " XDG_CONFIG_DIRS=" + Dirs.ConfigDirs[0] +
                                  " XDG_DATA_HOME=" + Dirs.DataHome + " XDG_DATA_DIRS=" + Dirs.DataDirs[0] +
                                  " XDG_CURRENT_DESKTOP=TEST xdg-mime query default application/x-vorkal 2>/dev/null";
        if (std::FILE* Pipe = popen(Query.c_str(), "r")) {
            char Line[256] = "";
            const bool Got = std::fgets(Line, sizeof Line, Pipe) != nullptr;
            // A missing tool, a failing one or one that prints nothing skips the cross-check
            // rather than failing the test. The line read by fgets keeps its newline, hence the
            // one in the comparison.
            if (pclose(Pipe) == 0 && Got) {
                EXPECT_EQ(std::string(Line) == "vorkal.desktop\n", C.Associated) << Line;
            }
        }
    }
    std::filesystem::remove_all(Folder);
}

} // namespace
