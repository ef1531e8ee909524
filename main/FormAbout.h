#pragma once
#include <QDialog>

// The About box: a fixed 320 x 240 picture on black, the version under it; any mouse button closes it.
class TFormAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* Parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* Event) override;
};
