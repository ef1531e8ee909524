/*
 * Gives tests a stream whose errors come through stdio itself, so that code under test meets them
 * as it would on a real device. The C library calls Read and Write with the object as cookie, and
 * both count their bytes in Done. The object must therefore stay at its address while the stream
 * is open.
 */
#pragma once
#include "job/StdioStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vorkal {

// A stdio stream that fails for real: writes after Limit bytes fail with ENOSPC, and reads
// fail with EIO once Limit bytes of Data were delivered.
class TFailStream {
public:
    TFailStream(const char* Mode, std::size_t Limit, std::vector<unsigned char> Data = {})
        : Limit(Limit), Data(std::move(Data))
    {
        cookie_io_functions_t Io{};
        Io.read = &TFailStream::Read;
        Io.write = &TFailStream::Write;
        File = fopencookie(this, Mode, Io);
        std::setvbuf(File, nullptr, _IOFBF, 512);
        StdioSource = TStdioSource(File);
        StdioSink = TStdioSink(File);
    }
    // Closing flushes buffered output through Write, which still needs the members.
    ~TFailStream() { std::fclose(File); }
    std::FILE* Handle() const { return File; }
    TByteSource& Source() { return StdioSource; }
    TByteSink& Sink() { return StdioSink; }

private:
    static ssize_t Write(void* Cookie, const char*, size_t Size)
    {
        auto* S = static_cast<TFailStream*>(Cookie);
        // A chunk that would cross Limit is refused whole: with Limit 1000 and Done 900, 200 bytes
        // fail and Done stays 900.
        if (S->Done + Size > S->Limit) {
            errno = ENOSPC;
            return -1;
        }
        S->Done += Size;
        return static_cast<ssize_t>(Size);
    }
    static ssize_t Read(void* Cookie, char* Buffer, size_t Size)
    {
        auto* S = static_cast<TFailStream*>(Cookie);
        if (S->Done >= S->Limit) {
            errno = EIO;
            return -1;
        }
        // With 10 bytes of Data, Limit 4 delivers 4 and then EIO; Limit 20 delivers 10 and then 0,
        // a normal end of file.
        std::size_t n = std::min({Size, S->Limit - S->Done, S->Data.size() - S->Done});
        std::memcpy(Buffer, S->Data.data() + S->Done, n);
        S->Done += n;
        return static_cast<ssize_t>(n);
    }

    std::size_t Limit, Done = 0;
    std::vector<unsigned char> Data;
    std::FILE* File;
    TStdioSource StdioSource;
    TStdioSink StdioSink;
};

} // namespace vorkal
