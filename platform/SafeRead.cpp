#include "platform/SafeRead.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorkal {

TReadStatus ReadRegularFile(const std::string& Path, std::size_t Limit, std::string& Bytes)
{
    Bytes.clear();
    // What is not a regular file is not opened at all: a device may act on its open.
    struct stat St;
    if (stat(Path.c_str(), &St) != 0)
        return TReadStatus::Unreadable;
    if (!S_ISREG(St.st_mode))
        return TReadStatus::NotRegular;
    // The name may change kind in between: O_NONBLOCK keeps a FIFO's open from waiting, and
    // the descriptor decides.
    const int Fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0)
        return TReadStatus::Unreadable;
    TReadStatus Status = fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) ? TReadStatus::Ok : TReadStatus::NotRegular;
    if (Status == TReadStatus::Ok) {
        // One byte past the limit tells a longer file, even one that grows while it is read.
        Bytes.resize(Limit + 1);
        std::size_t Got = 0;
        while (Got < Bytes.size()) {
            const ssize_t Count = read(Fd, Bytes.data() + Got, Bytes.size() - Got);
            if (Count < 0 && errno == EINTR)
                continue;
            if (Count < 0)
                Status = TReadStatus::Unreadable;
            if (Count <= 0)
                break;
            Got += std::size_t(Count);
        }
        if (Status == TReadStatus::Ok && Got > Limit)
            Status = TReadStatus::TooLarge;
        Bytes.resize(Status == TReadStatus::Unreadable ? 0 : std::min(Got, Limit));
    }
    close(Fd);
    return Status;
}

} // namespace vorkal
