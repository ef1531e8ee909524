#pragma once
#include "engine/ByteStream.h"
#include "engine/HashTable.h"
#include "process/Format.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace vorkal {

// How many bytes a worker handles between two calls of a job's OnProgress, at least: a call
// waits for the token that crosses the mark, and a repeat is one token of up to a block.
constexpr std::int64_t ProgressStep = std::int64_t(1) << 20;

// How a job ended. The front ends turn it into a message; only Done leaves a result.
enum class TJobOutcome {
    Done,
    Cancelled,
    OutOfMemory,  // the model's table could not be allocated
    ReadError,    // the input could not be read
    InputChanged, // the input grew or shrank after its size went into the header
    WriteError,   // the output could not be written (disk full, I/O error)
    Corrupt,      // the coded stream is not one an encoder wrote for this size: it ran out,
                  // went on past its end, or holds tokens no encoder writes
    TrailingData, // the coded stream is whole and restores to the stored CRC, but bytes follow it
};

// One job: filled by a front end before the worker starts, read by the worker once.
// The front end owns the source, the sink and the table's memory; the worker only borrows them.
struct TJobRecord {
    bool IsArchive = false;                          // set: decompress In's coded stream; clear: compress
    std::int32_t SettingsByte = DefaultSettingsByte; // see TSettingsByte
    TTransform TransformType = TTransform::None;
    std::int32_t ShortestMatch = DefaultShortestMatch; // compression only
    std::int32_t OriginalSize = 0;                     // bytes of uncompressed data, 0..2^31 - 1
    TByteSource* In = nullptr;
    TByteSink* Out = nullptr;
    const TTableMemory* Memory = &DefaultTableMemory();
    // A restore whose coded stream goes on past where a stream of this size ends is read once
    // more, cut where it should end, to tell bytes added after a whole container from a
    // damaged stream: RewindIn puts In back at the stream's first byte (false when it cannot
    // be read again, as a pipe), and the cut stream must restore to StoredCrc. Without
    // RewindIn such a stream is Corrupt.
    std::function<bool()> RewindIn;
    std::uint32_t StoredCrc = 0;
    // Set: a restore writes its bytes as it decodes them, flushed at least every 128 KiB (a
    // block of a transformed file once it is whole), for a reader waiting on a pipe. Bytes of
    // a damaged block may then be out before the job ends Corrupt. Clear: each block goes out
    // whole, once it is seen to be sound.
    bool WriteAsDecoded = false;

    // Shared while the worker runs: it adds the bytes it handled, a display takes them.
    std::atomic<std::int64_t> Progress{0};
    // Called on the worker's thread, between tokens, each time it has handled ProgressStep more
    // bytes: for a front end that runs the job on its own thread (TProcess::Execute), which has
    // no other moment to look at Progress or to call Terminate.
    std::function<void()> OnProgress;
    // Written by the worker before it ends, only when Outcome is Done.
    std::uint32_t ResultCrc = 0;
    TJobOutcome Outcome = TJobOutcome::Done;
    // With Corrupt: the coded stream ran out before the file was restored, as one cut short
    // does (damage can end it so too, but a cut within its last bytes may show as damage).
    bool RanOut = false;
    int ErrorCode = 0; // errno of a failure of the job's files, for the message

    // Back to a new record's values; the atomic Progress makes the record unassignable.
    void Reset()
    {
        IsArchive = false;
        SettingsByte = DefaultSettingsByte;
        TransformType = TTransform::None;
        ShortestMatch = DefaultShortestMatch;
        OriginalSize = 0;
        In = nullptr;
        Out = nullptr;
        Memory = &DefaultTableMemory();
        RewindIn = nullptr;
        StoredCrc = 0;
        WriteAsDecoded = false;
        Progress = 0;
        OnProgress = nullptr;
        ResultCrc = 0;
        Outcome = TJobOutcome::Done;
        RanOut = false;
        ErrorCode = 0;
    }
};

} // namespace vorkal
