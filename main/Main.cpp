#include "main/FormMain.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <exception>

int main(int argc, char** argv)
{
    QApplication App(argc, argv);
    QApplication::setApplicationName("VORKAL");
    QApplication::setWindowIcon(QIcon(":/icons/vorkal.svg"));
    // Arguments are bytes; QApplication may have taken its own options out of argv.
    QStringList Arguments;
    for (int i = 1; i < argc; ++i)
        Arguments << QFile::decodeName(argv[i]);
    try {
        TFormMain FormMain(Arguments);
        FormMain.show();
        return App.exec();
    } catch (const std::exception& Error) {
        QMessageBox::critical(nullptr, "Error", QString::fromLocal8Bit(Error.what()));
        return 1;
    }
}
