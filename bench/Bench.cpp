// vorkal-bench: runs the real worker (TProcess) over files held in memory, at every preset,
// and reports ratio, median compression and decompression speed and peak memory per file and
// per group. Each (preset, file) pair runs in a child process of its own, so the peak memory
// the kernel reports for it belongs to that pair alone.
//
//   vorkal-bench [-r RUNS] [-p PRESETS] [--cpu] [--tsv] [-g GROUP] FILE... [-g GROUP FILE...]...
//
// PRESETS is a list of preset numbers, 1 for the first of the table (default: all of them). --cpu times each job by the
// CPU time of its process (user and system) instead of the clock on the wall. Every round trip is checked byte for
// byte; a mismatch ends the program with status 1.
#include "process/Process.h"
// Trees with this header give a job a source, a sink and the table's memory; older ones gave
// it stdio streams, and kept the presets and the container in other folders.
#if __has_include("job/StdioStreams.h")
#include "job/Container.h"
#include "job/StdioStreams.h"
#include "platform/TableMemory.h"
#include "process/Format.h"
#define VORKAL_BENCH_SINKS 1
#else
#include "main/Container.h"
#include "settings/Config.h"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace vorkal {
} // namespace vorkal
using namespace vorkal;

namespace {

using TBytes = std::vector<std::uint8_t>;

// On a loaded machine the wall clock also counts the time other processes held the CPU.
bool CpuTime = false;

double Now()
{
    if (!CpuTime)
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return double(T.tv_sec) + 1e-9 * double(T.tv_nsec);
}

struct TInput {
    std::string Group;
    std::string Path;
};

// What one child reports for one (preset, file) pair.
struct TResult {
    std::int64_t Bytes = 0;
    std::int64_t Packed = 0;
    double CompressSeconds = 0; // medians
    double DecompressSeconds = 0;
    long PeakKiB = 0;
    bool Ok = false;
};

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    const std::size_t n = V.size();
    return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

// A read stream over memory; fmemopen refuses an empty buffer.
std::FILE* OpenReader(TBytes& Data)
{
    return Data.empty() ? std::fopen("/dev/null", "rb") : fmemopen(Data.data(), Data.size(), "rb");
}

// Runs one job from In into a fresh memory buffer; returns false when the job failed.
bool RunJob(TJobRecord& Job, TBytes& In, TBytes& Out, double& Seconds)
{
    char* Buffer = nullptr;
    std::size_t Size = 0;
    std::FILE* Reader = OpenReader(In);
    std::FILE* Writer = open_memstream(&Buffer, &Size);
    if (!Reader || !Writer)
        return false;
#ifdef VORKAL_BENCH_SINKS
    TStdioSource Source(Reader);
    TStdioSink Sink(Writer);
    Job.In = &Source;
    Job.Out = &Sink;
    Job.Memory = &SystemTableMemory();
#else
    Job.InFile = Reader;
    Job.OutFile = Writer;
#endif
    const double Start = Now();
    {
        auto Worker = std::make_unique<TProcess>(Job);
        Worker->Execute();
    }
    const double Stop = Now();
    std::fclose(Reader);
    std::fclose(Writer); // sets Buffer and Size for the last time
    Out.assign(Buffer, Buffer + Size);
    std::free(Buffer);
    Seconds = Stop - Start;
    return Job.Outcome == TJobOutcome::Done;
}

// In the child: Runs round trips of one file at one preset.
TResult Measure(const std::string& Path, const TPreset& Preset, int Runs)
{
    TResult R;
    std::ifstream F(Path, std::ios::binary);
    TBytes Raw((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
    if (!F.good() && !F.eof()) {
        std::fprintf(stderr, "cannot read %s\n", Path.c_str());
        return R;
    }
    R.Bytes = static_cast<std::int64_t>(Raw.size());

    // The transform is chosen as the real front ends choose it.
    std::int32_t OriginalSize = 0;
    // Its type as the measured tree declares it (earlier trees: a number), so run.sh can
    // build this program against them.
    decltype(TJobRecord::TransformType) TransformType{};
    std::FILE* Probe = OpenReader(Raw);
    const TClassifyResult Class = ClassifyInput(Probe, OriginalSize, TransformType);
    std::fclose(Probe);
    if (Class == TClassifyResult::TooLarge)
        return R;

    std::vector<double> CompressTimes, DecompressTimes;
    TBytes Packed, Restored;
    for (int Run = 0; Run < Runs; ++Run) {
        TJobRecord Enc;
        Enc.IsArchive = false;
        Enc.SettingsByte = Preset.SettingsByte;
        Enc.ShortestMatch = Preset.ShortestMatch;
        Enc.TransformType = TransformType;
        Enc.OriginalSize = OriginalSize;
        double Seconds = 0;
        if (!RunJob(Enc, Raw, Packed, Seconds))
            return R;
        CompressTimes.push_back(Seconds);

        TJobRecord Dec;
        Dec.IsArchive = true;
        Dec.SettingsByte = Preset.SettingsByte;
        Dec.TransformType = TransformType;
        Dec.OriginalSize = OriginalSize;
        if (!RunJob(Dec, Packed, Restored, Seconds))
            return R;
        DecompressTimes.push_back(Seconds);
        if (Restored != Raw || Dec.ResultCrc != Enc.ResultCrc) {
            std::fprintf(stderr, "%s: round trip at %s differs\n", Path.c_str(), Preset.Name);
            return R;
        }
    }
    R.Packed = static_cast<std::int64_t>(Packed.size());
    R.CompressSeconds = Median(CompressTimes);
    R.DecompressSeconds = Median(DecompressTimes);
    R.Ok = true;
    return R;
}

// Runs Measure in a child process and takes its peak resident size from the kernel.
TResult MeasureInChild(const std::string& Path, const TPreset& Preset, int Runs)
{
    int Pipe[2];
    if (pipe(Pipe) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t Child = fork();
    if (Child < 0)
        return {};
    if (Child == 0) {
        close(Pipe[0]);
        const TResult R = Measure(Path, Preset, Runs);
        const bool Sent = write(Pipe[1], &R, sizeof R) == static_cast<ssize_t>(sizeof R);
        _exit(Sent && R.Ok ? 0 : 1);
    }
    close(Pipe[1]);
    TResult R;
    if (read(Pipe[0], &R, sizeof R) != static_cast<ssize_t>(sizeof R))
        R.Ok = false;
    close(Pipe[0]);
    int Status = 0;
    struct rusage Usage {};
    wait4(Child, &Status, 0, &Usage);
    R.PeakKiB = Usage.ru_maxrss;
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        R.Ok = false;
    return R;
}

double MBps(std::int64_t Bytes, double Seconds) { return Seconds > 0 ? Bytes / Seconds / 1e6 : 0; }
double Bpb(std::int64_t Packed, std::int64_t Bytes) { return Bytes > 0 ? 8.0 * Packed / Bytes : 0; }

std::string BaseName(const std::string& Path)
{
    const std::size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

void PrintRow(bool Tsv, const char* Preset, const std::string& Group, const std::string& Name, const TResult& R)
{
    const double C = MBps(R.Bytes, R.CompressSeconds), D = MBps(R.Bytes, R.DecompressSeconds);
    const double Peak = R.PeakKiB / 1024.0;
    if (Tsv)
        std::printf("%s\t%s\t%s\t%lld\t%lld\t%.4f\t%.3f\t%.3f\t%.1f\n", Preset, Group.c_str(), Name.c_str(),
                    static_cast<long long>(R.Bytes), static_cast<long long>(R.Packed), Bpb(R.Packed, R.Bytes), C, D,
                    Peak);
    else
        std::printf("| %s | %s | %s | %lld | %.3f | %.2f | %.2f | %.1f |\n", Preset, Group.c_str(), Name.c_str(),
                    static_cast<long long>(R.Bytes), Bpb(R.Packed, R.Bytes), C, D, Peak);
    std::fflush(stdout);
}

int Usage()
{
    std::fprintf(
        stderr,
        "usage: vorkal-bench [-r RUNS] [-p PRESETS] [--cpu] [--tsv] [-g GROUP] FILE... [-g GROUP FILE...]...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int Runs = 3;
    std::string PresetList;
    for (int Number = 1; Number <= PresetCount; ++Number)
        PresetList += char('0' + Number);
    bool Tsv = false;
    std::string Group = "files";
    std::vector<TInput> Inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string Arg = argv[i];
        if ((Arg == "-r" || Arg == "-p" || Arg == "-g") && i + 1 >= argc)
            return Usage();
        if (Arg == "-r")
            Runs = std::max(1, std::atoi(argv[++i]));
        else if (Arg == "-p")
            PresetList = argv[++i];
        else if (Arg == "-g")
            Group = argv[++i];
        else if (Arg == "--tsv")
            Tsv = true;
        else if (Arg == "--cpu")
            CpuTime = true;
        else if (!Arg.empty() && Arg[0] == '-')
            return Usage();
        else
            Inputs.push_back({Group, Arg});
    }
    if (Inputs.empty())
        return Usage();

    if (Tsv)
        std::printf("preset\tgroup\tfile\tbytes\tpacked\tbpb\tcomp_MBps\tdec_MBps\tpeak_MiB\n");
    else
        std::printf("| preset | group | file | bytes | bits/byte | compress MB/s | decompress MB/s | peak MiB |\n"
                    "|---|---|---|---:|---:|---:|---:|---:|\n");
    bool AllOk = true;
    for (const char Digit : PresetList) {
        const int Index = Digit - '1';
        if (Index < 0 || Index >= PresetCount)
            return Usage();
        const TPreset& Preset = Presets[Index];
        // A group's speed is its bytes over the sum of its files' median times.
        std::vector<std::pair<std::string, TResult>> Groups;
        for (const TInput& In : Inputs) {
            const TResult R = MeasureInChild(In.Path, Preset, Runs);
            if (!R.Ok) {
                std::fprintf(stderr, "%s at %s failed\n", In.Path.c_str(), Preset.Name);
                AllOk = false;
                continue;
            }
            PrintRow(Tsv, Preset.Name, In.Group, BaseName(In.Path), R);
            auto G = std::find_if(Groups.begin(), Groups.end(), [&](const auto& E) { return E.first == In.Group; });
            if (G == Groups.end())
                G = Groups.insert(Groups.end(), {In.Group, TResult{}});
            G->second.Bytes += R.Bytes;
            G->second.Packed += R.Packed;
            G->second.CompressSeconds += R.CompressSeconds;
            G->second.DecompressSeconds += R.DecompressSeconds;
            G->second.PeakKiB = std::max(G->second.PeakKiB, R.PeakKiB);
        }
        for (const auto& [Name, R] : Groups)
            PrintRow(Tsv, Preset.Name, Name, "(all)", R);
    }
    return AllOk ? 0 : 1;
}
