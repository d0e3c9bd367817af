#include "share/UFileShare.h"

// Serving shared files to other stations on the connection thread that received the request:
// FSGET2 (the swarm: the key, the piece hashes and the have bitmap, then one sealed piece per
// index of every GET line) and FSGET (the publisher's whole-file stream from a start index).

#include "net/UChatCore.h"
#include "net/UCrypto.h"
#include "net/UPeerConnection.h"
#include "net/UPeerTrust.h"
#include "platform/safefile.h"
#include "share/UShareDownload.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <deque>

namespace {

const QString FsOk = QStringLiteral("FSOK");
const QString FsNo = QStringLiteral("FSNO");

// A GET line is "GET", TAB and at most a few indices; anything longer is not from a station.
constexpr int GetLineLimit = 4096;

// Pieces of one GET line sealed and sent together (a line from another program may ask for
// more): one write and one change of stage each per group, and a session holds at most this
// many pieces.
constexpr int PiecesPerWrite = 4;
// A sealed piece: 0x02, the 12-byte nonce, the ciphertext and the 16-byte tag.
constexpr int NonceSize = 12;
constexpr int TagSize = 16;
constexpr int SealOverhead = 1 + NonceSize + TagSize;

// Seals pieces of one session straight into their frames: one cipher context whose key is set
// once, the plain bytes read into the frame and encrypted in place.
class TPieceSealer
{
public:
    explicit TPieceSealer(const QByteArray &AKey) : FCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free)
    {
        static EVP_CIPHER *Gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        FReady = FCtx && Gcm && AKey.size() == 32 && CryptoAvailable()
                 && EVP_EncryptInit_ex(FCtx.get(), Gcm, nullptr,
                                       reinterpret_cast<const unsigned char *>(AKey.constData()), nullptr)
                        == 1;
    }
    bool Ready() const { return FReady; }
    // ABlob holds SealOverhead + ALength bytes with the plain bytes at offset 13: it becomes the
    // sealed piece under a fresh random nonce.
    void SealInPlace(char *ABlob, int ALength)
    {
        const QByteArray Nonce = RandomBytes(NonceSize);
        auto *Blob = reinterpret_cast<unsigned char *>(ABlob);
        unsigned char *Body = Blob + 1 + NonceSize;
        Blob[0] = 0x02;
        std::memcpy(Blob + 1, Nonce.constData(), NonceSize);
        int Done = 0, Final = 0;
        if (EVP_EncryptInit_ex(FCtx.get(), nullptr, nullptr, nullptr, Blob + 1) != 1
            || EVP_EncryptUpdate(FCtx.get(), Body, &Done, Body, ALength) != 1
            || EVP_EncryptFinal_ex(FCtx.get(), Body + Done, &Final) != 1 || Done + Final != ALength
            || EVP_CIPHER_CTX_ctrl(FCtx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, Body + ALength) != 1)
            throw ECryptoError("AES-GCM encryption failed.");
    }

private:
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> FCtx;
    bool FReady = false;
};

// Appends one piece frame: the index as asked, L, and (L > 0) the sealed piece. AFill writes
// the plain bytes into the place given and returns their count, 0 when the piece cannot be sent.
void AppendFrame(QByteArray &AFrames, qint32 AIndex, qint64 AMaxLength, TPieceSealer &ASealer,
                 const std::function<qint64(char *)> &AFill)
{
    const qsizetype At = AFrames.size();
    AFrames.resize(At + 8 + (AMaxLength > 0 ? SealOverhead + AMaxLength : 0));
    const qint64 Length = AMaxLength > 0 ? AFill(AFrames.data() + At + 8 + 1 + NonceSize) : 0;
    if (Length > 0)
        ASealer.SealInPlace(AFrames.data() + At + 8, int(Length));
    const qint64 Sealed = Length > 0 ? Length + SealOverhead : 0;
    AFrames.resize(At + 8 + Sealed);
    PutUInt32BE(AFrames, At, quint32(AIndex));
    PutUInt32BE(AFrames, At + 4, quint32(Sealed));
}

// Sends the sealed groups of one session on a thread of its own, in the order they are posted,
// so that reading and sealing the next group goes on while the last one is on its way. A few
// group buffers go round between the two threads: memory stays a few pieces a session.
class TGroupSender
{
public:
    TGroupSender(TPeerConnection &AContext, TChatEngine &AEngine, std::atomic<qint64> &AUpBytes,
                 std::function<bool()> ACancelled, qsizetype AGroupBytes)
        : FContext(AContext), FEngine(AEngine), FUpBytes(AUpBytes), FCancelled(std::move(ACancelled))
    {
        for (int I = 0; I < Buffers; ++I) {
            FFree.emplace_back();
            FFree.back().reserve(AGroupBytes);
        }
        FThread = std::thread([this] { Run(); });
    }
    // Sends what was posted, then ends the thread; a failed send has ended it already.
    ~TGroupSender()
    {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            FEnd = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    TGroupSender(const TGroupSender &) = delete;
    TGroupSender &operator=(const TGroupSender &) = delete;

    // An empty buffer for the next group; false once a send failed (the session is over).
    bool Acquire(QByteArray &ABuffer)
    {
        std::unique_lock<std::mutex> Guard(FLock);
        FChanged.wait(Guard, [this] { return !FFree.empty() || FFailed; });
        if (FFailed)
            return false;
        ABuffer = std::move(FFree.front());
        FFree.pop_front();
        ABuffer.resize(0);
        return true;
    }
    void Post(QByteArray &&AFrames)
    {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            FReady.push_back(std::move(AFrames));
        }
        FChanged.notify_all();
    }

private:
    static constexpr int Buffers = 3;

    void Run()
    {
        for (;;) {
            QByteArray Frames;
            {
                std::unique_lock<std::mutex> Guard(FLock);
                FChanged.wait(Guard, [this] { return !FReady.empty() || FEnd; });
                if (FReady.empty())
                    return;
                Frames = std::move(FReady.front());
                FReady.pop_front();
            }
            bool Sent = false;
            try {
                if (FCancelled && FCancelled())
                    throw EConnectionError(cekCancelled, QStringLiteral("Send cancelled by user"));
                FEngine.SetStage(wsSending);
                FContext.Write(Frames, FCancelled);
                FUpBytes.fetch_add(Frames.size());
                Sent = true;
            } catch (const std::exception &) {
                // A broken connection or a cancelled write (the station is closing: what is
                // queued is not sent): the session ends, and the reader waiting for the next
                // GET line is woken by the shutdown.
            }
            std::lock_guard<std::mutex> Guard(FLock);
            if (!Sent) {
                FFailed = true;
                FReady.clear();
                FContext.Abort();
                FChanged.notify_all();
                return;
            }
            FFree.push_back(std::move(Frames));
            FChanged.notify_all();
        }
    }

    TPeerConnection &FContext;
    TChatEngine &FEngine;
    std::atomic<qint64> &FUpBytes;
    const std::function<bool()> FCancelled;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<QByteArray> FFree;
    std::deque<QByteArray> FReady;
    bool FEnd = false;
    bool FFailed = false;
    std::thread FThread;  // last
};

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
    // session is accepted that could only fail at its first piece. The stored base64 of the
    // hashes then goes out as it stands (a large file's is most of the answer line).
    QByteArray Key, HashesText;
    bool WholeHolder = (Entry.Status == ssComplete || Entry.Status == ssPublished) && !Entry.LocalPath.isEmpty()
                       && QFileInfo(Entry.LocalPath).isFile() && DecodeBase64Bytes(Entry.FileKey, Key)
                       && Key.size() == 32 && Entry.PieceCount >= 0;
    if (WholeHolder) {
        HashesText = Entry.PieceHashes.toLatin1();
        QByteArray Hashes;
        WholeHolder = DecodeBase64View(HashesText, Hashes) && Hashes.size() == qsizetype(Entry.PieceCount) * 32;
    }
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
        QByteArray Hashes;
        if (!Partial || !Partial->KeyAndHashes(Key, Hashes))
            return Refuse(AContext, QStringLiteral("this station does not have that file"));
        HashesText = Hashes.toBase64();
        Have = Partial->HaveBitmap();
    }

    TServeSession Session(AContext, FEngine, FServing);
    try {
        const QByteArray Wrapped = FEngine.WrapKeyFor(AFromGuid, Key);
        if (Wrapped.isEmpty()) {
            AContext.WriteLineUncapped(FsNo + QLatin1Char('\t') + QStringLiteral("the file is not available right now"));
            return;
        }
        {
            // Built as bytes: the line of a 1 GiB file is 700 KB, and every text copy of it costs.
            const QByteArray Bitmap = EncodeHaveBitmap(Have).toLatin1();
            QByteArray Line;
            Line.reserve(FsOk.size() + Wrapped.size() * 2 + HashesText.size() + Bitmap.size() + 8);
            Line.append(FsOk.toLatin1()).append('\t').append(Wrapped.toBase64()).append('\t').append(HashesText);
            Line.append('\t').append(Bitmap).append("\r\n");
            HashesText.clear();
            AContext.Write(Line);
        }
        Session.Raise();
        if (!Partial) {
            Session.File = OpenForReading(Entry.LocalPath);
            if (!Session.File)
                return;
        }
        AContext.SetReadTimeout(ServeIdleMs);
        const std::function<bool()> Cancelled = [this] { return FClosing.load(); };

        TPieceSealer Sealer(Key);
        if (!Sealer.Ready())
            return;
        // The requester's GET lines are small and answered at once: no waiting for an ACK.
        const int On = 1;
        ::setsockopt(AContext.Fd(), IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
        const int FileFd = Session.File ? Session.File->handle() : -1;
        // Declared after the session: its thread has ended before the connection is closed.
        TGroupSender Sender(AContext, FEngine, FUpBytes, Cancelled,
                            PiecesPerWrite * (8 + SealOverhead + std::max(Entry.PieceSize, 0)));

        while (!FClosing.load()) {
            // A time-out gives an empty line and ends the session like any line but a GET.
            const QStringList Fields = AContext.ReadLine(GetLineLimit).split(QLatin1Char('\t'));
            if (Fields.size() < 2 || Fields.at(0) != QLatin1String("GET"))
                break;
            const QList<int> Indices = ParseGetIndices(Fields.at(1));
            for (qsizetype First = 0; First < Indices.size(); First += PiecesPerWrite) {
                QByteArray Frames;
                if (!Sender.Acquire(Frames))
                    return;  // a send failed: the connection is gone
                bool Sealing = false;
                for (qsizetype N = First; N < std::min<qsizetype>(First + PiecesPerWrite, Indices.size()); ++N) {
                    const int Index = Indices.at(N);
                    const qint64 Offset = qint64(Index) * Entry.PieceSize;
                    const qint64 Want = Index >= 0 && Index < Entry.PieceCount
                                            ? std::min<qint64>(Entry.PieceSize, Entry.Size - Offset)
                                            : 0;
                    if (!Sealing && Want > 0) {
                        FEngine.SetStage(wsEncrypting);
                        Sealing = true;
                    }
                    bool ReadFailed = false;
                    AppendFrame(Frames, Index, Want, Sealer, [&](char *APlain) -> qint64 {
                        if (Partial) {
                            QByteArray Plain;  // none for a piece not verified yet
                            if (!Partial->ReadPiece(Index, Plain) || Plain.size() != Want)
                                return 0;
                            std::memcpy(APlain, Plain.constData(), size_t(Want));
                            return Want;
                        }
                        ReadFailed = !ReadAllAt(FileFd, APlain, Want, Offset);  // the copy changed under us
                        return ReadFailed ? 0 : Want;
                    });
                    if (ReadFailed)
                        return;  // a short read ends the session
                }
                Sender.Post(std::move(Frames));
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
