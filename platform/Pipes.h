#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace vorkal {

// Reading streams (pipes, terminals, standard input) in a way that a signal can always end:
// every wait for data waits on a wake-up pipe too, so a signal ends it whichever thread it
// lands on and whenever it comes. OpenWakeups before the first wait (again to forget the
// wake-ups of an earlier run); WakeWaiters may be called in a signal handler.
void OpenWakeups();
void WakeWaiters();

// The descriptor of standard input ("-") or of the stream Path, opened without waiting for a
// writer (the wait is the reader's, which a signal ends); -1 with errno.
int OpenStreamSource(const std::string& Path);
void CloseStreamSource(int Source);

// A path by which a job opens the file behind a descriptor (standard input's regular file).
std::string DescriptorPath(int Fd);
// Standard input's descriptor.
inline constexpr int StandardInputDescriptor = 0;

// The folder for spools: $TMPDIR when it names one, else /tmp.
std::string SpoolFolder();

enum class TSpoolResult {
    Ok,
    Cancelled,
    ReadError,    // of the source (Code)
    CannotCreate, // the spool, in SpoolFolder() (Code)
    WriteError,   // to the spool (Code)
    TooLarge,     // more than the limit came
};

// A copy of a stream in an unlinked temporary file: it needs no cleaning up, whatever ends
// the process.
class TSpool {
public:
    TSpool() = default;
    TSpool(const TSpool&) = delete;
    TSpool& operator=(const TSpool&) = delete;
    ~TSpool();
    // Reads Source to its end, or until Stop says so or more than Limit bytes came.
    TSpoolResult Fill(int Source, std::int64_t Limit, int& Code, const std::function<bool()>& Stop);
    std::string Path() const { return DescriptorPath(Fd); }

private:
    int Fd = -1;
};

// A pipe read as it comes, as a stdio stream that owns the reader (and the descriptor when
// Owned): each read waits together with the wake-up pipe, and ends with EINTR once Stop says
// so; the first 64 KiB are kept, so that the header can be looked at and read again from the
// start. Null with errno if the stream cannot be made.
std::FILE* OpenPipeStream(int Fd, bool Owned, std::function<bool()> Stop);

// The path of the regular file Stream writes to ("tar c dir | vorkal-cli > dir.vkl"); empty
// for a pipe, a terminal or a file that no longer has a name.
std::string RegularFileNameOf(std::FILE* Stream);
// Where a regular file on standard input is read from: its offset, or -1 when standard input
// is no regular file.
std::int64_t RegularInputOffset();

} // namespace vorkal
