// The local discovery relay (see UChatRelay.h).

#include "net/UChatRelay.h"

#include "net/UNetInfo.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTimer>
#include <QUdpSocket>

namespace {
const QString RelayHello = QStringLiteral("KLVRELAY1\tHELLO");
const QString RelayAck = QStringLiteral("KLVRELAY1\tACK");
const QByteArray RelayMarker("\x00\x4B\x4C\x01", 4);
constexpr int RelayHeaderSize = 5;      // marker and address length

// Kinds of refused relay datagrams, each logged once while a follower.
enum TRelayRefusal : int { rrSource = 1, rrShort = 2, rrMarker = 4, rrLength = 8, rrAddress = 16 };

bool FromLoopback(const QHostAddress &AAddress)
{
    return AAddress.isEqual(QHostAddress(QHostAddress::LocalHost), QHostAddress::ConvertV4MappedToIPv4);
}

// Milliseconds from AThen to ANow; 0 when the tick source went backwards.
quint64 MsSince(quint64 ANow, quint64 AThen)
{
    return ANow > AThen ? ANow - AThen : 0;
}
}  // namespace

bool StartsWithBytes(const QByteArray &ABytes, const QString &AText)
{
    const QByteArray Text = AText.toUtf8();
    return !Text.isEmpty() && ABytes.size() >= Text.size() && ABytes.startsWith(Text);
}

// ---------------------------------------------------------------------------------------------
// Creation and the tick

TLocalRelay::TLocalRelay(TRelayEnv AEnv) : FEnv(std::move(AEnv))
{
    FTimer = std::make_unique<QTimer>();
    FTimer->setInterval(FEnv.Timings.RelayMs);
    // An error in a tick becomes a log line; the timer keeps running.
    QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] {
        try {
            Tick();
        } catch (...) {
            FEnv.Log(QStringLiteral("Error in the discovery relay tick: %1").arg(ExceptionText(std::current_exception())));
        }
    });
}

TLocalRelay::~TLocalRelay() = default;

void TLocalRelay::Start()
{
    FTimer->start();
}

void TLocalRelay::Stop()
{
    FTimer->stop();
    StopFollower();
}

bool TLocalRelay::TimerActive() const
{
    return FTimer->isActive();
}

void TLocalRelay::Tick()
{
    ++FTicks;
    const quint64 Now = FEnv.Tick();

    if (IsFollower()) {
        SendHello();
        const int Every = qMax(1, FEnv.Timings.RelayTakeoverTicks);
        if (FTicks % Every == 0 && FEnv.BindDiscoveryPort()) {
            StopFollower();
            FEnv.Log(QString("This Kelvor now holds discovery port %1 for the other Kelvors on this computer.")
                         .arg(DiscoveryPort()));
            FEnv.DiscoveryPortTaken();
            return;
        }
        if (HolderHeard()) {
            if (FWarned) {
                FWarned = false;
                FEnv.Log("Discovery works again through the other Kelvor on this computer.");
            }
        } else if (!FWarned) {
            FWarned = true;
            FEnv.Log(QString("Discovery port %1 is held by another program on this computer, not by Kelvor - no other "
                             "stations will be seen until it is free.")
                         .arg(DiscoveryPort()));
        }
        return;
    }

    QMutexLocker Lock(&FLock);
    for (auto It = FFollowers.begin(); It != FFollowers.end();) {
        if (MsSince(Now, It.value()) > static_cast<quint64>(FEnv.Timings.RelayAliveMs))
            It = FFollowers.erase(It);
        else
            ++It;
    }
}

// ---------------------------------------------------------------------------------------------
// The holder

bool TLocalRelay::PassOn(const QByteArray &AData, const QString &AFromIP, int AFromPort)
{
    const QHostAddress From(AFromIP);
    const quint64 Now = FEnv.Tick();

    // Followers only ever listen on the relay ports; taking hellos from any other port would let
    // one local program multiply every datagram the holder receives.
    if (FromLoopback(From) && AFromPort >= FirstRelayPort && AFromPort < FirstRelayPort + RelayPortCount &&
        StartsWithBytes(AData, RelayHello)) {
        {
            QMutexLocker Lock(&FLock);
            FFollowers.insert(AFromPort, Now);
        }
        FEnv.SendToFollower(RelayAck.toUtf8(), AFromPort);
        return true;
    }

    QList<int> Ports;
    {
        QMutexLocker Lock(&FLock);
        for (auto It = FFollowers.cbegin(); It != FFollowers.cend(); ++It)
            if (MsSince(Now, It.value()) <= static_cast<quint64>(FEnv.Timings.RelayAliveMs))
                Ports.append(It.key());
    }
    if (Ports.isEmpty())
        return false;
    // The header carries the sender as dotted IPv4, also when the socket reported it mapped.
    bool IsV4 = false;
    const quint32 V4 = From.toIPv4Address(&IsV4);
    const QByteArray Address = IsV4 ? FormatIPv4(V4).toUtf8() : AFromIP.toUtf8();
    // The length is one byte; an address that does not fit is not relayed.
    if (Address.isEmpty() || Address.size() > 255)
        return false;
    QByteArray Relay;
    Relay.reserve(RelayHeaderSize + Address.size() + AData.size());
    Relay.append(RelayMarker);
    Relay.append(static_cast<char>(Address.size()));
    Relay.append(Address);
    Relay.append(AData);
    for (int Port : Ports)  // a failed copy is lost like any datagram
        FEnv.SendToFollower(Relay, Port);
    return false;
}

int TLocalRelay::FollowerCount() const
{
    const quint64 Now = FEnv.Tick();
    QMutexLocker Lock(&FLock);
    int Count = 0;
    for (quint64 At : FFollowers)
        if (MsSince(Now, At) <= static_cast<quint64>(FEnv.Timings.RelayAliveMs))
            ++Count;
    return Count;
}

// ---------------------------------------------------------------------------------------------
// The follower

bool TLocalRelay::BindFollower()
{
    if (IsFollower())
        return true;
    if (!FSocket) {
        FSocket = std::make_unique<QUdpSocket>();
        FSocket->setProxy(QNetworkProxy::NoProxy);  // no proxy lookup thread, no WPAD traffic
        QObject::connect(FSocket.get(), &QUdpSocket::readyRead, FSocket.get(), [this] { ReadRelayed(); });
    }
    for (int I = 0; I < RelayPortCount; ++I) {
        FSocket->close();
        // No address sharing: each follower must own its port, or two would split the relay.
        if (FSocket->bind(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(FirstRelayPort + I),
                          QAbstractSocket::DontShareAddress)) {
            FLastAck = 0;
            FRefusalsLogged = 0;
            SendHello();
            return true;
        }
    }
    FSocket->close();
    return false;
}

void TLocalRelay::StopFollower()
{
    if (FSocket)
        FSocket->close();
}

bool TLocalRelay::IsFollower() const
{
    return FSocket && FSocket->state() == QAbstractSocket::BoundState;
}

bool TLocalRelay::HolderHeard() const
{
    return IsFollower() && FLastAck != 0 &&
           MsSince(FEnv.Tick(), FLastAck) <= static_cast<quint64>(FEnv.Timings.RelayAliveMs);
}

void TLocalRelay::SendHello()
{
    if (!IsFollower())
        return;
    FSocket->writeDatagram(RelayHello.toUtf8(), QHostAddress(QHostAddress::LocalHost),
                           static_cast<quint16>(DiscoveryPort()));
}

void TLocalRelay::LogRefusal(int AKind, const QString &AText)
{
    if (FRefusalsLogged & AKind)
        return;
    FRefusalsLogged |= AKind;
    FEnv.Log(AText);
}

void TLocalRelay::ReadRelayed()
{
    while (FSocket && FSocket->hasPendingDatagrams()) {
        const QNetworkDatagram Datagram = FSocket->receiveDatagram();
        if (!Datagram.isValid())
            break;
        const QByteArray Data = Datagram.data();

        // Only the holder sends here: it answers from the discovery port on the loopback address.
        if (!FromLoopback(Datagram.senderAddress()) || Datagram.senderPort() != DiscoveryPort()) {
            LogRefusal(rrSource, QString("Local relay: ignored a datagram from %1:%2, which is not the discovery "
                                         "port of this computer.")
                                     .arg(Datagram.senderAddress().toString())
                                     .arg(Datagram.senderPort()));
            continue;
        }
        if (StartsWithBytes(Data, RelayAck)) {
            FLastAck = FEnv.Tick();
            continue;
        }
        if (Data.size() <= RelayHeaderSize) {
            LogRefusal(rrShort, "Local relay: ignored a relayed datagram that is too short.");
            continue;
        }
        if (!Data.startsWith(RelayMarker)) {
            LogRefusal(rrMarker, "Local relay: ignored a datagram without the relay marker.");
            continue;
        }
        const int AddressSize = static_cast<quint8>(Data[4]);
        if (AddressSize < 1 || Data.size() < RelayHeaderSize + AddressSize) {
            LogRefusal(rrLength, "Local relay: ignored a relayed datagram whose address length does not fit.");
            continue;
        }
        // The address becomes the station's address in the peer table: dotted IPv4 only.
        const QString AddressText = QString::fromUtf8(Data.mid(RelayHeaderSize, AddressSize));
        quint32 Address = 0;
        if (!ParseIPv4(AddressText, Address)) {
            LogRefusal(rrAddress, "Local relay: ignored a relayed datagram whose sender is not an IPv4 address.");
            continue;
        }
        FLastAck = FEnv.Tick();  // relayed traffic shows the holder is alive
        try {
            FEnv.TakeRelayed(Data.mid(RelayHeaderSize + AddressSize), FormatIPv4(Address));
        } catch (const std::exception &E) {
            FEnv.Log(QString("Local relay: a relayed datagram could not be handled: %1").arg(QString::fromUtf8(E.what())));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The engine's face

bool TChatEngine::IsFollower() const
{
    return FRelay->IsFollower();
}

int TChatEngine::RelayFollowerCount() const
{
    return FRelay->FollowerCount();
}

bool TChatEngine::UdpDiscoveryUsable() const
{
    return FUdpServer->state() == QAbstractSocket::BoundState || FRelay->HolderHeard();
}

TRelayEnv TChatEngine::RelayEnv()
{
    TRelayEnv Env;
    Env.Timings = FTimings;
    Env.Tick = [this] { return FTick(); };
    Env.Log = [this](const QString &AText) { DoStatus(AText); };
    Env.SendToFollower = [this](const QByteArray &AData, int APort) {
        FUdpServer->writeDatagram(AData, QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(APort));
    };
    Env.TakeRelayed = [this](const QByteArray &AData, const QString &AFromIP) {
        HandleDatagram(AData, AFromIP, nullptr, false);
    };
    Env.BindDiscoveryPort = [this] {
        QString Why;
        return BindDiscoveryPort(FBinding.EffectiveBindIP(), Why);
    };
    Env.DiscoveryPortTaken = [this] {
        // A follower already counted discovery as working, so the state only needs reporting
        // when nothing else (data port, adapter) keeps it from nbsOk; otherwise the bind retry
        // tick, which stays on, settles it.
        const TNetBindState State = FBinding.State();
        if (State == nbsOk || (State == nbsFallback && FBinding.OnChosenAdapter() && !FBinding.TcpOutOfRange()))
            UpdateBindState(nbsOk, QString());
    };
    return Env;
}
