// An FSINV line carries whatever the sending station puts in its inventory field: the file
// share must never crash, hang or leak on it, whoever sent it. Each input becomes the rest of an
// FSINV header after its first four fields (split at TAB as the engine splits it), handled once
// as from the publisher of every known file (so files it no longer lists are marked gone) and
// once as from a bystander (so cards and withdrawals would be passed on), against a catalogue
// made afresh for every input: cards for everyone, for a group and for one client, one of them
// withdrawn with a signature.
//
// The engine is never started and the senders are not in its peer table, so nothing is sent;
// still, like every target that makes an engine, it runs only in a network namespace of its own.

#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzStation.h"
#include "share/UFileShare.h"

#include "net/UChatCore.h"
#include "net/UIdentity.h"
#include "net/UPeerConnection.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

#include <memory>

namespace {

const QString Publisher = QStringLiteral("{F0220000-0000-4000-8000-000000000001}");
const QString Bystander = QStringLiteral("{F0220000-0000-4000-8000-000000000002}");
const QString Withdrawn = QStringLiteral("2024-05-02 08:00:00");

QTemporaryDir *Home = nullptr;
QTemporaryDir *StateRoot = nullptr;  // the catalogue's folders, in memory where possible
std::unique_ptr<TChatEngine> Engine;
QStringList CardFields;    // FSCARD field 4 of every card
QStringList WithdrawLine;  // a whole FSWITHDRAW header

TShareEntry MakeCard(const QString &AName, bool AEveryone, const QStringList &AGroups, const QStringList &AClients)
{
    TShareEntry Card;
    Card.FileName = AName;
    Card.Size = 200000;
    Card.PieceSize = SharePieceSize;
    Card.PieceCount = 4;
    Card.FileHash = QString::fromLatin1(Sha256Bytes(AName.toUtf8()).toHex());
    Card.PiecesRoot = Card.FileHash;
    Card.PublisherGuid = Publisher;
    Card.PublisherName = QStringLiteral("Publisher");
    Card.PublishedUtc = QStringLiteral("2024-05-01 10:00:00");
    Card.Everyone = AEveryone;
    Card.Groups = AGroups;
    Card.Clients = AClients;
    Card.FileId = ShareFileId(Card.PublisherGuid, Card.FileHash, Card.PublishedUtc);
    Card.Signature = EncodeBase64Bytes(SignData(CardBody(Card).toUtf8()));
    return Card;
}

bool Handle(TFileShare &AShare, const QStringList &AParts, const QString &AFrom)
{
    TPeerConnection Unused(-1, QStringLiteral("127.0.0.1"), 0, 0);
    return AShare.HandleCommand(Unused, AParts.value(0), AParts, AFrom, QStringLiteral("Fuzz"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    RequireOwnNetNamespace("fuzz_share_inventory", "makes a station");
    Home = MakeFuzzStation("fuzz_share_inventory");
    LoadTrustStore(QString());   // pins in memory only
    LoadReplayStore(QString());
    QByteArray Old;
    if (CheckPeerKey(Publisher, IdentityPublicBlob(), Old) != pkcFirstPinned)
        std::abort();
    Engine = std::make_unique<TChatEngine>("Fuzz", Home->filePath("received"),
                                           QStringLiteral("{F0220000-0000-4000-8000-000000000000}"), 0);

    const TShareEntry Cards[] = {
        MakeCard(QStringLiteral("everyone.bin"), true, {}, {}),
        MakeCard(QStringLiteral("group.bin"), false, {QStringLiteral("Ops")}, {}),
        MakeCard(QStringLiteral("client.bin"), false, {}, {Bystander.toLower()}),
        MakeCard(QStringLiteral("gone.bin"), true, {}, {}),
    };
    for (const TShareEntry &Card : Cards)
        CardFields << EncodeBase64Text(SignedCardText(Card));
    const QString GoneId = Cards[3].FileId;
    WithdrawLine = QStringList{QStringLiteral("FSWITHDRAW"), Publisher, QString(), QString(), GoneId, Withdrawn,
                               EncodeBase64Bytes(SignData(WithdrawalText(GoneId, Withdrawn).toUtf8()))};
    // Every input writes a dozen state files, each flushed to disk: tmpfs keeps that cheap.
    StateRoot = QDir(QStringLiteral("/dev/shm")).exists()
                    ? new QTemporaryDir(QStringLiteral("/dev/shm/fuzz_share_inventory-XXXXXX"))
                    : new QTemporaryDir(Home->filePath("state-XXXXXX"));
    if (!StateRoot->isValid())
        std::abort();
    std::atexit([] {
        Engine.reset();
        delete StateRoot;
        delete Home;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString DataDir = StateRoot->filePath("data");
    QDir(DataDir).removeRecursively();
    TFileShare Share(*Engine, DataDir);
    Share.OnLog = [](const QString &) {};
    Share.BeginGroupUpdate();
    Share.SetGroupMembers(QStringLiteral("Ops"), {Bystander}, false);
    for (const QString &Field : CardFields)
        Handle(Share, {QStringLiteral("FSCARD"), Publisher, QString(), QString(), Field}, Publisher);
    Handle(Share, WithdrawLine, Publisher);

    const QString Rest = QString::fromUtf8(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    for (const QString &From : {Bystander, Publisher}) {
        const QString Line = QStringLiteral("FSINV\t") + From + QStringLiteral("\t\t\t") + Rest;
        if (!Handle(Share, Line.split(QLatin1Char('\t')), From))
            std::abort();  // FSINV is always the file share's
    }
    return 0;
}
