#pragma once
// The consent question on the watched computer: may that station watch this screen or operate
// this computer? Deny is the default and the Esc button and has the focus, so keys typed into
// another window when it appears can only refuse; with no answer in 30 seconds it refuses by
// itself. Main thread only.

#include "assist/UQuarnOut.h"  // TQuarnConsent

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;

// A station name as the windows show it: control characters become blanks.
QString QuarnShownName(const QString &AName);

class TQuarnConsentForm : public QDialog
{
public:
    explicit TQuarnConsentForm(QWidget *AParent = nullptr);
    // The texts and buttons for the request; the countdown starts at ASeconds (30, or what is
    // left of a request that waited behind the lock screen).
    void Prepare(const QString &AName, bool AControl, int ASeconds = 30);
    // One second of the countdown: the new number, or at 0 the dialog closes as Deny.
    void CountdownTick();
    int SecondsLeft() const { return FLeft; }

    QLabel *lblTitle = nullptr;
    QLabel *lblText = nullptr;
    QLabel *lblCountdown = nullptr;
    QPushButton *btnControl = nullptr;
    QPushButton *btnView = nullptr;
    QPushButton *btnDeny = nullptr;
    QTimer *tmrCountdown = nullptr;

private:
    qint32 FLeft = 30;
};

// The countdown's tick in milliseconds (1000); tests shorten it.
extern int QuarnConsentTickMs;

// Shows the question modally and returns the answer: rcView, rcControl or rcDeny (Deny, Esc,
// Enter on the fresh dialog or the time-out after ASeconds). Its buttons take no key and no click
// until the keyboard has been still for KeyboardStillMs after it appeared; the countdown runs
// meanwhile.
TQuarnConsent AskQuarnConsent(const QString &AName, bool AControl, int ASeconds = 30);
