// The change-proposals window.

#include "mapobjects/UMapObjProposalsDlg.h"

#include "ui/UFormFit.h"
#include "ui/UMsgDlg.h"
#include "ui/UDialogKit.h"
#include "mapobjects/UMapObjEditDlg.h"
#include "mapobjects/UMapObjTexts.h"
#include "mapobjects/UMapObjects.h"
#include "net/UIsoClock.h"

#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

// An empty AObjId lists the pending proposals of every object, any other value the proposals of
// that one object. The controls are laid out in fixed units first and scaled as a whole
// afterwards.
TMapObjProposalsForm::TMapObjProposalsForm(QWidget *AOwner, TMapObjectCenter *ACenter, const QString &AObjId)
    : QDialog(AOwner ? AOwner : AppMainForm()), FCenter(ACenter), FObjId(AObjId)
{
    SetDialogFont(this);
    setWindowTitle("Change proposals");
    resize(680, 446);

    QString Header;
    TMapObj Obj;
    if (FObjId.isEmpty())
        Header = "Pending change proposals, for every object.";
    else if (FCenter && FCenter->Obj(FObjId, Obj))
        Header = "Change proposals for \"" + Obj.Name + "\".";
    else
        Header = "Change proposals for this object.";
    FLblHeader = AddDialogLabel(this, 16, 12, 648, Header, false);

    FList = new QTreeWidget(this);
    FList->setGeometry(16, 36, 648, 176);
    FList->setRootIsDecorated(false);
    FList->setItemsExpandable(false);
    FList->setUniformRowHeights(true);
    FList->setSelectionMode(QAbstractItemView::SingleSelection);
    FList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FList->setColumnCount(5);
    FList->setHeaderLabels({"From", "When", "Object", "Changes", "Status"});
    // The widths add up to 620 of the list's 648, which leaves 28 for the frame and a vertical
    // scroll bar.
    const int Widths[] = {130, 118, 130, 158, 84};
    for (int I = 0; I < 5; ++I)
        FList->setColumnWidth(I, Widths[I]);
    FList->header()->setStretchLastSection(false);
    FList->setAccessibleName("Change proposals");
    connect(FList, &QTreeWidget::itemSelectionChanged, this, [this] { ShowSelected(); });

    AddDialogLabel(this, 16, 222, 648, "Proposed change", true);
    FDetail = new QPlainTextEdit(this);
    FDetail->setGeometry(16, 242, 648, 122);
    FDetail->setReadOnly(true);
    FDetail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FDetail->setFocusPolicy(Qt::ClickFocus);
    FDetail->setAccessibleName("Proposed change");
    FLblState = AddDialogLabel(this, 16, 372, 648, QString(), true);

    // Accept and Reject carry mrNone and do their work in the click handlers, so the window stays
    // open for the next proposal.
    FBtnAccept = MakeDialogButton(this, 390, 402, 86, "&Accept", mrNone);
    FBtnReject = MakeDialogButton(this, 484, 402, 86, "&Reject", mrNone);
    FBtnClose = MakeDialogButton(this, 578, 402, 86, "Close", mrCancel);
    FBtnClose->setDefault(true);
    connect(FBtnAccept, &QPushButton::clicked, this, [this] { AcceptClick(); });
    connect(FBtnReject, &QPushButton::clicked, this, [this] { RejectClick(); });

    // Palette and scaling come after the last control is made, so that they reach all of them, and
    // centring follows scaling because it depends on the final size. Reload needs the detail box,
    // the state label and both buttons, since it ends in ShowSelected.
    ApplyDialogPalette(this);
    ScaleToMainFormPpi(this);
    CenterOnOwnerWindow(this, AOwner);
    Reload(QString());
}

void TMapObjProposalsForm::showEvent(QShowEvent *AEvent)
{
    QDialog::showEvent(AEvent);
    // A window can be shown more than once; the flag keeps the fitting to the first time.
    if (!FShown) {
        FShown = true;
        FitFormToText(this);
    }
}

// Fills FItems and the list in the same order, so row 3 of the list is FItems[3]. SelectedProposal
// relies on this, so the list must not be sorted or filtered on its own.
void TMapObjProposalsForm::Reload(const QString &ASelectId)
{
    FItems.clear();
    // Without a center the list is simply empty. Decided proposals stay visible for a single
    // object, but drop out of the list for every object.
    for (const TObjProposal &P : FCenter ? FCenter->Proposals(FObjId) : QList<TObjProposal>())
        if (!FObjId.isEmpty() || P.State == opsPending)
            FItems.append(P);
    // Clearing and selecting would otherwise fire itemSelectionChanged and run ShowSelected on a
    // half-built list. With the signal blocked, the details have to be refreshed by hand at the
    // end.
    const QSignalBlocker Block(FList);
    FList->clear();
    QTreeWidgetItem *Select = nullptr;
    for (const TObjProposal &P : FItems) {
        // Tree items show their texts as plain text.
        auto *Row = new QTreeWidgetItem(FList, {P.FromName, IsoUtcToLocalText(P.CreatedUtc), P.ObjName,
                                                ProposalChangedItems(P), ProposalStateCaption(P.State)});
        if (!ASelectId.isEmpty() && P.Id == ASelectId)
            Select = Row;
    }
    // The wanted proposal may be gone, for example when it was just accepted in the list for every
    // object, where only pending ones remain. The first row then takes its place.
    if (!Select && FList->topLevelItemCount() > 0)
        Select = FList->topLevelItem(0);
    if (Select) {
        FList->setCurrentItem(Select);
        Select->setSelected(true);
        FList->scrollToItem(Select);
    }
    ShowSelected();
}

// Copies the proposal behind the selected row. On false AProposal is left as it was.
bool TMapObjProposalsForm::SelectedProposal(TObjProposal &AProposal) const
{
    const QList<QTreeWidgetItem *> Sel = FList->selectedItems();
    if (Sel.isEmpty())
        return false;
    const int I = FList->indexOfTopLevelItem(Sel.first());
    if (I < 0 || I >= FItems.size())
        return false;
    AProposal = FItems[I];
    return true;
}

// The order of the tests matters: FCenter is checked before it is used, and Obj is filled by the
// lookup before its draft flag and the two permission checks read it. A proposal whose object is
// not found cannot be decided.
bool TMapObjProposalsForm::CanDecide(const TObjProposal &AProposal) const
{
    TMapObj Obj;
    return FCenter && AProposal.State == opsPending && AProposal.Incoming && FCenter->Obj(AProposal.ObjId, Obj) &&
           !Obj.Draft && FCenter->MayDecide(Obj) && FCenter->CanChange(Obj);
}

void TMapObjProposalsForm::ShowSelected()
{
    TObjProposal P;
    if (!SelectedProposal(P)) {
        FDetail->clear();
        FBtnAccept->setEnabled(false);
        FBtnReject->setEnabled(false);
        // An empty list gets a message, while a filled list without a selection leaves the state
        // blank.
        FLblState->setText(FItems.isEmpty() ? "No proposals." : QString());
        return;
    }
    QStringList Lines;
    Lines << "From " + P.FromName + ", " + IsoUtcToLocalText(P.CreatedUtc) + ", for \"" + P.ObjName + "\"";
    Lines << QString();
    Lines << ProposalChangeLines(P);
    Lines << QString() << "Why: " + P.Note;
    FDetail->setPlainText(Lines.join('\n'));
    FDetail->moveCursor(QTextCursor::Start);
    FDetail->ensureCursorVisible();

    const bool Decide = CanDecide(P);
    FBtnAccept->setEnabled(Decide);
    FBtnReject->setEnabled(Decide);
    QString State;
    // A decided proposal reads like "Accepted by NAME, TIME."; the name and the time are each left
    // out when empty. An expired one has a fixed text without either.
    if (P.State != opsPending) {
        if (P.State == opsExpired)
            State = "Expired: nobody decided in time.";
        else {
            State = ProposalStateCaption(P.State);
            if (!P.DecidedByName.isEmpty())
                State += " by " + P.DecidedByName;
            if (!P.DecidedUtc.isEmpty())
                State += ", " + IsoUtcToLocalText(P.DecidedUtc);
            State += ".";
        }
    } else if (Decide)
        State = "Waiting for your decision.";
    else if (P.Incoming)
        State = "Waiting for a decision. Only the owner or an office station can decide.";
    else
        State = "Your proposal. Waiting for the owner or an office station to decide.";
    FLblState->setText(State);
    FLblState->setAccessibleName(State);
}

// Works for both buttons. P is a copy, so its Id stays usable after Reload has cleared FItems.
void TMapObjProposalsForm::Decide(bool AAccept)
{
    TObjProposal P;
    if (!FCenter || !SelectedProposal(P))
        return;
    const bool Ok = FCenter && (AAccept ? FCenter->AcceptProposal(P.Id) : FCenter->RejectProposal(P.Id));
    if (!Ok)
        ShowWarning(AAccept ? "The proposal could not be accepted. It may have been decided or have expired in the "
                              "meantime, or the object is gone."
                            : "The proposal could not be rejected. It may have been decided or have expired in the "
                              "meantime, or the object is gone.");
    // Reloads after a failure too, because the proposal may have changed in the meantime and the
    // list should show its present state.
    Reload(P.Id);
}

// The form lives on the stack, and exec returns only once the window is closed, so ACenter must
// outlive that call.
void ShowProposalsDialog(QWidget *AOwner, TMapObjectCenter *ACenter, const QString &AObjId)
{
    TMapObjProposalsForm Form(AOwner, ACenter, AObjId);
    Form.exec();
}
