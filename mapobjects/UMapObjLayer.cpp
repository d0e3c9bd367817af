// The map-object layer of the map tab: the cache of the centre's data that the paint uses, the
// drawing of objects, proposal ghosts and the pick ghost, the hit test, hints and hover,
// selection, dragging an object to a new place, the object keys and the refresh on change.
// Main thread only; the paint never queries the database.

#include "mapobjects/UMapObjLayer.h"

#include "ui/UMsgDlg.h"
#include "map/UMGRS.h"
#include "map/UMapDlg.h"
#include "mapobjects/UMapObjTexts.h"
#include "mapobjects/UMapObjects.h"
#include "mapobjects/UMilDraw.h"

#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QWidget>

#include <cstdlib>
#include <exception>
#include <utility>

namespace {

// A point more than 9000 pixels left of the view is the pick's "mouse not seen yet".
bool RealPickPos(const QPoint &APos) { return APos.x() > -9000; }

// Grown by 3 pixels on every side, right and bottom edges excluded.
bool HitsGrown(const QRect &ARect, int AX, int AY)
{
    // For a rectangle at x = 10 with width 20 the hits run from 7 to 32.
    return AX >= ARect.x() - 3 && AX < ARect.x() + ARect.width() + 3 && AY >= ARect.y() - 3 &&
           AY < ARect.y() + ARect.height() + 3;
}

}  // namespace

TMapObjLayer::TMapObjLayer(TMapForm *ATab) : TMapLayer(ATab, mloObjects)
{
}

TMapObjLayer::~TMapObjLayer()
{
    // The controls it made on the tab and its view, unless the tab's controls went first.
    delete FObjPopup.data();
    delete FObjStrip.data();
    delete FObjPanel.data();
}

int TMapObjLayer::Scaled(int APixels) const
{
    return View().Scaled(APixels);
}

void TMapObjLayer::TabClosing()
{
    // Once set, Attach and ObjectsChanged return at once, so late calls during closing cannot
    // bring the centre back or touch the cache.
    FObjClosing = true;
    FObjCenter = nullptr;
    OnChooseAudience = nullptr;
    OnOpenLibrary = nullptr;
}

void TMapObjLayer::Refresh()
{
    ObjectsChanged();
}

// ---- attaching and refreshing

void TMapObjLayer::Attach(TMapObjectCenter *ACenter)
{
    // With a centre the layer shows its panel and loads the cache; with null it drops whatever
    // belongs to the old centre, so that no id or copied object outlives it.
    if (FObjClosing)
        return;
    if (ACenter) {
        FObjCenter = ACenter;
        if (!FObjPanel)
            BuildObjectPalette();
        if (FObjPanel)
            FObjPanel->show();
        FObjPalSig.clear();
        LayoutPalette();
        ObjectsChanged();
        return;
    }
    FObjCenter = nullptr;
    FObjDragging = false;
    FObjDragMoved = false;
    FObjPickId.clear();
    FObjSelId.clear();
    FObjHoverId.clear();
    FObjDblId.clear();
    FObjCache.clear();
    FObjProps.clear();
    FObjLib.clear();
    // A pick mode of the map sets its own cursor, which must not be overwritten here or in the
    // similar places below.
    if (!View().PickMode())
        View().ViewWidget()->setCursor(Qt::ArrowCursor);
    if (FObjPanel)
        FObjPanel->hide();
    UpdateDraftStrip();
    View().RedrawOverlays();
}

void TMapObjLayer::ObjectsChanged()
{
    // Set before the early returns, because EnsureObjectsFresh wants to know whether a notice came
    // in, not whether it led to a reload.
    FObjChangeSeen = true;
    if (!FObjCenter || FObjClosing)
        return;
    // A notice that arrives while the cache is being reloaded does not start a second reload
    // inside the first; it sets a flag and the loop below runs once more.
    if (FObjInChanged) {
        FObjChangedAgain = true;
        return;
    }
    FObjInChanged = true;
    try {
        do {
            FObjChangedAgain = false;
            ReloadObjectCache();
        } while (FObjChangedAgain);
    } catch (const std::exception &) {
        // A failing read keeps what was cached; the next change reloads again.
    }
    // Reached after a caught read error too; if the flag stayed set, later notices would be put
    // off for good.
    FObjInChanged = false;

    // Selection, pick and drag hold ids, and the reload may have removed their objects. They are
    // dropped here so that later steps do not act on an object that is gone.
    TMapObj O;
    if (!FObjSelId.isEmpty() && !CachedObj(FObjSelId, O))
        FObjSelId.clear();
    if (!FObjPickId.isEmpty() && !CachedObj(FObjPickId, O)) {
        FObjPickId.clear();
        if (!View().PickMode())
            View().ViewWidget()->setCursor(Qt::ArrowCursor);
    }
    if (FObjDragging && !CachedObj(FObjDragId, O)) {
        FObjDragging = false;
        FObjDragMoved = false;
        if (!View().PickMode())
            View().ViewWidget()->setCursor(Qt::ArrowCursor);
    }
    RefreshPalette();
    UpdateDraftStrip();
    View().RedrawOverlays();
}

void TMapObjLayer::ReloadObjectCache()
{
    ++FObjReloads;
    // The order counts: the mission gives the id for the objects, and the proposals below are
    // checked against the freshly loaded objects.
    FObjMission = FObjCenter->ActiveMission();
    FObjCache = FObjCenter->Objects(FObjMission.Id);
    FObjLib = FObjCenter->LibItems(false);
    FObjProps.clear();
    TMapObj O;
    // Keeps pending proposals whose object is in the cache, so proposals for objects of other
    // missions neither draw a ghost nor count in a hint.
    for (const TObjProposal &P : FObjCenter->Proposals(QString()))
        if (P.State == opsPending && CachedObj(P.ObjId, O))
            FObjProps.append(P);
}

void TMapObjLayer::EnsureObjectsFresh()
{
    // For use after a change made by this layer: the caller clears FObjChangeSeen first, and if
    // the centre's notice has arrived since, the reload is already done and is not repeated.
    if (!FObjChangeSeen)
        ObjectsChanged();
}

bool TMapObjLayer::CachedObj(const QString &AObjId, TMapObj &AObj) const
{
    // Finds a copy by a search through the cache. AObj is untouched when the result is false, so
    // callers must test it before using the object.
    if (AObjId.isEmpty())
        return false;
    for (const TMapObj &O : FObjCache)
        if (O.Id == AObjId) {
            AObj = O;
            return true;
        }
    return false;
}

QString TMapObjLayer::LibTypeName(const QString &ALibId) const
{
    for (const TLibItem &L : FObjLib)
        if (L.Id == ALibId)
            return L.Name;
    return QStringLiteral("no longer in library");
}

int TMapObjLayer::PendingProposalsFor(const QString &AObjId) const
{
    int N = 0;
    for (const TObjProposal &P : FObjProps)
        if (P.ObjId == AObjId)
            ++N;
    return N;
}

QString TMapObjLayer::ObjPositionHint(double ALat, double ALon) const
{
    if (View().ShowsMgrs()) {
        const QString M = FormatMgrs(ALat, ALon, 5);
        // An empty MGRS text falls through to plain latitude and longitude, so the hint still
        // shows a position.
        if (!M.isEmpty())
            return M;
    }
    return QStringLiteral("%1, %2").arg(FormatCoord(ALat), FormatCoord(ALon));
}

QPoint TMapObjLayer::ObjScreenPos(const TMapObj &AObj) const
{
    // While an object is dragged its screen position is the mouse's, not the stored one. Symbol,
    // leader lines and hit rectangle all go through here and so follow the drag before anything is
    // saved.
    if (FObjDragging && FObjDragMoved && AObj.Id == FObjDragId)
        return FObjDragPos;
    const QPointF P = View().LatLonToScreen(AObj.Lat, AObj.Lon);
    return QPoint(ClampPixel(float(P.x())), ClampPixel(float(P.y())));
}

// ---- drawing

void TMapObjLayer::Paint(QPainter &ACv, const QRect &AView)
{
    // The hit lists describe the last paint and are rebuilt by each one. Clearing them before the
    // early return makes an empty layer unclickable.
    FObjHitIds.clear();
    FObjHitRects.clear();
    FObjGhostObj.clear();
    FObjGhostProp.clear();
    FObjGhostRects.clear();
    if (!FObjCenter || FObjCache.isEmpty())
        return;
    ACv.save();
    ACv.setFont(View().ViewWidget()->font());  // names in the font of the map's other labels
    const int W = AView.width(), H = AView.height();
    const int S = Scaled(View().Zoom() >= 9 ? 34 : 26);
    const int M = Scaled(90);
    // Objects up to this margin outside the view are still drawn, since a symbol or caption can
    // reach into it while its centre lies outside.
    auto Visible = [&](const QPoint &P) { return P.x() >= -M && P.x() <= W + M && P.y() >= -M && P.y() <= H + M; };
    // A wide white line under a thin dark dashed one stays readable on light and dark map parts.
    auto Leader = [&](const QPoint &A, const QPoint &B) {
        ACv.setBrush(Qt::NoBrush);
        ACv.setPen(QPen(Qt::white, Scaled(3), Qt::SolidLine));
        ACv.drawLine(A, B);
        ACv.setPen(QPen(QColor(0x40, 0x40, 0x40), Scaled(1), Qt::DashLine));
        ACv.drawLine(A, B);
        ACv.setPen(QPen(ACv.pen().color(), ACv.pen().width(), Qt::SolidLine));
    };
    auto Screen = [](const QPointF &P) { return QPoint(ClampPixel(float(P.x())), ClampPixel(float(P.y()))); };

    TMapObj O;
    // The lines are drawn first so that the symbols cover their ends.
    for (const TObjProposal &P : FObjProps)
        if (P.HasPosition && CachedObj(P.ObjId, O))
            Leader(ObjScreenPos(O), Screen(View().LatLonToScreen(P.Lat, P.Lon)));

    // The first pass draws the unselected objects, the second the selected one. It thus lies on
    // top and is last in the hit lists, where ObjectAt starts its search.
    for (int Pass = 0; Pass < 2; ++Pass)
        for (const TMapObj &Obj : FObjCache) {
            const bool Sel = !FObjSelId.isEmpty() && Obj.Id == FObjSelId;
            if (Sel != (Pass == 1))
                continue;
            const QPoint P = ObjScreenPos(Obj);
            if (!Visible(P))
                continue;
            const bool Caption = View().Zoom() >= 10 || Sel || (!FObjHoverId.isEmpty() && Obj.Id == FObjHoverId);
            DrawMilObject(&ACv, P.x(), P.y(), Obj.SymbolId, Obj.Affiliation, Obj.Echelon, Obj.Planned, false,
                          Obj.Draft, Sel, S, Caption ? Obj.Name : QString());
            // Id and rectangle are added together, because ObjectAt pairs them by index.
            FObjHitIds.append(Obj.Id);
            FObjHitRects.append(MilObjectRect(P.x(), P.y(), Obj.SymbolId, Obj.Affiliation, S));
            View().NoteLabel(FObjHitRects.last());  // labels drawn above keep clear of the symbol
        }

    for (const TObjProposal &P : FObjProps) {
        if (!P.HasPosition || !CachedObj(P.ObjId, O))
            continue;
        const QPoint G = Screen(View().LatLonToScreen(P.Lat, P.Lon));
        if (!Visible(G))
            continue;
        // A proposal may change just some properties; those it leaves out are shown as the object
        // has them.
        const TMilAffiliation Aff = P.HasAffiliation ? P.Affiliation : O.Affiliation;
        DrawMilObject(&ACv, G.x(), G.y(), O.SymbolId, Aff, P.HasEchelon ? P.Echelon : O.Echelon,
                      P.HasPlanned ? P.Planned : O.Planned, true, false, false, S,
                      View().Zoom() >= 10 ? QStringLiteral("Proposed by ") + P.FromName : QString());
        // Three parallel lists: GhostAt returns an index that is used in both the object and the
        // proposal list.
        FObjGhostObj.append(O.Id);
        FObjGhostProp.append(P.Id);
        FObjGhostRects.append(MilObjectRect(G.x(), G.y(), O.SymbolId, Aff, S));
        View().NoteLabel(FObjGhostRects.last());
    }

    // The ghost under the mouse gets no hit rectangle, so it does not stand in the way of the
    // click that sets the new position.
    if (!FObjPickId.isEmpty() && RealPickPos(FObjPickPos) && CachedObj(FObjPickId, O)) {
        Leader(ObjScreenPos(O), FObjPickPos);
        DrawMilObject(&ACv, FObjPickPos.x(), FObjPickPos.y(), O.SymbolId, O.Affiliation, O.Echelon, O.Planned, true,
                      false, false, S, QStringLiteral("New position"));
    }
    ACv.restore();
}

// ---- hit test, hints and hover

QString TMapObjLayer::ObjectAt(int AX, int AY) const
{
    // Searches backwards, so that of overlapping symbols the one drawn last, on top, is found.
    const int N = std::min(FObjHitIds.size(), FObjHitRects.size());
    for (int I = N - 1; I >= 0; --I)
        if (HitsGrown(FObjHitRects[I], AX, AY))
            return FObjHitIds[I];
    return QString();
}

int TMapObjLayer::GhostAt(int AX, int AY) const
{
    const int N = std::min({FObjGhostObj.size(), FObjGhostProp.size(), FObjGhostRects.size()});
    for (int I = N - 1; I >= 0; --I)
        if (HitsGrown(FObjGhostRects[I], AX, AY))
            return I;
    return -1;
}

QString TMapObjLayer::ObjectHintAt(int AX, int AY, QString &AObjId)
{
    // AObjId is filled for an object but stays empty for a ghost, even though the ghost's text is
    // returned. Objects are asked first and win where both overlap.
    AObjId.clear();
    if (!FObjCenter)
        return QString();
    QStringList L;
    TMapObj O;
    const QString Id = ObjectAt(AX, AY);
    if (CachedObj(Id, O)) {
        AObjId = Id;
        L << O.Name << QStringLiteral("Type: ") + LibTypeName(O.LibId)
          << QStringLiteral("Affiliation: ") + MilAffiliationCaption(O.Affiliation)
          << QStringLiteral("Owner: ") + O.OwnerName;
        if (O.Draft)
            L << QStringLiteral("Draft - not distributed");
        else if (!O.Audience.trimmed().isEmpty())
            L << QStringLiteral("Distributed to ") + O.Audience;
        else
            L << QStringLiteral("Distributed");
        L << ObjPositionHint(O.Lat, O.Lon);
        const int N = PendingProposalsFor(O.Id);
        if (N == 1)
            L << QStringLiteral("1 proposal pending");
        else if (N > 1)
            L << QStringLiteral("%1 proposals pending").arg(N);
    } else {
        const int G = GhostAt(AX, AY);
        if (G < 0)
            return QString();
        const QString PropId = FObjGhostProp[G];
        for (const TObjProposal &P : FObjProps)
            if (P.Id == PropId) {
                L << QStringLiteral("Proposed by ") + P.FromName + QStringLiteral(" for \"") + P.ObjName + '"';
                L << ProposalChangeLines(P);
                if (!P.Note.trimmed().isEmpty())
                    L << QStringLiteral("Why: ") + P.Note.trimmed();
                L << QStringLiteral("Click to open.");
                break;
            }
        if (L.isEmpty())
            return QString();
    }
    return HintSafeText(L.join(QStringLiteral("\n")));
}

void TMapObjLayer::SetObjectHover(const QString &AObjId, bool AHand)
{
    if (FObjCenter && !View().PickMode() && FObjPickId.isEmpty())
        View().ViewWidget()->setCursor(AHand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (AObjId != FObjHoverId) {
        FObjHoverId = AObjId;
        // From zoom 10 on the captions are shown anyway, so a change of hover alters the picture
        // only below that.
        if (View().Zoom() < 10)
            View().RedrawOverlays();
    }
}

// ---- mouse and keys

QString TMapObjLayer::HoverAt(int AX, int AY, bool ATaken)
{
    QString Id, Text;
    // When something else has taken the mouse, id and text stay empty, which also ends an earlier
    // hover.
    if (!ATaken)
        Text = ObjectHintAt(AX, AY, Id);
    SetObjectHover(Id, !Text.isEmpty());
    return Text;
}

bool TMapObjLayer::MouseDown(Qt::MouseButton AButton, Qt::KeyboardModifiers, int AX, int AY)
{
    if (!FObjCenter || View().PickMode() || View().Dragging() || FObjDragging)
        return false;
    if (!FObjPickId.isEmpty()) {
        // During a pick the right button cancels. Other buttons are passed on, and the position is
        // then proposed in Click.
        if (AButton == Qt::RightButton) {
            CancelObjectPick();
            return true;
        }
        return false;
    }
    if (AButton != Qt::LeftButton)
        return false;
    const QString Id = ObjectAt(AX, AY);
    TMapObj O;
    if (!CachedObj(Id, O))
        return false;
    FObjStripHiddenFor.clear();
    SelectObject(Id);
    View().FocusMap();
    // An object this station may not change is still selected, but the press is not taken and no
    // drag begins.
    if (!FObjCenter->CanChange(O))
        return false;
    FObjDragging = true;
    FObjDragMoved = false;
    FObjDragId = Id;
    FObjDragStart = QPoint(AX, AY);
    const QPoint P = ObjScreenPos(O);
    // Remembers where on the symbol it was gripped, so that it does not jump to the mouse. With
    // the symbol at (200, 150) and a press at (205, 147) the offset is (5, -3), and a move to
    // (225, 147) puts it at (220, 150).
    FObjDragOfs = QPoint(AX, AY) - P;
    FObjDragPos = P;
    return true;
}

bool TMapObjLayer::ContextMenu(int AX, int AY)
{
    if (!FObjCenter || View().PickMode() || View().Dragging() || FObjDragging || !FObjPickId.isEmpty())
        return false;
    QString Id = ObjectAt(AX, AY);
    if (Id.isEmpty()) {
        // Without an object under the mouse, a ghost stands for the object it proposes to change.
        const int G = GhostAt(AX, AY);
        if (G >= 0)
            Id = FObjGhostObj[G];
    }
    TMapObj O;
    if (!CachedObj(Id, O))
        return false;
    FObjStripHiddenFor.clear();
    SelectObject(Id);
    View().FocusMap();
    ShowObjectPopup(Id, AX, AY);
    return true;
}

bool TMapObjLayer::DblClick(int AX, int AY)
{
    // A double-click on an object opens it at the release instead of zooming.
    if (!FObjCenter || View().PickMode() || !FObjPickId.isEmpty())
        return false;
    const QString Id = ObjectAt(AX, AY);
    if (Id.isEmpty())
        return false;
    // Just remembered here; MouseUp and Click open it, so that the dialog does not come up while
    // the button is still down.
    FObjDblId = Id;
    return true;
}

bool TMapObjLayer::MouseMove(int AX, int AY)
{
    if (FObjDragging) {
        ObjectDragMove(AX, AY);
        return true;
    }
    if (!FObjPickId.isEmpty()) {
        FObjPickPos = QPoint(AX, AY);
        if (!View().Dragging())
            View().RedrawOverlays();
    }
    // False even during a pick, so that the map can still treat the move as its own.
    return false;
}

bool TMapObjLayer::MouseUp(Qt::MouseButton AButton, int, int)
{
    // A double-click's object goes with this release: opened after a drag, or by the click.
    FObjUpDblId = std::exchange(FObjDblId, QString());
    // Without a drag the remembered id stays in FObjUpDblId, where Click picks it up.
    if (!FObjDragging)
        return false;
    if (AButton == Qt::LeftButton) {
        // Taken out of the field so that a Click after this release does not open the object a
        // second time. The drag is ended before the properties open, so that it does not stay
        // active under a dialog.
        const QString DblId = std::exchange(FObjUpDblId, QString());
        EndObjectDrag();
        if (!DblId.isEmpty())
            OpenObjectProperties(DblId);
    }
    return true;
}

void TMapObjLayer::PanEnded()
{
    if (!FObjPickId.isEmpty())
        View().ViewWidget()->setCursor(Qt::CrossCursor);
}

bool TMapObjLayer::Click(int AX, int AY)
{
    // Emptied even if the pick below uses the click, so that an old double-click cannot open an
    // object later.
    const QString DblId = std::exchange(FObjUpDblId, QString());
    if (!FObjPickId.isEmpty()) {
        ProposePickedPosition(AX, AY);
        return true;
    }
    if (!DblId.isEmpty()) {
        OpenObjectProperties(DblId);
        return true;
    }
    return ObjectMapClick(AX, AY);
}

void TMapObjLayer::ObjectDragMove(int AX, int AY)
{
    if (!FObjDragging)
        return;
    if (!FObjDragMoved) {
        // A shake of up to 4 pixels on both axes still counts as a click; from 5 on it is a drag.
        // Once passed, the test is not made again, so the object may be moved back to near its
        // start.
        if (std::abs(AX - FObjDragStart.x()) <= 4 && std::abs(AY - FObjDragStart.y()) <= 4)
            return;
        FObjDragMoved = true;
        View().ViewWidget()->setCursor(Qt::SizeAllCursor);
    }
    FObjDragPos = QPoint(AX, AY) - FObjDragOfs;
    View().RedrawOverlays();
}

void TMapObjLayer::EndObjectDrag()
{
    // The drag state is copied and then cleared before anything is stored, because the notice that
    // follows a store runs ObjectsChanged, and positions must by then come from the cache again.
    const QString Id = FObjDragId;
    const bool Moved = FObjDragMoved;
    double Lat = 0, Lon = 0;
    View().ScreenToLatLon(FObjDragPos.x(), FObjDragPos.y(), Lat, Lon);
    FObjDragging = false;
    FObjDragMoved = false;
    View().ViewWidget()->setCursor(Qt::ArrowCursor);
    if (!Moved || !FObjCenter)
        return;
    TMapObj O;
    // Read from the centre and not from the cache, so that a draft is saved on top of its current
    // state; the object may also have gone during the drag.
    if (!FObjCenter->Obj(Id, O)) {
        ObjectsChanged();
        return;
    }
    // Cleared just before the store so that EnsureObjectsFresh can tell whether the store has
    // already caused a reload.
    FObjChangeSeen = false;
    bool Ok;
    // A draft is saved whole with its new position; a distributed object goes through MoveObj.
    if (O.Draft) {
        O.Lat = Lat;
        O.Lon = Lon;
        Ok = FObjCenter->SaveDraft(O);
    } else
        Ok = FObjCenter->MoveObj(Id, Lat, Lon);
    if (Ok) {
        EnsureObjectsFresh();
        FObjStripHiddenFor.clear();
        UpdateDraftStrip();
        View().RedrawOverlays();
    } else {
        ObjectsChanged();
        ShowWarning(QStringLiteral("The object could not be moved. It stays where it was."));
    }
}

bool TMapObjLayer::ObjectMapClick(int AX, int AY)
{
    if (!FObjCenter || View().PickMode())
        return false;
    // The press has already selected the object in MouseDown, so the click is merely taken and the
    // selection is kept.
    if (!ObjectAt(AX, AY).isEmpty())
        return true;
    const int G = GhostAt(AX, AY);
    if (G >= 0) {
        const QString Id = FObjGhostObj[G];
        SelectObject(Id);
        OpenObjectProposals(Id);
        return true;
    }
    // A click on the bare map ends the selection but is not taken, so the map can still use it.
    SelectObject(QString());
    return false;
}

bool TMapObjLayer::KeyDown(int AKey, Qt::KeyboardModifiers AShift)
{
    if (!FObjCenter)
        return false;
    if (AKey == Qt::Key_Escape) {
        // A drag is given up before a pick. Nothing was stored yet, so the redraw shows the object
        // at its old place.
        if (FObjDragging) {
            FObjDragging = false;
            FObjDragMoved = false;
            View().ViewWidget()->setCursor(Qt::ArrowCursor);
            View().RedrawOverlays();
            return true;
        }
        if (!FObjPickId.isEmpty()) {
            CancelObjectPick();
            return true;
        }
        return false;
    }
    // Masks out flags such as the keypad's, so that Delete on the numeric keypad works too, while
    // Shift, Ctrl or Alt with Delete does nothing here.
    const Qt::KeyboardModifiers Mods = AShift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (AKey == Qt::Key_Delete && Mods == Qt::NoModifier && !FObjSelId.isEmpty() && !FObjDragging &&
        !View().Dragging()) {
        DeleteObjectAsk(FObjSelId);
        return true;
    }
    return false;
}

void TMapObjLayer::ViewResized()
{
    if (!FObjClosing)
        UpdateDraftStrip();
}

void TMapObjLayer::SelectObject(const QString &AObjId)
{
    if (AObjId != FObjSelId) {
        FObjSelId = AObjId;
        View().RedrawOverlays();
    }
    // Runs even if the selection is the same, because callers may have just cleared
    // FObjStripHiddenFor to bring the strip back.
    UpdateDraftStrip();
}

void TMapObjLayer::FocusObject(const QString &AObjId)
{
    TMapObj O;
    if (!FObjCenter || AObjId.isEmpty() || !FObjCenter->Obj(AObjId, O))
        return;
    View().CentreOn(O.Lat, O.Lon);
    TMapObj C;
    // The cache holds the active mission's objects and may be out of date, so one reload is tried.
    // If the object is still not in it, the map is centred on it without selecting it.
    if (!CachedObj(AObjId, C))
        ObjectsChanged();
    if (CachedObj(AObjId, C)) {
        FObjStripHiddenFor.clear();
        SelectObject(AObjId);
    }
    View().RedrawAfterMove();
}
