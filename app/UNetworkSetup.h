#pragma once
// How the settings become engine calls, without any window: the networks of the station (the
// passphrases handed to the engine, their ids, names and room keys), the saved adapter's check
// at start, this computer's addresses and their labels, the link gating of remote assistance
// and file sharing, the role among several copies on one computer, and the discovery
// fallback's installed station list.

#include "app/USettingsDlg.h"
#include "net/UChatTypes.h"

#include <QString>
#include <QStringList>

class TChatEngine;

// This computer's IPv4 addresses (every adapter that is up, loopback left out).
QStringList LocalIPv4Addresses();
// The name of the adapter that holds the address ("eth0"), its description when it has no
// name; empty when no adapter holds it.
QString AdapterLabelForIP(const QString &AIP);
// The adapter dialog's caption of an address: label + "  -  " + address, or the address alone.
QString AdapterCaption(const QString &AIP);
// The log line of a changed adapter choice (empty: every adapter).
QString AdapterChangedLogLine(const QString &AIP);

// The saved adapter at start: when AIP is set but no socket binds to it, AIP is cleared, the
// empty choice is saved, and the log line and the operator's notice are given. False when the
// adapter is usable (or none was chosen).
bool CheckSavedAdapter(QString &AIP, QString &ALogLine, QString &ANotice);

// The networks in use, from the settings; the naming helpers of rooms and station rows.
class TStationNetworks
{
public:
    // Hands the four passphrases to the engine (slots whose stored passphrase could not be read
    // as blocked slots: nothing then leaves in the clear), rebuilds the ids and names and logs
    // the networks; an unreadable slot is logged as a SECURITY line that asks for it again.
    void ApplyNetworks(TChatEngine &AEngine, const TAppSettings &ASettings, const TStatusEvent &ALog);

    QStringList NetIds() const { return FNetIds; }
    QStringList NetNames() const { return FNetNames; }
    QString NetworkDisplayName(const QString &AId) const;
    static bool IsRoomKey(const QString &AKey);
    static QString NetIdOfKey(const QString &AKey);
    QString RoomTitle(const QString &AKey) const;
    QString SharedNetworkNames(const TPeerInfo &APeer) const;

private:
    QStringList FNetIds;
    QStringList FNetNames;
};

// The link gating and the copy's role: remembers the last state and gives a log line for each
// change (empty when nothing changed).
class TLinkGate
{
public:
    // Remote assistance: the engine announces whether incoming sessions are accepted.
    QString GateQuarnOut(TChatEngine &AEngine, bool AAcceptsIncoming, const QString &AWhyNot);
    // File sharing on a satellite link; ACancelDownloads is set when sharing just went off.
    QString GateFileSharing(bool AShareOffOnSatellite, bool &ACancelDownloads);
    bool ShareWasOff() const { return FShareWasOff; }
    // "RDP primary", "RDP secondary" or empty, from the engine's relay state.
    QString UpdateRdpRole(const TChatEngine &AEngine);
    QString RdpRole() const { return FRdpRole; }

private:
    bool FShareWasOff = false;
    QString FRdpRole;
};

// The discovery fallback's installed list: "chat-stations.xml" in AProgramDir. False when the
// file is absent (no line), unreadable (ALogLine says so) or holds no address; true with the
// addresses and the log line otherwise.
bool LoadDiscoveryFallbackList(const QString &AProgramDir, QStringList &AAddresses, QString &ALogLine);
