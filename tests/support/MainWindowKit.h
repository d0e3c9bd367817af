#pragma once
// The main window for offscreen tests: built around a real station in the test's namespace and
// private home (the windows of one test program share its database), at a fixed density and
// size, with DejaVu Sans as the UI font; the text of the message box a call opens; and answers
// for a row of modal windows; the window's controls by their object names.

#include "ui/UMsgDlg.h"
#include "window/Unit1.h"
#include "window/Unit1Parts.h"
#include "tests/support/NamedChild.h"
#include "tests/support/WhenModalShows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

inline std::unique_ptr<TForm1> MakeMainWindow(int APPI = 96, QSize ASize = QSize(1200, 800))
{
    QApplication::setFont(QFont("DejaVu Sans", 9));
    SetMainWindowPPI(APPI);
    AppClosing = false;
    auto Form = std::make_unique<TForm1>();
    Form->show();
    Form->showNormal();  // the window opens maximised on the small offscreen screen
    Form->resize(ASize);
    QTest::qWait(50);
    return Form;
}

// An answer to a program message box: its text goes to AText and OK closes it.
inline std::function<void(QDialog *)> ReadMessageBox(QString &AText)
{
    return [&AText](QDialog *ABox) {
        if (auto *Msg = dynamic_cast<TAppMsgForm *>(ABox))
            AText = Msg->Text();
        ABox->done(mrOk);
    };
}

// Runs ACall, answers the message box it opens with OK and returns the box's text.
inline QString AnswerMessageBox(const std::function<void()> &ACall)
{
    QString Text;
    WhenModalShows(ReadMessageBox(Text));
    ACall();
    return Text;
}

