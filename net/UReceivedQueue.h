#pragma once
// TReceivedQueue: what connection threads received, on its way to the engine's thread to be
// stored, and the receipts that confirm it. Everything waiting when the engine's thread comes to
// it is raised in one store group (begun, raised item by item, committed); the receipts of the
// group leave only once the commit succeeded, so nothing acknowledged is lost. An item whose
// event fails withholds the receipts of its key; a group whose commit fails withholds them all,
// and the senders send again.
//
// Threads: Add and StopTaking on any thread; Take, AfterStored and WaitForReceipts on the
// engine's thread. FTakeLock guards what waits; it is never held while an item is raised, the
// store called or a log line written. Receipts are sent on a thread of the queue's own, one
// group after the other in the order committed.

#include <QList>
#include <QMutex>
#include <QString>
#include <QThreadPool>
#include <QWaitCondition>

#include <functional>

// One thing received: an event that stores it (a chat message, a receipt of one sent, a centre's
// message), a receipt to send once it is stored, or both. A file's message and its receipt come
// as two items, in that order.
struct TReceivedItem
{
    std::function<void()> Raise;  // null: a receipt only
    bool HasReceipt = false;
    QString ToGuid;
    QString GroupName;
    QString MsgId;
    bool CrcOk = false;
    qint64 DeltaMs = 0;
    QString FailKey;  // a failed Raise withholds the receipts of this key (ReceiptKey)
};

// What the queue needs of its engine. Every member must be set.
struct TReceivedQueueEnv
{
    // Runs AWork later on the engine's thread, or never when the engine has gone by then.
    std::function<void(std::function<void()> AWork)> Post;
    std::function<bool()> OnEngineThread;
    std::function<void(const QString &AText)> Log;
    std::function<void()> StoreBegin;
    std::function<bool()> StoreCommit;  // false: the group was not stored
    // The receipt an item carries (its ToGuid, GroupName, MsgId, CrcOk, DeltaMs); receipt thread.
    std::function<void(const TReceivedItem &AItem)> SendReceipt;
};

class TReceivedQueue
{
public:
    static constexpr int MaxWaiting = 2048;  // a connection thread waits for room beyond it
    static constexpr int RoomWaitMs = 2000;  // at most this long

    explicit TReceivedQueue(TReceivedQueueEnv AEnv);
    ~TReceivedQueue();  // waits for the receipts on their way
    TReceivedQueue(const TReceivedQueue &) = delete;
    TReceivedQueue &operator=(const TReceivedQueue &) = delete;

    // The key a receipt is withheld under: the sender and the message id.
    static QString ReceiptKey(const QString &AGuid, const QString &AMsgId);

    // Any thread: AItem waits for the next Take, which is posted when none is yet. Nothing once
    // StopTaking has run.
    void Add(TReceivedItem AItem);
    // Any thread: what arrives from now on is dropped (neither its event nor its receipt); what
    // waits still goes with the Take posted for it.
    void StopTaking();

    // Engine's thread: every item waiting, stored in one group and then receipted. Inside an
    // event loop that an item's event runs, the items that arrive wait for the group outside.
    void Take();
    // Engine's thread: AWork (an acknowledgement) once the group being stored is committed; at
    // once outside a group, never when the commit fails.
    void AfterStored(std::function<void()> AWork);
    void WaitForReceipts();

private:
    void PostTake();  // FTakeLock held
    void LogFailure(const char *AWhere);

    const TReceivedQueueEnv FEnv;
    QMutex FTakeLock;
    bool FTakingMessages = true;     // FTakeLock
    QList<TReceivedItem> FWaiting;   // FTakeLock
    bool FTakePosted = false;        // FTakeLock: a Take is queued
    QWaitCondition FRoom;            // with FTakeLock
    bool FTaking = false;            // engine's thread: Take runs (a nested event loop leaves it be)
    bool FTakeAgain = false;         // engine's thread: items came during a nested event loop
    QList<std::function<void()>> FAfterStored;  // engine's thread: for the commit of the open group
    QThreadPool FReceiptSigner;      // one thread: the receipts of each committed group, in order
};
