/*
 * Keeps only a key and an id for each waiting alarm and reads the stored row when the entry
 * reaches the front, so the message's present state decides whether it is shown.
 */
#include "chat/UAlarmQueue.h"

#include "chat/UConvKeys.h"
#include "chat/UConversationCore.h"
#include "chat/UDataStore.h"

#include <QTime>

#include <algorithm>
#include <cmath>

namespace {
// The time of day of a stored time, "hh:nn".
QString HourMinute(TDateTime AValue)
{
    constexpr qint64 DayMs = 24LL * 60 * 60 * 1000;
    // A fraction of 0.75 gives 64800000 ms, shown as 18:00. Rounding just before midnight can
    // reach a full day, which is no valid QTime, so the clamp stops one millisecond short.
    const qint64 Ms = std::clamp<qint64>(std::llround((AValue - std::floor(AValue)) * double(DayMs)), 0, DayMs - 1);
    return QTime::fromMSecsSinceStartOfDay(int(Ms)).toString(QStringLiteral("HH:mm"));
}
}  // namespace

void TAlarmQueue::Push(const QString &AKey, const QString &AMsgId)
{
    FEntries.append({AKey, AMsgId});
}

bool TAlarmQueue::TakeNext(TAlarmAlert &AAlert)
{
    while (!FEntries.isEmpty()) {
        // The entry leaves the list before the checks, so a dropped one is not tried again. AAlert
        // is written only once an entry has passed them.
        const auto [Key, MsgId] = FEntries.takeFirst();
        TChatMessageRow Row;
        if (MsgId.isEmpty() || !FStore.GetMessageRow(Key, MsgId, Row) || Row.Deleted || FConv.AlarmSeenHere(Row))
            continue;
        QString Text;
        const TMsgPriority Level = ParsePriority(Row.Body, Text);
        if (Row.Direction != mdIncoming || !IsAlarmPriority(Level))
            continue;
        AAlert.Row = Row;
        AAlert.Priority = Level;
        AAlert.Text = Text;
        AAlert.Title = Row.PeerName + "  -  " + WhereText(Key) + "  -  " + HourMinute(Row.Ts);
        return true;
    }
    return false;
}

QString TAlarmQueue::WhereText(const QString &AKey) const
{
    if (IsRoomKey(AKey))
        return FConv.ConvTitle(AKey);
    if (IsGroupKey(AKey))
        return "# " + GroupOfKey(AKey);
    return "direct message";
}
