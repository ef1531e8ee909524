/*
 * Builds the About box and keeps its picture matched to the screen. The constructor stacks picture
 * and version label in one layout; showEvent picks the picture again before each display, and a
 * mouse press ends the dialog through accept.
 */
#include "main/FormAbout.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace vorkal {

TFormAbout::TFormAbout(QWidget* Parent) : QDialog(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("FormAbout");
    setWindowTitle("About");
    setStyleSheet("background: black");
    Image = new QLabel(this);
    Image->setObjectName("Image");
    Image->setPixmap(Picture(devicePixelRatioF()));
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

QPixmap TFormAbout::Picture(qreal Ratio)
{
    QPixmap Result(Ratio > 1 ? ":/about@2x.png" : ":/about.png");
    // The ratio tells Qt how many image pixels make one logical pixel, so the double-size picture
    // still covers 320 x 240 in the label.
    Result.setDevicePixelRatio(Ratio > 1 ? 2.0 : 1.0);
    return Result;
}

// The screen, and with it the ratio, may have changed since the box was made.
void TFormAbout::showEvent(QShowEvent* Event)
{
    Image->setPixmap(Picture(devicePixelRatioF()));
    QDialog::showEvent(Event);
}

void TFormAbout::mousePressEvent(QMouseEvent*) { accept(); }

} // namespace vorkal
