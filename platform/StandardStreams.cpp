#include "platform/StandardStreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vorkal {

bool OpenStandardStreams(TClosedStreams* Closed)
{
    for (int Fd = 0; Fd <= 2; ++Fd) {
        if (fcntl(Fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (Closed)
            (Fd == 0 ? Closed->In : Fd == 1 ? Closed->Out : Closed->Err) = true;
        // The lowest free number: Fd itself, since the ones below it are open by now.
        const int Null = open("/dev/null", O_RDWR | O_NOCTTY);
        if (Null < 0)
            return false;
        if (Null != Fd) {
            const bool Moved = dup2(Null, Fd) == Fd;
            close(Null);
            if (!Moved)
                return false;
        }
    }
    return true;
}

} // namespace vorkal
