// The clipboard text of remote assistance with a GUI application (offscreen): a round trip from
// the GUI thread and from a worker, which the GUI thread serves while it runs its events, a
// worker's bounded wait when the GUI thread does not answer, and the clipboard's change count as
// a worker reads it. Without a GUI application both helpers answer false (test_assist).
#include "assist/UQuarnClipboard.h"
#include "assist/URemoteDeskClient.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Runs AWork on a worker thread while this (the GUI) thread runs its events.
void OnWorker(const std::function<void()> &AWork)
{
    std::atomic<bool> Done{false};
    std::thread Worker([&] {
        AWork();
        Done.store(true);
    });
    while (!Done.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    Worker.join();
}

}  // namespace

TEST(Clipboard, TextRoundTripsFromTheGuiThreadAndFromAWorker)
{
    for (const QString &Text : {QString("plain"), QString::fromUtf8("Ünïcode ✓ 日本 \U0001F600"),
                                QString("two\r\nlines")}) {
        ASSERT_TRUE(SetClipboardText(Text));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), Text);
        QString Back = "left over";
        ASSERT_TRUE(GetClipboardText(Back));
        EXPECT_EQ(Back, Text);
    }

    bool SetOk = false, GetOk = false;
    QString Back;
    OnWorker([&] {
        SetOk = SetClipboardText("from a worker");
        GetOk = GetClipboardText(Back);
    });
    EXPECT_TRUE(SetOk);
    EXPECT_TRUE(GetOk);
    EXPECT_EQ(Back, "from a worker");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "from a worker") << "set on the GUI thread's clipboard";

    // Text put there by someone else reaches a worker too; an empty clipboard has no text.
    QGuiApplication::clipboard()->setText("from the window");
    OnWorker([&] { GetOk = GetClipboardText(Back); });
    EXPECT_TRUE(GetOk);
    EXPECT_EQ(Back, "from the window");
    QGuiApplication::clipboard()->clear();
    Back = "left over";
    EXPECT_FALSE(GetClipboardText(Back));
    EXPECT_TRUE(Back.isEmpty());
}

TEST(Clipboard, AWorkerGivesUpWhenTheGuiThreadDoesNotAnswer)
{
    ASSERT_TRUE(SetClipboardText("kept"));
    bool SetOk = true, GetOk = true;
    QString Back = "left over";
    QElapsedTimer Timer;
    Timer.start();
    std::thread Worker([&] {  // this thread only waits: it runs no events meanwhile
        SetOk = SetClipboardText("never");
        GetOk = GetClipboardText(Back);
    });
    Worker.join();
    const qint64 Took = Timer.elapsed();
    EXPECT_FALSE(SetOk);
    EXPECT_FALSE(GetOk);
    EXPECT_TRUE(Back.isEmpty());
    EXPECT_GE(Took, 3900);
    EXPECT_LT(Took, 6000) << "two bounded waits";
    // The queued calls run once the GUI thread gets to its events; the text is whole either way.
    QCoreApplication::processEvents();
    const QString Now = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(Now == "kept" || Now == "never") << Now.toStdString();
}

// The clipboard's change count as a served session reads it from its own thread: the text it
// sets has moved the count by the time the set returns, so the session remembers that number
// and never sends its own text back; a change made here moves it again.
TEST(Clipboard, TheChangeCountHasMovedWhenAWorkersSetReturns)
{
    const quint32 Start = QuarnClipboardSequence();  // on the GUI thread: starts the count
    quint32 AfterSet = 0, Again = 0;
    OnWorker([&] {
        SetClipboardText("from the other side");
        AfterSet = QuarnClipboardSequence();
        Again = QuarnClipboardSequence();
    });
    EXPECT_NE(AfterSet, Start);
    EXPECT_EQ(Again, AfterSet);
    QGuiApplication::clipboard()->setText("copied here");
    quint32 Moved = 0;
    OnWorker([&] { Moved = QuarnClipboardSequence(); });
    EXPECT_NE(Moved, AfterSet);
}
