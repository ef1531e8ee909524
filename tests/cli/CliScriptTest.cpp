// vorkal-cli as scripts use it: through real pipes, terminals, signals and shell loops, run as
// the built binary. Each case checks what reached the other end, the messages, the exit status
// and what the folder holds afterwards.
#include "job/Container.h"
#include "tests/cli/CliFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vorkal;

extern char** environ;

namespace {

// How the child is started: what it reads, where it writes, with which environment.
struct TTool {
    std::vector<std::string> Args;
    std::string Program = VORKAL_CLI_PATH;
    const TBytes* Input = nullptr;                       // written into a pipe the child reads on InputFd
    int InputFd = STDIN_FILENO;                          // 3: the child names it /dev/fd/3, as <(...) does
    std::string Stdin = "/dev/null", Stdout{}, Stderr{}; // files or terminals; empty: a pipe read here
    bool StdoutClosed = false, StderrClosed = false;     // a pipe whose reader is already gone
    bool OwnGroup = false;                               // its own process group, as a shell's job
    int IgnoredSignal = 0;                               // ignored on entry, as nohup does with SIGHUP
    std::vector<std::string> Env{};                      // NAME=VALUE set in the child
};

struct TChild {
    pid_t Pid = -1;
    int Out = -1, Err = -1;
    std::thread Feeder;
};

struct TToolRun {
    int Status; // the exit status, or minus the number of the signal it died by
    TBytes Out;
    std::string Err;
};

class CliScript : public Cli {
protected:
    TChild Start(const TTool& T)
    {
        std::vector<std::string> Args = T.Args;
        Args.insert(Args.begin(), T.Program);
        std::vector<char*> Argv;
        for (std::string& A : Args)
            Argv.push_back(A.data());
        Argv.push_back(nullptr);
        std::vector<std::string> Env = T.Env;
        for (char** E = environ; *E; ++E)
            Env.emplace_back(*E); // the first of two equal names wins
        std::vector<char*> Envp;
        for (std::string& E : Env)
            Envp.push_back(E.data());
        Envp.push_back(nullptr);

        int In[2] = {-1, -1}, Out[2], Err[2];
        if (T.Input) {
            EXPECT_EQ(pipe2(In, O_CLOEXEC), 0);
        }
        EXPECT_EQ(pipe2(Out, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(Err, O_CLOEXEC), 0);
        if (T.StdoutClosed)
            close(Out[0]);
        if (T.StderrClosed)
            close(Err[0]);
        TChild Child;
        Child.Pid = fork();
        if (Child.Pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            struct sigaction Action {};
            Action.sa_handler = SIG_IGN; // as main() will: a closed reader is a failed write
            sigaction(SIGPIPE, &Action, nullptr);
            if (T.IgnoredSignal != 0)
                sigaction(T.IgnoredSignal, &Action, nullptr);
            if (T.OwnGroup)
                setpgid(0, 0);
            const int Stdin = open(T.Stdin.c_str(), O_RDONLY);
            const int Stdout = T.Stdout.empty() ? Out[1] : open(T.Stdout.c_str(), O_WRONLY);
            const int Stderr = T.Stderr.empty() ? Err[1] : open(T.Stderr.c_str(), O_WRONLY);
            if (Stdin < 0 || Stdout < 0 || Stderr < 0 || dup2(Stdin, 0) < 0 || dup2(Stdout, 1) < 0 ||
                dup2(Stderr, 2) < 0)
                _exit(127);
            // dup2 onto itself keeps close-on-exec: the pipe may already be at InputFd.
            if (T.Input && (In[0] == T.InputFd ? fcntl(In[0], F_SETFD, 0) : dup2(In[0], T.InputFd)) < 0)
                _exit(127);
            execve(Argv[0], Argv.data(), Envp.data());
            _exit(127);
        }
        close(Out[1]);
        close(Err[1]);
        Child.Out = T.StdoutClosed ? -1 : Out[0];
        Child.Err = T.StderrClosed ? -1 : Err[0];
        if (!T.Stderr.empty()) {
            close(Err[0]);
            Child.Err = -1;
        }
        if (T.Input) {
            close(In[0]);
            Child.Feeder = std::thread([Fd = In[1], Input = T.Input] {
                for (std::size_t Done = 0; Done < Input->size();) {
                    const ssize_t n = write(Fd, Input->data() + Done, Input->size() - Done);
                    if (n <= 0)
                        break; // the child stopped reading: that is its business
                    Done += std::size_t(n);
                }
                close(Fd);
            });
        }
        return Child;
    }

    // Reads the child's output and messages to their end and reaps it.
    TToolRun Finish(TChild& Child)
    {
        TToolRun Result{0, {}, ""};
        for (;;) {
            pollfd Fds[2] = {{Child.Out, POLLIN, 0}, {Child.Err, POLLIN, 0}};
            if (Child.Out < 0 && Child.Err < 0)
                break;
            if (poll(Fds, 2, -1) < 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (Fds[i].fd < 0 || Fds[i].revents == 0)
                    continue;
                char Buffer[65536];
                const ssize_t n = read(Fds[i].fd, Buffer, sizeof Buffer);
                if (n > 0 && i == 0)
                    Result.Out.insert(Result.Out.end(), Buffer, Buffer + n);
                else if (n > 0)
                    Result.Err.append(Buffer, std::size_t(n));
                else if (n == 0 || errno != EINTR) {
                    close(Fds[i].fd);
                    (i == 0 ? Child.Out : Child.Err) = -1;
                }
            }
        }
        if (Child.Feeder.joinable())
            Child.Feeder.join();
        int Status = 0;
        EXPECT_EQ(waitpid(Child.Pid, &Status, 0), Child.Pid);
        Result.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -WTERMSIG(Status);
        return Result;
    }

    TToolRun Tool(const TTool& T)
    {
        TChild Child = Start(T);
        return Finish(Child);
    }

    // Whether the child has ended (it stays unreaped for Finish).
    static bool Ended(pid_t Pid)
    {
        siginfo_t Info{};
        return waitid(P_PID, id_t(Pid), &Info, WEXITED | WNOHANG | WNOWAIT) != 0 || Info.si_pid != 0;
    }

    // Waits until the child holds a descriptor on Target (it is then waiting on it or
    // working on it). False if it ended first.
    static bool WaitUntilOpened(pid_t Pid, const std::string& Target)
    {
        const std::string Fds = "/proc/" + std::to_string(Pid) + "/fd";
        while (!Ended(Pid)) {
            std::error_code Error;
            for (const auto& Entry : std::filesystem::directory_iterator(Fds, Error))
                if (std::filesystem::read_symlink(Entry.path(), Error) == Target)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Waits until a temporary output in the folder holds at least one buffer, so the job is
    // surely in its middle. False if the child ended first.
    bool WaitForPartialOutput(pid_t Pid) const
    {
        while (!Ended(Pid)) {
            for (const std::string& Name : Temporaries())
                if (std::error_code Ignored; std::filesystem::file_size(Path(Name), Ignored) >= 4096)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

std::string StoredName(const TBytes& Container)
{
    return Container.size() < 7 ? "" : std::string(Container.begin() + 7, Container.begin() + 7 + Container[6]);
}

// A pseudo-terminal: the far end for a tool that must see a terminal.
struct TTerminal {
    int Master = -1;
    std::string Slave;
    TTerminal()
    {
        Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (Master >= 0 && grantpt(Master) == 0 && unlockpt(Master) == 0)
            Slave = ptsname(Master);
    }
    ~TTerminal()
    {
        if (Master >= 0)
            close(Master);
    }
    // Everything written to the terminal so far.
    std::string Drain() const
    {
        std::string Text;
        char Buffer[4096];
        for (pollfd P{Master, POLLIN, 0}; poll(&P, 1, 0) > 0 && (P.revents & POLLIN);) {
            const ssize_t n = read(Master, Buffer, sizeof Buffer);
            if (n <= 0)
                break;
            Text.append(Buffer, std::size_t(n));
        }
        return Text;
    }
};

TEST_F(CliScript, EveryStreamPathWritesTheFilePathsContainerAndRestoresIt)
{
    const TBytes Data = Sample(300000, 41);
    const std::string Input = Place("data.bin", Data);
    ASSERT_EQ(Tool({.Args = {Input}}).Status, 0);
    const TBytes Reference = *ReadFile(Path("data.vkl"));
    std::filesystem::remove(Path("data.vkl"));
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);

    const struct {
        const char* Name;
        TTool Tool;
    } Packs[] = {
        {"-c FILE", {.Args = {"-c", Input}}},
        {"-o - FILE", {.Args = {"-o", "-", Input}}},
        {"a pipe on standard input", {.Args = {"--name", "data.bin"}, .Input = &Data}},
        {"a pipe on standard input, -", {.Args = {"--name", "data.bin", "-c", "-"}, .Input = &Data}},
        {"a file on standard input", {.Args = {"--name", "data.bin"}, .Stdin = Input}},
        {"process substitution", {.Args = {"-c", "--name", "data.bin", "/dev/fd/3"}, .Input = &Data, .InputFd = 3}},
    };
    for (const auto& P : Packs) {
        SCOPED_TRACE(P.Name);
        const TToolRun R = Tool(P.Tool);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Err, "");
        EXPECT_TRUE(R.Out == Reference) << "container differs";
    }
    // A named pipe, written by another process while the tool waits on it.
    TChild Child = Start({.Args = {"-c", "--name", "data.bin", Path("fifo")}});
    WriteFile(Path("fifo"), Data);
    TToolRun R = Finish(Child);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(R.Out == Reference) << "container from a named pipe differs";

    // The stored name of a stream: the output's name without .vkl, else "stdin".
    ASSERT_EQ(Tool({.Args = {"-o", Path("named.vkl")}, .Input = &Data}).Status, 0);
    EXPECT_EQ(StoredName(*ReadFile(Path("named.vkl"))), "named");
    EXPECT_EQ(StoredName(Tool({.Args = {}, .Input = &Data}).Out), "stdin");

    const std::string Container = Place("data.vkl", Reference);
    const struct {
        const char* Name;
        TTool Tool;
    } Restores[] = {
        {"-dc FILE", {.Args = {"-dc", Container}}},
        {"-d -o - FILE", {.Args = {"-d", "-o", "-", Container}}},
        {"a pipe on standard input", {.Args = {"-d"}, .Input = &Reference}},
        {"a file on standard input", {.Args = {"-d"}, .Stdin = Container}},
        {"process substitution", {.Args = {"-dc", "/dev/fd/3"}, .Input = &Reference, .InputFd = 3}},
    };
    for (const auto& P : Restores) {
        SCOPED_TRACE(P.Name);
        const TToolRun R = Tool(P.Tool);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_TRUE(R.Out == Data) << "restored data differs";
    }
    EXPECT_EQ(List(Folder), std::vector<std::string>({"data.bin", "data.vkl", "fifo", "named.vkl"}));
}

// "tar c dir | vorkal-cli -c > dir.vkl" stored "stdin", and two such containers collided on
// restore ("stdin: File already exists").
TEST_F(CliScript, AStreamsContainerIsNamedAfterItsOutputFileAndRestoresUnderItsOwnName)
{
    const TBytes One = Sample(3000, 60), Two = Sample(4000, 61);
    Place("one.vkl", {});
    Place("two.vkl", {});
    Place("plain.out", {});
    for (const auto& [Data, Out] : {std::pair{&One, "one.vkl"}, std::pair{&Two, "two.vkl"}}) {
        const TToolRun R = Tool({.Args = {"-c"}, .Input = Data, .Stdout = Path(Out)});
        ASSERT_EQ(R.Status, 0) << R.Err;
    }
    EXPECT_EQ(StoredName(*ReadFile(Path("one.vkl"))), "one");
    EXPECT_EQ(StoredName(*ReadFile(Path("two.vkl"))), "two");
    ASSERT_EQ(Tool({.Args = {}, .Input = &One, .Stdout = Path("plain.out")}).Status, 0);
    EXPECT_EQ(StoredName(*ReadFile(Path("plain.out"))), "plain.out");
    // Into a pipe there is no name to take.
    const TBytes Piped = Tool({.Args = {}, .Input = &One}).Out;
    EXPECT_EQ(StoredName(Piped), "stdin");

    // Containers that store "stdin" or nothing restore under their own names, side by side.
    std::filesystem::remove(Path("one.vkl"));
    std::filesystem::remove(Path("two.vkl"));
    Place("first.vkl", Piped);
    Place("second.vkl", WithStoredName(Piped, ""));
    Place("third.VKL", WithStoredName(Piped, "stdin"));
    const TToolRun R = Tool({.Args = {"-d", Path("first.vkl"), Path("second.vkl"), Path("third.VKL")}});
    EXPECT_EQ(R.Status, 0) << R.Err;
    for (const char* Name : {"first", "second", "third"})
        EXPECT_EQ(ReadFile(Path(Name)), One) << Name;
    const TRun Listed = Run({"-l", "--robot", Path("first.vkl")});
    EXPECT_TRUE(Listed.Out.ends_with("\tfirst\n")) << Listed.Out;
}

// A regular file on standard input was read from byte 0, whatever an earlier reader had
// already taken from it.
TEST_F(CliScript, ARegularFileOnStandardInputIsReadFromWhereItStands)
{
    const TBytes Data = Sample(5000, 64);
    ASSERT_EQ(Run({"-o", Path("data.vkl"), Place("data.bin", Data)}).Status, 0);
    TBytes Prefixed = Sample(100, 65);
    const TBytes Container = *ReadFile(Path("data.vkl"));
    Prefixed.insert(Prefixed.end(), Container.begin(), Container.end());
    Place("prefixed", Prefixed);
    TBytes Tail(Data.begin() + 100, Data.end());
    // The shell's dd takes the first 100 bytes; the tool reads on from there.
    const std::string Script = "dd bs=100 count=1 of=/dev/null 2>/dev/null; exec \"$0\" \"$@\"";
    const struct {
        std::vector<std::string> Args;
        std::string File;
        TBytes Expected;
    } Cases[] = {
        {{"-dc"}, "prefixed", Data},
        {{"-d"}, "prefixed", Data},
        {{"-c", "-1"}, "data.bin", {}}, // a container of the last 4900 bytes
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Args));
        std::vector<std::string> Args = {"-c", Script, VORKAL_CLI_PATH};
        Args.insert(Args.end(), C.Args.begin(), C.Args.end());
        const TToolRun R = Tool({.Args = Args, .Program = "/bin/sh", .Stdin = Path(C.File)});
        ASSERT_EQ(R.Status, 0) << R.Err;
        if (!C.Expected.empty()) {
            EXPECT_TRUE(R.Out == C.Expected) << "restored data differs";
            continue;
        }
        Place("tail.vkl", R.Out);
        const TToolRun Back = Tool({.Args = {"-dc", Path("tail.vkl")}});
        EXPECT_TRUE(Back.Out == Tail) << "the container holds other bytes than those after the offset";
    }
    const TToolRun T =
        Tool({.Args = {"-c", Script, VORKAL_CLI_PATH, "-t"}, .Program = "/bin/sh", .Stdin = Path("prefixed")});
    EXPECT_EQ(T.Status, 0) << T.Err;
}

// Every piped input was first copied to $TMPDIR (memory, for a tmpfs /tmp), also for -d and
// -t, where the header comes first and nothing needs a seek. With $TMPDIR naming no folder, a
// copy cannot be made: a restore and a test still work, straight from the pipe.
TEST_F(CliScript, RestoreAndTestReadAPipeAsItComes)
{
    const TBytes Data = Sample(200000, 68);
    ASSERT_EQ(Run({"-o", Path("data.vkl"), Place("data.bin", Data)}).Status, 0);
    const TBytes Container = *ReadFile(Path("data.vkl"));
    TBytes Damaged = Container;
    Damaged.at(Damaged.size() - 30) ^= 0x10;
    TBytes Trailing = Container;
    Trailing.push_back('\n');
    const std::vector<std::string> NoSpool = {"TMPDIR=" + Path("missing")};
    // The tool stops reading a stream that is no container: the feeder then meets EPIPE.
    const auto OldPipe = std::signal(SIGPIPE, SIG_IGN);
    const struct {
        std::vector<std::string> Args;
        const TBytes* Input;
        int Status;
        std::string Err;
    } Cases[] = {
        {{"-dc"}, &Container, 0, ""},
        {{"-d", "-o", Path("out.bin")}, &Container, 0, ""},
        {{"-t"}, &Container, 0, ""},
        {{"-dc", "/dev/fd/3"}, &Container, 0, ""},
        {{"-t"}, &Damaged, 1, "vorkal-cli: stdin: Input data corrupt\n"},
        // A stream cannot be read again to tell bytes behind a container from damage.
        {{"-t"}, &Trailing, 1, "vorkal-cli: stdin: Input data corrupt\n"},
        {{"-t"}, &Data, 1, "vorkal-cli: stdin: not a VORKAL container\n"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Args));
        const bool Fd3 = C.Args.size() == 2 && C.Args[1] == "/dev/fd/3";
        const TToolRun R = Tool({.Args = C.Args, .Input = C.Input, .InputFd = Fd3 ? 3 : 0, .Env = NoSpool});
        EXPECT_EQ(R.Status, C.Status);
        EXPECT_EQ(R.Err, Fd3 ? "" : C.Err);
        if (C.Args[0] == "-dc") {
            EXPECT_TRUE(R.Out == Data) << "restored data differs";
        }
    }
    EXPECT_EQ(ReadFile(Path("out.bin")), Data);
    // Compression and a listing need the whole stream first (the size goes in the header).
    const TToolRun R = Tool({.Args = {"-c"}, .Input = &Data, .Env = NoSpool});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "vorkal-cli: " + Path("missing") + ": No such file or directory\n");
    std::signal(SIGPIPE, OldPipe);
}

TEST_F(CliScript, RestoreToStandardOutputFailsWhenTheCrcDiffers)
{
    ASSERT_EQ(Run({Place("a.txt", Sample(50000, 42))}).Status, 0);
    TBytes Container = *ReadFile(Path("a.vkl"));
    Container[Container.size() - 20] ^= 0x40;
    const std::string Damaged = Place("damaged.vkl", Container);
    for (const TTool& T : {TTool{.Args = {"-dc", Damaged}}, TTool{.Args = {"-d"}, .Input = &Container}}) {
        const TToolRun R = Tool(T);
        EXPECT_EQ(R.Status, 1);
        EXPECT_TRUE(R.Err.ends_with(": Input data corrupt\n")) << R.Err;
    }
}

// A restore to standard output goes out as it is decoded, not a block (8 MiB) at a time, so a
// reader works alongside. A stream cut short shows it without a clock: the decoder never has
// the whole block, yet what it decoded before the cut reached the reader.
TEST_F(CliScript, RestoreToStandardOutputGoesOutAsItIsDecoded)
{
    const TBytes Data = Sample(600000, 46);
    ASSERT_EQ(Run({"-o", Path("data.vkl"), Place("data.bin", Data)}).Status, 0);
    TBytes Cut = *ReadFile(Path("data.vkl"));
    Cut.resize(Cut.size() / 2);
    const TToolRun R = Tool({.Args = {"-dc"}, .Input = &Cut});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "vorkal-cli: stdin: Input data corrupt\n");
    EXPECT_GE(R.Out.size(), std::size_t(128 << 10));
    EXPECT_LT(R.Out.size(), Data.size());
    EXPECT_TRUE(std::equal(R.Out.begin(), R.Out.end(), Data.begin())) << "not the data's first bytes";
}

TEST_F(CliScript, CodedDataNeverGoesToOrComesFromATerminal)
{
    TTerminal Terminal;
    if (Terminal.Slave.empty())
        GTEST_SKIP() << "no pseudo-terminal";
    const std::string Input = Place("a.txt", Sample(2000, 43));
    ASSERT_EQ(Run({Input}).Status, 0);
    const struct {
        TTool Tool;
        std::string Message;
    } Cases[] = {
        {{.Args = {"-c", Input}, .Stdout = Terminal.Slave}, "vorkal-cli: compressed data not written to a terminal\n"},
        {{.Args = {}, .Stdin = Input, .Stdout = Terminal.Slave},
         "vorkal-cli: compressed data not written to a terminal\n"},
        // Standard input named or not: the same refusal, with the same status.
        {{.Args = {"-d", "-"}, .Stdin = Terminal.Slave}, "vorkal-cli: compressed data not read from a terminal\n"},
        {{.Args = {"-d"}, .Stdin = Terminal.Slave}, "vorkal-cli: compressed data not read from a terminal\n"},
        {{.Args = {"-t"}, .Stdin = Terminal.Slave}, "vorkal-cli: compressed data not read from a terminal\n"},
        {{.Args = {"-l"}, .Stdin = Terminal.Slave}, "vorkal-cli: compressed data not read from a terminal\n"},
        {{.Args = {}, .Stdin = Terminal.Slave},
         "vorkal-cli: no FILE given, and standard input is a terminal\nTry 'vorkal-cli --help' for more "
         "information.\n"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Tool.Args));
        const TToolRun R = Tool(C.Tool);
        EXPECT_EQ(R.Status, C.Message.find("Try") == std::string::npos ? 1 : 2);
        EXPECT_EQ(R.Err, C.Message);
        EXPECT_EQ(Terminal.Drain(), "");
    }
    // A restore to a terminal is fine: it is the data itself.
    const TToolRun R = Tool({.Args = {"-dc", Path("a.vkl")}, .Stdout = Terminal.Slave});
    EXPECT_EQ(R.Status, 0) << R.Err;
}

TEST_F(CliScript, OutputsThatAreNotRegularFilesAreNeverWrittenThroughOrReplaced)
{
    const std::string Input = Place("a.txt", Sample(2000, 44));
    ASSERT_EQ(Run({Input}).Status, 0);
    const TBytes Container = *ReadFile(Path("a.vkl"));
    const TBytes Kept = {'k', 'e', 'p', 't'};
    Place("target", Kept);
    std::filesystem::create_symlink(Path("target"), Path("link"));
    std::filesystem::create_symlink(Path("nowhere"), Path("dangling"));
    std::filesystem::create_directory(Path("folder"));
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const struct {
        std::vector<std::string> Args;
        std::string Subject, Message;
    } Cases[] = {
        {{"-f", "-o", Path("link"), Input}, Path("link"), "Output is not a regular file"},
        {{"-d", "-f", "-o", Path("link"), Path("a.vkl")}, Path("link"), "Output is not a regular file"},
        {{"-f", "-o", Path("dangling"), Input}, Path("dangling"), "Output is not a regular file"},
        {{"-d", "-f", "-o", Path("fifo"), Path("a.vkl")}, Path("fifo"), "Output is not a regular file"},
        {{"-f", "-o", "/dev/null", Input}, "/dev/null", "Output is not a regular file"},
        {{"-d", "-f", "-o", "/dev/stdout", Path("a.vkl")}, "/dev/stdout", "Output is not a regular file"},
        {{"-d", "-f", "-o", Path("folder"), Path("a.vkl")}, Path("folder"), "Is a directory"},
    };
    const std::vector<std::string> Before = List(Folder);
    for (const auto& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Args));
        const TToolRun R = Tool({.Args = C.Args});
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Err, "vorkal-cli: " + C.Subject + ": " + C.Message + "\n");
        EXPECT_TRUE(R.Out.empty());
        EXPECT_EQ(List(Folder), Before);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));
    EXPECT_TRUE(std::filesystem::is_symlink(Path("dangling")));
    EXPECT_TRUE(std::filesystem::is_symlink("/dev/stdout"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_TRUE(std::filesystem::is_fifo(Path("fifo")));
    EXPECT_EQ(ReadFile(Path("target")), Kept);
    EXPECT_EQ(ReadFile(Path("a.vkl")), Container);
}

// Root compressing another user's file made a root-owned container, and so did a restore;
// the access time was the time of the run.
TEST_F(CliScript, OutputsKeepTheInputsOwnerAndAccessTime)
{
    const std::string Input = Place("a.txt", Sample(3000, 67));
    const timespec Times[2] = {{1400000000, 7}, {1500000000, 8}};
    ASSERT_EQ(utimensat(AT_FDCWD, Input.c_str(), Times, 0), 0);
    const bool Root = geteuid() == 0;
    if (Root) {
        ASSERT_EQ(chown(Input.c_str(), 12345, 23456), 0);
    }
    // Each output is checked before it is read: reading it moves its access time.
    for (const std::vector<std::string>& Args :
         {std::vector<std::string>{Input}, std::vector<std::string>{"-d", "-o", Path("b.txt"), Path("a.vkl")}}) {
        const std::string Name = Args.size() == 1 ? "a.vkl" : "b.txt";
        SCOPED_TRACE(Name);
        ASSERT_EQ(Tool({.Args = Args}).Status, 0);
        struct stat St;
        ASSERT_EQ(stat(Path(Name).c_str(), &St), 0);
        EXPECT_EQ(St.st_atim.tv_sec, Times[0].tv_sec);
        EXPECT_EQ(St.st_atim.tv_nsec, Times[0].tv_nsec);
        EXPECT_EQ(St.st_mtim.tv_sec, Times[1].tv_sec);
        if (Root) {
            EXPECT_EQ(St.st_uid, 12345u);
            EXPECT_EQ(St.st_gid, 23456u);
        } else {
            EXPECT_EQ(St.st_uid, geteuid()); // not allowed to give it away: still the writer's
        }
    }
}

TEST_F(CliScript, TwoInputsNeverWriteTheSameOutput)
{
    const TBytes Text = Sample(3000, 45), Pdf = Sample(4000, 46);
    Place("report.txt", Text);
    Place("report.pdf", Pdf);
    ASSERT_EQ(Run({"-o", Path("other.vkl"), Path("report.pdf")}).Status, 0);
    TRun R = Run({"-f", Path("report.txt"), Path("report.pdf")});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "vorkal-cli: " + Path("report.pdf") + ": would replace " + Path("report.vkl") + ", written from " +
                         Path("report.txt") + " in this run -- skipped\n");
    EXPECT_EQ(StoredName(*ReadFile(Path("report.vkl"))), "report.txt");
    // The same output spelled two ways, from the folder itself.
    const std::filesystem::path Was = std::filesystem::current_path();
    std::filesystem::current_path(Folder);
    R = Run({"-f", "report.txt", "./report.pdf"});
    std::filesystem::current_path(Was);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "vorkal-cli: ./report.pdf: would replace ./report.vkl, written from report.txt in this run -- "
                     "skipped\n");

    // Restores: two containers holding the same stored name, the second spelled another way.
    std::filesystem::create_directory(Path("sub"));
    std::filesystem::rename(Path("report.txt"), Path("sub/kept.txt"));
    WriteFile(Path("twin.vkl"), WithStoredName(*ReadFile(Path("other.vkl")), "report.txt"));
    R = Run({"-d", "-f", Path("report.vkl"), Folder + "/sub/../twin.vkl"});
    EXPECT_EQ(R.Status, 1);
    EXPECT_NE(R.Err.find("twin.vkl: would replace"), std::string::npos) << R.Err;
    EXPECT_EQ(ReadFile(Path("report.txt")), Text);
}

TEST_F(CliScript, OutputsKeepTheInputsModeAndTime)
{
    const std::string Input = Place("a.txt", Sample(3000, 47));
    Place("a.vkl", {1, 2, 3}); // replaced with -f: the new file does not take this one's mode
    ASSERT_EQ(chmod(Path("a.vkl").c_str(), 0644), 0);
    ASSERT_EQ(chmod(Input.c_str(), 0604), 0);
    const timespec Old[2] = {{0, UTIME_OMIT}, {1500000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, Input.c_str(), Old, 0), 0);
    ASSERT_EQ(Run({"-f", Input}).Status, 0);

    const auto Check = [](const std::string& File, mode_t Mode, const timespec& Time) {
        struct stat St;
        ASSERT_EQ(stat(File.c_str(), &St), 0) << File;
        EXPECT_EQ(St.st_mode & 0777, Mode) << File;
        EXPECT_EQ(St.st_mtim.tv_sec, Time.tv_sec) << File;
        EXPECT_EQ(St.st_mtim.tv_nsec, Time.tv_nsec) << File;
    };
    Check(Path("a.vkl"), 0604, Old[1]);

    // A restore takes the container's, which here differ from the original's.
    ASSERT_EQ(chmod(Path("a.vkl").c_str(), 0640), 0);
    const timespec Newer[2] = {{0, UTIME_OMIT}, {1600000000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("a.vkl").c_str(), Newer, 0), 0);
    ASSERT_EQ(Run({"-d", "-o", Path("b.txt"), Path("a.vkl")}).Status, 0);
    Check(Path("b.txt"), 0640, Newer[1]);
}

TEST_F(CliScript, ASignalRemovesThePartialOutputAndEndsTheToolByThatSignal)
{
    const std::string Input = Place("big.bin", Sample(10 << 20, 48));
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(Signal));
        TChild Child = Start({.Args = {"-q", "-f", Input}});
        ASSERT_TRUE(WaitForPartialOutput(Child.Pid));
        kill(Child.Pid, Signal);
        const TToolRun R = Finish(Child);
        EXPECT_EQ(R.Status, -Signal);
        EXPECT_EQ(List(Folder), std::vector<std::string>{"big.bin"});
    }
}

TEST_F(CliScript, ASignalIgnoredOnEntryStaysIgnored)
{
    const TBytes Data = Sample(2 << 20, 60);
    const std::string Input = Place("big.bin", Data);
    TChild Child = Start({.Args = {"-q", Input}, .IgnoredSignal = SIGHUP});
    ASSERT_TRUE(WaitForPartialOutput(Child.Pid));
    kill(Child.Pid, SIGHUP);
    const TToolRun R = Finish(Child);
    EXPECT_EQ(R.Status, 0) << "nohup vorkal-cli ... must survive the hangup";
    std::filesystem::remove(Input);
    ASSERT_EQ(Run({"-d", Path("big.vkl")}).Status, 0);
    EXPECT_EQ(ReadFile(Input), Data);
}

TEST_F(CliScript, CtrlCStopsAShellLoop)
{
    if (!std::filesystem::exists("/bin/bash"))
        GTEST_SKIP() << "no bash";
    Place("one.bin", Sample(10 << 20, 49));
    Place("two.bin", Sample(1000, 50));
    // Ctrl-C goes to the whole foreground group: the shell waits for its child and goes on
    // with the loop unless the child died by the signal.
    const std::string Script = "cd \"$1\" && for f in one.bin two.bin; do \"$0\" -q \"$f\"; done; echo loop went on";
    TChild Child = Start({.Args = {"-c", Script, VORKAL_CLI_PATH, Folder}, .Program = "/bin/bash", .OwnGroup = true});
    ASSERT_TRUE(WaitForPartialOutput(Child.Pid));
    kill(-Child.Pid, SIGINT);
    const TToolRun R = Finish(Child);
    EXPECT_EQ(std::string(R.Out.begin(), R.Out.end()), "");
    EXPECT_EQ(R.Status, -SIGINT);
    EXPECT_EQ(List(Folder), std::vector<std::string>({"one.bin", "two.bin"}));
}

TEST_F(CliScript, WaitingOnAPipeWithoutWriterEndsOnASignal)
{
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    for (const std::vector<std::string>& Args :
         {std::vector<std::string>{"-c", Path("fifo")}, std::vector<std::string>{"-d", Path("fifo")},
          std::vector<std::string>{"-l", Path("fifo")}}) {
        SCOPED_TRACE(Args[0]);
        TChild Child = Start({.Args = Args});
        ASSERT_TRUE(WaitUntilOpened(Child.Pid, Path("fifo"))) << "it ended without a writer";
        kill(Child.Pid, SIGTERM);
        const TToolRun R = Finish(Child);
        EXPECT_EQ(R.Status, -SIGTERM);
        EXPECT_EQ(List(Folder), std::vector<std::string>{"fifo"});
    }
}

TEST_F(CliScript, AFailedWriteToStandardErrorStopsTheRunCleanly)
{
    const std::string Small = Place("a.txt", Sample(2000, 51));
    const std::string Big = Place("b.bin", Sample(12 << 20, 52));
    // Messages into a pipe nobody reads: the first one fails, and the other job stops too.
    TToolRun R = Tool({.Args = {"-v", "-T", "2", Small, Big}, .StderrClosed = true});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

// "-dc big.vkl | head -c 10" said "standard output: Broken pipe" and ended with status 1.
TEST_F(CliScript, AReaderThatGoesAwayEndsTheRunSilentlyBySigpipe)
{
    const std::string Big = Place("b.bin", Sample(12 << 20, 52));
    ASSERT_EQ(Run({"-1", "-o", Path("c.vkl"), Place("a.txt", Sample(2000, 51))}).Status, 0);
    ASSERT_EQ(Run({"-1", "-o", Path("b.vkl"), Big}).Status, 0);
    const TBytes Container = *ReadFile(Path("c.vkl"));
    const std::vector<std::string> Before = List(Folder);
    const struct {
        std::vector<std::string> Args;
        const TBytes* Input;
    } Cases[] = {
        {{"-c", Big}, nullptr},
        {{"-dc", Path("b.vkl")}, nullptr},
        {{"-dc", Path("c.vkl"), Path("c.vkl")}, nullptr},
        {{"-l", Path("c.vkl")}, nullptr},
        {{"--help"}, nullptr},
        {{"-V"}, nullptr},
        // Standard input goes to standard output, the file beside it: the run stops at the
        // first and leaves no temporary of the second.
        {{"-d", "-", Path("b.vkl")}, &Container},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Args));
        const TToolRun R = Tool({.Args = C.Args, .Input = C.Input, .StdoutClosed = true});
        EXPECT_EQ(R.Status, -SIGPIPE);
        EXPECT_EQ(R.Err, "");
        EXPECT_EQ(List(Folder), Before);
    }
    // As a shell sees it: status 141 from a reader that took only what it wanted.
    const std::string Script = "\"$0\" -dc \"$1\" | head -c 10 >/dev/null; echo \"${PIPESTATUS[0]}\"";
    const TToolRun R = Tool({.Args = {"-c", Script, VORKAL_CLI_PATH, Path("b.vkl")}, .Program = "/bin/bash"});
    EXPECT_EQ(std::string(R.Out.begin(), R.Out.end()), "141\n");
    EXPECT_EQ(R.Err, "");
}

TEST_F(Cli, FlagsAndMessages)
{
    const std::string Input = Place("a.txt", Sample(2000, 53));
    Place("-9", Sample(100, 54));
    std::filesystem::create_directory(Path("dir"));
    const std::string Try = "\nTry 'vorkal-cli --help' for more information.\n";
    const struct {
        std::vector<std::string> Args;
        int Status;
        std::string Err;
    } Cases[] = {
        {{"-9", Input}, 2, "vorkal-cli: -9: no such preset; presets are -1 (fastest) to -5 (extreme)" + Try},
        {{"-6", Input}, 2, "vorkal-cli: -6: no such preset; presets are -1 (fastest) to -5 (extreme)" + Try},
        {{"-0", Input}, 2, "vorkal-cli: -0: no such preset; presets are -1 (fastest) to -5 (extreme)" + Try},
        {{"--memory", "48", Input}, 2, "vorkal-cli: --memory: not a power of two from 4 to 512" + Try},
        {{"--order", "0x5", Input}, 2, "vorkal-cli: --order: 0x5 is not a decimal number" + Try},
        {{"--name", "x", Input, Path("-9")}, 2, "vorkal-cli: --name takes exactly one FILE" + Try},
        {{"-c", Input, Path("-9")}, 2, "vorkal-cli: only one FILE can be compressed to standard output" + Try},
        {{"-c", "-o", Path("x.vkl"), Input}, 2, "vorkal-cli: --stdout and --output PATH exclude each other" + Try},
        {{Path("dir")}, 1, "vorkal-cli: " + Path("dir") + ": Is a directory -- skipped\n"},
        {{Path("gone")}, 1, "vorkal-cli: " + Path("gone") + ": No such file or directory\n"},
        // Reported in the order given, a refused argument as much as a file that failed.
        {{"-T", "1", Path("gone"), Path("dir"), Path("gone2")},
         1,
         "vorkal-cli: " + Path("gone") + ": No such file or directory\nvorkal-cli: " + Path("dir") +
             ": Is a directory -- skipped\nvorkal-cli: " + Path("gone2") + ": No such file or directory\n"},
        {{Path("bad\x1b]0;owned\x07\r.txt")},
         1,
         "vorkal-cli: " + Path("bad\\x1B]0;owned\\x07\\r.txt") + ": No such file or directory\n"},
        {{"-k", "--", "-9"}, 0, ""}, // run from the folder: "-9" is a file after "--"
    };
    const std::filesystem::path Was = std::filesystem::current_path();
    std::filesystem::current_path(Folder);
    for (const auto& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Args));
        const TRun R = Run(C.Args);
        EXPECT_EQ(R.Status, C.Status);
        EXPECT_EQ(R.Err, C.Err);
    }
    std::filesystem::current_path(Was);
    EXPECT_TRUE(std::filesystem::exists(Path("-9.vkl")));
    EXPECT_TRUE(std::filesystem::exists(Path("-9"))) << "-k: the input is kept";

    const TRun Help = Run({"-h"});
    EXPECT_EQ(Help.Status, 0);
    EXPECT_EQ(Help.Out.rfind("Usage: vorkal-cli [OPTION]... [FILE]...\n", 0), 0u);
    for (const char* Noise : {"Excludes", "INT", "TEXT", "[2 - 15]", "Options:"})
        EXPECT_EQ(Help.Out.find(Noise), std::string::npos) << Noise;
    for (const char* Part : {"--stdout", "$TMPDIR", "cannot be taken back", "Exit status:"})
        EXPECT_NE(Help.Out.find(Part), std::string::npos) << Part;
    // Fits 80 columns, and says where bugs go and what the format cannot hold.
    std::istringstream Lines(Help.Out);
    for (std::string Line; std::getline(Lines, Line);)
        EXPECT_LE(Line.size(), 80u) << Line;
    EXPECT_NE(Help.Out.find("\nReport bugs at https://"), std::string::npos);
    EXPECT_NE(Help.Out.find("2 GiB"), std::string::npos);

    // The version, then the copyright and the licence as LICENSE has them.
    std::ifstream License(VORKAL_LICENSE_PATH);
    std::string Name, Line, Copyright;
    std::getline(License, Name);
    while (std::getline(License, Line) && Copyright.empty())
        if (Line.starts_with("Copyright "))
            Copyright = Line;
    const std::string Version = Run({"-V"}).Out;
    EXPECT_EQ(Version.rfind("vorkal-cli " VORKAL_VERSION "\n" + Copyright + "\n" + Name + ": ", 0), 0u) << Version;
    EXPECT_FALSE(Copyright.empty());
}

// "File too large" did not say what the limit is.
TEST_F(Cli, AFileOfTwoGibibytesIsRefusedNamingTheFormatsLimit)
{
    const std::string Big = Path("big.bin");
    ASSERT_EQ(truncate(Place("big.bin", {}).c_str(), off_t(1) << 31), 0); // sparse: no disk taken
    const TRun R = Run({Big});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "vorkal-cli: " + Big +
                         ": File too large: a VORKAL container holds less than 2 GiB (2,147,483,648 bytes)\n");
    EXPECT_EQ(List(Folder), std::vector<std::string>{"big.bin"});
}

TEST_F(Cli, CompressForcesAPlainFileNamedVkl)
{
    const TBytes Plain = {'p', 'l', 'a', 'i', 'n'};
    const std::string Old = Place("old.vkl", Plain);
    TRun R = Run({Old});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "vorkal-cli: " + Old +
                         ": To unpack this file you need a VORKAL 1.20 or earlier (a file that is not a VORKAL "
                         "container is compressed with -z)\n");
    R = Run({"-z", Old});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(StoredName(*ReadFile(Path("old.vkl.vkl"))), "old.vkl");
    // A real container stays refused, -z or not.
    R = Run({"-z", Path("old.vkl.vkl")});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "vorkal-cli: " + Path("old.vkl.vkl") + ": already a VORKAL container (use -d to restore it)\n");
    std::filesystem::remove(Old);
    ASSERT_EQ(Run({"-d", Path("old.vkl.vkl")}).Status, 0);
    EXPECT_EQ(ReadFile(Old), Plain);
}

TEST_F(Cli, RecursiveTakesEachRegularFileInsideAFolder)
{
    std::filesystem::create_directories(Path("tree/sub"));
    Place("tree/a.txt", Sample(1000, 55));
    Place("tree/sub/b.bin", Sample(1000, 56));
    Place("tree/sub/old.vkl", {'x'});
    std::filesystem::create_symlink(Path("tree/a.txt"), Path("tree/link"));
    TRun R = Run({"-r", Path("tree")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(List(Path("tree")), std::vector<std::string>({"a.txt", "a.vkl", "link", "sub"}));
    EXPECT_EQ(List(Path("tree/sub")), std::vector<std::string>({"b.bin", "b.vkl", "old.vkl"}));
    R = Run({"-t", "-r", "-v", Path("tree")});
    EXPECT_EQ(R.Status, 1); // old.vkl is no container
    for (const char* Name : {"tree/a.vkl: OK", "tree/sub/b.vkl: OK", "tree/sub/old.vkl: Container header incomplete"})
        EXPECT_NE(R.Err.find(Name), std::string::npos) << Name << " in " << R.Err;
}

TEST_F(Cli, DefaultsAreNormalThenTheEnvironmentThenTheCommandLine)
{
    std::filesystem::create_directories(Folder + "/config/vorkal");
    WriteFile(Folder + "/config/vorkal/vorkal.cfg", {0x7A, 0x86, 0x12}); // the window's High: never read
    const std::string Input = Place("a.txt", Sample(3000, 57));
    const struct {
        const char* Env;
        std::vector<std::string> Flags;
        std::string Used;
    } Cases[] = {
        {nullptr, {}, "memory 32 MB, order 4, shortest match 11"},
        {"-1", {}, "memory 16 MB, order 2, shortest match 6"},
        {"-1 --order 5", {}, "memory 16 MB, order 5, shortest match 6"},
        {"-1", {"--min-match", "30"}, "memory 16 MB, order 2, shortest match 30"},
        {"-1 --order 5", {"-5"}, "memory 512 MB, order 6, shortest match 18"},
        {"  --memory   8 ", {"--order", "3"}, "memory 8 MB, order 3, shortest match 11"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Env ? C.Env : "(unset)");
        if (C.Env)
            setenv("VORKAL_DEFAULTS", C.Env, 1);
        std::vector<std::string> Args = C.Flags;
        Args.insert(Args.end(), {"-v", "-f", Input});
        const TRun R = Run(Args);
        unsetenv("VORKAL_DEFAULTS");
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_NE(R.Err.find("; " + C.Used + ", transform none\n"), std::string::npos) << R.Err;
    }
    setenv("VORKAL_DEFAULTS", "--order 16", 1);
    const TRun R = Run({Input});
    unsetenv("VORKAL_DEFAULTS");
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err.rfind("vorkal-cli: VORKAL_DEFAULTS: --order", 0), 0u) << R.Err;
}

// "-1 -5" and "--order 3 --order 4" were usage errors, "--order 08" was "not in range" and
// "-d -t" an error: the last of each wins, and numbers are decimal with any leading zeros.
TEST_F(Cli, TheLastOfEachOptionWins)
{
    const std::string Input = Place("a.txt", Sample(3000, 62));
    const struct {
        const char* Env;
        std::vector<std::string> Flags;
        std::string Used;
    } Cases[] = {
        {nullptr, {"-1", "-5"}, "memory 512 MB, order 6, shortest match 18"},
        {nullptr, {"-5", "--fastest"}, "memory 16 MB, order 2, shortest match 6"},
        {nullptr, {"--order", "3", "--order", "4"}, "memory 32 MB, order 4, shortest match 11"},
        {nullptr, {"--order", "08", "--memory", "0016"}, "memory 16 MB, order 8, shortest match 11"},
        {nullptr, {"--min-match", "7", "--min-match", "009"}, "memory 32 MB, order 4, shortest match 9"},
        {nullptr, {"--order", "5", "-1"}, "memory 16 MB, order 2, shortest match 6"},
        {nullptr, {"-1", "--order", "5"}, "memory 16 MB, order 5, shortest match 6"},
        {"-3 -1 --order 3 --order 7", {}, "memory 16 MB, order 7, shortest match 6"},
        {"--order 7", {"-2", "--memory", "8"}, "memory 8 MB, order 4, shortest match 11"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Flags) + (C.Env ? C.Env : ""));
        if (C.Env)
            setenv("VORKAL_DEFAULTS", C.Env, 1);
        std::vector<std::string> Args = C.Flags;
        Args.insert(Args.end(), {"-T", "01", "-v", "-f", Input});
        const TRun R = Run(Args);
        unsetenv("VORKAL_DEFAULTS");
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_NE(R.Err.find("; " + C.Used + ", transform none\n"), std::string::npos) << R.Err;
    }

    // Modes: the last one given is the one run.
    ASSERT_EQ(Run({"-f", Input}).Status, 0);
    const std::string Container = Path("a.vkl");
    const struct {
        std::vector<std::string> Args;
        std::string Err;
    } Modes[] = {
        {{"-d", "-t", "-v", Container}, "vorkal-cli: " + Container + ": OK"},
        {{"-t", "-l", "--robot", Container}, ""},
        {{"-l", "-d", "-f", "-v", Container}, "vorkal-cli: " + Container + ": 601 -> 3,000 bytes"},
        {{"-d", "-z", "-f", "-v", Input}, "vorkal-cli: " + Input + ": 3,000 -> "},
    };
    for (const auto& M : Modes) {
        SCOPED_TRACE(::testing::PrintToString(M.Args));
        const TRun R = Run(M.Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_NE(R.Err.find(M.Err), std::string::npos) << R.Err;
        EXPECT_EQ(R.Out.empty(), M.Args[1] != "-l") << R.Out;
    }

    // -q and -v: the last one given, VORKAL_DEFAULTS' first. A quiet listing is the robot's.
    const struct {
        const char* Env;
        std::vector<std::string> Flags;
        bool Verbose;
    } Talk[] = {
        {nullptr, {"-q", "-v"}, true}, {nullptr, {"-v", "-q"}, false}, {nullptr, {"-vq"}, false},
        {"-v", {"-q"}, false},         {"-q", {"-v"}, true},           {"-q", {}, false},
    };
    for (const auto& T : Talk) {
        SCOPED_TRACE(::testing::PrintToString(T.Flags) + (T.Env ? T.Env : ""));
        if (T.Env)
            setenv("VORKAL_DEFAULTS", T.Env, 1);
        std::vector<std::string> Args = T.Flags;
        Args.insert(Args.end(), {"-l", Container});
        const TRun R = Run(Args);
        unsetenv("VORKAL_DEFAULTS");
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Err.starts_with("vorkal-cli: settings: "), T.Verbose) << R.Err;
        EXPECT_EQ(R.Out.find('\t') != std::string::npos, !T.Verbose) << R.Out;
    }
}

// VORKAL_DEFAULTS=--version printed the version and did nothing, with status 0; -o, -r, -d,
// -c, --name, -t and -l there were dropped without a word. Only settings are taken from it.
TEST_F(Cli, DefaultsTakeSettingsAndNothingElse)
{
    const std::string Input = Place("a.txt", Sample(3000, 58));
    const std::vector<std::string> Before = List(Folder);
    const struct {
        const char* Env;
        const char* Named; // the word the message names
    } Refused[] = {
        {"--version", "--version"},
        {"-V", "-V"},
        {"--help", "--help"},
        {"-o x.vkl", "-o"},
        {"--output=x.vkl", "--output=x.vkl"},
        {"-r", "-r"},
        {"-d", "-d"},
        {"-1 -c", "-c"},
        {"--name x", "--name"},
        {"-t", "-t"},
        {"-l", "-l"},
        {"-f", "-f"},
        {"--robot", "--robot"},
        {"a.txt", "a.txt"},
        {"-q --order 5 -z", "-z"},
    };
    for (const auto& C : Refused) {
        SCOPED_TRACE(C.Env);
        setenv("VORKAL_DEFAULTS", C.Env, 1);
        const TRun R = Run({"-k", Input});
        unsetenv("VORKAL_DEFAULTS");
        EXPECT_EQ(R.Status, 2);
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err.rfind("vorkal-cli: VORKAL_DEFAULTS: " + std::string(C.Named) + ": not a setting", 0), 0u)
            << R.Err;
        EXPECT_EQ(List(Folder), Before);
    }
    setenv("VORKAL_DEFAULTS", "-T 2 -q -v --fastest --memory=8 --order 3 --min-match 20", 1);
    const TRun R = Run({Input});
    unsetenv("VORKAL_DEFAULTS");
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Err.find("; memory 8 MB, order 3, shortest match 20, transform none\n"), std::string::npos) << R.Err;
}

// A usage error echoed control bytes from the arguments and from VORKAL_DEFAULTS to the
// terminal as they were: they are shown escaped, as names are.
TEST_F(Cli, UsageErrorsEchoNoControlBytes)
{
    const std::string Input = Place("a.txt", Sample(300, 59));
    const struct {
        const char* Env;
        std::vector<std::string> Args;
        std::string Shown;
    } Cases[] = {
        {"\x1b]0;owned\x07", {Input}, "\\x1B]0;owned\\x07"},
        {"--order \x9b"
         "31m",
         {Input},
         "\\x9B31m"},
        {nullptr, {"--bo\x1b[2Jgus", Input}, "--bo\\x1B[2Jgus"},
        {nullptr, {"--order", "9\r9", Input}, "9\\r9"},
        {nullptr, {"--x\x7fy", Input}, "--x\\x7Fy"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Args));
        if (C.Env)
            setenv("VORKAL_DEFAULTS", C.Env, 1);
        const TRun R = Run(C.Args);
        unsetenv("VORKAL_DEFAULTS");
        EXPECT_EQ(R.Status, 2);
        EXPECT_NE(R.Err.find(C.Shown), std::string::npos) << R.Err;
        for (const char Byte : R.Err) {
            const auto Code = static_cast<unsigned char>(Byte);
            EXPECT_TRUE(Code == '\n' || (Code >= 0x20 && Code < 0x7F)) << "byte " << int(Code) << " in " << R.Err;
        }
    }
}

TEST_F(Cli, ListNamesTheContainerAndWhatTheRestoreWrites)
{
    ASSERT_EQ(Run({"-q", Place("plain.txt", Sample(5000, 58))}).Status, 0);
    const TBytes Container = *ReadFile(Path("plain.vkl"));
    Place("evil.vkl", WithStoredName(Container, "../../etc/cron.d/job\x1b[2J\r"));
    TRun R = Run({"-l", Path("plain.vkl"), Path("evil.vkl")});
    EXPECT_EQ(R.Status, 0) << R.Err;
    std::vector<std::string> Lines;
    for (std::size_t At = 0, End; (End = R.Out.find('\n', At)) != std::string::npos; At = End + 1)
        Lines.push_back(R.Out.substr(At, End - At));
    ASSERT_EQ(Lines.size(), 4u) << R.Out;
    EXPECT_EQ(Lines[0].rfind("Container", 0), 0u);
    EXPECT_EQ(Lines[1].rfind(Path("plain.vkl") + " ", 0), 0u);
    EXPECT_TRUE(Lines[1].ends_with(" plain.txt")) << Lines[1];
    EXPECT_TRUE(Lines[2].ends_with(" job_[2J_")) << Lines[2]; // the name a restore writes, escaped
    EXPECT_EQ(R.Out.find('\x1b'), std::string::npos);
    EXPECT_EQ(Lines[3].rfind("(totals)", 0), 0u);
    EXPECT_NE(Lines[3].find("10,000"), std::string::npos) << Lines[3];

    const std::string Robot = Path("plain.vkl") + "\t5000\t" + std::to_string(Container.size()) + "\t" + [&] {
        char Crc[9];
        const std::size_t At = 7 + Container[6] + 4; // behind the name and the size
        std::snprintf(Crc, sizeof Crc, "%02X%02X%02X%02X", Container[At + 3], Container[At + 2], Container[At + 1],
                      Container[At]);
        return std::string(Crc);
    }() + "\t32\t4\tnone\tplain.txt\n";
    for (const char* Flag : {"--robot", "-q"}) {
        SCOPED_TRACE(Flag);
        R = Run({"-l", Flag, Path("plain.vkl")});
        EXPECT_EQ(R.Status, 0);
        EXPECT_EQ(R.Out, Robot);
    }

    // The table fits 80 columns (it took 92 for any name).
    R = Run({"-l", Path("plain.vkl")});
    const std::string Heading = R.Out.substr(0, R.Out.find('\n'));
    const std::string Row = R.Out.substr(Heading.size() + 1);
    EXPECT_LE(Heading.size() - Path("plain.vkl").size(), 80u - 9) << Heading;
    EXPECT_LE(Row.size() - 1 - Path("plain.vkl").size(), 80u - 9) << Row;

    // A container that ends with its header (or inside it) was cut short: said, not listed.
    const std::size_t HeaderLength = 15 + Container[6];
    for (const std::size_t Cut : {HeaderLength, HeaderLength - 1}) {
        SCOPED_TRACE(Cut);
        Place("cut.vkl", TBytes(Container.begin(), Container.begin() + long(Cut)));
        R = Run({"-l", Path("cut.vkl")});
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Out, "");
        EXPECT_NE(R.Err.find(Path("cut.vkl") + ": "), std::string::npos) << R.Err;
        const bool Said = R.Err.find("container cut short") != std::string::npos ||
                          R.Err.find("Container header incomplete") != std::string::npos;
        EXPECT_TRUE(Said) << R.Err;
    }
}

TEST_F(CliScript, TheProgressLineFitsTheTerminalAndEstimatesOnlyWhenItCan)
{
    TTerminal Terminal;
    if (Terminal.Slave.empty())
        GTEST_SKIP() << "no pseudo-terminal";
    const winsize Size{24, 40, 0, 0};
    ASSERT_EQ(ioctl(Terminal.Master, TIOCSWINSZ, &Size), 0);
    const std::string Input = Place("a-long-file-name-that-would-wrap-the-line.bin", Sample(16 << 20, 59));
    for (const char* Term : {"xterm", "dumb"}) {
        SCOPED_TRACE(Term);
        // Read the terminal while the tool runs, so that it never blocks on a full terminal.
        std::string Shown;
        TChild Child = Start({.Args = {"-f", Input}, .Stderr = Terminal.Slave, .Env = {std::string("TERM=") + Term}});
        while (!Ended(Child.Pid)) {
            Shown += Terminal.Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const TToolRun R = Finish(Child);
        Shown += Terminal.Drain();
        EXPECT_EQ(R.Status, 0);

        // Each drawing clears the line and writes it anew.
        std::vector<std::string> Lines;
        for (std::size_t At = Shown.find("\033[K"); At != std::string::npos; At = Shown.find("\033[K", At + 1))
            Lines.push_back(Shown.substr(At + 3, Shown.find('\r', At) - At - 3));
        if (std::string(Term) == "dumb") {
            EXPECT_EQ(Shown, "");
            continue;
        }
        // 16 MiB take longer than the first drawing's quarter of a second on any machine.
        EXPECT_FALSE(Lines.empty());
        for (const std::string& Line : Lines) {
            if (Line.empty())
                continue; // the last clearing
            EXPECT_LE(Line.size(), 39u) << Line;
            EXPECT_NE(Line.find(" elapsed"), std::string::npos) << Line;
            const bool Early =
                Line.find(" 0:00 elapsed") != std::string::npos || Line.find(" 0:01 elapsed") != std::string::npos;
            if (Early) {
                EXPECT_EQ(Line.find("left"), std::string::npos) << Line;
            }
        }
    }
}

// "-dc" to the terminal drew "\r\e[K7%..." into the restored text: with standard output and
// standard error the same terminal and data going to standard output, no progress line is drawn.
TEST_F(CliScript, NoProgressLineIsDrawnIntoDataOnTheSameTerminal)
{
    TTerminal Terminal;
    if (Terminal.Slave.empty())
        GTEST_SKIP() << "no pseudo-terminal";
    const std::string Input = Place("a.txt", Sample(8 << 20, 66));
    ASSERT_EQ(Run({"-1", Input}).Status, 0);
    std::filesystem::remove(Input);
    std::string Shown;
    TChild Child = Start(
        {.Args = {"-dc", Path("a.vkl")}, .Stdout = Terminal.Slave, .Stderr = Terminal.Slave, .Env = {"TERM=xterm"}});
    while (!Ended(Child.Pid)) {
        Shown += Terminal.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const TToolRun R = Finish(Child);
    Shown += Terminal.Drain();
    EXPECT_EQ(R.Status, 0);
    EXPECT_GE(Shown.size(), std::size_t(8 << 20)) << "the data reached the terminal";
    EXPECT_EQ(Shown.find("\033[K"), std::string::npos) << "a progress line in the data";
}

} // namespace
