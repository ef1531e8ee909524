#include "platform/OutputFile.h"
#include "platform/FolderSeam.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using namespace vorkal;

namespace {

void Put(TOutputFile& Out, const TBytes& Bytes)
{
    ASSERT_EQ(std::fwrite(Bytes.data(), 1, Bytes.size(), Out.Handle()), Bytes.size());
}

class OutputFile : public TTempFolderTest {
protected:
    void SetUp() override
    {
        TTempFolderTest::SetUp();
        Final = Folder + "/out.vkl";
    }

    std::string Final;
    const TBytes Old = {'o', 'l', 'd', 0x00, 0xFF};
    const TBytes New = {'n', 'e', 'w', ' ', 'd', 'a', 't', 'a', 0x00, 0x01, 0xFE};
};

TEST_F(OutputFile, CommitPublishesTheBytesOnlyWhenComplete)
{
    const mode_t SavedMask = umask(027);
    TOutputFile Out;
    ASSERT_TRUE(Out.Create(Final));
    umask(SavedMask);
    Put(Out, New);

    // While writing, only a hidden temporary that no output name can match is there.
    const std::vector<std::string> During = List(Folder);
    ASSERT_EQ(During.size(), 1u);
    EXPECT_EQ(During[0].rfind(".out.vkl.", 0), 0u) << During[0];
    EXPECT_TRUE(During[0].ends_with(".vkltmp")) << During[0];
    EXPECT_FALSE(TOutputFile::Exists(Final));
    // Private while written: another user opening it early would keep its descriptor.
    struct stat Temporary;
    ASSERT_EQ(stat((Folder + "/" + During[0]).c_str(), &Temporary), 0);
    EXPECT_EQ(Temporary.st_mode & 0777, 0600u);

    EXPECT_EQ(Out.Commit(false), TCommitResult::Ok);
    EXPECT_EQ(Out.Handle(), nullptr);
    EXPECT_EQ(List(Folder), std::vector<std::string>{"out.vkl"});
    EXPECT_EQ(ReadFile(Final), New);
    struct stat St;
    ASSERT_EQ(stat(Final.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0640u) << "0666 less the umask 027, as a plain fopen gives";
}

TEST_F(OutputFile, DiscardOrDestructionLeavesTheFolderAsItWas)
{
    for (const bool ByDestructor : {false, true}) {
        SCOPED_TRACE(ByDestructor ? "destructor" : "Discard");
        WriteFile(Final, Old);
        const std::vector<std::string> Before = List(Folder);
        {
            TOutputFile Out;
            ASSERT_TRUE(Out.Create(Final));
            Put(Out, New);
            if (!ByDestructor)
                Out.Discard();
        }
        EXPECT_EQ(List(Folder), Before);
        EXPECT_EQ(ReadFile(Final), Old);
    }
}

TEST_F(OutputFile, CommitWithoutOverwriteKeepsAFileThatAppearedMeanwhile)
{
    TOutputFile Out;
    ASSERT_TRUE(Out.Create(Final));
    Put(Out, New);
    WriteFile(Final, Old);

    EXPECT_EQ(Out.Commit(false), TCommitResult::Exists);
    EXPECT_EQ(Out.Error(), EEXIST);
    EXPECT_EQ(ReadFile(Final), Old);
    EXPECT_EQ(List(Folder), std::vector<std::string>{"out.vkl"});
}

TEST_F(OutputFile, CommitWithOverwriteReplacesAndKeepsThePermissions)
{
    WriteFile(Final, Old);
    ASSERT_EQ(chmod(Final.c_str(), 0604), 0);
    TOutputFile Out;
    ASSERT_TRUE(Out.Create(Final));
    Put(Out, New);

    EXPECT_EQ(Out.Commit(true), TCommitResult::Ok);
    EXPECT_EQ(ReadFile(Final), New);
    EXPECT_EQ(List(Folder), std::vector<std::string>{"out.vkl"});
    struct stat St;
    ASSERT_EQ(stat(Final.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0604u);
}

TEST_F(OutputFile, NameOfTheLongestLengthStillGetsATemporary)
{
    const std::string Name(255, 'n');
    TOutputFile Out;
    ASSERT_TRUE(Out.Create(Folder + "/" + Name)) << Out.ErrorText();
    Put(Out, New);
    EXPECT_EQ(Out.Commit(false), TCommitResult::Ok);
    EXPECT_EQ(List(Folder), std::vector<std::string>{Name});
}

// A user who can write the parent swaps the output's folder for a symbolic link while the file
// is written: the output must still land in the folder Create found, never in the link's
// target. The swap comes just after the folder's lookup, or after Create.
TEST_F(OutputFile, FolderSwappedForALinkKeepsTheOutputInTheFolderFirstFound)
{
    const std::string Real = Folder + "/dir", Moved = Folder + "/dir.real", Target = Folder + "/target";
    const auto Swap = [&] {
        std::filesystem::rename(Real, Moved);
        std::filesystem::create_directory_symlink(Target, Real);
    };
    for (const bool AtLookup : {true, false}) {
        SCOPED_TRACE(AtLookup ? "swapped at the folder's lookup" : "swapped after Create");
        std::filesystem::create_directory(Real);
        std::filesystem::create_directory(Target);
        if (AtLookup)
            AfterFolderOpenForTests = [&](const std::string&) { Swap(); };
        TOutputFile Out;
        const bool Created = Out.Create(Real + "/out.vkl");
        AfterFolderOpenForTests = nullptr;
        ASSERT_TRUE(Created) << Out.ErrorText();
        if (!AtLookup)
            Swap();
        Put(Out, New);
        EXPECT_EQ(Out.Commit(false), TCommitResult::Ok) << Out.ErrorText();
        EXPECT_TRUE(List(Target).empty());
        EXPECT_EQ(List(Moved), std::vector<std::string>{"out.vkl"});
        EXPECT_EQ(ReadFile(Moved + "/out.vkl"), New);
        std::filesystem::remove_all(Moved);
        std::filesystem::remove_all(Target);
        std::filesystem::remove(Real);
    }
}

// The first digits of this boot's id, read here independently of the code under test.
std::string CurrentBoot()
{
    char Id[9] = {};
    std::FILE* F = std::fopen("/proc/sys/kernel/random/boot_id", "r");
    EXPECT_NE(F, nullptr);
    if (F) {
        EXPECT_EQ(std::fread(Id, 1, 8, F), 8u);
        std::fclose(F);
    }
    return Id;
}

// The mark by which a temporary file is known as this program's: its writer's tag.
constexpr char WriterMark[] = "user.vorkal.writer";

bool Mark(const std::string& Path, const std::string& Writer)
{
    return setxattr(Path.c_str(), WriterMark, Writer.data(), Writer.size(), 0) == 0;
}

bool Marked(const std::string& Path) { return getxattr(Path.c_str(), WriterMark, nullptr, 0) >= 0; }

// A writer killed outright leaves its temporary file; the next Create in that folder removes
// it, and only it: never a file whose writer lives, and never a file it did not make, even
// one named as its temporaries are.
TEST_F(OutputFile, CreateRemovesTheTemporaryFilesOfWritersThatAreGone)
{
    const std::string Boot = CurrentBoot();
    std::string OtherBoot = Boot;
    OtherBoot[0] = Boot[0] == '0' ? '1' : '0';
    const std::string Dead = "2147483647"; // above any pid_max
    const std::string Alive = std::to_string(getpid());
    const auto Temporary = [](const std::string& Name, const std::string& Pid, const std::string& Boot) {
        return "." + Name + "." + Pid + "-" + Boot + ".AbC123.vkltmp";
    };
    std::filesystem::create_directory(Folder + "/sub");
    ForgetSearchedFoldersForTests();
    const struct {
        std::string Name;
        bool Removed;
        std::string Writer = "as named"; // the mark's value; empty: no mark
    } Cases[] = {
        {Temporary("dead.vkl", Dead, Boot), true},
        {Temporary("unmarked.vkl", Dead, Boot), false, ""}, // a user's file of that shape
        {Temporary("marked-by-other.vkl", Dead, Boot), false, Dead + "-" + OtherBoot},
        {Temporary("a.b.c", Dead, Boot), true},
        {Temporary("earlier-boot.vkl", Alive, OtherBoot), true},
        {Temporary("alive.vkl", Alive, Boot), false},
        {Temporary("init.vkl", "1", Boot), false},
        {Temporary("locked.vkl", Dead, Boot), false}, // a writer the pid cannot tell: it holds its lock
        {Temporary("folder.vkl", Dead, Boot), false},
        {Temporary("upper.vkl", Dead, "ABCDEF12"), false},
        {Temporary("short.vkl", Dead, Boot.substr(0, 7)), false},
        {".untagged.vkl.AbC123.vkltmp", false},
        {Temporary("visible.vkl", Dead, Boot).substr(1), false},
        {Temporary("other-suffix.vkl", Dead, Boot) + "x", false},
        {"sub/" + Temporary("elsewhere.vkl", Dead, Boot), false},
    };
    int Lock = -1;
    for (const auto& C : Cases) {
        if (C.Name.starts_with(".folder"))
            std::filesystem::create_directory(Folder + "/" + C.Name);
        else
            WriteFile(Folder + "/" + C.Name, {'x'});
        const std::size_t TagEnd = C.Name.size() - std::strlen(".AbC123.vkltmp");
        const std::size_t TagStart = C.Name.rfind('.', TagEnd - 1) + 1;
        const std::string Writer = C.Writer == "as named" ? C.Name.substr(TagStart, TagEnd - TagStart) : C.Writer;
        if (!Writer.empty() && !Mark(Folder + "/" + C.Name, Writer))
            GTEST_SKIP() << "the file system here keeps no extended attributes: leftovers are not removed";
        if (C.Name.starts_with(".locked")) {
            Lock = open((Folder + "/" + C.Name).c_str(), O_RDONLY);
            ASSERT_EQ(flock(Lock, LOCK_EX), 0);
        }
    }

    TOutputFile Out;
    ASSERT_TRUE(Out.Create(Final)) << Out.ErrorText();
    for (const auto& C : Cases)
        EXPECT_EQ(std::filesystem::exists(Folder + "/" + C.Name), !C.Removed) << C.Name;
    close(Lock);

    // Its own temporary file is named after this process and boot, and outlives the next
    // Create in the folder while it is being written.
    std::string Own;
    for (const std::string& Name : List(Folder))
        if (Name.starts_with(".out.vkl."))
            Own = Name;
    EXPECT_TRUE(Own.starts_with(".out.vkl." + Alive + "-" + Boot + ".")) << Own;
    EXPECT_TRUE(Marked(Folder + "/" + Own));
    TOutputFile Second;
    ASSERT_TRUE(Second.Create(Folder + "/second.vkl"));
    EXPECT_TRUE(std::filesystem::exists(Folder + "/" + Own));
    Put(Out, New);
    EXPECT_EQ(Out.Commit(false), TCommitResult::Ok);
    EXPECT_EQ(ReadFile(Final), New);
    EXPECT_FALSE(Marked(Final));

    // A finished output named as a gone writer's temporary (a restored file) is the user's.
    const std::string Restored = Folder + "/sub/" + Temporary("restored.txt", Dead, OtherBoot);
    TOutputFile Third;
    ASSERT_TRUE(Third.Create(Restored));
    Put(Third, New);
    ASSERT_EQ(Third.Commit(false), TCommitResult::Ok);
    ForgetSearchedFoldersForTests();
    TOutputFile Fourth;
    ASSERT_TRUE(Fourth.Create(Folder + "/sub/next.vkl"));
    EXPECT_EQ(ReadFile(Restored), New);
}

TEST_F(OutputFile, CreateFailsWhereNoFileCanBeMade)
{
    WriteFile(Folder + "/plain", Old);
    // A name too long for the folder fails here, not at the rename after all the work.
    const std::string Cases[] = {Folder + "/missing/out.vkl", Folder + "/plain/out.vkl", Folder + "/",
                                 Folder + "/" + std::string(NAME_MAX + 1, 'n')};
    for (const std::string& Path : Cases) {
        SCOPED_TRACE(Path);
        TOutputFile Out;
        EXPECT_FALSE(Out.Create(Path));
        EXPECT_NE(Out.Error(), 0);
        EXPECT_FALSE(Out.ErrorText().empty());
        EXPECT_EQ(Out.Handle(), nullptr);
        EXPECT_EQ(Out.Commit(false), TCommitResult::WriteError);
    }
    EXPECT_EQ(List(Folder), std::vector<std::string>{"plain"});
    EXPECT_EQ(ReadFile(Folder + "/plain"), Old);
}

TEST_F(OutputFile, CreateFailsInAFolderWithoutWritePermission)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    ASSERT_EQ(chmod(Folder.c_str(), 0555), 0);
    TOutputFile Out;
    EXPECT_FALSE(Out.Create(Final));
    EXPECT_EQ(Out.Error(), EACCES);
    chmod(Folder.c_str(), 0755);
    EXPECT_TRUE(List(Folder).empty());
}

// Runs in a child process: the file-size limit and the ignored signal must not reach the
// other tests. Exits 0 when the failure was reported and nothing was left behind.
[[noreturn]] void WriteBeyondFileSizeLimit(const std::string& Folder, const std::string& Final)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit Limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &Limit) != 0) {
        std::fprintf(stderr, "setrlimit failed\n");
        std::_Exit(1);
    }
    TOutputFile Out;
    if (!Out.Create(Final)) {
        std::fprintf(stderr, "Create failed\n");
        std::_Exit(1);
    }
    const std::vector<char> Data(65536, 'x');
    std::fwrite(Data.data(), 1, Data.size(), Out.Handle());
    const TCommitResult Result = Out.Commit(false);
    if (Result != TCommitResult::WriteError) {
        std::fprintf(stderr, "Commit gave %d\n", static_cast<int>(Result));
        std::_Exit(1);
    }
    if (Out.Error() == 0) {
        std::fprintf(stderr, "no error code\n");
        std::_Exit(1);
    }
    if (!List(Folder).empty()) {
        std::fprintf(stderr, "left behind: %s\n", List(Folder)[0].c_str());
        std::_Exit(1);
    }
    std::_Exit(0);
}

TEST_F(OutputFile, WriteErrorIsReportedAndLeavesNothing)
{
    // The default death-test style forks, so the child writes into this test's folder.
    EXPECT_EXIT(WriteBeyondFileSizeLimit(Folder, Final), testing::ExitedWithCode(0), "");
    EXPECT_TRUE(List(Folder).empty());
}

TEST_F(OutputFile, ExistsCountsAnythingHoldingTheName)
{
    WriteFile(Folder + "/file", {});
    ASSERT_EQ(symlink("nowhere", (Folder + "/dangling").c_str()), 0);

    EXPECT_TRUE(TOutputFile::Exists(Folder + "/file"));
    EXPECT_TRUE(TOutputFile::Exists(Folder));
    EXPECT_TRUE(TOutputFile::Exists(Folder + "/dangling")) << "Commit(false) must refuse it as well";
    EXPECT_FALSE(TOutputFile::Exists(Folder + "/missing"));
}

} // namespace
