#include "chat/ULargeFileSend.h"

#include "chat/UConversationCore.h"
#include "net/UChatCore.h"
#include "net/UChecksum.h"
#include "net/UCompression.h"
#include "net/UCrypto.h"
#include "net/UIdentity.h"
#include "net/UPeerConnection.h"
#include "platform/safefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString CancelText = QStringLiteral("Send cancelled by user");
const QString NoKeyText = QStringLiteral("no identity key known for that station yet");

constexpr int ConnectTimeoutMs = 4000;
// Chunks of one stream between the file and the socket at most, and the bytes they may hold:
// memory stays a few chunks per transfer, whatever the file's size.
constexpr qint64 PipelineBytes = 24 * 1024 * 1024;
// The waits for the receiver's close look at the cancel flag this often.
constexpr int CloseWaitSliceMs = 100;

using TClock = std::chrono::steady_clock;

qint64 NsSince(TClock::time_point AStart)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now() - AStart).count();
}

// Threads that compress and seal a stream's chunks: several chunks deflate at once, leaving
// cores for reading, writing and the receiving side.
int SealWorkers()
{
    return std::clamp(QThread::idealThreadCount() / 2, 1, 4);
}

QString CannotOpen(const QString &APath, int AError)
{
    return QStringLiteral("Cannot open file \"%1\": %2").arg(APath, ErrnoText(AError));
}

QString CannotRead(const QString &APath, int AError)
{
    return QStringLiteral("Cannot read file \"%1\": %2").arg(APath, ErrnoText(AError));
}

int OpenForReading(const QString &APath)
{
    const int Fd = ::open(QFile::encodeName(APath).constData(), O_RDONLY | O_CLOEXEC);
    if (Fd >= 0)
        posix_fadvise(Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return Fd;
}

// A queue of at most ACapacity items between two threads. Close lets the consumer drain what is
// there; Abort stops both sides at once.
template <typename T>
class TBoundedQueue
{
public:
    explicit TBoundedQueue(size_t ACapacity) : FCapacity(std::max<size_t>(ACapacity, 1)) {}

    // False once aborted.
    bool Push(T AItem)
    {
        std::unique_lock<std::mutex> Guard(FLock);
        FSpace.wait(Guard, [this] { return FAborted || FItems.size() < FCapacity; });
        if (FAborted)
            return false;
        FItems.push_back(std::move(AItem));
        FReady.notify_one();
        return true;
    }
    // False at the end: closed and drained, or aborted.
    bool Pop(T &AItem)
    {
        std::unique_lock<std::mutex> Guard(FLock);
        FReady.wait(Guard, [this] { return FAborted || FClosed || !FItems.empty(); });
        if (FAborted || FItems.empty())
            return false;
        AItem = std::move(FItems.front());
        FItems.pop_front();
        FSpace.notify_one();
        return true;
    }
    void Close()
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FClosed = true;
        FReady.notify_all();
    }
    void Abort()
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FAborted = true;
        FItems.clear();
        FReady.notify_all();
        FSpace.notify_all();
    }

private:
    const size_t FCapacity;
    std::mutex FLock;
    std::condition_variable FReady;
    std::condition_variable FSpace;
    std::deque<T> FItems;
    bool FClosed = false;
    bool FAborted = false;
};

using TDigestCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

// The payloads of a file's chunks as the first stream made them (compressed or not), kept for
// the recipients after it: each recipient's frames differ only in the seal, so a chunk is
// compressed once for all of them. The bytes go to an unnamed file in the temporary folder,
// gone with its descriptor; a spool that cannot be made or written is simply not used, and the
// chunks it lacks are compressed again. Any thread.
class TPayloadSpool
{
public:
    explicit TPayloadSpool(qint64 AChunks)
        : FFile(::open(QFile::encodeName(QDir::tempPath()).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)),
          FEntries(FFile.Valid() ? size_t(AChunks) : 0)
    {
    }
    TPayloadSpool(const TPayloadSpool &) = delete;
    TPayloadSpool &operator=(const TPayloadSpool &) = delete;

    bool Usable() const { return FFile.Valid(); }

    // Keeps chunk AIndex's payload; a failure only leaves the chunk out.
    void Put(qint64 AIndex, const QByteArray &APayload, bool ACompressed)
    {
        qint64 At = 0;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            if (FBroken || AIndex < 0 || size_t(AIndex) >= FEntries.size() || FEntries[size_t(AIndex)].At >= 0)
                return;
            At = FEnd;
            FEnd += APayload.size();
        }
        if (!WriteAllAt(FFile.Get(), APayload, At)) {
            std::lock_guard<std::mutex> Guard(FLock);
            FBroken = true;  // the disk is full, most likely: the rest is compressed anew
            return;
        }
        std::lock_guard<std::mutex> Guard(FLock);
        FEntries[size_t(AIndex)] = TEntry{At, APayload.size(), ACompressed};
    }

    // Chunk AIndex's payload into AOut (resized to it), with its flag; false when it is not kept.
    bool Get(qint64 AIndex, QByteArray &AOut, bool &ACompressed)
    {
        TEntry Entry;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            if (AIndex < 0 || size_t(AIndex) >= FEntries.size())
                return false;
            Entry = FEntries[size_t(AIndex)];
        }
        if (Entry.At < 0)
            return false;
        AOut.resize(Entry.Length);
        if (!ReadAllAt(FFile.Get(), AOut, Entry.At))
            return false;
        ACompressed = Entry.Compressed;
        return true;
    }

private:
    struct TEntry
    {
        qint64 At = -1;  // where its payload starts in the spool; -1: not kept
        qint64 Length = 0;
        bool Compressed = false;
    };

    TFd FFile;
    std::mutex FLock;  // guards everything below
    std::vector<TEntry> FEntries;
    qint64 FEnd = 0;
    bool FBroken = false;
};

namespace {

// The frames of one FILE2 stream, made ahead of the writer: a reader thread takes the file in
// chunks, worker threads compress and seal them (each chunk on its own, with its own nonce),
// and Next hands them out strictly in file order. The reader stays at most AWindow chunks
// ahead of the frame taken last. With ASpool, a chunk kept there is taken from it instead of the
// file and only sealed; every other chunk is compressed and kept there. The destructor stops and
// joins every thread.
class TFramePipeline
{
public:
    struct TFrame
    {
        qint64 Offset = 0;  // file offset of the chunk
        qint64 Plain = 0;   // file bytes in it
        QByteArray Head;    // the frame: its head, then the sealed blob
        QByteArray Blob;
    };

    TFramePipeline(const QString &APath, qint64 ASize, int AChunk, const QByteArray &AKey, bool ACompress,
                   int AWorkers, int AWindow, TPayloadSpool *ASpool)
        : FPath(APath), FSize(ASize), FChunk(AChunk), FKey(AKey), FCompress(ACompress), FWindow(AWindow),
          FCount((ASize + AChunk - 1) / AChunk), FSpool(ASpool), FFile(OpenForReading(APath))
    {
        if (!FFile.Valid()) {
            FError = CannotOpen(APath, errno);
            return;
        }
        FReader = std::thread([this] { ReadLoop(); });
        for (int I = 0; I < AWorkers; ++I)
            FWorkers.emplace_back([this] { WorkLoop(); });
    }

    ~TFramePipeline() { Finish(); }
    TFramePipeline(const TFramePipeline &) = delete;
    TFramePipeline &operator=(const TFramePipeline &) = delete;

    // Stops every thread and waits for it.
    void Finish()
    {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            FStopping = true;
        }
        NotifyAll();
        if (FReader.joinable())
            FReader.join();
        for (std::thread &Worker : FWorkers)
            if (Worker.joinable())
                Worker.join();
    }

    // The next frame is there (or the stream failed), so Next will not wait.
    bool FrameReady()
    {
        std::lock_guard<std::mutex> Guard(FLock);
        return !FError.isEmpty() || FDone.count(FNextOut) > 0;
    }

    // The next frame in file order; raises std::runtime_error with the reason when the file could
    // not be read or a chunk not sealed.
    TFrame Next()
    {
        std::unique_lock<std::mutex> Guard(FLock);
        FFrameReady.wait(Guard, [this] { return !FError.isEmpty() || FStopping || FDone.count(FNextOut) > 0; });
        if (!FError.isEmpty())
            throw std::runtime_error(FError.toStdString());
        if (FStopping)
            throw std::runtime_error("the stream was stopped");
        auto Found = FDone.find(FNextOut);
        TFrame Frame = std::move(Found->second);
        FDone.erase(Found);
        ++FNextOut;
        FWindowFree.notify_one();
        return Frame;
    }

    // Each stage's own time so far, in nanoseconds summed over its threads.
    qint64 ReadNs() const { return FReadNs.load(); }
    qint64 CompressNs() const { return FCompressNs.load(); }
    qint64 SealNs() const { return FSealNs.load(); }

private:
    struct TJob
    {
        qint64 Index = 0;
        qint64 Offset = 0;
        qint64 FileBytes = 0;  // of the file, in the chunk
        QByteArray Plain;      // the file bytes, or with Spooled the payload to seal
        bool Spooled = false;
        bool Compressed = false;  // with Spooled: the payload is compressed
    };

    void NotifyAll()
    {
        FWindowFree.notify_all();
        FWorkReady.notify_all();
        FFrameReady.notify_all();
    }

    // A chunk buffer that a worker is done with, or a new one: the same few buffers serve the
    // whole stream rather than a fresh allocation per chunk.
    QByteArray TakeBuffer()
    {
        std::lock_guard<std::mutex> Guard(FLock);
        if (FBuffers.empty())
            return QByteArray(FChunk, Qt::Uninitialized);
        QByteArray Buffer = std::move(FBuffers.back());
        FBuffers.pop_back();
        return Buffer;
    }

    void Fail(const QString &AWhy)
    {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            if (FError.isEmpty())
                FError = AWhy;
            FStopping = true;
        }
        NotifyAll();
    }

    void ReadLoop()
    {
        try {
            for (qint64 Index = 0; Index < FCount; ++Index) {
                {
                    std::unique_lock<std::mutex> Guard(FLock);
                    FWindowFree.wait(Guard, [&] { return FStopping || Index - FNextOut < FWindow; });
                    if (FStopping)
                        return;
                }
                const qint64 Offset = Index * FChunk;
                const qint64 Want = std::min<qint64>(FChunk, FSize - Offset);
                TJob Job{Index, Offset, Want, TakeBuffer()};
                const auto Start = TClock::now();
                Job.Spooled = FSpool && FSpool->Get(Index, Job.Plain, Job.Compressed);
                if (!Job.Spooled) {
                    Job.Plain.resize(Want);
                    const qint64 Got = ReadUpToAt(FFile.Get(), Job.Plain.data(), Want, Offset);
                    if (Got < 0) {
                        Fail(CannotRead(FPath, errno));
                        return;
                    }
                    if (Got < Want) {
                        Fail(QStringLiteral("The file \"%1\" became shorter while it was being sent.").arg(FPath));
                        return;
                    }
                }
                FReadNs += NsSince(Start);
                std::lock_guard<std::mutex> Guard(FLock);
                FJobs.push_back(std::move(Job));
                FWorkReady.notify_one();
            }
            std::lock_guard<std::mutex> Guard(FLock);
            FReadDone = true;
            FWorkReady.notify_all();
        } catch (...) {
            Fail(ExceptionText(std::current_exception()));
        }
    }

    void WorkLoop()
    {
        try {
            for (;;) {
                TJob Job;
                {
                    std::unique_lock<std::mutex> Guard(FLock);
                    FWorkReady.wait(Guard, [this] { return FStopping || FReadDone || !FJobs.empty(); });
                    if (FStopping || FJobs.empty())
                        return;
                    Job = std::move(FJobs.front());
                    FJobs.pop_front();
                }
                TFrame Frame;
                Frame.Offset = Job.Offset;
                Frame.Plain = Job.FileBytes;
                {
                    bool Compressed = Job.Compressed;
                    auto Start = TClock::now();
                    QByteArray Payload = Job.Plain;
                    if (FCompress && !Job.Spooled) {
                        Payload = CompressIfSmaller(Job.Plain, Compressed);
                        FCompressNs += NsSince(Start);
                        if (FSpool)
                            FSpool->Put(Job.Index, Payload, Compressed);
                    }
                    Start = TClock::now();
                    Frame.Blob = AesGcmEncrypt(Payload, FKey);
                    Frame.Head = File2FrameHead(Frame.Blob.size(), Compressed);
                    FSealNs += NsSince(Start);
                }
                std::lock_guard<std::mutex> Guard(FLock);
                if (Job.Plain.isDetached())
                    FBuffers.push_back(std::move(Job.Plain));
                FDone.emplace(Job.Index, std::move(Frame));
                FFrameReady.notify_all();
            }
        } catch (...) {
            Fail(ExceptionText(std::current_exception()));
        }
    }

    const QString FPath;
    const qint64 FSize;
    const qint64 FChunk;
    const QByteArray FKey;
    const bool FCompress;
    const qint64 FWindow;
    const qint64 FCount;
    TPayloadSpool *const FSpool;
    TFd FFile;

    std::mutex FLock;
    std::condition_variable FWindowFree;  // the reader may read another chunk
    std::condition_variable FWorkReady;   // a chunk waits for a worker, or the reading ended
    std::condition_variable FFrameReady;  // a frame is done
    std::deque<TJob> FJobs;
    std::map<qint64, TFrame> FDone;
    std::vector<QByteArray> FBuffers;  // chunk buffers free for the reader
    qint64 FNextOut = 0;  // index of the next frame Next hands out
    bool FReadDone = false;
    bool FStopping = false;
    QString FError;

    std::atomic<qint64> FReadNs{0};
    std::atomic<qint64> FCompressNs{0};
    std::atomic<qint64> FSealNs{0};
    std::thread FReader;
    std::vector<std::thread> FWorkers;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hashing

bool HashFile(const QString &APath, QString &ACrc, QString &ASha, QString &AWhy, const std::function<bool()> &ACancelled)
{
    ACrc.clear();
    ASha.clear();
    AWhy.clear();
    TFd File(OpenForReading(APath));
    if (!File.Valid()) {
        AWhy = CannotOpen(APath, errno);
        return false;
    }
    const qint64 Piece = FileChunkSize();
    const size_t Depth = size_t(std::clamp<qint64>(PipelineBytes / 4 / Piece, 1, 2));
    // Each piece goes to the CRC thread and to the SHA-256 on this thread; it is freed once
    // both are done with it.
    using TPiece = std::shared_ptr<const QByteArray>;
    TBoundedQueue<TPiece> ForCrc(Depth);
    TBoundedQueue<TPiece> ForSha(Depth);
    int ReadError = 0;
    std::thread Reader([&] {
        try {
            for (;;) {
                QByteArray Bytes(Piece, Qt::Uninitialized);
                const qint64 Got = ReadUpTo(File.Get(), Bytes.data(), Piece);
                if (Got < 0) {
                    ReadError = errno;
                    break;
                }
                if (Got == 0)
                    break;
                Bytes.resize(Got);
                const auto Shared = std::make_shared<const QByteArray>(std::move(Bytes));
                if (!ForCrc.Push(Shared) || !ForSha.Push(Shared) || Got < Piece)
                    break;
            }
        } catch (...) {
            ReadError = ENOMEM;
        }
        ForCrc.Close();
        ForSha.Close();
    });
    quint32 Crc = CrcStart();
    std::thread CrcThread([&] {
        TPiece Next;
        while (ForCrc.Pop(Next))
            CrcUpdate(Crc, Next->constData(), Next->size());
    });

    TDigestCtx Sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ShaOk = Sha && EVP_DigestInit_ex(Sha.get(), EVP_sha256(), nullptr) == 1;
    bool Cancelled = false;
    TPiece Next;
    while (ShaOk && ForSha.Pop(Next)) {
        if (ACancelled && ACancelled()) {
            Cancelled = true;
            break;
        }
        ShaOk = EVP_DigestUpdate(Sha.get(), Next->constData(), size_t(Next->size())) == 1;
    }
    Next.reset();
    if (Cancelled || !ShaOk) {
        ForSha.Abort();
        ForCrc.Abort();
    }
    Reader.join();
    CrcThread.join();

    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int DigestLength = 0;
    if (ShaOk && !Cancelled)
        ShaOk = EVP_DigestFinal_ex(Sha.get(), Digest, &DigestLength) == 1;
    if (Cancelled)
        AWhy = CancelText;
    else if (ReadError != 0)
        AWhy = CannotRead(APath, ReadError);
    else if (!ShaOk)
        AWhy = QStringLiteral("SHA-256 is not available.");
    if (!AWhy.isEmpty())
        return false;
    ACrc = CrcFinishHex(Crc);
    ASha = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(Digest), int(DigestLength)).toHex());
    return true;
}

// ---------------------------------------------------------------------------------------------
// The thread

TLargeFileSendThread::TLargeFileSendThread(TChatEngine &AEngine, const QStringList &ATargets,
                                           const QString &AGroupName, const QString &AMsgId,
                                           const QString &AFilePath, QObject *AParent)
    : QThread(AParent), Targets(ATargets), GroupName(AGroupName), MsgId(AMsgId), FilePath(AFilePath),
      TargetCount(int(ATargets.size())), FEngine(AEngine)
{
}

TLargeFileSendThread::~TLargeFileSendThread()
{
    Cancelled.store(true);
    wait();
}

void TLargeFileSendThread::run()
{
    Success = false;
    try {
        if (!IdentityLoaded())
            throw std::runtime_error("This station has no identity key to sign with.");
        qint64 Size = 0;
        {
            TFd File(OpenForReading(FilePath));
            struct stat Info;
            if (!File.Valid() || fstat(File.Get(), &Info) != 0)
                throw std::runtime_error(CannotOpen(FilePath, errno).toStdString());
            Size = Info.st_size;
        }
        if (Size > FileStreamThreshold())
            SendStreamed(Size);
        else
            SendWhole();
    } catch (...) {
        CutShort = Cancelled.load();
        if (!CutShort)
            ErrorMsg = ExceptionText(std::current_exception());
    }
    Success = !CutShort && !Delivered.isEmpty();
    if (CutShort)
        ErrorMsg = CancelText;
    else if (!Success && ErrorMsg.isEmpty())
        ErrorMsg = NotDelivered.isEmpty() ? QStringLiteral("There was no other station to send it to.")
                                          : QStringLiteral("No station received the file: ") + NotDelivered.join(QStringLiteral(", "));
    FStage = wsIdle;
    FEngine.SetStage(wsIdle);
}

void TLargeFileSendThread::SendWhole()
{
    QElapsedTimer Clock;
    Clock.start();
    QByteArray Bytes;
    {
        QFile File(FilePath);
        if (!File.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                QStringLiteral("Cannot open file \"%1\": %2").arg(FilePath, File.errorString()).toStdString());
        Bytes = File.readAll();
        if (File.error() != QFileDevice::NoError)
            throw std::runtime_error(
                QStringLiteral("Cannot read file \"%1\": %2").arg(FilePath, File.errorString()).toStdString());
    }
    RawSize = Bytes.size();
    ReadMs = Clock.restart();

    SkippedCompression = IsAlreadyCompressed(FilePath);
    bool Compressed = false;
    QByteArray Payload = Bytes;
    if (!SkippedCompression) {
        Stage(wsCompressing);
        Payload = CompressIfSmaller(Bytes, Compressed);
    }
    CompressMs = Clock.restart();
    Stage(wsChecksum);
    const QString Crc = Crc32Hex(Bytes);
    Bytes = QByteArray();
    ReadMs += Clock.restart();  // the completion log counts the checksum with the reading

    const QString FileName = QFileInfo(FilePath).fileName();
    const qint64 Block = FileChunkSize();  // cancel is asked between blocks, also without a cap
    Stage(wsSending);
    ServeRecipients([&](const QString &Guid, const TPeerInfo &Peer) {
        Stage(wsEncrypting);
        Clock.restart();
        const QByteArray Sealed = FEngine.SealForPeer(Guid, Payload);
        EncryptMs += Clock.elapsed();
        if (Sealed.isEmpty()) {
            RecipientFailed(Guid, Peer.Name, NoKeyText);
            return false;
        }
        TotalBytes.store(Sealed.size());
        SentBytes.store(0);
        Stage(wsSending);
        Clock.restart();
        std::unique_ptr<TPeerConnection> Connection = Connect(Peer);
        if (!Connection)
            return false;
        const QString Header = FileHeaderLine(FEngine.MyGuid(), GroupName, MsgId, FileName, Compressed, Sealed.size(),
                                              FEngine.HeaderTail(false, QString(), QString(), Crc));
        Connection->WriteLine(FEngine.AuthLine(Guid, Header));
        Connection->WriteLine(Header);
        for (qint64 Done = 0; Done < Sealed.size(); Done += Block) {
            ThrowIfCancelled();
            const qint64 N = std::min(Block, Sealed.size() - Done);
            Connection->Write(QByteArray::fromRawData(Sealed.constData() + Done, N), [this] { return Cancelled.load(); },
                              [this, Done](qint64 AWritten) { WorkProgress(Done + AWritten); });
        }
        AwaitReceiverClose(*Connection);
        TransferMs += Clock.elapsed();
        return true;
    });
}

void TLargeFileSendThread::SendStreamed(qint64 ASize)
{
    ReadMs = 0;
    CompressMs = 0;
    EncryptMs = 0;
    RawSize = ASize;
    TotalBytes.store(ASize);
    SkippedCompression = IsAlreadyCompressed(FilePath);
    const int Chunk = FileChunkSize();  // one chunk size from the start of the send to its end

    Stage(wsChecksum);
    QElapsedTimer Clock;
    Clock.start();
    QString Crc, Sha, Why;
    if (!HashFile(FilePath, Crc, Sha, Why, [this] { return Cancelled.load(); })) {
        ThrowIfCancelled();
        throw std::runtime_error(Why.toStdString());
    }
    // The signed size and hash describe the file as hashed: a file that changed since is not sent.
    if (QFileInfo(FilePath).size() != ASize)
        throw std::runtime_error(
            QStringLiteral("The file \"%1\" changed while it was being read.").arg(FilePath).toStdString());
    ReadMs += Clock.elapsed();

    const qint64 Chunks = (ASize + Chunk - 1) / Chunk;
    const QString FileName = QFileInfo(FilePath).fileName();
    // More than one station to serve: what the first stream compresses is kept for the others.
    const auto Others = std::count_if(Targets.cbegin(), Targets.cend(), [this](const QString &AGuid) {
        return AGuid.compare(FEngine.MyGuid(), Qt::CaseInsensitive) != 0;
    });
    std::unique_ptr<TPayloadSpool> Spool;
    if (!SkippedCompression && Others > 1) {
        Spool = std::make_unique<TPayloadSpool>(Chunks);
        if (!Spool->Usable())
            Spool.reset();
    }
    Stage(wsSending);
    ServeRecipients([&](const QString &Guid, const TPeerInfo &Peer) {
        QByteArray Key, Wrapped;
        if (!FEngine.BeginPeerSession(Guid, Key, Wrapped)) {
            RecipientFailed(Guid, Peer.Name, NoKeyText);
            return false;
        }
        TFile2Header Header;
        Header.SenderGuid = FEngine.MyGuid();
        Header.GroupName = GroupName;
        Header.MsgId = MsgId;
        Header.FileName = FileName;
        Header.Chunks = Chunks;
        Header.Size = ASize;
        Header.WrappedKey = EncodeBase64Bytes(Wrapped);
        Header.Sha = Sha;
        SignFile2Header(Header, Guid);

        Clock.restart();
        std::unique_ptr<TPeerConnection> Connection = Connect(Peer);
        if (!Connection)
            return false;
        const QString Line = File2HeaderLine(Header, FEngine.HeaderTail(false, QString(), QString(), Crc));
        Connection->WriteLine(FEngine.AuthLine(Guid, Line));
        Connection->WriteLine(Line);
        TransferMs += Clock.elapsed();
        StreamTo(*Connection, Key, ASize, Chunk, Spool.get());
        return true;
    });
}

void TLargeFileSendThread::ServeRecipients(const std::function<bool(const QString &, const TPeerInfo &)> &ASend)
{
    CurrentTargetIndex.store(0);
    for (const QString &Guid : Targets) {
        ThrowIfCancelled();
        SentBytes.store(0);  // before the index moves on: never the last recipient's count beside it
        ++CurrentTargetIndex;
        TPeerInfo Peer;
        if (!TakeRecipient(Guid, Peer))
            continue;
        try {
            if (ASend(Guid, Peer))
                Delivered << Guid;
        } catch (...) {
            if (Cancelled.load())
                throw;
            RecipientFailed(Guid, Peer.Name,
                            QStringLiteral("the transfer broke off: ") + ExceptionText(std::current_exception()));
        }
    }
}

void TLargeFileSendThread::StreamTo(TPeerConnection &AConnection, const QByteArray &AKey, qint64 ASize, int AChunk,
                                    TPayloadSpool *ASpool)
{
    // Sealing alone runs at gigabytes a second on one core: two workers keep up with any link,
    // and fewer threads hold fewer buffers.
    const int Workers = SkippedCompression ? std::min(SealWorkers(), 2) : SealWorkers();
    const int Window = int(std::clamp<qint64>(PipelineBytes / AChunk, 2, Workers + 2));
    TFramePipeline Pipeline(FilePath, ASize, AChunk, AKey, !SkippedCompression, Workers, Window, ASpool);
    // The stage times are taken once every thread of the pipeline has stopped, also on a failure.
    struct TTimes
    {
        TFramePipeline &Pipeline;
        TLargeFileSendThread &Thread;
        ~TTimes()
        {
            Pipeline.Finish();
            // The chunk buffers went back to the allocator's per-thread pools; hand them back to
            // the system, so a station that sent a large file does not keep that much more.
            malloc_trim(0);
            Thread.ReadMs += Pipeline.ReadNs() / 1000000;
            Thread.CompressMs += Pipeline.CompressNs() / 1000000;
            Thread.EncryptMs += Pipeline.SealNs() / 1000000;
        }
    } Times{Pipeline, *this};

    const auto Cancel = [this] { return Cancelled.load(); };
    QElapsedTimer Clock;
    for (qint64 Offset = 0; Offset < ASize;) {
        ThrowIfCancelled();
        // Waiting for a frame: the pipeline's compressing or sealing is what holds the stream up.
        if (!Pipeline.FrameReady())
            Stage(SkippedCompression ? wsEncrypting : wsCompressing);
        const TFramePipeline::TFrame Frame = Pipeline.Next();
        Stage(wsSending);
        const qint64 ChunkStart = Frame.Offset;
        const qint64 N = Frame.Plain;
        const qint64 HeadLen = Frame.Head.size();
        const qint64 FrameLen = HeadLen + Frame.Blob.size();
        Clock.start();
        // The head and the blob in two writes: the blob is never copied behind its head.
        AConnection.Write(Frame.Head, Cancel);
        AConnection.Write(Frame.Blob, Cancel, [this, ChunkStart, N, HeadLen, FrameLen](qint64 AWritten) {
            SentBytes.store(ChunkStart + (HeadLen + AWritten) * N / FrameLen);
        });
        TransferMs += Clock.elapsed();
        Offset += N;
        SentBytes.store(Offset);
    }
    Clock.start();
    AwaitReceiverClose(AConnection);
    TransferMs += Clock.elapsed();
}

bool TLargeFileSendThread::TakeRecipient(const QString &AGuid, TPeerInfo &APeer)
{
    // A chat's recipients may include this station itself (a group it belongs to).
    if (AGuid.compare(FEngine.MyGuid(), Qt::CaseInsensitive) == 0)
        return false;
    if (!FEngine.TryGetPeer(AGuid, APeer)) {
        RecipientFailed(AGuid, QString(), QStringLiteral("offline"));
        return false;
    }
    return true;
}

void TLargeFileSendThread::RecipientFailed(const QString &AGuid, const QString &AName, const QString &AWhy)
{
    const QString Name = AName.isEmpty() ? TConversationCore::StationLabel(AGuid) : AName;
    NotDelivered << Name + QStringLiteral(" (") + AWhy + QLatin1Char(')');
    if (OnRecipientFailed)
        OnRecipientFailed(AGuid, Name, AWhy);
}

std::unique_ptr<TPeerConnection> TLargeFileSendThread::Connect(const TPeerInfo &APeer)
{
    QString Why;
    std::unique_ptr<TPeerConnection> Connection = FEngine.ConnectToPeer(APeer, ConnectTimeoutMs, Why);
    if (!Connection)
        RecipientFailed(APeer.Guid, APeer.Name, QStringLiteral("not reachable: ") + Why);
    return Connection;
}

void TLargeFileSendThread::WorkProgress(qint64 AWritten)
{
    SentBytes.store(AWritten);
    ThrowIfCancelled();
}

void TLargeFileSendThread::AwaitReceiverClose(TPeerConnection &AConnection)
{
    const int Fd = AConnection.Fd();
    ::shutdown(Fd, SHUT_WR);
    QElapsedTimer Clock;
    Clock.start();
    char Sink[512];
    // Every byte is out: a cancel now cuts nothing, the station takes the file either way.
    while (Clock.elapsed() < AConnection.WriteTimeout()) {
        pollfd Poll{Fd, POLLIN, 0};
        const int Ready = ::poll(&Poll, 1, CloseWaitSliceMs);
        if (Ready < 0 && errno != EINTR)
            throw EConnectionError(cekSystem, ErrnoText(errno));
        if (Ready <= 0)
            continue;
        const ssize_t Got = ::recv(Fd, Sink, sizeof Sink, MSG_DONTWAIT);
        if (Got == 0)
            return;  // it read every byte and closed
        if (Got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            throw EConnectionError(cekSystem, ErrnoText(errno));
        // Anything it writes is no part of the exchange and is passed over.
    }
    throw EConnectionError(cekTimedOut, QStringLiteral("the station did not end the transfer after the last byte"));
}

void TLargeFileSendThread::ThrowIfCancelled() const
{
    if (Cancelled.load())
        throw EConnectionError(cekCancelled, CancelText);
}

void TLargeFileSendThread::Stage(TWorkStage AStage)
{
    if (AStage == FStage)
        return;
    FStage = AStage;
    FEngine.SetStage(AStage);
}
