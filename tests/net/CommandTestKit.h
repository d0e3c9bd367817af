#pragma once
// What the command tests share: engines made known to each other by signed announcements, and a
// listening "station" on loopback that records every command arriving on its data port.
//
// Several engines in one process share the identity key and the temporary keys, but each has a
// GUID of its own: engine A seals for B's GUID and B opens it as from A, the real path.

#include "tests/net/DiscoveryTestKit.h"

#include "net/UPeerConnection.h"
#include "net/UTcpListener.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <functional>

// Makes the station AGuid known to AEngine at AIP:APort, pinned to this process's identity key
// and announcing this process's current temporary key.
inline void Introduce(TChatEngine &AEngine, const QString &AGuid, int APort,
                      const QString &AName = QStringLiteral("Other"),
                      const QString &AIP = QStringLiteral("127.0.0.1"))
{
    static std::atomic<qint64> Stamp{1000};  // every introduction newer than the one before
    TFakeAnnouncement Ann;
    Ann.Guid = AGuid;
    Ann.Name = AName;
    Ann.Port = QString::number(APort);
    Ann.Stamp = ++Stamp;
    AEngine.HandleDatagram(Ann.Bytes(), AIP, nullptr, false);
}

struct TCapturedCommand
{
    QString Auth;
    QString Header;
    QByteArray Data;  // what followed a FILE line
    QStringList Fields() const { return Header.split(QLatin1Char('\t')); }
};

// A TCP listener on 127.0.0.1 that reads the AUTH line and the header line of every connection
// (and a FILE line's data) and keeps them as they arrive. OnCommand, when set, takes over
// after the two lines, on the connection's thread.
class TCaptureStation
{
public:
    using TCommandHandler =
        std::function<void(TPeerConnection &AConnection, const QString &AAuth, const QString &AHeader)>;

    explicit TCaptureStation(TCommandHandler AOnCommand = nullptr)
        : FOnCommand(std::move(AOnCommand)), FListener([this](TPeerConnection &AConnection) { Serve(AConnection); })
    {
        int Error = 0;
        FListening = FListener.Listen(QStringLiteral("127.0.0.1"), 0, Error);
    }

    bool Listening() const { return FListening; }
    int Port() const { return FListener.Port(); }

    QList<TCapturedCommand> Items() const
    {
        QMutexLocker Guard(&FMutex);
        return FItems;
    }
    qsizetype Count() const
    {
        QMutexLocker Guard(&FMutex);
        return FItems.size();
    }
    // The first command with that word (each connection is read on a thread of its own, so the
    // arrival order of several is not the order they were sent in).
    TCapturedCommand ItemWithWord(const QString &AWord) const
    {
        QMutexLocker Guard(&FMutex);
        for (const TCapturedCommand &Item : FItems)
            if (Item.Fields().value(0) == AWord)
                return Item;
        return {};
    }
    bool WaitForCount(qsizetype ACount, int AMs = 10000) const
    {
        return WaitFor([&] { return Count() >= ACount; }, AMs);
    }

private:
    void Serve(TPeerConnection &AConnection)
    {
        AConnection.SetReadTimeout(5000);
        TCapturedCommand Got;
        Got.Auth = AConnection.ReadLine();
        Got.Header = AConnection.ReadLine();
        if (Got.Auth.isEmpty() && Got.Header.isEmpty())
            return;
        if (FOnCommand) {
            FOnCommand(AConnection, Got.Auth, Got.Header);
        } else {
            const QStringList Fields = Got.Fields();
            if (Fields.value(0) == QLatin1String("FILE"))
                Got.Data = AConnection.ReadExactly(Fields.value(7).toLongLong());
        }
        QMutexLocker Guard(&FMutex);
        FItems << Got;
    }

    TCommandHandler FOnCommand;
    mutable QMutex FMutex;
    QList<TCapturedCommand> FItems;
    bool FListening = false;
    TTcpListener FListener;  // last: closed (its threads waited for) before the rest goes
};

// Engine A (the fixture's Engine, "Here") and engine B ("There") that know each other as
// stations on loopback; B is announced at the capture station's port, so whatever A sends to B
// lands there.
class TCommandFixture : public TDiscoveryFixture
{
protected:
    void SetUp() override
    {
        TDiscoveryFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Station.Listening());
        Other = MakeEngine();
        Introduce(*Engine, Other->MyGuid(), Station.Port(), QStringLiteral("There"));
        Introduce(*Other, Engine->MyGuid(), DataPort(), QStringLiteral("Here"));
        ASSERT_TRUE(Known(Other->MyGuid()));
        Log.clear();
    }

    void TearDown() override
    {
        Other.reset();
        TDiscoveryFixture::TearDown();
    }

    QString A() const { return Engine->MyGuid(); }
    QString B() const { return Other->MyGuid(); }

    TCaptureStation Station;
    std::unique_ptr<TChatEngine> Other;
};
