// The main window's side of Alarm and FLASH messages: each received one is queued with the alert
// sound (and a notice when the window is not in front), the queue is shown one pop-up at a time
// until the operator presses "Seen", and "Seen" (from the pop-up or the button inside the
// bubble) is acknowledged through the conversations.

#include "window/Unit1.h"

#include "chat/UAlarmPollDlg.h"
#include "chat/UDataStore.h"
#include "platform/alertsound.h"

#include <QApplication>
#include <QTimer>

int TForm1::QueuedAlarmCount() const
{
    return FAlarmAlerts ? int(FAlarmAlerts->Count()) : 0;
}

void TForm1::WireAlarms()
{
    if (TConversationCore *Conv = FCore.Conversations())
        Conv->OnAlarmQueued = [this](const QString &AKey, const QString &AMsgId) { QueueAlarmAlert(AKey, AMsgId); };
}

void TForm1::QueueAlarmAlert(const QString &AKey, const QString &AMsgId)
{
    TConversationCore *Conv = FCore.Conversations();
    if (AppClosing || !Conv || !FCore.Store())
        return;
    if (!FAlarmAlerts)
        FAlarmAlerts = std::make_unique<TAlarmQueue>(*Conv, *FCore.Store());
    FAlarmAlerts->Push(AKey, AMsgId);
    PlayAlertSound();
    if (isMinimized() || IsLocked() || QApplication::applicationState() != Qt::ApplicationActive)
        ShowNotice("Alarm", "An Alarm or FLASH message arrived and waits for Seen.", true);
    // After the engine's event has returned: the pop-up runs a modal loop of its own.
    QTimer::singleShot(0, this, [this] {
        if (!AppClosing)
            ShowQueuedAlarms();
    });
}

void TForm1::ShowQueuedAlarms()
{
    if (FShowingAlarm || IsLocked() || AppClosing || !FAlarmAlerts)
        return;
    FShowingAlarm = true;
    struct TClear
    {
        bool &Flag;
        ~TClear() { Flag = false; }
    } Clear{FShowingAlarm};
    TAlarmAlert Alert;
    while (!AppClosing && !IsLocked() && FAlarmAlerts->TakeNext(Alert)) {
        RestoreMainWindow();
        QApplication::alert(this, 1000);  // the taskbar button asks for attention once
        ShowAlarm(this, Alert.Priority, Alert.Title, Alert.Text);
        if (AppClosing)
            return;
        TChatMessageRow Row;
        if (FCore.Store() && FCore.Store()->GetMessageRow(Alert.Row.ConvKey, Alert.Row.MsgId, Row) && !Row.Deleted)
            AcknowledgeAlarm(Row);
    }
}

void TForm1::AcknowledgeAlarm(const TChatMessageRow &ARow)
{
    // The core stores and sends it; the open conversation reloads through its refresh event.
    if (TConversationCore *Conv = FCore.Conversations())
        Conv->AcknowledgeAlarm(ARow.ConvKey, ARow.MsgId);
}

bool TForm1::MessageButtonClick(TMessageList *AList, int AIndex, const QPoint &APoint)
{
    if (AppClosing || !AList || AIndex < 0 || AIndex >= AList->Rows().size())
        return false;
    const TMsgLayout Layout = AList->LayoutOf(AIndex);
    if (!Layout.Valid || Layout.IsSystem || !(Layout.AckButton || Layout.IsPoll))
        return false;
    const int PPI = AList->Context().PPI;
    const QRect Bubble = BubbleRect(Layout, AList->ItemRect(AIndex), PPI);
    const TChatMessageRow Row = AList->Rows().at(AIndex);  // a copy: what the click does reloads the list
    if (Layout.AckButton && AckButtonRect(Layout, Bubble, PPI).contains(APoint)) {
        AcknowledgeAlarm(Row);
        return true;
    }
    if (!Layout.IsPoll)
        return false;
    // ---- polls: an answer row votes (a closed poll takes the click and does nothing), "Close
    // poll" closes
    for (int I = 0; I < Layout.Poll.Options.size(); ++I) {
        if (PollOptionRect(Layout, Bubble, I).contains(APoint)) {
            if (!Layout.PollClosed)
                VotePoll(Row, I);
            return true;
        }
    }
    if (Layout.PollCanClose && PollCloseRect(Layout, Bubble).contains(APoint)) {
        ClosePoll(Row);
        return true;
    }
    // ---- end polls
    return false;
}
