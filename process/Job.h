#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

// Model memory in the high nibble (4..11: 4 MB..512 MB), maximum order in the low (2..15).
inline bool ValidSettingsByte(std::int32_t Value) { return Value >= 0x42 && Value <= 0xBF && (Value & 15) >= 2; }

// How a job ended. The front ends turn it into a message; only Done leaves a result.
enum class TJobOutcome {
    Done,
    Cancelled,
    OutOfMemory, // the model's table could not be allocated
    ReadError,   // the input could not be read
    InputChanged, // the input grew or shrank after its size went into the header
    WriteError,  // the output could not be written (disk full, I/O error)
    Corrupt,     // the coded stream ran out long before the promised size: damaged data
};

// One job: filled by a front end before the worker starts, read by the worker once.
// The front end owns both streams; the worker only borrows them.
struct TJobRecord {
    bool IsArchive = false;              // set: decompress InFile's coded stream; clear: compress
    std::int32_t SettingsByte = 0x74;    // packed memory and order, valid 0x42..0xBF, low nibble >= 2
    std::int32_t TransformType = 0;      // block transform code 0..5
    std::int32_t ShortestMatch = 11;     // minimum LZP match, 2..255; compression only
    std::int32_t OriginalSize = 0;       // bytes of uncompressed data, 0..2^31 - 1
    std::FILE* InFile = nullptr;
    std::FILE* OutFile = nullptr;

    // Shared while the worker runs: it adds the bytes it handled, a display takes them.
    std::atomic<std::int64_t> Progress{0};
    // Written by the worker before it ends, only when Outcome is Done.
    std::uint32_t ResultCrc = 0;
    TJobOutcome Outcome = TJobOutcome::Done;
    int ErrorCode = 0; // errno of a read or write error, for the message
};
