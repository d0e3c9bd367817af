// The main window's activity strip (the engine's work stage, swarm, GPS and new-file lights)
// and the composer's background brush.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/UActivityStrip.h"

#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

void TForm1::BuildActivityStrip()
{
    pbActivity = new TActivityPaintBox(pnlActivity);
    pbActivity->setObjectName("pbActivity");
    pbActivity->OnPaint = [this](QPainter &ACanvas) { pbActivityPaint(ACanvas); };
    pbActivity->OnMouseDown = [this](Qt::MouseButton AButton, const QPoint &APos) { pbActivityMouseDown(AButton, APos); };
    auto *Fill = new QVBoxLayout(pnlActivity);
    Fill->setContentsMargins(0, 0, 0, 0);
    Fill->addWidget(pbActivity);
}

void TForm1::EngineStageChanged(TWorkStage AStage)
{
    if (AppClosing)
        return;
    FActivityStage = AStage;
    if (pbActivity)
        pbActivity->repaint();  // at once: a stage may last only a moment
    if (FUiReady)
        UpdateStatusChips();
}

TActivityState TForm1::ActivityState() const
{
    TActivityState State;
    State.Stage = FActivityStage;
    State.SwarmLit = FShares->SwarmLit();
    State.GpsActive = FMap->GpsActive();
    State.GpsFlashTicks = FMap->GpsFlashTicks();
    State.NewFileCount = FShares->NewFileCount();
    State.FlickerOn = FFlickerOn;
    return State;
}

void TForm1::pbActivityPaint(QPainter &ACanvas)
{
    PaintActivityStrip(ACanvas, pbActivity->rect(), CurrentPPI(), ActivityState(), FDimTextColor, FTextColor,
                       FNewFileRect);
}

void TForm1::pbActivityMouseDown(Qt::MouseButton AButton, const QPoint &APos)
{
    if (ActivityClickOpensFiles(AButton, APos, FShares->NewFileCount(), FNewFileRect))
        miNetworkFilesClick();
}

void TForm1::FlickerBeat()
{
    FFlickerOn = !FFlickerOn;
    if (!FUnreadConvKeys.isEmpty()) {  // their unread marks blink
        lstPeers->viewport()->update();
        lstGroups->viewport()->update();
    }
    GpsFlashTick();  // map and GPS: the flash after a new fix counts down
}

void TForm1::RebuildEditBackground()
{
    if (!edtMessage)
        return;
    FEditBgBrush = EditBackgroundBrush(edtMessage->viewport()->width(), UiColors.Input);
    ApplyEditBackground(edtMessage, FEditBgBrush);
}
