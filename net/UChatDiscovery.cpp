// Station announcements and the peer table: the signed announcement and the broadcast tick,
// the receiver of every discovery datagram (announcements, pings, ping answers), the ping tick
// and the cleanup tick.
//
// Datagram texts, TAB-separated, UTF-8, sealed per network when network keys are in use:
//   "CHATP2P1" GUID name64 port presence admin icon coloc haspos lat lon B|U nonce;flags
//              identity64 temp64 stamp signature64          (17 fields, signed up to the last TAB)
//   "CHATPING1" GUID counter stamp
//   "CHATPONG1" GUID counter-echo stamp-echo stamp          (3 fields for a 3-field ping)

#include "net/UChatCore.h"

#include "net/UChatHello.h"
#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UNetInfo.h"
#include "net/UPeerTrust.h"

#include <QSet>
#include <QHostAddress>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>
#include <QUdpSocket>

#include <climits>
#include <cmath>
#include <exception>
#include <iterator>

namespace {

const QString TagAnnounce = QStringLiteral("CHATP2P1");
const QString TagPing = QStringLiteral("CHATPING1");
const QString TagPong = QStringLiteral("CHATPONG1");
const QChar DiscoveryTab = QLatin1Char('\t');

// Longer items are cut to these lengths, not refused, which bounds what one announcement can put
// into the peer table and the status lines.
constexpr int VersionMaxChars = 32;
constexpr int BackupPortMaxChars = 8;

// Empty text, trailing letters as in "12x" and numbers beyond the range of int give ADefault. A
// number that does read is passed on without a range check, so callers that need a range test it
// themselves.
int ToIntOr(const QString &AText, int ADefault)
{
    bool Ok = false;
    const int Value = AText.toInt(&Ok);
    return Ok ? Value : ADefault;
}

// What an announcement of another station says, read leniently: what does not read takes
// its default.
struct TAnnouncement
{
    QString Name;
    int Port = 0;
    TPresenceStatus Status = psOnline;
    bool IsAdmin = false;
    TPeerIcon Icon = piNone;
    QString ColocationId;
    QString Version;
    // 0 stands for no backup port; HandleAnnouncement then also clears the peer's ViaBackup.
    int BackupPort = 0;
    bool CanHello = false;
    bool CanQuarnOut = false;
    bool CanDF = false;
    bool HasPosition = false;
    double Latitude = 0;
    double Longitude = 0;
    bool Broadcast = true;
    QByteArray IdentityKey;
    QByteArray TempKey;
    // 0 stands for no readable stamp, and HandleAnnouncement refuses such an announcement.
    qint64 Stamp = 0;
    QByteArray Signature;
};

// False when a field that must decode does not (the datagram is then dropped without a word).
// An identity key that does not decode counts as none, so the announcement is refused.
bool ReadAnnouncement(const QStringList &AFields, TAnnouncement &AOut)
{
    // Fields 0 to 3 are read without a length test, so the caller must pass at least four;
    // HandleDatagram checks that. Each later field is guarded by N and keeps its default when it
    // is absent.
    const qsizetype N = AFields.size();
    if (!DecodeBase64Text(AFields.at(2), AOut.Name))
        return false;
    AOut.Port = ToIntOr(AFields.at(3), DataPort());
    if (N > 4) {
        // Numbers above psOffline read as offline anyway; keep the enumeration in range.
        const int Status = ToIntOr(AFields.at(4), 0);
        AOut.Status = Status >= psOnline && Status <= psOffline ? TPresenceStatus(Status) : psOffline;
    }
    AOut.IsAdmin = N > 5 && AFields.at(5) == QLatin1String("1");
    if (N > 6) {
        const int Icon = ToIntOr(AFields.at(6), 0);
        AOut.Icon = Icon >= piNone && Icon <= piCar ? TPeerIcon(Icon) : piNone;
    }
    if (N > 7)
        AOut.ColocationId = AFields.at(7);
    // Items are matched by prefix or whole text in any order, and unknown ones, the nonce among
    // them, are passed over. A new flag can therefore be added without breaking this reader. If an
    // item such as "v=" comes twice, the later one counts.
    if (N >= 13) {
        const QStringList Items = AFields.at(12).split(QLatin1Char(';'));
        for (const QString &Item : Items) {
            if (Item.startsWith(QLatin1String("v=")))
                AOut.Version = Item.mid(2, VersionMaxChars);
            else if (Item.startsWith(QLatin1String("b=")))
                AOut.BackupPort = ToIntOr(Item.mid(2, BackupPortMaxChars), 0);
            else if (Item == QLatin1String("h=1"))
                AOut.CanHello = true;
            else if (Item == QLatin1String("rc=1"))
                AOut.CanQuarnOut = true;
            else if (Item == QLatin1String("df=1"))
                AOut.CanDF = true;
        }
    }
    if (N >= 11 && AFields.at(8) == QLatin1String("1")) {
        AOut.HasPosition = true;
        AOut.Latitude = ParseCoord(AFields.at(9));
        AOut.Longitude = ParseCoord(AFields.at(10));
    }
    // Only an exact "U" marks a unicast announcement; a missing field or any other text counts as
    // broadcast.
    AOut.Broadcast = !(N >= 12 && AFields.at(11) == QLatin1String("U"));
    if (N >= 14 && !AFields.at(13).isEmpty() && !DecodeBase64Bytes(AFields.at(13), AOut.IdentityKey))
        AOut.IdentityKey.clear();
    // Temporary key, stamp and signature are read only as a group. A shorter announcement leaves
    // them empty, still returns true here, and is then refused, with a report, by the signature
    // test in HandleAnnouncement.
    if (N >= 17) {
        if (!DecodeBase64Bytes(AFields.at(14), AOut.TempKey))
            return false;
        bool Ok = false;
        AOut.Stamp = AFields.at(15).toLongLong(&Ok);
        if (!Ok)
            AOut.Stamp = 0;
        if (!DecodeBase64Bytes(AFields.at(16), AOut.Signature))
            return false;
    }
    return true;
}

// Compares whole ids between the semicolons: "net1" is not found in "net10;net2", where a plain
// substring search would find it.
bool HasNetworkId(const QString &ANetworks, const QString &AId)
{
    return ANetworks.split(QLatin1Char(';')).contains(AId);
}

}  // namespace

// Puts the fields in the order ReadAnnouncement indexes them: B or U at 11, flags at 12, identity
// key at 13, temporary key at 14, stamp at 15, signature at 16. A change of order has to be made
// in both places. An AStamp of 0 means the current time.
QString TChatEngine::BuildAnnouncement(bool ABroadcast, qint64 AStamp)
{
    if (AStamp == 0)
        AStamp = UtcNowMs();
    const bool HaveIdentity = IdentityLoaded();
    QStringList Fields{TagAnnounce};
    Fields << FIdentity.AnnouncedFields(FBinding.TcpPort());
    // The B or U mark lies inside the signed text, so the broadcast and the unicast form each need
    // a signature of their own; one cannot be turned into the other afterwards.
    Fields << (ABroadcast ? QStringLiteral("B") : QStringLiteral("U")) << FIdentity.AnnouncedFlags(FHello->BackupPort())
           << (HaveIdentity ? EncodeBase64Bytes(IdentityPublicBlob()) : QString())
           << EncodeBase64Bytes(CurrentTempPublic()) << QString::number(AStamp);
    const QString Signed = Fields.join(DiscoveryTab);
    QString Signature;
    if (HaveIdentity) {
        try {
            Signature = EncodeBase64Bytes(SignData(Signed.toUtf8()));
        } catch (const std::exception &) {
            // Unsigned: the other stations refuse it and say so, which is the right outcome.
        }
    }
    // The last TAB is written even when the signature is empty, because the receiver takes
    // everything before the last TAB as the signed text. Base64 holds no TAB, so that cut cannot
    // land inside the signature.
    return Signed + DiscoveryTab + Signature;
}

// Keeps one datagram per network for FHello, exactly as it would go out by UDP. They are Base64
// because the wrapped datagrams are raw bytes and the list holds text.
void TChatEngine::StoreOwnHelloWires(const QString &AAnnouncement)
{
    QStringList Wires;
    for (const QByteArray &Datagram : WrapForAllNetworks(AAnnouncement))
        Wires << EncodeBase64Bytes(Datagram);
    FHello->SetOwnWires(Wires);
}

// Sends the station's announcement by three routes: the limited broadcast, a directed broadcast
// for each usable adapter, and unicast to the configured stations and to peers not heard by
// broadcast. An exception on the way ends this tick only and is reported as a status line.
void TChatEngine::BroadcastTick()
{
    try {
        // The setting is read again on each tick, so a change takes hold at the next one. The
        // comparison matters: setting the interval of a running QTimer restarts its countdown.
        if (FBroadcastTimer && FBroadcastTimer->interval() != AnnounceIntervalSec() * 1000)
            FBroadcastTimer->setInterval(AnnounceIntervalSec() * 1000);
        // Comes before the announcements are built, so they carry the temporary key that is
        // current after the rotation.
        RotateTempKey();

        // Both forms share one stamp, so a station that receives the two has no older and newer
        // one to choose between.
        const qint64 Stamp = UtcNowMs();
        const QString Broadcast = BuildAnnouncement(true, Stamp);
        const QString Unicast = BuildAnnouncement(false, Stamp);
        StoreOwnHelloWires(Unicast);

        const QList<QByteArray> BroadcastWires = WrapForAllNetworks(Broadcast);
        if (FUdpClient) {
            for (const QByteArray &Datagram : BroadcastWires) {
                if (FUdpClient->writeDatagram(Datagram, QHostAddress(QHostAddress::Broadcast), quint16(DiscoveryPort()))
                    < 0) {
                    // The first failed write ends this loop, so a network that is down gives one
                    // line per tick instead of one per datagram. The directed broadcasts and the
                    // unicasts below are still tried.
                    DoStatus(QStringLiteral("Broadcast failed: ") + FUdpClient->errorString());
                    break;
                }
            }
        }

        // A limited broadcast leaves by one adapter only: announce on every subnet directly.
        const QString Effective = FBinding.EffectiveBindIP();
        // With a bind address in effect only the adapter that carries it is used; an empty one
        // lets every adapter through.
        for (const TNetAdapterInfo &Adapter : GetNetAdapters()) {
            if (!Effective.isEmpty() && Adapter.IP.compare(Effective, Qt::CaseInsensitive) != 0)
                continue;
            const QString Target = DirectedBroadcast(Adapter.IP, Adapter.Mask);
            // The limited broadcast address was already served above.
            if (Target.isEmpty() || Target == QLatin1String("255.255.255.255"))
                continue;
            for (const QByteArray &Datagram : BroadcastWires)
                SendRawDatagram(FUdpClient, Datagram, Target);
        }

        QStringList Targets;
        QList<TPeerInfo> Peers;
        {
            // The lock covers only the copy of the list; wrapping and sending happen after it is
            // released.
            QMutexLocker Lock(&FLock);
            Targets = FRemoteStations;
        }
        Peers = FPeerTable.Peers();
        for (const TPeerInfo &Peer : Peers) {
            if (Peer.IP.isEmpty() || PeerHeardByBroadcast(Peer))
                continue;
            if (!Targets.contains(Peer.IP, Qt::CaseInsensitive))
                Targets << Peer.IP;
        }
        // The loop above keeps a peer from repeating a listed address; this removes repeats within
        // the configured list itself.
        Targets.removeDuplicates();
        if (!Targets.isEmpty()) {
            const QList<QByteArray> UnicastWires = WrapForAllNetworks(Unicast);
            for (const QString &Target : Targets)
                for (const QByteArray &Datagram : UnicastWires)
                    SendRawDatagram(FUdpClient, Datagram, Target);
        }
    } catch (const std::exception &E) {
        DoStatus(QStringLiteral("Announcement failed: ") + QString::fromLocal8Bit(E.what()));
    }
}

// Sends one station a fresh unicast announcement, stamped now, under each network. Blank addresses
// and failures are ignored, since the next broadcast tick announces again.
void TChatEngine::AnnounceTo(const QString &AIP)
{
    const QString IP = AIP.trimmed();
    if (IP.isEmpty())
        return;
    try {
        SendDatagramTo(BuildAnnouncement(false, 0), IP);
    } catch (const std::exception &) {
    }
}

void TChatEngine::SendDatagramTo(const QString &AText, const QString &AIP)
{
    for (const QByteArray &Datagram : WrapForAllNetworks(AText))
        SendRawDatagram(FUdpClient, Datagram, AIP);
}

// Takes a literal IPv4 address only. QHostAddress does no name lookup, so a host name gives a null
// address and the datagram is dropped silently, as are IPv6 addresses, empty data and a null
// socket.
void TChatEngine::SendRawDatagram(QUdpSocket *ASocket, const QByteArray &AData, const QString &AIP)
{
    if (!ASocket || AData.isEmpty())
        return;
    const QHostAddress Address(AIP.trimmed());
    if (Address.isNull() || Address.protocol() != QAbstractSocket::IPv4Protocol)
        return;
    // The sockets belong to the main thread; the discovery fallback's threads hand sends over.
    if (!OnMainThread()) {
        // The data and the address are captured by value because the caller's references may be
        // gone when the main thread runs this. The socket is captured as a bare pointer and so has
        // to outlive the queued send. With this object as context, Qt discards the call if the
        // engine is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, ASocket, AData, AIP] { SendRawDatagram(ASocket, AData, AIP); }, Qt::QueuedConnection);
        return;
    }
    ASocket->writeDatagram(AData, Address, quint16(DiscoveryPort()));  // a failed send is simply lost
}

// Unwraps a datagram, then branches on its first field. AAccepted is cleared at once and set only
// to the GUID of an announcement taken under a trusted key, so after any early return it is empty.
// Pings are answered through ASocket, or through FUdpClient when it is null.
void TChatEngine::HandleDatagram(const QByteArray &AData, const QString &AFromIP, QUdpSocket *ASocket,
                                 bool AViaFallback, QString *AAccepted)
{
    if (AAccepted)
        AAccepted->clear();
    try {
        QString Text;
        int NetIndex = -1;
        QString Why;
        if (!UnwrapDatagram(AData, AFromIP, Text, NetIndex, Why))
            return;
        const QStringList Fields = Text.split(DiscoveryTab);
        if (Fields.size() < 2)
            return;
        const QString &Tag = Fields.at(0);
        // Only announcements travel the fallback; pings are answered by UDP on the main thread.
        if (AViaFallback && Tag != TagAnnounce)
            return;

        if (Tag == TagPing) {
            if (Fields.size() < 3 || Fields.at(1) == FIdentity.Guid())
                return;
            // The counter goes back as the text it came in, unread. For example, a ping with
            // counter 500 and stamp 1000, answered at 1040, returns 500, 1000 and 1040; a ping
            // without a stamp gets only the 500.
            QString Answer = TagPong + DiscoveryTab + FIdentity.Guid() + DiscoveryTab + Fields.at(2);
            if (Fields.size() >= 4)
                Answer += DiscoveryTab + Fields.at(3) + DiscoveryTab + QString::number(UtcNowMs());
            // Answered under the network it came in on, to the discovery port, not its source port.
            SendRawDatagram(ASocket ? ASocket : FUdpClient, WrapForNetwork(Answer, NetIndex), AFromIP);
            return;
        }
        if (Tag == TagPong) {
            // Five fields allow a clock comparison; with three or four only the round trip is
            // measured.
            if (Fields.size() >= 5)
                HandlePong(Fields.at(1), AFromIP, Fields.at(2), &Fields.at(3), &Fields.at(4));
            else if (Fields.size() >= 3)
                HandlePong(Fields.at(1), AFromIP, Fields.at(2), nullptr, nullptr);
            return;
        }
        if (Tag != TagAnnounce || Fields.size() < 4)
            return;

        // The station's own GUID ends here in both cases, so the station does not enter itself in
        // the peer table. An echo counts for FLastOwnEcho only when it came by UDP, not through
        // the fallback.
        if (Fields.at(1) == FIdentity.Guid()) {
            if (FIdentity.FromOtherCopy(Fields)) {
                ReportDuplicateIdentity(AFromIP);
            } else if (!AViaFallback) {
                const TDateTime Now = NowDateTime();
                QMutexLocker Lock(&FLock);
                FLastOwnEcho = Now;
            }
            return;
        }
        // HandleAnnouncement stands first in the condition so that it also runs when the caller
        // passed no AAccepted.
        if (HandleAnnouncement(Fields, Text, AData, AFromIP, NetIndex, AViaFallback) && AAccepted)
            *AAccepted = Fields.at(1);
    } catch (const std::exception &) {
        // A datagram that cannot be read or answered is dropped; the next one is the retry.
    }
}

// Checks signature, age and key in that order before the table is touched, then reports what
// changed. Returns true only when the announcement was stored under a trusted key; one taken for
// presence alone returns false although the peer list may have changed.
bool TChatEngine::HandleAnnouncement(const QStringList &AFields, const QString &AText, const QByteArray &AData,
                                     const QString &AFromIP, int ANetIndex, bool AViaFallback)
{
    const QString Guid = AFields.at(1);
    TAnnouncement Ann;
    if (!ReadAnnouncement(AFields, Ann))
        return false;

    // The text before the last TAB is encoded again as UTF-8 and must give the very bytes
    // BuildAnnouncement signed, so no field may be trimmed or normalised before this point.
    const qsizetype SignedLength = AText.lastIndexOf(DiscoveryTab);
    if (Ann.IdentityKey.isEmpty() || Ann.Signature.isEmpty() || Ann.TempKey.isEmpty() || Ann.Stamp == 0
        || !VerifySignature(Ann.IdentityKey, AText.left(SignedLength).toUtf8(), Ann.Signature)) {
        ReportRefusedAnnounce(Guid, Ann.Name, AFromIP,
                              QStringLiteral("it is not signed, or the signature does not match (an older "
                                             "Kelvor, or someone else using its id)"));
        return false;
    }

    // Stands before CheckPeerKey so that an old announcement played back cannot pin a key or raise
    // the changed-key warning. The table tests the stamp again when it stores, as another thread
    // may get in between.
    if (FPeerTable.IsOlder(Guid, Ann.Stamp))
        return false;  // older, or played back

    QByteArray OldKey;
    const TPeerKeyCheck Check = CheckPeerKey(Guid, Ann.IdentityKey, OldKey);
    // A changed key does not end the method: it goes on as untrusted, and only the presence is
    // taken.
    if (Check == pkcChanged) {
        DoIdentityChanged(Guid, Ann.Name, OldKey, Ann.IdentityKey);
        DoStatus(QStringLiteral("SECURITY: %1 (%2) is now announcing a DIFFERENT identity key than the one first "
                                "seen for it. Could be a reinstall, could be impersonation - worth checking.")
                     .arg(Ann.Name, Guid));
    } else if (Check == pkcFirstPinned) {
        DoStatus(QStringLiteral("New station identity pinned: %1 (%2)").arg(Ann.Name, KeyFingerprint(Ann.IdentityKey)));
    } else if (Check == pkcInvalid) {
        return false;  // a station id that cannot be pinned would get keys nobody vouches for
    }
    // A key the operator has not accepted (pending) or has refused speaks only for presence:
    // it never moves the station's address, port or keys, so nothing gets sealed for it.
    const bool KeyTrusted = Check == pkcFirstPinned || Check == pkcPinned;

    const TDateTime Now = NowDateTime();
    bool IsNew = false;
    bool Changed = false;
    // Only Fill lowers this, so a presence update under an untrusted key is reported as a full
    // list change.
    bool Shown = true;  // more than freshness changed
    bool LogOddPort = false;
    bool LogVersion = false;
    QString NetId;
    if (KeyTrusted) {
        // FNetIds is read under the lock before the table is entered, so Fill needs no FLock of
        // its own. HandlePong enters the table with FLock held; taking it inside Fill would nest
        // the two the other way round.
        QMutexLocker Lock(&FLock);
        if (ANetIndex >= 0 && ANetIndex < FNetIds.size())
            NetId = FNetIds.at(ANetIndex);
    }
    if (!KeyTrusted) {
        const TPeerTable::TTaken Taken = FPeerTable.TakePresence(Guid, Ann.Stamp, Ann.Status, Now);
        if (Taken == TPeerTable::ptOlder)
            return false;  // a newer one was taken while the key was checked
        Changed = Taken == TPeerTable::ptUpdated;
    } else {
        const auto Fill = [&](TPeerInfo &Peer) {
            // The copy has to be taken before the first assignment, and the comparison at the end
            // of Fill has to follow the last one.
            const TPeerInfo Before = Peer;
            Peer.Guid = Guid;
            Peer.Name = Ann.Name;
            // The address is the one the datagram came from, not something announced. HandlePong
            // later takes ping answers from this address only.
            Peer.IP = AFromIP;
            Peer.Port = Ann.Port;
            Peer.LastSeen = Now;
            Peer.Status = Ann.Status;
            Peer.IsAdmin = Ann.IsAdmin;
            Peer.Icon = Ann.Icon;
            Peer.ColocationId = Ann.ColocationId;
            Peer.HasPosition = Ann.HasPosition;
            Peer.Latitude = Ann.Latitude;
            Peer.Longitude = Ann.Longitude;
            Peer.PublicKeyBlob = Ann.IdentityKey;
            Peer.TempKeyBlob = Ann.TempKey;
            Peer.LastAnnounceMs = Ann.Stamp;
            Peer.KelvorVersion = Ann.Version;
            Peer.BackupPort = Ann.BackupPort;
            Peer.CanHello = Ann.CanHello;
            Peer.CanQuarnOut = Ann.CanQuarnOut;
            Peer.CanDF = Ann.CanDF;
            if (Ann.BackupPort == 0)
                Peer.ViaBackup = false;
            // Networks are only added here: a peer heard first under "a" and then under "b" ends
            // with "a;b". An index outside FNetIds left NetId empty and adds nothing.
            if (!NetId.isEmpty()) {
                if (Peer.Networks.isEmpty())
                    Peer.Networks = NetId;
                else if (!HasNetworkId(Peer.Networks, NetId))
                    Peer.Networks += QLatin1Char(';') + NetId;
            }
            // A broadcast form relayed by the fallback does not show that broadcasts from that
            // peer reach this station, so it leaves the time alone.
            if (Ann.Broadcast && !AViaFallback)
                Peer.LastBroadcastAt = Now;
            Shown = DiffersBeyondFreshness(Before, Peer);
        };
        const TPeerTable::TTaken Taken =
            FPeerTable.TakeAnnouncement(Guid, Ann.Stamp, Fill, TPeerTable::TAnnounceCopy{AData, AFromIP, Now});
        if (Taken == TPeerTable::ptOlder)
            return false;  // a newer one was taken while the key was checked
        IsNew = Taken == TPeerTable::ptNew;
        Changed = true;
    }
    // Runs for untrusted keys too: the datagram arrived by UDP whoever sent it.
    if (!AViaFallback)
        FHello->NoteUdpHeard(Now);
    {
        // The lock covers the look-up and the insertion together, so two threads cannot both
        // decide to log the same thing. The status lines are written further down, once it is
        // released.
        QMutexLocker Lock(&FLock);
        // Ten ports count as usual: with DataPort() at 5000, port 5009 passes and 5010 is logged.
        // The last port logged is kept for each GUID, so a repeat is silent and a different odd
        // port is logged again.
        if (KeyTrusted && (Ann.Port < DataPort() || Ann.Port > DataPort() + 9)) {
            const auto Logged = FOddPortLogged.constFind(Guid);
            if (Logged == FOddPortLogged.cend() || *Logged != Ann.Port) {
                FOddPortLogged.insert(Guid, Ann.Port);
                LogOddPort = true;
            }
        }
        // Nothing is compared when this station has no version text of its own. A peer that
        // announces no version does differ, and is logged as an older build.
        if (KeyTrusted && !FIdentity.Version().isEmpty() && Ann.Version != FIdentity.Version()) {
            const auto Logged = FVersionLogged.constFind(Guid);
            if (Logged == FVersionLogged.cend() || *Logged != Ann.Version) {
                FVersionLogged.insert(Guid, Ann.Version);
                LogVersion = true;
            }
        }
    }
    if (!Changed)
        return false;

    // Called once the table holds the peer, and only for a station that was not in it before.
    if (IsNew)
        FSendQueue->Revive(AFromIP, Ann.Port);
    if (IsNew || Shown)
        DoPeerListChanged();
    else
        DoPeerListRefreshed();
    if (IsNew)
        DoStatus(QStringLiteral("Discovered %1 (%2:%3)%4")
                     .arg(Ann.Name, AFromIP)
                     .arg(Ann.Port)
                     .arg(AViaFallback ? QStringLiteral(" through the discovery fallback (TCP)") : QString()));
    if (LogOddPort)
        DoStatus(QStringLiteral("Port: %1 listens on TCP %2, outside Kelvor's ports %3-%4 (they are taken on its "
                                "computer).")
                     .arg(Ann.Name)
                     .arg(Ann.Port)
                     .arg(DataPort())
                     .arg(DataPort() + 9));
    if (LogVersion) {
        const QString Theirs =
            Ann.Version.isEmpty() ? QStringLiteral("an older build (it does not say which)") : Ann.Version;
        DoStatus(QStringLiteral("Version: %1 runs Kelvor %2; this station runs %3.").arg(Ann.Name, Theirs, FIdentity.Version()));
    }
    return KeyTrusted;
}

// Reports a GUID once and stays silent while it remains in FRefusedAnnounce; otherwise a refused
// station would add a line with each of its announcements. Testing and inserting under one lock
// keeps two threads from both reporting.
void TChatEngine::ReportRefusedAnnounce(const QString &AGuid, const QString &AName, const QString &AIP,
                                        const QString &AWhy)
{
    {
        QMutexLocker Lock(&FLock);
        if (FRefusedAnnounce.contains(AGuid))
            return;
        FRefusedAnnounce.insert(AGuid, true);
    }
    DoStatus(QStringLiteral("SECURITY: announcements claiming to be %1 (%2, from %3) are ignored: %4.")
                 .arg(AName, AGuid, AIP, AWhy));
}

// Forgets stale pings, notes the new one for each peer, then sends it. The noting has to come
// before the sending, because HandlePong drops an answer whose counter it does not find.
void TChatEngine::PingTick()
{
    try {
        // HandlePong reads the same clock; the two must agree, as round trip and age are
        // differences between their readings.
        const quint64 Counter = FTick ? FTick() : MonotonicMs();
        const quint64 Window = quint64(qMax(0, FTimings.PongWindowMs));
        const QList<TPeerInfo> Peers = FPeerTable.Peers();
        {
            QSet<QString> Listed;
            for (const TPeerInfo &Peer : Peers)
                Listed.insert(Peer.Guid);
            QMutexLocker Lock(&FLock);
            // Only answers to recent pings of peers still in the table are taken.
            for (auto It = FPingsSent.begin(); It != FPingsSent.end();) {
                if (!Listed.contains(It.key())) {
                    It = FPingsSent.erase(It);
                    continue;
                }
                // With a window of 10000 and a counter of 25000, a ping sent at 14000 is 11000 old
                // and is erased, while one sent at 15000 is exactly at the limit and stays.
                for (auto Sent = It->begin(); Sent != It->end();)
                    Sent = Counter - Sent.value() > Window ? It->erase(Sent) : std::next(Sent);
                ++It;
            }
            // The send time serves as key and as value: HandlePong finds the ping by the echoed
            // counter and takes its age from the value.
            for (const TPeerInfo &Peer : Peers)
                FPingsSent[Peer.Guid].insert(Counter, Counter);
        }
        // The counter measures the round trip on this station's own clock; the UTC stamp beside it
        // is there for the clock comparison.
        const QString Ping =
            TagPing + DiscoveryTab + FIdentity.Guid() + DiscoveryTab + QString::number(Counter) + DiscoveryTab + QString::number(UtcNowMs());
        const QList<QByteArray> Wires = WrapForAllNetworks(Ping);
        for (const TPeerInfo &Peer : Peers)
            for (const QByteArray &Datagram : Wires)
                SendRawDatagram(FUdpClient, Datagram, Peer.IP);
    } catch (const std::exception &) {
    }
}

// Turns an answer into latency and, when both stamps are given and readable, a clock offset.
// Everything is computed first and stored only after the address and the echoed ping have been
// checked.
void TChatEngine::HandlePong(const QString &AGuid, const QString &AFromIP, const QString &AEchoedCounter,
                             const QString *AEchoedStamp, const QString *APeerStamp)
{
    bool Ok = false;
    const quint64 Echoed = AEchoedCounter.toULongLong(&Ok);
    const quint64 Now = FTick ? FTick() : MonotonicMs();
    // A counter from the future is refused before the subtraction, which is unsigned and would
    // wrap to a huge round trip.
    if (!Ok || Echoed > Now)
        return;
    const quint64 RoundTrip = Now - Echoed;

    bool HasOffset = false;
    qint64 Offset = 0;
    if (AEchoedStamp && APeerStamp) {
        bool OkOwn = false;
        bool OkPeer = false;
        const qint64 OwnStamp = AEchoedStamp->toLongLong(&OkOwn);
        const qint64 PeerStamp = APeerStamp->toLongLong(&OkPeer);
        if (OkOwn && OkPeer && OwnStamp >= 0 && PeerStamp >= 0) {
            // Takes the peer's stamp as made halfway through the round trip. Sent at 1000,
            // received at 1100 and stamped 1550 by the peer gives 1550 - 1050 = 500, a peer clock
            // 500 ms ahead; a negative result means it is behind.
            Offset = PeerStamp - (OwnStamp + UtcNowMs()) / 2;
            HasOffset = true;
        }
    }

    const TDateTime Seen = NowDateTime();
    {
        // Answers are not signed: only one that comes from the peer's own address and echoes a
        // ping sent to it a moment ago is taken, and each ping is answered once.
        QMutexLocker Lock(&FLock);
        TPeerInfo Peer;
        if (!FPeerTable.TryGet(AGuid, Peer) || Peer.IP != AFromIP)
            return;
        auto Sent = FPingsSent.find(AGuid);
        if (Sent == FPingsSent.end())
            return;
        const auto Ping = Sent->constFind(Echoed);
        if (Ping == Sent->cend() || Now - Ping.value() > quint64(qMax(0, FTimings.PongWindowMs)))
            return;
        // A ping goes out once under each network, so several answers can echo the same counter.
        // The first one taken removes the entry and the others find nothing.
        Sent->erase(Ping);
        // The peer read above was a copy, so the address is tested again on the listed entry. If
        // that fails, the ping stays used up.
        const bool Taken = FPeerTable.Update(AGuid, [&](TPeerInfo &AListed) {
            if (AListed.IP != AFromIP)
                return false;  // it moved since
            AListed.LatencyMs = int(qMin<quint64>(RoundTrip, quint64(INT_MAX)));
            AListed.LastSeen = Seen;
            // An answer without usable stamps leaves an offset measured earlier in place.
            if (HasOffset) {
                AListed.ClockOffsetMs = Offset;
                AListed.HasClockOffset = true;
            }
            return true;
        });
        if (!Taken)
            return;
    }
    DoPeerListRefreshed();
}

// Feeds an answer in the field layout of a ping answer through HandlePong, so address, age and
// single use are checked there as for UDP. ASentCounter must come from the clock HandlePong reads,
// or the round trip and the age mean nothing.
void TChatEngine::TakeHelloAnswer(const QString &AGuid, const QString &AFromIP, quint64 ASentCounter,
                                  const QStringList &AAnswer)
{
    // The answer came on this station's own connection; it counts as a ping answer only when it
    // echoes the counter of that very request.
    const QString Counter = QString::number(ASentCounter);
    if (AAnswer.size() < 5 || AAnswer.at(2) != Counter)
        return;
    {
        QMutexLocker Lock(&FLock);
        // Keeps FPingsSent from gaining entries for stations that are not in the table.
        if (!FPeerTable.Contains(AGuid))
            return;
        // HandlePong takes only counters noted here, so the request is entered as if it had been a
        // ping. If the answer is then refused, PingTick removes the entry once it is too old.
        FPingsSent[AGuid].insert(ASentCounter, ASentCounter);
    }
    HandlePong(AGuid, AFromIP, Counter, &AAnswer.at(3), &AAnswer.at(4));
}

void TChatEngine::CleanupTick()
{
    ReportRefusedNetworks();
    const QStringList Gone = FPeerTable.DropSilent(NowDateTime(), FTimings.DropAfterSec);
    {
        // The pings go with their peers, so a station that comes back starts without old counters.
        // PingTick would also drop them, but only at its next run.
        QMutexLocker Lock(&FLock);
        for (const QString &Guid : Gone)
            FPingsSent.remove(Guid);
    }
    if (!Gone.isEmpty())
        DoPeerListChanged();
}
