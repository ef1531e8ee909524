#include "platform/Pipes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vorkal {

namespace {

// Written by WakeWaiters; a thread waiting for a pipe's data waits on this too.
int CancelRead = -1;
std::atomic<int> CancelWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

} // namespace

void WakeWaiters()
{
    const int Fd = CancelWrite;
    if (Fd >= 0) {
        const int Saved = errno;
        [[maybe_unused]] const ssize_t Ignored = write(Fd, "x", 1);
        errno = Saved;
    }
}

void OpenWakeups()
{
    if (int Pipe[2]; CancelRead < 0 && pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        CancelRead = Pipe[0];
        CancelWrite = Pipe[1];
    }
    for (char Drain[64]; CancelRead >= 0 && read(CancelRead, Drain, sizeof Drain) > 0;) {
    }
}

int OpenStreamSource(const std::string& Path)
{
    return Path == "-" ? StandardInputDescriptor : open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

void CloseStreamSource(int Source)
{
    if (Source != StandardInputDescriptor)
        close(Source);
}

std::string DescriptorPath(int Fd) { return "/proc/self/fd/" + std::to_string(Fd); }

std::string SpoolFolder()
{
    const char* Folder = std::getenv("TMPDIR");
    return Folder && *Folder ? Folder : "/tmp";
}

TSpool::~TSpool()
{
    if (Fd >= 0)
        close(Fd);
}

TSpoolResult TSpool::Fill(int Source, std::int64_t Limit, int& Code, const std::function<bool()>& Stop)
{
    std::string Template = SpoolFolder() + "/vorkal-cli.XXXXXX";
    Fd = mkostemp(Template.data(), O_CLOEXEC);
    if (Fd < 0)
        return Code = errno, TSpoolResult::CannotCreate;
    unlink(Template.c_str());
    char Buffer[1 << 16];
    std::int64_t Total = 0;
    for (;;) {
        // Wait for data together with the cancel pipe: read() alone could block for ever on a
        // pipe that no one writes to, and a signal that came just before it would be lost.
        pollfd Wait[2] = {{Source, POLLIN, 0}, {CancelRead, POLLIN, 0}};
        if (poll(Wait, 2, -1) < 0 && errno != EINTR)
            return Code = errno, TSpoolResult::ReadError;
        if (Stop())
            return TSpoolResult::Cancelled;
        if (Wait[0].revents == 0)
            continue;
        const ssize_t Got = read(Source, Buffer, sizeof Buffer);
        if (Got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (Got < 0)
            return Code = errno, TSpoolResult::ReadError;
        if (Got == 0)
            return lseek(Fd, 0, SEEK_SET) == 0 ? TSpoolResult::Ok : (Code = errno, TSpoolResult::WriteError);
        Total += Got;
        if (Total > Limit)
            return TSpoolResult::TooLarge; // not worth filling the disk with
        for (ssize_t Done = 0; Done < Got;) {
            const ssize_t Put = write(Fd, Buffer + Done, std::size_t(Got - Done));
            if (Put < 0 && errno != EINTR)
                return Code = errno, TSpoolResult::WriteError;
            Done += Put > 0 ? Put : 0;
        }
    }
}

namespace {

// A pipe read as it comes, as a stdio stream: each read waits for data together with the
// cancel pipe, so that a signal ends the wait on whichever thread it lands, and the first
// 64 KiB are kept, so that the header can be looked at and read again from the start.
class TPipeReader {
public:
    TPipeReader(int Fd, bool Owned, std::function<bool()> Stop) : Fd(Fd), Owned(Owned), Stop(std::move(Stop)) {}
    // The stream, owning this reader; null if it cannot be made.
    std::FILE* Open()
    {
        static const cookie_io_functions_t Calls{[](void* Self, char* Buffer, std::size_t Size) {
                                                     return static_cast<TPipeReader*>(Self)->Read(Buffer, Size);
                                                 },
                                                 nullptr,
                                                 [](void* Self, off64_t* Where, int Whence) {
                                                     return static_cast<TPipeReader*>(Self)->Seek(*Where, Whence);
                                                 },
                                                 [](void* Self) {
                                                     delete static_cast<TPipeReader*>(Self);
                                                     return 0;
                                                 }};
        return fopencookie(this, "rb", Calls);
    }
    ~TPipeReader()
    {
        if (Owned)
            close(Fd);
    }

private:
    static constexpr std::size_t Kept = 1 << 16;

    ssize_t Read(char* Buffer, std::size_t Size)
    {
        if (Position < std::int64_t(Start.size())) {
            const std::size_t Part = std::min(Size, Start.size() - std::size_t(Position));
            std::memcpy(Buffer, Start.data() + Position, Part);
            Position += std::int64_t(Part);
            return ssize_t(Part);
        }
        for (;;) {
            pollfd Wait[2] = {{Fd, POLLIN, 0}, {CancelRead, POLLIN, 0}};
            if (poll(Wait, 2, -1) < 0 && errno != EINTR)
                return -1;
            if (Stop())
                return errno = EINTR, -1;
            if (Wait[0].revents == 0)
                continue;
            const ssize_t Got = read(Fd, Buffer, Size);
            if (Got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (Got > 0 && Position == std::int64_t(Start.size()) && Start.size() < Kept)
                Start.insert(Start.end(), Buffer,
                             Buffer + std::min<std::size_t>(std::size_t(Got), Kept - Start.size()));
            Position += Got > 0 ? Got : 0;
            return Got;
        }
    }
    // Only within the bytes kept, and only while all that was read is kept.
    int Seek(off64_t& Where, int Whence)
    {
        const std::int64_t Target = Whence == SEEK_SET ? Where : Whence == SEEK_CUR ? Position + Where : -1;
        const bool AllKept = Position <= std::int64_t(Start.size());
        if (Target == Position || (AllKept && Target >= 0 && Target <= std::int64_t(Start.size()))) {
            Position = Target;
            Where = Target;
            return 0;
        }
        errno = ESPIPE;
        return -1;
    }

    const int Fd;
    const bool Owned;
    const std::function<bool()> Stop;
    std::vector<char> Start; // the first bytes read
    std::int64_t Position = 0;
};

} // namespace

std::FILE* OpenPipeStream(int Fd, bool Owned, std::function<bool()> Stop)
{
    auto* Reader = new TPipeReader(Fd, Owned, std::move(Stop));
    std::FILE* Stream = Reader->Open();
    if (!Stream) {
        const int Code = errno;
        delete Reader;
        errno = Code;
    }
    return Stream;
}

std::string RegularFileNameOf(std::FILE* Stream)
{
    struct stat St;
    const int Fd = fileno(Stream);
    if (Fd < 0 || fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || St.st_nlink == 0)
        return std::string();
    std::error_code Error;
    const std::filesystem::path Target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(Fd), Error);
    return Error || !Target.is_absolute() ? std::string() : Target.string();
}

std::int64_t RegularInputOffset()
{
    struct stat St;
    if (fstat(StandardInputDescriptor, &St) != 0 || !S_ISREG(St.st_mode))
        return -1;
    return lseek(StandardInputDescriptor, 0, SEEK_CUR);
}

} // namespace vorkal
