#include "chat/UGroupMembersDlg.h"

#include "ui/UMsgDlg.h"

#include <QListWidget>
#include <QPushButton>
#include <QScreen>

namespace {
// The form is designed 320 x 400 with its dialog frame and title bar around it (8 pixels each
// side, a caption of 31); Qt sizes the area inside.
constexpr int MembersFormWidth = 320 - 2 * 8;
constexpr int MembersFormHeight = 400 - 31 - 8;
constexpr int MembersMargin = 8;
constexpr int MembersButtonHeight = 25;
}  // namespace

TGroupMembersForm::TGroupMembersForm(QWidget *AOwner, const TGuidLabels &AAllPeers, const QStringList &ASelectedGuids)
    : QDialog(AOwner)
{
    SetDialogFont(this);
    setWindowTitle("Select group members");
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);

    FClb = new QListWidget(this);
    FClb->setObjectName("FClb");
    FClb->setAccessibleName("Group members");
    for (const auto &[Guid, Label] : AAllPeers) {
        auto *Line = new QListWidgetItem(Label + "  (" + Guid + ")", FClb);
        // Without Qt::ItemIsUserCheckable the user could not change the tick.
        Line->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        Line->setCheckState(ASelectedGuids.contains(Guid) ? Qt::Checked : Qt::Unchecked);
        FGuids << Guid;
    }
    // In a form height of 361 the list gets 361 - 16 - 50 = 295: it ends at 303, 8 pixels above OK
    // at 311.
    FClb->setGeometry(MembersMargin, MembersMargin, MembersFormWidth - 2 * MembersMargin, MembersFormHeight - 2 * MembersMargin - 2 * MembersButtonHeight);

    btnOk = new QPushButton("OK", this);
    btnOk->setGeometry(0, MembersFormHeight - 2 * MembersButtonHeight, MembersFormWidth, MembersButtonHeight);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setGeometry(0, MembersFormHeight - MembersButtonHeight, MembersFormWidth, MembersButtonHeight);
    connect(btnCancel, &QPushButton::clicked, this, &TGroupMembersForm::reject);
    setFixedSize(MembersFormWidth, MembersFormHeight);

    ScaleToMainFormPpi(this);
    // Centred after scaling, when rect() has its final size.
    if (const QScreen *Screen = screen())
        move(Screen->availableGeometry().center() - rect().center());
}

QStringList TGroupMembersForm::GetSelectedGuids() const
{
    QStringList Guids;
    for (int I = 0; I < FClb->count() && I < FGuids.size(); ++I)
        if (FClb->item(I)->checkState() == Qt::Checked)
            Guids << FGuids.at(I);
    return Guids;
}

void TGroupMembersForm::reject()
{
    // done does not call reject, so there is no recursion; the dialog ends with mrCancel rather
    // than through QDialog's own reject.
    done(mrCancel);
}
