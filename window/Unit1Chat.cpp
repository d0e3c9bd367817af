// The main window's side of the conversations: it answers the conversation core's questions with
// message boxes, shows its warnings and notifications, and feeds it the operator's name and
// presence from the profile card.

#include "window/Unit1.h"

#include "ui/UMsgDlg.h"
#include "app/UNotify.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTimer>

void TForm1::WireConversations()
{
    TConversationCore *Conv = FCore.Conversations();
    if (!Conv)
        return;
    Conv->OnPeersChanged = [this](bool ANamesChanged) {
        PeerListRebuilt(ANamesChanged);
        UpdateProfileChip();
    };
    Conv->OnGroupsChanged = [this] { GroupListRebuilt(); };
    Conv->OnTypingChanged = [this] { PeerTypingChanged(); };
    Conv->OnMyNameChanged = [this](const QString &AName) {
        // Like a keystroke it restarts the wait; that pass finds no admin name and applies it again.
        edtMyName->setText(AName);
        if (TConversationCore *Current = FCore.Conversations())
            Current->NameEdited(AName);
        UpdateAdminBanner();
    };
    // Boxes open after the event that raised them has run its course, once the keyboard is still:
    // a station's event raised them, so they take no key typed at that moment.
    Conv->OnWarning = [this](const QString &AText) {
        QTimer::singleShot(0, this, [this, AText] { ShowWhenStill(this, AText, amkWarning); });
    };
    Conv->OnQuestion = [this](int AId, TConvQuestionKind AKind, const QString &AText) {
        QTimer::singleShot(0, this, [this, AId, AKind, AText] {
            if (AppClosing)
                return;
            // A new identity has consequences: it asks with the warning look.
            AskYesNoWhenStill(this, AText, AKind == cqIdentityClash ? amkWarning : amkQuestion, [this, AId](bool AYes) {
                if (TConversationCore *Current = FCore.Conversations())
                    Current->Answer(AId, AYes);
                UpdateAdminBanner();
            });
        });
    };
    Conv->OnNotify = [this](const QString &AKey, const TIncomingChatMsg &AMsg) {
        TNewMessageContext Ctx;
        Ctx.Closing = AppClosing;
        Ctx.Minimised = isMinimized();
        Ctx.Background = isMinimized() || !isVisible() || !QGuiApplication::focusWindow();
        Ctx.Locked = IsLocked();
        Ctx.ShowNotifications = FCore.Settings().ShowNotifications;
        Ctx.NotifyReady = FNotifyReady;
        Ctx.IsRoomKey = [](const QString &AConvKey) { return TStationNetworks::IsRoomKey(AConvKey); };
        Ctx.RoomTitle = [this](const QString &AConvKey) {
            TConversationCore *Current = FCore.Conversations();
            return Current ? Current->ConvTitle(AConvKey) : AConvKey;
        };
        Ctx.ShowNotice = [this](const QString &ATitle, const QString &AText, bool AAlert) {
            ShowNotice(ATitle, AText, AAlert);
        };
        Ctx.AddLog = [this](const QString &AText) { AddLog(AText); };
        NotifyIncomingMessage(AKey, AMsg, Ctx);
    };

    edtMyName->setReadOnly(false);
    cmbStatus->setEnabled(true);
    connect(edtMyName, &QLineEdit::textEdited, this, [this](const QString &AText) {
        if (TConversationCore *Current = FCore.Conversations())
            Current->NameEdited(AText);
    });
    connect(cmbStatus, &QComboBox::currentTextChanged, this, &TForm1::cmbStatusChange);
    // The lists were filled from what the station's start-up refreshed (BuildPeerLists).
}

void TForm1::cmbStatusChange()
{
    if (TConversationCore *Conv = FCore.Conversations())
        Conv->SetMyStatus(PresenceFromText(cmbStatus->currentText()));
    UpdateProfileChip();
}

void TForm1::ApplyPendingName()
{
    TConversationCore *Conv = FCore.Conversations();
    if (Conv && Conv->NameChangePending())
        Conv->ApplyMyName();
}
