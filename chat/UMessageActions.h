#pragma once
// What the operator may do with one message of the message view: the pop-up menu's state for a
// row, the quick reactions, and the quote a reply carries. Plain rules over a row; the window
// shows them and the conversation core carries the actions out.

#include "net/UChatTypes.h"

#include <QString>
#include <QStringList>

// The quick reactions of the menu, in menu order.
const QStringList &QuickReactions();

// The pop-up menu for one row. Opens is false for a row that has no menu (a resend offer).
struct TMessageMenuState {
    bool Opens = false;
    bool Reply = false;
    bool Copy = false;
    bool ForwardVisible = false;
    bool Forward = false;
    bool Pin = false;
    QString PinCaption;  // "Pin message" or "Unpin message"
    bool React = false;
    bool Edit = false;
    bool Delete = false;
};

// AAnsweredLater: a later message of the conversation replies to the row; AForwardable: the row
// can go to the companion link (only asked in the Speech to text chat).
TMessageMenuState MessageMenuState(const TChatMessageRow &ARow, const QString &AConvKey, bool AAnsweredLater,
                                   bool AForwardable = false);

// An own message that is not deleted and that no later message answers can be edited or deleted.
bool MayChangeOwnMessage(const TChatMessageRow &ARow, bool AAnsweredLater);

// The quote of a reply to the row: "[file] " and the file name, else the first 60 characters.
QString ReplyPreviewOf(const TChatMessageRow &ARow);
// The reply bar's caption: "Replying to ", the sender, ": " and the quote.
QString ReplyBarCaption(const TChatMessageRow &ARow);
