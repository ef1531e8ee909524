#pragma once
#include <cstdio>

// The coder's byte stream: one byte at a time through the stdio buffer.
// Only the worker touches the stream while a job runs, hence the unlocked calls.
// In memory, fmemopen and open_memstream give the same stream without a second class.
class TByteStream {
public:
    explicit TByteStream(std::FILE* F) : File(F) {}
    void Put(int c) { putc_unlocked(c, File); }
    // Reads past the end (or after a read error) yield 255: the decoder's last window relies on it.
    int Get()
    {
        const int c = getc_unlocked(File);
        return c == EOF ? 255 : c;
    }
    std::FILE* Handle() const { return File; }

private:
    std::FILE* File;
};
