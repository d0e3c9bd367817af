#pragma once
// TTimeSyncForm, the window behind View > "Time Sync...": the UTC clock to a tenth of a second,
// whether the Kelvor service is there to set clock and time zone, whether this computer runs the
// expected zone, how far every known station's clock is from this one, the admin's Time Sync
// button (only on an admin started with /timesync) and the acoustic time check. Main thread only.

#include "tools/UTimeBeeper.h"
#include "ui/UModernUI.h"

#include <QDialog>

#include <functional>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class TChatEngine;
struct TPeerInfo;

// Asks the Kelvor service whether it runs; AVersion its version text when it says one.
using TServicePing = std::function<bool(QString &AVersion)>;

// A round lamp in one colour, with a border of its own colour or grey.
class TTimeSyncLamp : public QWidget
{
public:
    explicit TTimeSyncLamp(QWidget *AParent, bool AGreyBorder);
    void SetColor(TColor AColor);
    TColor Color() const { return FColor; }

protected:
    void paintEvent(QPaintEvent *AEvent) override;

private:
    TColor FColor;
    bool FGreyBorder;
};

// The choices of the acoustic check, by item index (clamped to 0..2).
qint64 BeepIntervalOfIndex(int AIndex);  // 5000, 1000, 500 ms
int BeepToneOfIndex(int AIndex);         // 440, 659, 880 Hz

// One station's row of the table: its status and colour from its clock reading.
struct TTimeSyncRow {
    QString Name, Latency, Offset, Status;
    TColor StatusColor = clNone;
    bool Bold = false;
};
TTimeSyncRow TimeSyncPeerRow(const TPeerInfo &APeer);

class TTimeSyncForm : public QDialog
{
public:
    TTimeSyncForm(QWidget *AOwner, TChatEngine *AEngine, bool AIsAdmin, std::function<void()> AOnSync,
                  TColor AAccent, const QString &AExpectedZone, const QString &ARegKey, TServicePing APing,
                  TSoundSystem &ASound);
    ~TTimeSyncForm() override;

    void reject() override;
    void btnSyncClick();
    // The click handler of the check box (ASender == FChkSound) and of both radio groups.
    void SoundChange(QObject *ASender);

    void UpdateClock();
    // The service and zone lines: RefreshState asks FPing here (when the window opens and after a
    // sync); the list timer's look runs FPing on a worker (up to a second when the service hangs)
    // and shows its answer when it comes.
    void RefreshState();
    void RefreshStateInBackground();
    void ShowState(bool AServiceRuns, const QString &AVersion);
    void RefreshList();
    void ListTimerTick();
    void LoadSoundChoices();
    void SaveSoundChoices();
    void LampOn();
    void LampTimerTick();

    TChatEngine *FEngine;
    std::function<void()> FOnSync;
    TColor FAccent;
    bool FIsAdmin;
    QString FExpectedZone;
    QString FRegKey;
    TServicePing FPing;
    QTimer *FListTimer = nullptr;
    QTimer *FClockTimer = nullptr;
    QTimer *FLampTimer = nullptr;
    int FTicks = 0;
    bool FPinging = false;  // a look of the list timer is under way
    std::unique_ptr<TTimeBeeper> FBeeper;
    bool FLoading = false;

    QLabel *FLblClock = nullptr;
    TTimeSyncLamp *FLampService = nullptr;
    TTimeSyncLamp *FLampZone = nullptr;
    QLabel *FLblService = nullptr;
    QLabel *FLblZone = nullptr;
    QTableWidget *FLv = nullptr;
    TTimeSyncLamp *FBeepLamp = nullptr;
    QLabel *FLblBeepLamp = nullptr;
    QCheckBox *FChkSound = nullptr;
    QButtonGroup *FRgEvery = nullptr;
    QButtonGroup *FRgTone = nullptr;
    QPushButton *FBtnSync = nullptr;
    QLabel *FLblSyncNote = nullptr;
};
