// TSettingsForm: the Network page (link kind, link speed, share) and its speed test.

#include "app/USettingsForm.h"
#include "app/USettingsFormPages.h"

#include "ui/UMsgDlg.h"
#include "net/UChatCore.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>

// Lets the user describe the station's link as a kind, a speed and a percentage, and shows the
// limit that follows. Kinds are numbered 0 fast, 1 radio, 2 cellular and 3 satellite throughout.
// Picking one normally loads its preset through ApplyLinkPreset and may lead to a question about
// the share limit, while FNoPreset suppresses both when code selects a kind. Changes end in
// LinkChange, which recomputes the text from the controls. The speed test measures on a worker
// thread and hands its result to SpeedTestDone on the window's thread, which fills the same
// controls.
void TSettingsForm::BuildNetworkPage()
{
    QWidget *Panel = nullptr;
    tsNetwork = NewPage(pgcSettings, QStringLiteral("Network"), QStringLiteral("tsNetwork"), Panel);
    TPageRows Rows(Panel);
    Rows.Section(QStringLiteral("What is this station connected by?"));
    // The members are references to the form's own pointers, so the loop below creates the widgets
    // straight into rbFast, lblFast and the others. The order of the table must match the kind
    // numbers used by CurrentLinkKind and SelectLinkKind.
    struct TKindRow
    {
        QRadioButton *&Button;
        QLabel *&Caption;
        const char *Text;
    };
    const TKindRow Kinds[] = {{rbFast, lblFast, "Fast network (LAN, no limit)"},
                              {rbRadio, lblRadio, "Slow radio link"},
                              {rbCell, lblCell, "4G/5G cellular"},
                              {rbSat, lblSat, "BGAN satellite"}};
    // Each button sits in a row widget of its own, and Qt makes radio buttons exclusive by
    // themselves only under one parent. The group is what ties the four together.
    auto *KindGroup = new QButtonGroup(this);
    for (int K = 0; K < 4; ++K) {
        // The caption is a label of its own (eventFilter): clicking it picks the kind the way
        // LinkLabelClick says, which differs from a click on the button for the fast network.
        auto *Row = new QWidget(Panel);
        auto *RowLayout = new QHBoxLayout(Row);
        RowLayout->setContentsMargins(16, 0, 0, 0);
        Kinds[K].Button = new QRadioButton(Row);
        Kinds[K].Caption = NewLabel(Row, QString::fromLatin1(Kinds[K].Text));
        Kinds[K].Caption->installEventFilter(this);
        RowLayout->addWidget(Kinds[K].Button);
        RowLayout->addWidget(Kinds[K].Caption);
        RowLayout->addStretch(1);
        KindGroup->addButton(Kinds[K].Button, K);
        Rows.Whole(Row);
        // Changing the kind toggles two buttons, one off and one on. Only the one switched on is
        // handled, so a change is processed once.
        connect(Kinds[K].Button, &QRadioButton::toggled, this, [this, K](bool AOn) {
            if (!AOn)
                return;
            if (!FNoPreset) {
                ApplyLinkPreset(K);
                OfferShareLimit(K);
            }
            LinkChange();
        });
        Kinds[K].Caption->setCursor(Qt::PointingHandCursor);
        Kinds[K].Caption->setProperty("LinkKind", K);
    }
    rbFast->setChecked(true);

    Rows.Section(QStringLiteral("Link speed"));
    edtLinkSpeed = NewSpin(Panel, 9, 100000, 300);
    cbSpeedUnit = new QComboBox(Panel);
    cbSpeedUnit->addItems({QStringLiteral("KB/s"), QStringLiteral("MB/s")});
    Rows.Row(QStringLiteral("Speed the link really delivers when sending"), edtLinkSpeed, QString(), cbSpeedUnit);
    edtUsePct = NewSpin(Panel, 5, 100, 80);
    Rows.Row(QStringLiteral("Kelvor may use at most"), edtUsePct, QStringLiteral("% of that"));
    lblLimitResult = Rows.Note();
    // Note() tags its label as secondary text. The result is retagged as ordinary caption text.
    lblLimitResult->setProperty(TagProperty, 0);
    auto *TestRow = new QWidget(Panel);
    auto *TestLayout = new QHBoxLayout(TestRow);
    TestLayout->setContentsMargins(0, 6, 0, 0);
    btnSpeedTest = new QPushButton(QStringLiteral("Measure and set"), TestRow);
    lblSpeedTest = NewLabel(TestRow, QStringLiteral("Measures the link to another station (one must be online)."), 1);
    lblSpeedTest->setWordWrap(true);
    TestLayout->addWidget(btnSpeedTest);
    TestLayout->addWidget(lblSpeedTest, 1);
    Rows.Whole(TestRow);
    Rows.HowThisWorks(QStringLiteral(
        "This station limits only what it sends itself, so set the same on every station of a link. A slow radio link "
        "starts at 300 KB/s, 4G/5G at 3 MB/s and BGAN at 50 KB/s, each with a 50 % share. 1 MB/s is about 8 Mbit/s. "
        "Over BGAN file sharing is off."));

    // textChanged also reports text that is still being typed, which matches BoxNumber reading the
    // text of the box instead of its last accepted value.
    connect(edtLinkSpeed, &QSpinBox::textChanged, this, [this] { LinkChange(); });
    connect(edtUsePct, &QSpinBox::textChanged, this, [this] { LinkChange(); });
    connect(cbSpeedUnit, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
        // LinkKBsFromBox is evaluated before ShowLinkSpeed changes FUnitIsMB, so the number is
        // still read in the old unit. The comparison skips a selection that changes nothing.
        if (AIndex >= 0 && (AIndex == 1) != FUnitIsMB)
            ShowLinkSpeed(LinkKBsFromBox(), AIndex == 1);
    });
    connect(btnSpeedTest, &QPushButton::clicked, this, [this] { SpeedTestClick(); });
}

// ---------------------------------------------------------------------------------------------
// Network page

void TSettingsForm::SelectLinkKind(int AKind)
{
    // The toggled handler runs inside setChecked, so the flag must be set around that call. The
    // old value is put back, so a caller that had already suppressed presets keeps them
    // suppressed. A kind outside 0 to 3 selects the fast network.
    const bool Old = FNoPreset;
    FNoPreset = true;
    QRadioButton *const Buttons[] = {rbFast, rbRadio, rbCell, rbSat};
    Buttons[AKind >= 0 && AKind <= 3 ? AKind : 0]->setChecked(true);
    FNoPreset = Old;
}

int TSettingsForm::CurrentLinkKind() const
{
    if (rbRadio->isChecked())
        return 1;
    if (rbCell->isChecked())
        return 2;
    if (rbSat->isChecked())
        return 3;
    return 0;
}

void TSettingsForm::ShowLinkSpeed(int AKBs, bool AInMB)
{
    // FUnitIsMB is the unit LinkKBsFromBox goes by, so it has to change together with the number.
    // Signals are blocked because a half-updated pair of unit and number would otherwise be read,
    // and LinkChange is called once at the end instead.
    FUnitIsMB = AInMB;
    {
        const QSignalBlocker BlockUnit(cbSpeedUnit);
        cbSpeedUnit->setCurrentIndex(AInMB ? 1 : 0);
        const QSignalBlocker BlockSpeed(edtLinkSpeed);
        // The range comes before the value, or the old range could clip it. MB/s are rounded to
        // the nearest whole number, at least 1: 3000 KB/s gives 3512 / 1024 = 3. The rounding is
        // lasting: 300 KB/s becomes 1 MB/s, and switching back shows 1024 KB/s.
        edtLinkSpeed->setRange(1, AInMB ? 1024 : 1048576);
        edtLinkSpeed->setValue(AInMB ? qMax(1, (AKBs + 512) / 1024) : AKBs);
    }
    LinkChange();
}

int TSettingsForm::LinkKBsFromBox() const
{
    // Returns KB/s in either unit, limited to the same top: 1024 MB/s is 1048576 KB/s. Text that
    // is no number falls back to the box's last value.
    const int N = BoxNumber(edtLinkSpeed, edtLinkSpeed->value());
    return FUnitIsMB ? qBound(1, N, 1024) * 1024 : qBound(1, N, 1048576);
}

void TSettingsForm::ApplyLinkPreset(int AKind)
{
    TLinkPreset Preset;
    if (!LinkPreset(AKind, Preset))
        return;
    ShowLinkSpeed(Preset.KBs, Preset.InMB);
    edtUsePct->setValue(Preset.SharePercent);
    LinkChange();
}

void TSettingsForm::LinkLabelClick(int AKind)
{
    // SelectLinkKind suppresses the preset and the offer, so both are handled here. Clicking the
    // caption of a slow kind already selected loads its preset again, whereas its button would not
    // toggle. For the fast network no preset is applied.
    SelectLinkKind(AKind);
    if (AKind == 0) {
        LinkChange();
    } else {
        ApplyLinkPreset(AKind);
    }
    OfferShareLimit(AKind);
}

void TSettingsForm::LinkChange()
{
    // Checking rbFast during the build already leads here, before these controls exist.
    // lblLimitResult is created after the speed box, the unit box and the percentage box, so once
    // it is set the others are too.
    if (!lblLimitResult || !edtUsePct)
        return;
    const int Kind = CurrentLinkKind();
    for (QWidget *Control : std::initializer_list<QWidget *>{edtLinkSpeed, edtUsePct, cbSpeedUnit})
        Control->setEnabled(Kind != 0);
    lblLimitResult->setText(LinkLimitText(Kind, LinkKBsFromBox(), BoxNumber(edtUsePct, 80)));
}

void TSettingsForm::OfferShareLimit(int AKind)
{
    const TShareLimitOffer Offer = ShareLimitOffer(AKind, edtShareMax->value(), LinkKBsFromBox(), edtUsePct->value());
    // Three outcomes: a question whose Yes puts TargetMB in the share box, a plain message, or
    // nothing when the text is empty.
    if (Offer.Ask) {
        if (AskYesNo(Offer.Text, amkQuestion))
            edtShareMax->setValue(Offer.TargetMB);
    } else if (!Offer.Text.isEmpty()) {
        ShowInfo(Offer.Text);
    }
}

bool TSettingsForm::SpeedTestRunning() const
{
    return FTestThread && !FTestThread->isFinished();
}

void TSettingsForm::SetSpeedTestBusy(bool ABusy)
{
    btnSpeedTest->setEnabled(!ABusy);
    btnOK->setEnabled(!ABusy);
    btnCancel->setEnabled(!ABusy);
}

void TSettingsForm::SpeedTestClick()
{
    if (!FEngine)
        return;
    if (FTestThread) {
        // The result is queued from inside the thread, so it can arrive just before the thread has
        // ended. A finished thread is waited for and deleted here, before its pointer is reused.
        if (!FTestThread->isFinished())
            return;
        FTestThread->wait();
        delete FTestThread;
        FTestThread = nullptr;
    }
    QList<TPeerInfo> Peers;
    FEngine->GetPeers(Peers);
    const QList<TPeerInfo> Candidates = SpeedTestCandidates(Peers);
    if (Candidates.isEmpty()) {
        lblSpeedTest->setText(QStringLiteral("No other station is online - nothing to measure against."));
        return;
    }
    SetSpeedTestBusy(true);
    lblSpeedTest->setText(QString("Measuring... (about %1 seconds)").arg(Candidates.size() * 5));
    // The engine pointer is copied so that the worker does not read the form's member. The engine
    // itself must outlive the measurement.
    TChatEngine *Engine = FEngine;
    // The thread has its own copy of the list and hands its result back queued to this window,
    // which drops it when the window goes first (the destructor waits for the thread).
    FTestThread = QThread::create([this, Engine, Candidates] {
        QString LastWhy, BestName;
        int BestKBs = 0;
        for (const TPeerInfo &Peer : Candidates) {
            int KBs = 0;
            QString Why;
            // Stations are measured one after another and the highest speed wins. A failure only
            // records its reason, so LastWhy holds the last one, and a measurement of 0 KB/s does
            // not count as a success.
            if (!Engine->MeasureSpeedTo(Peer.Guid, KBs, Why)) {
                LastWhy = Peer.Name + ": " + Why;
            } else if (KBs > BestKBs) {
                BestKBs = KBs;
                BestName = Peer.Name;
            }
        }
        QMetaObject::invokeMethod(
            this, [this, BestKBs, BestName, LastWhy] { SpeedTestDone(BestKBs > 0, BestKBs, BestName, LastWhy); },
            Qt::QueuedConnection);
    });
    FTestThread->start();
}

void TSettingsForm::SpeedTestDone(bool AOk, int AKBs, const QString &AName, const QString &AWhy)
{
    SetSpeedTestBusy(false);
    // The old kind is kept because the selection below may replace it, and the share limit is only
    // offered when the kind really changed.
    const int OldKind = CurrentLinkKind();
    const TSpeedTestOutcome Out = SpeedTestOutcome(AOk, AKBs, AName, AWhy, OldKind);
    lblSpeedTest->setText(Out.Text);
    if (!Out.Ok)
        return;
    ShowLinkSpeed(Out.KBs, Out.InMB);
    edtUsePct->setValue(Out.SharePercent);
    SelectLinkKind(Out.Kind);  // no preset: the measured values stay
    LinkChange();
    if (CurrentLinkKind() != OldKind)
        OfferShareLimit(CurrentLinkKind());
}
