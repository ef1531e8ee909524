#pragma once
#include "job/StdioStreams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace vorkal {

// A stdio stream over memory, with the source and sink a job reads and writes through.
class TMemWriter {
public:
    TMemWriter() : File(open_memstream(&Buffer, &Size))
    {
        if (!File)
            throw std::runtime_error("open_memstream failed");
    }
    ~TMemWriter()
    {
        if (File)
            std::fclose(File);
        std::free(Buffer);
    }
    std::FILE* Handle() const { return File; }
    TByteSink& Sink() { return StdioSink; }
    // Closes the stream and returns everything written to it.
    std::vector<std::uint8_t> Take()
    {
        std::fclose(File);
        File = nullptr;
        return std::vector<std::uint8_t>(Buffer, Buffer + Size);
    }

private:
    char* Buffer = nullptr;
    std::size_t Size = 0;
    std::FILE* File;
    TStdioSink StdioSink{File};
};

class TMemReader {
public:
    explicit TMemReader(const std::vector<std::uint8_t>& Bytes) : Data(Bytes)
    {
        // fmemopen refuses an empty buffer.
        if (Data.empty())
            File = std::fopen("/dev/null", "rb");
        else
            File = fmemopen(Data.data(), Data.size(), "rb");
        if (!File)
            throw std::runtime_error("fmemopen failed");
        StdioSource = TStdioSource(File);
    }
    ~TMemReader() { std::fclose(File); }
    std::FILE* Handle() const { return File; }
    TByteSource& Source() { return StdioSource; }

private:
    std::vector<std::uint8_t> Data;
    std::FILE* File;
    TStdioSource StdioSource;
};

} // namespace vorkal
