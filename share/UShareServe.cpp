#include "share/UFileShare.h"

// Serving shared files to other stations on the connection thread that received the request:
// FSGET2 (the swarm: the key, the piece hashes and the have bitmap, then one sealed piece per
// index of every GET line) and FSGET (the publisher's whole-file stream from a start index).

#include "net/UChatCore.h"
#include "net/UCrypto.h"
#include "net/UPeerConnection.h"
#include "net/UPeerTrust.h"
#include "share/UShareDownload.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <memory>

namespace {

const QString FsOk = QStringLiteral("FSOK");
const QString FsNo = QStringLiteral("FSNO");

// A GET line is "GET", TAB and at most a few indices; anything longer is not from a station.
constexpr int GetLineLimit = 4096;

// One piece frame of the swarm session: the index as asked, L, and the sealed piece.
QByteArray PieceFrame(qint32 AIndex, const QByteArray &ASealed)
{
    QByteArray Frame(8, '\0');
    PutUInt32BE(Frame, 0, quint32(AIndex));
    PutUInt32BE(Frame, 4, quint32(ASealed.size()));
    Frame.append(ASealed);
    return Frame;
}

// The clean-up that ends every accepted or half-accepted session, whichever way it ends.
class TServeSession
{
public:
    TServeSession(TPeerConnection &AContext, TChatEngine &AEngine, std::atomic<int> &AServing)
        : FContext(AContext), FEngine(AEngine), FServing(AServing)
    {
    }
    ~TServeSession()
    {
        File.reset();
        if (FRaised)
            FServing.fetch_sub(1);
        FEngine.SetStage(wsIdle);
        try {
            FContext.Close();
        } catch (...) {
        }
    }
    void Raise()
    {
        FServing.fetch_add(1);
        FRaised = true;
    }
    std::unique_ptr<QFile> File;

private:
    TPeerConnection &FContext;
    TChatEngine &FEngine;
    std::atomic<int> &FServing;
    bool FRaised = false;
};

// One refusal line, outside the send-rate cap; a requester that has gone already is no error.
void Refuse(TPeerConnection &AContext, const QString &AWhy)
{
    try {
        AContext.WriteLineUncapped(FsNo + QLatin1Char('\t') + AWhy);
    } catch (const std::exception &) {
    }
    AContext.Close();
}

// The file opened for reading, or null.
std::unique_ptr<QFile> OpenForReading(const QString &APath)
{
    auto File = std::make_unique<QFile>(APath);
    if (!File->open(QIODevice::ReadOnly))
        return nullptr;
    return File;
}

}  // namespace

QList<int> ParseGetIndices(const QString &AList)
{
    QList<int> Result;
    for (const QString &Item : AList.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool Ok = false;
        const int Index = Item.toInt(&Ok);
        Result.append(Ok ? Index : -1);
    }
    return Result;
}

QString EncodeHaveBitmap(const QList<bool> &AHave)
{
    QByteArray Bytes((AHave.size() + 7) / 8, '\0');
    for (qsizetype I = 0; I < AHave.size(); ++I)
        if (AHave.at(I))
            Bytes[I / 8] = char(quint8(Bytes.at(I / 8)) | (1u << (I % 8)));
    return EncodeBase64Bytes(Bytes);
}

QList<bool> DecodeHaveBitmap(const QString &ABase64, int ACount)
{
    QByteArray Bytes;
    if (!DecodeBase64Bytes(ABase64, Bytes))
        Bytes.clear();  // unreadable: nothing is held
    QList<bool> Have;
    Have.reserve(std::max(ACount, 0));
    for (int I = 0; I < ACount; ++I)
        Have.append(I / 8 < Bytes.size() && (quint8(Bytes.at(I / 8)) >> (I % 8) & 1u) != 0);
    return Have;
}

void TFileShare::ServeSwarm(TPeerConnection &AContext, const QString &AFromGuid, const QString &AFileId)
{
    if (SharingOff())
        return Refuse(AContext, QStringLiteral("this station is on a satellite link and does not pass files on"));
    TShareEntry Entry;
    if (!TryGetEntry(AFileId, Entry))
        return Refuse(AContext, QStringLiteral("this station does not know that file"));
    if (!Entry.WithdrawSig.isEmpty())
        return Refuse(AContext, QStringLiteral("the file has been withdrawn"));
    if (!InAudience(Entry, AFromGuid))
        return Refuse(AContext, QStringLiteral("this file is not shared with you"));
    QByteArray Pinned;
    if (!TryGetPinnedKey(AFromGuid, Pinned))
        return Refuse(AContext, QStringLiteral("no identity key known for you yet - try again in a few seconds"));

    // A whole holder: the complete file on disk with its key and hashes. A key or hash list
    // that does not decode to its length (a damaged state file) makes no whole holder, so no
    // session is accepted that could only fail at its first piece.
    QByteArray Key, Hashes;
    const bool WholeHolder = (Entry.Status == ssComplete || Entry.Status == ssPublished) && !Entry.LocalPath.isEmpty()
                             && QFileInfo(Entry.LocalPath).isFile() && DecodeBase64Bytes(Entry.FileKey, Key)
                             && Key.size() == 32 && DecodeBase64Bytes(Entry.PieceHashes, Hashes)
                             && Entry.PieceCount >= 0 && Hashes.size() == qsizetype(Entry.PieceCount) * 32;
    if (WholeHolder && Entry.Status == ssComplete && !Entry.CanServe())
        return Refuse(AContext, QStringLiteral("this station no longer passes that file on"));

    // A partial holder: the running download passes on the pieces it has verified. Its
    // reference is taken and dropped under the catalogue lock, which keeps the object alive;
    // the download itself is asked with that lock released.
    struct TServeRef
    {
        ~TServeRef()
        {
            if (!Download)
                return;
            std::lock_guard<std::mutex> Guard(Lock);
            --Download->ServeRefs;
        }
        TShareDownload *Download;
        std::mutex &Lock;
    } Ref{nullptr, FLock};
    TShareDownload *&Partial = Ref.Download;
    QList<bool> Have;
    if (WholeHolder) {
        Have = QList<bool>(Entry.PieceCount, true);
    } else {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            Partial = DownloadOf(AFileId);
            if (Partial && Partial->Finished())
                Partial = nullptr;  // ended without the whole file: its .part is closed
            if (Partial)
                ++Partial->ServeRefs;
        }
        if (!Partial || !Partial->KeyAndHashes(Key, Hashes))
            return Refuse(AContext, QStringLiteral("this station does not have that file"));
        Have = Partial->HaveBitmap();
    }

    TServeSession Session(AContext, FEngine, FServing);
    try {
        const QByteArray Wrapped = FEngine.WrapKeyFor(AFromGuid, Key);
        if (Wrapped.isEmpty()) {
            AContext.WriteLineUncapped(FsNo + QLatin1Char('\t') + QStringLiteral("the file is not available right now"));
            return;
        }
        AContext.WriteLine(JoinTabFields({FsOk, EncodeBase64Bytes(Wrapped), EncodeBase64Bytes(Hashes),
                                          EncodeHaveBitmap(Have)}));
        Session.Raise();
        if (!Partial) {
            Session.File = OpenForReading(Entry.LocalPath);
            if (!Session.File)
                return;
        }
        AContext.SetReadTimeout(ServeIdleMs);
        const std::function<bool()> Cancelled = [this] { return FClosing.load(); };

        while (!FClosing.load()) {
            // A time-out gives an empty line and ends the session like any line but a GET.
            const QStringList Fields = AContext.ReadLine(GetLineLimit).split(QLatin1Char('\t'));
            if (Fields.size() < 2 || Fields.at(0) != QLatin1String("GET"))
                break;
            for (const int Index : ParseGetIndices(Fields.at(1))) {
                QByteArray Sealed;
                if (Partial) {
                    QByteArray Plain;  // none for a piece not verified yet
                    if (Partial->ReadPiece(Index, Plain)) {
                        FEngine.SetStage(wsEncrypting);
                        Sealed = AesGcmEncrypt(Plain, Key);
                    }
                } else if (Index >= 0 && Index < Entry.PieceCount) {
                    const qint64 Offset = qint64(Index) * Entry.PieceSize;
                    const qint64 Length = std::min<qint64>(Entry.PieceSize, Entry.Size - Offset);
                    if (Length <= 0 || !Session.File->seek(Offset))
                        return;
                    const QByteArray Plain = Session.File->read(Length);
                    if (Plain.size() != Length)
                        return;  // the copy changed under us: a short read ends the session
                    FEngine.SetStage(wsEncrypting);
                    Sealed = AesGcmEncrypt(Plain, Key);
                }
                const QByteArray Frame = PieceFrame(Index, Sealed);
                FEngine.SetStage(wsSending);
                AContext.Write(Frame, Cancelled);
                FUpBytes.fetch_add(Frame.size());
            }
        }
    } catch (const std::exception &) {
        // A broken connection, a cancelled write or a failed seal ends this session only.
    }
}

void TFileShare::ServeFile(TPeerConnection &AContext, const QString &AFromGuid, const QString &AFileId, int AStart)
{
    if (SharingOff())
        return Refuse(AContext, QStringLiteral("this station is on a satellite link and does not pass files on"));
    TShareEntry Entry;
    if (!TryGetEntry(AFileId, Entry) || !Entry.IsPublisher(FEngine.MyGuid()))
        return Refuse(AContext, QStringLiteral("this station does not offer that file"));
    if (Entry.Status == ssWithdrawn)
        return Refuse(AContext, QStringLiteral("the file has been withdrawn"));
    if (!InAudience(Entry, AFromGuid)) {
        Refuse(AContext, QStringLiteral("this file is not shared with you"));
        Log(QStringLiteral("Shared file ") + Entry.FileName
            + QStringLiteral(": a download by a station outside its audience was refused."));
        return;
    }
    QByteArray Pinned;
    if (!TryGetPinnedKey(AFromGuid, Pinned))
        return Refuse(AContext, QStringLiteral("no identity key known for you yet - try again in a few seconds"));

    TServeSession Session(AContext, FEngine, FServing);
    try {
        QByteArray Key;
        QByteArray Wrapped;
        if (DecodeBase64Bytes(Entry.FileKey, Key) && Key.size() == 32)
            Wrapped = FEngine.WrapKeyFor(AFromGuid, Key);
        if (Wrapped.isEmpty() || Entry.LocalPath.isEmpty() || !QFileInfo(Entry.LocalPath).isFile()) {
            AContext.WriteLineUncapped(FsNo + QLatin1Char('\t') + QStringLiteral("the file is not available right now"));
            return;
        }
        const int Start = std::clamp(AStart, 0, std::max(Entry.PieceCount, 0));
        AContext.WriteLine(JoinTabFields({FsOk, EncodeBase64Bytes(Wrapped), Entry.PieceHashes}));
        Session.Raise();
        Session.File = OpenForReading(Entry.LocalPath);
        if (!Session.File || !Session.File->seek(qint64(Start) * Entry.PieceSize))
            return;
        const std::function<bool()> Cancelled = [this] { return FClosing.load(); };

        for (int Index = Start; Index < Entry.PieceCount && !FClosing.load(); ++Index) {
            const QByteArray Plain = Session.File->read(Entry.PieceSize);
            if (Plain.isEmpty())
                break;
            FEngine.SetStage(wsEncrypting);
            const QByteArray Sealed = AesGcmEncrypt(Plain, Key);
            QByteArray Frame(4, '\0');
            PutUInt32BE(Frame, 0, quint32(Sealed.size()));
            Frame.append(Sealed);
            FEngine.SetStage(wsSending);
            AContext.Write(Frame, Cancelled);
            FUpBytes.fetch_add(Frame.size());
        }
    } catch (const std::exception &) {
        // As for the swarm: the session ends, the station's listener goes on.
    }
}
