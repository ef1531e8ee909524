#pragma once
#include "process/Block.h"
#include "process/Crc32.h"
#include "process/Job.h"
#include "process/Lzp.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace vorkal {

// The worker of one job: compresses In into the coded stream on Out, or decodes the
// coded stream on In into Out, block by block (BlockSize), with the CRC-32 of the
// raw bytes. It reads the job record once, when constructed; it writes Progress as it goes,
// and Outcome (and ResultCrc when the job is Done) before it ends. About 16 MiB, beside the
// LZP layer's 8.25 MiB of tables: allocate it on the heap. Pause takes effect only at LZP
// token boundaries, so a paused worker holds nothing the front end needs; cancellation there
// too, and after a block is read. A decompression is Done only when it has written exactly
// OriginalSize bytes and the coded stream ended exactly where the encoder ended it; a stream
// that runs out (read more than three bytes past its end), or whose tokens no encoder
// writes, stops it as Corrupt before the damaged block is written (but for what a job that
// writes as it decodes has written of it).
class TProcess {
public:
    // Throws std::invalid_argument for a job without a source, a sink or table memory, and for
    // settings no job may run with (a ShortestMatch below 1 would never advance the LZP layer,
    // one above 255 breaks what the decoder relies on; an invalid settings byte has no table
    // size).
    explicit TProcess(TJobRecord& Job);
    ~TProcess(); // terminates a running job and waits for it
    // The most memory a job of these settings allocates: the worker itself (its LZP tables
    // and block buffers), its coder and the coder's table. What a front end budgets per job.
    static std::uint64_t MostMemory(std::int32_t SettingsByte);
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    // Runs the job on its own thread, then OnDone there. Once per worker.
    void Start(std::function<void()> OnDone);
    // Runs the job on the calling thread.
    void Execute();
    void SetPaused(bool On);
    // Whether the worker is waiting at a token boundary because it is paused: from then until
    // it is resumed it touches nothing, Progress included.
    bool IsHeld() const { return Held.load(); }
    void Terminate();
    void Wait();

private:
    friend struct TProcessMonitor;
    TJobOutcome Compress();
    // Decodes Source into Sink. Ended is set to the bytes the decoder took (reads past the end
    // included) when it produced the whole job, or failed within its last bytes; else -1.
    // Short is set when the stream ran out before the whole job was produced.
    TJobOutcome Decompress(TByteSource& Source, TByteSink& Sink, std::int64_t& Ended, bool& Short);
    // Whether In, cut a few bytes before where the decoder Ended, is a whole stream that
    // restores to the stored CRC: then the bytes behind it were added to a whole container.
    bool EndsBeforeTrailingData(std::int64_t Ended);
    bool Checkpoint();
    // Records errno (or Code) for the message and passes Outcome on.
    TJobOutcome Failed(TJobOutcome Outcome, int Code = 0);

    TJobRecord& Job;
    TCrc32 Crc;
    TLzp Lzp;
    std::uint8_t BlockBuf[BlockSize];
    std::uint8_t WorkBuf[BlockSize];
    std::uint32_t CallBase = 0;
    std::int32_t Params[2]; // {HashBits, MaxOrder}, handed to the coder
    const bool IsArchive;
    const TTransform TransformType;
    const std::int32_t ShortestMatch, OriginalSize;
    TByteSource& In;
    TByteSink& Out;
    const TTableMemory& Memory;

    std::atomic<bool> Terminated{false}, Paused{false}, Held{false};
    std::mutex Gate;
    std::condition_variable GateChanged;
    std::thread Thread;
};

} // namespace vorkal
