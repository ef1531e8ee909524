#include "platform/StoredName.h"

#include <gtest/gtest.h>

#include <string>
#ifdef _WIN32
#include <windows.h>
#endif

using namespace vorkal;

namespace {

#ifdef _WIN32

// Wine's ANSI code page in the C and en_US locales is 1252, as on western Windows systems; the
// cases are that code page's.
TEST(StoredName, TheAnsiCodePageWithAnUnderscoreForWhatItLacks)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "the cases are code page 1252's, this system's is " << GetACP();
    const struct {
        std::string Name, Stored;
        bool Lossy;
    } Cases[] = {
        {"plain.txt", "plain.txt", false},
        {"r\xC3\xA9sum\xC3\xA9.txt", "r\xE9sum\xE9.txt", false},
        {"\xE2\x82\xAC 5.txt", "\x80 5.txt", false},      // the euro sign, in 1252's 0x80..0x9F
        {"\xE5\x90\x8D\xE5\x89\x8D.txt", "__.txt", true}, // two CJK characters
        {"\xF0\x9F\x98\x80.txt", "_.txt", true},          // one character of two UTF-16 units
        {"\xCE\xA9mega", "_mega", true},                  // no look-alike "O" for Omega
        {"\xE2\x88\x9E", "_", true},                      // nor "8" for infinity
        {"caf\xC3\xA9 \xCE\xB1", "caf\xE9 _", true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        bool Lossy = !C.Lossy;
        EXPECT_EQ(StoredNameOf(C.Name, Lossy), C.Stored);
        EXPECT_EQ(Lossy, C.Lossy);
        if (!C.Lossy) {
            EXPECT_EQ(NameFromStored(C.Stored), C.Name);
        }
    }
}

#else

TEST(StoredName, Utf8IsStoredAsItIsAndAnythingElseReadAsWindows1252)
{
    bool Lossy = true;
    EXPECT_EQ(StoredNameOf("\xE5\x90\x8D \xFF", Lossy), "\xE5\x90\x8D \xFF"); // the file system's bytes
    EXPECT_FALSE(Lossy);
    const struct {
        std::string Stored, Name;
    } Cases[] = {
        {"plain.txt", "plain.txt"},
        {"r\xC3\xA9sum\xC3\xA9.txt", "r\xC3\xA9sum\xC3\xA9.txt"}, // valid UTF-8 stays
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"r\xE9sum\xE9.txt", "r\xC3\xA9sum\xC3\xA9.txt"}, // made on Windows
        {"\x80\x8A\x9F", "\xE2\x82\xAC\xC5\xA0\xC5\xB8"}, // the euro sign, S and Y with marks
        {"\x81\x8D", "\xC2\x81\xC2\x8D"},                 // undefined in 1252: C1, as Windows reads them
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                 // overlong: not UTF-8
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"}, // a surrogate: not UTF-8
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"}, // past U+10FFFF
        {"ok \xC3", "ok \xC3\x83"},                                       // cut inside a character
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Stored);
        EXPECT_EQ(NameFromStored(C.Stored), C.Name);
    }
}

#endif

} // namespace
