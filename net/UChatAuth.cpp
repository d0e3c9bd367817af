// Command authentication and sealing: the signed stamp, the AUTH line in front of every header
// line, the sealed payload that carries content for exactly one station, the wrapped key of a
// transfer, and the link speed measurement towards a station.
//
// Sealed payload: len16(key wrapped for the recipient's temporary key) | sealed blob of
//   len16(signature) | len16(stamp) | content
// where the signature covers len16(stamp) | content.

#include "net/UChatCore.h"

#include "net/UCrypto.h"
#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UPeerConnection.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtEndian>

#include <climits>
#include <cmath>
#include <exception>

namespace {

const QString StampMagic = QStringLiteral("KLV2");
const QString AuthWord = QStringLiteral("AUTH");

const QString WhyNotSigned = QStringLiteral("it is not signed - the sender runs an older Kelvor and must be updated");
const QString WhyMalformedAuth = QStringLiteral("its signature block is malformed");
const QString WhyNotHeard = QStringLiteral("this station has not yet heard the sender announce its identity key");
const QString WhyBadSignature = QStringLiteral("the signature does not match the key on record for the sender");
const QString WhyOtherStation = QStringLiteral("it was signed for a different station - a copy passed on (replay)");
const QString WhyNoIdentity = QStringLiteral("this station has no identity key loaded");
const QString WhyMalformed = QStringLiteral("the message is malformed");
const QString WhyTempKeyGone = QStringLiteral(
    "it was sealed for a temporary key this station no longer has (replaced hourly and destroyed, or from "
    "before a restart) - the sender can simply resend it");
const QString WhyNotDecrypted = QStringLiteral("it could not be decrypted");
const QString WhyNoSignature = QStringLiteral("the signature is missing");
const QString WhyNoStamp =
    QStringLiteral("it has no replay protection - the sender runs an older Kelvor and must be updated");

constexpr int MessageKeySize = 32;
constexpr int SpeedBlockSize = 4096;
constexpr qint64 SpeedCountMax = 268435456;  // what the answering side counts at most
constexpr int SpeedConnectTimeoutMs = 4000;

// Whether a signature claimed for AGuid can be checked, or sealing for it makes sense: a pinned
// key, or a peer-table entry that carries an identity key.
bool PeerKeyKnown(const TChatEngine &AEngine, const QString &AGuid)
{
    QByteArray Pinned;
    if (TryGetPinnedKey(AGuid, Pinned))
        return true;
    TPeerInfo Peer;
    return AEngine.TryGetPeer(AGuid, Peer) && !Peer.PublicKeyBlob.isEmpty();
}

// The stamp was made by AFromGuid for AMyGuid; letter case does not count.
bool StampAddressedTo(const TStamp &AStamp, const QString &AFromGuid, const QString &AMyGuid)
{
    return AStamp.From.compare(AFromGuid, Qt::CaseInsensitive) == 0
        && AStamp.To.compare(AMyGuid, Qt::CaseInsensitive) == 0;
}

QByteArray BigEndian32(quint32 AValue)
{
    QByteArray Out(4, '\0');
    qToBigEndian(AValue, Out.data());
    return Out;
}

}  // namespace

QString MakeStamp(const QString &AFrom, const QString &ATo, qint64 AMs, const QString &ANonce)
{
    return StampMagic + '|' + AFrom + '|' + ATo + '|' + QString::number(AMs) + '|' + ANonce;
}

bool ParseStamp(const QString &AText, TStamp &AStamp)
{
    AStamp = TStamp();
    const QStringList Parts = AText.split(QLatin1Char('|'));
    if (Parts.size() != 5 || Parts.at(0) != StampMagic)
        return false;
    AStamp.From = Parts.at(1);
    AStamp.To = Parts.at(2);
    bool Ok = false;
    const qint64 Ms = Parts.at(3).toLongLong(&Ok);
    AStamp.Ms = Ok ? Ms : 0;  // no number: the replay guard refuses it
    AStamp.Nonce = Parts.at(4);
    return true;
}

QString TChatEngine::AuthLine(const QString &AToGuid, const QString &AHeaderLine) const
{
    if (!IdentityLoaded())
        return QString();
    const QString Stamp = MakeStamp(MyGuid(), AToGuid, UtcNowMs(), NewNonce());
    const QByteArray Signature = SignData(Stamp.toUtf8() + '\n' + AHeaderLine.toUtf8());
    return AuthWord + '\t' + EncodeBase64Text(Stamp) + '\t' + EncodeBase64Bytes(Signature);
}

bool TChatEngine::CheckAuth(const QString &AAuthLine, const QString &AHeaderLine, const QString &AFromGuid,
                            QString &AWhy, qint64 *ASignedMs) const
{
    AWhy.clear();
    const QStringList Fields = AAuthLine.split(QLatin1Char('\t'));
    if (Fields.size() != 3 || Fields.at(0) != AuthWord) {
        AWhy = WhyNotSigned;
        return false;
    }

    QString StampText;
    if (!DecodeBase64Text(Fields.at(1), StampText))
        StampText.clear();
    TStamp Stamp;
    if (!ParseStamp(StampText, Stamp)) {
        AWhy = WhyMalformedAuth;
        return false;
    }

    QByteArray Pinned;
    if (!AwaitSender(AFromGuid, Pinned)) {
        AWhy = WhyNotHeard;
        return false;
    }

    QByteArray Signature;
    if (!DecodeBase64Bytes(Fields.at(2), Signature))
        Signature.clear();
    if (!VerifySignature(Pinned, StampText.toUtf8() + '\n' + AHeaderLine.toUtf8(), Signature)) {
        AWhy = WhyBadSignature;
        return false;
    }

    if (!StampAddressedTo(Stamp, AFromGuid, MyGuid())) {
        AWhy = WhyOtherStation;
        return false;
    }

    if (!CheckReplay(Stamp.Nonce, Stamp.Ms, AWhy))
        return false;
    if (ASignedMs)
        *ASignedMs = Stamp.Ms;
    return true;
}

bool TChatEngine::AwaitSender(const QString &AGuid, QByteArray &AKey) const
{
    // A station that has just found this one announces itself to it and sends its first
    // commands right after (the inventory of shared files, waiting messages); the announcement
    // may still wait for the main thread, which pins the key (at a first meeting) and takes the
    // station into the peer table, where the answers to those commands go. A sender not in the
    // table yet, met before or not, is given a while for it here, on the connection's thread,
    // and nowhere else; the main thread never waits.
    TPeerInfo Peer;
    if (!TryGetPeer(AGuid, Peer) && !OnMainThread()) {
        QElapsedTimer Waited;
        Waited.start();
        while (!(TryGetPinnedKey(AGuid, AKey) && TryGetPeer(AGuid, Peer)) && Waited.elapsed() < FTimings.KeyWaitMs)
            QThread::msleep(10);
    }
    return TryGetPinnedKey(AGuid, AKey);
}

QByteArray TChatEngine::SealForPeer(const QString &APeerGuid, const QByteArray &APlain) const
{
    if (!IdentityLoaded() || !PeerKeyKnown(*this, APeerGuid))
        return QByteArray();

    const QByteArray MessageKey = RandomBytes(MessageKeySize);
    const QByteArray Wrapped = WrapKeyFor(APeerGuid, MessageKey);
    QByteArray WrappedField;
    if (Wrapped.isEmpty() || !PackLen16(Wrapped, WrappedField))
        return QByteArray();

    QByteArray StampField;
    if (!PackLen16(MakeStamp(MyGuid(), APeerGuid, UtcNowMs(), NewNonce()).toUtf8(), StampField))
        return QByteArray();
    const QByteArray Signed = StampField + APlain;
    QByteArray SignatureField;
    if (!PackLen16(SignData(Signed), SignatureField))
        return QByteArray();

    return WrappedField + AesGcmEncrypt(SignatureField + Signed, MessageKey);
}

QByteArray TChatEngine::OpenFromPeerWhy(const QString &AFromGuid, const QByteArray &ASealed, bool &AOk,
                                        QString &AWhy) const
{
    AOk = false;
    AWhy.clear();
    if (!IdentityLoaded()) {
        AWhy = WhyNoIdentity;
        return QByteArray();
    }

    int Pos = 0;
    QByteArray Wrapped;
    if (!UnpackLen16(ASealed, Pos, Wrapped)) {
        AWhy = WhyMalformed;
        return QByteArray();
    }
    const QByteArray MessageKey = OpenFromTempKey(Wrapped);
    if (MessageKey.isEmpty()) {
        AWhy = WhyTempKeyGone;
        return QByteArray();
    }
    // Even an empty content leaves a signature and a stamp inside: empty means it did not open.
    const QByteArray Inner = AesGcmDecrypt(ASealed.mid(Pos), MessageKey);
    if (Inner.isEmpty()) {
        AWhy = WhyNotDecrypted;
        return QByteArray();
    }

    Pos = 0;
    QByteArray Signature;
    if (!UnpackLen16(Inner, Pos, Signature)) {
        AWhy = WhyNoSignature;
        return QByteArray();
    }
    const int SignedFrom = Pos;
    QByteArray StampBytes;
    TStamp Stamp;
    if (!UnpackLen16(Inner, Pos, StampBytes) || !ParseStamp(QString::fromUtf8(StampBytes), Stamp)) {
        AWhy = WhyNoStamp;
        return QByteArray();
    }

    QByteArray Pinned;
    if (!TryGetPinnedKey(AFromGuid, Pinned)) {
        AWhy = WhyNotHeard;
        return QByteArray();
    }
    if (!VerifySignature(Pinned, Inner.mid(SignedFrom), Signature)) {
        AWhy = WhyBadSignature;
        return QByteArray();
    }
    if (!StampAddressedTo(Stamp, AFromGuid, MyGuid())) {
        AWhy = WhyOtherStation;
        return QByteArray();
    }
    if (!CheckReplay(Stamp.Nonce, Stamp.Ms, AWhy))
        return QByteArray();

    AOk = true;
    return Inner.mid(Pos);
}

QByteArray TChatEngine::OpenFromPeer(const QString &AFromGuid, const QByteArray &ASealed, bool &AOk) const
{
    QString Why;
    return OpenFromPeerWhy(AFromGuid, ASealed, AOk, Why);
}

QByteArray TChatEngine::WrapKeyFor(const QString &APeerGuid, const QByteArray &AKey) const
{
    TPeerInfo Peer;
    if (!TryGetPeer(APeerGuid, Peer) || Peer.TempKeyBlob.isEmpty())
        return QByteArray();
    return SealToTempKey(Peer.TempKeyBlob, AKey);
}

bool TChatEngine::BeginPeerSession(const QString &APeerGuid, QByteArray &ASessionKey, QByteArray &AWrappedKey) const
{
    ASessionKey.clear();
    AWrappedKey.clear();
    if (!IdentityLoaded() || !PeerKeyKnown(*this, APeerGuid))
        return false;
    const QByteArray Key = RandomBytes(MessageKeySize);
    const QByteArray Wrapped = WrapKeyFor(APeerGuid, Key);
    if (Wrapped.isEmpty())
        return false;
    ASessionKey = Key;
    AWrappedKey = Wrapped;
    return true;
}

bool TChatEngine::MeasureSpeedTo(const QString &APeerGuid, int &AKBs, QString &AWhy)
{
    AKBs = 0;
    AWhy.clear();
    TPeerInfo Peer;
    if (!TryGetPeer(APeerGuid, Peer)) {
        AWhy = QStringLiteral("the station is no longer online");
        return false;
    }

    try {
        // Any bytes serve: the measurement is of the link, not of compression.
        const QByteArray Block = BigEndian32(SpeedBlockSize) + RandomBytes(SpeedBlockSize);

        const QString Header = JoinTabFields({QStringLiteral("SPEEDTEST"), MyGuid(), QString(), QString()});
        const QString Auth = AuthLine(APeerGuid, Header);
        if (Auth.isEmpty()) {
            AWhy = QStringLiteral("this station has no identity key to sign with");
            return false;
        }

        QString Why;
        std::unique_ptr<TPeerConnection> Connection = ConnectToPeer(Peer, SpeedConnectTimeoutMs, Why);
        if (!Connection) {
            AWhy = Why;
            return false;
        }
        // The cap is left out on purpose: the test measures the link itself.
        Connection->WriteLineUncapped(Auth);
        Connection->WriteLineUncapped(Header);

        QElapsedTimer Clock;
        Clock.start();
        // The other side stops counting past 256 MiB; blocks written after that would be read
        // as command lines, so a fast link stops there too.
        for (qint64 Sent = 0; Clock.elapsed() < FTimings.SpeedTestMs && Sent <= SpeedCountMax; Sent += SpeedBlockSize)
            Connection->WriteUncapped(Block);
        Connection->WriteUncapped(BigEndian32(0));

        Connection->SetReadTimeout(FTimings.SpeedAnswerMs);
        const QStringList Answer = Connection->ReadLine().split(QLatin1Char('\t'));
        if (Answer.size() < 3 || Answer.at(0) != QLatin1String("SPEEDOK")) {
            AWhy = QStringLiteral("the other station did not answer the test (older build?)");
            return false;
        }
        const qint64 Bytes = Answer.at(1).toLongLong();
        const qint64 Ms = Answer.at(2).toLongLong();
        if (Bytes <= 0 || Ms <= 0) {
            AWhy = QStringLiteral("too little data got through to measure");
            return false;
        }
        // The figures come from the other station: an absurd pair must not overflow.
        const double KBs = std::round(double(Bytes) / 1024.0 / (double(Ms) / 1000.0));
        AKBs = KBs >= double(INT_MAX) ? INT_MAX : qMax(1, int(KBs));
        return true;
    } catch (...) {
        AWhy = ExceptionText(std::current_exception());
        return false;
    }
}
