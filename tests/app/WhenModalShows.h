#pragma once
// Answers a modal window from inside its own event loop: the call that shows it returns once
// the answer has closed it.

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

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
