// Desktop notifications of the main window: set up at start, taken down at close, and a click
// on one brings the window back and opens its conversation.

#include "window/Unit1.h"

#include "app/UNotify.h"

void TForm1::NotifyStart()
{
    FNotifyReady = NotifyInit("DravikIT.KelvorVurorezoVevu", "Kelvor", [this](const QString &AKey) { NotifyClicked(AKey); });
}

void TForm1::NotifyStop()
{
    if (!FNotifyReady)
        return;
    FNotifyReady = false;
    NotifyShutdown();
}

void TForm1::NotifyClicked(const QString &AKey)
{
    // After the bus call has returned, on the window's own turn.
    QMetaObject::invokeMethod(
        this,
        [this, AKey] {
            TNotifyClickContext Context;
            Context.Closing = AppClosing;
            Context.RestoreMainWindow = [this] { RestoreMainWindow(); };
            Context.IsLocked = [this] { return IsLocked(); };
            Context.LeaveLocalTab = [this] { return ShowView(QString()); };
            Context.OpenConversation = [this](const QString &AConvKey) { OpenConversation(AConvKey); };
            NotifyClickOpens(AKey, Context);
        },
        Qt::QueuedConnection);
}
