#include "main/FormAbout.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

TFormAbout::TFormAbout(QWidget* Parent) : QDialog(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("FormAbout");
    setWindowTitle("About");
    setStyleSheet("background: black");
    auto* Image = new QLabel(this);
    Image->setObjectName("Image");
    Image->setPixmap(QPixmap(":/about.png"));
    Image->setFixedSize(320, 240);
    auto* Version = new QLabel("Version " + QApplication::applicationVersion(), this);
    Version->setObjectName("Version");
    Version->setStyleSheet("color: white");
    Version->setAlignment(Qt::AlignCenter);
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 6);
    Layout->setSizeConstraint(QLayout::SetFixedSize);
    Layout->addWidget(Image);
    Layout->addWidget(Version);
}

void TFormAbout::mousePressEvent(QMouseEvent*) { accept(); }
