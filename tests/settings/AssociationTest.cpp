#include "settings/Association.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

TEST(Association, ExecFieldIsQuotedForDesktopEntries)
{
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
    const std::string After = "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
                              "application/x-vorkal=vorkal.desktop;other.desktop;\nimage/png=viewer.desktop;\n";
    EXPECT_EQ(ReadFile(Folder + "/config/mimeapps.list"), TBytes(After.begin(), After.end()));
    const std::string Entry = "[Desktop Entry]\nExec=\"/usr/bin/vorkal\" %f\n";
    EXPECT_EQ(ReadFile(Folder + "/data/applications/vorkal.desktop"), TBytes(Entry.begin(), Entry.end()));
    ASSERT_TRUE(A.Dissociate(Error)) << Error;
    EXPECT_FALSE(A.IsAssociated());
    const std::string Restored = "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
                                 "application/x-vorkal=other.desktop;\nimage/png=viewer.desktop;\n";
    EXPECT_EQ(ReadFile(Folder + "/config/mimeapps.list"), TBytes(Restored.begin(), Restored.end()));
    std::filesystem::remove_all(Folder);
}

} // namespace
