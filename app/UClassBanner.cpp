/*
 * Loads and saves the banner record, and a separate permission flag, through TRegKey.
 * LoadBannerSettings builds the record in layers, running ReadBannerValues over the same record
 * for the user's key and then for the policy, so a value the policy lacks keeps what the layer
 * below gave. The permission flag shares the user's key but takes no part in the layering.
 */
#include "app/UClassBanner.h"

#include "platform/USettingsStore.h"

namespace {

const QString EnabledName = QStringLiteral("BannerEnabled");
const QString TextName = QStringLiteral("BannerText");
const QString BackName = QStringLiteral("BannerBack");
const QString ForeName = QStringLiteral("BannerFore");
const QString PosName = QStringLiteral("BannerPos");
const QString AlarmName = QStringLiteral("AlarmSendAllowed");

}  // namespace

TBannerSettings DefaultBanner()
{
    return TBannerSettings();
}

bool ReadBannerValues(TRegKey &AKey, TBannerSettings &AS)
{
    // Present counts even when the value then proves unreadable: a damaged policy value still
    // locks the page rather than handing the banner back to the operator.
    bool Found = false;
    if (AKey.ValueExists(EnabledName)) {
        Found = true;
        if (!AKey.ReadBool(EnabledName, AS.Enabled))
            return Found;
    }
    if (AKey.ValueExists(TextName)) {
        Found = true;
        if (!AKey.ReadString(TextName, AS.Text))
            return Found;
    }
    // The pairs hold pointers into AS, so reading through Field fills the record itself.
    for (const auto &[Name, Field] : {std::pair{BackName, &AS.Back}, std::pair{ForeName, &AS.Fore}}) {
        if (AKey.ValueExists(Name)) {
            Found = true;
            if (!AKey.ReadInteger(Name, *Field))
                return Found;
        }
    }
    if (AKey.ValueExists(PosName)) {
        Found = true;
        int Pos = 0;
        if (!AKey.ReadInteger(PosName, Pos))
            return Found;
        // Pos is checked in a local first, so a number out of range never reaches AS: a policy
        // value of 7 over an operator's 1 gives 0, not 1.
        AS.Position = Pos >= 0 && Pos <= 2 ? Pos : 0;
    }
    return Found;
}

TBannerSettings LoadBannerSettings()
{
    TBannerSettings S = DefaultBanner();
    QString Why;
    TRegKey Key;
    if (Key.OpenUser(KelvorKey, false, Why))
        ReadBannerValues(Key, S);
    Key.Close();
    // A policy that opens but holds none of the banner values does not lock the record.
    if (Key.OpenPolicy(Why) && ReadBannerValues(Key, S))
        S.Locked = true;
    Key.Close();
    // Checked after both layers, because the blank may be the operator's: a policy that sets only
    // BannerEnabled would otherwise lock a banner that ApplyBanner hides for want of text.
    if (S.Locked && S.Text.trimmed().isEmpty())
        S.Text = QStringLiteral("UNCLASSIFIED");
    return S;
}

bool SaveBannerSettings(const TBannerSettings &AS)
{
    TRegKey Key;
    QString Why;
    if (!Key.OpenUser(KelvorKey, true, Why))
        return false;
    Key.WriteBool(EnabledName, AS.Enabled);
    Key.WriteString(TextName, AS.Text);
    Key.WriteInteger(BackName, AS.Back);
    Key.WriteInteger(ForeName, AS.Fore);
    Key.WriteInteger(PosName, AS.Position);
    return Key.Flush(Why);
}

bool ReadAlarmSendAllowed()
{
    TRegKey Key;
    QString Why;
    int Value = 1;
    if (!Key.OpenUser(KelvorKey, false, Why) || !Key.ReadInteger(AlarmName, Value))
        return true;
    return Value != 0;
}

void WriteAlarmSendAllowed(bool AAllowed)
{
    TRegKey Key;
    QString Why;
    if (!Key.OpenUser(KelvorKey, true, Why))
        return;
    Key.WriteBool(AlarmName, AAllowed);
    Key.Flush(Why);
}
