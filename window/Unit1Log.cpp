// The log panel of the main window, shown and hidden from View > Log and the activity chip, and
// the log window a double click on the panel opens.

#include "window/Unit1.h"

#include "app/ULogViewDlg.h"
#include "ui/UModernUIControls.h"

#include <QAction>
#include <QPlainTextEdit>

void TForm1::miViewLogClick()
{
    if (!FUiReady)
        return;
    const bool Shown = ToggleLogPanel(pnlBottom, pnlActivity, memLog, FChipBar->height(), FLogHeight, CurrentPPI());
    miViewLog->setChecked(Shown);
    UpdateStatusChips();
}

void TForm1::ShowLogWindow()
{
    if (AppClosing)
        return;
    ::ShowLogWindow(this, FLogView, FCore.AppLog().ShownLines(), [this](QObject *) { LogViewGone(); });
}

void TForm1::LogViewGone()
{
    FLogView = nullptr;
}
