#include "cli/Cli.h"
#include "cli/CliSeam.h"
#include "cli/ThreadBudget.h"
#include "job/FileJob.h"
#include "job/Names.h"
#include "platform/Files.h"
#include "platform/Folder.h"
#include "platform/Memory.h"
#include "platform/Pipes.h"
#include "platform/StandardStreams.h"
#include "platform/StoredName.h"
#include "process/Format.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vorkal {

namespace {

std::atomic<bool> CancelRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

using TClock = std::chrono::steady_clock;

// Threads the pool may still start; negative: as many as the system gives (tests lower it).
std::atomic<int> ThreadStartsLeft{-1};

// A thread running Work, or nothing with the system's reason in Error.
std::optional<std::thread> StartThread(std::function<void()> Work, std::error_code& Error)
{
    try {
        // Refused the way std::thread refuses when the system has no thread to give.
        if (int Left = ThreadStartsLeft;
            Left == 0 || (Left > 0 && !ThreadStartsLeft.compare_exchange_strong(Left, Left - 1)))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(Work));
    } catch (const std::system_error& Refused) {
        Error = Refused.code();
        return std::nullopt;
    }
}

enum class TMode { Compress, Decompress, Test, List };

// One input as the command line names it. Standard input and pipes have no name of their own
// to store nor attributes to pass on, and their output goes to standard output by default;
// a stream is read into a spool first, a regular file on standard input where it is.
struct TInput {
    std::string Path;  // what is opened
    std::string Shown; // what messages name: the argument, or "stdin"
    bool Unnamed = false;
    bool Spooled = false;
    std::optional<TSeenFile> Seen = std::nullopt; // a file found by -r: only that very file is opened
};

// An argument that gives no input, or a subfolder -r cannot read: reported in its turn, before
// the input numbered Before, so that messages follow the arguments.
struct TRefusal {
    std::size_t Before;
    std::string Subject, Text;
};

struct TOptions {
    TMode Mode = TMode::Compress;
    std::vector<TInput> Inputs;
    std::vector<TRefusal> Refusals;
    std::string Output;    // -o; "-" means standard output
    bool ToStdout = false; // -c, or -o -
    std::optional<std::string> StoredName;
    bool Force = false, Quiet = false, Verbose = false, Robot = false, ForceCompress = false, Sync = false;
    unsigned Threads = 0; // 0: chosen by processors and memory
    std::int32_t SettingsByte = DefaultSettingsByte, ShortestMatch = DefaultShortestMatch;
};

// 152089 -> "152,089"
std::string Grouped(std::int64_t n)
{
    std::string Digits = std::to_string(n < 0 ? -n : n), Result;
    for (std::size_t i = 0; i < Digits.size(); ++i) {
        if (i > 0 && (Digits.size() - i) % 3 == 0)
            Result += ',';
        Result += Digits[i];
    }
    return n < 0 ? "-" + Result : Result;
}

// 65 -> "1:05", 3723 -> "1:02:03"
std::string Duration(double Seconds)
{
    const auto Total = static_cast<long long>(Seconds < 0 ? 0 : Seconds);
    char Text[32];
    if (Total >= 3600)
        std::snprintf(Text, sizeof Text, "%lld:%02lld:%02lld", Total / 3600, Total / 60 % 60, Total % 60);
    else
        std::snprintf(Text, sizeof Text, "%lld:%02lld", Total / 60, Total % 60);
    return Text;
}

std::string Percent(std::int64_t Part, std::int64_t Whole) { return RatioPercent(Part, Whole) + "%"; }

std::string Speed(std::int64_t Bytes, double Seconds)
{
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.1f MiB/s", Seconds > 0 ? double(Bytes) / 1048576.0 / Seconds : 0.0);
    return Text;
}

std::int64_t FileSize(const std::string& Path)
{
    const std::optional<TFileInfo> Info = InfoOf(Path);
    return Info ? Info->Size : 0;
}

bool WritesToStdout(const TOptions& Options, const TInput& Input)
{
    return Options.ToStdout || (Input.Unnamed && Options.Output.empty());
}

TFileStatus FromSpool(TSpoolResult Result)
{
    switch (Result) {
    case TSpoolResult::Ok:
        return TFileStatus::Ok;
    case TSpoolResult::Cancelled:
        return TFileStatus::Cancelled;
    case TSpoolResult::ReadError:
        return TFileStatus::ReadError;
    case TSpoolResult::CannotCreate:
        return TFileStatus::CannotCreate;
    case TSpoolResult::WriteError:
        return TFileStatus::WriteError;
    case TSpoolResult::TooLarge:
        return TFileStatus::TooLarge;
    }
    return TFileStatus::ReadError;
}

// Text for a status: the system's own words for a failed file call, else the job's text.
std::string StatusText(TFileStatus Status, int Code)
{
    if (IsSystemError(Status) && Code != 0)
        return std::strerror(Code);
    return FileStatusMessage(Status);
}

// Runs the files of one command line on a pool of threads and reports each.
class TRunner {
public:
    TRunner(const TCliIo& Io, const TOptions& Options) : Io(Io), Options(Options) {}
    int Run();
    // Whether a job already reported that standard output failed.
    bool OutputReported() const { return OutputFailed; }
    // Whether standard output's reader went away: the run then ends by SIGPIPE, silently.
    bool ReaderGone() const { return OutputGone; }

private:
    // Opens an input (through a spool for a stream); false after reporting why not.
    bool OpenInput(const TInput& Input, TFileJob& File, TSpool& Spool);
    void RunFile(const TInput& Input, std::int64_t Estimate);
    // Where a file's output goes; empty for standard output.
    std::string OutputFor(const TInput& Input, const TFileJob& File) const;
    // Existing: what Output names now, if anything.
    bool Claim(const TInput& Input, const std::string& Output, const std::optional<TFileInfo>& Existing);
    // Input i of the run has claimed its output, or will not: the next may claim.
    void Settle(std::size_t i);
    // Reports the refusals before input i that are not reported yet.
    void ReportRefusals(std::size_t i);
    void MarkSettled(std::size_t i); // Settle, with Lock held
    void List();
    void Fail(const std::string& Subject, const std::string& Text);
    void Report(const std::string& Subject, TFileStatus Status, int Code);
    void Say(const std::string& Subject, const std::string& Text);
    void Write(const std::string& Text);
    void DrawProgress(TClock::time_point Start);
    void ClearLine();
    bool Stopping() const { return CancelRequested || StreamBroken; }
    void StopOnBrokenStream(std::FILE* Stream);

    const TCliIo Io;
    const TOptions& Options;
    std::mutex Lock; // guards Running, Claimed and everything written to Err
    std::vector<std::pair<TFileJob*, const TInput*>> Running;
    std::map<std::string, std::string> Claimed; // output -> the input it is written from
    // The inputs' files as found at the start, by device and number: the index of each input.
    std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::size_t> Read;
    std::vector<bool> Settled; // by input: claimed, or never to claim
    std::size_t FirstUnsettled = 0;
    std::size_t RefusalsReported = 0; // guarded by Lock
    std::condition_variable SettledChanged;
    std::atomic<int> Failures{0};
    std::atomic<bool> StreamBroken{false}, OutputFailed{false}, OutputGone{false};
    bool LineShown = false;
    std::atomic<std::int64_t> TotalBytes{0}, FinishedBytes{0};
};

// A message that cannot be written, or data that cannot go to standard output, ends the run
// like any failed write: nothing partial is kept and the status says it failed.
void TRunner::StopOnBrokenStream(std::FILE* Stream)
{
    if (!std::ferror(Stream) || StreamBroken.exchange(true))
        return;
    ++Failures;
    WakeWaiters();
}

void TRunner::ClearLine()
{
    if (LineShown) {
        std::fputs("\r\033[K", Io.Err);
        LineShown = false;
    }
}

void TRunner::Write(const std::string& Text)
{
    std::lock_guard Guard(Lock);
    ClearLine();
    std::fputs(Text.c_str(), Io.Err);
    std::fflush(Io.Err);
    StopOnBrokenStream(Io.Err);
}

void TRunner::ReportRefusals(std::size_t i)
{
    for (;;) {
        std::size_t Next;
        {
            std::lock_guard Guard(Lock);
            if (RefusalsReported == Options.Refusals.size() || Options.Refusals[RefusalsReported].Before > i)
                return;
            Next = RefusalsReported++;
        }
        Fail(Options.Refusals[Next].Subject, Options.Refusals[Next].Text);
    }
}

void TRunner::Say(const std::string& Subject, const std::string& Text)
{
    Write("vorkal-cli: " + PrintableName(Subject) + ": " + Text + "\n");
}

void TRunner::Fail(const std::string& Subject, const std::string& Text)
{
    ++Failures;
    Say(Subject, Text);
}

void TRunner::Report(const std::string& Subject, TFileStatus Status, int Code)
{
    ++Failures;
    if (Status == TFileStatus::Cancelled)
        return; // said once for the whole run
    std::string Text = StatusText(Status, Code);
    if (Status == TFileStatus::Exists)
        Text += " (use -f to overwrite)";
    if (Status == TFileStatus::TooLarge)
        Text += ": a VORKAL container holds less than 2 GiB (2,147,483,648 bytes)";
    // Most often a plain file that happens to be named *.vkl.
    if (Status == TFileStatus::OldFormat)
        Text += " (a file that is not a VORKAL container is compressed with -z)";
    Say(Subject, Text);
}

bool TRunner::OpenInput(const TInput& Input, TFileJob& File, TSpool& Spool)
{
    std::string Path = Input.Path;
    // A restore or a test reads a pipe as it comes: the header is first, nothing needs a seek.
    if (Input.Spooled && (Options.Mode == TMode::Decompress || Options.Mode == TMode::Test)) {
        const int Source = OpenStreamSource(Input.Path);
        if (Source < 0)
            return Report(Input.Shown, TFileStatus::CannotOpen, errno), false;
        std::FILE* Stream = OpenPipeStream(Source, Source != StandardInputDescriptor, [this] { return Stopping(); });
        if (!Stream) {
            const int Code = errno;
            CloseStreamSource(Source);
            return Report(Input.Shown, TFileStatus::ReadError, Code), false;
        }
        File.KeepAttributes = false;
        const TFileStatus Status = File.OpenStream(Stream, Input.Shown);
        if (Stopping())
            return Report(Input.Shown, TFileStatus::Cancelled, 0), false;
        if (Status != TFileStatus::Ok)
            return Report(Input.Shown, Status, File.ErrorCode()), false;
        if (!File.IsArchive)
            return Fail(Input.Shown, "not a VORKAL container"), false;
        return true;
    }
    if (Input.Spooled) {
        const int Source = OpenStreamSource(Input.Path);
        if (Source < 0)
            return Report(Input.Shown, TFileStatus::CannotOpen, errno), false;
        int Code = 0;
        // Stops at the format's limit.
        const TFileStatus Status = FromSpool(Spool.Fill(Source, INT32_MAX, Code, [this] { return Stopping(); }));
        CloseStreamSource(Source);
        if (Status != TFileStatus::Ok) {
            const bool InSpool = Status == TFileStatus::CannotCreate || Status == TFileStatus::WriteError;
            return Report(InSpool ? SpoolFolder() : Input.Shown, Status, Code), false;
        }
        Path = Spool.Path();
    }
    File.KeepAttributes = !Input.Unnamed;
    File.SyncAlways = Options.Sync;
    File.Seen = Input.Seen;
    const TFileStatus Status = File.Open(Path, !Options.ForceCompress);
    if (Status != TFileStatus::Ok)
        return Report(Input.Shown, Status, File.ErrorCode()), false;
    if (Options.Mode == TMode::Compress && File.IsArchive)
        return Fail(Input.Shown, "already a VORKAL container (use -d to restore it)"), false;
    if (Options.Mode != TMode::Compress && !File.IsArchive)
        return Fail(Input.Shown, "not a VORKAL container"), false;
    return true;
}

std::string TRunner::OutputFor(const TInput& Input, const TFileJob& File) const
{
    if (WritesToStdout(Options, Input))
        return std::string();
    if (!Options.Output.empty())
        return Options.Output;
    // A plain file named *.vkl compressed with -z keeps its name and gains another ".vkl".
    if (!File.IsArchive && NamedAsContainer(Input.Path))
        return Input.Path + ".vkl";
    return File.DefaultOutputPath();
}

// Two inputs of one run never write the same output: the second would silently replace the
// first's (report.txt and report.pdf both give report.vkl). Nor is an output another input of
// the run, found by its file whatever the spelling: replaced before it is read, that input
// would be lost (a.vkl holding the name b.vkl, restored with b.vkl).
bool TRunner::Claim(const TInput& Input, const std::string& Output, const std::optional<TFileInfo>& Existing)
{
    namespace fs = std::filesystem;
    std::error_code Ignored;
    // Built from UTF-8 as such: on Windows a plain string would go through the code page, and
    // two names it cannot hold would meet as one.
    const fs::path Target(std::u8string(Output.begin(), Output.end()));
    const fs::path Folder = Target.parent_path().empty() ? fs::path(".") : Target.parent_path();
    const fs::path Key = fs::weakly_canonical(fs::absolute(Folder, Ignored), Ignored) / Target.filename();
    const auto Index = static_cast<std::size_t>(&Input - Options.Inputs.data());
    std::unique_lock Guard(Lock);
    // Claims are made in the order of the inputs, whichever thread comes first: of two inputs
    // that would write one output, the first named wins in every run.
    SettledChanged.wait(Guard, [&] { return FirstUnsettled >= Index; });
    MarkSettled(Index); // the others wait for the lock, and see this claim once it is made
    std::string Why;
    if (Existing) {
        const auto [First, Last] = Read.equal_range({Existing->Device, Existing->Inode});
        // Its own file is the job's to refuse.
        if (std::any_of(First, Last, [Index](const auto& Entry) { return Entry.second != Index; }))
            Why = "an input of this run";
    }
    if (Why.empty()) {
        const std::u8string Normal = Key.lexically_normal().u8string();
        const auto [Where, New] = Claimed.emplace(std::string(Normal.begin(), Normal.end()), Input.Shown);
        if (New)
            return true;
        Why = "written from " + PrintableName(Where->second) + " in this run";
    }
    Guard.unlock();
    Fail(Input.Shown, "would replace " + PrintableName(Output) + ", " + Why + " -- skipped");
    return false;
}

void TRunner::Settle(std::size_t i)
{
    std::lock_guard Guard(Lock);
    MarkSettled(i);
}

void TRunner::MarkSettled(std::size_t i)
{
    Settled[i] = true;
    for (; FirstUnsettled < Settled.size() && Settled[FirstUnsettled]; ++FirstUnsettled) {
    }
    SettledChanged.notify_all();
}

void TRunner::RunFile(const TInput& Input, std::int64_t Estimate)
{
    TSpool Spool;
    auto File = std::make_unique<TFileJob>();
    if (!OpenInput(Input, *File, Spool))
        return;
    if (File->Warning != TClassifyResult::Ok && !Options.Quiet)
        Say(Input.Shown, std::string(ClassifyMessage(File->Warning)) + ", compressed without a transform");

    const std::string Output = Options.Mode == TMode::Test ? std::string() : OutputFor(Input, *File);
    const bool ToStream = Options.Mode != TMode::Test && Output.empty();
    const std::string OutputShown = ToStream ? "standard output" : Output;
    if (Options.Mode == TMode::Compress) {
        if (Options.StoredName)
            File->StoredName = *Options.StoredName;
        else if (Input.Unnamed) {
            // Named after the output where there is one, as if it had been compressed from a file:
            // "-o dir.vkl", or "> dir.vkl" (standard output a regular file).
            const std::string OutPath = ToStream ? RegularFileNameOf(Io.Out) : Output;
            const std::string OutName = NamePart(OutPath);
            File->StoredName = NamedAsContainer(OutName) ? OutName.substr(0, OutName.size() - 4)
                               : OutName.empty()         ? std::string("stdin")
                                                         : OutName;
        }
    }
    if (!ToStream && Options.Mode != TMode::Test) {
        // Never written through nor replaced: a folder, a symbolic link, a device, a pipe or a socket.
        const std::optional<TFileInfo> Existing = InfoOf(Output, false);
        if (Existing && !Existing->IsRegular())
            return Existing->IsFolder() ? Report(Output, TFileStatus::CannotCreate, EISDIR)
                                        : Report(Output, TFileStatus::NotAFile, 0);
        if (!Claim(Input, Output, Existing))
            return;
    }

    TFileStatus Status = Options.Mode == TMode::Test ? File->PrepareTest()
                         : ToStream ? File->PrepareStream(Io.Out, Options.SettingsByte, Options.ShortestMatch)
                                    : File->Prepare(Output, Options.Force, Options.SettingsByte, Options.ShortestMatch);
    if (Status != TFileStatus::Ok) {
        const bool InInput = Options.Mode == TMode::Test || Status == TFileStatus::ReadError;
        if (Status == TFileStatus::NoSpace) // the job's own text names the size and the folder
            return Fail(Input.Shown, PrintableName(File->Message(Status)));
        return Report(InInput ? Input.Shown : OutputShown, Status, File->ErrorCode());
    }

    const std::int64_t Size = File->Job.OriginalSize;
    TotalBytes += Size - Estimate;
    {
        std::lock_guard Guard(Lock);
        Running.emplace_back(File.get(), &Input);
        if (Stopping())
            File->Worker().Terminate();
    }
    const TClock::time_point Start = TClock::now();
    File->Worker().Execute();
    const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
    {
        std::lock_guard Guard(Lock);
        std::erase(Running, std::pair<TFileJob*, const TInput*>(File.get(), &Input));
    }
    Status = File->Finish();
    if (Status == TFileStatus::ReadError && Stopping())
        Status = TFileStatus::Cancelled; // a wait on a pipe ended by the signal or a broken stream
    FinishedBytes += Size;
    if (ToStream && std::ferror(Io.Out)) {
        OutputFailed = true;
        StopOnBrokenStream(Io.Out);
        // A reader that went away wants no more data and no message: the run stops, cleans up
        // and ends by SIGPIPE.
        if (Status == TFileStatus::WriteError && File->ErrorCode() == EPIPE) {
            OutputGone = true;
            return;
        }
    }
    if (Status != TFileStatus::Ok) {
        // Name the file the fault lies in: the input for what was read and for the memory its
        // job needs, the output for the rest.
        const bool InInput = Status == TFileStatus::Corrupt || Status == TFileStatus::TrailingData ||
                             Status == TFileStatus::ReadError || Status == TFileStatus::InputChanged ||
                             Status == TFileStatus::OutOfMemory;
        return Report(InInput || Options.Mode == TMode::Test ? Input.Shown : OutputShown, Status, File->ErrorCode());
    }
    if (!Options.Verbose)
        return;
    const TSettingsByte Settings(File->Job.SettingsByte);
    std::string Used =
        "memory " + std::to_string(Settings.MemoryMb()) + " MB, order " + std::to_string(Settings.Order());
    if (Options.Mode == TMode::Compress) {
        Used += ", shortest match " + std::to_string(File->Job.ShortestMatch);
        // The stored name is in the code page's bytes where the system stores names so.
        bool Lossy = false;
        const std::string Stored =
            StoredNameOf(NamePart(File->StoredName.empty() ? File->Path : File->StoredName), Lossy);
        if (Lossy)
            Used += ", name stored as " + PrintableName(NameFromStored(Stored)) +
                    " (characters the code page lacks as '_')";
    }
    Used += ", transform " + std::string(TransformName(File->Job.TransformType));
    const std::string Target = " -> " + PrintableName(OutputShown) + "; " + Used;
    if (Options.Mode == TMode::Test)
        Say(Input.Shown, "OK; " + Used);
    else if (Options.Mode == TMode::Compress && !ToStream) {
        const std::int64_t Packed = FileSize(Output);
        Say(Input.Shown, Grouped(Size) + " -> " + Grouped(Packed) + " bytes (" + Percent(Packed, Size) + "), " +
                             Speed(Size, Seconds) + Target);
    } else if (Options.Mode == TMode::Compress)
        Say(Input.Shown, Grouped(Size) + " bytes, " + Speed(Size, Seconds) + Target);
    else
        Say(Input.Shown,
            Grouped(File->Header.PackedSize) + " -> " + Grouped(Size) + " bytes, " + Speed(Size, Seconds) + Target);
}

// Columns the terminal has for the progress line: it must never wrap, or each redraw would
// leave a line behind.
std::size_t TerminalWidth(std::FILE* Stream)
{
    if (const int Columns = TerminalColumns(Stream); Columns > 0)
        return std::size_t(Columns);
    const char* Columns = std::getenv("COLUMNS");
    const int Value = Columns ? std::atoi(Columns) : 0;
    return Value > 0 ? std::size_t(Value) : 80;
}

// Text cut to at most Width characters, counting a UTF-8 sequence as one.
std::string FitTo(const std::string& Text, std::size_t Width)
{
    std::size_t Count = 0;
    for (std::size_t i = 0; i < Text.size(); ++i)
        if ((static_cast<unsigned char>(Text[i]) & 0xC0) != 0x80 && ++Count > Width)
            return Text.substr(0, i);
    return Text;
}

void TRunner::DrawProgress(TClock::time_point Start)
{
    std::lock_guard Guard(Lock);
    std::int64_t Done = FinishedBytes;
    for (const auto& [File, Input] : Running)
        Done += File->Job.Progress.load(std::memory_order_relaxed);
    const std::int64_t Total = TotalBytes;
    const double Elapsed = std::chrono::duration<double>(TClock::now() - Start).count();
    const int Pct = Total > 0 ? static_cast<int>(100 * std::min(Done, Total) / Total) : 0;
    std::string Line = std::to_string(Pct) + "%  " + Speed(Done, Elapsed) + "  " + Duration(Elapsed) + " elapsed";
    // The first seconds and the first percent say little about the rest.
    if (Elapsed >= 2 && Done * 100 >= Total && Total > Done)
        Line += "  " + Duration(Elapsed * double(Total - Done) / double(Done)) + " left";
    if (Running.size() == 1)
        Line += "  " + PrintableName(Running.front().second->Shown);
    else if (Running.size() > 1)
        Line += "  " + std::to_string(Running.size()) + " files";
    std::fputs(("\r\033[K" + FitTo(Line, TerminalWidth(Io.Err) - 1)).c_str(), Io.Err);
    std::fflush(Io.Err);
    LineShown = true;
    StopOnBrokenStream(Io.Err);
}

void TRunner::List()
{
    struct TRow {
        std::string Container, Size, Packed, Ratio, Crc, Memory, Order, Transform, Name;
    };
    std::vector<TRow> Rows;
    std::int64_t SizeSum = 0, PackedSum = 0;
    const bool Robot = Options.Robot || Options.Quiet;
    for (std::size_t i = 0; i < Options.Inputs.size() && !Stopping(); ++i) {
        ReportRefusals(i);
        const TInput& Input = Options.Inputs[i];
        TSpool Spool;
        TFileJob File;
        if (!OpenInput(Input, File, Spool))
            continue;
        const THeader& H = File.Header;
        // Every coded stream takes at least a byte: a file that ends with its header, or
        // inside it, was cut short, whatever the ratio would say.
        if (const auto Least = std::int64_t(FixedHeaderLength + H.Name.size() + 1); H.PackedSize < Least) {
            Fail(Input.Shown, "container cut short (" + Grouped(H.PackedSize) + " bytes; its header and the " +
                                  "smallest coded stream take " + Grouped(Least) + ")");
            continue;
        }
        const TSettingsByte Settings(H.SettingsByte);
        char Crc[16];
        std::snprintf(Crc, sizeof Crc, "%08X", H.StoredCrc);
        const auto Number = [Robot](std::int64_t n) { return Robot ? std::to_string(n) : Grouped(n); };
        // The name the restore would write, shown so that no byte of it can act on the terminal.
        Rows.push_back({PrintableName(Input.Shown), Number(H.OriginalSize), Number(H.PackedSize),
                        Percent(H.PackedSize, H.OriginalSize), Crc, std::to_string(Settings.MemoryMb()),
                        std::to_string(Settings.Order()), TransformName(H.TransformType),
                        PrintableName(RestoredName(H, Input.Shown))});
        SizeSum += H.OriginalSize;
        PackedSum += H.PackedSize;
    }
    if (Robot) {
        for (const TRow& R : Rows)
            std::fprintf(Io.Out, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", R.Container.c_str(), R.Size.c_str(),
                         R.Packed.c_str(), R.Crc.c_str(), R.Memory.c_str(), R.Order.c_str(), R.Transform.c_str(),
                         R.Name.c_str());
        return;
    }
    if (Rows.empty())
        return;
    // Each column as wide as its widest entry, so that the table fits 80 columns whenever
    // the names allow it.
    TRow Totals{"(totals)", Grouped(SizeSum), Grouped(PackedSum), Percent(PackedSum, SizeSum), "", "", "", "", ""};
    int W[4] = {9, 4, 6, 5};
    for (const TRow* R = Rows.data(); R != Rows.data() + Rows.size() + 1; ++R) {
        const TRow& Row = R == Rows.data() + Rows.size() ? Totals : *R;
        if (&Row == &Totals && Rows.size() < 2)
            break;
        W[0] = std::max(W[0], static_cast<int>(Row.Container.size()));
        W[1] = std::max(W[1], static_cast<int>(Row.Size.size()));
        W[2] = std::max(W[2], static_cast<int>(Row.Packed.size()));
        W[3] = std::max(W[3], static_cast<int>(Row.Ratio.size()));
    }
    std::fprintf(Io.Out, "%-*s %*s %*s %*s  %-8s %6s %5s  %-9s %s\n", W[0], "Container", W[1], "Size", W[2], "Packed",
                 W[3], "Ratio", "CRC32", "Memory", "Order", "Transform", "Name");
    for (const TRow& R : Rows)
        std::fprintf(Io.Out, "%-*s %*s %*s %*s  %s %3s MB %5s  %-9s %s\n", W[0], R.Container.c_str(), W[1],
                     R.Size.c_str(), W[2], R.Packed.c_str(), W[3], R.Ratio.c_str(), R.Crc.c_str(), R.Memory.c_str(),
                     R.Order.c_str(), R.Transform.c_str(), R.Name.c_str());
    if (Rows.size() > 1)
        std::fprintf(Io.Out, "%-*s %*s %*s %*s  %zu containers\n", W[0], "(totals)", W[1], Totals.Size.c_str(), W[2],
                     Totals.Packed.c_str(), W[3], Totals.Ratio.c_str(), Rows.size());
}

int TRunner::Run()
{
    if (Options.Mode == TMode::List)
        List();
    else {
        std::vector<std::int64_t> Estimates;
        for (const TInput& Input : Options.Inputs) {
            // A container's restored size is known only once it is opened; its own size stands in.
            Estimates.push_back(Input.Spooled ? 0 : FileSize(Input.Path));
            TotalBytes += Estimates.back();
        }
        Settled.assign(Options.Inputs.size(), false);
        for (std::size_t i = 0; i < Options.Inputs.size(); ++i)
            if (const auto Info = Options.Inputs[i].Path == "-" ? std::nullopt : InfoOf(Options.Inputs[i].Path))
                Read.emplace(std::pair(Info->Device, Info->Inode), i);
        std::atomic<std::size_t> Next{0};
        std::atomic<unsigned> Active{0};
        std::mutex DoneLock;
        std::condition_variable AllDone;
        const unsigned Count =
            std::max(1u, std::min<unsigned>(Options.Threads, static_cast<unsigned>(Options.Inputs.size())));
        std::vector<std::thread> Pool;
        std::error_code StartError;
        for (unsigned t = 0; t < Count; ++t) {
            ++Active;
            std::optional<std::thread> Started = StartThread(
                [&] {
                    for (std::size_t i; !Stopping() && (i = Next++) < Options.Inputs.size();) {
                        ReportRefusals(i);
                        RunFile(Options.Inputs[i], Estimates[i]);
                        Settle(i);
                    }
                    std::lock_guard Guard(DoneLock);
                    if (--Active == 0)
                        AllDone.notify_all();
                },
                StartError);
            if (!Started) {
                --Active;
                break;
            }
            Pool.push_back(std::move(*Started));
        }
        // The files wait for the threads that did start; with none, nothing was begun.
        if (Pool.empty()) {
            Fail("cannot start a thread", StartError.message());
            return 1;
        }
        if (Pool.size() < Count && !Options.Quiet)
            Write("vorkal-cli: " + std::to_string(Pool.size()) + " of " + std::to_string(Count) + " threads started (" +
                  StartError.message() + "), the files share those\n");

        const char* Term = std::getenv("TERM");
        const bool ToStream =
            Options.Mode != TMode::Test && std::any_of(Options.Inputs.begin(), Options.Inputs.end(),
                                                       [this](const TInput& I) { return WritesToStdout(Options, I); });
        const bool Progress = Io.ErrIsTerminal && !Options.Quiet && !(Term && std::strcmp(Term, "dumb") == 0) &&
                              !(ToStream && Io.OutIsErrTerminal);
        const TClock::time_point Start = TClock::now();
        TClock::time_point NextDraw = Start + std::chrono::milliseconds(250);
        bool Stopped = false;
        for (std::unique_lock Guard(DoneLock); Active > 0;) {
            AllDone.wait_for(Guard, std::chrono::milliseconds(50));
            if (Stopping() && !Stopped) {
                Stopped = true;
                std::lock_guard RunningGuard(Lock);
                for (const auto& Entry : Running)
                    Entry.first->Worker().Terminate();
            }
            if (Progress && !Stopped && TClock::now() >= NextDraw) {
                Guard.unlock();
                DrawProgress(Start);
                Guard.lock();
                NextDraw = TClock::now() + std::chrono::milliseconds(250);
            }
        }
        for (std::thread& T : Pool)
            T.join();
        std::lock_guard Guard(Lock);
        ClearLine();
    }
    if (!Stopping())
        ReportRefusals(Options.Inputs.size());
    if (CancelRequested) {
        std::fputs("vorkal-cli: interrupted\n", Io.Err);
        return 130;
    }
    return Failures > 0 ? 1 : 0;
}

// What the parser takes from one source of options (VORKAL_DEFAULTS or the command line).
// Presets and settings are kept in the order given, so that the last one wins: "-1 -5" is
// -5, "--order 3 --order 4" is order 4, and "--order 5 -1" is -1's order.
enum class TSetting { Preset, MemoryMb, Order, MinMatch };
struct TParsed {
    std::vector<std::string> Files;
    std::string Output, Name;
    std::optional<TMode> Mode;   // the last of -z, -d, -t and -l
    bool Compress = false;       // -z was the last mode given: a plain *.vkl is compressed too
    std::optional<bool> Verbose; // the last of -q (false) and -v (true)
    bool Stdout = false, Force = false, Keep = false, Sync = false, Recursive = false, Robot = false, Help = false;
    std::vector<std::pair<TSetting, int>> Settings;
    int Threads = -1;
};

// A preset's name in lower case ("fastest"); its switches are -N and --NAME, N counting from 1.
std::string PresetWord(int Index)
{
    std::string Word = Presets[Index].Name;
    for (char& c : Word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Word;
}

// Numbers are decimal, leading zeros and all ("--order 08"), never octal or hexadecimal.
const CLI::Validator Decimal(
    [](std::string& Text) {
        if (Text.empty() || Text.size() > 9 || Text.find_first_not_of("0123456789") != std::string::npos)
            return Text + " is not a decimal number";
        Text = std::to_string(std::stoi(Text));
        return std::string();
    },
    "N");

// The settings options, and unless SettingsOnly every other option and the FILEs. Each option
// given twice takes the later value.
void AddOptions(CLI::App& App, TParsed& P, bool SettingsOnly)
{
    App.set_help_flag();
    for (int i = 0; i < PresetCount; ++i)
        App.add_flag_callback("-" + std::to_string(i + 1) + ",--" + PresetWord(i),
                              [&P, i] { P.Settings.emplace_back(TSetting::Preset, i); })
            ->trigger_on_parse();
    const auto Within = [](TSettingRange Range) { return CLI::Range(Range.Min, Range.Max); };
    const CLI::Validator MemorySize(
        [](std::string& Text) {
            const int Mb = std::atoi(Text.c_str());
            return TSettingsByte::FromMemoryAndOrder(Mb, OrderRange.Min).Valid() && std::to_string(Mb) == Text
                       ? std::string()
                       : "not a power of two from " + std::to_string(MemoryMbRange.Min) + " to " +
                             std::to_string(MemoryMbRange.Max);
        },
        "MB");
    const auto Setting = [&App, &P](const std::string& Name, TSetting Which, const CLI::Validator& Check) {
        App.add_option_function<int>(Name, [&P, Which](const int& Value) { P.Settings.emplace_back(Which, Value); })
            ->transform(Decimal)
            ->check(Check)
            ->trigger_on_parse();
    };
    Setting("--memory", TSetting::MemoryMb, MemorySize);
    Setting("--order", TSetting::Order, Within(OrderRange));
    Setting("--min-match", TSetting::MinMatch, Within(ShortestMatchRange));
    App.add_option("-T,--threads", P.Threads)
        ->transform(Decimal)
        ->check(CLI::Range(0, 256))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    App.add_flag_callback("-q,--quiet", [&P] { P.Verbose = false; })->trigger_on_parse();
    App.add_flag_callback("-v,--verbose", [&P] { P.Verbose = true; })->trigger_on_parse();
    if (SettingsOnly)
        return;
    App.add_option("FILE", P.Files);
    const auto ModeFlag = [&App, &P](const std::string& Names, TMode Mode, bool Compress) {
        App.add_flag_callback(Names,
                              [&P, Mode, Compress] {
                                  P.Mode = Mode;
                                  P.Compress = Compress;
                              })
            ->trigger_on_parse();
    };
    ModeFlag("-z,--compress", TMode::Compress, true);
    ModeFlag("-d,--decompress,--uncompress", TMode::Decompress, false);
    ModeFlag("-t,--test", TMode::Test, false);
    ModeFlag("-l,--list", TMode::List, false);
    App.add_flag("-c,--stdout,--to-stdout", P.Stdout);
    App.add_option("-o,--output", P.Output)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    App.add_option("--name", P.Name)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    App.add_flag("-f,--force", P.Force);
    App.add_flag("-k,--keep", P.Keep);
    App.add_flag("--sync", P.Sync);
    App.add_flag("-r,--recursive", P.Recursive);
    App.add_flag("--robot", P.Robot);
    App.add_flag("-h,--help", P.Help);
    App.set_version_flag("-V,--version", "vorkal-cli " VORKAL_VERSION);
}

// The presets and settings of one source in the order given, over what came before: Normal,
// then VORKAL_DEFAULTS, then the command line.
void ApplySettings(const TParsed& P, TOptions& Options)
{
    for (const auto& [Which, Value] : P.Settings) {
        const TSettingsByte Chosen(Options.SettingsByte);
        switch (Which) {
        case TSetting::Preset:
            Options.SettingsByte = Presets[Value].SettingsByte;
            Options.ShortestMatch = Presets[Value].ShortestMatch;
            break;
        case TSetting::MemoryMb:
            Options.SettingsByte = TSettingsByte::FromMemoryAndOrder(Value, Chosen.Order()).Byte();
            break;
        case TSetting::Order:
            Options.SettingsByte = TSettingsByte::FromMemoryAndOrder(Chosen.MemoryMb(), Value).Byte();
            break;
        case TSetting::MinMatch:
            Options.ShortestMatch = Value;
            break;
        }
    }
    if (P.Threads >= 0)
        Options.Threads = static_cast<unsigned>(P.Threads);
    Options.Force |= P.Force;
    if (P.Verbose) {
        Options.Verbose = *P.Verbose;
        Options.Quiet = !*P.Verbose;
    }
    Options.Robot |= P.Robot;
}

std::string HelpText()
{
    std::string Text = R"(Usage: vorkal-cli [OPTION]... [FILE]...
Compress each FILE into a VORKAL container (FILE with its extension changed to
.vkl), or restore, test or list containers. With no FILE, or when FILE is -,
read standard input.

Operation (the last one given wins):
  -z, --compress        compress (the default); also a plain file named *.vkl
  -d, --decompress      restore containers under their stored names
  -t, --test            decode containers and check their CRC, write nothing
  -l, --list            list what containers hold
      --robot           list as tab-separated numbers, no heading (also -l -q)

Settings (compression):
)";
    for (int i = 0; i < PresetCount; ++i) {
        const TSettingsByte Settings(Presets[i].SettingsByte);
        const std::string Flags = "-" + std::to_string(i + 1) + ", --" + PresetWord(i);
        char Line[128];
        std::snprintf(Line, sizeof Line, "  %-20s  %d MB, order %d, shortest match %d\n", Flags.c_str(),
                      Settings.MemoryMb(), Settings.Order(), Presets[i].ShortestMatch);
        Text += Line;
    }
    char Ranges[512];
    std::snprintf(Ranges, sizeof Ranges,
                  "      --memory MB       model memory, a power of two from %d to %d\n"
                  "      --order N         maximum context order, %d to %d\n"
                  "      --min-match N     shortest LZP match, %d to %d\n"
                  "Of presets and settings, the last one given wins.\n",
                  MemoryMbRange.Min, MemoryMbRange.Max, OrderRange.Min, OrderRange.Max, ShortestMatchRange.Min,
                  ShortestMatchRange.Max);
    Text += Ranges;
    Text += R"(
Output:
  -c, --stdout          write to standard output (also --to-stdout)
  -o, --output PATH     the output of a single FILE; - is standard output
      --name NAME       the name stored when compressing (one FILE only)
  -f, --force           replace existing outputs
  -k, --keep            keep the inputs (they always are)
      --sync            flush every output to the disk before its rename
                        (by default only one that replaces a file)
  -r, --recursive       take each regular file inside the folders named
  -T, --threads N       files handled at once; 0, the default: one per
                        processor, as many as the memory holds
  -q, --quiet           no progress line and no warnings
  -v, --verbose         a line per file, with the settings used
  -h, --help            show this help and exit
  -V, --version         show the version and exit

A file to compress must be smaller than 2 GiB (2,147,483,648 bytes), the
format's limit. Standard input and pipes to compress or list are copied first
to a temporary file in $TMPDIR (/tmp when unset), removed when done, as a
container's header holds the size; a restore or a test reads them as they
come. Their output, and that of a FILE in /dev or /proc
(/dev/stdin), goes to standard output unless -o names one; the stored name is
NAME, else the output's name without .vkl (-o, or standard output when it is a
file), else "stdin", which restores to the container's own name. A restore to
standard output checks the CRC only at the end: on "Input data corrupt" the
data already written cannot be taken back. Coded data is never written to nor
read from a terminal.

Outputs keep the input's permission bits, times, and owner where allowed (a
restore, the container's); an output name held by a link, a device, a pipe or
a folder is never written through or replaced. Settings are Normal, then the
options in VORKAL_DEFAULTS, then the command line; the window's settings are
never read.

Exit status: 0 success, 1 a file failed, 2 usage error. Interrupted by a
signal, the partial output is removed and vorkal-cli ends by that same signal;
when the reader of standard output goes away, by SIGPIPE, silently.

Report bugs at )" VORKAL_BUGS_URL "\n";
    return Text;
}

// A listing or help text that could not be written (a full disk, a device error) is a
// failure too, not a silent success.
int CheckedOutput(int Code, const TCliIo& Io)
{
    errno = 0;
    const bool Failed = std::fflush(Io.Out) != 0 || std::ferror(Io.Out);
    if (!Failed)
        return Code;
    if (errno == EPIPE || PipeReaderGone(Io.Out))
        return BrokenPipeStatus; // the reader has all it wanted (-l | head -1)
    std::fprintf(Io.Err, "vorkal-cli: standard output: %s\n", std::strerror(errno ? errno : EIO));
    return Code == 0 ? 1 : Code;
}

// Standard output was closed at the start: what was meant for it fails as a write there would.
int ClosedOutput(const TCliIo& Io)
{
    std::fprintf(Io.Err, "vorkal-cli: standard output: %s\n", std::strerror(EBADF));
    return 1;
}

struct TUsageError {
    std::string Text;
};

// The whitespace-separated words of VORKAL_DEFAULTS.
std::vector<std::string> DefaultArguments()
{
    std::vector<std::string> Words;
    std::istringstream Stream(std::getenv("VORKAL_DEFAULTS") ? std::getenv("VORKAL_DEFAULTS") : "");
    for (std::string Word; Stream >> Word;)
        Words.push_back(Word);
    return Words;
}

// Parses Args (without the program name) into P; throws TUsageError. SettingsOnly takes the
// settings options alone: anything else there is a usage error.
void Parse(std::vector<std::string> Args, TParsed& P, const std::string& Source, bool SettingsOnly = false)
{
    for (const std::string& A : Args) {
        if (A == "--")
            break;
        // A digit is a preset switch; the table tells which exist (-0 is not a file name).
        if (const int Number = A.size() == 2 && A[0] == '-' && A[1] >= '0' && A[1] <= '9' ? A[1] - '0' : 1;
            Number < 1 || Number > PresetCount)
            throw TUsageError{Source + A + ": no such preset; presets are -1 (" + PresetWord(0) + ") to -" +
                              std::to_string(PresetCount) + " (" + PresetWord(PresetCount - 1) + ")"};
    }
    CLI::App App{"", "vorkal-cli"};
    AddOptions(App, P, SettingsOnly);
    // Built for Windows, CLI11 would take "/x" for an option: there it is a path from the root.
    App.allow_windows_style_options(false);
    // Kept rather than refused, so the message can name the first of them.
    App.allow_extras(SettingsOnly);
    std::reverse(Args.begin(), Args.end()); // CLI11 takes the arguments last first
    try {
        App.parse(Args);
    } catch (const CLI::CallForVersion&) {
        throw;
    } catch (const CLI::ParseError& Error) {
        throw TUsageError{Source + Error.what()};
    }
    if (const std::vector<std::string> Extra = App.remaining(); SettingsOnly && !Extra.empty())
        throw TUsageError{Source + Extra.front() +
                          ": not a setting (only -1 to -5, --memory, --order, --min-match, -T, -q and -v are taken "
                          "from there)"};
}

// The settings of the largest table a job of the run may build: the one asked for when
// compressing; else the largest in the containers' headers, and the largest there is for a
// stream, whose header is read only later.
std::int32_t LargestSettings(const TOptions& Options)
{
    if (Options.Mode == TMode::Compress)
        return Options.SettingsByte;
    std::optional<TSettingsByte> Largest;
    for (const TInput& Input : Options.Inputs) {
        if (Input.Spooled)
            return TSettingsByte::FromMemoryAndOrder(MemoryMbRange.Max, OrderRange.Max).Byte();
        std::FILE* In = std::fopen(Input.Path.c_str(), "rbe");
        if (!In)
            continue; // reported when the job opens it
        THeader Header;
        bool OldFormat = false;
        if (IsContainer(In, Input.Path, OldFormat) && ReadHeader(In, OldFormat, Header) == THeaderResult::Ok) {
            const TSettingsByte Settings(Header.SettingsByte);
            if (Settings.Valid() && (!Largest || Settings.MemoryMb() > Largest->MemoryMb()))
                Largest = Settings;
        }
        std::fclose(In);
    }
    return Largest ? Largest->Byte() : Options.SettingsByte;
}

// How many files are handled at once: as asked with -T N, else one per processor, and never
// more jobs than the memory and the address-space limit hold. Said with -v; a -T N lowered
// is warned of.
unsigned ThreadsFor(const TOptions& Options, const TCliIo& Io)
{
    if (Options.Inputs.size() <= 1)
        return 1;
    const std::uint64_t JobBytes = JobBudget(LargestSettings(Options));
    const TMachine Machine{ProcessorCount(), AvailableMemory(), AddressSpaceLeft()};
    const TThreadChoice Choice = ChooseThreads(Options.Threads, Options.Inputs.size(), JobBytes, Machine);
    const auto MiB = [](std::uint64_t Bytes) { return Grouped(std::int64_t(Bytes >> 20)) + " MiB"; };
    const std::string Jobs = std::to_string(Choice.Threads) + (Choice.Threads == 1 ? " job of " : " jobs of ");
    std::string Why;
    switch (Choice.By) {
    case TThreadLimit::Asked:
        Why = "as asked";
        break;
    case TThreadLimit::Processors:
        Why = std::to_string(Machine.Processors) + (Machine.Processors == 1 ? " processor" : " processors");
        break;
    case TThreadLimit::Files:
        Why = "one per file";
        break;
    case TThreadLimit::Memory:
        Why = "memory for " + Jobs + MiB(JobBytes) + " (" + MiB(Machine.Available.value_or(0)) + " available)";
        break;
    case TThreadLimit::AddressSpace:
        Why = "address space for " + Jobs + MiB(JobBytes) + " (" + MiB(Machine.AddressLeft.value_or(0)) +
              " left under the limit)";
        break;
    }
    const bool Lowered = Options.Threads > 0 && Choice.Threads < Options.Threads &&
                         (Choice.By == TThreadLimit::Memory || Choice.By == TThreadLimit::AddressSpace);
    if (Lowered && !Options.Quiet)
        std::fprintf(Io.Err, "vorkal-cli: -T %u lowered to %u: %s\n", Options.Threads, Choice.Threads, Why.c_str());
    else if (Options.Verbose)
        std::fprintf(Io.Err, "vorkal-cli: %u %s: %s\n", Choice.Threads, Choice.Threads == 1 ? "thread" : "threads",
                     Why.c_str());
    return Choice.Threads;
}

// Adds the files under Folder (opened from Path) that the run takes, each with the folder and
// the file as seen now, and refuses each subfolder that cannot be read by its own path.
// Symbolic links are never followed.
void Walk(const TFolder& Folder, const std::string& Path, bool WantContainers, std::vector<TInput>& Found,
          const std::function<void(const std::string&, int)>& Refuse)
{
    const std::optional<TFileInfo> Self = Folder.InfoSelf();
    std::vector<std::string> Names;
    if (!Self || !Folder.List(Names))
        return Refuse(Path, errno);
    std::sort(Names.begin(), Names.end());
    const std::string Prefix = Path.ends_with('/') ? Path : Path + "/";
    for (const std::string& Name : Names) {
        const std::optional<TFileInfo> Info = Folder.Info(Name);
        if (!Info) {
            Refuse(Prefix + Name, errno);
        } else if (Info->IsFolder()) {
            if (TFolder Inside; Inside.OpenInside(Folder, Name))
                Walk(Inside, Prefix + Name, WantContainers, Found, Refuse);
            else
                Refuse(Prefix + Name, errno);
        } else if (Info->IsRegular() && NamedAsContainer(Name) == WantContainers) {
            TInput Input{Prefix + Name, Prefix + Name};
            Input.Seen = TSeenFile{Self->Device, Self->Inode, Info->Device, Info->Inode};
            Found.push_back(std::move(Input));
        }
    }
}

// Standard input or a pipe is spooled; a regular file on standard input is read in place, or
// from where an earlier reader left it ("{ head -c 100 >/dev/null; vorkal-cli -c; } < file").
TInput StandardInput()
{
    if (RegularInputOffset() == 0)
        return {DescriptorPath(StandardInputDescriptor), "stdin", true, false};
    return {"-", "stdin", true, true};
}

} // namespace

void LimitThreadStartsForTesting(int Count) { ThreadStartsLeft = Count; }

void RequestCancel()
{
    CancelRequested = true;
    WakeWaiters();
}

int RunCli(int argc, const char* const* argv, const TCliIo& Io)
{
    OpenWakeups();
    CancelRequested = false;

    TOptions Options;
    TParsed Env, Cmd;
    // A usage message echoes arguments: shown escaped, like every name.
    const auto Usage = [&Io](const std::string& Text) {
        std::fprintf(Io.Err, "vorkal-cli: %s\nTry 'vorkal-cli --help' for more information.\n",
                     PrintableName(Text).c_str());
        return 2;
    };
    try {
        Parse(DefaultArguments(), Env, "VORKAL_DEFAULTS: ", true);
        Parse(std::vector<std::string>(argv + 1, argv + argc), Cmd, "");
        if (Cmd.Help) {
            if (Io.OutClosed)
                return ClosedOutput(Io);
            std::fputs(HelpText().c_str(), Io.Out);
            return CheckedOutput(0, Io);
        }
        Options.Mode = Cmd.Mode.value_or(TMode::Compress);
        if (!Cmd.Output.empty() && (Options.Mode == TMode::Test || Options.Mode == TMode::List))
            throw TUsageError{"--output makes no sense with --test or --list"};
        if (Cmd.Stdout && !Cmd.Output.empty() && Cmd.Output != "-")
            throw TUsageError{"--stdout and --output PATH exclude each other"};
        // A container is never read from a terminal, named "-" or not: refused below.
        if (Cmd.Files.empty() && IsTerminal(stdin) && Options.Mode == TMode::Compress)
            throw TUsageError{"no FILE given, and standard input is a terminal"};
    } catch (const CLI::CallForVersion&) {
        if (Io.OutClosed)
            return ClosedOutput(Io);
        std::fputs("vorkal-cli " VORKAL_VERSION "\n" VORKAL_COPYRIGHT "\n" VORKAL_LICENSE_NAME
                   ": you may use, copy, change and pass it on; it comes with NO WARRANTY.\n",
                   Io.Out);
        return CheckedOutput(0, Io);
    } catch (const TUsageError& Error) {
        return Usage(Error.Text);
    }

    // Settings: Normal, then VORKAL_DEFAULTS, then the command line. Never the window's
    // settings: a script's output must not depend on what was last chosen in a dialog.
    Options.SettingsByte = DefaultSettingsByte;
    Options.ShortestMatch = DefaultShortestMatch;
    ApplySettings(Env, Options);
    ApplySettings(Cmd, Options);
    if (Options.Verbose)
        std::fputs("vorkal-cli: settings: Normal, then VORKAL_DEFAULTS, then the command line (the window's "
                   "settings are not read)\n",
                   Io.Err);
    Options.Output = Cmd.Output;
    Options.ToStdout = Cmd.Stdout || Cmd.Output == "-";
    if (Options.ToStdout)
        Options.Output.clear();
    Options.ForceCompress = Cmd.Compress;
    Options.Sync = Cmd.Sync;
    if (!Cmd.Name.empty())
        Options.StoredName = Cmd.Name;

    // The inputs: folders are walked with -r and refused without it.
    const auto Refuse = [&Options](const std::string& Subject, const std::string& Text) {
        Options.Refusals.push_back({Options.Inputs.size(), Subject, Text});
    };
    const auto RefuseFor = [&Refuse](const std::string& Subject, int Code) { Refuse(Subject, std::strerror(Code)); };
    const bool WantContainers = Options.Mode != TMode::Compress;
    if (Cmd.Files.empty())
        Cmd.Files.push_back("-");
    for (const std::string& Arg : Cmd.Files) {
        if (Arg == "-") {
            if (Io.InClosed)
                RefuseFor("standard input", EBADF);
            else
                Options.Inputs.push_back(StandardInput());
            continue;
        }
        const std::optional<TFileInfo> Info = InfoOf(Arg);
        const bool Stream = InSystemFolder(Arg); // its output goes to standard output or -o
        if (!Info || Info->IsRegular()) {
            Options.Inputs.push_back({Arg, Arg, Stream}); // a missing file is reported when opened
        } else if (Info->IsPipe()) {
            Options.Inputs.push_back({Arg, Arg, true, true});
        } else if (Info->IsFolder() && Cmd.Recursive) {
            std::vector<TInput> Found;
            if (TFolder Top; Top.Open(Arg))
                Walk(Top, Arg, WantContainers, Found, RefuseFor);
            else
                RefuseFor(Arg, errno);
            std::sort(Found.begin(), Found.end(), [](const TInput& A, const TInput& B) { return A.Path < B.Path; });
            const bool InsideSystemFolder = InSystemFolder(Arg + "/"); // "-r /dev" as much as "-r /dev/x"
            for (TInput& Input : Found) {
                Input.Unnamed = InsideSystemFolder;
                Options.Inputs.push_back(std::move(Input));
            }
        } else {
            Refuse(Arg, std::string(Info->IsFolder() ? std::strerror(EISDIR) : "not a regular file") + " -- skipped");
        }
    }

    const bool AnyToStream = Options.Mode != TMode::Test && Options.Mode != TMode::List &&
                             std::any_of(Options.Inputs.begin(), Options.Inputs.end(),
                                         [&Options](const TInput& Input) { return WritesToStdout(Options, Input); });
    const bool OneFile = Options.Inputs.size() <= 1;
    if ((!Options.Output.empty() && !OneFile) || (Options.StoredName && !OneFile) ||
        (Options.Mode == TMode::Compress && AnyToStream && !OneFile))
        return Usage(!Options.Output.empty() ? "--output takes exactly one FILE"
                     : Options.StoredName    ? "--name takes exactly one FILE"
                                             : "only one FILE can be compressed to standard output");
    if (Options.Mode == TMode::Compress && AnyToStream && Io.OutIsTerminal) {
        std::fputs("vorkal-cli: compressed data not written to a terminal\n", Io.Err);
        return 1;
    }
    if ((AnyToStream || Options.Mode == TMode::List) && Io.OutClosed)
        return ClosedOutput(Io);
    if (WantContainers && IsTerminal(stdin) &&
        std::any_of(Options.Inputs.begin(), Options.Inputs.end(), [](const TInput& I) { return I.Path == "-"; })) {
        std::fputs("vorkal-cli: compressed data not read from a terminal\n", Io.Err);
        return 1;
    }
    // Outputs to one stream must not interleave.
    Options.Threads = AnyToStream || Options.Mode == TMode::List ? 1 : ThreadsFor(Options, Io);

    TRunner Runner(Io, Options);
    int Status = Runner.Run();
    if (Runner.ReaderGone())
        return BrokenPipeStatus;
    if (!Runner.OutputReported())
        Status = CheckedOutput(Status, Io);
    return Status;
}

} // namespace vorkal
