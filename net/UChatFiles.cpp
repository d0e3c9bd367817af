// File reception: a chat file arrives whole, sealed for this station as one payload behind a
// FILE header, or as a FILE2 stream of chunks sealed under a transfer key whose description
// (size, SHA-256, stamp, wrapped key) the sender signed in the header. Both run on the
// connection's thread after the AUTH check, save into the download folder under a name that
// no file there has yet (never replacing one), keep the progress values current and end in one
// log line; a failure leaves no file behind. A received file is stored as a plain file.
//
// FILE2 chunk frame: length L (signed 32-bit big-endian, 1 to 9,437,184), flag (32-bit
// big-endian, 1 = the plaintext is zlib-compressed), then L bytes of sealed blob.
//
// A FILE2 reception runs as a pipeline so that reading, opening, inflating, hashing and
// writing overlap: the connection's thread reads frames, a few workers open and inflate
// several chunks at once (and take each chunk's CRC), and one writer hashes (SHA-256 goes in
// order) and writes the chunks in stream order. A small window of frames in flight bounds the
// memory to a few chunks. The writer meets every chunk, and every early end of the reading,
// in stream order, so the first failure in the stream is the one reported, as if one thread
// did it all.

#include "net/UChatCore.h"

#include "net/UChecksum.h"
#include "net/UCompression.h"
#include "net/UCrypto.h"
#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UPeerConnection.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"
#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QTime>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString ReceivedBin = QStringLiteral("received.bin");

// FILE2 frames: an 8 MiB chunk that did not compress, sealed, is the largest a sender writes.
constexpr qint64 MaxChunkFrame = 9437184;
// The single-shot form reads its payload in pieces of this size.
constexpr qint64 ReadPieceBytes = 65536;
// Room a sealed payload needs around its content: the wrapped key, the signature and the
// stamp with their length prefixes (a real payload needs well under 1 KiB).
constexpr qint64 SealOverheadMax = 65536;
// Numbered names tried after the time-stamped one before the folder counts as full.
constexpr int NumberedNamesMax = 1000;
// FILE2 pipeline: at most this many workers and frames in flight (read, not yet written), and
// at most this many sealed bytes in flight unless a single frame is larger.
constexpr int PipelineWorkersMax = 4;
constexpr int PipelineFramesMax = 2 * PipelineWorkersMax;
constexpr qint64 PipelineBytesMax = 25165824;
// The most a worker inflates of one chunk: the largest chunk a sender makes. A chunk that
// inflates further is a bomb (or a sender with larger chunks): the writer inflates it itself,
// in order, and cuts it off where the signed size ends.
constexpr qint64 WorkerInflateMax = 8388608;

const QString WhyCancelled = QStringLiteral("cancelled by you");
const QString WhyNotVerified = QStringLiteral("it failed identity verification");

QString Number(qint64 AValue)
{
    return QString::number(AValue);
}

// "File "name" from sender FAILED: reason." The arguments come from another station: one
// multi-argument call, so a "%1" inside one of them stays as it is.
QString FailedLine(const QString &AName, const QString &AFromName, const QString &AWhy)
{
    return QStringLiteral("File \"%1\" from %2 FAILED: %3.").arg(AName, AFromName, AWhy);
}

QString SaveFailedLine(const QString &AName, const QString &AFromName, const QString &AMeant, const QString &AWhy)
{
    return FailedLine(AName, AFromName, QStringLiteral("could not be saved to %1 (%2)").arg(AMeant, AWhy));
}

QString DroppedReason(std::exception_ptr AError)
{
    return QStringLiteral("the connection dropped (") + ExceptionText(AError) + QLatin1Char(')');
}

bool NotAllowedInName(QChar AChar)
{
    return AChar.unicode() < 0x20 || AChar == QLatin1Char('"') || AChar == QLatin1Char('<')
        || AChar == QLatin1Char('>') || AChar == QLatin1Char('|');
}

// IncomingActive is true for the life of this object.
class TActiveScope
{
public:
    explicit TActiveScope(std::atomic<bool> &AFlag) : FFlag(AFlag) { FFlag.store(true); }
    ~TActiveScope() { FFlag.store(false); }
    TActiveScope(const TActiveScope &) = delete;
    TActiveScope &operator=(const TActiveScope &) = delete;

private:
    std::atomic<bool> &FFlag;
};

// A received file on its way to disk: made new by CreateReceivedFile and removed again unless
// it was kept, so a reception that fails at any point leaves nothing behind.
class TReceivedFile
{
public:
    TReceivedFile() = default;
    TReceivedFile(const TReceivedFile &) = delete;
    TReceivedFile &operator=(const TReceivedFile &) = delete;
    ~TReceivedFile()
    {
        if (FFd >= 0)
            ::close(FFd);
        if (!FKept && !FPath.isEmpty())
            ::unlink(QFile::encodeName(FPath).constData());  // a failure to delete is ignored
    }

    // False with the reason and the path that was meant.
    bool Create(const QString &ADir, const QString &AName, QString &AWhy, QString &AMeant)
    {
        int Error = 0;
        FFd = CreateReceivedFile(ADir, AName, QTime::currentTime(), FPath, Error);
        AWhy = FFd >= 0 ? QString() : ErrnoText(Error);
        AMeant = FFd >= 0 ? FPath : QDir(ADir).filePath(AName);
        return FFd >= 0;
    }
    bool Created() const { return !FPath.isEmpty(); }
    QString Path() const { return FPath; }

    // Raise std::runtime_error with the system's reason.
    void Write(const char *AData, qint64 ALength)
    {
        if (!WriteAllToFd(FFd, QByteArray::fromRawData(AData, ALength)))
            throw std::runtime_error(ErrnoText(errno).toStdString());
    }
    void Close()
    {
        const int Fd = FFd;
        FFd = -1;
        if (Fd >= 0 && ::close(Fd) != 0)
            throw std::runtime_error(ErrnoText(errno).toStdString());
    }
    void Keep() { FKept = true; }

private:
    int FFd = -1;
    QString FPath;
    bool FKept = false;
};

// A chunk that would carry the file past the size its sender signed.
class EBeyondAnnounced : public std::runtime_error
{
public:
    EBeyondAnnounced() : std::runtime_error("more data than announced") {}
};

// A chunk that inflates beyond what a worker holds.
class EInflateInOrder : public std::runtime_error
{
public:
    EInflateInOrder() : std::runtime_error("inflates beyond a worker's room") {}
};

// One frame of a FILE2 stream on its way to the file, or the end of the stream.
struct TChunk
{
    // Set by the connection's thread.
    quint32 Flag = 0;
    QByteArray Blob;            // the sealed chunk; dropped once opened
    qint64 FrameBytes = 0;
    bool Last = false;          // the end of the stream: nothing follows
    QString Stop;               // with Last: why the reading ended early; empty when it did not
    bool CloseFile = false;     // with Last: the file is closed before the end is reported

    // Set by a worker; read by the writer once Done.
    bool Done = false;          // guarded by the pipeline's lock
    bool Opened = false;
    QByteArray Plain;           // the opened bytes, kept when the writer inflates them itself
    bool InflateInOrder = false;
    QByteArray Out;             // the chunk's file bytes: opened, or inflated
    std::vector<int> Pieces;    // inflated: the pieces as zlib handed them out, in order
    quint32 Crc = CrcStart();   // running CRC of Out
    std::exception_ptr Error;   // what stopped the work, after Out
};

// Opens a chunk under the transfer key and inflates it when its flag says so, taking the
// CRC of the result. AInflated: the most a chunk of this stream inflated to so far, room made
// at once so the output does not grow by copies. Never raises: a failure is left in the chunk
// for the writer.
void OpenChunk(TChunk &AChunk, const QByteArray &AKey, std::atomic<qint64> &AInflated)
{
    try {
        QByteArray Plain = AesGcmDecrypt(AChunk.Blob, AKey);
        AChunk.Blob = QByteArray();
        AChunk.Opened = !Plain.isEmpty();
        if (!AChunk.Opened)
            return;
        if (AChunk.Flag != 1) {
            CrcUpdate(AChunk.Crc, Plain.constData(), Plain.size());
            AChunk.Out = std::move(Plain);
            return;
        }
        AChunk.Out.reserve(qsizetype(std::min(AInflated.load(), WorkerInflateMax)));
        try {
            ZDecompressToSink(Plain, [&AChunk](const char *AData, int ALength) {
                if (AChunk.Out.size() + ALength > WorkerInflateMax)
                    throw EInflateInOrder();
                AChunk.Out.append(AData, ALength);
                AChunk.Pieces.push_back(ALength);
                CrcUpdate(AChunk.Crc, AData, ALength);
            });
            qint64 Seen = AInflated.load();
            while (AChunk.Out.size() > Seen && !AInflated.compare_exchange_weak(Seen, AChunk.Out.size())) {
            }
        } catch (const EInflateInOrder &) {
            AChunk.Out = QByteArray();
            AChunk.Pieces.clear();
            AChunk.Crc = CrcStart();
            AChunk.Plain = std::move(Plain);
            AChunk.InflateInOrder = true;
        }
    } catch (...) {
        AChunk.Error = std::current_exception();
    }
}

// The stages of one FILE2 reception behind its connection. The connection's thread hands in
// frames (Add) and then the end of the stream (Finish); workers, started as frames arrive,
// open and inflate them; one writer takes each chunk and the end in stream order to AWrite,
// whose non-empty result stops the transfer (AOnStop runs first, so a connection thread
// blocked in a read gets free). Add waits while the window of frames in flight is full.
// Every thread is joined by the destructor, however the transfer ended.
class TChunkPipeline
{
public:
    TChunkPipeline(const QByteArray &AKey, std::function<QString(TChunk &)> AWrite, std::function<void()> AOnStop)
        : FKey(AKey), FWrite(std::move(AWrite)), FOnStop(std::move(AOnStop))
    {
        const int Cores = int(std::thread::hardware_concurrency());
        FWorkersMax = std::clamp(Cores / 2, 2, PipelineWorkersMax);
        FWriter = std::thread([this] { WriterLoop(); });
    }
    ~TChunkPipeline()
    {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            FClosing = true;
        }
        FWork.notify_all();
        FWritable.notify_all();
        FRoom.notify_all();
        FWriter.join();
        for (std::thread &Worker : FWorkers)
            Worker.join();
    }
    TChunkPipeline(const TChunkPipeline &) = delete;
    TChunkPipeline &operator=(const TChunkPipeline &) = delete;

    // The writer stopped: further frames are not wanted.
    bool Stopped()
    {
        std::lock_guard<std::mutex> Guard(FLock);
        return FStopped;
    }

    // False when the writer stopped. Raises std::system_error when not even one worker can be
    // started.
    bool Add(quint32 AFlag, QByteArray ABlob)
    {
        auto Chunk = std::make_unique<TChunk>();
        Chunk->Flag = AFlag;
        Chunk->FrameBytes = ABlob.size();
        Chunk->Blob = std::move(ABlob);
        const qint64 Bytes = Chunk->FrameBytes;
        {
            std::unique_lock<std::mutex> Guard(FLock);
            FRoom.wait(Guard, [&] {
                return FStopped || FOrder.empty()
                    || (FOrder.size() < size_t(PipelineFramesMax) && FInFlightBytes + Bytes <= PipelineBytesMax);
            });
            if (FStopped)
                return false;
            if (FIdleWorkers == 0 && FWorkers.size() < size_t(FWorkersMax)) {
                try {
                    FWorkers.emplace_back([this] { WorkerLoop(); });
                } catch (...) {
                    if (FWorkers.empty())
                        throw;  // the ones already running go on
                }
            }
            FInFlightBytes += Bytes;
            FToOpen.push_back(Chunk.get());
            FOrder.push_back(std::move(Chunk));
        }
        FWork.notify_one();
        return true;
    }

    // Hands in the end of the stream (AStop: why the reading ended early) unless the writer
    // stopped already, and waits for the writer. Its reason, empty when the file is complete.
    QString Finish(const QString &AStop, bool ACloseFile)
    {
        std::unique_lock<std::mutex> Guard(FLock);
        if (!FStopped) {
            auto End = std::make_unique<TChunk>();
            End->Last = true;
            End->Stop = AStop;
            End->CloseFile = ACloseFile;
            End->Done = true;
            FOrder.push_back(std::move(End));
            FWritable.notify_one();
        }
        FRoom.wait(Guard, [this] { return FStopped; });
        return FStopReason;
    }

private:
    void WorkerLoop()
    {
        for (;;) {
            TChunk *Chunk = nullptr;
            {
                std::unique_lock<std::mutex> Guard(FLock);
                ++FIdleWorkers;
                FWork.wait(Guard, [this] { return FClosing || FStopped || !FToOpen.empty(); });
                --FIdleWorkers;
                if (FClosing || FStopped)
                    return;
                Chunk = FToOpen.front();
                FToOpen.pop_front();
            }
            OpenChunk(*Chunk, FKey, FInflated);  // the chunk stays in FOrder until the writer took it
            {
                std::lock_guard<std::mutex> Guard(FLock);
                Chunk->Done = true;
            }
            FWritable.notify_one();
        }
    }

    void WriterLoop()
    {
        for (;;) {
            TChunk *Chunk = nullptr;
            {
                std::unique_lock<std::mutex> Guard(FLock);
                FWritable.wait(Guard, [this] { return FClosing || (!FOrder.empty() && FOrder.front()->Done); });
                if (FClosing)
                    return;
                Chunk = FOrder.front().get();
            }
            QString Stop;
            try {
                Stop = FWrite(*Chunk);
            } catch (...) {
                Stop = DroppedReason(std::current_exception());
            }
            const bool End = Chunk->Last || !Stop.isEmpty();
            if (!Stop.isEmpty() && FOnStop) {
                try {
                    FOnStop();
                } catch (...) {
                    // the connection closes after the end anyway
                }
            }
            std::unique_ptr<TChunk> Taken;  // freed outside the lock
            {
                std::lock_guard<std::mutex> Guard(FLock);
                Taken = std::move(FOrder.front());
                FOrder.pop_front();
                FInFlightBytes -= Taken->FrameBytes;
                if (End) {
                    FStopped = true;
                    FStopReason = Stop;
                }
            }
            FRoom.notify_all();
            if (End) {
                FWork.notify_all();
                return;
            }
        }
    }

    const QByteArray FKey;
    const std::function<QString(TChunk &)> FWrite;
    const std::function<void()> FOnStop;
    int FWorkersMax = 2;
    std::atomic<qint64> FInflated{0};  // the largest inflated chunk so far

    std::mutex FLock;                       // guards everything below
    std::condition_variable FWork;          // workers: a frame to open, or the end
    std::condition_variable FWritable;      // writer: the next chunk is ready
    std::condition_variable FRoom;          // connection: room in the window, or the writer done
    std::deque<std::unique_ptr<TChunk>> FOrder;  // read and not yet written, in stream order
    std::deque<TChunk *> FToOpen;                // of those, the ones no worker has taken yet
    qint64 FInFlightBytes = 0;
    int FIdleWorkers = 0;
    bool FStopped = false;  // the writer took the end or stopped the transfer
    bool FClosing = false;  // the destructor runs
    QString FStopReason;
    std::vector<std::thread> FWorkers;
    std::thread FWriter;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names, new files, digests

bool ReceivedFileName(const QString &AField, QString &ADecoded, QString &AName)
{
    if (!DecodeBase64Text(AField, ADecoded))
        ADecoded = ReceivedBin;
    const qsizetype Cut = std::max({ADecoded.lastIndexOf(QLatin1Char('\\')), ADecoded.lastIndexOf(QLatin1Char('/')),
                                    ADecoded.lastIndexOf(QLatin1Char(':'))});
    AName = ADecoded.mid(Cut + 1);
    if (AName.isEmpty() || AName == QLatin1String(".") || AName == QLatin1String(".."))
        AName = ReceivedBin;
    return std::none_of(AName.cbegin(), AName.cend(), NotAllowedInName);
}

int CreateReceivedFile(const QString &ADir, const QString &AName, const QTime &ANow, QString &APath, int &AError)
{
    APath.clear();
    AError = 0;
    if (ADir.isEmpty()) {
        AError = ENOENT;
        return -1;
    }
    if (AName.isEmpty() || AName == QLatin1String(".") || AName == QLatin1String("..")
        || AName.contains(QLatin1Char('/')) || AName.contains(QChar(0))) {
        AError = EINVAL;
        return -1;
    }
    const qsizetype Dot = AName.lastIndexOf(QLatin1Char('.'));
    const QString Extension = Dot < 0 ? QString() : AName.mid(Dot);
    const QString Stamped =
        (Dot < 0 ? AName : AName.left(Dot)) + QLatin1Char('_') + ANow.toString(QStringLiteral("hhmmsszzz"));
    const QDir Dir(ADir);
    const auto Names = [&](int AIndex) {
        if (AIndex > NumberedNamesMax)
            return QString();
        QString Name = AName;
        if (AIndex == 1)
            Name = Stamped + Extension;
        else if (AIndex > 1)
            Name = Stamped + QLatin1Char('_') + Number(AIndex) + Extension;
        return Dir.filePath(Name);
    };
    return CreateFirstFreeFile(Names, APath, AError);
}

struct TFileDigest::TState
{
    quint32 Crc = CrcStart();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Sha{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    QString ShaHex;  // set when the computation ended
    void AddSha(const char *AData, qint64 ACount)
    {
        if (ACount > 0 && ShaHex.isEmpty() && EVP_DigestUpdate(Sha.get(), AData, size_t(ACount)) != 1)
            throw std::runtime_error("SHA-256 failed");
    }
};

TFileDigest::TFileDigest() : FState(std::make_unique<TState>())
{
    if (!FState->Sha || EVP_DigestInit_ex(FState->Sha.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

TFileDigest::~TFileDigest() = default;

void TFileDigest::Add(const char *AData, qint64 ACount)
{
    CrcUpdate(FState->Crc, AData, ACount);
    FState->AddSha(AData, ACount);
}

void TFileDigest::AddWithCrc(const char *AData, qint64 ACount, quint32 APieceCrc)
{
    CrcAppend(FState->Crc, APieceCrc, ACount);
    FState->AddSha(AData, ACount);
}

QString TFileDigest::CrcHex() const
{
    return CrcFinishHex(FState->Crc);
}

QString TFileDigest::ShaHex()
{
    if (FState->ShaHex.isEmpty()) {
        unsigned char Hash[EVP_MAX_MD_SIZE];
        unsigned int Length = 0;
        if (EVP_DigestFinal_ex(FState->Sha.get(), Hash, &Length) != 1)
            throw std::runtime_error("SHA-256 failed");
        FState->ShaHex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(Hash), int(Length)).toHex());
    }
    return FState->ShaHex;
}

// ---------------------------------------------------------------------------------------------
// Progress

QString TChatEngine::IncomingFileName() const
{
    QMutexLocker Guard(&FIncomingLock);
    return FIncomingFileName;
}

QString TChatEngine::IncomingFromName() const
{
    QMutexLocker Guard(&FIncomingLock);
    return FIncomingFromName;
}

void TChatEngine::BeginIncoming(const QString &AName, const QString &AFromName, qint64 ATotal)
{
    {
        QMutexLocker Guard(&FIncomingLock);
        FIncomingFileName = AName;
        FIncomingFromName = AFromName;
    }
    FIncomingTotal.store(ATotal);
    FIncomingReceived.store(0);
    FCancelIncoming.store(false);
}

// ---------------------------------------------------------------------------------------------
// What both forms share

void TChatEngine::RefuseFileName(TPeerConnection &AConnection, const QString &AName, const QString &AFromName)
{
    QString Shown = AName;
    std::replace_if(Shown.begin(), Shown.end(), [](QChar C) { return C.unicode() < 0x20; }, QLatin1Char('?'));
    DoStatus(FailedLine(Shown, AFromName,
                        QStringLiteral("its name holds a character that is not allowed in a file name")));
    // The data behind the header is left unread: it is not a command.
    AConnection.Close();
}

void TChatEngine::FileReceived(const QStringList &AParts, const QString &AFromName, const QString &ADecodedName,
                               const QString &APath, qint64 AReadAtMs, const QString &ALogLine)
{
    DoStatus(ALogLine);
    TIncomingChatMsg Msg = IncomingFromHeader(AParts, AFromName, AReadAtMs);
    Msg.Kind = mkFile;
    Msg.FileName = ADecodedName;
    Msg.SavedPath = APath;
    RaiseCopied(&TChatEngine::OnChatMessage, Msg, mdIncoming);
    SendDelivered(Msg.FromGuid, Msg.GroupName, Msg.MsgId, !TailValue(AParts, QStringLiteral("crc")).isEmpty(),
                  Msg.SenderClockDeltaMs);
    SetStage(wsIdle);
}

// ---------------------------------------------------------------------------------------------
// FILE: one sealed payload of the announced length

void TChatEngine::ReceiveSingleFile(TPeerConnection &AConnection, const QStringList &AParts, const QString &AFromName)
{
    const qint64 ReadAtMs = UtcNowMs();
    QString Decoded, Name;
    if (!ReceivedFileName(AParts.at(5), Decoded, Name)) {
        RefuseFileName(AConnection, Name, AFromName);
        return;
    }
    const QString Crc = TailValue(AParts, QStringLiteral("crc"));
    const qint64 Count = std::max<qint64>(AParts.at(7).toLongLong(), 0);  // 0 when not a number
    // The whole payload is held in memory: more than the largest file sent in one piece is
    // refused before anything is read or kept.
    const qint64 Limit = FileStreamThreshold() + SealOverheadMax;
    if (Count > Limit) {
        DoStatus(FailedLine(Name, AFromName,
                            QStringLiteral("it announces %1 bytes, more than the %2 a file sent in one piece may have")
                                .arg(Number(Count), Number(Limit))));
        AConnection.Close();
        return;
    }

    BeginIncoming(Name, AFromName, Count);
    SetStage(wsReceiving);
    QByteArray Sealed;  // grows with what arrives, never reserved at the announced size
    QString Stop;
    {
        TActiveScope Active(FIncomingActive);
        try {
            while (Sealed.size() < Count) {
                if (FCancelIncoming.load()) {
                    Stop = WhyCancelled;
                    break;
                }
                Sealed += AConnection.ReadExactly(std::min(ReadPieceBytes, Count - Sealed.size()));
                FIncomingReceived.store(Sealed.size());
            }
        } catch (...) {
            Stop = DroppedReason(std::current_exception());
        }
    }
    if (!Stop.isEmpty()) {
        DoStatus(QStringLiteral("File \"%1\" from %2 FAILED: %3 (%4 of %5 bytes).")
                     .arg(Name, AFromName, Stop, Number(Sealed.size()), Number(Count)));
        AConnection.Close();
        SetStage(wsIdle);
        return;
    }

    const QString Dir = DownloadDir();
    TReceivedFile File;
    QString Why;
    QByteArray Content;
    qint64 Bytes = 0;
    try {
        SetStage(wsDecrypting);
        bool Opened = false;
        Content = OpenFromPeer(AParts.at(1), Sealed, Opened);
        Sealed = QByteArray();
        if (!Opened) {
            Why = WhyNotVerified;
            DoStatus(QStringLiteral("SECURITY: a file claiming to be from ") + AFromName +
                     QStringLiteral(" did not verify against its known identity key, and was not saved."));
        } else {
            QString GotCrc;
            if (AParts.at(6) == QLatin1String("1")) {
                SetStage(wsDecompressing);
                QString CreateWhy, Meant;
                if (!File.Create(Dir, Name, CreateWhy, Meant))
                    throw std::runtime_error(
                        QStringLiteral("cannot create %1: %2").arg(Meant, CreateWhy).toStdString());
                quint32 Running = CrcStart();
                ZDecompressToSink(Content, [&](const char *AData, int ALength) {
                    File.Write(AData, ALength);
                    CrcUpdate(Running, AData, ALength);
                    Bytes += ALength;
                });
                File.Close();
                GotCrc = CrcFinishHex(Running);
                Content = QByteArray();
            } else {
                SetStage(wsChecksum);
                GotCrc = Crc32Hex(Content);
                Bytes = Content.size();
            }
            if (Bytes == 0)
                Why = QStringLiteral("it could not be decrypted (damaged in transit)");
            else if (!Crc.isEmpty() && Crc.compare(GotCrc, Qt::CaseInsensitive) != 0)
                Why = QStringLiteral("the checksum did not match - the file was corrupted in transit");
        }
    } catch (...) {
        Why = QStringLiteral("it could not be unpacked (") + ExceptionText(std::current_exception()) + QLatin1Char(')');
    }
    if (!Why.isEmpty()) {
        DoStatus(FailedLine(Name, AFromName, Why));  // a file already written goes with File
        SetStage(wsIdle);
        return;
    }

    if (!File.Created()) {
        QString SaveWhy, Meant;
        try {
            if (!File.Create(Dir, Name, SaveWhy, Meant))
                throw std::runtime_error(SaveWhy.toStdString());
            File.Write(Content.constData(), Content.size());
            File.Close();
        } catch (...) {
            DoStatus(SaveFailedLine(Name, AFromName, Meant, ExceptionText(std::current_exception())));
            SetStage(wsIdle);
            return;
        }
    }
    File.Keep();
    FileReceived(AParts, AFromName, Decoded, File.Path(), ReadAtMs,
                 QStringLiteral("Received file \"%1\" from %2 - %3 bytes saved to %4")
                     .arg(Name, AFromName, Number(Bytes), File.Path()));
}

// ---------------------------------------------------------------------------------------------
// FILE2: a signed description, then framed chunks under the transfer key

void TChatEngine::ReceiveChunkedFile(TPeerConnection &AContext, const QStringList &AParts, const QString &AFromName)
{
    const qint64 ReadAtMs = UtcNowMs();
    const QString &FromGuid = AParts.at(1);
    QString Decoded, Name;
    if (!ReceivedFileName(AParts.at(5), Decoded, Name)) {
        RefuseFileName(AContext, Name, AFromName);
        return;
    }
    const qint64 Chunks = AParts.at(6).toLongLong();  // 0 when not a number
    const qint64 Size = AParts.at(7).toLongLong();
    const QString MsgId = AParts.at(4);
    const QString Crc = TailValue(AParts, QStringLiteral("crc"));
    const QString Sha = TailValue(AParts, QStringLiteral("sha")).toLower();
    const QString WrappedText = TailValue(AParts, QStringLiteral("wk"));
    QString StampText;
    if (!DecodeBase64Text(TailValue(AParts, QStringLiteral("ctx")), StampText))
        StampText.clear();
    QByteArray Wrapped, Signature;
    if (!DecodeBase64Bytes(WrappedText, Wrapped))
        Wrapped.clear();
    if (!DecodeBase64Bytes(TailValue(AParts, QStringLiteral("sig")), Signature))
        Signature.clear();
    const QByteArray Key = Wrapped.isEmpty() ? QByteArray() : OpenFromTempKey(Wrapped);

    // The description, checked before a single chunk is read.
    QString Why;
    TStamp Stamp;
    QByteArray Pinned;
    if (Key.isEmpty()) {
        Why = QStringLiteral("no usable identity key for this transfer");
    } else if (Sha.size() != 64 || !ParseStamp(StampText, Stamp)) {
        Why = QStringLiteral("it has no replay protection - the sender runs an older Kelvor and must be updated");
    } else if (!TryGetPinnedKey(FromGuid, Pinned)
               || !VerifySignature(Pinned, File2SignedBytes(StampText, MsgId, Size, Sha, WrappedText), Signature)) {
        Why = WhyNotVerified;
    } else if (Stamp.From.compare(FromGuid, Qt::CaseInsensitive) != 0
               || Stamp.To.compare(FMyGuid, Qt::CaseInsensitive) != 0) {
        Why = QStringLiteral("it was signed for a different station - a copy passed on (replay)");
    } else {
        CheckReplay(Stamp.Nonce, Stamp.Ms, Why);
    }
    if (!Why.isEmpty()) {
        DoStatus(QStringLiteral("SECURITY: ") + FailedLine(Name, AFromName, Why));
        AContext.Close();
        return;
    }

    BeginIncoming(Name, AFromName, Size);
    SetStage(wsReceiving);
    TReceivedFile File;
    QString Stop, Meant;
    if (!File.Create(DownloadDir(), Name, Stop, Meant)) {
        DoStatus(SaveFailedLine(Name, AFromName, Meant, Stop));
        AContext.Close();
        SetStage(wsIdle);
        return;
    }

    TFileDigest Digest;
    qint64 Written = 0;
    // Every plain byte goes to the file, the digest and the count; never past the signed size,
    // so a chunk that inflates without end is cut off where the file would have ended.
    auto Put = [&](const char *AData, qint64 ALength) {
        if (ALength > Size - Written)
            throw EBeyondAnnounced();
        File.Write(AData, ALength);
        Digest.Add(AData, ALength);
        Written += ALength;
    };
    // A chunk a worker opened (and inflated): written whole when it fits, else piece by piece
    // as zlib handed them out, up to the piece that would pass the signed size.
    auto PutOpened = [&](TChunk &AChunk) {
        const qint64 Length = AChunk.Out.size();
        if (Length <= Size - Written) {
            if (Length > 0) {
                File.Write(AChunk.Out.constData(), Length);
                Digest.AddWithCrc(AChunk.Out.constData(), Length, AChunk.Crc);
                Written += Length;
            }
        } else if (AChunk.Pieces.empty()) {
            Put(AChunk.Out.constData(), Length);
        } else {
            qint64 At = 0;
            for (const int Piece : AChunk.Pieces) {
                Put(AChunk.Out.constData() + At, Piece);
                At += Piece;
            }
        }
        if (AChunk.Error)
            std::rethrow_exception(AChunk.Error);
    };
    // A stop that ends the reading in order closes the file first, and a failing close is
    // the reason then.
    auto CloseFor = [&](const QString &AStop) {
        try {
            File.Close();
        } catch (...) {
            return DroppedReason(std::current_exception());
        }
        return AStop;
    };
    // The writer's part, in stream order: each chunk, then the end of the stream.
    auto Write = [&](TChunk &AChunk) -> QString {
        try {
            if (AChunk.Last)
                return AChunk.CloseFile ? CloseFor(AChunk.Stop) : AChunk.Stop;
            if (FCancelIncoming.load())
                return CloseFor(WhyCancelled);
            SetStage(wsDecrypting);
            if (!AChunk.Opened) {
                if (AChunk.Error)
                    std::rethrow_exception(AChunk.Error);
                return CloseFor(QStringLiteral("a part of it was changed on the way (AES-GCM check failed)"));
            }
            if (AChunk.Flag == 1)
                SetStage(wsDecompressing);
            if (AChunk.InflateInOrder)
                ZDecompressToSink(AChunk.Plain, Put);
            else
                PutOpened(AChunk);
            FIncomingReceived.store(Written);
            SetStage(wsReceiving);
            return QString();
        } catch (const EBeyondAnnounced &) {
            return QStringLiteral("it holds more than the %1 bytes it announced").arg(Number(Size));
        } catch (...) {
            return DroppedReason(std::current_exception());
        }
    };
    {
        TActiveScope Active(FIncomingActive);
        try {
            TChunkPipeline Pipeline(Key, Write, [&AContext] { AContext.Abort(); });
            QString ReadStop;
            bool CloseFile = true;
            try {
                for (qint64 I = 0; I < Chunks && !Pipeline.Stopped(); ++I) {
                    if (FCancelIncoming.load()) {
                        ReadStop = WhyCancelled;
                        break;
                    }
                    const auto Length = static_cast<qint32>(AContext.ReadUInt32BE());
                    const quint32 Flag = AContext.ReadUInt32BE();
                    if (Length < 1 || Length > MaxChunkFrame) {
                        ReadStop = QStringLiteral("the stream framing was invalid");
                        break;
                    }
                    if (!Pipeline.Add(Flag, AContext.ReadExactly(Length)))
                        break;
                }
            } catch (...) {
                ReadStop = DroppedReason(std::current_exception());
                CloseFile = false;
            }
            Stop = Pipeline.Finish(ReadStop, CloseFile);
        } catch (...) {
            Stop = DroppedReason(std::current_exception());
        }
    }

    if (Stop.isEmpty()) {
        SetStage(wsChecksum);
        if (Written != Size)
            Stop = QStringLiteral("only %1 of %2 bytes arrived").arg(Number(Written), Number(Size));
        else if (!Crc.isEmpty() && Crc.compare(Digest.CrcHex(), Qt::CaseInsensitive) != 0)
            Stop = QStringLiteral("the checksum did not match - the file was corrupted in transit");
        else if (Sha.compare(Digest.ShaHex(), Qt::CaseInsensitive) != 0)
            Stop = QStringLiteral("its SHA-256 does not match the signed one - the file was altered");
    }
    if (!Stop.isEmpty()) {
        DoStatus(FailedLine(Name, AFromName, Stop));  // the file goes with File
        AContext.Close();
        SetStage(wsIdle);
        return;
    }
    File.Keep();
    FileReceived(AParts, AFromName, Decoded, File.Path(), ReadAtMs,
                 QStringLiteral("Received file \"%1\" from %2 - %3 bytes saved to %4 (stored unencrypted, like any "
                                "file on this computer)")
                     .arg(Name, AFromName, Number(Written), File.Path()));
}
