// The main window's side of presence and sitting together: the Edit menu's "I'm next to..." with
// its picker and "I'm alone again", the conversations' information boxes, and no question about
// this computer while the lock screen is up. Resend offers and key-change rows are rows of the
// message view; the core answers them.

#include "window/Unit1.h"

#include "ui/UMsgDlg.h"
#include "chat/UColocateDlg.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

void TForm1::BuildPresenceActions()
{
    miEdit->addSeparator();
    miNextTo = miEdit->addAction("I'm next to...", this, &TForm1::miNextToClick);
    miNextTo->setObjectName("miNextTo");
    miAloneAgain = miEdit->addAction("I'm alone again", this, &TForm1::miAloneAgainClick);
    miAloneAgain->setObjectName("miAloneAgain");
    TConversationCore *Conv = FCore.Conversations();
    miNextTo->setEnabled(Conv != nullptr);
    miAloneAgain->setEnabled(Conv != nullptr);
    if (!Conv)
        return;
    Conv->ScreenLocked = [this] { return IsLocked(); };
    // Boxes open after the event that raised them has run its course.
    Conv->OnInfo = [this](const QString &AText) {
        QTimer::singleShot(0, this, [AText] {
            if (!AppClosing)
                ShowInfo(AText);
        });
    };
}

void TForm1::miNextToClick()
{
    TConversationCore *Conv = FCore.Conversations();
    TChatEngine *Engine = FCore.Engine();
    if (!Conv || !Engine)
        return;
    const QList<TPeerInfo> Peers = Conv->CurrentPeers();
    if (Peers.isEmpty()) {
        ShowInfo("Nobody else is online to sit next to yet.");
        return;
    }
    QStringList Selected;
    {
        TColocateForm Form(nullptr, Peers, Engine->MyName(), Engine->MyColocationId());
        if (Form.exec() != mrOk)
            return;
        Selected = Form.GetSelectedGuids();
    }
    if (TConversationCore *Current = FCore.Conversations())
        Current->SitNextTo(Selected);  // nobody ticked: alone again
}

void TForm1::miAloneAgainClick()
{
    if (TConversationCore *Conv = FCore.Conversations())
        Conv->AloneAgain();
}
