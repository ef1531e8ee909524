#include "cli/Cli.h"
#include "main/FileJob.h"
#include "settings/Config.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> CancelRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

using TClock = std::chrono::steady_clock;

enum class TMode { Compress, Decompress, Test, List };

struct TOptions {
    TMode Mode = TMode::Compress;
    std::vector<std::string> Files;
    std::string Output;
    bool Force = false, Quiet = false, Verbose = false;
    unsigned Threads = 1;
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

std::string Percent(std::int64_t Part, std::int64_t Whole)
{
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.2f%%", Whole > 0 ? 100.0 * double(Part) / double(Whole) : 0.0);
    return Text;
}

std::string Speed(std::int64_t Bytes, double Seconds)
{
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.1f MiB/s", Seconds > 0 ? double(Bytes) / 1048576.0 / Seconds : 0.0);
    return Text;
}

std::int64_t FileSize(const std::string& Path)
{
    struct stat St;
    return stat(Path.c_str(), &St) == 0 ? St.st_size : 0;
}

// Runs the files of one command line on a pool of threads and reports each.
class TRunner {
public:
    TRunner(const TCliIo& Io, const TOptions& Options) : Io(Io), Options(Options) {}
    int Run();

private:
    void RunFile(const std::string& Path, std::int64_t Estimate);
    void List();
    void Report(const std::string& Path, TFileStatus Status, int ErrorCode);
    void Say(const std::string& Path, const std::string& Text);
    void DrawProgress(TClock::time_point Start);
    void ClearLine();

    const TCliIo Io;
    const TOptions& Options;
    std::mutex Lock; // guards Running, Failures and everything written to Err
    std::vector<TFileJob*> Running;
    int Failures = 0;
    bool LineShown = false;
    std::atomic<std::int64_t> TotalBytes{0}, FinishedBytes{0};
};

void TRunner::ClearLine()
{
    if (LineShown) {
        std::fputs("\r\033[K", Io.Err);
        LineShown = false;
    }
}

void TRunner::Say(const std::string& Path, const std::string& Text)
{
    std::lock_guard Guard(Lock);
    ClearLine();
    std::fprintf(Io.Err, "vorkal-cli: %s: %s\n", Path.c_str(), Text.c_str());
    std::fflush(Io.Err);
}

void TRunner::Report(const std::string& Path, TFileStatus Status, int ErrorCode)
{
    {
        std::lock_guard Guard(Lock);
        ++Failures;
    }
    if (Status == TFileStatus::Cancelled)
        return; // said once for the whole run
    std::string Text = FileStatusMessage(Status);
    if (ErrorCode != 0 && IsSystemError(Status))
        Text += std::string(": ") + std::strerror(ErrorCode);
    if (Status == TFileStatus::Exists)
        Text += " (use -f to overwrite)";
    Say(Path, Text);
}

void TRunner::RunFile(const std::string& Path, std::int64_t Estimate)
{
    auto File = std::make_unique<TFileJob>();
    TFileStatus Status = File->Open(Path);
    if (Status != TFileStatus::Ok)
        return Report(Path, Status, File->ErrorCode());
    if (Options.Mode == TMode::Compress && File->IsArchive) {
        Say(Path, "already a VORKAL container (use -d to restore it)");
        std::lock_guard Guard(Lock);
        ++Failures;
        return;
    }
    if (Options.Mode != TMode::Compress && !File->IsArchive) {
        Say(Path, "not a VORKAL container");
        std::lock_guard Guard(Lock);
        ++Failures;
        return;
    }
    if (File->Warning != TClassifyResult::Ok && !Options.Quiet)
        Say(Path, std::string(ClassifyMessage(File->Warning)) + ", compressed without a transform");

    const std::string Output = Options.Output.empty() ? File->DefaultOutputPath() : Options.Output;
    Status = Options.Mode == TMode::Test
                 ? File->PrepareTest()
                 : File->Prepare(Output, Options.Force, Options.SettingsByte, Options.ShortestMatch);
    if (Status != TFileStatus::Ok)
        return Report(Options.Mode == TMode::Test ? Path : Output, Status, File->ErrorCode());

    const std::int64_t Size = File->Job.OriginalSize;
    TotalBytes += Size - Estimate;
    {
        std::lock_guard Guard(Lock);
        Running.push_back(File.get());
        if (CancelRequested)
            File->Worker().Terminate();
    }
    const TClock::time_point Start = TClock::now();
    File->Worker().Execute();
    const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
    {
        std::lock_guard Guard(Lock);
        std::erase(Running, File.get());
    }
    Status = File->Finish();
    FinishedBytes += Size;
    if (Status != TFileStatus::Ok)
    {
        // Name the file the fault lies in: the input for what was read, the output for the rest.
        const bool InInput = Status == TFileStatus::Corrupt || Status == TFileStatus::ReadError ||
                             Status == TFileStatus::InputChanged;
        return Report(InInput || Options.Mode == TMode::Test ? Path : Output, Status, File->ErrorCode());
    }
    if (!Options.Verbose)
        return;
    const std::int64_t Packed = Options.Mode == TMode::Compress ? FileSize(Output) : File->Header.PackedSize;
    if (Options.Mode == TMode::Test)
        Say(Path, "OK");
    else if (Options.Mode == TMode::Compress)
        Say(Path, Grouped(Size) + " -> " + Grouped(Packed) + " bytes (" + Percent(Packed, Size) + "), " +
                      Speed(Size, Seconds) + " -> " + Output);
    else
        Say(Path, Grouped(Packed) + " -> " + Grouped(Size) + " bytes, " + Speed(Size, Seconds) + " -> " + Output);
}

void TRunner::DrawProgress(TClock::time_point Start)
{
    std::lock_guard Guard(Lock);
    std::int64_t Done = FinishedBytes;
    for (TFileJob* File : Running)
        Done += File->Job.Progress.load(std::memory_order_relaxed);
    const std::int64_t Total = TotalBytes;
    const double Elapsed = std::chrono::duration<double>(TClock::now() - Start).count();
    const int Pct = Total > 0 ? static_cast<int>(100 * std::min(Done, Total) / Total) : 0;
    std::string Line = "\r\033[K" + std::to_string(Pct) + "%  " + Speed(Done, Elapsed) + "  " + Duration(Elapsed) +
                       " elapsed";
    if (Done > 0 && Total > Done)
        Line += "  " + Duration(Elapsed * double(Total - Done) / double(Done)) + " left";
    if (Running.size() == 1)
        Line += "  " + Running.front()->Path;
    else if (Running.size() > 1)
        Line += "  " + std::to_string(Running.size()) + " files";
    std::fputs(Line.c_str(), Io.Err);
    std::fflush(Io.Err);
    LineShown = true;
}

void TRunner::List()
{
    std::fprintf(Io.Out, "%14s %14s %8s  %-8s %7s %5s  %-13s %s\n", "Size", "Packed", "Ratio", "CRC32", "Memory",
                 "Order", "Transform", "Name");
    for (const std::string& Path : Options.Files) {
        TFileJob File;
        const TFileStatus Status = File.Open(Path);
        if (Status != TFileStatus::Ok) {
            Report(Path, Status, File.ErrorCode());
            continue;
        }
        if (!File.IsArchive) {
            Say(Path, "not a VORKAL container");
            ++Failures;
            continue;
        }
        const THeader& H = File.Header;
        const TSettingsByte Settings(H.SettingsByte);
        std::fprintf(Io.Out, "%14s %14s %8s  %08X %4d MB %5d  %-13s %s\n", Grouped(H.OriginalSize).c_str(),
                     Grouped(H.PackedSize).c_str(), Percent(H.PackedSize, H.OriginalSize).c_str(), H.StoredCrc,
                     Settings.MemoryMb(), Settings.Order(), TransformName(H.TransformType), H.Name.c_str());
    }
}

int TRunner::Run()
{
    if (Options.Mode == TMode::List) {
        List();
        return Failures > 0 ? 1 : 0;
    }
    std::vector<std::int64_t> Estimates;
    for (const std::string& Path : Options.Files) {
        // A container's restored size is known only once it is opened; its own size stands in.
        Estimates.push_back(FileSize(Path));
        TotalBytes += Estimates.back();
    }
    std::atomic<std::size_t> Next{0};
    std::atomic<unsigned> Active{0};
    std::mutex DoneLock;
    std::condition_variable AllDone;
    const unsigned Count = std::min<unsigned>(Options.Threads, static_cast<unsigned>(Options.Files.size()));
    std::vector<std::thread> Pool;
    Active = Count;
    for (unsigned t = 0; t < Count; ++t)
        Pool.emplace_back([&] {
            for (std::size_t i; !CancelRequested && (i = Next++) < Options.Files.size();)
                RunFile(Options.Files[i], Estimates[i]);
            std::lock_guard Guard(DoneLock);
            if (--Active == 0)
                AllDone.notify_all();
        });

    const TClock::time_point Start = TClock::now();
    TClock::time_point NextDraw = Start + std::chrono::milliseconds(250);
    bool Cancelled = false;
    for (std::unique_lock Guard(DoneLock); Active > 0;) {
        AllDone.wait_for(Guard, std::chrono::milliseconds(50));
        if (CancelRequested && !Cancelled) {
            Cancelled = true;
            std::lock_guard RunningGuard(Lock);
            for (TFileJob* File : Running)
                File->Worker().Terminate();
        }
        if (Io.ErrIsTerminal && !Options.Quiet && !Cancelled && TClock::now() >= NextDraw) {
            Guard.unlock();
            DrawProgress(Start);
            Guard.lock();
            NextDraw = TClock::now() + std::chrono::milliseconds(250);
        }
    }
    for (std::thread& T : Pool)
        T.join();
    ClearLine();
    if (CancelRequested) {
        std::fputs("vorkal-cli: interrupted\n", Io.Err);
        return 130;
    }
    return Failures > 0 ? 1 : 0;
}

constexpr const char* Footer = R"(
Each FILE is compressed into a container beside it, its extension changed to ".vkl";
-d restores a container under its stored name in the container's folder. Inputs are
kept. An existing output is an error unless -f is given. The settings in force come
from the settings file the window keeps; this tool only reads it.

Exit status: 0 success, 1 a file failed, 2 usage error, 130 interrupted.)";

// A listing or help text that could not be written (a full disk, a device error) is a
// failure too, not a silent success.
int CheckedOutput(int Code, const TCliIo& Io)
{
    errno = 0;
    const bool Failed = std::fflush(Io.Out) != 0 || std::ferror(Io.Out);
    if (!Failed)
        return Code;
    std::fprintf(Io.Err, "vorkal-cli: standard output: I/O error: %s\n", std::strerror(errno ? errno : EIO));
    return Code == 0 ? 1 : Code;
}

} // namespace

void RequestCancel() { CancelRequested = true; }

int RunCli(int argc, const char* const* argv, const TCliIo& Io)
{
    CancelRequested = false;
    TConfig Config;
    Config.SaveOnDestroy = false;
    if (Config.Load(TConfig::DefaultPath()) == TConfigLoad::NotRegular)
        std::fprintf(Io.Err, "vorkal-cli: %s: not a regular file, default settings used\n", Config.FileName.c_str());

    TOptions Options;
    bool Decompress = false, Test = false, List = false;
    int Preset = -1, MemoryMb = 0, Order = 0, MinMatch = 0;
    CLI::App App{"VORKAL: compress and restore single files.", "vorkal-cli"};
    App.set_version_flag("--version", "vorkal-cli " VORKAL_VERSION);
    App.footer(Footer);
    App.add_option("FILE", Options.Files, "files to compress, or containers to restore, test or list");
    auto* D = App.add_flag("-d,--decompress", Decompress, "restore containers");
    auto* T = App.add_flag("-t,--test", Test, "check containers: decode and compare the CRC, write nothing");
    auto* L = App.add_flag("-l,--list", List, "list what containers hold");
    D->excludes(T)->excludes(L);
    T->excludes(L);
    App.add_option("-o,--output", Options.Output, "output path (one FILE only)");
    App.add_flag("-f,--force", Options.Force, "overwrite existing outputs");
    std::vector<CLI::Option*> Presets;
    const char* const PresetFlags[5] = {"-1,--fastest", "-2,--normal", "-3,--high", "-4,--maximum", "-5,--extreme"};
    for (int i = 0; i < 5; ++i) {
        const TSettingsByte Settings(::Presets[i].SettingsByte);
        const std::string Help = std::string(::Presets[i].Name) + " preset: " + std::to_string(Settings.MemoryMb()) +
                                 " MB, order " + std::to_string(Settings.Order()) + ", shortest match " +
                                 std::to_string(::Presets[i].ShortestMatch);
        Presets.push_back(App.add_flag_callback(PresetFlags[i], [&Preset, i] { Preset = i; }, Help));
    }
    for (CLI::Option* A : Presets)
        for (CLI::Option* B : Presets)
            if (A != B)
                A->excludes(B);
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
    App.add_option("--memory", MemoryMb, "model memory in MB: a power of two, " + std::to_string(MemoryMbRange.Min) +
                                             ".." + std::to_string(MemoryMbRange.Max))
        ->check(MemorySize);
    App.add_option("--order", Order, "maximum context order, " + std::to_string(OrderRange.Min) + ".." +
                                         std::to_string(OrderRange.Max))
        ->check(Within(OrderRange));
    App.add_option("--min-match", MinMatch, "shortest LZP match, " + std::to_string(ShortestMatchRange.Min) + ".." +
                                                std::to_string(ShortestMatchRange.Max))
        ->check(Within(ShortestMatchRange));
    App.add_option("-T,--threads", Options.Threads, "files compressed at once (0: one per processor)")
        ->check(CLI::Range(0, 256));
    App.add_flag("-q,--quiet", Options.Quiet, "no progress line and no warnings");
    App.add_flag("-v,--verbose", Options.Verbose, "a summary line per file");

    try {
        App.parse(argc, argv);
        if (Options.Files.empty())
            throw CLI::ValidationError("FILE", "no input files (reading standard input is not supported)");
        if (!Options.Output.empty() && Options.Files.size() != 1)
            throw CLI::ValidationError("--output", "takes exactly one FILE");
        if (!Options.Output.empty() && (Test || List))
            throw CLI::ValidationError("--output", "makes no sense with --test or --list");
    } catch (const CLI::ParseError& Error) {
        std::ostringstream Out, Err;
        const int Code = App.exit(Error, Out, Err);
        std::fputs(Out.str().c_str(), Io.Out);
        std::fputs(Err.str().c_str(), Io.Err);
        return CheckedOutput(Code == 0 ? 0 : 2, Io);
    }

    Options.Mode = Decompress ? TMode::Decompress : Test ? TMode::Test : List ? TMode::List : TMode::Compress;
    Options.SettingsByte = Config.SettingsByte;
    Options.ShortestMatch = Config.ShortestMatch;
    if (Preset >= 0) {
        Options.SettingsByte = ::Presets[Preset].SettingsByte;
        Options.ShortestMatch = ::Presets[Preset].ShortestMatch;
    }
    const TSettingsByte Chosen(Options.SettingsByte);
    Options.SettingsByte = TSettingsByte::FromMemoryAndOrder(MemoryMb > 0 ? MemoryMb : Chosen.MemoryMb(),
                                                             Order > 0 ? Order : Chosen.Order())
                               .Byte();
    if (MinMatch > 0)
        Options.ShortestMatch = MinMatch;
    if (Options.Threads == 0)
        Options.Threads = std::max(1u, std::thread::hardware_concurrency());
    return CheckedOutput(TRunner(Io, Options).Run(), Io);
}
