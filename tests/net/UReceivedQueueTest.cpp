// The received queue on its own: items from connection threads are stored in groups on the
// test's (the engine's) thread, and their receipts leave only once a group was committed. The
// queue inside an engine, with real messages and receipts, is in UChatServerTest and the station
// tests.

#include "net/UReceivedQueue.h"

#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {
// A queue on the test's thread that records, in order, the store's calls, the events raised and
// the receipts sent.
class UReceivedQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TReceivedQueueEnv Env;
        Env.Post = [this](std::function<void()> AWork) {
            QMetaObject::invokeMethod(&Context, std::move(AWork), Qt::QueuedConnection);
        };
        Env.OnEngineThread = [this] { return QThread::currentThread() == Context.thread(); };
        Env.Log = [this](const QString &AText) { Note("log: " + AText); };
        Env.StoreBegin = [this] {
            Note("begin");
            if (BeginFails)
                throw std::runtime_error("store closed");
        };
        Env.StoreCommit = [this] {
            Note("commit");
            return CommitSucceeds;
        };
        Env.SendReceipt = [this](const TReceivedItem &AItem) {
            EXPECT_NE(QThread::currentThread(), Context.thread());  // signing stays off the engine's thread
            Note("receipt " + AItem.MsgId);
        };
        Queue = std::make_unique<TReceivedQueue>(std::move(Env));
    }

    void Note(const QString &AText)
    {
        QMutexLocker Guard(&Lock);
        Events << AText;
    }

    QStringList Taken()
    {
        Queue->WaitForReceipts();
        QMutexLocker Guard(&Lock);
        return std::exchange(Events, {});
    }

    // A message from AGuid: raising it notes "raise" and the id; a receipt when AReceipt.
    TReceivedItem Message(const QString &AMsgId, bool AReceipt = true, const QString &AGuid = "{A}")
    {
        TReceivedItem Item;
        Item.Raise = [this, AMsgId] { Note("raise " + AMsgId); };
        Item.FailKey = TReceivedQueue::ReceiptKey(AGuid, AMsgId);
        Item.HasReceipt = AReceipt;
        Item.ToGuid = AGuid;
        Item.MsgId = AMsgId;
        return Item;
    }

    // Runs the queued Takes.
    void Settle() { Pump(150); }

    QObject Context;
    QMutex Lock;
    QStringList Events;
    bool BeginFails = false;
    bool CommitSucceeds = true;
    std::unique_ptr<TReceivedQueue> Queue;
};
}  // namespace

TEST_F(UReceivedQueueTest, WhatWaitsIsStoredInOneGroupAndReceiptedAfterTheCommit)
{
    std::thread Connection([this] {
        Queue->Add(Message("m1"));
        Queue->Add(Message("m2", false));
        // A file: its message, then its receipt as an item of its own.
        TReceivedItem File = Message("f1", false);
        Queue->Add(File);
        File.Raise = nullptr;
        File.HasReceipt = true;
        Queue->Add(File);
    });
    Connection.join();
    Settle();
    EXPECT_EQ(Taken(), QStringList({"begin", "raise m1", "raise m2", "raise f1", "commit", "receipt m1",
                                    "receipt f1"}));

    // Nothing waiting: no group at all.
    Queue->Take();
    EXPECT_TRUE(Taken().isEmpty());
}

TEST_F(UReceivedQueueTest, AFailedEventOrStoreWithholdsTheReceiptsItConcerns)
{
    // An event that fails withholds its own receipts (the file's separate receipt too), not the others'.
    Queue->Add(Message("m1"));
    TReceivedItem Bad = Message("f1", false);
    Bad.Raise = [] { throw std::runtime_error("disk full"); };
    Queue->Add(Bad);
    Bad.Raise = nullptr;
    Bad.HasReceipt = true;
    Queue->Add(Bad);
    Queue->Add(Message("f1", true, "{B}"));  // the same id from another station is another message
    Settle();
    EXPECT_EQ(Taken(), QStringList({"begin", "raise m1", "log: Error in an engine event handler (received): disk full",
                                    "raise f1", "commit", "receipt m1", "receipt f1"}));

    // A commit that fails, or a group that could not begin, withholds every receipt.
    const QString NotStored = "log: 2 received message(s) or receipt(s) could not be stored; no receipt went for "
                              "them, so their senders send them again.";
    CommitSucceeds = false;
    Queue->Add(Message("m2"));
    Queue->Add(Message("m3"));
    Settle();
    EXPECT_EQ(Taken(), QStringList({"begin", "raise m2", "raise m3", "commit", NotStored}));

    CommitSucceeds = true;
    BeginFails = true;
    Queue->Add(Message("m4"));
    Queue->Add(Message("m5"));
    Settle();
    EXPECT_EQ(Taken(), QStringList({"begin", "log: Error in an engine event handler (store): store closed", "raise m4",
                                    "raise m5", "commit", NotStored}));
}

TEST_F(UReceivedQueueTest, WorkAfterTheStoreWaitsForTheCommitOfTheOpenGroup)
{
    Queue->AfterStored([this] { Note("ack outside"); });  // no group open: at once
    EXPECT_EQ(Taken(), QStringList{"ack outside"});

    auto WithAck = [this](const QString &AMsgId) {
        TReceivedItem Item = Message(AMsgId, false);
        Item.Raise = [this, AMsgId] {
            Note("raise " + AMsgId);
            Queue->AfterStored([this, AMsgId] { Note("ack " + AMsgId); });
        };
        return Item;
    };
    Queue->Add(WithAck("c1"));
    Settle();
    EXPECT_EQ(Taken(), QStringList({"begin", "raise c1", "commit", "ack c1"}));

    CommitSucceeds = false;
    Queue->Add(WithAck("c2"));
    Settle();
    const QStringList Got = Taken();
    EXPECT_FALSE(Got.contains("ack c2")) << Got.join(" | ").toStdString();
    CommitSucceeds = true;
    Queue->Add(Message("m1", false));
    Settle();
    EXPECT_FALSE(Taken().contains("ack c2"));  // not carried into the next group either
}

TEST_F(UReceivedQueueTest, WhatArrivesDuringAnEventsOwnEventLoopWaitsForTheGroupOutside)
{
    TReceivedItem Asking = Message("m1");
    Asking.Raise = [this] {
        Note("raise m1");
        std::thread([this] { Queue->Add(Message("m2")); }).join();
        Pump(50);  // a question to the operator, say
        Note("answered");
    };
    Queue->Add(Asking);
    Settle();
    // Receipts are sent on their own thread, beside the next group.
    const QStringList Got = Taken();
    QStringList Receipts = Got.filter("receipt ");
    QStringList Groups = Got;
    Groups.removeIf([](const QString &AEvent) { return AEvent.startsWith("receipt "); });
    EXPECT_EQ(Groups, QStringList({"begin", "raise m1", "answered", "commit", "begin", "raise m2", "commit"}));
    EXPECT_EQ(Receipts, QStringList({"receipt m1", "receipt m2"}));
}

TEST_F(UReceivedQueueTest, AfterStopTakingNothingNewIsTakenButWhatWaitsStillGoes)
{
    Queue->Add(Message("m1"));
    Queue->StopTaking();
    std::thread([this] { Queue->Add(Message("m2")); }).join();
    Queue->Add(Message("m3"));
    Settle();
    EXPECT_EQ(Taken(), QStringList({"begin", "raise m1", "commit", "receipt m1"}));
}

TEST_F(UReceivedQueueTest, AFullQueueHoldsConnectionThreadsBackForABoundedTime)
{
    for (int I = 0; I < TReceivedQueue::MaxWaiting; ++I)
        Queue->Add(Message(QString::number(I), false));  // the engine's own thread never waits

    // Room made by a Take lets a waiting connection thread go on.
    std::atomic<bool> Added{false};
    std::thread Waiting([this, &Added] {
        Queue->Add(Message("late"));
        Added = true;
    });
    QThread::msleep(300);
    EXPECT_FALSE(Added.load());
    Settle();
    ASSERT_TRUE(WaitFor([&Added] { return Added.load(); }, 2000));
    Waiting.join();
    Settle();
    QStringList Got = Taken();
    EXPECT_EQ(Got.count("commit"), 2);
    EXPECT_EQ(Got.last(), "receipt late");

    // With nobody taking, a connection thread waits at most RoomWaitMs and the item still waits.
    for (int I = 0; I < TReceivedQueue::MaxWaiting; ++I)
        Queue->Add(Message(QString::number(I), false));
    QElapsedTimer Clock;
    Clock.start();
    std::thread([this] { Queue->Add(Message("patient")); }).join();
    EXPECT_GE(Clock.elapsed(), TReceivedQueue::RoomWaitMs - 100);
    EXPECT_LT(Clock.elapsed(), TReceivedQueue::RoomWaitMs + 5000);

    // StopTaking wakes a waiting thread at once, and its item is dropped.
    Clock.restart();
    std::thread Stopped([this] { Queue->Add(Message("dropped")); });
    QThread::msleep(100);
    Queue->StopTaking();
    Stopped.join();
    EXPECT_LT(Clock.elapsed(), TReceivedQueue::RoomWaitMs);
    Settle();
    Got = Taken();
    EXPECT_TRUE(Got.contains("receipt patient"));
    EXPECT_FALSE(Got.contains("raise dropped"));
}
