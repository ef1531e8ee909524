// A leftover temporary on Windows: only a file this program marked as its temporary is ever
// removed, never one that merely has such a name.
#include "platform/FolderSeam.h"
#include "platform/OutputFile.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <windows.h>

using namespace vorkal;

namespace {

class OutputFileWindows : public TTempFolderTest {};

TEST_F(OutputFileWindows, OnlyMarkedTemporariesAreTakenForLeftovers)
{
    const TBytes Data = {'k', 'e', 'p', 't'};
    // A file restored under a temporary's name (a container can store any name), and a
    // user's file of that shape.
    const std::string Restored = Folder + "/.thesis.odt.4242.AbC123.vkltmp";
    TOutputFile Out;
    ASSERT_TRUE(Out.Create(Restored)) << Out.ErrorText();
    ASSERT_EQ(std::fwrite(Data.data(), 1, Data.size(), Out.Handle()), Data.size());
    ASSERT_EQ(Out.Commit(false), TCommitResult::Ok);
    const std::string Users = Folder + "/.notes.txt.4243.XyZ789.vkltmp";
    WriteFile(Users, Data);
    // What a writer killed outright leaves: its temporary, marked and closed.
    const std::string Leftover = Folder + "/.gone.vkl.4244.QwE456.vkltmp";
    const std::wstring LeftoverPath = Utf8Path(Leftover).wstring();
    CloseHandle(
        CreateFileW(LeftoverPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr));
    // Some file systems (and Wine) keep no such attribute: their leftovers stay.
    const DWORD Attributes = GetFileAttributesW(LeftoverPath.c_str());
    ASSERT_NE(Attributes, INVALID_FILE_ATTRIBUTES);
    const bool MarkKept = (Attributes & FILE_ATTRIBUTE_TEMPORARY) != 0;

    ForgetSearchedFoldersForTests();
    TOutputFile Next;
    ASSERT_TRUE(Next.Create(Folder + "/next.vkl")) << Next.ErrorText();
    EXPECT_EQ(ReadFile(Restored), Data);
    EXPECT_EQ(ReadFile(Users), Data);
    EXPECT_EQ(std::filesystem::exists(Utf8Path(Leftover)), !MarkKept);
    Next.Discard();
}

} // namespace
