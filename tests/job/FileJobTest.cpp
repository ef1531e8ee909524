#include "job/FileJob.h"
#include "process/Crc32.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace vorkal;

namespace {

class FileJob : public TTempFolderTest {
protected:
    // Returns once a change made now gets a later time of change than Path has: the kernel's
    // clock for it moves in steps of a few milliseconds, which a fast test can fall within.
    void WaitForALaterChangeTime(const std::string& Path)
    {
        struct stat Before, Tick;
        ASSERT_EQ(stat(Path.c_str(), &Before), 0);
        const std::string TickPath = Folder + "/tick";
        do {
            WriteFile(TickPath, {});
            ASSERT_EQ(stat(TickPath.c_str(), &Tick), 0);
        } while (Tick.st_ctim.tv_sec < Before.st_ctim.tv_sec ||
                 (Tick.st_ctim.tv_sec == Before.st_ctim.tv_sec && Tick.st_ctim.tv_nsec <= Before.st_ctim.tv_nsec));
        std::filesystem::remove(TickPath);
    }

    // Packs Data into Folder/box/data.vkl and leaves only the container there.
    void PackIntoBox(const TBytes& Data)
    {
        std::filesystem::create_directory(Folder + "/box");
        WriteFile(Folder + "/box/data.bin", Data);
        TFileJob Pack;
        ASSERT_EQ(Pack.Open(Folder + "/box/data.bin"), TFileStatus::Ok);
        ASSERT_EQ(Pack.Prepare(Folder + "/box/data.vkl", false, 0x42, 11), TFileStatus::Ok);
        Pack.Worker().Execute();
        ASSERT_EQ(Pack.Finish(), TFileStatus::Ok);
        std::filesystem::remove(Folder + "/box/data.bin");
    }
};

// Another user who can write the container's folder swaps it for a symbolic link once the
// container is open: the restore must still go to the folder the container was found in.
TEST_F(FileJob, RestoreWhoseFolderIsSwappedForALinkStaysInTheContainersFolder)
{
    const TBytes Data(5000, 'r');
    PackIntoBox(Data);
    std::filesystem::create_directory(Folder + "/target");
    TFileJob Restore;
    ASSERT_EQ(Restore.Open(Folder + "/box/data.vkl"), TFileStatus::Ok);
    std::filesystem::rename(Folder + "/box", Folder + "/box.real");
    std::filesystem::create_directory_symlink(Folder + "/target", Folder + "/box");
    ASSERT_EQ(Restore.Prepare(Restore.DefaultOutputPath(), false, 0, 0), TFileStatus::Ok);
    Restore.Worker().Execute();
    EXPECT_EQ(Restore.Finish(), TFileStatus::Ok);
    EXPECT_TRUE(List(Folder + "/target").empty());
    EXPECT_EQ(List(Folder + "/box.real"), std::vector<std::string>({"data.bin", "data.vkl"}));
    EXPECT_EQ(ReadFile(Folder + "/box.real/data.bin"), Data);
}

// A folder under the output's name would fail the rename only after the whole job: it is
// refused before anything is decoded, whether replacing was asked for or not.
TEST_F(FileJob, OutputNamedLikeAFolderIsRefusedBeforeTheJob)
{
    PackIntoBox(TBytes(3000, 'f'));
    std::filesystem::create_directory(Folder + "/box/data.bin");
    for (const bool Overwrite : {false, true}) {
        SCOPED_TRACE(Overwrite ? "overwrite" : "no overwrite");
        TFileJob Restore;
        ASSERT_EQ(Restore.Open(Folder + "/box/data.vkl"), TFileStatus::Ok);
        EXPECT_EQ(Restore.Prepare(Restore.DefaultOutputPath(), Overwrite, 0, 0), TFileStatus::CannotCreate);
        EXPECT_EQ(Restore.ErrorCode(), EISDIR);
        EXPECT_EQ(List(Folder + "/box"), std::vector<std::string>({"data.bin", "data.vkl"}));
        EXPECT_TRUE(List(Folder + "/box/data.bin").empty());
    }
}

// A file found by a folder walk is opened only as the walk saw it: not through a symbolic
// link swapped in afterwards, nor another file put under its name, nor in another folder.
TEST_F(FileJob, WalkedFileIsOpenedOnlyAsTheWalkSawIt)
{
    std::filesystem::create_directory(Folder + "/tree");
    WriteFile(Folder + "/secret", {'s'});
    const std::string Input = Folder + "/tree/a.txt";
    const struct {
        const char* Name;
        std::function<void()> Change;
        TFileStatus Expected;
    } Cases[] = {
        {"unchanged", [] {}, TFileStatus::Ok},
        {"swapped for a link",
         [&] {
             std::filesystem::remove(Input);
             std::filesystem::create_symlink(Folder + "/secret", Input);
         },
         TFileStatus::Replaced},
        {"another file under its name",
         [&] {
             WriteFile(Folder + "/other", {'o'});
             std::filesystem::rename(Folder + "/other", Input);
         },
         TFileStatus::Replaced},
        {"its folder swapped for a link",
         [&] {
             std::filesystem::rename(Folder + "/tree", Folder + "/tree.real");
             std::filesystem::create_directory(Folder + "/elsewhere");
             WriteFile(Folder + "/elsewhere/a.txt", {'e'});
             std::filesystem::create_directory_symlink(Folder + "/elsewhere", Folder + "/tree");
         },
         TFileStatus::Replaced},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFile(Input, {'a'});
        struct stat InFolder, File;
        ASSERT_EQ(stat((Folder + "/tree").c_str(), &InFolder), 0);
        ASSERT_EQ(stat(Input.c_str(), &File), 0);
        C.Change();
        TFileJob Job;
        Job.Seen = TSeenFile{InFolder.st_dev, InFolder.st_ino, File.st_dev, File.st_ino};
        EXPECT_EQ(Job.Open(Input), C.Expected);
        if (std::filesystem::is_symlink(Folder + "/tree")) {
            std::filesystem::remove(Folder + "/tree");
            std::filesystem::remove_all(Folder + "/elsewhere");
            std::filesystem::rename(Folder + "/tree.real", Folder + "/tree");
        }
        std::filesystem::remove(Input);
    }
    EXPECT_STREQ(FileStatusMessage(TFileStatus::Replaced), "File was replaced after its folder was read");
}

// The worker is held at its first token boundary (the first block is read by then), the file
// changes, and the job goes on: the container would hold a mix of old and new bytes, or not
// match its header, so nothing is kept.
TEST_F(FileJob, InputThatChangesWhileItIsCompressedFailsAndLeavesNoOutput)
{
    TBytes Data(std::size_t(BlockSize) + 5000, 0);
    for (std::size_t i = 0; i < Data.size(); i += 997)
        Data[i] = std::uint8_t(i >> 10);
    const std::string Input = Folder + "/data.bin";
    // An old modification time, so that a change now shows whatever the clock's resolution.
    const timespec Old[2] = {{1000000000, 0}, {1000000000, 0}};
    // Rewrites bytes at Offset in place, keeping the size: a block not yet read takes them.
    const auto Rewrite = [&](std::size_t Offset) {
        std::FILE* F = std::fopen(Input.c_str(), "r+b");
        ASSERT_NE(F, nullptr);
        std::fseek(F, long(Offset), SEEK_SET);
        std::fputs("changed", F);
        std::fclose(F);
    };
    const struct {
        const char* Name;
        std::function<void()> Change;
        std::function<void()> Check;
    } Cases[] = {
        {"grew", [&] { std::filesystem::resize_file(Input, Data.size() + 1000); },
         [&] { EXPECT_EQ(std::filesystem::file_size(Input), Data.size() + 1000); }},
        {"shrank", [&] { std::filesystem::resize_file(Input, BlockSize / 2); },
         [&] { EXPECT_EQ(std::filesystem::file_size(Input), std::uintmax_t(BlockSize / 2)); }},
        {"rewritten in place behind the read", [&] { Rewrite(std::size_t(BlockSize) + 100); }, nullptr},
        {"rewritten in place ahead of the read", [&] { Rewrite(100); }, nullptr},
        {"rewritten in place, its times put back",
         [&] {
             WaitForALaterChangeTime(Input);
             Rewrite(std::size_t(BlockSize) + 100);
             ASSERT_EQ(utimensat(AT_FDCWD, Input.c_str(), Old, 0), 0);
         },
         nullptr},
        {"replaced under its name",
         [&] {
             WriteFile(Folder + "/new.bin", Data);
             std::filesystem::rename(Folder + "/new.bin", Input);
         },
         nullptr},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFile(Input, Data);
        ASSERT_EQ(utimensat(AT_FDCWD, Input.c_str(), Old, 0), 0);
        TFileJob Job;
        ASSERT_EQ(Job.Open(Input), TFileStatus::Ok);
        ASSERT_EQ(Job.Prepare(Folder + "/data.vkl", false, 0x42, 11), TFileStatus::Ok);
        Job.Worker().SetPaused(true);
        Job.Worker().Start(nullptr);
        while (Job.Job.Progress.load() < 5)
            std::this_thread::yield();
        C.Change();
        Job.Worker().SetPaused(false);
        Job.Worker().Wait();
        const TFileStatus Status = Job.Finish();
        EXPECT_EQ(Status, TFileStatus::InputChanged);
        EXPECT_STREQ(FileStatusMessage(Status), "File changed while it was compressed");
        EXPECT_EQ(List(Folder), std::vector<std::string>{"data.bin"});
        if (C.Check)
            C.Check();
    }

    // Unchanged, and also when its name is removed meanwhile (a spooled input may be): kept.
    for (const bool Remove : {false, true}) {
        SCOPED_TRACE(Remove ? "name removed" : "unchanged");
        WriteFile(Input, Data);
        TFileJob Job;
        ASSERT_EQ(Job.Open(Input), TFileStatus::Ok);
        ASSERT_EQ(Job.Prepare(Folder + "/data.vkl", true, 0x42, 11), TFileStatus::Ok);
        if (Remove)
            std::filesystem::remove(Input);
        Job.Worker().Execute();
        EXPECT_EQ(Job.Finish(), TFileStatus::Ok);
        EXPECT_TRUE(std::filesystem::exists(Folder + "/data.vkl"));
    }
}

// Test and restore share one rule, and the window with them: success only when exactly the
// stored size comes out of a stream that ends where the encoder ended it, with the CRC
// matching. Each damaged container below keeps a CRC that matches what it decodes to.
TEST_F(FileJob, TestAndRestoreHoldTheContainerToItsSizeAndItsStream)
{
    TBytes Data(3000);
    std::uint32_t Seed = 1;
    for (std::uint8_t& b : Data) // incompressible: the stream is literals, one per byte
        b = std::uint8_t((Seed = Seed * 1103515245 + 12345) >> 16);
    WriteFile(Folder + "/data.bin", Data);
    {
        TFileJob Pack;
        ASSERT_EQ(Pack.Open(Folder + "/data.bin"), TFileStatus::Ok);
        ASSERT_EQ(Pack.Prepare(Folder + "/data.vkl", false, 0x42, 255), TFileStatus::Ok);
        Pack.Worker().Execute();
        ASSERT_EQ(Pack.Finish(), TFileStatus::Ok);
    }
    const TBytes Container = *ReadFile(Folder + "/data.vkl");
    std::filesystem::remove(Folder + "/data.bin");
    const std::size_t SizeAt = 7 + Container[6];
    // The container with another size and CRC in its header.
    const auto Claiming = [&](std::uint32_t Size, std::uint32_t Crc) {
        TBytes Result = Container;
        for (int i = 0; i < 4; ++i) {
            Result[SizeAt + i] = std::uint8_t(Size >> (8 * i));
            Result[SizeAt + 4 + i] = std::uint8_t(Crc >> (8 * i));
        }
        return Result;
    };
    TBytes Appended = Container;
    Appended.push_back(0);
    const struct {
        const char* Name;
        TBytes Bytes;
        TFileStatus Expected;
    } Cases[] = {
        {"as written", Container, TFileStatus::Ok},
        {"one byte less, its CRC", Claiming(2999, Crc32Of(Data.data(), 2999)), TFileStatus::Corrupt},
        {"size 0 and CRC 0 in front of a stream", Claiming(0, 0), TFileStatus::Corrupt},
        {"a byte behind the stream", Appended, TFileStatus::TrailingData},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFile(Folder + "/data.vkl", C.Bytes);
        TFileJob Test;
        ASSERT_EQ(Test.Open(Folder + "/data.vkl"), TFileStatus::Ok);
        ASSERT_EQ(Test.PrepareTest(), TFileStatus::Ok);
        Test.Worker().Execute();
        EXPECT_EQ(Test.Finish(), C.Expected);

        TFileJob Restore;
        ASSERT_EQ(Restore.Open(Folder + "/data.vkl"), TFileStatus::Ok);
        ASSERT_EQ(Restore.Prepare(Restore.DefaultOutputPath(), false, 0, 0), TFileStatus::Ok);
        Restore.Worker().Execute();
        EXPECT_EQ(Restore.Finish(), C.Expected);
        if (C.Expected == TFileStatus::Ok) {
            EXPECT_EQ(ReadFile(Folder + "/data.bin"), Data);
            std::filesystem::remove(Folder + "/data.bin");
        }
        EXPECT_EQ(List(Folder), std::vector<std::string>{"data.vkl"});
    }
}

// A restore into a file system without room for the stored size is refused before anything
// is decoded or created. /proc and /sys report no free space at all.
TEST_F(FileJob, RestoreWithoutRoomForItIsRefusedBeforeItStarts)
{
    const auto Pack = [&](const std::string& Name, const TBytes& Data) {
        WriteFile(Folder + "/" + Name, Data);
        TFileJob Job;
        ASSERT_EQ(Job.Open(Folder + "/" + Name), TFileStatus::Ok);
        ASSERT_EQ(Job.Prepare(Folder + "/" + Name + ".vkl", false, 0x42, 11), TFileStatus::Ok);
        Job.Worker().Execute();
        ASSERT_EQ(Job.Finish(), TFileStatus::Ok);
        std::filesystem::remove(Folder + "/" + Name);
    };
    Pack("data.bin", TBytes(3000, 'x'));
    Pack("empty.bin", {});
    const struct {
        const char* Container;
        std::string Output;
        TFileStatus Expected;
        std::string Message;
    } Cases[] = {
        {"data.bin.vkl", "/proc/restored.bin", TFileStatus::NoSpace, "Not enough space to restore 3000 bytes in /proc"},
        {"data.bin.vkl", "/sys/kernel/restored.bin", TFileStatus::NoSpace,
         "Not enough space to restore 3000 bytes in /sys/kernel"},
        {"empty.bin.vkl", "/proc/restored.bin", TFileStatus::CannotCreate, "I/O error"},
        {"data.bin.vkl", Folder + "/restored.bin", TFileStatus::Ok, ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Output);
        TFileJob Job;
        ASSERT_EQ(Job.Open(Folder + "/" + C.Container), TFileStatus::Ok);
        const TFileStatus Status = Job.Prepare(C.Output, false, 0, 0);
        EXPECT_EQ(Status, C.Expected);
        EXPECT_EQ(Job.Message(Status), C.Message);
        EXPECT_FALSE(std::filesystem::exists(C.Output) && C.Expected != TFileStatus::Ok);
    }
    EXPECT_STREQ(FileStatusMessage(TFileStatus::NoSpace), "Not enough space to restore the file");
}

// Only regular files are opened: anything else is refused before an open that could block
// (a FIFO without a writer would hold the caller for ever). A helper stands by as the FIFO's
// writer, so that code that does open it returns and fails the test instead of hanging.
TEST_F(FileJob, AnythingButARegularFileIsRefusedBeforeItIsOpened)
{
    const std::string Fifo = Folder + "/pipe.fifo";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    const int Listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    const std::string Socket = Folder + "/socket";
    ASSERT_LT(Socket.size(), sizeof Address.sun_path);
    std::strcpy(Address.sun_path, Socket.c_str());
    ASSERT_EQ(bind(Listening, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
    std::filesystem::create_directory(Folder + "/folder");
    std::filesystem::create_symlink(Fifo, Folder + "/link-to-pipe");
    WriteFile(Folder + "/plain.txt", {'p'});
    std::filesystem::create_symlink(Folder + "/plain.txt", Folder + "/link-to-plain");

    const struct {
        std::string Path;
        TFileStatus Expected;
    } Cases[] = {
        {Fifo, TFileStatus::NotRegular},
        {Folder + "/link-to-pipe", TFileStatus::NotRegular},
        {Socket, TFileStatus::NotRegular},
        {Folder + "/folder", TFileStatus::NotRegular},
        {"/dev/null", TFileStatus::NotRegular},
        {"/dev/zero", TFileStatus::NotRegular},
        {Folder + "/link-to-plain", TFileStatus::Ok},
        {Folder + "/missing", TFileStatus::CannotOpen},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Path);
        std::thread Writer([&] {
            const int Fd = open(Fifo.c_str(), O_WRONLY); // waits for a reader
            if (Fd >= 0)
                close(Fd);
        });
        TFileJob Job;
        EXPECT_EQ(Job.Open(C.Path), C.Expected);
        if (C.Expected == TFileStatus::NotRegular) {
            EXPECT_STREQ(FileStatusMessage(TFileStatus::NotRegular), "Not a regular file");
        }
        const int Release = open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
        Writer.join();
        close(Release);
    }
    close(Listening);
}

} // namespace
