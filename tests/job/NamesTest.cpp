#include "job/Names.h"
#include "job/Container.h"
#include "platform/Folder.h"
#include "platform/StoredName.h"
#include "process/Header.h"

#include <gtest/gtest.h>
#include <string>

using namespace vorkal;

namespace {

using namespace std::string_literals;

TEST(Names, RestoredNameStaysInTheContainersFolderAndHidesNothing)
{
    struct TCase {
        std::string Stored, ContainerPath, Expected;
    } Cases[] = {
        {"a.txt", "/box/pack.vkl", "a.txt"},
        {"r\xC3\xA9sum\xC3\xA9 v2.txt", "/box/pack.vkl", "r\xC3\xA9sum\xC3\xA9 v2.txt"},
        {"r\xE9sum\xE9.txt", "/box/pack.vkl", "r\xE9sum\xE9.txt"}, // not UTF-8: bytes kept
        {"../../x", "/box/pack.vkl", "x"},
        {"../../etc/cron.d/job", "/box/pack.vkl", "job"},
        {"/etc/x", "/box/pack.vkl", "x"},
        {"a\\b", "/box/pack.vkl", "b"},
        {"C:\\Windows\\x.dll", "/box/pack.vkl", "x.dll"},
        {"evil.sh\rnotes.txt", "/box/pack.vkl", "evil.sh_notes.txt"},
        {"a\nb\tc\x1b[2Jd\x07", "/box/pack.vkl", "a_b_c_[2Jd_"},
        {"shown.txt\0.sh"s, "/box/pack.vkl", "shown.txt_.sh"},
        {"invoice\xE2\x80\xAEtxt.exe", "/box/pack.vkl", "invoice_txt.exe"}, // right-to-left override
        {"a\xE2\x81\xA6"
         "b\xE2\x80\x8F"
         "c",
         "/box/pack.vkl", "a_b_c"},
        {"del\x7F"
         "c1\xC2\x85",
         "/box/pack.vkl", "del_c1_"},
        {"", "/box/pack.vkl", "pack"},
        {".", "/box/pack.vkl", "pack"},
        {"..", "/box/pack.vkl", "pack"},
        {"...", "/box/pack.vkl", "pack"},
        {"   ", "/box/pack.vkl", "pack"},
        {" . ", "/box/pack.vkl", "pack"},
        {"..\\..", "/box/pack.vkl", "pack"},
        {"dir/", "/box/pack.vkl", "pack"},
        {" a ", "/box/pack.vkl", " a"},
        {"", "/box/PACK.VKL", "PACK"},
        {"", "pack.vkl.vkl", "pack.vkl"},
        {"", "/box/pack.bin", "pack.bin.out"},
        {"", "/box/pack", "pack.out"},
        {"", "/box/.vkl", ".vkl.out"}, // a leading dot starts no extension
        {"", "/box/...vkl", "vorkal.out"},
        {"", "/box/a\rb.vkl", "a_b"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << '"' << PrintableName(C.Stored) << "\" in " << C.ContainerPath);
        EXPECT_EQ(SafeOutputName(C.Stored, C.ContainerPath), C.Expected);
    }
}

// What Windows reads into a name beyond its folder part: a drive ("C:evil" is relative to
// drive C's current folder), a stream, a device, dropped trailing dots and spaces. The same
// rules hold wherever the container is restored, as it may be made on one system and
// restored on the other.
TEST(Names, RestoredNameIsAPlainFileOnEverySystem)
{
    const std::pair<std::string, std::string> Cases[] = {
        {"C:evil", "C_evil"},
        {"c:evil_lc", "c_evil_lc"},
        {"C:.evil_dot", "C_.evil_dot"},
        {"C:\\evil", "evil"},
        {"notes.txt:hidden", "notes.txt_hidden"},
        {"notes.txt::$DATA", "notes.txt__$DATA"},
        {"C:", "C_"},
        {"10:30 minutes.txt", "10_30 minutes.txt"},
        {"CON", "_CON"},
        {"con", "_con"},
        {"nul.txt", "_nul.txt"},
        {"Aux.tar.gz", "_Aux.tar.gz"},
        {"PRN .txt", "_PRN .txt"},
        {"COM1", "_COM1"},
        {"lpt9.log", "_lpt9.log"},
        {"COM0", "_COM0"},
        {"COM\xC2\xB9.txt", "_COM\xC2\xB9.txt"},
        {"CONIN$", "_CONIN$"},
        {"conout$.txt", "_conout$.txt"},
        {"CLOCK$", "_CLOCK$"},
        {"NUL:", "NUL_"},
        {"CONSOLE", "CONSOLE"},
        {"COM10", "COM10"},
        {"LPT", "LPT"},
        {"nulled.txt", "nulled.txt"},
        {"a.con", "a.con"},
        {"evil.", "evil"},
        {"evil. . ", "evil"},
        {"evil.txt   ", "evil.txt"},
        {" lead", " lead"},
        {"..evil", "..evil"},
        {"con.", "_con"},
    };
    for (const auto& [Stored, Expected] : Cases)
        EXPECT_EQ(SafeOutputName(Stored, "/box/pack.vkl"), Expected) << PrintableName(Stored);
    EXPECT_EQ(SafeOutputName("", "/box/nul.vkl"), "_nul"); // the container's own name likewise
}

// A name that grows past what a folder holds (a Windows name read as Windows-1252 here takes
// up to three bytes a character) is cut before any work, keeping its extension.
TEST(Names, RestoredNameFitsTheSystemsLimit)
{
    const std::string Latin(200, '\xE9');                        // not UTF-8: read as Windows-1252
    const std::string Accented = NameFromStored(Latin + ".txt"); // 400 bytes, 204 characters
    const std::string Cases[] = {
        std::string(300, 'a') + ".txt",
        Accented,
        std::string(250, 'a') + "\xE2\x82\xAC\xE2\x82\xAC.pdf", // a cut falls inside a character
        std::string(300, 'a') + "." + std::string(40, 'b'),     // an extension too long to keep
        std::string(NameMax, 'k'),
    };
    for (const std::string& Stored : Cases) {
        SCOPED_TRACE(PrintableName(Stored.substr(0, 40)));
        const std::string Name = SafeOutputName(Stored, "/box/pack.vkl");
        EXPECT_LE(NameLength(Name), NameMax);
        EXPECT_EQ(PrintableName(Name), Name); // whole characters only
        EXPECT_TRUE(Stored.starts_with(Name.substr(0, 200)));
        const std::size_t Dot = Stored.rfind('.');
        if (Dot != std::string::npos && Stored.size() - Dot <= 16) {
            EXPECT_TRUE(Name.ends_with(Stored.substr(Dot)));
        }
    }
    EXPECT_EQ(SafeOutputName(std::string(NameMax, 'k'), "/box/pack.vkl"), std::string(NameMax, 'k'));
    if (NameLength(Accented) <= NameMax) { // Windows counts UTF-16 units: 204 fit
        EXPECT_EQ(SafeOutputName(Accented, "/box/pack.vkl"), Accented);
    }
}

// Which names are a container's: the CLI's refusals and listings, the window's save names and
// the restore's fallback all follow this one rule.
TEST(Names, OneRuleTellsContainerNames)
{
    const struct {
        const char* Path;
        bool Container;
    } Cases[] = {{"a.vkl", true}, {"/x/A.VKL", true}, {"b.Vkl", true},      {"..vkl", true},
                 {".vkl", false}, {"/x/.vkl", false}, {"dir.vkl/x", false}, {"a.vkl.gz", false},
                 {"vkl", false},  {"a.vk", false},    {"a.vkl2", false},    {"", false}};
    for (const auto& C : Cases)
        EXPECT_EQ(NamedAsContainer(C.Path), C.Container) << C.Path;
    EXPECT_EQ(ContainerNameFor(".vkl"), ".vkl.vkl");
    EXPECT_EQ(SafeOutputName("", "/box/..vkl"), "vorkal.out"); // "." is no name
}

TEST(Names, PrintableNameShowsEveryByteSafely)
{
    const std::pair<std::string, std::string> Cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"r\xC3\xA9sum\xC3\xA9", "r\xC3\xA9sum\xC3\xA9"},
        {"evil.sh\rnotes.txt", "evil.sh\\rnotes.txt"},
        {"a\nb\tc", "a\\nb\\tc"},
        {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
        {"nul\0x"s, "nul\\x00x"},
        {"invoice\xE2\x80\xAEtxt.exe", "invoice\\u202Etxt.exe"},
        {"c1\xC2\x9B"
         "2J",
         "c1\\u009B2J"},
        {"latin1 \xE9", "latin1 \\xE9"},
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
        {"cut \xE2\x80", "cut \\xE2\\x80"},
        {"back\\slash", BackslashSeparates ? "back\\slash" : "back\\\\slash"}, // a separator on Windows
    };
    for (const auto& [Name, Shown] : Cases)
        EXPECT_EQ(PrintableName(Name), Shown) << Shown;
}

TEST(Names, RatioHasTwoDecimalsRounded)
{
    const struct {
        std::int64_t Part, Whole;
        const char* Expected;
    } Cases[] = {
        {1, 3, "33.33"}, {2, 3, "66.67"}, {303, 10000, "3.03"}, {1, 8, "12.50"}, {5, 0, "0.00"}, {21, 5, "420.00"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Expected);
        EXPECT_EQ(RatioPercent(C.Part, C.Whole), C.Expected);
    }
}

TEST(Names, WithoutControlsKeepsEverythingButControls)
{
    EXPECT_EQ(WithoutControls("we\nird\\e\xE2\x80\xAEgnp.txt"), "we_ird\\e_gnp.txt"); // no folder split at '\\'
    EXPECT_EQ(WithoutControls("r\xE9sum\xE9 ../x"), "r\xE9sum\xE9 ../x");
}

} // namespace
