#include <QApplication>
#include <gtest/gtest.h>

// Window tests run in one QApplication on the offscreen platform.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A time format with AM/PM, where a length of time shown as a clock time would give itself away.
    qunsetenv("LC_ALL");
    qputenv("LC_TIME", "en_US.UTF-8");
    QApplication App(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
