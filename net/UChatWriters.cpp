// Command lines and the engine's command writers. Every command line starts with the command
// word, the sender's GUID, the sender-name slot (emptied before signing) and the group; the
// command's own fields follow. MSG, FILE, EDIT and DELETE carry a payload sealed per
// recipient, so each recipient gets a line of its own; the other commands are one line for all.

#include "net/UChatCore.h"

#include "net/UChecksum.h"
#include "net/UCompression.h"
#include "net/UCrypto.h"
#include "net/UIdentity.h"
#include "net/UPeerConnection.h"
#include "net/UReplayGuard.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <stdexcept>

namespace {

const QChar WriterTab = QLatin1Char('\t');

// A receiver reads header lines of at most this many bytes, not counting the line end.
constexpr qsizetype MaxLineBytes = TPeerConnection::DefaultLineLimit;

// The log line of a writer that refuses a plain field which would shift or split the line.
QString BrokenFieldLine(const QString &AWord)
{
    // AWord is the command word, so the log names the command but does not repeat the broken
    // field, whose line break would split the log line.
    return QStringLiteral("Not sent: a group name, message id or other plain field of a %1 command "
                          "holds a tab or line break.")
        .arg(AWord);
}

// AWhat must end with its own space, as in "Could not send edit to ", because the name follows
// directly.
QString NoKeyLine(const QString &AWhat, const QString &AName)
{
    return AWhat + AName + QStringLiteral(": no identity key known for that station yet.");
}

QString WriterFlag(bool AValue)
{
    return AValue ? QStringLiteral("1") : QStringLiteral("0");
}

qsizetype Base64Length(qsizetype ABytes)
{
    // Padded base64 turns each started group of three bytes into four characters: 3 bytes give 4,
    // 4 bytes give 8, and none give 0.
    return (ABytes + 2) / 3 * 4;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Header-line routines

QString JoinTabFields(const QStringList &AFields)
{
    // Nothing is escaped here. A field that may hold a tab or line break must be base64 text or
    // have passed PlainFieldsOk, or the fields after it shift.
    return AFields.join(WriterTab);
}

// Empties field 2 but keeps its tabs, so the group and later fields keep their positions. A line
// with fewer than three fields, or with the slot already empty, comes back unchanged.
QString BlankSenderName(const QString &AHeader)
{
    QStringList Fields = AHeader.split(WriterTab);
    if (Fields.size() < 3 || Fields.at(2).isEmpty())
        return AHeader;
    Fields[2].clear();
    return JoinTabFields(Fields);
}

// The first match wins and only the prefix is cut off, so "=" padding at the end of a base64 value
// survives. A missing key and an empty value both give an empty text.
QString TailValue(const QStringList &AFields, const QString &AKey)
{
    const QString Prefix = AKey + QLatin1Char('=');
    // Tail fields stand after field 7; an earlier field that looks like one is a command field.
    for (qsizetype I = 8; I < AFields.size(); ++I)
        if (AFields.at(I).startsWith(Prefix))
            return AFields.at(I).mid(Prefix.size());
    return QString();
}

// For group Team and id 42 an edit starts with "EDIT|Team|42" and a line feed. SendEdit and
// SendDelete refuse line breaks in both fields first, so the first line feed marks the end of the
// prefix.
QString PayloadPrefix(const QString &AWord, const QString &AGroup, const QString &AMsgId)
{
    return AWord + QLatin1Char('|') + AGroup + QLatin1Char('|') + AMsgId + QLatin1Char('\n');
}

// The exact bytes a FILE2 signature covers; any change to order, separators or letter case makes
// signatures differ. The hash is lower-cased here and in File2HeaderLine, so the signed text
// matches the one on the line.
QByteArray File2SignedBytes(const QString &AStamp, const QString &AMsgId, qint64 ASize, const QString &AHash,
                            const QString &AWrappedKey)
{
    return (QStringLiteral("FILE2|") + AStamp + QLatin1Char('|') + AMsgId + QLatin1Char('|') + QString::number(ASize)
            + QLatin1Char('|') + AHash.toLower() + QLatin1Char('|') + AWrappedKey)
        .toUtf8();
}

// ---------------------------------------------------------------------------------------------
// Chat-file formats

void PutUInt32BE(QByteArray &ABytes, qsizetype AIndex, quint32 AValue)
{
    // Overwrites four existing bytes, so the caller must have sized ABytes to at least AIndex + 4.
    // The value 300 is stored as 00 00 01 2C.
    qToBigEndian(AValue, ABytes.data() + AIndex);
}

// The eight fields put the tail at index 8, where TailValue starts to look. ATail is appended as
// it is and must bring its own leading tab, as HeaderTail's result does. ASealedLength counts the
// sealed bytes that follow the line, not the size of the file.
QString FileHeaderLine(const QString &ASenderGuid, const QString &AGroupName, const QString &AMsgId,
                       const QString &AFileName, bool ACompressed, qint64 ASealedLength, const QString &ATail)
{
    return JoinTabFields({QStringLiteral("FILE"), ASenderGuid, QString(), AGroupName, AMsgId,
                          EncodeBase64Text(AFileName), WriterFlag(ACompressed), QString::number(ASealedLength)})
        + ATail;
}

// SenderGuid, MsgId, Size, Sha and WrappedKey must be final before this call; changing one
// afterwards makes the signature wrong. The stamp is made for one recipient, so each recipient
// needs its own call.
void SignFile2Header(TFile2Header &AHeader, const QString &AToGuid)
{
    // The stamp comes first because the signature below covers it.
    AHeader.Stamp = MakeStamp(AHeader.SenderGuid, AToGuid, UtcNowMs(), NewNonce());
    AHeader.Signature =
        SignData(File2SignedBytes(AHeader.Stamp, AHeader.MsgId, AHeader.Size, AHeader.Sha, AHeader.WrappedKey));
}

// Needs a header that SignFile2Header has filled, since the stamp and signature go out as ctx and
// sig. They stand after eight command fields and ATail, within TailValue's reach. ATail must be
// empty or start with a tab.
QString File2HeaderLine(const TFile2Header &AHeader, const QString &ATail)
{
    return JoinTabFields({QStringLiteral("FILE2"), AHeader.SenderGuid, QString(), AHeader.GroupName, AHeader.MsgId,
                          EncodeBase64Text(AHeader.FileName), QString::number(AHeader.Chunks),
                          QString::number(AHeader.Size)})
        + ATail + WriterTab + QStringLiteral("wk=") + AHeader.WrappedKey + WriterTab + QStringLiteral("sha=") + AHeader.Sha.toLower()
        + WriterTab + QStringLiteral("ctx=") + EncodeBase64Text(AHeader.Stamp) + WriterTab + QStringLiteral("sig=")
        + EncodeBase64Bytes(AHeader.Signature);
}

// Eight bytes in front of a sealed chunk: the blob length, then 1 or 0 for compressed, both
// big-endian. A compressed blob of 300 bytes gets 00 00 01 2C 00 00 00 01. The length is cut to 32
// bits, so a blob must stay below 4 GiB.
QByteArray File2FrameHead(qint64 ABlobLength, bool ACompressed)
{
    QByteArray Head(8, '\0');
    PutUInt32BE(Head, 0, quint32(ABlobLength));
    PutUInt32BE(Head, 4, ACompressed ? 1 : 0);
    return Head;
}

// Compression has to come before encryption, because encrypted bytes no longer shrink.
QByteArray File2Frame(const QByteArray &APlain, const QByteArray &AKey, bool ACompress)
{
    bool Compressed = false;
    const QByteArray Blob = AesGcmEncrypt(ACompress ? CompressIfSmaller(APlain, Compressed) : APlain, AKey);
    // Compressed is filled in while Blob is made, so the head can only be built afterwards. The
    // length in it is that of the encrypted blob, not of APlain.
    return File2FrameHead(Blob.size(), Compressed) + Blob;
}

// Tests fields that go on the line as they are. Empty fields pass, and so do control characters
// other than tab, CR and LF. Base64 fields need no test because their alphabet holds none of the
// three.
bool PlainFieldsOk(const QStringList &AFields)
{
    for (const QString &Field : AFields)
        for (const QChar C : Field)
            if (C == QLatin1Char('\t') || C == QLatin1Char('\r') || C == QLatin1Char('\n'))
                return false;
    return true;
}

// Starts with a tab so it can be appended straight to joined fields. The author's GUID goes out
// plain, so callers check it first; the author's name is base64 and may hold anything.
QString TChatEngine::HeaderTail(bool AHasOrig, const QString &AOrigGuid, const QString &AOrigName,
                                const QString &ACrc) const
{
    // The time is read at each call. SendText and SendFile call this once per recipient, so the ts
    // values of one message can differ.
    QString Tail = WriterTab + QStringLiteral("crc=") + ACrc + WriterTab + QStringLiteral("ts=") + QString::number(UtcNowMs());
    if (AHasOrig)
        Tail += WriterTab + QStringLiteral("og=") + AOrigGuid + WriterTab + QStringLiteral("on=") + EncodeBase64Text(AOrigName);
    return Tail;
}

// ---------------------------------------------------------------------------------------------
// Sealed per recipient

// Seals APayload for every target in the peer table and queues the line ALine makes of the
// sealed bytes (with them as the data after the line when ASealedAsData). A target without a
// known key gets the log line AFailPrefix + its name and is skipped.
void TChatEngine::SealAndQueue(const QStringList &ATargetGuids, const QByteArray &APayload, const QString &AFailPrefix,
                               bool ASendingStage, const std::function<QString(const QByteArray &)> &ALine,
                               bool ASealedAsData)
{
    for (const QString &Guid : ATargetGuids) {
        TPeerInfo Peer;
        // A GUID without a peer record is passed over without a log line, as there is no address
        // to send to.
        if (!TryGetPeer(Guid, Peer))
            continue;
        const QByteArray Sealed = SealForPeer(Guid, APayload);
        // An empty result is taken as a missing key. Only this target is skipped and the rest
        // still get theirs.
        if (Sealed.isEmpty()) {
            DoStatus(NoKeyLine(AFailPrefix, Peer.Name));
            continue;
        }
        // The line is made after sealing because it carries either the sealed bytes themselves
        // (MSG, EDIT, DELETE) or their length (FILE).
        const QString Line = ALine(Sealed);
        if (ASendingStage)
            SetStage(wsSending);
        // With ASealedAsData the sealed bytes travel raw behind the line, which spares the extra
        // third that base64 adds.
        QueueSend(Guid, Peer.IP, Peer.Port, Line, ASealedAsData ? &Sealed : nullptr);
    }
}

// Compresses once and seals the same payload anew for each target. The steps move the stage shown
// to the operator, and both ways out of the sealing step set it back to idle.
void TChatEngine::SendText(const QStringList &ATargetGuids, const QString &AGroupName, const QString &AMsgId,
                           const QString &AReplyToId, const QString &AText, bool AHasOrig, const QString &AOrigGuid,
                           const QString &AOrigName)
{
    // The original author's GUID is tested only when it will be written; without AHasOrig it is
    // ignored. The names and the text are encoded or sealed and need no test.
    if (!PlainFieldsOk({AGroupName, AMsgId, AReplyToId, AHasOrig ? AOrigGuid : QString()})) {
        DoStatus(BrokenFieldLine(QStringLiteral("MSG")));
        return;
    }
    const QByteArray Bytes = AText.toUtf8();
    SetStage(wsCompressing);
    bool Compressed = false;
    const QByteArray Payload = CompressIfSmaller(Bytes, Compressed);
    SetStage(wsChecksum);
    const QString Crc = Crc32Hex(Bytes);  // of the text, before compression

    SetStage(wsEncrypting);
    try {
        SealAndQueue(ATargetGuids, Payload, QStringLiteral("Could not send to "), true, [&](const QByteArray &ASealed) {
            // Eight fields, 0 to 7, with the sealed text last, so the tail begins at index 8 as
            // TailValue expects.
            return JoinTabFields({QStringLiteral("MSG"), MyGuid(), EncodeBase64Text(MyName()), AGroupName, AMsgId,
                                  AReplyToId, WriterFlag(Compressed), EncodeBase64Bytes(ASealed)})
                + HeaderTail(AHasOrig, AOrigGuid, AOrigName, Crc);
        });
    } catch (...) {
        // Without this a failure while sealing or queueing would leave the stage at encrypting or
        // sending after the caller got the exception.
        SetStage(wsIdle);
        throw;
    }
    SetStage(wsIdle);
}

// Follows SendText, but the sealed bytes go behind the line as data instead of inside it. The
// whole file is held in memory, together with its compressed and sealed forms.
void TChatEngine::SendFile(const QStringList &ATargetGuids, const QString &AGroupName, const QString &AMsgId,
                           const QString &AFilePath, bool AHasOrig, const QString &AOrigGuid, const QString &AOrigName)
{
    if (!PlainFieldsOk({AGroupName, AMsgId, AHasOrig ? AOrigGuid : QString()})) {
        DoStatus(BrokenFieldLine(QStringLiteral("FILE")));
        return;
    }
    // Read before any stage is set; the caller gets the file error.
    QFile File(AFilePath);
    if (!File.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Cannot open file \"%1\": %2").arg(AFilePath, File.errorString()).toStdString());
    const QByteArray Bytes = File.readAll();
    // readAll returns what it had read when an error struck, so without this test a cut-off file
    // would go out with a checksum that matches the cut-off content.
    if (File.error() != QFileDevice::NoError)
        throw std::runtime_error(
            QStringLiteral("Cannot read file \"%1\": %2").arg(AFilePath, File.errorString()).toStdString());
    File.close();

    // For a file type that is already compressed the payload stays the plain bytes and the flag
    // stays false.
    QByteArray Payload = Bytes;
    bool Compressed = false;
    if (!IsAlreadyCompressed(AFilePath)) {
        SetStage(wsCompressing);
        Payload = CompressIfSmaller(Bytes, Compressed);
    }
    SetStage(wsChecksum);
    // Taken over the file's own bytes, not the payload, so it describes the content after
    // unsealing and decompressing.
    const QString Crc = Crc32Hex(Bytes);
    // Only the name goes on the wire; the sender's folder path stays here.
    const QString FileName = QFileInfo(AFilePath).fileName();

    SetStage(wsEncrypting);
    try {
        // The name slot stays empty: the queue would empty it before signing anyway.
        SealAndQueue(ATargetGuids, Payload, QStringLiteral("Could not send file to "), true,
                     [&](const QByteArray &ASealed) {
                         // The length is that of this target's sealed copy, so the line has to be
                         // made anew for each target.
                         return FileHeaderLine(MyGuid(), AGroupName, AMsgId, FileName, Compressed, ASealed.size(),
                                               HeaderTail(AHasOrig, AOrigGuid, AOrigName, Crc));
                     },
                     /*ASealedAsData=*/true);
    } catch (...) {
        SetStage(wsIdle);
        throw;
    }
    SetStage(wsIdle);
}

// Sends the new text uncompressed and without a tail, so the line ends at field 5 and carries no
// crc or ts. The stage is not touched.
void TChatEngine::SendEdit(const QStringList &ATargetGuids, const QString &AGroupName, const QString &AMsgId,
                           const QString &ANewText)
{
    if (!PlainFieldsOk({AGroupName, AMsgId})) {
        DoStatus(BrokenFieldLine(QStringLiteral("EDIT")));
        return;
    }
    // The sealed prefix ties the edit to this one message.
    const QByteArray Payload = (PayloadPrefix(QStringLiteral("EDIT"), AGroupName, AMsgId) + ANewText).toUtf8();
    SealAndQueue(ATargetGuids, Payload, QStringLiteral("Could not send edit to "), false, [&](const QByteArray &ASealed) {
        return JoinTabFields({QStringLiteral("EDIT"), MyGuid(), EncodeBase64Text(MyName()), AGroupName, AMsgId,
                              EncodeBase64Bytes(ASealed)});
    });
}

void TChatEngine::SendDelete(const QStringList &ATargetGuids, const QString &AGroupName, const QString &AMsgId)
{
    if (!PlainFieldsOk({AGroupName, AMsgId})) {
        DoStatus(BrokenFieldLine(QStringLiteral("DELETE")));
        return;
    }
    // The payload is the prefix alone. Sealing it ties the deletion to this group and message,
    // just as for an edit.
    const QByteArray Payload = PayloadPrefix(QStringLiteral("DELETE"), AGroupName, AMsgId).toUtf8();
    SealAndQueue(ATargetGuids, Payload, QStringLiteral("Could not send delete to "), false, [&](const QByteArray &ASealed) {
        return JoinTabFields({QStringLiteral("DELETE"), MyGuid(), EncodeBase64Text(MyName()), AGroupName, AMsgId,
                              EncodeBase64Bytes(ASealed)});
    });
}

// ---------------------------------------------------------------------------------------------
// One line for every target

void TChatEngine::SendReact(const QStringList &ATargetGuids, const QString &AGroupName, const QString &AMsgId,
                            const QString &AEmoji)
{
    // The emoji is left out of the test because it travels as base64. The group goes out plain
    // here, as in READ and TYPING.
    if (!PlainFieldsOk({AGroupName, AMsgId})) {
        DoStatus(BrokenFieldLine(QStringLiteral("REACT")));
        return;
    }
    SendToTargets(ATargetGuids, JoinTabFields({QStringLiteral("REACT"), MyGuid(), EncodeBase64Text(MyName()),
                                               AGroupName, AMsgId, EncodeBase64Text(AEmoji)}));
}

// Names a single message id, the last one read, instead of listing each message.
void TChatEngine::SendRead(const QStringList &ATargetGuids, const QString &AGroupName, const QString &AUpToMsgId)
{
    if (!PlainFieldsOk({AGroupName, AUpToMsgId})) {
        DoStatus(BrokenFieldLine(QStringLiteral("READ")));
        return;
    }
    SendToTargets(ATargetGuids,
                  JoinTabFields({QStringLiteral("READ"), MyGuid(), EncodeBase64Text(MyName()), AGroupName, AUpToMsgId}));
}

void TChatEngine::SendTyping(const QStringList &ATargetGuids, const QString &AGroupName)
{
    if (!PlainFieldsOk({AGroupName})) {
        DoStatus(BrokenFieldLine(QStringLiteral("TYPING")));
        return;
    }
    SendToTargets(ATargetGuids,
                  JoinTabFields({QStringLiteral("TYPING"), MyGuid(), EncodeBase64Text(MyName()), AGroupName}));
}

// The group name is base64 here, unlike the plain one in MSG or REACT, so it may hold a tab and
// needs no test. The other GROUP commands and HISTREQUEST encode it the same way; a reader must
// decode by command word.
void TChatEngine::SendGroupNew(const QStringList &ATargetGuids, const QString &AGroupName)
{
    SendToTargets(ATargetGuids, JoinTabFields({QStringLiteral("GROUPNEW"), MyGuid(), EncodeBase64Text(MyName()),
                                               EncodeBase64Text(AGroupName)}));
}

void TChatEngine::SendGroupAddMember(const QStringList &ATargetGuids, const QString &AGroupName,
                                     const QString &AMemberGuid, const QString &AMemberName)
{
    // The member's GUID is the only caller-supplied field that goes out plain.
    if (!PlainFieldsOk({AMemberGuid})) {
        DoStatus(BrokenFieldLine(QStringLiteral("GROUPADDMEMBER")));
        return;
    }
    SendToTargets(ATargetGuids,
                  JoinTabFields({QStringLiteral("GROUPADDMEMBER"), MyGuid(), EncodeBase64Text(MyName()),
                                 EncodeBase64Text(AGroupName), AMemberGuid, EncodeBase64Text(AMemberName)}));
}

void TChatEngine::SendGroupRemoveMember(const QStringList &ATargetGuids, const QString &AGroupName,
                                        const QString &AMemberGuid)
{
    if (!PlainFieldsOk({AMemberGuid})) {
        DoStatus(BrokenFieldLine(QStringLiteral("GROUPREMOVEMEMBER")));
        return;
    }
    SendToTargets(ATargetGuids, JoinTabFields({QStringLiteral("GROUPREMOVEMEMBER"), MyGuid(),
                                               EncodeBase64Text(MyName()), EncodeBase64Text(AGroupName), AMemberGuid}));
}

void TChatEngine::SendGroupRename(const QStringList &ATargetGuids, const QString &AOldGroupName,
                                  const QString &ANewGroupName)
{
    // The old name takes the usual group slot and the new one follows in field 4.
    SendToTargets(ATargetGuids,
                  JoinTabFields({QStringLiteral("GROUPRENAME"), MyGuid(), EncodeBase64Text(MyName()),
                                 EncodeBase64Text(AOldGroupName), EncodeBase64Text(ANewGroupName)}));
}

void TChatEngine::SendGroupDelete(const QStringList &ATargetGuids, const QString &AGroupName)
{
    SendToTargets(ATargetGuids, JoinTabFields({QStringLiteral("GROUPDELETE"), MyGuid(), EncodeBase64Text(MyName()),
                                               EncodeBase64Text(AGroupName)}));
}

void TChatEngine::SendGroupRequest(const QStringList &ATargetGuids, const QString &AGroupName)
{
    SendToTargets(ATargetGuids, JoinTabFields({QStringLiteral("GROUPREQUEST"), MyGuid(), EncodeBase64Text(MyName()),
                                               EncodeBase64Text(AGroupName)}));
}

void TChatEngine::SendGroupHistoryRequest(const QStringList &ATargetGuids, const QString &AGroupName)
{
    SendToTargets(ATargetGuids, JoinTabFields({QStringLiteral("HISTREQUEST"), MyGuid(), EncodeBase64Text(MyName()),
                                               EncodeBase64Text(AGroupName)}));
}

void TChatEngine::SendColocate(const QStringList &ATargetGuids, const QString &AId)
{
    if (!PlainFieldsOk({AId})) {
        DoStatus(BrokenFieldLine(QStringLiteral("COLOCATE")));
        return;
    }
    // The command concerns no group, yet the empty group slot must stay so that the id remains
    // field 4.
    SendToTargets(ATargetGuids,
                  JoinTabFields({QStringLiteral("COLOCATE"), MyGuid(), EncodeBase64Text(MyName()), QString(), AId}));
}

void TChatEngine::SendTimeSync(const QStringList &ATargetGuids, const QString &AZoneKey)
{
    if (!PlainFieldsOk({AZoneKey})) {
        DoStatus(BrokenFieldLine(QStringLiteral("TIMESYNC")));
        return;
    }
    // The empty group slot keeps the zone key at field 4, as in COLOCATE.
    SendToTargets(ATargetGuids,
                  JoinTabFields({QStringLiteral("TIMESYNC"), MyGuid(), EncodeBase64Text(MyName()), QString(), AZoneKey}));
}

// Sends as many leading addresses as one line can hold. A list with no usable address still goes
// out, as a line whose last field is empty.
void TChatEngine::SendStationList(const QStringList &ATargetGuids, const QStringList &AAddresses)
{
    QStringList Addresses;
    for (const QString &Address : AAddresses) {
        const QString Trimmed = TrimText(Address);
        if (!Trimmed.isEmpty())
            Addresses << Trimmed;
    }

    // A receiver drops a longer line without a word: send the addresses that fit, in order. The
    // line is measured as it goes on the wire, with the name field emptied.
    const qsizetype Fixed =
        JoinTabFields({QStringLiteral("STATIONS"), MyGuid(), QString(), QString(), QString()}).toUtf8().size();
    // Counts the comma-joined text before encoding. Base64 lengths of single addresses cannot be
    // added up, because padding depends on the total.
    qsizetype JoinedBytes = 0;
    qsizetype Fit = 0;
    for (const QString &Address : Addresses) {
        const qsizetype Next = JoinedBytes + (Fit > 0 ? 1 : 0) + Address.toUtf8().size();
        // Stops at the first address that does not fit, even if a shorter one follows, so what is
        // sent is an unbroken start of the list. A line of exactly the limit still passes.
        if (Fixed + Base64Length(Next) > MaxLineBytes)
            break;
        JoinedBytes = Next;
        ++Fit;
    }
    // The log line is written before the list is cut, while its size still gives the full number
    // of addresses.
    if (Fit < Addresses.size()) {
        DoStatus(QStringLiteral("Station list: %1 of %2 addresses left out - they do not fit in one command line.")
                     .arg(Addresses.size() - Fit)
                     .arg(Addresses.size()));
        Addresses = Addresses.mid(0, Fit);
    }

    SendToTargets(ATargetGuids, JoinTabFields({QStringLiteral("STATIONS"), MyGuid(), EncodeBase64Text(MyName()),
                                               QString(), EncodeBase64Text(Addresses.join(QLatin1Char(',')))}));
}
