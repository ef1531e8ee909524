// vorkal-cli.exe as a Windows user runs it: a command line that no shell has expanded,
// backslashes and drive letters, NUL, and data through binary standard streams.
#include "tests/support/Files.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include <windows.h>

using namespace vorkal;

namespace {

struct TProgramRun {
    DWORD Status = 0;
    std::string Out, Err; // Err without the '\r' of its line ends
};

std::wstring Wide(const std::string& Text) { return Utf8Path(Text).wstring(); }

HANDLE Inheritable(const std::wstring& Path, DWORD Access, DWORD Creation)
{
    SECURITY_ATTRIBUTES Security{sizeof Security, nullptr, TRUE};
    return CreateFileW(Path.c_str(), Access, FILE_SHARE_READ | FILE_SHARE_WRITE, &Security, Creation,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string Text(const std::optional<TBytes>& Bytes) { return Bytes ? std::string(Bytes->begin(), Bytes->end()) : ""; }

class CliWindows : public TTempFolderTest {
protected:
    // Runs the program in the test folder with Arguments as the command line's tail, standard
    // input from Input (NUL when empty).
    TProgramRun Run(const std::wstring& Arguments, const std::string& Input = "")
    {
        std::wstring Line = L"\"" + Wide(VORKAL_CLI_PATH) + L"\" " + Arguments;
        const std::wstring OutPath = Wide(Outside("out")), ErrPath = Wide(Outside("err"));
        const HANDLE In = Inheritable(Input.empty() ? L"NUL" : Wide(Input), GENERIC_READ, OPEN_EXISTING);
        const HANDLE Out = Inheritable(OutPath, GENERIC_WRITE, CREATE_ALWAYS);
        const HANDLE Err = Inheritable(ErrPath, GENERIC_WRITE, CREATE_ALWAYS);
        STARTUPINFOW Start{};
        Start.cb = sizeof Start;
        Start.dwFlags = STARTF_USESTDHANDLES;
        Start.hStdInput = In;
        Start.hStdOutput = Out;
        Start.hStdError = Err;
        PROCESS_INFORMATION Process{};
        TProgramRun Result;
        const BOOL Started = CreateProcessW(nullptr, Line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                            Wide(Folder).c_str(), &Start, &Process);
        EXPECT_TRUE(Started) << GetLastError();
        if (Started) {
            WaitForSingleObject(Process.hProcess, INFINITE);
            GetExitCodeProcess(Process.hProcess, &Result.Status);
            CloseHandle(Process.hThread);
            CloseHandle(Process.hProcess);
        }
        for (const HANDLE H : {In, Out, Err})
            CloseHandle(H);
        Result.Out = Text(ReadFile(Outside("out")));
        for (const char c : Text(ReadFile(Outside("err"))))
            if (c != '\r')
                Result.Err += c;
        return Result;
    }

    void SetUp() override
    {
        TTempFolderTest::SetUp();
        Captures = Folder + "-streams";
        std::filesystem::create_directory(Captures);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(Captures);
        TTempFolderTest::TearDown();
    }
    // Beside the test folder, so that its listing shows the program's files only.
    std::string Outside(const std::string& Name) const { return Captures + "\\" + Name; }
    std::string Inside(const std::string& Name) const { return Folder + "\\" + Name; }

    std::string Captures;
};

TEST_F(CliWindows, PatternsBackslashesDrivesAndNul)
{
    const std::string Drive = std::filesystem::absolute(Utf8Path(Folder)).root_name().string();
    ASSERT_EQ(Drive.size(), 2u) << "a folder on a drive";
    // The test folder with backslashes and its drive letter, as a user types a path.
    std::wstring Full = std::filesystem::absolute(Utf8Path(Folder)).wstring();
    for (wchar_t& c : Full)
        c = c == L'/' ? L'\\' : c;
    const struct {
        std::wstring Arguments;
        DWORD Status;
        std::string Err;
        std::vector<std::string> Made; // besides the inputs
    } Cases[] = {
        {L"-q *.txt", 0, "", {"a.vkl", "b.vkl"}},
        {L"-q sub\\*.txt", 0, "", {}}, // sub\c.vkl, looked at below
        {L"-q -- *.dat", 0, "", {"note.vkl"}},
        {L"-q \"*.txt\"", 1, "vorkal-cli: *.txt: No such file or directory\n", {}}, // quoted: no pattern
        {L"-q *.none", 1, "vorkal-cli: *.none: No such file or directory\n", {}},   // kept as typed
        {L"-q -o \"" + Full + L"\\x.vkl\" \"" + Full + L"\\note.dat\"", 0, "", {"x.vkl"}},
        {L"-q -o " + Wide(Drive) + L"y.vkl " + Wide(Drive) + L"note.dat", 0, "", {"y.vkl"}}, // the drive's folder
        {L"-q -o NUL a.txt", 1, "vorkal-cli: NUL: Output is not a regular file\n", {}},
        {L"-q NUL", 1, "vorkal-cli: NUL: not a regular file -- skipped\n", {}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::filesystem::path(C.Arguments).string());
        std::filesystem::remove_all(Utf8Path(Folder));
        std::filesystem::create_directories(Utf8Path(Inside("sub")));
        for (const char* Name : {"a.txt", "b.txt", "note.dat", "sub\\c.txt"})
            WriteFile(Inside(Name), Sample(3000, 7));
        const TProgramRun R = Run(C.Arguments);
        EXPECT_EQ(R.Status, C.Status);
        EXPECT_EQ(R.Err, C.Err);
        std::vector<std::string> Expected = {"a.txt", "b.txt", "note.dat", "sub"};
        Expected.insert(Expected.end(), C.Made.begin(), C.Made.end());
        std::sort(Expected.begin(), Expected.end());
        EXPECT_EQ(List(Folder), Expected);
    }
    EXPECT_EQ(List(Inside("sub")), (std::vector<std::string>{"c.txt"}));
    ASSERT_EQ(Run(L"-q sub\\*.txt").Status, 0u);
    EXPECT_EQ(List(Inside("sub")), (std::vector<std::string>{"c.txt", "c.vkl"}));
}

// Coded data through standard output and input, byte for byte: a text-mode stream would turn
// each 0x0A into 0x0D 0x0A and end reading at 0x1A.
TEST_F(CliWindows, StandardStreamsCarryBinaryData)
{
    TBytes Data = Sample(50000, 11);
    for (std::size_t i = 0; i < Data.size(); i += 97)
        Data[i] = i % 2 ? 0x0A : 0x1A;
    WriteFile(Inside("data.bin"), Data);
    ASSERT_EQ(Run(L"-q data.bin").Status, 0u);
    const TProgramRun Coded = Run(L"-c data.bin");
    EXPECT_EQ(Coded.Status, 0u);
    EXPECT_EQ(Coded.Out, Text(ReadFile(Inside("data.vkl"))));
    const TProgramRun Restored = Run(L"-dc", Inside("data.vkl"));
    EXPECT_EQ(Restored.Status, 0u) << Restored.Err;
    EXPECT_EQ(Restored.Out, Text(Data));
}

// A name the code page lacks is stored with '_' for each such character, and -v says so.
TEST_F(CliWindows, NamesOutsideTheCodePageAreStoredWithUnderscores)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "the case is code page 1252's, this system's is " << GetACP();
    const std::string Name = "caf\xC3\xA9 \xCE\xA9.txt"; // Omega is not in 1252
    WriteFile(Inside(Name), Sample(2000, 3));
    const TProgramRun R = Run(L"-v -o packed.vkl \"" + Wide(Name) + L"\"");
    EXPECT_EQ(R.Status, 0u) << R.Err;
    EXPECT_NE(R.Err.find("name stored as caf\xC3\xA9 _.txt (characters the code page lacks as '_')"), std::string::npos)
        << R.Err;
    const std::optional<TBytes> Packed = ReadFile(Inside("packed.vkl"));
    ASSERT_TRUE(Packed);
    const std::string Stored = "caf\xE9 _.txt";
    EXPECT_EQ(std::string(Packed->begin() + 7, Packed->begin() + 7 + Stored.size()), Stored);
    std::filesystem::remove(Utf8Path(Inside(Name)));
    EXPECT_EQ(Run(L"-q -d packed.vkl").Status, 0u);
    EXPECT_EQ(ReadFile(Inside("caf\xC3\xA9 _.txt")), Sample(2000, 3));
}

} // namespace
