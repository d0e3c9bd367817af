// The map-object layer of the map tab: the cache of the centre's data that the paint uses, the
// drawing of objects, proposal ghosts and the pick ghost, the hit test, hints and hover,
// selection, dragging an object to a new place, the object keys and the refresh on change.
// Main thread only; the paint never queries the database.

#include "map/UMapDlg.h"

#include "ui/UMsgDlg.h"
#include "map/UMGRS.h"
#include "mapobjects/UMapObjTexts.h"
#include "mapobjects/UMapObjects.h"
#include "mapobjects/UMilDraw.h"

#include <QCursor>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPen>
#include <QWidget>

#include <cstdlib>
#include <exception>

namespace {

// A point more than 9000 pixels left of the view is the pick's "mouse not seen yet".
bool RealPickPos(const QPoint &APos) { return APos.x() > -9000; }

// Grown by 3 pixels on every side, right and bottom edges excluded.
bool HitsGrown(const QRect &ARect, int AX, int AY)
{
    return AX >= ARect.x() - 3 && AX < ARect.x() + ARect.width() + 3 && AY >= ARect.y() - 3 &&
           AY < ARect.y() + ARect.height() + 3;
}

}  // namespace

void TMapForm::HookObjectLayerEvents()
{
    FMap->OnKeyDown = [this](QKeyEvent *AEvent) {
        if (ObjectKeyDown(AEvent->key(), AEvent->modifiers()))
            AEvent->accept();
        else
            AEvent->ignore();
    };
    FMap->OnResize = [this] { MapViewResized(); };
    FMap->OnDragOver = [this](QDragMoveEvent *AEvent) { MapDragOver(AEvent); };
    FMap->OnDragDrop = [this](QDropEvent *AEvent) { MapDragDrop(AEvent); };
}

void TMapForm::DetachObjectsForClose()
{
    FObjClosing = true;
    FObjCenter = nullptr;
    OnChooseAudience = nullptr;
    OnOpenLibrary = nullptr;
}

// ---- attaching and refreshing

void TMapForm::AttachObjects(TMapObjectCenter *ACenter)
{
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
    if (!FPickMode)
        FMap->setCursor(Qt::ArrowCursor);
    if (FObjPanel)
        FObjPanel->hide();
    UpdateDraftStrip();
    RedrawOverlays();
}

void TMapForm::ObjectsChanged()
{
    FObjChangeSeen = true;
    if (!FObjCenter || FObjClosing)
        return;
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
    FObjInChanged = false;

    TMapObj O;
    if (!FObjSelId.isEmpty() && !CachedObj(FObjSelId, O))
        FObjSelId.clear();
    if (!FObjPickId.isEmpty() && !CachedObj(FObjPickId, O)) {
        FObjPickId.clear();
        if (!FPickMode)
            FMap->setCursor(Qt::ArrowCursor);
    }
    if (FObjDragging && !CachedObj(FObjDragId, O)) {
        FObjDragging = false;
        FObjDragMoved = false;
        if (!FPickMode)
            FMap->setCursor(Qt::ArrowCursor);
    }
    RefreshPalette();
    UpdateDraftStrip();
    RedrawOverlays();
}

void TMapForm::ReloadObjectCache()
{
    ++FObjReloads;
    FObjMission = FObjCenter->ActiveMission();
    FObjCache = FObjCenter->Objects(FObjMission.Id);
    FObjLib = FObjCenter->LibItems(false);
    FObjProps.clear();
    TMapObj O;
    for (const TObjProposal &P : FObjCenter->Proposals(QString()))
        if (P.State == opsPending && CachedObj(P.ObjId, O))
            FObjProps.append(P);
}

void TMapForm::EnsureObjectsFresh()
{
    if (!FObjChangeSeen)
        ObjectsChanged();
}

bool TMapForm::CachedObj(const QString &AObjId, TMapObj &AObj) const
{
    if (AObjId.isEmpty())
        return false;
    for (const TMapObj &O : FObjCache)
        if (O.Id == AObjId) {
            AObj = O;
            return true;
        }
    return false;
}

QString TMapForm::LibTypeName(const QString &ALibId) const
{
    for (const TLibItem &L : FObjLib)
        if (L.Id == ALibId)
            return L.Name;
    return QStringLiteral("no longer in library");
}

int TMapForm::PendingProposalsFor(const QString &AObjId) const
{
    int N = 0;
    for (const TObjProposal &P : FObjProps)
        if (P.ObjId == AObjId)
            ++N;
    return N;
}

QString TMapForm::ObjPositionHint(double ALat, double ALon) const
{
    if (FMgrs) {
        const QString M = FormatMgrs(ALat, ALon, 5);
        if (!M.isEmpty())
            return M;
    }
    return QStringLiteral("%1, %2").arg(FormatCoord(ALat), FormatCoord(ALon));
}

QPoint TMapForm::ObjScreenPos(const TMapObj &AObj) const
{
    if (FObjDragging && FObjDragMoved && AObj.Id == FObjDragId)
        return FObjDragPos;
    const QPointF P = LatLonToScreen(AObj.Lat, AObj.Lon);
    return QPoint(ClampPixel(float(P.x())), ClampPixel(float(P.y())));
}

// ---- drawing

void TMapForm::DrawObjects(QPainter &ACv, const QRect &AView)
{
    FObjHitIds.clear();
    FObjHitRects.clear();
    FObjGhostObj.clear();
    FObjGhostProp.clear();
    FObjGhostRects.clear();
    if (!FObjCenter || FObjCache.isEmpty())
        return;
    ACv.save();
    const int W = AView.width(), H = AView.height();
    const int S = Scaled(FZoom >= 9 ? 34 : 26);
    const int M = Scaled(90);
    auto Visible = [&](const QPoint &P) { return P.x() >= -M && P.x() <= W + M && P.y() >= -M && P.y() <= H + M; };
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
    for (const TObjProposal &P : FObjProps)
        if (P.HasPosition && CachedObj(P.ObjId, O))
            Leader(ObjScreenPos(O), Screen(LatLonToScreen(P.Lat, P.Lon)));

    for (int Pass = 0; Pass < 2; ++Pass)
        for (const TMapObj &Obj : FObjCache) {
            const bool Sel = !FObjSelId.isEmpty() && Obj.Id == FObjSelId;
            if (Sel != (Pass == 1))
                continue;
            const QPoint P = ObjScreenPos(Obj);
            if (!Visible(P))
                continue;
            const bool Caption = FZoom >= 10 || Sel || (!FObjHoverId.isEmpty() && Obj.Id == FObjHoverId);
            DrawMilObject(&ACv, P.x(), P.y(), Obj.SymbolId, Obj.Affiliation, Obj.Echelon, Obj.Planned, false,
                          Obj.Draft, Sel, S, Caption ? Obj.Name : QString());
            FObjHitIds.append(Obj.Id);
            FObjHitRects.append(MilObjectRect(P.x(), P.y(), Obj.SymbolId, Obj.Affiliation, S));
        }

    for (const TObjProposal &P : FObjProps) {
        if (!P.HasPosition || !CachedObj(P.ObjId, O))
            continue;
        const QPoint G = Screen(LatLonToScreen(P.Lat, P.Lon));
        if (!Visible(G))
            continue;
        const TMilAffiliation Aff = P.HasAffiliation ? P.Affiliation : O.Affiliation;
        DrawMilObject(&ACv, G.x(), G.y(), O.SymbolId, Aff, P.HasEchelon ? P.Echelon : O.Echelon,
                      P.HasPlanned ? P.Planned : O.Planned, true, false, false, S,
                      FZoom >= 10 ? QStringLiteral("Proposed by ") + P.FromName : QString());
        FObjGhostObj.append(O.Id);
        FObjGhostProp.append(P.Id);
        FObjGhostRects.append(MilObjectRect(G.x(), G.y(), O.SymbolId, Aff, S));
    }

    if (!FObjPickId.isEmpty() && RealPickPos(FObjPickPos) && CachedObj(FObjPickId, O)) {
        Leader(ObjScreenPos(O), FObjPickPos);
        DrawMilObject(&ACv, FObjPickPos.x(), FObjPickPos.y(), O.SymbolId, O.Affiliation, O.Echelon, O.Planned, true,
                      false, false, S, QStringLiteral("New position"));
    }
    ACv.restore();
}

// ---- hit test, hints and hover

QString TMapForm::ObjectAt(int AX, int AY) const
{
    const int N = std::min(FObjHitIds.size(), FObjHitRects.size());
    for (int I = N - 1; I >= 0; --I)
        if (HitsGrown(FObjHitRects[I], AX, AY))
            return FObjHitIds[I];
    return QString();
}

int TMapForm::GhostAt(int AX, int AY) const
{
    const int N = std::min({FObjGhostObj.size(), FObjGhostProp.size(), FObjGhostRects.size()});
    for (int I = N - 1; I >= 0; --I)
        if (HitsGrown(FObjGhostRects[I], AX, AY))
            return I;
    return -1;
}

QString TMapForm::ObjectHintAt(int AX, int AY, QString &AObjId)
{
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

void TMapForm::SetObjectHover(const QString &AObjId, bool AHand)
{
    if (FObjCenter && !FPickMode && FObjPickId.isEmpty())
        FMap->setCursor(AHand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (AObjId != FObjHoverId) {
        FObjHoverId = AObjId;
        if (FZoom < 10)
            RedrawOverlays();
    }
}

// ---- mouse and keys

bool TMapForm::ObjectMouseDown(Qt::MouseButton AButton, int AX, int AY)
{
    if (!FObjCenter || FPickMode || FDragging || FObjDragging)
        return false;
    if (!FObjPickId.isEmpty()) {
        if (AButton == Qt::RightButton) {
            CancelObjectPick();
            return true;
        }
        return false;
    }
    if (AButton != Qt::LeftButton && AButton != Qt::RightButton)
        return false;
    QString Id = ObjectAt(AX, AY);
    if (Id.isEmpty() && AButton == Qt::RightButton) {
        const int G = GhostAt(AX, AY);
        if (G >= 0)
            Id = FObjGhostObj[G];
    }
    TMapObj O;
    if (!CachedObj(Id, O))
        return false;
    FObjStripHiddenFor.clear();
    SelectObject(Id);
    FocusMap();
    if (AButton == Qt::RightButton) {
        ShowObjectPopup(Id, AX, AY);
        return true;
    }
    if (!FObjCenter->CanChange(O))
        return false;
    FObjDragging = true;
    FObjDragMoved = false;
    FObjDragId = Id;
    FObjDragStart = QPoint(AX, AY);
    const QPoint P = ObjScreenPos(O);
    FObjDragOfs = QPoint(AX, AY) - P;
    FObjDragPos = P;
    return true;
}

void TMapForm::ObjectDragMove(int AX, int AY)
{
    if (!FObjDragging)
        return;
    if (!FObjDragMoved) {
        if (std::abs(AX - FObjDragStart.x()) <= 4 && std::abs(AY - FObjDragStart.y()) <= 4)
            return;
        FObjDragMoved = true;
        FMap->setCursor(Qt::SizeAllCursor);
    }
    FObjDragPos = QPoint(AX, AY) - FObjDragOfs;
    RedrawOverlays();
}

void TMapForm::EndObjectDrag()
{
    const QString Id = FObjDragId;
    const bool Moved = FObjDragMoved;
    double Lat = 0, Lon = 0;
    ScreenToLatLon(FObjDragPos.x(), FObjDragPos.y(), Lat, Lon);
    FObjDragging = false;
    FObjDragMoved = false;
    FMap->setCursor(Qt::ArrowCursor);
    if (!Moved || !FObjCenter)
        return;
    TMapObj O;
    if (!FObjCenter->Obj(Id, O)) {
        ObjectsChanged();
        return;
    }
    FObjChangeSeen = false;
    bool Ok;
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
        RedrawOverlays();
    } else {
        ObjectsChanged();
        ShowWarning(QStringLiteral("The object could not be moved. It stays where it was."));
    }
}

void TMapForm::ObjectMapClick(int AX, int AY)
{
    if (!FObjCenter || FPickMode)
        return;
    if (!ObjectAt(AX, AY).isEmpty())
        return;
    const int G = GhostAt(AX, AY);
    if (G >= 0) {
        const QString Id = FObjGhostObj[G];
        SelectObject(Id);
        OpenObjectProposals(Id);
        return;
    }
    SelectObject(QString());
}

bool TMapForm::ObjectKeyDown(int AKey, Qt::KeyboardModifiers AShift)
{
    if (!FObjCenter)
        return false;
    if (AKey == Qt::Key_Escape) {
        if (FObjDragging) {
            FObjDragging = false;
            FObjDragMoved = false;
            FMap->setCursor(Qt::ArrowCursor);
            RedrawOverlays();
            return true;
        }
        if (!FObjPickId.isEmpty()) {
            CancelObjectPick();
            return true;
        }
        return false;
    }
    const Qt::KeyboardModifiers Mods = AShift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (AKey == Qt::Key_Delete && Mods == Qt::NoModifier && !FObjSelId.isEmpty() && !FObjDragging && !FDragging) {
        DeleteObjectAsk(FObjSelId);
        return true;
    }
    return false;
}

void TMapForm::MapViewResized()
{
    if (!FObjClosing)
        UpdateDraftStrip();
}

void TMapForm::SelectObject(const QString &AObjId)
{
    if (AObjId != FObjSelId) {
        FObjSelId = AObjId;
        RedrawOverlays();
    }
    UpdateDraftStrip();
}

void TMapForm::FocusObject(const QString &AObjId)
{
    TMapObj O;
    if (!FObjCenter || AObjId.isEmpty() || !FObjCenter->Obj(AObjId, O))
        return;
    CentreOn(O.Lat, O.Lon);
    TMapObj C;
    if (!CachedObj(AObjId, C))
        ObjectsChanged();
    if (CachedObj(AObjId, C)) {
        FObjStripHiddenFor.clear();
        SelectObject(AObjId);
    }
    RedrawAfterMove();
}
