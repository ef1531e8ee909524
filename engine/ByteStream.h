#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vorkal {

// Where the codec's bytes come from and go to: memory, a file of the platform layer, or a
// caller's callbacks. The codec itself never touches a file.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    // Up to Size bytes into Buffer; fewer only at the end of the data or on a failure.
    virtual std::size_t Read(std::uint8_t* Buffer, std::size_t Size) = 0;
    // The system's error code of a failed read (EIO when there is none), 0 while none failed.
    virtual int Error() const = 0;
};

class TByteSink {
public:
    virtual ~TByteSink() = default;
    // All Size bytes, or false (and Error() tells why).
    virtual bool Write(const std::uint8_t* Buffer, std::size_t Size) = 0;
    // Passes on what the sink holds back, where it holds anything back.
    virtual bool Flush() { return true; }
    virtual int Error() const = 0;
};

// Bytes in memory, read once from the start.
class TMemorySource final : public TByteSource {
public:
    TMemorySource(const void* Data, std::size_t Size) : Next(static_cast<const std::uint8_t*>(Data)), Left(Size) {}
    std::size_t Read(std::uint8_t* Buffer, std::size_t Size) override
    {
        const std::size_t n = std::min(Size, Left);
        if (n > 0)
            std::memcpy(Buffer, Next, n);
        Next += n;
        Left -= n;
        return n;
    }
    int Error() const override { return 0; }

private:
    const std::uint8_t* Next;
    std::size_t Left;
};

// Appends to a growing buffer.
class TMemorySink final : public TByteSink {
public:
    bool Write(const std::uint8_t* Buffer, std::size_t Size) override
    {
        Bytes.insert(Bytes.end(), Buffer, Buffer + Size);
        return true;
    }
    int Error() const override { return 0; }
    std::vector<std::uint8_t> Bytes;
};

// The coder's byte stream over a source or a sink, one byte at a time through its own
// buffer, so that a byte costs one test on the common path. Only the worker touches it
// while a job runs.
class TByteStream {
public:
    explicit TByteStream(TByteSource& In) : Source(&In), Next(Buffer), End(Buffer) {}
    explicit TByteStream(TByteSink& Out) : Sink(&Out), Next(Buffer), End(Buffer + Capacity) {}
    TByteStream(const TByteStream&) = delete;
    TByteStream& operator=(const TByteStream&) = delete;

    void Put(int c)
    {
        if (Next == End) [[unlikely]]
            Drain();
        *Next++ = static_cast<std::uint8_t>(c);
    }
    // Reads past the end (or after a read error) yield 255: the decoder's last window relies on it.
    // They are counted on the rare path only, so a byte read costs the one test it always did.
    int Get()
    {
        if (Next != End) [[likely]]
            return *Next++;
        return Refill();
    }
    // Hands the buffered bytes to the sink and flushes it; false when the sink failed, now or before.
    bool Flush()
    {
        Drain();
        Failed = Failed || !Sink->Flush();
        return !Failed;
    }
    // Whether a write or a read failed so far, and the code the sink or source gave.
    bool HasFailed() const { return Failed; }
    int Error() const { return Source ? Source->Error() : Sink->Error(); }
    // How many reads found the end of the stream (or an error) so far.
    std::int64_t ReadsPastEnd() const { return PastEnd; }
    // How many bytes of the source Get has returned so far.
    std::int64_t BytesRead() const { return Filled - (End - Next); }

private:
    static constexpr std::size_t Capacity = std::size_t(1) << 16;

    // Off the per-byte path, so that it does not weigh on the coder's inlining.
    [[gnu::noinline, gnu::cold]] void Drain()
    {
        const auto Size = static_cast<std::size_t>(Next - Buffer);
        if (Size > 0 && !Failed && !Sink->Write(Buffer, Size))
            Failed = true;
        Next = Buffer;
    }
    [[gnu::noinline, gnu::cold]] int Refill()
    {
        const std::size_t Got = Failed || PastEnd > 0 ? 0 : Source->Read(Buffer, Capacity);
        if (Got == 0) {
            Failed = Failed || Source->Error() != 0;
            ++PastEnd;
            return 255;
        }
        Filled += static_cast<std::int64_t>(Got);
        Next = Buffer;
        End = Buffer + Got;
        return *Next++;
    }

    TByteSource* Source = nullptr;
    TByteSink* Sink = nullptr;
    std::uint8_t* Next;
    std::uint8_t* End;
    std::int64_t PastEnd = 0;
    std::int64_t Filled = 0;
    bool Failed = false;
    std::uint8_t Buffer[Capacity];
};

} // namespace vorkal
