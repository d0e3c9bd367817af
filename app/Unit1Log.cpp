// The log panel of the main window: shown and hidden from View > Log and the activity chip.

#include "app/Unit1.h"

#include "app/UModernUIControls.h"

#include <QAction>
#include <QPlainTextEdit>

void TForm1::miViewLogClick()
{
    if (!FUiReady)
        return;
    const int Bar = FChipBar->height();
    if (memLog->isVisible()) {
        FLogHeight = pnlBottom->height() - Bar;
        memLog->hide();
        pnlActivity->hide();
        pnlBottom->setFixedHeight(Bar);
    } else {
        if (FLogHeight < ScaleValue(80))
            FLogHeight = ScaleValue(180);
        pnlActivity->show();
        memLog->show();
        pnlBottom->setFixedHeight(Bar + FLogHeight);
    }
    miViewLog->setChecked(memLog->isVisible());
    UpdateStatusChips();
}
