#include "main/FormMain.h"
#include "platform/Signals.h"
#include "platform/StandardStreams.h"
#include "window/CommandLine.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

using namespace vorkal;

int main(int argc, char** argv)
{
    // Before Qt opens anything: its warnings go to descriptor 2, whatever that holds.
    if (!OpenStandardStreams())
        return 1;
    // Help and the version before Qt starts, which needs a display; a refusal once Qt has
    // taken its own options (-platform, -style...) out of argv.
    if (const TCommandLine Line = ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        Line.Action == TCommandLine::Help || Line.Action == TCommandLine::Version)
        return PrintAnswer(Line, VORKAL_VERSION);
    QApplication App(argc, argv);
    QApplication::setApplicationName("VORKAL");
    QApplication::setApplicationVersion(VORKAL_VERSION);
    QApplication::setDesktopFileName("vorkal"); // the desktop entry, and the app id on Wayland
    QApplication::setWindowIcon(QIcon(":/icons/vorkal.svg"));
    const int SignalDescriptor = WatchTerminationSignals();
    // Arguments are bytes; QApplication may have taken its own options out of argv.
    QStringList Arguments;
    for (int i = 1; i < argc; ++i)
        Arguments << QFile::decodeName(argv[i]);
    if (const TCommandLine Line = ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        Line.Action == TCommandLine::Refused)
        return PrintAnswer(Line, VORKAL_VERSION);
    try {
        // Interrupted or asked to end: cancel a running job (its partial output goes) and quit.
        // Listening starts before the window exists, whose construction may already show a
        // message box and wait in it.
        std::unique_ptr<TFormMain> FormMain;
        int Stopped = 0; // the signal
        QSocketNotifier Notifier(SignalDescriptor, QSocketNotifier::Read);
        QObject::connect(&Notifier, &QSocketNotifier::activated, [&] {
            Stopped = TakeTerminationSignal();
            if (FormMain)
                FormMain->CancelJob();
            App.exit(128 + Stopped); // also ends a message box's loop
        });
        FormMain = std::make_unique<TFormMain>(Arguments);
        if (Stopped != 0)
            return 128 + Stopped;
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
