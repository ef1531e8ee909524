/*
 * Exercises TOutputFile on a real temporary folder, judging it by its return values and by what
 * the folder holds afterwards. The usual path is Create, writing through Handle, then Commit,
 * Discard or destruction. The bytes go to a temporary beside the final name, and only a successful
 * Commit makes them appear under that name. Comparing whole folder listings, not just the final
 * file, also catches a temporary left behind. The disk-full case is played by a file-size limit in
 * a child process.
 */
#include "process/OutputFile.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A full count from fwrite only shows that the stream took the bytes; they may still sit in its
// buffer until Commit. The ASSERT leaves this helper alone, not the calling test.
void Put(TOutputFile& Out, const TBytes& Bytes)
{
    ASSERT_EQ(std::fwrite(Bytes.data(), 1, Bytes.size(), Out.Handle()), Bytes.size());
}

class OutputFile : public TTempFolderTest {
protected:
    void SetUp() override
    {
        // Must come first: Folder belongs to the base fixture and is used on the next line.
        TTempFolderTest::SetUp();
        Final = Folder + "/out.vkl";
    }

    std::string Final;
    // Old and New differ in length (5 and 11 bytes) and hold zero and high bytes, so a partial
    // overwrite or handling as text would show.
    const TBytes Old = {'o', 'l', 'd', 0x00, 0xFF};
    const TBytes New = {'n', 'e', 'w', ' ', 'd', 'a', 't', 'a', 0x00, 0x01, 0xFE};
};

TEST_F(OutputFile, CommitPublishesTheBytesOnlyWhenComplete)
{
    // The mask belongs to the whole process, so it is put back right after Create. Commit then
    // runs under the saved mask, yet the file must still end up with 0666 & ~027 = 0640.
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
            // The inner scope ends before the checks, so in the second pass the destructor alone
            // has to clean up.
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
    // The file appears after Create has succeeded, so only a check made by Commit itself can
    // notice it.
    WriteFile(Final, Old);

    EXPECT_EQ(Out.Commit(false), TCommitResult::Exists);
    EXPECT_EQ(Out.Error(), EEXIST);
    EXPECT_EQ(ReadFile(Final), Old);
    EXPECT_EQ(List(Folder), std::vector<std::string>{"out.vkl"});
}

TEST_F(OutputFile, CommitWithOverwriteReplacesAndKeepsThePermissions)
{
    WriteFile(Final, Old);
    // 0604 is unlike the 0644 a new file gets under the common umask 022, so finding it later
    // shows that the mode came from the replaced file.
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
    // 255 bytes is the usual limit for one name. A dot in front, a dot behind and ".vkltmp" would
    // make 264, so the temporary cannot carry the whole name.
    const std::string Name(255, 'n');
    TOutputFile Out;
    ASSERT_TRUE(Out.Create(Folder + "/" + Name)) << Out.ErrorText();
    Put(Out, New);
    EXPECT_EQ(Out.Commit(false), TCommitResult::Ok);
    EXPECT_EQ(List(Folder), std::vector<std::string>{Name});
}

TEST_F(OutputFile, CreateFailsWhereNoFileCanBeMade)
{
    WriteFile(Folder + "/plain", Old);
    // A parent that does not exist, a parent that is a regular file, and a path with no file name.
    const std::string Cases[] = {Folder + "/missing/out.vkl", Folder + "/plain/out.vkl", Folder + "/"};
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
    // 0555 keeps reading and searching allowed, so only making the new entry fails.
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
    // By default this signal kills the process at the limit; ignored, the write fails with an
    // error instead.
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
    // The result is left unchecked because the failure may surface here or when the buffer is
    // flushed; Commit has to report it in both cases.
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
    // Out is still alive here, so a clean folder is the work of Commit, not of the destructor.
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
    // The target does not exist, so a lookup that follows the link would find nothing; Exists has
    // to look at the link itself.
    ASSERT_EQ(symlink("nowhere", (Folder + "/dangling").c_str()), 0);

    EXPECT_TRUE(TOutputFile::Exists(Folder + "/file"));
    EXPECT_TRUE(TOutputFile::Exists(Folder));
    EXPECT_TRUE(TOutputFile::Exists(Folder + "/dangling")) << "Commit(false) must refuse it as well";
    EXPECT_FALSE(TOutputFile::Exists(Folder + "/missing"));
}

} // namespace
