#pragma once
// What the discovery and network-key tests share: an engine with a loaded identity, trust
// store and replay store in a private home, announcements of other stations built and signed
// in the test, a second RSA key for a station that changes its key, and UDP helpers.

#include "net/UChatCore.h"

#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UKeyBlob.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QUuid>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <functional>
#include <memory>
#include <tuple>

inline QString NewStationGuid()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

// An announcement of another station made from AEngine's own and signed again with this
// process's identity key, so its signature still checks. AName, when given, replaces the name.
inline QByteArray ForeignAnnouncement(TChatEngine &AEngine, const QString &AGuid, bool ABroadcast = true,
                                      const QString &AName = QString())
{
    QStringList Fields = AEngine.BuildAnnouncement(ABroadcast, 0).split('\t');
    EXPECT_EQ(Fields.size(), 17);
    Fields[1] = AGuid;
    if (!AName.isEmpty())
        Fields[2] = EncodeBase64Text(AName);
    Fields[16] = EncodeBase64Bytes(SignData(Fields.mid(0, 16).join('\t').toUtf8()));
    return Fields.join('\t').toUtf8();
}

// A second station key, made once: what an impersonator or a reinstalled station announces.
inline EVP_PKEY *OtherStationKey()
{
    static const TEvpKey Key(EVP_RSA_gen(2048));
    return Key.get();
}

inline QByteArray SignWith(EVP_PKEY *AKey, const QByteArray &AData)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t Size = 0;
    const auto *In = reinterpret_cast<const unsigned char *>(AData.constData());
    if (!Ctx || EVP_DigestSignInit(Ctx.get(), nullptr, EVP_sha256(), nullptr, AKey) != 1
        || EVP_DigestSign(Ctx.get(), nullptr, &Size, In, size_t(AData.size())) != 1)
        return {};
    QByteArray Out(qsizetype(Size), '\0');
    if (EVP_DigestSign(Ctx.get(), reinterpret_cast<unsigned char *>(Out.data()), &Size, In, size_t(AData.size())) != 1)
        return {};
    Out.resize(qsizetype(Size));
    return Out;
}

// The announcement of another station, field by field as it goes on the wire. Signed with
// this process's identity key unless Signer names another key.
struct TFakeAnnouncement
{
    QString Guid = NewStationGuid();
    QString Name = QStringLiteral("Other");
    QString Port = QStringLiteral("51501");
    QString Presence = QStringLiteral("0");
    QString Admin = QStringLiteral("0");
    QString Icon = QStringLiteral("0");
    QString Coloc;
    QString HasPos = QStringLiteral("0");
    QString Lat;
    QString Lon;
    QString How = QStringLiteral("B");
    QString Flags = QStringLiteral("0A1B2C3D;h=1");
    QByteArray IdentityKey = IdentityPublicBlob();
    QByteArray TempKey = CurrentTempPublic();
    qint64 Stamp = 1000;
    bool Signed = true;
    EVP_PKEY *Signer = nullptr;
    int FieldCount = 17;  // fewer: cut off as an older build would send it

    void UseOtherKey()
    {
        Signer = OtherStationKey();
        IdentityKey = RsaPublicBlob(Signer);
    }

    QString Text() const
    {
        QStringList Fields{QStringLiteral("CHATP2P1"), Guid, EncodeBase64Text(Name), Port, Presence, Admin, Icon,
                           Coloc, HasPos, Lat, Lon, How, Flags, EncodeBase64Bytes(IdentityKey),
                           EncodeBase64Bytes(TempKey), QString::number(Stamp)};
        const QByteArray Body = Fields.join(QLatin1Char('\t')).toUtf8();
        QByteArray Signature;
        if (Signed)
            Signature = Signer ? SignWith(Signer, Body) : SignData(Body);
        Fields << EncodeBase64Bytes(Signature);
        return Fields.mid(0, FieldCount).join(QLatin1Char('\t'));
    }
    QByteArray Bytes() const { return Text().toUtf8(); }
};

// Every datagram that arrives at the socket within AMs milliseconds (at least one wait).
inline QList<QNetworkDatagram> ReceiveFor(QUdpSocket &ASocket, int AMs)
{
    QList<QNetworkDatagram> Got;
    QElapsedTimer Timer;
    Timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        while (ASocket.hasPendingDatagrams())
            Got << ASocket.receiveDatagram();
        if (Timer.elapsed() < AMs)
            ASocket.waitForReadyRead(20);
    } while (Timer.elapsed() < AMs);
    while (ASocket.hasPendingDatagrams())
        Got << ASocket.receiveDatagram();
    return Got;
}

// An engine of a station with an identity key, temporary keys, a trust store and a replay
// store of its own, and the log lines and events it raised.
class TDiscoveryFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!IdentityLoaded()) {
            static TTempHome Home;  // the identity's user key lives here for the whole program
            QString Why;
            LoadOrCreateIdentity(Home.DataFolder() + "/identity.key", Why);
        }
        QString Why;
        InitForwardSecrecy(Why);
    }

    void SetUp() override
    {
        REQUIRE_TEST_NETNS();
        ASSERT_TRUE(IdentityLoaded());
        ASSERT_FALSE(CurrentTempPublic().isEmpty());
        ASSERT_TRUE(FStores.isValid());
        LoadTrustStore(FStores.filePath("trusted_identities.dat"));
        LoadReplayStore(FStores.filePath("replay_guard.dat"));
        Engine = MakeEngine();
    }

    void TearDown() override
    {
        Engine.reset();
        LoadTrustStore(QString());
        LoadReplayStore(QString());
    }

    // The cases count every change of the station list, so freshness changes are told at once
    // here; the coalescing has its own case.
    static TChatTimings TellAtOnce()
    {
        TChatTimings Timings;
        Timings.PeerRefreshMs = 0;
        return Timings;
    }

    std::unique_ptr<TChatEngine> MakeEngine(const TChatTimings &ATimings = TellAtOnce())
    {
        auto Made = std::make_unique<TChatEngine>(QStringLiteral("Here"), FStores.filePath("received"),
                                                  QString(), DataPort(), ATimings);
        Made->OnStatus = [this](const QString &ALine) { Log << ALine; };
        Made->OnPeerListChanged = [this] { ++PeerListChanges; };
        Made->OnIdentityChanged = [this](const QString &AGuid, const QString &, const QByteArray &AOld,
                                         const QByteArray &ANew) { IdentityChanges << std::make_tuple(AGuid, AOld, ANew); };
        Made->OnDuplicateIdentity = [this](const QString &AAt) { Clashes << AAt; };
        return Made;
    }

    void Feed(const QByteArray &AData, const QString &AFromIP, bool AViaFallback = false, QUdpSocket *ASocket = nullptr)
    {
        Engine->HandleDatagram(AData, AFromIP, ASocket, AViaFallback);
    }
    void Feed(const TFakeAnnouncement &AAnn, const QString &AFromIP, bool AViaFallback = false)
    {
        Feed(AAnn.Bytes(), AFromIP, AViaFallback);
    }

    TPeerInfo Peer(const QString &AGuid) const
    {
        TPeerInfo Found;
        Engine->TryGetPeer(AGuid, Found);
        return Found;
    }
    bool Known(const QString &AGuid) const
    {
        TPeerInfo Found;
        return Engine->TryGetPeer(AGuid, Found);
    }

    int LinesStartingWith(const QString &APrefix) const
    {
        int Count = 0;
        for (const QString &Line : Log)
            Count += Line.startsWith(APrefix) ? 1 : 0;
        return Count;
    }

    QTemporaryDir FStores;
    std::unique_ptr<TChatEngine> Engine;
    QStringList Log;
    int PeerListChanges = 0;
    QList<std::tuple<QString, QByteArray, QByteArray>> IdentityChanges;
    QStringList Clashes;
};
