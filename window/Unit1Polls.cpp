// Polls from the main window: the composer's "Poll..." and the votes and closing clicked in a
// poll's bubble. The conversations store and send them; a shown chat reloads through their
// refresh event.

#include "window/Unit1.h"

#include "ui/UMsgDlg.h"
#include "chat/UAlarmPollDlg.h"
#include "chat/UChatExtras.h"

QString TForm1::PollAudienceText() const
{
    switch (FConvKind) {
    case ckPeer: {
        QString Name;
        const TConversationCore *Conv = FCore.Conversations();
        if (!Conv || !Conv->TryGetStationName(FConvKey, Name))
            Name = TConversationCore::StationLabel(FConvKey);
        return "the chat with " + Name;
    }
    case ckGroup:
        return "group # " + FConvGroupName;
    case ckBroadcast:
        return FConvNetId.isEmpty() ? QStringLiteral("Everyone")
                                    : "network " + FCore.Networks().NetworkDisplayName(FConvNetId);
    case ckNone:
        break;
    }
    return QString();
}

void TForm1::StartPollFromComposer()
{
    if (!CanSendHereOrTell())
        return;
    const QString Audience = PollAudienceText();
    const QString Key = FConvKey;
    const TConvKind Kind = FConvKind;
    QString Question;
    QStringList Options;
    bool Anonymous = false, HasClose = false;
    TDateTime CloseUtc = 0;
    if (!AskPoll(this, Audience, Question, Options, Anonymous, HasClose, CloseUtc))
        return;
    // Engine events run while the dialog is open: the operator may have opened another chat.
    if (FConvKey != Key || FConvKind != Kind) {
        ShowWarning("The chat changed while the poll was being written, so it was not sent.");
        return;
    }
    if (!CanSendHereOrTell())
        return;
    TConversationCore *Conv = FCore.Conversations();
    if (!Conv)
        return;
    Conv->SendChatText(OpenConv(), FormatPollText(Question, Options, Anonymous, HasClose, CloseUtc));
    AddLog("Poll sent to " + Audience + ": " + Question);
}

void TForm1::VotePoll(const TChatMessageRow &ARow, int AIndex)
{
    // A copy: the vote reloads the list that ARow may belong to.
    const QString MsgId = ARow.MsgId;
    QString Why;
    if (!CanSendHereOrTell())
        return;
    TConversationCore *Conv = FCore.Conversations();
    if (Conv && !Conv->VotePoll(OpenConv(), MsgId, AIndex, Why) && !Why.isEmpty())
        ShowInfo(Why);
}

void TForm1::ClosePoll(const TChatMessageRow &ARow)
{
    if (ARow.Direction != mdOutgoing)
        return;  // only the author closes a poll
    const QString MsgId = ARow.MsgId;
    QString Why;
    if (!CanSendHereOrTell())
        return;
    // The chat the poll was clicked in, even when another one opens during the question.
    const TOpenConv Open = OpenConv();
    if (!AskYesNo("Close this poll? Votes after this are not counted."))
        return;
    TConversationCore *Conv = FCore.Conversations();
    if (Conv && !Conv->ClosePoll(Open, MsgId, Why) && !Why.isEmpty())
        ShowInfo(Why);
}

QString TForm1::VoterName(const QString &AGuid) const
{
    const TConversationCore *Conv = FCore.Conversations();
    if (Conv)
        return Conv->VoterName(AGuid);
    return TConversationCore::StationLabel(AGuid);
}
