#pragma once
#include <cstdint>
#include <cstdio>

// The coder's byte stream: one byte at a time through the stdio buffer.
// Only the worker touches the stream while a job runs, hence the unlocked calls.
// In memory, fmemopen and open_memstream give the same stream without a second class.
class TByteStream {
public:
    explicit TByteStream(std::FILE* F) : File(F) {}
    void Put(int c) { putc_unlocked(c, File); }
    // Reads past the end (or after a read error) yield 255: the decoder's last window relies on it.
    // They are counted on the rare path only, so a byte read costs the one test it always did.
    int Get()
    {
        const int c = getc_unlocked(File);
        if (c != EOF) [[likely]]
            return c;
        ++PastEnd;
        return 255;
    }
    // How many reads found the end of the stream (or an error) so far.
    std::int64_t ReadsPastEnd() const { return PastEnd; }

private:
    std::FILE* File;
    std::int64_t PastEnd = 0;
};
