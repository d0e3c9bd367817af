/*
 * Lets the operator choose a file, a description and an audience, and stays open until that choice
 * passes CheckPublish. The constructor lays out the controls, fills the two check lists and then
 * wires their changes to AudienceChange, which keeps the lists and the summary line in step with
 * the ticks. The answers are not stored apart: they stay in the controls, and Everyone, Groups and
 * Clients read them on demand. Clients also relies on FClientGuids running parallel to the lines
 * of clbClients, so neither may be reordered alone.
 */
#include "share/UPublishFileDlg.h"

#include "ui/UGradientFrame.h"
#include "ui/UMenuMnemonics.h"
#include "ui/UMsgDlg.h"
#include "share/UFileShare.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

namespace {
constexpr int ClientWidth = 560;
// The height has to hold the stacked parts: the lists end at 188 + 196 = 384, the summary runs
// from 392 to 428, and the button panel starts at 480 - 49 = 431.
constexpr int ClientHeight = 480;
constexpr int Margin = 12;
constexpr int ListTop = 188;
constexpr int ListHeight = 196;
constexpr int PanelHeight = 49;

// A check list inside a panel whose 2-pixel margin carries the accent frame.
QListWidget *FramedList(QWidget *AParent, const QRect &ABox, TColor AAccent, QWidget *&APanel, const QString &AName)
{
    APanel = new QWidget(AParent);
    APanel->setGeometry(ABox);
    APanel->setContentsMargins(2, 2, 2, 2);
    auto *Fill = new QHBoxLayout(APanel);
    // Zero layout margins leave the panel's own 2 pixels as the whole gap, so the list does not
    // cover the frame.
    Fill->setContentsMargins(0, 0, 0, 0);
    auto *List = new QListWidget(APanel);
    List->setAccessibleName(AName);
    List->setFrameShape(QFrame::NoFrame);
    Fill->addWidget(List);
    AttachGradientFrame(APanel, AAccent);
    return List;
}

QListWidgetItem *CheckLine(const QString &AText, QListWidget *AList)
{
    auto *Line = new QListWidgetItem(AText, AList);
    Line->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    // Qt draws a check box only for an item that has a check state, so the flag alone would not
    // show one.
    Line->setCheckState(Qt::Unchecked);
    return Line;
}

int TickedCount(const QListWidget *AList)
{
    int N = 0;
    for (int I = 0; I < AList->count(); ++I)
        if (AList->item(I)->checkState() == Qt::Checked)
            ++N;
    return N;
}
}  // namespace

TPublishFileForm::TPublishFileForm(QWidget *AOwner, const QStringList &AGroups, const QHash<QString, QString> &AClients,
                                   const QString &AMyGuid, TColor AAccent)
    : QDialog(AOwner)
{
    SetDialogFont(this);
    setWindowTitle("Share on the network");
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
    const int Inner = ClientWidth - 2 * Margin;
    // The inner width is 560 - 24 = 536, so a list gets (536 - 12) / 2 = 262 pixels. The right one
    // starts at 286 and ends at 548, one margin from the edge.
    const int Half = (Inner - Margin) / 2;

    lblFile = PlainLabel("File", this, QRect(Margin, 12, Inner, 16));
    edtFile = new QLineEdit(this);
    edtFile->setReadOnly(true);
    edtFile->setAccessibleName("File");
    // 428 pixels wide, ending at 440, which leaves 8 before the Browse button at 448.
    edtFile->setGeometry(Margin, 30, Inner - 100 - 8, 26);
    // Nothing can be typed into it: a click selects the path for copying, Tab passes it by.
    edtFile->setFocusPolicy(Qt::ClickFocus);
    btnBrowse = new QPushButton("&Browse...", this);
    btnBrowse->setGeometry(ClientWidth - Margin - 100, 29, 100, 28);
    connect(btnBrowse, &QPushButton::clicked, this, [this] { BrowseClick(); });

    lblDesc = PlainLabel("Description (optional)", this, QRect(Margin, 66, Inner, 16));
    edtDesc = new QLineEdit(this);
    edtDesc->setMaxLength(200);
    edtDesc->setAccessibleName("Description (optional)");
    edtDesc->setGeometry(Margin, 84, Inner, 26);

    lblWho = PlainLabel("Who may fetch this file?", this, QRect(Margin, 122, Inner, 18));
    QFont Bold = lblWho->font();
    Bold.setBold(true);
    lblWho->setFont(Bold);
    chkEveryone = new QCheckBox("Everyone", this);
    chkEveryone->setGeometry(Margin, 144, Inner, 20);
    connect(chkEveryone, &QCheckBox::toggled, this, [this] { AudienceChange(); });

    lblGroups = PlainLabel("Groups", this, QRect(Margin, 170, Half, 16));
    clbGroups = FramedList(this, QRect(Margin, ListTop, Half, ListHeight), AAccent, pnlGroupsFrame, "Groups");
    lblClients = PlainLabel("Clients", this, QRect(Margin + Half + Margin, 170, Half, 16));
    clbClients = FramedList(this, QRect(Margin + Half + Margin, ListTop, Half, ListHeight), AAccent, pnlClientsFrame,
                            "Clients");

    lblDesc->setBuddy(edtDesc);
    lblGroups->setBuddy(clbGroups);
    lblClients->setBuddy(clbClients);

    lblSummary = PlainLabel(QString(), this, QRect(Margin, ListTop + ListHeight + 8, Inner, 36));
    lblSummary->setWordWrap(true);
    lblSummary->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    pnlButtons = new QWidget(this);
    pnlButtons->setGeometry(0, ClientHeight - PanelHeight, ClientWidth, PanelHeight);
    btnPublish = new QPushButton("&Publish", pnlButtons);
    btnPublish->setGeometry(ClientWidth - Margin - 96 - 8 - 96, 11, 96, 28);
    btnPublish->setDefault(true);
    connect(btnPublish, &QPushButton::clicked, this, [this] { PublishClick(); });
    btnCancel = new QPushButton("Cancel", pnlButtons);
    btnCancel->setGeometry(ClientWidth - Margin - 96, 11, 96, 28);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);  // Esc too

    for (const QString &Group : AGroups)
        CheckLine(Group, clbGroups);
    QList<QPair<QString, QString>> Pairs;  // name, GUID
    // GUIDs are compared ignoring case, so this station is left out even when its GUID is written
    // in the other case.
    for (auto It = AClients.cbegin(); It != AClients.cend(); ++It)
        if (It.key().compare(AMyGuid, Qt::CaseInsensitive) != 0)
            Pairs.append({It.value(), It.key()});
    // By name ignoring case; equal names stay separate lines, in GUID order for a stable list.
    std::sort(Pairs.begin(), Pairs.end(), [](const auto &A, const auto &B) {
        const int C = A.first.compare(B.first, Qt::CaseInsensitive);
        return C != 0 ? C < 0 : A.second < B.second;
    });
    for (const auto &[Name, Guid] : Pairs) {
        CheckLine(Name, clbClients);
        FClientGuids << Guid;
    }
    // Connected after the lists are filled, because setting up a line's check state would
    // otherwise run AudienceChange for every line added.
    connect(clbGroups, &QListWidget::itemChanged, this, [this] { AudienceChange(); });
    connect(clbClients, &QListWidget::itemChanged, this, [this] { AudienceChange(); });
    // Nothing has been ticked yet, so this first call puts the request to tick something into the
    // summary.
    AudienceChange();

    AddWindowMnemonics(this);
    btnBrowse->setFocus();  // the path comes from Browse
    setFixedSize(ClientWidth, ClientHeight);
    // The geometry above is in 96-per-inch pixels, so scaling waits until every control is placed
    // and the size is fixed; centring then works with the scaled window.
    ScaleToMainFormPpi(this);
    CenterOnOwnerWindow(this, AOwner);
}

bool TPublishFileForm::Everyone() const
{
    return chkEveryone->isChecked();
}

QStringList TPublishFileForm::Groups() const
{
    QStringList Lines;
    // Ticks made before Everyone was chosen are still in the list, so they have to be hidden here
    // rather than reported beside Everyone.
    if (Everyone())
        return Lines;
    for (int I = 0; I < clbGroups->count(); ++I)
        if (clbGroups->item(I)->checkState() == Qt::Checked)
            Lines << clbGroups->item(I)->text();
    return Lines;
}

QStringList TPublishFileForm::Clients() const
{
    QStringList Guids;
    if (Everyone())
        return Guids;
    // The second bound keeps the index inside FClientGuids should the list ever hold more lines
    // than there are GUIDs.
    for (int I = 0; I < clbClients->count() && I < FClientGuids.size(); ++I)
        if (clbClients->item(I)->checkState() == Qt::Checked)
            Guids << FClientGuids.at(I);
    return Guids;
}

void TPublishFileForm::BrowseClick()
{
    // The open-file dialog offers existing files only.
    const QString Path = QFileDialog::getOpenFileName(this, "Choose a file to publish");
    // Cancelling the file dialog returns an empty string; the path chosen earlier then stays.
    if (!Path.isEmpty())
        edtFile->setText(Path);
}

void TPublishFileForm::AudienceChange()
{
    const bool All = Everyone();
    // Disabling a list keeps its ticks, so unticking Everyone brings the earlier choice back and
    // the counts below include it again.
    clbGroups->setEnabled(!All);
    clbClients->setEnabled(!All);
    if (All) {
        lblSummary->setText("Every station on the network can see and fetch this file.");
        return;
    }
    const int G = TickedCount(clbGroups);
    const int C = TickedCount(clbClients);
    lblSummary->setText(G > 0 || C > 0
                            ? QString("Visible to the members of %1 group(s) and %2 client(s) - nobody else sees it.")
                                  .arg(G)
                                  .arg(C)
                            : QString("Tick Everyone, or at least one group or client."));
}

// The checks run in the order the operator fills in the form, and the first failure sets AWhy. On
// success AWhy is left as it was.
bool TPublishFileForm::CheckPublish(QString &AWhy) const
{
    const QString Path = edtFile->text().trimmed();
    const QFileInfo Info(Path);
    if (Path.isEmpty() || !Info.isFile()) {
        AWhy = "Choose the file to publish first.";
        return false;
    }
    // A file of exactly the largest size passes. The limit is asked for at the time of the check,
    // so a changed setting counts without reopening the dialog.
    if (Info.size() > ShareMaxBytes()) {
        AWhy = QString("That file is %1 MB. The most that can be shared is %2 MB (Settings > Shared Files).")
                   .arg(Info.size() / 1048576)
                   .arg(ShareMaxBytes() / 1048576);
        return false;
    }
    if (!Everyone() && Groups().isEmpty() && Clients().isEmpty()) {
        AWhy = "Choose who may fetch the file: tick Everyone, or at least one group or client.";
        return false;
    }
    return true;
}

void TPublishFileForm::PublishClick()
{
    QString Why;
    if (!CheckPublish(Why)) {
        // The dialog stays open with its fields and ticks unchanged, so the operator can correct
        // the one thing named and press Publish again.
        ShowWarning(Why);
        return;
    }
    done(mrOk);
}
