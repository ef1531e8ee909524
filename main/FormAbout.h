#pragma once
#include <QDialog>
#include <QPixmap>

class QLabel;

namespace vorkal {

// The About box: a fixed 320 x 240 picture on black, the version under it; any mouse button closes it.
class TFormAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* Parent = nullptr);

    // The picture for a screen of this device pixel ratio: drawn at twice the size from a
    // ratio above 1, so that it stays sharp on a scaled screen.
    static QPixmap Picture(qreal Ratio);

protected:
    void showEvent(QShowEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;

private:
    QLabel* Image;
};

} // namespace vorkal
