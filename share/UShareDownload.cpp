#include "share/UShareDownload.h"

// The download thread of one shared file and its source threads.

#include "net/UChatCore.h"
#include "net/UCrypto.h"
#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UPeerConnection.h"
#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr int MaxSources = 4;
constexpr int PiecesPerGet = 4;
// GET lines a source keeps in flight: the station sends the next pieces while this one reads
// the last, instead of waiting a round trip for every four. The pieces in flight wait in the
// sockets' buffers, not in this process.
constexpr int GetLinesInFlight = 16;
// Near the end of a file (or in a small one) a source keeps fewer lines in flight, so that one
// source does not claim the pieces that the others could bring in beside it.
constexpr int GetLinesInFlightNearEnd = 6;
constexpr int DeepWindowPiecesLeft = MaxSources * GetLinesInFlight * PiecesPerGet;
constexpr int AnswerLineLimit = 4194304;  // the FSOK line of a 1 GiB file is about 700 KB
constexpr int FrameSlack = 64;            // a sealed piece is 29 bytes longer than the piece
constexpr int NumberedNamesMax = 100000;
const QString SafeDefaultName = QStringLiteral("received.bin");
// Threads that open, check and store received pieces for one download, and the pieces that may
// wait for them: the sources only read from the network, and memory stays a few pieces a source.
constexpr int MaxCheckers = 4;
constexpr size_t MaxQueuedChecks = 32;
// Checked pieces that may wait for the writer.
constexpr size_t MaxQueuedWrites = 32;
// Verified pieces just ahead of the whole-file digest kept in memory for it (sharing their
// buffers with the writer's queue), so that it need not read them back: room for what four
// sources have in flight.
constexpr int MaxFreshPieces = 128;
// Claims start at random within this many pieces from the first one the whole-file digest
// still needs (a file of up to this many pieces: anywhere in it), then go on in file order:
// the pieces arrive just ahead of the digest, which then takes them from memory.
constexpr int ClaimWindowPieces = 32;
// Spare piece buffers kept for the sources.
constexpr size_t MaxSpareBuffers = 32;
// Pieces read from the .part file per step of the whole-file digest.
constexpr int HashRunPieces = 8;

// A sealed piece: 0x02, the 12-byte nonce, the ciphertext and the 16-byte tag.
constexpr char SealedFormat = 0x02;
constexpr int SealedNonceAt = 1;
constexpr int SealedBodyAt = 13;
constexpr int SealedTagSize = 16;
constexpr int SealedOverhead = SealedBodyAt + SealedTagSize;

// Fetched once: an implicit fetch on every call takes a lock that all the checkers share.
const EVP_MD *Sha256Md()
{
    static EVP_MD *Md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return Md;
}

const EVP_CIPHER *Aes256Gcm()
{
    static EVP_CIPHER *Cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return Cipher;
}

// Opens a sealed piece in place under a 32-byte key: the plain bytes then lie at SealedBodyAt.
// Their length, or -1 when the blob is malformed or does not open.
qsizetype OpenSealedInPlace(QByteArray &ASealed, const QByteArray &AKey)
{
    const qsizetype Length = ASealed.size() - SealedOverhead;
    if (Length <= 0 || Length > INT_MAX || ASealed.at(0) != SealedFormat || AKey.size() != 32 || !Aes256Gcm()
        || !CryptoAvailable())
        return -1;
    thread_local std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> Ctx(EVP_CIPHER_CTX_new(),
                                                                                      &EVP_CIPHER_CTX_free);
    if (!Ctx)
        return -1;
    auto *Blob = reinterpret_cast<unsigned char *>(ASealed.data());
    unsigned char *Body = Blob + SealedBodyAt;
    const auto *Key = reinterpret_cast<const unsigned char *>(AKey.constData());
    int Done = 0, Final = 0;
    if (EVP_DecryptInit_ex(Ctx.get(), Aes256Gcm(), nullptr, Key, Blob + SealedNonceAt) != 1
        || EVP_DecryptUpdate(Ctx.get(), Body, &Done, Body, int(Length)) != 1
        || EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_SET_TAG, SealedTagSize, Body + Length) != 1
        || EVP_DecryptFinal_ex(Ctx.get(), Body + Done, &Final) != 1 || Done + Final != Length)
        return -1;
    return Length;
}

QList<QByteArrayView> SplitAtTabs(const QByteArray &ALine)
{
    QList<QByteArrayView> Fields;
    qsizetype From = 0;
    for (;;) {
        const qsizetype Tab = ALine.indexOf('\t', From);
        Fields << QByteArrayView(ALine.constData() + From, (Tab < 0 ? ALine.size() : Tab) - From);
        if (Tab < 0)
            return Fields;
        From = Tab + 1;
    }
}

quint32 GetUInt32BE(const QByteArray &ABytes, qsizetype AAt)
{
    const auto *B = reinterpret_cast<const uchar *>(ABytes.constData() + AAt);
    return (quint32(B[0]) << 24) | (quint32(B[1]) << 16) | (quint32(B[2]) << 8) | quint32(B[3]);
}

// Small request lines go out at once, not held back until the previous one is acknowledged.
void SetNoDelay(int AFd)
{
    const int On = 1;
    if (AFd >= 0)
        ::setsockopt(AFd, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
}

bool NotAllowedInName(QChar AChar)
{
    return AChar.unicode() < 0x20 || AChar.unicode() == 0x7F || AChar == QLatin1Char('"')
        || AChar == QLatin1Char('<') || AChar == QLatin1Char('>') || AChar == QLatin1Char('|');
}

}  // namespace

QString SafeShareFileName(const QString &ACardName)
{
    const qsizetype Cut = std::max({ACardName.lastIndexOf(QLatin1Char('\\')), ACardName.lastIndexOf(QLatin1Char('/')),
                                    ACardName.lastIndexOf(QLatin1Char(':'))});
    QString Name = ACardName.mid(Cut + 1);
    for (QChar &C : Name)
        if (NotAllowedInName(C))
            C = QLatin1Char('_');
    if (Name.trimmed().isEmpty() || Name == QLatin1String(".") || Name == QLatin1String(".."))
        Name = SafeDefaultName;
    return Name;
}

QString NumberedFileName(const QString &AName, int ANumber)
{
    if (ANumber <= 1)
        return AName;
    const qsizetype Dot = AName.lastIndexOf(QLatin1Char('.'));
    const QString Stem = Dot <= 0 ? AName : AName.left(Dot);
    const QString Ext = Dot <= 0 ? QString() : AName.mid(Dot);
    return QStringLiteral("%1 (%2)%3").arg(Stem, QString::number(ANumber), Ext);
}

QString MoveToFreeName(const QString &APartPath, const QString &ADir, const QString &AName, QString &AWhy)
{
    AWhy.clear();
    const QString Name = SafeShareFileName(AName);
    QString Folder = QFileInfo(ADir).canonicalFilePath();
    if (Folder.isEmpty()) {
        AWhy = QStringLiteral("the folder %1 does not exist").arg(ADir);
        return QString();
    }
    for (int Number = 1; Number < NumberedNamesMax; ++Number) {
        const QString Candidate = NumberedFileName(Name, Number);
        const QString Target = Folder + QLatin1Char('/') + Candidate;
        if (QFileInfo(Target).absolutePath() != Folder) {
            AWhy = QStringLiteral("the name %1 does not stay inside %2").arg(Candidate, ADir);
            return QString();
        }
        int Error = 0;
        if (RenameNoReplace(APartPath, Target, Error)) {
            SyncFolderOf(Target);
            return Target;
        }
        if (Error != EEXIST) {
            AWhy = ErrnoText(Error);
            return QString();
        }
    }
    AWhy = ErrnoText(EEXIST);
    return QString();
}

// ---- TShareDownload

TShareDownload::TShareDownload(TFileShare &AShare, TChatEngine &AEngine, const QString &AFileId)
    : FShare(AShare), FEngine(AEngine), FFileId(AFileId), FTimings(AShare.DownloadTimings)
{
    FThread = std::thread([this] { Execute(); });
}

TShareDownload::~TShareDownload()
{
    FTerminated = true;
    AbortSources();
    Wake();
    if (FThread.joinable())
        FThread.join();
    std::lock_guard<std::mutex> Guard(FLock);
    FSources.clear();  // already emptied by the thread; each would wait for its own
}

void TShareDownload::Abort()
{
    Cancelled = true;
    AbortSources();
    Wake();
}

void TShareDownload::AbortSources()
{
    std::lock_guard<std::mutex> Guard(FLock);
    for (const auto &Source : FSources)
        Source->Terminate();
}

void TShareDownload::Wake()
{
    std::lock_guard<std::mutex> Guard(FWakeLock);
    FWakeUp.notify_all();
}

bool TShareDownload::NapOver(const std::atomic<bool> *AStop) const
{
    return Cancelled.load() || FTerminated.load() || FAllIn.load() || (AStop && AStop->load());
}

void TShareDownload::Nap(int AMs, const std::atomic<bool> *AStop)
{
    std::unique_lock<std::mutex> Guard(FWakeLock);
    FWakeUp.wait_for(Guard, std::chrono::milliseconds(AMs), [&] { return NapOver(AStop); });
}

bool TShareDownload::Stopping() const
{
    return Cancelled.load() || FTerminated.load() || FShare.FClosing.load();
}

bool TShareDownload::AcceptKeyAndHashes(const QByteArray &AKey, const QByteArray &AHashes)
{
    std::lock_guard<std::mutex> Guard(FLock);
    if (!FHashes.isEmpty()) {
        if (AHashes != FHashes)
            return false;
    } else {
        if (AHashes.size() != qsizetype(FHave.size()) * 32 || FHave.isEmpty() || PiecesRootOf(AHashes) != FPiecesRoot)
            return false;
        FHashes = AHashes;
    }
    return AKey.size() == 32;
}

void TShareDownload::AddAvailability(const QList<bool> &AHas, int ADelta)
{
    std::lock_guard<std::mutex> Guard(FLock);
    const qsizetype Count = std::min(AHas.size(), FRarity.size());
    for (qsizetype I = 0; I < Count; ++I)
        if (AHas.at(I))
            FRarity[I] += ADelta;
    FMinRarity = FRarity.isEmpty() ? 0 : *std::min_element(FRarity.cbegin(), FRarity.cend());
}

QList<int> TShareDownload::ClaimPieces(const QList<bool> &AHas, int AMax, bool *AHeldBack)
{
    if (AHeldBack)
        *AHeldBack = false;
    const bool NextKept = NextPieceKept();
    std::lock_guard<std::mutex> Guard(FLock);
    QList<int> Claimed;
    const int Count = int(FHave.size());
    if (Count == 0 || AMax <= 0)
        return Claimed;
    // The scan starts at random within the window of pieces from the first one the whole-file
    // digest still needs, goes round that window first and then on through the rest of the
    // file: the digest keeps up with the download instead of reading the whole file once it is
    // in, and a rarer piece anywhere is still taken first. A file no longer than the window is
    // scanned from a random start in it, round to the start.
    const int Cursor = std::min(FHashNext.load(), Count - 1);
    const int Window = std::min(Count, ClaimWindowPieces);
    const int Offset = int(QRandomGenerator::global()->bounded(Window));
    const auto PieceAt = [&](int AStep) {
        const int Ahead = AStep < Window ? (Offset + AStep) % Window : AStep;
        const int I = Cursor + Ahead;
        return I < Count ? I : I - Count;
    };
    // One scan from the start keeps the AMax rarest eligible pieces, the first met winning a
    // tie: the same pieces, in the same order, as claiming the rarest one AMax times. It ends
    // early once it holds AMax pieces as rare as any piece can be.
    struct TCandidate
    {
        int Rarity;
        int Index;
    };
    std::vector<TCandidate> Best;
    Best.reserve(size_t(AMax) + 1);
    const int HasCount = int(std::min<qsizetype>(AHas.size(), Count));
    // While the whole-file digest has its next piece at hand (past the pieces a resumed download
    // found on disk) it is the slower stage: claims then stay within the pieces it may keep in
    // memory, so that it need not read pieces back, which would slow it down further.
    const bool HoldBack = (NextKept || FHave.at(Cursor)) && Cursor >= FResumedTo;
    const int Reach = HoldBack ? std::min(Count, std::max(Window, MaxFreshPieces)) : Count;
    for (int Step = 0; Step < Reach; ++Step) {
        const int I = PieceAt(Step);
        if (I >= HasCount || !AHas.at(I) || FHave.at(I) || FClaimed.at(I))
            continue;
        const int Rarity = FRarity.at(I);
        if (int(Best.size()) == AMax && Rarity >= Best.back().Rarity)
            continue;
        auto At = std::upper_bound(Best.begin(), Best.end(), Rarity,
                                   [](int ARarity, const TCandidate &C) { return ARarity < C.Rarity; });
        Best.insert(At, {Rarity, I});
        if (int(Best.size()) > AMax)
            Best.pop_back();
        if (int(Best.size()) == AMax && Best.back().Rarity <= FMinRarity)
            break;
    }
    for (const TCandidate &C : Best) {
        FClaimed[C.Index] = true;
        Claimed << C.Index;
    }
    if (AHeldBack)
        *AHeldBack = Best.empty() && Reach < Count;
    return Claimed;
}

void TShareDownload::ReleasePiece(int AIndex)
{
    std::lock_guard<std::mutex> Guard(FLock);
    if (AIndex >= 0 && AIndex < FClaimed.size())
        FClaimed[AIndex] = false;
}

bool TShareDownload::PieceOk(int AIndex, const QByteArray &APlain) const
{
    return PieceOk(AIndex, APlain.constData(), APlain.size());
}

bool TShareDownload::PieceOk(int AIndex, const char *APlain, qsizetype ALength) const
{
    // FHashes is set once, before any source checks a piece, and never changes.
    const int Count = PieceCount();
    if (ALength <= 0 || AIndex < 0 || AIndex >= Count || FHashes.size() != qsizetype(Count) * 32 || !Sha256Md())
        return false;
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int DigestLength = 0;
    if (EVP_Digest(APlain, size_t(ALength), Digest, &DigestLength, Sha256Md(), nullptr) != 1 || DigestLength != 32)
        return false;
    return std::memcmp(Digest, FHashes.constData() + qsizetype(AIndex) * 32, 32) == 0;
}

bool TShareDownload::StorePiece(int AIndex, const QByteArray &APlain, const QByteArray &AKey)
{
    return StorePiece(AIndex, APlain.constData(), APlain.size(), AKey);
}

bool TShareDownload::StorePiece(int AIndex, const char *APlain, qsizetype ALength, const QByteArray &AKey)
{
    int Fd = -1;
    bool Stored = false;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        if (AIndex < 0 || AIndex >= FHave.size() || FPart < 0)
            return false;
        Stored = FHave.at(AIndex);
        if (Stored) {
            FClaimed[AIndex] = false;
        } else {
            Fd = FPart;
            ++FWriting;
        }
    }
    // Written without the lock, so one slow write stalls no other source: the piece stays
    // claimed until it is in, so no other write goes to its place, no serving session reads it
    // before FHave says so, and the file stays open until every write has returned.
    bool Written = true;
    int Error = 0;
    if (!Stored) {
        Written = WriteAllAt(Fd, QByteArray::fromRawData(APlain, ALength), qint64(AIndex) * PieceSize());
        Error = errno;
    }
    bool NewKey = false;
    QByteArray Hashes;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        if (!Stored && --FWriting == 0)
            FWritesDone.notify_all();
        FClaimed[AIndex] = false;
        if (!Written) {
            if (FWriteError == 0)
                FWriteError = Error ? Error : EIO;
            return false;
        }
        if (!FHave.at(AIndex)) {
            FHave[AIndex] = true;
            ++FHaveCount;
        }
        if (FKey.isEmpty() && AKey.size() == 32) {
            FKey = AKey;
            Hashes = FHashes;
            NewKey = true;
        }
        if (FHaveCount >= FHave.size())
            FAllIn = true;
    }
    if (AIndex == FHashNext.load())
        FHashReady = true;
    if (FAllIn.load() || FHashReady.load())
        Wake();
    if (NewKey)
        FShare.StoreKeyAndHashes(FFileId, EncodeBase64Bytes(AKey), EncodeBase64Bytes(Hashes));
    return true;
}

bool TShareDownload::QueueCheck(std::vector<TSealedPiece> &&APieces, const QByteArray &AKey,
                                const std::shared_ptr<std::atomic<bool>> &ABad, const std::atomic<bool> *AStop)
{
    if (APieces.empty())
        return true;
    const size_t Count = APieces.size();
    // A group larger than the queue still goes in once the queue is empty.
    const auto Full = [&] { return FChecksPieces > 0 && FChecksPieces + Count > MaxQueuedChecks; };
    std::unique_lock<std::mutex> Guard(FCheckLock);
    while (Full() && !FCheckersEnd) {
        if ((AStop && AStop->load()) || Cancelled.load() || FTerminated.load())
            break;
        FCheckRoom.wait_for(Guard, std::chrono::milliseconds(50));
    }
    if (FCheckersEnd || FCheckers.empty() || Full()) {
        Guard.unlock();
        for (const TSealedPiece &Piece : APieces)
            ReleasePiece(Piece.Index);
        return false;
    }
    FChecksPieces += Count;
    FChecks.push_back({std::move(APieces), AKey, ABad});
    Guard.unlock();
    FCheckReady.notify_one();
    return true;
}

void TShareDownload::StartCheckers()
{
    {
        std::lock_guard<std::mutex> Guard(FWriteLock);
        FWriterEnd = false;
        FWriter = std::thread([this] { WriterLoop(); });
    }
    const int Count = std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, MaxCheckers);
    std::lock_guard<std::mutex> Guard(FCheckLock);
    FCheckersEnd = false;
    for (int I = 0; I < Count; ++I)
        FCheckers.emplace_back([this] { CheckerLoop(); });
}

bool TShareDownload::QueueWrites(std::vector<TWriteJob> &AJobs)
{
    if (AJobs.empty())
        return true;
    const size_t Count = AJobs.size();
    std::unique_lock<std::mutex> Guard(FWriteLock);
    FWriteRoom.wait(Guard, [&] { return FWrites.empty() || FWrites.size() + Count <= MaxQueuedWrites || FWriterEnd; });
    if (FWriterEnd)
        return false;
    for (TWriteJob &Job : AJobs)
        FWrites.push_back(std::move(Job));
    AJobs.clear();
    Guard.unlock();
    FWriteReady.notify_one();
    return true;
}

void TShareDownload::WriterLoop()
{
    std::vector<TWriteJob> Jobs;
    std::vector<iovec> Parts;
    for (;;) {
        Jobs.clear();
        {
            std::unique_lock<std::mutex> Guard(FWriteLock);
            FWriteReady.wait(Guard, [this] { return !FWrites.empty() || FWriterEnd; });
            if (FWrites.empty())
                return;  // ended, and nothing left to do
            while (!FWrites.empty()) {
                Jobs.push_back(std::move(FWrites.front()));
                FWrites.pop_front();
            }
        }
        FWriteRoom.notify_all();
        int Fd = -1;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            Fd = FPart;
            if (Fd >= 0)
                ++FWriting;
        }
        // In file order; neighbours go out in one call.
        std::sort(Jobs.begin(), Jobs.end(), [](const TWriteJob &A, const TWriteJob &B) { return A.Index < B.Index; });
        const qint64 Piece = PieceSize();
        bool Written = Fd >= 0;
        int Error = Fd >= 0 ? 0 : EBADF;
        for (size_t First = 0; First < Jobs.size() && Written;) {
            size_t Last = First + 1;
            while (Last < Jobs.size() && Last - First < size_t(MaxQueuedWrites)
                   && Jobs[Last].Index == Jobs[Last - 1].Index + 1 && Jobs[Last - 1].Length == Piece)
                ++Last;
            Parts.clear();
            qint64 Total = 0;
            for (size_t I = First; I < Last; ++I) {
                // constData: the buffer may be shared with the digest's kept pieces.
                Parts.push_back({const_cast<char *>(Jobs[I].Buffer.constData()) + Jobs[I].Plain, size_t(Jobs[I].Length)});
                Total += Jobs[I].Length;
            }
            const qint64 Offset = qint64(Jobs[First].Index) * Piece;
            qint64 Done = 0;
            size_t At = 0;
            while (Done < Total) {
                const ssize_t Got = ::pwritev(Fd, Parts.data() + At, int(Parts.size() - At), off_t(Offset + Done));
                if (Got < 0 && errno == EINTR)
                    continue;
                if (Got <= 0) {
                    Written = false;
                    Error = Got < 0 ? errno : EIO;
                    break;
                }
                Done += Got;
                // A short write: on from where it stopped.
                for (qint64 Left = Got; Left > 0 && At < Parts.size();) {
                    if (qint64(Parts[At].iov_len) <= Left) {
                        Left -= qint64(Parts[At].iov_len);
                        ++At;
                    } else {
                        Parts[At].iov_base = static_cast<char *>(Parts[At].iov_base) + Left;
                        Parts[At].iov_len -= size_t(Left);
                        Left = 0;
                    }
                }
            }
            First = Last;
        }
        FinishWrites(Jobs, Written, Error, Fd >= 0);
        for (TWriteJob &Job : Jobs)
            GiveBuffer(Job.Buffer);
    }
}

void TShareDownload::FinishWrites(std::vector<TWriteJob> &AJobs, bool AWritten, int AError, bool ACounted)
{
    bool NewKey = false, Next = false;
    QByteArray Key, Hashes;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        if (ACounted && --FWriting == 0)
            FWritesDone.notify_all();
        const int HashNext = FHashNext.load();
        for (const TWriteJob &Job : AJobs) {
            if (Job.Index < 0 || Job.Index >= FHave.size())
                continue;
            FClaimed[Job.Index] = false;
            if (!AWritten)
                continue;
            if (!FHave.at(Job.Index)) {
                FHave[Job.Index] = true;
                ++FHaveCount;
            }
            Next = Next || Job.Index == HashNext;
            if (FKey.isEmpty() && Job.Key.size() == 32) {
                FKey = Job.Key;
                Key = Job.Key;
                Hashes = FHashes;
                NewKey = true;
            }
        }
        if (!AWritten && FWriteError == 0)
            FWriteError = AError ? AError : EIO;
        if (FHaveCount >= FHave.size())
            FAllIn = true;
    }
    if (Next)
        FHashReady = true;
    if (FAllIn.load() || FHashReady.load())
        Wake();
    if (NewKey) {
        try {
            FShare.StoreKeyAndHashes(FFileId, EncodeBase64Bytes(Key), EncodeBase64Bytes(Hashes));
        } catch (...) {
            // A failed catalogue write of a new key: the pieces are stored; nothing else to do.
        }
    }
}

void TShareDownload::CheckerLoop()
{
    for (;;) {
        TCheckJob Job;
        {
            std::unique_lock<std::mutex> Guard(FCheckLock);
            FCheckReady.wait(Guard, [this] { return !FChecks.empty() || FCheckersEnd; });
            if (FChecks.empty())
                return;  // ended, and nothing left to do
            Job = std::move(FChecks.front());
            FChecks.pop_front();
            FChecksPieces -= Job.Pieces.size();
        }
        FCheckRoom.notify_one();
        std::vector<TWriteJob> Checked;
        Checked.reserve(Job.Pieces.size());
        for (TSealedPiece &Piece : Job.Pieces) {
            bool Good = false;
            try {
                // Opened in place and checked before anything of it is written; a piece that
                // does not open or match its hash marks its station, whose source then ends.
                const qsizetype Length = OpenSealedInPlace(Piece.Sealed, Job.Key);
                const char *Plain = Piece.Sealed.constData() + SealedBodyAt;
                if (Length > 0 && PieceOk(Piece.Index, Plain, Length)) {
                    KeepForDigest(Piece.Index, Piece.Sealed);
                    Checked.push_back({Piece.Index, std::move(Piece.Sealed), SealedBodyAt, Length, Job.Key});
                    Good = true;
                } else if (Job.Bad)
                    *Job.Bad = true;
            } catch (...) {
                // Nothing was kept (out of memory): the claim is given back below for another try.
            }
            if (!Good)
                ReleasePiece(Piece.Index);
        }
        // From here the writer owns the claims: it stores the pieces or gives them back.
        bool Queued = false;
        try {
            Queued = QueueWrites(Checked);
        } catch (...) {
        }
        if (!Queued)
            for (const TWriteJob &Write : Checked)
                ReleasePiece(Write.Index);
    }
}

void TShareDownload::StopCheckers()
{
    std::vector<std::thread> Checkers;
    {
        std::lock_guard<std::mutex> Guard(FCheckLock);
        FCheckersEnd = true;
        Checkers.swap(FCheckers);
    }
    FCheckReady.notify_all();
    FCheckRoom.notify_all();
    for (std::thread &Checker : Checkers)
        if (Checker.joinable())
            Checker.join();
    // A job queued after the checkers went (none should be) only gives its piece back.
    std::deque<TCheckJob> Left;
    {
        std::lock_guard<std::mutex> Guard(FCheckLock);
        Left.swap(FChecks);
        FChecksPieces = 0;
    }
    for (const TCheckJob &Job : Left)
        for (const TSealedPiece &Piece : Job.Pieces)
            ReleasePiece(Piece.Index);

    // Then the writer, once it has written what the checkers handed over.
    {
        std::lock_guard<std::mutex> Guard(FWriteLock);
        FWriterEnd = true;
    }
    FWriteReady.notify_all();
    FWriteRoom.notify_all();
    if (FWriter.joinable())
        FWriter.join();
}

struct TShareDownload::TDigest
{
    TDigest() : Ctx(EVP_MD_CTX_new()) {}
    ~TDigest() { EVP_MD_CTX_free(Ctx); }
    EVP_MD_CTX *Ctx;
};

void TShareDownload::KeepForDigest(int AIndex, const QByteArray &ABuffer)
{
    const int HashNext = FHashNext.load();
    if (AIndex < HashNext || AIndex >= HashNext + MaxFreshPieces)
        return;  // read back from the .part file when the digest gets there
    {
        std::lock_guard<std::mutex> Guard(FFreshLock);
        if (int(FFresh.size()) >= MaxFreshPieces)
            return;
        FFresh.emplace(AIndex, ABuffer);
    }
    if (AIndex == FHashNext.load()) {
        FHashReady = true;
        Wake();
    }
}

bool TShareDownload::NextPieceKept()
{
    std::lock_guard<std::mutex> Guard(FFreshLock);
    return FFresh.count(FHashNext.load()) != 0;
}

void TShareDownload::WaitForDigest(int AMs, const std::atomic<bool> *AStop)
{
    const int From = FHashNext.load();
    std::unique_lock<std::mutex> Guard(FWakeLock);
    FWakeUp.wait_for(Guard, std::chrono::milliseconds(AMs), [&] { return FHashNext.load() != From || NapOver(AStop); });
}

int TShareDownload::HashAhead(int AMaxPieces)
{
    const int Count = PieceCount();
    const int From = FHashNext.load();
    FHashReady = false;  // before looking: a piece stored from now on wakes the next look
    std::vector<bool> Have;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        for (int I = From; I < Count && I - From < AMaxPieces; ++I)
            Have.push_back(FHave.at(I));
    }
    // Pieces the checkers kept (stored or not yet) are hashed from memory, the others are read
    // back. Stored pieces never change and only this thread closes the file, so the read needs
    // no lock.
    int To = From;
    std::map<int, QByteArray> Fresh;
    {
        std::lock_guard<std::mutex> Guard(FFreshLock);
        for (auto It = FFresh.begin(); It != FFresh.end() && It->first < From;)
            It = FFresh.erase(It);
        while (To - From < int(Have.size())) {
            const auto It = FFresh.find(To);
            if (It != FFresh.end()) {
                Fresh.emplace(To, std::move(It->second));
                FFresh.erase(It);
            } else if (!Have[size_t(To - From)])
                break;
            ++To;
        }
    }
    if (To == From)
        return 0;
    const qint64 Piece = PieceSize();
    const auto LengthOf = [&](int AIndex) { return std::min<qint64>(Piece, FSize - qint64(AIndex) * Piece); };
    for (int I = From; I < To;) {
        const auto Kept = Fresh.find(I);
        if (Kept != Fresh.end()) {
            // The checker that opened it ran on another core, as did the one of the next.
            const auto Then = Fresh.find(I + 1);
            const bool HasThen = Then != Fresh.end();
            if (!DigestUpdatePrefetched(FDigest->Ctx, Kept->second.constData() + SealedBodyAt, LengthOf(I),
                                        HasThen ? Then->second.constData() + SealedBodyAt : nullptr,
                                        HasThen ? LengthOf(I + 1) : 0))
                return -1;
            GiveBuffer(Kept->second);
            ++I;
            continue;
        }
        int Last = I + 1;
        while (Last < To && Fresh.find(Last) == Fresh.end())
            ++Last;
        const qint64 Offset = qint64(I) * Piece;
        const qint64 Length = std::min<qint64>(qint64(Last) * Piece, FSize) - Offset;
        if (FHashBuffer.size() < Length)
            FHashBuffer.resize(qsizetype(Length));
        char *Buffer = FHashBuffer.data();
        if (!ReadAllAt(FPart, Buffer, Length, Offset) || EVP_DigestUpdate(FDigest->Ctx, Buffer, size_t(Length)) != 1)
            return -1;
        I = Last;
    }
    FHashNext = To;
    Wake();  // sources that wait for the digest to move on
    return To - From;
}

QByteArray TShareDownload::TakeBuffer()
{
    std::lock_guard<std::mutex> Guard(FSpareLock);
    if (FSpare.empty())
        return QByteArray();
    QByteArray Buffer = std::move(FSpare.back());
    FSpare.pop_back();
    return Buffer;
}

void TShareDownload::GiveBuffer(QByteArray &ABuffer)
{
    // Only a buffer nobody else holds (the writer or the digest may still have it).
    if (!ABuffer.isDetached() || ABuffer.capacity() < PieceSize())
        return;
    std::lock_guard<std::mutex> Guard(FSpareLock);
    if (FSpare.size() < MaxSpareBuffers)
        FSpare.push_back(std::move(ABuffer));
}

bool TShareDownload::AllDone() const
{
    std::lock_guard<std::mutex> Guard(FLock);
    return !FHave.isEmpty() && FHaveCount >= FHave.size();
}

int TShareDownload::SourceCount() const
{
    std::lock_guard<std::mutex> Guard(FLock);
    return int(FSources.size());
}

int TShareDownload::PiecesLeft() const
{
    std::lock_guard<std::mutex> Guard(FLock);
    return int(FHave.size() - FHaveCount);
}

bool TShareDownload::AnyClaimed() const
{
    std::lock_guard<std::mutex> Guard(FLock);
    return FClaimed.contains(true);
}

QStringList TShareDownload::SourceGuids() const
{
    std::lock_guard<std::mutex> Guard(FLock);
    QStringList Guids;
    for (const auto &Source : FSources)
        if (!Source->Finished())
            Guids << Source->PeerGuid;
    return Guids;
}

QList<bool> TShareDownload::HaveBitmap() const
{
    std::lock_guard<std::mutex> Guard(FLock);
    return FHave;
}

bool TShareDownload::KeyAndHashes(QByteArray &AKey, QByteArray &AHashes) const
{
    std::lock_guard<std::mutex> Guard(FLock);
    AKey = FKey;
    AHashes = FHashes;
    return !FKey.isEmpty() && !FHashes.isEmpty() && FHaveCount > 0;
}

bool TShareDownload::ReadPiece(int AIndex, QByteArray &APlain) const
{
    APlain.clear();
    std::lock_guard<std::mutex> Guard(FLock);
    if (FPart < 0 || AIndex < 0 || AIndex >= FHave.size() || !FHave.at(AIndex))
        return false;
    const qint64 Offset = qint64(AIndex) * PieceSize();
    QByteArray Plain(qsizetype(std::min<qint64>(PieceSize(), FSize - Offset)), Qt::Uninitialized);
    if (Plain.isEmpty() || !ReadAllAt(FPart, Plain, Offset))
        return false;
    APlain = std::move(Plain);
    return true;
}

int TShareDownload::Percent() const
{
    std::lock_guard<std::mutex> Guard(FLock);
    return int(qint64(FHaveCount) * 100 / std::max<qsizetype>(1, FHave.size()));
}

void TShareDownload::ClosePart()
{
    std::unique_lock<std::mutex> Guard(FLock);
    FWritesDone.wait(Guard, [this] { return FWriting == 0; });
    if (FPart >= 0)
        ::close(FPart);
    FPart = -1;
}

void TShareDownload::StopSources()
{
    AbortSources();
    std::vector<TShareSource *> Sources;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        for (const auto &Source : FSources)
            Sources.push_back(Source.get());
    }
    // Waited for without the lock: a source may still be inside one of the calls above.
    for (TShareSource *Source : Sources)
        Source->Wait();
    std::vector<std::unique_ptr<TShareSource>> Gone;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        Gone.swap(FSources);
    }
}

int TShareDownload::RefreshSources()
{
    QSet<QString> Active;
    int Count = 0;
    std::vector<std::unique_ptr<TShareSource>> Ended;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        for (auto It = FSources.begin(); It != FSources.end();) {
            if ((*It)->Finished()) {
                Ended.push_back(std::move(*It));
                It = FSources.erase(It);
            } else {
                Active.insert((*It)->PeerGuid.toUpper());
                ++It;
            }
        }
        Count = int(FSources.size());
    }
    Ended.clear();  // finished threads: joined at once
    if (Count >= MaxSources || Stopping())
        return Count;

    const auto Now = std::chrono::steady_clock::now();
    for (const TPeerInfo &Peer : FShare.SourceCandidates(FEntry)) {
        if (Count >= MaxSources)
            break;
        const QString Key = Peer.Guid.toUpper();
        if (Active.contains(Key))
            continue;
        const auto Tried = FTried.constFind(Key);
        if (Tried != FTried.cend() && Now - Tried.value() < std::chrono::milliseconds(FTimings.RetryMs))
            continue;
        FTried.insert(Key, Now);
        auto Source = std::make_unique<TShareSource>(*this, FShare, FEngine, Peer, FTimings);
        std::lock_guard<std::mutex> Guard(FLock);
        if (Cancelled.load() || FTerminated.load())
            Source->Terminate();  // an abort that came meanwhile did not see it
        FSources.push_back(std::move(Source));
        Active.insert(Key);
        ++Count;
    }
    return Count;
}

void TShareDownload::Execute()
{
    try {
        Run();
    } catch (...) {
        const QString Why = ExceptionText(std::current_exception());
        StopSources();
        StopCheckers();
        ClosePart();
        if (!FShare.FClosing.load())
            FShare.DownloadFailed(FFileId, Cancelled.load() ? QStringLiteral("stopped.")
                                                            : QStringLiteral("failed: ") + Why);
    }
    FFinished = true;  // last: the catalogue may free this object from now on
}

void TShareDownload::Run()
{
    if (!FShare.TryGetEntry(FFileId, FEntry))
        return;
    const QString PartPath = FShare.PartPath(FFileId);
    const int Count = std::max(FEntry.PieceCount, 0);
    if (FEntry.PieceSize <= 0 || FEntry.Size <= 0 || Count == 0)
        throw std::runtime_error("the card describes no pieces");

    const bool Existed = QFileInfo::exists(PartPath);
    TFd Fd(::open(QFile::encodeName(PartPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!Fd.Valid() || ::ftruncate(Fd.Get(), off_t(FEntry.Size)) != 0)
        throw std::runtime_error(ErrnoText(errno).toStdString());
    FPieceCount = Count;
    FPieceSize = FEntry.PieceSize;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FHave = QList<bool>(Count, false);
        FClaimed = QList<bool>(Count, false);
        FRarity = QList<int>(Count, 0);
        FHaveCount = 0;
        FSize = FEntry.Size;
        FPiecesRoot = FEntry.PiecesRoot;
        FPart = Fd.Release();
    }

    // Resume: the pieces of the .part file that match the recorded hashes are kept.
    QByteArray Hashes;
    if (!FEntry.PieceHashes.isEmpty() && DecodeBase64Bytes(FEntry.PieceHashes, Hashes)
        && Hashes.size() == qsizetype(Count) * 32 && PiecesRootOf(Hashes) == FEntry.PiecesRoot) {
        QByteArray Key;
        if (!DecodeBase64Bytes(FEntry.FileKey, Key) || Key.size() != 32)
            Key.clear();
        QList<bool> Have(Count, false);
        int HaveCount = 0;
        TPieceHashes OnDisk;
        QString Why;
        if (Existed && HashFilePieces(PartPath, OnDisk, Why) && OnDisk.Pieces.size() == Hashes.size()) {
            for (int I = 0; I < Count; ++I)
                if (OnDisk.Pieces.mid(qsizetype(I) * 32, 32) == Hashes.mid(qsizetype(I) * 32, 32)) {
                    Have[I] = true;
                    ++HaveCount;
                }
        }
        std::lock_guard<std::mutex> Guard(FLock);
        FHashes = Hashes;
        FKey = Key;
        FHave = Have;
        FHaveCount = HaveCount;
        FResumedTo = int(Have.indexOf(false));
        if (FResumedTo < 0)
            FResumedTo = Count;
        FAllIn = HaveCount >= Count;
    }

    // The whole-file digest is fed in piece order while the pieces come in, so the final check
    // only has the pieces left that arrived after a gap.
    FDigest = std::make_unique<TDigest>();
    if (!FDigest->Ctx || !Sha256Md() || EVP_DigestInit_ex2(FDigest->Ctx, Sha256Md(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    FHashNext = 0;
    StartCheckers();

    using TClock = std::chrono::steady_clock;
    auto LastSource = TClock::now();
    auto NextTick = LastSource;
    for (;;) {
        if (AllDone() || Stopping())
            break;
        const auto Now = TClock::now();
        if (Now >= NextTick) {
            {
                std::lock_guard<std::mutex> Guard(FLock);
                if (FWriteError != 0)
                    throw std::runtime_error(ErrnoText(FWriteError).toStdString());
            }
            const int Sources = RefreshSources();
            const auto After = TClock::now();
            if (Sources >= 1)
                LastSource = After;
            else if (After - LastSource >= std::chrono::milliseconds(FTimings.GiveUpMs))
                break;
            FShare.UpdateProgress(FFileId, Percent(), Sources);
            NextTick = After + std::chrono::milliseconds(FTimings.LoopMs);
        }
        const int Hashed = HashAhead(HashRunPieces);
        if (Hashed < 0)
            throw std::runtime_error(ErrnoText(errno ? errno : EIO).toStdString());
        if (Hashed > 0)
            continue;
        // Until the next round, or earlier when the piece the digest waits for is kept or stored.
        std::unique_lock<std::mutex> Guard(FWakeLock);
        FWakeUp.wait_until(Guard, NextTick, [this] { return NapOver(nullptr) || FHashReady.load(); });
    }
    StopSources();
    StopCheckers();

    if (AllDone()) {
        QString Why;
        while (FHashNext.load() < Count) {
            const int Hashed = HashAhead(HashRunPieces);
            if (Hashed <= 0)
                throw std::runtime_error(ErrnoText(errno ? errno : EIO).toStdString());
        }
        unsigned char Digest[EVP_MAX_MD_SIZE];
        unsigned int DigestLength = 0;
        const bool Hashed = EVP_DigestFinal_ex(FDigest->Ctx, Digest, &DigestLength) == 1
                            && DigestLength == 32;
        ClosePart();
        if (!Hashed)
            throw std::runtime_error("SHA-256 failed");
        const QString FileHash = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(Digest), 32).toHex());
        if (FileHash != FEntry.FileHash) {
            QFile::remove(PartPath);
            FShare.DownloadFailed(FFileId,
                                  QStringLiteral("the finished file did not match its fingerprint and was discarded."));
            return;
        }
        const QString Target = MoveToFreeName(PartPath, FShare.NetworkDir(), FEntry.FileName, Why);
        if (Target.isEmpty())
            throw std::runtime_error(Why.toStdString());
        QByteArray Key;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            Key = FKey;
            Hashes = FHashes;
        }
        FShare.DownloadComplete(FFileId, Target, Key.isEmpty() ? QString() : EncodeBase64Bytes(Key),
                                EncodeBase64Bytes(Hashes));
        return;
    }

    ClosePart();
    if (FShare.FClosing.load())
        return;  // left ssDownloading with its .part: resumed at the next start
    const int Done = Percent();
    TShareEntry Now;
    if (FShare.TryGetEntry(FFileId, Now) && (!Now.WithdrawSig.isEmpty() || Now.Status == ssWithdrawn)) {
        QFile::remove(PartPath);
        return;
    }
    if (Cancelled.load())
        FShare.DownloadFailed(FFileId, QStringLiteral("stopped at %1%.").arg(Done));
    else
        FShare.DownloadFailed(FFileId, QStringLiteral("stopped at %1%: no station that has this file is online.").arg(Done));
}

// ---- TShareSource

TShareSource::TShareSource(TShareDownload &ADownload, TFileShare &AShare, TChatEngine &AEngine,
                           const TPeerInfo &APeer, const TShareTimings &ATimings)
    : PeerGuid(APeer.Guid), FDownload(ADownload), FShare(AShare), FEngine(AEngine), FPeer(APeer), FTimings(ATimings)
{
    FThread = std::thread([this] { Execute(); });
}

TShareSource::~TShareSource()
{
    Terminate();
    Wait();
}

void TShareSource::Terminate()
{
    FTerminated = true;
    Abort();
    FDownload.Wake();
}

void TShareSource::Abort()
{
    std::lock_guard<std::mutex> Guard(FClientLock);
    if (FClient)
        FClient->Abort();
}

void TShareSource::Wait()
{
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TShareSource::Execute()
{
    QList<int> InHand;
    QList<bool> Announced;
    bool Counted = false;
    try {
        QString Why;
        std::unique_ptr<TPeerConnection> Connection = FEngine.ConnectToPeer(FPeer, FTimings.ConnectMs, Why);
        TPeerConnection *Client = Connection.get();
        {
            std::lock_guard<std::mutex> Guard(FClientLock);
            FClient = std::move(Connection);
        }
        if (Client && !FTerminated.load() && !FDownload.Cancelled.load()) {
            const QString Header = JoinTabFields(
                {QStringLiteral("FSGET2"), FEngine.MyGuid(), QString(), QString(), FDownload.FileId()});
            const QString Auth = FEngine.AuthLine(PeerGuid, Header);
            if (Auth.isEmpty())
                throw EConnectionError(cekProtocol, QStringLiteral("no identity key to sign with"));
            Client->WriteLine(Auth);
            Client->WriteLine(Header);
            Client->SetReadTimeout(FTimings.ReadMs);
            // The answer line of a large file is mostly base64 of its piece hashes: split and
            // decoded as bytes, and dropped before the pieces come.
            QByteArray Wrapped, Hashes;
            QString HaveField;
            {
                const QByteArray Line = Client->ReadLineBytes(AnswerLineLimit);
                const QList<QByteArrayView> Answer = SplitAtTabs(Line);
                if (Answer.size() < 4 || Answer.at(0) != QByteArrayView("FSOK") || !DecodeBase64View(Answer.at(1), Wrapped)
                    || !DecodeBase64View(Answer.at(2), Hashes))
                    throw EConnectionError(cekProtocol, QStringLiteral("refused"));
                HaveField = QString::fromUtf8(Answer.at(3));
            }
            // Only a candidate: a key that opens no piece ends this source without being kept.
            const QByteArray Key = OpenFromTempKey(Wrapped);
            if (!FDownload.AcceptKeyAndHashes(Key, Hashes))
                throw EConnectionError(cekProtocol, QStringLiteral("key or piece hashes not accepted"));
            Hashes.clear();
            const int Count = FDownload.PieceCount();
            const qint64 MaxFrame = qint64(FDownload.PieceSize()) + FrameSlack;
            FHas = DecodeHaveBitmap(HaveField, Count);
            Announced = FHas;
            FDownload.AddAvailability(Announced, +1);
            Counted = true;

            SetNoDelay(Client->Fd());
            const auto CheckBad = [this] {
                if (FBad->load())
                    throw EConnectionError(cekProtocol, QStringLiteral("a piece did not match its fingerprint"));
            };
            std::deque<QList<int>> InFlight;  // GET lines sent whose frames are not all read
            while (!FTerminated.load() && !FDownload.Cancelled.load()) {
                CheckBad();
                const int Depth = FDownload.PiecesLeft() > DeepWindowPiecesLeft
                                      ? std::max(GetLinesInFlightNearEnd, GetLinesInFlight / std::max(1, FDownload.SourceCount()))
                                      : GetLinesInFlightNearEnd;
                bool HeldBack = false;
                while (int(InFlight.size()) < Depth) {
                    const QList<int> Claimed = FDownload.ClaimPieces(FHas, PiecesPerGet, &HeldBack);
                    if (Claimed.isEmpty())
                        break;
                    InHand += Claimed;
                    QStringList Items;
                    for (const int Index : Claimed)
                        Items << QString::number(Index);
                    Client->WriteLine(QStringLiteral("GET\t") + Items.join(QLatin1Char(',')));
                    InFlight.push_back(Claimed);
                }
                if (InFlight.empty()) {
                    if (FDownload.AllDone())
                        break;
                    if (HeldBack) {
                        FDownload.WaitForDigest(FTimings.IdleMs, &FTerminated);
                        continue;
                    }
                    if (!FDownload.AnyClaimed())
                        break;
                    FDownload.Nap(FTimings.IdleMs, &FTerminated);
                    continue;
                }
                const QList<int> Line = InFlight.front();
                InFlight.pop_front();
                // This thread only reads: the checkers open, check and store each piece while
                // the next frames arrive. One change of stage each per line (every change is an
                // event for the main thread), not two per piece.
                FEngine.SetStage(wsReceiving);
                std::vector<TShareDownload::TSealedPiece> Received;
                Received.reserve(size_t(Line.size()));
                for (qsizetype Frame = 0; Frame < Line.size(); ++Frame) {
                    const QByteArray Head = Client->ReadExactly(8);
                    const qint32 Index = qint32(GetUInt32BE(Head, 0));
                    const qint32 Length = qint32(GetUInt32BE(Head, 4));
                    if (Index != Line.at(Frame) || Length < 0 || Length > MaxFrame)
                        throw EConnectionError(cekProtocol, QStringLiteral("garbled answer"));
                    if (Length == 0) {
                        // The station cannot send it after all: not asked of it again.
                        FHas[Index] = false;
                        if (InHand.removeOne(Index))
                            FDownload.ReleasePiece(Index);
                        continue;
                    }
                    QByteArray Sealed = FDownload.TakeBuffer();
                    Sealed.resize(Length);
                    Client->ReadExactlyInto(Sealed.data(), Length);
                    Received.push_back({Index, std::move(Sealed)});
                    FShare.FDownBytes.fetch_add(qint64(Length) + 8);
                }
                if (!Received.empty()) {
                    // From here the checkers own the claims: they store the pieces or give them back.
                    for (const TShareDownload::TSealedPiece &Piece : Received)
                        InHand.removeOne(Piece.Index);
                    if (!FDownload.QueueCheck(std::move(Received), Key, FBad, &FTerminated))
                        throw EConnectionError(cekCancelled, QStringLiteral("stopped"));
                    FEngine.SetStage(wsDecrypting);
                }
            }
            CheckBad();
            try {
                Client->WriteLine(QStringLiteral("BYE"));
            } catch (const std::exception &) {
            }
        }
    } catch (...) {
        // A refusal, a time-out, a broken connection or a bad piece ends this source only.
    }
    for (const int Index : InHand)
        FDownload.ReleasePiece(Index);
    if (Counted)
        FDownload.AddAvailability(Announced, -1);
    std::unique_ptr<TPeerConnection> Closing;
    {
        std::lock_guard<std::mutex> Guard(FClientLock);
        Closing.swap(FClient);
    }
    if (Closing) {
        try {
            Closing->Close();
        } catch (...) {
        }
    }
    FEngine.SetStage(wsIdle);
    FFinished = true;
}
