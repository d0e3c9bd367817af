#pragma once
// TForm1, the main window: the frame that owns the running station (StationCore: identity,
// stores, engine) for the life of the process and shows the program's log in its log panel.
// Each subsystem adds its own parts in files of its own folder; libraries never include this.

#include "app/StationCore.h"

#include <QMainWindow>
#include <QString>

class QPlainTextEdit;

// Set first thing when the main window closes: timers, event handlers and queued calls of the
// window return at once from then on.
extern bool AppClosing;

class TForm1 : public QMainWindow
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *AParent = nullptr);
    ~TForm1() override;

    // One line of the program's log: "[hh:mm:ss] " and the text, in the log panel.
    void AddLog(const QString &AText);

    StationCore &Core() { return FCore; }
    QString DataDir() const { return FDataDir; }

    // The engine's listener state (OnBindState): a problem becomes the pending notice.
    void EngineBindState(TNetBindState AState, const QString &ADetail);
    // The engine's log lines (OnStatus), into the program's log.
    void EngineStatus(const QString &AText);
    // A listener problem to show once the window can (the engine's bind-state handler and the
    // start-up set it); with AOfferFix the port reservation is offered with it.
    void SetPendingBindTrouble(const QString &AText, bool AIsError, bool AOfferFix);
    void WMBindTrouble();  // the queued "listener problem pending" call
    void OfferPortReservation();
    void StartPortReservation();

    // After a start with /safe: keep the safe display settings for the next start?
    void AskKeepSafeSettings();

protected:
    void closeEvent(QCloseEvent *AEvent) override;
    void showEvent(QShowEvent *AEvent) override;

private:
    void FormCreate();
    void FormClose();
    void FormShow();

    QPlainTextEdit *memLog = nullptr;
    StationCore FCore;
    QString FDataDir;
    bool FClosed = false;
    TNetBindState FBindState = nbsOk;
    QString FPendingBindText;
    bool FPendingBindIsError = false;
    bool FPendingBindOfferFix = false;
    bool FPortReserveBusy = false;  // an elevated reservation is running
};
