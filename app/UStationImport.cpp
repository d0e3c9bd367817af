/*
 * Turns lists of addresses from other stations into entries of the engine's remote stations. A
 * list comes either as a file, which is recognised, parsed and summed up in a message, or as a
 * message from another station, whose sender and entries are checked first. Both ways end in
 * MergeStationAddresses, which drops what is already listed, stores the list if asked and hands it
 * to the engine.
 */
#include "app/UStationImport.h"

#include "app/UNetworkSetup.h"
#include "app/UStoredState.h"
#include "net/UChatCore.h"
#include "platform/netaddr.h"
#include "tools/UStationList.h"

#include <QFileInfo>
#include <QSet>

namespace {
void Say(const TStatusEvent &ALog, const QString &ALine)
{
    if (ALog)
        ALog(ALine);
}

QString ListLabel(const QString &APath, const QString &ASender)
{
    return "Station list " + QFileInfo(APath).fileName() + " from " + ASender;
}

// The file's text when it is a station list.
bool ReadStationList(const QString &APath, const QString &ASender, const TStatusEvent &ALog, QString &AText)
{
    if (QFileInfo(APath).size() > StationListFileLimit)
        return false;  // left to the chat as an ordinary file
    QString Why;
    if (!ReadStationListFile(APath, StationListFileLimit, AText, Why)) {
        Say(ALog, ListLabel(APath, ASender) + " could not be read: " + Why);
        return false;
    }
    // AText is already filled when this gives false, so it may be used only after a true result.
    return IsStationListXml(AText);
}
}  // namespace

int MergeStationAddresses(TChatEngine &AEngine, const QStringList &AAddresses, const QString &ALabel, bool ASave,
                          const TStatusEvent &ALog)
{
    // A list may hold many thousands of addresses: what is listed is looked up in a set of
    // case-folded texts, and the engine weighs a new address only against the listed ones at
    // which a known station is heard (no other listed address can name the same station), so
    // the merge takes time in step with the list.
    QStringList List;
    QSet<QString> Listed;
    QStringList AtKnownStations;
    const auto Keep = [&](const QString &AAddress) {
        List << AAddress;
        Listed.insert(AAddress.toCaseFolded());
        if (!AEngine.GuidAtAddress(AAddress).isEmpty())
            AtKnownStations << AAddress;
    };
    // The list is rebuilt from the engine's own entries first, trimmed and without blanks, because
    // SetRemoteStations below is given the whole list and not just the additions.
    for (const QString &Address : AEngine.GetRemoteStations())
        if (!TrimText(Address).isEmpty())
            Keep(TrimText(Address));
    int Added = 0;
    // The set lookup comes first, so the engine is asked only about addresses that are not listed
    // word for word.
    for (const QString &Address : AAddresses)
        if (!Listed.contains(Address.trimmed().toCaseFolded()) &&
            AEngine.ShouldListAddress(Address, AtKnownStations)) {
            Keep(TrimText(Address));
            ++Added;
        }
    // With nothing new, neither the stored list nor the engine's is touched.
    if (Added == 0) {
        Say(ALog, ALabel + ": nothing new.");
        return 0;
    }
    if (ASave)
        SaveRemoteStations(List);
    AEngine.SetRemoteStations(List);
    Say(ALog, QString("%1: %2 address(es) added, %3 in total.").arg(ALabel).arg(Added).arg(List.size()));
    return Added;
}

bool IsStationListFile(const QString &APath, const QString &ASender, const TStatusEvent &ALog)
{
    QString Text;
    return ReadStationList(APath, ASender, ALog, Text);
}

// True means that the file was a station list, not that anything was added: an empty list or one
// with nothing new also gives true. AMessage is empty when the result is false.
bool ImportStationList(TChatEngine &AEngine, const QString &APath, const QString &ASender, bool ASave,
                       QString &AMessage, const TStatusEvent &ALog)
{
    AMessage.clear();
    QString Text;
    if (!ReadStationList(APath, ASender, ALog, Text))
        return false;
    const QString Label = ListLabel(APath, ASender);
    QStringList Addresses;
    int Invalid = 0;
    if (ParseStationListXml(Text, Addresses, Invalid) == 0) {
        Say(ALog, Label + ": no addresses found in it.");
        AMessage = "Station list received, but it holds no addresses. Nothing was imported.";
        return true;
    }
    if (Invalid > 0)
        Say(ALog, QString("%1: %2 entr(ies) were not a valid IPv4 address and were ignored.").arg(Label).arg(Invalid));
    const int Added = MergeStationAddresses(AEngine, Addresses, Label, ASave, ALog);
    // Read from the engine after the merge, so the total includes the new addresses.
    const int Total = int(AEngine.GetRemoteStations().size());
    AMessage = Added > 0
                   ? QString("Station list imported: %1 address(es) added, %2 in the list now.").arg(Added).arg(Total)
                   : QString("Station list imported: nothing new, all its addresses were already known (%1 in the "
                             "list).")
                         .arg(Total);
    if (Invalid > 0)
        AMessage += QString(" %1 invalid entr(ies) ignored.").arg(Invalid);
    Say(ALog, AMessage);
    return true;
}

int ReceiveStationList(TChatEngine &AEngine, const std::function<bool(const TPeerInfo &)> &AIsConfirmedAdmin,
                       const QString &AFromGuid, const QString &AFromName, const QStringList &AAddresses,
                       bool ASave, const TStatusEvent &ALog)
{
    const QString Label = "Station list from " + AFromName;
    TPeerInfo Peer;
    // The order matters: TryGetPeer fills Peer, and the admin tests then use the name the engine
    // holds for that GUID. AFromName, which came with the call, serves only for the log. Without a
    // confirmation callback the list is refused.
    if (!AEngine.TryGetPeer(AFromGuid, Peer) || !IsAdminName(Peer.Name) || !AIsConfirmedAdmin ||
        !AIsConfirmedAdmin(Peer)) {
        Say(ALog, Label + " ignored: that station does not hold the admin role here.");
        return 0;
    }
    QStringList Valid;
    int Invalid = 0;
    for (const QString &Entry : AAddresses) {
        quint32 Value = 0;
        if (ParseIPv4(TrimText(Entry), Value))
            Valid << TrimText(Entry);
        else if (!TrimText(Entry).isEmpty())
            ++Invalid;
    }
    if (Invalid > 0)
        Say(ALog, QString("%1: %2 entr(ies) were not a valid IPv4 address and were ignored.").arg(Label).arg(Invalid));
    return MergeStationAddresses(AEngine, Valid, Label, ASave, ALog);
}
