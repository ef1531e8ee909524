#include "main/FormMain.h"
#include "platform/StandardStreams.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

using namespace vorkal;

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
    QApplication::setDesktopFileName("vorkal"); // the desktop entry, and the app id on Wayland
    QApplication::setWindowIcon(QIcon(":/icons/vorkal.svg"));
    CatchTerminationSignals();
    // Arguments are bytes; QApplication may have taken its own options out of argv.
    QStringList Arguments;
    for (int i = 1; i < argc; ++i)
        Arguments << QFile::decodeName(argv[i]);
    try {
        // Interrupted or asked to end: cancel a running job (its partial output goes) and quit.
        // Listening starts before the window exists, whose construction may already show a
        // message box and wait in it.
        std::unique_ptr<TFormMain> FormMain;
        bool Stopped = false;
        QSocketNotifier Notifier(SignalPipe[1], QSocketNotifier::Read);
        QObject::connect(&Notifier, &QSocketNotifier::activated, [&] {
            char Byte;
            [[maybe_unused]] const ssize_t Read = read(SignalPipe[1], &Byte, 1);
            Stopped = true;
            if (FormMain)
                FormMain->CancelJob();
            App.exit(128 + LastSignal); // also ends a message box's loop
        });
        FormMain = std::make_unique<TFormMain>(Arguments);
        if (Stopped)
            return 128 + LastSignal;
        FormMain->show();
        const int Status = App.exec();
        return Status != 0 ? Status : FormMain->ExitStatus();
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "vorkal: %s\n", Error.what());
        QMessageBox Box(QMessageBox::Critical, "Error", QString::fromLocal8Bit(Error.what()), QMessageBox::Ok);
        Box.setTextFormat(Qt::PlainText);
        Box.exec();
        return 1;
    }
}
