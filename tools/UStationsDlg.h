#pragma once
// The Remote Stations tab: the addresses the chat engine announces to directly, kept with Apply
// and Undo, this computer's adapters, the station-list file, the address-range and grid sweeps
// with the harvest of the stations that answered, and the admin's sending of the whole list.
// Main thread only; while it exists the tab holds the engine's sweep-progress event.

#include "net/UChatTypes.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class TChatEngine;

class TStationsForm : public QWidget
{
    Q_OBJECT

public:
    // AScanProgress is the event the sweeps report to (the station core's, which the engine's
    // forwards to); the tab takes it and gives the old handler back when it goes. Null: none.
    TStationsForm(QWidget *AOwner, TChatEngine *AEngine, bool AIsAdmin, const QStringList &AAddresses,
                  const QStringList &AKnown, TScanProgressEvent *AScanProgress = nullptr);
    ~TStationsForm() override;

    QStringList Addresses() const;
    void EmbedIn(QWidget *AHost);
    void LoadAddresses(const QStringList &AAddresses);
    void MarkApplied();
    void AppliedListChanged(const QStringList &AAddresses);
    bool IsDirty() const;
    void SetKnown(const QStringList &AKnown);
    void SetAdmin(bool AIsAdmin);
    void FocusEntry();
    // The dialog colours of the scheme in use, for the form, its pages, memo, edits and list.
    void ApplyTheme();
    // Every address to send: the list, every known station and this one, sorted, each once.
    QStringList ListToSend() const;

    std::function<void()> OnApplyRequest;
    std::function<void()> OnUndoRequest;

    // The controls, by their names, for the window and its tests.
    QTabWidget *pgcMain = nullptr;
    QPlainTextEdit *memAdapters = nullptr;
    QLineEdit *edtAddress = nullptr;
    QPushButton *btnAdd = nullptr, *btnRemove = nullptr, *btnExport = nullptr, *btnImport = nullptr;
    QListWidget *FList = nullptr;
    QLabel *lblStatus = nullptr;
    QLineEdit *edtScanFrom = nullptr, *edtScanTo = nullptr;
    QPushButton *btnScan = nullptr, *btnPush = nullptr;
    QLineEdit *edtGridBase = nullptr, *edtOct3From = nullptr, *edtOct3To = nullptr, *edtOct4From = nullptr,
              *edtOct4To = nullptr;
    QPushButton *btnGridScan = nullptr;
    QLabel *lblGridCount = nullptr;
    QProgressBar *pbScan = nullptr;
    QLabel *lblScanInfo = nullptr;
    QPushButton *btnOK = nullptr, *btnCancel = nullptr;

    // Event handlers, public for the window's keys and the tests.
    void AddClick();
    void RemoveClick();
    void ExportClick();
    void ImportClick();
    void ScanClick();
    void GridScanClick();
    void PushClick();
    void EngineScanProgress(int ASent, int ATotal, bool ADone);
    void HarvestSweep();
    bool HandleEnterKey(QObject *AEdit);

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    void keyPressEvent(QKeyEvent *AEvent) override;
    void showEvent(QShowEvent *AEvent) override;

private:
    void ShowAdapterReport();
    void UpdateStatus();
    QString OwnAddress() const;
    QString OwnAddressPrefix() const;
    void DefaultScanRange();
    void ResetEntry();
    void UpdateGridCount();
    void UpdateAdminTexts();
    bool SendListToAll(int &AStations, int &AAddresses);
    void SweepStarted();
    bool ListHolds(const QString &AText) const;

    TChatEngine *FEngine = nullptr;
    bool FIsAdmin = false;
    QTimer *FHarvestTimer = nullptr;
    TScanProgressEvent *FScanEvent = nullptr;
    TScanProgressEvent FPrevScanProgress;
    bool FScanBorrowed = false;
    QStringList FKnownAddresses;
    QString FAddrPrefix;
    QStringList FApplied;
    bool FEmbedded = false;
};

// "10.1.1." gives "10.1."; a text without a dot stays as it is.
QString GridBaseFromPrefix(const QString &APrefix);
