#include "main/FileJob.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

namespace {

class FileJob : public TTempFolderTest {};

// The worker is held at its first token boundary (the first block is read by then), the file
// changes, and the job goes on: the size in the header no longer holds, so nothing is kept.
TEST_F(FileJob, InputThatChangesWhileItIsCompressedFailsAndLeavesNoOutput)
{
    TBytes Data(std::size_t(BlockSize) + 5000, 0);
    for (std::size_t i = 0; i < Data.size(); i += 997)
        Data[i] = std::uint8_t(i >> 10);
    const std::string Input = Folder + "/data.bin";
    const struct {
        const char* Name;
        std::uintmax_t NewSize;
    } Cases[] = {
        {"grew", Data.size() + 1000},
        {"shrank", std::uintmax_t(BlockSize / 2)},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFile(Input, Data);
        TFileJob Job;
        ASSERT_EQ(Job.Open(Input), TFileStatus::Ok);
        ASSERT_EQ(Job.Prepare(Folder + "/data.vkl", false, 0x42, 11), TFileStatus::Ok);
        Job.Worker().SetPaused(true);
        Job.Worker().Start(nullptr);
        while (Job.Job.Progress.load() < 5)
            std::this_thread::yield();
        std::filesystem::resize_file(Input, C.NewSize);
        Job.Worker().SetPaused(false);
        Job.Worker().Wait();
        const TFileStatus Status = Job.Finish();
        EXPECT_EQ(Status, TFileStatus::InputChanged);
        EXPECT_STREQ(FileStatusMessage(Status), "File changed while it was compressed");
        EXPECT_EQ(List(Folder), std::vector<std::string>{"data.bin"});
        EXPECT_EQ(std::filesystem::file_size(Input), C.NewSize);
    }
}

} // namespace
