/*
 * Makes sure descriptors 0 to 2 are occupied at startup, and answers questions about what a stdio
 * stream is connected to by asking the system about its descriptor.
 */
#include "platform/StandardStreams.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorkal {

bool OpenStandardStreams(TClosedStreams* Closed)
{
    for (int Fd = 0; Fd <= 2; ++Fd) {
        // Only EBADF means closed. Going upwards matters: with 0 and 2 closed, 0 is filled first,
        // so the next open can return 2.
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

bool IsTerminal(std::FILE* Stream) { return isatty(fileno(Stream)) == 1; }

bool SameTerminal(std::FILE* A, std::FILE* B)
{
    struct stat Sa, Sb;
    return IsTerminal(A) && IsTerminal(B) && fstat(fileno(A), &Sa) == 0 && fstat(fileno(B), &Sb) == 0 &&
           Sa.st_rdev == Sb.st_rdev;
}

int TerminalColumns(std::FILE* Stream)
{
    winsize Size{};
    return ioctl(fileno(Stream), TIOCGWINSZ, &Size) == 0 ? Size.ws_col : 0;
}

bool PipeReaderGone(std::FILE* Stream)
{
    // No events are requested because poll reports POLLERR regardless, and the zero timeout makes
    // this a check that never waits.
    pollfd Check{fileno(Stream), 0, 0};
    return poll(&Check, 1, 0) == 1 && (Check.revents & POLLERR) != 0;
}

} // namespace vorkal
