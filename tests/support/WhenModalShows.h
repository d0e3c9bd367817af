#pragma once
// Answers modal windows from inside their own event loops: the call that shows one returns once
// the answer has closed it.

#include "ui/UMsgDlg.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// Runs AAnswer on the modal dialog once it is up; one nobody answers is ended after 5 s.
inline void WhenModalShows(std::function<void(QDialog *)> AAnswer)
{
    QTimer::singleShot(0, [AAnswer] {
        auto *Box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(Box, nullptr);
        QPointer<QDialog> Guard = Box;
        QTimer::singleShot(5000, [Guard] {
            if (Guard)
                Guard->done(-1);
        });
        AAnswer(Box);
    });
}

// Answers the modal windows that come up one after another, each with the next answer; one left
// over is ended after 10 s so that a test never hangs. A window shown again (a question asked
// once more) counts as a new one after NextModalRound. Answered() counts the answers used.
class TModalAnswers : public QObject
{
public:
    explicit TModalAnswers(std::vector<std::function<void(QDialog *)>> AAnswers) : FAnswers(std::move(AAnswers))
    {
        auto *Timer = new QTimer(this);
        connect(Timer, &QTimer::timeout, this, [this] { Tick(); });
        Timer->start(5);
        FStarted.start();
    }
    int Answered() const { return FNext; }

private:
    void Tick()
    {
        auto *Box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!Box || !Box->isVisible())
            return;
        if ((Box != FLast || FLastRound != Round(Box)) && FNext < int(FAnswers.size())) {
            FLast = Box;
            FLastRound = Round(Box);
            FStarted.restart();
            FAnswers[FNext++](Box);
        } else if (FStarted.elapsed() > 10000) {  // unanswered, or its answer failed
            const auto *Msg = dynamic_cast<const TAppMsgForm *>(Box);
            ADD_FAILURE() << "a window was left open: " << Box->windowTitle().toStdString() << " "
                          << (Msg ? Msg->Text().toStdString() : std::string());
            Box->done(-1);
        }
    }
    // Every showing of a window is marked by a property value of its own.
    int Round(QDialog *ABox)
    {
        if (!ABox->property("answerRound").isValid())
            ABox->setProperty("answerRound", ++FRounds);
        return ABox->property("answerRound").toInt();
    }

    std::vector<std::function<void(QDialog *)>> FAnswers;
    int FNext = 0;
    int FRounds = 0;
    QPointer<QDialog> FLast;
    int FLastRound = 0;
    QElapsedTimer FStarted;
};

// Marks the window so that its next showing counts as a new one for TModalAnswers.
inline void NextModalRound(QDialog *ABox)
{
    ABox->setProperty("answerRound", QVariant());
}
