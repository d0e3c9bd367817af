// The main window's conversation header, profile chip and composer state: what the header says
// about the open conversation and how its buttons stand, the own station in the chip, and the
// composer's look and grey text. The window frame calls these on every refresh.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/UEmptyListHint.h"
#include "ui/ULocalTabs.h"
#include "ui/UModernUIControls.h"
#include "chat/UConvHeaderText.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>

TConvHeaderFacts TForm1::ConvHeaderFacts() const
{
    TConvHeaderFacts Facts;
    Facts.Kind = FConvKind;
    Facts.Key = FConvKey;
    Facts.GroupName = FConvGroupName;
    Facts.ConvTitle = ConvTitle(FConvKey);
    Facts.MayWrite = edtMessage->isEnabled();
    const TConversationCore *Conv = FCore.Conversations();
    if (FConvKind == ckBroadcast) {
        Facts.RoomTitle = FCore.Networks().RoomTitle(FConvKey);
        Facts.NetName = FCore.Networks().NetworkDisplayName(FConvNetId);
        int Networks = 0;
        for (const QString &Id : FCore.NetworkIds())
            Networks += Id.isEmpty() ? 0 : 1;
        Facts.SeveralNetworks = Networks > 1;
        for (const TPeerInfo &Peer : FCurrentPeers)
            Facts.OnlineCount += FConvNetId.isEmpty() || NetworksHold(Peer.Networks, FConvNetId) ? 1 : 0;
    } else if (FConvKind == ckGroup && Conv) {
        Facts.MemberCount = std::max(0, Conv->GroupMemberCount(FConvGroupName));
        const QString Role = Conv->GroupRole(FConvGroupName);
        Facts.GroupOwner = Role == QLatin1String(" [Owner]");
        Facts.GroupMember = Role == QLatin1String(" [Member]");
    } else if (FConvKind == ckPeer && FCore.Engine()) {
        Facts.PeerKnown = FCore.Engine()->TryGetPeer(FConvKey, Facts.Peer);
        if (Facts.PeerKnown && Conv) {
            Facts.PeerSubtitle = Conv->PeerSubtitle(Facts.Peer);
            Facts.PeerVersionMark = Conv->PeerVersionMark(Facts.Peer);
        }
    }
    return Facts;
}

QString TForm1::ConvTitle(const QString &AKey) const
{
    const int Tab = OpenConvIndex(AKey);
    const QString TabTitle = Tab >= 0 ? FOpenConvs.at(Tab).Title : QString();
    if (const TConversationCore *Conv = FCore.Conversations())
        return Conv->ConvTitle(AKey, TabTitle);
    return TabTitle.isEmpty() ? AKey : TabTitle;
}

void TForm1::UpdateConvHeader()
{
    if (!FUiReady || AppClosing)
        return;
    const TConvHeaderFacts Facts = ConvHeaderFacts();
    const TConvHeaderText Text = ConvHeaderText(Facts);
    const TColor Tint = Text.Tint == htRoom ? RoomTint() : Text.Tint == htLinkChat ? LinkChatTint() : clNone;
    const TColor Dot = Text.Dot == hdPresence  ? PresenceColor(Facts.Peer.Status)
                       : Text.Dot == hdOffline ? PresenceColor(psOffline)
                                               : clNone;
    FHeader->SetData(Text.Title, Text.Subtitle, FConvKey, Text.Glyph, Facts.PeerKnown ? Facts.Peer.Icon : piNone, Tint,
                     Dot);

    if (FNoChatHint)
        FNoChatHint->Refresh();

    FAssist->UpdateHeaderButton();
    // The split button's enabled state follows the tabs (RebuildConvTabs).
    FHdrSplit->SetChecked(SplitVisible());
    FHdrSplit->setToolTip(SplitButtonHint(SplitVisible()));
    FHdrPinned->SetChecked(FShowPinnedOnly);
    FHdrPinned->SetGlyph(QString(QChar(FShowPinnedOnly ? 0xE842 : 0xE718)));
    FHdrPinned->setToolTip(FShowPinnedOnly ? QStringLiteral("Showing the pinned messages only - click for all")
                                           : QStringLiteral("Show only the pinned messages"));
    FHdrMap->setToolTip(Facts.PeerKnown && Facts.Peer.HasPosition ? "Show " + Text.Title + " on the map"
                                                                  : QStringLiteral("Open the map"));
    // Remote assistance and the map stay hidden until their subsystems are part of the window.
}

void TForm1::UpdateProfileChip()
{
    TChatEngine *Engine = FCore.Engine();
    if (!Engine || !FUiReady || AppClosing)
        return;
    const QString Name = Engine->MyName();
    QString Status = PresenceText(Engine->MyStatus());
    if (IsAdminName(Name))
        Status += QStringLiteral(" - admin");
    const int Icon = cmbMyIcon->currentIndex();  // the first entry is "No icon"
    FProfileChip->SetData(Name, Status, Engine->MyGuid(), PresenceColor(Engine->MyStatus()),
                          Icon > 0 ? TPeerIcon(Icon) : piNone);
    FProfileChip->setToolTip("Your station: " + Name + " - click to change the display name, icon and status");
    if (FProfileChip->PreferredWidth() != FProfileChip->width())
        FProfileChip->setFixedWidth(FProfileChip->PreferredWidth());
    if (edtMyName->text() != Name && !edtMyName->hasFocus())
        edtMyName->setText(Name);
}

void TForm1::SyncComposerButtons()
{
    if (!FUiReady || AppClosing)
        return;
    FComposerBox->SetFocusedLook(edtMessage->hasFocus());
    SyncPriorityButtons();  // the priority and "+" buttons follow Send (Unit1Slash.cpp)
    const QString Cue = ComposerCue();
    if (Cue != FLastCue) {
        FLastCue = Cue;
        edtMessage->setPlaceholderText(Cue);
        // The edit repaints only when its grey text comes or goes, not when it changes.
        edtMessage->viewport()->update();
    }
    // The grey text in italics: the viewport paints it, the document keeps the edit's own font.
    QFont Italic = edtMessage->font();
    Italic.setItalic(true);
    if (edtMessage->viewport()->font() != Italic)
        edtMessage->viewport()->setFont(Italic);
}

QString TForm1::ComposerCue() const
{
    return ComposerCueText(ConvHeaderFacts());
}
