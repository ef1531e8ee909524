/*
 * Runs the command-line tool through the fixture's Run and judges each run by its exit status, its
 * output and error text, the bytes it wrote and the names left in the folder. Inputs are placed in
 * the test's own folder, packed or restored there, then read back and compared. Status 0 stands
 * for success, 1 for a file that was refused or failed, 2 for wrong usage and 130 for a cancelled
 * run. Many tests chain runs, so a later step relies on a file that an earlier one made or
 * removed.
 */
#include "process/Crc32.h"
#include "tests/cli/CliFixture.h"
#include "tests/support/References.h"
#include "tests/support/Sanitizer.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vorkal;

#ifndef _WIN32 // the C library's fsync stood in for; Windows flushes through FlushFileBuffers
// Counts the program's flushes to the disk; this definition stands in for the C library's in
// the test program, and passes each call on.
std::atomic<int> FsyncCalls{0};
// Goes straight to the kernel, because a call to fsync here would come back to this function
// without end. A failure still gives -1 with errno set, so callers see what they would see from
// the C library. The counter is atomic because the tool can work on several threads.
extern "C" int fsync(int Fd)
{
    ++FsyncCalls;
    return static_cast<int>(syscall(SYS_fsync, Fd));
}

#endif

namespace {

#ifndef _WIN32
// 300 files of 1 KB took 7.3 s: two fsync calls per output. A new output replaces nothing, so
// only an output that replaces a file is flushed (file and folder), or every one with --sync.
TEST_F(Cli, OnlyAnOutputThatReplacesAFileIsFlushedToTheDisk)
{
    const std::string Input = Place("a.txt", Sample(1000, 63));
    // The order of the cases matters: the first makes a.vkl, which the second replaces and the
    // later restores read, and the third makes the b.txt that the fourth replaces.
    const struct {
        std::vector<std::string> Args;
        bool Flushed;
    } Cases[] = {
        {{Input}, false},                                    // a new container
        {{"-f", Input}, true},                               // replaces a.vkl
        {{"-d", "-o", Path("b.txt"), Path("a.vkl")}, false}, // a new restored file
        {{"-d", "-f", "-o", Path("b.txt"), Path("a.vkl")}, true},
        {{"--sync", "-o", Path("c.vkl"), Input}, true}, // new, but asked for
        {{"--sync", "-d", "-o", Path("c.txt"), Path("a.vkl")}, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Args));
        FsyncCalls = 0;
        const TRun R = Run(C.Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        // The lower bound leaves room for further flushes, while a new output must cause none at
        // all.
        if (C.Flushed)
            EXPECT_GE(FsyncCalls, 2) << "the file and its folder";
        else
            EXPECT_EQ(FsyncCalls, 0);
    }
    // c.txt comes from the last case, so this shows that a flushed restore also has the right
    // content.
    EXPECT_EQ(ReadFile(Path("c.txt")), ReadFile(Input));
}
#endif

TEST_F(Cli, ReproducesTheReferenceContainersAndRestoresThem)
{
    VORKAL_SKIP_UNDER_THREAD_SANITIZER();
    if (!HaveCorpus())
        GTEST_SKIP() << "no corpus at " << Corpus;
    const std::vector<TReference> Found = References(Corpus);
    for (const TReference& R : Found) {
        SCOPED_TRACE(R.Container);
        const std::string Input = R.Input;
        const std::string Container = Path(Input + ".vkl");
        // The reference's own settings are passed as flags, since the bytes can only match when
        // memory, order and shortest match are the same.
        const TRun Packed =
            Run({"-q", "--memory", std::to_string(R.Settings.MemoryMb()), "--order", std::to_string(R.Settings.Order()),
                 "--min-match", std::to_string(R.ShortestMatch), "-o", Container, Corpus + "/" + Input});
        ASSERT_EQ(Packed.Status, 0) << Packed.Err;
        EXPECT_TRUE(ReadFile(Container) == ReadFile(R.Container)) << "container differs";

        const std::string Restored = Path("restored-" + Input);
        // Restores the stored reference, not the container just packed, so an error shared by
        // packing and restoring cannot cancel itself out.
        const TRun Unpacked = Run({"-d", "-o", Restored, R.Container});
        ASSERT_EQ(Unpacked.Status, 0) << Unpacked.Err;
        EXPECT_TRUE(ReadFile(Restored) == ReadFile(Corpus + "/" + Input)) << "restored file differs";
        // Neither run has -f, so a second reference with the same input would be refused if these
        // files stayed.
        std::filesystem::remove(Container);
        std::filesystem::remove(Restored);
    }
    // Without the count, an empty or shortened list would pass with little or nothing checked.
    EXPECT_EQ(Found.size(), 8u);
}

TEST_F(Cli, SettingsFlagsMapExactly)
{
    const TBytes Data = Sample(20000, 1);
    // The low half of the byte is the order and the high half is the base-2 logarithm of the
    // megabytes plus 2. For 16 MB and order 2 that is 4 + 2 = 6 and 2, so 0x62; for 256 MB and
    // order 6 it is 8 + 2 = 10 and 6, so 0xA6. A flag left out keeps its default: --order 15 alone
    // keeps 32 MB and gives 0x7F.
    const struct {
        std::vector<std::string> Flags;
        std::uint8_t SettingsByte;
    } Cases[] = {
        {{"--fastest"}, 0x62},
        {{"-1"}, 0x62},
        {{"--memory", "16", "--order", "2", "--min-match", "6"}, 0x62},
        {{"-5"}, 0xB6},
        {{"--high", "--memory", "256"}, 0xA6},
        {{"--order", "15"}, 0x7F},
        {{"--memory", "4", "--order", "2"}, 0x42},
        {{}, 0x74},
    };
    std::vector<TBytes> Containers;
    for (const auto& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Flags));
        std::vector<std::string> Args = C.Flags;
        // All cases write the same out.vkl, so -f is needed from the second one on.
        Args.insert(Args.end(), {"-o", Path("out.vkl"), "-f", Place("data.bin", Data)});
        const TRun R = Run(Args);
        ASSERT_EQ(R.Status, 0) << R.Err;
        const TBytes Container = *ReadFile(Path("out.vkl"));
        // Index 4 is the first byte after the four-byte magic. The status is asserted before this,
        // so a failed run ends the test before its output is read.
        EXPECT_EQ(Container[4], C.SettingsByte);
        // The whole container is kept because memory and order fill the settings byte, which
        // therefore cannot show a difference in the shortest match.
        Containers.push_back(Container);
    }
    // The three spellings of the Fastest preset write the same bytes, shortest match included.
    EXPECT_EQ(Containers[0], Containers[1]);
    EXPECT_EQ(Containers[0], Containers[2]);
}

// The tool followed the window's settings file, so a script's output depended on what was
// last chosen in a dialog. Its defaults are Normal, whatever the window keeps.
TEST_F(Cli, DefaultSettingsAreNormalWhateverTheWindowKeeps)
{
    const std::string Input = Place("data.bin", Sample(5000, 2));
    TRun R = Run({Input});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ((*ReadFile(Path("data.vkl")))[4], DefaultSettingsByte);
    EXPECT_FALSE(std::filesystem::exists(Folder + "/config")) << "the tool wrote a settings file";

    std::filesystem::create_directories(Folder + "/config/vorkal");
    WriteFile(Folder + "/config/vorkal/vorkal.cfg", {0x7A, 0x86, 0x12}); // High
    // -f is needed because the first run left data.vkl behind; -v brings out the note about the
    // window's settings that is checked below.
    R = Run({"-f", "-v", Input});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ((*ReadFile(Path("data.vkl")))[4], DefaultSettingsByte);
    EXPECT_NE(R.Err.find("the window's settings are not read"), std::string::npos) << R.Err;
    // The settings file must be left as it was too, not only ignored.
    EXPECT_EQ(ReadFile(Folder + "/config/vorkal/vorkal.cfg"), TBytes({0x7A, 0x86, 0x12}));
}

TEST_F(Cli, RoundTripsAtSeveralPresets)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no corpus at " << Corpus;
    for (const char* Name : {"html", "kppkn.gtb", "alsa-Front_Center.wav"})
        for (const char* Preset : {"-1", "-3"}) {
            SCOPED_TRACE(std::string(Name) + " " + Preset);
            const std::string Input = Place(Name, *ReadFile(Corpus + "/" + Name));
            TRun R = Run({"-f", Preset, Input});
            ASSERT_EQ(R.Status, 0) << R.Err;
            // With the input gone, the restore needs no -f, and the comparison below can only see
            // the restored file, not the copy placed above.
            std::filesystem::remove(Input);
            // Works out the container's name: the last extension gives way to .vkl, but only if
            // its dot is in the file name and not in a folder's. kppkn.gtb becomes kppkn.vkl. For
            // html, a path without any dot gives npos, which is greater than the slash's position,
            // and substr then keeps the whole path: html.vkl.
            R = Run({"-d",
                     Input.substr(0, Input.rfind('.') > Input.rfind('/') ? Input.rfind('.') : Input.size()) + ".vkl"});
            ASSERT_EQ(R.Status, 0) << R.Err;
            EXPECT_TRUE(ReadFile(Input) == ReadFile(Corpus + "/" + Name));
        }
}

// Only the last extension is replaced, so song.wav.txt is packed to song.wav.vkl; the full name is
// stored inside and comes back on restore.
TEST_F(Cli, NamingOutputsAndRefusingToOverwrite)
{
    const TBytes Data = Sample(3000, 3);
    const std::string Input = Place("song.wav.txt", Data);
    TRun R = Run({Input});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(std::filesystem::exists(Path("song.wav.vkl")));

    // An existing output is an error without -f and stays as it was.
    WriteFile(Path("song.wav.vkl"), {1, 2, 3});
    R = Run({Input});
    EXPECT_EQ(R.Status, 1);
    EXPECT_NE(R.Err.find("song.wav.vkl: File already exists"), std::string::npos) << R.Err;
    EXPECT_EQ(ReadFile(Path("song.wav.vkl")), TBytes({1, 2, 3}));
    // Puts a real container in place of the three stub bytes; the restore below needs it.
    R = Run({"-f", Input});
    ASSERT_EQ(R.Status, 0) << R.Err;

    // A restore goes under the stored name in the container's folder.
    std::filesystem::remove(Input);
    R = Run({"-d", Path("song.wav.vkl")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(ReadFile(Input), Data);
    // The file restored a moment ago is now in the way, so the same command is refused, and the
    // listing shows that no temporary file stays behind.
    R = Run({"-d", Path("song.wav.vkl")});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(List(Folder), std::vector<std::string>({"song.wav.txt", "song.wav.vkl"}));
}

// A container holding the name of another container of the same run replaced it with -f, and
// that one was read only afterwards, or never: it was lost. The output is refused whatever the
// order, the number of threads or the name it goes by (a hard link), and the other input is
// restored as it was.
TEST_F(Cli, AnOutputThatIsAnotherInputOfTheRunIsRefused)
{
    const TBytes A = Sample(3000, 60), B = Sample(4000, 61);
    Place("a.txt", A);
    Place("b.txt", B);
    // --name stores b.vkl as the name to restore to, so restoring a.vkl aims at the other
    // container.
    ASSERT_EQ(Run({"-q", "--name", "b.vkl", "-o", Path("a.vkl"), Path("a.txt")}).Status, 0);
    ASSERT_EQ(Run({"-q", Path("b.txt")}).Status, 0);
    // c.vkl is a second name for the same file. In the last case b.vkl is not on the command line,
    // yet replacing it is still refused, so comparing path texts would not be enough.
    std::filesystem::create_hard_link(Path("b.vkl"), Path("c.vkl"));
    std::filesystem::remove(Path("b.txt"));
    const TBytes Packed = *ReadFile(Path("b.vkl"));
    const std::string Refused =
        "vorkal-cli: " + Path("a.vkl") + ": would replace " + Path("b.vkl") + ", an input of this run -- skipped\n";
    const std::vector<std::string> Cases[] = {
        {Path("a.vkl"), Path("b.vkl")},
        {Path("b.vkl"), Path("a.vkl")},
        {"-T", "2", Path("a.vkl"), Path("b.vkl")},
        {Path("a.vkl"), Path("c.vkl")},
    };
    for (const std::vector<std::string>& Inputs : Cases) {
        SCOPED_TRACE(Inputs.back());
        std::vector<std::string> Args = {"-d", "-f"};
        Args.insert(Args.end(), Inputs.begin(), Inputs.end());
        const TRun R = Run(Args);
        // One refused input makes the whole run end with 1, although the other input is restored.
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Err, Refused);
        EXPECT_EQ(ReadFile(Path("b.vkl")), Packed);
        EXPECT_EQ(ReadFile(Path("b.txt")), B);
        // Removed so that the next case has to restore b.txt itself and cannot pass on this one's
        // result.
        std::filesystem::remove(Path("b.txt"));
    }
}

TEST_F(Cli, DamagedContainerIsReportedAndLeavesEverythingAsItWas)
{
    const TBytes Data = Sample(40000, 4);
    const std::string Input = Place("data.bin", Data);
    ASSERT_EQ(Run({Input}).Status, 0);
    TBytes Container = *ReadFile(Path("data.vkl"));
    // Flipping a bit with XOR changes the byte whatever its value; storing a fixed value might
    // leave it as it was.
    Container[Container.size() / 2] ^= 0x10;
    WriteFile(Path("data.vkl"), Container);
    // data.bin is the name the container restores to. With -f the tool may replace it, so its
    // survival shows that a restore that fails does not touch the earlier file.
    WriteFile(Input, {'k', 'e', 'e', 'p'});
    const std::vector<std::string> Before = List(Folder);

    for (const std::vector<std::string>& Args :
         {std::vector<std::string>{"-t", Path("data.vkl")}, std::vector<std::string>{"-d", "-f", Path("data.vkl")}}) {
        SCOPED_TRACE(Args[0]);
        const TRun R = Run(Args);
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Err, "vorkal-cli: " + Path("data.vkl") + ": Input data corrupt\n");
        EXPECT_EQ(List(Folder), Before);
        EXPECT_EQ(ReadFile(Input), TBytes({'k', 'e', 'e', 'p'})); // the earlier file is untouched
    }
}

// Bytes added behind a whole container (a download appended to, two files joined) are said as
// such, not as damage; the restore is refused all the same and leaves nothing.
TEST_F(Cli, BytesAfterAWholeContainerAreCalledTrailingData)
{
    const TBytes Data = Sample(40000, 6);
    ASSERT_EQ(Run({Place("data.bin", Data)}).Status, 0);
    // The restore has no -f; with data.bin still there it could be refused for that reason instead
    // of for the trailing bytes.
    std::filesystem::remove(Path("data.bin"));
    TBytes Container = *ReadFile(Path("data.vkl"));
    for (const char c : std::string("\nsaved from a page\n"))
        Container.push_back(std::uint8_t(c));
    WriteFile(Path("data.vkl"), Container);

    for (const std::vector<std::string>& Args :
         {std::vector<std::string>{"-t", Path("data.vkl")}, std::vector<std::string>{"-d", Path("data.vkl")}}) {
        SCOPED_TRACE(Args[0]);
        const TRun R = Run(Args);
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Err, "vorkal-cli: " + Path("data.vkl") + ": Trailing data after the container\n");
        EXPECT_EQ(List(Folder), std::vector<std::string>{"data.vkl"});
    }
}

TEST_F(Cli, StoredNamesCannotLeaveTheContainersFolder)
{
    const TBytes Data = Sample(2000, 5);
    std::filesystem::create_directories(Path("box"));
    ASSERT_EQ(Run({"-o", Path("box/plain.vkl"), Place("plain", Data)}).Status, 0);
    std::filesystem::remove(Path("plain"));
    const TBytes Container = *ReadFile(Path("box/plain.vkl"));
    // Only what follows the last slash or backslash counts. If that is empty, "." or "..", the
    // container's own name without .vkl is used, here evil: "x/.." leaves ".." and so gives evil.
    // A zero byte becomes an underscore, and that string is built with its length because the
    // literal would otherwise end at the zero.
    const struct {
        std::string Stored, Restored;
    } Cases[] = {
        {"../../x", "x"},
        {"/etc/x", "x"},
        {"..\\x", "x"},
        {"C:\\x", "x"},
        {"", "evil"},
        {".", "evil"},
        {"..", "evil"},
        {"sub/", "evil"},
        {"x/..", "evil"},
        {std::string("x\0y", 3), "x_y"},
        {"caf\xE9", "caf\xC3\xA9"}, // a name made on Windows, in its code page 1252
    };
    // Places a name that escaped would reach; none of them may appear.
    const std::string Outside[] = {"/etc/x", "/x", Folder + "/../x", Folder + "/x", Folder + "/y"};
    // Some of these paths lie outside the test's folder and may already exist on the machine, so
    // each is compared with its state before the runs, not with absence.
    std::vector<bool> Existed;
    for (const std::string& P : Outside)
        Existed.push_back(std::filesystem::exists(P));
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Stored);
        WriteFile(Path("box/evil.vkl"), WithStoredName(Container, C.Stored));
        const TRun R = Run({"-d", Path("box/evil.vkl")});
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Err, "");
        EXPECT_EQ(ReadFile(Path("box/" + C.Restored)), Data);
        std::vector<std::string> Expected = {"evil.vkl", "plain.vkl", C.Restored};
        std::sort(Expected.begin(), Expected.end());
        EXPECT_EQ(List(Path("box")), Expected);
        EXPECT_EQ(List(Folder), std::vector<std::string>{"box"});
        for (std::size_t i = 0; i < std::size(Outside); ++i)
            EXPECT_EQ(std::filesystem::exists(Outside[i]), Existed[i]) << Outside[i];
        // Several cases restore to the same name, and without -f the next one would be refused.
        std::filesystem::remove(Path("box/" + C.Restored));
    }
}

TEST_F(Cli, RefusalsSpeakTheSystemsTexts)
{
    const std::string Magic = "\x01VKL";
    const std::string OldFormat = "To unpack this file you need a VORKAL 1.20 or earlier (a file that is not a "
                                  "VORKAL container is compressed with -z)";
    // The message depends on content and extension: plain text named .vkl, in either case and with
    // or without -d, is taken for the old format, while in a .txt file it is simply not a
    // container. Contents with zero bytes are given with their length. The literal in short.vkl is
    // split because the letter a is a hex digit and would be read as part of \x05.
    const struct {
        const char* Name;
        std::string Content;
        std::vector<std::string> Flags;
        std::string Message;
    } Cases[] = {
        {"old.VKL", "plain text", {"-d"}, OldFormat},
        {"old.vkl", "plain text", {}, OldFormat},
        {"settings.vkl", Magic + "\x41", {"-d"}, "Unknown settings"},
        {"magic.bin", Magic, {"-t"}, "Unknown settings"},
        {"transform.vkl", Magic + "\x74\x06", {"-d"}, "Unknown transform type"},
        {"short.vkl",
         Magic + std::string("\x74\x00\x05"
                             "a.t",
                             6),
         {"-l"},
         "Container header incomplete"},
        {"plain.txt", "hello", {"-d"}, "not a VORKAL container"},
        {"packed.vkl",
         Magic + std::string("\x74\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12),
         {},
         "already a VORKAL container (use -d to restore it)"},
        {"missing.txt", "", {}, "No such file or directory"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string File = Path(C.Name);
        // missing.txt is never created, which is what its case tests; removing it below does no
        // harm, as remove accepts a missing file.
        if (std::string(C.Name) != "missing.txt")
            Place(C.Name, TBytes(C.Content.begin(), C.Content.end()));
        std::vector<std::string> Args = C.Flags;
        Args.push_back(File);
        const TRun R = Run(Args);
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Err, "vorkal-cli: " + File + ": " + C.Message + "\n");
        std::filesystem::remove(File);
        EXPECT_EQ(List(Folder), std::vector<std::string>{});
    }
}

TEST_F(Cli, WaveWarningsDoNotStopTheJob)
{
    // RIFF with a LIST chunk before "fmt ": compressed without a transform, after a warning.
    TBytes Wave(300, 7);
    // The explicit length keeps the four zero bytes after RIFF; without it the string would end
    // there.
    const std::string Head("RIFF\0\0\0\0WAVELIST", 16);
    std::copy(Head.begin(), Head.begin() + 16, Wave.begin());
    const TRun R = Run({Place("odd.wav", Wave)});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, "vorkal-cli: " + Path("odd.wav") + ": Unknown wave file, compressed without a transform\n");
    // Byte 5, right after the settings byte, is the transform type, and 0 means none.
    EXPECT_EQ((*ReadFile(Path("odd.vkl")))[5], 0);
    // -q silences the warning; -f is needed because odd.vkl exists from the first run.
    EXPECT_EQ(Run({"-q", "-f", Path("odd.wav")}).Err, "");
}

TEST_F(Cli, ListShowsWhatAContainerHolds)
{
    const TBytes Hello = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(Run({Place("a.txt", Hello)}).Status, 0);
    const TRun R = Run({"-l", Path("a.vkl")});
    EXPECT_EQ(R.Status, 0);
    // Skips the heading line. If there were no line break, npos + 1 would wrap to 0 and the whole
    // output would be searched.
    const std::string Row = R.Out.substr(R.Out.find('\n') + 1);
    // 3610A686 is the CRC-32 of "hello", 5 its length, and 32 MB with order 4 are the defaults.
    // The spaces around 5 and 4 keep them from matching a digit inside a longer number.
    for (const char* Field : {" 5 ", "3610A686", "32 MB", " 4 ", "none", "a.txt"})
        EXPECT_NE(Row.find(Field), std::string::npos) << Field << " missing in: " << Row;
}

TEST_F(Cli, UsageErrors)
{
    // Both inputs exist, so a refusal cannot come from a missing file.
    Place("a", {1});
    Place("b", {2});
    // Several values lie just outside what is accepted: order 16 is one above the 15 that the
    // settings test uses, and 48 is not a power of two. The first case gives a single -o for two
    // inputs.
    const std::vector<std::vector<std::string>> Cases = {
        {"-o", Path("x"), Path("a"), Path("b")},
        {"-0", Path("a")},
        {"-T", "-1", Path("a")},
        {"--memory", "48", Path("a")},
        {"--order", "16", Path("a")},
        {"--min-match", "1", Path("a")},
        {"--bogus", Path("a")},
    };
    for (const auto& Args : Cases) {
        SCOPED_TRACE(::testing::PrintToString(Args));
        const TRun R = Run(Args);
        EXPECT_EQ(R.Status, 2);
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(R.Err.rfind("vorkal-cli: ", 0), 0u) << R.Err;
        EXPECT_TRUE(R.Err.ends_with("\nTry 'vorkal-cli --help' for more information.\n")) << R.Err;
    }
    // Wrong usage is found before any output is made: neither x nor a container appears.
    EXPECT_EQ(List(Folder), std::vector<std::string>({"a", "b"}));
    const TRun Help = Run({"--help"});
    EXPECT_EQ(Help.Status, 0);
    EXPECT_NE(Help.Out.find("--decompress"), std::string::npos);
    EXPECT_EQ(Run({"--version"}).Out.rfind("vorkal-cli " VORKAL_VERSION "\nCopyright ", 0), 0u);
}

TEST_F(Cli, SeveralThreadsWriteTheSameContainers)
{
    std::vector<std::string> Files;
    // Each file has its own length and seed, so outputs mixed up between threads would show.
    for (unsigned i = 0; i < 4; ++i)
        Files.push_back(Place("f" + std::to_string(i), Sample(30000 + i * 1000, 10 + i)));
    std::vector<std::string> Args = {"-T", "1"};
    Args.insert(Args.end(), Files.begin(), Files.end());
    ASSERT_EQ(Run(Args).Status, 0);
    std::vector<TBytes> Single;
    for (unsigned i = 0; i < 4; ++i)
        Single.push_back(*ReadFile(Path("f" + std::to_string(i) + ".vkl")));
    // Changes the thread count while it is still at index 1; the insertion of -f below moves it to
    // index 2. Four files on three threads also make at least one thread take a second file.
    Args[1] = "3";
    Args.insert(Args.begin(), "-f");
    ASSERT_EQ(Run(Args).Status, 0);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(ReadFile(Path("f" + std::to_string(i) + ".vkl")), Single[i]) << i;
}

TEST_F(Cli, CancelRemovesThePartialOutput)
{
    const std::string Input = Place("big.bin", Sample(6 << 20, 6));
    // Cancel once the job has begun writing: its temporary output exists.
    std::atomic<bool> Ended{false};
    // Watches the folder from a second thread, because Run does not return until the job is over.
    std::thread Canceller([this, &Ended] {
        // Ended stops the wait if the job finishes before its temporary file is seen. The status
        // check then fails, whereas without the flag the join would wait forever.
        for (bool Started = false; !Started && !Ended; std::this_thread::yield())
            for (const std::string& Name : List(Folder))
                Started = Started || Name.ends_with(".vkltmp");
        RequestCancel();
    });
    const TRun R = Run({Input});
    // Must be set before the join, or a canceller that is still polling would never leave its
    // loop.
    Ended = true;
    Canceller.join();
    // 130 follows the shell's convention for an interrupted program: 128 plus 2, the number of
    // SIGINT.
    EXPECT_EQ(R.Status, 130);
    EXPECT_EQ(R.Err, "vorkal-cli: interrupted\n");
    EXPECT_EQ(List(Folder), std::vector<std::string>{"big.bin"});
}

} // namespace
