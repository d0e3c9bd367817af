// Publishing and withdrawing a file, hiding a withdrawn one, and the file-share commands a
// station receives: FSCARD, FSWITHDRAW, FSINV, FSGET2 and FSGET.

#include "share/UFileShare.h"

#include "platform/safefile.h"

#include "net/UChatCore.h"
#include "net/UCrypto.h"
#include "net/UIdentity.h"
#include "share/UShareDownload.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

const QString WordCard = QStringLiteral("FSCARD");
const QString WordWithdraw = QStringLiteral("FSWITHDRAW");
const QString WordInventory = QStringLiteral("FSINV");
const QString WordSwarm = QStringLiteral("FSGET2");
const QString WordWhole = QStringLiteral("FSGET");

constexpr qint64 Mebibyte = 1048576;
// Bytes the kernel copies per step: the hashing follows the copy at this distance.
constexpr qint64 CopyStep = 4 * Mebibyte;

// "12.3 MB" with the operator's decimal separator.
QString SizeText(qint64 ASize)
{
    QLocale Locale;
    Locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return Locale.toString(double(ASize) / double(Mebibyte), 'f', 1) + QStringLiteral(" MB");
}

QStringList WithoutEmpty(const QStringList &AItems)
{
    QStringList Result;
    for (const QString &Item : AItems)
        if (!Item.isEmpty())
            Result << Item;
    return Result;
}

// Creates a new file for AName in ADir that did not exist before: the plain name, else
// "stem (2).ext", "stem (3).ext", ... The exclusive create never replaces or follows an entry
// that is there, also one made meanwhile by someone else. The descriptor (write only) and
// APath; -1 with errno in AError.
int UniqueFileName(const QString &ADir, const QString &AName, QString &APath, int &AError)
{
    const auto Names = [&](int AIndex) {
        const int Number = AIndex + 1;
        return Number >= 100000 ? QString() : ADir + QLatin1Char('/') + NumberedFileName(AName, Number);
    };
    return CreateFirstFreeFile(Names, APath, AError, 0644);
}

// Copies ASource into the descriptor (closed here); the reason in AWhy on failure. The kernel
// copies without the bytes passing through this process; where the file systems cannot, the
// copy falls back to reading and writing. AGrowing learns of every step, so the copy can be
// hashed while it grows.
bool CopyInto(const QString &ASource, int AFd, QString &AWhy, TGrowingFile &AGrowing)
{
    const TFd In(::open(QFile::encodeName(ASource).constData(), O_RDONLY | O_CLOEXEC));
    bool Ok = In.Valid();
    if (!Ok)
        AWhy = ErrnoText(errno);
    bool InKernel = true;
    QByteArray Buffer;
    while (Ok) {
        ssize_t Got = 0;
        if (InKernel) {
            Got = ::copy_file_range(In.Get(), nullptr, AFd, nullptr, size_t(CopyStep), 0);
            if (Got < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                InKernel = false;
                continue;
            }
        } else {
            if (Buffer.isEmpty())
                Buffer.resize(int(Mebibyte));
            Got = ::read(In.Get(), Buffer.data(), size_t(Buffer.size()));
            if (Got > 0 && !WriteAllToFd(AFd, QByteArray::fromRawData(Buffer.constData(), Got))) {
                AWhy = ErrnoText(errno ? errno : ENOSPC);
                Ok = false;
                break;
            }
        }
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0) {
            AWhy = ErrnoText(errno);
            Ok = false;
        }
        if (Got <= 0)
            break;
        AGrowing.Grow(Got);
    }
    if (::close(AFd) != 0 && Ok) {
        AWhy = ErrnoText(errno);
        Ok = false;
    }
    AGrowing.End(Ok);
    return Ok;
}

}  // namespace

QString TFileShare::Publish(const QString &ASourcePath, const QString &ADescription, bool AEveryone,
                            const QStringList &AGroups, const QStringList &AClients, QString &AError,
                            const QStringList &ANetworks)
{
    AError.clear();
    if (SharingOff()) {
        AError = QStringLiteral("File sharing is off on this station: BGAN satellite link, Settings > Network.");
        return QString();
    }
    const QFileInfo Source(ASourcePath);
    if (ASourcePath.isEmpty() || !Source.isFile()) {
        AError = QStringLiteral("That file does not exist.");
        return QString();
    }
    if (!IdentityLoaded()) {
        AError = QStringLiteral("This station has no identity key, so it cannot sign a shared file.");
        return QString();
    }
    const QString Empty = QStringLiteral("That file is empty.");
    auto TooLarge = [](qint64 ASize) {
        return QStringLiteral("That file is %1 MB; the most that can be shared is %2 MB (Settings > Shared Files).")
            .arg(ASize / Mebibyte)
            .arg(ShareMaxBytes() / Mebibyte);
    };
    if (Source.size() <= 0) {
        AError = Empty;
        return QString();
    }
    if (Source.size() > ShareMaxBytes()) {
        AError = TooLarge(Source.size());
        return QString();
    }

    QString CopyPath;
    int Error = 0;
    const int Fd = UniqueFileName(FPublishedDir, Source.fileName(), CopyPath, Error);
    if (Fd < 0) {
        AError = QStringLiteral("The file could not be copied into ") + FPublishedDir + QStringLiteral(": ")
               + ErrnoText(Error);
        return QString();
    }
    // The copy is hashed while the kernel makes it, a step behind.
    TGrowingFile Growing;
    QString CopyWhy;
    bool Copied = false;
    std::thread Copier;
    // Joined on every way out, also when the hashing throws.
    struct TJoin {
        std::thread &Thread;
        ~TJoin()
        {
            if (Thread.joinable())
                Thread.join();
        }
    } JoinCopier{Copier};
    try {
        Copier = std::thread([&] { Copied = CopyInto(ASourcePath, Fd, CopyWhy, Growing); });
    } catch (const std::system_error &) {
        Copied = CopyInto(ASourcePath, Fd, CopyWhy, Growing);
    }
    bool Ended = false, Started = true;
    Growing.WaitBeyond(0, Ended, Started);
    QString Why;
    TPieceHashes Hashes;
    bool Hashed = false;
    if (Started) {
        FEngine.SetStage(wsChunking);
        Hashed = HashFilePieces(CopyPath, Hashes, Why, &Growing);
        if (Copier.joinable())
            Copier.join();
        FEngine.SetStage(wsIdle);
    } else if (Copier.joinable()) {
        Copier.join();
    }
    if (!Copied) {
        QFile::remove(CopyPath);
        AError = QStringLiteral("The file could not be copied into ") + FPublishedDir + QStringLiteral(": ") + CopyWhy;
        return QString();
    }
    // The source may have changed between the checks and the copy: what is offered is the copy.
    if (!Hashed || Hashes.Size <= 0 || Hashes.Size > ShareMaxBytes()) {
        AError = !Hashed ? Why : Hashes.Size <= 0 ? Empty : TooLarge(Hashes.Size);
        QFile::remove(CopyPath);
        return QString();
    }

    TShareEntry Entry;
    Entry.FileName = QFileInfo(CopyPath).fileName();
    Entry.Description = ADescription.trimmed();
    Entry.Size = Hashes.Size;
    Entry.PieceSize = SharePieceSize;
    Entry.PieceCount = qint32((Hashes.Size + SharePieceSize - 1) / SharePieceSize);
    Entry.FileHash = Hashes.FileHash;
    Entry.PiecesRoot = Hashes.PiecesRoot;
    Entry.PublisherGuid = FEngine.MyGuid();
    Entry.PublisherName = FEngine.MyName();
    Entry.PublishedUtc = UtcNowText();
    Entry.Everyone = AEveryone;
    // An empty item would not survive the card's parse, and the card would never verify.
    Entry.Groups = WithoutEmpty(AGroups);
    Entry.Clients = WithoutEmpty(AClients);
    if (!AEveryone)
        Entry.Networks = WithoutEmpty(ANetworks);
    Entry.FileId = ShareFileId(Entry.PublisherGuid, Entry.FileHash, Entry.PublishedUtc);
    Entry.Status = ssPublished;
    Entry.LocalPath = CopyPath;
    Entry.PieceHashes = EncodeBase64Bytes(Hashes.Pieces);
    try {
        Entry.Signature = EncodeBase64Bytes(SignData(CardBody(Entry).toUtf8()));
        Entry.FileKey = EncodeBase64Bytes(RandomBytes(32));
    } catch (...) {
        AError = ExceptionText(std::current_exception());
        QFile::remove(CopyPath);
        return QString();
    }
    if (Entry.Signature.isEmpty()) {
        AError = QStringLiteral("This station has no identity key, so it cannot sign a shared file.");
        QFile::remove(CopyPath);
        return QString();
    }

    // The same file published again within the same second gets the same FileId: the entry
    // that is there is kept rather than replaced, and the second copy goes. The card is queued
    // for the audience before any list of this station's files made after it is.
    std::unique_lock<std::mutex> ListOrder(FListOrderLock);
    TShareEntry Existing;
    bool Taken = false;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        const auto It = FEntries.constFind(Entry.FileId);
        Taken = It != FEntries.cend();
        if (Taken)
            Existing = *It;
        else
            FEntries.insert(Entry.FileId, Entry);
    }
    if (Taken) {
        QFile::remove(CopyPath);
        if (Existing.Status == ssPublished)
            return Existing.FileId;
        AError = QStringLiteral("That file was withdrawn a moment ago; publish it again in a second.");
        return QString();
    }
    SaveShareState(Entry);

    const QStringList Audience = AudienceOnline(Entry);
    SendCard(Entry, Audience);
    ListOrder.unlock();
    Log(QStringLiteral("Shared file published: %1 (%2), for %3 - announced to %4 station(s).")
            .arg(Entry.FileName, SizeText(Entry.Size), Entry.AudienceText(), QString::number(Audience.size())));
    return Entry.FileId;
}

void TFileShare::Withdraw(const QString &AFileId)
{
    const QString Me = FEngine.MyGuid();
    TShareEntry Entry;
    if (!TryGetEntry(AFileId, Entry) || !Entry.IsPublisher(Me) || Entry.Status == ssWithdrawn)
        return;
    // Signed before the lock is taken; the entry is checked again and changed in one hold.
    const QString When = UtcNowText();
    QString Signature;
    try {
        Signature = EncodeBase64Bytes(SignData(WithdrawalText(AFileId, When).toUtf8()));
    } catch (...) {
        Log(QStringLiteral("Shared file ") + Entry.FileName + QStringLiteral(" could not be withdrawn: ")
            + ExceptionText(std::current_exception()));
        return;
    }
    {
        std::lock_guard<std::mutex> Guard(FLock);
        const auto It = FEntries.find(AFileId);
        if (It == FEntries.end() || !It->IsPublisher(Me) || It->Status == ssWithdrawn)
            return;
        It->Hidden = false;
        It->WithdrawnUtc = When;
        It->WithdrawSig = Signature;
        It->Status = ssWithdrawn;
        // A copy that cannot be deleted keeps its path; the next start's sweep deals with it.
        if (IsInPublishedDir(It->LocalPath) && QFile::remove(It->LocalPath))
            It->LocalPath.clear();
        Entry = *It;
    }
    SaveShareState(Entry);
    SendWithdrawal(Entry, AudienceOnline(Entry));
    Log(QStringLiteral("Shared file withdrawn: ") + Entry.FileName + QLatin1Char('.'));
}

void TFileShare::HideFromList(const QString &AFileId)
{
    TShareEntry Entry;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        const auto It = FEntries.find(AFileId);
        if (It == FEntries.end() || It->Status != ssWithdrawn)
            return;
        It->Hidden = true;
        Entry = *It;
    }
    SaveShareState(Entry);
}

void TFileShare::AddShareWords()
{
    AddWord(WordCard, 5, [this](const TCommandCall &ACall) {
        if (!FClosing.load())
            HandleCard(ACall.FromGuid, ACall.FromName, ACall.Parts.at(4), ACall.SignedMs);
    });
    AddWord(WordWithdraw, 7, [this](const TCommandCall &ACall) {
        if (!FClosing.load())
            HandleWithdraw(ACall.FromGuid, ACall.Parts.at(4), ACall.Parts.at(5), ACall.Parts.at(6));
    });
    AddWord(WordInventory, 5, [this](const TCommandCall &ACall) {
        if (!FClosing.load())
            HandleInventory(ACall.FromGuid, ACall.Parts.at(4), ACall.SignedMs);
    });
    // The two serving words stream: the piece requests and the file's bytes follow the header.
    AddWord(
        WordSwarm, 5,
        [this](const TCommandCall &ACall) {
            if (!FClosing.load())
                ServeSwarm(ACall.Connection, ACall.FromGuid, ACall.Parts.at(4));
        },
        true);
    AddWord(
        WordWhole, 6,
        [this](const TCommandCall &ACall) {
            if (FClosing.load())
                return;
            bool Ok = false;
            const int Start = ACall.Parts.at(5).toInt(&Ok);
            ServeFile(ACall.Connection, ACall.FromGuid, ACall.Parts.at(4), Ok ? Start : 0);
        },
        true);
}

void TFileShare::HandleCard(const QString &AFromGuid, const QString &AFromName, const QString &ACardField,
                            qint64 ASignedMs)
{
    // Who passes a card on does not matter: its signature does. When it comes from its publisher,
    // when that station sent it is kept for the publisher's lists (ListMayPredate).
    QString Text;
    TShareEntry Entry;
    if (!DecodeBase64Text(ACardField, Text) || !ParseCard(Text, Entry))
        return;
    bool NoKey = false;
    if (!VerifyCard(Entry, NoKey)) {
        if (!NoKey)
            Log(QStringLiteral("SECURITY: shared file ") + Entry.FileName + QStringLiteral(", passed on by ")
                + AFromName
                + QStringLiteral(", carries a signature that does not match its publisher ") + Entry.PublisherName
                + QStringLiteral(". It was ignored."));
        return;
    }
    const bool Off = SharingOff();
    {
        // The check and the insertion in one hold: two copies arriving at once make one entry.
        std::lock_guard<std::mutex> Guard(FLock);
        if (ASignedMs > 0 && Entry.IsPublisher(AFromGuid)) {
            qint64 &Signed = FCardSignedMs[Entry.FileId];
            Signed = std::max(Signed, ASignedMs);
        }
        if (FEntries.contains(Entry.FileId) || FGone.contains(Entry.FileId))
            return;
        Entry.Status = ssAvailable;
        FEntries.insert(Entry.FileId, Entry);
        if (!Off) {
            ++FUnseenCount;
            FUnseenName = Entry.FileName;
        }
    }
    SaveShareState(Entry);
    if (Off)
        Log(QStringLiteral("Shared file offered: %1 (%2) from %3 - not fetched here, file sharing is off on this "
                           "station (%4).")
                .arg(Entry.FileName, SizeText(Entry.Size), Entry.PublisherName,
                     QStringLiteral("BGAN satellite link, Settings > Network")));
    else
        Log(QStringLiteral("Shared file available: %1 (%2) from %3. See Send > Shared on the network.")
                .arg(Entry.FileName, SizeText(Entry.Size), Entry.PublisherName));
    CardStored(Entry.FileId);
}

void TFileShare::HandleWithdraw(const QString &AFromGuid, const QString &AFileId, const QString &ATime,
                                const QString &ASignature)
{
    // Any station may pass a withdrawal on: its signature decides, and the sender only counts
    // against the bound of what waits for a card.
    TShareEntry Entry;
    if (!TryGetEntry(AFileId, Entry)) {
        KeepUntilCardArrives(AFromGuid, AFileId, [this, AFromGuid, AFileId, ATime, ASignature] {
            HandleWithdraw(AFromGuid, AFileId, ATime, ASignature);
        });
        return;
    }
    if (!Entry.WithdrawSig.isEmpty())
        return;
    if (!VerifyWithdrawal(Entry.PublisherGuid, AFileId, ATime, ASignature)) {
        Log(QStringLiteral("SECURITY: a withdrawal of shared file ") + Entry.FileName
            + QStringLiteral(" did not verify, and was ignored."));
        return;
    }
    // One hold from the check to the change, so a mark-gone meanwhile cannot undo it.
    if (!ApplyWithdrawal(AFileId, ATime, ASignature, Entry))
        return;
    Log(QStringLiteral("Shared file ") + Entry.FileName + QStringLiteral(" was withdrawn by ") + Entry.PublisherName
        + (Entry.LocalPath.isEmpty() ? QStringLiteral(".") : QStringLiteral(". Your downloaded copy is kept.")));
}

bool TFileShare::ApplyWithdrawal(const QString &AFileId, const QString &AWhen, const QString &ASignature,
                                 TShareEntry &AEntry)
{
    bool DropPart = false;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        const auto It = FEntries.find(AFileId);
        if (It == FEntries.end() || !It->WithdrawSig.isEmpty() || (ASignature.isEmpty() && It->Status == ssWithdrawn))
            return false;
        DropPart = It->Status == ssAvailable || It->Status == ssDownloading || It->Status == ssFailed;
        It->WithdrawnUtc = AWhen;
        It->WithdrawSig = ASignature;
        It->Status = ssWithdrawn;
        AEntry = *It;
        if (TShareDownload *Download = DownloadOf(AFileId))
            Download->Abort();  // it sees the withdrawal when it ends and drops its .part
    }
    if (DropPart)
        QFile::remove(PartPath(AFileId));
    SaveShareState(AEntry);
    return true;
}

void TFileShare::SendCard(const TShareEntry &AEntry, const QStringList &AGuids)
{
    if (AGuids.isEmpty())
        return;
    FEngine.SendRawTo(AGuids, JoinTabFields({WordCard, FEngine.MyGuid(), EncodeBase64Text(FEngine.MyName()), QString(),
                                             EncodeBase64Text(SignedCardText(AEntry))}));
}

void TFileShare::SendWithdrawal(const TShareEntry &AEntry, const QStringList &AGuids)
{
    if (AGuids.isEmpty())
        return;
    FEngine.SendRawTo(AGuids, JoinTabFields({WordWithdraw, FEngine.MyGuid(), EncodeBase64Text(FEngine.MyName()),
                                             QString(), AEntry.FileId, AEntry.WithdrawnUtc, AEntry.WithdrawSig}));
}
