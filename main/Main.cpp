#include "main/FormMain.h"
#include "main/StandardStreams.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <exception>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A signal only writes a byte here; the event loop reads it and ends the program in order.
int SignalPipe[2] = {-1, -1};
volatile std::sig_atomic_t LastSignal = 0;

void OnSignal(int Signal)
{
    LastSignal = Signal;
    const char Byte = 1;
    [[maybe_unused]] const ssize_t Written = write(SignalPipe[0], &Byte, 1);
}

void CatchTerminationSignals()
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0)
        return;
    struct sigaction Action {};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    for (int Signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(Signal, &Action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    // Before Qt opens anything: its warnings go to descriptor 2, whatever that holds.
    if (!OpenStandardStreams())
        return 1;
    QApplication App(argc, argv);
    QApplication::setApplicationName("VORKAL");
    QApplication::setApplicationVersion(VORKAL_VERSION);
    QApplication::setWindowIcon(QIcon(":/icons/vorkal.svg"));
    CatchTerminationSignals();
    // Arguments are bytes; QApplication may have taken its own options out of argv.
    QStringList Arguments;
    for (int i = 1; i < argc; ++i)
        Arguments << QFile::decodeName(argv[i]);
    try {
        TFormMain FormMain(Arguments);
        // Interrupted or asked to end: cancel a running job (its partial output goes) and quit.
        QSocketNotifier Notifier(SignalPipe[1], QSocketNotifier::Read);
        QObject::connect(&Notifier, &QSocketNotifier::activated, [&] {
            char Byte;
            [[maybe_unused]] const ssize_t Read = read(SignalPipe[1], &Byte, 1);
            FormMain.CancelJob();
            App.exit(128 + LastSignal);
        });
        FormMain.show();
        return App.exec();
    } catch (const std::exception& Error) {
        QMessageBox::critical(nullptr, "Error", QString::fromLocal8Bit(Error.what()));
        return 1;
    }
}
