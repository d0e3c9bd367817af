// Network passphrases and sealed datagrams: every passphrase gives a network key and id; while
// keys are in use every discovery datagram leaves sealed once per key and every incoming one
// must open with one of them. Addresses whose datagrams do not open are reported once, late
// enough that a station whose operator is just changing the passphrase is not.

#include "net/UChatCore.h"

#include "net/UCrypto.h"
#include "net/UIdentity.h"

#include <QMutexLocker>

#include <cmath>

namespace {

// Every station must derive with the same salt, or no two stations would share a network.
const QString NetworkKeySalt = QStringLiteral("Sable orchid lamp tinsel gb 42q");
// The count is part of the derivation, as the salt is: a station with another count gets another
// key from the same passphrase and cannot open this one's datagrams.
constexpr int NetworkKeyIterations = 200000;
// The explicit length is needed because the first byte is zero; read as a C string the marker
// would be empty.
const QByteArray NetworkMarker("\x00\x4B\x4E\x01", 4);

// These reasons complete the sentence ReportRefusedNetworks logs, so "it" is the sending station.
const QString WhyPlainToKeyed = QStringLiteral("it has no network passphrase, and this station requires one");
const QString WhyKeyedToPlain =
    QStringLiteral("it uses a network passphrase and this station has none (Settings > Network passphrase)");
const QString WhyOtherKey = QStringLiteral("it uses a different network passphrase");

// The marker travels unencrypted, so sealed and plain datagrams are told apart before a key is
// tried. The marker alone, 4 bytes with nothing after it, does not count as sealed.
bool IsSealedDatagram(const QByteArray &AData)
{
    return AData.size() > NetworkMarker.size() && AData.startsWith(NetworkMarker);
}

}  // namespace

QByteArray DeriveNetworkKey(const QString &APassphrase)
{
    return DeriveKeyPbkdf2(APassphrase, NetworkKeySalt, NetworkKeyIterations);
}

QString NetworkIdOf(const QByteArray &AKey)
{
    // Twelve hex digits are the first 6 bytes of the SHA-256 digest, taken over the key's Base64
    // text. The id can be shown without giving the key away.
    return QString::fromLatin1(Sha256Bytes(AKey.toBase64()).toHex().left(12));
}

QByteArray WrapDatagram(const QString &AText, const QByteArray &AKey)
{
    return NetworkMarker + AesGcmEncrypt(AText.toUtf8(), AKey);
}

// The result has one entry per passphrase, in the same order: its network id, or an empty string
// when it is blank, yields no usable key or repeats an earlier network. For A, blank, A, B the
// result is id A, empty, empty, id B, and two keys are installed.
QStringList TChatEngine::SetNetworkPassphrases(const QStringList &APassphrases, int ABlockedSlots)
{
    QStringList Result;
    QList<QByteArray> Keys;
    QStringList Ids;
    // The derivation is slow on purpose; it runs before the lock is taken.
    for (const QString &Passphrase : APassphrases) {
        Result << QString();
        // Trimming only decides whether the entry is blank; the derivation gets the passphrase as
        // entered, outer spaces included.
        if (TrimText(Passphrase).isEmpty())
            continue;
        const QByteArray Key = DeriveNetworkKey(Passphrase);
        if (Key.size() != 32) {
            DoStatus(QStringLiteral("SECURITY: a network key could not be made from its passphrase; "
                                    "that network is left out."));
            continue;
        }
        const QString Id = NetworkIdOf(Key);
        if (Ids.contains(Id))
            continue;
        // Keys and Ids grow together, so an index means the same network in both lists.
        Keys << Key;
        Ids << Id;
        Result.last() = Id;
    }

    const int Blocked = qMax(0, ABlockedSlots);
    bool LogBlocked = false;
    {
        // Keys, ids and the blocked count change under one lock, so a reader never pairs new keys
        // with old ids. Successes and failures noted so far were judged by the old keys and are
        // dropped with them.
        QMutexLocker Lock(&FLock);
        FNetKeys = Keys;
        FNetIds = Ids;
        FPeerTable.ForEach([](TPeerInfo &APeer) { APeer.Networks.clear(); });
        FRefusedAnnounce.clear();
        FNetOkIPs.clear();
        FNetFailAt.clear();
        FNetFailWhy.clear();
        // This must be worked out before the two fields below are overwritten. A repeated call
        // with 2 blocked slots stays quiet; going from 2 to 1, or from 2 to 0 and back to 2, logs
        // again.
        LogBlocked = Blocked > 0 && (!FNetBlockedLogged || Blocked != FNetBlockedSlots);
        FNetBlockedSlots = Blocked;
        FNetBlockedLogged = Blocked > 0;
    }
    if (LogBlocked)
        DoStatus(QStringLiteral("SECURITY: %1 network passphrase(s) could not be read on this computer; this "
                                "station sends nothing in the clear until they are entered again (Settings > "
                                "Network passphrase).")
                     .arg(Blocked));
    return Result;
}

void TChatEngine::SetNetworkPassphrase(const QString &APassphrase)
{
    SetNetworkPassphrases(TrimText(APassphrase).isEmpty() ? QStringList() : QStringList{APassphrase});
}

QStringList TChatEngine::NetworkIds() const
{
    QMutexLocker Lock(&FLock);
    return FNetIds;
}

bool TChatEngine::NetworkProtected() const
{
    QMutexLocker Lock(&FLock);
    return !FNetKeys.isEmpty();
}

QString TChatEngine::PeerNetworks(const QString &AGuid) const
{
    return FPeerTable.Networks(AGuid);
}

// Joins the addresses already reported, stored as "net:" plus the address, with those still
// waiting for their report, each listed once.
QStringList TChatEngine::RefusedNetworkIPs() const
{
    const QString NetPrefix = QStringLiteral("net:");
    QStringList Result;
    QMutexLocker Lock(&FLock);
    for (auto It = FRefusedAnnounce.cbegin(); It != FRefusedAnnounce.cend(); ++It)
        if (It.key().startsWith(NetPrefix))
            Result << It.key().mid(NetPrefix.size());
    for (auto It = FNetFailAt.cbegin(); It != FNetFailAt.cend(); ++It)
        if (!FNetOkIPs.contains(It.key()) && !Result.contains(It.key()))
            Result << It.key();
    return Result;
}

QList<QByteArray> TChatEngine::WrapForAllNetworks(const QString &AText) const
{
    QList<QByteArray> Keys;
    int Blocked = 0;
    {
        QMutexLocker Lock(&FLock);
        Keys = FNetKeys;
        Blocked = FNetBlockedSlots;
    }
    QList<QByteArray> Result;
    if (Keys.isEmpty()) {
        // A passphrase that could not be read must not turn into discovery in the clear.
        if (Blocked == 0)
            Result << AText.toUtf8();
        // With no key but blocked slots the list is empty, so there is nothing to send.
        return Result;
    }
    for (const QByteArray &Key : Keys)
        Result << WrapDatagram(AText, Key);
    return Result;
}

QByteArray TChatEngine::WrapForNetwork(const QString &AText, int AIndex) const
{
    QList<QByteArray> Keys;
    int Blocked = 0;
    {
        QMutexLocker Lock(&FLock);
        Keys = FNetKeys;
        Blocked = FNetBlockedSlots;
    }
    if (Keys.isEmpty())
        return Blocked == 0 ? AText.toUtf8() : QByteArray();
    // An index outside the list, such as the -1 UnwrapDatagram gives for a plain datagram, selects
    // the first key.
    if (AIndex < 0 || AIndex >= Keys.size())
        AIndex = 0;
    return WrapDatagram(AText, Keys.at(AIndex));
}

bool TChatEngine::UnwrapDatagram(const QByteArray &AData, const QString &AFromIP, QString &AText, int &ANetIndex,
                                 QString &AWhy)
{
    AText.clear();
    ANetIndex = -1;
    AWhy.clear();
    QList<QByteArray> Keys;
    int Blocked = 0;
    {
        QMutexLocker Lock(&FLock);
        Keys = FNetKeys;
        Blocked = FNetBlockedSlots;
    }

    const bool Sealed = IsSealedDatagram(AData);
    if (Keys.isEmpty()) {
        if (!Sealed && Blocked == 0) {
            AText = QString::fromUtf8(AData);
            return true;
        }
        // With only unreadable passphrases this station still belongs to a protected network.
        AWhy = Sealed ? WhyKeyedToPlain : WhyPlainToKeyed;
    } else if (Sealed) {
        const QByteArray Blob = AData.mid(NetworkMarker.size());
        // A sealed datagram does not say which network it belongs to, so the keys are tried in
        // turn. An empty plaintext counts as not opened.
        for (int I = 0; I < Keys.size(); ++I) {
            const QByteArray Plain = AesGcmDecrypt(Blob, Keys.at(I));
            if (Plain.isEmpty())
                continue;
            AText = QString::fromUtf8(Plain);
            ANetIndex = I;
            QMutexLocker Lock(&FLock);
            // One opened datagram clears the address: a station in networks A and B sends a copy
            // for each, and the B copy must not get it reported here when only A is shared.
            FNetOkIPs.insert(AFromIP, true);
            FNetFailAt.remove(AFromIP);
            FNetFailWhy.remove(AFromIP);
            return true;
        }
        AWhy = WhyOtherKey;
    } else {
        AWhy = WhyPlainToKeyed;
    }

    QMutexLocker Lock(&FLock);
    // Only the first failure is recorded. Later ones leave its time and reason alone, or a station
    // that keeps sending would push its own report back forever.
    if (!FNetOkIPs.contains(AFromIP) && !FNetFailAt.contains(AFromIP)
        && !FRefusedAnnounce.contains(QStringLiteral("net:") + AFromIP)) {
        FNetFailAt.insert(AFromIP, NowDateTime());
        FNetFailWhy.insert(AFromIP, AWhy);
    }
    return false;
}

// Due addresses are collected first and handled one by one afterwards, so the lock is free while
// DoStatus runs. With NetFailReportSec at 30, a failure first noted at 10:00:00 is due from
// 10:00:30.
void TChatEngine::ReportRefusedNetworks()
{
    QStringList Due;
    const TDateTime Now = NowDateTime();
    {
        QMutexLocker Lock(&FLock);
        for (auto It = FNetFailAt.cbegin(); It != FNetFailAt.cend(); ++It)
            if (WholeSecondsApart(Now, It.value()) >= FTimings.NetFailReportSec)
                Due << It.key();
    }
    for (const QString &IP : Due) {
        QString Why;
        bool Report = false;
        {
            QMutexLocker Lock(&FLock);
            Why = FNetFailWhy.take(IP);
            FNetFailAt.remove(IP);
            const QString Key = QStringLiteral("net:") + IP;
            // Checked again because a datagram from this address may have opened since the list
            // was made. The "net:" entry then keeps the address from being reported twice until
            // the passphrases are set again.
            if (!FNetOkIPs.contains(IP) && !FRefusedAnnounce.contains(Key)) {
                FRefusedAnnounce.insert(Key, true);
                Report = true;
            }
        }
        if (Report)
            DoStatus(QStringLiteral("SECURITY: the station at %1 is ignored: %2.").arg(IP, Why));
    }
}
