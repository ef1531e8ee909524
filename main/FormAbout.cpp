#include "main/FormAbout.h"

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
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->addWidget(Image);
    setFixedSize(320, 240);
}

void TFormAbout::mousePressEvent(QMouseEvent*) { accept(); }
