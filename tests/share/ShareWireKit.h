#pragma once
// What the audience and publishing tests share: the file share of ShareTest with stations in
// its engine's peer table that all live at one loopback capture station, so every FSCARD,
// FSWITHDRAW and FSINV line the share sends is seen with its recipient; cards and withdrawals
// signed as another publisher (every station of this process shares one identity key, so the
// other publisher's GUID is pinned to it); and received commands fed straight to HandleCommand.

#include "tests/share/ShareTestKit.h"

#include "net/UPeerConnection.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/net/CommandTestKit.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/WaitFor.h"

#include <QFile>

// A card of APublisher for a file of ASize bytes, signed with this process's identity key.
inline TShareEntry SignedCard(const QString &APublisher, const QString &AName, qint64 ASize = 100000,
                              bool AEveryone = true, const QStringList &AGroups = {},
                              const QString &APublished = QStringLiteral("2024-05-01 10:00:00"))
{
    TShareEntry Card;
    Card.FileName = AName;
    Card.Size = ASize;
    Card.PieceSize = SharePieceSize;
    Card.PieceCount = qint32((ASize + SharePieceSize - 1) / SharePieceSize);
    Card.FileHash = QString::fromLatin1(Sha256Bytes(AName.toUtf8()).toHex());
    Card.PiecesRoot = QString::fromLatin1(Sha256Bytes(AName.toUtf8() + "root").toHex());
    Card.PublisherGuid = APublisher;
    Card.PublisherName = QStringLiteral("Publisher");
    Card.PublishedUtc = APublished;
    Card.Everyone = AEveryone;
    Card.Groups = AGroups;
    Card.FileId = ShareFileId(Card.PublisherGuid, Card.FileHash, Card.PublishedUtc);
    Card.Signature = EncodeBase64Bytes(SignData(CardBody(Card).toUtf8()));
    return Card;
}

inline QString WithdrawalSignature(const QString &AFileId, const QString &AWhen)
{
    return EncodeBase64Bytes(SignData(WithdrawalText(AFileId, AWhen).toUtf8()));
}

// The station a captured command was addressed to, from the stamp of its AUTH line.
inline QString RecipientOf(const TCapturedCommand &ACommand)
{
    QString StampText;
    TStamp Stamp;
    const QStringList Auth = ACommand.Auth.split(QLatin1Char('\t'));
    if (Auth.size() < 2 || !DecodeBase64Text(Auth.at(1), StampText) || !ParseStamp(StampText, Stamp))
        return QString();
    return Stamp.To;
}

class ShareWireTest : public ShareTest
{
protected:
    void SetUp() override
    {
        REQUIRE_TEST_NETNS();
        ShareTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(FStation.Listening());
        FEngine->SetMyName(QStringLiteral("Me"));
    }

    // A station in the engine's peer table, pinned to this process's key, at the capture station;
    // ANetworks as the networks it announced under.
    QString AddPeer(const QString &ANetworks = QString())
    {
        const QString Guid = NewStationGuid();
        Introduce(*FEngine, Guid, FStation.Port(), QStringLiteral("Peer"));
        TPeerInfo Peer;
        EXPECT_TRUE(FEngine->TryGetPeer(Guid, Peer));
        if (!ANetworks.isEmpty()) {
            Peer.Networks = ANetworks;
            TChatEngineTest::PutPeer(*FEngine, Peer);
        }
        return Guid;
    }

    // A publisher that is not in the peer table but whose key is pinned.
    static QString PinnedStranger()
    {
        const QString Guid = NewStationGuid();
        QByteArray Old;
        CheckPeerKey(Guid, IdentityPublicBlob(), Old);
        return Guid;
    }

    // ASignedMs: when the sender signed it (stamp clock); 0 for a command without one.
    bool Command(const QStringList &AParts, const QString &AFromGuid,
                 const QString &AFromName = QStringLiteral("Relay"), qint64 ASignedMs = 0)
    {
        TPeerConnection Unused(-1, QStringLiteral("127.0.0.1"), 0, 0);
        return FShare->HandleCommand(Unused, AParts.value(0), AParts, AFromGuid, AFromName, ASignedMs);
    }
    bool SendCard(const TShareEntry &ACard, const QString &AFromGuid, qint64 ASignedMs = 0)
    {
        const QString Field = EncodeBase64Text(SignedCardText(ACard));
        return Command({QStringLiteral("FSCARD"), AFromGuid, QString(), QString(), Field}, AFromGuid,
                       QStringLiteral("Relay"), ASignedMs);
    }
    void SendWithdrawal(const QString &AFileId, const QString &AWhen, const QString &ASignature,
                        const QString &AFromGuid)
    {
        Command({QStringLiteral("FSWITHDRAW"), AFromGuid, QString(), QString(), AFileId, AWhen, ASignature}, AFromGuid);
    }

    // Every command that reached the capture station so far, after everything queued before
    // this call (inventories handed to the share's sender included) has been delivered: a
    // marker is sent last to APeer and waited for.
    QList<TCapturedCommand> Delivered(const QString &APeer)
    {
        FShare->WaitForInventories();
        const QString Marker = QStringLiteral("MARK%1").arg(++FMarkers);
        FEngine->SendRawTo({APeer}, JoinTabFields({Marker, FEngine->MyGuid(), QString(), QString()}));
        auto HasMarker = [&] {
            for (const TCapturedCommand &Item : FStation.Items())
                if (Item.Fields().value(0) == Marker)
                    return true;
            return false;
        };
        EXPECT_TRUE(WaitFor(HasMarker, 10000)) << "marker never arrived";
        Pump(100);  // connections are read on threads of their own: let the earlier ones land
        QList<TCapturedCommand> Result;
        for (const TCapturedCommand &Item : FStation.Items())
            if (!Item.Fields().value(0).startsWith(QLatin1String("MARK")))
                Result << Item;
        return Result;
    }

    // The "word recipient" of every delivered command from index AFrom on, sorted; with
    // AWithId the FileId (field 4) of FSCARD and FSWITHDRAW lines as well.
    QStringList Sent(const QString &APeer, qsizetype AFrom = 0, bool AWithId = true)
    {
        QStringList Lines;
        const QList<TCapturedCommand> Items = Delivered(APeer);
        for (qsizetype I = AFrom; I < Items.size(); ++I) {
            const QStringList Fields = Items.at(I).Fields();
            QString Line = Fields.value(0) + QLatin1Char(' ') + RecipientOf(Items.at(I));
            if (AWithId && Fields.value(0) == QLatin1String("FSWITHDRAW"))
                Line += QLatin1Char(' ') + Fields.value(4);
            if (AWithId && Fields.value(0) == QLatin1String("FSCARD")) {
                QString Text;
                TShareEntry Card;
                DecodeBase64Text(Fields.value(4), Text);
                ParseCard(Text, Card);
                Line += QLatin1Char(' ') + Card.FileId;
            }
            Lines << Line;
        }
        Lines.sort();
        return Lines;
    }

    // A file of ASize bytes (a repeating pattern) in the test folder.
    QString MakeFile(const QString &AName, qint64 ASize)
    {
        QDir().mkpath(FDir.filePath("source"));
        const QString Path = FDir.filePath("source/" + AName);
        QFile File(Path);
        EXPECT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray Block(65536, '\0');
        for (int I = 0; I < Block.size(); ++I)
            Block[I] = char((I * 7 + AName.size()) & 0xFF);
        for (qint64 Done = 0; Done < ASize;) {
            const qint64 Now = qMin<qint64>(Block.size(), ASize - Done);
            File.write(Block.constData(), Now);
            Done += Now;
        }
        return Path;
    }

    TShareEntry Entry(const QString &AFileId)
    {
        TShareEntry Found;
        EXPECT_TRUE(FShare->TryGetEntry(AFileId, Found)) << AFileId.toStdString();
        return Found;
    }

    TCaptureStation FStation;
    int FMarkers = 0;
};
