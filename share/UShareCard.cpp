// The card of a shared file: its text byte for byte, parsing, the file id, the signatures of
// cards and withdrawals, and the piece hashes of a file.

#include "share/UFileShare.h"

#include "net/UChatCore.h"
#include "net/UIdentity.h"
#include "net/UPeerTrust.h"
#include "platform/safefile.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

// ParseCard skips this line as an unknown key, yet it counts: VerifyCard builds the body with it,
// so a card signed over a different first line fails its signature.
const QString CardVersionLine = QStringLiteral("kelvor-share-card=1");

QString BoolText(bool AValue)
{
    return AValue ? QStringLiteral("1") : QStringLiteral("0");
}

QString DecodedText(const QString &ABase64)
{
    QString Text;
    DecodeBase64Text(ABase64, Text);  // a value that does not decode reads as empty
    return Text;
}

using TMdPtr = std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)>;
using TMdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

// This text is what the signature covers, so the order of lines, the key names and the separators
// must not change: one different byte and existing signatures stop matching. Names and
// descriptions are base64, which keeps a line break or '=' in them from being read as card
// structure.
QString CardBody(const TShareEntry &AEntry)
{
    QStringList Groups;
    Groups.reserve(AEntry.Groups.size());
    // Encoded one by one before joining, so a comma inside a group name cannot split it in two.
    for (const QString &Group : AEntry.Groups)
        Groups << EncodeBase64Text(Group);
    QStringList Lines{
        CardVersionLine,
        "id=" + AEntry.FileId,
        "name=" + EncodeBase64Text(AEntry.FileName),
        "desc=" + (AEntry.Description.isEmpty() ? QString() : EncodeBase64Text(AEntry.Description)),
        "size=" + QString::number(AEntry.Size),
        "piecesize=" + QString::number(AEntry.PieceSize),
        "pieces=" + QString::number(AEntry.PieceCount),
        "filehash=" + AEntry.FileHash,
        "piecesroot=" + AEntry.PiecesRoot,
        "publisher=" + AEntry.PublisherGuid,
        "publishername=" + EncodeBase64Text(AEntry.PublisherName),
        "published=" + AEntry.PublishedUtc,
        "everyone=" + BoolText(AEntry.Everyone),
        "groups=" + Groups.join(','),
        "clients=" + AEntry.Clients.join(','),
    };
    // The line is left out when there are no networks, so such an entry's signed text is the same
    // as if the field did not exist. ParseCard reads the missing line back as an empty list.
    if (!AEntry.Networks.isEmpty())
        Lines << "networks=" + AEntry.Networks.join(',');
    return Lines.join('\n');
}

// The signature line comes after the body and is not part of the signed text.
QString SignedCardText(const TShareEntry &AEntry)
{
    return CardBody(AEntry) + "\nsignature=" + AEntry.Signature;
}

QString ShareFileId(const QString &APublisherGuid, const QString &AFileHash, const QString &APublishedUtc)
{
    const QByteArray Seed = (APublisherGuid + "|" + AFileHash + "|" + APublishedUtc).toUtf8();
    // The first 32 of the 64 hex digits, which is 16 bytes of the SHA-256. The same publisher,
    // hash and time give the same id again, which lets ParseCard check it.
    return QString::fromLatin1(Sha256Bytes(Seed).toHex().left(32));
}

// Takes the raw 32-byte hashes joined in piece order, not their hex: three pieces make 96 bytes of
// input.
QString PiecesRootOf(const QByteArray &APieceHashes)
{
    return QString::fromLatin1(Sha256Bytes(APieceHashes).toHex());
}

// Reads the fields and checks that they agree with each other, but not who signed them; that is
// VerifyCard's part. Unknown keys are skipped, and a repeated key replaces the earlier value. When
// it returns false, AEntry may be partly filled and must not be used.
bool ParseCard(const QString &AText, TShareEntry &AEntry)
{
    AEntry = TShareEntry();
    QString Text = AText;
    Text.remove('\r');
    const QStringList Lines = Text.split('\n');
    for (const QString &Line : Lines) {
        // Splits at the first '=' only, so base64 padding stays in the value: "name=QQ==" gives
        // the value "QQ==". A line without '=' or with nothing before it is skipped.
        const qsizetype Eq = Line.indexOf('=');
        if (Eq <= 0)
            continue;
        const QString Key = Line.left(Eq);
        const QString Value = Line.mid(Eq + 1);
        bool Ok = false;
        if (Key == "id")
            AEntry.FileId = Value;
        else if (Key == "name")
            AEntry.FileName = DecodedText(Value);
        else if (Key == "desc")
            AEntry.Description = DecodedText(Value);
        else if (Key == "size") {
            AEntry.Size = Value.toLongLong(&Ok);
            // Marks an unreadable number with a value that the range check below refuses; the
            // piece size and count do the same with 0.
            if (!Ok)
                AEntry.Size = -1;
        } else if (Key == "piecesize") {
            AEntry.PieceSize = Value.toInt(&Ok);
            if (!Ok)
                AEntry.PieceSize = 0;
        } else if (Key == "pieces") {
            AEntry.PieceCount = Value.toInt(&Ok);
            if (!Ok)
                AEntry.PieceCount = 0;
        } else if (Key == "filehash")
            AEntry.FileHash = Value;
        else if (Key == "piecesroot")
            AEntry.PiecesRoot = Value;
        else if (Key == "publisher")
            AEntry.PublisherGuid = Value;
        else if (Key == "publishername")
            AEntry.PublisherName = DecodedText(Value);
        else if (Key == "published")
            AEntry.PublishedUtc = Value;
        else if (Key == "everyone")
            AEntry.Everyone = Value == "1";
        else if (Key == "groups") {
            // Empty items are skipped, so "groups=" gives no groups rather than one with an empty
            // name.
            AEntry.Groups.clear();
            for (const QString &Item : Value.split(',', Qt::SkipEmptyParts))
                AEntry.Groups << DecodedText(Item);
        } else if (Key == "clients")
            AEntry.Clients = Value.split(',', Qt::SkipEmptyParts);
        else if (Key == "networks")
            AEntry.Networks = Value.split(',', Qt::SkipEmptyParts);
        else if (Key == "signature")
            AEntry.Signature = Value;
    }

    if (AEntry.FileId.isEmpty() || AEntry.FileName.isEmpty() || AEntry.PublisherGuid.isEmpty() ||
        AEntry.Signature.isEmpty())
        return false;
    if (AEntry.Size <= 0 || AEntry.Size > ShareMaxCardSize)
        return false;
    // Only the piece size this program writes: a tiny one would make a downloader keep millions
    // of piece hashes.
    if (AEntry.PieceSize != SharePieceSize)
        return false;
    // Rounds up, since the last piece may be short: a size of two pieces and one byte needs three.
    // The piece size was compared before this, so the division cannot be by zero.
    if (AEntry.PieceCount != (AEntry.Size + AEntry.PieceSize - 1) / AEntry.PieceSize)
        return false;
    // The id names files on disk and keys the catalogue: it must be the one its publisher,
    // hash and time give, so it is always 32 hex digits and no card can take another's id.
    return AEntry.FileId == ShareFileId(AEntry.PublisherGuid, AEntry.FileHash, AEntry.PublishedUtc);
}

// The leading word keeps the two kinds of signed text apart: a card body starts with its version
// line, so a card's signature cannot serve as a withdrawal.
QString WithdrawalText(const QString &AFileId, const QString &AWithdrawnUtc)
{
    return "withdraw|" + AFileId + "|" + AWithdrawnUtc;
}

// Checks the signature against the publisher's pinned key, over a body built again from the
// fields. ANoKey tells a publisher without a pinned key apart from a signature that is malformed
// or does not match.
bool VerifyCard(const TShareEntry &AEntry, bool &ANoKey)
{
    ANoKey = false;
    QByteArray Key;
    if (!TryGetPinnedKey(AEntry.PublisherGuid, Key)) {
        ANoKey = true;
        return false;
    }
    QByteArray Signature;
    if (!DecodeBase64Bytes(AEntry.Signature, Signature))
        return false;
    return VerifySignature(Key, CardBody(AEntry).toUtf8(), Signature);
}

bool VerifyWithdrawal(const QString &APublisherGuid, const QString &AFileId, const QString &AWithdrawnUtc,
                      const QString &ASignature)
{
    QByteArray Key;
    if (!TryGetPinnedKey(APublisherGuid, Key))
        return false;
    QByteArray Signature;
    if (!DecodeBase64Bytes(ASignature, Signature))
        return false;
    return VerifySignature(Key, WithdrawalText(AFileId, AWithdrawnUtc).toUtf8(), Signature);
}

void TGrowingFile::Grow(qint64 ABytes)
{
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FIn += ABytes;
    }
    // Notified after the lock is released, so a woken reader does not at once block on it.
    FChanged.notify_all();
}

// Must be called on failure too: a reader waiting for bytes that will not come is released only by
// FEnded.
void TGrowingFile::End(bool AOk)
{
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FEnded = true;
        FOk = AOk;
    }
    FChanged.notify_all();
}

// Blocks until the byte at AOffset is in or writing has ended. A result not greater than AOffset
// therefore means that the end was reached.
qint64 TGrowingFile::WaitBeyond(qint64 AOffset, bool &AEnded, bool &AOk)
{
    std::unique_lock<std::mutex> Guard(FLock);
    FChanged.wait(Guard, [&] { return FIn > AOffset || FEnded; });
    AEnded = FEnded;
    AOk = FOk;
    return FIn;
}

// Reads the file once and makes both hashes from the same blocks. AOut is filled only at the very
// end, so after a failure it is empty and AWhy holds the reason. AGrowing is null for a file that
// is already complete.
bool HashFilePieces(const QString &APath, TPieceHashes &AOut, QString &AWhy, TGrowingFile *AGrowing)
{
    AOut = TPieceHashes();
    AWhy.clear();
    // Large reads; this thread and one more hash each block's pieces while a helper feeds the
    // whole-file digest with the block before: the two digests together take about as long
    // as one, and the reads overlap the helper's hashing.
    constexpr qsizetype BlockSize = 4 * 1024 * 1024;
    static_assert(BlockSize % SharePieceSize == 0, "a block holds whole pieces");
    // One block can be filled while the helper hashes another and a third waits. This also bounds
    // the buffers to 12 MB whatever the file size.
    constexpr int Blocks = 3;
    constexpr qsizetype SplitFrom = 16;  // pieces in a block from which two threads hash them

    TFd Fd(::open(QFile::encodeName(APath).constData(), O_RDONLY | O_CLOEXEC));
    if (!Fd.Valid()) {
        AWhy = ErrnoText(errno);
        return false;
    }
    ::posix_fadvise(Fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // Fetched once and shared by the hashing threads, which saves looking the algorithm up again
    // for every piece.
    TMdPtr Md(EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free);
    TMdCtxPtr Whole(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!Md || !Whole || EVP_DigestInit_ex2(Whole.get(), Md.get(), nullptr) != 1) {
        AWhy = QStringLiteral("SHA-256 is not available");
        return false;
    }

    // Fills ABlock from AOffset on: BlockSize bytes, fewer only at the end of the file. Bytes
    // of a file still being written are read only once they are in.
    const auto ReadBlock = [&](char *ABlock, qint64 AOffset, qsizetype &AFilled) {
        AFilled = 0;
        while (AFilled < BlockSize) {
            size_t Want = size_t(BlockSize - AFilled);
            if (AGrowing) {
                bool Ended = false, Copied = true;
                const qint64 In = AGrowing->WaitBeyond(AOffset + AFilled, Ended, Copied);
                if (!Copied) {
                    AWhy = QStringLiteral("the copy failed");
                    return false;
                }
                // While the copy runs, asks for no more than has arrived: with 1,000,000 bytes in
                // and nothing read yet, Want is 1,000,000. Once it has ended, the full remainder
                // is requested and the end of the file stops the loop.
                if (!Ended)
                    Want = size_t(std::min<qint64>(qint64(Want), In - AOffset - AFilled));
            }
            const ssize_t Got = ::pread(Fd.Get(), ABlock + AFilled, Want, off_t(AOffset + AFilled));
            if (Got < 0) {
                if (errno == EINTR)
                    continue;
                AWhy = ErrnoText(errno);
                return false;
            }
            // Zero bytes is the end of the file; a short but positive read just goes round again.
            if (Got == 0)
                break;
            AFilled += Got;
        }
        return true;
    };

    // The whole-file helper: blocks in file order through Full, back through Free.
    struct TSlot
    {
        QByteArray Bytes;
        qsizetype Filled = 0;
    };
    // A slot's number is in Free, in Full or held by one thread, so its bytes are used without the
    // lock. The lock covers the two queues and the flags.
    std::vector<TSlot> Slots(Blocks);
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<int> Full, Free;
    bool NoMore = false, WholeOk = true;
    std::thread Helper;
    const auto HelperLoop = [&] {
        for (;;) {
            int Slot = -1;
            {
                std::unique_lock<std::mutex> Guard(Lock);
                Changed.wait(Guard, [&] { return !Full.empty() || NoMore; });
                // Empty here means NoMore is set. Blocks still queued at that point are hashed
                // first, so stopping loses nothing.
                if (Full.empty())
                    return;
                Slot = Full.front();
                Full.pop_front();
            }
            const bool Ok = EVP_DigestUpdate(Whole.get(), Slots[size_t(Slot)].Bytes.constData(),
                                             size_t(Slots[size_t(Slot)].Filled))
                            == 1;
            {
                std::lock_guard<std::mutex> Guard(Lock);
                WholeOk = WholeOk && Ok;
                // The slot goes back even after a failed update; otherwise the reader could wait
                // on Free forever.
                Free.push_back(Slot);
            }
            Changed.notify_all();
        }
    };
    // May run twice, here at the normal end and again from JoinHelper: the second time the thread
    // is no longer joinable.
    const auto StopHelper = [&] {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            NoMore = true;
        }
        Changed.notify_all();
        if (Helper.joinable())
            Helper.join();
    };
    // Joins the helper on every early return. Destroying a running std::thread ends the program,
    // and the helper uses the locals above; declared after them, this is destroyed before them.
    struct TJoin
    {
        std::function<void()> Run;
        ~TJoin() { Run(); }
    } JoinHelper{StopHelper};

    for (int I = 0; I < Blocks; ++I)
        Free.push_back(I);
    QByteArray Pieces;
    qint64 Total = 0;
    for (;;) {
        int Slot = -1;
        {
            std::unique_lock<std::mutex> Guard(Lock);
            Changed.wait(Guard, [&] { return !Free.empty(); });
            Slot = Free.front();
            Free.pop_front();
        }
        TSlot &Block = Slots[size_t(Slot)];
        // Buffers are allocated on first use, and Free hands slots out in order, so a file shorter
        // than one block needs just one.
        if (Block.Bytes.isEmpty())
            Block.Bytes.resize(BlockSize);
        if (!ReadBlock(Block.Bytes.data(), Total, Block.Filled))
            return false;
        const qsizetype Filled = Block.Filled;
        // Reached by an empty file, or by one that is an exact multiple of the block size: 8 MB
        // gives two full blocks and then this empty read.
        if (Filled == 0)
            break;

        // The block's pieces in two halves, the second on a thread of its own when the block
        // is large: with the whole-file digest, three hashes run side by side.
        const qsizetype BlockPieces = (Filled + SharePieceSize - 1) / SharePieceSize;
        const qsizetype Before = Pieces.size();
        // Grown before the output pointer is taken, because growing may move the data. The two
        // threads then write separate 32-byte places, and the next resize comes after both are
        // done.
        Pieces.resize(Before + BlockPieces * 32);
        const auto HashPieces = [&, Base = Block.Bytes.constData(), Out = Pieces.data() + Before](qsizetype AFrom,
                                                                                                qsizetype ATo) {
            for (qsizetype I = AFrom; I < ATo; ++I) {
                const qsizetype At = I * SharePieceSize;
                unsigned int DigestLen = 0;
                if (EVP_Digest(Base + At, size_t(std::min<qsizetype>(SharePieceSize, Filled - At)),
                               reinterpret_cast<unsigned char *>(Out + I * 32), &DigestLen, Md.get(), nullptr)
                        != 1
                    || DigestLen != 32)
                    return false;
            }
            return true;
        };
        // With 17 pieces this thread takes 8 and the second 9; with 15, Half is 15 and no second
        // thread starts.
        const qsizetype Half = BlockPieces >= SplitFrom ? BlockPieces / 2 : BlockPieces;
        bool SecondOk = true;
        std::thread Second;
        if (Half < BlockPieces) {
            try {
                Second = std::thread([&] { SecondOk = HashPieces(Half, BlockPieces); });
            } catch (const std::system_error &) {
                // Without a second thread the work is done here: slower, with the same result.
                SecondOk = HashPieces(Half, BlockPieces);
            }
        }
        const bool FirstOk = HashPieces(0, Half);
        // Joined before either result is looked at, since the thread writes SecondOk and reads
        // this block.
        if (Second.joinable())
            Second.join();
        if (!FirstOk || !SecondOk) {
            AWhy = QStringLiteral("SHA-256 failed");
            return false;
        }
        // A file of one short block is hashed here; a longer one goes through the helper.
        if (!Helper.joinable() && Filled < BlockSize && Total == 0) {
            WholeOk = EVP_DigestUpdate(Whole.get(), Block.Bytes.constData(), size_t(Filled)) == 1;
        } else {
            if (!Helper.joinable()) {
                try {
                    Helper = std::thread(HelperLoop);
                } catch (const std::system_error &) {
                    AWhy = QStringLiteral("no thread to hash with");
                    return false;
                }
            }
            {
                // From here the helper may be hashing the block, so this thread does not touch its
                // bytes again until the slot returns through Free.
                std::lock_guard<std::mutex> Guard(Lock);
                Full.push_back(Slot);
            }
            Changed.notify_all();
        }
        Total += Filled;
        // A short block is the last one: 10 MB is read as 4, 4 and 2.
        if (Filled < BlockSize)
            break;
    }
    // Waits until the queued blocks are in the digest. After the join, WholeOk and Whole can be
    // used without the lock.
    StopHelper();
    if (!WholeOk) {
        AWhy = QStringLiteral("SHA-256 failed");
        return false;
    }

    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int DigestLen = 0;
    if (EVP_DigestFinal_ex(Whole.get(), Digest, &DigestLen) != 1 || DigestLen != 32) {
        AWhy = QStringLiteral("SHA-256 failed");
        return false;
    }
    AOut.FileHash = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(Digest), 32).toHex());
    AOut.PiecesRoot = PiecesRootOf(Pieces);
    AOut.Pieces = std::move(Pieces);
    // The bytes actually hashed, not a size asked of the file system, so the size and the hashes
    // describe the same data.
    AOut.Size = Total;
    return true;
}
