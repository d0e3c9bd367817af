// The object commands of the map tab: the object popup with its enabling rules, properties,
// distribution, change and position proposals, the proposals window, centring and deletion, the
// pick of a new position, and the draft strip at the top of the map. Every change goes through
// the map-object centre; after a modal window each command checks that the layer is still on.
// Main thread only.

#include "mapobjects/UMapObjLayer.h"

#include "ui/UModernUI.h"
#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "map/UMapDlg.h"
#include "mapobjects/UMapObjEditDlg.h"
#include "mapobjects/UMapObjProposalsDlg.h"
#include "mapobjects/UMapObjects.h"

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <algorithm>

namespace {

const QString GoneText = QStringLiteral("This object no longer exists.");

// The commands' numbers, as the popup items and strip buttons carry them.
enum TObjCommand : int {
    // The last two numbers belong to the strip alone and are handled in DraftStripClick;
    // RunObjectCommand ignores them.
    ocProperties = 1,
    ocDistribute = 2,
    ocPropose = 3,
    ocPickPosition = 4,
    ocProposals = 5,
    ocCentre = 6,
    ocDelete = 7,
    ocHideStrip = 8,
    ocCancelPick = 9
};

// DraftStripClick reads the command from this property. A sender without it reads as 0, which
// matches no command.
const char *const CommandsTagProperty = "Tag";

QString Quoted(const QString &AText) { return QLatin1Char('"') + AText + QLatin1Char('"'); }

}  // namespace

// ---- popup

void TMapObjLayer::ShowObjectPopup(const QString &AObjId, int AX, int AY)
{
    // The cached copy is enough to decide which items to offer; the commands that change the
    // object read the stored one again when they run.
    TMapObj O;
    if (!FObjCenter || !CachedObj(AObjId, O))
        return;
    if (!FObjPopup)
        FObjPopup = new QMenu(Tab());
    // The menu is reused, and clearing it deletes the actions of the last call together with their
    // connections.
    FObjPopup->clear();
    // popup returns at once and the command runs later, so the object's id has to be kept for
    // ObjectPopupClick.
    FObjPopupId = AObjId;
    const bool MayChange = FObjCenter->CanChange(O);
    const int Pending = PendingProposalsFor(AObjId);
    auto Add = [this](const QString &ACaption, int ATag) {
        QAction *A = FObjPopup->addAction(ACaption);
        A->setData(ATag);
        connect(A, &QAction::triggered, this, [this, A] { ObjectPopupClick(A); });
    };
    Add(QStringLiteral("Properties..."), ocProperties);
    if (MayChange)
        Add(O.Draft ? QStringLiteral("Distribute...") : QStringLiteral("Distribute to more stations..."), ocDistribute);
    // Proposals are for distributed objects the operator may not change. Someone who may change
    // the object edits it directly, and a draft that may not be changed gets neither set of items.
    if (!MayChange && !O.Draft) {
        Add(QStringLiteral("Propose change..."), ocPropose);
        Add(QStringLiteral("Propose new position..."), ocPickPosition);
    }
    if (Pending > 0)
        Add(QStringLiteral("Proposals (%1)...").arg(Pending), ocProposals);
    FObjPopup->addSeparator();
    Add(QStringLiteral("Centre here"), ocCentre);
    if (MayChange) {
        FObjPopup->addSeparator();
        Add(O.Draft ? QStringLiteral("Delete draft") : QStringLiteral("Delete..."), ocDelete);
    }
    // AX and AY are relative to the map widget, whereas a menu is placed in screen coordinates.
    FObjPopup->popup(View().ViewWidget()->mapToGlobal(QPoint(AX, AY)));
}

void TMapObjLayer::ObjectPopupClick(QObject *ASender)
{
    if (auto *A = qobject_cast<QAction *>(ASender))
        RunObjectCommand(A->data().toInt(), FObjPopupId);
}

// The common entry for the popup and the strip. Both pass an id that was remembered earlier, so it
// may be empty or name an object that has gone since; the called commands look it up again.
void TMapObjLayer::RunObjectCommand(int ACommand, const QString &AObjId)
{
    if (!FObjCenter || AObjId.isEmpty())
        return;
    switch (ACommand) {
    case ocProperties: OpenObjectProperties(AObjId); break;
    case ocDistribute: DistributeObject(AObjId); break;
    // False marks the two zeros as no position; ProposePickedPosition is the caller that passes a
    // real one.
    case ocPropose: ProposeChange(AObjId, false, 0, 0); break;
    case ocPickPosition: StartObjectPick(AObjId); break;
    case ocProposals: OpenObjectProposals(AObjId); break;
    case ocCentre: CentreOnObject(AObjId); break;
    case ocDelete: DeleteObjectAsk(AObjId); break;
    default: break;
    }
}

// ---- the commands

// The object as stored now; when it is gone, the layer drops it and, when asked, the operator
// is told.
bool TMapObjLayer::StoredObj(const QString &AObjId, TMapObj &AObj, bool AWarn)
{
    if (!FObjCenter)
        return false;
    if (FObjCenter->Obj(AObjId, AObj))
        return true;
    if (AWarn)
        ShowWarning(GoneText);
    // Runs with or without the warning, so the map stops showing an object that the centre no
    // longer has.
    ObjectsChanged();
    return false;
}

void TMapObjLayer::OpenObjectProperties(const QString &AObjId)
{
    TMapObj O;
    if (!StoredObj(AObjId, O, true))
        return;
    // The order matters: the dialog runs first, and only then is FObjCenter tested, since the
    // layer may have lost it while the window was open.
    if (!ShowObjectDialog(Tab(), FObjCenter, O, !FObjCenter->CanChange(O)) || !FObjCenter)
        return;
    // The window ran its own message loop: what changed meanwhile (a move, say) stays.
    TMapObj Fresh;
    // Only the fields listed here are taken from the dialog; the rest, the position among them,
    // come from the store as it is now. If the object is gone, O is passed on as edited and
    // UpdateObj has the last word.
    if (FObjCenter->Obj(AObjId, Fresh)) {
        Fresh.Name = O.Name;
        Fresh.Affiliation = O.Affiliation;
        Fresh.Echelon = O.Echelon;
        Fresh.Planned = O.Planned;
        Fresh.Remarks = O.Remarks;
        Fresh.Fields = O.Fields;
        Fresh.LibRevAtPlacement = O.LibRevAtPlacement;
        O = Fresh;
    }
    // Each command that writes keeps this order: clear the flag, make the change, then call
    // EnsureObjectsFresh, whether or not the change succeeded.
    FObjChangeSeen = false;
    if (!FObjCenter->UpdateObj(O))
        ShowWarning(QStringLiteral("The changes could not be saved. The object may have been deleted or taken over "
                                   "by another station in the meantime."));
    EnsureObjectsFresh();
}

void TMapObjLayer::DistributeObject(const QString &AObjId)
{
    TMapObj O;
    if (!StoredObj(AObjId, O, true))
        return;
    // The audience picker is a callback set from outside and may be unset, so the command explains
    // itself instead of calling an empty function.
    if (!OnChooseAudience) {
        ShowWarning(QStringLiteral("Choosing the stations is not available in this window."));
        return;
    }
    const QString Title = O.Draft ? QStringLiteral("Distribute ") + Quoted(O.Name)
                                  : QStringLiteral("Send ") + Quoted(O.Name) + QStringLiteral(" to more stations");
    QStringList Guids;
    QString Audience;
    if (!OnChooseAudience(Tab(), Title, Guids, Audience) || !FObjCenter)
        return;
    // The picker may return true with an empty list, which is reported here and never reaches the
    // centre.
    if (Guids.isEmpty()) {
        ShowWarning(QStringLiteral("No stations were chosen, so nothing was sent."));
        return;
    }
    FObjChangeSeen = false;
    if (!FObjCenter->Distribute(AObjId, Guids, Audience))
        ShowWarning(QStringLiteral("The object could not be distributed: there is no other station in the chosen "
                                   "audience, or the object is no longer yours to send."));
    EnsureObjectsFresh();
}

void TMapObjLayer::ProposeChange(const QString &AObjId, bool AHasNewPos, double ALat, double ALon)
{
    TMapObj O;
    if (!StoredObj(AObjId, O, true))
        return;
    // Tested again although the popup offers the item under the same rule: between the menu or the
    // start of a pick and this point, the object may have become one the operator can change.
    if (O.Draft || FObjCenter->CanChange(O))
        return;
    TObjProposal P;
    if (!ShowProposeDialog(Tab(), FObjCenter, O, AHasNewPos, ALat, ALon, P) || !FObjCenter)
        return;
    FObjChangeSeen = false;
    // The result is kept so that the map is refreshed before the message window opens.
    const bool Ok = FObjCenter->Propose(AObjId, P);
    EnsureObjectsFresh();
    if (Ok)
        ShowInfo(QStringLiteral("Proposal sent. The owner or an office station decides on it."));
    else
        ShowWarning(QStringLiteral("The proposal could not be sent. The object may have been deleted in the meantime."));
}

void TMapObjLayer::StartObjectPick(const QString &AObjId)
{
    TMapObj O;
    if (!FObjCenter || !CachedObj(AObjId, O))
        return;
    // A non-empty FObjPickId is what marks a pick in progress; UpdateDraftStrip reads it to show
    // the prompt, and CancelObjectPick clears it.
    FObjPickId = AObjId;
    // Far outside the view, so no earlier pick's point is left over.
    FObjPickPos = QPoint(-10000, -10000);
    View().ViewWidget()->setCursor(Qt::CrossCursor);
    UpdateDraftStrip();
    View().FocusMap();
}

void TMapObjLayer::CancelObjectPick()
{
    if (FObjPickId.isEmpty())
        return;
    FObjPickId.clear();
    // The map view has a pick mode of its own; while that is on, the cursor is left to it.
    if (!View().PickMode())
        View().ViewWidget()->setCursor(Qt::ArrowCursor);
    UpdateDraftStrip();
    View().RedrawOverlays();
}

void TMapObjLayer::ProposePickedPosition(int AX, int AY)
{
    // A copy is needed because CancelObjectPick empties FObjPickId before the id is used.
    const QString Id = FObjPickId;
    if (Id.isEmpty())
        return;
    double Lat = 0, Lon = 0;
    View().ScreenToLatLon(AX, AY, Lat, Lon);
    // The pick ends before the dialog opens, so the cross cursor and the prompt are gone whether
    // the proposal is sent or cancelled.
    CancelObjectPick();
    ProposeChange(Id, true, Lat, Lon);
}

void TMapObjLayer::OpenObjectProposals(const QString &AObjId)
{
    if (!FObjCenter)
        return;
    ShowProposalsDialog(Tab(), FObjCenter, AObjId);
    // The window hands back no result, so the layer reloads in every case.
    ObjectsChanged();
}

void TMapObjLayer::CentreOnObject(const QString &AObjId)
{
    TMapObj O;
    if (FObjCenter && CachedObj(AObjId, O))
        View().CentreOn(O.Lat, O.Lon);
}

void TMapObjLayer::DeleteObjectAsk(const QString &AObjId)
{
    TMapObj O;
    // No warning here: an object that is already gone is what the operator asked for.
    if (!StoredObj(AObjId, O, false))
        return;
    if (!FObjCenter->CanChange(O))
        return;
    const bool Yes =
        O.Draft ? AskYesNo(QStringLiteral("Delete the draft ") + Quoted(O.Name) + QLatin1Char('?'), amkQuestion)
                : AskYesNo(QStringLiteral("Delete ") + Quoted(O.Name) + QStringLiteral("?\n\nIt is removed for every "
                                                                                      "station that has it."),
                           amkWarning);
    // The question ran its own message loop, so the centre is tested again before it is used.
    if (!Yes || !FObjCenter)
        return;
    FObjChangeSeen = false;
    if (!FObjCenter->DeleteObj(AObjId))
        ShowWarning(QStringLiteral("The object could not be deleted. It may have been taken over by another station."));
    EnsureObjectsFresh();
}

// ---- draft strip

void TMapObjLayer::BuildDraftStrip()
{
    // Called at each update that shows the strip, but the widgets are made only once.
    if (FObjStrip)
        return;
    // Three layers: this widget shows as a one-pixel border, FObjStripIn lies one pixel inside it
    // as the panel, and FObjStripBar is the coloured band at its left edge.
    FObjStrip = new QWidget(View().ViewWidget());
    FObjStrip->hide();
    FObjStrip->setAutoFillBackground(true);
    ClearStyleElements(FObjStrip);
    FObjStripIn = new QWidget(FObjStrip);
    FObjStripIn->setAutoFillBackground(true);
    FObjStripBar = new QWidget(FObjStripIn);
    FObjStripBar->setAutoFillBackground(true);
    auto *Lbl = new TEllipsisLabel(FObjStripIn);
    // The text contains the object's name, which must not be read as markup.
    Lbl->setTextFormat(Qt::PlainText);
    Lbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Lbl->setAttribute(Qt::WA_TranslucentBackground);
    FObjStripLbl = Lbl;
    auto Button = [this](const QString &ACaption, int ATag, const QString &AHint) {
        auto *B = new QPushButton(ACaption, FObjStripIn);
        // Clicking a button must not take the keyboard focus away from the map.
        B->setFocusPolicy(Qt::NoFocus);
        B->setAutoDefault(false);
        B->setProperty(CommandsTagProperty, ATag);
        if (!AHint.isEmpty())
            B->setToolTip(AHint);
        connect(B, &QPushButton::clicked, this, [this, B] { DraftStripClick(B); });
        return B;
    };
    FObjStripBtnDist = Button(QStringLiteral("Distribute..."), ocDistribute,
                              QStringLiteral("Choose who gets this object and send it"));
    FObjStripBtnProps = Button(QStringLiteral("Properties..."), ocProperties, QString());
    FObjStripBtnDel = Button(QStringLiteral("Delete draft"), ocDelete, QString());
    FObjStripBtnCancel = Button(QStringLiteral("Cancel"), ocCancelPick, QString());
    FObjStripBtnHide = new TUiIconButton(FObjStripIn);
    FObjStripBtnHide->SetGlyph(QString(QChar(0xE711)));
    FObjStripBtnHide->SetFallback(QStringLiteral("x"));
    FObjStripBtnHide->setToolTip(QStringLiteral("Hide this bar. The draft stays; select it to get the bar back."));
    FObjStripBtnHide->SetTag(ocHideStrip);
    // DraftStripClick looks at the property and not at the button's own tag, so this button needs
    // it like the others.
    FObjStripBtnHide->setProperty(CommandsTagProperty, int(ocHideStrip));
    FObjStripBtnHide->OnClick = [this](QObject *ASender) { DraftStripClick(ASender); };
}

// Chooses what the strip says, then lays it out by hand for the width of the view. It may be
// called at any time: with nothing to show it hides the strip, and with nothing changed it returns
// early.
void TMapObjLayer::UpdateDraftStrip()
{
    if (FObjClosing)
        return;
    TMapObj O;
    // 0 hides the strip, 1 is for the selected draft, 2 for a position pick. A pick goes first,
    // and without one the test relies on CachedObj finding nothing for an empty id.
    int Mode = 0;
    if (FObjCenter && CachedObj(FObjPickId, O))
        Mode = 2;
    else if (FObjCenter && !FObjSelId.isEmpty() && FObjSelId != FObjStripHiddenFor && CachedObj(FObjSelId, O) &&
             O.Draft)
        Mode = 1;
    if (Mode == 0) {
        // isHidden asks whether the strip itself was hidden, whatever the state of the windows
        // around it.
        if (FObjStrip && !FObjStrip->isHidden())
            FObjStrip->hide();
        FObjStripKey.clear();
        return;
    }
    BuildDraftStrip();
    QString Name = O.Name;
    // A name of 41 characters becomes 37 and three dots, 40 in all; one of exactly 40 stays whole.
    if (Name.size() > 40)
        Name = Name.left(37) + QStringLiteral("...");
    const QString Text = Mode == 1 ? QStringLiteral("Draft: ") + Name + QStringLiteral("  -  position it, then distribute.")
                                   : QStringLiteral("Click the new position for ") + Name +
                                         QStringLiteral(".  Esc cancels.");
    const int ViewW = View().ViewWidget()->width();
    // Holds what the layout depends on, with the panel colour standing for the colour scheme.
    // Anything new that affects the strip's look has to go into the key, or a visible strip will
    // not follow it.
    const QString Key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(Mode)
                            .arg(Text)
                            .arg(ViewW)
                            .arg(FormCurrentPPI(Tab()))
                            .arg(UiColors.Panel);
    if (!FObjStrip->isHidden() && Key == FObjStripKey)
        return;
    FObjStripKey = Key;

    const int H = Scaled(40), Bar = Scaled(4), P = Scaled(10), G = Scaled(6), BtnW = Scaled(100), BtnH = Scaled(26),
              Cross = Scaled(24), Inner = H - 2;
    SetPaletteColor(FObjStrip, QPalette::Window, UiColors.Line);
    SetPaletteColor(FObjStripIn, QPalette::Window, UiColors.Panel);
    SetPaletteColor(FObjStripLbl, QPalette::WindowText, UiColors.Text);
    // With red in the low byte, 0x008CFF is red 255, green 140, blue 0: orange for a draft.
    SetPaletteColor(FObjStripBar, QPalette::Window, Mode == 1 ? TColor(0x008CFF) : UiColors.Accent);
    FObjStripBtnHide->SetGlyphPx(Scaled(10));

    // The visibility is settled first, because the row of buttons below is gathered from those not
    // hidden.
    for (QWidget *W : std::initializer_list<QWidget *>{FObjStripBtnDist, FObjStripBtnProps, FObjStripBtnDel,
                                                       FObjStripBtnHide})
        W->setVisible(Mode == 1);
    FObjStripBtnCancel->setVisible(Mode == 2);

    // The width of the buttons with their gaps: unscaled, 3 * 100 + 3 * 6 + 24 = 342 for a draft
    // and 100 for a pick.
    const int B = Mode == 1 ? 3 * BtnW + 3 * G + Cross : BtnW;
    FObjStripLbl->setText(Text);
    const int LblNat = FObjStripLbl->fontMetrics().horizontalAdvance(Text);
    const int LblH = FObjStripLbl->fontMetrics().height();
    // One row where it fits the view with at least 60 pixels of text. Where it would run off the
    // view but two buttons side by side fit, the text takes a row of its own (wrapping where it
    // must) and the buttons rows below it, so that nothing is cut; a view narrower still keeps
    // the one row.
    const int Room = ViewW - 2 * Scaled(12) - Bar - 2 * P - 2;
    // Unscaled, a view 400 wide leaves a Room of 350. A draft needs 60 + 10 + 342 = 412 in one
    // row, so it is stacked, down to a Room of 206. A pick needs only 170 and so stays in one row.
    const bool Stacked = Scaled(60) + P + B > Room && Room >= 2 * BtnW + G;
    QList<QWidget *> Row;
    for (QWidget *W : std::initializer_list<QWidget *>{FObjStripBtnDist, FObjStripBtnProps, FObjStripBtnDel,
                                                       FObjStripBtnHide, FObjStripBtnCancel})
        if (!W->isHidden())
            Row << W;
    int Right, InnerH = Inner;
    if (Stacked) {
        // As wide as the longer of text and buttons, but never wider than the room.
        const int CW = std::min(Room, std::max(LblNat, B));
        const int X0 = Bar + P, Pad = (Inner - BtnH) / 2;
        FObjStripLbl->setWordWrap(true);
        const int LblW = std::min(LblNat, CW);
        // heightForWidth gives the wrapped height only with word wrap on, hence the order; one
        // line's height is the least it may be.
        const int TextH = std::max(LblH, FObjStripLbl->heightForWidth(LblW));
        FObjStripLbl->setGeometry(X0, Pad, LblW, TextH);
        int X = X0, Y = Pad + TextH + G;
        Right = X0 + LblW;
        for (QWidget *W : Row) {
            const bool IsCross = W == FObjStripBtnHide;
            const int Wd = IsCross ? Cross : BtnW, Ht = IsCross ? Cross : BtnH;
            // X > X0 keeps the first button of a row from wrapping again. Unscaled with CW = 206,
            // two buttons end at 14 + 206 = 220 and fit, while the third, starting at 226, moves
            // to the next row with the cross after it.
            if (X > X0 && X + Wd > X0 + CW) {
                X = X0;
                Y += BtnH + G;
            }
            W->setGeometry(X, Y + (BtnH - Ht) / 2, Wd, Ht);
            Right = std::max(Right, X + Wd);
            X += Wd + G;
        }
        InnerH = Y + BtnH + Pad;
    } else {
        FObjStripLbl->setWordWrap(false);
        // What the view leaves for the text, at least 60 unscaled: 800 wide with the draft buttons
        // gives 800 - 342 - 24 - 4 - 30 - 2 = 398. A shorter text takes only its own width, so the
        // strip shrinks around it.
        const int A = std::max(Scaled(60), ViewW - B - 2 * Scaled(12) - Bar - 3 * P - 2);
        const int LblW = std::min(A, LblNat);
        FObjStripLbl->setGeometry(Bar + P, (Inner - LblH) / 2, LblW, LblH);
        int X = Bar + P + LblW + P;
        for (QWidget *W : Row) {
            const bool IsCross = W == FObjStripBtnHide;
            const int Wd = IsCross ? Cross : BtnW, Ht = IsCross ? Cross : BtnH;
            W->setGeometry(X, (Inner - Ht) / 2, Wd, Ht);
            X += Wd + G;
        }
        // The loop added a gap after the last button too. Both modes show at least one button, so
        // there is always such a gap to take back.
        Right = X - G;
    }
    FObjStripBar->setGeometry(0, 0, Bar, InnerH);
    const int StripW = Right + P + 2;
    // Centred in the view, but never closer to the left edge than the margin, even when the strip
    // is wider than the view.
    const int Left = std::max(Scaled(12), (ViewW - StripW) / 2);
    FObjStrip->setGeometry(Left, Scaled(10), StripW, InnerH + 2);
    FObjStripIn->setGeometry(1, 1, StripW - 2, InnerH);
    if (FObjStrip->isHidden())
        FObjStrip->show();
    FObjStrip->raise();
}

void TMapObjLayer::DraftStripClick(QObject *ASender)
{
    if (!ASender)
        return;
    const int Tag = ASender->property(CommandsTagProperty).toInt();
    if (Tag == ocHideStrip) {
        // Only this one id is remembered, so a different draft still brings up the strip when it
        // is selected.
        FObjStripHiddenFor = FObjSelId;
        UpdateDraftStrip();
    } else if (Tag == ocCancelPick)
        CancelObjectPick();
    else
        RunObjectCommand(Tag, FObjSelId);
    // The command may have run a modal window during which the layer began to close; the view is
    // then left alone.
    if (!FObjClosing)
        View().FocusMap();
}
