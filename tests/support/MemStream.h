#pragma once
#include "job/StdioStreams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>
#ifdef _WIN32
#include <atomic>
#include <filesystem>
#include <string>
#include <windows.h>
#endif

namespace vorkal {

#ifdef _WIN32
// No memory streams here: a temporary file that the C runtime removes when it is closed ("D").
inline std::filesystem::path ScratchName()
{
    static std::atomic<unsigned> Count{0};
    return std::filesystem::temp_directory_path() /
           ("vorkal-mem-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(Count++));
}
inline std::FILE* OpenScratchFile() { return _wfopen(ScratchName().c_str(), L"w+bD"); }
#endif

// A stdio stream over memory, with the source and sink a job reads and writes through.
class TMemWriter {
public:
#ifdef _WIN32
    TMemWriter() : File(OpenScratchFile())
#else
    TMemWriter() : File(open_memstream(&Buffer, &Size))
#endif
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
#ifdef _WIN32
        std::vector<std::uint8_t> Bytes;
        std::fflush(File);
        std::rewind(File);
        for (int c; (c = std::fgetc(File)) != EOF;)
            Bytes.push_back(static_cast<std::uint8_t>(c));
        std::fclose(File);
        File = nullptr;
        return Bytes;
#else
        std::fclose(File);
        File = nullptr;
        return std::vector<std::uint8_t>(Buffer, Buffer + Size);
#endif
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
#ifdef _WIN32
        // Written, then opened again for reading only, as a memory stream of "rb" is.
        const std::filesystem::path Name = ScratchName();
        if (std::FILE* Out = _wfopen(Name.c_str(), L"wb")) {
            std::fwrite(Data.data(), 1, Data.size(), Out);
            std::fclose(Out);
        }
        File = _wfopen(Name.c_str(), L"rbD");
#else
        // fmemopen refuses an empty buffer.
        if (Data.empty())
            File = std::fopen("/dev/null", "rb");
        else
            File = fmemopen(Data.data(), Data.size(), "rb");
#endif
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
