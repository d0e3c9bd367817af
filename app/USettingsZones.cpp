// The zone list of the Timezone page.

#include "app/USettingsDlg.h"

// FItems and FZoneKeys run in parallel: one index names the same zone in both, and FSelected
// points into both. Filling again drops the selection and any key that SelectZone appended, so a
// zone has to be selected afterwards.
void TZoneList::FillZoneList()
{
    FItems.clear();
    FZoneKeys.clear();
    FSelected = -1;
    for (const TZoneInfo &Zone : WindowsTimeZones()) {
        FItems << Zone.Display;
        FZoneKeys << Zone.Key;
    }
}

int TZoneList::SelectZone(const QString &AKey)
{
    for (int I = 0; I < FZoneKeys.size(); ++I)
        if (FZoneKeys.at(I).compare(AKey, Qt::CaseInsensitive) == 0)
            return FSelected = I;
    // A key the system list lacks is appended as its own display text, so it stays selectable and
    // SelectedZoneKey gives it back unchanged. Selecting it again finds this entry and adds no
    // second one.
    FItems << AKey;
    FZoneKeys << AKey;
    return FSelected = int(FZoneKeys.size()) - 1;
}

QString TZoneList::SelectedZoneKey() const
{
    if (FSelected < 0 || FSelected >= FZoneKeys.size())
        return QStringLiteral("UTC");
    return FZoneKeys.at(FSelected);
}

QString TZoneList::ZoneStateText(bool AChecked) const
{
    QString Name;
    bool Ok = false;
    const int Offset = CurrentUtcBias(Name, Ok);
    const QString Current = CurrentTimeZoneKey();
    if (!Ok || Current.isEmpty())
        return QStringLiteral("The system would not say which time zone this computer is on.");
    const QString Runs = TimeZoneDisplayName(Current);
    const QString Now = FormatUtcOffset(Offset);
    if (!AChecked)
        return QString("This computer runs %1, now %2. Not checked.").arg(Runs, Now);
    // Without a selection SelectedZoneKey gives UTC, so the computer's zone is then compared with
    // UTC.
    if (SameTimeZone(Current, SelectedZoneKey()))
        return QString("This computer runs %1, now %2 - that is the expected zone.").arg(Runs, Now);
    return QString("This computer runs %1, now %2 - NOT the expected zone. Kelvor will warn about this in the log.")
        .arg(Runs, Now);
}
