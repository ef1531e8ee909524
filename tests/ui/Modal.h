#pragma once
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

// Answers the modal windows a test provokes, in order: each answer waits for the next
// modal widget to appear, records what it said, and acts on it.
class TModalAnswers {
public:
    using TAnswer = std::function<void(QWidget*)>;

    ~TModalAnswers() { Timer.stop(); }

    // Queues an answer; a message box is recorded as "Caption: Text".
    void Then(TAnswer Answer)
    {
        Answers.push_back(std::move(Answer));
        if (!Timer.isActive()) {
            Timer.setInterval(10);
            QObject::connect(&Timer, &QTimer::timeout, [this] { Poll(); });
            Timer.start();
        }
    }
    // Presses the message box button with this role (Yes, No, Ok).
    void Press(QMessageBox::StandardButton Button)
    {
        Then([Button](QWidget* W) {
            auto* Box = qobject_cast<QMessageBox*>(W);
            if (Box && Box->button(Button))
                Box->button(Button)->click();
            else if (auto* Dialog = qobject_cast<QDialog*>(W))
                Dialog->reject(); // not the window expected: the test fails on what Seen holds
            else
                W->close();
        });
    }
    bool AllAnswered() const { return Next == Answers.size(); }

    std::vector<std::string> Seen;

private:
    void Poll()
    {
        QWidget* W = QApplication::activeModalWidget();
        if (!W || W == Last || Next >= Answers.size())
            return;
        Last = W;
        if (auto* Box = qobject_cast<QMessageBox*>(W))
            Seen.push_back((Box->windowTitle() + ": " + Box->text()).toStdString());
        else
            Seen.push_back(W->objectName().toStdString());
        // Answered from a fresh event: an answer that opens the next modal window must not
        // block this timer, which watches for that window too.
        QTimer::singleShot(0, W, [Answer = Answers[Next++], W] { Answer(W); });
    }

    std::vector<TAnswer> Answers;
    std::size_t Next = 0;
    QPointer<QWidget> Last;
    QTimer Timer;
};
