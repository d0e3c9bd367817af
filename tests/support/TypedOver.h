#pragma once
// The operator types into a line while a question nobody asked for is due: the kit types, and
// follows the question from inside its own event loop: whether it came up while keys were typed,
// how long the keyboard had been still when it did, whether keys typed just before it appeared
// (Return, Space, "y", Enter, Alt+Y, Alt+A, Alt+C, delivered once it is up) answered it, and
// answers it with AAnswer once its buttons take keys again. Keys go where the operator's would:
// into the line, or into the question once one is up.

#include "ui/UMsgDlg.h"
#include "tests/support/WaitFor.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>

class TTypedOver : public QObject
{
public:
    // AAnswer: what the operator does once the question takes keys; by default Return (its
    // default button).
    explicit TTypedOver(QLineEdit *ALine, std::function<void(QDialog *)> AAnswer = {})
        : FLine(ALine), FAnswer(std::move(AAnswer))
    {
        if (!FAnswer)
            FAnswer = [](QDialog *ABox) { QTest::keyClick(ABox->focusWidget() ? ABox->focusWidget() : ABox, Qt::Key_Return); };
        FTypist = new QTimer(this);
        connect(FTypist, &QTimer::timeout, this, [this] { TypeOne(); });
        auto *Watch = new QTimer(this);
        connect(Watch, &QTimer::timeout, this, [this] { Tick(); });
        Watch->start(2);
    }

    // Types ACount keys, AGapMs apart, and returns one gap after the last; the question is due
    // meanwhile. The keys come from a timer, as the operator's come from outside: a question that
    // waits in an event loop of its own does not stop them.
    void Type(int ACount, int AGapMs)
    {
        FLeft = ACount;
        FTyping = true;
        if (AGapMs <= 0) {
            while (FTyping)
                TypeOne();
            return;
        }
        TypeOne();
        FTypist->start(AGapMs);
        WaitFor([this] { return !FTyping; }, ACount * AGapMs + 20000);
    }

    bool CameUpWhileTyping = false;
    qint64 StillWhenUp = -1;  // ms since the last typed key when it came up; -1: not yet
    bool AnsweredEarly = false;  // a key typed before it appeared answered it
    bool Answered = false;  // AAnswer ran
    QString Typed;  // the keys typed
    QString Text;  // the question's text (a message box's)
    QElapsedTimer SinceKey;

private:
    void TypeOne()
    {
        if (FLeft <= 0) {
            FTypist->stop();
            FTyping = false;
            return;
        }
        --FLeft;
        const char Key = char('a' + Typed.size() % 26);
        Typed += QChar(Key);
        SinceKey.start();
        // As typed: into the window in front, which is the question once one is up.
        QWidget *Front = QApplication::activeModalWidget();
        QTest::keyClick(Front ? (Front->focusWidget() ? Front->focusWidget() : Front) : FLine, Key);
    }

    static bool TakesKeys(QDialog *ABox)
    {
        for (QPushButton *Button : ABox->findChildren<QPushButton *>())
            if (Button->isVisible() && !Button->isEnabled())
                return false;
        return true;
    }

    void Tick()
    {
        auto *Box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!Box || !Box->isVisible())
            return;
        if (Box != FSeen) {
            FSeen = Box;
            CameUpWhileTyping = FTyping;
            StillWhenUp = SinceKey.isValid() ? SinceKey.elapsed() : 0;
            if (const auto *Msg = dynamic_cast<const TAppMsgForm *>(Box))
                Text = Msg->Text();
            QPointer<QDialog> Guard(Box);
            for (const Qt::Key Key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Y, Qt::Key_Enter})
                if (Guard)
                    QTest::keyClick(Box->focusWidget() ? Box->focusWidget() : Box, Key);
            for (const Qt::Key Key : {Qt::Key_Y, Qt::Key_A, Qt::Key_C})
                if (Guard)
                    QTest::keyClick(Box, Key, Qt::AltModifier);
            AnsweredEarly = !Guard || !Guard->isVisible();
            return;
        }
        if (!Answered && TakesKeys(Box)) {
            Answered = true;
            FAnswer(Box);
        }
    }

    QLineEdit *FLine;
    std::function<void(QDialog *)> FAnswer;
    QPointer<QDialog> FSeen;
    QTimer *FTypist = nullptr;
    int FLeft = 0;  // keys still to type
    bool FTyping = false;
};
