// Faults met for real: a full disk, inputs and folders that cannot be used, a process killed
// or interrupted in the middle of a job, a container that promises far more than it holds.
// Each case checks the message, the exit status and what the folder holds afterwards.
#include "cli/CliSeam.h"
#include "cli/ThreadBudget.h"
#include "platform/Folder.h"
#include "platform/FolderSeam.h"
#include "process/Format.h"
#include "settings/Config.h"
#include "tests/cli/CliFixture.h"
#include "tests/support/AddressLimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vorkal;

namespace {

struct TChildOptions {
    rlim_t FileSizeLimit = RLIM_INFINITY; // SIGXFSZ is ignored, so writes beyond fail with EFBIG
    rlim_t AddressLimit = RLIM_INFINITY;
    const char* Stdout = "/dev/null";
    const char* Stdin = nullptr;  // a file in place of the test's own standard input
    std::vector<int> Closed = {}; // standard descriptors the child starts without
    bool ErrReaderGone = false;   // standard error is a pipe that nobody reads
    bool AsNobody = false;        // run as the user nobody, whom permissions bind
};

// The built vorkal-cli, run as a child with its own limits and signals.
class CliProcess : public Cli {
protected:
    struct TChild {
        pid_t Pid = -1;
        int Err = -1; // read end of the child's standard error
    };

    TChild Start(std::vector<std::string> Args, const TChildOptions& Options = {})
    {
        Args.insert(Args.begin(), VORKAL_CLI_PATH);
        std::vector<char*> Argv;
        for (std::string& A : Args)
            Argv.push_back(A.data());
        Argv.push_back(nullptr);
        int Pipe[2];
        EXPECT_EQ(pipe2(Pipe, O_CLOEXEC), 0);
        if (Options.ErrReaderGone) {
            close(Pipe[0]);
            Pipe[0] = -1;
        }
        TChild Child;
        Child.Pid = fork();
        if (Child.Pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            struct sigaction Ignore {};
            Ignore.sa_handler = SIG_IGN;
            sigaction(SIGXFSZ, &Ignore, nullptr);
            const rlimit Limit{Options.FileSizeLimit, Options.FileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &Limit);
            const rlimit Address{Options.AddressLimit, Options.AddressLimit};
            setrlimit(RLIMIT_AS, &Address);
            const int Out = open(Options.Stdout, O_WRONLY);
            if (Out < 0 || dup2(Out, STDOUT_FILENO) < 0 || dup2(Pipe[1], STDERR_FILENO) < 0)
                _exit(127);
            if (Options.Stdin) {
                const int In = open(Options.Stdin, O_RDONLY);
                if (In < 0 || dup2(In, STDIN_FILENO) < 0)
                    _exit(127);
            }
            if (Options.AsNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(127);
            for (int Fd : Options.Closed)
                close(Fd);
            execv(Argv[0], Argv.data());
            _exit(127);
        }
        close(Pipe[1]);
        Child.Err = Pipe[0];
        return Child;
    }

    // Reads the child's messages to their end and reaps it.
    TRun Finish(TChild& Child)
    {
        TRun Result{-1, "", ""};
        char Buffer[4096];
        for (ssize_t n; Child.Err >= 0 && (n = read(Child.Err, Buffer, sizeof Buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            Result.Err.append(Buffer, std::size_t(n));
        }
        if (Child.Err >= 0)
            close(Child.Err);
        int Status = 0;
        EXPECT_EQ(waitpid(Child.Pid, &Status, 0), Child.Pid);
        // A death by a signal reads as minus its number, apart from any exit status.
        Result.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -WTERMSIG(Status);
        return Result;
    }

    TRun RunChild(const std::vector<std::string>& Args, const TChildOptions& Options = {})
    {
        TChild Child = Start(Args, Options);
        return Finish(Child);
    }

    // Waits until the child has put at least one buffer of its output into a temporary file,
    // so it is surely in the middle of its job. False if it ended first.
    bool WaitForPartialOutput(const TChild& Child)
    {
        for (;;) {
            for (const std::string& Name : Temporaries())
                if (std::error_code Ignored; std::filesystem::file_size(Path(Name), Ignored) >= 4096)
                    return true;
            if (waitpid(Child.Pid, nullptr, WNOHANG) != 0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

TEST_F(CliProcess, FullDiskFailsTheJobAndKeepsTheEarlierFile)
{
    const TBytes Data = Sample(300000, 21);
    const std::string Input = Place("data.bin", Data);
    ASSERT_EQ(RunChild({"-q", Input}).Status, 0);
    const TBytes Container = *ReadFile(Path("data.vkl"));
    ASSERT_GT(Container.size(), 8192u);
    const TBytes Earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::string Output;
    } Cases[] = {
        {"compress over an earlier container", {"-f", Input}, Path("data.vkl")},
        {"restore over an earlier file",
         {"-d", "-f", "-o", Path("restored.bin"), Path("packed.vkl")},
         Path("restored.bin")},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFile(Path("packed.vkl"), Container);
        WriteFile(C.Output, Earlier);
        const std::vector<std::string> Before = List(Folder);
        const TRun R = RunChild(C.Args, {.FileSizeLimit = 4096});
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Err, "vorkal-cli: " + C.Output + ": " + std::strerror(EFBIG) + "\n");
        EXPECT_EQ(List(Folder), Before);
        EXPECT_EQ(ReadFile(C.Output), Earlier);
        EXPECT_EQ(ReadFile(Input), Data);
        EXPECT_EQ(ReadFile(Path("packed.vkl")), Container);
        std::filesystem::remove(C.Output);
    }
}

TEST_F(CliProcess, ListingToAFullDeviceIsAFailure)
{
    ASSERT_EQ(Run({Place("a.txt", {'h', 'i'})}).Status, 0);
    const std::vector<std::string> Before = List(Folder);
    for (const std::vector<std::string>& Args :
         {std::vector<std::string>{"-l", Path("a.vkl")}, std::vector<std::string>{"--help"}}) {
        SCOPED_TRACE(Args[0]);
        const TRun R = RunChild(Args, {.Stdout = "/dev/full"});
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Err, std::string("vorkal-cli: standard output: ") + std::strerror(ENOSPC) + "\n");
        EXPECT_EQ(List(Folder), Before);
    }
}

TEST_F(CliProcess, KilledInTheMiddleLeavesOneTemporaryThatTheNextWriterRemoves)
{
    const TBytes Data = Sample(10 << 20, 22);
    const std::string Input = Place("big.bin", Data);
    const TBytes Earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    WriteFile(Path("big.vkl"), Earlier);

    TChild Child = Start({"-q", "-f", Input});
    ASSERT_TRUE(WaitForPartialOutput(Child)) << "the job ended before it could be killed";
    kill(Child.Pid, SIGKILL);
    EXPECT_EQ(Finish(Child).Status, -SIGKILL);

    const std::vector<std::string> Left = Temporaries();
    ASSERT_EQ(Left.size(), 1u);
    EXPECT_EQ(Left[0].rfind(".big.vkl.", 0), 0u) << Left[0];
    EXPECT_EQ(List(Folder), std::vector<std::string>({Left[0], "big.bin", "big.vkl"}));
    EXPECT_EQ(ReadFile(Path("big.vkl")), Earlier);
    EXPECT_EQ(ReadFile(Input), Data);

    // The leftover is no container anyone asked for: the header's CRC is still zero and the
    // stream is cut, so testing it fails, and restoring it writes nothing. The restore makes
    // its output in the folder, and first removes the leftover, whose writer is gone.
    for (const std::vector<std::string>& Args :
         {std::vector<std::string>{"-t", Path(Left[0])},
          std::vector<std::string>{"-d", "-o", Path("restored"), Path(Left[0])}}) {
        SCOPED_TRACE(Args[0]);
        const TRun R = Run(Args);
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Err, "vorkal-cli: " + Path(Left[0]) + ": Input data corrupt\n");
    }
    EXPECT_EQ(List(Folder), std::vector<std::string>({"big.bin", "big.vkl"}));
    EXPECT_EQ(ReadFile(Path("big.vkl")), Earlier);

    const TRun R = Run({"-q", "-f", "-1", Input});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(List(Folder), std::vector<std::string>({"big.bin", "big.vkl"}));
    EXPECT_NE(ReadFile(Path("big.vkl")), Earlier);
}

// While one run writes, another run into the same folder leaves its temporary file alone.
TEST_F(CliProcess, TemporaryFileOfALiveWriterIsNeverRemoved)
{
    const TBytes Data = Sample(10 << 20, 28);
    const std::string Input = Place("big.bin", Data);
    TChild Child = Start({"-q", "-f", Input});
    ASSERT_TRUE(WaitForPartialOutput(Child)) << "the job ended before a second run could start";
    const std::vector<std::string> During = Temporaries();
    ASSERT_EQ(During.size(), 1u);
    ASSERT_EQ(Run({"-q", Place("small.txt", Sample(1000, 29))}).Status, 0);
    EXPECT_EQ(Temporaries(), During);
    // Still writing: an interrupt reaches it in the middle of its job.
    kill(Child.Pid, SIGINT);
    EXPECT_EQ(Finish(Child).Status, -SIGINT);
    EXPECT_EQ(List(Folder), std::vector<std::string>({"big.bin", "small.txt", "small.vkl"}));
}

// A reader of the messages that went away (vorkal-cli ... 2>&1 | true) ended the run by
// SIGPIPE, in the middle of the next file, whose temporary output then stayed for ever.
TEST_F(CliProcess, MessagesToAReaderThatWentAwayEndNoRunBySignal)
{
    Place("a.txt", Sample(2000, 30));
    Place("b.bin", Sample(3 << 20, 31));
    TChildOptions Options;
    Options.ErrReaderGone = true;
    const TRun R = RunChild({"-v", "-T", "2", Path("a.txt"), Path("b.bin")}, Options);
    EXPECT_NE(R.Status, 128 + SIGPIPE);
    EXPECT_TRUE(Temporaries().empty());
    // Whatever the run kept is whole.
    for (const char* Name : {"a.vkl", "b.vkl"}) {
        if (std::filesystem::exists(Path(Name))) {
            EXPECT_EQ(Run({"-t", Path(Name)}).Status, 0) << Name;
        }
    }
}

// Started with standard descriptors closed, the next files opened took their numbers: the
// messages of one file landed in another file's output, which was kept with status 0.
TEST_F(CliProcess, ClosedStandardDescriptorsNeverBecomeOutputs)
{
    const TBytes A = Sample(1 << 20, 32), B = Sample(5000, 33);
    Place("a.bin", A);
    Place("b.txt", B);
    ASSERT_EQ(Run({"-q", Path("a.bin"), Path("b.txt")}).Status, 0);
    std::filesystem::rename(Path("a.vkl"), Path("a-packed.vkl"));
    std::filesystem::rename(Path("b.vkl"), Path("b-packed.vkl"));
    const struct {
        const char* Name;
        std::vector<int> Closed;
        std::vector<std::string> Args;
    } Cases[] = {
        {"testing without standard output", {1}, {"-t", Path("a-packed.vkl")}},
        {"compressing without output and error", {1, 2}, {"-f", "-v", "-T", "2", Path("a.bin"), Path("b.txt")}},
        {"restoring without any", {0, 1, 2}, {"-f", "-v", "-T", "2", "-d", Path("a-packed.vkl"), Path("b-packed.vkl")}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TChildOptions Options;
        Options.Closed = C.Closed;
        EXPECT_EQ(RunChild(C.Args, Options).Status, 0);
        EXPECT_TRUE(Temporaries().empty());
        EXPECT_EQ(ReadFile(Path("a.bin")), A);
        EXPECT_EQ(ReadFile(Path("b.txt")), B);
        for (const char* Name : {"a.vkl", "b.vkl"}) {
            if (std::filesystem::exists(Path(Name))) {
                EXPECT_EQ(Run({"-t", Path(Name)}).Status, 0) << Name;
            }
        }
    }
}

// Data or a listing meant for a standard output that was closed at the start went into the
// /dev/null put there, with status 0. They fail as a write to a closed descriptor does, before
// anything is read; what writes nothing there still succeeds.
TEST_F(CliProcess, DataOrAListingForAClosedStandardOutputFails)
{
    Place("a.txt", Sample(5000, 34));
    ASSERT_EQ(Run({"-q", "-o", Path("packed.vkl"), Path("a.txt")}).Status, 0);
    const std::vector<std::string> Before = List(Folder);
    const std::string Closed = std::string("vorkal-cli: standard output: ") + std::strerror(EBADF) + "\n";
    const std::string A = Path("a.txt"), Packed = Path("packed.vkl");
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        const char* Stdin;
        int Status;
        std::string Err;
    } Cases[] = {
        {"compressing to it", {"-c", A}, nullptr, 1, Closed},
        {"restoring to it", {"-dc", Packed}, nullptr, 1, Closed},
        {"listing", {"-l", Packed}, nullptr, 1, Closed},
        {"listing for a script", {"--robot", "-l", Packed}, nullptr, 1, Closed},
        {"compressing standard input", {}, A.c_str(), 1, Closed},
        {"restoring standard input", {"-d"}, Packed.c_str(), 1, Closed},
        {"help", {"--help"}, nullptr, 1, Closed},
        {"version", {"--version"}, nullptr, 1, Closed},
        {"testing, which writes nothing there", {"-t", Packed}, nullptr, 0, ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TChildOptions Options;
        Options.Closed = {STDOUT_FILENO};
        Options.Stdin = C.Stdin;
        const TRun R = RunChild(C.Args, Options);
        EXPECT_EQ(R.Status, C.Status);
        EXPECT_EQ(R.Err, C.Err);
        EXPECT_EQ(List(Folder), Before);
    }
}

// A standard input closed at the start was read as the empty /dev/null put there: -c made a
// container of nothing with status 0. Reading it fails as a read of a closed descriptor does;
// the other files of the run are still done.
TEST_F(CliProcess, AClosedStandardInputIsNotAnEmptyFile)
{
    Place("a.txt", Sample(5000, 36));
    ASSERT_EQ(Run({"-q", "-o", Path("packed.vkl"), Path("a.txt")}).Status, 0);
    const std::vector<std::string> Before = List(Folder);
    const std::string Closed = std::string("vorkal-cli: standard input: ") + std::strerror(EBADF) + "\n";
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::vector<int> Closed;
        bool Restores = false; // a.txt, from the container named beside standard input
    } Cases[] = {
        {"compressing it", {"-c"}, {STDIN_FILENO}},
        {"compressing it, named", {"-c", "-"}, {STDIN_FILENO}},
        {"restoring it", {"-d"}, {STDIN_FILENO}},
        {"testing it", {"-t"}, {STDIN_FILENO}},
        {"restoring it to a closed standard output", {"-dc"}, {STDIN_FILENO, STDOUT_FILENO}},
        {"beside a file", {"-d", Path("packed.vkl"), "-"}, {STDIN_FILENO}, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::filesystem::remove(Path("a.txt"));
        TChildOptions Options;
        Options.Closed = C.Closed;
        const TRun R = RunChild(C.Args, Options);
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Err, Closed);
        EXPECT_EQ(ReadFile(Path("a.txt")), C.Restores ? std::optional(Sample(5000, 36)) : std::nullopt);
        Place("a.txt", Sample(5000, 36));
        EXPECT_EQ(List(Folder), Before);
    }
}

// Each job holds its model's table: -T 4 at 512 MB asked for far more than the address-space
// limit left, and the jobs that found no room failed "Not enough memory", naming their outputs.
// The number of jobs is held to what fits, with one warning, or a line with -v; a job whose
// table does not fit names its input.
TEST_F(CliProcess, JobsThatDoNotFitInMemoryAreNotStarted)
{
#ifdef VORKAL_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "the sanitizer's runtime needs more address space than RLIMIT_AS would leave";
#endif
    const char* const Names[] = {"f0", "f1", "f2", "f3"};
    std::vector<std::string> Files;
    for (const char* Name : Names)
        Files.push_back(Place(std::string(Name) + ".txt", Sample(3000, 35 + unsigned(Files.size()))));
    // Room for one job of -5 and a half: whatever the program itself maps is far less.
    const std::uint64_t Job = JobBudget(Presets[4].SettingsByte);
    TChildOptions Options;
    Options.AddressLimit = rlim_t(Job + Job / 2);
    const struct {
        std::vector<std::string> Flags;
        std::string Said; // once, and nothing else but the -v lines
    } Cases[] = {
        {{"-T", "4"}, "vorkal-cli: -T 4 lowered to 1: address space for 1 job of "},
        {{"-v"}, "vorkal-cli: 1 thread: address space for 1 job of "},
        {{"-q", "-T", "4"}, ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Flags.front());
        std::vector<std::string> Args = C.Flags;
        Args.insert(Args.end(), {"-f", "-5"});
        Args.insert(Args.end(), Files.begin(), Files.end());
        const TRun R = RunChild(Args, Options);
        EXPECT_EQ(R.Status, 0) << R.Err;
        std::istringstream Lines(R.Err);
        int Said = 0;
        for (std::string Line; std::getline(Lines, Line);) {
            if (!C.Said.empty() && Line.rfind(C.Said, 0) == 0) {
                ++Said;
            } else if (Line.rfind("vorkal-cli: settings: ", 0) != 0) { // -v: where settings come from
                EXPECT_NE(Line.find(" bytes ("), std::string::npos) << Line;
            }
        }
        EXPECT_EQ(Said, C.Said.empty() ? 0 : 1) << R.Err;
        for (const char* Name : Names)
            EXPECT_EQ(Run({"-t", Path(std::string(Name) + ".vkl")}).Status, 0) << Name;
        EXPECT_TRUE(Temporaries().empty());
    }

    Options.AddressLimit = rlim_t(Job / 2);
    std::filesystem::remove(Path("f0.vkl"));
    const TRun R = RunChild({"-5", Files[0]}, Options);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "vorkal-cli: " + Files[0] + ": Not enough memory\n");
    EXPECT_FALSE(std::filesystem::exists(Path("f0.vkl")));
    EXPECT_TRUE(Temporaries().empty());
}

// The jobs run at once are as many as their budgets fit in: a job must never map more. A job
// of the largest table took 613 MiB where 572 were budgeted, and under "ulimit -v" two jobs
// that fit by the budget failed for want of memory. A job of each memory setting runs here as
// the tool runs it, on a thread of its own, in a process whose address-space limit leaves it
// its budget and no more.
TEST_F(CliProcess, AJobFitsInTheAddressSpaceItIsBudgeted)
{
#ifdef VORKAL_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "the sanitizer's runtime needs more address space than RLIMIT_AS would leave";
#endif
    // A fresh process: one that ran threads before keeps the C library's heaps they were
    // given, and a new thread takes one of those instead of mapping its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string Input = Place("a.txt", Sample(3000, 38));
    for (int Mb = MemoryMbRange.Min; Mb <= MemoryMbRange.Max; Mb *= 2) {
        SCOPED_TRACE(::testing::Message() << "--memory " << Mb);
        auto Job = [&] {
            if (!LimitAddressSpaceToNowAnd(
                    rlim_t(JobBudget(TSettingsByte::FromMemoryAndOrder(Mb, OrderRange.Max).Byte()))))
                std::_Exit(2);
            const int Status =
                Run({"-q", "-f", "--memory", std::to_string(Mb), "--order", std::to_string(OrderRange.Max), Input})
                    .Status;
            std::error_code Ignored;
            std::filesystem::remove_all(Folder, Ignored); // the folder this process made for itself
            std::_Exit(Status);
        };
        EXPECT_EXIT(Job(), ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(CliProcess, InterruptRemovesThePartialOutputAndKeepsTheEarlierFile)
{
    const TBytes Data = Sample(10 << 20, 23);
    const std::string Input = Place("big.bin", Data);
    const TBytes Earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    WriteFile(Path("big.vkl"), Earlier);

    TChild Child = Start({"-q", "-f", Input});
    ASSERT_TRUE(WaitForPartialOutput(Child)) << "the job ended before it could be interrupted";
    kill(Child.Pid, SIGINT);
    const TRun R = Finish(Child);
    EXPECT_EQ(R.Status, -SIGINT) << "a shell loop goes on unless the tool dies by the signal";
    EXPECT_EQ(R.Err, "vorkal-cli: interrupted\n");
    EXPECT_EQ(List(Folder), std::vector<std::string>({"big.bin", "big.vkl"}));
    EXPECT_EQ(ReadFile(Path("big.vkl")), Earlier);
    EXPECT_EQ(ReadFile(Input), Data);
}

// The files a test folder holds, byte for byte.
TEST_F(CliProcess, InputThatShrinksWhileItIsCompressedIsNamedAndNothingIsKept)
{
    // The first 8 MiB block is read before any byte is coded; the rest is read after it.
    const std::string Input = Place("big.bin", Sample(10 << 20, 27));
    const TBytes Earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    WriteFile(Path("big.vkl"), Earlier);

    TChild Child = Start({"-q", "-f", Input});
    ASSERT_TRUE(WaitForPartialOutput(Child)) << "the job ended before the input could change";
    std::filesystem::resize_file(Input, 1 << 20);
    const TRun R = Finish(Child);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "vorkal-cli: " + Input + ": File changed while it was compressed\n");
    EXPECT_EQ(List(Folder), std::vector<std::string>({"big.bin", "big.vkl"}));
    EXPECT_EQ(ReadFile(Path("big.vkl")), Earlier);
    EXPECT_EQ(std::filesystem::file_size(Input), 1u << 20);
}

// What is not a regular file stands as its kind, so it is never opened.
std::vector<std::pair<std::string, TBytes>> Snapshot(const std::string& Folder)
{
    std::vector<std::pair<std::string, TBytes>> Files;
    for (const std::string& Name : List(Folder)) {
        const auto Kind = std::filesystem::symlink_status(Folder + "/" + Name).type();
        Files.emplace_back(Name, Kind == std::filesystem::file_type::regular
                                     ? ReadFile(Folder + "/" + Name).value_or(TBytes{})
                                     : TBytes{'<', std::uint8_t(Kind), '>'});
    }
    return Files;
}

TEST_F(Cli, InputsAndOutputsThatCannotBeUsed)
{
    Place("plain", {'p'});
    Place("data.bin", Sample(3000, 24));
    std::filesystem::create_directory(Path("folder"));
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::string Subject, Message;
    } Cases[] = {
        {"input under a regular file", {Path("plain/x")}, Path("plain/x"), "Not a directory"},
        {"input is a folder", {Path("folder")}, Path("folder"), "Is a directory -- skipped"},
        {"output under a regular file",
         {"-o", Path("plain/out.vkl"), Path("data.bin")},
         Path("plain/out.vkl"),
         "Not a directory"},
        {"output in a missing folder",
         {"-o", Path("missing/out.vkl"), Path("data.bin")},
         Path("missing/out.vkl"),
         "No such file or directory"},
        {"output is a folder", {"-f", "-o", Path("folder"), Path("data.bin")}, Path("folder"), "Is a directory"},
        {"output is a pipe, even with -f",
         {"-f", "-o", Path("pipe"), Path("data.bin")},
         Path("pipe"),
         "Output is not a regular file"},
        {"output is a pipe", {"-o", Path("pipe"), Path("data.bin")}, Path("pipe"), "Output is not a regular file"},
    };
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
    const auto Before = Snapshot(Folder);
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TRun R = Run(C.Args);
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Err, "vorkal-cli: " + C.Subject + ": " + C.Message + "\n");
        EXPECT_EQ(Snapshot(Folder), Before);
    }
}

// A FIFO at the settings path blocked every run, even --version. A helper stands by as its
// writer, so that code that does open it returns and fails the test instead of hanging.
// A thread that could not be started (ulimit -u, or no address space for its stack) ended the
// tool by an uncaught exception, with the temporaries of the jobs under way left behind. The
// threads that started share the files; with none, nothing is begun.
TEST_F(Cli, ThreadsThatCannotStartLeaveTheWorkToThoseThatDid)
{
    const char* const Names[] = {"f0", "f1", "f2"};
    std::vector<std::string> Args = {"-T", "3"};
    std::vector<TBytes> Inputs;
    for (const char* Name : Names) {
        Inputs.push_back(Sample(20000, 40 + unsigned(Inputs.size())));
        Args.push_back(Place(std::string(Name) + ".txt", Inputs.back()));
    }
    const std::string Refused = std::strerror(EAGAIN);
    const struct {
        int Starts;
        int Status;
        std::string Err;
    } Cases[] = {
        {2, 0, "vorkal-cli: 2 of 3 threads started (" + Refused + "), the files share those\n"},
        {1, 0, "vorkal-cli: 1 of 3 threads started (" + Refused + "), the files share those\n"},
        {0, 1, "vorkal-cli: cannot start a thread: " + Refused + "\n"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Starts);
        LimitThreadStartsForTesting(C.Starts);
        const TRun R = Run(Args);
        LimitThreadStartsForTesting(-1);
        EXPECT_EQ(R.Status, C.Status);
        EXPECT_EQ(R.Err, C.Err);
        EXPECT_TRUE(Temporaries().empty());
        for (std::size_t i = 0; i < Inputs.size(); ++i) {
            const std::string Input = Path(std::string(Names[i]) + ".txt"),
                              Output = Path(std::string(Names[i]) + ".vkl");
            EXPECT_EQ(std::filesystem::exists(Output), C.Status == 0) << Output;
            if (C.Status == 0) {
                std::filesystem::remove(Input);
                EXPECT_EQ(Run({"-d", Output}).Status, 0);
                EXPECT_EQ(ReadFile(Input), Inputs[i]);
                std::filesystem::remove(Output);
            }
        }
    }
}

// The window's settings path is never opened, not even when it holds a pipe that would block.
TEST_F(Cli, TheWindowsSettingsPathIsNeverOpened)
{
    const std::string Settings = Path("config/vorkal/vorkal.cfg");
    std::filesystem::create_directories(Path("config/vorkal"));
    ASSERT_EQ(mkfifo(Settings.c_str(), 0600), 0);
    Place("a.txt", Sample(2000, 40));
    Place("b.txt", Sample(3000, 41));
    const struct {
        std::vector<std::string> Args;
        std::string Out, Err;
    } Cases[] = {
        {{"--version"}, "vorkal-cli " VORKAL_VERSION "\nCopyright ", ""}, // the start of it
        {{"-q", Path("a.txt"), Path("b.txt")}, "", ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Args[0]);
        std::thread Writer([&] {
            const int Fd = open(Settings.c_str(), O_WRONLY); // waits for a reader
            if (Fd >= 0)
                close(Fd);
        });
        const TRun R = Run(C.Args);
        const int Release = open(Settings.c_str(), O_RDONLY | O_NONBLOCK);
        Writer.join();
        close(Release);
        EXPECT_EQ(R.Status, 0);
        EXPECT_EQ(C.Out.empty() ? R.Out : R.Out.substr(0, C.Out.size()), C.Out);
        EXPECT_EQ(R.Err, C.Err);
    }
    // The defaults were used: the containers say so.
    for (const char* Name : {"a.vkl", "b.vkl"})
        EXPECT_EQ(ReadFile(Path(Name))->at(4), DefaultSettingsByte) << Name;
}

TEST_F(Cli, PermissionsDenied)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root; the cases under a regular file cover the same paths";
    const std::string Input = Place("secret.bin", Sample(3000, 25));
    ASSERT_EQ(chmod(Input.c_str(), 0), 0);
    TRun R = Run({Input});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "vorkal-cli: " + Input + ": Permission denied\n");
    EXPECT_EQ(List(Folder), std::vector<std::string>{"secret.bin"});
    ASSERT_EQ(chmod(Input.c_str(), 0644), 0);

    std::filesystem::create_directory(Path("locked"));
    ASSERT_EQ(chmod(Path("locked").c_str(), 0555), 0);
    R = Run({"-o", Path("locked/out.vkl"), Input});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "vorkal-cli: " + Path("locked/out.vkl") + ": Permission denied\n");
    EXPECT_TRUE(List(Path("locked")).empty());
    chmod(Path("locked").c_str(), 0755);
}

// The walk goes on past a subfolder it cannot read, names that subfolder, and fails at the end.
TEST_F(CliProcess, UnreadableSubfolderIsNamedAndTheWalkGoesOn)
{
    std::filesystem::create_directories(Path("tree/b"));
    Place("tree/a.txt", Sample(1000, 60));
    Place("tree/b/hidden.txt", Sample(1000, 61));
    Place("tree/c.txt", Sample(1000, 62));
    // As root, the walk runs as nobody, who may write the tree but not read tree/b.
    const bool Root = geteuid() == 0;
    for (const char* Open : {"", "tree"})
        ASSERT_EQ(chmod(Path(Open).c_str(), Root ? 0777 : 0755), 0);
    ASSERT_EQ(chmod(Path("tree/b").c_str(), 0), 0);
    TChildOptions Options;
    Options.AsNobody = Root;
    const TRun R = RunChild({"-q", "-r", Path("tree")}, Options);
    chmod(Path("tree/b").c_str(), 0755);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "vorkal-cli: " + Path("tree/b") + ": Permission denied\n");
    EXPECT_EQ(List(Path("tree")), std::vector<std::string>({"a.txt", "a.vkl", "b", "c.txt", "c.vkl"}));
    EXPECT_EQ(List(Path("tree/b")), std::vector<std::string>{"hidden.txt"});
}

// A file under /dev or /proc that stands for standard input has no folder of its own: its
// output goes to standard output or to -o, never beside it ("/dev/stdin.vkl" as root).
TEST_F(CliProcess, StreamNamedUnderDevOrProcWritesToStandardOutputOrToO)
{
    const TBytes Plain = Sample(3000, 63);
    Place("plain.txt", Plain);
    ASSERT_EQ(Run({"-q", Path("plain.txt")}).Status, 0);
    const struct {
        std::vector<std::string> Args;
        std::string Stdin, Output; // Output: the file that must hold the result
        std::vector<std::string> NeverMade;
    } Cases[] = {
        {{"-q", "/dev/stdin"}, "plain.txt", "out", {"/dev/stdin.vkl"}},
        {{"-q", "/proc/self/fd/0"}, "plain.txt", "out", {"/proc/self/fd/0.vkl"}},
        {{"-q", "-o", Path("named.vkl"), "/dev/stdin"}, "plain.txt", "named.vkl", {"/dev/stdin.vkl"}},
        {{"-q", "-d", "/dev/stdin"}, "plain.vkl", "out", {"/dev/plain.txt"}},
        {{"-q", "-d", "/dev/fd/0"}, "plain.vkl", "out", {"/dev/fd/plain.txt", "/proc/self/fd/plain.txt"}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Args.back() + " " + C.Args[1]);
        WriteFile(Path("out"), {});
        std::filesystem::remove(Path("named.vkl"));
        const std::string In = Path(C.Stdin), Out = Path("out");
        TChildOptions Options;
        Options.Stdin = In.c_str();
        Options.Stdout = Out.c_str();
        const TRun R = RunChild(C.Args, Options);
        EXPECT_EQ(R.Status, 0) << R.Err;
        for (const std::string& Name : C.NeverMade)
            EXPECT_FALSE(std::filesystem::exists(Name)) << Name;
        if (C.Stdin == "plain.vkl") {
            EXPECT_EQ(ReadFile(Path(C.Output)), Plain);
            continue;
        }
        const TRun Restored = Run({"-d", "-c", Path(C.Output)});
        EXPECT_EQ(Restored.Status, 0) << Restored.Err;
        EXPECT_EQ(TBytes(Restored.Out.begin(), Restored.Out.end()), Plain);
    }

    // The same for a file that a walk of a folder in /dev finds.
    std::string Shared = "/dev/shm/vorkal-test-XXXXXX";
    if (mkdtemp(Shared.data()) == nullptr)
        return; // no shared memory folder here
    WriteFile(Shared + "/plain.txt", Plain);
    const TRun R = Run({"-q", "-r", Shared});
    EXPECT_EQ(List(Shared), std::vector<std::string>{"plain.txt"});
    std::filesystem::remove_all(Shared);
    EXPECT_EQ(R.Status, 0) << R.Err;
    WriteFile(Path("walked.vkl"), TBytes(R.Out.begin(), R.Out.end()));
    const TRun Restored = Run({"-d", "-c", Path("walked.vkl")});
    EXPECT_EQ(TBytes(Restored.Out.begin(), Restored.Out.end()), Plain);
}

// A user who can write the container's folder swaps it for a symbolic link just after the
// restore looked it up: the output still lands in the folder where the container is.
TEST_F(Cli, RestoreStaysInTheContainersFolderWhenItIsSwappedForALink)
{
    const TBytes Plain = Sample(3000, 64);
    std::filesystem::create_directory(Path("box"));
    std::filesystem::create_directory(Path("target"));
    Place("box/data.bin", Plain);
    ASSERT_EQ(Run({"-q", Path("box/data.bin")}).Status, 0);
    std::filesystem::remove(Path("box/data.bin"));
    const std::vector<std::string> Runs[] = {{"-q", "-d", Path("box/data.vkl")}, {"-q", "-d", "-r", Path("box")}};
    for (const auto& Args : Runs) {
        SCOPED_TRACE(Args.back());
        // The walk looks up "box"; the job looks up "box/", the folder of the container.
        bool Swapped = false;
        AfterFolderOpenForTests = [&](const std::string& Looked) {
            if (Looked != Path("box/") || Swapped)
                return;
            Swapped = true;
            std::filesystem::rename(Path("box"), Path("box.real"));
            std::filesystem::create_directory_symlink(Path("target"), Path("box"));
        };
        const TRun R = Run(Args);
        AfterFolderOpenForTests = nullptr;
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_TRUE(Swapped);
        EXPECT_TRUE(List(Path("target")).empty());
        EXPECT_EQ(ReadFile(Path("box.real/data.bin")), Plain);
        std::filesystem::remove_all(Path("target"));
        std::filesystem::create_directory(Path("target"));
        std::filesystem::remove(Path("box"));
        std::filesystem::remove(Path("box.real/data.bin"));
        std::filesystem::rename(Path("box.real"), Path("box"));
    }
}

// A file found by -r and swapped for a symbolic link before it is opened is refused, and the
// link's target is never read; the other files of the walk go on.
TEST_F(Cli, WalkedFileSwappedForALinkIsRefused)
{
    std::filesystem::create_directory(Path("tree"));
    Place("tree/a.txt", Sample(1000, 65));
    Place("tree/b.txt", Sample(1000, 66));
    Place("secret", Sample(1000, 67));
    bool Swapped = false;
    AfterFolderOpenForTests = [&](const std::string& Looked) {
        if (Looked != Path("tree/") || Swapped)
            return;
        Swapped = true;
        std::filesystem::remove(Path("tree/a.txt"));
        std::filesystem::create_symlink(Path("secret"), Path("tree/a.txt"));
    };
    const TRun R = Run({"-q", "-r", Path("tree")});
    AfterFolderOpenForTests = nullptr;
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "vorkal-cli: " + Path("tree/a.txt") + ": File was replaced after its folder was read\n");
    EXPECT_EQ(List(Path("tree")), std::vector<std::string>({"a.txt", "b.txt", "b.vkl"}));
}

TEST_F(Cli, ContainerThatPromisesFarMoreThanItHoldsFailsAndLeavesNothing)
{
    // 30 bytes: a header naming "bomb" and claiming 2,000,000,000 bytes, then 11 coded bytes.
    ASSERT_EQ(Run({"-q", "--memory", "4", Place("bomb", Sample(5000, 26))}).Status, 0);
    TBytes Container = *ReadFile(Path("bomb.vkl"));
    std::filesystem::remove(Path("bomb"));
    const std::uint32_t Claimed = 2000000000;
    for (int i = 0; i < 4; ++i)
        Container[11 + i] = std::uint8_t(Claimed >> (8 * i));
    Container.resize(30);
    WriteFile(Path("bomb.vkl"), Container);

    for (const char* Mode : {"-t", "-d"}) {
        SCOPED_TRACE(Mode);
        const TRun R = Run({Mode, Path("bomb.vkl")});
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Err, "vorkal-cli: " + Path("bomb.vkl") + ": Input data corrupt\n");
        EXPECT_EQ(List(Folder), std::vector<std::string>{"bomb.vkl"});
        EXPECT_EQ(ReadFile(Path("bomb.vkl")), Container);
    }
}

} // namespace
