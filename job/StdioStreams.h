/*
 * Adapts stdio streams to the byte source and sink a job works through; each object keeps its
 * first error as an errno value and never closes its FILE.
 */
#pragma once
#include "engine/ByteStream.h"

#include <cerrno>
#include <cstdio>

namespace vorkal {

// A job's source and sink over stdio streams, which the front ends' files still are.
class TStdioSource final : public TByteSource {
public:
    explicit TStdioSource(std::FILE* F = nullptr) : File(F) {}
    std::size_t Read(std::uint8_t* Buffer, std::size_t Size) override
    {
        const std::size_t Got = std::fread(Buffer, 1, Size, File);
        // A short count is also how a plain end of file looks, so ferror decides; EIO keeps a
        // failure from reading as 0.
        if (Got < Size && std::ferror(File) && Code == 0)
            Code = errno ? errno : EIO;
        return Got;
    }
    int Error() const override { return Code; }

private:
    std::FILE* File;
    int Code = 0;
};

class TStdioSink final : public TByteSink {
public:
    explicit TStdioSink(std::FILE* F = nullptr) : File(F) {}
    bool Write(const std::uint8_t* Buffer, std::size_t Size) override
    {
        return std::fwrite(Buffer, 1, Size, File) == Size || Fail();
    }
    // Buffered bytes may fail only here, and ferror still remembers an earlier failed write.
    bool Flush() override { return (std::fflush(File) == 0 && !std::ferror(File)) || Fail(); }
    int Error() const override { return Code; }

private:
    // Returns false so that it can end the callers' || chains.
    bool Fail()
    {
        if (Code == 0)
            Code = errno ? errno : EIO;
        return false;
    }
    std::FILE* File;
    int Code = 0;
};

} // namespace vorkal
