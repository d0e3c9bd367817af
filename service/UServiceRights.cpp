#include "service/UServiceRights.h"

#include "platform/USettingsStore.h"
#include "platform/seatusers.h"
#include "service/UKelvorSvcApi.h"
#include "service/UQuarnOutSetting.h"

namespace {
struct TMachineRequest {
    const QString &Word;
    const char *What;  // as the refusal names it
};
const TMachineRequest MachineRequests[] = {
    {SvcWordSetTime, "Changing the clock"},
    {SvcWordSetZone, "Setting the time zone"},
    {SvcWordDeskAgent, "The remote-help agent"},
};
}  // namespace

QString ServiceGroupSetting()
{
    TRegKey Key;
    QString Why, Group;
    if (!Key.OpenFile(QuarnModeFile(), QString(), false, Why) || !Key.ReadString(QStringLiteral("ServiceGroup"), Group))
        return {};
    return Group.trimmed();
}

bool ChangesTheMachine(const QString &AWord)
{
    for (const TMachineRequest &Row : MachineRequests)
        if (AWord == Row.Word) return true;
    return false;
}

QString MachineChangeRefusal(const TPipeRequest &ARequest, const QString &AWord, const TActiveSeatCheck &AActiveSeat)
{
    if (ARequest.ClientUid == 0) return {};
    const QString Group = ServiceGroupSetting();
    if (ARequest.ClientUid > 0) {
        const uint Uid = uint(ARequest.ClientUid);
        if (!Group.isEmpty() && AccountInGroup(Uid, Group)) return {};
        if (AActiveSeat ? AActiveSeat(Uid) : HasActiveSeatSession(Uid)) return {};
    }
    QString What = QStringLiteral("This");
    for (const TMachineRequest &Row : MachineRequests)
        if (AWord == Row.Word) What = QString::fromLatin1(Row.What);
    if (Group.isEmpty()) return What + " is only for root and the user of an active local session";
    return QString("%1 is only for root, the user of an active local session and the group \"%2\"").arg(What, Group);
}
