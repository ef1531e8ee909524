#include "process/Process.h"
#include "engine/Codec.h"
#include "process/Transforms.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>

namespace vorkal {

namespace {

// The decoder reads four bytes ahead and the encoder's final byte covers one of them, so a
// stream this system wrote is never read more than three bytes past its end. One read more
// and the stream is certainly damaged (or cut short): decoding on would only turn the 255s
// that follow the end into garbage, up to the 2 GiB a header can promise.
constexpr std::int64_t MaxReadsPastEnd = 3;

bool RanOut(const TByteStream& In) { return In.ReadsPastEnd() > MaxReadsPastEnd; }

// Whether a decoder that has produced the whole job stands where the encoder left its stream:
// its window is then the encoder's final byte, the top byte of the interval's low end, and
// the three reads past the end. Anything else, bytes left over behind the stream included,
// was not written by the encoder. (Rarely a byte behind the stream fits: read as one more
// byte with the right top byte, it changes the last bits decoded, which the CRC then tells.)
bool EndsAsWritten(const TCodec& Decoder, const TByteStream& In)
{
    return In.ReadsPastEnd() == MaxReadsPastEnd && Decoder.Code >> 24 == Decoder.Low >> 24;
}

// A decoder that fails this close to the end of its job may have read bytes behind the stream
// in place of the 255s its last reads expect: that changes the last bits decoded, the length
// of a long last match among them.
constexpr std::int64_t NearTheEnd = 1 << 16;

// How many bytes the decoder has taken, the reads past the end included.
std::int64_t Position(const TByteStream& In) { return In.BytesRead() + In.ReadsPastEnd(); }

// The first Left bytes of a source.
class TCutSource final : public TByteSource {
public:
    TCutSource(TByteSource& In, std::int64_t Left) : In(In), Left(Left) {}
    std::size_t Read(std::uint8_t* Buffer, std::size_t Size) override
    {
        const std::size_t Got = In.Read(Buffer, std::size_t(std::min<std::int64_t>(std::int64_t(Size), Left)));
        Left -= std::int64_t(Got);
        return Got;
    }
    int Error() const override { return In.Error(); }

private:
    TByteSource& In;
    std::int64_t Left;
};

class TNullSink final : public TByteSink {
public:
    bool Write(const std::uint8_t*, std::size_t) override { return true; }
    int Error() const override { return 0; }
};

// The job's coder, or null when its model's table cannot be allocated.
std::unique_ptr<TCodec> MakeCodec(TCodec::TMode Mode, const std::int32_t Params[2], TByteStream& Stream,
                                  std::int64_t JobBytes, const TTableMemory& Memory)
{
    try {
        return std::make_unique<TCodec>(Mode, Params, Stream, JobBytes, Memory);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// A restore that writes as it decodes: the most bytes it holds back from its sink.
constexpr std::int32_t PieceSize = 1 << 17;

// Writes a restored block out: whole, or in flushed pieces of at most PieceSize bytes as the
// decoder produces them (Add, Continue), for a reader that waits on the other end.
class TBlockWriter {
public:
    TBlockWriter(TByteSink& Sink, const std::uint8_t* Block, bool InPieces)
        : Sink(Sink), Block(Block), InPieces(InPieces)
    {
    }
    void Add(std::int64_t Bytes) { Decoded += std::int32_t(Bytes); }
    bool Continue() { return Decoded - Written < PieceSize || WriteUpTo(Decoded); }
    // The block's first Length bytes are final: what is not out yet goes, and the next block
    // starts.
    bool Finish(std::int32_t Length)
    {
        const bool Ok = WriteUpTo(Length);
        Written = Decoded = 0;
        return Ok;
    }
    bool HasFailed() const { return Failed; }

private:
    bool WriteUpTo(std::int32_t End)
    {
        for (std::int32_t Size; Written < End; Written += Size) {
            Size = InPieces ? std::min(End - Written, PieceSize) : End - Written;
            if (!Sink.Write(Block + Written, std::size_t(Size)) || (InPieces && !Sink.Flush()))
                return Failed = true, false;
        }
        return true;
    }

    TByteSink& Sink;
    const std::uint8_t* Block;
    const bool InPieces;
    std::int32_t Decoded = 0, Written = 0;
    bool Failed = false;
};

} // namespace

// What a job must be given; a job without it is refused like one with impossible settings.
template <class T>
T& Required(T* Given, const char* What)
{
    if (!Given)
        throw std::invalid_argument(What);
    return *Given;
}

// Source is the coded stream when decoding, null when encoding. Early, when set, writes the
// block's bytes as they are decoded.
struct TProcessMonitor {
    TProcess& Worker;
    const TByteStream* Source;
    TBlockWriter* Early = nullptr;
    std::int64_t Unreported = 0; // bytes handled since OnProgress was last called
    void Add(std::int64_t Bytes)
    {
        Worker.Job.Progress.fetch_add(Bytes, std::memory_order_relaxed);
        Unreported += Bytes;
        if (Early)
            Early->Add(Bytes);
    }
    // Bytes decoded after the stream ran out are never written.
    bool Continue()
    {
        if (Unreported >= ProgressStep) [[unlikely]] {
            Unreported = 0;
            if (Worker.Job.OnProgress)
                Worker.Job.OnProgress();
        }
        return Worker.Checkpoint() && !(Source && RanOut(*Source)) && (!Early || Early->Continue());
    }
};

TProcess::TProcess(TJobRecord& Job)
    : Job(Job), Params{TSettingsByte(Job.SettingsByte).HashBits(), TSettingsByte(Job.SettingsByte).Order()},
      IsArchive(Job.IsArchive), TransformType(Job.TransformType), ShortestMatch(Job.ShortestMatch),
      OriginalSize(Job.OriginalSize), In(Required(Job.In, "no source")), Out(Required(Job.Out, "no sink")),
      Memory(Required(Job.Memory, "no table memory"))
{
    if (!TSettingsByte(Job.SettingsByte).Valid())
        throw std::invalid_argument("settings byte out of range");
    if (!IsArchive && (ShortestMatch < 1 || ShortestMatch > TLzp::MaxShortestMatch))
        throw std::invalid_argument("shortest match outside 1..255");
    if (OriginalSize < 0)
        throw std::invalid_argument("negative size");
}

std::uint64_t TProcess::MostMemory(std::int32_t SettingsByte)
{
    return sizeof(TProcess) + sizeof(TLzp::TTables) + sizeof(TCodec) +
           THashTable::MostBytes(TSettingsByte(SettingsByte).HashBits());
}

TProcess::~TProcess()
{
    if (Thread.joinable()) {
        Terminate();
        Wait();
    }
}

void TProcess::Start(std::function<void()> OnDone)
{
    Thread = std::thread([this, OnDone = std::move(OnDone)] {
        if (Terminated.load())
            Job.Outcome = TJobOutcome::Cancelled;
        else
            Execute();
        if (OnDone)
            OnDone();
    });
}

void TProcess::Execute()
{
    if (!IsArchive) {
        Job.Outcome = Compress();
        return;
    }
    std::int64_t Ended = -1;
    bool Short = false;
    Job.Outcome = Decompress(In, Out, Ended, Short);
    const bool EndedWrong = (Job.Outcome == TJobOutcome::Corrupt && Ended >= 0) ||
                            (Job.Outcome == TJobOutcome::Done && Job.ResultCrc != Job.StoredCrc);
    if (EndedWrong && Job.RewindIn && EndsBeforeTrailingData(Ended))
        Job.Outcome = TJobOutcome::TrailingData;
    Job.RanOut = Short && Job.Outcome == TJobOutcome::Corrupt;
}

bool TProcess::EndsBeforeTrailingData(std::int64_t Ended)
{
    // A stream this system wrote ends three reads before its decoder's last; bytes behind it,
    // read in place of the 255s, may change the last bits decoded and with them the reads
    // that follow, so the end is looked for nearby, where it was found most often first (over
    // 400 containers with bytes added: 3 back in 3 of 4, 9 at most). Each look decodes the
    // whole stream again, on this failure's path only.
    for (const std::int64_t Back : {3, 4, 2, 5, 6, 7, 8, 9, 10}) {
        const std::int64_t End = Ended - Back;
        if (End < 0 || !Job.RewindIn())
            continue;
        Crc = TCrc32();
        CallBase = 0;
        Lzp.Reset();
        Job.Progress = 0;
        TCutSource Cut(In, End);
        TNullSink Nothing;
        std::int64_t Again = -1;
        bool Short = false;
        const TJobOutcome Outcome = Decompress(Cut, Nothing, Again, Short);
        if (Outcome == TJobOutcome::Done && Crc.Result() == Job.StoredCrc)
            return true;
        // Cut one byte late, the stream may still end as written: the CRC tells.
        if (Outcome != TJobOutcome::Corrupt && Outcome != TJobOutcome::Done)
            return false;
    }
    return false;
}

void TProcess::SetPaused(bool On)
{
    std::lock_guard Lock(Gate);
    Paused = On;
    GateChanged.notify_all();
}

void TProcess::Terminate()
{
    std::lock_guard Lock(Gate);
    Terminated = true;
    GateChanged.notify_all();
}

void TProcess::Wait()
{
    if (Thread.joinable())
        Thread.join();
}

TJobOutcome TProcess::Failed(TJobOutcome Outcome, int Code)
{
    Job.ErrorCode = Code ? Code : (errno ? errno : EIO);
    return Outcome;
}

bool TProcess::Checkpoint()
{
    if (Paused.load(std::memory_order_relaxed)) {
        std::unique_lock Lock(Gate);
        Held = true;
        GateChanged.wait(Lock, [this] { return !Paused || Terminated; });
        Held = false;
    }
    return !Terminated.load(std::memory_order_relaxed);
}

TJobOutcome TProcess::Compress()
{
    TByteStream Coded(Out);
    std::unique_ptr<TCodec> Codec = MakeCodec(TCodec::Encode, Params, Coded, OriginalSize, Memory);
    if (!Codec)
        return TJobOutcome::OutOfMemory;
    TProcessMonitor Monitor{*this, nullptr};
    std::int64_t Total = 0;
    for (;;) {
        // Every block but the last must be full: a source reads until it is.
        const auto Count = static_cast<std::int32_t>(In.Read(BlockBuf, BlockSize));
        if (In.Error() != 0)
            return Failed(TJobOutcome::ReadError, In.Error());
        // Filling a block from a slow source takes a while, and a source may give up part way
        // when the job is stopped meanwhile: the stop comes before any of the block is coded.
        if (Terminated.load(std::memory_order_relaxed))
            return TJobOutcome::Cancelled;
        if (Count < 1)
            break;
        // The header already promised OriginalSize bytes: a file that grew cannot be stored.
        Total += Count;
        if (Total > OriginalSize)
            return TJobOutcome::InputChanged;
        Crc.Add(BlockBuf, std::size_t(Count));
        ForwardTransform(TransformType, BlockBuf, WorkBuf, Count, CallBase);
        if (!Lzp.EncodeBlock(BlockBuf, Count, ShortestMatch, *Codec, Monitor))
            return TJobOutcome::Cancelled;
        if (Coded.HasFailed())
            return Failed(TJobOutcome::WriteError, Coded.Error());
    }
    if (Total != OriginalSize)
        return TJobOutcome::InputChanged;
    Codec->Finish();
    if (!Coded.Flush())
        return Failed(TJobOutcome::WriteError, Coded.Error());
    Job.ResultCrc = Crc.Result();
    return TJobOutcome::Done;
}

TJobOutcome TProcess::Decompress(TByteSource& Source, TByteSink& Sink, std::int64_t& Ended, bool& Short)
{
    TByteStream Coded(Source);
    std::unique_ptr<TCodec> Codec = MakeCodec(TCodec::Decode, Params, Coded, OriginalSize, Memory);
    if (!Codec)
        return TJobOutcome::OutOfMemory;
    // The inverse of a transform needs the whole block, so only an untransformed one can be
    // written as it is decoded.
    TBlockWriter Writer(Sink, BlockBuf, Job.WriteAsDecoded);
    TProcessMonitor Monitor{*this, &Coded, Job.WriteAsDecoded && TransformType == TTransform::None ? &Writer : nullptr};
    std::int64_t Produced = 0;
    while (Produced < OriginalSize) {
        std::int32_t Length = 0;
        const TLzp::TDecoded Block = Lzp.DecodeBlock(BlockBuf, OriginalSize - Produced, *Codec, Length, Monitor);
        if (Coded.HasFailed())
            return Failed(TJobOutcome::ReadError, Coded.Error());
        if (Writer.HasFailed())
            return Failed(TJobOutcome::WriteError, Sink.Error());
        // A stopped block is neither transformed nor written further.
        if (Block == TLzp::TDecoded::Stopped && Terminated.load())
            return TJobOutcome::Cancelled;
        if (Block != TLzp::TDecoded::Whole || RanOut(Coded)) {
            Short = RanOut(Coded);
            if (OriginalSize - (Produced + Length) <= NearTheEnd)
                Ended = Position(Coded);
            return TJobOutcome::Corrupt;
        }
        // The last block is written only once the stream is seen to end where the encoder ended it
        // (what was written as it was decoded excepted).
        if (Produced + Length == OriginalSize && !EndsAsWritten(*Codec, Coded)) {
            Ended = Position(Coded);
            return TJobOutcome::Corrupt;
        }
        InverseTransform(TransformType, BlockBuf, WorkBuf, Length, CallBase);
        Crc.Add(BlockBuf, std::size_t(Length));
        if (!Writer.Finish(Length))
            return Failed(TJobOutcome::WriteError, Sink.Error());
        Produced += Length;
    }
    Ended = Position(Coded);
    if (OriginalSize == 0 && !EndsAsWritten(*Codec, Coded))
        return TJobOutcome::Corrupt;
    if (!Sink.Flush())
        return Failed(TJobOutcome::WriteError, Sink.Error());
    Job.ResultCrc = Crc.Result();
    return TJobOutcome::Done;
}

} // namespace vorkal
