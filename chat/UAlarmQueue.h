#pragma once
// TAlarmQueue: the received Alarm and FLASH messages that wait to be shown to the operator, first
// in, first out, by conversation key and message id. An entry is checked when it comes to the
// front: a message deleted, acknowledged meanwhile (with the "Seen" button in the chat) or no
// longer an alarm is dropped without a word. Kept in memory only. Main thread only.

#include "chat/UChatExtras.h"
#include "net/UChatTypes.h"

#include <QList>
#include <QPair>
#include <QString>

class TChatDataStore;
class TConversationCore;

// One message to show: its row, its level, the pop-up's title line and the text without the
// priority prefix.
struct TAlarmAlert {
    TChatMessageRow Row;
    TMsgPriority Priority = mpAlarm;
    QString Title;  // "name  -  where  -  hh:nn"
    QString Text;
};

class TAlarmQueue
{
public:
    TAlarmQueue(TConversationCore &AConv, TChatDataStore &AStore) : FConv(AConv), FStore(AStore) {}

    void Push(const QString &AKey, const QString &AMsgId);
    bool IsEmpty() const { return FEntries.isEmpty(); }
    qsizetype Count() const { return FEntries.size(); }
    // Takes entries off the front until one is still to be shown; false when none is left.
    bool TakeNext(TAlarmAlert &AAlert);

    // "Everyone" or the network room's title for a room, "# " + group for a group, else
    // "direct message".
    QString WhereText(const QString &AKey) const;

private:
    TConversationCore &FConv;
    TChatDataStore &FStore;
    QList<QPair<QString, QString>> FEntries;  // conversation key, message id
};
