#pragma once
// The one way for questions the operator did not ask for (a station, a program, a timer or the
// system asks): each waits until the keyboard has been still for KeyboardStillMs, so it never
// comes up in the middle of a line being typed, and they come up one at a time. Once up, the
// question's buttons take no key and no click until the keyboard has been still for
// KeyboardStillMs again (TStillKeysGuard), so a key typed before it appeared, still on its way,
// never answers it. Main thread only.

#include <QObject>
#include <QPointer>

#include <functional>

class QDialog;
class QTimer;
class QWidget;

// How long the keyboard must have been still.
constexpr int KeyboardStillMs = 1000;

// The keyboard watch: whether a key was pressed anywhere in the program within the last AMs
// milliseconds. Keys count from the first call of WatchKeyboard on (later calls do nothing);
// the first question that waits starts it as well.
void WatchKeyboard();
bool KeyboardUsedWithin(int AMs);
// A key the watch did not see (eaten before it) counts as pressed now.
void NoteKeyPressed();

// What must hold for any such question to come up (for example: the screen is not locked, the
// program is not closing); null: always. The window sets it once.
void SetUnaskedGate(std::function<bool()> AMayAsk);

// Runs AAsk (which shows the question, typically a modal box with TStillKeysGuard) when its turn
// comes: at once when the keyboard is still, no other such question is up or waiting and the
// gate is open, else later, in the order asked. Nothing runs once AContext is gone. Returns the
// question's number for DropUnasked.
int AskWhenStill(QObject *AContext, std::function<void()> AAsk);
// Takes a waiting question back: its AAsk never runs. One already up or unknown: nothing.
void DropUnasked(int AId);
// Whether the question is still waiting for its turn.
bool UnaskedWaiting(int AId);

// For a question whose answer is due by a deadline: waits (in a local event loop) for its turn as
// AskWhenStill would, but at most AMaxWaitMs; then the question must come up at once. Returns
// false without waiting further when the gate shuts.
bool WaitForTurnToAsk(int AMaxWaitMs);

// Keeps a question's buttons from taking keys typed before it appeared: from its showing until
// the keyboard has been still for KeyboardStillMs, its buttons are disabled and every key meant
// for it is eaten (and starts the wait again). Then the buttons come back and AFocus (when given)
// takes the focus. A child of the dialog; the dialog counts as an unasked question that is up
// while it is visible.
class TStillKeysGuard : public QObject
{
public:
    TStillKeysGuard(QDialog *ADialog, QWidget *AFocus);
    ~TStillKeysGuard() override;
    // The buttons take keys and clicks.
    bool Answerable() const { return FAnswerable; }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void SetAnswerable(bool AOn);
    bool Inside(QObject *AObject) const;
    void CountUp(bool AUp);  // the dialog counts as a question on screen

    QDialog *FDialog;
    QPointer<QWidget> FFocus;
    QTimer *FSettle;
    bool FAnswerable = false;
    bool FFiltering = false;  // the application-wide key filter is installed
    bool FCountedUp = false;
};
