#pragma once
// The main window for offscreen tests: built around a real station in the test's namespace and
// private home (the windows of one test program share its database), at a fixed density and
// size, with DejaVu Sans as the UI font; the text of the message box a call opens; and answers
// for a row of modal windows; the window's controls by their object names.

#include "ui/UMsgDlg.h"
#include "window/Unit1.h"
#include "window/Unit1Parts.h"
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

// The one control (widget, menu, action or timer) in AForm's tree with the object name AName, as
// T; throws, failing the test with the name, when there is none, more than one or another type.
template <class T>
T *Ctl(const QObject &AForm, const char *AName)
{
    const QList<QObject *> Found = AForm.findChildren<QObject *>(QString::fromLatin1(AName));
    if (Found.size() != 1)
        throw std::runtime_error(std::string("the window has ") + std::to_string(Found.size()) +
                                 " controls named \"" + AName + "\"");
    T *Control = dynamic_cast<T *>(Found.first());
    if (!Control)
        throw std::runtime_error(std::string("the control \"") + AName + "\" is of another type");
    return Control;
}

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

