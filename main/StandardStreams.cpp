#include "main/StandardStreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool OpenStandardStreams()
{
    for (int Fd = 0; Fd <= 2; ++Fd) {
        if (fcntl(Fd, F_GETFD) != -1 || errno != EBADF)
            continue;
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
