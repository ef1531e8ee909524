#include "platform/StandardStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vorkal;

namespace {

// Each case runs in a child that starts with some of descriptors 0-2 closed; the child
// reports by its exit status what it found afterwards: 0 when every closed one is /dev/null
// now and every open one is still what it was, and each one is said to be closed exactly when
// it was.
int Child(const std::vector<int>& Closed)
{
    struct stat Null, Before[3];
    if (stat("/dev/null", &Null) != 0)
        return 100;
    for (int Fd = 0; Fd < 3; ++Fd)
        if (fstat(Fd, &Before[Fd]) != 0)
            return 101;
    for (int Fd : Closed)
        close(Fd);
    TClosedStreams Said;
    if (!OpenStandardStreams(&Said))
        return 102;
    for (int Fd = 0; Fd < 3; ++Fd) {
        struct stat Now;
        if (fstat(Fd, &Now) != 0)
            return 10 + Fd;
        const bool WasClosed = std::find(Closed.begin(), Closed.end(), Fd) != Closed.end();
        if ((Fd == 0 ? Said.In : Fd == 1 ? Said.Out : Said.Err) != WasClosed)
            return 40 + Fd;
        const struct stat& Expected = WasClosed ? Null : Before[Fd];
        if (Now.st_dev != Expected.st_dev || Now.st_ino != Expected.st_ino || Now.st_rdev != Expected.st_rdev)
            return 20 + Fd;
    }
    // Nothing else was left open by the way: the next descriptor is the lowest above 2.
    const int Next = open("/dev/null", O_RDONLY);
    return Next == 3 ? 0 : 30;
}

TEST(StandardStreams, ClosedOnesBecomeDevNullAndOpenOnesStay)
{
    const std::vector<std::vector<int>> Cases = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& Closed : Cases) {
        SCOPED_TRACE(testing::PrintToString(Closed));
        const pid_t Pid = fork();
        ASSERT_GE(Pid, 0);
        if (Pid == 0) {
            // Whatever else the test program holds open stays out of the count below.
            for (int Fd = 3; Fd < 1024; ++Fd)
                close(Fd);
            _exit(Child(Closed));
        }
        int Status = 0;
        ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
        ASSERT_TRUE(WIFEXITED(Status));
        EXPECT_EQ(WEXITSTATUS(Status), 0);
    }
}

} // namespace
