/*
 * Builds a fixed-size window in the constructor, laying the parts out from the top with the
 * running offset Top, and reads the choice back from the check boxes when asked. The peer list is
 * copied and one line is added per entry in the same order, so the line's index is the only link
 * between a line and its station. GetSelectedGuids walks both lists by that index, so sorting,
 * inserting or removing lines alone would return the wrong stations.
 */
#include "chat/UColocateDlg.h"

#include "ui/UMsgDlg.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

namespace {
// Designed 420 x 420 with its dialog frame and title bar around it (8 pixels each side, a
// caption of 31); Qt sizes the area inside.
constexpr int ColocateClientWidth = 420 - 2 * 8;
// The caption takes the place of the top frame, so only the bottom one is taken off: 420 - 31 - 8
// = 381.
constexpr int ColocateClientHeight = 420 - 31 - 8;
constexpr int ColocateMargin = 8;
constexpr int HintHeight = 32;
constexpr int MeHeight = 18;
constexpr int ColocatePanelHeight = 44;
}  // namespace

TColocateForm::TColocateForm(QWidget *AOwner, const QList<TPeerInfo> &APeers, const QString &AMyName,
                             const QString &ACurrentColocationId)
    : QDialog(AOwner), FPeers(APeers)
{
    SetDialogFont(this);
    setWindowTitle("I'm next to...");
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
    const int Inner = ColocateClientWidth - 2 * ColocateMargin;

    int Top = ColocateMargin;
    lblHint = PlainLabel("Tick everyone sitting with you. All clients will show you grouped together in the people "
                         "list, in a shared colour.",
                         this, QRect(ColocateMargin, Top, Inner, HintHeight));
    lblHint->setWordWrap(true);
    lblHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Top += HintHeight + ColocateMargin;

    lblMe = PlainLabel(AMyName + "  (you - always included)", this, QRect(ColocateMargin, Top, Inner, MeHeight));
    QFont Bold = lblMe->font();
    Bold.setBold(true);
    lblMe->setFont(Bold);
    Top += MeHeight + ColocateMargin;

    FClb = new QListWidget(this);
    FClb->setAccessibleName("Stations sitting with you");
    for (const TPeerInfo &Peer : std::as_const(FPeers)) {
        auto *Item = new QListWidgetItem(Peer.Name, FClb);
        Item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // Without the test for an empty id, a station that sits with nobody would match all others
        // without an id and show them ticked.
        const bool Together = !ACurrentColocationId.isEmpty() && Peer.ColocationId == ACurrentColocationId;
        Item->setCheckState(Together ? Qt::Checked : Qt::Unchecked);
    }
    // The list gets the height that is left: Top is 74 by now, so 381 - 44 - 8 - 74 = 255.
    FClb->setGeometry(ColocateMargin, Top, Inner, ColocateClientHeight - ColocatePanelHeight - ColocateMargin - Top);

    pnlButtons = new QWidget(this);
    pnlButtons->setGeometry(0, ColocateClientHeight - ColocatePanelHeight, ColocateClientWidth, ColocatePanelHeight);
    btnTogether = new QPushButton("We're together", pnlButtons);
    btnTogether->setGeometry(ColocateClientWidth - 230, 8, 130, 28);
    btnTogether->setDefault(true);
    connect(btnTogether, &QPushButton::clicked, this, [this] { done(mrOk); });
    btnCancel = new QPushButton("Cancel", pnlButtons);
    btnCancel->setGeometry(ColocateClientWidth - 94, 8, 86, 28);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);  // Esc too
    setFixedSize(ColocateClientWidth, ColocateClientHeight);

    // Comes after all geometry is set, and before the centring, which needs the final rect().
    ScaleToMainFormPpi(this);
    if (const QScreen *Screen = screen())
        move(Screen->availableGeometry().center() - rect().center());
}

QStringList TColocateForm::GetSelectedGuids() const
{
    QStringList Guids;
    for (int I = 0; I < FClb->count() && I < FPeers.size(); ++I)
        if (FClb->item(I)->checkState() == Qt::Checked)
            Guids << FPeers.at(I).Guid;
    return Guids;
}
