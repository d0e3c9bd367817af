// The rules of the message menu and the quote of a reply, as plain functions of a row.

#include "chat/UMessageActions.h"

#include "chat/UConvKeys.h"

#include <gtest/gtest.h>

namespace {

// Fills only what the menu and the quote depend on. ADeleted also empties the body and a file name
// is set for mkFile alone, so a case in the table states just the facts in which it differs.
TChatMessageRow MakeRow(TMsgDirection ADirection, TMsgKind AKind, bool ADeleted = false, bool APinned = false)
{
    TChatMessageRow Row;
    Row.MsgId = "{00000000-0000-4000-8000-000000000001}";
    Row.Direction = ADirection;
    Row.Kind = AKind;
    Row.Deleted = ADeleted;
    Row.Pinned = APinned;
    Row.Body = ADeleted ? QString() : "Body";
    Row.FileName = AKind == mkFile ? "map.png" : QString();
    Row.PeerName = "Anna";
    return Row;
}

}  // namespace

TEST(MessageMenuState, FollowsTheRowTheConversationAndAnswers)
{
    const QString Peer = "{11111111-2222-4333-8444-555555555555}";
    // What each row offers, as the words of the menu's enabled items ("forward": the item shown).
    struct TCase {
        const char *Name;
        TChatMessageRow Row;
        QString Key;
        // Answered takes "edit" and "delete" from an own row and nothing else: compare "own text"
        // with "own text answered".
        bool Answered;
        QString Offers;
        const char *PinCaption;
    };
    // What an own, unanswered text offers in a station's conversation. An own file lacks "copy",
    // an incoming row lacks "edit" and "delete", and a deleted row keeps "open" and "pin" alone.
    const QString Everything = "open reply copy pin react edit delete";
    const TCase Cases[] = {
        {"own text", MakeRow(mdOutgoing, mkText), Peer, false, Everything, "Pin message"},
        {"own text answered", MakeRow(mdOutgoing, mkText), Peer, true, "open reply copy pin react", "Pin message"},
        {"own file", MakeRow(mdOutgoing, mkFile), Peer, false, "open reply pin react edit delete", "Pin message"},
        {"incoming text", MakeRow(mdIncoming, mkText), Peer, false, "open reply copy pin react", "Pin message"},
        {"pinned", MakeRow(mdIncoming, mkText, false, true), Peer, false, "open reply copy pin react", "Unpin message"},
        {"own deleted", MakeRow(mdOutgoing, mkText, true), Peer, false, "open pin", "Pin message"},
        {"deleted file", MakeRow(mdIncoming, mkFile, true), Peer, false, "open pin", "Pin message"},
        {"key change", MakeRow(mdIncoming, mkKeyChange), Peer, false, "open reply pin react", "Pin message"},
        {"group req", MakeRow(mdIncoming, mkGroupRequest), "group:Ops", false, "open reply pin react", "Pin message"},
        {"resend offer", MakeRow(mdIncoming, mkResendPrompt), Peer, false, "", ""},
        {"speech to text", MakeRow(mdIncoming, mkText), SpeechToTextKey, false, "open copy pin forward", "Pin message"},
    };
    for (const TCase &C : Cases) {
        const TMessageMenuState S = MessageMenuState(C.Row, C.Key, C.Answered);
        // The empty Offers of the resend case splits into an empty list, so each flag is expected
        // to be false there, Opens included.
        const QStringList Offers = C.Offers.split(' ', Qt::SkipEmptyParts);
        EXPECT_EQ(S.Opens, Offers.contains("open")) << C.Name;
        EXPECT_EQ(S.Reply, Offers.contains("reply")) << C.Name;
        EXPECT_EQ(S.Copy, Offers.contains("copy")) << C.Name;
        EXPECT_EQ(S.Pin, Offers.contains("pin")) << C.Name;
        EXPECT_EQ(S.React, Offers.contains("react")) << C.Name;
        EXPECT_EQ(S.Edit, Offers.contains("edit")) << C.Name;
        EXPECT_EQ(S.Delete, Offers.contains("delete")) << C.Name;
        // Visible and enabled are separate answers: the speech-to-text row shows the forward item
        // here, while Forward itself stays false.
        EXPECT_EQ(S.ForwardVisible, Offers.contains("forward")) << C.Name;
        EXPECT_EQ(S.PinCaption, QString(C.PinCaption)) << C.Name;
        EXPECT_FALSE(S.Forward) << C.Name;  // nothing is forwardable unless the link says so
    }
    // The fourth argument, left out in the table, enables forwarding, but only in the
    // speech-to-text conversation; with Peer as the key the same argument changes nothing.
    EXPECT_TRUE(MessageMenuState(MakeRow(mdIncoming, mkText), SpeechToTextKey, false, true).Forward);
    EXPECT_FALSE(MessageMenuState(MakeRow(mdIncoming, mkText), Peer, false, true).Forward);
}

TEST(MessageMenuState, ReplyQuotesAFileByNameAndATextByItsFirst60Characters)
{
    TChatMessageRow File = MakeRow(mdIncoming, mkFile);
    // The row also has the body "Body", so this shows that a file is quoted by its name and not by
    // its text.
    EXPECT_EQ(ReplyPreviewOf(File), "[file] map.png");
    EXPECT_EQ(ReplyBarCaption(File), "Replying to Anna: [file] map.png");

    TChatMessageRow Text = MakeRow(mdIncoming, mkText);
    // 64 characters: the cut falls after the 60th, so "TAIL" is dropped whole and no ellipsis
    // takes its place.
    Text.Body = QString(60, 'a') + "TAIL";
    EXPECT_EQ(ReplyPreviewOf(Text), QString(60, 'a'));
    Text.Body = "short";
    EXPECT_EQ(ReplyBarCaption(Text), "Replying to Anna: short");
}
