#pragma once
// The network and time tools' part of the main window. Each tool keeps its own section below.
// Main thread only.

#include "tools/UTimeSyncDlg.h"

#include <QObject>
#include <QString>

class QAction;
class TForm1;

class TToolsPart : public QObject
{
public:
    explicit TToolsPart(TForm1 &AForm);

    // ---- time sync
    // View > "Time Sync..." (F7) and the clock alignment's questions on the main window; the
    // time-zone check runs once. Once, after the window is built.
    void BuildTimeSync();
    // The Time Sync window, modal; the beeps stop when it closes.
    void miTimeSyncClick();
    // The admin's order to every station, or a time check against the admin elsewhere.
    void SyncClocks();
    void CheckTimeZone();
    // The composer's "/timesync" and its hint (empty: the command's own hint).
    void SlashTimeSync();
    QString SlashTimeSyncHint() const;
    // This station may order a time sync: an admin name, started with /timesync.
    bool MayOrderTimeSync() const;

    QAction *miTimeSync = nullptr;
    // What the window plays on and asks the service with; tests replace them.
    TSoundSystem *FTimeSyncSound = nullptr;  // null: the sound server
    TServicePing FTimeSyncPing;              // null: the Kelvor service
    // ---- end time sync

private:
    TForm1 &FForm;
};
