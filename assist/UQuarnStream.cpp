/*
 * Builds, seals, opens and parses the messages of an assistance session, and the answer line that
 * starts one. Outgoing payloads come from the Encode functions, get a type byte and a counter
 * nonce in SealMessage, and leave through TQuarnWriter, whose lock guards the counter. Incoming
 * frames take the reverse path: ReadMessage collects a body, OpenMessage decrypts it and compares
 * its nonce with the expected one, and a Decode function checks the payload's size before reading
 * its fields. CheckQuarnAnswer yields the session key these calls need. Both ends must count in
 * step, because a skipped or repeated number is refused.
 */
#include "assist/UQuarnStream.h"

#include "net/UChatTypes.h"  // OneLogLine
#include "net/UCrypto.h"
#include "net/UPeerConnection.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

const QString Garbled = QStringLiteral("garbled message");
const QString NotDecrypted = QStringLiteral("a message did not decrypt");
const QString OutOfOrder = QStringLiteral("a message was out of order or replayed");

// A frame's body is read in pieces of this size, so a length field alone allocates nothing big.
constexpr qint64 ReadPiece = 1 << 20;

void PutU32(QByteArray &AOut, quint32 AValue)
{
    char B[4];
    qToBigEndian(AValue, B);
    AOut.append(B, 4);
}

// Does no bounds check, so callers compare the payload's size with the offsets they read first.
quint32 GetU32(const QByteArray &AIn, qsizetype AAt)
{
    return qFromBigEndian<quint32>(AIn.constData() + AAt);
}

}  // namespace

// Four bytes of direction, then eight of counter, both big-endian. The direction keeps two
// messages with the same count, one each way, from sharing a nonce under one key, which AES-GCM
// does not tolerate.
QByteArray QuarnNonce(TQuarnDirection ADirection, quint64 ACounter)
{
    QByteArray Nonce(SealedBlobNonceSize, Qt::Uninitialized);
    qToBigEndian(quint32(ADirection), Nonce.data());
    qToBigEndian(ACounter, Nonce.data() + 4);
    return Nonce;
}

// The type byte is encrypted with the payload, so only the length travels in the clear. That
// length leaves out its own four bytes; ReadMessage relies on this.
QByteArray SealMessage(quint8 AType, const QByteArray &APayload, const QByteArray &AKey,
                       TQuarnDirection ADirection, quint64 ACounter)
{
    QByteArray Plain;
    Plain.reserve(APayload.size() + 1);
    Plain.append(char(AType));
    Plain.append(APayload);
    const QByteArray Body = AesGcmEncryptWithNonce(Plain, AKey, QuarnNonce(ADirection, ACounter));
    QByteArray Frame;
    Frame.reserve(Body.size() + 4);
    PutU32(Frame, quint32(Body.size()));
    Frame.append(Body);
    return Frame;
}

TQuarnMessage OpenMessage(const QByteArray &ABody, const QByteArray &AKey, TQuarnDirection ADirection,
                          quint64 AExpected)
{
    const QByteArray Plain = AesGcmDecrypt(ABody, AKey);
    // A sealed message holds at least its type byte, so an empty result can be taken as failure,
    // and at(0) below is valid.
    if (Plain.isEmpty())
        throw EConnectionError(cekProtocol, NotDecrypted);
    // The tag covers the nonce, so a nonce that opened is the sender's own.
    if (ABody.mid(1, SealedBlobNonceSize) != QuarnNonce(ADirection, AExpected))
        throw EConnectionError(cekProtocol, OutOfOrder);
    return {quint8(Plain.at(0)), Plain.mid(1)};
}

TQuarnMessage ReadMessage(TPeerConnection &AConnection, const QByteArray &AKey, TQuarnDirection ADirection,
                          quint64 &AExpected)
{
    const quint32 Length = AConnection.ReadUInt32BE();
    // Checked before any body byte is read, since the length is not authenticated.
    if (Length == 0 || Length > QuarnFrameMax)
        throw EConnectionError(cekProtocol, Garbled);
    QByteArray Body;
    qint64 Have = 0;
    while (Have < Length) {
        const qint64 Piece = std::min<qint64>(ReadPiece, Length - Have);
        // Grows only once the previous piece has arrived: a body of 1500000 bytes is read as
        // 1048576 and then 451424.
        Body.resize(Have + Piece);
        AConnection.ReadExactlyInto(Body.data() + Have, Piece);
        Have += Piece;
    }
    TQuarnMessage Message = OpenMessage(Body, AKey, ADirection, AExpected);
    // Moves on only after the message opened; when OpenMessage throws, the caller's counter stays
    // as it was.
    ++AExpected;
    return Message;
}

// Only the sealing is under the lock here, so the caller must write the frames in the order they
// were sealed; the reader accepts nothing but the next counter.
QByteArray TQuarnWriter::Seal(quint8 AType, const QByteArray &APayload)
{
    std::lock_guard<std::mutex> Guard(FLock);
    QByteArray Frame = SealMessage(AType, APayload, FKey, FDirection, FNext);
    ++FNext;
    return Frame;
}

void TQuarnWriter::Send(TPeerConnection &AConnection, quint8 AType, const QByteArray &APayload, bool AUncapped)
{
    // Sealed and written under one lock: a frame with a lower counter never follows a higher one.
    std::lock_guard<std::mutex> Guard(FLock);
    const QByteArray Frame = SealMessage(AType, APayload, FKey, FDirection, FNext);
    // Advanced before the write, so a failed write cannot leave the nonce to be used again for
    // other data.
    ++FNext;
    if (AUncapped)
        AConnection.WriteUncapped(Frame);
    else
        AConnection.Write(Frame);
}

// FNext belongs to the next frame, so one less is the last counter used. Send holds the same lock
// while it writes, so this call may wait for the link.
quint64 TQuarnWriter::Sent() const
{
    std::lock_guard<std::mutex> Guard(FLock);
    return FNext - 1;
}

// ---- Messages

QByteArray EncodeState(const TQuarnState &AState)
{
    QByteArray Out(3, '\0');
    Out[0] = AState.Control ? 1 : 0;
    Out[1] = AState.SecureDesktop ? 1 : 0;
    Out[2] = AState.Agent ? 1 : 0;
    return Out;
}

// Bytes after the third are ignored, and a short payload leaves AState untouched.
bool DecodeState(const QByteArray &APayload, TQuarnState &AState)
{
    if (APayload.size() < 3)
        return false;
    AState.Control = APayload.at(0) != 0;
    AState.SecureDesktop = APayload.at(1) != 0;
    AState.Agent = APayload.at(2) != 0;
    return true;
}

// Layout: count, current index, then 16 bytes for each monitor. Negative coordinates pass as two's
// complement and are restored by the qint32 cast in DecodeMonitors.
QByteArray EncodeMonitors(const TQuarnMonitors &AMonitors)
{
    QByteArray Out;
    PutU32(Out, quint32(AMonitors.Monitors.size()));
    PutU32(Out, quint32(AMonitors.Current));
    for (const QRect &R : AMonitors.Monitors) {
        // right and bottom exclusive, as the capture's desktop rectangles are
        PutU32(Out, quint32(R.left()));
        PutU32(Out, quint32(R.top()));
        PutU32(Out, quint32(R.left() + R.width()));
        PutU32(Out, quint32(R.top() + R.height()));
    }
    return Out;
}

// The largest desktop coordinate a monitor list may carry, either way.
constexpr qint64 QuarnMaxCoord = 1 << 24;

bool DecodeMonitors(const QByteArray &APayload, TQuarnMonitors &AMonitors)
{
    if (APayload.size() < 8)
        return false;
    const quint32 Count = GetU32(APayload, 0);
    // The count is limited before it is trusted as a size; two monitors need 8 + 32 = 40 bytes.
    if (Count > quint32(QuarnMaxMonitors) || APayload.size() < 8 + 16 * qsizetype(Count))
        return false;
    TQuarnMonitors Out;
    Out.Current = qint32(GetU32(APayload, 4));
    for (quint32 I = 0; I < Count; ++I) {
        const qsizetype At = 8 + 16 * qsizetype(I);
        // Desktop coordinates from the other side, kept where a rectangle's own arithmetic
        // (right = left + width - 1) cannot overflow.
        const auto Coord = [&](qsizetype AAt) {
            return std::clamp<qint64>(qint32(GetU32(APayload, AAt)), -QuarnMaxCoord, QuarnMaxCoord);
        };
        const qint64 L = Coord(At), T = Coord(At + 4), R = Coord(At + 8), B = Coord(At + 12);
        // After the clamp a difference is at most 2^25, which fits an int. Edges in reverse order
        // give a width or height of 0, not a negative one.
        Out.Monitors.append(QRect(int(L), int(T), int(std::max<qint64>(R - L, 0)), int(std::max<qint64>(B - T, 0))));
    }
    AMonitors = Out;
    return true;
}

QByteArray EncodeVideo(const TQuarnVideo &AVideo)
{
    QByteArray Out;
    Out.reserve(9 + AVideo.AccessUnit.size());
    PutU32(Out, AVideo.Width);
    PutU32(Out, AVideo.Height);
    Out.append(char(AVideo.KeyFrame ? 1 : 0));
    Out.append(AVideo.AccessUnit);
    return Out;
}

// The header is 9 bytes: width, height and the key frame flag. A payload of just those gives an
// empty access unit.
bool DecodeVideo(const QByteArray &APayload, TQuarnVideo &AVideo)
{
    if (APayload.size() < 9)
        return false;
    AVideo.Width = GetU32(APayload, 0);
    AVideo.Height = GetU32(APayload, 4);
    AVideo.KeyFrame = APayload.at(8) != 0;
    AVideo.AccessUnit = APayload.mid(9);
    return true;
}

QByteArray EncodeInputRecords(const QList<QByteArray> &ARecords)
{
    QByteArray Out;
    PutU32(Out, quint32(ARecords.size()));
    // Each record takes exactly QuarnInputRecordSize bytes, cut or padded with zeros, because
    // DecodeInputRecords finds them by multiplying. The count is not limited here, but the decoder
    // refuses more than QuarnMaxInputs.
    for (const QByteArray &R : ARecords)
        Out.append(R.left(QuarnInputRecordSize).leftJustified(QuarnInputRecordSize, '\0'));
    return Out;
}

bool DecodeInputRecords(const QByteArray &APayload, QList<QByteArray> &ARecords)
{
    if (APayload.size() < 4)
        return false;
    const quint32 Count = GetU32(APayload, 0);
    if (Count > quint32(QuarnMaxInputs) || APayload.size() < 4 + qsizetype(Count) * QuarnInputRecordSize)
        return false;
    ARecords.clear();
    ARecords.reserve(Count);
    for (quint32 I = 0; I < Count; ++I)
        ARecords.append(APayload.mid(4 + qsizetype(I) * QuarnInputRecordSize, QuarnInputRecordSize));
    return true;
}

QByteArray EncodeMonitorIndex(int AIndex)
{
    QByteArray Out;
    PutU32(Out, quint32(AIndex));
    return Out;
}

bool DecodeMonitorIndex(const QByteArray &APayload, int &AIndex)
{
    if (APayload.size() < 4)
        return false;
    // The signed cast brings -1 back as -1; the range is left to the caller.
    AIndex = qint32(GetU32(APayload, 0));
    return true;
}

QByteArray EncodeFlag(bool AOn)
{
    return QByteArray(1, AOn ? '\1' : '\0');
}

// An empty payload counts as off.
bool DecodeFlag(const QByteArray &APayload)
{
    return !APayload.isEmpty() && APayload.at(0) != 0;
}

QByteArray EncodeClipboard(const QString &AText)
{
    return AText.toUtf8();
}

bool DecodeClipboard(const QByteArray &APayload, QString &AText)
{
    // A UTF-8 text has at least a quarter as many UTF-16 characters as bytes: a payload four
    // times the limit is refused before it is decoded.
    if (APayload.size() > qsizetype(QuarnClipboardMaxChars) * 4)
        return false;
    // Malformed UTF-8 turns into replacement characters and is no error, so only length makes this
    // function refuse.
    QString Text = QString::fromUtf8(APayload);
    if (Text.size() > QuarnClipboardMaxChars)
        return false;
    AText = Text;
    return true;
}

// ---- The answer

QString QuarnOkLine(const QString &AViewerGuid, const QByteArray &AWrappedKey,
                    const std::function<QString(const QString &, const QString &)> &AAuthLine)
{
    // This header is the text that gets signed. Base64 contains no tab, so the finished line
    // splits into exactly four fields.
    const QString Header = "RCOK\t" + QString::fromLatin1(AWrappedKey.toBase64());
    const QStringList Auth = AAuthLine(AViewerGuid, Header).split('\t');
    if (Auth.size() != 3)
        return QString();  // nothing to sign with: the caller refuses
    // The first field of the signed line is dropped; CheckQuarnAnswer puts "AUTH" back before
    // checking.
    return Header + '\t' + Auth.at(1) + '\t' + Auth.at(2);
}

QString QuarnNoLine(const QString &AReason)
{
    // The viewer shows the text up to the next tab, so a tab in the reason would cut it short.
    return "RCNO\t" + AReason;
}

TQuarnAnswerResult CheckQuarnAnswer(
    const QString &ALine, const QString &AWatchedGuid, const QString &AName,
    const std::function<bool(const QString &, const QString &, const QString &, QString &)> &ACheckAuth,
    const std::function<QByteArray(const QByteArray &)> &AOpenKey)
{
    TQuarnAnswerResult R;
    const QStringList F = ALine.split('\t');
    // A refusal is accepted unsigned, as it yields no key and can only end the attempt.
    if (F.size() >= 2 && F.at(0) == QLatin1String("RCNO")) {
        // The other station's words: shown and logged as one line of plain text.
        R.Status = "Not possible: " + TrimText(OneLogLine(F.at(1))) + ".";
        return R;
    }
    if (F.size() < 2 || F.at(0) != QLatin1String("RCOK")) {
        R.Status = AName + " did not answer (older Kelvor, or no answer in time).";
        return R;
    }
    // The key is taken only from an answer the watched station signed for this viewer: an
    // unsigned key could be anyone's on the path.
    QString Why;
    // The field count comes first, so at(2) and at(3) are reached only when they exist. The header
    // is rebuilt exactly as QuarnOkLine had it signed.
    if (F.size() != 4
        || !ACheckAuth("AUTH\t" + F.at(2) + '\t' + F.at(3), "RCOK\t" + F.at(1), AWatchedGuid, Why)) {
        R.Status = "The answer of " + AName + " could not be verified - the session was not started.";
        return R;
    }
    const auto Wrapped = QByteArray::fromBase64Encoding(F.at(1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray Key = Wrapped ? AOpenKey(*Wrapped) : QByteArray();
    // One test covers bad base64, a key that did not open and a key of the wrong length, as the
    // first leaves Key empty.
    if (Key.size() != QuarnKeySize) {
        R.Status = QStringLiteral("The session key could not be opened.");
        return R;
    }
    R.Ok = true;
    R.Key = Key;
    return R;
}
