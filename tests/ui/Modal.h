#pragma once
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

// Answers the modal windows a test provokes, in order: every time a modal window is shown,
// the next answer records what it says and acts on it, from a fresh event inside the
// window's own event loop.
class TModalAnswers : public QObject {
public:
    using TAnswer = std::function<void(QWidget*)>;

    TModalAnswers() { qApp->installEventFilter(this); }
    ~TModalAnswers() override { qApp->removeEventFilter(this); }

    void Then(TAnswer Answer) { Answers.push_back(std::move(Answer)); }
    // Presses the message box button with this role (Yes, No, Ok).
    void Press(QMessageBox::StandardButton Button)
    {
        Then([Button](QWidget* W) {
            auto* Box = qobject_cast<QMessageBox*>(W);
            if (Box && Box->button(Button))
                Box->button(Button)->click();
            else if (auto* Dialog = qobject_cast<QDialog*>(W))
                Dialog->reject(); // not the window expected: the test fails on what Seen holds
        });
    }
    bool AllAnswered() const { return Next == Answers.size(); }

    std::vector<std::string> Seen;    // "Caption: Text" of a message box, else the object name
    std::vector<std::string> Details; // the detail text of each message box

protected:
    bool eventFilter(QObject* Object, QEvent* Event) override
    {
        auto* W = qobject_cast<QWidget*>(Object);
        if (Event->type() != QEvent::Show || !W || !W->isWindow() || !W->isModal())
            return false;
        if (auto* Box = qobject_cast<QMessageBox*>(W)) {
            Seen.push_back((Box->windowTitle() + ": " + Box->text()).toStdString());
            Details.push_back(Box->informativeText().toStdString());
        } else
            Seen.push_back(W->objectName().toStdString());
        if (Next < Answers.size())
            QTimer::singleShot(0, W, [Answer = Answers[Next++], W] { Answer(W); });
        return false;
    }

private:
    std::vector<TAnswer> Answers;
    std::size_t Next = 0;
};
