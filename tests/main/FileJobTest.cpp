#include "main/FileJob.h"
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

namespace {

class FileJob : public TTempFolderTest {};

// The worker is held at its first token boundary (the first block is read by then), the file
// changes, and the job goes on: the container would hold a mix of old and new bytes, or not
// match its header, so nothing is kept.
TEST_F(FileJob, InputThatChangesWhileItIsCompressedFailsAndLeavesNoOutput)
{
    TBytes Data(std::size_t(BlockSize) + 5000, 0);
    for (std::size_t i = 0; i < Data.size(); i += 997)
        Data[i] = std::uint8_t(i >> 10);
    const std::string Input = Folder + "/data.bin";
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
        // An old time of change, so that a change now shows whatever the clock's resolution.
        const timespec Old[2] = {{1000000000, 0}, {1000000000, 0}};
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
        {"a byte behind the stream", Appended, TFileStatus::Corrupt},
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
