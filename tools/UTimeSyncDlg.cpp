/*
 * Shows how far the clocks of the stations online are from this one, whether the service runs and
 * whether this computer has the expected time zone; it also offers the admin's sync button and a
 * check by ear. The constructor builds the controls, loads the sound choices, starts the timers
 * and fills everything once. From then on a 100 ms timer moves the clock and a 2 s timer rebuilds
 * the table, asking the service on a worker at every second tick. Peers from the engine become
 * rows of text and colour before they reach the table. The sound controls drive a TTimeBeeper,
 * whose queued calls flash the lamp until a one-shot timer greys it.
 */
#include "tools/UTimeSyncDlg.h"

#include "net/UChatCore.h"
#include "platform/USettingsStore.h"
#include "platform/timezones.h"
#include "tools/UClockAlign.h"
#include "ui/UDialogKit.h"
#include "ui/UGradientFrame.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "platform/workerthread.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {
// Green stands for as it should be, orange for a clock or zone that differs, red for a service
// that does not run, grey for not yet measured or a lamp that is off.
constexpr TColor GreenColor = RgbColor(76, 175, 80);
constexpr TColor RedColor = RgbColor(220, 50, 47);
constexpr TColor OrangeColor = RgbColor(255, 165, 0);
constexpr TColor GreyColor = RgbColor(144, 144, 144);
const char *const EveryValue = "TimeSyncBeepEvery";
const char *const ToneValue = "TimeSyncBeepTone";

// Keeps a stored or missing choice inside the three-entry tables: -1, which a button group gives
// when nothing is checked, becomes 0, and 7 becomes 2.
int ClampIndex(int AIndex)
{
    return std::clamp(AIndex, 0, 2);
}

// A one-line label cut with an ellipsis, its full text as hint.
QLabel *StateLabel(QWidget *AParent, const QString &AText, const char *AName)
{
    // A state says what matters to its end (a reason, a zone's name): it wraps, never cut.
    auto *Label = new QLabel(AParent);
    Label->setObjectName(AName);
    // Station, zone and error texts are shown as they are; a "<" in them is not taken for markup.
    Label->setTextFormat(Qt::PlainText);
    Label->setWordWrap(true);
    Label->setText(AText);
    Label->setToolTip(AText);
    Label->setMinimumWidth(100);
    // The width of the text is ignored, so a long reason wraps into more lines and does not push
    // the dialog wider.
    Label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    return Label;
}

void SetStateText(QLabel *ALabel, const QString &AText)
{
    ALabel->setText(AText);
    ALabel->setToolTip(AText);
}

// A radio group on one row of AGrid: its caption, then its items in three even columns. A row
// takes the height of one line, so that the choices show whole in the window's room.
QButtonGroup *RadioRow(QWidget *AOwner, QGridLayout *AGrid, int ARow, const QString &ACaption,
                       const QStringList &AItems, const char *AName)
{
    AGrid->addWidget(new QLabel(ACaption, AOwner), ARow, 0);
    auto *Buttons = new QButtonGroup(AOwner);
    Buttons->setObjectName(AName);
    for (int I = 0; I < AItems.size(); ++I) {
        auto *Radio = new QRadioButton(AItems[I], AOwner);
        // An item such as "1 second" says little alone; the caption tells a screen reader what is
        // being chosen.
        Radio->setAccessibleDescription(ACaption);
        AGrid->addWidget(Radio, ARow, I + 1);
        AGrid->setColumnStretch(I + 1, 1);
        // The id is the item's index. The same number is stored in the settings and looked up by
        // BeepIntervalOfIndex and BeepToneOfIndex, so the items must keep the order of those
        // tables.
        Buttons->addButton(Radio, I);
    }
    return Buttons;
}
}  // namespace

qint64 BeepIntervalOfIndex(int AIndex)
{
    // In milliseconds, in the order of the "Beep every" items: index 0 is 5 seconds, index 2 half
    // a second.
    static const qint64 Every[] = {5000, 1000, 500};
    return Every[ClampIndex(AIndex)];
}

int BeepToneOfIndex(int AIndex)
{
    static const int Tone[] = {440, 659, 880};  // the middle one reads "660 Hz"
    return Tone[ClampIndex(AIndex)];
}

// Turns one peer into display text and colour without touching a widget; RefreshList puts the
// result into the table.
TTimeSyncRow TimeSyncPeerRow(const TPeerInfo &APeer)
{
    TTimeSyncRow Row;
    Row.Name = APeer.Name + (APeer.IsAdmin ? QStringLiteral("  (admin)") : QString());
    // A negative latency is shown as unknown, while 0 is a real value and is shown as "0".
    Row.Latency = APeer.LatencyMs < 0 ? QStringLiteral("?") : QString::number(APeer.LatencyMs);
    // Has to come before the comparison below: without a measurement there is no offset to judge,
    // and the row must not read "In sync" or "Behind".
    if (!APeer.HasClockOffset) {
        Row.Offset = QStringLiteral("?");
        Row.Status = QStringLiteral("Measuring...");
        Row.StatusColor = GreyColor;
        return Row;
    }
    Row.Offset = QString::number(APeer.ClockOffsetMs);
    // The window judges every station as if the service ran.
    if (qAbs(APeer.ClockOffsetMs) > ClockTolerance(APeer, true)) {
        // The sign gives the direction. If the tolerance were 20 ms, +35 would read "Ahead", -35
        // "Behind" and both +20 and -20 "In sync", as the limit itself is still accepted.
        Row.Status = APeer.ClockOffsetMs > 0 ? QStringLiteral("Ahead") : QStringLiteral("Behind");
        Row.StatusColor = OrangeColor;
        Row.Bold = true;
    } else {
        Row.Status = QStringLiteral("In sync");
        Row.StatusColor = GreenColor;
    }
    return Row;
}

TTimeSyncLamp::TTimeSyncLamp(QWidget *AParent, bool AGreyBorder)
    : QWidget(AParent), FColor(GreyColor), FGreyBorder(AGreyBorder)
{
    setFixedSize(16, 16);
}

void TTimeSyncLamp::SetColor(TColor AColor)
{
    // ShowState sets the lamps again at every answer, mostly to the colour they have; this saves
    // the repaint.
    if (FColor == AColor)
        return;
    FColor = AColor;
    update();
}

void TTimeSyncLamp::paintEvent(QPaintEvent *)
{
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setBrush(ToQColor(FColor));
    Painter.setPen(QPen(ToQColor(FGreyBorder ? GreyColor : FColor), 1));
    // Drawn one pixel inside the 16 x 16 widget, which leaves a circle of 14 and keeps the outline
    // from being cut at the edge.
    Painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
}

// AEngine may be null, and AOnSync and APing may be empty; the methods check for each. The beeper
// is created here but opens no sound stream until the box is ticked.
TTimeSyncForm::TTimeSyncForm(QWidget *AOwner, TChatEngine *AEngine, bool AIsAdmin, std::function<void()> AOnSync,
                             TColor AAccent, const QString &AExpectedZone, const QString &ARegKey, TServicePing APing,
                             TSoundSystem &ASound)
    : QDialog(AOwner), FEngine(AEngine), FOnSync(std::move(AOnSync)), FAccent(AAccent), FIsAdmin(AIsAdmin),
      FExpectedZone(AExpectedZone), FRegKey(ARegKey), FPing(std::move(APing)),
      FBeeper(std::make_unique<TTimeBeeper>(ASound))
{
    setObjectName(QStringLiteral("TimeSyncForm"));
    setWindowTitle(QStringLiteral("Time Sync"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    SetDialogFont(this);
    auto *Box = new QVBoxLayout(this);
    Box->setContentsMargins(16, 12, 16, 12);
    Box->setSpacing(8);

    // Head: title and subtitle on the left, the UTC clock on the right.
    auto *Head = new QHBoxLayout;
    auto *Titles = new QVBoxLayout;
    auto *Title = new QLabel(QStringLiteral("Time Sync"), this);
    Title->setFont(DialogFont(20, true));
    Titles->addWidget(Title);
    Titles->addWidget(new QLabel(QStringLiteral("One clock and one time zone on every station"), this));
    Head->addLayout(Titles, 1);
    auto *ClockBox = new QVBoxLayout;
    FLblClock = new QLabel(QStringLiteral("00:00:00.0"), this);
    FLblClock->setObjectName(QStringLiteral("lblClock"));
    QFont Mono(QStringLiteral("Consolas"));
    // Where Consolas is not installed the hint asks for another fixed-width font, so the digits do
    // not shift as the time runs.
    Mono.setStyleHint(QFont::Monospace);
    Mono.setPixelSize(29);  // about 22 pt
    Mono.setBold(true);
    FLblClock->setFont(Mono);
    FLblClock->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ClockBox->addWidget(FLblClock);
    auto *Utc = new QLabel(QStringLiteral("UTC - Coordinated Universal Time"), this);
    Utc->setAlignment(Qt::AlignRight);
    ClockBox->addWidget(Utc);
    Head->addLayout(ClockBox);
    Box->addLayout(Head);
    auto *Rule = new QFrame(this);
    Rule->setFixedHeight(2);
    // A plain frame does not paint its background by itself; without this the accent colour set
    // next would not show as a line.
    Rule->setAutoFillBackground(true);
    SetPaletteColor(Rule, QPalette::Window, FAccent);
    Box->addWidget(Rule);

    auto *Explain = new QLabel(
        QStringLiteral("All stations should run the same clock on the same time zone, so that message times, tasks and "
                       "the log agree everywhere. The admin station (its name ends in _admin) is the reference: its "
                       "Time Sync button tells every station online to set its clock to the admin's - measured over "
                       "the network to within a few milliseconds - and to run the time zone chosen in Settings > "
                       "Timezone (normally UTC). On every station the Kelvor Service makes the change, so nobody is "
                       "asked for administrator rights. The table shows how far each station's clock is from this one."),
        this);
    Explain->setWordWrap(true);
    Box->addWidget(Explain);

    // State panel: the service and the time zone, each with its lamp.
    auto *State = new QGridLayout;
    FLampService = new TTimeSyncLamp(this, false);
    FLampService->setObjectName(QStringLiteral("lampService"));
    FLblService = StateLabel(this, QStringLiteral("Kelvor Service: checking..."), "lblService");
    FLampZone = new TTimeSyncLamp(this, false);
    FLampZone->setObjectName(QStringLiteral("lampZone"));
    FLblZone = StateLabel(this, QStringLiteral("Time zone: checking..."), "lblZone");
    State->addWidget(FLampService, 0, 0);
    State->addWidget(FLblService, 0, 1);
    State->addWidget(FLampZone, 1, 0);
    State->addWidget(FLblZone, 1, 1);
    State->setColumnStretch(1, 1);
    Box->addLayout(State);

    // The station list, framed in the accent colour.
    auto *Frame = new QWidget(this);
    auto *FrameBox = new QVBoxLayout(Frame);
    // Leaves a border of two pixels around the table, where the accent frame can show.
    FrameBox->setContentsMargins(2, 2, 2, 2);
    FLv = new QTableWidget(0, 4, Frame);
    FLv->setObjectName(QStringLiteral("lvStations"));
    FLv->setHorizontalHeaderLabels({QStringLiteral("Station"), QStringLiteral("Latency (ms)"),
                                    QStringLiteral("Clock offset (ms)"), QStringLiteral("Status")});
    const int Widths[] = {230, 100, 125, 120};
    for (int C = 0; C < 4; ++C)
        FLv->setColumnWidth(C, Widths[C]);
    FLv->verticalHeader()->hide();
    FLv->verticalHeader()->setDefaultSectionSize(FLv->fontMetrics().height() + 8);
    FLv->setShowGrid(true);
    FLv->setSelectionBehavior(QAbstractItemView::SelectRows);
    FLv->setSelectionMode(QAbstractItemView::SingleSelection);
    FLv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FLv->setFrameShape(QFrame::NoFrame);
    SetPaletteColor(FLv, QPalette::Base, DialogBackColor());
    SetPaletteColor(FLv, QPalette::Text, DialogTextColor());
    // This station and two others show without scrolling: the layout gives the table no less.
    FLv->setMinimumHeight(FLv->horizontalHeader()->sizeHint().height() +
                          3 * FLv->verticalHeader()->defaultSectionSize() + 2 * FLv->frameWidth() + 2);
    FrameBox->addWidget(FLv);
    AttachGradientFrame(Frame, FAccent);
    Box->addWidget(Frame, 1);

    // The acoustic check.
    auto *Sound = new QGroupBox(QStringLiteral(" Acoustic check "), this);
    auto *SoundBox = new QVBoxLayout(Sound);
    auto *LampRow = new QHBoxLayout;
    // This lamp keeps a grey outline whatever its fill, unlike the two state lamps, whose outline
    // takes the fill colour.
    FBeepLamp = new TTimeSyncLamp(Sound, true);
    FBeepLamp->setObjectName(QStringLiteral("lampBeep"));
    FLblBeepLamp = new QLabel(QStringLiteral("Lights up at every beep"), Sound);
    FLblBeepLamp->setObjectName(QStringLiteral("lblBeepLamp"));
    FLblBeepLamp->setWordWrap(true);  // the reason there is no sound comes whole
    FLblBeepLamp->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    FChkSound = new QCheckBox(QStringLiteral("&Enable acoustics"), Sound);
    FChkSound->setObjectName(QStringLiteral("chkSound"));
    LampRow->addWidget(FChkSound);
    LampRow->addSpacing(24);
    LampRow->addWidget(FBeepLamp);
    LampRow->addWidget(FLblBeepLamp, 1);
    SoundBox->addLayout(LampRow);
    auto *Choices = new QGridLayout;
    Choices->setHorizontalSpacing(16);
    FRgEvery = RadioRow(Sound, Choices, 0, QStringLiteral("Beep every"),
                        {QStringLiteral("5 seconds"), QStringLiteral("1 second"), QStringLiteral("0.5 second")},
                        "rgEvery");
    FRgTone = RadioRow(Sound, Choices, 1, QStringLiteral("Tone"),
                       {QStringLiteral("Low 440 Hz"), QStringLiteral("Middle 660 Hz"), QStringLiteral("High 880 Hz")},
                       "rgTone");
    SoundBox->addLayout(Choices);
    auto *SoundNote = new QLabel(
        QStringLiteral("Every station with acoustics on beeps on the same whole seconds of the UTC clock. Give stations "
                       "that stand together different tones: when their clocks agree you hear one chord; a station "
                       "that is off beeps just before or after the others. The beeps stop when this window closes."),
        Sound);
    SoundNote->setWordWrap(true);
    SoundBox->addWidget(SoundNote);
    Box->addWidget(Sound);
    // The clicked signals come from the user's actions only, not from setChecked, so loading the
    // stored choices or unticking the box in code does not arrive here.
    connect(FChkSound, &QCheckBox::clicked, this, [this] { SoundChange(FChkSound); });
    connect(FRgEvery, &QButtonGroup::idClicked, this, [this] { SoundChange(FRgEvery); });
    connect(FRgTone, &QButtonGroup::idClicked, this, [this] { SoundChange(FRgTone); });

    // Button bar.
    auto *Bar = new QHBoxLayout;
    FBtnSync = new QPushButton(QStringLiteral("&Time Sync"), this);
    FBtnSync->setObjectName(QStringLiteral("btnSync"));
    // Keeps Enter from setting off a sync of all stations; the Close button is the default one.
    FBtnSync->setAutoDefault(false);
    connect(FBtnSync, &QPushButton::clicked, this, [this] { btnSyncClick(); });
    FLblSyncNote = StateLabel(this, QString(), "lblSyncNote");
    auto *Close = new QPushButton(QStringLiteral("&Close"), this);
    Close->setObjectName(QStringLiteral("btnClose"));
    Close->setDefault(true);
    connect(Close, &QPushButton::clicked, this, [this] { done(mrOk); });
    Bar->addWidget(FBtnSync);
    Bar->addWidget(FLblSyncNote, 1);
    Bar->addWidget(Close);
    Box->addLayout(Bar);

    // Needs both the admin role and a handler to call. It is worked out once here, and on other
    // stations the button is hidden as well as disabled, with an empty note beside it.
    const bool CanSync = FIsAdmin && FOnSync;
    FBtnSync->setVisible(CanSync);
    FBtnSync->setEnabled(CanSync);
    SetStateText(FLblSyncNote, CanSync ? "Sets every station online to this clock and to " +
                                             TimeZoneDisplayName(FExpectedZone) + "."
                                       : QString());

    // Needs the check box and both radio groups, so it cannot move above the acoustic part.
    LoadSoundChoices();
    FListTimer = new QTimer(this);
    FListTimer->setInterval(2000);
    connect(FListTimer, &QTimer::timeout, this, [this] { ListTimerTick(); });
    FClockTimer = new QTimer(this);
    FClockTimer->setInterval(100);
    connect(FClockTimer, &QTimer::timeout, this, [this] { UpdateClock(); });
    FLampTimer = new QTimer(this);
    FLampTimer->setInterval(150);
    // Every beep restarts this timer. Its 150 ms are well below the shortest choice of 500 ms, so
    // the lamp goes dark between two beeps.
    FLampTimer->setSingleShot(true);
    connect(FLampTimer, &QTimer::timeout, this, [this] { LampTimerTick(); });
    FListTimer->start();
    FClockTimer->start();

    ApplyDialogPalette(this);
    // Set again after the dialog's palette, so that the table's own colours are applied last.
    SetPaletteColor(FLv, QPalette::Base, DialogBackColor());
    SetPaletteColor(FLv, QPalette::Text, DialogTextColor());
    resize(640, 620);
    ScaleToMainFormPpi(this);
    // Taken from the size after scaling, so the minimum grows with it: a dialog scaled from 640 x
    // 620 to 960 x 930 gets 900 x 900. The call must therefore stay below ScaleToMainFormPpi.
    setMinimumSize(600 * width() / 640, 600 * height() / 620);
    if (AOwner) {
        const QRect Owner = AOwner->window()->frameGeometry();
        // Done after the final size is known, since half of that size is subtracted from the
        // owner's centre.
        move(Owner.center() - rect().center());
    }
    // Fills the window at once; the first timer ticks would otherwise leave the "checking..."
    // texts and an empty table for up to some seconds.
    UpdateClock();
    RefreshState();
    RefreshList();
}

// The beep action captures this form and touches its lamp and timer, so the beeper has to end
// while these still exist.
TTimeSyncForm::~TTimeSyncForm()
{
    FBeeper.reset();  // stops the thread and drops its queued lamp calls first
}

void TTimeSyncForm::reject()
{
    done(mrOk);  // Escape closes as Close does
}

// The handler does the sync itself. The state and the list are then read again at once, without
// waiting for the timers.
void TTimeSyncForm::btnSyncClick()
{
    if (FOnSync)
        FOnSync();
    RefreshState();
    RefreshList();
}

void TTimeSyncForm::UpdateClock()
{
    const QDateTime Now = QDateTime::fromMSecsSinceEpoch(UtcNowMs(), Qt::UTC);
    const QTime T = Now.time();
    // The last digit is the tenth of a second, cut and not rounded: 678 ms shows 6 and 999 ms
    // shows 9, so it never needs a second digit.
    FLblClock->setText(QString::asprintf("%.2d:%.2d:%.2d.%d", T.hour(), T.minute(), T.second(), T.msec() / 100));
}

void TTimeSyncForm::ListTimerTick()
{
    RefreshList();
    if (++FTicks % 2 == 0)  // the service is asked every 4 seconds
        RefreshStateInBackground();
}

// Asks the service on the calling thread, so the window waits for the answer. It is used on
// opening and after a sync; the timer takes RefreshStateInBackground. Without a ping function the
// service counts as not running.
void TTimeSyncForm::RefreshState()
{
    QString Version;
    const bool Runs = FPing && FPing(Version);
    ShowState(Runs, Version);
}

void TTimeSyncForm::RefreshStateInBackground()
{
    // One question at a time: if the service answers more slowly than the 4 seconds between two
    // questions, the extra ticks are dropped and no workers pile up.
    if (FPinging)
        return;
    if (!FPing) {
        ShowState(false, QString());
        return;
    }
    FPinging = true;
    struct TAnswer {
        bool Runs = false;
        QString Version;
    };
    // Shared by both steps below, so the answer outlives this method. The worker step fills it and
    // the second step reads it.
    auto Answer = std::make_shared<TAnswer>();
    // The worker gets its own copy of the ping function and does not touch the form. The second
    // step changes widgets, so it belongs on the main thread.
    RunOnWorker(
        this, [Ping = FPing, Answer] { Answer->Runs = Ping(Answer->Version); },
        [this, Answer] {
            // Cleared as soon as the answer is in; left set, it would stop all later questions
            // from the timer.
            FPinging = false;
            ShowState(Answer->Runs, Answer->Version);
        });
}

// Shows two separate things: the service state as passed in, and the time zone, which is read anew
// from the system on each call. A zone changed while the window is open therefore shows at the
// next refresh.
void TTimeSyncForm::ShowState(bool AServiceRuns, const QString &AVersion)
{
    if (AServiceRuns) {
        FLampService->SetColor(GreenColor);
        SetStateText(FLblService, "Kelvor Service is running" +
                                      (AVersion.isEmpty() ? QString() : " (" + AVersion + ")") +
                                      ": this computer's clock and time zone are set without asking for administrator "
                                      "rights.");
    } else {
        FLampService->SetColor(RedColor);
        SetStateText(FLblService,
                     QStringLiteral("Kelvor Service is not running: a clock correction asks for administrator rights, "
                                    "and the time zone is not set. Reinstall Kelvor, or start the Kelvor Service "
                                    "(install it with sudo kelvor-service /install; once installed, "
                                    "systemctl start KelvorService)."));
    }
    const QString Current = CurrentTimeZoneKey();
    // Zone keys that differ only in case count as the same zone.
    if (Current.compare(FExpectedZone, Qt::CaseInsensitive) != 0) {
        FLampZone->SetColor(OrangeColor);
        SetStateText(FLblZone, "This computer runs " + TimeZoneDisplayName(Current) + "; the stations should run " +
                                   TimeZoneDisplayName(FExpectedZone) + ". A time sync sets it.");
    } else {
        FLampZone->SetColor(GreenColor);
        SetStateText(FLblZone, "This computer runs " + TimeZoneDisplayName(Current) +
                                   " - the time zone every station should run.");
    }
}

// Rebuilds the whole table from the engine's current peers, so stations that came or went need no
// special care. This station is the first row, the peers follow in the engine's order.
void TTimeSyncForm::RefreshList()
{
    QList<TTimeSyncRow> Rows;
    TTimeSyncRow Own;
    // Without an engine the table still has this one row, with an empty name before the suffix.
    Own.Name = (FEngine ? FEngine->MyName() : QString()) + " (this station)";
    Own.Latency = QStringLiteral("-");
    Own.Offset = QStringLiteral("0");
    Own.Status = FIsAdmin ? QStringLiteral("Reference") : QStringLiteral("This clock");
    Rows << Own;
    if (FEngine) {
        QList<TPeerInfo> Peers;
        FEngine->GetPeers(Peers);
        for (const TPeerInfo &Peer : Peers)
            Rows << TimeSyncPeerRow(Peer);
    }
    // Painting is held back while the cells are replaced, which avoids flicker. It must be
    // switched on again below, so do not return in between.
    FLv->setUpdatesEnabled(false);
    // Deletes the old items. The table takes over each new one through setItem, so nothing here
    // has to free them.
    FLv->clearContents();
    FLv->setRowCount(int(Rows.size()));
    const QColor Text = ToQColor(DialogTextColor());
    for (int R = 0; R < Rows.size(); ++R) {
        const TTimeSyncRow &Row = Rows[R];
        const QString Cells[] = {Row.Name, Row.Latency, Row.Offset, Row.Status};
        for (int C = 0; C < 4; ++C) {
            auto *Item = new QTableWidgetItem(Cells[C]);
            Item->setForeground(Text);
            // Only the status column has its own colour and weight; clNone leaves it in the
            // dialog's text colour like the other cells.
            if (C == 3 && Row.StatusColor != clNone) {
                Item->setForeground(ToQColor(Row.StatusColor));
                QFont Font = FLv->font();
                Font.setBold(Row.Bold);
                Item->setFont(Font);
            }
            FLv->setItem(R, C, Item);
        }
    }
    FLv->setUpdatesEnabled(true);
}

// Sound is off each time the window opens, whatever was chosen before; only the interval and the
// tone are remembered. The defaults are index 1 for both, which means 1 second and the middle
// tone.
void TTimeSyncForm::LoadSoundChoices()
{
    FLoading = true;
    FChkSound->setChecked(false);
    int Every = 1, Tone = 1;
    if (!FRegKey.isEmpty()) {
        // A stored number outside 0 to 2 has to be clamped here: the group has no button for it,
        // and the null pointer it returns would be used below.
        Every = ClampIndex(ReadKelvorInt(EveryValue, 1));
        Tone = ClampIndex(ReadKelvorInt(ToneValue, 1));
    }
    FRgEvery->button(Every)->setChecked(true);
    FRgTone->button(Tone)->setChecked(true);
    FLoading = false;
}

void TTimeSyncForm::SaveSoundChoices()
{
    // FRegKey serves only as a switch in the sound settings: when it is empty nothing is read or
    // written.
    if (FRegKey.isEmpty())
        return;
    WriteKelvorInt(EveryValue, FRgEvery->checkedId());
    WriteKelvorInt(ToneValue, FRgTone->checkedId());
}

// Handles all three sound controls. A new interval or tone is stored even while the sound is off;
// with the sound on, any change restarts the beeper, since Start ends the old thread and takes the
// new values.
void TTimeSyncForm::SoundChange(QObject *ASender)
{
    if (FLoading || !FBeeper)
        return;
    if (ASender != FChkSound)
        SaveSoundChoices();
    if (FChkSound->isChecked()) {
        QString Why;
        // Both indexes go through the tables: the first interval with the third tone gives 5000 ms
        // and 880 Hz. On failure Why holds the reason and no thread is left running.
        if (FBeeper->Start(BeepIntervalOfIndex(FRgEvery->checkedId()), BeepToneOfIndex(FRgTone->checkedId()),
                           [this] { LampOn(); }, Why)) {
            // Also replaces the reason that an earlier failed attempt may have left here.
            FLblBeepLamp->setText(QStringLiteral("Lights up at every beep"));
        } else {
            FLoading = true;  // no second start from the unticking
            FChkSound->setChecked(false);
            FLoading = false;
            FLblBeepLamp->setText("No sound: " + Why + ".");
        }
    } else {
        FBeeper->Stop();
        FLblBeepLamp->setText(QStringLiteral("Lights up at every beep"));
    }
}

// Runs from the beeper's queued call and not on its thread, so it may change widgets. Starting the
// timer again while it runs gives the new flash its full 150 ms.
void TTimeSyncForm::LampOn()
{
    FBeepLamp->SetColor(FAccent);
    FLampTimer->start();
}

void TTimeSyncForm::LampTimerTick()
{
    FLampTimer->stop();
    // Back to the colour the lamp had when it was created, ready for the next beep.
    FBeepLamp->SetColor(GreyColor);
}
