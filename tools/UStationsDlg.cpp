#include "tools/UStationsDlg.h"

#include "net/UChatCore.h"
#include "net/UNetInfo.h"
#include "platform/netaddr.h"
#include "tools/UStationList.h"
#include "ui/UDialogKit.h"
#include "ui/UFormFit.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int HarvestDelayMs = 6000;
constexpr int RangeAskAbove = 256;
constexpr int GridAskAbove = 100;
const QString FileFilter = QStringLiteral("Station list (*.xml);;All files (*)");

// Blank entries dropped, the rest trimmed, sorted and each once (letter case ignored).
QStringList Normalised(const QStringList &AList)
{
    QStringList Out;
    for (const QString &S : AList)
        if (!S.trimmed().isEmpty())
            Out << S.trimmed().toCaseFolded();
    Out.sort();
    Out.removeDuplicates();
    return Out;
}

bool ContainsText(const QStringList &AList, const QString &AText)
{
    return AList.contains(AText.trimmed(), Qt::CaseInsensitive);
}

bool WholeNumber(const QLineEdit *AEdit, int &AValue)
{
    bool Ok = false;
    AValue = AEdit->text().trimmed().toInt(&Ok);
    return Ok;
}

QPushButton *Button(const QString &ACaption, QWidget *AParent)
{
    auto *B = new QPushButton(ACaption, AParent);
    B->setAutoDefault(false);
    return B;
}
}  // namespace

QString GridBaseFromPrefix(const QString &APrefix)
{
    QString Text = APrefix;
    if (Text.endsWith('.'))
        Text.chop(1);
    const int Dot = Text.lastIndexOf('.');
    return Dot < 0 ? APrefix : Text.left(Dot + 1);
}

TStationsForm::TStationsForm(QWidget *AOwner, TChatEngine *AEngine, bool AIsAdmin, const QStringList &AAddresses,
                             const QStringList &AKnown, TScanProgressEvent *AScanProgress)
    : QWidget(AOwner, Qt::Dialog), FEngine(AEngine), FIsAdmin(AIsAdmin), FKnownAddresses(AKnown)
{
    setObjectName("StationsForm");
    setWindowTitle("Remote Stations");
    resize(674, 495);
    setMinimumSize(560, 520);
    SetDialogFont(this);

    auto *Root = new QVBoxLayout(this);
    pgcMain = new QTabWidget(this);
    Root->addWidget(pgcMain, 1);

    // Page "Stations"
    auto *Stations = new QWidget(pgcMain);
    auto *SL = new QVBoxLayout(Stations);
    SL->addWidget(new QLabel("This computer", Stations));
    memAdapters = new QPlainTextEdit(Stations);
    memAdapters->setReadOnly(true);
    memAdapters->setFont(QFont("monospace"));
    memAdapters->setMaximumHeight(110);
    memAdapters->setTabChangesFocus(true);
    SL->addWidget(memAdapters);
    SL->addWidget(new QLabel("Stations to announce to directly", Stations));
    auto *Row = new QHBoxLayout;
    edtAddress = new QLineEdit(Stations);
    edtAddress->setPlaceholderText("Address of a station, for example 10.1.1.12");
    edtAddress->setToolTip(edtAddress->placeholderText());
    btnAdd = Button("Add", Stations);
    btnRemove = Button("Remove", Stations);
    btnExport = Button("Export...", Stations);
    btnImport = Button("Import...", Stations);
    Row->addWidget(edtAddress, 1);
    for (QPushButton *B : {btnAdd, btnRemove, btnExport, btnImport})
        Row->addWidget(B);
    Row->addStretch(0);
    SL->addLayout(Row);
    FList = new QListWidget(Stations);
    SL->addWidget(FList, 1);
    lblStatus = new QLabel(Stations);
    SL->addWidget(lblStatus);
    auto *Hint = new QLabel(
        "Only one of the two stations needs the other's address. The station that receives a direct announcement "
        "starts answering back by itself. Stations this one already hears need no entry at all. Export writes the "
        "list to a file you can prepare or edit away from the network; Import adds a file to what is already here.",
        Stations);
    Hint->setWordWrap(true);
    SL->addWidget(Hint);
    pgcMain->addTab(Stations, "Stations");

    // Page "Grid search"
    auto *Grid = new QWidget(pgcMain);
    auto *GL = new QGridLayout(Grid);
    GL->addWidget(new QLabel("Address sweep (E.g. 192.168.10.1 to 192.168.10.75)", Grid), 0, 0, 1, 7);
    GL->addWidget(new QLabel("Search from", Grid), 1, 0);
    edtScanFrom = new QLineEdit(Grid);
    GL->addWidget(edtScanFrom, 1, 1);
    GL->addWidget(new QLabel("to", Grid), 1, 2);
    edtScanTo = new QLineEdit(Grid);
    GL->addWidget(edtScanTo, 1, 3);
    btnScan = Button("&Search", Grid);
    GL->addWidget(btnScan, 1, 4);
    btnPush = Button("Send &list to all", Grid);
    GL->addWidget(btnPush, 1, 5);
    auto *GridText = new QLabel("Grid sweep (E.g. 192.168.X.Y where X can be 10 to 25 and Y 1 to 5). Set values and "
                                "click Search Grid.",
                                Grid);
    GridText->setWordWrap(true);
    GL->addWidget(GridText, 2, 0, 1, 7);
    GL->addWidget(new QLabel("Base", Grid), 3, 0);
    edtGridBase = new QLineEdit(Grid);
    GL->addWidget(edtGridBase, 3, 1);
    GL->addWidget(new QLabel("3rd octet from", Grid), 4, 0);
    edtOct3From = new QLineEdit(Grid);
    GL->addWidget(edtOct3From, 4, 1);
    GL->addWidget(new QLabel("to", Grid), 4, 2);
    edtOct3To = new QLineEdit(Grid);
    GL->addWidget(edtOct3To, 4, 3);
    GL->addWidget(new QLabel("4th octet from", Grid), 5, 0);
    edtOct4From = new QLineEdit(Grid);
    GL->addWidget(edtOct4From, 5, 1);
    GL->addWidget(new QLabel("to", Grid), 5, 2);
    edtOct4To = new QLineEdit(Grid);
    GL->addWidget(edtOct4To, 5, 3);
    btnGridScan = Button("Search &grid", Grid);
    GL->addWidget(btnGridScan, 6, 1);
    lblGridCount = new QLabel(Grid);
    GL->addWidget(lblGridCount, 6, 2, 1, 5);
    pbScan = new QProgressBar(Grid);
    pbScan->hide();
    GL->addWidget(pbScan, 7, 0, 1, 7);
    lblScanInfo = new QLabel(Grid);
    lblScanInfo->setWordWrap(true);
    GL->addWidget(lblScanInfo, 8, 0, 1, 7);
    GL->setRowStretch(9, 1);
    GL->setColumnStretch(6, 1);  // on a wide screen the room goes to the right of the fields
    // An address field holds an address, an octet field three digits, whatever the width.
    const int AddressWidth = fontMetrics().horizontalAdvance("000.000.000.000") + 24;
    for (QLineEdit *E : {edtScanFrom, edtScanTo, edtGridBase, edtOct3From, edtOct3To, edtOct4From, edtOct4To})
        E->setMaximumWidth(AddressWidth);
    edtAddress->setMaximumWidth(
        std::max(2 * AddressWidth, edtAddress->fontMetrics().horizontalAdvance(edtAddress->placeholderText()) + 40));
    GL->setAlignment(btnGridScan, Qt::AlignLeft);
    pgcMain->addTab(Grid, "Grid search");
    pgcMain->setCurrentWidget(Stations);

    // Bottom bar
    auto *Bar = new QHBoxLayout;
    Bar->addStretch(1);
    btnOK = new QPushButton("&OK", this);
    btnOK->setDefault(true);
    btnCancel = Button("&Cancel", this);
    Bar->addWidget(btnOK);
    Bar->addSpacing(8);
    Bar->addWidget(btnCancel);
    Root->addLayout(Bar);

    connect(btnAdd, &QPushButton::clicked, this, [this] { AddClick(); });
    connect(btnRemove, &QPushButton::clicked, this, [this] { RemoveClick(); });
    connect(btnExport, &QPushButton::clicked, this, [this] { ExportClick(); });
    connect(btnImport, &QPushButton::clicked, this, [this] { ImportClick(); });
    connect(btnScan, &QPushButton::clicked, this, [this] { ScanClick(); });
    connect(btnGridScan, &QPushButton::clicked, this, [this] { GridScanClick(); });
    connect(btnPush, &QPushButton::clicked, this, [this] { PushClick(); });
    for (QLineEdit *E : {edtOct3From, edtOct3To, edtOct4From, edtOct4To})
        connect(E, &QLineEdit::textChanged, this, [this] { UpdateGridCount(); });
    for (QLineEdit *E : findChildren<QLineEdit *>())
        E->installEventFilter(this);
    connect(btnOK, &QPushButton::clicked, this, [this] {
        if (OnApplyRequest)
            OnApplyRequest();
        if (!FEmbedded)
            close();
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        if (OnUndoRequest)
            OnUndoRequest();
        if (!FEmbedded)
            close();
    });

    for (const QString &A : AAddresses)
        if (!A.trimmed().isEmpty())
            FList->addItem(A.trimmed());
    FApplied = Addresses();
    MarkDialogLabelMuted(Hint, true);
    ApplyTheme();

    ShowAdapterReport();
    UpdateStatus();
    FAddrPrefix = OwnAddressPrefix();
    ResetEntry();
    edtAddress->setFocus();
    if (FEngine) {
        DefaultScanRange();
        edtGridBase->setText(GridBaseFromPrefix(FAddrPrefix));
        if (AScanProgress) {
            FScanEvent = AScanProgress;
            FPrevScanProgress = *AScanProgress;
            *AScanProgress = [this](int ASent, int ATotal, bool ADone) { EngineScanProgress(ASent, ATotal, ADone); };
            FScanBorrowed = true;
        }
    }
    UpdateGridCount();
    UpdateAdminTexts();
    ScaleToMainFormPpi(this);
}

TStationsForm::~TStationsForm()
{
    if (FHarvestTimer)
        FHarvestTimer->stop();
    if (FScanBorrowed) {
        if (FEngine)
            FEngine->StopAddressScan();
        *FScanEvent = FPrevScanProgress;
    }
}

QStringList TStationsForm::Addresses() const
{
    QStringList Out;
    for (int I = 0; I < FList->count(); ++I)
        Out << FList->item(I)->text();
    return Out;
}

bool TStationsForm::ListHolds(const QString &AText) const
{
    return ContainsText(Addresses(), AText);
}

void TStationsForm::EmbedIn(QWidget *AHost)
{
    FEmbedded = true;
    EmbedFormIn(this, AHost);
    btnOK->setText("&Apply");
    btnOK->setDefault(false);
    btnCancel->setText("&Undo changes");
    btnCancel->setFixedWidth(120 * FormCurrentPPI(this) / 96);
    if (AHost)
        show();
}

void TStationsForm::LoadAddresses(const QStringList &AAddresses)
{
    FList->setUpdatesEnabled(false);
    FList->clear();
    for (const QString &A : AAddresses)
        if (!A.trimmed().isEmpty() && !ListHolds(A))
            FList->addItem(A.trimmed());
    FList->setUpdatesEnabled(true);
    MarkApplied();
    UpdateStatus();
}

void TStationsForm::MarkApplied()
{
    FApplied = Addresses();
}

void TStationsForm::AppliedListChanged(const QStringList &AAddresses)
{
    if (!IsDirty()) {
        LoadAddresses(AAddresses);
        return;
    }
    // Keep the operator's edits; add only what is new against the last applied list.
    for (const QString &A : AAddresses)
        if (!A.trimmed().isEmpty() && !ContainsText(FApplied, A) && !ListHolds(A))
            FList->addItem(A.trimmed());
    FApplied = AAddresses;
    UpdateStatus();
}

bool TStationsForm::IsDirty() const
{
    return Normalised(Addresses()) != Normalised(FApplied);
}

void TStationsForm::SetKnown(const QStringList &AKnown)
{
    FKnownAddresses = AKnown;
    UpdateStatus();
}

void TStationsForm::SetAdmin(bool AIsAdmin)
{
    if (AIsAdmin == FIsAdmin)
        return;
    FIsAdmin = AIsAdmin;
    if ((FEngine && FEngine->ScanActive()) || pbScan->isVisible() || !pbScan->isHidden())
        btnPush->setEnabled(FIsAdmin);
    else
        UpdateAdminTexts();
}

void TStationsForm::FocusEntry()
{
    if (pgcMain->currentIndex() == 0 && edtAddress->isEnabled() && edtAddress->isVisibleTo(this))
        edtAddress->setFocus();
    else
        pgcMain->setFocus();
}

void TStationsForm::ApplyTheme()
{
    ApplyDialogPalette(this);
    // The page control and its pages take the dialog background too, so the tab does not show
    // the style's own window colour around the controls.
    for (QWidget *W : {static_cast<QWidget *>(pgcMain), pgcMain->widget(0), pgcMain->widget(1)}) {
        W->setAutoFillBackground(true);
        SetPaletteColor(W, QPalette::Window, DialogBackColor());
        SetPaletteColor(W, QPalette::WindowText, DialogTextColor());
        SetPaletteColor(W, QPalette::Base, DialogBackColor());
    }
    UpdateGridCount();
}

void TStationsForm::ShowAdapterReport()
{
    QStringList Lines;
    const QList<TNetAdapterInfo> Adapters = GetNetAdapters();
    for (const TNetAdapterInfo &A : Adapters) {
        Lines << (A.Name.isEmpty() ? A.Description : A.Name);
        if (A.PrefixBits() < 0)
            Lines << QString("   Address  %1   (mask %2)").arg(A.IP, A.Mask);
        else
            Lines << QString("   Address  %1 / %2   (mask %3)").arg(A.IP).arg(A.PrefixBits()).arg(A.Mask);
        Lines << (A.Gateway.isEmpty() ? QString("   Gateway  none") : "   Gateway  " + A.Gateway);
        if (!A.Subnet().isEmpty())
            Lines << QString("   Reaches  every station on %1 by broadcast").arg(A.Subnet());
        if (IsApipa(A.IP))
            Lines << "   NOTE     no DHCP answered, so this address changes at every start";
        else if (!A.DhcpEnabled)
            Lines << "   NOTE     set by hand, so it stays the same at every start";
        Lines << QString();
    }
    if (Adapters.isEmpty())
        Lines << "No network adapter on this computer has an address yet."
              << "Nothing can be reached until one does.";
    memAdapters->setPlainText(Lines.join('\n'));
}

void TStationsForm::UpdateStatus()
{
    const QStringList List = Addresses();
    if (List.isEmpty()) {
        lblStatus->setText("No addresses listed. Stations on the same switch are still found automatically.");
        return;
    }
    int Answering = 0;
    for (const QString &A : List)
        if (ContainsText(FKnownAddresses, A))
            ++Answering;
    lblStatus->setText(QString("%1 of %2 listed station(s) answering now.").arg(Answering).arg(List.size()));
}

QString TStationsForm::OwnAddress() const
{
    if (FEngine && !FEngine->EffectiveBindIP().isEmpty())
        return FEngine->EffectiveBindIP();
    const QList<TNetAdapterInfo> Adapters = GetNetAdapters();
    for (const TNetAdapterInfo &A : Adapters)
        if (!IsApipa(A.IP))
            return A.IP;
    return Adapters.isEmpty() ? QString() : Adapters.first().IP;
}

QString TStationsForm::OwnAddressPrefix() const
{
    QString Own = OwnAddress();
    if (FEngine && !FEngine->EffectiveBindIP().isEmpty()) {
        const QList<TNetAdapterInfo> Adapters = GetNetAdapters();
        const bool Carried = std::any_of(Adapters.begin(), Adapters.end(),
                                         [&Own](const TNetAdapterInfo &A) { return A.IP == Own; });
        if (!Carried && !Adapters.isEmpty())
            Own = Adapters.first().IP;
    }
    const int Dot = Own.lastIndexOf('.');
    return Dot < 0 ? QString() : Own.left(Dot + 1);
}

void TStationsForm::DefaultScanRange()
{
    for (const TNetAdapterInfo &A : GetNetAdapters()) {
        quint32 Ip = 0, Mask = 0;
        if (!ParseIPv4(A.IP, Ip) || !ParseIPv4(A.Mask, Mask) || Mask == 0 || IsApipa(A.IP))
            continue;
        const quint32 Net = Ip & Mask, Broadcast = Ip | ~Mask;
        edtScanFrom->setText(FormatIPv4(Net + 1));
        edtScanTo->setText(FormatIPv4(Broadcast - 1));
        return;
    }
}

void TStationsForm::ResetEntry()
{
    edtAddress->setText(FAddrPrefix);
    edtAddress->setCursorPosition(int(FAddrPrefix.size()));
}

void TStationsForm::AddClick()
{
    const QString Text = edtAddress->text().trimmed();
    if (Text.isEmpty() || Text == FAddrPrefix)
        return;
    quint32 Value = 0;
    if (!ParseIPv4(Text, Value)) {
        ShowWarning("\"" + Text + "\" is not an IPv4 address.\r\n\r\n"
                    "Enter it as four numbers separated by dots, for example 10.1.1.12.");
        edtAddress->setFocus();
        return;
    }
    if (ListHolds(Text)) {
        ShowInfo(Text + " is already on the list.");
        ResetEntry();
        return;
    }
    TPeerInfo Peer;
    if (FEngine && FEngine->TryGetPeerAtAddress(Text, Peer) && FEngine->PeerHeardByBroadcast(Peer))
        ShowInfo(Peer.Name + " is answering at " + Text + ", and broadcasts from this station are reaching it.\r\n\r\n"
                 "It is already found without this entry, so the entry is not needed. "
                 "It does no harm and has been added anyway.");
    else if (FEngine && !FEngine->ShouldListAddress(Text, Addresses()))
        ShowInfo("The station at " + Text + " is already on the list under another address.\r\n\r\n"
                 "It will be called at both, which costs a little traffic and gains nothing. Added anyway.");
    FList->addItem(Text);
    UpdateStatus();
    edtAddress->setFocus();
    ResetEntry();
}

void TStationsForm::RemoveClick()
{
    const int Row = FList->currentRow();
    if (Row < 0 || !FList->currentItem() || !FList->currentItem()->isSelected()) {
        ShowInfo("Select an address in the list first.");
        return;
    }
    delete FList->takeItem(Row);
    if (FList->count() > 0)
        FList->setCurrentRow(std::min(Row, FList->count() - 1));
    UpdateStatus();
}

void TStationsForm::ExportClick()
{
    const QStringList List = Addresses();
    if (List.isEmpty()) {
        ShowInfo("The list is empty, so there is nothing to save.");
        return;
    }
    const QString Docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QFileDialog Dialog(this, "Save the station list", Docs + "/kelvor-stations.xml", FileFilter);
    Dialog.setAcceptMode(QFileDialog::AcceptSave);
    Dialog.setDefaultSuffix("xml");
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
        return;
    const QString Path = Dialog.selectedFiles().first();
    QList<TStationListEntry> Entries;
    for (const QString &A : List) {
        TStationListEntry E;
        E.Address = A.trimmed();
        TPeerInfo Peer;
        if (FEngine && FEngine->TryGetPeerAtAddress(E.Address, Peer))
            E.Name = Peer.Name;
        Entries << E;
    }
    QString Why;
    if (!SaveStationListXml(Path, Entries, Why))
        ShowError("The list could not be saved.\r\n\r\n" + Why);
    else
        ShowInfo(QString("%1 address(es) saved to\r\n\r\n%2").arg(List.size()).arg(Path));
}

void TStationsForm::ImportClick()
{
    const QString Docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString Proposed = Docs + "/chat-stations.xml";
    QFileDialog Dialog(this, "Open a station list", QFile::exists(Proposed) ? Proposed : Docs, FileFilter);
    Dialog.setFileMode(QFileDialog::ExistingFile);
    Dialog.setDefaultSuffix("xml");
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
        return;
    QString Text, Why;
    if (!ReadStationListFile(Dialog.selectedFiles().first(), StationListFileLimit, Text, Why)) {
        ShowError("The file could not be read.\r\n\r\n" + Why);
        return;
    }
    QStringList Read;
    int Invalid = 0;
    ParseStationListXml(Text, Read, Invalid);
    if (Read.isEmpty() && Invalid == 0) {
        ShowWarning("No addresses were found in that file.\r\n\r\nA station list holds one entry per station, "
                    "like\r\n    <station address=\"10.1.1.12\" />");
        return;
    }
    int Added = 0, LeftOut = 0;
    for (const QString &A : Read) {
        const bool Take = FEngine ? FEngine->ShouldListAddress(A, Addresses()) && !ListHolds(A) : !ListHolds(A);
        if (Take) {
            FList->addItem(A.trimmed());
            ++Added;
        } else if (FEngine) {
            ++LeftOut;
        }
    }
    UpdateStatus();
    QString Message = QString("%1 address(es) read, %2 added.").arg(Read.size()).arg(Added);
    if (LeftOut > 0)
        Message += QString("\r\n\r\n%1 were left out: already on the list, this station's own address, or a station "
                           "already reachable without an entry.")
                       .arg(LeftOut);
    if (Invalid > 0)
        Message += QString("\r\n\r\n%1 entr(ies) were not a valid IPv4 address and were ignored.").arg(Invalid);
    ShowInfo(Message);
}

void TStationsForm::SweepStarted()
{
    btnScan->setText("Stop");
    lblScanInfo->hide();
    pbScan->setValue(0);
    pbScan->show();
}

void TStationsForm::ScanClick()
{
    if (!FEngine)
        return;
    if (FEngine->ScanActive()) {
        FEngine->StopAddressScan();
        return;
    }
    quint32 From = 0, To = 0;
    if (ParseIPv4(edtScanFrom->text(), From) && ParseIPv4(edtScanTo->text(), To) && To >= From &&
        qint64(To) - qint64(From) + 1 > RangeAskAbove) {
        const qint64 Count = qint64(To) - qint64(From) + 1;
        if (!AskYesNo(QString("That range is %1 addresses.\r\n\r\nEvery one of them gets a call. Over a radio link "
                              "that is real traffic and will slow other stations down while it runs.\r\n\r\n"
                              "Search anyway?")
                          .arg(Count),
                      amkWarning))
            return;
    }
    QString Reason;
    if (!FEngine->StartAddressScan(edtScanFrom->text().trimmed(), edtScanTo->text().trimmed(), Reason)) {
        ShowWarning("The search could not start: " + Reason + ".");
        return;
    }
    SweepStarted();
}

void TStationsForm::GridScanClick()
{
    if (!FEngine)
        return;
    if (FEngine->ScanActive()) {
        FEngine->StopAddressScan();
        return;
    }
    const QString Base = edtGridBase->text().trimmed();
    if (!Base.endsWith('.')) {
        ShowWarning("The base address needs a trailing dot, for example \"192.168.\".");
        return;
    }
    int F3 = 0, T3 = 0, F4 = 0, T4 = 0;
    if (!WholeNumber(edtOct3From, F3) || !WholeNumber(edtOct3To, T3) || !WholeNumber(edtOct4From, F4) ||
        !WholeNumber(edtOct4To, T4)) {
        ShowWarning("The 3rd and 4th octet ranges must each be plain numbers, 0 to 255.");
        return;
    }
    if (T3 < F3 || T4 < F4) {
        ShowWarning("A \"to\" value is lower than its \"from\" value.");
        return;
    }
    const qint64 Count = qint64(T3 - F3 + 1) * (T4 - F4 + 1);
    if (Count > GridAskAbove &&
        !AskYesNo(QString("That grid is %1 addresses.\r\n\r\nA grid sweep is not meant to cover more than %2 - every "
                          "one of them gets a call, and over a radio link that is real traffic that will slow other "
                          "stations down while it runs.\r\n\r\nSearch anyway?")
                      .arg(Count)
                      .arg(GridAskAbove),
                  amkWarning))
        return;
    QString Reason;
    if (!FEngine->StartAddressScanGrid(Base, F3, T3, F4, T4, Reason)) {
        ShowWarning("The search could not start: " + Reason + ".");
        return;
    }
    SweepStarted();
}

void TStationsForm::UpdateGridCount()
{
    int F3 = 0, T3 = 0, F4 = 0, T4 = 0;
    QPalette P = lblGridCount->palette();
    if (WholeNumber(edtOct3From, F3) && WholeNumber(edtOct3To, T3) && WholeNumber(edtOct4From, F4) &&
        WholeNumber(edtOct4To, T4) && T3 >= F3 && T4 >= F4) {
        const qint64 Count = qint64(T3 - F3 + 1) * (T4 - F4 + 1);
        QString Text = QString("%1 address(es)").arg(Count);
        if (Count > GridAskAbove)
            Text += QString(" - too many, %1 is the most allowed").arg(GridAskAbove);
        lblGridCount->setText(Text);
        P.setColor(QPalette::WindowText, Count > GridAskAbove ? QColor(Qt::red) : ToQColor(DialogMutedColor()));
    } else {
        lblGridCount->setText("Enter 3rd and 4th octet");
        P.setColor(QPalette::WindowText, ToQColor(DialogMutedColor()));
    }
    lblGridCount->setPalette(P);
}

void TStationsForm::EngineScanProgress(int ASent, int ATotal, bool ADone)
{
    if (ATotal > 0) {
        pbScan->setMaximum(ATotal);
        pbScan->setValue(ASent);
    }
    if (!ADone)
        return;
    btnScan->setText("Search");
    pbScan->hide();
    lblScanInfo->setText(QString("Called %1 address(es). Collecting answers, then sharing them.").arg(ASent));
    lblScanInfo->show();
    if (!FHarvestTimer) {
        FHarvestTimer = new QTimer(this);
        FHarvestTimer->setSingleShot(true);
        connect(FHarvestTimer, &QTimer::timeout, this, [this] { HarvestSweep(); });
    }
    FHarvestTimer->start(HarvestDelayMs);
}

void TStationsForm::HarvestSweep()
{
    if (FHarvestTimer)
        FHarvestTimer->stop();
    int Found = 0;
    if (FEngine) {
        QList<TPeerInfo> Peers;
        FEngine->GetPeers(Peers);
        for (const TPeerInfo &P : Peers)
            if (!P.IP.trimmed().isEmpty() && FEngine->ShouldListAddress(P.IP, Addresses())) {
                FList->addItem(P.IP.trimmed());
                ++Found;
            }
    }
    UpdateStatus();
    QString Text = Found == 0 ? QString("No station answered that was not already known.")
                              : QString("%1 new station(s) found and added to this station's list.").arg(Found);
    if (Found > 0 && OnApplyRequest)
        OnApplyRequest();
    if (!FIsAdmin) {
        Text += " Only an admin station sends the list on to every station.";
    } else {
        int Stations = 0, Sent = 0;
        if (SendListToAll(Stations, Sent))
            Text += QString(" %1 address(es) sent to %2 station(s).").arg(Sent).arg(Stations);
        else
            Text += " No other station is on the net to send the list to.";
    }
    lblScanInfo->setText(Text);
    lblScanInfo->show();
}

QStringList TStationsForm::ListToSend() const
{
    QStringList All;
    for (const QString &A : Addresses())
        if (!A.trimmed().isEmpty())
            All << A.trimmed();
    if (FEngine) {
        QList<TPeerInfo> Peers;
        FEngine->GetPeers(Peers);
        for (const TPeerInfo &P : Peers)
            if (!P.IP.trimmed().isEmpty())
                All << P.IP.trimmed();
    }
    const QString Own = OwnAddress();
    if (!Own.isEmpty())
        All << Own;
    std::sort(All.begin(), All.end(),
              [](const QString &X, const QString &Y) { return X.compare(Y, Qt::CaseInsensitive) < 0; });
    QStringList Out;
    for (const QString &A : All)
        if (Out.isEmpty() || Out.last().compare(A, Qt::CaseInsensitive) != 0)
            Out << A;
    return Out;
}

bool TStationsForm::SendListToAll(int &AStations, int &AAddresses)
{
    AStations = AAddresses = 0;
    if (!FEngine)
        return false;
    const QStringList List = ListToSend();
    if (List.isEmpty())
        return false;
    QList<TPeerInfo> Peers;
    FEngine->GetPeers(Peers);
    QStringList Guids;
    for (const TPeerInfo &P : Peers)
        Guids << P.Guid;
    if (Guids.isEmpty())
        return false;
    FEngine->SendStationList(Guids, List);
    AStations = int(Guids.size());
    AAddresses = int(List.size());
    return true;
}

void TStationsForm::PushClick()
{
    if (!FEngine)
        return;
    if (!FIsAdmin) {
        ShowInfo("Only an admin station (name ending in _admin) can send the list to all.");
        return;
    }
    QList<TPeerInfo> Peers;
    FEngine->GetPeers(Peers);
    if (Peers.isEmpty()) {
        ShowInfo("No other station is on the net, so there is nobody to send the list to.");
        return;
    }
    const QStringList List = ListToSend();
    if (List.isEmpty()) {
        ShowInfo("There are no addresses to send.");
        return;
    }
    int Stations = 0, Sent = 0;
    if (AskYesNo(QString("Send %1 address(es) to all %2 station(s) now on the net?\r\n\r\nThis is every station known "
                         "here, not only the ones on the list, so that stations which cannot hear each other still "
                         "end up able to reach each other.\r\n\r\nEach one keeps what it already has and adds what it "
                         "needs. A station not on the net right now gets nothing until you send again.")
                     .arg(List.size())
                     .arg(Peers.size()),
                 amkQuestion) &&
        SendListToAll(Stations, Sent))
        ShowInfo(QString("%1 address(es) sent to %2 station(s).").arg(Sent).arg(Stations));
}

void TStationsForm::UpdateAdminTexts()
{
    btnPush->setEnabled(FIsAdmin);
    if (FIsAdmin) {
        btnPush->setToolTip("Send the station list to every station now on the net");
        lblScanInfo->setText("Search calls every address in the range, lists whoever answers, and sends the result "
                             "to every station.");
    } else {
        btnPush->setToolTip("Only an admin station (name ending in _admin) can send the list to all");
        lblScanInfo->setText("Search calls every address in the range and lists whoever answers. Only an admin "
                             "station (name ending in _admin) sends the result on to every station.");
    }
}

bool TStationsForm::HandleEnterKey(QObject *AEdit)
{
    if (AEdit == edtAddress)
        AddClick();
    else if (AEdit == edtScanFrom || AEdit == edtScanTo)
        ScanClick();
    else if (AEdit == edtGridBase || AEdit == edtOct3From || AEdit == edtOct3To || AEdit == edtOct4From ||
             AEdit == edtOct4To)
        GridScanClick();
    else
        return false;
    return true;
}

bool TStationsForm::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // Enter in an edit acts on that edit's row instead of the default button.
    if (AEvent->type() == QEvent::KeyPress) {
        auto *Key = static_cast<QKeyEvent *>(AEvent);
        if ((Key->key() == Qt::Key_Return || Key->key() == Qt::Key_Enter) &&
            (Key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0 &&
            HandleEnterKey(AWatched))
            return true;
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

void TStationsForm::keyPressEvent(QKeyEvent *AEvent)
{
    const bool Plain = (AEvent->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0;
    if ((AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter) && Plain) {
        if (HandleEnterKey(focusWidget()))
            return;
        // Enter presses the focused button; as a window without one it means OK.
        if (auto *Focused = qobject_cast<QPushButton *>(focusWidget()); Focused && isAncestorOf(Focused)) {
            Focused->click();
            return;
        }
        if (!FEmbedded) {
            btnOK->click();
            return;
        }
    }
    // Esc cancels the window; embedded as a tab it undoes nothing.
    if (AEvent->key() == Qt::Key_Escape && Plain && !FEmbedded) {
        btnCancel->click();
        return;
    }
    QWidget::keyPressEvent(AEvent);
}

void TStationsForm::showEvent(QShowEvent *AEvent)
{
    // Placed in its host the form is polished again under the application's style sheet, which
    // puts back the palettes the controls had before: the dialog colours go on once more.
    ApplyTheme();
    QWidget::showEvent(AEvent);
}
