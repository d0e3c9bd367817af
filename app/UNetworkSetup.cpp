/*
 * Finds and labels network adapters, gives the engine its passphrases, switches engine features as
 * the link changes and loads the fallback station list. Much of it reports by returning a log line
 * or filling one in, and leaves the writing to the caller. TLinkGate's methods return an empty
 * text when nothing has changed, so they can be called repeatedly without repeating a line.
 * TStationNetworks looks names up in the lists that ApplyNetworks fills, so that has to run first.
 */
#include "app/UNetworkSetup.h"

#include "chat/UConvKeys.h"

#include "app/UStoredState.h"
#include "net/UChatCore.h"
#include "net/UNetInfo.h"
#include "tools/UStationList.h"

#include <QFileInfo>

QStringList LocalIPv4Addresses()
{
    QStringList Result;
    // An address that several adapters report is listed once, at its first place.
    for (const TNetAdapterInfo &Adapter : GetNetAdapters())
        if (!Result.contains(Adapter.IP))
            Result << Adapter.IP;
    return Result;
}

QString AdapterLabelForIP(const QString &AIP)
{
    if (AIP.isEmpty())
        return QString();
    for (const TNetAdapterInfo &Adapter : GetNetAdapters())
        if (Adapter.IP == AIP) {
            const QString Name = AdapterConnectionName(Adapter.Name);
            return Name.isEmpty() ? Adapter.Description : Name;
        }
    // No adapter has this address; the two callers below then show the bare address instead of a
    // label.
    return QString();
}

QString AdapterCaption(const QString &AIP)
{
    const QString Label = AdapterLabelForIP(AIP);
    return Label.isEmpty() ? AIP : Label + "  -  " + AIP;
}

QString AdapterChangedLogLine(const QString &AIP)
{
    if (AIP.isEmpty())
        return QStringLiteral("Network adapter changed to: Automatic (all adapters)");
    const QString Label = AdapterLabelForIP(AIP);
    return "Network adapter changed to: " + (Label.isEmpty() ? AIP : Label + " (" + AIP + ")");
}

bool CheckSavedAdapter(QString &AIP, QString &ALogLine, QString &ANotice)
{
    ALogLine.clear();
    ANotice.clear();
    // An empty address already means Automatic, so there is nothing to check. Otherwise the test
    // is whether a UDP socket can be bound to the address, not whether an adapter lists it.
    if (AIP.isEmpty() || CanBindUdp(AIP))
        return false;
    ALogLine = "Saved network adapter " + AIP +
               " is not present on this computer - falling back to Automatic (all adapters)";
    ANotice = "The network adapter this station was set to use (" + AIP + ") is not present on this computer." +
              "\r\n\r\n" + "That address is usually gone after a restart on a network without DHCP, " +
              "where every station picks its own address." + "\r\n\r\n" +
              "Kelvor has switched to Automatic and is listening on every adapter, so " +
              "it will work. Choose Edit, Network Adapter if you need a specific one.";
    // Cleared only after both texts have quoted the address. The saved setting is emptied as well,
    // so the fallback is not announced again for the same address.
    AIP.clear();
    SaveNetworkAdapter(QString());
    return true;
}

void TStationNetworks::ApplyNetworks(TChatEngine &AEngine, const TAppSettings &ASettings, const TStatusEvent &ALog)
{
    auto Log = [&ALog](const QString &AText) {
        if (ALog)
            ALog(AText);
    };
    const QList<int> Unreadable = UnreadableNetSlots(ASettings);
    const QStringList Ids = AEngine.SetNetworkPassphrases(NetPassphrases(ASettings), int(Unreadable.size()));
    FNetIds.clear();
    FNetNames.clear();
    // Ids runs parallel to the passphrase slots, with an empty entry where a slot gives no
    // network. Skipping it for both lists keeps them aligned: ids in slots 0 and 2 give two
    // entries each, the second named after slot 2. NetworkDisplayName relies on equal positions.
    for (int I = 0; I < Ids.size() && I < NetSlotCount; ++I)
        if (!Ids.at(I).isEmpty()) {
            FNetIds << Ids.at(I);
            FNetNames << NetworkSlotName(ASettings, I);
        }
    for (int Slot : Unreadable)
        Log(QString("SECURITY: the passphrase of network %1 (%2) could not be read on this computer - enter it "
                    "again (Settings > Network passphrase).")
                .arg(Slot + 1)
                .arg(NetworkSlotName(ASettings, Slot)));

    // Tested before the plain empty case, because the outcome differs: with unreadable passphrases
    // nothing is announced, while with none at all announcements go out unencrypted.
    if (FNetIds.isEmpty() && !Unreadable.isEmpty())
        Log(QStringLiteral("Network: no usable network passphrase - nothing is announced until it is entered "
                           "again (Settings > Network passphrase)."));
    else if (FNetIds.isEmpty())
        Log(QStringLiteral(
            "Network: no network passphrase - announcements go out unencrypted (Settings > Network passphrase)."));
    else if (FNetIds.size() == 1)
        Log(QStringLiteral("Network: announcements are encrypted with the network passphrase."));
    else
        Log(QString("Network: this station is in %1 networks (%2); each sees this station, not the members of the "
                    "others.")
                .arg(FNetIds.size())
                .arg(FNetNames.join(", ")));
}

QString TStationNetworks::NetworkDisplayName(const QString &AId) const
{
    const qsizetype At = FNetIds.indexOf(AId);
    if (At >= 0 && At < FNetNames.size())
        return FNetNames.at(At);
    return "network " + AId;
}

bool TStationNetworks::IsRoomKey(const QString &AKey)
{
    // The leading :: picks the free function of the same name; without it the method would call
    // itself without end.
    return ::IsRoomKey(AKey);
}

QString TStationNetworks::NetIdOfKey(const QString &AKey)
{
    return ::NetIdOfKey(AKey);
}

QString TStationNetworks::RoomTitle(const QString &AKey) const
{
    // Only a network key carries an id to look up; any other key gets the common title.
    if (AKey.startsWith("network:"))
        return NetworkDisplayName(NetIdOfKey(AKey)) + " (network)";
    return QStringLiteral("Everyone");
}

QString TStationNetworks::SharedNetworkNames(const TPeerInfo &APeer) const
{
    QStringList Names;
    // Names come in the peer's order, and ids this station does not hold are left out. A peer in
    // A, B and C gives two names to a station in A and C.
    for (const QString &Id : APeer.Networks.split(';', Qt::SkipEmptyParts))
        if (FNetIds.contains(Id))
            Names << NetworkDisplayName(Id);
    return Names.join(", ");
}

QString TLinkGate::GateQuarnOut(TChatEngine &AEngine, bool AAcceptsIncoming, const QString &AWhyNot)
{
    // The engine's own switch is the memory here: it is set on every call, but a line is returned
    // only when the value differs from before.
    const bool Was = AEngine.QuarnOutOn();
    AEngine.SetQuarnOutOn(AAcceptsIncoming);
    if (Was == AAcceptsIncoming)
        return QString();
    if (AAcceptsIncoming)
        return QStringLiteral("Quarn-Out is on again (Settings > Network).");
    // Off with a usable link means both standing answers refuse: say so rather than nothing.
    return "Quarn-Out is off: "
           + (AWhyNot.isEmpty() ? QStringLiteral("both answers refuse (Settings > Remote Assistance)") : AWhyNot) + ".";
}

QString TLinkGate::GateFileSharing(bool AShareOffOnSatellite, bool &ACancelDownloads)
{
    ACancelDownloads = false;
    QString Line;
    // Only the change counts. Starting with sharing on, calls with true, true, false cancel
    // downloads and report at the first, stay silent at the second and report sharing on again at
    // the third.
    if (AShareOffOnSatellite && !FShareWasOff) {
        ACancelDownloads = true;
        Line = QStringLiteral("File sharing is off on this BGAN satellite link (Settings > Network): nothing is "
                              "offered, fetched or passed on. Files can still be sent in a chat.");
    } else if (!AShareOffOnSatellite && FShareWasOff) {
        Line = QStringLiteral("File sharing is on again (Settings > Network).");
    }
    FShareWasOff = AShareOffOnSatellite;
    return Line;
}

QString TLinkGate::UpdateRdpRole(const TChatEngine &AEngine)
{
    const bool Secondary = AEngine.IsFollower();
    // A follower is never primary, and a station without followers has no role, so a single copy
    // on the computer logs nothing at first.
    const bool Primary = !Secondary && AEngine.RelayFollowerCount() > 0;
    const QString Role = Secondary ? QStringLiteral("RDP secondary") : Primary ? QStringLiteral("RDP primary") : QString();
    // The role text itself is remembered, so a change in the number of followers alone gives no
    // new line.
    if (Role == FRdpRole)
        return QString();
    FRdpRole = Role;
    if (Role.isEmpty())
        return QStringLiteral("This is the only Kelvor on this computer again.");
    return QString("Several Kelvors on this computer: this one is %1 (%2).")
        .arg(Role, Primary ? QStringLiteral("holds the discovery port and passes announcements on")
                           : QStringLiteral("receives announcements through the primary"));
}

// The result is true only when the list gave addresses. On false, a filled log line means the file
// could not be read, and an empty one that it is absent or gave no address.
bool LoadDiscoveryFallbackList(const QString &AProgramDir, QStringList &AAddresses, QString &ALogLine)
{
    AAddresses.clear();
    ALogLine.clear();
    const QString Path = AProgramDir + "/" + InstalledStationListName;
    if (!QFileInfo::exists(Path))
        return false;
    QString Text, Why;
    if (!ReadStationListFile(Path, StationListFileLimit, Text, Why)) {
        ALogLine = "Discovery fallback: the installed station list could not be read - " + Why;
        return false;
    }
    int Invalid = 0;
    if (ParseStationListXml(Text, AAddresses, Invalid) == 0)
        return false;
    ALogLine = QString("Discovery fallback: %1 address(es) from the installed station list (%2).")
                   .arg(AAddresses.size())
                   .arg(InstalledStationListName);
    return true;
}
