// The received items on their way to the store, and their receipts (see UReceivedQueue.h).

#include "net/UReceivedQueue.h"

#include "net/UChatCore.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QSet>

#include <exception>
#include <utility>

TReceivedQueue::TReceivedQueue(TReceivedQueueEnv AEnv) : FEnv(std::move(AEnv))
{
    FReceiptSigner.setMaxThreadCount(1);  // receipts leave in the order of their groups
}

TReceivedQueue::~TReceivedQueue()
{
    FReceiptSigner.waitForDone();
}

QString TReceivedQueue::ReceiptKey(const QString &AGuid, const QString &AMsgId)
{
    return AGuid + QLatin1Char('\t') + AMsgId;
}

void TReceivedQueue::Add(TReceivedItem AItem)
{
    QMutexLocker Guard(&FTakeLock);
    // A bounded wait: an engine's thread that does not come back (stopped, in a long modal loop)
    // only makes the queue longer.
    if (!FEnv.OnEngineThread()) {
        QDeadlineTimer Deadline(RoomWaitMs);
        while (FTakingMessages && FWaiting.size() >= MaxWaiting)
            if (!FRoom.wait(&FTakeLock, Deadline))
                break;
    }
    // Neither the event nor the receipt once the station is closing.
    if (!FTakingMessages)
        return;
    FWaiting.append(std::move(AItem));
    if (!FTakePosted)
        PostTake();
}

void TReceivedQueue::PostTake()
{
    FTakePosted = true;
    // Posted to the engine: what waits when the engine goes is dropped unreceipted with it.
    FEnv.Post([this] { Take(); });
}

void TReceivedQueue::StopTaking()
{
    QMutexLocker Guard(&FTakeLock);
    FTakingMessages = false;
    FRoom.wakeAll();
}

void TReceivedQueue::AfterStored(std::function<void()> AWork)
{
    if (FTaking)
        FAfterStored.append(std::move(AWork));
    else
        AWork();
}

void TReceivedQueue::WaitForReceipts()
{
    FReceiptSigner.waitForDone();
}

void TReceivedQueue::LogFailure(const char *AWhere)
{
    const QString Why = ExceptionText(std::current_exception());
    try {
        FEnv.Log(QStringLiteral("Error in an engine event handler (%1): %2").arg(QLatin1String(AWhere), Why));
    } catch (...) {
        qWarning("Error in an engine event handler: %s", qPrintable(Why));
    }
}

void TReceivedQueue::Take()
{
    if (FTaking) {
        // An event loop inside a handler: the pass outside takes these after its commit.
        QMutexLocker Guard(&FTakeLock);
        FTakePosted = false;
        FTakeAgain = true;
        return;
    }
    QList<TReceivedItem> Items;
    {
        QMutexLocker Guard(&FTakeLock);
        Items.swap(FWaiting);
        FTakePosted = false;
        FRoom.wakeAll();
    }
    if (Items.isEmpty())
        return;
    FTaking = true;
    bool Stored = true;
    try {
        FEnv.StoreBegin();
    } catch (...) {
        LogFailure("store");
        Stored = false;
    }
    QSet<QString> NotStored;  // receipt keys of items whose event failed
    int Raised = 0;
    for (const TReceivedItem &Item : std::as_const(Items)) {
        if (!Item.Raise)
            continue;
        ++Raised;
        try {
            Item.Raise();
        } catch (...) {
            LogFailure("received");
            NotStored.insert(Item.FailKey);
        }
    }
    try {
        if (!FEnv.StoreCommit())
            Stored = false;
    } catch (...) {
        LogFailure("store");
        Stored = false;
    }
    FTaking = false;
    const QList<std::function<void()>> After = std::exchange(FAfterStored, {});
    if (Stored) {
        for (const std::function<void()> &Work : After) {
            try {
                Work();
            } catch (...) {
                LogFailure("after the store");
            }
        }
        QList<TReceivedItem> Receipts;
        for (TReceivedItem &Item : Items)
            if (Item.HasReceipt && !NotStored.contains(ReceiptKey(Item.ToGuid, Item.MsgId))) {
                Item.Raise = nullptr;
                Receipts.append(std::move(Item));
            }
        // Each receipt is signed: that goes on beside the engine's thread, which takes the next group.
        if (!Receipts.isEmpty())
            FReceiptSigner.start([this, Receipts = std::move(Receipts)] {
                for (const TReceivedItem &Item : Receipts)
                    FEnv.SendReceipt(Item);
            });
    } else {
        FEnv.Log(QStringLiteral("%1 received message(s) or receipt(s) could not be stored; no receipt went for "
                                "them, so their senders send them again.")
                     .arg(Raised));
    }
    if (FTakeAgain) {
        FTakeAgain = false;
        QMutexLocker Guard(&FTakeLock);
        if (!FTakePosted && !FWaiting.isEmpty())
            PostTake();
    }
}
