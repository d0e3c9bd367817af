// The main window's notices: the one entry point for notice pop-ups, the width rule of the
// status panels, and fitting the other windows to their text when they first become active.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/UFormFit.h"
#include "app/UNoticePopup.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWindow>

void TForm1::ShowNotice(const QString &ATitle, const QString &AText, bool AAlert, const QString &AObjId)
{
    TNoticeHost Host;
    Host.MainWindow = this;
    Host.Closing = [] { return AppClosing; };
    Host.RestoreMainWindow = [this] { RestoreMainWindow(); };
    Host.IsLocked = [this] { return IsLocked(); };
    Host.ShowObjectOnMap = [this](const QString &AObjId) { ShowObjectOnMap(AObjId); };
    const TColor ActiveLabel = FColorScheme == csChat ? RgbColor(0, 192, 0) : FTextColor;
    QString ObjId = AObjId;
    ShowMainWindowNotice(Host, ObjId, ATitle, AText, AAlert,
                         NoticeSchemeColors(FListBg, FBubbleColorMine, FTextColor, FDimTextColor,
                                            ActiveLabel, FColorScheme == csChat));
}

void TForm1::CloseNotices()
{
    CloseAllNotices();
}

void TForm1::LayoutStatusPanels()
{
    // The designed status bar is hidden; it would span the window's width, without a grip.
    const int Before = stbStatus[0].Width + stbStatus[1].Width + stbStatus[2].Width + stbStatus[3].Width;
    const TStatusTailWidths Tail = StatusTailWidths(
        width(), Before, QFontMetrics(font()).horizontalAdvance(stbStatus[5].Text), FShares->SwarmPanelWidth(), CurrentPPI());
    stbStatus[4].Width = Tail.Panel4;
    stbStatus[5].Width = Tail.Panel5;
}

void TForm1::StartFormFitting()
{
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { ActiveFormChanged(); });
}

void TForm1::ActiveFormChanged()
{
    QWidget *Active = QApplication::activeWindow();
    if (!AppClosing && Active != this)
        FitFormToText(Active);
}
