// The C API over the codec: one job per call, on the calling thread (a push decoder's on its own).
#include "vorkal/vorkal.h"

#include "platform/TableMemory.h"
#include "process/Crc32.h"
#include "process/Header.h"
#include "process/Process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace vorkal {
namespace {

constexpr std::int64_t MaxOriginalSize = INT32_MAX; // the header's size is a signed 32-bit value

// Tells the caller how far a call has got, and stops its job when the caller asks: after that
// the caller hears nothing more. Before the job runs (a compression's first reading) the size
// is not known: total is 0, done the bytes read.
struct TProgress {
    vorkal_progress_fn Callback = nullptr;
    void* User = nullptr;
    std::uint64_t Total = 0;
    const TJobRecord* Job = nullptr;
    TProcess* Worker = nullptr;
    bool Cancelled = false;
    std::uint64_t Read = 0, ReadWhenReported = 0; // bytes of the input read
    std::uint64_t Told = 0;                       // the done last told in this stage

    // False once the caller has asked to stop.
    bool Report()
    {
        // A restore that checks for bytes behind a whole stream decodes it again from 0: what the
        // caller has been told stands.
        return Tell(std::max(Told, Job ? std::uint64_t(Job->Progress.load(std::memory_order_relaxed)) : Read));
    }
    bool Tell(std::uint64_t Done)
    {
        Told = Done;
        if (Callback && !Cancelled && Callback(User, Done, Total) != 0) {
            Cancelled = true;
            if (Worker)
                Worker->Terminate();
        }
        return !Cancelled;
    }
    // Tells the caller a job that ended well is whole, which the worker's steps of a MiB do not:
    // VORKAL_OK, or VORKAL_E_CANCELLED when the caller asks to stop even so.
    int Finish(int Status)
    {
        if (Status != VORKAL_OK)
            return Status;
        return Tell(Total) ? VORKAL_OK : VORKAL_E_CANCELLED;
    }
    // Reports every ProgressStep bytes read: the worker reads a whole block at once.
    bool AddRead(std::size_t Bytes)
    {
        Read += Bytes;
        if (Read - ReadWhenReported < std::uint64_t(ProgressStep))
            return !Cancelled;
        ReadWhenReported = Read;
        return Report();
    }
};

// A destination of fixed size; writing past it fails and says so.
class TSpanSink final : public TByteSink {
public:
    TSpanSink(std::uint8_t* Data, std::size_t Capacity) : Data(Data), Capacity(Capacity) {}
    bool Write(const std::uint8_t* Buffer, std::size_t Size) override
    {
        if (Size > Capacity - Used) {
            Overflow = true;
            return false;
        }
        if (Size > 0)
            std::memcpy(Data + Used, Buffer, Size);
        Used += Size;
        return true;
    }
    int Error() const override { return Overflow ? ENOSPC : 0; }
    std::size_t Used = 0;
    bool Overflow = false;

private:
    std::uint8_t* Data;
    std::size_t Capacity;
};

// A destination the library allocates and grows as the job writes, First bytes at the first
// write and at most Limit, so that what is held follows what was coded or decoded, not what a
// header claims or the coder's worst case.
class TGrowingSink final : public TByteSink {
public:
    TGrowingSink(std::size_t First, std::size_t Limit) : First(First), Limit(Limit) {}
    ~TGrowingSink() { std::free(Data); }
    TGrowingSink(const TGrowingSink&) = delete;
    TGrowingSink& operator=(const TGrowingSink&) = delete;

    bool Write(const std::uint8_t* Buffer, std::size_t Size) override
    {
        if (NoMemory)
            return false;
        if (Size > Limit - Used) {
            Overflow = true;
            return false;
        }
        if (Size > Capacity - Used && !Grow(Used + Size))
            return false;
        if (Size > 0)
            std::memcpy(Data + Used, Buffer, Size);
        Used += Size;
        return true;
    }
    int Error() const override { return NoMemory ? ENOMEM : Overflow ? ENOSPC : 0; }
    // The bytes written, in a block of their size for the caller to free with vorkal_free.
    void* Release()
    {
        if (void* Fitted = std::realloc(Data, std::max<std::size_t>(Used, 1)))
            Data = static_cast<std::uint8_t*>(Fitted);
        return std::exchange(Data, nullptr);
    }
    std::size_t Used = 0;
    bool Overflow = false, NoMemory = false;

private:
    bool Grow(std::size_t Needed)
    {
        const std::size_t Wanted = std::min(Limit, std::max({Needed, First, Capacity + Capacity / 2}));
        auto* Grown = static_cast<std::uint8_t*>(std::realloc(Data, Wanted));
        if (!Grown) {
            NoMemory = true;
            return false;
        }
        Data = Grown;
        Capacity = Wanted;
        return true;
    }
    std::uint8_t* Data = nullptr;
    std::size_t Capacity = 0, First, Limit;
};

// The caller's input; with a Progress, reading stops when the caller asks to stop.
class TCallbackSource final : public TByteSource {
public:
    TCallbackSource(const vorkal_stream& Stream, TProgress* Progress) : Stream(Stream), Progress(Progress) {}
    // Fills Buffer unless the end or a stop comes first: a caller's read may return less.
    std::size_t Read(std::uint8_t* Buffer, std::size_t Size) override
    {
        std::size_t Got = 0;
        while (Got < Size && !Ended && !Failed) {
            const std::size_t n = Stream.read(Stream.user, Buffer + Got, Size - Got);
            if (n == static_cast<std::size_t>(-1) || n > Size - Got)
                Failed = true;
            else if (n == 0)
                Ended = true;
            else {
                Got += n;
                if (Progress && !Progress->AddRead(n))
                    break;
            }
        }
        return Got;
    }
    int Error() const override { return Failed ? EIO : 0; }
    void Restart() { Ended = Failed = false; }

private:
    const vorkal_stream& Stream;
    TProgress* Progress;
    bool Ended = false, Failed = false;
};

class TCallbackSink final : public TByteSink {
public:
    explicit TCallbackSink(const vorkal_stream& Stream) : Stream(Stream) {}
    bool Write(const std::uint8_t* Buffer, std::size_t Size) override
    {
        Failed = Failed || (Size > 0 && Stream.write(Stream.user, Buffer, Size) != 0);
        return !Failed;
    }
    int Error() const override { return Failed ? EIO : 0; }

private:
    const vorkal_stream& Stream;
    bool Failed = false;
};

int FromHeader(THeaderResult Result)
{
    switch (Result) {
    case THeaderResult::Ok:
        return VORKAL_OK;
    case THeaderResult::OldFormat:
        return VORKAL_E_OLD_FORMAT;
    case THeaderResult::BadSettings:
    case THeaderResult::BadTransform:
        return VORKAL_E_UNSUPPORTED;
    case THeaderResult::Truncated:
        break;
    }
    return VORKAL_E_TRUNCATED;
}

// The header at the start of Data, checked whole before anything is allocated for it; a
// missing magic is told apart from a damaged header.
int ReadHeaderOf(const std::uint8_t* Data, std::size_t Size, THeader& Header, std::size_t& Length)
{
    if (Size >= 4 && !HasContainerMagic(Data, Size))
        return VORKAL_E_NOT_CONTAINER;
    // The magic alone: the data ends before the settings byte.
    const int Status = Size <= 4 ? VORKAL_E_TRUNCATED : FromHeader(ParseHeader(Data, Size, Header, Length));
    // No writer stores a size of 2 GiB or more.
    return Status == VORKAL_OK && Header.OriginalSize < 0 ? VORKAL_E_DAMAGED : Status;
}

// The structs as the first release lays them out: a caller has at least these members.
constexpr std::size_t FirstOptionsSize = offsetof(vorkal_options, transform) + sizeof(int);
constexpr std::size_t FirstInfoSize = offsetof(vorkal_info, header_size) + sizeof(size_t);

// Copies the members of Full that a caller's struct of Size bytes has (or the library knows);
// its size member then says how many that was.
template <class TStruct>
void FillSized(TStruct Full, TStruct* To, std::size_t Size)
{
    Full.size = std::min(Size, sizeof(TStruct));
    std::memcpy(To, &Full, Full.size);
}

void FillInfo(const THeader& Header, std::size_t Length, vorkal_info* Info, std::size_t Size)
{
    if (!Info)
        return;
    vorkal_info Full{};
    std::memcpy(Full.name, Header.Name.data(), Header.Name.size());
    Full.name[Header.Name.size()] = '\0';
    Full.name_length = Header.Name.size();
    Full.original_size = std::uint64_t(std::uint32_t(Header.OriginalSize));
    Full.crc = Header.StoredCrc;
    const TSettingsByte Settings(Header.SettingsByte);
    Full.settings_byte = unsigned(Header.SettingsByte);
    Full.memory_mb = Settings.MemoryMb();
    Full.order = Settings.Order();
    Full.transform = int(Header.TransformType);
    Full.header_size = Length;
    FillSized(Full, Info, Size);
}

int FromOutcome(const TJobRecord& Job, const TProgress& Progress, bool BufferFull)
{
    switch (Job.Outcome) {
    case TJobOutcome::Done:
        return VORKAL_OK;
    case TJobOutcome::Cancelled:
        return Progress.Cancelled ? VORKAL_E_CANCELLED : VORKAL_E_IO;
    case TJobOutcome::OutOfMemory:
        return VORKAL_E_MEMORY;
    case TJobOutcome::ReadError:
        return VORKAL_E_IO;
    case TJobOutcome::WriteError:
        return BufferFull ? VORKAL_E_BUFFER : VORKAL_E_IO;
    case TJobOutcome::InputChanged:
        return VORKAL_E_CHANGED;
    case TJobOutcome::TrailingData:
        return VORKAL_E_TRAILING;
    case TJobOutcome::Corrupt:
        break;
    }
    return Job.RanOut ? VORKAL_E_TRUNCATED : VORKAL_E_DAMAGED;
}

// Runs the job on the calling thread; Progress learns the worker so that it can stop it.
// BufferFull tells a full destination from a failed write.
int Run(TJobRecord& Job, TProgress& Progress, const bool& BufferFull)
{
    // Progress outlives the job (its last report comes after): it forgets the job when the job
    // ends, whichever way.
    struct TForget {
        TProgress& Progress;
        ~TForget() { Progress.Job = nullptr; }
    } Forget{Progress};
    Job.Memory = &SystemTableMemory();
    Progress.Job = &Job;
    Progress.Told = 0;
    // From here the size is known: told once before the coding, then as the worker goes.
    if (!Progress.Report())
        return VORKAL_E_CANCELLED;
    std::unique_ptr<TProcess> Worker;
    try {
        Worker = std::make_unique<TProcess>(Job);
    } catch (const std::invalid_argument&) {
        return VORKAL_E_ARGUMENT;
    }
    Progress.Worker = Worker.get();
    Job.OnProgress = [&Progress] { Progress.Report(); };
    Worker->Execute();
    Progress.Worker = nullptr;
    return FromOutcome(Job, Progress, BufferFull);
}

// Puts Source back at the first of Size bytes at Data, for a restore to read them again.
std::function<bool()> AgainFrom(TMemorySource& Source, const std::uint8_t* Data, std::size_t Size)
{
    return [&Source, Data, Size] {
        Source = TMemorySource(Data, Size);
        return true;
    };
}

// The settings a compression codes with, checked.
struct TSettings {
    std::int32_t SettingsByte;
    std::int32_t ShortestMatch;
    int Transform;
    std::string Name;
};

// Codes Size bytes of In into Out; Crc is then the CRC-32 of what was read.
int RunCompression(const TSettings& Settings, TTransform Transform, std::int32_t Size, TByteSource& In, TByteSink& Out,
                   TProgress& Progress, const bool& BufferFull, std::uint32_t& Crc)
{
    TJobRecord Job;
    Job.SettingsByte = Settings.SettingsByte;
    Job.ShortestMatch = Settings.ShortestMatch;
    Job.TransformType = Transform;
    Job.OriginalSize = Size;
    Job.In = &In;
    Job.Out = &Out;
    const int Status = Run(Job, Progress, BufferFull);
    Crc = Job.ResultCrc;
    return Status;
}

// Restores the coded stream on In into Out: done only when the restored bytes have the CRC
// the header holds. Rewind, when In can be read again from the stream's first byte, lets a
// stream that goes on too long be told apart: a whole container with bytes behind it, or damage.
int RunRestore(const THeader& Header, TByteSource& In, TByteSink& Out, TProgress& Progress, const bool& BufferFull,
               std::function<bool()> Rewind)
{
    TJobRecord Job;
    Job.IsArchive = true;
    Job.RewindIn = std::move(Rewind);
    Job.StoredCrc = Header.StoredCrc;
    Job.SettingsByte = Header.SettingsByte;
    Job.TransformType = Header.TransformType;
    Job.OriginalSize = Header.OriginalSize;
    Job.In = &In;
    Job.Out = &Out;
    const int Status = Run(Job, Progress, BufferFull);
    return Status == VORKAL_OK && Job.ResultCrc != Header.StoredCrc ? VORKAL_E_DAMAGED : Status;
}

int SettingsOf(const vorkal_options* Options, TSettings& Settings)
{
    // The members a caller built against an earlier header lacks keep their defaults.
    vorkal_options O;
    vorkal_options_init(&O, VORKAL_PRESET_DEFAULT);
    if (Options) {
        if (Options->size < FirstOptionsSize)
            return VORKAL_E_ARGUMENT;
        std::memcpy(&O, Options, std::min(Options->size, sizeof O));
    }
    const TSettingsByte Byte = TSettingsByte::FromMemoryAndOrder(O.memory_mb, O.order);
    if (!Byte.Valid() || !ShortestMatchRange.Holds(O.min_match) ||
        (O.transform != VORKAL_TRANSFORM_AUTO &&
         (!ValidTransformCode(O.transform) || O.transform == VORKAL_TRANSFORM_LANE_MERGE)))
        return VORKAL_E_ARGUMENT;
    Settings.SettingsByte = Byte.Byte();
    Settings.ShortestMatch = O.min_match;
    Settings.Transform = O.transform;
    const std::string Name = O.name ? O.name : "";
    Settings.Name = Name.substr(Name.find_last_of('/') + 1);
    return VORKAL_OK;
}

// The transform to code with: the one asked for, or the one the file's first bytes call for.
int TransformFor(const TSettings& Settings, const std::uint8_t* Head, std::size_t Got, std::int64_t Size,
                 TTransform& Transform)
{
    std::int32_t OriginalSize = 0;
    if (ClassifyHead(Head, Got, Size, OriginalSize, Transform) == TClassifyResult::TooLarge)
        return VORKAL_E_TOO_LARGE;
    if (Settings.Transform != VORKAL_TRANSFORM_AUTO)
        Transform = static_cast<TTransform>(Settings.Transform);
    return VORKAL_OK;
}

// One container of the N bytes at In, header and coded stream, into Out.
int CompressBuffer(const std::uint8_t* In, std::size_t N, const vorkal_options* Options, TByteSink& Out,
                   const bool& BufferFull)
{
    TSettings Settings;
    if (const int Status = SettingsOf(Options, Settings); Status != VORKAL_OK)
        return Status;
    TTransform Transform = TTransform::None;
    if (const int Status =
            TransformFor(Settings, In, std::min<std::size_t>(N, ClassifyHeadLength), std::int64_t(N), Transform);
        Status != VORKAL_OK)
        return Status;
    const std::vector<std::uint8_t> Head =
        EncodeHeader(Settings.SettingsByte, Transform, Settings.Name, std::int32_t(N), N > 0 ? Crc32Of(In, N) : 0);
    if (!Out.Write(Head.data(), Head.size()))
        return BufferFull ? VORKAL_E_BUFFER : VORKAL_E_MEMORY;
    TMemorySource Source(In, N);
    TProgress Progress;
    std::uint32_t Crc = 0;
    return RunCompression(Settings, Transform, std::int32_t(N), Source, Out, Progress, BufferFull, Crc);
}

// Runs an entry point: no exception leaves the library, whatever language called it.
template <class TBody>
auto Guarded(TBody&& Body) noexcept -> decltype(Body())
{
    try {
        return Body();
    } catch (const std::bad_alloc&) {
        return VORKAL_E_MEMORY;
    } catch (...) {
        return VORKAL_E_INTERNAL;
    }
}

} // namespace
} // namespace vorkal

using namespace vorkal;

// A streaming restore on a thread of its own, whose callbacks take what the caller pushes and
// hand it what is decoded; either side waits for the other.
struct vorkal_decoder {
    void Start(std::uint64_t MemoryLimit)
    {
        Worker = std::thread([this, MemoryLimit] {
            const vorkal_stream Stream{ReadPushed, WriteOut, nullptr, nullptr, this};
            const int Result = vorkal_decompress_stream_limited(&Stream, nullptr, MemoryLimit);
            std::lock_guard Hold(Lock);
            Status = Result;
            Done = true;
            Changed.notify_all();
        });
    }
    ~vorkal_decoder()
    {
        {
            std::lock_guard Hold(Lock);
            Stopping = true;
            Changed.notify_all();
        }
        if (Worker.joinable())
            Worker.join();
    }

    int Push(const std::uint8_t* In, std::size_t N, bool End, std::uint8_t* Out, std::size_t Cap, std::size_t& Produced)
    {
        Produced = 0;
        std::unique_lock Hold(Lock);
        Input.insert(Input.end(), In, In + N);
        InputEnded = InputEnded || End;
        Changed.notify_all();
        for (;;) {
            if (PendingLeft > 0 && Produced < Cap) {
                const std::size_t Take = std::min(PendingLeft, Cap - Produced);
                std::memcpy(Out + Produced, Pending, Take);
                Pending += Take;
                PendingLeft -= Take;
                Produced += Take;
                if (PendingLeft == 0)
                    Changed.notify_all();
                continue;
            }
            // A job ends well only after the end of the input, and after its last write was taken.
            if (Done)
                return Status;
            if (PendingLeft > 0)
                return InputEnded ? VORKAL_E_BUFFER : VORKAL_OK; // out is full
            if (Waiting && Next == Input.size() && !InputEnded)
                return VORKAL_OK; // the decoder needs more
            Changed.wait(Hold);
        }
    }

private:
    static size_t ReadPushed(void* User, void* Buffer, size_t Size)
    {
        auto& D = *static_cast<vorkal_decoder*>(User);
        std::unique_lock Hold(D.Lock);
        D.Waiting = true;
        D.Changed.notify_all();
        D.Changed.wait(Hold, [&D] { return D.Next < D.Input.size() || D.InputEnded || D.Stopping; });
        D.Waiting = false;
        if (D.Stopping)
            return static_cast<size_t>(-1);
        const std::size_t Got = std::min(Size, D.Input.size() - D.Next);
        std::memcpy(Buffer, D.Input.data() + D.Next, Got);
        D.Next += Got;
        if (D.Next == D.Input.size()) {
            D.Input.clear();
            D.Next = 0;
        }
        return Got;
    }
    static int WriteOut(void* User, const void* Buffer, size_t Size)
    {
        auto& D = *static_cast<vorkal_decoder*>(User);
        std::unique_lock Hold(D.Lock);
        D.Pending = static_cast<const std::uint8_t*>(Buffer);
        D.PendingLeft = Size;
        D.Changed.notify_all();
        D.Changed.wait(Hold, [&D] { return D.PendingLeft == 0 || D.Stopping; });
        D.Pending = nullptr;
        return D.Stopping ? 1 : 0;
    }

    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::uint8_t> Input; // pushed, from Next on not yet read by the job
    std::size_t Next = 0;
    bool InputEnded = false, Waiting = false, Stopping = false, Done = false;
    const std::uint8_t* Pending = nullptr; // what the job writes, until it is all taken
    std::size_t PendingLeft = 0;
    int Status = VORKAL_OK;
    std::thread Worker;
};

extern "C" {

const char* vorkal_version(void) { return VORKAL_VERSION_STRING; }

int vorkal_version_number(void) { return VORKAL_VERSION_NUMBER; }

const char* vorkal_strerror(int Code)
{
    switch (Code) {
    case VORKAL_OK:
        return "Success";
    case VORKAL_E_ARGUMENT:
        return "Invalid argument";
    case VORKAL_E_NOT_CONTAINER:
        return "Not a VORKAL container";
    case VORKAL_E_OLD_FORMAT:
        return "To unpack this file you need a VORKAL 1.20 or earlier";
    case VORKAL_E_UNSUPPORTED:
        return "Unknown settings or transform type";
    case VORKAL_E_TRUNCATED:
        return "Container incomplete";
    case VORKAL_E_DAMAGED:
        return "Input data corrupt";
    case VORKAL_E_MEMORY:
        return "Not enough memory";
    case VORKAL_E_IO:
        return "I/O error";
    case VORKAL_E_BUFFER:
        return "Destination too small";
    case VORKAL_E_CANCELLED:
        return "Cancelled";
    case VORKAL_E_TOO_LARGE:
        return "File too large";
    case VORKAL_E_CHANGED:
        return "File changed while it was compressed";
    case VORKAL_E_TRAILING:
        return "Trailing data after the container";
    case VORKAL_E_INTERNAL:
        return "Internal error";
    case VORKAL_E_MEMORY_LIMIT:
        return "The container needs more memory than allowed";
    default:
        return "Unknown error";
    }
}

int vorkal_options_init_(vorkal_options* Options, int Preset, size_t Size)
{
    if (!Options || Size < FirstOptionsSize)
        return VORKAL_E_ARGUMENT;
    const bool Known = Preset >= VORKAL_PRESET_MIN && Preset <= VORKAL_PRESET_MAX;
    const TPreset& P = Presets[(Known ? Preset : VORKAL_PRESET_DEFAULT) - 1];
    const TSettingsByte Byte(P.SettingsByte);
    FillSized(vorkal_options{0, Byte.MemoryMb(), Byte.Order(), P.ShortestMatch, nullptr, VORKAL_TRANSFORM_AUTO},
              Options, Size);
    return Known ? VORKAL_OK : VORKAL_E_ARGUMENT;
}

int vorkal_read_header_(const void* Src, size_t N, vorkal_info* Info, size_t Size)
{
    return Guarded([&]() -> int {
        if (!Src || !Info || Size < FirstInfoSize)
            return VORKAL_E_ARGUMENT;
        THeader Header;
        std::size_t Length = 0;
        const int Status = ReadHeaderOf(static_cast<const std::uint8_t*>(Src), N, Header, Length);
        if (Status == VORKAL_OK)
            FillInfo(Header, Length, Info, Size);
        return Status;
    });
}

int vorkal_probe(const void* Head, size_t N, const char* FileName)
{
    return Guarded([&]() -> int {
        if (!Head && N > 0)
            return VORKAL_E_ARGUMENT;
        if (HasContainerMagic(static_cast<const std::uint8_t*>(Head), N))
            return 1;
        if (!FileName || !NamedAsContainer(FileName))
            return 0;
        return N >= 4 ? VORKAL_E_OLD_FORMAT : VORKAL_E_TRUNCATED;
    });
}

size_t vorkal_compress_bound(size_t N)
{
    // Each input byte is at most two token bytes (a literal 181), each token byte eight bits,
    // and one bit makes the coder give out at most four bytes; then the final byte.
    if (N > std::size_t(MaxOriginalSize))
        return 0;
    const std::uint64_t Bound = MaxHeaderLength + 64 * std::uint64_t(N) + 1;
    return Bound > SIZE_MAX ? 0 : std::size_t(Bound);
}

int vorkal_compress(const void* Src, size_t N, void* Dst, size_t Cap, size_t* Written, const vorkal_options* Options)
{
    return Guarded([&]() -> int {
        if ((!Src && N > 0) || !Dst || !Written)
            return VORKAL_E_ARGUMENT;
        *Written = 0;
        TSpanSink Sink(static_cast<std::uint8_t*>(Dst), Cap);
        const int Status = CompressBuffer(static_cast<const std::uint8_t*>(Src), N, Options, Sink, Sink.Overflow);
        if (Status == VORKAL_OK)
            *Written = Sink.Used;
        return Status;
    });
}

int vorkal_compress_alloc(const void* Src, size_t N, void** Dst, size_t* Written, const vorkal_options* Options)
{
    return Guarded([&]() -> int {
        if ((!Src && N > 0) || !Dst || !Written)
            return VORKAL_E_ARGUMENT;
        *Dst = nullptr;
        *Written = 0;
        // Real data grows by well under 1 %: room for that, and the coder's worst case if need be.
        TGrowingSink Sink(N + N / 16 + 4096, vorkal_compress_bound(N));
        const int Status = CompressBuffer(static_cast<const std::uint8_t*>(Src), N, Options, Sink, Sink.Overflow);
        if (Status != VORKAL_OK)
            return Sink.NoMemory ? VORKAL_E_MEMORY : Status;
        *Written = Sink.Used;
        *Dst = Sink.Release();
        return VORKAL_OK;
    });
}

int64_t vorkal_decompressed_size(const void* Src, size_t N)
{
    return Guarded([&]() -> std::int64_t {
        if (!Src)
            return VORKAL_E_ARGUMENT;
        THeader Header;
        std::size_t Length = 0;
        const int Status = ReadHeaderOf(static_cast<const std::uint8_t*>(Src), N, Header, Length);
        return Status == VORKAL_OK ? Header.OriginalSize : Status;
    });
}

int vorkal_decompress(const void* Src, size_t N, void* Dst, size_t Cap, size_t* Written)
{
    return Guarded([&]() -> int {
        if (!Src || (!Dst && Cap > 0) || !Written)
            return VORKAL_E_ARGUMENT;
        *Written = 0;
        const auto* In = static_cast<const std::uint8_t*>(Src);
        THeader Header;
        std::size_t Length = 0;
        if (const int Status = ReadHeaderOf(In, N, Header, Length); Status != VORKAL_OK)
            return Status;
        if (std::size_t(Header.OriginalSize) > Cap)
            return VORKAL_E_BUFFER;
        TMemorySource Source(In + Length, N - Length);
        TSpanSink Sink(static_cast<std::uint8_t*>(Dst), Cap);
        TProgress Progress;
        const int Status =
            RunRestore(Header, Source, Sink, Progress, Sink.Overflow, AgainFrom(Source, In + Length, N - Length));
        if (Status == VORKAL_OK)
            *Written = Sink.Used;
        return Status;
    });
}

int vorkal_decompress_alloc(const void* Src, size_t N, void** Dst, size_t* Written)
{
    return Guarded([&]() -> int {
        if (!Src || !Dst || !Written)
            return VORKAL_E_ARGUMENT;
        *Dst = nullptr;
        *Written = 0;
        const auto* In = static_cast<const std::uint8_t*>(Src);
        THeader Header;
        std::size_t Length = 0;
        if (const int Status = ReadHeaderOf(In, N, Header, Length); Status != VORKAL_OK)
            return Status;
        // A MiB at first: the rest only as the stream proves to hold it.
        TGrowingSink Sink(std::size_t(1) << 20, std::size_t(Header.OriginalSize));
        TMemorySource Source(In + Length, N - Length);
        TProgress Progress;
        const bool Never = false;
        const int Status =
            RunRestore(Header, Source, Sink, Progress, Never, AgainFrom(Source, In + Length, N - Length));
        if (Status != VORKAL_OK)
            return Sink.NoMemory ? VORKAL_E_MEMORY : Status;
        *Written = Sink.Used;
        *Dst = Sink.Release();
        return VORKAL_OK;
    });
}

void vorkal_free(void* Block) { std::free(Block); }

int64_t vorkal_memory_needed(int MemoryMb)
{
    const TSettingsByte Byte = TSettingsByte::FromMemoryAndOrder(MemoryMb, DefaultOrder);
    return Byte.Valid() ? std::int64_t(TProcess::MostMemory(Byte.Byte())) : std::int64_t(VORKAL_E_ARGUMENT);
}

int vorkal_compress_stream(const vorkal_stream* Stream, const vorkal_options* Options)
{
    return Guarded([&]() -> int {
        if (!Stream || !Stream->read || !Stream->write || !Stream->rewind)
            return VORKAL_E_ARGUMENT;
        TSettings Settings;
        if (const int Status = SettingsOf(Options, Settings); Status != VORKAL_OK)
            return Status;

        // First reading: the size and the CRC the header holds, and the bytes that choose the transform.
        TProgress Progress{Stream->progress, Stream->user};
        TCallbackSource Source(*Stream, &Progress);
        std::uint8_t Head[ClassifyHeadLength];
        std::size_t HeadGot = 0;
        std::int64_t Size = 0;
        TCrc32 Crc;
        {
            auto Buffer = std::make_unique<std::uint8_t[]>(std::size_t(1) << 16);
            for (std::size_t Got; (Got = Source.Read(Buffer.get(), std::size_t(1) << 16)) > 0;) {
                if (Progress.Cancelled)
                    return VORKAL_E_CANCELLED;
                if (HeadGot < sizeof Head) {
                    const std::size_t Take = std::min(Got, sizeof Head - HeadGot);
                    std::memcpy(Head + HeadGot, Buffer.get(), Take);
                    HeadGot += Take;
                }
                Crc.Add(Buffer.get(), Got);
                Size += std::int64_t(Got);
                if (Size > MaxOriginalSize)
                    return VORKAL_E_TOO_LARGE;
            }
            if (Source.Error() != 0)
                return VORKAL_E_IO;
        }
        TTransform Transform = TTransform::None;
        if (const int Status = TransformFor(Settings, Head, HeadGot, Size, Transform); Status != VORKAL_OK)
            return Status;
        const std::uint32_t FirstCrc = Crc.Result();
        if (Stream->rewind(Stream->user) != 0)
            return VORKAL_E_IO;
        Source.Restart();

        const std::vector<std::uint8_t> Header =
            EncodeHeader(Settings.SettingsByte, Transform, Settings.Name, std::int32_t(Size), FirstCrc);
        if (Stream->write(Stream->user, Header.data(), Header.size()) != 0)
            return VORKAL_E_IO;
        Progress.Total = std::uint64_t(Size);
        TCallbackSink Sink(*Stream);
        const bool Never = false;
        std::uint32_t SecondCrc = 0;
        const int Status =
            RunCompression(Settings, Transform, std::int32_t(Size), Source, Sink, Progress, Never, SecondCrc);
        // The header went out with the first reading's CRC.
        return Progress.Finish(Status == VORKAL_OK && SecondCrc != FirstCrc ? VORKAL_E_CHANGED : Status);
    });
}

int vorkal_decompress_stream_(const vorkal_stream* Stream, vorkal_info* Info, size_t Size, uint64_t MemoryLimit)
{
    return Guarded([&]() -> int {
        if (!Stream || !Stream->read || !Stream->write || (Info && Size < FirstInfoSize))
            return VORKAL_E_ARGUMENT;
        TCallbackSource Source(*Stream, nullptr);
        // The fixed part up to the name's length, then the name and the two sizes.
        std::uint8_t Head[MaxHeaderLength];
        std::size_t Got = Source.Read(Head, 7);
        if (Got == 7)
            Got += Source.Read(Head + 7, std::size_t(Head[6]) + 8);
        if (Source.Error() != 0)
            return VORKAL_E_IO;
        THeader Header;
        std::size_t Length = 0;
        if (const int Status = ReadHeaderOf(Head, Got, Header, Length); Status != VORKAL_OK)
            return Status;
        FillInfo(Header, Length, Info, Size);
        if (MemoryLimit > 0 && TProcess::MostMemory(Header.SettingsByte) > MemoryLimit)
            return VORKAL_E_MEMORY_LIMIT;

        // Told as the file's bytes are decoded: the coded stream may be far shorter.
        TProgress Progress{Stream->progress, Stream->user, std::uint64_t(Header.OriginalSize)};
        TCallbackSource Coded(*Stream, nullptr);
        TCallbackSink Sink(*Stream);
        const bool Never = false;
        // Read again, the stream starts with its header, which was read above.
        std::function<bool()> Rewind;
        if (Stream->rewind)
            Rewind = [Stream, &Coded, Length] {
                if (Stream->rewind(Stream->user) != 0)
                    return false;
                Coded.Restart();
                std::uint8_t Skipped[MaxHeaderLength];
                return Coded.Read(Skipped, Length) == Length;
            };
        return Progress.Finish(RunRestore(Header, Coded, Sink, Progress, Never, std::move(Rewind)));
    });
}

int vorkal_decoder_create(vorkal_decoder** Decoder, uint64_t MemoryLimit)
{
    return Guarded([&]() -> int {
        if (!Decoder)
            return VORKAL_E_ARGUMENT;
        *Decoder = nullptr;
        auto Made = std::make_unique<vorkal_decoder>();
        Made->Start(MemoryLimit);
        *Decoder = Made.release();
        return VORKAL_OK;
    });
}

int vorkal_decoder_push(vorkal_decoder* Decoder, const void* In, size_t N, void* Out, size_t Cap, size_t* Produced)
{
    return Guarded([&]() -> int {
        if (!Decoder || (!In && N > 0) || (!Out && Cap > 0) || !Produced)
            return VORKAL_E_ARGUMENT;
        return Decoder->Push(static_cast<const std::uint8_t*>(In), N, false, static_cast<std::uint8_t*>(Out), Cap,
                             *Produced);
    });
}

int vorkal_decoder_finish(vorkal_decoder* Decoder, void* Out, size_t Cap, size_t* Produced)
{
    return Guarded([&]() -> int {
        if (!Decoder || (!Out && Cap > 0) || !Produced)
            return VORKAL_E_ARGUMENT;
        return Decoder->Push(nullptr, 0, true, static_cast<std::uint8_t*>(Out), Cap, *Produced);
    });
}

void vorkal_decoder_free(vorkal_decoder* Decoder) { delete Decoder; }

} // extern "C"
