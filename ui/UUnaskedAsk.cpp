/*
 * Keeps a question that comes up by itself from being answered by keys meant for something else.
 * An application-wide filter notes the time of the last key; AskWhenStill runs a question at once
 * if TurnNow allows it, else queues it, and a 100 ms timer tries the oldest entry again through
 * Pump. On screen, a TStillKeysGuard counts itself in Up, which blocks further turns, and holds
 * the buttons disabled until the keyboard has been still again. WaitForTurnToAsk queues in the
 * same order but blocks its caller in a local event loop.
 */
#include "ui/UUnaskedAsk.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QList>
#include <QTimer>
#include <QVariant>

#include <algorithm>

namespace {

// ---- the keyboard watch

class TKeyboardWatch : public QObject
{
public:
    QElapsedTimer LastKey;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        // A key that fires a shortcut arrives as ShortcutOverride without a KeyPress, so both
        // count as typing.
        if (AEvent->type() == QEvent::KeyPress || AEvent->type() == QEvent::ShortcutOverride)
            LastKey.start();
        return QObject::eventFilter(AWatched, AEvent);
    }
};

QPointer<TKeyboardWatch> &KeyboardWatch()
{
    static QPointer<TKeyboardWatch> Watch;  // goes with the application object
    return Watch;
}

// ---- the questions waiting for their turn

constexpr int PollMs = 100;  // how often a waiting question looks at the keyboard again

class TUnaskedQueue : public QObject
{
public:
    struct TEntry
    {
        int Id = 0;
        QPointer<QObject> Context;
        std::function<void()> Ask;
    };

    TUnaskedQueue()
    {
        FPoll = new QTimer(this);
        FPoll->setInterval(PollMs);
        connect(FPoll, &QTimer::timeout, this, [this] { Pump(); });
    }

    std::function<bool()> Gate;
    int Up = 0;  // guarded questions on screen
    bool Claimed = false;  // WaitForTurnToAsk got the turn; its question comes up next

    bool GateOpen() const { return !Gate || Gate(); }
    bool TurnNow() const
    {
        return !FRunning && !Claimed && Up == 0 && GateOpen() && !KeyboardUsedWithin(KeyboardStillMs);
    }

    int Add(QObject *AContext, std::function<void()> AAsk)
    {
        // Numbers start at 1, which leaves 0 free for a question that is not waiting.
        const int Id = ++FNextId;
        FWaiting.append(TEntry{Id, AContext, std::move(AAsk)});
        if (!FPoll->isActive())
            FPoll->start();
        return Id;
    }

    bool Remove(int AId)
    {
        for (int I = 0; I < FWaiting.size(); ++I)
            if (FWaiting.at(I).Id == AId) {
                FWaiting.removeAt(I);
                return true;
            }
        return false;
    }

    bool Waiting(int AId) const
    {
        return std::any_of(FWaiting.begin(), FWaiting.end(), [AId](const TEntry &E) { return E.Id == AId; });
    }

    bool Empty()
    {
        DropOrphans();
        return FWaiting.isEmpty();
    }

    // Runs AAsk now as the question on turn.
    void Run(const std::function<void()> &AAsk)
    {
        // A box shown by AAsk runs its own event loop, in which the poll timer still calls Pump;
        // this flag keeps that inner Pump from starting a second question. TDone clears it even if
        // AAsk throws.
        FRunning = true;
        struct TDone
        {
            bool &Running;
            ~TDone() { Running = false; }
        } Done{FRunning};
        AAsk();
    }

    void Pump()
    {
        DropOrphans();
        while (!FWaiting.isEmpty() && TurnNow()) {
            // Taken out by value before it runs, because AAsk may add or drop entries while its
            // box is up.
            const TEntry Next = FWaiting.takeFirst();
            if (Next.Context)
                Run(Next.Ask);
            DropOrphans();
        }
        if (FWaiting.isEmpty())
            FPoll->stop();
    }

private:
    void DropOrphans()
    {
        FWaiting.removeIf([](const TEntry &E) { return !E.Context; });
    }

    QList<TEntry> FWaiting;
    QTimer *FPoll = nullptr;
    int FNextId = 0;
    bool FRunning = false;  // a question's AAsk runs (its box is up)
};

QPointer<TUnaskedQueue> &QueueInstance()
{
    static QPointer<TUnaskedQueue> Instance;  // goes with the application object
    return Instance;
}

TUnaskedQueue &Queue()
{
    QPointer<TUnaskedQueue> &Instance = QueueInstance();
    if (!Instance) {
        Instance = new TUnaskedQueue;
        Instance->setParent(qApp);
    }
    return *Instance;
}

}  // namespace

void WatchKeyboard()
{
    if (KeyboardWatch() || !qApp)
        return;
    KeyboardWatch() = new TKeyboardWatch;
    KeyboardWatch()->setParent(qApp);
    qApp->installEventFilter(KeyboardWatch());
}

bool KeyboardUsedWithin(int AMs)
{
    const TKeyboardWatch *Watch = KeyboardWatch();
    // LastKey is invalid until the first key, which counts as a still keyboard.
    return Watch && Watch->LastKey.isValid() && Watch->LastKey.elapsed() < AMs;
}

void NoteKeyPressed()
{
    if (TKeyboardWatch *Watch = KeyboardWatch())
        Watch->LastKey.start();
}

void SetUnaskedGate(std::function<bool()> AMayAsk)
{
    Queue().Gate = std::move(AMayAsk);
}

int AskWhenStill(QObject *AContext, std::function<void()> AAsk)
{
    WatchKeyboard();
    TUnaskedQueue &Q = Queue();
    if (!AContext || !AAsk)
        return 0;
    // Only an empty queue lets a new question through at once, so it cannot overtake one that
    // waits. AAsk then runs to its end before this returns 0.
    if (Q.Empty() && Q.TurnNow()) {
        Q.Run(AAsk);
        return 0;
    }
    return Q.Add(AContext, std::move(AAsk));
}

void DropUnasked(int AId)
{
    // Reaches waiting questions only: Pump takes an entry off the queue before running it, so a
    // box on screen stays.
    if (AId > 0)
        Queue().Remove(AId);
}

bool UnaskedWaiting(int AId)
{
    return AId > 0 && Queue().Waiting(AId);
}

bool WaitForTurnToAsk(int AMaxWaitMs)
{
    WatchKeyboard();
    TUnaskedQueue &Q = Queue();
    if (!Q.GateOpen())
        return false;
    if (Q.Empty() && Q.TurnNow())
        return true;
    QEventLoop Loop;
    bool Go = false;
    // The turn, in order with the others; the question comes up right after the loop ends, and
    // until then no other one takes the turn.
    const int Id = Q.Add(&Loop, [&Loop, &Go, &Q] {
        Go = true;
        // Pump goes on with its loop after this returns and FRunning is false again; Claimed makes
        // TurnNow refuse the next entry until WaitForTurnToAsk is done.
        Q.Claimed = true;
        Loop.quit();
    });
    QTimer Watch;
    Watch.setInterval(PollMs);
    QElapsedTimer Waited;
    Waited.start();
    QObject::connect(&Watch, &QTimer::timeout, &Loop, [&] {
        // A gate that closes ends the wait with Go still false. The time limit is checked only on
        // ticks 100 ms apart, so 250 ms runs out at about 300.
        if (!Q.GateOpen()) {
            Loop.quit();
        } else if (Waited.elapsed() >= AMaxWaitMs) {  // its time is up: it comes up now
            Go = true;
            Q.Claimed = true;
            Loop.quit();
        }
    });
    Watch.start();
    Loop.exec();
    // After a time-out or a closed gate the entry still waits, and it refers to local variables of
    // this function, so it must go before the return. Once Claimed is cleared the turn is free, so
    // the caller has to show its question before events run again.
    Q.Remove(Id);
    Q.Claimed = false;
    return Go;
}

// ---- the guard of a question on screen

TStillKeysGuard::TStillKeysGuard(QDialog *ADialog, QWidget *AFocus) : QObject(ADialog), FDialog(ADialog), FFocus(AFocus)
{
    WatchKeyboard();
    FSettle = new QTimer(this);
    FSettle->setSingleShot(true);
    FSettle->setInterval(KeyboardStillMs);
    connect(FSettle, &QTimer::timeout, this, [this] { SetAnswerable(true); });
    // Holds back the buttons that exist now, so the dialog must have its buttons before the guard
    // is made.
    SetAnswerable(false);
    FDialog->installEventFilter(this);
    // A dialog already on screen has had its Show event, so its count and its wait start here.
    if (FDialog->isVisible()) {
        CountUp(true);
        FSettle->start();
    }
}

TStillKeysGuard::~TStillKeysGuard()
{
    if (FFiltering && qApp)
        qApp->removeEventFilter(this);
    CountUp(false);
}

void TStillKeysGuard::CountUp(bool AUp)
{
    if (AUp == FCountedUp)
        return;
    FCountedUp = AUp;
    if (AUp)
        ++Queue().Up;
    else if (TUnaskedQueue *Q = QueueInstance())  // none left at the application's end
        --Q->Up;
}

bool TStillKeysGuard::Inside(QObject *AObject) const
{
    auto *Widget = qobject_cast<QWidget *>(AObject);
    return Widget && (Widget == FDialog || FDialog->isAncestorOf(Widget));
}

void TStillKeysGuard::SetAnswerable(bool AOn)
{
    FAnswerable = AOn;
    if (AOn) {
        // Frees only the buttons marked as held back; one the program had disabled before stays
        // disabled. An invalid QVariant removes the mark.
        for (QAbstractButton *Button : FDialog->findChildren<QAbstractButton *>())
            if (Button->property("kelvorHeldBack").toBool()) {
                Button->setProperty("kelvorHeldBack", QVariant());
                Button->setEnabled(true);
            }
        // Comes after the buttons are enabled, because a disabled widget does not take the focus.
        if (FFocus)
            FFocus->setFocus();
        if (FFiltering) {
            // Ends only the application-wide filter; the one on the dialog stays and goes on
            // counting Show and Hide.
            qApp->removeEventFilter(this);
            FFiltering = false;
        }
        return;
    }
    for (QAbstractButton *Button : FDialog->findChildren<QAbstractButton *>())
        if (Button->isEnabled()) {
            Button->setProperty("kelvorHeldBack", true);
            Button->setEnabled(false);
        }
    if (!FFiltering && qApp) {
        // On the application, so a key reaches the guard before any control of the dialog.
        qApp->installEventFilter(this);
        FFiltering = true;
    }
}

bool TStillKeysGuard::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    const QEvent::Type Type = AEvent->type();
    // Seen twice while the application-wide filter is on: counting is idempotent.
    if (AWatched == FDialog && Type == QEvent::Show) {
        CountUp(true);
        if (!FAnswerable && !FSettle->isActive())
            FSettle->start();
    } else if (AWatched == FDialog && Type == QEvent::Hide) {
        CountUp(false);
        // A box hidden before it settled stays held back, and the next Show starts the full wait.
        FSettle->stop();
    }
    if (FAnswerable || !FFiltering)
        return false;
    const bool Key = Type == QEvent::KeyPress || Type == QEvent::KeyRelease || Type == QEvent::ShortcutOverride
                     || Type == QEvent::Shortcut;
    // Keys for other windows pass without restarting the wait. Mouse events pass too, but the
    // held-back buttons are disabled.
    if (!Key || !Inside(AWatched))
        return false;
    // A key typed before the question appeared, or while the operator still types: it answers
    // nothing, and the wait starts again.
    if (Type == QEvent::KeyPress) {
        // Application filters run newest first, so the guard swallows this key before the keyboard
        // watch sees it and has to note it itself.
        NoteKeyPressed();
        if (FDialog->isVisible())
            FSettle->start();
    }
    // An accepted ShortcutOverride tells Qt not to fire a shortcut for the key.
    AEvent->accept();
    return true;
}
