// File reception: a chat file arrives whole, sealed for this station as one payload behind a
// FILE header, or as a FILE2 stream of chunks sealed under a transfer key whose description
// (size, SHA-256, stamp, wrapped key) the sender signed in the header. Both run on the
// connection's thread after the AUTH check, write into the download folder under a temporary
// name and give the file, once whole, checked and on the disk, a name that no file there has
// yet (never replacing one); they keep the progress values current and end in one log line. A
// failure leaves no file behind, and a reception cut off by the end of the program leaves only
// the temporary file, which the next start removes. A received file is stored as a plain file.
// TFileReception (UChatFiles.h) does it all; the engine owns one and hands it each header.
//
// FILE2 chunk frame: length L (signed 32-bit big-endian, 1 to 9,437,184), flag (32-bit
// big-endian, 1 = the plaintext is zlib-compressed), then L bytes of sealed blob.
//
// A FILE2 reception runs as a pipeline so that reading, opening, inflating, writing and
// hashing overlap: the connection's thread reads frames into buffers it reuses, a few workers
// open them in place and inflate several chunks at once (and take each chunk's CRC), one writer
// writes the chunks in stream order and one hasher takes the same chunks beside it for the
// SHA-256 (which goes in order too). A window of frames in flight bounds the memory to a few chunks; a chunk's buffer
// goes back to the reader once it is both written and hashed. The writer meets every chunk, and
// every early end of the reading, in stream order, so the first failure in the stream is the one
// reported, as if one thread did it all; the end is taken only once the hasher caught up.

#include "net/UChatFiles.h"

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
#include <QFileInfo>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTime>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const QString ReceivedBin = QStringLiteral("received.bin");
// A file on its way in: the prefix, the random token in lower-case hexadecimal, the suffix.
const QString ReceivingPrefix = QStringLiteral(".kelvor-receiving-");
const QString ReceivingSuffix = QStringLiteral(".part");
constexpr int ReceivingDigits = 16;
constexpr int ReceivingNameTries = 16;  // random names tried before the folder counts as refusing

// FILE2 frames: an 8 MiB chunk that did not compress, sealed, is the largest a sender writes.
constexpr qint64 MaxChunkFrame = 9437184;
// The single-shot form reads its payload in pieces of this size.
constexpr qint64 ReadPieceBytes = 65536;
// Room a sealed payload needs around its content: the wrapped key, the signature and the
// stamp with their length prefixes (a real payload needs well under 1 KiB).
constexpr qint64 SealOverheadMax = 65536;
// Numbered names tried after the time-stamped one before the folder counts as full.
constexpr int NumberedNamesMax = 1000;
// FILE2 pipeline: at most this many workers and frames in flight (read, not yet written and
// hashed), and at most this many bytes in flight (sealed, and inflated) unless the window holds
// fewer than PipelineFramesMin frames: two large chunks may pass the byte limit, so the next
// frame is read while one is opened and written. Ten chunks of the usual size ride out a
// stage that loses its core for a while. The buffers of chunks done with are kept for the next
// ones while they and the window stay within the byte limit, or two of the largest chunks.
constexpr int PipelineWorkersMax = 4;
constexpr int PipelineFramesMin = 2;
constexpr int PipelineFramesMax = 6 * PipelineWorkersMax;
constexpr qint64 PipelineBytesMax = 10485760;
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

// The reception counts as active for the life of this object.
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

// A buffer of a FILE2 pipeline, kept from chunk to chunk: a frame as read, or what a chunk
// inflates to. Mapped straight from the system, so a buffer dropped goes back whole at once
// instead of staying in a heap of the allocator's; filled before it is read, never cleared.
class TBuffer
{
public:
    TBuffer() = default;
    // Raises std::bad_alloc when the system has no room.
    explicit TBuffer(qint64 ACapacity) : FCapacity(std::max<qint64>(ACapacity, 1))
    {
        void *Mapped = ::mmap(nullptr, size_t(FCapacity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (Mapped == MAP_FAILED)
            throw std::bad_alloc();
        FData = static_cast<char *>(Mapped);
    }
    ~TBuffer()
    {
        if (FData)
            ::munmap(FData, size_t(FCapacity));
    }
    TBuffer(TBuffer &&AOther) noexcept
        : FData(std::exchange(AOther.FData, nullptr)), FCapacity(std::exchange(AOther.FCapacity, 0))
    {
    }
    TBuffer &operator=(TBuffer &&AOther) noexcept
    {
        std::swap(FData, AOther.FData);
        std::swap(FCapacity, AOther.FCapacity);
        return *this;
    }
    char *Data() const { return FData; }
    qint64 Capacity() const { return FData ? FCapacity : 0; }

private:
    char *FData = nullptr;
    qint64 FCapacity = 0;
};

// Hands out a buffer of at least the given size, from those kept or new.
using TTakeBuffer = std::function<TBuffer(qint64)>;

// One frame of a FILE2 stream on its way to the file, or the end of the stream.
struct TChunk
{
    // Set by the connection's thread.
    quint32 Flag = 0;
    TBuffer Frame;              // the sealed chunk, opened in place
    qint64 FrameBytes = 0;
    bool Last = false;          // the end of the stream: nothing follows
    QString Stop;               // with Last: why the reading ended early; empty when it did not
    bool CloseFile = false;     // with Last: the file is flushed before the end is reported

    // Set by a worker; read by the writer and the hasher once Done.
    bool Done = false;          // guarded by the pipeline's lock
    bool Opened = false;
    const char *Plain = nullptr;  // the opened bytes, inside Frame
    qint64 PlainBytes = 0;
    bool InflateInOrder = false;  // the writer inflates Plain itself
    TBuffer Inflated;           // a compressed chunk's file bytes
    qint64 InflatedBytes = 0;
    std::vector<int> Pieces;    // inflated: the pieces as zlib handed them out, in order
    quint32 Crc = CrcStart();   // running CRC of the file bytes
    std::exception_ptr Error;   // what stopped the work, after the file bytes
    qint64 Counted = 0;  // what it counts in the window (its buffers, the room it inflates into); the lock

    // The writer and the hasher are done with it. Guarded by the pipeline's lock.
    bool Written = false;
    bool Hashed = false;

    // The chunk's file bytes: the opened ones, or what they inflated to.
    const char *Out() const { return Flag == 1 ? Inflated.Data() : Plain; }
    qint64 OutBytes() const { return Flag == 1 ? InflatedBytes : PlainBytes; }
};

// Opens a chunk in place under the transfer key and inflates it when its flag says so (into a
// buffer from ATake), taking the CRC of the result. AInflated: the most a chunk of this stream
// inflated to so far, room made at once so the output does not grow by copies. Never raises: a
// failure is left in the chunk for the writer.
void OpenChunk(TChunk &AChunk, const QByteArray &AKey, std::atomic<qint64> &AInflated, const TTakeBuffer &ATake)
{
    try {
        const qsizetype Length = AesGcmDecryptInPlace(AChunk.Frame.Data(), AChunk.FrameBytes, AKey);
        AChunk.Opened = Length > 0;
        if (!AChunk.Opened)
            return;
        AChunk.Plain = AChunk.Frame.Data() + SealedBlobBodyAt;
        AChunk.PlainBytes = Length;
        if (AChunk.Flag != 1) {
            CrcUpdate(AChunk.Crc, AChunk.Plain, Length);
            return;
        }
        AChunk.Inflated = ATake(std::clamp<qint64>(AInflated.load(), 65536, WorkerInflateMax));
        try {
            ZDecompressToSink(QByteArray::fromRawData(AChunk.Plain, Length), [&](const char *AData, int ALength) {
                const qint64 Size = AChunk.InflatedBytes + ALength;
                if (Size > WorkerInflateMax)
                    throw EInflateInOrder();
                if (Size > AChunk.Inflated.Capacity()) {
                    TBuffer Larger = ATake(std::min(std::max(Size, 2 * AChunk.Inflated.Capacity()), WorkerInflateMax));
                    std::memcpy(Larger.Data(), AChunk.Inflated.Data(), size_t(AChunk.InflatedBytes));
                    AChunk.Inflated = std::move(Larger);
                }
                std::memcpy(AChunk.Inflated.Data() + AChunk.InflatedBytes, AData, size_t(ALength));
                AChunk.InflatedBytes = Size;
                AChunk.Pieces.push_back(ALength);
                CrcUpdate(AChunk.Crc, AData, ALength);
            });
            qint64 Seen = AInflated.load();
            while (AChunk.InflatedBytes > Seen && !AInflated.compare_exchange_weak(Seen, AChunk.InflatedBytes)) {
            }
        } catch (const EInflateInOrder &) {
            AChunk.Inflated = TBuffer();
            AChunk.InflatedBytes = 0;
            AChunk.Pieces.clear();
            AChunk.Crc = CrcStart();
            AChunk.InflateInOrder = true;
        }
    } catch (...) {
        AChunk.Error = std::current_exception();
    }
}

// The stages of one FILE2 reception behind its connection. The connection's thread takes a
// chunk with room for a frame (Reserve), reads the frame into it and hands it in (Add), and
// then the end of the stream (Finish); workers, started as frames arrive, open and inflate
// them; one writer takes each chunk and the end in stream order to AWrite, whose non-empty
// result stops the transfer (AOnStop runs first, so a connection thread blocked in a read gets
// free); one hasher hands each chunk that opened whole to AHash, in stream order, beside the
// writer. A chunk the writer inflates itself, and the end, wait for the hasher to catch up
// (AWrite may then add to the digest itself). Reserve waits while the window of frames in
// flight is full. Every thread is joined by the destructor, however the transfer ended.
class TChunkPipeline
{
public:
    TChunkPipeline(const QByteArray &AKey, std::function<QString(TChunk &)> AWrite,
                   std::function<void(TChunk &)> AHash, std::function<void()> AOnStop)
        : FKey(AKey), FWrite(std::move(AWrite)), FHash(std::move(AHash)), FOnStop(std::move(AOnStop))
    {
        const int Cores = int(std::thread::hardware_concurrency());
        FWorkersMax = std::clamp(Cores / 2, 2, PipelineWorkersMax);
        FWriter = std::thread([this] {
            Named("file2 write");
            WriterLoop();
        });
        try {
            FHasher = std::thread([this] {
                Named("file2 hash");
                HasherLoop();
            });
        } catch (...) {
            Close();
            throw;
        }
    }
    ~TChunkPipeline() { Close(); }
    TChunkPipeline(const TChunkPipeline &) = delete;
    TChunkPipeline &operator=(const TChunkPipeline &) = delete;

    // The writer stopped: further frames are not wanted.
    bool Stopped()
    {
        std::lock_guard<std::mutex> Guard(FLock);
        return FStopped;
    }

    // A chunk with room for a frame of ABytes with the flag AFlag, once the window has room for
    // it; null when the writer stopped. A compressed frame counts what it will inflate to as
    // well: as much as the largest chunk of the stream so far, or the most a worker inflates.
    std::unique_ptr<TChunk> Reserve(qint64 ABytes, quint32 AFlag)
    {
        auto Chunk = std::make_unique<TChunk>();
        Chunk->Flag = AFlag;
        const qint64 Inflated = FInflated.load();
        Chunk->Counted = ABytes + (AFlag != 1 ? 0 : Inflated > 0 ? std::min(Inflated, WorkerInflateMax) : WorkerInflateMax);
        {
            std::unique_lock<std::mutex> Guard(FLock);
            FRoom.wait(Guard, [&] {
                return FStopped || FOrder.size() < size_t(PipelineFramesMin)
                    || (FOrder.size() < size_t(PipelineFramesMax)
                        && FInFlightBytes + Chunk->Counted <= PipelineBytesMax);
            });
            if (FStopped)
                return nullptr;
        }
        Chunk->Frame = Take(ABytes);
        Chunk->FrameBytes = ABytes;
        Chunk->Counted += Chunk->Frame.Capacity() - ABytes;  // a kept buffer may be larger than the frame
        return Chunk;
    }

    // Hands in a chunk from Reserve with its frame read. False when the writer stopped. Raises
    // std::system_error when not even one worker can be started.
    bool Add(std::unique_ptr<TChunk> AChunk)
    {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            if (FStopped)
                return false;
            if (FIdleWorkers == 0 && FWorkers.size() < size_t(FWorkersMax)) {
                try {
                    FWorkers.emplace_back([this] {
                        Named("file2 open");
                        WorkerLoop();
                    });
                } catch (...) {
                    if (FWorkers.empty())
                        throw;  // the ones already running go on
                }
            }
            FInFlightBytes += AChunk->Counted;
            FToOpen.push_back(AChunk.get());
            FOrder.push_back(std::move(AChunk));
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
    // The smallest buffer kept that holds ABytes, else a new one.
    TBuffer Take(qint64 ABytes)
    {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            auto Best = FFree.end();
            for (auto It = FFree.begin(); It != FFree.end(); ++It)
                if (It->Capacity() >= ABytes && (Best == FFree.end() || It->Capacity() < Best->Capacity()))
                    Best = It;
            if (Best != FFree.end()) {
                TBuffer Kept = std::move(*Best);
                FFree.erase(Best);
                FFreeBytes -= Kept.Capacity();
                return Kept;
            }
        }
        return TBuffer(ABytes);
    }

    // Keeps a buffer for later chunks while those kept and the window together stay within the
    // byte limit, or the room of the fewest frames the window holds; the rest goes back to the
    // system at once. Under the lock.
    void Keep(TBuffer &ABuffer)
    {
        const qint64 Limit = std::max(PipelineBytesMax, PipelineFramesMin * FLargestCounted);
        if (ABuffer.Capacity() > 0 && FFreeBytes + FInFlightBytes + ABuffer.Capacity() <= Limit) {
            FFreeBytes += ABuffer.Capacity();
            FFree.push_back(std::move(ABuffer));
        }
    }

    // Each stage's thread shows by name in the system's tools (at most 15 characters).
    static void Named(const char *AName) { pthread_setname_np(pthread_self(), AName); }

    void Close()
    {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            FClosing = true;
        }
        FWork.notify_all();
        FWritable.notify_all();
        FHashable.notify_all();
        FRoom.notify_all();
        if (FWriter.joinable())
            FWriter.join();
        if (FHasher.joinable())
            FHasher.join();
        for (std::thread &Worker : FWorkers)
            Worker.join();
        FWorkers.clear();
    }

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
            OpenChunk(*Chunk, FKey, FInflated, [this](qint64 ABytes) { return Take(ABytes); });  // the chunk stays in FOrder until it was written and hashed
            {
                std::lock_guard<std::mutex> Guard(FLock);
                Chunk->Done = true;
                const qint64 Counted = Chunk->Frame.Capacity() + Chunk->Inflated.Capacity();
                FInFlightBytes += Counted - Chunk->Counted;
                Chunk->Counted = Counted;
                FLargestCounted = std::max(FLargestCounted, Counted);
            }
            FWritable.notify_one();
            FHashable.notify_one();
        }
    }

    // The next chunk to write is opened, and, when it is the end or one the writer inflates
    // itself, the hasher has taken every chunk before it.
    bool NextWritable() const
    {
        if (FWrittenCount >= FOrder.size())
            return false;
        const TChunk &Next = *FOrder[FWrittenCount];
        return Next.Done && ((!Next.Last && !Next.InflateInOrder) || FHashedCount >= FWrittenCount);
    }

    // The next chunk to hash is opened; one the writer inflates (and hashes) itself is passed
    // over once it is written. The end is never taken: the writer ends the hasher.
    bool NextHashable() const
    {
        if (FHashedCount >= FOrder.size())
            return false;
        const TChunk &Next = *FOrder[FHashedCount];
        return Next.Done && !Next.Last && (!Next.InflateInOrder || Next.Written);
    }

    void WriterLoop()
    {
        for (;;) {
            TChunk *Chunk = nullptr;
            std::exception_ptr HashFailed;
            {
                std::unique_lock<std::mutex> Guard(FLock);
                FWritable.wait(Guard, [this] { return FClosing || NextWritable(); });
                if (FClosing)
                    return;
                Chunk = FOrder[FWrittenCount].get();
                HashFailed = FHashFailed;
            }
            QString Stop;
            try {
                if (HashFailed)
                    std::rethrow_exception(HashFailed);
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
            std::vector<std::unique_ptr<TChunk>> Taken;  // freed outside the lock
            {
                std::lock_guard<std::mutex> Guard(FLock);
                Chunk->Written = true;
                ++FWrittenCount;
                if (End) {
                    FStopped = true;
                    FStopReason = Stop;
                }
                Release(Taken);
            }
            FHashable.notify_one();
            FRoom.notify_all();
            if (End) {
                FWork.notify_all();
                return;
            }
        }
    }

    // Hands every chunk that opened whole to AHash in stream order, beside the writer: what a
    // chunk that fails adds to the digest does not matter, the transfer stops at it.
    void HasherLoop()
    {
        for (;;) {
            TChunk *Chunk = nullptr;
            {
                std::unique_lock<std::mutex> Guard(FLock);
                FHashable.wait(Guard, [this] { return FClosing || FStopped || NextHashable(); });
                if (FClosing || FStopped)
                    return;  // the end waits for the hasher: a stop needs no digest
                Chunk = FOrder[FHashedCount].get();
            }
            std::exception_ptr Failed;
            if (Chunk->Opened && !Chunk->InflateInOrder && !Chunk->Error) {
                try {
                    FHash(*Chunk);
                } catch (...) {
                    Failed = std::current_exception();
                }
            }
            std::vector<std::unique_ptr<TChunk>> Taken;  // freed outside the lock
            {
                std::lock_guard<std::mutex> Guard(FLock);
                if (Failed && !FHashFailed)
                    FHashFailed = Failed;  // the writer stops at its next chunk, the end at the latest
                Chunk->Hashed = true;
                ++FHashedCount;
                Release(Taken);
            }
            FWritable.notify_one();
            FRoom.notify_all();
        }
    }

    // Chunks at the front that are written and hashed leave the window; their buffers go back
    // to the reader (up to the byte limit), the chunks themselves to ATaken. Under the lock.
    void Release(std::vector<std::unique_ptr<TChunk>> &ATaken)
    {
        while (!FOrder.empty() && FOrder.front()->Written && FOrder.front()->Hashed) {
            std::unique_ptr<TChunk> Chunk = std::move(FOrder.front());
            FOrder.pop_front();
            --FWrittenCount;
            --FHashedCount;
            FInFlightBytes -= Chunk->Counted;
            Keep(Chunk->Frame);
            Keep(Chunk->Inflated);
            ATaken.push_back(std::move(Chunk));
        }
    }

    const QByteArray FKey;
    const std::function<QString(TChunk &)> FWrite;
    const std::function<void(TChunk &)> FHash;
    const std::function<void()> FOnStop;
    int FWorkersMax = 2;
    std::atomic<qint64> FInflated{0};  // the largest inflated chunk so far

    std::mutex FLock;                       // guards everything below
    std::condition_variable FWork;          // workers: a frame to open, or the end
    std::condition_variable FWritable;      // writer: the next chunk is ready
    std::condition_variable FHashable;      // hasher: a written chunk to hash
    std::condition_variable FRoom;          // connection: room in the window, or the writer done
    std::deque<std::unique_ptr<TChunk>> FOrder;  // read and not yet written and hashed, in stream order
    size_t FWrittenCount = 0;                    // of those, the ones written (all at the front)
    size_t FHashedCount = 0;                     // and the ones hashed (all at the front)
    std::deque<TChunk *> FToOpen;                // of those, the ones no worker has taken yet
    std::vector<TBuffer> FFree;                  // buffers of chunks done with
    qint64 FFreeBytes = 0;
    qint64 FInFlightBytes = 0;
    qint64 FLargestCounted = 0;  // the most one opened chunk counted in the window
    int FIdleWorkers = 0;
    bool FStopped = false;  // the writer took the end or stopped the transfer
    bool FClosing = false;  // the destructor runs
    QString FStopReason;
    std::exception_ptr FHashFailed;
    std::vector<std::thread> FWorkers;
    std::thread FWriter;
    std::thread FHasher;
};

// Reads up to AChunks frames from AConnection into APipeline until the writer stops it or a
// cancel comes. Why the reading ended early, empty when it did not. ACloseFile turns false when
// reading failed: that reason stands, whatever flushing the file would have said.
QString ReadFrames(TPeerConnection &AConnection, qint64 AChunks, TChunkPipeline &APipeline,
                   const std::atomic<bool> &ACancel, bool &ACloseFile)
{
    try {
        for (qint64 I = 0; I < AChunks && !APipeline.Stopped(); ++I) {
            if (ACancel.load())
                return WhyCancelled;
            const auto Length = static_cast<qint32>(AConnection.ReadUInt32BE());
            const quint32 Flag = AConnection.ReadUInt32BE();
            if (Length < 1 || Length > MaxChunkFrame)
                return QStringLiteral("the stream framing was invalid");
            std::unique_ptr<TChunk> Chunk = APipeline.Reserve(Length, Flag);
            if (!Chunk)
                break;
            AConnection.ReadExactlyInto(Chunk->Frame.Data(), Length);
            if (!APipeline.Add(std::move(Chunk)))
                break;
        }
    } catch (...) {
        ACloseFile = false;
        return DroppedReason(std::current_exception());
    }
    return QString();
}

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

bool IsReceivingFileName(const QString &AName)
{
    if (AName.size() != ReceivingPrefix.size() + ReceivingDigits + ReceivingSuffix.size()
        || !AName.startsWith(ReceivingPrefix) || !AName.endsWith(ReceivingSuffix))
        return false;
    const QStringView Digits = QStringView(AName).mid(ReceivingPrefix.size(), ReceivingDigits);
    return std::all_of(Digits.begin(), Digits.end(), [](QChar C) {
        return (C >= QLatin1Char('0') && C <= QLatin1Char('9')) || (C >= QLatin1Char('a') && C <= QLatin1Char('f'));
    });
}

int CreateReceivingFile(const QString &ADir, QString &APath, int &AError)
{
    APath.clear();
    AError = 0;
    if (ADir.isEmpty()) {
        AError = ENOENT;
        return -1;
    }
    const QDir Dir(ADir);
    const auto Names = [&Dir](int AIndex) {
        if (AIndex >= ReceivingNameTries)
            return QString();
        const quint64 Token = QRandomGenerator::system()->generate64();
        return Dir.filePath(ReceivingPrefix + QStringLiteral("%1").arg(Token, ReceivingDigits, 16, QLatin1Char('0'))
                            + ReceivingSuffix);
    };
    const int Fd = CreateFirstFreeFile(Names, APath, AError);
    if (Fd >= 0 && ::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        AError = errno;
        ::close(Fd);
        ::unlink(QFile::encodeName(APath).constData());
        APath.clear();
        return -1;
    }
    return Fd;
}

bool NameReceivedFile(const QString &ATempPath, const QString &AName, const QTime &ANow, QString &APath, int &AError)
{
    APath.clear();
    AError = 0;
    if (AName.isEmpty() || AName == QLatin1String(".") || AName == QLatin1String("..")
        || AName.contains(QLatin1Char('/')) || AName.contains(QChar(0))) {
        AError = EINVAL;
        return false;
    }
    const qsizetype Dot = AName.lastIndexOf(QLatin1Char('.'));
    const QString Extension = Dot < 0 ? QString() : AName.mid(Dot);
    const QString Stamped =
        (Dot < 0 ? AName : AName.left(Dot)) + QLatin1Char('_') + ANow.toString(QStringLiteral("hhmmsszzz"));
    const QDir Dir = QFileInfo(ATempPath).dir();
    for (int Index = IsReceivingFileName(AName) ? 1 : 0; Index <= NumberedNamesMax; ++Index) {
        QString Name = AName;
        if (Index == 1)
            Name = Stamped + Extension;
        else if (Index > 1)
            Name = Stamped + QLatin1Char('_') + Number(Index) + Extension;
        const QString Path = Dir.filePath(Name);
        if (RenameNoReplace(ATempPath, Path, AError)) {
            SyncFolderOf(Path);
            APath = Path;
            return true;
        }
        if (AError != EEXIST)
            return false;
    }
    return false;  // EEXIST: every name is taken
}

int RemoveUnfinishedReceptions(const QString &ADir)
{
    if (ADir.isEmpty())
        return 0;
    int Removed = 0;
    const QDir Dir(ADir);
    for (const QString &Name : Dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (!IsReceivingFileName(Name))
            continue;
        const QByteArray Path = QFile::encodeName(Dir.filePath(Name));
        TFd Fd(::open(Path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat Info;
        // A reception under way, in this copy or another one on the same folder, holds the lock.
        if (!Fd.Valid() || ::fstat(Fd.Get(), &Info) != 0 || !S_ISREG(Info.st_mode)
            || ::flock(Fd.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::unlink(Path.constData()) == 0)
            ++Removed;
    }
    return Removed;
}

struct TFileDigest::TState
{
    quint32 Crc = CrcStart();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Sha{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    QString ShaHex;  // set when the computation ended
    // The bytes come from a chunk a worker just opened, on another core.
    void AddSha(const char *AData, qint64 ACount)
    {
        if (!ShaHex.isEmpty())
            return;
        if (!DigestUpdatePrefetched(Sha.get(), AData, ACount))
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
// One reception

struct TFileReception::TTransfer
{
    TTransfer(const QStringList &AParts, const QString &AFromName)
        : ReadAtMs(UtcNowMs()), Parts(AParts), FromName(AFromName), FromGuid(AParts.at(1)),
          Crc(TailValue(AParts, QStringLiteral("crc")))
    {
    }
    const qint64 ReadAtMs;     // when the header was read, against the sender's "ts"
    const QStringList &Parts;  // the header's fields
    const QString &FromName;
    const QString FromGuid;    // field 1
    const QString Crc;         // the CRC-32 the sender took of the file; empty when none
    QString Decoded;           // field 5 decoded
    QString Name;              // what the file is saved as
    // FILE2: the description the sender signed, and the transfer key it wraps for this station.
    qint64 Chunks = 0;
    qint64 Size = 0;
    QString Sha;
    QByteArray Key;
};

// A received file on its way to disk: made new under a temporary name by CreateReceivingFile,
// given its own name by Keep once it is whole and checked, and removed again unless it was kept,
// so a reception that fails at any point leaves nothing behind. The descriptor stays open (and
// the temporary file locked) until the file is kept or gone.
class TFileReception::TReceivedFile
{
public:
    TReceivedFile() = default;
    TReceivedFile(const TReceivedFile &) = delete;
    TReceivedFile &operator=(const TReceivedFile &) = delete;
    ~TReceivedFile()
    {
        if (!FKept && !FPath.isEmpty())
            ::unlink(QFile::encodeName(FPath).constData());  // a failure to delete is ignored
        if (FFd >= 0)
            ::close(FFd);
    }

    // False with the reason and the path that was meant.
    bool Create(const QString &ADir, const QString &AName, QString &AWhy, QString &AMeant)
    {
        int Error = 0;
        FName = AName;
        FFd = CreateReceivingFile(ADir, FPath, Error);
        AWhy = FFd >= 0 ? QString() : ErrnoText(Error);
        AMeant = QDir(ADir).filePath(AName);
        return FFd >= 0;
    }
    bool Created() const { return !FPath.isEmpty(); }
    QString Path() const { return FPath; }

    // Raise std::runtime_error with the system's reason (also for a run the disk refused).
    void Write(const char *AData, qint64 ALength)
    {
        if (!WriteAllToFd(FFd, QByteArray::fromRawData(AData, ALength)))
            throw std::runtime_error(ErrnoText(errno).toStdString());
        FWrittenTo += ALength;
        ForgetWritten();
    }
    // Everything written is on the disk before the file can be kept (and its receipt leave).
    void Flush()
    {
        if (FFd >= 0 && ::fdatasync(FFd) != 0)
            throw std::runtime_error(ErrnoText(errno).toStdString());
    }
    // The whole, checked and flushed file gets its own name; false with the reason and the
    // path that was meant (the temporary file stays to be removed).
    bool Keep(QString &AWhy, QString &AMeant)
    {
        QString Named;
        int Error = 0;
        if (!NameReceivedFile(FPath, FName, QTime::currentTime(), Named, Error)) {
            AWhy = ErrnoText(Error);
            AMeant = QFileInfo(FPath).dir().filePath(FName);
            return false;
        }
        FPath = Named;
        FKept = true;
        const int Fd = std::exchange(FFd, -1);
        if (Fd >= 0)
            ::close(Fd);  // flushed already: a close has nothing left to report
        return true;
    }

    // Creates the file and inflates AZipped into it, counting the bytes in ABytes: the CRC of
    // what was written. Raises on any failure.
    QString CreateInflated(const QString &ADir, const QString &AName, const QByteArray &AZipped, qint64 &ABytes)
    {
        QString Why, Meant;
        if (!Create(ADir, AName, Why, Meant))
            throw std::runtime_error(QStringLiteral("cannot create %1: %2").arg(Meant, Why).toStdString());
        quint32 Running = CrcStart();
        ZDecompressToSink(AZipped, [&](const char *AData, int ALength) {
            Write(AData, ALength);
            CrcUpdate(Running, AData, ALength);
            ABytes += ALength;
        });
        Flush();
        return CrcFinishHex(Running);
    }
    // Creates the file with AContent; false with the reason and the path that was meant.
    bool CreateWhole(const QString &ADir, const QString &AName, const QByteArray &AContent, QString &AWhy,
                     QString &AMeant)
    {
        try {
            if (!Create(ADir, AName, AWhy, AMeant))
                throw std::runtime_error(AWhy.toStdString());
            Write(AContent.constData(), AContent.size());
            Flush();
            return true;
        } catch (...) {
            AWhy = ExceptionText(std::current_exception());
            return false;
        }
    }

private:
    // A large file goes to the disk as it arrives, and what is on the disk leaves the page
    // cache: written far behind, it would first fill the memory with dirty pages and then stall
    // the writer while the system writes them all back. The file keeps at most a few runs of
    // CacheRun bytes in the cache; on a file system with no disk behind it, nothing changes.
    void ForgetWritten()
    {
        if (FWrittenTo - FStartedTo >= CacheRun) {
            ::sync_file_range(FFd, FStartedTo, FWrittenTo - FStartedTo, SYNC_FILE_RANGE_WRITE);
            FStartedTo = FWrittenTo;
        }
        if (FStartedTo - FForgottenTo >= 2 * CacheRun) {
            const qint64 Upto = FStartedTo - CacheRun;  // the last run may still be on its way
            if (::sync_file_range(FFd, FForgottenTo, Upto - FForgottenTo,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0
                && (errno == EIO || errno == ENOSPC || errno == EDQUOT))
                throw std::runtime_error(ErrnoText(errno).toStdString());  // the disk refused it
            ::posix_fadvise(FFd, FForgottenTo, Upto - FForgottenTo, POSIX_FADV_DONTNEED);
            FForgottenTo = Upto;
        }
    }
    static constexpr qint64 CacheRun = 8388608;

    int FFd = -1;
    QString FName;   // the name it is received as
    QString FPath;   // the temporary file; once kept, the file under its own name
    bool FKept = false;
    qint64 FWrittenTo = 0;    // bytes written
    qint64 FStartedTo = 0;    // of those, sent on their way to the disk
    qint64 FForgottenTo = 0;  // of those, on the disk and dropped from the cache
};

TFileReception::TFileReception(TFileReceptionEnv AEnv) : FEnv(std::move(AEnv)) {}

TFileReception::~TFileReception() = default;

QString TFileReception::FileName() const
{
    QMutexLocker Guard(&FLock);
    return FFileName;
}

QString TFileReception::FromName() const
{
    QMutexLocker Guard(&FLock);
    return FFromName;
}

// ---------------------------------------------------------------------------------------------
// What both forms share

bool TFileReception::TakeName(TPeerConnection &AConnection, TTransfer &ATransfer)
{
    if (ReceivedFileName(ATransfer.Parts.at(5), ATransfer.Decoded, ATransfer.Name))
        return true;
    QString Shown = ATransfer.Name;
    std::replace_if(Shown.begin(), Shown.end(), [](QChar C) { return C.unicode() < 0x20; }, QLatin1Char('?'));
    // The data behind the header is left unread: it is not a command.
    Refuse(AConnection, FailedLine(Shown, ATransfer.FromName,
                                   QStringLiteral("its name holds a character that is not allowed in a file name")));
    return false;
}

void TFileReception::Begin(const TTransfer &ATransfer, qint64 ATotal)
{
    {
        QMutexLocker Guard(&FLock);
        FFileName = ATransfer.Name;
        FFromName = ATransfer.FromName;
    }
    FTotal.store(ATotal);
    FReceived.store(0);
    FCancel.store(false);
    FEnv.Stage(wsReceiving);
}

void TFileReception::Refuse(TPeerConnection &AConnection, const QString &ALine)
{
    FEnv.Log(ALine);
    AConnection.Close();
}

void TFileReception::Fail(TPeerConnection *AConnection, const QString &ALine)
{
    FEnv.Log(ALine);
    if (AConnection)
        AConnection->Close();
    FEnv.Stage(wsIdle);
}

// The file is whole on disk and kept before anything tells of it: the log line, the chat
// message, then the receipt to its sender.
void TFileReception::Finish(const TTransfer &ATransfer, const QString &APath, const QString &ALogLine)
{
    FEnv.Log(ALogLine);
    TIncomingChatMsg Msg = IncomingFromHeader(ATransfer.Parts, ATransfer.FromName, ATransfer.ReadAtMs);
    Msg.Kind = mkFile;
    Msg.FileName = ATransfer.Decoded;
    Msg.SavedPath = APath;
    FEnv.Received(Msg, !ATransfer.Crc.isEmpty());
    FEnv.Stage(wsIdle);
}

// ---------------------------------------------------------------------------------------------
// FILE: one sealed payload of the announced length

void TFileReception::ReceiveSingle(TPeerConnection &AConnection, const QStringList &AParts, const QString &AFromName)
{
    TTransfer Transfer(AParts, AFromName);
    if (!TakeName(AConnection, Transfer))
        return;
    const qint64 Count = std::max<qint64>(AParts.at(7).toLongLong(), 0);  // 0 when not a number
    if (!CheckLength(AConnection, Transfer, Count))
        return;

    Begin(Transfer, Count);
    QByteArray Sealed;  // grows with what arrives, never reserved at the announced size
    const QString Stop = ReadSealed(AConnection, Count, Sealed);
    if (!Stop.isEmpty()) {
        Fail(&AConnection, QStringLiteral("File \"%1\" from %2 FAILED: %3 (%4 of %5 bytes).")
                               .arg(Transfer.Name, AFromName, Stop, Number(Sealed.size()), Number(Count)));
        return;
    }

    const QString Dir = FEnv.ReceiveDir();
    TReceivedFile File;
    QByteArray Content;
    qint64 Bytes = 0;
    const QString Why = OpenPayload(Transfer, Sealed, Dir, File, Content, Bytes);
    if (!Why.isEmpty()) {
        Fail(nullptr, FailedLine(Transfer.Name, AFromName, Why));  // a file already written goes with File
        return;
    }
    QString SaveWhy, Meant;
    if (!File.Created() && !File.CreateWhole(Dir, Transfer.Name, Content, SaveWhy, Meant)) {
        Fail(nullptr, SaveFailedLine(Transfer.Name, AFromName, Meant, SaveWhy));
        return;
    }
    if (!File.Keep(SaveWhy, Meant)) {
        Fail(nullptr, SaveFailedLine(Transfer.Name, AFromName, Meant, SaveWhy));
        return;
    }
    Finish(Transfer, File.Path(),
           QStringLiteral("Received file \"%1\" from %2 - %3 bytes saved to %4")
               .arg(Transfer.Name, AFromName, Number(Bytes), File.Path()));
}

// The whole payload is held in memory: more than the largest file sent in one piece is refused
// before anything is read or kept.
bool TFileReception::CheckLength(TPeerConnection &AConnection, const TTransfer &ATransfer, qint64 ACount)
{
    const qint64 Limit = FileStreamThreshold() + SealOverheadMax;
    if (ACount <= Limit)
        return true;
    Refuse(AConnection,
           FailedLine(ATransfer.Name, ATransfer.FromName,
                      QStringLiteral("it announces %1 bytes, more than the %2 a file sent in one piece may have")
                          .arg(Number(ACount), Number(Limit))));
    return false;
}

QString TFileReception::ReadSealed(TPeerConnection &AConnection, qint64 ACount, QByteArray &ASealed)
{
    TActiveScope Active(FActive);
    try {
        while (ASealed.size() < ACount) {
            if (FCancel.load())
                return WhyCancelled;
            ASealed += AConnection.ReadExactly(std::min(ReadPieceBytes, ACount - ASealed.size()));
            FReceived.store(ASealed.size());
        }
    } catch (...) {
        return DroppedReason(std::current_exception());
    }
    return QString();
}

// Opens the payload and checks what it holds. A compressed file is inflated straight into
// AFile; a plain one stays in AContent for the caller to save. Why it failed, empty when not.
QString TFileReception::OpenPayload(const TTransfer &ATransfer, QByteArray &ASealed, const QString &ADir,
                                    TReceivedFile &AFile, QByteArray &AContent, qint64 &ABytes)
{
    try {
        FEnv.Stage(wsDecrypting);
        bool Opened = false;
        AContent = FEnv.OpenSealed(ATransfer.FromGuid, ASealed, Opened);
        ASealed = QByteArray();
        if (!Opened) {
            FEnv.Log(QStringLiteral("SECURITY: a file claiming to be from ") + ATransfer.FromName +
                     QStringLiteral(" did not verify against its known identity key, and was not saved."));
            return WhyNotVerified;
        }
        QString GotCrc;
        if (ATransfer.Parts.at(6) == QLatin1String("1")) {
            FEnv.Stage(wsDecompressing);
            GotCrc = AFile.CreateInflated(ADir, ATransfer.Name, AContent, ABytes);
            AContent = QByteArray();
        } else {
            FEnv.Stage(wsChecksum);
            GotCrc = Crc32Hex(AContent);
            ABytes = AContent.size();
        }
        if (ABytes == 0)
            return QStringLiteral("it could not be decrypted (damaged in transit)");
        if (!ATransfer.Crc.isEmpty() && ATransfer.Crc.compare(GotCrc, Qt::CaseInsensitive) != 0)
            return QStringLiteral("the checksum did not match - the file was corrupted in transit");
        return QString();
    } catch (...) {
        return QStringLiteral("it could not be unpacked (") + ExceptionText(std::current_exception()) + QLatin1Char(')');
    }
}

// ---------------------------------------------------------------------------------------------
// FILE2: a signed description, then framed chunks under the transfer key

// The writer's side of one FILE2 reception: every plain byte goes to the file, the digest and
// the count, never past the signed size, so a chunk that inflates without end is cut off where
// the file would have ended.
class TFileReception::TChunkSink
{
public:
    TChunkSink(TFileReception &AOwner, TReceivedFile &AFile, qint64 ASize) : FOwner(AOwner), FFile(AFile), FSize(ASize)
    {
    }

    // Each chunk, then the end of the stream, in stream order (the pipeline's writer thread).
    // Why the transfer stops; empty to go on.
    QString Take(TChunk &AChunk)
    {
        try {
            if (AChunk.Last)
                return AChunk.CloseFile ? CloseFor(AChunk.Stop) : AChunk.Stop;
            if (FOwner.FCancel.load())
                return CloseFor(WhyCancelled);
            FOwner.FEnv.Stage(wsDecrypting);
            if (!AChunk.Opened) {
                if (AChunk.Error)
                    std::rethrow_exception(AChunk.Error);
                return CloseFor(QStringLiteral("a part of it was changed on the way (AES-GCM check failed)"));
            }
            if (AChunk.Flag == 1)
                FOwner.FEnv.Stage(wsDecompressing);
            if (AChunk.InflateInOrder)
                ZDecompressToSink(QByteArray::fromRawData(AChunk.Plain, AChunk.PlainBytes),
                                  [this](const char *AData, int ALength) { Put(AData, ALength, true); });
            else
                PutOpened(AChunk);
            FOwner.FReceived.store(FWritten);
            FOwner.FEnv.Stage(wsReceiving);
            return QString();
        } catch (const EBeyondAnnounced &) {
            return QStringLiteral("it holds more than the %1 bytes it announced").arg(Number(FSize));
        } catch (...) {
            return DroppedReason(std::current_exception());
        }
    }

    // A chunk written whole by Take, in stream order on the pipeline's hasher thread: its CRC
    // (taken by the worker) and its SHA-256 join the file's.
    void Hash(TChunk &AChunk)
    {
        if (AChunk.OutBytes() > 0)
            FDigest.AddWithCrc(AChunk.Out(), AChunk.OutBytes(), AChunk.Crc);
    }

    qint64 Written() const { return FWritten; }
    TFileDigest &Digest() { return FDigest; }

private:
    // ADigest: the hasher is idle and the bytes go to the digest here. Without it the chunk
    // fails anyway (it passes the signed size), and no digest is looked at.
    void Put(const char *AData, qint64 ALength, bool ADigest)
    {
        if (ALength > FSize - FWritten)
            throw EBeyondAnnounced();
        FFile.Write(AData, ALength);
        if (ADigest)
            FDigest.Add(AData, ALength);
        FWritten += ALength;
    }

    // A chunk a worker opened (and inflated): written whole when it fits (the hasher takes it
    // from there), else piece by piece as zlib handed them out, up to the piece that would pass
    // the signed size.
    void PutOpened(TChunk &AChunk)
    {
        const qint64 Length = AChunk.OutBytes();
        if (Length <= FSize - FWritten) {
            if (Length > 0) {
                FFile.Write(AChunk.Out(), Length);
                FWritten += Length;
            }
        } else if (AChunk.Pieces.empty()) {
            Put(AChunk.Out(), Length, false);
        } else {
            qint64 At = 0;
            for (const int Piece : AChunk.Pieces) {
                Put(AChunk.Out() + At, Piece, false);
                At += Piece;
            }
        }
        if (AChunk.Error)
            std::rethrow_exception(AChunk.Error);
    }

    // A stop that ends the reading in order flushes the file to the disk first, and a failing
    // flush is the reason then (the bytes it failed for came before the stop).
    QString CloseFor(const QString &AStop)
    {
        try {
            FFile.Flush();
        } catch (...) {
            return DroppedReason(std::current_exception());
        }
        return AStop;
    }

    TFileReception &FOwner;
    TReceivedFile &FFile;
    const qint64 FSize;
    TFileDigest FDigest;
    qint64 FWritten = 0;
};

void TFileReception::ReceiveChunked(TPeerConnection &AConnection, const QStringList &AParts, const QString &AFromName)
{
    TTransfer Transfer(AParts, AFromName);
    if (!TakeName(AConnection, Transfer))
        return;
    // The description, checked before a single chunk is read.
    const QString Why = CheckDescription(Transfer);
    if (!Why.isEmpty()) {
        Refuse(AConnection, QStringLiteral("SECURITY: ") + FailedLine(Transfer.Name, AFromName, Why));
        return;
    }

    Begin(Transfer, Transfer.Size);
    TReceivedFile File;
    QString SaveWhy, Meant;
    if (!File.Create(FEnv.ReceiveDir(), Transfer.Name, SaveWhy, Meant)) {
        Fail(&AConnection, SaveFailedLine(Transfer.Name, AFromName, Meant, SaveWhy));
        return;
    }
    TChunkSink Sink(*this, File, Transfer.Size);
    QString Stop = ReceiveChunks(AConnection, Transfer, Sink);
    if (Stop.isEmpty())
        Stop = VerifyChunked(Transfer, Sink);
    if (!Stop.isEmpty()) {
        Fail(&AConnection, FailedLine(Transfer.Name, AFromName, Stop));  // the file goes with File
        return;
    }
    if (!File.Keep(SaveWhy, Meant)) {
        Fail(&AConnection, SaveFailedLine(Transfer.Name, AFromName, Meant, SaveWhy));
        return;
    }
    Finish(Transfer, File.Path(),
           QStringLiteral("Received file \"%1\" from %2 - %3 bytes saved to %4 (stored unencrypted, like any "
                          "file on this computer)")
               .arg(Transfer.Name, AFromName, Number(Sink.Written()), File.Path()));
}

// Reads the description and the transfer key from the header. Why it is refused, empty when
// the sender signed it for this station, with a stamp not seen before.
QString TFileReception::CheckDescription(TTransfer &ATransfer) const
{
    const QStringList &Parts = ATransfer.Parts;
    ATransfer.Chunks = Parts.at(6).toLongLong();  // 0 when not a number
    ATransfer.Size = Parts.at(7).toLongLong();
    const QString MsgId = Parts.at(4);
    ATransfer.Sha = TailValue(Parts, QStringLiteral("sha")).toLower();
    const QString WrappedText = TailValue(Parts, QStringLiteral("wk"));
    QString StampText;
    if (!DecodeBase64Text(TailValue(Parts, QStringLiteral("ctx")), StampText))
        StampText.clear();
    QByteArray Wrapped, Signature;
    if (!DecodeBase64Bytes(WrappedText, Wrapped))
        Wrapped.clear();
    if (!DecodeBase64Bytes(TailValue(Parts, QStringLiteral("sig")), Signature))
        Signature.clear();
    ATransfer.Key = Wrapped.isEmpty() ? QByteArray() : OpenFromTempKey(Wrapped);

    TStamp Stamp;
    QByteArray Pinned;
    if (ATransfer.Key.isEmpty())
        return QStringLiteral("no usable identity key for this transfer");
    if (ATransfer.Sha.size() != 64 || !ParseStamp(StampText, Stamp))
        return QStringLiteral("it has no replay protection - the sender runs an older Kelvor and must be updated");
    if (!TryGetPinnedKey(ATransfer.FromGuid, Pinned)
        || !VerifySignature(Pinned, File2SignedBytes(StampText, MsgId, ATransfer.Size, ATransfer.Sha, WrappedText),
                            Signature))
        return WhyNotVerified;
    if (Stamp.From.compare(ATransfer.FromGuid, Qt::CaseInsensitive) != 0
        || Stamp.To.compare(FEnv.MyGuid(), Qt::CaseInsensitive) != 0)
        return QStringLiteral("it was signed for a different station - a copy passed on (replay)");
    QString Why;
    CheckReplay(Stamp.Nonce, Stamp.Ms, Why);
    return Why;
}

// The chunks through the pipeline into the file. Why the transfer stopped, empty when every
// chunk and the end were written.
QString TFileReception::ReceiveChunks(TPeerConnection &AConnection, const TTransfer &ATransfer, TChunkSink &ASink)
{
    TActiveScope Active(FActive);
    try {
        TChunkPipeline Pipeline(
            ATransfer.Key, [&ASink](TChunk &AChunk) { return ASink.Take(AChunk); },
            [&ASink](TChunk &AChunk) { ASink.Hash(AChunk); }, [&AConnection] { AConnection.Abort(); });
        bool CloseFile = true;
        const QString ReadStop = ReadFrames(AConnection, ATransfer.Chunks, Pipeline, FCancel, CloseFile);
        return Pipeline.Finish(ReadStop, CloseFile);
    } catch (...) {
        return DroppedReason(std::current_exception());
    }
}

// The written file against its description: size, CRC when given, SHA-256.
QString TFileReception::VerifyChunked(const TTransfer &ATransfer, TChunkSink &ASink)
{
    FEnv.Stage(wsChecksum);
    if (ASink.Written() != ATransfer.Size)
        return QStringLiteral("only %1 of %2 bytes arrived").arg(Number(ASink.Written()), Number(ATransfer.Size));
    if (!ATransfer.Crc.isEmpty() && ATransfer.Crc.compare(ASink.Digest().CrcHex(), Qt::CaseInsensitive) != 0)
        return QStringLiteral("the checksum did not match - the file was corrupted in transit");
    if (ATransfer.Sha.compare(ASink.Digest().ShaHex(), Qt::CaseInsensitive) != 0)
        return QStringLiteral("its SHA-256 does not match the signed one - the file was altered");
    return QString();
}

// ---------------------------------------------------------------------------------------------
// The engine's side: its reception, the station that reception serves, and the progress shown

std::unique_ptr<TFileReception> TChatEngine::MakeFileReception()
{
    TFileReceptionEnv Env;
    Env.MyGuid = [this] { return MyGuid(); };
    Env.ReceiveDir = [this] { return DownloadDir(); };
    Env.Log = [this](const QString &ALine) { DoStatus(ALine); };
    Env.Stage = [this](TWorkStage AStage) { SetStage(AStage); };
    Env.OpenSealed = [this](const QString &AFromGuid, const QByteArray &ASealed, bool &AOk) {
        return OpenFromPeer(AFromGuid, ASealed, AOk);
    };
    // The message and its receipt wait for the main thread's store, as a text message does.
    Env.Received = [this](const TIncomingChatMsg &AMsg, bool ACrcOk) { FReceivedQueue.Add(ChatItem(AMsg, true, ACrcOk)); };
    return std::make_unique<TFileReception>(std::move(Env));
}

QString TChatEngine::IncomingFileName() const
{
    return FFiles->FileName();
}

QString TChatEngine::IncomingFromName() const
{
    return FFiles->FromName();
}
